/*
 * Drives the Linux setup manager through installations and removals, and compares the scripts,
 * files, root commands and messages that come out with expected ones. A fake sudo records each
 * call and, where a test gives it a sandbox, carries out what stays inside the work folder. init
 * renews the shared state before each run of a test; the test then sets the product selection and
 * brand names, which are shared with the manager, and points the manager's paths at the work
 * folder before it starts a step. Some tests go through Install or Uninstall and answer the
 * password dialog with a driver, while others set the password themselves and call RemoveProducts,
 * Finish or a single writer directly. Signal spies have to be connected before the step, since a
 * run may end before the call returns.
 */
#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "strings/Strings.h"
#include "support/FakeSudo.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"
#include "support/HttpTestServer.h"
#include "support/PasswordDialogDriver.h"
#include "support/TestFixture.h"

namespace {

// The manager under test, with the place of the installation record and the removal of the
// temporary folder put under the test's control.
class TestManager : public CLinuxSetupManager
{
public:
    // Without a password source the manager asks through its dialog, which PasswordDialogDriver
    // answers. Tests that skip Install and Uninstall fill m_password instead.
    TestManager() { m_passwordSource = CPwdDlg::Source(nullptr); }
    // Empty until a test sets it. It is read at each call, so it may be set after construction but
    // before the step that uses the record.
    QString m_recordPath;
    // Leaves the temporary folder at the end of the run, for a test to read what was written.
    bool m_keepTempDir = false;
    QString InstallRecordPath() const override { return m_recordPath; }
    // The flag is looked at when the manager calls this, so a test has to set it before Finish.
    void RemoveTempDir() override
    {
        if (!m_keepTempDir)
            CLinuxSetupManager::RemoveTempDir();
    }
};

const char* const MenuKeys[] = {"Showrun", "Consola", "Consola2", "Brixel", "Airlume"};



// The selections the expected files in data/linux/ were written for.
void applySelection(const QString& name)
{
    // Everything is cleared first, so that a selection holds only what its own branch sets and
    // nothing of an earlier one.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p].clear();
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = false;
    // Only the selection of drivers alone turns this off. A name that matches no branch leaves the
    // applications on with no product and no option.
    AppsSelected = true;
    if (name == QLatin1String("typical")) {
        // Counts through the product constants, so it relies on Showrun to Volumo being
        // consecutive.
        for (int p = Showrun; p <= Volumo; ++p)
            SelectedName[p] = QStringLiteral("Lumivex ") + ProductKey(p);
        OptionSelected[Manuals] = OptionSelected[Profiles] = OptionSelected[Drivers] = true;
    } else if (name == QLatin1String("volumo-only")) {
        SelectedName[Volumo] = QStringLiteral("Lumivex Volumo");
    } else if (name == QLatin1String("drivers-without-applications")) {
        AppsSelected = false;
        OptionSelected[Drivers] = true;
    } else if (name == QLatin1String("airlume-only")) {
        SelectedName[Airlume] = QStringLiteral("Air Lume");
        OptionSelected[Manuals] = true;
    } else if (name == QLatin1String("folder-with-spaces")) {
        // Only the display name gets its space here; the folder with a space comes from the
        // installDir column of generatedFiles_data.
        SelectedName[Showrun] = QStringLiteral("Show run");
    }
}

// Desktop Entry rules backwards: string escapes, then "%%", then the quoting (done by sh).
QString execArgumentBack(const QString& value)
{
    // For the folder a$b the entry holds "/opt/a\\$b/Showrun.sh" with its quotes. The first pass
    // makes one backslash of the two, and sh then reads \$ inside the quotes as a plain dollar,
    // which gives /opt/a$b/Showrun.sh.
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            // An escape without a meaning of its own stands for its second character, which also
            // covers the doubled backslash.
            unescaped += next == QLatin1Char('n')   ? QStringLiteral("\n")
                         : next == QLatin1Char('t') ? QStringLiteral("\t")
                         : next == QLatin1Char('r') ? QStringLiteral("\r")
                         : next == QLatin1Char('s') ? QStringLiteral(" ")
                                                    : QString(next);
        } else {
            unescaped += value.at(i);
        }
    }
    unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QProcess sh;
    // printf '%s' adds no line feed and prints several arguments without a gap. A space left
    // outside the quotes would therefore be lost, and the comparison with the path would fail.
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + unescaped});
    sh.waitForFinished();
    return QString::fromUtf8(sh.readAllStandardOutput());
}

} // namespace

// Qt Test calls initTestCase once at the start, init before each test function and each row of its
// data, and cleanupTestCase once at the end. The tests may therefore change the shared selection
// and brand values without putting them back themselves.
class TestLinuxManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void constructorDefaults();
    void generatedFiles_data();
    void generatedFiles();
    void packageLists_data();
    void packageLists();
    void installSequence();
    void unwritableFileFailsTheRun_data();
    void unwritableFileFailsTheRun();
    void uninstallSequence();
    void failedRemovalIsNoSuccess();
    void invalidPassword_data();
    void invalidPassword();
    void execArgumentQuoting_data();
    void execArgumentQuoting();
    void hostileValuesStayLiteral();
    void uninstallRemovesWhatInstallationPlaced_data();
    void uninstallRemovesWhatInstallationPlaced();
    void desktopEntriesValidate_data();
    void desktopEntriesValidate();

