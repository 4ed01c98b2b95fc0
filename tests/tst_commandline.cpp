// The installer without a window: arguments, exit codes, the log and whole runs against the
// test server, with the fake sudo doing the administrator's part inside a sandbox folder.

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>


#include "app/Brand.h"
#include "app/CCommandLine.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/CInstallLog.h"
#include "install/CRunProgress.h"
#include "install/unix/CLinuxSetupManager.h"
#include "support/FakeSudo.h"
#include "support/HttpTestServer.h"
#include "support/InstalledStates.h"
#include "support/ZipFixture.h"
#include "support/TestFiles.h"

namespace {

// Given to the fake sudo as the accepted password and typed into runs as input. The text is
// unlikely to turn up by chance, so finding it in a log, a command line or the environment means
// it leaked.
const QString Password = QStringLiteral("Pw-4711-unusual");

// Keeps a run away from the real installation record: run() hands this manager to the program, and
// InstallRecordPath() answers with a file in the test's own folder.
class TestManager : public CLinuxSetupManager
{
public:
    // Set by the factory in run() before the manager is handed over. While it is empty the record
    // has no place.
    QString m_recordPath;
    QString InstallRecordPath() const override { return m_recordPath; }
};

// What one call of run() leaves behind: the exit code and the full text of both output streams.
// The code starts at -1, a value no test expects.
struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

} // namespace

// Each test drives CCommandLine in-process through run() and then looks at what it left: exit
// code, output, log, files, the requests the server saw and the calls the fake sudo saw. Qt Test
// calls init() before every test function and every data row, so each one gets a new folder,
// server tree and set of paths. A test may change that tree before its first run. Several runs
// within one test share the folder, so a later run finds what an earlier one installed or logged.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void badUsage_data();
    void badUsage();
    void helpAndVersion();
    void listTable();
    void listJson();
    void noConfiguration_data();
    void noConfiguration();
    void packageCheckFailed_data();
    void packageCheckFailed();
    void installThenUninstall();
    void declinedConfirmationChangesNothing();
    void readOnlyActionsNeverActAsAdministrator_data();
    void readOnlyActionsNeverActAsAdministrator();
    void noPasswordSaysHowToGiveOne_data();
    void noPasswordSaysHowToGiveOne();
    void everyEndRemovesTheTemporaryFolder_data();
    void everyEndRemovesTheTemporaryFolder();
    void failedRun_data();
    void failedRun();
    void updateInstallsNewerProductsOnly();
    void logPlaceAndRotation();
    void logStaysPrivate();
    void logRefusesForeignPlaces_data();
    void logRefusesForeignPlaces();
    void overallLineTexts_data();
    void overallLineTexts();
    void selectionOfInstalledStates_data();
    void selectionOfInstalledStates();
    void packageCache();

private:
    // input stands for standard input and interactive for whether a terminal is attached. By
    // default there is neither input nor a terminal, as in a script.
    Outcome run(const QStringList& arguments, const QByteArray& input = QByteArray(), bool interactive = false);
    // Path of a served file on disk. The Setup_install/ part matches the end of BaseUrl, so
    // server("Versions.ini") is what the program fetches as BaseUrl + "Versions.ini".
    QString server(const QString& path) const { return m_tree.filePath(QStringLiteral("Setup_install/") + path); }
    void writePreviousInstallation(const QByteArray& versions);

    // Holds all the other paths. It is declared before the server, so it is destroyed after it,
    // and the served folder outlives the server.
    QScopedPointer<QTemporaryDir> m_work;
    QDir m_tree;
    QScopedPointer<HttpTestServer> m_server;
    // Only the name matters to the program: the brand "lumivex" is read from it. No file is
    // created there, just its folder.
    QString m_exe;
    QString m_record;
    // The logs folder is not created by init(), so a test can tell from the file's absence that a
    // run never opened its log.
    QString m_log;
    // Target of the installations. It does not exist after init(), so its absence after a run
    // shows that nothing was installed.
    QString m_suite;
};

void TestCommandLine::initTestCase()
{
    InitResources();
}

// Builds a small but complete download tree and starts a server on it. A QVERIFY that fails here
// makes Qt Test skip the test itself, so tests can rely on everything below being in place.
void TestCommandLine::init()
{
    // Inside the temporary folder, where the fake sudo really runs commands.
    m_work.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/cli-XXXXXX")));
    QVERIFY(m_work->isValid());
    // The server's root. The packages lie one level deeper, in Setup_install/, which server()
    // adds.
    m_tree = QDir(m_work->filePath(QStringLiteral("server")));
    m_exe = m_work->filePath(QStringLiteral("bin/setup_win_lumivex"));
    QVERIFY(QDir().mkpath(QFileInfo(m_exe).path()));
    m_record = m_work->filePath(QStringLiteral("Lumivex.log"));
    m_log = m_work->filePath(QStringLiteral("logs/install.log"));
    m_suite = m_work->filePath(QStringLiteral("Suite"));

    // The brand offers three products by display name and marks Showrun as the default one.
    // Consola, Consola2 and Brixel have no line and so are not offered, which listTable() and
    // everyEndRemovesTheTemporaryFolder() depend on.
    QVERIFY(writeAll(server(QStringLiteral("OEM/lumivex/lumivex.ini")),
                     "Logo=logo.png\nShowrun=Lumivex Showrun\nAirlume=Lumivex Airlume\nVolumo=Lumivex Volumo\n"
                     "D:Showrun\nMidi=0\n"));
    // The versions the installed ones are compared with. An installed Airlume 1.0 is behind 1.1,
    // while an installed Showrun 2.0 is up to date.
    QVERIFY(writeAll(server(QStringLiteral("Versions.ini")), "Showrun=2.0\nAirlume=1.1\nVolumo=3.0\n"));
    QVERIFY(writeAll(server(QStringLiteral("OEM/lumivex/logo.png")), "png"));
    QVERIFY(MakeZip(server(QStringLiteral("Common.zip")), {{"Readme.txt", "read me"}}));
    QVERIFY(MakeZip(server(QStringLiteral("Firmwares.zip")), {{"Firmwares/box.bin", "firmware"}}));
    QVERIFY(writeAll(server(QStringLiteral("Firmwares.ini")), "[Box]\n"));
    QVERIFY(writeAll(server(QStringLiteral("OEM/lumivex/lumivex.cfg")), "brand"));
    QVERIFY(writeAll(server(QStringLiteral("OEM/lumivex/Showrun.ico")), "icon S"));
    QVERIFY(writeAll(server(QStringLiteral("OEM/lumivex/AirLume.ico")), "icon A"));
    QVERIFY(MakeZip(server(QStringLiteral("Lin/Qt.zip")), {{"Qt/lib.so", "qt"}}));
    QVERIFY(MakeZip(server(QStringLiteral("Lin/Showrun.zip")), {{"Showrun", "showrun 2.0"}}));
    // The file is spelled AirLume while the product key is Airlume. The paths are case-sensitive
    // here, so both spellings have to stay as they are. There is no Volumo.zip in this tree, so a
    // run that installs Volumo would not find its package.
    QVERIFY(MakeZip(server(QStringLiteral("Lin/AirLume.zip")), {{"AirLume", "airlume 1.1"}}));
    QVERIFY(MakeZip(server(QStringLiteral("Lin/Setup.zip")), {{"Setup", "setup"}}));

    // The port is known only once the server has started, so BaseUrl is taken from it afterwards,
    // and after the shared state has been reset, so that the reset cannot replace the address.
    m_server.reset(new HttpTestServer(m_tree.path()));
    QVERIFY(m_server->start());
    ResetSharedState();
    BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
}

