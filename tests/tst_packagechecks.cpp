/*
 * Drives whole installer runs against a local HTTP server and compares what was requested, what
 * the user was told and which steps changed the computer. Smaller table tests cover the parsers,
 * the signature check and the cache on their own. A run goes through StartInstall(): package list,
 * its signature when a key is set, the packages, then the changes, with a recording subclass
 * standing in for the platform part. Brand, language, key, base address and recorded release are
 * globals, so they are put back before each test row. Expected requests and steps are compared in
 * exact order, so the package order matters throughout.
 */
#include <QtTest>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "download/Signature.h"
#include "install/CPackageChecks.h"
#include "install/CReleaseRules.h"
#include "install/CSetupManager.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/ZipFixture.h"
#include "support/TestFixture.h"
#include "support/TestFiles.h"
#include "support/TestKey.h"

namespace {

// init() selects this brand, and Packages names its OEM/lumivex/lumivex.cfg, so the two have to
// change together.
constexpr int LumivexBrand = 1;

// Gives 64 lower-case digits. The cache names its files the same way, so tests also use this to
// find a package's kept copy.
QByteArray Sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// The list line sha256sum prints for a file.
QByteArray SumLine(const QString& path, const QByteArray& content)
{
    // Two spaces separate digest and name. With one space the line would be ignored, as the "one
    // space only" row of parseList_data() shows.
    return Sha256Hex(content) + "  " + path.toUtf8() + '\n';
}

// The release the simulated computer has recorded for its installation (-1: none); it outlives
// the managers of one test.
qint64 RecordedRelease = -1;

// Versions.ini as the start-up read it from the server.
const QByteArray VersionsText = "Showrun=2.0\nConsola=2.0\n";

// Records the steps of a run; the platform part appends full URLs of its own.
class RecordingManager : public CSetupManager
{
public:
    // Steps in the order they happened. A refused list leaves this empty, because such a run ends
    // before Install().
    QStringList calls;
    // Full addresses added behind the common packages. Fill this before StartInstall(), since
    // Install() reads it once.
    QStringList platformUrls;

    // Loading and saving go to the global instead of the platform's own storage, so a second
    // manager in the same test sees the release the first one recorded.
    qint64 LoadRelease() override { return RecordedRelease; }
    void SaveRelease(qint64 release) override
    {
        calls << QStringLiteral("SaveRelease %1").arg(release);
        RecordedRelease = release;
    }

    // The base class collects the common packages first, then the platform's own are appended.
    // StartDownloads() has to come last, when m_packages is complete.
    void Install() override
    {
        calls << QStringLiteral("Install");
        CSetupManager::Install();
        m_packages << platformUrls;
        StartDownloads();
    }
    // The flag is formatted as a number: "Finish 1" is a success and "Finish 0" a failure.
    void Finish(bool success) override
    {
        calls << QStringLiteral("Finish %1").arg(success);
        CSetupManager::Finish(success);
    }
    // Nothing is unpacked, so the install folder holds none of the archives' files after a run.
    // Tests look at the copied files instead.
    void Extract(const QString& zipFile) override { calls << QStringLiteral("Extract ") + QFileInfo(zipFile).fileName(); }
    void RemoveProducts() override { calls << QStringLiteral("RemoveProducts"); }
    // QFile::copy() does not overwrite an existing file, so the target is removed first. This is
    // not written to calls, unlike the other steps.
    void PlaceFile(const QString& source, const QString& target) override
    {
        QFile::remove(target);
        QFile::copy(source, target);
    }
    void SaveInstallPath() override { calls << QStringLiteral("SaveInstallPath"); }
    // Records the step and still lets the base class do the copying, so a test can read the copied
    // file in the install folder afterwards.
    void CopyPackage(const QString& source, const QString& target) override
    {
        calls << QStringLiteral("Copy ") + QFileInfo(target).fileName();
        CSetupManager::CopyPackage(source, target);
    }
};

// The packages of an installation with everything selected, below "/Setup_install/".
const QStringList Packages{"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                           "Manuals.zip", "Profiles.zip"};

// The served bytes of a package: a real archive for a ".zip", made once per name.
QByteArray ContentOf(const QString& package)
{
    // Other files get text that contains their own path, so two packages never share a digest and
    // a mix-up shows.
    if (!package.endsWith(QLatin1String(".zip")))
        return "content of " + package.toUtf8();
    // An archive made a second time could differ in its stored times and so in its digest. Keeping
    // the first one makes the served bytes, the list and the expected cache name agree for the
    // whole program run.
    static QHash<QString, QByteArray> archives;
    if (!archives.contains(package)) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.zip"));
        MakeZip(path, {{QStringLiteral("file"), "content of " + package.toUtf8()}});
        archives.insert(package, readOrMissing(path));
    }
    return archives.value(package);
}

// A list without release number, expiry or Versions.ini line. That is enough for a run without a
// key, while a run with a key refuses it.
QByteArray SumsOf(const QStringList& packages)
{
    QByteArray sums;
    for (const QString& package : packages)
        sums += SumLine(package, ContentOf(package));
    return sums;
}

// A list as the release tool writes it: release number, expiry, Versions.ini and the packages.
QByteArray ReleaseSums(const QStringList& packages, qint64 release, const QDateTime& expires)
{
    // The time is turned into UTC first because the Z is plain text in the format and would be
    // added to a local time just the same.
    return "# release " + QByteArray::number(release) + "\n# expires "
           + expires.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1() + '\n'
           + SumLine(QStringLiteral("Versions.ini"), VersionsText) + SumsOf(packages);
}

// Counted from now, so a list made with it has not expired whenever the tests run.
QDateTime NextMonth()
{
    return QDateTime::currentDateTimeUtc().addDays(30);
}

// Uses the form in which the test server reports its requests, for example "GET
// /Setup_install/Common.zip".
QStringList Gets(const QStringList& packages)
{
    QStringList gets;
    for (const QString& package : packages)
        gets << QStringLiteral("GET /Setup_install/") + package;
    return gets;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a _data partner
// once per row. init() and cleanup() surround each row, so rows do not share a server or a folder.
class TestPackageChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parseList_data();
    void parseList();
    void relativePath_data();
    void relativePath();
    void verifySignature_data();
    void verifySignature();
    void releaseToolOutputVerifies();
    void releaseHeader_data();
    void releaseHeader();
    void releaseRules_data();
    void releaseRules();
    void keptListRepairsItsOwnRelease_data();
    void keptListRepairsItsOwnRelease();
    void parseSizes_data();
    void parseSizes();

    void checkedInstall_data();
    void checkedInstall();
    void corruptedPackageRefused();
    void unlistedPackages();
    void unverifiedListStops_data();
    void unverifiedListStops();
    void cancelDuringListFetch_data();
    void cancelDuringListFetch();

    void cacheKeepsCheckedFiles();
    void updateFetchesWhatChanged();
    void repairWithoutServer_data();
    void repairWithoutServer();
    void keptListNeverFetchesPackages();
    void noListNothingFromCache();

private:
    void Prepare(RecordingManager& manager);
    // One run through StartInstall() with the package cache in the test's folder.
    void RunCached(RecordingManager& manager);
    // Lies in the row's own temporary folder, so the cache starts empty in each row and is shared
    // by the managers of that row.
    QString CacheDir() const { return m_dir->filePath(QStringLiteral("cache")); }
    void ServeList(const QStringList& packages, bool signedList);
    QStringList Texts(const QSignalSpy& messages) const;

    // The signing key of the simulated vendor. It lives as long as the test object, so signatures
    // made in a _data function still fit when the rows run.
    TestKey m_key;
    // A second valid key, for signatures that are well formed but made by somebody else.
    TestKey m_otherKey;
    // Tests reset this in mid-run to simulate a server that is out of reach. That is different
    // from a server that answers with 404, which noListNothingFromCache() covers.
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A failed check here makes Qt Test skip all the tests, so none of them runs with unusable keys or
// texts.
void TestPackageChecks::initTestCase()
{
    LoadResourcesAndTexts();
    QVERIFY(m_key.IsValid() && m_otherKey.IsValid());
    // An Ed25519 public key has 32 bytes, which makes 64 hex digits.
    QCOMPARE(m_key.PublicHex().size(), 64);
}

// Leaves a server that offers the packages but no SHA256SUMS, and no key. A test that wants a list
// or a signature adds it itself.
void TestPackageChecks::init()
{
    // Comes first, so the brand and language chosen below are not undone by it.
    ResetSharedState();
    SelectBrand(LumivexBrand);
    SetCurrentLanguage(0);
    // With an empty key a run asks for no signature and also accepts a server without a list.
    // Tests of signed lists set the key themselves.
    PublicKey.clear();
    RecordedRelease = -1;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->start());
    // Read after start() has succeeded. The slash at the end makes package paths such as
    // "Common.zip" simply append to it.
    BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
    for (const QString& package : Packages)
        m_server->setBody(QStringLiteral("/Setup_install/") + package, ContentOf(package));
}

void TestPackageChecks::cleanup()
{
    // Some tests have dropped the server already; resetting an empty pointer does nothing.
    m_server.reset();
    m_dir.reset();
}

// Gives the manager a temporary and an install folder below the row's own folder. Two managers of
// one row get the same install folder, so the second one works on what the first one installed.
void TestPackageChecks::Prepare(RecordingManager& manager)
{
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    manager.SetInstallDir(m_dir->filePath(QStringLiteral("Suite")));
    // mkdir() makes one level only, which is enough because m_dir exists.
    QDir().mkdir(manager.m_installDir);
    manager.m_remoteVersionsText = VersionsText;
}

// The spy keeps one argument list per emitted signal, and the text is its first argument. The
// result is in the order of emission, so first() and last() are the opening and the final message
// of a run.
QStringList TestPackageChecks::Texts(const QSignalSpy& messages) const
{
    QStringList texts;
    for (const QList<QVariant>& args : messages)
        texts << args.at(0).toString();
    return texts;
}

// Each row is a list, the path looked up in it and the digest expected. The digests a and b
// differ, so a row with both also shows which line was used.
void TestPackageChecks::parseList_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("digest");  // hex; empty: not listed

