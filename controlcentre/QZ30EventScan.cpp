#include "controlcentre/QZ30EventScan.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "controlcentre/QZ30StoreFaults.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

TEventScan* EventScan = nullptr;

namespace {

constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
constexpr std::uint32_t kCounterBits = 0x00FFFFFF;

std::uint8_t zoneOf(std::uint16_t address) {
    return std::uint8_t(address >> 8);
}

bool inStateSet(std::uint32_t s) {
    return s == 3 || s == 5 || s == 9;
}

}  // namespace

TEventScan::TEventScan(TQZFE& fe, QObject* parent)
    : QObject(parent),
      QZ3xCAN1(std::make_unique<TQZ3xCAN>()),
      m_fe(fe),
      m_active(std::make_unique<transport[]>(ActiveSlots + 1)),
      m_zone(std::make_unique<transport[]>(256)),
      m_startvalue(std::make_unique<std::int32_t[]>(65536)),
      m_msg(std::make_unique<canmsg3x>()) {
    std::fill(std::begin(m_enabled), std::end(m_enabled), true);
    setEndMark(0);
    Poller.setInterval(Interval);
    QObject::connect(&Poller, &QTimer::timeout, this, [this] { PollerTimer(); });
}

TEventScan::~TEventScan() {
    stop();
}

void TEventScan::start(const QString& datafolder) {
    QZ3xCAN1->init(datafolder, 0.0);
    // Without a data folder the bare file name would land in the current folder: no store then.
    const bool store = TQZ3xBasic::hasdatafolder(datafolder);
    QZ3xFahrt1.init(store ? datafolder + QStringLiteral("JobHist20.qzw") : QString());
    // CAN scan 1, which writes the events, starts after this.
    m_startEvents = m_fe.eventsizes();
    m_started = true;
    Poller.start();
}

void TEventScan::stop() {
    Poller.stop();
    m_started = false;
    QZ3xFahrt1.shutdown();
    QZ3xCAN1->shutdown();
}

void TEventScan::enablemodul(int module) {
    if (module >= 0 && module < 256) m_modul[module] = 1;
}

int TEventScan::activecount() const {
    int n = 0;
    for (int i = 0; i < m_end; ++i) n += (m_active[i].flags & fahrtflag::Active) ? 1 : 0;
    return n;
}

void TEventScan::setEndMark(int at) {
    // Only one mark: a stale one further up would end the scans early once the table grows past it.
    if (m_end != at && m_end <= ActiveSlots && !(m_active[m_end].flags & fahrtflag::Active))
        m_active[m_end].flags = 0;
    m_end = at;
    m_active[at].flags = EndMark;
}

// --- the tick ---

void TEventScan::PollerTimer() {
    if (!m_started) return;
    if (m_passRunning && m_passRunning()) {
        m_passSeen = true;
        return;
    }
    if (m_passSeen) {
        m_passSeen = false;
        takeoverconfirmmarks();
    }

    if (m_state == NotStarted) {
        std::fill(std::begin(m_enabled), std::end(m_enabled), true);
        m_state = FromFirstEvent;
        m_skipping = false;
        transport& first = m_active[0];
        if (newestrecord(first)) {
            if (first.flags & fahrtflag::Active)
                setEndMark(1);
            else
                setEndMark(0);
            eventdata ev{};
            std::int32_t recno = std::int32_t(first.eventno);
            int r = m_fe.readevent(ev, 2, QString(), first.regtime, recno);
            QString resumedIn = m_fe.eventdbname(first.regtime);
            if ((r != 0 || ev.time != first.regtime) && !m_fe.timecheck(first.regtime) &&
                first.regtime >= TQZFE::EarliestRecordTime) {
                // The registering event has the registration's time. A clock now set back further
                // than two days before it names the current month for that time: the event lies
                // in the file of its own month.
                const QString own = m_fe.datafile(QStringLiteral("Event-Data/") + TQZFE::owneventdbname(first.regtime));
                eventdata there{};
                std::int32_t at = std::int32_t(first.eventno);
                if (!own.isEmpty() && m_fe.readevent(there, 2, own, 0.0, at) == 0 && there.time == first.regtime) {
                    ev = there;
                    recno = at;
                    r = 0;
                    resumedIn = TQZFE::owneventdbname(first.regtime);
                }
            }
            if (r == 0) {
                m_recno = recno;
                m_state = Resumed;
                // The forward reads go on from here: the files named before this one are read as far
                // as they were when the scans started, those named after it (a clock set back before
                // the stop) as far as the history shows.
                std::map<QString, std::int64_t> taken = laterread(resumedIn);
                for (const auto& [name, size] : m_startEvents)
                    if (QString::compare(name, resumedIn) < 0) taken[name] = size;
                m_fe.followfrom(taken);
            } else if (m_fe.timecheck(first.regtime)) {
                // The registering event is gone (a damaged event file was cut, and CAN scan 1 may
                // write its events again): what happened up to that registration is in the
                // history already. A registration in the future would pass over every new event.
                m_skipping = true;
                m_skipUntil = first.regtime;
            }
        }
    }

    if (m_state == FromFirstEvent) {
        eventdata ev{};
        std::int32_t recno = m_recno;
        if (m_fe.readevent(ev, 0, QString(), 0.0, recno) != 0) return;
        m_recno = recno;
        m_state = Running;
        handle(ev, recno);
        return;
    }

    for (int i = 0; i < EventsPerTick; ++i) {
        eventdata ev{};
        std::int32_t recno = m_recno;
        if (m_fe.readevent(ev, 3, QString(), 0.0, recno) != 0) break;
        m_recno = recno;
        handle(ev, recno);
    }
}

