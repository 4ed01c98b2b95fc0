/*
 * Checks and unpacks zip packages through CZipReader; ExtractZipTo() is one Work() call on the
 * calling thread followed by Result(), and that unpacking asks IsContainedEntryName() about each
 * entry before writing it.
 */
#include "install/ZipArchive.h"

#include <QStringList>

#include "install/CZipReader.h"
#include "install/CZipUnpacking.h"

bool IsContainedEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    // With both separators made equal, "a\..\b" splits into "a", ".." and "b" and is refused,
    // while "a..b" stays one part and passes.
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

bool IsReadableZip(const QString& archive, qint64* unpackedSize)
{
    CZipReader zip(archive);
    if (!zip.IsOpen())
        return false;
    qint64 total = 0;
    CZipReader::Entry entry;
    for (bool more = zip.GoToFirst(); more; more = zip.GoToNext()) {
        if (!zip.ReadEntry(&entry, false))
            return false;
        total += entry.unpackedSize;
    }
    // The loop also ends when moving on fails, so the reader's error decides; unpackedSize is then
    // left untouched.
    const bool complete = zip.Error() == UNZ_OK;
    if (complete && unpackedSize)
        *unpackedSize = total;
    return complete;
}

bool ExtractZipTo(const QString& archive, const QString& folder, QString* error, CUnpackCounter* counter)
{
    CZipUnpacking unpacking(archive, folder, counter);
    unpacking.Work();
    return unpacking.Result(error);
}
