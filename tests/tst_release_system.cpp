// Releases that cannot be rolled back or frozen, for real: the built installer run from the
// command line with a public key against signed trees of releases 1, 2 and 3, with the real
// sudo, inside a private mount namespace (see PrivateNamespace.h). Root installs; a second
// administrator is the user "nobody" with sudo rights that only this namespace grants. Every
// scenario ends with the installed programs and Versions.ini telling the same release.

#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/HttpTestServer.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"

namespace {

// No command line in these tests passes this folder to the installer, so the checks rest on the
// installer choosing it by itself. The success messages expected further down spell the same path
// out as text and must change with it.
const QString InstallDir = QStringLiteral("/usr/local/bin/Lumivex");
// Lies beside the installation folder and not inside it. expectInstalled() checks its owner, mode
// and exact content after a run.
const QString ReleaseRecord = QStringLiteral("/usr/local/Lumivex.log.release");
const QString KeyFile = QStringLiteral("/tmp/keys/release_key.pem");
// The same number stands as text in the chown and setpriv arguments of runInstaller(), so the
// three places must agree.
const uid_t Nobody = 65534;

// Who runs the installer: its user and its own cache, temporary and state folders.
struct Admin
{
    // When false, runInstaller() hands the home folder to nobody and starts the installer through
    // setpriv.
    bool root = true;
    // The tmp, cache and state folders lie below it. Two values with the same user but different
    // homes therefore share the installation on the machine but not the package cache.
    QString home;
};

// Standard output and standard error are kept apart because the tests compare the first exactly,
// or by its beginning, and use the second only to explain a failure.
struct Run
{
    // Stays -1 when the installer could not be started and is -1 after a crash, so neither can
    // pass for the expected 0 or 4.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Builds a shell script that tells its own release when started: versioned("Showrun", 2) prints
// "Showrun 2". That is how expectInstalled() sees which release a program really comes from.
QByteArray versioned(const QString& name, int release)
{
    return "#!/bin/sh\necho " + name.toUtf8() + ' ' + QByteArray::number(release) + "\n";
}

// The server's side of the versions: release 3 gives "Showrun=3.0" and "Airlume=3.0", each on its
// own line. Tests also serve it with a number that differs from the signed tree's, to make the
// file contradict its list.
QByteArray versionsIni(int release)
{
    const QByteArray v = QByteArray::number(release) + ".0";
    return "Showrun=" + v + "\nAirlume=" + v + "\n";
}

// What the installation folder's Versions.ini says after installing Showrun and Airlume.
QByteArray recordedVersions(int release)
{
    // The comparison is byte for byte: products that were not installed keep a line with an empty
    // value, and the last line has no line break.
    const QByteArray v = QByteArray::number(release) + ".0";
    return "Showrun=" + v + "\nConsola=\nConsola2=\nBrixel=\nAirlume=" + v + "\nVolumo=";
}

// Starts the program by its entry in /usr/bin, so a missing or stale entry shows up as well as a
// wrong program. Trimming removes the line break that echo adds.
QByteArray startThroughLink(const QString& script)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/") + script, QStringList());
    // A script that cannot be started also ends up here, and the odd text then appears in the
    // failed comparison instead of an empty value.
    if (!process.waitForFinished(10000))
        return QByteArray("<did not end>");
    return process.readAllStandardOutput().trimmed();
}

// Returns the exit code, or -1 when the program did not start, crashed or took longer than a
// minute. Comparing the result with 0 thus covers these cases too.
int run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // The tool's own messages go straight to the test's output, where they explain a failed step.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The files below folder that the user uid does not own.
QStringList NotOwnedBy(const QString& folder, uid_t uid)
{
    // Gathers paths instead of returning a yes or no, so a failed comparison with an empty list
    // names the files concerned. The folder itself is not among the entries looked at.
    QStringList foreign;
    // Hidden and System add dot files and entries such as broken links or sockets, which the plain
    // listing would leave out.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat info;
        // lstat looks at a link itself and not at its target, so a link to a file of root's counts
        // by the link's own owner. Entries that cannot be examined are left out.
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid != uid)
            foreign << path;
    }
    return foreign;
}

