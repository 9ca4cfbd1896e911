#include "stationpanel/thread.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kavlo::panel {

namespace {

// While a handled notice left bytes unread, look again after this long instead of spinning.
constexpr int kUnreadRecheckMs = 20;
// A hung-up line keeps reporting; look again after this long.
constexpr int kHangupRecheckMs = 100;

}  // namespace

TCommThread::TCommThread(int fd, std::function<void()> notify)
    : Thread("CommThread"), m_fd(fd), m_notify(std::move(notify)) {}

TCommThread::~TCommThread() {
    stopandjoin();
}

void TCommThread::handled() {
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) != 0) count = -1;
    m_left.store(count, std::memory_order_relaxed);
    m_pending.store(false, std::memory_order_release);
    m_wake.wake();
}

void TCommThread::stopandjoin() {
    terminate();
    m_wake.wake();
    waitFor();
}

void TCommThread::execute() {
    if (!m_wake.valid()) return;
    // One step below normal, as a reader thread should run.
    ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 1);
    while (!terminated()) {
        pollfd p[2] = {{m_wake.fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
        int timeout = -1;
        nfds_t n = 2;
        if (m_pending.load(std::memory_order_acquire)) {
            n = 1;  // the main thread has not handled the last notice yet
        } else {
            int count = 0;
            if (::ioctl(m_fd, FIONREAD, &count) == 0 && count > 0 &&
                count == m_left.load(std::memory_order_relaxed)) {
                n = 1;  // the handler left these bytes: no new notice until more come
                timeout = kUnreadRecheckMs;
            }
        }
        const int r = ::poll(p, n, timeout);
        if (r < 0 && errno != EINTR) break;
        if (p[0].revents & POLLIN) m_wake.drain();
        if (terminated()) break;
        if (n == 2 && (p[1].revents & POLLIN)) {
            m_left.store(-1, std::memory_order_relaxed);
            m_pending.store(true, std::memory_order_release);
            m_notify();
        } else if (n == 2 && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            pollfd w{m_wake.fd(), POLLIN, 0};
            ::poll(&w, 1, kHangupRecheckMs);
        } else if (n == 1 && !m_pending.load(std::memory_order_acquire) && timeout > 0) {
            int count = 0;
            if (::ioctl(m_fd, FIONREAD, &count) == 0 && count != m_left.load(std::memory_order_relaxed))
                m_left.store(-1, std::memory_order_relaxed);
        }
    }
}

}  // namespace kavlo::panel
