/*
 * Checks how the start-up configuration is parsed, fetched and cleaned up. The first tests feed
 * written files to the static readers of CSetupConfig and look at the global tables they fill; the
 * later ones run a whole fetch of brand ini, Versions.ini and logo against a local HTTP server.
 * Since the results live in globals, init() resets them before each data row and cleanup() leaves
 * the test's folder before deleting it. A fetch test starts its server, lets ServeConfiguration()
 * set BaseUrl, and changes into a folder of its own before Start(), because files in the current
 * folder take the place of downloads. It then runs the event loop until m_done is set.
 */
#include <QtTest>

#include <memory>

#include "app/Brand.h"
#include "config/CSetupConfig.h"
#include "config/SharedState.h"
#include "install/CSetupManager.h"
#include "support/HttpTestServer.h"

namespace {

// A manager that remembers a previous installation folder of the test's choosing and keeps
// its temporary folder inside the test's own folder.
class ConfigTestManager : public CSetupManager
{
public:
    // Has to be set before Start(), which calls LoadInstallPath(). Left empty, it stands for a
    // machine without an earlier installation.
    QString recordedInstallDir;
    int loadCalls = 0;
    int makeTempCalls = 0;

    // Does not call the base class, so an installation that really exists on the machine cannot
    // influence the test.
    void LoadInstallPath() override
    {
        ++loadCalls;
        m_previousInstallDir = recordedInstallDir;
    }
    // The base class still makes the folder. The tests set m_tempDir beforehand so that it ends up
    // inside their own folder, and the counter shows how often it was asked for.
    void MakeTempDir() override
    {
        ++makeTempCalls;
        CSetupManager::MakeTempDir();
    }
};

// Replaces an existing file. False means that the file could not be opened, for example because
// its folder is missing, or that fewer bytes were taken than given.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(content) == content.size();
}

// DefaultOn of the six versioned products as "0"/"1" characters, Showrun first.
QString DefaultMask()
{
    // The positions are Showrun, Consola, Consola2, Brixel, Airlume, Volumo. With Brixel alone
    // switched on, the result is "000100".
    QString mask;
    for (int p = 0; p < VersionedProductCount; ++p)
        mask += DefaultOn[p] ? QLatin1Char('1') : QLatin1Char('0');
    return mask;
}

// Puts a version table into one comparable text. The pointer must lead to at least
// VersionedProductCount strings. Empty entries keep their place, so an untouched table gives
// "|||||" and Consola 2.0 with Brixel 3.1 gives "|2.0||3.1||".
QString Versions(const QString* versions)
{
    QStringList list;
    for (int p = 0; p < VersionedProductCount; ++p)
        list << versions[p];
    return list.join(QLatin1Char('|'));
}

// The index given to SelectBrand(). The served paths and the local file name lumivex.ini depend on
// it, so another brand would ask for files these tests do not provide.
constexpr int LumivexBrand = 1;

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void brandIniProducts_data();
    void brandIniProducts();
    void brandIniColours_data();
    void brandIniColours();
    void brandIniFlags_data();
    void brandIniFlags();
    void brandIniEveryColourKey();
    void brandIniBadInput_data();
    void brandIniBadInput();
    void brandIniMissingChangesNothing();

    void versions_data();
    void versions();
    void installedVersionsGoToTheirOwnTable();

    void fetchFromServer();
    void localOverrides_data();
    void localOverrides();
    void fetchFailure_data();
    void fetchFailure();
    void cancelEndsFetch();
    void logoNameWithFolderIsNotTakenLocally();
    void hostileServer_data();
    void hostileServer();
    void oversizedLocalFilesAreDownloaded();
    void madeManagerIsDeletedUnlessHandedOver();

private:
    QString WriteTemp(const QByteArray& content);
    void ServeConfiguration(HttpTestServer& server, const QString& omit = QString());

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_savedCurrent;
};

// Runs before each row of a data-driven test too, so no row sees what the one before it read into
// the global tables.
void TestConfig::init()
{
    ResetSharedState();
    SelectBrand(LumivexBrand);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Kept because the fetch tests change the current folder of the whole process.
    m_savedCurrent = QDir::currentPath();
}

void TestConfig::cleanup()
{
    // Has to come before the folder is deleted: a test may have made it, or a folder inside it,
    // the current one, and Windows does not delete a folder that is in use as such.
    QDir::setCurrent(m_savedCurrent);
    m_dir.reset();
}

// The file name is the same for each call, so a second call within one test overwrites the first
// file. Read the path before writing the next content.
QString TestConfig::WriteTemp(const QByteArray& content)
{
    const QString path = m_dir->filePath(QStringLiteral("brand.ini"));
    WriteFile(path, content);
    return path;
}

