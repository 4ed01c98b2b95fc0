/*
 * Runs the installation sequence of CSetupManager from the package list to the final message,
 * against a local HTTP server and a folder made for each test. RecordingManager stands in for a
 * platform: it logs the steps it is asked for, and the tests compare that log with the server's
 * requests and the message and done signals. Selections, versions, brand and BaseUrl are globals
 * shared with the code under test, so init() sets them up again before each test. A typical test
 * changes those globals, fills the server with ServeAll(), calls Prepare(), attaches its signal
 * spies, starts Install() and waits for done.
 */
#include <QtTest>

#include <functional>
#include <memory>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/CRunProgress.h"
#include "install/CSetupManager.h"
#include "install/ZipArchive.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/ZipFixture.h"
#include "support/TestFixture.h"
#include "support/TestFiles.h"

namespace {

// Index handed to SelectBrand(). It has to agree with the row of brandValues_data() whose id is
// "lumivex", because CommonPackages and the expected texts contain "lumivex.cfg".
constexpr int LumivexBrand = 1;

// A platform manager that records the platform steps it is asked for, appends packages of
// its own like a real platform and places files with a plain copy.
class RecordingManager : public CSetupManager
{
public:
    // Steps in the order they were asked for, as text. Several tests compare the whole list, so a
    // changed wording or an extra entry in an override below makes them fail.
    QStringList calls;
    QStringList platformPackages;  // below BaseUrl
    // Called inside Extract(), so a test can cancel, record a failure or really unpack in the
    // middle of a run. Without it an archive is only logged and nothing from it reaches the
    // installation folder.
    std::function<void(const QString&)> onExtract;
    std::function<void()> onRemoveProducts;
    QString failFinalStep;  // recorded as a failure of the platform's final steps
    bool unpackAhead = false;  // archives are unpacked on the worker while the next ones download
    bool staging = false;      // packages are only staged and then placed by PlaceStaged
    QString failStaged;        // recorded as a failure of PlaceStaged

    // The package name is ignored: a run stages either all of its packages or none.
    bool StagesPackage(const QString&) const override { return staging; }
    void PlaceStaged() override
    {
        calls << QStringLiteral("PlaceStaged");
        if (!failStaged.isEmpty())
            RecordFailure(failStaged);
    }

    // The base part fills m_packages and starts nothing, so the platform's packages can still be
    // added behind the common ones. StartDownloads() has to come last, once the list is complete.
    void Install() override
    {
        CSetupManager::Install();
        for (const QString& package : qAsConst(platformPackages))
            m_packages << BaseUrl + package;
        StartDownloads();
    }
    // The failure is recorded before the base Finish() runs, because that call produces the
    // result: the run then ends as "Failed" with this reason although it came here with success. A
    // bool is written as a digit, so the log reads "Finish 1" or "Finish 0".
    void Finish(bool success) override
    {
        calls << QStringLiteral("Finish %1").arg(success);
        if (success && !failFinalStep.isEmpty())
            RecordFailure(failFinalStep);
        CSetupManager::Finish(success);
    }
    // Unpacks nothing itself. The log entry comes before the hook, so it is there even when the
    // hook cancels the run or records a failure.
    void Extract(const QString& zipFile) override
    {
        calls << QStringLiteral("Extract ") + Relative(zipFile);
        if (onExtract)
            onExtract(zipFile);
    }
    void PlaceFile(const QString& source, const QString& target) override
    {
        calls << QStringLiteral("PlaceFile %1 %2").arg(Relative(source), Relative(target));
        // QFile::copy() does not overwrite, so an existing target, such as the Versions.ini of an
        // earlier installation, has to go first.
        QFile::remove(target);
        QFile::copy(source, target);
    }
    void RemoveProducts() override
    {
        calls << QStringLiteral("RemoveProducts");
        if (onRemoveProducts)
            onRemoveProducts();
    }
    void SaveInstallPath() override { calls << QStringLiteral("SaveInstallPath"); }
    QString AheadFolder(const QString& archive) const override
    {
        // An empty name tells the manager not to unpack this archive ahead. Otherwise each archive
        // gets a folder named after its file: "temp/Common.zip" is unpacked into
        // "temp/ahead/Common.zip", which keeps the contents of two archives apart.
        return unpackAhead ? m_tempDir + QStringLiteral("/ahead/") + QFileInfo(archive).fileName() : QString();
    }
    void MakeTempDir() override
    {
        // The temporary folder is really created and removed, and packages are really copied, by
        // the base class. These three overrides add only the log entry, made before the work.
        calls << QStringLiteral("MakeTempDir");
        CSetupManager::MakeTempDir();
    }
    void RemoveTempDir() override
    {
        calls << QStringLiteral("RemoveTempDir");
        CSetupManager::RemoveTempDir();
    }
    void CopyPackage(const QString& source, const QString& target) override
    {
        calls << QStringLiteral("Copy %1 %2").arg(Relative(source), Relative(target));
        CSetupManager::CopyPackage(source, target);
    }

