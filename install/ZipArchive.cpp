#include "install/ZipArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include "install/CUnpackCounter.h"

namespace {

constexpr quint32 UnixHost = 3;
constexpr quint32 TypeMask = 0170000;
constexpr quint32 LinkType = 0120000;

// The Unix mode an entry carries, 0 when the archive was not made on a Unix host.
quint32 UnixModeOf(const QuaZipFileInfo64& info)
{
    if ((info.versionCreated >> 8) != UnixHost)
        return 0;
    return info.externalAttr >> 16;
}

void SetError(QString* error, const QString& text)
{
    if (error && error->isEmpty())
        *error = text;
}

// Gives an unpacked file the permissions stored for it: read and execute bits as stored, the
// owner may write, nobody else may, and set-id bits are dropped.
void ApplyMode(const QString& path, quint32 mode)
{
    if (mode == 0)
        return;
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (mode & 0100)
        permissions |= QFileDevice::ExeOwner;
    if (mode & 0040)
        permissions |= QFileDevice::ReadGroup;
    if (mode & 0010)
        permissions |= QFileDevice::ExeGroup;
    if (mode & 0004)
        permissions |= QFileDevice::ReadOther;
    if (mode & 0001)
        permissions |= QFileDevice::ExeOther;
    QFile::setPermissions(path, permissions);
}

bool CopyEntry(QuaZip& zip, const QString& path, QByteArray& buffer, QString* error, CUnpackCounter* counter)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot read %1").arg(QFileInfo(path).fileName()));
        return false;
    }
    // A fresh file: whatever held that name (a file or a link) is replaced, never written through.
    QFile::remove(path);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        SetError(error, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        return false;
    }
    bool intact = true;
    for (;;) {
        const qint64 read = entry.read(buffer.data(), buffer.size());
        if (read == 0)
            break;
        if (read < 0 || out.write(buffer.constData(), read) != read) {
            intact = false;
            break;
        }
        if (counter)
            counter->Add(read);
    }
    int zipError = entry.getZipError();
    entry.close();
    if (zipError == UNZ_OK)
        zipError = entry.getZipError();  // the checksum is checked on closing
    const bool written = out.flush() && out.error() == QFileDevice::NoError;
    out.close();
    // A damaged entry (unreadable data, wrong checksum) leaves no half-written file behind.
    if (!intact || zipError != UNZ_OK || !written) {
        qDebug() << zipError;
        SetError(error, written ? QStringLiteral("%1 is damaged in the archive").arg(QFileInfo(path).fileName())
                                : QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        QFile::remove(path);
        return false;
    }
    return true;
}

} // namespace

bool IsContainedEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

bool IsReadableZip(const QString& archive, qint64* unpackedSize)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    qint64 total = 0;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info))
            return false;
        total += qint64(info.uncompressedSize);
    }
    const bool complete = zip.getZipError() == UNZ_OK;
    zip.close();
    if (complete && unpackedSize)
        *unpackedSize = total;
    return complete;
}

bool ExtractZipTo(const QString& archive, const QString& folder, QString* error, CUnpackCounter* counter)
{
    QuaZip zip(archive);
    zip.setFileNameCodec("IBM866");
    if (!zip.open(QuaZip::mdUnzip)) {
        qDebug() << zip.getZipError();
        SetError(error, QStringLiteral("%1 is not a readable zip archive").arg(QFileInfo(archive).fileName()));
        return false;
    }
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        SetError(error, QStringLiteral("cannot create %1").arg(folder));
        return false;
    }

    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    bool allWritten = true;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (zip.getZipError() != UNZ_OK || !zip.getCurrentFileInfo(&info))
            break;
        const QString name = info.name;
        const quint32 mode = UnixModeOf(info);
        if (!IsContainedEntryName(name)) {
            qDebug().noquote() << QStringLiteral("Archive entry skipped, it leaves the folder: %1").arg(name);
            SetError(error, QStringLiteral("the entry %1 would land outside the folder").arg(name));
            allWritten = false;
            continue;
        }
        if ((mode & TypeMask) == LinkType) {
            qDebug().noquote() << QStringLiteral("Archive entry skipped, it is a link: %1").arg(name);
            SetError(error, QStringLiteral("the entry %1 is a link").arg(name));
            allWritten = false;
            continue;
        }
        const QString path = folder + QLatin1Char('/') + name;
        if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) {
            const QString dir = path.chopped(1);
            if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
                SetError(error, QStringLiteral("cannot create %1").arg(dir));
                return false;
            }
            continue;
        }
        const QString parent = QFileInfo(path).path();
        if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
            SetError(error, QStringLiteral("cannot create %1").arg(parent));
            return false;
        }
        if (!CopyEntry(zip, path, buffer, error, counter))
            return false;
        ApplyMode(path, mode);
    }
    if (zip.getZipError() != UNZ_OK) {
        qDebug() << zip.getZipError();
        SetError(error, QStringLiteral("%1 is damaged").arg(QFileInfo(archive).fileName()));
        return false;
    }
    zip.close();
    return allWritten;
}
