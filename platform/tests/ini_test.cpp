/*
 * Checks ini files as text in memory and as files on disk: the layout that is written, lookups by
 * name, number and text forms, edits, loading and saving. The memory tests go from bytes through
 * loadFromBytes() to lookups or edits and back through toBytes(), so an expected result is often
 * the whole text, byte for byte. The disk tests do the same with load(), save() and saveAs() in a
 * temporary folder of their own. The tests share only the small helpers at the top and no state,
 * so they can run in whatever order. The last one repeats load, save and lookup on a file of
 * several megabytes.
 */
#include "platform/IniFile.h"

#include "testing/FileSizeLimit.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <chrono>
#include <climits>
#include <cstdio>

namespace kavlo {
namespace {

using testing::FileSizeLimit;
using testing::TempDir;

// Loads and writes with no edit in between, so a difference between argument and result comes from
// the reading and writing alone.
QByteArray rewrite(const QByteArray& in) {
    IniFile ini;
    ini.loadFromBytes(in);
    return ini.toBytes();
}

// Text with no byte order mark is read as Windows-1252, text that starts with one as UTF-8; tests
// pick the encoding by the bytes they pass in.
IniFile fromBytes(const QByteArray& in) {
    IniFile ini;
    ini.loadFromBytes(in);
    return ini;
}

QString str(const char16_t* s) {
    return QString::fromUtf16(s);
}

// The result is compared as a list, so the order and the spelling of the names count as well as
// their presence.
QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* s : list) out.append(QString::fromUtf8(s));
    return out;
}

// A byte literal that may hold NUL bytes.
template <size_t N>
QByteArray bytes(const char (&s)[N]) {
    // The length is passed on because a QByteArray made from a plain pointer ends at the first
    // NUL. N counts the terminator the compiler adds, hence N - 1: "a\0b" has N = 4 and gives 3
    // bytes.
    return QByteArray(s, N - 1);
}

// Gives the permission bits with set-id and sticky bits, the file type masked off, so it can be
// compared with 0600 directly. A failed stat gives -1, which equals no mode.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Files that are already in the written layout come back byte for byte.
TEST(IniFileLayout, WrittenLayoutRewritesUnchanged) {
    // One value holding each byte except the two that end a line. The x at both ends is needed:
    // blanks and control characters at the ends of a value are trimmed on loading, so without the
    // first x the bytes from 0 on would be lost.
    QByteArray allBytes = "[Bytes]\r\nall=x";
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n') allBytes.append(char(b));
    allBytes.append("x\r\n\r\n");
    // The written layout is CR LF line ends, no blanks around names and values, and one empty line
    // after each section, an empty one included. Lines before the first section get no empty line
    // after them. An empty file stays empty, with no line end added.
    const QByteArray cases[] = {
        "",
        "[Program]\r\nLanguage=7\r\nHeadline=__hex__0041\r\n\r\n",
        "[a]\r\n\r\n[b]\r\nk=\r\n\r\n",
        "[DeviceIndex]\r\nTyp=1\r\nDev0001=DevCC01Z000S000\r\nDev0002=End\r\n\r\n"
        "[DevCC01Z000S000]\r\ntyp=3\r\n\r\n",
        "[s]\r\n; a comment\r\nno equals sign here\r\n=starts with equals\r\nk=v=w\r\n\r\n",
        "; before any section\r\n[s]\r\nk=v\r\n\r\n",
        "[]\r\nk=1\r\n\r\n",
        "[s]\r\nk=a  b\r\n\r\n",
        "[s]\r\nk=\x80\x81\x8D\x8F\x90\x9D\xE4\xFF\r\n\r\n",
        allBytes,
        "\xEF\xBB\xBF[s]\r\nk=\xC3\xA4\xE2\x82\xAC\r\n\r\n",
        "[s]\r\n[x=1\r\n\r\n",
    };
    // The comparison covers the whole array, but the message on failure prints a C string and so
    // stops at the first NUL, which in the case with all bytes comes right after "all=x".
    for (const QByteArray& in : cases) EXPECT_EQ(rewrite(in), in) << in.constData();
}

