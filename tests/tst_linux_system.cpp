// One whole Linux installation and its removal, for real: the real sudo, sh, unzip and the
// generated scripts, against the test server. The test re-runs itself inside a private mount
// namespace in which /tmp, /usr/local, /usr/bin, /usr/share/applications, /usr/share/doc,
// /etc/udev (or its nearest existing parent), /run/sudo and /var/log are overlays or tmpfs, so
// nothing reaches the host.

#include <QtTest>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cerrno>
#include <grp.h>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/unix/CLinuxSetupManager.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/PasswordDialogDriver.h"

namespace {

const char* const InnerVariable = "LINUX_SYSTEM_TEST_OUTER_NS";
constexpr int NamespaceUnavailable = 77;
const QString InstallDir = QStringLiteral("/usr/local/bin/Lumivex");

// Identity of a process's mount namespace ("<device>:<inode>"), empty when it cannot be read.
QString mountNamespaceOf(const char* process)
{
    struct stat info;
    const QByteArray path = QByteArray("/proc/") + process + "/ns/mnt";
    if (::stat(path.constData(), &info) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

// True only when this process certainly runs in a mount namespace of its own: not the one of
// the test that started it, and not the one of process 1.
bool inPrivateNamespace(const QString& outer)
{
    const QString own = mountNamespaceOf("self");
    if (own.isEmpty() || outer.isEmpty() || !outer.contains(QLatin1Char(':')) || own == outer)
        return false;
    const QString first = mountNamespaceOf("1");
    return first.isEmpty() || first != own;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return true;
}

// A zip archive of the given entries; names ending in "*" are stored executable.
bool makeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& entry : entries) {
        QString name = entry.first;
        const bool executable = name.endsWith(QLatin1Char('*'));
        if (executable)
            name.chop(1);
        QuaZipNewInfo info(name);
        info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther
                            | (executable ? QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther
                                          : QFileDevice::Permissions()));
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info) || file.write(entry.second) != entry.second.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

// An application of the suite: writes its name and library path where the test can see it.
QByteArray program(const QString& name)
{
    return "#!/bin/sh\nprintf '%s %s' " + name.toUtf8() + " \"$LD_LIBRARY_PATH\" > /tmp/started\n";
}

class Namespace
{
public:
    QString m_error;

    // Makes the private mounts; false (with m_error) if any of them cannot be made or checked.
    bool setUp()
    {
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail(QStringLiteral("cannot make the mounts private"));
        if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            return fail(QStringLiteral("cannot mount a tmpfs on /tmp"));
        if (!QDir().mkpath(QStringLiteral("/tmp/.layers")))
            return fail(QStringLiteral("cannot use the private /tmp"));
        QStringList targets;
        for (const char* wanted : {"/usr/local", "/usr/bin", "/usr/share/applications", "/usr/share/doc", "/etc/udev",
                                   "/var/log"}) {
            QString target = QLatin1String(wanted);
            while (!QFileInfo(target).isDir())
                target = QFileInfo(target).path();
            if (!targets.contains(target))
                targets << target;
        }
        std::sort(targets.begin(), targets.end(), [](const QString& a, const QString& b) { return a.size() < b.size(); });
        for (const QString& target : qAsConst(targets)) {
            if (!overlay(target))
                return false;
        }
        if (QFileInfo(QStringLiteral("/run/sudo")).isDir() && ::mount("tmpfs", "/run/sudo", "tmpfs", 0, "mode=711") != 0)
            return fail(QStringLiteral("cannot mount a tmpfs on /run/sudo"));
        return true;
    }

private:
    bool fail(const QString& text)
    {
        m_error = text + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }

    bool overlay(const QString& target)
    {
        const QString layer = QStringLiteral("/tmp/.layers/%1").arg(++m_count);
        QDir().mkpath(layer + QStringLiteral("/upper"));
        QDir().mkpath(layer + QStringLiteral("/work"));
        const QByteArray options = QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work")
                                       .arg(target, layer)
                                       .toLocal8Bit();
        if (::mount("overlay", QFile::encodeName(target).constData(), "overlay", 0, options.constData()) != 0)
            return fail(QStringLiteral("cannot mount an overlay on ") + target);
        // Writes must land in the private layer.
        const QString probe = target + QStringLiteral("/.namespace-probe");
        if (!writeAll(probe, "probe") || !QFile::exists(layer + QStringLiteral("/upper/.namespace-probe")))
            return fail(QStringLiteral("writes to %1 do not stay private").arg(target));
        QFile::remove(probe);
        return true;
    }

