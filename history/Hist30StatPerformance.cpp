#include "history/Hist30StatPerformance.h"

#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "history/Hist30StatistikThread.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

namespace {

constexpr std::uint64_t kRec = TQZ3xFahrt::RecordSize;

// Zone byte of an address; zone 0 counts as 255 so that index 0 keeps the totals.
int zoneof(std::uint16_t address) {
    const int z = address >> 8;
    return z == 0 ? 255 : z;
}

// A time difference cut to 0 .. 0.08 day; what is not a number adds nothing.
double cut(double d) {
    if (!(d > 0)) return 0;
    return std::min(d, PerformanceCalc::Cap);
}

bool faultcode(std::int32_t r) { return r == 1 || r == 65 || r == 68; }

double fraction(double t) { return std::isfinite(t) ? t - std::trunc(t) : 0; }

// Times of day compared in whole milliseconds: a record time and a picker time that both say
// 10:00:00 differ in their last bits once the day is taken off.
std::int64_t ms(double timeofday) {
    if (!std::isfinite(timeofday)) return -1;
    return roundedms(timeofday);
}

QString percent(double v) { return QLocale().toString(v, 'f', 2) + u'%'; }

}  // namespace

// --- pairstats ---

void pairstats::clear() {
    for (auto& row : m_rows) row.reset();
    m_chunks.clear();
    m_count = 0;
    keys.fill(pairkey{});
}

const pairstats::cell* pairstats::find(int s, int d) const {
    if (s < 0 || s >= Size || d < 0 || d >= Size || !m_rows[std::size_t(s)]) return nullptr;
    const std::uint32_t n = (*m_rows[std::size_t(s)])[std::size_t(d)];
    if (n == 0) return nullptr;
    return &(*m_chunks[(n - 1) / ChunkCells])[(n - 1) % ChunkCells];
}

pairstats::cell& pairstats::at(int s, int d) {
    if (s < 0 || s >= Size || d < 0 || d >= Size) {
        m_spare = cell{};
        return m_spare;
    }
    auto& row = m_rows[std::size_t(s)];
    if (!row) row = std::make_unique<std::array<std::uint32_t, Size>>();  // zeroed
    std::uint32_t& n = (*row)[std::size_t(d)];
    if (n == 0) {
        if (m_count % ChunkCells == 0) m_chunks.push_back(std::make_unique<std::array<cell, ChunkCells>>());
        n = std::uint32_t(++m_count);
    }
    return (*m_chunks[(n - 1) / ChunkCells])[(n - 1) % ChunkCells];
}

episoderec pairstats::paircount(int s, int d, int h) const {
    const cell* c = find(s, d);
    if (!c || h < 0 || h > 24) return {};
    return c->count[std::size_t(h)];
}

double pairstats::pairwait(int s, int d) const {
    const cell* c = find(s, d);
    return c ? c->wait : 0;
}

QString durationtext(double days) {
    TQZ3xBasic basic;
    return basic.hourstring(days);
}

// --- transport pass ---

TQZFE& PerformanceCalc::fe() const { return m_fe ? *m_fe : *QZFE; }

namespace {

// Doubles as integers of the same order (both zeros give 0).
std::int64_t orderkey(double d) {
    const auto i = std::bit_cast<std::int64_t>(d);
    return i >= 0 ? i : std::numeric_limits<std::int64_t>::min() - i;
}
double fromorderkey(std::int64_t k) {
    return std::bit_cast<double>(k >= 0 ? k : std::numeric_limits<std::int64_t>::min() - k);
}

// The smallest time of day in -1 .. 1 whose whole milliseconds reach `a`; 2 when there is none.
// ms() never falls as the time grows, so a search over the doubles between finds it.
double firstreaching(std::int64_t a) {
    if (ms(-1.0) >= a) return -1.0;
    if (ms(1.0) < a) return 2.0;
    std::int64_t lo = orderkey(-1.0), hi = orderkey(1.0);  // ms(lo) < a <= ms(hi)
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (ms(fromorderkey(mid)) >= a ? hi : lo) = mid;
    }
    return fromorderkey(hi);
}

}  // namespace

