/*
 * Checks how a brand is found from a marker file in a folder or from the installer's path, and
 * that the brand table keeps the rules this relies on. Detection answers through its return value
 * and through the shared BrandIndex and CurrentSetupName, which init resets so that no test sees
 * another's result. Most cases write markers into a temporary folder and run the detection on it;
 * the last one has the separate make_brand_marker program write the marker.
 */
#include <QtTest>

#include "app/Brand.h"

namespace {

// QVERIFY2 returns only from this helper: a failed open is recorded as a test failure, but the
// calling test carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QByteArray marker(int index)
{
    return BrandMarkerFileContent(index);
}

} // namespace

class TestBrand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void table();
    void setupNames();
    void fileName_data();
    void fileName();
    void markerFile_data();
    void markerFile();
    void lowestMarkerDecidesAlone();
    void markerThatCannotBeOpened();
    void markerWinsOverFileName();
    void markerTool();
};

void TestBrand::init()
{
    // Qt Test calls init before each test function and each data row. An empty CurrentSetupName
    // afterwards shows that a failed detection selected nothing.
    BrandIndex = 0;
    CurrentSetupName.clear();
}

void TestBrand::table()
{
    // Rows 0 and 1 are fixed by name because other tests write "oem" and "lumivex" out and expect
    // these indexes.
    QCOMPARE(QString::fromLatin1(BrandIdTable[0]), QStringLiteral("oem"));
    QCOMPARE(QString::fromLatin1(BrandIdTable[1]), QStringLiteral("lumivex"));
    QSet<QString> ids;
    QSet<QString> phrases;
    for (int i = 0; i < BrandCount; ++i) {
        const QString id = QString::fromLatin1(BrandIdTable[i]);
        QVERIFY2(id.size() >= 3 && id.size() <= 12, qPrintable(id));
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z]+$")).match(id).hasMatch(), qPrintable(id));
        const QString phrase = QString::fromUtf8(BrandMarkerTable[i]);
        QVERIFY2(phrase.size() >= 43 && phrase.size() <= 81, qPrintable(phrase));
        ids.insert(id);
        phrases.insert(phrase);
    }
    // Sets drop duplicates, so a full count proves that each id and each phrase occurs once.
    QCOMPARE(ids.size(), BrandCount);
    QCOMPARE(phrases.size(), BrandCount);
    // No setup name contains another one, so the lowest-index rule never hides a brand.
    for (int i = 0; i < BrandCount; ++i)
        for (int j = 0; j < BrandCount; ++j)
            if (i != j)
                QVERIFY(!BrandSetupName(i).contains(BrandSetupName(j)));
}

void TestBrand::setupNames()
{
    QCOMPARE(BrandSetupName(1), QStringLiteral("setup_win_lumivex"));
    // Selecting a brand must set both shared values, the index and the setup name built from the
    // id.
    QVERIFY(SelectBrand(15));
    QCOMPARE(int(BrandIndex), 15);
    QCOMPARE(CurrentSetupName, QStringLiteral("setup_win_") + QLatin1String(BrandIdTable[15]));
}

void TestBrand::fileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("brand");   // -1: none

    const QString partner = BrandSetupName(7);
    QTest::newRow("own name") << "/opt/x/setup_win_lumivex" << 1;
    QTest::newRow("with suffix") << "C:/Downloads/setup_win_lumivex (2).exe" << 1;
    QTest::newRow("partner") << "/tmp/" + partner << 7;
    // The partner's name stands first in this path, yet row 1 wins over row 7: the table's order
    // decides, not the position in the path.
    QTest::newRow("two names, lower index wins") << "/tmp/" + partner + "/setup_win_lumivex" << 1;
    // The whole path is searched, so a folder's name is enough.
    QTest::newRow("folder name only") << "/home/u/setup_win_oem/installer" << 0;
    QTest::newRow("letter case differs") << "/tmp/Setup_Win_Lumivex" << -1;
    QTest::newRow("no setup name") << "/usr/local/bin/installer" << -1;
}

void TestBrand::fileName()
{
    QFETCH(QString, path);
    QFETCH(int, brand);
    QCOMPARE(DetectBrandFromFileName(path), brand >= 0);
    if (brand >= 0) {
        QCOMPARE(int(BrandIndex), brand);
        QCOMPARE(CurrentSetupName, BrandSetupName(brand));
    } else {
        // Still empty from init: a failed detection must not leave a name behind.
        QVERIFY(CurrentSetupName.isEmpty());
    }
}

