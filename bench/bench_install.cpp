// Driver of bench/install.sh.
//
//   bench_install generate <root> <scale>          writes the package set of a server below root
//   bench_install regenerate <root> <name> <seed>  writes one product package again, changed
//   bench_install install win|lin <baseUrl> <dir>  one whole installation with the real manager
//   bench_install unpack <threads> <dest> <zip>... unpacks the archives, <threads> at a time
//                                                  (BENCH_SHARE set: one at a time, its entries
//                                                  shared by <threads> threads)
//   bench_install generate-one <root> mb|files <n> the package set with every package tiny but
//                                                  Volumo_Data.zip: about n MB, or n small files
//
// The package set is like a real one: twelve archives and a few plain files, about 1.2 GB at
// scale 1 (about 1.3 GB and 23.6 k entries unpacked, the largest archive about 450 MB), mostly
// data that hardly compresses with some text and program-like bytes. It is deterministic for a scale. Product archives hold
// the program of both platforms ("Showrun" and "Showrun.exe"), so one set serves "Win/" and
// "Lin/".
//
// "install" selects Showrun, Consola2, Airlume and Volumo with manuals and profiles, and runs the
// run the wizard starts (StartInstall: package list, downloads, changes, final steps), the Linux
// manager answering its password dialog with an empty password (the benchmark runs it as root).
// It prints one line: "result ok=<0|1> total_ms=<n> download_ms=<n> peak_kib=<n>
// download_peak_kib=<n>" (the peak resident memory at the end and when the downloads ended) and
// the final message on the next lines. With BENCH_TRACE set, every message of the run goes to
// the standard error with the time and the memory at that moment, and so does every rise of the
// anonymous memory by 2 MiB (sampled every half millisecond by a thread of the benchmark's own).
// With BENCH_MEASURED naming a package ("Volumo_Data"), the line also holds "measured_ms=<n>":
// from the start of that package's download to the end of the changes (when the final steps
// begin), or -1. With BENCH_TIMELEFT set, every overall progress line of the run is printed as
// "progress <ms> <bar %> <seconds left, -1 for none>" (for bench/timeleft.sh).

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/CRunProgress.h"
#include "install/CSetupManager.h"
#include "install/CZipUnpacking.h"
#include "install/ZipArchive.h"
#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "install/win/CWinSetupManager.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {

struct Random
{
    quint64 state;
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<quint32>(state >> 33);
    }
    double unit() { return (next() + 0.5) / 2147483648.0; }  // next() has 31 bits
};

struct PackageSpec
{
    const char* path;   // below the server root
    const char* folder; // folder of its entries inside the archive
    int megabytes;      // content at scale 1
    int files;          // entries at scale 1
    const char* program;  // product program placed at the top, or null
};

// The archives, in the order a Windows installation fetches them. The Linux folder holds the
// same files under the same names where its manager asks for them.
const PackageSpec Packages[] = {
    {"Common.zip", "System", 144, 3000, nullptr},
    {"Firmwares.zip", "Firmwares", 72, 400, nullptr},
    {"Manuals.zip", "Manuals", 96, 300, nullptr},
    {"Profiles.zip", "Profiles", 48, 6000, nullptr},
    {"Win/Qt.zip", "Qt/5.14.2/gcc_64/lib", 132, 1200, nullptr},
    {"Win/Misc.zip", "Misc", 36, 500, nullptr},
    {"Win/Showrun.zip", "Showrun_Data", 72, 800, "Showrun"},
    {"Win/Consola2.zip", "Consola2_Data", 84, 900, "Consola2"},
    {"Win/AirLume.zip", "AirLume_Data", 48, 300, "AirLume"},
    {"Win/Volumo.zip", "Volumo_Lib", 72, 600, "Volumo"},
    {"Win/Volumo_Data.zip", "Volumo_Data", 500, 9600, nullptr},
    {"Win/Setup.zip", "SetupData", 24, 20, "Setup"},
};

QByteArray Content(Random& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char* out = bytes.data();
    const int kind = static_cast<int>(random.next() % 10);
    if (kind < 7) {
        // Media and compressed data: noise.
        for (int i = 0; i + 4 <= size; i += 4) {
            const quint32 word = random.next();
            memcpy(out + i, &word, 4);
        }
        for (int i = size & ~3; i < size; ++i)
            out[i] = static_cast<char>(random.next());
    } else {
        // Programs and text: a small alphabet with repeats, which compresses to about a third.
        static const char alphabet[] = "fixture channel dimmer pan tilt colour gobo strobe cue scene\n\0\1\2\3";
        for (int i = 0; i < size; ++i)
            out[i] = alphabet[random.next() % (sizeof alphabet - 1)];
    }
    return bytes;
}

