// The relaunch program: the countdown and its buttons on the form itself with a stub Kavlo3x, the
// wait for the Kavlo3x that started it to finish its shut-down, and the real program as a process.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ui/Forms.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "utilities/Relaunch30Main.h"

using namespace kavlo;
using kavlo::relaunch::TMain;
using kavlo::testing::readFile;
using kavlo::testing::TempDir;
using kavlo::testing::waitUntil;
using kavlo::testing::writeScript;

namespace {

// Both kinds of test look for this text: the form tests in what the message box hook collects, the
// program tests in the message log.
const QString kFailure = QStringLiteral("Could not start 'Kavlo3x.exe'!");

// A stub Kavlo3x that records its argument count and working folder.
void writeStub(const QString& folder, const QString& record) {
    // The script appends, so a second start adds a second line. With no arguments and the working
    // folder /tmp/x/programs it writes "0|/tmp/x/programs/"; the slash is added because the folder
    // strings here end in one. A failed ASSERT leaves only this helper, and its caller goes on.
    ASSERT_TRUE(writeScript(folder + QStringLiteral("Kavlo3x"),
                            QStringLiteral("#!/bin/sh\necho \"$#|$(pwd)/\" >> '%1'\n").arg(record)));
}

// Holds one form whose countdown the tests step by calling Timer1Timer themselves, so a form test
// needs no real seconds. The stub's record file tells whether, how often and from which folder
// Kavlo3x was started.
class Relaunch : public ::testing::Test {
protected:
    void SetUp() override {
        kavlo::testing::EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("run")).chopped(1));
        // Owner-only access is what the XDG specification demands of a runtime folder.
        QFile::setPermissions(tmp.path() + QStringLiteral("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        folder = tmp.mkdir(QStringLiteral("programs"));
        record = tmp.file(QStringLiteral("started.txt"));
        // One test calls TearDown and SetUp again in the same temporary folder; a record left from
        // its first half would look like a start in the second.
        QFile::remove(record);
        writeStub(folder, record);
        // Answers each box at once, so a failure message cannot block the test, and keeps the
        // text. The previous hook goes to m_hook for TearDown, as this one points into the
        // fixture.
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
        form = std::make_unique<TMain>();
        form->setownfolder(folder);
        // The activation starts the countdown timer, so the form must know its folder by now.
        form->FormActivate();
        ASSERT_TRUE(form->Timer1.isActive());
        form->Timer1.stop();  // the test ticks
    }
    // Must also work in the middle of a test: the list of sleepers is emptied and the form
    // destroyed, so a later call finds nothing left to end. The form goes while the hook is still
    // in place.
    void TearDown() override {
        for (const pid_t pid : m_sleepers)
            if (process::isRunning(pid)) ::kill(pid, SIGTERM);
        m_sleepers.clear();
        form.reset();
        ui::setMessageBoxHook(m_hook);
    }
    QString starts() { return QString::fromUtf8(readFile(record)); }
    // Processes of this folder's Kavlo3x (the test helper under its name, each sleeping as long as
    // given), with the stub back in its place; those still running end with the test.
    std::vector<pid_t> runningKavlo3x(std::initializer_list<int> seconds) {
        // A process of the shell script would run from the shell's own path. A real executable
        // copied to this name gives processes that run from the Kavlo3x path.
        const QString program = folder + QStringLiteral("Kavlo3x");
        std::vector<pid_t> pids;
        // QFile::copy does not overwrite, so the stub has to go first. An empty result makes the
        // callers' size checks fail.
        if (!QFile::remove(program) || !QFile::copy(kavlo::testing::testHelperPath(), program)) return pids;
        for (const int s : seconds) {
            const auto p = process::startProgram(program, {QStringLiteral("sleep"), QString::number(s)}, folder);
            if (p.started) pids.push_back(p.pid);
        }
        // Noted before the next step can empty the list, so TearDown ends these processes in that
        // case too.
        m_sleepers.insert(m_sleepers.end(), pids.begin(), pids.end());
        // Removing the file leaves the running processes alone, while writing into a running
        // executable would be refused. The stub therefore becomes a new file under the old name.
        if (!QFile::remove(program)) pids.clear();
        writeStub(folder, record);
        return pids;
    }
    bool startedOnce() {
        // The start is a process of its own and writes a little later, hence the wait. The whole
        // record is compared: a second line, an argument or another working folder all prevent a
        // match.
        return waitUntil([&] { return starts() == QStringLiteral("0|") + folder + QLatin1Char('\n'); });
    }

    kavlo::testing::EnvGuard env{"XDG_RUNTIME_DIR"};
    TempDir tmp;
    QString folder;
    QString record;
    // Not emptied by SetUp, so texts add up over a TearDown and SetUp within one test.
    QStringList messages;
    std::unique_ptr<TMain> form;
    ui::MessageBoxHook m_hook;
    std::vector<pid_t> m_sleepers;
};

TEST_F(Relaunch, FormCountsDownFromFiveAndStartsKavlo3xOnceAtZero) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kavlo Relaunch"));
    EXPECT_EQ(form->size(), QSize(339, 144));
    EXPECT_EQ(form->Button2->text(), QStringLiteral("Restart Now!"));
    EXPECT_EQ(form->Button1->text(), QStringLiteral("Cancel Restart"));
    // KAVLO_SCREENSHOT_DIR: the window as a person sees it, to look at.
    if (const auto dir = envValue("KAVLO_SCREENSHOT_DIR"))
        form->grab().save(*dir + QStringLiteral("/relaunch.png"));
    // Six texts are compared in the end: the one before any tick, four from the loop (4 down to 1)
    // and the one of the fifth tick (0).
    QStringList labels{form->Label1->text()};
    for (int i = 0; i < 4; ++i) {
        form->Timer1Timer();
        labels << form->Label1->text();
    }
    EXPECT_TRUE(starts().isEmpty());
    EXPECT_FALSE(form->closed());
    form->Timer1Timer();
    labels << form->Label1->text();
    EXPECT_EQ(
        labels,
        (QStringList{
            QStringLiteral("Restart of Kavlo in: 5 sec."), QStringLiteral("Restart of Kavlo in: 4 sec."),
            QStringLiteral("Restart of Kavlo in: 3 sec."), QStringLiteral("Restart of Kavlo in: 2 sec."),
            QStringLiteral("Restart of Kavlo in: 1 sec."), QStringLiteral("Restart of Kavlo in: 0 sec.")}));
    // Reaching zero closes the form within that same tick; only the stub's record needs waiting
    // for.
    EXPECT_TRUE(form->closed());
    EXPECT_TRUE(startedOnce()) << starts().toStdString();
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(Relaunch, RestartNowStartsAtTheNextStepAndCancelStartsNothing) {
    form->Timer1Timer();
    form->Button2Click();
    // Were the countdown set back to 5 here, the next tick would show 4 and not 0.
    form->FormActivate();  // a second activation changes nothing
    form->Timer1Timer();
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Restart of Kavlo in: 0 sec."));
    EXPECT_TRUE(startedOnce());

    // A fresh form and an empty record for the cancel half; the framework calls TearDown once more
    // at the end.
    TearDown();
    SetUp();
    for (int i = 0; i < 4; ++i) form->Timer1Timer();
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Restart of Kavlo in: 1 sec."));
    form->Button1Click();
    EXPECT_TRUE(form->closed());
    // After four ticks the label stood at 1, so this tick would be the one that starts Kavlo3x had
    // the cancel not taken effect.
    form->Timer1Timer();
    // A wrongly started stub needs a moment to write its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(starts().isEmpty());
}

TEST_F(Relaunch, AtZeroItWaitsForTheKavlo3xThatStartedItOnly) {
    // Another installation's Kavlo3x from the same folder runs on; the starter ends when the test
    // ends it, once the form is seen waiting for it (a starter ending by itself could be gone
    // before the countdown ran out on a busy machine).
    const std::vector<pid_t> running = runningKavlo3x({30, 30});
    ASSERT_EQ(running.size(), 2u);
    const pid_t other = running[0];
    const pid_t starter = running[1];
    // The form gets the identity of one process, not a program path, which is what lets it tell
    // the starter from the other one.
    form->setstarter(process::identityOf(starter));
    form->Button2Click();
    form->Timer1Timer();
    EXPECT_TRUE(form->waiting());
    // Its polls (every 100 ms) find the starter running: no start.
    QElapsedTimer t;
    t.start();
    // The form's polls come from the event loop, so events must be processed here; 500 ms leave
    // room for several of them.
    while (t.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(form->waiting());
    EXPECT_FALSE(form->closed());
    EXPECT_TRUE(starts().isEmpty());
    ASSERT_EQ(::kill(starter, SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return form->closed(); }));
    EXPECT_FALSE(process::isRunning(starter));
    // The start went ahead although a process of the same program file was still there.
    EXPECT_TRUE(process::isRunning(other));
    EXPECT_TRUE(startedOnce()) << starts().toStdString();
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(Relaunch, AStarterThatDoesNotGoWithinThirtySecondsEndsTheRelaunch) {
    // The test's own process cannot end during the test, so only the time limit can end the wait.
    form->setstarter(process::identityOf(::getpid()));
    // The faked clock must stand before the countdown ends, because the wait is measured from
    // there: it begins at 1000.
    kavlo::testing::TickGuard tick(1000);
    form->Button2Click();
    form->Timer1Timer();
    ASSERT_TRUE(form->waiting());
    tick.set(1000 + TMain::WaitForOldMs - 1);
    // Real time has to pass for the 100 ms poll to fall due; it then sees a wait one millisecond
    // short of the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->closed());
    // Exactly WaitForOldMs after the beginning already counts as too long.
    tick.set(1000 + TMain::WaitForOldMs);
    EXPECT_TRUE(waitUntil([&] { return form->closed(); }));
    EXPECT_EQ(messages, QStringList{kFailure});
    EXPECT_TRUE(starts().isEmpty());
}

TEST(ProcessIdentity, TellsAProcessFromOneThatTookItsNumberOver) {
    const auto self = process::identityOf(::getpid());
    EXPECT_TRUE(process::stillRuns(self));
    // Same process number, other start value: this stands for a later process that was given the
    // number again.
    EXPECT_FALSE(process::stillRuns({self.pid, self.started + 1}));
    EXPECT_FALSE(process::stillRuns({}));
    // An unknown process yields the empty identity, which by the check above does not count as
    // running.
    EXPECT_EQ(process::identityOf(-1), process::ProcessIdentity{});
}

TEST_F(Relaunch, NoKavlo3xBesideItShowsTheMessage) {
    // Replaces the folder given in SetUp; the stub stays in the old one, where the form must not
    // look.
    form->setownfolder(tmp.mkdir(QStringLiteral("empty")));
    form->Button2Click();
    form->Timer1Timer();
    EXPECT_TRUE(form->closed());
    EXPECT_EQ(messages, QStringList{kFailure});
}

// --- the program itself ---

struct ProgramRun {
    QString log;
    // Milliseconds from the launch of the relaunch program until the record file was first seen;
    // -1 means never, which also fails the lower bounds in the tests.
    qint64 startedAfterMs = -1;
};

// Runs a copy of QZ3xRelaunch from `programFolder` in `cwd` with `path` as PATH, until it ends and,
// when `startExpected`, the Kavlo3x it started has written its line (it may outlive the relaunch).
ProgramRun runProgram(const TempDir& tmp, const QString& programFolder, const QString& cwd,
                      const QString& path, const QString& record, bool startExpected) {
    ProgramRun r;
    const QString program = programFolder + QStringLiteral("QZ3xRelaunch");
    EXPECT_TRUE(
        files::copyFile(kavlo::testing::programDir() + QStringLiteral("QZ3xRelaunch"), program, false));
    const QString log = tmp.file(QStringLiteral("messages.log"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KAVLO_MESSAGE_LOG"), log);
    env.insert(QStringLiteral("PATH"), path);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Appended, so options already set are kept and this one comes last.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer t;
    // Started before the program, so the measured time includes its start-up and cannot come out
    // shorter than the countdown.
    t.start();
    p.start(program, {});
    EXPECT_TRUE(p.waitForStarted(30000));
    while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
        // Returns after 20 ms at the latest, which makes this the rhythm in which the record is
        // looked for.
        p.waitForFinished(20);
        if (r.startedAfterMs < 0 && files::fileExists(record)) r.startedAfterMs = t.elapsed();
    }
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    const auto written = [&] {
        if (r.startedAfterMs < 0 && files::fileExists(record)) r.startedAfterMs = t.elapsed();
        // The shell creates the file before echo writes into it, so its existence is not enough;
        // the line break shows that the line is complete.
        return readFile(record).endsWith('\n');
    };
    if (startExpected)
        EXPECT_TRUE(waitUntil(written, std::chrono::seconds(30)));
    else
        waitUntil(written, std::chrono::milliseconds(500));  // a start would show by then
    r.log = QString::fromUtf8(readFile(log));
    return r;
}

TEST_F(Relaunch, ProgramStartsKavlo3xBesideItAfterFiveSecondsWithoutArguments) {
    const ProgramRun r = runProgram(tmp, folder, tmp.path(), QStringLiteral("/usr/bin:/bin"), record, true);
    // Five ticks of its countdown (counted: FormCountsDownFromFiveAndStartsKavlo3xOnceAtZero); the
    // upper bound is a hang guard.
    EXPECT_GE(r.startedAfterMs, 4500);
    EXPECT_LT(r.startedAfterMs, 60000);
    // The relaunch ran in the parent folder, yet the stub reports its own: the working folder is
    // set for the start, not inherited.
    EXPECT_EQ(starts(), QStringLiteral("0|") + folder + QLatin1Char('\n'));
    EXPECT_TRUE(r.log.isEmpty()) << r.log.toStdString();
}

TEST_F(Relaunch, ProgramStartsKavlo3xWhileAnotherInstallationsKavlo3xRunsFromTheSameFolder) {
    ASSERT_EQ(runningKavlo3x({30}).size(), 1u);
    // Makes sure the sleeper is still counted under this path after its file was replaced;
    // otherwise the run below would prove nothing.
    ASSERT_GT(process::countProcessesOf(folder + QStringLiteral("Kavlo3x")), 0);
    const ProgramRun r = runProgram(tmp, folder, tmp.path(), QStringLiteral("/usr/bin:/bin"), record, true);
    EXPECT_GE(r.startedAfterMs, 4500);
    EXPECT_LT(r.startedAfterMs, 60000);
    EXPECT_EQ(starts(), QStringLiteral("0|") + folder + QLatin1Char('\n'));
    EXPECT_TRUE(r.log.isEmpty()) << r.log.toStdString();
}

TEST_F(Relaunch, ProgramIgnoresAKavlo3xInPathAndTheWorkingFolder) {
    // Holds nothing but the relaunch program, while the folder with the stub is both the working
    // folder and the first entry in PATH.
    const QString lonely = tmp.mkdir(QStringLiteral("lonely"));
    const ProgramRun r = runProgram(tmp, lonely, folder, folder + QStringLiteral(":/usr/bin:/bin"), record, false);
    EXPECT_TRUE(r.log.contains(kFailure)) << r.log.toStdString();
    EXPECT_TRUE(starts().isEmpty());
}

}  // namespace
