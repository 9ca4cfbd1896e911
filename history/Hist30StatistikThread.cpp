#include "history/Hist30StatistikThread.h"

#include <QDate>
#include <algorithm>
#include <cmath>

#include "history/Hist30Export.h"
#include "history/Hist30FilterCore.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

namespace {
constexpr std::uint64_t kRec = TQZ3xFahrt::RecordSize;
// 0001-01-01 and the day after 9999-12-31 as day counts.
constexpr double kFirstDay = -693593.0;
constexpr double kEndDay = 2958466.0;
}  // namespace

bool startbins(TDateTime t, StartBins& bins) {
    DayBins day;
    return day.bins(t, bins);
}

bool DayBins::bins(TDateTime t, StartBins& out) {
    if (!std::isfinite(t) || t < kFirstDay || t >= kEndDay) return false;
    // The day as the date parts count it: the time rounded to the millisecond, days towards zero.
    const std::int64_t days = roundedms(t) / 86400000;
    if (days != m_day) {
        m_day = days;
        const DateTimeParts p = decodeDateTime(double(days));
        const QDate date(p.year, p.month, p.day);
        m_ok = date.isValid();
        if (m_ok) {
            m_bins.weekday = date.dayOfWeek();
            m_bins.week = date.weekNumber();
            m_bins.month = p.month;
            m_bins.day = date.dayOfYear();
            m_ok = m_bins.weekday >= 1 && m_bins.weekday <= 7 && m_bins.week >= 1 && m_bins.week <= 53 &&
                   m_bins.month >= 1 && m_bins.month <= 12 && m_bins.day >= 1 && m_bins.day <= 366;
        }
    }
    if (!m_ok) return false;
    out = m_bins;
    out.hour = hourbin(t);
    return true;
}

Statistik::Statistik(THistFilterCore& filter, TQZFE* fe) : Thread("Statistik"), m_filter(filter), m_fe(fe) {}

Statistik::~Statistik() { finish(); }

void Statistik::finish() {
    terminate();
    m_abort.store(true);
    stop();
}

bool Statistik::startpass() {
    if (m_busy.load() || !suspended()) return false;
    m_busy.store(true);
    m_done.store(false);
    std::uint64_t generation = 0;
    m_snap = m_filter.snapshot(generation);
    if (!resume()) {
        m_busy.store(false);
        return false;
    }
    return true;
}

void Statistik::execute() {
    while (!terminated()) {
        pass(m_snap);
        m_busy.store(false);
        suspend();
    }
}

void Statistik::clear() {
    m_times = timeresult{};
    // Only the block of the keys the last pass had holds counts.
    const int n = std::clamp(m_cross.keycount, 0, crossresult::MaxKeys);
    for (int i = 0; i <= n; ++i) std::fill_n(&m_cross.at(i, 0), n + 1, 0);
    m_cross.keys.fill(0);
    m_cross.keycount = 0;
    m_keyindex.fill(KeyEntry{});
}

int Statistik::findkey(std::int32_t key) const {
    for (std::uint32_t h = keyhash(key);; h = (h + 1) & (KeySlots - 1)) {
        const KeyEntry& e = m_keyindex[h];
        if (e.index == 0) return 0;
        if (e.key == key) return e.index;
    }
}

int Statistik::keyslot(std::int32_t key) {
    std::uint32_t h = keyhash(key);
    for (;; h = (h + 1) & (KeySlots - 1)) {
        const KeyEntry& e = m_keyindex[h];
        if (e.index == 0) break;
        if (e.key == key) return e.index;
    }
    if (m_cross.keycount >= crossresult::MaxKeys) return 0;
    const int k = ++m_cross.keycount;
    m_cross.keys[std::size_t(k)] = key;
    m_keyindex[h] = KeyEntry{key, k};
    return k;
}

