#include "stationpanel/QZPanelScanThread.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "stationpanel/QZPanelFlags.h"
#include "platform/Clock.h"

namespace kavlo::panel {

namespace {

using namespace flags;

// Records read per call of the pass: one block of 432 KB.
constexpr std::size_t kBlock = 4096;

int wrap(int pos) {
    return ((pos % QZPanelScan::slots) + QZPanelScan::slots) % QZPanelScan::slots;
}

}  // namespace

QZPanelScan::QZPanelScan(QString localfolder, std::function<paneloptions()> options)
    : Thread("QZPanelScan"),
      m_localfolder(std::move(localfolder)), m_source(std::move(options)), m_block(new transport[kBlock]) {}

QZPanelScan::~QZPanelScan() {
    stop();
}

void QZPanelScan::setmessagetarget(std::function<void(const QString&)> show) {
    m_show = std::move(show);
    m_relay = m_show ? std::make_unique<QObject>() : nullptr;
}

void QZPanelScan::setoptions(const paneloptions& v) {
    m_options = v;
    m_sortedcount = 0;
    for (const std::int32_t d : v.destinations) {
        if (d == -1) break;
        m_sorted[std::size_t(m_sortedcount++)] = d;
    }
    std::sort(m_sorted.begin(), m_sorted.begin() + m_sortedcount);
}

int QZPanelScan::count(int list) const {
    if (list < 0 || list > 1) return 0;
    const List& l = m_lists[std::size_t(list)];
    return l.wrapped ? slots : l.head + 1;
}

bool QZPanelScan::entry(transport& rec, int k, int list) const {
    // Beyond the entries the slot arithmetic would come round to the newest ones again.
    if (list < 0 || list > 1 || k < 0 || k >= count(list)) return false;
    const List& l = m_lists[std::size_t(list)];
    int s = l.head - k;
    if (s < 0) {
        if (!l.wrapped) return false;
        s += slots;
    }
    if (s < 0 || s >= slots) return false;
    rec = l.slot[std::size_t(s)];
    return !(rec.offset == 0 && rec.result == 0);
}

int QZPanelScan::matchdestinations(const transport& rec) const {
    const auto listed = [this](std::uint32_t n) {
        return std::binary_search(m_sorted.begin(), m_sorted.begin() + m_sortedcount, std::int32_t(n));
    };
    int m = 0;
    if (listed(rec.origin)) m |= 1;
    if (listed(rec.dest1) || listed(rec.dest2) || listed(rec.dest3)) m |= 2;
    return m;
}

namespace {

// The history copy rewrites only records it holds as open.
bool isopen(const transport& rec) {
    return (rec.flags & (kClosed | kClosedByZone)) == 0;
}

}  // namespace

bool QZPanelScan::inblock(std::uint32_t offset) const {
    return offset >= m_blockpos && (offset - m_blockpos) % kRec == 0 &&
           std::int64_t((offset - m_blockpos) / kRec) < m_blockcount;
}

bool QZPanelScan::readlink(transport& rec, std::uint32_t offset) {
    // Links mostly point into the records just read; others are read one by one. A link the
    // copy does not hold yet fails at once: the copy thread brings it with a later pass.
    bool ok = true;
    if (inblock(offset))
        rec = m_block[std::size_t((offset - m_blockpos) / kRec)];
    else
        ok = m_link && m_link->readfahrts(&rec, 1, offset) == 1;
    // The answer that rests on this read may differ once the record is there or closed.
    if (!ok || isopen(rec)) m_unstable = true;
    return ok;
}

bool QZPanelScan::isshown(const transport& rec) {
    if (rec.offset == 0) return false;
    if (rec.flags & kArrived) {
        bool shown = true;
        transport cur = rec;
        // Links only point forward here, so the walk ends; the position read is compared, not
        // the record's own offset field, which a damaged record may hold wrong.
        std::uint32_t pos = rec.offset;
        while (cur.next != 0 && cur.next > pos) {
            pos = cur.next;
            transport nxt;
            // A record of another TAN is no leg of this chain (a link into a cut tail that was
            // appended again): the chain ends before it.
            if (!readlink(nxt, pos) || nxt.tan != rec.tan) break;
            if (nxt.flags & (kManConfirm | kConfirmed)) shown = false;
            cur = nxt;
        }
        return shown;
    }
    transport succ{};
    bool hasnext = rec.next != 0;
    if (hasnext) {
        if (!readlink(succ, rec.next)) return true;
        hasnext = succ.tan == rec.tan;
        if (hasnext && (succ.next != 0 || !(succ.flags & kClosed))) return false;
    }
    if (!(rec.flags & kClosed)) return true;
    if (hasnext && succ.lasttime > rec.lasttime) return false;
    if (rec.prev != 0) {
        transport pred;
        if (!readlink(pred, rec.prev)) return true;
        if (pred.tan == rec.tan && (pred.lasttime > rec.lasttime || !(pred.flags & kClosed))) return false;
    }
    return true;
}

void QZPanelScan::push(const transport& rec, int m, std::uint32_t position) {
    for (int list = 0; list < 2; ++list) {
        if (!(m & (1 << list))) continue;
        List& l = m_lists[std::size_t(list)];
        if (++l.head >= slots) {
            l.head = 0;
            l.wrapped = true;
        }
        l.slot[std::size_t(l.head)] = rec;
        l.position[std::size_t(l.head)] = position;
    }
}

std::uint32_t QZPanelScan::startoffset(std::uint32_t last) const {
    std::uint32_t start = last;
    for (const List& l : m_lists) {
        if (l.head < 0 && !l.wrapped) continue;
        // Where the record was read: a damaged own-offset field must not move the next pass.
        const std::uint32_t oldest = l.wrapped ? l.position[std::size_t(l.head == slots - 1 ? 0 : l.head + 1)] : l.position[0];
        start = std::min(start, oldest);
    }
    return start;
}

bool QZPanelScan::ingroup(const transport& rec, int group, TDateTime now) const {
    // An entry that ended longer ago than the auto-confirm time stays where it is.
    if (m_options.autoconfirm && now - rec.lasttime > m_options.autoconfirmtime / 24.0) return false;
    const std::uint16_t f = rec.flags;
    switch (group) {
        case 0:
            return rec.result == -2 && !(f & (kCancelled | kManConfirm));
        case 1:
            return !(f & kClosed);
        case 2:
            return !(f & (kArrived | kCancelled | kManConfirm)) && rec.fahrttyp != 16;
        default:
            return !(f & (kManConfirm | kConfirmed));
    }
}

void QZPanelScan::reorder() {
    const TDateTime now = m_options.autoconfirm ? clock::now() : 0.0;
    for (List& l : m_lists) {
        const int n = l.wrapped ? slots : l.head + 1;
        if (n <= 1) continue;
        // Position i counts from the oldest (0) to the newest (n - 1).
        const auto at = [&](int i) -> transport& { return l.slot[std::size_t(wrap(l.head - (n - 1) + i))]; };
        int placed = 0;
        for (int group = 0; group < 4; ++group) {
            for (int p = n - 1 - placed; p >= 0; --p) {
                if (!ingroup(at(p), group, now)) continue;
                const transport taken = at(p);
                const int top = n - 1 - placed;
                for (int q = p; q < top; ++q) at(q) = at(q + 1);
                at(top) = taken;
                ++placed;
            }
        }
    }
}

bool QZPanelScan::waitbox(const QString& text) {
    if (!m_show || !m_relay) return !terminated();
    m_boxopen.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        m_relay.get(),
        [this, text] {
            m_show(text);
            m_boxopen.store(false, std::memory_order_release);
        },
        Qt::QueuedConnection);
    while (m_boxopen.load(std::memory_order_acquire)) {
        if (!sleepFor(20)) return false;  // closing: the box no longer matters
    }
    return !terminated();
}

