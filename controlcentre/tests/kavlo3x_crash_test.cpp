// The control centre killed at random moments: Kavlo3x runs in server role on a demo installation
// while a fake controller plays scripted transports to it, is killed with SIGKILL several times (in
// its start-up, in its server-start repair, while transports flow) and started again each time. A
// last run shows that the history goes on, and a last start repairs what that kill left. Then
// the data files must hold no torn record, no transport twice, and a history copy equal to the
// history. The seed of the kill times is printed; KAVLO_CRASH_SEED repeats a run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/mount.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "package/QZ3xRecords.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/CanFileBuilder.h"
#include "testing/Helpers.h"
#include "testing/RoadChecks.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/TransportScripts.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::DemoInstallation;
using testing::EnvGuard;
using testing::FakeController;
using testing::Kavlo3xRun;
using testing::TempDir;
using testing::TransportPlayer;
using testing::readFile;
using testing::waitUntil;

constexpr int kCrashRounds = 6;
constexpr std::int64_t kStatusSize = 65536LL * sizeof(qzstatus);
constexpr std::int64_t kStatus2Size = 65536LL * sizeof(qzstatus2);
constexpr std::int64_t kProgSize = 256LL * sizeof(progdata);
const QString kMainCaption = QStringLiteral("RI3rOvavuDov");
const QString kHistory = QStringLiteral("JobHist20.qzw");

template <typename T>
T recordAt(const QByteArray& bytes, qsizetype at) {
    T r;
    std::memcpy(&r, bytes.constData() + at, sizeof r);
    return r;
}

std::uint16_t u16At(const QByteArray& b, qsizetype at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

struct Transports {
    std::vector<transport> records;
    qsizetype bytes = 0;
};

class Kavlo3xCrash : public ::testing::Test {
protected:
    void SetUp() override {
        if (privateDisk > 0) {
            ASSERT_NO_FATAL_FAILURE(mountPrivateDisk());
            if (IsSkipped()) return;
        }
        ASSERT_TRUE(files::fileExists(testing::programDir() + QStringLiteral("Kavlo3x")))
            << "no Kavlo3x in " << testing::programDir().toStdString();
        // Another Kavlo3x on this machine would make every start here a viewer.
        ASSERT_EQ(process::countProcesses(QStringLiteral("Kavlo3x")), 0)
            << "another Kavlo3x runs on this machine";

        FakeController::Config c;
        c.ccNumber = 1;
        c.zones = testing::scriptedTransportZones();  // announced in answer to the hello
        c.record = false;        // counts only: a long run sends a lot
        fake = std::make_unique<FakeController>(c);
        ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();

        testing::DemoOptions o;
        o.unattended = true;
        demo = testing::makeDemoInstallation(tmp.path(), fake->port(), o);
        ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
        // This process asks the same presence registry as the program.
        EnvGuard::set("XDG_RUNTIME_DIR", demo.runtimeFolder);

        // Messages well apart: every message of a transport has a receive time of its own.
        TransportPlayer::Options p;
        p.pause = 300ms;
        p.gap = 250ms;
        player = std::make_unique<TransportPlayer>(*fake, p);
        player->start();
    }

    void TearDown() override {
        if (player) player->stop();
        if (!mounted.isEmpty()) ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        if (::testing::Test::HasFailure()) {
            std::cout << "--- program output (" << output().toStdString() << ") ---\n"
                      << readFile(output()).right(6000).toStdString() << "\n--- messages ---\n"
                      << readFile(demo.messageLog).toStdString() << std::endl;
        }
    }

    // The data folder on a small disk of its own (a tmpfs in this process's own mount namespace,
    // which the programs it starts share), so that a test can fill it and free it again.
    void mountPrivateDisk() {
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        const QString folder = tmp.mkdir(QStringLiteral("data"));
        const QByteArray options = "size=" + QByteArray::number(privateDisk);
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()), 0)
            << std::strerror(errno);
        mounted = folder;
    }
    // Takes every free byte of the private disk.
    void fillDisk() {
        const int fd = ::open(QFile::encodeName(data(QStringLiteral("filler"))).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(1 << 16, '\x77');
        for (qsizetype n = chunk.size(); n > 0;)
            if (::write(fd, chunk.constData(), std::size_t(n)) != n) n /= 2;
        ::close(fd);
    }
    void freeDisk() { ASSERT_TRUE(QFile::remove(data(QStringLiteral("filler")))); }

    QString output() const { return tmp.file(QStringLiteral("kavlo3x.out")); }
    QString data(const QString& name) const { return demo.dataFolder + name; }

    Transports history() const {
        Transports t;
        t.bytes = qsizetype(files::fileSize(data(kHistory)).value_or(0));
        t.records = testing::readTransportFile(data(kHistory));
        return t;
    }

    // The server start of this run has recreated the display-mirror file, its last step.
    bool serverStartDone(const Kavlo3xRun& run) const {
        const auto when = files::modificationTime(data(QStringLiteral("QZ20Prog.qzw")));
        return when && *when >= run.launched && files::fileSize(data(QStringLiteral("QZ20Prog.qzw"))) == kProgSize;
    }

    void waitForServerStart(Kavlo3xRun& run) {
        ASSERT_TRUE(waitUntil([&] { return serverStartDone(run) || !run.running(); }, 60s))
            << "no server start within 20 s (a viewer?)";
        ASSERT_TRUE(run.running()) << "Kavlo3x ended by itself, code " << run.exitCode();
        EXPECT_TRUE(WindowPresence::exists(kMainCaption));
    }

    void killRunning(Kavlo3xRun& run, const char* when) {
        ASSERT_TRUE(run.running()) << "Kavlo3x ended by itself " << when << ", code " << run.exitCode();
        ASSERT_TRUE(run.kill());
        ASSERT_FALSE(WindowPresence::exists(kMainCaption)) << "the killed program's launcher bar stays";
    }

    qint64 privateDisk = 0;  // bytes; 0: the data folder lies in the temp folder
    QString mounted;
    TempDir tmp;
    EnvGuard env{"XDG_RUNTIME_DIR"};
    std::unique_ptr<FakeController> fake;
    DemoInstallation demo;
    std::unique_ptr<TransportPlayer> player;
};

