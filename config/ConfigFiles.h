#pragma once

#include <QString>
#include <QtGlobal>

// Parsers of the brand ini and of Versions.ini (UTF-8, LF or CRLF, a leading byte-order mark
// dropped) into the shared installation state. A file that cannot be opened changes nothing.

// The largest ini file that is read: a real brand ini or Versions.ini is a few hundred bytes, and
// a larger file is treated like one that cannot be opened.
constexpr qint64 MaxIniFileBytes = 1024 * 1024;

// Reads the brand's settings: offered products and their names, default selection, options,
// copyright flag, colours and the logo's file name.
void ReadBrandIniFile(const QString& path);

// Reads "<Product>=<version>" lines into versions, indexed by product (blanks are ignored).
void ReadVersionsFile(const QString& path, QString* versions);