    const QByteArray a(64, 'a');
    const QByteArray b = QByteArray(63, 'b') + 'c';
    QTest::newRow("text mode") << QByteArray(a + "  Common.zip\n") << "Common.zip" << a;
    QTest::newRow("binary mode") << QByteArray(a + " *Common.zip\n") << "Common.zip" << a;
    // The digest is decoded to bytes and written out again by the test, so capital digits come
    // back as small ones.
    QTest::newRow("capital hex") << QByteArray(a.toUpper() + "  Common.zip\n") << "Common.zip" << a;
    QTest::newRow("sub-folder") << QByteArray(b + "  Win/Showrun.zip\n" + a + "  OEM/lumivex/lumivex.cfg\n")
                                << "OEM/lumivex/lumivex.cfg" << a;
    QTest::newRow("CRLF, no final line feed") << QByteArray(b + "  Win/x.zip\r\n" + a + "  Common.zip")
                                              << "Common.zip" << a;
    QTest::newRow("spaces in the name") << QByteArray(a + "  Win/usb dmx.zip\n") << "Win/usb dmx.zip" << a;
    // One line has a single space, one a tab and one is a piece of a web page. They are passed
    // over and do not spoil the valid line behind them, so b is found and not a.
    QTest::newRow("bad lines around a good one")
        << QByteArray("<html>\n" + a + " Common.zip\n" + a + "\tManuals.zip\n" + b + "  Common.zip\n\n")
        << "Common.zip" << b;
    QTest::newRow("one space only") << QByteArray(a + " Common.zip\n") << "Common.zip" << QByteArray();
    QTest::newRow("63 digits") << QByteArray(a.left(63) + "  Common.zip\n") << "Common.zip" << QByteArray();
    QTest::newRow("not hex") << QByteArray("g" + a.mid(1) + "  Common.zip\n") << "Common.zip" << QByteArray();
    // sha256sum puts a backslash before the digest when it had to escape characters in the name.
    // Such a line counts as not listed.
    QTest::newRow("escaped name form") << QByteArray("\\" + a + "  Common.zip\n") << "Common.zip" << QByteArray();
    QTest::newRow("other case of the name") << QByteArray(a + "  common.zip\n") << "Common.zip" << QByteArray();
    // A repeated line that agrees with the first one does no harm, even when one is in text and
    // the other in binary form.
    QTest::newRow("same digest twice") << QByteArray(a + "  Common.zip\n" + a + " *Common.zip\n")
                                       << "Common.zip" << a;
    // A contradiction leaves the path without a digest. Neither the first nor the last line wins,
    // so the package counts as not listed.
    QTest::newRow("two different digests") << QByteArray(a + "  Common.zip\n" + b + "  Common.zip\n")
                                           << "Common.zip" << QByteArray();
}

void TestPackageChecks::parseList()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, path);
    QFETCH(QByteArray, digest);

    const CPackageChecks checks = CPackageChecks::Parse(list);
    // The digest is held as raw bytes. One that is not found is empty, and its hex form is empty
    // too, which matches the empty column of the table.
    QCOMPARE(checks.DigestForPath(path).toHex(), digest);
}

// The path below the base is the key into the list, so these rows decide which addresses can be
// matched with a line at all.
void TestPackageChecks::relativePath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");  // empty: not below the base

    const QString base = QStringLiteral("http://127.0.0.1:8765/Setup_install/");
    QTest::newRow("file") << base + "Common.zip" << base << "Common.zip";
    QTest::newRow("sub-folder") << base + "OEM/lumivex/lumivex.cfg" << base << "OEM/lumivex/lumivex.cfg";
    // The list holds plain names, so the address is decoded before the lookup: "usb%20dmx.zip"
    // becomes "usb dmx.zip".
    QTest::newRow("encoded") << base + "Win/usb%20dmx.zip" << base << "Win/usb dmx.zip";
    QTest::newRow("base without slash") << base + "Common.zip" << "http://127.0.0.1:8765/Setup_install"
                                        << "Common.zip";
    QTest::newRow("other host") << "http://127.0.0.2:8765/Setup_install/Common.zip" << base << "";
    QTest::newRow("other port") << "http://127.0.0.1:8766/Setup_install/Common.zip" << base << "";
    QTest::newRow("other scheme") << "https://127.0.0.1:8765/Setup_install/Common.zip" << base << "";
    // The folder name has to match as a whole. "Setup_install2" begins with "Setup_install" but is
    // another folder.
    QTest::newRow("sibling folder") << "http://127.0.0.1:8765/Setup_install2/Common.zip" << base << "";
    QTest::newRow("parent folder") << "http://127.0.0.1:8765/Common.zip" << base << "";
    // An address with a query gives no path, although its file name is listed.
    QTest::newRow("query") << base + "Common.zip?v=2" << base << "";
}

