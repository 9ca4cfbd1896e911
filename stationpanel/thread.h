#pragma once
// The serial component's receive thread: waits for received bytes on the port and for a wake-up,
// and hands each notice to the main thread by a queued call. After a notice it waits until the main
// thread has handled it, so an unread input queue does not flood the main thread.

#include <atomic>
#include <functional>

#include "platform/Thread.h"
#include "platform/WakeFd.h"

namespace kavlo::panel {

class TCommThread : public Thread {
public:
    // `notify` runs on this thread and posts the notice; `fd` is the port, owned by the component.
    TCommThread(int fd, std::function<void()> notify);
    ~TCommThread() override;
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    bool valid() const { return m_wake.valid(); }
    // The main thread has handled a notice.
    void handled();
    // Wakes the thread from its wait, tells it to stop and joins it.
    void stopandjoin();

protected:
    void execute() override;

private:
    int m_fd;
    WakeFd m_wake;
    std::function<void()> m_notify;
    std::atomic<bool> m_pending{false};
    // Bytes the main thread left unread when it handled the last notice (-1 none known): only a
    // queue that grew beyond them brings a new notice. New bytes of the same count as the last
    // notice's must still be reported.
    std::atomic<int> m_left{-1};
};

}  // namespace kavlo::panel
