/*
 * Tests the steps of CWinSetupManager one at a time: removing products, placing files, running
 * elevated programs, finishing, building the package list, uninstalling and keeping the release
 * record. Tests mostly set the manager's members and the shared selections directly, call one step
 * and compare folder trees, desktop, registry emulation or event log with exact expectations.
 * Before each test function or data row init() resets the shared state and the emulation and makes
 * the folders; cleanup() checks for open handles and deletes folders and log. No row can therefore
 * rely on what an earlier one left. No package is downloaded here.
 */
#include <QtTest>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/win/CWinSetupManager.h"
#include "install/win/WinEmulation.h"
#include "strings/Strings.h"
#include "support/TestFixture.h"
#include "support/TestFiles.h"

namespace {

// Reports no failure; a file that could not be written shows up later as a difference in a tree
// comparison. The default content is there for tests that care about names alone.
void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// A program for the emulated shell: a shell script that appends its name to the event log.
void writeInstaller(const QString& path, const QString& event, bool executable)
{
    // The pause makes waiting visible: a caller that returned as soon as the program had started
    // would read the log before the line is in it.
    writeFile(path, "#!/bin/sh\nsleep 0.2\necho " + event.toUtf8() + " >> \"$WIN_EVENT_LOG\"\n");
    if (executable)
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}


// An installation folder as an earlier run of every package leaves it.
void populate(const QString& dir)
{
    // The list mixes files that belong to the packages with ones that merely look similar.
    // "Showrun.exe.bak", "notes", "show.lx2" and "LICENSE.TXT" sit beside the programs and have to
    // survive, and so has "Profiles/a.aeb", although the top-level "fixtures.aeb" goes.
    for (const char* name : {"Showrun.exe", "Consola.exe", "Consola2.exe", "BRIXEL.exe", "Air-Lume 2.exe",
                             "Volumo.exe", "Unitool.exe", "loopMIDISetup.exe", "setup_win_lumivex.exe",
                             "Versions.ini", "lumivex.cfg", "Qt5Core.dll", "fixtures.aeb", "readme.txt",
                             "effects.eff", "LICENSE.TXT", "Showrun.exe.bak", "notes", "show.lx2",
                             "Qt/platforms/qwindows.dll", "System/x.sys", "Drivers/usb dmx drivers.exe",
                             "Volumo_Data/level0", "Manuals/Showrun.pdf", "Profiles/a.aeb", "Shows/demo.lx2"})
        writeFile(dir + QLatin1Char('/') + QLatin1String(name));
    QFile::setPermissions(dir + QStringLiteral("/System/x.sys"), QFileDevice::ReadOwner);  // read-only goes too
    // A folder removal that skipped hidden entries would find Qt not empty and leave it behind.
    writeFile(dir + QStringLiteral("/Qt/.hidden"));
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test function, or
// around each row where a matching _data function supplies rows.
class TestWinManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void removeProducts_data();
    void removeProducts();
    void fileOperations();
    void runElevated_data();
    void runElevated();
    void finish_data();
    void finish();
    void packageList_data();
    void packageList();
    void installFolderIsMadeOneLevelOnly();
    void uninstall();
    void releaseRecord();

private:
    QString events() const;
    void record(const QString& event);

    // Holds the home folder, the installation folders, the fake script host and the log; removed
    // with the test object.
    QTemporaryDir m_root;
    // The installation folder, set and created anew by init() since cleanup() deletes it.
    QString m_dir;
    QString m_desktop;
    QString m_log;
};

void TestWinManager::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("HOME", (m_root.path() + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_root.path() + QStringLiteral("/config")).toUtf8());
    // A script host that makes the shortcut it is asked for; what shortcuts hold is the
    // business of their own test.
    const QString bin = m_root.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QFile host(bin + QStringLiteral("/cscript"));
    QVERIFY(host.open(QIODevice::WriteOnly));
    // Reads the shortcut's path from the sLinkFile line of the script passed as second argument
    // and creates an empty file there.
    host.write("#!/bin/sh\nlink=$(sed -n 's/^sLinkFile = \"\\(.*\\)\"$/\\1/p' \"$2\")\n: > \"$link\"\n");
    host.close();
    QVERIFY(host.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The fake host's folder comes first, followed by the two system folders that supply sleep and
    // sed. The PATH the test was started with is not kept.
    qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
    m_desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Guards the real desktop: the tests fill this folder and cleanup() deletes the home above it,
    // so it must lie below the temporary root.
    QCOMPARE(m_desktop, m_root.path() + QStringLiteral("/home/Desktop"));
    m_log = m_root.path() + QStringLiteral("/events.log");
    qputenv("WIN_EVENT_LOG", m_log.toUtf8());
    LoadResourcesAndTexts();
}

void TestWinManager::init()
{
    ResetSharedState();
    SelectBrand(1);
    // The emulated registry and the recorded shell calls outlive a manager, so they are cleared
    // here; otherwise counts and key checks would include earlier rows.
    WinEmulation::Reset();
    m_dir = m_root.path() + QStringLiteral("/Apps/Suite");
    QVERIFY(QDir().mkpath(m_dir));
    QVERIFY(QDir().mkpath(m_desktop));
}

void TestWinManager::cleanup()
{
    // Checked after each row, so a leaked handle is reported for the row that caused it.
    QCOMPARE(WinEmulation::OpenHandleCount(), 0);
    // Takes the temporary download folder along, since the tests place that below Apps too.
    QDir(m_root.path() + QStringLiteral("/Apps")).removeRecursively();
    QDir(m_root.path() + QStringLiteral("/home")).removeRecursively();
    // Without this the next row's events() would begin with the lines of this one.
    QFile::remove(m_log);
}

// Turns the log into one line, so "hide\ndrivers\nshow\n" reads "hide drivers show". A log that
// does not exist gives an empty string, which the rows use for "nothing ran".
QString TestWinManager::events() const
{
    QFile file(m_log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed().replace('\n', ' ')
                                          : QString();
}

// Closes the file after each line, so entries from the installer scripts fall between the
// manager's signals in true order.
void TestWinManager::record(const QString& event)
{
    QFile file(m_log);
    if (file.open(QIODevice::Append))
        file.write(event.toUtf8() + '\n');
}

void TestWinManager::removeProducts_data()
{
    QTest::addColumn<bool>("apps");
    QTest::addColumn<QStringList>("products");  // Product=display name
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("drivers");
    // Paths that must disappear, relative to the installation folder. Folders end in a slash and
    // are listed apart from their contents, as in the tree they are compared with.
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("desktopLeft");

    // Files at the top level of the folder that go with the applications, whichever products are
    // selected.
    const QStringList dataFiles = {"Qt5Core.dll", "Versions.ini", "effects.eff", "fixtures.aeb", "lumivex.cfg",
                                   "readme.txt"};
    // Expected to go in each row with applications. Drivers/ is among them, so it disappears even
    // where the Drivers option itself is off.
    const QStringList shared = QStringList{"Drivers/", "Drivers/usb dmx drivers.exe", "Qt/", "Qt/.hidden",
                                           "Qt/platforms/", "Qt/platforms/qwindows.dll", "System/", "System/x.sys",
                                           "setup_win_lumivex.exe"}
        + dataFiles;

    // Desk.lnk stays because Consola is not selected here. Vis.lnk stays although Volumo is, since
    // no desktop shortcut is removed for that product.
    QTest::newRow("applications, Manuals")
        << true << QStringList{"Showrun=Show Run", "Airlume=Air", "Volumo=Vis"} << true << false
        << shared + QStringList{"Air-Lume 2.exe", "Manuals/", "Manuals/Showrun.pdf", "Showrun.exe",
                                "Volumo.exe", "Volumo_Data/", "Volumo_Data/level0"}
        << QStringList{"Desk.lnk", "Vis.lnk"};
    // With the Manuals option off, Manuals/ remains even when each product is removed.
    QTest::newRow("every product")
        << true
        << QStringList{"Showrun=Show Run", "Consola=Desk", "Consola2=Desk 2", "Brixel=Pix", "Airlume=Air",
                       "Volumo=Vis", "Unitool=Tool"}
        << false << false
        << shared + QStringList{"Air-Lume 2.exe", "BRIXEL.exe", "Consola.exe", "Consola2.exe", "Showrun.exe",
                                "Unitool.exe", "Volumo.exe", "Volumo_Data/", "Volumo_Data/level0"}
        << QStringList{"Vis.lnk"};
    // With applications off, neither the programs nor the shared files nor the desktop may be
    // touched.
    QTest::newRow("Drivers option only") << false << QStringList() << false << true
                                         << QStringList{"Drivers/", "Drivers/usb dmx drivers.exe"}
                                         << QStringList{"Air.lnk", "Desk.lnk", "Show Run.lnk", "Vis.lnk"};
    // A display name that would reach outside the desktop is not used as a file name.
    QTest::newRow("name climbing out of the desktop")
        << true << QStringList{"Showrun=../victim"} << false << false << shared + QStringList{"Showrun.exe"}
        << QStringList{"Air.lnk", "Desk.lnk", "Show Run.lnk", "Vis.lnk"};
}

void TestWinManager::removeProducts()
{
    QFETCH(bool, apps);
    QFETCH(QStringList, products);
    QFETCH(bool, manuals);
    QFETCH(bool, drivers);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, desktopLeft);

    populate(m_dir);
    for (const char* name : {"Show Run.lnk", "Air.lnk", "Desk.lnk", "Vis.lnk"})
        writeFile(m_desktop + QLatin1Char('/') + QLatin1String(name));
    // The bait for the climbing name: "../victim" plus ".lnk", taken from the desktop folder,
    // would lead exactly here.
    writeFile(m_root.path() + QStringLiteral("/home/victim.lnk"));

    AppsSelected = apps;
    OptionSelected[Manuals] = manuals;
    OptionSelected[Drivers] = drivers;
    // Switched on in each row, while no row lists Profiles/ as gone: RemoveProducts() must keep
    // that folder even when its option is selected.
    OptionSelected[Profiles] = true;
    // Splits "Showrun=Show Run" at the equals sign and stores "Show Run" under the index whose key
    // is "Showrun". Products a row does not name keep the value the reset gave them.
    for (const QString& product : products) {
        for (int p = 0; p < ProductCount; ++p) {
            if (ProductKey(p) == product.section('=', 0, 0))
                SelectedName[p] = product.section('=', 1);
        }
    }

    // Taken before the removal, so the expectation is "this tree minus the listed paths" and an
    // unlisted loss fails too.
    const QStringList before = fileTree(m_dir);
    CWinSetupManager manager;
    manager.m_installDir = m_dir;
    manager.RemoveProducts();

    QStringList expected = before;
    // removeOne() is false for a path that was not there, so a misspelt entry in a row fails by
    // name instead of passing unnoticed.
    for (const QString& path : gone)
        QVERIFY2(expected.removeOne(path), qPrintable(path));
    QCOMPARE(fileTree(m_dir), expected);
    QCOMPARE(fileTree(m_desktop), desktopLeft);
    QVERIFY(QFile::exists(m_root.path() + QStringLiteral("/home/victim.lnk")));
}

void TestWinManager::fileOperations()
{
    CWinSetupManager manager;

    // PlaceFile copies and never replaces.
    writeFile(m_dir + QStringLiteral("/new.ini"), "new");
    writeFile(m_dir + QStringLiteral("/old.ini"), "old");
    // Three cases in turn: a free target is created, an existing target keeps its content "old",
    // and a missing source creates no target.
    manager.PlaceFile(m_dir + QStringLiteral("/new.ini"), m_dir + QStringLiteral("/Versions.ini"));
    manager.PlaceFile(m_dir + QStringLiteral("/new.ini"), m_dir + QStringLiteral("/old.ini"));
    manager.PlaceFile(m_dir + QStringLiteral("/missing.ini"), m_dir + QStringLiteral("/other.ini"));
    QCOMPARE(fileTree(m_dir), QStringList({"Versions.ini", "new.ini", "old.ini"}));
    QFile placed(m_dir + QStringLiteral("/Versions.ini"));
    QVERIFY(placed.open(QIODevice::ReadOnly));
    QCOMPARE(placed.readAll(), QByteArray("new"));
    QFile kept(m_dir + QStringLiteral("/old.ini"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));

    // MakeDir makes one level; RemoveDir takes hidden files with it.
    manager.MakeDir(m_dir + QStringLiteral("/One"));
    // Two does not exist, so Three cannot be made and Two must not appear either.
    manager.MakeDir(m_dir + QStringLiteral("/Two/Three"));
    writeFile(m_dir + QStringLiteral("/One/.hidden"));
    QVERIFY(QFileInfo(m_dir + QStringLiteral("/One")).isDir());
    QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/Two")));
    manager.RemoveDir(m_dir + QStringLiteral("/One"));
    QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/One")));
}

void TestWinManager::runElevated_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("declined");
    QTest::addColumn<QString>("events");

