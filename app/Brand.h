#pragma once

#include <QString>
#include <QtGlobal>

// The 26 brands one installer executable can present itself as. A brand is known everywhere
// by its row number in these tables; other code compares it with fixed row numbers, so the
// order of the rows never changes.
constexpr int BrandCount = 26;

extern const char* const BrandIdTable[BrandCount];
extern const char* const BrandMarkerTable[BrandCount];

// The current brand; written only by SelectBrand().
extern quint8 BrandIndex;
extern QString CurrentSetupName;

// "setup_win_" followed by the brand id of the given row (0 to 25).
QString BrandSetupName(int index);

// Makes the brand of the given row current. Always returns true.
bool SelectBrand(int index);

// Marker-file rule: looks for "<id>.cfg" beside the running executable (or in dir).
bool DetectBrandFromMarkerFile();
bool DetectBrandFromMarkerFile(const QString& dir);

// File-name rule: the first brand whose setup name occurs anywhere in path.
bool DetectBrandFromFileName(const QString& path);

// The content of a valid marker file for a brand row: the phrase as hexadecimal UTF-8 bytes.
QByteArray BrandMarkerFileContent(int index);

// Row of a brand id, or -1.
int BrandIndexOfId(const QString& id);
