/*
 * Stores package files in one flat folder, each named after the SHA-256 of its contents, so
 * finding one is a test for a file name and damage shows when it is hashed again. Store() and
 * StoreData() put files in, Take() hashes them again before handing them out, and Trim() picks
 * what to delete by modification time, which MarkUsed() renews. RememberList() and LastList() work
 * in a subfolder, where the file "last" is written after the files it points to. With an empty
 * folder path nothing is read or written.
 */
#include "install/CPackageCache.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "download/CSha256.h"
#include "install/CRunProgress.h"
#include "strings/AddedStrings.h"

namespace {

const char* const ListsFolder = "lists";
const char* const LastName = "last";

// Accepts lower case only, as toHex() writes it. Trim() uses this to pass over other files, such
// as a "<digest>.new" of 68 characters, and LastList() to be sure that the text in "last" is a
// plain file name without separators.
bool IsDigestName(const QString& name)
{
    if (name.size() != 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Returns an empty array when the file cannot be opened or read. That never equals a 32-byte
// digest, so Take() treats an unreadable file like a damaged one.
QByteArray DigestOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    CSha256 hash;
    // Reading in blocks of 1 MiB keeps memory use the same however large the package is.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.AddData(block.constData(), n);
    }
    return hash.Result();
}

// A second name for the file's data where the file system allows, else a copy. target must not
// exist.
bool LinkOrCopy(const QString& source, const QString& target)
{
#ifdef Q_OS_UNIX
    // After a successful link both names share one set of data, so writing in place through either
    // name changes the other too. Linking fails across file systems, and the copy below then takes
    // over.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
#endif
    return QFile::copy(source, target);
}

// QSaveFile writes to a temporary file and renames it in commit(). After a short write commit() is
// not reached, and a file already at path stays as it was.
bool WriteWhole(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

// ok must not be null. The error is tested after readAll() because that call returns what it got
// without reporting a failure; an empty file counts as read, with ok true.
QByteArray ReadWhole(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    const QByteArray content = *ok ? file.readAll() : QByteArray();
    *ok = *ok && file.error() == QFileDevice::NoError;
    return content;
}

// The modification time serves as the time of last use. A failure is ignored, since it affects
// nothing but the order in which Trim() removes packages.
void MarkUsed(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

} // namespace

QString CPackageCache::DefaultFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/packages");
}

QString CPackageCache::BlobPath(const QByteArray& digest) const
{
    return m_folder + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
}

// The length test also turns away the empty digest that CPackageChecks returns for an unlisted
// path; without it, BlobPath() would give the folder itself with a trailing slash.
bool CPackageCache::Contains(const QByteArray& digest) const
{
    return IsEnabled() && digest.size() == 32 && QFileInfo(BlobPath(digest)).isFile();
}

bool CPackageCache::Take(const QByteArray& digest, const QString& target) const
{
    if (!Contains(digest))
        return false;
    const QString blob = BlobPath(digest);
    // A mismatch deletes the blob, so that the next Store() of this digest puts a fresh file in
    // place instead of stopping at the damaged one.
    if (DigestOfFile(blob) != digest) {
        QFile::remove(blob);
        return false;
    }
    if (!LinkOrCopy(blob, target)) {
        // A copy that failed may have left something at target, and the caller must not find a
        // partial package there.
        QFile::remove(target);
        return false;
    }
    MarkUsed(blob);
    return true;
}

void CPackageCache::Store(const QByteArray& digest, const QString& file) const
{
    if (!IsEnabled() || digest.size() != 32 || !QDir().mkpath(m_folder))
        return;
    const QString blob = BlobPath(digest);
    // An existing blob is only marked as used, not compared with file; checking the contents is
    // left to Take().
    if (QFileInfo(blob).isFile()) {
        MarkUsed(blob);
        return;
    }
    // Under a name of its own first, so that a blob is never seen half-written.
    const QString partial = blob + QStringLiteral(".new");
    // A leftover from an interrupted run has to go first, because neither link() nor QFile::copy()
    // replaces an existing file.
    QFile::remove(partial);
    if (!LinkOrCopy(file, partial) || !QFile::rename(partial, blob))
        QFile::remove(partial);
    else
        MarkUsed(blob);
}

// Unlike Store(), this computes the digest itself and replaces an existing blob, so storing the
// same content again also repairs a damaged copy.
void CPackageCache::StoreData(const QByteArray& content) const
{
    if (!IsEnabled() || !QDir().mkpath(m_folder))
        return;
    CSha256 hash;
    hash.AddData(content.constData(), content.size());
    const QString blob = BlobPath(hash.Result());
    if (WriteWhole(blob, content))
        MarkUsed(blob);
}

void CPackageCache::RememberList(const QByteArray& list, const QByteArray& signature) const
{
    const QString lists = m_folder + QLatin1Char('/') + QLatin1String(ListsFolder);
    if (!IsEnabled() || !QDir().mkpath(lists))
        return;
    CSha256 hash;
    hash.AddData(list.constData(), list.size());
    const QString name = QString::fromLatin1(hash.Result().toHex());
    // Only the last list is needed: the others go.
    const QStringList old = QDir(lists).entryList(QDir::Files);
    // The prefix test spares "<name>" and "<name>.sig" when the same list is kept again. "last"
    // does not match and is deleted here, so until it is written anew LastList() finds nothing
    // rather than a name whose file is gone.
    for (const QString& entry : old) {
        if (!entry.startsWith(name))
            QFile::remove(lists + QLatin1Char('/') + entry);
    }
    const QString path = lists + QLatin1Char('/') + name;
    bool ok = WriteWhole(path, list);
    // A list without a signature must not keep the ".sig" of an earlier save, or LastList() would
    // return the two as a pair.
    if (ok && !signature.isEmpty())
        ok = WriteWhole(path + QStringLiteral(".sig"), signature);
    else
        QFile::remove(path + QStringLiteral(".sig"));
    // Written last and only when all before it succeeded, so "last" never names a list that failed
    // to save.
    if (ok)
        WriteWhole(lists + QLatin1Char('/') + QLatin1String(LastName), name.toLatin1());
}

// Both pointers must be valid. They may have been written to even when the result is false, so
// callers should look at them only after true.
bool CPackageCache::LastList(QByteArray* list, QByteArray* signature) const
{
    if (!IsEnabled())
        return false;
    const QString lists = m_folder + QLatin1Char('/') + QLatin1String(ListsFolder);
    bool ok = false;
    const QString name = QString::fromLatin1(ReadWhole(lists + QLatin1Char('/') + QLatin1String(LastName), &ok).trimmed());
    if (!ok || !IsDigestName(name))
        return false;
    *list = ReadWhole(lists + QLatin1Char('/') + name, &ok);
    if (!ok)
        return false;
    // The list must still be the one its name was made from.
    CSha256 hash;
    hash.AddData(list->constData(), list->size());
    if (QString::fromLatin1(hash.Result().toHex()) != name)
        return false;
    // A missing ".sig" is normal and gives an empty signature with ok still true; one that exists
    // but cannot be read makes the whole call fail.
    const QString sigPath = lists + QLatin1Char('/') + name + QStringLiteral(".sig");
    *signature = QFileInfo::exists(sigPath) ? ReadWhole(sigPath, &ok) : QByteArray();
    return ok;
}

qint64 CPackageCache::SizeOf(const QByteArray& digest) const
{
    return Contains(digest) ? QFileInfo(BlobPath(digest)).size() : -1;
}

// Counts the "lists" subfolder and any ".new" leftovers too, so the result can be larger than the
// total Trim() compares with the limit.
qint64 CPackageCache::TotalBytes() const
{
    if (!IsEnabled())
        return 0;
    qint64 total = 0;
    QDirIterator it(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool CPackageCache::Clear() const
{
    if (!IsEnabled())
        return true;
    QDir folder(m_folder);
    return !folder.exists() || folder.removeRecursively();
}

QString CPackageCache::ClearAfterRemoval() const
{
    // The size has to be taken before Clear(), which leaves nothing to measure. With size 0 the
    // folder may still exist, so it is removed all the same and only a failure is reported.
    const qint64 size = TotalBytes();
    if (size == 0)
        return Clear() ? QString() : GetAddedString("cache.notRemoved").arg(CRunProgress::SizeText(size));
    return (Clear() ? GetAddedString("cache.removed") : GetAddedString("cache.notRemoved"))
        .arg(CRunProgress::SizeText(size));
}

void CPackageCache::Trim(const QSet<QByteArray>& keep) const
{
    if (!IsEnabled())
        return;
    struct Blob
    {
        QString path;
        qint64 size;
        bool kept;
        QDateTime used;
    };
    QList<Blob> blobs;
    qint64 total = 0;
    // Not recursive, so the lists neither count towards the limit nor get removed here.
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files);
    for (const QFileInfo& info : entries) {
        if (!IsDigestName(info.fileName()))
            continue;
        const bool kept = keep.contains(QByteArray::fromHex(info.fileName().toLatin1()));
        blobs.append({info.absoluteFilePath(), info.size(), kept, info.lastModified()});
        total += info.size();
    }
    // Packages outside keep come first, and within each group the longest unused. With a limit of
    // 4 GiB, a kept blob of 3 and another of 2 make 5, so the other goes, even if it was used
    // later, and 3 remain.
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) {
        if (a.kept != b.kept)
            return !a.kept;
        return a.used < b.used;
    });
    for (const Blob& blob : qAsConst(blobs)) {
        // Kept packages are only last in line: if the rest did not free enough, they are removed
        // too.
        if (total <= m_limit)
            break;
        // A file that cannot be deleted still counts, so the loop goes on to the next one to make
        // room.
        if (QFile::remove(blob.path))
            total -= blob.size;
    }
}