// The rows fix the rules of the brand ini. A line is split at its first "=", with key and value
// taken exactly as written; a line "D:name" without "=" switches a product on by default.
void TestConfig::brandIniProducts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("consola");      // OfferedName[Consola]
    QTest::addColumn<QStringList>("names");    // ProductNames
    QTest::addColumn<QString>("defaults");     // DefaultOn mask

    // The key is "Consola " with a space, which matches no product. The name stays empty and
    // ProductNames gets no entry, while the D: line still works.
    QTest::newRow("space before = is part of the key")
        << QByteArray("Consola = Desk\nD:Consola\n") << "" << QStringList() << "010000";
    QTest::newRow("name taken as written")
        << QByteArray("Consola=Desk Two\nD:Consola\n") << "Desk Two" << QStringList{"Desk Two"} << "010000";
    QTest::newRow("value keeps its spaces and further =")
        << QByteArray("Consola= A=B \nD:Consola\n") << " A=B " << QStringList{" A=B "} << "010000";
    QTest::newRow("lower-case key ignored")
        << QByteArray("consola=Desk\nD:Consola\n") << "" << QStringList() << "010000";
    // The last line needs no line break to count.
    QTest::newRow("D:Brixel alone") << QByteArray("D:Brixel") << "" << QStringList() << "000100";
    // Without a D: line the whole set is switched on, also the products the file gives no name
    // for.
    QTest::newRow("no default line selects all six")
        << QByteArray("Showrun=Play\nConsola=Desk\n") << "Desk" << QStringList{"Play", "Desk"} << "111111";
    // The mere presence of a D: line turns off the rule that selects all six. As its name matches
    // no product, nothing is selected.
    QTest::newRow("unknown default name still counts")
        << QByteArray("Consola=Desk\nD:Nothing\n") << "Desk" << QStringList{"Desk"} << "000000";
    QTest::newRow("lower-case d: is no default line")
        << QByteArray("d:Brixel\n") << "" << QStringList() << "111111";
    // The "=" decides first, so this is a setting with the unknown key "D:Brixel". The file then
    // has no default line, and all six are selected.
    QTest::newRow("default line with = is a setting")
        << QByteArray("D:Brixel=1\n") << "" << QStringList() << "111111";
    QTest::newRow("default name with trailing space does not match")
        << QByteArray("D:Brixel \n") << "" << QStringList() << "000000";
    QTest::newRow("= first is no setting") << QByteArray("=Consola\nD:Consola\n") << "" << QStringList() << "010000";
    // OfferedName keeps the last value, but ProductNames grows with each line: One, Play, Two.
    QTest::newRow("duplicate key: last value, both listed")
        << QByteArray("Consola=One\nShowrun=Play\nConsola=Two\nD:Volumo\n") << "Two"
        << QStringList{"One", "Play", "Two"} << "000001";
    // The carriage return goes with the line break; otherwise the name would be "Desk\r" and
    // "D:Consola\r" would match nothing.
    QTest::newRow("CRLF lines")
        << QByteArray("Consola=Desk\r\nD:Consola\r\nD:Airlume\r\n") << "Desk" << QStringList{"Desk"} << "010010";
    // The literal is split because C is a hexadecimal digit: written in one piece, the last escape
    // would swallow the first letter of Consola.
    QTest::newRow("byte-order mark dropped")
        << QByteArray("\xEF\xBB\xBF" "Consola=Desk\nD:Consola\n") << "Desk" << QStringList{"Desk"} << "010000";
    QTest::newRow("UTF-8 name")
        << QByteArray("Consola=Pult \xC3\x9C" "ber\nD:Consola\n") << QString::fromUtf8("Pult Über")
        << QStringList{QString::fromUtf8("Pult Über")} << "010000";
    // The D: line counts as a default line although it matches none of the six, hence "000000" and
    // not "111111".
    QTest::newRow("Unitool is not a brand key")
        << QByteArray("Unitool=Tool\nD:Unitool\n") << "" << QStringList() << "000000";
}

void TestConfig::brandIniProducts()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, consola);
    QFETCH(QStringList, names);
    QFETCH(QString, defaults);

    CSetupConfig::ReadBrandIni(WriteTemp(content));

    QCOMPARE(OfferedName[Consola], consola);
    QCOMPARE(ProductNames, names);
    QCOMPARE(DefaultMask(), defaults);
    // Holds for each row, including the one that tries to rename Unitool and select it.
    QCOMPARE(OfferedName[Unitool], QStringLiteral("Uni Tool"));
    QVERIFY(!DefaultOn[Unitool]);
}

