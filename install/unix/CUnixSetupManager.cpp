#include "install/unix/CUnixSetupManager.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QProcess>
#include <QTextStream>

#include <memory>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "config/SharedState.h"
#include "install/CReleaseRules.h"
#include "install/ZipArchive.h"
#include "install/unix/UnixQuoting.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {

constexpr int PasswordAttempts = 3;

// Name of the record written into the temporary folder before it is moved into place as root.
const char* const TempRecordName = "lxinstall.log";

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Removes whatever holds the name path: a folder with all it holds, a file or a link.
void ClearName(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

// Moves every entry of the folder from into the folder to: folders are merged, anything else
// replaces what holds its name there. On failure, failed names the entry that could not move.
bool MoveInto(const QString& from, const QString& to, QString* failed)
{
    if (!QDir().mkpath(to)) {
        *failed = to;
        return false;
    }
    const QStringList entries = QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const QString source = from + QLatin1Char('/') + entry;
        const QString target = to + QLatin1Char('/') + entry;
        const QFileInfo sourceInfo(source);
        const QFileInfo targetInfo(target);
        if (sourceInfo.isDir() && !sourceInfo.isSymLink() && targetInfo.isDir() && !targetInfo.isSymLink()) {
            if (!MoveInto(source, target, failed))
                return false;
            continue;
        }
        ClearName(target);
        if (!QDir().rename(source, target)) {
            *failed = target;
            return false;
        }
    }
    return true;
}

// Gives the file source the second name target, replacing what held that name; a copy where
// the file system cannot link. The file keeps its first name.
bool LinkOrCopyTo(const QString& source, const QString& target)
{
    ClearName(target);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    return QFile::copy(source, target);
}

// Leaves no file below dir that has a second name (a hard link, such as a package kept in the
// user's cache): an archive loses its name here, since the installer has unpacked it itself and
// root never reads it; any other file gets a copy of its own in its place. False when a file
// could not be separated.
bool SeparateLinkedFiles(const QString& dir)
{
    QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2)
            continue;
        if (path.endsWith(QLatin1String(".zip"))) {
            if (!QFile::remove(path))
                return false;
            continue;
        }
        const QString copy = path + QStringLiteral(".own");
        QFile::remove(copy);
        if (!QFile::copy(path, copy)
            || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
            QFile::remove(copy);
            return false;
        }
    }
    return true;
}

// Whether root must not write into path: a link, or a folder of a user other than root and
// the one installing. A path that is not there yet is not (root creates it).
bool IsForeign(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISLNK(info.st_mode) || (info.st_uid != 0 && info.st_uid != ::geteuid());
}

// What a restore that left paths out says: the text incompleteKey when none is known, else
// the text missingKey followed by the paths, one a line.
QString NotRestored(const char* incompleteKey, const char* missingKey, const QStringList& paths)
{
    if (paths.isEmpty())
        return GetAddedString(incompleteKey);
    return GetAddedString(missingKey) + QLatin1Char('\n') + paths.join(QLatin1Char('\n'));
}

} // namespace

CUnixSetupManager::CUnixSetupManager() = default;

CUnixSetupManager::~CUnixSetupManager() = default;

QString CUnixSetupManager::EscapedInDoubleQuotes(const QString& value)
{
    return UnixQuoting::EscapedInDoubleQuotes(value);
}

QString CUnixSetupManager::ShellQuoted(const QString& value)
{
    return UnixQuoting::ShellQuoted(value);
}

QString CUnixSetupManager::ShellWord(const QString& value)
{
    return UnixQuoting::ShellWord(value);
}

QByteArray CUnixSetupManager::RunCommand(const QString& commandLine)
{
    // The run never goes on while a command it started still works: wait for its end, and
    // keep the window painting meanwhile.
    // A command asked for while another one is under way (from the event loop that keeps
    // the window painting) gets a shell of its own: the run's shell answers one at a time.
    std::unique_ptr<CElevatedRunner> own;
    if (m_elevated.IsBusy())
        own = std::make_unique<CElevatedRunner>();
    CElevatedRunner& runner = own ? *own : m_elevated;
    const CElevatedRunner::Result result = runner.Run(commandLine, m_password, m_commandTimeoutMs);
    m_lastExitCode = result.finished ? result.exitCode : -1;
    if (m_log)
        LogCommand(commandLine, result);
    return result.output;
}

void CUnixSetupManager::LogCommand(const QString& commandLine, const CElevatedRunner::Result& result)
{
    const QString outcome = result.finished ? QStringLiteral("exit %1").arg(result.exitCode)
                                            : QStringLiteral("stopped after %1 ms").arg(m_commandTimeoutMs);
    // What the command said about a failure; sudo never repeats the password there.
    const QString errors = QString::fromLocal8Bit(result.errors).trimmed().left(400);
    m_log(QStringLiteral("as administrator: %1 -> %2%3")
              .arg(commandLine, outcome, errors.isEmpty() ? QString() : QStringLiteral(": ") + errors));
}

