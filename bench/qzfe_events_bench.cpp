// Event files: 1,000,000 appends through writeevent against 1,000,000 raw writes of 24 bytes to an
// O_APPEND descriptor (each append must be in the file at once), then a forward read of them
// (mode 0, then mode 3) against a buffered read of the same file (64 KiB reads, the records taken
// from the buffer); the old baseline, one raw read per 24-byte record, is printed beside it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

// Measures with the steady clock, which the program time that main sets through clock::setNow does
// not touch.
double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int kEvents = 1000000;
constexpr TDateTime kSecond = 1.0 / 86400.0;

// Builds event i from i and base alone, so both writers store the same sequence and the readers'
// sums of value1 can be compared. With i = 1000 the address is 0x0100 + 488 = 0x02E8, the type 2 +
// 20 = 22 and the time base + 10 s. The checksum stays 0 here; rawAppend fills it in itself.
eventdata eventFor(int i, TDateTime base) {
    eventdata ev{};
    ev.address = std::uint16_t(0x0100 + i % 512);
    ev.type = std::uint8_t(2 + i % 28);
    ev.value1 = i;
    ev.value2 = i * 7;
    ev.msgpos = std::uint32_t(i) * 40;
    // The integer division gives 100 events in a row the same time; the last event lies 9999 s
    // after base, and times never run backwards.
    ev.time = base + (i / 100) * kSecond;
    return ev;
}

// Building the event and its checksum is part of the timed loop; the writeevent loop in main times
// eventFor as well, so that cost falls on both sides of the ratio.
double rawAppend(const QString& path, TDateTime base) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) std::exit(1);
    const auto t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
        eventdata ev = eventFor(i, base);
        ev.checksum = TQZFE::calceventchecksum(ev);
        if (::write(fd, &ev, sizeof ev) != ssize_t(sizeof ev)) std::exit(1);
    }
    const double s = secondsSince(t0);
    ::close(fd);
    return s;
}

// Adds value1 of each record to the caller's sum, which has to start at 0. The sum needs 64 bits:
// 0 + 1 + ... + 999,999 is 499,999,500,000.
double rawRead(const QString& path, std::uint64_t& sum) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    eventdata ev{};
    const auto t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
        if (::read(fd, &ev, sizeof ev) != ssize_t(sizeof ev)) std::exit(1);
        sum += std::uint32_t(ev.value1);
    }
    const double s = secondsSince(t0);
    ::close(fd);
    return s;
}

// The least a forward reader does: large reads, each record taken from the buffer.
double bufferedRead(const QString& path, std::uint64_t& sum) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    // Rounds 64 KiB down to whole records: 65536 / 24 = 2730 records, so 65520 bytes.
    constexpr std::size_t kBuffer = 65536 / sizeof(eventdata) * sizeof(eventdata);
    std::vector<char> buf(kBuffer);
    eventdata ev{};
    const auto t0 = Clock::now();
    std::size_t have = 0;
    int records = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
        if (n < 0) std::exit(1);
        have += std::size_t(n);
        std::size_t at = 0;
        // Takes whole records only: of 100 bytes it uses four records (96 bytes) and leaves 4
        // bytes for the next round.
        for (; at + sizeof ev <= have; at += sizeof ev, ++records) {
            std::memcpy(&ev, buf.data() + at, sizeof ev);
            sum += std::uint32_t(ev.value1);
        }
        // The rest moves to the front and the next read continues behind it. It is shorter than
        // one record, so the read always has room, and n == 0 can only mean the end of the file.
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
        if (n == 0) break;
    }
    const double s = secondsSince(t0);
    ::close(fd);
    if (records != kEvents) std::exit(1);
    return s;
}

}  // namespace

int main() {
    testing::TempDir dir;
    const TDateTime now = clock::now();
    clock::setNow(now);  // every event in one month file
    // Starting half a day back keeps even the last event, 9999 s later, before the time set above.
    const TDateTime base = now - 0.5;
    const QString rawPath = dir.file(QStringLiteral("raw.qzw"));

    TQZFE fe;
    fe.init(dir.path(), 1);

    std::printf("event files, %d events of 24 bytes\n", kEvents);
    const double raw = rawAppend(rawPath, base);
    auto t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
        eventdata ev = eventFor(i, base);
        if (fe.writeevent(ev) != 0) return 1;
    }
    const double ours = secondsSince(t0);
    std::printf("  raw write of 24 bytes (O_APPEND)  %7.3f s  %6.3f us/event\n", raw, raw * 1e6 / kEvents);
    std::printf("  writeevent                        %7.3f s  %6.3f us/event  ratio %.2f\n", ours,
                ours * 1e6 / kEvents, ours / raw);

    std::uint64_t rawSum = 0, bufSum = 0;
    const double rawR = rawRead(rawPath, rawSum);
    const double bufR = bufferedRead(rawPath, bufSum);
    if (bufSum != rawSum) return 1;
    std::uint64_t sum = 0;
    eventdata ev{};
    std::int32_t recno = 0;
    t0 = Clock::now();
    // Mode 0 fetches the first event and each mode 3 call the next one; recno carries the position
    // from call to call, so it must not be changed in between.
    if (fe.readevent(ev, 0, QString(), 0.0, recno) != 0) return 1;
    sum += std::uint32_t(ev.value1);
    for (int i = 1; i < kEvents; ++i) {
        if (fe.readevent(ev, 3, QString(), 0.0, recno) != 0) return 1;
        sum += std::uint32_t(ev.value1);
    }
    const double oursR = secondsSince(t0);
    // Record numbers count from 0, so the last is kEvents - 1. The extra read past it must return
    // 2; it comes after the timer was read and is not in the result.
    if (sum != rawSum || recno != kEvents - 1 || fe.readevent(ev, 3, QString(), 0.0, recno) != 2) {
        std::printf("  forward read check FAILED\n");
        return 1;
    }
    std::printf("  buffered read (64 KiB reads)      %7.3f s  %6.3f us/event\n", bufR, bufR * 1e6 / kEvents);
    std::printf("  raw read of 24 bytes each         %7.3f s  %6.3f us/event\n", rawR, rawR * 1e6 / kEvents);
    std::printf("  readevent mode 0, then mode 3     %7.3f s  %6.3f us/event  ratio %.2f to the buffered read, "
                "%.2f to a read per record\n",
                oursR, oursR * 1e6 / kEvents, oursR / bufR, oursR / rawR);
    std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sum));
    fe.shutdown();
    clock::setNow(std::nullopt);
    return 0;
}