// Runs the program once in this process. The shared state is reset before the run and not after
// it, so a test can still read globals such as BaseUrl or DefaultProducts as the run left them.
Outcome TestCommandLine::run(const QStringList& arguments, const QByteArray& input, bool interactive)
{
    // Every run of the program starts from the state the program starts with.
    ResetSharedState();
    BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    // Stands in for standard input. With no input given, the first read meets the end of the data
    // at once instead of waiting for someone to type.
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    CCommandLine commandLine(out, err, in, interactive);
    // Copied so that the factory below carries the path itself and does not need this object.
    const QString record = m_record;
    commandLine.m_managerFactory = [record] {
        auto* manager = new TestManager;
        manager->m_recordPath = record;
        // The default folder is also where installThenUninstall() and packageCache() look for the
        // cache, so the manager and the tests must agree on it.
        manager->m_cache.SetFolder(CPackageCache::DefaultFolder());
        return manager;
    };
    outcome.code = commandLine.Run(arguments, m_exe, QFileInfo(m_exe).path());
    // QTextStream keeps text in its own buffer. Without the flushes the strings in outcome could
    // lack the end of the output, or all of it.
    out.flush();
    err.flush();
    return outcome;
}

// Makes the program believe that the suite was installed earlier: the record names the folder, and
// the Versions.ini in that folder names the versions. A QVERIFY failing in here leaves only this
// helper; the test is marked as failed, but its remaining lines still run.
void TestCommandLine::writePreviousInstallation(const QByteArray& versions)
{
    QVERIFY(writeAll(m_record, "Path=" + m_suite.toUtf8()));
    QVERIFY(writeAll(m_suite + QStringLiteral("/Versions.ini"), versions));
}

// The second column is a piece of the error message, in most rows the argument at fault as the
// user typed it.
void TestCommandLine::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("no action") << QStringList{"--yes"} << "no action";
    QTest::newRow("unknown argument") << QStringList{"--list", "--frobnicate"} << "\"--frobnicate\"";
    // A valid entry stands before the unknown one, so the message has to pick out the entry at
    // fault and not merely repeat the list.
    QTest::newRow("unknown product") << QStringList{"--install", "--yes", "--products", "Showrun,Lightshow"} << "\"Lightshow\"";
    // Uses the --name=value form, while the row above gives the value as a separate argument. Both
    // forms have to reach the same check.
    QTest::newRow("unknown option") << QStringList{"--install", "--yes", "--options=Manuals,Fog"} << "\"Fog\"";
    QTest::newRow("relative folder") << QStringList{"--install", "--yes", "--dir", "apps/Suite"} << "--dir: \"apps/Suite\"";
    QTest::newRow("folder name with a control character")
        << QStringList{"--install", "--yes", "--dir", "/opt/Su\tite"} << "--dir";
    // The path is absolute, so it passes the rule of the row with the relative folder and is
    // refused for its ".." part.
    QTest::newRow("folder climbing up") << QStringList{"--install", "--yes", "--dir", "/opt/../etc/x"} << "--dir";
    QTest::newRow("unknown language") << QStringList{"--list", "--lang", "xx"} << "\"xx\"";
    // The message names the second action, the one that came when an action was already chosen.
    QTest::newRow("two actions") << QStringList{"--list", "--uninstall"} << "--uninstall: only one of";
    // --dir has to be the very last argument here, or the next one would be taken as its value.
    // That is why badUsage() puts --log in front.
    QTest::newRow("value missing") << QStringList{"--install", "--yes", "--dir"} << "--dir needs a value";
    QTest::newRow("value on a flag") << QStringList{"--list", "--json=yes"} << "--json takes no value";
    QTest::newRow("products with list") << QStringList{"--list", "--products", "Showrun"} << "--products only goes";
    QTest::newRow("json with install") << QStringList{"--install", "--yes", "--json"} << "--json only goes";
    QTest::newRow("given twice") << QStringList{"--install", "--yes", "--yes"} << "--yes is given twice";
    QTest::newRow("password without --yes") << QStringList{"--uninstall", "--password-stdin"} << "add --yes";
    // run() attaches no terminal in badUsage(), so nobody could answer the confirmation and the
    // program has to ask for --yes instead.
    QTest::newRow("no terminal without --yes") << QStringList{"--install"} << "add --yes";
}

// Refused before anything is fetched or written, with the argument at fault named.
void TestCommandLine::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    // The password line is there for the --password-stdin row; the others have no use for it.
    // --log goes first so that the arguments under test keep their place at the end.
    const Outcome outcome = run(QStringList{QStringLiteral("--log"), m_log} + arguments, Password.toUtf8() + '\n');
    QCOMPARE(outcome.code, int(CCommandLine::BadUsage));
    QVERIFY2(outcome.err.contains(named), qPrintable(outcome.err));
    QVERIFY(outcome.err.contains(QStringLiteral("--help")));
    // Usage errors go to standard error alone, so a script that reads standard output gets nothing
    // it could mistake for a result.
    QVERIFY(outcome.out.isEmpty());
    QVERIFY(m_server->requests().isEmpty());
    // Although --log was given, the file must not appear: the arguments are judged before the log
    // is opened.
    QVERIFY(!QFileInfo::exists(m_log));
}

