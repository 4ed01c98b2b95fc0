/*
 * Wraps the registry functions in calls that take Qt strings and answer true or false, and writes
 * failures to the debug stream. RegGet() and RegSet() deal in text, and RegSet() reads through
 * RegGet() before it opens the key for writing. RegRead() and RegWrite() carry a value as type and
 * raw bytes, so what one reads the other can put back unchanged. No state is kept between calls,
 * and each key handle opened here is closed in the same function.
 */
#include "install/win/Registry.h"

#include <QDebug>

#include "strings/AddedStrings.h"

namespace {

// The value buffer holds 1000 characters of UTF-16 text.
constexpr DWORD ValueBufferChars = 1000;

void debugLine(const QString& line)
{
    // Without noquote() QDebug would put the text in quotes and double the backslashes of key
    // paths.
    qDebug().noquote() << line;
}

} // namespace

bool RegGet(HKEY root, const QString& subKey, QString& value)
{
    WCHAR buffer[ValueBufferChars];
    // The size goes in as bytes, not characters. A value that does not fit ends in ERROR_MORE_DATA
    // and so in false; RegRead() has no such limit.
    DWORD size = sizeof(buffer);
    DWORD type = REG_NONE;
    const LSTATUS status = RegGetValueW(root, WideText(subKey), nullptr, RRF_RT_ANY, &type, buffer, &size);
    // The caller's text stays as it was, which lets RegSet() take an empty text as nothing stored
    // yet.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        // The two-text form of arg() fills both places in one pass, so a "%1" inside the system's
        // message is not taken for a placeholder.
        debugLine(QStringLiteral("RegGetValue( %1 ) : %2").arg(subKey, SystemErrorText(status)));
        return false;
    }
    if (type != REG_SZ) {
        debugLine(QStringLiteral("RegGetValue( %1 ) found type unhandled %2").arg(subKey, QString::number(type)));
        return false;
    }
    // The size includes the terminating zero: "C:\A" comes back as 10 bytes, that is 5 characters,
    // and the loop stops at length 4.
    const int chars = static_cast<int>(size / sizeof(WCHAR));
    int length = 0;
    while (length < chars && buffer[length])
        ++length;
    value = QString::fromUtf16(reinterpret_cast<const ushort*>(buffer), length);
    return true;
}

bool RegSet(HKEY root, const QString& subKey, const QString& valueName, const QString& text, QString* error)
{
    QString current;
    // A default value that is too long, not a string or unreadable stops the write here, before
    // the key is created or changed.
    if (!RegGet(root, subKey, current)) {
        if (error)
            *error = GetAddedString("registry.key.unread");
        return false;
    }
    // A missing value and an empty one look alike here, so an empty text is written rather than
    // taken as already present.
    if (!current.isEmpty() && current == text) {
        debugLine(QStringLiteral("RegSet( \"%1\" \"%2\" ): already correct").arg(subKey, text));
        return true;
    }

    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(root, WideText(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        debugLine(QStringLiteral("RegCreateKeyEx( %1 ): %2").arg(subKey, SystemErrorText(status)));
        if (error)
            *error = SystemErrorText(status);
        return false;
    }

    // utf16() keeps the terminating zero, which the value's size includes.
    status = RegSetValueExW(handle, WideText(valueName), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.utf16()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    if (status != ERROR_SUCCESS)
        debugLine(QStringLiteral("RegSetValueEx( %1 ): %2").arg(subKey, SystemErrorText(status)));
    else if (!current.isEmpty())
        debugLine(QStringLiteral("RegSet( %1 ): changed \"%2\" to \"%3\"").arg(subKey, current, text));
    else
        debugLine(QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(subKey, text));
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS && error)
        *error = SystemErrorText(status);
    return status == ERROR_SUCCESS;
}

bool RegDelete(HKEY root, const QString& subKey)
{
    const LSTATUS status = RegDeleteTreeW(root, WideText(subKey));
    if (status != ERROR_SUCCESS)
        debugLine(QStringLiteral("RegDeleteTree( %1 ): %2").arg(subKey, SystemErrorText(status)));
    // Finding nothing to delete counts as success, so a removal can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool RegRead(HKEY root, const QString& subKey, const QString& name, RegValue* value)
{
    *value = RegValue();
    // The first pass has no buffer and only asks for the size; the next one fetches the bytes. For
    // "ab" that is size 6, then 6 bytes read. If the value grows in between, ERROR_MORE_DATA
    // brings the new size and another pass.
    for (;;) {
        DWORD size = static_cast<DWORD>(value->data.size());
        DWORD type = REG_NONE;
        const LSTATUS status = RegGetValueW(root, WideText(subKey), WideText(name), RRF_RT_ANY, &type,
                                            value->data.isEmpty() ? nullptr : value->data.data(), &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            // The value may vanish between two passes; the buffer made for it must not remain
            // beside exists == false.
            value->data.clear();
            return true;
        }
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && value->data.isEmpty() && size > 0)) {
            value->data.resize(static_cast<int>(size));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            debugLine(QStringLiteral("RegGetValue( %1 [%2] ): %3").arg(subKey, name, SystemErrorText(status)));
            return false;
        }
        // Cuts the buffer to what was delivered, in case the value shrank since its size was
        // asked. A value of no bytes arrives here in the first pass and still counts as existing.
        value->data.resize(static_cast<int>(size));
        value->exists = true;
        value->type = type;
        return true;
    }
}

bool RegWrite(HKEY root, const QString& subKey, const QString& name, const RegValue& value, QString* error)
{
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(root, WideText(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        // The bytes go out as they are, with no terminating zero added; for string types
        // value.data must already hold it, as data from RegRead() does.
        status = RegSetValueExW(handle, WideText(name), 0, value.type,
                                reinterpret_cast<const BYTE*>(value.data.constData()),
                                static_cast<DWORD>(value.data.size()));
        RegCloseKey(handle);
    }
    if (status != ERROR_SUCCESS) {
        debugLine(QStringLiteral("RegWrite( %1 [%2] ): %3").arg(subKey, name, SystemErrorText(status)));
        if (error)
            *error = SystemErrorText(status);
    }
    return status == ERROR_SUCCESS;
}

bool RegRemoveValue(HKEY root, const QString& subKey, const QString& name)
{
    const LSTATUS status = RegDeleteKeyValueW(root, WideText(subKey), WideText(name));
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        debugLine(QStringLiteral("RegDeleteKeyValue( %1 [%2] ): %3").arg(subKey, name, SystemErrorText(status)));
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool RegKeyExists(HKEY root, const QString& subKey)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, WideText(subKey), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}
