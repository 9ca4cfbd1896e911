// The engine's controller links against fake controllers on loopback: connecting with wake-ups and
// hello, the silence ping and the keep-alive mode, configuration changes, the monitor's accessors and
// the stop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "controlcentre/tests/linvar_engine_rig.h"
#include "platform/Clock.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::FakeController;
using testing::linvar::countCmd;
using testing::linvar::EngineRig;
using testing::linvar::entryFor;
using testing::linvar::fakeConfig;
using testing::linvar::waitUntil;
using Bytes = std::vector<std::uint8_t>;

// The engine's test traffic (command 0, CA FE AF FE and a counter), sent after what a test looks
// at: once it has arrived, so has everything the engine sent before it on the same link.
bool isMarker(const testing::ReceivedFrame& f) {
    const Bytes d = f.data();
    return f.cmd() == 0 && d.size() >= 4 && d[0] == 0xCA && d[1] == 0xFE && d[2] == 0xAF && d[3] == 0xFE;
}

bool allArrived(EngineRig& r, const FakeController& fake) {
    const auto markers = [](const testing::Observed& o) {
        return std::count_if(o.frames.begin(), o.frames.end(), [](const auto& f) { return isMarker(f); });
    };
    const auto before = markers(fake.observed());
    {
        std::lock_guard g(r.engine->enginelock());
        r.engine->sendtesttraffic();
    }
    return fake.waitFor([&](const testing::Observed& o) { return markers(o) > before; }, 30s);
}

// A listener whose accept queue is full: connects to it neither succeed nor fail until their limit.
class Blackhole {
public:
    Blackhole() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) m_port = 0;
    }
    ~Blackhole() {
        if (m_filler >= 0) ::close(m_filler);
        if (m_listener >= 0) ::close(m_listener);
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    std::uint16_t m_port = 0;
};

class LinvarLinks : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeController>(fakeConfig(1));
        ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();
        rig = std::make_unique<EngineRig>(fake->udpPort());
    }
    void TearDown() override {
        rig.reset();
        fake.reset();
    }
    TQZ30LinvarThread& engine() { return *rig->engine; }
    void start() { ASSERT_EQ(engine().startengine(rig->data()), 0); }

    std::unique_ptr<FakeController> fake;
    std::unique_ptr<EngineRig> rig;
};

TEST_F(LinvarLinks, ConnectsAfterWakeUpsAndSendsTheHello) {
    engine().setclassinfo(5, 20);  // a number above 15 is kept as 15
    start();
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    ASSERT_TRUE(fake->waitForConnection(30s));
    const auto hello = fake->waitForCmd(164, 20s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->data(), (Bytes{16, 0, 255}));
    EXPECT_EQ(hello->sender(), 0x01FC);
    EXPECT_EQ(hello->receiver(), 0x0100);
    EXPECT_EQ(hello->chclass(), 5);
    EXPECT_EQ(hello->chnum(), 15);
    EXPECT_EQ(hello->flags(), 0);

    // To the broadcast address and to the controller's own address (the fake's two sockets do not
    // keep their order), both from the engine's second port.
    const auto wakeUps = fake->wakeUps();
    ASSERT_EQ(wakeUps.size(), 2u);
    EXPECT_NE(wakeUps[0].toBroadcast, wakeUps[1].toBroadcast);
    for (const auto& w : wakeUps) {
        EXPECT_EQ(w.sourcePort, engine().udpport2());
        ASSERT_EQ(w.frames.size(), 1u);
        const auto& f = w.frames[0];
        EXPECT_EQ(f.data(), (Bytes{0x30, 3, 15}));
        EXPECT_EQ(f.sender(), 0x00FC);
        EXPECT_EQ(f.receiver(), 0xFF00);
        EXPECT_EQ(f.flags(), 6);
        EXPECT_EQ(f.extra(0), 0xFF);
        EXPECT_EQ(f.extra(1), 0xFF);
    }

    QString text;
    EXPECT_TRUE(waitUntil([&] { return engine().getlinkstate(1, text) == 1; }, 30s));
    EXPECT_EQ(text, QStringLiteral("127.0.0.1 : ") + QString::number(fake->port()));
    EXPECT_EQ(engine().getlinkstate(2, text), -1);
    EXPECT_TRUE(text.isEmpty());
    const QString line =
        QStringLiteral("Connected to CC-Nr. 1 - IP = 127.0.0.1:") + QString::number(fake->port());
    EXPECT_TRUE(waitUntil([&] { return rig->log().contains(line); }, 30s)) << rig->log().toStdString();
    EXPECT_TRUE(rig->log().contains(QStringLiteral("Client Connected: ")));
}

