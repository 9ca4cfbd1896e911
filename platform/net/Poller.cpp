/*
 * Runs the event loop for TCP links and UDP ports on top of ::poll. A run first delivers the
 * notices that links queued from their own calls, then builds the descriptor set, handles the
 * sockets that stirred and last ends connect attempts past their limit. The handler may add,
 * remove or destroy sockets in the middle of a run, so pending work is held as an entry index plus
 * a session number and checked again before a socket is touched.
 */
#include "platform/net/Poller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/net/SocketUtil.h"
#include "platform/net/TcpLink.h"
#include "platform/net/UdpPort.h"

namespace kavlo::net {

namespace {

// Reading SO_ERROR also clears it in the kernel. If getsockopt itself fails, its errno stands in
// as the error.
int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

}  // namespace

Poller::Poller(Handler handler)
    : m_handler(std::move(handler)), m_buffer(new std::uint8_t[ReceiveBufferSize]) {}

// Clears the back pointers so that a link outliving the poller finds no owner in its destructor
// and skips remove().
Poller::~Poller() {
    for (Entry& e : m_entries) {
        if (e.link) e.link->m_poller = nullptr;
        if (e.port) e.port->m_poller = nullptr;
    }
}

bool Poller::add(TcpLink& link) {
    if (link.m_poller == this) return true;
    try {
        // Room in all three vectors is taken before anything changes: running out of memory leaves
        // the link with its former poller, and collect() can fill its vectors without allocating.
        m_entries.reserve(m_entries.size() + 1);
        m_fds.reserve(m_entries.size() + 1);
        m_watched.reserve(m_entries.size() + 1);
    } catch (...) {
        return false;
    }
    if (link.m_poller) link.m_poller->remove(link);
    ++m_changes;
    m_entries.push_back(Entry{&link, nullptr});
    link.m_poller = this;
    return true;
}

bool Poller::add(UdpPort& port) {
    if (port.m_poller == this) return true;
    try {
        m_entries.reserve(m_entries.size() + 1);
        m_fds.reserve(m_entries.size() + 1);
        m_watched.reserve(m_entries.size() + 1);
    } catch (...) {
        return false;
    }
    if (port.m_poller) port.m_poller->remove(port);
    ++m_changes;
    m_entries.push_back(Entry{nullptr, &port});
    port.m_poller = this;
    return true;
}

// During a run the entry is only blanked. Erasing entry 1 of 0, 1, 2 would move 2 down to 1, and
// the indexes in m_watched and in the running loops would name the wrong socket. Outside a run the
// blank goes at once.
void Poller::remove(TcpLink& link) {
    if (link.m_poller != this) return;
    link.m_poller = nullptr;
    ++m_changes;
    for (Entry& e : m_entries)
        if (e.link == &link) e.link = nullptr;
    m_blanks = true;
    if (m_depth == 0) compact();
}

void Poller::remove(UdpPort& port) {
    if (port.m_poller != this) return;
    port.m_poller = nullptr;
    ++m_changes;
    for (Entry& e : m_entries)
        if (e.port == &port) e.port = nullptr;
    m_blanks = true;
    if (m_depth == 0) compact();
}

void Poller::compact() {
    std::erase_if(m_entries, [](const Entry& e) { return !e.link && !e.port; });
    m_blanks = false;
}

void Poller::emit(const Event& event) {
    ++m_delivered;
    if (m_handler) m_handler(event);
}

// After disconnect() and connect() in the handler, the link and even its descriptor number can be
// the same as before; the session number differs. A blanked entry fails first, so a destroyed link
// is not dereferenced.
bool Poller::linkAlive(std::size_t entry, std::uint32_t session) const {
    const TcpLink* link = m_entries[entry].link;
    return link && link->m_session == session && link->m_fd >= 0;
}

bool Poller::portAlive(std::size_t entry, std::uint32_t session) const {
    const UdpPort* port = m_entries[entry].port;
    return port && port->m_session == session && port->m_fd >= 0;
}

void Poller::collect() {
    m_fds.clear();
    m_watched.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        if (e.link && e.link->m_fd >= 0) {
            // An open socket that is not Connected is still connecting, and turning writable ends
            // the attempt. Once connected, POLLOUT is asked for only after a short send, because
            // an idle socket is nearly always writable and would end the wait at once.
            short events = POLLOUT;
            if (e.link->m_state == TcpLink::State::Connected)
                events = e.link->m_wantReady ? POLLIN | POLLOUT : POLLIN;
            m_fds.push_back(pollfd{e.link->m_fd, events, 0});
            m_watched.push_back(Watched{i, e.link->m_session});
        } else if (e.port && e.port->m_fd >= 0 && e.port->m_acceptData) {
            m_fds.push_back(pollfd{e.port->m_fd, POLLIN, 0});
            m_watched.push_back(Watched{i, e.port->m_session});
        }
    }
}