bool CUnixSetupManager::RunChecked(const QString& commandLine, const QString& failure)
{
    RunCommand(commandLine);
    if (m_lastExitCode == 0)
        return true;
    RecordFailure(failure);
    return false;
}

CUnixSetupManager::PasswordAnswer CUnixSetupManager::AskPassword()
{
    for (int attempt = 0; attempt < PasswordAttempts; ++attempt) {
        const PasswordReply reply =
            m_passwordSource ? m_passwordSource(m_password, attempt > 0) : PasswordReply::Cancelled;
        if (reply == PasswordReply::Cancelled)
            return PasswordAnswer::Cancelled;
        if (reply == PasswordReply::Exhausted)
            return attempt == 0 ? PasswordAnswer::Cancelled : PasswordAnswer::Refused;
        if (PasswordWorks())
            return PasswordAnswer::Accepted;
    }
    return PasswordAnswer::Refused;
}

bool CUnixSetupManager::PasswordWorks()
{
    // A sudo of its own, so that a refused password never stays with the elevated shell.
    QProcess process;
    process.start(QStringLiteral("sudo"), {QStringLiteral("-S"), QStringLiteral("echo"), QStringLiteral("testpwd")},
                  QIODevice::ReadWrite);
    process.write(m_password.toUtf8() + '\n');
    process.closeWriteChannel();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(m_commandTimeoutMs);
    if (process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    const bool finished = process.exitStatus() == QProcess::NormalExit;
    const bool ok = finished && !process.readAllStandardOutput().isEmpty();
    if (m_log) {
        CElevatedRunner::Result result;
        result.finished = finished;
        result.exitCode = process.exitCode();
        result.errors = process.readAllStandardError();
        LogCommand(QStringLiteral("sudo echo testpwd"), result);
    }
    return ok;
}

bool CUnixSetupManager::PasswordAccepted()
{
    m_passwordFailed = false;
    const PasswordAnswer answer = AskPassword();
    if (answer == PasswordAnswer::Accepted)
        return true;
    m_passwordFailed = true;
    const char* const reason = answer == PasswordAnswer::Cancelled ? "password.cancelled" : "password.refused";
    Report(GetString(TextFailed) + QStringLiteral("\n\n") + GetAddedString(reason) + QLatin1Char(' ')
           + GetAddedString("nothing.changed"));
    return false;
}

bool CUnixSetupManager::SudoNeedsNoPassword()
{
    QProcess process;
    process.start(QStringLiteral("sudo"), {QStringLiteral("-n"), QStringLiteral("true")}, QIODevice::ReadOnly);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (m_log)
        m_log(QStringLiteral("as administrator without a password: true -> %1")
                  .arg(ok ? QStringLiteral("exit 0") : QStringLiteral("refused")));
    return ok;
}

bool CUnixSetupManager::UnpacksIntoTemp(const QString& packageName) const
{
    return packageName == QLatin1String("Qt.zip") || packageName == QLatin1String("Drivers.zip");
}

QString CUnixSetupManager::PlaceTreeCommand(const QString& from, const QString& to) const
{
    return QStringLiteral("sudo cp -R --remove-destination %1/. %2").arg(ShellQuoted(from), ShellQuoted(to));
}

void CUnixSetupManager::Extract(const QString& zipFile)
{
    const QString name = FileNameOf(zipFile);
    emit message(GetString(TextUncompress) + QLatin1Char(' ') + name);
    if (!m_failure.isEmpty())
        return;
    // Unpacked here as this user, from the copy downloaded and checked in this run, into a
    // folder of its own apart from the installer's scripts; then put in place as root.
    const QString staging = m_tempDir + QStringLiteral("/unpacked/") + name;
    QString error;
    bool unpacked = TakeUnpackedAhead(zipFile);
    if (!unpacked) {
        QDir(staging).removeRecursively();
        unpacked = ExtractZipTo(zipFile, staging, &error, &m_unpacked);
    }
    if (!unpacked) {
        qint64 size = 0;
        const qint64 free = QStorageInfo(m_tempDir).bytesAvailable();
        if (IsReadableZip(zipFile, &size) && free >= 0 && free + TreeSize(staging) < size)
            error = GetAddedString("temp.full").arg(m_tempDir, QString::number(free));
        RecordFailure(GetAddedString("unpack.failed").arg(name, error));
    } else if (UnpacksIntoTemp(name)) {
        // The scripts take these files from the temporary folder.
        const QStringList entries = QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& entry : entries) {
            const QString target = m_tempDir + QLatin1Char('/') + entry;
            if (QFileInfo(target).exists() || QFileInfo(target).isSymLink() || !QDir().rename(staging + QLatin1Char('/') + entry, target)) {
                RecordFailure(GetAddedString("unpack.already").arg(name, entry));
                break;
            }
        }
    } else if (const QString foreign = ForeignFolder(staging, m_installDir); !foreign.isEmpty()) {
        RecordFailure(GetAddedString("place.foreign").arg(name, m_installDir, foreign));
    } else {
        // Placed with the other packages' files by PlaceStaged(); a later package's file
        // replaces an earlier one of the same name, as placing them one after another would.
        QString failed;
        if (MoveInto(staging, StagedTree(), &failed))
            m_stagedPackages << name;
        else
            RecordFailure(GetAddedString("unpack.not.staged").arg(name, failed));
    }
    QDir(staging).removeRecursively();
    QFile::remove(zipFile);
}