bool WriteEntry(QuaZip& zip, const QString& name, const QByteArray& content, bool executable)
{
    QuaZipNewInfo info(name);
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther
                        | (executable ? QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther
                                      : QFileDevice::Permissions()));
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1))
        return false;
    const bool ok = file.write(content) == content.size();
    file.close();
    return ok && file.getZipError() == 0;
}

bool WritePackage(const QString& path, const PackageSpec& spec, double scale, quint64 seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    Random random{seed};
    const int files = qMax(4, static_cast<int>(spec.files * qMin(1.0, scale * 4)));
    const double average = spec.megabytes * scale * 1024 * 1024 / files;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    if (spec.program) {
        const QString program = QString::fromLatin1(spec.program);
        const QByteArray body = "#!/bin/sh\nexit 0\n" + Content(random, 64 * 1024);
        if (!WriteEntry(zip, program, body, true) || !WriteEntry(zip, program + QStringLiteral(".exe"), body, false))
            return false;
    }
    for (int i = 0; i < files; ++i) {
        const int size = static_cast<int>(qMin(average * 40, -std::log(random.unit()) * average));
        const QString name = QStringLiteral("%1/d%2/f%3.bin").arg(QLatin1String(spec.folder)).arg(i % 37).arg(i);
        if (!WriteEntry(zip, name, Content(random, size), false))
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
}

bool WritePlain(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The plain files of a server: Firmwares.ini, the brand's configuration and the icons.
bool WritePlainFiles(const QString& root)
{
    bool plain = WritePlain(root + QStringLiteral("/Firmwares.ini"), "[Box]\nVersion=3\n")
                 && WritePlain(root + QStringLiteral("/OEM/lumivex/lumivex.cfg"), "brand=lumivex\n");
    for (const char* icon : {"Showrun.ico", "Consola2.ico", "AirLume.ico"})
        plain = plain && WritePlain(root + QStringLiteral("/OEM/lumivex/") + QLatin1String(icon), QByteArray(4096, 'i'));
    return plain;
}

// The archive whose size is measured: entries like those of the realistic set's largest
// archive (about 53 KB on average, the same mix of data) until the archive takes about amount
// MB, or amount entries of 1 KiB each.
bool WriteMeasured(const QString& path, bool bySize, qint64 amount)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile out(path);
    QuaZip zip(&out);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    Random random{4242};
    const double average = 500.0 * 1024 * 1024 / 9600;
    const qint64 target = amount * 1024 * 1024;
    for (qint64 i = 0; bySize ? out.size() < target : i < amount; ++i) {
        const int size = bySize ? static_cast<int>(qMin(average * 40, -std::log(random.unit()) * average)) : 1024;
        const QString name = QStringLiteral("Volumo_Data/d%1/f%2.bin").arg(i % 37).arg(i);
        if (!WriteEntry(zip, name, Content(random, size), false))
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
}

// Every package of the Windows set tiny (a few entries of a few hundred bytes) but the measured
// Volumo_Data.zip.
int GenerateOne(const QString& root, bool bySize, qint64 amount)
{
    for (const PackageSpec& spec : Packages) {
        const QString path = root + QLatin1Char('/') + QLatin1String(spec.path);
        const bool written = QLatin1String(spec.path) == QLatin1String("Win/Volumo_Data.zip")
                                 ? WriteMeasured(path, bySize, amount)
                                 : WritePackage(path, spec, 1e-5, 1000);
        if (!written)
            return 1;
    }
    return WritePlainFiles(root) ? 0 : 1;
}

int Generate(const QString& root, double scale)
{
    // Two archives at a time: generating is mostly deflating.
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    const int count = static_cast<int>(sizeof Packages / sizeof Packages[0]);
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            if (!WritePackage(root + QLatin1Char('/') + QLatin1String(Packages[i].path), Packages[i], scale, 1000 + i))
                ok = false;
        }
    };
    std::thread other(work);
    work();
    other.join();
    if (!ok)
        return 1;
    for (const char* name : {"Qt.zip", "Showrun.zip", "Consola2.zip", "AirLume.zip", "Volumo.zip", "Volumo_Data.zip", "Setup.zip"}) {
        const QString lin = root + QStringLiteral("/Lin/") + QLatin1String(name);
        QDir().mkpath(QFileInfo(lin).absolutePath());
        QFile::remove(lin);
        if (!QFile::link(QStringLiteral("../Win/") + QLatin1String(name), lin))
            return 1;
    }
    return WritePlainFiles(root) ? 0 : 1;
}

