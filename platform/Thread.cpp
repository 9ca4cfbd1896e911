/*
 * Runs a worker thread that can be suspended, woken, put to sleep and ended from outside. Its
 * flags change under one mutex, and a single condition variable serves every wait. Ending is
 * cooperative: terminate() sets a flag and wakes the worker, and execute() has to return by itself
 * before waitFor() can join. WakeSignal lets one notify() wake several sleeping threads, using a
 * counter so that a step made just before the sleep is not missed.
 */
#include "platform/Thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace kavlo {

// Called from another thread, this lets execute() return before any destructor starts, so the
// worker does not run on a half-destroyed object.
void Thread::StopAndDelete::operator()(Thread* t) const {
    if (!t) return;
    t->stop();
    delete t;
}

namespace {

std::string threadname(std::string_view name) {
    std::string s(name.substr(0, MaxThreadName));
    // A zero byte would end the name early; the system takes the rest as it is.
    std::replace(s.begin(), s.end(), '\0', '_');
    return s;
}

}  // namespace

void setCurrentThreadName(std::string_view name) {
    (void)::pthread_setname_np(::pthread_self(), threadname(name).c_str());
}

std::string currentThreadName() {
    char buf[MaxThreadName + 1] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

Thread::Thread(std::string_view name) : m_name(threadname(name)) {}

// A std::thread still joinable when destroyed would end the process, so the worker is joined here.
Thread::~Thread() {
    terminate();
    waitFor();
}

bool Thread::resume() {
    std::lock_guard lock(m_mutex);
    // On a started thread this leaves a wake behind. If the worker is not suspended yet, its next
    // suspend() returns at once; several calls before that count as one.
    if (m_started.load(std::memory_order_relaxed)) {
        m_wakePending = true;
        m_cv.notify_all();
        return true;
    }
    try {
        m_thread = std::thread(&Thread::run, this);
    } catch (const std::system_error&) {
        // m_started stays false, so a later resume() can try again.
        return false;
    }
    // Still under the lock, so onWorker() called early by the new thread waits until the id is
    // set.
    m_workerId = m_thread.get_id();
    m_suspended.store(false, std::memory_order_release);
    m_started.store(true, std::memory_order_release);
    return true;
}

void Thread::terminate() {
    std::lock_guard lock(m_mutex);
    m_terminated.store(true, std::memory_order_release);
    m_cv.notify_all();
}

void Thread::suspend() {
    std::unique_lock lock(m_mutex);
    if (m_wakePending) {
        m_wakePending = false;
        return;
    }
    if (terminated()) return;
    m_suspended.store(true, std::memory_order_release);
    m_cv.wait(lock, [this] { return m_wakePending || terminated(); });
    m_wakePending = false;
    m_suspended.store(false, std::memory_order_release);
}

bool Thread::sleepFor(int ms) {
    std::unique_lock lock(m_mutex);
    if (ms <= 0) return !terminated();
    // True after the full time, false on termination. A resume() wakes the wait but does not
    // shorten it.
    return !m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated(); });
}

bool Thread::sleepFor(int ms, WakeSignal& signal, std::uint64_t seen) {
    {
        // Cleared before registering; clearing it afterwards could erase a wake that had already
        // come.
        std::lock_guard lock(m_mutex);
        m_signalled = false;
    }
    {
        std::lock_guard lock(signal.m_mutex);
        signal.m_waiting.push_back(this);
        signal.m_sleepers.fetch_add(1);
    }
    // Counted after registering: a step that this misses sees us waiting and wakes us.
    if (signal.count() == seen && ms > 0) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated() || m_signalled; });
    }
    {
        // The two mutexes are not held together here, while notify() takes the signal's and then
        // the thread's. Once removed, this thread is no longer touched by notify().
        std::lock_guard lock(signal.m_mutex);
        auto& w = signal.m_waiting;
        w.erase(std::find(w.begin(), w.end(), this));
        signal.m_sleepers.fetch_sub(1);
    }
    return !terminated();
}

void Thread::wakeFromSignal() {
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    m_cv.notify_all();
}

void WakeSignal::notify() {
    // Raised before the sleepers are looked at, the reverse of the order in sleepFor(): either the
    // sleeper sees the new count or this call sees the sleeper.
    m_count.fetch_add(1);
    if (m_sleepers.load() == 0) return;
    std::lock_guard lock(m_mutex);
    for (Thread* t : m_waiting) t->wakeFromSignal();
}

void Thread::run() {
    (void)::pthread_setname_np(::pthread_self(), m_name.c_str());
    try {
        execute();
    } catch (...) {
        // An exception leaving a thread function would end the process, so it is only recorded.
        m_raised.store(true, std::memory_order_release);
    }
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that it runs without the lock and may call methods that take it. It runs
        // before m_finished is set, so waitFor() on another thread returns after it is done.
        callback = m_onFinished;
    }
    if (callback) {
        try {
            callback();
        } catch (...) {
        }
    }
    std::lock_guard lock(m_mutex);
    m_suspended.store(false, std::memory_order_release);
    m_finished.store(true, std::memory_order_release);
    m_cv.notify_all();
}

bool Thread::onWorker() const {
    std::lock_guard lock(m_mutex);
    return m_started.load(std::memory_order_relaxed) && m_workerId == std::this_thread::get_id();
}

bool Thread::waitFor(int timeoutMs) {
    // The worker would wait for its own end forever, so it gets false.
    if (onWorker()) return false;
    std::thread worker;
    {
        std::unique_lock lock(m_mutex);
        if (!m_started.load(std::memory_order_relaxed)) return true;
        const auto done = [this] { return finished(); };
        if (timeoutMs < 0)
            m_cv.wait(lock, done);
        else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
        // Moved out under the lock so that one caller alone joins; later calls find an empty
        // handle.
        worker = std::move(m_thread);
    }
    // The worker has nothing left to do but return; join outside the lock all the same.
    if (worker.joinable()) worker.join();
    return true;
}

void Thread::stop() {
    terminate();
    waitFor();
}

// Has no effect once run() has taken its copy at the end of execute().
void Thread::setOnFinished(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    m_onFinished = std::move(callback);
}

}  // namespace kavlo
