#pragma once

#include <QString>

// The second text table: the installer's own texts that the original table does not hold, by
// key, in the same 15 languages. Read from "translation_added.csv" (UTF-8): one text per line,
// "key~English~Français~…", the languages in the order of the original table's columns; no
// quoting, no escapes, a text never holds "~" or a line break. Lines that are empty or start
// with "#" are skipped.

// Reads folder + "translation_added.csv" (folder ends with "/") and puts it in place of the
// texts read before. A file that cannot be opened leaves them as they are.
void LoadAddedStrings(const QString& folder);

// The text of key in the current language, else its English text, else an empty text.
QString GetAddedString(const char* key);

// The text of key in one language (0 to 14), without falling back; empty when there is none.
QString AddedStringIn(const char* key, int language);

// Every key of the table, in file order.
QStringList AddedStringKeys();
