// Text and number conversions of the base component.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <climits>
#include <cstdio>
#include <limits>
#include <random>

#include <QDateTime>
#include <QLocale>

#include "package/CombiningMarks.h"
#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "testing/EnvGuard.h"

namespace kavlo {
namespace {

using namespace Qt::StringLiterals;

QString units(std::initializer_list<char16_t> list) {
    QString s;
    for (char16_t c : list) s.append(QChar(c));
    return s;
}

QByteArray bytes(std::initializer_list<unsigned char> list) {
    QByteArray b;
    for (unsigned char c : list) b.append(char(c));
    return b;
}

// Every UTF-16 unit once, lone surrogates and U+0000 included.
QString allUnits() {
    QString s(65536, Qt::Uninitialized);
    for (int c = 0; c < 65536; ++c) s[c] = QChar(char16_t(c));
    return s;
}

class BasicConv : public ::testing::Test {
protected:
    TQZ3xBasic basic;
};

// --- ini-safe hex form ---

TEST_F(BasicConv, Uni2HexWritesFourUpperCaseDigitsPerUnit) {
    struct Case {
        QString text;
        const char* hex;
    } cases[] = {
        {QString(), "__hex__"},
        {units({u'A', 0x00FC}), "__hex__004100FC"},
        {units({0x0000}), "__hex__0000"},
        {units({0xFFFF, 0xabcd}), "__hex__FFFFABCD"},
        {units({0xD83D, 0xDE00}), "__hex__D83DDE00"},  // a pair stays two units
    };
    for (const Case& c : cases) EXPECT_EQ(basic.uni2hex(c.text), QByteArray(c.hex)) << c.hex;
}

TEST_F(BasicConv, Hex2UniReadsGroupsOfFour) {
    struct Case {
        QByteArray in;
        QString out;
    } cases[] = {
        {"__hex__", QString()},
        {"__hex__004G", u"?"_s},
        {"__hex__004100FC", units({u'A', 0x00FC})},
        {"__hex__00e9", units({0x00E9})},           // lower-case digits
        {"__hex__0041004", units({u'A', 0x0004})},  // short last group
        {"__hex__00410", units({u'A', 0x0000})},
        {"__hex__0041zz", u"A?"_s},
        {"__hex__ 041", u"?"_s},  // blanks and signs are not digits
        {"__hex__+041", u"?"_s},
        {"__hex__-041", u"?"_s},
        {"__hex__0x41", u"?"_s},
        {"__hex__D83DDE00", units({0xD83D, 0xDE00})},
        {"__hex__FFFF0000", units({0xFFFF, 0x0000})},
        // no prefix: taken as UTF-8
        {"abc", u"abc"_s},
        {"", QString()},
        {"__hex_", u"__hex_"_s},
        {"__HEX__0041", u"__HEX__0041"_s},
        {"_hex__0041", u"_hex__0041"_s},
        {bytes({0xC3, 0xA9}), units({0x00E9})},
    };
    for (const Case& c : cases) EXPECT_EQ(basic.hex2uni(c.in), c.out) << c.in.toStdString();

    // A short last group ends at the end of the input, not at the digits that follow in memory.
    static const char memory[] = "__hex__00410042";
    EXPECT_EQ(basic.hex2uni(QByteArray::fromRawData(memory, 13)), units({u'A', 0x0000}));
    EXPECT_EQ(basic.hex2uni(QByteArray::fromRawData(memory, 7)), QString());
}

TEST_F(BasicConv, HexFormRoundTripsEveryUnit) {
    const QString all = allUnits();
    const QByteArray hex = basic.uni2hex(all);
    ASSERT_EQ(hex.size(), 7 + 4 * 65536);
    EXPECT_EQ(basic.hex2uni(hex), all);
    // and back to the same bytes
    EXPECT_EQ(basic.uni2hex(basic.hex2uni(hex)), hex);
}

// --- UTF-8 form ---

TEST_F(BasicConv, Uni2UtfEncodesEachUnitByItself) {
    struct Case {
        QString text;
        QByteArray utf;
    } cases[] = {
        {QString(), QByteArray()},
        {units({0x0000}), bytes({0x00})},
        {units({0x007F}), bytes({0x7F})},
        {units({0x0080}), bytes({0xC2, 0x80})},
        {units({0x00E9}), bytes({0xC3, 0xA9})},
        {units({0x07FF}), bytes({0xDF, 0xBF})},
        {units({0x0800}), bytes({0xE0, 0xA0, 0x80})},
        {units({0x20AC}), bytes({0xE2, 0x82, 0xAC})},
        {units({0xFFFF}), bytes({0xEF, 0xBF, 0xBF})},
        // U+1F600 as its pair: two three-byte sequences, as the controllers take it
        {units({0xD83D, 0xDE00}), bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        {units({u'a', 0x00E9, 0x20AC, u'z'}), bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'z'})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(basic.uni2utf(c.text), c.utf) << c.utf.toHex().toStdString();
        EXPECT_EQ(basic.utf2uni(c.utf), c.text) << c.utf.toHex().toStdString();
    }
}

TEST_F(BasicConv, UtfFormRoundTripsEveryUnit) {
    const QString all = allUnits();
    const QByteArray utf = basic.uni2utf(all);
    EXPECT_EQ(utf.size(), 128 * 1 + (0x800 - 0x80) * 2 + (0x10000 - 0x800) * 3);
    EXPECT_EQ(basic.utf2uni(utf), all);
    // One by one as well, so that no unit depends on its neighbours to come back.
    for (int c = 0; c < 65536; ++c) {
        const QString one{QChar(char16_t(c))};
        ASSERT_EQ(basic.utf2uni(basic.uni2utf(one)), one) << c;
    }
}

TEST_F(BasicConv, Utf2UniTakesMalformedBytesAsThemselves) {
    struct Case {
        const char* what;
        QByteArray in;
        QString out;
    } cases[] = {
        {"stray continuation", bytes({0x80}), units({0x0080})},
        {"stray continuations", bytes({'a', 0xBF, 0x80, 'b'}), units({u'a', 0x00BF, 0x0080, u'b'})},
        {"two-byte lead at end", bytes({'x', 0xC3}), units({u'x', 0x00C3})},
        {"three-byte lead at end", bytes({0xE2}), units({0x00E2})},
        {"three-byte cut after two", bytes({0xE2, 0x82}), units({0x00E2, 0x0082})},
        // An 8-bit text: the next letter must not be swallowed as a continuation.
        {"latin-1 word", bytes({'M', 0xFC, 'l', 'l', 'e', 'r'}), u"M\u00FCller"_s},
        {"latin-1 e-acute", bytes({0xE9, 't', 0xE9}), units({0x00E9, u't', 0x00E9})},
        {"two-byte lead then ascii", bytes({0xC3, 'A'}), units({0x00C3, u'A'})},
        {"three-byte lead, bad third", bytes({0xE2, 0x82, 'A'}), units({0x00E2, 0x0082, u'A'})},
        {"overlong NUL", bytes({0xC0, 0x80}), units({0x00C0, 0x0080})},
        {"overlong slash", bytes({0xC0, 0xAF}), units({0x00C0, 0x00AF})},
        {"overlong three-byte", bytes({0xE0, 0x80, 0xAF}), units({0x00E0, 0x0080, 0x00AF})},
        {"four-byte sequence", bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        {"largest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), units({0xDBFF, 0xDFFF})},
        {"four-byte beyond U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}),
         units({0x00F4, 0x0090, 0x0080, 0x0080})},
        {"four-byte overlong", bytes({0xF0, 0x80, 0x80, 0x80}), units({0x00F0, 0x0080, 0x0080, 0x0080})},
        {"four-byte cut", bytes({0xF0, 0x9F, 0x98}), units({0x00F0, 0x009F, 0x0098})},
        {"five-byte lead", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
         units({0x00F8, 0x0088, 0x0080, 0x0080, 0x0080})},
        {"0xFE 0xFF", bytes({0xFE, 0xFF}), units({0x00FE, 0x00FF})},
        {"NUL inside", bytes({'a', 0x00, 'b'}), units({u'a', 0x0000, u'b'})},
        {"three-byte surrogate", bytes({0xED, 0xB8, 0x80}), units({0xDE00})},
    };
    for (const Case& c : cases) EXPECT_EQ(basic.utf2uni(c.in), c.out) << c.what;
}

TEST_F(BasicConv, Utf2UniStopsAtTheEndOfTheInput) {
    // The bytes after the input would complete the sequence: they must not be read.
    static const char memory[] = "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9";
    struct Case {
        int offset, size;
        QString out;
    } cases[] = {
        {0, 3, units({0x00F0, 0x009F, 0x0098})},
        {0, 1, units({0x00F0})},
        {4, 2, units({0x00E2, 0x0082})},
        {4, 1, units({0x00E2})},
        {7, 1, units({0x00C3})},
        {4, 3, units({0x20AC})},
    };
    for (const Case& c : cases) {
        const QByteArray b = QByteArray::fromRawData(memory + c.offset, c.size);
        EXPECT_EQ(basic.utf2uni(b), c.out) << c.offset << "+" << c.size;
        EXPECT_EQ(basic.hex2uni(b), c.out) << c.offset << "+" << c.size;
    }
}

TEST_F(BasicConv, Utf2UniDecodesLongInputWhole) {
    // 1,023 bytes and more: nothing is cut off.
    for (int units3 : {341, 342, 2000}) {
        QString text;
        for (int i = 0; i < units3; ++i) text.append(QChar(char16_t(0x20AC + i % 7)));
        text.append(u'!');
        const QByteArray utf = basic.uni2utf(text);
        ASSERT_EQ(utf.size(), 3 * units3 + 1);
        EXPECT_EQ(basic.utf2uni(utf), text) << utf.size();
    }
}

TEST_F(BasicConv, Utf2UniOfRandomBytesStaysInBounds) {
    // Arbitrary bytes must decode without reading past the end (the sanitizers watch), and every
    // byte must end up in the result: no more units than bytes, and pure 8-bit input comes back.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        QByteArray b(int(rng() % 12), Qt::Uninitialized);
        // Mostly bytes with the high bit set, so leads, continuations and cut sequences meet.
        for (char& c : b) c = char(rng() % 4 ? 0x80 | (rng() & 0x7F) : rng() & 0xFF);
        const QString s = basic.utf2uni(b);
        ASSERT_LE(s.size(), b.size()) << b.toHex().toStdString();
        ASSERT_EQ(s.isEmpty(), b.isEmpty()) << b.toHex().toStdString();
    }
    for (int c = 0x80; c < 0x100; ++c) {
        const QByteArray b(1, char(c));
        EXPECT_EQ(basic.utf2uni(b), QString(QChar(char16_t(c)))) << c;
    }
}

// --- escape sequences ---

TEST_F(BasicConv, DecodeEscResolvesSequences) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {u"a\\nb\\\\"_s, u"a\nb\\"_s},
        {u"a\\q"_s, u"aq"_s},
        {u"end\\"_s, u"end"_s},
        {u"\\"_s, QString()},
        {QString(), QString()},
        {u"\\r\\t\\n"_s, u"\r\t\n"_s},
        {u"\\\\n"_s, u"\\n"_s},
        {u"\\\\\\\\"_s, u"\\\\"_s},
        {u"plain"_s, u"plain"_s},
        // a unit above 127 is copied and leaves the escape pending
        {units({u'\\', 0x00E9, u'n'}), units({0x00E9, u'\n'})},
        {units({u'\\', 0x20AC, 0x00FC, u'\\'}), units({0x20AC, 0x00FC, u'\\'})},
        {units({u'\\', 0x00E9}), units({0x00E9})},
        {u"\\N\\R"_s, u"NR"_s},  // only lower case letters are escapes
    };
    for (const Case& c : cases) EXPECT_EQ(basic.decodeESC(c.in), c.out) << c.in.toStdString();
}

// --- combining marks ---

TEST_F(BasicConv, CombiningTableHoldsExactlyTheList) {
    int flagged = 0;
    int first = -1, last = -1;
    for (int c = 0; c < 65536; ++c) {
        if (basic.decodeCG2idx(char16_t(c))) {
            ++flagged;
            if (first < 0) first = c;
            last = c;
        }
    }
    EXPECT_EQ(flagged, 1037);
    EXPECT_EQ(first, 0x0300);
    EXPECT_EQ(last, 0xFE2F);
    for (std::uint16_t c : kCombiningMarks) EXPECT_TRUE(basic.decodeCG2idx(c)) << std::hex << c;

    struct Case {
        char16_t c;
        bool mark;
    } cases[] = {
        {0x1734, true},  {0x0301, true},  {0x0488, true},  {0x20DD, true},  // Me
        {0x0CBF, false}, {0x0CC6, false}, {0x02FF, false}, {0xFE30, false}, {0x0000, false},
        {0xFFFF, false}, {0x0008, false}, {u'e', false},   {0xD800, false}, {0xDFFF, false},
    };
    for (const Case& c : cases) EXPECT_EQ(basic.decodeCG2idx(c.c), c.mark) << std::hex << int(c.c);

    // The table is one per program: a second object sees the same flags.
    TQZ3xBasic other;
    EXPECT_TRUE(other.decodeCG2idx(0x1734));
    EXPECT_FALSE(other.decodeCG2idx(0x0CBF));
}

TEST_F(BasicConv, DecodeCg2MarksCombiningUnits) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {units({u'e', 0x0301}), units({u'e', 0x08, 0x0301})},
        {units({0x0CBF}), units({0x0CBF})},
        {units({0x0301, 0x0302}), units({0x08, 0x0301, 0x08, 0x0302})},
        {units({u'a', 0x0300, u'b', 0xFE2F}), units({u'a', 0x08, 0x0300, u'b', 0x08, 0xFE2F})},
        {units({0x08, u'x'}), units({0x08, u'x'})},  // a BS already there is left alone
        {u"Station 12"_s, u"Station 12"_s},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(basic.decodeCG2(c.in), c.out) << c.in.toStdString();
}