    QTest::newRow("program") << true << true << false << "ran";
    // Files unpacked from an archive carry no execute bit, yet the program has to run all the
    // same.
    QTest::newRow("unpacked, without execute bit") << true << false << false << "ran";
    QTest::newRow("missing") << false << false << false << "";
    // The file is present and could run, so an empty log can only come from the refused elevation.
    QTest::newRow("elevation declined") << true << true << true << "";
}

void TestWinManager::runElevated()
{
    QFETCH(bool, present);
    QFETCH(bool, executable);
    QFETCH(bool, declined);
    QFETCH(QString, events);

    const QString program = m_dir + QStringLiteral("/Drivers/usb dmx drivers.exe");
    if (present)
        writeInstaller(program, QStringLiteral("ran"), executable);
    WinEmulation::SetElevationDeclined(declined);

    RunElevated(program, QString());
    // Waited for: the program has ended by the time the call returns.
    QCOMPARE(this->events(), events);

    // The request is recorded in each case, even when the file is missing or the elevation is
    // declined; what differs is whether it started.
    const auto requests = WinEmulation::ShellExecutions();
    QCOMPARE(requests.size(), 1);
    // "runas" is the shell verb that makes Windows ask for administrator rights.
    QCOMPARE(requests.at(0).verb, QStringLiteral("runas"));
    QCOMPARE(requests.at(0).file, program);
    QCOMPARE(requests.at(0).parameters, QString());
    QCOMPARE(requests.at(0).directory, QString());
    QCOMPARE(requests.at(0).show, SW_SHOWNORMAL);
    // A row that expects an event expects a started program, and the other way round.
    QCOMPARE(requests.at(0).started, !events.isEmpty());
}

