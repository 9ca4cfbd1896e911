/*
 * Drives TcpLink and Poller against real sockets on the loopback interface and checks the events a
 * Recorder collects. Connected is the usual setup: its link talks to a raw server socket that the
 * test reads, fills or closes directly, while SilentServer provides a peer that never answers. The
 * link's events arrive only while the Recorder polls, so a test acts first, then polls until an
 * event shows up, and often polls a little longer to prove that nothing else follows. Tests of
 * time limits hold the platform tick and move it by hand.
 */
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/net/TcpLink.h"
#include "platform/net/tests/NetTestSupport.h"

namespace kavlo::net {
namespace {

using namespace kavlo::net::testing;

// Reads an integer socket option from the kernel, so a test sees what really reached the socket
// and not what the link remembers. A failed query gives -2, which is no valid idle time or
// interval.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, level, name, &value, &len) < 0) return -2;
    return value;
}

// Everything the server socket has for us within `wait`, until `want` bytes came.
std::string readFrom(int fd, std::size_t want, std::chrono::milliseconds wait = 30s) {
    std::string got;
    const auto deadline = SteadyClock::now() + wait;
    char buf[65536];
    // Waits in slices of 20 ms so that the deadline is looked at even when nothing arrives. `want`
    // is a lower bound: one recv() may bring more than was asked for, and a `want` of 0 returns at
    // once.
    while (got.size() < want && SteadyClock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The peer's close (0) or an error ends the reading early; what came before is still
        // returned.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A listener whose accept queue is full: the kernel drops further connection requests, so a connect
// to it stays unanswered. All of it stays on this machine.
struct SilentServer {
    // A backlog of 0 keeps the queue as short as the kernel allows; how many connections still fit
    // is found by trying.
    Listener listener{0};
    // Keeps the filling sockets open for as long as the server is in use.
    std::vector<Fd> fillers;

    SilentServer() {
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, because a blocking connect() would hang here on the very attempt that
            // proves the queue full.
            Fd f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            const sockaddr_in sa = loopback(listener.port());
            ::connect(f.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
            // A finished handshake makes the socket writable. No answer within 200 ms is taken as
            // a full queue.
            pollfd p{f.fd, POLLOUT, 0};
            const bool answered = ::poll(&p, 1, 200) == 1;
            fillers.push_back(std::move(f));
            if (!answered) return;  // this one hangs: so will the next
        }
        ADD_FAILURE() << "could not fill the accept queue";
    }
};

// A link registered with a recording poller and aimed at its own listener. The constructor does
// not connect, so a test can still set options that must be in place before open().
struct Connected {
    Listener listener;
    Recorder rec;
    TcpLink link;
    Fd server;

    explicit Connected(int receiveBuffer = 0) : listener(16, receiveBuffer) {
        link.setRemoteHost("127.0.0.1");
        link.setRemotePort(listener.port());
        rec.poller.add(link);
    }
    // Connects and accepts; the events so far are dropped.
    bool open() {
        link.connect();
        // The kernel completes the handshake from the listener's queue, so Connected can be
        // awaited before accept() is called, all on one thread.
        if (!rec.pollUntilKind(EventKind::Connected)) return false;
        server = listener.accept();
        // pollUntilKind() looks at everything recorded, so a Connected left over from here would
        // end the wait of a second open() too early.
        rec.events.clear();
        return server.fd >= 0;
    }
};

TEST(TcpLink, ConnectReportsConnectedThenReadyToSend) {
    Connected c;
    EXPECT_EQ(c.link.state(), TcpLink::State::Closed);
    ASSERT_TRUE(c.link.connect());
    ASSERT_TRUE(c.rec.pollUntilKind(EventKind::ReadyToSend));
    // The whole list is compared, so an extra event or a swapped order fails as well.
    EXPECT_EQ(c.rec.kinds(), (std::vector{EventKind::Connected, EventKind::ReadyToSend}));
    EXPECT_EQ(c.rec.events[0].text, "OK");
    EXPECT_EQ(c.rec.events[0].source, &c.link);
    EXPECT_TRUE(c.link.connected());
    EXPECT_GE(c.listener.accept().fd, 0);
    // A second connect() while connected changes nothing.
    EXPECT_TRUE(c.link.connect());
    // Gives a wrongly repeated event time to appear before the count is checked.
    c.rec.pollFor(30ms);
    EXPECT_EQ(c.rec.count(EventKind::Connected), 1);
}

// A port that is bound but not listening answers with a refusal, and while `bound` holds it no
// other program can start listening there.
TEST(TcpLink, ConnectToClosedPortFailsAtOnceWithTheReason) {
    Fd bound(::socket(AF_INET, SOCK_STREAM, 0));  // holds the port but does not listen
    const sockaddr_in sa = loopback(0);
    ASSERT_EQ(::bind(bound.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);

    Recorder rec;
    TcpLink link;
    link.setRemoteHost("127.0.0.1");
    link.setRemotePort(boundPort(bound.fd));
    rec.poller.add(link);
    // At once: with the tick held the limit cannot pass, so the refusal is what ends it.
    kavlo::clock::setTickCount(1000);
    link.connect();
    const bool ended = rec.pollUntilKind(EventKind::ConnectFailed);
    // The tick is let go before the ASSERT, which leaves the test on failure and would pass a held
    // tick on to the tests after it.
    kavlo::clock::setTickCount(std::nullopt);
    ASSERT_TRUE(ended);
    const Seen& failed = *rec.first(EventKind::ConnectFailed);
    EXPECT_EQ(failed.code, ECONNREFUSED);
    EXPECT_EQ(failed.text, "Connection refused");
    EXPECT_EQ(link.lastError(), "Connection refused");
    EXPECT_EQ(link.state(), TcpLink::State::Closed);
    rec.pollFor(30ms);
    EXPECT_EQ(rec.events.size(), 1u);
}

TEST(TcpLink, ConnectLimitEndsAnUnansweredAttempt) {
    struct Case {
        int limitMs;  // 0: the default
        int expectedMs;
    };
    // For limitMs 0 the setter is not called, so the first case measures the built-in limit of
    // 1000 ms.
    for (const Case& c : {Case{0, 1000}, Case{250, 250}}) {
        SCOPED_TRACE(c.expectedMs);
        SilentServer silent;
        Recorder rec;
        TcpLink link;
        link.setRemoteHost("127.0.0.1");
        link.setRemotePort(silent.listener.port());
        if (c.limitMs) link.setConnectTimeout(c.limitMs);
        rec.poller.add(link);
        // The limit counts the platform tick: held, moved to a millisecond short of it, then onto it.
        const std::uint32_t start = 0xFFFFFF00u;  // the tick wraps on the way
        kavlo::clock::setTickCount(start);
        ASSERT_TRUE(link.connect());
        EXPECT_EQ(link.state(), TcpLink::State::Connecting);
        // Real time passes here while the tick stands still, so a limit measured with another
        // clock could show up as an early failure.
        rec.pollFor(50ms);
        EXPECT_EQ(rec.count(EventKind::ConnectFailed), 0);
        kavlo::clock::setTickCount(start + std::uint32_t(c.expectedMs - 1));
        rec.pollFor(20ms);
        EXPECT_EQ(rec.count(EventKind::ConnectFailed), 0);
        EXPECT_EQ(link.state(), TcpLink::State::Connecting);
        kavlo::clock::setTickCount(start + std::uint32_t(c.expectedMs));
        const bool ended = rec.pollUntilKind(EventKind::ConnectFailed);
        kavlo::clock::setTickCount(std::nullopt);
        ASSERT_TRUE(ended);
        EXPECT_EQ(rec.first(EventKind::ConnectFailed)->code, ETIMEDOUT);
        EXPECT_EQ(rec.first(EventKind::ConnectFailed)->text,
                  "Connect timed out after " + std::to_string(c.expectedMs) + " ms");
        EXPECT_EQ(link.state(), TcpLink::State::Closed);
        EXPECT_EQ(link.nativeHandle(), -1);
    }
}

// Checks which texts pass as a host. An accepted text is kept exactly as written, final dot
// included; a refused one leaves remoteHost() empty.
TEST(TcpLink, RemoteHostTexts) {
    struct Case {
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"10.20.30.40", true},
        {"localhost", true},
        {"ctrl-7.plant.example", true},
        {"plant.example.", true},
        {"", false},
        {"0.0.0.0", false},
        {"255.255.255.255", false},
        {"999.1.1.1", false},
        {"10.0.0", false},
        {"127.0.0.1 ", false},
        {"a b", false},
        {"-ctrl", false},
        {"ctrl-", false},
        {"x..y", false},
        {std::string(64, 'a'), false},
        {std::string(254, 'a'), false},
        {"ctrl_1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TcpLink link;
        EXPECT_EQ(link.setRemoteHost(c.host), c.accepted);
        EXPECT_EQ(link.remoteHost(), c.accepted ? c.host : std::string());
    }
}

TEST(TcpLink, RefusedHostLeavesNoAddressToConnectTo) {
    // The host that was set before must not stay in use: the link would reach the wrong listener.
    Listener listener;
    Recorder rec;
    TcpLink link;
    rec.poller.add(link);
    link.setRemotePort(listener.port());
    ASSERT_TRUE(link.setRemoteHost("127.0.0.1"));
    EXPECT_FALSE(link.setRemoteHost("0.0.0.0"));
    // The refusal is reported twice: at once by the return value, and as an event with the text on
    // a later poll.
    EXPECT_FALSE(link.connect());
    ASSERT_TRUE(rec.pollUntilKind(EventKind::ConnectFailed));
    EXPECT_EQ(rec.first(EventKind::ConnectFailed)->text, "No valid remote host");
    // No connection is expected, so the wait is short; -1 means that nobody reached the listener.
    EXPECT_EQ(listener.accept(100ms).fd, -1);
    EXPECT_EQ(rec.count(EventKind::Connected), 0);
}

TEST(TcpLink, NoPortFailsTheConnect) {
    Recorder rec;
    TcpLink link;
    rec.poller.add(link);
    link.setRemoteHost("127.0.0.1");
    EXPECT_FALSE(link.connect());
    ASSERT_TRUE(rec.pollUntilKind(EventKind::ConnectFailed));
    EXPECT_EQ(rec.first(EventKind::ConnectFailed)->text, "No remote port");
}

TEST(TcpLink, HostNameIsLookedUpAtConnect) {
    // Only through the hosts file, so that no name query leaves the machine.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    while (std::getline(hosts, line)) {
        std::istringstream fields(line);
        std::string address, name;
        fields >> address;
        while (address == "127.0.0.1" && fields >> name) listed = listed || name == "localhost";
    }
    if (!listed) GTEST_SKIP() << "localhost is not in /etc/hosts";

    Connected c;
    c.link.setRemoteHost("localhost");
    ASSERT_TRUE(c.open());
    // The name itself is kept; the address found for it does not replace it.
    EXPECT_EQ(c.link.remoteHost(), "localhost");
}

TEST(TcpLink, DataBothWays) {
    Connected c;
    ASSERT_TRUE(c.open());
    const std::string hello = "hello controller";
    EXPECT_EQ(c.link.send(hello.data(), hello.size()), hello.size());
    EXPECT_EQ(readFrom(c.server.fd, hello.size()), hello);

    // More than one receive buffer's worth: it arrives in pieces, complete and in order.
    std::string block(200'000, '\0');
    // Bytes step by 7, and each run of 256 starts one higher than the last: index 0 holds 0, index
    // 256 holds 1792 + 1, which is 1 as a byte. Neighbouring runs therefore differ, and a lost or
    // swapped one shows.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 256);
    // The server socket blocks when its buffers are full, so the sending needs its own thread
    // while this one polls and drains the link.
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < block.size()) {
            const ssize_t n = ::send(c.server.fd, block.data() + off, block.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
    });
    EXPECT_TRUE(c.rec.pollUntil([&] { return c.rec.dataIn().size() >= block.size(); }));
    writer.join();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200,000 bytes.
    EXPECT_TRUE(c.rec.dataIn() == block);
    EXPECT_GT(c.rec.count(EventKind::DataIn), 1);
    for (const Seen& s : c.rec.events) {
        EXPECT_EQ(s.source, &c.link);
        EXPECT_LE(s.data.size(), Poller::ReceiveBufferSize);
    }
}

// Each way for the peer to leave must give one Disconnected with its own reason, code and text,
// and leave the link fit for a new connect().
TEST(TcpLink, PeerEndingTheConnectionIsReportedWithItsReason) {
    struct Case {
        const char* name;
        bool reset;
        DisconnectReason reason;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"close", false, DisconnectReason::PeerClosed, 0, "Connection closed by peer"},
        {"reset", true, DisconnectReason::Error, ECONNRESET, "Connection reset by peer"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c;
        ASSERT_TRUE(c.open());
        if (k.reset) {
            // Lingering switched on with a time of 0 makes close() send a reset instead of an
            // orderly end, so it has to be set before the descriptor is closed.
            const linger hard{1, 0};
            ::setsockopt(c.server.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        c.server.reset();
        ASSERT_TRUE(c.rec.pollUntilKind(EventKind::Disconnected));
        const Seen& d = *c.rec.first(EventKind::Disconnected);
        EXPECT_EQ(d.reason, k.reason);
        EXPECT_EQ(d.code, k.code);
        EXPECT_EQ(d.text, k.text);
        EXPECT_EQ(c.link.lastError(), k.text);
        EXPECT_EQ(c.link.state(), TcpLink::State::Closed);
        EXPECT_EQ(c.link.send("x", 1), 0u);
        // Also covers the send() just refused: it must not cause a second Disconnected.
        c.rec.pollFor(30ms);
        EXPECT_EQ(c.rec.count(EventKind::Disconnected), 1);

        // The same link connects again.
        c.rec.events.clear();
        ASSERT_TRUE(c.open());
        EXPECT_TRUE(c.link.connected());
    }
}

// Puts SIGPIPE back to its default action for the length of the test, because an ignored signal
// would hide a send that raises it.
TEST(TcpLink, SendToAClosedPeerRaisesNoSignalAndEndsTheLink) {
    // The default action of SIGPIPE would end this test process.
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);

    Connected c;
    ASSERT_TRUE(c.open());
    c.server.reset();
    std::this_thread::sleep_for(50ms);
    // The first send after the peer's close provokes its reset; a later one fails.
    for (int i = 0; i < 20 && c.link.connected(); ++i) {
        c.link.send("ping", 4);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(c.link.connected());
    ASSERT_TRUE(c.rec.pollUntilKind(EventKind::Disconnected));
    const Seen& d = *c.rec.first(EventKind::Disconnected);
    EXPECT_EQ(d.reason, DisconnectReason::Error);
    // Which of the two codes comes depends on how the peer's reset meets the send.
    EXPECT_TRUE(d.code == EPIPE || d.code == ECONNRESET) << d.code;
    EXPECT_FALSE(d.text.empty());
    ::sigaction(SIGPIPE, &old, nullptr);
}

// Fills the connection while the peer reads nothing, then drains it, counting every byte the link
// accepted. send() may take only part of a chunk, so `taken` grows by its return value and not by
// the chunk size.
TEST(TcpLink, FullSocketBufferGivesShortSendsAndReadyToSendWhenDrained) {
    Connected c(4096);
    ASSERT_TRUE(c.open());
    const std::string chunk(65536, 'k');
    std::size_t taken = 0;
    bool shortSend = false;
    // Fill until the socket takes nothing even after a pause (the kernel may still grow its buffer).
    for (int round = 0; round < 50; ++round) {
        std::size_t n = 0;
        // At most 4000 chunks of 65536 bytes, about 262 MB, go out per round; a socket that
        // accepts them all trips the ASSERT below instead of looping on.
        for (int i = 0; i < 4000; ++i) {
            n = c.link.send(chunk.data(), chunk.size());
            taken += n;
            if (n < chunk.size()) shortSend = true;
            if (n == 0) break;
        }
        ASSERT_EQ(n, 0u) << "the socket never filled";
        std::this_thread::sleep_for(20ms);
        n = c.link.send(chunk.data(), chunk.size());
        taken += n;
        if (n == 0) break;
    }
    EXPECT_TRUE(shortSend);
    EXPECT_TRUE(c.link.connected());
    // With the peer still not reading there is no room, so no ReadyToSend may come yet.
    c.rec.pollFor(50ms);
    EXPECT_EQ(c.rec.count(EventKind::ReadyToSend), 0);

    // The peer reads: the link reports that it can take bytes again, once.
    std::string received;
    char buf[65536];
    // The predicate is also the peer's reader: it empties the server socket between polls.
    // MSG_DONTWAIT matters because that socket blocks, and waiting there would keep the poller
    // from running.
    const bool ready = c.rec.pollUntil([&] {
        for (ssize_t n; (n = ::recv(c.server.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            received.append(buf, static_cast<std::size_t>(n));
        return c.rec.count(EventKind::ReadyToSend) > 0;
    });
    ASSERT_TRUE(ready);
    EXPECT_EQ(c.rec.count(EventKind::ReadyToSend), 1);
    const std::size_t more = c.link.send("tail", 4);
    EXPECT_EQ(more, 4u);
    taken += more;

    // Part of the data was already read in the predicate, so only the difference is still awaited.
    received += readFrom(c.server.fd, taken - received.size());
    ASSERT_EQ(received.size(), taken);  // nothing lost, nothing twice
    EXPECT_EQ(received.substr(received.size() - 4), "tail");
    // All bytes before "tail" are 'k', so the first other byte sits at taken - 4: with 1,000,004
    // bytes taken, at index 1,000,000.
    EXPECT_EQ(received.find_first_not_of('k'), taken - 4);
}

// The link takes milliseconds but the socket options count whole seconds, so the table states what
// each pair must become.
TEST(TcpLink, KeepAliveAndNoDelayReachTheSocket) {
    struct Case {
        bool on;
        int timeMs, intervalMs;
        int idleS, intervalS;
    };
    // Times are rounded up, so 250 ms gives 1 s and 1001 ms gives 2 s. The result stays within 1
    // to 32767: 0 and -5 give 1, while 99,999,999 ms would be 100,000 s and is cut to 32767.
    const Case cases[] = {
        {true, 2000, 250, 2, 1},
        {true, 3'600'000, 250, 3600, 1},
        {true, 1500, 1001, 2, 2},
        {true, 0, -5, 1, 1},
        {true, 99'999'999, 40'000'000, 32767, 32767},
        {false, 2000, 250, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.timeMs);
        Connected c;
        // Set before the socket exists, so these values have to be remembered and applied by the
        // connect.
        c.link.setNoDelay(true);
        c.link.setKeepAlive(k.on, k.timeMs, k.intervalMs);
        ASSERT_TRUE(c.open());
        const int fd = c.link.nativeHandle();
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0, true);
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, k.on);
        if (k.on) {
            EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), k.idleS);
            EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), k.intervalS);
            EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), TcpLink::KeepAliveProbes);
        }
        // Changed on the open connection: applied at once.
        c.link.setNoDelay(false);
        c.link.setKeepAlive(true, 3'600'000, 250);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
        EXPECT_NE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 3600);
        EXPECT_TRUE(c.link.connected());
    }
}