private:
    // Not a slot, so Qt Test does not run it as a test. hostileValuesStayLiteral calls it twice
    // and compares the two results.
    QStringList runAllScripts(const QString& installDir, FakeSudo& sudo);

    // Null until init passes it to StartWithFreshState. The tests build their paths below this
    // folder, and cleanupTestCase deletes it.
    QTemporaryDir* m_work = nullptr;
    HttpTestServer* m_server = nullptr;
};

void TestLinuxManager::initTestCase()
{
    // The tests compare messages with literal text, so the texts have to be loaded before the
    // first manager speaks.
    LoadResourcesAndTexts();
}

void TestLinuxManager::init()
{
    // A failure here makes Qt Test leave out the test function, which would otherwise use m_work
    // without a valid folder.
    QVERIFY(StartWithFreshState(m_work, 1));
}

void TestLinuxManager::cleanupTestCase()
{
    // Deleting a null pointer does nothing, so this also holds when no test got as far as init.
    delete m_server;
    delete m_work;
}

void TestLinuxManager::constructorDefaults()
{
    TestManager manager;
    QCOMPARE(manager.m_installDir, QStringLiteral("/usr/local/bin/Lumivex"));
    // The path has to follow m_tempDir, which other tests move after construction: the rules file
    // row of unwritableFileFailsTheRun_data expects the file in the moved folder.
    QCOMPARE(manager.RulesFilePath(), manager.m_tempDir + QStringLiteral("/60-Lumivex.rules"));
}

void TestLinuxManager::generatedFiles_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("installDir");

    // Qt Test stores plain string literals given to a row as QString, so they fit the columns
    // declared above.
    QTest::newRow("typical") << "typical" << "/usr/local/bin/Lumivex";
    QTest::newRow("only Volumo") << "volumo-only" << "/usr/local/bin/Lumivex";
    QTest::newRow("drivers without applications") << "drivers-without-applications" << "/usr/local/bin/Lumivex";
    QTest::newRow("Airlume moves its icon first") << "airlume-only" << "/usr/local/bin/Lumivex";
    QTest::newRow("folder with a space") << "folder-with-spaces" << "/opt/Light Suite";
}

void TestLinuxManager::generatedFiles()
{
    QFETCH(QString, selection);
    QFETCH(QString, installDir);

    // Record only: nothing the scripts say is carried out.
    FakeSudo sudo;
    QVERIFY(sudo.isValid());
    applySelection(selection);
    TestManager manager;
    // Has to be set before Finish, which would otherwise remove the folder whose files are read
    // below.
    manager.m_keepTempDir = true;
    // Set by hand, because this test calls RemoveProducts and Finish directly and so never passes
    // the password dialog of Install.
    manager.m_password = sudo.password();
    manager.m_installDir = installDir;
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);

    manager.RemoveProducts();
    manager.Finish(true);

    // Exactly two messages for both steps together: an additional one, such as a failure, would be
    // caught here.
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Finalize installation"));
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
    QCOMPARE(done.count(), 1);

    // What was written: the files left in the temporary folder, and the scripts that ran.
    QMap<QString, QByteArray> produced;
    QDir temp(manager.m_tempDir);
    for (const QString& name : temp.entryList(QDir::Files))
        produced[name] = readAll(temp.filePath(name));
    // Left out of the comparison: no folder of expected files holds it.
    produced.remove(QStringLiteral("Versions.ini"));
    for (const char* script : {"cleanup.sh", "postinstall.sh", "installdrivers.sh"}) {
        QVERIFY2(!temp.exists(QLatin1String(script)), script);  // deleted after running
        // Scripts are gone from the folder by now, so their text comes from the copy the fake sudo
        // kept. An empty copy makes no entry, and a script that should have run then shows up as a
        // missing name below.
        const QString kept = sudo.keptScript(QLatin1String(script));
        if (!kept.isEmpty())
            produced[QLatin1String(script)] = kept.toUtf8();
    }

    const QString expectedDir = QStringLiteral(SETUP_TEST_DATA_DIR "/linux/") + selection;
    const QStringList expectedNames = expectedFileNames(expectedDir);
    // QMap hands out its keys sorted, so expectedFileNames has to give the names in the same
    // order. Comparing the names first also catches a file too many, which the loop below would
    // not see.
    QCOMPARE(QStringList(produced.keys()), expectedNames);
    for (const QString& name : expectedNames) {
        QByteArray actual = produced.value(name);
        // The temporary folder differs from run to run, so the expected files hold @TMP@ in its
        // place. The installation folder is compared as it stands.
        actual.replace(manager.m_tempDir.toUtf8(), "@TMP@");
        QCOMPARE(QString::fromUtf8(actual), QString::fromUtf8(expectedFile(expectedDir, name)));
    }
}

void TestLinuxManager::packageLists_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QStringList>("packages");

    // The order counts, since the lists are compared entry by entry. Qt comes before the programs,
    // each of the five programs with a menu entry is followed by its icon, Volumo brings a data
    // archive instead, and the drivers come last.
    QTest::newRow("typical") << "typical"
                             << QStringList{"Common.zip",           "Firmwares.zip",      "Firmwares.ini",
                                            "OEM/lumivex/lumivex.cfg", "Manuals.zip",     "Profiles.zip",
                                            "Lin/Qt.zip",           "Lin/Showrun.zip",    "OEM/lumivex/Showrun.ico",
                                            "Lin/Consola.zip",      "OEM/lumivex/Consola.ico", "Lin/Consola2.zip",
                                            "OEM/lumivex/Consola2.ico", "Lin/BRIXEL.zip", "OEM/lumivex/Brixel.ico",
                                            "Lin/AirLume.zip",      "OEM/lumivex/AirLume.ico", "Lin/Volumo.zip",
                                            "Lin/Volumo_Data.zip",  "Lin/Setup.zip",      "Lin/Drivers.zip"};
    QTest::newRow("only Volumo") << "volumo-only"
                                 << QStringList{"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                                                "Lin/Qt.zip", "Lin/Volumo.zip", "Lin/Volumo_Data.zip", "Lin/Setup.zip"};
    // Without applications neither the common files nor Qt nor the installer itself are fetched.
    QTest::newRow("drivers without applications") << "drivers-without-applications" << QStringList{"Lin/Drivers.zip"};
}

