/*
 * Tests the macOS side of the installer through CMacSetupManager: the property list and scripts it
 * writes, the packages it queues, the commands it sends through sudo, and how it recovers from a
 * run that stops half way. A test typically fills the shared selection with Selection::apply,
 * points a manager at a temporary folder, and then calls a single step or a whole Install or
 * Uninstall. Generated text is compared with the files in the test data folder, while commands are
 * read back from FakeSudo or ScriptRecorder. PasswordTyper has to exist before a run that opens
 * the password dialog, because it answers from a timer while the run waits. The last test works
 * with real tools on a /usr/local of its own.
 */
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <JlCompress.h>

#include <sys/mount.h>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/unix/CMacSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "strings/Strings.h"
#include "support/FakeSudo.h"
#include "support/HttpTestServer.h"
#include "support/PortableTools.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"
#include "support/TestFixture.h"

namespace {

// FakeSudo is constructed with this text and PasswordTyper types it, so both sides must keep using
// the same constant for a run to get past the password check.
const char* const Password = "secret";



// An expected file of tests/data/mac (a whole file or a variant, see expectedFile), with "@TMP@"
// standing for the temporary folder.
QByteArray expected(const QString& name, const QString& tempDir)
{
    QByteArray text = expectedFile(QStringLiteral(SETUP_TEST_DATA_DIR "/mac"), name);
    // The temporary folder has a different path in each run, so the stored files can't hold it;
    // the placeholder is filled in before the byte comparison.
    text.replace("@TMP@", tempDir.toUtf8());
    return text;
}

bool shellAccepts(const QString& script)
{
    // With -n the shell parses the script without running any of it, so this finds broken quoting
    // or an unclosed block but says nothing about what the commands do. A shell that hangs for 10
    // seconds, crashes or exits with a code other than 0 counts as a refusal.
    QProcess sh;
    sh.start(QStringLiteral("sh"), {QStringLiteral("-n"), script});
    return sh.waitForFinished(10000) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
}

// Runs a generated script with the user's rights, with the fakes first on PATH.
void runScript(const QString& script)
{
    QProcess sh;
    sh.start(QStringLiteral("sh"), {script});
    // QVERIFY returns from this helper only: after a timeout the test is marked as failed, but the
    // caller goes on with its next line. The script's exit code isn't looked at; callers judge the
    // run by what the fakes recorded.
    QVERIFY(sh.waitForFinished(30000));
}

// The selection a wizard leaves in the shared state: display names (empty: not selected),
// whether any application is selected, and the Manuals, Profiles and Drivers options.
struct Selection
{
    // Indexed by product number, so unselected products before a selected one need an empty entry:
    // {"", "", "", "", "", "Volumo"} selects product 5 alone. Entries may be left off at the end.
    QStringList names;  // Showrun ... Unitool
    bool manuals = false;
    bool profiles = false;
    bool drivers = false;

    void apply() const
    {
        // Cleared first because the loop only ever turns it on; without this a selection made by
        // an earlier call would survive an empty list.
        AppsSelected = false;
        for (int p = 0; p < ProductCount; ++p) {
            // value() gives an empty string past the end of the list, so {"Showrun"} sets product
            // 0 and clears the names of all the others.
            SelectedName[p] = names.value(p);
            AppsSelected = AppsSelected || !SelectedName[p].isEmpty();
        }
        OptionSelected[Manuals] = manuals;
        OptionSelected[Profiles] = profiles;
        OptionSelected[Drivers] = drivers;
        // No test here selects this option; it is switched off so that a leftover value can't
        // change the packages or scripts.
        OptionSelected[Midi] = false;
    }
};

// The order is that of the product numbers, since Selection::apply assigns by position.
const QStringList TypicalNames = {QStringLiteral("Showrun"), QStringLiteral("Consola"), QStringLiteral("Consola2"),
                                  QStringLiteral("Brixel"),  QStringLiteral("Airlume"), QStringLiteral("Volumo"),
                                  QStringLiteral("Unitool")};

Selection typical()
{
    Selection s;
    s.names = TypicalNames;
    s.manuals = s.profiles = s.drivers = true;
    return s;
}

// Answers each password dialog that opens with the next text of the list.
class PasswordTyper : public QObject
{
public:
    // The manager's Install and Uninstall don't return while the password is being asked for, so
    // the answer can't come from the line after the call. A timer that looks for an open dialog
    // every 10 ms keeps firing in the dialog's own event loop and fills it in from there.
    explicit PasswordTyper(const QStringList& answers) : m_answers(answers)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The cast gives null both when no modal widget is open and when the open one is
            // something other than the password dialog; either way the tick does nothing.
            auto* dialog = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget());
            if (!dialog || dialog->property("answered").toBool())
                return;
            // The mark stays on the dialog object, so a further tick while the same dialog is
            // closing doesn't use up the next answer. A new dialog has no such property, which
            // reads as false.
            dialog->setProperty("answered", true);
            // Once the answers have run out, value() gives an empty string, so a dialog too many
            // gets an empty password instead of stopping the test for good.
            dialog->m_edit->setText(m_answers.value(m_shown++));
            dialog->Ok();
        });
        m_timer.start(10);
    }
    // Number of dialogs answered so far and also the index of the next answer; invalidPassword
    // reads it to see how often the manager asked.
    int m_shown = 0;

private:
    QStringList m_answers;
    QTimer m_timer;
};

// Records what the manager reports.
struct Reports
{
    // The lambdas hold the address of this object and the connections have no context object that
    // would end them. A Reports must therefore not be copied or moved, and it has to outlive the
    // last signal its manager sends.
    explicit Reports(CSetupManager& manager)
    {
        QObject::connect(&manager, &CSetupManager::message, [this](const QString& text) { messages << text; });
        QObject::connect(&manager, &CSetupManager::done, [this] { ++done; });
    }
    QStringList messages;
    int done = 0;
};

QString userName()
{
    // The manager's commands name the desktop folder as /Users/<user>/Desktop; the expected lines
    // take the user from the environment so that they fit whoever runs the tests.
    return QString::fromLocal8Bit(qgetenv("USER"));
}

// True when some "sudo rm <pattern>" line of the script removes path.
bool removedBy(const QString& cleanup, const QString& path)
{
    // Only lines with a single word after "sudo rm" match. A line such as "sudo rm -r /x" is
    // passed over, because after "-r" the pattern wants the end of the line. The multiline option
    // makes ^ and $ work at every line of the script.
    static const QRegularExpression rm(QStringLiteral("^sudo rm (\\S+)$"), QRegularExpression::MultilineOption);
    auto it = rm.globalMatch(cleanup);
    while (it.hasNext()) {
        // The word is read the way the shell would read it as a file pattern:
        // /usr/local/lib/libfmod.* covers /usr/local/lib/libfmod.dylib, but a * doesn't reach
        // across a slash into a subfolder. The anchoring demands that the whole path fits, not
        // just a part of it.
        const QRegularExpression glob(
            QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(it.next().captured(1))));
        if (glob.match(path).hasMatch())
            return true;
    }
    return false;
}


