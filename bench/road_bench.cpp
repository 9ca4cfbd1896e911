// The whole road at full speed: a fake controller plays scripted transports through the engine,
// CAN scan 1 and the event scan (its own 200 ms timer, run by the event loop as in the program) into
// JobHist20.qzw.
// Prints sustained controller messages and transports per second, the latency from sending a
// controller's arrival message to the arrival flag in the file (median and 99th percentile), and the
// process's peak memory. KAVLO_BENCH_SCALE divides the amounts for a quick run.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScale.h"
#include "controlcentre/QZ30CANscan1Thread.h"
#include "controlcentre/QZ30EventScan.h"
#include "controlcentre/QZ30LinvarThread.h"
#include "shared/QZ30QZFE.h"
#include "testing/FakeController.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/TransportScripts.h"

using namespace kavlo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using kavlo::bench::scale;

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::TempDir tmp;
    ::setenv("PUBLIC", QFile::encodeName(tmp.mkdir(QStringLiteral("public"))).constData(), 1);
    const QString data = tmp.mkdir(QStringLiteral("data"));
    QDir(data).mkpath(QStringLiteral("CAN-Data"));
    const QString history = data + QStringLiteral("JobHist20.qzw");

    testing::FakeController::Config c;
    c.ccNumber = 1;
    c.zones = {3};
    c.announceOnHello = false;
    c.udp = true;
    c.record = false;
    testing::FakeController fake(c);
    if (!fake.start()) {
        std::fprintf(stderr, "fake controller: %s\n", qPrintable(fake.errorText()));
        return 1;
    }
    TQZFE fe;
    fe.init(data, 1);
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), fake.udpPort());
    engine->startengine(data);
    comsettings link;
    link.active = true;
    link.adresse = QStringLiteral("127.0.0.1");
    link.port = fake.port();
    engine->setupport(1, link);
    if (!fake.waitForConnection(10s)) {
        std::fprintf(stderr, "the engine did not connect\n");
        return 1;
    }
    auto scan1 = Thread::create<CANscan1>(true, fe);
    scan1->resume();
    TEventScan scan(fe);
    scan.start(data);

    // Runs the event loop, and with it the event scan's timer, until `done` holds or the limit
    // passes; `done` reads the history file, so it is asked every `checkEvery` only. The scan is
    // ticked by its own timer alone, as in the program: a second tick here would double its rate.
    std::chrono::milliseconds checkEvery = 50ms;
    const auto runUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        Clock::time_point nextCheck = Clock::now();
        for (;;) {
            if (Clock::now() >= nextCheck) {
                if (done()) return true;
                nextCheck = Clock::now() + checkEvery;
            }
            if (Clock::now() >= end) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
    };
    const auto arrivedCount = [&](std::uint32_t firstTan, int n) {
        int count = 0;
        for (const transport& r : kavlo::testing::readTransportFile(history))
            if (r.tan >= firstTan && r.tan < firstTan + std::uint32_t(n) && (r.flags & fahrtflag::Arrived)) ++count;
        return count;
    };

    // Throughput: every transport's messages sent as fast as the link takes them.
    const int transports = 20000 / scale();
    std::uint64_t messages = 0;
    const std::uint32_t firstTan = 0x03000001;
    const auto t0 = Clock::now();
    for (int i = 0; i < transports; ++i) {
        const testing::ScriptedTransport s = testing::registeredArrival(3, firstTan + std::uint32_t(i));
        for (const testing::Message& m : s.messages) fake.send(m);
        messages += s.messages.size();
    }
    if (!runUntil([&] { return arrivedCount(firstTan, transports) == transports; }, 300s)) {
        std::fprintf(stderr, "only %d of %d transports arrived\n", arrivedCount(firstTan, transports), transports);
        return 1;
    }
    const double took = seconds(Clock::now() - t0);

    // Latency: one transport at a time; the time from sending its arrival message to the flag.
    checkEvery = 1ms;
    const int samples = std::max(10, 200 / scale());
    const std::uint32_t latencyTan = 0x03100001;
    std::vector<double> latency;
    for (int i = 0; i < samples; ++i) {
        const std::uint32_t tan = latencyTan + std::uint32_t(i);
        const testing::ScriptedTransport s = testing::registeredArrival(3, tan);
        for (std::size_t k = 0; k + 2 < s.messages.size(); ++k) fake.send(s.messages[k]);
        runUntil([&] { return false; }, 0s);
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * (i % 29)));  // spread over the tick
        const auto sent = Clock::now();
        fake.send(s.messages[s.messages.size() - 2]);  // the arrival
        if (!runUntil([&] { return arrivedCount(tan, 1) == 1; }, 30s)) {
            std::fprintf(stderr, "transport %x never arrived\n", tan);
            return 1;
        }
        latency.push_back(seconds(Clock::now() - sent));
        fake.send(s.messages.back());
    }
    std::sort(latency.begin(), latency.end());
    const double p50 = latency[latency.size() / 2];
    const double p99 = latency[std::min(latency.size() - 1, (latency.size() * 99) / 100)];

    scan.stop();
    scan1->stop();
    engine.reset();
    fake.stop();
    fe.shutdown();

    std::printf("whole road: %d scripted transports of %llu controller messages\n", transports,
                static_cast<unsigned long long>(messages));
    std::printf("  sustained: %10.0f messages/s, %8.0f transports/s (target >= 20000 messages/s)\n",
                double(messages) / took, transports / took);
    std::printf("  arrival latency over %d transports: median %.3f s, p99 %.3f s (target p99 <= 1 s)\n",
                samples, p50, p99);
    std::printf("  peak memory of the process: %.1f MB (target < 256 MB)\n", peakKiB() / 1024.0);
    return 0;
}