void TestWinManager::finish_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("apps");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<bool>("midi");
    QTest::addColumn<bool>("uninstallerPresent");
    // The log as events() returns it: words separated by spaces, ending with "done:" and the first
    // word of the last message.
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("renamed");

    const QString ok = QStringLiteral("done:Successfull");
    // The string is joined before it is streamed into the row, giving "Finalize hide drivers midi
    // show done:Successfull". In the rows without an installer to run, hide and show are absent.
    QTest::newRow("everything") << true << true << true << true << false
                                << "Finalize hide drivers midi show " + ok << true;
    QTest::newRow("applications only") << true << true << false << false << false << "Finalize " + ok << true;
    QTest::newRow("Drivers only") << true << false << true << false << false << "Finalize hide drivers show " + ok
                                  << false;
    QTest::newRow("MIDI only") << true << false << false << true << false << "Finalize hide midi show " + ok
                               << false;
    // An existing setup_win_lumivex.exe is not replaced, so Setup.exe stays under its own name.
    QTest::newRow("uninstaller still there") << true << true << false << false << true << "Finalize " + ok << false;
    // Applications and both installers are selected, yet a failed run goes straight to its closing
    // message: no finalizing, no installer and no renaming.
    QTest::newRow("cancelled") << false << true << true << true << false << QString("done:Failed") << false;
}