// Stand-ins for sudo and osascript while a generated script runs: sudo records its arguments
// (one call a line, arguments separated by \x1f) and runs nothing, osascript records what it
// reads. The folder goes first on PATH until the recorder is destroyed.
class ScriptRecorder
{
public:
    explicit ScriptRecorder(const QString& dir) : m_dir(dir), m_oldPath(qgetenv("PATH"))
    {
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
        install(QStringLiteral("sudo"),
                "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> \"$LOG_DIR/sudo.log\"\n"
                "printf '\\n' >> \"$LOG_DIR/sudo.log\"\n");
        install(QStringLiteral("osascript"), "cat >> \"$LOG_DIR/osascript.log\"\n");
        qputenv("LOG_DIR", QFile::encodeName(m_dir));
        qputenv("PATH", QFile::encodeName(m_dir) + ':' + m_oldPath);
    }
    // Anything started after this point finds the real tools again, so a test closes the
    // recorder's block before it sets up another replacement for sudo.
    ~ScriptRecorder() { qputenv("PATH", m_oldPath); }

    // Arguments of each sudo call joined by single spaces.
    QStringList sudoCalls() const
    {
        QStringList calls;
        const QString log = QString::fromUtf8(readAll(m_dir + QStringLiteral("/sudo.log")));
        for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QStringList args = line.split(QChar(0x1f));
            // Each argument is followed by a separator, so the split leaves an empty piece at the
            // end: "rm", "a" logged as rm, 0x1f, a, 0x1f splits into three pieces, and dropping
            // the last gives "rm a".
            args.removeLast();
            calls << args.join(QLatin1Char(' '));
        }
        return calls;
    }
    QString osascriptInput() const { return QString::fromUtf8(readAll(m_dir + QStringLiteral("/osascript.log"))); }

private:
    void install(const QString& name, const QByteArray& body)
    {
        const QString path = m_dir + QLatin1Char('/') + name;
        writeAll(path, "#!/bin/sh\n" + body);
        // Without the execute bit the shell would skip this file in its PATH search and go on to
        // the real program further down the list.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString m_dir;
    QByteArray m_oldPath;
};
} // namespace

// QtTest calls init before each test function and again before each data row, so rows can't see
// each other's files in m_temp or each other's selection. m_dir, in contrast, is made once and
// stays for all tests.
class TestMacSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void removalKeepsWhatWasNotPlaced();

    void defaultFolderAndIdentifiers_data();
    void defaultFolderAndIdentifiers();
    void infoPlist_data();
    void infoPlist();
    void infoPlistHoldsAnyName();
    void scripts_data();
    void scripts();
    void driverScript();
    void everyLinkIsRemovedAgain();
    void namesStayLiteralInScriptsAndCommands();

    void packageList_data();
    void packageList();
    void installCommandSequence();
    void unwritableFileFailsTheRun_data();
    void unwritableFileFailsTheRun();
    void uninstallCommandSequence();
    void uninstallAfterAnEarlierRun();
    void invalidPassword_data();
    void invalidPassword();
    void unpackedPackagesMeetTheScripts();
    void updateFailingHalfWayIsPutBack_data();
    void updateFailingHalfWayIsPutBack();

private:
    // Removed with everything below it when the test object is destroyed. Tests also place their
    // served archive, the recorder's folder and an installation folder here, next to m_temp.
    QTemporaryDir m_dir;
    // Temporary folder handed to most managers. A finished installation deletes it, which is why
    // init creates it anew instead of just emptying it.
    QString m_temp;
};

void TestMacSetup::initTestCase()
{
    LoadResourcesAndTexts();
    QVERIFY(m_dir.isValid());
}

void TestMacSetup::init()
{
    // Brand, language and selection are global state shared with the manager, so they are set back
    // before each test. The expected identifiers, folder names and messages all depend on this
    // brand and language.
    ResetToBrand(QStringLiteral("lumivex"));
    SetCurrentLanguage(0);
    m_temp = m_dir.filePath(QStringLiteral("LxSetupTemp"));
    QDir(m_temp).removeRecursively();
    // mkdir fails if the folder is still there, so this also checks that the removal above worked
    // and the test starts with an empty folder.
    QVERIFY(QDir().mkdir(m_temp));
    // Sets the mode to 0700 whatever the umask is, so the folder the scripts are written to is
    // closed to other users.
    QFile::setPermissions(m_temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestMacSetup::defaultFolderAndIdentifiers_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("identifier");

    QTest::newRow("plain") << int(Showrun) << "Showrun" << "lumivex.showrun";
    QTest::newRow("two words") << int(Consola2) << "Light Desk" << "lumivex.lightdesk";
    // Spaces go at the start, in the middle and at the end, doubled ones too, and the rest becomes
    // lower case: " Pixel  Mapper X " turns into "pixelmapperx" after the brand.
    QTest::newRow("spaces everywhere") << int(Brixel) << " Pixel  Mapper X " << "lumivex.pixelmapperx";
    // For this product the display name has no influence: "Air Link Pro" doesn't turn up in the
    // identifier.
    QTest::newRow("Airlume takes its fixed word") << int(Airlume) << "Air Link Pro" << "lumivex.airlume";
}

void TestMacSetup::defaultFolderAndIdentifiers()
{
    QFETCH(int, product);
    QFETCH(QString, name);
    QFETCH(QString, identifier);

    CMacSetupManager manager;
    QCOMPARE(manager.m_installDir, QStringLiteral("/Applications/Lumivex"));
    // Set after the manager exists: BundleIdentifier is static and reads the shared selection when
    // it is called, so the manager's construction has no part in the result.
    SelectedName[product] = name;
    QCOMPARE(CMacSetupManager::BundleIdentifier(product), identifier);
}

void TestMacSetup::infoPlist_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("keys");

    // The order counts as well, since the test compares the list of keys as it was read.
    // infoPlistHoldsAnyName relies on the same order when it picks values by position.
    const QStringList common = {"CFBundleName", "CFBundlePackageType", "CFBundleExecutable", "CFBundleIdentifier",
                                "CFBundleIconFile"};
    QTest::newRow("Showrun, with document types")
        << int(Showrun) << "Showrun" << "Info-Showrun.plist"
        << common + QStringList{"CFBundleDocumentTypes", "CFBundleTypeName", "CFBundleTypeIconFile",
                                "CFBundleTypeRole", "CFBundleTypeExtensions"};
    QTest::newRow("Airlume, two-word name, no document types")
        << int(Airlume) << "Air Lume Pro" << "Info-Airlume.plist" << common;
}

void TestMacSetup::infoPlist()
{
    QFETCH(int, product);
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(QStringList, keys);

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    SelectedName[product] = name;
    manager.WriteInfoPlist(product);

    // The byte comparison pins the exact text; the parse after it proves separately that this text
    // is well-formed XML, so a mistake copied into the expected file would still be noticed.
    const QByteArray written = readAll(m_temp + QStringLiteral("/Info.plist"));
    QCOMPARE(written, expected(file, m_temp));

    QXmlStreamReader xml(written);
    QStringList found;
    QString publicId;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isDTD())
            publicId = xml.dtdPublicId().toString();
        // readElementText moves the reader on to the closing tag, so the next turn of the loop
        // goes on behind this key. Keys nested in the document type entries are collected too, in
        // document order.
        if (xml.isStartElement() && xml.name() == QLatin1String("key"))
            found << xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(publicId, QStringLiteral("-//Apple//DTD PLIST 1.0//EN"));
    QCOMPARE(found, keys);
}

