// The station panel's scan thread over local copies of 2,000,000 and 200,000 records of which 600
// concern the panel, the oldest of them near the start of the file (an old transport listed for
// days): a pass over the whole copy (new destinations) against a sequential read of the same file
// in the same run (target 2x); then the passes of a running panel, with nothing written to the copy
// and with one record appended before each, whose cost must not grow with the history (target:
// the large copy within 1.2x of the small one).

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

// Appends one record of another station, as the history copy thread appends.
bool appendone(const QString& path, std::uint32_t i) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    transport t = testing::sampleTransport(0x02000000u + i, i);
    t.offset = std::uint32_t(f.size());
    t.prev = t.offset;
    t.next = 0;
    t.flags = 0x21;
    t.origin = t.dest1 = t.dest2 = t.dest3 = 0x0B0000;
    return f.write(reinterpret_cast<const char*>(&t), 108) == 108;
}

struct Figures {
    double whole = 0, plain = 0, idle = 0, appended = 0;
    int listed = 0;
};

bool measure(std::uint32_t count, std::uint32_t matching, int rounds, Figures& out) {
    testing::TempDir tmp;
    const std::uint32_t first = 100;
    const std::uint32_t every = (count - first) / matching;
    const QString copy = tmp.file(QStringLiteral("JobHist20_copy.qzw"));
    if (!writecopy(copy, count, first, every)) return false;

    panel::paneloptions o;
    o.destinations.fill(-1);
    o.destinations[0] = std::int32_t(kHere);
    panel::paneloptions other = o;
    other.destinations[1] = std::int32_t(kHere + 1);
    bool swap = false;
    panel::QZPanelScan scan(tmp.path(), [&] { return swap ? other : o; });
    scan.pass();  // opens the readers (their TAN index is built once, at the first pass)
    out.listed = scan.count(0) + scan.count(1);
    if (out.listed < int(matching) - 1 || scan.nextoffset() != first * 108u) {
        std::fprintf(stderr, "unexpected pass: %d listed, next pass from %u\n", out.listed, scan.nextoffset());
        return false;
    }
    out.whole = out.plain = out.idle = out.appended = 1e9;
    for (int round = 0; round < rounds; ++round) {
        out.plain = std::min(out.plain, sequentialread(copy));
        swap = !swap;  // new destinations: the lists are read again from the start offset
        auto t0 = Clock::now();
        scan.pass();
        out.whole = std::min(out.whole, seconds(t0));
    }
    constexpr int passes = 200;
    auto t0 = Clock::now();
    for (int k = 0; k < passes; ++k) scan.pass();
    out.idle = seconds(t0) / passes;
    for (int round = 0; round < rounds; ++round) {
        double spent = 0;
        for (int k = 0; k < passes / 4; ++k) {
            if (!appendone(copy, std::uint32_t(round * passes + k))) return false;
            t0 = Clock::now();
            scan.pass();
            spent += seconds(t0);
        }
        out.appended = std::min(out.appended, spent / (passes / 4));
    }
    return scan.count(0) + scan.count(1) == out.listed;
}

}  // namespace

int main() {
    const int scale = bench::scale();
    const std::uint32_t count = 2'000'000u / std::uint32_t(scale);
    const std::uint32_t matching = std::max<std::uint32_t>(600u / std::uint32_t(scale), 2);
    const int rounds = scale > 1 ? 3 : 5;
    Figures large, small;
    if (!measure(count, matching, rounds, large) || !measure(count / 10, matching, rounds, small)) return 1;
    std::printf("local copy: %u records (and %u), %u matching, the oldest near the start\n", count, count / 10, matching);
    std::printf("sequential read             %8.1f ms\n", large.plain * 1e3);
    std::printf("pass over the whole copy    %8.1f ms (%d listed)\n", large.whole * 1e3, large.listed);
    std::printf("ratio pass/sequential read  %8.2f (target 2)\n", large.whole / large.plain);
    std::printf("idle pass                   %8.3f ms at %u records, %8.3f ms at %u\n", large.idle * 1e3, count,
                small.idle * 1e3, count / 10);
    std::printf("pass after an append        %8.3f ms at %u records, %8.3f ms at %u\n", large.appended * 1e3, count,
                small.appended * 1e3, count / 10);
    std::printf("ratio large/small, append   %8.2f (target 1.2)\n", large.appended / small.appended);
    return 0;
}
