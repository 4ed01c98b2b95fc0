/*
 * Drives the setup wizard the way a user does, with mouse clicks and key strokes on a shown
 * window, and checks its pages, texts, choices and what it hands to its setup manager. A test
 * first fills global tables such as OfferedName, DefaultOn and OptionOffered, then builds the
 * wizard around a manager, because the wizard takes its boxes and fields from those tables. The
 * usual manager records the selection it is asked to install or uninstall; the test then ends the
 * run itself by emitting message() and done(). With m_realRun set, the manager downloads from a
 * local HTTP server instead. Since the tables are shared by the whole process, init() puts them
 * back and starts a new server before each test row.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/FolderName.h"
#include "config/SharedState.h"
#include "download/CDlProgressBarWnd.h"
#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CMacSetupManager.h"
#include "install/win/CWinSetupManager.h"
#include "install/CRunProgress.h"
#include "install/unix/CPwdDlg.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"
#include "support/HttpTestServer.h"
#include "support/InstalledStates.h"
#include "support/TestFiles.h"
#include "support/RecordingSetupManager.h"
#include "support/TestImages.h"
#include "support/ZipFixture.h"
#include "support/TestFixture.h"
#include "ui/CFinishPanel.h"
#include "ui/Setup.h"

namespace {

// Display names of the six versioned products of the test brand.
const char* const SuiteNames[VersionedProductCount] = {"Show Run", "Desk", "Desk Two", "Pixel", "Air", "Visual"};

// The brand offers every product under its display name, in product order.
void OfferSuite()
{
    // Appends to ProductNames, so a second call in the same test would list each name twice. The
    // loop covers the versioned products; Unitool keeps the name it got from the brand reset.
    for (int p = 0; p < VersionedProductCount; ++p) {
        OfferedName[p] = QString::fromUtf8(SuiteNames[p]);
        ProductNames << OfferedName[p];
    }
}

// QVERIFY2 returns from this helper alone: a click on a hidden button marks the test as failed,
// but the caller's next lines still run.
void Click(QAbstractButton* button)
{
    QVERIFY2(button->isVisible(), qPrintable(button->text() + QStringLiteral(" is not visible")));
    // Check boxes and radio buttons react on their indicator and text, at the left.
    const bool indicator = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    // A wide box with a short label has empty space at its centre, where a click may toggle
    // nothing. A box 24 pixels high is clicked at (8, 12).
    const QPoint at = indicator ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

// QImage compares format, size and pixels, so both image helpers convert to ARGB32 to make flags
// and tiles comparable. The tile index must lie within m_icons.
QImage TileImage(const Setup& setup, int tile)
{
    return setup.m_icons.at(tile).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage FlagImage(const Setup& setup)
{
    return setup.m_flag->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Searches the children of the configuration page at any depth. A widget counts as visible when
// its parents are visible too, so the list is also empty while another page is shown.
QList<QCheckBox*> VisibleComponentBoxes(const Setup& setup)
{
    QList<QCheckBox*> visible;
    for (QCheckBox* box : setup.m_configPage->findChildren<QCheckBox*>())
        if (box->isVisible())
            visible << box;
    return visible;
}

// What a platform manager was asked to install; it installs nothing.
class SelectionRecorder
{
public:
    // The recorder is a second base of the manager object and dies with it. A SelectionRecorder
    // pointer must not be used once the wizard that owns the manager is gone.
    virtual ~SelectionRecorder() = default;
    // Counts the calls over the manager's life, while the two members below hold what the last
    // call saw.
    int m_installs = 0;
    QStringList m_selected;
    bool m_options[OptionCount] = {};

protected:
    // Copies the global selection at the moment of the call, because a later run overwrites those
    // tables. The list gets one entry per product, empty when not selected, so it can be indexed
    // by product number.
    void Record()
    {
        ++m_installs;
        m_selected.clear();
        for (int p = 0; p < ProductCount; ++p)
            m_selected << SelectedName[p];
        for (int o = 0; o < OptionCount; ++o)
            m_options[o] = OptionSelected[o];
    }
};

// Overrides Install() alone, so what the platform offers still comes from the real manager class.
// Record() emits no signal: a run started on such a manager stays in progress until the test emits
// done().
template <class Manager>
class PlatformRecorder : public Manager, public SelectionRecorder
{
public:
    void Install() override { Record(); }
};

// Travels through the test data as int and is cast back, which spares the enum a metatype
// declaration.
enum Platform { WindowsPlatform, LinuxPlatform, MacPlatform };

// Gives out two pointers to one object: the returned manager goes to the wizard, which deletes it,
// and the recorder is for reading the results. The caller must delete neither once a wizard has
// the manager.
CSetupManager* MakeRecorder(Platform platform, SelectionRecorder*& recorder)
{
    switch (platform) {
    case WindowsPlatform: {
        auto* manager = new PlatformRecorder<CWinSetupManager>;
        recorder = manager;
        return manager;
    }
    case LinuxPlatform: {
        auto* manager = new PlatformRecorder<CLinuxSetupManager>;
        recorder = manager;
        return manager;
    }
    // Leaves the switch to reach the common end, so the function returns a manager on every path.
    // A value outside the enum would end there as well.
    case MacPlatform:
        break;
    }
    auto* manager = new PlatformRecorder<CMacSetupManager>;
    recorder = manager;
    return manager;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the test of the same name, and init() and cleanup() run around each row. The
// helpers above the slots are not run as tests.
class TestWizard : public QObject
{
    Q_OBJECT

private:
    // A shown wizard around a fresh recording manager (owned by the wizard).
    std::unique_ptr<Setup> MakeSetup(const QString& installDir = QStringLiteral("/opt/apps/Lumivex"),
                                     const QString& previousInstallDir = QString())
    {
        // Both folders are set before the wizard is built, since its folder fields and the ticks
        // of Drivers and Midi are already derived from them when this helper returns.
        m_manager = new RecordingSetupManager;
        m_manager->m_installDir = installDir;
        m_manager->m_previousInstallDir = previousInstallDir;
        auto setup = std::make_unique<Setup>(m_manager);
        m_cancelQuestions.clear();
        m_cancelAnswer = true;
        // Stands in for the question dialog, which would otherwise wait for a user. It captures
        // this, so the answer can be changed between two clicks of the same test.
        setup->m_confirmCancel = [this](QWidget*, const QString& question) {
            m_cancelQuestions << question;
            return m_cancelAnswer;
        };
        setup->show();
        // QVERIFY returns without a value and so does not fit a function that returns the wizard.
        // A window that is not exposed in time therefore gives a warning, and the test goes on.
        if (!QTest::qWaitForWindowExposed(setup.get()))
            qWarning("wizard window not exposed");
        return setup;
    }

    // A shown wizard around a given manager (owned by the wizard).
    std::unique_ptr<Setup> MakeSetupWith(CSetupManager* manager)
    {
        // Leaves m_manager and the cancel question alone: a test that brings its own manager must
        // work through its own pointer, not through m_manager.
        auto setup = std::make_unique<Setup>(manager);
        setup->show();
        if (!QTest::qWaitForWindowExposed(setup.get()))
            qWarning("wizard window not exposed");
        return setup;
    }

    // Belongs to the wizard last built by MakeSetup. It is not cleared when that wizard is
    // destroyed, so it must not be used afterwards.
    RecordingSetupManager* m_manager = nullptr;
    // What the wizard asked before cancelling, and what the test answers.
    QStringList m_cancelQuestions;
    // MakeSetup sets this back to true, so a test that wants to answer No has to change it after
    // building the wizard.
    bool m_cancelAnswer = true;
    // The download server of every test: it has no files unless a test gives it some.
    std::unique_ptr<HttpTestServer> m_server;

private slots:
    void initTestCase()
    {
        InitWindowTests();
    }

    void init()
    {
        // The brand tables outlive a test, so values set by the one before would leak into the
        // next. This comes first because BaseUrl, set at the end, has to stand over whatever the
        // reset leaves there.
        ResetToBrand(QStringLiteral("lumivex"));
        SetCurrentLanguage(0);
        // A temporary folder left by an earlier or broken-off run would otherwise be carried into
        // the next test.
        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/LxSetupTemp"))
            .removeRecursively();
        PublicKey.clear();
        m_server = std::make_unique<HttpTestServer>();
        // When a check in init() fails, Qt Test skips the test function, so no test runs without
        // its server.
        QVERIFY(m_server->start());
        // Matches the /Setup_install/ prefix under which the tests register their files on the
        // server; the two must change together.
        BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
    }

    void cleanup()
    {
        m_server.reset();
        // Override cursors form a stack, and a test that fails or ends during a run can leave one
        // there. Popping until none is left keeps the wait cursor out of the next test's checks.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        SetCurrentLanguage(0);
    }

    void initialState()
    {
        OfferSuite();
        // The small values show the zero padding in the style sheet: 1, 2 and 255 must come out as
        // 01, 02 and ff, giving #0102ff.
        BarColor = QColor(1, 2, 255);
        // The folder is split at its last slash: the parent field shows C:/Apps and the name field
        // shows Suite, as checked further down.
        auto setup = MakeSetup(QStringLiteral("C:/Apps/Suite"));

        QCOMPARE(setup->windowTitle(), QStringLiteral("Install Tool"));
        const Qt::WindowFlags flags = setup->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & (Qt::WindowContextHelpButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        QCOMPARE(setup->m_page, 0);
        QVERIFY(!setup->m_updating);
        QVERIFY(!setup->m_working);
        QVERIFY(setup->m_default->isChecked());
        QVERIFY(setup->m_configPage->isVisible());
        QVERIFY(!setup->m_folderPage->isVisible());
        QVERIFY(!setup->m_progressPage->isVisible());
        QVERIFY(setup->m_next->isVisible());
        QVERIFY(setup->m_close->isVisible());
        QVERIFY(!setup->m_previous->isVisible());
        QVERIFY(VisibleComponentBoxes(*setup).isEmpty());
        QCOMPARE(setup->focusWidget(), setup->m_next);  // Enter goes on, as the default button

        QCOMPARE(setup->m_default->text(), QStringLiteral("Default"));
        QCOMPARE(setup->m_custom->text(), QStringLiteral("Custom"));
        QCOMPARE(setup->m_uninstall->text(), QStringLiteral("Uninstall"));
        QCOMPARE(setup->m_folderLabel->text(), QStringLiteral("Select installation directory :"));
        QCOMPARE(setup->m_midi->text(), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));
        QCOMPARE(setup->m_productBox[Unitool]->text(), QStringLiteral("Uni Tool"));

        QCOMPARE(setup->m_language->count(), LanguageCount);
        QCOMPARE(setup->m_language->currentIndex(), 0);
        QCOMPARE(setup->m_language->itemText(10), QStringLiteral("Ελληνικά "));
        QCOMPARE(setup->m_icons.size(), 20);
        // Language 0 uses tile 0. The flags take tiles 0 to 13 of the strip, and the browse button
        // has tile 14.
        QCOMPARE(FlagImage(*setup), TileImage(*setup, 0));
        QVERIFY(setup->m_browse->text().isEmpty());
        QCOMPARE(setup->m_browse->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
                 TileImage(*setup, 14));

        QCOMPARE(setup->m_folderParent->text(), QStringLiteral("C:/Apps"));
        // The parent folder cannot be typed; the user changes it through the browse button.
        QVERIFY(!setup->m_folderParent->isEnabled());
        QCOMPARE(setup->m_folderName->text(), QStringLiteral("Suite"));

        // The manager reports into the wizard: the downloads on its progress window, the
        // password in a dialog above it.
        QCOMPARE(m_manager->m_downloader.m_progress, static_cast<CDownloadProgress*>(setup->m_progress));
        QWidget* dialogParent = nullptr;
        // The password source opens a modal dialog and does not return until it is closed. The
        // timer is queued beforehand and fires inside the dialog's own event loop, where it notes
        // the parent and rejects. If no such dialog is up, dialogParent stays null and the
        // comparison below fails.
        QTimer::singleShot(0, this, [&dialogParent] {
            if (auto* dialog = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget())) {
                dialogParent = dialog->parentWidget();
                dialog->reject();
            }
        });
        QString password;
        // The first operand makes sure a source is set before it is called.
        QVERIFY(m_manager->m_passwordSource
                && m_manager->m_passwordSource(password, false) == CSetupManager::PasswordReply::Cancelled);
        QCOMPARE(dialogParent, setup.get());
        QVERIFY(setup->m_progress->m_bar);
        QVERIFY(setup->m_progress->m_bar->styleSheet().contains(
            QStringLiteral("QProgressBar::chunk { background-color: #0102ff; width: 20px; }")));
        // The signals are emitted by hand, and the wizard reacts within the emit, so the result
        // can be checked on the next line without waiting.
        emit m_manager->message(QStringLiteral("Downloading Common"));
        QCOMPARE(setup->m_status->text(), QStringLiteral("Downloading Common"));
        emit m_manager->hide();
        QVERIFY(!setup->isVisible());
        emit m_manager->show();
        QVERIFY(setup->isVisible());
    }

    void destructorDeletesManager()
    {
        auto setup = MakeSetup();
        // A QPointer turns null when its object is deleted, while the plain m_manager would keep
        // the old address and prove nothing.
        QPointer<CSetupManager> manager(m_manager);
        setup.reset();
        QVERIFY(manager.isNull());
    }

    void copyrightNotice()
    {
        ShowCopyright = true;
        auto withNotice = MakeSetup();
        QVERIFY(withNotice->m_copyright);
        QVERIFY(withNotice->m_copyright->isVisible());
        QVERIFY(!withNotice->m_copyright->text().isEmpty());
        withNotice.reset();

        ShowCopyright = false;
        auto setup = MakeSetup();
        // Without the notice the label is not created at all, so the pointer itself is null.
        // QRect::right() is the last pixel inside the button, hence the extra 1 below: in a window
        // 600 wide with a margin of 10 the button ends at 589.
        QVERIFY(!setup->m_copyright);
        // Only the buttons, pushed to the right edge.
        QCOMPARE(setup->m_close->geometry().right(), setup->width() - 1 - 10);
        // Labels on the pages have the page as parent and do not count; what must not show is a
        // label lying directly on the window.
        for (QLabel* label : setup->findChildren<QLabel*>())
            QVERIFY(!label->isVisible() || label->parentWidget() != setup.get());
    }

    void logo_data()
    {
        // The content "png" is a marker: the test then draws a real picture of the given size.
        // Other content is written to the file as it stands.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("picture");   // the size of the picture in the file
        QTest::addColumn<QSize>("shown");     // invalid: no picture shown
        QTest::newRow("picture") << QByteArray("png") << QSize(120, 60) << QSize(120, 60);
        QTest::newRow("not a picture") << QByteArray("<html>not found</html>") << QSize() << QSize();
        QTest::newRow("empty file") << QByteArray() << QSize() << QSize();
        // Larger than its place: scaled down into it, the aspect kept.
        QTest::newRow("4000x3000") << QByteArray("png") << QSize(4000, 3000) << QSize(400, 300);
        // The height decides here: 300 / 3000 is 0.1, so a width of 200 becomes 20. The row above
        // has the same factor and fills 400 x 300 in both directions, while the 120 x 60 picture
        // is not enlarged.
        QTest::newRow("tall") << QByteArray("png") << QSize(200, 3000) << QSize(20, 300);
        // Small files whose pictures are too large to decode are refused from their headers: one
        // that would decode (100 MB) and one that claims 1.6 GB.
        QTest::newRow("decompression bomb") << PngBomb(5000, 5000, true) << QSize(5000, 5000) << QSize();
        // At 4 bytes a pixel, 5000 x 5000 takes 100 million bytes and 20000 x 20000 takes 1.6
        // billion.
        QTest::newRow("bomb header") << PngBomb(20000, 20000) << QSize(20000, 20000) << QSize();
    }

    void logo()
    {
        QFETCH(QByteArray, content);
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        QTemporaryDir dir;
        // Set before the wizard is built, which is when the logo is loaded. The folder object is
        // declared before the wizard and so outlives it.
        LogoPath = dir.filePath(QStringLiteral("logo.png"));
        if (content == "png") {
            QImage image(picture, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(LogoPath));
        } else {
            // The file object ends with this block, which flushes and closes it before the wizard
            // reads the logo.
            QFile file(LogoPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Rows without a picture carry an invalid size and skip this check.
        if (picture.isValid())
            QCOMPARE(QImageReader(LogoPath).size(), picture);  // the fixture is what it claims
        auto setup = MakeSetup();
        const QPixmap logo = setup->m_logo->pixmap(Qt::ReturnByValue);
        QCOMPARE(!logo.isNull(), shown.isValid());
        if (shown.isValid())
            QCOMPARE(logo.size(), shown);
        // Holds for refused files too: the label stays blank and shows no error text or path.
        QVERIFY(setup->m_logo->text().isEmpty());
    }

    // Custom shows exactly the offered boxes; Default and Uninstall hide them, keeping their states.
    void componentBoxesFollowTheKindOfRun()
    {
        OfferedName[Showrun] = QStringLiteral("Show Run");
        OfferedName[Brixel] = QStringLiteral("Pixel");
        // Products with an installed version start ticked, so the clicks on Showrun further down
        // untick it.
        InstalledVersion[Showrun] = InstalledVersion[Brixel] = QStringLiteral("1.0");
        ProductNames << OfferedName[Showrun] << OfferedName[Brixel];
        OptionOffered[Manuals] = true;
        OptionOffered[Profiles] = false;
        OptionOffered[Drivers] = true;
        OptionOffered[Midi] = true;
        auto setup = MakeSetup();

        const QList<QCheckBox*> offered = {setup->m_productBox[Showrun], setup->m_productBox[Brixel],
                                           setup->m_productBox[Unitool], setup->m_manuals, setup->m_drivers,
                                           setup->m_midi};
        Click(setup->m_custom);
        QVERIFY(setup->m_custom->isChecked());
        // The count together with the loop below proves that exactly the offered boxes show: none
        // is absent and no other one, such as Profiles, is there.
        QCOMPARE(VisibleComponentBoxes(*setup).size(), offered.size());
        for (QCheckBox* box : offered)
            QVERIFY2(box->isVisible(), qPrintable(box->text()));

        Click(setup->m_productBox[Showrun]);
        Click(setup->m_manuals);
        QVERIFY(!setup->m_productBox[Showrun]->isChecked());
        QVERIFY(!setup->m_manuals->isChecked());

        // Goes from Custom to Default and back, then to Uninstall and back, so that the ticks have
        // to survive both ways of hiding the boxes.
        for (QRadioButton* kind : {setup->m_default, setup->m_uninstall}) {
            Click(kind);
            QVERIFY(kind->isChecked());
            QVERIFY(VisibleComponentBoxes(*setup).isEmpty());
            Click(setup->m_custom);
            QCOMPARE(VisibleComponentBoxes(*setup).size(), offered.size());
        }
        QVERIFY(!setup->m_productBox[Showrun]->isChecked());
        QVERIFY(!setup->m_manuals->isChecked());
        // Boxes that were not clicked must keep their ticks as well; restoring the start state or
        // clearing all boxes would both be noticed.
        QVERIFY(setup->m_productBox[Brixel]->isChecked());
        QVERIFY(setup->m_drivers->isChecked());
    }

    void productBox_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("remote");
        // The text depends on which versions are known: equal ones read "up to date", differing
        // ones are joined by an arrow, a remote one alone stands in parentheses, and an installed
        // one alone stands bare.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checked");
        // Installed products are ticked; one not installed only when the Default names it.
        QTest::newRow("up to date") << "2.0" << "2.0" << "Desk 2.0, up to date" << true;
        QTest::newRow("older installed") << "1.9" << "2.0" << "Desk 1.9 \u2192 2.0" << true;
        // The arrow follows from the two versions being different, not from which is newer: 2.1
        // installed and 2.0 on the server still reads 2.1 to 2.0.
        QTest::newRow("newer installed") << "2.1" << "2.0" << "Desk 2.1 \u2192 2.0" << true;
        QTest::newRow("not installed") << "" << "2.0" << "Desk (2.0)" << false;
        QTest::newRow("no remote version") << "2.0" << "" << "Desk 2.0" << true;
        QTest::newRow("no versions") << "" << "" << "Desk" << false;
    }

    void productBox()
    {
        QFETCH(QString, installed);
        QFETCH(QString, remote);
        QFETCH(QString, text);
        QFETCH(bool, checked);
        // DefaultOn is not set for this product here, so the two rows without an installed version
        // rely on the reset brand leaving it out of the Default.
        OfferedName[Consola] = QStringLiteral("Desk");
        ProductNames << OfferedName[Consola];
        InstalledVersion[Consola] = installed;
        RemoteVersion[Consola] = remote;
        auto setup = MakeSetup();
        QCheckBox* box = setup->m_productBox[Consola];
        QCOMPARE(box->text(), text);
        QCOMPARE(box->isChecked(), checked);
        // Unitool starts ticked in every row although this test gives it no version.
        QVERIFY(setup->m_productBox[Unitool]->isChecked());
    }

    void productsAreListedInTheBrandsOrder()
    {
        // Two products share a display name, one name matches nothing, and Airlume is not offered.
        OfferedName[Volumo] = QStringLiteral("Visual");
        OfferedName[Showrun] = QStringLiteral("Desk");
        OfferedName[Consola] = QStringLiteral("Desk");
        OfferedName[Brixel] = QStringLiteral("Pixel");
        // Each entry takes the next product of that name that has no place yet: Visual is Volumo,
        // Unknown matches nothing, the first Desk is Showrun, Pixel is Brixel and the second Desk
        // is Consola.
        ProductNames = QStringList{"Visual", "Unknown", "Desk", "Pixel", "Desk"};
        auto setup = MakeSetup();
        Click(setup->m_custom);

        const QList<int> expected = {Volumo, Showrun, Brixel, Consola};
        // Starts above the first possible row, so a box at y = 0 passes; after that each box must
        // lie strictly below the one before.
        int lastY = -1;
        for (int p : expected) {
            QCheckBox* box = setup->m_productBox[p];
            QVERIFY2(box->isVisible(), qPrintable(ProductKey(p)));
            QVERIFY2(box->geometry().top() > lastY, qPrintable(ProductKey(p)));
            lastY = box->geometry().top();
        }
        QVERIFY(!setup->m_productBox[Airlume]->isVisible());
        QVERIFY(!setup->m_productBox[Consola2]->isVisible());
        // Unitool heads the option column, to the right of the applications.
        QVERIFY(setup->m_productBox[Unitool]->x() > setup->m_productBox[Volumo]->x());
        QVERIFY(setup->m_productBox[Unitool]->y() < setup->m_manuals->y());
    }

    void driversAndMidiOnFirstInstallationOnly_data()
    {
        QTest::addColumn<QString>("previousInstallDir");
        QTest::addColumn<bool>("checked");
        QTest::newRow("first installation") << QString() << true;
        QTest::newRow("earlier installation") << QStringLiteral("/opt/apps/Lumivex") << false;
    }

    void driversAndMidiOnFirstInstallationOnly()
    {
        QFETCH(QString, previousInstallDir);
        QFETCH(bool, checked);
        // Turned on by the test itself, so that the Midi box takes part whatever the brand offers.
        OptionOffered[Midi] = true;
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"), previousInstallDir);
        QCOMPARE(setup->m_drivers->isChecked(), checked);
        QCOMPARE(setup->m_midi->isChecked(), checked);
        // Manuals and Profiles start ticked in both rows; an earlier installation affects the
        // other two options alone.
        QVERIFY(setup->m_manuals->isChecked());
        QVERIFY(setup->m_profiles->isChecked());
    }

    void optionsNotOfferedStayHidden()
    {
        for (int o = 0; o < OptionCount; ++o)
            OptionOffered[o] = false;
        // Unitool has no option flag. Like the versioned products it is offered through its name,
        // so an empty name hides its box.
        OfferedName[Unitool].clear();
        auto setup = MakeSetup();
        Click(setup->m_custom);
        QVERIFY(VisibleComponentBoxes(*setup).isEmpty());
    }

    void languageChange_data()
    {
        // The language is the position in the combo box, and the tile is the position in the
        // picture strip. They part company from language 10 on: Greek is language 10 with tile 13,
        // Korean is language 13 with tile 11.
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("texts");  // Default, Custom, Uninstall, Manuals, Profiles,
                                                 // USB Drivers, folder label, Previous, Next, Close
        QTest::addColumn<int>("tile");
        QTest::newRow("French") << 1
                                << QStringList{"Par défaut", "Personnalisée", "Désinstaller", "Manuels", "Profils",
                                               "Drivers USB", "Sélectionnez le dossier d'installation :",
                                               "Précédent", "Suivant", "Fermer"}
                                << 1;
        // Trailing spaces belong to the strings and are compared exactly; trimming them in this
        // row alone would make it fail.
        QTest::newRow("German") << 2
                                << QStringList{"Default", "Custom", "deinstallieren ", "Anleitungen ", "Profiles",
                                               "USB-Treiber ", "Installationsverzeichnis auswählen  :",
                                               "Vorheriges", "Nächste", "Schließen"}
                                << 2;
        // Texts that a language has no translation for appear in English: in this row Next and
        // Close are the translated ones.
        QTest::newRow("Korean") << 13
                                << QStringList{"Default", "Custom", "Uninstall", "Manuals", "Profiles", "USB Drivers",
                                               "Select installation directory :", "Previous", "다음", "닫기"}
                                << 11;
        QTest::newRow("Greek") << 10
                               << QStringList{"Default", "Custom", "Uninstall", "Manuals", "Profiles", "USB Drivers",
                                              "Select installation directory :", "Προηγούμενο", "Επόμενο",
                                              "Κλείσιμο"}
                               << 13;
    }

    void languageChange()
    {
        QFETCH(int, language);
        QFETCH(QStringList, texts);
        QFETCH(int, tile);
        OfferSuite();
        auto setup = MakeSetup();
        // Taken before the switch, because a product's name and version text must not change with
        // the language.
        const QString productText = setup->m_productBox[Showrun]->text();

        // Changing the combo box runs the wizard's language handler at once, so the texts below
        // are already the new ones.
        setup->m_language->setCurrentIndex(language);
        QCOMPARE(CurrentLanguage(), static_cast<unsigned>(language));
        // The order must be that of the texts column, since the two lists are compared position by
        // position.
        const QStringList shown = {setup->m_default->text(),  setup->m_custom->text(),   setup->m_uninstall->text(),
                                   setup->m_manuals->text(),  setup->m_profiles->text(), setup->m_drivers->text(),
                                   setup->m_folderLabel->text(), setup->m_previous->text(), setup->m_next->text(),
                                   setup->m_close->text()};
        QCOMPARE(shown, texts);
        QCOMPARE(FlagImage(*setup), TileImage(*setup, tile));
        QCOMPARE(setup->m_productBox[Showrun]->text(), productText);
        // The texts of the second table follow the language too.
        QCOMPARE(setup->m_midi->text(), AddedStringIn("option.midi", language));
        // The expected title comes from the same string table the wizard uses. If that table gave
        // the English text for this language, the comparison would still pass, so the next check
        // makes sure the title really changed.
        QCOMPARE(setup->windowTitle(), AddedStringIn("window.title", language));
        QVERIFY(setup->windowTitle() != QLatin1String("Install Tool"));

        // And back: nothing is kept from the other language.
        setup->m_language->setCurrentIndex(0);
        QCOMPARE(setup->m_midi->text(), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));
        QCOMPARE(setup->windowTitle(), QStringLiteral("Install Tool"));
        QCOMPARE(setup->m_uninstall->text(), QStringLiteral("Uninstall"));
        QCOMPARE(setup->m_close->text(), QStringLiteral("Close"));
        QCOMPARE(FlagImage(*setup), TileImage(*setup, 0));
    }

    void flagTiles()
    {
        auto setup = MakeSetup();
        // Indexed by language. Languages 0 to 9 use the tile of the same number, language 10 takes
        // the last flag tile, 11 and 12 share tile 10, and 13 and 14 follow with 11 and 12.
        const int tiles[LanguageCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 10, 11, 12};
        for (int language = 0; language < LanguageCount; ++language) {
            setup->SetLanguageFlag(language);
            QVERIFY2(FlagImage(*setup) == TileImage(*setup, tiles[language]), qPrintable(QString::number(language)));
        }
        // Indexes outside the table keep the flag shown.
        setup->SetLanguageFlag(15);
        // Both numbers lie just outside the valid range of 0 to 14. The loop ended on language 14,
        // so its tile 12 must still be shown.
        setup->SetLanguageFlag(-1);
        QCOMPARE(FlagImage(*setup), TileImage(*setup, 12));
    }

    void choosingTheCurrentLanguageChangesNothing()
    {
        auto setup = MakeSetup();
        setup->m_language->setCurrentIndex(1);
        // A language change rewrites the button texts and the flag, so the marker text and the odd
        // flag would be lost if one took place.
        setup->m_next->setText(QStringLiteral("marker"));
        setup->SetLanguageFlag(5);
        // Calls the handler directly, because a combo box sends no signal when it is set to the
        // index it already has. The -1 below is the index a combo box reports when nothing is
        // selected.
        setup->OnLanguageChanged(1);
        setup->OnLanguageChanged(-1);
        QCOMPARE(CurrentLanguage(), 1u);
        QCOMPARE(setup->m_next->text(), QStringLiteral("marker"));
        QCOMPARE(FlagImage(*setup), TileImage(*setup, 5));
    }

    void defaultRun()
    {
        OfferSuite();
        // Covers Unitool too, yet the run below still installs it: a Default run takes an offered
        // Unitool without asking DefaultOn.
        for (int p = 0; p < ProductCount; ++p)
            DefaultOn[p] = false;
        DefaultOn[Showrun] = DefaultOn[Brixel] = true;
        // A product outside the Default selection is not installed, whatever an earlier run chose.
        SelectedName[Consola] = QStringLiteral("from an earlier run");
        OptionOffered[Profiles] = false;
        OptionOffered[Midi] = true;
        // The selections start false on purpose: a true for Midi or for AppsSelected in the
        // recorded call can then come from the wizard alone.
        OptionSelected[Profiles] = false;
        OptionSelected[Midi] = false;
        AppsSelected = false;
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"));

        Click(setup->m_next);
        QCOMPARE(setup->m_page, 1);
        QVERIFY(!setup->m_configPage->isVisible());
        QVERIFY(setup->m_folderPage->isVisible());
        QVERIFY(setup->m_previous->isVisible());
        QVERIFY(setup->m_next->isVisible());
        // The first Next just moves to the folder page; the installation must not start before the
        // user has seen the folder.
        QVERIFY(m_manager->m_installs.isEmpty());

        Click(setup->m_next);
        QCOMPARE(setup->m_page, 2);
        QVERIFY(setup->m_progressPage->isVisible());
        QVERIFY(setup->m_progress->isVisible());
        QVERIFY(!setup->m_folderPage->isVisible());
        QVERIFY(setup->m_previous->isVisible());
        QVERIFY(!setup->m_next->isVisible());
        QVERIFY(setup->m_working);
        // Makes sure there is an override cursor before its shape is read through the pointer.
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

        // The manager fetches the package list first; Install() follows.
        QTRY_COMPARE(m_manager->m_installs.size(), 1);
        const RecordingSetupManager::Call& call = m_manager->m_installs.first();
        QCOMPARE(call.installDir, QStringLiteral("/opt/apps/Lumivex"));
        QVERIFY(call.appsSelected);
        // One entry per product in product order, with an empty string for those not selected:
        // Showrun is entry 0, Brixel entry 3 and Unitool the last one.
        QCOMPARE(call.selectedNames,
                 (QStringList{"Show Run", "", "", "Pixel", "", "", "Uni Tool"}));
        QVERIFY(call.optionsSelected[Manuals]);
        QVERIFY(!call.optionsSelected[Profiles]);  // not offered: left as it was
        QVERIFY(call.optionsSelected[Drivers]);
        QVERIFY(call.optionsSelected[Midi]);

        // The recording manager does not end its runs by itself. This signal releases the wait
        // cursor and hides the progress bar, while the page itself stays up.
        emit m_manager->done();
        QVERIFY(!setup->m_working);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!setup->m_progress->isVisible());
        QVERIFY(setup->m_progressPage->isVisible());
        QVERIFY(!setup->m_next->isVisible());
    }

    // Under the file's bar, the run as a whole: package n of m, the bytes of the announced sizes.
    void overallProgressLine()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        OfferSuite();
        // The order is that in which the run takes the packages, so Manuals.zip is number 5. The
        // first four add up to 3 MB and 1536 bytes, which shows as 3.0 MB.
        const QList<QPair<QString, qint64>> packages = {
            {"Common.zip", 1024 * 1024}, {"Firmwares.zip", 2 * 1024 * 1024}, {"Firmwares.ini", 1024},
            {"OEM/lumivex/lumivex.cfg", 512}, {"Manuals.zip", 3 * 1024 * 1024}, {"Profiles.zip", 1024 * 1024}};
        for (const auto& package : packages)
            m_server->setGenerated(QStringLiteral("/Setup_install/") + package.first, package.second);
        // Slow enough to watch the line while it downloads.
        m_server->setSlow(QStringLiteral("/Setup_install/Manuals.zip"), 64 * 1024, 15);
        auto setup = MakeSetup(target.filePath(QStringLiteral("Suite")));
        // From here on the manager carries out its run against the local server instead of just
        // recording the call.
        m_manager->m_realRun = true;
        // Attached before the first click, so that no line of the run is lost to the checks at the
        // end.
        QSignalSpy lines(setup->m_runProgress, &CRunProgress::changed);

        Click(setup->m_next);
        Click(setup->m_next);
        QTRY_VERIFY(setup->m_overall->isVisible() && setup->m_overall->text().startsWith(QStringLiteral("Package 5 of 6")));
        // Four packages (3.0 MB) are done; the total counts the rest at the average announced size.
        QVERIFY2(setup->m_overall->text().contains(QStringLiteral(" \u00b7 3.")), qPrintable(setup->m_overall->text()));
        // Waits longer than the usual five seconds of QTRY_VERIFY, because one package is slowed
        // down.
        QTRY_VERIFY_WITH_TIMEOUT(!setup->m_working, 20000);
        QVERIFY(!setup->m_overall->isVisible());

        // The part with the bytes is optional, as a line may carry the package number alone. One
        // digit is enough for the number, since there are six packages.
        const QRegularExpression form(QStringLiteral("^Package (\\d) of 6( \u00b7 [0-9.]+ (bytes|kB|MB) of [0-9.]+ (bytes|kB|MB))?$"));
        int previous = 0;
        QStringList texts;
        // qAsConst keeps the range loop from detaching the spy's list, which would copy it.
        for (const QList<QVariant>& line : qAsConst(lines)) {
            const QString text = line.at(0).toString();
            texts << text;
            if (text.isEmpty())
                continue;  // the run has ended
            const QRegularExpressionMatch match = form.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            // The number may repeat while a package downloads, but it must not go back.
            QVERIFY(match.captured(1).toInt() >= previous);
            previous = match.captured(1).toInt();
        }
        // 1 + 2 + 3 + 1 MB and another 1536 bytes round to 7.0 MB. The count has to reach the full
        // total, not stop just below it.
        QVERIFY2(texts.contains(QStringLiteral("Package 6 of 6 \u00b7 7.0 MB of 7.0 MB")), qPrintable(texts.join('\n')));
        // An empty text is the signal for an ended run, and it must come last so that the line is
        // hidden.
        QCOMPARE(texts.last(), QString());
    }

    void customRun_data()
    {
        // Lists the boxes to be ticked when the run starts; the test unticks the others.
        QTest::addColumn<QList<int>>("kept");  // product boxes left checked
        QTest::addColumn<bool>("appsSelected");
        QTest::newRow("nothing checked") << QList<int>{} << false;
        QTest::newRow("one application") << QList<int>{Brixel} << true;
        // Unitool counts as an application: ticking it alone is enough to set AppsSelected.
        QTest::newRow("Unitool alone") << QList<int>{Unitool} << true;
    }

    void customRun()
    {
        QFETCH(QList<int>, kept);
        QFETCH(bool, appsSelected);
        OfferSuite();
        OfferedName[Airlume].clear();  // not offered: its box stays unchecked and hidden
        // An offered product has its name in both OfferedName and ProductNames, so withdrawing one
        // means removing it from both.
        ProductNames.removeAll(QStringLiteral("Air"));
        OptionOffered[Profiles] = false;
        OptionOffered[Midi] = true;
        OptionSelected[Profiles] = true;
        SelectedName[Airlume] = QStringLiteral("stale");
        // The earlier installation leaves Drivers and Midi unticked at the start. The single click
        // on Midi below therefore ticks it, and Drivers stays off without a click.
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"), QStringLiteral("/opt/apps/Lumivex"));

        Click(setup->m_custom);
        // Clicks just those boxes whose state differs from the wanted one. Airlume is left out
        // because its box is hidden and Click() fails on a hidden button.
        for (int p = 0; p < ProductCount; ++p)
            if (p != Airlume && setup->m_productBox[p]->isChecked() != kept.contains(p))
                Click(setup->m_productBox[p]);
        Click(setup->m_manuals);  // checked -> unchecked
        Click(setup->m_midi);     // unchecked (earlier installation) -> checked
        Click(setup->m_next);
        Click(setup->m_next);

        QTRY_COMPARE(m_manager->m_installs.size(), 1);
        const RecordingSetupManager::Call& call = m_manager->m_installs.first();
        QCOMPARE(call.appsSelected, appsSelected);
        // Also covers Airlume: it is in no row's list, so the stale name set above must have been
        // replaced by an empty one.
        for (int p = 0; p < ProductCount; ++p)
            QCOMPARE(call.selectedNames.at(p), kept.contains(p) ? OfferedName[p] : QString());
        QVERIFY(!call.optionsSelected[Manuals]);
        QVERIFY(!call.optionsSelected[Profiles]);  // not offered: never selected
        QVERIFY(!call.optionsSelected[Drivers]);
        QVERIFY(call.optionsSelected[Midi]);
        QVERIFY(setup->m_working);
    }

    void uninstallRun()
    {
        OfferSuite();
        OfferedName[Airlume].clear();
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"), QStringLiteral("/opt/apps/Lumivex"));
        QSignalSpy canceled(&m_manager->m_downloader, &CDownloadManager::canceled);
        setup->m_confirm = [](QWidget*, const QString&, const QString&) { return true; };

        Click(setup->m_uninstall);
        Click(setup->m_next);
        // m_page counts steps and does not name a page: an uninstallation skips the folder page,
        // so its step 1 shows the progress page, which is step 2 of an installation.
        QCOMPARE(setup->m_page, 1);
        QVERIFY(setup->m_progressPage->isVisible());
        QVERIFY(!setup->m_folderPage->isVisible());
        QVERIFY(!setup->m_next->isVisible());
        QVERIFY(setup->m_working);
        QVERIFY(m_manager->m_installs.isEmpty());
        // Checked without waiting, because the removal is started within the click; an
        // installation first fetches the package list.
        QCOMPARE(m_manager->m_uninstalls.size(), 1);
        QStringList offered;
        for (int p = 0; p < ProductCount; ++p)
            offered << OfferedName[p];
        // Unlike a Custom run, the removal takes the offered names of all products, with an empty
        // entry for the withdrawn Airlume.
        QCOMPARE(m_manager->m_uninstalls.first().selectedNames, offered);

        // Going back during an uninstallation cancels nothing.
        Click(setup->m_previous);
        QCOMPARE(canceled.count(), 0);
        QCOMPARE(setup->m_page, 0);
        QVERIFY(setup->m_configPage->isVisible());
        QVERIFY(setup->m_uninstall->isChecked());
    }

    // A removal that succeeds empties the package cache and says so; it offers no program.
    void removalEmptiesThePackageCache()
    {
        OfferSuite();
        InstalledVersion[Showrun] = QStringLiteral("1.0");
        QTemporaryDir cache;
        // The name has the 64 characters of a SHA-256 digest in hex, the form in which cached
        // packages are stored.
        const QString blob = cache.filePath(QStringLiteral("packages/") + QString(64, QLatin1Char('c')));
        QVERIFY(writeAll(blob, QByteArray(2048, 'x')));
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"), QStringLiteral("/opt/apps/Lumivex"));
        // The manager exists only after MakeSetup, and the folder must be set before the removal
        // starts; otherwise the run would work on another cache folder.
        m_manager->m_cache.SetFolder(cache.filePath(QStringLiteral("packages")));
        setup->m_confirm = [](QWidget*, const QString&, const QString&) { return true; };
        Click(setup->m_uninstall);
        Click(setup->m_next);
        // The outcome reaches the wizard as a message text, so it has to be sent before done(), at
        // which the finish panel is filled.
        emit m_manager->message(GetString(TextSuccessful));
        emit m_manager->done();
        QVERIFY(setup->m_finish->isVisible());
        QCOMPARE(setup->m_finish->m_text->text(),
                 QStringLiteral("The package cache (%1) was removed.").arg(CRunProgress::SizeText(2048)));
        // Showrun has an installed version, yet no start button may appear for it after a removal.
        QVERIFY(setup->m_finish->m_startButtons.isEmpty());
        QVERIFY(!QFileInfo::exists(cache.filePath(QStringLiteral("packages"))));
    }

    void installDir_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("installDir");
        QTest::newRow("slashes") << "/opt/apps" << "Suite" << "/opt/apps/Suite";
        // A slash at the end of the parent must not give a doubled one in the joined path.
        QTest::newRow("trailing slash") << "/opt/apps/" << "Suite" << "/opt/apps/Suite";
        // Backslashes become forward slashes on every platform, so the manager receives one form
        // of path.
        QTest::newRow("backslashes") << "C:\\Program Files\\Lumivex" << "Suite" << "C:/Program Files/Lumivex/Suite";
        QTest::newRow("trailing backslash") << "D:\\" << "Suite" << "D:/Suite";
        // An emptied name falls back to the product's own folder name, so the files do not land
        // directly in the parent folder.
        QTest::newRow("empty name") << "/opt/apps" << "" << "/opt/apps/Lumivex";
    }

    void installDir()
    {
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QFETCH(QString, installDir);
        auto setup = MakeSetup();
        Click(setup->m_next);
        // Set from code because the field is disabled for typing; in use it is filled by the
        // browse button.
        setup->m_folderParent->setText(parent);
        setup->m_folderName->clear();
        // Typed key by key as a user would. For the empty name no key is sent, and the field stays
        // cleared.
        QTest::keyClicks(setup->m_folderName, name);
        Click(setup->m_next);
        QTRY_COMPARE(m_manager->m_installs.size(), 1);
        QCOMPARE(m_manager->m_installs.first().installDir, installDir);
    }

    void refusedFolderName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << "apps/Suite";
        QTest::newRow("backslash") << "..\\Suite";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("line feed") << "Suite\nrm";
        // A \x escape takes in all hex digits that follow it, so the control character stands at
        // the end of the string.
        QTest::newRow("escape") << QStringLiteral("Suite\x1b");
#ifdef _WIN32
        // The extra rows apply on Windows alone: elsewhere these characters are accepted in a
        // folder name.
        QTest::newRow("colon") << "C:Suite";
        QTest::newRow("quote") << "Suite\"";
        QTest::newRow("wildcard") << "Suite*";
#endif
    }

    void refusedFolderName()
    {
        QFETCH(QString, name);
        auto setup = MakeSetup();
        Click(setup->m_next);
        setup->m_folderName->setText(name);
        Click(setup->m_next);

        // The refusal keeps the user on the folder page, and nothing is handed to the manager.
        QCOMPARE(setup->m_page, 1);
        QVERIFY(setup->m_folderPage->isVisible());
        QVERIFY(!setup->m_progressPage->isVisible());
        QVERIFY(!setup->m_working);
        QVERIFY(m_manager->m_installs.isEmpty());
        QVERIFY(setup->m_folderError->isVisible());
        QVERIFY(setup->m_folderError->text().contains(QStringLiteral("folder name")));
        // The message repeats what the user typed. As plain text, a name containing tags is shown
        // as typed and not rendered as rich text.
        QCOMPARE(setup->m_folderError->textFormat(), Qt::PlainText);

        // Typing a plain name clears the complaint and the run starts.
        setup->m_folderName->clear();
        // Emptying the field is enough to take the message away; it does not wait for the next
        // click on Next.
        QVERIFY(!setup->m_folderError->isVisible());
        QTest::keyClicks(setup->m_folderName, QStringLiteral("Suite 2.0 (test)"));
        Click(setup->m_next);
        QTRY_COMPARE(m_manager->m_installs.size(), 1);
        QCOMPARE(m_manager->m_installs.first().installDir, QStringLiteral("/opt/apps/Suite 2.0 (test)"));
    }

    // The command line and the wizard share one verdict; the wizard shows its sentence as is.
    void folderNameVerdict()
    {
        // An accepted name carries an empty message, so a caller can rely on the two fields
        // agreeing.
        QVERIFY(ValidateFolderName(QStringLiteral("Suite 2.0 (test)")).valid);
        QVERIFY(ValidateFolderName(QStringLiteral("Suite 2.0 (test)")).message.isEmpty());
        const FolderNameVerdict refused = ValidateFolderName(QStringLiteral("a/b"));
        QVERIFY(!refused.valid);
#ifdef _WIN32
        // The sentence lists the characters refused on the platform at hand, so it has to change
        // together with the check itself.
        const QString rule = QStringLiteral("without \\ / < > : \" | ? * or control characters");
#else
        const QString rule = QStringLiteral("without \\ / or control characters");
#endif
        QCOMPARE(refused.message, QStringLiteral("\"a/b\" cannot be used as the folder name: enter one folder name, ")
                                      + rule + QStringLiteral(", other than \".\" and \"..\"."));

        auto setup = MakeSetup();
        Click(setup->m_next);
        setup->m_folderName->setText(QStringLiteral("a/b"));
        Click(setup->m_next);
        QCOMPARE(setup->m_folderError->text(), refused.message);
    }

    void browse_data()
    {
        // What the folder dialog returns; an empty string means it was cancelled, and the parent
        // then stays as it was.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("parent");
        QTest::newRow("cancelled") << "" << "/opt/apps";
        QTest::newRow("other folder") << "/srv/tools" << "/srv/tools/";
        QTest::newRow("backslashes") << "C:\\Program Files" << "C:/Program Files/";
        // Choosing the product folder itself must not nest it: the last part is dropped from
        // C:/Apps/Lumivex, and the name field adds it again.
        QTest::newRow("the product folder itself") << "C:\\Apps\\Lumivex" << "C:/Apps/";
        QTest::newRow("the product folder with a slash") << "/srv/Lumivex/" << "/srv/";
        // The last part is compared as a whole, so a folder that merely ends in the product name
        // is kept.
        QTest::newRow("a folder ending in the product name") << "/srv/MyLumivex" << "/srv/MyLumivex/";
    }

    void browse()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, parent);
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"));
        Click(setup->m_next);
        QWidget* askedParent = nullptr;
        QString caption;
        QString start;
        // Replaces the folder dialog and notes what it was asked, so that the parent window, the
        // caption and the start folder can be checked after the click.
        setup->m_folderChooser = [&](QWidget* p, const QString& c, const QString& s) {
            askedParent = p;
            caption = c;
            start = s;
            return chosen;
        };
        Click(setup->m_browse);
        QCOMPARE(askedParent, setup.get());
        QCOMPARE(caption, QStringLiteral("Select installation directory"));
        QCOMPARE(start, QStringLiteral("/opt/apps"));
        QCOMPARE(setup->m_folderParent->text(), parent);
    }

    // A real run against the local server, cancelled while the package list or the first
    // package is being fetched.
    void cancelRunningDownload_data()
    {
        QTest::addColumn<bool>("byClose");
        // Chooses the phase to cancel in: SHA256SUMS is fetched before Install(), and Common.zip
        // is the first package fetched after it.
        QTest::addColumn<QString>("stalled");
        QTest::newRow("Previous, package") << false << "Common.zip";
        QTest::newRow("Close, package") << true << "Common.zip";
        QTest::newRow("Previous, package list") << false << "SHA256SUMS";
        QTest::newRow("Close, package list") << true << "SHA256SUMS";
    }

    void cancelRunningDownload()
    {
        QFETCH(bool, byClose);
        QFETCH(QString, stalled);
        HttpTestServer& server = *m_server;
        const QString stalledPath = QStringLiteral("/Setup_install/") + stalled;
        // The file is announced with 200000 bytes but stops after 1000, so the download hangs at a
        // known point and the cancel cannot race with its end.
        server.setGenerated(stalledPath, 200000);
        server.setStallAfter(stalledPath, 1000);
        OfferSuite();
        QTemporaryDir target;

        auto setup = MakeSetup(target.filePath(QStringLiteral("Lumivex")));
        m_manager->m_realRun = true;
        QSignalSpy canceled(&m_manager->m_downloader, &CDownloadManager::canceled);
        Click(setup->m_next);
        Click(setup->m_next);
        QVERIFY(setup->m_working);
        // The run starts within the click, but the request needs the event loop; waiting for it
        // makes sure that the cancel meets a running download.
        QTRY_VERIFY(server.requestedPaths().contains(QStringLiteral("GET ") + stalledPath));
        QVERIFY(QDir(m_manager->m_tempDir).exists());
        QVERIFY(!m_manager->m_downloader.m_idle);

        // Answering No leaves the run going.
        m_cancelAnswer = false;
        if (byClose)
            Click(setup->m_close);
        else
            Click(setup->m_previous);
        // Both buttons must ask the same question, and after No neither the downloads nor the
        // window may change.
        QCOMPARE(m_cancelQuestions, QStringList{"Cancel the installation? Nothing has been changed yet."});
        QCOMPARE(canceled.count(), 0);
        QVERIFY(setup->isVisible() && setup->m_working);

        m_cancelAnswer = true;
        if (byClose)
            Click(setup->m_close);
        else
            Click(setup->m_previous);
        // The list now holds the refused question and the accepted one; the run is given up once,
        // for the second.
        QCOMPARE(m_cancelQuestions.size(), 2);
        QCOMPARE(canceled.count(), 1);
        // Checked without waiting: the cancel has to end the download and the run within the
        // click.
        QVERIFY(m_manager->m_downloader.m_idle);
        QVERIFY(!setup->m_working);  // the manager ended the run
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(setup->m_status->text(), QStringLiteral("Failed"));
        if (byClose) {
            QVERIFY(!setup->isVisible());
            // At least one call, not exactly one, because the end of the run and the closing of
            // the window can both remove the folder.
            QVERIFY(m_manager->m_removeTempDirCalls >= 1);
            QVERIFY(!QDir(m_manager->m_tempDir).exists());
        } else {
            QCOMPARE(setup->m_page, 0);
            QVERIFY(setup->m_configPage->isVisible());
        }
        // Once a package was being fetched, the installation had begun and must clean up its
        // folder, also after Previous. While the list was being fetched, Install() must not have
        // been reached.
        if (stalled == QLatin1String("Common.zip"))
            QVERIFY(!QDir(m_manager->m_tempDir).exists());
        else
            QVERIFY(m_manager->m_installs.isEmpty());  // cancelled before the installation began
        // Gives a request that was wrongly sent after the cancel time to arrive at the server.
        QTest::qWait(50);
        // Nothing is fetched after the cancel (the folder page's size questions are no fetches).
        QCOMPARE(server.requestedPaths().filter(QRegularExpression(QStringLiteral("^GET /Setup_install/"))).last(),
                 QStringLiteral("GET ") + stalledPath);
        // A single request also shows that the cancelled download was not tried again.
        QCOMPARE(server.requestedPaths().count(QStringLiteral("GET ") + stalledPath), 1);
    }

    // With a key set, a server whose package list is missing stops the run before Install().
    void unverifiedPackageList()
    {
        PublicKey = QStringLiteral("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
        OfferSuite();
        auto setup = MakeSetup();
        m_manager->m_realRun = true;
        Click(setup->m_next);
        Click(setup->m_next);
        QTRY_VERIFY(!setup->m_working);
        // The status starts with the outcome, then a blank line, then the reason.
        QVERIFY(setup->m_status->text().startsWith(QStringLiteral("Failed\n\n")));
        QVERIFY(setup->m_status->text().contains(QStringLiteral("Nothing was changed")));
        QVERIFY(m_manager->m_installs.isEmpty());
        // The folder page may have asked the packages' sizes (HEAD); nothing was fetched.
        QCOMPARE(m_server->requestedPaths().filter(QRegularExpression(QStringLiteral("^GET "))),
                 (QStringList{"GET /Setup_install/SHA256SUMS", "GET /Setup_install/SHA256SUMS"}));
        QVERIFY(setup->m_progressPage->isVisible());
    }

    void closeWhenIdle_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close button") << false;
        QTest::newRow("Escape key") << true;
    }

    void closeWhenIdle()
    {
        QFETCH(bool, escape);
        auto setup = MakeSetup();
        QSignalSpy canceled(&m_manager->m_downloader, &CDownloadManager::canceled);
        // Stands for files left behind by a run, so that closing the window has something to
        // remove.
        QVERIFY(QDir().mkpath(m_manager->m_tempDir));
        QFile leftover(m_manager->m_tempDir + QStringLiteral("/Common.zip"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        // Closed before the clean-up, because Windows does not delete a file that is still open.
        leftover.close();

        if (escape)
            QTest::keyClick(setup.get(), Qt::Key_Escape);
        else
            Click(setup->m_close);
        QVERIFY(!setup->isVisible());
        // With no run in progress there is nothing to cancel, and closing must not report one.
        QCOMPARE(canceled.count(), 0);
        QCOMPARE(m_manager->m_removeTempDirCalls, 1);
        QVERIFY(!QDir(m_manager->m_tempDir).exists());
    }

    // Two whole runs in one session: a finished run, back, and a second run with other choices.
    void secondRunWithoutRestart()
    {
        QTemporaryDir packages;
        // Creates the whole chain of folders at once, including Setup_install itself.
        QVERIFY(QDir().mkpath(packages.filePath(QStringLiteral("Setup_install/OEM/lumivex"))));
        for (const char* name : {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg",
                                 "Manuals.zip", "Profiles.zip"}) {
            const QString path = packages.filePath(QStringLiteral("Setup_install/") + QLatin1String(name));
            // The .zip packages are made as real archives with one entry; for the two plain files
            // any content will do.
            if (path.endsWith(QLatin1String(".zip"))) {
                QVERIFY(MakeZip(path, {{QStringLiteral("file"), "package"}}));
                continue;
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("package");
        }
        // Serves the files of the folder made above, and BaseUrl is turned away from the server
        // that init() started. It is declared before the wizard and therefore outlives it.
        HttpTestServer server(packages.path());
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        OfferSuite();
        for (int p = 0; p < VersionedProductCount; ++p)
            DefaultOn[p] = true;
        RemoteVersion[Showrun] = QStringLiteral("3.0");
        QTemporaryDir target;
        const QString installDir = target.filePath(QStringLiteral("Lumivex"));
        QVERIFY(QDir().mkpath(installDir));

        auto setup = MakeSetup(installDir);
        m_manager->m_realRun = true;
        // Once the computer is being changed, the run cannot be left.
        bool lockedWhileChanging = false;
        // The handler runs inside the signal, in the middle of the run. The wizard was built
        // first, so the slots it connected while being built have already run. The second run
        // calls the handler again, but the flag is checked just after the first.
        connect(m_manager, &CSetupManager::changesStarting, this, [&] {
            Click(setup->m_close);
            Click(setup->m_previous);
            lockedWhileChanging = !setup->m_close->isEnabled() && !setup->m_previous->isEnabled() && setup->isVisible()
                                  && setup->m_page == 2;
        });
        Click(setup->m_next);
        Click(setup->m_next);
        QTRY_VERIFY_WITH_TIMEOUT(!setup->m_working, 10000);
        QVERIFY(lockedWhileChanging);
        // The clicks made during the change met disabled buttons, so not even the cancel question
        // was asked.
        QVERIFY(m_cancelQuestions.isEmpty());
        QVERIFY(setup->m_close->isEnabled() && setup->m_previous->isEnabled());
        QVERIFY(setup->m_status->text().startsWith(QStringLiteral("Successfull ( ") + installDir));
        QVERIFY(!setup->m_progress->isVisible());
        QVERIFY(!setup->m_next->isVisible());
        // The brand's file is fetched from OEM/lumivex/ but lies directly in the installation
        // folder.
        QVERIFY(QFile::exists(installDir + QStringLiteral("/lumivex.cfg")));

        Click(setup->m_previous);
        QCOMPARE(setup->m_page, 0);
        QVERIFY(setup->m_default->isChecked());
        Click(setup->m_custom);
        // Showrun was ticked through the Default, so this click takes it out of the second run.
        Click(setup->m_productBox[Showrun]);
        Click(setup->m_next);
        // Going back must not lose the folder chosen for the first run.
        QCOMPARE(setup->m_folderName->text(), QStringLiteral("Lumivex"));
        Click(setup->m_next);
        QTRY_VERIFY_WITH_TIMEOUT(!setup->m_working, 10000);

        QCOMPARE(m_manager->m_installs.size(), 2);
        QCOMPARE(m_manager->m_installs.at(0).selectedNames.at(Showrun), QStringLiteral("Show Run"));
        // The name selected by the first run must not linger: the second call has an empty entry
        // here, while Consola keeps its name.
        QCOMPARE(m_manager->m_installs.at(1).selectedNames.at(Showrun), QString());
        QCOMPARE(m_manager->m_installs.at(1).selectedNames.at(Consola), QStringLiteral("Desk"));
        QCOMPARE(m_manager->m_installs.at(1).installDir, installDir);
        QVERIFY(setup->m_status->text().startsWith(QStringLiteral("Successfull")));
    }

    void uninstallAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void uninstallAsksFirst()
    {
        QFETCH(bool, yes);
        OfferSuite();
        OfferedName[Airlume].clear();
        // Airlume gets a version although it is no longer offered: it must not appear in the
        // question. Unitool has no version and is listed all the same.
        InstalledVersion[Showrun] = InstalledVersion[Brixel] = InstalledVersion[Airlume] = QStringLiteral("1.0");
        auto setup = MakeSetup(QStringLiteral("/opt/apps/Lumivex"), QStringLiteral("/opt/apps/Lumivex"));
        QString asked;
        // Joins title and text with a bar, so that one comparison below covers both.
        setup->m_confirm = [&asked, yes](QWidget*, const QString& title, const QString& text) {
            asked = title + QLatin1Char('|') + text;
            return yes;
        };
        Click(setup->m_uninstall);
        Click(setup->m_next);

        QCOMPARE(asked, QStringLiteral("Uninstall|The following products will be removed from this computer:\n\n"
                                       "Show Run\nPixel\nUni Tool\n\n"
                                       "Do you want to continue?"));
        // A No must leave the manager untouched, not start a removal and then stop it.
        QCOMPARE(m_manager->m_uninstalls.size(), yes ? 1 : 0);
        QCOMPARE(setup->m_working, yes);
        QCOMPARE(setup->m_progressPage->isVisible(), yes);
        if (!yes) {
            // Nothing happened: the same page, and the question comes again.
            QCOMPARE(setup->m_page, 0);
            QVERIFY(setup->m_configPage->isVisible());
            QVERIFY(setup->m_next->isVisible());
            // Cleared so that the text can come from the second question alone.
            asked.clear();
            Click(setup->m_next);
            QVERIFY(!asked.isEmpty());
            QVERIFY(m_manager->m_uninstalls.isEmpty());
        }
    }

    // What the platform's manager does not install is neither shown nor selected; what the
    // brand does not offer is never selected, whatever its start value.
    void offersWhatPlatformAndBrandInstall_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("unitool");
        QTest::addColumn<bool>("midi");
        QTest::newRow("Windows") << int(WindowsPlatform) << true << true;
        QTest::newRow("Linux") << int(LinuxPlatform) << false << false;
        QTest::newRow("macOS") << int(MacPlatform) << true << false;
    }

    void offersWhatPlatformAndBrandInstall()
    {
        QFETCH(int, platform);
        QFETCH(bool, unitool);
        QFETCH(bool, midi);
        OfferSuite();
        for (int p = 0; p < ProductCount; ++p)
            DefaultOn[p] = true;
        OptionOffered[Midi] = true;
        OptionOffered[Drivers] = false;  // the brand's Drivers=0; its selection starts set
        OptionSelected[Drivers] = true;
        SelectedName[Unitool] = QStringLiteral("stale");

        // Each round needs a new manager, because the wizard deletes its own. The tables are not
        // reset by the test in between, so the second round starts from the selection the first
        // one left.
        for (const bool custom : {false, true}) {
            SelectionRecorder* recorder = nullptr;
            CSetupManager* manager = MakeRecorder(Platform(platform), recorder);
            // An earlier installation leaves Midi unticked, which gives the two rounds different
            // start states to deal with.
            manager->m_previousInstallDir = QStringLiteral("/opt/apps/Lumivex");
            auto setup = MakeSetupWith(manager);
            // Asked directly, without opening the dialog: a product the platform does not install
            // must not be announced for removal either.
            QVERIFY(setup->UninstallQuestion().contains(QLatin1String("Uni Tool")) == unitool);
            Click(setup->m_custom);
            QCOMPARE(setup->m_productBox[Unitool]->isVisible(), unitool);
            QCOMPARE(setup->m_midi->isVisible(), midi);
            QVERIFY(!setup->m_drivers->isVisible());
            QVERIFY(setup->m_manuals->isVisible() && setup->m_profiles->isVisible());
            if (custom) {
                // Every box shown is ticked.
                for (QCheckBox* box : VisibleComponentBoxes(*setup))
                    if (!box->isChecked())
                        Click(box);
            } else {
                Click(setup->m_default);
            }
            Click(setup->m_next);
            Click(setup->m_next);
            QTRY_COMPARE(recorder->m_installs, 1);
            const QString row = custom ? QStringLiteral("custom") : QStringLiteral("default");
            QVERIFY2(recorder->m_selected.at(Unitool) == (unitool ? QStringLiteral("Uni Tool") : QString()), qPrintable(row));
            QVERIFY2(recorder->m_selected.at(Volumo) == QStringLiteral("Visual"), qPrintable(row));
            // The Default round selects Midi although its box is unticked after an earlier
            // installation: a Default run goes by what is offered, not by the hidden boxes.
            QVERIFY2(recorder->m_options[Midi] == midi, qPrintable(row));
            QVERIFY2(!recorder->m_options[Drivers], qPrintable(row));
            QVERIFY2(recorder->m_options[Manuals] && recorder->m_options[Profiles], qPrintable(row));
        }
    }

    // The table of installed states shared with the command line's tests: Custom's ticks and
    // version texts, the Uninstall list (or no Uninstall at all), and the summary of a Default run.
    void installedStates_data()
    {
        QTest::addColumn<int>("state");
        // The rows carry an index into the shared table, so a state added there is tested here
        // without a change.
        for (int i = 0; i < InstalledStates().size(); ++i)
            QTest::newRow(InstalledStates().at(i).name) << i;
    }

    void installedStates()
    {
        QFETCH(int, state);
        const InstalledState& installed = InstalledStates().at(state);
        // Must come before MakeSetup, as it fills the tables that the wizard is built from.
        ApplyInstalledState(installed);
        const QString dir = QStringLiteral("/opt/apps/Lumivex");
        // These four sizes add up to 3000 + 2000 + 100 + 5000 = 10100 bytes, the figure expected
        // in the summary.
        m_server->setGenerated(QStringLiteral("/Setup_install/Common.zip"), 3000);
        m_server->setGenerated(QStringLiteral("/Setup_install/Firmwares.zip"), 2000);
        m_server->setGenerated(QStringLiteral("/Setup_install/Firmwares.ini"), 100);
        m_server->setGenerated(QStringLiteral("/Setup_install/Manuals.zip"), 5000);
        auto setup = MakeSetup(dir, installed.earlier() ? dir : QString());

        Click(setup->m_custom);
        for (int p = 0; p < ProductCount; ++p) {
            QCheckBox* box = setup->m_productBox[p];
            // customTicks holds one bit per product, tested with Bit(p); the bool() is needed
            // because the masked value is the bit itself and not 1.
            QVERIFY2(box->isChecked() == bool(installed.customTicks & Bit(p)), qPrintable(box->text()));
            QString text = OfferedName[p];
            // The remote version is 2.2 for the versioned products. Unitool takes none of these
            // branches and shows its bare name.
            if (p != Unitool && installed.installed[p].isEmpty())
                text += QStringLiteral(" (2.2)");
            else if (p != Unitool && installed.installed[p] == QLatin1String("2.2"))
                text += QStringLiteral(" 2.2, up to date");
            else if (p != Unitool)
                text += QStringLiteral(" %1 \u2192 2.2").arg(installed.installed[p]);
            QCOMPARE(box->text(), text);
        }
        QCOMPARE(setup->m_customNote->isVisible(), installed.earlier());

        // With nothing to remove the choice itself is hidden, which is also why the clicks on it
        // are made conditional.
        QCOMPARE(setup->m_uninstall->isVisible(), installed.uninstall != 0);
        if (installed.uninstall) {
            Click(setup->m_uninstall);
            QVERIFY(setup->m_uninstallList->isVisible());
            QStringList expected = {QStringLiteral("Removed from /opt/apps/Lumivex:")};
            for (int p = 0; p < ProductCount; ++p)
                if (installed.uninstall & Bit(p))
                    expected << OfferedName[p];
            QCOMPARE(setup->m_uninstallList->text().split(QLatin1Char('\n')), expected);
        }

        Click(setup->m_default);
        QVERIFY(!setup->m_uninstallList->isVisible());
        Click(setup->m_next);
        QVERIFY(setup->m_summary->isVisible());
        // The ellipsis stands for sizes still being asked, so its disappearance means that the
        // summary is final.
        QTRY_VERIFY(!setup->m_summary->text().contains(QStringLiteral("\u2026")));
        // The lines are read by position: products, options, folder, download and space. value()
        // gives an empty string for an absent line, so a short summary fails the comparison
        // without ending the program.
        const QStringList summary = setup->m_summary->text().split(QLatin1Char('\n'));
        QStringList products;
        for (int p = 0; p < ProductCount; ++p) {
            if (!(DefaultProducts & Bit(p)))
                continue;
            if (p == Unitool) {
                products << OfferedName[p];
                continue;
            }
            const QString version = installed.installed[p];
            // The summary words the versions differently from the boxes: the whole state goes into
            // parentheses, also for products that are installed.
            if (version.isEmpty())
                products << OfferedName[p] + QStringLiteral(" (2.2)");
            else
                products << OfferedName[p] + (version == QLatin1String("2.2") ? QStringLiteral(" (2.2, up to date)")
                                                                               : QStringLiteral(" (%1 \u2192 2.2)").arg(version));
        }
        QCOMPARE(summary.value(0), QStringLiteral("Products: ") + products.join(QStringLiteral(", ")));
        QCOMPARE(summary.value(1), QStringLiteral("Options: Manuals, Profiles, USB Drivers, LoopBe1 (Virtual MIDI Driver)"));
        QCOMPARE(summary.value(2), QStringLiteral("Folder: /opt/apps/Lumivex"));
        // The server announces three packages; the brand file and Profiles.zip are missing there.
        QCOMPARE(summary.value(3), QStringLiteral("Download: %1 + 2 packages of unknown size").arg(CRunProgress::SizeText(10100)));
        // Compares the start of the line alone, since the free space behind it depends on the
        // machine.
        QVERIFY2(summary.value(4).startsWith(QStringLiteral("Space needed: at least %1 + 2 packages of unknown size, free: ")
                                                 .arg(CRunProgress::SizeText(10100))),
                 qPrintable(summary.value(4)));
        // The sizes were asked, nothing was fetched.
        QVERIFY(m_server->requestedPaths().contains(QStringLiteral("HEAD /Setup_install/Manuals.zip")));
        QVERIFY(m_server->requestedPaths().filter(QRegularExpression(QStringLiteral("^GET "))).isEmpty());
    }

    // The download counts what the package cache does not hold; the space needed counts all.
    void summaryLeavesOutCachedPackages()
    {
        OfferSuite();
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        QByteArray list;
        int size = 1000;  // 1000 to 1005 bytes: a different digest each
        for (const char* name : {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/lumivex/lumivex.cfg", "Manuals.zip",
                                 "Profiles.zip"}) {
            const QString path = QStringLiteral("/Setup_install/") + QLatin1String(name);
            m_server->setGenerated(path, size);
            // The body is made with the size just announced for the same path; the increment comes
            // after its use, so the next file is one byte longer.
            const QByteArray body = HttpTestServer::generatedBytes(0, size++);
            // The line format is that of sha256sum: the digest in hex, two spaces and the file
            // name.
            list += QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " + name + '\n';
            if (QLatin1String(name) == QLatin1String("Common.zip")) {
                // The cache finds a package by its digest, so the file is named after it and must
                // hold exactly the bytes the digest was made from.
                QFile blob(cache.filePath(QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())));
                QVERIFY(blob.open(QIODevice::WriteOnly));
                blob.write(body);
            }
        }
        // Profiles.zip's size is published in the list (and larger than what the server would
        // announce): it is taken from there, without a question.
        list += "# size 2005 Profiles.zip\n";
        m_server->setBody(QStringLiteral("/Setup_install/SHA256SUMS"), list);
        auto setup = MakeSetup();
        // Set before the folder page opens, because that page works out the download.
        m_manager->m_cache.SetFolder(cache.path());
        Click(setup->m_next);
        QTRY_VERIFY(!setup->m_summary->text().contains(QStringLiteral("\u2026")));
        const QStringList summary = setup->m_summary->text().split(QLatin1Char('\n'));
        // Common.zip is cached and drops out. The other five files have 1001 to 1005 bytes, 5015
        // together, and the list gives Profiles.zip 1000 more than the server does: 6015. The
        // space needed adds the 1000 bytes of Common.zip again: 7015.
        QCOMPARE(summary.value(3), QStringLiteral("Download: %1").arg(CRunProgress::SizeText(5015 + 1000)));
        QVERIFY2(summary.value(4).startsWith(QStringLiteral("Space needed: at least %1, free: ").arg(CRunProgress::SizeText(7015))),
                 qPrintable(summary.value(4)));
        // Neither size had to be asked: one package is already in the cache, and the other has its
        // size in the list.
        QVERIFY(!m_server->requestedPaths().contains(QStringLiteral("HEAD /Setup_install/Common.zip")));
        QVERIFY(!m_server->requestedPaths().contains(QStringLiteral("HEAD /Setup_install/Profiles.zip")));
    }

    // After a success: the products and their folder, a button per program that starts it
    // through the platform's way (stand-in starter), and the log (stand-in viewer).
    void finishPageStartsProgramsAndShowsTheLog_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("Windows") << int(WindowsPlatform) << "/opt/apps/Lumivex/Showrun.exe" << QStringList{};
        QTest::newRow("Linux") << int(LinuxPlatform) << "/opt/apps/Lumivex/Showrun.sh" << QStringList{};
        // A macOS program is a bundle, so it is handed to the open command as an argument; on the
        // other two platforms the file is started itself.
        QTest::newRow("macOS") << int(MacPlatform) << "open" << QStringList{"/opt/apps/Lumivex/Showrun.app"};
    }

    void finishPageStartsProgramsAndShowsTheLog()
    {
        QFETCH(int, platform);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        OfferSuite();
        DefaultOn[Showrun] = true;
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("install.log"));
        QVERIFY(writeAll(log, "a line\n"));
        SelectionRecorder* recorder = nullptr;
        CSetupManager* manager = MakeRecorder(Platform(platform), recorder);
        manager->m_installDir = QStringLiteral("/opt/apps/Lumivex");
        manager->m_logFile = log;
        auto setup = MakeSetupWith(manager);
        QList<QPair<QString, QStringList>> started;
        QStringList opened;
        // Replaced before the run ends, so that a click on the panel starts no real program;
        // returning true reports a successful start.
        setup->m_finish->m_startProgram = [&started](const QString& p, const QStringList& a) {
            started.append({p, a});
            return true;
        };
        setup->m_finish->m_openFile = [&opened](const QString& path) {
            opened << path;
            return true;
        };
        Click(setup->m_next);
        Click(setup->m_next);
        QTRY_COMPARE(recorder->m_installs, 1);
        // Plays the part of the manager, which records the call and then stays silent: the success
        // text first, then the end of the run.
        emit manager->message(GetString(TextSuccessful) + QStringLiteral(" ( /opt/apps/Lumivex )."));
        emit manager->done();

        QVERIFY(setup->m_finish->isVisible());
        QVERIFY(setup->m_finish->m_text->text().startsWith(QStringLiteral("Installed in /opt/apps/Lumivex: Show Run")));
        QVERIFY(!setup->m_finish->m_tryAgain->isVisible());
        // Checked before first() is called, which must not be used on an empty list.
        QVERIFY(!setup->m_finish->m_startButtons.isEmpty());
        QPushButton* start = setup->m_finish->m_startButtons.first();
        QCOMPARE(start->text(), QStringLiteral("Start Show Run"));
        Click(start);
        // The comparison is for the whole list, so it also shows that one click starts the program
        // once.
        QCOMPARE(started, (QList<QPair<QString, QStringList>>{{program, arguments}}));
        Click(setup->m_finish->m_showLog);
        QCOMPARE(opened, QStringList{log});

        // Back on the first page the panel is gone.
        Click(setup->m_previous);
        QVERIFY(!setup->m_finish->isVisible());
    }

    // A failed run offers the log and the same run again; a program that does not start and a
    // log that cannot be opened are said on the panel.
    void failurePageTriesAgain()
    {
        OfferSuite();
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("install.log"));
        QVERIFY(writeAll(log, "a line\n"));
        auto setup = MakeSetup();
        m_manager->m_logFile = log;
        QStringList opened;
        // Returns false to play a viewer that cannot be started; the panel then has to say so and
        // name the file.
        setup->m_finish->m_openFile = [&opened](const QString& path) {
            opened << path;
            return false;
        };
        Click(setup->m_custom);
        // The Pixel product is not ticked at the start, so this click adds it. That gives the
        // repeated run a choice of its own to preserve.
        Click(setup->m_productBox[Brixel]);
        Click(setup->m_next);
        Click(setup->m_next);
        QTRY_COMPARE(m_manager->m_installs.size(), 1);
        // The failure text in front makes the panel offer another try, and the reason after the
        // blank line has to reach the status text.
        emit m_manager->message(GetString(TextFailed) + QStringLiteral("\n\nThe disk is full."));
        emit m_manager->done();

        QVERIFY(setup->m_status->text().contains(QStringLiteral("The disk is full.")));
        QVERIFY(setup->m_finish->m_startButtons.isEmpty());
        Click(setup->m_finish->m_showLog);
        QCOMPARE(opened, QStringList{log});
        QVERIFY(setup->m_finish->m_note->isVisible());
        QVERIFY(setup->m_finish->m_note->text().contains(log));

        // Starts the next run directly from the panel, without leading the user through the pages
        // again.
        Click(setup->m_finish->m_tryAgain);
        QTRY_COMPARE(m_manager->m_installs.size(), 2);
        QVERIFY(setup->m_working);
        QVERIFY(!setup->m_finish->isVisible());
        // The repeated run has to take the same products as the failed one; the next check makes
        // sure that the comparison is not between two empty selections.
        QCOMPARE(m_manager->m_installs.at(1).selectedNames, m_manager->m_installs.at(0).selectedNames);
        QVERIFY(m_manager->m_installs.at(1).selectedNames.contains(QStringLiteral("Pixel")));
    }
};

// With widgets in use, the main function this expands to creates a QApplication. The moc file is
// included below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestWizard)
#include "tst_wizard.moc"