// --- checks of the files ---

// Every CAN3 file holds whole records, and every head is followed by all its continuations.
void checkCan3Files(const QString& folder) {
    const QStringList names = files::listFolder(folder, QStringLiteral("QZ3xCAN*.CAN3"));
    EXPECT_FALSE(names.isEmpty()) << "no CAN3 file";
    constexpr qsizetype rec = TQZ3xCAN::RecordSize;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray b = readFile(folder + name);
        // The demo's aged, empty hourly files are there for the disk check; the engine never wrote them.
        const auto written = files::modificationTime(folder + name);
        if (b.isEmpty() && written && *written < clock::now() - 300) continue;
        EXPECT_EQ(b.size() % rec, 0) << "size " << b.size();
        int messages = 0;
        for (qsizetype at = 0; at + rec <= b.size();) {
            const std::uint8_t kind = std::uint8_t(b[at + 2]);
            ASSERT_TRUE(kind == 1 || kind == 0) << "record at " << at << " is no head (kind " << int(kind) << ")";
            const int len = u16At(b, at);
            ASSERT_GE(len, 26) << "head at " << at;
            const int continuations = len > 38 ? (len - 38 + 35) / 36 : 0;
            for (int k = 1; k <= continuations; ++k) {
                const qsizetype c = at + k * rec;
                ASSERT_LE(c + rec, b.size()) << "message at " << at << " lacks continuation " << k;
                ASSERT_EQ(int(std::uint8_t(b[c + 2])), 0x80) << "message at " << at << ", continuation " << k;
                ASSERT_EQ(u16At(b, c), k) << "message at " << at << ", continuation " << k;
            }
            at += (1 + continuations) * rec;
            ++messages;
        }
        EXPECT_GT(messages, 0);
    }
}

// Whole event records with good checksums: a kill can only tear the end of the newest file, and the
// server start cuts that off.
void checkEventFiles(const QString& folder) {
    const QStringList names = files::listFolder(folder, QStringLiteral("QZ20Events*.qzw"));
    ASSERT_FALSE(names.isEmpty()) << "no event file";
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray b = readFile(folder + name);
        EXPECT_EQ(b.size() % qsizetype(sizeof(eventdata)), 0) << "size " << b.size();
        int bad = 0;
        for (qsizetype at = 0; at + qsizetype(sizeof(eventdata)) <= b.size(); at += sizeof(eventdata)) {
            const auto e = recordAt<eventdata>(b, at);
            if (e.checksum != TQZFE::calceventchecksum(e)) ++bad;
        }
        EXPECT_EQ(bad, 0) << "records with a bad checksum";
    }
}