    // "temp/x" or "install/x" for the manager's two folders.
    QString Relative(const QString& path) const
    {
        // The slash belongs to the prefix, so a neighbour such as "LxSetupTemp2/x" does not count
        // as inside "LxSetupTemp". The +1 then skips that slash: "<temp>/Common.zip" becomes
        // "temp/Common.zip". A path outside both folders comes back unchanged.
        if (path.startsWith(m_tempDir + QLatin1Char('/')))
            return QStringLiteral("temp/") + path.mid(m_tempDir.size() + 1);
        if (path.startsWith(m_installDir + QLatin1Char('/')))
            return QStringLiteral("install/") + path.mid(m_installDir.size() + 1);
        return path;
    }
};


// Replaces the content of an existing file and returns false if it cannot be opened or takes fewer
// bytes than given. The folder must exist already. The file is closed, and so flushed, when the
// object goes out of scope.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Every package of a full installation, below "/Setup_install/".
const QStringList CommonPackages{"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                                 "Manuals.zip", "Profiles.zip"};

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after every data row.
// A slot ending in "_data" supplies the rows for the slot of the same name and is not a test
// itself.
class TestInstallSequence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void brandValues_data();
    void brandValues();
    void tempDirRule();
    void installFolderParts_data();
    void installFolderParts();
    void uninstallSelectsEverything();
    void writeVersions();

    void packageList_data();
    void packageList();
    void fullRun();
    void failedPackages_data();
    void failedPackages();
    void finalMessages_data();
    void finalMessages();
    void cancelDuringDownload();
    void cancelWithoutApplications();
    void cancelWhileRunEndsOnce_data();
    void cancelWhileRunEndsOnce();
    void emptyListFinishesFromEventLoop();
    void cancelledRunLeavesTheNextAlone();
    void versionsAfterUpdatingOneProduct();
    void stagedArchivesCountOnceTheyArePlaced_data();
    void stagedArchivesCountOnceTheyArePlaced();
    void secondRunStartsAfresh();
    void stopsBeforeChanges_data();
    void stopsBeforeChanges();
    void failedStepEndsTheRun_data();
    void failedStepEndsTheRun();
    void unwrittenVersionFileFailsTheRun();
    void unpackingProgress_data();
    void unpackingProgress();

private:
    void ServeAll(const QStringList& packages);
    void Prepare(RecordingManager& manager);

    // Made anew for each test or data row, so faults set on the server and its list of requests do
    // not carry over into the next one.
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestInstallSequence::initTestCase()
{
    LoadResourcesAndTexts();
    // Many tests compare whole messages. If the texts did not load, the failure here keeps Qt Test
    // from running any of them.
    QVERIFY(!GetString(739).isEmpty());
}

void TestInstallSequence::init()
{
    // Later tests depend on the state left by these calls: fullRun(), for one, selects nothing
    // itself and still expects all six common packages, so applications, manuals and profiles have
    // to be selected by default.
    ResetSharedState();
    SelectBrand(LumivexBrand);
    SetCurrentLanguage(0);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->start());
    // Can only be set once the server runs, since the address comes from it. The slash at the end
    // is needed because package names are appended directly: BaseUrl + "OEM/lumivex/lumivex.cfg".
    BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
}

void TestInstallSequence::cleanup()
{
    // Also runs after a failed test, so a French row of finalMessages() that stops early does not
    // leave its language selected.
    m_server.reset();
    m_dir.reset();
    SetCurrentLanguage(0);
}

// Serves each package with its own name as content; a ".zip" is a real archive holding it.
void TestInstallSequence::ServeAll(const QStringList& packages)
{
    for (const QString& package : packages) {
        // The full package path goes into the content, so a copied file shows which package it
        // came from: "Lin/Tools.ZIP" is served as "content of Lin/Tools.ZIP".
        QByteArray body = "content of " + package.toUtf8();
        // The comparison respects case. "Lin/Tools.ZIP" is therefore served as plain text, which
        // fits the manager: it copies that package rather than unpacking it.
        if (package.endsWith(QLatin1String(".zip"))) {
            const QString zip = m_dir->filePath(QStringLiteral("served.zip"));
            // One work file serves all archives of the loop, and each of them is built from
            // nothing rather than on top of the previous one.
            QFile::remove(zip);
            QVERIFY(MakeZip(zip, {{QStringLiteral("file"), body}}));
            body = readOrMissing(zip);
        }
        m_server->setBody(QStringLiteral("/Setup_install/") + package, body);
    }
}

// Puts both folders of the manager below the test's own folder, so a run does not touch the real
// temporary folder. The installation folder is created here because tests place old files in it
// before the run; the temporary one is left for Install() to create.
void TestInstallSequence::Prepare(RecordingManager& manager)
{
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    manager.SetInstallDir(m_dir->filePath(QStringLiteral("Suite")));
    QDir().mkdir(manager.m_installDir);
}

void TestInstallSequence::brandValues_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");

    QTest::newRow("first row") << 0 << "oem" << "Oem";
    QTest::newRow("lumivex") << 1 << "lumivex" << "Lumivex";
    // Taken from BrandCount rather than a fixed index, so a brand added at the end of the table
    // shows up here as a failing row.
    QTest::newRow("last row") << BrandCount - 1 << "zentaro" << "Zentaro";
}

void TestInstallSequence::brandValues()
{
    QFETCH(int, brand);
    QFETCH(QString, id);
    QFETCH(QString, name);

    // The brand is chosen before the manager is built, in the same order as init() and the tests
    // that follow. For "lumivex" the derived names are "lumivex.cfg" and "setup_win_lumivex".
    SelectBrand(brand);
    CSetupManager manager;
    QCOMPARE(OemId, id);
    QCOMPARE(OemName, name);
    QCOMPARE(OemConfigFile, id + QStringLiteral(".cfg"));
    QCOMPARE(OemSetupName, QStringLiteral("setup_win_") + id);
    // Before any run the index is -1. Install() moves it to 0, which packageList() checks.
    QCOMPARE(manager.m_packageIndex, -1);
    QVERIFY(manager.m_installDir.isEmpty() && manager.m_previousInstallDir.isEmpty());
}

void TestInstallSequence::tempDirRule()
{
    const QString tmp = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (tmp.isEmpty())
        QSKIP("TMPDIR is not set");
    // absolutePath() drops a trailing slash, so TMPDIR set to "/tmp/" and to "/tmp" both give
    // "/tmp/LxSetupTemp".
    const QString expected = QDir(tmp).absolutePath() + QStringLiteral("/LxSetupTemp");
    // A folder left by an earlier run would make the check that construction creates nothing fail.
    QDir(expected).removeRecursively();

    CSetupManager manager;
    QCOMPARE(manager.m_tempDir, expected);
    // Construction creates nothing; the two operations create and remove the folder.
    QVERIFY(!QFileInfo::exists(expected));
    // Both operations have to bear being repeated. A second MakeTempDir() keeps what is in the
    // folder, and a second RemoveTempDir() finds nothing to remove. Since creating does not empty,
    // a run that wants an empty folder has to remove it first, as Install() does.
    manager.MakeTempDir();
    QVERIFY(QFileInfo(expected).isDir());
    QVERIFY(WriteFile(expected + QStringLiteral("/inside.zip"), "x"));
    manager.MakeTempDir();
    QVERIFY(QFileInfo::exists(expected + QStringLiteral("/inside.zip")));
    manager.RemoveTempDir();
    QVERIFY(!QFileInfo::exists(expected));
    manager.RemoveTempDir();
}

// The path is split at its last slash. "C:/Apps/Suite" gives "C:/Apps" and "Suite"; "/opt" has
// nothing before its slash, so the parent is empty. Without a slash both parts are the whole text.
void TestInstallSequence::installFolderParts_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("leaf");

    QTest::newRow("two levels") << "C:/Apps/Suite" << "C:/Apps" << "Suite";
    QTest::newRow("no slash") << "Suite" << "Suite" << "Suite";
    QTest::newRow("root folder") << "/opt" << "" << "opt";
    QTest::newRow("empty") << "" << "" << "";
}

void TestInstallSequence::installFolderParts()
{
    QFETCH(QString, dir);
    QFETCH(QString, parent);
    QFETCH(QString, leaf);

    CSetupManager manager;
    manager.SetInstallDir(dir);
    QCOMPARE(manager.m_installDir, dir);
    QCOMPARE(manager.InstallParent(), parent);
    QCOMPARE(manager.InstallLeaf(), leaf);
}

