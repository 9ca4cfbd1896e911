#include "controlcentre/QZ30CANscan1Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "controlcentre/QZ30LinvarThread.h"
#include "controlcentre/QZ30StoreFaults.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

namespace {

constexpr int kRecord = TQZ3xCAN::RecordSize;
constexpr std::uint8_t kLongFrame = 0x01;
constexpr std::uint8_t kLocalPrio = 10;
// The decoder looks at no data byte beyond this one.
constexpr int kDataSeen = 16;

inline std::uint32_t be32(const std::uint8_t* d) {
    return (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) | (std::uint32_t(d[2]) << 8) | d[3];
}
inline std::uint32_t le16(std::uint8_t a, std::uint8_t b) {
    return std::uint32_t(a) | (std::uint32_t(b) << 8);
}
inline std::uint32_t hi16(std::uint8_t a, std::uint8_t b) {
    return (std::uint32_t(a) << 8) | b;
}

}  // namespace

// The data bytes of `m` as far as the decoder reads them; bytes past the data length read as 0,
// never as what an earlier, longer message left in the buffer.
struct CANscan1::MsgData {
    int n = 0;
    std::uint8_t d[kDataSeen] = {};
    explicit MsgData(const canmsg3x& m) {
        n = std::clamp(int(m.len) - 26, 0, int(sizeof m.data));
        std::memcpy(d, m.data, std::size_t(std::min(n, kDataSeen)));
    }
};

template <class T>
CANscan1::Table<T> CANscan1::zeroedTable(std::size_t n) {
    // calloc: the zero pages cost nothing until a device writes into them.
    auto* p = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return Table<T>(p);
}

CANscan1::CANscan1(TQZFE& fe)
    : Thread("CANscan1"),
      m_fe(fe),
      m_msg(std::make_unique<canmsg3x>()),
      m_reported(zeroedTable<std::uint8_t>(65536)),
      m_armed(zeroedTable<std::uint8_t>(65536)),
      m_params(zeroedTable<std::array<std::uint8_t, 256>*>(65536)) {
    std::memset(m_msg.get(), 0, sizeof(canmsg3x));
    std::fill(std::begin(m_decode), std::end(m_decode), true);
}

CANscan1::~CANscan1() {
    stop();
}

void CANscan1::storeevent(eventdata& ev) {
    errno = 0;
    if (m_fe.writeevent(ev) == 0) {
        StoreFaults::instance().written(StoreFaults::Events);
        return;
    }
    const int err = errno;
    StoreFaults::instance().failed(StoreFaults::Events,
                                   m_fe.datafile(QStringLiteral("Event-Data/") + m_fe.eventdbname(ev.time)), err);
}

void CANscan1::event(std::uint16_t address, std::uint8_t type, std::uint32_t value1, std::uint32_t value2) {
    eventdata ev{};
    ev.address = address;
    ev.type = type;
    ev.value1 = std::int32_t(value1);
    ev.value2 = std::int32_t(value2);
    ev.msgpos = m_msgpos;
    ev.time = m_msg->rxtime;
    storeevent(ev);
}

void CANscan1::execute() {
    auto can = std::make_unique<TQZ3xCAN>();
    can->init(m_fe.getdbdir(), TQZFE::EarliestRecordTime);
    if (m_startSizes) can->followfrom(std::move(*m_startSizes));

    bool decodeFirst = false;
    if (findstart(*can, decodeFirst)) {
        m_following.store(true, std::memory_order_release);
        if (decodeFirst) handlemsg();
        std::uint32_t stepsBack = can->stepsBack();
        while (!terminated()) {
            // Counted before the read: a message appended after it ends the idle sleep at once.
            const std::uint64_t seen = can3appended().count();
            int r = 1;
            try {
                r = can->readcan3(*m_msg, 3);
                if (can->stepsBack() != stepsBack) {
                    // Once per step: the operator sees why the hourly files no longer follow their names.
                    stepsBack = can->stepsBack();
                    can->logfile(QStringLiteral("Kavlo3x-Log"),
                                 QStringLiteral("Clock set back: messages go on in ") + can->stepBackTo() +
                                     QStringLiteral(" after ") + can->stepBackFrom());
                }
                if (r == 0) {
                    m_msgpos = std::uint32_t(can->getpos());
                    handlemsg();
                }
            } catch (...) {
                // One message that cannot be read or decoded must not end the scan.
                r = 0;
            }
            // Caught up while this process's engine writes the files: its next append ends the sleep.
            const bool caughtup = r == 2 && can->badCount() == 0 && can3writtenhere();
            if (r != 0) sleepFor(caughtup ? m_idlesleep * CaughtUpFactor : m_idlesleep, can3appended(), seen);
        }
    }
    can->shutdown();
}

