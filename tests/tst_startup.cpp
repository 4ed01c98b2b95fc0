/*
 * Checks how the program starts, from the brand's colours up to a window the user can answer.
 * RunStartup does not return until that window is closed, so a test first plants a timer that
 * finds the wizard or the message box, inspects it and schedules its closing. Configuration comes
 * from files in the working directory or from a local HTTP server addressed by BaseUrl. The brand
 * values, the public key, the palette and the style sheet are global, so init and cleanup put them
 * back between tests. A manager created on the heap belongs to the wizard once that opens;
 * otherwise the test deletes it.
 */
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QMessageBox>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/Brand.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "config/CSetupConfig.h"
#include "install/CInstallLog.h"
#include "config/SharedState.h"
#include "support/HttpTestServer.h"
#include "support/RecordingSetupManager.h"
#include "support/TestImages.h"
#include "support/TestKey.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

namespace {

// The folder has to exist already, since opening a QFile does not create it. A failed check leaves
// this helper and marks the test as failed, but the caller runs on. The file is closed, and so
// written out, when the QFile goes out of scope.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

void WritePicture(const QString& path)
{
    // The exact size does not matter to the tests that use this picture; they need a logo that
    // loads.
    QImage image(96, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 0));
    QVERIFY(image.save(path, "PNG"));
}

// The brand settings, versions and logo of the test brand, as local copies in a folder.
void WriteLocalConfiguration(const QDir& dir)
{
    WriteFile(dir.filePath(QStringLiteral("lumivex.ini")),
              "Logo=logo.png\nShowrun=Show Run\nConsola=Desk\nBrixel=Pixel\nD:Showrun\n"
              "BaseColor=10,20,30\nTextColor=250,240,230\nButtonColor=1,2,171\nCopyRight=0\n");
    WriteFile(dir.filePath(QStringLiteral("Versions.ini")), "Showrun=2.0\nConsola=1.5\nBrixel=3.1\n");
    WritePicture(dir.filePath(QStringLiteral("logo.png")));
}

// Runs 'check' on the first top-level widget of type T once it is visible, from the event loop
// that the code under test runs.
template <typename T>
void WhenShown(std::function<void(T*)> check)
{
    // On the heap because this function returns before the first tick. Variables that the check
    // captures by reference have to live until the window has been handled, which holds when
    // RunStartup is called in the same scope.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            T* found = qobject_cast<T*>(widget);
            // The list of top-level widgets includes hidden ones, and a window that is built but
            // not yet shown has no final layout to inspect.
            if (found && found->isVisible()) {
                // Stopped before the check runs, because a check may process events itself and
                // another tick would then run it a second time.
                timer->stop();
                timer->deleteLater();
                check(found);
                return;
            }
        }
    });
    timer->start(20);
}

// A manager whose earlier installation is the given folder.
class InstalledSetupManager : public RecordingSetupManager
{
public:
    explicit InstalledSetupManager(const QString& dir) : m_dir(dir) {}
    // Fills in the folder directly, so the result does not depend on what is installed on the
    // computer running the test.
    void LoadInstallPath() override { m_previousInstallDir = m_dir; }

private:
    QString m_dir;
};

