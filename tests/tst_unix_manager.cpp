/*
 * Runs the Unix setup manager against a fake sudo and real files in a work folder, so that
 * commands which would need an administrator can be read back and compared. Most tests follow one
 * path: set the password and folders on a TestManager, call its operations, then look at the calls
 * FakeSudo recorded, at m_failure and at the files on disk. Unpacking and copying only stage
 * files; PlaceStaged then puts them in place with one elevated command, so a test of the result
 * has to call it last. Other tests show the password dialog, answer it from timers or a driver
 * while AskPassword blocks, and check its layout, colours and texts. Tests that change the
 * language, font or palette set it back before they end, because the whole run shares one
 * application.
 */
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "app/Startup.h"
#include "install/unix/CPathOwnership.h"
#include "install/unix/CPwdDlg.h"
#include "install/unix/CUnixSetupManager.h"
#include "strings/Strings.h"
#include "support/FakeSudo.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"
#include "support/PasswordDialogDriver.h"
#include "support/TestFixture.h"

// QtTest carries the values of a data row by their meta type, so the types given to addColumn and
// QFETCH must be known to Qt. The macro has to stand outside any namespace and before the first
// use of the type.
Q_DECLARE_METATYPE(QList<QStringList>)
Q_DECLARE_METATYPE(CUnixSetupManager::PasswordAnswer)

namespace {

// The manager as the tests use it: its password dialogs get no parent window, and the install
// record goes to a path of the test's choice. m_recordPath starts empty, so a test that saves or
// loads the record must set it first.
class TestManager : public CUnixSetupManager
{
public:
    TestManager() { m_passwordSource = CPwdDlg::Source(nullptr); }
    QString m_recordPath;
    QString InstallRecordPath() const override { return m_recordPath; }
};

// A value that would run commands or split words if it reached the shell unescaped.
const QString Hostile = QStringLiteral("we ird \"q\" $(touch MARK) `touch MARK` \\ $HOME ' ; touch MARK");



// Whether the label's whole text, wrapped at its width, lies inside the label.
bool TextFits(const QLabel* label)
{
    // The text is laid out at the label's present width and may grow past the area, which is what
    // the comparison looks for. In an area of 380 x 20, two lines of 18 need a height of 36 and do
    // not fit; a single word wider than the area shows up in the width instead.
    const QRect area = label->contentsRect();
    const QRect needed =
        label->fontMetrics().boundingRect(area, int(label->alignment()) | Qt::TextWordWrap, label->text());
    return needed.width() <= area.width() && needed.height() <= area.height();
}

} // namespace

class TestUnixManager : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once before everything else and init before each row of each test.
    // The tests themselves run in the order in which they are declared here.
    void initTestCase();
    void init();
    void unsafePlacesAreFound_data();
    void unsafePlacesAreFound();

    void shellQuoting_data();
    void shellQuoting();
    void commandTemplates_data();
    void commandTemplates();
    void passwordOnlyOnStandardInput();
    void askPassword_data();
    void askPassword();
    void commandsAreWaitedForAndChecked();
    void commandDuringACommandGetsItsOwnAnswer();
    void stagedArchivesArePlacedTogether_data();
    void stagedArchivesArePlacedTogether();
    void plainFilesArePlacedWithTheArchives_data();
    void plainFilesArePlacedWithTheArchives();
    void runScriptOnlyRunsFreshScripts_data();
    void runScriptOnlyRunsFreshScripts();
    void installRecordRoundTrip();
    void loadInstallPath_data();
    void loadInstallPath();
    void makeTempDir_data();
    void makeTempDir();
    void removeTempDirOnlyRemovesOwnFolder();
    void passwordDialogLayout();
    void passwordDialogKeepsTheBrandColours();
    void passwordDialogInEveryLanguage_data();
    void passwordDialogInEveryLanguage();
    void invalidPasswordShownOnLaterAttempts_data();
    void invalidPasswordShownOnLaterAttempts();
    void windowsPaintWhileCommandsRun();

private:
    QTemporaryDir* m_work = nullptr;
};

void TestUnixManager::initTestCase()
{
    LoadResourcesAndTexts();
}

void TestUnixManager::init()
{
    // If this check fails, QtTest does not run the test function for the row, so the tests can use
    // m_work without checking it again.
    QVERIFY(StartWithFreshState(m_work, 1));
}

void TestUnixManager::shellQuoting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    // ShellQuoted puts every value in double quotes, while ShellWord leaves them out where the
    // value can stand bare, which keeps simple command lines readable. A space is enough to need
    // the quotes; an accented letter is not.
    QTest::addColumn<QString>("word");

    QTest::newRow("plain path") << "/usr/local/bin/Lumivex" << "\"/usr/local/bin/Lumivex\"" << "/usr/local/bin/Lumivex";
    QTest::newRow("space") << "/opt/My Apps" << "\"/opt/My Apps\"" << "\"/opt/My Apps\"";
    QTest::newRow("non-ASCII letters stay") << QString::fromUtf8("/home/José/Ünits") << QString::fromUtf8("\"/home/José/Ünits\"")
                                            << QString::fromUtf8("/home/José/Ünits");
    // Inside double quotes the shell still acts on the double quote, the dollar sign, the backtick
    // and the backslash. Each of the four therefore gets a backslash before it, so the $c in the
    // value becomes \$c and is not looked up as a variable.
    QTest::newRow("specials escaped") << "a\"b$c`d\\e" << "\"a\\\"b\\$c\\`d\\\\e\"" << "\"a\\\"b\\$c\\`d\\\\e\"";
    // Between double quotes a single quote and an asterisk are plain characters, so the quotes
    // alone are enough and no backslash may be added: the shell would keep it as part of the
    // value.
    QTest::newRow("single quote and glob") << "it's*" << "\"it's*\"" << "\"it's*\"";
    // A shell replaces a tilde only at the start of an unquoted word. Left bare, this value would
    // turn into a path in the home folder.
    QTest::newRow("tilde") << "~/x" << "\"~/x\"" << "\"~/x\"";
    // Without the pair of quotes an empty value would vanish from the command line, and the
    // argument after it would move into its place.
    QTest::newRow("empty") << "" << "\"\"" << "\"\"";
}

void TestUnixManager::shellQuoting()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QFETCH(QString, word);
    QCOMPARE(CUnixSetupManager::ShellQuoted(value), quoted);
    QCOMPARE(CUnixSetupManager::ShellWord(value), word);

    // What the real shell makes of it: one word, the value itself.
    for (const QString& form : {quoted, word}) {
        // printf repeats its format for every argument it gets, so the number of bars shows the
        // number of words. The value /opt/My Apps must print as "/opt/My Apps|"; split in two it
        // would print as "/opt/My|Apps|".
        QProcess sh;
        sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + form});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value + QLatin1Char('|'));
    }
}