void TestConfig::brandIniColours_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QColor>("expected");

    // The value BaseColor has after the reset in init(). A row that expects it says that the whole
    // line was refused, not that single parts were replaced.
    const QColor initial(75, 75, 75);
    QTest::newRow("three parts") << QByteArray("10,20,30") << QColor(10, 20, 30);
    QTest::newRow("two parts") << QByteArray("10,20") << initial;
    QTest::newRow("four parts") << QByteArray("10,20,30,40") << initial;
    QTest::newRow("empty value") << QByteArray("") << initial;
    // Splits into "x", "20" and an empty part. Three parts are enough to be accepted, and the two
    // that are no numbers become 0.
    QTest::newRow("non-numbers read as 0") << QByteArray("x,20,") << QColor(0, 20, 0);
    QTest::newRow("bounds") << QByteArray("0,255,128") << QColor(0, 255, 128);
    // 256 is a valid number outside the range, so the colour is refused as a whole and not clamped
    // to 255.
    QTest::newRow("part above 255") << QByteArray("10,256,30") << initial;
    QTest::newRow("negative part") << QByteArray("-1,20,30") << initial;
    // Differs from 256 above: this number does not fit an int, its conversion fails and gives 0,
    // and 0 is within range. The result is 10,20,0.
    QTest::newRow("huge part") << QByteArray("10,20,99999999999") << QColor(10, 20, 0);
}

void TestConfig::brandIniColours()
{
    QFETCH(QByteArray, value);
    QFETCH(QColor, expected);

    CSetupConfig::ReadBrandIni(WriteTemp("BaseColor=" + value + "\n"));

    QVERIFY(BaseColor.isValid());
    QCOMPARE(BaseColor, expected);
    QCOMPARE(BaseColor.alpha(), 255);
}

void TestConfig::brandIniEveryColourKey()
{
    // Twelve different numbers, so a value stored under the wrong colour would show. The
    // lower-case key comes last and would overwrite BaseColor if case were ignored.
    CSetupConfig::ReadBrandIni(WriteTemp("BaseColor=1,2,3\nTextColor=4,5,6\nButtonColor=7,8,9\nBarColor=10,11,12\n"
                                         "basecolor=100,100,100\n"));
    QCOMPARE(BaseColor, QColor(1, 2, 3));
    QCOMPARE(TextColor, QColor(4, 5, 6));
    QCOMPARE(ButtonColor, QColor(7, 8, 9));
    QCOMPARE(BarColor, QColor(10, 11, 12));
}

void TestConfig::brandIniFlags_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("offered");  // OptionOffered Manuals, Profiles, Drivers, Midi
    QTest::addColumn<bool>("copyright");
    QTest::addColumn<QString>("logo");

    // The initial mask 1110 offers everything but Midi. The rows below change single positions of
    // it.
    QTest::newRow("initial values") << QByteArray("Other=1\n") << "1110" << true << "";
    QTest::newRow("Manuals=0") << QByteArray("Manuals=0\n") << "0110" << true << "";
    QTest::newRow("Midi=1") << QByteArray("Midi=1\n") << "1111" << true << "";
    // "yes" and the empty value both read as 0, so Profiles and Drivers go off and Manuals alone
    // remains: "1000".
    QTest::newRow("non-number counts as 0") << QByteArray("Profiles=yes\nDrivers=\n") << "1000" << true << "";
    // Only the value 1 means on. Any other number switches the option off, here the third
    // position.
    QTest::newRow("2 is not 1") << QByteArray("Drivers=2\n") << "1100" << true << "";
    QTest::newRow("last value wins") << QByteArray("Midi=1\nMidi=0\nManuals=0\nManuals=1\n") << "1110" << true << "";
    QTest::newRow("CopyRight=0") << QByteArray("CopyRight=0\n") << "1110" << false << "";
    QTest::newRow("Copyright spelled differently")
        << QByteArray("Copyright=0\n") << "1110" << true << "";
    QTest::newRow("logo name as written")
        << QByteArray("Logo= my logo.png\r\n") << "1110" << true << " my logo.png";
}

void TestConfig::brandIniFlags()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, offered);
    QFETCH(bool, copyright);
    QFETCH(QString, logo);

    CSetupConfig::ReadBrandIni(WriteTemp(content));

    QString mask;
    for (int o = 0; o < OptionCount; ++o)
        mask += OptionOffered[o] ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(mask, offered);
    QCOMPARE(ShowCopyright, copyright);
    QCOMPARE(LogoFile, logo);
    // The brand ini only decides what is offered; the selection keeps its initial values.
    QVERIFY(OptionSelected[Manuals] && OptionSelected[Profiles] && OptionSelected[Drivers]);
    QVERIFY(!OptionSelected[Midi]);
}

