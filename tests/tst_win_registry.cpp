/*
 * Checks how the Windows setup reads, writes and deletes registry entries, with an emulated
 * registry in place of the real one. Each test prepares the shared globals and the registry, runs
 * a helper or a CWinSetupManager call, then compares the resulting registry contents and mostly
 * also the debug lines, so that wording and order of the messages count as behaviour. The helpers
 * test walks a table of starting states and faults; the later tests drive the manager, whose
 * registration ends in the same helpers. Globals such as SelectedName and OemName carry the input
 * to the manager, so init has to reset them before a test or data row begins.
 */
#include <QtTest>

#include "app/Brand.h"
#include "config/SharedState.h"
#include "install/win/CWinSetupManager.h"
#include "install/win/Registry.h"
#include "install/win/WinEmulation.h"

namespace {

// Collects the debug lines written while it lives.
class DebugLines
{
public:
    // Qt takes a plain function as message handler, so the lines sit in a static list that the
    // instances share. Clearing it here gives each instance a fresh start, but a second one
    // created while the first lives would wipe the first one's lines; use separate scopes, as
    // registerShowrunTwice does.
    DebugLines()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&DebugLines::handler);
    }
    // Puts back the handler that was active before, so that later messages reach the test log
    // again.
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Warnings and other message types are neither collected nor passed on to the previous
        // handler while an instance lives.
        if (type == QtDebugMsg)
            s_lines << text;
    }
    static QStringList s_lines;
    QtMessageHandler m_previous;
};
QStringList DebugLines::s_lines;

const QString TestKey = QStringLiteral("SOFTWARE\\Test");
// The system's text for ERROR_FILE_NOT_FOUND, with which the line of a deletion ends when its key
// does not exist.
const QString NotFound = QStringLiteral("The system cannot find the file specified.");

// Starting states of the registry for the rows of helpers. The Default... kinds fill the default
// value of TestKey, the one with an empty name.
enum Seed { Empty, DefaultAbc, DefaultNumber, DefaultOversized, DefaultAtLimit, Subtree };

void seed(Seed kind)
{
    switch (kind) {
    case Empty:
        break;
    case DefaultAbc:
        WinEmulation::SetString(HKEY_LOCAL_MACHINE, TestKey, QString(), QStringLiteral("abc"));
        break;
    case DefaultNumber:
        // The length 4 has to be given: built from the literal alone, the array would end at the
        // first zero byte and hold one byte. The number 7 is stored low byte first, which the dump
        // shows as 07000000.
        WinEmulation::SetValue(HKEY_LOCAL_MACHINE, TestKey, QString(), REG_DWORD, QByteArray("\x07\0\0\0", 4));
        break;
    case DefaultOversized:  // 1000 characters and the zero: one character too many
        WinEmulation::SetString(HKEY_LOCAL_MACHINE, TestKey, QString(), QString(1000, QLatin1Char('x')));
        break;
    // In UTF-16 that is (999 + 1) * 2 = 2000 bytes; one more character makes RegGet report that
    // more data is available.
    case DefaultAtLimit:  // 999 characters and the zero fill the buffer exactly
        WinEmulation::SetString(HKEY_LOCAL_MACHINE, TestKey, QString(), QString(999, QLatin1Char('x')));
        break;
    case Subtree:
        // The value lies two levels below TestKey, so a deletion has to descend to remove it.
        // SOFTWARE\Other is a neighbour that has to survive.
        WinEmulation::SetString(HKEY_LOCAL_MACHINE, TestKey + QStringLiteral("\\Sub\\Deeper"), QStringLiteral("v"),
                                QStringLiteral("1"));
        WinEmulation::SetString(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Other"), QString(),
                                QStringLiteral("kept"));
        break;
    }
}

} // namespace

// Lets QtTest carry Seed in a data column. It specialises a Qt template, so it has to stand
// outside the unnamed namespace and before the first addColumn or QFETCH with this type.
Q_DECLARE_METATYPE(Seed)

class TestWinRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void helpers_data();
    void helpers();
    void textTravelsAsUtf16();
    void displayNameRoundTrip();
    void installLocationRecord();
    void registerShowrunTwice();
    void registerEveryFileType();
    void optionsOnlyRunWritesNothing();
    void unregister_data();
    void unregister();