    int m_count = 0;
};

// The group id of "plugdev", the group the rules give the interfaces.
int plugdevGroup()
{
    const struct group* entry = ::getgrnam("plugdev");
    return entry ? int(entry->gr_gid) : -1;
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

private:
    void runInside();
    // Runs this test function again in a private mount namespace of its own (see
    // wholeInstallationAndRemoval); inside it, sets the namespace up and calls inside.
    void runInNamespace(const char* function, void (TestLinuxSystem::*inside)());
    void udevRulesInside();
    void keptFilesInside();
    // Installs only the USB drivers through the real sudo, from packages served by the test.
    void installDriversOnly();
    void makePackages(const QString& root);
};

void TestLinuxSystem::initTestCase()
{
    InitResources();
    LoadTranslations(QStringLiteral(":/Setup/Resources/"));
}

void TestLinuxSystem::wholeInstallationAndRemoval()
{
    const QByteArray outer = qgetenv(InnerVariable);
    if (!outer.isEmpty()) {
        // Inside: only ever work when this really is another mount namespace.
        if (!inPrivateNamespace(QString::fromLocal8Bit(outer))) {
            printf("NAMESPACE-UNAVAILABLE: not running in a mount namespace of its own\n");
            fflush(stdout);
            ::_exit(NamespaceUnavailable);
        }
        Namespace ns;
        if (!ns.setUp()) {
            printf("NAMESPACE-UNAVAILABLE: %s\n", qPrintable(ns.m_error));
            fflush(stdout);
            ::_exit(NamespaceUnavailable);
        }
        runInside();
        return;
    }

    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("No unshare program: a private mount namespace cannot be made");
    if (::geteuid() != 0)
        QSKIP("Needs root: the real sudo cannot run inside an unprivileged user namespace");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(InnerVariable), mountNamespaceOf("self"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("--"),
                                            QCoreApplication::applicationFilePath(),
                                            QStringLiteral("wholeInstallationAndRemoval")});
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        QFAIL("The run inside the namespace did not end");
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (output.contains(QLatin1String("NAMESPACE-UNAVAILABLE")) || output.contains(QLatin1String("unshare failed")))
        QSKIP(qPrintable(QStringLiteral("A private mount namespace cannot be made here: ") + output.trimmed()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PASS   : TestLinuxSystem::wholeInstallationAndRemoval()")), qPrintable(output));
}

void TestLinuxSystem::makePackages(const QString& root)
{
    const auto zip = [&root](const QString& name, const QList<QPair<QString, QByteArray>>& entries) {
        QVERIFY2(makeZip(root + QLatin1Char('/') + name, entries), qPrintable(name));
    };
    zip(QStringLiteral("Common.zip"), {{"Readme.txt", "read me"}, {"System/fixtures.db", "db"}, {"Tools/tool.bin", "tool"}});
    zip(QStringLiteral("Firmwares.zip"), {{"Firmwares/box.bin", "firmware"}});
    QVERIFY(writeAll(root + QStringLiteral("/Firmwares.ini"), "[Box]\nVersion=3\n"));
    QVERIFY(writeAll(root + QStringLiteral("/OEM/lumivex/lumivex.cfg"), "brand"));
    zip(QStringLiteral("Manuals.zip"), {{"Manuals/Showrun.pdf", "manual"}});
    zip(QStringLiteral("Profiles.zip"), {{"Profiles/spot.xml", "<profile/>"}});
    zip(QStringLiteral("Lin/Qt.zip"), {{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5", "qt core"}});
    zip(QStringLiteral("Lin/Showrun.zip"), {{"Showrun", program("Showrun")}});
    zip(QStringLiteral("Lin/AirLume.zip"), {{"AirLume", program("AirLume")}});
    zip(QStringLiteral("Lin/Volumo.zip"), {{"Volumo", program("Volumo")}});
    zip(QStringLiteral("Lin/Volumo_Data.zip"), {{"Volumo_Data/scene.dat", "scene"}});
    zip(QStringLiteral("Lin/Setup.zip"), {{"Setup", program("Setup")}});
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
    QVERIFY(!QFileInfo::exists(InstallDir));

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
    SelectedName[Showrun] = QStringLiteral("Lumivex Showrun");
    SelectedName[Airlume] = QStringLiteral("Lumivex Airlume");
    SelectedName[Volumo] = QStringLiteral("Lumivex Volumo");
    OptionSelected[Manuals] = OptionSelected[Profiles] = OptionSelected[Drivers] = true;

    // Installation, as the program runs it.
    {
        CLinuxSetupManager manager;
        QCOMPARE(manager.m_tempDir, QStringLiteral("/tmp/user/LxSetupTemp"));
        manager.MakeTempDir();
        manager.LoadInstallPath();
        QVERIFY(manager.m_previousInstallDir.isEmpty());
        QSignalSpy messages(&manager, &CSetupManager::message);
        QSignalSpy done(&manager, &CSetupManager::done);
        PasswordDialogDriver driver({QStringLiteral("root needs none")});
        manager.Install();
        QVERIFY(done.count() == 1 || done.wait(60000));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull ( /usr/local/bin/Lumivex )."));
        QVERIFY(!QFileInfo::exists(manager.m_tempDir));
    }

    const QDir dir(InstallDir);
    for (const char* file : {"Versions.ini", "Readme.txt", "System/fixtures.db", "Tools/tool.bin", "Firmwares/box.bin",
                             "Firmwares.ini", "lumivex.cfg", "Manuals/Showrun.pdf", "Profiles/spot.xml", "Showrun.ico",
                             "AirLume.ico", "Volumo_Data/scene.dat"})
        QVERIFY2(QFileInfo(dir.filePath(QLatin1String(file))).isFile(), file);
    for (const char* file : {"Showrun", "Showrun.sh", "AirLume", "AirLume.sh", "Volumo", "setup_win_lumivex",
                             "setup_win_lumivex.sh"})
        QVERIFY2(QFileInfo(dir.filePath(QLatin1String(file))).isExecutable(), file);
    QVERIFY(dir.entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
    QVERIFY(!dir.exists(QStringLiteral("Setup")));
    QCOMPARE(readAll(dir.filePath(QStringLiteral("Versions.ini"))).left(8), QByteArray("Showrun="));
    QCOMPARE(readAll(QStringLiteral("/usr/local/Lumivex.log")), QByteArray("Path=/usr/local/bin/Lumivex"));

    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Showrun.sh")).symLinkTarget(), dir.filePath(QStringLiteral("Showrun.sh")));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/AirLume.sh")).symLinkTarget(), dir.filePath(QStringLiteral("AirLume.sh")));
    QVERIFY(readAll(QStringLiteral("/usr/share/applications/showrun.desktop"))
                .contains("\nExec=/usr/local/bin/Lumivex/Showrun.sh\n"));
    QVERIFY(QFile::exists(QStringLiteral("/usr/share/applications/airlume.desktop")));
    QVERIFY(readAll(QStringLiteral("/etc/udev/rules.d/60-Lumivex.rules")).contains("ATTR{idProduct}==\"a1df\""));
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/libQt5Core.so.5")), QByteArray("qt core"));
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/libftd2xx.so")), QByteArray("ftdi"));
    QCOMPARE(readAll(QStringLiteral("/usr/local/lib/libusb-0.1.so.4")), QByteArray("usb"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/share/doc/Lumivex/Manuals")).symLinkTarget(), dir.filePath(QStringLiteral("Manuals")));
    QCOMPARE(readAll(QStringLiteral("/tmp/service.log")), QByteArray("udev restart\n"));

    // The menu command starts the application with the toolkit libraries on its path.
    QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/Showrun.sh"), {}), 0);
    QCOMPARE(readAll(QStringLiteral("/tmp/started")), QByteArray("Showrun /usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib"));

    // Removal in a later run of the program, which finds the folder through the record.
    ResetSharedState();
    SelectBrand(1);
    SelectedName[Showrun] = QStringLiteral("Lumivex Showrun");
    SelectedName[Airlume] = QStringLiteral("Lumivex Airlume");
    SelectedName[Volumo] = QStringLiteral("Lumivex Volumo");
    {
        CLinuxSetupManager manager;
        manager.m_installDir = QStringLiteral("/somewhere/else");
        manager.LoadInstallPath();
        QCOMPARE(manager.m_previousInstallDir, InstallDir);
        QSignalSpy messages(&manager, &CSetupManager::message);
        PasswordDialogDriver driver({QStringLiteral("root needs none")});
        manager.Uninstall();
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Uninstall"));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull"));
        manager.RemoveTempDir();
    }

    for (const char* gone : {"Versions.ini", "Readme.txt", "System", "Tools", "Firmwares.ini", "lumivex.cfg", "Manuals",
                             "Showrun", "Showrun.sh", "AirLume", "AirLume.sh", "Volumo", "Volumo_Data",
                             "setup_win_lumivex", "setup_win_lumivex.sh"})
        QVERIFY2(!QFileInfo::exists(dir.filePath(QLatin1String(gone))), gone);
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
        CLinuxSetupManager nextStart;
        nextStart.LoadInstallPath();
        QVERIFY(nextStart.m_previousInstallDir.isEmpty());
    }
}

void TestLinuxSystem::runInNamespace(const char* function, void (TestLinuxSystem::*inside)())
{
    const QByteArray outer = qgetenv(InnerVariable);
    if (!outer.isEmpty()) {
        if (!inPrivateNamespace(QString::fromLocal8Bit(outer))) {
            printf("NAMESPACE-UNAVAILABLE: not running in a mount namespace of its own\n");
            fflush(stdout);
            ::_exit(NamespaceUnavailable);
        }
        Namespace ns;
        if (!ns.setUp()) {
            printf("NAMESPACE-UNAVAILABLE: %s\n", qPrintable(ns.m_error));
            fflush(stdout);
            ::_exit(NamespaceUnavailable);
        }
        (this->*inside)();
        return;
    }

    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("No unshare program: a private mount namespace cannot be made");
    if (::geteuid() != 0)
        QSKIP("Needs root: the real sudo cannot run inside an unprivileged user namespace");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(InnerVariable), mountNamespaceOf("self"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("--"),
                                            QCoreApplication::applicationFilePath(), QLatin1String(function)});
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        QFAIL("The run inside the namespace did not end");
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (output.contains(QLatin1String("NAMESPACE-UNAVAILABLE")) || output.contains(QLatin1String("unshare failed")))
        QSKIP(qPrintable(QStringLiteral("A private mount namespace cannot be made here: ") + output.trimmed()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestLinuxSystem::%1()").arg(QLatin1String(function))),
             qPrintable(output));
    // What udev said about the interfaces, for the log.
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("60-Lumivex.rules:")))
            qInfo("%s", qPrintable(line.trimmed()));
}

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
    AppsSelected = false;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = o == Drivers;
    CLinuxSetupManager manager;
    QSignalSpy done(&manager, &CSetupManager::done);
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    manager.Install();
    QVERIFY(done.count() == 1 || done.wait(60000));
    QVERIFY(QFileInfo(InstallDir).isDir());
}

