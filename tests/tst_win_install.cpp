/*
 * Runs a CWinSetupManager installation from start to end against a local HTTP server and the
 * WinEmulation layer, then compares what it left behind with exact expected lists. The environment
 * is prepared once: home, desktop, script host and event log are moved below one temporary folder.
 * The manager's signals and the fake driver installers append to the same log, so a single list
 * shows the order across processes. A second, data-driven test puts a link where the installer
 * would write and expects the run to stop. Selections and the base URL are shared state, so each
 * test resets them before it builds a manager.
 */
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/win/CWinSetupManager.h"
#include "install/win/WinEmulation.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"

namespace {

// Makes the parent folders first, since QFile::open does not. An existing file is truncated, and a
// short write counts as failure.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}


// Packs the entries in the given order. A name ending in a slash with empty content, such as
// "Firmwares/", becomes a folder entry, which lets a test include the kind of archive that lists
// its folders.
bool writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QDir().mkpath(QFileInfo(path).path());
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& entry : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return false;
        file.write(entry.second);
        file.close();
    }
    // Closing writes the archive's central directory, so the error state is read afterwards;
    // reading it earlier would miss a failure in that last step.
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

// Lists files with paths relative to dir, so an empty folder does not show up. The iterator
// promises no order, hence the sort, which goes by character code: "Qt/platforms/qwindows.dll"
// comes before "Qt5Core.dll", and "common.txt" after "Versions.ini". Expected lists must be
// written in that order.
QStringList tree(const QString& dir)
{
    QStringList list;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        list << QDir(dir).relativeFilePath(it.next());
    list.sort();
    return list;
}

// A stand-in installer: a shell script that notes its run in the event log. Like every file
// unpacked from an archive it carries no execute bit.
QByteArray installer(const char* event)
{
    // The log path is left to the shell to expand when the script runs, so WIN_EVENT_LOG has to be
    // in the environment by then. installer("midi") gives a script that appends the line "midi".
    return QByteArray("#!/bin/sh\necho ") + event + " >> \"$WIN_EVENT_LOG\"\n";
}

// The console script host stand-in: makes the shortcut the script names, with the script as
// its content.
const char* const FakeScriptHost =
    "#!/bin/sh\n"
    "link=$(sed -n 's/^sLinkFile = \"\\(.*\\)\"$/\\1/p' \"$2\" | sed 's/\"\"/\"/g')\n"
    "cp \"$2\" \"$link\"\n";

} // namespace

class TestWinInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeInstallation();
    void plantedLinkStopsTheRun_data();
    void plantedLinkStopsTheRun();

private:
    void record(const QString& event);

    // Root of everything the tests write; it is deleted together with the test object.
    QTemporaryDir m_root;
    QString m_log;
};

// Runs once before the test functions. The environment has to be changed before the desktop path
// is asked for, because QStandardPaths derives it from HOME and from the user-dirs file below
// XDG_CONFIG_HOME.
void TestWinInstall::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("HOME", (m_root.path() + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_root.path() + QStringLiteral("/config")).toUtf8());
    // The fake script host copies into this folder and does not create it, so the desktop has to
    // exist beforehand.
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));

    const QString bin = m_root.path() + QStringLiteral("/bin");
    QVERIFY(writeFile(bin + QStringLiteral("/cscript"), FakeScriptHost));
    // Without the execute bit the PATH search would pass over this cscript.
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/cscript"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The fake goes in front so that it is found first; the former PATH stays behind it because
    // the script itself calls sed and cp.
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    m_log = m_root.path() + QStringLiteral("/events.log");
    qputenv("WIN_EVENT_LOG", m_log.toUtf8());

    LoadResourcesAndTexts();
}

void TestWinInstall::record(const QString& event)
{
    // Opened in append mode and closed again for each event, so lines written by child processes
    // in between keep their place in the sequence.
    QFile file(m_log);
    if (file.open(QIODevice::Append))
        file.write(event.toUtf8() + '\n');
}

