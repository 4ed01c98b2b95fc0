#pragma once

#include <QByteArray>
#include <QString>

#include "install/win/WinApi.h"

// The only way the Windows installation manager touches the registry. Texts travel as UTF-16
// through the wide-character registry functions; values are REG_SZ. Each change and each failure is one
// line on the debug stream; nothing is shown to the user.

// Reads the default value of subKey into value. True when the key or its default value does not
// exist (value unchanged) or when it holds a string; false on any other outcome.
bool RegGet(HKEY root, const QString& subKey, QString& value);

// Writes text into the value valueName ("" for the default value) of subKey, creating the key,
// unless the key's default value already holds the text. False, with the system's reason in
// error when given, when it could not be written.
bool RegSet(HKEY root, const QString& subKey, const QString& valueName, const QString& text,
            QString* error = nullptr);

// Deletes subKey with all its subkeys and values. True when it is gone (or was never there).
bool RegDelete(HKEY root, const QString& subKey);

// A value as it is stored: its type and its bytes.
struct RegValue
{
    bool exists = false;
    DWORD type = REG_NONE;
    QByteArray data;
};

// Reads the value name ("" for the default value) of subKey whatever its type and size. False
// on any outcome but the value read or not there (exists false).
bool RegRead(HKEY root, const QString& subKey, const QString& name, RegValue* value);
// Writes a value of any type, creating the key; error as for RegSet.
bool RegWrite(HKEY root, const QString& subKey, const QString& name, const RegValue& value,
              QString* error = nullptr);
// Deletes one value; true when it is gone (or was never there).
bool RegRemoveValue(HKEY root, const QString& subKey, const QString& name);
// Whether subKey exists; false too when it cannot be opened.
bool RegKeyExists(HKEY root, const QString& subKey);
