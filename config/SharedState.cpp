/*
 * Defines the installation globals and the one function that gives them their start values. A
 * constant at the end of the file calls it during static initialisation; it must stay below the
 * globals, because objects in one source file are constructed in order and the function assigns to
 * them. The product and option enums index the arrays and the key tables alike.
 */
#include "config/SharedState.h"

namespace {

QString settingFromEnvironment(const char* name, const char* buildDefault)
{
    // A variable that is set but empty counts as unset, so the build default stays.
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromUtf8(buildDefault) : QString::fromUtf8(value);
}

} // namespace

QString OfferedName[ProductCount];
bool DefaultOn[ProductCount];
QString SelectedName[ProductCount];
QString RemoteVersion[ProductCount];
QString InstalledVersion[ProductCount];

bool OptionOffered[OptionCount];
bool OptionSelected[OptionCount];

bool AppsSelected;
bool ShowCopyright;
QColor BaseColor;
QColor TextColor;
QColor ButtonColor;
QColor BarColor;
QString LogoFile;
QString LogoPath;
QStringList ProductNames;

QString BaseUrl;
QString PublicKey;

QString OemId;
QString OemName;
QString OemConfigFile;
QString OemSetupName;

QString ProductKey(int product)
{
    // The order must follow the Product enum, which indexes this table.
    static const char* const keys[ProductCount] = {"Showrun", "Consola", "Consola2", "Brixel",
                                                   "Airlume", "Volumo",  "Unitool"};
    return product >= 0 && product < ProductCount ? QString::fromLatin1(keys[product]) : QString();
}

QString OptionKey(int option)
{
    static const char* const keys[OptionCount] = {"Manuals", "Profiles", "Drivers", "Midi"};
    return option >= 0 && option < OptionCount ? QString::fromLatin1(keys[option]) : QString();
}

QString WithTrailingSlash(const QString& text)
{
    // "a/b" becomes "a/b/", "a/b/" stays, and an empty text becomes "/".
    return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

void ResetSharedState()
{
    for (int p = 0; p < ProductCount; ++p) {
        OfferedName[p].clear();
        DefaultOn[p] = false;
        SelectedName[p].clear();
        RemoteVersion[p].clear();
        InstalledVersion[p].clear();
    }
    // ReadBrandIniFile looks up versioned products only, so this name has to come from here.
    OfferedName[Unitool] = QStringLiteral("Uni Tool");

    OptionOffered[Manuals] = true;
    OptionOffered[Profiles] = true;
    OptionOffered[Drivers] = true;
    OptionOffered[Midi] = false;
    // Copied once: a later change to OptionOffered does not reach OptionSelected by itself.
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = OptionOffered[o];

    AppsSelected = true;
    ShowCopyright = true;
    BaseColor = QColor(75, 75, 75);
    TextColor = QColor(255, 255, 255);
    ButtonColor = QColor(192, 81, 0);
    BarColor = QColor(0, 255, 0);
    LogoFile.clear();
    LogoPath.clear();
    ProductNames.clear();

    BaseUrl = WithTrailingSlash(settingFromEnvironment("SETUP_BASE_URL", SETUP_DEFAULT_BASE_URL));
    // Trimmed so that blanks or a line break around the value do not become part of the key.
    PublicKey = settingFromEnvironment("SETUP_PUBLIC_KEY", SETUP_DEFAULT_PUBLIC_KEY).trimmed();

    OemId.clear();
    OemName.clear();
    OemConfigFile.clear();
    OemSetupName.clear();
}

namespace {
// Gives every value its start value before main() runs.
const bool sharedStateInitialised = (ResetSharedState(), true);
} // namespace
