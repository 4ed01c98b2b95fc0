// The wizard on a 1280×800 screen, in every language, at the scale the test runs with: ctest
// runs it at scale 1 and again with QT_SCALE_FACTOR=2. On every page the window lies on the
// screen, Previous, Next and Close lie within it, and it keeps one width across pages and
// languages; the password dialog lies on the screen with its buttons.

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "config/SharedState.h"
#include "install/unix/CPwdDlg.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"
#include "support/HttpTestServer.h"
#include "support/RecordingSetupManager.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

namespace {

// Takes one wizard window per language through its pages and measures it after each step against a
// simulated 1280x800 screen. initTestCase() fills the shared product state once, so that the pages
// have names, versions and a large logo to make room for. CheckFits() does the measuring and keeps
// the first width it sees in m_width, which carries over from one language row to the next. The
// password dialog is measured last, over the same window.
const char* const SuiteNames[VersionedProductCount] = {"Show Run", "Desk", "Desk Two", "Pixel", "Air", "Visual"};

// A 1280×800 screen in the device-independent pixels of this run's scale.
QRect Screen()
{
    // Rounded down so that the simulated screen is never larger than the real one: scale 2 gives
    // 640x400, and scale 1.5 gives 853x533.
    const qreal ratio = qApp->devicePixelRatio();
    return QRect(0, 0, qFloor(1280 / ratio), qFloor(800 / ratio));
}

QString Where(const char* page, const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    return QStringLiteral("%1 at scale %2: %3x%4 at %5,%6")
        .arg(QLatin1String(page))
        .arg(qApp->devicePixelRatio())
        .arg(frame.width())
        .arg(frame.height())
        .arg(frame.x())
        .arg(frame.y());
}

// The click goes 8 pixels in from the left edge because a radio button answers only on its
// indicator and label; the centre of a wide one may miss both. A failed check returns from this
// helper alone: the test is marked as failed but goes on.
void Click(QAbstractButton* button)
{
    QVERIFY2(button->isVisible(), qPrintable(button->text()));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

}  // namespace

class TestWizardFit : public QObject
{
    Q_OBJECT

private:
    int m_width = 0;  // the window's width in the first language tried; every other must match
    QTemporaryDir m_dir;

    void CheckFits(Setup& setup, const char* page)
    {
        // Lets pending layout and resize events take effect, so that the new page is measured and
        // not the one before.
        QApplication::processEvents();
        const QString where = Where(page, setup);
        QVERIFY2(Screen().contains(setup.frameGeometry()), qPrintable(where));
        for (QPushButton* button : {setup.m_previous, setup.m_next, setup.m_close})
            if (button->isVisible())
                QVERIFY2(setup.rect().contains(button->geometry()),
                         qPrintable(where + QLatin1Char(' ') + button->text()));
        // Zero means nothing has been measured yet; the first page of the first row sets the width
        // for all later calls.
        if (m_width == 0)
            m_width = setup.frameGeometry().width();
        QVERIFY2(setup.frameGeometry().width() == m_width,
                 qPrintable(where + QStringLiteral(", first width %1").arg(m_width)));
    }

private slots:
    void initTestCase()
    {
        InitWindowTests();
        // A picture larger than the logo's place, which the window scales down.
        const QString logo = m_dir.filePath(QStringLiteral("logo.png"));
        // Twice the 400x300 that is expected at scale 1, and in the same 4:3 shape.
        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(logo));
        ResetToBrand(QStringLiteral("lumivex"));
        LogoPath = logo;
        ShowCopyright = true;
        for (int p = 0; p < VersionedProductCount; ++p) {
            OfferedName[p] = QString::fromUtf8(SuiteNames[p]);
            ProductNames << OfferedName[p];
            // The product's index becomes the last part of the version: 2.1.0 for the first, 2.1.5
            // for the sixth.
            RemoteVersion[p] = QStringLiteral("2.1.%1").arg(p);
        }
        InstalledVersion[Showrun] = QStringLiteral("1.9.7");
        OptionOffered[Midi] = true;
    }