void TestLinuxManager::packageLists()
{
    QFETCH(QString, selection);
    QFETCH(QStringList, packages);

    FakeSudo sudo;
    applySelection(selection);
    // Serves only as a prefix for the expected addresses; no download gets as far as using it.
    BaseUrl = QStringLiteral("http://127.0.0.1:9/Setup_install/");
    QStringList expected;
    for (const QString& package : packages)
        expected << BaseUrl + package;

    // Created on the heap so that the test chooses the moment it goes: after Install has filled
    // m_packages, but before the event loop runs again and a download can begin.
    auto* manager = new TestManager;
    manager->m_recordPath = m_work->filePath(QStringLiteral("record.log"));
    manager->m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    PasswordDialogDriver driver({sudo.password()});
    manager->Install();
    QCOMPARE(manager->m_packages, expected);
    delete manager;  // before the first download starts
}

// Runs one installation from the password to the done signal, with real downloads and real
// archives, then compares the root calls, the requests and the messages, each in their order.
void TestLinuxManager::installSequence()
{
    // Showrun, Airlume and Volumo with every option, from a real server.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p].clear();
    SelectedName[Showrun] = QStringLiteral("Showrun");
    SelectedName[Airlume] = QStringLiteral("Airlume");
    SelectedName[Volumo] = QStringLiteral("Volumo");
    OptionSelected[Manuals] = OptionSelected[Profiles] = OptionSelected[Drivers] = true;

    const QString root = m_work->filePath(QStringLiteral("server"));
    // Also the expected order of the requests, compared near the end, so a new entry has to stand
    // where the manager asks for it.
    const QStringList files{"Common.zip",  "Firmwares.zip", "Firmwares.ini",     "OEM/lumivex/lumivex.cfg",
                            "Manuals.zip", "Profiles.zip",  "Lin/Qt.zip",        "Lin/Showrun.zip",
                            "OEM/lumivex/Showrun.ico", "Lin/AirLume.zip", "OEM/lumivex/AirLume.ico",
                            "Lin/Volumo.zip", "Lin/Volumo_Data.zip", "Lin/Setup.zip", "Lin/Drivers.zip"};
    // Each archive holds one file in a folder named after it: Common.zip holds Common.d/file with
    // the text "content of Common.zip". The other files carry such a text directly.
    for (const QString& file : files) {
        const QString path = root + QLatin1Char('/') + file;
        if (file.endsWith(QLatin1String(".zip")))
            QVERIFY(MakeZip(path, {{QFileInfo(file).baseName() + QStringLiteral(".d/file"), "content of " + file.toUtf8()}}));
        else
            QVERIFY(writeAll(path, "content of " + file.toUtf8()));
    }
    HttpTestServer server(root);
    QVERIFY(server.start());
    BaseUrl = server.baseUrl();

    FakeSudo sudo;
    TestManager manager;
    manager.m_recordPath = m_work->filePath(QStringLiteral("Lumivex.log"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    manager.m_installDir = m_work->filePath(QStringLiteral("Suite"));
    QVERIFY(QDir().mkpath(manager.m_installDir));
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    PasswordDialogDriver driver({sudo.password()});
    manager.Install();
    // Install may already have sent the signal before it returned. Waiting for it then would run
    // into the time limit and fail, so the count is looked at first.
    QVERIFY(done.count() == 1 || done.wait(20000));

    // Nothing runs as root before every package is there and staged; then the targets are
    // checked, what the run changes is kept aside under a journal, and each script's result is
    // checked after it. Archives are unpacked by the installer and put in place by root.
    const QStringList journal{"chown 0:0 T/journal", "mv T/journal J"};
    // Expected after each of cleanup.sh, postinstall.sh and installdrivers.sh.
    const QStringList check{"chmod +x T/check.sh", "T/check.sh"};
    // The letters are the placeholders put in by the loop below. The first find skips what root
    // does not own and takes the write permission of group and others from root's folders. The
    // other two print what cannot be written: -maxdepth 0 keeps them to the folders named, and "!
    // -type l" passes over symbolic links.
    QStringList expected{
        "echo testpwd", "test -w I", "find I ! -user 0 -prune -o -type d -exec chmod go-w {} +",
        "find I W /usr/local/lib /usr/bin /usr/share/applications /usr/share/doc /etc/udev/rules.d "
        "-maxdepth 0 ! -writable -print",
        "find I R R.files /usr/local/lib/Qt /usr/local/lib/libftd2xx.* /usr/local/lib/libusb-0.1.* "
        "/usr/bin/Showrun.sh /usr/bin/AirLume.sh /usr/share/applications/showrun.desktop "
        "/usr/share/applications/airlume.desktop /usr/share/doc/Lumivex /etc/udev/rules.d/60-Lumivex.rules "
        "! -type l ! -writable -print"};
    // Nothing old is removed before setaside.sh has run between its two journals. The installation
    // record goes to its place once the removal is checked, and so before any new file is copied.
    expected << journal << "chmod +x T/setaside.sh" << "T/setaside.sh" << journal << "chmod +x T/cleanup.sh"
             << "T/cleanup.sh" << check << "chown 0:0 T/lxinstall.log" << "mv T/lxinstall.log R";
    // The archives for the installation folder and the plain files are put in place together,
    // in one step.
    expected << "cp -R --remove-destination T/unpacked/installation/. I";
    // Before postinstall.sh runs, what lies in the temporary folder belongs to root and can be
    // written by no one else. -mindepth 1 leaves out the folder itself, which stays the user's.
    expected << "find T -mindepth 1 -exec chown 0:0 {} + -exec chmod go-w {} +"
             << "chmod +x T/postinstall.sh" << "T/postinstall.sh" << check << "chmod +x T/installdrivers.sh"
             << "T/installdrivers.sh" << check << "chown 0:0 T/Versions.ini" << "mv T/Versions.ini I/Versions.ini"
             << journal << "chmod +x T/discard.sh" << "T/discard.sh"
             // What the run placed is recorded beside the installation record, as root's file.
             << "chown 0:0 T/lxplaced.files" << "mv T/lxplaced.files R.files";
    // The temporary folder holds nothing of another user at the end: it is removed as the user.

    QStringList recorded;
    for (const FakeSudo::Call& call : sudo.calls()) {
        // Every call has to have read a password and found it right, not just the first one that
        // tests it.
        QVERIFY(call.readPassword && call.accepted);
        // With -S sudo reads the password from standard input, so it does not appear among the
        // arguments.
        QCOMPARE(call.args.first(), QStringLiteral("-S"));
        QString line = call.args.mid(1).join(QLatin1Char(' '));
        // The work folder is the parent of the temporary folder, the installation folder and the
        // record, so it is replaced last. Replaced first, it would leave W/LxSetupTemp where T is
        // expected.
        line.replace(manager.m_tempDir, QStringLiteral("T"));
        line.replace(manager.m_installDir, QStringLiteral("I"));
        line.replace(manager.m_recordPath, QStringLiteral("R"));
        line.replace(manager.JournalPath(), QStringLiteral("J"));
        line.replace(m_work->path(), QStringLiteral("W"));
        recorded << line;
    }
    QCOMPARE(recorded, expected);

    QStringList requested;
    for (const QString& file : files)
        requested << QStringLiteral("GET /") + file;
    // Equal lists also mean that no file was asked for twice.
    QCOMPARE(server.requestedPaths(), requested);

    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Downloading Common"));
    QVERIFY(messages.contains({QStringLiteral("Uncompress Qt.zip")}));
    QCOMPARE(messages.at(messages.count() - 2).at(0).toString(), QStringLiteral("Finalize installation"));
    QCOMPARE(messages.last().at(0).toString(), "Successfull ( " + manager.m_installDir + " ).");
}

void TestLinuxManager::unwritableFileFailsTheRun_data()
{
    // A folder stands where the file should go; root cannot write through that either. Where
    // the temporary folder itself cannot be made, the first file written names it.
    QTest::addColumn<QString>("blocked");
    // The path that the failure message has to name, below the work folder like the blocked one.
    QTest::addColumn<QString>("named");
    // The first script that must not run any more once the file is missing.
    QTest::addColumn<QString>("notRun");

    QTest::newRow("desktop entry") << "LxSetupTemp/consola.desktop"
                                   << "LxSetupTemp/consola.desktop"
                                   << "postinstall.sh";
    QTest::newRow("launch script") << "LxSetupTemp/Brixel.sh"
                                   << "LxSetupTemp/Brixel.sh"
                                   << "postinstall.sh";
    QTest::newRow("rules file") << "LxSetupTemp/60-Lumivex.rules"
                                << "LxSetupTemp/60-Lumivex.rules"
                                << "installdrivers.sh";
    // The script that cannot be written is not the one looked for here: the run has to stop before
    // the next one, too.
    QTest::newRow("post-installation script") << "LxSetupTemp/postinstall.sh"
                                              << "LxSetupTemp/postinstall.sh"
                                              << "installdrivers.sh";
    // The slash at the end tells the test to make a plain file called "file" instead of a folder.
    // The temporary folder file/LxSetupTemp then cannot be created below it.
    QTest::newRow("temporary folder under a file") << "file/"
                                                   << "file/LxSetupTemp/showrun.desktop"
                                                   << "postinstall.sh";
}

// Calls Finish directly, where the desktop entries, launch scripts, rules file and scripts are
// written, so no download or dialog is needed.
void TestLinuxManager::unwritableFileFailsTheRun()
{
    QFETCH(QString, blocked);
    QFETCH(QString, named);
    QFETCH(QString, notRun);

    FakeSudo sudo;
    QVERIFY(sudo.isValid());
    applySelection(QStringLiteral("typical"));
    TestManager manager;
    manager.m_password = sudo.password();
    const bool underFile = blocked.endsWith(QLatin1Char('/'));
    if (underFile)
        QVERIFY(writeAll(m_work->filePath(blocked.chopped(1)), "not a folder"));
    else
        QVERIFY(QDir().mkpath(m_work->filePath(blocked)));
    // A temporary folder that is not private is left for a fresh one: this one is.
    QFile::setPermissions(m_work->filePath(QStringLiteral("LxSetupTemp")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // In the last row this gives file/LxSetupTemp, below the plain file; in the others it is the
    // folder that already holds the obstacle.
    manager.m_tempDir =
        m_work->filePath(underFile ? blocked + QStringLiteral("LxSetupTemp") : QStringLiteral("LxSetupTemp"));
    QSignalSpy messages(&manager, &CSetupManager::message);

    manager.Finish(true);

    // The failure has to be the last message, so no report of success may follow it.
    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("Failed\n\nThe file %1 could not be written.").arg(m_work->filePath(named)));
    // No script runs as root once a file it needs is missing.
    for (const QString& line : sudo.lines())
        QVERIFY2(!line.endsWith(notRun), qPrintable(line));
}

// A removal whose script cannot be written removes nothing more, keeps the record of the
// folder and says that it failed.
void TestLinuxManager::failedRemovalIsNoSuccess()
{
    FakeSudo sudo;
    TestManager manager;
    manager.m_password = sudo.password();
    // A plain file in the place of the parent folder, so neither the temporary folder nor
    // cleanup.sh in it can be created.
    QVERIFY(writeAll(m_work->filePath(QStringLiteral("blocked")), "not a folder"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("blocked/LxSetupTemp"));
    manager.m_previousInstallDir = m_work->filePath(QStringLiteral("Suite"));
    QSignalSpy messages(&manager, &CSetupManager::message);
    PasswordDialogDriver driver({sudo.password()});
    manager.Uninstall();

    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("Failed\n\nThe file %1 could not be written.").arg(manager.m_tempDir + QStringLiteral("/cleanup.sh")));
    // The remembered folder has to survive the failure, so that a later removal still knows where
    // to look. After a success it is empty, as uninstallRemovesWhatInstallationPlaced checks.
    QCOMPARE(manager.m_previousInstallDir, m_work->filePath(QStringLiteral("Suite")));
    for (const QString& line : sudo.lines())
        QVERIFY2(!line.endsWith(QStringLiteral("uninstall.sh")), qPrintable(line));
}

void TestLinuxManager::uninstallSequence()
{
    // No sandbox is set, so the calls are only recorded and nothing under /opt or /usr is touched.
    FakeSudo sudo;
    TestManager manager;
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    manager.m_previousInstallDir = QStringLiteral("/opt/Old Suite");
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    // The wrong answer first makes the dialog come back, which is why the password test stands
    // twice in the expected calls.
    PasswordDialogDriver driver({QStringLiteral("wrong"), sudo.password()});
    manager.Uninstall();

    // Uninstall works on the remembered folder, not on the default one set by the constructor.
    QCOMPARE(manager.m_installDir, QStringLiteral("/opt/Old Suite"));
    const QString script = manager.m_tempDir + QStringLiteral("/cleanup.sh");
    const QString uninstall = manager.m_tempDir + QStringLiteral("/uninstall.sh");
    // Root's access to the folder (or its nearest existing parent) is checked before removing.
    QString nearest = manager.m_installDir;
    // Ends at the root folder at the latest, which exists. Where /opt exists without "Old Suite",
    // the folder tested is /opt.
    while (!QFileInfo(nearest).exists())
        nearest = QFileInfo(nearest).path();
    const QString check = manager.m_tempDir + QStringLiteral("/check.sh");
    // The order is the point: password, access to the folder, cleanup.sh, its check, and only then
    // uninstall.sh.
    QCOMPARE(sudo.lines(), QStringList({"-S echo testpwd", "-S echo testpwd", "-S test -w " + nearest,
                                        "-S chmod +x " + script, "-S " + script, "-S chmod +x " + check, "-S " + check,
                                        "-S chmod +x " + uninstall, "-S " + uninstall}));
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Uninstall"));
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull"));
    // Read without waiting: a removal has finished when Uninstall returns.
    QCOMPARE(done.count(), 1);

    // Everything is removed, from the remembered folder.
    const QString cleanup = sudo.keptScript(QStringLiteral("cleanup.sh"));
    // Only the folder, a value that may hold spaces, stands in quotes. The pattern in the next
    // line has to stay outside quotes, or sh would not expand its star.
    QVERIFY(cleanup.contains(QStringLiteral("sudo rm -r \"/opt/Old Suite\"/Manuals\n")));
    QVERIFY(cleanup.contains(QStringLiteral("sudo rm /usr/local/lib/libusb-0.1.*\n")));
    QVERIFY(cleanup.contains(QStringLiteral("sudo rm \"/opt/Old Suite\"/\"setup_win_lumivex\"\n")));
}

void TestLinuxManager::invalidPassword_data()
{
    QTest::addColumn<bool>("install");
    QTest::newRow("install") << true;
    QTest::newRow("uninstall") << false;
}

void TestLinuxManager::invalidPassword()
{
    QFETCH(bool, install);

    // Offers the work folder only to prove that nobody asks for anything.
    HttpTestServer server(m_work->path());
    QVERIFY(server.start());
    BaseUrl = server.baseUrl();
    FakeSudo sudo;
    TestManager manager;
    manager.m_recordPath = m_work->filePath(QStringLiteral("Lumivex.log"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    // Three refused answers end the attempt. The last one is empty and is still put to sudo, as
    // the three recorded calls show.
    PasswordDialogDriver driver({QStringLiteral("one"), QStringLiteral("two"), QString()});
    if (install)
        manager.Install();
    else
        manager.Uninstall();

    QCOMPARE(driver.shown(), 3);
    QCOMPARE(sudo.lines(), QStringList({"-S echo testpwd", "-S echo testpwd", "-S echo testpwd"}));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(0).toString(),
             QStringLiteral("Failed\n\nThe administrator password was refused. Nothing was changed on this computer."));
    QVERIFY(manager.m_passwordFailed);
    QCOMPARE(done.count(), 1);
    // Gives the event loop time to run, so that a download wrongly put in line would reach the
    // server before its requests are counted.
    QTest::qWait(50);
    QVERIFY(server.requestedPaths().isEmpty());
    QVERIFY(!QFile::exists(manager.m_recordPath));
}

void TestLinuxManager::execArgumentQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");

    // A path without special characters is written without quotes.
    QTest::newRow("plain") << "/usr/local/bin/Lumivex/Showrun.sh" << "/usr/local/bin/Lumivex/Showrun.sh";
    QTest::newRow("space") << "/opt/My Suite/Showrun.sh" << "\"/opt/My Suite/Showrun.sh\"";
    // Two layers add up: the quoting puts a backslash before the dollar, and the string escape
    // doubles that backslash. The entry itself holds two backslashes and the dollar.
    QTest::newRow("dollar") << "/opt/a$b/Showrun.sh" << "\"/opt/a\\\\$b/Showrun.sh\"";
    // One backslash becomes two by the quoting and four by the string escape.
    QTest::newRow("backslash") << "/opt/a\\b/Showrun.sh" << "\"/opt/a\\\\\\\\b/Showrun.sh\"";
    QTest::newRow("double quote") << "/opt/a\"b/Showrun.sh" << "\"/opt/a\\\\\"b/Showrun.sh\"";
    // Doubled because a single percent sign starts a field code in an Exec line. It does not call
    // for quotes.
    QTest::newRow("percent") << "/opt/100%/Showrun.sh" << "/opt/100%%/Showrun.sh";
    // The line feed turns into the two characters \n, so the text after it cannot become an Exec
    // line of its own.
    QTest::newRow("line feed") << "/opt/a\nExec=x/Showrun.sh" << "\"/opt/a\\nExec=x/Showrun.sh\"";
    // The back-quotes get the two backslashes as well, while the semicolon needs the quotes only.
    QTest::newRow("back-quote and semicolon") << "/opt/`id`;x/Showrun.sh" << "\"/opt/\\\\`id\\\\`;x/Showrun.sh\"";
}

void TestLinuxManager::execArgumentQuoting()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(CLinuxSetupManager::DesktopEntryExecArgument(path), exec);
    // The way back has to give the path again, so an expected value that is wrong in the table
    // would fail here even if the code agreed with it.
    QCOMPARE(execArgumentBack(exec), path);
}

// Runs the removal, post-installation and driver scripts (through the real sh) with the fake
// sudo carrying out only what stays inside the work folder. Returns the recorded calls with
// the values put back as placeholders.
QStringList TestLinuxManager::runAllScripts(const QString& installDir, FakeSudo& sudo)
{
    // Drops the calls of the run before, so that the returned list belongs to this run alone.
    sudo.clear();
    applySelection(QStringLiteral("typical"));
    TestManager manager;
    manager.m_password = sudo.password();
    manager.m_installDir = installDir;
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    manager.RemoveProducts();
    manager.Finish(true);

    QStringList recorded;
    for (const FakeSudo::Call& call : sudo.calls()) {
        QStringList args;
        // The comparison with the number's own text picks plain positive numbers only: 1234
        // becomes <size>, while 0, 0755 and -1 stay as they are.
        for (QString arg : call.args) {
            // The sizes a check expects follow the generated files, which name the folder.
            if (!arg.isEmpty() && arg.toLongLong() > 0 && QString::number(arg.toLongLong()) == arg)
                arg = QStringLiteral("<size>");
            // Putting the values back makes two runs comparable that differ in these values only.
            // Any value changed on its way through sh is not found here and stays visible in the
            // list.
            arg.replace(installDir, QStringLiteral("<I>"));
            arg.replace(manager.m_tempDir, QStringLiteral("<T>"));
            arg.replace(OemConfigFile, QStringLiteral("<C>"));
            arg.replace(OemSetupName, QStringLiteral("<S>"));
            arg.replace(OemName, QStringLiteral("<B>"));
            args << arg;
        }
        // The bar keeps the borders between arguments: a value that sh had split at a space would
        // show additional bars.
        recorded << call.program + QLatin1Char('|') + args.join(QLatin1Char('|'));
    }
    return recorded;
}

void TestLinuxManager::hostileValuesStayLiteral()
{
    FakeSudo sudo;
    // The driver script calls this program by name. The fake one records the call in place of the
    // computer's own.
    sudo.addFakeProgram(QStringLiteral("service"));
    sudo.setSandbox(m_work->path());

    const QStringList ordinary = runAllScripts(m_work->filePath(QStringLiteral("Suite")), sudo);
    // These three make sure that the scripts ran and the placeholders were put in; without them
    // two empty lists would also count as equal.
    QVERIFY(ordinary.contains(QStringLiteral("sudo|mkdir|/usr/share/doc/<B>")));
    QVERIFY(ordinary.contains(QStringLiteral("sudo|mv|<T>/<C>|<I>/<C>")));
    QVERIFY(ordinary.contains(QStringLiteral("service|udev|restart")));

    // Holds both forms of command substitution, a quote that would close a quoted value followed
    // by a command, a backslash, single quotes and a variable. A value that is expanded or split
    // no longer matches its placeholder.
    const QString evil = QStringLiteral(" $(touch MARK) `touch MARK` \"; touch MARK; \\ '$HOME'");
    const QString installDir = m_work->filePath(QStringLiteral("Suite") + evil);
    OemName = QStringLiteral("Brand") + evil;
    OemSetupName = QStringLiteral("setup") + evil;
    OemConfigFile = QStringLiteral("conf") + evil + QStringLiteral(".cfg");
    const QStringList hostile = runAllScripts(installDir, sudo);
    // Equal to the ordinary run call by call and argument by argument, so the hostile text arrived
    // unchanged and started no recorded program.
    QCOMPARE(hostile, ordinary);
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("MARK"))));
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("LxSetupTemp/MARK"))));

    // The launch script starts the program in that folder and nothing else.
    QVERIFY(QDir().mkpath(installDir));
    const QString ran = m_work->filePath(QStringLiteral("ran"));
    // Stands in for the program: it writes the library path it was given into a file outside the
    // hostile folder, without a line feed, so that the bytes can be compared directly.
    QVERIFY(writeAll(installDir + QStringLiteral("/Showrun"), "#!/bin/sh\nprintf '%s' \"$LD_LIBRARY_PATH\" > " + ran.toUtf8() + "\n"));
    QFile::setPermissions(installDir + QStringLiteral("/Showrun"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    TestManager manager;
    manager.m_installDir = installDir;
    const QString launcher = m_work->filePath(QStringLiteral("Showrun.sh"));
    manager.WriteLaunchScript(launcher, QStringLiteral("Showrun"));
    // Zero means that sh found the script and the program started by it ended well.
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {launcher}), 0);
    // Qt's own folder has to come first, since the loader searches the folders from left to right.
    QCOMPARE(readAll(ran), QByteArray("/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib"));
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("MARK"))));

    // A display name cannot add lines to a menu entry.
    SelectedName[Showrun] = QStringLiteral("Show\nExec=touch MARK\\");
    manager.m_tempDir = m_work->path();
    manager.WriteDesktopEntry(Showrun);
    const QStringList lines = QString::fromUtf8(readAll(m_work->filePath(QStringLiteral("showrun.desktop")))).split('\n');
    // A line feed written as it is would make eleven parts instead of ten.
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.at(4), QStringLiteral("Name=Show\\nExec=touch MARK\\\\"));
    // mid(5) cuts off "Exec=", and what remains is decoded back to the path of the launch script.
    QCOMPARE(execArgumentBack(lines.at(5).mid(5)), installDir + QStringLiteral("/Showrun.sh"));
}