void TestUnixManager::commandTemplates_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QList<QStringList>>("expected");  // with I = installation, T = temporary folder

    // A braced list cannot follow << directly. The lambda gives it a type, and with an empty list
    // it yields the expectation that no command runs as administrator.
    const auto calls = [](std::initializer_list<QStringList> list) { return QList<QStringList>(list); };

    // Each operation runs once with a plain folder name and once with Hostile, which holds no
    // slash and so is a valid name for a single folder. The expected commands are the same for
    // both: the folder name must not change how a command is split into arguments.
    for (const QString& folder : {QStringLiteral("Suite"), Hostile}) {
        const QString tag = folder == Hostile ? QStringLiteral(" (hostile folder)") : QString();
        // Archives are unpacked by the installer itself into a folder of their own; root only
        // puts the result in place, replacing what is there.
        QTest::newRow(qPrintable("extract into installation" + tag))
            << "Extract" << folder << "Common.zip"
            << calls({{"cp", "-R", "--remove-destination", "T/unpacked/installation/.", "I"}});
        // An empty expectation has a second meaning for Extract: commandTemplates then demands
        // that the unpacked files lie in the temporary folder itself, not in the tree waiting to
        // be placed.
        QTest::newRow(qPrintable("extract Qt into temporary" + tag)) << "Extract" << folder << "Qt.zip" << calls({});
        QTest::newRow(qPrintable("copy package" + tag))
            << "CopyPackage" << folder << "Firmwares.ini"
            << calls({{"cp", "-R", "--remove-destination", "T/unpacked/installation/.", "I"}});
        QTest::newRow(qPrintable("make dir" + tag)) << "MakeDir" << folder << "" << calls({{"mkdir", "I"}});
        QTest::newRow(qPrintable("remove dir" + tag)) << "RemoveDir" << folder << "" << calls({{"rm", "-r", "I"}});
        // The owner is changed while the file is still in the temporary folder. As mv run by root
        // keeps the owner, the file never stands in the installation folder under the user's name;
        // the other order would leave a moment in which it does.
        QTest::newRow(qPrintable("place file" + tag))
            << "PlaceFile" << folder << "Versions.ini" << calls({{"chown", "0:0", "T/Versions.ini"}, {"mv", "T/Versions.ini", "I/Versions.ini"}});
        QTest::newRow(qPrintable("copy file" + tag))
            << "CopyFile" << folder << "a.plist" << calls({{"cp", "T/a.plist", "I/a.plist"}});
        // The user's own temporary folder is removed without the administrator.
        QTest::newRow(qPrintable("remove temporary folder" + tag)) << "RemoveTempDir" << folder << "" << calls({});
        QTest::newRow(qPrintable("run script" + tag))
            << "RunScript" << folder << "cleanup.sh" << calls({{"chmod", "+x", "T/cleanup.sh"}, {"T/cleanup.sh"}});
    }
    // Guards against a test on the end of the path alone: "MyQt.zip" ends in "Qt.zip", yet it is a
    // different package and belongs in the installation folder.
    QTest::newRow("a name merely ending in Qt.zip goes to installation")
        << "Extract" << "Suite" << "MyQt.zip" << calls({{"cp", "-R", "--remove-destination", "T/unpacked/installation/.", "I"}});
    QTest::newRow("drivers go to temporary") << "Extract" << "Suite" << "Drivers.zip" << calls({});
    // Package names are compared with their case, so only the exact spelling "Qt.zip" is sent to
    // the temporary folder.
    QTest::newRow("qt.zip in lower case goes to installation")
        << "Extract" << "Suite" << "qt.zip" << calls({{"cp", "-R", "--remove-destination", "T/unpacked/installation/.", "I"}});
    QTest::newRow("hostile file name")
        << "PlaceFile" << "Suite" << Hostile << calls({{"chown", "0:0", "T/" + Hostile}, {"mv", "T/" + Hostile, "I/" + Hostile}});
}

void TestUnixManager::commandTemplates()
{
    QFETCH(QString, operation);
    QFETCH(QString, folderName);
    QFETCH(QString, fileName);
    QFETCH(QList<QStringList>, expected);

    FakeSudo sudo;
    QVERIFY(sudo.isValid());
    TestManager manager;
    manager.m_password = sudo.password();
    manager.m_installDir = m_work->filePath(folderName);
    // The name begins with "tmp " and so holds a space even in the rows with a plain folder. An
    // unquoted temporary path would therefore fail in every row that has one in its command.
    manager.m_tempDir = m_work->filePath(QStringLiteral("tmp ") + folderName);
    manager.MakeTempDir();
    // Both paths are built only after MakeTempDir, because that call may settle on another folder
    // and change m_tempDir.
    const QString inInstall = manager.m_installDir + QLatin1Char('/') + fileName;
    const QString inTemp = manager.m_tempDir + QLatin1Char('/') + fileName;
    QSignalSpy messages(&manager, &CSetupManager::message);

    if (operation == QLatin1String("Extract")) {
        QVERIFY(MakeZip(inTemp, {{QStringLiteral("lib/a.so"), "a"}}));
        manager.Extract(inTemp);
        // Extract alone gives no command, it only stages the files. Without this call the rows
        // that expect a cp would record nothing.
        manager.PlaceStaged();
        // Packages that the scripts take from the temporary folder are moved there.
        QCOMPARE(QFile::exists(manager.m_tempDir + QStringLiteral("/lib/a.so")), expected.isEmpty());
        // The archive is deleted once it has been unpacked. CopyPackage, in contrast, leaves its
        // download where it is.
        QVERIFY(!QFile::exists(inTemp));
    } else if (operation == QLatin1String("RunScript")) {
        QVERIFY(writeAll(inTemp, "#!/bin/sh\nexit 0\n"));
        // The script gets no execute bit, so RunScript has to set it, which is the chmod in the
        // expected calls. Group and others get no write permission either, because RunScript
        // refuses a script that others can write to.
        QFile::setPermissions(inTemp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ReadOther);
    }
    if (operation == QLatin1String("CopyPackage")) {
        QVERIFY(writeAll(inTemp, "downloaded"));
        manager.CopyPackage(inTemp, inInstall);
        manager.PlaceStaged();
    } else if (operation == QLatin1String("MakeDir"))
        manager.MakeDir(manager.m_installDir);
    else if (operation == QLatin1String("RemoveDir"))
        manager.RemoveDir(manager.m_installDir);
    else if (operation == QLatin1String("PlaceFile"))
        manager.PlaceFile(inTemp, inInstall);
    else if (operation == QLatin1String("CopyFile"))
        manager.CopyFile(inTemp, inInstall);
    else if (operation == QLatin1String("RemoveTempDir"))
        manager.RemoveTempDir();
    if (operation == QLatin1String("RunScript"))
        manager.RunScript(inTemp);

    QList<QStringList> recorded;
    for (const FakeSudo::Call& call : sudo.calls()) {
        // With -S sudo reads the password from standard input instead of the terminal. The option
        // is checked here and then dropped, so that the expected lists hold only the command
        // proper.
        QCOMPARE(call.program, QStringLiteral("sudo"));
        QVERIFY(call.readPassword);
        QCOMPARE(call.args.value(0), QStringLiteral("-S"));
        QStringList args = call.args.mid(1);
        // Shortens the paths of this run to the letters of the data rows: <work>/tmp
        // Suite/unpacked/installation/. becomes T/unpacked/installation/. and <work>/Suite becomes
        // I. An argument that was split or still carries escapes keeps a different text, so the
        // comparison below fails.
        for (QString& arg : args) {
            if (arg.startsWith(manager.m_tempDir))
                arg = QLatin1Char('T') + arg.mid(manager.m_tempDir.size());
            else if (arg.startsWith(manager.m_installDir))
                arg = QLatin1Char('I') + arg.mid(manager.m_installDir.size());
        }
        recorded.append(args);
    }
    QCOMPARE(recorded, expected);
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("MARK"))));

    QCOMPARE(manager.m_failure, QString());
    // Unpacking announces itself once, and with the bare file name rather than the path in the
    // temporary folder.
    if (operation == QLatin1String("Extract")) {
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Uncompress ") + fileName);
    }
}

