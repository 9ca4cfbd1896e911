// The programmer terminal's non-visual parts: key bytes, keypad areas, the key record, the zone
// rules and the display mirror read from a real QZ20Prog.qzw.

#include <gtest/gtest.h>

#include <Qt>
#include <cstring>

#include "shared/QZ30QZFE.h"
#include "testing/TempDir.h"
#include "tools/Prog30MainKeys.h"

using namespace kavlo;
using namespace kavlo::programmer;
using kavlo::testing::TempDir;

namespace {

// Keys that mappedkey answers with -1, Return, Escape and Backspace among them, have no fixed byte
// there; typedkey gives theirs from the typed character, as the second table shows.
TEST(TerminalKeys, MappedAndTypedKeys) {
    struct Mapped {
        int qtkey;
        int byte;
    };
    for (const Mapped& m : {Mapped{Qt::Key_Down, 50}, Mapped{Qt::Key_Up, 56}, Mapped{Qt::Key_Left, 52},
                            Mapped{Qt::Key_Right, 54}, Mapped{Qt::Key_Delete, 8}, Mapped{Qt::Key_Shift, 15},
                            Mapped{Qt::Key_A, -1}, Mapped{Qt::Key_Return, -1}, Mapped{Qt::Key_Escape, -1},
                            Mapped{Qt::Key_Backspace, -1}, Mapped{Qt::Key_Control, -1}})
        EXPECT_EQ(mappedkey(m.qtkey), m.byte) << m.qtkey;

    struct Typed {
        char16_t ch;
        int byte;
    };
    // A character beyond one byte loses its high byte first and is then upper-cased: 0x0161
    // becomes 0x61, 'a', and goes out as 65. Upper-casing leaves the umlauts alone, so 0xE4 stays
    // 0xE4, and minus shares byte 43 with plus.
    for (const Typed& t : {Typed{u'a', 65}, Typed{u'z', 90}, Typed{u'A', 65}, Typed{u'-', 43}, Typed{u'+', 43},
                           Typed{u'5', 53}, Typed{u'\r', 13}, Typed{0x1B, 27}, Typed{u'\b', 8}, Typed{u':', 58},
                           Typed{0x00E4, 0xE4}, Typed{0x00FC, 0xFC}, Typed{0x20AC, 0xAC}, Typed{0x0161, 0x61 - 32}})
        EXPECT_EQ(typedkey(t.ch), t.byte) << int(t.ch);
}

TEST(TerminalKeys, KeypadAreasHaveExclusiveBounds) {
    struct Case {
        int x, y, key, picture;
    };
    // The points sit on both sides of the edges: the '8' area takes x from 46 to 124, while 45 and
    // 125 miss. Rows such as y 45, 85 and 125 fall between two areas and give key -1 with picture
    // 0.
    const Case cases[] = {
        {46, 3, '8', 1},    {124, 44, '8', 1},  {45, 20, -1, 0},  {125, 20, -1, 0}, {80, 2, -1, 0},
        {80, 126, '2', 2},  {80, 171, '2', 2},  {80, 172, -1, 0}, {80, 125, -1, 0},
        {3, 46, '4', 3},    {44, 171, '4', 3},  {2, 100, -1, 0},  {44, 172, -1, 0}, {20, 45, -1, 0},
        {126, 46, '6', 4},  {174, 124, '6', 4}, {229, 100, '6', 4}, {126, 125, -1, 0}, {150, 150, -1, 0},
        {46, 46, 13, 5},    {124, 84, 13, 5},   {80, 85, -1, 0},  {80, 45, -1, 0},
        {46, 86, 27, 6},    {124, 124, 27, 6},  {0, 0, -1, 0},    {174, 174, -1, 0},
    };
    for (const Case& c : cases) {
        const KeypadArea a = keypadhittest(c.x, c.y);
        EXPECT_EQ(a.key, c.key) << c.x << "," << c.y;
        EXPECT_EQ(a.picture, c.picture) << c.x << "," << c.y;
    }
}

TEST(TerminalKeys, KeyRecordBytes) {
    const canmsg20 rec = keyrecord(3, 'A');
    unsigned char bytes[32];
    std::memcpy(bytes, &rec, sizeof bytes);
    // Bytes not set below must be zero, including the file position in bytes 0 to 3, which is
    // filled in only when the record is written to the queue.
    unsigned char want[32] = {};
    want[4] = 3;
    want[5] = 255;
    want[7] = 61;
    want[8] = 1;
    want[9] = 5;
    want[14] = 'A';
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], want[i]) << "byte " << i;
}

