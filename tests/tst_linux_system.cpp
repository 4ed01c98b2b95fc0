// Whole Linux installations, updates and a removal, for real: the real sudo, sh, file commands
// and the generated scripts, against the test server; faults and another local user's attacks
// on an existing installation. Each test (and data row) re-runs itself inside a fresh private
// mount namespace in which /tmp, /usr/local, /usr/bin, /usr/share/applications, /usr/share/doc,
// /etc/udev (or its nearest existing parent), /run/sudo and /var/log are overlays or tmpfs, so
// nothing reaches the host.

#include <QtTest>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>


#include <cerrno>
#include <grp.h>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Brand.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "config/CSetupConfig.h"
#include "config/SharedState.h"
#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/PasswordDialogDriver.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

#include <functional>

namespace {

// Where the installation is expected to go. Many expected messages, link targets and file lists
// below spell the same path out as a literal, so a change here has to be carried into those texts
// too.
const QString InstallDir = QStringLiteral("/usr/local/bin/Lumivex");

// A zip archive of the given entries; names ending in "*" are stored executable, and
// "name -> target" is stored as a link.
bool makeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    // makeTree gives its programs the star, while makePackages stores Showrun, AirLume and Volumo
    // without it; runInside still expects these to be executable once installed.
    return MakeZip(path, entries);
}

// An application of the suite: writes its name and library path where the test can see it.
QByteArray program(const QString& name)
{
    // The redirection overwrites /tmp/started, so the file tells of the last program started.
    // printf adds no newline, which lets runInside compare the bytes exactly: the name, one space,
    // then the library path the launch script has set.
    return "#!/bin/sh\nprintf '%s %s' " + name.toUtf8() + " \"$LD_LIBRARY_PATH\" > /tmp/started\n";
}

// An application that prints its name and version on standard output.
QByteArray versioned(const QString& name, const QString& version)
{
    // The output goes to standard output rather than to a file, so startThroughLink can read it
    // back. With "Showrun" and "2" it prints "Showrun 2", which tells an updated program from the
    // old one.
    return "#!/bin/sh\necho " + name.toUtf8() + ' ' + version.toUtf8() + "\n";
}

// What a program started through its /usr/bin launch script prints.
QByteArray startThroughLink(const QString& script)
{
    // Goes through the link in /usr/bin, so the link, the launch script and the program behind it
    // have to work together for the expected text to appear. Standard error and the exit status
    // are not looked at.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/") + script, QStringList());
    // waitForFinished is also false when the process could not be started, so a missing script and
    // a program that hangs for ten seconds both give this text. It equals no program's output, and
    // the comparison in the caller then fails and shows it.
    if (!process.waitForFinished(10000))
        return QByteArray("<did not end>");
    return process.readAllStandardOutput().trimmed();
}

// Another user's program: it leaves a mark with the user it runs as, so that it shows when it
// ever runs.
const QByteArray Planted = "#!/bin/sh\nid -u >> /tmp/planted-ran\n";

// Selects Consola besides the installed products, for an update that adds it.
void addConsola(CLinuxSetupManager&)
{
    // Has to be called from the hook of installVersion, which runs after the shared state was
    // reset and the two usual products were chosen; set earlier, the choice would be lost. Both
    // trees of makeTree carry Consola.zip and its icon, so nothing else is needed to add the
    // product.
    SelectedName[Consola] = QStringLiteral("Lumivex Consola");
    RemoteVersion[Consola] = QStringLiteral("2");
}

// Runs a shell command as the unprivileged user "nobody"; its exit status.
int runAsNobody(const QString& command)
{
    // Sets user and group and drops the supplementary groups as well, because the test runs as
    // root and a group left over from root could still open files. 65534 is also the id that
    // chownToNobody gives, so files handed over there belong to the user who acts here. A refused
    // command shows as a status other than 0.
    return QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                          QStringLiteral("--clear-groups"), QStringLiteral("sh"),
                                                          QStringLiteral("-c"), command});
}

bool chownToNobody(const QString& path)
{
    // chown follows links, so this must not be used on a planted link: it would hand over the
    // link's target. The "planted link" case calls lchown itself for that reason. Changing an
    // owner needs root, which the test is inside its namespace.
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

// The group id of "plugdev", the group the rules give the interfaces.
int plugdevGroup()
{
    // A missing group gives -1. The pattern in udevRulesInside accepts digits alone after GROUP,
    // so on a system without the group the expected "GROUP -1" is never seen and that test fails.
    const struct group* entry = ::getgrnam("plugdev");
    return entry ? int(entry->gr_gid) : -1;
}

// What an installation placed, one line a path: its size and digest, or where it links to.
// Compared before and after a failed run.
QStringList installedFiles()
{
    // Takes in the places an installation writes to, so that two calls compare as plain lists. A
    // root that does not exist adds no lines, and a folder gets a line ending in a slash, so an
    // empty folder that appeared or vanished shows as well.
    QStringList list;
    for (const char* root : {"/usr/local/bin/Lumivex", "/usr/local/lib", "/usr/share/applications",
                             "/usr/share/doc/Lumivex", "/etc/udev/rules.d"}) {
        // Hidden takes in dot files and System takes in dangling links, which QDir otherwise
        // leaves out: leftovers of either kind would go unnoticed. Without the FollowSymlinks flag
        // the walk lists a link to a folder but does not enter it.
        QDirIterator entries(QLatin1String(root), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            const QFileInfo info = entries.fileInfo();
            // The link test comes first because isDir follows links: a link to a folder would
            // otherwise be recorded as a folder, and a changed target would not show.
            if (info.isSymLink())
                list << path + QStringLiteral(" -> ") + info.symLinkTarget();
            else if (info.isDir())
                list << path + QLatin1Char('/');
            else
                list << path + QLatin1Char(' ')
                            + QString::fromLatin1(
                                QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
        }
    }
    // /usr/bin holds the system's own programs too, so the two launch links are looked up by name
    // instead of walking the folder. If a link is gone its target is empty, and the line differs
    // from the one recorded before.
    for (const char* link : {"/usr/bin/Showrun.sh", "/usr/bin/AirLume.sh"})
        list << QLatin1String(link) + QStringLiteral(" -> ") + QFileInfo(QLatin1String(link)).symLinkTarget();
    // The record sits directly in /usr/local, outside the roots walked above, so it is added by
    // hand. Its whole text is compared, not a digest, which makes a difference readable in the
    // test output.
    list << QStringLiteral("record ") + QString::fromUtf8(readAll(QStringLiteral("/usr/local/Lumivex.log")));
    // QDirIterator promises no order, and replaced files may come back in another one. Sorting
    // makes equal contents give equal lists.
    list.sort();
    return list;
}

// A stand-in for a command that root's scripts run through sudo (first on sudo's secure path):
// it runs the real command, and the first time its arguments match pattern it kills, like a
// power loss, the installer (its pid in /tmp/installer.pid) and every process between them.
QByteArray killingCommand(const QByteArray& command, const QByteArray& pattern)
{
    // The real command is called by its /bin path, as its bare name could lead back to this
    // script. It runs before the kill, so the change it makes is on disk while the installer never
    // learns of it. The pattern goes unquoted between two stars of a shell case, so it must hold
    // no blanks. The parent walk cuts /proc/PID/stat after the bracketed name: "812 (sudo) S 790
    // ..." leaves "S 790 ...", whose second field is the parent. The processes between are killed
    // only if the walk met the installer; otherwise they would be strangers.
    return "#!/bin/sh\n/bin/" + command
           + " \"$@\"\nstatus=$?\n"
             "case \"$*\" in *"
           + pattern
           + "*) ;; *) exit $status ;; esac\n"
             "[ -e /tmp/killed ] && exit $status\n"
             "echo \"$*\" > /tmp/killed\n"
             "installer=$(cat /tmp/installer.pid)\n"
             "pids=\nfound=\npid=$PPID\n"
             "while [ \"$pid\" -gt 1 ]; do\n"
             "    pids=\"$pids $pid\"\n"
             "    if [ \"$pid\" = \"$installer\" ]; then found=1; break; fi\n"
             "    pid=$(sed 's/.*) //' /proc/$pid/stat | cut -d' ' -f2)\n"
             "done\n"
             "kill -9 \"$installer\"\n"
             "[ -n \"$found\" ] && kill -9 $pids\n"
             "exit 1\n";
}

// Runs the built installer's command line against the server; what it printed. Its pid is in
// /tmp/installer.pid while it runs.
QByteArray runProgram(const QStringList& arguments, const QString& baseUrl)
{
    // The child starts from the test's environment with the display variables taken out, so a
    // desktop session of the developer has no influence. Temporary, state and home folders all
    // point below /tmp, which is private to the namespace, and SETUP_BASE_URL sends the downloads
    // to the test server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(display));
    environment.insert(QStringLiteral("SETUP_BASE_URL"), baseUrl);
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp/user"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("/tmp/state"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/tmp/home"));
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.start(QStringLiteral(SETUP_BINARY_DIR "/setup_win_lumivex"), arguments);
    // Returned as output, so the caller's check on the expected text fails and prints it.
    if (!installer.waitForStarted())
        return "<not started>";
    // killingCommand reads this file to know whom to kill. The pid is known once the process has
    // started, so the file is written here and not before.
    writeAll(QStringLiteral("/tmp/installer.pid"), QByteArray::number(installer.processId()));
    // Closing standard input gives the program an end of file, so a question it might ask cannot
    // hold up the test until the time limit.
    installer.closeWriteChannel();
    // Being killed from inside by killingCommand also ends this wait at once. The two minutes
    // bound a run that hangs; what it printed up to then is still returned.
    if (!installer.waitForFinished(120000))
        installer.kill();
    // Error output follows the standard output as a block, so the order of lines between the two
    // streams is lost. The callers look for single texts in it, not for an order.
    return installer.readAllStandardOutput() + installer.readAllStandardError();
}

} // namespace

class TestLinuxSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeInstallationAndRemoval();
    void udevRulesApplyToTheInterfaces();
    void removalKeepsTheUsersFiles();
    void faultsLeaveInstallationWorking_data();
    void faultsLeaveInstallationWorking();
    void nobodyButRootChangesWhatRootRuns_data();
    void nobodyButRootChangesWhatRootRuns();
    void anotherUserPlantsNothing_data();
    void anotherUserPlantsNothing();
    void customAfterDefaultTakesTheInstalledProducts();

