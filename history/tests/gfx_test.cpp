// The device state and service dialogs' content without widgets: the picture tables, the part
// slots and the dial, the status grid, parts grid, slot list and header texts, the transport
// lists over a real transport file, and the command records as the send-queue file holds them.

#include <gtest/gtest.h>

#include <QFile>

#include "history/Gfx30StatusCore.h"
#include "history/tests/StatusFixture.h"
#include "shared/QZ30Setup.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using tests::StatusFolder;
using tests::T;

// Builds a device with just the fields these tests depend on; everything else stays zero,
// including `equiped` and `sendsecakt`, so a test that needs fitted parts sets those bits itself.
// The default version 0x42600 is the newer side of the version-dependent drawing cases below.
qzdevice devof(std::uint8_t typ, std::uint16_t address = 0x0305, std::uint32_t version = 0x42600) {
    qzdevice d{};
    d.devnr = address;
    d.cc = 2;
    d.typ = typ;
    d.version = version;
    return d;
}

// Each pair is a part number and its 16-bit word: the low byte becomes the position, the high byte
// the state. The pair {1, 0x0485} gives part 1 position 0x85 and state 0x04. Parts not listed stay
// at position 0 and state 0, which still draws a picture if the device has that part.
qzstatus withparts(std::initializer_list<std::pair<int, std::uint16_t>> parts) {
    qzstatus s{};
    for (auto [p, w] : parts) {
        s.drive[p].pos = std::uint8_t(w);
        s.drive[p].state = std::uint8_t(w >> 8);
    }
    return s;
}

