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
//
// With KAVLO_HOLD_THREAD=<name>:<ms>[:<path>] as well, the first thread that names itself <name>
// (pthread_setname_np, which the platform's threads call first thing) waits until <path> exists
// (at most a minute) and then <ms> before it goes on: a test makes a thread start after what the
// others write meanwhile.

#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

using SetName = int (*)(pthread_t, const char*);

// Once, when the thread named in KAVLO_HOLD_THREAD names itself.
void holdIfNamed(pthread_t thread, const char* name) {
    static std::atomic<bool> held{false};
    const char* setting = std::getenv("KAVLO_HOLD_THREAD");
    if (!setting || !name || thread != ::pthread_self() || held.load(std::memory_order_acquire)) return;
    const char* colon = std::strchr(setting, ':');
    if (!colon || std::strncmp(setting, name, std::size_t(colon - setting)) != 0 || name[colon - setting] != '\0') return;
    if (held.exchange(true, std::memory_order_acq_rel)) return;
    char* rest = nullptr;
    const long ms = std::strtol(colon + 1, &rest, 10);
    const auto sleepMs = [](long n) {
        timespec ts{n / 1000, n % 1000 * 1'000'000};
        while (::syscall(SYS_nanosleep, &ts, &ts) != 0) {
        }
    };
    if (rest && *rest == ':')
        for (int i = 0; i < 600 && ::syscall(SYS_faccessat, AT_FDCWD, rest + 1, F_OK, 0) != 0; ++i) sleepMs(100);
    sleepMs(ms);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int pthread_setname_np(pthread_t thread, const char* name) noexcept {
    holdIfNamed(thread, name);
    static std::atomic<SetName> real{nullptr};
    SetName f = real.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<SetName>(::dlsym(RTLD_NEXT, "pthread_setname_np"));
        real.store(f, std::memory_order_release);
    }
    return f ? f(thread, name) : 0;
}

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