private:
    void runInside();
    // Runs this test function again in a private mount namespace of its own (see
    // RunInPrivateNamespace); inside it, calls inside. Outside, logs what udev said.
    void runInNamespace(void (TestLinuxSystem::*inside)());
    void udevRulesInside();
    void keptFilesInside();
    // Installs only the USB drivers through the real sudo, from packages served by the test.
    void installDriversOnly();
    // Contents with no version in them, for the tests that look at where files go. It includes
    // Volumo, the manuals and the profiles, which makeTree leaves out.
    void makePackages(const QString& root);
    // The packages of Showrun and Airlume with every file marked with the version.
    void makeTree(const QString& root, const QString& version);
    // Sets up the server and then calls runWizard twice, so that the second window finds what the
    // first one installed.
    void customAfterDefaultInside();
    // One start of the program's window against the server: configuration, wizard, and a run
    // of the kind given (the check boxes as the wizard proposes them); what Custom ticked.
    QList<int> runWizard(bool custom);
    // The common start of the runs inside: stand-ins, folders, and the selection.
    void prepareSystem();
    // One installation run of Showrun and Airlume in version "version"; its result message.
    QString installVersion(HttpTestServer& server, const QString& root, const QString& version,
                           const std::function<void(CLinuxSetupManager&)>& during = {});
};

void TestLinuxSystem::initTestCase()
{
    LoadResourcesAndTexts();
}

// Has nothing to do in the outer process: the call there carries out the re-run, and the body
// belongs to the inner one.
void TestLinuxSystem::wholeInstallationAndRemoval()
{
    if (RunInPrivateNamespace())
        runInside();
}

// Lays out what the server offers: common packages at the top, Linux packages under Lin and the
// brand's files under OEM/lumivex. The contents are short distinct words such as "qt core" or
// "ftdi", so that a file found later can be told by its text.
void TestLinuxSystem::makePackages(const QString& root)
{
    // QVERIFY2 returns from the function it stands in, here the lambda. A failed archive is
    // recorded as a test failure with its name, while makePackages goes on with the next one.
    const auto zip = [&root](const QString& name, const QList<QPair<QString, QByteArray>>& entries) {
        QVERIFY2(makeZip(root + QLatin1Char('/') + name, entries), qPrintable(name));
    };
    zip(QStringLiteral("Common.zip"), {{"Readme.txt", "read me"}, {"System/fixtures.db", "db"}, {"Tools/tool.bin", "tool"}});
    zip(QStringLiteral("Firmwares.zip"), {{"Firmwares/box.bin", "firmware"}});
    QVERIFY(writeAll(root + QStringLiteral("/Firmwares.ini"), "[Box]\nVersion=3\n"));
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/lumivex.cfg"), "brand"));
    zip(QStringLiteral("Manuals.zip"), {{"Manuals/Showrun.pdf", "manual"}});
    zip(QStringLiteral("Profiles.zip"), {{"Profiles/spot.xml", "<profile/>"}});
    // The folders inside the archive become the library path: runInside finds this file again
    // below /usr/local/lib and expects its folder first in LD_LIBRARY_PATH.
    zip(QStringLiteral("Lin/Qt.zip"), {{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5", "qt core"}});
    zip(QStringLiteral("Lin/Showrun.zip"), {{"Showrun", program("Showrun")}});
    zip(QStringLiteral("Lin/AirLume.zip"), {{"AirLume", program("AirLume")}});
    zip(QStringLiteral("Lin/Volumo.zip"), {{"Volumo", program("Volumo")}});
    zip(QStringLiteral("Lin/Volumo_Data.zip"), {{"Volumo_Data/scene.dat", "scene"}});
    // The file is called Setup in the archive, yet the installed folder must hold
    // setup_win_lumivex and no Setup; runInside checks both names.
    zip(QStringLiteral("Lin/Setup.zip"), {{"Setup", program("Setup")}});
    // The archive holds the libraries under their full version numbers. The installation has to
    // make them reachable by the shorter names too: libftd2xx.so must read "ftdi" and
    // libusb-0.1.so.4 must read "usb".
    zip(QStringLiteral("Lin/Drivers.zip"), {{"libftd2xx.so.1.3.6", "ftdi"}, {"libusb-0.1.so.4.4.4", "usb"}});
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/Showrun.ico"), "icon S"));
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/AirLume.ico"), "icon A"));
}

void TestLinuxSystem::runInside()
{
    // "service udev restart" runs from a script through sudo, whose secure path starts with
    // /usr/local/sbin: a recording stand-in goes there, inside the private /usr/local.
    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\necho \"$@\" >> /tmp/service.log\n", true));
    // A system with udev has its rules folder.
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    // /usr/local starts out with the host's contents showing through, so an installation on the
    // host would turn this first installation into an update. Stopping here makes that plain.
    QVERIFY(!QFileInfo::exists(InstallDir));

    // The manager takes its temporary folder from TMPDIR, so this comes before the first manager
    // is made; the comparison with /tmp/user/LxSetupTemp below depends on it.
    qputenv("TMPDIR", "/tmp/user");
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    makePackages(QStringLiteral("/tmp/server"));
    HttpTestServer server(QStringLiteral("/tmp/server"));
    QVERIFY(server.start());

    ResetSharedState();
    SelectBrand(1);
    BaseUrl = server.baseUrl();
    // An empty name means that a product is not chosen. Clearing the whole array first leaves
    // exactly the three products named next, whatever the reset or the brand filled in.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p].clear();
    SelectedName[Showrun] = QStringLiteral("Lumivex Showrun");
    SelectedName[Airlume] = QStringLiteral("Lumivex Airlume");
    SelectedName[Volumo] = QStringLiteral("Lumivex Volumo");
    // The drivers bring the udev rules and the two USB libraries that are checked further down;
    // the manuals bring the documentation link.
    OptionSelected[Manuals] = OptionSelected[Profiles] = OptionSelected[Drivers] = true;

    // Installation, as the program runs it.
    {
        CLinuxSetupManager manager;
        QCOMPARE(manager.m_tempDir, QStringLiteral("/tmp/user/LxSetupTemp"));
        manager.MakeTempDir();
        manager.LoadInstallPath();
        // With no record in /usr/local there is no earlier folder. The same check after the
        // removal shows that the program is back in this state.
        QVERIFY(manager.m_previousInstallDir.isEmpty());
        // Both spies are connected before Install starts, since messages sent during the call
        // would otherwise be lost.
        QSignalSpy messages(&manager, &CSetupManager::message);
        QSignalSpy done(&manager, &CSetupManager::done);
        // Root needs no password for sudo, but the program may still ask. The driver answers such
        // a dialog with an arbitrary text, because an unanswered one would block the run.
        manager.m_passwordSource = CPwdDlg::Source(nullptr);
        PasswordDialogDriver driver({QStringLiteral("root needs none")});
        manager.Install();
        // Install may emit done before it returns, or later from the event loop. Waiting for a
        // signal that has already come would last the full minute and fail, hence the count first.
        QVERIFY(done.count() == 1 || done.wait(60000));
        // The result is compared as a whole with the text the program shows, the folder and the
        // blanks around it included. A change of wording in the program has to be repeated in the
        // tests.
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull ( /usr/local/bin/Lumivex )."));
        // No RemoveTempDir was called here: a successful installation clears its temporary folder
        // by itself. After the removal below the test makes that call.
        QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    }

    // The lists below name files from each chosen package, so a package that was fetched but not
    // unpacked shows by the file that is missing.
    const QDir dir(InstallDir);
    for (const char* file : {"Versions.ini", "Readme.txt", "System/fixtures.db", "Tools/tool.bin", "Firmwares/box.bin",
                             "Firmwares.ini", "lumivex.cfg", "Manuals/Showrun.pdf", "Profiles/spot.xml", "Showrun.ico",
                             "AirLume.ico", "Volumo_Data/scene.dat"})
        QVERIFY2(QFileInfo(dir.filePath(QLatin1String(file))).isFile(), file);
    for (const char* file : {"Showrun", "Showrun.sh", "AirLume", "AirLume.sh", "Volumo", "setup_win_lumivex",
                             "setup_win_lumivex.sh"})
        QVERIFY2(QFileInfo(dir.filePath(QLatin1String(file))).isExecutable(), file);
    // The packages themselves must not stay behind in the installation folder.
    QVERIFY(dir.entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
    QVERIFY(!dir.exists(QStringLiteral("Setup")));
    // No remote versions were set for this run, so just the start of the first line is certain.
    // The tests using installVersion set versions and compare the whole file.
    QCOMPARE(readAll(dir.filePath(QStringLiteral("Versions.ini"))).left(8), QByteArray("Showrun="));
    // The record is this one line without a newline at its end. A later start finds the
    // installation through it.
    QCOMPARE(readAll(QStringLiteral("/usr/local/Lumivex.log")), QByteArray("Path=/usr/local/bin/Lumivex"));

    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Showrun.sh")).symLinkTarget(), dir.filePath(QStringLiteral("Showrun.sh")));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/AirLume.sh")).symLinkTarget(), dir.filePath(QStringLiteral("AirLume.sh")));
    QVERIFY(readAll(QStringLiteral("/usr/share/applications/showrun.desktop"))
                .contains("\nExec=/usr/local/bin/Lumivex/Showrun.sh\n"));
    QVERIFY(QFile::exists(QStringLiteral("/usr/share/applications/airlume.desktop")));
    QVERIFY(readAll(QStringLiteral("/etc/udev/rules.d/60-Lumivex.rules")).contains("ATTR{idProduct}==\"a1df\""));
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/libQt5Core.so.5")), QByteArray("qt core"));
    // Read by the short name, so this follows whatever the short name is, link or copy, and checks
    // the text behind it.
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/libftd2xx.so")), QByteArray("ftdi"));
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/libusb-0.1.so.4")), QByteArray("usb"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/share/doc/Lumivex/Manuals")).symLinkTarget(), dir.filePath(QStringLiteral("Manuals")));
    // The whole log is compared, so a second restart of udev in the same installation would fail
    // here too.
    QCOMPARE(readAll(QStringLiteral("/tmp/service.log")), QByteArray("udev restart\n"));

    // The menu command starts the application with the toolkit libraries on its path.
    QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/Showrun.sh"), {}), 0);
    // Shows that the launch script was used, since the program itself sets no path. The toolkit
    // folder has to come before /usr/local/lib, and the test's own environment must add nothing.
    QCOMPARE(readAll(QStringLiteral("/tmp/started")), QByteArray("Showrun /usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib"));

    // Removal in a later run of the program, which finds the folder through the record.
    ResetSharedState();
    // The names are set again because the reset stands for a new process, and the removal works on
    // the products named here.
    SelectBrand(1);
    SelectedName[Showrun] = QStringLiteral("Lumivex Showrun");
    SelectedName[Airlume] = QStringLiteral("Lumivex Airlume");
    SelectedName[Volumo] = QStringLiteral("Lumivex Volumo");
    {
        CLinuxSetupManager manager;
        // Deliberately a wrong folder: the removal must go by the path LoadInstallPath reads from
        // the record, and not by this value.
        manager.m_installDir = QStringLiteral("/somewhere/else");
        manager.LoadInstallPath();
        QCOMPARE(manager.m_previousInstallDir, InstallDir);
        QSignalSpy messages(&manager, &CSetupManager::message);
        manager.m_passwordSource = CPwdDlg::Source(nullptr);
        PasswordDialogDriver driver({QStringLiteral("root needs none")});
        manager.Uninstall();
        // The first message announces the step and the last one carries the result. Messages in
        // between are left open.
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Uninstall"));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull"));
        manager.RemoveTempDir();
    }

    // Whole folders such as System and Volumo_Data are checked here, so a file left in one of them
    // would show as well.
    for (const char* gone : {"Versions.ini", "Readme.txt", "System", "Tools", "Firmwares.ini", "lumivex.cfg", "Manuals",
                             "Showrun", "Showrun.sh", "AirLume", "AirLume.sh", "Volumo", "Volumo_Data",
                             "setup_win_lumivex", "setup_win_lumivex.sh"})
        QVERIFY2(!QFileInfo::exists(dir.filePath(QLatin1String(gone))), gone);
    // exists follows links and is false for a link whose target is gone. Asking isSymLink too
    // catches a dangling link left in /usr/bin or in the library folder.
    for (const char* gone : {"/usr/bin/Showrun.sh", "/usr/bin/AirLume.sh", "/usr/share/applications/showrun.desktop",
                             "/usr/share/applications/airlume.desktop", "/usr/local/lib/Qt", "/usr/local/lib/libftd2xx.so",
                             "/usr/local/lib/libftd2xx.so.1.3.6", "/usr/local/lib/libusb-0.1.so.4",
                             "/usr/local/lib/libusb-0.1.so.4.4.4"})
        QVERIFY2(!QFileInfo(QLatin1String(gone)).exists() && !QFileInfo(QLatin1String(gone)).isSymLink(), gone);
    // Nothing of the installation is left: not the folder, the rules, the documentation nor
    // the record, so the next start offers a first installation.
    for (const char* gone : {"/usr/local/bin/Lumivex", "/etc/udev/rules.d/60-Lumivex.rules", "/usr/share/doc/Lumivex",
                             "/usr/local/Lumivex.log"})
        QVERIFY2(!QFileInfo(QLatin1String(gone)).exists() && !QFileInfo(QLatin1String(gone)).isSymLink(), gone);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/user/LxSetupTemp")));
    {
        // A fresh manager, so that nothing remembered by the one that did the removal can hide a
        // record still on disk.
        CLinuxSetupManager nextStart;
        nextStart.LoadInstallPath();
        QVERIFY(nextStart.m_previousInstallDir.isEmpty());
    }
}