void TestUnixManager::passwordOnlyOnStandardInput()
{
    // The password holds a space, a dollar sign, a backtick and a double quote. Passed through a
    // command line it would need escaping; on standard input it must arrive exactly as it is.
    const QString password = QStringLiteral("p4ss word$`\"x");
    FakeSudo sudo(password);
    TestManager manager;
    manager.m_password = password;
    manager.m_installDir = m_work->filePath(QStringLiteral("Suite"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("tmp"));
    manager.MakeTempDir();
    manager.MakeDir(manager.m_installDir);
    manager.RemoveDir(manager.m_installDir);
    // RunCommand hands back the command's standard output as it came, with the final line break.
    const QByteArray echoed = manager.RunCommand(QStringLiteral("sudo echo testpwd"));
    QCOMPARE(echoed, QByteArray("testpwd\n"));

    const QList<FakeSudo::Call> calls = sudo.calls();
    QCOMPARE(calls.size(), 3);
    // The three commands went to one elevated shell: sudo was started once.
    QCOMPARE(sudo.sessions(), 1);
    // The argument check looks only for the first few letters of the password. They come before
    // its first space and special character, so they would be found even if the rest had been
    // split or escaped.
    for (const FakeSudo::Call& call : calls) {
        QVERIFY(call.accepted);
        QCOMPARE(call.input, password);
        for (const QString& arg : call.args)
            QVERIFY2(!arg.contains(QStringLiteral("p4ss")), qPrintable(arg));
    }
}

void TestUnixManager::askPassword_data()
{
    using Answer = CUnixSetupManager::PasswordAnswer;
    // Entries in angle brackets are actions of the driver, not text to type. The column shown
    // counts the dialogs and tests counts the passwords tried with sudo: after one wrong password
    // and a cancel there were two dialogs but only one try.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("acceptAny");
    QTest::addColumn<Answer>("result");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("tests");

    QTest::newRow("right at once") << QStringList{"secret"} << false << Answer::Accepted << 1 << 1;
    QTest::newRow("right at the third attempt") << QStringList{"a", "b", "secret"} << false << Answer::Accepted << 3 << 3;
    // The third wrong password ends the asking. Refused is kept apart from Cancelled so that the
    // caller can tell a user who failed from one who gave up.
    QTest::newRow("three wrong") << QStringList{"a", "b", "c"} << false << Answer::Refused << 3 << 3;
    QTest::newRow("escape cancels, nothing runs") << QStringList{"<esc>"} << false << Answer::Cancelled << 1 << 0;
    QTest::newRow("cancel button") << QStringList{"<cancel>"} << false << Answer::Cancelled << 1 << 0;
    QTest::newRow("cancel after a wrong one") << QStringList{"a", "<cancel>"} << false << Answer::Cancelled << 2 << 1;
    QTest::newRow("cached credentials accept anything") << QStringList{"whatever"} << true << Answer::Accepted << 1 << 1;
}

void TestUnixManager::askPassword()
{
    QFETCH(QStringList, typed);
    QFETCH(bool, acceptAny);
    QFETCH(CUnixSetupManager::PasswordAnswer, result);
    QFETCH(int, shown);
    QFETCH(int, tests);

    FakeSudo sudo;
    sudo.setAcceptAnyPassword(acceptAny);
    TestManager manager;
    // The driver has to exist before AskPassword is called, since that call returns only once the
    // dialogs have been answered.
    PasswordDialogDriver driver(typed);

    QVERIFY(manager.AskPassword() == result);
    QCOMPARE(driver.shown(), shown);
    QVERIFY(driver.focusWasOnField());
    QStringList expectedLines;
    // Each password is tried with a harmless echo through sudo. Cancelling must not add a try, so
    // the number of lines equals the column tests.
    for (int i = 0; i < tests; ++i)
        expectedLines << QStringLiteral("-S echo testpwd");
    QCOMPARE(sudo.lines(), expectedLines);
    // The last dialog's answer decides what m_password holds. After a cancel it is empty, even if
    // a password had been typed in an earlier dialog. After three refusals it still holds the last
    // one typed, so a password being there does not mean it was accepted; only the returned answer
    // tells that.
    const QString last = typed.at(shown - 1);
    QCOMPARE(manager.m_password, last.startsWith(QLatin1Char('<')) ? QString() : last);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestUnixManager::commandsAreWaitedForAndChecked()
{
    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    const QString slow = m_work->filePath(QStringLiteral("slow"));
    const QString failing = m_work->filePath(QStringLiteral("failing"));
    const QString done = m_work->filePath(QStringLiteral("done"));
    // The script writes before and after its pause and leaves a file as its last act. This tells a
    // command that was waited for from one that was left early or stopped on the way.
    QVERIFY(writeAll(slow, "#!/bin/sh\necho early\nsleep 1\necho late\n: > " + done.toUtf8() + "\n"));
    QVERIFY(writeAll(failing, "#!/bin/sh\nexit 3\n"));
    for (const QString& script : {slow, failing})
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    TestManager manager;
    manager.m_password = sudo.password();
    // The window keeps painting while a command runs.
    int ticks = 0;
    QTimer painter;
    connect(&painter, &QTimer::timeout, this, [&ticks] { ++ticks; });
    painter.start(50);
    QCOMPARE(manager.RunCommand(slow), QByteArray("early\nlate\n"));
    QVERIFY(QFile::exists(done));
    QCOMPARE(manager.m_lastExitCode, 0);
    // The timer is due every 50 ms, so a script that sleeps for a second leaves room for about 20
    // ticks. Asking for 5 leaves a margin for a busy machine, while a wait that blocks the event
    // loop would give none.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    // Each command's process object must be gone when RunCommand returns; otherwise they would
    // pile up on the manager over a long run.
    QCOMPARE(manager.findChildren<QProcess*>().size(), 0);

    // A failing command is a failure of the run, with its step named.
    QVERIFY(!manager.RunChecked(failing, QStringLiteral("Step failed.")));
    QCOMPARE(manager.m_lastExitCode, 3);
    QCOMPARE(manager.m_failure, QStringLiteral("Step failed."));

    // Past the overall limit the command is stopped and counts as failed.
    QFile::remove(done);
    // The limit of 300 ms falls into the script's pause of one second, after "early" and before
    // "late". What was written up to then is still returned, and the exit code is -1 because the
    // script never gave one.
    manager.m_commandTimeoutMs = 300;
    QCOMPARE(manager.RunCommand(slow), QByteArray("early\n"));
    QCOMPARE(manager.m_lastExitCode, -1);
    // About 700 ms of the pause were left when the limit struck. Waiting 1200 ms gives a script
    // that was still alive the time to create the file, so its absence shows that the script
    // really was stopped.
    QTest::qWait(1200);
    QVERIFY(!QFile::exists(done));
}

// The window's event loop runs while a command is under way: a command asked for meanwhile
// gets its own answer, and the first one still gets its own.
void TestUnixManager::commandDuringACommandGetsItsOwnAnswer()
{
    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    const QString slow = m_work->filePath(QStringLiteral("slow"));
    QVERIFY(writeAll(slow, "#!/bin/sh\nsleep 0.5\necho outer\n", true));
    TestManager manager;
    manager.m_password = sudo.password();
    QByteArray inner;
    // The timer fires 100 ms into the script's half second, so the inner RunCommand runs nested
    // inside the outer one, called from its event loop. The inner result is set before the outer
    // call returns.
    QTimer::singleShot(100, this, [&]() { inner = manager.RunCommand(QStringLiteral("sudo echo inner")); });
    QCOMPARE(manager.RunCommand(slow), QByteArray("outer\n"));
    QCOMPARE(inner, QByteArray("inner\n"));
    // A further command shows that the answers are still in step: output left over from the two
    // before it would turn up here.
    QCOMPARE(manager.RunCommand(QStringLiteral("sudo echo after")), QByteArray("after\n"));
}

void TestUnixManager::stagedArchivesArePlacedTogether_data()
{
    QTest::addColumn<bool>("passwordRight");
    QTest::newRow("placed") << true;
    QTest::newRow("placing fails") << false;
}

void TestUnixManager::stagedArchivesArePlacedTogether()
{
    QFETCH(bool, passwordRight);

    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    TestManager manager;
    // With the wrong password the elevated command is refused, which is how this test makes the
    // placing fail. The refused command is still recorded, so both rows count one call.
    manager.m_password = passwordRight ? sudo.password() : QStringLiteral("wrong");
    manager.m_installDir = m_work->filePath(QStringLiteral("Suite"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("tmp"));
    manager.MakeTempDir();
    // An installation that is already there. The copy has to merge into it: old.so is in none of
    // the archives and must survive.
    QVERIFY(QDir().mkpath(manager.m_installDir + QStringLiteral("/lib")));
    QVERIFY(writeAll(manager.m_installDir + QStringLiteral("/lib/old.so"), "old"));
    const QString first = manager.m_tempDir + QStringLiteral("/Common.zip");
    const QString second = manager.m_tempDir + QStringLiteral("/Manuals.zip");
    QVERIFY(MakeZip(first, {{QStringLiteral("lib/a.so"), "a"}, {QStringLiteral("shared.txt"), "from Common"}}));
    QVERIFY(MakeZip(second, {{QStringLiteral("lib/b.so"), "b"}, {QStringLiteral("shared.txt"), "from Manuals"}}));

    // Unpacking needs no administrator; one command then places both archives' files.
    manager.Extract(first);
    manager.Extract(second);
    QVERIFY(sudo.calls().isEmpty());
    QVERIFY(!QFile::exists(manager.m_installDir + QStringLiteral("/shared.txt")));
    manager.PlaceStaged();
    QCOMPARE(sudo.calls().size(), 1);
    // The staged tree is removed whether or not the placing succeeded. Otherwise files from a
    // failed attempt would be placed together with those of the next one.
    QVERIFY(!QFileInfo::exists(manager.StagedTree()));

    const QString installed = manager.m_installDir + QLatin1Char('/');
    if (!passwordRight) {
        // Since one command places everything, its failure cannot be pinned on a single archive.
        // The message therefore names all that were staged, in the order in which they were
        // unpacked.
        QCOMPARE(manager.m_failure,
                 "Placing the files of Common.zip, Manuals.zip in " + manager.m_installDir + " failed.");
        QVERIFY(!QFile::exists(installed + QStringLiteral("lib/a.so")));
        return;
    }
    QCOMPARE(manager.m_failure, QString());
    // The later archive's file replaces the earlier one's, as placing them in turn would.
    QCOMPARE(readAll(installed + QStringLiteral("shared.txt")), QByteArray("from Manuals"));
    for (const QString& file : QStringList{"lib/a.so", "lib/b.so", "lib/old.so"})
        QVERIFY2(QFile::exists(installed + file), qPrintable(file));
}

void TestUnixManager::plainFilesArePlacedWithTheArchives_data()
{
    QTest::addColumn<QStringList>("order");      // the packages, in the run's order
    QTest::addColumn<bool>("passwordRight");
    QTest::addColumn<bool>("folderIsLink");
    QTest::addColumn<QByteArray>("installed");   // Firmwares.ini in the installation folder afterwards
    QTest::addColumn<QString>("failure");        // with I = installation folder

    // Common.zip carries a Firmwares.ini of its own, so the two packages compete for one name and
    // the later in the run's order must win. Swapping the order swaps the expected content.
    const QStringList plainLast{"Common.zip", "Firmwares.ini"};
    const QStringList plainFirst{"Firmwares.ini", "Common.zip"};
    QTest::newRow("plain file after an archive entry of its name") << plainLast << true << false << QByteArray("downloaded") << QString();
    QTest::newRow("archive entry after a plain file of its name") << plainFirst << true << false << QByteArray("from Common") << QString();
    QTest::newRow("placing fails") << plainFirst << false << false << QByteArray("old")
                                   << "Placing the files of Firmwares.ini, Common.zip in I failed.";
    // The link is noticed before anything is run: this row expects no elevated command at all, and
    // the file in the folder behind the link keeps its old content.
    QTest::newRow("installation folder is a link")
        << QStringList{"Firmwares.ini"} << true << true << QByteArray("old")
        << "Placing the files of Firmwares.ini in I failed: I is a link or belongs to another user.";
}

void TestUnixManager::plainFilesArePlacedWithTheArchives()
{
    QFETCH(QStringList, order);
    QFETCH(bool, passwordRight);
    QFETCH(bool, folderIsLink);
    QFETCH(QByteArray, installed);
    QFETCH(QString, failure);

    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    TestManager manager;
    manager.m_password = passwordRight ? sudo.password() : QStringLiteral("wrong");
    manager.m_installDir = m_work->filePath(QStringLiteral("Suite"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("tmp"));
    manager.MakeTempDir();
    // The folder that really holds the files. In the row with the link, the installation path only
    // points to it, so the results are read from here.
    const QString real = folderIsLink ? m_work->filePath(QStringLiteral("elsewhere")) : manager.m_installDir;
    QVERIFY(QDir().mkpath(real));
    if (folderIsLink)
        QVERIFY(QFile::link(real, manager.m_installDir));
    QVERIFY(writeAll(real + QStringLiteral("/Firmwares.ini"), "old"));
    const QString download = manager.m_tempDir + QStringLiteral("/Firmwares.ini");
    QVERIFY(writeAll(download, "downloaded"));
    QVERIFY(MakeZip(manager.m_tempDir + QStringLiteral("/Common.zip"),
                    {{QStringLiteral("Firmwares.ini"), "from Common"}, {QStringLiteral("lib/a.so"), "a"}}));

    for (const QString& package : qAsConst(order)) {
        const QString saved = manager.m_tempDir + QLatin1Char('/') + package;
        if (package.endsWith(QLatin1String(".zip")))
            manager.Extract(saved);
        else
            manager.CopyPackage(saved, manager.m_installDir + QLatin1Char('/') + package);
    }
    // Staging needs no administrator; one command then places every package's files.
    QVERIFY(sudo.calls().isEmpty());
    manager.PlaceStaged();
    QCOMPARE(sudo.calls().size(), folderIsLink ? 0 : 1);
    QVERIFY(!QFileInfo::exists(manager.StagedTree()));

    failure.replace(QLatin1String("I "), manager.m_installDir + QLatin1Char(' '));
    failure.replace(QLatin1String("I."), manager.m_installDir + QLatin1Char('.'));
    QCOMPARE(manager.m_failure, failure);
    const QString target = real + QStringLiteral("/Firmwares.ini");
    QCOMPARE(readAll(target), installed);
    // The download stays where the scripts take it from, and the placed file is a file of its
    // own, not a second name of the download (nor of the copy kept for later runs).
    QCOMPARE(readAll(download), QByteArray("downloaded"));
    // The link count of a file is the number of its names. A file placed as a hard link would
    // report at least 2 here, and a later change to the installed file would also change the
    // download.
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(target).constData(), &info) == 0);
    QCOMPARE(info.st_nlink, nlink_t(1));
}

void TestUnixManager::runScriptOnlyRunsFreshScripts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("runs");

    QTest::newRow("written by the installer") << "fresh" << true;
    QTest::newRow("a link to a script") << "link" << false;
    QTest::newRow("writable by others") << "open" << false;
    QTest::newRow("not there") << "missing" << false;
    QTest::newRow("a second name of another file") << "hardlink" << false;
}

void TestUnixManager::runScriptOnlyRunsFreshScripts()
{
    QFETCH(QString, kind);
    QFETCH(bool, runs);

    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    TestManager manager;
    manager.m_password = sudo.password();
    manager.m_tempDir = m_work->filePath(QStringLiteral("tmp"));
    manager.MakeTempDir();
    const QString script = manager.m_tempDir + QStringLiteral("/postinstall.sh");
    const QString elsewhere = m_work->filePath(QStringLiteral("planted.sh"));
    const QString ran = m_work->filePath(QStringLiteral("ran"));
    // The script proves that it ran by creating a file, so a refused script can be told from one
    // that ran and failed.
    QVERIFY(writeAll(elsewhere, "#!/bin/sh\n: > " + ran.toUtf8() + "\n"));
    // Nobody but the owner may write to this file. The rows with the link and the second name are
    // thus refused for being just that, and not for their permissions.
    QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    if (kind == QLatin1String("fresh")) {
        // Written the way the installer writes its own scripts, so this row also shows that
        // WriteNewTextFile and the checks in RunScript agree with each other.
        QVERIFY(CUnixSetupManager::WriteNewTextFile(script, "#!/bin/sh\n: > " + ran + "\n"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, script));
    } else if (kind == QLatin1String("open")) {
        QVERIFY(QFile::copy(elsewhere, script));
        // The copy is an ordinary file with one name and the right owner; only its write
        // permission for group and others is wrong. chmod sets it because, unlike the mode given
        // when a file is created, it is not cut down by the umask.
        QVERIFY(::chmod(QFile::encodeName(script).constData(), 0666) == 0);
    } else if (kind == QLatin1String("hardlink")) {
        QVERIFY(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(script).constData()) == 0);
    }

    manager.RunScript(script);
    QCOMPARE(QFile::exists(ran), runs);
    QCOMPARE(manager.m_failure.isEmpty(), runs);
    if (!runs)
        QVERIFY(manager.m_failure.contains(QStringLiteral("postinstall.sh")));
}

