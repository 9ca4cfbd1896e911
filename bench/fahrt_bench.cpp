// Transport store: appends of chained records against a raw append-and-flush of 108-byte records,
// and a history page (255 records backwards from the end) of a 1,000,000-record file against one
// pread of the page's bytes; the old baseline, one pread per record, is printed beside it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock is unaffected by changes to the wall clock, so an interval can't come out negative.
double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// At 108 bytes each the file comes to 108,000,000 bytes, so every record offset fits in 32 bits.
constexpr std::uint32_t kRecords = 1000000;
constexpr std::uint32_t kTans =
    1000;  // records taken in turn: every record after the first round has a predecessor
constexpr int kPage = 255;
constexpr int kPageRounds = 2000;

transport recordFor(std::uint32_t i) {
    // Records 0, 1000 and 2000 all get TAN 0x01000001, so the successor of a record in its chain
    // lies exactly kTans records further on; chainsSound depends on that spacing.
    return testing::sampleTransport(0x01000000u | (1 + i % kTans), i);
}

// The file is opened before the clock starts and closed after it is read, so the result covers
// building, writing and flushing the records. A failed open or write ends the program, since a
// partial time would spoil the ratio.
double rawAppend(const QString& path) {
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "ab");
    if (!f) std::exit(1);
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        transport t = recordFor(i);
        t.offset = i * TQZ3xFahrt::RecordSize;
        // The flush after each record hands it to the kernel at once instead of collecting many in
        // the stdio buffer. It doesn't wait for the disk.
        if (std::fwrite(&t, sizeof t, 1, f) != 1 || std::fflush(f) != 0) std::exit(1);
    }
    const double s = secondsSince(t0);
    std::fclose(f);
    return s;
}

// init runs before the clock starts, so only building the records and the writefahrt calls are
// timed, as on the raw side.
double storeAppend(const QString& path) {
    TQZ3xFahrt store;
    store.init(path);
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        transport t = recordFor(i);
        if (store.writefahrt(t) != 0) std::exit(1);
    }
    return secondsSince(t0);
}

// Reopens the file in a fresh store and follows one link from each of four records, in both
// directions. For record 0, next must be 1000 x 108 = 108,000, and the record there must point
// back to 0 with the same TAN.
bool chainsSound(const QString& path) {
    TQZ3xFahrt store;
    store.init(path);
    transport a, b;
    // The last sample is record 998,999, the highest whose expected successor, 999,999, is still
    // inside the file without being past its end.
    for (std::uint32_t i : {0u, 1u, 12345u, kRecords - kTans - 1}) {
        if (store.readfahrt(a, 2, i * TQZ3xFahrt::RecordSize) != 0) return false;
        if (store.readfahrt(b, 2, a.next) != 0) return false;
        if (a.next != (i + kTans) * TQZ3xFahrt::RecordSize || b.prev != a.offset || b.tan != a.tan)
            return false;
    }
    return true;
}

}  // namespace

int main() {
    testing::TempDir dir;
    const QString rawPath = dir.file(QStringLiteral("raw.qzw"));
    const QString storePath = dir.file(QStringLiteral("JobHist20.qzw"));

    std::printf("transport store, %u records over %u TANs\n", kRecords, kTans);
    const double raw = rawAppend(rawPath);
    const double chained = storeAppend(storePath);
    std::printf("  raw append + flush      %8.3f s  %7.3f us/record\n", raw, raw * 1e6 / kRecords);
    std::printf("  writefahrt (chained)    %8.3f s  %7.3f us/record  ratio %.2f (target <= 3)\n", chained,
                chained * 1e6 / kRecords, chained / raw);
    if (!chainsSound(storePath)) {
        std::printf("  chain check FAILED\n");
        return 1;
    }

    // Building the index is the whole-file read every init does.
    TQZ3xFahrt store;
    auto t0 = Clock::now();
    store.init(storePath);
    const double init = secondsSince(t0);
    const int fd = ::open(storePath.toLocal8Bit().constData(), O_RDONLY);
    // The vector's zero fill touches its memory before the clock starts, so first-use page faults
    // don't count as read time.
    std::vector<char> all(std::size_t(kRecords) * TQZ3xFahrt::RecordSize);
    t0 = Clock::now();
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so the loop continues from what has arrived until
    // the buffer is full, the file ends or a read fails.
    while (got < all.size()) {
        const ssize_t r = ::pread(fd, all.data() + got, all.size() - got, off_t(got));
        if (r <= 0) break;
        got += std::size_t(r);
    }
    const double seq = secondsSince(t0);
    std::printf("  init (index of the file) %7.3f s; sequential read of the file %.3f s; ratio %.2f\n", init,
                seq, init / seq);

    // One history page, newest first.
    transport rec;
    std::uint64_t sum = 0;
    t0 = Clock::now();
    for (int round = 0; round < kPageRounds; ++round) {
        // Mode 4 starts each round at the end of the file, and the 254 mode 1 calls step backwards
        // from there, passing the same rec along, for 255 records in all.
        if (store.readfahrt(rec, 4) != 0) return 1;
        sum += rec.offset;
        for (int k = 1; k < kPage; ++k) {
            if (store.readfahrt(rec, 1) != 0) return 1;
            sum += rec.offset;
        }
    }
    const double page = secondsSince(t0) / kPageRounds;

    std::vector<char> block(std::size_t(kPage) * TQZ3xFahrt::RecordSize);
    // The page starts at record 999,745, byte 107,972,460, and runs to the end of the file: the
    // same records the store has just walked.
    const off_t pageStart = off_t(std::size_t(kRecords - kPage) * TQZ3xFahrt::RecordSize);
    t0 = Clock::now();
    for (int round = 0; round < kPageRounds; ++round) {
        if (::pread(fd, block.data(), block.size(), pageStart) != ssize_t(block.size())) return 1;
        sum += std::uint8_t(block[std::size_t(round) % block.size()]);
    }
    const double rawBlock = secondsSince(t0) / kPageRounds;
    t0 = Clock::now();
    for (int round = 0; round < kPageRounds; ++round) {
        // k runs from 254 down to 0, so the records are read newest first, in the order the store
        // delivers them.
        for (int k = kPage; k-- > 0;) {
            if (::pread(fd, block.data(), TQZ3xFahrt::RecordSize,
                        pageStart + off_t(k) * off_t(TQZ3xFahrt::RecordSize)) !=
                ssize_t(TQZ3xFahrt::RecordSize))
                return 1;
        }
        sum += std::uint8_t(block[0]);
    }
    const double rawRecords = secondsSince(t0) / kPageRounds;
    ::close(fd);
    std::printf(
        "  page of %d backwards     %7.1f us; one pread of the page %.1f us (ratio %.1f); "
        "a pread per record %.1f us (ratio %.2f)\n",
        kPage, page * 1e6, rawBlock * 1e6, page / rawBlock, rawRecords * 1e6, page / rawRecords);
    // Printing the sum keeps the values read in use, so the compiler can't discard the work on
    // them.
    std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sum));
    return 0;
}
