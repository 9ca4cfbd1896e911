// The performance statistics without their form: the transport pass over real transport files, the
// zone state pass over monthly event files, the cells of the result grid and the duration texts.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include "history/Hist30StatPerformance.h"
#include "history/Hist30StatistikThread.h"
#include "history/tests/TestRecords.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::TransportFileBuilder;

// Times in this file are doubles counted in days, so a clock time is a day plus a fraction of one:
// `day + 10 * kHour` is 10:00 on that day, and `180 * kMin` is 0.125.
constexpr double kMin = 1.0 / 1440.0;
constexpr double kHour = 1.0 / 24.0;
using Mode = PerformanceCalc::Mode;

// A finished leg of `tan` arriving at `arr` and ending `minutes` later.
transport leg(std::uint32_t tan, TDateTime arr, double minutes, std::uint16_t from = 0x0311,
              std::uint16_t to = 0x0422, std::int16_t result = 0, std::uint32_t origin = 0x20,
              std::uint32_t dest = 0x30) {
    // Fields not assigned below keep what `tests::head` gave them. The high byte of a device
    // address is the zone the figures are filed under, so the default addresses make a leg from
    // zone 3 to zone 4. Negative `minutes` give an end before the arrival.
    transport r = tests::head(tan, arr);
    r.regtime = arr;
    r.lasttime = arr + minutes * kMin;
    r.gsdev = r.lsdev = from;
    r.gedev = r.ledev = to;
    r.result = result;
    r.origin = origin;
    r.dest1 = dest;
    return r;
}

// `address` carries the zone in its high byte, as in `leg`: 0x0301 is an event of zone 3. Fields
// without a parameter are zero through the value initialisation.
eventdata event(std::uint16_t address, std::uint8_t type, std::int32_t value, TDateTime t) {
    eventdata e{};
    e.address = address;
    e.type = type;
    e.value1 = value;
    e.time = t;
    return e;
}

// Gives each test an empty data folder, a front end working on it and a calculation over March
// 2024 with a daily peak window from 10:00 to 15:00. A test fills the folder with `write` and
// `events` first and calls `run` afterwards.
class Perf : public ::testing::Test {
protected:
    // `PUBLIC` points to the temporary folder before the front end is initialised on that same
    // folder. The clock stands at noon on 10 April 2024, so the whole evaluated range lies in the
    // past.
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        clock::setNow(encodeDateTime(2024, 4, 10, 12));
        fe.init(dir.path(), 1);
        // `day + 30` is 31 March, and 86399/86400 of a day more is 23:59:59, the last second of
        // the month. The peak bounds are fractions of a day and apply to each day of the range.
        calc.setrange(day, day + 30 + 86399.0 / 86400.0, 10 * kHour, 15 * kHour);
    }
    // The fixed time is set through a free function and not held by the fixture, so it has to be
    // taken back here or it would outlive the test.
    void TearDown() override {
        fe.shutdown();
        clock::setNow(std::nullopt);
    }
    // The file name is appended without a separator, so `dir.path()` must end in one for the file
    // to lie inside the folder.
    void write() { ASSERT_TRUE(b.write(dir.path() + QStringLiteral("JobHist20.qzw"))); }
    // Events are written in the order of the list. That order matters, because the zone state pass
    // goes through them as a sequence of state changes.
    void events(const std::vector<eventdata>& list) {
        for (eventdata e : list) ASSERT_EQ(fe.writeevent(e), 0);
    }
    // Both passes to their end, as the form's timers run them.
    void run(int ticksize = PerformanceCalc::TickSize) {
        // Each tick function returns true once its pass has ended, hence the empty loop bodies.
        // The transport ticks run only if the pass could begin; tests that write no transport file
        // still get their zone state pass.
        calc.setticksize(ticksize);
        if (calc.begintransportpass())
            while (!calc.transporttick()) {
            }
        // The result is not looked at here: `zonetick` has to report the end even after a failed
        // begin, otherwise this loop would not stop.
        calc.beginzonepass();
        while (!calc.zonetick()) {
        }
    }

    // The order of the members matters. `calc` takes the address of `fe`, so `fe` is declared
    // before it and destroyed after it, and `dir` outlives them both.
    EnvGuard env{"PUBLIC"};
    TempDir dir;
    TQZFE fe;
    TransportFileBuilder b;
    PerformanceCalc calc{&fe};
    const TDateTime day = encodeDateTime(2024, 3, 1);  // range: March 2024
};

TEST_F(Perf, ChainCountsOnceWithItsRunAndTotalTime) {
    const TDateTime t = day + 2 + 11 * kHour;  // in the peak window
    b.add(leg(0x01000001, t, 2, 0x0311, 0x0311));
    b.add(leg(0x01000001, t + 5 * kMin, -3, 0x0311, 0x0311));   // ends before it arrived: 0
    b.add(leg(0x01000001, t + 10 * kMin, 180, 0x0311, 0x0311));  // 3 hours: capped at 0.08 day
    write();
    run();
    // Index 0 of the zone arrays holds the totals over the zones. `localcount` counts legs, giving
    // 3, while `zonecount` counts transports, giving 1; it is internal because both addresses lie
    // in zone 3.
    const zonestats& z = calc.zones(Mode::Total);
    EXPECT_EQ(z.localcount[3], 3);
    EXPECT_EQ(z.localcount[0], 3);
    EXPECT_EQ(z.zonecount[0].all, 1);
    EXPECT_EQ(z.zonecount[3].internal, 1);
    EXPECT_NEAR(z.zonetime[3][1], 2 * kMin + 0.08, 1e-9);  // run time
    EXPECT_NEAR(z.zonetime[3][0], 0.08, 1e-9);             // total time capped
    EXPECT_NEAR(z.dirtime[3][1], 2 * kMin + 0.08, 1e-9);
    EXPECT_EQ(calc.zones(Mode::Peak).zonecount[0].all, 1);
    // The arguments are source key, destination key and hour. Hour 24 stands for the whole day and
    // 11 is the hour of arrival; key index 0 sums over the keys of that side, so one transport
    // shows up in each of these cells.
    EXPECT_EQ(calc.pairs(Mode::Total).paircount(1, 1, 11).count, 1);
    EXPECT_EQ(calc.pairs(Mode::Total).paircount(1, 1, 24).count, 1);
    EXPECT_EQ(calc.pairs(Mode::Total).paircount(0, 1, 24).count, 1);
    EXPECT_EQ(calc.pairs(Mode::Total).paircount(1, 0, 24).count, 1);
}