bool CUnixSetupManager::StagesPackage(const QString& fileName) const
{
    return !UnpacksIntoTemp(fileName);
}

QString CUnixSetupManager::StagedTree() const
{
    // Beside the archives' own folders, which are named after the archives.
    return m_tempDir + QStringLiteral("/unpacked/installation");
}

void CUnixSetupManager::PlaceStaged()
{
    const QStringList names = m_stagedPackages;
    m_stagedPackages.clear();
    if (!names.isEmpty() && m_failure.isEmpty()) {
        QStringList staged;
        QDirIterator entries(StagedTree(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            staged << QDir(StagedTree()).relativeFilePath(entries.next());
        if (RunChecked(PlaceTreeCommand(StagedTree(), m_installDir),
                       GetAddedString("place.failed").arg(names.join(QStringLiteral(", ")), m_installDir)))
            m_placedThisRun << staged;
    }
    QDir(StagedTree()).removeRecursively();
}

QString CUnixSetupManager::AheadFolder(const QString& archive) const
{
    return m_tempDir + QStringLiteral("/unpacked/") + FileNameOf(archive);
}

QString CUnixSetupManager::UnmetPrecondition()
{
    QString reason = CSetupManager::UnmetPrecondition();
    if (reason.isEmpty())
        reason = CommandsUnusable();
    if (reason.isEmpty())
        reason = PrepareInstallDir(true);
    return reason;
}

QString CUnixSetupManager::CommandsUnusable()
{
    for (const char* command : {"sh", "sudo"}) {
        if (QStandardPaths::findExecutable(QLatin1String(command)).isEmpty())
            return GetAddedString("command.missing").arg(QLatin1String(command));
    }
    struct statvfs info;
    if (::statvfs(QFile::encodeName(m_tempDir).constData(), &info) == 0 && (info.f_flag & ST_NOEXEC))
        return GetAddedString("temp.noexec").arg(m_tempDir);
    // The folder (or where it will be made) must be writable for root, e.g. not mounted read-only.
    const QString folder = NearestExisting(m_installDir);
    RunCommand(QStringLiteral("sudo test -w %1").arg(ShellQuoted(folder)));
    if (m_lastExitCode != 0)
        return GetAddedString("folder.not.writable").arg(m_installDir, folder);
    return QString();
}

QString CUnixSetupManager::PrepareInstallDir(bool installing)
{
    if (CPathOwnership::IsRealDir(m_installDir) && !CloseInstallDir())
        return GetAddedString("folder.close.failed").arg(m_installDir);
    m_placedFiles.Load(PlacedRecordPath());
    m_placedBefore = m_placedFiles.PlacedBelow(m_installDir);
    if (!installing)
        return QString();
    const QStringList unsafe = UnsafeTargets();
    if (unsafe.isEmpty())
        return QString();
    if (unsafe.size() == 1)
        return GetAddedString("unsafe.one").arg(unsafe.first());
    return GetAddedString("unsafe.many") + QLatin1Char('\n') + unsafe.join(QLatin1Char('\n')) + QLatin1Char('\n')
           + GetAddedString("unsafe.many.remove");
}

QStringList CUnixSetupManager::UnsafeTargets() const
{
    constexpr int Listed = 10;
    const QString above = m_owners.UnsafeAncestor(m_installDir);
    if (!above.isEmpty())
        return {above};
    // The installation puts no link into its folder, and nothing there is another user's.
    QStringList unsafe = m_owners.Unsafe(m_installDir, false, Listed);
    for (const RootTarget& target : RootWriteTargets()) {
        if (unsafe.size() >= Listed)
            break;
        if (target.tree)
            unsafe << m_owners.Unsafe(target.path, target.linkAllowed, Listed - unsafe.size());
        else if (!m_owners.MayWrite(target.path, target.linkAllowed))
            unsafe << target.path;
    }
    return unsafe;
}

QList<CUnixSetupManager::RootTarget> CUnixSetupManager::RootWriteTargets() const
{
    return {{InstallRecordPath(), false, false}, {PlacedRecordPath(), false, false}, {JournalPath(), false, false}};
}

QStringList CUnixSetupManager::ScriptPlacedNames() const
{
    return {QStringLiteral("Versions.ini")};
}

QString CUnixSetupManager::PlacedRecordPath() const
{
    return InstallRecordPath() + QStringLiteral(".files");
}

bool CUnixSetupManager::RecordPlacedFiles()
{
    if (!CPathOwnership::IsRealDir(m_installDir))
        return true;
    // Recorded is what was placed before and is still there, and what this run placed.
    const CPlacedFiles present(m_owners);
    QStringList placed = m_placedBefore + m_placedThisRun;
    // A folder the scripts move into place is placed with all it holds.
    for (const QString& name : ScriptPlacedNames()) {
        placed << name;
        if (CPathOwnership::IsRealDir(JoinPath(m_installDir, name))) {
            for (const QString& below : present.PlacedBelow(JoinPath(m_installDir, name)))
                placed << JoinPath(name, below);
        }
    }
    QStringList paths;
    for (const QString& path : placed) {
        for (QString entry = path; !entry.isEmpty(); entry = entry.section(QLatin1Char('/'), 0, -2)) {
            if (present.IsPlaced(m_installDir, entry))
                paths << entry;
            if (!entry.contains(QLatin1Char('/')))
                break;
        }
    }
    MakeTempDir();
    const QString temporary = JoinPath(m_tempDir, QStringLiteral("lxplaced.files"));
    QFile::remove(temporary);
    QFile file(temporary);
    const QByteArray text = CPlacedFiles::RecordText(paths);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text) != text.size() || !file.flush()) {
        RecordFailure(GetAddedString("file.not.written").arg(temporary));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    file.close();
    return PlaceRootFile(temporary, PlacedRecordPath(), GetAddedString("placed.record.failed").arg(PlacedRecordPath()));
}

QStringList CUnixSetupManager::RemovalLines(const QString& command, const QString& pattern, bool quoted) const
{
    return m_placedFiles.RemovalLines(command, m_installDir, ShellQuoted(m_installDir), pattern, quoted);
}

QString CUnixSetupManager::KeptFilesNote() const
{
    if (!CPathOwnership::Exists(m_installDir))
        return QString();
    constexpr int ListedNames = 10;
    QStringList kept;
    QDirIterator entries(m_installDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        // Files, links and folders with nothing in them: what is left is named to its end.
        const bool leaf = !CPathOwnership::IsRealDir(path)
                          || QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
        const QString relative = QDir(m_installDir).relativeFilePath(path);
        // With a record, what it lists and a removal left in place is not named as kept.
        if (leaf && !(m_placedFiles.HasRecord() && m_placedFiles.IsPlaced(m_installDir, relative)))
            kept << relative;
    }
    if (kept.isEmpty())
        return QString();
    kept.sort();
    QString note = QStringLiteral("\n\n") + GetAddedString("kept.folder").arg(m_installDir);
    for (int i = 0; i < kept.size() && i < ListedNames; ++i)
        note += QLatin1Char('\n') + kept.at(i);
    if (kept.size() > ListedNames)
        note += QStringLiteral("\n...");
    return note;
}

bool CUnixSetupManager::PlaceRootFile(const QString& source, const QString& target, const QString& failure)
{
    return RunChecked(QStringLiteral("sudo chown 0:0 %1").arg(ShellQuoted(source)), failure)
           && RunChecked(QStringLiteral("sudo mv %1 %2").arg(ShellQuoted(source), ShellQuoted(target)), failure);
}

void CUnixSetupManager::MakeDir(const QString& dir)
{
    RunCommand(QStringLiteral("sudo mkdir %1").arg(ShellQuoted(dir)));
}

void CUnixSetupManager::RemoveDir(const QString& dir)
{
    RunCommand(QStringLiteral("sudo rm -r %1").arg(ShellQuoted(dir)));
}

void CUnixSetupManager::PlaceFile(const QString& source, const QString& target)
{
    PlaceRootFile(source, target, GetAddedString("file.not.placed").arg(target));
}

bool CUnixSetupManager::CopyFile(const QString& source, const QString& target)
{
    RunCommand(QStringLiteral("sudo cp %1 %2").arg(ShellQuoted(source), ShellQuoted(target)));
    return m_lastExitCode == 0;
}

void CUnixSetupManager::CopyPackage(const QString& source, const QString& target)
{
    const QString name = FileNameOf(target);
    if (!m_failure.isEmpty())
        return;
    if (IsForeign(m_installDir)) {
        RecordFailure(GetAddedString("place.foreign").arg(name, m_installDir, m_installDir));
        return;
    }
    // Placed by root with the archives' files by PlaceStaged(), in the order of the packages:
    // it replaces an earlier package's file or folder of that name, and a later package's
    // replaces it. The download stays where the scripts take it from; the staged name only
    // shares its data.
    if (QDir().mkpath(StagedTree()) && LinkOrCopyTo(source, JoinPath(StagedTree(), name)))
        m_stagedPackages << name;
    else
        RecordFailure(GetAddedString("copy.failed").arg(name));
}

bool CUnixSetupManager::WriteNewTextFile(const QString& path, const QString& text)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << text;
    stream.flush();
    // Readable by all, writable by nobody but its owner, whatever the umask.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return file.flush() && file.error() == QFileDevice::NoError;
}