void PerformanceCalc::setrange(TDateTime start, TDateTime end, TDateTime peakstart, TDateTime peakend) {
    m_start = start;
    m_end = end;
    m_peakstart = peakstart;
    m_peakend = peakend;
    // The peak window as the times of day whose whole milliseconds lie in it: two compares per
    // event instead of a conversion.
    const std::int64_t a = ms(peakstart), b = ms(peakend);
    m_peaklo = firstreaching(a);
    m_peakhi = b >= ms(1.0) ? 1.0 : fromorderkey(orderkey(firstreaching(b + 1)) - 1);
}

bool PerformanceCalc::inpeak(TDateTime timeofday) const {
    return m_peaklo <= timeofday && timeofday <= m_peakhi;
}

bool PerformanceCalc::begintransportpass() {
    m_readerror = false;
    m_total = zonestats{};
    m_peak = zonestats{};
    m_pairtotal.clear();
    m_pairpeak.clear();
    m_sourceindex.clear();
    m_destindex.clear();
    std::fill(m_recentvalid.begin(), m_recentvalid.end(), 0);
    // The record at offset 0 is a transport like any other: the pass starts there.
    m_next = 0;
    transport last;
    if (fe().readfahrt(last, 4) != 0) {
        m_readerror = true;
        return false;
    }
    m_progressmax = std::int64_t(last.offset / kRec);
    m_progress = 0;
    m_total.present[0] = 1;
    m_peak.present[0] = 1;
    return true;
}

int PerformanceCalc::keyindex(std::uint32_t key, bool source) {
    pairkey& count = m_pairtotal.keys[0];
    std::uint32_t& n = source ? count.source : count.destination;
    auto& index = source ? m_sourceindex : m_destindex;
    const auto it = index.find(key);
    if (it != index.end()) return it->second;
    // A full side takes no further key: the transport stays out of the pair figures.
    if (n >= pairstats::MaxKeys) return 0;
    ++n;
    index.emplace(key, int(n));
    for (pairstats* b : {&m_pairtotal, &m_pairpeak}) {
        (source ? b->keys[n].source : b->keys[n].destination) = key;
        (source ? b->keys[0].source : b->keys[0].destination) = n;
    }
    return int(n);
}

void PerformanceCalc::counttransport(const transport& last, bool peak) {
    const int s = zoneof(last.gsdev);
    const int e = zoneof(last.gedev);
    for (zonestats* b : {&m_total, &m_peak}) {
        b->present[std::size_t(s)] = 1;
        b->present[std::size_t(e)] = 1;
    }
    const int h = hourbin(last.regtime);
    const int i = keyindex(last.origin, true);
    const int j = keyindex(last.dest1, false);
    const bool paired = i != 0 && j != 0;

    auto zonecount = [&](zonestats& b) {
        ++b.zonecount[0].all;
        if (s == e) {
            ++b.zonecount[std::size_t(s)].all;
            ++b.zonecount[std::size_t(s)].internal;
            ++b.zonecount[0].internal;
        } else {
            ++b.zonecount[std::size_t(s)].all;
            ++b.zonecount[std::size_t(e)].all;
            ++b.zonecount[std::size_t(s)].outgoing;
            ++b.zonecount[std::size_t(e)].incoming;
            ++b.zonecount[0].outgoing;
            ++b.zonecount[0].incoming;
        }
    };
    zonecount(m_total);
    if (peak) zonecount(m_peak);
    // The three cells of the pair in each block, looked up once (the cells stay where they are
    // while others are added).
    struct Cells {
        pairstats::cell *ij = nullptr, *i0 = nullptr, *j0 = nullptr;
    } cells[2];
    if (paired) {
        for (int k = 0; k < (peak ? 2 : 1); ++k) {
            pairstats& p = k == 0 ? m_pairtotal : m_pairpeak;
            cells[k] = {&p.at(i, j), &p.at(i, 0), &p.at(0, j)};
            ++cells[k].ij->count[std::size_t(h)].count;
            ++cells[k].j0->count[24].count;
            ++cells[k].i0->count[24].count;
            ++cells[k].ij->count[24].count;
        }
    }

    // Backwards along the TAN chain: run time, faults and the waiting times of -2 records.
    double run = 0;
    bool faulted = false;
    transport cur = last;
    TDateTime later = last.regtime;
    for (;;) {
        run += cut(cur.lasttime - cur.regtime);
        if (faultcode(cur.result)) faulted = true;
        if (cur.result == -2) {
            const double w = cut(later - cur.regtime);
            if (paired) {
                for (int k = 0; k < (peak ? 2 : 1); ++k) {
                    cells[k].ij->wait += w;
                    cells[k].i0->wait += w;
                    cells[k].j0->wait += w;
                }
            }
        } else {
            later = cur.regtime;
        }
        if (cur.prev >= cur.offset) break;
        transport prev;
        const int r = readrecord(prev, cur.prev);
        if (r != 0 && r != 7) break;
        cur = prev;
    }
    const double T = cut(last.lasttime - cur.regtime);
    const double R = run;

    auto times = [&](zonestats& b) {
        b.zonetime[0][1] += R;
        b.zonetime[0][0] += T;
        auto& zs = b.zonetime[std::size_t(s)];
        auto& ze = b.zonetime[std::size_t(e)];
        auto& ds = b.dirtime[std::size_t(s)];
        auto& de = b.dirtime[std::size_t(e)];
        auto& d0 = b.dirtime[0];
        if (s == e) {
            d0[1] += R;
            zs[1] += R;
            ds[1] += R;
            d0[0] += T;
            zs[0] += T;
            ds[0] += T;
        } else {
            d0[3] += R;
            d0[5] += R;
            zs[1] += R;
            ze[1] += R;
            ds[3] += R;
            de[5] += R;
            d0[2] += T;
            d0[4] += T;
            zs[0] += T;
            ze[0] += T;
            ds[2] += T;
            de[4] += T;
        }
        if (faulted) {
            ++b.faultcount[std::size_t(s)];
            ++b.faultcount[0];
        }
    };
    times(m_total);
    if (peak) times(m_peak);
    if (faulted && paired) {
        for (int k = 0; k < (peak ? 2 : 1); ++k) {
            ++cells[k].ij->count[std::size_t(h)].faulted;
            ++cells[k].j0->count[24].faulted;
            ++cells[k].i0->count[24].faulted;
            ++cells[k].ij->count[24].faulted;
        }
    }
}

