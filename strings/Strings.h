#pragma once

#include <QString>
#include <QStringList>

// The multilingual text table: one list of texts per language, entry N of a list being the
// text with id N. Loaded once from "translation.csv"; lists are only ever appended to.
constexpr int LanguageCount = 15;

extern QStringList TranslationColumns[LanguageCount];

// Reads folder + "translation.csv" (folder ends with "/") into TranslationColumns, and the
// texts added beside it from the same folder (see AddedStrings.h).
void LoadTranslations(const QString& folder);

// Text of an id in the current language, else its English text, else an empty text.
QString GetString(int id);

// Row-0 text of a language (its name as shown in the language chooser).
QString LanguageName(int index);

unsigned CurrentLanguage();
void SetCurrentLanguage(unsigned index);