void TestPackageChecks::relativePath()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QFETCH(QString, path);

    QCOMPARE(CPackageChecks::RelativePath(url, base), path);
    // This list names Common.zip alone, so a digest must be found exactly when the path is
    // "Common.zip". The sub-folder rows have a valid path and still get none.
    const CPackageChecks checks = CPackageChecks::Parse(SumLine(QStringLiteral("Common.zip"), "x"));
    QCOMPARE(checks.DigestForUrl(url, base).isEmpty(), path != QLatin1String("Common.zip"));
}

// The first row is valid and most others change one part of it, so a wrong result points to the
// part that was not checked.
void TestPackageChecks::verifySignature_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");

    const QByteArray list = SumsOf(Packages);
    const QByteArray signature = m_key.Sign(list);
    // An Ed25519 signature has 64 bytes. The rows with 63 and 65 bytes rely on this.
    QCOMPARE(signature.size(), 64);
    const QString key = m_key.PublicHex();
    QByteArray changedList = list;
    // Swaps one hex digit of the first digest. The choice between 'a' and 'b' makes sure that the
    // digit really changes.
    changedList[3] = changedList[3] == 'a' ? 'b' : 'a';
    QByteArray changedSignature = signature;
    // Flips the lowest bit of one byte, so the length stays right and the content alone is wrong.
    changedSignature[40] = char(changedSignature[40] ^ 1);

    QTest::newRow("good") << key << list << signature << true;
    // Key text as a tool prints it is accepted: the case of the digits and a line feed at the end
    // do not matter. releaseToolOutputVerifies() depends on this.
    QTest::newRow("key in capitals, with a line feed") << key.toUpper() + "\n" << list << signature << true;
    QTest::newRow("changed list") << key << changedList << signature << false;
    QTest::newRow("changed signature") << key << list << changedSignature << false;
    QTest::newRow("other key") << m_otherKey.PublicHex() << list << signature << false;
    QTest::newRow("signed by the other key") << key << list << m_otherKey.Sign(list) << false;
    QTest::newRow("short signature") << key << list << signature.left(63) << false;
    QTest::newRow("long signature") << key << list << QByteArray(signature + '\0') << false;
    QTest::newRow("no signature") << key << list << QByteArray() << false;
    // 62 digits decode cleanly but give 31 bytes, one too few for a key.
    QTest::newRow("short key") << key.left(62) << list << signature << false;
    QTest::newRow("key not hex") << "z" + key.mid(1) << list << signature << false;
    QTest::newRow("no key") << QString() << list << signature << false;
}

void TestPackageChecks::verifySignature()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, signature);
    QFETCH(bool, valid);

    QCOMPARE(VerifyEd25519(key, data, signature), valid);
}

// What the vendor's release tool writes is what the installer reads and accepts.
void TestPackageChecks::releaseToolOutputVerifies()
{
    const QString tool = QStringLiteral(SETUP_SOURCE_DIR "/tools/sign_release.sh");
    // The test needs outside programs, so it is skipped and not failed where openssl or the script
    // is absent.
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() || !QFileInfo::exists(tool))
        QSKIP("openssl or the release tool is not available");

    const QString keyFile = m_dir->filePath(QStringLiteral("release_key.pem"));
    // Makes a fresh private key for this run, so no key has to be kept with the tests.
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                QStringLiteral("-out"), keyFile}),
             0);
    const QString tree = m_dir->filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/Win")));
    QFile package(tree + QStringLiteral("/Win/Showrun.zip"));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write("zip bytes");
    package.close();

    QProcess sign;
    // Called with key file and tree, the tool leaves SHA256SUMS and SHA256SUMS.sig in the tree
    // itself.
    sign.start(QStringLiteral("bash"), {tool, keyFile, tree});
    QVERIFY(sign.waitForFinished(30000));
    QCOMPARE(sign.exitCode(), 0);
    QProcess publicKey;
    publicKey.start(QStringLiteral("bash"), {tool, QStringLiteral("--public-key"), keyFile});
    QVERIFY(publicKey.waitForFinished(30000));
    // Passed on as printed, without trimming, so the installer's check has to cope with the tool's
    // own output form.
    const QString hex = QString::fromLatin1(publicKey.readAllStandardOutput());

    const QByteArray list = readOrMissing(tree + QStringLiteral("/SHA256SUMS"));
    QVERIFY(VerifyEd25519(hex, list, readOrMissing(tree + QStringLiteral("/SHA256SUMS.sig"))));
    // The same list and signature must fail with an unrelated key. Without this the check above
    // would also pass if everything were accepted.
    QVERIFY(!VerifyEd25519(m_key.PublicHex(), list, readOrMissing(tree + QStringLiteral("/SHA256SUMS.sig"))));
    QCOMPARE(CPackageChecks::Parse(list).DigestForPath(QStringLiteral("Win/Showrun.zip")).toHex(),
             Sha256Hex("zip bytes"));

    // The sizes beside the digests.
    QCOMPARE(CPackageChecks::ParseSizes(list).value(QStringLiteral("Win/Showrun.zip"), -1), qint64(9));
    // One package gives one entry: the release, expiry and size lines begin with # and are not
    // counted as digests.
    QCOMPARE(CPackageChecks::Parse(list).Count(), 1);

    // A first release, valid for 30 days, that sha256sum itself still checks.
    CReleaseRules::Header header = CReleaseRules::ParseHeader(list);
    QCOMPARE(header.release, qint64(1));
    // The tool took the time a little earlier than this line does, so a difference of less than
    // ten minutes is accepted.
    QVERIFY(qAbs(header.expires.secsTo(QDateTime::currentDateTimeUtc().addDays(30))) < 600);
    QProcess check;
    check.setWorkingDirectory(tree);
    // With --strict, sha256sum fails on badly formed lines. Exit code 0 therefore shows that the
    // extra # lines do not get in its way. It runs inside the tree because the listed paths are
    // relative.
    check.start(QStringLiteral("sha256sum"),
                {QStringLiteral("-c"), QStringLiteral("--strict"), QStringLiteral("SHA256SUMS")});
    QVERIFY(check.waitForFinished(30000));
    QCOMPARE(check.exitCode(), 0);
    QCOMPARE(check.readAllStandardOutput(), QByteArray("Win/Showrun.zip: OK\n"));

    // Runs the tool again with the options placed before the key file and the tree. A run that
    // does not end in time gives -1, which no caller takes for success.
    const auto signTree = [&](const QStringList& options) {
        QProcess again;
        again.start(QStringLiteral("bash"), QStringList{tool} + options + QStringList{keyFile, tree});
        return again.waitForFinished(30000) ? again.exitCode() : -1;
    };
    // Signing an unchanged tree again keeps its release; a changed file makes the next one, and
    // the number never goes back.
    QCOMPARE(signTree({QStringLiteral("--expires-in"), QStringLiteral("7")}), 0);
    header = CReleaseRules::ParseHeader(readOrMissing(tree + QStringLiteral("/SHA256SUMS")));
    QCOMPARE(header.release, qint64(1));
    QVERIFY(qAbs(header.expires.secsTo(QDateTime::currentDateTimeUtc().addDays(7))) < 600);
    // Opening with WriteOnly empties the file, so the new text replaces the old one. The tree now
    // differs from the one signed as release 1.
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write("new zip bytes");
    package.close();
    // Release 1 already stands for the old content, so asking for it again with changed files has
    // to fail.
    QVERIFY(signTree({QStringLiteral("--release"), QStringLiteral("1")}) != 0);
    // Without a number the tool takes the next one: the changed tree goes from 1 to 2.
    QCOMPARE(signTree({}), 0);
    QCOMPARE(CReleaseRules::ParseHeader(readOrMissing(tree + QStringLiteral("/SHA256SUMS"))).release, qint64(2));
    // Going back from 2 to 1 is refused. The next call shows that a jump ahead, from 2 to 10, is
    // allowed even though no file has changed.
    QVERIFY(signTree({QStringLiteral("--release"), QStringLiteral("1")}) != 0);
    QCOMPARE(signTree({QStringLiteral("--release"), QStringLiteral("10"), QStringLiteral("--expires"),
                       QStringLiteral("2026-01-02T03:04:05Z")}),
             0);
    const QByteArray resigned = readOrMissing(tree + QStringLiteral("/SHA256SUMS"));
    // The release comes first and the expiry second, and the given time is written exactly as it
    // was passed.
    QVERIFY(resigned.startsWith("# release 10\n# expires 2026-01-02T03:04:05Z\n"));
    QVERIFY(VerifyEd25519(hex, resigned, readOrMissing(tree + QStringLiteral("/SHA256SUMS.sig"))));
}

