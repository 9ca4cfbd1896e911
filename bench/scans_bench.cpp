// The two scan threads over a generated CAN3 folder of mixed controller messages: messages per second
// of CAN scan 1 (events) and CAN scan 2 (status, display mirror, CC screens), alone and together,
// against a plain mode-3 read of the same folder in the same run; and the memory the threads take.
// Then both scans alone over a second folder of a status-heavy mix, CAN scan 2 against CAN scan 1.
//
// Each scan starts as in the program, on a data folder whose only CAN3 file holds one message; once
// it follows that file, the generated hours are moved in and the clock runs until the scan has
// handled the last generated message.

#include <malloc.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScale.h"
#include "controlcentre/QZ30CANscan1Thread.h"
#include "controlcentre/QZ30CANscan2Thread.h"
#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point t0) {
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

using kavlo::bench::scale;

const std::int64_t kMessages = 1'000'000 / scale();
constexpr int kHours = 10;
constexpr int kZones = 8;
const TDateTime kSeedHour = encodeDateTime(2026, 3, 14, 0);
const TDateTime kFirstHour = encodeDateTime(2026, 3, 14, 1);
// Hours old by then: CAN scan 2 sends no status queries for them.
const TDateTime kNow = encodeDateTime(2026, 3, 14, 12);

// ---- the generated folder ----

struct Rng {
    std::uint32_t s = 0x12345678u;
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    std::uint8_t byte() { return std::uint8_t(next() >> 24); }
    int below(int n) { return int(next() % std::uint32_t(n)); }
};

void header(canmsg3x& m, std::uint16_t sender, std::uint16_t receiver, std::uint8_t cmd, int n, TDateTime t) {
    std::memset(&m, 0, std::size_t(26 + std::max(n, 12)));
    m.len = std::uint16_t(26 + n);
    m.rxtime = t;
    m.chclass = 3;
    m.sender = sender;
    m.receiver = receiver;
    m.cmd = cmd;
    m.prio = 5;
}

// A device of one of the zones, its zone controller and the PC's address in that zone.
struct Sender {
    std::uint8_t zone, dev;
    std::uint16_t device, controller, pc;
    explicit Sender(Rng& r)
        : zone(std::uint8_t(1 + r.below(kZones))),
          dev(std::uint8_t(1 + r.below(100))),
          device(std::uint16_t(zone << 8 | dev)),
          controller(std::uint16_t(zone << 8)),
          pc(std::uint16_t(zone << 8 | 0xFC)) {}
};

void setData(canmsg3x& m, std::initializer_list<int> bytes) {
    int i = 0;
    for (int b : bytes) m.data[i++] = std::uint8_t(b);
}

