#pragma once
// Loopback helpers for the socket tests: a raw listening socket, and a poller that records events.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/Poller.h"

namespace kavlo::net::testing {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

inline std::uint16_t boundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A plain socket descriptor, closed at the end.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A TCP server socket on 127.0.0.1 with a free port. receiveBuffer > 0 shrinks the buffer of the
// connections it accepts, so that a sender fills it quickly.
class Listener {
public:
    explicit Listener(int backlog = 16, int receiveBuffer = 0) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0)
            ::setsockopt(m_fd.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in sa = loopback(0);
        ::bind(m_fd.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        ::listen(m_fd.fd, backlog);
        m_port = boundPort(m_fd.fd);
    }
    std::uint16_t port() const { return m_port; }
    int fd() const { return m_fd.fd; }
    // The next waiting connection, or an empty Fd after `wait`.
    Fd accept(std::chrono::milliseconds wait = 30s) {
        pollfd p{m_fd.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return Fd();
        return Fd(::accept4(m_fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    Fd m_fd;
    std::uint16_t m_port = 0;
};

// What the handler saw, copied out of the event.
struct Seen {
    EventKind kind;
    const void* source;
    int code;
    DisconnectReason reason;
    std::string text;
    std::string data;
    std::string fromAddress;
    std::uint16_t fromPort;
};

// A poller whose handler records every event (and may run an extra action per event).
class Recorder {
public:
    Recorder()
        : poller([this](const Event& e) {
              const void* source =
                  e.link ? static_cast<const void*>(e.link) : static_cast<const void*>(e.port);
              events.push_back(Seen{e.kind, source, e.code, e.reason, std::string(e.text),
                                    std::string(reinterpret_cast<const char*>(e.data.data()), e.data.size()),
                                    std::string(e.fromAddress), e.fromPort});
              if (onEvent) onEvent(e);
          }) {}

    // Polls until pred() holds or `limit` passes (a hang guard); true when it held.
    bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
        const auto deadline = SteadyClock::now() + limit;
        while (!pred()) {
            if (SteadyClock::now() >= deadline) return false;
            poller.poll(5);
        }
        return true;
    }
    bool pollUntilKind(EventKind kind, std::chrono::milliseconds limit = 30s) {
        return pollUntil([&] { return count(kind) > 0; }, limit);
    }
    // At least one poll, however late this thread runs: what the link has queued is delivered.
    void pollFor(std::chrono::milliseconds span) {
        const auto end = SteadyClock::now() + span;
        do {
            poller.poll(5);
        } while (SteadyClock::now() < end);
    }
    int count(EventKind kind) const {
        int n = 0;
        for (const Seen& s : events) n += s.kind == kind;
        return n;
    }
    const Seen* first(EventKind kind) const {
        for (const Seen& s : events)
            if (s.kind == kind) return &s;
        return nullptr;
    }
    std::vector<EventKind> kinds() const {
        std::vector<EventKind> k;
        for (const Seen& s : events) k.push_back(s.kind);
        return k;
    }
    std::string dataIn() const {
        std::string all;
        for (const Seen& s : events)
            if (s.kind == EventKind::DataIn) all += s.data;
        return all;
    }

    std::vector<Seen> events;
    std::function<void(const Event&)> onEvent;
    Poller poller;
};

}  // namespace kavlo::net::testing