// A word beyond the range of its kind gives the kind's limit picture plus OutOfRange, so a single
// number carries both the picture to draw and the fact that the position is wrong.
TEST(PartPictures, IndexOfEveryKindAndLimit) {
    constexpr int X = gfx::OutOfRange;
    struct Case {
        int kind;
        std::uint16_t word;
        int index;
    };
    // Kind 0 starts at picture 3, so word 2 gives 5, and word 3 would give 6 and is held at 5 with
    // the offset added. Word 0x82 also gives 5, because bit 7 is not part of the position. Kind 3
    // advances one picture per two positions: 2 gives 13, 4 gives 14, and the odd word 1 counts as
    // out of range. Kinds 16 and 99 give picture 2 without the offset.
    const Case cases[] = {
        {0, 0, 3},       {0, 2, 5},       {0, 3, 5 + X},   {0, 0x82, 5},    {1, 0, 6},       {1, 2, 8},
        {1, 3, 8 + X},   {2, 0, 9},       {2, 1, 11 + X},  {2, 3, 11 + X},  {2, 4, 11},     {2, 5, 11},
        {2, 6, 11 + X},  {3, 0, 12},      {3, 2, 13},      {3, 4, 14},      {3, 1, 14 + X},  {3, 6, 14 + X},
        {4, 0, 15},      {4, 4, 19},      {4, 5, 19 + X},  {5, 0, 20},      {5, 4, 21},      {5, 2, 21 + X},
        {5, 8, 21 + X},  {6, 0, 22},      {6, 5, 27},      {6, 6, 27 + X},  {7, 0, 29},      {7, 9, 27},
        {8, 0, 27},      {8, 2, 29},      {8, 3, 29 + X},  {9, 0, 30},      {9, 1, 31},      {10, 0, 32},
        {10, 7, 33},     {11, 0, 34},     {11, 1, 35},     {12, 0, 36},     {12, 1, 37},     {13, 5, 38},
        {14, 0x7F, 39},  {15, 0, 40},     {15, 1, 41},     {16, 0, 2},      {99, 3, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gfx::partimage(c.kind, c.word), c.index) << "kind " << c.kind << " word " << c.word;
    // No index inside a list lies outside it.
    for (int kind = 0; kind < 20; ++kind)
        for (int w = 0; w < 0x10000; w += 7) {
            // A step of 7 shares no factor with 256, so the walk still meets every value of the
            // position byte, under many different state bytes. An index below OutOfRange is used
            // directly to pick a picture and therefore has to lie inside the list.
            const int i = gfx::partimage(kind, std::uint16_t(w));
            ASSERT_TRUE(i < gfx::PartPictures || i >= gfx::OutOfRange) << kind << " " << w;
        }
}

// Types such as 6, 18, 46 and 255 have no picture of their own and give 0. The mask has one bit
// for each part number, while the count is kept separately and can be larger than the number of
// bits set.
TEST(PartPictures, DeviceImageAndPartMask) {
    const std::pair<int, int> images[] = {{0, 0},   {1, 1},   {5, 5},   {6, 0},   {10, 6},  {13, 9},  {14, 42},
                                          {17, 45}, {18, 0},  {20, 10}, {26, 16}, {27, 18}, {44, 35}, {45, 17},
                                          {46, 0},  {47, 38}, {48, 37}, {49, 39}, {50, 41}, {51, 0},  {255, 0}};
    for (auto [typ, image] : images) EXPECT_EQ(gfx::deviceimage(std::uint8_t(typ)), image) << typ;
    // The type is a byte from the device record, so all 256 values are tried: whatever the record
    // holds must give a valid index into the device pictures.
    for (int typ = 0; typ < 256; ++typ) ASSERT_LT(gfx::deviceimage(std::uint8_t(typ)), gfx::DevicePictures);

    struct Case {
        std::uint8_t typ, equiped, secure;
        int count;
        std::uint16_t mask;
    };
    // For type 26 a `secure` of 2 adds parts 13 and 15 to part 0: 0x2000 + 0x8000 + 0x0001 =
    // 0xA001. Types 13 and 34 ignore it. For types 39 and 49 `equiped` bit 0 means part 0, bits 1
    // and 2 both mean part 1, and bit 3 means part 2. So 0x0F counts four but sets only 0x0007,
    // and 0x06 counts two with the single bit 0x0002.
    const Case cases[] = {
        {12, 0, 0, 1, 0x0002}, {13, 0, 2, 1, 0x0002}, {15, 0, 0, 1, 0x0001}, {26, 0, 2, 3, 0xA001},
        {32, 0, 2, 3, 0xA001}, {34, 0, 2, 1, 0x0001}, {50, 0, 0, 1, 0x0001}, {22, 0, 0, 2, 0x0003},
        {42, 0, 0, 2, 0x0003}, {33, 0, 0, 3, 0x8003}, {39, 0x05, 0, 2, 0x0003}, {49, 0x06, 0, 2, 0x0002},
        {39, 0x0F, 0, 4, 0x0007}, {39, 0xF0, 0, 0, 0x0000}, {40, 0, 0, 2, 0x8001}, {43, 0, 0, 6, 0x003F},
        {20, 0, 0, 0, 0x0000}, {4, 0, 0, 0, 0x0000},
    };
    for (const Case& c : cases) {
        qzdevice d = devof(c.typ);
        d.equiped = c.equiped;
        d.sendsecakt[0] = c.secure;
        const gfx::PartMask m = gfx::partmask(d);
        EXPECT_EQ(m.count, c.count) << int(c.typ) << " " << int(c.equiped);
        EXPECT_EQ(m.mask, c.mask) << int(c.typ) << " " << int(c.equiped);
    }
}

// The expected `last` is the picture number without the OutOfRange offset, so a part in a wrong
// position is still expected to show its kind's limit picture.
TEST(PartPictures, SlotsPositionsAndLayersByType) {
    struct Expect {
        int slot, x, y;
        std::uint8_t last;
    };
    struct Case {
        std::uint8_t typ, equiped, secure;
        std::uint32_t version;
        qzstatus status;
        std::vector<Expect> slots;
    };
    // The device version changes how a position is read. Type 21 with position 2 draws picture 13
    // at 0x42600, but at 0x42500 the position is doubled to 4 and draws 14. At 0x42000 type 24
    // doubles too, 4 / 2 + 9 = 11, while type 37 does not and draws 2 / 2 + 9 = 10. Slots are not
    // part numbers: type 33 shows part 15 in slot 2.
    const Case cases[] = {
        {12, 0, 0, 0x42600, withparts({{1, 0x0041}}), {{0, 220, 80, 11}}},  // (1 and 0x3F) x 4 = 4
        {13, 0, 0, 0x42600, withparts({{1, 0x0001}}), {{0, 220, 80, 10}}},  // doubled: 2
        {15, 0, 2, 0x42600, withparts({{13, 1}, {15, 0}}), {{0, 260, 80, 3}, {1, 260, 16, 41}, {2, 210, 22, 36}}},
        {31, 0, 0, 0x42600, withparts({}), {{0, 260, 80, 3}}},
        {21, 0, 0, 0x42500, withparts({{0, 0x0002}}), {{0, 220, 80, 14}}},
        {21, 0, 0, 0x42600, withparts({{0, 0x0002}}), {{0, 220, 80, 13}}},
        {22, 0, 0, 0x42600, withparts({{1, 2}}), {{1, 205, 16, 5}, {0, 220, 80, 12}}},
        {25, 0, 0, 0x42600, withparts({{1, 1}}), {{1, 220, 16, 8}, {0, 220, 80, 9}}},  // 1 drawn as 2
        {24, 0, 0, 0x42000, withparts({{0, 2}}), {{0, 220, 80, 11}}},
        {37, 0, 0, 0x42000, withparts({{0, 2}}), {{0, 220, 80, 10}}},
        {28, 0, 0, 0x42600, withparts({{0, 4}}), {{0, 220, 80, 19}}},
        {30, 0, 0, 0x42600, withparts({{0, 1}}), {{0, 220, 80, 23}}},
        {33, 0, 0, 0x42600, withparts({{0, 1}, {1, 2}, {15, 0}}), {{0, 220, 80, 4}, {1, 220, 144, 8}, {2, 176, 80, 30}}},
        {34, 0, 0, 0x42600, withparts({}), {{0, 220, 80, 38}}},
        {39, 0x01, 0, 0x42600, withparts({}), {{0, 220, 134, 3}}},
        {39, 0x06, 0, 0x42600, withparts({}), {{1, 220, 70, 6}}},  // bit 2's row draws over bit 1's
        {39, 0x0C, 0, 0x42600, withparts({}), {{1, 220, 6, 6}, {2, 220, 70, 3}}},
        {49, 0x0A, 0, 0x42600, withparts({}), {{1, 220, 70, 3}, {2, 220, 6, 3}}},
        {40, 0, 0, 0x42500, withparts({{0, 1}}), {{0, 240, 80, 21}, {1, 176, 80, 30}}},  // quadrupled: 4
        {41, 0, 0, 0x42600, withparts({{0, 1}}), {{0, 240, 80, 21}, {1, 176, 80, 30}}},  // 1 is out of range
        {42, 0, 0, 0x42600, withparts({{0, 0}, {1, 1}}), {{0, 240, 80, 29}, {1, 176, 80, 31}}},
        {44, 0, 0, 0x42600, withparts({{15, 1}}), {{2, 220, 80, 37}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.typ) << " equiped " << int(c.equiped));
        qzdevice d = devof(c.typ, 0x0305, c.version);
        d.equiped = c.equiped;
        d.sendsecakt[0] = c.secure;
        // A new object for each case, so that no slot left visible by the previous type can
        // satisfy or spoil the checks.
        GfxParts parts;
        parts.drawparts(d, c.status, true, qzstatus2{});
        std::array<bool, gfx::Slots> used{};
        for (const Expect& e : c.slots) {
            used[std::size_t(e.slot)] = true;
            EXPECT_TRUE(parts.visible(e.slot)) << e.slot;
            EXPECT_EQ(parts.position(e.slot), QPoint(e.x, e.y)) << e.slot;
            EXPECT_EQ(parts.lastdrawn(e.slot), e.last) << e.slot;
        }
        // Slots the case does not list must be hidden; otherwise a device would show parts it does
        // not have.
        for (int s = 0; s < gfx::Slots; ++s)
            if (!used[std::size_t(s)]) {
                EXPECT_FALSE(parts.visible(s)) << s;
            }
    }
}

// Slot 0 has its overlays at indexes 6, 12 and 18: the marker for bit 7 of the position, the
// marker for a position out of range, and the alarm for the state byte. They are independent of
// each other, so the word 0x0286 (state 2, bit 7, position 6) shows all three.
TEST(PartPictures, OverlayLayersFollowTheWord) {
    // One object serves all the cases, so every row also checks that overlays switched on by the
    // row before go off again.
    GfxParts parts;
    const qzdevice d = devof(27);
    struct Case {
        std::uint16_t word;
        bool marked, outside, alarm;
    };
    const Case cases[] = {{0x0002, false, false, false}, {0x0082, true, false, false}, {0x0006, false, true, false},
                          {0x0200, false, false, true},  {0x0286, true, true, true}};
    for (const Case& c : cases) {
        parts.drawparts(d, withparts({{0, c.word}}), false, qzstatus2{});
        EXPECT_TRUE(parts.visible(0));
        EXPECT_EQ(parts.visible(6), c.marked) << c.word;
        EXPECT_EQ(parts.visible(12), c.outside) << c.word;
        EXPECT_EQ(parts.visible(18), c.alarm) << c.word;
    }
    // Kind 0 at position 3: index 6 is beyond 5, so the outside marker shows.
    GfxParts p2;
    p2.drawpart(0, 0, 3, 0, 0);
    EXPECT_TRUE(p2.visible(12));
}

// The arguments of `drawpart` are slot, x, word, kind and y, and its result tells whether the
// picture was painted again. The comparison is made on the picture number and not on the word, so
// two words that share a picture cause one painting.
TEST(PartPictures, RedrawnOnlyWhenThePictureChanges) {
    GfxParts parts;
    // The steps build on each other: word 2 of kind 2 paints picture 10, the repeat finds it
    // already there, and word 4 moves on to picture 11. Reordering them changes the expected
    // results.
    EXPECT_TRUE(parts.drawpart(0, 220, 2, 2, 80));
    EXPECT_FALSE(parts.drawpart(0, 220, 2, 2, 80));
    EXPECT_TRUE(parts.drawpart(0, 220, 4, 2, 80));
    EXPECT_FALSE(parts.drawpart(0, 220, 5, 2, 80));  // 5 / 2 + 9 is picture 11 again
    EXPECT_TRUE(parts.drawpart(0, 220, 3, 2, 80));   // out of range: always
    EXPECT_TRUE(parts.drawpart(0, 220, 3, 2, 80));
    // The needle is drawn on the face and depends on the position, while the picture number of
    // kind 14 is the same for every position. Comparing picture numbers alone would leave the
    // needle standing.
    EXPECT_TRUE(parts.drawpart(0, 220, 5, 14, 80));  // the dial face always
    EXPECT_TRUE(parts.drawpart(0, 220, 5, 14, 80));
}

// The needle turns around a centre near (31, 31), and four positions make a quarter turn: 4 points
// left and 8 points up.
TEST(PartPictures, TheDialNeedle) {
    GfxParts parts;
    const qzdevice d = devof(38);
    parts.drawparts(d, withparts({{0, 4}}), true, qzstatus2{});
    const QImage& img = parts.picture(0);
    // Two points on the line left of the centre are tested, so that the needle must have length
    // and direction. The point below the centre stays transparent, which shows that nothing is
    // drawn on that side.
    EXPECT_EQ(QColor(img.pixel(20, 31)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(img.pixel(13, 31)), QColor(0, 255, 0));
    EXPECT_EQ(qAlpha(img.pixel(31, 45)), 0);
    // Position 8 points up; position 16 draws no needle.
    parts.drawparts(d, withparts({{0, 8}}), false, qzstatus2{});
    EXPECT_EQ(QColor(parts.picture(0).pixel(31, 20)), QColor(0, 255, 0));
    // The left point has to be transparent again: the needle of position 4 must be wiped before
    // the one for position 8 is drawn.
    EXPECT_EQ(qAlpha(parts.picture(0).pixel(20, 31)), 0);
    parts.drawparts(d, withparts({{0, 16}}), false, qzstatus2{});
    EXPECT_EQ(qAlpha(parts.picture(0).pixel(31, 20)), 0);
}

// The cells are addressed as column, then row, and a flag bit b stands in row 8 - b: bit 7 in row
// 1, bit 4 in row 4, bit 0 in row 8. Row 0 is not used for flags.
TEST(StatusTexts, ZoneCellsAndDeviceCells) {
    tests::loadShippedTexts();
    qzstatus z{};
    z.zoneflags = 0x0300;  // byte 75: 3
    z.status2 = 0x90;      // flag bits 7 and 4
    const GfxStatusCells zc = statuscells(5, devof(4, 0x03FE), z);
    // The language functions return the text and leave its colour in this variable, so each colour
    // check must follow directly after the call that set it.
    std::uint32_t colour = 0;
    EXPECT_EQ(zc[0][1].text, TLanguage::zonestatetext(5, colour));
    EXPECT_EQ(zc[0][1].top, colour);
    // The byte value 3 is shown as 1 and the value 0 as 0, so the number at the end of the cell is
    // a yes or no and not the byte itself.
    EXPECT_TRUE(zc[0][2].text.endsWith(T(827) + QStringLiteral(" 1"))) << zc[0][2].text.toStdString();
    EXPECT_EQ(zc[1][1].text, TLanguage::zoneflagtext(z, 0x80, colour));
    EXPECT_EQ(zc[1][1].top, TLanguage::clRed);
    EXPECT_EQ(zc[1][4].top, TLanguage::clRed);  // bit 4
    EXPECT_EQ(zc[1][8].top, TLanguage::clWhite);
    z.zoneflags = 0;
    EXPECT_TRUE(statuscells(5, devof(4, 0x03FE), z)[0][2].text.endsWith(QStringLiteral(" 0")));

    qzstatus s{};
    s.index = 0x0305;
    s.status = 0x81;
    s.status2 = 0x04;
    const GfxStatusCells dc = statuscells(5, devof(30), s);
    EXPECT_TRUE(dc[0][1].set);  // bit 7
    EXPECT_TRUE(dc[0][1].text.contains(T(209)));
    EXPECT_TRUE(dc[0][8].text.contains(T(205)));  // bit 0
    EXPECT_FALSE(dc[0][2].text.contains(T(205)));
    // Error bit 2 lands in column 1, row 8 - 2 = 6. The status bits in column 0 follow the same
    // rule.
    EXPECT_TRUE(dc[1][6].text.contains(T(421)));  // error bit 2
    // Types below 4 and 5 fill nothing.
    for (std::uint8_t typ : {0, 3, 5})
        for (const auto& col : statuscells(5, devof(typ), s))
            for (const GfxCell& c : col) EXPECT_FALSE(c.set);
}

// The rows come from the same parts as the mask: only fitted parts get a row, whatever positions
// the status record holds for the others.
TEST(StatusTexts, PartsRowsByType) {
    tests::loadShippedTexts();
    qzdevice d = devof(39);
    d.equiped = 0x05;  // parts 0 and 1
    // Part 2 has a position here but is not fitted, since `equiped` 0x05 covers parts 0 and 1
    // only; it must not get a row.
    const qzstatus s = withparts({{0, 0x0003}, {1, 0x0485}, {2, 0x0001}});
    const std::vector<GfxPartRow> rows = partrows(d, s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells[0], QStringLiteral("0"));
    EXPECT_EQ(rows[0].cells[1], QStringLiteral(" 3"));
    EXPECT_EQ(rows[0].cells[2], QStringLiteral("00"));
    EXPECT_EQ(rows[0].top, TLanguage::clGreen);
    EXPECT_EQ(rows[1].cells[0], QStringLiteral("1"));
    // The word 0x0485 splits into state 04 and position 0x85. Bit 7 puts the position in
    // parentheses and is left out of the number, giving (5), where a plain position is padded to
    // two characters. The state other than 0 makes the row dark red instead of green.
    EXPECT_EQ(rows[1].cells[1], QStringLiteral("(5)"));
    EXPECT_EQ(rows[1].cells[2], QStringLiteral("04"));
    EXPECT_EQ(rows[1].top, TLanguage::clDarkRed);
    std::uint32_t a = 0, b = 0;
    EXPECT_EQ(rows[1].cells[3], TLanguage::partflagtext(4, a, b));
    qzdevice t43 = devof(43);
    // Type 43 has six parts regardless of `equiped`, in line with its mask 0x003F, and parts whose
    // position and state are zero get their row too.
    EXPECT_EQ(partrows(t43, s).size(), 6u);
    EXPECT_TRUE(partrows(devof(20), s).empty());
}

// Provides a loaded sample setup, so that names, users and destinations in the expected texts come
// from the same data that the code under test reads.
class WithSetup : public ::testing::Test {
protected:
    // The setup object already exists when this runs, but the file must be in the data folder
    // before `loadsetup` is called.
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(testing::sampleInstallationFolder() + QStringLiteral("QZ2XSystemSetup.qzw"),
                                f.data + QStringLiteral("QZ2XSystemSetup.qzw")));
        setup.loadsetup();
    }
    // Must stay declared before `setup`, which is constructed with the folder's `fe` and has to be
    // destroyed before it.
    StatusFolder f;
    TSetup setup{f.fe};
};

