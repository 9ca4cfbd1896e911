// One pass of the station panel's scan thread over a local copy of 2,000,000 records of which 600
// concern the panel, the oldest of them near the start of the file (so a quiet station reads from
// there on every pass), against a sequential read of the same file in the same run. Target: 2x.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchScale.h"
#include "platform/Files.h"
#include "stationpanel/QZPanelScanThread.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kHere = 0x0A0101;

double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Records one after the other, each its own TAN chain; every n-th one from `first` on goes to or
// comes from the panel's destination.
bool writecopy(const QString& path, std::uint32_t count, std::uint32_t first, std::uint32_t every) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::vector<transport> block(4096);
    for (std::uint32_t i = 0; i < count;) {
        const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(block.size()), count - i);
        for (std::uint32_t k = 0; k < n; ++k, ++i) {
            transport t = testing::sampleTransport(0x01000000u + (i % 0xFFFFFF) + 1, i);
            t.offset = i * 108;
            t.prev = t.offset;
            t.next = 0;
            t.flags = 0x21;
            t.origin = 0x0B0000 + (i & 0xFF);
            t.dest1 = t.dest2 = t.dest3 = 0x0C0000 + (i & 0xFF);
            if (i >= first && (i - first) % every == 0) {
                if ((i / every) % 2) t.origin = kHere;
                else t.dest2 = kHere;
            }
            block[k] = t;
        }
        const qint64 bytes = qint64(n) * 108;
        if (f.write(reinterpret_cast<const char*>(block.data()), bytes) != bytes) return false;
    }
    return true;
}

double sequentialread(const QString& path) {
    const auto t0 = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::vector<char> buf(1 << 16);
    long long sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        sum += buf[std::size_t(n - 1)];
    }
    ::close(fd);
    const double s = seconds(t0);
    return sum == 42 ? s + 1e-9 : s;  // keeps the read from being optimised away
}

}  // namespace

int main() {
    const int scale = bench::scale();
    testing::TempDir tmp;
    const std::uint32_t count = 2'000'000u / std::uint32_t(scale);
    const std::uint32_t matching = std::max<std::uint32_t>(600u / std::uint32_t(scale), 2);
    const std::uint32_t first = 100;
    const std::uint32_t every = (count - first) / matching;
    const QString copy = tmp.file(QStringLiteral("JobHist20_copy.qzw"));
    if (!writecopy(copy, count, first, every)) return 1;

    panel::paneloptions o;
    o.destinations.fill(-1);
    o.destinations[0] = std::int32_t(kHere);
    panel::QZPanelScan scan(tmp.path(), [o] { return o; });
    scan.pass();  // opens the readers (their TAN index is built once, at the first pass)
    const int listed = scan.count(0) + scan.count(1);
    if (listed < int(matching) - 1 || scan.nextoffset() != first * 108u) {
        std::fprintf(stderr, "unexpected pass: %d listed, next pass from %u\n", listed, scan.nextoffset());
        return 1;
    }

    const int rounds = scale > 1 ? 3 : 5;
    double plain = 1e9, pass = 1e9;
    for (int round = 0; round < rounds; ++round) {
        plain = std::min(plain, sequentialread(copy));
        const auto t0 = Clock::now();
        scan.pass();
        pass = std::min(pass, seconds(t0));
    }
    std::printf("local copy: %u records, %u matching, %lld bytes\n", count, matching,
                static_cast<long long>(files::fileSize(copy).value_or(0)));
    std::printf("sequential read             %8.1f ms\n", plain * 1e3);
    std::printf("scan pass                   %8.1f ms (%d listed)\n", pass * 1e3, listed);
    std::printf("ratio pass/sequential read  %8.2f (target 2)\n", pass / plain);
    return 0;
}
