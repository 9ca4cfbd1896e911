#pragma once
// The statistics worker behind the cross table and the time statistics: one resume gives one pass
// over the transport history (the whole file, or its last N records with the filter on). Arrived
// transports that pass the filter and took less than 15 days are counted and their durations summed
// in bins of their start time; every such transport is also counted in a source x destination
// matrix. The owning form resumes it, polls it and copies the figures out once the pass has ended.
//
// The figures belong to the worker while a pass runs; the form reads them only when idle() says the
// pass has ended, so no lock guards them. The filter is read from the snapshot taken at the start of
// each pass, never while the dialog may be changing it.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "platform/Thread.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;

namespace history {

class THistFilterCore;

// The time figures of one pass, in bins of the start time.
struct timeresult {
    std::array<double, 24> hoursum{};
    std::array<double, 8> weekdaysum{};  // 1 Monday .. 7 Sunday
    std::array<double, 54> weeksum{};    // ISO week 1 .. 53
    std::array<double, 13> monthsum{};
    std::array<double, 367> daysum{};
    std::array<std::int32_t, 24> hourcount{};
    std::array<std::int32_t, 8> weekdaycount{};
    std::array<std::int32_t, 54> weekcount{};
    std::array<std::int32_t, 13> monthcount{};
    std::array<std::int32_t, 367> daycount{};
    std::int32_t totalcount = 0;
    double totalsum = 0;  // days
};

// The cross figures of one pass: cell (s, d) counts transports from key index s to key index d;
// row 0 and column 0 hold the totals, cell (0, 0) every transport entered.
struct crossresult {
    static constexpr int Size = 1024;
    static constexpr int MaxKeys = 1023;
    std::vector<std::int32_t> matrix = std::vector<std::int32_t>(std::size_t(Size) * Size, 0);
    std::array<std::int32_t, Size> keys{};  // index 1 .. keycount
    std::int32_t keycount = 0;

    std::int32_t& at(int s, int d) { return matrix[std::size_t(s) * Size + std::size_t(d)]; }
    std::int32_t at(int s, int d) const { return matrix[std::size_t(s) * Size + std::size_t(d)]; }
};

class Statistik : public Thread {
public:
    static constexpr double MaxDays = 15.0;

    // `fe`: the front end whose transport history the viewer reads (its handles are per thread);
    // null: the program's QZFE, which is created after the forms.
    Statistik(THistFilterCore& filter, TQZFE* fe = nullptr);
    ~Statistik() override;

    // 0: origin and destination numbers, 1: device addresses. Takes effect at the next pass.
    void setmode(std::int32_t mode) { m_mode.store(mode); }
    std::int32_t mode() const { return m_mode.load(); }
    void abort() { m_abort.store(true); }
    std::int32_t progress() const { return m_progress.load(); }
    bool done() const { return m_done.load(); }

    // Starts one pass in the worker; false while a pass is still on its way.
    bool startpass();
    // No pass asked for or running: the figures are those of the last pass.
    bool idle() const { return !m_busy.load() && suspended(); }

    // Only while idle().
    void gettimes(timeresult& out) const { out = m_times; }
    void getcross(crossresult& out) const { out = m_cross; }
    // The mode the last pass counted in (its headers follow it, not a later setmode).
    std::int32_t passmode() const { return m_passmode; }

    // Ends the worker without waiting for the rest of a running pass.
    void finish();

    // One whole pass in the calling thread (tests, fuzzing, benchmarks), with the filter as it is.
    void runpass();
    // Cross matrix entry of one record, in the mode of the running pass.
    void addcross(const transport& rec);

protected:
    void execute() override;

private:
    void pass(const filterdata& snap);
    void clear();
    // Key index of `key`, appending it; 0 when the table is full.
    int keyslot(std::int32_t key);
    // Key index of `key`; 0 when it has none.
    int findkey(std::int32_t key) const;

    THistFilterCore& m_filter;
    TQZFE* m_fe;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_busy{false};
    std::atomic<std::int32_t> m_progress{0};
    std::atomic<std::int32_t> m_mode{0};
    std::int32_t m_passmode = 0;
    // The filter as it was when the form started the pass.
    filterdata m_snap{};
    bool m_firstrun = true;
    timeresult m_times;
    crossresult m_cross;
    // Beside the key table: key -> index by open addressing at most half full, so a lookup costs
    // about one probe (every counted record looks up two keys).
    struct KeyEntry {
        std::int32_t key = 0;
        int index = 0;  // 0 empty
    };
    static constexpr std::uint32_t KeySlots = 2048;
    static_assert(KeySlots >= 2 * crossresult::MaxKeys);
    static std::uint32_t keyhash(std::int32_t key) { return (std::uint32_t(key) * 0x9E3779B1u) >> 21; }
    std::array<KeyEntry, KeySlots> m_keyindex{};
    static constexpr std::size_t BlockRecords = 4096;
    std::vector<transport> m_block;
    std::vector<std::uint8_t> m_results;
};

// Days to whole milliseconds, halves away from zero, as the date parts of a time are worked out.
// llround's rounding without its call: below 2^52 the cast and the difference to it are exact.
inline std::int64_t roundedms(double days) {
    const double x = days * 86400000.0;
    if (!(std::fabs(x) < 4503599627370496.0)) return std::isfinite(x) ? std::llround(x) : 0;
    auto i = std::int64_t(x);
    const double rest = x - double(i);
    if (rest >= 0.5) ++i;
    if (rest <= -0.5) --i;
    return i;
}

// The hour 0 .. 23 that every hour bin uses: the hour the clock shows for the time rounded to the
// millisecond. Times of day times 24 truncated put 13:00:00, a double just below it, under 12.
inline int hourbin(TDateTime t) {
    if (!std::isfinite(t) || !(std::fabs(t) < 1e7)) return 0;
    const std::int64_t ms = roundedms(t);
    return int((ms < 0 ? -ms : ms) % 86400000 / 3600000);
}

// The bins of a start time: false when the time lies outside the calendar (damaged record).
struct StartBins {
    int hour = 0, weekday = 1, week = 1, month = 1, day = 1;
};
bool startbins(TDateTime t, StartBins& bins);

// startbins for times that come day after day: the calendar bins of the day are worked out once.
class DayBins {
public:
    bool bins(TDateTime t, StartBins& out);

private:
    std::int64_t m_day = INT64_MIN;
    bool m_ok = false;
    StartBins m_bins;
};

}  // namespace history
}  // namespace kavlo
