#include "package/QZ3xCAN.h"

#include <algorithm>
#include <cstring>

namespace kavlo {

namespace {

constexpr std::size_t HeadBytes = 26;
constexpr std::size_t PaddedShort = 38;

inline std::int32_t wrap(std::int64_t i) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(i) & TQZ3xCAN::RingMask);
}

// Two 64-bit lanes; GCC and clang map this onto the vector registers of the target.
using Lanes = std::uint64_t __attribute__((vector_size(16)));

// XOR of n bytes, sixteen at a time.
[[gnu::always_inline]] inline std::uint8_t xorBytes(const std::uint8_t* p, std::size_t n) {
    Lanes v0 = {0, 0}, v1 = {0, 0};
    for (; n >= 32; p += 32, n -= 32) {
        Lanes w0, w1;
        std::memcpy(&w0, p, 16);
        std::memcpy(&w1, p + 16, 16);
        v0 ^= w0;
        v1 ^= w1;
    }
    if (n >= 16) {
        Lanes w;
        std::memcpy(&w, p, 16);
        v0 ^= w;
        p += 16;
        n -= 16;
    }
    v0 ^= v1;
    std::uint64_t a = v0[0] ^ v0[1];
    if (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        a ^= w;
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        a ^= w;
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        a ^= w;
        p += 2;
        n -= 2;
    }
    if (n > 0) a ^= *p;
    a ^= a >> 32;
    a ^= a >> 16;
    a ^= a >> 8;
    return static_cast<std::uint8_t>(a);
}

inline std::uint16_t frameLength(const etherdata& ring, std::int32_t rd) {
    return static_cast<std::uint16_t>(ring.buf[rd] | (ring.buf[wrap(rd + 1)] << 8));
}

// XOR of the ring bytes rd+4 .. rd+len-1; at most one wrap since len < ring size.
[[gnu::always_inline]] inline std::uint8_t ringChecksum(const etherdata& ring, std::int32_t rd,
                                                        std::uint16_t len) {
    if (len <= 4) return 0;
    const std::int32_t start = wrap(rd + 4);
    const std::size_t count = len - 4u;
    const std::size_t first = std::min<std::size_t>(count, TQZ3xCAN::RingSize - start);
    const std::uint8_t head = xorBytes(ring.buf + start, first);
    return first == count ? head : static_cast<std::uint8_t>(head ^ xorBytes(ring.buf, count - first));
}

// Copies n ≥ 16 contiguous bytes and returns the XOR of bytes 4..n-1, in one pass.
[[gnu::always_inline]] inline std::uint8_t copyAndXor(std::uint8_t* dst, const std::uint8_t* src,
                                                      std::size_t n) {
    Lanes acc = {0, 0};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Lanes w;
        std::memcpy(&w, src + i, 16);
        std::memcpy(dst + i, &w, 16);
        acc ^= w;
    }
    std::uint64_t a = acc[0] ^ acc[1];
    if (i < n) {
        // The last 16 bytes overlap what was done already: take only the new ones into the sum.
        const std::size_t fresh = n - i;
        Lanes w;
        std::memcpy(&w, src + n - 16, 16);
        std::memcpy(dst + n - 16, &w, 16);
        std::uint64_t lo = w[0], hi = w[1];
        const std::size_t skip = 16 - fresh;  // bytes at the start of w already counted
        if (skip >= 8) {
            lo = 0;
            hi = skip == 8 ? hi : hi >> (8 * (skip - 8));
        } else if (skip > 0) {
            lo >>= 8 * skip;
        }
        a ^= lo ^ hi;
    }
    std::uint32_t head;
    std::memcpy(&head, src, 4);
    a ^= head;  // bytes 0..3 are not part of the sum
    a ^= a >> 32;
    a ^= a >> 16;
    a ^= a >> 8;
    return static_cast<std::uint8_t>(a);
}

inline std::uint8_t* bytesOf(canmsg3x& m) {
    return reinterpret_cast<std::uint8_t*>(&m);
}

}  // namespace

TQZ3xCAN::TQZ3xCAN() = default;
TQZ3xCAN::~TQZ3xCAN() = default;

void TQZ3xCAN::resetin() {
    m_ring.rdidx = 0;
    m_ring.wridx = 0;
}

inline int TQZ3xCAN::wholeFrame(std::int32_t buffered) {
    if (buffered < 4) return 0;
    const std::int32_t rd = m_ring.rdidx;
    const std::uint16_t len = frameLength(m_ring, rd);
    int result = 1;
    if (m_ring.buf[wrap(rd + 2)] != 0) {
        resetin();
        result = 101;
    }
    return buffered < len ? 0 : result;
}

int TQZ3xCAN::rawcanin(const std::uint8_t* data, std::size_t n) {
    const std::int32_t s = calcsize();
    // One byte always stays free, so that full and empty differ.
    if (n > static_cast<std::size_t>(RingSize - 1 - s)) return 100;
    // One clock read per block instead of one per message: the messages of a block arrived
    // together, and the clock costs more than taking out a short message.
    m_blockTime = clock::now();
    if (n > 0) {
        const std::int32_t wr = m_ring.wridx;
        const std::size_t first = std::min<std::size_t>(n, static_cast<std::size_t>(RingSize - wr));
        std::memcpy(m_ring.buf + wr, data, first);
        if (n > first) std::memcpy(m_ring.buf, data + first, n - first);
        m_ring.wridx = wrap(std::int64_t{wr} + static_cast<std::int64_t>(n));
    }
    return wholeFrame(s + static_cast<std::int32_t>(n));
}

int TQZ3xCAN::rawcanin(const QByteArray& bytes) {
    return rawcanin(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                    static_cast<std::size_t>(bytes.size()));
}

