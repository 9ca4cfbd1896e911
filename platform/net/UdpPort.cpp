/*
 * Wraps one non-blocking IPv4 datagram socket. open() prepares and binds the socket in a local
 * descriptor and hands it to the object only when every step has worked; sendTo() uses that
 * descriptor, and close() or the destructor ends it. Failures go through fail(), whose text stays
 * until the next failure, since success does not clear it. Receiving is left to the Poller, which
 * the destructor leaves before it closes the descriptor.
 */
#include "platform/net/UdpPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/net/Poller.h"
#include "platform/net/SocketUtil.h"

namespace kavlo::net {

UdpPort::UdpPort() = default;

UdpPort::~UdpPort() {
    if (m_poller) m_poller->remove(*this);
    if (m_fd >= 0) ::close(m_fd);
}

bool UdpPort::open(std::uint16_t port, std::string_view address) {
    // Runs before the address check, so a refused address also ends a port that was open.
    close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!detail::parseIpv4(address, sa.sin_addr)) {
        fail("Invalid local address");
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(detail::errorText(errno));
        return false;
    }
    const int on = m_broadcast ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        // ::close() may overwrite errno, so the reason is saved first.
        const int err = errno;
        ::close(fd);
        fail(detail::errorText(err));
        return false;
    }
    // With port 0 the kernel picks the number, so the bound one is read back.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) < 0) {
        const int err = errno;
        ::close(fd);
        fail(detail::errorText(err));
        return false;
    }
    m_fd = fd;
    m_localPort = ntohs(bound.sin_port);
    ++m_session;
    return true;
}

void UdpPort::close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    m_localPort = 0;
    ++m_session;
}

void UdpPort::setBroadcast(bool on) {
    m_broadcast = on;
    // While closed the wish is only stored; open() applies it to the new socket.
    if (m_fd < 0) return;
    const int value = on ? 1 : 0;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0)
        fail(detail::errorText(errno));
}

bool UdpPort::sendTo(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> bytes) {
    if (m_fd < 0) {
        fail("Port not open");
        return false;
    }
    if (bytes.size() > MaxDatagram) {
        fail("Datagram too long");
        return false;
    }
    if (port == 0) {
        fail("No remote port");
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    int err = 0;
    std::string text;
    if (!detail::resolveIpv4(host, sa.sin_addr, err, text)) {
        fail(std::move(text));
        return false;
    }
    // Sent to 0.0.0.0 a datagram would reach this machine's own ports.
    if (sa.sin_addr.s_addr == htonl(INADDR_ANY)) {
        fail("Invalid host address");
        return false;
    }
    ssize_t n;
    // Only an interrupted call is repeated; a full buffer fails at once instead of waiting.
    do {
        n = ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail(detail::errorText(errno));
        return false;
    }
    // An empty datagram gives n == 0 for size 0, which counts as sent.
    return static_cast<std::size_t>(n) == bytes.size();
}

void UdpPort::fail(std::string text) {
    m_lastError = std::move(text);
}

}  // namespace kavlo::net
