// The raw baselines the file benchmarks measure against in the same run: one sequential read of a
// whole file, one read call per fixed-size record, and the process's peak resident size.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

namespace kavlo::bench {

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double sequentialRead(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    const auto t0 = std::chrono::steady_clock::now();
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    const double s = secondsSince(t0);
    ::close(fd);
    return s;
}

inline double perRecordRead(const QString& path, std::uint32_t records, std::uint32_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<char> rec(size);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < records; ++i)
        if (::pread(fd, rec.data(), size, off_t(i) * size) != off_t(size)) break;
    const double s = secondsSince(t0);
    ::close(fd);
    return s;
}

// One read call per record index into a file of `size`-byte records, through one open handle; a
// negative result when the file does not open or a record is short.
inline double indexedReads(const QString& path, const std::vector<std::uint16_t>& indices, std::uint32_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<char> rec(size);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint16_t i : indices)
        if (::pread(fd, rec.data(), size, off_t(i) * size) != off_t(size)) {
            ::close(fd);
            return -1;
        }
    const double s = secondsSince(t0);
    ::close(fd);
    return s;
}

inline long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace kavlo::bench