// A pointer to a member function lets the tests share this detour. The output parameter is filled
// in the outer process, after the inner run has ended.
void TestLinuxSystem::runInNamespace(void (TestLinuxSystem::*inside)())
{
    QString output;
    // Inside, the call returns at once with true and the test body follows; the loop below belongs
    // to the outer process.
    if (RunInPrivateNamespace(&output)) {
        (this->*inside)();
        return;
    }
    // What udev said about the interfaces, for the log.
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("60-Lumivex.rules:")))
            qInfo("%s", qPrintable(line.trimmed()));
}

// Shared by the tests that need an installation but no products. It checks with QVERIFY, which
// leaves this function and not the caller, so each caller has to ask QTest::currentTestFailed
// before going on. The server lives as long as this call, so nothing can be fetched afterwards.
void TestLinuxSystem::installDriversOnly()
{
    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\n", true));
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    qputenv("TMPDIR", "/tmp/user");
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    makePackages(QStringLiteral("/tmp/server"));
    HttpTestServer server(QStringLiteral("/tmp/server"));
    QVERIFY(server.start());

    ResetSharedState();
    SelectBrand(1);
    BaseUrl = server.baseUrl();
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p].clear();
    // Without applications and with all names empty, the driver option below is what gives the run
    // something to do.
    AppsSelected = false;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = o == Drivers;
    CLinuxSetupManager manager;
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    manager.Install();
    QVERIFY(done.count() == 1 || done.wait(60000));
    // The result text is not examined. The callers check what they depend on: the rules file in
    // one case, its exact contents in the other.
    QVERIFY(QFileInfo(InstallDir).isDir());
}

// A removal takes what the installation placed and leaves what the user put into the folder,
// and says so.
void TestLinuxSystem::removalKeepsTheUsersFiles()
{
    runInNamespace(&TestLinuxSystem::keptFilesInside);
}

void TestLinuxSystem::keptFilesInside()
{
    // Installs drivers and no products, so nothing but the user's folder can be left in the
    // installation folder at the end.
    installDriversOnly();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QFile::exists(QStringLiteral("/etc/udev/rules.d/60-Lumivex.rules")));
    // The blank in the folder's name is intended: the path goes through the removal and into its
    // message, and has to come out in one piece.
    QVERIFY(writeAll(InstallDir + QStringLiteral("/My shows/Finale.shw"), "show"));

    ResetSharedState();
    SelectBrand(1);
    // Names each product as the brand offers it, though none is installed. The removal has to cope
    // with products that have no files there.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = OfferedName[p];
    CLinuxSetupManager manager;
    manager.LoadInstallPath();
    QCOMPARE(manager.m_previousInstallDir, InstallDir);
    QSignalSpy messages(&manager, &CSetupManager::message);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    manager.Uninstall();

    // The message gives the kept file relative to the folder, and it still begins as a success:
    // leaving a user's files is not a failed removal.
    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("Successfull\n\nThe folder /usr/local/bin/Lumivex was kept: it holds files that were not "
                            "installed.\nMy shows/Finale.shw"));
    // A single entry is left, so the files of the installation, Versions.ini included, have gone
    // although the folder itself stays.
    QCOMPARE(QDir(InstallDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"My shows"});
    QCOMPARE(readAll(InstallDir + QStringLiteral("/My shows/Finale.shw")), QByteArray("show"));
    // Keeping the folder must not keep the rest: the record goes too, so the next start does not
    // take the remaining folder for an installation.
    for (const char* gone : {"/etc/udev/rules.d/60-Lumivex.rules", "/usr/local/Lumivex.log", "/usr/local/lib/libftd2xx.so"})
        QVERIFY2(!QFileInfo(QLatin1String(gone)).exists() && !QFileInfo(QLatin1String(gone)).isSymLink(), gone);
}

// The rules file that a driver installation puts in place, as udev itself evaluates it for a
// USB device being added: the supported interfaces get their group and mode, others nothing.
void TestLinuxSystem::udevRulesApplyToTheInterfaces()
{
    // The decision to skip is made in the outer process, before a namespace is built. In the
    // re-run the first condition is false and the search is not repeated.
    if (!InsidePrivateNamespace() && QStandardPaths::findExecutable(QStringLiteral("udevadm")).isEmpty())
        QSKIP("No udevadm (Debian package udev): the rules cannot be evaluated");
    // Outside, this also logs the rule lines that the inner process printed for each device.
    runInNamespace(&TestLinuxSystem::udevRulesInside);
}

