#pragma once
// Wall clock as the system's day-count date-time, and the millisecond tick.
// Both can be pinned by tests; every "now" of the system comes from here.

#include <cstdint>
#include <optional>

class QDateTime;

namespace kavlo {

// Days since 1899-12-30 00:00 local time; the fraction is the time of day.
// Local time follows TZ as the C library last read it: whoever changes TZ calls tzset().
using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

namespace clock {

TDateTime now();            // local time
std::uint32_t tickCount();  // steady milliseconds, wraps at 2^32

// Test hooks: pin "now" or the tick to a value (nullopt returns to the real clock), in the test's
// own process. A test that moves the clock of a program it starts moves the system clock as that
// program sees it (testing/ClockShiftPreload.h).
void setNow(std::optional<TDateTime> fixed);
void setTickCount(std::optional<std::uint32_t> fixed);

}  // namespace clock

bool isLeapYear(int year);
int daysInMonth(int year, int month);  // 0 for a month outside 1..12

// Years 1..9999, the usual field ranges. Before 1899-12-30 the time of day counts away from zero
// (-1.25 is 1899-12-29 06:00), as the day-count format has always had it.
std::optional<TDateTime> tryEncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                           int second = 0, int msec = 0);
// As tryEncodeDateTime; an invalid date or time gives 0 (1899-12-30 00:00).
TDateTime encodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
// Rounds the whole value to the nearest millisecond (23:59:59.9996 becomes 00:00 of the next day). A value
// outside years 1..9999, NaN or infinity gives the default parts.
DateTimeParts decodeDateTime(TDateTime t);
TDateTime toDateTime(const QDateTime& dt);  // local fields of dt; an invalid dt gives 0
QDateTime fromDateTime(TDateTime t);        // local, the fields of decodeDateTime
// To local time, cut to whole milliseconds.
TDateTime fromUnixTime(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::int64_t toUnixTime(TDateTime t);    // local to seconds since the epoch
std::int64_t toUnixTimeMs(TDateTime t);  // local to milliseconds since the epoch

}  // namespace kavlo
