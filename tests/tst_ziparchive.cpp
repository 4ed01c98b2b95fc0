/*
 * Checks how ExtractZipTo turns an archive into files on disk and how IsReadableZip tells a whole
 * archive from a broken one. Each test builds its own a.zip in a fresh temporary folder, which
 * init makes before every test and data row. The extraction tests then unpack into the subfolder
 * out and compare names, contents, links and permission bits with what went in. The two sets of
 * entry properties that MakeZip is not used for, raw Unix modes and name encodings, are written
 * with QuaZip directly.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <sys/stat.h>

#include "install/CZipReader.h"
#include "install/ZipArchive.h"
#include "support/TestFiles.h"
#include "support/ZipFixture.h"

namespace {



// lstat looks at the path itself and does not follow a link. The result holds the file type as
// well as the permissions; 0 stands for a path that cannot be examined.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// An archive whose one entry carries the given Unix mode.
bool makeZipWithMode(const QString& path, const QString& name, quint32 mode)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QuaZipNewInfo info(name);
    // Zip keeps a Unix mode in the upper 16 bits of the external attributes: 0100755 is 0x81ED and
    // is stored as 0x81ED0000. Mode 0 leaves the field empty, as an archive without Unix modes
    // would.
    info.externalAttr = mode << 16;
    QuaZipFile file(&zip);
    // The script line is 10 bytes long, line feed included, so any other count is a short write.
    if (!file.open(QIODevice::WriteOnly, info) || file.write("#!/bin/sh\n") != 10)
        return false;
    // The entry has to be closed before its archive. Closing the archive writes the list of
    // entries and returns nothing, so a failure there shows only in getZipError.
    file.close();
    zip.close();
    return zip.getZipError() == 0;
}

} // namespace

// The in-process unpacking that every platform uses for its packages.
class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    // Resetting the pointer deletes the previous folder with its files, so no test sees what
    // another one left.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void linkEntriesAreNotCreated()
    {
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        const QString target = m_dir->filePath(QStringLiteral("out"));
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // The second entry lies below the name of the first. Had the link been created, x would be
        // written into elsewhere, outside the target.
        QVERIFY(MakeZip(archive, {{QStringLiteral("Firmwares -> ") + elsewhere, QByteArray()},
                                  {QStringLiteral("Firmwares/x"), "through the link?"}}));
        QString error;
        // A refused entry makes the result false but does not end the work: the checks below
        // expect the later entry to be unpacked.
        QVERIFY(!ExtractZipTo(archive, target, &error));
        QCOMPARE(error, QStringLiteral("the entry Firmwares is a link"));
        // The later entry lands in a real folder of the target, never through a link.
        QVERIFY(!QFileInfo(target + QStringLiteral("/Firmwares")).isSymLink());
        QCOMPARE(readOrMissing(target + QStringLiteral("/Firmwares/x")), QByteArray("through the link?"));
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/x")));
    }

    // The stored value is a whole mode with the file type 0100000 in it, the unpacked one
    // permission bits alone. An expected 0 means that no exact value is asked for.
    void permissions_data()
    {
        QTest::addColumn<quint32>("stored");
        QTest::addColumn<quint32>("unpacked");

        QTest::newRow("program") << quint32(0100755) << quint32(0755);
        QTest::newRow("data") << quint32(0100644) << quint32(0644);
        // 0106777 is a regular file with set-user-id 04000, set-group-id 02000 and 0777. Unpacking
        // has to drop both set-id bits and the write bits of group and others, which leaves 0755.
        QTest::newRow("set-id and writable by all") << quint32(0106777) << quint32(0755);
        QTest::newRow("no Unix mode stored") << quint32(0) << quint32(0);
    }

    void permissions()
    {
        QFETCH(quint32, stored);
        QFETCH(quint32, unpacked);
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        QVERIFY(makeZipWithMode(archive, QStringLiteral("run"), stored));
        QVERIFY(ExtractZipTo(archive, m_dir->filePath(QStringLiteral("out"))));
        // The mask cuts off the file type, so 0100755 becomes 0755.
        const mode_t mode = modeOf(m_dir->filePath(QStringLiteral("out/run"))) & 07777;
        // 07022 covers the set-id and sticky bits and writing by group and others: 0644 passes,
        // while 0664 leaves 020 and fails.
        if (unpacked == 0)
            QVERIFY((mode & 07022) == 0);  // the umask's choice, without set-id
        else
            QCOMPARE(quint32(mode), unpacked);
    }

    // What already holds an entry's name is replaced, never written through.
    void replacesWhatHoldsTheName()
    {
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        const QString target = m_dir->filePath(QStringLiteral("out"));
        const QString outside = m_dir->filePath(QStringLiteral("outside.txt"));
        // The target exists beforehand, with an ordinary file under one entry's name and a link to
        // a file outside under the other's.
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeAll(target + QStringLiteral("/data.txt"), "old"));
        QVERIFY(writeAll(outside, "untouched"));
        QVERIFY(QFile::link(outside, target + QStringLiteral("/conf")));
        QVERIFY(MakeZip(archive, {{QStringLiteral("data.txt"), "new"}, {QStringLiteral("conf"), "new conf"}}));

        QVERIFY(ExtractZipTo(archive, target));
        QCOMPARE(readOrMissing(target + QStringLiteral("/data.txt")), QByteArray("new"));
        QVERIFY(!QFileInfo(target + QStringLiteral("/conf")).isSymLink());
        QCOMPARE(readOrMissing(target + QStringLiteral("/conf")), QByteArray("new conf"));
        // Opening conf for writing without removing the link first would have changed this file.
        QCOMPARE(readOrMissing(outside), QByteArray("untouched"));
    }

    // Names flagged as UTF-8 are read as such; the others are in the DOS code page. A long list
    // makes the reader open the archive afresh on its way and return to its place.
    void entryNames_data()
    {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<int>("count");
        QTest::newRow("UTF-8 flag") << true << 1;
        QTest::newRow("no flag, code page 866") << false << 1;
        // Five entries more than the reader remembers, so the list is sure to pass the limit.
        QTest::newRow("UTF-8 flag, long list") << true << CZipReader::RememberedNamesLimit + 5;
        QTest::newRow("no flag, long list") << false << CZipReader::RememberedNamesLimit + 5;
    }

    void entryNames()
    {
        QFETCH(bool, utf8);
        QFETCH(int, count);
        const QString full = QString::fromUtf8("Руководства/Пульт №2 «Ü»");
        // Code page 866 has the Cyrillic letters and the № sign but neither the angle quotes nor
        // Ü, so they are left out without the flag. remove() changes its string in place, hence
        // the copy.
        const QString stem = utf8 ? full : QString(full).remove(QString::fromUtf8(" «Ü»"));
        // Entry 0 has no number; the later ones end in 1.pdf, 2.pdf and so on, which keeps the
        // names distinct.
        const auto nameOf = [&](int i) { return stem + (i ? QString::number(i) : QString()) + QStringLiteral(".pdf"); };
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        {
            QuaZip zip(archive);
            // The encoding is chosen before the first entry is added, as names are encoded when
            // their entries are written.
            if (utf8)
                zip.setUtf8Enabled(true);
            else
                zip.setFileNameCodec("IBM866");
            QVERIFY(zip.open(QuaZip::mdCreate));
            for (int i = 0; i < count; ++i) {
                QuaZipFile file(&zip);
                QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(nameOf(i))));
                // The content is the entry's own index, so data unpacked under another entry's
                // name is noticed.
                file.write(QByteArray::number(i));
                file.close();
            }
            zip.close();
            QCOMPARE(zip.getZipError(), 0);
        }
        const QString target = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(ExtractZipTo(archive, target));
        // The tree lists folders too, with a closing slash: one entry gives two lines, the folder
        // and the file.
        QStringList expected{stem.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/')};
        for (int i = 0; i < count; ++i)
            expected << nameOf(i);
        QStringList tree = fileTree(target);
        tree.sort();
        expected.sort();
        QCOMPARE(tree, expected);
        // First, middle and last entry; in a long list the last one lies past the limit.
        for (int i : {0, count / 2, count - 1})
            QCOMPARE(readOrMissing(target + QLatin1Char('/') + nameOf(i)), QByteArray::number(i));
    }

    void readable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readable");

        QTest::newRow("archive") << "archive" << true;
        QTest::newRow("cut short") << "cut" << false;
        QTest::newRow("an error page") << "page" << false;
        QTest::newRow("empty") << "empty" << false;
    }

    void readable()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readable);
        const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
        QVERIFY(MakeZip(archive, {{QStringLiteral("a"), QByteArray(3000, 'a')}, {QStringLiteral("b/c"), "12345"}}));
        const QByteArray whole = readOrMissing(archive);
        // A zip ends with a closing record of at least 22 bytes, so losing the last 30 bytes
        // damages the part a reader looks for first.
        if (kind == QLatin1String("cut"))
            QVERIFY(writeAll(archive, whole.left(whole.size() - 30)));
        else if (kind == QLatin1String("page"))
            QVERIFY(writeAll(archive, "<html><body>Sign in to continue</body></html>"));
        else if (kind == QLatin1String("empty"))
            QVERIFY(writeAll(archive, QByteArray()));

        // The value has to stay at -1 when the archive is refused. For a readable one it is the
        // unpacked size of both entries, 3000 + 5.
        qint64 unpacked = -1;
        QCOMPARE(IsReadableZip(archive, &unpacked), readable);
        QCOMPARE(unpacked, readable ? qint64(3005) : qint64(-1));
    }

private:
    QScopedPointer<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