// What disconnect() reports depends on how far the link had come: Disconnected with reason Local
// after a connection, ConnectFailed with ECANCELED during an attempt.
TEST(TcpLink, DisconnectOnThisSideEndsWithOneEvent) {
    {
        SCOPED_TRACE("connected");
        Connected c;
        ASSERT_TRUE(c.open());
        c.link.disconnect();
        // The state changes within the call, although the event waits for the next poll.
        EXPECT_EQ(c.link.state(), TcpLink::State::Closed);
        EXPECT_EQ(c.link.send("x", 1), 0u);
        c.link.disconnect();  // a second call has nothing to end
        c.rec.pollFor(30ms);
        ASSERT_EQ(c.rec.kinds(), std::vector{EventKind::Disconnected});
        EXPECT_EQ(c.rec.events[0].reason, DisconnectReason::Local);
        EXPECT_EQ(readFrom(c.server.fd, 1, 500ms), "");  // the peer sees the close
    }
    {
        SCOPED_TRACE("connecting");
        // The attempt must still be pending when disconnect() is called, which an answering
        // listener would not guarantee.
        SilentServer silent;
        Recorder rec;
        TcpLink link;
        link.setRemoteHost("127.0.0.1");
        link.setRemotePort(silent.listener.port());
        rec.poller.add(link);
        link.connect();
        rec.pollFor(20ms);
        link.disconnect();
        rec.pollFor(30ms);
        ASSERT_EQ(rec.kinds(), std::vector{EventKind::ConnectFailed});
        EXPECT_EQ(rec.events[0].code, ECANCELED);
    }
}

