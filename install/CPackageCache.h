#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// The packages of earlier runs, kept in the user's cache folder so that an update fetches only
// what changed and a repair works without the server.
//
// Packages are stored by the SHA-256 the server published for them ("<folder>/<64 hex digits>"),
// so a package whose published digest is unchanged is found again whatever list it came from.
// The package list of the last successful run is kept beside them under its own SHA-256
// ("<folder>/lists/<64 hex digits>", with its signature in ".sig" when there was one, and
// "<folder>/lists/last" naming it): it is what a repair uses when the server cannot be reached.
// Nothing else is kept: a cache folder that is empty (the default) stores and finds nothing.
class CPackageCache
{
public:
    // The folder the program uses: "packages" in the user's cache location.
    static QString DefaultFolder();
    // What the packages may take together before the oldest are removed.
    static constexpr qint64 DefaultLimitBytes = 4LL * 1024 * 1024 * 1024;

    void SetFolder(const QString& folder) { m_folder = folder; }
    QString Folder() const { return m_folder; }
    void SetLimit(qint64 bytes) { m_limit = bytes; }
    bool IsEnabled() const { return !m_folder.isEmpty(); }

    // Whether a package of this digest (32 raw bytes) is kept.
    bool Contains(const QByteArray& digest) const;
    // Puts the kept package of this digest at target (a new file), after checking that its
    // contents still have the digest; false when there is none or it no longer matches (a
    // damaged copy is removed).
    bool Take(const QByteArray& digest, const QString& target) const;
    // Keeps a package whose contents were checked against digest. The cache shares the file's
    // data where the file system allows (a hard link), else it copies it.
    void Store(const QByteArray& digest, const QString& file) const;
    // Keeps a small file given by its contents, under their SHA-256 (found again with Take()).
    void StoreData(const QByteArray& content) const;

    // Keeps the package list of a successful run and its signature (empty: none).
    void RememberList(const QByteArray& list, const QByteArray& signature) const;
    // The list kept by the last successful run; false when there is none.
    bool LastList(QByteArray* list, QByteArray* signature) const;

    // The size of the kept package of this digest; -1 when there is none.
    qint64 SizeOf(const QByteArray& digest) const;
    // What the kept packages and lists take together, in bytes (0 for a missing folder).
    qint64 TotalBytes() const;
    // Removes the folder with everything kept in it; true when nothing of it is left.
    bool Clear() const;
    // After a removal of the installation: empties the cache and returns the sentence that says
    // whether it went (empty when nothing was kept).
    QString ClearAfterRemoval() const;

    // Removes the least recently used packages until the rest fit the limit; packages whose
    // digest is in keep go last.
    void Trim(const QSet<QByteArray>& keep = {}) const;

private:
    QString BlobPath(const QByteArray& digest) const;

    QString m_folder;
    qint64 m_limit = DefaultLimitBytes;
};