namespace {

// Read just before the write: only the flags word changes, and only in the record of this
// transport. A record that moved (a repaired file) or was rewritten meanwhile keeps its fields.
bool setconfirmflag(RecordFile& file, const QString& path, const transport& e) {
    if (!file.isOpen() || file.path() != path || file.replaced()) {
        if (!file.open(path, RecordFile::Mode::Update)) return false;
    }
    transport rec;
    if (file.readAt(e.offset, &rec, QZPanelScan::kRec) != QZPanelScan::kRec) return false;
    if (rec.offset != e.offset || rec.tan != e.tan) return false;
    const std::uint16_t flags = std::uint16_t(rec.flags | kManConfirm);
    if (flags == rec.flags) return true;
    return file.seek(std::int64_t(e.offset) + offsetof(transport, flags)) && file.write(&flags, sizeof flags);
}

}  // namespace

bool QZPanelScan::setliveflag(const transport& e) {
    if (m_livedir.isEmpty()) m_livedir = m_options.directories.datadir;
    if (!TQZ3xBasic::hasdatafolder(m_livedir)) return false;
    if (!setconfirmflag(m_live, m_livedir + QLatin1String("JobHist20.qzw"), e)) return false;
    // The history copy rewrites only records still open there: without the flag in the copy a
    // closed record would come back unconfirmed at the next pass.
    setconfirmflag(m_copywriter, m_localfolder + QLatin1String("JobHist20_copy.qzw"), e);
    return true;
}