bool CUnixSetupManager::WriteTextFile(const QString& path, const QString& text)
{
    if (WriteNewTextFile(path, text))
        return true;
    RecordFailure(GetAddedString("file.not.written").arg(path));
    return false;
}

QString CUnixSetupManager::JoinPath(const QString& dir, const QString& name)
{
    return dir + QLatin1Char('/') + name;
}

bool CUnixSetupManager::RunGeneratedScript(const QString& fileName,
                                           const std::function<bool(const QString& path)>& write,
                                           bool handOverTempFiles)
{
    // The temporary folder is gone after an earlier run of this process; scripts need it.
    MakeTempDir();
    const QString path = JoinPath(m_tempDir, fileName);
    // A script that could not be written has failed the run; RunScript then only clears it away.
    write(path);
    if (handOverTempFiles)
        HandOverTempFiles();
    return RunScript(path);
}

bool CUnixSetupManager::HandOverTempFiles()
{
    if (!m_failure.isEmpty())
        return false;
    if (!SeparateLinkedFiles(m_tempDir)) {
        RecordFailure(GetAddedString("handover.failed").arg(m_tempDir));
        return false;
    }
    return RunChecked(QStringLiteral("sudo find %1 -mindepth 1 -exec chown 0:0 {} + -exec chmod go-w {} +")
                          .arg(ShellQuoted(m_tempDir)),
                      GetAddedString("handover.failed").arg(m_tempDir));
}

