#include "config/ConfigFiles.h"

#include <QColor>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include "config/SharedState.h"

namespace {

// Reads a text file line by line (LF or CRLF, UTF-8, a leading byte-order mark dropped) and
// hands every line to handle. Returns false if the file cannot be opened.
template <typename Handler>
bool ForEachLine(const QString& path, Handler handle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxIniFileBytes)
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd())
        handle(stream.readLine());
    return true;
}

// Index of the versioned product whose key is exactly key, or -1.
int VersionedProductOfKey(const QString& key)
{
    for (int p = 0; p < VersionedProductCount; ++p) {
        if (key == ProductKey(p))
            return p;
    }
    return -1;
}

int OptionOfKey(const QString& key)
{
    for (int o = 0; o < OptionCount; ++o) {
        if (key == OptionKey(o))
            return o;
    }
    return -1;
}

// A flag value is set when it reads as the decimal number 1; anything else clears it.
bool FlagValue(const QString& value)
{
    return value.toInt(nullptr, 10) == 1;
}

// "r,g,b" with three decimal parts of 0 to 255 sets the colour; any other value leaves it.
void ApplyColor(QColor& color, const QString& value)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] = parts.at(i).toInt(nullptr, 10);
        if (rgb[i] < 0 || rgb[i] > 255)
            return;
    }
    color = QColor(rgb[0], rgb[1], rgb[2], 255);
}

QColor* ColorOfKey(const QString& key)
{
    if (key == QLatin1String("BaseColor"))
        return &BaseColor;
    if (key == QLatin1String("TextColor"))
        return &TextColor;
    if (key == QLatin1String("ButtonColor"))
        return &ButtonColor;
    if (key == QLatin1String("BarColor"))
        return &BarColor;
    return nullptr;
}

} // namespace

void ReadVersionsFile(const QString& path, QString* versions)
{
    ForEachLine(path, [versions](QString line) {
        line.remove(QLatin1Char(' '));
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return;
        const int product = VersionedProductOfKey(line.left(eq));
        if (product >= 0)
            versions[product] = line.mid(eq + 1);
    });
}

void ReadBrandIniFile(const QString& path)
{
    bool anyDefaultLine = false;
    const bool opened = ForEachLine(path, [&anyDefaultLine](const QString& line) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) {
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            if (key == QLatin1String("Logo")) {
                LogoFile = value;
            } else if (const int product = VersionedProductOfKey(key); product >= 0) {
                OfferedName[product] = value;
                ProductNames.append(value);
            } else if (const int option = OptionOfKey(key); option >= 0) {
                OptionOffered[option] = FlagValue(value);
            } else if (key == QLatin1String("CopyRight")) {
                ShowCopyright = FlagValue(value);
            } else if (QColor* color = ColorOfKey(key)) {
                ApplyColor(*color, value);
            }
            return;
        }
        if (line.startsWith(QLatin1String("D:"))) {
            anyDefaultLine = true;
            const int product = VersionedProductOfKey(line.mid(2));
            if (product >= 0)
                DefaultOn[product] = true;
        }
    });
    if (opened && !anyDefaultLine) {
        for (int p = 0; p < VersionedProductCount; ++p)
            DefaultOn[p] = true;
    }
}