// One message of the mix, about as a running installation logs them: carrier and status reports of
// the devices, zone states, transport messages, display writes, now and then a screen text or a
// command no scan knows.
void mixed(canmsg3x& m, Rng& r, TDateTime t) {
    const Sender who(r);
    const std::uint8_t zone = who.zone, dev = who.dev;
    const std::uint16_t device = who.device, controller = who.controller, pc = who.pc;
    auto d = [&](std::initializer_list<int> bytes) { setData(m, bytes); };
    const int pick = r.below(100);
    if (pick < 18) {  // carrier at a place
        header(m, device, pc, 10, 5, t);
        d({r.byte(), r.byte(), r.byte(), r.below(32), 0});
    } else if (pick < 28) {  // device status
        header(m, device, pc, 2, 5, t);
        d({r.byte() & 0x3F, 0, dev, r.byte(), 1});
    } else if (pick < 36) {  // parameters
        header(m, device, pc, 155, 6, t);
        d({0, r.below(40), r.byte(), r.byte(), 0, 0});
    } else if (pick < 42) {
        header(m, device, pc, 155, 5, t);
        d({68, 0x10, dev, 1 << r.below(8), r.byte()});
    } else if (pick < 50) {  // zone state, repeated; now and then a zone restarts (state 5)
        header(m, controller, pc, 71, 4, t);
        d({r.below(2000) == 0 ? 5 : 1, 0, zone, 0});
    } else if (pick < 56) {  // zone controller about a device
        header(m, controller, std::uint16_t(zone << 8 | dev), r.below(2) ? 5 : 20, 1, t);
        d({r.below(40)});
    } else if (pick < 60) {
        header(m, device, pc, 29, 6, t);
        d({r.below(32), 0, r.byte(), r.byte(), r.byte(), r.byte()});
    } else if (pick < 64) {  // transport messages
        header(m, controller, pc, std::uint8_t(150 + r.below(3)), 6, t);
        d({r.byte(), r.byte(), r.byte(), r.byte(), r.byte(), r.byte()});
    } else if (pick < 68) {
        header(m, device, pc, 200, 40, t);
        m.chclass = 1;
        m.data[0] = std::uint8_t('1' + r.below(3));
        for (int i = 1; i < 40; ++i) m.data[i] = r.byte();
    } else if (pick < 80) {  // display writes
        header(m, controller, pc, 63, 6, t);
        d({r.byte(), 'A' + r.below(26), 'a' + r.below(26), ' ', 225, '0' + r.below(10)});
    } else if (pick < 83) {
        header(m, controller, pc, std::uint8_t(r.below(2) ? 64 : 68), 1, t);
        d({r.byte()});
    } else if (pick < 85) {
        header(m, controller, pc, 66, 2, t);
        d({r.byte(), r.byte()});
    } else if (pick < 86) {  // a CC screen line
        header(m, std::uint16_t(zone), 0x00FC, 168, 20, t);
        m.ccnr = std::uint8_t(1 + r.below(4));
        d({r.below(4), r.below(4)});
        for (int i = 2; i < 19; ++i) m.data[i] = std::uint8_t('a' + r.below(26));
        m.data[19] = '\n';
        return;
    } else if (pick < 90) {
        header(m, device, pc, 70, 7, t);
        d({4, 8, 3, 2, 1, 0, 7});
    } else if (pick < 95) {
        header(m, device, pc, std::uint8_t(r.below(2) ? 50 : 152), 3, t);
        d({r.byte(), r.byte(), r.byte()});
    } else if (pick < 98) {
        header(m, device, pc, std::uint8_t(r.below(2) ? 8 : 81), 3, t);
        d({1 << r.below(8), 0, r.byte()});
    } else {  // commands no scan decodes: switched off after their first appearance
        header(m, device, pc, std::uint8_t(100 + r.below(30)), 4, t);
        d({r.byte(), r.byte(), r.byte(), r.byte()});
    }
    m.ccnr = std::uint8_t(1 + zone % 4);
}

// The status-heavy mix: almost every message is one that CAN scan 2's status decoder reads and
// writes records for, while CAN scan 1 turns few of them into events: device states, carrier places,
// parameters (from a few values, as devices repeat them), repeated zone states, versions, reports of
// the zone controllers about devices; 8 zones of 100 devices.
void statusHeavy(canmsg3x& m, Rng& r, TDateTime t) {
    const Sender who(r);
    const std::uint8_t zone = who.zone, dev = who.dev;
    const std::uint16_t device = who.device, controller = who.controller, pc = who.pc;
    auto d = [&](std::initializer_list<int> bytes) { setData(m, bytes); };
    const int pick = r.below(100);
    if (pick < 30) {  // device status
        header(m, device, pc, r.below(4) ? 2 : 73, 5, t);
        d({r.below(8), 0, dev, r.below(4), 1});
    } else if (pick < 45) {  // carrier at a place
        header(m, device, pc, 10, 5, t);
        d({r.byte(), r.byte(), r.byte(), r.below(32), 0});
    } else if (pick < 60) {  // parameters
        header(m, device, pc, 155, 6, t);
        d({0, r.below(40), r.below(4), r.below(2), 0, 0});
    } else if (pick < 70) {  // zone state, repeated
        header(m, controller, pc, 71, 4, t);
        d({r.below(2000) == 0 ? 5 : 1, 0, zone, 0});
    } else if (pick < 80) {  // drive position
        header(m, device, pc, 3, 1, t);
        d({r.below(8)});
    } else if (pick < 88) {  // zone controller about a device
        header(m, controller, std::uint16_t(zone << 8 | dev), r.below(2) ? 5 : 20, 1, t);
        d({r.below(40)});
    } else if (pick < 93) {
        header(m, device, pc, 70, 7, t);
        d({4, 8, 3, 2, 1, 0, 7});
    } else {
        header(m, device, pc, 155, 3, t);
        d({67, r.below(4), r.below(4)});
    }
    m.ccnr = std::uint8_t(1 + zone % 4);
}

using MixFn = void (*)(canmsg3x&, Rng&, TDateTime);

struct Folder {
    QStringList hourFiles;  // names in the staging CAN-Data folder
    std::int64_t messages = 0;
    std::int64_t bytes = 0;
    std::int64_t lastPos = 0;  // head of the last message, in the last hour's file
    TDateTime lastTime = 0.0;
};

