/*
 * Tests a typed name character by character against this platform's forbidden set and, on refusal,
 * puts the rule text, with the list filled in, into the refusal text.
 */
#include "config/FolderName.h"
#include "strings/AddedStrings.h"

namespace {

#ifdef _WIN32
const char* const ForbiddenCharacters = "<>:\"|?*";
const char* const ForbiddenList = "\\ / < > : \" | ? *";
#else
const char* const ForbiddenCharacters = "";
const char* const ForbiddenList = "\\ /";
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
    // The character test would pass all three: neither forbidden set holds the dot, and an empty
    // name gives the loop nothing to check.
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
        verdict.message =
            GetAddedString("folder.refused").arg(name, GetAddedString("folder.rule").arg(QLatin1String(ForbiddenList)));
    return verdict;
}
