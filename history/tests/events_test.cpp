// Event texts and the two listings of the detail memo over real monthly event files.

#include <gtest/gtest.h>

#include "history/Hist30Events.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::NowGuard;
using testing::TempDir;

// Checks the text HistEvents builds for a single event, then the two listings it assembles from
// events written through a TQZFE. Expected texts are mostly looked up by number, so the tests hold
// how a text is composed, not its wording. Records come from ev; the Listing fixture adds the
// checksum, writes them and gets back the number at which a transport's listing starts to read.
// The loaded language belongs to the whole process, so a test that switches it has to switch back.
QString t(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// The high address byte is the zone and the low byte the device: 0x0305 appears as Z3 S5 in the
// type 10 text. The checksum stays 0 here; Listing::put fills it in before writing.
eventdata ev(std::uint16_t address, std::uint8_t type, std::int32_t v1, std::int32_t v2 = 0, TDateTime time = 45000.5) {
    eventdata e{};
    e.address = address;
    e.type = type;
    e.value1 = v1;
    e.value2 = v2;
    e.time = time;
    return e;
}

class Events : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TLanguage::setdir(testing::programDir());
        TLanguage::setlanguage(0);
    }
};

// For type 5 the letter comes from the one set bit of value1 (1 is A, 4 is C, 128 is H), and the
// low address byte picks the prefix: 0x05 gives S5, 0x85 W5, 0xF2 D242. For type 6, 0x10041 prints
// as -65601, while the result text is that of 0x41, 65. For type 32 the top byte of value2 is
// signed, so 0xFE prints as -2.
TEST_F(Events, Texts) {
    struct Case {
        eventdata e;
        QString text;
    } cases[] = {
        {ev(0x0305, 3, 0), t(201)},
        {ev(0x0305, 4, 0x1234), t(199) + QStringLiteral("  TAN=00001234")},
        {ev(0x0305, 5, 4, 2), QStringLiteral("S5C#2   ")},
        {ev(0x0385, 5, 1, 0x0400), QStringLiteral("W5A   (GU)")},
        {ev(0x03F2, 5, 128, 0x1000), QStringLiteral("D242H   (B-Err)")},
        {ev(0x0305, 5, 3, 0x0402), QStringLiteral("#2(GU)")},  // not a single input: suffixes only
        {ev(0x0305, 6, 0x10041, 0x55), t(202) + QStringLiteral("-65601: ") + TLanguage::resulttext(65) +
                                           QStringLiteral("  - TAN: 00000055")},
        {ev(0x0305, 8, 0), t(203)},
        {ev(0x0305, 10, 0), t(1094) + QStringLiteral(": Z3 S5")},
        {ev(0x0305, 14, 0xAB), QStringLiteral("TAN=000000AB")},
        {ev(0x0305, 16, 0), t(200)},
        {ev(0x0305, 18, 1), t(197) + QStringLiteral("  TAN=00000001")},
        {ev(0x0305, 21, 0xA), t(1095) + QStringLiteral(": #0A")},
        {ev(0x0305, 31, 0x0011), t(1071) + u' ' + t(1072)},
        {ev(0x0305, 31, 0x0010), t(1070) + u' ' + t(1074)},
        {ev(0x0305, 31, 0), t(1070) + u' '},
        {ev(0x0305, 31, 0x1000), t(1070) + u' ' + t(1089)},
        {ev(0x0305, 32, 7, 0x41 << 8), QString()},
        {ev(0x0305, 32, 7, std::int32_t(0xFE020000u | (0x02 << 8))),
         t(1090) + QStringLiteral(": S5 ") + t(1091) + QStringLiteral(" #7 ") + t(1092) + QStringLiteral(": 0x02 ") +
             t(1093) + QStringLiteral(": -2")},
        {ev(0x0305, 99, 0), QString()},
    };
    // The first flag of eventtext asks for the time in front, the second makes it forget the zone
    // state it remembers.
    HistEvents e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e.type);
        EXPECT_EQ(e.eventtext(c.e, false, true), c.text);
    }
    // The time in front of timed texts only.
    EXPECT_EQ(e.eventtext(ev(0x0305, 3, 0), true, true), timetostr(45000.5) + QStringLiteral("->") + t(201));
    EXPECT_EQ(e.eventtext(ev(0x0305, 5, 3, 0x0402), true, true), QStringLiteral("#2(GU)"));
    EXPECT_EQ(e.eventtext(ev(0x0305, 99, 0), true, true), QString());
}