void TestInstallSequence::uninstallSelectsEverything()
{
    RecordingManager manager;
    // Everything starts deselected, so whatever is selected afterwards was selected by
    // Uninstall().
    AppsSelected = false;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = false;

    manager.SetInstallDir(QStringLiteral("/chosen"));
    manager.Uninstall();
    QVERIFY(AppsSelected && OptionSelected[Manuals] && OptionSelected[Profiles] && OptionSelected[Drivers]);
    // Midi is the exception: uninstalling leaves it as it was.
    QVERIFY(!OptionSelected[Midi]);
    // With no previous installation known, the chosen folder stays. Once m_previousInstallDir is
    // set, Uninstall() takes that one instead, because the products to remove are there.
    QCOMPARE(manager.m_installDir, QStringLiteral("/chosen"));
    QCOMPARE(manager.calls, QStringList{"RemoveProducts"});

    manager.m_previousInstallDir = QStringLiteral("/previous");
    manager.Uninstall();
    QCOMPARE(manager.m_installDir, QStringLiteral("/previous"));
}

// A product with a selected name is written with its remote version and any other with its
// installed one: Showrun goes from 1.0 to 2.0, Brixel is not selected and keeps 0.9, and Consola
// has neither, so its line ends after the equals sign. The text is UTF-8, has a fixed product
// order and no line break at the end.
void TestInstallSequence::writeVersions()
{
    RemoteVersion[Showrun] = QStringLiteral("2.0");
    RemoteVersion[Volumo] = QString::fromUtf8("3.0-é");
    InstalledVersion[Showrun] = QStringLiteral("1.0");
    InstalledVersion[Brixel] = QStringLiteral("0.9");
    SelectedName[Showrun] = QStringLiteral("Play");
    SelectedName[Volumo] = QStringLiteral("Vis");

    CSetupManager manager;
    const QString path = m_dir->filePath(QStringLiteral("Versions.ini"));
    // Longer than the new content, so any part of the old file that was not cut off would show in
    // the comparison.
    QVERIFY(WriteFile(path, QByteArray(200, 'x')));
    manager.WriteVersions(path);
    QCOMPARE(readOrMissing(path),
             QByteArray("Showrun=2.0\nConsola=\nConsola2=\nBrixel=0.9\nAirlume=\nVolumo=3.0-\xC3\xA9"));

    // A file that cannot be opened is skipped.
    manager.WriteVersions(m_dir->filePath(QStringLiteral("absent/Versions.ini")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("absent"))));
}

void TestInstallSequence::packageList_data()
{
    QTest::addColumn<bool>("apps");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("profiles");
    QTest::addColumn<QStringList>("expected");

    // The configuration file's path depends on the brand, which init() has set to lumivex.
    const QStringList appPackages{"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg"};
    QTest::newRow("everything") << true << true << true << CommonPackages;
    QTest::newRow("applications only") << true << false << false << appPackages;
    QTest::newRow("profiles only") << false << false << true << QStringList{"Profiles.zip"};
    QTest::newRow("options only") << false << true << true << QStringList{"Manuals.zip", "Profiles.zip"};
    QTest::newRow("nothing") << false << false << false << QStringList();
}

void TestInstallSequence::packageList()
{
    QFETCH(bool, apps);
    QFETCH(bool, manuals);
    QFETCH(bool, profiles);
    QFETCH(QStringList, expected);

    AppsSelected = apps;
    OptionSelected[Manuals] = manuals;
    OptionSelected[Profiles] = profiles;
    // Drivers and Midi are the platform's business; offering does not matter, selecting does.
    OptionSelected[Drivers] = true;
    OptionSelected[Midi] = true;
    OptionOffered[Manuals] = false;

    RecordingManager manager;
    Prepare(manager);
    // Stands for what an earlier run of the same manager left behind. Install() has to clear both
    // lists, otherwise "stale" would be fetched again or reported as missing.
    manager.m_packages << QStringLiteral("stale");
    manager.m_missingFiles << QStringLiteral("stale");
    // The qualified call goes past the override in RecordingManager, so no platform package is
    // added and StartDownloads() is not called. Steps that the base class calls itself are still
    // virtual and still logged.
    manager.CSetupManager::Install();

    QStringList packages;
    for (const QString& url : qAsConst(manager.m_packages)) {
        QVERIFY(url.startsWith(BaseUrl));
        packages << url.mid(BaseUrl.size());
    }
    QCOMPARE(packages, expected);
    QVERIFY(manager.m_missingFiles.isEmpty());
    // Holds for the empty list of the "nothing" row too, where no package has index 0.
    QCOMPARE(manager.m_packageIndex, 0);
    // Nothing is changed before the packages are there; the temporary folder starts empty.
    QCOMPARE(manager.calls, (QStringList{"RemoveTempDir", "MakeTempDir"}));
    QVERIFY(QFileInfo(manager.m_tempDir).isDir());
    // The folder name needs its slash at the end here, unlike m_tempDir itself.
    QCOMPARE(manager.m_downloader.m_dir, manager.m_tempDir + QLatin1Char('/'));
    // The base part starts nothing.
    QTest::qWait(50);
    // The wait lets the event loop run, so a download that had been started or queued by mistake
    // would have reached the server by now.
    QVERIFY(m_server->requestedPaths().isEmpty());
}

