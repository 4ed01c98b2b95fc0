/*
 * Makes one demo download tree with a Python tool and checks it from the consumer's side: the
 * package lists of the platform managers, the brand files, the settings fetched over HTTP, the
 * unpacked archives and the signed checksum list. initTestCase fills the shared output folder
 * once, and most tests only read from it. The choice of brand, products and options lives in
 * globals shared with the installer code, so init resets them before each test function and data
 * row. Signing and the packing of a given installer binary are tried on separate temporary
 * folders, which keeps the shared tree unchanged.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include "install/CPackageChecks.h"
#include "app/Brand.h"
#include "app/Program.h"
#include "config/CSetupConfig.h"
#include "config/SharedState.h"
#include "install/CSetupManager.h"
#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CMacSetupManager.h"
#include "install/win/CWinSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "support/FakeSudo.h"
#include "support/HttpTestServer.h"
#include "support/PasswordDialogDriver.h"
#include "support/TestFiles.h"

// The demo download tree made by tools/make_demo_tree.py, checked against what the installer
// itself asks for: the URLs that the real platform managers and the configuration fetch
// request, the package layouts that the install steps and scripts rely on, and the signed
// checksum list.

namespace {

// The Unix managers write their install-location record through sudo; here it points into the
// test's folder (and the fake sudo runs nothing anyway).
class LinuxManager : public CLinuxSetupManager
{
public:
    // Sets an explicitly null password source. The password comes into play in managerUrls, which
    // creates a PasswordDialogDriver holding the fake sudo's password before it calls Install.
    LinuxManager() { m_passwordSource = CPwdDlg::Source(nullptr); }
    // Empty until the test sets it, so it has to be assigned before Install runs; the override
    // below hands it out as it stands.
    QString m_recordPath;
    QString InstallRecordPath() const override { return m_recordPath; }
};

// The same two changes as in LinuxManager, on the Mac base class: a null password source and a
// record path inside the test's folder.
class MacManager : public CMacSetupManager
{
public:
    MacManager() { m_passwordSource = CPwdDlg::Source(nullptr); }
    // Set by the test before Install, as in LinuxManager.
    QString m_recordPath;
    QString InstallRecordPath() const override { return m_recordPath; }
};


// Checks a raw Ed25519 signature over the whole message with OpenSSL. A key of the wrong length, a
// failed allocation and a signature that does not match all give false, so a caller cannot tell
// these cases apart.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                                size_t(publicKey.size()));
    // OpenSSL returns null when the bytes cannot be a key of this type, for instance when there
    // are not exactly 32 of them.
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the message goes
    // through the one-shot call instead of in pieces. Both results are compared with 1 because
    // OpenSSL can report errors with negative values, which a plain truth test would take for
    // success.
    const bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
                    && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char*>(message.constData()),
                                        size_t(message.size())) == 1;
    // Reached on success and failure alike, since the checks above are one expression without an
    // early return. Freeing a null context is allowed.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

// Gives each product a non-empty name and turns on the apps and each option, directly in the
// globals that the managers read. A product with the key "Showrun" gets the name "Product
// Showrun". init calls ResetSharedState before the next test.
void selectEverything()
{
    for (int p = 0; p < ProductCount; ++p)
        SelectedName[p] = QStringLiteral("Product ") + ProductKey(p);
    AppsSelected = true;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = true;
}

} // namespace

class TestDemoTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void managerUrls_data();
    void managerUrls();
    void everyBrandHasItsFiles();
    void brandSettings_data();
    void brandSettings();
    void packageLayouts_data();
    void packageLayouts();
    void standInProgramsSayWhoTheyAre();
    void checksumsAndSignature();
    void signReleaseTree();
    void installerBinaryIsPacked();

private:
    bool runTool(const QStringList& arguments, const QString& out);
    // The folder that is served as Setup_install. It has content only after initTestCase has run
    // the tool.
    QString tree() const { return m_out.filePath(QStringLiteral("www/Setup_install")); }

    // Output of the one shared tool run: the www folder and, beside it, public_key.hex. Tests must
    // not add files under Setup_install, because checksumsAndSignature compares the files found
    // there with the signed list.
    QTemporaryDir m_out;
    // Scratch space for the whole run. Tests use separate names in it, such as "Linuxoem" or
    // "config-oem", so that rows do not meet each other's leftovers.
    QTemporaryDir m_work;
};

// Runs the tree generator with the output folder and any extra arguments, and waits up to two
// minutes. True needs all three: it finished in time, it did not crash, and it returned 0. A
// python3 that cannot be started also gives false, because waitForFinished then fails.
bool TestDemoTree::runTool(const QStringList& arguments, const QString& out)
{
    QProcess tool;
    // The tool's error messages go straight to the test's own error output, so a failed run can be
    // understood from the log although the caller only gets a bool.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("python3"),
               QStringList{QStringLiteral(SETUP_SOURCE_DIR "/tools/make_demo_tree.py"), QStringLiteral("--quiet"),
                           QStringLiteral("--out"), out}
                   + arguments);
    // The exit status is checked before the exit code, because the code means nothing after a
    // crash.
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void TestDemoTree::initTestCase()
{
    InitResources();
    QVERIFY(m_out.isValid() && m_work.isValid());
    // A failure here makes Qt Test skip the remaining test functions, so they need not check again
    // that the tree was made.
    QVERIFY2(runTool({}, m_out.path()), "make_demo_tree.py failed");
    QVERIFY(QFileInfo::exists(tree() + QStringLiteral("/Versions.ini")));
}

// Qt Test calls this before each test function and before each data row. The globals outlive a
// test, so without it one row's selection would leak into the next. Tests that need another brand
// select it themselves afterwards.
void TestDemoTree::init()
{
    ResetSharedState();
    SelectBrand(1);
}

// Crosses three platforms with four brands, which gives twelve rows with tags such as "Mac
// orvane".
void TestDemoTree::managerUrls_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("brand");
    for (const char* platform : {"Linux", "Mac", "Windows"})
        for (const char* brand : {"oem", "lumivex", "orvane", "zentaro"})
            QTest::addRow("%s %s", platform, brand) << QString::fromLatin1(platform) << QString::fromLatin1(brand);
}

void TestDemoTree::managerUrls()
{
    // Every product and option selected: each platform's package list only grows with the
    // selection, so this asks for every URL that any selection of the brand can ask for.
    QFETCH(QString, platform);
    QFETCH(QString, brand);
    // Stops on an id that is missing from the brand table, before a negative index can reach
    // SelectBrand.
    QVERIFY(BrandIndexOfId(brand) >= 0);
    SelectBrand(BrandIndexOfId(brand));
    selectEverything();
    // Serves only as a prefix here, as the test looks at the URLs and fetches nothing. The final
    // slash matters because relative paths are appended to it directly.
    BaseUrl = QStringLiteral("http://127.0.0.1:9/Setup_install/");

    // Both helpers stay alive until the function ends, so they are in place for the whole of
    // Install.
    FakeSudo sudo;
    PasswordDialogDriver driver({sudo.password()});
    const QString work = m_work.filePath(platform + brand);
    QVERIFY(QDir().mkpath(work));
    CSetupManager* manager = nullptr;
    if (platform == QLatin1String("Linux")) {
        auto* lin = new LinuxManager;
        lin->m_recordPath = work + QStringLiteral("/record.log");
        manager = lin;
    } else if (platform == QLatin1String("Mac")) {
        auto* mac = new MacManager;
        mac->m_recordPath = work + QStringLiteral("/record.log");
        manager = mac;
    } else {
        // Used without a subclass: this branch sets no record path.
        manager = new CWinSetupManager;
    }
    // The temporary and the install folder both lie in this row's work folder and must be set
    // before Install, so that the paths it uses are the test's own.
    manager->m_tempDir = work + QStringLiteral("/LxSetupTemp");
    manager->SetInstallDir(work + QStringLiteral("/installed"));
    manager->Install();
    // Copied out because the manager is deleted on the next line; the copied list does not depend
    // on it.
    const QStringList packages = manager->m_packages;
    delete manager;  // before the first download starts

    // Guards the loop below, which would find nothing missing in an empty list and let the test
    // pass.
    QVERIFY2(packages.size() > 10, qPrintable(packages.join(QLatin1Char(' '))));
    // arg replaces both occurrences of %1, so the brand "oem" gives "OEM/oem/oem.cfg".
    QVERIFY(packages.contains(BaseUrl + QStringLiteral("OEM/%1/%1.cfg").arg(brand)));
    // Missing files are collected rather than failing on the first, so one run names all the gaps
    // of this platform and brand.
    QStringList missing;
    for (const QString& url : packages) {
        QVERIFY2(url.startsWith(BaseUrl), qPrintable(url));
        // Cuts off the prefix: with "Win/Setup.zip" appended to BaseUrl, exactly that part remains
        // and is looked up below the tree. The text is used as it is, without percent-decoding,
        // and a folder of that name does not count.
        const QString path = url.mid(BaseUrl.size());
        if (!QFileInfo(tree() + QLatin1Char('/') + path).isFile())
            missing << path;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in the tree: ") + missing.join(QStringLiteral(", "))));
}

void TestDemoTree::everyBrandHasItsFiles()
{
    // The configuration fetch and the managers ask each brand's folder for the same names.
    for (int index = 0; index < BrandCount; ++index) {
        const QString id = QString::fromLatin1(BrandIdTable[index]);
        const QString folder = tree() + QStringLiteral("/OEM/") + id + QLatin1Char('/');
        // Two named after the brand, plus five icons in two formats, make twelve files for each
        // brand.
        QStringList names{id + QStringLiteral(".ini"), id + QStringLiteral(".cfg")};
        for (const char* icon : {"Showrun", "Consola", "Consola2", "Brixel", "AirLume"})
            names << QLatin1String(icon) + QStringLiteral(".ico") << QLatin1String(icon) + QStringLiteral(".icns");
        for (const QString& name : names)
            QVERIFY2(QFileInfo(folder + name).isFile(), qPrintable(folder + name));

        // The configuration file doubles as the brand's marker file, so an installed copy of
        // the installer beside it keeps its brand.
        QTemporaryDir dir;
        // A new folder for each brand holds just this one marker, so the detection cannot pick up
        // the marker of an earlier round.
        QVERIFY(QFile::copy(folder + id + QStringLiteral(".cfg"), dir.filePath(id + QStringLiteral(".cfg"))));
        // Starts from a different brand on purpose: index 0 starts from 1, all others from 0.
        // Otherwise the final comparison could succeed without the detection having changed
        // anything.
        SelectBrand(index == 0 ? 1 : 0);
        QVERIFY2(DetectBrandFromMarkerFile(dir.path()), qPrintable(id));
        QCOMPARE(int(BrandIndex), index);
    }
}

void TestDemoTree::brandSettings_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QStringList>("offered");   // "key=display name"
    QTest::addColumn<QStringList>("defaults");  // products preselected by a typical installation
    // One digit for each option in the order given; "1010" means that manuals and drivers are
    // offered, profiles and MIDI are not.
    QTest::addColumn<QString>("options");       // Manuals, Profiles, Drivers, Midi offered
    QTest::addColumn<bool>("copyright");
    QTest::addColumn<QColor>("button");

    // In the order of the product indexes, which is the order in which brandSettings collects its
    // lists; the other expected lists must keep to it too.
    const QStringList all{"Showrun", "Consola", "Consola2", "Brixel", "Airlume", "Volumo"};
    QTest::newRow("maker") << "lumivex"
                           << QStringList{"Showrun=Showrun", "Consola=Consola", "Consola2=Consola 2",
                                          "Brixel=Brixel", "Airlume=AirLume", "Volumo=Volumo"}
                           << QStringList{"Showrun", "Consola2", "Brixel"} << "1111" << true << QColor(214, 96, 18);
    QTest::newRow("unbranded") << "oem"
                               << QStringList{"Showrun=Show Player", "Consola=Light Desk",
                                              "Consola2=Light Desk 2", "Brixel=Pixel Mapper",
                                              "Airlume=Wireless Link", "Volumo=Stage Viewer"}
                               << QStringList{"Showrun", "Consola2"} << "1110" << false << QColor(96, 110, 128);
    QTest::newRow("partner with three products") << "orvane"
                                                 << QStringList{"Showrun=Orvane Show", "Consola2=Orvane Desk",
                                                                "Airlume=Orvane AirLink"}
                                                 << QStringList{"Showrun", "Airlume"} << "1010" << false
                                                 << QColor(0, 150, 150);
    // The invalid QColor() marks a row without an expected button colour, and brandSettings then
    // skips that comparison.
    QTest::newRow("partner with the standard set") << "zentaro"
                                                   << QStringList{"Showrun=Showrun", "Consola=Consola",
                                                                  "Consola2=Consola2", "Brixel=Brixel",
                                                                  "Airlume=AirLume", "Volumo=Volumo"}
                                                   << all << "1110" << false << QColor();
}

void TestDemoTree::brandSettings()
{
    // The real configuration fetch, over HTTP, from the served tree.
    QFETCH(QString, brand);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, defaults);
    QFETCH(QString, options);
    QFETCH(bool, copyright);
    QFETCH(QColor, button);

    SelectBrand(BrandIndexOfId(brand));
    // The server's root is www, one level above the tree, so the base URL has to add
    // "Setup_install/".
    HttpTestServer server(m_out.filePath(QStringLiteral("www")));
    QVERIFY(server.start());
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
    CSetupManager manager;
    manager.m_tempDir = m_work.filePath(QStringLiteral("config-") + brand);
    // Declared after the manager it points to, so it is destroyed first.
    CSetupConfig config(&manager);
    config.Start();
    // Start returns before the fetch is complete. This macro keeps the event loop running until
    // m_done is set, or fails after 20 seconds; m_ok is only looked at after that.
    QTRY_VERIFY_WITH_TIMEOUT(config.m_done, 20000);
    QVERIFY(config.m_ok);
    // Compares the whole request log, so an extra request, a repeated one or another order fails
    // as well as a missing one.
    QCOMPARE(server.requestedPaths(),
             QStringList({QStringLiteral("GET /Setup_install/OEM/%1/%1.ini").arg(brand),
                          QStringLiteral("GET /Setup_install/Versions.ini"),
                          QStringLiteral("GET /Setup_install/OEM/%1/%1_logo.png").arg(brand)}));

    QStringList offeredNow;
    QStringList defaultsNow;
    // Walks the products by index and rebuilds the "key=name" form of the data rows. An empty
    // offered name means that the brand does not offer the product.
    for (int p = 0; p < VersionedProductCount; ++p) {
        if (!OfferedName[p].isEmpty())
            offeredNow << ProductKey(p) + QLatin1Char('=') + OfferedName[p];
        if (DefaultOn[p])
            defaultsNow << ProductKey(p);
        // Needed for products that the brand does not offer too: orvane offers three, yet all the
        // versioned products must have a version.
        QVERIFY2(!RemoteVersion[p].isEmpty(), qPrintable(ProductKey(p)));
    }
    QCOMPARE(offeredNow, offered);
    QCOMPARE(defaultsNow, defaults);
    QString optionsNow;
    for (int o = 0; o < OptionCount; ++o)
        optionsNow += OptionOffered[o] ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(optionsNow, options);
    QCOMPARE(ShowCopyright, copyright);
    if (button.isValid())
        QCOMPARE(ButtonColor, button);
    // Four colours of the brand's own (the defaults would give the installer's grey look).
    QVERIFY(BaseColor != QColor(75, 75, 75) && BarColor != QColor(0, 255, 0));
    // Loading the file proves that it is a readable image and not merely present; the size check
    // after it rules out a tiny placeholder.
    const QImage logo(LogoPath);
    QVERIFY2(!logo.isNull(), qPrintable(LogoPath));
    QVERIFY(logo.width() >= 100 && logo.height() >= 50);
    // A failed check above returns early and skips this. The folder then goes when m_work is
    // destroyed, since it lies inside it.
    manager.RemoveTempDir();
}

void TestDemoTree::packageLayouts_data()
{
    // Paths inside the packages that the install steps and their scripts rely on, as the real
    // unzip unpacks them; a trailing "*" marks a file that must be executable.
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("manuals") << "Manuals.zip" << QStringList{"Manuals/Showrun.pdf"};
    QTest::newRow("firmware list") << "Firmwares.zip" << QStringList{"Firmwares"};
    QTest::newRow("win setup") << "Win/Setup.zip" << QStringList{"Setup.exe"};
    QTest::newRow("win drivers") << "Win/Drivers.zip" << QStringList{"Drivers/usb dmx drivers.exe"};
    QTest::newRow("win midi") << "Win/loopMIDISetup.zip" << QStringList{"loopMIDISetup.exe"};
    QTest::newRow("win airlume") << "Win/AirLume.zip" << QStringList{"Air-Lume 2.exe"};
    QTest::newRow("win brixel") << "Win/BRIXEL.zip" << QStringList{"BRIXEL.exe"};
    QTest::newRow("win volumo data") << "Win/Volumo_Data.zip" << QStringList{"Volumo_Data"};
    QTest::newRow("lin qt") << "Lin/Qt.zip" << QStringList{"Qt/5.14.2/gcc_64/lib/libQt5Core.so.5.14.2"};
    QTest::newRow("lin drivers") << "Lin/Drivers.zip" << QStringList{"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"};
    QTest::newRow("lin brixel") << "Lin/BRIXEL.zip" << QStringList{"BRIXEL*"};
    QTest::newRow("lin airlume") << "Lin/AirLume.zip" << QStringList{"AirLume*"};
    QTest::newRow("lin volumo") << "Lin/Volumo.zip" << QStringList{"Volumo*"};
    QTest::newRow("lin setup") << "Lin/Setup.zip" << QStringList{"Setup*"};
    QTest::newRow("mac showrun") << "Mac/Showrun.zip"
                                 << QStringList{"Showrun.app/Contents/MacOS/Showrun*", "Showrun.app/Contents/Resources"};
    QTest::newRow("mac brixel") << "Mac/BRIXEL.zip" << QStringList{"BRIXEL.app/Contents/MacOS/BRIXEL*"};
    QTest::newRow("mac airlume") << "Mac/AirLume.zip" << QStringList{"AirLume.app/Contents/MacOS/AirLume*"};
    QTest::newRow("mac volumo") << "Mac/Volumo.zip" << QStringList{"Volumo.app/Contents/MacOS/Volumo*"};
    QTest::newRow("mac setup") << "Mac/Setup.zip" << QStringList{"Setup.app/Contents/MacOS/Setup*"};
    QTest::newRow("mac fmod") << "Mac/fmod.zip" << QStringList{"fmod/libfmod.dylib"};
    QTest::newRow("mac drivers") << "Mac/Drivers.zip"
                                 << QStringList{"libftd2xx.1.2.2.dylib", "libusb-0.1.4.dylib", "libusb-1.0.0.dylib"};
    // Every library the post-installation script copies and links.
    QTest::newRow("mac media") << "Mac/ffmpeg.zip"
                               << QStringList{"ffmpeg/Cellar/faac/libfaac.0.0.0.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libavcodec.55.39.101.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libavdevice.55.5.100.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libavfilter.3.90.100.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libavformat.55.19.104.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libavresample.1.1.0.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libavutil.52.48.101.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libpostproc.52.3.100.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libswresample.0.17.104.dylib",
                                              "ffmpeg/Cellar/ffmpeg/libswscale.2.5.101.dylib",
                                              "ffmpeg/Cellar/lame/libmp3lame.0.dylib",
                                              "ffmpeg/Cellar/openssl/libcrypto.1.0.0.dylib",
                                              "ffmpeg/Cellar/openssl/libssl.1.0.0.dylib",
                                              "ffmpeg/Cellar/openssl/engines",
                                              "ffmpeg/Cellar/x264/libx264.125.dylib",
                                              "ffmpeg/Cellar/xvid/libxvidcore.4.dylib"};
}

// Unpacks one archive into an empty folder with the system's unzip, which therefore has to be on
// the PATH, and looks for each expected path. Extra content in the archive is not an error.
void TestDemoTree::packageLayouts()
{
    QFETCH(QString, package);
    QFETCH(QStringList, paths);

    QTemporaryDir dir;
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), tree() + QLatin1Char('/') + package,
                                          QStringLiteral("-d"), dir.path()});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    // Taken by value because the marker is cut off in place.
    for (QString path : paths) {
        const bool executable = path.endsWith(QLatin1Char('*'));
        // "Setup*" becomes "Setup"; a path without the star loses nothing.
        path.chop(executable ? 1 : 0);
        const QFileInfo info(dir.filePath(path));
        QVERIFY2(info.exists(), qPrintable(package + QStringLiteral(": ") + path));
        // The file test is needed beside the permission test, because folders normally carry the
        // execute bit as well.
        if (executable)
            QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(package + QStringLiteral(": ") + path));
    }
}

void TestDemoTree::standInProgramsSayWhoTheyAre()
{
    // Installed the Linux way: unpacked beside the brand's configuration file, started by path.
    QTemporaryDir dir;
    // All three archives go into one folder, so that the programs share the single configuration
    // file copied in afterwards.
    for (const char* package : {"Showrun", "Consola2", "AirLume"}) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), tree() + QStringLiteral("/Lin/%1.zip").arg(QLatin1String(package)),
                                              QStringLiteral("-d"), dir.path()});
        QVERIFY(unzip.waitForFinished(30000) && unzip.exitCode() == 0);
    }
    QVERIFY(QFile::copy(tree() + QStringLiteral("/OEM/orvane/orvane.cfg"), dir.filePath(QStringLiteral("orvane.cfg"))));
    const QByteArray versions = readAll(tree() + QStringLiteral("/Versions.ini"));
    for (const char* exe : {"Showrun", "Consola2", "AirLume"}) {
        QProcess program;
        program.start(dir.filePath(QLatin1String(exe)), QStringList());
        QVERIFY2(program.waitForFinished(10000) && program.exitCode() == 0, exe);
        const QString said = QString::fromUtf8(program.readAllStandardOutput()).trimmed();
        // The program file is spelled "AirLume", but its key in Versions.ini is "Airlume"; for the
        // other two, file name and key are the same.
        const QString key = QLatin1String(exe) == QLatin1String("AirLume") ? QStringLiteral("Airlume") : QLatin1String(exe);
        // The multiline option lets ^ and $ match at each line of the file. With the key
        // "Showrun", a line "Showrun=1.0" yields "1.0". The equals sign directly after the key
        // keeps one key from matching a longer one.
        const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
        const QString version = line.match(QString::fromUtf8(versions)).captured(1).trimmed();
        // A key that is not found gives an empty capture, and an empty version would make the next
        // comparison weaker.
        QVERIFY(!version.isEmpty());
        QVERIFY2(said.startsWith(key + QLatin1Char(' ') + version + QStringLiteral(" for Linux")), qPrintable(said));
        // The output must name the folder it was started from and end with the brand, which can be
        // told from the orvane.cfg beside it.
        QVERIFY2(said.contains(dir.path()) && said.endsWith(QStringLiteral("brand Orvane")), qPrintable(said));
    }
}

void TestDemoTree::checksumsAndSignature()
{
    const QString root = tree();
    const QByteArray sums = readAll(root + QStringLiteral("/SHA256SUMS"));
    // The list must end in a newline. Splitting then leaves one empty last element, which the loop
    // skips.
    QVERIFY(sums.endsWith('\n'));

    // The release and its expiry first, in comment lines that sha256sum -c skips; then lines
    // exactly as sha256sum prints them: 64 lower-case hex digits, two spaces, the path; the
    // sizes in comment lines, which sha256sum skips too.
    QList<QByteArray> lines = sums.split('\n');
    QCOMPARE(lines.takeFirst(), QByteArray("# release 1"));
    QVERIFY2(QRegularExpression(QStringLiteral("^# expires \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                 .match(QString::fromLatin1(lines.first()))
                 .hasMatch(),
             lines.first().constData());
    lines.removeFirst();
    QSet<QString> listed;
    // Names with a backslash or a newline are excluded because sha256sum writes those in an
    // escaped form, with a backslash before the digest.
    const QRegularExpression form(QStringLiteral("^([0-9a-f]{64})  ([^\\\\\n]+)$"));
    // Read with the installer's own parser, so the size lines are checked in the form in which the
    // installer understands them.
    const QHash<QString, qint64> sizes = CPackageChecks::ParseSizes(sums);
    for (const QByteArray& line : qAsConst(lines)) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("# size ")) {
            // The number starts at position 7, and the first blank after it ends it. In "# size 12
            // Versions.ini" that blank is at 9, so the path starts at 10; further blanks belong to
            // the path.
            const QString path = QString::fromUtf8(line.mid(line.indexOf(' ', 7) + 1));
            // The default of -1 cannot equal a file size, so a path that the parser did not
            // deliver fails even when the file is empty.
            QVERIFY2(sizes.value(path, -1) == QFileInfo(root + QLatin1Char('/') + path).size(), line.constData());
            continue;
        }
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        const QString path = match.captured(2);
        // A set would swallow a repeated path silently, so duplicates are caught before the
        // insertion.
        QVERIFY2(!listed.contains(path), qPrintable(path));
        listed.insert(path);
        const QByteArray digest = QCryptographicHash::hash(readAll(root + QLatin1Char('/') + path),
                                                           QCryptographicHash::Sha256).toHex();
        QVERIFY2(digest == match.captured(1).toLatin1(), qPrintable(path));
    }

    QSet<QString> present;
    // Hidden files are included, so a stray dot file that the list does not name shows up in the
    // comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        present.insert(QDir(root).relativeFilePath(it.next()));
    // remove returns true only if the entry was there, so these two lines also prove that the list
    // and its signature exist. Neither can be in the list itself.
    QVERIFY(present.remove(QStringLiteral("SHA256SUMS")));
    QVERIFY(present.remove(QStringLiteral("SHA256SUMS.sig")));
    // Together with the digests this makes the list exact: no file without a line and no line
    // without a file.
    QCOMPARE(listed, present);
    QVERIFY(listed.contains(QStringLiteral("Win/Showrun.zip")));
    QVERIFY(listed.contains(QStringLiteral("OEM/lumivex/lumivex.cfg")));

    const QByteArray signature = readAll(root + QStringLiteral("/SHA256SUMS.sig"));
    // The signature file holds the raw 64 bytes of an Ed25519 signature, not hex or another text
    // form.
    QCOMPARE(signature.size(), 64);
    const QByteArray hex = readAll(m_out.filePath(QStringLiteral("public_key.hex"))).trimmed();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(hex)).hasMatch(),
             hex.constData());
    const QByteArray publicKey = QByteArray::fromHex(hex);
    QVERIFY(verifyEd25519(publicKey, sums, signature));
    QByteArray altered = sums;
    // Position 10 is the "1" of "# release 1", so the copy begins "# release a". The choice
    // between two letters guarantees a changed byte whatever stood there, and the signature must
    // then fail.
    altered[10] = altered[10] == 'a' ? 'b' : 'a';
    QVERIFY(!verifyEd25519(publicKey, altered, signature));
    // The private key stays outside the served folder.
    QDirIterator served(m_out.filePath(QStringLiteral("www")), QDir::Files, QDirIterator::Subdirectories);
    while (served.hasNext())
        QVERIFY2(!readAll(served.next()).contains("PRIVATE KEY"), qPrintable(served.filePath()));
}

void TestDemoTree::signReleaseTree()
{
    // The vendor's command on a tree of its own, with paths relative to the working folder.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tree/Win")));
    // The blank in the second name shows that the script copes with such paths. The contents are
    // 12 and 2 bytes long, which the size lines below repeat.
    const QMap<QString, QByteArray> files{{"Versions.ini", "Showrun=1.0\n"}, {"Win/Show run.zip", "PK"}};
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile file(dir.filePath(QStringLiteral("tree/") + it.key()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    // One process object serves all the runs in turn, so each must have finished before the next
    // start. They share the working folder, where "key.pem" and "tree" are found.
    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.start(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                           QStringLiteral("ed25519"), QStringLiteral("-out"), QStringLiteral("key.pem")});
    QVERIFY(tool.waitForFinished(30000) && tool.exitCode() == 0);
    const QString script = QStringLiteral(SETUP_SOURCE_DIR "/tools/sign_release.sh");
    tool.start(QStringLiteral("bash"), {script, QStringLiteral("key.pem"), QStringLiteral("tree")});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    tool.start(QStringLiteral("bash"), {script, QStringLiteral("--public-key"), QStringLiteral("key.pem")});
    QVERIFY(tool.waitForFinished(30000) && tool.exitCode() == 0);
    // The script prints the key as hex. fromHex skips characters that are not hex digits, so the
    // length check is what catches other output.
    const QByteArray publicKey = QByteArray::fromHex(tool.readAllStandardOutput().trimmed());
    QCOMPARE(publicKey.size(), 32);

    const QByteArray sums = readAll(dir.filePath(QStringLiteral("tree/SHA256SUMS")));
    // Stops before the expiry time, which differs from run to run and cannot be compared as fixed
    // text.
    const QByteArray header = "# release 1\n# expires ";
    QVERIFY2(sums.startsWith(header), sums.constData());
    // The header is 22 bytes long and ends inside the second line, so the search from there finds
    // the end of that line. With a 20-character time the newline is at 42 and the list starts at
    // 43.
    const QByteArray listed = sums.mid(sums.indexOf('\n', header.size()) + 1);
    QCOMPARE(listed, QCryptographicHash::hash("Showrun=1.0\n", QCryptographicHash::Sha256).toHex() + "  Versions.ini\n"
                         + QCryptographicHash::hash("PK", QCryptographicHash::Sha256).toHex() + "  Win/Show run.zip\n"
                         + "# size 12 Versions.ini\n# size 2 Win/Show run.zip\n");
    // The signature covers the complete file, including the release and expiry lines.
    QVERIFY(verifyEd25519(publicKey, sums, readAll(dir.filePath(QStringLiteral("tree/SHA256SUMS.sig")))));

    // Signing again lists the same files as the same release: the list and the signature never
    // list themselves.
    tool.start(QStringLiteral("bash"), {script, QStringLiteral("key.pem"), QStringLiteral("tree")});
    QVERIFY(tool.waitForFinished(30000) && tool.exitCode() == 0);
    // The expiry may have changed since the first run, so only the fixed header and the part after
    // the expiry line are compared.
    const QByteArray again = readAll(dir.filePath(QStringLiteral("tree/SHA256SUMS")));
    QVERIFY(again.startsWith(header));
    // The added newline makes sure that the earlier list starts at the beginning of a line here.
    QVERIFY(again.endsWith("\n" + listed));
}

void TestDemoTree::installerBinaryIsPacked()
{
    // The given installer goes into the Linux installer package as "Setup", executable.
    QTemporaryDir out;
    // Deliberately not called "Setup", so the name found in the package must come from the tool.
    const QString binary = m_work.filePath(QStringLiteral("setup_win_oem"));
    const QByteArray content = "#!/bin/sh\necho installer\n";
    {
        // The inner block closes the file, and so writes out its content, before the tool reads
        // it.
        QFile file(binary);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Writes to a folder of its own, because a run limited to one brand would not fit the shared
    // tree.
    QVERIFY(runTool({QStringLiteral("--brands"), QStringLiteral("oem"), QStringLiteral("--setup-binary"), binary},
                    out.path()));
    QTemporaryDir dir;
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), out.filePath(QStringLiteral("www/Setup_install/Lin/Setup.zip")),
                                          QStringLiteral("-d"), dir.path()});
    QVERIFY(unzip.waitForFinished(30000) && unzip.exitCode() == 0);
    QCOMPARE(readAll(dir.filePath(QStringLiteral("Setup"))), content);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Setup"))).isExecutable());
    // Only "oem" was asked for, so no folder of another brand may appear.
    QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("www/Setup_install/OEM/lumivex"))));

    // An unknown brand is refused.
    QVERIFY(!runTool({QStringLiteral("--brands"), QStringLiteral("nobrand")}, out.path()));
}

QTEST_MAIN(TestDemoTree)
#include "tst_demotree.moc"