TEST_F(BasicConv, StationNameReplyBytes) {
    // What a controller gets for a station name: marks first, then the UTF-8 form.
    const QString name = units({u'C', u'a', u'f', u'e', 0x0301});
    EXPECT_EQ(basic.uni2utf(basic.decodeCG2(name)), bytes({'C', 'a', 'f', 'e', 0x08, 0xCC, 0x81}));
}

// --- numbers ---

TEST_F(BasicConv, BcdToInt) {
    struct Case {
        std::uint32_t v;
        int out;
        bool bad;
    } cases[] = {
        {0x00000000, 0, false},        {0x00001234, 1234, false},
        {0x00000059, 59, false},       {0x99999999, 99999999, false},
        {0x12345678, 12345678, false}, {0x0000001A, 20, true},  // the sum still uses the nibble's value
        {0x000000F0, 150, true},       {0xA0000000, 100000000, true},
        {0xFFFFFFFF, 166666665, true},
    };
    for (const Case& c : cases) {
        for (bool before : {false, true}) {
            bool bad = before;
            EXPECT_EQ(basic.BCDtoInt(c.v, bad), c.out) << std::hex << c.v;
            EXPECT_EQ(bad, c.bad) << std::hex << c.v << " flag before " << before;
        }
    }
}

TEST_F(BasicConv, DezToBcdRoundTripsThroughBcdToInt) {
    struct Case {
        std::uint8_t v, bcd;
    } cases[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {59, 0x59}, {99, 0x99}};
    for (const Case& c : cases) EXPECT_EQ(basic.DezToBCD(c.v), c.bcd) << int(c.v);
    for (int v = 0; v <= 99; ++v) {
        bool bad = true;
        EXPECT_EQ(basic.BCDtoInt(basic.DezToBCD(std::uint8_t(v)), bad), v);
        EXPECT_FALSE(bad) << v;
    }
}

