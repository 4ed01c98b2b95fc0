/*
 * Appends timestamped one-line records to a log file kept for the current user, and gathers them
 * from a setup manager and its downloader. Each record goes through Write, which rotates a full
 * log, flattens the text to one line and appends it, opening the file anew each time. On Unix the
 * same path check comes before both rotating and appending, and a log that does not pass is
 * silently left alone. An empty path turns logging off.
 */
#include "install/CInstallLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "config/SharedState.h"
#include "install/CSetupManager.h"

namespace {

// Makes the missing folders of path, each readable and writable by this user alone.
void MakePrivateFolders(const QString& path)
{
#ifdef Q_OS_UNIX
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString part;
    for (const QString& name : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // For /home/u/logs this tries /home, /home/u and /home/u/logs in turn. mkdir fails on a
        // folder that exists and leaves its mode alone, so 0700 applies just to those made here.
        part += QLatin1Char('/') + name;
        ::mkdir(QFile::encodeName(part).constData(), 0700);
    }
#else
    QDir().mkpath(path);
#endif
}

// Appends data to the log file at path, creating it for this user alone; never through a
// link or into a file that is not this user's.
void AppendTo(const QString& path, const QByteArray& data)
{
#ifdef Q_OS_UNIX
    if (!CInstallLog::UnsafePath(path).isEmpty())
        return;
    // O_NOFOLLOW refuses a link put in place since the check above, and O_APPEND puts each write
    // at the current end even when another process is logging too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat info;
    // Asked of the open descriptor, which stays on one file whatever happens to the path
    // meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        // A log of an earlier version may be readable by others.
        ::fchmod(fd, 0600);
        qint64 written = 0;
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // error drops the rest of the record.
        while (written < data.size()) {
            const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
    }
    ::close(fd);
#else
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(data);
#endif
}

} // namespace

CInstallLog::CInstallLog(const QString& path, qint64 sizeLimit) : m_path(path), m_sizeLimit(sizeLimit)
{
    if (!m_path.isEmpty())
        MakePrivateFolders(QFileInfo(m_path).absolutePath());
}

// Returns the reason as text, or an empty string when nothing speaks against the path. A missing
// file passes, so that the first record can create it.
QString CInstallLog::UnsafePath(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return QStringLiteral("%1 is a link").arg(path);
        if (info.st_uid != ::geteuid())
            return QStringLiteral("%1 belongs to another user").arg(path);
        if (!S_ISREG(info.st_mode))
            return QStringLiteral("%1 is not a plain file").arg(path);
    }
    // Others who may replace entries of the folder could swap the log for something else.
    const QString folder = QFileInfo(path).absolutePath();
    // 022 are the write bits of group and others: a folder of mode 0775 is refused, while 1777
    // passes, since the sticky bit keeps other users from renaming or removing entries they do not
    // own.
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && (info.st_mode & 022) != 0
        && (info.st_mode & S_ISVTX) == 0)
        return QStringLiteral("the folder %1 may be changed by other users").arg(folder);
#else
    Q_UNUSED(path)
#endif
    return QString();
}

QString CInstallLog::DefaultPath(const QString& brandId)
{
    QString brand = brandId;
    if (!brand.isEmpty())
        brand[0] = brand.at(0).toUpper();
#if defined(SETUP_PLATFORM_Windows)
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return base + QLatin1Char('/') + brand + QStringLiteral("/install.log");
#elif defined(SETUP_PLATFORM_Mac)
    return QDir::homePath() + QStringLiteral("/Library/Logs/") + brand + QStringLiteral("/install.log");
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Only an absolute path counts, as for every XDG folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QLatin1Char('/') + brandId + QStringLiteral("/install.log");
#endif
}

void CInstallLog::Write(const QString& text)
{
    if (m_path.isEmpty())
        return;
    RotateIfFull();
    QString line = text;
    // The pair has to go first, or each "\r\n" would leave two separators.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    line.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    line.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    AppendTo(m_path, QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + line.toUtf8() + '\n');
}

std::function<void(const QString&)> CInstallLog::Writer()
{
    return [this](const QString& text) { Write(text); };
}

// The handlers keep a pointer to this log, so it must outlive their use by the manager and its
// downloader.
void CInstallLog::Attach(CSetupManager& manager)
{
    manager.m_log = Writer();
    manager.m_downloader.m_log = Writer();
    QObject::connect(&manager, &CSetupManager::message, &manager,
                     [this](const QString& text) { Write(QStringLiteral("message: ") + text); });
}

QString CInstallLog::SelectionText(const QString& action, const QString& installDir)
{
    QStringList products;
    for (int p = 0; p < ProductCount; ++p) {
        if (!SelectedName[p].isEmpty())
            products << ProductKey(p);
    }
    QStringList options;
    for (int o = 0; o < OptionCount; ++o) {
        if (OptionSelected[o])
            options << OptionKey(o);
    }
    return QStringLiteral("%1: products %2; options %3; applications %4; folder %5")
              .arg(action, products.isEmpty() ? QStringLiteral("none") : products.join(QLatin1Char(',')),
                   options.isEmpty() ? QStringLiteral("none") : options.join(QLatin1Char(',')),
                   AppsSelected ? QStringLiteral("yes") : QStringLiteral("no"), installDir);
}

void CInstallLog::RotateIfFull()
{
    const QFileInfo info(m_path);
    if (!info.exists() || info.isSymLink() || info.size() < m_sizeLimit || !UnsafePath(m_path).isEmpty())
        return;
    const QString older = m_path + QStringLiteral(".1");
    // QFile::rename does not overwrite, so the previous older log must go first; one older
    // generation is kept.
    QFile::remove(older);
    QFile::rename(m_path, older);
}