// Follows one complete run with common and platform packages and checks its requests, messages,
// steps and resulting files in turn.
void TestInstallSequence::fullRun()
{
    // One platform package of each kind: "Qt.zip" is unpacked, while "Tools.ZIP" with its capital
    // ending is handled like any other file and copied.
    const QStringList platform{"Lin/Qt.zip", "Lin/Tools.ZIP"};
    ServeAll(CommonPackages + platform);

    RecordingManager manager;
    Prepare(manager);
    manager.platformPackages = platform;
    // A file that is already in the installation folder is replaced by the download.
    QVERIFY(WriteFile(manager.m_installDir + QStringLiteral("/Firmwares.ini"), "old"));
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    // Keeps -1 if RemoveProducts() is not called. Otherwise it holds the number of requests the
    // server had seen by then, which must be all eight.
    int requestsAtRemoval = -1;
    manager.onRemoveProducts = [&] { requestsAtRemoval = m_server->requestedPaths().size(); };

    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    QStringList expectedRequests;
    for (const QString& package : CommonPackages + platform)
        expectedRequests << QStringLiteral("GET /Setup_install/") + package;
    // Equal lists mean that packages are fetched in list order and that, with no failure, each is
    // requested once.
    QCOMPARE(m_server->requestedPaths(), expectedRequests);

    QStringList texts;
    for (const QList<QVariant>& args : qAsConst(messages))
        texts << args.at(0).toString();
    // A message names the file without folder and extension. "OEM/lumivex/lumivex.cfg" is shown as
    // "lumivex", and "Firmwares" appears twice, for the archive and for the ini file.
    QCOMPARE(texts, (QStringList{"Downloading Common", "Downloading Firmwares", "Downloading Firmwares",
                                 "Downloading lumivex", "Downloading Manuals", "Downloading Profiles",
                                 "Downloading Qt", "Downloading Tools",
                                 "Successfull ( " + manager.m_installDir + " )."}));

    // The old files go only once every package is there; archives are unpacked from the
    // checked copies in the temporary folder.
    QCOMPARE(requestsAtRemoval, expectedRequests.size());
    // The temporary folder is removed twice: at the start to drop leftovers, and at the end once
    // Versions.ini, which is written there first, has been placed. PlaceStaged is called even
    // though nothing was staged in this run.
    QCOMPARE(manager.calls,
             (QStringList{"RemoveTempDir", "MakeTempDir", "RemoveProducts", "SaveInstallPath",
                          "Extract temp/Common.zip", "Extract temp/Firmwares.zip",
                          "Copy temp/Firmwares.ini install/Firmwares.ini", "Copy temp/lumivex.cfg install/lumivex.cfg",
                          "Extract temp/Manuals.zip", "Extract temp/Profiles.zip", "Extract temp/Qt.zip",
                          "Copy temp/Tools.ZIP install/Tools.ZIP", "PlaceStaged", "Finish 1",
                          "PlaceFile temp/Versions.ini install/Versions.ini", "RemoveTempDir"}));

    const QDir install(manager.m_installDir);
    // Only copied packages can be checked by content, since Extract() merely logs here. They land
    // directly in the installation folder under their file name, without their server folders.
    QCOMPARE(readOrMissing(install.filePath(QStringLiteral("lumivex.cfg"))), QByteArray("content of OEM/lumivex/lumivex.cfg"));
    QCOMPARE(readOrMissing(install.filePath(QStringLiteral("Tools.ZIP"))), QByteArray("content of Lin/Tools.ZIP"));
    QCOMPARE(readOrMissing(install.filePath(QStringLiteral("Firmwares.ini"))), QByteArray("content of Firmwares.ini"));
    QVERIFY(!install.exists(QStringLiteral("OEM")) && !install.exists(QStringLiteral("Lin")));
    QVERIFY(install.exists(QStringLiteral("Versions.ini")));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    QVERIFY(manager.m_missingFiles.isEmpty());

    // Nothing further happens after the end of the run.
    QTest::qWait(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_server->requestedPaths().size(), expectedRequests.size());
}

// Each package gets two attempts. One failing answer is made good by the second attempt and
// nothing is missing; with two failing answers, or a lasting fault, the package counts as missing.
void TestInstallSequence::failedPackages_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("times");        // failing answers before the server recovers (-1: never)
    QTest::addColumn<QStringList>("missing");

    QTest::newRow("server error once") << "500" << 1 << QStringList();
    QTest::newRow("dropped once") << "dropped" << 1 << QStringList();
    QTest::newRow("server error twice") << "500" << 2 << QStringList{"Firmwares.zip"};
    QTest::newRow("dropped always") << "dropped" << -1 << QStringList{"Firmwares.zip"};
    QTest::newRow("not on the server") << "missing" << -1 << QStringList{"Firmwares.zip"};
    // What reaches its end but is no archive is a failed attempt too.
    QTest::newRow("cut short without a length once") << "cut" << 1 << QStringList();
    QTest::newRow("cut short without a length always") << "cut" << -1 << QStringList{"Firmwares.zip"};
    QTest::newRow("a page instead of the archive") << "page" << -1 << QStringList{"Firmwares.zip"};
}

