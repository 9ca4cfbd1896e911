/*
 * Checks the conversions between calendar fields, day numbers held in a double (day 0 is
 * 1899-12-30), Unix time and QDateTime, and the pinning of the clock and the tick count. The tests
 * mostly encode or convert a value, decode it and compare the parts with sameParts, using show to
 * print them. Tests that depend on a zone hold a TzGuard while they convert. A pinned clock or
 * tick count outlives its test, so the two tests that pin them also unpin them.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "testing/EnvGuard.h"

using kavlo::testing::TzGuard;

namespace kavlo {
namespace {

// One millisecond as a fraction of a day, about 1.16e-8. The 1e-9 tolerance in KnownValues is
// under a tenth of it, so an error of a whole millisecond cannot pass there.
constexpr double OneMs = 1.0 / 86'400'000.0;
// Central Europe with its summer time, as a rule text: needs no zone database.
constexpr const char* Berlin = "CET-1CEST,M3.5.0,M10.5.0/3";


bool sameParts(const DateTimeParts& a, const DateTimeParts& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.msec == b.msec;
}

std::string show(const DateTimeParts& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.msec);
    return buf;
}

TEST(Clock, KnownValues) {
    struct Case {
        DateTimeParts parts;
        double value;
    };
    // 43243.425462963 is 10:12:40 as 36760 of 86400 seconds past day 43243. -1.25 is day -1,
    // 1899-12-29, and a quarter day later, not a quarter day before it.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 31, 12, 0, 0, 0}, 1.5},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{1900, 3, 1, 0, 0, 0, 0}, 61.0},  // 1900 has no 29 February
        {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
        {{2000, 2, 29, 0, 0, 0, 0}, 36585.0},
        {{2018, 5, 23, 10, 12, 40, 0}, 43243.425462963},
        {{2018, 5, 23, 0, 0, 0, 1}, 43243.0 + OneMs},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before day 0 the time counts away from zero
        {{1899, 12, 29, 18, 0, 0, 0}, -1.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.parts));
        const DateTimeParts& p = c.parts;
        const auto t = tryEncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec);
        ASSERT_TRUE(t.has_value());
        EXPECT_NEAR(*t, c.value, 1e-9);
        // Decodes the literal from the table, not *t, so that an encoder and a decoder with the
        // same error cannot agree with each other.
        EXPECT_PRED2(sameParts, decodeDateTime(c.value), c.parts) << show(decodeDateTime(c.value));
    }
}

TEST(Clock, RoundTripEveryDayAcrossLeapYears) {
    // 1896..2104 passes the century years 1900 and 2100 (no leap day) and 2000 (leap day).
    int leapDays = 0;
    std::optional<double> previousDay;
    for (int y = 1896; y <= 2104; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= daysInMonth(y, m); ++d) {
                // The last millisecond of the day is the hardest to keep: an error of half a
                // millisecond upwards would decode as the next date.
                const DateTimeParts want{y, m, d, 23, 59, 59, 999};
                const auto t = tryEncodeDateTime(y, m, d, 23, 59, 59, 999);
                ASSERT_TRUE(t.has_value()) << show(want);
                ASSERT_PRED2(sameParts, decodeDateTime(*t), want) << show(decodeDateTime(*t));
                if (previousDay) {
                    // trunc, not floor: 1899-12-29 23:59:59.999 is about -1.99999999 and the next
                    // day about 0.99999999. They truncate to -1 and 0, one apart, while floor
                    // would give -2 and 0.
                    ASSERT_EQ(std::trunc(*t), *previousDay + 1) << show(want);
                }
                previousDay = std::trunc(*t);  // the date is the whole part, towards zero
                if (m == 2 && d == 29) ++leapDays;
            }
        }
    }
    // 52 leap years from 1896 to 2104 less 1900 and 2100.
    EXPECT_EQ(leapDays, 51);
}

TEST(Clock, InvalidFieldsAreRefused) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
    };
    const Case cases[] = {
        {1900, 2, 29, 0, 0, 0, 0},   {2100, 2, 29, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},
        {2023, 4, 31, 0, 0, 0, 0},   {2023, 13, 1, 0, 0, 0, 0}, {2023, 0, 1, 0, 0, 0, 0},
        {2023, 1, 0, 0, 0, 0, 0},    {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
        {2023, 1, 1, 24, 0, 0, 0},   {2023, 1, 1, 0, 60, 0, 0}, {2023, 1, 1, 0, 0, 60, 0},
        {2023, 1, 1, 0, 0, 0, 1000}, {2023, 1, 1, -1, 0, 0, 0}, {2023, 1, 1, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi
                                        << ":" << c.s << "." << c.ms);
        EXPECT_FALSE(tryEncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms).has_value());
        // The plain form reports bad fields as 0.0, which is also the valid value of 1899-12-30
        // 00:00. Just the optional form can tell the two apart.
        EXPECT_EQ(encodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), 0.0);
    }
    EXPECT_TRUE(tryEncodeDateTime(2000, 2, 29).has_value());
    EXPECT_TRUE(tryEncodeDateTime(2024, 2, 29, 23, 59, 59, 999).has_value());
}

TEST(Clock, DecodeRoundsToNearestMillisecond) {
    const double base = encodeDateTime(2020, 1, 1, 12, 0, 0, 0);
    const double lastMs = encodeDateTime(2020, 1, 1, 23, 59, 59, 999);
    struct Case {
        const char* what;
        double t;
        DateTimeParts want;
    };
    // A day before day 0 has its time as distance from zero, so subtracting 0.4 ms from -1.25
    // makes the time 06:00:00.0004, which rounds back to 06:00.
    const Case cases[] = {
        {"0.4 ms rounds down", base + 0.4 * OneMs, {2020, 1, 1, 12, 0, 0, 0}},
        {"0.6 ms rounds up", base + 0.6 * OneMs, {2020, 1, 1, 12, 0, 0, 1}},
        {"0.4 ms before noon rounds to noon", base - 0.4 * OneMs, {2020, 1, 1, 12, 0, 0, 0}},
        {"999.4 ms stays in the day", lastMs + 0.4 * OneMs, {2020, 1, 1, 23, 59, 59, 999}},
        {"999.6 ms carries into the next day", lastMs + 0.6 * OneMs, {2020, 1, 2, 0, 0, 0, 0}},
        {"year end carries into the next year",
         encodeDateTime(2020, 12, 31, 23, 59, 59, 999) + 0.6 * OneMs,
         {2021, 1, 1, 0, 0, 0, 0}},
        {"negative day keeps the absolute time", -1.25 - 0.4 * OneMs, {1899, 12, 29, 6, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_PRED2(sameParts, decodeDateTime(c.t), c.want) << c.what << ": " << show(decodeDateTime(c.t));
    }
}

TEST(Clock, DecodeOfNonsenseGivesDefaultParts) {
    // 2958465 is 9999-12-31 and -693593 is 0001-01-01, so the last two values lie just past each
    // end. 1e300 is also too large for a 64-bit day number.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e300,
                             2958466.5,
                             -693595.0};
    for (double v : values) EXPECT_PRED2(sameParts, decodeDateTime(v), DateTimeParts{}) << v;
}

TEST(Clock, LocalTimeFollowsZoneRulesAcrossDaylightSaving) {
    TzGuard tz(Berlin);
    struct Case {
        const char* what;
        std::int64_t unix;
        DateTimeParts local;
    };
    // Summer time starts at 01:00 UTC, 1616893200, when the local clock jumps from 01:59:59 to
    // 03:00:00. It ends at 01:00 UTC, 1635642000, when 02:59:59 is followed by 02:00:00.
    const Case cases[] = {
        {"epoch in winter time", 0, {1970, 1, 1, 1, 0, 0, 0}},
        {"winter noon", 1610708400, {2021, 1, 15, 12, 0, 0, 0}},
        {"last second before spring forward", 1616893199, {2021, 3, 28, 1, 59, 59, 0}},
        {"spring forward skips 02:00", 1616893200, {2021, 3, 28, 3, 0, 0, 0}},
        {"summer time", 1616925600, {2021, 3, 28, 12, 0, 0, 0}},
        {"last summer second before fall back", 1635641999, {2021, 10, 31, 2, 59, 59, 0}},
        {"fall back repeats 02:00", 1635642000, {2021, 10, 31, 2, 0, 0, 0}},
        {"the version example", 1527063160, {2018, 5, 23, 10, 12, 40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TDateTime t = fromUnixTime(c.unix);
        EXPECT_PRED2(sameParts, decodeDateTime(t), c.local) << show(decodeDateTime(t));
        // Qt's view of local time must agree with ours.
        EXPECT_EQ(toDateTime(QDateTime::fromSecsSinceEpoch(c.unix, Qt::UTC)), t);
        // Local 02:00 there means both 1635638400 in summer time and 1635642000 in winter time, so
        // no single answer can be expected of the way back.
        if (c.unix != 1635642000) {  // 02:00 on that day exists twice
            EXPECT_EQ(toUnixTime(t), c.unix);
        }
    }
    EXPECT_EQ(fromDateTime(fromUnixTime(1616925600)).toSecsSinceEpoch(), 1616925600);
}

TEST(Clock, ZoneChangesTheSameInstant) {
    {
        TzGuard tz("UTC0");
        EXPECT_EQ(fromUnixTime(0), 25569.0);
        EXPECT_EQ(toUnixTime(25569.5), 43200);
    }
    {
        TzGuard tz(Berlin);
        EXPECT_NEAR(fromUnixTime(0), 25569.0 + 1.0 / 24, 1e-9);
        // Noon local time in Berlin winter is 11:00 UTC, 39600 s after the epoch, where the same
        // day number under UTC0 gave 43200.
        EXPECT_EQ(toUnixTime(25569.5), 43200 - 3600);
    }
}

TEST(Clock, UnixTimeFractionsAndMilliseconds) {
    TzGuard tz("UTC0");
    // A nanosecond count outside one second carries over: 10 s less 1.5 s is 8.5 s.
    EXPECT_EQ(fromUnixTime(10, -1'500'000'000), fromUnixTime(8, 500'000'000));
    // decodeDateTime rounds to the nearest millisecond and would make 124 of this, so fromUnixTime
    // has to cut 123.999999 ms down to 123 first.
    EXPECT_PRED2(sameParts, decodeDateTime(fromUnixTime(1527063160, 123'999'999)),
                 (DateTimeParts{2018, 5, 23, 8, 12, 40, 123}));
    EXPECT_EQ(toUnixTimeMs(encodeDateTime(2018, 5, 23, 8, 12, 40, 123)), 1527063160123);
    EXPECT_EQ(toUnixTime(encodeDateTime(2018, 5, 23, 8, 12, 40, 999)), 1527063160);
    // Before the epoch: seconds still round down.
    EXPECT_EQ(toUnixTimeMs(encodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -500);
    // -0.5 s gives -1; cutting towards zero would give 0.
    EXPECT_EQ(toUnixTime(encodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -1);
}

TEST(Clock, InvalidQDateTimeGivesZero) {
    EXPECT_EQ(toDateTime(QDateTime()), 0.0);
}

TEST(Clock, NowCanBePinned) {
    clock::setNow(43243.5);
    EXPECT_EQ(clock::now(), 43243.5);
    double seenOnOtherThread = 0;
    // The pin holds for the whole process, not just the thread that set it. join() also makes the
    // other thread's write visible before it is read.
    std::thread([&] { seenOnOtherThread = clock::now(); }).join();
    EXPECT_EQ(seenOnOtherThread, 43243.5);
    clock::setNow(std::nullopt);
    const double real = clock::now();
    const double qt = toDateTime(QDateTime::currentDateTime());
    EXPECT_NEAR(real, qt, 60.0 / 86400);  // two readings a stalled thread may take far apart
}

TEST(Clock, TickCountCanBePinnedAndRunsInMilliseconds) {
    for (std::uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        clock::setTickCount(v);
        EXPECT_EQ(clock::tickCount(), v);
    }
    clock::setTickCount(std::nullopt);
    const std::uint32_t a = clock::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x0000000E is
    // 30.
    const std::uint32_t elapsed = clock::tickCount() - a;  // wrapping difference
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 25000u);  // 30 ms in microseconds would be 30000
}

}  // namespace
}  // namespace kavlo