int PerformanceCalc::readrecord(transport& rec, std::uint64_t offset) {
    const std::size_t slot = std::size_t(offset / kRec % RecentRecords);
    if (m_recentvalid[slot] && m_recent[slot].offset == offset) {
        rec = m_recent[slot];
        return 0;
    }
    return fe().readfahrt(rec, 2, std::int64_t(offset));
}

bool PerformanceCalc::transporttick() {
    // The tick's records in one bulk read, each as its own read would give it; where the bulk read
    // stops short (the end of the file, a torn or unreadable record) single reads say what is there.
    if (m_block.size() < std::size_t(m_ticksize)) {
        m_block.resize(std::size_t(m_ticksize));
        m_blockresults.resize(std::size_t(m_ticksize));
    }
    const std::int64_t got = fe().readfahrts(m_block.data(), m_blockresults.data(), m_ticksize, std::int64_t(m_next));
    // The tick also ends when its time is up: the first ticks make most of the pair cells, and a
    // tick of the main thread must stay short whatever the records cost.
    const auto deadline = std::chrono::steady_clock::now() + TickBudget;
    for (int n = 0; n < m_ticksize; ++n) {
        if (n > 0 && n % 128 == 0 && std::chrono::steady_clock::now() >= deadline) return false;
        transport rec;
        const std::uint64_t at = m_next;
        m_next += kRec;
        int r;
        if (n < got) {
            rec = m_block[std::size_t(n)];
            r = m_blockresults[std::size_t(n)];
        } else {
            r = fe().readfahrt(rec, 2, std::int64_t(at));
        }
        if (r == 0 && rec.offset == at) {
            const std::size_t slot = std::size_t(at / kRec % RecentRecords);
            m_recent[slot] = rec;
            m_recentvalid[slot] = 1;
        }
        // The records the pages list: a fill or bytes naming another place are no transport.
        if (r == 7 || (r == 0 && TQZ3xFahrt::isFill(rec))) continue;
        if (r == 2) return true;
        if (r != 0) {
            m_readerror = true;
            return true;
        }
        m_progress = std::int64_t(rec.offset / kRec);
        const TDateTime arr = rec.regtime;
        const TDateTime t = fraction(arr);
        const bool peak = inpeak(t);
        if (!(m_start <= arr && arr <= m_end) || !(rec.flags & 1) || rec.result == -2) continue;
        const int zl = zoneof(rec.lsdev);
        ++m_total.localcount[0];
        ++m_total.localcount[std::size_t(zl)];
        if (peak) {
            ++m_peak.localcount[0];
            ++m_peak.localcount[std::size_t(zl)];
        }
        if (rec.next != 0) continue;
        counttransport(rec, peak);
    }
    return false;
}

