#include "install/CZipUnpacking.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextCodec>

#include <chrono>

#include "install/CUnpackCounter.h"
#include "install/CZipReader.h"
#include "install/ZipArchive.h"
#include "strings/AddedStrings.h"

namespace {

constexpr quint32 UnixHost = 3;
constexpr quint32 TypeMask = 0170000;
constexpr quint32 LinkType = 0120000;

// The Unix mode an entry carries, 0 when the archive was not made on a Unix host.
quint32 UnixModeOf(const CZipReader::Entry& entry)
{
    if ((entry.versionMadeBy >> 8) != UnixHost)
        return 0;
    return entry.externalAttr >> 16;
}

// Gives an unpacked file the permissions stored for it: read and execute bits as stored, the
// owner may write, nobody else may, and set-id bits are dropped.
void ApplyMode(QFile& file, quint32 mode)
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
    file.setPermissions(permissions);
}

// Names stored without the UTF-8 flag are in the DOS code page of the tools that make the
// packages.
QTextCodec* NameCodec()
{
    static QTextCodec* const codec = QTextCodec::codecForName("IBM866");
    return codec;
}

} // namespace

CZipUnpacking::CZipUnpacking(const QString& archive, const QString& folder, CUnpackCounter* counter)
    : m_archive(archive), m_folder(folder), m_counter(counter)
{
}

void CZipUnpacking::Work()
{
    CZipReader zip(m_archive, NameCodec());
    if (!zip.IsOpen()) {
        qDebug() << zip.Error();
        Stop(GetAddedString("zip.unreadable").arg(QFileInfo(m_archive).fileName()));
        return;
    }
    if (!QDir(m_folder).exists() && !QDir().mkpath(m_folder)) {
        Stop(GetAddedString("zip.cannot.create").arg(m_folder));
        return;
    }

    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    QString knownFolder;  // the parent folder of the last file written, known to exist
    CZipReader::Entry entry;
    int index = 0;
    auto last = std::chrono::steady_clock::now();
    bool more = zip.GoToFirst();
    while (more && !m_stopped) {
        // Entries are taken in the order of the archive; the reader passes over those that other
        // threads took.
        const int taken = m_next.fetch_add(1);
        for (; more && index < taken; ++index)
            more = zip.GoToNext();
        if (!more || !zip.ReadEntry(&entry))
            break;
        if (!UnpackEntry(zip, entry.name, UnixModeOf(entry), buffer, knownFolder))
            return;
        if (m_counter) {
            // How long writing takes tells how long the rest of a run's unpacking will take.
            const auto now = std::chrono::steady_clock::now();
            m_counter->AddBusy(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
            last = now;
        }
    }
    if (zip.Error() != UNZ_OK) {
        qDebug() << zip.Error();
        Stop(GetAddedString("zip.damaged").arg(QFileInfo(m_archive).fileName()));
        return;
    }
    m_listEnded = true;
}

bool CZipUnpacking::HasWorkLeft() const
{
    return !m_stopped && !m_listEnded;
}

bool CZipUnpacking::Result(QString* error) const
{
    QMutexLocker locker(&m_lock);
    if (error && error->isEmpty())
        *error = m_error;
    return m_allWritten && !m_stopped;
}

bool CZipUnpacking::UnpackEntry(CZipReader& zip, const QString& name, quint32 mode, QByteArray& buffer, QString& knownFolder)
{
    if (!IsContainedEntryName(name)) {
        qDebug().noquote() << QStringLiteral("Archive entry skipped, it leaves the folder: %1").arg(name);
        Skip(GetAddedString("zip.entry.outside").arg(name));
        return true;
    }
    if ((mode & TypeMask) == LinkType) {
        qDebug().noquote() << QStringLiteral("Archive entry skipped, it is a link: %1").arg(name);
        Skip(GetAddedString("zip.entry.link").arg(name));
        return true;
    }
    const QString path = m_folder + QLatin1Char('/') + name;
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) {
        const QString dir = path.chopped(1);
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
            Stop(GetAddedString("zip.cannot.create").arg(dir));
            return false;
        }
        return true;
    }
    // Another thread may create the same folder at the same time: mkpath() takes a folder that
    // appeared meanwhile as made.
    const QString parent = QFileInfo(path).path();
    if (parent != knownFolder) {
        if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
            Stop(GetAddedString("zip.cannot.create").arg(parent));
            return false;
        }
        knownFolder = parent;
    }
    return CopyEntry(zip, path, mode, buffer);
}

bool CZipUnpacking::CopyEntry(CZipReader& zip, const QString& path, quint32 mode, QByteArray& buffer)
{
    if (!zip.OpenEntry()) {
        Stop(GetAddedString("zip.cannot.read").arg(QFileInfo(path).fileName()));
        return false;
    }
    // A fresh file: whatever held that name (a file or a link) is replaced, never written through.
    QFile out(path);
    const QIODevice::OpenMode fresh = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
    if (!out.open(fresh) && (!QFile::remove(path) || !out.open(fresh))) {
        zip.CloseEntry();
        Stop(GetAddedString("zip.cannot.write").arg(path) + QStringLiteral(": ") + out.errorString());
        return false;
    }
    bool intact = true;
    bool writtenWhole = true;  // a short write (a full disk) is the folder's fault, not the archive's
    for (;;) {
        const qint64 read = zip.Read(buffer.data(), buffer.size());
        if (read == 0)
            break;
        if (read < 0) {
            intact = false;
            break;
        }
        if (out.write(buffer.constData(), read) != read) {
            writtenWhole = false;
            break;
        }
        if (m_counter)
            m_counter->Add(read);
    }
    int zipError = zip.Error();
    const int closed = zip.CloseEntry();
    if (zipError == UNZ_OK)
        zipError = closed;  // the checksum is checked on closing
    const bool written = writtenWhole && out.error() == QFileDevice::NoError;
    const QString writeError =
        out.error() == QFileDevice::NoError ? GetAddedString("zip.not.whole") : out.errorString();
    if (intact && zipError == UNZ_OK && written)
        ApplyMode(out, mode);
    out.close();
    // A damaged entry (unreadable data, wrong checksum) leaves no half-written file behind.
    if (!intact || zipError != UNZ_OK || !written) {
        qDebug() << zipError;
        Stop(written ? GetAddedString("zip.entry.damaged").arg(QFileInfo(path).fileName())
                     : GetAddedString("zip.cannot.write").arg(path) + QStringLiteral(": ") + writeError);
        QFile::remove(path);
        return false;
    }
    return true;
}

void CZipUnpacking::Skip(const QString& reason)
{
    QMutexLocker locker(&m_lock);
    m_allWritten = false;
    if (m_error.isEmpty())
        m_error = reason;
}

void CZipUnpacking::Stop(const QString& reason)
{
    QMutexLocker locker(&m_lock);
    m_stopped = true;
    if (m_error.isEmpty())
        m_error = reason;
}