void QZPanelScan::confirmall() {
    const std::uint16_t mask = m_confirmmask.load(std::memory_order_acquire);
    if (mask == 0) return;
    if (!waitbox(QStringLiteral("Shift+F11 Start!"))) return;
    for (int list = 0; list < 2; ++list) {
        List& l = m_lists[std::size_t(list)];
        const int n = count(list);
        for (int s = 0; s < n; ++s) {
            transport& e = l.slot[std::size_t(s)];
            if (e.flags & mask) continue;
            e.flags |= kManConfirm;
            setliveflag(e);
        }
    }
    // A request made meanwhile waits for the next pass.
    std::uint16_t expected = mask;
    m_confirmmask.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    waitbox(QStringLiteral("Shift+F11 Done!"));
}

QZPanelScan::CopyWatch::~CopyWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

QZPanelScan::CopyWatch::Change QZPanelScan::CopyWatch::poll(const QString& path) {
    if (m_fd < 0) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return Change::Written;  // no watch: every pass looks
    if (m_wd < 0) {
        m_wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(),
                                   IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
        // Not there yet, or a new file: nothing is known of what happened before.
        return m_wd < 0 ? Change::Written : Change::Replaced;
    }
    Change change = Change::None;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW))
                change = Change::Replaced;  // the path may name another file now
            else if (change == Change::None)
                change = Change::Written;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(e->len);
        }
    }
    if (change == Change::Replaced) {
        // A new watch on what the path names now; a link-count or time change alone costs one
        // pass over the whole copy.
        ::inotify_rm_watch(m_fd, m_wd);
        m_wd = -1;
    }
    return change;
}

void QZPanelScan::keep(int list, std::uint32_t pos, const transport& rec) {
    std::deque<Entry>& base = m_base[std::size_t(list)];
    base.push_back({pos, rec});
    if (base.size() > std::size_t(slots)) {
        base.pop_front();
        m_trimmed[std::size_t(list)] = true;
    }
}

void QZPanelScan::consider(std::uint32_t pos, const transport& rec) {
    m_unstable = isopen(rec);
    const int m = matchdestinations(rec);
    const bool shown = m != 0 && isshown(rec);
    if (shown) {
        for (int list = 0; list < 2; ++list)
            if (m & (1 << list)) keep(list, pos, rec);
    } else if (m_unstable && m_sortedcount > 0) {
        m_watch.push_back(pos);
    }
}

void QZPanelScan::readforward(std::uint32_t pos) {
    for (;;) {
        const std::int64_t got = m_copy->readfahrts(m_block.get(), kBlock, pos);
        if (got <= 0) break;
        m_blockpos = pos;
        m_blockcount = got;
        if (m_sortedcount > 0)
            for (std::int64_t i = 0; i < got; ++i) consider(pos + std::uint32_t(i) * kRec, m_block[std::size_t(i)]);
        m_lastpos = pos + std::uint32_t(got - 1) * kRec;
        pos += std::uint32_t(got) * kRec;
        m_end = pos;
        if (std::size_t(got) < kBlock || terminated()) break;
    }
    m_blockcount = 0;
}

void QZPanelScan::refill(int list, std::uint32_t below, std::uint32_t floor) {
    std::deque<Entry>& base = m_base[std::size_t(list)];
    std::vector<Entry> found;
    while (below > floor && base.size() < std::size_t(slots) && !terminated()) {
        const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(kBlock), (below - floor) / kRec);
        if (n == 0) break;
        const std::uint32_t from = below - n * kRec;
        const std::int64_t got = m_copy->readfahrts(m_block.get(), n, from);
        if (got <= 0) break;
        m_blockpos = from;
        m_blockcount = got;
        found.clear();
        for (std::int64_t i = 0; i < got; ++i) {
            const std::uint32_t pos = from + std::uint32_t(i) * kRec;
            const transport& rec = m_block[std::size_t(i)];
            m_unstable = isopen(rec);
            const int m = matchdestinations(rec);
            if (m != 0 && isshown(rec)) {
                if (m & (1 << list)) found.push_back({pos, rec});
            } else if (m_unstable) {
                m_watch.push_back(pos);
            }
        }
        const std::size_t room = std::size_t(slots) - base.size();
        const std::size_t take = std::min(room, found.size());
        base.insert(base.begin(), found.end() - std::ptrdiff_t(take), found.end());
        below = from;
    }
    m_blockcount = 0;
    m_trimmed[std::size_t(list)] = below > floor;
}

void QZPanelScan::fullpass() {
    for (auto& b : m_base) b.clear();
    m_trimmed = {};
    m_watch.clear();
    if (m_sortedcount > 0) {
        readforward(m_start);
    } else {
        // Nothing can match: the lists stay empty, the next pass still starts at the end.
        struct stat st{};
        if (::stat(QFile::encodeName(m_localfolder + QLatin1String("JobHist20_copy.qzw")).constData(), &st) == 0 &&
            st.st_size >= std::int64_t(kRec)) {
            m_end = std::uint32_t(st.st_size / kRec * kRec);
            m_lastpos = m_end - kRec;
        }
    }
    m_builtfor.assign(m_sorted.begin(), m_sorted.begin() + m_sortedcount);
    m_built = true;
}

