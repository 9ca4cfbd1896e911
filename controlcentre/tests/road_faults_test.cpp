// The whole road of the controller's messages while the installation meets what it meets: the real
// Kavlo3x in server role on a demo installation, a fake controller on loopback playing scripted
// transports, and then the hour file replaced under the running server, the program's clock set
// back (by hours, by a year) and put right across a restart, a power loss that tears an event in
// its time. Judged at the end of the road: every transport played is in the history with the
// records its script leaves, none twice, and every message gives its event once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/CanFileBuilder.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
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
using testing::recordsOf;
using testing::scriptDone;
using testing::ScriptedTransport;
using testing::TempDir;
using testing::readFile;
using testing::waitUntil;

constexpr std::int64_t kHourMs = 3600LL * 1000;
constexpr std::int64_t kYearMs = 366LL * 24 * kHourMs;
const QString kHistory = QStringLiteral("JobHist20.qzw");

template <typename T>
T recordAt(const QByteArray& bytes, qsizetype at) {
    T r;
    std::memcpy(&r, bytes.constData() + at, sizeof r);
    return r;
}

class RoadFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files::fileExists(testing::programDir() + QStringLiteral("Kavlo3x")))
            << "no Kavlo3x in " << testing::programDir().toStdString();
        // Another Kavlo3x in sight would make every start here a viewer.
        ASSERT_EQ(process::countProcesses(QStringLiteral("Kavlo3x")), 0) << "another Kavlo3x runs in sight";
        FakeController::Config c;
        c.ccNumber = 1;
        c.zones = testing::scriptedTransportZones();
        c.record = false;
        fake = std::make_unique<FakeController>(c);
        fake->setObserver([this](const FakeController::Event& e) {
            if (e.kind != FakeController::Event::Kind::Accepted) return;
            std::vector<ScriptedTransport> now;
            {
                std::lock_guard lock(atLinkMutex);
                now.swap(atLink);
            }
            // Back to back as the link comes up: before the program's scans have read anything.
            for (const ScriptedTransport& s : now)
                for (const testing::Message& m : s.messages) fake->send(m);
        });
        ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();
        testing::DemoOptions o;
        o.unattended = true;
        demo = testing::makeDemoInstallation(tmp.path(), fake->port(), o);
        ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
        EnvGuard::set("XDG_RUNTIME_DIR", demo.runtimeFolder);
        shiftFile = tmp.file(QStringLiteral("clock-shift"));
        ASSERT_TRUE(setShift(0));
    }

    void TearDown() override {
        if (::testing::Test::HasFailure())
            std::cout << "--- program output ---\n"
                      << readFile(output()).right(6000).toStdString() << "\n--- log ---\n"
                      << logText().right(6000).toStdString() << std::endl;
    }

    // The program's clock: the system time plus `ms`. Written in place: the program maps the file.
    bool setShift(std::int64_t ms) {
        QFile f(shiftFile);
        if (!f.open(QIODevice::ReadWrite) || f.write(reinterpret_cast<const char*>(&ms), 8) != 8) return false;
        shift = ms;
        return true;
    }

    QString output() const { return tmp.file(QStringLiteral("kavlo3x.out")); }
    QProcessEnvironment shiftEnv() const {
        QProcessEnvironment e;
        e.insert(QStringLiteral("KAVLO_CLOCK_SHIFT_FILE"), shiftFile);
        if (!holdThread.isEmpty()) e.insert(QStringLiteral("KAVLO_HOLD_THREAD"), holdThread);
        return e;
    }
    QString eventFolder() const { return demo.dataFolder + QStringLiteral("Event-Data/"); }
    std::vector<transport> history() const { return testing::readTransportFile(demo.dataFolder + kHistory); }
    QString logText() const {
        QString all;
        for (const QString& n : files::listFolder(demo.logFolder, QStringLiteral("Kavlo3x-Log*")))
            all += QString::fromUtf8(readFile(demo.logFolder + n));
        return all;
    }

    // Started and linked to the fake controller.
    std::unique_ptr<Kavlo3xRun> start() {
        const int accepted = fake->observed().accepted;
        auto run = std::make_unique<Kavlo3xRun>(demo, output(), shiftEnv());
        EXPECT_TRUE(run->started());
        EXPECT_TRUE(fake->waitFor([&](const auto& o) { return o.accepted > accepted; }, 60s))
            << "the engine did not connect";
        return run;
    }

    // The next scripts (TANs of a round of their own), sent and kept for the judging at the end.
    std::vector<ScriptedTransport> nextScripts(std::size_t n) {
        std::vector<ScriptedTransport> all = testing::scriptedTransportsOfRound(++round);
        all.resize(std::min(n, all.size()));
        return all;
    }
    void send(const ScriptedTransport& s) {
        for (const testing::Message& m : s.messages) {
            ASSERT_TRUE(fake->send(m));
            std::this_thread::sleep_for(30ms);
        }
        played.push_back(s);
    }
    bool done(const ScriptedTransport& s, std::chrono::milliseconds timeout = 60s) {
        return waitUntil([&] { return scriptDone(history(), s); }, timeout);
    }
    // The next scripts, sent the moment the next link comes up.
    std::vector<ScriptedTransport> sendAtLinkUp(std::size_t n) {
        std::vector<ScriptedTransport> scripts = nextScripts(n);
        played.insert(played.end(), scripts.begin(), scripts.end());
        std::lock_guard lock(atLinkMutex);
        atLink = scripts;
        return scripts;
    }
    // Sends the scripts and waits for each one's records.
    void play(std::size_t n) {
        for (const ScriptedTransport& s : nextScripts(n)) {
            ASSERT_NO_FATAL_FAILURE(send(s));
            ASSERT_TRUE(done(s)) << s.name.toStdString() << " (round " << round << ") not in the history";
        }
    }

    // The end of the road: every script played has its records, once; every message its event, once.
    void judge() {
        // Let the road settle: nothing left in flight.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QByteArray before = readFile(demo.dataFolder + kHistory);
                std::this_thread::sleep_for(1500ms);
                return readFile(demo.dataFolder + kHistory) == before &&
                       testing::eachMessageOnce(demo.canFolder, eventFolder()).isEmpty();
            },
            60s));
        EXPECT_EQ(testing::eachMessageOnce(demo.canFolder, eventFolder()).toStdString(), "");
        const std::vector<transport> all = history();
        for (const ScriptedTransport& s : played) {
            const auto mine = recordsOf(all, s);
            EXPECT_TRUE(scriptDone(all, s)) << s.name.toStdString() << ": " << mine.size() << " records of "
                                            << s.records.size();
        }
        int undated = 0;
        for (const transport& r : all)
            if (!(r.starttime >= TQZFE::EarliestRecordTime) || !(r.regtime >= TQZFE::EarliestRecordTime)) ++undated;
        EXPECT_EQ(undated, 0) << "transport records without a date";
    }

    // The file of the program's hour.
    QString currentHourFile() const {
        return demo.canFolder + testing::can3FileName(clock::now() + double(shift) / 86400000.0);
    }

    TempDir tmp;
    EnvGuard env{"XDG_RUNTIME_DIR"};
    // Outlive the fake, whose thread sends them.
    std::mutex atLinkMutex;
    std::vector<ScriptedTransport> atLink;
    std::unique_ptr<FakeController> fake;
    DemoInstallation demo;
    QString shiftFile;
    std::int64_t shift = 0;
    std::uint32_t round = 0;
    std::vector<ScriptedTransport> played;
    QString holdThread;  // "<thread>:<ms>": that thread of the next start begins late
};

