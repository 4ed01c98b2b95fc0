#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "install/CUnpackAhead.h"
#include "install/ZipArchive.h"
#include "install/win/CWinSetupManager.h"
#include "strings/Strings.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"

namespace {

struct Entry
{
    QString name;  // ends in "/" for a folder entry
    QByteArray data;
    bool stored = false;  // kept uncompressed
};

bool writeZip(const QString& path, const QList<Entry>& entries, const char* nameCodec = nullptr)
{
    QuaZip zip(path);
    if (nameCodec)
        zip.setFileNameCodec(nameCodec);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry& entry : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.name), nullptr, 0, entry.stored ? 0 : Z_DEFLATED))
            return false;
        if (file.write(entry.data) != entry.data.size())
            return false;
        file.close();
        if (file.getZipError() != UNZ_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}



// Bytes that are neither all text nor compressible, with line feeds among them.
QByteArray mixedBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

} // namespace

class TestWinExtract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void unpacksFoldersAndFiles();
    void entryNamesAreCodePage866();
    void damagedEntryStopsUnpacking_data();
    void damagedEntryStopsUnpacking();
    void notAnArchive();
    void entriesLeavingTheFolderAreSkipped();
    void extractReportsAndDeletesTheArchive_data();
    void extractReportsAndDeletesTheArchive();
    void unpackedAheadThenMovedEqualsUnpackedInPlace();

private:
    QTemporaryDir m_root;
    QString m_dir;
};

void TestWinExtract::initTestCase()
{
    QVERIFY(m_root.isValid());
    LoadResourcesAndTexts();
}

void TestWinExtract::init()
{
    ResetSharedState();
    SelectBrand(1);
    m_dir = m_root.path() + QStringLiteral("/") + QLatin1String(QTest::currentTestFunction()) + QStringLiteral("/Suite");
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    if (!tag.isEmpty())
        m_dir += QLatin1Char('_') + QString::number(qHash(tag));
    QVERIFY(QDir().mkpath(m_dir));
}

void TestWinExtract::unpacksFoldersAndFiles()
{
    const QByteArray big = mixedBytes(300 * 1024 + 17, 7);
    const QByteArray text = QByteArray("line one\nline two\r\n\nno line feed at the end");
    const QString zip = m_dir + QStringLiteral("/Showrun.zip");
    QVERIFY(writeZip(zip, {
                              {"Showrun.exe", big},
                              {"Data/Sub/", {}},           // a folder entry with a missing parent
                              {"Data/a.txt", text},        // its folder exists by now
                              {"Fixtures/Deep/b.bin", "b"},  // folders made for a file entry
                              {"empty.dll", {}},
                              {"Versions.ini", "new"},
                          }));
    // An older file of an entry's name is replaced, not appended to.
    QFile old(m_dir + QStringLiteral("/Versions.ini"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("a longer older content");
    old.close();

    QVERIFY(ExtractZip(zip));
    QCOMPARE(fileTree(m_dir), QStringList({"Data/", "Data/Sub/", "Data/a.txt", "Fixtures/", "Fixtures/Deep/",
                                       "Fixtures/Deep/b.bin", "Showrun.exe", "Showrun.zip", "Versions.ini",
                                       "empty.dll"}));
    QCOMPARE(readOrMissing(m_dir + "/Showrun.exe"), big);
    QCOMPARE(readOrMissing(m_dir + "/Data/a.txt"), text);
    QCOMPARE(readOrMissing(m_dir + "/Fixtures/Deep/b.bin"), QByteArray("b"));
    QCOMPARE(readOrMissing(m_dir + "/empty.dll"), QByteArray());
    QCOMPARE(readOrMissing(m_dir + "/Versions.ini"), QByteArray("new"));
}

void TestWinExtract::entryNamesAreCodePage866()
{
    const QString folder = QString::fromUtf8("Руководства");
    const QString file = QString::fromUtf8("Пульт №2.pdf");
    const QString zip = m_dir + QStringLiteral("/Manuals.zip");
    QVERIFY(writeZip(zip, {{folder + "/" + file, "pdf"}}, "IBM866"));
    QVERIFY(ExtractZip(zip));
    QCOMPARE(readOrMissing(m_dir + "/" + folder + "/" + file), QByteArray("pdf"));
}

void TestWinExtract::damagedEntryStopsUnpacking_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("compressed data broken") << false;
    QTest::newRow("stored data altered, checksum wrong") << true;
}

void TestWinExtract::damagedEntryStopsUnpacking()
{
    QFETCH(bool, stored);
    const QString zip = m_dir + QStringLiteral("/Volumo_Data.zip");
    QByteArray compressible;
    for (int i = 0; i < 20000; ++i)
        compressible += "row " + QByteArray::number(i) + " of the level data\n";
    QVERIFY(writeZip(zip, {{"first.txt", "intact"}, {"second.dat", compressible, stored}, {"third.txt", "never"}}));

    // Spoil the compressed data of the second entry.
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int header = bytes.indexOf("second.dat");
    QVERIFY(header > 0);
    for (int i = header + 200; i < header + (stored ? 201 : 400); ++i)
        bytes[i] = static_cast<char>(bytes.at(i) ^ 0x5a);
    file.seek(0);
    file.write(bytes);
    file.close();

    QVERIFY(!ExtractZip(zip));
    // What came before the damage stays; the damaged entry leaves no partial file.
    QCOMPARE(fileTree(m_dir), QStringList({"Volumo_Data.zip", "first.txt"}));
    QCOMPARE(readOrMissing(m_dir + "/first.txt"), QByteArray("intact"));
}

void TestWinExtract::notAnArchive()
{
    const QString zip = m_dir + QStringLiteral("/Qt.zip");
    QFile file(zip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html>502 Bad Gateway</html>");
    file.close();
    QVERIFY(!ExtractZip(zip));
    QVERIFY(!ExtractZip(m_dir + QStringLiteral("/Missing.zip")));
    QCOMPARE(fileTree(m_dir), QStringList{"Qt.zip"});
}

void TestWinExtract::entriesLeavingTheFolderAreSkipped()
{
    const QString zip = m_dir + QStringLiteral("/Misc.zip");
    QVERIFY(writeZip(zip, {
                              {"ok.txt", "ok"},
                              {"../climbed.txt", "x"},
                              {"System/../../climbed2.txt", "x"},
                              {"System\\..\\..\\climbed3.txt", "x"},
                              {m_root.path() + "/absolute.txt", "x"},
                              {"\\absolute2.txt", "x"},
                              {"C:/Windows/drive.txt", "x"},
                              {"c:drive2.txt", "x"},
                              {"System/ok2.txt", "ok2"},
                              {"System/..name/ok3.txt", "ok3"},  // ".." only as a whole part climbs
                          }));
    QVERIFY(!ExtractZip(zip));  // not every entry was written
    QCOMPARE(fileTree(m_dir), QStringList({"Misc.zip", "System/", "System/..name/", "System/..name/ok3.txt",
                                       "System/ok2.txt", "ok.txt"}));
    QCOMPARE(fileTree(QFileInfo(m_dir).path()), QStringList({"Suite/", "Suite/Misc.zip", "Suite/System/",
                                                         "Suite/System/..name/", "Suite/System/..name/ok3.txt",
                                                         "Suite/System/ok2.txt", "Suite/ok.txt"}));
    QVERIFY(!QFile::exists(m_root.path() + "/absolute.txt"));
}

void TestWinExtract::extractReportsAndDeletesTheArchive_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("message");
    QTest::newRow("intact") << "Volumo_Data.zip" << false << "Uncompress Volumo_Data";
    QTest::newRow("damaged") << "Profiles.v2.zip" << true << "Uncompress Profiles";
}

void TestWinExtract::extractReportsAndDeletesTheArchive()
{
    QFETCH(QString, archive);
    QFETCH(bool, damaged);
    QFETCH(QString, message);

    const QString zip = m_dir + QLatin1Char('/') + archive;
    if (damaged) {
        QFile file(zip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 truncated");
    } else {
        QVERIFY(writeZip(zip, {{"Volumo_Data/level.dat", "level"}}));
    }

    CWinSetupManager manager;
    manager.m_installDir = m_dir;
    QSignalSpy messages(&manager, &CSetupManager::message);
    manager.Extract(zip);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), message);
    QVERIFY(!QFile::exists(zip));
    QCOMPARE(fileTree(m_dir), damaged ? QStringList() : QStringList({"Volumo_Data/", "Volumo_Data/level.dat"}));
}

