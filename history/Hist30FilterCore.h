#pragma once
// The viewer's one transport filter without its dialog: the saved record, the predicate the search,
// the exports and the statistics call on every record, the changed flag, the TAN mark, the lock-box
// passwords and the saved-filter file of this workstation. The record sits behind a lock: the
// dialog changes it in the user-interface thread while workers read it; a worker takes a snapshot
// per pass and tests records against that.

#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "package/QZ3xFahrt.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;

namespace history {

class THistFilterCore {
public:
    static constexpr std::uint32_t DefaultDepth = 50000;

    THistFilterCore();
    // The program's one filter.
    static THistFilterCore& instance();

    // The predicate on one record, for a snapshot (keeps no state); inline, as scans over millions
    // of records call it on each.
    static bool passes(const filterdata& f, const transport& r);
    bool filtertransport(const transport& r) const;

    std::uint32_t depth() const;
    bool filteron() const;
    void setfilteron(bool on);

    // The changed flag counts generations, so a worker that rebuilt from one snapshot clears only
    // what it saw: a change made meanwhile stays pending.
    bool changed() const { return m_generation.load() != m_seen.load(); }
    void setchanged(bool on);
    std::uint64_t generation() const { return m_generation.load(); }
    void clearchanged(std::uint64_t seenGeneration) { m_seen.store(seenGeneration); }

    void settanmark(bool on, std::uint32_t tan);

    // The record as a whole (copies).
    filterdata record() const;
    void setrecord(const filterdata& f);
    // A consistent copy and the generation it belongs to.
    filterdata snapshot(std::uint64_t& generation) const;

    void setpasswords(const QString& p0, const QString& p1, const QString& p2);
    // True when `entered` is one of the configured passwords (unconfigured ones match nothing).
    bool checkpassword(const QString& entered) const;

    // QZFilter<n>.qzw of this workstation through `fe`: 0 read (the record replaced), else the
    // front end's result and the record unchanged.
    int loadfilter(TQZFE& fe);
    int savefilter(TQZFE& fe);

    // The workstation number: from /etc/machine-id (else the host name), below 2^63 and the same
    // on every run; tests set their own.
    static std::int64_t workstation();
    static void setworkstation(std::int64_t n);

    // The record of a fresh process: all criteria off, depth 50000.
    static filterdata initialrecord();

private:
    mutable std::mutex m_mutex;
    filterdata m_rec;
    std::array<QString, 3> m_passwords;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<std::uint64_t> m_seen{0};
};

// The predicate of one filter record prepared for scans over millions of records: only the
// criteria in use are looked at, each on its field read in place, and the tests are combined
// without a branch on the record, so a scan pays a few instructions per record and no mispredicted
// jumps. It answers exactly as THistFilterCore::passes on the record it was built from.
class CompiledFilter {
public:
    explicit CompiledFilter(const filterdata& f);

    bool passes(const transport& r) const {
        const auto* base = reinterpret_cast<const unsigned char*>(&r);
        bool ok = m_always;
        if (m_tests & Equal) {
            // Matches of the source and destination criteria, one bit each, only those in use.
            std::uint32_t dest;
            std::memcpy(&dest, base + m_destat, sizeof dest);
            const std::uint32_t hits = (std::uint32_t(r.origin == m_origin) | std::uint32_t(dest == m_dest) << 1 |
                                        std::uint32_t(r.gsdev == m_gsdev) << 2 | std::uint32_t(r.gedev == m_gedev) << 3) &
                                       m_inuse;
            ok &= m_andmode ? hits == m_inuse : hits != 0;
        }
        if (m_tests & Time) {
            double t;
            std::memcpy(&t, base + m_timeat, sizeof t);
            // An unset bound is an infinity, which no time (nor a NaN) falls outside of.
            ok &= !(t < m_from) & !(t > m_to);
        }
        if (m_tests & Carrier) ok &= (r.cid0 == m_cid) | (r.cid1 == m_cid);
        if (m_tests & Uid) ok &= (r.uidsend == m_uid) | (r.uidrec == m_uid);
        if (m_tests & Result) ok &= r.result >= 0;
        if (m_tests & Zone) ok &= std::uint8_t(r.lsdev >> 8) == m_zone;
        if (m_tests & Prio) ok &= (m_prio == (r.srprio >> 4)) | (m_prio == (r.srprio & 0x0F));
        return ok | m_off | (m_tanmark & (r.tan == m_tan));
    }