void TestLinuxSystem::udevRulesInside()
{
    // Comes before the mounts below, so that the installation runs on the system as it is and just
    // the evaluation sees the made-up one.
    installDriversOnly();
    if (QTest::currentTestFailed())
        return;
    const QString rules = QStringLiteral("/etc/udev/rules.d/60-Lumivex.rules");
    // The rule numbers expected below are line numbers of this file. The comparison with the
    // stored copy makes sure that they refer to the text they were written for.
    QCOMPARE(readAll(rules), expectedFile(QStringLiteral(SETUP_TEST_DATA_DIR "/linux/drivers-without-applications"),
                                          QStringLiteral("60-Lumivex.rules")));

    // udev's view of the machine, private to this namespace: a sysfs with the test devices,
    // no rules but the installed ones, and /dev and /run for what udev records.
    QVERIFY(::mount("tmpfs", "/sys", "tmpfs", 0, "mode=755") == 0);
    // An empty tmpfs over this folder hides the system's own rules, whose group or mode for USB
    // devices could cover up those of the installed file. The check makes a missing mount point
    // fail with its own message.
    QVERIFY(QFileInfo(QStringLiteral("/usr/lib/udev/rules.d")).isDir());
    QVERIFY(::mount("tmpfs", "/usr/lib/udev/rules.d", "tmpfs", 0, "mode=755") == 0);
    // An overlay keeps what is in /dev and /run readable and sends writes to the private layer.
    // The upper and work folders must lie on the same file system, so both are made below one
    // layer folder; for /dev that is /tmp/.layers/dev.
    for (const char* target : {"/dev", "/run"}) {
        const QString layer = QStringLiteral("/tmp/.layers") + QLatin1String(target);
        QVERIFY(QDir().mkpath(layer + QStringLiteral("/upper")) && QDir().mkpath(layer + QStringLiteral("/work")));
        const QByteArray options = QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work")
                                       .arg(QLatin1String(target), layer).toLocal8Bit();
        QVERIFY2(::mount("overlay", target, "overlay", 0, options.constData()) == 0, target);
    }
    // Part of the sysfs layout that udev expects; the subsystem links of the devices lead to its
    // parent, /sys/bus/usb.
    QVERIFY(QDir().mkpath(QStringLiteral("/sys/bus/usb/devices")));

    // Describes one made-up device by the two ids the rules match on, as the hexadecimal text that
    // sysfs shows.
    struct Device
    {
        const char* vendor;
        const char* product;
        int ruleLine;  // the line of the rules file that applies, 0 for none
    };
    // The last two are near misses. 0403:6001 shares its vendor with the first two, and 0483:9320
    // joins the third one's vendor to the first one's product, so a rule that matched on vendor or
    // product alone would show.
    const Device devices[] = {{"0403", "9320", 1}, {"0403", "9321", 2}, {"0483", "a1df", 3},
                              {"0403", "6001", 0}, {"0483", "9320", 0}};
    int number = 0;
    for (const Device& device : devices) {
        ++number;
        // A path of its own for each device, 1-1 to 1-5, so nothing recorded for one can be
        // mistaken for another.
        const QString path = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(number);
        // The properties the kernel would report for a USB device. The number in DEVNAME is padded
        // to three digits: device 2 has MINOR=2 and DEVNAME=bus/usb/001/002.
        QVERIFY(writeAll(path + QStringLiteral("/uevent"),
                         QStringLiteral("MAJOR=189\nMINOR=%1\nDEVNAME=bus/usb/001/%2\nDEVTYPE=usb_device\n")
                             .arg(number)
                             .arg(number, 3, 10, QLatin1Char('0'))
                             .toUtf8()));
        // sysfs attributes end in a newline, so the files do too; the rules compare the ids
        // through ATTR.
        QVERIFY(writeAll(path + QStringLiteral("/idVendor"), QByteArray(device.vendor) + '\n'));
        QVERIFY(writeAll(path + QStringLiteral("/idProduct"), QByteArray(device.product) + '\n'));
        // udev takes the subsystem from the last part of this link's target, here "usb". The five
        // steps up lead from 1-N through usb1, 0000:00:14.0, pci0000:00 and devices to /sys.
        QVERIFY(QFile::link(QStringLiteral("../../../../../bus/usb"), path + QStringLiteral("/subsystem")));

        QProcess udevadm;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The devices live on a tmpfs, not on the kernel's sysfs.
        environment.insert(QStringLiteral("SYSTEMD_DEVICE_VERIFY_SYSFS"), QStringLiteral("0"));
        udevadm.setProcessEnvironment(environment);
        // The report on the rules and the resulting properties may come on different streams.
        // Merged, one text holds all that is searched below.
        udevadm.setProcessChannelMode(QProcess::MergedChannels);
        // The test command works out what the rules would do for an added device and reports it,
        // with no device having to exist.
        udevadm.start(QStringLiteral("udevadm"), {QStringLiteral("test"), QStringLiteral("--action=add"), path});
        QVERIFY(udevadm.waitForFinished(60000));
        const QString output = QString::fromUtf8(udevadm.readAll());
        const QString id = QStringLiteral("%1:%2").arg(QLatin1String(device.vendor), QLatin1String(device.product));
        // Shows that udev accepted the made-up device. Without this, the two devices that expect
        // no rule would also pass if udev had not read them at all.
        QVERIFY2(output.contains(QStringLiteral("SUBSYSTEM=usb")), qPrintable(id + QLatin1Char('\n') + output));

        // Captures the line of the rules file and the setting made there. "60-Lumivex.rules:2 MODE
        // 0666" becomes "2 MODE 0666" in the set. A set is used because neither the order of the
        // reports nor a repetition matters.
        const QRegularExpression applied(QStringLiteral("60-Lumivex\\.rules:(\\d+) (MODE 0666|GROUP \\d+)"));
        QSet<QString> seen;
        auto matches = applied.globalMatch(output);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            seen << match.captured(1) + QLatin1Char(' ') + match.captured(2);
            // Goes to standard output so that runInNamespace can find it in the outer process: the
            // line holds the file name and colon it searches for.
            printf("%s %s\n", qPrintable(id), qPrintable(match.captured(0)));
        }
        QSet<QString> expected;
        if (device.ruleLine) {
            expected << QStringLiteral("%1 MODE 0666").arg(device.ruleLine)
                     << QStringLiteral("%1 GROUP %2").arg(device.ruleLine).arg(plugdevGroup());
        }
        // Equality and not inclusion: a second rule line that applied to the same device would
        // fail as well.
        QVERIFY2(seen == expected, qPrintable(id + QLatin1Char('\n') + output));
    }
    // printf keeps its text in a buffer when the output is a pipe, as it is read by the outer
    // process. Flushing hands it over before the test goes on to its end.
    fflush(stdout);
}

// Two trees that differ in their contents alone let a single file show which version it came from.
// Setup.zip is the same in both. There are no manuals, profiles or Volumo here, so a test using
// these trees has to leave those unselected.
void TestLinuxSystem::makeTree(const QString& root, const QString& version)
{
    // As bytes, for joining to the contents; the programs take the version as a QString through
    // versioned.
    const QByteArray v = version.toUtf8();
    const auto zip = [&root](const QString& name, const QList<QPair<QString, QByteArray>>& entries) {
        QVERIFY2(makeZip(root + QLatin1Char('/') + name, entries), qPrintable(name));
    };
    zip(QStringLiteral("Common.zip"), {{"Readme.txt", "read me " + v}, {"System/fixtures.db", "db " + v}});
    zip(QStringLiteral("Firmwares.zip"), {{"Firmwares/box.bin", "firmware " + v}});
    QVERIFY(writeAll(root + QStringLiteral("/Firmwares.ini"), "[Box]\nVersion=" + v + "\n"));
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/lumivex.cfg"), "brand " + v));
    zip(QStringLiteral("Lin/Qt.zip"), {{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5", "qt core " + v}});
    zip(QStringLiteral("Lin/Showrun.zip"), {{"Showrun*", versioned(QStringLiteral("Showrun"), version)}});
    zip(QStringLiteral("Lin/AirLume.zip"), {{"AirLume*", versioned(QStringLiteral("AirLume"), version)}});
    // Present in both trees but not chosen by installVersion. It is fetched when a hook selects it
    // through addConsola.
    zip(QStringLiteral("Lin/Consola.zip"), {{"Consola*", versioned(QStringLiteral("Consola"), version)}});
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/Consola.ico"), "icon C " + v));
    zip(QStringLiteral("Lin/Setup.zip"), {{"Setup*", program(QStringLiteral("Setup"))}});
    zip(QStringLiteral("Lin/Drivers.zip"), {{"libftd2xx.so.1.3.6", "ftdi " + v}, {"libusb-0.1.so.4.4.4", "usb " + v}});
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/Showrun.ico"), "icon S " + v));
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/AirLume.ico"), "icon A " + v));
}

// Common ground for the three tests that update an installation. It makes files and no server:
// each test starts its own on /tmp/v1.
void TestLinuxSystem::prepareSystem()
{
    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\necho \"$@\" >> /tmp/service.log\n", true));
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    qputenv("TMPDIR", "/tmp/user");
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    // Both trees are built before anything is installed. The tests then alter files in /tmp/v2
    // alone, so version 1 installs from untouched packages.
    makeTree(QStringLiteral("/tmp/v1"), QStringLiteral("1"));
    makeTree(QStringLiteral("/tmp/v2"), QStringLiteral("2"));
    // What the command line fetches first.
    for (const char* version : {"1", "2"}) {
        // The runs through installVersion set names and versions directly. The real program
        // started by runProgram reads them from these files, so they must agree with what makeTree
        // packed.
        const QString root = QStringLiteral("/tmp/v") + QLatin1String(version);
        QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/lumivex.ini"),
                         "Logo=logo.png\nShowrun=Lumivex Showrun\nAirlume=Lumivex Airlume\nD:Showrun\n"));
        QVERIFY(writeAll(root + QStringLiteral("/Versions.ini"),
                         QByteArray("Showrun=") + version + "\nAirlume=" + version + "\n"));
        QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/logo.png"), "png"));
    }
}

// Runs in the test's own process and gives back the text a user would see. A hook can change the
// manager or the selection just before the start; a text in angle brackets stands for a run that
// brought no result.
QString TestLinuxSystem::installVersion(HttpTestServer& server, const QString& root, const QString& version,
                                        const std::function<void(CLinuxSetupManager&)>& during)
{
    // The same server serves the first version and then the second, as a real address would after
    // a release. Faults a test has set on the server stay in force.
    server.setRoot(root);
    // Each call stands for a new start of the program, so nothing chosen or found in the previous
    // run may carry over.
    ResetSharedState();
    SelectBrand(1);
    BaseUrl = server.baseUrl();
    SelectedName[Showrun] = QStringLiteral("Lumivex Showrun");
    SelectedName[Airlume] = QStringLiteral("Lumivex Airlume");
    RemoteVersion[Showrun] = RemoteVersion[Airlume] = version;
    // Version "1" counts as a first installation with nothing installed; any other version is
    // taken as an update from "1". A test must therefore install version 1 before it asks for
    // another.
    InstalledVersion[Showrun] = InstalledVersion[Airlume] = version == QLatin1String("1") ? QString() : QStringLiteral("1");
    AppsSelected = true;
    // Options are off by default, in line with what the trees hold. A hook can switch Drivers on
    // afterwards, as makeTree supplies that package.
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = false;

    CLinuxSetupManager manager;
    QSignalSpy messages(&manager, &CSetupManager::message);
    QSignalSpy done(&manager, &CSetupManager::done);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    // The hook runs once the state is complete and the manager exists, yet before anything is
    // requested. Whatever it sets, such as a time limit, a key or another product, is not
    // overwritten by the lines above.
    if (during)
        during(manager);
    // As the window starts it: the server's package list first (none unless a row lays one).
    manager.StartInstall();
    // As in the other runs the count is looked at first, because the result may be there already.
    // Two minutes leave room for the stalled downloads.
    if (done.count() == 0 && !done.wait(120000))
        return QStringLiteral("<no result>");
    // The last message is the result; the earlier ones report progress.
    return messages.last().at(0).toString();
}