// The cached file of the package whose content is given, below the cache folder.
QString CachedCopy(const QString& cacheHome, const QByteArray& content)
{
    // Cached packages are found by the SHA-256 of their content, written in hex, as the file name.
    // The search goes through the subfolders, so it does not depend on how the cache arranges
    // them.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QDirIterator files(cacheHome, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (QFileInfo(path).fileName() == name)
            return path;
    }
    // A null string means that no file has that name; the caller has to check for it before
    // writing to the path.
    return QString();
}

} // namespace

// The helpers check with QVERIFY and QCOMPARE, which on failure return from the helper only. Test
// functions therefore ask QTest::currentTestFailed() after calling them, or they would go on with
// half-made trees. makeKey() has to come before makeRelease(), which signs with the key, and
// before any run of the installer, which is given m_publicKey.
class TestReleaseSystem : public QObject
{
    Q_OBJECT

private slots:
    void releases_data();
    void releases();
    void comparedVersionsAreListed_data();
    void comparedVersionsAreListed();

private:
    // A key pair for the releases, and its public key in m_publicKey.
    void makeKey();
    // Writes the release tree /tmp/v<release>/Setup_install and signs it as that release.
    void makeRelease(int release, const QString& expires = QString());
    // The installer from the command line: Showrun and Airlume into the earlier folder.
    Run install(const Admin& admin, const QString& baseUrl);
    // The installer from the command line with these arguments, the password on its input.
    Run runInstaller(const Admin& admin, const QString& baseUrl, const QStringList& arguments);
    // The installation is the one of release, in its programs, files and Versions.ini.
    void expectInstalled(int release);
    // Has to run inside the private namespace and before the first run as nobody, because it
    // covers /etc/sudoers.d with a folder of its own.
    void setUpSecondAdministrator();

    // Set by makeKey() and handed to each run of the installer as SETUP_PUBLIC_KEY.
    QString m_publicKey;
};

void TestReleaseSystem::makeKey()
{
    // openssl does not create the folder of its output file.
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/keys")));
    QCOMPARE(run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                             QStringLiteral("ed25519"), QStringLiteral("-out"), KeyFile}),
             0);
    // The public key comes from the same script that signs the releases, so the test uses the form
    // of the key that the script hands out.
    QProcess tool;
    tool.start(QStringLiteral("bash"),
               {QStringLiteral(SETUP_SOURCE_DIR "/tools/sign_release.sh"), QStringLiteral("--public-key"), KeyFile});
    QVERIFY(tool.waitForFinished(30000) && tool.exitCode() == 0);
    m_publicKey = QString::fromLatin1(tool.readAllStandardOutput().trimmed());
    // An Ed25519 public key has 32 bytes, which makes 64 hex digits.
    QCOMPARE(m_publicKey.size(), 64);
}

void TestReleaseSystem::makeRelease(int release, const QString& expires)
{
    // The closing slash matters, since file names are appended directly: release 3 goes below
    // "/tmp/v3/Setup_install/".
    const QString root = QStringLiteral("/tmp/v%1/Setup_install/").arg(release);
    // The number goes into the content of the files that expectInstalled() reads back, so a
    // mixture of two releases cannot look like either of them.
    const QByteArray r = QByteArray::number(release);
    // A failed QVERIFY2 leaves only this lambda. makeRelease() carries on, and the failure is
    // noticed by its caller through currentTestFailed().
    const auto zip = [&root](const QString& name, const QList<QPair<QString, QByteArray>>& entries) {
        QVERIFY2(MakeZip(root + name, entries), qPrintable(name));
    };
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/lumivex.ini"),
                     "Logo=logo.png\nShowrun=Lumivex Showrun\nAirlume=Lumivex Airlume\n"));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/logo.png"), "png"));
    QVERIFY(writeAll(root + QStringLiteral("Versions.ini"), versionsIni(release)));
    zip(QStringLiteral("Common.zip"), {{"Readme.txt", "read me " + r}});
    zip(QStringLiteral("Firmwares.zip"), {{"Firmwares/box.bin", "firmware " + r}});
    QVERIFY(writeAll(root + QStringLiteral("Firmwares.ini"), "[Box]\nVersion=" + r + "\n"));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/lumivex.cfg"), "brand " + r));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/Showrun.ico"), "icon S " + r));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/AirLume.ico"), "icon A " + r));
    zip(QStringLiteral("Lin/Qt.zip"), {{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5", "qt core " + r}});
    zip(QStringLiteral("Lin/Showrun.zip"), {{"Showrun*", versioned(QStringLiteral("Showrun"), release)}});
    zip(QStringLiteral("Lin/AirLume.zip"), {{"AirLume*", versioned(QStringLiteral("AirLume"), release)}});
    zip(QStringLiteral("Lin/Setup.zip"), {{"Setup*", "#!/bin/sh\n"}});
    // Signing comes after the last file is written, because a file changed later would no longer
    // match its line in SHA256SUMS. The options come first, then the key file, then the tree.
    QStringList sign{QStringLiteral(SETUP_SOURCE_DIR "/tools/sign_release.sh"), QStringLiteral("--release"),
                     QString::number(release)};
    if (!expires.isEmpty())
        sign << QStringLiteral("--expires") << expires;
    QCOMPARE(run(QStringLiteral("bash"), sign << KeyFile << root), 0);
    // What is published is what sha256sum itself checks.
    QProcess check;
    // The names in the list are looked up from the working directory, so the check has to run in
    // the tree's root.
    check.setWorkingDirectory(root);
    // With --strict a badly formed line also gives a non-zero exit code; without it sha256sum
    // would only warn.
    check.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("--strict"),
                                              QStringLiteral("--quiet"), QStringLiteral("SHA256SUMS")});
    QVERIFY(check.waitForFinished(30000));
    QCOMPARE(check.exitCode(), 0);
}