// Both actions answer from the program itself, without the server. The usage text is also built
// directly in its two forms, since a run shows only one of them.
void TestCommandLine::helpAndVersion()
{
    const Outcome help = run({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    // The first text also shows that the usage line carries the program's own file name, taken
    // from the path passed to Run().
    for (const char* text : {"Usage: setup_win_lumivex", "--password-stdin", "--products", "Exit codes"})
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
    const Outcome version = run({QStringLiteral("--version")});
    QCOMPARE(version.code, 0);
    // Wants a space, three numbers joined by dots and a line end as the last thing printed: "
    // 1.2.3" followed by a newline fits, " 1.2" does not.
    QVERIFY2(QRegularExpression(QStringLiteral(" \\d+\\.\\d+\\.\\d+\n$")).match(version.out).hasMatch(),
             qPrintable(version.out));
    QVERIFY(m_server->requests().isEmpty());

    // The Windows program runs elevated from its start: no password, sudo or root there.
    const QString windows = CCommandLine::UsageText(QStringLiteral("setup_win_lumivex.exe"), false);
    // "%2" is not a word of the text but a placeholder. Finding it would mean that an argument of
    // the text was left unfilled in this form.
    for (const char* text : {"--password-stdin", "sudo", "root", "%2"})
        QVERIFY2(!windows.contains(QLatin1String(text)), text);
    // Ties the two forms together: the one with the administrator's password has exactly two lines
    // more. A line added to one form alone makes this fail.
    QCOMPARE(windows.count(QLatin1Char('\n')) + 2,
             CCommandLine::UsageText(QStringLiteral("x"), true).count(QLatin1Char('\n')));
}

// Three products cover the three states: Showrun is equal to the server's version, Airlume is
// older, and Volumo has no entry at all.
void TestCommandLine::listTable()
{
    writePreviousInstallation("Showrun=2.0\nAirlume=1.0\n");
    const Outcome outcome = run({QStringLiteral("--list"), QStringLiteral("--log"), m_log});
    QCOMPARE(outcome.code, 0);
    const QStringList lines = outcome.out.split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("Brand: lumivex")), qPrintable(outcome.out));
    // Finds the table line that starts with the product key and squeezes its padding to single
    // spaces, so the column widths do not matter. The space after the key keeps "Consola" from
    // matching a line for "Consola2". No such line gives an empty string.
    const auto row = [&lines](const QString& product) {
        for (const QString& line : lines) {
            if (line.startsWith(product + QLatin1Char(' ')))
                return line.simplified();
        }
        return QString();
    };
    // The columns are key, display name, "*" for a default product, installed version, server
    // version and state.
    QCOMPARE(row(QStringLiteral("Showrun")), QStringLiteral("Showrun Lumivex Showrun * 2.0 2.0 up to date"));
    QCOMPARE(row(QStringLiteral("Airlume")), QStringLiteral("Airlume Lumivex Airlume 1.0 1.1 update available"));
    // A product that is not installed shows "-" in place of its version.
    QCOMPARE(row(QStringLiteral("Volumo")), QStringLiteral("Volumo Lumivex Volumo - 3.0 not installed"));
    QVERIFY(row(QStringLiteral("Consola")).isEmpty());  // not offered by the brand
    QVERIFY(lines.contains(QStringLiteral("Options: Manuals, Profiles, Drivers")));
    // Nothing was installed or changed, and the temporary folder is gone again.
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/LxSetupTemp")));
    QCOMPARE(readAll(m_suite + QStringLiteral("/Versions.ini")), QByteArray("Showrun=2.0\nAirlume=1.0\n"));
}

void TestCommandLine::listJson()
{
    writePreviousInstallation("Showrun=2.0\nAirlume=1.0\n");
    const Outcome outcome = run({QStringLiteral("--list"), QStringLiteral("--json"), QStringLiteral("--log"), m_log});
    QCOMPARE(outcome.code, 0);
    QJsonParseError error;
    // The whole of standard output is parsed, so a stray progress line or message before or after
    // the JSON would turn up as a parse error.
    const QJsonObject root = QJsonDocument::fromJson(outcome.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(root.value(QStringLiteral("brand")).toString(), QStringLiteral("lumivex"));
    QCOMPARE(root.value(QStringLiteral("options")).toArray(),
             QJsonArray({QStringLiteral("Manuals"), QStringLiteral("Profiles"), QStringLiteral("Drivers")}));
    // The map sorts by key, so the comparison of keys below does not depend on the order in which
    // the program lists its products.
    QMap<QString, QJsonObject> products;
    for (const QJsonValue& value : root.value(QStringLiteral("products")).toArray())
        products.insert(value.toObject().value(QStringLiteral("product")).toString(), value.toObject());
    // Unitool is offered, but not installed on this system.
    QCOMPARE(products.keys(), (QStringList{"Airlume", "Showrun", "Volumo"}));
    const QJsonObject airlume = products.value(QStringLiteral("Airlume"));
    QCOMPARE(airlume.value(QStringLiteral("name")).toString(), QStringLiteral("Lumivex Airlume"));
    QCOMPARE(airlume.value(QStringLiteral("installed")).toString(), QStringLiteral("1.0"));
    QCOMPARE(airlume.value(QStringLiteral("remote")).toString(), QStringLiteral("1.1"));
    QCOMPARE(airlume.value(QStringLiteral("state")).toString(), QStringLiteral("update available"));
    QCOMPARE(airlume.value(QStringLiteral("default")).toBool(), false);
    QCOMPARE(products.value(QStringLiteral("Showrun")).value(QStringLiteral("state")).toString(), QStringLiteral("up to date"));
    // For a product that is not installed the value reads as an empty string, not as the "-" of
    // the table.
    QCOMPARE(products.value(QStringLiteral("Volumo")).value(QStringLiteral("installed")).toString(), QString());
}

void TestCommandLine::noConfiguration_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("exeName");
    QTest::newRow("brand settings") << "OEM/lumivex/lumivex.ini" << "setup_win_lumivex";
    QTest::newRow("logo") << "OEM/lumivex/logo.png" << "setup_win_lumivex";
    // An empty first column means that no file is removed. Here the program's own name is the
    // trouble, since "installer" carries no brand.
    QTest::newRow("unknown brand") << "" << "installer";
}

// Covers two kinds of failure with the same exit code: a brand whose files the server does not
// have, and a program name from which no brand can be told.
void TestCommandLine::noConfiguration()
{
    QFETCH(QString, missing);
    QFETCH(QString, exeName);
    if (!missing.isEmpty())
        QVERIFY(QFile::remove(server(missing)));
    // Changes only the file name. The folder made by init() stays in use.
    m_exe = QFileInfo(m_exe).path() + QLatin1Char('/') + exeName;
    const Outcome outcome = run({QStringLiteral("--install"), QStringLiteral("--yes"), QStringLiteral("--log"), m_log});
    QCOMPARE(outcome.code, int(CCommandLine::NoConfiguration));
    QVERIFY(!QFileInfo::exists(m_suite));
    // Without a brand there is no address to ask, so the refusal comes before any request and goes
    // to standard error. With a brand the run has begun, and its failure is reported on standard
    // output together with the place of the log.
    if (missing.isEmpty()) {
        QVERIFY(outcome.err.contains(QStringLiteral("cannot tell its brand")));
        QVERIFY(m_server->requests().isEmpty());
        return;
    }
    QVERIFY(outcome.out.startsWith(QStringLiteral("Failed: the brand configuration could not be fetched")));
    QVERIFY(outcome.out.contains(QStringLiteral("The log is in ") + m_log));
    const QString log = QString::fromUtf8(readAll(m_log));
    // The log has to name the exact address that failed, for example BaseUrl followed by
    // "OEM/lumivex/logo.png status 404".
    QVERIFY2(log.contains(QStringLiteral("GET ") + BaseUrl + missing + QStringLiteral(" status 404")), qPrintable(log));
    // The number behind NoConfiguration, as the log writes it.
    QVERIFY(log.contains(QStringLiteral("exit code 3")));
}

void TestCommandLine::packageCheckFailed_data()
{
    QTest::addColumn<bool>("signatureRequired");
    QTest::newRow("package list not signed") << true;
    QTest::newRow("package differs from its listed digest") << false;
}

