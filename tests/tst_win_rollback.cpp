#include <QtTest>

#include "app/Brand.h"
#include "config/CSetupConfig.h"
#include "config/SharedState.h"
#include "install/win/CWinSetupManager.h"
#include "install/win/WinEmulation.h"
#include "support/HttpTestServer.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"
#include "support/ZipFixture.h"

// An update of a working installation on the emulated Windows that fails, or is cut off, after
// its changes began: the files, the registry and the desktop shortcuts end exactly as before.

namespace {

const char* const ChildVariable = "WIN_ROLLBACK_CHILD";  // "<call>:<function>" in the run to cut off
const char* const RowVariable = "WIN_ROLLBACK_ROW";      // the row's folder, for that run

const QString Uninstall = QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivex");

// The console script host stand-in: makes the shortcut the script names, with the script as
// its content.
const char* const FakeScriptHost =
    "#!/bin/sh\n"
    "link=$(sed -n 's/^sLinkFile = \"\\(.*\\)\"$/\\1/p' \"$2\" | sed 's/\"\"/\"/g')\n"
    "cp \"$2\" \"$link\"\n";

QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Every file and folder below dir with its content, one line each.
QStringList contents(const QString& dir)
{
    QStringList lines;
    for (const QString& path : fileTree(dir))
        lines << (path.endsWith(QLatin1Char('/')) ? path : path + QStringLiteral(" = ") + QString::fromUtf8(readAll(dir + '/' + path)));
    return lines;
}

// The server's packages in one version; BRIXEL.zip and its product only from version 2 on.
bool makeSite(const QString& site, const QByteArray& v)
{
    const QString s = site + QStringLiteral("/Setup_install/");
    return MakeZip(s + "Common.zip", {{"Common/fixtures.aeb", "common " + v}, {"common.txt", "c " + v}})
        && MakeZip(s + "Firmwares.zip", {{"Firmwares/dmx.bin", "fw " + v}}) && writeAll(s + "Firmwares.ini", "[" + v + "]\n")
        && writeAll(s + "OEM/lumivex/lumivex.cfg", "brand " + v)
        && MakeZip(s + "Win/Qt.zip", {{"Qt5Core.dll", "qt " + v}, {"Qt/platforms/qwindows.dll", "qpa " + v}})
        && MakeZip(s + "Win/Misc.zip", {{"System/runtime.sys", "sys " + v}})
        && MakeZip(s + "Win/Showrun.zip", {{"Showrun.exe", "showrun " + v}})
        && MakeZip(s + "Win/BRIXEL.zip", {{"BRIXEL.exe", "brixel " + v}})
        && MakeZip(s + "Win/Setup.zip", {{"Setup.exe", "setup " + v}});
}

// The selection of an update from version 1 (Showrun) to version 2 (Showrun and Brixel), or of
// the first installation.
void select(bool update)
{
    ResetSharedState();
    SelectBrand(1);
    AppsSelected = true;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = false;
    SelectedName[Showrun] = QStringLiteral("Showrun");
    RemoteVersion[Showrun] = update ? QStringLiteral("2.0") : QStringLiteral("1.0");
    if (update) {
        InstalledVersion[Showrun] = QStringLiteral("1.0");
        SelectedName[Brixel] = QStringLiteral("Brixel");
        RemoteVersion[Brixel] = QStringLiteral("2.0");
    }
}

// Runs an installation from site into row/Apps/Suite; its last message, or empty when it did
// not end.
QString install(const QString& row, const QString& site, const QString& temp, CWinSetupManager& manager)
{
    HttpTestServer server(site);
    if (!server.start())
        return QStringLiteral("no server");
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
    manager.SetInstallDir(row + QStringLiteral("/Apps/Suite"));
    manager.m_tempDir = row + QLatin1Char('/') + temp;
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.Install();
    if (!QTest::qWaitFor([&done] { return done.size() == 1; }, 60000) || messages.isEmpty())
        return QString();
    return messages.last().at(0).toString();
}

} // namespace

class TestWinRollback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updateWithoutFault();
    void faultLeavesInstallationAsBefore_data();
    void faultLeavesInstallationAsBefore();
    void cutOffRunIsFinishedAtNextStart_data();
    void cutOffRunIsFinishedAtNextStart();