bool TEventScan::newestrecord(transport& rec) {
    transport r;
    if (QZ3xFahrt1.readfahrt(r, 4) != 0) return false;
    const std::int64_t size = QFileInfo(QZ3xFahrt1.path()).size();
    const std::int64_t last = size / std::int64_t(kRec) * std::int64_t(kRec) - std::int64_t(kRec);
    const bool torn = size % std::int64_t(kRec) != 0;  // the last read was off the record grid
    if (torn || !TQZ3xFahrt::soundAt(r, last)) {
        // Garbage or a torn record at the end, in a file no server start has repaired: the newest
        // transport lies before it, the newest record on the grid included when the tail is torn.
        bool found = false;
        for (std::int64_t pos = torn ? last : last - std::int64_t(kRec); pos >= 0 && !found; pos -= kRec)
            found = QZ3xFahrt1.readfahrt(r, 2, std::uint32_t(pos)) == 0 && TQZ3xFahrt::soundAt(r, pos);
        if (!found) return false;
    }
    rec = r;
    return true;
}

std::map<QString, std::int64_t> TEventScan::laterread(const QString& resumed) {
    std::map<QString, std::int64_t> read;
    const QString folder = m_fe.datafile(QStringLiteral("Event-Data/"));
    const QStringList names = files::listFolder(folder, QStringLiteral("QZ20Events*"));
    if (folder.isEmpty() || names.isEmpty() || QString::compare(names.back(), resumed) <= 0) return read;
    // Every record names the event that made it (its number in the file of its registration time's
    // month, with that time). Walking back from the newest, the records of the resume's file come
    // first, then those made before the clock was set back; an earlier-named file ends the walk.
    std::map<QString, std::unique_ptr<QFile>> open;
    const auto namesItsEvent = [&](const QString& name, const transport& r) {
        auto& f = open[name];
        if (!f) {
            f = std::make_unique<QFile>(folder + name);
            if (!f->open(QIODevice::ReadOnly)) return false;
        }
        eventdata ev{};
        if (!f->isOpen() || !f->seek(qint64(r.eventno) * qint64(sizeof ev)) ||
            f->read(reinterpret_cast<char*>(&ev), sizeof ev) != qint64(sizeof ev))
            return false;
        const TDateTime t = ev.time;
        return TQZFE::isevent(ev) && t == r.regtime;
    };
    constexpr std::size_t kBlock = 256;
    std::vector<transport> recs(kBlock);
    const std::int64_t size = QFileInfo(QZ3xFahrt1.path()).size() / std::int64_t(kRec) * std::int64_t(kRec);
    for (std::int64_t end = size; end > 0;) {
        const std::int64_t from = std::max<std::int64_t>(0, end - std::int64_t(kBlock * kRec));
        const std::int64_t n = QZ3xFahrt1.readfahrts(recs.data(), std::size_t((end - from) / kRec), std::uint32_t(from));
        if (n <= 0) break;
        for (std::int64_t i = n - 1; i >= 0; --i) {
            const transport& r = recs[std::size_t(i)];
            const std::int64_t pos = from + i * std::int64_t(kRec);
            if (!TQZ3xFahrt::soundAt(r, pos) || !(r.regtime >= TQZFE::EarliestRecordTime)) continue;
            const QString name = TQZFE::owneventdbname(r.regtime);
            const int order = QString::compare(name, resumed);
            if (order < 0) return read;
            if (order == 0) continue;
            const std::int64_t after = (std::int64_t(r.eventno) + 1) * std::int64_t(sizeof(eventdata));
            auto known = read.find(name);
            if ((known == read.end() || after > known->second) && namesItsEvent(name, r)) read[name] = after;
        }
        end = from;
    }
    return read;
}