// What a load and rewrite changes: the same as the class library's in-memory ini file, except that
// lines which are not key=value (comments too) are kept.
TEST(IniFileLayout, RewriteNormalisesTheTextForm) {
    struct Case {
        const char* what;
        QByteArray in;
        QByteArray out;
    };
    // The case with the mark after blanks: the file does not start with the mark, so it is
    // Windows-1252 and the three bytes are ordinary characters of a kept line. Trimming the blanks
    // would move them to the very start, and the next load would take them for a mark and switch
    // to UTF-8. The empty first line keeps them away from there. Invalid UTF-8 comes back as
    // U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"LF line ends", "[s]\nk=v\n", "[s]\r\nk=v\r\n\r\n"},
        {"lone CR line ends", "[s]\rk=v\rj=w", "[s]\r\nk=v\r\nj=w\r\n\r\n"},
        {"no line end at the end", "[s]\r\nk=v", "[s]\r\nk=v\r\n\r\n"},
        {"no empty line after a section", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n",
         "[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n\r\n"},
        {"empty lines dropped", "\r\n\r\n[a]\r\n\r\nk=1\r\n\r\n\r\n\r\n[b]\r\n",
         "[a]\r\nk=1\r\n\r\n[b]\r\n\r\n"},
        {"blank-only lines dropped", "[a]\r\n \t \r\nk=1\r\n", "[a]\r\nk=1\r\n\r\n"},
        {"blanks around lines and =", "  [a]  \r\n\t k \t= \tv w \t\r\n", "[a]\r\nk=v w\r\n\r\n"},
        {"blanks inside brackets", "[  a b  ]\r\n", "[a b]\r\n\r\n"},
        {"blanks around kept lines", "[a]\r\n   ; note  \r\n", "[a]\r\n; note\r\n\r\n"},
        {"control characters count as blanks", "[a]\r\n\x01k\x1F=\x02v\x03\r\n", "[a]\r\nk=v\r\n\r\n"},
        {"duplicate section merged into the first", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[A]\r\nz=3\r\n",
         "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n\r\n"},
        {"duplicate keys all kept", "[a]\r\nx=1\r\nX=2\r\n", "[a]\r\nx=1\r\nX=2\r\n\r\n"},
        {"bracket line with text after it is a kept line", "[a]\r\n[b] x\r\n", "[a]\r\n[b] x\r\n\r\n"},
        {"blank key is a kept line", "[a]\r\n  = v\r\n", "[a]\r\n= v\r\n\r\n"},
        {"BOM keeps UTF-8, LF becomes CR LF", "\xEF\xBB\xBF[a]\nk=\xC3\xA4\n",
         "\xEF\xBB\xBF[a]\r\nk=\xC3\xA4\r\n\r\n"},
        {"second mark after the BOM is a kept character", "\xEF\xBB\xBF\xEF\xBB\xBF[a]\r\n",
         "\xEF\xBB\xBF\xEF\xBB\xBF[a]\r\n"},
        {"cut UTF-8 sequence at the end", "\xEF\xBB\xBF[a]\r\nk=\xC3",
         "\xEF\xBB\xBF[a]\r\nk=\xEF\xBF\xBD\r\n\r\n"},
        {"invalid UTF-8 after a BOM", "\xEF\xBB\xBF[a]\r\nk=\xFF\r\n",
         "\xEF\xBB\xBF[a]\r\nk=\xEF\xBF\xBD\r\n\r\n"},
        {"a text starting like a BOM after blanks gets an empty first line", "  \xEF\xBB\xBF[a]\r\n[b]\r\n",
         "\r\n\xEF\xBB\xBF[a]\r\n[b]\r\n\r\n"},
        {"NUL inside a value is kept", bytes("[a]\r\nk=x\0y\r\n[b]\r\n"),
         bytes("[a]\r\nk=x\0y\r\n\r\n[b]\r\n\r\n")},
    };
    for (const Case& c : cases) {
        const QByteArray once = rewrite(c.in);
        EXPECT_EQ(once, c.out) << c.what;
        // Writing has to settle after one pass, or a file would change again with each load and
        // save.
        EXPECT_EQ(rewrite(once), once) << c.what << ": second rewrite";
    }
}

TEST(IniFileLookup, NamesMatchWithoutRegardToLetterCase) {
    // Windows-1252 bytes: Ä = C4, ü = FC, Š = 8A, ÿ = FF, é = E9.
    const IniFile ini = fromBytes(
        "[Program]\r\nLanguage=7\r\n\r\n[\xC4rger]\r\nSchl\xFCssel=1\r\n\x8Akoda=2\r\n\xFF=3\r\ncaf\xE9="
        "4\r\n");
    struct Case {
        QString section, key;
        QString expected;  // empty: not found
    };
    // The letters are chosen because their capitals lie at different distances in Windows-1252: E4
    // to C4 is 0x20, 9A to 8A is 0x10, FF to 9F is 0x60. Matching by a fixed byte offset would
    // miss some. The cases without a result show that accents are not dropped, "ue" does not stand
    // for "ü", the name asked for is not trimmed, and neither a shorter nor a longer name matches.
    const Case cases[] = {
        {QStringLiteral("program"), QStringLiteral("LANGUAGE"), QStringLiteral("7")},
        {QStringLiteral("PROGRAM"), QStringLiteral("language"), QStringLiteral("7")},
        {str(u"\u00E4rger"), str(u"SCHL\u00DCSSEL"), QStringLiteral("1")},
        {str(u"\u00C4RGER"), str(u"schl\u00FCssel"), QStringLiteral("1")},
        {str(u"\u00E4rger"), str(u"\u0161KODA"), QStringLiteral("2")},
        {str(u"\u00E4rger"), str(u"\u0178"), QStringLiteral("3")},
        {str(u"\u00E4rger"), str(u"CAF\u00C9"), QStringLiteral("4")},
        {QStringLiteral("Arger"), str(u"Schl\u00FCssel"), QString()},
        {str(u"\u00E4rger"), QStringLiteral("Schlussel"), QString()},
        {str(u"\u00E4rger"), QStringLiteral("Schluessel"), QString()},
        {str(u"\u00E4rger"), QStringLiteral("cafe"), QString()},
        {QStringLiteral("Program "), QStringLiteral("Language"), QString()},
        {QStringLiteral("Program"), QStringLiteral("Languag"), QString()},
        {QStringLiteral("Program"), QStringLiteral("Language7"), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.readString(c.section, c.key, QString()), c.expected)
            << c.section.toStdString() << " / " << c.key.toStdString();
        // readString() alone could not tell a missing key from an empty value here, since the
        // default passed in is empty too.
        EXPECT_EQ(ini.valueExists(c.section, c.key), !c.expected.isEmpty()) << c.key.toStdString();
    }
    EXPECT_TRUE(ini.sectionExists(str(u"\u00C4RGER")));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("ARGER")));
    // "ß" has no single-letter capital, so it matches only itself.
    const IniFile sz = fromBytes(
        "[s]\r\nStra\xDF"
        "e=1\r\n");
    // Letter case is folded one character to one character. A full Unicode upper-casing turns "ß"
    // into "SS", and then STRASSE would find this key.
    EXPECT_TRUE(sz.valueExists(QStringLiteral("S"), str(u"STRA\u00DFE")));
    EXPECT_FALSE(sz.valueExists(QStringLiteral("S"), QStringLiteral("STRASSE")));
}