// Every block a controller sends is acknowledged: an engine that could store nothing takes no link
// up, opens no port and touches no queue file, until it gets a data folder.
TEST_F(LinvarLinks, WithoutADataFolderTheEngineStaysIdle) {
    for (const QString& folder : {QStringLiteral("none"), QString(), QStringLiteral("data/")}) {
        EXPECT_EQ(engine().startengine(folder), 5) << folder.toStdString();
        EXPECT_FALSE(engine().isrunning());
        EXPECT_EQ(engine().udpport1(), 0);
    }
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    EXPECT_FALSE(fake->waitForConnection(1500ms));
    start();
    EXPECT_TRUE(fake->waitForConnection(20s));
}

TEST_F(LinvarLinks, EveryConnectAttemptIsPrecededByWakeUps) {
    ASSERT_TRUE(fake->refuseConnections(true));
    start();
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    ASSERT_TRUE(fake->waitForWakeUps(4, 30s));  // two attempts
    // The failure and how long the attempt took.
    const QString failure = engine().takelinktext(1);
    EXPECT_TRUE(failure.contains(QStringLiteral(" - "))) << failure.toStdString();
    EXPECT_TRUE(engine().takelinktext(1).isEmpty());  // taken
    QString state;
    EXPECT_EQ(engine().getlinkstate(1, state), 0);

    ASSERT_TRUE(fake->refuseConnections(false));
    ASSERT_TRUE(fake->waitForConnection(30s));
    ASSERT_TRUE(fake->waitForCmd(164, 20s));
    const auto wakeUps = fake->wakeUps();
    ASSERT_GE(wakeUps.size(), 6u);
    // Two before each attempt, one of them broadcast; none after the connect.
    const auto broadcasts =
        std::count_if(wakeUps.begin(), wakeUps.end(), [](const auto& w) { return w.toBroadcast; });
    EXPECT_EQ(static_cast<std::size_t>(broadcasts) * 2, wakeUps.size());
    // None over the engine's next passes: each wake-up goes to the fake's own address too, and a
    // datagram sent there after those passes comes after any of them.
    const std::uint64_t passes = engine().passcount();
    ASSERT_TRUE(waitUntil([&] { return engine().passcount() >= passes + 3; }, 30s));
    const std::uint64_t datagrams = fake->observed().datagramCount;
    ASSERT_TRUE(fake->sendDatagram("127.0.0.1", fake->udpPort(), QByteArrayLiteral("after the passes")));
    ASSERT_TRUE(fake->waitFor([&](const auto& o) { return o.datagramCount > datagrams; }, 30s));
    EXPECT_EQ(fake->observed().wakeUpCount(), wakeUps.size());
    EXPECT_TRUE(rig->log().contains(QStringLiteral("Client connect-error:")));
}