void TEventScan::handle(const eventdata& ev, std::int32_t recno) {
    if (m_skipping && !(ev.time > m_skipUntil)) return;
    if (m_enabled[ev.type]) m_enabled[ev.type] = processevent(ev, recno);
}

bool TEventScan::processevent(const eventdata& ev, std::int32_t recno) {
    const std::uint8_t Z = zoneOf(ev.address);
    const std::uint32_t v1 = std::uint32_t(ev.value1);
    const std::uint32_t v2 = std::uint32_t(ev.value2);
    switch (ev.type) {
        case 2: {  // command 150: the zone prepares a transport
            transport& z = m_zone[Z];
            z = transport{};
            z.lsdev = std::uint16_t((Z << 8) | ((v1 >> 8) & 0xFF));
            z.ledev = std::uint16_t((Z << 8) | (v1 & 0xFF));
            z.dest1 = v2 >> 16;
            z.origin = v2 & 0xFFFF;
            z.tan = 0;
            z.starttime = z.regtime = z.lasttime = ev.time;
            z.eventno = std::uint32_t(recno);
            z.result = -1;
            m_zonestate[Z] = 5;
            return true;
        }
        case 14: {  // command 16: the zone's transport has its TAN
            for (int i = 0; i < m_end; ++i) {
                const transport& s = m_active[i];
                if ((s.flags & fahrtflag::Active) && s.tan == v1 && zoneOf(s.lsdev) == Z) return true;
            }
            transport& z = m_zone[Z];
            z.tan = v1;
            z.starttime = z.regtime = z.lasttime = ev.time;
            z.eventno = std::uint32_t(recno);
            z.result = -1;
            z.lsdev = std::uint16_t((Z << 8) | (z.lsdev & 0xFF));
            transport rec = z;  // the zone's record stays the prepared one, without file links
            appendactive(rec);
            return true;
        }
        case 16:
            datamessage(ev, recno, '1');
            return true;
        case 17:
            datamessage(ev, recno, '2');
            return true;
        case 22:
            datamessage(ev, recno, '3');
            return true;
        case 4:
            closeactive(ev);
            return true;
        case 11:
            zonestatechange(ev);
            return true;
        case 18:
            setarrived(ev);
            return true;
        case 6:
            setresult(Z, std::uint8_t(v1 & 0xFF), v2);
            return true;
        case 9:
            setcids(ev);
            return true;
        case 23:
            endreport(ev, recno);
            return true;
        case 26:
            dovan(ev);
            return true;
        case 27:
            confirmtransport(ev, recno);
            return true;
        case 28:
            settanvalue(ev);
            return true;
        case 29:
            m_startvalue[ev.address] = ev.value1;
            return true;
        case 30:
            m_zone[Z].fahrttyp = std::uint8_t(v1 & 0xFF);
            return true;
        default:
            return false;
    }
}

// --- transport data messages ---