void TestWinInstall::wholeInstallation()
{
    ResetSharedState();
    SelectBrand(1);
    WinEmulation::Reset();

    // The server's installer folder.
    const QString site = m_root.path() + QStringLiteral("/site/Setup_install/");
    QVERIFY(writeZip(site + "Common.zip", {{"Common/fixtures.aeb", "common"}, {"common.txt", "c"}}));
    QVERIFY(writeZip(site + "Firmwares.zip", {{"Firmwares/", {}}, {"Firmwares/dmx.bin", "fw"}}));
    // A plain file rather than an archive: it is downloaded but not unpacked. Its progress text
    // carries the base name alone, which is why "Downloading Firmwares" is expected twice and
    // "Uncompress Firmwares" once.
    QVERIFY(writeFile(site + "Firmwares.ini", "[Firmwares]\n"));
    // The OEM path exists on the server side only; the file ends up as lumivex.cfg directly in the
    // installation folder.
    QVERIFY(writeFile(site + "OEM/lumivex/lumivex.cfg", "brand"));
    QVERIFY(writeZip(site + "Manuals.zip", {{"Manuals/Showrun.pdf", "manual"}}));
    QVERIFY(writeZip(site + "Profiles.zip", {{"Profiles/generic.aeb", "profile"}}));
    QVERIFY(writeZip(site + "Win/Qt.zip", {{"Qt5Core.dll", "qt"}, {"Qt/platforms/qwindows.dll", "qpa"}}));
    QVERIFY(writeZip(site + "Win/Misc.zip", {{"System/runtime.sys", "sys"}}));
    QVERIFY(writeZip(site + "Win/Showrun.zip", {{"Showrun.exe", "showrun"}}));
    QVERIFY(writeZip(site + "Win/AirLume.zip", {{"Air-Lume 2.exe", "airlume"}}));
    QVERIFY(writeZip(site + "Win/Setup.zip", {{"Setup.exe", "setup"}}));
    QVERIFY(writeZip(site + "Win/Drivers.zip", {{"Drivers/usb dmx drivers.exe", installer("drivers")}}));
    QVERIFY(writeZip(site + "Win/loopMIDISetup.zip", {{"loopMIDISetup.exe", installer("midi")}}));
    HttpTestServer server(m_root.path() + QStringLiteral("/site"));
    QVERIFY(server.start());
    // The trailing slash matters, as package names such as "Win/Qt.zip" are appended directly.
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");

    // What the wizard leaves in the shared state for a custom installation.
    SelectedName[Showrun] = QStringLiteral("Showrun");
    // The display name differs from the program's file name on purpose: the shortcut must be
    // called "Air Lume.lnk" while it takes its icon from "Air-Lume 2.exe".
    SelectedName[Airlume] = QStringLiteral("Air Lume");
    RemoteVersion[Showrun] = QStringLiteral("2.4.1");
    RemoteVersion[Airlume] = QStringLiteral("1.9");
    AppsSelected = true;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = true;

    CWinSetupManager manager;
    QCOMPARE(manager.m_installDir, QStringLiteral("C:/Lumivex"));
    // Just the parent is made here. The installer creates the last level, Suite, itself.
    QVERIFY(QDir().mkpath(m_root.path() + QStringLiteral("/Apps")));
    manager.SetInstallDir(m_root.path() + QStringLiteral("/Apps/Suite"));
    manager.m_tempDir = m_root.path() + QStringLiteral("/LxSetupTemp");
    // Read back from the manager, so the expectations use the path it actually holds.
    const QString dir = manager.m_installDir;
    // A same-named archive already in the installation folder is never unpacked in place of
    // the download.
    QVERIFY(writeZip(dir + "/Showrun.zip", {{"Showrun.exe", "planted"}}));

    connect(&manager, &CSetupManager::hide, this, [this] { record(QStringLiteral("hide")); });
    connect(&manager, &CSetupManager::show, this, [this] { record(QStringLiteral("show")); });
    connect(&manager, &CSetupManager::message, this, [this](const QString& text) { record(text); });
    // The spy is connected before the recording handler below, but both run in the same emission,
    // so once the wait sees the signal the "done" line is in the log too.
    QSignalSpy done(&manager, &CSetupManager::done);
    connect(&manager, &CSetupManager::done, this, [this] { record(QStringLiteral("done")); });

    manager.Install();
    // Install() returns before the downloads are through; this wait runs the event loop they
    // depend on, for at most 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);

    QStringList requests;
    for (const char* package : {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                                "Manuals.zip", "Profiles.zip", "Win/Qt.zip", "Win/Misc.zip", "Win/Showrun.zip",
                                "Win/AirLume.zip", "Win/Setup.zip", "Win/Drivers.zip", "Win/loopMIDISetup.zip"})
        requests << QStringLiteral("GET /Setup_install/") + QLatin1String(package);
    // Comparing the whole list also catches a package requested twice, out of order or without
    // need.
    QCOMPARE(server.requestedPaths(), requests);

    // Every step in order: all packages are fetched before anything is unpacked; the wizard is
    // out of the way exactly while the driver installers run.
    QCOMPARE(QString::fromUtf8(readOrMissing(m_log)).split('\n', Qt::SkipEmptyParts),
             QStringList({"Downloading Common", "Downloading Firmwares", "Downloading Firmwares", "Downloading lumivex",
                          "Downloading Manuals", "Downloading Profiles", "Downloading Qt", "Downloading Misc",
                          "Downloading Showrun", "Downloading AirLume", "Downloading Setup", "Downloading Drivers",
                          "Downloading loopMIDISetup", "Uncompress Common", "Uncompress Firmwares", "Uncompress Manuals",
                          "Uncompress Profiles", "Uncompress Qt", "Uncompress Misc", "Uncompress Showrun",
                          "Uncompress AirLume", "Uncompress Setup", "Uncompress Drivers", "Uncompress loopMIDISetup",
                          "Finalize installation", "hide", "drivers", "midi", "show", "Successfull ( " + dir + " ).",
                          "done"}));

    // The folder: packages unpacked and gone, the uninstaller renamed, no shortcut left over.
    QCOMPARE(tree(dir), QStringList({"Air-Lume 2.exe", "Common/fixtures.aeb", "Drivers/usb dmx drivers.exe",
                                     "Firmwares.ini", "Firmwares/dmx.bin", "Manuals/Showrun.pdf",
                                     "Profiles/generic.aeb", "Qt/platforms/qwindows.dll", "Qt5Core.dll",
                                     "Showrun.exe", "Showrun.zip", "System/runtime.sys", "Versions.ini", "common.txt",
                                     "loopMIDISetup.exe", "lumivex.cfg", "setup_win_lumivex.exe"}));
    // The content "setup" proves that this is the Setup.exe from Setup.zip under its new name.
    QCOMPARE(readOrMissing(dir + "/setup_win_lumivex.exe"), QByteArray("setup"));
    QCOMPARE(readOrMissing(dir + "/Showrun.exe"), QByteArray("showrun"));
    // Products without a remote version still get a line with an empty value, and the last line
    // has no line break.
    QCOMPARE(readOrMissing(dir + "/Versions.ini"),
             QByteArray("Showrun=2.4.1\nConsola=\nConsola2=\nBrixel=\nAirlume=1.9\nVolumo="));
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));

    // The desktop: Showrun's and Airlume's shortcuts with the brand's icons.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QCOMPARE(tree(desktop), QStringList({"Air Lume.lnk", "Showrun.lnk"}));
    // The fake host copies the script into the .lnk file, so the icon line the manager generated
    // can be searched for as text.
    QVERIFY(readOrMissing(desktop + "/Showrun.lnk").contains("oLink.IconLocation = \"" + dir.toUtf8() + "/Showrun.exe, 11\""));
    QVERIFY(readOrMissing(desktop + "/Air Lume.lnk")
                .contains("oLink.IconLocation = \"" + dir.toUtf8() + "/Air-Lume 2.exe, 0\""));

    // The registry: the folder record, Showrun's file type and the uninstall entry.
    QString native = dir;
    // Replaced by hand because QDir::toNativeSeparators changes nothing on a system whose
    // separator is already a slash. The folder record below keeps forward slashes, while the other
    // paths use backslashes.
    native.replace('/', '\\');
    const QString uninstall =
        QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivex");
    // In the dump, "@" marks a key's default value and brackets a named one. The full dump is
    // compared, so an extra value fails as well as a missing one.
    QCOMPARE(WinEmulation::RegistryDump(),
             QStringList({
                 "SOFTWARE\\Classes\\.lx2\\OpenWithProgIds [showrun.lx2] = ",
                 "SOFTWARE\\Classes\\Applications\\Showrun.exe\\SupportedTypes [.lx2] = ",
                 "SOFTWARE\\Classes\\Lumivex @ = " + dir,
                 "SOFTWARE\\Classes\\showrun.lx2 @ = Showrun files",
                 "SOFTWARE\\Classes\\showrun.lx2\\Defaulticon @ = " + native + "\\Showrun.exe,11",
                 "SOFTWARE\\Classes\\showrun.lx2\\shell\\open\\command @ = \"" + native + "\\Showrun.exe\" \"%1\"",
                 uninstall + " [DisplayIcon] = " + native + "\\setup_win_lumivex.exe,0",
                 uninstall + " [DisplayName] = Lumivex",
                 uninstall + " [DisplayVersion] = v1.1.1",
                 uninstall + " [InstallDir] = " + native,
                 uninstall + " [Publisher] = Lumivex",
                 uninstall + " [UninstallDirectory] = " + native,
                 uninstall + " [UninstallString] = " + native + "\\setup_win_lumivex.exe",
             }));
    QCOMPARE(WinEmulation::ShellNotifications().size(), 1);

    const auto elevated = WinEmulation::ShellExecutions();
    QCOMPARE(elevated.size(), 2);
    QCOMPARE(elevated.at(0).file, dir + "/Drivers/usb dmx drivers.exe");
    QCOMPARE(elevated.at(1).file, dir + "/loopMIDISetup.exe");
    // Each handle the run opened through the emulation must have been closed again.
    QCOMPARE(WinEmulation::OpenHandleCount(), 0);
}