// The ping starts after 301 silent sweeps, unless the settings entry's debug byte asks for
// keep-alive mode, which also picks the socket's keep-alive time.
TEST_F(LinvarLinks, SilencePingAndKeepAliveModeByTheDebugByte) {
    struct Case {
        bool debug;
        int keepAliveTime;
        bool pings;
    };
    for (const Case c : {Case{false, 2000, true}, Case{true, 3'600'000, false}}) {
        SCOPED_TRACE(c.debug);
        FakeController quiet(fakeConfig(1));
        ASSERT_TRUE(quiet.start());
        EngineRig r(quiet.udpPort());
        TQZ30LinvarThread& e = *r.engine;
        ASSERT_EQ(e.setupport(1, entryFor(quiet, c.debug)), 0);
        EXPECT_EQ(e.linkinfo(1).keepalivetime, c.keepAliveTime);
        EXPECT_EQ(e.linkinfo(1).keepalive, c.debug ? 1 : 0);
        r.serve(1);
        ASSERT_TRUE(r.connected(1));
        ASSERT_TRUE(quiet.waitForCmd(164, 30s));  // the hello
        for (int k = 0; k < 301; ++k) r.serve(1);
        EXPECT_EQ(e.linkinfo(1).silence, 301u);
        ASSERT_TRUE(allArrived(r, quiet));
        EXPECT_EQ(countCmd(quiet, 164), 1u);  // the hello alone
        r.serve(1);
        r.serve(1);
        const std::size_t want = c.pings ? 3 : 1;
        ASSERT_TRUE(allArrived(r, quiet));
        EXPECT_EQ(countCmd(quiet, 164), want);
        for (const auto& f : quiet.frames()) {
            if (!isMarker(f)) {
                EXPECT_EQ(f.data(), (Bytes{16, 0, 255}));
            }
        }
    }
}

TEST_F(LinvarLinks, ConfigurationChangesOfAConnectedLink) {
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    rig->serve(1);
    ASSERT_TRUE(fake->waitForConnection(30s));
    ASSERT_TRUE(rig->connected(1));

    // Unchanged: the link stays as it is.
    EXPECT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    EXPECT_TRUE(rig->connected(1));
    // Still the same connection: what the engine sends next arrives on it, and none was closed.
    ASSERT_TRUE(allArrived(*rig, *fake));
    EXPECT_EQ(fake->observed().peerClosed, 0);
    EXPECT_EQ(fake->observed().accepted, 1);

    // Another debug byte: disconnected, reconnected at its next turn with the other keep-alive time.
    EXPECT_EQ(engine().setupport(1, entryFor(*fake, true)), 0);
    EXPECT_FALSE(rig->connected(1));
    EXPECT_EQ(engine().linkinfo(1).keepalivetime, 3'600'000);
    ASSERT_TRUE(fake->waitForPeerClose(30s));
    rig->serve(1);
    EXPECT_TRUE(fake->waitForConnection(30s, 2));
    EXPECT_TRUE(rig->connected(1));

    // "none": disconnected and gone; the same entry afterwards makes the link anew.
    EXPECT_EQ(engine().setupport(1, entryFor(QStringLiteral("none"), 0)), 0);
    QString text;
    EXPECT_EQ(engine().getlinkstate(1, text), -1);
    EXPECT_TRUE(fake->waitForPeerClose(30s, 2));
    EXPECT_EQ(engine().setupport(1, entryFor(*fake, true)), 0);
    EXPECT_EQ(engine().getlinkstate(1, text), 0);
    rig->serve(1);
    EXPECT_TRUE(fake->waitForConnection(30s, 3));

    // Out of range.
    EXPECT_EQ(engine().setupport(0, entryFor(*fake)), 5);
    EXPECT_EQ(engine().setupport(255, entryFor(*fake)), 5);
}

