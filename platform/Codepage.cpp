/*
 * Converts text between Windows-1252 bytes and UTF-16 with two lookup tables, one for each
 * direction. The tables are built from iconv on first need and are read-only from then on. Both
 * string conversions first scan for the part that needs no table, so plain text never touches
 * them.
 */
#include "platform/Codepage.h"

#include <iconv.h>
#include <array>
#include <cerrno>
#include <cstdio>

namespace kavlo::codepage {

namespace {

struct Tables {
    std::array<char16_t, 256> toUni{};
    // '?' where the code page has no byte for the character; that is also the byte of '?' itself.
    std::array<unsigned char, 0x10000> fromUni{};

    Tables() {
        for (int b = 0; b < 256; ++b) toUni[b] = char16_t(b);
        // Ask glibc once per byte. The bytes it rejects are the undefined ones, which keep U+00xx.
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1252");
        if (cd == iconv_t(-1)) {
            std::fprintf(stderr, "kavlo: no Windows-1252 converter in iconv; bytes 0x80-0x9F read as C1\n");
        } else {
            for (int b = 0; b < 256; ++b) {
                char in[1] = {char(b)};
                unsigned char out[4] = {};
                char* inp = in;
                char* outp = reinterpret_cast<char*>(out);
                size_t inLeft = 1, outLeft = sizeof out;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                // Only a result of exactly one UTF-16 unit is taken; otherwise the byte keeps the
                // identity value set above.
                if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) && outLeft == 2)
                    toUni[b] = char16_t(out[0] | (out[1] << 8));
            }
            iconv_close(cd);
        }
        fromUni.fill('?');
        // Inverts toUni, so it must run after that table is complete and after the fill with '?'.
        for (int b = 0; b < 256; ++b) fromUni[toUni[b]] = static_cast<unsigned char>(b);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

QString toUnicode(QByteArrayView bytes) {
    // Outside 0x80-0x9F the code page agrees with Latin-1, which Qt converts fast.
    QString s = QString::fromLatin1(bytes);
    // The mask keeps the top three bits, so only 0x80-0x9F compare equal to 0x80; 0xA0 stays 0xA0.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && (p[i] & 0xE0) != 0x80) ++i;
    if (i == n) return s;
    const Tables& t = tables();
    QChar* out = s.data();
    for (; i < n; ++i)
        if ((p[i] & 0xE0) == 0x80) out[i] = QChar(t.toUni[p[i]]);
    return s;
}

QByteArray fromUnicode(QStringView text) {
    const qsizetype n = text.size();
    const char16_t* p = text.utf16();
    qsizetype i = 0;
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) return text.toLatin1();

    const Tables& t = tables();
    // One byte per UTF-16 unit is the upper limit; each surrogate pair takes one byte less, hence
    // the truncate at the end.
    QByteArray out(n, Qt::Uninitialized);
    char* o = out.data();
    for (qsizetype k = 0; k < i; ++k) o[k] = char(p[k]);
    qsizetype w = i;
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            o[w++] = '?';
            ++i;
            continue;
        }
        o[w++] = char(t.fromUni[c]);
    }
    out.truncate(w);
    return out;
}

char16_t byteToUnicode(unsigned char byte) {
    return tables().toUni[byte];
}

int unicodeToByte(char32_t c) {
    if (c > 0xFFFF) return -1;
    const Tables& t = tables();
    const unsigned char b = t.fromUni[c];
    // Mapping back tells a real '?' from the filler: U+4E00 finds '?', which maps to U+003F, so
    // the answer is -1.
    return t.toUni[b] == c ? b : -1;
}

}  // namespace kavlo::codepage