void TestConfig::brandIniBadInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("consola");
    QTest::addColumn<QString>("defaults");

    // As 37 is odd, the pattern passes through all 256 byte values and repeats 16 times. It holds
    // line breaks and "=", but no "D" directly followed by ":", so no default line can arise and
    // all six are selected.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 37 + 11) & 0xFF));
    QTest::newRow("empty") << QByteArray() << "" << "111111";
    QTest::newRow("binary") << binary << "" << "111111";
    // The length 22 is needed because the constructor would otherwise stop at the NUL: 12 bytes
    // for the first line and 10 for the second. The NUL stays part of the value.
    QTest::newRow("NUL inside a value") << QByteArray("Consola=A\0B\nD:Consola\n", 22) << QString::fromLatin1("A\0B", 3)
                                        << "010000";
    // Just over 1,024,000 bytes in total, which is still accepted. Long lines are no reason for
    // refusal; the size of the file is.
    QTest::newRow("very long lines")
        << (QByteArray(600 * 1024, 'x') + "\nConsola=" + QByteArray(400 * 1024, 'y') + "\nD:Consola")
        << QString(400 * 1024, QLatin1Char('y')) << "010000";
    // Larger than any brand ini: refused like a file that cannot be opened.
    QTest::newRow("beyond the size bound")
        << (QByteArray(2 * 1024 * 1024, 'x') + "\nConsola=" + QByteArray(1024 * 1024, 'y') + "\nD:Consola")
        << QString() << "000000";
    QTest::newRow("only line breaks") << QByteArray("\n\r\n\n") << "" << "111111";
    // Neither byte can occur in UTF-8. Each becomes one replacement character, so the name has
    // two, and the next line is read as usual.
    QTest::newRow("invalid UTF-8") << QByteArray("Consola=\xFF\xFE\nD:Consola\n") << QString(2, QChar(0xFFFD))
                                   << "010000";
}

void TestConfig::brandIniBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, consola);
    QFETCH(QString, defaults);

    CSetupConfig::ReadBrandIni(WriteTemp(content));

    QCOMPARE(OfferedName[Consola], consola);
    QCOMPARE(DefaultMask(), defaults);
    // None of these contents may reach a colour, not even by chance from the binary data.
    QCOMPARE(BaseColor, QColor(75, 75, 75));
}

// Tells a file that was not read from one that was read and found empty: the first leaves the mask
// at "000000", the second selects all six and gives "111111".
void TestConfig::brandIniMissingChangesNothing()
{
    CSetupConfig::ReadBrandIni(m_dir->filePath(QStringLiteral("absent.ini")));
    QCOMPARE(DefaultMask(), QStringLiteral("000000"));
    QVERIFY(ProductNames.isEmpty());

    // A folder is no file either.
    CSetupConfig::ReadBrandIni(m_dir->path());
    QCOMPARE(DefaultMask(), QStringLiteral("000000"));
}

// Versions files follow other rules than the brand ini: spaces are removed from the whole line,
// key included. Case still matters, and the first "=" still separates key and value.
void TestConfig::versions_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all six in order")
        << QByteArray("Showrun=1\nConsola=2\nConsola2=3\nBrixel=4\nAirlume=5\nVolumo=6") << "1|2|3|4|5|6";
    // Becomes "Consola=2.1" before it is split. In a brand ini the same space before "=" would
    // make the key unknown.
    QTest::newRow("spaces removed everywhere") << QByteArray("Consola = 2. 1\n") << "|2.1||||";
    QTest::newRow("lower-case key ignored") << QByteArray("consola=2.1\n") << "|||||";
    QTest::newRow("later line wins") << QByteArray("Volumo=1\nVolumo=2\n") << "|||||2";
    // The first line has its "=" at the start and so has no key, although a complete setting
    // follows it. The other two have no "=" at all.
    QTest::newRow("= first and no = ignored") << QByteArray("=Showrun=1\nShowrun\nBrixel\n") << "|||||";
    QTest::newRow("further = kept in the value") << QByteArray("Brixel=1=2\n") << "|||1=2||";
    QTest::newRow("tab is not a space") << QByteArray("Airlume=\t3\n") << "||||\t3|";
    QTest::newRow("CRLF") << QByteArray("Showrun=1.0\r\nConsola=2.0\r\n") << "1.0|2.0||||";
    QTest::newRow("Unitool has no version") << QByteArray("Unitool=9\n") << "|||||";
    // An empty value is a value: it replaces the 1 that was read before.
    QTest::newRow("empty value stored") << QByteArray("Showrun=1\nShowrun=\n") << "|||||";
    QTest::newRow("empty file") << QByteArray() << "|||||";
    // The lengths 6 and 7 are given because the first piece starts with a NUL. The broken lines on
    // both sides do not keep the Brixel line from being read.
    QTest::newRow("binary around a line")
        << (QByteArray("\x00\xFF\x01=\x02\n", 6) + "Brixel=4\n" + QByteArray("\xC0\x80==\n\r\r", 7)) << "|||4||";
    QTest::newRow("very long version")
        << (QByteArray("Consola=") + QByteArray(1000 * 1024, '7')) << ("|" + QString(1000 * 1024, QLatin1Char('7')) + "||||");
    // 1,048,584 bytes are refused, while the 1,024,008 of the row above are accepted. A changed
    // size bound has to stay between the two, or these rows change with it.
    QTest::newRow("beyond the size bound")
        << (QByteArray("Consola=") + QByteArray(1024 * 1024, '7')) << "|||||";
}

