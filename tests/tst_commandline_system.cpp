// The built installer run from the command line, for real: a whole Linux installation and its
// removal with the real sudo, sh, unzip and the generated scripts, against the test server,
// without any display, inside a private mount namespace.

#include <QtTest>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>


#include "support/HttpTestServer.h"
#include "support/ZipFixture.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"

namespace {

const QString InstallDir = QStringLiteral("/usr/local/bin/Lumivex");
// The path follows from XDG_STATE_HOME, which runInstaller() sets to /tmp/state. Both runs write
// to this one log, so it is read once after the removal.
const QString LogPath = QStringLiteral("/tmp/state/lumivex/install.log");
// Searched for literally in output, arguments, environment and log, so it has to stay a text that
// cannot turn up there for another reason.
const QByteArray Password = "Pw-0815-not-needed-by-root";

// What one run left behind, filled by runInstaller(). When the process does not start, the
// defaults stand: code -1 and empty texts, which the checks on the exit code and the output then
// reject.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
    QByteArray commandLine;  // of the running installer, as the system shows it
    QByteArray environment;
    int sudoStarts = 0;  // sudo processes the installer started
};

// A sudo first on PATH that counts its starts, then is the real one.
const QString SudoCounter = QStringLiteral("/tmp/sudo-counter");

} // namespace

class TestCommandLineSystem : public QObject
{
    Q_OBJECT

private slots:
    void installAndRemoveWithoutDisplay();

private:
    Run runInstaller(const QStringList& arguments, const QString& baseUrl);
};

// Runs the installer once to its end and collects what it showed. The steps depend on their order:
// environment and sudo counter first, then the start, then the look into /proc while the process
// still waits, and the password last.
Run TestCommandLineSystem::runInstaller(const QStringList& arguments, const QString& baseUrl)
{
    // A copy for the child process. The test's own variables stay as they are, so the second run
    // starts from the same values as the first.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these set, the installer could reach a display or be forced onto a platform plugin, and
    // the run would no longer show that it works without one.
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(display));
    environment.insert(QStringLiteral("SETUP_BASE_URL"), baseUrl);
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp/user"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("/tmp/state"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/tmp/home"));
    // Looked up through the test's own PATH, which does not contain the counter folder. Otherwise
    // the wrapper below would find itself and call itself without end.
    const QString realSudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    // Each call appends one line break to "starts" and then becomes the real sudo. Because of exec
    // and "$@", standard input, arguments and exit code pass through unchanged.
    writeAll(SudoCounter + QStringLiteral("/sudo"), "#!/bin/sh\necho >> " + SudoCounter.toUtf8() + "/starts\nexec "
                                                        + realSudo.toUtf8() + " \"$@\"\n", true);
    // The count belongs to a single run. Without this, the removal would also count the sudo
    // starts of the installation.
    QFile::remove(SudoCounter + QStringLiteral("/starts"));
    environment.insert(QStringLiteral("PATH"), SudoCounter + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    Run run;
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.start(QStringLiteral(SETUP_BINARY_DIR "/setup_win_lumivex"), arguments);
    if (!installer.waitForStarted())
        return run;
    // The installer waits for the password on standard input: meanwhile its arguments and
    // environment are read as anyone on the machine could.
    const QString proc = QStringLiteral("/proc/%1/").arg(installer.processId());
    // Has to come before the password is written: afterwards the installer can finish, and its
    // /proc entry goes with it. The system separates the arguments with NUL bytes, which a search
    // for one argument does not mind.
    run.commandLine = readAll(proc + QStringLiteral("cmdline"));
    run.environment = readAll(proc + QStringLiteral("environ"));
    // The line break ends the password, and closing the channel gives end of file, so a reader
    // that asks for more does not wait forever.
    installer.write(Password + '\n');
    installer.closeWriteChannel();
    if (!installer.waitForFinished(120000))
        installer.kill();
    // An exit code means something only after a normal exit. A crash becomes -1 and so cannot pass
    // for the 0 of a success.
    run.code = installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1;
    run.out = installer.readAllStandardOutput();
    run.err = installer.readAllStandardError();
    // One line break was written per start, so three calls leave three line breaks and give 3.
    run.sudoStarts = readAll(SudoCounter + QStringLiteral("/starts")).count('\n');
    return run;
}

