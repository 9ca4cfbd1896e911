// Status records: writestatus and readstatus at 1,000,000 random addresses against pwrite and pread of
// 472 bytes at the same positions of the same file, in the same run; also the recreate at a server
// start.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "shared/QZ30QZFE.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int kOps = 1000000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

// One record serves all writes; only index and status change. The status is i modulo 256, so i =
// 300 stores 44, and an address drawn again is simply overwritten.
double feWrite(TQZFE& fe, const std::vector<std::uint16_t>& addresses) {
    qzstatus rec{};
    const auto t0 = Clock::now();
    for (int i = 0; i < kOps; ++i) {
        rec.index = addresses[static_cast<std::size_t>(i)];
        rec.status = static_cast<std::uint8_t>(i);
        if (fe.writestatus(rec) != 0) fail("writestatus");
    }
    return secondsSince(t0);
}

// The index set before the call selects the record to read.
double feRead(TQZFE& fe, const std::vector<std::uint16_t>& addresses) {
    qzstatus rec{};
    const auto t0 = Clock::now();
    for (int i = 0; i < kOps; ++i) {
        rec.index = addresses[static_cast<std::size_t>(i)];
        if (fe.readstatus(rec) != 0) fail("readstatus");
    }
    return secondsSince(t0);
}

double rawWrite(int fd, const std::vector<std::uint16_t>& addresses) {
    qzstatus rec{};
    const auto t0 = Clock::now();
    for (int i = 0; i < kOps; ++i) {
        rec.index = addresses[static_cast<std::size_t>(i)];
        rec.status = static_cast<std::uint8_t>(i);
        // A record's position is its address times 472, so address 65535 starts at byte
        // 30,932,520. A short write counts as a failure, just like an error.
        if (::pwrite(fd, &rec, sizeof rec, static_cast<off_t>(rec.index) * 472) != sizeof rec) fail("pwrite");
    }
    return secondsSince(t0);
}

// Also checks that each record carries its own address as index. This holds from the first pass on
// only because createstatusfiles ran before, and rawWrite keeps it by storing the index with every
// record.
double rawRead(int fd, const std::vector<std::uint16_t>& addresses) {
    qzstatus rec{};
    const auto t0 = Clock::now();
    for (int i = 0; i < kOps; ++i) {
        const std::uint16_t a = addresses[static_cast<std::size_t>(i)];
        if (::pread(fd, &rec, sizeof rec, static_cast<off_t>(a) * 472) != sizeof rec || rec.index != a)
            fail("pread");
    }
    return secondsSince(t0);
}

void report(const char* what, double fe, double raw) {
    std::printf("%-22s front end %7.3f s (%6.0f ns/op)  raw %7.3f s (%6.0f ns/op)  ratio %.2f\n", what, fe,
                fe * 1e9 / kOps, raw, raw * 1e9 / kOps, fe / raw);
}

}  // namespace

int main() {
    testing::TempDir dir;
    TQZFE fe;
    fe.init(dir.path(), 1);

    auto t0 = Clock::now();
    if (fe.createstatusfiles() != 0) fail("createstatusfiles");
    std::printf("createstatusfiles      %7.3f s (both files, 47.7 MB)\n", secondsSince(t0));
    t0 = Clock::now();
    if (fe.createstatusfiles() != 0) fail("createstatusfiles");
    std::printf("createstatusfiles again %6.3f s (in place over the existing files)\n", secondsSince(t0));

    // The fixed seed repeats the same sequence from run to run. A million draws from 65536
    // addresses hit each one about 15 times, so most accesses go to a record used before.
    std::mt19937 rng(20240305);
    std::uniform_int_distribution<int> pick(0, 65535);
    std::vector<std::uint16_t> addresses(kOps);
    for (auto& a : addresses) a = static_cast<std::uint16_t>(pick(rng));

    const QByteArray path = (dir.path() + QStringLiteral("QZ20Status.qzw")).toUtf8();
    // Opens the front end's own file, without O_CREAT: createstatusfiles must have made it by now.
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("open");

    // Warm both paths once, then measure them in turns.
    rawRead(fd, addresses);
    feRead(fe, addresses);
    // All four passes use the same addresses in the same order, so a ratio compares equal work.
    const double rw = rawWrite(fd, addresses);
    const double fw = feWrite(fe, addresses);
    const double rr = rawRead(fd, addresses);
    const double fr = feRead(fe, addresses);
    report("writestatus / pwrite", fw, rw);
    report("readstatus / pread", fr, rr);

    ::close(fd);
    fe.shutdown();
    return 0;
}