// A slot needs a time later than EarliestRecordTime to count at all. A cleared slot, with 0xFF in
// the top byte of its carrier, is filled in but neither shown nor present.
TEST_F(WithSetup, SlotRows) {
    qzstatus s{};
    const TDateTime t = 46000.5;
    s.carrier[0] = 0x000301;
    s.placetime[0] = t;
    s.carrier[1] = 0xFF000302;  // cleared
    s.placetime[1] = t;
    s.carrier[2] = 0x000302;
    s.placetime[2] = 39000.0;  // before 2007
    s.carrier[3] = 0x000301;
    s.placetime[3] = TQZFE::EarliestRecordTime;  // not later than the earliest date
    const auto rows = slotrows(s, &setup);
    EXPECT_TRUE(rows[0].shown && rows[0].present && rows[0].filled);
    EXPECT_EQ(rows[0].dest, QStringLiteral("301"));
    EXPECT_EQ(rows[0].name, setup.getdestname(0x301));
    EXPECT_FALSE(rows[0].name.isEmpty());
    EXPECT_EQ(rows[0].time, datetimetostr(t));
    EXPECT_FALSE(rows[1].shown || rows[1].present);
    EXPECT_TRUE(rows[1].filled);
    // For the cleared slot a fixed text takes the place of the time, and the destination is
    // printed without the 0xFF: 0xFF000302 becomes 302.
    EXPECT_EQ(rows[1].time, T(450));
    EXPECT_EQ(rows[1].dest, QStringLiteral("302"));
    // Slot 2 is too old, slot 3 lies exactly on the limit, and slot 4 was never set. The limit
    // itself is excluded, so all three stay empty.
    for (int i : {2, 3, 4}) EXPECT_FALSE(rows[std::size_t(i)].shown || rows[std::size_t(i)].present || rows[std::size_t(i)].filled);
}

