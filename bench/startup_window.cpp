// Starts a program against a local HTTP server that serves the test brand's start-up files
// (brand ini, Versions.ini, logo), or misbehaves on one of them, and waits for the program's
// first window to be mapped on the X display. Prints one line:
//   mode=<m> window_ms=<t> cpu_ms=<t> title="<t>" size=<w>x<h> peak_rss_kib=<n> temp_bytes=<n>
// window_ms counts from just before the program is started; the program is killed as soon as
// its window is mapped (or after --timeout-ms), and its peak resident memory is the one the
// system reports for it. temp_bytes is what it left in its temporary folder by then.
//
// Usage: startup_window PROGRAM [--mode MODE] [--timeout-ms N]
// Modes: normal, endless-ini, dribbling-ini, oversized-ini, logo-bomb, large-logo.
// Any other program (a trivial dialog) can be timed the same way with --mode normal.
#include <QBuffer>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/HttpTestServer.h"
#include "support/TestImages.h"

namespace {

const QString IniPath = QStringLiteral("/Setup_install/OEM/lumivex/lumivex.ini");
const QString VersionsPath = QStringLiteral("/Setup_install/Versions.ini");
const QString LogoPath = QStringLiteral("/Setup_install/OEM/lumivex/logo.png");

QByteArray Png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 90, 160));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

bool Serve(HttpTestServer& server, const QString& mode)
{
    server.setBody(IniPath, "Logo=logo.png\nShowrun=Show Run\nConsola=Desk\nConsola2=Desk Two\nBrixel=Pixel\n"
                            "Airlume=Air\nVolumo=Visual\nMidi=1\n");
    server.setBody(VersionsPath, "Showrun=2.0\nConsola=1.5\nConsola2=1.0\nBrixel=3.1\nAirlume=1.2\nVolumo=0.9\n");
    server.setBody(LogoPath, Png(324, 112));
    if (mode == QLatin1String("endless-ini"))
        server.setEndless(IniPath);
    else if (mode == QLatin1String("dribbling-ini"))
        server.setSlow(IniPath, 1, 30000);  // one byte every 30 s
    else if (mode == QLatin1String("oversized-ini"))
        server.setGenerated(IniPath, 200 * 1024 * 1024);
    else if (mode == QLatin1String("logo-bomb"))
        server.setBody(LogoPath, PngBomb(20000, 20000, true));
    else if (mode == QLatin1String("large-logo"))
        server.setBody(LogoPath, Png(4000, 3000));
    else if (mode != QLatin1String("normal"))
        return false;
    return true;
}

qint64 BytesBelow(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [--mode MODE] [--timeout-ms N]\n", argv[0]);
        return 2;
    }
    const QByteArray program = QFileInfo(args.at(1)).absoluteFilePath().toLocal8Bit();
    QString mode = QStringLiteral("normal");
    int timeoutMs = 120000;
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--mode"))
            mode = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--timeout-ms"))
            timeoutMs = args.at(i + 1).toInt();
    }

    HttpTestServer server;
    if (!server.start() || !Serve(server, mode)) {
        std::fprintf(stderr, "cannot serve mode %s\n", qPrintable(mode));
        return 2;
    }
    QTemporaryDir work;
    const QString cwd = work.filePath(QStringLiteral("cwd"));
    const QString tmp = work.filePath(QStringLiteral("tmp"));
    QDir().mkpath(cwd);
    QDir().mkpath(tmp);
    const QString runtime = work.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const QByteArray baseUrl = (server.baseUrl() + QStringLiteral("Setup_install/")).toLatin1();
    const QByteArray cwdPath = cwd.toLocal8Bit();
    const QByteArray tmpPath = tmp.toLocal8Bit();
    const QByteArray runtimePath = runtime.toLocal8Bit();
    QElapsedTimer clock;
    clock.start();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(cwdPath.constData()) != 0)
            _exit(127);
        setenv("SETUP_BASE_URL", baseUrl.constData(), 1);
        setenv("TMPDIR", tmpPath.constData(), 1);
        setenv("XDG_RUNTIME_DIR", runtimePath.constData(), 1);
        char* const childArgs[] = {const_cast<char*>(program.constData()), nullptr};
        execv(program.constData(), childArgs);
        _exit(127);
    }

    Window window = 0;
    bool exited = false;
    while (!window && !exited && clock.elapsed() < timeoutMs) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                window = event.xmap.window;
                break;
            }
        }
        if (window)
            break;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 5);
        exited = waitpid(child, nullptr, WNOHANG) == child;
    }
    const double windowMs = clock.nsecsElapsed() / 1e6;

    QByteArray title;
    int width = 0;
    int height = 0;
    if (window) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes)) {
            width = attributes.width;
            height = attributes.height;
        }
    }
    rusage usage{};
    if (!exited) {
        kill(child, SIGKILL);
        wait4(child, nullptr, 0, &usage);
    } else {
        getrusage(RUSAGE_CHILDREN, &usage);
    }
    XCloseDisplay(display);
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;

    if (window)
        std::printf("mode=%s window_ms=%.1f cpu_ms=%.1f title=\"%s\" size=%dx%d peak_rss_kib=%ld temp_bytes=%lld\n",
                    qPrintable(mode), windowMs, cpuMs, title.constData(), width, height, usage.ru_maxrss,
                    static_cast<long long>(BytesBelow(tmp)));
    else
        std::printf("mode=%s window_ms=none after=%.1f %s peak_rss_kib=%ld temp_bytes=%lld\n", qPrintable(mode),
                    windowMs, exited ? "exited" : "timeout", usage.ru_maxrss,
                    static_cast<long long>(BytesBelow(tmp)));
    return window ? 0 : 1;
}
