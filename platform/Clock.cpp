/*
 * Converts between calendar fields, Unix time and a day-count double, and supplies the current
 * time and a millisecond tick. Encoding checks the fields and turns the date into a day number
 * with daysFromCivil; decoding rounds to milliseconds and goes back through civilFromDays. The
 * Unix conversions add the C library's local-time rules on top of these two. The pinned values are
 * atomics shared by all threads, while now() keeps its cached minute per thread.
 */
#include "platform/Clock.h"

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace kavlo {

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;
constexpr std::int64_t UnixEpochDay = 25569;  // 1970-01-01
constexpr std::int64_t MinDay = -693593;      // 0001-01-01
constexpr std::int64_t MaxDay = 2958465;      // 9999-12-31

// Pinned values for tests; NaN and -1 mean "use the real clock".
std::atomic<double> g_pinnedNow{std::numeric_limits<double>::quiet_NaN()};
std::atomic<std::int64_t> g_pinnedTick{-1};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil calendar algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, so that a leap day falls at its end and January and February
    // belong to the year before. For 2000-03-01 this gives era 5, yoe 0, doy 0 and the result 5 *
    // 146097 - 719468 = 11017.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // 153 days per five months, with the + 2 for rounding, yields the days before each month from
    // March on: 0, 31, 61, 92.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Division truncates towards zero, so the offset makes negative days round down and keeps doe
    // within 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Taking out the leap days first keeps the last day of a leap year in its own year: doe 1460
    // gives 1459 / 365 = 3, not 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

TDateTime fromTm(const std::tm& tm, int msec) {
    // A leap second (":60") counts as second 59.
    const int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return encodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, second, msec);
}

}  // namespace

namespace clock {

TDateTime now() {
    const double pinned = g_pinnedNow.load(std::memory_order_relaxed);
    if (!std::isnan(pinned)) return pinned;
    std::timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The receive path asks for every frame; the local-time conversion is redone only when the
    // minute changes (offsets change only at whole minutes). One cache per thread, no lock.
    struct MinuteCache {
        std::int64_t minute = std::numeric_limits<std::int64_t>::min();
        double date = 0.0;           // whole days of the local date
        std::int64_t minuteMs = 0;   // local time of day at the minute's start
    };
    thread_local MinuteCache cache;
    // Rounds down before 1970 too: second -1 belongs to minute -1, 59 seconds into it.
    const std::int64_t minute = ts.tv_sec >= 0 ? ts.tv_sec / 60 : (ts.tv_sec - 59) / 60;
    if (minute != cache.minute) {
        const std::time_t s = std::time_t(minute * 60);
        std::tm tm{};
        // The cache is written only after a successful conversion, so a failure leaves the earlier
        // minute intact and the next call tries again.
        if (!::localtime_r(&s, &tm)) return fromUnixTime(ts.tv_sec, ts.tv_nsec);
        cache.minute = minute;
        cache.date = encodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        cache.minuteMs = (std::int64_t{tm.tm_hour} * 60 + tm.tm_min) * 60'000;
    }
    // Same arithmetic as encodeDateTime, so the value equals the slow path's to the bit.
    const std::int64_t ms = cache.minuteMs + (ts.tv_sec - minute * 60) * 1000 + ts.tv_nsec / 1'000'000;
    return cache.date + double(ms) / double(MsPerDay);
}

std::uint32_t tickCount() {
    const std::int64_t pinned = g_pinnedTick.load(std::memory_order_relaxed);
    if (pinned >= 0) return std::uint32_t(pinned);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits. An unsigned difference of two ticks stays right across one wrap: 5 -
    // 4294967290 gives 11.
    return std::uint32_t(std::uint64_t(ms.count()));
}

void setNow(std::optional<TDateTime> fixed) {
    // NaN cannot be pinned: it is the "not pinned" mark.
    g_pinnedNow.store(fixed && !std::isnan(*fixed) ? *fixed : std::numeric_limits<double>::quiet_NaN(),
                      std::memory_order_relaxed);
}

void setTickCount(std::optional<std::uint32_t> fixed) {
    // Stored in 64 bits so that the tick 4294967295 stays distinct from the -1 mark.
    g_pinnedTick.store(fixed ? std::int64_t(*fixed) : -1, std::memory_order_relaxed);
}

}  // namespace clock

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : Days[month - 1];
}

std::optional<TDateTime> tryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                           int msec) {
    // A bad month is caught here as well: daysInMonth gives 0 for it, and a day of at least 1 is
    // more than that.
    if (year < 1 || year > 9999 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return std::nullopt;
    const double date = double(daysFromCivil(year, month, day) + UnixEpochDay);
    const double time = double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / double(MsPerDay);
    return date >= 0 ? date + time : date - time;
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    return tryEncodeDateTime(year, month, day, hour, minute, second, msec).value_or(0.0);
}

DateTimeParts decodeDateTime(TDateTime t) {
    DateTimeParts p;
    // The range test comes before llround, whose result is unspecified for NaN or values beyond 64
    // bits. The extra day lets through times on the last day, such as 2958465.75; what rounds up
    // to 2958466 is refused below.
    if (!std::isfinite(t) || t < double(MinDay) - 1 || t > double(MaxDay) + 1) return p;
    const std::int64_t ms = std::llround(t * double(MsPerDay));
    const std::int64_t days = ms / MsPerDay;  // towards zero: the time of day is |fraction|
    if (days < MinDay || days > MaxDay) return p;
    std::int64_t tod = std::llabs(ms) % MsPerDay;
    civilFromDays(days - UnixEpochDay, p.year, p.month, p.day);
    p.msec = int(tod % 1000);
    tod /= 1000;
    p.second = int(tod % 60);
    tod /= 60;
    p.minute = int(tod % 60);
    p.hour = int(tod / 60);
    return p;
}

TDateTime toDateTime(const QDateTime& dt) {
    if (!dt.isValid()) return 0.0;
    const QDateTime local = dt.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return encodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime fromDateTime(TDateTime t) {
    const DateTimeParts p = decodeDateTime(t);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec), Qt::LocalTime);
}

TDateTime fromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) {
    // Brings the nanoseconds into 0..999999999 by moving whole seconds over: 5 s and -1 ns become
    // 4 s and 999999999 ns.
    seconds += nanoseconds / 1'000'000'000;
    nanoseconds %= 1'000'000'000;
    if (nanoseconds < 0) {
        nanoseconds += 1'000'000'000;
        --seconds;
    }
    const std::time_t s = std::time_t(seconds);
    std::tm tm{};
    if (!::localtime_r(&s, &tm)) return 0.0;
    return fromTm(tm, int(nanoseconds / 1'000'000));
}

std::int64_t toUnixTimeMs(TDateTime t) {
    const DateTimeParts p = decodeDateTime(t);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_isdst = -1;  // let the zone rules decide
    const std::time_t s = ::mktime(&tm);
    return std::int64_t(s) * 1000 + p.msec;
}

std::int64_t toUnixTime(TDateTime t) {
    const std::int64_t ms = toUnixTimeMs(t);
    // Rounds down for negative values also: -1 ms gives -(1000 / 1000) = -1, and -1000 ms gives
    // -(1999 / 1000) = -1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}  // namespace kavlo
