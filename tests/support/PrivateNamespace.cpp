/*
 * Splits a test function between two processes: the outer one starts the same program again under
 * unshare, and that child does the real work on private mounts. An environment variable holding
 * the outer namespace's identity tells the child which side it is on and lets it check that it has
 * left. The child reports a failed setup as a marker line on its output, which the parent turns
 * into a skip; a finished run without the expected pass becomes a failure.
 */
#include "support/PrivateNamespace.h"
#include "support/PrivateTmp.h"

#include <QtTest>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const InnerVariable = "SETUP_TEST_OUTER_NAMESPACE";
constexpr int NamespaceUnavailable = 77;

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

// Builds the private mounts in an order that matters: propagation off, then /tmp, then the
// overlays whose layers live in it. Nothing here unmounts them; they vanish with the namespace
// when its last process ends. After a false result m_error holds the reason.
class Mounts
{
public:
    QString m_error;

    bool setUp()
    {
        // Must come first: on a shared mount tree, the later mounts would propagate back to the
        // host.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail(QStringLiteral("cannot make the mounts private"));
        if (!MountPrivateTmp(&m_error))
            return false;
        if (!QDir().mkpath(QStringLiteral("/tmp/.layers")))
            return fail(QStringLiteral("cannot use the private /tmp"));
        QStringList targets;
        for (const char* wanted : {"/usr/local", "/usr/bin", "/usr/share/applications", "/usr/share/doc", "/etc/udev",
                                   "/var/log"}) {
            QString target = QLatin1String(wanted);
            // Climbs to the nearest existing folder: without /etc/udev the target is /etc. Two
            // wanted paths can climb to the same one, hence the check for duplicates.
            while (!QFileInfo(target).isDir())
                target = QFileInfo(target).path();
            if (!targets.contains(target))
                targets << target;
        }
        // Parents before children: if /usr/share/doc were missing, /usr/share would be a target,
        // and mounting it after /usr/share/applications would cover that overlay.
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
        // Each overlay gets a layer of its own, with upper and work side by side because overlayfs
        // wants them on one filesystem.
        const QString layer = QStringLiteral("/tmp/.layers/%1").arg(++m_count);
        QDir().mkpath(layer + QStringLiteral("/upper"));
        QDir().mkpath(layer + QStringLiteral("/work"));
        const QByteArray options = QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work")
                                       .arg(target, layer)
                                       .toLocal8Bit();
        // The folder is its own lower layer, so its present content stays visible while changes go
        // to upper.
        if (::mount("overlay", QFile::encodeName(target).constData(), "overlay", 0, options.constData()) != 0)
            return fail(QStringLiteral("cannot mount an overlay on ") + target);
        // Writes must land in the private layer.
        const QString probe = target + QStringLiteral("/.namespace-probe");
        QFile file(probe);
        if (!file.open(QIODevice::WriteOnly) || file.write("probe") != 5)
            return fail(QStringLiteral("cannot write to ") + target);
        file.close();
        if (!QFile::exists(layer + QStringLiteral("/upper/.namespace-probe")))
            return fail(QStringLiteral("writes to %1 do not stay private").arg(target));
        QFile::remove(probe);
        return true;
    }

    int m_count = 0;
};

void unavailable(const QString& reason)
{
    // Standard output is flushed by hand because _exit drops stdio buffers; leaving that way also
    // keeps the test framework from reporting a result of its own.
    printf("NAMESPACE-UNAVAILABLE: %s\n", qPrintable(reason));
    fflush(stdout);
    ::_exit(NamespaceUnavailable);
}

} // namespace

bool RunInPrivateNamespace(QString* childOutput)
{
    const QByteArray outer = qgetenv(InnerVariable);
    if (!outer.isEmpty()) {
        // Inside: only ever work when this really is another mount namespace.
        if (!inPrivateNamespace(QString::fromLocal8Bit(outer)))
            unavailable(QStringLiteral("not running in a mount namespace of its own"));
        Mounts mounts;
        if (!mounts.setUp())
            unavailable(mounts.m_error);
        return true;
    }

    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        QTest::qSkip("No unshare program: a private mount namespace cannot be made", __FILE__, __LINE__);
        return false;
    }
    if (::geteuid() != 0) {
        QTest::qSkip("Needs root: the real sudo cannot run inside an unprivileged user namespace", __FILE__, __LINE__);
        return false;
    }

    const QString function = QLatin1String(QTest::currentTestFunction());
    const QString tag = QTest::currentDataTag() ? QLatin1String(QTest::currentDataTag()) : QString();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken here, before unshare, so the child can compare it with its own.
    environment.insert(QLatin1String(InnerVariable), mountNamespaceOf("self"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("--"),
                                            QCoreApplication::applicationFilePath(),
                                            tag.isEmpty() ? function : function + QLatin1Char(':') + tag});
    if (!child.waitForStarted()) {
        QTest::qFail("unshare did not start", __FILE__, __LINE__);
        return false;
    }
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        QTest::qFail("The run inside the namespace did not end", __FILE__, __LINE__);
        return false;
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (childOutput)
        *childOutput = output;
    // Tested before the exit code, so that a missing privilege or kernel feature skips the test
    // rather than failing it.
    if (output.contains(QLatin1String("NAMESPACE-UNAVAILABLE")) || output.contains(QLatin1String("unshare failed"))) {
        QTest::qSkip(qPrintable(QStringLiteral("A private mount namespace cannot be made here: ") + output.trimmed()),
                     __FILE__, __LINE__);
        return false;
    }
    const QRegularExpression passed(QStringLiteral("PASS   : \\w+::%1\\(%2\\)")
                                        .arg(QRegularExpression::escape(function), QRegularExpression::escape(tag)));
    // Exit code 0 is not enough, as a run whose tests were skipped also gives it; the PASS line
    // must name this very function and row.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !passed.match(output).hasMatch()
        || output.contains(QLatin1String("SKIP   :")))
        QTest::qFail(qPrintable(output), __FILE__, __LINE__);
    // False even after a pass, because the child has already done the work and the caller must not
    // repeat it on the host.
    return false;
}

bool InsidePrivateNamespace()
{
    return !qgetenv(InnerVariable).isEmpty();
}