private:
    // A new folder for the row with version 1 installed in it (and a file of the user's), the
    // site holding version 2.
    QString installFirstVersion();
    QStringList state(const QString& row) const;

    QTemporaryDir m_root;
    int m_rows = 0;
};

void TestWinRollback::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString bin = m_root.path() + QStringLiteral("/bin");
    QVERIFY(writeAll(bin + QStringLiteral("/cscript"), FakeScriptHost, true));
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    LoadResourcesAndTexts();
}

QString TestWinRollback::installFirstVersion()
{
    const QString row = m_root.path() + QStringLiteral("/row%1").arg(++m_rows);
    WinEmulation::Reset();
    QDir(desktop()).removeRecursively();
    if (!QDir().mkpath(desktop()) || !makeSite(row + QStringLiteral("/site"), "1"))
        return QString();
    select(false);
    CWinSetupManager first;
    if (!install(row, row + QStringLiteral("/site"), QStringLiteral("temp1"), first).startsWith(QLatin1String("Successfull")))
        return QString();
    if (!writeAll(row + QStringLiteral("/Apps/Suite/Common/mine.aeb"), "the user's") || !makeSite(row + QStringLiteral("/site"), "2"))
        return QString();
    return row;
}

// The installation folder and what lies beside it, the desktop and the registry.
QStringList TestWinRollback::state(const QString& row) const
{
    return contents(row + QStringLiteral("/Apps")) + QStringList{QStringLiteral("-- desktop")} + contents(desktop())
        + QStringList{QStringLiteral("-- registry")} + WinEmulation::RegistryDump();
}

// An update that goes well leaves the new files, the user's own file, the new registration and
// shortcuts, and nothing kept aside.
void TestWinRollback::updateWithoutFault()
{
    const QString row = installFirstVersion();
    QVERIFY(!row.isEmpty());
    select(true);
    CWinSetupManager manager;
    const QString dir = row + QStringLiteral("/Apps/Suite");
    QCOMPARE(install(row, row + QStringLiteral("/site"), QStringLiteral("temp2"), manager),
             QStringLiteral("Successfull ( %1 ).").arg(QDir::toNativeSeparators(dir)));

    QCOMPARE(fileTree(row + QStringLiteral("/Apps")),
             QStringList({"Suite/", "Suite/BRIXEL.exe", "Suite/Common/", "Suite/Common/fixtures.aeb", "Suite/Common/mine.aeb",
                          "Suite/Firmwares.ini", "Suite/Firmwares/", "Suite/Firmwares/dmx.bin", "Suite/Qt/",
                          "Suite/Qt/platforms/", "Suite/Qt/platforms/qwindows.dll", "Suite/Qt5Core.dll", "Suite/Showrun.exe",
                          "Suite/System/", "Suite/System/runtime.sys", "Suite/Versions.ini", "Suite/common.txt",
                          "Suite/lumivex.cfg", "Suite/setup_win_lumivex.exe"}));
    for (const char* file : {"/BRIXEL.exe", "/Common/fixtures.aeb", "/Qt/platforms/qwindows.dll", "/Showrun.exe",
                             "/System/runtime.sys", "/lumivex.cfg", "/setup_win_lumivex.exe"})
        QVERIFY2(readAll(dir + QLatin1String(file)).endsWith(" 2"), file);
    QCOMPARE(readAll(dir + "/Common/mine.aeb"), QByteArray("the user's"));
    QCOMPARE(readAll(dir + "/Versions.ini"), QByteArray("Showrun=2.0\nConsola=\nConsola2=\nBrixel=2.0\nAirlume=\nVolumo="));
    QCOMPARE(fileTree(desktop()), QStringList({"Brixel.lnk", "Showrun.lnk"}));
    const QStringList registry = WinEmulation::RegistryDump();
    QVERIFY(registry.contains("SOFTWARE\\Classes\\brixel.lx4 @ = Brixel files"));
    QVERIFY(registry.contains("SOFTWARE\\Classes\\showrun.lx2 @ = Showrun files"));
    QVERIFY(!WinEmulation::ValueExists(HKEY_LOCAL_MACHINE, InstallLocationKey(), QStringLiteral("Journal")));
    QCOMPARE(manager.FinishInterruptedRun(), QString());
}

