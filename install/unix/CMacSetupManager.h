#pragma once

#include <QString>

#include "install/unix/CUnixSetupManager.h"

// The macOS installation manager. The suite is installed as application bundles into one
// folder ("/Applications/<OemName>" by default). Bundle, media, installer and driver packages
// are unpacked into the temporary folder, where the bundles are completed with their property
// list, the brand configuration file and the brand icon; a post-installation script run as root
// then places the shared media libraries under /usr/local, moves the bundles into the
// installation folder under the brand's display names, sets permissions and puts Finder
// aliases on the desktop. A driver script places the USB DMX libraries, and a removal script
// with a few direct commands undoes an installation.
class CMacSetupManager : public CUnixSetupManager
{
    Q_OBJECT

public:
    CMacSetupManager();

    void Finish(bool success) override;
    void RemoveProducts() override;
    void PostInstall() override;
    void InstallDrivers() override;
    void Install() override;
    QStringList PackageUrls() const override;
    StartCommand StartCommandOf(int product) const override;
    void Uninstall() override;
    // The bundles and files the post-installation script moves into the installation folder.
    QStringList ScriptPlacedNames() const override;
    // The driver and sound libraries and their links in /usr/local/lib.
    QList<RootTarget> RootWriteTargets() const override;

    // The files PrepareBundle copies into a bundle: its property list, the brand configuration
    // file and the brand icon.
    enum BundleFile
    {
        BundlePlist = 0x1,
        BundleConfig = 0x2,
        BundleIcon = 0x4
    };
    Q_DECLARE_FLAGS(BundleFiles, BundleFile)

    // The writers return whether their file was written; one that was not has failed the run
    // with a reason naming the file (WriteTextFile).
    // Writes the Info.plist of a bundle product (Showrun ... Airlume) to m_tempDir + "/Info.plist".
    bool WriteInfoPlist(int product);
    // Completes the unpacked bundle m_tempDir + "/" + bundle with the files named in files.
    void PrepareBundle(const QString& bundle, BundleFiles files, const QString& icon);
    bool WritePostInstallScript(const QString& path);
    bool WriteCleanupScript(const QString& path);
    QString CleanupScriptText() const;
    bool WriteDriverScript(const QString& path);

    // OemId + "." + the product's display name without spaces, in lower case ("airlume" in
    // place of the name for Airlume).
    static QString BundleIdentifier(int product);

    // Whether a package of this file name is unpacked into the temporary folder (the bundles,
    // the media libraries, the installer and the drivers) rather than the installation folder.
    static bool UnpacksIntoTempDir(const QString& packageName);

    // Every product; of the options, not the virtual MIDI driver.
    bool InstallsOption(int option) const override;

protected:
    bool UnpacksIntoTemp(const QString& packageName) const override;
    void AddChangedAreas(CSetAside& aside) const override;
    // BSD find has no -writable: the shell's test, run as root, asks the system instead.
    QString NotWritablePrint() const override;
    QString PlaceTreeCommand(const QString& from, const QString& to) const override;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CMacSetupManager::BundleFiles)
