/*
 * Checks the conversion between Windows-1252 bytes and Unicode in both directions, for single
 * characters and for whole texts. kHighRow gives the expected characters for 0x80 to 0x9F; every
 * other byte must keep its number as a code point. Bytes must survive the trip to text and back,
 * while characters without a byte come back as question marks.
 */
#include "platform/Codepage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavlo::codepage {
namespace {

// Windows' own table for the bytes where Windows-1252 differs from Latin-1; the undefined five map
// to the C1 code points with their own number.
constexpr char16_t kHighRow[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

TEST(Codepage, EveryByteDecodesToWindowsCharacter) {
    for (int b = 0; b < 256; ++b) {
        const char16_t expected = b >= 0x80 && b < 0xA0 ? kHighRow[b - 0x80] : char16_t(b);
        const char byte = char(b);
        EXPECT_EQ(toUnicode(QByteArrayView(&byte, 1)), QString(QChar(expected))) << "byte " << b;
        EXPECT_EQ(byteToUnicode(static_cast<unsigned char>(b)), expected) << "byte " << b;
        EXPECT_EQ(unicodeToByte(expected), b) << "byte " << b;
    }
}

TEST(Codepage, AnyByteSequenceRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    QByteArray twice = all + all;
    std::reverse(twice.begin(), twice.end());
    // These five bytes have no character in Windows-1252 and go through the C1 code points of the
    // same number, so that they too come back.
    for (const QByteArray& bytes : {all, twice, QByteArray("\x81\x8D\x8F\x90\x9D", 5)}) {
        EXPECT_EQ(fromUnicode(toUnicode(bytes)), bytes);
        EXPECT_EQ(toUnicode(bytes).size(), bytes.size());
    }
}

// A fast path for plain ASCII must not stop looking after a prefix.
TEST(Codepage, HighBytesFarIntoLongTextAreConverted) {
    // Places the one high byte first, around the 16-byte mark, and last in 4096 bytes, where a
    // check made in blocks could miss it.
    for (qsizetype at : {qsizetype(0), qsizetype(15), qsizetype(16), qsizetype(17), qsizetype(4095)}) {
        QByteArray bytes(4096, 'a');
        bytes[at] = '\x80';
        const QString text = toUnicode(bytes);
        ASSERT_EQ(text.size(), bytes.size());
        EXPECT_EQ(text[at], QChar(0x20AC)) << "at " << at;
        EXPECT_EQ(text[at == 0 ? 1 : 0], QChar(u'a'));
        EXPECT_EQ(fromUnicode(text), bytes) << "at " << at;
    }
}

TEST(Codepage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    struct Case {
        const char* what;
        QString text;
        QByteArray bytes;
    };
    // In D83D D83D DE00 the first unit has no partner and becomes one ?, then the valid pair
    // becomes another, so three units give two bytes.
    const Case cases[] = {
        {"A with macron", QString(QChar(0x0100)), "?"},
        {"C1 control that Windows-1252 does not hold", QString(QChar(0x0080)), "?"},
        {"C1 control 0x9F", QString(QChar(0x009F)), "?"},
        {"replacement character", QString(QChar(0xFFFD)), "?"},
        {"Cyrillic", QStringLiteral(u"\u0416x"), "?x"},
        {"surrogate pair is one character", QStringLiteral(u"a\U0001F600b"), "a?b"},
        {"lone high surrogate", QString(QChar(0xD83D)) + u'b', "?b"},
        {"lone low surrogate", QString(QChar(0xDE00)), "?"},
        {"two high surrogates then low", QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00), "??"},
        {"mixed", QStringLiteral(u"\u20AC\u00E4\u0100\u0160z"), QByteArray("\x80\xE4?\x8Az")},
        {"question mark itself", QStringLiteral("?"), "?"},
        {"empty", QString(), QByteArray()},
    };
    for (const Case& c : cases) EXPECT_EQ(fromUnicode(c.text), c.bytes) << c.what;
    for (char32_t c : {char32_t(0x0100), char32_t(0x0080), char32_t(0xFFFD), char32_t(0x1F600)})
        EXPECT_EQ(unicodeToByte(c), -1) << unsigned(c);
    // unicodeToByte answers -1 for a missing character, so a real question mark stays distinct
    // from the ? that fromUnicode puts in its place.
    EXPECT_EQ(unicodeToByte(U'?'), int('?'));
}

TEST(Codepage, NulBytesAreKept) {
    // The length is passed because a QByteArray made from the bare literal would end at the first
    // NUL.
    const QByteArray bytes("a\0b\0", 4);
    EXPECT_EQ(toUnicode(bytes).size(), 4);
    EXPECT_EQ(fromUnicode(toUnicode(bytes)), bytes);
}

}  // namespace
}  // namespace kavlo::codepage
