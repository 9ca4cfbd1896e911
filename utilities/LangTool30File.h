#pragma once
// The language tool's side of the language file: its reader with the tool's clamps and its writer
// of complete files (every language code 0..31 with every text number 0..2047, in that order).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shared/QZ30Language.h"

namespace kavlo::languagetool {

constexpr int textcount = 2048;
constexpr int languagecount = 32;
constexpr int maxlocation = 30;  // characters the writer keeps
constexpr int maxtext = 59;
constexpr int recordcount = textcount * languagecount;

// One record as the tool reads it.
struct langtext {
    std::uint16_t nr = 0;   // 0..2047 (larger numbers count as 2047)
    std::uint8_t lang = 0;  // 0..31 (larger codes count as 31)
    QString location;       // up to the first zero of the 31 bytes, Windows-1252
    std::uint16_t reference = 0;
    QString text;  // up to the first zero, at most 59 units
};

langtext decoderecord(const langentry& e);
// Every whole record of the bytes, in file order; a trailing partial record is left out.
std::vector<langtext> readlangbytes(QByteArrayView bytes);
// The bytes of a language file up to what a complete one holds (recordcount records); nothing when
// it cannot be opened or is no regular file. A larger file is read no further.
std::optional<QByteArray> readlangfile(const QString& path);

// A record with the location's first 30 characters in Windows-1252 and the text's first 59 units;
// every byte that no field sets is zero.
langentry encoderecord(std::uint16_t nr, std::uint8_t lang, const QString& location, const QString& text);

// The record "Save" writes for a text of a row: empty when the English text is empty or one blank
// (whatever the language's own cell holds), else the language's text, or the English one where
// that is empty or one blank (the English fallback).
langentry saverecord(int nr, int lang, const QString& location, const QString& english, const QString& own);

// A complete file of 65,536 records: make(nr, lang) for every code 0..31, numbers 0..2047 within.
QByteArray writelangbytes(const std::function<langentry(int nr, int lang)>& make);

// The language list: the code is the position; code 31 has no entry.
constexpr int languagelistcount = 31;
QString languagename(int code);  // empty for 31 and beyond

}  // namespace kavlo::languagetool
