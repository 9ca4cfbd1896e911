// CAN scan 2's display mirror (QZ20Prog.qzw) and CC screen texts (FCCScreen_A_CC<nnn>-<s>.qzw), on
// real files in a temp data folder: the handlers fed message by message, and once the thread itself
// following a live CAN3 file.

#include <gtest/gtest.h>

#include <QFile>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controlcentre/QZ30CANscan2Thread.h"
#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TzGuard;
using kavlo::testing::waitUntil;

namespace {

// The screen lines carry date and time texts of the system locale, read once per process.
const bool kLocalePinned = [] {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The lambda runs while the globals of this test are initialised, before gtest starts a test
    // body, so LC_ALL is set before a test formats its first date.
    return true;
}();

// The clock time is two seconds later than the message time, so an expected text shows which of
// the two was used: 13:59:58 comes from the message, 14:00:00 from the clock.
const TDateTime kNow = encodeDateTime(2024, 3, 5, 14, 0, 0);
const TDateTime kMsgTime = encodeDateTime(2024, 3, 5, 13, 59, 58);
// Base of the pinned tick count in milliseconds; tests add offsets to it to let time pass without
// waiting.
constexpr std::uint32_t kTick = 1000000;

// The parts of a message that the tests vary. The high byte of sender is the zone and the low byte
// the device, so 0x0312 is zone 3, device 0x12. Tests fill this by position, so the order of the
// fields must stay as it is.
struct Msg {
    std::uint16_t sender = 0x0300;
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t ccnr = 1;
    TDateTime time = kMsgTime;
};

// Fills m in place. Only the first 64 bytes are zeroed; whatever the buffer holds after them is
// left from the message before.
void build(canmsg3x& m, const Msg& s) {
    std::memset(&m, 0, 64);
    // The length counts the 26 header bytes as well: a position byte with five characters gives 26
    // + 6 = 32.
    m.len = static_cast<std::uint16_t>(26 + s.data.size());
    m.rxtime = s.time;
    m.chclass = 1;
    m.sender = s.sender;
    m.receiver = 0x00FC;
    m.cmd = s.cmd;
    m.prio = 5;
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for zero bytes.
    if (!s.data.empty()) std::memcpy(m.data, s.data.data(), s.data.size());
    m.ccnr = s.ccnr;
    // The checksum is taken from the finished message, so it has to stay after all the other
    // assignments.
    m.chksum = kavlo::testing::messageChecksum(m);
}

// Text bytes after a position byte, as command 63 carries them.
std::vector<std::uint8_t> text63(std::uint8_t pos, const char* text) {
    // The position byte has the column in its high four bits and the row in its low four: 0x3E is
    // column 3, row 14. The text ends at its terminating zero, so a zero byte cannot be sent this
    // way.
    std::vector<std::uint8_t> d{pos};
    for (const char* p = text; *p; ++p) d.push_back(static_cast<std::uint8_t>(*p));
    return d;
}

// Cells are stored column by column, four to a column, so neighbours in a row lie 4 apart: column
// 3, row 3 is cell 15, and the last cell, column 15, row 3, is 63.
int cell(int column, int row) {
    return column * 4 + row;
}

// The display record of a zone as a fresh thread holds it.
progdata blank(std::uint8_t zone) {
    // Everything but the zone number starts at 0, which matters because expectSame compares every
    // byte. An untouched cell is therefore 0, not a space.
    progdata p{};
    p.zone = zone;
    return p;
}

// Fixture for the display and the screen tests. It calls the handlers of a CANscan2 directly and
// compares the files in its own data folder, with clock and ticks pinned so that time moves only
// when a test moves it.
class Scan2DisplayBase : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    TzGuard tz{"UTC0"};
    QString data;
    std::optional<TQZFE> fe;
    std::unique_ptr<CANscan2> scan;

    void SetUp() override {
        ASSERT_TRUE(kLocalePinned);
        // Environment, folder and clock are set before the TQZFE object exists, so whatever it
        // reads from them at its start are the test's values.
        EnvGuard::set("PUBLIC", dir.path());
        data = dir.mkdir(QStringLiteral("data"));
        clock::setNow(kNow);
        clock::setTickCount(kTick);
        fe.emplace();
        fe->init(data, 1);
        // Gives QZ20Prog.qzw a blank record for the zones the tests look at; 0 means success.
        ASSERT_EQ(fe->createprogfile(), 0);
        scan = std::make_unique<CANscan2>(*fe);
        scan->resettables();
    }
    void TearDown() override {
        // The scanner was built on *fe, so it has to go before fe is shut down and destroyed.
        scan.reset();
        fe->shutdown();
        fe.reset();
        // An empty value ends the pinning, so the next test does not inherit this one's time.
        clock::setNow(std::nullopt);
        clock::setTickCount(std::nullopt);
    }