// Unpacking into a private folder on the worker and moving the result into a folder that already
// holds files gives what unpacking there directly gives: folders merged, files replaced, others
// kept. A damaged archive leaves nothing behind to move.
void TestWinExtract::unpackedAheadThenMovedEqualsUnpackedInPlace()
{
    const QString base = QFileInfo(m_dir).path();
    const QString zip = base + QStringLiteral("/Volumo_Data.zip");
    const QString damaged = base + QStringLiteral("/Damaged.zip");
    QVERIFY(writeZip(zip, {{"Volumo_Data/", ""}, {"Volumo_Data/level.dat", "new level"},
                           {"Volumo_Data/sub/deep.bin", mixedBytes(70000, 3)}, {"Readme.txt", "new readme"}}));
    {
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 truncated");
    }
    const auto seed = [](const QString& dir) {
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/Volumo_Data")));
        for (const char* name : {"Volumo_Data/level.dat", "Volumo_Data/old.dat", "Readme.txt", "Other.txt"}) {
            QFile file(dir + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("old ") + name);
        }
    };
    const QString direct = base + QStringLiteral("/direct");
    const QString moved = base + QStringLiteral("/moved");
    seed(direct);
    seed(moved);
    QVERIFY(ExtractZipTo(zip, direct));

    CUnpackAhead ahead;
    ahead.Start(zip, base + QStringLiteral("/ahead/Volumo_Data.zip"));
    ahead.Start(damaged, base + QStringLiteral("/ahead/Damaged.zip"));
    QVERIFY(!ahead.Take(base + QStringLiteral("/Unknown.zip")));
    QVERIFY(ahead.Take(zip));
    QVERIFY(!ahead.Take(damaged));
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/ahead/Damaged.zip")));
    QVERIFY(MoveTreeInto(base + QStringLiteral("/ahead/Volumo_Data.zip"), moved));

    QCOMPARE(fileTree(moved), fileTree(direct));
    for (const QString& file : fileTree(direct)) {
        if (!file.endsWith(QLatin1Char('/')))
            QCOMPARE(readAll(moved + QLatin1Char('/') + file), readAll(direct + QLatin1Char('/') + file));
    }
    QCOMPARE(readAll(moved + QStringLiteral("/Volumo_Data/old.dat")), QByteArray("old Volumo_Data/old.dat"));
    QCOMPARE(readAll(moved + QStringLiteral("/Readme.txt")), QByteArray("new readme"));
    QVERIFY(QFileInfo::exists(zip));  // the archive itself is left to its owner
}

QTEST_GUILESS_MAIN(TestWinExtract)
#include "tst_win_extract.moc"