void TestWinRollback::faultLeavesInstallationAsBefore_data()
{
    QTest::addColumn<QString>("name");  // the file (below the row, or on the desktop) or key that fails
    QTest::addColumn<long>("code");
    QTest::addColumn<QString>("reason");  // <row>: the row's folder, <desktop>: the desktop
    QTest::addColumn<QString>("missing");  // what cannot be restored while the fault lasts

    QTest::newRow("locked file") << "<row>/Apps/Suite/Showrun.exe" << long(ERROR_SHARING_VIOLATION)
                                 << "<row>/Apps/Suite/Showrun.exe could not be replaced: The process cannot access "
                                    "the file because it is being used by another process."
                                 << "";
    QTest::newRow("full volume") << "<row>/Apps/Suite/BRIXEL.exe" << long(ERROR_DISK_FULL)
                                 << "Unpacking BRIXEL.zip failed: cannot write <row>/Apps/Suite/BRIXEL.exe (There is "
                                    "not enough space on the disk.)."
                                 << "";
    QTest::newRow("registry write") << Uninstall << long(ERROR_ACCESS_DENIED)
                                    << "The registry value HKEY_LOCAL_MACHINE\\" + Uninstall
                                           + " [DisplayIcon] could not be written: Access is denied."
                                    << "";
    QTest::newRow("new shortcut") << "<desktop>/Brixel.lnk" << long(ERROR_ACCESS_DENIED)
                                  << "The shortcut <desktop>/Brixel.lnk could not be made." << "";
    QTest::newRow("replaced shortcut, also while restoring")
        << "<desktop>/Showrun.lnk" << long(ERROR_ACCESS_DENIED) << "The shortcut <desktop>/Showrun.lnk could not be made."
        << "<desktop>/Showrun.lnk";
}

void TestWinRollback::faultLeavesInstallationAsBefore()
{
    QFETCH(QString, name);
    QFETCH(long, code);
    QFETCH(QString, reason);
    QFETCH(QString, missing);
    const QString row = installFirstVersion();
    QVERIFY(!row.isEmpty());
    const auto place = [&row](QString text) {
        return QDir::toNativeSeparators(text.replace(QStringLiteral("<row>"), row).replace(QStringLiteral("<desktop>"), desktop()));
    };
    const QStringList before = state(row);
    QVERIFY(before.contains(QStringLiteral("Suite/Showrun.exe = showrun 1")));

    const QString failing = name.startsWith(QLatin1Char('<')) ? QString(name).replace(QStringLiteral("<row>"), row).replace(QStringLiteral("<desktop>"), desktop()) : name;
    WinEmulation::FailCallsOn(failing, code);
    select(true);
    CWinSetupManager manager;
    const QString result = install(row, row + QStringLiteral("/site"), QStringLiteral("temp2"), manager);
    QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    // No driver installer runs beside a run that is undone.
    QCOMPARE(WinEmulation::ShellExecutions().size(), 0);

    if (missing.isEmpty()) {
        QCOMPARE(result, QStringLiteral("Failed\n\n") + place(reason) + QStringLiteral("\n\nThe previous installation was restored."));
        QCOMPARE(state(row), before);
        return;
    }
    // What could not be put back is named; the journal stays, and once the fault is gone the
    // next start restores the rest.
    QCOMPARE(result, QStringLiteral("Failed\n\n") + place(reason)
                         + QStringLiteral("\n\nThe previous installation could not be restored completely; missing:\n")
                         + place(missing));
    QVERIFY(!QFileInfo::exists(place(missing)));
    QVERIFY(WinEmulation::ValueExists(HKEY_LOCAL_MACHINE, InstallLocationKey(), QStringLiteral("Journal")));
    // A new run changes nothing while the journal waits.
    const QStringList partly = state(row);
    CWinSetupManager again;
    QCOMPARE(install(row, row + QStringLiteral("/site"), QStringLiteral("temp3"), again),
             QStringLiteral("Failed\n\nThe previous installation could not be restored completely. Nothing was changed on "
                            "this computer."));
    QCOMPARE(state(row), partly);
    WinEmulation::FailCallsOn(failing, ERROR_SUCCESS);
    CWinSetupManager next;
    QCOMPARE(next.FinishInterruptedRun(),
             QStringLiteral("An interrupted installation was undone: the previous installation was restored."));
    QCOMPARE(state(row), before);
}