void TestInstallSequence::failedPackages()
{
    QFETCH(QString, failure);
    QFETCH(int, times);
    QFETCH(QStringList, missing);

    const QString failing = QStringLiteral("/Setup_install/Firmwares.zip");
    QStringList served = CommonPackages;
    if (failure == QLatin1String("missing"))
        served.removeAll(QStringLiteral("Firmwares.zip"));
    ServeAll(served);
    // The faults are set after ServeAll(), because the "page" case replaces the body that
    // ServeAll() gave the same path.
    if (failure == QLatin1String("500"))
        m_server->setStatus(failing, 500, times);
    else if (failure == QLatin1String("dropped"))
        m_server->setDropAfter(failing, 4, times);
    else if (failure == QLatin1String("cut")) {
        // Without a length the early end looks like the normal end of the answer, so the network
        // layer has nothing to compare it with. Only the check of the archive itself can tell that
        // the rest is missing.
        m_server->setNoContentLength(failing, times);
        m_server->setDropAfter(failing, 30, times);
    } else if (failure == QLatin1String("page"))
        m_server->setBody(failing, "<html>Please log in to the network</html>");

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    // Counts the installer's own attempts, which the server's request list cannot do exactly. Six
    // packages with one of them tried twice make 7, whether or not the second attempt succeeds.
    QSignalSpy attempts(&manager.m_downloader, &CDownloadManager::finished);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    // Two attempts by the installer; the network layer may resend a request on a connection
    // that closed early, so the server can see more.
    QCOMPARE(attempts.count(), CommonPackages.size() + 1);
    const QStringList paths = m_server->requestedPaths();
    QVERIFY(paths.count(QStringLiteral("GET ") + failing) >= 2);
    // The next package is still fetched after the second attempt.
    QCOMPARE(paths.at(paths.lastIndexOf(QStringLiteral("GET ") + failing) + 1),
             QStringLiteral("GET /Setup_install/Firmwares.ini"));

    QCOMPARE(manager.m_missingFiles, missing);
    // The retry shows no message of its own.
    QCOMPARE(messages.count(), CommonPackages.size() + 1);
    const QString result = messages.last().at(0).toString();
    if (missing.isEmpty()) {
        QCOMPARE(result, "Successfull ( " + manager.m_installDir + " ).");
        QVERIFY(manager.calls.contains(QStringLiteral("Extract temp/Firmwares.zip")));
    } else {
        // A package still missing ends the run before anything is changed.
        QCOMPARE(result, QStringLiteral("Failed\n\nWARNING - Missing files :\n\nFirmwares.zip\n\n"
                                        "Nothing was changed on this computer."));
        QCOMPARE(manager.calls, (QStringList{"RemoveTempDir", "MakeTempDir", "Finish 0", "RemoveTempDir"}));
        // An empty folder also means no Versions.ini: a run that fails before any change does not
        // write one.
        QCOMPARE(QDir(manager.m_installDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

// Each row gives the first and the last message of a run. Missing packages are listed in download
// order, one on each line, followed by the assurance that nothing was changed.
void TestInstallSequence::finalMessages_data()
{
    QTest::addColumn<unsigned>("language");
    QTest::addColumn<QString>("mode");  // success, missing or cancel
    QTest::addColumn<QString>("downloading");
    QTest::addColumn<QString>("result");  // %1: installation folder
    QTest::addColumn<QString>("logFile");  // the installation log the result may name

    const QString missing = QStringLiteral("\n\nWARNING - Missing files :\n\nManuals.zip\nProfiles.zip\n\n"
                                           "Nothing was changed on this computer.");
    QTest::newRow("English success") << 0u << "success" << "Downloading Common" << QStringLiteral("Successfull ( %1 ).") << QString();
    QTest::newRow("English missing") << 0u << "missing" << "Downloading Common" << QStringLiteral("Failed") + missing << QString();
    QTest::newRow("English cancel") << 0u << "cancel" << "Downloading Common" << "Failed" << QString();
    QTest::newRow("French success") << 1u << "success" << QString::fromUtf8("Téléchargement de Common")
                                    << QString::fromUtf8("Succès ( %1 ).") << QString();
    QTest::newRow("French missing") << 1u << "missing" << QString::fromUtf8("Téléchargement de Common")
                                    << QString::fromUtf8("Échec\n\nAVERTISSEMENT - Fichiers manquants :\n\nManuals.zip\n"
                                                         "Profiles.zip\n\nRien n'a été modifié sur cet ordinateur.")
                                    << QString();
    QTest::newRow("French cancel") << 1u << "cancel" << QString::fromUtf8("Téléchargement de Common")
                                   << QString::fromUtf8("Échec") << QString();
    // Only a failed run names the installation log.
    const QString log = QStringLiteral("/home/u/.local/state/lumivex/install.log");
    // The sentence about the log comes last, after a blank line and behind the list of missing
    // files.
    QTest::newRow("English missing, log") << 0u << "missing" << "Downloading Common"
                                          << QStringLiteral("Failed") + missing + "\n\nThe log is in " + log + "." << log;
    QTest::newRow("English cancel, log") << 0u << "cancel" << "Downloading Common"
                                         << "Failed\n\nThe log is in " + log + "." << log;
    QTest::newRow("English success, log") << 0u << "success" << "Downloading Common"
                                          << QStringLiteral("Successfull ( %1 ).") << log;
}

void TestInstallSequence::finalMessages()
{
    QFETCH(unsigned, language);
    QFETCH(QString, mode);
    QFETCH(QString, downloading);
    QFETCH(QString, result);
    QFETCH(QString, logFile);
    const bool cancel = mode == QLatin1String("cancel");

    SetCurrentLanguage(language);
    QStringList served = CommonPackages;
    if (mode == QLatin1String("missing")) {
        served.removeAll(QStringLiteral("Manuals.zip"));
        served.removeAll(QStringLiteral("Profiles.zip"));
    }
    ServeAll(served);
    // The first archive stops after two bytes, so its download is certain to be in progress when
    // the cancel comes.
    if (cancel)
        m_server->setStallAfter(QStringLiteral("/Setup_install/Common.zip"), 2);

    RecordingManager manager;
    Prepare(manager);
    manager.m_logFile = logFile;
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    if (cancel) {
        // A cancel makes sense only once the download has begun; the first request on the server
        // shows that it has.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestedPaths().size(), 1, 10000);
        manager.m_downloader.downloadCanceled();
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    QCOMPARE(messages.first().at(0).toString(), downloading);
    // The folder is filled in for %1. The texts for missing packages contain no such place and
    // pass through arg() unchanged.
    QCOMPARE(messages.last().at(0).toString(), cancel ? result : result.arg(manager.m_installDir));
}

// Cancels at the third package, when two are already in the temporary folder, to show that
// finished downloads are not installed either.
void TestInstallSequence::cancelDuringDownload()
{
    ServeAll(CommonPackages);
    m_server->setStallAfter(QStringLiteral("/Setup_install/Firmwares.ini"), 3);
    // Consola is selected and has a newer remote version, so a version file written by mistake
    // would have something to record.
    RemoteVersion[Consola] = QStringLiteral("2.0");
    RemoteVersion[Brixel] = QStringLiteral("3.0");
    InstalledVersion[Brixel] = QStringLiteral("1.0");
    SelectedName[Consola] = QStringLiteral("Desk");

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestedPaths().size(), 3, 10000);
    // While the server stalls, the run must neither end nor go on by itself.
    QTest::qWait(50);
    QCOMPARE(done.count(), 0);

    manager.m_downloader.downloadCanceled();
    // Checked without going back to the event loop: the cancel has to end the run before
    // downloadCanceled() returns.
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Failed"));
    // Nothing was changed, and no version is recorded.
    QCOMPARE(manager.calls, (QStringList{"RemoveTempDir", "MakeTempDir", "Finish 0", "RemoveTempDir"}));
    QVERIFY(!QFileInfo::exists(manager.m_installDir + QStringLiteral("/Versions.ini")));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));

    // The rest of the list is abandoned; a further cancel (the wizard closing) is no new result.
    manager.m_downloader.downloadCanceled();
    QTest::qWait(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_server->requestedPaths().size(), 3);
}

void TestInstallSequence::cancelWithoutApplications()
{
    // With the applications deselected the list begins with Manuals.zip, so that is the package to
    // stall and a single request is enough to wait for.
    AppsSelected = false;
    ServeAll(CommonPackages);
    m_server->setStallAfter(QStringLiteral("/Setup_install/Manuals.zip"), 3);

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestedPaths().size(), 1, 10000);
    manager.m_downloader.downloadCanceled();
    QCOMPARE(done.count(), 1);
    QVERIFY(!QFileInfo::exists(manager.m_installDir + QStringLiteral("/Versions.ini")));
    // Versions.ini is put in place through PlaceFile(), so the absence of any such entry shows
    // that no version file was even attempted.
    QVERIFY(!manager.calls.join(QLatin1Char(',')).contains(QStringLiteral("PlaceFile")));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

// The wizard shows each message at once and processes events while it does, so a cancel can
// arrive while the manager is between two steps of a run.
void TestInstallSequence::cancelWhileRunEndsOnce_data()
{
    QTest::addColumn<QString>("when");

    QTest::newRow("while the download message is shown") << "message";
    // Once the computer is being changed, a cancel no longer stops the run.
    QTest::newRow("while an archive is unpacked") << "extract";
    QTest::newRow("after the result") << "done";
}

void TestInstallSequence::cancelWhileRunEndsOnce()
{
    QFETCH(QString, when);

    ServeAll(CommonPackages);
    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    bool canceled = false;
    auto cancel = [&] {
        // The extract hook fires for each of the four archives, but the test is about one cancel.
        // The flag is set before the call, so a signal sent during the cancel cannot start
        // another.
        if (!canceled) {
            canceled = true;
            manager.m_downloader.downloadCanceled();
        }
    };
    if (when == QLatin1String("message")) {
        // The slot runs inside the signal, before Install's chain goes on to request the second
        // package. That is why the server has seen one request, for Common.zip, when the run
        // stops.
        connect(&manager, &CSetupManager::message, this, [&](const QString& text) {
            if (text == QLatin1String("Downloading Firmwares"))
                cancel();
        });
    } else if (when == QLatin1String("extract")) {
        manager.onExtract = [&](const QString&) { cancel(); };
    } else {
        connect(&manager, &CSetupManager::done, this, cancel);
    }

    manager.Install();
    // Waits for the cancel rather than for done, then gives the event loop 300 ms. A second done
    // from a step that was still queued would arrive in that time and be counted below.
    QTRY_VERIFY_WITH_TIMEOUT(canceled, 10000);
    QTest::qWait(300);

    const bool stopped = when == QLatin1String("message");
    QCOMPARE(done.count(), 1);
    QCOMPARE(manager.calls.filter(QStringLiteral("Finish")), QStringList{stopped ? "Finish 0" : "Finish 1"});
    // Six letters are enough to tell "Failed" from "Successfull" without repeating the folder.
    QCOMPARE(messages.last().at(0).toString().left(6), QString(stopped ? "Failed" : "Succes"));
    QCOMPARE(manager.calls.contains(QStringLiteral("RemoveProducts")), !stopped);
    // Nothing is fetched after the cancel.
    QCOMPARE(m_server->requestedPaths().size(), stopped ? 1 : CommonPackages.size());
}

void TestInstallSequence::emptyListFinishesFromEventLoop()
{
    AppsSelected = false;
    OptionSelected[Manuals] = false;
    OptionSelected[Profiles] = false;

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    // done must not be sent from within Install(), even with nothing to fetch, so the caller gets
    // control back before the run ends.
    QCOMPARE(done.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);

    // The result is the only message, since no package was there to announce.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().at(0).toString(), "Successfull ( " + manager.m_installDir + " ).");
    QVERIFY(m_server->requestedPaths().isEmpty());
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    // Without the applications no version file is written, although the run succeeded.
    QVERIFY(!QFileInfo::exists(manager.m_installDir + QStringLiteral("/Versions.ini")));
}

// A cancelled run's step still waiting in the event loop does nothing to a run started
// before it comes up: here the empty run's end would otherwise end the next run unfetched.
void TestInstallSequence::cancelledRunLeavesTheNextAlone()
{
    ServeAll(CommonPackages);
    const bool apps = AppsSelected;
    const bool manuals = OptionSelected[Manuals];
    const bool profiles = OptionSelected[Profiles];
    // The first run has an empty list, so its end is a step waiting in the event loop instead of a
    // download.
    AppsSelected = OptionSelected[Manuals] = OptionSelected[Profiles] = false;

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    // Called on the manager itself, as no download is in progress. It comes before the event loop
    // has run, so the queued step of the first run is still waiting.
    manager.OnDownloadCanceled();
    QCOMPARE(done.count(), 1);

    AppsSelected = apps;
    OptionSelected[Manuals] = manuals;
    OptionSelected[Profiles] = profiles;
    // Started without letting the event loop run in between, so the old step comes up while this
    // run is active. If it were obeyed, done would reach 2 with fewer than six requests.
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
    QCOMPARE(m_server->requestedPaths().size(), CommonPackages.size());
    QCOMPARE(messages.last().at(0).toString(), "Successfull ( " + manager.m_installDir + " ).");
    QTest::qWait(100);
    QCOMPARE(done.count(), 2);
}

// Showrun is offered in version 2.0 but not selected, so its line keeps 1.0, while Consola moves
// to 2.0.
void TestInstallSequence::versionsAfterUpdatingOneProduct()
{
    // The previous installation had Showrun 1.0 and Consola 1.0; only Consola is installed now.
    InstalledVersion[Showrun] = QStringLiteral("1.0");
    InstalledVersion[Consola] = QStringLiteral("1.0");
    RemoteVersion[Showrun] = QStringLiteral("2.0");
    RemoteVersion[Consola] = QStringLiteral("2.0");
    OfferedName[Showrun] = QStringLiteral("Showrun");
    OfferedName[Consola] = QStringLiteral("Consola");
    SelectedName[Consola] = OfferedName[Consola];
    ServeAll(CommonPackages);

    RecordingManager manager;
    Prepare(manager);
    // The "extra" line is gone afterwards: the file is written anew from the shared version arrays
    // and not merged with its old content.
    QVERIFY(WriteFile(manager.m_installDir + QStringLiteral("/Versions.ini"), "Showrun=1.0\nConsola=1.0\nextra\n"));
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    QCOMPARE(readOrMissing(manager.m_installDir + QStringLiteral("/Versions.ini")),
             QByteArray("Showrun=1.0\nConsola=2.0\nConsola2=\nBrixel=\nAirlume=\nVolumo="));
}

// Staged archives are not in place until PlaceStaged() has succeeded. If it fails, Consola keeps
// 1.0 although the Extract step of each archive went through.
void TestInstallSequence::stagedArchivesCountOnceTheyArePlaced_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("consola");  // its line in Versions.ini afterwards

    QTest::newRow("placing succeeds") << QString() << QByteArray("Consola=2.0");
    QTest::newRow("placing fails") << QStringLiteral("Placing failed.") << QByteArray("Consola=1.0");
}

void TestInstallSequence::stagedArchivesCountOnceTheyArePlaced()
{
    QFETCH(QString, failure);
    QFETCH(QByteArray, consola);

    InstalledVersion[Consola] = QStringLiteral("1.0");
    RemoteVersion[Consola] = QStringLiteral("2.0");
    OfferedName[Consola] = QStringLiteral("Consola");
    SelectedName[Consola] = OfferedName[Consola];
    ServeAll(CommonPackages);

    RecordingManager manager;
    Prepare(manager);
    manager.staging = true;
    manager.failStaged = failure;
    QVERIFY(WriteFile(manager.m_installDir + QStringLiteral("/Versions.ini"), "Consola=1.0\n"));
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    // One step places what every archive staged, after the last of them.
    QCOMPARE(manager.calls.count(QStringLiteral("PlaceStaged")), 1);
    // Profiles.zip is the last package of this run, so a PlaceStaged entry behind it comes after
    // all the unpacking.
    QVERIFY(manager.calls.indexOf(QStringLiteral("PlaceStaged")) > manager.calls.indexOf("Extract temp/Profiles.zip"));
    QCOMPARE(manager.m_failure, failure);
    // Compared as a whole line, because the file holds lines for the other products as well.
    QVERIFY(readOrMissing(manager.m_installDir + QStringLiteral("/Versions.ini")).split('\n').contains(consola));
}

void TestInstallSequence::secondRunStartsAfresh()
{
    ServeAll(CommonPackages);
    // Two answers of 404 use up both attempts of the first run. The next request, made by the
    // second run, gets the real archive.
    m_server->setStatus(QStringLiteral("/Setup_install/Profiles.zip"), 404, 2);

    RecordingManager manager;
    Prepare(manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QCOMPARE(manager.m_missingFiles, QStringList{"Profiles.zip"});
    QVERIFY(messages.last().at(0).toString().startsWith(QStringLiteral("Failed")));

    // A killed run can leave files behind; the next run does not build on them.
    QVERIFY(QDir().mkpath(manager.m_tempDir + QStringLiteral("/Qt")));
    // This name is also one of the packages. If the old file survived into the second run, "left
    // over" could end up in the installation folder instead of the download.
    QVERIFY(WriteFile(manager.m_tempDir + QStringLiteral("/Firmwares.ini"), "left over"));
    // Requests and calls are cleared so that the checks below see the second run alone. The spies
    // are not, so done has to reach 2.
    m_server->clearRequests();
    manager.calls.clear();
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
    QVERIFY(manager.m_missingFiles.isEmpty());
    QCOMPARE(m_server->requestedPaths().size(), CommonPackages.size());
    QCOMPARE(messages.last().at(0).toString(), "Successfull ( " + manager.m_installDir + " ).");
    QVERIFY(manager.calls.contains(QStringLiteral("Extract temp/Profiles.zip")));
    QVERIFY(manager.calls.contains(QStringLiteral("Copy temp/Firmwares.ini install/Firmwares.ini")));
    QCOMPARE(readOrMissing(manager.m_installDir + QStringLiteral("/Firmwares.ini")), QByteArray("content of Firmwares.ini"));
}

// An archive whose central directory announces far more unpacked bytes than any disk holds:
// every entry's size field is raised to almost 4 GiB.
QByteArray HugeUnpackedArchive(const QString& path)
{
    // The 1024 entries, each announcing 4294967040 bytes, add up to about 4.4 million million
    // bytes, while the archive itself stays small enough to serve.
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < 1024; ++i)
        entries << qMakePair(QStringLiteral("f%1").arg(i), QByteArray("x"));
    if (!MakeZip(path, entries))
        return QByteArray();
    QByteArray bytes = readOrMissing(path);
    // Walks through the headers of the central directory by their signature. The unpacked size is
    // a four-byte field 24 bytes into each header; replacing four bytes with four leaves all other
    // offsets valid.
    for (int at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
        // Lowest byte first, this is 0xFFFFFF00. It stays below 0xFFFFFFFF, which the format
        // reserves to say that the real size is stored in a ZIP64 field. The length has to be
        // passed to replace() because the first byte is zero.
        const char size[4] = {'\x00', '\xff', '\xff', '\xff'};
        bytes.replace(at + 24, 4, size, 4);
    }
    return bytes;
}

void TestInstallSequence::stopsBeforeChanges_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no room for the unpacked files") << "room" << "There is not enough room for the installation in ";
    QTest::newRow("installation folder cannot be created") << "file" << "The installation folder ";
}