void TEventScan::datamessage(const eventdata& ev, std::int32_t recno, char kind) {
    canmsg3x& m = *m_msg;
    if (QZ3xCAN1->readcan3(m, 2, ev.msgpos, ev.time) != 0) return;
    if ((m.sender & 0xFF) != 0) return;
    // The position must still lead to a transport data message of this kind: a stale or foreign
    // position would put another message's fields into the record.
    if ((m.cmd != 200 && m.cmd != 201) || m.len < 27 || m.data[0] != std::uint8_t(kind)) return;

    transport W = TQZ3xFahrt::BlockToFDat(m);
    const std::int32_t start = m_startvalue[W.gsdev];

    if (kind == '1' || kind == '2') {
        if (!m_fe.timecheck(W.starttime)) {
            W.starttime = ev.time;
            const std::uint32_t at = QZ3xFahrt1.getTANindex(W.tan);
            transport r;
            if (at != TQZ3xFahrt::NotIndexed && QZ3xFahrt1.readfahrt(r, 2, at) == 0) {
                W.starttime = r.starttime;
                transport p;
                // A link names another transport's record after a cut tail was appended again.
                if (r.prev != r.offset && QZ3xFahrt1.readfahrt(p, 2, r.prev) == 0 && p.tan == r.tan)
                    W.starttime = p.starttime;
            }
        }
        if (kind == '1') {
            W.regtime = ev.time;
            W.eventno = std::uint32_t(recno);
            if (m_modul[0] && m_kelmar) m_kelmar->writeprobe(W.uidsend, ev.time);
        }
        W.lasttime = ev.time;
        if (start > 0) W.startvalue = std::uint32_t(start);
        updatefromfdat(W, kind);
        m_zone[zoneOf(m.sender)].tan = W.tan;
        return;
    }

    // Kind "3": the controller's own end of the transport.
    if ((W.tan & kCounterBits) == 0) return;
    if (!m_fe.timecheck(W.starttime)) W.starttime = ev.time;
    W.regtime = W.lasttime = ev.time;
    W.eventno = std::uint32_t(recno);
    if (start > 0) W.startvalue = std::uint32_t(start);
    W.result = -2;
    W.flags = fahrtflag::Closed;
    const std::uint32_t at = QZ3xFahrt1.getTANindex(W.tan);
    if (at != TQZ3xFahrt::NotIndexed) {
        transport r;
        if (QZ3xFahrt1.readfahrt(r, 2, at) != 0 || !(r.flags & fahrtflag::ClosedByEnd)) return;
        W.flags |= fahrtflag::ClosedByEnd;
    }
    appendclosed(W);
}

void TEventScan::updatefromfdat(transport& W, char kind) {
    const std::uint8_t zone = zoneOf(W.lsdev);
    bool matched = false;
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || s.tan != W.tan || zoneOf(s.lsdev) != zone) continue;
        matched = true;
        s.starttime = W.starttime;
        if (kind == '1') {
            s.regtime = W.regtime;
            s.eventno = W.eventno;
        }
        s.lasttime = W.lasttime;
        s.origin = W.origin;
        s.dest1 = W.dest1;
        s.dest2 = W.dest2;
        s.dest3 = W.dest3;
        s.fahrttyp = W.fahrttyp;
        s.fdversion = W.fdversion;
        s.startvalue = W.startvalue;
        s.dest1m = W.dest1m;
        s.lsdev = W.lsdev;
        s.gsdev = W.gsdev;
        s.ledev = W.ledev;
        s.gedev = W.gedev;
        s.cid0 = W.cid0;
        if (W.fdversion >= 5) s.cid1 = W.cid1;
        s.uidsend = W.uidsend;
        s.uidrec = W.uidrec;
        s.errdev = W.errdev;
        s.srprio = W.srprio;
        s.srspeed = W.srspeed;
        s.ststat = W.ststat;
        s.lsslotv = W.lsslotv;
        s.runstat = W.runstat;
        s.backreason = W.backreason;
        editfahrt(s);
    }
    if (!matched && kind == '1') {
        W.result = -1;
        appendactive(W);
    }
}

// --- the active table ---

int TEventScan::writefahrt(transport& rec) {
    errno = 0;
    const int r = QZ3xFahrt1.writefahrt(rec);
    return noted(r, errno);
}

int TEventScan::editfahrt(const transport& rec) {
    errno = 0;
    const int r = QZ3xFahrt1.editfahrt(rec);
    return noted(r, errno);
}

int TEventScan::noted(int result, int err) {
    if (result == 0) StoreFaults::instance().written(StoreFaults::History);
    else StoreFaults::instance().failed(StoreFaults::History, QZ3xFahrt1.path(), err);
    return result;
}

void TEventScan::appendactive(transport& rec) {
    // The file copy carries the active mark from the start, so that a restart before its first
    // rewrite still finds the newest transport active.
    int free = -1;
    for (int i = 0; i < ActiveSlots; ++i) {
        if (!(m_active[i].flags & fahrtflag::Active)) {
            free = i;
            break;
        }
    }
    const std::uint16_t flags = rec.flags;
    if (free >= 0) rec.flags = fahrtflag::Active;
    if (writefahrt(rec) != 0) {
        // Not in the file: an active copy would later be rewritten over whatever gets this offset.
        rec.flags = flags;
        return;
    }
    if (free >= 0) addactive(rec);
}