    // The language is shared by the whole program, so it is put back after each row, also when the
    // row failed.
    void cleanup() { SetCurrentLanguage(0); }

    void fitsTheScreen_data()
    {
        QTest::addColumn<int>("language");
        for (int language = 0; language < LanguageCount; ++language)
            QTest::newRow(qPrintable(LanguageName(language))) << language;
    }

    void fitsTheScreen()
    {
        QFETCH(int, language);
        SetCurrentLanguage(unsigned(language));
        auto* manager = new RecordingSetupManager;
        manager->m_installDir = QStringLiteral("/home/operator/Applications/Lumivex");
        Setup setup(manager);
        // Set before show(), so that a size chosen on showing already goes by the simulated
        // screen.
        setup.m_availableScreen = [] { return Screen(); };
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));

        CheckFits(setup, "first page");
        // Changes the language in the open window, where the width must hold as well. The
        // remainder keeps the index in range: with 20 languages, 15 leads to 22 % 20 = 2.
        setup.m_language->setCurrentIndex((language + 7) % LanguageCount);
        CheckFits(setup, "first page in another language");
        setup.m_language->setCurrentIndex(language);
        Click(setup.m_custom);
        CheckFits(setup, "components");
        // Scaled down to its place, and further where the screen is short of room.
        const QSize logo = setup.m_logo->pixmap(Qt::ReturnByValue).size();
        if (qApp->devicePixelRatio() == 1)
            QCOMPARE(logo, QSize(400, 300));
        // Checks the 4:3 shape without division: 400x300 gives 1200 against 1200. The allowance of
        // 4 is one pixel of height, so a rounded size such as 333x250, 999 against 1000, passes.
        QVERIFY2(logo.width() <= 400 && logo.width() >= 100 && qAbs(logo.width() * 3 - logo.height() * 4) <= 4,
                 qPrintable(QStringLiteral("%1x%2").arg(logo.width()).arg(logo.height())));
        Click(setup.m_uninstall);
        CheckFits(setup, "removal");
        // Back from removal to the components, so that Next leads to the folder page of an
        // installation.
        Click(setup.m_custom);
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        QVERIFY(setup.m_folderPage->isVisible());
        CheckFits(setup, "folder page");

        // Ten names on lines of their own make the message tall, while the failure text below is
        // long in its sentences.
        const QString missing = QStringLiteral("\n\nWARNING - Missing files :\n\nShowrun.zip\nConsola.zip\n"
                                               "Consola2.zip\nBrixel.zip\nAirlume.zip\nVolumo.zip\nUnitool.zip\n"
                                               "Manuals.zip\nProfiles.zip\nCommon.zip");
        const QStringList messages{
            GetString(TextFailed)
                + QStringLiteral("\n\nThe package list on the server could not be verified: "
                                 "the signature SHA256SUMS.sig does not match the installer's key. "
                                 "Nothing was changed on this computer."),
            GetString(TextSuccessful) + QStringLiteral(" ( /home/operator/Applications/Lumivex ).") + missing,
        };
        for (const QString& message : messages) {
            // The progress page is brought up by hand, since no run is started here. The other
            // pages are hidden first so that they take no room in the layout when it is measured.
            setup.ShowMessage(message);
            setup.m_configPage->hide();
            setup.m_folderPage->hide();
            setup.m_progressPage->show();
            CheckFits(setup, "progress page");
        }

        CPwdDlg dialog(&setup);
        // The error text is set before showing, so the dialog is measured with that line in it.
        dialog.SetError(GetString(TextInvalidPassword));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
        const QString where = Where("password dialog", dialog);
        QVERIFY2(Screen().contains(dialog.frameGeometry()), qPrintable(where));
        // Searches all descendants, so a push button added to the dialog later is checked too.
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            QVERIFY2(dialog.rect().contains(button->geometry()), qPrintable(where + QLatin1Char(' ') + button->text()));
    }
};

QTEST_MAIN(TestWizardFit)
#include "tst_wizard_fit.moc"
