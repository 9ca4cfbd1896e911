// The control centre killed at random moments: Kavlo3x runs in server role on a demo installation
// while a fake controller plays scripted transports to it, is killed with SIGKILL several times (in
// its start-up, in its server-start repair, while transports flow) and started again each time. A
// last run shows that the history goes on, and a last start repairs what that kill left. Then
// the data files must hold no torn record, no transport twice, and a history copy equal to the
// history. The seed of the kill times is printed; KAVLO_CRASH_SEED repeats a run.

#include <gtest/gtest.h>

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
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/TransportScripts.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::DemoInstallation;
using testing::EnvGuard;
using testing::FakeController;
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

// One run of the program, its output kept for the failure report.
class Kavlo3xRun {
public:
    Kavlo3xRun(const DemoInstallation& demo, const QString& output) {
        m_p.setProcessEnvironment(demo.programEnvironment());
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.setStandardOutputFile(output, QIODevice::Append);
        launched = clock::now();
        m_p.start(demo.program, {});
    }
    ~Kavlo3xRun() { kill(); }
    Kavlo3xRun(const Kavlo3xRun&) = delete;
    Kavlo3xRun& operator=(const Kavlo3xRun&) = delete;

    bool started() { return m_p.waitForStarted(20000); }
    // The state changes only when QProcess looks: a process that has ended must not count as running.
    bool running() {
        m_p.waitForFinished(0);
        return m_p.state() == QProcess::Running;
    }
    // SIGKILL and wait until it is gone, so its presence locks are dropped.
    bool kill() {
        if (m_p.state() == QProcess::NotRunning) return true;
        m_p.kill();
        return m_p.waitForFinished(20000);
    }
    int exitCode() const { return m_p.exitCode(); }

    TDateTime launched = 0.0;

private:
    QProcess m_p;
};

struct Transports {
    std::vector<transport> records;
    qsizetype bytes = 0;
};

class Kavlo3xCrash : public ::testing::Test {
protected:
    void SetUp() override {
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
        if (::testing::Test::HasFailure()) {
            std::cout << "--- program output (" << output().toStdString() << ") ---\n"
                      << readFile(output()).right(6000).toStdString() << "\n--- messages ---\n"
                      << readFile(demo.messageLog).toStdString() << std::endl;
        }
    }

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
        EXPECT_TRUE(waitUntil([&] { return newClosed() >= 2 || !run.running(); }, 20s))
            << "no transports closed after the last restart";
        player->stop();
        // Let the pipeline settle, so the kill below tears nothing it has begun.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QByteArray before = readFile(data(kHistory));
                std::this_thread::sleep_for(1500ms);
                return readFile(data(kHistory)) == before;
            },
            20s));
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
        EXPECT_TRUE(waitUntil([&] { return readFile(copy) == readFile(data(kHistory)); }, 20s))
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

}  // namespace
}  // namespace kavlo
