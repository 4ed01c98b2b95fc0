#pragma once

#include <QColor>
#include <QString>

#include <functional>

class CSetupConfig;
class CSetupManager;
class QMessageBox;

// The application style sheet: push buttons on the brand's button colour (%1, "#rrggbb") and
// the installer's own check-box and radio-button indicators.
QString StartupStyleSheetTemplate();

// Palette from BaseColor and TextColor, and the style sheet with ButtonColor, for the whole
// application. Disabled texts are drawn in DimmedTextColour().
void ApplyBrandColours();

// TextColor halfway to BaseColor.
QColor DimmedTextColour();

// Runs the event loop until the configuration has finished (its done() signal); the
// configuration's own deadline bounds the wait once it has been started.
void WaitForConfiguration(const CSetupConfig& config);

// Runs CSetupManager::CheckServerList() and the event loop until it has ended: with a key,
// the server's Versions.ini is compared with what is installed only once the signed package
// list has confirmed it. Returns the refusal ("Failed", the reason), empty when the list held
// or there is no key.
QString WaitForCheckedList(CSetupManager& manager);

// Title, text and picture of the message shown when the configuration could not be fetched;
// it names the server asked.
void SetUpNoInternetMessage(QMessageBox& box);

// The start-up sequence after the brand gate: fetch the configuration, then run the wizard or
// tell the user that an internet connection is required. Returns the program's exit code.
int RunStartup();
// The same with a given configuration, which must not have been started yet. openFile opens the
// log from the no-internet message (the desktop's viewer when not given). When the wizard
// opens, it takes the configuration's manager (HandOverManager()) and deletes it; otherwise
// the temporary folder is removed before the return.
int RunStartup(CSetupConfig& config, const std::function<bool(const QString&)>& openFile = {});
