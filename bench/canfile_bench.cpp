// Following the hourly message files: mode-3 reading of a generated 200 MB folder of CAN3 files
// against a plain sequential fread of the same files, in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "testing/CanFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the standard steady clock, so the time that main pins with clock::setNow does not stop the
// measurements.
double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int kHours = 8;
constexpr std::int64_t kBytesPerHour = 25 * 1000 * 1000;
// An unset, non-numeric, zero or negative value gives 3 rounds, since atoi turns text without a
// number into 0.
int rounds() {
    const char* r = std::getenv("KAVLO_BENCH_ROUNDS");  // more rounds for profiling
    return r && std::atoi(r) > 0 ? std::atoi(r) : 3;
}

// Sequential fread of every file in 64 KiB blocks; returns a fold of the bytes so nothing is skipped.
std::uint64_t rawRead(const QStringList& paths, double& seconds) {
    std::vector<unsigned char> buf(1 << 16);
    std::uint64_t fold = 0;
    const auto t0 = Clock::now();
    for (const QString& p : paths) {
        std::FILE* f = std::fopen(p.toLocal8Bit().constData(), "rb");
        if (!f) std::exit(1);
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
            std::uint64_t w;
            // Samples 8 bytes out of every 512, so a full 64 KiB block costs 128 folds and the
            // time stays mostly that of reading. The bound keeps a short last block inside what
            // was read: with n = 1027, i takes 0 and 512 and stops at 1024.
            for (std::size_t i = 0; i + 8 <= n; i += 512) {
                std::memcpy(&w, buf.data() + i, 8);
                fold ^= w;
            }
        }
        std::fclose(f);
    }
    seconds = secondsSince(t0);
    return fold;
}

// Counts the messages the reader hands out until it has caught up. Setting up the reader stays
// outside the timed part.
std::int64_t follow(const QString& data, double& seconds, std::uint64_t& lenSum) {
    auto can = std::make_unique<TQZ3xCAN>();
    auto msg = std::make_unique<canmsg3x>();
    can->init(data, 0.0);
    const auto t0 = Clock::now();
    std::int64_t count = 0;
    lenSum = 0;
    // Only the first read uses mode 0; the loop goes on in mode 3 for as long as a read returns 0,
    // a message delivered.
    int r = can->readcan3(*msg, 0);
    while (r == 0) {
        ++count;
        lenSum += msg->len;
        r = can->readcan3(*msg, 3);
    }
    seconds = secondsSince(t0);
    // Only result 2 is a proper end. Any other gives -1, which main's comparison with the positive
    // written count rejects.
    return r == 2 ? count : -1;
}

}  // namespace

int main() {
    testing::TempDir dir;
    const QString canFolder = dir.mkdir(QStringLiteral("CAN-Data"));
    testing::Can3Series series;
    series.firstHour = encodeDateTime(2026, 3, 14, 0);
    series.hours = kHours;
    series.bytesPerHour = kBytesPerHour;
    // Noon lies after the eight hours from midnight, whatever the day of the run.
    clock::setNow(encodeDateTime(2026, 3, 14, 12));
    const std::int64_t written = testing::writeCan3Series(canFolder, series);
    if (written <= 0) {
        std::printf("cannot write the CAN3 folder\n");
        return 1;
    }
    QStringList paths;
    std::int64_t bytes = 0;
    // Names are appended without a separator, so canFolder has to end in one.
    for (const QString& n : files::listFolder(canFolder, QStringLiteral("QZ3xCAN*"))) {
        paths << canFolder + n;
        bytes += files::fileSize(canFolder + n).value_or(0);
    }
    std::printf("CAN3 folder: %d files, %.1f MB, %lld messages (lengths 26..110)\n", int(paths.size()),
                bytes / 1e6, static_cast<long long>(written));

    double warm = 0;
    rawRead(paths, warm);  // both sides read from the page cache
    double bestRaw = 1e9, bestFollow = 1e9;
    for (int round = 0, n = rounds(); round < n; ++round) {
        double raw = 0, fol = 0;
        std::uint64_t lenSum = 0;
        rawRead(paths, raw);
        const std::int64_t count = follow(dir.path(), fol, lenSum);
        if (count != written) {
            std::printf("  mode 3 read %lld messages, expected %lld: FAILED\n", static_cast<long long>(count),
                        static_cast<long long>(written));
            return 1;
        }
        std::printf("  round %d: fread %.3f s (%.0f MB/s), mode 3 %.3f s (%.1f ns/message), ratio %.2f\n",
                    round + 1, raw, bytes / 1e6 / raw, fol, fol * 1e9 / double(count), fol / raw);
        // Each best is kept on its own, so the final ratio may belong to no single round: 0.05 s
        // and 0.12 s, then 0.06 s and 0.10 s, give 0.10 / 0.05 = 2.00, against 2.40 and 1.67 per
        // round.
        bestRaw = std::min(bestRaw, raw);
        bestFollow = std::min(bestFollow, fol);
    }
    std::printf("best: fread %.3f s, mode 3 %.3f s, ratio %.2f (target <= 3)\n", bestRaw, bestFollow,
                bestFollow / bestRaw);
    clock::setNow(std::nullopt);
    return 0;
}