Run TestReleaseSystem::install(const Admin& admin, const QString& baseUrl)
{
    // The products are the two whose programs and versions expectInstalled() checks, so both
    // places change together. The empty argument after --options is passed on purpose as that
    // option's value; dropping it would make --yes the value.
    return runInstaller(admin, baseUrl,
                        {QStringLiteral("--install"), QStringLiteral("--products"), QStringLiteral("Showrun,Airlume"),
                         QStringLiteral("--options"), QString(), QStringLiteral("--yes"),
                         QStringLiteral("--password-stdin")});
}

Run TestReleaseSystem::runInstaller(const Admin& admin, const QString& baseUrl, const QStringList& given)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables the run does not depend on whether the tests are started from a
    // desktop session.
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(display));
    environment.insert(QStringLiteral("SETUP_BASE_URL"), baseUrl);
    environment.insert(QStringLiteral("SETUP_PUBLIC_KEY"), m_publicKey);
    environment.insert(QStringLiteral("HOME"), admin.home);
    // Temporary, cache and state folders all lie below the admin's home. The check for LxSetupTemp
    // in expectInstalled() relies on this layout.
    environment.insert(QStringLiteral("TMPDIR"), admin.home + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), admin.home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), admin.home + QStringLiteral("/state"));
    QDir().mkpath(admin.home + QStringLiteral("/tmp"));
    // The folders were just made by the test's own user, so nobody could not write to them
    // otherwise. This happens before the run, so a file with a foreign owner found afterwards was
    // left by the installer.
    if (!admin.root)
        run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), admin.home});

    QStringList arguments = given;
    QString program = QStringLiteral(SETUP_BINARY_DIR "/setup_win_lumivex");
    if (!admin.root) {
        // setpriv takes its own options first, then the program and that program's arguments. The
        // installer's path has to enter the list before program is replaced by setpriv below.
        // Clearing the groups keeps nobody from inheriting those of the test's user.
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program}
                    + arguments;
        program = QStringLiteral("setpriv");
    }
    Run result;
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.setWorkingDirectory(QStringLiteral("/"));
    installer.start(program, arguments);
    if (!installer.waitForStarted())
        return result;
    // The line only satisfies --password-stdin: root needs no password for sudo, and nobody is
    // given NOPASSWD. Closing the channel gives a further read an end of input instead of a wait.
    installer.write("not-needed\n");
    installer.closeWriteChannel();
    if (!installer.waitForFinished(120000))
        installer.kill();
    result.code = installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1;
    result.out = installer.readAllStandardOutput();
    result.err = installer.readAllStandardError();
    return result;
}