int Regenerate(const QString& root, const QString& name, quint64 seed, double scale)
{
    for (const PackageSpec& spec : Packages) {
        if (QFileInfo(QLatin1String(spec.path)).fileName() == name)
            return WritePackage(root + QLatin1Char('/') + QLatin1String(spec.path), spec, scale, seed) ? 0 : 1;
    }
    return 2;
}

qint64 PeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The anonymous resident memory, read without Qt (the sampling thread calls it).
qint64 AnonKiB()
{
    FILE* status = fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 anon = -1;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, "RssAnon:", 8) == 0)
            anon = atoll(line + 8);
    }
    fclose(status);
    return anon;
}

// Peak, anonymous and file-backed resident memory and the thread count, for BENCH_TRACE.
QByteArray MemoryLine()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray line;
    for (const QByteArray& field : status.readAll().split('\n')) {
        if (field.startsWith("VmHWM") || field.startsWith("RssAnon") || field.startsWith("RssFile") || field.startsWith("Threads"))
            line += field.simplified() + ' ';
    }
    return line;
}

int Install(const QString& platform, const QString& baseUrl, const QString& dir)
{
    InitResources();
    LoadTranslations(QStringLiteral(":/Setup/Resources/"));
    ResetSharedState();
    SelectBrand(1);
    SetCurrentLanguage(0);
    BaseUrl = baseUrl;
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p].clear();
    SelectedName[Showrun] = QStringLiteral("Lumivex Showrun");
    SelectedName[Consola2] = QStringLiteral("Lumivex Consola2");
    SelectedName[Airlume] = QStringLiteral("Lumivex Airlume");
    SelectedName[Volumo] = QStringLiteral("Lumivex Volumo");
    AppsSelected = true;
    OptionSelected[Manuals] = OptionSelected[Profiles] = true;
    OptionSelected[Drivers] = OptionSelected[Midi] = false;

    std::unique_ptr<CSetupManager> manager;
    if (platform == QLatin1String("win"))
        manager = std::make_unique<CWinSetupManager>();
    else
        manager = std::make_unique<CLinuxSetupManager>();
    manager->m_cache.SetFolder(CPackageCache::DefaultFolder());
    manager->SetInstallDir(dir);
    manager->m_passwordSource = CPwdDlg::Source(nullptr);

    // The Linux manager asks for the administrator's password; root needs none.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget()))
            dialog->Ok();
    });
    answer.start(10);

    QElapsedTimer clock;
    qint64 downloadMs = -1;
    qint64 downloadPeak = -1;
    qint64 measuredStart = -1;
    qint64 measuredMs = -1;
    const QString measured = QString::fromLocal8Bit(qgetenv("BENCH_MEASURED"));
    const QString measuredDownload = GetString(TextDownloading) + QLatin1Char(' ') + measured;
    QString result;
    QObject::connect(manager.get(), &CSetupManager::changesStarting, [&] {
        downloadMs = clock.elapsed();
        downloadPeak = PeakKiB();
        if (!qgetenv("BENCH_TRACE").isEmpty())
            fprintf(stderr, "%6lld ms  unpacked %lld of %lld bytes in %lld ms of the threads' time\n",
                    static_cast<long long>(downloadMs), static_cast<long long>(manager->m_unpacked.Done()),
                    static_cast<long long>(manager->m_unpacked.Total()), static_cast<long long>(manager->m_unpacked.BusyMs()));
    });
    QObject::connect(manager.get(), &CSetupManager::message, [&](const QString& text) {
        result = text;
        if (!measured.isEmpty() && measuredStart < 0 && text == measuredDownload)
            measuredStart = clock.elapsed();
        if (measuredStart >= 0 && measuredMs < 0 && text == GetString(TextFinalize))
            measuredMs = clock.elapsed() - measuredStart;
        if (!qgetenv("BENCH_TRACE").isEmpty())
            fprintf(stderr, "%6lld ms  %s  %s\n", static_cast<long long>(clock.elapsed()), MemoryLine().constData(),
                    qPrintable(text.left(40)));
    });
    QObject::connect(manager.get(), &CSetupManager::done, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!qgetenv("BENCH_TRACE").isEmpty()) {
        // The run's log lines too (every command run as administrator, with its result).
        manager->m_log = [&clock](const QString& line) {
            fprintf(stderr, "%6lld ms  log: %s\n", static_cast<long long>(clock.elapsed()), qPrintable(line.left(160)));
        };
    }
    std::unique_ptr<CRunProgress> progress;
    if (!qEnvironmentVariableIsEmpty("BENCH_TIMELEFT")) {
        progress = std::make_unique<CRunProgress>(*manager);
        QObject::connect(progress.get(), &CRunProgress::changed, [&](const QString& line) {
            if (!line.isEmpty())
                printf("progress %lld %d %lld\n", static_cast<long long>(clock.elapsed()), progress->OverallPercent(),
                       static_cast<long long>(progress->SecondsLeft()));
        });
    }
    clock.start();
    // With BENCH_TRACE, every rise of the anonymous memory by 2 MiB is printed too, with its
    // time: a burst between two messages shows when it happened.
    std::atomic<bool> sampling{true};
    std::thread sampler;
    if (!qgetenv("BENCH_TRACE").isEmpty()) {
        sampler = std::thread([&] {
            qint64 highest = 0;
            while (sampling) {
                const qint64 anon = AnonKiB();
                if (anon > highest + 2048) {
                    highest = anon;
                    fprintf(stderr, "%6lld ms  RssAnon: %lld kB\n", static_cast<long long>(clock.elapsed()),
                            static_cast<long long>(anon));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    QTimer::singleShot(0, manager.get(), [&] { manager->StartInstall(); });
    QApplication::exec();
    const qint64 totalMs = clock.elapsed();
    sampling = false;
    if (sampler.joinable())
        sampler.join();
    const bool ok = result.startsWith(GetString(737));
    printf("result ok=%d total_ms=%lld download_ms=%lld peak_kib=%lld download_peak_kib=%lld", ok ? 1 : 0,
           static_cast<long long>(totalMs), static_cast<long long>(downloadMs), static_cast<long long>(PeakKiB()),
           static_cast<long long>(downloadPeak));
    if (!measured.isEmpty())
        printf(" measured_ms=%lld", static_cast<long long>(measuredMs));
    printf("\n%s\n", qPrintable(result));
    return ok ? 0 : 1;
}

int UnpackShared(int threads, const QString& dest, const QStringList& archives)
{
    for (const QString& archive : archives) {
        CZipUnpacking unpacking(archive, dest);
        std::vector<std::thread> workers;
        for (int t = 1; t < threads; ++t)
            workers.emplace_back([&unpacking] { unpacking.Work(); });
        unpacking.Work();
        for (std::thread& worker : workers)
            worker.join();
        if (!unpacking.Result())
            return 1;
    }
    return 0;
}

int Unpack(int threads, const QString& dest, const QStringList& archives)
{
    if (!qEnvironmentVariableIsEmpty("BENCH_SHARE"))
        return UnpackShared(threads, dest, archives);
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (int i = next++; i < archives.size(); i = next++) {
            if (!ExtractZipTo(archives.at(i), dest))
                ok = false;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.size() >= 3 && args.at(0) == QLatin1String("generate"))
        return Generate(args.at(1), args.at(2).toDouble());
    if (args.size() >= 5 && args.at(0) == QLatin1String("regenerate"))
        return Regenerate(args.at(1), args.at(2), args.at(3).toULongLong(), args.at(4).toDouble());
    if (args.size() >= 4 && args.at(0) == QLatin1String("generate-one"))
        return GenerateOne(args.at(1), args.at(2) == QLatin1String("mb"), args.at(3).toLongLong());
    if (args.size() >= 4 && args.at(0) == QLatin1String("unpack"))
        return Unpack(args.at(1).toInt(), args.at(2), args.mid(3));
    if (args.size() >= 4 && args.at(0) == QLatin1String("install")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("LxBench"));
        QCoreApplication::setApplicationName(QStringLiteral("bench_install"));
        return Install(args.at(1), args.at(2), args.at(3));
    }
    fprintf(stderr,
            "usage: bench_install generate <root> <scale>\n"
            "       bench_install regenerate <root> <package name> <seed> <scale>\n"
            "       bench_install install win|lin <baseUrl> <folder>\n"
            "       bench_install unpack <threads> <dest> <zip>...\n"
            "       bench_install generate-one <root> mb|files <n>\n");
    return 2;
}
