#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class CPackageChecks;

// What a signed package list says about itself, and the rules that keep an installation from
// being rolled back or frozen.
//
// The list names its release and until when it may be used in two comment lines that sha256sum
// -c skips:
//     # release 7
//     # expires 2027-03-01T00:00:00Z
// Release numbers only grow from one publication to the next; the installer remembers the
// newest release it installed and refuses a lower one. A list past its expiry time is refused,
// so a mirror cannot keep handing out a release that has since been replaced.
class CReleaseRules
{
public:
    // The release number and expiry of a list; release -1 and an invalid time when it names
    // none (or names one twice with different values).
    struct Header
    {
        qint64 release = -1;
        QDateTime expires;
        bool IsComplete() const { return release >= 0 && expires.isValid(); }
    };
    static Header ParseHeader(const QByteArray& list);

    // Why a list fetched from the server may not be used; empty when it may. keyed: the
    // installer has a public key (the list's signature has been checked). installed: the
    // release recorded for the installation, -1 for none. The texts end with "Nothing was
    // changed on this computer."
    static QString ServerListRefusal(const Header& header, bool keyed, qint64 installed, const QDateTime& now);
    // Why the list kept by an earlier run may not repair the installation: it only repairs an
    // installation of its own release. Its expiry does not matter (the server is out of reach).
    static QString KeptListRefusal(const Header& header, bool keyed, qint64 installed);
    // Why the server's Versions.ini (versionsText as the run read it; null when the run has
    // none) may not be used with this list: it must be listed and match.
    static QString VersionsRefusal(const CPackageChecks& list, bool keyed, const QByteArray& versionsText);

    // The record of the release installed in installDir, and the release such a record holds
    // for installDir (-1 when it names another folder or none).
    static QByteArray RecordText(const QString& installDir, qint64 release);
    static qint64 RecordedRelease(const QByteArray& record, const QString& installDir);

    // The file the list names Versions.ini as.
    static QString VersionsPath();
};