void TestMacSetup::infoPlistHoldsAnyName()
{
    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    // Holds everything that has a meaning in XML, and a closing tag that would end the value early
    // if it were written as it stands. The \x01 can't appear in XML 1.0 even as a character
    // reference, so it has to be dropped instead of escaped.
    SelectedName[Consola] = QStringLiteral("R&D <Desk> \"1\"\x01 & </string>");
    manager.WriteInfoPlist(Consola);

    QXmlStreamReader xml(readAll(m_temp + QStringLiteral("/Info.plist")));
    QStringList strings;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("string"))
            strings << xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Values come in the order of the keys: position 0 belongs to CFBundleName and position 3 to
    // CFBundleIdentifier. The name comes back complete except for the control character, while the
    // identifier has also lost its spaces and capitals.
    QCOMPARE(strings.value(0), QStringLiteral("R&D <Desk> \"1\" & </string>"));
    QCOMPARE(strings.value(3), QStringLiteral("lumivex.r&d<desk>\"1\"&</string>"));
}

void TestMacSetup::scripts_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<QString>("postinstall");
    QTest::addColumn<QString>("cleanup");

    QTest::newRow("typical") << TypicalNames << true << true << "postinstall-typical.sh" << "cleanup-typical.sh";
    QTest::newRow("only Volumo") << QStringList{"", "", "", "", "", "Volumo"} << true << false
                                 << "postinstall-volumo.sh" << "cleanup-volumo.sh";
    // The empty post-installation name tells the test to leave that script out; only the removal
    // script is compared for a selection without applications.
    QTest::newRow("drivers, no application, no manuals")
        << QStringList() << false << true << QString() << "cleanup-drivers-only.sh";
    QTest::newRow("two-word display name")
        << QStringList{"Showrun", "", "Light Desk", "", "", "", "Unitool"} << false << false
        << "postinstall-twoword.sh" << "cleanup-twoword.sh";
}

void TestMacSetup::scripts()
{
    QFETCH(QStringList, names);
    QFETCH(bool, manuals);
    QFETCH(bool, drivers);
    QFETCH(QString, postinstall);
    QFETCH(QString, cleanup);

    Selection selection;
    selection.names = names;
    selection.manuals = manuals;
    selection.drivers = drivers;
    selection.apply();

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    const QString cleanupPath = m_temp + QStringLiteral("/cleanup.sh");
    manager.WriteCleanupScript(cleanupPath);
    // Comes before the syntax check so that a difference shows up as a text comparison. The check
    // is still needed, because an expected file with broken shell syntax would compare as equal.
    QCOMPARE(readAll(cleanupPath), expected(cleanup, m_temp));
    QVERIFY(shellAccepts(cleanupPath));

    if (!postinstall.isEmpty()) {
        const QString postPath = m_temp + QStringLiteral("/postinstall.sh");
        manager.WritePostInstallScript(postPath);
        QCOMPARE(readAll(postPath), expected(postinstall, m_temp));
        QVERIFY(shellAccepts(postPath));
    }
}

void TestMacSetup::driverScript()
{
    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    const QString path = m_temp + QStringLiteral("/installdrivers.sh");
    manager.WriteDriverScript(path);
    QCOMPARE(readAll(path), expected(QStringLiteral("installdrivers.sh"), m_temp));
    QVERIFY(shellAccepts(path));
}

// What the installation scripts link into /usr/local, the removal script removes again.
void TestMacSetup::everyLinkIsRemovedAgain()
{
    typical().apply();
    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    manager.WritePostInstallScript(m_temp + QStringLiteral("/postinstall.sh"));
    manager.WriteDriverScript(m_temp + QStringLiteral("/installdrivers.sh"));
    manager.WriteCleanupScript(m_temp + QStringLiteral("/cleanup.sh"));
    const QString cleanup = QString::fromUtf8(readAll(m_temp + QStringLiteral("/cleanup.sh")));

    // The first group is the file the link points to, the second the link itself. Both must
    // contain no spaces to match, which holds for the library paths here.
    static const QRegularExpression link(QStringLiteral("^sudo ln -sf (\\S+) (\\S+)$"),
                                         QRegularExpression::MultilineOption);
    int links = 0;
    for (const char* script : {"/postinstall.sh", "/installdrivers.sh"}) {
        auto it = link.globalMatch(QString::fromUtf8(readAll(m_temp + QLatin1String(script))));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            ++links;
            // A relative link name would depend on the folder the script runs in, and no removal
            // pattern could be relied on to find it.
            QVERIFY2(m.captured(2).startsWith(QLatin1Char('/')), qPrintable(m.captured(0)));
            QVERIFY2(removedBy(cleanup, m.captured(2)), qPrintable(m.captured(0)));
            // The file behind the link is checked as well: removing just the link would leave the
            // installed library on the disk.
            QVERIFY2(removedBy(cleanup, m.captured(1)), qPrintable(m.captured(0)));
        }
    }
    // The sum is 66. Without an exact count the test would pass with nothing checked as soon as
    // the scripts wrote their link lines in a form the pattern doesn't match. A link added to or
    // taken from the scripts has to be counted here too.
    QCOMPARE(links, 5 + 9 * 5 + 3 + 2 * 3 + 3 + 1 + 3);
}

// Names with quotes, $, back-quotes, backslashes and "/" reach mv, rm and the Finder as they
// are, and stay inside the installation folder.
void TestMacSetup::namesStayLiteralInScriptsAndCommands()
{
    const QString showrun = QStringLiteral("Show \"Pro\" $HOME `id` C:\\x 'q'");
    // Slashes in a name become colons, so "AC/DC ../.." is stored as "AC:DC ..:.." and can't lead
    // out of the folder. With ".app" added that gives the three dots in "AC:DC ..:...app" below.
    const QString brixel = QStringLiteral("AC/DC ../..");
    Selection selection;
    selection.names = QStringList{showrun, "", "", brixel};
    selection.apply();

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    // The folder has a variable and quotes of its own, because the scripts have to quote the
    // folder just as carefully as the names.
    manager.m_installDir = QStringLiteral("/Applications/Lumi $PATH \"x\"");
    const QString dir = manager.m_installDir;
    const QString post = m_temp + QStringLiteral("/postinstall.sh");
    const QString cleanup = m_temp + QStringLiteral("/cleanup.sh");
    manager.WritePostInstallScript(post);
    manager.WriteCleanupScript(cleanup);
    QVERIFY(shellAccepts(post));
    QVERIFY(shellAccepts(cleanup));

    QStringList lines;
    QString osa;
    {
        ScriptRecorder recorder(m_dir.filePath(QStringLiteral("recorder")));
        runScript(post);
        runScript(cleanup);
        lines = recorder.sudoCalls();
        osa = recorder.osascriptInput();
    }
    QVERIFY(lines.contains(QStringLiteral("mv %1/Showrun.app %2/%3.app").arg(m_temp, dir, showrun)));
    QVERIFY(lines.contains(QStringLiteral("mv %1/BRIXEL.app %2/AC:DC ..:...app").arg(m_temp, dir)));
    // Entries that don't belong to root are pruned: they are neither changed nor searched further.
    // What belongs to root loses write permission for group and others.
    QVERIFY(lines.contains(QStringLiteral("find %1 ! -user 0 -prune -o -exec chmod go-w {} +").arg(dir)));
    QVERIFY(lines.contains(QStringLiteral("rm -r %1/%2.app").arg(dir, showrun)));
    QVERIFY(lines.contains(QStringLiteral("rm -r %1/AC:DC ..:...app").arg(dir)));
    // The star arrives as typed because the folder doesn't exist, and sh leaves a pattern that
    // matches nothing unchanged. The quoting must therefore stop before the star, or the pattern
    // would never expand in a real installation.
    QVERIFY(lines.contains(QStringLiteral("rm %1/*.aeb").arg(dir)));

    // osascript reads AppleScript string literals: backslash and double quote escaped there.
    auto appleScript = [](QString text) {
        // Backslashes have to be doubled first. In the other order the backslash put before a
        // quote would itself be doubled, and the quote would end the literal: C:\x "1" must become
        // C:\\x \"1\".
        return text.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    };
    QVERIFY2(osa.contains(QStringLiteral("make new alias to file (posix file \"%1\") at desktop\n")
                              .arg(appleScript(dir + QLatin1Char('/') + showrun + QStringLiteral(".app")))),
             qPrintable(osa));
    QVERIFY(osa.contains(QStringLiteral("(posix file \"%1/AC:DC ..:...app\")").arg(appleScript(dir))));
    QCOMPARE(osa.count(QStringLiteral("tell application \"Finder\"")), 2);

    // The alias removals after the removal script, as commands of their own.
    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    // No dialog has run, so the manager holds no password that the fake would recognise; this test
    // is about the commands alone.
    fake.setAcceptAnyPassword(true);
    manager.RemoveProducts();
    lines = fake.lines();
    // (after the script and the check that it removed everything)
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(4), QStringLiteral("-S rm /Users/%1/Desktop/%2").arg(userName(), showrun));
    QCOMPARE(lines.at(5), QStringLiteral("-S rm /Users/%1/Desktop/AC:DC ..:..").arg(userName()));
}

