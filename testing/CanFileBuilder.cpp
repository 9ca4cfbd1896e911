/*
 * Builds the bytes of message files in memory and writes them to disk for tests. A message is
 * filled from a seed, cut into 40-byte records by one shared routine for both CAN3 forms, and
 * collected by a builder, which can damage the bytes before it writes them. The appender instead
 * adds records to a file on disk straight away. The series writer uses the same fill and record
 * steps to produce whole hours, and it works out the record sizes itself beforehand, so its
 * formula must agree with the record routine.
 */
#include "testing/CanFileBuilder.h"

#include <QFile>
#include <cstring>
#include <memory>

namespace kavlo::testing {

namespace {

// Minutes and seconds are dropped, so 14:00 and 14:59 of one day give the same name, ending in 14
// before the extension.
QString hourlyName(const char* prefix, TDateTime t, const char* ext) {
    const DateTimeParts d = decodeDateTime(t);
    return QString::asprintf("%s%04d%02d%02d%02d%s", prefix, d.year, d.month, d.day, d.hour, ext);
}

// The byte offsets used below (2, 4, 26, 38) are offsets into the memory layout of canmsg3x, so a
// change of its fields changes the files.
const std::uint8_t* bytesOf(const canmsg3x& m) {
    return reinterpret_cast<const std::uint8_t*>(&m);
}

// Head of `headBytes` message bytes (38 with ccnr, or 40), then continuations of 36 bytes.
QByteArray records(const canmsg3x& m, int headBytes, std::uint8_t kind) {
    const int len = m.len;
    // Rounds up: with a 38-byte head, length 74 needs (36 + 35) / 36 = 1 continuation, length 75
    // needs 2.
    const int conts = len > headBytes ? (len - headBytes + 35) / 36 : 0;
    QByteArray out(40 * (1 + conts), '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    const std::uint8_t* b = bytesOf(m);
    std::memcpy(o, b, std::size_t(std::min(len, headBytes)));
    // Replaces the byte copied from the message. The checksum starts at byte 4, so it stays right.
    o[2] = kind;
    // Byte 39 stays 0 here; in the 40-byte head both bytes belong to the message.
    if (headBytes == 38) o[38] = m.ccnr;
    for (int k = 1; k <= conts; ++k) {
        std::uint8_t* r = o + 40 * k;
        // The sequence number is stored low byte first: 258 becomes 2, 1.
        r[0] = std::uint8_t(k);
        r[1] = std::uint8_t(k >> 8);
        r[2] = 0x80;
        // With a 38-byte head, continuation 2 starts at message byte 74.
        const int from = headBytes + (k - 1) * 36;
        std::memcpy(r + 4, b + from, std::size_t(std::min(36, len - from)));
    }
    return out;
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

}  // namespace

QString can3FileName(TDateTime t) {
    return hourlyName("QZ3xCAN", t, ".CAN3");
}

QString oldFormFileName(TDateTime t) {
    return hourlyName("QZ20CAN", t, ".CAN");
}

std::uint8_t messageChecksum(const canmsg3x& msg) {
    std::uint8_t x = 0;
    const std::uint8_t* b = bytesOf(msg);
    for (int i = 4; i < msg.len; ++i) x ^= b[i];
    return x;
}

// The length must not exceed the size of canmsg3x. In a reused message, bytes from 40 on that lie
// beyond the length keep their old content.
void fillMessage(canmsg3x& msg, std::uint16_t len, TDateTime rxtime, std::uint32_t seed, std::uint8_t ccnr) {
    // Only the bytes a message of this length uses (and the few a short one pads to) are cleared:
    // a benchmark fills millions of these.
    std::memset(&msg, 0, std::max<std::size_t>(len, 40));
    msg.ccnr = ccnr;
    msg.len = len;
    msg.flags = std::uint8_t(seed & 1);
    msg.aux[0] = std::uint8_t(seed);
    msg.aux[1] = std::uint8_t(seed >> 8);
    msg.aux[2] = std::uint8_t(seed >> 16);
    msg.rxtime = rxtime;
    msg.chclass = 3;
    msg.chnum = std::uint8_t(seed % 16);
    // The low byte runs from 1 to 200, so senders lie between 0x0501 and 0x05C8.
    msg.sender = std::uint16_t(0x0500 | (seed % 200 + 1));
    msg.receiver = 0x05FC;
    msg.cmd = std::uint8_t(seed % 251);
    msg.prio = 5;
    auto* b = reinterpret_cast<std::uint8_t*>(&msg);
    // Neighbouring bytes differ by 7, so data put together at a wrong offset shows up. With seed
    // 1, byte 26 is 31 + 182 = 213.
    for (int i = 26; i < len; ++i) b[i] = std::uint8_t(seed * 31u + std::uint32_t(i) * 7u);
    // Comes last, since it covers the fields and data set above.
    msg.chksum = len > 4 ? messageChecksum(msg) : 0;
}

QByteArray can3Records(const canmsg3x& msg) {
    return records(msg, 38, 1);
}

QByteArray can3RecordsOldForm(const canmsg3x& msg) {
    return records(msg, 40, 0);
}

// The position is the size before appending: after messages of 29 and 45 bytes (40 + 80) the next
// head is at 120.
std::int64_t Can3FileBuilder::add(const canmsg3x& msg) {
    const std::int64_t at = m_bytes.size();
    m_bytes += can3Records(msg);
    m_heads.push_back(at);
    return at;
}

std::int64_t Can3FileBuilder::add(std::uint16_t len, TDateTime rxtime, std::uint32_t seed,
                                  std::uint8_t ccnr) {
    auto m = std::make_unique<canmsg3x>();
    fillMessage(*m, len, rxtime, seed, ccnr);
    return add(*m);
}

std::int64_t Can3FileBuilder::addOldForm(const canmsg3x& msg) {
    const std::int64_t at = m_bytes.size();
    m_bytes += can3RecordsOldForm(msg);
    m_heads.push_back(at);
    return at;
}

// Stops at the end of the data. The positions in heads() stay, also those of zeroed records.
void Can3FileBuilder::zeroRecords(std::int64_t pos, int count) {
    for (std::int64_t i = pos; i < pos + 40 * std::int64_t(count) && i < m_bytes.size(); ++i)
        m_bytes[qsizetype(i)] = '\0';
}

// A position outside the data is ignored.
void Can3FileBuilder::setByte(std::int64_t pos, std::uint8_t value) {
    if (pos >= 0 && pos < m_bytes.size()) m_bytes[qsizetype(pos)] = char(value);
}

bool Can3FileBuilder::write(const QString& path) const {
    return writeWhole(path, m_bytes);
}

// Append mode creates a missing file and puts each write at its current end. If opening fails,
// ok() is false and append returns false.
Can3Appender::Can3Appender(const QString& path)
    : m_file(std::fopen(QFile::encodeName(path).constData(), "ab")) {}

Can3Appender::~Can3Appender() {
    if (m_file) std::fclose(m_file);
}

// Flushing at once lets a reader of the file see the records while the appender stays open.
bool Can3Appender::append(const QByteArray& bytes) {
    if (!m_file) return false;
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), m_file) ==
               std::size_t(bytes.size()) &&
           std::fflush(m_file) == 0;
}

canmsg20 sampleOldRecord(TDateTime time, std::uint32_t seed) {
    canmsg20 r{};
    r.zone = std::uint8_t(1 + seed % 250);
    r.sender = std::uint8_t(seed % 240);
    r.dest = 0xFC;
    r.command = std::uint8_t(seed % 251);
    r.len = std::uint8_t(seed % 7);
    r.prio = 5;
    r.msgbytes[0] = std::uint8_t(seed);
    r.flags = 0;
    for (int i = 0; i < 10; ++i) r.data[i] = std::uint8_t(seed + std::uint32_t(i));
    r.time = time;
    return r;
}

// The record is a copy, so the caller's filepos is left alone.
std::int64_t OldFormFileBuilder::add(canmsg20 rec, bool keepFilepos) {
    const std::int64_t at = m_bytes.size();
    if (!keepFilepos) rec.filepos = std::uint32_t(at);
    m_bytes.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    return at;
}

bool OldFormFileBuilder::write(const QString& path) const {
    return writeWhole(path, m_bytes);
}

std::int64_t writeCan3Series(const QString& canFolder, const Can3Series& s) {
    if (s.lengths.empty()) return -1;
    // Messages per hour, so that their times can be spread over the hour.
    std::int64_t perHour = 0;
    // Stops at the first message that no longer fits. The default lengths take 520 bytes a round,
    // so 1048576 bytes hold 2016 rounds and 4 more messages: 16132.
    for (std::int64_t bytes = 0;; ++perHour) {
        const int len = s.lengths[std::size_t(perHour) % s.lengths.size()];
        const std::int64_t recs = 40 * (1 + (len > 38 ? (len - 38 + 35) / 36 : 0));
        if (bytes + recs > s.bytesPerHour) break;
        bytes += recs;
    }
    auto msg = std::make_unique<canmsg3x>();
    std::int64_t total = 0;
    const DateTimeParts first = decodeDateTime(s.firstHour);
    const TDateTime start = encodeDateTime(first.year, first.month, first.day, first.hour);
    QByteArray block;
    for (int h = 0; h < s.hours; ++h) {
        const TDateTime hour = start + h / 24.0;
        // The names are joined without a separator, so canFolder must end with one.
        QFile f(canFolder + can3FileName(hour));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
        // Spreading over 3599 seconds keeps the last message inside its hour. An hour without
        // messages divides by 1 and leaves an empty file.
        const double step = 3599.0 / 86400.0 / double(perHour ? perHour : 1);
        block.clear();
        for (std::int64_t i = 0; i < perHour; ++i, ++total) {
            const int len = s.lengths[std::size_t(i) % s.lengths.size()];
            // The seed runs on across the hours, so the content changes from file to file while
            // the lengths start again.
            fillMessage(*msg, std::uint16_t(len), hour + (double(i) + 0.5) * step, std::uint32_t(total),
                        std::uint8_t(1 + total % 8));
            block += can3Records(*msg);
            if (block.size() >= (1 << 20)) {
                if (f.write(block) != block.size()) return -1;
                block.clear();
            }
        }
        if (f.write(block) != block.size()) return -1;
    }
    return total;
}

}  // namespace kavlo::testing
