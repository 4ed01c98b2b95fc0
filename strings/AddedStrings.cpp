#include "strings/AddedStrings.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTextStream>

#include "strings/Strings.h"

// The table is a resource of this library; registered here so that it is found on first use.
static void InitAddedStringResources()
{
    Q_INIT_RESOURCE(setup);
}

namespace {

struct AddedTable
{
    QHash<QByteArray, QStringList> texts;  // key -> one text per language
    QStringList keys;
};

AddedTable& Table()
{
    static AddedTable table;
    return table;
}

// The texts, read from the program's resources on first use when no table was loaded before.
const AddedTable& LoadedTable()
{
    if (Table().keys.isEmpty()) {
        InitAddedStringResources();
        LoadAddedStrings(QStringLiteral(":/Setup/Resources/"));
    }
    return Table();
}

}  // namespace

void LoadAddedStrings(const QString& folder)
{
    QFile file(folder + QStringLiteral("translation_added.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    AddedTable table;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QStringList parts = line.split(QLatin1Char('~'), Qt::KeepEmptyParts);
        const QString key = parts.takeFirst();
        while (parts.size() > LanguageCount)
            parts.removeLast();
        if (!table.texts.contains(key.toUtf8()))
            table.keys << key;
        table.texts.insert(key.toUtf8(), parts);
    }
    Table() = table;
}

QString AddedStringIn(const char* key, int language)
{
    const AddedTable& table = LoadedTable();
    const auto found = table.texts.constFind(QByteArray(key));
    if (found == table.texts.constEnd() || language < 0 || language >= found->size())
        return QString();
    return found->at(language);
}

QString GetAddedString(const char* key)
{
    const QString text = AddedStringIn(key, static_cast<int>(CurrentLanguage()));
    return text.isEmpty() ? AddedStringIn(key, 0) : text;
}

QStringList AddedStringKeys()
{
    return LoadedTable().keys;
}
