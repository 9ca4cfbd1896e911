/*
 * Keeps pending wakes in a non-blocking eventfd counter: wake() adds one, drain() reads it back to
 * zero.
 */
#include "platform/WakeFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kavlo {

WakeFd::WakeFd() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
    if (m_fd >= 0) ::close(m_fd);
}

void WakeFd::wake() const {
    if (m_fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(m_fd, &one, sizeof one);  // full only when never drained
}

void WakeFd::drain() const {
    std::uint64_t n = 0;
    // At zero the read fails with EAGAIN, which ends the loop.
    while (m_fd >= 0 && ::read(m_fd, &n, sizeof n) == sizeof n) {
    }
}

}  // namespace kavlo