// Release and expiry are judged separately: a bad or contradictory value drops out, giving -1 or
// no time, while the other one is still read.
void TestPackageChecks::releaseHeader_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<qint64>("release");
    QTest::addColumn<QString>("expires");  // empty: none

    const QByteArray sum = SumLine(QStringLiteral("Common.zip"), "c");
    const QByteArray expires = "# expires 2027-01-31T12:00:00Z\n";
    QTest::newRow("both, before the sums")
        << QByteArray("# release 12\n" + expires + sum) << qint64(12) << "2027-01-31T12:00:00Z";
    QTest::newRow("CRLF, among the sums") << QByteArray(sum + "# release 7\r\n# expires 2027-01-31T12:00:00Z\r\n" + sum)
                                          << qint64(7) << "2027-01-31T12:00:00Z";
    QTest::newRow("none") << sum << qint64(-1) << "";
    // Repeated lines that agree count once; the two rows that follow show that lines which
    // disagree cancel the value.
    QTest::newRow("the same twice") << QByteArray("# release 3\n# release 3\n" + expires + expires) << qint64(3)
                                    << "2027-01-31T12:00:00Z";
    QTest::newRow("two releases") << QByteArray("# release 3\n# release 4\n" + expires) << qint64(-1)
                                  << "2027-01-31T12:00:00Z";
    QTest::newRow("two expiry times") << QByteArray("# release 3\n" + expires + "# expires 2030-01-01T00:00:00Z\n")
                                      << qint64(3) << "";
    QTest::newRow("not a number") << QByteArray("# release 3a\n" + expires) << qint64(-1) << "2027-01-31T12:00:00Z";
    QTest::newRow("negative") << QByteArray("# release -3\n" + expires) << qint64(-1) << "2027-01-31T12:00:00Z";
    // A time without the Z could mean any zone, so it does not count as an expiry time.
    QTest::newRow("local time") << QByteArray("# release 3\n# expires 2027-01-31T12:00:00\n") << qint64(3) << "";
    // February has no 30th day. The date is refused and not moved on into March.
    QTest::newRow("no such day") << QByteArray("# release 3\n# expires 2027-02-30T12:00:00Z\n") << qint64(3) << "";
}

void TestPackageChecks::releaseHeader()
{
    QFETCH(QByteArray, list);
    QFETCH(qint64, release);
    QFETCH(QString, expires);

    const CReleaseRules::Header header = CReleaseRules::ParseHeader(list);
    QCOMPARE(header.release, release);
    // For a UTC time ISODate ends in Z, so the text can be compared directly with the one in the
    // list. A missing time is compared as an empty string.
    QCOMPARE(header.expires.isValid() ? header.expires.toString(Qt::ISODate) : QString(), expires);
    // The digest lines are read as before.
    if (list.contains("Common.zip"))
        QCOMPARE(CPackageChecks::Parse(list).DigestForPath(QStringLiteral("Common.zip")).toHex(), Sha256Hex("c"));
}

// Each refused row has one reason for its refusal and is in order otherwise, so the exact message
// shows which rule applied. In those rows the recorded release must come out as it went in.
void TestPackageChecks::releaseRules_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<qint64>("installed");
    QTest::addColumn<QByteArray>("versions");  // Versions.ini as the start-up read it
    QTest::addColumn<QString>("refusal");  // empty: the run installs
    QTest::addColumn<qint64>("recorded");  // the release recorded afterwards

    const QDateTime later = NextMonth();
    const QByteArray release3 = ReleaseSums(Packages, 3, later);
    QTest::newRow("first installation") << true << release3 << qint64(-1) << VersionsText << "" << qint64(3);
    QTest::newRow("higher release") << true << release3 << qint64(2) << VersionsText << "" << qint64(3);
    // An equal number is accepted, so an installed release can be repaired. Refusal begins when
    // the installed number is higher, as in the next row with 3 against 4.
    QTest::newRow("same release repairs") << true << release3 << qint64(3) << VersionsText << "" << qint64(3);
    QTest::newRow("older release") << true << release3 << qint64(4) << VersionsText
                                   << "The server offers an older release (3) than the one installed (4). "
                                      "Nothing was changed on this computer."
                                   << qint64(4);
    // Release 5 is newer than the installed 4, so the expiry time is the one thing that can stop
    // this run.
    QTest::newRow("expired") << true << ReleaseSums(Packages, 5, QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC))
                             << qint64(4) << VersionsText
                             << "The package list on the server could not be verified: it expired on 2026-01-02 03:04 "
                                "UTC. Nothing was changed on this computer."
                             << qint64(4);
    // Versions.ini is listed here, so the missing release and expiry lines are what the message
    // has to name.
    const QByteArray noHeader = SumLine(QStringLiteral("Versions.ini"), VersionsText) + SumsOf(Packages);
    QTest::newRow("no release with a key") << true << noHeader << qint64(-1) << VersionsText
                                           << "The package list on the server could not be verified: it names no "
                                              "release number and expiry time. Nothing was changed on this computer."
                                           << qint64(-1);
    QTest::newRow("Versions.ini not the listed one")
        << true << release3 << qint64(2) << QByteArray("Showrun=2.0\nConsola=3.0\n")
        << "The package list on the server could not be verified: Versions.ini does not match its line in "
           "SHA256SUMS. Nothing was changed on this computer."
        << qint64(2);
    QByteArray unlisted = release3;
    // Takes out the whole line, digest and name, and leaves the rest of the list as it was. The
    // list is signed later, in the test itself, so the signature still fits.
    unlisted.replace(SumLine(QStringLiteral("Versions.ini"), VersionsText), "");
    QTest::newRow("Versions.ini not listed") << true << unlisted << qint64(2) << VersionsText
                                             << "The package list on the server could not be verified: it does not "
                                                "list Versions.ini. Nothing was changed on this computer."
                                             << qint64(2);
    // Without a key a plain list is enough. It names no release, so none is recorded.
    QTest::newRow("no key, no release") << false << SumsOf(Packages) << qint64(-1) << VersionsText << "" << qint64(-1);
    // The release and Versions.ini rules do not depend on the key: if an unsigned list carries
    // these lines, they are still enforced.
    QTest::newRow("no key, older release") << false << release3 << qint64(4) << VersionsText
                                           << "The server offers an older release (3) than the one installed (4). "
                                              "Nothing was changed on this computer."
                                           << qint64(4);
    QTest::newRow("no key, Versions.ini changed")
        << false << release3 << qint64(-1) << QByteArray("Showrun=9\n")
        << "The package list on the server could not be verified: Versions.ini "
           "does not match its line in SHA256SUMS. Nothing was changed on this "
           "computer."
        << qint64(-1);
}

