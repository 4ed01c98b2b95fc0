#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// The process-wide installation state. The configuration fills it from the server's files, the
// wizard writes the user's choices into it, and the installation managers read it. All of it
// lives here, in one place.

enum Product { Showrun, Consola, Consola2, Brixel, Airlume, Volumo, Unitool, ProductCount };
enum Option { Manuals, Profiles, Drivers, Midi, OptionCount };

// The six products with a version, in Versions.ini order (Unitool has none).
constexpr int VersionedProductCount = 6;

// Key of a product in the brand ini and in Versions.ini ("Showrun" ... "Volumo", "Unitool").
QString ProductKey(int product);
// Key of an option in the brand ini ("Manuals", "Profiles", "Drivers", "Midi").
QString OptionKey(int option);

extern QString OfferedName[ProductCount];
extern bool DefaultOn[ProductCount];
extern QString SelectedName[ProductCount];
extern QString RemoteVersion[ProductCount];
extern QString InstalledVersion[ProductCount];

extern bool OptionOffered[OptionCount];
extern bool OptionSelected[OptionCount];

extern bool AppsSelected;
extern bool ShowCopyright;
extern QColor BaseColor;
extern QColor TextColor;
extern QColor ButtonColor;
extern QColor BarColor;
extern QString LogoFile;
extern QString LogoPath;
extern QStringList ProductNames;

// Base URL of the installer folder on the download server, ending in "/". The build sets its
// default; the environment variable SETUP_BASE_URL overrides it at run time.
extern QString BaseUrl;
// Hexadecimal Ed25519 public key that must have signed the server's SHA256SUMS; empty when the
// build does not require a signature. The build sets its default; the environment variable
// SETUP_PUBLIC_KEY overrides it at run time.
extern QString PublicKey;

// Brand values derived from the current brand when the installation manager is constructed.
extern QString OemId;
extern QString OemName;
extern QString OemConfigFile;
extern QString OemSetupName;

// Puts every value above back to its value at program start (used by tests).
void ResetSharedState();

// Adds a trailing "/" to a URL or folder that has none.
QString WithTrailingSlash(const QString& text);