// --- the hour file replaced under the running server ---

enum class Replace { Copy, Empty, Shorter, Deleted };
struct ReplaceCase {
    const char* name;
    Replace how;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class HourFileReplaced : public RoadFaults, public ::testing::WithParamInterface<ReplaceCase> {
protected:
    // Put in the current hour file's place as an administrator would: a file made beside it and
    // renamed over it, or the file deleted (the engine makes it anew).
    void replace(const QString& path) {
        const QByteArray now = readFile(path);
        ASSERT_FALSE(now.isEmpty()) << path.toStdString();
        const QString beside = path + QStringLiteral(".tmp");
        QByteArray content;
        switch (GetParam().how) {
            case Replace::Copy:
                content = now;
                break;
            case Replace::Empty:
                break;
            case Replace::Shorter:
                content = now.left(now.size() / 2 / TQZ3xCAN::RecordSize * TQZ3xCAN::RecordSize);
                break;
            case Replace::Deleted:
                ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
                return;
        }
        QFile f(beside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
    }
};

// Whatever is put in the hour file's place, the scans go on in the file the engine writes: every
// transport played afterwards reaches the history, and no message becomes its events twice.
TEST_P(HourFileReplaced, EveryTransportAfterwardsReachesTheHistoryOnce) {
    auto run = start();
    ASSERT_TRUE(run->running());
    ASSERT_NO_FATAL_FAILURE(play(2));
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(::testing::Message() << "replacement " << k);
        const QString path = currentHourFile();
        ASSERT_NO_FATAL_FAILURE(replace(path));
        ASSERT_NO_FATAL_FAILURE(play(3));
    }
    judge();
    EXPECT_TRUE(run->stop());
}

INSTANTIATE_TEST_SUITE_P(Faults, HourFileReplaced,
                         ::testing::Values(ReplaceCase{"CopyRenamedOver", Replace::Copy},
                                           ReplaceCase{"EmptyFileRenamedOver", Replace::Empty},
                                           ReplaceCase{"ShorterFileRenamedOver", Replace::Shorter},
                                           ReplaceCase{"DeletedAndMadeAnew", Replace::Deleted}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the clock ---

// Set back a year (a dead clock battery) while the server runs, then put right: the scans follow
// the engine into the files of a year ago and back, every transport of both phases reaches the
// history once, and the step is said once.
TEST_F(RoadFaults, ClockSetBackAYearIsFollowedAndSaidOnce) {
    auto run = start();
    ASSERT_TRUE(run->running());
    ASSERT_NO_FATAL_FAILURE(play(2));
    ASSERT_TRUE(setShift(-kYearMs));
    ASSERT_NO_FATAL_FAILURE(play(3));
    const QString yearBack = eventFolder() + TQZFE().eventdbname(clock::now() - 366.0);
    EXPECT_GT(files::fileSize(yearBack).value_or(0), 0) << "no events of a year ago";
    ASSERT_TRUE(setShift(0));
    ASSERT_NO_FATAL_FAILURE(play(2));
    judge();
    EXPECT_TRUE(run->stop());
    EXPECT_EQ(logText().count(QStringLiteral("Clock set back")), 1) << logText().toStdString();
}

// The server started with the clock a year back (the battery died while it was off), then the
// clock put right while it runs: nothing of either phase is lost or taken twice.
TEST_F(RoadFaults, StartedWithTheClockAYearBack) {
    {
        auto run = start();
        ASSERT_TRUE(run->running());
        ASSERT_NO_FATAL_FAILURE(play(2));
        ASSERT_TRUE(run->stop());
    }
    ASSERT_TRUE(setShift(-kYearMs));
    auto run = start();
    ASSERT_TRUE(run->running());
    ASSERT_NO_FATAL_FAILURE(play(3));
    ASSERT_TRUE(setShift(0));
    ASSERT_NO_FATAL_FAILURE(play(2));
    judge();
    EXPECT_TRUE(run->stop());
}

// When the clock that was set back is put right: while the server is stopped, or in the first
// seconds of the next run (before the scans' first read, or after it).
struct PutRightCase {
    const char* name;
    std::chrono::milliseconds afterStart;  // negative: while stopped
};
void PrintTo(const PutRightCase& c, std::ostream* os) {
    *os << c.name;
}
class ClockPutRight : public RoadFaults, public ::testing::WithParamInterface<PutRightCase> {};

// The clock set back by hours, the server stopped, the clock put right: after the restart no
// message of the files decoded before the step becomes its events again.
TEST_P(ClockPutRight, RestartDecodesNothingTwice) {
    {
        SCOPED_TRACE("first run");
        auto run = start();
        ASSERT_TRUE(run->running());
        ASSERT_NO_FATAL_FAILURE(play(2));
        ASSERT_TRUE(setShift(-3 * kHourMs));
        ASSERT_NO_FATAL_FAILURE(play(2));
        ASSERT_TRUE(run->stop());
    }
    const std::chrono::milliseconds after = GetParam().afterStart;
    if (after < 0ms) {
        ASSERT_TRUE(setShift(0));
    }
    const int accepted = fake->observed().accepted;
    Kavlo3xRun run(demo, output(), shiftEnv());
    ASSERT_TRUE(run.started());
    if (after >= 0ms) {
        std::this_thread::sleep_for(after);
        ASSERT_TRUE(setShift(0));
    }
    ASSERT_TRUE(fake->waitFor([&](const auto& o) { return o.accepted > accepted; }, 60s));
    ASSERT_NO_FATAL_FAILURE(play(3));
    judge();
    EXPECT_TRUE(run.stop());
}

INSTANTIATE_TEST_SUITE_P(Restarts, ClockPutRight,
                         ::testing::Values(PutRightCase{"WhileStopped", -1ms},
                                           PutRightCase{"BeforeTheScansRead", 1500ms},
                                           PutRightCase{"AfterTheScansRead", 8000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock set back (a year: last year's files; hours: the hour files of the earlier hours) while
// the server runs, the server restarted with the clock still back, then the clock put right: the
// files named after the restart's resume point were decoded before the stop, and none of what they
// held becomes its events or transports again.
struct StillBackCase {
    const char* name;
    std::int64_t shiftMs;
};
void PrintTo(const StillBackCase& c, std::ostream* os) {
    *os << c.name;
}
class RestartWhileTheClockIsBack : public RoadFaults, public ::testing::WithParamInterface<StillBackCase> {};

TEST_P(RestartWhileTheClockIsBack, DecodesNothingTwice) {
    {
        SCOPED_TRACE("first run");
        auto run = start();
        ASSERT_TRUE(run->running());
        ASSERT_NO_FATAL_FAILURE(play(2));
        ASSERT_TRUE(setShift(GetParam().shiftMs));
        ASSERT_NO_FATAL_FAILURE(play(2));
        ASSERT_TRUE(run->stop());
    }
    auto run = start();
    ASSERT_TRUE(run->running());
    {
        SCOPED_TRACE("restarted with the clock still back");
        ASSERT_NO_FATAL_FAILURE(play(2));
    }
    ASSERT_TRUE(setShift(0));
    ASSERT_NO_FATAL_FAILURE(play(2));
    judge();
    EXPECT_TRUE(run->stop());
}

INSTANTIATE_TEST_SUITE_P(Restarts, RestartWhileTheClockIsBack,
                         ::testing::Values(StillBackCase{"AYear", -kYearMs},
                                           StillBackCase{"ThreeHours", -3 * kHourMs}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with the clock set back by hours and the controller sending transports the moment the link
// is up: the engine writes them into the earlier hour's file before CAN scan 1 has read anything
// (its thread is held here until then), and they are decoded, each once.
TEST_F(RoadFaults, MessagesAtLinkUpWithTheClockBackAreDecoded) {
    {
        auto run = start();
        ASSERT_TRUE(run->running());
        ASSERT_NO_FATAL_FAILURE(play(2));
        ASSERT_TRUE(run->stop());
    }
    ASSERT_TRUE(setShift(-3 * kHourMs));
    // CAN scan 1 begins a second after the engine has made the earlier hour's file.
    holdThread = QStringLiteral("CANscan1:1000:") + currentHourFile();
    const std::vector<ScriptedTransport> early = sendAtLinkUp(3);
    auto run = start();
    ASSERT_TRUE(run->running());
    for (const ScriptedTransport& s : early)
        EXPECT_TRUE(done(s, 30s)) << s.name.toStdString() << " (sent at link-up) not in the history";
    ASSERT_NO_FATAL_FAILURE(play(2));
    judge();
    EXPECT_TRUE(run->stop());
}

// --- a power loss ---

// The power went while an event was written and split it where its time begins (a page boundary):
// the first 16 bytes landed, the time is 0, and the checksum, which leaves the time out, passes.
// The transport record that event began never reached the disk. After the restart the torn record
// is no event: no transport of 1899, nothing twice, and the transport is there once.
TEST_F(RoadFaults, EventTornInItsTimeIsNoEvent) {
    {
        auto run = start();
        ASSERT_TRUE(run->running());
        ASSERT_NO_FATAL_FAILURE(play(2));
        // Settled: the kill comes when nothing is in flight.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QByteArray before = readFile(demo.dataFolder + kHistory);
                std::this_thread::sleep_for(1500ms);
                return readFile(demo.dataFolder + kHistory) == before;
            },
            30s));
        ASSERT_TRUE(run->kill());
    }
    // The last TAN event (type 14) of the newest event file, torn; what followed it lost.
    const QStringList names = files::listFolder(eventFolder(), QStringLiteral("QZ20Events*.qzw"));
    ASSERT_FALSE(names.isEmpty());
    const QString events = eventFolder() + names.back();
    QByteArray b = readFile(events);
    qsizetype k = b.size() / qsizetype(sizeof(eventdata));
    eventdata torn{};
    while (k-- > 0) {
        torn = recordAt<eventdata>(b, k * qsizetype(sizeof(eventdata)));
        if (torn.type == 14) break;
    }
    ASSERT_GE(k, 0) << "no TAN event";
    b.truncate((k + 1) * qsizetype(sizeof(eventdata)));
    std::memset(b.data() + k * qsizetype(sizeof(eventdata)) + qsizetype(offsetof(eventdata, time)), 0, 8);
    ASSERT_TRUE(files::writeFileAtomic(events, b));
    const std::vector<transport> all = history();
    std::size_t keep = all.size();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].tan == std::uint32_t(torn.value1)) {
            keep = i;
            break;
        }
    ASSERT_LT(keep, all.size()) << "no record of the torn event's TAN";
    ASSERT_TRUE(QFile::resize(demo.dataFolder + kHistory, qint64(keep * sizeof(transport))));

    auto run = start();
    ASSERT_TRUE(run->running());
    ASSERT_NO_FATAL_FAILURE(play(2));
    judge();
    EXPECT_TRUE(run->stop());
}

}  // namespace
}  // namespace kavlo
