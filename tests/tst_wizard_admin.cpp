// The wizard and the administrator: nothing is run as administrator for looking, closing or
// cancelling, and a password that is not given or refused stops the run before any change.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


#include <memory>

#include "app/Startup.h"
#include "config/SharedState.h"
#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "strings/Strings.h"
#include "support/FakeSudo.h"
#include "support/HttpTestServer.h"
#include "support/PasswordDialogDriver.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

namespace {

// Drives the wizard window with mouse and keys, using a real Linux setup manager while a FakeSudo
// records what is run through sudo and a local HTTP server records what is fetched. The manager's
// record, temporary and installation paths are set into a scratch folder, so the tests can look on
// disk for what a run left behind. init() has to run before MakeSetup(), because it creates that
// folder and server and points BaseUrl at it. Each test then acts on the window and compares the
// recorded calls, requested paths, files and texts.
class TestManager : public CLinuxSetupManager
{
public:
    QString m_recordPath;
    QString InstallRecordPath() const override { return m_recordPath; }
};

// Whether a button's face is drawn in the brand's button colour (lighter for the default
// button), not in the grey of a plain palette.
bool HasBrandTint(QWidget* button)
{
    // The sample is taken an eighth in from the left at half height, clear of the centred caption:
    // a face of 80x24 is read at (10, 12).
    const QImage face = button->grab().toImage();
    const QColor seen = face.pixelColor(face.width() / 8, face.height() / 2);
    // A grey has saturation 0 and hue -1, so the first condition alone refuses it. Comparing hue
    // rather than the whole colour lets the lighter default button pass: a ButtonColor of (200,
    // 40, 160) has hue 315, so 300 to 330 is accepted.
    return seen.hsvSaturation() > 80 && qAbs(seen.hsvHue() - ButtonColor.hsvHue()) <= 15;
}

}  // namespace

class TestWizardAdmin : public QObject
{
    Q_OBJECT

private:
    // Replacing the pointer in init() deletes the previous folder with its contents, so no data
    // row sees the files of the one before.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<HttpTestServer> m_server;
    // Set anew by each MakeSetup() and used only while the window built on it is alive; nothing in
    // this class deletes it.
    TestManager* m_manager = nullptr;

    // The paths are set before the window is built on the manager, so that Setup never sees the
    // default ones.
    std::unique_ptr<Setup> MakeSetup()
    {
        m_manager = new TestManager;
        m_manager->m_recordPath = m_work->filePath(QStringLiteral("Lumivex.log"));
        m_manager->m_tempDir = m_work->filePath(QStringLiteral("LxSetupTemp"));
        m_manager->m_installDir = m_work->filePath(QStringLiteral("Suite"));
        auto setup = std::make_unique<Setup>(m_manager);
        setup->show();
        // Only a warning, because QVERIFY expands to a plain return and cannot stand in a function
        // that returns a value.
        if (!QTest::qWaitForWindowExposed(setup.get()))
            qWarning("wizard window not exposed");
        return setup;
    }

private slots:
    void initTestCase() { InitWindowTests(); }

