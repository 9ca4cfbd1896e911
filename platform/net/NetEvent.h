#pragma once
// What the poller reports about the links and ports it watches.

#include <cstdint>
#include <span>
#include <string_view>

namespace kavlo::net {

class TcpLink;
class UdpPort;

enum class EventKind : std::uint8_t {
    Connected,      // a connect attempt succeeded; ReadyToSend follows at once
    ConnectFailed,  // a connect attempt ended without a connection: code and text say why
    DataIn,         // bytes arrived on a link
    ReadyToSend,    // a link that took less than it was given can take bytes again
    Disconnected,   // a connection ended: reason, code and text say how
    DatagramIn,     // a datagram arrived on a UDP port
};

enum class DisconnectReason : std::uint8_t {
    None,
    PeerClosed,  // orderly close by the other side
    Error,       // reset, time-out of the keep-alive probes, failed send, ...
    Local,       // disconnect() on this side
};

// Every view in an event is valid only while the handler runs.
struct Event {
    EventKind kind = EventKind::DataIn;
    TcpLink* link = nullptr;             // TCP events
    UdpPort* port = nullptr;             // DatagramIn
    std::span<const std::uint8_t> data;  // DataIn, DatagramIn
    int code = 0;                        // errno of a failure, 0 otherwise
    DisconnectReason reason = DisconnectReason::None;
    std::string_view text;         // ConnectFailed, Disconnected; "OK" for Connected
    std::string_view fromAddress;  // DatagramIn: the sender's dotted IPv4 address
    std::uint16_t fromPort = 0;    // DatagramIn
};

}  // namespace kavlo::net