void TestMacSetup::packageList_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("profiles");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<QStringList>("packages");

    // These come first in every selection with an application, and the media packages follow after
    // the optional manuals and profiles. The test compares complete lists, so the download order
    // is fixed here as well.
    const QStringList common = {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg"};
    const QStringList media = {"Mac/ffmpeg.zip", "Mac/fmod.zip", "Mac/Tools.zip", "Mac/Misc.zip"};

    // The names on the server have their own capitals and aren't derived from the display name:
    // Brixel is fetched as BRIXEL.zip with Brixel.icns, Airlume as AirLume.zip. Volumo and Unitool
    // have no icon to fetch.
    QTest::newRow("typical") << TypicalNames << true << true << true
                             << common + QStringList{"Manuals.zip", "Profiles.zip"} + media
                                    + QStringList{"Mac/Showrun.zip", "OEM/lumivex/Showrun.icns",
                                                  "Mac/Consola.zip", "OEM/lumivex/Consola.icns",
                                                  "Mac/Consola2.zip", "OEM/lumivex/Consola2.icns",
                                                  "Mac/BRIXEL.zip", "OEM/lumivex/Brixel.icns",
                                                  "Mac/AirLume.zip", "OEM/lumivex/AirLume.icns",
                                                  "Mac/Volumo.zip", "Mac/Unitool.zip", "Mac/Setup.zip",
                                                  "Mac/Drivers.zip"};
    QTest::newRow("only Volumo") << QStringList{"", "", "", "", "", "Volumo"} << false << false << false
                                 << common + media + QStringList{"Mac/Volumo.zip", "Mac/Setup.zip"};
    // Drivers alone need neither the common files nor the Setup package.
    QTest::newRow("drivers without applications")
        << QStringList() << false << false << true << QStringList{"Mac/Drivers.zip"};
    // The display names "Pixel Map" and "Uni Tool" don't appear in the package names, so renaming
    // a product leaves its download address as it is.
    QTest::newRow("Brixel and Unitool with profiles")
        << QStringList{"", "", "", "Pixel Map", "", "", "Uni Tool"} << false << true << false
        << common + QStringList{"Profiles.zip"} + media
               + QStringList{"Mac/BRIXEL.zip", "OEM/lumivex/Brixel.icns", "Mac/Unitool.zip", "Mac/Setup.zip"};
}

void TestMacSetup::packageList()
{
    QFETCH(QStringList, names);
    QFETCH(bool, manuals);
    QFETCH(bool, profiles);
    QFETCH(bool, drivers);
    QFETCH(QStringList, packages);

    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    Selection selection;
    selection.names = names;
    selection.manuals = manuals;
    selection.profiles = profiles;
    selection.drivers = drivers;
    selection.apply();
    // Nothing listens there; the first download is only queued while this test looks.
    BaseUrl = QStringLiteral("http://127.0.0.1:9/");

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordTyper typer({QString::fromLatin1(Password)});
    manager.Install();

    QStringList relative;
    // mid() cuts off as many characters as the base address has, whatever they are. That the
    // addresses really begin with it is checked below, on the first one.
    for (const QString& url : qAsConst(manager.m_packages))
        relative << url.mid(BaseUrl.size());
    QCOMPARE(relative, packages);
    QVERIFY(!manager.m_packages.isEmpty() && manager.m_packages.first().startsWith(BaseUrl));
}