// A removal takes what the installation placed and leaves what the user put into the folder,
// and says so.
void TestLinuxSystem::removalKeepsTheUsersFiles()
{
    runInNamespace("removalKeepsTheUsersFiles", &TestLinuxSystem::keptFilesInside);
}

void TestLinuxSystem::keptFilesInside()
{
    installDriversOnly();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QFile::exists(QStringLiteral("/etc/udev/rules.d/60-Lumivex.rules")));
    QVERIFY(writeAll(InstallDir + QStringLiteral("/My shows/Finale.shw"), "show"));
    QVERIFY(writeAll(InstallDir + QStringLiteral("/Versions.ini"), "Showrun=1.0\n"));

    ResetSharedState();
    SelectBrand(1);
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = OfferedName[p];
    CLinuxSetupManager manager;
    manager.LoadInstallPath();
    QCOMPARE(manager.m_previousInstallDir, InstallDir);
    QSignalSpy messages(&manager, &CSetupManager::message);
    PasswordDialogDriver driver({QStringLiteral("root needs none")});
    manager.Uninstall();

    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("Successfull\n\nThe folder /usr/local/bin/Lumivex was kept: it holds files that were not "
                            "installed.\nMy shows"));
    QCOMPARE(QDir(InstallDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"My shows"});
    QCOMPARE(readAll(InstallDir + QStringLiteral("/My shows/Finale.shw")), QByteArray("show"));
    for (const char* gone : {"/etc/udev/rules.d/60-Lumivex.rules", "/usr/local/Lumivex.log", "/usr/local/lib/libftd2xx.so"})
        QVERIFY2(!QFileInfo(QLatin1String(gone)).exists() && !QFileInfo(QLatin1String(gone)).isSymLink(), gone);
}

