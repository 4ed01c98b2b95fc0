#pragma once

#include <QString>

// Texts added to the installer after the first text table, in all languages: one text per line
// of "translation_added.csv" (UTF-8), "key~English~French~..." in the columns' order of
// translation.csv. The text of key in the current language, else its English text; the key
// itself when the table does not have it.
QString GetAddedString(const char* key);
