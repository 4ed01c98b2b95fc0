#pragma once

#include <QString>

// Quoting of values for the texts the Unix managers generate: shell commands and scripts, and
// desktop entries. Plain text functions without any other dependency, so that every layer (and
// every platform's build) can use them.
namespace UnixQuoting {

// The value as one double-quoted shell word: ShellQuoted("a b") is "\"a b\"", and ", $, `
// and \ inside are escaped so that they stay literal.
QString ShellQuoted(const QString& value);
// The text that goes between a pair of shell double quotes: ", $, ` and \ escaped.
QString EscapedInDoubleQuotes(const QString& value);
// The value as one shell word where it stands unquoted: unchanged when it holds only
// characters the shell takes literally, ShellQuoted otherwise.
QString ShellWord(const QString& value);

// A value of a desktop entry string key: backslash, line feed, tab, carriage return and a
// leading blank escaped.
QString DesktopEntryString(const QString& value);
// A value as one argument of a desktop entry's Exec key: double-quoted when it holds a
// reserved character, then escaped as a string value, "%" doubled.
QString DesktopEntryExecArgument(const QString& value);

} // namespace UnixQuoting
