#pragma once
// A UDP port bound to a local address and port. Datagrams that arrive are delivered by the Poller
// the port is added to; sending never waits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavlo::net {

class Poller;

class UdpPort {
public:
    // The largest payload one IPv4 datagram carries.
    static constexpr std::size_t MaxDatagram = 65507;

    UdpPort();
    ~UdpPort();  // closes and leaves its poller
    UdpPort(const UdpPort&) = delete;
    UdpPort& operator=(const UdpPort&) = delete;

    // Binds to address:port (dotted IPv4; port 0 takes a free one, see localPort()). An open port is
    // closed first. False, with lastError(), when the address is no IPv4 address or the bind fails.
    bool open(std::uint16_t port, std::string_view address = "0.0.0.0");
    void close();
    bool active() const { return m_fd >= 0; }
    std::uint16_t localPort() const { return m_localPort; }

    // Permission to send to broadcast addresses; applies now and at every open.
    void setBroadcast(bool on);
    bool broadcast() const { return m_broadcast; }
    // While off, arriving datagrams wait in the kernel's buffer and no DatagramIn is delivered.
    void setAcceptData(bool on) { m_acceptData = on; }
    bool acceptData() const { return m_acceptData; }

    // Sends bytes as one datagram to host:port; host is a dotted IPv4 address or a name (a name
    // lookup may block). False, with lastError(), when the port is closed, the length exceeds
    // MaxDatagram, the destination is unusable or the kernel refuses (a broadcast without permission,
    // a full buffer).
    bool sendTo(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> bytes);

    const std::string& lastError() const { return m_lastError; }
    int nativeHandle() const { return m_fd; }

private:
    friend class Poller;

    void fail(std::string text);

    int m_fd = -1;
    std::uint32_t m_session = 0;  // changes whenever the socket opens or closes
    std::uint16_t m_localPort = 0;
    bool m_broadcast = false;
    bool m_acceptData = true;
    std::string m_lastError;
    Poller* m_poller = nullptr;
};

}  // namespace kavlo::net