    bool display(const Msg& s) {
        // The handler takes no argument: it reads the scanner's own current message, so that is
        // where the message must be built. Its result says whether the command is a display
        // command, not whether anything was changed; a command 63 without data also gives true.
        build(scan->currentmsg(), s);
        return scan->decodedisplay();
    }
    bool text(const Msg& s) {
        // As with display(), true means only that the command was 168; a text for a screen that
        // does not exist gives true as well.
        build(scan->currentmsg(), s);
        return scan->decodetext();
    }

    // The record of `zone` as the file holds it.
    progdata fileRecord(std::uint8_t zone) const {
        // Opened afresh on each call, so the test sees what the handler has really written out,
        // not the scanner's buffer. Records lie one after another by zone number: zone 3 starts at
        // 3 * sizeof(progdata).
        QFile f(data + QStringLiteral("QZ20Prog.qzw"));
        progdata p{};
        // ADD_FAILURE only records the failure and goes on, which is needed here because the fatal
        // gtest macros cannot be used in a function that returns a value.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(zone) * qint64(sizeof(progdata))) ||
            f.read(reinterpret_cast<char*>(&p), sizeof p) != qint64(sizeof p))
            ADD_FAILURE() << "cannot read the display record of zone " << int(zone);
        return p;
    }
    QString screenFile(int cc, int screen) const {
        // The CC number is padded to three digits: CC 6, screen 2 is FCCScreen_A_CC006-2.qzw.
        return data + QStringLiteral("FCCScreen_A_CC%1-%2.qzw").arg(cc, 3, 10, QLatin1Char('0')).arg(screen);
    }
    QByteArray screenBytes(int cc, int screen) const {
        QFile f(screenFile(cc, screen));
        // A file that is absent and a file that is empty both give an empty array; tests that care
        // about the difference check QFile::exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Lists only cells that are not 0, with their character codes. After a clear all 64 cells appear
// with 32, since clearing writes spaces. For blink flags only the cell number is printed, so two
// different values above 0 would look alike.
std::string describe(const progdata& p) {
    std::string s = "zone " + std::to_string(p.zone) + " chars:";
    for (int c = 0; c < 64; ++c)
        if (p.chars[c]) s += " [" + std::to_string(c) + "]=" + std::to_string(int(p.chars[c]));
    s += " blink:";
    for (int c = 0; c < 64; ++c)
        if (p.blink[c]) s += " " + std::to_string(c);
    return s;
}

void expectSame(const progdata& got, const progdata& want, const std::string& what) {
    // Compares the whole record byte by byte, including the zone number.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << what << "\n  got:  " << describe(got) << "\n  want: " << describe(want);
}

// ---- display commands ----

using Scan2DisplayCommands = Scan2DisplayBase;

TEST_F(Scan2DisplayCommands, CommandsGiveTheirCellsAndBlinkFlags) {
    struct Case {
        const char* name;
        std::vector<Msg> msgs;
        std::map<int, char16_t> chars;  // cells that are not 0
        std::vector<int> blink;         // cells that blink
    };
    const std::uint16_t z = 0x0312;  // zone 3, device 0x12: the record is the zone's
    // Each case lists only the differences from a blank record. For the wrap case, 0xF1 starts at
    // column 15, row 1, which is cell 61; the next characters go to column 0 and 1 of row 2, cells
    // 2 and 6. In the character map case, 224, 0x7E and 0x80 come out unchanged. Command 68 works
    // through its bits in ascending order, so with 0x78 cell 31 is written by bits 4, 5 and 6 in
    // turn and ends as 163.
    const std::vector<Case> cases{
        {"63 at column 3, row 14 (taken as 3): columns 3 to 7 of row 3",
         {{z, 63, text63(0x3E, "ABCDE")}},
         {{cell(3, 3), u'A'}, {cell(4, 3), u'B'}, {cell(5, 3), u'C'}, {cell(6, 3), u'D'}, {cell(7, 3), u'E'}},
         {}},
        {"63 wraps after column 15 into the next row",
         {{z, 63, text63(0xF1, "XYZ")}},
         {{cell(15, 1), u'X'}, {cell(0, 2), u'Y'}, {cell(1, 2), u'Z'}},
         {}},
        {"63 keeps writing row 3 after its last column",
         {{z, 63, text63(0xE3, "1234")}},
         {{cell(14, 3), u'1'}, {cell(15, 3), u'2'}, {cell(0, 3), u'3'}, {cell(1, 3), u'4'}},
         {}},
        {"63 writes at most five characters",
         {{z, 63, text63(0x00, "ABCDEFGHI")}},
         {{cell(0, 0), u'A'}, {cell(1, 0), u'B'}, {cell(2, 0), u'C'}, {cell(3, 0), u'D'}, {cell(4, 0), u'E'}},
         {}},
        {"63 through the character map",
         {{z, 63, {0x00, 225, 226, 239, 245, 6}}, {z, 63, {0x01, 4, 3, 224, 0x7E, 0x80}}},
         {{cell(0, 0), 228},
          {cell(1, 0), 223},
          {cell(2, 0), 246},
          {cell(3, 0), 252},
          {cell(4, 0), 163},
          {cell(0, 1), 161},
          {cell(1, 1), 164},
          {cell(2, 1), 224},
          {cell(3, 1), u'~'},
          {cell(4, 1), 0x80}},
         {}},
        {"64 sets exactly one blink flag", {{z, 64, {0x25}}}, {}, {cell(2, 3)}},
        {"64 clears the flag before it; row 15 is taken as 3",
         {{z, 64, {0x25}}, {z, 64, {0xAF}}},
         {},
         {cell(10, 3)}},
        {"67 clears the display and its blink flag",
         {{z, 63, text63(0x00, "AB")}, {z, 64, {0x00}}, {z, 67, {}}},
         {},
         {}},
        {"68 bit 0: ENT at the end of row 3", {{z, 68, {0x01}}}, {{55, u'E'}, {59, u'N'}, {63, u'T'}}, {}},
        {"68 bit 3", {{z, 68, {0x08}}}, {{27, 161}, {39, u'~'}}, {}},
        {"68 bits 4 and 5: bit 5 overwrites N and u, the m stays",
         {{z, 68, {0x30}}},
         {{31, 165}, {35, 164}, {39, u'm'}},
         {}},
        {"68 bits 4, 5 and 6: bit 6 wins, bit 4 overwrites bit 3's ~",
         {{z, 68, {0x78}}},
         {{27, 161}, {31, 163}, {35, 162}, {39, u'm'}},
         {}},
        {"68 bit 7: ESC at the start of row 3", {{z, 68, {0x80}}}, {{3, u'E'}, {7, u'S'}, {11, u'C'}}, {}},
        {"68 cleared bits change nothing",
         {{z, 68, {0x01}}, {z, 68, {0x06}}},
         {{55, u'E'}, {59, u'N'}, {63, u'T'}},
         {}},
        {"69 beeps and changes nothing", {{z, 63, text63(0x00, "A")}, {z, 69, {}}}, {{cell(0, 0), u'A'}}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both the buffers and the file must start blank, or a case would find the cells of the
        // one before it.
        scan->resettables();
        ASSERT_EQ(fe->createprogfile(), 0);
        for (const Msg& m : k.msgs) EXPECT_TRUE(display(m)) << "command " << int(m.cmd);
        progdata want = blank(3);
        // Command 67 leaves spaces, not zeros, so the expected record needs them too. Only the
        // last message is looked at: a case that sends more after a 67 would need its spaces
        // handled differently.
        const bool cleared = k.msgs.back().cmd == 67;
        if (cleared)
            for (char16_t& c : want.chars) c = u' ';
        for (const auto& [c, ch] : k.chars) want.chars[c] = ch;
        for (int c : k.blink) want.blink[c] = 1;
        expectSame(scan->progrecord(3), want, "thread's buffer");
        expectSame(fileRecord(3), want, "QZ20Prog.qzw");
        // Only the sender's zone changes.
        expectSame(fileRecord(4), blank(4), "another zone");
    }
}

TEST_F(Scan2DisplayCommands, ClearRangeStopsAtTheEndColumnAndRow) {
    struct Case {
        const char* name;
        // Both bytes are positions like that of command 63. From 0x20 to 0xA1 is column 2, row 0
        // to column 10, row 1, yet only columns 2 to 10 of row 0 are cleared, because the end
        // column is reached there. Only an end column of 15 lets the clearing run on into the next
        // row.
        std::uint8_t from, to;
        std::function<bool(int column, int row)> clearedCell;
    };
    const std::vector<Case> cases{
        {"within one row unless the end column is 15", 0x20, 0xA1,
         [](int c, int r) { return r == 0 && c >= 2 && c <= 10; }},
        {"end column 15: on into the following rows", 0xC1, 0xF2,
         [](int c, int r) { return (r == 1 && c >= 12) || r == 2; }},
        {"the whole last row; an end row above 3 is 3", 0x03, 0xFF, [](int, int r) { return r == 3; }},
        {"the whole display", 0x00, 0xF3, [](int, int) { return true; }},
        {"a start beyond the end clears nothing", 0x51, 0x20, [](int, int) { return false; }},
        {"start row 9 is row 3", 0x09, 0x23, [](int c, int r) { return r == 3 && c <= 2; }},
    };
    const std::uint16_t z = 0x0700;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The file needs no renewal here: a command writes the zone's whole record from the
        // buffer, so old contents are replaced by the first text.
        scan->resettables();
        // Every cell 'x', blink flags on two cells.
        for (int row = 0; row < 4; ++row)
            for (int column : {0, 5, 10})
                ASSERT_TRUE(display({z, 63, text63(std::uint8_t(column << 4 | row), "xxxxx")}));
        // Command 63 writes at most five characters, so the starts 0, 5 and 10 fill columns 0 to
        // 14. One character at column 15 completes the row without wrapping.
        for (int row = 0; row < 4; ++row)
            ASSERT_TRUE(display({z, 63, text63(std::uint8_t(0xF0 | row), "x")}));
        ASSERT_TRUE(display({z, 66, {k.from, k.to}}));
        progdata want = blank(7);
        for (int column = 0; column < 16; ++column)
            for (int row = 0; row < 4; ++row)
                want.chars[cell(column, row)] = k.clearedCell(column, row) ? u' ' : u'x';
        expectSame(fileRecord(7), want, "after 66");

        ASSERT_TRUE(display({z, 64, {0x31}}));  // column 3, row 1
        // The same range is cleared a second time, now with a flag at column 3, row 1. Of the
        // cases, only the one for the whole display contains that cell; in the others the flag
        // must survive.
        ASSERT_TRUE(display({z, 66, {k.from, k.to}}));
        want.blink[cell(3, 1)] = k.clearedCell(3, 1) ? 0 : 1;
        expectSame(fileRecord(7), want, "66 clears the blink flags of its cells");
    }
}

TEST_F(Scan2DisplayCommands, OnlyDisplayCommandsStayEnabled) {
    int beeps = 0;
    scan->setbeep([&] { ++beeps; });
    for (int cmd = 0; cmd < 256; ++cmd) {
        // 65 lies between the display commands but is not one of them.
        const bool mine = cmd == 63 || cmd == 64 || (cmd >= 66 && cmd <= 69);
        // Two data bytes are enough for each of the display commands, so none of them is turned
        // away for its length.
        EXPECT_EQ(display({0x0500, std::uint8_t(cmd), {0x00, 'A'}}), mine) << "command " << cmd;
    }
    // One beep for the whole loop proves that 69 alone calls the installed function.
    EXPECT_EQ(beeps, 1);
    // 65 and the others leave the record alone; 63, 64, 66, 67, 68 have written zone 5.
    EXPECT_EQ(fileRecord(5).zone, 5);
    expectSame(fileRecord(6), blank(6), "zone 6");
    // Without a beep installed command 69 still does nothing else.
    scan->setbeep(nullptr);
    EXPECT_TRUE(display({0x0600, 69, {}}));
    expectSame(fileRecord(6), blank(6), "zone 6 after 69");
}

TEST_F(Scan2DisplayCommands, MessagesWithoutTheirDataChangeNothing) {
    const std::uint16_t z = 0x0900;
    ASSERT_TRUE(display({z, 63, text63(0x00, "AB")}));
    // 0x10 is column 1, row 0. The text and this flag give the record contents that a wrongly
    // applied message would damage.
    ASSERT_TRUE(display({z, 64, {0x10}}));
    progdata want = blank(9);
    want.chars[cell(0, 0)] = u'A';
    want.chars[cell(1, 0)] = u'B';
    want.blink[cell(1, 0)] = 1;
    // Bytes of the earlier message stay in the buffer beyond the new length: none of them is used.
    for (std::uint8_t cmd : {63, 64, 68}) EXPECT_TRUE(display({z, cmd, {}})) << int(cmd);
    // Command 66 needs a start and an end; with the start alone it must not clear anything.
    EXPECT_TRUE(display({z, 66, {0x00}}));
    canmsg3x& m = scan->currentmsg();
    build(m, {z, 63, text63(0x00, "QQQQQ")});
    // 20 less the 26 header bytes is negative, and in unsigned arithmetic it would be a huge data
    // length. The handler must treat such a message as having no data.
    m.len = 20;  // a head shorter than the header
    EXPECT_TRUE(scan->decodedisplay());
    expectSame(scan->progrecord(9), want, "buffer");
    expectSame(fileRecord(9), want, "file");
}

TEST_F(Scan2DisplayCommands, EveryZoneHasItsOwnRecord) {
    // Takes in both ends of the range, and values from 128 up, which would turn negative if the
    // zone passed through a signed byte.
    for (int zone : {0, 1, 128, 254, 255}) {
        EXPECT_EQ(scan->progrecord(std::uint8_t(zone)).zone, zone);
        ASSERT_TRUE(display({std::uint16_t(zone << 8 | 0x21), 63, text63(0x00, "Z")}));
    }
    for (int zone : {0, 1, 128, 254, 255}) {
        progdata want = blank(std::uint8_t(zone));
        want.chars[0] = u'Z';
        expectSame(fileRecord(std::uint8_t(zone)), want, "zone " + std::to_string(zone));
    }
    expectSame(fileRecord(2), blank(2), "zone 2");
    // A new thread's buffers start anew; the file keeps what was written until the zone sends again.
    scan->resettables();
    expectSame(scan->progrecord(1), blank(1), "buffer after reset");
    ASSERT_TRUE(display({0x0100, 64, {0x00}}));
    // The record is written whole from the buffer, so after the reset the flag arrives together
    // with empty cells and the earlier Z disappears from the file.
    progdata want = blank(1);
    want.blink[0] = 1;
    expectSame(fileRecord(1), want, "zone 1 after reset");
}

// ---- CC screen texts ----

QByteArray cp(const QString& s) {
    return codepage::fromUnicode(s);
}
// The time prefix of a line, and the first line of a screen file that did not exist.
QByteArray stamp(TDateTime t = kMsgTime) {
    return cp(datetimetostr(t) + QStringLiteral(" - "));
}
QByteArray newFile() {
    // This line carries the clock's time, kNow, unlike the lines of text, which carry the time of
    // their message.
    return cp(datetimetostr(kNow) + QStringLiteral(" - File not found -> new file")) + "\r\n";
}
// Data of a command 168: screen, colour, text bytes.
std::vector<std::uint8_t> bytes(std::uint8_t screen, std::uint8_t colour, const QByteArray& t) {
    std::vector<std::uint8_t> d{screen, colour};
    for (char c : t) d.push_back(static_cast<std::uint8_t>(c));
    return d;
}

class Scan2DisplayScreens : public Scan2DisplayBase {
protected:
    void saveNow() {
        // Moves the tick 100 seconds past the base, far beyond the idle time of 500 ms. This works
        // only for texts that were sent while the tick stood near kTick.
        clock::setTickCount(kTick + 100000);
        scan->savescreensifdue();
    }
};

TEST_F(Scan2DisplayScreens, TextsBecomeScreenLines) {
    struct Case {
        const char* name;
        std::vector<Msg> msgs;
        int cc, screen;
        QByteArray file;  // after the "File not found" line
    };
    const auto m = [](std::uint8_t cc, std::uint8_t screen, std::uint8_t colour, const QByteArray& t) {
        return Msg{0x0100, 168, bytes(screen, colour, t), cc};
    };
    // The colour byte becomes a mark in front of the text, 0x11 plus the colour: 0 gives 0x11, 1
    // gives 0x12, 3 gives 0x14. The literals are split after the mark because a hex escape takes
    // in all hex digits that follow, so the A and B of a text would become part of it.
    const std::vector<Case> cases{
        {"a text in colour 1",
         {m(3, 0, 1, "AB")},
         3,
         0,
         stamp() + "\x12"
                   "AB\r\n"},
        {"a second text extends the line in its colour",
         {m(3, 1, 1, "AB"), m(3, 1, 0, "C")},
         3,
         1,
         stamp() + "\x12"
                   "AB\x11"
                   "C\r\n"},
        {"a line feed starts a line without a time",
         {m(200, 3, 3, "X\nY\n")},
         200,
         3,
         stamp() + "\x14"
                   "X\r\n\x14"
                   "Y\r\n\r\n"},
        {"zero bytes are left out",
         {m(7, 2, 2, QByteArray("A\0\0B\0", 5))},
         7,
         2,
         stamp() + "\x13"
                   "AB\r\n"},
        // The controllers send Windows-1252, which the screen files keep.
        {"bytes above 0x7F stay the controller's bytes",
         {m(0, 0, 0, "\xE4\x80\xFF\xA0")},
         0,
         0,
         stamp() + "\x11\xE4\x80\xFF\xA0\r\n"},
        {"the CC is the link the message came in on",
         {m(255, 0, 0, "Z")},
         255,
         0,
         stamp() + "\x11"
                   "Z\r\n"},
    };
    // The scanner and the folder are not renewed between cases, and the expected file begins with
    // the new file line. Every case therefore needs a CC and screen pair that no other case uses.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const Msg& msg : k.msgs) EXPECT_TRUE(text(msg));
        EXPECT_TRUE(scan->screenspending());
        saveNow();
        EXPECT_FALSE(scan->screenspending());
        EXPECT_EQ(screenBytes(k.cc, k.screen), newFile() + k.file);
        // Without going back to the base, the next case's texts would be stamped with the tick
        // that saveNow sets, no time would seem to pass, and nothing would be saved.
        clock::setTickCount(kTick);
    }
}