void TestUnixManager::installRecordRoundTrip()
{
    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    TestManager manager;
    manager.m_password = sudo.password();
    manager.m_recordPath = m_work->filePath(QStringLiteral("local/Lumivex.log"));
    manager.m_tempDir = m_work->filePath(QStringLiteral("tmp/LxSetupTemp"));
    // Only the parent folders are made here. The temporary folder itself is left out on purpose:
    // SaveInstallPath has to manage without it, both now and after RemoveTempDir below.
    QDir().mkpath(m_work->filePath(QStringLiteral("local")));
    QDir().mkpath(m_work->filePath(QStringLiteral("tmp")));

    // The path holds a space, a letter outside ASCII and an equals sign. It survives only if the
    // record is written as UTF-8 and each line is split at its first equals sign.
    manager.m_installDir = QString::fromUtf8("/opt/Light Suite/Jörg=1");
    manager.SaveInstallPath();
    QCOMPARE(readAll(manager.m_recordPath), QString::fromUtf8("Path=/opt/Light Suite/Jörg=1").toUtf8());
    // Both bits are masked but only the read bit is expected: every user may read the record,
    // while others may not change it.
    QCOMPARE(QFileInfo(manager.m_recordPath).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::ReadOther);
    manager.LoadInstallPath();
    QCOMPARE(manager.m_previousInstallDir, manager.m_installDir);

    // A second run of the same process: the temporary folder has been removed meanwhile.
    manager.RemoveTempDir();
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    manager.m_installDir = QStringLiteral("/usr/local/bin/Other");
    manager.SaveInstallPath();
    // A second manager reads the record, so the path it finds can only come from the file and not
    // from what the first one remembers.
    TestManager reader;
    reader.m_recordPath = manager.m_recordPath;
    reader.LoadInstallPath();
    QCOMPARE(reader.m_previousInstallDir, QStringLiteral("/usr/local/bin/Other"));
    for (const FakeSudo::Call& call : sudo.calls())
        QVERIFY2(!call.blocked, qPrintable(call.line()));
}

