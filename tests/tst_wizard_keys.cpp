// Keys and focus of the wizard: Enter presses Next, Tab stops only where something can be
// done, and the language chooser shows every language name whole.

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <memory>

#include "config/SharedState.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/RecordingSetupManager.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

// Sends key presses to whichever widget has the focus in a shown and active wizard, then checks
// where focus and page have gone. init() gives each test a fresh server and brand state and must
// come before MakeSetup(), which builds the window on a manager that records installations. The
// last test sends no keys but measures the language names in the font that initTestCase() sets.
class TestWizardKeys : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HttpTestServer> m_server;
    RecordingSetupManager* m_manager = nullptr;

    std::unique_ptr<Setup> MakeSetup()
    {
        m_manager = new RecordingSetupManager;
        m_manager->m_installDir = QStringLiteral("/opt/apps/Lumivex");
        auto setup = std::make_unique<Setup>(m_manager);
        setup->show();
        // QApplication::focusWidget() is null while no window of the program is active, and the
        // tests send their keys to what it returns.
        QApplication::setActiveWindow(setup.get());
        if (!QTest::qWaitForWindowActive(setup.get()))
            qWarning("wizard window not active");
        return setup;
    }

private slots:
    void initTestCase()
    {
        InitWindowTests();
        LoadResourcesAndTexts();
        // The program's font.
        QFont font = QApplication::font();
        // The size decides how wide the language names are, so it is set before the first window
        // is built.
        font.setPointSize(12);
        QApplication::setFont(font);
    }

    void init()
    {
        ResetToBrand(QStringLiteral("lumivex"));
        SetCurrentLanguage(0);
        PublicKey.clear();
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->start());
        BaseUrl = m_server->baseUrl() + QStringLiteral("Setup_install/");
    }

    void enterPressesNext()
    {
        auto setup = MakeSetup();
        // QCOMPARE needs both sides to be of the same type, hence the cast to QWidget.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(setup->m_next));
        QVERIFY(setup->m_next->isDefault());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(setup->m_folderPage->isVisible());
        QCOMPARE(setup->m_page, 1);
        // On the folder page, typing the name and pressing Enter starts the run.
        setup->m_folderName->setFocus();
        // Key_Enter is the key on the number pad and Key_Return the main one used above, so both
        // are covered.
        QTest::keyClick(setup->m_folderName, Qt::Key_Enter);
        QTRY_COMPARE(setup->m_page, 2);
        // Waits for the run to reach the manager; one entry means that Enter started it once.
        QTRY_COMPARE(m_manager->m_installs.size(), 1);
    }

    // Tab goes round the controls that do something, each once; the flag is none of them.
    void tabStopsOnlyWhereSomethingCanBeDone()
    {
        auto setup = MakeSetup();
        QWidget* first = QApplication::focusWidget();
        QVERIFY(first);
        QList<QWidget*> stops{first};
        // The limit ends the loop if the focus never comes back to the first widget; the
        // comparison after it then fails.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            // Has to come before the check for repeats, because the first widget is already in the
            // list. A round such as A, B, C, B is caught below as a widget met twice.
            if (now == first)
                break;
            QVERIFY2(!stops.contains(now), qPrintable(now->objectName() + QLatin1String(" twice")));
            stops << now;
        }
        QCOMPARE(QApplication::focusWidget(), first);
        QVERIFY(!stops.contains(setup->m_flag));
        for (QWidget* stop : qAsConst(stops))
            QVERIFY2(stop->isVisible() && stop->isEnabled(), stop->metaObject()->className());
        QVERIFY(stops.contains(setup->m_language));
        QVERIFY(stops.contains(setup->m_close));
    }

    void languageNamesAreWhole()
    {
        auto setup = MakeSetup();
        QComboBox* chooser = setup->m_language;
        QStyleOptionComboBox option;
        // Fills in the state, font and palette from the chooser; the sub-control is worked out
        // from these and the rectangle.
        option.initFrom(chooser);
        option.rect = chooser->rect();
        // The part left for the text once the style has taken off the frame and the arrow; the
        // full width of the chooser would let a cut-off name pass.
        const QRect field = chooser->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, chooser);
        for (int language = 0; language < LanguageCount; ++language) {
            const QString name = chooser->itemText(language);
            QVERIFY2(chooser->fontMetrics().horizontalAdvance(name) <= field.width(),
                     qPrintable(QStringLiteral("%1: %2 px for %3 px").arg(name).arg(field.width())
                                    .arg(chooser->fontMetrics().horizontalAdvance(name))));
        }
    }
};

QTEST_MAIN(TestWizardKeys)
#include "tst_wizard_keys.moc"
