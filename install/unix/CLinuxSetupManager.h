#pragma once

#include <QString>

#include "install/unix/CUnixSetupManager.h"

// The installation manager of a Linux build. The suite goes into one folder (by default
// "/usr/local/bin/<OemName>"); shell scripts written into the temporary folder and run as
// root put the toolkit runtime into /usr/local/lib/Qt, a launch script, a menu entry and a
// /usr/bin link in place for each application, and the udev rules and libraries of the USB
// DMX interfaces. A removal script undoes this before every installation and on removal.
class CLinuxSetupManager : public CUnixSetupManager
{
    Q_OBJECT

public:
    CLinuxSetupManager();

    void Finish(bool success) override;
    void RemoveProducts() override;
    void PostInstall() override;
    void InstallDrivers() override;
    void Install() override;
    QStringList PackageUrls() const override;
    StartCommand StartCommandOf(int product) const override;
    void Uninstall() override;

    // The writers return whether their file was written; one that was not has failed the run
    // with a reason naming the file (WriteTextFile).
    // Writes the menu entry of a product (Showrun, Consola, Consola2, Brixel or Airlume).
    bool WriteDesktopEntry(int product);
    bool WriteLaunchScript(const QString& path, const QString& exe);
    QString RulesFilePath() const;
    bool WriteUdevRules();
    bool WritePostInstallScript(const QString& path);
    bool WriteCleanupScript(const QString& path);
    bool WriteDriverScript(const QString& path);
    // Writes the script that an uninstallation runs after the removal script: it takes away
    // what only an installation as a whole placed (icons, shared folders, the udev rules, the
    // documentation link and folder, the install-location record and the record of placed
    // files), whatever else that record lists, and the installation folder itself when nothing
    // else is left in it. Only what the installation placed is removed (RemovalLines()).
    bool WriteUninstallScript(const QString& path);

    // Launchers, menu entries, documentation, runtime, rules and libraries of the selection.
    QList<RootTarget> RootWriteTargets() const override;
    QStringList ScriptPlacedNames() const override;
    double PlacementCost() const override;

    // Products and options this platform installs: neither Unitool nor the virtual MIDI driver.
    bool InstallsProduct(int product) const override;
    bool InstallsOption(int option) const override;

    // The checks, run as root after postinstall.sh and installdrivers.sh, that print every
    // path the script was to place and that is not there (or not whole). Built from the files
    // in the temporary folder before the script moves them.
    QString PostInstallCheck() const;
    QString DriverCheck() const;

    // Quoting of a value in a desktop entry: as a string value, and as one argument of Exec.
    static QString DesktopEntryString(const QString& value);
    static QString DesktopEntryExecArgument(const QString& value);

protected:
    void AddChangedAreas(CSetAside& aside) const override;
    QList<QPair<QString, qint64>> PlacedSizes() const override;
};