// Found after the downloads and before the first change: the run fails and nothing is touched.
void TestInstallSequence::stopsBeforeChanges()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    ServeAll(CommonPackages);
    RecordingManager manager;
    Prepare(manager);
    if (fault == QLatin1String("room")) {
        const QByteArray huge = HugeUnpackedArchive(m_dir->filePath(QStringLiteral("huge.zip")));
        QVERIFY(!huge.isEmpty());
        m_server->setBody(QStringLiteral("/Setup_install/Profiles.zip"), huge);
    } else {
        // A plain file takes the place of the folder and the new installation folder is set below
        // it, so creating that folder has to fail.
        QVERIFY(QDir(manager.m_installDir).removeRecursively());
        QVERIFY(WriteFile(manager.m_installDir, "a file"));
        manager.SetInstallDir(manager.m_installDir + QStringLiteral("/Suite"));
    }
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);

    const QString result = messages.last().at(0).toString();
    // Only the beginning and the end of the message are fixed; the part between them depends on
    // the folder and on the free space of the machine.
    QVERIFY2(result.startsWith(QStringLiteral("Failed\n\n") + reason), qPrintable(result));
    QVERIFY2(result.endsWith(QStringLiteral(" Nothing was changed on this computer.")), qPrintable(result));
    if (fault == QLatin1String("room"))
        QVERIFY2(result.contains(QRegularExpression(QStringLiteral(": \\d+ MB are needed, \\d+ MB are free\\."))), qPrintable(result));
    QCOMPARE(manager.calls, (QStringList{"RemoveTempDir", "MakeTempDir", "Finish 0", "RemoveTempDir"}));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

