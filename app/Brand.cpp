/*
 * Decides which brand the installer runs as and keeps that choice in two globals. The detectors
 * walk the id table from row 0 upwards and, on a match, hand the row to SelectBrand(), which sets
 * both globals together; when nothing matches they return false and leave the globals as they
 * were. The marker-file content made here is what the marker-file detector later decodes and
 * compares, so the two have to change together.
 */
#include "app/Brand.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

const char* const BrandIdTable[BrandCount] = {
    "oem",     "lumivex", "arvilux", "belacor", "cindral",  "dorvent", "elumra",  "fostique", "gravilo",
    "helvane", "istrada", "kelmora", "lirenta", "movarix",  "nextrel", "orvane",  "pelumo",   "quenira",
    "rostavel", "sylvaro", "tirvane", "ulmeda", "varneli", "wexfora", "yllumen", "zentaro",
};

// Row n here belongs to the id in row n of BrandIdTable. Changing a phrase makes marker files
// already written for that brand fail the comparison.
const char* const BrandMarkerTable[BrandCount] = {
    "Unbranded OEM edition of the lighting suite online installer",
    "Lumivex lighting suite online installer, maker's own edition",
    "Arvilux stage lighting edition of the suite installer",
    "Belacor architectural lighting edition of the installer",
    "Cindral show control edition of the suite online installer",
    "Dorvent DMX interfaces edition of the lighting installer",
    "Elumra theatre lighting edition of the suite installer",
    "Fostique club lighting edition of the online suite installer",
    "Gravilo event production edition of the lighting installer",
    "Helvane touring lighting edition of the suite installer",
    "Istrada LED fixtures edition of the online suite installer",
    "Kelmora broadcast lighting edition of the suite installer",
    "Lirenta pixel mapping edition of the lighting installer",
    "Movarix moving heads edition of the online suite installer",
    "Nextrel rental houses edition of the lighting suite installer",
    "Orvane wireless lighting edition of the suite installer",
    "Pelumo education edition of the lighting suite online installer",
    "Quenira house of worship edition of the suite installer",
    "Rostavel festival lighting edition of the online installer",
    "Sylvaro retail lighting edition of the lighting suite installer",
    "Tirvane hospitality edition of the online suite installer",
    "Ulmeda museum lighting edition of the lighting suite installer",
    "Varneli controller hardware edition of the suite installer",
    "Wexfora integrators edition of the online lighting installer",
    "Yllumen facade lighting edition of the lighting suite installer",
    "Zentaro studio lighting edition of the online suite installer",
};

// Row 0, "oem", until a brand is selected; CurrentSetupName stays empty until then.
quint8 BrandIndex = 0;
QString CurrentSetupName;

QString BrandSetupName(int index)
{
    return QStringLiteral("setup_win_") + QLatin1String(BrandIdTable[index]);
}

bool SelectBrand(int index)
{
    // The row is not range-checked here; the detectors pass loop indexes from 0 to 25, which fit a
    // quint8.
    BrandIndex = static_cast<quint8>(index);
    CurrentSetupName = BrandSetupName(index);
    return true;
}

bool DetectBrandFromMarkerFile()
{
    return DetectBrandFromMarkerFile(QCoreApplication::applicationDirPath());
}

bool DetectBrandFromMarkerFile(const QString& dir)
{
    for (int index = 0; index < BrandCount; ++index) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(BrandIdTable[index]) + QStringLiteral(".cfg");
        if (!QFileInfo::exists(path))
            continue;

        // The first marker file present decides alone.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Only the first line matters, and only its first 4 KiB are read: a marker phrase is at
        // most 81 characters, 162 hexadecimal digits, so a marker file written by the marker
        // tool is far below this bound, and a huge or binary file costs nothing to reject.
        const QByteArray raw = file.readLine(4096);
        file.close();

        QTextStream stream(raw);
        stream.setCodec("UTF-8");
        const QString line = stream.readLine();

        // fromHex() skips characters that are not hexadecimal digits, and the bytes are then cut
        // at the first zero byte: "556e0041" decodes to "Un".
        const QByteArray bytes = QByteArray::fromHex(line.toUtf8());
        const int zero = bytes.indexOf('\0');
        const QString decoded = QString::fromUtf8(zero >= 0 ? bytes.left(zero) : bytes);
        if (decoded == QString::fromUtf8(BrandMarkerTable[index]))
            return SelectBrand(index);
        // The remaining rows are not tried: with arvilux.cfg and cindral.cfg both present, a wrong
        // phrase in arvilux.cfg gives false even if cindral.cfg is right.
        return false;
    }
    return false;
}

bool DetectBrandFromFileName(const QString& path)
{
    for (int index = 0; index < BrandCount; ++index) {
        // Folders in the path are searched too, and case counts: "setup_win_arvilux (1).exe"
        // selects row 2, "Setup_Win_Arvilux.exe" matches no row.
        if (path.contains(BrandSetupName(index), Qt::CaseSensitive))
            return SelectBrand(index);
    }
    return false;
}

QByteArray BrandMarkerFileContent(int index)
{
    // No line end is added. The phrase of row 0 starts with "Un", so its content starts with
    // "556e".
    return QByteArray(BrandMarkerTable[index]).toHex();
}

int BrandIndexOfId(const QString& id)
{
    for (int index = 0; index < BrandCount; ++index) {
        if (id == QLatin1String(BrandIdTable[index]))
            return index;
    }
    return -1;
}