TEST(IniFileLookup, MissingKeyGivesDefaultPresentEmptyValueDoesNot) {
    const IniFile ini = fromBytes("[s]\r\nempty=\r\n");
    EXPECT_EQ(ini.readString(QStringLiteral("s"), QStringLiteral("empty"), QStringLiteral("def")), QString());
    EXPECT_EQ(ini.readString(QStringLiteral("s"), QStringLiteral("none"), QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_EQ(ini.readString(QStringLiteral("t"), QStringLiteral("empty"), QStringLiteral("def")),
              QStringLiteral("def"));
    // The key is there, but an empty text is no number, so the integer read falls back to its
    // default where the string read above gives the empty value.
    EXPECT_EQ(ini.readInteger(QStringLiteral("s"), QStringLiteral("empty"), 42), 42);
}

TEST(IniFileLookup, OrderOfSectionsAndKeysIsKept) {
    // The ";c" line is no key: keys() leaves it out, yet it keeps its place between b and a
    // through the writes below.
    IniFile ini = fromBytes("[zeta]\r\nb=1\r\n;c\r\na=2\r\n[alpha]\r\ny=1\r\n[mid]\r\n");
    EXPECT_EQ(ini.sections(), names({"zeta", "alpha", "mid"}));
    EXPECT_EQ(ini.keys(QStringLiteral("ZETA")), names({"b", "a"}));
    EXPECT_EQ(ini.keys(QStringLiteral("mid")), QStringList());
    // A section without keys and a section that does not exist both give an empty list;
    // sectionExists() is what tells them apart.
    EXPECT_EQ(ini.keys(QStringLiteral("nowhere")), QStringList());

    // An existing key changes in place and keeps its spelling; a new key goes to the end of its
    // section, a new section to the end of the file.
    EXPECT_TRUE(ini.writeString(QStringLiteral("Zeta"), QStringLiteral("B"), QStringLiteral("10")));
    EXPECT_TRUE(ini.writeString(QStringLiteral("ALPHA"), QStringLiteral("New"), QStringLiteral("n")));
    EXPECT_TRUE(ini.writeString(QStringLiteral("Last"), QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(ini.toBytes(),
              "[zeta]\r\nb=10\r\n;c\r\na=2\r\n\r\n[alpha]\r\ny=1\r\nNew=n\r\n\r\n[mid]\r\n\r\n"
              "[Last]\r\nk=v\r\n\r\n");
    EXPECT_EQ(ini.sections(), names({"zeta", "alpha", "mid", "Last"}));
}

TEST(IniFileLookup, DuplicatesReadTheFirstAndStayConsistent) {
    // Loading merges the second [A] into the first [a], which then holds four lines in file order:
    // k=first, K=second, only=here, k=third.
    IniFile ini = fromBytes("[a]\r\nk=first\r\n[b]\r\nx=1\r\n[A]\r\nK=second\r\nonly=here\r\nk=third\r\n");
    EXPECT_EQ(ini.sections(), names({"a", "b"}));
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("first"));
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("only")), QStringLiteral("here"));
    // A repeated key is listed once, at the place and in the spelling of its first line.
    EXPECT_EQ(ini.keys(QStringLiteral("a")), names({"k", "only"}));

    // The write goes to the line that reads take, the first one; the other two duplicates stay in
    // the file as they were.
    EXPECT_TRUE(ini.writeString(QStringLiteral("a"), QStringLiteral("K"), QStringLiteral("new")));
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("k")), QStringLiteral("new"));
    EXPECT_EQ(ini.toBytes(), "[a]\r\nk=new\r\nK=second\r\nonly=here\r\nk=third\r\n\r\n[b]\r\nx=1\r\n\r\n");

    // Deleting must not uncover an older duplicate.
    ini.deleteKey(QStringLiteral("a"), QStringLiteral("k"));
    // The delete takes out the three lines k=new, K=second and k=third. Had it removed just the
    // first, "second" would now be read as the value.
    EXPECT_FALSE(ini.valueExists(QStringLiteral("a"), QStringLiteral("k")));
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("only")), QStringLiteral("here"));
    EXPECT_EQ(ini.toBytes(), "[a]\r\nonly=here\r\n\r\n[b]\r\nx=1\r\n\r\n");

    // Index positions after the deleted lines still point at the right lines.
    IniFile shifted = fromBytes("[s]\r\nd=1\r\na=2\r\nd=3\r\nb=4\r\n");
    // Two lines go, at positions 0 and 2, so a moves up by one and b by two. Lowering the later
    // positions by one fixed amount would get one of them wrong, and the write to b below would
    // then land on another line.
    shifted.deleteKey(QStringLiteral("s"), QStringLiteral("D"));
    EXPECT_EQ(shifted.readString(QStringLiteral("s"), QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_EQ(shifted.readString(QStringLiteral("s"), QStringLiteral("b")), QStringLiteral("4"));
    EXPECT_TRUE(shifted.writeString(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("5")));
    EXPECT_EQ(shifted.toBytes(), "[s]\r\na=2\r\nb=5\r\n\r\n");
}

TEST(IniFileValues, IntegerForms) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Hexadecimal after 0x or $ covers 32 bits and wraps into the signed range: 0xFFFFFFFF is -1.
    // It is the value that is limited, not the number of digits, so 0x00000000FF passes and
    // 0x100000000 does not. Decimal numbers must fit a signed int as they stand. A leading zero
    // does not mean octal. Leading spaces pass, but a leading tab or a trailing space does not.
    const Case cases[] = {
        {"0", true, 0},
        {"123", true, 123},
        {"-45", true, -45},
        {"+7", true, 7},
        {"007", true, 7},
        {"-0", true, 0},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"$ff", true, 255},
        {"$FF", true, 255},
        {"0x0305", true, 773},
        {"-0x10", true, -16},
        {"-$10", true, -16},
        {"+0x10", true, 16},
        {"0xFFFFFFFF", true, -1},
        {"0x80000000", true, INT_MIN},
        {"0x00000000FF", true, 255},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {" 5", true, 5},  // leading spaces are allowed, as the class library does
        {"0x100000000", false, 0},
        {"$1FFFFFFFF", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"-$", false, 0},
        {"x1F", false, 0},
        {"0x1G", false, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {"1 2", false, 0},
        {"5 ", false, 0},
        {"\t5", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"--5", false, 0},
        {"+-5", false, 0},
        {"0x-5", false, 0},
        {"$+5", false, 0},
        {"True", false, 0},
    };
    for (const Case& c : cases) {
        int v = 12345;
        EXPECT_EQ(IniFile::parseInteger(QString::fromLatin1(c.text), v), c.ok) << '"' << c.text << '"';
        // The output is looked at only after success; these cases leave open what it holds after a
        // refusal.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
    // Digits of other scripts are no digits here.
    int v = 0;
    // An Arabic-Indic three and a full-width one. Unicode classes both as decimal digits, so a
    // check with QChar::isDigit() would let them in.
    EXPECT_FALSE(IniFile::parseInteger(str(u"\u0663"), v));
    EXPECT_FALSE(IniFile::parseInteger(str(u"\uFF11"), v));

    // Through a file: the value is trimmed on loading, a non-number gives the default.
    const IniFile ini = fromBytes("[s]\r\nhex = 0x0305 \r\nbad=12abc\r\nmid=1 2\r\n");
    // parseInteger() itself refuses a trailing space, so this works only because loading trims the
    // value first: " 0x0305 " becomes 0x0305, which is 3 * 256 + 5 = 773.
    EXPECT_EQ(ini.readInteger(QStringLiteral("s"), QStringLiteral("hex"), -1), 773);
    EXPECT_EQ(ini.readInteger(QStringLiteral("s"), QStringLiteral("bad"), -1), -1);
    EXPECT_EQ(ini.readInteger(QStringLiteral("s"), QStringLiteral("mid"), -7), -7);
    EXPECT_EQ(ini.readInteger(QStringLiteral("s"), QStringLiteral("missing"), 6161), 6161);
}

TEST(IniFileValues, BoolIsAnIntegerOtherThanZero) {
    struct Case {
        const char* text;
        // Two results for each text, because a text that is no integer leaves the answer to the
        // default. Equal columns mean that the text decides, different ones that the default does.
        int whenDefaultFalse, whenDefaultTrue;
    };
    // 0x100 is 256, whose lowest byte is zero: it must count as true, so the value may not be
    // narrowed before the test against zero. "True" and "false" are no integers and give the
    // default, even where that is the opposite of the word.
    const Case cases[] = {
        {"1", 1, 1},    {"0", 0, 0},     {"-1", 1, 1}, {"2", 1, 1},   {"0x0", 0, 0}, {"0x100", 1, 1},
        {"True", 0, 1}, {"false", 0, 1}, {"", 0, 1},   {"yes", 0, 1}, {"1.0", 0, 1},
    };
    for (const Case& c : cases) {
        const IniFile ini = fromBytes(QByteArray("[s]\r\nb=") + c.text + "\r\n");
        EXPECT_EQ(ini.readBool(QStringLiteral("s"), QStringLiteral("b"), false), bool(c.whenDefaultFalse))
            << c.text;
        EXPECT_EQ(ini.readBool(QStringLiteral("s"), QStringLiteral("b"), true), bool(c.whenDefaultTrue))
            << c.text;
    }
    const IniFile empty;
    EXPECT_TRUE(empty.readBool(QStringLiteral("s"), QStringLiteral("b"), true));
    EXPECT_FALSE(empty.readBool(QStringLiteral("s"), QStringLiteral("b"), false));
}

TEST(IniFileValues, FloatForms) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Point and comma both serve as the decimal sign, but there is no thousands separator, so
    // "1,000.5" is refused. A number too large for a double is refused as well and does not turn
    // into infinity.
    const Case cases[] = {
        {"1.5", true, 1.5},    {"1,5", true, 1.5},    {"-0.25", true, -0.25}, {"+2", true, 2.0},
        {".5", true, 0.5},     {"1e3", true, 1000.0}, {"-1E-2", true, -0.01}, {"abc", false, 0},
        {"inf", false, 0},     {"nan", false, 0},     {"", false, 0},         {"1.2.3", false, 0},
        {"1,000.5", false, 0}, {"--1", false, 0},     {"1e999", false, 0},    {"1.5x", false, 0},
    };
    for (const Case& c : cases) {
        double v = -123;
        EXPECT_EQ(IniFile::parseFloat(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    IniFile ini;
    // Each number must come back exactly, so the written text needs enough digits: 1.0 / 3.0 takes
    // up to 17 significant ones, and 5e-324 is the smallest double above zero. EXPECT_EQ is used
    // on purpose, as EXPECT_DOUBLE_EQ allows a small difference. The default 99 would show a value
    // that was not found or not parsed.
    for (double d : {0.0, 0.1, -1e300, 3.141592653589793, 1.0 / 3.0, 5e-324}) {
        ASSERT_TRUE(ini.writeFloat(QStringLiteral("f"), QStringLiteral("v"), d));
        EXPECT_EQ(fromBytes(ini.toBytes()).readFloat(QStringLiteral("f"), QStringLiteral("v"), 99), d);
    }
}

TEST(IniFileValues, WrittenValueForms) {
    IniFile ini;
    EXPECT_TRUE(ini.writeInteger(QStringLiteral("s"), QStringLiteral("neg"), -5));
    EXPECT_TRUE(ini.writeInteger(QStringLiteral("s"), QStringLiteral("min"), INT_MIN));
    EXPECT_TRUE(ini.writeBool(QStringLiteral("s"), QStringLiteral("on"), true));
    EXPECT_TRUE(ini.writeBool(QStringLiteral("s"), QStringLiteral("off"), false));
    EXPECT_TRUE(ini.writeString(QStringLiteral("s"), QStringLiteral("text"), str(u"\u20AC \u00E4\u00FF")));
    // Neither character after the A exists in Windows-1252, and each is written as one question
    // mark, the second too although it takes two UTF-16 units. The write still returns true, so
    // success does not mean that each character is kept.
    EXPECT_TRUE(ini.writeString(QStringLiteral("s"), QStringLiteral("foreign"), str(u"A\u0100\U0001F600")));
    EXPECT_EQ(
        ini.toBytes(),
        "[s]\r\nneg=-5\r\nmin=-2147483648\r\non=1\r\noff=0\r\ntext=\x80 \xE4\xFF\r\nforeign=A??\r\n\r\n");

    // A UTF-8 file keeps every character.
    IniFile utf = fromBytes("\xEF\xBB\xBF[s]\r\n");
    // The byte order mark alone sets this, as the rest of the text is plain ASCII. It is kept for
    // writing, so both the encoding and the mark survive.
    EXPECT_TRUE(utf.isUtf8());
    EXPECT_TRUE(utf.writeString(QStringLiteral("s"), QStringLiteral("foreign"), str(u"A\u0100\U0001F600")));
    EXPECT_EQ(utf.toBytes(), "\xEF\xBB\xBF[s]\r\nforeign=A\xC4\x80\xF0\x9F\x98\x80\r\n\r\n");
    EXPECT_EQ(fromBytes(utf.toBytes()).readString(QStringLiteral("s"), QStringLiteral("foreign")),
              str(u"A\u0100\U0001F600"));
}

// Names that would read back as something else are refused; values are stored so that they read
// back the same and cannot break the file into other lines.
TEST(IniFileValues, WritesThatWouldNotReadBackAreRefusedOrCleaned) {
    // Already in the written layout, so toBytes() of an untouched object equals it and even a
    // small change by a refused write would show.
    const QByteArray original = "[s]\r\nk=v\r\n\r\n";
    struct Name {
        const char* what;
        QString section, key;
    };
    // Each name would come back as something else. Key a=b with value x gives the line a=b=x,
    // which reads as key a with value b=x, since the first = ends the key. " k" would be trimmed
    // to k and mix with the key that is there. A line break would split the line in two.
    const Name refused[] = {
        {"empty key", QStringLiteral("s"), QString()},
        {"key with =", QStringLiteral("s"), QStringLiteral("a=b")},
        {"key with LF", QStringLiteral("s"), QStringLiteral("a\nb")},
        {"key with CR", QStringLiteral("s"), QStringLiteral("a\rb")},
        {"key starting with ;", QStringLiteral("s"), QStringLiteral(";k")},
        {"key starting with [", QStringLiteral("s"), QStringLiteral("[k")},
        {"key with leading blank", QStringLiteral("s"), QStringLiteral(" k")},
        {"key with trailing tab", QStringLiteral("s"), QStringLiteral("k\t")},
        {"section with LF", QStringLiteral("s\n[t"), QStringLiteral("k")},
        {"section with trailing blank", QStringLiteral("s "), QStringLiteral("k")},
        {"section with leading blank", QStringLiteral(" s"), QStringLiteral("k")},
    };
    for (const Name& n : refused) {
        IniFile ini = fromBytes(original);
        EXPECT_FALSE(ini.writeString(n.section, n.key, QStringLiteral("x"))) << n.what;
        // A refused write changes nothing at all; in particular it does not leave a new empty
        // section behind.
        EXPECT_EQ(ini.toBytes(), original) << n.what;
    }

    struct Value {
        const char* what;
        QString written, read;
    };
    // Each CR and each LF becomes one blank and the ends are trimmed after that. So CR LF gives
    // two blanks inside a text, and a value that is only a line break ends up empty.
    const Value values[] = {
        {"line breaks", QStringLiteral("a\r\n[Evil]\r\nx=1"), QStringLiteral("a  [Evil]  x=1")},
        {"lone LF", QStringLiteral("a\nb"), QStringLiteral("a b")},
        {"blanks at the ends", QStringLiteral("  a b\t"), QStringLiteral("a b")},
        {"only a line break", QStringLiteral("\r\n"), QString()},
        {"section look-alike", QStringLiteral("]"), QStringLiteral("]")},
        {"equals signs", QStringLiteral("=x=="), QStringLiteral("=x==")},
    };
    for (const Value& v : values) {
        IniFile ini = fromBytes(original);
        ASSERT_TRUE(ini.writeString(QStringLiteral("s"), QStringLiteral("k"), v.written)) << v.what;
        // The cleaning happens on writing and not on saving: the object itself already gives the
        // value that a reload gives.
        EXPECT_EQ(ini.readString(QStringLiteral("s"), QStringLiteral("k")), v.read) << v.what;
        const IniFile back = fromBytes(ini.toBytes());
        // One section and one key after the reload prove that nothing in the value was taken for a
        // line of its own.
        EXPECT_EQ(back.sections(), names({"s"})) << v.what;
        EXPECT_EQ(back.keys(QStringLiteral("s")), names({"k"})) << v.what;
        EXPECT_EQ(back.readString(QStringLiteral("s"), QStringLiteral("k")), v.read) << v.what;
    }
    // Names that look odd but read back as themselves are fine.
    IniFile ini;
    // Written as [a]b], so the section name runs to the last bracket of the line, not to the
    // first.
    EXPECT_TRUE(ini.writeString(QStringLiteral("a]b"), QStringLiteral("k]"), QStringLiteral("1")));
    // An empty section name is allowed, written as [], while an empty key is refused above.
    EXPECT_TRUE(ini.writeString(QString(), QStringLiteral("k"), QStringLiteral("2")));
    const IniFile back = fromBytes(ini.toBytes());
    EXPECT_EQ(back.readString(QStringLiteral("A]B"), QStringLiteral("K]")), QStringLiteral("1"));
    EXPECT_EQ(back.readString(QString(), QStringLiteral("k")), QStringLiteral("2"));
}

TEST(IniFileEdit, EraseDeleteAndClear) {
    IniFile ini = fromBytes("[a]\r\nx=1\r\ny=2\r\n[b]\r\nx=3\r\n[c]\r\nz=4\r\n");
    // Erasing the middle section moves [c] from third to second place; the reads of a and c below
    // check that lookups follow the move.
    ini.eraseSection(QStringLiteral("B"));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("b")));
    EXPECT_FALSE(ini.valueExists(QStringLiteral("b"), QStringLiteral("x")));
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_EQ(ini.readString(QStringLiteral("c"), QStringLiteral("z")), QStringLiteral("4"));
    EXPECT_EQ(ini.sections(), names({"a", "c"}));

    // A section written again after erasing starts empty, at the end.
    EXPECT_TRUE(ini.writeString(QStringLiteral("b"), QStringLiteral("n"), QStringLiteral("5")));
    EXPECT_FALSE(ini.valueExists(QStringLiteral("b"), QStringLiteral("x")));
    EXPECT_EQ(ini.sections(), names({"a", "c", "b"}));

    ini.deleteKey(QStringLiteral("A"), QStringLiteral("X"));
    // Deleting what is not there does nothing, whether the key or the whole section is missing, so
    // callers need not check first.
    ini.deleteKey(QStringLiteral("a"), QStringLiteral("missing"));
    ini.deleteKey(QStringLiteral("missing"), QStringLiteral("y"));
    ini.eraseSection(QStringLiteral("missing"));
    EXPECT_EQ(ini.toBytes(), "[a]\r\ny=2\r\n\r\n[c]\r\nz=4\r\n\r\n[b]\r\nn=5\r\n\r\n");

    // The last key gone, the section stays.
    ini.deleteKey(QStringLiteral("c"), QStringLiteral("z"));
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("c")));

    ini.clear();
    EXPECT_EQ(ini.sections(), QStringList());
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("a")));
    EXPECT_EQ(ini.toBytes(), QByteArray());
    EXPECT_TRUE(ini.writeString(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("9")));
    EXPECT_EQ(ini.toBytes(), "[a]\r\nx=9\r\n\r\n");
}