void TestWinInstall::plantedLinkStopsTheRun_data()
{
    QTest::addColumn<QString>("link");  // below the installation folder

    // The suffix is appended to the installation folder's path: an empty one makes that folder
    // itself the link, "/Profiles" a folder inside it.
    QTest::newRow("the installation folder") << "";
    QTest::newRow("a folder in it") << "/Profiles";
}

// The installer makes no junction or link in its folder: one that is there before the run
// stops it before anything is written through it, and is named.
void TestWinInstall::plantedLinkStopsTheRun()
{
    QFETCH(QString, link);
    ResetSharedState();
    SelectBrand(1);
    WinEmulation::Reset();
    const QString root = m_root.path() + QStringLiteral("/linked");
    // Both rows use the same root, so what the previous row left has to go first; otherwise its
    // link would still be in place.
    QVERIFY(QDir(root).removeRecursively() || !QFileInfo::exists(root));
    const QString site = root + QStringLiteral("/site/Setup_install/");
    QVERIFY(writeZip(site + "Profiles.zip", {{"Profiles/generic.aeb", "profile"}}));
    HttpTestServer server(root + QStringLiteral("/site"));
    QVERIFY(server.start());
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
    AppsSelected = false;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = o == Profiles;

    const QString elsewhere = root + QStringLiteral("/elsewhere");
    const QString dir = root + QStringLiteral("/Apps/Suite");
    // Makes the link's parent but not the link's own name, which must stay free for QFile::link.
    // For the empty suffix that is Apps, for "/Profiles" it is Apps/Suite.
    QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(QFileInfo(dir + link).path()));
    QVERIFY(QFile::link(elsewhere, dir + link));
    CWinSetupManager manager;
    manager.SetInstallDir(dir);
    manager.m_tempDir = root + QStringLiteral("/LxSetupTemp");
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    // A stopped run also ends with done, so the outcome has to be read from the last message.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);

    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("Failed\n\n%1 is a junction or link, and the installation would write through it with "
                            "administrator rights. Remove it and run the installation again. Nothing was changed on this "
                            "computer.")
                 .arg(QDir::toNativeSeparators(dir + link)));
    // An empty target folder shows that nothing was written through the link.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The guiless main supplies a QCoreApplication, whose event loop the network code needs, without a
// display. The moc include follows because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWinInstall)
#include "tst_win_install.moc"