void TestConfig::versions()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    CSetupConfig::ReadRemoteVersions(WriteTemp(content));
    QCOMPARE(Versions(RemoteVersion), expected);
    // The remote reader must leave the installed table alone, or the comparison of both versions
    // would have nothing to compare.
    QCOMPARE(Versions(InstalledVersion), QStringLiteral("|||||"));
}

void TestConfig::installedVersionsGoToTheirOwnTable()
{
    CSetupConfig::ReadInstalledVersions(WriteTemp("Showrun=1.0\nConsola=1.0\n"));
    QCOMPARE(Versions(InstalledVersion), QStringLiteral("1.0|1.0||||"));
    QCOMPARE(Versions(RemoteVersion), QStringLiteral("|||||"));

    // A missing file does not clear the table: the versions read before remain.
    CSetupConfig::ReadInstalledVersions(m_dir->filePath(QStringLiteral("absent.ini")));
    QCOMPARE(Versions(InstalledVersion), QStringLiteral("1.0|1.0||||"));
}

// The server of these tests holds the configuration of the brand "lumivex".
void TestConfig::ServeConfiguration(HttpTestServer& server, const QString& omit)
{
    // The logo's path follows from the Logo line of the brand ini, so the two have to be changed
    // together. The ini also sets a colour and one default product to show that the fetched file
    // was really read.
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("/Setup_install/OEM/lumivex/lumivex.ini"),
         "Logo=logo.png\nConsola=Desk\nBrixel=Pixels\nD:Brixel\nBarColor=1,2,3\n"},
        {QStringLiteral("/Setup_install/Versions.ini"), "Consola=2.0\nBrixel=3.1\n"},
        {QStringLiteral("/Setup_install/OEM/lumivex/logo.png"), "PNG-bytes"},
    };
    for (const auto& file : files) {
        // The path left out gets no body, which is how fetchFailure() makes a file missing on the
        // server.
        if (file.first != omit)
            server.setBody(file.first, file.second);
    }
    // BaseUrl is global and read by the fetch. The tests call this after server.start() and before
    // Start().
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
}

void TestConfig::fetchFromServer()
{
    HttpTestServer server;
    QVERIFY(server.start());
    ServeConfiguration(server);

    // Plays the earlier installation. Its Versions.ini fills the installed table, while the one
    // from the server fills the remote table.
    QTemporaryDir previous;
    QVERIFY(WriteFile(previous.filePath(QStringLiteral("Versions.ini")), "Consola=1.0\n"));

    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    manager.recordedInstallDir = previous.path();
    // This folder holds none of the three files, so each has to come from the server.
    QDir::setCurrent(m_dir->path());

    CSetupConfig config(&manager);
    config.Start();
    // The requests need the event loop, which has not run yet. What is checked up to the loop
    // below was therefore done within Start() itself: temporary folder, earlier installation, its
    // versions and the download folder.
    QVERIFY(!config.m_done);
    QVERIFY(QFileInfo(manager.m_tempDir).isDir());
    QCOMPARE(manager.makeTempCalls, 1);
    QCOMPARE(manager.loadCalls, 1);
    QCOMPARE(manager.m_installDir, previous.path());
    QCOMPARE(Versions(InstalledVersion), QStringLiteral("|1.0||||"));
    QCOMPARE(config.m_downloader.m_dir, manager.m_tempDir + QLatin1Char('/'));

    QTRY_VERIFY_WITH_TIMEOUT(config.m_done, 10000);
    QVERIFY(config.m_ok);
    // The order matters: the name of the logo is known only after the brand ini has been read.
    QCOMPARE(server.requestedPaths(),
             (QStringList{"GET /Setup_install/OEM/lumivex/lumivex.ini", "GET /Setup_install/Versions.ini",
                          "GET /Setup_install/OEM/lumivex/logo.png"}));
    QCOMPARE(OfferedName[Consola], QStringLiteral("Desk"));
    QCOMPARE(ProductNames, (QStringList{"Desk", "Pixels"}));
    QCOMPARE(DefaultMask(), QStringLiteral("000100"));
    QCOMPARE(BarColor, QColor(1, 2, 3));
    QCOMPARE(Versions(RemoteVersion), QStringLiteral("|2.0||3.1||"));
    QCOMPARE(LogoFile, QStringLiteral("logo.png"));
    QCOMPARE(QFileInfo(LogoPath).absoluteFilePath(), QFileInfo(manager.m_tempDir + "/logo.png").absoluteFilePath());
    QFile logo(LogoPath);
    QVERIFY(logo.open(QIODevice::ReadOnly));
    QCOMPARE(logo.readAll(), QByteArray("PNG-bytes"));
}