void TestInstallSequence::failedStepEndsTheRun_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("versions");  // Versions.ini after the run

    // Firmwares.ini is copied before any platform package is reached, so neither product has been
    // placed and both keep 1.0.
    QTest::newRow("copy into the installation folder")
        << "copy" << "Copying Firmwares.ini into the installation folder failed."
        << QByteArray("Showrun=1.0\nConsola=1.0\nConsola2=\nBrixel=\nAirlume=\nVolumo=");
    // Showrun.zip comes before Consola.zip in the list. It has been placed when Consola.zip fails,
    // so Showrun is recorded as 2.0 and Consola stays at 1.0.
    QTest::newRow("unpacking one product")
        << "extract" << "Unpacking Consola.zip failed: disk full."
        << QByteArray("Showrun=2.0\nConsola=1.0\nConsola2=\nBrixel=\nAirlume=\nVolumo=");
    // All packages were in place before the final step failed, so both products are recorded as
    // 2.0 although the run counts as failed.
    QTest::newRow("final step") << "final" << "The script postinstall.sh failed (exit status 1)."
                                << QByteArray("Showrun=2.0\nConsola=2.0\nConsola2=\nBrixel=\nAirlume=\nVolumo=");
}

// A step that fails once changes have begun ends the run as "Failed" with the step named; the
// version file records the remote version only of products whose packages were all placed.
void TestInstallSequence::failedStepEndsTheRun()
{
    QFETCH(QString, step);
    QFETCH(QString, reason);
    QFETCH(QByteArray, versions);

    for (int p : {Showrun, Consola}) {
        OfferedName[p] = SelectedName[p] = ProductKey(p);
        InstalledVersion[p] = QStringLiteral("1.0");
        RemoteVersion[p] = QStringLiteral("2.0");
    }
    // The order matters for the "extract" row: Showrun has to be unpacked before Consola fails.
    const QStringList platform{"Lin/Showrun.zip", "Lin/Consola.zip"};
    ServeAll(CommonPackages + platform);
    RecordingManager manager;
    Prepare(manager);
    manager.platformPackages = platform;
    // A folder that is not empty, under the name of the file to be copied, cannot be replaced by
    // that file, so the copy fails.
    if (step == QLatin1String("copy"))
        QVERIFY(QDir().mkpath(manager.m_installDir + QStringLiteral("/Firmwares.ini/inside")));
    else if (step == QLatin1String("extract"))
        manager.onExtract = [&](const QString& zip) {
            // The slash makes sure the whole file name matches, not just the end of a longer one.
            if (zip.endsWith(QLatin1String("/Consola.zip")))
                manager.RecordFailure(reason);
        };
    else
        manager.failFinalStep = reason;
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Failed\n\n") + reason);
    // Unlike a cancelled run, one that fails after changes have begun still writes the version
    // file, because some products may already be new.
    QCOMPARE(readOrMissing(manager.m_installDir + QStringLiteral("/Versions.ini")), versions);
    // The platform's final steps (launchers, registration) run only when everything was placed.
    QCOMPARE(manager.calls.contains(QStringLiteral("Finish 1")), step == QLatin1String("final"));
    // Nothing is placed after the failed step.
    QCOMPARE(manager.calls.contains(QStringLiteral("Extract temp/Manuals.zip")), step != QLatin1String("copy"));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

// A version file that cannot be written at the end fails the run with the file named; the
// installation's earlier one stays as it was.
void TestInstallSequence::unwrittenVersionFileFailsTheRun()
{
    OfferedName[Showrun] = SelectedName[Showrun] = ProductKey(Showrun);
    InstalledVersion[Showrun] = QStringLiteral("1.0");
    RemoteVersion[Showrun] = QStringLiteral("2.0");
    const QStringList platform{"Lin/Showrun.zip"};
    ServeAll(CommonPackages + platform);
    RecordingManager manager;
    Prepare(manager);
    manager.platformPackages = platform;
    const QString installed = manager.m_installDir + QStringLiteral("/Versions.ini");
    QVERIFY(WriteFile(installed, "Showrun=1.0"));
    // The version file is written in the temporary folder and then placed, so a failure to write
    // it there cannot harm the installed one. The obstacle has to be created during the run, since
    // Install() empties this folder at its start.
    const QString written = manager.m_tempDir + QStringLiteral("/Versions.ini");
    // A folder in the file's place once the run has begun.
    manager.onExtract = [&](const QString&) { QDir().mkpath(written); };
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);

    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("Failed\n\nThe file %1 could not be written.").arg(QDir::toNativeSeparators(written)));
    QCOMPARE(readOrMissing(installed), QByteArray("Showrun=1.0"));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

