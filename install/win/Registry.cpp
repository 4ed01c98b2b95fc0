#include "install/win/Registry.h"

#include <QByteArray>
#include <QDebug>

namespace {

constexpr DWORD ValueBufferSize = 1000;

void debugLine(const QString& line)
{
    qDebug().noquote() << line;
}

} // namespace

bool RegGet(HKEY root, const QString& subKey, QString& value)
{
    char buffer[ValueBufferSize];
    DWORD size = ValueBufferSize;
    DWORD type = REG_NONE;
    const QByteArray key = subKey.toUtf8();
    const LSTATUS status = RegGetValueA(root, key.constData(), nullptr, RRF_RT_ANY, &type, buffer, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        debugLine(QStringLiteral("RegGetValue( %1 ) : %2").arg(subKey, SystemErrorText(status)));
        return false;
    }
    if (type != REG_SZ) {
        debugLine(QStringLiteral("RegGetValue( %1 ) found type unhandled %2").arg(subKey, QString::number(type)));
        return false;
    }
    value = QString::fromUtf8(buffer, static_cast<int>(qstrnlen(buffer, size)));
    return true;
}

void RegSet(HKEY root, const QString& subKey, const QString& valueName, const QString& text)
{
    QString current;
    if (!RegGet(root, subKey, current))
        return;
    if (!current.isEmpty() && current == text) {
        debugLine(QStringLiteral("RegSet( \"%1\" \"%2\" ): already correct").arg(subKey, text));
        return;
    }

    const QByteArray key = subKey.toUtf8();
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExA(root, key.constData(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        debugLine(QStringLiteral("RegCreateKeyEx( %1 ): %2").arg(subKey, SystemErrorText(status)));
        return;
    }

    const QByteArray name = valueName.toUtf8();
    const QByteArray data = text.toUtf8();  // constData() keeps the terminating zero
    status = RegSetValueExA(handle, name.constData(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.constData()),
                            static_cast<DWORD>(data.size() + 1));
    if (status != ERROR_SUCCESS)
        debugLine(QStringLiteral("RegSetValueEx( %1 ): %2").arg(subKey, SystemErrorText(status)));
    else if (!current.isEmpty())
        debugLine(QStringLiteral("RegSet( %1 ): changed \"%2\" to \"%3\"").arg(subKey, current, text));
    else
        debugLine(QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(subKey, text));
    RegCloseKey(handle);
}

void RegDelete(HKEY root, const QString& subKey)
{
    const QByteArray key = subKey.toUtf8();
    const LSTATUS status = RegDeleteTreeA(root, key.constData());
    if (status != ERROR_SUCCESS)
        debugLine(QStringLiteral("RegDeleteTree( %1 ): %2").arg(subKey, SystemErrorText(status)));
}