void TestConfig::localOverrides_data()
{
    QTest::addColumn<bool>("localIni");
    QTest::addColumn<bool>("localVersions");
    QTest::addColumn<bool>("localLogo");
    QTest::addColumn<QStringList>("requests");

    const QString ini = QStringLiteral("GET /Setup_install/OEM/lumivex/lumivex.ini");
    const QString versions = QStringLiteral("GET /Setup_install/Versions.ini");
    const QString logo = QStringLiteral("GET /Setup_install/OEM/lumivex/logo.png");
    // The last column lists what is not at hand, in the order of the fetch. Each row can thus show
    // that a local file saves exactly its own request.
    QTest::newRow("all three local") << true << true << true << QStringList();
    QTest::newRow("brand ini local") << true << false << false << QStringList{versions, logo};
    QTest::newRow("versions local") << false << true << false << QStringList{ini, logo};
    QTest::newRow("logo local") << false << false << true << QStringList{ini, versions};
}

void TestConfig::localOverrides()
{
    QFETCH(bool, localIni);
    QFETCH(bool, localVersions);
    QFETCH(bool, localLogo);
    QFETCH(QStringList, requests);

    HttpTestServer server;
    QVERIFY(server.start());
    ServeConfiguration(server);

    // A folder of its own, so that the local copies lie apart from the temporary folder that
    // receives the downloads.
    const QString work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkdir(work));
    if (localIni)
        QVERIFY(WriteFile(work + "/lumivex.ini", "Logo=logo.png\nConsola=Local Desk\nD:Consola\n"));
    if (localVersions)
        QVERIFY(WriteFile(work + "/Versions.ini", "Consola=9.9\n"));
    if (localLogo)
        QVERIFY(WriteFile(work + "/logo.png", "local"));
    // Local copies are looked for in the current folder, so this has to happen before Start().
    QDir::setCurrent(work);

    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    CSetupConfig config(&manager);
    config.Start();
    if (requests.isEmpty()) {
        // Everything is at hand: the fetch ends within Start().
        QVERIFY(config.m_done);
    }
    QTRY_VERIFY_WITH_TIMEOUT(config.m_done, 10000);
    QVERIFY(config.m_ok);
    QCOMPARE(server.requestedPaths(), requests);
    QCOMPARE(OfferedName[Consola], localIni ? QStringLiteral("Local Desk") : QStringLiteral("Desk"));
    QCOMPARE(RemoteVersion[Consola], localVersions ? QStringLiteral("9.9") : QStringLiteral("2.0"));
    // The path of a local logo is relative and holds only as long as the current folder stays the
    // same. A downloaded logo is found through the temporary folder instead.
    if (localLogo)
        QCOMPARE(LogoPath, QStringLiteral("logo.png"));
    else
        QCOMPARE(LogoPath, manager.m_tempDir + QStringLiteral("/logo.png"));
}

void TestConfig::fetchFailure_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("failure");

    const char* const failures[] = {"missing", "500", "dropped"};
    // Three steps with three failures each make nine rows, so each file of the fetch fails in each
    // way once.
    for (int step = 0; step < 3; ++step) {
        for (const char* failure : failures)
            QTest::addRow("step %d %s", step, failure) << step << QString::fromLatin1(failure);
    }
}

void TestConfig::fetchFailure()
{
    QFETCH(int, step);
    QFETCH(QString, failure);

    const QStringList paths{"/Setup_install/OEM/lumivex/lumivex.ini", "/Setup_install/Versions.ini",
                            "/Setup_install/OEM/lumivex/logo.png"};
    const QString failing = paths.at(step);
    HttpTestServer server;
    QVERIFY(server.start());
    // A missing file is simply not served. The other two failures need the file in place and
    // change how the server answers for it.
    ServeConfiguration(server, failure == QLatin1String("missing") ? failing : QString());
    if (failure == QLatin1String("500"))
        server.setStatus(failing, 500);
    else if (failure == QLatin1String("dropped"))
        server.setDropAfter(failing, 3);

    QDir::setCurrent(m_dir->path());
    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    CSetupConfig config(&manager);
    config.Start();
    QTRY_VERIFY_WITH_TIMEOUT(config.m_done, 10000);
    QVERIFY(!config.m_ok);

    // Nothing is requested after the failing file, and nothing is retried.
    QStringList expected;
    // Includes the failing file itself: if Versions.ini fails, step is 1 and two requests are
    // expected.
    for (int i = 0; i <= step; ++i)
        expected << QStringLiteral("GET ") + paths.at(i);
    // Lets the event loop run on, so that a late retry or a further request would show up in the
    // list.
    QTest::qWait(50);
    QCOMPARE(server.requestedPaths(), expected);
    QVERIFY(LogoPath.isEmpty());
    // What was read before the failure stays read.
    QCOMPARE(OfferedName[Consola], step > 0 ? QStringLiteral("Desk") : QString());
    // Versions.ini is the second file, so its value is there only if the logo was the one to fail,
    // which is step 2.
    QCOMPARE(RemoteVersion[Consola], step > 1 ? QStringLiteral("2.0") : QString());
}

