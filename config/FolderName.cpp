#include "config/FolderName.h"

namespace {

#ifdef _WIN32
const char* const ForbiddenCharacters = "<>:\"|?*";
const char* const ForbiddenRule = "without \\ / < > : \" | ? * or control characters";
#else
const char* const ForbiddenCharacters = "";
const char* const ForbiddenRule = "without \\ / or control characters";
#endif

bool IsForbidden(QChar c)
{
    if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
        return true;
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return true;
    return QLatin1String(ForbiddenCharacters).contains(c);
}

bool IsPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (IsForbidden(c))
            return false;
    }
    return true;
}

}  // namespace

FolderNameVerdict ValidateFolderName(const QString& name)
{
    FolderNameVerdict verdict;
    verdict.valid = IsPlainName(name);
    if (!verdict.valid)
        verdict.message = QStringLiteral("\"%1\" cannot be used as the folder name: enter one folder name, %2, "
                                         "other than \".\" and \"..\".")
                              .arg(name, QLatin1String(ForbiddenRule));
    return verdict;
}