// One poll at a time; sockets removed meanwhile leave their blanks until it ends.
struct Poller::Running {
    explicit Running(Poller& poller) : p(poller) {
        ++p.m_depth;
        p.m_delivered = 0;
    }
    // Runs on an exception from the handler too, so the depth returns to 0 and later polls are not
    // refused.
    ~Running() {
        --p.m_depth;
        if (p.m_blanks) p.compact();
    }
    Poller& p;
};

std::vector<pollfd> Poller::pollSet() {
    if (m_depth > 0) return {};  // the running poll owns the set
    collect();
    m_waitWatched = m_watched;
    m_waitChanges = m_changes;
    return m_fds;
}

int Poller::handleWaited(const std::vector<pollfd>& waited) {
    if (m_depth > 0) return 0;
    Running running(*this);
    deliverAllNotices();
    collect();
    // The same sockets in the same states as when the wait began: its answer holds.
    bool same = m_changes == m_waitChanges && m_fds.size() == m_waitWatched.size() && waited.size() >= m_fds.size();
    bool any = false;
    // The session is compared as well because a closed and reopened link can get the same
    // descriptor number back. On a mismatch the revents copied so far are overwritten by the
    // zero-wait ::poll below.
    for (std::size_t k = 0; same && k < m_fds.size(); ++k) {
        same = m_fds[k].fd == waited[k].fd && m_fds[k].events == waited[k].events &&
               m_watched[k].entry == m_waitWatched[k].entry && m_watched[k].session == m_waitWatched[k].session;
        m_fds[k].revents = waited[k].revents;
        any = any || waited[k].revents != 0;
    }
    if (!same) {
        if (::poll(m_fds.data(), m_fds.size(), 0) > 0) handleReady();
    } else if (any) {
        handleReady();
    }
    checkDeadlines();
    return m_delivered;
}

bool Poller::quiet() const {
    for (const Entry& e : m_entries)
        if (e.link && (!e.link->m_notices.empty() || e.link->m_state == TcpLink::State::Connecting)) return false;
    return true;
}

void Poller::handleReady() {
    for (std::size_t k = 0; k < m_fds.size(); ++k) {
        const short revents = m_fds[k].revents;
        if (revents == 0) continue;
        const Watched w = m_watched[k];
        if (linkAlive(w.entry, w.session))
            handleLink(w.entry, w.session, revents);
        else if (portAlive(w.entry, w.session))
            handlePort(w.entry, w.session, revents);
    }
}

int Poller::poll(int timeoutMs) {
    if (m_depth > 0) return 0;  // called from the handler: the outer poll is still at work
    Running running(*this);
    timeoutMs = std::clamp(timeoutMs, 0, MaxWaitMs);

    deliverAllNotices();
    if (m_delivered > 0) timeoutMs = 0;

    collect();
    if (::poll(m_fds.data(), m_fds.size(), timeoutMs) > 0) handleReady();
    checkDeadlines();
    return m_delivered;
}

void Poller::deliverAllNotices() {
    // Entries added by the handler meanwhile are visited too; each link's notices are bounded.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        TcpLink* link = m_entries[i].link;
        if (link && !link->m_notices.empty()) deliverNotices(*link, i);
    }
}

void Poller::deliverNotices(TcpLink& link, std::size_t entry) {
    // Only what was pending when the poll began: notices the handler causes wait for the next poll.
    std::size_t count = link.m_notices.size();
    while (count-- > 0 && m_entries[entry].link == &link && !link.m_notices.empty()) {
        // Taken out of the queue before the handler runs, which may append notices or destroy the
        // link. The local copy keeps the text alive for the event's view.
        TcpLink::Notice notice = std::move(link.m_notices.front());
        link.m_notices.erase(link.m_notices.begin());
        Event ev;
        ev.kind = notice.kind;
        ev.link = &link;
        ev.code = notice.code;
        ev.reason = notice.reason;
        ev.text = notice.text;
        emit(ev);
        // A connect() that succeeded at once queues only Connected, so ReadyToSend is added here.
        // If the link was disconnected before or during that event, its session has moved on and
        // ReadyToSend is left out.
        if (notice.kind == EventKind::Connected && linkAlive(entry, notice.session) &&
            link.m_state == TcpLink::State::Connected) {
            Event ready;
            ready.kind = EventKind::ReadyToSend;
            ready.link = &link;
            emit(ready);
        }
    }
}

