/*
 * Checks the two text tables of the setup program and how they are looked up: a numbered table
 * read from a UTF-16 file with one column per language, and a keyed table read from a UTF-8 file.
 * Some tests read the embedded files byte by byte, others go through the lookup functions, and two
 * scan the program's source text for keys and sentences. The loaded tables and the current
 * language are global state shared by the tests, so the tables must be loaded first, and a test
 * that replaces a table has to put the original back before it ends.
 */
#include <QtTest>

#include "app/Program.h"
#include "install/CReleaseRules.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "support/TestFixture.h"

// Qt Test runs the private slots in the order declared here. initTestCase() runs once before the
// others, cleanup() after each test function and each data row, and lookup_data() supplies the
// rows for lookup().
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
    void originalTableUnchanged();
    void addedTableIsTranslated();
    void addedLookup();
    void addedTableLoadsFromItsFolder();
    void everyKeyUsedIsInTheAddedTable();
    void noSentenceBypassesTheTables();
    void refusalsInTheUserLanguage();
};

void TestStrings::initTestCase()
{
    // Fills the global tables that the later tests read. The row count is checked at once, because
    // the ids used below are row positions from 0 to 762.
    LoadResourcesAndTexts();
    QCOMPARE(TranslationColumns[0].size(), 763);
}

void TestStrings::cleanup()
{
    // Runs after a failed check as well, so a test that stops early in another language does not
    // pass that language on to the next one.
    SetCurrentLanguage(0);
}

void TestStrings::lookup_data()
{
    // The column names and types must match the QFETCH calls in lookup(). The language is
    // unsigned, hence the 0u and 13u in the rows; Qt Test rejects a plain int there.
    QTest::addColumn<unsigned>("language");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("English Next") << 0u << 3 << "Next";
    QTest::newRow("French Uninstall") << 1u << 730 << QString::fromUtf8("Désinstaller");
    // An empty field gives the English text of the same row: Korean (13) has nothing in row 730,
    // so the lookup returns "Uninstall".
    QTest::newRow("Korean Uninstall falls back") << 13u << 730 << "Uninstall";
    QTest::newRow("German Default falls back") << 2u << 758 << "Default";
    // Blanks at the end of a field belong to the text and are not trimmed by the loader or the
    // lookup.
    QTest::newRow("German Uninstall keeps its blank") << 2u << 730 << "deinstallieren ";
    QTest::newRow("Korean Next") << 13u << 3 << QString::fromUtf8("다음");
    QTest::newRow("Japanese Previous") << 14u << 404 << QString::fromUtf8("前");
    QTest::newRow("Portuguese Previous falls back") << 6u << 404 << "Previous";
    QTest::newRow("Russian Ok") << 9u << 259 << QString::fromUtf8("Ок");
    QTest::newRow("French Custom") << 1u << 759 << "Personnalisée";
    QTest::newRow("Polish Finalize") << 8u << 731 << QString::fromUtf8("Zakończ instalację");
    QTest::newRow("Greek password falls back") << 10u << 735 << "Please enter your admin password to continue";
    // A row that is empty in English too has nothing to fall back to and gives an empty text.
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
        // 763 is the first id past the end, as the rows count from 0. The fallback to English must
        // not turn such an id, or a negative one, into a read outside the list.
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
    // FF FE is the byte-order mark of little-endian UTF-16. It is skipped below by starting two
    // bytes in, and the rest is halved because each UTF-16 unit takes two bytes.
    QVERIFY(bytes.startsWith("\xff\xfe"));
    QCOMPARE(bytes.size() % 2, 0);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 764);   // 763 lines and the empty rest after the last CR LF
    QVERIFY(lines.last().isEmpty());
    // 14 separators make 15 fields, one per language, so every row names each language even where
    // the field is empty. A stray CR or LF inside a row would shift all ids after it.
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
    // Loading appends to the columns, so a folder without the file must leave them exactly as they
    // were.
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
        // The columns are emptied first because LoadTranslations() appends; otherwise the rows
        // below would land after the 763 loaded ones.
        TranslationColumns[i].clear();
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("translation.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Four lines: two fields, none, seventeen, and one without a closing CR LF. The third has two
    // fields more than there are languages, so P and Q are dropped and O ends up in list 14.
    const QString content = QStringLiteral("English~Fr\r\n\r\nA~B~C~D~E~F~G~H~I~J~K~L~M~N~O~P~Q\r\nHalf");
    file.write("\xff\xfe");
    file.write(reinterpret_cast<const char*>(content.utf16()), content.size() * 2);
    // Closing writes out the buffered bytes, so that the loader, which opens the file by its path,
    // sees all of them.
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

    // cleanup() resets only the language, so the real columns are put back here for the tests that
    // follow.
    for (int i = 0; i < LanguageCount; ++i)
        TranslationColumns[i] = saved[i];
}

