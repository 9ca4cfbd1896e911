#include "history/Hist30TrSearchThread.h"

#include <algorithm>
#include <cstring>

#include "history/Hist30Export.h"
#include "history/Hist30FilterCore.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

namespace {
constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
}

TrSearch::TrSearch(THistFilterCore& filter, TQZFE* fe) : Thread("TrSearch"), m_filter(filter), m_fe(fe) {}

TrSearch::~TrSearch() { finish(); }

void TrSearch::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finishing.store(true);
        m_abort.store(true);
        m_stoprequest.store(true);
    }
    m_wake.notify_all();
    Thread::stop();
}

void TrSearch::init(const QString& datafolder, bool server) {
    std::lock_guard lock(m_mutex);
    m_datafolder = datafolder;
    if (!m_path.isEmpty()) return;
    if (server) {
        m_path = datafolder + QStringLiteral("JobHist20.qzw");
    } else {
        TQZ3xBasic basic;
        m_path = basic.inidir() + QStringLiteral("JobHist20_copy.qzw");
    }
}

QString TrSearch::path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

void TrSearch::openfile() {
    if (m_opened) return;
    QString path, folder;
    {
        std::lock_guard lock(m_mutex);
        path = m_path;
        folder = m_datafolder;
    }
    if (path.isEmpty()) return;
    m_opened = true;
    m_fahrt.setdbdir(folder);
    m_fahrt.init(path);
}

std::uint64_t TrSearch::setsearch(std::uint32_t anchor, bool forward, bool extractall, std::uint8_t startslot,
                                  std::int32_t selectedtan, std::uint8_t rows) {
    std::lock_guard lock(m_mutex);
    m_done.store(false);
    m_params.anchor = anchor == 0 ? 1 : anchor;
    m_params.forward = forward;
    m_params.extractall = extractall;
    m_params.startslot = startslot;
    m_params.selectedtan = selectedtan;
    m_params.rows = rows == 0 ? 1 : rows;
    m_params.anchoroffset = NoOffset;
    return ++m_params.request;
}

bool TrSearch::pageready() const {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(m_mutex);
        request = m_params.request;
    }
    return pageready(request);
}

std::uint64_t TrSearch::pagerequest() const {
    std::lock_guard lock(m_mutex);
    return m_pagerequest;
}

void TrSearch::setanchoroffset(std::uint32_t offset) {
    std::lock_guard lock(m_mutex);
    m_params.anchoroffset = offset;
}

void TrSearch::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stoprequest.store(true);
        m_abort.store(true);
    }
    m_wake.notify_all();
}

transport TrSearch::getrecord(int slot) const {
    std::lock_guard lock(m_mutex);
    return m_page[std::size_t(std::clamp(slot, 0, Slots - 1))];
}

std::uint32_t TrSearch::slotposition(int slot) const {
    std::lock_guard lock(m_mutex);
    return m_slotpos[std::size_t(std::clamp(slot, 0, Slots - 1))];
}

std::uint32_t TrSearch::recordcount() {
    if (m_filter.filteron()) return m_count.load();
    transport last;
    TQZFE* fe = m_fe ? m_fe : QZFE;
    if (!fe) return m_count.load();
    const int r = fe->readfahrt(last, 4);
    std::uint32_t n = 0;
    if (r == 0 || r == 7) n = newestrecordcount(last, fe->fahrtfilename(), *fe);
    m_count.store(n);
    return n;
}

void TrSearch::scanbuffers() {
    if (!m_scanblock.empty()) return;
    m_scanblock.resize(ScanRecords);
    m_matches.resize(ScanRecords);
}

std::uint32_t TrSearch::indexentry(std::uint32_t n) const {
    return n < m_index.size() ? m_index[n] : 0;
}

std::uint32_t TrSearch::recordoffset(std::uint32_t pos) const {
    // Positions count from 1, so that the file's first record has one and 0 stays the empty slot.
    const std::uint32_t p = std::min(pos, m_count.load());
    if (p == 0) return NoOffset;
    if (m_filteron) return indexentry(p);
    return (p - 1) * kRec;
}