// Closes the socket before the event goes out, so the handler sees a Closed link and may call
// connect() again. The text is held by value and the link is not touched after emit(), since the
// handler may destroy it.
void Poller::endLink(TcpLink& link, EventKind kind, DisconnectReason reason, int code, std::string text) {
    link.closeSocket();
    link.m_lastError = text;
    Event ev;
    ev.kind = kind;
    ev.link = &link;
    ev.code = code;
    ev.reason = reason;
    ev.text = text;
    emit(ev);
}

void Poller::handleLink(std::size_t entry, std::uint32_t session, short revents) {
    TcpLink& link = *m_entries[entry].link;
    if (link.m_state == TcpLink::State::Connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
        int err = pendingError(link.m_fd);
        if (err == 0 && !(revents & POLLOUT)) err = ENOTCONN;
        if (err != 0) {
            endLink(link, EventKind::ConnectFailed, DisconnectReason::None, err, detail::errorText(err));
            return;
        }
        link.m_state = TcpLink::State::Connected;
        Event ev;
        ev.kind = EventKind::Connected;
        ev.link = &link;
        ev.text = "OK";
        emit(ev);
        if (!linkAlive(entry, session)) return;
        Event ready;
        ready.kind = EventKind::ReadyToSend;
        ready.link = &link;
        emit(ready);
        return;
    }

    // POLLERR and POLLHUP also lead to recv(), which tells data, end of stream and error apart.
    // With 100000 bytes buffered, at most 65536 go out now; the rest keeps the socket readable for
    // the next poll.
    if (revents & (POLLIN | POLLERR | POLLHUP)) {
        const ssize_t n = ::recv(link.m_fd, m_buffer.get(), ReceiveBufferSize, MSG_DONTWAIT);
        if (n > 0) {
            Event ev;
            ev.kind = EventKind::DataIn;
            ev.link = &link;
            ev.data = std::span<const std::uint8_t>(m_buffer.get(), static_cast<std::size_t>(n));
            emit(ev);
            if (!linkAlive(entry, session)) return;
        } else if (n == 0) {
            endLink(link, EventKind::Disconnected, DisconnectReason::PeerClosed, 0,
                    "Connection closed by peer");
            return;
        } else {
            int err = errno;
            // Having nothing to read is no failure by itself; the stored error is fetched only
            // when POLLERR was reported.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
                err = (revents & POLLERR) ? pendingError(link.m_fd) : 0;
            if (err != 0) {
                endLink(link, EventKind::Disconnected, DisconnectReason::Error, err, detail::errorText(err));
                return;
            }
        }
    }
    if ((revents & POLLOUT) && link.m_wantReady) {
        // Cleared before the event, so that a short send inside the handler can arm it again.
        link.m_wantReady = false;
        Event ready;
        ready.kind = EventKind::ReadyToSend;
        ready.link = &link;
        emit(ready);
    }
}

void Poller::handlePort(std::size_t entry, std::uint32_t session, short revents) {
    if ((revents & POLLERR) && !(revents & POLLIN)) {
        (void)pendingError(m_entries[entry].port->m_fd);  // clears it; a port's errors have no effect
        return;
    }
    // Interrupted and skipped passes count towards the limit too, so a flooded port cannot hold up
    // the other sockets for long. A result of 0 is an empty datagram, not an end, and is
    // delivered.
    for (int i = 0; i < MaxDatagramsPerPoll; ++i) {
        UdpPort& port = *m_entries[entry].port;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(port.m_fd, m_buffer.get(), ReceiveBufferSize, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) (void)pendingError(port.m_fd);
            return;
        }
        if (fromLength < sizeof from || from.sin_family != AF_INET) continue;
        char address[INET_ADDRSTRLEN];
        const std::size_t addressLength = detail::formatIpv4(from.sin_addr, address, sizeof address);
        Event ev;
        ev.kind = EventKind::DatagramIn;
        ev.port = &port;
        ev.data = std::span<const std::uint8_t>(m_buffer.get(), static_cast<std::size_t>(n));
        ev.fromAddress = std::string_view(address, addressLength);
        ev.fromPort = ntohs(from.sin_port);
        emit(ev);
        // Liveness is tested first, so m_acceptData is read only from a port that is still there.
        // Datagrams not taken stay in the kernel.
        if (!portAlive(entry, session) || !m_entries[entry].port->m_acceptData) return;
    }
}

// Runs after the ready sockets, so an attempt found complete in this round counts as connected
// even if its limit has just passed.
void Poller::checkDeadlines() {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        TcpLink* link = m_entries[i].link;
        if (!link || link->m_state != TcpLink::State::Connecting || !link->deadlinePassed()) continue;
        endLink(*link, EventKind::ConnectFailed, DisconnectReason::None, ETIMEDOUT,
                "Connect timed out after " + std::to_string(link->m_connectTimeoutMs) + " ms");
    }
}

}  // namespace kavlo::net
