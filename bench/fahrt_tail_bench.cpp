// The server start's repair of a transport file that ends in fill: 10,000 records and then 512 MiB
// of written zeros (a file grown by a power loss), against the least such a repair does, one
// sequential read of the file in 1 MiB blocks. The record-at-a-time look it replaces is printed
// beside it on the first 32 MiB of the tail (its time grows with the tail).

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchScale.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr std::int64_t kRec = 108;

bool makeFile(const QString& path, std::int64_t tail) {
    testing::TransportFileBuilder b;
    for (int i = 0; i < 10000; ++i) {
        transport& t = b.add(0x01000000u + std::uint32_t(i % 1000 + 1));
        t.flags = fahrtflag::Closed;
        t.result = 0;
    }
    if (!b.write(path)) return false;
    QFile f(path);
    if (!f.open(QIODevice::Append)) return false;
    const QByteArray zeros(1 << 20, '\0');
    for (std::int64_t left = tail; left > 0; left -= zeros.size())
        if (f.write(zeros.constData(), std::min<std::int64_t>(left, zeros.size())) <= 0) return false;
    return f.flush();
}

double blockRead(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    std::vector<char> buf(1 << 20);
    std::uint64_t sum = 0;
    const auto t0 = Clock::now();
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        sum += std::uint8_t(buf[std::size_t(n - 1)]);
    }
    const double s = secondsSince(t0);
    ::close(fd);
    if (sum == 1) std::puts("");
    return s;
}

// What the look did before: one read per record from the end back to the last record.
double recordReads(const QString& path, std::int64_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    transport rec;
    std::uint64_t sum = 0;
    const auto t0 = Clock::now();
    for (std::int64_t pos = size / kRec * kRec - kRec; pos >= 10000 * kRec; pos -= kRec) {
        if (::pread(fd, &rec, kRec, pos) != kRec) break;
        sum += rec.offset;
    }
    const double s = secondsSince(t0);
    ::close(fd);
    if (sum == 1) std::puts("");
    return s;
}

}  // namespace

int main() {
    const std::int64_t tail = (std::int64_t(512) << 20) / bench::scale();
    testing::TempDir tmp;
    testing::EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    testing::EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    const QString file = tmp.file(QStringLiteral("JobHist20.qzw"));

    if (!makeFile(file, tail)) return 1;
    const double baseline = blockRead(file);
    const double repair = [&] {
        TQZFE server;
        server.init(tmp.path(), 1);
        const auto t0 = Clock::now();
        if (server.fahrtfilehealth() != 0) std::exit(1);
        return secondsSince(t0);
    }();
    if (QFile(file).size() != 10000 * kRec) return 1;

    const std::int64_t shortTail = std::min<std::int64_t>(tail, std::int64_t(32) << 20);
    if (!makeFile(file, shortTail)) return 1;
    const double before = recordReads(file, QFile(file).size());

    std::printf("transport file of 10,000 records and %lld MiB of fill\n", static_cast<long long>(tail >> 20));
    std::printf("  repair at the server start: %.3f s\n", repair);
    std::printf("  baseline (one read of the file in 1 MiB blocks): %.3f s\n", baseline);
    std::printf("  ratio: %.2f\n", repair / baseline);
    std::printf("  the look a record at a time, over %lld MiB of the tail: %.3f s (%.0f s per GiB)\n",
                static_cast<long long>(shortTail >> 20), before, before / double(shortTail) * double(1LL << 30));
    return 0;
}
