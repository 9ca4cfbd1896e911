// The panel's ini store: its dialect, its fallback loader and its write-back.

#include <gtest/gtest.h>

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "stationpanel/QZ20FormIni.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::panel;
using kavlo::testing::TempDir;

namespace {

// The value holds characters of two and of three UTF-8 bytes, written as escapes so that the bytes
// do not depend on this source file's encoding. It ends in CRLF, so a test can put more text
// straight after it.
const QByteArray kMark = "[FormatCheck]\r\nTestString=TestString-\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F-\xE4\xB8\xAD\xE5\x9B\xBD\r\n";

class Store : public ::testing::Test {
protected:
    // A file this store wrote (the mark at its end).
    QString marked(const QByteArray& body) { return tmp.write(QStringLiteral("f.ini"), body + kMark); }
    // Copies the store's lines in order, so that a test can compare the whole layout in one go.
    QStringList lines() const {
        QStringList out;
        for (int i = 0; i < ini.linecount(); ++i) out << ini.getline(i);
        return out;
    }
    TempDir tmp;
    TFormIni ini;
};

}  // namespace

// Starts from four lines: [A], x=1 and the two lines of the mark. An unknown section goes to the
// end, even behind the mark; an unknown key goes directly under its header; a known key keeps its
// line and changes its value.
TEST_F(Store, WritesLandWhereTheDialectPutsThem) {
    ASSERT_TRUE(ini.loadfile(marked("[A]\r\nx=1\r\n")));
    ini.writestring(QStringLiteral("New"), QStringLiteral("k"), QStringLiteral("v"));
    ini.writestring(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("1"));
    ini.writestring(QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("2"));
    ini.writestring(QStringLiteral("A"), QStringLiteral("c"), QStringLiteral("3"));
    ini.writestring(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("9"));
    // a, b and c stand in reverse order of writing because each new key pushes the earlier ones
    // down.
    const QStringList expected = {QStringLiteral("[A]"), QStringLiteral("c=3"), QStringLiteral("b=2"),
                                  QStringLiteral("a=1"), QStringLiteral("x=9"), QStringLiteral("[FormatCheck]"),
                                  QStringLiteral("TestString=") + TFormIni::kTestString,
                                  QStringLiteral("[New]"), QStringLiteral("k=v")};
    EXPECT_EQ(lines(), expected);
    // The new section's table entry is found again.
    EXPECT_EQ(ini.readstring(QStringLiteral("New"), QStringLiteral("k"), QString()), QStringLiteral("v"));
}

