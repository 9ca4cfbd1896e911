// The printed setup report on a recording canvas: the rows of the four blocks, the node names, the
// pages and page breaks, and the failures (cancel, no page metrics, no setup file, printer errors).

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <set>
#include <tuple>

#include "platform/Clock.h"
#include "setupeditor/SetupEd30Print.h"
#include "setupeditor/tests/print_fixture.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

namespace kavlo::setupeditor::testing {
namespace {

using kavlo::testing::DeviceEntry;
using kavlo::testing::SetupFileBuilder;

// Prints made-up installations onto a RecordingCanvas and compares the recorded texts, frames and
// page numbers with exact values. A test describes its installation in `b`; print() writes it to
// the temporary folder and runs the report, and the checks then read `canvas` and `messages`.
// Expected texts come from the same language table as the printed ones, so the table must be
// loaded before T() is called. The canvas only collects, so a test that prints again starts with a
// new one.
QString T(int n) {
    return TLanguage::gettext(std::uint16_t(n));
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        fe.init(tmp.path(), 0);
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        report.setheadline([] { return QStringLiteral("Hospital"); });
        // The header ends with the current date and time, so the clock is held still between
        // printing and comparing.
        clock::setNow(kavlo::encodeDateTime(2026, 3, 4, 10, 20, 30));
    }
    void TearDown() override {
        clock::setNow(std::nullopt);
        TLanguage::reset();
    }

    // Writes the builder's file and prints it.
    void print() {
        ASSERT_TRUE(b.writeInto(tmp.path()));
        report.printsetup(canvas);
    }
    bool has(const QString& text) const {
        return std::any_of(canvas.texts.begin(), canvas.texts.end(),
                           [&](const auto& t) { return t.text == text; });
    }
    // Block titles (T 321 at column 50) per page, pages 1 ... canvas.pages.
    std::vector<int> blocksperpage() const {
        // One slot for a page, also for pages without a block, so comparing the vector checks the
        // page count as well. The title's column 50 becomes x 150 because the report starts 100
        // pixels in from the edge.
        std::vector<int> n(std::size_t(canvas.pages), 0);
        for (const auto& t : canvas.texts)
            if (t.x == 150 && t.text.startsWith(T(321) + QStringLiteral("  "))) ++n[std::size_t(t.page - 1)];
        return n;
    }

