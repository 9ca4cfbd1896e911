// Frames through the receive ring: TCP-sized blocks appended, every message taken out.
// Baseline, in the same run: the least a receiver does with the same stream, a plain splitter that
// copies each block in, copies each whole frame out and computes its checksum. The bare memcpy of
// the blocks into a buffer of the ring's size, the old baseline, is printed beside it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"

using namespace kavlo;

namespace {

constexpr std::size_t BlockSize = 1460;
constexpr std::size_t StreamBytes = 8u << 20;
constexpr double MinSeconds = 0.5;

volatile std::uint32_t g_sink;

std::vector<std::uint8_t> frameStream(std::size_t flen) {
    const std::size_t count = StreamBytes / flen;
    std::vector<std::uint8_t> out(count * flen);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t* f = out.data() + k * flen;
        for (std::size_t i = 0; i < flen; ++i) f[i] = static_cast<std::uint8_t>(k + i * 5);
        f[0] = static_cast<std::uint8_t>(flen & 0xFF);
        f[1] = static_cast<std::uint8_t>(flen >> 8);
        f[2] = 0;
        f[4] &= 0x7F;
        std::uint8_t sum = 0;
        for (std::size_t i = 4; i < flen; ++i) sum ^= f[i];
        f[3] = sum;
    }
    return out;
}

// Fastest of repeated passes: the machine's other load only ever slows a pass down.
template <typename Pass>
double secondsPerPass(Pass pass) {
    using Clock = std::chrono::steady_clock;
    pass();  // warm up
    double best = 1e9;
    const auto start = Clock::now();
    do {
        const auto t0 = Clock::now();
        pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    } while (std::chrono::duration<double>(Clock::now() - start).count() < MinSeconds);
    return best;
}

struct Result {
    double codecSec, splitSec, memcpySec;
    std::size_t frames, bytes;
};

// XOR of n bytes, eight at a time.
std::uint8_t xorOf(const std::uint8_t* p, std::size_t n) {
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        wide ^= w;
    }
    std::uint8_t sum = 0;
    for (; i < n; ++i) sum ^= p[i];
    for (int shift = 0; shift < 64; shift += 8) sum ^= std::uint8_t(wide >> shift);
    return sum;
}

// Copies each block behind what is buffered, then takes out every whole frame: length from its
// first two bytes, copied out, its checksum (XOR of bytes 4 on) compared with byte 3. Returns the
// frames whose checksum held.
class PlainSplitter {
public:
    PlainSplitter() : m_buf(TQZ3xCAN::RingSize), m_frame(65536) {}
    std::size_t feed(const std::uint8_t* p, std::size_t n) {
        if (m_have + n > m_buf.size()) m_have = 0;  // overflow: start again
        std::memcpy(m_buf.data() + m_have, p, n);
        m_have += n;
        std::size_t at = 0, good = 0;
        while (m_have - at >= 4) {
            const std::size_t len = std::size_t(m_buf[at]) | std::size_t(m_buf[at + 1]) << 8;
            if (len < 4) {  // no frame: drop what is buffered
                at = m_have;
                break;
            }
            if (m_have - at < len) break;
            std::memcpy(m_frame.data(), m_buf.data() + at, len);
            good += xorOf(m_frame.data() + 4, len - 4) == m_frame[3];
            at += len;
        }
        std::memmove(m_buf.data(), m_buf.data() + at, m_have - at);
        m_have -= at;
        return good;
    }
    std::uint8_t last() const { return m_frame[3]; }

private:
    std::vector<std::uint8_t> m_buf;
    std::vector<std::uint8_t> m_frame;
    std::size_t m_have = 0;
};

Result run(std::size_t flen) {
    const auto stream = frameStream(flen);
    auto codec = std::make_unique<TQZ3xCAN>();
    auto msg = std::make_unique<canmsg3x>();
    std::size_t frames = 0;

    const double codecSec = secondsPerPass([&] {
        frames = 0;
        for (std::size_t off = 0; off < stream.size(); off += BlockSize) {
            const std::size_t n = std::min(BlockSize, stream.size() - off);
            if (codec->rawcanin(stream.data() + off, n) != 1) continue;
            // Called only with a whole frame buffered, so every call takes one out.
            int r;
            do {
                r = codec->canrecdata(*msg);
                ++frames;
            } while (r == 1);
            if (r != 0) std::fprintf(stderr, "unexpected result %d\n", r);
        }
        g_sink = msg->chksum;
    });

    std::size_t split = 0;
    PlainSplitter splitter;
    const double splitSec = secondsPerPass([&] {
        split = 0;
        for (std::size_t off = 0; off < stream.size(); off += BlockSize) {
            const std::size_t n = std::min(BlockSize, stream.size() - off);
            split += splitter.feed(stream.data() + off, n);
        }
        g_sink = splitter.last();
    });
    if (split != stream.size() / flen) std::fprintf(stderr, "splitter found %zu frames\n", split);

    auto ring = std::make_unique<std::uint8_t[]>(TQZ3xCAN::RingSize);
    const double memcpySec = secondsPerPass([&] {
        std::size_t wr = 0;
        for (std::size_t off = 0; off < stream.size(); off += BlockSize) {
            const std::size_t n = std::min(BlockSize, stream.size() - off);
            if (wr + n > static_cast<std::size_t>(TQZ3xCAN::RingSize)) wr = 0;
            std::memcpy(ring.get() + wr, stream.data() + off, n);
            wr += n;
        }
        g_sink = ring[wr - 1];
    });
    return {codecSec, splitSec, memcpySec, frames, stream.size()};
}

void report(const char* clockText) {
    std::printf("%s\n", clockText);
    // Ratios: the codec's time over the baseline's (1.0 = as fast as the baseline).
    std::printf("%8s %14s %12s %14s %12s %16s %15s\n", "frame", "frames/s", "codec MB/s", "splitter MB/s",
                "memcpy MB/s", "codec/splitter", "codec/memcpy");
    for (std::size_t flen : {std::size_t{29}, std::size_t{64}, std::size_t{300}}) {
        const Result r = run(flen);
        const double mb = static_cast<double>(r.bytes) / 1e6;
        std::printf("%8zu %14.0f %12.1f %14.1f %12.1f %15.2fx %14.2fx\n", flen,
                    static_cast<double>(r.frames) / r.codecSec, mb / r.codecSec, mb / r.splitSec,
                    mb / r.memcpySec, r.codecSec / r.splitSec, r.codecSec / r.memcpySec);
    }
}

}  // namespace

int main() {
    std::printf("blocks of %zu bytes, %zu MiB per pass\n\n", BlockSize, StreamBytes >> 20);
    report("receive time from the system clock:");
    // Isolates the codec's own work from the cost of reading the wall clock.
    clock::setNow(46000.5);
    std::printf("\n");
    report("receive time pinned:");
    clock::setNow(std::nullopt);
    return 0;
}