bool CANscan1::findstart(TQZ3xCAN& can, bool& decodeFirst) {
    // At the message of the newest event: it has been decoded already.
    if (lastdecoded(can)) {
        m_msgpos = std::uint32_t(can.getpos());
        decodeFirst = false;
        return true;
    }
    while (!terminated()) {
        if (oldestmessage(can) == 0) {
            // Nothing of it has been decoded yet, its first message included.
            m_msgpos = std::uint32_t(can.getpos());
            decodeFirst = true;
            return true;
        }
        m_startRetries.fetch_add(1, std::memory_order_relaxed);
        sleepFor(250);
    }
    return false;
}

bool CANscan1::lastdecoded(TQZ3xCAN& can) {
    // A power loss leaves the tails of the event file and of the CAN3 file where the last writes
    // were: fill records, or events whose messages are gone. Starting at the oldest CAN3 file then
    // would write every event again, so walk back to the newest event whose own message is still
    // there (its position holds a message of its time). Every event after it has lost its message,
    // and every message after that one whose event was written is among them: decoding resumes
    // after it, and nothing is written twice. Numbered reads: a bad record is stepped over.
    if (can.findcan(0.0, 0, true) != 0) return false;
    const QString oldest = can.foundName();
    QString path;
    if (m_fe.findevent(4, path, 0.0) != 0) return false;
    for (;;) {
        const std::int64_t records = files::fileSize(path).value_or(0) / std::int64_t(sizeof(eventdata));
        for (std::int64_t n = records - 1; n >= 0; --n) {
            if (terminated()) return false;
            eventdata ev{};
            std::int32_t recno = std::int32_t(n);
            if (m_fe.readevent(ev, 2, path, 0.0, recno) != 0) continue;
            if (can.readcan3(*m_msg, 2, std::int64_t(ev.msgpos), ev.time) == 0 && m_msg->rxtime == ev.time) {
                decodedlater(can, path, n);
                return true;
            }
            // Older than every CAN3 file: so are the events before it, and no message there has
            // been decoded yet.
            if (m_fe.timecheck(ev.time) && can.candbname(ev.time, true) < oldest) return false;
        }
        if (m_fe.findevent(1, path, 0.0) != 0) return false;
    }
}

void CANscan1::decodedlater(TQZ3xCAN& can, QString path, std::int64_t n) {
    // With the clock set back before the stop, files named after the resume point were decoded
    // too (before the step), and the clock may since have been put right: the engine appends to
    // such a file again. Their events, written before the ones of the resume point, tell how far
    // each was decoded. The walk ends at the first event of a file named before the resume point's.
    const QString resume = can.candbname(m_msg->rxtime, true);
    std::map<QString, std::int64_t> decoded;
    for (;;) {
        for (--n; n >= 0; --n) {
            if (terminated()) return;
            eventdata ev{};
            std::int32_t recno = std::int32_t(n);
            if (m_fe.readevent(ev, 2, path, 0.0, recno) != 0) continue;
            const QString name = can.candbname(ev.time, true);
            if (name < resume) break;
            if (name == resume) continue;
            std::int64_t& to = decoded[name];
            to = std::max(to, std::int64_t(ev.msgpos) + kRecord);
        }
        if (n >= 0 || m_fe.findevent(1, path, 0.0) != 0) break;
        n = files::fileSize(path).value_or(0) / std::int64_t(sizeof(eventdata));
    }
    for (const auto& [name, to] : decoded) can.settaken(name, to);
}