TEST_F(BasicConv, HexToInt) {
    struct Case {
        QString in;
        int out;
    } cases[] = {
        {u"0"_s, 0},
        {u"ff"_s, 255},
        {u"FF"_s, 255},
        {u"aBcD"_s, 0xABCD},
        {u"7FFFFFFF"_s, INT_MAX},
        {u"80000000"_s, INT_MIN},
        {u"FFFFFFFF"_s, -1},
        {u"FFFFFFFE"_s, -2},
        {u"00000010"_s, 16},
        {u"123456789"_s, 0},  // more than eight digits
        {u"000000001"_s, 0},
        {u"100000000"_s, 0},
        {QString(), 0},
        {u"G"_s, 0},
        {u"12 "_s, 0},
        {u" 12"_s, 0},
        {u"-1"_s, 0},
        {u"+1"_s, 0},
        {u"0x10"_s, 0},
        {u"$10"_s, 0},
        {units({0xFF11}), 0},        // full-width digit one
        {units({u'1', 0x0661}), 0},  // Arabic-Indic digit one
        {units({0xFF21}), 0},        // full-width A
        {units({u'1', 0x0000}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(basic.hextoint(c.in), c.out) << c.in.toStdString();
}

TEST_F(BasicConv, HexToIntReadsWhatUni2HexWrites) {
    // Each four-digit group of the ini form is a hex number of the unit.
    for (int c = 0; c < 65536; c += 97) {
        const QByteArray hex = basic.uni2hex(QString(QChar(char16_t(c))));
        ASSERT_EQ(basic.hextoint(QString::fromLatin1(hex.mid(7))), c);
    }
}

TEST_F(BasicConv, IntToStrDef) {
    struct Case {
        int v, width;
        const char* out;
    } cases[] = {
        {7, 4, "0007"},
        {12345, 2, "12345"},
        {-5, 3, "0-5"},
        {-5, 2, "-5"},
        {-5, 1, "-5"},
        {0, 0, "0"},
        {0, 1, "0"},
        {0, 2, "00"},
        {42, 2, "42"},
        {5, -3, "5"},
        {99, 3, "099"},
        {INT_MAX, 1, "2147483647"},
        {INT_MIN, 12, "0-2147483648"},
        {INT_MIN, 0, "-2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(basic.inttostr_def(c.v, c.width), QString::fromLatin1(c.out)) << c.out;
}

// --- hour spans ---

TEST_F(BasicConv, HourString) {
    constexpr double kSecond = 1.0 / 86400;
    struct Case {
        TDateTime t;
        const char* out;
    } cases[] = {
        {0.0, "00:00:00"},
        {0.25, "06:00:00"},
        {1.5 + 61 * kSecond, "36:01:01"},
        {1.0 / 3, "08:00:00"},
        {2.0 / 3, "16:00:00"},
        {1.0, "24:00:00"},
        {5.0, "120:00:00"},
        {4.0 + 4 * 3600 * kSecond + 59 * 60 * kSecond + 59 * kSecond, "100:59:59"},
        {59 * kSecond, "00:00:59"},
        {59.9994 * kSecond, "00:00:59"},  // milliseconds dropped
        {59.9996 * kSecond, "00:01:00"},  // but rounded to whole ones first
        {0.9999999999, "24:00:00"},       // a fraction that rounds to a day carries
        {45123.75 - 45123.5, "06:00:00"},
        {-0.25, "-06:00:00"},
        {-(1.5 + 61 * kSecond), "-36:01:01"},
        {-0.0, "00:00:00"},
        {-1e-12, "00:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(basic.hourstring(c.t), QString::fromLatin1(c.out)) << c.out;
}

TEST_F(BasicConv, HourStringOfDateDifferences) {
    // Spans are differences of two points in time; the float error of a large day count must not
    // lose a second. Every second of two days, after a realistic date.
    const TDateTime start = 45678.0 + 13.0 / 24 + 7.0 / 1440;
    for (int s = 0; s < 2 * 86400; ++s) {
        const TDateTime end = start + s / 86400.0;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        ASSERT_EQ(basic.hourstring(end - start), QString::fromLatin1(expected)) << s;
    }
}

TEST_F(BasicConv, HourStringOfHugeSpansStaysDefined) {
    for (double t : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()}) {
        const QString s = basic.hourstring(t);
        EXPECT_TRUE(s.endsWith(u":00:00"_s)) << s.toStdString();
        EXPECT_EQ(s.startsWith(u'-'), t < 0) << s.toStdString();
    }
}

// --- number texts of list cells ---

TEST_F(BasicConv, NumberTextsOfListCells) {
    struct Hex {
        std::uint32_t v;
        int digits;
        const char16_t* prefix;
        const char16_t* text;
    } hexes[] = {
        {0, 0, u"", u"0"},         {0, 4, u"", u"0000"},          {0xABC, 4, u"", u"0ABC"},
        {0x12345, 4, u"", u"12345"}, {0xFFFFFFFFu, 8, u"", u"FFFFFFFF"}, {0x999, 0, u"#", u"#999"},
        {0x7, 8, u"#", u"#00000007"},
    };
    for (const Hex& h : hexes) EXPECT_EQ(hextext(h.v, h.digits, h.prefix), QString::fromUtf16(h.text));
    struct Dec {
        std::uint64_t v;
        const char16_t* prefix;
        const char16_t* text;
    } decs[] = {
        {0, u"", u"0"}, {9, u"S", u"S9"}, {10, u"Z", u"Z10"}, {4294967295u, u"", u"4294967295"},
        {18446744073709551615u, u"S:", u"S:18446744073709551615"},
    };
    for (const Dec& d : decs) {
        EXPECT_EQ(decimaltext(d.v, d.prefix), QString::fromUtf16(d.text));
        QString s = QString::fromUtf16(d.prefix);
        appenddecimal(s, d.v);
        EXPECT_EQ(s, QString::fromUtf16(d.text));
    }
}

// --- date and time texts ---

// The texts show what a local date and time of the system's zone gives back, also across the two
// clock changes of a year, a time in the spring gap included.
TEST_F(BasicConv, DateTimeTextFollowsTheLocalClock) {
    testing::TzGuard tz("Europe/Berlin");
    const QLocale loc = QLocale::system();
    QString longtime = loc.timeFormat(QLocale::LongFormat);
    longtime.remove(u't');
    longtime = longtime.trimmed();
    const auto expected = [&](TDateTime t) {
        const QDateTime dt = fromDateTime(t);
        if (t > -1.0 && t < 1.0) return loc.toString(dt.time(), longtime);
        QString s = loc.toString(dt.date(), QLocale::ShortFormat);
        if (dt.time() != QTime(0, 0)) s += u' ' + loc.toString(dt.time(), longtime);
        return s;
    };
    const TDateTime times[] = {
        encodeDateTime(2023, 3, 15, 10, 20, 30),   // winter time
        encodeDateTime(2023, 7, 1, 23, 59, 59),    // summer time
        encodeDateTime(2021, 3, 28, 2, 30, 0),     // in the spring gap
        encodeDateTime(2021, 3, 28, 1, 59, 59),    // just before it
        encodeDateTime(2021, 3, 28, 3, 0, 0),      // just after it
        encodeDateTime(2021, 10, 31, 2, 30, 0),    // twice in the autumn
        encodeDateTime(2000, 1, 1),                // midnight: the date alone
        encodeDateTime(1960, 6, 1, 12, 0, 0),      // before 1970
        0.75,                                      // a time of day alone
    };
    for (const TDateTime t : times) {
        SCOPED_TRACE(t);
        EXPECT_EQ(datetimetostr(t), expected(t));
    }
}

}  // namespace
}  // namespace kavlo