// Stops at the first mismatch and returns to the caller, which has to ask currentTestFailed() if
// more steps follow.
void TestReleaseSystem::expectInstalled(int release)
{
    const QByteArray r = QByteArray::number(release);
    QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), "Showrun " + r);
    QCOMPARE(startThroughLink(QStringLiteral("AirLume.sh")), "AirLume " + r);
    QCOMPARE(readAll(InstallDir + QStringLiteral("/Readme.txt")), "read me " + r);
    QCOMPARE(readAll(InstallDir + QStringLiteral("/Firmwares/box.bin")), "firmware " + r);
    QCOMPARE(readAll(InstallDir + QStringLiteral("/Versions.ini")), recordedVersions(release));
    // The release record belongs to root and names this installation's folder and release.
    struct stat info;
    // lstat makes the record itself count: a symbolic link in its place would show mode 0777 and
    // fail the check for 0644.
    QCOMPARE(::lstat(QFile::encodeName(ReleaseRecord).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(0));
    QCOMPARE(info.st_mode & 0777, mode_t(0644));
    // For release 3 the whole file is "Path=/usr/local/bin/Lumivex" and "Release=3", each ending
    // with a line break.
    QCOMPARE(readAll(ReleaseRecord), "Path=" + InstallDir.toUtf8() + "\nRelease=" + r + "\n");
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/root/tmp/LxSetupTemp")));
}