void TestStrings::originalTableUnchanged()
{
    // The original table is shared with the suite's applications: not one byte of it changes.
    QFile file(QStringLiteral(":/Setup/Resources/translation.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing a digest catches any change, including one in a blank or a line ending that the
    // lookups above would not notice.
    QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex(),
             QByteArray("2e762799f1ff22b9f24c6ef6311b9d4724de5f4796e52177372daebc6ddd1065"));
}

namespace {

// The placeholders of a text, sorted: "%1", "%2", ...
QStringList Placeholders(const QString& text)
{
    QStringList found;
    // Takes one digit after the percent sign. Repeated placeholders are kept, so a text using "%1"
    // twice differs from one using it once, while sorting lets a translation put them in another
    // order.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%[0-9]")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    found.sort();
    return found;
}

}  // namespace

void TestStrings::addedTableIsTranslated()
{
    // Texts that are rightly written the same in English and another language.
    const QSet<QString> sameAsEnglish = {
        QStringLiteral("size.bytes/3"), QStringLiteral("size.bytes/4"), QStringLiteral("size.bytes/6"),
        QStringLiteral("noInternet.title/4"),  // Spanish "ERROR"
    };
    QFile file(QStringLiteral(":/Setup/Resources/translation_added.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));  // plain UTF-8, no byte-order mark
    const QString text = QString::fromUtf8(bytes);
    // Invalid bytes decode to a replacement character, which encodes back to different bytes, so
    // the round trip matches only for valid UTF-8.
    QCOMPARE(text.toUtf8(), bytes);  // valid UTF-8
    QSet<QString> keys;
    int rows = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        ++rows;
        const QStringList fields = line.split(QLatin1Char('~'));
        // The key comes first, so the text for language n is field 1 + n: English is field 1 and
        // language 4 is field 5.
        QVERIFY2(fields.size() == 1 + LanguageCount, qPrintable(line));
        const QString key = fields.at(0);
        QVERIFY2(!keys.contains(key), qPrintable(key + QStringLiteral(" twice")));
        keys << key;
        const QString english = fields.at(1);
        QVERIFY2(!english.isEmpty() && !english.contains(QLatin1Char('\r')), qPrintable(key));
        for (int language = 1; language < LanguageCount; ++language) {
            const QString translated = fields.at(1 + language);
            const QString where = key + QLatin1Char('/') + QString::number(language);
            QVERIFY2(!translated.trimmed().isEmpty(), qPrintable(where + QStringLiteral(" is empty")));
            // An unchanged English text usually means a forgotten translation, which the fallback
            // would hide from a plain lookup.
            QVERIFY2(translated != english || sameAsEnglish.contains(where),
                     qPrintable(where + QStringLiteral(" is the English text")));
            QVERIFY2(Placeholders(translated) == Placeholders(english),
                     qPrintable(where + QStringLiteral(" has other placeholders than English")));
        }
    }
    QVERIFY(rows >= 50);
    // The loaded table must hold as many keys as the file has rows, so the loader neither drops a
    // row nor counts a comment or blank line.
    QCOMPARE(AddedStringKeys().size(), rows);
}

void TestStrings::addedLookup()
{
    SetCurrentLanguage(0);
    QCOMPARE(GetAddedString("nothing.changed"), QStringLiteral("Nothing was changed on this computer."));
    SetCurrentLanguage(2);
    QCOMPARE(GetAddedString("nothing.changed"), QString::fromUtf8("Auf diesem Computer wurde nichts verändert."));
    // The table returns the text with its placeholders, and the caller fills them with arg(): 3
    // and 9 give "Paket 3 von 9".
    QCOMPARE(GetAddedString("progress.package").arg(3).arg(9), QStringLiteral("Paket 3 von 9"));
    QCOMPARE(GetAddedString("no.such.key"), QString());
    SetCurrentLanguage(14);
    QCOMPARE(AddedStringIn("button.cancel", 14), QString::fromUtf8("キャンセル"));
    // 14 is the last language, so 15 is out of range and gives an empty text instead of falling
    // back to English.
    QCOMPARE(AddedStringIn("button.cancel", 15), QString());
}

void TestStrings::addedTableLoadsFromItsFolder()
{
    // Loaded with the original table from the same folder; an empty field falls back to English,
    // a missing file keeps the texts loaded before.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("translation_added.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The rows cover a line that stops after French, one whose French field is empty, and one with
    // a field too many. The comment and the blank line must not become keys.
    file.write("# comment\n\nfirst~One~Un\nsecond~Two~\nthird~Trois~x~y~z~a~b~c~d~e~f~g~h~i~j~k~extra\n");
    file.close();

    QStringList before[LanguageCount];
    for (int i = 0; i < LanguageCount; ++i)
        before[i] = TranslationColumns[i];
    LoadTranslations(dir.path() + QLatin1Char('/'));  // no translation.csv there: nothing appended
    for (int i = 0; i < LanguageCount; ++i)
        QCOMPARE(TranslationColumns[i], before[i]);

    // Unlike the numbered columns, this table is replaced by a load: only the three new keys
    // remain, and "nothing.changed" is gone below.
    QCOMPARE(AddedStringKeys(), QStringList({"first", "second", "third"}));
    SetCurrentLanguage(1);
    QCOMPARE(GetAddedString("first"), QStringLiteral("Un"));
    QCOMPARE(GetAddedString("second"), QStringLiteral("Two"));
    SetCurrentLanguage(3);
    QCOMPARE(GetAddedString("first"), QStringLiteral("One"));
    // The language is an argument here, so the current language, 3, plays no part.
    QCOMPARE(AddedStringIn("third", 14), QStringLiteral("k"));  // the 16th field and later are dropped
    QCOMPARE(GetAddedString("nothing.changed"), QString());

    LoadAddedStrings(QStringLiteral("/nonexistent/folder/"));
    QCOMPARE(AddedStringKeys().size(), 3);
    // Brings back the embedded table, which the remaining tests need for their keys and German
    // texts.
    LoadAddedStrings(QStringLiteral(":/Setup/Resources/"));
    QVERIFY(AddedStringKeys().size() > 3);
}

void TestStrings::everyKeyUsedIsInTheAddedTable()
{
    // A key that the code asks for but the table lacks would show an empty text.
    const QSet<QString> keys(AddedStringKeys().cbegin(), AddedStringKeys().cend());
    // Finds only keys written as a literal directly after the opening bracket; a key held in a
    // variable is not seen by this test.
    const QRegularExpression use(QStringLiteral("(?:GetAddedString|AddedStringIn)\\(\"([^\"]+)\""));
    int uses = 0;
    for (const char* folder : {"app", "config", "download", "install", "ui", "strings"}) {
        QDirIterator it(QStringLiteral(SETUP_SOURCE_DIR "/") + QLatin1String(folder), {QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile source(path);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QRegularExpressionMatchIterator found = use.globalMatch(QString::fromUtf8(source.readAll()));
            while (found.hasNext()) {
                const QString key = found.next().captured(1);
                ++uses;
                QVERIFY2(keys.contains(key), qPrintable(path + QStringLiteral(": ") + key));
            }
        }
    }
    // Guards against a scan that passes because it found no sources or because the pattern no
    // longer matches the calls.
    QVERIFY(uses >= 50);
}

void TestStrings::noSentenceBypassesTheTables()
{
    // A sentence written into the code that the window or a result shows stays English in every
    // language. Log lines, script lines and paths are no such texts; neither are the emulated
    // system's own messages (Windows gives them in its language) and the log checks that only
    // the command line reports (the command line speaks English).
    const QStringList exempt = {QStringLiteral("install/win/WinApi.cpp"), QStringLiteral("install/CInstallLog.cpp")};
    // A match anywhere skips the whole line, so a shown sentence on the same line as a log call is
    // not examined.
    const QRegularExpression notShown(QStringLiteral(
        "m_log\\(|log\\.Write|qDebug|qWarning|debugLine|logRequest|Log\\(|^\\s*//|^\\s*#|sudo |service "));
    // Steps over escaped characters, so an escaped quote does not end the literal. The captured
    // text is source text, in which a newline is still a backslash followed by an n.
    const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    // Three words with single blanks between them, the second and third in lower case. "Nothing
    // was changed" matches; a two-word label does not.
    const QRegularExpression sentence(QStringLiteral("[A-Za-z']+ [a-z']+ [a-z']+"));
    // A line of a script held in the code ends with its own "\n".
    const QRegularExpression scriptOrPath(QStringLiteral("^(#|/)|[$|<>{}]|--|\\\\\"|\\\\n$"));
    QStringList sources = {QStringLiteral("app/Startup.cpp")};
    for (const char* folder : {"config", "download", "install", "ui"}) {
        QDirIterator it(QStringLiteral(SETUP_SOURCE_DIR "/") + QLatin1String(folder), {QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            sources << it.next().mid(int(qstrlen(SETUP_SOURCE_DIR)) + 1);
    }
    QStringList bypassing;
    for (const QString& relative : qAsConst(sources)) {
        if (exempt.contains(relative))
            continue;
        QFile source(QStringLiteral(SETUP_SOURCE_DIR "/") + relative);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
        for (int n = 0; n < lines.size(); ++n) {
            if (lines.at(n).contains(notShown))
                continue;
            QRegularExpressionMatchIterator found = literal.globalMatch(lines.at(n));
            while (found.hasNext()) {
                const QString text = found.next().captured(1);
                // Hits are collected so that one run lists them all. The text is filled in last,
                // because it may itself contain "%1", which a later arg() would replace.
                if (text.contains(sentence) && !text.contains(scriptOrPath))
                    bypassing << QStringLiteral("%1:%2: %3").arg(relative).arg(n + 1).arg(text);
            }
        }
    }
    QVERIFY2(bypassing.isEmpty(), qPrintable(bypassing.join(QLatin1Char('\n'))));
    QVERIFY(sources.size() > 30);
}

void TestStrings::refusalsInTheUserLanguage()
{
    // Composed of several texts of the table, each in the user's language.
    SetCurrentLanguage(2);
    CReleaseRules::Header header;
    header.release = 3;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Release 3 is below the installed 4, so the refusal names both numbers and ends with the text
    // of "nothing.changed".
    QCOMPARE(CReleaseRules::ServerListRefusal(header, false, 4, now),
             QString::fromUtf8("Der Server bietet eine ältere Version (3) an als die installierte (4). "
                               "Auf diesem Computer wurde nichts verändert."));
    header.release = 5;
    // Release 5 is newer than 4, so the age of the release is no longer the reason; the expiry
    // date, long past, is. It is given in UTC and shown to the minute.
    header.expires = QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::UTC);
    QCOMPARE(
        CReleaseRules::ServerListRefusal(header, true, 4, now),
        QString::fromUtf8("Die Paketliste auf dem Server konnte nicht geprüft werden: sie ist am 2020-01-02 03:04 UTC "
                          "abgelaufen. Auf diesem Computer wurde nichts verändert."));
    // The same header now stands for a kept list: its release 5 differs from the -1 passed as the
    // last argument, and the message names version 5 as the only one it can repair.
    QCOMPARE(
        CReleaseRules::KeptListRefusal(header, true, -1),
        QString::fromUtf8("Der Server ist nicht erreichbar, und die von einem früheren Lauf aufbewahrte Paketliste "
                          "(Version 5) repariert nur eine Installation dieser Version. "
                          "Auf diesem Computer wurde nichts verändert."));
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStrings)
#include "tst_strings.moc"
