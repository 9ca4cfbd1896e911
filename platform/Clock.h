#pragma once
// Wall clock as the system's day-count date-time, and the millisecond tick.
// Both can be pinned by tests; every "now" of the system comes from here.

#include <cstdint>
#include <optional>

class QDateTime;

namespace kavlo {

// Days since 1899-12-30 00:00 local time; the fraction is the time of day.
using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

namespace clock {

TDateTime now();               // local time
std::uint32_t tickCount();     // steady milliseconds, wraps at 2^32

// Test hooks: pin "now" or the tick to a value (nullopt returns to the real clock).
void setNow(std::optional<TDateTime> fixed);
void setTickCount(std::optional<std::uint32_t> fixed);

}  // namespace clock

TDateTime encodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
// Rounds to the nearest millisecond, as the original's DecodeDateTime does.
DateTimeParts decodeDateTime(TDateTime t);
TDateTime toDateTime(const QDateTime& dt);     // local
QDateTime fromDateTime(TDateTime t);           // local
TDateTime fromUnixTime(std::int64_t seconds, std::int64_t nanoseconds = 0);  // to local
std::int64_t toUnixTime(TDateTime t);          // local to seconds since the epoch

}  // namespace kavlo