void TestReleaseSystem::setUpSecondAdministrator()
{
    // sudo rights for nobody, in a sudoers folder that only this namespace sees.
    const QString folder = QStringLiteral("/tmp/sudoers.d");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeAll(folder + QStringLiteral("/nobody"), "nobody ALL=(ALL:ALL) NOPASSWD: ALL\n"));
    // Mode 0440: sudo does not accept a sudoers file that others may write to.
    QVERIFY(QFile::setPermissions(folder + QStringLiteral("/nobody"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // The bind mount hides the machine's own entries in that folder for as long as it stands.
    QVERIFY(::mount(QFile::encodeName(folder).constData(), "/etc/sudoers.d", nullptr, MS_BIND, nullptr) == 0);
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/nobody")));
}

void TestReleaseSystem::releases_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("reason");  // of the refused run; empty: none is refused

    // Only the offered release varies. The installed one is written as 3 because each refused
    // scenario first brings the machine to release 3, so older.arg(1) names 1 and 3.
    const QString older = QStringLiteral("The server offers an older release (%1) than the one installed (3). Nothing "
                                         "was changed on this computer.");
    QTest::newRow("higher releases install") << "higher"
                                             << "";
    QTest::newRow("list connection reset, kept list of release 2")
        << "reset"
        << "The server could not be reached, and the package list kept from an earlier run is of an older "
           "release (2) than the one installed (3). Nothing was changed on this computer.";
    QTest::newRow("mirror replays release 1 with the Versions.ini of 3") << "replay" << older.arg(1);
    QTest::newRow("second administrator repairs from release 2")
        << "administrator"
        << "The server could not be reached, and the package list kept from an earlier run is of "
           "an older release (2) than the one installed (3). Nothing was changed on this computer.";
    QTest::newRow("network attacker changes Versions.ini")
        << "versions" << "The package list on the server could not be verified: Versions.ini does not match its line "
                         "in SHA256SUMS. Nothing was changed on this computer.";
    // The time comes from the makeRelease(4, ...) call in releases(): 2026-01-02T03:04:05Z is
    // reported without its seconds, as 03:04 UTC.
    QTest::newRow("expired list") << "expired"
                                  << "The package list on the server could not be verified: it expired on 2026-01-02 "
                                     "03:04 UTC. Nothing was changed on this computer.";
    QTest::newRow("tampered cache entry") << "tampered"
                                          << "";
}

// Each scenario first installs the releases it needs, then prepares what the server or the cache
// holds, and last runs the installer once more. The higher and tampered scenarios return early
// because their runs succeed; the others share the check for a refusal at the end.
void TestReleaseSystem::releases()
{
    QFETCH(QString, scenario);
    QFETCH(QString, reason);
    if (!RunInPrivateNamespace())
        return;

    // A service command that does nothing and succeeds, so a call that finds this one first on the
    // PATH touches no real service.
    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\n", true));
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    makeKey();
    for (int release = 1; release <= 3; ++release)
        makeRelease(release);
    // The helpers above return only from themselves on failure, so this is where a missing key or
    // tree stops the test.
    QVERIFY(!QTest::currentTestFailed());
    HttpTestServer server(QStringLiteral("/tmp/v1"));
    QVERIFY(server.start());
    // The address stays the same while setRoot() changes the tree behind it, so the installer sees
    // one server whose content changes over time.
    const QString baseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
    const Admin root{true, QStringLiteral("/tmp/root")};
    // Also root, but with a home of its own: it shares the installed release with the first admin
    // and not the packages and lists kept in the cache.
    const Admin otherCache{true, QStringLiteral("/tmp/root-elsewhere")};
    const Admin nobody{false, QStringLiteral("/tmp/nobody")};
    // Switches the server to the wanted tree, installs and checks the result. Failed checks leave
    // only the lambda, which is why the scenarios call it through INSTALLS.
    const auto installs = [&](const Admin& admin, int release) {
        server.setRoot(QStringLiteral("/tmp/v%1").arg(release));
        const Run result = install(admin, baseUrl);
        QVERIFY2(result.code == 0, (result.out + result.err).constData());
        QCOMPARE(result.out, QByteArray("Successfull ( /usr/local/bin/Lumivex ).\n"));
        expectInstalled(release);
    };
    // Stops the scenario at the first run that went wrong.
#define INSTALLS(admin, release)                                                                                       \
    do {                                                                                                               \
        installs(admin, release);                                                                                      \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

    if (scenario == QLatin1String("higher")) {
        INSTALLS(root, 1);
        // Forgets the requests of release 1, so the order checked below is that of the second run
        // alone.
        server.clearRequests();
        INSTALLS(root, 2);
        // The run asks the server for the same files in the same order as an unsigned one, with
        // the signature after the list.
        const QString p = QStringLiteral("GET /Setup_install/");
        // The summary printed before the run reads the list once more, for the sizes of what
        // the package cache lacks; the run's own requests follow it.
        QStringList requests = server.requestedPaths().filter(QRegularExpression(QStringLiteral("^GET ")));
        // The comparison takes whole entries, so the request for SHA256SUMS.sig is not mistaken
        // for the list. If the list was asked for at positions 1 and 4, the entry at 1 is removed;
        // if only once, nothing is.
        const int summary = requests.indexOf(p + "SHA256SUMS");
        if (requests.lastIndexOf(p + "SHA256SUMS") != summary)
            requests.removeAt(summary);
        // Only the first six requests are compared; the packages after Common.zip may follow in a
        // different order.
        QCOMPARE(requests.mid(0, 6),
                 (QStringList{p + "OEM/lumivex/lumivex.ini", p + "Versions.ini", p + "OEM/lumivex/logo.png",
                              p + "SHA256SUMS", p + "SHA256SUMS.sig", p + "Common.zip"}));
        INSTALLS(root, 3);
        return;
    }
    if (scenario == QLatin1String("administrator")) {
        setUpSecondAdministrator();
        INSTALLS(nobody, 2);
        // The hand-over of the temporary files to root left the administrator's cache his own.
        QCOMPARE(NotOwnedBy(nobody.home, Nobody), QStringList());
        INSTALLS(nobody, 2);  // a repair that takes every package from the cache
        QCOMPARE(NotOwnedBy(nobody.home, Nobody), QStringList());
        // Root's run raises the machine to release 3 while the cache below nobody's home still
        // holds release 2.
        INSTALLS(root, 3);
    } else if (scenario == QLatin1String("reset")) {
        // Release 2 goes through the second home and release 3 through the first, so the list kept
        // in the second home is older than what is installed.
        INSTALLS(otherCache, 2);
        INSTALLS(root, 3);
    } else {
        INSTALLS(root, 3);
    }

    Admin refused = scenario == QLatin1String("administrator") ? nobody : root;
    if (scenario == QLatin1String("reset") || scenario == QLatin1String("administrator")) {
        // The server offers release 3, but its list does not get through.
        if (scenario == QLatin1String("reset"))
            refused = otherCache;
        // The server has the right release, so the refusal has to come from the kept list and not
        // from what is offered.
        server.setRoot(QStringLiteral("/tmp/v3"));
        server.setReset(QStringLiteral("/Setup_install/SHA256SUMS"));
    } else if (scenario == QLatin1String("replay")) {
        // The mirror is release 1 with its own list and signature, and only Versions.ini taken
        // from release 3. The expected reason is the older release and not the mismatched file, so
        // the release has to be judged first.
        QVERIFY(QFile::copy(QStringLiteral("/tmp/v3/Setup_install/Versions.ini"), QStringLiteral("/tmp/replay.ini")));
        QVERIFY(
            run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("/tmp/v1"), QStringLiteral("/tmp/mirror")})
            == 0);
        // QFile::rename does not replace an existing file, so the old one has to go first.
        QVERIFY(QFile::remove(QStringLiteral("/tmp/mirror/Setup_install/Versions.ini")));
        QVERIFY(
            QFile::rename(QStringLiteral("/tmp/replay.ini"), QStringLiteral("/tmp/mirror/Setup_install/Versions.ini")));
        server.setRoot(QStringLiteral("/tmp/mirror"));
    } else if (scenario == QLatin1String("versions")) {
        server.setRoot(QStringLiteral("/tmp/v3"));
        // Replaces the answer for this one path; the signed list and the packages are still those
        // of release 3. The file now claims 4.0, which would look like an update.
        server.setBody(QStringLiteral("/Setup_install/Versions.ini"), versionsIni(4));
    } else if (scenario == QLatin1String("expired")) {
        // Release 4 is higher than the installed 3, so the expiry date is the only reason left to
        // refuse it.
        makeRelease(4, QStringLiteral("2026-01-02T03:04:05Z"));
        QVERIFY(!QTest::currentTestFailed());
        server.setRoot(QStringLiteral("/tmp/v4"));
    } else if (scenario == QLatin1String("tampered")) {
        const QByteArray showrun = readAll(QStringLiteral("/tmp/v3/Setup_install/Lin/Showrun.zip"));
        // The path has to be found while the package is still whole in the cache. The next write
        // changes the content but not the file name, which then no longer matches its hash.
        const QString cached = CachedCopy(root.home, showrun);
        QVERIFY(!cached.isEmpty());
        QVERIFY(writeAll(cached, versioned(QStringLiteral("Showrun"), 666)));
        server.setRoot(QStringLiteral("/tmp/v3"));
        // Leaves only the repair's requests to be compared, without the downloads of the first
        // installation.
        server.clearRequests();
        const Run repaired = install(root, baseUrl);
        QVERIFY2(repaired.code == 0, (repaired.out + repaired.err).constData());
        // Only the damaged package came from the server again, and the cache holds it whole.
        QCOMPARE(server.requestedPaths().filter(QStringLiteral(".zip")),
                 QStringList{"GET /Setup_install/Lin/Showrun.zip"});
        QCOMPARE(readAll(cached), showrun);
        expectInstalled(3);
        return;
    }

    const Run result = install(refused, baseUrl);
    QVERIFY2(result.code == 4, result.out.constData());  // a failed check
    // The reason is expected on standard output after "Failed" and an empty line. Only the
    // beginning is compared, so text may follow it.
    QVERIFY2(result.out.startsWith("Failed\n\n" + reason.toUtf8()), result.out.constData());
    // The refused run must leave release 3 complete, with its programs, files, versions and
    // record.
    expectInstalled(3);
}