// The zone controllers announce themselves first, then the mix; the last message is a command 81,
// which CAN scan 1 always turns into an event, so its event marks the end.
bool generate(const QString& canFolder, Folder& out, MixFn mix) {
    auto m = std::make_unique<canmsg3x>();
    Rng rng;
    const std::int64_t perHour = (kMessages + kHours - 1) / kHours;
    std::int64_t total = 0;
    QByteArray block;
    for (int h = 0; h < kHours && total < kMessages; ++h) {
        const TDateTime hour = kFirstHour + h / 24.0;
        const QString name = testing::can3FileName(hour);
        QFile f(canFolder + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        const double step = 3599.0 / 86400.0 / double(perHour);
        std::int64_t pos = 0;
        block.clear();
        for (std::int64_t i = 0; i < perHour && total < kMessages; ++i, ++total) {
            const TDateTime t = hour + (double(i) + 0.5) * step;
            if (total < kZones) {
                header(*m, std::uint16_t((total + 1) << 8), 0x00FC, 164, 3, t);
                m->data[0] = 17;
                m->data[1] = std::uint8_t(total + 1);
                m->ccnr = 1;
            } else if (total == kMessages - 1) {
                header(*m, 0x0101, 0x01FC, 81, 0, t);
                m->ccnr = 1;
                out.lastPos = pos + block.size();
                out.lastTime = t;
            } else {
                mix(*m, rng, t);
            }
            m->chksum = testing::messageChecksum(*m);
            block += testing::can3Records(*m);
            if (block.size() >= (1 << 20)) {
                if (f.write(block) != block.size()) return false;
                pos += block.size();
                block.clear();
            }
        }
        if (f.write(block) != block.size()) return false;
        out.hourFiles << name;
        out.bytes += f.size();
    }
    out.messages = total;
    return true;
}

// ---- memory ----

long procStatusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray k(key);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(k)) return line.mid(k.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}
// Starts the peak (VmHWM) anew at the current resident size.
void resetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
std::size_t heapBytes() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// ---- runs ----

double plainRead(const QString& dataFolder, std::int64_t expected) {
    auto can = std::make_unique<TQZ3xCAN>();
    auto msg = std::make_unique<canmsg3x>();
    can->init(dataFolder, TQZFE::EarliestRecordTime);
    const auto t0 = Steady::now();
    std::int64_t count = 0;
    std::uint64_t fold = 0;
    for (int r = can->readcan3(*msg, 0); r == 0; r = can->readcan3(*msg, 3)) {
        ++count;
        fold += msg->cmd;
    }
    const double s = secondsSince(t0);
    if (count != expected) {
        std::printf("  plain read found %lld messages, expected %lld\n", static_cast<long long>(count),
                    static_cast<long long>(expected));
        std::exit(1);
    }
    std::printf("  plain mode 3 read: %.3f s, %.0f messages/s (fold %llu)\n", s, double(count) / s,
                static_cast<unsigned long long>(fold));
    return s;
}

// The plain read plus the file work the scans cannot leave out, for comparison: an event append for
// each of the first `events` messages (CAN scan 1), or reading and writing back the sender's two
// status records of every message (CAN scan 2), each write pushed to the file at once.
double ioFloor(testing::TempDir& dir, const QString& name, const QString& source, std::int64_t expected,
               std::int64_t events, bool status) {
    const QString data = dir.mkdir(name);
    TQZFE fe;
    fe.init(data, 1);
    if (status && fe.createstatusfiles() != 0) std::exit(1);
    auto can = std::make_unique<TQZ3xCAN>();
    auto msg = std::make_unique<canmsg3x>();
    can->init(source, TQZFE::EarliestRecordTime);
    qzstatus s1{};
    qzstatus2 s2{};
    const auto t0 = Steady::now();
    std::int64_t count = 0;
    for (int r = can->readcan3(*msg, 0); r == 0; r = can->readcan3(*msg, 3), ++count) {
        if (count < events) {
            eventdata ev{};
            ev.address = msg->sender;
            ev.type = 10;
            ev.msgpos = std::uint32_t(can->getpos());
            ev.time = msg->rxtime;
            fe.writeevent(ev);
        }
        if (status) {
            s1.index = s2.index = msg->sender;
            if (fe.readstatus(s1) == 0 && fe.readstatus2(s2) == 0) {
                s1.written = 1;
                fe.writestatus(s1);
                fe.writestatus2(s2);
            }
        }
    }
    const double sec = secondsSince(t0);
    fe.shutdown();
    if (count != expected) std::exit(1);
    return sec;
}