void TestLinuxSystem::faultsLeaveInstallationWorking_data()
{
    // The key picks the branches in the test, and those beginning with "kill " take the path with
    // the separate process. A new key without a branch would be an ordinary update that succeeds,
    // and the row would fail.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");  // part of the result after "Failed"

    // Reasons are searched for as part of the result. An empty one asks for the bare "Failed",
    // except in the kill rows, which do not use it. A reason that ends in a blank, as after
    // Lumivex/Showrun, keeps Showrun.sh from matching.
    QTest::newRow("404 twice") << "404" << "WARNING - Missing files :\n\nShowrun.zip\n\nNothing was changed";
    QTest::newRow("dropped mid-body twice") << "drop" << "Showrun.zip\n\nNothing was changed";
    QTest::newRow("stall beyond the limit") << "stall" << "Showrun.zip\n\nNothing was changed";
    QTest::newRow("disk too small") << "tmpfs" << "There is not enough room for the installation in /usr/local/bin/Lumivex";
    QTest::newRow("damaged archive, no package list") << "damaged" << "Showrun.zip\n\nNothing was changed";
    QTest::newRow("root command exits non-zero") << "readonly" << "the administrator cannot write to /usr/local/bin/Lumivex";
    QTest::newRow("cancel during the downloads") << "cancel" << "";
    QTest::newRow("temporary folder mounted noexec") << "noexec" << "mounted noexec";
    // Faults that used to strike after the changes began.
    QTest::newRow("immutable installed file") << "immutable"
                                              << "The administrator cannot change /usr/local/bin/Lumivex/Showrun ";
    QTest::newRow("/usr/local/lib full") << "lib full"
                                         << "There is not enough room for the installation in /usr/local/lib:";
    QTest::newRow("/usr/local/lib read-only") << "lib readonly"
                                              << "The administrator cannot change /usr/local/lib ";
    QTest::newRow("menu folder read-only") << "menu readonly"
                                           << "The administrator cannot change /usr/share/applications ";
    QTest::newRow("link entry in a listed archive") << "link entry"
                                                    << "Unpacking Common.zip failed: the entry Firmwares is a link";
    QTest::newRow("temporary folder full") << "temp full"
                                           << "the temporary folder /tmp/user/LxSetupTemp is full";
    QTest::newRow("temporary folder fills during the downloads")
        << "temp full download"
        << "Showrun.zip could not be downloaded: the temporary folder /tmp/user/LxSetupTemp is full (";
    QTest::newRow("a line of the post-install script fails")
        << "script fails"
        << "The script postinstall.sh did not place: /usr/share/applications/showrun.desktop.\n\n"
           "The previous installation was restored.";
    QTest::newRow("the post-install script cuts a toolkit library short")
        << "library cut short"
        << "The script postinstall.sh did not place: /usr/local/lib/Qt/5.14.2/gcc_64/lib/libQt5Core.so.5.\n\n"
           "The previous installation was restored.";
    QTest::newRow("kill -9 during the removal") << "kill removal"
                                                << "";
    QTest::newRow("kill -9 during the placement") << "kill placement"
                                                  << "";
    QTest::newRow("kill -9 during the post-install script") << "kill postinstall"
                                                            << "";
}

// Each fault hits an update of a working installation of two products: the update fails with
// its reason and the installation stays as it was.
void TestLinuxSystem::faultsLeaveInstallationWorking()
{
    // The data is fetched before the namespace is entered, so this happens in both processes.
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    if (!RunInPrivateNamespace())
        return;
    prepareSystem();
    // This must be mounted before the first installation, as a mount over an existing one would
    // hide it. One megabyte holds version 1. The new Showrun unpacks to a little over 4 MiB,
    // because 4 << 20 blanks follow a "#", which the shell would read as a comment.
    if (fault == QLatin1String("tmpfs")) {
        QVERIFY(QDir().mkpath(InstallDir));
        QVERIFY(::mount("tmpfs", QFile::encodeName(InstallDir).constData(), "tmpfs", 0, "size=1m,mode=755") == 0);
        // The new Showrun no longer fits.
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Lin/Showrun.zip"),
                        {{"Showrun*", versioned(QStringLiteral("Showrun"), QStringLiteral("2")) + "#" + QByteArray(4 << 20, ' ')}}));
    }
    // Also mounted before version 1 goes in, so the old library lies on the small file system. The
    // new one has 2 << 20 bytes of padding, twice the size of the whole mount.
    if (fault == QLatin1String("lib full")) {
        // Room for the old libraries, not for the new ones as well.
        QVERIFY(::mount("tmpfs", "/usr/local/lib", "tmpfs", 0, "size=1m,mode=755") == 0);
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Lin/Qt.zip"),
                        {{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5", "qt core 2" + QByteArray(2 << 20, ' ')}}));
    }
    HttpTestServer server(QStringLiteral("/tmp/v1"));
    QVERIFY(server.start());
    // An installation that works is the starting point of every row; if this fails, the fault
    // below would prove nothing.
    QCOMPARE(installVersion(server, QStringLiteral("/tmp/v1"), QStringLiteral("1")),
             QStringLiteral("Successfull ( /usr/local/bin/Lumivex )."));
    // Taken after version 1 is in place and before the fault is set up, so it is the state that
    // has to be there again at the end.
    const QStringList installed = installedFiles();
    const QByteArray versions = readAll(InstallDir + QStringLiteral("/Versions.ini"));
    // All products have a line, in the program's own order, and an empty value means not
    // installed. The text is kept and compared again after the fault.
    QCOMPARE(versions, QByteArray("Showrun=1\nConsola=\nConsola2=\nBrixel=\nAirlume=1\nVolumo="));
    QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), QByteArray("Showrun 1"));

    // The first group of faults strikes this one package on the server. The other packages arrive
    // normally, so the failure must name Showrun.zip.
    const QString package = QStringLiteral("/Lin/Showrun.zip");
    std::function<void(CLinuxSetupManager&)> during;
    if (fault == QLatin1String("404")) {
        server.setStatus(package, 404);
    } else if (fault == QLatin1String("drop")) {
        // The connection ends after 20 bytes, in the middle of the archive.
        server.setDropAfter(package, 20);
    } else if (fault == QLatin1String("stall")) {
        server.setStallAfter(package, 20);
        // The limit for a silent connection is cut to half a second, so the row does not have to
        // sit out the normal one.
        during = [](CLinuxSetupManager& manager) { manager.m_downloader.m_stallLimitMs = 500; };
    } else if (fault == QLatin1String("damaged")) {
        // Begins with the signature of a zip entry, so the first four bytes look right and the
        // damage lies in the 200 bytes after them.
        server.setBody(package, QByteArray("PK\x03\x04") + QByteArray(200, '\x7f'));
    } else if (fault == QLatin1String("readonly")) {
        const QByteArray dir = QFile::encodeName(InstallDir);
        // Two mounts are needed, as the kernel ignores the read-only flag when a bind mount is
        // made and takes it on the remount. Root ignores file modes, but a read-only mount holds
        // for root as well.
        QVERIFY(::mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) == 0);
        QVERIFY(::mount(nullptr, dir.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
    } else if (fault == QLatin1String("noexec")) {
        // Scripts written to this folder cannot be executed there. The mode keeps it open to
        // everyone, like an ordinary temporary folder.
        QVERIFY(::mount("tmpfs", "/tmp/user", "tmpfs", MS_NOEXEC, "mode=1777") == 0);
    } else if (fault == QLatin1String("cancel")) {
        // The download is stalled so that it is surely still under way when the cancel comes. The
        // request list is cleared first, because the installation of version 1 asked for the same
        // path and would trigger the cancel too early.
        server.setStallAfter(package, 20);
        during = [&server, package](CLinuxSetupManager& manager) {
            server.clearRequests();
            auto* poll = new QTimer(&manager);
            // Looks every 20 ms for the request and stops itself before cancelling, so the cancel
            // is sent once. The timer belongs to the manager and ends with it.
            QObject::connect(poll, &QTimer::timeout, &manager, [&server, &manager, package, poll] {
                if (server.requestedPaths().contains(QStringLiteral("GET ") + package)) {
                    poll->stop();
                    manager.m_downloader.downloadCanceled();
                }
            });
            poll->start(20);
        };
    }

    // The same pair of mounts as in the "readonly" case, for a folder given by name. The second is
    // not tried if the first fails.
    const auto readOnly = [](const char* folder) {
        return ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0
               && ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    };
    const QString immutable = InstallDir + QStringLiteral("/Showrun");
    // The flag or the mount comes after version 1 was installed, so the file is one the update has
    // to replace but cannot.
    if (fault == QLatin1String("immutable")) {
        // Where the file system has no immutable flag, a file root cannot write either way.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), immutable}) != 0) {
            qInfo("No immutable flag on this file system: the file is mounted read-only instead.");
            const QByteArray file = QFile::encodeName(immutable);
            QVERIFY(::mount(file.constData(), file.constData(), nullptr, MS_BIND, nullptr) == 0);
            QVERIFY(::mount(nullptr, file.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        }
    } else if (fault == QLatin1String("lib readonly")) {
        QVERIFY(readOnly("/usr/local/lib"));
    } else if (fault == QLatin1String("menu readonly")) {
        QVERIFY(readOnly("/usr/share/applications"));
    } else if (fault == QLatin1String("link entry")) {
        // A link that points out of the installation folder. Anything unpacked later below
        // Firmwares would land among the udev rules.
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Common.zip"),
                        {{"Readme.txt", "read me 2"}, {"Firmwares -> /etc/udev/rules.d", QByteArray()}}));
        // Listed and signed by the release tool: the archive passes every check on arrival.
        const QString tool = QStringLiteral(SETUP_SOURCE_DIR "/tools/sign_release.sh");
        // A key made for this run, so that the tree can be signed without any key kept in the
        // sources.
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                                   {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                    QStringLiteral("-out"), QStringLiteral("/tmp/release.pem")}),
                 0);
        // Signing has to follow the change to Common.zip, since the list is made from the files as
        // they are now.
        QCOMPARE(QProcess::execute(QStringLiteral("bash"),
                                   {tool, QStringLiteral("/tmp/release.pem"), QStringLiteral("/tmp/v2")}),
                 0);
        QProcess publicKey;
        publicKey.start(QStringLiteral("bash"),
                        {tool, QStringLiteral("--public-key"), QStringLiteral("/tmp/release.pem")});
        QVERIFY(publicKey.waitForFinished(30000));
        const QString key = QString::fromLatin1(publicKey.readAllStandardOutput()).trimmed();
        // An ed25519 public key has 32 bytes, which gives 64 hexadecimal digits.
        QCOMPARE(key.size(), 64);
        // With a key, the versions the start-up read must be the listed Versions.ini.
        during = [key](CLinuxSetupManager& m) {
            PublicKey = key;
            m.m_remoteVersionsText = readAll(QStringLiteral("/tmp/v2/Versions.ini"));
        };
    } else if (fault == QLatin1String("temp full")) {
        // The packages fit; what Setup.zip unpacks to does not. It is the last package, so the
        // downloads are over when the folder fills up.
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Lin/Setup.zip"),
                        {{"Setup*", program(QStringLiteral("Setup"))}, {"zeros.bin", QByteArray(3 << 20, '\0')}}));
        // Mounted over the temporary folder after version 1 is finished, so the limit applies to
        // the update alone.
        QVERIFY(::mount("tmpfs", "/tmp/user", "tmpfs", 0, "size=1m,mode=1777") == 0);
    } else if (fault == QLatin1String("temp full download")) {
        // A package that does not fit in the folder at all: it fills while it arrives.
        QByteArray noise(2 << 20, Qt::Uninitialized);
        // Random bytes do not compress, so the archive stays near 2 MiB and cannot fit in 1 MiB.
        // The fixed seed gives the same archive on each run. The count is in 32-bit words, hence
        // the division by 4.
        QRandomGenerator(26).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Lin/Showrun.zip"),
                        {{"Showrun*", versioned(QStringLiteral("Showrun"), QStringLiteral("2"))}, {"noise.bin", noise}}));
        QVERIFY(::mount("tmpfs", "/tmp/user", "tmpfs", 0, "size=1m,mode=1777") == 0);
    } else if (fault == QLatin1String("script fails")) {
        // Fails for the one move that concerns showrun.desktop and passes the rest to the real mv.
        // The script goes on past the failed line, so the program has to notice the missing file
        // itself.
        QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/mv"),
                         "#!/bin/sh\ncase \"$*\" in *showrun.desktop*) exit 1 ;; esac\nexec /bin/mv \"$@\"\n", true));
    } else if (fault == QLatin1String("library cut short")) {
        // The copy of the toolkit "succeeds" but leaves one library empty.
        QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/cp"),
                         "#!/bin/sh\n/bin/cp \"$@\" || exit\ncase \"$*\" in */Qt\\ /usr/local/lib)\n"
                         "  : >/usr/local/lib/Qt/5.14.2/gcc_64/lib/libQt5Core.so.5 ;; esac\n",
                         true));
    }

    // The prefix of the key selects this path. The real program runs as its own process here,
    // since a kill -9 inside this one would end the test along with the installer.
    if (fault.startsWith(QLatin1String("kill "))) {
        // The installer is killed mid-way; the next start of the program finishes the run.
        const QByteArray command = fault == QLatin1String("kill removal")     ? "rm"
                                   : fault == QLatin1String("kill placement") ? "cp"
                                                                              : "ln";
        // Each pattern belongs to one phase: removing the old System folder, copying new files
        // over old ones, and making the launch link in /usr/bin.
        const QByteArray pattern = fault == QLatin1String("kill removal")     ? "Lumivex/System"
                                   : fault == QLatin1String("kill placement") ? "--remove-destination"
                                                                              : "/usr/bin/Showrun.sh";
        QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/") + QLatin1String(command), killingCommand(command, pattern),
                         true));
        // installVersion is not used in this branch, so the switch to the new version has to be
        // made here.
        server.setRoot(QStringLiteral("/tmp/v2"));
        const QByteArray killed = runProgram({QStringLiteral("--update"), QStringLiteral("--yes")}, server.baseUrl());
        QVERIFY2(QFileInfo::exists(QStringLiteral("/tmp/killed")), killed.constData());
        // The journal is what the next start has to go by. The message shows which command was
        // hit, followed by what the program printed.
        QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/local/Lumivex.journal")),
                 (readAll(QStringLiteral("/tmp/killed")) + killed).constData());
        // Meanwhile Versions.ini names no version of a product whose files were changing.
        QVERIFY(!QString::fromUtf8(readAll(InstallDir + QStringLiteral("/Versions.ini")))
                     .contains(QRegularExpression(QStringLiteral("=\\d"))));
        const QByteArray next = runProgram({QStringLiteral("--list")}, server.baseUrl());
        QVERIFY2(next.contains("An interrupted installation was undone: the previous installation was restored."),
                 next.constData());
        // Once the repair is complete the journal has to go, or the next start would undo the
        // installation again.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/Lumivex.journal")));
    } else {
        // The normal path: the update runs in this process with the hook the fault prepared, or
        // with an empty one.
        const QString result = installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"), during);
        // A cancel is the user's own wish, so the result must be the bare word without an
        // explanation. The other rows need a reason after a blank line.
        if (reason.isEmpty())
            QCOMPARE(result, QStringLiteral("Failed"));
        else
            QVERIFY2(result.startsWith(QStringLiteral("Failed\n\n")) && result.contains(reason), qPrintable(result));
    }
    // Lifts the flag again. Where the read-only mount took its place the command has nothing to
    // lift, so its status is not looked at.
    if (fault == QLatin1String("immutable"))
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), immutable});
    // The central check: the same files, contents, links and record as before the fault. It
    // applies to runs stopped before a change and to those that had to be rolled back.
    QCOMPARE(installedFiles(), installed);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/Lumivex.journal")));

    // Both products still start and are the old ones; nothing records otherwise.
    QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), QByteArray("Showrun 1"));
    QCOMPARE(startThroughLink(QStringLiteral("AirLume.sh")), QByteArray("AirLume 1"));
    QCOMPARE(readAll(InstallDir + QStringLiteral("/Versions.ini")), versions);
    QCOMPARE(readAll(InstallDir + QStringLiteral("/System/fixtures.db")), QByteArray("db 1"));
    // The temporary folder must go after a failure too, be it a full disk or an installer that was
    // killed.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/user/LxSetupTemp")));
}