void TestUnixManager::loadInstallPath_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one line") << QByteArray("Path=/opt/Suite") << "/opt/Suite";
    QTest::newRow("key in other case is ignored") << QByteArray("path=/opt/Suite") << "previous";
    // The text before the first equals sign is the key, and here it is empty. Searching the line
    // for "Path=" instead would wrongly accept it.
    QTest::newRow("line starting with equals is ignored") << QByteArray("=Path=/x\n") << "previous";
    QTest::newRow("value with equals kept whole") << QByteArray("Path=/opt/a=b") << "/opt/a=b";
    QTest::newRow("last Path counts") << QByteArray("Path=/one\nOther=2\nPath=/two\n") << "/two";
    QTest::newRow("UTF-8 value") << QString::fromUtf8("Path=/opt/Lumière").toUtf8() << QString::fromUtf8("/opt/Lumière");
    // Empty content means that loadInstallPath does not write the file at all. The value
    // "previous" then shows that the member was left alone rather than cleared.
    QTest::newRow("missing file") << QByteArray() << "previous";
}

void TestUnixManager::loadInstallPath()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    TestManager manager;
    manager.m_recordPath = m_work->filePath(QStringLiteral("record.log"));
    if (!content.isEmpty())
        QVERIFY(writeAll(manager.m_recordPath, content));
    manager.m_previousInstallDir = QStringLiteral("previous");
    manager.LoadInstallPath();
    QCOMPARE(manager.m_previousInstallDir, expected);
}