TEST_F(WithSetup, HeaderOfZoneDiverterAndStation) {
    qzdevice st{};
    ASSERT_TRUE(setup.getdevice(0x0301, st));
    const user u = setup.getuserbydev(0x0301);
    // With an empty name the group text would match even if the lookup failed, so the sample must
    // have a named user for this station.
    ASSERT_FALSE(u.name.isEmpty());
    GfxHeader h = header(st, &setup);
    EXPECT_EQ(h.caption, T(420) + TQZ3xBasic::meddevstring(st));
    EXPECT_EQ(h.group, QStringLiteral("301:  ") + u.name);
    EXPECT_EQ(h.label19, T(785) + QStringLiteral(": ") + u.phone);
    EXPECT_EQ(h.label20, T(786) + QStringLiteral(": ") + u.email);
    EXPECT_EQ(h.label21, u.comment);

    qzdevice zone = devof(4, 0x03FE);
    // The destination of a zone is 0xFC in the top byte with the zone number at the bottom. For
    // the types 12 and 13 it is 0xFD with zone 3 in the fourth hex digit and the number without
    // 0x80 below it: 0x0385 gives 0xFD003005.
    EXPECT_EQ(headerdest(zone), 0xFC000003);
    h = header(zone, &setup);
    EXPECT_EQ(h.group, TQZ3xBasic::meddevstring(zone) + QStringLiteral(":  "));
    for (std::uint8_t typ : {12, 13}) {
        qzdevice w = devof(typ, 0x0385);
        EXPECT_EQ(headerdest(w), 0xFD003005);
        // Only the beginning is compared, the device name plus the three characters of the colon
        // and two spaces, because a name from the setup may follow.
        EXPECT_EQ(header(w, &setup).group.left(TQZ3xBasic::meddevstring(w).size() + 3),
                  TQZ3xBasic::meddevstring(w) + QStringLiteral(":  "));
    }
    // A device nobody owns shows its own name.
    EXPECT_EQ(header(devof(30, 0x0377), &setup).group, TQZ3xBasic::meddevstring(devof(30, 0x0377)) + QStringLiteral(":  "));
}