// Status and display files at full size, each record at the index it holds.
void checkStatusFiles(const QString& dataFolder) {
    struct File {
        const char* name;
        std::int64_t size;
        qsizetype record;
        int indexBytes;
    };
    const File all[] = {{"QZ20Status.qzw", kStatusSize, sizeof(qzstatus), 2},
                        {"QZ20Status2.qzw", kStatus2Size, sizeof(qzstatus2), 2},
                        {"QZ20Prog.qzw", kProgSize, sizeof(progdata), 1}};
    for (const File& f : all) {
        SCOPED_TRACE(f.name);
        const QByteArray b = readFile(dataFolder + QString::fromLatin1(f.name));
        ASSERT_EQ(b.size(), f.size);
        int misplaced = 0;
        for (qsizetype i = 0; i * f.record < b.size(); ++i) {
            const unsigned held = f.indexBytes == 2 ? u16At(b, i * f.record) : std::uint8_t(b[i * f.record]);
            if (held != unsigned(i)) ++misplaced;
        }
        EXPECT_EQ(misplaced, 0) << "records that hold another index";
    }
}

// Whole records at their own offsets, sound chain links, no transport twice.
void checkHistory(const Transports& h) {
    EXPECT_EQ(h.bytes % qsizetype(sizeof(transport)), 0) << "size " << h.bytes;
    const std::vector<transport>& all = h.records;
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i].offset, std::uint32_t(i * sizeof(transport))) << "record " << i;
    const auto at = [&](std::uint32_t offset) -> const transport* {
        const std::size_t i = offset / sizeof(transport);
        return offset % sizeof(transport) == 0 && i < all.size() ? &all[i] : nullptr;
    };
    // (TAN, start, end-report or confirmation copy): the copies that an end report or a
    // confirmation appends keep their transport's start, so they are told apart by their flags.
    std::map<std::tuple<std::uint32_t, TDateTime, std::uint16_t>, std::size_t> closed;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const transport& r = all[i];
        SCOPED_TRACE(::testing::Message() << "record " << i << " TAN " << std::hex << r.tan);
        if (r.prev != r.offset) {
            const transport* p = at(r.prev);
            ASSERT_TRUE(p && r.prev < r.offset) << "prev " << r.prev;
            EXPECT_EQ(p->tan, r.tan) << "prev";
        }
        // A forward link may be missing (the kill came between the append and the rewrite of the
        // record before), but one that exists leads to the next record of the TAN and back.
        if (r.next != 0) {
            const transport* n = at(r.next);
            ASSERT_TRUE(n && r.next > r.offset) << "next " << r.next;
            EXPECT_EQ(n->tan, r.tan) << "next";
            EXPECT_EQ(n->prev, r.offset) << "next's prev";
        }
        if (r.flags & fahrtflag::Closed) {
            const auto key = std::make_tuple(std::uint32_t(r.tan), TDateTime(r.starttime),
                                             std::uint16_t(r.flags & (fahrtflag::ClosedByEnd | fahrtflag::ManConfirm)));
            const auto [it, fresh] = closed.emplace(key, i);
            EXPECT_TRUE(fresh) << "the same transport as record " << it->second;
        }
    }
}