int CANscan1::oldestmessage(TQZ3xCAN& can) {
    int r = can.readcan3(*m_msg, 0);
    if (r == 0 || r == 1 || r == 2) return r;
    // The oldest file begins with a record that is no message (damaged, or cut short by a crash):
    // waiting for it to become one would stop the scan for good, so take the first good message
    // after it, in this file or a later one.
    TDateTime hour = can.fileTime();
    std::int64_t p = kRecord;
    while (!terminated()) {
        r = can.readcan3(*m_msg, 2, p, hour);
        if (r == 0) return 0;
        if (r == 6) {
            p += kRecord;
            continue;
        }
        if (r == 2) return 2;  // a record is being completed: read it on the next try
        // Past this file's end: on to the next one.
        if (can.findcan(hour, 2, true) != 0 || can.findcan(0.0, 3, true) != 0) return 2;
        if (can.opencanfilebyname(can.foundPath()) != 0) return 1;
        hour = can.fileTime();
        p = 0;
    }
    return 1;
}

void CANscan1::handlemsg() {
    const canmsg3x& m = *m_msg;
    m_zone = std::uint8_t(m.sender >> 8);
    if (m.flags & TQZ3xCAN::FlagErroneous) return;
    if (m.prio == kLocalPrio && (m.flags & kLongFrame) && m_zone == 0) {
        decodelocalmsg();
        return;
    }
    if (m_decode[m.cmd]) m_decode[m.cmd] = decodemsg();
}

void CANscan1::decodelocalmsg() {
    const canmsg3x& m = *m_msg;
    if (m.cmd != 155) return;
    const MsgData x(m);
    const std::uint8_t* d = x.d;
    switch (d[0]) {
        case 0:
            event(d[1], 27, be32(d + 2), be32(d + 6));
            break;
        case 1:
            event(std::uint16_t(hi16(d[1], d[2])), 29, be32(d + 3), 0);
            break;
        default:
            break;
    }
}