// Two ways for the check to fail: a key is required but the server has no signed package list, or
// the list is there and one package does not match it. Both must end with CheckFailed, and not
// with the plain Failed of a package the server lacks.
void TestCommandLine::packageCheckFailed()
{
    QFETCH(bool, signatureRequired);
    // An empty value for --options selects no options, so the run needs just the packages of
    // Showrun and the common ones.
    const QStringList arguments = {"--install", "--yes", "--products", "Showrun", "--options", "",
                                   "--dir", m_suite, "--log", m_log};
    FakeSudo sudo;
    QVERIFY(sudo.isValid());
    sudo.setAcceptAnyPassword(true);
    sudo.setSandbox(QDir::tempPath());
    Outcome outcome;
    if (signatureRequired) {
        // The run reads PublicKey after the program's start state is restored.
        const QByteArray key = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
        qputenv("SETUP_PUBLIC_KEY", key);
        outcome = run(arguments);
        // Taken back before the checks below. A failing QVERIFY leaves the function at once and
        // would otherwise leave the key set for the tests that follow.
        qunsetenv("SETUP_PUBLIC_KEY");
        QVERIFY(outcome.out.contains(QStringLiteral("could not be verified")));
        QVERIFY(!QFileInfo::exists(m_suite));
    } else {
        QByteArray list;
        // The eight files that an installation of Showrun without options needs. The loop writes a
        // correct digest for each of them but one, so a failure can come only from Showrun.zip.
        for (const char* path : {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg", "Lin/Qt.zip",
                                 "Lin/Showrun.zip", "OEM/lumivex/Showrun.ico", "Lin/Setup.zip"}) {
            QByteArray digest = QCryptographicHash::hash(readAll(server(QLatin1String(path))), QCryptographicHash::Sha256);
            // The QByteArray makes this a comparison of text; two plain char pointers would be
            // compared by address. Flipping the lowest bit of the first byte, 0x5a to 0x5b for
            // example, leaves a well-formed digest that is simply wrong.
            if (QByteArray(path) == "Lin/Showrun.zip")
                digest[0] = char(digest[0] ^ 1);
            // One line per file: the digest in hexadecimal, two spaces, and the path relative to
            // Setup_install/.
            list += digest.toHex() + "  " + path + '\n';
        }
        QVERIFY(writeAll(server(QStringLiteral("SHA256SUMS")), list));
        outcome = run(arguments);
        // To the user a package with the wrong digest counts as missing, even though the server
        // delivered it with status 200. The two log checks below tell this case from a real 404.
        QVERIFY2(outcome.out.contains(QStringLiteral("Missing files :\n\nShowrun.zip")), qPrintable(outcome.out));
        QVERIFY(QString::fromUtf8(readAll(m_log)).contains(QStringLiteral("Lin/Showrun.zip status 200")));
        QVERIFY(QString::fromUtf8(readAll(m_log)).contains(QStringLiteral("SHA-256 MISMATCH")));
    }
    QCOMPARE(outcome.code, int(CCommandLine::CheckFailed));
    QVERIFY(outcome.out.contains(QStringLiteral("The log is in ") + m_log));
}

// The full round trip with a password on standard input. The same fake sudo and log serve both
// runs, so the password checks at the end cover the installation and the removal.
void TestCommandLine::installThenUninstall()
{
    FakeSudo sudo(Password);
    QVERIFY(sudo.isValid());
    sudo.setSandbox(QDir::tempPath());

    // The key in lower case and the slash after the folder are both accepted and tidied: the log
    // further down says "Showrun,Airlume", and the result names the folder without the slash.
    const Outcome installed = run({"--install", "--products", "showrun,Airlume", "--options", "", "--dir", m_suite + "/",
                                   "--yes", "--password-stdin", "--log", m_log},
                                  Password.toUtf8() + "\n");
    QCOMPARE(installed.code, 0);
    QCOMPARE(installed.out, QStringLiteral("Successfull ( %1 ).\n").arg(m_suite));
    // One file from each kind of source: the common package, the firmware, both products, an icon
    // and the brand's settings.
    for (const char* file : {"Readme.txt", "Firmwares/box.bin", "Showrun", "AirLume", "Showrun.ico", "lumivex.cfg"})
        QVERIFY2(QFileInfo(m_suite + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
    // Products that are not installed keep a line with an empty value, and the order of the lines
    // is fixed.
    QVERIFY(readAll(m_suite + QStringLiteral("/Versions.ini")).startsWith("Showrun=2.0\nConsola=\nConsola2=\nBrixel=\nAirlume=1.1\n"));
    // Progress on standard error: one line per package and step, the overall line with them.
    QVERIFY2(installed.err.contains(QStringLiteral("Downloading Showrun\n")), qPrintable(installed.err));
    // The ten are the eight files listed in packageCheckFailed() for Showrun, plus AirLume.zip and
    // AirLume.ico. Adding a package to the tree or a product to the arguments changes this number
    // here and below.
    QVERIFY(installed.err.contains(QStringLiteral("Package 1 of 10")));
    // What the run does was said before it began, without waiting (--yes).
    QVERIFY2(installed.err.startsWith(QStringLiteral("Products: Lumivex Showrun (2.0), Lumivex Airlume (1.1)\nOptions: none\n"
                                                     "Folder: %1\nDownload: ")
                                          .arg(m_suite)),
             qPrintable(installed.err));
    QVERIFY(installed.err.contains(QStringLiteral("Package 10 of 10")));

    const QString log = QString::fromUtf8(readAll(m_log));
    QVERIFY2(log.contains(QStringLiteral("install: products Showrun,Airlume; options none; applications yes; folder ")
                          + m_suite),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("GET ") + BaseUrl + QStringLiteral("Lin/Showrun.zip status 200")));
    QVERIFY(log.contains(QStringLiteral("as administrator: sudo cp -R --remove-destination ")));
    QVERIFY(log.contains(QStringLiteral("message: Successfull ( %1 ).").arg(m_suite)));
    QVERIFY(log.contains(QStringLiteral("exit code 0")));

    // The packages kept from the installation go with it, and the removal says so.
    QVERIFY(QFileInfo::exists(CPackageCache::DefaultFolder()));
    // The removal is given no folder: it finds the suite through the record that the installation
    // wrote.
    const Outcome removed = run({"--uninstall", "--yes", "--password-stdin", "--log", m_log}, Password.toUtf8() + "\n");
    QCOMPARE(removed.code, 0);
    // The size is matched by its form, since its value depends on the packages: "1.2 MB", "900 kB"
    // and "512 bytes" all fit. The anchors make sure that nothing else is printed.
    QVERIFY2(QRegularExpression(QStringLiteral("^Successfull\nThe package cache \\([0-9.]+ [kM]?B?(bytes)?\\) was removed\\.\n$"))
                 .match(removed.out)
                 .hasMatch(),
             qPrintable(removed.out));
    QVERIFY(!QFileInfo::exists(CPackageCache::DefaultFolder()));
    QVERIFY(!QFileInfo::exists(m_suite + QStringLiteral("/Showrun")));
    QVERIFY(!QFileInfo::exists(m_suite + QStringLiteral("/Readme.txt")));
    // The removal works from the whole list of products this system can have, so Volumo and
    // Unitool are named although they were never installed.
    QVERIFY(QString::fromUtf8(readAll(m_log)).contains(QStringLiteral("uninstall: products Showrun,Airlume,Volumo,Unitool")));

    // The password went to sudo on standard input only: never in an argument, the environment
    // or the log.
    int asked = 0;
    for (const FakeSudo::Call& call : sudo.calls()) {
        QVERIFY(!call.line().contains(Password));
        // Some calls do not ask for a password, so the input is compared only where one was read.
        if (call.readPassword) {
            QCOMPARE(call.input, Password);
            ++asked;
        }
    }
    // Makes sure that the loop above really compared something. If the calls had stopped reading a
    // password, its checks would pass without testing anything.
    QVERIFY(asked > 10);
    QVERIFY(!readAll(m_log).contains(Password.toUtf8()));
    QVERIFY(!QProcessEnvironment::systemEnvironment().toStringList().join(QLatin1Char('\n')).contains(Password));
}

// The one run here that is asked on a terminal, without --yes, and answers no. It must stop before
// the administrator's part and before any package.
void TestCommandLine::declinedConfirmationChangesNothing()
{
    FakeSudo sudo(Password);
    QVERIFY(sudo.isValid());
    const Outcome outcome = run({"--install", "--dir", m_suite, "--log", m_log}, "n\n", true);
    // Declining is not a success for a calling script: it gives the same exit code as a failed
    // run.
    QCOMPARE(outcome.code, int(CCommandLine::Failed));
    // The question goes to standard error with the summary, so standard output holds nothing but
    // the result.
    QVERIFY2(outcome.err.contains(QStringLiteral("folder %1\nGo ahead? [y/N] ").arg(m_suite)), qPrintable(outcome.err));
    QVERIFY(outcome.out.startsWith(QStringLiteral("Nothing was changed.\n")));
    QVERIFY(sudo.calls().isEmpty());
    // The summary may have asked the packages' sizes; no package was fetched.
    QVERIFY2(m_server->requestedPaths().filter(QRegularExpression(QStringLiteral("^GET .*\\.zip$"))).isEmpty(),
             qPrintable(m_server->requestedPaths().join(QLatin1Char(' '))));
    QVERIFY(!QFileInfo::exists(m_suite));
}

void TestCommandLine::readOnlyActionsNeverActAsAdministrator_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("version") << QStringList{"--version"};
    QTest::newRow("list") << QStringList{"--list"};
    QTest::newRow("list as JSON") << QStringList{"--list", "--json"};
    // The product does not exist, so the run ends at its arguments, before an installation could
    // need sudo.
    QTest::newRow("bad usage") << QStringList{"--install", "--products", "Nothing"};
}