TEST(Poller, LinkDestroyedByTheHandlerGetsNoFurtherEvents) {
    Listener listener;
    Recorder rec;
    auto link = std::make_unique<TcpLink>();
    link->setRemoteHost("127.0.0.1");
    link->setRemotePort(listener.port());
    rec.poller.add(*link);
    // The Recorder stores the event before it runs this action, so Connected is in the list
    // although its link is gone by the time the handler returns.
    rec.onEvent = [&](const Event& e) {
        if (e.kind == EventKind::Connected) link.reset();  // ReadyToSend would follow
    };
    link->connect();
    ASSERT_TRUE(rec.pollUntil([&] { return !link; }));
    rec.pollFor(30ms);
    EXPECT_EQ(rec.kinds(), std::vector{EventKind::Connected});
}

// Checks that the link and its poller may end in either order. `first` goes away with the link
// still added, and the link must then work with another poller; at the end a and b are destroyed
// before it as well.
TEST(Poller, LinkOutlivesItsPollerAndMovesBetweenPollers) {
    Listener listener;
    TcpLink link;
    link.setRemoteHost("127.0.0.1");
    link.setRemotePort(listener.port());
    {
        Recorder first;
        first.poller.add(link);
    }
    Recorder a, b;
    a.poller.add(link);
    b.poller.add(link);  // taken from a
    link.connect();
    ASSERT_TRUE(b.pollUntilKind(EventKind::Connected));
    // `a` is polled too, since events wrongly left with it would otherwise go unseen.
    a.pollFor(20ms);
    EXPECT_TRUE(a.events.empty());
}

TEST(Poller, WaitIsAtMostFiveMilliseconds) {
    Connected c;  // a quiet connection: the wait is the poll's own
    ASSERT_TRUE(c.open());
    // Bounds no load reaches but a wait left unclamped would: ten of 10 s, one without end.
    EXPECT_EQ(Poller::MaxWaitMs, 5);
    const auto start = SteadyClock::now();
    // A return of 0 means that no event was delivered. Unclamped, the ten calls would take 100 s
    // and pass the 60 s bound.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.rec.poller.poll(10'000), 0);
    EXPECT_LT(SteadyClock::now() - start, 60s);  // ten waits of at most 5 ms each
    // For the system's poll() a negative time means no limit and 0 means no wait, so both ends of
    // the range are tried.
    for (int t : {-1, 0}) {
        const auto s = SteadyClock::now();
        c.rec.poller.poll(t);
        EXPECT_LT(SteadyClock::now() - s, 60s);
    }
}

}  // namespace
}  // namespace kavlo::net
