#pragma once
// Language files for tests and the demo: records built from texts, and a small display language
// file with compiled ("CStr", "Lg_") and other texts.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kavlo::testing {

// One 156-byte record: the location in Windows-1252 (at most 30 characters), the text's first 59
// units, every other byte zero.
QByteArray languageRecord(std::uint16_t nr, std::uint8_t lang, const QString& location, const QString& text);

// A Q72Flanguage.qzw of a few texts in English, German and French, complete as the language tool
// writes it: the language names in text 0, "CStr" texts (one with an escape, one with a combining
// mark), "Lg_" menu items and one text that is not compiled.
QByteArray sampleDisplayLanguageFile();

}  // namespace kavlo::testing
