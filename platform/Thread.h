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

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kavlo {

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

    Thread();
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

private:
    void run();
    bool onWorker() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    std::thread::id m_workerId;
    std::function<void()> m_onFinished;
    bool m_wakePending = false;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_suspended{true};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_raised{false};
};

}  // namespace kavlo
