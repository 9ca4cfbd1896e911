#pragma once
// A TCP client link that never blocks its caller: connect, send and receive are completed by the
// Poller the link is added to, on the thread that calls Poller::poll().
//
// Every connect() ends in exactly one Connected or ConnectFailed event, every Connected in exactly one
// Disconnected event, also when this side ends it. Events are only delivered by Poller::poll(); a
// failure found inside a call of this class is reported by the next poll.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/NetEvent.h"

namespace kavlo::net {

class Poller;

class TcpLink {
public:
    enum class State : std::uint8_t { Closed, Connecting, Connected };

    static constexpr int DefaultConnectTimeoutMs = 1000;
    static constexpr int MaxConnectTimeoutMs = 60000;
    // Unanswered probes before the kernel gives the connection up: 10, the count Windows uses, so a
    // dead controller is noticed after as many probes as before.
    static constexpr int KeepAliveProbes = 10;

    TcpLink();
    ~TcpLink();  // closes without an event and leaves its poller
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // A dotted IPv4 address or a host name; a name is looked up at every connect. False for a text
    // that can be neither, and for 0.0.0.0 and 255.255.255.255: the link then has no host and its
    // connects fail. An open connection is not touched.
    bool setRemoteHost(std::string_view host);
    const std::string& remoteHost() const { return m_host; }
    void setRemotePort(std::uint16_t port) { m_port = port; }
    std::uint16_t remotePort() const { return m_port; }

    // One limit for the whole attempt, name lookup included; clamped to 1 .. MaxConnectTimeoutMs.
    void setConnectTimeout(int ms);
    int connectTimeout() const { return m_connectTimeoutMs; }

    // Both apply to the open socket at once and to every later one.
    void setNoDelay(bool on);
    bool noDelay() const { return m_noDelay; }
    // Times in ms; the kernel counts whole seconds, so both are rounded up, at least 1 s.
    void setKeepAlive(bool on, int timeMs, int intervalMs);
    bool keepAlive() const { return m_keepAlive; }
    int keepAliveTime() const { return m_keepAliveTimeMs; }
    int keepAliveInterval() const { return m_keepAliveIntervalMs; }

    // Starts an attempt (nothing to do while one runs or the link is connected: true). False when it
    // failed at once; ConnectFailed follows either way. A host name is resolved here and may block
    // for as long as the system resolver takes; that time counts against the limit.
    bool connect();
    // Ends the connection or the attempt now: Disconnected (Local) or ConnectFailed follows.
    void disconnect();

    State state() const { return m_state; }
    bool connected() const { return m_state == State::Connected; }

    // Hands bytes to the socket without waiting and returns how many it took. Less than given (0
    // when it took none) arms ReadyToSend. 0 also when not connected, and when the send failed:
    // the link is then closed and Disconnected (Error) follows.
    std::size_t send(std::span<const std::uint8_t> bytes);
    std::size_t send(const void* bytes, std::size_t length);

    // Text of the last failure of this link, empty before the first.
    const std::string& lastError() const { return m_lastError; }
    // The socket, -1 when closed; for inspection only.
    int nativeHandle() const { return m_fd; }

private:
    friend class Poller;
    // The connect limit counts the platform's millisecond tick, which a test can hold or move on.
    bool deadlinePassed() const;

    struct Notice {
        EventKind kind;
        DisconnectReason reason;
        int code;
        std::uint32_t session;
        std::string text;
    };

    void applyOptions(int fd) const;
    void closeSocket();
    void failConnect(int code, std::string text);
    void endConnection(DisconnectReason reason, int code, std::string text);
    void queue(EventKind kind, DisconnectReason reason, int code, std::string text);

    int m_fd = -1;
    State m_state = State::Closed;
    std::uint32_t m_session = 0;  // changes whenever the socket opens or closes
    bool m_wantReady = false;     // a send was short: report ReadyToSend when writable
    std::uint32_t m_deadline = 0;  // tick at which a connect attempt gives up

    std::string m_host;
    bool m_hostUsable = false;
    bool m_hostNumeric = false;
    in_addr m_addr{};
    std::uint16_t m_port = 0;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    bool m_noDelay = false;
    bool m_keepAlive = false;
    int m_keepAliveTimeMs = 7'200'000;
    int m_keepAliveIntervalMs = 1000;

    std::string m_lastError;
    std::vector<Notice> m_notices;
    Poller* m_poller = nullptr;
};

}  // namespace kavlo::net
