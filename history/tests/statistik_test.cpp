// The statistics worker over real transport files: what counts, the bins of the start time at the
// ends of the year, the cross matrix and its key table, damaged times, the filter's snapshot and
// the worker thread's passes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "history/Hist30FilterCore.h"
#include "history/Hist30StatistikThread.h"
#include "history/tests/StatRecords.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::TransportFileBuilder;

constexpr double kSec = 1.0 / 86400.0;

using tests::trip;

class Stat : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
        filter.setrecord(THistFilterCore::initialrecord());
    }
    void TearDown() override {
        s.stop();
        fe.shutdown();
    }
    void write() { ASSERT_TRUE(b.write(dir.path() + QStringLiteral("JobHist20.qzw"))); }
    timeresult times() {
        timeresult t;
        s.gettimes(t);
        return t;
    }
    crossresult cross() {
        crossresult c;
        s.getcross(c);
        return c;
    }

    EnvGuard env{"PUBLIC"};
    TempDir dir;
    TQZFE fe;
    THistFilterCore filter;
    TransportFileBuilder b;
    Statistik s{filter, &fe};
};

TEST_F(Stat, CountsArrivedTransportsUnderFifteenDays) {
    const TDateTime t0 = encodeDateTime(2024, 5, 17, 8, 10);
    struct Case {
        const char* what;
        double seconds;
        std::uint16_t flags;
        bool counted;
        double duration;  // seconds summed
    } cases[] = {
        {"end before start counts as 0", -50, fahrtflag::Closed | fahrtflag::Arrived, true, 0},
        {"14.99 days", 14.99 * 86400, fahrtflag::Arrived, true, 14.99 * 86400},
        {"exactly 15 days", 15.0 * 86400, fahrtflag::Arrived, false, 0},
        {"not arrived", 30, fahrtflag::Closed, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b = TransportFileBuilder();
        transport r = trip(0x01000001, t0, 0);
        r.lasttime = t0 + c.seconds / 86400.0;
        r.flags = c.flags;
        b.add(r);
        write();
        s.runpass();
        const timeresult t = times();
        EXPECT_EQ(t.totalcount, c.counted ? 1 : 0);
        EXPECT_NEAR(t.totalsum * 86400, c.duration, 1e-3);
        EXPECT_EQ(t.hourcount[8], c.counted ? 1 : 0);
        EXPECT_EQ(s.progress(), 100);  // one record
        EXPECT_TRUE(s.done());
    }
}

TEST_F(Stat, BinsFollowTheIsoCalendar) {
    struct Case {
        int y, m, d, hour;
        int weekday, week, month, day;
    } cases[] = {
        {2021, 1, 3, 0, 7, 53, 1, 3},       // Sunday of the last week of 2020
        {2024, 12, 30, 23, 1, 1, 12, 365},  // Monday of week 1 of 2025
        {2024, 12, 31, 12, 2, 1, 12, 366},  // leap year's last day
        {2023, 12, 31, 5, 7, 52, 12, 365},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y * 10000 + c.m * 100 + c.d);
        b = TransportFileBuilder();
        b.add(trip(0x01000001, encodeDateTime(c.y, c.m, c.d, c.hour, 30), 30));
        write();
        s.runpass();
        const timeresult t = times();
        EXPECT_EQ(t.hourcount[std::size_t(c.hour)], 1);
        EXPECT_EQ(t.weekdaycount[std::size_t(c.weekday)], 1);
        EXPECT_EQ(t.weekcount[std::size_t(c.week)], 1);
        EXPECT_EQ(t.monthcount[std::size_t(c.month)], 1);
        EXPECT_EQ(t.daycount[std::size_t(c.day)], 1);
        EXPECT_NEAR(t.daysum[std::size_t(c.day)] * 86400, 30, 1e-3);
        EXPECT_EQ(t.weekdaycount[0] + t.weekcount[0] + t.monthcount[0] + t.daycount[0], 0);
    }
}