TEST_F(Store, ReadingEdgeCases) {
    // The bool, hex and number keys are grouped by prefix: t for true, f for false, h for hex text
    // and n for numbers.
    ASSERT_TRUE(ini.loadfile(marked("[S ]\r\nk=blank header\r\n[L]\r\nlanguage=7\r\nLanguage=3\r\n"
                                    "e=a=b=c\r\n; comment\r\nno equals\r\n"
                                    "t1=true\r\nt2=TRUE\r\nt3=-1\r\nt4=1\r\nf1=yes\r\nf2=\r\nf3=tRue\r\n"
                                    "h1=__hex__00410042\r\nh2=__hex__\r\nh3=__hex__004G0041\r\nh4=__hex__41\r\n"
                                    "n1=0x10\r\nn2=-12\r\nn3=12a\r\nn4=0xFFFFFFFF\r\n")));
    const QString L = QStringLiteral("L");
    // The header reads [S ] with a blank before the bracket, and names are compared exactly, so S
    // is not found and the default comes back.
    EXPECT_EQ(ini.readstring(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ini.readinteger(L, QStringLiteral("Language"), 0), 3);  // not the lower-case line
    // The first equals sign ends the key; later ones belong to the value.
    EXPECT_EQ(ini.readstring(L, QStringLiteral("e"), QString()), QStringLiteral("a=b=c"));
    // The default is the opposite of the expected result here and in the next loop, so a key that
    // is not found cannot pass by luck.
    for (const char* k : {"t1", "t2", "t3", "t4"}) EXPECT_TRUE(ini.readbool(L, QLatin1String(k), false)) << k;
    // f2 is present with an empty value, which counts as false and does not bring in the default.
    // tRue shows that mixed case is not accepted, while true and TRUE are.
    for (const char* k : {"f1", "f2", "f3"}) EXPECT_FALSE(ini.readbool(L, QLatin1String(k), true)) << k;
    EXPECT_TRUE(ini.readbool(L, QStringLiteral("missing"), true));
    // Four hex digits make one UTF-16 unit: 0041 is A and 0042 is B.
    EXPECT_EQ(ini.readstring(L, QStringLiteral("h1"), QString()), QStringLiteral("AB"));
    EXPECT_EQ(ini.readstring(L, QStringLiteral("h2"), QStringLiteral("x")), QString());
    // 004G is no hex number and gives a question mark; decoding goes on with the next group, 0041.
    EXPECT_EQ(ini.readstring(L, QStringLiteral("h3"), QString()), QStringLiteral("?A"));
    EXPECT_EQ(ini.readstring(L, QStringLiteral("h4"), QString()), QStringLiteral("A"));  // short last group
    // The default goes through the same hex decoding as a stored value: 0043 is C.
    EXPECT_EQ(ini.readstring(L, QStringLiteral("missing"), QStringLiteral("__hex__0043")), QStringLiteral("C"));
    EXPECT_EQ(ini.readinteger(L, QStringLiteral("n1"), 0), 16);
    EXPECT_EQ(ini.readinteger(L, QStringLiteral("n2"), 0), -12);
    // Trailing letters spoil the whole number: 12a gives the default 5, not 12.
    EXPECT_EQ(ini.readinteger(L, QStringLiteral("n3"), 5), 5);
    // All 32 bits set come back as the signed value -1.
    EXPECT_EQ(ini.readhex(L, QStringLiteral("n4"), 0), -1);
    // A write to the blank-header section appends a second section of that name.
    ini.writestring(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    // The appended section is two lines long, header and key, so its header is the last line but
    // one.
    EXPECT_EQ(ini.getline(ini.linecount() - 2), QStringLiteral("[S]"));
    EXPECT_EQ(ini.getline(0), QStringLiteral("[S ]"));
}

TEST_F(Store, WriteForms) {
    // The file does not exist, so the store begins without lines and the first write has to create
    // section A.
    ini.loadfile(tmp.file(QStringLiteral("none.ini")));
    ini.writehex(QStringLiteral("A"), QStringLiteral("h"), -1);
    ini.writehex(QStringLiteral("A"), QStringLiteral("g"), 0x1A);
    ini.writebool(QStringLiteral("A"), QStringLiteral("b"), true);
    ini.writebool(QStringLiteral("A"), QStringLiteral("c"), false);
    ini.writeinteger(QStringLiteral("A"), QStringLiteral("i"), -5);
    // Hex values are padded to eight digits, and a negative one is written as its 32-bit pattern.
    EXPECT_EQ(ini.readstring(QStringLiteral("A"), QStringLiteral("h"), QString()), QStringLiteral("0xFFFFFFFF"));
    EXPECT_EQ(ini.readstring(QStringLiteral("A"), QStringLiteral("g"), QString()), QStringLiteral("0x0000001A"));
    EXPECT_EQ(ini.readhex(QStringLiteral("A"), QStringLiteral("h"), 0), -1);
    EXPECT_EQ(ini.readstring(QStringLiteral("A"), QStringLiteral("b"), QString()), QStringLiteral("True"));
    EXPECT_EQ(ini.readstring(QStringLiteral("A"), QStringLiteral("c"), QString()), QStringLiteral("False"));
    EXPECT_EQ(ini.readinteger(QStringLiteral("A"), QStringLiteral("i"), 0), -5);
}

TEST_F(Store, WriteBackDropsBlanksAndBomAndKeepsEveryLineWhole) {
    const QByteArray longvalue(5000, 'x');
    // One body holds each thing to be cleaned up: a byte order mark, empty lines, leading blanks
    // and a bare LF. The value of 5000 characters would show any fixed line buffer by being cut or
    // split.
    ASSERT_TRUE(ini.loadfile(marked("\xEF\xBB\xBF[A]\r\n\r\n   k=1\n; note\r\nv=" + longvalue + "\r\n\r\n")));
    ini.updatefile();
    const QByteArray back = tmp.read(QStringLiteral("f.ini"));
    // The comment line stays, each line ends in CRLF, and the mark is not added a second time.
    EXPECT_EQ(back, "[A]\r\nk=1\r\n; note\r\nv=" + longvalue + "\r\n" + kMark);
    TFormIni again;
    ASSERT_TRUE(again.loadfile(tmp.file(QStringLiteral("f.ini"))));
    EXPECT_EQ(again.readstring(QStringLiteral("A"), QStringLiteral("v"), QString()).size(), 5000);
}

// The mark comes first here, so that the file's last bytes are an ordinary value, with a two-byte
// character in it and nothing to end the line.
TEST_F(Store, LastLineWithoutLineEnd) {
    ASSERT_TRUE(ini.loadfile(tmp.write(QStringLiteral("f.ini"), kMark + "[B]\r\nlast=\xC3\xA4nd")));
    EXPECT_EQ(ini.readstring(QStringLiteral("B"), QStringLiteral("last"), QString()), QStringLiteral("änd"));
}

TEST_F(Store, AnsiFileWithoutTheMarkComesBackAsUtf8WithIt) {
    const QString path = tmp.write(QStringLiteral("f.ini"), codepage::fromUnicode(u"[Program]\r\nName=Müller €\r\n\r\n"));
    ASSERT_TRUE(ini.loadfile(path));
    EXPECT_EQ(ini.readstring(QStringLiteral("Program"), QStringLiteral("Name"), QString()), QStringLiteral("Müller €"));
    // The header, the name and the empty line make three; the normal loader would have dropped the
    // last.
    EXPECT_EQ(ini.linecount(), 3);  // the fallback keeps the empty line
    ini.updatefile();
    const QByteArray back = tmp.read(QStringLiteral("f.ini"));
    EXPECT_TRUE(back.endsWith(kMark));  // a new section goes to the end
    EXPECT_TRUE(back.contains("Name=M\xC3\xBCller \xE2\x82\xAC\r\n"));
    TFormIni again;
    // The file is now UTF-8, so reading the same name again shows that the change of encoding lost
    // nothing.
    EXPECT_TRUE(again.loadfile(path));
    EXPECT_EQ(again.readstring(QStringLiteral("Program"), QStringLiteral("Name"), QString()), QStringLiteral("Müller €"));
}

TEST_F(Store, FallbackHonoursByteOrderMarks) {
    const QString text = QStringLiteral("[A]\r\nk=ä");
    // The arrays start with the byte order marks, and the loop appends each character as two
    // bytes. For ä, U+00E4, that is E4 00 in little-endian and 00 E4 in big-endian order.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    for (QChar c : text) {
        le += char(c.unicode() & 0xFF);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    struct Case {
        QByteArray bytes;
        const char* what;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF[A]\r\nk=\xC3\xA4\r\n"), "utf-8"},
        {le, "utf-16le"},
        {be, "utf-16be"},
    };
    for (const Case& c : cases) {
        // A new store for each case, so that no value from the previous encoding can answer the
        // read.
        TFormIni s;
        ASSERT_TRUE(s.loadfile(tmp.write(QStringLiteral("b.ini"), c.bytes))) << c.what;
        EXPECT_EQ(s.readstring(QStringLiteral("A"), QStringLiteral("k"), QString()), QStringLiteral("ä")) << c.what;
    }
}

TEST_F(Store, RichTextFileReadAsItsPlainLines) {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "{\\*\\generator Writer;}\\pard [Program]\\par\n"
        "Name=M\\'fcller \\{x\\}\\par\n"
        "Zh=\\u20013?\\u22269?\\par\n"
        "}";
    ASSERT_TRUE(ini.loadfile(tmp.write(QStringLiteral("r.ini"), rtf)));
    EXPECT_EQ(ini.readstring(QStringLiteral("Program"), QStringLiteral("Name"), QString()), QStringLiteral("Müller {x}"));
    EXPECT_EQ(ini.readstring(QStringLiteral("Program"), QStringLiteral("Zh"), QString()), QStringLiteral("中国"));
    // The font, colour and generator groups leave no text and no empty line in front of the first
    // header.
    EXPECT_EQ(ini.getline(0), QStringLiteral("[Program]"));
}

TEST_F(Store, FailedLoadLeavesAnEmptyStoreOnThePath) {
    const QString path = tmp.file(QStringLiteral("later.ini"));
    // The load reports failure but keeps the path, which is why updatefile can create the file
    // further down.
    EXPECT_FALSE(ini.loadfile(path));
    EXPECT_EQ(ini.linecount(), 0);
    EXPECT_EQ(ini.readinteger(QStringLiteral("A"), QStringLiteral("k"), 42), 42);
    EXPECT_EQ(ini.findsection(QStringLiteral("A")), -1);
    EXPECT_EQ(ini.findkey(QStringLiteral("k"), 0), -1);
    ini.writeinteger(QStringLiteral("A"), QStringLiteral("k"), 1);
    ini.updatefile();  // creates the file: its folder exists
    EXPECT_TRUE(files::fileExists(path));
    // This load moves the store to a path whose folder is missing; updatefile must not create that
    // folder.
    EXPECT_FALSE(ini.loadfile(tmp.file(QStringLiteral("nofolder/x.ini"))));
    ini.updatefile();  // nothing to write into, nothing reported
    EXPECT_FALSE(files::folderExists(tmp.file(QStringLiteral("nofolder"))));
}

TEST_F(Store, LineOperations) {
    ini.clearlines();
    const QString bom(QChar(0xFEFF));
    // addline strips the blanks, the byte order mark and the blanks behind it, which leaves b.
    ini.addline(QStringLiteral("  ") + bom + QStringLiteral(" b"));
    ini.addline(QStringLiteral("   "));
    ini.insertline(0, QStringLiteral("  ") + bom + QStringLiteral("a"));
    ini.insertline(99, QStringLiteral("z"));
    EXPECT_EQ(ini.getline(0), bom + QStringLiteral("a"));  // insertline strips blanks only
    EXPECT_EQ(ini.getline(1), QStringLiteral("b"));
    EXPECT_EQ(ini.getline(2), QStringLiteral("   "));  // only blanks: kept
    EXPECT_EQ(ini.getline(3), QStringLiteral("z"));
    EXPECT_EQ(ini.getline(4), QString());
    // Writing past the end changes nothing, so the count stays at four.
    ini.setline(9, QStringLiteral("nothing"));
    EXPECT_EQ(ini.linecount(), 4);
}

TEST_F(Store, SaveformposWritesTheDefaultFile) {
    ini.setdefaultfile(tmp.file(QStringLiteral("QZ20StationPanel.ini")));
    // The store has loaded no file here: the position goes to the default file's path, and a
    // second store reads it back from disk.
    ini.saveformpos({QStringLiteral("Main"), 10, 20, 800, 600, 2, 2, 1});
    TFormIni again;
    ASSERT_TRUE(again.loadfile(ini.getdefaultfile()));
    EXPECT_TRUE(again.readbool(QStringLiteral("Main"), QStringLiteral("IniExists"), false));
    EXPECT_EQ(again.readinteger(QStringLiteral("Main"), QStringLiteral("Width"), 0), 800);
    EXPECT_EQ(again.readinteger(QStringLiteral("Main"), QStringLiteral("State"), 0), 2);
    EXPECT_EQ(again.readinteger(QStringLiteral("Main"), QStringLiteral("MonitorNum"), 0), 1);
}

TEST_F(Store, ThousandsOfSectionsFirstMatchWins) {
    QByteArray body;
    for (int i = 0; i < 2500; ++i)
        body += "[user" + QByteArray::number(i) + "]\r\nusrnr=" + QByteArray::number(i) + "\r\n";
    body += "[user7]\r\nusrnr=700\r\n";
    ASSERT_TRUE(ini.loadfile(marked(body)));
    // 2500 numbered sections, the second [user7] and the mark's section make 2502; a duplicate
    // counts as a section of its own.
    EXPECT_EQ(ini.sectioncount(), 2502);
    EXPECT_EQ(ini.readinteger(QStringLiteral("user2499"), QStringLiteral("usrnr"), -1), 2499);
    // The later [user7] holds 700, so 7 shows that the first one answers.
    EXPECT_EQ(ini.readinteger(QStringLiteral("user7"), QStringLiteral("usrnr"), -1), 7);
    // Keys inserted in early sections shift the later ones correctly.
    for (int i = 0; i < 2500; i += 250)
        ini.writeinteger(QStringLiteral("user") + QString::number(i), QStringLiteral("extra"), i);
    for (int i = 0; i < 2500; i += 250) {
        EXPECT_EQ(ini.readinteger(QStringLiteral("user") + QString::number(i), QStringLiteral("extra"), -1), i);
        // The section after each changed one has moved by all inserts above it. user2251, for
        // example, lies ten lines lower than at loading, and a stale section table would read the
        // wrong line.
        EXPECT_EQ(ini.readinteger(QStringLiteral("user") + QString::number(i + 1), QStringLiteral("usrnr"), -1), i + 1);
    }
}