bool CUnixSetupManager::RunScript(const QString& path)
{
    if (!m_failure.isEmpty()) {
        QFile::remove(path);
        return false;
    }
    const bool ran = RunOwnScript(path);
    if (!ran && m_lastExitCode != 0)
        RecordFailure(GetAddedString("script.failed").arg(FileNameOf(path), QString::number(m_lastExitCode)));
    return ran;
}

bool CUnixSetupManager::RunOwnScript(const QString& path, QByteArray* output)
{
    // Only what this installer has just written runs as root.
    struct stat info;
    const bool ours = ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
                      && info.st_nlink == 1 && (info.st_uid == ::geteuid() || info.st_uid == 0)
                      && (info.st_mode & 022) == 0 && IsPrivateDir(QFileInfo(path).path());
    if (!ours) {
        m_lastExitCode = 0;
        RecordFailure(GetAddedString("script.replaced").arg(path));
        return false;
    }
    bool ran = false;
    if (RunChecked(QStringLiteral("sudo chmod +x %1").arg(ShellQuoted(path)),
                   GetAddedString("script.not.executable").arg(path))) {
        const QByteArray printed = RunCommand(ShellWord(path));
        if (output)
            *output = printed;
        ran = m_lastExitCode == 0;
    } else {
        m_lastExitCode = 0;
    }
    QFile::remove(path);
    return ran;
}

bool CUnixSetupManager::RunOwnScriptText(const QString& fileName, const QString& text, QByteArray* output)
{
    MakeTempDir();
    const QString path = JoinPath(m_tempDir, fileName);
    if (!WriteNewTextFile(path, text)) {
        RecordFailure(GetAddedString("file.not.written").arg(path));
        return false;
    }
    return RunOwnScript(path, output);
}

bool CUnixSetupManager::CheckPlaced(const char* failureKey, const QString& script, const QString& checkScript)
{
    QByteArray output;
    if (!RunOwnScriptText(QStringLiteral("check.sh"), checkScript, &output)) {
        RecordFailure(GetAddedString(failureKey).arg(script, GetAddedString("check.not.run")));
        return false;
    }
    const QStringList paths = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (paths.isEmpty())
        return true;
    constexpr int Named = 10;
    QString named = paths.mid(0, Named).join(QStringLiteral(", "));
    if (paths.size() > Named)
        named += QLatin1Char(' ') + GetAddedString("check.more").arg(paths.size() - Named);
    RecordFailure(GetAddedString(failureKey).arg(script, named));
    return false;
}