    void init()
    {
        ResetToBrand(QStringLiteral("lumivex"));
        SetCurrentLanguage(0);
        PublicKey.clear();
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->start());
        BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
    }

    void cleanup()
    {
        m_server.reset();
        // Override cursors form a stack and each call takes off one, so the loop goes on until
        // none is left for the next test.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    void closingNeverActsAsAdministrator_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close button") << false;
        QTest::newRow("Escape key") << true;
    }

    // The temporary folder of the session is the user's own: it goes without sudo.
    void closingNeverActsAsAdministrator()
    {
        QFETCH(bool, escape);
        // Declared before the window and so destroyed after it: a command run while the window is
        // torn down still meets the fake.
        FakeSudo sudo;
        QVERIFY(sudo.isValid());
        auto setup = MakeSetup();
        // No run is started here, so the folder that closing has to remove is made by hand.
        m_manager->MakeTempDir();
        // With a file in it the folder cannot go by a plain rmdir; its contents have to be removed
        // too.
        QVERIFY(writeAll(m_manager->m_tempDir + QStringLiteral("/Common.zip"), "partial"));

        if (escape)
            QTest::keyClick(setup.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(setup->m_close, Qt::LeftButton);
        QVERIFY(!setup->isVisible());
        QVERIFY2(sudo.calls().isEmpty(), qPrintable(sudo.lines().join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(m_manager->m_tempDir));
    }

    // Each answer is for one showing of the dialog, and "tried" is how many sudo calls follow.
    // Cancel and Escape end the first dialog with 0 calls; three wrong passwords make 3.
    void passwordNotGivenChangesNothing_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("tried");
        QTest::addColumn<QString>("result");
        const QString nothing = QStringLiteral(" Nothing was changed on this computer.");
        QTest::newRow("Cancel") << QStringList{"<cancel>"} << 0
                                << "Failed\n\nNo administrator password was given, so the installation was stopped."
                                       + nothing;
        QTest::newRow("Escape") << QStringList{"<esc>"} << 0
                                << "Failed\n\nNo administrator password was given, so the installation was stopped."
                                       + nothing;
        QTest::newRow("refused three times") << QStringList{"a", "b", "c"} << 3
                                             << "Failed\n\nThe administrator password was refused." + nothing;
    }

    // The run stops before anything is fetched or changed, says so, and can be tried again.
    void passwordNotGivenChangesNothing()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, tried);
        QFETCH(QString, result);
        FakeSudo sudo;
        QVERIFY(sudo.isValid());
        auto setup = MakeSetup();
        QSignalSpy done(m_manager, &CSetupManager::done);

        {
            // The block ends this driver before Try again is pressed, so that two drivers never
            // answer the same dialog.
            PasswordDialogDriver driver(answers);
            QTest::mouseClick(setup->m_next, Qt::LeftButton);  // to the folder page
            QTest::mouseClick(setup->m_next, Qt::LeftButton);  // starts the run: the password first
            QTRY_COMPARE(done.count(), 1);
            // As many dialogs as answers: after the third refusal there is no fourth, and after
            // Cancel no second.
            QCOMPARE(driver.shown(), answers.size());
        }
        QCOMPARE(sudo.calls().size(), tried);
        // With -S sudo reads the password from standard input, and echo changes nothing, so these
        // calls do no more than test the password.
        for (const FakeSudo::Call& call : sudo.calls())
            QCOMPARE(call.line(), QStringLiteral("-S echo testpwd"));
        QCOMPARE(setup->m_status->text(), result);
        QVERIFY(setup->m_progressPage->isVisible());
        QVERIFY(setup->m_tryAgain->isVisible());
        QVERIFY(setup->m_close->isEnabled());
        // At most the package list was read; no package was fetched (the folder page may have
        // asked their sizes).
        const QStringList requested = m_server->requestedPaths();
        // The entries begin with the request method, so a HEAD for a package's size does not
        // match, nor does a GET of SHA256SUMS.
        QVERIFY2(requested.filter(QRegularExpression(QStringLiteral("^GET .*\\.zip$"))).isEmpty(),
                 qPrintable(requested.join(QLatin1Char(' '))));
        QVERIFY(!QFileInfo::exists(m_manager->m_installDir));
        QVERIFY(!QFileInfo::exists(m_manager->m_recordPath));

        // Try again: the same run, with the password asked for anew.
        sudo.clear();
        {
            PasswordDialogDriver driver({sudo.password()});
            QTest::mouseClick(setup->m_tryAgain, Qt::LeftButton);
            // The spy was not cleared, so the second run brings the count to 2. The longer limit
            // leaves time for the fetching that the first run never reached.
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 20000);
            QCOMPARE(driver.shown(), 1);
        }
        // value(0) gives an empty string when nothing was recorded, so a missing call fails the
        // comparison instead of stopping the program.
        QCOMPARE(sudo.lines().value(0), QStringLiteral("-S echo testpwd"));
        // The server's list still covers both runs, but it held no package after the first, so any
        // match comes from the second.
        QVERIFY(!m_server->requestedPaths().filter(QRegularExpression(QStringLiteral("^GET .*\\.zip$"))).isEmpty());
        QVERIFY(!setup->m_tryAgain->isVisible());
        // How the second run ends is left open; only the message about the password must be gone.
        QVERIFY(!setup->m_status->text().contains(QStringLiteral("password")));
    }

    // The brand's colours are on the password dialog, and stay on the wizard after it.
    void passwordDialogKeepsTheBrandColours()
    {
        BaseColor = QColor(20, 60, 120);
        TextColor = QColor(250, 230, 40);
        ButtonColor = QColor(200, 40, 160);
        ApplyBrandColours();
        auto setup = MakeSetup();
        {
            CPwdDlg dialog(setup.get());
            dialog.SetError(QStringLiteral("refused"));
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // A pixel this near the corner lies in the margin, where only the background is
            // painted.
            QCOMPARE(dialog.grab().toImage().pixelColor(2, 2), BaseColor);
            for (QPushButton* button : {dialog.m_ok, dialog.m_cancel}) {
                QVERIFY2(HasBrandTint(button), qPrintable(button->text()));
                QCOMPARE(button->palette().color(QPalette::ButtonText), TextColor);
            }
            QCOMPARE(dialog.m_prompt->palette().color(QPalette::WindowText), TextColor);
            QCOMPARE(dialog.m_edit->palette().color(QPalette::Base), BaseColor);
        }
        // Checked after the block has destroyed the dialog, so that a palette lost on its closing
        // would show here.
        QCOMPARE(QApplication::palette().color(QPalette::Window), BaseColor);
        QCOMPARE(setup->grab().toImage().pixelColor(2, 2), BaseColor);
        QVERIFY(HasBrandTint(setup->m_next));
        QVERIFY(HasBrandTint(setup->m_close));
        // Style sheet and palette belong to the application and would otherwise outlast this test.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

QTEST_MAIN(TestWizardAdmin)
#include "tst_wizard_admin.moc"
