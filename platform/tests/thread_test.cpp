/*
 * Drives Thread through its whole life: created suspended, resumed, parked, asleep, terminated,
 * finished and destroyed. Test bodies run on the worker and report through atomics, or through
 * plain variables read after waitFor() has returned. Waits are bounded by a long limit, so a lost
 * wake-up mostly shows as a failed expectation instead of a stuck run. Variables that a body uses
 * are declared before its worker, because the worker's destructor stops the thread and must run
 * while they still exist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/Thread.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto Patience = 30s;  // far more than any step needs; only a hang reaches it

// A worker whose execute() is given by the test.
class Worker : public Thread {
public:
    explicit Worker(std::function<void(Worker&)> body, std::string_view name = "Worker")
        : Thread(name), m_body(std::move(body)) {}
    // Stops here and not in the base destructor: by then m_body would be gone and execute() no
    // longer this class's.
    ~Worker() override { stop(); }
    using Thread::sleepFor;
    using Thread::suspend;

protected:
    void execute() override { m_body(*this); }

private:
    std::function<void(Worker&)> m_body;
};

// Polls every millisecond until pred holds or the deadline passes. The condition is evaluated many
// times, so it must not change what it tests.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = Clock::now() + Patience;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs fn on a helper thread; false when it has not returned in time (the helper is then left
// behind, so a hang fails the test instead of stopping the whole run).
bool returnsInTime(std::function<void()> fn) {
    // Shared by the caller and the detached helper, so whichever is last frees it. On the caller's
    // stack it would be gone when a late helper came to set done.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(state->m);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    // The predicate covers a helper that finished before this wait began, as well as spurious
    // wake-ups.
    return state->cv.wait_for(lock, Patience, [&] { return state->done; });
}

TEST(Thread, CreatedSuspendedStartsAtResume) {
    std::atomic<int> runs{0};
    Worker w([&](Worker&) { runs++; });
    EXPECT_FALSE(w.started());
    EXPECT_TRUE(w.suspended());
    // Gives a thread that started by mistake the time to show itself in runs.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    ASSERT_TRUE(w.resume());
    EXPECT_TRUE(w.waitFor(30000));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(w.finished());
    EXPECT_FALSE(w.suspended());
    EXPECT_FALSE(w.raisedException());
}

TEST(Thread, CreateRunningStartsOnceBuilt) {
    std::atomic<bool> ran{false};
    // The first argument asks for a suspended start. With false the thread may begin only after
    // the Worker constructor is through, since execute() uses m_body.
    auto w = Thread::create<Worker>(false, [&](Worker&) { ran = true; });
    EXPECT_TRUE(w->waitFor(30000));
    EXPECT_TRUE(ran.load());
    auto s = Thread::create<Worker>(true, [&](Worker&) {});
    EXPECT_FALSE(s->started());
}

TEST(Thread, SuspendsItselfAndResumes) {
    std::atomic<int> rounds{0};
    Worker w([&](Worker& self) {
        while (!self.terminated()) {
            rounds++;
            self.suspend();
        }
    });
    ASSERT_TRUE(w.resume());
    for (int i = 1; i <= 3; ++i) {
        // Both conditions are needed: the count rises before the worker parks, and suspended()
        // alone could still be true from the round before.
        ASSERT_TRUE(eventually([&] { return w.suspended() && rounds.load() == i; })) << "round " << i;
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(rounds.load(), i) << "left suspend() without resume()";
        EXPECT_TRUE(w.suspended());
        w.resume();
    }
    // The third resume() in the loop has begun round 4, so terminate() finds the worker parked
    // there; woken, it sees terminated() and adds no fifth round.
    ASSERT_TRUE(eventually([&] { return w.suspended() && rounds.load() == 4; }));
    w.terminate();
    EXPECT_TRUE(w.waitFor(30000));
    EXPECT_EQ(rounds.load(), 4);
    EXPECT_FALSE(w.suspended());
}

TEST(Thread, TerminateWakesSleepingWorker) {
    std::atomic<int> slept{-1};
    // The result tells three outcomes apart: 1 for a sleep that ran its time, 0 for one ended by
    // terminate(), and -1 if it never returned.
    Worker w([&](Worker& self) { slept = self.sleepFor(60'000) ? 1 : 0; });
    ASSERT_TRUE(w.resume());
    std::this_thread::sleep_for(10ms);
    const auto t0 = Clock::now();
    w.terminate();
    // Guards well short of the minute it would sleep.
    EXPECT_TRUE(w.waitFor(30000));
    EXPECT_LT(Clock::now() - t0, 30s);
    EXPECT_EQ(slept.load(), 0);
}

TEST(Thread, SleepRunsItsTimeWithoutTerminate) {
    std::atomic<int> slept{-1};
    // Needs no atomic, as the worker writes it before it finishes and the test reads it after
    // waitFor() succeeded.
    Clock::duration took{};
    Worker w([&](Worker& self) {
        const auto t0 = Clock::now();
        slept = self.sleepFor(30) ? 1 : 0;
        took = Clock::now() - t0;
    });
    ASSERT_TRUE(w.resume());
    ASSERT_TRUE(w.waitFor(30000));
    EXPECT_EQ(slept.load(), 1);
    EXPECT_GE(took, 30ms);
    // A resume() does not cut a sleep short either.
    Worker v([&](Worker& self) { slept = self.sleepFor(50) ? 1 : 0; });
    ASSERT_TRUE(v.resume());
    v.resume();
    ASSERT_TRUE(v.waitFor(30000));
    EXPECT_EQ(slept.load(), 1);
}

// A sleep on a signal: a step ends it, also a step that came between counting and sleeping; a step
// of another signal, a resume() or nothing at all leave it to run its time; terminate ends it too.
TEST(Thread, SignalEndsSleepEarly) {
    struct Case {
        const char* name;
        bool stepBeforeSleep;  // stepped after `seen` was taken, before the sleep began
        bool stepWhileAsleep;
        bool stepOther;
        bool terminate;
        bool endsEarly;
        bool result;
    };
    const Case cases[] = {
        {"step while asleep", false, true, false, false, true, true},
        {"step before the sleep", true, false, false, false, true, true},
        {"other signal", false, false, true, false, false, true},
        {"terminate", false, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WakeSignal signal, other;
        std::atomic<bool> counted{false};
        std::atomic<int> result{-1};
        Clock::duration took{};
        // A sleep that should end early is given a minute and must take under 30 seconds; the
        // others get 40 ms and must use them up.
        const int sleepMs = c.endsEarly ? 60'000 : 40;
        Worker w([&](Worker& self) {
            // The count is taken before the step, so a step in between leaves it different from
            // seen and the sleep returns at once instead of missing it.
            const std::uint64_t seen = signal.count();
            if (c.stepBeforeSleep) signal.notify();
            counted = true;
            const auto t0 = Clock::now();
            result = self.sleepFor(sleepMs, signal, seen) ? 1 : 0;
            took = Clock::now() - t0;
        });
        ASSERT_TRUE(w.resume());
        ASSERT_TRUE(eventually([&] { return counted.load(); }));
        std::this_thread::sleep_for(10ms);  // most likely asleep by now; either order must work
        if (c.stepWhileAsleep) signal.notify();
        if (c.stepOther) other.notify();
        if (c.terminate) w.terminate();
        // Sent in every case; where only the other signal stepped, the sleep must still last its
        // 40 ms.
        w.resume();
        ASSERT_TRUE(w.waitFor(30000));
        EXPECT_EQ(result.load(), c.result ? 1 : 0);
        if (c.endsEarly)
            EXPECT_LT(took, 30s);  // of a minute
        else
            EXPECT_GE(took, 40ms);
    }
}

// Two workers asleep on one signal both wake from one step, and the signal forgets them afterwards.
TEST(Thread, SignalWakesEverySleeper) {
    WakeSignal signal;
    std::atomic<int> awake{0};
    std::atomic<int> counted{0};
    auto body = [&](Worker& self) {
        const std::uint64_t seen = signal.count();
        // Raised after seen was taken. Once both workers have done so, the step below cannot be
        // missed, even by one that is not asleep yet.
        ++counted;
        self.sleepFor(60'000, signal, seen);
        ++awake;
    };
    Worker a(body), b(body);
    ASSERT_TRUE(a.resume());
    ASSERT_TRUE(b.resume());
    ASSERT_TRUE(eventually([&] { return counted.load() == 2; }));
    std::this_thread::sleep_for(10ms);
    signal.notify();
    ASSERT_TRUE(eventually([&] { return awake.load() == 2; }));
    EXPECT_TRUE(a.waitFor(30000));
    EXPECT_TRUE(b.waitFor(30000));
    signal.notify();  // nobody waits any more: nothing to wake, nothing dangling
}

TEST(Thread, TerminateWakesSuspendedWorker) {
    Worker w([](Worker& self) { self.suspend(); });
    ASSERT_TRUE(w.resume());
    ASSERT_TRUE(eventually([&] { return w.suspended(); }));
    EXPECT_FALSE(w.waitFor(20));  // parked, not finished
    w.terminate();
    EXPECT_TRUE(w.waitFor(30000));
}

TEST(Thread, ResumeWhileRunningIsNotLost) {
    std::atomic<bool> go{false}, passed{false};
    Worker w([&](Worker& self) {
        while (!go.load()) std::this_thread::sleep_for(1ms);
        self.suspend();  // the resume() came before: must not park
        passed = true;
        self.suspend();  // that resume() is used up: parks now
    });
    ASSERT_TRUE(w.resume());
    // The worker has not reached suspend(), because go is still false, so this resume() must be
    // remembered.
    w.resume();
    go = true;
    ASSERT_TRUE(eventually([&] { return w.suspended(); }));
    // Tells the two parks apart: a worker stuck in the first suspend() would look suspended as
    // well, but with passed still false.
    EXPECT_TRUE(passed.load());
    w.terminate();
    EXPECT_TRUE(w.waitFor(30000));
}

TEST(Thread, TerminateBeforeStart) {
    std::atomic<int> loops{0};
    std::atomic<bool> ran{false};
    Worker w([&](Worker& self) {
        ran = true;
        while (!self.terminated()) {
            loops++;
            self.suspend();
        }
    });
    w.terminate();
    EXPECT_TRUE(w.terminated());
    // Before the start there is no thread to wait for, so even a zero timeout succeeds.
    EXPECT_TRUE(w.waitFor(0));  // nothing runs
    // A terminated worker can still be started: execute() runs, finds terminated() already true
    // and skips its loop.
    ASSERT_TRUE(w.resume());
    EXPECT_TRUE(w.waitFor(30000));
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(loops.load(), 0);
}

TEST(Thread, ExceptionCountsAsFinished) {
    std::atomic<bool> callbackRan{false};
    Worker w([](Worker&) { throw std::runtime_error("boom"); });
    w.setOnFinished([&] { callbackRan = true; });
    ASSERT_TRUE(w.resume());
    EXPECT_TRUE(w.waitFor(30000));
    EXPECT_TRUE(w.finished());
    // The exception ends execute() but not the process; it is kept as a flag, and the callback
    // runs all the same.
    EXPECT_TRUE(w.raisedException());
    EXPECT_TRUE(callbackRan.load());

    Worker v([](Worker&) {});
    // Throws something not derived from std::exception. It must be caught too, and it does not
    // count as raised, since execute() itself ended normally.
    v.setOnFinished([] { throw 42; });
    ASSERT_TRUE(v.resume());
    EXPECT_TRUE(v.waitFor(30000));
    EXPECT_FALSE(v.raisedException());
}

TEST(Thread, OnFinishedRunsOnWorkerBeforeFinished) {
    std::thread::id callbackThread, executeThread;
    // Starts as true so that a callback that never ran fails the check at the end.
    std::atomic<bool> finishedInCallback{true};
    Worker* self = nullptr;
    Worker w([&](Worker&) { executeThread = std::this_thread::get_id(); });
    self = &w;
    w.setOnFinished([&] {
        callbackThread = std::this_thread::get_id();
        finishedInCallback = self->finished();
    });
    ASSERT_TRUE(w.resume());
    ASSERT_TRUE(w.waitFor(30000));
    EXPECT_EQ(callbackThread, executeThread);
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    EXPECT_FALSE(finishedInCallback.load());
}

// What ps -L and top -H show: the worker's name from its first instruction on, cut to the 15
// characters the system keeps; a plain thread names itself the same way.
TEST(Thread, WorkerCarriesItsNameForTheSystem) {
    // Reads the name from the kernel, as a check independent of currentThreadName().
    auto comm = [](pid_t tid) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string line;
        std::getline(in, line);
        return line;
    };
    struct Case {
        const char* given;
        const char* shown;
    };
    for (const Case c : {Case{"CANscan1", "CANscan1"}, Case{"LinvarThread", "LinvarThread"},
                         Case{"FifteenLettersX", "FifteenLettersX"},
                         Case{"A-name-longer-than-Linux-keeps", "A-name-longer-t"}}) {
        SCOPED_TRACE(c.given);
        std::string fromExecute, fromProc;
        Worker w(
            [&](Worker&) {
                fromExecute = currentThreadName();
                fromProc = comm(::gettid());
            },
            c.given);
        // The name is already cut before the thread exists: 30 characters become the first 15,
        // while a name of exactly 15 stays whole.
        EXPECT_EQ(w.name(), c.shown);
        ASSERT_TRUE(w.resume());
        ASSERT_TRUE(w.waitFor(30000));
        EXPECT_EQ(fromExecute, c.shown);
        EXPECT_EQ(fromProc, c.shown);
    }
    std::string plain;
    std::thread t([&] {
        setCurrentThreadName("A-plain-thread-named-too");
        plain = comm(::gettid());
    });
    t.join();
    EXPECT_EQ(plain, "A-plain-thread-");
}

TEST(Thread, WaitForFromWorkerItselfDoesNotDeadlock) {
    std::atomic<int> result{-1};
    // Waiting for itself could never end, so the call has to return false on the worker's own
    // thread.
    Worker w([&](Worker& self) { result = self.waitFor() ? 1 : 0; });
    ASSERT_TRUE(w.resume());
    EXPECT_TRUE(w.waitFor(30000));
    EXPECT_EQ(result.load(), 0);
}

TEST(Thread, DestructionStopsParkedSleepingAndUnstartedWorkers) {
    // One worker parked, one in a long sleep and one that keeps waking; destruction has to end
    // each of them without help from the test.
    const std::vector<std::function<void(Worker&)>> bodies = {
        [](Worker& self) { self.suspend(); },
        [](Worker& self) { self.sleepFor(60'000); },
        [](Worker& self) {
            while (!self.terminated()) self.sleepFor(1);
        },
    };
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        auto w = std::make_unique<Worker>(bodies[i]);
        ASSERT_TRUE(w->resume());
        ASSERT_TRUE(eventually([&] { return w->started(); }));
        // Time to get from started into the park or the sleep, so that destruction meets it there.
        std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(returnsInTime([&w] { w.reset(); })) << "body " << i;
    }
    std::atomic<bool> ran{false};
    auto unstarted = std::make_unique<Worker>([&](Worker&) { ran = true; });
    // Destroying a worker that never started must neither wait for it nor run its body.
    EXPECT_TRUE(returnsInTime([&unstarted] { unstarted.reset(); }));
    EXPECT_FALSE(ran.load());
}

// Its execute() reads a member: the object must not be taken apart under a running worker.
class Counter : public Thread {
public:
    Counter() : Thread("Counter") {}
    std::atomic<int> ticks{0};

protected:
    void execute() override {
        while (!terminated()) {
            // Uses a member that is destroyed before the Thread base, so a stop left to the base
            // destructor would come too late.
            m_values.push_back(int(m_values.size()));
            ticks++;
            sleepFor(1);
        }
    }

private:
    std::vector<int> m_values;
};

TEST(Thread, OwnedStopsBeforeMembersGo) {
    auto c = Thread::create<Counter>(false);
    // Several ticks prove that the worker is well inside its loop, using the vector, when its
    // owner lets go.
    ASSERT_TRUE(eventually([&] { return c->ticks.load() > 3; }));
    // Counter has no stop() in a destructor of its own, unlike Worker, so the owner that create()
    // returned must stop the thread before destruction begins.
    EXPECT_TRUE(returnsInTime([&c] { c.reset(); }));
}

}  // namespace
}  // namespace kavlo
