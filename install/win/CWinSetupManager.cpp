/*
 * Carries out an installation, update or removal on Windows: it moves unpacked packages into the
 * installation folder, writes the registry entries, makes the desktop shortcuts and starts the
 * driver installers. BeginChanges opens the rollback, which has to come before RemoveProducts,
 * Extract and Finish if their changes are to be undoable; EndChanges then either drops what was
 * kept or restores it. The file helpers check m_rollback and move old files aside while it is
 * active, but delete them outright otherwise. Errors go through RecordFailure, and later steps
 * read m_failure to decide whether to go on. The tables at the top drive downloads, registration,
 * shortcuts and the list of values noted for undoing, so these stay in step.
 */
#include "install/win/CWinSetupManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

#include "app/Brand.h"
#include "config/SharedState.h"
#include "install/CReleaseRules.h"
#include "install/ZipArchive.h"
#include "install/win/Registry.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {


// Brand index whose Airlume executable carries the brand icon at position 1.
constexpr int AirlumeSecondIconBrand = 15;

// The applications as they lie in the installation folder, in package order.
struct WinProduct
{
    Product product;
    // The second entry is null for a product that comes in one package; PackageUrls skips nulls.
    const char* packages[2];
    const char* executable;  // null: the product's files are removed as listed in RemoveProducts
};

// PackageUrls walks this table from top to bottom, so the row order is also the order of the
// product packages in the download list.
const WinProduct WinProducts[] = {
    {Showrun, {"Showrun.zip", nullptr}, "Showrun.exe"},
    {Consola, {"Consola.zip", nullptr}, "Consola.exe"},
    {Consola2, {"Consola2.zip", nullptr}, "Consola2.exe"},
    {Brixel, {"BRIXEL.zip", nullptr}, "BRIXEL.exe"},
    {Airlume, {"AirLume.zip", nullptr}, "Air-Lume 2.exe"},
    {Volumo, {"Volumo.zip", "Volumo_Data.zip"}, "Volumo.exe"},
    {Unitool, {"Unitool.zip", nullptr}, "Unitool.exe"},
};

// The products with a desktop shortcut, in the order the shortcuts are made.
const Product ShortcutProducts[] = {Showrun, Consola, Consola2, Brixel, Airlume};

// The project-file types, in registration order.
struct FileType
{
    Product product;
    // Written with its leading dot, because it serves directly as a key name below
    // SOFTWARE\Classes.
    const char* extension;
    // Used twice: as a key of its own below SOFTWARE\Classes and as a value name in the
    // extension's OpenWithProgIds key.
    const char* progId;
    // Relative to the installation folder; FileTypeValues puts the folder in front.
    const char* executable;
    const char* description;
};

// Registering, unregistering and ChangedRegistryValues all loop over this table, so a new row is
// written, removed and noted for undoing without further changes.
const FileType FileTypes[] = {
    {Showrun, ".lx2", "showrun.lx2", "Showrun.exe", "Showrun files"},
    {Consola, ".lx3", "consola.lx3", "Consola.exe", "Consola files"},
    {Consola2, ".lx5", "consola2.lx5", "Consola2.exe", "Consola 2 files"},
    {Brixel, ".lx4", "brixel.lx4", "BRIXEL.exe", "Brixel files"},
};

QString Latin1(const char* text)
{
    return QString::fromLatin1(text);
}

// Gives an empty string for a product without a row in WinProducts. Callers append the result to
// the installation folder and a slash, so each product in ShortcutProducts needs a row; otherwise
// the path would name the folder itself.
QString ExecutableOf(Product product)
{
    for (const WinProduct& p : WinProducts) {
        if (p.product == product)
            return Latin1(p.executable);
    }
    return QString();
}

QString DesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Deletes the desktop shortcut named after a product's display name.
void RemoveDesktopShortcut(const QString& desktop, const QString& name)
{
    // An empty name or one with a path separator is skipped, which keeps the deletion inside the
    // desktop folder.
    if (IsPlainFileName(name))
        QFile::remove(desktop + QLatin1Char('/') + name + QStringLiteral(".lnk"));
}

