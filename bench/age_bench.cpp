// Cost of an installation's age: CAN-Data keeps a year of hourly files (about 8,760), and what the
// control centre does while nothing happens must not cost more for them.
//
// 1. Engine idle CPU: an engine with silent links (1 and many) on loopback, its send queue used up,
//    in a data folder whose CAN-Data is empty and one that holds a year of older hourly files.
// 2. One idle send-queue check (readsendqueue on the used-up queue file), in both folders.
// 3. One caught-up mode-3 read of a CAN reader at the end of the newest file, with no older files
//    and with a year of them.
// Each figure of the full folder is printed against the same figure of the empty one, same run.
//
// KAVLO_BENCH_SCALE > 1 (CI) runs it small: 16 links and a tenth of the files per scale step.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchScale.h"
#include "controlcentre/QZ30LinvarThread.h"
#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "testing/CanFileBuilder.h"
#include "testing/FakeController.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace std::chrono_literals;
using kavlo::testing::FakeController;
using kavlo::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

using kavlo::bench::scale;
const bool kSmall = scale() > 1;
const int kYear = 8760 / scale();
const int kManyLinks = kSmall ? 16 : 254;
const double kWindow = kSmall ? 2.0 : 5.0;  // seconds of idle CPU measured per case
// A folder changed less than two seconds before it was listed is listed again at the next look.
constexpr auto kSettle = 2500ms;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Pred>
bool waitUntil(Pred pred, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Empty hourly files of the `count` hours before `newest`, as the file manager leaves them.
bool makeOlderHours(const QString& canFolder, TDateTime newest, int count) {
    for (int k = 1; k <= count; ++k) {
        const QByteArray path = QFile::encodeName(canFolder + testing::can3FileName(newest - k / 24.0));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

struct Installation {
    TempDir dir;
    QString data;
    QString can;
    explicit Installation(int olderHours, TDateTime newest) {
        data = dir.mkdir(QStringLiteral("data"));
        can = dir.mkdir(QStringLiteral("data/CAN-Data"));
        if (!makeOlderHours(can, newest, olderHours)) {
            std::fprintf(stderr, "cannot write the older hourly files\n");
            std::exit(1);
        }
    }
};

// Process CPU per wall second (percent of one core) of an engine with `links` silent links; -1 when
// they did not connect. The fake controller sleeps in poll and costs nothing.
double engineIdle(const Installation& inst, FakeController& fake, int links) {
    const int before = fake.observed().open;
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    engine->startengine(inst.data);
    comsettings c;
    c.active = true;
    c.adresse = QStringLiteral("127.0.0.1");
    c.port = fake.port();
    for (int i = 1; i <= links; ++i) engine->setupport(i, c);
    const bool up = waitUntil(
        [&] {
            for (int i = 1; i <= links; ++i)
                if (!engine->linkinfo(i).connected) return false;
            return fake.observed().open >= before + links;
        },
        120s);
    if (!up) {
        std::fprintf(stderr, "the engine did not connect its %d links\n", links);
        return -1;
    }
    // The sweep that connected them is over, and CAN-Data has stood unchanged for longer than a
    // listing is distrusted after a change (the engine made its queue file at the start).
    std::this_thread::sleep_for(kSettle);
    const double c0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    const double c1 = cpuSeconds();
    const double cpu = (c1 - c0) / seconds(t0, Clock::now()) * 100.0;
    engine.reset();
    (void)fake.waitFor([&](const auto& o) { return o.open <= before; }, 30s);
    return cpu;
}

// Microseconds per idle send-queue check (readsendqueue on the used-up queue file) of an engine on
// each folder, called directly while its cycle waits for the lock; rounds of the two in turn, the
// best of each, as the machine may be busy with other things.
bool queueChecks(const Installation& a, const Installation& b, double& usA, double& usB) {
    auto ea = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    auto eb = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ea->startengine(a.data);
    eb->startengine(b.data);
    std::this_thread::sleep_for(kSettle);
    usA = usB = -1;
    for (int round = 0; round < 10; ++round) {
        for (auto [engine, best] : {std::pair{ea.get(), &usA}, std::pair{eb.get(), &usB}}) {
            std::lock_guard lock(engine->enginelock());
            canmsg20 rec{};
            int calls = 0;
            const auto q0 = Clock::now();
            while (calls < 100'000 && (calls < 10 || seconds(q0, Clock::now()) < 0.05)) {
                if (engine->readsendqueue(rec) != 2) return false;
                ++calls;
            }
            const double us = seconds(q0, Clock::now()) / calls * 1e6;
            if (*best < 0 || us < *best) *best = us;
        }
    }
    return true;
}

// Microseconds per mode-3 read that finds nothing new, at the end of the newest hour's file.
double caughtUpRead(const Installation& inst, TDateTime hour) {
    testing::Can3FileBuilder b;
    for (int i = 0; i < 200; ++i) b.add(std::uint16_t(29 + i % 60), hour + (i + 1) / 86400.0, std::uint32_t(i));
    if (!b.write(inst.can + testing::can3FileName(hour))) return -1;
    auto can = std::make_unique<TQZ3xCAN>();
    auto msg = std::make_unique<canmsg3x>();
    can->init(inst.data, 0.0);
    int r = can->readcan3(*msg, 4);
    while (r == 0) r = can->readcan3(*msg, 3);
    if (r != 2) return -1;
    // A real CAN-Data changes once an hour: the newest file was begun a while ago.
    std::this_thread::sleep_for(kSettle);
    double best = -1;
    for (int round = 0; round < 5; ++round) {
        int reads = 0;
        const auto t0 = Clock::now();
        while (reads < 1'000'000 && (reads < 10 || seconds(t0, Clock::now()) < 0.1)) {
            if (can->readcan3(*msg, 3) != 2) return -1;
            ++reads;
        }
        const double us = seconds(t0, Clock::now()) / reads * 1e6;
        if (best < 0 || us < best) best = us;
    }
    return best;
}

double ratio(double full, double empty) {
    return empty > 0 ? full / empty : 0.0;
}

}  // namespace

int main() {
    TempDir ini;
    ::setenv("PUBLIC", QFile::encodeName(ini.path()).constData(), 1);
    std::printf("older hourly files in CAN-Data: 0 and %d; links: 1 and %d\n", kYear, kManyLinks);

    // Both folders exist for the whole run, so the machine holds the same during every case.
    const TDateTime now = clock::now();
    const Installation empty(0, now);
    const Installation year(kYear, now);

    FakeController::Config fc;
    fc.record = false;
    fc.announceOnHello = false;  // silent: nothing comes back on any link
    FakeController fake(fc);
    if (!fake.start()) {
        std::fprintf(stderr, "fake controller: %s\n", qPrintable(fake.errorText()));
        return 1;
    }

    bool failed = false;
    std::printf("engine idle (process CPU, %% of one core):\n");
    for (const int links : {1, kManyLinks}) {
        const double a = engineIdle(empty, fake, links);
        const double b = engineIdle(year, fake, links);
        if (a < 0 || b < 0) {
            failed = true;
            continue;
        }
        std::printf("  %3d link(s): %6.2f %% empty, %6.2f %% with %d files: ratio %.2f (target <= 1.2)\n", links,
                    a, b, kYear, ratio(b, a));
    }
    fake.stop();
    double qa = 0, qb = 0;
    if (!queueChecks(empty, year, qa, qb)) {
        std::fprintf(stderr, "the used-up send queue gave a record\n");
        return 1;
    }
    std::printf("idle send-queue check: %8.2f us empty, %8.2f us with %d files: ratio %.2f (target <= 1.2)\n",
                qa, qb, kYear, ratio(qb, qa));

    // The reader's files lie in a fixed hour; the clock is held inside it.
    const TDateTime hour = encodeDateTime(2026, 3, 14, 12);
    clock::setNow(hour + 0.5 / 24.0);
    const Installation readEmpty(0, hour);
    const Installation readYear(kYear, hour);
    const double e = caughtUpRead(readEmpty, hour);
    const double y = caughtUpRead(readYear, hour);
    clock::setNow(std::nullopt);
    if (e < 0 || y < 0) {
        std::fprintf(stderr, "the reader did not come to the end of the newest file\n");
        return 1;
    }
    std::printf("caught-up mode-3 read: %8.2f us empty, %8.2f us with %d files: ratio %.2f (target <= 1.2)\n", e,
                y, kYear, ratio(y, e));
    return failed ? 1 : 0;
}