// Looking is no reason to run a command as administrator, and a failed sudo password attempt
// for nothing is what the system's security log would show.
void TestCommandLine::readOnlyActionsNeverActAsAdministrator()
{
    QFETCH(QStringList, arguments);
    FakeSudo sudo(Password);
    QVERIFY(sudo.isValid());
    // An earlier installation gives the listing something to read, so it has a chance to reach for
    // more rights than it needs.
    writePreviousInstallation("Showrun=2.0\n");
    const Outcome outcome = run(arguments + QStringList{"--log", m_log});
    QVERIFY2(sudo.calls().isEmpty(), qPrintable(sudo.lines().join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/LxSetupTemp")));
    // The exit code differs between the rows, zero or BadUsage, and other tests check it. Here
    // only the side effects count.
    Q_UNUSED(outcome);
}

void TestCommandLine::noPasswordSaysHowToGiveOne_data()
{
    QTest::addColumn<QStringList>("arguments");
    // SUITE is a placeholder. Qt Test calls the data function before init() has run for the first
    // row, so m_suite does not yet hold this test's folder here; the test puts the real path in.
    QTest::newRow("install") << QStringList{"--install", "--products", "Airlume", "--options", "", "--dir", "SUITE", "--yes"};
    QTest::newRow("uninstall") << QStringList{"--uninstall", "--yes"};
}

// First the run must stop with advice, because sudo would want a password and none was given. Then
// the very same arguments must succeed once sudo no longer needs one, which shows that the
// password was the only obstacle.
void TestCommandLine::noPasswordSaysHowToGiveOne()
{
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings(QStringLiteral("SUITE"), m_suite);
    writePreviousInstallation("Showrun=2.0\n");
    FakeSudo sudo(Password);
    QVERIFY(sudo.isValid());
    sudo.setSandbox(QDir::tempPath());
    const Outcome outcome = run(arguments + QStringList{"--log", m_log});
    QCOMPARE(outcome.code, int(CCommandLine::NoPassword));
    for (const char* way : {"--password-stdin", "as root", "sudo -v", "nothing was changed"})
        QVERIFY2(outcome.out.contains(QLatin1String(way)), qPrintable(outcome.out));
    QVERIFY2(!outcome.out.contains(QStringLiteral("Invalid password")) && !outcome.err.contains(QStringLiteral("Invalid")),
             qPrintable(outcome.out + outcome.err));
    // Only asked whether sudo would run without a password: no password tried, nothing fetched.
    QCOMPARE(sudo.lines(), QStringList{"-n true"});
    // The password question is settled before the download, so the user does not wait for packages
    // that could not be installed.
    QVERIFY(!m_server->requestedPaths().contains(QStringLiteral("GET /Setup_install/Lin/AirLume.zip")));
    QCOMPARE(readAll(m_suite + QStringLiteral("/Versions.ini")), QByteArray("Showrun=2.0\n"));

    // With sudo's credentials cached, the same run goes ahead.
    sudo.setAcceptAnyPassword(true);
    // Forgets the call of the first run, so that the first line checked below belongs to the
    // second one.
    sudo.clear();
    QCOMPARE(run(arguments + QStringList{"--log", m_log}).code, 0);
    // Even when no password is needed the run asks first, with the same harmless command.
    QCOMPARE(sudo.lines().value(0), QStringLiteral("-n true"));
}

void TestCommandLine::everyEndRemovesTheTemporaryFolder_data()
{
    // Besides real arguments a row may hold two markers that the program never sees: "--previous"
    // asks for an earlier installation and SUITE stands for the target folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");  // typed on a terminal when not empty
    QTest::addColumn<QString>("missing");   // taken off the server
    QTest::addColumn<int>("code");
    const QStringList install{"--install", "--yes"};
    QTest::newRow("no configuration") << install << QByteArray() << "OEM/lumivex/lumivex.ini"
                                      << int(CCommandLine::NoConfiguration);
    // Consola is a product the program knows but this brand does not offer. That shows only once
    // the brand's settings are there, so unlike the rows of badUsage() this one ends after the
    // fetch.
    QTest::newRow("product not offered") << install + QStringList{"--products", "Consola"} << QByteArray() << ""
                                         << int(CCommandLine::BadUsage);
    QTest::newRow("declined") << QStringList{"--install", "--dir", "SUITE"} << QByteArray("n\n") << ""
                              << int(CCommandLine::Failed);
    QTest::newRow("no password") << QStringList{"--uninstall", "--yes", "--previous"} << QByteArray() << ""
                                 << int(CCommandLine::NoPassword);
    // The earlier installation has the very versions of the server, so the update finds nothing to
    // do and ends before it needs a password.
    QTest::newRow("up to date") << QStringList{"--update", "--yes", "--previous"} << QByteArray() << ""
                                << int(CCommandLine::Success);
    QTest::newRow("dry run") << install + QStringList{"--dir", "SUITE", "--dry-run"} << QByteArray() << ""
                             << int(CCommandLine::Success);
}

// Whichever way a run ends after the configuration has been fetched (or not), the temporary
// folder is gone, removed as the user: sudo is at most asked whether it needs a password.
void TestCommandLine::everyEndRemovesTheTemporaryFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, missing);
    QFETCH(int, code);
    // removeAll() returns how many entries it took out, so this one call both detects the marker
    // and removes it before the program could refuse it as unknown.
    if (arguments.removeAll(QStringLiteral("--previous")))
        writePreviousInstallation("Showrun=2.0\nAirlume=1.1\nVolumo=3.0\n");
    arguments.replaceInStrings(QStringLiteral("SUITE"), m_suite);
    if (!missing.isEmpty())
        QVERIFY(QFile::remove(server(missing)));
    FakeSudo sudo(Password);
    QVERIFY(sudo.isValid());
    sudo.setSandbox(QDir::tempPath());
    // Input given means that somebody is typing, so the run counts as interactive exactly when the
    // row has input.
    const Outcome outcome = run(arguments + QStringList{"--log", m_log}, input, !input.isEmpty());
    QVERIFY2(outcome.code == code, qPrintable(outcome.out + outcome.err));
    // Also the folder beside it that a taken name would have led to.
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("LxSetupTemp*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
    // A removal through sudo would show up as a recorded "rm " command.
    QVERIFY2(sudo.lines().filter(QStringLiteral("rm ")).isEmpty(), qPrintable(sudo.lines().join(QLatin1Char('\n'))));
}

void TestCommandLine::failedRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logged");
    QTest::newRow("wrong password")
        << "password" << "Failed\n\nThe administrator password was refused. Nothing was changed on this computer.\n"
        << "testpwd -> exit 1: Sorry, try again.";
    // A package the server does not have ends in Failed. The neighbouring case, a package that
    // arrives with the wrong digest, ends in CheckFailed and is tested in packageCheckFailed().
    QTest::newRow("package missing on the server")
        << "package" << "WARNING - Missing files :\n\nAirLume.zip\n" << "Lin/AirLume.zip status 404";
}