void TestConfig::cancelEndsFetch()
{
    HttpTestServer server;
    QVERIFY(server.start());
    ServeConfiguration(server);
    // Stops the answer in the middle of the fetch, so that the cancel meets a running download.
    server.setStallAfter(QStringLiteral("/Setup_install/Versions.ini"), 2);

    QDir::setCurrent(m_dir->path());
    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    CSetupConfig config(&manager);
    config.Start();
    // The second request shows that the brand ini is finished and the stalled file has been asked
    // for. Cancelling earlier would test a different moment.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestedPaths().size(), 2, 10000);
    QTest::qWait(50);
    QVERIFY(!config.m_done);

    config.m_downloader.downloadCanceled();
    // Checked without running the event loop, so the cancel has to end the fetch within the call.
    QVERIFY(config.m_done);
    QVERIFY(!config.m_ok);
    QTest::qWait(50);
    // Two requests remain: after a cancel the fetch must not go on to the logo.
    QCOMPARE(server.requestedPaths().size(), 2);
}

void TestConfig::logoNameWithFolderIsNotTakenLocally()
{
    HttpTestServer server;
    QVERIFY(server.start());
    ServeConfiguration(server);

    const QString work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkdir(work));
    // The file really exists one folder above the current one. If the name were used as it stands,
    // it would be found, so the test can tell a refusal from a mere miss.
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("outside.png")), "outside"));
    QVERIFY(WriteFile(work + "/lumivex.ini", "Logo=../outside.png\n"));
    QVERIFY(WriteFile(work + "/Versions.ini", "Consola=2.0\n"));
    QDir::setCurrent(work);

    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    CSetupConfig config(&manager);
    config.Start();
    QTRY_VERIFY_WITH_TIMEOUT(config.m_done, 10000);
    // Brand ini and Versions.ini are at hand, so the single request is the one for the logo.
    QCOMPARE(server.requestedPaths().size(), 1);
    QVERIFY(LogoPath != QLatin1String("../outside.png"));
}

void TestConfig::hostileServer_data()
{
    QTest::addColumn<int>("step");        // the file the server misbehaves on
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");         // the fetch succeeds (without a logo)

    // A fault in either ini file ends the fetch as failed. A logo beyond its bound is merely
    // dropped and the fetch succeeds, but a logo that never arrives fails like the rest.
    QTest::newRow("endless brand ini") << 0 << "endless" << false;
    QTest::newRow("oversized brand ini") << 0 << "oversized" << false;
    QTest::newRow("dribbling brand ini") << 0 << "dribbling" << false;
    QTest::newRow("endless versions") << 1 << "endless" << false;
    QTest::newRow("oversized versions") << 1 << "oversized" << false;
    QTest::newRow("silent logo") << 2 << "silent" << false;
    QTest::newRow("endless logo") << 2 << "endless" << true;
    QTest::newRow("oversized logo") << 2 << "oversized" << true;
}

