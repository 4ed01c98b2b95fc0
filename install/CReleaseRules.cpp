/*
 * Decides whether a package list may be used, by comparing what its comment lines say with the
 * release recorded for the installation. ParseHeader() supplies the values for ServerListRefusal()
 * and KeptListRefusal(), and RecordedRelease() reads back what RecordText() wrote. Each refusal
 * method returns a finished message, or an empty string for consent. Nothing is stored here and no
 * file is touched; callers pass in the texts, the time and the recorded release.
 */
#include "install/CReleaseRules.h"

#include <QList>

#include "download/CSha256.h"
#include "install/CPackageChecks.h"
#include "strings/AddedStrings.h"

namespace {

const char* const ReleasePrefix = "# release ";
const char* const ExpiresPrefix = "# expires ";
const char* const TimeFormat = "yyyy-MM-ddTHH:mm:ssZ";

// At most 18 digits, so toLongLong() cannot overflow: the largest qint64 has 19. Signs and spaces
// are refused as well.
bool IsDecimal(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QDateTime ParseTime(const QByteArray& text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), QLatin1String(TimeFormat));
    if (!time.isValid())
        return QDateTime();
    // The parsed value counts as local time, because the Z in the format is plain text. This call
    // keeps the clock digits and declares them UTC.
    time.setTimeSpec(Qt::UTC);
    return time;
}

// The texts end with "Nothing was changed on this computer." in the user's language.
QString Refused(const QString& reason)
{
    return reason + QLatin1Char(' ') + GetAddedString("nothing.changed");
}

// Puts the translated reason into the sentence of "list.unverified" before Refused() adds its
// ending.
QString Unverified(const char* reasonKey)
{
    return Refused(GetAddedString("list.unverified").arg(GetAddedString(reasonKey)));
}

} // namespace

CReleaseRules::Header CReleaseRules::ParseHeader(const QByteArray& list)
{
    Header header;
    bool releaseConflict = false;
    bool expiresConflict = false;
    const QList<QByteArray> lines = list.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith(ReleasePrefix)) {
            const QByteArray value = line.mid(int(qstrlen(ReleasePrefix)));
            const qint64 release = IsDecimal(value) ? value.toLongLong() : -1;
            // The flag stays set once raised, so 7, 8, 8 is a conflict although the last two
            // agree. A malformed number raises it too, while 7 repeated as 7 does not.
            releaseConflict = releaseConflict || release < 0 || (header.release >= 0 && header.release != release);
            header.release = release;
        } else if (line.startsWith(ExpiresPrefix)) {
            const QDateTime expires = ParseTime(line.mid(int(qstrlen(ExpiresPrefix))));
            expiresConflict =
                expiresConflict || !expires.isValid() || (header.expires.isValid() && header.expires != expires);
            header.expires = expires;
        }
    }
    if (releaseConflict)
        header.release = -1;
    if (expiresConflict)
        header.expires = QDateTime();
    return header;
}

QString CReleaseRules::ServerListRefusal(const Header& header, bool keyed, qint64 installed, const QDateTime& now)
{
    // Without a key, missing values are tolerated, but those present are still applied by the
    // tests below.
    if (keyed && !header.IsComplete())
        return Unverified("list.no.release");
    // An equal release passes, so the same one can be installed again. With installed at -1 this
    // test refuses nothing.
    if (header.release >= 0 && header.release < installed)
        return Refused(GetAddedString("release.older").arg(header.release).arg(installed));
    // The expiry moment itself already counts as expired.
    if (header.expires.isValid() && now.toUTC() >= header.expires) {
        const QString expired = header.expires.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        return Refused(GetAddedString("list.unverified").arg(GetAddedString("list.expired").arg(expired)));
    }
    return QString();
}

// Needs an exact match, unlike the server's list: with release 7 installed, a kept list of 6 is
// refused as older and one of 8 as another release. With no recorded release (-1), a list that
// names one is refused as well.
QString CReleaseRules::KeptListRefusal(const Header& header, bool keyed, qint64 installed)
{
    if (header.release < 0) {
        if (!keyed)
            return QString();
        return Refused(GetAddedString("kept.no.release"));
    }
    if (header.release == installed)
        return QString();
    if (header.release < installed)
        return Refused(GetAddedString("kept.older").arg(header.release).arg(installed));
    return Refused(GetAddedString("kept.other.release").arg(header.release));
}

QString CReleaseRules::VersionsRefusal(const CPackageChecks& list, bool keyed, const QByteArray& versionsText)
{
    const QByteArray listed = list.DigestForPath(VersionsPath());
    // Also true when the list gives this path two different digests. Without a key this and an
    // unread file are accepted, but a file that was read and does not match is refused either way.
    if (listed.isEmpty()) {
        if (!keyed)
            return QString();
        return Unverified("list.no.versions");
    }
    // Null and empty differ here: an empty file that was read goes on to be hashed like any other.
    if (versionsText.isNull()) {
        if (!keyed)
            return QString();
        return Unverified("list.versions.unread");
    }
    CSha256 hash;
    hash.AddData(versionsText.constData(), versionsText.size());
    if (hash.Result() != listed)
        return Unverified("list.versions.differs");
    return QString();
}

QByteArray CReleaseRules::RecordText(const QString& installDir, qint64 release)
{
    return "Path=" + installDir.toUtf8() + "\nRelease=" + QByteArray::number(release) + '\n';
}

qint64 CReleaseRules::RecordedRelease(const QByteArray& record, const QString& installDir)
{
    QString path;
    qint64 release = -1;
    bool pathSeen = false;
    for (const QByteArray& line : record.split('\n')) {
        if (line.startsWith("Path=")) {
            path = QString::fromUtf8(line.mid(5));
            pathSeen = true;
        } else if (line.startsWith("Release=") && IsDecimal(line.mid(8))) {
            release = line.mid(8).toLongLong();
        }
    }
    // The folder is compared character by character, so installDir must be spelled as it was for
    // RecordText(). For "Path=/opt/a" and "Release=7" the result is 7 for "/opt/a" and -1 for
    // "/opt/a/". pathSeen keeps a record without a Path line from matching an empty installDir.
    return pathSeen && path == installDir ? release : -1;
}

QString CReleaseRules::VersionsPath()
{
    return QStringLiteral("Versions.ini");
}