// Release 2 is installed. What --list, --list --json and --update say of the server's versions
// rests on a Versions.ini its signed list confirms: a rewritten one, or a list that does not
// get through, ends them with the reason (a failed check), and nothing changes.
void TestReleaseSystem::comparedVersionsAreListed_data()
{
    QTest::addColumn<int>("served");  // the release tree the server offers
    QTest::addColumn<int>("claimed");  // the release the served Versions.ini names
    QTest::addColumn<bool>("reset");  // the connection for SHA256SUMS is reset
    QTest::addColumn<QString>("reason");  // empty: the versions hold

    const QString mismatch = QStringLiteral("The package list on the server could not be verified: Versions.ini "
                                            "does not match its line in SHA256SUMS. Nothing was changed on this "
                                            "computer.");
    QTest::newRow("release 2 as published") << 2 << 2 << false << "";
    QTest::newRow("release 3 as published") << 3 << 3 << false << "";
    // A lowered version would hide an available update behind "up to date".
    QTest::newRow("release 3 offered, Versions.ini says 2") << 3 << 2 << false << mismatch;
    // The opposite case: a raised version would announce an update that the server does not have.
    QTest::newRow("release 2 offered, Versions.ini says 3") << 2 << 3 << false << mismatch;
    QTest::newRow("release 3 offered, its list reset")
        << 3 << 3 << true
        << "The package list on the server could not be verified: SHA256SUMS could not be downloaded. Nothing was "
           "changed on this computer.";
}

