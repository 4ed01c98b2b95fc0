// Downloads one URL with CDownloadManager the way the installation does (destination folder,
// URL, execute() queued on the event loop, wait for finished()) and prints one line:
//   ok=<0|1> bytes=<n> seconds=<s> mib_per_s=<r> sha256=<hex>
// Options: --progress  feed a progress window, as the wizard does during an installation
//          --expect HEX  check the body against this SHA-256
// The downloaded file is left in place (removing a large file takes time of its own).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include "download/CDlProgressBarWnd.h"
#include "download/CDownloadManager.h"

int main(int argc, char** argv)
{
    // A widget application only when a window is fed, so that the memory measured is the
    // downloader's rather than the widget toolkit's.
    bool progress = false;
    for (int i = 1; i < argc; ++i)
        progress = progress || qstrcmp(argv[i], "--progress") == 0;
    if (progress && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QScopedPointer<QCoreApplication> application(progress ? new QApplication(argc, argv)
                                                          : new QCoreApplication(argc, argv));
    QCoreApplication& app = *application;
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s URL DESTINATION_FOLDER [--progress] [--expect HEX]\n", argv[0]);
        return 2;
    }
    CDownloadManager dl;
    dl.m_file = args.at(1);
    dl.m_dir = args.at(2).endsWith(QLatin1Char('/')) ? args.at(2) : args.at(2) + QLatin1Char('/');
    CDlProgressBarWnd* window = nullptr;
    if (progress) {
        window = new CDlProgressBarWnd;
        window->show();
        dl.m_progress = window;
    }
    // As in an installation: packages are hashed only when the server's list gives a digest.
    dl.m_computeSha256 = false;
    const int expect = args.indexOf(QStringLiteral("--expect"));
    if (expect > 0 && expect + 1 < args.size())
        dl.m_expectedSha256 = args.at(expect + 1).toLatin1();

    QElapsedTimer timer;
    QObject::connect(&dl, &CDownloadManager::finished, &app, &QCoreApplication::quit);
    QObject::connect(&dl, &CDownloadManager::canceled, &app, &QCoreApplication::quit);
    timer.start();
    QTimer::singleShot(0, &dl, &CDownloadManager::execute);
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const qint64 bytes = dl.m_succeeded ? QFile(dl.m_file).size() : 0;
    std::printf("ok=%d bytes=%lld seconds=%.3f mib_per_s=%.1f sha256=%s\n", dl.m_succeeded ? 1 : 0,
                static_cast<long long>(bytes), seconds, double(bytes) / 1048576.0 / seconds,
                dl.Sha256Hex().constData());
    delete window;
    return dl.m_succeeded ? 0 : 1;
}
