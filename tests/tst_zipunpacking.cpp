/*
 * Checks that several threads can share the unpacking of one archive and give the same result as a
 * single one. manyEntries supplies the contents, ExtractZipTo makes the tree to compare with, and
 * unpackOnTwoThreads runs CZipUnpacking from two threads at once. For the failure cases
 * writeStoredZip packs without compression, and spoilEntry then alters one byte of a late entry.
 * The last test goes through CUnpackAhead, which takes archives with Start and hands over each
 * result with Take.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <thread>

#include "install/CUnpackAhead.h"
#include "install/CZipUnpacking.h"
#include "install/ZipArchive.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"

namespace {

// Bytes that hardly compress.
QByteArray noise(int size, quint32 seed)
{
    // A linear congruential generator whose top byte is used, as its low bits repeat quickly. The
    // unsigned arithmetic wraps at 32 bits, and a seed always gives the same bytes: seed 0 starts
    // with 0x3c.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Many entries spread over a few folders (so two threads create the same folders at once),
// some executable, some large, with folder entries among them.
QList<QPair<QString, QByteArray>> manyEntries(int count)
{
    QList<QPair<QString, QByteArray>> entries;
    entries.append({QStringLiteral("Data/"), QByteArray()});
    for (int i = 0; i < count; ++i) {
        // Entry 50 becomes Data/d1/e2/f50.bin with a star at the end, as 50 % 7 is 1 and 50 % 3 is
        // 2. writeStoredZip gives the star no meaning and keeps it in the file name.
        const QString name = QStringLiteral("Data/d%1/e%2/f%3.bin%4").arg(i % 7).arg(i % 3).arg(i).arg(QLatin1String(i % 10 == 0 ? "*" : ""));
        // Every 50th entry is large, 200050 bytes for entry 50. The others repeat their number,
        // and entry 40, repeated 0 times, is empty.
        entries.append({name, i % 50 == 0 ? noise(200000 + i, quint32(i)) : QByteArray::number(i).repeated(i % 40)});
    }
    return entries;
}

// Alters the stored data of the entry named name, so that its checksum no longer matches.
bool spoilEntry(const QString& archive, const QByteArray& name)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // The first match is taken, so the name must not occur earlier in the archive, neither in
    // another name nor in packed data.
    const int header = bytes.indexOf(name);  // the local header comes first
    if (header < 0)
        return false;
    // Works for entries that are stored and well over 2500 bytes long, such as the 5000 bytes of
    // late.bin.
    const int data = header + name.size() + 2500;  // inside the data, past any extra field
    // XOR with a value other than 0 changes the byte whatever it was.
    bytes[data] = static_cast<char>(bytes.at(data) ^ 0x5a);
    // Reading left the position at the end of the file. The length is unchanged, so writing from
    // the start replaces everything.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

bool writeStoredZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& entry : entries) {
        QuaZipFile file(&zip);
        // Method 0 stores the bytes as they are. In compressed data an altered byte could break
        // the decompression itself instead of just the checksum.
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first), nullptr, 0, 0) || file.write(entry.second) != entry.second.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

// Uses lstat, so a link reports its own mode and not that of its target; 0 means the path could
// not be examined.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Two threads unpacking the archive together.
bool unpackOnTwoThreads(const QString& archive, const QString& folder, QString* error)
{
    // The calling thread works as well, on the same object. join comes before Result, so the
    // outcome is read when both have finished, and the object outlives the thread that refers to
    // it.
    CZipUnpacking unpacking(archive, folder);
    std::thread other([&unpacking] { unpacking.Work(); });
    unpacking.Work();
    other.join();
    return unpacking.Result(error);
}

} // namespace

// The entries of one archive unpacked by several threads at once.
class TestZipUnpacking : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void twoThreadsGiveTheTreeOfOne()
    {
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        QVERIFY(MakeZip(archive, manyEntries(600)));
        const QString one = m_dir->filePath(QStringLiteral("one"));
        QVERIFY(ExtractZipTo(archive, one));
        const QStringList tree = fileTree(one);
        // 600 files, the folder Data, 7 folders d0 to d6 and 3 folders e0 to e2 in each of those,
        // 21 in all: 629 lines.
        QCOMPARE(tree.size(), 600 + 1 + 7 + 21);

        // Several rounds, as the threads meet on the folders in another order each time.
        for (int round = 0; round < 3; ++round) {
            // A new folder for each round, or the threads would find the folders already made.
            const QString two = m_dir->filePath(QStringLiteral("two%1").arg(round));
            QString error;
            QVERIFY2(unpackOnTwoThreads(archive, two, &error), qPrintable(error));
            QCOMPARE(fileTree(two), tree);
            for (const QString& file : tree) {
                if (file.endsWith(QLatin1Char('/')))
                    continue;
                QCOMPARE(readAll(two + QLatin1Char('/') + file), readAll(one + QLatin1Char('/') + file));
                // The modes are compared too, since some of the entries are executable.
                QCOMPARE(modeOf(two + QLatin1Char('/') + file), modeOf(one + QLatin1Char('/') + file));
            }
        }
    }

    void damageStopsBothThreads()
    {
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        auto entries = manyEntries(400);
        // The damaged entry comes near the end, so both threads are busy with sound entries before
        // one of them meets it.
        entries.append({QStringLiteral("Data/late.bin"), noise(5000, 7)});
        entries.append({QStringLiteral("Data/after.bin"), "after"});
        QVERIFY(writeStoredZip(archive, entries));
        QVERIFY(spoilEntry(archive, "Data/late.bin"));

        const QString folder = m_dir->filePath(QStringLiteral("out"));
        QString error;
        QVERIFY(!unpackOnTwoThreads(archive, folder, &error));
        // The message names the file without its folder.
        QCOMPARE(error, QStringLiteral("late.bin is damaged in the archive"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Data/late.bin")));
    }

    // Unpacking ahead on both cores: an archive whose late entry is damaged fails and leaves no
    // folder; the archives around it are unpacked whole.
    void unpackedAheadOnBothCores()
    {
        const QString first = m_dir->filePath(QStringLiteral("First.zip"));
        const QString damaged = m_dir->filePath(QStringLiteral("Damaged.zip"));
        const QString last = m_dir->filePath(QStringLiteral("Last.zip"));
        auto entries = manyEntries(400);
        QVERIFY(MakeZip(first, entries));
        // Last.zip is a copy of First.zip, so one reference tree serves for both. The damaged
        // entry is appended only after that.
        QVERIFY(QFile::copy(first, last));
        entries.append({QStringLiteral("Data/late.bin"), noise(5000, 7)});
        QVERIFY(writeStoredZip(damaged, entries));
        QVERIFY(spoilEntry(damaged, "Data/late.bin"));
        const QString reference = m_dir->filePath(QStringLiteral("reference"));
        QVERIFY(ExtractZipTo(first, reference));

        const QString ahead = m_dir->filePath(QStringLiteral("ahead/"));
        CUnpackAhead unpacker;
        unpacker.Start(first, ahead + QStringLiteral("first"));
        unpacker.Start(damaged, ahead + QStringLiteral("damaged"));
        // Called between two Start calls, so it has to work with archives handed over before it as
        // well as after it.
        unpacker.UseBothCores();
        unpacker.Start(last, ahead + QStringLiteral("last"));

        // The results are taken in another order than the archives were started in.
        QVERIFY(!unpacker.Take(damaged));
        QVERIFY(!QFileInfo::exists(ahead + QStringLiteral("damaged")));
        QVERIFY(unpacker.Take(last));
        QVERIFY(unpacker.Take(first));
        QCOMPARE(fileTree(ahead + QStringLiteral("first")), fileTree(reference));
        QCOMPARE(fileTree(ahead + QStringLiteral("last")), fileTree(reference));
    }

private:
    QScopedPointer<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestZipUnpacking)
#include "tst_zipunpacking.moc"
