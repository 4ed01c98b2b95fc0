#pragma once

#include <QString>

#include "install/win/WinApi.h"

// The only way the Windows installation manager touches the registry. Texts travel as UTF-16
// through the wide-character registry functions; values are REG_SZ. Each change and each failure is one
// line on the debug stream; nothing is shown to the user.

// Reads the default value of subKey into value. True when the key or its default value does not
// exist (value unchanged) or when it holds a string; false on any other outcome.
bool RegGet(HKEY root, const QString& subKey, QString& value);

// Writes text into the value valueName ("" for the default value) of subKey, creating the key,
// unless the key's default value already holds the text.
void RegSet(HKEY root, const QString& subKey, const QString& valueName, const QString& text);

// Deletes subKey with all its subkeys and values.
void RegDelete(HKEY root, const QString& subKey);