// A list is used only when its release is not older than the installed one, it has not expired
// and the Versions.ini the versions came from is the listed one; otherwise nothing is changed.
void TestPackageChecks::releaseRules()
{
    QFETCH(bool, keyed);
    QFETCH(QByteArray, list);
    QFETCH(qint64, installed);
    QFETCH(QByteArray, versions);
    QFETCH(QString, refusal);
    QFETCH(qint64, recorded);

    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), list);
    if (keyed) {
        // The signature is made from the served bytes, so it is correct in all keyed rows and the
        // refusal must come from the rules behind it.
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS.sig"), m_key.Sign(list));
        PublicKey = m_key.PublicHex();
    }
    // Set before the manager exists, so LoadRelease() gives the row's number whenever the manager
    // asks for it.
    RecordedRelease = installed;
    RecordingManager manager;
    Prepare(manager);
    // Has to come after Prepare(), which fills in VersionsText.
    manager.m_remoteVersionsText = versions;
    // The spies are connected before StartInstall(), so nothing emitted during the call itself is
    // missed.
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.StartInstall();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    if (refusal.isEmpty()) {
        QCOMPARE(Texts(messages).last(), "Successfull ( " + manager.m_installDir + " ).");
    } else {
        QCOMPARE(Texts(messages).last(), "Failed\n\n" + refusal);
        // A refused run ends before Install(), so no step is recorded and no archive has been
        // requested either.
        QVERIFY(manager.calls.isEmpty());
        QCOMPARE(m_server->requestedPaths().filter(QStringLiteral(".zip")), QStringList());
    }
    QCOMPARE(RecordedRelease, recorded);
}

// The kept list is of release 2, the number ServeList() writes. The rows differ in what is
// recorded as installed and in whether its Versions.ini is still in the cache.
void TestPackageChecks::keptListRepairsItsOwnRelease_data()
{
    QTest::addColumn<qint64>("installed");  // the release recorded when the server is out of reach
    QTest::addColumn<bool>("versionsKept");
    QTest::addColumn<QString>("refusal");  // empty: the repair installs

    const QString prefix = QStringLiteral("The server could not be reached, and ");
    QTest::newRow("same release") << qint64(2) << true << "";
    QTest::newRow("a newer release installed since")
        << qint64(3) << true
        << prefix
               + "the package list kept from an earlier run is of an older release (2) than the one installed (3). "
                 "Nothing was changed on this computer.";
    QTest::newRow("no release recorded")
        << qint64(-1) << true
        << prefix
               + "the package list kept from an earlier run (release 2) only repairs an installation of that "
                 "release. Nothing was changed on this computer.";
    QTest::newRow("its Versions.ini gone from the cache")
        << qint64(2) << false
        << prefix
               + "the Versions.ini of the package list kept from an earlier run is no longer in the package cache. "
                 "Nothing was changed on this computer.";
}

// The kept list of an earlier run repairs an installation of its own release only, and records
// the versions of that release, whatever the start-up read from the server.
void TestPackageChecks::keptListRepairsItsOwnRelease()
{
    QFETCH(qint64, installed);
    QFETCH(bool, versionsKept);
    QFETCH(QString, refusal);

    // The first run fills the cache with the packages, the list with its signature and
    // Versions.ini. The second run has nothing else to work from.
    ServeList(Packages, true);
    {
        RecordingManager first;
        RunCached(first);
        QCOMPARE(first.calls.last(), QStringLiteral("Finish 1"));
    }
    QCOMPARE(RecordedRelease, qint64(2));
    // From here on nothing answers at the base address, so the second run has to fall back on the
    // kept list.
    m_server.reset();
    RecordedRelease = installed;
    // Versions.ini lies in the cache under its SHA-256 digest, like the packages. The list itself
    // stays, so the missing versions are the one reason for refusal.
    if (!versionsKept)
        QVERIFY(QFile::remove(CacheDir() + QLatin1Char('/') + QString::fromLatin1(Sha256Hex(VersionsText))));
    // The start-up of the repair read newer versions than the kept release's.
    RemoteVersion[Showrun] = RemoteVersion[Consola] = QStringLiteral("3.0");
    SelectedName[Showrun] = QStringLiteral("Showrun");
    SelectedName[Consola] = QStringLiteral("Consola");

    RecordingManager repair;
    QSignalSpy messages(&repair, &CSetupManager::message);
    Prepare(repair);
    repair.m_remoteVersionsText = "Showrun=3.0\nConsola=3.0\n";
    RunCached(repair);
    if (refusal.isEmpty()) {
        QCOMPARE(Texts(messages).last(), "Successfull ( " + repair.m_installDir + " ).");
        // The file names version 2.0 from the kept release and not the 3.0 set above. Products
        // without a version still get their line, with nothing behind the equals sign.
        QCOMPARE(readOrMissing(repair.m_installDir + QStringLiteral("/Versions.ini")),
                 QByteArray("Showrun=2.0\nConsola=2.0\nConsola2=\nBrixel=\nAirlume=\nVolumo="));
    } else {
        QCOMPARE(Texts(messages).last(), "Failed\n\n" + refusal);
        QVERIFY(repair.calls.isEmpty());
        // A refused repair leaves the recorded number as it was, so it still describes what is
        // installed.
        QCOMPARE(RecordedRelease, installed);
    }
}

// Sizes stand in comment lines of the form "# size 123 Win/A.zip". -1 means that no usable size
// was found.
void TestPackageChecks::parseSizes_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    const QByteArray digest = QByteArray(64, 'a') + "  Win/A.zip\n";
    QTest::newRow("listed") << digest + "# size 123 Win/A.zip\n" << "Win/A.zip" << qint64(123);
    QTest::newRow("CR LF") << digest + "# size 5 Win/A.zip\r\n" << "Win/A.zip" << qint64(5);
    // The path reaches to the end of the line, so "a b.cfg" is one name and not two.
    QTest::newRow("path with a space") << QByteArray("# size 7 OEM/a b.cfg\n") << "OEM/a b.cfg" << qint64(7);
    QTest::newRow("not listed") << digest << "Win/A.zip" << qint64(-1);
    // As with digests, two different values cancel each other, while the same value twice in the
    // next row is accepted.
    QTest::newRow("two sizes: neither") << QByteArray("# size 1 A\n# size 2 A\n") << "A" << qint64(-1);
    QTest::newRow("same size twice") << QByteArray("# size 2 A\n# size 2 A\n") << "A" << qint64(2);
    QTest::newRow("not a number") << QByteArray("# size 1x A\n") << "A" << qint64(-1);
    QTest::newRow("negative") << QByteArray("# size -4 A\n") << "A" << qint64(-1);
    // The 4 is the size here and must not be taken for a path.
    QTest::newRow("no path") << QByteArray("# size 4\n") << "4" << qint64(-1);
    QTest::newRow("other comment") << QByteArray("# release 3\n") << "3" << qint64(-1);
}