    kavlo::testing::TempDir tmp;
    TQZFE fe;
    SetupFileBuilder b;
    RecordingCanvas canvas;
    QStringList messages;
    // Built last, because it takes `fe` and its handler fills `messages`. The second argument is
    // where the PDF tests pass printercanvas(); it stays empty here, as printsetup() is handed the
    // canvas.
    TSetupPrint report{fe, {}, [this](const QString& m) { messages << m; }};
};

// --- pages and page breaks ---

TEST_F(PrintTest, PagesFollowTheFivePassesAndTheirCounts) {
    struct Case {
        const char* what;
        int ccs, zones, diverters, full, shorts;
        // Blocks expected on page 1, page 2 and so on. The seven diverters read: CC, zone, an
        // empty short page, then 3, 3 and 1 diverters. The full stations are the only pass that
        // adds no page when it has no blocks, so an installation with nothing in it still gives
        // four pages.
        std::vector<int> blocks;  // per page
    };
    // Page 1: header and CCs; then the zone pass, the full stations, the short pass, the diverters.
    const std::vector<Case> cases = {
        {"nothing", 0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"three CCs", 3, 0, 0, 0, 0, {2, 1, 0, 0, 0}},
        {"five zones", 1, 5, 0, 0, 0, {1, 2, 2, 1, 0, 0}},
        {"seven diverters", 1, 1, 7, 0, 0, {1, 1, 0, 3, 3, 1}},
        {"two full stations", 1, 1, 0, 2, 0, {1, 1, 1, 1, 0, 0}},
        {"three short stations", 1, 1, 0, 0, 3, {1, 1, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b = SetupFileBuilder();
        for (int i = 1; i <= c.ccs; ++i) b.addCC(std::uint8_t(i));
        for (int z = 1; z <= c.zones; ++z) b.addZone(1, std::uint8_t(z));
        for (int k = 0; k < c.diverters; ++k) b.addDiverter(1, 1, std::uint8_t(k), 11);
        for (int s = 1; s <= c.full; ++s) b.addStation(1, 1, std::uint8_t(s), 23);
        // 35 + s % 3 gives types 36, 37 and 35 for s = 1, 2 and 3, so the three types share the
        // short pass. Numbers from 21 up keep them apart from the full stations.
        for (int s = 1; s <= c.shorts; ++s) b.addStation(1, 1, std::uint8_t(20 + s), 35 + s % 3);
        canvas = RecordingCanvas();
        print();
        EXPECT_EQ(blocksperpage(), c.blocks);
        for (int p = 1; p <= canvas.pages; ++p) EXPECT_TRUE(canvas.numbered(p)) << p;
        EXPECT_TRUE(canvas.ended);
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST_F(PrintTest, AnEmptyDeviceListPrintsTheHeaderAndThreeNumberedPages) {
    b.addCC(1);
    // The CC was added but the list names no section, so page 1 has no block: the report goes by
    // the index list.
    b.setIndexList({});
    print();
    ASSERT_EQ(canvas.pages, 4);
    EXPECT_EQ(blocksperpage(), (std::vector<int>{0, 0, 0, 0}));
    // Page 1: the header at 1.6 times 11 points, framed from line 0 to line 2; the others only numbers.
    const auto first = canvas.body(1);
    ASSERT_EQ(first.size(), 1u);
    // 11 * 1.6 is 17.6, cut to 17 rather than rounded.
    EXPECT_EQ(first[0].size, 17);
    EXPECT_EQ(first[0].x, 120);
    EXPECT_EQ(first[0].y, 110);
    EXPECT_TRUE(first[0].text.startsWith(T(303) + QStringLiteral(": Hospital  ")));
    EXPECT_TRUE(first[0].text.endsWith(datetimetostr(clock::now())));
    ASSERT_EQ(canvas.frames.size(), 1u);
    const int lineheight = (40 + 5) * 2970 / 2970;
    // A line is the text height plus 5, here 45, so two lines end at 100 + 90. QRect counts its
    // last pixel as inside, hence the - 1 at the right and bottom: 1999 and 189.
    EXPECT_EQ(canvas.frames[0].rect, QRect(QPoint(100, 100), QPoint(2000 - 1, 100 + 2 * lineheight - 1)));
    for (int p = 2; p <= 4; ++p) EXPECT_TRUE(canvas.body(p).empty()) << p;
}

TEST_F(PrintTest, Type39GoesByItsTopFlagAndShortBlocksBreakAtHalfAPage) {
    b.addCC(1);
    b.addZone(1, 1);
    b.addStation(1, 1, 1, 39).oben = 1;  // full page
    b.addStation(1, 1, 2, 39).oben = 0;  // short block
    for (int s = 3; s <= 6; ++s) b.addStation(1, 1, std::uint8_t(s), 37);
    print();
    // Pages: 1 CC, 2 zone, 3 the full type 39, then five short blocks, then the diverter page.
    ASSERT_GE(canvas.pages, 5);
    EXPECT_EQ(blocksperpage()[2], 1);
    // Takes off the CC, zone, full station and diverter pages. The five short blocks, one of type
    // 39 and four of type 37, need at least three pages at two a page.
    const int shortpages = canvas.pages - 4;
    int shorts = 0;
    for (int p = 4; p < 4 + shortpages; ++p) {
        shorts += blocksperpage()[std::size_t(p - 1)];
        EXPECT_LE(blocksperpage()[std::size_t(p - 1)], 2) << p;
    }
    EXPECT_EQ(shorts, 5);
    // The neighbour rows belong to the short blocks only.
    EXPECT_EQ(canvas.starting(T(566), 3).size(), 0);
    EXPECT_EQ(canvas.starting(T(566)).size(), 5);
}

TEST_F(PrintTest, BlocksFollowEachOtherWithoutGapsAndLinesBelowTheMarginAreDropped) {
    b.addCC(1);
    b.addCC(2);
    b.addCC(3);
    print();
    std::vector<QRect> page1;
    for (const auto& f : canvas.frames)
        if (f.page == 1) page1.push_back(f.rect);
    ASSERT_EQ(page1.size(), 3u);  // header, CC 1, CC 2
    EXPECT_EQ(page1[1].top(), page1[0].bottom() + 1);
    EXPECT_EQ(page1[2].top(), page1[1].bottom() + 1);
    for (const auto& t : canvas.texts) {
        EXPECT_LE(t.clip.right(), 2100 - 100 - 1) << t.text.toStdString();
        EXPECT_LE(t.clip.bottom(), 2970 - 100 - 1) << t.text.toStdString();
        EXPECT_LE(t.y, 2970 - 100);
    }

    // Taller lines: the second CC's block runs past the bottom; its lower lines go, its frame stays.
    canvas = RecordingCanvas();
    canvas.textheight = 120;
    report.printsetup(canvas);
    std::vector<QRect> frames;
    for (const auto& f : canvas.frames)
        if (f.page == 1) frames.push_back(f.rect);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GT(frames[2].bottom(), 2970 - 100);
    // has() looks at all pages, so this shows that the title of CC 2 is dropped and not carried
    // over to page 2.
    EXPECT_FALSE(has(T(321) + QStringLiteral("  2")));
    for (const auto& t : canvas.texts) EXPECT_LE(t.y, 2970 - 100);
}

// --- the blocks' rows ---

TEST_F(PrintTest, CcBlockRows) {
    struct Case {
        int menulang, statlang, masterccrs, prtprot, prtendlos, feuerrs, relaisaks;
        QStringList expected;
    };
    const QString X = QStringLiteral(": [X]"), O = QStringLiteral(": [  ]");
    const std::vector<Case> cases = {
        {3,
         8,
         0,
         0,
         0,
         2,
         6,
         {T(365) + QStringLiteral(": ???"), T(366) + QStringLiteral(": ") + T(628),
          T(379) + QStringLiteral(": ---"), T(373) + X, T(374) + O, T(375) + O, T(376) + X,
          T(367) + QStringLiteral(": C"), T(372) + QStringLiteral(": 6")}},
        {2,
         9,
         5,
         7,
         1,
         8,
         7,
         {T(365) + QStringLiteral(": ") + T(622), T(366) + QStringLiteral(": ???"),
          T(379) + QStringLiteral(": ---"), T(373) + O, T(374) + X, T(375) + X, T(376) + O,
          T(367) + QStringLiteral(": ---"), T(372) + QStringLiteral(": ---")}},
        {0, 0, 4, 0, 0, 0, 0, {T(379) + QStringLiteral(": ") + T(657), T(367) + QStringLiteral(": A")}},
    };
    for (const Case& c : cases) {
        b = SetupFileBuilder();
        auto& cc = b.addCC(2);
        cc.menulang = c.menulang;
        cc.statlang = c.statlang;
        cc.masterccrs = c.masterccrs;
        cc.prtprot = c.prtprot;
        cc.prtendlos = c.prtendlos;
        cc.feuerrs = c.feuerrs;
        cc.relaisaks = c.relaisaks;
        cc.relaisdev = 0;  // the CC's own section
        canvas = RecordingCanvas();
        print();
        for (const QString& e : c.expected) EXPECT_TRUE(has(e)) << e.toStdString();
        EXPECT_TRUE(has(T(321) + QStringLiteral("  2")));
        EXPECT_TRUE(has(T(371) + QStringLiteral(": CC2")));
    }
}

TEST_F(PrintTest, ZoneBlockRows) {
    b.addCC(1);
    auto& z = b.addZone(1, 3);
    z.Berror = 0;
    z.lumpdest = 0x00012345;
    z.glumpdest = -1;
    // 0x1A is not a decimal coded number and prints as six hex digits, 00001A, while the coded 7
    // below prints as a plain 7.
    z.fixdest1 = 0x1A;
    z.fixdest2 = SetupFileBuilder::bcd(7);
    z.speed = 12;
    // An address without a station prints as A and the number, here A7; 255, used for the second
    // zone, prints as dashes.
    z.blowerdev = 7;  // no station 7 in CC 1
    z.rootdev = 254;
    z.blowerGU = 3;
    z.blowerMZ = 10;
    // 0x15 is 10101 in binary: bits 0, 2 and 4 tick S, GB and AirDiv, while B and LU stay empty.
    z.blowercap = 0x15;
    auto& z2 = b.addZone(1, 4);
    z2.Berror = 1;
    z2.speed = 10;
    z2.blowerdev = 255;
    z2.fahrroutine = 4;
    print();
    const QString sp = QStringLiteral(" ");
    for (const QString& e :
         {T(393) + QStringLiteral(": [X]"), T(393) + QStringLiteral(": [  ]"),
          T(385) + sp + QStringLiteral("12345"), T(386) + sp + QStringLiteral("FFFFFFFF"),
          T(387) + sp + QStringLiteral("00001A"), T(388) + sp + QStringLiteral("7"),
          T(507) + sp + QStringLiteral("1.2"), T(507) + sp + QStringLiteral("1"),
          T(501) + sp + QStringLiteral("A7"), T(501) + sp + QStringLiteral("---"),
          T(383) + sp + QStringLiteral("root"), T(502) + QStringLiteral(": D"),
          T(503) + QStringLiteral(" ---"), T(391) + QStringLiteral(" ---"), T(397) + QStringLiteral(": [X]"),
          T(322) + QStringLiteral("  3"), T(509) + sp + QStringLiteral("S[X] B[  ] GB[X] LU[  ] AirDiv[X] ")})
        EXPECT_TRUE(has(e)) << e.toStdString();
    // Rows 25 to 27 share one line, the third column at 130 mm.
    int y503 = -1, y502 = -2;
    for (const auto& t : canvas.texts) {
        if (t.text == T(503) + QStringLiteral(" ---")) y503 = t.y;
        if (t.text.startsWith(T(502) + QStringLiteral(": D"))) {
            y502 = t.y;
            EXPECT_EQ(t.x, 1400);
        }
    }
    // The two start at different values, so the comparison also fails when neither row was
    // printed.
    EXPECT_EQ(y503, y502);
}

TEST_F(PrintTest, TenthsFollowTheSystemsNumberForm) {
    EXPECT_EQ(tenthstext(12), QStringLiteral("1.2"));
    EXPECT_EQ(tenthstext(10), QStringLiteral("1"));
    EXPECT_EQ(tenthstext(255), QStringLiteral("25.5"));
    EXPECT_EQ(tenthstext(0), QStringLiteral("0"));
}

TEST_F(PrintTest, StationRowsByValue) {
    b.addCC(1);
    b.addZone(1, 1);
    DeviceEntry& d = b.addStation(1, 1, 5, 23);
    d.dial = {5, 37, 1};
    d.sendrfid = 3;
    d.recrfid = 2;
    d.umlgrund = 64;
    d.aks = 6;
    // -1 prints as dashes here, while in the kurzwahl list below the same -1 prints as FFFFFFFF.
    d.defkurzwahl = -1;
    d.kurzwahl[0] = 0x00004711;
    d.kurzwahl[1] = -1;
    d.motpar[0] = {3, 5, 2, 9};
    // 0 gives T(691) and 16 gives T(691 + 16) = T(707); 17 is past the end and gives dashes.
    d.sendcmd = {0, 16, 17};
    d.brakeswitch = {0, 7, 8};
    d.sendsecmode = {0, 4, 5};
    d.recsecmode = 6;
    // Delays are stored in steps of 10 ms, so 5 prints as 50ms; returntime 30 below likewise
    // prints as 300.
    d.RSBdelay = {5, 6, 7};
    d.gruppe = 3;
    d.returntime = 30;
    // 0x81 has bits 0 and 7 set, which tick the first and the last of the eight boxes, A and H.
    d.saugrs = 0x81;
    DeviceEntry& e = b.addStation(1, 1, 6, 22);
    e.umlgrund = 3;
    e.aks = 0xF9;  // bits 1 and 2 clear
    e.defkurzwahl = 9;
    e.motpar[0] = {1, 16, 2, 3};
    e.motpar[1] = {1, 32, 2, 3};
    print();
    const QString sp = QStringLiteral(" ");
    for (const QString& x : {
             T(525) + QStringLiteral(" ???"),
             T(525) + sp + T(714),
             T(525) + sp + T(710),
             T(526) + sp + T(720) + QStringLiteral("1"),
             T(538) + sp + T(721),
             T(534) + sp + T(725),
             T(534) + QStringLiteral(" ???"),
             T(536) + sp + T(732),
             T(536) + QStringLiteral(" ---"),
             T(529) + QStringLiteral(" ---"),
             T(529) + QStringLiteral(" 9"),
             T(528) + QStringLiteral(" 0: 4711"),
             T(528) + QStringLiteral(" 1: FFFFFFFF"),
             T(523) + QStringLiteral("0: ") + T(524) + sp + T(691),
             T(523) + QStringLiteral("1: ") + T(524) + sp + T(707),
             T(523) + QStringLiteral("2: ") + T(524) + QStringLiteral(" ---"),
             T(531) + sp + T(523) + QStringLiteral("0: 50ms      ") + T(523) +
                 QStringLiteral("1: 60ms      ") + T(523) + QStringLiteral("2: 70ms"),
             T(533) + QStringLiteral("    ") + T(523) + QStringLiteral(" 0: ") + T(341) +
                 QStringLiteral("    ") + T(523) + QStringLiteral(" 1: ") + T(348) + QStringLiteral("    ") +
                 T(523) + QStringLiteral(" 2: ---"),
             T(539) + sp + QStringLiteral("      ") + T(523) + QStringLiteral(" 0:   ---      ") + T(523) +
                 QStringLiteral(" 1: ") + T(743) + QStringLiteral("      ") + T(523) +
                 QStringLiteral(" 2:   ???"),
             T(541) + sp + T(750),
             T(543) + QStringLiteral("3"),
             T(544) + QStringLiteral("300"),
             QStringLiteral("S: A [X]   B [  ]   C [  ]   D [  ]   E [  ]   F [  ]   G [  ]   H [X]   "),
             // Form A for the type 23 station, form B for both motors of the type 22.
             T(560) + QStringLiteral(" ???     ") + T(561) + QStringLiteral(" 9     ") + T(563) +
                 QStringLiteral(" 2     ") + T(562) + QStringLiteral(" 3"),
             T(560) + QStringLiteral(" M0: ") + T(765) + QStringLiteral("     ") + T(561) +
                 QStringLiteral(" 3     ") + T(563) + QStringLiteral(" 2     ") + T(562) +
                 QStringLiteral(" 1"),
             T(560) + QStringLiteral(" M1: ") + T(766) + QStringLiteral("     ") + T(561) +
                 QStringLiteral(" 3     ") + T(563) + QStringLiteral(" 2     ") + T(562) +
                 QStringLiteral(" 1"),
             T(324) + QStringLiteral("  323"),
             T(323) + QStringLiteral("  Z1 S5"),
         })
        EXPECT_TRUE(has(x)) << x.toStdString();
}

TEST_F(PrintTest, MotorSectionByType) {
    // formA counts motor rows without a motor number, formB those that name M0, M1 and so on.
    // Types 35, 36, 20 and 46 get neither, 37 gets one of the first kind, 25 two and 39 three of
    // the second. For type 39 `oben` picks the pass but leaves these rows alike.
    struct Case {
        int typ, oben;
        int formA, formB;
        bool equipment;
    };
    const std::vector<Case> cases = {
        {35, 1, 0, 0, false}, {36, 1, 0, 0, false}, {37, 1, 1, 0, false}, {20, 1, 0, 0, false},
        {46, 1, 0, 0, false}, {25, 1, 0, 2, false}, {39, 1, 0, 3, true},  {39, 0, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typ * 10 + c.oben);
        b = SetupFileBuilder();
        b.addCC(1);
        DeviceEntry& d = b.addStation(1, 1, 1, c.typ);
        d.oben = std::uint8_t(c.oben);
        d.equiped = 0x10;
        d.slots = 4;
        canvas = RecordingCanvas();
        print();
        // A numbered row goes on with "M0:" and the like, so the letter M after the label sorts
        // the rows into the two counts.
        int a = 0, bform = 0;
        for (const QString& t : canvas.starting(T(560) + QStringLiteral(" ")))
            (t.startsWith(T(560) + QStringLiteral(" M")) ? bform : a)++;
        EXPECT_EQ(a, c.formA);
        EXPECT_EQ(bform, c.formB);
        const QString equipment =
            T(564) +
            QStringLiteral("    M0: [  ]    M1a: [  ]    M1b: [  ]    M2: [  ]    RF0: [  ]    RF1: [  ]");
        EXPECT_EQ(has(equipment), c.equipment);
        EXPECT_EQ(has(T(565) + QStringLiteral("4")), c.equipment);
        // The title of the motor section is always there.
        EXPECT_EQ(canvas.starting(T(559)).size(), 1);
    }
}

TEST_F(PrintTest, DiverterRows) {
    b.addCC(1);
    b.addZone(1, 1);
    b.addDiverter(1, 1, 0, 11).homepos = 3;
    auto& d = b.addDiverter(1, 1, 1, 12);
    d.motpar[1] = {4, 16, 5, 6};
    d.homepos = 2;
    b.addDiverter(1, 1, 2, 13);
    print();
    EXPECT_TRUE(has(T(324) + QStringLiteral("  ") + T(587)));
    EXPECT_TRUE(has(T(324) + QStringLiteral("  ") + T(588)));
    EXPECT_TRUE(has(T(570) + QStringLiteral("  ---")));
    EXPECT_TRUE(has(T(570) + QStringLiteral("  2")));
    EXPECT_TRUE(has(T(560) + QStringLiteral(" ") + T(765) + QStringLiteral("     ") + T(561) +
                    QStringLiteral(" 6     ") + T(563) + QStringLiteral(" 5     ") + T(562) +
                    QStringLiteral(" 4")));
    EXPECT_EQ(canvas.starting(T(560) + QStringLiteral(" ")).size(), 2);  // types 12 and 13
    EXPECT_TRUE(has(T(323) + QStringLiteral("  Z1 W1")));
}

// --- node names ---

TEST_F(PrintTest, NodeNames) {
    b.addCC(1);
    b.addZone(1, 1);
    b.addZone(1, 2);
    b.addStation(1, 1, 7, 23);
    b.addStation(1, 2, 7, 23);  // the same number, listed later
    b.addDiverter(1, 1, 2, 12);
    // CC 12 has no stations, and its digits also begin CC 120. A lookup that compared just the
    // start of a section name would find station 5 of CC 120 for CC 12 too; D5 is expected
    // instead.
    b.addCC(12);
    b.addCC(120);
    b.addZone(120, 9);
    b.addStation(120, 9, 5, 23);
    b.addDiverter(120, 9, 3, 11);
    ASSERT_TRUE(b.writeInto(tmp.path()));
    // nodename() is called here without printsetup(), so the test opens the setup file itself.
    ASSERT_TRUE(fe.opensetupfile());
    struct Case {
        int cc, number;
        const char* name;
    };
    // Diverters are numbered from 128: 130 is W2 of zone 1, and 131 stays D131 because CC 1 has no
    // W3. Number 7 exists in two zones and, with no zone given, the one listed later is named. 0
    // gives the CC, as does 128 where there is no W0.
    const std::vector<Case> cases = {
        {1, 254, "root"},  {1, 7, "Z2 S7"}, {1, 130, "Z1 W2"}, {1, 131, "D131"},    {1, 0, "CC1"},
        {1, 128, "CC1"},   {1, 9, "D9"},    {120, 5, "Z9 S5"}, {120, 131, "Z9 W3"}, {12, 5, "D5"},
        {120, 0, "CC120"}, {12, 0, "CC12"}, {2, 7, "D7"},      {1, 240, "D240"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report.nodename(std::uint8_t(c.cc), std::uint8_t(c.number)), QLatin1String(c.name))
            << c.cc << " " << c.number;
}

TEST_F(PrintTest, SectionNamesParseByStructure) {
    struct Case {
        const char* name;
        bool ok;
        int cc, zone, number;
    };
    // A device name needs the exact spelling of DevCC, then Z and a letter before the number, with
    // nothing after it; the CC may have two digits or three. DevCC01Z0035004 fails since a digit
    // stands where the letter belongs, and DevCC01Z003 stops at the zone.
    const std::vector<Case> cases = {
        {"DevCC01Z003S004", true, 1, 3, 4},
        {"DevCC120Z003W002", true, 120, 3, 2},
        {"DevCC254Z255D254", true, 254, 255, 254},
        {"DevCC01Z003", false, 0, 0, 0},
        {"DevCCxxZ003S004", false, 0, 0, 0},
        {"DevCC01Z003S004x", false, 0, 0, 0},
        {"devCC01Z003S004", false, 0, 0, 0},
        {"DevCC01Z0035004", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // -1 matches no expected part, so a value left unset cannot pass for a parsed one.
        int cc = -1, zone = -1, number = -1;
        QChar letter;
        EXPECT_EQ(parsesection(QLatin1String(c.name), cc, zone, letter, number), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::tuple(cc, zone, number), std::tuple(c.cc, c.zone, c.number)) << c.name;
        }
    }
}

// --- failures ---

TEST_F(PrintTest, CancelReadsAndPrintsNothing) {
    canvas.chooses = false;
    report.printsetup(canvas);  // no setup file: a read would complain
    EXPECT_EQ(canvas.chosen, 1);
    EXPECT_FALSE(canvas.begun);
    EXPECT_TRUE(canvas.texts.empty());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PrintTest, FailuresAreShownAndTheJobIsNotLeftOpen) {
    struct Case {
        const char* what;
        bool file;
        int width, height, textheight, failpage;
        bool failbegin;
        int text;
        bool begun, aborted;
    };
    // The last two flags tell how far the job got. An unreadable file or a missing page size is
    // found before the job starts, so there is nothing to abort; once begun, a failure must abort
    // it. Line height 0 comes from whole-number division, (0 + 5) * 2970 / 297000, and is found
    // after the start.
    const std::vector<Case> cases = {
        {"unreadable setup file", false, 2100, 2970, 40, 0, false, TSetupPrint::TextNoSetup, false, false},
        {"no page width", true, 0, 2970, 40, 0, false, TSetupPrint::TextNoPage, false, false},
        {"no page height", true, 2100, 0, 40, 0, false, TSetupPrint::TextNoPage, false, false},
        {"line height 0", true, 2100, 2970 * 100, 0, 0, false, TSetupPrint::TextNoPage, true, true},
        {"printer does not start", true, 2100, 2970, 40, 0, true, TSetupPrint::TextPrinterFailed, false,
         false},
        {"new page fails", true, 2100, 2970, 40, 3, false, TSetupPrint::TextPrinterFailed, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder and a report of its own for each case, so a file written by one is not found by
        // another.
        kavlo::testing::TempDir dir;
        TQZFE front;
        front.init(dir.path(), 0);
        SetupFileBuilder s;
        s.addCC(1);
        s.addZone(1, 1);
        s.addStation(1, 1, 1, 23);
        if (c.file) {
            ASSERT_TRUE(s.writeInto(dir.path()));
        } else {
            // A directory under the setup file's name makes opening it fail although the name
            // exists.
            dir.mkdir(QLatin1String(SetupFileBuilder::FileName));
        }
        QStringList shown;
        TSetupPrint r(front, {}, [&](const QString& m) { shown << m; });
        r.setheadline([] { return QString(); });
        RecordingCanvas k;
        k.width = c.width;
        k.height = c.height;
        k.textheight = c.textheight;
        k.failpage = c.failpage;
        k.failbegin = c.failbegin;
        r.printsetup(k);
        EXPECT_EQ(shown, QStringList{T(c.text)});
        EXPECT_EQ(k.begun, c.begun);
        EXPECT_EQ(k.aborted, c.aborted);
        EXPECT_FALSE(k.ended);
        // failpage 0 stands for no failing page, so the comparison is skipped then. With 3,
        // newpage() fails before it counts, and the count stays below 3.
        if (c.failpage) {
            EXPECT_LT(k.pages, c.failpage);
        }
    }
}

}  // namespace
}  // namespace kavlo::setupeditor::testing