TEST(IniFileEdit, MovedFromObjectIsEmptyAndUsable) {
    IniFile a = fromBytes("[s]\r\nk=v\r\n");
    IniFile b(std::move(a));
    EXPECT_EQ(b.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("v"));
    // The move must leave the source as an empty file that takes writes again, not merely as
    // something that can be destroyed.
    EXPECT_EQ(a.sections(), QStringList());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(a.writeString(QStringLiteral("t"), QStringLiteral("k"), QStringLiteral("w")));
    // Move assignment replaces the content and does not merge it: the [t] written just before is
    // gone afterwards.
    a = std::move(b);
    EXPECT_EQ(a.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_FALSE(a.sectionExists(QStringLiteral("t")));
}

TEST(IniFileDisk, LoadTellsMissingFromUnreadable) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("QZ3X.ini"), "[Program]\r\nLanguage=7\r\n");
    const QString empty = dir.write(QStringLiteral("empty.ini"), QByteArray());
    const QString folder = dir.mkdir(QStringLiteral("folder.ini"));
    struct Case {
        QString path;
        IniFile::LoadStatus status;
    };
    // Missing also covers a path whose folder does not exist and a path that leads through a
    // regular file. An empty file counts as loaded. A folder in place of the file is there but
    // cannot be read, so it is Unreadable.
    const Case cases[] = {
        {file, IniFile::LoadStatus::Loaded},
        {empty, IniFile::LoadStatus::Loaded},
        {dir.file(QStringLiteral("none.ini")), IniFile::LoadStatus::Missing},
        {dir.file(QStringLiteral("nofolder/none.ini")), IniFile::LoadStatus::Missing},
        {file + QStringLiteral("/below"), IniFile::LoadStatus::Missing},
        {folder, IniFile::LoadStatus::Unreadable},
        {folder.chopped(1), IniFile::LoadStatus::Unreadable},
    };
    for (const Case& c : cases) {
        // Starts with content so that the loop can show that a load drops it even when it fails.
        // The path is taken over in each case too, which lets a later save() create a missing
        // file.
        IniFile ini = fromBytes("[old]\r\nk=1\r\n");
        EXPECT_EQ(ini.load(c.path), c.status) << c.path.toStdString();
        EXPECT_EQ(ini.loadStatus(), c.status);
        EXPECT_EQ(ini.path(), c.path);
        EXPECT_FALSE(ini.sectionExists(QStringLiteral("old"))) << c.path.toStdString();
    }
    const IniFile ini(file);
    EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
    EXPECT_EQ(ini.readInteger(QStringLiteral("program"), QStringLiteral("language"), 255), 7);

    // A file that could not be read is not replaced by save() (saveAs() is the caller's choice).
    const QString fifo = dir.file(QStringLiteral("fifo.ini"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a load
    // that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    IniFile unread(fifo);
    EXPECT_EQ(unread.loadStatus(), IniFile::LoadStatus::Unreadable);
    ASSERT_TRUE(unread.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_FALSE(unread.save());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    // A save that put a new file in its place would have turned the FIFO into a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The refusal holds for the path that could not be read; with another path set, the same
    // object can be saved.
    unread.setPath(dir.file(QStringLiteral("elsewhere.ini")));
    EXPECT_TRUE(unread.save());

    // Root may read a file whatever its permission bits say, so the case means something only for
    // other users.
    if (::geteuid() != 0) {
        const QString locked = dir.write(QStringLiteral("locked.ini"), "[s]\r\n");
        ::chmod(QFile::encodeName(locked).constData(), 0);
        EXPECT_EQ(IniFile().load(locked), IniFile::LoadStatus::Unreadable);
    }
}

TEST(IniFileDisk, SaveWritesBackToTheLoadedPath) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("a.ini"), "[s]\nk=v\n");
    IniFile ini(file);
    ASSERT_TRUE(ini.writeInteger(QStringLiteral("s"), QStringLiteral("n"), 3));
    ASSERT_TRUE(ini.save());
    // The loaded file had LF line ends and no empty line at the end; a save writes the whole file
    // in the written layout, not just the changed key.
    EXPECT_EQ(dir.read(QStringLiteral("a.ini")), "[s]\r\nk=v\r\nn=3\r\n\r\n");

    // saveAs writes a copy; save() still goes to the loaded file.
    ASSERT_TRUE(ini.saveAs(dir.file(QStringLiteral("copy.ini"))));
    EXPECT_EQ(ini.path(), file);
    ASSERT_TRUE(ini.writeInteger(QStringLiteral("s"), QStringLiteral("n"), 4));
    ASSERT_TRUE(ini.save());
    // The copy keeps n=3 from the moment of saveAs(), and the later n=4 reaches only the loaded
    // file.
    EXPECT_EQ(dir.read(QStringLiteral("copy.ini")), "[s]\r\nk=v\r\nn=3\r\n\r\n");
    EXPECT_EQ(dir.read(QStringLiteral("a.ini")), "[s]\r\nk=v\r\nn=4\r\n\r\n");

    // A missing file is created by the save.
    IniFile fresh(dir.file(QStringLiteral("new.ini")));
    EXPECT_EQ(fresh.loadStatus(), IniFile::LoadStatus::Missing);
    ASSERT_TRUE(fresh.writeString(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")));
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(dir.read(QStringLiteral("new.ini")), "[x]\r\ny=z\r\n\r\n");

    // Without a path there is nowhere to write, and both ways of saving report that by returning
    // false.
    EXPECT_FALSE(IniFile().save());
    EXPECT_FALSE(fresh.saveAs(QString()));
}

TEST(IniFileDisk, FileModes) {
    TempDir dir;
    IniFile secret;
    // Has to be set before the save that creates the file, here one that holds a password; it does
    // not touch files that exist already.
    secret.setNewFileMode(0600);
    ASSERT_TRUE(
        secret.writeString(QStringLiteral("Communication"), QStringLiteral("smtppwd"), QStringLiteral("x")));
    ASSERT_TRUE(secret.saveAs(dir.file(QStringLiteral("secret.ini"))));
    EXPECT_EQ(fileMode(dir.file(QStringLiteral("secret.ini"))), 0600);

    // An existing file keeps the mode it has, whatever the mode for new files.
    const QString shared = dir.write(QStringLiteral("shared.ini"), "[s]\r\n");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    // The modes differ on purpose: 0640 afterwards can only come from the file itself, not from
    // the 0600 set for new files.
    IniFile ini(shared);
    ini.setNewFileMode(0600);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(fileMode(shared), 0640);
}

TEST(IniFileDisk, FailedSaveLeavesTheOldFile) {
    TempDir dir;
    const QByteArray old = "[s]\r\nk=old value\r\n\r\n";
    const QString file = dir.write(QStringLiteral("setup.qzw"), old);
    IniFile ini(file);
    // The old file has 20 bytes; these 200 keys make the new text far longer than the 64 bytes
    // allowed below, so the write fails part way and not at the start.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(ini.writeInteger(QStringLiteral("s"), QStringLiteral("n%1").arg(i), i));
    {
        // Lives only to the end of this block, so that the reads after it and the last save of the
        // test run without the limit.
        const FileSizeLimit limit(64);
        EXPECT_FALSE(ini.save());
        EXPECT_FALSE(ini.saveAs(file));
    }
    EXPECT_EQ(dir.read(QStringLiteral("setup.qzw")), old);
    // Hidden files are listed too, so a partly written temporary file left behind would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              names({"setup.qzw"}));

    EXPECT_FALSE(ini.saveAs(dir.file(QStringLiteral("nofolder/setup.qzw"))));

    // Root is not held by folder permissions. For other users a 0555 folder takes no new files and
    // lets none be replaced or removed, which is why the mode is set back to 0755 at the end of
    // the block.
    if (::geteuid() != 0) {
        const QString ro = dir.mkdir(QStringLiteral("ro"));
        const QString roFile = dir.write(QStringLiteral("ro/setup.qzw"), old);
        ::chmod(QFile::encodeName(ro).constData(), 0555);
        EXPECT_FALSE(ini.saveAs(roFile));
        EXPECT_EQ(dir.read(QStringLiteral("ro/setup.qzw")), old);
        ::chmod(QFile::encodeName(ro).constData(), 0755);
    }

    // The failed saves must not have harmed the object: it still knows its path and holds the 200
    // keys, and with the limit gone they are written.
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(IniFile(file).readInteger(QStringLiteral("s"), QStringLiteral("n199"), -1), 199);
}

// The size of a large system setup file: 10,000 sections of 30 keys.
TEST(IniFileScale, LargeFileRoundTripsAndLooksUpConsistently) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSections = 10000, kKeys = 30;
    IniFile built;
    for (int s = 0; s < kSections; ++s) {
        // Gives each number its own name: s = 1234 becomes DevCC02Z002S034, from 1234 / 1000 + 1 =
        // 2, 1234 / 100 % 10 = 2 and 1234 % 100 = 34. Two equal names would merge and the count of
        // sections below would be wrong.
        const QString sec = QStringLiteral("DevCC%1Z%2S%3")
                                .arg(s / 1000 + 1, 2, 10, QLatin1Char('0'))
                                .arg(s / 100 % 10, 3, 10, QLatin1Char('0'))
                                .arg(s % 100, 3, 10, QLatin1Char('0'));
        for (int k = 0; k < kKeys; ++k)
            ASSERT_TRUE(built.writeInteger(sec, QStringLiteral("motpar%1").arg(k), s * 100 + k));
    }
    const QByteArray bytes = built.toBytes();
    // Makes sure that the file is as large as the test means it to be before times are taken.
    ASSERT_GT(bytes.size(), 5'000'000);

    TempDir dir;
    const QString file = dir.write(QStringLiteral("QZ2XSystemSetup.qzw"), bytes);
    const auto t0 = Clock::now();
    IniFile ini(file);
    const auto t1 = Clock::now();
    ASSERT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
    ASSERT_TRUE(ini.save());
    const auto t2 = Clock::now();
    EXPECT_EQ(dir.read(QStringLiteral("QZ2XSystemSetup.qzw")), bytes);

    const QStringList sections = ini.sections();
    ASSERT_EQ(sections.size(), kSections);
    int checked = 0;
    // Each seventh section is enough: 1,429 sections of 30 keys, 42,870 lookups. sections[s] may
    // be used with the number s because sections come back in the order they were written.
    for (int s = 0; s < kSections; s += 7) {
        const QString sec = sections[s].toLower();
        for (int k = 0; k < kKeys; ++k) {
            // Section in small letters and key in capitals, so both must be matched without regard
            // to case. The value s * 100 + k is different for each pair, as k stays below 100, so
            // a hit on a wrong section or key cannot pass.
            ASSERT_EQ(ini.readInteger(sec, QStringLiteral("MOTPAR%1").arg(k), -1), s * 100 + k);
            ++checked;
        }
    }
    EXPECT_EQ(ini.keys(sections.last()).size(), kKeys);
    const auto t3 = Clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // The times are only printed and not checked, so a slow machine does not fail the test.
    std::printf("%lld bytes: load %.0f ms, save %.0f ms, %d lookups %.0f ms\n", (long long)bytes.size(),
                ms(t0, t1), ms(t1, t2), checked, ms(t2, t3));
}

}  // namespace
}  // namespace kavlo