// The close event comes for every transport: after "arrived" it must not say "not arrived". The
// grid's remark for a transport closed without arrival is the same word. Its words, as shipped.
TEST_F(Events, CloseEventSaysClosedInEachShippedLanguage) {
    // The words stand here as literals because a comparison with t(199) alone would accept any
    // wording.
    const struct {
        std::uint8_t language;
        const char* closed;
        const char* arrived;
    } cases[] = {{0, "closed", "arrived"}, {1, "geschlossen", "angekommen"}};
    HistEvents e;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closed);
        // The same HistEvents is kept across the switch, so its texts must be looked up at the
        // call and not held from an earlier language.
        TLanguage::setlanguage(c.language);
        EXPECT_EQ(e.eventtext(ev(0x0305, 18, 0x1234), false, true), QLatin1String(c.arrived) + QStringLiteral("  TAN=00001234"));
        EXPECT_EQ(e.eventtext(ev(0x0305, 4, 0x1234), false, true), QLatin1String(c.closed) + QStringLiteral("  TAN=00001234"));
        EXPECT_EQ(t(199), QLatin1String(c.closed));
    }
    TLanguage::setlanguage(0);
}

// The calls build on each other: each one without the last flag is judged against the value the
// call before it left behind, so their order matters.
TEST_F(Events, ZoneValueRemembersItsState) {
    HistEvents e;
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 1), false, true), t(195) + QStringLiteral("    "));
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 1), true, false), QString());  // same value, not timed
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 2), false, false), t(196) + QStringLiteral("    "));
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 0), false, false), QStringLiteral("/   "));
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 0x81), false, false), QStringLiteral("<-> "));
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 5), false, false), QStringLiteral("?   "));
    // The raw value is remembered even when it has no text of its own.
    EXPECT_EQ(e.zonestate(7), 5);
    // first forgets the state (255): the same value counts as a change again.
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 5), false, true), QStringLiteral("?   "));
    // 255 equals the state just forgotten, so no state text follows and the time stands alone.
    EXPECT_EQ(e.eventtext(ev(0x0701, 7, 255), true, true), timetostr(45000.5) + QStringLiteral("->"));
}

class Listing : public Events {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
    }
    void TearDown() override { fe.shutdown(); }
    // Returns the zero-based number of the event just written: the count for its own time, less
    // one. That number goes into a transport's eventno, so it has to be taken right after the
    // write, before further events raise the count.
    std::int32_t put(eventdata e) {
        e.checksum = TQZFE::calceventchecksum(e);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_EQ(fe.writeevent(e), 0);
        return std::int32_t(fe.eventcount(e.time, e.time) - 1);
    }
    // The zone goes into the high byte of lsdev. An end of 0.0 stands for a transport without
    // times, and flags of 0 for one that is not closed.
    transport rec(std::uint8_t zone, TDateTime start, TDateTime end, std::uint32_t eventno, std::uint16_t flags) {
        transport r = testing::sampleTransport(0x01000033);
        r.lsdev = std::uint16_t(zone << 8 | 1);
        r.starttime = start;
        r.regtime = start;
        r.lasttime = end;
        r.eventno = eventno;
        r.flags = flags;
        return r;
    }
    // Members are destroyed in reverse order, so fe goes before the folder that holds its files.
    EnvGuard env{"PUBLIC"};
    NowGuard now{encodeDateTime(2024, 6, 2, 12, 0, 0)};
    TempDir dir;
    TQZFE fe;
    TQZ3xBasic basic;
    HistEvents e;
    QStringList lines;
};