TEST_F(Stat, DamagedTimesStayOutOfTheBins) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf, 1e300, -1e7, 3e6}) {
        SCOPED_TRACE(bad);
        b = TransportFileBuilder();
        transport r = trip(0x01000001, bad, 30);
        r.lasttime = bad;
        b.add(r);
        transport r2 = trip(0x01000002, 45000.5, 20);
        r2.lasttime = nan;  // only the end is damaged
        b.add(r2);
        b.add(trip(0x01000003, 45000.5, 10));
        write();
        s.runpass();
        const timeresult t = times();
        EXPECT_EQ(t.totalcount, 1);
        EXPECT_NEAR(t.totalsum * 86400, 10, 1e-3);
        EXPECT_EQ(t.hourcount[12], 1);
        // They still went from a source to a destination.
        EXPECT_EQ(cross().at(0, 0), 3);
    }
}

TEST_F(Stat, CrossMatrixSharesOneKeyTable) {
    b.add(trip(0x01000001, 45000.5, 10, 0x123, 0x456));
    b.add(trip(0x01000002, 45000.5, 10, 0x777, 0x777));
    write();
    s.runpass();
    const crossresult c = cross();
    ASSERT_EQ(c.keycount, 3);
    EXPECT_EQ(c.keys[1], 0x123);
    EXPECT_EQ(c.keys[2], 0x456);
    EXPECT_EQ(c.keys[3], 0x777);
    EXPECT_EQ(c.at(1, 0), 1);
    EXPECT_EQ(c.at(0, 2), 1);
    EXPECT_EQ(c.at(1, 2), 1);
    EXPECT_EQ(c.at(3, 0), 1);
    EXPECT_EQ(c.at(0, 3), 1);
    EXPECT_EQ(c.at(3, 3), 1);
    EXPECT_EQ(c.at(0, 0), 2);
    EXPECT_EQ(c.at(2, 1), 0);

    // Device mode takes the start and end device addresses.
    s.setmode(1);
    s.runpass();
    const crossresult d = cross();
    EXPECT_EQ(s.passmode(), 1);
    EXPECT_EQ(d.keys[1], 0x0111);
    EXPECT_EQ(d.keys[2], 0x0122);
}

TEST_F(Stat, AFullKeyTableTakesNoFurtherTransport) {
    // 511 transports with two new keys each fill 1,022 keys; then one key is left.
    for (std::uint32_t i = 0; i < 511; ++i) b.add(trip(0x01000001 + i, 45000.5, 10, 0x1000 + i, 0x2000 + i));
    b.add(trip(0x01000300, 45000.5, 10, 0x3000, 0x3001));  // needs two: not entered
    b.add(trip(0x01000301, 45000.5, 10, 0x1000, 0x3002));  // needs one: entered, the table is full
    b.add(trip(0x01000302, 45000.5, 10, 0x1000, 0x2000));  // full table: not entered
    write();
    s.runpass();
    const crossresult c = cross();
    EXPECT_EQ(c.keycount, 1023);
    EXPECT_EQ(c.keys[1023], 0x3002);
    EXPECT_EQ(c.at(0, 0), 512);
    EXPECT_EQ(c.at(1, 1023), 1);
    EXPECT_EQ(c.at(1, 2), 1);  // the last transport did not add to its pair
    EXPECT_EQ(times().totalcount, 514);  // the time bins count them all
}

TEST_F(Stat, FilterOnCountsTheLastRecords) {
    for (std::uint32_t i = 0; i < 10; ++i) b.add(trip(0x07000001 + i, 45000.5 + i, 10));
    write();
    struct Case {
        std::int32_t depth;
        int counted;
    } cases[] = {{3, 4}, {9, 10}, {500, 10}};  // N records before the last one, and that one
    // A tail of all-0xFF records that a failed write left changes nothing: the depth counts back
    // from the newest sound record.
    for (const bool damaged : {false, true}) {
        if (damaged) {
            b.appendRaw(QByteArray(5 * 108, '\xFF'));
            write();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.depth);
            SCOPED_TRACE(damaged);
            filterdata f = THistFilterCore::initialrecord();
            f.filteron = 1;
            f.searchcount = c.depth;
            filter.setrecord(f);
            s.runpass();
            EXPECT_EQ(times().totalcount, c.counted);
        }
    }
}