private:
    QStringList uninstallEntryDump(const QString& folder, const QString& setupName) const;
};

// QtTest runs this before each test function and each data row. Brand 1 yields the Lumivex key
// names that most expectations spell out; displayNameRoundTrip overwrites OemName, and
// registerEveryFileType picks another brand, so both have to be set back here.
void TestWinRegistry::init()
{
    ResetSharedState();
    SelectBrand(1);
    WinEmulation::Reset();
}

// Runs after each row, the ones with injected faults included, so a key handle left open on an
// error path fails that row.
void TestWinRegistry::cleanup()
{
    QCOMPARE(WinEmulation::OpenHandleCount(), 0);
}

// One row is one helper call. The columns valueName and text matter for "set", getResult and
// getValue for "get"; the other operations ignore them. The columns lines and dump are compared in
// every row, so an empty list there asserts silence or an empty registry.
void TestWinRegistry::helpers_data()
{
    QTest::addColumn<Seed>("seedKind");
    QTest::addColumn<QString>("fault");      // "", "read-only" or the name of a function that fails once
    QTest::addColumn<QString>("operation");  // "get", "set" or "delete"
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("getResult");
    QTest::addColumn<QString>("getValue");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("dump");

    const QString k = TestKey;
    const QString x999(999, QLatin1Char('x'));
    const QString x1000(1000, QLatin1Char('x'));

    // A missing key is no error for RegGet: it returns true, logs nothing and leaves the caller's
    // string alone. A true result therefore does not prove that a value was found.
    QTest::newRow("get missing key") << Empty << "" << "get" << "" << "" << true << "untouched" << QStringList()
                                     << QStringList();
    QTest::newRow("get string") << DefaultAbc << "" << "get" << "" << "" << true << "abc" << QStringList()
                                << QStringList{k + " @ = abc"};
    QTest::newRow("get 1000 bytes") << DefaultAtLimit << "" << "get" << "" << "" << true << x999 << QStringList()
                                    << QStringList{k + " @ = " + x999};
    // When reading fails, the result is false and the caller's string keeps its old content; no
    // shortened text is handed out.
    QTest::newRow("get oversized") << DefaultOversized << "" << "get" << "" << "" << false << "untouched"
                                   << QStringList{"RegGetValue( SOFTWARE\\Test ) : More data is available."}
                                   << QStringList{k + " @ = " + x1000};
    // Type 4 is REG_DWORD. RegGet accepts text and refuses a number instead of converting it.
    QTest::newRow("get number") << DefaultNumber << "" << "get" << "" << "" << false << "untouched"
                                << QStringList{"RegGetValue( SOFTWARE\\Test ) found type unhandled 4"}
                                << QStringList{k + " @ = (type 4) 07000000"};

    // RegSet reads before it writes, and its message tells the cases apart: "set to" when there
    // was no text to compare with, "already correct" when it is equal, "changed" when it differs.
    QTest::newRow("set missing key") << Empty << "" << "set" << "" << "abc" << false << ""
                                     << QStringList{"RegSet( SOFTWARE\\Test ): set to \"abc\""}
                                     << QStringList{k + " @ = abc"};
    QTest::newRow("set equal value") << DefaultAbc << "" << "set" << "" << "abc" << false << ""
                                     << QStringList{"RegSet( \"SOFTWARE\\Test\" \"abc\" ): already correct"}
                                     << QStringList{k + " @ = abc"};
    QTest::newRow("set different value") << DefaultAbc << "" << "set" << "" << "xyz" << false << ""
                                         << QStringList{"RegSet( SOFTWARE\\Test ): changed \"abc\" to \"xyz\""}
                                         << QStringList{k + " @ = xyz"};
    // The comparison uses the key's default value even when a named value is to be set. Here the
    // default is already "abc", so RegSet stops and [Name] does not appear in the dump.
    QTest::newRow("set named under equal default")
        << DefaultAbc << "" << "set" << "Name" << "abc" << false << ""
        << QStringList{"RegSet( \"SOFTWARE\\Test\" \"abc\" ): already correct"} << QStringList{k + " @ = abc"};
    // The old text in the message is again that of the default value; the write itself goes to
    // [Name] and leaves the default at "abc".
    QTest::newRow("set named under other default")
        << DefaultAbc << "" << "set" << "Name" << "xyz" << false << ""
        << QStringList{"RegSet( SOFTWARE\\Test ): changed \"abc\" to \"xyz\""}
        << QStringList{k + " @ = abc", k + " [Name] = xyz"};
    // Empty text is written too when the key has nothing to compare with. The file type
    // registration relies on this: its OpenWithProgIds and SupportedTypes values consist of a name
    // with empty text.
    QTest::newRow("set empty text") << Empty << "" << "set" << "Name" << "" << false << ""
                                    << QStringList{"RegSet( SOFTWARE\\Test ): set to \"\""}
                                    << QStringList{k + " [Name] = "};
    // A default value that cannot be read ends RegSet before the write, for a named value as well:
    // the one line comes from the read, and the registry stays as seeded.
    QTest::newRow("set under number default")
        << DefaultNumber << "" << "set" << "Name" << "abc" << false << ""
        << QStringList{"RegGetValue( SOFTWARE\\Test ) found type unhandled 4"}
        << QStringList{k + " @ = (type 4) 07000000"};
    QTest::newRow("set under oversized default")
        << DefaultOversized << "" << "set" << "" << "abc" << false << ""
        << QStringList{"RegGetValue( SOFTWARE\\Test ) : More data is available."} << QStringList{k + " @ = " + x1000};
    // The read that comes first finds no key and stays silent, so the refused creation of the key
    // is the one message.
    QTest::newRow("set refused") << Empty << "read-only" << "set" << "" << "abc" << false << ""
                                 << QStringList{"RegCreateKeyEx( SOFTWARE\\Test ): Access is denied."}
                                 << QStringList();
    // The key is created before the value is written. When that second step fails, the empty key
    // remains, which the dump shows as a line with the bare key name.
    QTest::newRow("set value fails") << Empty << "RegSetValueExW" << "set" << "" << "abc" << false << ""
                                     << QStringList{"RegSetValueEx( SOFTWARE\\Test ): Access is denied."}
                                     << QStringList{k};

    // RegDelete reports a missing key, unlike RegGet. A deletion that succeeds logs nothing, as
    // the next row shows.
    QTest::newRow("delete missing key") << Empty << "" << "delete" << "" << "" << false << ""
                                        << QStringList{"RegDeleteTree( SOFTWARE\\Test ): " + NotFound}
                                        << QStringList();
    QTest::newRow("delete subtree") << Subtree << "" << "delete" << "" << "" << false << "" << QStringList()
                                    << QStringList{"SOFTWARE\\Other @ = kept"};
    QTest::newRow("delete refused") << Subtree << "read-only" << "delete" << "" << "" << false << ""
                                    << QStringList{"RegDeleteTree( SOFTWARE\\Test ): Access is denied."}
                                    << QStringList{"SOFTWARE\\Other @ = kept", k + "\\Sub\\Deeper [v] = 1"};
}