bool CANscan1::decodemsg() {
    canmsg3x& m = *m_msg;
    const std::uint8_t zone = std::uint8_t(m.sender >> 8);
    if ((m.receiver >> 8) == 0) m.receiver = std::uint16_t((zone << 8) | (m.receiver & 0xFF));

    const MsgData x(m);
    const int n = x.n;
    const std::uint8_t* d = x.d;
    const std::uint16_t sender = m.sender;
    const std::uint16_t receiver = m.receiver;
    const std::uint8_t senderDev = std::uint8_t(sender & 0xFF);
    const std::uint8_t receiverDev = std::uint8_t(receiver & 0xFF);
    const std::uint16_t zoneAddr = std::uint16_t(zone << 8);

    switch (m.cmd) {
        case 5:
            if (senderDev == 0) event(receiver, 3, d[0], 0);
            return true;
        case 8:
            if ((m_reported[sender] & d[0]) == 0) event(sender, 5, d[0], 1);
            return true;
        case 10:
            event(sender, 0, hi16(d[0], d[1]), d[2]);
            return true;
        case 16:
            if (senderDev == 0 && (receiverDev == 255 || receiverDev == 252))
                event(zoneAddr, 14, be32(d + 2), 0);
            return true;
        case 20:
            if (d[0] & 0x10) event(sender, 8, d[0], 0);
            return true;
        case 29:
            if (n == 1) m.data[1] = 0;  // a bare place report is sub-code 0
            switch (d[1]) {
                case 0:
                    event(sender, 1, d[0], 0);
                    break;
                case 1:
                    event(receiver, 24, 0, 0);
                    break;
                case 2:
                    event(sender, 25, be32(d + 2), 0);
                    break;
                case 16:
                    event(sender, 23, be32(d + 2), 0);
                    break;
                default:
                    break;
            }
            return true;
        case 50:
            event(zoneAddr, 7, d[0], n > 2 ? std::uint32_t(d[2]) + 256 : 0);
            return true;
        case 55: {
            const std::uint32_t v1 = (d[0] == 128 && senderDev != 0) ? 129 : d[0];
            std::uint32_t v2 = 0;
            if (d[0] == 4)
                v2 = le16(d[3], d[4]);
            else if (d[0] == 48 || d[0] == 64 || d[0] == 80 || d[0] == 128)
                v2 = hi16(d[1], d[2]);
            event(sender, 9, v1, v2);
            return true;
        }
        case 71:
            if (d[0] != m_laststate[zone]) event(zoneAddr, 11, d[0], le16(d[1], d[2]));
            m_laststate[zone] = d[0];
            return true;
        case 81:
            event(sender, 10, 0, 0);
            return true;
        case 140:
            event(sender, 26, le16(d[0], d[1]), be32(d + 2));
            return true;
        case 150:
            event(zoneAddr, 2, hi16(d[0], d[1]), be32(d + 2));
            return true;
        case 151:
            event(zoneAddr, 4, be32(d + 1), 0);
            return true;
        case 152:
            event(zoneAddr, 6, d[0], n >= 5 ? be32(d + 1) : 0);
            return true;
        case 155:
            decode155(m, x, zone);
            return true;
        case 165:
            if (m.chclass == 1) event(zoneAddr, 18, be32(d), 0);
            return true;
        case 200:
        case 201: {
            if (m.chclass != 1) return true;
            std::uint8_t type = 0;
            switch (d[0]) {
                case '1':
                    type = 16;
                    break;
                case '2':
                    type = 17;
                    break;
                case '3':
                    type = 22;
                    break;
                case 96:
                    type = 19;
                    break;
                case 97:
                    type = 20;
                    break;
                default:
                    return true;
            }
            const DateTimeParts t = decodeDateTime(m.rxtime);
            const std::uint32_t v2 = (std::uint32_t(std::uint8_t(t.year - 2000)) << 24) |
                                     (std::uint32_t(t.month) << 16) | (std::uint32_t(t.day) << 8) |
                                     std::uint32_t(t.hour);
            event(sender, type, m_msgpos, v2);
            return true;
        }
        default:
            return false;
    }
}

void CANscan1::decode155(const canmsg3x& m, const MsgData& x, std::uint8_t zone) {
    const int n = x.n;
    const std::uint8_t* d = x.d;
    const std::uint16_t sender = m.sender;
    const std::uint16_t zoneAddr = std::uint16_t(zone << 8);
    switch (d[0]) {
        case 0: {
            auto*& block = m_params[sender];
            if (d[3] != (block ? (*block)[d[1]] : 0)) {
                if (!block)
                    block =
                        m_paramBlocks.emplace_back(std::make_unique<std::array<std::uint8_t, 256>>()).get();
                std::uint8_t& param = (*block)[d[1]];
                std::uint32_t v2 = le16(d[2], d[3]);
                if (n > 4) v2 |= std::uint32_t(d[4]) << 16;
                v2 |= n > 5 ? std::uint32_t(d[5]) << 24 : 0xFF000000u;
                event(sender, 32, d[1], v2);
                param = d[3];
            }
            break;
        }
        case 64:
        case 65:
            event(sender, 21, d[1], 0);
            break;
        case 68: {
            const std::uint16_t target = std::uint16_t(zoneAddr | d[2]);
            m_reported[target] |= d[3];
            if (m_armed[target] & d[3])
                event(target, 5, d[3], (std::uint32_t(d[1]) << 8) + d[4]);
            else
                m_armed[target] |= d[3];
            break;
        }
        case 80:
            event(zoneAddr, 30, d[1], 0);
            break;
        case 84:
            event(zoneAddr, 31, hi16(d[1], d[2]), 0);
            break;
        case 97:
            event(sender, 28, be32(d + 1), (std::uint32_t(d[5]) << 8) + d[6]);
            break;
        default:
            break;
    }
}

}  // namespace kavlo
