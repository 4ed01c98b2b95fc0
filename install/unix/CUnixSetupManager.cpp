#include "install/unix/CUnixSetupManager.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "config/SharedState.h"
#include "install/unix/CPwdDlg.h"
#include "install/unix/UnixQuoting.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {

constexpr int PasswordAttempts = 3;

// Name of the record written into the temporary folder before it is moved into place as root.
const char* const TempRecordName = "/lxinstall.log";

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

CUnixSetupManager::CUnixSetupManager() = default;

CUnixSetupManager::~CUnixSetupManager()
{
    // A process object kills its process when it is destroyed with its parent; a root command
    // cut off halfway would leave a half-done installation behind.
    const auto running = findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    for (QProcess* process : running)
        process->setParent(nullptr);
}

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

// Waits for the process to end, at most timeoutMs, while windows keep painting and timers
// run; input waits until the command is over. True when the process ended in time.
static bool WaitPainting(QProcess* process, int timeoutMs)
{
    if (process->state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (process->state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return process->state() == QProcess::NotRunning;
}

QByteArray CUnixSetupManager::RunCommand(const QString& commandLine)
{
    // Owned by this manager until it ends, so a command that outlives the wait is not leaked.
    auto* process = new QProcess(this);
    process->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sudo -S ") + commandLine},
                   QIODevice::ReadWrite);
    process->write(m_password.toUtf8() + '\n');
    process->closeWriteChannel();
    const bool finished = WaitPainting(process, m_commandTimeoutMs);
    const QByteArray output = process->readAllStandardOutput();
    if (m_log)
        LogCommand(commandLine, *process, finished);
    if (finished || process->state() == QProcess::NotRunning) {
        delete process;
    } else {
        // Still running: it goes on by itself; the caller continues.
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                &QObject::deleteLater);
    }
    return output;
}

void CUnixSetupManager::LogCommand(const QString& commandLine, QProcess& process, bool finished)
{
    QString result = QStringLiteral("still running after %1 ms").arg(m_commandTimeoutMs);
    if (finished)
        result = process.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit %1").arg(process.exitCode())
                                                              : QStringLiteral("crashed");
    // What the command said about a failure; sudo never repeats the password there.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().left(400);
    m_log(QStringLiteral("as administrator: %1 -> %2%3")
              .arg(commandLine, result, errors.isEmpty() ? QString() : QStringLiteral(": ") + errors));
}

bool CUnixSetupManager::AskPassword()
{
    for (int attempt = 0; attempt < PasswordAttempts; ++attempt) {
        if (m_passwordSource) {
            if (!m_passwordSource(m_password))
                return false;
            if (!RunCommand(QStringLiteral("sudo echo testpwd")).isEmpty())
                return true;
            continue;
        }
        auto* dialog = new CPwdDlg(m_parent);
        if (attempt > 0)
            dialog->SetError(GetString(TextInvalidPassword));
        dialog->exec();
        m_password = dialog->m_edit->text();
        delete dialog;
        if (!RunCommand(QStringLiteral("sudo echo testpwd")).isEmpty())
            return true;
    }
    return false;
}

void CUnixSetupManager::Extract(const QString& zipFile)
{
    emit message(GetString(TextUncompress) + QLatin1Char(' ') + FileNameOf(zipFile));
    const bool toTemp = zipFile.endsWith(QLatin1String("Qt.zip")) || zipFile.endsWith(QLatin1String("Drivers.zip"));
    const QString destination = toTemp ? m_tempDir : m_installDir;
    RunCommand(QStringLiteral("sudo unzip %1 -d %2").arg(ShellQuoted(zipFile), ShellQuoted(destination)));
    // The archive was placed by root; it is removed the same way.
    RunCommand(QStringLiteral("sudo rm %1").arg(ShellQuoted(zipFile)));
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
    RunCommand(QStringLiteral("sudo mv %1 %2").arg(ShellQuoted(source), ShellQuoted(target)));
}

void CUnixSetupManager::CopyFile(const QString& source, const QString& target)
{
    RunCommand(QStringLiteral("sudo cp %1 %2").arg(ShellQuoted(source), ShellQuoted(target)));
}

void CUnixSetupManager::CopyPackage(const QString& source, const QString& target)
{
    // The installation folder belongs to root; an existing file is kept.
    RunCommand(QStringLiteral("sudo cp -n %1 %2").arg(ShellQuoted(source), ShellQuoted(target)));
}

void CUnixSetupManager::RunScript(const QString& path)
{
    RunCommand(QStringLiteral("sudo chmod +x %1").arg(ShellQuoted(path)));
    RunCommand(ShellWord(path));
    QFile::remove(path);
}

void CUnixSetupManager::RemoveTempDir()
{
    // Root deletes it: only ever this user's own folder, never what a link or another user
    // put at that name.
    if (!IsPrivateDir(m_tempDir))
        return;
    RunCommand(QStringLiteral("rm -r %1").arg(ShellQuoted(m_tempDir)));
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
    const QString temporary = m_tempDir + QLatin1String(TempRecordName);
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QByteArrayLiteral("Path=") + m_installDir.toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    RunCommand(QStringLiteral("sudo mv %1 %2").arg(ShellQuoted(temporary), ShellQuoted(InstallRecordPath())));
}