TEST_F(Kavlo3xCrash, KilledAtRandomMomentsKeepsWholeRecordsAndGoesOn) {
    std::uint32_t seed = std::random_device{}();
    if (const auto given = qEnvironmentVariable("KAVLO_CRASH_SEED"); !given.isEmpty()) seed = given.toUInt();
    std::cout << "KAVLO_CRASH_SEED=" << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    for (int round = 0; round < kCrashRounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "crash round " << round << ", seed " << seed);
        Kavlo3xRun run(demo, output());
        ASSERT_TRUE(run.started());
        const int accepted = fake->observed().accepted;
        std::chrono::milliseconds delay;
        if (round % 2 == 0) {
            // Anywhere in the start-up: settings, the server-start repair, the engine's start.
            delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 9000)(random));
            std::this_thread::sleep_for(delay);
        } else {
            // While transports flow.
            ASSERT_TRUE(fake->waitFor([&](const auto& o) { return o.accepted > accepted; }, 60s))
                << "the engine did not connect";
            delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 12000)(random));
            std::this_thread::sleep_for(delay);
        }
        const Transports h = history();
        std::cout << "round " << round << ": killed " << delay.count() << " ms after "
                  << (round % 2 == 0 ? "the start" : "the connection") << ", " << h.records.size()
                  << " transport records" << std::endl;
        ASSERT_NO_FATAL_FAILURE(killRunning(run, "before its kill"));
    }

    // The history goes on: a run after the last crash adds closed transports of its own.
    {
        SCOPED_TRACE("run after the crashes");
        const int accepted = fake->observed().accepted;
        Kavlo3xRun run(demo, output());
        ASSERT_TRUE(run.started());
        ASSERT_NO_FATAL_FAILURE(waitForServerStart(run));
        ASSERT_TRUE(fake->waitFor([&](const auto& o) { return o.accepted > accepted; }, 60s))
            << "the engine did not connect";
        const auto newClosed = [&] {
            int n = 0;
            for (const transport& r : history().records)
                if ((r.flags & fahrtflag::Closed) && r.regtime >= run.launched) ++n;
            return n;
        };
        // The scans start a tick after the engine, then the transports take seconds each.
        EXPECT_TRUE(waitUntil([&] { return newClosed() >= 2 || !run.running(); }, 60s))
            << "no transports closed after the last restart";
        player->stop();
        // Let the pipeline settle, so the kill below tears nothing it has begun.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QByteArray before = readFile(data(kHistory));
                std::this_thread::sleep_for(1500ms);
                return readFile(data(kHistory)) == before;
            },
            60s));
        ASSERT_NO_FATAL_FAILURE(killRunning(run, "in the last run"));
    }

    // A last start repairs what the last kill left: it closes the transports left open.
    {
        SCOPED_TRACE("last start");
        Kavlo3xRun run(demo, output());
        ASSERT_TRUE(run.started());
        ASSERT_NO_FATAL_FAILURE(waitForServerStart(run));
        // Its history copy starts one tick later with a whole copy of the history.
        const QString copy = demo.iniFolder + QStringLiteral("JobHist20_copy.qzw");
        EXPECT_TRUE(waitUntil([&] { return readFile(copy) == readFile(data(kHistory)); }, 60s))
            << "the history copy differs from the history";
        ASSERT_NO_FATAL_FAILURE(killRunning(run, "in the last start"));
    }

    const Transports h = history();
    ASSERT_FALSE(h.records.empty());
    checkHistory(h);
    int open = 0;
    for (const transport& r : h.records)
        if (!(r.flags & fahrtflag::Closed)) ++open;
    EXPECT_EQ(open, 0) << "transports left open after the server start";
    checkCan3Files(demo.canFolder);
    checkEventFiles(demo.dataFolder + QStringLiteral("Event-Data/"));
    checkStatusFiles(demo.dataFolder);
    // An interrupted repair must not leave its copy behind for the next search to take.
    for (const QString& folder : {demo.dataFolder, demo.canFolder, demo.dataFolder + QStringLiteral("Event-Data/")})
        EXPECT_TRUE(files::listFolder(folder, QStringLiteral("*_new.*")).isEmpty()) << folder.toStdString();

    int complete = 0;
    for (const auto& p : player->played()) complete += p.complete ? 1 : 0;
    std::cout << h.records.size() << " transport records, " << complete << " transports played whole"
              << std::endl;
}

// --- a power loss: the tails of the files cut or zeroed where the last writes were ---

// The events of the event files in file order, with what a power loss left among them.
struct EventRecord {
    eventdata ev;
    bool good;  // checksum passes and not one repeated byte
};
std::vector<EventRecord> readEvents(const QString& folder) {
    std::vector<EventRecord> out;
    for (const QString& name : files::listFolder(folder, QStringLiteral("QZ20Events*.qzw"))) {
        const QByteArray b = readFile(folder + name);
        for (qsizetype at = 0; at + qsizetype(sizeof(eventdata)) <= b.size(); at += sizeof(eventdata)) {
            const auto e = recordAt<eventdata>(b, at);
            out.push_back({e, e.checksum == TQZFE::calceventchecksum(e) && !TQZFE::isFillEvent(e)});
        }
    }
    return out;
}

QString logText(const DemoInstallation& d) {
    QString all;
    for (const QString& n : files::listFolder(d.logFolder, QStringLiteral("Kavlo3x-Log*")))
        all += QString::fromUtf8(readFile(d.logFolder + n));
    return all;
}