TEST_F(Stat, FillsAnywhereAreNoTransport) {
    // 30 arrived transports, the first at offset 0, with fills after the 15th (all 0xFF, whose
    // flags read as arrived; all 0; 0xFF after a first field that holds its place) and a tail of
    // both kinds. A record that names another place is left out too.
    for (std::uint32_t i = 0; i < 34; ++i) {
        transport& r = b.add(trip(0x07000001 + i, 45000.5 + i * 0.01, 10, 0x10 + i % 2, 0x20));
        if (i == 15) std::memset(&r, 0xFF, sizeof r);
        if (i == 16) std::memset(&r, 0, sizeof r);
        if (i == 17) std::memset(reinterpret_cast<char*>(&r) + 4, 0xFF, sizeof r - 4);
        if (i == 18) r.offset = 3 * 108;
    }
    b.appendRaw(QByteArray(108, '\xFF') + QByteArray(108, '\0'));
    write();
    for (const std::int32_t depth : {0, 1000}) {
        SCOPED_TRACE(depth);
        filterdata f = THistFilterCore::initialrecord();
        f.filteron = depth != 0;
        f.searchcount = depth;
        f.fromon = f.toon = 1;  // a time window lets a time that is no number through
        f.fromtime = 40000.0;
        f.totime = 50000.0;
        filter.setrecord(f);
        s.runpass();
        EXPECT_EQ(times().totalcount, 30);
        const crossresult c = cross();
        EXPECT_EQ(c.at(0, 0), 30);
        EXPECT_EQ(c.keycount, 3);  // 0x10, 0x11 and 0x20: no key of a fill
        for (int k = 1; k <= c.keycount; ++k) EXPECT_NE(c.keys[std::size_t(k)], -1);
    }
}

TEST_F(Stat, EmptyOrMissingFileGivesEmptyFigures) {
    s.runpass();  // no file at all
    EXPECT_EQ(times().totalcount, 0);
    EXPECT_TRUE(s.done());
    b.add(trip(0x01000001, 45000.5, 10));
    write();
    // A failure does not leave the abort behind: the next pass counts the whole file.
    s.runpass();
    EXPECT_EQ(times().totalcount, 1);
}

TEST_F(Stat, WorkerPassesAbortAndTakeTheFilterOfTheirStart) {
    for (std::uint32_t i = 0; i < 20000; ++i) b.add(trip(0x07000001 + i, 45000.5, 10));
    write();
    ASSERT_TRUE(s.startpass());
    EXPECT_FALSE(s.startpass());  // a start while the pass runs starts nothing
    // The dialog changes the filter during the pass: the pass keeps the snapshot of its start.
    filterdata f = THistFilterCore::initialrecord();
    f.filteron = 1;
    f.searchcount = 1;
    filter.setrecord(f);
    ASSERT_TRUE(testing::waitUntil([&] { return s.idle(); }, std::chrono::seconds(30)));
    EXPECT_EQ(times().totalcount, 20000);
    ASSERT_TRUE(s.startpass());
    ASSERT_TRUE(testing::waitUntil([&] { return s.idle(); }, std::chrono::seconds(30)));
    EXPECT_EQ(times().totalcount, 2);

    // An abort ends the pass with what was counted; done is set and the worker parks.
    filter.setrecord(THistFilterCore::initialrecord());
    ASSERT_TRUE(s.startpass());
    s.abort();
    ASSERT_TRUE(testing::waitUntil([&] { return s.idle(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(s.done());
    EXPECT_LE(times().totalcount, 20000);
    EXPECT_EQ(times().totalcount, cross().at(0, 0));
}

}  // namespace
}  // namespace kavlo::history
