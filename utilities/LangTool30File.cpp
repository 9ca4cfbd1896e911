/*
 * Converts between fixed-size language records and the strings the tool works with, for single
 * records and whole files. The bytes from readlangfile() can go to readlangbytes(), which cuts
 * them into records for decoderecord(). In the other direction saverecord() picks the text,
 * encoderecord() packs it and writelangbytes() lays the records out in file order. Numbers, codes
 * and text lengths are limited in both directions.
 */
#include "utilities/LangTool30File.h"

#include <algorithm>
#include <cstring>

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo::languagetool {

langtext decoderecord(const langentry& e) {
    langtext t;
    t.nr = std::min<std::uint16_t>(e.nr, textcount - 1);
    t.lang = std::min<std::uint8_t>(e.lang, languagecount - 1);
    // The search is bounded by the field, so a location without a zero uses all its bytes.
    const void* zero = std::memchr(e.location, 0, sizeof e.location);
    const std::size_t loclen =
        zero ? std::size_t(static_cast<const char*>(zero) - e.location) : sizeof e.location;
    t.location = codepage::toUnicode(QByteArrayView(e.location, qsizetype(loclen)));
    t.reference = e.reference;
    std::size_t n = 0;
    while (n < std::size_t(maxtext) && e.text[n] != 0) ++n;
    t.text = QString(reinterpret_cast<const QChar*>(e.text), qsizetype(n));
    return t;
}

std::vector<langtext> readlangbytes(QByteArrayView bytes) {
    std::vector<langtext> out;
    const std::size_t count = std::size_t(bytes.size()) / sizeof(langentry);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        langentry e;
        // Copied out because the bytes at this offset need not be aligned for a langentry.
        std::memcpy(&e, bytes.data() + i * sizeof e, sizeof e);
        out.push_back(decoderecord(e));
    }
    return out;
}

std::optional<QByteArray> readlangfile(const QString& path) {
    return files::readRegularFile(path, std::int64_t(recordcount) * std::int64_t(sizeof(langentry)));
}

langentry encoderecord(std::uint16_t nr, std::uint8_t lang, const QString& location, const QString& text) {
    langentry e;
    // Zeroes the padding, the reference, which is not set below, and the unused ends of both
    // fields.
    std::memset(&e, 0, sizeof e);
    e.nr = std::min<std::uint16_t>(nr, textcount - 1);
    e.lang = std::min<std::uint8_t>(lang, languagecount - 1);
    // Cut twice, first by UTF-16 units and then by bytes, in case the conversion yields more bytes
    // than units.
    const QByteArray loc = codepage::fromUnicode(QStringView(location).left(maxlocation)).left(maxlocation);
    if (!loc.isEmpty()) std::memcpy(e.location, loc.constData(), std::size_t(loc.size()));
    const QStringView t = QStringView(text).left(maxtext);
    if (!t.isEmpty()) std::memcpy(e.text, t.utf16(), std::size_t(t.size()) * sizeof(char16_t));
    return e;
}

langentry saverecord(int nr, int lang, const QString& location, const QString& english, const QString& own) {
    const auto blank = [](const QString& t) { return t.isEmpty() || t == QLatin1String(" "); };
    QString text;
    if (!blank(english)) {
        text = own.left(maxtext);
        if (blank(text)) text = english.left(maxtext);
    }
    // Clamped before the cast: language 256 becomes 31, while a bare cast would wrap it to 0,
    // which is English.
    return encoderecord(std::uint16_t(std::clamp(nr, 0, textcount - 1)), std::uint8_t(std::clamp(lang, 0, languagecount - 1)),
                        location, text);
}

QByteArray writelangbytes(const std::function<langentry(int nr, int lang)>& make) {
    QByteArray out;
    out.reserve(qsizetype(recordcount * sizeof(langentry)));
    // The place of a record follows from its keys: text 5 of code 2 is record 2 * 2048 + 5 = 4101,
    // counted from 0.
    for (int lang = 0; lang < languagecount; ++lang) {
        for (int nr = 0; nr < textcount; ++nr) {
            const langentry e = make(nr, lang);
            out.append(reinterpret_cast<const char*>(&e), qsizetype(sizeof e));
        }
    }
    return out;
}

QString languagename(int code) {
    // The names are UTF-8. A hex escape takes in all hex digits after it, so a letter from a to f
    // directly behind one needs a split literal.
    static const char* const names[languagelistcount] = {
        "English",          "Deutsch",     "Francais",         "Slovak",     "Chinese",   "Taiwan",
        "Portugues",        "Espagnol",    "Netherland",       "Thai",       "Russian",   "Italiano",
        "Poland",           "Czech",       "Slovenia",         "Croatia",    "Korean",    "*Svenska",
        "*Norwegisch",      "*Finnish",    "*D\xc3\xa4nisch",  "*Ungarisch", "*Serbisch", "*Indonesisch",
        "*Bulgarisch",      "*Griechisch", "*T\xc3\xbcrkisch", "*Arabisch",  "*Indisch",  "*Japanisch",
        "*Hebr\xc3\xa4isch"};
    if (code < 0 || code >= languagelistcount) return {};
    return QString::fromUtf8(names[code]);
}

}  // namespace kavlo::languagetool
