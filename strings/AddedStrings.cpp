#include "strings/AddedStrings.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTextStream>

#include "strings/Strings.h"

namespace {

const QHash<QString, QStringList>& AddedTable()
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> rows;
        QFile file(QStringLiteral(":/Setup/Resources/translation_added.csv"));
        if (!file.open(QIODevice::ReadOnly))
            return rows;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        while (!stream.atEnd()) {
            const QStringList parts = stream.readLine().split(QLatin1Char('~'), Qt::KeepEmptyParts);
            if (parts.size() >= 2)
                rows.insert(parts.first(), parts.mid(1));
        }
        return rows;
    }();
    return table;
}

}  // namespace

QString GetAddedString(const char* key)
{
    const QString name = QString::fromLatin1(key);
    const auto row = AddedTable().constFind(name);
    if (row == AddedTable().constEnd())
        return name;
    const int language = static_cast<int>(CurrentLanguage());
    if (language < row->size() && !row->at(language).isEmpty())
        return row->at(language);
    return row->value(0, name);
}
