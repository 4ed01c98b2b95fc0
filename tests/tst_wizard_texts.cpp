// Every text the window shows comes from one of the two text tables. The window is driven in
// a made-up language in which every text of both tables is wrapped in "⟦…⟧": what is left of a
// shown text once those parts and the run's own data (names, paths, numbers) are taken out
// must hold no words. A text written into the code instead of the tables shows up as one.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "config/SharedState.h"
#include "download/CDlProgressBarWnd.h"
#include "install/CRunProgress.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "support/HttpTestServer.h"
#include "support/RecordingSetupManager.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"
#include "ui/Setup.h"

namespace {

constexpr int Marked = 14;  // the language whose texts are replaced by marked English ones

const char* const SuiteNames[VersionedProductCount] = {"Show Run", "Desk", "Desk Two", "Pixel", "Air", "Visual"};

QString Mark(const QString& english)
{
    return english.isEmpty() ? QString() : QStringLiteral("\u27e6") + english + QStringLiteral("\u27e7");
}

}  // namespace

class TestWizardTexts : public QObject
{
    Q_OBJECT

private:
    QStringList m_savedColumn;
    QTemporaryDir m_tables;
    QStringList m_shown;  // every text seen, with where it was seen

    void Collect(QWidget* root, const QString& where)
    {
        QApplication::processEvents();
        m_shown << where + QStringLiteral(" title: ") + root->window()->windowTitle();
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            if (auto* label = qobject_cast<QLabel*>(widget))
                m_shown << where + QStringLiteral(": ") + label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                m_shown << where + QStringLiteral(": ") + button->text();
        }
    }

    // What is left of a text once the tables' parts and the run's data are taken out.
    static QString Unexplained(QString text)
    {
        // Innermost first: a table's text may hold another one (a reason inside a message).
        const QRegularExpression marked(QStringLiteral("\u27e6[^\u27e6\u27e7]*\u27e7"));
        while (text.contains(marked))
            text.remove(marked);
        QStringList names = ProductNames;
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& name : qAsConst(names))
            text.remove(name);
        text.remove(OfferedName[Unitool]);
        text.remove(QRegularExpression(QStringLiteral("/[^\\s]*")));                    // paths
        text.remove(QRegularExpression(QStringLiteral("[\\w.-]+\\.(zip|ini|cfg|ico)|SHA256SUMS(\\.sig)?")));  // files
        text.remove(QRegularExpression(QStringLiteral("\\b(kB|MB|GB)(/s)?\\b")));        // units
        text.remove(LanguageName(Marked));
        return text;
    }

private slots:
    void initTestCase()
    {
        InitWindowTests();
        LoadResourcesAndTexts();
        // The made-up language: every text of the original table, then of the second one.
        m_savedColumn = TranslationColumns[Marked];
        for (int id = 1; id < TranslationColumns[0].size(); ++id)
            TranslationColumns[Marked][id] = Mark(TranslationColumns[0].at(id));
        QByteArray added;
        for (const QString& key : AddedStringKeys()) {
            QStringList fields{key};
            for (int language = 0; language < LanguageCount; ++language)
                fields << (language == Marked ? Mark(AddedStringIn(key.toUtf8().constData(), 0))
                                              : AddedStringIn(key.toUtf8().constData(), language));
            added += fields.join(QLatin1Char('~')).toUtf8() + '\n';
        }
        QVERIFY(writeAll(m_tables.filePath(QStringLiteral("translation_added.csv")), added));
        LoadAddedStrings(m_tables.path() + QLatin1Char('/'));
    }

    void cleanupTestCase()
    {
        TranslationColumns[Marked] = m_savedColumn;
        LoadAddedStrings(QStringLiteral(":/Setup/Resources/"));
        SetCurrentLanguage(0);
    }

    void everyShownTextComesFromTheTables()
    {
        ResetToBrand(QStringLiteral("lumivex"));
        PublicKey.clear();
        for (int p = 0; p < VersionedProductCount; ++p) {
            OfferedName[p] = QString::fromUtf8(SuiteNames[p]);
            ProductNames << OfferedName[p];
            RemoteVersion[p] = QStringLiteral("2.%1").arg(p);
        }
        OptionOffered[Midi] = true;
        ShowCopyright = true;
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        server.setGenerated(QStringLiteral("/Setup_install/Common.zip"), 3000);
        QTemporaryDir target;

        auto* manager = new RecordingSetupManager;
        manager->m_installDir = target.filePath(QStringLiteral("Suite"));
        manager->m_realRun = true;
        Setup setup(manager);
        setup.m_language->setCurrentIndex(Marked);
        QStringList asked;
        setup.m_confirm = [&asked](QWidget*, const QString& title, const QString& text) {
            asked << title << text;
            return false;
        };
        setup.m_confirmCancel = [&asked](QWidget*, const QString& question) {
            asked << question;
            return false;
        };
        QStringList overall;
        connect(setup.m_runProgress, &CRunProgress::changed, [&overall](const QString& line) { overall << line; });
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));

        Collect(&setup, QStringLiteral("first page"));
        QTest::mouseClick(setup.m_custom, Qt::LeftButton, Qt::NoModifier, QPoint(8, setup.m_custom->height() / 2));
        Collect(&setup, QStringLiteral("components"));
        QTest::mouseClick(setup.m_uninstall, Qt::LeftButton, Qt::NoModifier, QPoint(8, setup.m_uninstall->height() / 2));
        QTest::mouseClick(setup.m_next, Qt::LeftButton);  // asks, and the answer is No
        QTest::mouseClick(setup.m_custom, Qt::LeftButton, Qt::NoModifier, QPoint(8, setup.m_custom->height() / 2));
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        Collect(&setup, QStringLiteral("folder page"));
        setup.m_folderName->setText(QStringLiteral("a/b"));
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        Collect(&setup, QStringLiteral("folder refused"));
        setup.m_folderName->setText(QStringLiteral("Suite"));
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        Collect(&setup, QStringLiteral("run"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.m_working, 20000);  // most packages are missing: it fails
        Collect(&setup, QStringLiteral("result"));
        setup.ShowMessage(manager->m_downloader.FailureReason());

        m_shown << asked << overall;
        QVERIFY(asked.size() >= 2);
        QVERIFY(!overall.isEmpty());
        QStringList bypassing;
        for (const QString& text : qAsConst(m_shown)) {
            const QString rest = Unexplained(text.section(QStringLiteral(": "), 1));
            if (rest.contains(QRegularExpression(QStringLiteral("[^\\W\\d_]{2,}"))))
                bypassing << text;
        }
        QVERIFY2(bypassing.isEmpty(), qPrintable(bypassing.join(QLatin1Char('\n'))));
        // The walk saw the texts it was meant to see.
        QVERIFY(m_shown.join(QLatin1Char('\n')).contains(Mark(QStringLiteral("Nothing was changed on this computer."))));
    }
};

QTEST_MAIN(TestWizardTexts)
#include "tst_wizard_texts.moc"