void TestLinuxManager::uninstallRemovesWhatInstallationPlaced_data()
{
    // Paths below the installation folder. Each list has to be in sorted order, because the test
    // compares it with the sorted list of what is left.
    QTest::addColumn<QStringList>("userFiles");
    QTest::addColumn<QString>("suffix");  // of the folder, the brand and the installer names
    QTest::addColumn<bool>("recorded");   // a record of the placed files lies beside the installation record

    QTest::newRow("nothing else in the folder") << QStringList() << QString() << false;
    QTest::newRow("the user's files stay") << QStringList{"My Show.shw", "Shows/Finale.shw"} << QString() << false;
    QTest::newRow("hostile names") << QStringList{"kept"}
                                   << QStringLiteral(" $(touch MARK) `touch MARK` \"; touch MARK; \\ '$HOME'") << false;
    // Files that the removal's patterns and folders cover, but that no installation placed.
    QTest::newRow("recorded: what was not placed stays")
        << QStringList{"Common/mine.xml", "Consola2", "System/mine/x.db", "imageformats/libq.so", "notes.txt"}
        << QString() << true;
    QTest::newRow("recorded: nothing else in the folder") << QStringList() << QString() << true;
}

// Lays out an installation by hand, adds the user's files, runs the removal for real inside the
// work folder and looks at what is left.
void TestLinuxManager::uninstallRemovesWhatInstallationPlaced()
{
    QFETCH(QStringList, userFiles);
    QFETCH(QString, suffix);
    QFETCH(bool, recorded);
    TestManager manager;  // takes the brand's names
    OemName += suffix;
    OemSetupName += suffix;
    OemConfigFile = OemName.toLower() + QStringLiteral(".cfg");
    FakeSudo sudo;
    // The scripts really remove files in the work folder, while calls that reach outside it are
    // only recorded.
    sudo.setSandbox(m_work->path());

    // An installation of everything, as the packages and scripts lay it out.
    const QString dir = m_work->filePath(QStringLiteral("Suite") + suffix);
    QStringList placed = {"Versions.ini", "Firmwares.ini", OemConfigFile, "Readme.txt", "System/db", "Tools/tool",
                          "Common/common.dat", "Firmwares/box.bin", "Profiles/spot.xml", "Manuals/Showrun.pdf",
                          "Volumo", "Volumo_Data/scene.dat", OemSetupName, OemSetupName + ".sh"};
    // The wizard selects every product for a removal.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = QStringLiteral("Lumivex ") + ProductKey(p);
    // The program is called BRIXEL, but its script and icon below are called Brixel. On a file
    // system that tells case apart, the removal has to know both spellings.
    for (const char* exe : {"Showrun", "Consola", "Consola2", "BRIXEL", "AirLume"}) {
        if (!userFiles.contains(QLatin1String(exe)))
            placed << QLatin1String(exe);
    }
    for (const char* stem : {"Showrun", "Consola", "Consola2", "Brixel", "AirLume"})
        placed << QLatin1String(stem) + QStringLiteral(".sh") << QLatin1String(stem) + QStringLiteral(".ico");
    for (const QString& file : placed + userFiles)
        QVERIFY2(writeAll(dir + QLatin1Char('/') + file, "x"), qPrintable(file));

    // Outside the sandbox, so the removal of this record is seen as a call and not carried out.
    manager.m_recordPath = QStringLiteral("/usr/local/") + OemName + QStringLiteral(".log");
    if (recorded) {
        manager.m_recordPath = m_work->filePath(QStringLiteral("Lumivex.log"));
        QStringList entries = placed;
        // Folders are recorded along with their files: System/db adds System. The folder of
        // Volumo_Data/scene.dat comes in the same way, and repeated entries are dropped below.
        for (const QString& file : placed) {
            if (file.contains(QLatin1Char('/')))
                entries << file.section(QLatin1Char('/'), 0, 0);
        }
        entries.removeDuplicates();
        QVERIFY(writeAll(manager.m_recordPath + QStringLiteral(".files"), entries.join(QLatin1Char('\n')).toUtf8() + '\n'));
    }
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    manager.m_previousInstallDir = dir;
    QSignalSpy messages(&manager, &CSetupManager::message);
    PasswordDialogDriver driver({sudo.password()});
    manager.Uninstall();

    // Empty only after a removal that succeeded; failedRemovalIsNoSuccess shows the other case.
    QVERIFY(manager.m_previousInstallDir.isEmpty());
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("MARK"))));
    // Outside the folder: the rules, the documentation link and folder, the record, each
    // named as one argument.
    const QStringList lines = sudo.lines();
    // These lines carry no -S, unlike the manager's own calls: they come from the sudo commands
    // inside the scripts. Only their presence is checked, not their order.
    for (const QString& outside : {"rm -f /etc/udev/rules.d/60-" + OemName + ".rules",
                                   "rm -f /usr/share/doc/" + OemName + "/Manuals", "rmdir /usr/share/doc/" + OemName,
                                   "rm -f " + manager.m_recordPath})
        QVERIFY2(lines.contains(outside), qPrintable(lines.join(QLatin1Char('\n'))));

    const QString result = messages.last().at(0).toString();
    // With nothing of the user's in it, the installation folder itself has to go as well.
    if (userFiles.isEmpty()) {
        QVERIFY(!QFileInfo::exists(dir));
        QCOMPARE(result, QStringLiteral("Successfull"));
        return;
    }
    QStringList left;
    // Lists files only, so an empty folder left behind would not be noticed here.
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(dir).relativeFilePath(it.next());
    left.sort();
    // Fails both ways: when a placed file stayed and when a file of the user is gone.
    QVERIFY2(left == userFiles, qPrintable(left.join(QLatin1Char('|'))));
    QVERIFY2(result.startsWith(QStringLiteral("Successfull\n\nThe folder %1 was kept").arg(dir)), qPrintable(result));
    // The message names only what lies directly in the folder: for Shows/Finale.shw it has to list
    // Shows.
    for (const QString& file : userFiles)
        QVERIFY2(result.contains(QLatin1Char('\n') + file.section(QLatin1Char('/'), 0, 0)), qPrintable(result));
}