// Since index 0 is taken by the totals, zone byte 0 is filed as zone 255. A transport between two
// zones counts as outgoing in one and incoming in the other but once in the totals, so two
// transports give 2 there and not 3.
TEST_F(Perf, ZoneZeroAndDirections) {
    b.add(leg(0x01000001, day + 0.3, 1, 0x0011, 0x0022));  // zone 0 to zone 0: internal of 255
    b.add(leg(0x01000002, day + 0.3, 1, 0x0511, 0x0622));  // 5 -> 6
    write();
    run();
    const zonestats& z = calc.zones(Mode::Total);
    EXPECT_EQ(z.present[255], 1);
    EXPECT_EQ(z.present[0], 1);
    EXPECT_EQ(z.zonecount[255].internal, 1);
    EXPECT_EQ(z.zonecount[0].all, 2);
    EXPECT_EQ(z.zonecount[5].outgoing, 1);
    EXPECT_EQ(z.zonecount[6].incoming, 1);
    EXPECT_EQ(z.zonecount[0].outgoing, 1);
    // `dirtime` holds pairs of total time and run time for internal, outgoing and incoming
    // transports in that order, so columns 2 and 4 are the total times of the outgoing and the
    // incoming one.
    EXPECT_NEAR(z.dirtime[5][2], 1 * kMin, 1e-9);
    EXPECT_NEAR(z.dirtime[6][4], 1 * kMin, 1e-9);
}

// The arrival decides both questions: whether a transport lies in the range and whether it lies in
// the peak, with both bounds included each time. The unfinished and the end report case arrive at
// noon, inside range and peak, so their zeros can only come from flags and result.
TEST_F(Perf, PeakBoundsRangeAndResults) {
    struct Case {
        const char* what;
        TDateTime arr;
        std::uint16_t flags;
        std::int16_t result;
        int total, peak;
    } cases[] = {
        {"peak start itself", day + 10 * kHour, fahrtflag::Closed, 0, 1, 1},
        {"peak end itself", day + 15 * kHour, fahrtflag::Closed, 0, 1, 1},
        {"after the peak", day + 15 * kHour + kMin, fahrtflag::Closed, 0, 1, 0},
        {"not finished", day + 0.5, fahrtflag::Arrived, 0, 0, 0},
        {"closed by an end report", day + 0.5, fahrtflag::Closed, -2, 0, 0},
        {"before the range", day - kMin, fahrtflag::Closed, 0, 0, 0},
        {"last second of the range", day + 30 + 86399.0 / 86400.0, fahrtflag::Closed, 0, 1, 0},
    };
    // The same `calc` serves all the cases, so this also requires that beginning a pass drops the
    // figures of the one before; otherwise the counts would add up from case to case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new builder leaves the file with this case's record alone.
        b = TransportFileBuilder();
        transport r = leg(0x01000001, c.arr, 1);
        r.flags = c.flags;
        r.result = c.result;
        b.add(r);
        write();
        run();
        EXPECT_EQ(calc.zones(Mode::Total).zonecount[0].all, c.total);
        EXPECT_EQ(calc.zones(Mode::Peak).zonecount[0].all, c.peak);
    }
}

// A file written without any record makes the begin fail and sets the read error, so a caller must
// not go on to the ticks, which is why `run` checks the result.
TEST_F(Perf, EmptyFileIsAReadError) {
    write();
    EXPECT_FALSE(calc.begintransportpass());
    EXPECT_TRUE(calc.readerror());
}

// The wait is measured from arrival to arrival: the first leg comes at t and the next at t + 4
// minutes, so 4 minutes are booked and not the 3 left after the first leg ended. The fault result
// 65 of the last leg marks the whole transport as faulted.
TEST_F(Perf, WaitingTimesAndFaultsComeFromTheChain) {
    const TDateTime t = day + 3 + 12 * kHour;
    b.add(leg(0x01000001, t, 1, 0x0311, 0x0422, -2));                        // waits for the next leg
    b.add(leg(0x01000001, t + 4 * kMin, 1, 0x0311, 0x0422, 65));             // faulted
    b.add(leg(0x01000002, t, 1, 0x0311, 0x0422, 0, 0x1F, 0x30));             // second origin key
    write();
    run();
    const pairstats& p = calc.pairs(Mode::Total);
    // Entry 0 of the key list is no key; its `source` holds the number of source keys in use. Keys
    // are numbered from 1 as they appear and are not sorted, so 0x20 comes before 0x1F.
    EXPECT_EQ(p.keys[0].source, 2u);
    EXPECT_EQ(p.keys[1].source, 0x20u);  // order of first appearance
    EXPECT_EQ(p.keys[2].source, 0x1Fu);
    // The wait is added to the cell of the key pair and also to both sums, the one over
    // destinations (1, 0) and the one over sources (0, 1).
    EXPECT_NEAR(p.pairwait(1, 1), 4 * kMin, 1e-9);
    EXPECT_NEAR(p.pairwait(1, 0), 4 * kMin, 1e-9);
    EXPECT_NEAR(p.pairwait(0, 1), 4 * kMin, 1e-9);
    EXPECT_EQ(p.paircount(1, 1, 24).faulted, 1);
    EXPECT_EQ(p.paircount(2, 1, 24).faulted, 0);
    EXPECT_EQ(calc.zones(Mode::Total).faultcount[3], 1);
    EXPECT_EQ(calc.zones(Mode::Total).zonecount[0].all, 2);
    EXPECT_EQ(calc.zones(Mode::Total).localcount[3], 2);  // the -2 leg does not count itself
}

// The table has 1024 places per side and place 0 is reserved for the sums, which leaves 1023 keys.
// The transport with one source key more is left out of the pair figures, including the pair
// totals, but still counts in the zones.
TEST_F(Perf, AThousandAndTwentyFourthKeyStaysOutOfThePairs) {
    for (std::uint32_t i = 0; i < 1024; ++i) b.add(leg(0x01000001 + i, day + 0.5, 1, 0x0311, 0x0422, 0, 0x100 + i));
    write();
    run();
    const pairstats& p = calc.pairs(Mode::Total);
    EXPECT_EQ(p.keys[0].source, 1023u);
    EXPECT_EQ(p.paircount(0, 1, 24).count, 1023);
    EXPECT_EQ(calc.zones(Mode::Total).zonecount[0].all, 1024);
}