// The rules file that a driver installation puts in place, as udev itself evaluates it for a
// USB device being added: the supported interfaces get their group and mode, others nothing.
void TestLinuxSystem::udevRulesApplyToTheInterfaces()
{
    if (qgetenv(InnerVariable).isEmpty() && QStandardPaths::findExecutable(QStringLiteral("udevadm")).isEmpty())
        QSKIP("No udevadm (Debian package udev): the rules cannot be evaluated");
    runInNamespace("udevRulesApplyToTheInterfaces", &TestLinuxSystem::udevRulesInside);
}

void TestLinuxSystem::udevRulesInside()
{
    installDriversOnly();
    if (QTest::currentTestFailed())
        return;
    const QString rules = QStringLiteral("/etc/udev/rules.d/60-Lumivex.rules");
    QCOMPARE(readAll(rules), readAll(QStringLiteral(SETUP_TEST_DATA_DIR "/linux/drivers-without-applications/60-Lumivex.rules")));

    // udev's view of the machine, private to this namespace: a sysfs with the test devices,
    // no rules but the installed ones, and /dev and /run for what udev records.
    QVERIFY(::mount("tmpfs", "/sys", "tmpfs", 0, "mode=755") == 0);
    QVERIFY(QFileInfo(QStringLiteral("/usr/lib/udev/rules.d")).isDir());
    QVERIFY(::mount("tmpfs", "/usr/lib/udev/rules.d", "tmpfs", 0, "mode=755") == 0);
    for (const char* target : {"/dev", "/run"}) {
        const QString layer = QStringLiteral("/tmp/.layers") + QLatin1String(target);
        QVERIFY(QDir().mkpath(layer + QStringLiteral("/upper")) && QDir().mkpath(layer + QStringLiteral("/work")));
        const QByteArray options = QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work")
                                       .arg(QLatin1String(target), layer).toLocal8Bit();
        QVERIFY2(::mount("overlay", target, "overlay", 0, options.constData()) == 0, target);
    }
    QVERIFY(QDir().mkpath(QStringLiteral("/sys/bus/usb/devices")));

    struct Device
    {
        const char* vendor;
        const char* product;
        int ruleLine;  // the line of the rules file that applies, 0 for none
    };
    const Device devices[] = {{"0403", "9320", 1}, {"0403", "9321", 2}, {"0483", "a1df", 3},
                              {"0403", "6001", 0}, {"0483", "9320", 0}};
    int number = 0;
    for (const Device& device : devices) {
        ++number;
        const QString path = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(number);
        QVERIFY(writeAll(path + QStringLiteral("/uevent"),
                         QStringLiteral("MAJOR=189\nMINOR=%1\nDEVNAME=bus/usb/001/%2\nDEVTYPE=usb_device\n")
                             .arg(number)
                             .arg(number, 3, 10, QLatin1Char('0'))
                             .toUtf8()));
        QVERIFY(writeAll(path + QStringLiteral("/idVendor"), QByteArray(device.vendor) + '\n'));
        QVERIFY(writeAll(path + QStringLiteral("/idProduct"), QByteArray(device.product) + '\n'));
        QVERIFY(QFile::link(QStringLiteral("../../../../../bus/usb"), path + QStringLiteral("/subsystem")));

        QProcess udevadm;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The devices live on a tmpfs, not on the kernel's sysfs.
        environment.insert(QStringLiteral("SYSTEMD_DEVICE_VERIFY_SYSFS"), QStringLiteral("0"));
        udevadm.setProcessEnvironment(environment);
        udevadm.setProcessChannelMode(QProcess::MergedChannels);
        udevadm.start(QStringLiteral("udevadm"), {QStringLiteral("test"), QStringLiteral("--action=add"), path});
        QVERIFY(udevadm.waitForFinished(60000));
        const QString output = QString::fromUtf8(udevadm.readAll());
        const QString id = QStringLiteral("%1:%2").arg(QLatin1String(device.vendor), QLatin1String(device.product));
        QVERIFY2(output.contains(QStringLiteral("SUBSYSTEM=usb")), qPrintable(id + QLatin1Char('\n') + output));

        const QRegularExpression applied(QStringLiteral("60-Lumivex\\.rules:(\\d+) (MODE 0666|GROUP \\d+)"));
        QSet<QString> seen;
        auto matches = applied.globalMatch(output);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            seen << match.captured(1) + QLatin1Char(' ') + match.captured(2);
            printf("%s %s\n", qPrintable(id), qPrintable(match.captured(0)));
        }
        QSet<QString> expected;
        if (device.ruleLine) {
            expected << QStringLiteral("%1 MODE 0666").arg(device.ruleLine)
                     << QStringLiteral("%1 GROUP %2").arg(device.ruleLine).arg(plugdevGroup());
        }
        QVERIFY2(seen == expected, qPrintable(id + QLatin1Char('\n') + output));
    }
    fflush(stdout);
}

QTEST_MAIN(TestLinuxSystem)
#include "tst_linux_system.moc"