void TestPackageChecks::parseSizes()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QCOMPARE(CPackageChecks::ParseSizes(list).value(path, -1), size);
}

void TestPackageChecks::checkedInstall_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("before");  // requests before the first package

    // A list that cannot be fetched is asked for twice. Without a key the run then carries on
    // unchecked.
    QTest::newRow("no key, no list") << "none" << QStringList{"GET /Setup_install/SHA256SUMS",
                                                              "GET /Setup_install/SHA256SUMS"};
    QTest::newRow("no key, a list") << "list" << QStringList{"GET /Setup_install/SHA256SUMS"};
    QTest::newRow("key, signed list") << "signed" << QStringList{"GET /Setup_install/SHA256SUMS",
                                                                 "GET /Setup_install/SHA256SUMS.sig"};
}

// A whole run through StartInstall(): every package is installed as without checks.
void TestPackageChecks::checkedInstall()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, before);

    // A run with a key needs the release, expiry and Versions.ini lines, so the signed case gets a
    // full list. The plain one does without them.
    const QByteArray sums = mode == QLatin1String("signed") ? ReleaseSums(Packages, 4, NextMonth()) : SumsOf(Packages);
    if (mode != QLatin1String("none"))
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), sums);
    if (mode == QLatin1String("signed")) {
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS.sig"), m_key.Sign(sums));
        PublicKey = m_key.PublicHex();
    }

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.StartInstall();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    // Compares the whole request log: the list files come first, then each package once and in
    // order.
    QCOMPARE(m_server->requestedPaths(), before + Gets(Packages));
    QStringList changes{"Install",
                        "RemoveProducts",
                        "SaveInstallPath",
                        "Extract Common.zip",
                        "Extract Firmwares.zip",
                        "Copy Firmwares.ini",
                        "Copy lumivex.cfg",
                        "Extract Manuals.zip",
                        "Extract Profiles.zip",
                        "Finish 1"};
    // The release is recorded before the first file is placed.
    if (mode == QLatin1String("signed"))
        changes.insert(3, QStringLiteral("SaveRelease 4"));
    // The release goes in at index 3, behind SaveInstallPath and ahead of the first Extract. A run
    // broken off while files are being placed has therefore recorded its release already.
    QCOMPARE(manager.calls, changes);
    QCOMPARE(Texts(messages).first(), QStringLiteral("Downloading SHA256SUMS"));
    QCOMPARE(Texts(messages).last(), "Successfull ( " + manager.m_installDir + " ).");
    // The file arrives directly in the install folder, without the OEM/lumivex folders of its path
    // on the server.
    QCOMPARE(readOrMissing(manager.m_installDir + QStringLiteral("/lumivex.cfg")), ContentOf("OEM/lumivex/lumivex.cfg"));
    // The list files are not installed.
    QVERIFY(!QFileInfo::exists(manager.m_installDir + QStringLiteral("/SHA256SUMS")));
    QVERIFY(!QFileInfo::exists(manager.m_installDir + QStringLiteral("/SHA256SUMS.sig")));
    // The temporary folder is gone when done is emitted, so a finished run leaves no downloads
    // behind.
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

// The server answers normally but with other bytes than the list promises, as a login page of a
// network would. The digest is the only thing that can tell.
void TestPackageChecks::corruptedPackageRefused()
{
    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), SumsOf(Packages));
    m_server->setBody(QStringLiteral("/Setup_install/Firmwares.zip"), "<html>captive portal</html>");

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    QStringList tempFilesAfterRefusal;
    // The handler runs while the download is under way, because the folder is removed at the end
    // of the run. Each match overwrites the earlier one, so the listing for Firmwares.ini is what
    // remains.
    connect(&manager, &CSetupManager::message, this, [&](const QString& text) {
        // Shown for Firmwares.zip and again for Firmwares.ini, the package after the refused one.
        if (text == QLatin1String("Downloading Firmwares"))
            tempFilesAfterRefusal = QDir(manager.m_tempDir).entryList(QDir::Files | QDir::Hidden);
    });
    manager.StartInstall();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    // Fetched twice, then reported; the next package is still fetched, but nothing is changed.
    QCOMPARE(m_server->requestedPaths().count(QStringLiteral("GET /Setup_install/Firmwares.zip")), 2);
    QVERIFY(m_server->requestedPaths().contains(QStringLiteral("GET /Setup_install/Firmwares.ini")));
    QCOMPARE(manager.m_missingFiles, QStringList{"Firmwares.zip"});
    QCOMPARE(Texts(messages).last(), QStringLiteral("Failed\n\nWARNING - Missing files :\n\nFirmwares.zip\n\n"
                                                     "Nothing was changed on this computer."));
    // Install starts the downloads, and RemoveProducts comes after them. With a package missing
    // the run goes straight to the failed Finish, so the old installation stays.
    QCOMPARE(manager.calls, (QStringList{"Install", "Finish 0"}));
    QVERIFY(!QFileInfo::exists(manager.m_installDir + QStringLiteral("/Firmwares.zip")));
    // The refused bytes were not left in the temporary folder either.
    QCOMPARE(tempFilesAfterRefusal, QStringList{"Common.zip"});
}

// Packages the list does not name, and packages outside the server's folder, are not fetched.
void TestPackageChecks::unlistedPackages()
{
    QStringList listed = Packages;
    listed.removeAll(QStringLiteral("Manuals.zip"));
    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), SumsOf(listed));
    // The file really is on the server, so it is missing for one reason: it lies outside the base
    // folder and can have no line in the list.
    m_server->setBody(QStringLiteral("/Elsewhere/Tool.zip"), "tool");

    RecordingManager manager;
    Prepare(manager);
    manager.platformUrls << m_server->baseUrl() + QStringLiteral("Elsewhere/Tool.zip");
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.StartInstall();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    QCOMPARE(m_server->requestedPaths(), QStringList{"GET /Setup_install/SHA256SUMS"} + Gets(listed));
    // Reported by file name alone, in the order of the packages, with the platform's own at the
    // end.
    QCOMPARE(manager.m_missingFiles, (QStringList{"Manuals.zip", "Tool.zip"}));
    // The package is announced like any other even though no request goes out for it.
    QVERIFY(Texts(messages).contains(QStringLiteral("Downloading Manuals")));
    QCOMPARE(manager.calls, (QStringList{"Install", "Finish 0"}));
    QVERIFY(Texts(messages).last().startsWith(QStringLiteral("Failed\n\nWARNING - Missing files :\n\nManuals.zip\nTool.zip")));
}

