#include <QByteArray>
#include <QLatin1String>
#include <cstring>

#include "controlcentre/QZ30LinvarThread.h"
#include "shared/QZ30Setup.h"

namespace kavlo {

namespace {

constexpr std::uint8_t CmdStatus = 71;
constexpr std::uint8_t CmdNameRequest = 153;
constexpr std::uint8_t CmdNameReply = 154;
constexpr std::uint8_t CmdRouting = 164;
constexpr std::uint8_t CmdKeepAlive = 254;
constexpr std::uint16_t HeadLen = 26;
constexpr std::uint16_t ErrorLen = 38;
// Frames of one block or datagram are taken out for at most this long.
constexpr std::uint32_t FrameLimitMs = 100;
constexpr qsizetype NameLimit = 240;
constexpr std::uint8_t Ack[4] = {0x04, 0x00, 0x00, 0x00};

bool erroneous(const canmsg3x& m) {
    return (m.flags & TQZ3xCAN::FlagErroneous) != 0;
}

std::uint8_t zoneof(std::uint16_t address) {
    return static_cast<std::uint8_t>(address >> 8);
}

// Length of the longest start of `utf` of at most `limit` bytes that ends between two characters.
// uni2utf writes a character beyond the 16-bit range as two three-byte halves; the first half
// (ED A0..AF xx) is no character without the second.
qsizetype cututf8(const QByteArray& utf, qsizetype limit) {
    if (utf.size() <= limit) return utf.size();
    const auto* p = reinterpret_cast<const unsigned char*>(utf.constData());
    qsizetype n = limit;
    while (n > 0 && (p[n] & 0xC0) == 0x80) --n;
    if (n >= 3 && p[n - 3] == 0xED && (p[n - 2] & 0xF0) == 0xA0) n -= 3;
    return n;
}

// The message recorded for a block the ring refused or a framing error.
void builderror(canmsg3x& m, std::uint8_t ccnr, TQZ3xCAN& codec) {
    std::memset(&m, 0, ErrorLen);
    m.len = ErrorLen;
    m.flags = TQZ3xCAN::FlagErroneous;
    m.rxtime = clock::now();
    m.ccnr = ccnr;
    m.chksum = codec.calccanchecksum(m);
}

}  // namespace

void TQZ30LinvarThread::setnames(std::shared_ptr<const TSetup> names) {
    {
        std::lock_guard<std::mutex> guard(m_enginelock);
        m_names.swap(names);
    }
    // The previous copy is released here, outside the lock.
}

bool TQZ30LinvarThread::linkexists(int i) const {
    return i > 0 && i < LinkCount && m_links[std::size_t(i)].link != nullptr;
}

void TQZ30LinvarThread::learnroute(std::uint8_t zone, int i) {
    // Only a configured controller's link can serve a zone.
    if (linkexists(i)) m_route[zone] = static_cast<std::uint8_t>(i);
}

void TQZ30LinvarThread::tcpdatain(int i, std::span<const std::uint8_t> bytes) {
    if (i <= 0 || i >= LinkCount) return;
    LinkSlot& s = m_links[std::size_t(i)];
    if (!s.codec) return;
    s.silence = 0;
    const int r = s.codec->rawcanin(bytes.data(), bytes.size());
    // Every block is acknowledged, whatever it held, before its frames are handled.
    sendack(i);
    readframes(i, r);
}

void TQZ30LinvarThread::sendack(int i) {
    if (i <= 0 || i >= LinkCount) return;
    LinkSlot& s = m_links[std::size_t(i)];
    if (!s.link) return;
    // Behind what is left of a cut frame, never into the middle of it.
    if (!sendbytes(i, Ack, sizeof(Ack))) s.blocked = 1;
}

void TQZ30LinvarThread::readframes(int i, int r) {
    if (i <= 0 || i >= LinkCount) return;
    LinkSlot& s = m_links[std::size_t(i)];
    if (!s.codec) return;
    canmsg3x& m = *m_rxmsg;
    if (r == 100 || r == 101) {
        if (r == 101) s.framesleft = false;  // the ring was emptied; an overflow keeps it as it was
        builderror(m, static_cast<std::uint8_t>(i), *s.codec);
        writecan3(m);
        return;
    }
    if (r != 1) return;
    m_basic.zeit(true, 4);
    int res;
    bool taken = true;
    do {
        res = s.codec->canrecdata(m);
        m.ccnr = static_cast<std::uint8_t>(i);
        if (m.len < HeadLen) {  // nothing was taken
            taken = false;
            break;
        }
        writecan3(m);
        ++s.msgcount;
        // A garbled frame is kept in the file but must not steer the engine.
        if (erroneous(m)) continue;
        const std::uint8_t zone = zoneof(m.sender);
        if (zone > 0 && m.cmd == CmdStatus) {
            learnroute(zone, i);
            if (m.chclass == 6) learnroute(m.chnum, i);
        }
        dispatch(m, i);
    } while (res == 1 && s.codec && m_basic.zeit(false, 4) <= FrameLimitMs);
    // Time was up with whole frames still in the ring: they were acknowledged with their block, so
    // the next passes take them even when the controller sends nothing more.
    s.framesleft = taken && res == 1 && s.codec != nullptr;
}

void TQZ30LinvarThread::takeleftframes(int i, bool all) {
    if (i <= 0 || i >= LinkCount) return;
    LinkSlot& s = m_links[std::size_t(i)];
    // Each slice takes at least one frame: the ring empties.
    do {
        if (!s.framesleft || !s.codec) return;
        readframes(i, 1);
    } while (all);
}

void TQZ30LinvarThread::udpdatain(std::span<const std::uint8_t> bytes, std::string_view from) {
    TQZ3xCAN* codec = m_links[0].codec.get();
    if (!codec || !m_udpmsg) return;
    int i = 0;
    const QLatin1String source(from.data(), static_cast<qsizetype>(from.size()));
    for (int k = 1; k < LinkCount; ++k) {
        const LinkSlot& s = m_links[std::size_t(k)];
        if (s.link && s.address == source) {
            i = k;
            break;
        }
    }
    if (i != 0) m_links[std::size_t(i)].silence = 0;
    const int r = codec->rawcanin(bytes.data(), bytes.size());
    canmsg3x& m = *m_udpmsg;
    if (r == 100 || r == 101) {
        builderror(m, static_cast<std::uint8_t>(i), *codec);
        writecan3(m);
        return;
    }
    if (r != 1) return;
    m_basic.zeit(true, 3);
    int res;
    do {
        res = codec->canrecdata(m);
        m.ccnr = static_cast<std::uint8_t>(i);
        if (m.len < HeadLen) break;
        writecan3(m);
        ++m_links[0].msgcount;
        if (m.cmd == CmdRouting && !erroneous(m)) udprouting(m, i);
    } while (res == 1 && m_basic.zeit(false, 3) <= FrameLimitMs);
}

void TQZ30LinvarThread::udprouting(canmsg3x& m, int i) {
    // Anyone on the network can send a datagram: routes change only for a configured controller's
    // address (i != 0) and only to links that exist.
    switch (m.data[0]) {
        case '.':
        case '/':
            if (m.chclass == 6 && i != 0) learnroute(zoneof(m.sender), m.chnum);
            break;
        case '0':
            sendping(i);
            [[fallthrough]];
        case '1':
            if (i != 0 && m.chnum == i) {
                for (int k = 2; k <= 11; ++k) {
                    const std::uint8_t z = m.data[k];
                    if (z < 255)
                        learnroute(z, i);
                    else
                        m_route[255] = 0;
                }
            }
            break;
        default:
            dispatch(m, i);
            break;
    }
}

void TQZ30LinvarThread::dispatch(canmsg3x& m, int i) {
    if (erroneous(m)) return;
    switch (m.cmd) {
        case CmdStatus:
            if (m.data[0] == 6) {
                requestclockset(i);
                sendmaxtan(i);
            }
            break;
        case CmdNameRequest:
            namereply(m, i);
            break;
        case CmdRouting:
            routing(m, i);
            break;
        case CmdKeepAlive:
            setkeepalive(i, m.data[0] == 1 ? 1 : 0);
            break;
        default:
            m_fahrt.writemsg(m);
            break;
    }
}

void TQZ30LinvarThread::namereply(const canmsg3x& m, int i) {
    if (m.data[0] != 0x40 || !m_replymsg) return;
    const std::uint32_t id = std::uint32_t(m.data[5]) << 16 | std::uint32_t(m.data[6]) << 8 | m.data[7];
    const QString name = m_names ? m_names->getdestname(id) : QString();
    const QByteArray utf = m_basic.uni2utf(m_basic.decodeCG2(name));
    const qsizetype n = cututf8(utf, NameLimit);

    canmsg3x& r = *m_replymsg;
    std::memset(&r, 0, HeadLen);
    r.len = static_cast<std::uint16_t>(n + 32);
    r.flags = 3;
    r.prio = 5;
    r.sender = static_cast<std::uint16_t>((m.sender & 0xFF00) | 0xFC);
    r.receiver = m.sender;
    r.chclass = m_chclass;
    r.chnum = m_chnum;
    r.cmd = CmdNameReply;
    r.data[0] = 0x40;
    std::memcpy(r.data + 1, m.data + 1, 4);  // message bytes 27 to 30
    if (n > 0) std::memcpy(r.data + 5, utf.constData(), static_cast<std::size_t>(n));
    r.data[5 + n] = 0;
    r.ccnr = 0;
    sendmessage(r, i);
}

void TQZ30LinvarThread::routing(canmsg3x& m, int i) {
    const std::uint8_t z = m.data[2];
    if (z >= 1 && z <= 254) return;
    const std::uint8_t sub = m.data[0];
    if (sub == 16 || sub == 32) {
        if ((m.sender & 0xFF) != 0) return;
        if (z == 0 && m.chnum == m.ccnr) learnroute(m.data[1], i);
        // The request becomes its answer, sent back by the route of the asking zone.
        const std::uint16_t from = m.sender;
        m.len = 29;
        m.kind = 0;
        std::memset(m.aux, 0, sizeof(m.aux));
        m.rxtime = 0;
        m.flags = 1;
        m.prio = 5;
        m.sender = static_cast<std::uint16_t>((from & 0xFF00) | 0xFC);
        m.receiver = static_cast<std::uint16_t>(from & 0xFF00);
        m.chclass = m_chclass;
        m.chnum = m_chnum;
        m.cmd = CmdRouting;
        m.data[0] = static_cast<std::uint8_t>(sub | 1);
        m.data[1] = 0;
        m.data[2] = zoneof(from);
        sendmessage(m, 0);
    } else if (sub == 17 || sub == 33) {
        if (z == 0) learnroute(m.data[1], i);
    }
}

}  // namespace kavlo