void TestWinManager::finish()
{
    QFETCH(bool, success);
    QFETCH(bool, apps);
    QFETCH(bool, drivers);
    QFETCH(bool, midi);
    QFETCH(bool, uninstallerPresent);
    QFETCH(QString, events);
    QFETCH(bool, renamed);

    AppsSelected = apps;
    OptionSelected[Drivers] = drivers;
    OptionSelected[Midi] = midi;
    // Showrun has to be selected because the check below looks for its file type in the registry.
    SelectedName[Showrun] = QStringLiteral("Showrun");
    writeFile(m_dir + QStringLiteral("/Setup.exe"), "new");
    if (uninstallerPresent)
        writeFile(m_dir + QStringLiteral("/setup_win_lumivex.exe"), "running");
    // Both installers are present in each row, so when one does not run, the cause is the
    // selection and not a missing file.
    writeInstaller(m_dir + QStringLiteral("/Drivers/usb dmx drivers.exe"), QStringLiteral("drivers"), false);
    writeInstaller(m_dir + QStringLiteral("/loopMIDISetup.exe"), QStringLiteral("midi"), false);

    CWinSetupManager manager;
    manager.m_installDir = m_dir;
    manager.m_tempDir = m_root.path() + QStringLiteral("/Apps/LxSetupTemp");
    // Created up front; otherwise the final check that it is gone would prove nothing about
    // Finish().
    QVERIFY(QDir().mkpath(manager.m_tempDir));
    connect(&manager, &CSetupManager::hide, this, [this] { record(QStringLiteral("hide")); });
    connect(&manager, &CSetupManager::show, this, [this] { record(QStringLiteral("show")); });
    QString last;
    // Logs just the finalizing message, because the closing text can contain the installation
    // path. The latest text is kept in last for the done handler.
    connect(&manager, &CSetupManager::message, this, [this, &last](const QString& text) {
        if (text == QLatin1String("Finalize installation"))
            record(QStringLiteral("Finalize"));
        last = text;
    });
    // Relies on the closing message being sent before done. "Successfull ( <folder> )." is cut at
    // the first space and logged as "done:Successfull".
    connect(&manager, &CSetupManager::done, this,
            [this, &last] { record(QStringLiteral("done:") + last.section(QLatin1Char(' '), 0, 0)); });

    manager.Finish(success);

    QCOMPARE(this->events(), events);
    // A renaming has to leave exactly one of the two names: Setup.exe is gone when it took place
    // and still there when it did not.
    QCOMPARE(QFile::exists(m_dir + QStringLiteral("/Setup.exe")), !renamed);
    QCOMPARE(QFile::exists(m_dir + QStringLiteral("/setup_win_lumivex.exe")), renamed || uninstallerPresent);
    // Registration and the version file belong to runs with applications.
    const bool registered = success && apps;
    QCOMPARE(WinEmulation::KeyExists(HKEY_LOCAL_MACHINE, UninstallKey()), registered);
    QCOMPARE(WinEmulation::KeyExists(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Classes\\showrun.lx2")),
             registered);
    // A cancelled run changed nothing and records no versions.
    QCOMPARE(QFile::exists(m_dir + QStringLiteral("/Versions.ini")), apps && success);
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
}

void TestWinManager::packageList_data()
{
    QTest::addColumn<bool>("apps");
    QTest::addColumn<QStringList>("products");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<bool>("midi");
    QTest::addColumn<QStringList>("packages");

    // Expected with any choice of applications, ahead of the Win/ packages. Manuals and Profiles
    // are in it because packageList() ties those two options to apps.
    const QStringList common = {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                                "Manuals.zip", "Profiles.zip"};
    // The order of the products given here has no effect, as packageList() only tests membership;
    // the download order runs from Showrun to Unitool. Package names may differ from the product
    // key, as "BRIXEL.zip" does for Brixel.
    QTest::newRow("every product and option")
        << true << QStringList{"Unitool", "Volumo", "Airlume", "Brixel", "Consola2", "Consola", "Showrun"} << true
        << true
        << common + QStringList{"Win/Qt.zip", "Win/Misc.zip", "Win/Showrun.zip", "Win/Consola.zip",
                                "Win/Consola2.zip", "Win/BRIXEL.zip", "Win/AirLume.zip", "Win/Volumo.zip",
                                "Win/Volumo_Data.zip", "Win/Unitool.zip", "Win/Setup.zip", "Win/Drivers.zip",
                                "Win/loopMIDISetup.zip"};
    // Volumo is the product with two packages, the program and its Volumo_Data folder.
    QTest::newRow("Volumo") << true << QStringList{"Volumo"} << false << false
                            << common + QStringList{"Win/Qt.zip", "Win/Misc.zip", "Win/Volumo.zip",
                                                    "Win/Volumo_Data.zip", "Win/Setup.zip"};
    QTest::newRow("Drivers only") << false << QStringList() << true << false << QStringList{"Win/Drivers.zip"};
}

void TestWinManager::packageList()
{
    QFETCH(bool, apps);
    QFETCH(QStringList, products);
    QFETCH(bool, drivers);
    QFETCH(bool, midi);
    QFETCH(QStringList, packages);

    // A loopback address is enough because the test ends before a download begins; it just has to
    // be the prefix of the expected URLs, with the closing slash.
    BaseUrl = QStringLiteral("http://127.0.0.1:9/Setup_install/");
    AppsSelected = apps;
    OptionSelected[Manuals] = apps;
    OptionSelected[Profiles] = apps;
    OptionSelected[Drivers] = drivers;
    OptionSelected[Midi] = midi;
    // A product counts as selected when its name is not empty, so the others are explicitly set to
    // an empty string.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = products.contains(ProductKey(p)) ? ProductKey(p) : QString();

    QStringList expected;
    for (const QString& package : packages)
        expected << BaseUrl + package;

    CWinSetupManager manager;
    manager.m_installDir = m_dir;
    manager.m_tempDir = m_root.path() + QStringLiteral("/Apps/LxSetupTemp");
    manager.Install();
    // The list is complete as soon as Install() returns, so it can be compared without running the
    // event loop.
    QCOMPARE(manager.m_packages, expected);
    // Nothing is recorded before every package is there.
    QCOMPARE(WinEmulation::StringValue(HKEY_LOCAL_MACHINE, InstallLocationKey(), QString()), QString());
    // The manager goes before its queued first download starts.
}

void TestWinManager::installFolderIsMadeOneLevelOnly()
{
    BaseUrl = QStringLiteral("http://127.0.0.1:9/Setup_install/");
    CWinSetupManager manager;
    manager.m_tempDir = m_root.path() + QStringLiteral("/Apps/LxSetupTemp");
    // Apps exists from init() and New does not, so the folder is exactly one level short.
    manager.m_installDir = m_root.path() + QStringLiteral("/Apps/New");
    manager.Install();
    // Not before the packages are there; then one level only.
    QVERIFY(!QFileInfo::exists(manager.m_installDir));
    manager.MakeDir(manager.m_installDir);
    QVERIFY(QFileInfo(manager.m_installDir).isDir());

    // Here two levels are missing, and the call must not create the first of them either.
    manager.MakeDir(m_root.path() + QStringLiteral("/Apps/Missing/New"));
    QVERIFY(!QFileInfo::exists(m_root.path() + QStringLiteral("/Apps/Missing")));
}

void TestWinManager::uninstall()
{
    populate(m_dir);
    // Each product is given its own key as display name, so the shortcuts to remove are called
    // "Showrun.lnk", "Consola.lnk" and so on.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = ProductKey(p);
    for (const char* name : {"Showrun.lnk", "Consola.lnk", "Consola2.lnk", "Brixel.lnk", "Airlume.lnk", "Other.lnk"})
        writeFile(m_desktop + QLatin1Char('/') + QLatin1String(name));

    {
        // A manager of its own writes the records and is destroyed at the end of the block, so the
        // next one can learn the folder from the registry alone.
        CWinSetupManager installed;
        installed.m_installDir = m_dir;
        installed.SaveInstallPath();
        installed.RegisterInstallation();
    }

    // A fresh run: the wizard proposes another folder, the record names the real one.
    CWinSetupManager manager;
    manager.m_installDir = QStringLiteral("C:/Lumivex");
    // Fills m_previousInstallDir from the record; Uninstall() later works on that folder instead
    // of the proposed one.
    manager.LoadInstallPath();
    QCOMPARE(manager.m_previousInstallDir, m_dir);
    // The selections are switched off on purpose: Uninstall() has to remove applications, manuals
    // and drivers whatever was chosen before.
    AppsSelected = false;
    OptionSelected[Manuals] = false;
    OptionSelected[Drivers] = false;
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Uninstall();

    // The proposed "C:/Lumivex" has given way to the recorded folder.
    QCOMPARE(manager.m_installDir, m_dir);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Successfull"));
    QCOMPARE(done.size(), 1);
    // Profiles, shows, the MIDI installer and files that belong to no package stay. Manuals/ and
    // Drivers/ are gone although their options were off.
    QCOMPARE(fileTree(m_dir), QStringList({"LICENSE.TXT", "Profiles/", "Profiles/a.aeb", "Showrun.exe.bak",
                                       "Shows/", "Shows/demo.lx2", "loopMIDISetup.exe", "notes", "show.lx2"}));
    QCOMPARE(fileTree(m_desktop), QStringList{"Other.lnk"});
    // Only the install-location record is left with a value.
    QCOMPARE(WinEmulation::RegistryDump().filter(QStringLiteral(" = ")),
             QStringList{"SOFTWARE\\Classes\\Lumivex @ = " + QString(m_dir).replace('/', '\\')});
}

// The release installed is kept beside the install-location record and counts for that folder
// only.
void TestWinManager::releaseRecord()
{
    {
        CWinSetupManager installed;
        installed.m_installDir = m_dir;
        // -1 means that no release is recorded.
        QCOMPARE(installed.LoadRelease(), qint64(-1));
        installed.SaveRelease(7);
    }
    CWinSetupManager manager;
    manager.m_installDir = m_dir;
    // A new manager reads the value from the registry, so the number cannot come from a member of
    // the first one.
    QCOMPARE(manager.LoadRelease(), qint64(7));
    // The record is still there but names another folder, so it must count as absent for this one.
    manager.m_installDir = QStringLiteral("C:/Elsewhere");
    QCOMPARE(manager.LoadRelease(), qint64(-1));
    // Folder and number are kept together as two lines of text in one default value, which lets
    // LoadRelease() compare the path before it trusts the number.
    QVERIFY(WinEmulation::RegistryDump().contains("SOFTWARE\\Classes\\Lumivex\\Release @ = Path=" + m_dir
                                                  + "\nRelease=7\n"));
}

// Qt Test needs just a QCoreApplication here, so the tests run without a display. The moc include
// below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWinManager)
#include "tst_win_manager.moc"