// Whatever the server does, the fetch ends (within the deadline at the latest), writes no more
// than a start-up file may hold, and either fails or goes on without the logo.
void TestConfig::hostileServer()
{
    QFETCH(int, step);
    QFETCH(QString, fault);
    QFETCH(bool, ok);

    const QStringList paths{"/Setup_install/OEM/lumivex/lumivex.ini", "/Setup_install/Versions.ini",
                            "/Setup_install/OEM/lumivex/logo.png"};
    const QString path = paths.at(step);
    // The logo has a bound of its own, so the oversized row has to exceed the one that belongs to
    // its step.
    const qint64 limit = step == 2 ? CSetupConfig::MaxLogoBytes : CSetupConfig::MaxIniBytes;
    HttpTestServer server;
    QVERIFY(server.start());
    ServeConfiguration(server);
    if (fault == QLatin1String("endless")) {
        server.setEndless(path);
    } else if (fault == QLatin1String("oversized")) {
        // One byte too many, the smallest size that has to be refused.
        server.setGenerated(path, limit + 1);
    } else if (fault == QLatin1String("dribbling")) {
        server.setBody(path, QByteArray(4000, 'x'));
        server.setSlow(path, 1, 20);  // 80 s for the whole file; the stall timer never fires
    } else {
        server.setStallAfter(path, 2);
    }

    QDir::setCurrent(m_dir->path());
    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    CSetupConfig config(&manager);
    // Shortened so that the rows in which data trickles or stops end soon. It has to be set before
    // Start().
    config.m_deadlineMs = 1500;
    // Set up before Start() so that no signal is missed. It also counts the signals, since the
    // fetch must report its end exactly once.
    QSignalSpy done(&config, &CSetupConfig::done);
    config.Start();
    QVERIFY(done.wait(30000));
    QVERIFY(config.m_done);
    QCOMPARE(config.m_ok, ok);
    QTest::qWait(50);
    QCOMPARE(done.size(), 1);
    // The misbehaving file is the last one asked for: for step 1 these are the brand ini and
    // Versions.ini, so two requests.
    QCOMPARE(server.requestedPaths().size(), step + 1);
    if (ok) {
        // An empty path is how the rest of the program learns that there is no logo. The versions
        // read before it stay valid.
        QVERIFY(LogoPath.isEmpty());
        QCOMPARE(RemoteVersion[Consola], QStringLiteral("2.0"));
    }
    // Nothing of the refused file is left, and nothing beyond the bound was ever written.
    qint64 kept = 0;
    for (const QFileInfo& info : QDir(manager.m_tempDir).entryInfoList(QDir::Files | QDir::Hidden))
        kept += info.size();
    // The two proper ini files together have 88 bytes, 65 and 23, and may remain. The 200 leave a
    // little room, but none for a piece of a refused file.
    QVERIFY2(kept <= 200, qPrintable(QString::number(kept)));
}

// A local copy too large to be a start-up file is passed over like a missing one.
void TestConfig::oversizedLocalFilesAreDownloaded()
{
    HttpTestServer server;
    QVERIFY(server.start());
    ServeConfiguration(server);
    const QString work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkdir(work));
    // 14 bytes above the bound. The name Local stands at the very start, so it would show up if
    // the file were read in part.
    QVERIFY(WriteFile(work + "/lumivex.ini", "Consola=Local\n" + QByteArray(CSetupConfig::MaxIniBytes, '#')));
    QVERIFY(WriteFile(work + "/Versions.ini", "Consola=9.9\n"));
    // One byte above the logo's bound, while Versions.ini beside it is small and is still taken
    // locally. That is why two requests are expected below, not three.
    QVERIFY(WriteFile(work + "/logo.png", QByteArray(CSetupConfig::MaxLogoBytes + 1, 'p')));
    QDir::setCurrent(work);

    ConfigTestManager manager;
    manager.m_tempDir = m_dir->filePath(QStringLiteral("LxSetupTemp"));
    CSetupConfig config(&manager);
    config.Start();
    QTRY_VERIFY_WITH_TIMEOUT(config.m_done, 10000);
    QVERIFY(config.m_ok);
    QCOMPARE(server.requestedPaths(), (QStringList{"GET /Setup_install/OEM/lumivex/lumivex.ini",
                                                   "GET /Setup_install/OEM/lumivex/logo.png"}));
    QCOMPARE(OfferedName[Consola], QStringLiteral("Desk"));
    QCOMPARE(RemoteVersion[Consola], QStringLiteral("9.9"));

    // The reader refuses such a file too, wherever it comes from.
    CSetupConfig::ReadInstalledVersions(work + "/lumivex.ini");
    // Empty although the file starts with a valid Consola line: it is refused before a single line
    // is taken from it.
    QVERIFY(InstalledVersion[Consola].isEmpty());
}

// The platform's manager that the configuration makes goes with it, whichever way the program
// ends, unless the wizard has taken it over.
void TestConfig::madeManagerIsDeletedUnlessHandedOver()
{
    // Watches the manager without owning it and becomes null when the object is deleted, so the
    // checks after each block never touch freed memory.
    QPointer<CSetupManager> made;
    {
        // Made without an argument, the configuration creates its own manager and has to delete it
        // at the end of the block.
        CSetupConfig config;
        made = config.m_manager;
        QVERIFY(made);
    }
    QVERIFY(made.isNull());

    // Declared outside the block so that it outlives the configuration. If both still owned the
    // manager, it would be deleted twice.
    std::unique_ptr<CSetupManager> taker;
    {
        CSetupConfig config;
        made = config.m_manager;
        // From here on the caller owns the object and has to delete it, which the unique_ptr does
        // at the end of the test.
        taker.reset(config.HandOverManager());
        QCOMPARE(taker.get(), made.data());
    }
    QVERIFY(!made.isNull());
}

// Needs an event loop for the downloads but no windows, so the test also runs on a machine without
// a display.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