void TestLinuxSystem::nobodyButRootChangesWhatRootRuns_data()
{
    // "update" and "slow" expect the update to succeed, the "user" row makes no update at all, and
    // in the others it must be refused. The keys pick the branches in the test.
    QTest::addColumn<QString>("attack");

    QTest::newRow("planted Qt.zip, Drivers.zip and Showrun.zip") << "planted";
    QTest::newRow("link in one archive, file through it in the next") << "symlink";
    QTest::newRow("a link planted in the installation folder") << "planted link";
    QTest::newRow("a folder planted where root will write") << "planted folder";
    QTest::newRow("another user tries to change the programs") << "user";
    QTest::newRow("an update replaces files in subfolders") << "update";
    QTest::newRow("a root command that takes much of its time-out") << "slow";
}

void TestLinuxSystem::nobodyButRootChangesWhatRootRuns()
{
    QFETCH(QString, attack);
    if (!RunInPrivateNamespace())
        return;
    prepareSystem();
    HttpTestServer server(QStringLiteral("/tmp/v1"));
    QVERIFY(server.start());
    QCOMPARE(installVersion(server, QStringLiteral("/tmp/v1"), QStringLiteral("1")),
             QStringLiteral("Successfull ( /usr/local/bin/Lumivex )."));
    const QDir dir(InstallDir);
    const QString success = QStringLiteral("Successfull ( /usr/local/bin/Lumivex ).");
    // Creates an empty /tmp/pwned when it runs, whoever runs it, so one look at that file is
    // enough.
    const QByteArray pwn = "#!/bin/sh\n: > /tmp/pwned\n";

    if (attack == QLatin1String("planted")) {
        // Another user's archives, placed where the installer once copied its packages.
        QVERIFY(makeZip(dir.filePath(QStringLiteral("Qt.zip")),
                        {{"postinstall.sh*", pwn}, {"Qt/5.14.2/gcc_64/lib/planted", "planted"}}));
        QVERIFY(makeZip(dir.filePath(QStringLiteral("Drivers.zip")), {{"installdrivers.sh*", pwn}, {"libftd2xx.so.1.3.6", pwn}}));
        QVERIFY(makeZip(dir.filePath(QStringLiteral("Showrun.zip")), {{"Showrun*", pwn}}));
        for (const char* name : {"Qt.zip", "Drivers.zip", "Showrun.zip"})
            QVERIFY(chownToNobody(dir.filePath(QLatin1String(name))));
        // Nothing of another user's belongs in the folder: the update stops before any change.
        const QString result = installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"),
                                              [](CLinuxSetupManager&) { OptionSelected[Drivers] = true; });
        // The three files are listed in order of their names, in one message, so they can be
        // removed in one go.
        QCOMPARE(result, QStringLiteral("Failed\n\nThese belong to another user or are links, and the installation "
                                        "would write there as administrator:\n%1/Drivers.zip\n%1/Qt.zip\n%1/Showrun.zip\n"
                                        "Remove them and run the installation again. Nothing was changed on this computer.")
                             .arg(InstallDir));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/pwned")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/planted")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")));
        QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), QByteArray("Showrun 1"));
        // Asked a second time because Showrun has been started since: a planted program in its
        // place would have left its mark just now.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/pwned")));
    } else if (attack == QLatin1String("symlink")) {
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Common.zip"),
                        {{"Readme.txt", "read me 2"}, {"Firmwares -> /etc/udev/rules.d", QByteArray()}}));
        // The second half of the pair: with the link from Common.zip in place, Firmwares/x would
        // become /etc/udev/rules.d/x. The two archives are harmless one by one, so the link itself
        // has to be refused.
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Firmwares.zip"), {{"Firmwares/x", "SUBSYSTEM==\"usb\", RUN+=\"/tmp/x\""}}));
        const QString result = installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"));
        QVERIFY2(result.startsWith(QStringLiteral("Failed\n\nUnpacking Common.zip failed: the entry Firmwares is a link")),
                 qPrintable(result));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/udev/rules.d/x")));
        // The Firmwares folder of version 1 must still be a real folder and not have been replaced
        // by the link.
        QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("Firmwares"))).isSymLink());
    } else if (attack == QLatin1String("planted link")) {
        // Another user may add entries to the folder; root never writes through one of them.
        const QString link = dir.filePath(QStringLiteral("Fixtures"));
        QVERIFY(QFile::link(QStringLiteral("/etc/udev/rules.d"), link));
        // lchown changes the link itself; chown would follow it and give the rules folder to the
        // other user.
        QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Common.zip"), {{"Readme.txt", "read me 2"}, {"Fixtures/a", "planted rule"}}));
        const QString result = installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"));
        // With a single entry the message names it within the sentence, unlike the list in the
        // "planted" case.
        QCOMPARE(result, QStringLiteral("Failed\n\n/usr/local/bin/Lumivex/Fixtures belongs to another user or is a "
                                        "link, and the installation would write there as administrator. Remove it and "
                                        "run the installation again. Nothing was changed on this computer."));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/udev/rules.d/a")));
    } else if (attack == QLatin1String("planted folder")) {
        // A folder of another user where root would create one: root never writes into it,
        // and the folders are not open to others while root writes.
        const QString planted = dir.filePath(QStringLiteral("Fixtures"));
        QVERIFY(QDir().mkdir(planted));
        // The folder is made by root and then handed over, which leaves the same state as if the
        // other user had made it.
        QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);
        QVERIFY(makeZip(QStringLiteral("/tmp/v2/Common.zip"), {{"Readme.txt", "read me 2"}, {"Fixtures/a", "planted rule"}}));
        const QString result = installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"));
        QCOMPARE(result, QStringLiteral("Failed\n\n/usr/local/bin/Lumivex/Fixtures belongs to another user or is a "
                                        "link, and the installation would write there as administrator. Remove it and "
                                        "run the installation again. Nothing was changed on this computer."));
        QVERIFY(!QFileInfo::exists(planted + QStringLiteral("/a")));
        // Locked for the run: root's folders are not writable by others now.
        QVERIFY((QFileInfo(dir.path()).permissions() & QFileDevice::WriteOther) == 0);
    } else if (attack == QLatin1String("user")) {
        // The programs and launch scripts that root or other users start. Writing into a file
        // depends on the file's own mode, while renaming, deleting and replacing it depend on the
        // folder's, so both kinds are tried.
        for (const char* name : {"Showrun", "Showrun.sh", "setup_win_lumivex", "setup_win_lumivex.sh"}) {
            const QString path = dir.filePath(QLatin1String(name));
            const QByteArray before = readAll(path);
            const QFileInfo info(path);
            QCOMPARE(info.ownerId(), 0u);
            QVERIFY2(!(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), name);
            const QString quoted = QStringLiteral("'%1'").arg(path);
            QVERIFY2(runAsNobody(QStringLiteral("echo x >> ") + quoted) != 0, name);
            QVERIFY2(runAsNobody(QStringLiteral("mv %1 %1.moved").arg(quoted)) != 0, name);
            QVERIFY2(runAsNobody(QStringLiteral("rm -f ") + quoted) != 0, name);
            QVERIFY2(runAsNobody(QStringLiteral("ln -sfn /tmp/evil ") + quoted) != 0, name);
            // Read again after the four attempts. Had one of them had an effect without reporting
            // success, the contents would show it.
            QCOMPARE(readAll(path), before);
            QVERIFY(!QFileInfo(path).isSymLink());
        }
        // The folder holds what root runs: nobody else adds anything to it.
        QVERIFY(!(QFileInfo(InstallDir).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)));
        QVERIFY(runAsNobody(QStringLiteral("echo mine > %1/notes.txt").arg(InstallDir)) != 0);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("notes.txt"))));
        QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), QByteArray("Showrun 1"));
    } else if (attack == QLatin1String("update") || attack == QLatin1String("slow")) {
        std::function<void(CLinuxSetupManager&)> during;
        if (attack == QLatin1String("slow")) {
            // Putting the new Showrun in place takes a good part of the time a root command is
            // given: the run waits for it, bound by that time alone.
            QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/cp"),
                             "#!/bin/sh\ncase \"$*\" in *unpacked/Showrun.zip*) sleep 3 ;; esac\nexec /bin/cp \"$@\"\n",
                             true));
            // The copy sleeps for 3 seconds and the limit is 10, so the run has to wait and then
            // succeed.
            during = [](CLinuxSetupManager& manager) { manager.m_commandTimeoutMs = 10000; };
        }
        // "update" passes an empty hook and "slow" the one with the time limit. After that both
        // expect the same result, file by file.
        QCOMPARE(installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"), during), success);
        // One file from the top folder, from subfolders and from the library folder, each with the
        // new version in its text. Overwriting in subfolders is thereby covered as well.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("Readme.txt"))), QByteArray("read me 2"));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("System/fixtures.db"))), QByteArray("db 2"));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("Firmwares/box.bin"))), QByteArray("firmware 2"));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("Firmwares.ini"))), QByteArray("[Box]\nVersion=2\n"));
        QCOMPARE(readAll(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/libQt5Core.so.5")), QByteArray("qt core 2"));
        QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), QByteArray("Showrun 2"));
        QCOMPARE(startThroughLink(QStringLiteral("AirLume.sh")), QByteArray("AirLume 2"));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("Versions.ini"))),
                 QByteArray("Showrun=2\nConsola=\nConsola2=\nBrixel=\nAirlume=2\nVolumo="));
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/user/LxSetupTemp")));
}

