/*
 * Opens, feeds and closes a non-blocking TCP socket and leaves waiting and event delivery to the
 * poller. connect() starts an attempt under a deadline that the poller watches. Failures and
 * endings found inside these calls are queued as notices instead of reaching the handler directly.
 * The session number goes up whenever a socket is opened or closed through connect() and
 * closeSocket(), which lets the poller tell a stale result from one of the present socket.
 */
#include "platform/net/TcpLink.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/Clock.h"
#include "platform/net/Poller.h"
#include "platform/net/SocketUtil.h"

namespace kavlo::net {

namespace {

void setIntOption(int fd, int level, int name, int value) {
    // These options exist on every Linux TCP socket; a refusal leaves the kernel's default.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

TcpLink::TcpLink() = default;

TcpLink::~TcpLink() {
    if (m_poller) m_poller->remove(*this);
    if (m_fd >= 0) ::close(m_fd);
}

bool TcpLink::setRemoteHost(std::string_view host) {
    m_hostUsable = detail::isUsableRemoteHost(host);
    if (!m_hostUsable) {
        m_host.clear();
        m_hostNumeric = false;
        m_lastError = "Invalid host address";
        return false;
    }
    m_host.assign(host);
    // m_addr counts only while m_hostNumeric is set; for a name, connect() does the lookup.
    m_hostNumeric = detail::parseIpv4(host, m_addr);
    return true;
}

void TcpLink::setConnectTimeout(int ms) {
    m_connectTimeoutMs = ms < 1 ? 1 : (ms > MaxConnectTimeoutMs ? MaxConnectTimeoutMs : ms);
}

void TcpLink::setNoDelay(bool on) {
    m_noDelay = on;
    if (m_fd >= 0) setIntOption(m_fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

void TcpLink::setKeepAlive(bool on, int timeMs, int intervalMs) {
    m_keepAlive = on;
    m_keepAliveTimeMs = timeMs;
    m_keepAliveIntervalMs = intervalMs;
    if (m_fd >= 0) applyOptions(m_fd);
}

void TcpLink::applyOptions(int fd) const {
    setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, m_noDelay ? 1 : 0);
    setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, m_keepAlive ? 1 : 0);
    if (!m_keepAlive) return;
    // With the default times, a silent peer is given up after 7200 s idle plus 10 probes 1 s
    // apart, about 7210 s.
    setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, detail::keepAliveSeconds(m_keepAliveTimeMs));
    setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, detail::keepAliveSeconds(m_keepAliveIntervalMs));
    setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
}

bool TcpLink::connect() {
    if (m_state != State::Closed) return true;
    // Set before the lookup so that its time counts. The sum may wrap past 32 bits, which
    // deadlinePassed() allows for.
    m_deadline = clock::tickCount() + std::uint32_t(m_connectTimeoutMs);
    if (!m_hostUsable) {
        failConnect(EDESTADDRREQ, "No valid remote host");
        return false;
    }
    if (m_port == 0) {
        failConnect(EDESTADDRREQ, "No remote port");
        return false;
    }
    in_addr addr = m_addr;
    if (!m_hostNumeric) {
        int err = 0;
        std::string text;
        if (!detail::resolveIpv4(m_host, addr, err, text)) {
            failConnect(err, std::move(text));
            return false;
        }
        if (deadlinePassed()) {
            failConnect(ETIMEDOUT, "Connect timed out in the host lookup");
            return false;
        }
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        failConnect(err, detail::errorText(err));
        return false;
    }
    applyOptions(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_port);
    sa.sin_addr = addr;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != EINPROGRESS) {
        // Saved first, as close() may change errno.
        const int err = errno;
        ::close(fd);
        failConnect(err, detail::errorText(err));
        return false;
    }
    m_fd = fd;
    // Must go up before queue(), which stamps the notice with it; the poller adds ReadyToSend only
    // while the two still agree.
    ++m_session;
    m_wantReady = false;
    if (rc == 0) {
        m_state = State::Connected;
        queue(EventKind::Connected, DisconnectReason::None, 0, "OK");
    } else {
        m_state = State::Connecting;
    }
    return true;
}

// The signed difference survives a wrap of the tick: started at 4294967040 with 1000 ms, the
// deadline is 744, and 4294967040 - 744 reads as -1000, so not yet passed.
bool TcpLink::deadlinePassed() const { return std::int32_t(clock::tickCount() - m_deadline) >= 0; }

void TcpLink::disconnect() {
    if (m_state == State::Connecting) {
        closeSocket();
        failConnect(ECANCELED, "Connect cancelled");
    } else if (m_state == State::Connected) {
        endConnection(DisconnectReason::Local, 0, "Disconnected by this side");
    }
}

std::size_t TcpLink::send(const void* bytes, std::size_t length) {
    if (m_state != State::Connected || length == 0 || !bytes) return 0;
    // A single call never takes more than this; the rest is the caller's, as with any short send.
    constexpr std::size_t MaxChunk = INT_MAX / 2;
    const std::size_t chunk = length > MaxChunk ? MaxChunk : length;
    // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(m_fd, bytes, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        const auto taken = static_cast<std::size_t>(n);
        // Compared with length, not chunk, so a call cut by MaxChunk arms ReadyToSend even if the
        // kernel took the whole chunk.
        if (taken < length) m_wantReady = true;
        return taken;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ENOBUFS) {
        m_wantReady = true;
        return 0;
    }
    endConnection(DisconnectReason::Error, err, detail::errorText(err));
    return 0;
}

std::size_t TcpLink::send(std::span<const std::uint8_t> bytes) {
    return send(bytes.data(), bytes.size());
}

// Queues nothing and keeps waiting notices, so a Connected not yet delivered still goes out before
// the Disconnected that follows it.
void TcpLink::closeSocket() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_state = State::Closed;
    m_wantReady = false;
    ++m_session;
}

void TcpLink::failConnect(int code, std::string text) {
    m_lastError = text;
    queue(EventKind::ConnectFailed, DisconnectReason::None, code, std::move(text));
}

void TcpLink::endConnection(DisconnectReason reason, int code, std::string text) {
    closeSocket();
    // Closing on purpose is no failure, so lastError() keeps its earlier text. The copy has to
    // come before the move below.
    if (reason != DisconnectReason::Local) m_lastError = text;
    queue(EventKind::Disconnected, reason, code, std::move(text));
}

void TcpLink::queue(EventKind kind, DisconnectReason reason, int code, std::string text) {
    try {
        m_notices.push_back(Notice{kind, reason, code, m_session, std::move(text)});
    } catch (...) {
        // Out of memory: the event is lost, the link's state still tells the truth.
    }
}

}  // namespace kavlo::net
