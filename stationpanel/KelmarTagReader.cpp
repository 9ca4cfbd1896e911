/*
 * Collects a tag reader's reply in a fixed buffer and interprets it after each read. poll()
 * empties the buffer; receive() appends and judges everything since then, so a reply split over
 * several reads becomes valid once it is complete.
 */
#include "stationpanel/KelmarTagReader.h"

namespace kavlo::panel {

namespace {

QString hex2(std::uint8_t b) {
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

bool TagReader::poll() {
    m_length = 0;
    const bool seen = m_seen;
    m_seen = false;
    return seen;
}

std::uint8_t TagReader::checksum(const std::uint8_t* bytes, int length) {
    std::uint8_t x = 0;
    for (int i = 1; i <= length - 2; ++i) x ^= bytes[i];
    return x;
}

TagReader::Result TagReader::receive(const std::uint8_t* data, int count) {
    Result r;
    m_seen = true;
    if (count > readsize) count = readsize;
    if (count < 0) count = 0;
    QString line;
    for (int k = 0; k < count; ++k) {
        if (m_length < buffersize) m_buffer[std::size_t(m_length++)] = data[k];
        line += hex2(data[k]) + QLatin1Char(' ');
        if (k >= 8) {
            r.log << line;
            line.clear();
        }
    }
    r.log << line;
    // Also a read without bytes: what the buffer holds since the poll is too long to parse.
    r.toolong = m_length > maxparsed;
    if (r.toolong) return r;

    const int L = m_length;
    const std::uint8_t* b = m_buffer.data();
    // The last byte must equal the XOR of those between it and byte 0: 1 and 3 need a closing 2.
    r.valid = L > 3 && b[L - 1] == checksum(b, L);
    if (!r.valid) return r;
    if (L == 4 && b[1] == 1 && b[2] == 3) {
        r.notag = true;
    } else if (L == 12) {
        r.show = true;
        if (b[2] == 13) {
            // Low byte first: b[3] = 0x34 and b[4] = 0x12 give "1234" and 0x1234.
            r.bottle = hex2(b[4]) + hex2(b[3]);
            r.number = std::uint16_t(b[4] << 8 | b[3]);
            r.read = b[10] == 1 || b[10] == 32;
        }
    }
    return r;
}

}  // namespace kavlo::panel