void TestUnixManager::makeTempDir_data()
{
    QTest::addColumn<QString>("existing");
    // True if the manager goes on with the path it was given. Otherwise it has to leave what it
    // found there and make a folder of its own, named after the path with a hyphen and more.
    QTest::addColumn<bool>("kept");

    QTest::newRow("absent") << "none" << true;
    QTest::newRow("own private folder") << "private" << true;
    QTest::newRow("folder open to others") << "open" << false;
    QTest::newRow("symbolic link to a folder") << "link" << false;
    QTest::newRow("plain file") << "file" << false;
    QTest::newRow("folder of another user") << "foreign" << false;
}

void TestUnixManager::makeTempDir()
{
    QFETCH(QString, existing);
    QFETCH(bool, kept);

    const QString path = m_work->filePath(QStringLiteral("LxSetupTemp"));
    const QString elsewhere = m_work->filePath(QStringLiteral("elsewhere"));
    QDir().mkdir(elsewhere);
    if (existing == QLatin1String("private")) {
        QVERIFY(::mkdir(QFile::encodeName(path).constData(), 0700) == 0);
    } else if (existing == QLatin1String("open")) {
        // Made private first and opened with chmod afterwards, because the umask would take
        // permissions away from the mode given to mkdir.
        QVERIFY(::mkdir(QFile::encodeName(path).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 01777) == 0);
    } else if (existing == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, path));
    } else if (existing == QLatin1String("file")) {
        QVERIFY(writeAll(path, "x"));
    } else if (existing == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("Making a folder of another user needs root");
        QVERIFY(::mkdir(QFile::encodeName(path).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }

    TestManager manager;
    manager.m_tempDir = path;
    manager.MakeTempDir();
    if (kept)
        QCOMPARE(manager.m_tempDir, path);
    else
        QVERIFY2(manager.m_tempDir.startsWith(path + QLatin1Char('-')), qPrintable(manager.m_tempDir));

    struct stat info;
    // lstat looks at the path itself. With stat, a symbolic link to a private folder would pass as
    // a folder.
    QCOMPARE(::lstat(QFile::encodeName(manager.m_tempDir).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    // The permissions must be exactly 0700, neither more nor less, whether the folder was found or
    // newly made.
    QCOMPARE(int(info.st_mode & 0777), 0700);

    // Asking again keeps the folder it settled on.
    const QString settled = manager.m_tempDir;
    manager.MakeTempDir();
    QCOMPARE(manager.m_tempDir, settled);
}

void TestUnixManager::removeTempDirOnlyRemovesOwnFolder()
{
    FakeSudo sudo;
    TestManager manager;
    manager.m_password = sudo.password();
    const QString elsewhere = m_work->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));

    // Three things that must not be removed: a path with nothing there, a link to a folder, and a
    // folder that others can write to. None of them may lead to a command as administrator either.
    manager.m_tempDir = m_work->filePath(QStringLiteral("absent"));
    manager.RemoveTempDir();
    manager.m_tempDir = m_work->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(elsewhere, manager.m_tempDir));
    manager.RemoveTempDir();
    manager.m_tempDir = elsewhere;  // open to others
    // Qt's permission flags take one hexadecimal digit each for owner, user, group and others, so
    // 0x7777 gives everything to everybody. It is not an octal mode as chmod takes it.
    QVERIFY(QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x7777)));
    manager.RemoveTempDir();
    QVERIFY(sudo.calls().isEmpty());

    // The user's own files are removed as the user, links not followed.
    manager.m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
    manager.MakeTempDir();
    QVERIFY(QDir().mkpath(manager.m_tempDir + QStringLiteral("/unpacked/a")));
    QVERIFY(writeAll(manager.m_tempDir + QStringLiteral("/unpacked/a/file"), "x"));
    // The link leads out of the temporary folder. Removing the tree must delete the link and leave
    // its target, which is checked below; that check also covers the refused removals above.
    QVERIFY(QFile::link(elsewhere, manager.m_tempDir + QStringLiteral("/unpacked/link")));
    manager.RemoveTempDir();
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    QVERIFY(QFileInfo(elsewhere).isDir());
    QVERIFY(sudo.calls().isEmpty());

    // Files handed over to another user (root, for a run) take one command as administrator.
    if (::geteuid() != 0)
        QSKIP("Handing a file to another user needs root");
    // The folder was removed just above, so it has to be made again before a file can be handed
    // over in it.
    manager.MakeTempDir();
    QVERIFY(QDir().mkpath(manager.m_tempDir + QStringLiteral("/unpacked")));
    const QByteArray handed = QFile::encodeName(manager.m_tempDir + QStringLiteral("/unpacked/handed"));
    QVERIFY(writeAll(QFile::decodeName(handed), "x"));
    QVERIFY(::chown(handed.constData(), 65534, 65534) == 0);
    manager.RemoveTempDir();
    QCOMPARE(sudo.lines(), QStringList{"-S rm -r " + manager.m_tempDir});
}