void QZPanelScan::changedpass() {
    // What was listed and what was watched, judged again where it lies now, in file order.
    std::vector<std::uint32_t> again;
    std::array<std::uint32_t, 2> oldest{};
    std::array<bool, 2> wasfull{};
    for (int list = 0; list < 2; ++list) {
        const std::deque<Entry>& base = m_base[std::size_t(list)];
        for (const Entry& e : base) again.push_back(e.pos);
        oldest[std::size_t(list)] = base.empty() ? m_end : base.front().pos;
        wasfull[std::size_t(list)] = m_trimmed[std::size_t(list)];
    }
    for (const std::uint32_t pos : m_watch)
        if (pos >= m_start) again.push_back(pos);
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (auto& b : m_base) b.clear();
    m_watch.clear();

    // Neighbouring records in one read.
    constexpr std::uint32_t kGap = 16;
    for (std::size_t i = 0; i < again.size();) {
        std::size_t j = i + 1;
        while (j < again.size() && again[j] - again[j - 1] <= kGap * kRec &&
               (again[j] - again[i]) / kRec < std::uint32_t(kBlock))
            ++j;
        const std::uint32_t from = again[i];
        const std::uint32_t n = (again[j - 1] - from) / kRec + 1;
        const std::int64_t got = m_copy->readfahrts(m_block.get(), n, from);
        if (got != std::int64_t(n)) {
            // The copy is shorter than before: start over from the start offset.
            m_blockcount = 0;
            fullpass();
            return;
        }
        m_blockpos = from;
        m_blockcount = got;
        for (std::size_t k = i; k < j; ++k)
            consider(again[k], m_block[std::size_t((again[k] - from) / kRec)]);
        i = j;
    }
    m_blockcount = 0;
    readforward(m_end);
    for (int list = 0; list < 2; ++list) {
        std::deque<Entry>& base = m_base[std::size_t(list)];
        if (!wasfull[std::size_t(list)] || base.size() >= std::size_t(slots)) continue;
        // The entries older than the old list are found again by the refill, with the rest.
        const std::uint32_t below = oldest[std::size_t(list)];
        while (!base.empty() && base.front().pos < below) base.pop_front();
        refill(list, below, m_start);
    }
    std::sort(m_watch.begin(), m_watch.end());
    m_watch.erase(std::unique(m_watch.begin(), m_watch.end()), m_watch.end());
}

void QZPanelScan::publish() {
    for (int list = 0; list < 2; ++list) {
        List& l = m_lists[std::size_t(list)];
        l.head = -1;
        l.wrapped = false;
        for (const Entry& e : m_base[std::size_t(list)]) push(e.rec, 1 << list, e.pos);
    }
}

void QZPanelScan::pass() {
    const QString path = m_localfolder + QLatin1String("JobHist20_copy.qzw");
    const CopyWatch::Change change = m_copywatch.poll(path);
    if (change == CopyWatch::Change::Replaced) {
        // Readers of a replaced file would go on reading the old one.
        m_copy.reset();
        m_link.reset();
        m_built = false;
    }
    if (!m_copy) {
        // A stop does not wait for the scan of a large copy.
        const auto stopping = [this] { return terminated(); };
        m_copy = std::make_unique<TQZFahrt>();
        m_copy->setcancel(stopping);
        m_copy->init(path);
        m_link = std::make_unique<TQZFahrt>();
        m_link->setcancel(stopping);
        m_link->init(path);
    }
    if (m_source) setoptions(m_source());
    const bool samedests = m_builtfor.size() == std::size_t(m_sortedcount) &&
                           std::equal(m_builtfor.begin(), m_builtfor.end(), m_sorted.begin());
    // The lists follow from the copy and the destinations alone: unchanged, they stay as they are.
    if (!m_built || !samedests)
        fullpass();
    else if (change != CopyWatch::Change::None)
        changedpass();
    publish();
    m_start = startoffset(m_lastpos);
    confirmall();
    reorder();
}

void QZPanelScan::execute() {
    m_confirmmask.store(0, std::memory_order_release);
    for (List& l : m_lists) l.slot.fill(transport{});
    m_start = 0;
    m_built = false;
    while (!terminated()) {
        pass();
        handover();
        while (ready()) {
            if (!sleepFor(200)) break;
        }
    }
    m_copy.reset();
    m_link.reset();
    m_live.close();
}

}  // namespace kavlo::panel