// --- zone state pass ---

bool PerformanceCalc::beginzonepass() {
    m_readerror = false;
    m_zonedone = false;
    bits01time.fill(0);
    bit7time.fill(0);
    m_progressmax = fe().eventcount(m_start, m_end);
    m_progress = 0;
    m_noevents = false;
    std::int32_t recno = 0;
    // A month without an event file (a range that starts before the installation did) holds no
    // events: the pass starts with the first month of the range that has some. Only a file that is
    // there and cannot be read is a read error.
    const QString folder = fe().datafile(QStringLiteral("Event-Data")) + u'/';
    TDateTime month = m_start;
    for (;;) {
        if (QFileInfo(folder + fe().eventdbname(month)).size() >= std::int64_t(sizeof(eventdata))) break;
        const DateTimeParts p = decodeDateTime(month);
        const std::optional<TDateTime> next =
            p.month == 0 ? std::nullopt : tryEncodeDateTime(p.month == 12 ? p.year + 1 : p.year, p.month % 12 + 1, 1);
        if (!next || !(*next <= m_end)) {
            m_noevents = true;
            break;
        }
        month = *next;
    }
    m_eventresult = m_noevents ? 2 : fe().readevent(m_event, 2, QString(), month, recno);
    if (m_eventresult != 0) {
        m_readerror = !m_noevents;
        m_zonedone = true;
    }
    const TDateTime first = m_eventresult == 0 ? m_event.time : 0.0;
    for (zonestate& z : m_zone) z = zonestate{first, 1, false, 0, false, 0, false};
    return !m_readerror;
}

namespace {

// The event types the zone state pass evaluates: 2, 6, 7 and 11.
constexpr std::uint32_t kZoneTypes = 1u << 2 | 1u << 6 | 1u << 7 | 1u << 11;

// The zone index of a raw zone byte: zone 0 is zone 255, as in the transport pass.
constexpr std::array<std::uint8_t, 256> kZoneIndex = [] {
    std::array<std::uint8_t, 256> a{};
    for (int z = 0; z < 256; ++z) a[std::size_t(z)] = std::uint8_t(z == 0 ? 255 : z);
    return a;
}();

// trunc for a finite time: a cast where it is exact, the time itself where it holds no fraction.
double dayof(double t) {
    return std::fabs(t) < 4503599627370496.0 ? double(std::int64_t(t)) : t;
}

}  // namespace