TEST_F(Listing, DetailAcrossAMonthBoundary) {
    // Ten seconds before midnight: the steps of 0.00001 day are 0.864 s each, so even 0.00005 (4.3
    // s) stays in May and only the later events fall into the June file.
    const TDateTime start = encodeDateTime(2024, 5, 31, 23, 59, 50);
    put(ev(0x0901, 3, 0, 0, start - 0.001));  // before the transport
    const std::int32_t first = put(ev(0x1701, 4, 0x33, 0, start));
    put(ev(0x1702, 5, 1, 0, start + 0.00001));
    put(ev(0x1701, 7, 0, 0, start + 0.00002));   // joins the type-5 line
    put(ev(0x1701, 7, 1, 0, start + 0.00003));   // a new line: value not 0
    put(ev(0x1401, 10, 0, 0, start + 0.00004));  // zone 20 is zone 23's ten
    put(ev(0x0505, 3, 0, 0, start + 0.00005));   // another zone
    const TDateTime june = encodeDateTime(2024, 6, 1, 0, 0, 10);
    // Exactly at the transport's end, and still listed: the end is inclusive, as is the start.
    put(ev(0x1701, 16, 0, 0, june));
    put(ev(0x1701, 8, 0, 0, june + 0.001));  // after the end: not listed
    const transport r = rec(23, start, june, std::uint32_t(first), fahrtflag::Closed);
    ASSERT_TRUE(e.transportlisting(r, false, fe, basic, lines));
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[0], t(111) + QStringLiteral(" 23"));
    EXPECT_EQ(lines[3], QStringLiteral(" "));
    EXPECT_EQ(lines[8], QString());
    const QStringList events = lines.mid(9);
    // Six listed events give five lines, as the zone value 0 is appended to S2A. The empty string
    // at the end is the pending line.
    const QStringList want = {t(199) + QStringLiteral("  TAN=00000033"),
                              QStringLiteral("S2A   /   "),
                              t(195) + QStringLiteral("    "),
                              t(1094) + QStringLiteral(": Z20 S1"),
                              t(200),
                              QString()};
    EXPECT_EQ(events, want);

    // No times yet: nothing is listed.
    EXPECT_FALSE(e.transportlisting(rec(23, start, 0.0, 0, 0), false, fe, basic, lines));
    // A first read that fails lists the header only.
    ASSERT_TRUE(e.transportlisting(rec(23, start, june, 9999, 0), false, fe, basic, lines));
    EXPECT_EQ(lines.size(), 9);
}

TEST_F(Listing, UnfinishedTransportEndsAtItsLimits) {
    const TDateTime start = encodeDateTime(2024, 6, 1, 8, 0, 0);
    const std::int32_t first = put(ev(0x0301, 3, 0, 0, start));
    for (int i = 1; i < 300; ++i) put(ev(0x0301, 3, 0, 0, start + i * 0.00001));
    // The record's end lies one step after its start, but without the Closed flag it does not stop
    // the listing.
    ASSERT_TRUE(e.transportlisting(rec(3, start, start + 0.00001, std::uint32_t(first), 0), false, fe, basic, lines));
    // The header counts too: 9 header lines and 120 events make 129, the first size above 128.
    EXPECT_EQ(lines.size(), 130);  // more than 128 lines, then the pending line

    // Events of other zones only: the read cap ends the listing.
    const std::int32_t other = put(ev(0x0401, 3, 0, 0, start + 0.01));
    for (int i = 1; i < HistEvents::MaxReads + 50; ++i) put(ev(0x0501, 3, 0, 0, start + 0.01 + i * 1e-7));
    ASSERT_TRUE(e.transportlisting(rec(4, start, start + 0.01, std::uint32_t(other), 0), false, fe, basic, lines));
    EXPECT_EQ(e.lastreads(), HistEvents::MaxReads);
    // Nine header lines, the one event of zone 4 and the pending line.
    EXPECT_EQ(lines.size(), 11);
}

TEST_F(Listing, ZoneListingNewestFirst) {
    const TDateTime base = encodeDateTime(2024, 6, 1, 8, 0, 0);
    put(ev(0x0601, 3, 0, 0, base - 2.0));  // older than a day before the newest
    for (int i = 0; i < 40; ++i) put(ev(0x0601, 16, 0, 0, base + i * 0.0001));
    put(ev(0x0701, 3, 0, 0, base + 0.01));
    ASSERT_TRUE(e.zonelisting(6, fe, lines));
    EXPECT_EQ(lines[0], t(111) + QStringLiteral(" 6"));
    // The header's time is that of the newest event of any zone, here zone 7's, though zone 6 is
    // listed.
    EXPECT_EQ(lines[1], datetimetostr(base + 0.01));
    EXPECT_EQ(lines[2], QString());
    // Three header lines and at most 26 events, so 14 of the 40 are left out.
    EXPECT_EQ(lines.size(), 3 + 26);
    EXPECT_EQ(lines[3], timetostr(base + 39 * 0.0001) + QStringLiteral("->") + t(200));
    ASSERT_TRUE(e.zonelisting(9, fe, lines));
    EXPECT_EQ(lines.size(), 3);  // no events of the zone
}

}  // namespace
}  // namespace kavlo::history