// A single record at the very start of the file: a pass that began one record too late would find
// nothing to count.
TEST_F(Perf, TheFirstRecordCounts) {
    b.add(leg(0x01000001, day + 0.5, 1));
    write();
    run();
    EXPECT_EQ(calc.zones(Mode::Total).zonecount[0].all, 1);
}

// A chain or a zone state must survive the gap between two ticks. If something were kept only
// within one tick, a smaller tick size would give other figures.
TEST_F(Perf, TickSizeDoesNotChangeTheFigures) {
    // 40 TANs over 300 records give each transport 7 or 8 legs lying 40 records apart, so small
    // ticks cut through the chains. Arrivals run from 09:36 to 14:35 and cross the start of the
    // peak window. Results mix faults, waiting legs and normal ends.
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::uint32_t tan = 0x01000001 + i % 40;
        b.add(leg(tan, day + 0.4 + i * kMin, 1 + i % 7, std::uint16_t(0x0311 + (i % 3) * 0x100),
                  std::uint16_t(0x0422 + (i % 2) * 0x100), std::int16_t(i % 9 == 0 ? 68 : i % 5 == 0 ? -2 : 0),
                  0x20 + i % 11, 0x40 + i % 13));
    }
    write();
    std::vector<eventdata> ev;
    // Zones 3 to 6 receive state changes, signals and fault marks in turn, one event a minute from
    // 07:12 to 10:31, so these cross the start of the peak as well.
    for (int i = 0; i < 200; ++i)
        ev.push_back(event(std::uint16_t(0x0300 + (i % 4) * 0x100), std::uint8_t(i % 3 == 0 ? 11 : i % 3 == 1 ? 7 : 6),
                           i % 3 == 0 ? i % 6 : i % 5 == 0 ? 0x83 : 65, day + 0.3 + i * kMin));
    events(ev);
    // Compares the texts of both blocks as the grid would show them, so a difference smaller than
    // their rounding does not show up here.
    auto snapshot = [&] {
        std::vector<QStringList> rows = calc.gridrows(Mode::Total, QStringLiteral("T"), QStringLiteral("-"));
        for (const QStringList& r : calc.gridrows(Mode::Peak, QStringLiteral("T"), QStringLiteral("-"))) rows.push_back(r);
        return rows;
    };
    // A tick size above the 300 transport records and the 200 events gives the figures the smaller
    // ticks are held against.
    run(5002);
    const auto want = snapshot();
    // With 1 every record is a tick of its own; 7 divides neither 300 nor 200, so the last tick is
    // a partly filled one.
    for (const int n : {1, 7}) {
        SCOPED_TRACE(n);
        run(n);
        EXPECT_EQ(snapshot(), want);
    }
}

// The pass keeps pointers to a transport's cells while it adds others, and the key indices come
// from outside data.
TEST(PairTable, CellsStayWhereTheyAreAndIndicesOutsideTheTableKeepNothing) {
    // `at` creates a cell on first use, and `first` stays in use across the 2048 creations below.
    // Storage that moves its elements when it grows would leave that reference dangling.
    pairstats p;
    pairstats::cell& first = p.at(1, 2);
    first.wait = 1.5;
    for (int s = 0; s < pairstats::Size; ++s)
        for (const int d : {0, pairstats::Size - 1}) p.at(s, d).count[24].count = s;
    // The same address and the value written earlier show that the cell was neither moved nor
    // replaced.
    EXPECT_EQ(&p.at(1, 2), &first);
    EXPECT_EQ(p.pairwait(1, 2), 1.5);
    EXPECT_EQ(p.paircount(1023, 1023, 24).count, 1023);
    // One cell for (1, 2) plus the columns 0 and Size - 1 for each source; (1, 2) lies in neither
    // column, so nothing is counted twice.
    EXPECT_EQ(p.pairs(), 1u + 2u * pairstats::Size);
    // Each index has to be checked by itself. In a flat position of s * 1024 + d, the pair (3, -2)
    // would fall on cell (2, 1022) and (0, 4096) on (4, 0). Writing to such a pair is allowed, but
    // the value cannot be read back.
    for (const auto& [s, d] : {std::pair{pairstats::Size, 0}, std::pair{-1, 5}, std::pair{3, -2}, std::pair{0, 4096}}) {
        p.at(s, d).wait = 7;
        EXPECT_EQ(p.pairwait(s, d), 0) << s << " " << d;
        EXPECT_EQ(p.paircount(s, d, 24).count, 0) << s << " " << d;
    }
    // The writes outside the table created no cells. An hour above 24 reads as 0 in the same way,
    // even for a pair that exists.
    EXPECT_EQ(p.pairs(), 1u + 2u * pairstats::Size);
    EXPECT_EQ(p.paircount(1, 2, 25).count, 0);
    p.clear();
    EXPECT_EQ(p.pairs(), 0u);
    EXPECT_EQ(p.pairwait(1, 2), 0);
    EXPECT_EQ(p.paircount(1023, 1023, 24).count, 0);
}

// Adds nothing to the fixture; it puts the zone state tests into a suite of their own.
class ZonePass : public Perf {};

// A data folder of its own with its front end, for a case whose events must not meet another's.
struct OwnFolder {
    // Same order as in the fixture: the variable points to the new folder before the front end
    // starts on it.
    OwnFolder() {
        EnvGuard::set("PUBLIC", data.path());
        fe.init(data.path(), 1);
    }
    // The body of the destructor runs before the members are destroyed, so the front end is shut
    // down while its folder still exists.
    ~OwnFolder() { fe.shutdown(); }
    TempDir data;
    TQZFE fe;
};