void PerformanceCalc::evaluaterun(const eventdata* ev, std::int64_t n) {
    const double start = m_start, end = m_end, peakstart = m_peakstart;
    // The all-zone sums grow with nearly every event: held in locals for the run, so that each
    // addition waits for the last one in a register, not in memory. They add in event order still.
    auto& tz = m_total.zonetime;
    auto& pz = m_peak.zonetime;
    double t2 = tz[0][2], t3 = tz[0][3], t4 = tz[0][4], t5 = tz[0][5];
    double p2 = pz[0][2], p3 = pz[0][3], p4 = pz[0][4], p5 = pz[0][5];
    double b01 = bits01time[0], b7 = bit7time[0];
    episoderec e24 = m_total.episodes[0][24], pe24 = m_peak.episodes[0][24];
    double day = 0, nextday = 0, daypeak = 0;
    for (; n > 0; --n, ++ev) {
        // Events of the types the pass reads over cost this one test.
        const std::uint8_t type = ev->type;
        if (type > 11 || !(kZoneTypes >> type & 1)) continue;
        const TDateTime time = ev->time;
        if (!(start <= time && time <= end)) continue;  // also what is not a number
        const std::int32_t value = ev->value1;
        const std::size_t z = kZoneIndex[ev->address >> 8];
        zonestate& st = m_zone[z];
        if (type == 11) {
            if (value == st.statecode) {
                st.statestart = time;
                continue;
            }
            m_total.present[z] = 1;
            m_peak.present[z] = 1;
            const std::int32_t ending = st.statecode;
            st.statecode = value;
            const TDateTime began = st.statestart;
            st.statestart = time;
            // States 1, 4, 8 and unknown codes add nothing: no times to work out.
            if (!(ending == 0 || ending == 2 || ending == 3 || ending == 5 || ending == 6 || ending == 7 ||
                  ending == 9))
                continue;
            double d = time - began;
            if (!(d > 0)) d = 0;
            // The time is finite here (it lies in the range). Its day is worked out once per day
            // (times run on in file order): a time from 0 on in [day, day + 1) truncates to day.
            if (!(time >= day && time < nextday)) {
                day = dayof(time);
                nextday = time >= 0 ? day + 1 : day;  // before 0 trunc does not floor: no cache
                daypeak = day + peakstart;
            }
            const double t = time - day;
            const bool peak = inpeak(t);
            double dP = 0;
            if (peak) {
                dP = began < daypeak ? time - daypeak : d;
                if (!(dP > 0)) dP = 0;
            }
            auto add = [&](std::size_t slot, double& total, double& inpeak) {
                tz[z][slot] += d;
                total += d;
                if (peak) {
                    pz[z][slot] += dP;
                    inpeak += dP;
                }
            };
            if (ending == 5 || ending == 7 || ending == 9) {
                add(2, t2, p2);
            } else if (st.fault) {
                add(5, t5, p5);
            } else if (ending == 3) {
                add(4, t4, p4);
            } else {
                add(3, t3, p3);
            }
            if (ending == 3) {
                const std::size_t h = std::size_t(hourbin(time));
                const int faulted = st.fault ? 1 : 0;
                auto episode = [&](zonestats& b, episoderec& all) {
                    ++all.count;
                    all.faulted += faulted;
                    for (episoderec* e : {&b.episodes[0][h], &b.episodes[z][24], &b.episodes[z][h]}) {
                        ++e->count;
                        e->faulted += faulted;
                    }
                };
                episode(m_total, e24);
                if (peak) episode(m_peak, pe24);
            }
        } else if (type == 7) {
            auto signal = [&](bool on, bool& was, TDateTime& since, double& sum, double& total) {
                if (on) {
                    if (!was) {
                        was = true;
                        since = time;
                    }
                } else if (was) {
                    was = false;
                    const double d = time - since;
                    if (d > 0) {
                        sum += d;
                        total += d;
                    }
                }
            };
            signal((value & 3) != 0, st.bits01on, st.bits01start, bits01time[z], b01);
            signal((value & 0x80) != 0, st.bit7on, st.bit7start, bit7time[z], b7);
        } else {
            if (type == 2) st.fault = false;
            if (faultcode(value)) st.fault = true;
        }
    }
    tz[0][2] = t2;
    tz[0][3] = t3;
    tz[0][4] = t4;
    tz[0][5] = t5;
    pz[0][2] = p2;
    pz[0][3] = p3;
    pz[0][4] = p4;
    pz[0][5] = p5;
    bits01time[0] = b01;
    bit7time[0] = b7;
    m_total.episodes[0][24] = e24;
    m_peak.episodes[0][24] = pe24;
}

bool PerformanceCalc::zonetick() {
    // The events of the tick come in one bulk read; each is evaluated at the step where it would
    // have been read on its own, and the last one read is carried into the next tick, which
    // evaluates it first. The bulk read stops after the first event later than the range end,
    // which is not evaluated.
    if (m_noevents) return true;
    if (m_events.size() < std::size_t(m_ticksize)) m_events.resize(std::size_t(m_ticksize));
    if (m_eventresult == 0) evaluaterun(&m_event, 1);
    int result = 0;
    std::int32_t recno = 0;
    const std::int64_t got = fe().readevents(m_events.data(), m_ticksize, m_end, result, recno);
    m_progress += got;
    const eventdata* block = m_events.data();
    if (got > 0) m_event = m_events[std::size_t(got - 1)];
    if (got > 0 && m_event.time > m_end) {
        evaluaterun(block, got - 1);
        m_eventresult = 0;
        m_zonedone = true;
        return true;
    }
    if (got < m_ticksize) {
        evaluaterun(block, got);
        ++m_progress;  // the read that failed
        m_eventresult = result;
        m_zonedone = true;
        return true;
    }
    evaluaterun(block, got - 1);
    m_eventresult = 0;
    return m_zonedone;
}

// --- result grid ---