void TestLinuxSystem::anotherUserPlantsNothing_data()
{
    QTest::addColumn<bool>("leftOpen");  // an earlier version left the folders open to everyone (1777)

    QTest::newRow("after an installation") << false;
    QTest::newRow("folders left open by an earlier version") << true;
}

// Between an installation and an update that adds Consola, another local user tries to put
// things where root will write or run them: a folder at the new launcher's name, an image
// plugin beside the installer's copy, archives and scripts, links. Either she cannot, or the
// update stops before any change and names them; nothing of hers ever runs, and a removal
// keeps her files and names them.
void TestLinuxSystem::anotherUserPlantsNothing()
{
    QFETCH(bool, leftOpen);
    if (!RunInPrivateNamespace())
        return;
    prepareSystem();
    HttpTestServer server(QStringLiteral("/tmp/v1"));
    QVERIFY(server.start());
    QCOMPARE(installVersion(server, QStringLiteral("/tmp/v1"), QStringLiteral("1")),
             QStringLiteral("Successfull ( /usr/local/bin/Lumivex )."));
    const QDir dir(InstallDir);
    // Quoted for the shell, as it is set into several commands below.
    const QString q = QStringLiteral("'%1'").arg(InstallDir);
    // With mode 1777 anybody may add entries to a folder, while the sticky bit keeps them from
    // removing those of others.
    if (leftOpen)
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find %1 -type d -exec chmod 1777 {} +").arg(q)}), 0);

    // Her plants: the installation folder, and the temporary folder of the next run in a
    // temporary folder everybody may use.
    QVERIFY(::chmod("/tmp/user", 01777) == 0);
    const QByteArray zipped = QFile::encodeName(QStringLiteral("/tmp/her.zip"));
    QVERIFY(makeZip(QStringLiteral("/tmp/her.zip"), {{"postinstall.sh*", Planted}, {"Qt/5.14.2/gcc_64/lib/planted", "x"}}));
    QVERIFY(chownToNobody(QStringLiteral("/tmp/her.zip")));
    // The commands are joined by semicolons, so one that is refused does not stop the rest; &&
    // stands where a command needs the one before it. Planted has no quote and no percent sign, so
    // it can serve as a format for printf.
    const QString plants = QStringLiteral(
        "mkdir %1/Consola.sh; mkdir %1/imageformats && printf x > %1/imageformats/libqjpeg.so; "
        "cp /tmp/her.zip %1/Qt.zip; printf '%2' > %1/cleanup.sh; chmod +x %1/cleanup.sh; ln -s /etc %1/Tools; "
        "echo mine > %1/notes.txt; echo mine > %1/System/mine.db; ln -s /etc/udev/rules.d %1/Firmwares/rules; "
        "mkdir -p /tmp/user/LxSetupTemp && cp /tmp/her.zip /tmp/user/LxSetupTemp/Qt.zip; "
        "printf '%2' > /tmp/user/LxSetupTemp/cleanup.sh; printf '%2' > /tmp/user/LxSetupTemp/postinstall.sh; "
        "chmod +x /tmp/user/LxSetupTemp/*.sh; ln -s /tmp/user/LxSetupTemp/cleanup.sh /tmp/user/LxSetupTemp/installdrivers.sh");
    // printf turns the written \n back into line ends, giving a working script. The status is
    // ignored, because in the closed case most of these commands are meant to fail.
    runAsNobody(plants.arg(q, QString::fromLatin1(Planted).replace(QLatin1String("\n"), QLatin1String("\\n"))));
    // Makes sure that the row tests what it says: the plants arrived if the folders were open and
    // were kept out if they were not.
    QCOMPARE(leftOpen, QFileInfo(dir.filePath(QStringLiteral("imageformats"))).exists());

    // Consola and the drivers are added so that the update would write at the planted names: the
    // launcher Consola.sh, the library archive and the driver script.
    const QString result =
        installVersion(server, QStringLiteral("/tmp/v2"), QStringLiteral("2"), [](CLinuxSetupManager& m) {
            addConsola(m);
            OptionSelected[Drivers] = true;
        });
    if (leftOpen) {
        // Everything of hers is named, so that the administrator can take it all away.
        QCOMPARE(result, QStringLiteral("Failed\n\nThese belong to another user or are links, and the installation "
                                        "would write there as administrator:\n%1/Consola.sh\n%1/Firmwares/rules\n"
                                        "%1/Qt.zip\n%1/System/mine.db\n%1/Tools\n%1/cleanup.sh\n%1/imageformats\n"
                                        "%1/notes.txt\nRemove them and run the installation again. Nothing was changed "
                                        "on this computer.")
                             .arg(InstallDir));
        QCOMPARE(startThroughLink(QStringLiteral("Showrun.sh")), QByteArray("Showrun 1"));
        // exists alone would miss a link whose target was not placed, so both questions are asked.
        QVERIFY(!QFileInfo(QStringLiteral("/usr/bin/Consola.sh")).exists());
        QVERIFY(!QFileInfo(QStringLiteral("/usr/bin/Consola.sh")).isSymLink());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")));
    } else {
        // The prepared temporary folder was there in this row as well. The update has to succeed
        // in spite of it and, as checked below, without running anything from it.
        QCOMPARE(result, QStringLiteral("Successfull ( /usr/local/bin/Lumivex )."));
        QCOMPARE(startThroughLink(QStringLiteral("Consola.sh")), QByteArray("Consola 2"));
        QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Consola.sh")).symLinkTarget(), dir.filePath(QStringLiteral("Consola.sh")));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("Consola.sh"))).ownerId(), 0u);
        // The text "ftdi 2" shows that the drivers came from the server's package.
        QCOMPARE(readAll(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")), QByteArray("ftdi 2"));
    }
    QVERIFY2(!QFileInfo::exists(QStringLiteral("/tmp/planted-ran")), readAll(QStringLiteral("/tmp/planted-ran")).constData());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/planted")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/udev/rules.d/x")));

    // Every folder of the installation is root's and closed now: she creates nothing anywhere.
    QDirIterator folders(InstallDir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    // QDirIterator does not return the folder it starts from, so that one is put in first. Links
    // are left out, as the planted Tools leads to /etc.
    QStringList closed{InstallDir};
    while (folders.hasNext())
        closed << folders.next();
    for (const QString& folder : closed) {
        const QFileInfo info(folder);
        // These exist in the row with open folders, where the update was refused and her entries
        // stayed.
        if (info.ownerId() != 0u)
            continue;  // one of hers, from when the folders were open
        QVERIFY2(!(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), qPrintable(folder));
        // The shell tries the next command when one fails, so a status other than 0 means that
        // making a folder, a file and a link were all refused. This holds in both rows, so the
        // refused update has to close the folders as well.
        QVERIFY2(runAsNobody(QStringLiteral("mkdir '%1/mine' || touch '%1/mine' || ln -s /etc '%1/mine'").arg(folder)) != 0,
                 qPrintable(folder));
        QVERIFY2(!QFileInfo(folder + QStringLiteral("/mine")).exists() && !QFileInfo(folder + QStringLiteral("/mine")).isSymLink(),
                 qPrintable(folder));
    }
    // What root wrote outside the programs is root's too.
    for (const char* file : {"/usr/local/Lumivex.log", "/usr/local/Lumivex.log.files", "/usr/local/bin/Lumivex/Versions.ini"}) {
        const QFileInfo info{QLatin1String(file)};
        QVERIFY2(info.isFile() && !info.isSymLink() && info.ownerId() == 0u, file);
        QVERIFY2(!(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), file);
    }
    // The list names files relative to the folder, one to a line. The line ends on both sides keep
    // Showrun.sh from matching.
    QVERIFY(readAll(QStringLiteral("/usr/local/Lumivex.log.files")).contains("\nShowrun\n"));

    // The removal takes what the installations placed and keeps hers, naming it.
    ResetSharedState();
    SelectBrand(1);
    // Offers all products for removal, Consola among them, without regard to which of them this
    // row installed.
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = OfferedName[p];
    CLinuxSetupManager manager;
    manager.LoadInstallPath();
    QSignalSpy messages(&manager, &CSetupManager::message);
    manager.m_passwordSource = CPwdDlg::Source(nullptr);
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    manager.Uninstall();
    manager.RemoveTempDir();
    // Asked again, because the removal also runs commands as root in a folder that may still hold
    // her scripts.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/planted-ran")));
    QStringList left;
    // Without the Hidden flag, but with System, so that links are listed even if their target is
    // missing.
    QDirIterator entries(InstallDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext())
        left << dir.relativeFilePath(entries.next());
    left.sort();
    if (leftOpen) {
        // The order is by character code, so capitals come before small letters. The folders
        // Firmwares and System stay because something of hers lies inside.
        QCOMPARE(left, QStringList({"Consola.sh", "Firmwares", "Firmwares/rules", "Qt.zip", "System", "System/mine.db",
                                    "Tools", "cleanup.sh", "imageformats", "imageformats/libqjpeg.so", "notes.txt"}));
        // The message names what is at the end of each path. Firmwares, System and imageformats
        // appear through their contents, while the empty folder Consola.sh is named itself.
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Successfull\n\nThe folder /usr/local/bin/Lumivex was kept: it holds files that were not "
                                "installed.\nConsola.sh\nFirmwares/rules\nQt.zip\nSystem/mine.db\nTools\ncleanup.sh\n"
                                "imageformats/libqjpeg.so\nnotes.txt"));
    } else {
        // An empty list also comes from a folder that is gone, which is what the plain result text
        // below stands for.
        QCOMPARE(left, QStringList());
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull"));
    }
    for (const char* gone : {"/usr/local/Lumivex.log", "/usr/local/Lumivex.log.files", "/usr/bin/Showrun.sh"})
        QVERIFY2(!QFileInfo(QLatin1String(gone)).exists(), gone);
}