void TestWinRollback::cutOffRunIsFinishedAtNextStart_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("function");  // the calls counted
    QTest::addColumn<QString>("note");      // what the next start says

    const QString undone = QStringLiteral("An interrupted installation was undone: the previous installation was restored.");
    QTest::newRow("removal") << 3 << "MoveFileExW" << undone;
    QTest::newRow("placement") << 14 << "MoveFileExW" << undone;
    QTest::newRow("shortcuts") << 4 << "CopyFileExW" << undone;
    QTest::newRow("registration") << 6 << "RegSetValueExW" << undone;
    QTest::newRow("after the last file")
        << 1 << "RegDeleteKeyValueW" << QStringLiteral("An interrupted installation had placed every file: it was completed.");
}

// The run is a child process that ends at the given call as if killed; the registry outlives
// it. The next start, on the same machine, undoes it (or completes it) and says so first.
void TestWinRollback::cutOffRunIsFinishedAtNextStart()
{
    QFETCH(int, call);
    QFETCH(QString, function);
    QFETCH(QString, note);
    const QByteArray child = qgetenv(ChildVariable);
    if (!child.isEmpty()) {
        const QString row = QString::fromUtf8(qgetenv(RowVariable));
        QVERIFY(WinEmulation::LoadRegistry(row + QStringLiteral("/registry")));
        select(true);
        CWinSetupManager manager;
        const QByteArray name = function.toLatin1();
        WinEmulation::ExitAtCall(call, name.constData(), row + QStringLiteral("/registry"));
        QFAIL(qPrintable(QStringLiteral("The run was not cut off: ")
                         + install(row, row + QStringLiteral("/site"), QStringLiteral("temp2"), manager)));
    }

    const QString row = installFirstVersion();
    QVERIFY(!row.isEmpty());
    const QStringList before = state(row);
    QVERIFY(WinEmulation::SaveRegistry(row + QStringLiteral("/registry")));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(RowVariable), row);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("cutOffRunIsFinishedAtNextStart:") + QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(run.waitForFinished(120000));
    QCOMPARE(run.exitCode(), 9);

    WinEmulation::Reset();
    QVERIFY(WinEmulation::LoadRegistry(row + QStringLiteral("/registry")));
    QVERIFY(WinEmulation::ValueExists(HKEY_LOCAL_MACHINE, InstallLocationKey(), QStringLiteral("Journal")));
    select(true);
    CWinSetupManager manager;
    manager.m_tempDir = row + QStringLiteral("/temp3");
    CSetupConfig config(&manager);
    QSignalSpy messages(&manager, &CSetupManager::message);
    config.Start();
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().at(0).toString(), note);
    QCOMPARE(manager.m_startNote, note);

    QVERIFY(!WinEmulation::ValueExists(HKEY_LOCAL_MACHINE, InstallLocationKey(), QStringLiteral("Journal")));
    QVERIFY(!QFileInfo::exists(row + QStringLiteral("/Apps/.Suite-aside")));
    if (note.contains(QLatin1String("completed"))) {
        const QStringList after = state(row);
        QVERIFY(after.contains(QStringLiteral("Suite/Showrun.exe = showrun 2")));
        QVERIFY(after.contains(QStringLiteral("Suite/BRIXEL.exe = brixel 2")));
        QVERIFY(after.contains(QStringLiteral("Suite/Common/mine.aeb = the user's")));
        QVERIFY(after.contains(QStringLiteral("Brixel.lnk = ") + QString::fromUtf8(readAll(desktop() + "/Brixel.lnk"))));
    } else {
        QCOMPARE(state(row), before);
    }
}

QTEST_GUILESS_MAIN(TestWinRollback)
#include "tst_win_rollback.moc"
