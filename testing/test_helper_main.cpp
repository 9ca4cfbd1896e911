// A second real process for tests of process starts, process counts and window presence.
//   kavlo_test_helper hold-window <caption> <seconds>  registers the caption, prints "ready" (or
//                                                       "not-owned" and exits 2), then waits until
//                                                       stdin closes or the time is up
//   kavlo_test_helper exists <caption>                  prints 1 or 0
//   kavlo_test_helper poll-exists <caption> <seconds>   asks `exists` over and over, prints "ready"
//                                                       first, until stdin closes or time is up
//   kavlo_test_helper sleep <seconds>
//   kavlo_test_helper write-cwd <file>                  writes what it was started with, see below
//   kavlo_test_helper clock                             for each line read, prints the wall clock
//                                                       in ms since the epoch as the system's
//                                                       clock (clock::now()), time(),
//                                                       gettimeofday() and QDateTime give it

#include <dirent.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/WindowPresence.h"

namespace {

int usage() {
    std::fputs(
        "usage: kavlo_test_helper hold-window <caption> <seconds> | exists <caption> |"
        " poll-exists <caption> <seconds> | sleep <seconds> | write-cwd <file> | clock\n",
        stderr);
    return 64;
}

// Waits until stdin reaches its end or `seconds` pass.
void waitForStdinEnd(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{0, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR) return;
        if (rc > 0) {
            char buf[256];
            if (::read(0, buf, sizeof buf) <= 0) return;
        }
    }
}

// One NUL-ended field per line of the report: the working folder, "argc", each argument, then
// "fds" and each open descriptor number, then the SigBlk and SigIgn lines of /proc/self/status.
int writeReport(int argc, char** argv, const char* file) {
    std::string out;
    const auto field = [&out](const std::string& s) {
        out += s;
        out += '\0';
    };
    char cwd[4096];
    field(::getcwd(cwd, sizeof cwd) ? cwd : "?");
    field("argc");
    for (int i = 0; i < argc; ++i) field(argv[i]);
    field("fds");
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (std::atoi(e->d_name) != own) field(e->d_name);
        }
        ::closedir(d);
    }
    field("status");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) field(line);
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << out;
    return f.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "hold-window" && argc == 4) {
        kavlo::WindowPresence window(QString::fromUtf8(argv[2]));
        std::puts(window.owned() ? "ready" : "not-owned");
        std::fflush(stdout);
        if (!window.owned()) return 2;
        waitForStdinEnd(std::atof(argv[3]));
        return 0;
    }
    if (mode == "exists" && argc == 3) {
        std::puts(kavlo::WindowPresence::exists(QString::fromUtf8(argv[2])) ? "1" : "0");
        return 0;
    }
    if (mode == "poll-exists" && argc == 4) {
        const QString caption = QString::fromUtf8(argv[2]);
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::duration<double>(std::atof(argv[3]));
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 1;; ++i) {
            kavlo::WindowPresence::exists(caption);
            if (i % 256 != 0) continue;
            if (Clock::now() >= deadline) return 0;
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char buf[256];
                if (::read(0, buf, sizeof buf) <= 0) return 0;
            }
        }
    }
    if (mode == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
        return 0;
    }
    if (mode == "write-cwd" && argc >= 3) return writeReport(argc, argv, argv[2]);
    if (mode == "clock" && argc == 2) {
        for (std::string line; std::getline(std::cin, line);) {
            timeval tv{};
            ::gettimeofday(&tv, nullptr);
            std::printf("%lld %lld %lld %lld\n", static_cast<long long>(kavlo::toUnixTimeMs(kavlo::clock::now())),
                        static_cast<long long>(std::time(nullptr)) * 1000,
                        static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000,
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
        }
        return 0;
    }
    return usage();
}