void TestWinRegistry::helpers()
{
    QFETCH(Seed, seedKind);
    QFETCH(QString, fault);
    QFETCH(QString, operation);
    QFETCH(QString, valueName);
    QFETCH(QString, text);
    QFETCH(bool, getResult);
    QFETCH(QString, getValue);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, dump);

    seed(seedKind);
    // The fault is set after seeding, so that it meets the helper under test. Read-only lasts for
    // the rest of the row, while a named function fails once.
    if (fault == QLatin1String("read-only"))
        WinEmulation::SetRegistryReadOnly(true);
    else if (!fault.isEmpty())
        WinEmulation::FailNextCall(fault.toLatin1().constData(), ERROR_ACCESS_DENIED);

    DebugLines debug;
    if (operation == QLatin1String("get")) {
        // A marker that no seed contains, so the comparison shows whether RegGet wrote to its
        // output.
        QString value = QStringLiteral("untouched");
        QCOMPARE(RegGet(HKEY_LOCAL_MACHINE, TestKey, value), getResult);
        QCOMPARE(value, getValue);
    } else if (operation == QLatin1String("set")) {
        RegSet(HKEY_LOCAL_MACHINE, TestKey, valueName, text);
    } else {
        RegDelete(HKEY_LOCAL_MACHINE, TestKey);
    }
    QCOMPARE(debug.lines(), lines);
    QCOMPARE(WinEmulation::RegistryDump(), dump);
}