TEST_F(Scan2DisplayScreens, WhatWritesNoScreen) {
    // Screens above 3, and messages too short for screen and colour.
    EXPECT_TRUE(text({0x0100, 168, bytes(5, 0, "lost"), 4}));
    EXPECT_TRUE(text({0x0100, 168, bytes(4, 0, "lost"), 4}));
    EXPECT_TRUE(text({0x0100, 168, {0}, 4}));
    EXPECT_TRUE(text({0x0100, 168, {}, 4}));
    // Other commands are not screen texts, and are not asked again.
    for (int cmd = 0; cmd < 256; ++cmd) {
        if (cmd == 168) continue;
        EXPECT_FALSE(text({0x0100, std::uint8_t(cmd), bytes(0, 0, "no"), 4})) << cmd;
    }
    // The tick is moved on first, so that a text wrongly accepted would now be written and found
    // in the folder.
    saveNow();
    EXPECT_TRUE(files::listFolder(data, QStringLiteral("FCCScreen*")).isEmpty());
}

TEST_F(Scan2DisplayScreens, SavedOnlyAfter500msWithoutAText) {
    EXPECT_FALSE(scan->screenspending());
    scan->savescreensifdue();
    EXPECT_FALSE(QFile::exists(screenFile(1, 0)));

    ASSERT_TRUE(text({0x0100, 168, bytes(0, 0, "one"), 1}));
    clock::setTickCount(kTick + 400);
    ASSERT_TRUE(text({0x0100, 168, bytes(0, 0, "two"), 1}));  // restarts the 500 ms
    // The second text came at +400, so at +500 only 100 ms have passed. At +900 it is exactly 500
    // ms, which is still not enough; the save needs more than that and happens at +901.
    for (std::uint32_t t : {kTick + 500, kTick + 900}) {
        clock::setTickCount(t);
        scan->savescreensifdue();
        EXPECT_FALSE(QFile::exists(screenFile(1, 0))) << "at +" << (t - kTick) << " ms";
        EXPECT_TRUE(scan->screenspending());
    }
    clock::setTickCount(kTick + 901);
    scan->savescreensifdue();
    EXPECT_FALSE(scan->screenspending());
    // Both texts are in the one save, on one line, each with its own colour mark even though the
    // colour is the same.
    EXPECT_EQ(screenBytes(1, 0), newFile() + stamp() +
                                     "\x11"
                                     "one\x11"
                                     "two\r\n");

    // Nothing pending: a later idle step saves nothing, even when the file has gone.
    ASSERT_TRUE(QFile::remove(screenFile(1, 0)));
    clock::setTickCount(kTick + 5000);
    scan->savescreensifdue();
    EXPECT_FALSE(QFile::exists(screenFile(1, 0)));

    // The tick wraps at 2^32.
    clock::setTickCount(0xFFFFFF00u);
    ASSERT_TRUE(text({0x0100, 168, bytes(0, 1, "wrap"), 1}));
    // 0x100 - 0xFFFFFF00 in 32-bit unsigned arithmetic is 0x200, or 512 ms. Comparing the two
    // ticks directly would take the later one for the earlier and delay the save.
    clock::setTickCount(0x00000100u);  // 512 ms later
    scan->savescreensifdue();
    EXPECT_TRUE(QFile::exists(screenFile(1, 0)));
}