// An address the socket layer refuses is replaced by 127.0.0.1 (the monitor still shows the one
// configured), a port it cannot use (0: 65536 kept in 16 bits) by the controllers' 6161;
// each replacement is logged once, not at every sweep.
TEST_F(LinvarLinks, RefusedAddressOrPortIsReplacedAndLoggedOnce) {
    const auto lines = [&](const QString& what) { return rig->log().count(what); };
    const QString longName(70000, QLatin1Char('a'));
    for (const QString& addr : {QStringLiteral("999.1.2.3"), QStringLiteral("0.0.0.0"), QStringLiteral("255.255.255.255"),
                                QStringLiteral("1.2.3"), longName}) {
        SCOPED_TRACE(addr.left(20).toStdString());
        const int before = lines(QStringLiteral("address refused, 127.0.0.1 used"));
        const int accepted = fake->observed().accepted;
        ASSERT_EQ(engine().setupport(1, entryFor(addr, fake->port())), 0);
        EXPECT_EQ(engine().setupport(1, entryFor(addr, fake->port())), 0);  // unchanged: nothing new
        QString text;
        EXPECT_EQ(engine().getlinkstate(1, text), 0);
        EXPECT_EQ(text, addr + QStringLiteral(" : ") + QString::number(fake->port()));
        fake->clearRecords();
        rig->serve(1);
        EXPECT_TRUE(waitUntil([&] { return fake->observed().accepted > accepted; }, 30s));
        EXPECT_TRUE(engine().takelinktext(1).isEmpty());
        ASSERT_TRUE(fake->waitForWakeUps(2, 30s));  // the broadcast and the one to the replacement
        rig->serve(1);
        EXPECT_EQ(lines(QStringLiteral("address refused, 127.0.0.1 used")), before + 1);
        EXPECT_FALSE(rig->log().contains(longName)) << "a long address is cut in the log line";
    }

    // Port 0 of the settings: the link goes to 6161. Where that port of this machine is free, a
    // listener of the test sees the connect; else the attempt at least does not fail for the port.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(TQZ30LinvarThread::DefaultControllerPort);
    const bool own = ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(listener, 4) == 0;
    ASSERT_EQ(engine().setupport(1, entryFor(QStringLiteral("127.0.0.1"), 0)), 0);
    rig->serve(1);
    rig->serve(1);
    EXPECT_FALSE(engine().takelinktext(1).contains(QStringLiteral("No remote port")));
    EXPECT_EQ(lines(QStringLiteral("port 0 refused, 6161 used")), 1);
    if (own) {
        pollfd p{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 2000), 1) << "no connect to 127.0.0.1:6161";
    }
    ::close(listener);
}

// A change for the link that is being connected right now is refused with 5, and applied once the
// attempt is over.
TEST_F(LinvarLinks, ChangeWhileServedIsAppliedAfterThePass) {
    Blackhole hole;
    ASSERT_NE(hole.port(), 0);
    start();
    // The change must come within the attempt's second after its directed wake-up; a test held up
    // longer than that finds the pass over (0, the link moved at once) and aims at the hole again
    // for the next attempt.
    int held = 0;
    int accepted = 0;
    for (int attempt = 0; attempt < 5 && held != 5; ++attempt) {
        const std::size_t wakeUps = fake->observed().wakeUpCount();
        const int aimed = engine().setupport(1, entryFor(QStringLiteral("127.0.0.1"), hole.port()));
        ASSERT_TRUE(aimed == 0 || aimed == 5) << aimed;
        ASSERT_TRUE(fake->waitForWakeUps(wakeUps + 2, 30s));  // the directed one goes right before the connect
        accepted = fake->observed().accepted;
        held = engine().setupport(1, entryFor(*fake));
        ASSERT_TRUE(held == 0 || held == 5) << held;
    }
    ASSERT_EQ(held, 5) << "no change during an attempt was held";
    ASSERT_TRUE(fake->waitForConnection(30s, accepted + 1));
    QString text;
    EXPECT_TRUE(waitUntil([&] { return engine().getlinkstate(1, text) == 1; }, 30s));
    EXPECT_EQ(text, QStringLiteral("127.0.0.1 : ") + QString::number(fake->port()));
    // The refused attempt ran to its limit.
    const QString why = engine().takelinktext(1);
    const qsizetype dash = why.lastIndexOf(QStringLiteral(" - "));
    ASSERT_GE(dash, 0) << why.toStdString();
    EXPECT_GE(why.mid(dash + 3).toInt(), 900) << why.toStdString();
}