void TestMacSetup::installCommandSequence()
{
    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    HttpTestServer server;
    QVERIFY(server.start());
    const QStringList served = {"Common.zip",     "Firmwares.zip",  "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                                "Mac/ffmpeg.zip", "Mac/fmod.zip",   "Mac/Tools.zip", "Mac/Misc.zip",
                                "Mac/Showrun.zip", "OEM/lumivex/Showrun.icns", "Mac/Setup.zip", "Mac/Drivers.zip"};
    // Each archive holds one file below a folder named after it, so Mac/Showrun.zip unpacks to
    // Showrun.d/file. That is enough for a run whose sudo commands are only compared as text;
    // unpackedPackagesMeetTheScripts uses archives with realistic contents.
    for (const QString& path : served) {
        QByteArray body = "content of " + path.toUtf8();
        if (path.endsWith(QLatin1String(".zip"))) {
            const QString zip = m_dir.filePath(QStringLiteral("served.zip"));
            QFile::remove(zip);
            QVERIFY(MakeZip(zip, {{QFileInfo(path).baseName() + QStringLiteral(".d/file"), body}}));
            body = readAll(zip);
        }
        // The path has to agree with the base address set below, which ends in the same
        // Setup_install/ folder.
        server.setBody(QStringLiteral("/Setup_install/") + path, body);
    }
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");

    Selection selection;
    selection.names = QStringList{"Showrun"};
    selection.drivers = true;
    selection.apply();

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    const QString dir = m_dir.filePath(QStringLiteral("Applications/Lumivex"));
    // The folder exists beforehand, so the access check names the folder itself; for a missing one
    // the uninstall test expects the nearest parent that exists.
    QVERIFY(QDir().mkpath(dir));
    manager.m_installDir = dir;
    Reports reports(manager);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordTyper typer({QString::fromLatin1(Password)});
    manager.Install();
    // Install returns while downloads are still under way. This keeps the event loop running until
    // done has been reported, for 30 seconds at most.
    QTRY_COMPARE_WITH_TIMEOUT(reports.done, 1, 30000);

    // The run starts in a clean temporary folder and changes nothing before every package is
    // there; archives are unpacked by the installer, and only those for the installation
    // folder are put in place by root.
    const QString tmp = m_temp;
    // The targets outside the folder are those the cleanup script names.
    const QString folders = fake.lines().value(3);
    const QString files = fake.lines().value(4);
    // BSD find has no -writable: the shell's test answers for root (the script is one
    // argument of sh -c).
    const QString notWritable = QStringLiteral("-exec sh -c for p do [ -w \"$p\" ] || echo \"$p\"; done sh {} +");
    // The long target lists are checked by their beginning and end and by one entry in the middle.
    // The recorded lines then go into the expected list, where they fix the position of the
    // commands but no longer their contents.
    QVERIFY2(folders.startsWith("-S find " + dir + " /usr/local ") && folders.endsWith(" -maxdepth 0 " + notWritable),
             qPrintable(folders));
    QVERIFY2(files.startsWith("-S find " + dir + " /usr/local/Lumivex.log /usr/local/Lumivex.log.files ")
                 && files.contains(" /usr/local/lib/libfmod.* ")
                 && files.endsWith(" /usr/local/lib/libusb-1.0.dylib ! -type l " + notWritable),
             qPrintable(files));
    // What the run changes is kept aside under a journal before the first change, and let go
    // once every file is in place.
    const QStringList journal = {"-S chown 0:0 " + tmp + "/journal", "-S mv " + tmp + "/journal /usr/local/Lumivex.journal"};
    QStringList want = {
        "-S echo testpwd",
        "-S test -w " + dir,
        "-S find " + dir + " ! -user 0 -prune -o -type d -exec chmod go-w {} +",
        // Root can change every target.
        folders,
        files,
    };
    want << journal << "-S chmod +x " + tmp + "/setaside.sh" << "-S " + tmp + "/setaside.sh" << journal;
    // The old version is removed and the removal is checked before the new location is recorded.
    // One desktop alias is removed, as Showrun is the one selected application that has it.
    want << QStringList{
        "-S chmod +x " + tmp + "/cleanup.sh",
        "-S " + tmp + "/cleanup.sh",
        "-S chmod +x " + tmp + "/check.sh",
        "-S " + tmp + "/check.sh",
        "-S rm /Users/" + userName() + "/Desktop/Showrun",
        "-S chown 0:0 " + tmp + "/lxinstall.log",
        "-S mv " + tmp + "/lxinstall.log /usr/local/Lumivex.log",
    };
    // The archives for the installation folder and the plain files are put in place together,
    // after the others.
    QStringList staged;
    auto copied = [&](const QString& name) { staged << name; };
    // An archive that unpacks into the temporary folder needs no sudo command, so it adds nothing
    // here. The calls keep the order of the downloads and show where each package goes.
    auto unpacked = [&](const QString& name, const QString& into) {
        if (into == dir)
            staged << name;
    };
    unpacked("Common.zip", dir);
    unpacked("Firmwares.zip", dir);
    copied("Firmwares.ini");
    copied("lumivex.cfg");
    unpacked("ffmpeg.zip", tmp);
    unpacked("fmod.zip", tmp);
    unpacked("Tools.zip", dir);
    unpacked("Misc.zip", dir);
    unpacked("Showrun.zip", tmp);
    copied("Showrun.icns");
    unpacked("Setup.zip", tmp);
    unpacked("Drivers.zip", tmp);
    // Common, Firmwares, Tools and Misc as archives, plus Firmwares.ini, lumivex.cfg and
    // Showrun.icns. All seven are covered by the single copy command below.
    QCOMPARE(staged.size(), 7);
    // The "/." at the end of the source copies the contents of the folder, hidden files included,
    // instead of creating a folder named "installation" in the target.
    want << "-S cp -Rf " + tmp + "/unpacked/installation/. " + dir;
    // The bundle is completed in the temporary folder first. Only then do its files pass to root
    // and lose write permission for others, and the script that moves it runs after that.
    // -mindepth 1 leaves the temporary folder itself with the user, who can therefore delete it at
    // the end without sudo.
    want << "-S cp " + tmp + "/Info.plist " + tmp + "/Showrun.app/Contents"
         << "-S cp " + tmp + "/lumivex.cfg " + tmp + "/Showrun.app/Contents/MacOS"
         << "-S cp " + tmp + "/Showrun.icns " + tmp + "/Showrun.app/Contents/Resources"
         << "-S find " + tmp + " -mindepth 1 -exec chown 0:0 {} + -exec chmod go-w {} +"
         << "-S chmod +x " + tmp + "/postinstall.sh"
         << "-S " + tmp + "/postinstall.sh"
         << "-S chmod +x " + tmp + "/installdrivers.sh"
         << "-S " + tmp + "/installdrivers.sh"
         << "-S chown 0:0 " + tmp + "/Versions.ini"
         << "-S mv " + tmp + "/Versions.ini " + dir + "/Versions.ini" << journal
         << "-S chmod +x " + tmp + "/discard.sh" << "-S " + tmp + "/discard.sh"
         << "-S chown 0:0 " + tmp + "/lxplaced.files"
         << "-S mv " + tmp + "/lxplaced.files /usr/local/Lumivex.log.files";
    // The temporary folder, the user's own, is removed without the administrator.
    QCOMPARE(fake.lines(), want);
    // With -S sudo reads the password from standard input, and each command is a separate call, so
    // the password must be supplied every time.
    for (const FakeSudo::Call& call : fake.calls())
        QCOMPARE(call.input, QString::fromLatin1(Password));

    // The scripts that ran are the ones for this selection.
    QVERIFY(fake.keptScript(QStringLiteral("postinstall.sh")).contains(QStringLiteral("\n# Showrun\nsudo mv ")));
    QVERIFY(!fake.keptScript(QStringLiteral("postinstall.sh")).contains(QStringLiteral("# Volumo")));
    // Read from the fake's copy, since the temporary folder with the original script is gone by
    // now.
    QCOMPARE(fake.keptScript(QStringLiteral("installdrivers.sh")).toUtf8(),
             expected(QStringLiteral("installdrivers.sh"), tmp));

    QVERIFY(reports.messages.contains(QStringLiteral("Uncompress Showrun.zip")));
    QVERIFY(reports.messages.contains(QStringLiteral("Finalize installation")));
    QCOMPARE(reports.messages.last(), "Successfull ( " + dir + " ).");
}

void TestMacSetup::unwritableFileFailsTheRun_data()
{
    // A folder stands where the file should go; root cannot write through that either.
    QTest::addColumn<QString>("blocked");
    // Ending of the command that must not be sent once the file can't be written. For the first
    // two rows it is the script of a later step, for the last one the blocked script itself.
    QTest::addColumn<QString>("notRun");

    QTest::newRow("property list") << "Info.plist"
                                   << "postinstall.sh";
    QTest::newRow("post-installation script") << "postinstall.sh"
                                              << "installdrivers.sh";
    QTest::newRow("driver script") << "installdrivers.sh"
                                   << "installdrivers.sh";
}

void TestMacSetup::unwritableFileFailsTheRun()
{
    QFETCH(QString, blocked);
    QFETCH(QString, notRun);

    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    Selection selection;
    selection.names = QStringList{"Showrun"};
    selection.drivers = true;
    selection.apply();
    CMacSetupManager manager;
    // Finish is called directly, without the password dialog and the downloads that come before it
    // in a full run, so the password is set by hand.
    manager.m_password = QString::fromLatin1(Password);
    manager.m_tempDir = m_temp;
    QVERIFY(QDir().mkdir(m_temp + QLatin1Char('/') + blocked));
    Reports reports(manager);

    manager.Finish(true);

    QCOMPARE(reports.messages.last(), "Failed\n\nThe file " + m_temp + "/" + blocked + " could not be written.");
    for (const QString& line : fake.lines())
        QVERIFY2(!line.endsWith(notRun), qPrintable(line));
}