// A type 11 event brings a zone's new state, and the time spent in the old state is booked when a
// different one arrives. Type 7 carries signal bits and type 6 can set a fault mark. The events
// are grouped by zone, not by time, since each zone keeps its own state.
TEST_F(ZonePass, StateTimesEpisodesAndSignals) {
    const TDateTime d = day + 4;
    events({
        event(0x0301, 11, 3, d + 10 * kHour),
        event(0x0301, 11, 3, d + 10.5 * kHour),  // the repeat restarts the clock
        event(0x0301, 11, 1, d + 11 * kHour),    // one episode of 30 minutes, ending at 11:00
        event(0x0401, 11, 5, d + 8 * kHour),
        event(0x0401, 11, 1, d + 11 * kHour),  // 3 hours, 1 of them in the peak
        event(0x0501, 11, 5, d + 8 * kHour),
        event(0x0501, 11, 1, d + 16 * kHour),  // ends after the peak: nothing in the peak block
        event(0x0601, 11, 1, d + 9 * kHour),
        event(0x0601, 11, 4, d + 9.5 * kHour),  // 1 and 4 add nothing
        event(0x0601, 7, 0x83, d + 12 * kHour),
        event(0x0601, 7, 0x80, d + 12 * kHour + 20 * kMin),
        event(0x0601, 7, 0x00, d + 12 * kHour + 30 * kMin),
        event(0x0000, 11, 3, d + 13 * kHour),  // zone 0 is zone 255
        event(0x0000, 6, 65, d + 13.1 * kHour),
        event(0x0000, 11, 2, d + 13.5 * kHour),
    });
    run();
    const zonestats& t = calc.zones(Mode::Total);
    const zonestats& p = calc.zones(Mode::Peak);
    // An episode is a stay in state 3. It is filed under the hour in which it ends, here 11, and
    // again under 24 for the whole day.
    EXPECT_EQ(t.episodes[3][24].count, 1);
    EXPECT_EQ(t.episodes[3][11].count, 1);
    EXPECT_NEAR(t.zonetime[3][4], 30 * kMin, 1e-9);
    EXPECT_NEAR(t.zonetime[4][2], 3 * kHour, 1e-9);
    // State 5 lasted from 08:00 to 11:00. The peak block takes only the part since the window
    // opened at 10:00, which is 1 of the 3 hours.
    EXPECT_NEAR(p.zonetime[4][2], 1 * kHour, 1e-9);
    EXPECT_NEAR(t.zonetime[5][2], 8 * kHour, 1e-9);
    // Whether the peak block gets anything depends on the end of the state alone. This one ran
    // through all five hours of the window but ended at 16:00, so the peak figure stays 0.
    EXPECT_NEAR(p.zonetime[5][2], 0, 1e-12);
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(t.zonetime[6][std::size_t(k)], 0);
    // 0x83 switches on the low two bits and bit 7 together. 0x80 ends the low bits after 20
    // minutes, and 0x00 ends bit 7 after 30, so the two signals are timed independently.
    EXPECT_NEAR(calc.bits01time[6], 20 * kMin, 1e-9);
    EXPECT_NEAR(calc.bit7time[6], 30 * kMin, 1e-9);
    // Zone 0: a faulted episode of zone 255, and the totals at index 0 only once.
    EXPECT_EQ(t.present[255], 1);
    EXPECT_EQ(t.episodes[255][24].faulted, 1);
    // The two episodes are zone 3's, ending at 11:00, and zone 255's, ending at 13:30; only the
    // second had a fault mark, set at 13:06 while it was running.
    EXPECT_EQ(t.episodes[0][24].count, 2);
    EXPECT_EQ(t.episodes[0][24].faulted, 1);
    EXPECT_NEAR(t.zonetime[255][5], 30 * kMin, 1e-9);
    EXPECT_NEAR(t.zonetime[0][5], 30 * kMin, 1e-9);
}

// The fault mark is kept per zone beside its state and is consulted when a state ends. It moves
// the time of states 0 and 3 into column 5, away from their usual columns 3 and 4.
TEST_F(ZonePass, FaultMarkAndRangeEnd) {
    const TDateTime d = day + 30;  // the range's last day
    events({
        event(0x0301, 6, 68, d + 1 * kHour),   // fault mark on
        event(0x0301, 6, 0, d + 1.1 * kHour),  // type 6 with 0 leaves it
        event(0x0301, 11, 0, d + 2 * kHour),
        event(0x0301, 11, 1, d + 3 * kHour),  // state 0 with fault mark: column 5
        event(0x0301, 2, 0, d + 4 * kHour),   // type 2 with 0 clears it
        event(0x0301, 11, 0, d + 5 * kHour),
        event(0x0301, 11, 1, d + 6 * kHour),  // state 0 without: column 3
        event(0x0301, 11, 3, d + 23 * kHour),
        event(0x0301, 11, 1, d + 1 + 1 * kHour),  // after the range: the episode is not counted
    });
    run();
    const zonestats& t = calc.zones(Mode::Total);
    EXPECT_NEAR(t.zonetime[3][5], 1 * kHour, 1e-9);
    EXPECT_NEAR(t.zonetime[3][3], 1 * kHour, 1e-9);
    // The episode begins at 23:00 inside the range, but the event that would end it lies beyond
    // the range end, so the episode is never closed and never counted.
    EXPECT_EQ(t.episodes[3][24].count, 0);
}

TEST_F(ZonePass, HourBinsFollowTheClock) {
    // A time on the hour is a double a little below it: the X-table, the episodes and the time
    // chart put it under the hour the clock shows, the time rounded to the millisecond.
    const TDateTime d = day + 6;
    // One millisecond as a fraction of a day. Rounding turns at half of it: 0.4 ms before 13:00
    // becomes 13:00:00.000, while 0.6 ms before becomes 12:59:59.999 and stays in hour 12.
    const double ms = 1.0 / 86400000.0;
    struct Case {
        const char* what;
        TDateTime at;
        int hour;
    } cases[] = {
        {"13:00:00 as encoded", encodeDateTime(2024, 3, 7, 13), 13},
        {"the double below 13:00", std::nextafter(d + 13 * kHour, 0.0), 13},
        {"0.4 ms before 13:00", d + 13 * kHour - 0.4 * ms, 13},
        {"0.6 ms before 13:00", d + 13 * kHour - 0.6 * ms, 12},
        {"16:00:00 as encoded", encodeDateTime(2024, 3, 7, 16), 16},
        {"midnight", encodeDateTime(2024, 3, 8), 0},
    };
    // Each time is used as the arrival of a leg and as the end of an episode, and is also given to
    // `startbins` and `hourbin` directly. All four must name the same hour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a shared folder the episodes of earlier cases would still be in the March event file
        // and would raise the counts.
        OwnFolder folder;
        TQZFE& own = folder.fe;
        TransportFileBuilder f;
        f.add(leg(0x01000001, c.at, 1, 0x0311, 0x0311));
        ASSERT_TRUE(f.write(folder.data.path() + QStringLiteral("JobHist20.qzw")));
        for (eventdata e : {event(0x0301, 11, 3, c.at - kHour), event(0x0301, 11, 1, c.at)})
            ASSERT_EQ(own.writeevent(e), 0);
        PerformanceCalc p(&own);
        p.setrange(day, day + 30 + 86399.0 / 86400.0, 10 * kHour, 15 * kHour);
        ASSERT_TRUE(p.begintransportpass());
        while (!p.transporttick()) {
        }
        ASSERT_TRUE(p.beginzonepass());
        while (!p.zonetick()) {
        }
        EXPECT_EQ(p.pairs(Mode::Total).paircount(1, 1, c.hour).count, 1);
        EXPECT_EQ(p.zones(Mode::Total).episodes[3][std::size_t(c.hour)].count, 1);
        StartBins bins;
        ASSERT_TRUE(startbins(c.at, bins));
        EXPECT_EQ(bins.hour, c.hour);
        EXPECT_EQ(hourbin(c.at), c.hour);
    }
}