void TEventScan::appendclosed(transport& rec) {
    // The newest record of its chain has no next one, and an untracked record is not active.
    rec.next = 0;
    rec.flags &= std::uint16_t(~fahrtflag::Active);
    if (writefahrt(rec) != 0 || rec.prev == rec.offset) return;
    // The store linked the TAN's previous record forward in the file; a running transport's copy in
    // the table must learn it too, or its next rewrite cuts the chain again.
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if ((s.flags & fahrtflag::Active) && s.offset == rec.prev) s.next = rec.offset;
    }
}

int TEventScan::addactive(const transport& rec) {
    int slot = -1;
    int highest = -1;
    for (int i = 0; i < ActiveSlots; ++i) {
        const bool used = m_active[i].flags & fahrtflag::Active;
        if (!used && slot < 0) {
            slot = i;
            highest = std::max(highest, i);
        } else if (used) {
            highest = i;
        }
    }
    if (slot < 0) return -1;
    m_active[slot] = rec;
    m_active[slot].flags = fahrtflag::Active;
    setEndMark(highest + 1);
    if (rec.prev != rec.offset) {
        for (int i = 0; i < m_end; ++i) {
            transport& s = m_active[i];
            if (i != slot && (s.flags & fahrtflag::Active) && s.offset == rec.prev) s.next = rec.offset;
        }
    }
    return slot;
}

void TEventScan::closeactive(const eventdata& ev) {
    const std::uint8_t Z = zoneOf(ev.address);
    const bool zonewide = ev.type == 11;
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || zoneOf(s.lsdev) != Z) continue;
        if (zonewide) {
            if (s.fahrttyp == 18 || s.fahrttyp == 20) continue;
        } else if (s.tan != std::uint32_t(ev.value1)) {
            continue;
        }
        s.flags &= std::uint16_t(~fahrtflag::Active);
        s.lasttime = ev.time;
        s.flags |= zonewide ? std::uint16_t(fahrtflag::Closed | fahrtflag::ClosedByZone) : fahrtflag::Closed;
        editfahrt(s);
        if ((s.flags & fahrtflag::Arrived) && m_messenger) m_messenger->arrivalmail(s);
        s.flags = 0;
    }
}

void TEventScan::zonestatechange(const eventdata& ev) {
    const std::uint8_t Z = zoneOf(ev.address);
    const std::uint32_t now = std::uint32_t(ev.value1);
    const std::uint32_t old = m_zonestate[Z];
    const bool changed = now != old && !(inStateSet(now) && inStateSet(old));
    if (changed && (inStateSet(now) || inStateSet(old))) closeactive(ev);
    m_zonestate[Z] = now;
}

void TEventScan::setarrived(const eventdata& ev) {
    const std::uint8_t Z = zoneOf(ev.address);
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || zoneOf(s.lsdev) != Z || s.tan != std::uint32_t(ev.value1))
            continue;
        s.lasttime = ev.time;
        s.flags |= fahrtflag::Arrived;
        editfahrt(s);
    }
}

void TEventScan::setresult(std::uint8_t zone, std::uint8_t code, std::uint32_t tan) {
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || zoneOf(s.lsdev) != zone) continue;
        if (code == 'W') s.flags |= fahrtflag::ResultW;
        if (tan != 0 && s.tan != tan) continue;
        if (s.result < 0) {
            s.result = code;
            editfahrt(s);
        }
    }
}

void TEventScan::setcids(const eventdata& ev) {
    const std::uint8_t Z = zoneOf(ev.address);
    const std::uint32_t v2 = std::uint32_t(ev.value2);
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || zoneOf(s.lsdev) != Z) continue;
        bool changed = false;
        switch (ev.value1) {
            case 64:
                if (s.lsdev == ev.address && (s.cid0 == 0 || s.cid0 == 0xFFFFFFFF)) {
                    s.cid0 = v2;
                    changed = true;
                }
                break;
            case 80:
                if (s.fdversion < 5 && s.ledev == ev.address) {
                    s.cid1 = v2;
                    changed = true;
                }
                break;
            case 128:
                if (s.uidsend == 0 || s.uidsend == 0xFFFF) {
                    s.uidsend = std::uint16_t(v2 & 0xFFFF);
                    changed = true;
                }
                break;
            default:
                break;
        }
        if (changed) editfahrt(s);
    }
}