bool cutFile(const QString& path, qint64 size) {
    QFile f(path);
    return f.resize(size);
}

enum class Loss {
    ZerosAfterEvents,     // the event file's end zero-filled
    BytesAfterEvents,     // one repeated byte other than 0
    MessagesZeroed,       // the CAN3 file zeroed from the newest event's message on
    TornOnAFullDisk,      // event and transport files torn, the disk full at the start, then freed
    LinkIntoTheCutTail,   // a TAN's leg torn after its first record was linked to it
};

struct LossCase {
    const char* name;
    Loss loss;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class Kavlo3xPowerLoss : public Kavlo3xCrash, public ::testing::WithParamInterface<LossCase> {
protected:
    Kavlo3xPowerLoss() {
        if (GetParam().loss == Loss::TornOnAFullDisk) privateDisk = 96 << 20;
    }
    QString eventFolder() const { return demo.dataFolder + QStringLiteral("Event-Data/"); }
    // The newest event file.
    QString newestEvents() const {
        const QStringList names = files::listFolder(eventFolder(), QStringLiteral("QZ20Events*.qzw"));
        return names.isEmpty() ? QString() : eventFolder() + names.back();
    }
};

// After any power loss and restart: every event once, every transport once, every record at its
// place, every link to a record of its own TAN.
TEST_P(Kavlo3xPowerLoss, RestartWritesNothingTwiceAndLosesNothingTheFilesHold) {
    const Loss loss = GetParam().loss;
    // The end report while the TAN runs gives a second leg linked from the first.
    const auto secondLeg = [&](const std::vector<transport>& all) -> const transport* {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((it->flags & fahrtflag::ClosedByEnd) && it->prev != it->offset && it->prev % sizeof(transport) == 0 &&
                it->prev / sizeof(transport) < all.size() && all[it->prev / sizeof(transport)].next == it->offset)
                return &*it;
        return nullptr;
    };
    {
        SCOPED_TRACE("first run");
        Kavlo3xRun run(demo, output());
        ASSERT_TRUE(run.started());
        ASSERT_NO_FATAL_FAILURE(waitForServerStart(run));
        ASSERT_TRUE(waitUntil([&] { return secondLeg(history().records) != nullptr || !run.running(); }, 90s))
            << "no end report's leg";
        std::this_thread::sleep_for(1500ms);
        ASSERT_NO_FATAL_FAILURE(killRunning(run, "in the first run"));
    }

    const std::vector<EventRecord> before = readEvents(eventFolder());
    ASSERT_FALSE(before.empty());
    const QString events = newestEvents();
    switch (loss) {
        case Loss::ZerosAfterEvents:
        case Loss::BytesAfterEvents: {
            QFile f(events);
            ASSERT_TRUE(f.open(QIODevice::Append));
            const QByteArray fill = loss == Loss::ZerosAfterEvents ? QByteArray(48, '\0') : QByteArray(24, '\xAB');
            ASSERT_EQ(f.write(fill), fill.size());
            break;
        }
        case Loss::MessagesZeroed: {
            const eventdata newest = before.back().ev;
            ASSERT_TRUE(before.back().good);
            const QString can = demo.canFolder + testing::can3FileName(newest.time);
            QFile f(can);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const qint64 size = f.size();
            ASSERT_GT(size, qint64(newest.msgpos));
            ASSERT_TRUE(f.seek(newest.msgpos));
            ASSERT_EQ(f.write(QByteArray(size - newest.msgpos, '\0')), size - newest.msgpos);
            break;
        }
        case Loss::TornOnAFullDisk:
            ASSERT_TRUE(cutFile(events, files::fileSize(events).value_or(0) - 14));
            ASSERT_TRUE(cutFile(data(kHistory), files::fileSize(data(kHistory)).value_or(0) - 50));
            ASSERT_NO_FATAL_FAILURE(fillDisk());
            break;
        case Loss::LinkIntoTheCutTail: {
            // The power loss came while the end report's leg B was written: its message is the
            // last in the CAN3 file, its event the last event (torn), B torn, and the first leg
            // already names B.
            const std::vector<transport> all = history().records;
            const transport* b = secondLeg(all);
            ASSERT_TRUE(b);
            qsizetype k = qsizetype(before.size());
            while (k-- > 0)
                if (before[std::size_t(k)].ev.type == 23 && std::uint32_t(before[std::size_t(k)].ev.value1) == b->tan &&
                    before[std::size_t(k)].ev.time == b->lasttime)
                    break;
            ASSERT_GE(k, 0) << "no end report event of the leg";
            ASSERT_EQ(files::listFolder(eventFolder(), QStringLiteral("QZ20Events*.qzw")).size(), 1);
            const eventdata e = before[std::size_t(k)].ev;
            ASSERT_TRUE(cutFile(events, k * qint64(sizeof(eventdata)) + 10));
            const QString can = testing::can3FileName(e.time);
            ASSERT_TRUE(cutFile(demo.canFolder + can, e.msgpos + 17));
            for (const QString& name : files::listFolder(demo.canFolder, QStringLiteral("QZ3xCAN*.CAN3")))
                if (name > can) {
                    ASSERT_TRUE(QFile::remove(demo.canFolder + name));
                }
            ASSERT_TRUE(cutFile(data(kHistory), qint64(b->offset) + 50));
            break;
        }
    }
    const qint64 eventsKept = files::fileSize(events).value_or(0);

    {
        SCOPED_TRACE("run after the power loss");
        Kavlo3xRun run(demo, output());
        ASSERT_TRUE(run.started());
        if (loss == Loss::TornOnAFullDisk) {
            const QString said = QStringLiteral("The transport file cannot be repaired: ") + data(kHistory);
            ASSERT_TRUE(waitUntil([&] { return logText(demo).contains(said) || !run.running(); }, 60s))
                << logText(demo).toStdString();
            ASSERT_NO_FATAL_FAILURE(freeDisk());
        } else {
            ASSERT_NO_FATAL_FAILURE(waitForServerStart(run));
        }
        // New transports after the restart, closed.
        const auto newClosed = [&] {
            int n = 0;
            for (const transport& r : history().records)
                if ((r.flags & fahrtflag::Closed) && r.regtime >= run.launched) ++n;
            return n;
        };
        EXPECT_TRUE(waitUntil([&] { return newClosed() >= 3 || !run.running(); }, 90s))
            << "no transports closed after the restart";
        player->stop();
        // Everything the CAN3 files hold has become events and transports.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QByteArray before = readFile(data(kHistory)) + readFile(events);
                std::this_thread::sleep_for(2000ms);
                return readFile(data(kHistory)) + readFile(events) == before &&
                       testing::eachMessageOnce(demo.canFolder, eventFolder()).isEmpty();
            },
            60s));
        ASSERT_NO_FATAL_FAILURE(killRunning(run, "after the restart"));
    }

    EXPECT_EQ(testing::eachMessageOnce(demo.canFolder, eventFolder()).toStdString(), "");
    // Every event appended after the restart lies on the record grid: good records only.
    const QByteArray all = readFile(events);
    EXPECT_EQ(all.size() % qsizetype(sizeof(eventdata)), 0) << "size " << all.size();
    int bad = 0;
    for (qsizetype at = eventsKept / qsizetype(sizeof(eventdata)) * qsizetype(sizeof(eventdata));
         at + qsizetype(sizeof(eventdata)) <= all.size(); at += sizeof(eventdata)) {
        const auto e = recordAt<eventdata>(all, at);
        if (e.checksum != TQZFE::calceventchecksum(e) || TQZFE::isFillEvent(e)) ++bad;
    }
    EXPECT_EQ(bad, 0) << "events after the restart off the grid";
    const Transports h = history();
    checkHistory(h);
    if (loss == Loss::TornOnAFullDisk) {
        const QString log = logText(demo);
        EXPECT_EQ(log.count(QStringLiteral("The transport file cannot be repaired: ") + data(kHistory)), 1)
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("The event file cannot be repaired: ") + events), 1) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tails, Kavlo3xPowerLoss,
    ::testing::Values(LossCase{"ZerosAfterTheEvents", Loss::ZerosAfterEvents},
                      LossCase{"BytesAfterTheEvents", Loss::BytesAfterEvents},
                      LossCase{"MessagesOfTheNewestEventsZeroed", Loss::MessagesZeroed},
                      LossCase{"TornTailsOnAFullDiskThenFreed", Loss::TornOnAFullDisk},
                      LossCase{"LinkIntoTheCutTail", Loss::LinkIntoTheCutTail}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavlo
