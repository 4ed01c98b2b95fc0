#include <QtTest>

#include "app/Program.h"
#include "strings/Strings.h"
#include "support/TestFixture.h"

class TestStrings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lookup_data();
    void lookup();
    void outOfRangeIdsAreEmpty();
    void languageNames();
    void resourceFileFormat();
    void missingFileGivesEmptyTexts();
    void shortLinesFillOnlyTheFirstLists();
};

void TestStrings::initTestCase()
{
    LoadResourcesAndTexts();
    QCOMPARE(TranslationColumns[0].size(), 763);
}

void TestStrings::cleanup()
{
    SetCurrentLanguage(0);
}

void TestStrings::lookup_data()
{
    QTest::addColumn<unsigned>("language");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("English Next") << 0u << 3 << "Next";
    QTest::newRow("French Uninstall") << 1u << 730 << QString::fromUtf8("Désinstaller");
    QTest::newRow("Korean Uninstall falls back") << 13u << 730 << "Uninstall";
    QTest::newRow("German Default falls back") << 2u << 758 << "Default";
    QTest::newRow("German Uninstall keeps its blank") << 2u << 730 << "deinstallieren ";
    QTest::newRow("Korean Next") << 13u << 3 << QString::fromUtf8("다음");
    QTest::newRow("Japanese Previous") << 14u << 404 << QString::fromUtf8("前");
    QTest::newRow("Portuguese Previous falls back") << 6u << 404 << "Previous";
    QTest::newRow("Russian Ok") << 9u << 259 << QString::fromUtf8("Ок");
    QTest::newRow("French Custom") << 1u << 759 << "Personnalisée";
    QTest::newRow("Polish Finalize") << 8u << 731 << QString::fromUtf8("Zakończ instalację");
    QTest::newRow("Greek password falls back") << 10u << 735 << "Please enter your admin password to continue";
    QTest::newRow("unused row is empty") << 0u << 500 << "";
    QTest::newRow("English Successfull") << 0u << 737 << "Successfull";
}

void TestStrings::lookup()
{
    QFETCH(unsigned, language);
    QFETCH(int, id);
    QFETCH(QString, expected);
    SetCurrentLanguage(language);
    QCOMPARE(CurrentLanguage(), language);
    QCOMPARE(GetString(id), expected);
    // Back to English: nothing is cached per language.
    SetCurrentLanguage(0);
    QCOMPARE(GetString(3), QStringLiteral("Next"));
}

void TestStrings::outOfRangeIdsAreEmpty()
{
    for (unsigned language = 0; language < 15; ++language) {
        SetCurrentLanguage(language);
        QVERIFY(GetString(763).isEmpty());
        QVERIFY(GetString(100000).isEmpty());
        QVERIFY(GetString(-1).isEmpty());
    }
}

void TestStrings::languageNames()
{
    QCOMPARE(LanguageName(0), QStringLiteral("English"));
    QCOMPARE(LanguageName(1), QString::fromUtf8("Français"));
    QCOMPARE(LanguageName(10), QString::fromUtf8("Ελληνικά "));
    QCOMPARE(LanguageName(14), QString::fromUtf8("日本語"));
}

void TestStrings::resourceFileFormat()
{
    QFile file(QStringLiteral(":/Setup/Resources/translation.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xff\xfe"));
    QCOMPARE(bytes.size() % 2, 0);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 764);   // 763 lines and the empty rest after the last CR LF
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < 763; ++i) {
        QVERIFY2(!lines.at(i).contains(QLatin1Char('\r')) && !lines.at(i).contains(QLatin1Char('\n')),
                 qPrintable(QString::number(i)));
        QCOMPARE(lines.at(i).count(QLatin1Char('~')), 14);
    }
    QCOMPARE(lines.at(730).split(QLatin1Char('~')).at(3), QStringLiteral("Verwijderen "));
    QCOMPARE(lines.at(728), QStringLiteral("Profiles~Profils~~~~~~~~~~~~~"));
}

void TestStrings::missingFileGivesEmptyTexts()
{
    const QStringList before = TranslationColumns[0];
    LoadTranslations(QStringLiteral("/nonexistent/folder/"));
    QCOMPARE(TranslationColumns[0], before);
}

void TestStrings::shortLinesFillOnlyTheFirstLists()
{
    // A truncated table: lines with fewer fields only reach the first lists, an empty line
    // only the English one. Run on copies so the loaded table stays intact for other cases.
    QStringList saved[LanguageCount];
    for (int i = 0; i < LanguageCount; ++i) {
        saved[i] = TranslationColumns[i];
        TranslationColumns[i].clear();
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("translation.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString content = QStringLiteral("English~Fr\r\n\r\nA~B~C~D~E~F~G~H~I~J~K~L~M~N~O~P~Q\r\nHalf");
    file.write("\xff\xfe");
    file.write(reinterpret_cast<const char*>(content.utf16()), content.size() * 2);
    file.close();

    LoadTranslations(dir.path() + QLatin1Char('/'));
    QCOMPARE(TranslationColumns[0], QStringList({"English", "", "A", "Half"}));
    QCOMPARE(TranslationColumns[1], QStringList({"Fr", "B"}));
    QCOMPARE(TranslationColumns[14], QStringList({"O"}));
    SetCurrentLanguage(1);
    QCOMPARE(GetString(1), QStringLiteral("B"));
    QCOMPARE(GetString(2), QStringLiteral("A"));   // beyond the French list: English
    QCOMPARE(GetString(3), QStringLiteral("Half"));
    QCOMPARE(GetString(4), QString());

    for (int i = 0; i < LanguageCount; ++i)
        TranslationColumns[i] = saved[i];
}

QTEST_GUILESS_MAIN(TestStrings)
#include "tst_strings.moc"
