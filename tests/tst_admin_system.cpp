// Nothing runs as administrator for looking, closing or cancelling, shown with the real sudo
// inside a private mount namespace: a wrapper first on PATH writes down every call of sudo and
// hands it on to the real one. The command line's --help, --version and --list, and a window
// run whose password is not given, make no call; the cancelled run changes nothing and says so.

#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include "app/Startup.h"
#include "config/CSetupConfig.h"
#include "config/SharedState.h"
#include "install/unix/CLinuxSetupManager.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"
#include "support/HttpTestServer.h"
#include "support/PasswordDialogDriver.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

namespace {

const QString Calls = QStringLiteral("/tmp/sudo-calls.log");
const QString WrapperDir = QStringLiteral("/tmp/sudo-wrapper");
const QString InstallDir = QStringLiteral("/usr/local/bin/Lumivex");

// Puts the counting wrapper first on the PATH of this process and of the programs it starts.
bool WrapSudo()
{
    const QString real = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    if (real.isEmpty() || real.startsWith(WrapperDir))
        return !real.isEmpty();
    const QByteArray script =
        "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + Calls.toUtf8() + "\nexec " + real.toUtf8() + " \"$@\"\n";
    if (!writeAll(WrapperDir + QStringLiteral("/sudo"), script, true))
        return false;
    qputenv("PATH", WrapperDir.toUtf8() + ':' + qgetenv("PATH"));
    return true;
}

QStringList SudoCalls()
{
    if (!QFileInfo::exists(Calls))
        return {};
    return QString::fromUtf8(readAll(Calls)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every path below the folders a run would change, with its size: what a run must leave as it was.
QStringList Snapshot()
{
    QStringList paths;
    for (const char* folder : {"/usr/local", "/usr/bin", "/usr/share/applications", "/usr/share/doc"}) {
        QDirIterator it(QLatin1String(folder), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            paths << path + QLatin1Char(' ') + QString::number(QFileInfo(path).size());
        }
    }
    paths.sort();
    return paths;
}

// The brand's files on a test server below /tmp/server.
bool MakeServerTree()
{
    const QString root = QStringLiteral("/tmp/server/Setup_install/");
    return writeAll(root + QStringLiteral("OEM/lumivex/lumivex.ini"),
                    "Logo=logo.png\nShowrun=Lumivex Showrun\nAirlume=Lumivex Airlume\nD:Showrun\n")
           && writeAll(root + QStringLiteral("Versions.ini"), "Showrun=2.0\nAirlume=1.1\n")
           && writeAll(root + QStringLiteral("OEM/lumivex/logo.png"), "png");
}

}  // namespace

class TestAdminSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitWindowTests(); }
    void commandLineLooksWithoutSudo();
    void cancelledWindowRunChangesNothing_data();
    void cancelledWindowRunChangesNothing();
};

void TestAdminSystem::commandLineLooksWithoutSudo()
{
    if (!RunInPrivateNamespace())
        return;
    QVERIFY(WrapSudo());
    QVERIFY(MakeServerTree());
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    HttpTestServer server(QStringLiteral("/tmp/server"));
    QVERIFY(server.start());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(display));
    environment.insert(QStringLiteral("SETUP_BASE_URL"), server.baseUrl() + QStringLiteral("Setup_install/"));
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp/user"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/tmp/home"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("/tmp/state"));
    const QStringList before = Snapshot();
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"--version"}, QStringList{"--list"}, QStringList{"--list", "--json"}}) {
        QProcess installer;
        installer.setProcessEnvironment(environment);
        installer.start(QStringLiteral(SETUP_BINARY_DIR "/setup_win_lumivex"), arguments);
        installer.closeWriteChannel();
        QVERIFY(installer.waitForFinished(60000));
        const QString what = arguments.join(QLatin1Char(' '));
        QVERIFY2(installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0,
                 qPrintable(what + QStringLiteral(": ") + QString::fromLocal8Bit(installer.readAllStandardError())));
        QVERIFY2(SudoCalls().isEmpty(), qPrintable(what + QStringLiteral(": ") + SudoCalls().join(QLatin1Char('|'))));
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/user/LxSetupTemp")));
    QCOMPARE(Snapshot(), before);

    // The wrapper sees what the installer's own calls would go through.
    QCOMPARE(QProcess::execute(QStringLiteral("sudo"), {QStringLiteral("-n"), QStringLiteral("true")}), 0);
    QCOMPARE(SudoCalls(), QStringList{QStringLiteral("-n true")});
}

void TestAdminSystem::cancelledWindowRunChangesNothing_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Cancel") << QStringLiteral("<cancel>");
    QTest::newRow("Escape") << QStringLiteral("<esc>");
}

// The window asks for the password before anything else of the run; not giving it stops the
// run there. Closing the window afterwards removes the temporary folder as the user.
void TestAdminSystem::cancelledWindowRunChangesNothing()
{
    QFETCH(QString, answer);
    if (!RunInPrivateNamespace())
        return;
    QVERIFY(WrapSudo());
    QVERIFY(MakeServerTree());
    qputenv("TMPDIR", "/tmp/user");
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    HttpTestServer server(QStringLiteral("/tmp/server"));
    QVERIFY(server.start());
    ResetToBrand(QStringLiteral("lumivex"));
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
    const QStringList before = Snapshot();

    CSetupConfig config(new CLinuxSetupManager);
    config.Start();
    WaitForConfiguration(config);
    QVERIFY(config.m_ok);
    Setup setup(config.m_manager);
    setup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&setup));
    const QString tempDir = config.m_manager->m_tempDir;
    {
        PasswordDialogDriver driver({answer});
        setup.m_next->click();  // the folder page
        setup.m_next->click();  // the run: the password first
        QTRY_VERIFY_WITH_TIMEOUT(!setup.m_working, 30000);
        QCOMPARE(driver.shown(), 1);
    }
    QCOMPARE(setup.m_status->text(),
             GetString(TextFailed)
                 + QStringLiteral("\n\nNo administrator password was given, so the installation was stopped. "
                                  "Nothing was changed on this computer."));
    QVERIFY(setup.m_tryAgain->isVisible());
    QVERIFY2(SudoCalls().isEmpty(), qPrintable(SudoCalls().join(QLatin1Char('|'))));
    QVERIFY(!QFileInfo::exists(InstallDir));
    QCOMPARE(Snapshot(), before);

    setup.m_close->click();
    QVERIFY(!setup.isVisible());
    QVERIFY2(SudoCalls().isEmpty(), qPrintable(SudoCalls().join(QLatin1Char('|'))));
    QVERIFY(!tempDir.isEmpty());
    QVERIFY(!QFileInfo::exists(tempDir));
}

QTEST_MAIN(TestAdminSystem)
#include "tst_admin_system.moc"