// A file that cannot be fetched is tried twice. A signature that arrives but does not fit is not
// asked for again, and a malformed key ends the run before the first request.
void TestPackageChecks::unverifiedListStops_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("requests");

    const QString sums = QStringLiteral("GET /Setup_install/SHA256SUMS");
    const QString sig = QStringLiteral("GET /Setup_install/SHA256SUMS.sig");
    QTest::newRow("no list") << "no list" << QStringList{sums, sums};
    QTest::newRow("no signature") << "no signature" << QStringList{sums, sig, sig};
    QTest::newRow("signed by another key") << "other key" << QStringList{sums, sig};
    QTest::newRow("list changed after signing") << "changed" << QStringList{sums, sig};
    QTest::newRow("malformed key") << "bad key" << QStringList();
}

// With a key, a list that cannot be verified ends the run before anything is changed.
void TestPackageChecks::unverifiedListStops()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, requests);

    const QByteArray sums = SumsOf(Packages);
    PublicKey = fault == QLatin1String("bad key") ? QStringLiteral("not a key") : m_key.PublicHex();
    if (fault != QLatin1String("no list")) {
        QByteArray served = sums;
        // The signature below is made from the list without this line, so one added package is
        // enough to make it wrong.
        if (fault == QLatin1String("changed"))
            served += SumLine(QStringLiteral("Win/Extra.zip"), "extra");
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), served);
    }
    if (fault != QLatin1String("no signature")) {
        const TestKey& signer = fault == QLatin1String("other key") ? m_otherKey : m_key;
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS.sig"), signer.Sign(sums));
    }

    RecordingManager manager;
    Prepare(manager);
    // Stands for an existing installation. It has to be the one file in the folder when the run
    // has ended.
    QFile marker(manager.m_installDir + QStringLiteral("/Showrun.exe"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.StartInstall();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    // Gives the event loop time for a late request or a second done signal, which the checks below
    // would then catch.
    QTest::qWait(50);

    QVERIFY(manager.calls.isEmpty());  // no Install, RemoveProducts, SaveInstallPath or Finish
    QCOMPARE(m_server->requestedPaths(), requests);
    QCOMPARE(done.count(), 1);
    const QString result = Texts(messages).last();
    QVERIFY2(result.startsWith(QStringLiteral("Failed\n\nThe package list on the server could not be verified")),
             qPrintable(result));
    QVERIFY(result.endsWith(QStringLiteral("Nothing was changed on this computer.")));
    QCOMPARE(QDir(manager.m_installDir).entryList(QDir::Files), QStringList{"Showrun.exe"});
}

// The two rows stop the run at each of its two list requests, since a cancel has to work while
// either one is open.
void TestPackageChecks::cancelDuringListFetch_data()
{
    QTest::addColumn<QString>("stalled");
    QTest::newRow("list") << "SHA256SUMS";
    QTest::newRow("signature") << "SHA256SUMS.sig";
}

void TestPackageChecks::cancelDuringListFetch()
{
    QFETCH(QString, stalled);

    const QByteArray sums = SumsOf(Packages);
    PublicKey = m_key.PublicHex();
    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), sums);
    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS.sig"), m_key.Sign(sums));
    // Both files are on offer, but the answer for one of them gets stuck, so the run is still
    // waiting when the cancel arrives.
    m_server->setStallAfter(QStringLiteral("/Setup_install/") + stalled, 2);

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.StartInstall();
    const QString stalledRequest = QStringLiteral("GET /Setup_install/") + stalled;
    // Waits until the server has seen the request, so the cancel hits a download in progress and
    // not a run that has yet to begin.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestedPaths().contains(stalledRequest), 10000);
    QTest::qWait(50);
    QCOMPARE(done.count(), 0);

    manager.m_downloader.downloadCanceled();
    // No event loop runs between the cancel and this check, so done has to be emitted within the
    // call.
    QCOMPARE(done.count(), 1);
    // A cancelled run says just "Failed". It gives no reason, unlike a list that was refused.
    QCOMPARE(Texts(messages), (QStringList{"Downloading SHA256SUMS", "Failed"}));
    // A second cancel (the wizard closing) and the rest of the event loop change nothing.
    manager.m_downloader.downloadCanceled();
    QTest::qWait(200);
    QCOMPARE(done.count(), 1);
    QVERIFY(manager.calls.isEmpty());
    // Cancelling the list must not lead on to its signature, nor cancelling the signature to a
    // package.
    QCOMPARE(m_server->requestedPaths().last(), stalledRequest);
}

// The wait macro returns from this helper alone when it fails, so a caller has to check the
// outcome itself, for example through the last recorded step.
void TestPackageChecks::RunCached(RecordingManager& manager)
{
    Prepare(manager);
    manager.m_cache.SetFolder(CacheDir());
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.StartInstall();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
}

// The signed form also sets PublicKey, so the runs that follow demand a signature. Its release
// number 2 is the one keptListRepairsItsOwnRelease() expects.
void TestPackageChecks::ServeList(const QStringList& packages, bool signedList)
{
    const QByteArray sums = signedList ? ReleaseSums(packages, 2, NextMonth()) : SumsOf(packages);
    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), sums);
    if (signedList) {
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS.sig"), m_key.Sign(sums));
        PublicKey = m_key.PublicHex();
    }
}

void TestPackageChecks::cacheKeepsCheckedFiles()
{
    CPackageCache cache;
    const QString source = m_dir->filePath(QStringLiteral("a.zip"));
    QVERIFY(MakeZip(source, {{QStringLiteral("file"), QByteArray(4000, 'a')}}));
    const QByteArray content = readOrMissing(source);
    // The cache is asked with the raw digest, while the file in its folder carries the hex form as
    // its name.
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    // Without a folder nothing is kept.
    cache.Store(digest, source);
    QVERIFY(!cache.Contains(digest));

    cache.SetFolder(CacheDir());
    cache.Store(digest, source);
    QFile::remove(source);  // the cache does not depend on the stored file
    // Take() compares the copy with its digest before it reports success, as the damaged file
    // further down shows.
    QVERIFY(cache.Take(digest, m_dir->filePath(QStringLiteral("taken.zip"))));
    QCOMPARE(readOrMissing(m_dir->filePath(QStringLiteral("taken.zip"))), content);

    // A damaged copy is not handed out, and is dropped.
    const QString blob = CacheDir() + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
    {
        // ReadWrite opens the file without emptying it, so a single byte at offset 100 is
        // replaced. The block closes the file, which puts the change on disk before Take() reads
        // it.
        QFile file(blob);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("X");
    }
    QVERIFY(!cache.Take(digest, m_dir->filePath(QStringLiteral("again.zip"))));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("again.zip"))));
    // The failed Take() has removed the entry, so a later run downloads the package and does not
    // meet the same damage again.
    QVERIFY(!cache.Contains(digest));

    // Over the limit, the least recently used go first, and what the run needs goes last.
    QList<QByteArray> digests;
    for (int i = 0; i < 4; ++i) {
        const QByteArray bytes(1000, char('a' + i));
        const QString path = m_dir->filePath(QStringLiteral("f%1").arg(i));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        digests << QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        cache.Store(digests.last(), path);
        QFile blobFile(CacheDir() + QLatin1Char('/') + QString::fromLatin1(digests.last().toHex()));
        QVERIFY(blobFile.open(QIODevice::ReadOnly));
        // The four files are made within moments of each other, so their times are set one second
        // apart: file 0 is the oldest and file 3 the newest. setFileTime() needs an open file.
        blobFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-100 + i), QFileDevice::FileModificationTime);
    }
    cache.SetLimit(2500);
    // The four files hold 4000 bytes. File 0 is the oldest but is named as needed, so file 1 goes
    // and leaves 3000, then file 2 and leaves 2000, which is within 2500. Files 0 and 3 remain.
    cache.Trim({digests.at(0)});
    QCOMPARE((QList<bool>{cache.Contains(digests.at(0)), cache.Contains(digests.at(1)), cache.Contains(digests.at(2)),
                          cache.Contains(digests.at(3))}),
             (QList<bool>{true, false, false, true}));
}

