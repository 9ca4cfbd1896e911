#include "stationpanel/QZPanelScanThread.h"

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
    : m_localfolder(std::move(localfolder)), m_source(std::move(options)), m_block(new transport[kBlock]) {}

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

bool QZPanelScan::readlink(transport& rec, std::uint32_t offset) {
    // A link the copy does not hold yet fails at once: the copy thread brings it with a later pass.
    return m_link && m_link->readfahrts(&rec, 1, offset) == 1;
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
            if (!readlink(nxt, pos)) break;
            if (nxt.flags & (kManConfirm | kConfirmed)) shown = false;
            cur = nxt;
        }
        return shown;
    }
    transport succ{};
    if (rec.next != 0) {
        if (!readlink(succ, rec.next)) return true;
        if (succ.next != 0 || !(succ.flags & kClosed)) return false;
    }
    if (!(rec.flags & kClosed)) return true;
    if (rec.next != 0 && succ.lasttime > rec.lasttime) return false;
    if (rec.prev != 0) {
        transport pred;
        if (!readlink(pred, rec.prev)) return true;
        if (pred.lasttime > rec.lasttime || !(pred.flags & kClosed)) return false;
    }
    return true;
}

void QZPanelScan::push(const transport& rec, int m) {
    for (int list = 0; list < 2; ++list) {
        if (!(m & (1 << list))) continue;
        List& l = m_lists[std::size_t(list)];
        if (++l.head >= slots) {
            l.head = 0;
            l.wrapped = true;
        }
        l.slot[std::size_t(l.head)] = rec;
    }
}

std::uint32_t QZPanelScan::startoffset(std::uint32_t last) const {
    std::uint32_t start = last;
    for (const List& l : m_lists) {
        if (l.head < 0 && !l.wrapped) continue;
        const transport& oldest = l.wrapped ? l.slot[std::size_t(l.head == slots - 1 ? 0 : l.head + 1)] : l.slot[0];
        start = std::min(start, std::uint32_t(oldest.offset));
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
    if (!TQZ3xBasic::hasdatafolder(m_options.directories.datadir)) return false;
    if (!setconfirmflag(m_live, m_options.directories.datadir + QLatin1String("JobHist20.qzw"), e)) return false;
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

void QZPanelScan::pass() {
    if (!m_copy) {
        const QString path = m_localfolder + QLatin1String("JobHist20_copy.qzw");
        m_copy = std::make_unique<TQZFahrt>();
        m_copy->init(path);
        m_link = std::make_unique<TQZFahrt>();
        m_link->init(path);
    }
    if (m_source) setoptions(m_source());
    for (List& l : m_lists) {
        l.head = -1;
        l.wrapped = false;
    }
    if (m_sortedcount > 0) {
        std::uint32_t pos = m_start;
        for (;;) {
            const std::int64_t got = m_copy->readfahrts(m_block.get(), kBlock, pos);
            if (got <= 0) break;
            for (std::int64_t i = 0; i < got; ++i) {
                const transport& rec = m_block[std::size_t(i)];
                const int m = matchdestinations(rec);
                if (m != 0 && isshown(rec)) push(rec, m);
            }
            m_last = m_block[std::size_t(got - 1)];
            if (std::size_t(got) < kBlock || terminated()) break;
            pos += std::uint32_t(got) * kRec;
        }
    } else {
        // Nothing can match: the list stays empty, the next pass still starts at the end.
        transport last;
        if (m_copy->readfahrt(last, 4) == 0) m_last = last;
    }
    m_start = startoffset(m_last.offset);
    confirmall();
    reorder();
}

void QZPanelScan::execute() {
    m_confirmmask.store(0, std::memory_order_release);
    for (List& l : m_lists) l.slot.fill(transport{});
    m_start = 0;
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
