#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The digests the server publishes for its files in SHA256SUMS, in the form sha256sum prints:
// one line per file, 64 hexadecimal digits, a space, a space or "*", and the file's path below
// the server's base URL ("Win/Showrun.zip", "OEM/lumivex/lumivex.cfg").
class CPackageChecks
{
public:
    // Reads a list. Lines that do not have the form above (and lines of the escaped form that
    // sha256sum writes for names holding a backslash or a line feed) are skipped. A path listed
    // twice with different digests counts as not listed.
    static CPackageChecks Parse(const QByteArray& text);

    // The digest (32 raw bytes) listed for a path below the base URL; empty when it is not
    // listed.
    QByteArray DigestForPath(const QString& path) const;
    // The digest listed for a full URL; empty when it is not listed or the URL does not lie
    // below baseUrl (same scheme, host and port, and a path that continues the base's folder).
    QByteArray DigestForUrl(const QString& url, const QString& baseUrl) const;

    int Count() const { return m_digests.size(); }

    // The sizes the list publishes beside the digests, in comment lines that sha256sum skips:
    // "# size BYTES PATH", the path as in the digest lines. A path with two different sizes, or
    // a malformed line, is left out.
    static QHash<QString, qint64> ParseSizes(const QByteArray& text);

    // The path of url relative to baseUrl, decoded; empty when url does not lie below it.
    static QString RelativePath(const QString& url, const QString& baseUrl);

private:
    QHash<QString, QByteArray> m_digests;  // empty value: listed with conflicting digests
};