TEST_F(LinvarLinks, DroppedLinkIsReestablishedAndAHalfFrameIsForgotten) {
    start();
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    ASSERT_TRUE(fake->waitForConnection(30s));
    ASSERT_TRUE(fake->waitForCmd(164, 30s));
    const QByteArray frame = FakeController::encode(fake->statusReport(5, 7, {1, 2}));
    ASSERT_TRUE(fake->sendRaw(frame.left(frame.size() / 2)));
    ASSERT_TRUE(fake->waitForSent(30s));
    fake->dropLink();
    const QString line =
        QStringLiteral("Disconnected from CC-Nr. 1 - IP = 127.0.0.1:") + QString::number(fake->port());
    EXPECT_TRUE(waitUntil([&] { return rig->log().contains(line); }, 20s)) << rig->log().toStdString();
    ASSERT_TRUE(fake->waitForConnection(30s, 2));
    ASSERT_TRUE(fake->waitFor([](const auto& o) { return o.framesWithCmd(164).size() >= 2; }, 20s));
    // The first frame of the new connection is read as it is.
    ASSERT_TRUE(fake->send(fake->statusReport(6, 7, {1, 2})));
    EXPECT_TRUE(waitUntil([&] { return engine().routetable()[6] == 1; }, 20s));
    EXPECT_EQ(engine().routetable()[5], 0);
}