void TestUnixManager::passwordDialogLayout()
{
    QWidget parent;
    CPwdDlg dialog(&parent);
    QCOMPARE(dialog.minimumWidth(), 400);
    QVERIFY(dialog.minimumHeight() >= 120);
    // The customize hint switches off the title bar's default buttons, so there is no close
    // button. The ways out are Ok, Cancel and the Escape key.
    QVERIFY(dialog.windowFlags() & Qt::CustomizeWindowHint);
    QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Administrator password"));

    auto* label = dialog.findChild<QLabel*>();
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Please enter your admin password to continue :"));
    QCOMPARE(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(dialog.m_edit->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.m_edit->alignment(), Qt::AlignCenter);
    auto* button = dialog.m_ok;
    QCOMPARE(button->text(), QStringLiteral("Ok"));
    QVERIFY(button->isDefault());
    QCOMPARE(dialog.m_cancel->text(), QStringLiteral("Cancel"));

    // The label takes the spare height; the button sits at the right.
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 10);
    // The label is the only one of the two items checked that is asked to stretch, so extra height
    // goes above the field and the field stays next to the buttons.
    QCOMPARE(layout->indexOf(label), 0);
    QCOMPARE(layout->stretch(0), 1);
    QCOMPARE(layout->indexOf(dialog.m_edit), 1);
    dialog.show();
    // Positions mean nothing until the layout has run for a shown window, so the geometry and
    // focus checks have to follow this line.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.m_edit);
    // QRect::right() is the last column inside the rectangle, hence the 1. In a dialog 400 wide
    // the button ends at column 389, which leaves a margin of 10 columns.
    QCOMPARE(dialog.m_cancel->geometry().right(), dialog.width() - 1 - 10);
    QVERIFY(button->geometry().right() < dialog.m_cancel->geometry().left());
    QCOMPARE(label->geometry().top(), 10);
    // Tab goes from the field to Ok and on to Cancel.
    QCOMPARE(dialog.m_edit->nextInFocusChain(), static_cast<QWidget*>(button));
    QCOMPARE(button->nextInFocusChain(), static_cast<QWidget*>(dialog.m_cancel));

    // Only the release of the button closes the dialog, and accepts it.
    QTest::mousePress(button, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QTest::mouseRelease(button, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestUnixManager::passwordDialogKeepsTheBrandColours()
{
    BaseColor = QColor(0x20, 0x30, 0x70);
    TextColor = QColor(0xf0, 0xe0, 0x10);
    ButtonColor = QColor(0x10, 0x90, 0x40);
    // Palette and style sheet belong to the whole application. They are kept here and restored at
    // the end, so that the tests after this one see the usual look.
    const QPalette before = QApplication::palette();
    const QString sheetBefore = qApp->styleSheet();
    ApplyBrandColours();
    {
        CPwdDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage shot = dialog.grab().toImage();
        // The dialog's own background and its buttons are drawn in the brand's colours.
        QCOMPARE(shot.pixelColor(3, 3), BaseColor);
        // Its buttons look like any other button of the installer: on the brand's button colour.
        QPushButton reference(QStringLiteral("x"));
        // The style shades a button over its height, so the reference is given the size of a real
        // one. Comparing with a drawn button, and not with ButtonColor itself, leaves that shading
        // out of the question.
        reference.resize(dialog.m_cancel->size());
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        const QImage expected = reference.grab().toImage();
        const QColor face = expected.pixelColor(4, expected.height() / 2);
        // Makes sure that the reference itself took the brand's colour, whose green of 0x90 stands
        // well above its red of 0x10 and blue of 0x40. Without this, two buttons in the default
        // grey would match each other and pass.
        QVERIFY2(face.green() > face.red() && face.green() > face.blue(), qPrintable(face.name()));
        for (QPushButton* button : {dialog.m_ok, dialog.m_cancel}) {
            // The same colour, up to the shading the style gives a button of another height.
            const QImage shown = button->grab().toImage();
            const QColor colour = shown.pixelColor(4, shown.height() / 2);
            QVERIFY2(qAbs(colour.red() - face.red()) < 24 && qAbs(colour.green() - face.green()) < 24
                         && qAbs(colour.blue() - face.blue()) < 24,
                     qPrintable(colour.name() + QStringLiteral(" instead of ") + face.name()));
        }
        QCOMPARE(dialog.m_prompt->palette().color(QPalette::WindowText), TextColor);
    }
    // Nothing of the dialog stays behind in the application's look.
    QCOMPARE(QApplication::palette().color(QPalette::Window), BaseColor);
    QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::ButtonText), TextColor);
    QApplication::setPalette(before);
    qApp->setStyleSheet(sheetBefore);
}

void TestUnixManager::passwordDialogInEveryLanguage_data()
{
    QTest::addColumn<int>("language");
    for (int language = 0; language < LanguageCount; ++language)
        QTest::newRow(qPrintable(LanguageName(language).trimmed())) << language;
}

void TestUnixManager::passwordDialogInEveryLanguage()
{
    QFETCH(int, language);
    // The program's own font: 12 points.
    const QFont previousFont = QApplication::font();
    QFont font = previousFont;
    font.setPointSize(12);
    QApplication::setFont(font);
    SetCurrentLanguage(unsigned(language));

    CPwdDlg dialog(nullptr);
    // The error line is filled as well, since the dialog is at its fullest then. It is the same
    // text that invalidPasswordShownOnLaterAttempts expects after a wrong password.
    dialog.SetError(GetString(736));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = dialog.grab().toImage();
    // Language and font go back before the first check on the dialog. A failing check leaves the
    // function at once and would otherwise hand them on to the tests that follow.
    SetCurrentLanguage(0);
    QApplication::setFont(previousFont);

    QVERIFY(dialog.width() >= 400 && dialog.height() >= 120);
    QVERIFY(dialog.m_prompt->text().endsWith(QLatin1String(" :")));
    QVERIFY2(TextFits(dialog.m_prompt), qPrintable(dialog.m_prompt->text()));
    QVERIFY2(TextFits(dialog.m_error), qPrintable(dialog.m_error->text()));
    // The label checks do not show whether the window is large enough for the rest, so the field
    // and a button must also lie wholly inside it.
    for (QWidget* part : {static_cast<QWidget*>(dialog.m_edit), static_cast<QWidget*>(dialog.findChild<QPushButton*>())})
        QVERIFY(dialog.rect().contains(part->geometry()));

    QString folder = qEnvironmentVariable("SETUP_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QDir::temp().filePath(QStringLiteral("screenshots"));
    QVERIFY(QDir().mkpath(folder));
    // The number is padded to two digits, so language 3 is saved as password-03.png and the
    // pictures sort in the order of the languages.
    QVERIFY(shot.save(QDir(folder).filePath(QStringLiteral("password-%1.png").arg(language, 2, 10, QLatin1Char('0')))));
}

void TestUnixManager::invalidPasswordShownOnLaterAttempts_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 0;
    QTest::newRow("French") << 1;
}

void TestUnixManager::invalidPasswordShownOnLaterAttempts()
{
    QFETCH(int, language);
    SetCurrentLanguage(unsigned(language));
    // Fetched after the language was set, so that it is the text the dialog should show in that
    // language.
    const QString invalid = GetString(736);
    FakeSudo sudo;
    TestManager manager;
    // Answers each dialog with a wrong password, noting what it said.
    QStringList said;
    // AskPassword blocks until it has an answer, but the dialog's event loop still serves timers.
    // This one looks every 20 ms for a dialog to fill in.
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&said]() {
        auto* dialog = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget());
        // The timer can meet the same dialog more than once. The mark on the dialog keeps it from
        // being noted and answered twice, which would spoil the list of what was said.
        if (!dialog || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        said << (dialog->m_error->isVisible() ? dialog->m_error->text() : QString());
        QVERIFY(dialog->m_error->isVisible() ? TextFits(dialog->m_error) : true);
        QTest::keyClicks(dialog->m_edit, QStringLiteral("wrong"));
        QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
    });
    answer.start(20);
    const bool accepted = manager.AskPassword() == CUnixSetupManager::PasswordAnswer::Accepted;
    SetCurrentLanguage(0);

    QVERIFY(!accepted);
    // The first dialog must not complain, as nothing has been tried yet. The second and third each
    // follow a refused password and show the message.
    QCOMPARE(said, QStringList({QString(), invalid, invalid}));
    // Outside English the text must differ from the English one, so a missing translation is
    // noticed here.
    if (language != 0)
        QVERIFY(invalid != QLatin1String("Invalid password"));
}

