/*
 * Hides /tmp under an empty tmpfs and binds the project's folders from the hidden /tmp back to
 * their old paths. A descriptor opened before the mount is what still reaches them, so the order
 * of open, mount and bind is fixed. A failure while binding leaves the tmpfs mounted.
 */
#include "support/PrivateTmp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool Fail(QString* error, const QString& text)
{
    *error = text + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    return false;
}

// The folders of the project that must stay reachable below /tmp, relative to /tmp.
QStringList KeptBelowTmp()
{
    QStringList kept;
    for (const char* folder : {SETUP_SOURCE_DIR, SETUP_BINARY_DIR}) {
        const QString path = QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(folder)).absoluteFilePath());
        if (path.startsWith(QLatin1String("/tmp/")))
            kept << path.mid(5);
    }
    // A folder inside another kept one comes with it.
    kept.sort();
    // Sorting puts a parent before its subfolders, and going backwards keeps removals from
    // shifting entries still to be checked. The added slash stops src from swallowing src-build.
    for (int i = kept.size() - 1; i > 0; --i) {
        for (int j = 0; j < i; ++j) {
            if (kept.at(i).startsWith(kept.at(j) + QLatin1Char('/'))) {
                kept.removeAt(i);
                break;
            }
        }
    }
    return kept;
}

} // namespace

bool MountPrivateTmp(QString* error)
{
    const QStringList kept = KeptBelowTmp();
    // The /tmp that the tmpfs hides stays reachable through this descriptor.
    const int outer = kept.isEmpty() ? -1 : ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!kept.isEmpty() && outer < 0)
        return Fail(error, QStringLiteral("cannot open /tmp"));
    const bool mounted = ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
    if (!mounted) {
        if (outer >= 0)
            ::close(outer);
        return Fail(error, QStringLiteral("cannot mount a tmpfs on /tmp"));
    }
    bool ok = true;
    for (const QString& relative : kept) {
        const QString target = QStringLiteral("/tmp/") + relative;
        // Resolved through the descriptor, work/src names the folder below the hidden /tmp; the
        // plain path would already lead into the tmpfs.
        const QByteArray source = QStringLiteral("/proc/self/fd/%1/%2").arg(outer).arg(relative).toLocal8Bit();
        if (!QDir().mkpath(target) || ::mount(source.constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            ok = Fail(error, QStringLiteral("cannot keep %1 visible in the private /tmp").arg(target));
            break;
        }
    }
    // The bind mounts hold the folders themselves, so the descriptor is no longer needed.
    if (outer >= 0)
        ::close(outer);
    return ok;
}