// A month without a file, or with an empty one, is passed over and the next month is still read.
// An unreadable file is different: it sets the read error and no episodes come out, even though
// March holds one.
TEST_F(ZonePass, MonthsWithoutAnEventFileHoldNoEvents) {
    // The range is February and March 2024; the events lie in the months the cases name.
    const TDateTime feb = encodeDateTime(2024, 2, 1);
    const QString folder = dir.path() + QStringLiteral("Event-Data/");
    struct Case {
        const char* what;
        bool marchevents;
        QByteArray february;  // raw bytes of February's file; null: no file
        bool readerror;
        int episodes;
    } cases[] = {
        {"the first month has no file", true, QByteArray(), false, 1},
        {"the first month's file is empty", true, QByteArray(""), false, 1},
        {"no month has a file", false, QByteArray(), false, 0},
        {"the first month's file cannot be read", true, QByteArray(24, '\x5A').replace(3, 1, "\x01"), true, 0},
    };
    // A null QByteArray creates no file, whereas `QByteArray("")` is empty but not null and
    // creates one of zero bytes. The first two cases depend on that difference.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the fixture's folder, so the event files of the previous case have to go
        // before this one's are laid down.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (!c.february.isNull()) {
            QFile f(folder + QStringLiteral("QZ20Events202402.qzw"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.february);
        }
        if (c.marchevents) events({event(0x0301, 11, 3, day + 2), event(0x0301, 11, 1, day + 2 + kHour)});
        // Starts the front end again on the finished set of files, because February's file was put
        // there without it.
        fe.shutdown();
        fe.init(dir.path(), 1);
        PerformanceCalc p(&fe);
        p.setrange(feb, day + 30 + 86399.0 / 86400.0, 10 * kHour, 15 * kHour);
        EXPECT_EQ(p.beginzonepass(), !c.readerror);
        // Even after a failed begin the ticks must come to an end, as `run` relies on it. The
        // limit turns an endless pass into a failed test.
        for (int ticks = 0; !p.zonetick(); ++ticks) ASSERT_LT(ticks, 100);
        EXPECT_EQ(p.readerror(), c.readerror);
        EXPECT_EQ(p.zones(Mode::Total).episodes[3][24].count, c.episodes);
    }
}

// The zone state pass worked out event by event in the plainest way, over the events the pass
// reads: from the first record of the range's first month on, in file order, until the first one
// later than the range end. Zone byte 0 counts as zone 255.
struct ZoneFigures {
    // `bits01` and `bit7` are indexed by zone and hold the summed time of each signal in days;
    // index 0 is the sum over the zones.
    zonestats total, peak;
    std::array<double, 256> bits01{}, bit7{};
};

// `read` must already begin where the pass begins reading, and its order is kept. `peakstart` and
// `peakend` are fractions of a day. Additions are made in event order, so the floating point sums
// can be compared exactly.
ZoneFigures straightforward(const std::vector<eventdata>& read, TDateTime start, TDateTime end, TDateTime peakstart,
                            TDateTime peakend) {
    ZoneFigures f;
    struct State {
        TDateTime since = 0, bits01since = 0, bit7since = 0;
        std::int32_t code = 1;
        bool fault = false, bits01 = false, bit7 = false;
    };
    std::array<State, 256> zone{};
    // Zones start in state 1. That state has no time column, so the starting time set here never
    // reaches a sum.
    for (State& s : zone) s.since = read.empty() ? 0 : read.front().time;
    // The window is compared in whole milliseconds since midnight, 36000000 to 54000000 for 10:00
    // to 15:00, so the last digits of a double cannot decide it.
    const std::int64_t ps = std::llround(peakstart * 86400000.0), pe = std::llround(peakend * 86400000.0);
    for (const eventdata& ev : read) {
        // The first event past the end stops the evaluation, even if earlier times follow in the
        // file. Events before the start are skipped without changing any state, so a state entered
        // before the range is not known inside it.
        if (ev.time > end) break;
        if (!(start <= ev.time && ev.time <= end)) continue;
        const std::size_t z = (ev.address >> 8) == 0 ? 255 : ev.address >> 8;
        State& s = zone[z];
        const std::int32_t v = ev.value1;
        // Type 2 clears the mark first and may set it again in the next step: type 2 with 65
        // leaves it on, with 0 off. Type 6 can only set it.
        if (ev.type == 2) s.fault = false;
        if ((ev.type == 2 || ev.type == 6) && (v == 1 || v == 65 || v == 68)) s.fault = true;
        if (ev.type == 7) {
            // Only a change of the signal counts. A repeated "on" keeps the first start time, and
            // a signal still on when the events run out adds nothing.
            auto signal = [&](bool on, bool& was, TDateTime& since, std::array<double, 256>& sum) {
                if (on && !was) {
                    was = true;
                    since = ev.time;
                } else if (!on && was) {
                    was = false;
                    if (ev.time - since > 0) {
                        sum[z] += ev.time - since;
                        sum[0] += ev.time - since;
                    }
                }
            };
            // Both signals come from one value: 0x83 has both on, 0x80 only bit 7, and 0x7C
            // neither.
            signal((v & 3) != 0, s.bits01, s.bits01since, f.bits01);
            signal((v & 0x80) != 0, s.bit7, s.bit7since, f.bit7);
        }
        if (ev.type != 11) continue;
        // A repeated state restarts the clock without booking, so the time before the repeat is
        // dropped. It does not mark the zone as present either.
        if (v == s.code) {
            s.since = ev.time;
            continue;
        }
        // Both blocks mark the zone as present, even if this change lies outside the peak window.
        f.total.present[z] = f.peak.present[z] = 1;
        // File order is not always time order, so a negative duration is cut to 0.
        const double d = std::max(0.0, ev.time - s.since);
        const double day = std::trunc(ev.time);
        const int h = decodeDateTime(ev.time).hour;  // the hour the clock shows, as the time chart bins
        const std::int64_t t = std::llround((ev.time - day) * 86400000.0);
        const bool peak = ps <= t && t <= pe;
        // A state that began before today's window is counted from its opening: 08:00 to 11:00
        // gives 1 hour. An event up to half a millisecond before 10:00 rounds into the window
        // while its difference is still negative, hence the lower limit of 0.
        const double dP = std::max(0.0, s.since < day + peakstart ? ev.time - (day + peakstart) : d);
        // States 1, 4 and 8 keep -1 and add no time. State 3 is the one that also counts as an
        // episode.
        int slot = -1;
        if (s.code == 5 || s.code == 7 || s.code == 9) slot = 2;
        if (s.code == 0 || s.code == 2 || s.code == 6) slot = s.fault ? 5 : 3;
        if (s.code == 3) {
            slot = s.fault ? 5 : 4;
            // One episode goes to four cells, the zone and the total, each for the whole day and
            // for its hour, and to the same four in the peak block if it ended in the window.
            for (zonestats* b : {&f.total, peak ? &f.peak : nullptr})
                for (const std::size_t zz : {std::size_t(0), z})
                    for (const int hh : {24, h})
                        if (b) {
                            ++b->episodes[zz][std::size_t(hh)].count;
                            b->episodes[zz][std::size_t(hh)].faulted += s.fault ? 1 : 0;
                        }
        }
        if (slot >= 0) {
            f.total.zonetime[z][std::size_t(slot)] += d;
            f.total.zonetime[0][std::size_t(slot)] += d;
            if (peak) {
                f.peak.zonetime[z][std::size_t(slot)] += dP;
                f.peak.zonetime[0][std::size_t(slot)] += dP;
            }
        }
        // The clock and the state move on only after the old state has been booked.
        s.since = ev.time;
        s.code = v;
    }
    return f;
}