void TestInstallSequence::unpackingProgress_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("unpacked as the changes are made") << false;
    QTest::newRow("unpacked on the worker during the downloads") << true;
}

// Once the downloads are over, the overall line tells how far the unpacking has come, out of the
// sizes the archives announce: four archives of 100000 bytes each once unpacked.
void TestInstallSequence::unpackingProgress()
{
    QFETCH(bool, ahead);
    ServeAll(CommonPackages);
    const QString zip = m_dir->filePath(QStringLiteral("sized.zip"));
    // Replaces the bodies from ServeAll() for the four archives. Each holds 60000 + 40000 bytes,
    // so the total to unpack is 400000 bytes; the two other packages are copied and do not count
    // towards it.
    for (const QString& package : CommonPackages) {
        if (!package.endsWith(QLatin1String(".zip")))
            continue;
        QFile::remove(zip);
        QVERIFY(MakeZip(zip, {{QStringLiteral("a"), QByteArray(60000, 'a')}, {QStringLiteral("b"), QByteArray(40000, 'b')}}));
        m_server->setBody(QStringLiteral("/Setup_install/") + package, readOrMissing(zip));
    }

    RecordingManager manager;
    Prepare(manager);
    manager.unpackAhead = ahead;
    // Created before Install() so that it follows the run from the start, and after the manager,
    // so that it is destroyed before the manager it refers to.
    CRunProgress progress(manager);
    // The package count and the downloaded sizes stay in the line during unpacking. The first two
    // groups are the units, so the percentage is group 3.
    const QRegularExpression form(QStringLiteral("^Package 6 of 6 \u00b7 [0-9.]+ (bytes|kB) of [0-9.]+ (bytes|kB) \u00b7 unpacking (\\d+)%$"));
    QList<int> percents;  // as each archive's unpacking starts and ends
    int takenAhead = 0;
    auto note = [&] {
        emit manager.message(QStringLiteral("Unpacking"));
        const QRegularExpressionMatch match = form.match(progress.Text());
        QVERIFY2(match.hasMatch(), qPrintable(progress.Text()));
        percents << match.captured(3).toInt();
        QCOMPARE(progress.FilePercent(), -1);  // no file in flight any more
    };
    manager.onExtract = [&](const QString& archive) {
        note();
        // True when the worker had already unpacked this archive and its files were taken over.
        // Otherwise the archive is unpacked here, with m_unpacked passed along so that the bytes
        // are counted for the progress line.
        if (manager.TakeUnpackedAhead(archive))
            ++takenAhead;
        else
            QVERIFY(ExtractZipTo(archive, manager.m_installDir, nullptr, &manager.m_unpacked));
        note();
    };
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QVERIFY2(manager.m_failure.isEmpty(), qPrintable(manager.m_failure));
    // After the end of the run there is no progress left to show.
    QVERIFY(progress.Text().isEmpty());

    QCOMPARE(takenAhead, ahead ? 4 : 0);
    if (!ahead) {
        // Each archive is a quarter of the 400000 bytes and is noted before and after: 0 and 25
        // for the first, 25 and 50 for the second, up to 75 and 100 for the fourth.
        QCOMPARE(percents, (QList<int>{0, 25, 25, 50, 50, 75, 75, 100}));
        return;
    }
    // The worker's unpackings add up as they go; all of them are counted by the end.
    QCOMPARE(percents.size(), 8);
    for (int i = 1; i < percents.size(); ++i)
        QVERIFY(percents.at(i - 1) <= percents.at(i));
    QCOMPARE(percents.last(), 100);
}

// The guiless main supplies a QCoreApplication: the downloads and timers need its event loop, but
// no display is required. The moc file is included below because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestInstallSequence)
#include "tst_installsequence.moc"