// A failed run says so on standard output, names the log, and the log tells the reason.
void TestCommandLine::failedRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(QString, logged);
    FakeSudo sudo(Password);
    QVERIFY(sudo.isValid());
    sudo.setSandbox(QDir::tempPath());
    if (fault == QLatin1String("package"))
        QVERIFY(QFile::remove(server(QStringLiteral("Lin/AirLume.zip"))));
    // Just the password row types something wrong. For the other row the password must be right,
    // or the run would stop before it reached the download.
    const QString typed = fault == QLatin1String("password") ? QStringLiteral("not-the-password") : Password;

    const Outcome outcome = run({"--install", "--products", "Airlume", "--options", "", "--dir", m_suite, "--yes",
                                 "--password-stdin",
                                 "--log", m_log},
                                typed.toUtf8() + "\n");
    QCOMPARE(outcome.code, int(CCommandLine::Failed));
    QVERIFY2(outcome.out.contains(result), qPrintable(outcome.out));
    QVERIFY(outcome.out.endsWith(QStringLiteral("The log is in %1.\n").arg(m_log)));
    const QString log = QString::fromUtf8(readAll(m_log));
    QVERIFY2(log.contains(logged), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("exit code 1")));
    // What was typed stays out of the log even when it was wrong, since a mistyped password may be
    // close to the real one.
    QVERIFY(!log.contains(typed));
    if (fault == QLatin1String("password")) {
        // One try only, and nothing changed; the refusal is the result, not also a progress line.
        QCOMPARE(sudo.calls().size(), 1);
        QVERIFY2(!outcome.err.contains(QStringLiteral("refused")), qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(m_suite));
    }
}

void TestCommandLine::updateInstallsNewerProductsOnly()
{
    FakeSudo sudo;
    QVERIFY(sudo.isValid());
    sudo.setAcceptAnyPassword(true);
    sudo.setSandbox(QDir::tempPath());
    // Showrun is current, Airlume is behind and Volumo is absent, so an update has exactly one
    // product to bring up to date.
    writePreviousInstallation("Showrun=2.0\nAirlume=1.0\n");

    // On a terminal the overall line, with the file's share, is rewritten in place.
    const Outcome outcome = run({"--update", "--yes", "--log", m_log}, QByteArray(), true);
    QCOMPARE(outcome.code, 0);
    // The carriage return sends the cursor back to the start of the line. Without a terminal the
    // progress is written as separate lines instead, as installThenUninstall() checks.
    QVERIFY2(outcome.err.contains(QStringLiteral("\rPackage 1 of ")), qPrintable(outcome.err));
    QVERIFY(outcome.err.contains(QStringLiteral("file 100 %")));
    const QStringList paths = m_server->requestedPaths();
    QVERIFY(paths.contains(QStringLiteral("GET /Setup_install/Lin/AirLume.zip")));
    QVERIFY(!paths.contains(QStringLiteral("GET /Setup_install/Lin/Showrun.zip")));
    // An update does not add products: Volumo is on the server but was never installed, so it is
    // left alone.
    QVERIFY(!paths.contains(QStringLiteral("GET /Setup_install/Lin/Volumo.zip")));
    // Showrun was not fetched again, so its entry has to survive the rewriting of the file.
    QVERIFY(readAll(m_suite + QStringLiteral("/Versions.ini")).contains("Showrun=2.0\n"));
    QVERIFY(readAll(m_suite + QStringLiteral("/Versions.ini")).contains("Airlume=1.1\n"));

    // Reads the Versions.ini that the first run wrote. Airlume is now 1.1 on both sides, so
    // nothing is left to do, and no terminal is needed to learn it.
    const Outcome again = run({"--update", "--yes", "--log", m_log});
    QCOMPARE(again.code, 0);
    QCOMPARE(again.out, QStringLiteral("Everything is up to date.\n"));
}

void TestCommandLine::logPlaceAndRotation()
{
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", m_work->filePath(QStringLiteral("state")).toUtf8());
    // The default place is the state folder of the XDG convention, then the brand, then
    // install.log.
    QCOMPARE(CInstallLog::DefaultPath(QStringLiteral("lumivex")), m_work->filePath(QStringLiteral("state/lumivex/install.log")));
    // Every run logs, also without --log.
    QCOMPARE(run({QStringLiteral("--list")}).code, 0);
    QVERIFY(readAll(m_work->filePath(QStringLiteral("state/lumivex/install.log"))).contains("arguments: --list"));
    // The XDG convention accepts absolute paths only. A relative value is ignored, and the place
    // falls back to .local/state in the home folder.
    qputenv("XDG_STATE_HOME", "relative/state");
    QCOMPARE(CInstallLog::DefaultPath(QStringLiteral("lumivex")), QDir::homePath() + QStringLiteral("/.local/state/lumivex/install.log"));
    qputenv("XDG_STATE_HOME", oldState);

    // Past its limit the file moves to ".1" and a new one begins: at most two files are kept.
    CInstallLog log(m_log, 200);
    // Twelve entries of at least 37 characters and a line end come to more than 450 bytes, over
    // twice the limit of 200, so the file is certain to be moved at least once.
    for (int i = 0; i < 12; ++i)
        log.Write(QStringLiteral("line %1 of the log, two lines\nin one").arg(i));
    // The limit is not a hard edge: an entry is written whole, so the file may go past 200 by the
    // length of one entry, for which 100 bytes are allowed. The moved file must have reached the
    // limit, since it is not moved any earlier.
    QVERIFY(QFileInfo(m_log).size() <= 200 + 100);
    QVERIFY(QFileInfo(m_log + QStringLiteral(".1")).size() >= 200);
    QVERIFY(!QFileInfo::exists(m_log + QStringLiteral(".2")));
    const QByteArray last = readAll(m_log);
    // A line break inside a message is written as " | ", so an entry always takes one line of the
    // log.
    QVERIFY(last.trimmed().endsWith("line 11 of the log, two lines | in one"));
    // Every message here has one break, so as many separators as line ends means that the file
    // holds whole entries only.
    QCOMPARE(last.count('\n'), last.count(" | in one"));
}