qint64 CUnixSetupManager::TreeSize(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists())
        return 0;
    if (!info.isDir())
        return info.size();
    qint64 total = 0;
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

void CUnixSetupManager::RemoveTempDir()
{
    // Root deletes it: only ever this user's own folder, never what a link or another user
    // put at that name.
    m_stagedPackages.clear();
    if (m_recordDue) {
        m_recordDue = false;
        RecordPlacedFiles();
    }
    if (!IsPrivateDir(m_tempDir))
        return;
    // The user's own folder is removed as the user. Root is needed only for what a run handed
    // over to root (see HandOverTempFiles()): then one command removes the whole folder.
    if (HoldsForeignEntries(m_tempDir))
        RunCommand(QStringLiteral("sudo rm -r %1").arg(ShellQuoted(m_tempDir)));
    else
        QDir(m_tempDir).removeRecursively();
}

bool CUnixSetupManager::HoldsForeignEntries(const QString& dir)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info;
        if (::lstat(QFile::encodeName(it.next()).constData(), &info) == 0 && info.st_uid != ::geteuid())
            return true;
    }
    return false;
}

bool CUnixSetupManager::IsPrivateDir(const QString& dir)
{
    struct stat info;
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

void CUnixSetupManager::MakeTempDir()
{
    // Root reads and runs what lies in this folder, so it must be this user's alone.
    const QByteArray path = QFile::encodeName(m_tempDir);
    if (::mkdir(path.constData(), 0700) == 0 || IsPrivateDir(m_tempDir))
        return;
    // Taken by a link, a file, another user or open to others: use a fresh folder beside it.
    QByteArray pattern = path + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        m_tempDir = QFile::decodeName(pattern);
}

QString CUnixSetupManager::InstallRecordPath() const
{
    return QStringLiteral("/usr/local/%1.log").arg(OemName);
}

void CUnixSetupManager::LoadInstallPath()
{
    QFile file(InstallRecordPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals) == QLatin1String("Path"))
            m_previousInstallDir = line.mid(equals + 1);
    }
}

void CUnixSetupManager::SaveInstallPath()
{
    // /usr/local belongs to root: the record is written in the private temporary folder and
    // moved into place as root.
    MakeTempDir();
    const QString temporary = JoinPath(m_tempDir, QLatin1String(TempRecordName));
    if (!WriteTextFile(temporary, QStringLiteral("Path=") + m_installDir))
        return;
    PlaceRootFile(temporary, InstallRecordPath(),
                  GetAddedString("record.failed").arg(InstallRecordPath()));
}

QString CUnixSetupManager::ReleaseRecordPath() const
{
    return InstallRecordPath() + QStringLiteral(".release");
}

qint64 CUnixSetupManager::LoadRelease()
{
    // Only what the administrator wrote counts: a record anybody else could have placed or
    // changed says nothing.
    const QString path = ReleaseRecordPath();
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0
        || (info.st_mode & 022) != 0)
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return CReleaseRules::RecordedRelease(file.read(4096), m_installDir);
}

void CUnixSetupManager::SaveRelease(qint64 release)
{
    MakeTempDir();
    const QString temporary = JoinPath(m_tempDir, QStringLiteral("lxrelease.log"));
    if (!WriteTextFile(temporary, QString::fromUtf8(CReleaseRules::RecordText(m_installDir, release))))
        return;
    // A new file of root's, whatever held the name before.
    RunChecked(QStringLiteral("sudo install -m 644 -o 0 -g 0 %1 %2")
                   .arg(ShellQuoted(temporary), ShellQuoted(ReleaseRecordPath())),
               GetAddedString("release.record.failed").arg(ReleaseRecordPath()));
    QFile::remove(temporary);
}

void CUnixSetupManager::BeginChanges()
{
    m_recordDue = true;
    m_placedThisRun.clear();
    if (KeepsAside())
        SetAside();
}

bool CUnixSetupManager::CloseInstallDir()
{
    RunCommand(QStringLiteral("sudo find ") + ShellQuoted(m_installDir)
               + QStringLiteral(" ! -user 0 -prune -o -type d -exec chmod go-w {} +"));
    return m_lastExitCode == 0;
}

QString CUnixSetupManager::ForeignFolder(const QString& from, const QString& to)
{
    // Root writes as itself; the installing user may own folders there too.
    if (IsForeign(to))
        return to;
    QDirIterator folders(from, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString relative = QDir(from).relativeFilePath(folders.next());
        const QString target = JoinPath(to, relative);
        if (IsForeign(target))
            return target;
    }
    return QString();
}