std::vector<QStringList> PerformanceCalc::gridrows(Mode mode, const QString& totaltext, const QString& noerror) const {
    const zonestats& b = zones(mode);
    std::vector<int> order{0};
    std::int64_t sumall = 0;
    for (int z = 1; z < 256; ++z)
        if (b.present[std::size_t(z)]) {
            order.push_back(z);
            sumall += b.zonecount[std::size_t(z)].all;
        }
    const int n = int(order.size()) - 1;
    const double span = m_end - m_start;
    const double P = mode == Mode::Total ? span : (m_peakend - m_peakstart) * span;
    const zonecountrec& tot = b.zonecount[0];

    std::vector<QStringList> rows;
    rows.reserve(order.size());
    for (const int z : order) {
        QStringList c;
        for (int i = 0; i < Columns; ++i) c << QString();
        const zonecountrec& k = b.zonecount[std::size_t(z)];
        const auto& zt = b.zonetime[std::size_t(z)];
        const auto& dt = b.dirtime[std::size_t(z)];
        const double B = z == 0 ? P * n : P;
        const double m = z == 0 ? n : 1;
        // A base or factor of 0 (no zone rows, a peak window of no length) gives no value.
        const bool based = B != 0 && m != 0;
        const episoderec ep = b.episodes[std::size_t(z)][24];

        if (z == 0) {
            if (k.all > 0) c[0] = totaltext;
        } else {
            c[0] = QString::number(z);
        }
        if (k.all > 0) {
            c[1] = QString::number(k.all) + (z == 0 ? QStringLiteral(" (*)") : QString());
            if (z == 0)
                c[2] = percent(100);
            else if (sumall > 0)
                c[2] = percent(double(k.all) * 100 / double(sumall));
            c[3] = durationtext(zt[0] / k.all);
            c[4] = durationtext((zt[0] - zt[1]) / k.all);
            c[5] = QString::number(k.internal);
            if (tot.internal > 0) c[6] = percent(double(k.internal) * 100 / k.all);
            c[9] = QString::number(k.outgoing);
            if (tot.outgoing > 0) c[10] = percent(double(k.outgoing) * 100 / k.all);
            c[13] = QString::number(k.incoming);
            if (tot.incoming > 0) c[14] = percent(double(k.incoming) * 100 / k.all);
            c[19] = QString::number(b.faultcount[std::size_t(z)]);
            c[20] = percent(double(b.faultcount[std::size_t(z)]) * 100 / k.all);
            c[22] = durationtext(zt[0]);
            c[23] = durationtext(zt[0] - zt[1]);
        }
        if (k.internal > 0) {
            c[7] = durationtext(dt[0] / k.internal);
            c[8] = durationtext((dt[0] - dt[1]) / k.internal);
        }
        if (k.outgoing > 0) {
            c[11] = durationtext(dt[2] / k.outgoing);
            c[12] = durationtext((dt[2] - dt[3]) / k.outgoing);
        }
        if (k.incoming > 0) {
            c[15] = durationtext(dt[4] / k.incoming);
            c[16] = durationtext((dt[4] - dt[5]) / k.incoming);
        }
        c[17] = QString::number(b.localcount[std::size_t(z)]);
        c[18] = percent(double(b.localcount[std::size_t(z)]) * 100 / (double(b.localcount[0]) + 1e-13));
        c[21] = durationtext(zt[5]);
        if (based) c[24] = percent(zt[2] * 100 / B);
        c[25] = durationtext(zt[3]);
        if (based) c[26] = percent((B - zt[3] - zt[4]) * 100 / B);
        c[27] = QString::number(ep.count) + u'/' + QString::number(ep.faulted);
        if (ep.count == 0)
            c[28] = noerror;
        else if (based)
            c[28] = durationtext((B - zt[4] - zt[5]) / (ep.count * m));
        if (ep.faulted == 0)
            c[29] = noerror;
        else if (based)
            c[29] = durationtext((B - zt[5]) / (ep.faulted * m));
        if (ep.count == ep.faulted)
            c[30] = noerror;
        else if (based)
            c[30] = durationtext((B - zt[4]) / ((ep.count - ep.faulted) * m));
        c[31] = ep.count == 0 ? noerror : durationtext((zt[4] + zt[5]) / ep.count);
        c[32] = durationtext(bits01time[std::size_t(z)]);
        c[33] = durationtext(bit7time[std::size_t(z)]);
        rows.push_back(std::move(c));
    }
    return rows;
}

}  // namespace kavlo::history