    // Writes the offsets of the records among recs[0 .. n), read from file offset `at` on, that
    // are sound at their place and pass, to out[0 ..], in their order; out has room for n. The
    // number written.
    std::size_t select(const transport* recs, std::size_t n, std::uint32_t at, std::uint32_t* out) const {
        // A copy of its own keeps the criteria in registers: the stores to out could alias them.
        const CompiledFilter test = *this;
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i, at += TQZ3xFahrt::RecordSize) {
            out[k] = at;
            k += unsigned(test.passes(recs[i])) & unsigned(TQZ3xFahrt::soundAt(recs[i], at));
        }
        return k;
    }

private:
    enum : std::uint32_t { Equal = 1, Time = 2, Carrier = 4, Uid = 8, Result = 16, Zone = 32, Prio = 64 };
    std::uint32_t m_tests = 0;
    bool m_off = false;      // filter off: every record passes
    bool m_always = true;    // false: no record passes on the criteria (a destination index above 2)
    bool m_tanmark = false;
    bool m_andmode = false;
    std::uint32_t m_tan = 0;
    std::uint32_t m_inuse = 0;  // bits of the source and destination criteria in use
    std::uint32_t m_origin = 0, m_dest = 0;
    std::uint16_t m_gsdev = 0, m_gedev = 0;
    std::size_t m_destat = offsetof(transport, dest1);
    std::size_t m_timeat = offsetof(transport, starttime);
    double m_from = 0, m_to = 0;
    std::uint32_t m_cid = 0;
    std::uint16_t m_uid = 0;
    std::uint8_t m_zone = 0;
    std::uint8_t m_prio = 0;
};

inline bool THistFilterCore::passes(const filterdata& f, const transport& r) {
    if (!f.filteron) return true;
    if (f.tanon && r.tan == f.tan) return true;

    // Source and destination criteria.
    const bool andmode = f.allmust != 0;
    bool inuse = false, matched = false;
    auto criterion = [&](bool on, bool match) {
        if (!on) return true;
        inuse = true;
        if (match) matched = true;
        return match || !andmode;
    };
    if (!criterion(f.originon, r.origin == f.origin)) return false;
    if (f.deston) {
        if (f.destchoice > 2) return false;
        const std::uint32_t want = f.dest[f.destchoice];
        const std::uint32_t have = f.destchoice == 0 ? r.dest1 : f.destchoice == 1 ? r.dest2 : r.dest3;
        if (!criterion(true, have == want)) return false;
    }
    if (!criterion(f.gsdevon, r.gsdev == f.gsdev)) return false;
    if (!criterion(f.gedevon, r.gedev == f.gedev)) return false;
    if (!andmode && inuse && !matched) return false;

    if (f.fromon || f.toon) {
        const TDateTime t = f.timechoice == 1 ? r.regtime : f.timechoice == 2 ? r.lasttime : r.starttime;
        if (f.fromon && t < f.fromtime) return false;
        if (f.toon && t > f.totime) return false;
    }
    if (f.cidon && f.cid != r.cid0 && f.cid != r.cid1) return false;
    if (f.uidon && f.uid != r.uidsend && f.uid != r.uidrec) return false;
    if (f.norunning && r.result < 0) return false;
    if (f.lszoneon && f.lszone != std::uint8_t(r.lsdev >> 8)) return false;
    if (f.prioon) {
        const std::uint8_t p = f.prio & 0x0F;
        return p == (r.srprio >> 4) || p == (r.srprio & 0x0F);
    }
    return true;
}

}  // namespace history
}  // namespace kavlo
