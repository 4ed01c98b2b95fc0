// Renders every page of the wizard and the no-internet message, the way the program shows them,
// and checks that each picture has content. With SETUP_SCREENSHOT_DIR set, the pictures are
// written there (the README's screenshots come from here); otherwise into the temporary folder.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Brand.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "config/SharedState.h"
#include "download/CDlProgressBarWnd.h"
#include "strings/Strings.h"
#include "support/RecordingSetupManager.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

// Qt Test runs the private slots in the order they stand here, and noInternetMessage has to come
// before wizardPages, which changes the look of the running program. initTestCase fills the shared
// product tables once for both.
class TestWizardScreenshots : public QObject
{
    Q_OBJECT

private:
    QString m_outputDir;
    // LogoPath points into this folder, so it has to live as long as the test object; its
    // destructor removes the folder.
    QTemporaryDir m_logoDir;

    // Saves the picture and checks that it is more than a blank area.
    void Keep(const QImage& image, const QString& name)
    {
        // A failed QVERIFY returns from Keep alone: the test is marked as failed, but the calling
        // slot goes on with its next step.
        QVERIFY(!image.isNull());
        QSet<QRgb> colours;
        // Every third pixel in both directions is enough: a 760x440 image gives 254 x 147 samples
        // instead of 334400.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(name));
        QVERIFY(image.save(QDir(m_outputDir).filePath(name), "PNG"));
    }

    void Click(QAbstractButton* button)
    {
        // A check box or radio button can be stretched wider than its text, and a click beyond the
        // text does not count. These are therefore hit 8 pixels from the left edge, at mid height,
        // and other buttons in the centre.
        const bool indicator = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                          indicator ? QPoint(8, button->height() / 2) : button->rect().center());
    }

private slots:
    void initTestCase()
    {
        InitWindowTests();
        ApplyApplicationLook(*qApp);
        m_outputDir = qEnvironmentVariable("SETUP_SCREENSHOT_DIR");
        // An unset variable and an empty one both arrive here as an empty string.
        if (m_outputDir.isEmpty())
            m_outputDir = QDir::temp().filePath(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(m_outputDir));

        ResetToBrand(QStringLiteral("lumivex"));
        const char* const names[VersionedProductCount] = {"Showrun", "Consola", "Consola2", "Brixel", "Airlume", "Volumo"};
        const char* const remote[VersionedProductCount] = {"5.2.1", "3.0.4", "4.1.0", "2.7.3", "1.9.0", "2.2.5"};
        for (int p = 0; p < VersionedProductCount; ++p) {
            OfferedName[p] = QString::fromLatin1(names[p]);
            ProductNames << OfferedName[p];
            RemoteVersion[p] = QString::fromLatin1(remote[p]);
            DefaultOn[p] = true;
        }
        // The same version on both sides gives the pictures one installed product with nothing
        // newer on offer.
        InstalledVersion[Consola] = RemoteVersion[Consola];
        OptionOffered[Midi] = true;
        ShowCopyright = true;

        // A logo as a brand would supply one.
        QImage logo(180, 180, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels until it is filled.
        logo.fill(Qt::transparent);
        {
            // The inner block ends the painter before the logo is saved.
            QPainter p(&logo);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xc0, 0x51, 0x00));
            p.drawEllipse(QRectF(30, 10, 120, 120));
            p.setBrush(QColor(0x4b, 0x4b, 0x4b));
            p.drawEllipse(QRectF(60, 40, 60, 60));
            p.setPen(Qt::white);
            QFont font = p.font();
            font.setPixelSize(28);
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(0, 135, 180, 40), Qt::AlignCenter, QStringLiteral("LUMIVEX"));
        }
        LogoPath = m_logoDir.filePath(QStringLiteral("logo.png"));
        QVERIFY(logo.save(LogoPath));
    }

    // Runs after each test, a failed one too. Override cursors form a stack and one call takes off
    // one of them, so the loop goes on until none is left.
    void cleanup()
    {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Shown before the brand colours are applied: the plain look.
    void noInternetMessage()
    {
        QMessageBox box;
        SetUpNoInternetMessage(box);
        // show() returns at once, where exec() would block the test until somebody closed the box.
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        Keep(box.grab().toImage(), QStringLiteral("no-internet.png"));
    }

    void wizardPages()
    {
        ApplyBrandColours();
        auto* manager = new RecordingSetupManager;
        manager->m_installDir = QStringLiteral("/opt/Lumivex");
        Setup setup(manager);
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        // expandedTo takes the larger value for each side: a hint of 700x500 would become 760x500.
        setup.resize(setup.sizeHint().expandedTo(QSize(760, 440)));
        QApplication::processEvents();

        const QImage typical = setup.grab().toImage();
        Keep(typical, QStringLiteral("wizard-default.png"));

        Click(setup.m_custom);
        QVERIFY(setup.m_productBox[Showrun]->isVisible());
        const QImage custom = setup.grab().toImage();
        // Equal pictures would mean that the click changed nothing on the page.
        QVERIFY(custom != typical);
        Keep(custom, QStringLiteral("wizard-custom.png"));

        Click(setup.m_next);
        QVERIFY(setup.m_folderPage->isVisible());
        Keep(setup.grab().toImage(), QStringLiteral("wizard-folder.png"));

        Click(setup.m_next);
        QVERIFY(setup.m_progressPage->isVisible());
        // Message and progress are set by hand to picture a run that is part of the way: 420000 of
        // 1000000 is 42 percent.
        emit manager->message(GetString(739) + QStringLiteral(" Common"));
        setup.m_progress->SetStatus(420000, 1000000, QStringLiteral("812.4 kB/s"));
        Keep(setup.grab().toImage(), QStringLiteral("wizard-progress.png"));
    }
};

QTEST_MAIN(TestWizardScreenshots)
#include "tst_wizard_screenshots.moc"
