#pragma once

#include <QString>

#include "install/CSetupManager.h"
#include "install/win/CWinRollback.h"
#include "install/win/WinApi.h"

// The Windows installation manager: lists the Windows packages, unpacks them into the
// installation folder, remembers that folder in the registry, removes an earlier installation,
// and at the end of a run registers the installation, puts shortcuts on the desktop, turns the
// downloaded setup program into the uninstaller and runs the driver installers elevated.
class CWinSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CWinSetupManager();

    void Finish(bool success) override;
    void Extract(const QString& zipFile) override;
    QString AheadFolder(const QString& archive) const override;
    void MakeDir(const QString& dir) override;
    void RemoveDir(const QString& dir) override;
    void PlaceFile(const QString& source, const QString& target) override;
    void CopyPackage(const QString& source, const QString& target) override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    // The release record: the default value of "<install-location key>\Release", which only
    // administrators may change.
    qint64 LoadRelease() override;
    void SaveRelease(qint64 release) override;
    void RemoveProducts() override;
    void InstallDrivers() override;
    void Install() override;
    QStringList PackageUrls() const override;
    StartCommand StartCommandOf(int product) const override;
    void Uninstall() override;
    // Also: the installation folder, and every folder in it, is no junction or link. The
    // installer makes none there, and one planted by another user would send the files of
    // the installation, written with administrator rights, wherever it points.
    QString UnmetPrecondition() override;
    // The first junction or link at dir or below it (links are not followed); empty when none.
    static QString FirstReparsePoint(const QString& dir);

    // A run keeps what it replaces or removes (files, registry values, shortcuts) until it
    // ends, and undoes itself when it fails or is cut off (see CWinRollback). The journal is
    // the value "Journal" of the install-location key.
    void BeginChanges() override;
    void EndChanges(bool good) override;
    QString FinishInterruptedRun() override;
    bool RestoresOnFailure() const override;
    // The hidden folder beside the installation folder that holds what the run replaced.
    QString AsideFolder() const;
    // The registry values (key below HKEY_LOCAL_MACHINE, name) and the desktop shortcuts that
    // a run with the present selection writes, replaces or removes.
    QList<QPair<QString, QString>> ChangedRegistryValues() const;
    QStringList ChangedShortcuts() const;

    // Runs the loopMIDI setup from the installation folder, elevated, and waits for it.
    void InstallMidiDriver();

    // Project-file types and the uninstall entry (registered when applications were installed).
    void RegisterInstallation();
    void UnregisterInstallation();
    void RegisterFileType(HKEY root, const QString& folderWithSeparator, const QString& progId,
                          const QString& executable, const QString& extension, const QString& description,
                          int iconIndex);
    void UnregisterFileType(HKEY root, const QString& progId, const QString& executable, const QString& extension);

    // Desktop shortcuts, made through the script host.
    void MakeDesktopShortcuts();
    // Makes folder/name.lnk starting target; a negative iconIndex keeps the default icon. False
    // when the shortcut could not be written (a name that is no plain file name is skipped).
    bool MakeShortcut(const QString& target, const QString& folder, const QString& name, int iconIndex);

private:
    // Removes a file or folder of the installation folder; during a run it is kept aside
    // instead. A failure is recorded with RecordFailure().
    void RemoveInstalled(const QString& path);
    // Makes path free for a new file; false (recorded) when what is there cannot be moved.
    bool ClearTarget(const QString& path);
    // Moves the unpacked tree from into the folder to, entry by entry where folders exist.
    bool PlaceTree(const QString& from, const QString& to, QString* error);
    // Writes a registry value of the installation; a failure is recorded.
    void SetValue(HKEY root, const QString& key, const QString& name, const QString& text);

    CWinRollback m_rollback;
};

// Registry key whose default value records the installation folder ("SOFTWARE\Classes\<OemName>").
QString InstallLocationKey();
// Registry key of the entry in the system's list of installed programs.
QString UninstallKey();

// Asks the shell to run file elevated with the given parameters and waits for it to end;
// returns at once when it cannot be started or the elevation prompt is declined.
void RunElevated(const QString& file, const QString& parameters);

// Deletes the plain files directly in dir whose suffix is aeb, ini, txt, dll, eff or cfg
// (compared case-sensitively).
void DeleteDataFiles(const QString& dir);
// Those files, as paths.
QStringList DataFiles(const QString& dir);

// Unpacks the archive into its own folder. True when every entry was written. Entries whose
// names would land outside that folder are skipped.
bool ExtractZip(const QString& zipFile);

// Position of the current brand's icon among the icons of an application executable.
int BrandIconIndex();

// Whether a display name can be used as a file name in a folder: not empty, no "/" or "\",
// not "." or "..".
bool IsPlainFileName(const QString& name);

// A text as the contents of a string literal of the shortcut script: double quotes doubled,
// characters outside printable ASCII spliced in as "" & ChrW(<code unit>) & "", so the script
// itself is plain ASCII.
QString ScriptString(const QString& text);

// An argument of a Windows command line, quoted when it holds blanks or quotes.
QString CommandLineArgument(const QString& argument);
