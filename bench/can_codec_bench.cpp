// Frames through the receive ring: TCP-sized blocks appended, every message taken out.
// Baseline: memcpy of the same blocks into a buffer of the ring's size, in the same run.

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
    double codecSec, memcpySec;
    std::size_t frames, bytes;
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
    return {codecSec, memcpySec, frames, stream.size()};
}

void report(const char* clockText) {
    std::printf("%s\n", clockText);
    std::printf("%8s %14s %12s %12s %8s\n", "frame", "frames/s", "codec MB/s", "memcpy MB/s", "ratio");
    for (std::size_t flen : {std::size_t{29}, std::size_t{64}, std::size_t{300}}) {
        const Result r = run(flen);
        const double mb = static_cast<double>(r.bytes) / 1e6;
        std::printf("%8zu %14.0f %12.1f %12.1f %7.1f%%\n", flen, static_cast<double>(r.frames) / r.codecSec,
                    mb / r.codecSec, mb / r.memcpySec, 100.0 * r.memcpySec / r.codecSec);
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