// A settings change that moves a link to another controller port: the log names the connection that
// ended, not the one the link has been given since.
TEST_F(LinvarLinks, MovedLinkLogsTheEndOfItsOldConnection) {
    FakeController before(fakeConfig(2, "127.0.0.1", false));
    FakeController after(fakeConfig(2, "127.0.0.1", false));
    ASSERT_TRUE(before.start()) << before.errorText().toStdString();
    ASSERT_TRUE(after.start()) << after.errorText().toStdString();
    ASSERT_NE(before.port(), after.port());
    const QString at = QStringLiteral(" - IP = 127.0.0.1:");
    auto line = [&](const char* head, const FakeController& f) {
        return QLatin1String(head) + at + QString::number(f.port());
    };
    start();
    ASSERT_EQ(engine().setupport(2, entryFor(before)), 0);
    ASSERT_TRUE(before.waitForConnection(30s));
    ASSERT_TRUE(waitUntil([&] { return rig->log().contains(line("Connected to CC-Nr. 2", before)); }, 30s))
        << rig->log().toStdString();

    // The engine may be serving link 2 right now (its log line comes from that pass): then the change
    // is held (5) and applied as the pass ends. Either way the link moves.
    const int moved = engine().setupport(2, entryFor(after));
    ASSERT_TRUE(moved == 0 || moved == 5) << moved;
    ASSERT_TRUE(before.waitForPeerClose(30s));
    ASSERT_TRUE(after.waitForConnection(20s));
    ASSERT_TRUE(waitUntil([&] { return rig->log().contains(line("Connected to CC-Nr. 2", after)); }, 30s))
        << rig->log().toStdString();
    const QString log = rig->log();
    EXPECT_EQ(log.count(line("Disconnected from CC-Nr. 2", before) + QStringLiteral("  - ")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(line("Disconnected from CC-Nr. 2", after))) << log.toStdString();
}

TEST_F(LinvarLinks, RateCountsSinceThePreviousCall) {
    start();
    ASSERT_NE(engine().udpport1(), 0);
    clock::setTickCount(100'000);
    engine().getrate(0);
    const QByteArray dgram = FakeController::encode(fake->command(0x20, {1}));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(fake->sendDatagram("127.0.0.1", engine().udpport1(), dgram));
    EXPECT_TRUE(waitUntil([&] { return engine().linkinfo(0).msgcount == 3; }, 20s));
    EXPECT_EQ(engine().getrate(0), 0u);  // no time has passed: nothing is divided, nothing is lost
    EXPECT_EQ(engine().linkinfo(0).msgcount, 3u);
    clock::setTickCount(100'500);
    EXPECT_EQ(engine().getrate(0), 6u);
    clock::setTickCount(101'500);
    EXPECT_EQ(engine().getrate(0), 0u);
    clock::setTickCount(std::nullopt);
    EXPECT_EQ(engine().getrate(300), 0u);
}

TEST_F(LinvarLinks, TestTrafficCountsUpOnEveryLink) {
    start();
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    ASSERT_TRUE(fake->waitForConnection(30s));
    ASSERT_TRUE(fake->waitForCmd(164, 30s));
    engine().settesttraffic(true);
    ASSERT_TRUE(fake->waitFor([](const auto& o) { return o.framesWithCmd(0).size() >= 5; }, 20s));
    engine().settesttraffic(false);
    const auto traffic = fake->observed().framesWithCmd(0);
    for (std::size_t k = 0; k < traffic.size(); ++k) {
        const auto d = traffic[k].data();
        ASSERT_EQ(d.size(), 5u);
        EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0xCA, 0xFE, 0xAF, 0xFE}));
        if (k > 0) {
            EXPECT_EQ(d[4], static_cast<std::uint8_t>(traffic[k - 1].data()[4] + 1));
        }
        EXPECT_EQ(traffic[k].sender(), 0x01FC);
        EXPECT_EQ(traffic[k].receiver(), 0x0100);
        EXPECT_EQ(traffic[k].len(), 31);
    }
}

// Passes with nothing to do are waited through instead of run one by one, and every link still has
// its turn at its place: one position every 5 ms, then the gap of over a second between sweeps.
TEST_F(LinvarLinks, IdlePassesAreWaitedThroughAtTheSweepsPace) {
    FakeController second(fakeConfig(200));
    ASSERT_TRUE(second.start()) << second.errorText().toStdString();
    start();
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    ASSERT_EQ(engine().setupport(200, entryFor(second)), 0);
    ASSERT_TRUE(fake->waitForConnection(30s));
    ASSERT_TRUE(second.waitForConnection(30s));
    ASSERT_TRUE(waitUntil([&] { return rig->connected(1) && rig->connected(200); }, 30s));

    // A quiet link's silence counter rises at each of its turns. A turn lies between the last look
    // that did not see it and the first that did: a test held up by a busy machine widens that span,
    // and a sweep measured from span to span is never shorter than it was.
    using Steady = std::chrono::steady_clock;
    struct Turn {
        Steady::time_point earliest, latest;
    };
    std::vector<Turn> turns1, turns200;
    Steady::time_point looked = Steady::now();
    std::uint32_t seen1 = engine().linkinfo(1).silence;
    std::uint32_t seen200 = engine().linkinfo(200).silence;
    const std::uint64_t passes0 = engine().passcount();
    const Steady::time_point t0 = Steady::now();
    while (turns1.size() < 4 && Steady::now() - t0 < 30s) {
        const Steady::time_point before = Steady::now();
        const std::uint32_t s1 = engine().linkinfo(1).silence;
        const std::uint32_t s200 = engine().linkinfo(200).silence;
        const Steady::time_point after = Steady::now();
        if (s1 != seen1) turns1.push_back({looked, after});
        if (s200 != seen200) turns200.push_back({looked, after});
        seen1 = s1;
        seen200 = s200;
        looked = before;
        std::this_thread::sleep_for(2ms);
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
    const std::uint64_t passes = engine().passcount() - passes0;
    ASSERT_EQ(turns1.size(), 4u);
    const auto secs = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };
    for (std::size_t k = 1; k < turns1.size(); ++k) {
        const Turn& from = turns1[k - 1];
        const Turn& to = turns1[k];
        // 255 positions of 5 ms from link 1 to the end of the sweep, the gap, the pass that ends it.
        // The positions go by the clock, not by the machine's speed: only a hang makes it far longer.
        EXPECT_GE(to.latest - from.earliest, 2270ms) << secs(to.latest - from.earliest);
        EXPECT_LE(to.earliest - from.latest, 20s) << secs(to.earliest - from.latest);
        // Link 200 199 positions after link 1 in the same sweep: before link 1's next turn.
        const auto later = std::find_if(turns200.begin(), turns200.end(),
                                        [&](const Turn& t) { return t.earliest >= from.earliest; });
        ASSERT_NE(later, turns200.end());
        EXPECT_GE(later->latest - from.earliest, 985ms) << secs(later->latest - from.earliest);
        EXPECT_LT(later->earliest, to.latest) << "link 200's turn not in the sweep of link 1's";
    }
    // Each pass at 5 ms would be 200 a second.
    EXPECT_LT(double(passes) / seconds, 40.0) << passes << " passes in " << seconds << " s";
}

TEST_F(LinvarLinks, StopDisconnectsEverythingThenEnds) {
    start();
    ASSERT_EQ(engine().setupport(1, entryFor(*fake)), 0);
    ASSERT_TRUE(fake->waitForConnection(30s));
    EXPECT_TRUE(waitUntil([&] { return rig->connected(1); }, 30s));
    EXPECT_FALSE(engine().isstopping());
    engine().stopengine();
    EXPECT_TRUE(waitUntil([&] { return !engine().isstopping(); }, 20s));
    EXPECT_TRUE(fake->waitForPeerClose(30s));
    EXPECT_FALSE(rig->connected(1));
    EXPECT_FALSE(engine().isrunning());
    EXPECT_EQ(engine().udpport1(), 0);
    EXPECT_TRUE(engine().finished());
    EXPECT_TRUE(rig->log().contains(QStringLiteral("Disconnected from CC-Nr. 1")));
    // A stop asked of a finished engine does not hang whoever waits for it.
    engine().stopengine();
    EXPECT_FALSE(engine().isstopping());
}

}  // namespace
}  // namespace kavlo