int TQZ3xCAN::checketherin(std::int32_t buffered) {
    return wholeFrame(buffered);
}

int TQZ3xCAN::canrecdata(canmsg3x& msg) {
    const std::int32_t avail = calcsize();
    const std::int32_t rd = m_ring.rdidx;
    const std::uint16_t len = avail >= 4 ? frameLength(m_ring, rd) : 0;
    if (avail < 4 || len > avail) {
        // No whole frame: nothing is taken; len 0 tells the caller there is no message.
        msg.len = 0;
        return 0;
    }
    std::uint8_t* dst = bytesOf(msg);
    std::uint8_t kind, sent, flags, sum;
    std::uint64_t rawTime = 0;
    if (len >= 16 && rd + len <= RingSize) {
        // The usual frame lies in one piece: copy and sum in a single pass.
        const std::uint8_t* src = m_ring.buf + rd;
        kind = src[2];
        sent = src[3];
        flags = src[4];
        if (len >= HeadBytes) std::memcpy(&rawTime, src + 8, 8);
        sum = copyAndXor(dst, src, len);
        // A frame shorter than the padded short form must not leave an earlier message's header.
        if (len < PaddedShort) std::memset(dst + len, 0, PaddedShort - len);
    } else {
        sum = ringChecksum(m_ring, rd, len);
        // Bytes the frame does not have count as 0.
        kind = len > 2 ? m_ring.buf[wrap(rd + 2)] : 0;
        sent = len > 3 ? m_ring.buf[wrap(rd + 3)] : 0;
        flags = len > 4 ? m_ring.buf[wrap(rd + 4)] : 0;
        if (len >= HeadBytes) {
            for (int i = 0; i < 8; ++i) rawTime |= std::uint64_t{m_ring.buf[wrap(rd + 8 + i)]} << (8 * i);
        }
        if (len < PaddedShort) std::memset(dst, 0, PaddedShort);
        const std::size_t first = std::min<std::size_t>(len, static_cast<std::size_t>(RingSize - rd));
        std::memcpy(dst, m_ring.buf + rd, first);
        if (len > first) std::memcpy(dst + first, m_ring.buf, len - first);
    }
    const std::uint8_t rawFlags = flags;
    m_ring.rdidx = wrap(std::int64_t{rd} + len);

    const TDateTime now = m_blockTime;
    msg.rxtime = now;

    int result;
    if (kind != 0) {
        flags |= FlagErroneous;
        resetin();
        result = 101;
    } else if (sent != sum) {
        flags |= FlagErroneous;
        resetin();
        result = 102;
    } else if (len < 2) {
        // The copy did not cover the length field; a zero length would never advance the ring.
        resetin();
        flags |= FlagErroneous;
        result = 103;
    } else {
        result = wholeFrame(avail - len);
    }
    msg.flags = flags;
    if (len >= HeadBytes) {
        // The message's bytes 4.. are the ring's but for flags and time: adjust the sum taken over
        // the ring instead of a second pass (same value as calccanchecksum).
        std::uint64_t newTime;
        std::memcpy(&newTime, &now, 8);
        std::uint64_t d = rawTime ^ newTime;
        d ^= d >> 32;
        d ^= d >> 16;
        d ^= d >> 8;
        msg.chksum = static_cast<std::uint8_t>(sum ^ rawFlags ^ flags ^ static_cast<std::uint8_t>(d));
    } else {
        msg.chksum = calccanchecksum(msg);
    }
    return result;
}

void TQZ3xCAN::cansenddata(canmsg3x& msg, etherdata& out) {
    msg.chksum = 0;
    out.rdidx = 0;
    out.wridx = msg.len;
    std::memcpy(out.buf, &msg, msg.len);
    out.buf[3] = calcchecksum(out);
}

std::uint8_t TQZ3xCAN::calcchecksum(const etherdata& ring) {
    const std::int32_t rd = wrap(ring.rdidx);
    return ringChecksum(ring, rd, frameLength(ring, rd));
}

std::uint8_t TQZ3xCAN::calccanchecksum(canmsg3x& msg) {
    if (msg.len < HeadBytes) {
        msg.len = PaddedShort;
        msg.flags |= FlagErroneous;
    }
    return xorBytes(bytesOf(msg) + 4, msg.len - 4u);
}

std::uint16_t TQZ3xCAN::VglMSG(const canmsg3x& a, const canmsg3x& b) {
    std::uint16_t mask = 0;
    if (a.sender != b.sender) mask |= 0x01;
    if (a.receiver != b.receiver) mask |= 0x02;
    if (a.cmd != b.cmd) mask |= 0x08;
    if (a.len != b.len) mask |= 0x10;
    if (a.flags != b.flags) mask |= 0x20;
    if (a.len > HeadBytes && std::memcmp(a.data, b.data, a.len - HeadBytes) != 0) mask |= 0x40;
    if (a.ccnr != b.ccnr) mask |= 0x80;
    return mask;
}

std::uint16_t TQZ3xCAN::shortcompare(const can3short& a, const can3short& b) {
    std::uint16_t mask = 0;
    if (a.sender != b.sender) mask |= 0x01;
    if (a.receiver != b.receiver) mask |= 0x02;
    if (a.chksum != b.chksum) mask |= 0x04;
    if (a.cmd != b.cmd) mask |= 0x08;
    if (a.len != b.len) mask |= 0x10;
    if (a.flags != b.flags) mask |= 0x20;
    const std::size_t end = std::min<std::size_t>(a.len, sizeof(can3short));
    const auto* pa = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(&b);
    if (end > HeadBytes && std::memcmp(pa + HeadBytes, pb + HeadBytes, end - HeadBytes) != 0) mask |= 0x40;
    return mask;
}

}  // namespace kavlo
