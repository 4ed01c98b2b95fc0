/*
 * Turns the text of a checksum list into lookups from relative path to digest or size. Parse() and
 * ParseSizes() each read the whole text by themselves and skip lines they do not recognise, while
 * DigestForUrl() first cuts a full URL down to the list's form of path with RelativePath().
 * Contradictory entries end up like missing ones, so callers have a single case to handle: an
 * empty digest or no size.
 */
#include "install/CPackageChecks.h"

#include <QSet>

#include <QList>
#include <QUrl>

namespace {

constexpr int HexDigits = 64;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

CPackageChecks CPackageChecks::Parse(const QByteArray& text)
{
    CPackageChecks checks;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The shortest valid line has 67 characters: 64 digits, two separators and a path of one
        // character. The test also keeps the at() calls below within the line.
        if (line.size() < HexDigits + 3)
            continue;
        bool hex = true;
        for (int i = 0; i < HexDigits && hex; ++i)
            hex = IsHexDigit(line.at(i));
        if (!hex || line.at(HexDigits) != ' ' || (line.at(HexDigits + 1) != ' ' && line.at(HexDigits + 1) != '*'))
            continue;
        const QString path = QString::fromUtf8(line.mid(HexDigits + 2));
        const QByteArray digest = QByteArray::fromHex(line.left(HexDigits));
        // Digests are compared as raw bytes, so a difference in letter case is no conflict. After
        // a conflict the stored value is empty and differs from whatever digest follows, so a
        // third line cannot bring the path back.
        const auto known = checks.m_digests.constFind(path);
        if (known == checks.m_digests.constEnd())
            checks.m_digests.insert(path, digest);
        else if (known.value() != digest)
            checks.m_digests.insert(path, QByteArray());
    }
    return checks;
}

QHash<QString, qint64> CPackageChecks::ParseSizes(const QByteArray& text)
{
    QHash<QString, qint64> sizes;
    QSet<QString> conflicting;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith("# size "))
            continue;
        // The number starts at index 7, after "# size ". In "# size 1200 Win/Showrun.zip" the next
        // space is at 11, which gives 1200 and the path from index 12. Without a second space,
        // number stays false and the line is skipped.
        const int space = line.indexOf(' ', 7);
        bool number = false;
        const qint64 size = space > 7 ? line.mid(7, space - 7).toLongLong(&number) : -1;
        const QString path = QString::fromUtf8(line.mid(space + 1));
        if (!number || size < 0 || path.isEmpty())
            continue;
        if (sizes.contains(path) && sizes.value(path) != size)
            conflicting << path;
        sizes.insert(path, size);
    }
    // Removed only after the loop, because a later line for the same path would otherwise insert
    // it again.
    for (const QString& path : qAsConst(conflicting))
        sizes.remove(path);
    return sizes;
}

QByteArray CPackageChecks::DigestForPath(const QString& path) const
{
    return m_digests.value(path);
}

QByteArray CPackageChecks::DigestForUrl(const QString& url, const QString& baseUrl) const
{
    const QString path = RelativePath(url, baseUrl);
    return path.isEmpty() ? QByteArray() : DigestForPath(path);
}

QString CPackageChecks::RelativePath(const QString& url, const QString& baseUrl)
{
    const QUrl target(url, QUrl::TolerantMode);
    const QUrl base(baseUrl, QUrl::TolerantMode);
    if (!target.isValid() || !base.isValid() || target.hasQuery() || target.hasFragment()
        || target.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0
        || target.host().compare(base.host(), Qt::CaseInsensitive) != 0 || target.port() != base.port())
        return QString();
    // The closing slash makes the prefix end at a folder boundary: base "/dl" accepts
    // "/dl/Win/Showrun.zip" as "Win/Showrun.zip" but not "/dl2/Win/Showrun.zip". Both paths are
    // decoded, so "%20" in a URL matches a space in the list.
    QString folder = base.path(QUrl::FullyDecoded);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString path = target.path(QUrl::FullyDecoded);
    if (!path.startsWith(folder))
        return QString();
    return path.mid(folder.size());
}
