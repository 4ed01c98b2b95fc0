/*
 * Judges paths by the owner and type that lstat reports, so a link is judged as itself and not as
 * its target. The single-path tests feed a recursive tree walk, which stops at a given number of
 * findings, while a separate upward walk checks the folders above a path. Root's user id 0 and
 * m_installer are the two accepted owners.
 */
#include "install/unix/CPathOwnership.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Lstat(const QString& path, struct stat* info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

} // namespace

CPathOwnership::CPathOwnership(unsigned installer) : m_installer(installer) {}

// The effective user id counts, so a process running as root accepts root's files alone.
CPathOwnership::CPathOwnership() : m_installer(::geteuid()) {}

bool CPathOwnership::Exists(const QString& path)
{
    struct stat info;
    return Lstat(path, &info);
}

bool CPathOwnership::IsLink(const QString& path)
{
    struct stat info;
    return Lstat(path, &info) && S_ISLNK(info.st_mode);
}

bool CPathOwnership::IsRealDir(const QString& path)
{
    struct stat info;
    return Lstat(path, &info) && S_ISDIR(info.st_mode);
}

bool CPathOwnership::IsForeign(const QString& path) const
{
    struct stat info;
    return Lstat(path, &info) && info.st_uid != 0 && info.st_uid != m_installer;
}

bool CPathOwnership::MayWrite(const QString& path, bool linkAllowed) const
{
    // A path that cannot be looked up passes, since there is nothing there to overwrite.
    struct stat info;
    if (!Lstat(path, &info))
        return true;
    if (S_ISLNK(info.st_mode) && !linkAllowed)
        return false;
    return info.st_uid == 0 || info.st_uid == m_installer;
}

QString CPathOwnership::FirstUnsafe(const QString& dir, bool linksAllowed) const
{
    return Unsafe(dir, linksAllowed, 1).value(0);
}

QStringList CPathOwnership::Unsafe(const QString& dir, bool linksAllowed, int limit) const
{
    if (!MayWrite(dir, linksAllowed))
        return {dir};
    // A link that was allowed above ends here, so the walk cannot leave the tree through it.
    QStringList unsafe;
    if (!IsRealDir(dir))
        return unsafe;
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Each call gets only what is left of the limit: with limit 5 and 3 found, the next entry may
    // add 2.
    for (int i = 0; i < entries.size() && unsafe.size() < limit; ++i)
        unsafe << Unsafe(dir + QLatin1Char('/') + entries.at(i), linksAllowed, limit - unsafe.size());
    return unsafe;
}

QString CPathOwnership::UnsafeAncestor(const QString& path) const
{
    QString folder = QDir::cleanPath(path);
    while (folder != QLatin1String("/")) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        folder = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        // stat follows links here, because the folder a link leads to decides who can swap
        // entries. A missing folder is skipped and the walk goes on above it.
        struct stat info;
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
            continue;
        const bool foreign = info.st_uid != 0 && info.st_uid != m_installer;
        // Mode 1777 passes because the sticky bit keeps users from renaming others' entries; mode
        // 0777 does not.
        const bool openToAll = (info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX);
        if (foreign || openToAll)
            return folder;
    }
    return QString();
}
