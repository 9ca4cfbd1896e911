// The texts of the display's include files, from a small table of texts given as the editor's
// records would give them (empty translations carry the English text).

#include <gtest/gtest.h>

#include <map>

#include "utilities/Lang30CompileText.h"
#include "utilities/LangTool30File.h"

using namespace kavlo;
using namespace kavlo::languagetool;

namespace {

// Feeds small in-memory text tables to the three include-file generators and compares the lines
// they return. source() turns a table into a callback answering for any record number and language
// code, so the generators read it as they would read the editor's records. Record 0 supplies the
// language names that the array names are built from. The first test pins whole files and the
// second varies one rule at a time by body lines and table counts, while the last covers the byte
// encoding beneath the arrays.
struct Text {
    // The prefix decides the target: CStr entries get a table in LgStru.Inc and Lg_ entries one in
    // LocMenu.Inc, while both get byte arrays. Other locations such as Main.Label1 are left out,
    // and the match is case-sensitive.
    QString location;
    QString english;
    // Keyed by language code. A code that is absent and one mapped to an empty string give the
    // same record.
    std::map<int, QString> translations;
};

// Records as makerecord gives them: the English text where a translation is empty, nothing at all
// when the English text is empty.
RecordSource source(const std::map<int, Text>& texts) {
    // The map is captured by value, so the returned source stays valid after the caller's table is
    // gone.
    return [texts](int nr, int lang) {
        const auto it = texts.find(nr);
        // An unused number answers with an empty location and text instead of failing, so gaps
        // such as 4 to 6 in the first test are harmless.
        if (it == texts.end()) return encoderecord(std::uint16_t(nr), std::uint8_t(lang), {}, {});
        const Text& t = it->second;
        QString text;
        if (!t.english.isEmpty()) {
            const auto tr = t.translations.find(lang);
            text = tr != t.translations.end() && !tr->second.isEmpty() ? tr->second : t.english;
        }
        return encoderecord(std::uint16_t(nr), std::uint8_t(lang), t.location, text);
    };
}

// Codes without an entry here fall back to the name "English". That is why the array for code 2 is
// expected as English_L2_0001, since a plain English_0001 would clash with the real English one.
const Text kNames{{}, QStringLiteral("English"), {{1, QStringLiteral("Deutsch")}}};

// The closing line feed is added because join() puts one between lines but none after the last.
QString joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

const QString kStars = QString(59, QLatin1Char('*'));

// Array numbers count the selected records in order and ignore the record numbers: 3, 7 and 12
// become 0001, 0002 and 0003. The numbering runs across both prefixes, so Lg_Two takes 0002
// although its table goes into another file.
TEST(IncludeFiles, TheHelloExampleGivesItsArraysAndTable) {
    const std::map<int, Text> texts{
        {0, kNames},
        {3, {QStringLiteral("CStrOne"), QStringLiteral("One"), {}}},
        {7, {QStringLiteral("Lg_Two"), QStringLiteral("Two"), {}}},
        {12, {QStringLiteral("CStrHello"), QStringLiteral("Hello"), {{1, QStringLiteral("Hallo")}}}},
    };
    const RecordSource records = source(texts);
    // Compared character for character, so spacing and spelling here have to match the generator
    // exactly.
    const QString lgstring = QStringLiteral("/") + kStars +
                             QStringLiteral(
                                 "\n"
                                 " Stingliste\n") +
                             kStars +
                             QStringLiteral(
                                 "/\n"
                                 "\n"
                                 "#ifndef __LGSTRING_INCLUDED__\n"
                                 "  #define __LGSTRING_INCLUDED__\n"
                                 "\n"
                                 "// GB = One\n"
                                 "  char const English_0001 [] = {79,110,101,0};\n"
                                 "// GB = Two\n"
                                 "  char const English_0002 [] = {84,119,111,0};\n"
                                 "// GB = Hello\n"
                                 "  char const English_0003 [] = {72,101,108,108,111,0};\n"
                                 "  char const Deutsch_0003 [] = {72,97,108,108,111,0};\n"
                                 "\n"
                                 "\n"
                                 "#endif\n"
                                 "\n");
    EXPECT_EQ(joined(makelgstringlines(records)), lgstring);

    QString table =
        QStringLiteral("// GB = Hello\n  LgString const CStrHello = {\n  Deutsch_0003,\n  English_0003,\n");
    // A table has 31 slots: Deutsch in slot 0, English in slot 1, then 28 zeros from this loop and
    // a last zero that closes the braces.
    for (int l = 2; l < 30; ++l) table += QStringLiteral("  0,\n");
    table += QStringLiteral("  0};\n");
    // Without a translation of its own the Deutsch slot holds 0 and not a second reference to the
    // English array.
    QString one = QStringLiteral("// GB = One\n  LgString const CStrOne = {\n  0,\n  English_0001,\n");
    for (int l = 2; l < 30; ++l) one += QStringLiteral("  0,\n");
    one += QStringLiteral("  0};\n");
    const QString lgstru =
        QStringLiteral("/") + kStars + QStringLiteral("\n LgStru.Inc \n") + kStars +
        QStringLiteral("/\n\n#ifndef __LgStru_INCLUDED__\n  #define __LgStru_INCLUDED__\n\n") + one + table +
        QStringLiteral("\n\n#endif\n\n");
    EXPECT_EQ(joined(makelgstrulines(records)), lgstru);

    // Indexes 0 to 6 are the header, so the first table's comment line is at 7 and its slots start
    // at 9.
    const QStringList menu = makelocmenulines(records);
    EXPECT_EQ(menu[1], QStringLiteral(" LocMenu.Inc "));
    EXPECT_EQ(menu[4], QStringLiteral("#ifndef __LocMenueItem_H__"));
    EXPECT_EQ(menu[7], QStringLiteral("// GB = Two"));
    EXPECT_EQ(menu[8], QStringLiteral("  LgString Lg_Two = {"));
    EXPECT_EQ(menu[9], QStringLiteral("  0,"));
    EXPECT_EQ(menu[10], QStringLiteral("  English_0002,"));
    // Seven header lines, a comment and an opening line, 31 slots, and four closing lines: two
    // blanks, #endif and a blank.
    EXPECT_EQ(menu.size(), 7 + 2 + 31 + 4);

    // CR LF after every line, the last included, in Windows-1252.
    const QByteArray bytes = includefilebytes({QStringLiteral("a"), QStringLiteral("\u00e4"), QString()});
    EXPECT_EQ(bytes, QByteArray("a\r\n\xe4\r\n\r\n"));
}

struct EdgeCase {
    const char* name;
    std::map<int, Text> texts;
    QStringList lgstring;  // body lines
    int lgstrutables;
    int locmenutables;
};

TEST(IncludeFiles, EdgeCases) {
    // In the escape case the two characters \n become byte 10 and a doubled backslash becomes 92.
    // The combining accent gets a back step (8) before its UTF-8 bytes 204,129. In the comment
    // case a line break or stray backslash turns into a space, because a backslash at the end of a
    // // line would splice the next line into the comment; in the arrays the stray backslash is
    // dropped.
    const std::vector<EdgeCase> cases = {
        {"nothing selected",
         {{0, kNames}, {5, {QStringLiteral("Main.Label1"), QStringLiteral("x"), {}}}},
         {},
         0,
         0},
        {"an empty English text keeps its sequence number",
         {{0, kNames},
          {2, {QStringLiteral("CStrA"), QString(), {{1, QStringLiteral("a")}}}},
          {3, {QStringLiteral("CStrB"), QStringLiteral("B"), {}}}},
         {QStringLiteral("// GB = B"), QStringLiteral("  char const English_0002 [] = {66,0};")},
         1,
         0},
        {"lower-case prefix is not compiled",
         {{0, kNames}, {2, {QStringLiteral("cstrAbc"), QStringLiteral("B"), {}}}},
         {},
         0,
         0},
        {"a translation equal to English has no array; a language named by the English fallback is told apart",
         {{0, kNames},
          {2,
           {QStringLiteral("Lg_A"),
            QStringLiteral("Ok"),
            {{1, QStringLiteral("Ok")}, {2, QStringLiteral("D'accord")}}}}},
         {QStringLiteral("// GB = Ok"), QStringLiteral("  char const English_0001 [] = {79,107,0};"),
          QStringLiteral("  char const English_L2_0001 [] = {68,39,97,99,99,111,114,100,0};")},
         0,
         1},
        {"escapes and combining marks",
         {{0, kNames}, {2, {QStringLiteral("CStrE"), QStringLiteral("a\\nb\\\\e\u0301"), {}}}},
         {QStringLiteral("// GB = a\\nb\\\\e\u0301"),
          QStringLiteral("  char const English_0001 [] = {97,10,98,92,101,8,204,129,0};")},
         1,
         0},
        {"code 31 is never compiled",
         {{0, kNames}, {2, {QStringLiteral("CStrX"), QStringLiteral("X"), {{31, QStringLiteral("Y")}}}}},
         {QStringLiteral("// GB = X"), QStringLiteral("  char const English_0001 [] = {88,0};")},
         1,
         0},
        {"a line break or a trailing backslash cannot leave the comment",
         {{0, kNames},
          {2, {QStringLiteral("CStrC"), QStringLiteral("a\nb\\"), {}}},
          {3, {QStringLiteral("CStrD"), QStringLiteral("c\\ \\  "), {}}}},
         {QStringLiteral("// GB = a b "), QStringLiteral("  char const English_0001 [] = {97,10,98,0};"),
          QStringLiteral("// GB = c") + QString(5, QLatin1Char(' ')),
          QStringLiteral("  char const English_0002 [] = {99,32,32,32,0};")},
         2,
         0},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordSource records = source(c.texts);
        const QStringList lgstring = makelgstringlines(records);
        // Cuts off the 7 header and 4 closing lines, leaving the comments and arrays.
        EXPECT_EQ(lgstring.mid(7, lgstring.size() - 11), c.lgstring);
        // 11 lines of frame plus 33 per table (comment, opening line, 31 slots), so one table
        // makes 44 lines and none leaves 11.
        EXPECT_EQ(makelgstrulines(records).size(), 11 + c.lgstrutables * 33);
        EXPECT_EQ(makelocmenulines(records).size(), 11 + c.locmenutables * 33);
    }
}

TEST(IncludeFiles, DisplayBytesStopAt254EvenInsideASequence) {
    // 85 CJK characters give 255 bytes: the cut leaves two bytes of the last one.
    const QByteArray b = displaybytes(QString(85, QChar(0x4E00)));
    ASSERT_EQ(b.size(), 254);
    // U+4E00 is E4 B8 80 in UTF-8. After 84 whole characters (252 bytes) there is room for two
    // more bytes, so the final 80 is lost.
    EXPECT_EQ(b.right(2), QByteArray("\xe4\xb8"));
    // A surrogate pair is two three-byte sequences.
    EXPECT_EQ(displaybytes(QStringLiteral("\U0001F600")), QByteArray("\xed\xa0\xbd\xed\xb8\x80"));
}

}  // namespace