// The list reads the file from the newest record backwards and stops at ten rows or at its reading
// limit, whichever comes first. Sent transports are matched by `lsdev`, received ones by `ledev`.
TEST_F(WithSetup, TransportLists) {
    testing::TransportFileBuilder b;
    // 2,005 records; the device 0x0301 sent record 2 (the 2,003rd from the newest, still read)
    // and record 1 (one further: beyond the limit), and received nothing.
    for (int i = 0; i < 2005; ++i) {
        transport r = testing::sampleTransport(0x09000000u + std::uint32_t(i), std::uint32_t(i));
        if (i == 1 || i == 2) r.lsdev = 0x0301;
        b.add(r, false);
    }
    ASSERT_TRUE(b.write(f.data + QStringLiteral("JobHist20.qzw")));
    GfxTransportList list;
    EXPECT_TRUE(list.list(f.fe, &setup, GfxTransportList::Sent, 0x0301, 2));
    EXPECT_EQ(list.filled(), 1);
    EXPECT_EQ(list.rows()[0][0], QStringLiteral("1"));
    EXPECT_EQ(list.rows()[0][2], QString::number(b[2].dest1, 16).toUpper());
    EXPECT_EQ(list.rows()[0][4], datetimetostr(b[2].regtime));
    // Index 2 of 2,005 records is number 2004 - 2 + 1 = 2003 from the end. Reading stops there
    // although only one row is filled, so record 1 is never seen.
    EXPECT_EQ(list.reads(), 2003);
    for (int r = 1; r < GfxTransportList::Rows; ++r) EXPECT_EQ(list.rows()[std::size_t(r)][2], QStringLiteral(" "));

    // Received: nothing in the last 2,003 records: the cells stay " ".
    EXPECT_TRUE(list.list(f.fe, &setup, GfxTransportList::Received, 0x0301, 11));
    // The pass before returned true without finding anything: the result does not mean that rows
    // were found. Changing from sent to received also forces a full pass although the file is the
    // same.
    EXPECT_EQ(list.filled(), 0);
    EXPECT_EQ(list.rows()[0][2], QStringLiteral(" "));
    // Nothing new since the last pass: it ends after the newest and one more.
    EXPECT_FALSE(list.list(f.fe, &setup, GfxTransportList::Received, 0x0301, 11));
    EXPECT_EQ(list.reads(), 2);

    // Twelve newer transports of the device to 0x0302: ten rows, newest first, with end times.
    for (int i = 0; i < 12; ++i) {
        transport r = testing::sampleTransport(0x0A000000u + std::uint32_t(i), std::uint32_t(3000 + i));
        r.ledev = 0x0301;
        r.origin = 0x000302;
        // The new records have indexes 2005 to 2016. The last one is waiting and skipped, so row 0
        // is record 2015 and row 9 is record 2006; record 2005 would be the eleventh and has no
        // row.
        r.result = i == 11 ? -2 : 0;  // a waiting record is no transport
        b.add(r, false);
    }
    ASSERT_TRUE(b.write(f.data + QStringLiteral("JobHist20.qzw")));
    list.list(f.fe, &setup, GfxTransportList::Received, 0x0301, 11);
    EXPECT_EQ(list.filled(), 10);
    EXPECT_EQ(list.rows()[0][2], QStringLiteral("302"));
    EXPECT_EQ(list.rows()[0][3], setup.getdestname(0x302));
    // For received transports column 2 holds the origin and column 4 the end time, where the sent
    // list has the destination and the time of registration.
    EXPECT_EQ(list.rows()[0][4], datetimetostr(b[2015].lasttime));
    EXPECT_EQ(list.rows()[9][0], QStringLiteral("10"));
    EXPECT_EQ(list.rows()[9][4], datetimetostr(b[2006].lasttime));
}

