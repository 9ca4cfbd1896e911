/*
 * Makes transport records and data messages in memory or on disk, and reads record files back.
 * Small files are built record by record in TransportFileBuilder, which links each TAN's chain by
 * searching backwards; writeTransportSeries works out the same links from the index alone, so it
 * needs only one block in memory. Both start from sampleTransport and store records as their raw
 * bytes, which relies on a transport being exactly RecordSize long.
 */
#include "testing/TransportFileBuilder.h"

#include <QFile>
#include <cstring>

namespace kavlo::testing {

// `seed` shifts the times by seconds and marks the carriers, origin, dest1 and event number. The
// TAN's top byte becomes the zone of the devices: 0x05000001 gives lsdev 0x0511 and ledev 0x0522.
transport sampleTransport(std::uint32_t tan, std::uint32_t seed) {
    transport t{};
    t.starttime = 45000.25 + seed / 86400.0;
    t.regtime = t.starttime + 1.0 / 86400.0;
    t.lasttime = t.starttime + 60.0 / 86400.0;
    t.origin = 0x010000 + (seed & 0xFFFF);
    t.dest1 = 0x020000 + (seed & 0xFFFF);
    t.dest2 = 0x030001;
    t.dest3 = 0x040002;
    t.fahrttyp = 1;
    t.fdversion = 8;
    t.dest1m = 0x050003;
    const std::uint16_t zone = std::uint16_t((tan >> 24) << 8);
    t.lsdev = std::uint16_t(zone | 0x11);
    t.gsdev = std::uint16_t(zone | 0x11);
    t.ledev = std::uint16_t(zone | 0x22);
    t.gedev = std::uint16_t(zone | 0x22);
    t.tan = tan;
    t.cid0 = 0xC0000000u + seed;
    t.cid1 = 0xC1000000u + seed;
    t.uidsend = 7;
    t.uidrec = 9;
    t.eventno = seed;
    t.result = -1;
    t.srprio = 3;
    t.srspeed = 4;
    return t;
}

// The reference returned points into the vector, so the next add() may invalidate it. With `link`
// false, prev and next stay as the caller set them, which is how a damaged chain is made.
transport& TransportFileBuilder::add(transport rec, bool link) {
    rec.offset = std::uint32_t(m_records.size() * TQZ3xFahrt::RecordSize);
    if (link) {
        rec.prev = rec.offset;
        rec.next = 0;
        // Backwards, to meet the TAN's latest record first. For TANs A, B, A the third record gets
        // prev 0 and the first gets next 2 * RecordSize.
        for (std::size_t i = m_records.size(); i-- > 0;) {
            if (m_records[i].tan != rec.tan) continue;
            rec.prev = m_records[i].offset;
            m_records[i].next = rec.offset;
            break;
        }
    }
    m_records.push_back(rec);
    return m_records.back();
}

QByteArray TransportFileBuilder::bytes() const {
    QByteArray out(qsizetype(m_records.size() * TQZ3xFahrt::RecordSize), Qt::Uninitialized);
    if (!m_records.empty()) std::memcpy(out.data(), m_records.data(), std::size_t(out.size()));
    return out + m_tail;
}

bool TransportFileBuilder::write(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray b = bytes();
    return f.write(b) == b.size();
}

bool writeTransportSeries(const QString& path, const TransportSeries& s) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Zero TANs would divide by zero below.
    const std::uint32_t tans = s.tans ? s.tans : 1;
    constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
    std::vector<transport> block;
    block.reserve(4096);
    for (std::uint32_t i = 0; i < s.count; ++i) {
        transport t = sampleTransport((std::uint32_t(s.group) << 24) | (1 + i % tans), i);
        t.offset = i * kRec;
        t.starttime = s.start + i * s.step;
        t.regtime = t.starttime;
        t.lasttime = t.starttime;
        // With count 5 and tans 2, record 2 has prev 0 and next 4 (as record indexes), while
        // records 3 and 4 are the last of their TANs: next 0, and still running.
        t.prev = i >= tans ? (i - tans) * kRec : t.offset;
        const bool last = i + tans >= s.count;
        t.next = last ? 0 : (i + tans) * kRec;
        if (!last) {
            t.flags = fahrtflag::Closed;
            t.result = 0;
        }
        block.push_back(t);
        // The second condition writes the last, partly filled block.
        if (block.size() == 4096 || i + 1 == s.count) {
            const auto n = qint64(block.size() * kRec);
            if (f.write(reinterpret_cast<const char*>(block.data()), n) != n) return false;
            block.clear();
        }
    }
    return f.flush();
}

