#include <QtTest>

#include "app/Brand.h"
#include "config/SharedState.h"
#include "install/win/CWinSetupManager.h"
#include "install/win/WinEmulation.h"
#include "support/TestFiles.h"

namespace {

// Stands in for the console script host: reads the shortcut script it is given, and writes
// the script itself as the shortcut file that the script names, so a test can read back what
// each shortcut was made from. Every shortcut made is logged.
const char* const FakeScriptHost =
    "#!/bin/sh\n"
    "[ \"$1\" = \"/nologo\" ] && [ $# -eq 2 ] || exit 2\n"
    "link=$(sed -n 's/^sLinkFile = \"\\(.*\\)\"$/\\1/p' \"$2\" | sed 's/\"\"/\"/g')\n"
    "[ -n \"$link\" ] || exit 3\n"
    "cp \"$2\" \"$link\"\n"
    "printf '%s\\n' \"$link\" >> \"$FAKE_CSCRIPT_LOG\"\n";


// Hidden files count too: a shortcut named ".." would become "...lnk", which a plain listing
// skips. Subfolders are left out, and a folder that does not exist gives an empty list.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The text of a VBScript expression made of string literals and ChrW() calls joined with "&".
QString evaluateScriptExpression(const QString& expression)
{
    QString text;
    int i = 0;
    while (i < expression.size()) {
        if (expression.at(i) == QLatin1Char('"')) {
            for (++i; i < expression.size(); ++i) {
                if (expression.at(i) == QLatin1Char('"')) {
                    // Two quotes inside a literal stand for one, so "a""b" yields a"b; a single
                    // quote ends the literal.
                    if (i + 1 < expression.size() && expression.at(i + 1) == QLatin1Char('"')) {
                        text += QLatin1Char('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += expression.at(i);
            }
        } else if (expression.midRef(i).startsWith(QLatin1String("ChrW("))) {
            // The number is decimal and gives one UTF-16 unit: for ChrW(1057) at position 0, close
            // is 9 and the four digits from position 5 give U+0421. A character beyond U+FFFF
            // takes two calls, one for each surrogate.
            const int close = expression.indexOf(QLatin1Char(')'), i);
            text += QChar(static_cast<ushort>(expression.mid(i + 5, close - i - 5).toUInt()));
            i = close + 1;
        } else if (expression.midRef(i).startsWith(QLatin1String(" & "))) {
            i += 3;
        } else {
            // Drops the text gathered so far, so the caller's comparison fails and shows where the
            // expression stopped being understood.
            return QStringLiteral("<unexpected at %1>").arg(i);
        }
    }
    return text;
}

} // namespace

class TestWinShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void brandIconIndex_data();
    void brandIconIndex();
    void desktopShortcuts_data();
    void desktopShortcuts();
    void replacesDesktopFileOfSameName();
    void defaultIconLeavesOutIconLine();
    void unusableNamesMakeNoShortcut_data();
    void unusableNamesMakeNoShortcut();
    void quoteInNameIsDoubledInScript();
    void nonAsciiNameIsSplicedIntoScript();
    void missingScriptHostLeavesNothingBehind();

private:
    QString log() const { return m_root.path() + QStringLiteral("/cscript.log"); }

    QTemporaryDir m_root;
    QString m_desktop;
    QString m_installDir;
    QString m_tempDir;
    // Kept so that init can restore the search path after a test has replaced it.
    QByteArray m_path;
};

void TestWinShortcuts::initTestCase()
{
    QVERIFY(m_root.isValid());
    // A private home, so the desktop can only be the one made here.
    qputenv("HOME", (m_root.path() + QStringLiteral("/home")).toUtf8());
    // Qt looks here for a user-dirs.dirs file that can move the desktop elsewhere. With an empty
    // private folder it falls back to Desktop under HOME, so both variables must be set before the
    // location is asked for.
    qputenv("XDG_CONFIG_HOME", (m_root.path() + QStringLiteral("/config")).toUtf8());
    m_desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QCOMPARE(m_desktop, m_root.path() + QStringLiteral("/home/Desktop"));

    const QString bin = m_root.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QFile host(bin + QStringLiteral("/cscript"));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write(FakeScriptHost);
    // Closed before any run, so that the script is completely written and no longer open for
    // writing when it is executed.
    host.close();
    QVERIFY(host.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    m_path = bin.toUtf8() + ':' + qgetenv("PATH");
    qputenv("FAKE_CSCRIPT_LOG", log().toUtf8());
}

void TestWinShortcuts::init()
{
    ResetSharedState();
    // Tests that select no brand of their own rely on this one: nonAsciiNameIsSplicedIntoScript
    // expects its icon index, 11.
    SelectBrand(1);
    WinEmulation::Reset();
    qputenv("PATH", m_path);
    // The temporary folder has a blank in its path: the script path must stay one argument.
    m_installDir = m_root.path() + QStringLiteral("/Apps/Suite");
    m_tempDir = m_root.path() + QStringLiteral("/Local Temp/LxSetupTemp");
    QVERIFY(QDir().mkpath(m_installDir));
    QVERIFY(QDir().mkpath(m_tempDir));
    QVERIFY(QDir().mkpath(m_desktop));
}

void TestWinShortcuts::cleanup()
{
    // A process or thread handle that the manager left open fails the test that caused it.
    QCOMPARE(WinEmulation::OpenHandleCount(), 0);
    QDir(m_root.path() + QStringLiteral("/Apps")).removeRecursively();
    QDir(m_root.path() + QStringLiteral("/Local Temp")).removeRecursively();
    QDir(m_desktop).removeRecursively();
    QFile::remove(log());
}

// Brand b stands for icon number b + 1, and its index is that number's place in the order below.
// Brand 1 is number 2, which follows 1 and 10..19, so its index is 11; brand 9 is number 10, so
// its index is 1.
void TestWinShortcuts::brandIconIndex_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<int>("icon");
    // IDI_ICON1..26 in character order: 1, 10..19, 2, 20..26, 3..9.
    const int icons[BrandCount] = {0, 11, 19, 20, 21, 22, 23, 24, 25, 1, 2, 3, 4,
                                   5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18};
    for (int brand = 0; brand < BrandCount; ++brand)
        QTest::addRow("brand %d", brand) << brand << icons[brand];
}

void TestWinShortcuts::brandIconIndex()
{
    QFETCH(int, brand);
    QFETCH(int, icon);
    SelectBrand(brand);
    QCOMPARE(BrandIconIndex(), icon);
}

void TestWinShortcuts::desktopShortcuts_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<QString>("showrunName");
    QTest::addColumn<QString>("airlumeName");
    QTest::addColumn<int>("showrunIcon");
    QTest::addColumn<int>("airlumeIcon");

    // Showrun's icon follows the brand table above, 11 for brand 1 and 7 for brand 15, while
    // Airlume's has values of its own.
    QTest::newRow("brand 1") << 1 << "Showrun" << "Airlume" << 11 << 0;
    QTest::newRow("brand 15") << 15 << "Orvane Show" << "Orvane Air" << 7 << 1;
}

void TestWinShortcuts::desktopShortcuts()
{
    QFETCH(int, brand);
    QFETCH(QString, showrunName);
    QFETCH(QString, airlumeName);
    QFETCH(int, showrunIcon);
    QFETCH(int, airlumeIcon);

    SelectBrand(brand);
    CWinSetupManager manager;
    manager.m_installDir = m_installDir;
    manager.m_tempDir = m_tempDir;
    SelectedName[Showrun] = showrunName;
    SelectedName[Airlume] = airlumeName;
    SelectedName[Volumo] = QStringLiteral("Volumo");    // no shortcut
    SelectedName[Unitool] = QStringLiteral("Unitool");  // no shortcut
    manager.MakeDesktopShortcuts();

    auto script = [&](const QString& name, const QString& executable, int icon) {
        // Target and icon location in the system's form.
        const QString target = QString(m_installDir + QLatin1Char('/') + executable).replace('/', '\\');
        // The link path keeps forward slashes; only the target and the icon location are
        // converted. The four texts are filled in by a single arg() call, so a percent sign in a
        // path is not taken for a placeholder; that overload takes strings only, hence
        // QString::number.
        return QStringLiteral("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                              "sLinkFile = \"%1/%2.lnk\"\n"
                              "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                              "oLink.TargetPath = \"%3\"\n"
                              "oLink.IconLocation = \"%3, %4\"\n"
                              "oLink.Save\n")
            .arg(m_installDir, name, target, QString::number(icon))
            .toUtf8();
    };
    const QByteArray showrunScript = script(showrunName, QStringLiteral("Showrun.exe"), showrunIcon);
    const QByteArray airlumeScript = script(airlumeName, QStringLiteral("Air-Lume 2.exe"), airlumeIcon);

    // The listing is sorted by name, so Airlume's comes first here whatever the order of creation;
    // the log below shows that order.
    QCOMPARE(filesIn(m_desktop), QStringList({airlumeName + ".lnk", showrunName + ".lnk"}));
    QCOMPARE(readOrMissing(m_desktop + "/" + showrunName + ".lnk"), showrunScript);
    QCOMPARE(readOrMissing(m_desktop + "/" + airlumeName + ".lnk"), airlumeScript);
    // Showrun's first, each made beside the installation and moved to the desktop.
    QCOMPARE(QString::fromUtf8(readOrMissing(log())),
             m_installDir + "/" + showrunName + ".lnk\n" + m_installDir + "/" + airlumeName + ".lnk\n");
    QVERIFY(filesIn(m_installDir).isEmpty());
    // The script of the last shortcut stays in the temporary folder.
    QCOMPARE(readOrMissing(m_tempDir + "/CreateShortcut.vbs"), airlumeScript);

    const auto runs = WinEmulation::ProcessCreations();
    QCOMPARE(runs.size(), 2);
    for (const auto& run : runs) {
        QCOMPARE(run.commandLine, "cscript /nologo \"" + m_tempDir + "/CreateShortcut.vbs\"");
        // Three arguments show that the quotes kept the path with its blank in one piece.
        QCOMPARE(run.arguments, QStringList({"cscript", "/nologo", m_tempDir + "/CreateShortcut.vbs"}));
        QCOMPARE(run.creationFlags, CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS);
        QVERIFY(!run.inheritHandles);
        QVERIFY(run.started);
    }
}

void TestWinShortcuts::replacesDesktopFileOfSameName()
{
    CWinSetupManager manager;
    manager.m_installDir = m_installDir;
    manager.m_tempDir = m_tempDir;
    QFile old(m_desktop + QStringLiteral("/Showrun.lnk"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old shortcut");
    old.close();

    SelectedName[Showrun] = QStringLiteral("Showrun");
    manager.MakeDesktopShortcuts();
    QVERIFY(readOrMissing(old.fileName()).startsWith("Set oWS = "));
}

void TestWinShortcuts::defaultIconLeavesOutIconLine()
{
    CWinSetupManager manager;
    manager.m_installDir = m_installDir;
    manager.m_tempDir = m_tempDir;
    // An index of -1 means no IconLocation line. The link is still written beside the installation
    // first, as the sLinkFile line shows, even though the target lies outside it.
    manager.MakeShortcut(QStringLiteral("C:/Tools/Tool.exe"), m_desktop, QStringLiteral("Tool"), -1);
    QCOMPARE(readOrMissing(m_desktop + QStringLiteral("/Tool.lnk")),
             QByteArray("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                        "sLinkFile = \"")
                 + m_installDir.toUtf8()
                 + "/Tool.lnk\"\n"
                   "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                   "oLink.TargetPath = \"C:\\Tools\\Tool.exe\"\n"
                   "oLink.Save\n");
}

void TestWinShortcuts::unusableNamesMakeNoShortcut_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("climbs out") << "../Outside";
    QTest::newRow("slash") << "Sub/Name";
    QTest::newRow("backslash") << "..\\Outside";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("dot") << ".";
}

void TestWinShortcuts::unusableNamesMakeNoShortcut()
{
    QFETCH(QString, name);
    CWinSetupManager manager;
    manager.m_installDir = m_installDir;
    manager.m_tempDir = m_tempDir;
    SelectedName[Brixel] = name;
    manager.MakeDesktopShortcuts();

    // No process was started, so the name is refused before the script host is involved.
    QVERIFY(WinEmulation::ProcessCreations().isEmpty());
    QVERIFY(filesIn(m_desktop).isEmpty());
    // Where "../Outside" would land from the desktop, and in the next check from the installation
    // folder. The Desktop and Suite folders themselves do not count, as filesIn lists files only.
    QVERIFY(filesIn(m_desktop + QStringLiteral("/..")).isEmpty());
    QVERIFY(filesIn(m_root.path() + QStringLiteral("/Apps")).isEmpty());
}

void TestWinShortcuts::quoteInNameIsDoubledInScript()
{
    CWinSetupManager manager;
    manager.m_installDir = m_installDir;
    manager.m_tempDir = m_tempDir;
    const QString name = QStringLiteral("Show \"Pro\"");
    SelectedName[Consola] = name;
    manager.MakeDesktopShortcuts();

    const QByteArray script = readOrMissing(m_tempDir + QStringLiteral("/CreateShortcut.vbs"));
    QVERIFY2(script.contains("sLinkFile = \"" + m_installDir.toUtf8() + "/Show \"\"Pro\"\".lnk\"\n"), script.constData());
    // The host reads the name back as it was meant.
    QCOMPARE(filesIn(m_desktop), QStringList{name + QStringLiteral(".lnk")});
}

void TestWinShortcuts::nonAsciiNameIsSplicedIntoScript()
{
    // The script host reads its script in the 8-bit code page: a UTF-8 name would be garbled.
    CWinSetupManager manager;
    // The folder is non-ASCII as well, so the target and icon lines need splicing too, not just
    // the link path.
    manager.m_installDir = m_installDir + QString::fromUtf8("/Größe");
    manager.m_tempDir = m_tempDir;
    QVERIFY(QDir().mkpath(manager.m_installDir));
    const QString name = QString::fromUtf8("Сцена \"光\" \xF0\x9F\x8E\xAD");
    SelectedName[Showrun] = name;
    manager.MakeDesktopShortcuts();

    QFile script(m_tempDir + QStringLiteral("/CreateShortcut.vbs"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QStringList values;
    for (const QByteArray& line : script.readAll().split('\n')) {
        // UTF-8 bytes above 0x7f fail whether char is signed or not: they are either negative or
        // too large. A carriage return fails too.
        for (const char c : line)
            QVERIFY2(c >= 0x20 && c <= 0x7e, line.constData());
        const int eq = line.indexOf(" = ");
        // Skips the two object assignments, and oLink.Save has no " = ", which leaves the link
        // path, the target and the icon location in that order.
        if (eq > 0 && !line.startsWith("Set "))
            values << evaluateScriptExpression(QString::fromLatin1(line.mid(eq + 3)));
    }
    const QString target = QString(manager.m_installDir + QStringLiteral("/Showrun.exe")).replace('/', '\\');
    QCOMPARE(values, QStringList({manager.m_installDir + QLatin1Char('/') + name + QStringLiteral(".lnk"), target,
                                  target + QStringLiteral(", 11")}));
}

void TestWinShortcuts::missingScriptHostLeavesNothingBehind()
{
    // The whole search path is replaced, so no cscript can be found; init puts it back for the
    // next test.
    qputenv("PATH", QFile::encodeName(m_root.path() + QStringLiteral("/nothing-here")));
    CWinSetupManager manager;
    manager.m_installDir = m_installDir;
    manager.m_tempDir = m_tempDir;
    SelectedName[Showrun] = QStringLiteral("Showrun");
    SelectedName[Airlume] = QStringLiteral("Airlume");
    manager.MakeDesktopShortcuts();

    const auto runs = WinEmulation::ProcessCreations();
    // The second shortcut is still tried after the first has failed.
    QCOMPARE(runs.size(), 2);
    QVERIFY(!runs.at(0).started);
    QVERIFY(filesIn(m_desktop).isEmpty());
    QVERIFY(filesIn(m_installDir).isEmpty());
    // The first shortcut that is missing is the run's failure.
    QCOMPARE(manager.m_failure, QStringLiteral("The shortcut %1 could not be made.")
                                    .arg(QDir::toNativeSeparators(m_desktop + QStringLiteral("/Showrun.lnk"))));
}

// Needs no display, as only a core application is created. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWinShortcuts)
#include "tst_win_shortcuts.moc"