void ShellNotifyAssociationsChanged()
{
    // Explorer caches file associations and icons; this tells it to read them again, so new or
    // removed types show without signing in again.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

// A value the installation writes into the registry.
struct RegistryValue
{
    QString key;
    // Empty for the key's default value.
    QString name;
    QString text;
};

// The values that register one project-file type, in the order they are written.
QList<RegistryValue> FileTypeValues(const QString& folderWithSeparator, const QString& progId,
                                    const QString& executable, const QString& extension,
                                    const QString& description, int iconIndex)
{
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\");
    const QString path = folderWithSeparator + executable;
    return {
        {classes + extension + QStringLiteral("\\OpenWithProgIds"), progId, QString()},
        {classes + progId, QString(), description},
        {classes + progId + QStringLiteral("\\Defaulticon"), QString(), path + QLatin1Char(',') + QString::number(iconIndex)},
        {classes + progId + QStringLiteral("\\shell\\open\\command"), QString(),
         QLatin1Char('"') + path + QStringLiteral("\" \"%1\"")},
        {classes + QStringLiteral("Applications\\") + executable + QStringLiteral("\\SupportedTypes"), extension, QString()},
    };
}

// The values of the entry in the system's list of installed programs, in the order written.
QList<RegistryValue> UninstallValues(const QString& folder)
{
    const QString key = UninstallKey();
    // Has to match the name Finish gives to Setup.exe, since the installed-programs list starts
    // the uninstaller through this path.
    const QString uninstaller = folder + QLatin1Char('\\') + OemSetupName + QStringLiteral(".exe");
    return {
        {key, QStringLiteral("DisplayIcon"), uninstaller + QStringLiteral(",0")},
        {key, QStringLiteral("DisplayName"), OemName},
        {key, QStringLiteral("DisplayVersion"), QStringLiteral("v1.1.1")},
        {key, QStringLiteral("InstallDir"), folder},
        {key, QStringLiteral("Publisher"), OemName},
        {key, QStringLiteral("UninstallDirectory"), folder},
        {key, QStringLiteral("UninstallString"), uninstaller},
    };
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool Exists(const QString& path)
{
    // QFileInfo::exists follows a link to its target, so a link whose target is gone would count
    // as absent; the second test on the next line catches it.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A path as Windows writes it, with "\\" separators; the manager holds its paths with "/".
QString WindowsPath(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

CWinSetupManager::CWinSetupManager()
{
    // Held with forward slashes, as Qt does; WindowsPath or Native converts it where it goes to
    // the registry, a script or a Windows call.
    m_installDir = QStringLiteral("C:/") + OemName;
}

// On success it registers and makes shortcuts, turns Setup.exe into the uninstaller and then runs
// the chosen driver installers. The base class comes last in either case, after these steps have
// had their chance to record a failure.
void CWinSetupManager::Finish(bool success)
{
    if (success) {
        emit message(GetString(TextFinalize));
        if (AppsSelected) {
            RegisterInstallation();
            MakeDesktopShortcuts();
            const QString setup = m_installDir + QStringLiteral("/Setup.exe");
            const QString uninstaller = m_installDir + QLatin1Char('/') + OemSetupName + QStringLiteral(".exe");
            // During a run the old uninstaller is first moved aside by ClearTarget, because
            // MoveFileExW with no flags fails on an existing target. The chain stops quietly if
            // Setup.exe is absent, and ClearTarget records its own failure, so just a failed move
            // is recorded here.
            if (!m_rollback.IsActive()) {
                // Outside a run an uninstaller that is still there stays.
                QFile::rename(setup, uninstaller);
            } else if (m_failure.isEmpty() && QFileInfo(setup).isFile() && ClearTarget(uninstaller)
                       && !MoveFileExW(WideText(Native(setup)), WideText(Native(uninstaller)), 0)) {
                RecordFailure(GetAddedString("file.not.written").arg(Native(uninstaller)));
            }
        }
        // Nothing is installed beside a run that is being undone.
        if (m_failure.isEmpty() && (OptionSelected[Drivers] || OptionSelected[Midi])) {
            // The driver installers show their own windows, and RunElevated returns after they
            // have ended, so show is not emitted until both are done.
            emit hide();
            if (OptionSelected[Drivers])
                InstallDrivers();
            if (OptionSelected[Midi])
                InstallMidiDriver();
            emit show();
        }
    }
    CSetupManager::Finish(success);
}

void CWinSetupManager::Extract(const QString& archive)
{
    emit message(GetString(TextUncompress) + QLatin1Char(' ') + QFileInfo(archive).baseName());
    // The archive is the copy downloaded and checked in this run, in the temporary folder; it
    // was usually unpacked there while the next packages downloaded, else it is unpacked there
    // now. The files are then moved into place, each one the run replaces kept aside first.
    QString error;
    const QString unpacked = AheadFolder(archive);
    // The order of the tests matters: the archive is unpacked here just when no copy unpacked
    // ahead can be taken, and PlaceTree starts once the unpacked folder is complete. An archive
    // that fails to unpack therefore leaves the installation folder untouched.
    const bool placed = (TakeUnpackedAhead(archive) || ExtractZipTo(archive, unpacked, &error, &m_unpacked))
        && PlaceTree(unpacked, m_installDir, &error);
    if (!placed)
        RecordFailure(GetAddedString("unpack.failed").arg(QFileInfo(archive).fileName(), error));
    // Done after success and failure alike, so the temporary folder does not fill up with packages
    // already dealt with.
    QDir(unpacked).removeRecursively();
    QFile::remove(archive);
}

QString CWinSetupManager::UnmetPrecondition()
{
    const QString reason = CSetupManager::UnmetPrecondition();
    if (!reason.isEmpty())
        return reason;
    // The folder for kept files is checked as well as the installation folder, because files are
    // moved through both. A junction in either would send moves and deletions to some other place
    // on the disk.
    QString link = FirstReparsePoint(m_installDir);
    if (link.isEmpty())
        link = FirstReparsePoint(AsideFolder());
    if (link.isEmpty())
        return QString();
    return GetAddedString("unsafe.junction").arg(QDir::toNativeSeparators(link));
}

// Searches depth first and returns the path of the first link it meets, or an empty string if it
// meets none.
QString CWinSetupManager::FirstReparsePoint(const QString& dir)
{
    // For a link this gives the attributes of the link itself, not of its target, which makes the
    // test below possible.
    const DWORD attributes = GetFileAttributesW(WideText(QDir::toNativeSeparators(dir)));
    // A folder that does not exist yet, as before a first installation, has nothing to check.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return QString();
    // Tested before the entries are listed, so the search does not pass through a link and cannot
    // run in a circle.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return dir;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return QString();
    // Hidden and system folders have to be asked for explicitly, or a link among them would go
    // unnoticed. Sorting by name makes the reported link the same from one run to the next.
    const QStringList entries = QDir(dir).entryList(QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        const QString link = FirstReparsePoint(dir + QLatin1Char('/') + entry);
        if (!link.isEmpty())
            return link;
    }
    return QString();
}

QString CWinSetupManager::AheadFolder(const QString& archive) const
{
    // The whole file name, ending included, becomes the folder name: Qt.zip is unpacked in
    // unpacked/Qt.zip. Each package thus has its own folder, and Extract can remove one without
    // touching the others.
    return m_tempDir + QStringLiteral("/unpacked/") + QFileInfo(archive).fileName();
}

void CWinSetupManager::MakeDir(const QString& dir)
{
    // mkdir makes one level, so the parent folder must already be there.
    if (!QDir(dir).exists())
        QDir().mkdir(dir);
}

void CWinSetupManager::RemoveDir(const QString& dir)
{
    // During a run the folder is moved aside by a rename instead of being deleted, so that Restore
    // can bring it back.
    if (m_rollback.IsActive()) {
        RemoveInstalled(dir);
        return;
    }
    QDir folder(dir);
    if (folder.exists())
        folder.removeRecursively();
}

void CWinSetupManager::PlaceFile(const QString& source, const QString& target)
{
    // ClearTarget has already recorded the reason when it fails, so nothing more is reported here.
    if (m_rollback.IsActive() && !ClearTarget(target))
        return;
    const QString from = QDir::toNativeSeparators(source);
    const QString to = QDir::toNativeSeparators(target);
    // The flag makes the copy fail on an existing target. Outside a run that is an accepted
    // outcome: the file already there stays and no failure is recorded.
    if (!CopyFileExW(WideText(from), WideText(to), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)
        && m_rollback.IsActive())
        RecordFailure(GetAddedString("file.not.written").arg(to) + QLatin1Char(' ')
                      + SystemErrorText(static_cast<long>(GetLastError())));
}

void CWinSetupManager::CopyPackage(const QString& source, const QString& target)
{
    // Unlike PlaceFile, this replaces an existing target outside a run too, since ClearTarget then
    // deletes it.
    if (!ClearTarget(target))
        return;
    if (!CopyFileExW(WideText(Native(source)), WideText(Native(target)), nullptr, nullptr, nullptr, 0))
        RecordFailure(GetAddedString("copy.failed").arg(QFileInfo(target).fileName()) + QLatin1Char(' ')
                      + SystemErrorText(static_cast<long>(GetLastError())));
}

void CWinSetupManager::RemoveInstalled(const QString& path)
{
    QString error;
    // If the old file cannot be kept aside, it is left where it is: deleting it would make the run
    // impossible to undo.
    if (m_rollback.IsActive() && !m_rollback.Displace(path, &error)) {
        RecordFailure(error);
        return;
    }
    // After a successful Displace the path is already free, so this part matters outside a run. A
    // link to a folder goes to QFile::remove and not to removeRecursively, which keeps the
    // contents of the linked folder from being deleted.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Returns true once path is free for a new file. Outside a run a missing file counts as success
// and an existing one is deleted; during a run Displace decides. A failure is recorded here, so
// callers need only stop.
bool CWinSetupManager::ClearTarget(const QString& path)
{
    QString error;
    if (!m_rollback.IsActive()) {
        if (!Exists(path) || QFile::remove(path))
            return true;
        error = GetAddedString("file.not.replaced").arg(Native(path), SystemErrorText(ERROR_ACCESS_DENIED));
    } else if (m_rollback.Displace(path, &error)) {
        return true;
    }
    RecordFailure(error);
    return false;
}

// Moves the contents of from into to, merging folders that exist on both sides. If to has a/x and
// the package brings a/y and b, then a is entered and y moved into it, x stays, and b moves in one
// step. It stops at the first error; entries moved by then stay in place until the rollback undoes
// them.
bool CWinSetupManager::PlaceTree(const QString& from, const QString& to, QString* error)
{
    if (!QFileInfo(to).isDir() && !QDir().mkpath(to)) {
        *error = GetAddedString("zip.cannot.create").arg(Native(to));
        return false;
    }
    const QStringList entries = QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const QString source = from + QLatin1Char('/') + entry;
        const QString target = to + QLatin1Char('/') + entry;
        const bool folder = QFileInfo(source).isDir() && !QFileInfo(source).isSymLink();
        // Both sides must be real folders to be merged. A link or a file in the target's place is
        // cleared instead, so that package files are not written through a link.
        if (folder && QFileInfo(target).isDir() && !QFileInfo(target).isSymLink()) {
            if (!PlaceTree(source, target, error))
                return false;
            continue;
        }
        // ClearTarget reports through RecordFailure and has no error parameter, which is why the
        // text is taken from m_failure.
        if (!ClearTarget(target)) {
            *error = m_failure;
            return false;
        }
        // A folder moves whole where it is new; across volumes it is made and filled.
        if (MoveFileExW(WideText(Native(source)), WideText(Native(target)), folder ? 0 : MOVEFILE_COPY_ALLOWED))
            continue;
        // Read at once, before another system call can overwrite it.
        const long code = static_cast<long>(GetLastError());
        // Windows cannot rename a folder onto another volume, as when the temporary folder is on
        // D: and the installation on C:. The recursive call makes the folder with mkpath and moves
        // its files singly, where MOVEFILE_COPY_ALLOWED lets Windows copy and delete.
        if (folder && code == ERROR_NOT_SAME_DEVICE) {
            if (!PlaceTree(source, target, error))
                return false;
            continue;
        }
        *error = GetAddedString("zip.cannot.write").arg(Native(target)) + QStringLiteral(" (") + SystemErrorText(code)
            + QLatin1Char(')');
        return false;
    }
    return true;
}

void CWinSetupManager::LoadInstallPath()
{
    QString path;
    // Without a recorded path m_previousInstallDir keeps its value. The stored C:\App becomes
    // C:/App, the form in which the manager holds its other paths.
    if (RegGet(HKEY_LOCAL_MACHINE, InstallLocationKey(), path) && !path.isEmpty())
        m_previousInstallDir = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The record holds the folder in the system's own form, like the uninstall entry's InstallDir.
void CWinSetupManager::SaveInstallPath()
{
    SetValue(HKEY_LOCAL_MACHINE, InstallLocationKey(), QString(), WindowsPath(m_installDir));
}

qint64 CWinSetupManager::LoadRelease()
{
    QString record;
    if (!RegGet(HKEY_LOCAL_MACHINE, InstallLocationKey() + QStringLiteral("\\Release"), record))
        return -1;
    // The record holds the folder along with the release, as SaveRelease writes it, and is read
    // against the current m_installDir; that must be set before this is called.
    return CReleaseRules::RecordedRelease(record.toUtf8(), m_installDir);
}

void CWinSetupManager::SaveRelease(qint64 release)
{
    SetValue(HKEY_LOCAL_MACHINE, InstallLocationKey() + QStringLiteral("\\Release"), QString(),
             QString::fromUtf8(CReleaseRules::RecordText(m_installDir, release)));
}

// Clears the way for the new files. Shared folders and data files go whenever the applications are
// chosen, while a product's own files go if it has a name in SelectedName; an empty name means the
// product is not part of this run.
void CWinSetupManager::RemoveProducts()
{
    if (AppsSelected) {
        const QString desktop = DesktopFolder();
        for (const QString& file : DataFiles(m_installDir))
            RemoveInstalled(file);
        RemoveDir(m_installDir + QStringLiteral("/Qt"));
        RemoveDir(m_installDir + QStringLiteral("/Drivers"));
        RemoveDir(m_installDir + QStringLiteral("/System"));
        for (Product product : ShortcutProducts) {
            if (SelectedName[product].isEmpty())
                continue;
            RemoveInstalled(m_installDir + QLatin1Char('/') + ExecutableOf(product));
            // Deleted outright even during a run, because Begin has already copied the shortcuts
            // that ChangedShortcuts lists.
            RemoveDesktopShortcut(desktop, SelectedName[product]);
        }
        // Has no desktop shortcut and so is not in the loop above, and brings a data folder
        // besides its executable.
        if (!SelectedName[Volumo].isEmpty()) {
            RemoveInstalled(m_installDir + QStringLiteral("/Volumo.exe"));
            RemoveDir(m_installDir + QStringLiteral("/Volumo_Data"));
        }
        if (!SelectedName[Unitool].isEmpty())
            RemoveInstalled(m_installDir + QStringLiteral("/Unitool.exe"));
        RemoveInstalled(m_installDir + QLatin1Char('/') + OemSetupName + QStringLiteral(".exe"));
    }
    // Manuals and drivers can be chosen without the applications, hence the separate tests.
    if (OptionSelected[Manuals])
        RemoveDir(m_installDir + QStringLiteral("/Manuals"));
    if (OptionSelected[Drivers])
        RemoveDir(m_installDir + QStringLiteral("/Drivers"));
}

void CWinSetupManager::InstallDrivers()
{
    RunElevated(m_installDir + QStringLiteral("/Drivers/usb dmx drivers.exe"), QString());
}

void CWinSetupManager::InstallMidiDriver()
{
    RunElevated(m_installDir + QStringLiteral("/loopMIDISetup.exe"), QString());
}

void CWinSetupManager::Install()
{
    // The installation folder is made with the other changes, once every package is there.
    CSetupManager::Install();
    // Must follow the base class's Install, which runs first.
    StartDownloads();
}

CSetupManager::StartCommand CWinSetupManager::StartCommandOf(int product) const
{
    for (const WinProduct& p : WinProducts) {
        // The row must have an executable to start; with no match the command returned is empty.
        if (p.product == product && p.executable)
            return {m_installDir + QLatin1Char('/') + Latin1(p.executable), {}};
    }
    return {};
}

// Adds the Windows packages after those of the base class. With the applications chosen and Volumo
// the sole named product, the additions are Qt.zip, Misc.zip, Volumo.zip, Volumo_Data.zip and
// Setup.zip, in this order.
QStringList CWinSetupManager::PackageUrls() const
{
    QStringList packages = CSetupManager::PackageUrls();
    // BaseUrl has to end with a slash, as none is added here.
    const QString base = BaseUrl + QStringLiteral("Win/");
    if (AppsSelected) {
        packages << base + QStringLiteral("Qt.zip") << base + QStringLiteral("Misc.zip");
        for (const WinProduct& p : WinProducts) {
            if (SelectedName[p.product].isEmpty())
                continue;
            for (const char* package : p.packages) {
                if (package)
                    packages << base + Latin1(package);
            }
        }
        packages << base + QStringLiteral("Setup.zip");
    }
    if (OptionSelected[Drivers])
        packages << base + QStringLiteral("Drivers.zip");
    if (OptionSelected[Midi])
        packages << base + QStringLiteral("loopMIDISetup.zip");
    return packages;
}

// The base class's part comes first, then the registry entries and shortcuts go, and success is
// reported last.
void CWinSetupManager::Uninstall()
{
    CSetupManager::Uninstall();
    UnregisterInstallation();
    const QString desktop = DesktopFolder();
    for (Product product : {Showrun, Consola, Consola2, Brixel}) {
        if (!SelectedName[product].isEmpty())
            RemoveDesktopShortcut(desktop, SelectedName[product]);
    }
    Report(GetString(TextSuccessful));
}

// Each value written here must also be in ChangedRegistryValues, or a failed run could not put it
// back. Both take their keys from FileTypeValues and UninstallValues for that reason.
void CWinSetupManager::RegisterInstallation()
{
    const int icon = BrandIconIndex();
    const QString folder = WindowsPath(m_installDir);
    // FileTypeValues joins folder and executable without adding a separator, so it is added here.
    const QString folderWithSeparator = folder + QLatin1Char('\\');

    for (const FileType& type : FileTypes) {
        if (!SelectedName[type.product].isEmpty()) {
            RegisterFileType(HKEY_LOCAL_MACHINE, folderWithSeparator, Latin1(type.progId), Latin1(type.executable),
                             Latin1(type.extension), Latin1(type.description), icon);
        }
    }

    for (const RegistryValue& value : UninstallValues(folder))
        SetValue(HKEY_LOCAL_MACHINE, value.key, value.name, value.text);

    // Sent once after all values are written, so the shell does not read a half-registered type.
    ShellNotifyAssociationsChanged();
}

void CWinSetupManager::UnregisterInstallation()
{
    RegDelete(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Classes\\LxInstallLog"));
    RegDelete(HKEY_LOCAL_MACHINE, UninstallKey());
    for (const FileType& type : FileTypes) {
        if (!SelectedName[type.product].isEmpty())
            UnregisterFileType(HKEY_LOCAL_MACHINE, Latin1(type.progId), Latin1(type.executable), Latin1(type.extension));
    }
    ShellNotifyAssociationsChanged();
}

void CWinSetupManager::RegisterFileType(HKEY root, const QString& folderWithSeparator, const QString& progId,
                                        const QString& executable, const QString& extension,
                                        const QString& description, int iconIndex)
{
    // A value that cannot be written is recorded as a failure, but the remaining ones are still
    // tried.
    for (const RegistryValue& value :
         FileTypeValues(folderWithSeparator, progId, executable, extension, description, iconIndex))
        SetValue(root, value.key, value.name, value.text);
}

void CWinSetupManager::SetValue(HKEY root, const QString& key, const QString& name, const QString& text)
{
    QString error;
    // The message names the full place, such as HKEY_LOCAL_MACHINE\SOFTWARE\Key [DisplayName], and
    // leaves out the brackets for a default value. The two-argument form of arg fills both places
    // at once, so a percent sign in the key is not taken for a placeholder.
    if (!RegSet(root, key, name, text, &error))
        RecordFailure(GetAddedString("registry.failed")
                          .arg((root == HKEY_CLASSES_ROOT ? QStringLiteral("HKEY_CLASSES_ROOT\\")
                                                          : QStringLiteral("HKEY_LOCAL_MACHINE\\"))
                                   + key + (name.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(name)),
                               error));
}

void CWinSetupManager::UnregisterFileType(HKEY root, const QString& progId, const QString& executable,
                                          const QString& extension)
{
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\");
    // HKEY_CLASSES_ROOT is a merged view of the user's and the machine's classes, so the type is
    // deleted through that view as well as below root.
    RegDelete(HKEY_CLASSES_ROOT, extension);
    RegDelete(HKEY_CLASSES_ROOT, progId);
    RegDelete(root, classes + extension);
    RegDelete(root, classes + progId);
    RegDelete(root, classes + QStringLiteral("Applications\\") + executable);
}

void CWinSetupManager::MakeDesktopShortcuts()
{
    const int icon = BrandIconIndex();
    const QString desktop = DesktopFolder();
    for (Product product : ShortcutProducts) {
        if (SelectedName[product].isEmpty())
            continue;
        // The other products use the brand's position among the sorted icons. Airlume takes icon 1
        // for brand index 15 and icon 0 for the rest.
        const int index = product != Airlume ? icon : BrandIndex == AirlumeSecondIconBrand ? 1 : 0;
        if (!MakeShortcut(m_installDir + QLatin1Char('/') + ExecutableOf(product), desktop, SelectedName[product], index))
            RecordFailure(GetAddedString("shortcut.failed")
                              .arg(Native(desktop + QLatin1Char('/') + SelectedName[product] + QStringLiteral(".lnk"))));
    }
}

// Writes a small script, lets the Windows script host create the shortcut in the installation
// folder, then copies it to the target folder. Returns true without making anything if the name
// cannot serve as a file name, so that such a name does not count as a failure.
bool CWinSetupManager::MakeShortcut(const QString& target, const QString& folder, const QString& name,
                                    int iconIndex)
{
    // The name comes from the brand settings and becomes part of two paths.
    if (!IsPlainFileName(name))
        return true;

    const QString scriptPath = m_tempDir + QStringLiteral("/CreateShortcut.vbs");
    const QString staging = m_installDir + QLatin1Char('/') + name + QStringLiteral(".lnk");
    const QString finalPath = folder + QLatin1Char('/') + name + QStringLiteral(".lnk");

    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    {
        // The inner block ends the stream's life, which flushes its buffer, before the file is
        // closed and the script host reads it.
        QTextStream out(&script);
        out.setCodec("UTF-8");
        out << QStringLiteral("Set oWS = CreateObject(\"Wscript.Shell\")\n");
        out << QStringLiteral("sLinkFile = \"") << ScriptString(staging) << QStringLiteral("\"\n");
        out << QStringLiteral("Set oLink = oWS.CreateShortcut(sLinkFile)\n");
        // The shortcut keeps its target and icon location as written: in the system's own form.
        const QString nativeTarget = WindowsPath(target);
        out << QStringLiteral("oLink.TargetPath = \"") << ScriptString(nativeTarget) << QStringLiteral("\"\n");
        // BrandIconIndex gives -1 when it finds no icon; the line is then left out and the
        // shortcut shows the target's default icon.
        if (iconIndex >= 0) {
            out << QStringLiteral("oLink.IconLocation = \"") << ScriptString(nativeTarget) << QStringLiteral(", ")
                << iconIndex << QStringLiteral("\"\n");
        }
        out << QStringLiteral("oLink.Save\n");
    }
    script.close();

    QString commandLine = QStringLiteral("cscript /nologo ") + CommandLineArgument(scriptPath);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line it is given, so it needs a modifiable buffer;
    // data() on the non-const string provides one.
    if (CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(commandLine.data()), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
        // The shortcut has to be finished before it is copied below. Both handles are then closed,
        // as the caller of CreateProcessW owns them.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }

    const QString from = QDir::toNativeSeparators(staging);
    const QString to = QDir::toNativeSeparators(finalPath);
    // The copy is also the test of the script: if the script made no shortcut, there is nothing to
    // copy and the result is false. With no flags set, an older shortcut of the same name is
    // replaced.
    const bool made = CopyFileExW(WideText(from), WideText(to), nullptr, nullptr, nullptr, 0) != FALSE;
    QFile::remove(staging);
    return made;
}

// Selections and installation folder must be final by now, since the lists passed to Begin are
// worked out from them and what they miss cannot be written back. If Begin gives a reason, no
// change has been made, and the message says so.
void CWinSetupManager::BeginChanges()
{
    m_rollback = CWinRollback(InstallLocationKey());
    const QString reason = m_rollback.Begin(m_installDir, AsideFolder(), ChangedRegistryValues(), ChangedShortcuts());
    if (!reason.isEmpty())
        RecordFailure(reason + QLatin1Char(' ') + GetAddedString("nothing.changed"));
}

void CWinSetupManager::EndChanges(bool good)
{
    if (!m_rollback.IsActive())
        return;
    if (good) {
        // Should this fail, the journal tells the next start to finish the job.
        m_rollback.Discard();
        return;
    }
    // The outcome is added to the failure text after a blank line: either that everything was
    // restored, or a heading followed by one line for each thing that was not.
    const QStringList missing = m_rollback.Restore();
    m_failure += QStringLiteral("\n\n");
    m_failure += missing.isEmpty() ? GetAddedString("restored")
                                   : GetAddedString("restore.missing") + QLatin1Char('\n') + missing.join(QLatin1Char('\n'));
}

QString CWinSetupManager::FinishInterruptedRun()
{
    // Must be the key BeginChanges gives to CWinRollback, or the journal of an interrupted run
    // would not be found.
    return CWinRollback::FinishInterrupted(InstallLocationKey());
}

bool CWinSetupManager::RestoresOnFailure() const
{
    return true;
}

QString CWinSetupManager::AsideFolder() const
{
    // With the parent C: and the leaf App this gives C:/.App-aside. Lying beside the installation
    // folder keeps it on the same volume, which the renames of the rollback need.
    return InstallParent() + QStringLiteral("/.") + InstallLeaf() + QStringLiteral("-aside");
}

// Lists what a run may write, using the same builders as the registration itself but with blank
// texts, because just key and name are needed. With the applications chosen and Showrun as the
// sole file type, that makes 2 + 5 + 7 = 14 pairs.
QList<QPair<QString, QString>> CWinSetupManager::ChangedRegistryValues() const
{
    // The values written by SaveInstallPath and SaveRelease, which are listed whatever was chosen.
    QList<RegistryValue> values = {{InstallLocationKey(), QString(), QString()},
                                   {InstallLocationKey() + QStringLiteral("\\Release"), QString(), QString()}};
    if (AppsSelected) {
        for (const FileType& type : FileTypes) {
            if (!SelectedName[type.product].isEmpty())
                values << FileTypeValues(QString(), Latin1(type.progId), Latin1(type.executable),
                                         Latin1(type.extension), QString(), 0);
        }
        values << UninstallValues(QString());
    }
    QList<QPair<QString, QString>> changed;
    for (const RegistryValue& value : values)
        changed << qMakePair(value.key, value.name);
    return changed;
}

QStringList CWinSetupManager::ChangedShortcuts() const
{
    QStringList shortcuts;
    if (!AppsSelected)
        return shortcuts;
    const QString desktop = DesktopFolder();
    for (Product product : ShortcutProducts) {
        // The same name test as in MakeShortcut and RemoveDesktopShortcut, so the list matches the
        // shortcuts those two can touch.
        if (!SelectedName[product].isEmpty() && IsPlainFileName(SelectedName[product]))
            shortcuts << desktop + QLatin1Char('/') + SelectedName[product] + QStringLiteral(".lnk");
    }
    return shortcuts;
}

// Several things share this key: its default value is the installation path, its Release subkey
// holds the release record, and the rollback keeps its journal here.
QString InstallLocationKey()
{
    return QStringLiteral("SOFTWARE\\Classes\\") + OemName;
}

QString UninstallKey()
{
    // WOW6432Node is where 64-bit Windows keeps the machine-wide entries of 32-bit programs.
    return QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + OemName;
}

void RunElevated(const QString& file, const QString& parameters)
{
    // The structure below holds plain pointers, so the strings are named variables that live until
    // the call has returned.
    const QString verb = QStringLiteral("runas");
    const QString path = QDir::toNativeSeparators(file);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Without this flag no process handle is handed back, and there would be nothing to wait for.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = WideText(verb);
    info.lpFile = WideText(path);
    info.lpParameters = WideText(parameters);
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    // Also ends here when the user declines the elevation prompt; the caller is not told.
    if (!ShellExecuteExW(&info) || !info.hProcess)
        return;
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
}

void DeleteDataFiles(const QString& dir)
{
    for (const QString& file : DataFiles(dir))
        QFile::remove(file);
}

// Looks at the files directly in dir, not in subfolders. The list is complete before it is
// returned, so callers can delete while going through it.
QStringList DataFiles(const QString& dir)
{
    static const QStringList suffixes = {QStringLiteral("aeb"), QStringLiteral("ini"), QStringLiteral("txt"),
                                         QStringLiteral("dll"), QStringLiteral("eff"), QStringLiteral("cfg")};
    QStringList paths;
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files);
    for (const QFileInfo& file : files) {
        // suffix() is the part after the last dot, and case counts: a.b.txt is listed, a.TXT is
        // not.
        if (suffixes.contains(file.suffix(), Qt::CaseSensitive))
            paths << file.absoluteFilePath();
    }
    return paths;
}

bool ExtractZip(const QString& archive)
{
    // Unpacks into the folder the archive lies in.
    return ExtractZipTo(archive, QFileInfo(archive).path());
}

// The position of the brand's icon once the icon names are sorted as text, not as numbers. Were
// BrandCount 12, the order would be 1, 10, 11, 12, 2 and so on, so brand index 1, whose icon is
// IDI_ICON2, would give position 4.
int BrandIconIndex()
{
    static const QStringList icons = [] {
        QStringList names;
        for (int i = 1; i <= BrandCount; ++i)
            names << QStringLiteral("IDI_ICON%1").arg(i);
        std::sort(names.begin(), names.end());
        return names;
    }();
    return icons.indexOf(QStringLiteral("IDI_ICON%1").arg(BrandIndex + 1));
}

bool IsPlainFileName(const QString& name)
{
    // Refuses what would lead out of the folder the name is joined to: separators and the two dot
    // names. An empty name is refused as well.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

QString ScriptString(const QString& text)
{
    // The script host reads a script file in the system's 8-bit code page, so characters
    // outside printable ASCII are spliced into the literal with ChrW() (UTF-16 code units).
    QString literal;
    literal.reserve(text.size());
    // The caller supplies the outer quotes. The letter Ü (220) closes the literal, adds ChrW(220)
    // and opens it again, so "AÜ" is written as "A" & ChrW(220) & "". A character beyond 16 bits
    // is two code units and gives two ChrW calls.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"'))
            literal += QStringLiteral("\"\"");
        else if (u < 0x20 || u > 0x7e)
            literal += QStringLiteral("\" & ChrW(%1) & \"").arg(u);
        else
            literal += c;
    }
    return literal;
}

QString CommandLineArgument(const QString& argument)
{
    // An argument without blanks, tabs or quotes is passed as it is; an empty one is quoted, since
    // it would otherwise vanish from the command line.
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t'))
        && !argument.contains(QLatin1Char('"')))
        return argument;
    // Backslashes are doubled only where a double quote follows them.
    QString quoted = QStringLiteral("\"");
    // Counts backslashes not yet written, because how many are needed depends on the character
    // after them.
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote.
        if (c == QLatin1Char('"'))
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            quoted += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}