void TestMacSetup::uninstallCommandSequence()
{
    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    // The wizard has offered everything; only the Manuals option was chosen.
    Selection selection;
    selection.names = TypicalNames;
    selection.manuals = true;
    selection.apply();

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    manager.m_previousInstallDir = QStringLiteral("/Applications/Lumivex");
    // Differs from the remembered folder on purpose: the removal has to switch to the folder of
    // the earlier installation, which the check of m_installDir at the end confirms.
    manager.m_installDir = QStringLiteral("/Applications/Elsewhere");
    Reports reports(manager);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    // The first answer is refused, so the password test is expected twice at the head of the
    // command list, and the run goes on with the second.
    PasswordTyper typer({QStringLiteral("wrong"), QString::fromLatin1(Password)});
    manager.Uninstall();

    const QString tmp = m_temp;
    const QString desktop = "-S rm /Users/" + userName() + "/Desktop/";
    // Root's access to the folder (or its nearest existing parent) is checked before removing.
    QString nearest = manager.m_previousInstallDir;
    // Goes up one level at a time, from /Applications/Lumivex to /Applications to /, and stops at
    // the first folder that exists. The root folder always does, so the loop ends on any machine.
    while (!QFileInfo(nearest).exists())
        nearest = QFileInfo(nearest).path();
    QCOMPARE(fake.lines(),
             QStringList({"-S echo testpwd", "-S echo testpwd", "-S test -w " + nearest,
                          "-S chmod +x " + tmp + "/cleanup.sh", "-S " + tmp + "/cleanup.sh",
                          "-S chmod +x " + tmp + "/check.sh", "-S " + tmp + "/check.sh", desktop + "Showrun",
                          desktop + "Consola", desktop + "Consola2", desktop + "Brixel", desktop + "Airlume"}));
    QCOMPARE(fake.calls().first().accepted, false);
    // Everything is removed, from the remembered folder.
    QCOMPARE(fake.keptScript(QStringLiteral("cleanup.sh")).toUtf8(),
             expected(QStringLiteral("cleanup-typical.sh"), tmp));
    QCOMPARE(manager.m_installDir, QStringLiteral("/Applications/Lumivex"));
    QCOMPARE(reports.messages, QStringList{QStringLiteral("Successfull")});
    QCOMPARE(reports.done, 1);
}

void TestMacSetup::uninstallAfterAnEarlierRun()
{
    // An installation earlier in the same session ended by removing the temporary folder; the
    // removal must still write and run its script, not report success for nothing done.
    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    Selection selection;
    selection.names = TypicalNames;
    selection.manuals = true;
    selection.apply();
    QVERIFY(QDir(m_temp).removeRecursively());

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    manager.m_previousInstallDir = QStringLiteral("/Applications/Lumivex");
    Reports reports(manager);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordTyper typer({QString::fromLatin1(Password)});
    manager.Uninstall();

    QCOMPARE(fake.keptScript(QStringLiteral("cleanup.sh")).toUtf8(),
             expected(QStringLiteral("cleanup-typical.sh"), m_temp));
    QCOMPARE(reports.messages, QStringList{QStringLiteral("Successfull")});
}

void TestMacSetup::invalidPassword_data()
{
    QTest::addColumn<bool>("install");
    QTest::newRow("install") << true;
    QTest::newRow("uninstall") << false;
}

