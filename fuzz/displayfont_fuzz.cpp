// Arbitrary bytes as a font file for the display preview, then texts drawn with it: the first part
// of the input is the font, the rest a UTF-16 text (also run as the first 59 units of the font
// bytes). Nothing may be drawn outside the strip, and the strip keeps its size and format.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utilities/LangTool30Font.h"

#define CHECK(cond)                                                                                  \
    do {                                                                                             \
        if (!(cond)) {                                                                               \
            std::fprintf(stderr, "displayfont_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)

using namespace kavlo::languagetool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Split at the first 0xFF byte: font before, text after.
    std::size_t split = 0;
    while (split < size && data[split] != 0xFF) ++split;
    static TDisplayFont* font = new TDisplayFont;
    font->reset();
    font->loadbytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(split)));
    for (int c = 0; c < 65536; c += 97)
        CHECK(font->width(char16_t(c)) == 0 || font->width(char16_t(c)) == 8 ||
              font->width(char16_t(c)) == 16);
    QString text;
    for (std::size_t i = split + 1; i + 1 < size; i += 2) {
        char16_t u;
        std::memcpy(&u, data + i, 2);
        text += QChar(u);
    }
    QImage strip = TDisplayFont::newstrip();
    font->renderstrip(text, strip);
    CHECK(strip.width() == TDisplayFont::stripwidth && strip.height() == TDisplayFont::stripheight);
    CHECK(strip.format() == QImage::Format_Mono);
    font->renderstrip(QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(split)), strip);
    return 0;
}