void TestLinuxManager::desktopEntriesValidate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("installDir");

    QTest::newRow("ordinary") << "Lumivex Showrun" << "/usr/local/bin/Lumivex";
    QTest::newRow("spaces and non-ASCII") << QStringLiteral("Lumivex Überschau 光") << "/opt/Light Suite";
    // Both values hold a real line feed, and the name a tab as well, beside quotes, back-quotes, a
    // percent sign and a backslash.
    QTest::newRow("hostile") << QStringLiteral(" Show\nExec=touch MARK; \"$(id)\" `id` 100% \\ \t;")
                             << QStringLiteral("/opt/a$b \"c\" `d` 100% \\e;f\ng");
}

void TestLinuxManager::desktopEntriesValidate()
{
    QFETCH(QString, name);
    QFETCH(QString, installDir);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is a separate program, so a computer without it skips the test instead of
    // failing it.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");

    TestManager manager;
    manager.m_installDir = installDir;
    manager.m_tempDir = m_work->path();
    // The five products that get a menu entry; Volumo is not among them. All receive the same
    // display name, so the files differ by product only.
    for (int p : {Showrun, Consola, Consola2, Brixel, Airlume}) {
        SelectedName[p] = name;
        manager.WriteDesktopEntry(p);
    }
    const QStringList entries = QDir(m_work->path()).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    // Confirms that five entries were written before they are validated; with an empty list the
    // loop below would pass without checking anything.
    QCOMPARE(entries, QStringList({"airlume.desktop", "brixel.desktop", "consola.desktop", "consola2.desktop",
                                   "showrun.desktop"}));
    for (const QString& entry : entries) {
        QProcess validate;
        // Both output channels are read as one, so the test need not know which of them carries
        // the complaints.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {m_work->filePath(entry)});
        QVERIFY(validate.waitForFinished());
        const QString output = QString::fromUtf8(validate.readAll());
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0, qPrintable(output));
        // Looks at the text too, in case an error is printed with an exit code of zero. Warnings
        // and hints are let through.
        QVERIFY2(!output.contains(QLatin1String("error:")), qPrintable(output));
    }
}

// The password dialog is a widget, so these tests need a full application object, unlike the layer
// check.
QTEST_MAIN(TestLinuxManager)
#include "tst_linux_manager.moc"
