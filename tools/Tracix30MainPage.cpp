/*
 * Turns logged CAN records into table rows and finds the record at which a page starts. loadpage
 * reads the anchor record into m_current, then lets nextframe fetch the frame of each further row
 * and showrow make its texts and colours. m_read is the look-ahead buffer: m_pending marks a frame
 * in it that belongs to the next row, m_atcurrent a reader still standing on m_current. The
 * searches move the same reader, so they clear both flags first.
 */
#include "tools/Tracix30MainPage.h"

#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tools/Tracix30ExtFrameRows.h"

namespace kavlo::tracix {

namespace {

constexpr int kDataColumn = 8;
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kLightBlue(0x83, 0xD5, 0xFF);
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kAqua(0x00, 0xFF, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);
constexpr TDateTime kMsPerDay = 86400000.0;

QString hex2(unsigned v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

// The texts of byte values that every row shows several of, made once: a row then shares them
// instead of formatting each anew.
struct bytetexts {
    std::array<QString, 256> number, hex, device, padded;
    bytetexts() {
        TQZ3xBasic basic;
        for (unsigned i = 0; i < 256; ++i) {
            number[i] = QString::number(i);
            hex[i] = hex2(i);
            device[i] = TQZ3xBasic::shortdevstring(std::uint8_t(i), 255, true);
            padded[i] = basic.inttostr_def(int(i), 2);
        }
    }
};
const bytetexts& bytes() {
    static const bytetexts t;
    return t;
}

QString countnumber(long long v) { return v >= 0 && v < 256 ? bytes().number[std::size_t(v)] : QString::number(v); }

}  // namespace

QString channelclassname(std::uint8_t cls) {
    static const QString names[] = {QStringLiteral("--"),  QStringLiteral("Loc"), QStringLiteral("CAN"),
                                    QStringLiteral("QZW"), QStringLiteral("DDC"), QStringLiteral("Net"),
                                    QStringLiteral("CCU"), QStringLiteral("IF"),  QStringLiteral("All")};
    return cls < std::size(names) ? names[cls] : QStringLiteral("??");
}

// Skips the first character and reads up to three digits: Z012 gives 12 if that is below kZones.
// Missing, unreadable or out-of-range text falls back to zone 1.
int zoneoftext(const QString& text) {
    bool ok = false;
    const int z = text.mid(1, 3).toInt(&ok, 10);
    return ok && z >= 0 && z < kZones ? z : 1;
}

params parseparams(const QStringList& args) {
    params p;
    if (args.isEmpty()) return p;
    const auto arg = [&](int i) { return i < args.size() ? args[i] : QString(); };
    p.first = args[0];
    if (args[0] == QLatin1String("online")) {
        p.kind = params::Kind::Online;
    } else if (args[0] == QLatin1String("time")) {
        if (arg(1).isEmpty()) return p;
        p.kind = params::Kind::Time;
        p.timeok = readtimeargument(arg(1), p.time);
        if (!p.timeok) p.badtime = arg(1);
        p.zone = zoneoftext(arg(2));
    } else if (args[0] == QLatin1String("tranalyse")) {
        p.kind = params::Kind::Trace;
        bool ok = false;
        const int id = arg(1).toInt(&ok, 10);
        p.trid = ok ? std::uint16_t(id) : 0;
        p.timeok = readtimeargument(arg(2), p.time);
        const qlonglong pos = arg(3).toLongLong(&ok, 10);
        p.position = ok ? pos : 0;
    }
    return p;
}

BrowserPage::BrowserPage()
    : m_can(std::make_unique<TQZ3xCAN>()),
      m_current(std::make_unique<canmsg3x>()),
      m_read(std::make_unique<canmsg3x>()),
      m_search(std::make_unique<canmsg3x>()),
      m_cc(26, false) {
    std::memset(m_current.get(), 0, sizeof(canmsg3x));
    std::memset(m_read.get(), 0, sizeof(canmsg3x));
    std::memset(m_search.get(), 0, sizeof(canmsg3x));
    setrowcount(3);
}

BrowserPage::~BrowserPage() = default;

void BrowserPage::init(const QString& datafolder) { m_can->init(datafolder, 0.0); }

int BrowserPage::rowsfor(int height) { return std::max(3, height / kRowHeight); }

void BrowserPage::setrowcount(int rows) {
    m_rowcount = std::max(3, rows);
    m_rows.resize(std::size_t(m_rowcount));
}

msgentry BrowserPage::lookup(const canmsg3x& msg) const {
    return m_table ? m_table->lookup(msg) : MsgTable::lookupdefault(msg.cmd);
}

// The source must not be m_current, since memcpy forbids overlap. Bytes behind the copied length
// are left over from earlier frames, so readers have to go by len.
void BrowserPage::take(const canmsg3x& from) {
    // The length and the CC byte travel; the rest of the 64 KiB buffer is not looked at.
    std::memcpy(m_current.get(), &from, std::max<std::size_t>(from.len, 26));
    m_current->ccnr = from.ccnr;
}

bool BrowserPage::trid(const canmsg3x& msg) const { return frametrid(msg) == m_trid; }

// Zone and CC are alternatives: one ticked entry is enough. The range test protects the array
// index, and a zone outside it can still pass by its CC.
bool BrowserPage::zonefilter(int zone, int cc) const {
    if (zone >= 0 && zone < kZones && m_zones[std::size_t(zone)]) return true;
    // The same entry as the activation ticks and filteractive reads, for every CC.
    return ccticked(ccentry(cc));
}

// Without recompute the cached answer is returned. loadpage reads that cache directly, so after
// ticks change a call with recompute true is needed before the next page.
bool BrowserPage::filteractive(bool recompute) {
    if (recompute) {
        bool any = false;
        for (int i = 0; i < kZones && !any; ++i) any = m_zones[std::size_t(i)] || ccticked(ccentry(i));
        m_filteractive = any;
    }
    return m_filteractive;
}

void BrowserPage::setstrd(bool on) {
    if (on == m_strd) return;
    std::vector<bool> old = m_cc;
    if (on) {
        m_cc.assign(26, false);
        // Entry 13 takes the tick of CC 130; ticks on numbers between the tens, such as 135, are
        // lost and do not return when switching back.
        for (int k = 0; k < 26; ++k) m_cc[std::size_t(k)] = old[std::size_t(10 * k)];
    } else {
        m_cc.assign(256, false);
        for (int k = 0; k < 26; ++k) m_cc[std::size_t(10 * k)] = old[std::size_t(k)];
    }
    m_strd = on;
}

void BrowserPage::uncheckzones() { m_zones.fill(false); }
void BrowserPage::uncheckccs() { std::fill(m_cc.begin(), m_cc.end(), false); }

void BrowserPage::emptyrow(int r) {
    rowview& v = m_rows[std::size_t(r)];
    v = rowview{};
    v.face.fill(true);
}

bool BrowserPage::loadpage(std::int64_t position, bool forward, TDateTime time) {
    const TDateTime now = this->now();
    // Calls that come too soon are dropped: with a delay of 200 ms, one made 150 ms after the last
    // returns false and leaves the page as it was. A set m_loadflag lets one call through
    // regardless and is then cleared.
    if (!m_loadflag && (now - m_lastload) * kMsPerDay < m_refreshdelay) return false;
    m_lastload = now;
    m_loadflag = false;
    if (!m_filteractive && !m_all) {
        m_all = true;
        if (allticked) allticked();
    }
    m_pending = false;
    m_atcurrent = false;
    if (m_can->readcan3(*m_current, 2, position, time) != 0 && !readedge(*m_current, forward)) {
        if (message) message(QStringLiteral("No CAN-file found!"));
        return false;
    }
    m_curpos = m_can->getpos();
    m_atcurrent = true;
    const int last = m_rowcount - 1;
    // A backward page is filled from the bottom: with ten rows it starts at row 9, and k = 1 to 8
    // leads up to row 1. The start row shows its frame unfiltered with count 0.
    const int start = forward ? 1 : last;
    const int step = forward ? 1 : -1;
    (forward ? m_row1 : m_lastrow) = anchor{m_curpos, m_current->rxtime};
    showrow(start, 0);
    bool runout = false;
    for (int k = 1; k <= m_rowcount - 2; ++k) {
        const int r = start + k * step;
        int count = 0;
        if (!runout) count = nextframe(forward);
        const anchor a{m_curpos, m_current->rxtime};
        if (r == 1) m_row1 = a;
        if (r == 2) m_row2 = a;
        if (r == last - 1) m_beforelast = a;
        if (r == last) m_lastrow = a;
        if (count > 0) {
            showrow(r, count);
        } else {
            emptyrow(r);
            runout = true;
        }
    }
    return true;
}

// Collects a run of equal frames into m_current and returns its length, 0 if nothing was found.
// For A A B it returns 2, m_current and m_curpos stay on the second A, and B waits in m_read for
// the next call.
int BrowserPage::nextframe(bool forward) {
    bool pending = m_pending;
    const bool atcurrent = m_atcurrent;
    m_pending = false;
    m_atcurrent = false;
    // If the last call ended at the end of the data or by timeout, the reader may stand past
    // m_current, so it is put back there before stepping on.
    if (!pending && !atcurrent && m_can->readcan3(*m_read, 2, m_curpos, m_current->rxtime) != 0) return 0;
    TDateTime deadline = now() + kSearchTimeout;
    int timeouts = 0;
    int count = 0;
    for (;;) {
        if (now() > deadline) {
            if (!m_all) {
                m_all = true;
                if (allticked) allticked();
            }
            if (status) status(QStringLiteral("Timeout"));
            deadline = now() + kSearchTimeout;
            // The first expiry turns m_all on if it was off, and each of the first two renews the
            // deadline; the third ends the search, which can thus last about three times
            // kSearchTimeout.
            if (timeouts >= 2) return count;
            ++timeouts;
        }
        if (pending) {
            pending = false;
        } else if (m_can->readcan3(*m_read, forward ? 3 : 1) != 0) {
            return count;
        }
        const canmsg3x& m = *m_read;
        if (m_trace) {
            // A frame outside the window stays pending, so further calls meet it again and end
            // without reading. Inside the window the trace id replaces the zone and CC ticks.
            if (m.rxtime > m_reqtime + kTraceWindow || m.rxtime < m_reqtime - kTraceWindow) {
                m_pending = true;
                return count;
            }
            if (!trid(m)) continue;
        } else if (!m_all && !zonefilter(m.sender >> 8, m.ccnr)) {
            continue;
        }
        if (lookup(m).Display == 0) continue;
        if (count > 0 && m_can->VglMSG(*m_current, m) != 0) {
            m_pending = true;
            return count;
        }
        ++count;
        take(m);
        m_curpos = m_can->getpos();
    }
}

void BrowserPage::showrow(int r, int count) {
    if (r < 1 || r >= m_rowcount) return;
    const canmsg3x& m = *m_current;
    rowview& v = m_rows[std::size_t(r)];
    // Every cell's text and colours are set below.
    v.empty = false;
    v.rowcolor = Qt::white;
    v.face.fill(false);
    const msgentry e = lookup(m);
    const QColor ebg = entrycolor(e.BC), efg = entrycolor(e.FC);
    // Bytes after the 26-byte head: length 30 gives 4 data cells, length 50 would give 24 and is
    // cut to the 10 there are.
    int n = int(m.len) - 26;
    if (n < 0 || n > 10) n = 10;
    const auto set = [&](int c, QString t, const QColor& bg = {}, const QColor& fg = {}) {
        v.text[std::size_t(c)] = std::move(t);
        v.bg[std::size_t(c)] = bg;
        v.fg[std::size_t(c)] = fg;
    };
    set(23, countnumber(static_cast<long long>(std::uint64_t(m_curpos) / 40)), Qt::white);
    if (r == m_markedrow) {
        if (hint) hint(QStringLiteral("CMD= d") + QString::number(m.cmd) + QStringLiteral(" / 0x") + hex2(m.cmd));
        if (m_handover) {
            // m is m_current itself, which the next row overwrites, so the receiver has to copy
            // what it wants to keep.
            if (handover) handover(m, m_curpos / 40, e);
            v.bg[23] = kYellow;
        }
    }
    const bytetexts& b = bytes();
    set(0, b.number[m.sender >> 8], kSilver);
    set(1, b.device[m.sender & 0xFF], kSilver);
    set(2, QStringLiteral("->"), kSilver);
    set(3, b.number[m.receiver >> 8], kSilver);
    set(4, b.device[m.receiver & 0xFF], kSilver);
    if (m.extra[1] == 255) set(5, QStringLiteral("--"), kSilver);
    else set(5, b.number[m.extra[1]], kSkyBlue);
    if (m.extra[0] == 255) set(6, QStringLiteral("--"), kSilver);
    else set(6, b.number[m.extra[0]], kYellow);
    set(7, entrytext(e), ebg, efg);
    for (int i = 0; i < n; ++i) set(kDataColumn + i, b.hex[m.data[i]], ebg, efg);
    // Passing the cell's own text back changes just the colours. For CCFilter 0x24 the shift gives
    // 2, so cell 10 turns yellow. The step must follow the data loop, which would recolour the
    // cell, and precede the blanking loop, which clears a mark beyond the frame's data.
    if (e.CCFilter & 4) set(kDataColumn + ((e.CCFilter >> 4) & 7), v.text[std::size_t(kDataColumn + ((e.CCFilter >> 4) & 7))], kYellow, Qt::black);
    if (e.CCFilter & 8) set(kDataColumn + (e.CCFilter >> 6), v.text[std::size_t(kDataColumn + (e.CCFilter >> 6))], kLightBlue, Qt::black);
    for (int c = kDataColumn + n; c <= 17; ++c) {
        set(c, QString(), QColor(), Qt::black);
        v.face[std::size_t(c)] = true;
    }
    QString letter = (m.flags & 1) ? QStringLiteral("L") : QStringLiteral("S");
    QColor ftbg;
    // Flags 2 gives X without colour, 3 gives Y on green, and 7 keeps the Y but turns aqua,
    // because that test comes last.
    if (m.flags & 2) {
        letter = (m.flags & 1) ? QStringLiteral("Y") : QStringLiteral("X");
        if (m.flags & 1) ftbg = kGreen;
    }
    if (m.flags & 4) ftbg = kAqua;
    set(18, letter, ftbg);
    set(19, b.number[m.prio]);
    if (count < 2) set(20, countnumber(count), Qt::white, Qt::black);
    else set(20, countnumber(count), kYellow, kRed);
    if (m.flags & 0x80) v.rowcolor = kRed;
    set(21, m_times.text(m.rxtime));
    set(22, b.padded[m.aux[0]] + u':' + b.padded[m.aux[1]] + u':' + b.padded[m.aux[2]]);
    set(24, channelclassname(m.chclass));
    set(25, b.number[m.chnum]);
    set(26, b.number[m.ccnr]);
}

bool BrowserPage::readedge(canmsg3x& msg, bool first) {
    if (m_can->readcan3(msg, first ? 0 : 4) == 0) return true;
    // Files that hold no record at the edge (old files emptied by hand, an hour just begun) are
    // passed over for the next one inwards; a torn or bad record there stays a failure.
    if (m_can->findcan(0.0, first ? 0 : 4, true) != 0) return false;
    bool passed = false;
    // An unknown size counts as 0, so such a file is skipped too. The loop ends at a file large
    // enough for a whole record, or fails when findcan has no further file.
    while (files::fileSize(m_can->foundPath()).value_or(0) < TQZ3xCAN::RecordSize) {
        if (m_can->findcan(0.0, first ? 3 : 1, true) != 0) return false;
        passed = true;
    }
    return passed && m_can->opencanfilebyname(m_can->foundPath()) == 0 &&
           m_can->readcan3(msg, first ? 2 : 5, 0, m_can->fileTime()) == 0;
}

bool BrowserPage::readnewest() {
    m_pending = false;
    m_atcurrent = false;
    TDateTime hour = 0.0;
    if (!(writerinclockfile(hour) && m_can->readcan3(*m_search, 5, 0, hour) == 0) && !readedge(*m_search, false))
        return false;
    m_searchpos = m_can->getpos();
    return true;
}

// The engine writes the file of its clock's hour. After the clock was set back that file is named
// before the last one, which no longer grows; a viewer's clock a little off the server's names a
// file that does not grow. So the file of this clock's hour is taken for the newest messages only
// once it grows (or appears) while the last file does not, and stays taken until the last file
// grows again; when the clock's hour turns, until the engine begins the next file.
bool BrowserPage::writerinclockfile(TDateTime& hour) {
    const auto changed = [](const QString& path, watchedfile& seen) {
        const std::int64_t size = std::int64_t(files::fileSize(path).value_or(0));
        const bool change = path != seen.path || size != seen.size;
        seen = {path, size};
        return change;
    };
    if (m_can->findcan(0.0, 4, true) != 0) return false;
    const QString last = m_can->foundPath();
    const bool lastchanged = changed(last, m_lastfile);
    const TDateTime t = now();
    const bool named = m_can->findcan(t, 2, true) == 0;
    const bool islast = named && m_can->foundPath() == last;
    const bool clockchanged = named && !islast && changed(m_can->foundPath(), m_clockfile);
    // The last file has priority: if both grew, it wins. That also holds on the first call, when
    // both are new, so the clock's file can be chosen from the second call on.
    if (lastchanged || islast) {
        m_inclockfile = false;
    } else if (clockchanged) {
        m_inclockfile = true;
        m_clockhour = t;
    }
    hour = m_clockhour;
    return m_inclockfile;
}

// Returns true on failure and false on success. The caller puts the wanted time into
// m_search->rxtime beforehand; the record found replaces it there, with its place in m_searchpos.
bool BrowserPage::searchtime() {
    m_pending = false;
    m_atcurrent = false;
    canmsg3x& s = *m_search;
    const TDateTime t = s.rxtime;
    const auto found = [&] {
        m_searchpos = m_can->getpos();
        return false;
    };
    if (m_can->readcan3(s, 2, 0, t) != 0) return true;
    const TDateTime q = s.rxtime;
    std::int64_t lo = m_can->getpos();
    if (t <= q) {
        // The record before may be nearer: wanted 10:00:00, first 10:00:05, previous 09:59:58, so
        // 5 s against 2 s picks the previous one. Otherwise the step back has moved the reader,
        // and the first record is read again before getpos.
        if (m_can->readcan3(*m_read, 1) == 0 && q - t > t - m_read->rxtime) {
            std::memcpy(&s, m_read.get(), std::max<std::size_t>(m_read->len, 26));
            s.ccnr = m_read->ccnr;
            return found();
        }
        if (m_can->readcan3(s, 2, 0, t) != 0) return true;
        return found();
    }
    if (m_can->readcan3(s, 5, 0, t) != 0) return true;
    const TDateTime rt = s.rxtime;
    std::int64_t hi = m_can->getpos();
    if (t >= rt) {
        if (m_can->readcan3(*m_read, 3) == 0 && t - rt > m_read->rxtime - t) {
            std::memcpy(&s, m_read.get(), std::max<std::size_t>(m_read->len, 26));
            s.ccnr = m_read->ccnr;
            return found();
        }
        if (m_can->readcan3(s, 5, 0, t) != 0) return true;
        return found();
    }
    int steps = 0;
    for (;;) {
        ++steps;
        // Halving in whole records keeps mid on a record boundary: 0 and 400 give 200. With
        // ascending times, lo stays before t and hi after it; once they are neighbours, as 0 and
        // 40, mid equals lo and the search ends on the last record before t.
        const std::int64_t mid = ((lo / 40 + hi / 40) >> 1) * 40;
        if (m_can->readcan3(s, 2, mid, t) != 0) return true;
        const std::int64_t at = m_can->getpos();
        if (at == lo) break;
        if (s.rxtime == t) return found();
        if (s.rxtime < t) lo = at;
        else hi = at;
    }
    if (info) info(QString::number(steps));
    return found();
}

// Walks back from the given record and keeps the earliest frame with the same trace id, so m_trid
// must be set before.
bool BrowserPage::findtrstart(std::int64_t position, TDateTime time) {
    m_pending = false;
    m_atcurrent = false;
    if (m_can->readcan3(*m_current, 2, position, time) != 0) {
        if (message) message(QStringLiteral("TR-Message not found! -> Close"));
        if (closeprogram) closeprogram();
        return false;
    }
    m_curpos = m_can->getpos();
    const std::uint32_t started = clock::tickCount();
    while (m_can->readcan3(*m_read, 1) == 0) {
        if (m_read->rxtime + kTraceLookBack < time) break;
        if (trid(*m_read)) {
            take(*m_read);
            m_curpos = m_can->getpos();
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. Testing after the match keeps a frame just found.
        if (clock::tickCount() - started >= kTraceSearchMs) break;
    }
    m_startpos = m_curpos;
    // nextframe centres its trace window on this time, so the window lies around the start frame
    // found, not around the requested time.
    m_reqtime = m_current->rxtime;
    return true;
}

}  // namespace kavlo::tracix