void TestWinRegistry::textTravelsAsUtf16()
{
    // German and Cyrillic letters together fit no single 8-bit Windows code page, so a detour
    // through such an encoding would damage the text.
    const QString folder = QString::fromUtf8("C:/Programme/Lichtsteuerung Größe/Сцена");
    DebugLines debug;
    RegSet(HKEY_LOCAL_MACHINE, QString::fromUtf8("SOFTWARE\\Classes\\Müller"), QString(), folder);
    QCOMPARE(debug.lines(),
             QStringList{QString::fromUtf8("RegSet( SOFTWARE\\Classes\\Müller ): set to \"%1\"").arg(folder)});

    // Key names compare without regard to case, as in the system's registry.
    QString read;
    // RegGet returns true for a missing key as well; the comparison of the text that follows is
    // what proves that the differently spelled key was found.
    QVERIFY(RegGet(HKEY_LOCAL_MACHINE, QString::fromUtf8("software\\CLASSES\\Müller"), read));
    QCOMPARE(read, folder);

    // Stored as the system keeps REG_SZ text: UTF-16 and a zero character, not UTF-8 bytes.
    const QString key = QString::fromUtf8("SOFTWARE\\Classes\\Müller");
    QCOMPARE(WinEmulation::ValueType(HKEY_LOCAL_MACHINE, key, QString()), REG_SZ);
    // utf16() ends in a zero character, so the expected bytes are two for each 16-bit unit plus
    // two for the terminator; "abc" would give (3 + 1) * 2 = 8 bytes.
    QCOMPARE(WinEmulation::ValueData(HKEY_LOCAL_MACHINE, key, QString()),
             QByteArray(reinterpret_cast<const char*>(folder.utf16()), (folder.size() + 1) * 2));

    // Text that another program wrote reads back as written, characters outside the BMP too.
    const QString written = QString::fromUtf8("D:/Сцена/舞台 \xF0\x9F\x8E\xAD");
    // The last character is a four-byte UTF-8 sequence that becomes a surrogate pair, two 16-bit
    // units, in the registry; reading has to keep the pair together.
    WinEmulation::SetString(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Other"), QString(), written);
    read.clear();
    QVERIFY(RegGet(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Other"), read));
    QCOMPARE(read, written);
}

void TestWinRegistry::displayNameRoundTrip()
{
    // A brand display name outside every 8-bit code page reaches the installed-programs list,
    // the install-location record and the file types unchanged.
    OemName = QString::fromUtf8("Lumivex Größe Сцена 光");
    // OemName has to be set before the manager registers, because the uninstall key ends in that
    // name and the entries repeat it.
    CWinSetupManager manager;
    manager.m_installDir = QString::fromUtf8("C:/Программы/光");
    SelectedName[Showrun] = QStringLiteral("Showrun");
    manager.SaveInstallPath();
    manager.RegisterInstallation();

    const QString uninstall = UninstallKey();
    QVERIFY(uninstall.endsWith(OemName));
    QCOMPARE(WinEmulation::StringValue(HKEY_LOCAL_MACHINE, uninstall, QStringLiteral("DisplayName")), OemName);
    // Compares raw bytes, terminator included, so the check does not depend on the emulation's own
    // conversion back to a string.
    QCOMPARE(WinEmulation::ValueData(HKEY_LOCAL_MACHINE, uninstall, QStringLiteral("Publisher")),
             QByteArray(reinterpret_cast<const char*>(OemName.utf16()), (OemName.size() + 1) * 2));
    QCOMPARE(WinEmulation::StringValue(HKEY_LOCAL_MACHINE, uninstall, QStringLiteral("InstallDir")),
             QString::fromUtf8("C:\\Программы\\光"));
    // The icon entry is the path of the program, a comma and an icon index. Paths are written with
    // backslashes although m_installDir uses forward slashes.
    QCOMPARE(WinEmulation::StringValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Classes\\showrun.lx2\\Defaulticon"),
                                       QString()),
             QString::fromUtf8("C:\\Программы\\光\\Showrun.exe,11"));

    // A second manager stands for a later start: it learns the folder from the registry alone, and
    // gets it back with forward slashes, equal to what the first one held.
    CWinSetupManager next;
    next.LoadInstallPath();
    QCOMPARE(next.m_previousInstallDir, manager.m_installDir);

    next.UnregisterInstallation();
    QVERIFY(!WinEmulation::KeyExists(HKEY_LOCAL_MACHINE, uninstall));
}

// The record is the default value of InstallLocationKey(). It is written from m_installDir but
// read into m_previousInstallDir, so loading it does not move the folder chosen for the current
// run.
void TestWinRegistry::installLocationRecord()
{
    CWinSetupManager manager;
    QCOMPARE(InstallLocationKey(), QStringLiteral("SOFTWARE\\Classes\\Lumivex"));
    QCOMPARE(manager.m_installDir, QStringLiteral("C:/Lumivex"));

    // Nothing recorded yet: the previous folder stays empty.
    manager.LoadInstallPath();
    QVERIFY(manager.m_previousInstallDir.isEmpty());

    manager.m_installDir = QStringLiteral("C:/Apps/Suite");
    manager.SaveInstallPath();
    QCOMPARE(WinEmulation::RegistryDump(), QStringList{"SOFTWARE\\Classes\\Lumivex @ = C:\\Apps\\Suite"});

    CWinSetupManager next;
    next.LoadInstallPath();
    QCOMPARE(next.m_previousInstallDir, QStringLiteral("C:/Apps/Suite"));

    // A record that cannot be read keeps what the manager had.
    WinEmulation::SetValue(HKEY_LOCAL_MACHINE, InstallLocationKey(), QString(), REG_BINARY, "C:/X");
    // A marker that differs from the recorded folder, so that both overwriting and clearing it
    // would be noticed. The binary value has just replaced the text record; its type is the 3 in
    // the message, even though its bytes look like a path.
    next.m_previousInstallDir = QStringLiteral("kept");
    DebugLines debug;
    next.LoadInstallPath();
    QCOMPARE(next.m_previousInstallDir, QStringLiteral("kept"));
    QCOMPARE(debug.lines(), QStringList{"RegGetValue( SOFTWARE\\Classes\\Lumivex ) found type unhandled 3"});
}

// Expected dump lines of the uninstall entry, in the dump's order, sorted by value name, which
// need not be the order of writing. The folder has to be passed with backslashes, and setupName
// without ".exe". The key is spelled out for the Lumivex brand, so this does not fit a test that
// selects another one.
QStringList TestWinRegistry::uninstallEntryDump(const QString& folder, const QString& setupName) const
{
    const QString key = QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivex");
    return {key + " [DisplayIcon] = " + folder + "\\" + setupName + ".exe,0",
            key + " [DisplayName] = Lumivex",
            key + " [DisplayVersion] = v1.1.1",
            key + " [InstallDir] = " + folder,
            key + " [Publisher] = Lumivex",
            key + " [UninstallDirectory] = " + folder,
            key + " [UninstallString] = " + folder + "\\" + setupName + ".exe"};
}

// Registers one product twice with the same settings: the second run has to leave the registry
// identical, while its messages show which values were found to be right already.
void TestWinRegistry::registerShowrunTwice()
{
    CWinSetupManager manager;
    manager.m_installDir = QStringLiteral("C:/Apps/Suite");
    SelectedName[Showrun] = QStringLiteral("Showrun");

    const QString uninstall =
        QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivex");
    // These seven lines follow the order of writing and do not name the values; the dump checks
    // which value got which text. They are the same in both runs: the uninstall key has no default
    // value, so RegSet finds nothing to compare with and writes the named values again.
    const QStringList uninstallLines = {
        "RegSet( " + uninstall + " ): set to \"C:\\Apps\\Suite\\setup_win_lumivex.exe,0\"",
        "RegSet( " + uninstall + " ): set to \"Lumivex\"",
        "RegSet( " + uninstall + " ): set to \"v1.1.1\"",
        "RegSet( " + uninstall + " ): set to \"C:\\Apps\\Suite\"",
        "RegSet( " + uninstall + " ): set to \"Lumivex\"",
        "RegSet( " + uninstall + " ): set to \"C:\\Apps\\Suite\"",
        "RegSet( " + uninstall + " ): set to \"C:\\Apps\\Suite\\setup_win_lumivex.exe\"",
    };

    {
        DebugLines debug;
        manager.RegisterInstallation();
        QCOMPARE(debug.lines(),
                 QStringList({
                     "RegSet( SOFTWARE\\Classes\\.lx2\\OpenWithProgIds ): set to \"\"",
                     "RegSet( SOFTWARE\\Classes\\showrun.lx2 ): set to \"Showrun files\"",
                     "RegSet( SOFTWARE\\Classes\\showrun.lx2\\Defaulticon ): set to \"C:\\Apps\\Suite\\Showrun.exe,11\"",
                     "RegSet( SOFTWARE\\Classes\\showrun.lx2\\shell\\open\\command ): set to "
                     "\"\"C:\\Apps\\Suite\\Showrun.exe\" \"%1\"\"",
                     "RegSet( SOFTWARE\\Classes\\Applications\\Showrun.exe\\SupportedTypes ): set to \"\"",
                 }) + uninstallLines);
    }

    // In the open command both the program path and %1 are in quotes, so that folders and file
    // names with spaces remain one argument each.
    const QStringList expected =
        QStringList({
            "SOFTWARE\\Classes\\.lx2\\OpenWithProgIds [showrun.lx2] = ",
            "SOFTWARE\\Classes\\Applications\\Showrun.exe\\SupportedTypes [.lx2] = ",
            "SOFTWARE\\Classes\\showrun.lx2 @ = Showrun files",
            "SOFTWARE\\Classes\\showrun.lx2\\Defaulticon @ = C:\\Apps\\Suite\\Showrun.exe,11",
            "SOFTWARE\\Classes\\showrun.lx2\\shell\\open\\command @ = \"C:\\Apps\\Suite\\Showrun.exe\" \"%1\"",
        })
        + uninstallEntryDump(QStringLiteral("C:\\Apps\\Suite"), QStringLiteral("setup_win_lumivex"));
    QCOMPARE(WinEmulation::RegistryDump(), expected);

    // The same run again: the default values are already right, the named ones are written anew.
    {
        DebugLines debug;
        manager.RegisterInstallation();
        QCOMPARE(debug.lines(),
                 QStringList({
                     "RegSet( SOFTWARE\\Classes\\.lx2\\OpenWithProgIds ): set to \"\"",
                     "RegSet( \"SOFTWARE\\Classes\\showrun.lx2\" \"Showrun files\" ): already correct",
                     "RegSet( \"SOFTWARE\\Classes\\showrun.lx2\\Defaulticon\" \"C:\\Apps\\Suite\\Showrun.exe,11\" ): "
                     "already correct",
                     "RegSet( \"SOFTWARE\\Classes\\showrun.lx2\\shell\\open\\command\" "
                     "\"\"C:\\Apps\\Suite\\Showrun.exe\" \"%1\"\" ): already correct",
                     "RegSet( SOFTWARE\\Classes\\Applications\\Showrun.exe\\SupportedTypes ): set to \"\"",
                 }) + uninstallLines);
    }
    QCOMPARE(WinEmulation::RegistryDump(), expected);

    const auto notifications = WinEmulation::ShellNotifications();
    // One notification for each run, also for the second one, which changed no content.
    QCOMPARE(notifications.size(), 2);
    for (const auto& n : notifications) {
        QCOMPARE(n.eventId, SHCNE_ASSOCCHANGED);
        QCOMPARE(n.flags, SHCNF_IDLIST);
        // SHCNE_ASSOCCHANGED refers to no particular item, so it goes with SHCNF_IDLIST and null
        // items.
        QVERIFY(n.itemsNull);
    }
}

// Brand 15 covers the three other file types. Five products are selected, but Airlume and Volumo
// have no file type and add nothing under Classes. Program and type names come from the product
// and not from SelectedName: "Desk" still yields Consola.exe and "Consola files". The icon index
// is 7 here and 11 for Showrun under brand 1.
void TestWinRegistry::registerEveryFileType()
{
    SelectBrand(15);
    CWinSetupManager manager;
    manager.m_installDir = QStringLiteral("D:/Licht");
    SelectedName[Consola] = QStringLiteral("Desk");
    SelectedName[Consola2] = QStringLiteral("Desk 2");
    SelectedName[Brixel] = QStringLiteral("Pixels");
    SelectedName[Airlume] = QStringLiteral("Air");
    SelectedName[Volumo] = QStringLiteral("Vis");
    manager.RegisterInstallation();

    const QStringList dump = WinEmulation::RegistryDump();
    // The uninstall entries lie under SOFTWARE\WOW6432Node, do not contain this text and so drop
    // out; one of them is checked separately below.
    QStringList types = dump.filter(QStringLiteral("SOFTWARE\\Classes\\"));
    QCOMPARE(types, QStringList({
                        "SOFTWARE\\Classes\\.lx3\\OpenWithProgIds [consola.lx3] = ",
                        "SOFTWARE\\Classes\\.lx4\\OpenWithProgIds [brixel.lx4] = ",
                        "SOFTWARE\\Classes\\.lx5\\OpenWithProgIds [consola2.lx5] = ",
                        "SOFTWARE\\Classes\\Applications\\BRIXEL.exe\\SupportedTypes [.lx4] = ",
                        "SOFTWARE\\Classes\\Applications\\Consola.exe\\SupportedTypes [.lx3] = ",
                        "SOFTWARE\\Classes\\Applications\\Consola2.exe\\SupportedTypes [.lx5] = ",
                        "SOFTWARE\\Classes\\brixel.lx4 @ = Brixel files",
                        "SOFTWARE\\Classes\\brixel.lx4\\Defaulticon @ = D:\\Licht\\BRIXEL.exe,7",
                        "SOFTWARE\\Classes\\brixel.lx4\\shell\\open\\command @ = \"D:\\Licht\\BRIXEL.exe\" \"%1\"",
                        "SOFTWARE\\Classes\\consola.lx3 @ = Consola files",
                        "SOFTWARE\\Classes\\consola.lx3\\Defaulticon @ = D:\\Licht\\Consola.exe,7",
                        "SOFTWARE\\Classes\\consola.lx3\\shell\\open\\command @ = \"D:\\Licht\\Consola.exe\" \"%1\"",
                        "SOFTWARE\\Classes\\consola2.lx5 @ = Consola 2 files",
                        "SOFTWARE\\Classes\\consola2.lx5\\Defaulticon @ = D:\\Licht\\Consola2.exe,7",
                        "SOFTWARE\\Classes\\consola2.lx5\\shell\\open\\command @ = \"D:\\Licht\\Consola2.exe\" \"%1\"",
                    }));
    QVERIFY(dump.contains(
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane [UninstallString] = "
        "D:\\Licht\\setup_win_orvane.exe"));

}

// Each product has a name in SelectedName, yet AppsSelected is false: the names alone must not
// lead to registry entries or to a shell notification.
void TestWinRegistry::optionsOnlyRunWritesNothing()
{
    CWinSetupManager manager;
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = ProductKey(p);
    AppsSelected = false;
    OptionSelected[Drivers] = false;
    OptionSelected[Midi] = false;
    // Finish gets an installation and a temporary folder inside a directory that is removed when
    // the test ends, so file work there leaves nothing behind.
    QTemporaryDir temp;
    manager.m_installDir = temp.path();
    manager.m_tempDir = temp.path() + QStringLiteral("/LxSetupTemp");
    manager.Finish(true);
    QVERIFY(WinEmulation::RegistryDump().isEmpty());
    QVERIFY(WinEmulation::ShellNotifications().isEmpty());
}

void TestWinRegistry::unregister_data()
{
    QTest::addColumn<bool>("registeredBefore");
    QTest::newRow("after registering Showrun") << true;
    QTest::newRow("nothing registered") << false;
}

void TestWinRegistry::unregister()
{
    QFETCH(bool, registeredBefore);

    CWinSetupManager manager;
    manager.m_installDir = QStringLiteral("C:/Apps/Suite");
    // The record is saved in both rows because the test also proves that unregistering leaves it
    // in place.
    manager.SaveInstallPath();
    if (registeredBefore) {
        SelectedName[Showrun] = QStringLiteral("Showrun");
        manager.RegisterInstallation();
        // Another program's entries under the same extension go with it.
        WinEmulation::SetString(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Classes\\.lx2\\OpenWithProgIds"),
                                QStringLiteral("other.lx2"), QString());
    }
    // An unrelated file type that must survive the deletions.
    WinEmulation::SetString(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Classes\\.txt"), QString(),
                            QStringLiteral("txtfile"));

    // The wizard selects every product before an uninstallation.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = ProductKey(p);

    // Starts after the registration, so that the list holds the messages of the deletions alone.
    DebugLines debug;
    manager.UnregisterInstallation();

    auto missing = [](const QString& key) { return "RegDeleteTree( " + key + " ): " + NotFound; };
    // Successful deletions are silent, so the expected lines name the keys that were not there, in
    // the order the manager tries them. LxInstallLog is written by neither row and is missing in
    // both.
    QStringList lines{missing("SOFTWARE\\Classes\\LxInstallLog")};
    if (registeredBefore) {
        // The classes root shows the machine's classes: its deletions remove them already.
        lines << missing("SOFTWARE\\Classes\\.lx2") << missing("SOFTWARE\\Classes\\showrun.lx2");
    } else {
        // With nothing registered, all six deletions miss: the uninstall key, then the extension
        // and the type under the classes root (bare names), the same two under the machine's
        // Classes, and the program's Applications key.
        lines << missing("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivex")
              << missing(".lx2") << missing("showrun.lx2") << missing("SOFTWARE\\Classes\\.lx2")
              << missing("SOFTWARE\\Classes\\showrun.lx2") << missing("SOFTWARE\\Classes\\Applications\\Showrun.exe");
    }
    // Follows the order in which the manager works through the types, .lx3, .lx5, .lx4, because
    // the lines are compared in sequence. Each type adds five misses: 1 + 2 + 15 = 18 lines after
    // registering, 1 + 6 + 15 = 22 otherwise.
    const char* const others[][3] = {{".lx3", "consola.lx3", "Consola.exe"},
                                     {".lx5", "consola2.lx5", "Consola2.exe"},
                                     {".lx4", "brixel.lx4", "BRIXEL.exe"}};
    for (const auto& type : others) {
        const QString name[3] = {QLatin1String(type[0]), QLatin1String(type[1]), QLatin1String(type[2])};
        lines << missing(name[0]) << missing(name[1]) << missing("SOFTWARE\\Classes\\" + name[0])
              << missing("SOFTWARE\\Classes\\" + name[1]) << missing("SOFTWARE\\Classes\\Applications\\" + name[2]);
    }
    QCOMPARE(debug.lines(), lines);

    // What stays: the install-location record and what others wrote elsewhere.
    QStringList remaining{"SOFTWARE\\Classes\\.txt @ = txtfile", "SOFTWARE\\Classes\\Lumivex @ = C:\\Apps\\Suite"};
    if (registeredBefore) {
        // Deleting a key does not remove its parent, so Applications stays behind empty, as does
        // Uninstall. Position 1 keeps the list in the dump's sorted order, between .txt and
        // Lumivex.
        remaining.insert(1, "SOFTWARE\\Classes\\Applications");
        remaining << "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    }
    QCOMPARE(WinEmulation::RegistryDump(), remaining);
    // Unregistering notifies the shell once even when it found nothing to delete; the registration
    // before it accounts for the second notification.
    QCOMPARE(WinEmulation::ShellNotifications().size(), registeredBefore ? 2 : 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWinRegistry)
#include "tst_win_registry.moc"
