#pragma once
// A descriptor that another thread makes readable to end a thread's poll() early (an eventfd):
// the thread waits on fd() beside its sockets and drains it once it saw it readable.

namespace kavlo {

class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // False when the kernel gave no descriptor: wake() then does nothing.
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Any thread; wakes of one wait add up to one.
    void wake() const;
    // Takes the wakes that came, without waiting.
    void drain() const;

private:
    int m_fd;
};

}  // namespace kavlo