namespace kavlo {

TEST(LinvarAddresses, EnvironmentOverridesTheDefaultsWhenValid) {
    testing::EnvGuard env({"KAVLO_UDP_PORT1", "KAVLO_UDP_PORT2", "KAVLO_UDP_BROADCAST"});
    ::unsetenv("KAVLO_UDP_PORT1");
    ::unsetenv("KAVLO_UDP_PORT2");
    ::unsetenv("KAVLO_UDP_BROADCAST");
    QStringList problems;
    LinvarAddresses a = linvaraddressesfromenvironment(&problems);
    EXPECT_EQ(a.udpport1, 6160);
    EXPECT_EQ(a.udpport2, 6162);
    EXPECT_EQ(a.broadcast, QStringLiteral("255.255.255.255"));
    EXPECT_TRUE(problems.isEmpty());

    const struct {
        const char* port1;
        const char* broadcast;
        std::uint16_t wantPort1;
        const char* wantBroadcast;
        int problems;
    } cases[] = {
        {"16160", "127.255.255.255", 16160, "127.255.255.255", 0},
        {"0", "127.255.255.256", 6160, "255.255.255.255", 2},
        {"65536", "localhost", 6160, "255.255.255.255", 2},
        {" 7000 ", "1.2.3", 7000, "255.255.255.255", 1},
    };
    for (const auto& c : cases) {
        ::setenv("KAVLO_UDP_PORT1", c.port1, 1);
        ::setenv("KAVLO_UDP_PORT2", "16162", 1);
        ::setenv("KAVLO_UDP_BROADCAST", c.broadcast, 1);
        problems.clear();
        a = linvaraddressesfromenvironment(&problems);
        EXPECT_EQ(a.udpport1, c.wantPort1) << c.port1;
        EXPECT_EQ(a.udpport2, 16162);
        EXPECT_EQ(a.broadcast, QLatin1String(c.wantBroadcast)) << c.broadcast;
        EXPECT_EQ(problems.size(), c.problems) << c.port1 << " " << c.broadcast;
    }
}

}  // namespace kavlo