void TestBrand::markerFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("brand");   // -1: none

    const QString partnerFile = QLatin1String(BrandIdTable[9]) + QStringLiteral(".cfg");
    QTest::newRow("lower-case hex") << "lumivex.cfg" << marker(1) << 1;
    QTest::newRow("upper-case hex") << "lumivex.cfg" << marker(1).toUpper() << 1;
    QTest::newRow("LF after the digits") << "lumivex.cfg" << marker(1) + "\n" << 1;
    QTest::newRow("CR LF and more lines") << "lumivex.cfg" << marker(1) + "\r\nanything\n" << 1;
    // A space after every 6 also falls inside digit pairs, so that 6c would become "6 c"; the pair
    // must still be read as one byte.
    QTest::newRow("separators skipped") << "lumivex.cfg" << marker(1).replace("6", "6 ") << 1;
    // The digits 00 decode to a zero byte, and what follows it must not count towards the phrase.
    QTest::newRow("cut at a zero byte") << "lumivex.cfg" << marker(1) + "00ff41" << 1;
    QTest::newRow("partner brand") << partnerFile << marker(9) << 9;
    QTest::newRow("empty") << "lumivex.cfg" << QByteArray() << -1;
    QTest::newRow("plain-text phrase") << "lumivex.cfg" << QByteArray(BrandMarkerTable[1]) << -1;
    // The phrase must belong to the same row as the file name; a phrase valid for row 9 does not
    // select row 1 or row 9 here.
    QTest::newRow("another brand's phrase") << "lumivex.cfg" << marker(9) << -1;
    QTest::newRow("phrase on the second line") << "lumivex.cfg" << "\n" + marker(1) << -1;
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end.
    QTest::newRow("binary") << "lumivex.cfg" << QByteArray("\x00\xff\xfe\x01\x80\x90garbage", 14) << -1;
    // The line begins with a valid marker and goes on with hex digits, so a correct beginning
    // alone must not be accepted.
    QTest::newRow("huge first line") << "lumivex.cfg" << marker(1) + QByteArray(8 * 1024 * 1024, 'a') << -1;
    // 40 hex digits make 20 bytes, while the table test demands phrases of at least 43 characters.
    QTest::newRow("truncated") << "lumivex.cfg" << marker(1).left(40) << -1;
}

void TestBrand::markerFile()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(int, brand);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(fileName), content);
    // Detection gets the folder, not the file, and has to find the marker by its name.
    QCOMPARE(DetectBrandFromMarkerFile(dir.path()), brand >= 0);
    if (brand >= 0)
        QCOMPARE(int(BrandIndex), brand);
    else
        QVERIFY(CurrentSetupName.isEmpty());
}

void TestBrand::lowestMarkerDecidesAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString partner = QLatin1String(BrandIdTable[5]) + QStringLiteral(".cfg");
    writeFile(dir.filePath(partner), marker(5));

    // A valid marker of a higher row is not tried once a lower row's file exists.
    writeFile(dir.filePath(QStringLiteral("lumivex.cfg")), "not a marker");
    QVERIFY(!DetectBrandFromMarkerFile(dir.path()));
    QVERIFY(CurrentSetupName.isEmpty());

    // Both valid: the lower row wins.
    writeFile(dir.filePath(QStringLiteral("lumivex.cfg")), marker(1));
    QVERIFY(DetectBrandFromMarkerFile(dir.path()));
    QCOMPARE(int(BrandIndex), 1);

    // A folder without a marker must also give false.
    QTemporaryDir none;
    QVERIFY(!DetectBrandFromMarkerFile(none.path()));
}

void TestBrand::markerThatCannotBeOpened()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder in the marker's place exists but cannot be read as a file; the rule gives up
    // without trying the valid marker of a higher row.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("oem.cfg")));
    writeFile(dir.filePath(QStringLiteral("lumivex.cfg")), marker(1));
    QVERIFY(!DetectBrandFromMarkerFile(dir.path()));
}

void TestBrand::markerWinsOverFileName()
{
    // What start-up does: the marker rule first, the file name only when it finds nothing.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString partnerMarker = QLatin1String(BrandIdTable[12]) + QStringLiteral(".cfg");
    writeFile(dir.filePath(partnerMarker), marker(12));
    const QString exe = dir.filePath(QStringLiteral("setup_win_lumivex"));
    // The || keeps the file name rule from running once a marker is found. The path in exe names
    // brand 1 and is never created, so the result 12 can only come from the marker.
    QVERIFY(DetectBrandFromMarkerFile(dir.path()) || DetectBrandFromFileName(exe));
    QCOMPARE(int(BrandIndex), 12);
}

void TestBrand::markerTool()
{
    const QString tool = QStringLiteral(SETUP_BINARY_DIR "/make_brand_marker");
    QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("installer.exe"));
    // The content does not matter; the path tells the tool in which folder the marker belongs.
    writeFile(exe, "stand-in");

    const QString id = QLatin1String(BrandIdTable[20]);
    QProcess process;
    process.start(tool, {id, exe});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    // The marker is named after the brand's id, not after the installer file.
    QVERIFY(QFileInfo::exists(dir.filePath(id + QStringLiteral(".cfg"))));
    QVERIFY(DetectBrandFromMarkerFile(dir.path()));
    QCOMPARE(int(BrandIndex), 20);

    // The QProcess can be started again because the first run has finished. An unknown id must
    // give exit code 2 and leave no marker file.
    process.start(tool, {QStringLiteral("nosuchbrand"), exe});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nosuchbrand.cfg"))));
}

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestBrand)
#include "tst_brand.moc"