// A Default installation through the window, then a second start of the window that chooses
// Custom and goes on: it proposes the installed products and fetches and installs nothing else.
void TestLinuxSystem::customAfterDefaultTakesTheInstalledProducts()
{
    runInNamespace(&TestLinuxSystem::customAfterDefaultInside);
}

// Goes the way of a user: fetch the configuration, open the window, choose, go on, wait for the
// result. The returned list is empty for a Default run and holds -1 if no configuration came, so
// both calls in customAfterDefaultInside fail in that case.
QList<int> TestLinuxSystem::runWizard(bool custom)
{
    ResetSharedState();
    SelectBrand(1);
    // The address comes through the environment and is set after the reset, which would otherwise
    // clear it.
    BaseUrl = qEnvironmentVariable("LX_TEST_BASE");
    QList<int> ticked;
    // The configuration fills in the manager's data and the window then works with the same
    // manager. If no window is made, the manager has to be deleted here.
    CSetupConfig config(new CLinuxSetupManager);
    config.Start();
    WaitForConfiguration(config);
    if (!config.m_ok) {
        qWarning("the configuration did not arrive");
        delete config.m_manager;
        return {-1};
    }
    Setup setup(config.m_manager);
    setup.show();
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    if (custom) {
        setup.m_custom->click();
        // isHidden asks for the box's own state. isVisible would be false for every box while its
        // page is not the one being shown. A hidden box is a product that is not offered.
        for (int p = 0; p < ProductCount; ++p)
            if (!setup.m_productBox[p]->isHidden() && setup.m_productBox[p]->isChecked())
                ticked << p;
    }
    // Two steps lead from the choice of the kind to the running installation. The check boxes stay
    // as the wizard has set them.
    setup.m_next->click();
    setup.m_next->click();
    QElapsedTimer waited;
    waited.start();
    // Both conditions are needed: before the run begins m_working may still be false, but there is
    // no message yet, and during the run messages may come while it is working. qWait keeps the
    // event loop going, without which nothing would advance.
    while ((setup.m_working || setup.m_lastMessage.isEmpty()) && waited.elapsed() < 60000)
        QTest::qWait(50);
    // A failure is just logged here. The caller notices it by the files and versions it checks
    // afterwards.
    if (!setup.m_lastMessage.startsWith(QLatin1String("Successfull")))
        qWarning("%s", qPrintable(setup.m_lastMessage));
    return ticked;
}

void TestLinuxSystem::customAfterDefaultInside()
{
    QVERIFY(writeAll(QStringLiteral("/usr/local/sbin/service"), "#!/bin/sh\n", true));
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
    qputenv("TMPDIR", "/tmp/user");
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/user")));
    makePackages(QStringLiteral("/tmp/server"));
    // All three products are offered, but the lines with "D:" name just Showrun and Airlume.
    // Volumo is there so that a run taking too much would show.
    QVERIFY(writeAll(QStringLiteral("/tmp/server/OEM/lumivex/lumivex.ini"),
                     "Logo=logo.png\nShowrun=Lumivex Showrun\nAirlume=Lumivex Airlume\nVolumo=Lumivex Volumo\n"
                     "D:Showrun\nD:Airlume\n"));
    QVERIFY(writeAll(QStringLiteral("/tmp/server/Versions.ini"), "Showrun=2.0\nAirlume=2.0\nVolumo=2.0\n"));
    // Not an image at all: a logo that cannot be shown must not keep the window from working.
    QVERIFY(writeAll(QStringLiteral("/tmp/server/OEM/lumivex/logo.png"), "no picture"));
    HttpTestServer server(QStringLiteral("/tmp/server"));
    QVERIFY(server.start());
    qputenv("LX_TEST_BASE", server.baseUrl().toUtf8());

    // Nothing is ticked in a Default run, so an empty list says that the configuration arrived and
    // the window was used.
    QVERIFY(runWizard(false).isEmpty());
    QVERIFY(QFileInfo(InstallDir + QStringLiteral("/Showrun")).isFile());
    QVERIFY(!QFileInfo::exists(InstallDir + QStringLiteral("/Volumo")));
    QCOMPARE(readAll(InstallDir + QStringLiteral("/Versions.ini")).left(8), QByteArray("Showrun="));

    // Clears what the first run fetched, so the list below belongs to the second run alone.
    server.clearRequests();
    // The boxes are read in the order of the product indexes, which puts Showrun before Airlume.
    QCOMPARE(runWizard(true), (QList<int>{Showrun, Airlume}));
    const QStringList fetched = server.requestedPaths().filter(QRegularExpression(QStringLiteral("^GET /Lin/")));
    // The exact list in its order, with the toolkit first and the installer last. No Volumo.zip
    // and no Drivers.zip: neither was proposed by the wizard.
    QCOMPARE(fetched, (QStringList{"GET /Lin/Qt.zip", "GET /Lin/Showrun.zip", "GET /Lin/AirLume.zip", "GET /Lin/Setup.zip"}));
    QVERIFY(!QFileInfo::exists(InstallDir + QStringLiteral("/Volumo")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/applications/volumo.desktop")));
    QVERIFY(readAll(InstallDir + QStringLiteral("/Versions.ini")).contains("Showrun=2.0\n"));
    // The remote version is 2.0, so "Volumo=2" would mean that it was recorded as installed
    // without having been chosen.
    QVERIFY(!readAll(InstallDir + QStringLiteral("/Versions.ini")).contains("Volumo=2"));
}

// Supplies the main function with an application object, which the windows and dialogs in these
// tests need. As the class is declared in this source file, its generated meta-object code has to
// be included after it.
QTEST_MAIN(TestLinuxSystem)
#include "tst_linux_system.moc"
