#include "history/Hist30StatistikThread.h"

#include <QDate>
#include <algorithm>
#include <cmath>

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
    if (!std::isfinite(t) || t < kFirstDay || t >= kEndDay) return false;
    const DateTimeParts p = decodeDateTime(t);
    const QDate date(p.year, p.month, p.day);
    if (!date.isValid()) return false;
    bins.hour = p.hour;
    bins.weekday = date.dayOfWeek();
    bins.week = date.weekNumber();
    bins.month = p.month;
    bins.day = date.dayOfYear();
    return bins.hour >= 0 && bins.hour < 24 && bins.weekday >= 1 && bins.weekday <= 7 && bins.week >= 1 &&
           bins.week <= 53 && bins.month >= 1 && bins.month <= 12 && bins.day >= 1 && bins.day <= 366;
}

Statistik::Statistik(THistFilterCore& filter, TQZFE* fe) : m_filter(filter), m_fe(fe) {}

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
    m_keyindex.clear();
}

int Statistik::keyslot(std::int32_t key) {
    const auto it = m_keyindex.find(key);
    if (it != m_keyindex.end()) return it->second;
    if (m_cross.keycount >= crossresult::MaxKeys) return 0;
    const int k = ++m_cross.keycount;
    m_cross.keys[std::size_t(k)] = key;
    m_keyindex.emplace(key, k);
    return k;
}

void Statistik::addcross(const transport& rec) {
    if (m_cross.keycount >= crossresult::MaxKeys) return;
    const bool devices = m_passmode == 1;
    const std::int32_t src = devices ? std::int32_t(rec.gsdev) : std::int32_t(rec.origin);
    const std::int32_t dst = devices ? std::int32_t(rec.gedev) : std::int32_t(rec.dest3);
    // A record that needs more new keys than there is room for is not entered, nor are its keys.
    const int newkeys = int(!m_keyindex.contains(src)) + int(src != dst && !m_keyindex.contains(dst));
    if (m_cross.keycount + newkeys > crossresult::MaxKeys) return;
    const int s = keyslot(src);
    const int d = keyslot(dst);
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

    transport rec;
    std::uint64_t last = 0;
    if (fe->readfahrt(rec, 4) == 0)
        last = rec.offset;
    else
        m_abort.store(true);

    std::uint64_t start = 0;
    if (snap.filteron) {
        const std::uint64_t span = std::uint64_t(std::uint32_t(snap.searchcount)) * kRec;
        start = span > last ? 0 : last - span;
    }

    if (fe->readfahrt(rec, 2, std::int64_t(start)) == 0) {
        for (;;) {
            const std::int32_t pct =
                last == 0 ? 100 : std::int32_t(std::min<std::uint64_t>(100, std::uint64_t(rec.offset) * 100 / last));
            m_progress.store(pct);
            if (THistFilterCore::passes(snap, rec) && (rec.flags & 4)) {
                double d = rec.lasttime - rec.starttime;
                if (d < 0) d = 0;
                StartBins b;
                // A time that is not a date (damaged record) would pick no sound bin.
                if (d < MaxDays && std::isfinite(rec.lasttime) && startbins(rec.starttime, b)) {
                    timeresult& t = m_times;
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
                addcross(rec);
            }
            if (fe->readfahrt(rec, 3) != 0) break;
            if (m_abort.load() || terminated()) {
                m_abort.store(false);
                break;
            }
        }
    }
    // An abort left by a failed read would cut the next pass short.
    m_abort.store(false);
    m_done.store(true);
}

}  // namespace kavlo::history
