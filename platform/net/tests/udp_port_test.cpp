/*
 * Sends real datagrams between UdpPort objects on this machine and checks what a Recorder's poller
 * delivers. Most tests start from a Pair, whose two ports share one poller, so the event's source
 * tells which of them received. Sending takes effect at once, while arrivals wait in the kernel
 * until the Recorder polls; tests use that gap to queue datagrams, hold them back or destroy the
 * port that should get them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>
#include <poll.h>

#include "platform/net/UdpPort.h"
#include "platform/net/tests/NetTestSupport.h"

namespace kavlo::net {
namespace {

using namespace kavlo::net::testing;

// Only a view: the string must live until the call that uses it returns, which a temporary in the
// same expression does.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Both ports take free numbers, so tests running side by side do not collide. The ports are
// declared after the Recorder and so are destroyed first, leaving a poller that still exists.
struct Pair {
    Recorder rec;
    UdpPort sender, receiver;
    explicit Pair(const char* receiverAddress = "127.0.0.1") {
        EXPECT_TRUE(sender.open(0, "127.0.0.1")) << sender.lastError();
        EXPECT_TRUE(receiver.open(0, receiverAddress)) << receiver.lastError();
        rec.poller.add(sender);
        rec.poller.add(receiver);
    }
};

TEST(UdpPort, DatagramArrivesWhole_WithItsSender) {
    Pair p;
    ASSERT_NE(p.sender.localPort(), 0);
    ASSERT_NE(p.receiver.localPort(), p.sender.localPort());
    // The ends of the range matter: an empty datagram must still give an event, and 65507 bytes
    // must arrive in one piece.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1500}, UdpPort::MaxDatagram}) {
        SCOPED_TRACE(size);
        p.rec.events.clear();
        std::string payload(size, '\0');
        // The pattern repeats after 251 bytes and so does not line up with blocks of 256: index
        // 256 holds 5, not 0.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i % 251);
        ASSERT_TRUE(p.sender.sendTo("127.0.0.1", p.receiver.localPort(), bytes(payload)))
            << p.sender.lastError();
        ASSERT_TRUE(p.rec.pollUntilKind(EventKind::DatagramIn));
        const Seen& d = *p.rec.first(EventKind::DatagramIn);
        EXPECT_EQ(d.source, &p.receiver);
        EXPECT_TRUE(d.data == payload);
        EXPECT_EQ(d.fromAddress, "127.0.0.1");
        EXPECT_EQ(d.fromPort, p.sender.localPort());
    }
}

TEST(UdpPort, ManyDatagramsAreAllDeliveredInOrder) {
    Pair p;
    // All 40 are sent before the first poll, so they pile up in the kernel and have to be drained
    // from there.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(p.sender.sendTo("127.0.0.1", p.receiver.localPort(), bytes(std::to_string(i))));
    ASSERT_TRUE(p.rec.pollUntil([&] { return p.rec.count(EventKind::DatagramIn) >= 40; }));
    // Polls on after the fortieth, so that a datagram delivered twice would break the exact count.
    p.rec.pollFor(20ms);
    ASSERT_EQ(p.rec.events.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p.rec.events[static_cast<std::size_t>(i)].data, std::to_string(i));
}

TEST(UdpPort, BroadcastNeedsPermission) {
    Pair p("0.0.0.0");  // a broadcast reaches ports bound to any address
    const std::string wake = "wake up";
    EXPECT_FALSE(p.sender.sendTo("127.255.255.255", p.receiver.localPort(), bytes(wake)));
    EXPECT_EQ(p.sender.lastError(), "Permission denied");
    p.sender.setBroadcast(true);
    ASSERT_TRUE(p.sender.sendTo("127.255.255.255", p.receiver.localPort(), bytes(wake)))
        << p.sender.lastError();
    ASSERT_TRUE(p.rec.pollUntilKind(EventKind::DatagramIn));
    EXPECT_EQ(p.rec.first(EventKind::DatagramIn)->data, wake);
    EXPECT_EQ(p.rec.first(EventKind::DatagramIn)->fromAddress, "127.0.0.1");

    // Set before the port opens: applied when it does.
    UdpPort later;
    later.setBroadcast(true);
    ASSERT_TRUE(later.open(0, "127.0.0.1"));
    // Starts at 0, so a query that fails cannot pass the check.
    int on = 0;
    socklen_t len = sizeof on;
    ::getsockopt(later.nativeHandle(), SOL_SOCKET, SO_BROADCAST, &on, &len);
    EXPECT_NE(on, 0);
}

TEST(UdpPort, DatagramsWaitWhileDataIsNotAccepted) {
    Pair p;
    p.receiver.setAcceptData(false);
    ASSERT_TRUE(p.sender.sendTo("127.0.0.1", p.receiver.localPort(), bytes("held")));
    p.rec.pollFor(50ms);
    EXPECT_EQ(p.rec.count(EventKind::DatagramIn), 0);
    p.receiver.setAcceptData(true);
    // Nothing was sent again: this is the datagram that arrived while delivery was off.
    ASSERT_TRUE(p.rec.pollUntilKind(EventKind::DatagramIn));
    EXPECT_EQ(p.rec.first(EventKind::DatagramIn)->data, "held");
}

// Each case breaks one rule only, so the expected text does not depend on the order of the checks
// in sendTo().
TEST(UdpPort, UnusableSendsAreRefused) {
    Pair p;
    const std::string small = "x";
    // 65508 bytes, one more than a datagram can carry.
    const std::string huge(UdpPort::MaxDatagram + 1, 'h');
    struct Case {
        const char* host;
        int port;  // -1: the receiver's
        const std::string* payload;
        const char* error;
    };
    const Case cases[] = {
        {"127.0.0.1", -1, &huge, "Datagram too long"},     {"0.0.0.0", -1, &small, "Invalid host address"},
        {"999.1.1.1", -1, &small, "Invalid host address"}, {"", -1, &small, "Invalid host address"},
        {"127.0.0.1", 0, &small, "No remote port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const auto port = static_cast<std::uint16_t>(c.port < 0 ? p.receiver.localPort() : c.port);
        EXPECT_FALSE(p.sender.sendTo(c.host, port, bytes(*c.payload)));
        EXPECT_EQ(p.sender.lastError(), c.error);
    }
    p.rec.pollFor(30ms);
    EXPECT_EQ(p.rec.count(EventKind::DatagramIn), 0);

    UdpPort closed;
    EXPECT_FALSE(closed.sendTo("127.0.0.1", p.receiver.localPort(), bytes(small)));
    EXPECT_EQ(closed.lastError(), "Port not open");
}

TEST(UdpPort, OpenFailuresAreReported) {
    UdpPort first, second;
    EXPECT_FALSE(first.open(0, "not an address"));
    EXPECT_EQ(first.lastError(), "Invalid local address");
    EXPECT_FALSE(first.active());
    ASSERT_TRUE(first.open(0, "127.0.0.1"));
    // The first port still holds this number, so the bind is what fails, after the socket was
    // already created.
    EXPECT_FALSE(second.open(first.localPort(), "127.0.0.1"));
    EXPECT_EQ(second.lastError(), "Address already in use");
    EXPECT_FALSE(second.active());
    // A failed open leaves no trace of the number that was asked for.
    EXPECT_EQ(second.localPort(), 0);
    first.close();
    EXPECT_FALSE(first.active());
    EXPECT_EQ(first.localPort(), 0);
}

TEST(UdpPort, ClosedOrDestroyedPortGetsNoEvents) {
    Pair p;
    auto extra = std::make_unique<UdpPort>();
    ASSERT_TRUE(extra->open(0, "127.0.0.1"));
    p.rec.poller.add(*extra);
    const std::uint16_t extraPort = extra->localPort();
    // Both datagrams are queued before any poll, so the second is already waiting when the handler
    // destroys the port.
    ASSERT_TRUE(p.sender.sendTo("127.0.0.1", extraPort, bytes("a")));
    ASSERT_TRUE(p.sender.sendTo("127.0.0.1", extraPort, bytes("b")));
    // The handler destroys the port at its first datagram: the second is not delivered.
    p.rec.onEvent = [&](const Event& e) {
        if (e.port == extra.get()) extra.reset();
    };
    ASSERT_TRUE(p.rec.pollUntil([&] { return !extra; }));
    p.rec.pollFor(30ms);
    EXPECT_EQ(p.rec.count(EventKind::DatagramIn), 1);
}

// The engine waits on the poller's set by itself and hands the answer back: what the wait saw is
// delivered without asking the kernel again, and a set that changed meanwhile is asked anew.
TEST(UdpPort, AWaitOnThePollSetIsHandedBackWhole) {
    struct Case {
        const char* name;
        bool changeTheSet;
    };
    for (const Case c : {Case{"same set", false}, Case{"a port added during the wait", true}}) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_TRUE(p.sender.sendTo("127.0.0.1", p.receiver.localPort(), bytes("x")));
        // A copy of the set is waited on outside the poller; poll() writes its findings into this
        // copy, which is then handed back.
        std::vector<pollfd> set = p.rec.poller.pollSet();
        ASSERT_GT(::poll(set.data(), set.size(), 2000), 0);
        // Declared outside the branch so that the port is still in the poller when the answer is
        // handed back.
        UdpPort extra;
        if (c.changeTheSet) {
            ASSERT_TRUE(extra.open(0, "127.0.0.1"));
            p.rec.poller.add(extra);
        }
        // The caller's own entries behind the poller's are left alone.
        set.push_back(pollfd{-1, POLLIN, 0});
        // The result is 1 in both cases: the datagram has not been read yet, so asking the kernel
        // again finds it too.
        EXPECT_EQ(p.rec.poller.handleWaited(set), 1);
        ASSERT_EQ(p.rec.count(EventKind::DatagramIn), 1);
        EXPECT_EQ(p.rec.first(EventKind::DatagramIn)->data, "x");
        // Nothing new came: an empty answer delivers nothing.
        std::vector<pollfd> idle = p.rec.poller.pollSet();
        // This set went through no poll() call, so it carries no findings to act on.
        EXPECT_EQ(p.rec.poller.handleWaited(idle), 0);
    }
}

}  // namespace
}  // namespace kavlo::net