// An update after one package changed downloads that package only; a kept copy that no longer
// matches its digest is downloaded again.
void TestPackageChecks::updateFetchesWhatChanged()
{
    ServeList(Packages, false);
    {
        RecordingManager first;
        RunCached(first);
        QCOMPARE(first.calls.last(), QStringLiteral("Finish 1"));
    }
    QCOMPARE(m_server->requestedPaths(), QStringList{"GET /Setup_install/SHA256SUMS"} + Gets(Packages));

    // No package has this name. It is used to get a valid archive with other content, which is
    // then served as Manuals.zip.
    const QByteArray manuals = ContentOf(QStringLiteral("Manuals-2.zip"));
    m_server->setBody(QStringLiteral("/Setup_install/Manuals.zip"), manuals);
    QByteArray sums = SumsOf(Packages);
    // Exchanges the digest alone, so the list keeps its order and its names.
    sums.replace(Sha256Hex(ContentOf(QStringLiteral("Manuals.zip"))), Sha256Hex(manuals));
    m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), sums);
    QFile damaged(CacheDir() + QLatin1Char('/') + QString::fromLatin1(Sha256Hex(ContentOf(QStringLiteral("Common.zip")))));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // Overwrites the first byte of the kept Common.zip, whose line in the list has not changed.
    damaged.write("X");
    damaged.close();
    // Forgets the requests of the first run, so the comparison below sees the update by itself.
    m_server->clearRequests();

    RecordingManager update;
    RunCached(update);
    // Common.zip is fetched because its copy is damaged and Manuals.zip because its digest is new.
    // The other four packages come from the cache without a request.
    QCOMPARE(m_server->requestedPaths(), (QStringList{"GET /Setup_install/SHA256SUMS", "GET /Setup_install/Common.zip",
                                                      "GET /Setup_install/Manuals.zip"}));
    // The steps are those of a full installation: the cache saves downloads but leaves no package
    // out.
    QCOMPARE(update.calls,
             (QStringList{"Install", "RemoveProducts", "SaveInstallPath", "Extract Common.zip", "Extract Firmwares.zip",
                          "Copy Firmwares.ini", "Copy lumivex.cfg", "Extract Manuals.zip", "Extract Profiles.zip",
                          "Finish 1"}));
    QCOMPARE(readOrMissing(update.m_installDir + QStringLiteral("/lumivex.cfg")), ContentOf("OEM/lumivex/lumivex.cfg"));
}

// The last row changes the key between the two runs, so a list that was accepted once is checked
// again when it is taken from the cache.
void TestPackageChecks::repairWithoutServer_data()
{
    QTest::addColumn<bool>("signedList");
    QTest::addColumn<bool>("keyChanged");
    QTest::addColumn<bool>("installs");

    QTest::newRow("no key") << false << false << true;
    QTest::newRow("signed list") << true << false << true;
    QTest::newRow("kept list not signed by the key") << true << true << false;
}

// With the server out of reach, the list of the last successful run is used, and every package
// comes from the cache.
void TestPackageChecks::repairWithoutServer()
{
    QFETCH(bool, signedList);
    QFETCH(bool, keyChanged);
    QFETCH(bool, installs);

    ServeList(Packages, signedList);
    {
        RecordingManager first;
        RunCached(first);
        QCOMPARE(first.calls.last(), QStringLiteral("Finish 1"));
    }
    m_server.reset();
    if (keyChanged)
        PublicKey = m_otherKey.PublicHex();

    RecordingManager repair;
    QSignalSpy messages(&repair, &CSetupManager::message);
    RunCached(repair);
    if (installs) {
        QCOMPARE(repair.calls.last(), QStringLiteral("Finish 1"));
        // All four archives of Packages were unpacked although no server was there to send them.
        QCOMPARE(repair.calls.filter(QStringLiteral("Extract")).size(), 4);
        QCOMPARE(readOrMissing(repair.m_installDir + QStringLiteral("/Firmwares.ini")), ContentOf("Firmwares.ini"));
    } else {
        // A kept list that fails its check ends the run just as a fresh one does, before
        // Install().
        QVERIFY(repair.calls.isEmpty());
        QVERIFY(Texts(messages).last().contains(QStringLiteral("could not be verified")));
    }
}

// A server that gives no answer for its list cannot hand out packages for the kept list of an
// earlier run: what the cache does not hold is missing, and nothing is changed.
void TestPackageChecks::keptListNeverFetchesPackages()
{
    ServeList(Packages, false);
    {
        RecordingManager first;
        RunCached(first);
        QCOMPARE(first.calls.last(), QStringLiteral("Finish 1"));
    }
    // Removes one package from the cache while the kept list still names it.
    const QString blob = CacheDir() + QLatin1Char('/') + QString::fromLatin1(Sha256Hex(ContentOf("Firmwares.ini")));
    QVERIFY(QFile::remove(blob));
    m_server.reset();

    RecordingManager repair;
    QSignalSpy messages(&repair, &CSetupManager::message);
    // Counts finished downloads, failed ones included, because there is no server left whose
    // request log could be read.
    QSignalSpy fetched(&repair.m_downloader, &CDownloadManager::finished);
    RunCached(repair);
    // Two attempts at the list, none at a package.
    QCOMPARE(fetched.count(), 2);
    QVERIFY2(Texts(messages).last().startsWith(QStringLiteral("Failed\n\nWARNING - Missing files :\n\nFirmwares.ini")),
             qPrintable(Texts(messages).last()));
    // Install may have been recorded, since it collects the packages. What counts is that the old
    // products were not removed.
    QVERIFY(!repair.calls.contains(QStringLiteral("RemoveProducts")));
}

// A server that publishes no list gets every package downloaded, whatever the cache holds.
void TestPackageChecks::noListNothingFromCache()
{
    ServeList(Packages, false);
    {
        RecordingManager first;
        RunCached(first);
    }
    // The server does answer here, with "not found". That means there is no list, so the run does
    // not turn to the kept one as it would with a server out of reach.
    m_server->setStatus(QStringLiteral("/Setup_install/SHA256SUMS"), 404);
    m_server->clearRequests();

    RecordingManager second;
    RunCached(second);
    QCOMPARE(second.calls.last(), QStringLiteral("Finish 1"));
    // Skips the two attempts at the list; what follows must be all the packages, even though the
    // cache holds copies of them.
    QCOMPARE(m_server->requestedPaths().mid(2), Gets(Packages));
}

// Supplies a main() with an event loop but no GUI, so the tests need no display. The moc output is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPackageChecks)
#include "tst_packagechecks.moc"