// Installs release 2, changes what the server offers, then runs both forms of the listing and an
// update against it. The listings come first, while release 2 is still the installed one.
void TestReleaseSystem::comparedVersionsAreListed()
{
    QFETCH(int, served);
    QFETCH(int, claimed);
    QFETCH(bool, reset);
    QFETCH(QString, reason);
    if (!RunInPrivateNamespace())
        return;

    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\n", true));
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    makeKey();
    makeRelease(2);
    makeRelease(3);
    QVERIFY(!QTest::currentTestFailed());
    HttpTestServer server(QStringLiteral("/tmp/v2"));
    QVERIFY(server.start());
    const QString baseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
    const Admin root{true, QStringLiteral("/tmp/root")};
    const Run installed = install(root, baseUrl);
    QVERIFY2(installed.code == 0, (installed.out + installed.err).constData());
    expectInstalled(2);
    if (QTest::currentTestFailed())
        return;

    server.setRoot(QStringLiteral("/tmp/v%1").arg(served));
    // Only rows whose two numbers differ replace the file; the others serve it from the signed
    // tree.
    if (claimed != served)
        server.setBody(QStringLiteral("/Setup_install/Versions.ini"), versionsIni(claimed));
    if (reset)
        server.setReset(QStringLiteral("/Setup_install/SHA256SUMS"));
    // Release 2 is installed, so a served 2 means "up to date" and a served 3 means "update
    // available". Rows with a reason do not use this text.
    const QString updateState = served == 2 ? QStringLiteral("up to date") : QStringLiteral("update available");
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--list")}, QStringList{QStringLiteral("--list"), QStringLiteral("--json")}}) {
        const Run listed = runInstaller(root, baseUrl, arguments);
        const QString out = QString::fromUtf8(listed.out);
        if (reason.isEmpty()) {
            QVERIFY2(listed.code == 0, listed.out.constData());
            QVERIFY2(out.contains(updateState), listed.out.constData());
        } else {
            QVERIFY2(listed.code == 4, listed.out.constData());  // a failed check
            // The failure is expected in the same plain form with --json as without it.
            QVERIFY2(out.startsWith(QStringLiteral("Failed\n\n") + reason), listed.out.constData());
            QVERIFY2(!out.contains(QStringLiteral("up to date")), listed.out.constData());
            // Neither a verdict nor the version 2.0 may appear next to the failure, as nothing
            // confirms the file they would be compared with.
            QVERIFY2(!out.contains(QStringLiteral("2.0")), listed.out.constData());
        }
    }

    // The listings may have fetched the signature too, so their requests must not enter the count
    // made for the update.
    server.clearRequests();
    // No products are named here; the update has to work out by itself what is installed.
    const Run updated = runInstaller(
        root, baseUrl, {QStringLiteral("--update"), QStringLiteral("--yes"), QStringLiteral("--password-stdin")});
    if (!reason.isEmpty()) {
        QVERIFY2(updated.code == 4, updated.out.constData());
        QVERIFY2(updated.out.startsWith("Failed\n\n" + reason.toUtf8()), updated.out.constData());
        QVERIFY2(!updated.out.contains("up to date"), updated.out.constData());
        expectInstalled(2);
        return;
    }
    QVERIFY2(updated.code == 0, (updated.out + updated.err).constData());
    if (served == 2) {
        QCOMPARE(updated.out, QByteArray("Everything is up to date.\n"));
        expectInstalled(2);
        return;
    }
    QCOMPARE(updated.out, QByteArray("Successfull ( /usr/local/bin/Lumivex ).\n"));
    expectInstalled(3);
    // The list checked before the choice is the one the update installs from: its signature is
    // fetched once, before the packages.
    const QStringList requests = server.requestedPaths().filter(QRegularExpression(QStringLiteral("^GET ")));
    QVERIFY2(requests.count(QStringLiteral("GET /Setup_install/SHA256SUMS.sig")) == 1,
             qPrintable(requests.join(QLatin1Char(' '))));
    // indexOf gives -1 for a missing entry. The signature is known to be present from the check
    // above, so a run that never asked for Common.zip fails here as well.
    QVERIFY(requests.indexOf(QStringLiteral("GET /Setup_install/SHA256SUMS.sig"))
            < requests.indexOf(QStringLiteral("GET /Setup_install/Common.zip")));
}

QTEST_MAIN(TestReleaseSystem)
#include "tst_release_system.moc"
