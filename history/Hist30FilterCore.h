#pragma once
// The viewer's one transport filter without its dialog: the saved record, the predicate the search,
// the exports and the statistics call on every record, the changed flag, the TAN mark, the lock-box
// passwords and the saved-filter file of this workstation. The record sits behind a lock: the
// dialog changes it in the user-interface thread while workers read it; a worker takes a snapshot
// per pass and tests records against that.

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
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