// ---- commands, read back from the send-queue file ----

std::vector<canmsg20> queued(const QString& path) {
    const QByteArray bytes = testing::readFile(path);
    // The division drops an incomplete record at the end, and a missing or empty file gives an
    // empty vector.
    std::vector<canmsg20> r(std::size_t(bytes.size()) / sizeof(canmsg20));
    if (!r.empty()) std::memcpy(r.data(), bytes.constData(), r.size() * sizeof(canmsg20));
    return r;
}

// The 32 bytes of a command to device `dest` of zone `zone`: offset, zone, 0xFC, dest, command,
// length, 5, 0 0 0, 1, data, time 0.
QByteArray expected(std::uint32_t offset, std::uint8_t zone, std::uint8_t dest, std::uint8_t cmd,
                    std::vector<std::uint8_t> data) {
    // For offset 0, zone 5, device 0, command 90 and data {5, 0, 0, 1, 255} the record reads 00 00
    // 00 00 05 FC 00 5A 05 05 00 00 00 01 05 00 00 01 FF, followed by 13 zero bytes. What is not
    // set here has to be zero in the queue as well.
    QByteArray b(32, '\0');
    std::memcpy(b.data(), &offset, 4);
    b[4] = char(zone);
    b[5] = char(0xFC);
    b[6] = char(dest);
    b[7] = char(cmd);
    b[8] = char(data.size());
    b[9] = 5;
    b[13] = 1;
    for (std::size_t i = 0; i < data.size(); ++i) b[qsizetype(14 + i)] = char(data[i]);
    return b;
}