bool CUnixSetupManager::UninstallPossible()
{
    const QString saved = m_installDir;
    if (!m_previousInstallDir.isEmpty())
        m_installDir = m_previousInstallDir;
    QString reason = CSetupManager::UnmetPrecondition();
    if (reason.isEmpty())
        reason = CommandsUnusable();
    if (reason.isEmpty())
        reason = PrepareInstallDir(false);
    m_installDir = saved;
    if (reason.isEmpty())
        return true;
    Report(GetString(TextFailed) + QStringLiteral("\n\n") + reason + QLatin1Char(' ')
           + GetAddedString("nothing.changed"));
    return false;
}

bool CUnixSetupManager::PreparesBeforeChanges() const
{
    return true;
}

bool CUnixSetupManager::RestoresOnFailure() const
{
    return KeepsAside();
}

bool CUnixSetupManager::KeepsAside() const
{
    return true;
}

QString CUnixSetupManager::NotWritablePrint() const
{
    return QStringLiteral("! -writable -print");
}

void CUnixSetupManager::AddChangedAreas(CSetAside& aside) const
{
    // The installation folder's files are replaced, never written into: hard links keep them.
    aside.AddFolder(m_installDir, true);
    const QFileInfo record(InstallRecordPath());
    aside.AddNames(record.path(), {record.fileName(), QFileInfo(PlacedRecordPath()).fileName()});
}

QList<QPair<QString, qint64>> CUnixSetupManager::PlacedSizes() const
{
    return {{m_installDir, TreeSize(StagedTree())}};
}

QString CUnixSetupManager::UnmetAfterPreparation()
{
    QString reason = TargetRoomShortage();
    if (reason.isEmpty())
        reason = UnchangeableTarget();
    return reason;
}

QString CUnixSetupManager::TargetRoomShortage() const
{
    // The files kept aside stay until the run is over: the new ones need all their room.
    QList<QPair<QString, qint64>> needs;  // per file system: its first target folder, bytes
    QList<dev_t> devices;
    for (const auto& placed : PlacedSizes()) {
        struct stat info;
        const QString folder = NearestExisting(placed.first);
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
            continue;
        const int index = devices.indexOf(info.st_dev);
        if (index < 0) {
            devices << info.st_dev;
            needs << qMakePair(placed.first, placed.second);
        } else {
            needs[index].second += placed.second;
        }
    }
    for (const auto& need : needs) {
        const QString folder = NearestExisting(need.first);
        const qint64 free = QStorageInfo(folder).bytesAvailable();
        if (free >= 0 && need.second > free)
            return GetAddedString("room.shortage")
                .arg(need.first, QString::number((need.second + 1024 * 1024 - 1) / (1024 * 1024)),
                     QString::number((free + 1024 * 1024 - 1) / (1024 * 1024)));
    }
    return QString();
}

QString CUnixSetupManager::UnchangeableTarget()
{
    CSetAside areas;
    AddChangedAreas(areas);
    // Folders that are read-only (or whose nearest existing parent is) for the administrator.
    QStringList folders;
    for (const QString& folder : areas.Folders()) {
        const QString nearest = ShellQuoted(NearestExisting(folder));
        if (!folders.contains(nearest))
            folders << nearest;
    }
    QString unchangeable = QString::fromLocal8Bit(
        RunCommand(QStringLiteral("sudo find %1 -maxdepth 0 %2").arg(folders.join(QLatin1Char(' ')), NotWritablePrint())));
    if (unchangeable.isEmpty()) {
        // Files the run replaces or removes that root may not change (immutable, read-only).
        unchangeable = QString::fromLocal8Bit(RunCommand(QStringLiteral("sudo find %1 ! -type l %2")
                                                             .arg(areas.ExistingPatterns().join(QLatin1Char(' ')),
                                                                  NotWritablePrint())));
    }
    const QString first = unchangeable.section(QLatin1Char('\n'), 0, 0);
    if (first.isEmpty())
        return QString();
    return GetAddedString("target.unchangeable").arg(first);
}

QString CUnixSetupManager::JournalPath() const
{
    const QFileInfo record(InstallRecordPath());
    return JoinPath(record.path(), record.completeBaseName() + QStringLiteral(".journal"));
}

bool CUnixSetupManager::WriteJournal(CSetAside::Step step)
{
    // Written whole in the private folder, handed to root and renamed into place, so that the
    // journal is always one complete step and belongs to root.
    const QString temporary = JoinPath(m_tempDir, QStringLiteral("journal"));
    if (!WriteTextFile(temporary, m_aside.JournalText(step)))
        return false;
    return PlaceRootFile(temporary, JournalPath(), GetAddedString("journal.not.written").arg(JournalPath()));
}