// CAN scan 1 that notes when the event of the last generated message is stored.
class TimedScan1 : public CANscan1 {
public:
    TimedScan1(TQZFE& fe, std::int64_t lastPos, TDateTime lastTime)
        : CANscan1(fe), m_lastPos(lastPos), m_lastTime(lastTime) {}
    ~TimedScan1() override { stop(); }
    bool done() const { return m_done.load(std::memory_order_acquire); }
    std::int64_t events() const { return m_events.load(std::memory_order_relaxed); }

protected:
    void storeevent(eventdata& ev) override {
        CANscan1::storeevent(ev);
        m_events.fetch_add(1, std::memory_order_relaxed);
        if (ev.type == 10 && ev.msgpos == std::uint32_t(m_lastPos) && ev.time == m_lastTime)
            m_done.store(true, std::memory_order_release);
    }

private:
    std::int64_t m_lastPos;
    TDateTime m_lastTime;
    std::atomic<bool> m_done{false};
    std::atomic<std::int64_t> m_events{0};
};

struct RunResult {
    double seconds = 0;
    double heapMb = 0;  // heap the thread objects hold
    double peakMb = 0;  // resident peak above the level before the threads were made
    std::int64_t events = 0;
    std::uint64_t handled2 = 0;
    std::uint64_t written2 = 0;  // status records CAN scan 2 wrote
};

bool moveAll(const QStringList& names, const QString& from, const QString& to) {
    for (const QString& n : names)
        if (!files::renameFile(from + n, to + n)) return false;
    return true;
}