void TestMacSetup::invalidPassword()
{
    QFETCH(bool, install);

    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    HttpTestServer server;
    QVERIFY(server.start());
    BaseUrl = server.baseUrl();
    typical().apply();

    CMacSetupManager manager;
    manager.m_tempDir = m_temp;
    Reports reports(manager);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    // The fourth answer would be accepted. That it is never used proves that the manager gives up
    // after three attempts.
    PasswordTyper typer({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString::fromLatin1(Password)});
    if (install)
        manager.Install();
    else
        manager.Uninstall();
    // Leaves about ten ticks of the typer's timer, so that a fourth dialog or a download started
    // too late would show up in the checks below.
    QTest::qWait(100);

    QCOMPARE(typer.m_shown, 3);
    QCOMPARE(reports.messages,
             QStringList{"Failed\n\nThe administrator password was refused. Nothing was changed on this computer."});
    QCOMPARE(reports.done, 1);
    const QList<FakeSudo::Call> calls = fake.calls();
    QCOMPARE(calls.size(), 3);
    QStringList inputs;
    for (const FakeSudo::Call& call : calls) {
        QCOMPARE(call.line(), QStringLiteral("-S echo testpwd"));
        QVERIFY(!call.accepted);
        inputs << call.input;
    }
    QCOMPARE(inputs, QStringList({"a", "b", "c"}));
    // The packages, the server's requests and the temporary folder must all be empty: the password
    // is settled before anything is queued, fetched or written.
    QVERIFY(manager.m_packages.isEmpty());
    QVERIFY(server.requestedPaths().isEmpty());
    QVERIFY(QDir(m_temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

namespace {

// A manager whose install-location record lies in the test folder, that removes nothing first,
// and whose post-install and driver steps look at what their scripts would take from the
// temporary folder instead of running them (they write below /usr/local).
class InspectingMacManager : public CMacSetupManager
{
public:
    // Has to be set before Install, because InstallRecordPath returns it as the place of the
    // record. The test puts it below the folder the fake sudo is limited to.
    QString m_record;
    QStringList m_missing;   // paths a script names in the temporary folder that are not there
    QStringList m_found;     // those that are
    QStringList m_bundleFiles;

    QString InstallRecordPath() const override { return m_record; }

    // Nothing is installed yet; the removal script has tests of its own.
    void RemoveProducts() override {}

    void PostInstall() override
    {
        // Uses the real writer, so the script that is inspected is the one an installation would
        // run; merely running it is left out.
        const QString path = m_tempDir + QStringLiteral("/postinstall.sh");
        WritePostInstallScript(path);
        inspect(path);
        QDir tmp(m_tempDir);
        // The last entry is one that should not be found: Volumo gets the brand file but no
        // property list, so five of these six end up in m_bundleFiles.
        for (const char* file : {"Showrun.app/Contents/Info.plist", "Showrun.app/Contents/MacOS/lumivex.cfg",
                                    "Showrun.app/Contents/Resources/Showrun.icns", "Showrun.app/Contents/MacOS/Showrun",
                                    "Volumo.app/Contents/MacOS/lumivex.cfg", "Volumo.app/Contents/Info.plist"}) {
            if (tmp.exists(QLatin1String(file)))
                m_bundleFiles << QLatin1String(file);
        }
    }

    void InstallDrivers() override
    {
        const QString path = m_tempDir + QStringLiteral("/installdrivers.sh");
        WriteDriverScript(path);
        inspect(path);
    }

private:
    void inspect(const QString& script)
    {
        const QString text = QString::fromUtf8(readAll(script));
        // Looks for the folder in the quoted form in which the scripts write it, and escapes it so
        // that dots in the path match only dots. The group takes the rest of the word:
        // '/tmp/x'/fmod gives /fmod.
        const QRegularExpression use(QRegularExpression::escape(ShellQuoted(m_tempDir)) + QStringLiteral("(/\\S+)"));
        auto it = use.globalMatch(text);
        while (it.hasNext()) {
            const QString relative = it.next().captured(1);
            const QFileInfo info(m_tempDir + relative);
            // A trailing star names no file of its own, so the folder before it must hold at least
            // one file; otherwise the script's pattern would match nothing. Any other path has to
            // exist as it is.
            const bool there = info.fileName() == QLatin1String("*")
                                   ? !QDir(info.path()).entryList(QDir::Files).isEmpty()
                                   : info.exists();
            (there ? m_found : m_missing) << relative;
        }
    }
};

void makeZip(const QString& zipPath, const QStringList& entries)
{
    QTemporaryDir staging;
    // The text of each file is its own path inside the archive, so no separate contents are
    // needed. The folders of an entry become folders of the archive, since compressDir works
    // recursively from the staging folder.
    for (const QString& entry : entries)
        QVERIFY(writeAll(staging.filePath(entry), entry.toUtf8()));
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QVERIFY(JlCompress::compressDir(zipPath, staging.path(), true));
}

} // namespace

// Real packages through a fake sudo that really runs the file commands inside the test folder:
// everything Finish and the scripts take from the temporary folder is there when they run.
void TestMacSetup::unpackedPackagesMeetTheScripts()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString site = root.filePath(QStringLiteral("site"));
    makeZip(site + "/Common.zip", {"System/common.txt"});
    makeZip(site + "/Firmwares.zip", {"Firmwares/device.bin"});
    QVERIFY(writeAll(site + "/Firmwares.ini", "[Firmwares]"));
    QVERIFY(writeAll(site + "/OEM/lumivex/lumivex.cfg", "brand"));
    QVERIFY(writeAll(site + "/OEM/lumivex/Showrun.icns", "icon"));
    // The libraries are laid out as the scripts expect them. A path the scripts name and this
    // archive lacks ends up in m_missing and fails the test.
    makeZip(site + "/Mac/ffmpeg.zip",
            {"ffmpeg/Cellar/faac/libfaac.0.0.0.dylib", "ffmpeg/Cellar/ffmpeg/libavcodec.55.39.101.dylib",
             "ffmpeg/Cellar/lame/libmp3lame.0.dylib", "ffmpeg/Cellar/openssl/libssl.1.0.0.dylib",
             "ffmpeg/Cellar/openssl/engines/lib4758cca.dylib", "ffmpeg/Cellar/x264/libx264.125.dylib",
             "ffmpeg/Cellar/xvid/libxvidcore.4.dylib"});
    makeZip(site + "/Mac/fmod.zip", {"fmod/libfmod.dylib"});
    makeZip(site + "/Mac/Tools.zip", {"Tools/tool.txt"});
    makeZip(site + "/Mac/Misc.zip", {"misc.aeb"});
    makeZip(site + "/Mac/Showrun.zip", {"Showrun.app/Contents/MacOS/Showrun", "Showrun.app/Contents/Resources/x.png"});
    makeZip(site + "/Mac/Volumo.zip", {"Volumo.app/Contents/MacOS/Volumo"});
    makeZip(site + "/Mac/Setup.zip", {"Setup.app/Contents/MacOS/Setup"});
    makeZip(site + "/Mac/Drivers.zip", {"libftd2xx.1.2.2.dylib", "libusb-0.1.4.dylib", "libusb-1.0.0.dylib"});

    HttpTestServer server(site);
    QVERIFY(server.start());
    BaseUrl = server.baseUrl();

    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    // The file commands are carried out for real, so site, temporary folder, target and record all
    // lie below this root.
    fake.setSandbox(root.path());

    Selection selection;
    selection.names = QStringList{"Showrun", "", "", "", "", "Volumo"};
    selection.drivers = true;
    selection.apply();

    InspectingMacManager manager;
    manager.m_tempDir = root.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(manager.m_tempDir));
    QFile::setPermissions(manager.m_tempDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Just the parent is made; the installation folder itself has to be created by the run.
    QVERIFY(QDir().mkdir(root.filePath(QStringLiteral("Applications"))));
    manager.m_installDir = root.filePath(QStringLiteral("Applications/Lumivex"));
    manager.m_record = root.filePath(QStringLiteral("Lumivex.log"));
    Reports reports(manager);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordTyper typer({QString::fromLatin1(Password)});
    manager.Install();
    QTRY_COMPARE_WITH_TIMEOUT(reports.done, 1, 30000);
    QCOMPARE(reports.messages.last(), "Successfull ( " + manager.m_installDir + " ).");

    QVERIFY2(manager.m_missing.isEmpty(), qPrintable(manager.m_missing.join(QLatin1Char(' '))));
    // Post-installation: seven media sources, fmod, two bundles, the installer, Firmwares.ini;
    // driver script: three libraries.
    QCOMPARE(manager.m_found.size(), 15);
    QCOMPARE(manager.m_bundleFiles,
             QStringList({"Showrun.app/Contents/Info.plist", "Showrun.app/Contents/MacOS/lumivex.cfg",
                          "Showrun.app/Contents/Resources/Showrun.icns", "Showrun.app/Contents/MacOS/Showrun",
                          "Volumo.app/Contents/MacOS/lumivex.cfg"}));

    // The other packages are unpacked in the installation folder, and no archive is left.
    QDir installed(manager.m_installDir);
    QVERIFY(installed.exists(QStringLiteral("System/common.txt")));
    QVERIFY(installed.exists(QStringLiteral("Firmwares/device.bin")));
    QVERIFY(installed.exists(QStringLiteral("Tools/tool.txt")));
    QVERIFY(installed.exists(QStringLiteral("misc.aeb")));
    QVERIFY(installed.exists(QStringLiteral("Versions.ini")));
    // The bundle is moved by the post-installation script, which is inspected but not run here.
    // Finding it in the folder would mean that it was unpacked straight into the target.
    QVERIFY(!installed.exists(QStringLiteral("Showrun.app")));
    QVERIFY(!installed.exists(QStringLiteral("ffmpeg")));
    QCOMPARE(installed.entryList({QStringLiteral("*.zip")}), QStringList());
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    QCOMPARE(readAll(manager.m_record), "Path=" + manager.m_installDir.toUtf8());
}

namespace {

// Moves the install record into the test folder and changes nothing else, so unlike
// InspectingMacManager it performs the real removal.
class RecordingPlaceMacManager : public CMacSetupManager
{
public:
    QString m_record;
    QString InstallRecordPath() const override { return m_record; }
};

} // namespace

// A removal deletes what the record lists and keeps the rest, even where the removal's
// patterns and folders match it, and names what it kept.
void TestMacSetup::removalKeepsWhatWasNotPlaced()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    FakeSudo fake(QString::fromLatin1(Password));
    QVERIFY(fake.isValid());
    fake.setSandbox(root.path());
    Selection selection;
    selection.names = TypicalNames;
    selection.apply();

    RecordingPlaceMacManager manager;
    manager.m_record = root.filePath(QStringLiteral("Lumivex.log"));
    manager.m_tempDir = root.filePath(QStringLiteral("tmp"));
    const QString dir = root.filePath(QStringLiteral("Lumivex"));
    manager.m_previousInstallDir = dir;
    // Paths are relative to the installation folder, and folders have entries of their own.
    // notes.txt and System/mine.db exist on the disk but are left out, which makes them the user's
    // files.
    const QStringList placed{"Readme.txt", "System", "System/fixtures.db", "Tools", "Tools/tool.txt"};
    for (const char* file : {"Readme.txt", "System/fixtures.db", "Tools/tool.txt", "notes.txt", "System/mine.db"})
        QVERIFY(writeAll(dir + QLatin1Char('/') + QLatin1String(file), "x"));
    // The list lies beside the record, under the same name with ".files" added, one path a line.
    QVERIFY(writeAll(manager.m_record + QStringLiteral(".files"), placed.join(QLatin1Char('\n')).toUtf8() + '\n'));
    Reports reports(manager);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordTyper typer({QString::fromLatin1(Password)});
    manager.Uninstall();

    // Tools goes as a whole, since its one file was on the list. System is on the list too, but
    // has to stay because mine.db is still in it.
    for (const char* gone : {"Readme.txt", "System/fixtures.db", "Tools"})
        QVERIFY2(!QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(gone)), gone);
    QCOMPARE(readAll(dir + QStringLiteral("/notes.txt")), QByteArray("x"));
    QCOMPARE(readAll(dir + QStringLiteral("/System/mine.db")), QByteArray("x"));
    QCOMPARE(reports.messages, QStringList{QStringLiteral("Successfull\n\nThe folder %1 was kept: it holds files that "
                                                          "were not installed.\nSystem/mine.db\nnotes.txt")
                                               .arg(dir)});
}