// Every figure of the pass equals the plain evaluation's, bit for bit, whatever the tick size; the
// sequences reach the peak window's edges to the millisecond and the double, day and month ends,
// every zone byte, the event types read over, and ends inside a tick and on a tick's last event.
TEST_F(ZonePass, FiguresEqualAPlainEvaluation) {
    constexpr double ms = 1.0 / 86400000.0;
    const TDateTime from = encodeDateTime(2024, 3, 15), to = encodeDateTime(2024, 4, 3) + 12 * kHour;
    // Builds the same list for the same seed on every run, so a failing case can be repeated.
    auto random = [ms](std::uint32_t seed, int n, TDateTime t0) {
        std::vector<eventdata> list;
        std::uint32_t x = seed;
        // A linear congruential generator that relies on unsigned wraparound. The low 8 bits are
        // dropped because they repeat after a short period in such a generator.
        auto next = [&] { return x = x * 1664525u + 1013904223u, x >> 8; };
        const std::uint8_t zones[] = {0, 1, 3, 7, 200, 255};
        const std::uint8_t types[] = {11, 11, 11, 7, 6, 2, 1, 3, 12, 255};
        TDateTime t = t0;
        for (int i = 0; i < n; ++i) {
            // Mostly small steps, now and then a jump over a day or onto a peak edge.
            const std::uint32_t r = next() % 100;
            // One step in a hundred goes to a peak edge of the next day, off by -1 to +1 ms in
            // half steps. Two in a hundred go to a double next to an edge of the same day, which
            // can lie earlier than the last event, so times also run backwards.
            if (r < 1) t = std::trunc(t) + 1 + (next() % 2 ? 10 * kHour : 15 * kHour) + double(int(next() % 5) - 2) * 0.5 * ms;
            else if (r < 3) t = std::nextafter(std::trunc(t) + (next() % 2 ? 10 * kHour : 15 * kHour), next() % 2 ? 0.0 : 1e9);
            else t += double(next() % 30) * kMin / 7;
            const std::uint8_t type = types[next() % std::size(types)];
            std::int32_t v = std::int32_t(next() % 10);
            if (type == 7) v = std::int32_t(std::array<int, 6>{0, 1, 2, 0x80, 0x83, 0x7C}[next() % 6]);
            if (type == 2 || type == 6) v = std::int32_t(std::array<int, 5>{0, 1, 65, 68, 3}[next() % 5]);
            list.push_back(event(std::uint16_t(zones[next() % std::size(zones)] << 8 | (next() & 0xFF)), type, v, t));
        }
        return list;
    };
    const TDateTime d = encodeDateTime(2024, 3, 20);
    // The first and the last event time of day d whose whole milliseconds lie in the window.
    auto msof = [&](TDateTime t) { return std::llround((t - d) * 86400000.0); };
    // The first guess is only near the turning point. One loop walks outward until the time is
    // surely outside the window, the next walks back one double at a time to the first that is
    // inside.
    TDateTime firstin = d + 10 * kHour - 0.5 * ms, lastin = d + 15 * kHour + 0.5 * ms;
    while (msof(firstin) >= 36000000) firstin = std::nextafter(firstin, 0.0);
    while (msof(firstin) < 36000000) firstin = std::nextafter(firstin, 1e9);
    while (msof(lastin) <= 54000000) lastin = std::nextafter(lastin, 1e9);
    while (msof(lastin) > 54000000) lastin = std::nextafter(lastin, 0.0);
    std::vector<eventdata> edges;
    // Two of these four times lie in the window and their direct neighbours lie outside, so the
    // peak block must book exactly the middle two.
    for (const TDateTime t : {std::nextafter(firstin, 0.0), firstin, lastin, std::nextafter(lastin, 1e9)}) {
        edges.push_back(event(0x0801, 11, 5, t - kHour));
        edges.push_back(event(0x0801, 11, 1, t));
    }
    struct Case {
        const char* what;
        std::vector<eventdata> list;
    } cases[] = {
        {"peak edges",
         {event(0x0301, 11, 5, d + 9 * kHour), event(0x0301, 11, 1, d + 10 * kHour),
          event(0x0401, 11, 5, d + 9 * kHour), event(0x0401, 11, 1, std::nextafter(d + 10 * kHour, 0.0)),
          event(0x0501, 11, 3, d + 9 * kHour), event(0x0501, 11, 1, d + 10 * kHour - 0.49 * ms),
          event(0x0601, 11, 3, d + 9 * kHour), event(0x0601, 11, 1, d + 10 * kHour - 0.51 * ms),
          event(0x0301, 11, 0, d + 14 * kHour), event(0x0301, 11, 1, d + 15 * kHour + 0.49 * ms),
          event(0x0401, 11, 2, d + 14 * kHour), event(0x0401, 11, 1, d + 15 * kHour + 0.51 * ms),
          event(0x0501, 11, 9, d + 14 * kHour), event(0x0501, 11, 1, std::nextafter(d + 15 * kHour, 1e9))}},
        {"the last doubles in and out of the window", edges},
        {"day and month ends",
         {event(0x0301, 11, 3, encodeDateTime(2024, 3, 14) + 23 * kHour),  // before the range
          event(0x0301, 11, 1, from + 1 * kHour), event(0x0301, 11, 3, from + 23.9 * kHour),
          event(0x0301, 11, 1, from + 1 + 11 * kHour),  // over midnight into the peak
          event(0x0701, 11, 7, encodeDateTime(2024, 3, 31) + 23.5 * kHour),
          event(0x0701, 6, 65, encodeDateTime(2024, 3, 31) + 23.6 * kHour),
          event(0x0701, 11, 1, encodeDateTime(2024, 4, 1) + 0.5 * kHour),  // over the month end
          event(0x0701, 7, 0x83, encodeDateTime(2024, 4, 1) + 1 * kHour),
          event(0x0701, 11, 3, encodeDateTime(2024, 4, 1) + 10.5 * kHour),
          event(0x0701, 11, 1, encodeDateTime(2024, 4, 1) + 12 * kHour),
          event(0x0701, 7, 0x00, encodeDateTime(2024, 4, 2) + 1 * kHour),
          event(0x0301, 11, 3, to - kMin), event(0x0301, 11, 1, to + kMin),  // after the range end
          event(0x0401, 11, 1, to + 2 * kMin)}},
        {"zone bytes 0 and 255 are one zone",
         {event(0x0000, 11, 3, d + 11 * kHour), event(0xFF01, 6, 1, d + 11.5 * kHour), event(0x00FF, 11, 1, d + 12 * kHour),
          event(0xFF00, 11, 6, d + 12.5 * kHour), event(0x0000, 2, 0, d + 12.6 * kHour), event(0xFF00, 11, 1, d + 13 * kHour)}},
        {"read over", {event(0x0301, 1, 3, d), event(0x0301, 12, 3, d + kHour), event(0x0301, 255, 1, d + 2 * kHour),
                       event(0x0301, 3, 3, d + 3 * kHour), event(0x0301, 11, 3, d + 11 * kHour),
                       event(0x0301, 4, 1, d + 12 * kHour), event(0x0301, 11, 1, d + 13 * kHour)}},
        {"random", random(7, 3000, from - 0.5)},
        {"random across the month end", random(11, 4000, encodeDateTime(2024, 3, 29))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a data folder of its own: events go to the files of their months.
        OwnFolder folder;
        TQZFE& own = folder.fe;
        std::vector<eventdata> read;
        // `read` takes the events from 1 March on, because the pass starts at the first record of
        // the range's first month and not at the range start of 15 March.
        for (eventdata e : c.list) {
            ASSERT_EQ(own.writeevent(e), 0);
            if (e.time >= encodeDateTime(2024, 3, 1)) read.push_back(e);
        }
        const ZoneFigures want = straightforward(read, from, to, 10 * kHour, 15 * kHour);
        // The files are written once and read again by a new calculation for each tick size. 3000
        // is also the length of the first random list, so that pass ends on the last event of a
        // tick.
        for (const int ticksize : {1, 2, 7, 3000, PerformanceCalc::TickSize}) {
            SCOPED_TRACE(ticksize);
            PerformanceCalc p(&own);
            p.setrange(from, to, 10 * kHour, 15 * kHour);
            p.setticksize(ticksize);
            ASSERT_TRUE(p.beginzonepass());
            for (int ticks = 0; !p.zonetick(); ++ticks) ASSERT_LT(ticks, 10000);
            for (const Mode m : {Mode::Total, Mode::Peak}) {
                const zonestats& got = p.zones(m);
                const zonestats& w = m == Mode::Total ? want.total : want.peak;
                for (std::size_t z = 0; z < 256; ++z) {
                    SCOPED_TRACE(z);
                    EXPECT_EQ(got.present[z], w.present[z]);
                    // Compared exactly, not with a tolerance: the pass has to add the same
                    // durations in the same order as the plain evaluation.
                    EXPECT_EQ(got.zonetime[z], w.zonetime[z]);
                    for (std::size_t h = 0; h < 25; ++h) {
                        EXPECT_EQ(got.episodes[z][h].count, w.episodes[z][h].count) << h;
                        EXPECT_EQ(got.episodes[z][h].faulted, w.episodes[z][h].faulted) << h;
                    }
                }
            }
            EXPECT_EQ(p.bits01time, want.bits01);
            EXPECT_EQ(p.bit7time, want.bit7);
        }
    }
}

// Hours run on past a day, so 1.5 days is 36 hours. The time is rounded to the second: a hair less
// than a quarter of a day must not show as 05:59:59.
TEST(PerfGrid, DurationTexts) {
    EXPECT_EQ(durationtext(1.5), QStringLiteral("36:00:00"));
    EXPECT_EQ(durationtext(125.0 / 86400.0), QStringLiteral("00:02:05"));
    EXPECT_EQ(durationtext(0.25 - 1e-12), QStringLiteral("06:00:00"));
}

// The figures are set by hand without running a pass, so each expected cell can be worked out from
// the numbers here. The default locale is fixed because the percentages are expected with a
// decimal point.
TEST_F(Perf, GridRowsFollowTheFormulaTable) {
    QLocale::setDefault(QLocale::c());
    PerformanceCalc c(&fe);
    c.setrange(day, day + 2, 10 * kHour, 12 * kHour);  // P = 2 days, peak 2 h x 2
    zonestats& z = c.zones(Mode::Total);
    z.present[0] = z.present[3] = z.present[4] = 1;
    // The order is all, internal, outgoing, incoming. The total is 4 although zones 3 and 4 add up
    // to 7, because the 3 transports between them count in both.
    z.zonecount[0] = {4, 1, 3, 3};
    z.zonecount[3] = {4, 1, 3, 0};
    z.zonecount[4] = {3, 0, 0, 3};
    z.localcount[0] = 4;
    z.localcount[3] = 3;
    z.localcount[4] = 1;
    z.zonetime[3] = {0.04, 0.01, 0.5, 0.25, 0.1, 0.05};
    z.zonetime[0] = {0.08, 0.02, 0.5, 0.25, 0.1, 0.05};
    z.dirtime[3] = {0.01, 0.004, 0.03, 0.006, 0, 0};
    z.faultcount[3] = 1;
    z.episodes[3][24] = {4, 1};
    c.bits01time[3] = 1.0 / 24;
    // The totals row comes first, followed by the zones marked as present in ascending order; the
    // other zones get no row.
    const auto rows = c.gridrows(Mode::Total, QStringLiteral("Total"), QStringLiteral("no error!"));
    ASSERT_EQ(rows.size(), 3u);
    const QStringList& t = rows[0];
    const QStringList& r3 = rows[1];
    const QStringList& r4 = rows[2];
    EXPECT_EQ(t[0], QStringLiteral("Total"));
    EXPECT_EQ(t[1], QStringLiteral("4 (*)"));
    EXPECT_EQ(t[2], QStringLiteral("100.00%"));
    EXPECT_EQ(r3[0], QStringLiteral("3"));
    EXPECT_EQ(r3[1], QStringLiteral("4"));
    EXPECT_EQ(r3[2], QStringLiteral("57.14%"));  // 4 of 7 over the zone rows
    // Column 3 is the average total time, 0.04 / 4. Column 4 takes the run time off first: (0.04 -
    // 0.01) / 4 = 0.0075.
    EXPECT_EQ(r3[3], durationtext(0.01));
    EXPECT_EQ(r3[4], durationtext(0.0075));
    EXPECT_EQ(r3[5], QStringLiteral("1"));
    EXPECT_EQ(r3[6], QStringLiteral("25.00%"));
    EXPECT_EQ(r3[7], durationtext(0.01));
    EXPECT_EQ(r3[8], durationtext(0.006));
    EXPECT_EQ(r3[10], QStringLiteral("75.00%"));
    // The outgoing columns work alike with their own count of 3: 0.03 / 3 = 0.01 and (0.03 -
    // 0.006) / 3 = 0.008.
    EXPECT_EQ(r3[11], durationtext(0.01));
    EXPECT_EQ(r3[12], durationtext(0.008));
    EXPECT_EQ(r3[15], QString());  // no incoming transports
    EXPECT_EQ(r3[17], QStringLiteral("3"));
    EXPECT_EQ(r3[18], QStringLiteral("75.00%"));
    EXPECT_EQ(r3[19], QStringLiteral("1"));
    EXPECT_EQ(r3[20], QStringLiteral("25.00%"));
    EXPECT_EQ(r3[21], durationtext(0.05));
    EXPECT_EQ(r3[22], durationtext(0.04));
    EXPECT_EQ(r3[23], durationtext(0.03));
    EXPECT_EQ(r3[24], QStringLiteral("25.00%"));   // 0.5 of 2 days
    EXPECT_EQ(t[24], QStringLiteral("12.50%"));    // 0.5 of 2 zones x 2 days
    EXPECT_EQ(r3[25], durationtext(0.25));
    EXPECT_EQ(r3[26], QStringLiteral("82.50%"));   // (2 - 0.25 - 0.1) / 2
    EXPECT_EQ(r3[27], QStringLiteral("4/1"));
    // The time outside episodes is spread over their number. With all 4, both episode times come
    // off the 2 days; the next two cells use the 1 faulted episode with its 0.05 and the 3 others
    // with their 0.1.
    EXPECT_EQ(r3[28], durationtext((2 - 0.1 - 0.05) / 4));
    EXPECT_EQ(r3[29], durationtext((2 - 0.05) / 1));
    EXPECT_EQ(r3[30], durationtext((2 - 0.1) / 3));
    EXPECT_EQ(t[28], QStringLiteral("no error!"));  // the totals row's episodes were not set
    // The mean length of an episode: 0.1 without and 0.05 with fault, together 0.15 over 4.
    EXPECT_EQ(r3[31], durationtext(0.15 / 4));
    EXPECT_EQ(r3[32], QStringLiteral("01:00:00"));
    EXPECT_EQ(r4[7], QString());  // no internal transports
    EXPECT_EQ(r4[28], QStringLiteral("no error!"));
    EXPECT_EQ(r4[29], QStringLiteral("no error!"));
    EXPECT_EQ(r4[30], QStringLiteral("no error!"));
    EXPECT_EQ(r4[31], QStringLiteral("no error!"));

    // A zone known only from the zone state pass; a base of 0 leaves the divided cells empty.
    PerformanceCalc e(&fe);
    // Start and end of the peak window are equal, so the peak base is 0 days and cannot serve as a
    // divisor.
    e.setrange(day, day + 2, 10 * kHour, 10 * kHour);
    e.zones(Mode::Peak).present[0] = e.zones(Mode::Peak).present[7] = 1;
    e.zones(Mode::Peak).episodes[7][24] = {2, 1};
    const auto peak = e.gridrows(Mode::Peak, QStringLiteral("Total"), QStringLiteral("no error!"));
    ASSERT_EQ(peak.size(), 2u);
    EXPECT_EQ(peak[0][0], QString());
    for (const int col : {1, 2, 3, 4, 5, 6, 9, 10, 13, 14, 19, 20, 22, 23, 24, 26, 28, 29, 30})
        EXPECT_EQ(peak[1][col], QString()) << col;
    // This cell divides by the 2 episodes and not by the base, so it still shows a duration, here
    // 0.
    EXPECT_EQ(peak[1][31], durationtext(0));
    // The default locale belongs to the whole process, so it is set back for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
}

}  // namespace
}  // namespace kavlo::history