void CUnixSetupManager::SetAside()
{
    m_aside = CSetAside(QStringLiteral(".%1-aside").arg(OemName));
    AddChangedAreas(m_aside);
    if (!WriteJournal(CSetAside::Step::SettingAside))
        return;
    m_asideTaken = true;
    if (!RunOwnScriptText(QStringLiteral("setaside.sh"), m_aside.SetAsideScript())) {
        RecordFailure(GetAddedString("aside.failed"));
        return;
    }
    if (!WriteJournal(CSetAside::Step::Changing))
        return;
    // Until their files are all in place again, the products being changed are not named
    // with a version; the file kept aside is the one a failed run puts back.
    const QString versions = JoinPath(m_installDir, QStringLiteral("Versions.ini"));
    if (AppsSelected && QFileInfo(versions).isFile()) {
        const QString written = JoinPath(m_tempDir, QStringLiteral("Versions.ini"));
        QString error;
        if (!WriteVersions(written, true, &error)) {
            RecordFailure(error);
            return;
        }
        PlaceFile(written, versions);
    }
}

void CUnixSetupManager::EndChanges(bool good)
{
    if (!m_asideTaken)
        return;
    m_asideTaken = false;
    if (good) {
        // Every file is in place: from here on the next start would complete the run.
        if (WriteJournal(CSetAside::Step::Complete))
            RunOwnScriptText(QStringLiteral("discard.sh"), m_aside.DiscardScript(JournalPath()));
        return;
    }
    // The record of placed files is put back with the rest.
    m_recordDue = false;
    QByteArray missing;
    const bool ran = RunOwnScriptText(QStringLiteral("restore.sh"), m_aside.RestoreScript(JournalPath()), &missing);
    QStringList paths = QString::fromLocal8Bit(missing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (ran && paths.isEmpty()) {
        m_failure += QStringLiteral("\n\n") + GetAddedString("restored");
        return;
    }
    m_failure += QStringLiteral("\n\n") + NotRestored("restore.incomplete", "restore.missing", paths);
}

QString CUnixSetupManager::FinishInterruptedRun()
{
    // Only a journal that belongs to root and that nobody else may change is followed.
    struct stat info;
    const QByteArray journal = QFile::encodeName(JournalPath());
    if (::lstat(journal.constData(), &info) != 0)
        return QString();
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 022) != 0)
        return GetAddedString("journal.foreign").arg(JournalPath());
    QFile file(JournalPath());
    CSetAside aside;
    CSetAside::Step step = CSetAside::Step::Changing;
    if (!file.open(QIODevice::ReadOnly) || !CSetAside::FromJournal(QString::fromUtf8(file.readAll()), &aside, &step))
        return GetAddedString("journal.unreadable").arg(JournalPath());
    if (AskPassword() != PasswordAnswer::Accepted)
        return GetAddedString("journal.needs.password").arg(JournalPath());
    QByteArray missing;
    const QString script =
        step == CSetAside::Step::Changing ? aside.RestoreScript(JournalPath()) : aside.DiscardScript(JournalPath());
    const QString failureBefore = m_failure;
    const bool ran = RunOwnScriptText(QStringLiteral("recover.sh"), script, &missing);
    m_failure = failureBefore;
    if (step == CSetAside::Step::Complete)
        return ran ? GetAddedString("journal.completed") : GetAddedString("journal.not.removed").arg(JournalPath());
    if (step == CSetAside::Step::SettingAside)
        return GetAddedString("journal.cleared");
    const QStringList paths = QString::fromLocal8Bit(missing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (ran && paths.isEmpty())
        return GetAddedString("journal.restored");
    return NotRestored("journal.incomplete", "journal.missing", paths);
}

QString CUnixSetupManager::RemovalCheck(const QString& cleanupScript)
{
    QStringList lines = {QStringLiteral("#!/bin/sh")};
    for (const QString& line : cleanupScript.split(QLatin1Char('\n'))) {
        QString target;
        if (line.startsWith(QLatin1String("sudo rm -r ")))
            target = line.mid(11);
        else if (line.startsWith(QLatin1String("sudo rm ")))
            target = line.mid(8);
        if (!target.isEmpty())
            lines << QStringLiteral("for p in %1; do sudo test ! -e \"$p\" -a ! -L \"$p\" || echo \"$p\"; done")
                         .arg(target);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void CUnixSetupManager::RunCleanupScript(const std::function<bool(const QString& path)>& write)
{
    // The script's lines may fail where there is nothing to remove; what counts is that
    // nothing it was to remove is left.
    QString script;
    const bool ran = RunGeneratedScript(QStringLiteral("cleanup.sh"), [&write, &script](const QString& path) {
        if (!write(path))
            return false;
        QFile file(path);
        script = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        return true;
    });
    if (ran)
        CheckPlaced("check.not.removed", QStringLiteral("cleanup.sh"), RemovalCheck(script));
}