// The log holds commands, folders and server answers: it is readable by its user alone.
void TestCommandLine::logStaysPrivate()
{
    // None of the three folders exists yet, so the run has to create all of them, and each is
    // checked below.
    const QString log = m_work->filePath(QStringLiteral("state/lumivex/deeper/install.log"));
    QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--log"), log}).code, 0);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(log).constData(), &info) == 0);
    // The mask drops the file type from the mode and keeps the permission and special bits, so the
    // comparison allows nothing beyond reading and writing by the owner.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    for (const char* folder : {"state", "state/lumivex", "state/lumivex/deeper"}) {
        const QFile::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY2(!(QFileInfo(m_work->filePath(QLatin1String(folder))).permissions() & others), folder);
    }
    // A log that an earlier version left readable by others becomes private.
    QVERIFY(QFile::setPermissions(log, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    // Writing to an existing log must tighten its permissions and still append: the new entry is
    // the last line of the same file.
    CInstallLog(log).Write(QStringLiteral("again"));
    QVERIFY(!(QFileInfo(log).permissions() & QFileDevice::ReadOther));
    QVERIFY(readAll(log).endsWith(" again\n"));
}

void TestCommandLine::logRefusesForeignPlaces_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a link") << "link" << "is a link";
    // The link points to a file that does not exist, so asking whether the log exists would answer
    // no. The link itself has to be noticed, or opening it would create the file it points to.
    QTest::newRow("a dangling link") << "dangling" << "is a link";
    QTest::newRow("another user's file") << "foreign" << "belongs to another user";
    QTest::newRow("a folder others may change") << "open folder" << "may be changed by other users";
}

// --log never writes through a link, into another user's file or where others may swap the file.
void TestCommandLine::logRefusesForeignPlaces()
{
    // The log path is set up differently for each row, but the checks after the run are the same
    // for all: refused, reason named, nothing written or created anywhere.
    QFETCH(QString, place);
    QFETCH(QString, reason);
    const QString target = m_work->filePath(QStringLiteral("target"));
    QVERIFY(writeAll(target, "someone's file\n"));
    QString log = m_work->filePath(QStringLiteral("install.log"));
    if (place == QLatin1String("link")) {
        QVERIFY(QFile::link(target, log));
    } else if (place == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_work->filePath(QStringLiteral("created-by-root")), log));
    } else if (place == QLatin1String("foreign")) {
        log = target;
        // Giving a file to another owner takes root's rights. For an ordinary user this row stops
        // here as a failure.
        QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
    } else {
        const QString open = m_work->filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        // Set separately, because the permissions of a folder made by mkpath() are cut down by the
        // umask.
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        log = open + QStringLiteral("/install.log");
    }
    const Outcome outcome = run({QStringLiteral("--list"), QStringLiteral("--log"), log});
    QCOMPARE(outcome.code, int(CCommandLine::BadUsage));
    QVERIFY2(outcome.err.contains(QStringLiteral("--log: ")) && outcome.err.contains(reason), qPrintable(outcome.err));
    // The text of the target shows that nothing was added through the link or to the foreign file.
    QCOMPARE(readAll(target), QByteArray("someone's file\n"));
    QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("created-by-root"))));
    QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("open/install.log"))));
    // The place of the log is judged before the first request, like the other arguments.
    QVERIFY(m_server->requests().isEmpty());
}

// Checks the text of the overall line alone, with no run. The package total is always 9, passed by
// the test function, and -1 stands for a value that is not known yet.
void TestCommandLine::overallLineTexts_data()
{
    const qint64 MB = 1024 * 1024;
    QTest::addColumn<int>("package");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QString>("line");
    // 1.2 * 1024 MB is shown as "1.2 GB" with one decimal, while 412 MB has none. Exactly 60
    // seconds counts as one minute.
    QTest::newRow("the whole line") << 3 << 412 * MB << qint64(1.2 * 1024 * MB) << qint64(60)
                                    << QString::fromUtf8("Package 3 of 9 \u00b7 412 MB of 1.2 GB \u00b7 about 1 min left");
    // One second over a minute is already "about 2 min". 1300 MB divided by 1024 is about 1.27 and
    // is shown as 1.3 GB.
    QTest::newRow("minutes rounded up") << 3 << 412 * MB << 1300 * MB << qint64(61)
                                        << QString::fromUtf8("Package 3 of 9 \u00b7 412 MB of 1.3 GB \u00b7 about 2 min left");
    // Below a minute the text changes to seconds, and it never says 0: with nothing left to wait
    // for it still shows 1 s.
    QTest::newRow("seconds") << 9 << 900 * 1024LL << 2 * MB << qint64(0)
                             << QString::fromUtf8("Package 9 of 9 \u00b7 900 kB of 2.0 MB \u00b7 about 1 s left");
    // An unknown time leaves out the last part, while a size of zero is still shown.
    QTest::newRow("no estimate yet") << 1 << qint64(0) << qint64(512) << qint64(-1)
                                     << QString::fromUtf8("Package 1 of 9 \u00b7 0 bytes of 512 bytes");
    // Without a total there is nothing to compare the bytes with, so the size part is dropped as
    // well and the package count stands alone.
    QTest::newRow("no size yet") << 1 << qint64(0) << qint64(-1) << qint64(-1) << QStringLiteral("Package 1 of 9");
}

void TestCommandLine::overallLineTexts()
{
    QFETCH(int, package);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, secondsLeft);
    QFETCH(QString, line);
    QCOMPARE(CRunProgress::LineText(package, 9, done, total, secondsLeft), line);
}


// The installed states of the window's tests: --list --json marks the same Default, and a dry
// run of --install, --update and --uninstall names the products the window would take, less
// what this system does not install (Unitool, the MIDI driver), and fetches no package.
void TestCommandLine::selectionOfInstalledStates_data()
{
    // A row holds just the index of the state; the test looks the state up itself.
    QTest::addColumn<int>("state");
    for (int i = 0; i < InstalledStates().size(); ++i)
        QTest::newRow(InstalledStates().at(i).name) << i;
}

