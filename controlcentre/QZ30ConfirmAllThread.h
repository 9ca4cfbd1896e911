#pragma once
// The confirm-all thread: one pass per request sets "man. Confirm" on every record of the live
// transport history and notes how long it took.

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "package/QZ3xFahrt.h"
#include "platform/Thread.h"

namespace kavlo {

class ConfirmAll : public Thread {
public:
    // Created suspended; the first resume() starts the first pass.
    ConfirmAll();
    ~ConfirmAll() override;  // stops and joins

    // Opens the store on datafolder + "JobHist20.qzw" (only the first time).
    void opendb(const QString& datafolder);

    // Requests one pass: starts the thread the first time, else wakes it. Hides Thread::resume so
    // that passrunning() is already true when this returns, in the main thread, and the event
    // scan's next tick keeps off the file.
    bool resume();

    // True from a request until the pass that serves it has ended. The event scan's timer does
    // nothing while it is set, so the two take turns on the transport file.
    bool passrunning() const { return m_pending.load(std::memory_order_acquire) > 0; }

    // Duration text of the last pass (empty before the first). Written before passrunning() turns
    // false, so a reader that sees it false gets the text of the pass just ended.
    QString duration() const;
    // Records rewritten by the last pass.
    std::uint32_t rewritten() const { return m_rewritten.load(std::memory_order_acquire); }

protected:
    void execute() override;

private:
    void runpass();

    std::unique_ptr<TQZ3xFahrt> m_fahrt;
    mutable std::mutex m_lock;
    QString m_duration;
    std::atomic<std::uint32_t> m_pending{0};  // requests not yet served by a finished pass
    std::atomic<std::uint32_t> m_rewritten{0};
};

}  // namespace kavlo