// Declare it after the QTemporaryDir it points to. Locals are destroyed in reverse order, so the
// process then leaves the folder before the folder is deleted.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const QString& dir) : m_previous(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

}  // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        InitWindowTests();
    }

    void init()
    {
        // Tests overwrite the brand globals, and the "defaults" row of brandColours reads them
        // without setting them, so they have to be reset before each test row.
        ResetToBrand(QStringLiteral("lumivex"));
        // Style sheet and palette belong to the whole application. Left over from an earlier test,
        // they would break noInternet, which expects an empty sheet.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // With a key set, start-up also wants a signed list from the server.
    // signedServerConfirmsVersions sets one, and clearing it here keeps that demand from reaching
    // the other tests, even after a failure.
    void cleanup() { PublicKey.clear(); }

    void styleSheetTemplate()
    {
        const QString sheet = StartupStyleSheetTemplate();
        // The buttons in the brand's colour, and the pictures of the check boxes and radio
        // buttons in each state, one rule after another on one line.
        const QStringList rules{
            QStringLiteral("QPushButton { background: %1 }"),
            QStringLiteral("QCheckBox::indicator:unchecked { image: url(:/Setup/Images/CheckBoxUncheck.png); }"),
            QStringLiteral("QCheckBox::indicator:unchecked:hover { image: url(:/Setup/Images/CheckBoxUncheck.png); }"),
            QStringLiteral("QCheckBox::indicator:checked { image: url(:/Setup/Images/CheckBoxChecked.png); }"),
            QStringLiteral("QCheckBox::indicator:checked:hover { image: url(:/Setup/Images/CheckBoxChecked.png); }"),
            QStringLiteral("QCheckBox::indicator:checked:pressed { image: url(:/Setup/Images/CheckBoxChecked.png); }"),
            QStringLiteral("QRadioButton::indicator:unchecked { image: url(:/Setup/Images/RadioUncheck.png); }"),
            QStringLiteral("QRadioButton::indicator:unchecked:hover { image: url(:/Setup/Images/RadioUncheck.png); }"),
            QStringLiteral("QRadioButton::indicator:checked { image: url(:/Setup/Images/RadioChecked.png); }"),
            QStringLiteral("QRadioButton::indicator:checked:hover { image: url(:/Setup/Images/RadioChecked.png); }"),
            QStringLiteral("QRadioButton::indicator:checked:pressed { image: url(:/Setup/Images/RadioChecked.png); }")};
        // Joined without a separator, so a line break or a changed order in the template fails the
        // comparison.
        QCOMPARE(sheet, rules.join(QString()));
        // The one place marker is where the button colour's name goes; brandColours fills it with
        // a single arg call.
        QCOMPARE(sheet.count(QStringLiteral("%1")), 1);

        // Every picture it names is a resource that loads.
        const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        // Captures the text between the brackets of url(...). These paths start with :/ and can be
        // given to QImage as they are.
        int urls = 0;
        for (auto match = url.globalMatch(sheet); match.hasNext(); ++urls) {
            const QString path = match.next().captured(1);
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        }
        // Five rules for check boxes and five for radio buttons name a picture. The count also
        // keeps the loop from passing with no match at all.
        QCOMPARE(urls, 10);
    }

    void resourceImages_data()
    {
        QTest::addColumn<QString>("name");
        // A default QSize is -1 by -1 and so not valid, which the test takes as "do not compare".
        QTest::addColumn<QSize>("size");  // empty: any size
        QTest::newRow("check box") << "CheckBoxUncheck.png" << QSize();
        QTest::newRow("checked check box") << "CheckBoxChecked.png" << QSize();
        QTest::newRow("radio button") << "RadioUncheck.png" << QSize();
        QTest::newRow("checked radio button") << "RadioChecked.png" << QSize();
        QTest::newRow("no internet") << "NoInternet.png" << QSize();
        QTest::newRow("icon sheet") << "Icons_32x32.png" << QSize(320, 64);
    }

    void resourceImages()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image(QStringLiteral(":/Setup/Images/") + name);
        QVERIFY(!image.isNull());
        if (size.isValid())
            QCOMPARE(image.size(), size);
        // The pictures are drawn over the brand's own background colour, so they need a format
        // that can hold transparency.
        QVERIFY(image.hasAlphaChannel());
    }

    void brandColours_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("button");
        QTest::addColumn<QString>("buttonName");
        // The name is the button colour in hexadecimal: 192 is c0, 81 is 51 and 0 is 00, which
        // gives #c05100.
        QTest::newRow("defaults") << QColor(75, 75, 75) << QColor(255, 255, 255) << QColor(192, 81, 0) << "#c05100";
        QTest::newRow("brand") << QColor(10, 20, 30) << QColor(250, 240, 230) << QColor(1, 2, 171) << "#0102ab";
    }

    void brandColours()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, button);
        QFETCH(QString, buttonName);
        // The defaults are not assigned, so that row checks the values that init leaves in the
        // globals.
        if (QTest::currentDataTag() != QByteArray("defaults")) {
            BaseColor = base;
            TextColor = text;
            ButtonColor = button;
        }
        ApplyBrandColours();

        const QPalette palette = QApplication::palette();
        // A palette stores its colours per group. Setting just the active group would leave a
        // window that has lost the focus, or a disabled control, in the old colours.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // Disabled texts are halfway between the text and the background colour.
            const QColor shown = group == QPalette::Disabled ? DimmedTextColour() : text;
            QCOMPARE(palette.color(group, QPalette::Button), base);
            QCOMPARE(palette.color(group, QPalette::Base), base);
            QCOMPARE(palette.color(group, QPalette::Text), shown);
            QCOMPARE(palette.color(group, QPalette::ButtonText), shown);
            QCOMPARE(palette.color(group, QPalette::WindowText), shown);
        }
        // When text and background are the same colour, the colour halfway between them is that
        // colour again, so the dimmed text cannot differ.
        QVERIFY(DimmedTextColour() != text || text == base);

        // A disabled button is drawn otherwise than an enabled one.
        QPushButton enabled(QStringLiteral("Close"));
        QPushButton disabled(QStringLiteral("Close"));
        disabled.setEnabled(false);
        for (QPushButton* b : {&enabled, &disabled})
            b->resize(120, 40);
        QVERIFY(enabled.grab().toImage() != disabled.grab().toImage() || text == base);
        QCOMPARE(qApp->styleSheet(), StartupStyleSheetTemplate().arg(buttonName));

        // A push button is really drawn on the button colour (the style shades it: same hue).
        QPushButton pushButton(QStringLiteral("Next"));
        pushButton.resize(120, 40);
        // Ten pixels in from the left and halfway down a button of 120 by 40: inside the border
        // and clear of the centred text.
        const QColor drawn = pushButton.grab().toImage().pixelColor(10, 20);
        // The hues of the two rows are about 25 and 240 degrees, far from the point where the
        // scale wraps from 359 to 0, so a plain difference is enough.
        QVERIFY2(qAbs(drawn.hsvHue() - button.hsvHue()) <= 3, qPrintable(drawn.name()));
        // Grey has no real hue, so a strong saturation is required as well.
        QVERIFY(drawn.hsvSaturation() > 100);
    }

    void waitRunsEventsUntilDone()
    {
        RecordingSetupManager manager;
        CSetupConfig config(&manager);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // The end comes from inside an event handler, so the wait can finish only if it runs
            // events. A wait that noticed the end late would let further ticks raise the count
            // above 3.
            if (++ticks == 3)
                config.OnDownloadCanceled();  // the configuration ends
        });
        ticker.start(20);
        WaitForConfiguration(config);
        QCOMPARE(ticks, 3);  // events ran while waiting, and the end was seen at once
        QVERIFY(config.m_done);

        // A finished configuration does not wait at all.
        WaitForConfiguration(config);
        QCOMPARE(ticks, 3);
    }

    // A server that misbehaves on one of the start-up files: the program still comes to the
    // no-internet message or to a wizard that fits a 1280x800 screen, within the deadline.
    void hostileServer_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<QSize>("logo");  // the place of the logo in the wizard; invalid: none shown
        // A bad brand file means no wizard, since there is no configuration to show. A bad logo
        // costs just the logo: the wizard opens without it.
        QTest::newRow("dribbling brand ini") << "dribbling ini" << false << QSize();
        QTest::newRow("endless brand ini") << "endless ini" << false << QSize();
        QTest::newRow("oversized brand ini") << "oversized ini" << false << QSize();
        QTest::newRow("logo bomb") << "logo bomb" << true << QSize();
        QTest::newRow("oversized logo file") << "oversized logo" << true << QSize();
        // 4000 by 3000 is scaled to a tenth each way, 400 by 300, which keeps the 4:3 shape.
        QTest::newRow("4000x3000 logo") << "large logo" << true << QSize(400, 300);
    }

    void hostileServer()
    {
        QFETCH(QString, fault);
        QFETCH(bool, wizard);
        QFETCH(QSize, logo);
        const QString ini = QStringLiteral("/Setup_install/OEM/lumivex/lumivex.ini");
        const QString logoPath = QStringLiteral("/Setup_install/OEM/lumivex/logo.png");
        HttpTestServer server;
        QVERIFY(server.start());
        // The base address ends with a slash, so the requests arrive under /Setup_install/, the
        // prefix of the paths set here.
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        server.setBody(ini, "Logo=logo.png\nShowrun=Show Run\nConsola=Desk\nBrixel=Pixel\nMidi=1\n");
        server.setBody(QStringLiteral("/Setup_install/Versions.ini"), "Showrun=2.0\nConsola=1.5\nBrixel=3.1\n");
        if (fault == QLatin1String("dribbling ini")) {
            server.setSlow(ini, 1, 20);
        } else if (fault == QLatin1String("endless ini")) {
            server.setEndless(ini);
        } else if (fault == QLatin1String("oversized ini")) {
            // 200 MiB is 209,715,200 bytes, which still fits in a 32-bit int. A start-up that read
            // the whole file before judging it would have to take in that much.
            server.setGenerated(ini, 200 * 1024 * 1024);
        } else if (fault == QLatin1String("logo bomb")) {
            // A small file can announce a huge picture: 20000 by 20000 pixels at four bytes each
            // would need 1.6 GB once decoded, so a limit on the file's size alone does not help.
            server.setBody(logoPath, PngBomb(20000, 20000));
        } else if (fault == QLatin1String("oversized logo")) {
            server.setGenerated(logoPath, 9 * 1024 * 1024);
        } else {
            // The remaining row, "large logo": a valid picture that has to be scaled down, not
            // refused.
            QImage large(4000, 3000, QImage::Format_RGB32);
            large.fill(QColor(0, 90, 160));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(large.save(&buffer, "PNG"));
            server.setBody(logoPath, png);
        }
        QTemporaryDir cwd;
        // The folder is empty, so there are no local copies and the configuration has to come from
        // the server.
        WorkingDirectory inside(cwd.path());

        auto* manager = new RecordingSetupManager;  // the wizard deletes it, when there is one
        CSetupConfig config(manager);
        // Set before start-up begins, so that the rows in which the brand file does not arrive end
        // after about a second and a half.
        config.m_deadlineMs = 1500;
        // The checks run inside the callback. If the expected window did not come up they would be
        // skipped silently, so this flag is verified afterwards.
        bool seen = false;
        if (wizard) {
            WhenShown<Setup>([&](Setup* setup) {
                seen = true;
                // Scheduled before the checks, because a failed check returns from the callback at
                // once. Without the pending close, RunStartup would then wait for ever.
                QTimer::singleShot(0, setup, &Setup::close);
                const QPixmap shown = setup->m_logo->pixmap(Qt::ReturnByValue);
                QCOMPARE(shown.isNull(), !logo.isValid());
                // Scaled into its place, and further down where the screen is small; its shape kept.
                if (logo.isValid())
                    QVERIFY2(shown.width() <= logo.width() && shown.height() <= logo.height()
                                 && qAbs(shown.width() * logo.height() - shown.height() * logo.width()) <= logo.width(),
                             qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
                // Lets pending layout and resize events run, so that the frame is measured at its
                // settled size.
                QApplication::processEvents();
                const QRect frame = setup->frameGeometry();
                QVERIFY2(frame.width() <= 1280 && frame.height() <= 800,
                         qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
                // A window can fit the screen and still cut off its contents, so the close button
                // has to lie inside it.
                QVERIFY(setup->rect().contains(setup->m_close->geometry()));
            });
        } else {
            WhenShown<QMessageBox>([&](QMessageBox* box) {
                seen = true;
                QTimer::singleShot(0, box, &QMessageBox::accept);
                QCOMPARE(box->text(), QStringLiteral("Requires an internet connection to continue the installation..."));
            });
        }
        QCOMPARE(RunStartup(config), 0);
        QVERIFY(seen);
        // No wizard was opened to take the manager over, so it is still the test's to delete.
        if (!wizard)
            delete manager;
    }

    void noInternet()
    {
        // The server runs but is given no files, so the connection works and it is the brand file
        // that is missing.
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        QTemporaryDir cwd;
        WorkingDirectory inside(cwd.path());

        // Kept outside the manager, so that the count can be read whatever happens to the manager.
        // The same counter serves the wizard's test, where the manager is deleted before the count
        // is checked.
        int removeTempDirCalls = 0;
        auto* manager = new RecordingSetupManager;
        manager->m_removeTempDirCounter = &removeTempDirCalls;
        const QString tempDir = manager->m_tempDir;
        CSetupConfig config(manager);

        bool seen = false;
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            seen = true;
            QTimer::singleShot(0, box, &QMessageBox::accept);
            QCOMPARE(box->windowTitle(), QStringLiteral("ERROR"));
            QCOMPARE(box->text(), QStringLiteral("Requires an internet connection to continue the installation..."));
            // Two images of different formats compare as different even when they look the same,
            // and a trip through a pixmap can change the format, so both are converted first.
            QCOMPARE(box->iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                     QImage(QStringLiteral(":/Setup/Images/NoInternet.png")).convertToFormat(QImage::Format_ARGB32));
            // The brand's colours are unknown at this point, so they must not have been applied.
            QVERIFY(qApp->styleSheet().isEmpty());  // the plain look
            // The temporary folder has to last while the message is up and go exactly once after
            // it is closed; the checks below cover the second half.
            QVERIFY(QDir(tempDir).exists());
            QCOMPARE(removeTempDirCalls, 0);
        });
        QCOMPARE(RunStartup(config), 0);
        QVERIFY(seen);
        QCOMPARE(removeTempDirCalls, 1);
        QVERIFY(!QDir(tempDir).exists());
        // Without the brand file, start-up asks for nothing further: no Versions.ini, no logo.
        QCOMPARE(server.requestedPaths(), QStringList{QStringLiteral("GET /Setup_install/OEM/lumivex/lumivex.ini")});
        delete manager;
    }

    // The message names the server; "Show log" opens the log and keeps the message up, "Try
    // again" asks the server again, OK ends the program.
    void noInternetOffersTheLogAndAnotherTry()
    {
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        QTemporaryDir cwd;
        WorkingDirectory inside(cwd.path());
        auto* manager = new RecordingSetupManager;
        CSetupConfig config(manager);

        // The answers, one for each showing of the message. The texts have to match the buttons
        // exactly: if none matches, nothing is clicked and the message stays up.
        QStringList clicks = {QStringLiteral("Show log"), QStringLiteral("Try again"), QStringLiteral("OK")};
        QStringList informative;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A tick can fall between two showings, when no message is up, and a button must not
            // be used up for it.
            if (!box || !box->isVisible() || clicks.isEmpty())
                return;
            informative << box->informativeText();
            const QString text = clicks.takeFirst();
            // Another tick before the click is delivered would take a second answer for the same
            // showing. The timer starts again just before the click, ready for the next one.
            answer.stop();  // one click per showing
            for (QAbstractButton* button : box->buttons())
                if (button->text() == text)
                    QTimer::singleShot(0, button, [button, &answer] {
                        answer.start(20);
                        button->click();
                    });
        });
        answer.start(20);
        QStringList opened;
        // The function passed in stands for opening the log, so no viewer starts and the test can
        // see which path was asked for. Returning true reports success.
        QCOMPARE(RunStartup(config, [&opened](const QString& path) {
                     opened << path;
                     return true;
                 }),
                 0);
        QVERIFY(clicks.isEmpty());
        // value(0) gives an empty string when no message was seen, where indexing would go past
        // the end of the list.
        QCOMPARE(informative.value(0), QStringLiteral("Server: ") + BaseUrl);
        QCOMPARE(opened, QStringList{CInstallLog::DefaultPath(OemId)});
        // One request from the first try and one from "Try again"; "Show log" must not ask the
        // server.
        QCOMPARE(server.requestedPaths().count(QStringLiteral("GET /Setup_install/OEM/lumivex/lumivex.ini")), 2);
        delete manager;
    }

    // With a key, the wizard compares the server's versions with the installed ones only once
    // the signed list has confirmed Versions.ini. Installed: Showrun 2.0; the server sends a
    // Versions.ini that says 2.0, and its list names the one given here.
    void signedServerConfirmsVersions_data()
    {
        // The content whose hash goes into the list. The server sends Showrun=2.0 in both rows, so
        // the second row signs the hash of a file that is not the one delivered.
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<bool>("wizard");
        QTest::newRow("Versions.ini as listed") << QByteArray("Showrun=2.0\n") << true;
        QTest::newRow("list offers 3.0, Versions.ini rewritten to 2.0") << QByteArray("Showrun=3.0\n") << false;
    }

    void signedServerConfirmsVersions()
    {
        QFETCH(QByteArray, listed);
        QFETCH(bool, wizard);
        const TestKey key;
        QVERIFY(key.IsValid());
        // Setting the key is what makes start-up fetch and check the signed list.
        PublicKey = key.PublicHex();
        QTemporaryDir installed;
        WriteFile(installed.filePath(QStringLiteral("Versions.ini")), "Showrun=2.0\n");
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        const QString p = QStringLiteral("/Setup_install/");
        server.setBody(p + "OEM/lumivex/lumivex.ini", "Logo=logo.png\nShowrun=Show Run\nConsola=Desk\n");
        server.setBody(p + "Versions.ini", "Showrun=2.0\n");
        // Written to disk just to obtain the bytes of a valid PNG, which the next line hands to
        // the server.
        WritePicture(installed.filePath(QStringLiteral("logo.png")));
        server.setBody(p + "OEM/lumivex/logo.png", readAll(installed.filePath(QStringLiteral("logo.png"))));
        // The line for a file is its SHA-256 in hexadecimal, two spaces and the name, the form
        // that sha256sum writes. The expiry lies far ahead, so the result does not hinge on the
        // day the test runs.
        const QByteArray list = "# release 1\n# expires 2099-01-01T00:00:00Z\n"
                                + QCryptographicHash::hash(listed, QCryptographicHash::Sha256).toHex()
                                + "  Versions.ini\n";
        server.setBody(p + "SHA256SUMS", list);
        // Signed over exactly the bytes the server sends, so the signature is good in both rows.
        // The second row can therefore fail only on the hash of Versions.ini.
        server.setBody(p + "SHA256SUMS.sig", key.Sign(list));
        QTemporaryDir cwd;
        WorkingDirectory inside(cwd.path());

        auto* manager = new InstalledSetupManager(installed.path());  // the wizard deletes it
        CSetupConfig config(manager);
        QString product;  // the Custom page's text for Showrun, when the wizard opened
        QString message;  // the text of the message shown instead, if any
        // Whichever comes up is noted and closed; the watch ends with the test.
        QTimer watch;
        // Watches for both windows, unlike WhenShown, because which one appears is the result
        // being tested. It also closes the wrong one, so that a failure ends in a comparison and
        // not in a hang.
        connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (!widget->isVisible())
                    continue;
                if (auto* setup = qobject_cast<Setup*>(widget)) {
                    product = setup->m_productBox[Showrun]->text();
                    QTimer::singleShot(0, setup, &Setup::close);
                } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                    message = box->text();
                    QTimer::singleShot(0, box, &QMessageBox::accept);
                }
            }
        });
        watch.start(20);
        QCOMPARE(RunStartup(config), 0);
        watch.stop();
        if (wizard) {
            // The wording shows that the installed 2.0 was compared with the server's 2.0. Without
            // an earlier installation the text would be "Show Run (2.0)", as in
            // wizardRunsUntilClosed.
            QCOMPARE(product, QStringLiteral("Show Run 2.0, up to date"));
            QCOMPARE(message, QString());
            // The list and its signature follow the configuration.
            QCOMPARE(server.requestedPaths(),
                     (QStringList{"GET /Setup_install/OEM/lumivex/lumivex.ini", "GET /Setup_install/Versions.ini",
                                  "GET /Setup_install/OEM/lumivex/logo.png", "GET /Setup_install/SHA256SUMS",
                                  "GET /Setup_install/SHA256SUMS.sig"}));
        } else {
            QCOMPARE(product, QString());  // the wizard never opened
            // Versions.ini alone looks harmless, as it matches what is installed. Without this
            // check a server could hide the 3.0 on its list by sending the old file, and the user
            // would read "up to date".
            QCOMPARE(message, QStringLiteral("Failed\n\nThe package list on the server could not be verified: "
                                             "Versions.ini does not match its line in SHA256SUMS. Nothing was "
                                             "changed on this computer."));
            delete manager;
        }
    }

    void wizardRunsUntilClosed()
    {
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        QTemporaryDir cwd;
        // With these copies in the working directory nothing has to be fetched; the server is
        // there to prove that it is not asked.
        WriteLocalConfiguration(QDir(cwd.path()));
        WorkingDirectory inside(cwd.path());

        int removeTempDirCalls = 0;
        auto* manager = new RecordingSetupManager;  // the wizard deletes it
        manager->m_removeTempDirCounter = &removeTempDirCalls;
        CSetupConfig config(manager);

        bool seen = false;
        WhenShown<Setup>([&](Setup* setup) {
            seen = true;
            // Clicks the real button and does not call close, so the path from the button to the
            // end of RunStartup is tested too.
            QTimer::singleShot(0, setup->m_close, [setup] { QTest::mouseClick(setup->m_close, Qt::LeftButton); });
            QCOMPARE(setup->m_manager, static_cast<CSetupManager*>(manager));
            QVERIFY(setup->m_default->isChecked());
            // The name comes from lumivex.ini and the number from Versions.ini, so this one text
            // shows that both local files were read.
            QCOMPARE(setup->m_productBox[Showrun]->text(), QStringLiteral("Show Run (2.0)"));
            QCOMPARE(setup->m_productBox[Brixel]->text(), QStringLiteral("Pixel (3.1)"));
            QVERIFY(!setup->m_logo->pixmap(Qt::ReturnByValue).isNull());
            QVERIFY(!setup->m_copyright);
            QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(10, 20, 30));
            QCOMPARE(qApp->styleSheet(), StartupStyleSheetTemplate().arg(QStringLiteral("#0102ab")));
        });
        QCOMPARE(RunStartup(config), 0);
        QVERIFY(seen);
        // Closing the wizard has to clear the temporary folder once, just as the no-internet path
        // does.
        QCOMPARE(removeTempDirCalls, 1);
        QVERIFY(server.requests().isEmpty());
    }

    // The built program, started as a user would: with the local configuration it shows the
    // wizard and waits; without it, it asks the server and shows the no-internet message.
    void executable_data()
    {
        QTest::addColumn<bool>("localConfiguration");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("local configuration") << true << QStringList();
        QTest::newRow("server without the brand") << false
                                                  << QStringList{"GET /Setup_install/OEM/lumivex/lumivex.ini"};
    }

    void executable()
    {
        QFETCH(bool, localConfiguration);
        QFETCH(QStringList, requests);
        // SETUP_BINARY_DIR is a string literal set by the build, joined to the file name at
        // compile time. The program has to be built before this test runs.
        const QString program = QStringLiteral(SETUP_BINARY_DIR "/setup_win_lumivex");
        QVERIFY2(QFile::exists(program), qPrintable(program));
        HttpTestServer server;
        QVERIFY(server.start());
        QTemporaryDir cwd;
        if (localConfiguration)
            WriteLocalConfiguration(QDir(cwd.path()));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform draws without a display, so the program can open its window on a
        // build machine.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program is a process of its own and does not see this test's BaseUrl, so the address
        // goes through the environment.
        environment.insert(QStringLiteral("SETUP_BASE_URL"), server.baseUrl() + QStringLiteral("Setup_install/"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(cwd.path());
        process.start(program, QStringList());
        QVERIFY(process.waitForStarted());
        // Success here means not finishing: a program still running after three seconds is waiting
        // at its window, while a crash or an early exit ends the wait and prints its error output.
        QVERIFY2(!process.waitForFinished(3000), process.readAllStandardError().constData());
        QCOMPARE(process.state(), QProcess::Running);
        // Checked after those three seconds, by which time the program should have asked for what
        // it needs.
        QCOMPARE(server.requestedPaths(), requests);
        // Nobody answers the window, so the program has to be ended by force. Waiting for it
        // afterwards keeps the QProcess from being destroyed while its program runs, and frees the
        // working directory before that is deleted.
        process.kill();
        process.waitForFinished();
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