// The address splits into zone and device: 0x0512 is zone 5, device 18, and 0x0C07 is zone 12.
// Buttons 1 to 4 address device 0 of the zone, while button 5 addresses the device itself.
TEST(Commands, ServiceButtonsByteForByte) {
    struct Case {
        int button;
        std::uint16_t address;
        std::uint8_t zonestate;
        std::vector<QByteArray> records;  // offsets filled in below
    };
    const auto e = expected;
    std::vector<Case> cases;
    // Buttons 1 to 3 send the same in every zone state.
    for (std::uint8_t state : {0, 1, 4, 255}) {
        cases.push_back({1, 0x0512, state, {e(0, 5, 0, 90, {5, 0, 0, 1, 255})}});
        cases.push_back({2, 0x0512, state, {e(0, 5, 0, 90, {5, 0, 0, 2, 255})}});
        cases.push_back({3, 0x0C07, state, {e(0, 12, 0, 90, {12, 0, 1, 0, 255})}});
    }
    // In the data of button 4 the zone appears with bit 7 set, 128 + 5 = 133, followed by the
    // device 18. Its second command and the whole of button 5 depend on the zone state: they are
    // sent in states 0 and 4, not in 1 or 255.
    const std::vector<Case> more = {
        {4, 0x0512, 4, {e(0, 5, 0, 93, {10, 133, 18, 255}), e(0, 5, 0, 93, {31, 18})}},
        {4, 0x0512, 0, {e(0, 5, 0, 93, {10, 133, 18, 255}), e(0, 5, 0, 93, {31, 18})}},
        {4, 0x0512, 1, {e(0, 5, 0, 93, {10, 133, 18, 255})}},
        {4, 0x0512, 255, {e(0, 5, 0, 93, {10, 133, 18, 255})}},
        {5, 0x0512, 0, {e(0, 5, 18, 13, {1})}},
        {5, 0x0512, 4, {e(0, 5, 18, 13, {1})}},
        {5, 0x0512, 1, {}},
        {5, 0x0512, 255, {}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "button " << c.button << " state " << int(c.zonestate));
        StatusFolder f;
        const QString path = f.sendqueue();
        // The result is true for an empty command list too, as with button 5 in state 1: nothing
        // to send is not a failure, and the file stays empty.
        EXPECT_TRUE(gfx::queue(&f.fe, gfx::purgecommands(c.button, c.address, c.zonestate)));
        const QByteArray got = testing::readFile(path);
        QByteArray want;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            QByteArray r = c.records[i];
            // Each record begins with its own position in the file, so the second one of a case
            // carries 32. The folder is new for every case, which lets the count begin at 0.
            const auto off = std::uint32_t(i * 32);
            std::memcpy(r.data(), &off, 4);
            want += r;
        }
        EXPECT_EQ(got.toHex().toStdString(), want.toHex().toStdString());
    }
}

