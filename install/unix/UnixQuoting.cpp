/*
 * Escapes text by replacing single characters, so that a shell or a desktop entry reads the
 * original value back. The shell functions build on each other: ShellWord falls back on
 * ShellQuoted, which wraps the result of EscapedInDoubleQuotes. An Exec argument passes through
 * both the shell quoting and the desktop entry escaping.
 */
#include "install/unix/UnixQuoting.h"

namespace UnixQuoting {

QString EscapedInDoubleQuotes(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size() + 8);
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString ShellQuoted(const QString& value)
{
    return QLatin1Char('"') + EscapedInDoubleQuotes(value) + QLatin1Char('"');
}

QString ShellWord(const QString& value)
{
    // Written unquoted, an empty value would vanish from the command and shift the arguments after
    // it.
    if (value.isEmpty())
        return QStringLiteral("\"\"");
    for (const QChar c : value) {
        const ushort u = c.unicode();
        // This lists what may stay bare, so a character missing here, such as "~" or "*", leads to
        // quoting.
        const bool literal = u > 127 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                             || QStringLiteral("_@%+=:,./-").contains(c);
        if (!literal)
            return ShellQuoted(value);
    }
    return value;
}

QString DesktopEntryString(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            escaped += QStringLiteral("\\s");
        else
            escaped += c;
    }
    return escaped;
}

QString DesktopEntryExecArgument(const QString& value)
{
    // Characters that make an Exec argument need double quotes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#`()");
    bool needsQuotes = value.isEmpty();
    for (const QChar c : value)
        needsQuotes = needsQuotes || reserved.contains(c);
    // The quoting has to come first, because its backslashes must themselves be doubled: a$b
    // becomes "a\$b" here and "a\\$b" after the string escapes. 100% needs no quotes and ends as
    // 100%%.
    QString argument = needsQuotes ? ShellQuoted(value) : value;
    // The string escapes apply before the quoting rule; "%" starts a field code.
    argument = DesktopEntryString(argument);
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return argument;
}

} // namespace UnixQuoting