void TrSearch::putslot(int slot, const transport& rec, std::uint32_t pos) {
    if (slot < 0 || slot >= Slots) return;
    std::lock_guard lock(m_mutex);
    m_page[std::size_t(slot)] = rec;
    m_slotpos[std::size_t(slot)] = pos;
}

void TrSearch::addmatch(std::uint32_t offset) {
    // A full index makes room by letting its oldest entries go, so it keeps the newest matches.
    if (m_index.size() - 1 >= m_capacity) {
        const std::size_t drop = std::max<std::size_t>(1, m_capacity / 8);
        m_index.erase(m_index.begin() + 1, m_index.begin() + 1 + std::ptrdiff_t(std::min(drop, m_index.size() - 1)));
    }
    m_index.push_back(offset);
}

void TrSearch::buildindex() {
    transport last;
    if (m_fahrt.readfahrt(last, 4) != 0) {
        m_count.store(0);
        return;
    }
    // The newest page ends with the newest record the count ends with, with the filter on too:
    // the index takes nothing after it.
    const std::uint32_t newest = newestrecordcount(last, path(), m_fahrt);
    if (!m_filteron) {
        m_count.store(newest);
        return;
    }
    const std::uint32_t lastoff = newest == 0 ? 0 : (newest - 1) * kRec;
    const bool rebuild = m_filter.changed();
    if (rebuild) {
        if (m_hooks.show)
            m_hooks.show({TLanguage::gettext(282), TLanguage::gettext(283), QString(), QString(), QString()},
                         QStringLiteral("Kavlo Filter"));
        const std::uint64_t span = std::uint64_t(std::uint32_t(m_snap.searchcount)) * kRec;
        m_nextscan = span > lastoff ? 0 : std::uint32_t(lastoff - span);
        m_index.assign(1, 0);
        m_count.store(0);
    }
    // The records from the next scan offset on, in file order, read in blocks: a rebuild may go
    // over millions of them. The stop flags and the progress are looked at once a block.
    // The walk goes on by position; the next build starts after the own offset of the last record.
    // A block stays in the processor's cache between the copy and the walk over it, and the filter
    // is prepared once for the pass, so a record costs a few instructions above its read.
    scanbuffers();
    if (rebuild) {
        // The index of a rebuild takes at most one entry per record of the depth; the room is only
        // address space until matches fill it.
        const std::uint64_t records = (std::uint64_t(lastoff) - m_nextscan) / kRec + 1;
        m_index.reserve(std::size_t(std::min<std::uint64_t>(records, m_capacity)) + 1);
    }
    const CompiledFilter test(m_snap);
    for (std::uint64_t at = m_nextscan; newest != 0 && at <= lastoff;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(m_scanblock.size(), (lastoff - at) / kRec + 1));
        const std::int64_t n = m_fahrt.readfahrts(m_scanblock.data(), want, std::uint32_t(at));
        if (n <= 0) break;
        // Only records sound at their place take an entry: a fill's own-offset field names none.
        const std::size_t k = test.select(m_scanblock.data(), std::size_t(n), std::uint32_t(at), m_matches.data());
        at += std::uint64_t(n) * kRec;
        if (m_index.size() - 1 + k <= m_capacity)
            m_index.insert(m_index.end(), m_matches.begin(), m_matches.begin() + std::ptrdiff_t(k));
        else
            for (std::size_t i = 0; i < k; ++i) addmatch(m_matches[i]);
        // By position: the own offset of the block's last record may be a fill's.
        const std::uint32_t own = std::uint32_t(at - kRec);
        m_nextscan = std::uint32_t(at);
        m_count.store(std::uint32_t(m_index.size() - 1));
        m_progress.store(lastoff == 0 ? 100 : std::uint32_t(std::uint64_t(own) * 100 / lastoff));
        if (m_abort.load() || m_finishing.load()) break;
        if (std::size_t(n) < want) break;
    }
    if (rebuild && m_hooks.hide) m_hooks.hide();
}