void TEventScan::settanvalue(const eventdata& ev) {
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || s.tan != std::uint32_t(ev.value1)) continue;
        s.tanvalue = std::uint16_t(std::uint32_t(ev.value2) & 0xFFFF);
        editfahrt(s);
        return;
    }
}

// --- records the scan does not track ---

bool TEventScan::inFile(std::uint32_t offset) {
    // Checked first: a positioned read of an offset past the end waits for a writer.
    return std::int64_t(offset) + kRec <= QFileInfo(QZ3xFahrt1.path()).size();
}

void TEventScan::confirmtransport(const eventdata& ev, std::int32_t recno) {
    const std::uint32_t tan = std::uint32_t(ev.value1);
    const std::uint32_t at = std::uint32_t(ev.value2);
    for (int i = 0; i < m_end; ++i) {
        const transport& s = m_active[i];
        if ((s.flags & fahrtflag::Active) && s.tan == tan) return;  // still running
    }
    if (at % kRec != 0 || !inFile(at)) return;
    transport R;
    if (QZ3xFahrt1.readfahrt(R, 2, at) != 0 || R.tan != tan) return;
    if (!(R.flags & (fahrtflag::Closed | fahrtflag::ClosedByZone))) return;
    if (R.flags & (fahrtflag::ManConfirm | fahrtflag::ConfirmAsk)) return;
    if (R.next != 0 && inFile(R.next)) {
        transport N;
        // Only a record of the same TAN is this transport's next leg: after a cut tail was
        // appended again, the link may name another transport's record.
        if (QZ3xFahrt1.readfahrt(N, 2, R.next) == 0 && N.tan == tan &&
            (N.flags & (fahrtflag::Arrived | fahrtflag::ManConfirm | fahrtflag::ConfirmAsk)))
            return;
    }
    R.flags |= fahrtflag::Closed | fahrtflag::ManConfirm;
    R.regtime = R.lasttime = ev.time;
    R.eventno = std::uint32_t(recno);
    appendclosed(R);
}

void TEventScan::endreport(const eventdata& ev, std::int32_t recno) {
    const std::uint32_t tan = std::uint32_t(ev.value1);
    if ((tan & kCounterBits) == 0) return;
    const std::uint32_t at = QZ3xFahrt1.getTANindex(tan);
    if (at == TQZ3xFahrt::NotIndexed) {
        transport r{};
        r.tan = tan;
        r.eventno = std::uint32_t(recno);
        r.result = -2;
        r.starttime = r.regtime = r.lasttime = ev.time;
        r.flags = fahrtflag::Closed | fahrtflag::ClosedByEnd;
        appendclosed(r);
        return;
    }
    transport r;
    if (QZ3xFahrt1.readfahrt(r, 2, at) != 0) return;
    if (zoneOf(r.lsdev) != zoneOf(ev.address)) return;
    r.flags |= fahrtflag::Closed | fahrtflag::ClosedByEnd;
    r.lasttime = ev.time;
    // The new record is registered by this report: a restart resumes after it, not after the
    // event of the record it continues (which would append it once more).
    r.regtime = ev.time;
    r.eventno = std::uint32_t(recno);
    appendclosed(r);
}

void TEventScan::dovan(const eventdata& ev) {
    if (!m_dovan) return;
    const std::uint8_t Z = zoneOf(ev.address);
    const std::uint32_t v1 = std::uint32_t(ev.value1);
    const std::uint32_t v2 = std::uint32_t(ev.value2);
    switch (v1 & 0xFF) {
        case 0:
            m_dovan->setcounter(Z, v2 >> 16, v2 & 0xFFFF);
            break;
        case 1:
            m_dovan->resetcounter(Z, ev.time);
            break;
        case 2:
            m_dovan->setmode(std::uint8_t((v1 >> 8) & 0xFF), ev.time);
            break;
        default:
            break;
    }
}

void TEventScan::takeoverconfirmmarks() {
    const std::int64_t size = QFileInfo(QZ3xFahrt1.path()).size();
    for (int i = 0; i < m_end; ++i) {
        transport& s = m_active[i];
        if (!(s.flags & fahrtflag::Active) || std::int64_t(s.offset) + kRec > size) continue;
        transport r;
        if (QZ3xFahrt1.readfahrt(r, 2, s.offset) == 0 && r.offset == s.offset && r.tan == s.tan)
            s.flags |= std::uint16_t(r.flags & fahrtflag::ManConfirm);
    }
}

}  // namespace kavlo