// ---- the thread following a live CAN3 file ----

using Scan2DisplayThread = Scan2DisplayBase;

TEST_F(Scan2DisplayThread, MirrorsDisplaysAndSavesScreensWhenIdle) {
    // The fixture's scanner is dropped so that the thread is the only one to write the display and
    // screen files.
    scan.reset();
    clock::setTickCount(std::nullopt);  // the idle save needs real time to pass
    const QString can = dir.mkdir(QStringLiteral("data/CAN-Data"));
    const QString file = can + kavlo::testing::can3FileName(kMsgTime);
    auto m = std::make_unique<canmsg3x>();
    kavlo::testing::Can3FileBuilder start;
    build(*m, {0x0900, 63, text63(0x00, "OLD")});  // the newest message at the start: never decoded
    start.add(*m);
    ASSERT_TRUE(start.write(file));

    auto thread = Thread::create<CANscan2>(false, *fe);
    kavlo::testing::Can3Appender live(file);
    ASSERT_TRUE(live.ok());
    // Messages may be appended only once the thread follows the file. One that arrived earlier
    // could be taken for the newest message at the start, which is not decoded.
    ASSERT_TRUE(waitUntil([&] { return thread->following(); }, std::chrono::seconds(30)));
    // Taken as a base, so the wait below counts only the messages appended from here on.
    const std::uint64_t before = thread->messageshandled();

    const std::vector<Msg> msgs{
        {0x0312, 67, {}},     {0x0312, 63, text63(0xF1, "XYZ")},
        {0x0312, 64, {0x25}}, {0x0312, 168, bytes(2, 1, "Hello\nWorld"), 6},
        {0x0312, 68, {0x80}}, {0x0312, 168, bytes(2, 0, "!"), 6},
    };
    for (const Msg& s : msgs) {
        // One message object serves for all of them, so each must be appended before the next
        // build overwrites it.
        build(*m, s);
        ASSERT_TRUE(live.append(*m));
    }
    ASSERT_TRUE(waitUntil([&] { return thread->messageshandled() >= before + msgs.size(); }, std::chrono::seconds(30)));
    // Having handled all messages is not enough: the screen is saved only after the idle time
    // following the last text, so the file is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(screenFile(6, 2)); }, std::chrono::seconds(30)));
    thread->stop();
    EXPECT_EQ(thread->exceptions(), 0u);

    progdata want = blank(3);
    // The first message is a 67, so cells that are not written later hold spaces, where a blank
    // record has 0.
    for (char16_t& c : want.chars) c = u' ';
    want.chars[cell(15, 1)] = u'X';
    want.chars[cell(0, 2)] = u'Y';
    want.chars[cell(1, 2)] = u'Z';
    want.chars[3] = u'E';
    want.chars[7] = u'S';
    want.chars[11] = u'C';
    // 0x25 is column 2, row 5 taken as 3, which is cell 11. The C of ESC stands in the same cell;
    // characters and flags are kept apart, so writing the one leaves the other.
    want.blink[cell(2, 3)] = 1;
    expectSame(fileRecord(3), want, "zone 3");
    progdata old = blank(9);
    expectSame(fileRecord(9), old, "the message the scan started at");
    // A line begun inside a text that goes on gets the time as well; only one left empty does not.
    EXPECT_EQ(screenBytes(6, 2), newFile() + stamp() +
                                     "\x12"
                                     "Hello\r\n" +
                                     stamp() +
                                     "\x12"
                                     "World\x11!\r\n");
}

}  // namespace