TEST(TerminalKeys, ZoneRules) {
    EXPECT_EQ(zoneoftext(QStringLiteral("17")), 17);
    EXPECT_EQ(zoneoftext(QStringLiteral("x")), 1);
    EXPECT_EQ(zoneoftext(QString()), 1);
    for (const int v : {1, 3, 254}) EXPECT_EQ(savedzone(v), v);
    // A saved zone out of range falls back to 1, not to the nearest end: 255 gives 1, not 254.
    for (const int v : {0, -1, 255, 999, 1000000}) EXPECT_EQ(savedzone(v), 1) << v;
    // The slider runs against the zone, position 255 - zone, so zone 77 sits at 178 and comes back
    // as 77.
    EXPECT_EQ(sliderposition(254), 1);
    EXPECT_EQ(sliderposition(1), 254);
    EXPECT_EQ(zoneofslider(sliderposition(77)), 77);
}

progdata record(std::uint8_t zone) {
    progdata rec{};
    rec.zone = zone;
    // Each cell gets its own character above 0xFF, so a swapped cell or a lost high byte shows up.
    for (int k = 0; k < kCells; ++k) rec.chars[k] = static_cast<char16_t>(0x100 + k);
    return rec;
}

// The mirror as the terminal reads it: through the front end from a file the main program wrote.
TEST(TerminalMirror, CellsFromMirrorFile) {
    TempDir dir;
    progdata zone0{};
    progdata zone1 = record(1);
    progdata zone2 = record(2);
    zone2.blink[cellindex(5, 2)] = 1;
    zone2.chars[cellindex(15, 3)] = 0x00E4;
    QByteArray file;
    // A zone's record starts at zone * 194, so the order here is the index and zone 0 needs its
    // place too.
    for (const progdata* r : {&zone0, &zone1, &zone2}) file += QByteArray(reinterpret_cast<const char*>(r), 194);
    // Zone 3's place holds the record of zone 9: another index.
    progdata wrong = record(9);
    file += QByteArray(reinterpret_cast<const char*>(&wrong), 194);
    // Zone 4's record is cut short.
    file += QByteArray(reinterpret_cast<const char*>(&zone1), 100);
    dir.write(QStringLiteral("QZ20Prog.qzw"), file);

    TQZFE fe;
    fe.init(dir.path(), 0);
    progdata got{};
    // The zone is set before the call, as it tells readprog which record to fetch.
    got.zone = 2;
    ASSERT_EQ(fe.readprog(got), 0);
    // Eight ticks cover the blink cycle of four twice: cell (5, 2), index 22, is grey at ticks 2,
    // 3, 6 and 7.
    for (int tick = 0; tick < 8; ++tick) {
        const auto cells = mirrorcells(got, static_cast<std::uint8_t>(tick));
        for (int col = 0; col < kColumns; ++col)
            for (int row = 0; row < kRows; ++row) {
                const MirrorCell& c = cells[static_cast<std::size_t>(cellindex(col, row))];
                if (col == 15 && row == 3) EXPECT_EQ(c.ch, 0x00E4);
                else EXPECT_EQ(c.ch, 0x100 + col * 4 + row);
                // Two ticks grey, two white.
                EXPECT_EQ(c.grey, col == 5 && row == 2 && (tick % 4) >= 2) << tick;
            }
    }

    // A record of another zone, one cut short and one past the end of the file all give 5; a
    // missing folder gives 3 below.
    for (const std::uint8_t zone : {std::uint8_t(3), std::uint8_t(4), std::uint8_t(200)}) {
        progdata r{};
        r.zone = zone;
        EXPECT_EQ(fe.readprog(r), 5) << int(zone);
    }
    TQZFE none;
    none.init(dir.path() + QStringLiteral("missing/"), 0);
    progdata r{};
    r.zone = 1;
    EXPECT_EQ(none.readprog(r), 3);
}

}  // namespace