std::uint8_t toBCD(int v) {
    // 45 gives 0x45; a third digit is dropped, so 123 gives 0x23.
    return std::uint8_t(((v / 10 % 10) << 4) | (v % 10));
}

void fillTransportDataMessage(canmsg3x& msg, const FdatFields& f, std::uint8_t senderZone, std::uint8_t cmd,
                              std::uint8_t flags, std::uint8_t filler) {
    // The filler covers the header too, hence the zeros set explicitly further down.
    std::memset(&msg, filler, sizeof msg);
    std::uint8_t d[65] = {};
    // Writes big-endian from the last byte back: be(1, 0x05000001, 4) puts 05 in d[1] and 01 in
    // d[4]. Width 3 drops the top byte.
    auto be = [&](int at, std::uint32_t v, int width) {
        for (int k = width - 1; k >= 0; --k, v >>= 8) d[at + k] = std::uint8_t(v);
    };
    d[0] = f.kind;
    be(1, f.tan, 4);
    d[5] = f.gsdev;
    d[6] = f.gezone;
    d[7] = f.gedev;
    d[8] = f.lsdev;
    d[9] = f.ledev;
    d[10] = f.lsslotv;
    be(11, f.cid0, 4);
    be(15, f.uidsend, 2);
    be(17, f.uidrec, 2);
    be(19, f.origin, 3);
    be(22, f.dest1, 3);
    be(25, f.dest2, 3);
    be(28, f.dest3, 3);
    d[31] = f.ststat;
    d[32] = f.runstat;
    d[33] = f.srprio;
    d[34] = f.srspeed;
    d[35] = toBCD(f.year - 2000);
    d[36] = toBCD(f.month);
    d[37] = toBCD(f.day);
    d[38] = toBCD(f.hour);
    d[39] = toBCD(f.minute);
    d[40] = toBCD(f.second);
    d[47] = f.backreason;
    d[48] = f.errzone;
    d[49] = f.errdevice;
    d[50] = f.lzone;
    d[51] = f.fdversion;
    d[52] = f.fahrttyp;
    be(56, f.cid1, 4);
    be(60, f.dest1m, 3);

    // A cut message keeps its first n data bytes; the full 65 give len 91.
    const int n = f.dataBytes < 0 ? 0 : f.dataBytes > 65 ? 65 : f.dataBytes;
    std::memcpy(msg.data, d, std::size_t(n));
    msg.len = std::uint16_t(26 + n);
    msg.kind = 0;
    msg.flags = flags;
    std::memset(msg.aux, 0, sizeof msg.aux);
    msg.rxtime = 0;
    msg.chclass = 1;
    msg.chnum = 1;
    msg.sender = std::uint16_t((senderZone << 8) | 1);
    msg.receiver = 0;
    msg.cmd = cmd;
    msg.prio = 0;
    msg.extra[0] = msg.extra[1] = 0;
    msg.ccnr = 1;
    // Has to come after the other fields, as the XOR runs over header and data from byte 4 up to
    // len.
    std::uint8_t sum = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&msg);
    for (int i = 4; i < msg.len; ++i) sum ^= p[i];
    msg.chksum = sum;
}

std::vector<transport> readTransportFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // The division drops a torn record at the end.
    std::vector<transport> out(std::size_t(bytes.size()) / sizeof(transport));
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(transport));
    return out;
}

}  // namespace kavlo::testing