void Statistik::addcross(const transport& rec) {
    if (m_cross.keycount >= crossresult::MaxKeys) return;
    const bool devices = m_passmode == 1;
    const std::int32_t src = devices ? std::int32_t(rec.gsdev) : std::int32_t(rec.origin);
    const std::int32_t dst = devices ? std::int32_t(rec.gedev) : std::int32_t(rec.dest3);
    int s = findkey(src);
    int d = src == dst ? s : findkey(dst);
    if (s == 0 || d == 0) {
        // A record that needs more new keys than there is room for is not entered, nor are its keys.
        const int newkeys = int(s == 0) + int(src != dst && d == 0);
        if (m_cross.keycount + newkeys > crossresult::MaxKeys) return;
        s = keyslot(src);
        d = keyslot(dst);
    }
    ++m_cross.at(s, 0);
    ++m_cross.at(0, d);
    ++m_cross.at(s, d);
    ++m_cross.at(0, 0);
}

void Statistik::runpass() {
    std::uint64_t generation = 0;
    pass(m_filter.snapshot(generation));
}

void Statistik::pass(const filterdata& snap) {
    if (m_firstrun) {
        m_abort.store(false);
        m_firstrun = false;
    }
    m_done.store(false);
    m_progress.store(0);
    m_passmode = m_mode.load();
    clear();
    TQZFE* fe = m_fe ? m_fe : QZFE;
    if (!fe) {
        m_done.store(true);
        return;
    }

    if (m_block.empty()) {
        m_block.resize(BlockRecords);
        m_results.resize(BlockRecords);
    }
    transport rec;
    std::uint64_t last = 0;
    std::uint32_t newest = 0;
    const int lr = fe->readfahrt(rec, 4);
    if (lr == 0 || lr == 7) {
        // The depth counts back from the newest record the pages end with: the own offset of a
        // damaged tail (all 0xFF) would put the start anywhere.
        newest = newestrecordcount(rec, fe->fahrtfilename(), *fe);
        last = newest == 0 ? 0 : std::uint64_t(newest - 1) * kRec;
    } else {
        m_abort.store(true);
    }

    std::uint64_t start = 0;
    if (snap.filteron) {
        const std::uint64_t span = std::uint64_t(std::uint32_t(snap.searchcount)) * kRec;
        start = span > last ? 0 : last - span;
    }

    // The records from `start` on in blocks, each as the next read after the one before would give
    // it: one read call per record cost hundreds of times the records' own work. The records the
    // pages list count, up to the newest one they end with: a fill or bytes naming another place
    // are no transport, wherever they lie. The progress and the stop flags are looked at once a
    // block.
    const CompiledFilter test(snap);
    DayBins days;
    timeresult& t = m_times;
    for (std::uint64_t at = start; newest != 0 && at <= last;) {
        const std::int64_t want = std::int64_t(std::min<std::uint64_t>(BlockRecords, (last - at) / kRec + 1));
        const std::int64_t n = fe->readfahrts(m_block.data(), m_results.data(), want, std::int64_t(at));
        if (n <= 0) break;
        for (std::int64_t i = 0; i < n; ++i) {
            const transport& r = m_block[std::size_t(i)];
            if (!(r.flags & 4) || !soundread(r, m_results[std::size_t(i)]) || !test.passes(r)) continue;
            double d = r.lasttime - r.starttime;
            if (d < 0) d = 0;
            StartBins b;
            // A time that is not a date (damaged record) would pick no sound bin.
            if (d < MaxDays && std::isfinite(r.lasttime) && days.bins(r.starttime, b)) {
                ++t.totalcount;
                t.totalsum += d;
                ++t.hourcount[std::size_t(b.hour)];
                t.hoursum[std::size_t(b.hour)] += d;
                ++t.weekdaycount[std::size_t(b.weekday)];
                t.weekdaysum[std::size_t(b.weekday)] += d;
                ++t.weekcount[std::size_t(b.week)];
                t.weeksum[std::size_t(b.week)] += d;
                ++t.monthcount[std::size_t(b.month)];
                t.monthsum[std::size_t(b.month)] += d;
                ++t.daycount[std::size_t(b.day)];
                t.daysum[std::size_t(b.day)] += d;
            }
            addcross(r);
        }
        at += std::uint64_t(n) * kRec;
        const std::uint64_t own = at - kRec;
        m_progress.store(last == 0 ? 100 : std::int32_t(std::min<std::uint64_t>(100, own * 100 / last)));
        if (n < want) break;
        if (m_abort.load() || terminated()) {
            m_abort.store(false);
            break;
        }
    }
    // An abort left by a failed read would cut the next pass short.
    m_abort.store(false);
    m_done.store(true);
}

}  // namespace kavlo::history
