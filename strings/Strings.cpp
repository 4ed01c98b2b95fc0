/*
 * Keeps the translated texts in memory, one list per language, and looks them up by row number.
 * LoadTranslations fills the lists; until it has run, each lookup gives an empty text. GetString
 * depends on the current language index, which the whole process shares and which starts at 0, the
 * English column used as fallback.
 */
#include "strings/Strings.h"

#include "strings/AddedStrings.h"

#include <QFile>
#include <QTextStream>

QStringList TranslationColumns[LanguageCount];

namespace {
unsigned currentLanguage = 0;
}

void LoadTranslations(const QString& folder)
{
    // The texts the installer added live beside the table, in the same languages.
    LoadAddedStrings(folder);

    QFile file(folder + QStringLiteral("translation.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return;

    // No codec of its own: the byte-order mark selects UTF-16 little-endian.
    QTextStream stream(&file);
    stream.setAutoDetectUnicode(true);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const QStringList parts = line.split(QLatin1Char('~'), Qt::KeepEmptyParts);
        // At most 15 fields of a line are used; further ones are dropped.
        const int n = qMin(parts.size(), LanguageCount);
        for (int i = 0; i < n; ++i)
            TranslationColumns[i].append(parts.at(i));
    }
    file.close();
}

QString GetString(int id)
{
    QString result;
    if (id < 0)
        return result;
    const QStringList& current = TranslationColumns[currentLanguage];
    if (id < current.size())
        result = current.at(id);
    // An empty entry counts as missing: with language 3 and nothing in its row 10, row 10 of
    // column 0 is returned.
    if (result.isEmpty() && currentLanguage != 0) {
        const QStringList& english = TranslationColumns[0];
        if (id < english.size())
            result = english.at(id);
    }
    return result;
}

QString LanguageName(int index)
{
    if (index < 0 || index >= LanguageCount || TranslationColumns[index].isEmpty())
        return QString();
    return TranslationColumns[index].first();
}

unsigned CurrentLanguage()
{
    return currentLanguage;
}

void SetCurrentLanguage(unsigned index)
{
    // An index out of range leaves the earlier choice in place, because GetString uses the index
    // without checking it.
    if (index < static_cast<unsigned>(LanguageCount))
        currentLanguage = index;
}