void TrSearch::dropblocks() {
    for (Block& b : m_blocks) b.bytes = 0;
}

int TrSearch::readat(transport& rec, std::uint32_t offset) {
    constexpr std::uint32_t span = BlockRecords * kRec;
    const auto inside = [offset](const Block& b) {
        return b.bytes != 0 && offset >= b.start && std::uint64_t(offset) + kRec <= std::uint64_t(b.start) + b.bytes;
    };
    const Block* found = nullptr;
    for (const Block& b : m_blocks)
        if (inside(b)) found = &b;
    if (!found) {
        Block& b = m_blocks[m_nextblock];
        m_nextblock = (m_nextblock + 1) % m_blocks.size();
        b.start = offset - offset % span;
        std::int64_t seen = -1;
        const std::int64_t n = m_fahrt.readfahrts(b.recs.data(), BlockRecords, b.start, &seen);
        b.bytes = n > 0 ? std::uint32_t(n) * kRec : 0;
        if (!inside(b)) {
            // Nothing of it in the file as just read: no record, without the component's wait for
            // an append (links only ever name records already there, so only a damaged one gets
            // here, and a page with many of them took seconds).
            if (seen >= 0 && seen < std::int64_t(span) && offset >= b.start + seen) return 2;
            // A record still being written or a read error: the component's own answer.
            return m_fahrt.readfahrt(rec, 2, offset);
        }
        found = &b;
    }
    std::memcpy(&rec, reinterpret_cast<const unsigned char*>(found->recs.data()) + (offset - found->start), kRec);
    return 0;
}

int TrSearch::ishead(const transport& rec) {
    if (m_run.extractall) return 2;
    if (rec.flags & fahrtflag::Arrived) return 10;
    if (!(rec.flags & fahrtflag::Closed)) return 2;
    if (std::int32_t(rec.tan) == m_run.selectedtan) return 2;
    if (rec.result >= 0) return 10;
    // A link names a leg of this transport only where that record carries its TAN: a link into a
    // cut tail that was appended again names another transport's record.
    transport t;
    if (rec.next != 0) {
        if (readat(t, rec.next) != 0) return 2;
        if (t.tan == rec.tan && (t.lasttime >= rec.lasttime || t.next != 0 || !(t.flags & fahrtflag::Closed)))
            return 1;
    }
    if (rec.prev != 0) {
        if (readat(t, rec.prev) != 0) return 4;
        if (t.tan == rec.tan && (t.lasttime > rec.lasttime || !(t.flags & fahrtflag::Closed))) return 1;
    }
    return 2;
}

void TrSearch::countlinked(transport& rec) {
    countchain(rec, [this](transport& t, std::uint32_t offset) { return readat(t, offset) == 0; });
}

void TrSearch::compactpage() {
    std::lock_guard lock(m_mutex);
    if (m_slotpos[1] != 0) return;
    const int n = m_run.rows;
    int to = 1;
    for (int from = 2; from <= n && from < Slots; ++from) {
        if (m_slotpos[std::size_t(from)] == 0) continue;
        m_page[std::size_t(to)] = m_page[std::size_t(from)];
        m_slotpos[std::size_t(to)] = m_slotpos[std::size_t(from)];
        ++to;
    }
    for (; to <= n && to < Slots; ++to) {
        std::memset(&m_page[std::size_t(to)], 0, sizeof(transport));
        m_slotpos[std::size_t(to)] = 0;
    }
}

