// Preloaded (LD_PRELOAD) into the programs a test starts, to move their wall clock as an operator
// sets the system clock: with KAVLO_CLOCK_SHIFT_FILE naming a file whose first 8 bytes are signed
// milliseconds (little-endian), every CLOCK_REALTIME reading (clock_gettime, gettimeofday, time) is
// the system's plus that shift, read again at every call, so the test changes it in place. The
// steady clocks stay as they are. The shipped programs know nothing of it: the test launchers add
// the preload (testing/ClockShiftPreload.h).
//
// Built without the sanitizers: under them the test puts the sanitizer's runtime first in
// LD_PRELOAD, and its interceptors reach these functions as the "real" ones. Files are read with
// raw system calls, which no interceptor sees: the clock may be asked before any is ready.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

constexpr int NotOpened = -2;
std::atomic<int> g_fd{NotOpened};
// The shift last read in whole: a file cut short (a test rewriting it) keeps the clock where it was
// rather than jumping back and forth.
std::atomic<std::int64_t> g_shift{0};

int shiftFile() {
    int fd = g_fd.load(std::memory_order_acquire);
    if (fd != NotOpened) return fd;
    const char* path = std::getenv("KAVLO_CLOCK_SHIFT_FILE");
    int opened = -1;
    if (path && *path) opened = int(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (!g_fd.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) {
        if (opened >= 0) ::syscall(SYS_close, opened);
        return fd;
    }
    return opened;
}

std::int64_t shiftMs() {
    const int fd = shiftFile();
    if (fd < 0) return 0;
    unsigned char b[8];
    if (::syscall(SYS_pread64, fd, b, sizeof b, 0) == long(sizeof b)) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
        g_shift.store(std::int64_t(v), std::memory_order_relaxed);
    }
    return g_shift.load(std::memory_order_relaxed);
}

ClockGettime realClockGettime() {
    static std::atomic<ClockGettime> real{nullptr};
    ClockGettime f = real.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
        real.store(f, std::memory_order_release);
    }
    return f;
}

int readClock(clockid_t id, timespec* ts) {
    const ClockGettime real = realClockGettime();
    const int rc = real ? real(id, ts) : int(::syscall(SYS_clock_gettime, id, ts));
    if (rc != 0 || !ts || (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE)) return rc;
    const std::int64_t shift = shiftMs();
    if (shift == 0) return rc;
    std::int64_t ns = std::int64_t(ts->tv_nsec) + shift % 1000 * 1'000'000;
    std::int64_t s = std::int64_t(ts->tv_sec) + shift / 1000;
    if (ns < 0) {
        ns += 1'000'000'000;
        --s;
    } else if (ns >= 1'000'000'000) {
        ns -= 1'000'000'000;
        ++s;
    }
    ts->tv_sec = std::time_t(s);
    ts->tv_nsec = long(ns);
    return rc;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(clockid_t id, timespec* ts) noexcept {
    return readClock(id, ts);
}

__attribute__((visibility("default"))) int gettimeofday(timeval* __restrict tv, void* __restrict tz) noexcept {
    if (tz) *static_cast<struct timezone*>(tz) = {};
    timespec ts{};
    const int rc = readClock(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return rc;
}

__attribute__((visibility("default"))) std::time_t time(std::time_t* t) noexcept {
    timespec ts{};
    readClock(CLOCK_REALTIME, &ts);
    if (t) *t = ts.tv_sec;
    return ts.tv_sec;
}

}  // extern "C"
