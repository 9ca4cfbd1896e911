#pragma once
// A worker thread that suspends itself cooperatively: nobody stops a thread from outside.
//
// The worker runs execute(). At the points where it has nothing to do it calls suspend(), which
// parks it (suspended() turns true, for the main thread's timers to see) until resume() or
// terminate(). terminate() only sets a flag that execute() checks; it also wakes the worker from
// suspend() and sleepFor(). Nothing is ever busy-waited.
//
// The thread starts at the first resume(), never in the constructor: a thread started there could
// call execute() before the derived class exists. create<T>(false, ...) builds and starts in one go.
//
// The destructor terminates and joins, but by then a derived class's members are gone: an object
// whose execute() uses its own members is destroyed through Owned (stop() first, then delete), or
// its destructor calls stop() itself. The object is never destroyed from its own worker thread.
//
// Every worker carries a name (ps -L, top -H, /proc/<pid>/task/*/comm, debuggers), cut to the 15
// characters that Linux keeps.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kavlo {

class Thread;

// The longest thread name Linux keeps (16 bytes with the terminating zero).
inline constexpr std::size_t MaxThreadName = 15;
// Names the calling thread (for threads that are not a Thread); the name is cut to MaxThreadName.
void setCurrentThreadName(std::string_view name);
// The calling thread's name as the system keeps it.
std::string currentThreadName();

// "Something new is there": a counter that a producer steps and that workers idling in
// Thread::sleepFor(ms, signal, seen) wait on, so their sleep ends as soon as the producer has made
// something. While nobody sleeps on it a step costs two atomic operations, no lock.
class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Take it before looking for work; a step after that ends the following sleep at once.
    std::uint64_t count() const { return m_count.load(); }
    void notify();

private:
    friend class Thread;
    std::atomic<std::uint64_t> m_count{0};
    std::atomic<int> m_sleepers{0};
    std::mutex m_mutex;
    std::vector<Thread*> m_waiting;
};

class Thread {
public:
    struct StopAndDelete {
        void operator()(Thread* t) const;
    };
    template <class T>
    using Owned = std::unique_ptr<T, StopAndDelete>;

    // Builds a T from args; unless createSuspended, starts it once it is fully constructed.
    template <class T, class... Args>
    static Owned<T> create(bool createSuspended, Args&&... args) {
        Owned<T> t(new T(std::forward<Args>(args)...));
        if (!createSuspended) t->resume();
        return t;
    }

    // `name`: the worker's name, at most MaxThreadName characters are kept.
    explicit Thread(std::string_view name);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // First call: starts the worker. Later: wakes it from suspend(); a resume() that comes while the
    // worker is running is kept, and its next suspend() returns at once, so no wake-up is lost.
    // False only when the system could not start a thread.
    bool resume();
    // Asks the worker to stop and wakes it from suspend() and sleepFor().
    void terminate();
    bool terminated() const { return m_terminated.load(std::memory_order_acquire); }
    // True while the worker is parked in suspend(), and before it was first started.
    bool suspended() const { return m_suspended.load(std::memory_order_acquire); }
    bool started() const { return m_started.load(std::memory_order_acquire); }
    // True once execute() has returned (or thrown) and the on-finished callback has run.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // True when execute() ended by an exception (which was caught).
    bool raisedException() const { return m_raised.load(std::memory_order_acquire); }
    // The worker's name as the system gets it.
    const std::string& name() const { return m_name; }

    // Waits until the worker has finished and joins it; timeoutMs < 0 waits without limit. True when
    // no worker runs any more (also when it was never started). Called from the worker itself it
    // returns false at once instead of waiting for itself.
    bool waitFor(int timeoutMs = -1);
    // terminate() and waitFor().
    void stop();

    // Runs on the worker thread after execute() returns, before finished() turns true. Set it before
    // the first resume(). Posting the result to the main thread is the callback's business.
    void setOnFinished(std::function<void()> callback);

protected:
    virtual void execute() = 0;
    // Called by the worker only: parks it until resume() or terminate().
    void suspend();
    // Called by the worker only: sleeps `ms` milliseconds unless terminate() comes first.
    // True when it slept the whole time.
    bool sleepFor(int ms);
    // As above, but the sleep also ends when `signal` has been stepped since it counted `seen`
    // (at once when that happened already). True unless the thread was asked to stop.
    bool sleepFor(int ms, WakeSignal& signal, std::uint64_t seen);

private:
    friend class WakeSignal;
    void run();
    bool onWorker() const;
    // Ends a sleepFor() on a signal (called by WakeSignal::notify).
    void wakeFromSignal();

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    std::thread::id m_workerId;
    std::function<void()> m_onFinished;
    bool m_wakePending = false;
    bool m_signalled = false;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_suspended{true};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_raised{false};
};

}  // namespace kavlo
