// Driver of bench/extract.sh.
//
//   bench_extract generate <folder> <megabytes>  fills folder with a package-like tree of files
//   bench_extract extract <archive>              unpacks archive beside itself with ExtractZip
//
// The generated tree is deterministic: program files (partly compressible binary), libraries,
// data files and text in many folders, the sizes spread from a few bytes to a few megabytes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

#include "install/win/CWinSetupManager.h"

namespace {

// Linear congruential generator whose 64-bit state wraps on overflow by design. The same seed
// gives the same sequence, so adding, removing or reordering a call to next() changes all the
// content generated after it.
struct Random
{
    quint64 state;
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a state repeat after short periods, so the high ones are used. The
        // 31 bits left also keep a result converted to int from being negative.
        return static_cast<quint32>(state >> 33);
    }
};

// Bytes like those of a program or library: stretches of noise between repeated stretches.
QByteArray binaryContent(Random& random, int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const int run = 64 + static_cast<int>(random.next() % 4096);
        // A repeat copies up to 4096 earlier bytes, and the size test keeps that range inside the
        // buffer. With 10000 bytes present, from is at most 5903 and the copy ends by 9999.
        if (random.next() % 3 == 0 && bytes.size() > 8192) {
            const int from = static_cast<int>(random.next() % static_cast<quint32>(bytes.size() - 4096));
            bytes.append(bytes.mid(from, qMin(run, 4096)));
        } else {
            // Noise is added in whole words, so a run of 65 becomes 68 bytes; the final truncate()
            // removes what goes beyond size.
            for (int i = 0; i < run; i += 4) {
                const quint32 word = random.next();
                bytes.append(reinterpret_cast<const char*>(&word), 4);
            }
        }
    }
    bytes.truncate(size);
    return bytes;
}

QByteArray textContent(Random& random, int size)
{
    static const char* const words[] = {"fixture", "channel", "dimmer", "pan", "tilt", "colour", "gobo",
                                        "strobe",  "cue",     "scene",  "step", "fade", "universe", "DMX"};
    QByteArray text;
    // The last pass can overshoot by at most 11 bytes (an eight-letter word, a separator and three
    // digits, begun one byte short), so the reserve covers it.
    text.reserve(size + 64);
    while (text.size() < size) {
        // The 14 must equal the number of entries in words.
        text += words[random.next() % 14];
        text += random.next() % 8 == 0 ? '\n' : ' ';
        if (random.next() % 16 == 0)
            text += QByteArray::number(random.next() % 512);
    }
    text.truncate(size);
    return text;
}

int generate(const QString& folder, int megabytes)
{
    Random random{20240531};
    const qint64 total = qint64(megabytes) * 1024 * 1024;
    qint64 written = 0;
    int files = 0;
    // Whole files are written until the total is reached, so the tree may exceed it by part of the
    // last file. A total of zero or less writes nothing and still succeeds.
    while (written < total) {
        // Forty files go to a group and ten groups to a part: file 1234 lands in Part3/Group0,
        // because 1234 / 40 is 30 and 30 % 10 is 0.
        const QString dir = folder + QStringLiteral("/Part%1/Group%2").arg(files / 400).arg((files / 40) % 10);
        QDir().mkpath(dir);
        const quint32 kind = random.next() % 10;
        int size;
        QByteArray content;
        QString name;
        if (kind < 4) {  // programs and libraries
            size = 20000 + static_cast<int>(random.next() % 400000);
            // One program file in 40 on average is made eight times larger, up to 3359992 bytes,
            // which supplies the few big files of the tree.
            if (random.next() % 40 == 0)
                size *= 8;
            content = binaryContent(random, size);
            name = QStringLiteral("module%1.dll").arg(files);
        } else if (kind < 7) {  // data: noise that does not compress
            size = 10000 + static_cast<int>(random.next() % 200000);
            content = binaryContent(random, size);
            // Overwrites the repeats made by binaryContent() with fresh noise. When the size is
            // not a multiple of four, the last one to three bytes keep their earlier content.
            for (int i = 0; i + 4 <= content.size(); i += 4) {
                const quint32 word = random.next();
                std::memcpy(content.data() + i, &word, 4);
            }
            name = QStringLiteral("data%1.bin").arg(files);
        } else {  // profiles, manuals, scripts
            size = static_cast<int>(random.next() % 60000);
            content = textContent(random, size);
            name = QStringLiteral("profile%1.txt").arg(files);
        }
        QFile file(dir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        written += content.size();
        ++files;
    }
    std::printf("%d files, %lld bytes\n", files, static_cast<long long>(written));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as an argument, so the sizes are one more than the words typed. A
    // megabyte count that is not a number becomes 0 through toInt().
    if (args.size() == 4 && args.at(1) == QLatin1String("generate"))
        return generate(args.at(2), args.at(3).toInt());
    if (args.size() == 3 && args.at(1) == QLatin1String("extract")) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = ExtractZip(args.at(2));
        std::printf("ExtractZip: %s in %lld ms\n", ok ? "ok" : "FAILED", static_cast<long long>(timer.elapsed()));
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: bench_extract generate <folder> <megabytes> | extract <archive>\n");
    return 2;
}