TEST(Commands, SlotCancelMaintenanceAndNoQueue) {
    StatusFolder f;
    // Without a send-queue file, or without a QZFE object at all, the call reports false; the
    // dialogs turn that into a message.
    EXPECT_FALSE(gfx::queue(&f.fe, {gfx::slotcancel(0x0301, 4)}));  // no send-queue file yet
    EXPECT_FALSE(gfx::queue(nullptr, {gfx::slotcancel(0x0301, 4)}));
    const QString path = f.sendqueue();
    TQZFE fe;
    fe.init(f.data, 1);
    EXPECT_TRUE(gfx::queue(&fe, {gfx::slotcancel(0x0301, 4), gfx::maintenance(0x0312, true), gfx::maintenance(0x0312, false)}));
    const std::vector<canmsg20> r = queued(path);
    // The record the failed call was refused is not sent later.
    ASSERT_EQ(r.size(), 3u);
    const QByteArray bytes = testing::readFile(path);
    const std::uint32_t at = 0;
    EXPECT_EQ(bytes.left(32).toHex().toStdString(), expected(at, 3, 1, 70, {11, 0, 1, 4}).toHex().toStdString());
    EXPECT_EQ(bytes.mid(32, 32).toHex().toStdString(), expected(at + 32, 3, 0, 92, {0, 3, 0x12, 2}).toHex().toStdString());
    // Taking everything from byte 64 onwards means that a surplus fourth record would fail the
    // comparison too. Maintenance on and off differ only in the last data byte, 2 or 0.
    EXPECT_EQ(bytes.mid(64).toHex().toStdString(), expected(at + 64, 3, 0, 92, {0, 3, 0x12, 0}).toHex().toStdString());
}

}  // namespace
}  // namespace kavlo::history