void TestMacSetup::updateFailingHalfWayIsPutBack_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("the run fails") << false;
    QTest::newRow("the run is killed; the next start") << true;
}

// An update of a working installation, with the real sudo and the tools of this machine
// limited to what BSD tools accept, stops after the removal script and part of the new
// files: everything is put back as it was, owners and modes included.
void TestMacSetup::updateFailingHalfWayIsPutBack()
{
    QFETCH(bool, killed);
    // Everything below mounts over /usr/local and writes to it as root, so it must not run in a
    // process for which this returned false.
    if (!RunInPrivateNamespace())
        return;
    // An empty /usr/local of this namespace: the comparison below reads every file there, and
    // whatever the machine keeps in its own (gigabytes on some) only makes it slow.
    QVERIFY(::mount("tmpfs", "/usr/local", "tmpfs", 0, "mode=755") == 0);
    QVERIFY(QDir().mkpath(QStringLiteral("/usr/local/sbin")));
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    PortableTools tools(QStringLiteral("/usr/local/sbin"));
    QVERIFY(tools.isValid());

    // The installation lies below /usr/local here, so one listing of that tree covers the
    // application, the shared libraries and the record together.
    const QString dir = QStringLiteral("/usr/local/Applications/Lumivex");
    const QString frameworks = dir + QStringLiteral("/Showrun.app/Contents/Frameworks/Qt.framework/Versions");
    QVERIFY(writeAll(dir + QStringLiteral("/Showrun.app/Contents/MacOS/Showrun"), "showrun 1", true));
    QVERIFY(writeAll(frameworks + QStringLiteral("/5/Qt"), "qt 1"));
    QVERIFY(writeAll(dir + QStringLiteral("/Versions.ini"), "Showrun=1\n"));
    QVERIFY(writeAll(dir + QStringLiteral("/Firmwares.ini"), "firmwares 1"));
    QVERIFY(writeAll(dir + QStringLiteral("/System/fixtures.db"), "db 1"));
    QVERIFY(writeAll(dir + QStringLiteral("/Profiles/mine.profile"), "the user's"));
    // The post-installation script gave the folders to the group staff and closed them.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("0:50"), dir}), 0);
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("750"), dir + QStringLiteral("/System")}), 0);
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("1000:1000"),
                                                         dir + QStringLiteral("/Profiles")}), 0);
    const QString lib = QStringLiteral("/usr/local/lib/");
    const QString cellar = QStringLiteral("/usr/local/Cellar/faac/1.28/lib/");
    QVERIFY(writeAll(lib + QStringLiteral("libfmod.dylib"), "fmod 1"));
    // Belongs to nobody the installer knows, and must be the same at the end although it lies
    // among the libraries that are removed.
    QVERIFY(writeAll(lib + QStringLiteral("libother.dylib"), "not ours"));
    QVERIFY(writeAll(cellar + QStringLiteral("libfaac.0.0.0.dylib"), "faac 1"));
    // Two links to one file, with and without the version in the name, so the put-back has to
    // restore links as well as plain files.
    QVERIFY(QFile::link(cellar + QStringLiteral("libfaac.0.0.0.dylib"), lib + QStringLiteral("libfaac.0.0.0.dylib")));
    QVERIFY(QFile::link(cellar + QStringLiteral("libfaac.0.0.0.dylib"), lib + QStringLiteral("libfaac.dylib")));
    QVERIFY(writeAll(lib + QStringLiteral("libftd2xx.1.2.2.dylib"), "ftdi 1"));
    QVERIFY(QFile::link(lib + QStringLiteral("libftd2xx.1.2.2.dylib"), lib + QStringLiteral("libftd2xx.dylib")));
    QVERIFY(writeAll(QStringLiteral("/usr/local/Lumivex.log"), "Path=" + dir.toUtf8()));
    const auto installation = [] {
        // The pattern drops entries that begin with "sbin/", where PortableTools keeps its own
        // files; these are no part of the installation.
        return fileStates(QStringLiteral("/usr/local")).filter(QRegularExpression(QStringLiteral("^(?!sbin/)")));
    };
    // Taken after the last file of the old version is written and before BeginChanges, so it
    // describes exactly the state to return to.
    const QStringList before = installation();

    Selection selection;
    selection.names = QStringList{"Showrun"};
    selection.drivers = true;
    selection.apply();
    const auto prepare = [&dir](CMacSetupManager& manager) {
        manager.m_installDir = dir;
        manager.m_tempDir = QStringLiteral("/tmp/user/LxSetupTemp");
        // Real sudo asks root for no password, so this source replies at once and opens no dialog;
        // the text it gives is arbitrary.
        manager.m_passwordSource = [](QString& password, bool) {
            password = QStringLiteral("root needs none");
            return CSetupManager::PasswordReply::Given;
        };
        manager.MakeTempDir();
    };
    CMacSetupManager manager;
    prepare(manager);
    manager.BeginChanges();
    QCOMPARE(manager.m_failure, QString());
    QVERIFY(QFileInfo::exists(QStringLiteral("/usr/local/Lumivex.journal")));
    manager.RemoveProducts();
    QCOMPARE(manager.m_failure, QString());
    // Shows that the old version is really gone at this point. If the removal did nothing, the
    // comparison at the end would prove little.
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Showrun.app")));
    QVERIFY(!QFileInfo::exists(lib + QStringLiteral("libfaac.dylib")));
    // Part of the new version is in place.
    QVERIFY(writeAll(dir + QStringLiteral("/Showrun.app/Contents/MacOS/Showrun"), "showrun 2", true));
    QVERIFY(writeAll(lib + QStringLiteral("libfmod.dylib"), "fmod 2"));
    QVERIFY(writeAll(dir + QStringLiteral("/Tools/tool"), "tool 2"));

    if (killed) {
        // The second manager shares no memory with the first, so what it knows of the stopped run
        // must come from the disk. It uses the same temporary folder and finds it as the first one
        // left it.
        CMacSetupManager next;
        prepare(next);
        QCOMPARE(next.FinishInterruptedRun(),
                 QStringLiteral("An interrupted installation was undone: the previous installation was restored."));
    } else {
        manager.RecordFailure(QStringLiteral("The script postinstall.sh failed."));
        // The failure has to be recorded first: EndChanges(false) keeps that text and adds the
        // sentence about the restored installation after an empty line.
        manager.EndChanges(false);
        QCOMPARE(manager.m_failure,
                 QStringLiteral("The script postinstall.sh failed.\n\nThe previous installation was restored."));
    }
    QCOMPARE(installation(), before);
    // Empty when no command was turned down; a tool called with options that the BSD versions
    // don't take would be listed here.
    QCOMPARE(tools.refused(), QByteArray());
}

// With the widgets module in use this creates a QApplication, which the password dialog and
// activeModalWidget need. The moc output is included below because the class with Q_OBJECT is
// defined in this source file, and it must come after that definition.
QTEST_MAIN(TestMacSetup)
#include "tst_macsetup.moc"