// Installs and removes in one test because the removal works on what the installation left in the
// same namespace. The files, links and log checked at the end come from both runs together.
void TestCommandLineSystem::installAndRemoveWithoutDisplay()
{
    // Comes before everything else, since the lines below write to /usr/local, /etc and /tmp. On
    // false this call ends without having touched them.
    if (!RunInPrivateNamespace())
        return;

    // "service udev restart" runs from a script through sudo, whose secure path starts with
    // /usr/local/sbin: a recording stand-in goes there, inside the private /usr/local.
    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\necho \"$@\" >> /tmp/service.log\n", true));
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    // A leftover installation would let the file checks below pass without the installer having
    // copied anything.
    QVERIFY(!QFileInfo::exists(InstallDir));

    // The server's root is /tmp/server, so a file written below this folder answers under baseUrl
    // with the same relative path: Lin/Qt.zip here is baseUrl + "Lin/Qt.zip".
    const QString root = QStringLiteral("/tmp/server/Setup_install/");
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/lumivex.ini"),
                     "Logo=logo.png\nShowrun=Lumivex Showrun\nAirlume=Lumivex Airlume\nD:Showrun\n"));
    QVERIFY(writeAll(root + QStringLiteral("Versions.ini"), "Showrun=2.0\nAirlume=1.1\n"));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/logo.png"), "png"));
    QVERIFY(MakeZip(root + QStringLiteral("Common.zip"), {{"Readme.txt", "read me"}}));
    QVERIFY(MakeZip(root + QStringLiteral("Firmwares.zip"), {{"Firmwares/box.bin", "firmware"}}));
    QVERIFY(writeAll(root + QStringLiteral("Firmwares.ini"), "[Box]\n"));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/lumivex.cfg"), "brand"));
    QVERIFY(writeAll(root + QStringLiteral("OEM/lumivex/Showrun.ico"), "icon S"));
    QVERIFY(MakeZip(root + QStringLiteral("Manuals.zip"), {{"Manuals/Showrun.pdf", "manual"}}));
    QVERIFY(MakeZip(root + QStringLiteral("Lin/Qt.zip"), {{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5", "qt core"}}));
    QVERIFY(MakeZip(root + QStringLiteral("Lin/Showrun.zip"), {{"Showrun*", "#!/bin/sh\necho showrun\n"}}));
    QVERIFY(MakeZip(root + QStringLiteral("Lin/Setup.zip"), {{"Setup*", "#!/bin/sh\n"}}));
    QVERIFY(MakeZip(root + QStringLiteral("Lin/Drivers.zip"), {{"libftd2xx.so.1.3.6", "ftdi"}, {"libusb-0.1.so.4.4.4", "usb"}}));
    HttpTestServer server(QStringLiteral("/tmp/server"));
    QVERIFY(server.start());
    const QString baseUrl = server.baseUrl() + QStringLiteral("Setup_install/");

    const Run installed = runInstaller({"--install", "--products", "Showrun", "--options", "Manuals,Drivers", "--yes",
                                        "--password-stdin"},
                                       baseUrl);
    QVERIFY2(installed.code == 0, (installed.out + installed.err).constData());
    // Standard output carries the result line and nothing else, compared exactly. Progress goes to
    // standard error, as the next two checks show.
    QCOMPARE(installed.out, QByteArray("Successfull ( /usr/local/bin/Lumivex ).\n"));
    QVERIFY(installed.err.contains("Downloading Showrun\n"));
    // Ten is the number of files served above besides lumivex.ini, Versions.ini and logo.png:
    // seven archives, Firmwares.ini, lumivex.cfg and Showrun.ico. Serving a further package means
    // adjusting this number.
    QVERIFY(installed.err.contains("Package 1 of 10"));
    for (const char* file : {"Readme.txt", "Firmwares/box.bin", "lumivex.cfg", "Manuals/Showrun.pdf", "Showrun.ico"})
        QVERIFY2(QFileInfo(InstallDir + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
    for (const char* file : {"Showrun", "Showrun.sh", "setup_win_lumivex"})
        QVERIFY2(QFileInfo(InstallDir + QLatin1Char('/') + QLatin1String(file)).isExecutable(), file);
    QVERIFY(readAll(InstallDir + QStringLiteral("/Versions.ini")).startsWith("Showrun=2.0\n"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Showrun.sh")).symLinkTarget(), InstallDir + QStringLiteral("/Showrun.sh"));
    // The archive holds libftd2xx.so.1.3.6 with this content. Reading it under the name without a
    // version shows that the short name leads to the same library.
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/libftd2xx.so")), QByteArray("ftdi"));
    QCOMPARE(readAll(QStringLiteral("/usr/local/Lumivex.log")), QByteArray("Path=/usr/local/bin/Lumivex"));
    // The run had TMPDIR=/tmp/user, so its temporary folder was made there and has to be gone
    // after a success.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/user/LxSetupTemp")));

    const Run removed = runInstaller({"--uninstall", "--yes", "--password-stdin"}, baseUrl);
    QVERIFY2(removed.code == 0, (removed.out + removed.err).constData());
    QCOMPARE(removed.out, QByteArray("Successfull\n"));
    for (const char* gone : {"Readme.txt", "Showrun", "Showrun.sh", "lumivex.cfg", "Manuals", "setup_win_lumivex"})
        QVERIFY2(!QFileInfo::exists(InstallDir + QLatin1Char('/') + QLatin1String(gone)), gone);
    // Asks for the link itself: exists() follows links and would also be false for a link left
    // behind that points to the removed script.
    QVERIFY(!QFileInfo(QStringLiteral("/usr/bin/Showrun.sh")).isSymLink());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")));

    // The log of both runs: requests, commands run as root, results; never the password, which
    // was in no argument list or environment either.
    const QByteArray log = readAll(LogPath);
    QVERIFY2(log.contains("GET " + baseUrl.toUtf8() + "Lin/Showrun.zip status 200"), log.constData());
    QVERIFY(log.contains("install: products Showrun; options Manuals,Drivers"));
    QVERIFY(log.contains("as administrator: sudo cp -R --remove-destination "));
    QVERIFY(log.contains("message: Successfull ( /usr/local/bin/Lumivex )."));
    QVERIFY(log.contains("uninstall: products Showrun,Airlume"));
    // One success for the installation and one for the removal, both in the same log.
    QCOMPARE(log.count("exit code 0"), 2);
    for (const Run* run : {&installed, &removed}) {
        QVERIFY(run->commandLine.contains("--password-stdin"));
        // An environment that could not be read would be empty, and the search for the password
        // below would then pass without proving anything.
        QVERIFY(!run->environment.isEmpty());
        QVERIFY(!run->commandLine.contains(Password));
        QVERIFY(!run->environment.contains(Password));
        QVERIFY(!run->err.contains(Password) && !run->out.contains(Password));
        // One sudo asks whether a password is needed, one elevated shell does the rest.
        QVERIFY2(run->sudoStarts >= 1 && run->sudoStarts <= 3, qPrintable(QString::number(run->sudoStarts)));
    }
    QVERIFY(!log.contains(Password));
}

QTEST_MAIN(TestCommandLineSystem)
#include "tst_commandline_system.moc"