TrSearch::PassResult TrSearch::runpass() {
    openfile();
    dropblocks();
    m_pageopen.store(false);
    m_done.store(false);
    m_progress.store(100);
    {
        std::lock_guard lock(m_mutex);
        m_abort.store(false);
        m_stoprequest.store(false);
        std::memset(m_page.data(), 0, sizeof m_page);
        m_slotpos.fill(0);
        m_pagerequest = 0;
        m_run = m_params;
    }
    m_snap = m_filter.snapshot(m_snapgen);
    m_filteron = m_snap.filteron != 0;
    std::uint32_t pos = m_run.anchor;
    const int n = m_run.rows;
    const int s = m_run.startslot;
    int taken = 1;
    bool failed = false;

    buildindex();
    if (m_abort.load() || m_finishing.load()) {
        m_abort.store(false);
        return Aborted;  // an interrupted rebuild leaves the filter changed: the next pass starts over
    }
    if (m_filteron) {
        if (m_filter.changed() && s == 0) pos = m_count.load();
        m_filter.clearchanged(m_snapgen);
        if (m_run.anchoroffset != NoOffset && s != 0) {
            // The index holds offsets in file order: the entry of the row's record, or the next one.
            const auto it = std::lower_bound(m_index.begin() + 1, m_index.end(), m_run.anchoroffset);
            pos = it == m_index.end() ? m_count.load() : std::uint32_t(it - m_index.begin());
        }
    }

    int slot, step;
    if (s != 0) {
        slot = s;
        step = -1;
    } else if (m_run.forward) {
        slot = 1;
        step = 1;
    } else {
        slot = n;
        step = -1;
    }

    // With no record counted, the read at no offset ends the pass: empty, or failed when the file
    // cannot be read.
    if (pos != 0) {
        transport rec;
        do {
            const std::uint32_t at = recordoffset(pos);
            const int r = readat(rec, at);
            if (r == 2) break;
            if (r != 0) {
                failed = true;
                m_abort.store(true);
                break;
            }
            // What does not hold its place (a fill, another record's bytes) is no transport: the
            // count, the exports and the statistics pass over it too.
            const int h = TQZ3xFahrt::soundAt(rec, at) ? ishead(rec) : 1;
            if ((h & 7) == 2) {
                countlinked(rec);
                putslot(slot, rec, pos);
                slot += step;
                ++taken;
                if (!(h & 8)) m_pageopen.store(true);
                if (taken > n) break;
            }
            if ((h & 7) == 4) {
                failed = true;
                m_abort.store(true);
            }
            pos += std::uint32_t(step);
            const std::uint32_t count = m_count.load();
            if (s == 0) {
                if (pos == 0 || pos > count) break;
            } else {
                if (step < 0 && (slot <= 0 || pos == 0)) {
                    slot = s + 1;
                    pos = slotposition(s) + 1;
                    step = 1;
                    if (slot > n) break;
                }
                if (step > 0 && pos > count) {
                    if (taken - 1 < n - 1) {
                        m_abort.store(true);
                        // Repeated as a backward pass of the same request; a request set meanwhile
                        // keeps its own parameters.
                        std::lock_guard lock(m_mutex);
                        if (m_params.request == m_run.request) {
                            m_params.startslot = 0;
                            m_params.anchor = count == 0 ? 1 : count;
                        }
                    }
                    break;
                }
                if (step > 0 && slot > n) break;
            }
        } while (!m_abort.load());
    }

    if (m_abort.load()) {
        m_abort.store(false);
        return failed && !m_stoprequest.load() ? Failed : Aborted;
    }
    m_progress.store(100);
    compactpage();
    {
        std::lock_guard lock(m_mutex);
        m_pagerequest = m_run.request;
    }
    m_done.store(true);
    return Completed;
}

void TrSearch::backoff() {
    m_backoffs.fetch_add(1);
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(BackoffMs),
                    [this] { return m_stoprequest.load() || m_finishing.load() || terminated(); });
}

void TrSearch::execute() {
    openfile();
    while (!terminated() && !m_finishing.load()) {
        const PassResult r = runpass();
        if (terminated() || m_finishing.load()) break;
        if (r == Failed) {
            backoff();
            continue;
        }
        if (r == Aborted) continue;
        // A request set while the pass ran came with a resume(): this suspend() returns at once.
        suspend();
    }
}

}  // namespace kavlo::history