namespace {

// A window that counts how often it is painted. Paint events arrive through the event loop, so the
// count stands still while the loop is blocked.
class PaintCounter : public QWidget
{
public:
    int m_paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++m_paints; }
};

} // namespace

void TestUnixManager::windowsPaintWhileCommandsRun()
{
    FakeSudo sudo;
    sudo.setSandbox(m_work->path());
    const QString script = m_work->filePath(QStringLiteral("slow"));
    QVERIFY(writeAll(script, "#!/bin/sh\nsleep 0.5\necho over\n"));
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    PaintCounter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first paint may come a little after the window is exposed. It is waited for and then
    // taken out of the count, so that only paints during the command remain.
    QTRY_VERIFY(window.m_paints > 0);
    window.m_paints = 0;

    TestManager manager;
    manager.m_password = sudo.password();
    // update() merely asks for a paint, which is done when the event loop gets to it. The request
    // comes 100 ms into the script's half second; if RunCommand blocked the loop, neither the
    // timer nor the paint would have happened by the time it returns.
    QTimer::singleShot(100, &window, [&window]() { window.update(); });
    QCOMPARE(manager.RunCommand(script), QByteArray("over\n"));
    QVERIFY(window.m_paints > 0);
}

void TestUnixManager::unsafePlacesAreFound_data()
{
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("found");  // relative to the work folder; empty: none

    QTest::newRow("only the installer's and root's") << "" << "";
    // The file itself is expected, not the folder it lies in, so the search has to go down through
    // all levels and report the exact place.
    QTest::newRow("another user's file deep inside") << "foreign file" << "Parent/Suite/System/deep/her.db";
    QTest::newRow("another user's folder") << "foreign folder" << "Parent/Suite/imageformats";
    QTest::newRow("a link of the installer's own") << "link" << "Parent/Suite/System/Tools";
    QTest::newRow("a parent folder of another user") << "foreign parent" << "Parent";
    QTest::newRow("a parent open to all") << "open parent" << "Parent";
    // In a folder with the sticky bit only the owner of an entry, the owner of the folder and root
    // may rename or delete it. Others can add files there but cannot swap the installation folder,
    // so it passes where the same folder without the bit does not.
    QTest::newRow("a parent open to all, sticky") << "sticky parent" << "";
}

// Everything below the installation folder, and the folders above it, where another user
// could put or swap something that root then writes or runs.
void TestUnixManager::unsafePlacesAreFound()
{
    QFETCH(QString, plant);
    QFETCH(QString, found);
    if (::geteuid() != 0 && plant.startsWith(QLatin1String("foreign")))
        QSKIP("needs root to give files to another user");
    const QString parent = m_work->filePath(QStringLiteral("Parent"));
    const QString dir = parent + QStringLiteral("/Suite");
    QVERIFY(writeAll(dir + QStringLiteral("/System/deep/fixtures.db"), "db"));
    // lchown acts on the path itself and would not follow a link. These rows run only as root, so
    // any id other than 0 makes the file another user's.
    const auto give = [](const QString& path) { return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0; };
    if (plant == QLatin1String("foreign file")) {
        QVERIFY(writeAll(dir + QStringLiteral("/System/deep/her.db"), "x") && give(dir + QStringLiteral("/System/deep/her.db")));
    } else if (plant == QLatin1String("foreign folder")) {
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/imageformats")) && give(dir + QStringLiteral("/imageformats")));
    } else if (plant == QLatin1String("link")) {
        QVERIFY(QFile::link(QStringLiteral("/etc"), dir + QStringLiteral("/System/Tools")));
    } else if (plant == QLatin1String("foreign parent")) {
        QVERIFY(give(parent));
    } else if (plant.endsWith(QLatin1String("parent"))) {
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), plant.startsWith(QLatin1String("sticky")) ? 01777 : 0777) == 0);
    }
    const CPathOwnership owners;
    // The folders above are asked first and the tree below only if they are fine: whoever controls
    // a parent can exchange everything beneath it.
    QString unsafe = owners.UnsafeAncestor(dir);
    if (unsafe.isEmpty())
        unsafe = owners.FirstUnsafe(dir, false);
    QCOMPARE(unsafe, found.isEmpty() ? QString() : m_work->filePath(found));
    // The same tree, where the installation itself puts links: only other users' things count.
    if (plant == QLatin1String("link"))
        QCOMPARE(owners.FirstUnsafe(dir, true), QString());
}

// Widgets are shown and painted here, so the test needs the main function that creates a full
// QApplication.
QTEST_MAIN(TestUnixManager)
#include "tst_unix_manager.moc"