template <class F>
bool waitUntil(F done, double seconds) {
    const auto t0 = Steady::now();
    while (!done()) {
        if (secondsSince(t0) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// One run on a fresh data folder: the chosen scans start on a single message, then the generated
// hours are moved in under them; afterwards the hours go back to the staging folder.
RunResult runScans(testing::TempDir& dir, const QString& name, const QString& stage, const Folder& folder,
                   bool scan1, bool scan2) {
    RunResult res;
    const QString data = dir.mkdir(name);
    const QString can = dir.mkdir(name + QStringLiteral("/CAN-Data"));
    {
        testing::Can3FileBuilder seed;
        auto m = std::make_unique<canmsg3x>();
        header(*m, 0x0102, 0x01FC, 12, 2, kSeedHour + 0.01);
        m->chksum = testing::messageChecksum(*m);
        seed.add(*m);
        if (!seed.write(can + testing::can3FileName(kSeedHour))) std::exit(1);
    }
    auto fe = std::make_unique<TQZFE>();
    fe->init(data, 1);
    if (fe->createstatusfiles() != 0 || fe->createprogfile() != 0) {
        std::printf("cannot create the status files\n");
        std::exit(1);
    }

    malloc_trim(0);
    resetPeak();
    const long rss0 = procStatusKb("VmRSS:");
    const std::size_t heap0 = heapBytes();
    Thread::Owned<TimedScan1> s1;
    Thread::Owned<CANscan2> s2;
    if (scan1) s1 = Thread::create<TimedScan1>(false, *fe, folder.lastPos, folder.lastTime);
    if (scan2) s2 = Thread::create<CANscan2>(false, *fe);
    if (!waitUntil([&] { return (!s1 || s1->following()) && (!s2 || s2->following()); }, 30)) {
        std::printf("  the scans do not start (scan 1 %d retries %d, scan 2 %d)\n",
                    s1 ? int(s1->following()) : -1, s1 ? s1->startretries() : -1,
                    s2 ? int(s2->following()) : -1);
        std::exit(1);
    }
    const std::uint64_t handled0 = s2 ? s2->messageshandled() : 0;
    const auto t0 = Steady::now();
    if (!moveAll(folder.hourFiles, stage, can)) std::exit(1);
    const bool finished = waitUntil(
        [&] {
            return (!s1 || s1->done()) &&
                   (!s2 || s2->messageshandled() - handled0 >= std::uint64_t(folder.messages));
        },
        600);
    res.seconds = secondsSince(t0);
    res.heapMb = double(heapBytes() - heap0) / 1e6;
    res.peakMb = double(procStatusKb("VmHWM:") - rss0) / 1e3;
    if (s1) res.events = s1->events();
    if (s2) res.handled2 = s2->messageshandled() - handled0;
    if (s2) res.written2 = s2->recordswritten();
    if (!finished) {
        std::printf("  %s did not finish: scan 1 %s, scan 2 handled %llu of %lld\n", qPrintable(name),
                    !s1 ? "-" : (s1->done() ? "done" : "not done"),
                    static_cast<unsigned long long>(res.handled2), static_cast<long long>(folder.messages));
        std::exit(1);
    }
    s1.reset();
    s2.reset();
    fe->shutdown();
    fe.reset();
    if (!moveAll(folder.hourFiles, can, stage)) std::exit(1);
    return res;
}

}  // namespace

int main() {
    testing::TempDir dir;
    ::setenv("PUBLIC", dir.path().toUtf8().constData(), 1);  // ini folder inside the temp folder
    clock::setNow(kNow);
    const QString stageData = dir.mkdir(QStringLiteral("stage"));
    const QString stage = dir.mkdir(QStringLiteral("stage/CAN-Data"));
    Folder folder;
    if (!generate(stage, folder, mixed)) {
        std::printf("cannot write the CAN3 folder\n");
        return 1;
    }
    std::printf("CAN3 folder: %d files, %.1f MB, %lld mixed messages (%d zones, 100 devices each)\n",
                int(folder.hourFiles.size()), double(folder.bytes) / 1e6,
                static_cast<long long>(folder.messages), kZones);

    const double plain = plainRead(stageData, folder.messages);
    const double rate = double(folder.messages) / plain;
    struct Run {
        const char* label;
        bool scan1, scan2;
    };
    int n = 0;
    double worst = 0;
    std::vector<RunResult> results;
    const auto report = [](const char* label, const RunResult& res, const Folder& f, double plainSec, bool scan1,
                           bool scan2) {
        std::printf(
            "  %-20s %.3f s, %.0f messages/s, %.2fx the plain read; heap +%.1f MB, resident peak +%.1f MB",
            label, res.seconds, double(f.messages) / res.seconds, res.seconds / plainSec, res.heapMb, res.peakMb);
        if (scan1) std::printf(", %lld events", static_cast<long long>(res.events));
        if (scan2) std::printf(", %.2f status records written per message", double(res.written2) / double(f.messages));
        std::printf("\n");
    };
    for (const Run& r : {Run{"CAN scan 1", true, false}, Run{"CAN scan 2", false, true},
                         Run{"both scans together", true, true}}) {
        const RunResult res =
            runScans(dir, QStringLiteral("run%1").arg(++n), stage, folder, r.scan1, r.scan2);
        results.push_back(res);
        if (r.scan1 != r.scan2) worst = std::max(worst, res.seconds / plain);
        report(r.label, res, folder, plain, r.scan1, r.scan2);
    }
    std::printf("plain read %.0f messages/s; slower scan %.2fx (target <= 2); CAN scan 2 %.2fx CAN scan 1\n", rate,
                worst, results[1].seconds / results[0].seconds);
    // How much of that is the prescribed file work.
    const double floor1 =
        ioFloor(dir, QStringLiteral("floor1"), stageData, folder.messages, results[0].events, false);
    const double floor2 = ioFloor(dir, QStringLiteral("floor2"), stageData, folder.messages, 0, true);
    std::printf("  read + %lld event appends: %.3f s; CAN scan 1 %.2fx that\n",
                static_cast<long long>(results[0].events), floor1, results[0].seconds / floor1);
    std::printf(
        "  read + the sender's two status records read and written per message: %.3f s; CAN scan 2 %.2fx "
        "that\n",
        floor2, results[1].seconds / floor2);

    // The status-heavy mix: both scans alone over the same folder.
    const QString heavyData = dir.mkdir(QStringLiteral("heavy"));
    const QString heavy = dir.mkdir(QStringLiteral("heavy/CAN-Data"));
    Folder heavyFolder;
    if (!generate(heavy, heavyFolder, statusHeavy)) {
        std::printf("cannot write the CAN3 folder\n");
        return 1;
    }
    std::printf("status-heavy CAN3 folder: %d files, %.1f MB, %lld messages\n", int(heavyFolder.hourFiles.size()),
                double(heavyFolder.bytes) / 1e6, static_cast<long long>(heavyFolder.messages));
    const double heavyPlain = plainRead(heavyData, heavyFolder.messages);
    const RunResult h1 = runScans(dir, QStringLiteral("heavy1"), heavy, heavyFolder, true, false);
    report("CAN scan 1", h1, heavyFolder, heavyPlain, true, false);
    const RunResult h2 = runScans(dir, QStringLiteral("heavy2"), heavy, heavyFolder, false, true);
    report("CAN scan 2", h2, heavyFolder, heavyPlain, false, true);
    std::printf("status-heavy mix: CAN scan 2 %.0f messages/s, CAN scan 1 %.0f messages/s; CAN scan 2 %.2fx CAN "
                "scan 1 (target <= 3)\n",
                double(heavyFolder.messages) / h2.seconds, double(heavyFolder.messages) / h1.seconds,
                h2.seconds / h1.seconds);
    clock::setNow(std::nullopt);
    return 0;
}