void TestCommandLine::selectionOfInstalledStates()
{
    QFETCH(int, state);
    const InstalledState& installed = InstalledStates().at(state);
    // Replaces the settings from init() with a brand that offers all six versioned products.
    // Display names such as "Desk" differ from keys such as Consola, so a mix-up of the two shows.
    QVERIFY(writeAll(server(QStringLiteral("OEM/lumivex/lumivex.ini")),
                     "Logo=logo.png\nShowrun=Show Run\nConsola=Desk\nConsola2=Desk Two\nBrixel=Pixel\nAirlume=Air\n"
                     "Volumo=Visual\nD:Showrun\nD:Consola2\nD:Brixel\nMidi=1\n"));
    // Every product has the same version on the server, so any installed version other than 2.2
    // counts as outdated.
    QVERIFY(writeAll(server(QStringLiteral("Versions.ini")),
                     "Showrun=2.2\nConsola=2.2\nConsola2=2.2\nBrixel=2.2\nAirlume=2.2\nVolumo=2.2\n"));
    if (installed.earlier()) {
        QByteArray versions;
        // Writes a line for each versioned product, with an empty value where it is not installed,
        // in the same form that an installation leaves behind.
        for (int p = 0; p < VersionedProductCount; ++p)
            versions += ProductKey(p).toUtf8() + '=' + installed.installed[p].toUtf8() + '\n';
        writePreviousInstallation(versions);
    }
    // Masked out of every expected set below, because the shared states also describe the window
    // on systems that do install Unitool.
    constexpr unsigned NotOnLinux = Bit(Unitool);
    // The names in the form of the summary: "Show Run (2.2, up to date)".
    const auto productsLine = [&installed](unsigned products, bool versions) {
        QStringList names;
        // In the order of the product numbers, since the loop uses p both for the bit and as the
        // index.
        const char* const display[ProductCount] = {"Show Run", "Desk", "Desk Two", "Pixel", "Air", "Visual", "Uni Tool"};
        for (int p = 0; p < ProductCount; ++p) {
            if (!(products & Bit(p)))
                continue;
            const QString name = QString::fromUtf8(display[p]);
            // Unitool has no version entry, so the array of installed versions must not be read at
            // its number.
            const QString version = p < VersionedProductCount ? installed.installed[p] : QString();
            if (!versions)
                names << name;
            else if (version.isEmpty())
                names << name + QStringLiteral(" (2.2)");
            else if (version == QLatin1String("2.2"))
                names << name + QStringLiteral(" (2.2, up to date)");
            else
                names << name + QStringLiteral(" (%1 \u2192 2.2)").arg(version);
        }
        return QStringLiteral("Products: ") + (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
    };

    const Outcome list = run({"--list", "--json", "--log", m_log});
    QCOMPARE(list.code, 0);
    const QJsonArray products = QJsonDocument::fromJson(list.out.toUtf8()).object().value(QStringLiteral("products")).toArray();
    unsigned marked = 0;
    for (const QJsonValue& value : products) {
        const QJsonObject product = value.toObject();
        // Turns the key back into a product number by its position, so this list must keep the
        // order of the numbers that Bit() works with.
        const int p = QStringList{"Showrun", "Consola", "Consola2", "Brixel", "Airlume", "Volumo", "Unitool"}.indexOf(
            product.value(QStringLiteral("product")).toString());
        if (product.value(QStringLiteral("default")).toBool())
            marked |= Bit(p);
    }
    QCOMPARE(products.size(), VersionedProductCount);
    // DefaultProducts was computed by the run just made and is still readable, as run() resets the
    // shared state only before a run.
    QCOMPARE(marked, DefaultProducts & ~NotOnLinux);

    // Neither --yes nor a terminal is given: a dry run changes nothing and so needs no
    // confirmation.
    const Outcome install = run({"--install", "--dry-run", "--dir", m_suite, "--log", m_log});
    QCOMPARE(install.code, 0);
    const QStringList summary = install.out.split(QLatin1Char('\n'));
    QCOMPARE(summary.value(0), productsLine(DefaultProducts & ~NotOnLinux, true));
    QCOMPARE(summary.value(1), QStringLiteral("Options: Manuals, Profiles, USB Drivers"));
    QCOMPARE(summary.value(2), QStringLiteral("Folder: %1").arg(m_suite));
    QVERIFY2(summary.value(3).startsWith(QStringLiteral("Download: ")), qPrintable(install.out));
    QVERIFY(install.out.endsWith(QStringLiteral("Nothing was fetched or changed (--dry-run).\n")));

    // Collects what an update should take: installed, but not at 2.2. With "2.0", an empty entry
    // and "2.2" for the first three products, only the bit of the first is set.
    unsigned outdated = 0;
    for (int p = 0; p < VersionedProductCount; ++p)
        if (!installed.installed[p].isEmpty() && installed.installed[p] != QLatin1String("2.2"))
            outdated |= Bit(p);
    const Outcome update = run({"--update", "--dry-run", "--log", m_log});
    QCOMPARE(update.code, 0);
    if (outdated)
        QCOMPARE(update.out.section(QLatin1Char('\n'), 0, 0), productsLine(outdated, true));
    else
        QCOMPARE(update.out, QStringLiteral("Everything is up to date.\n"));

    // In states where nothing can be removed the set is zero and there is no run to compare.
    if (installed.uninstall) {
        const Outcome uninstall = run({"--uninstall", "--dry-run", "--log", m_log});
        QCOMPARE(uninstall.code, 0);
        // Takes the first two lines, the products without versions and the folder found through
        // the record.
        QCOMPARE(uninstall.out.section(QLatin1Char('\n'), 0, 1),
                 productsLine(installed.uninstall & ~NotOnLinux, false) + QStringLiteral("\nFolder: ") + m_suite);
    }
    // Covers all the dry runs and the listing above. Entries begin with the request method, so
    // asking for a package's size with another method is allowed and only a real download of a zip
    // would count.
    QVERIFY2(m_server->requestedPaths().filter(QRegularExpression(QStringLiteral("^GET .*\\.zip$"))).isEmpty(),
             qPrintable(m_server->requestedPaths().join(QLatin1Char(' '))));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/LxSetupTemp")));
}

// --list names the package cache's size and place, --clean-cache empties it without the server.
void TestCommandLine::packageCache()
{
    const QString cache = CPackageCache::DefaultFolder();
    QVERIFY(!cache.isEmpty());
    // 3000 bytes here and 64 in the file below give the 3064 expected in every output. The second
    // file lies in a subfolder, so the size has to be counted through the whole tree.
    QVERIFY(writeAll(cache + QStringLiteral("/") + QString(64, QLatin1Char('a')), QByteArray(3000, 'x')));
    QVERIFY(writeAll(cache + QStringLiteral("/lists/last"), QByteArray(64, 'b')));

    const Outcome table = run({"--list", "--log", m_log});
    QVERIFY2(table.out.contains(QStringLiteral("Package cache: %1 in %2\n").arg(CRunProgress::SizeText(3064), cache)),
             qPrintable(table.out));
    const Outcome json = run({"--list", "--json", "--log", m_log});
    const QJsonObject entry = QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("cache")).toObject();
    QCOMPARE(entry.value(QStringLiteral("folder")).toString(), cache);
    QCOMPARE(entry.value(QStringLiteral("bytes")).toInt(), 3064);

    // The two listings have fetched the brand's settings. Without this the last check would see
    // their requests and not those of the cleaning run.
    m_server->clearRequests();
    const Outcome clean = run({"--clean-cache", "--log", m_log});
    QCOMPARE(clean.code, 0);
    // The size is the one from before the removal, so it has to be measured before the files go.
    QCOMPARE(clean.out, QStringLiteral("The package cache (%1 in %2) was emptied.\n").arg(CRunProgress::SizeText(3064), cache));
    QVERIFY(!QFileInfo::exists(cache));
    QVERIFY(m_server->requests().isEmpty());  // no server needed
}

// Provides main(), which runs the private slots in the order they are declared. The class with
// Q_OBJECT is defined in this source file, so its generated moc code has to be included below.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
