// The engine's receive path against a fake controller on loopback: acknowledgements, the CAN3 log of
// what came in, the routes it learns and the answers it gives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controlcentre/QZ30LinvarThread.h"
#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "platform/net/UdpPort.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::canmsg3x;
using kavlo::comsettings;
using kavlo::TQZ30LinvarThread;
using kavlo::TQZ3xCAN;
using kavlo::testing::FakeController;
using kavlo::testing::Message;
using kavlo::testing::ReceivedFrame;
using kavlo::testing::TempDir;
using kavlo::testing::waitUntil;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t OwnClass = 3;
constexpr std::uint8_t OwnNumber = 7;

// One message as the CAN3 file gives it back.
struct Stored {
    Bytes bytes;  // the first len bytes
    std::uint8_t ccnr = 0;

    std::uint16_t len() const { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
    std::uint8_t flags() const { return bytes[4]; }
    std::uint16_t sender() const { return static_cast<std::uint16_t>(bytes[18] | bytes[19] << 8); }
    std::uint8_t cmd() const { return bytes[22]; }
    Bytes data() const { return Bytes(bytes.begin() + 26, bytes.end()); }
    double rxtime() const {
        double t;
        std::memcpy(&t, bytes.data() + 8, 8);
        return t;
    }
};

std::vector<Stored> readStored(const QString& folder) {
    auto reader = std::make_unique<TQZ3xCAN>();
    reader->init(folder, 0);
    auto m = std::make_unique<canmsg3x>();
    std::vector<Stored> out;
    for (int rc = reader->readcan3(*m, 0); rc == 0 || rc == 6; rc = reader->readcan3(*m, 3)) {
        if (rc != 0) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(m.get());
        out.push_back({Bytes(p, p + m->len), m->ccnr});
    }
    return out;
}

QByteArray frame(const Message& m) {
    return FakeController::encode(m);
}

// A frame whose checksum no longer matches.
QByteArray badChecksum(const Message& m) {
    QByteArray f = frame(m);
    f[3] = static_cast<char>(f[3] ^ 0x5A);
    return f;
}

QByteArray badKind(const Message& m) {
    QByteArray f = frame(m);
    f[2] = 5;
    return f;
}

// Any command that the engine hands on to the transport store and otherwise leaves alone.
Message plain(const FakeController& fake, std::uint8_t tag) {
    return fake.command(70, {tag});
}

class LinvarReceive : public ::testing::Test {
protected:
    void SetUp() override {
        FakeController::Config c;
        c.ccNumber = 1;
        c.udp = true;  // takes the wake-ups, so they loop back to nobody
        fake = std::make_unique<FakeController>(c);
        ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();
        engine =
            std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), fake->udpPort());
        engine->setclassinfo(OwnClass, OwnNumber);
        ASSERT_EQ(engine->startengine(tmp.path()), 0);
        comsettings e;
        e.active = true;
        e.adresse = QStringLiteral("127.0.0.1");
        e.port = fake->port();
        ASSERT_EQ(engine->setupport(1, e), 0);
        ASSERT_TRUE(fake->waitForConnection(30s));
        ASSERT_TRUE(fake->waitForCmd(164, 20s).has_value());  // the hello
        ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(1).connected; }, 30s));
    }
    void TearDown() override {
        engine.reset();
        if (fake) fake->stop();
    }

    std::vector<Stored> stored() const { return readStored(tmp.path()); }
    bool waitStored(std::size_t n, std::chrono::milliseconds limit = 5s) const {
        return waitUntil([&] { return stored().size() >= n; }, limit);
    }
    // Once the fake has the acknowledgement of a block, the engine is inside or past the pass that
    // took the block; taking the engine lock waits for the end of that pass.
    void settle(std::size_t acks) {
        ASSERT_TRUE(fake->waitForAcks(acks, 20s));
        (void)engine->linkinfo(1);
    }
    void sendAndSettle(const QByteArray& block) {
        const std::size_t acks = fake->ackCount();
        ASSERT_TRUE(fake->sendRaw(block));
        settle(acks + 1);
    }
    std::vector<ReceivedFrame> framesSince(std::size_t from) const {
        const auto all = fake->frames();
        return std::vector<ReceivedFrame>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
    // Nothing more reaches the fake for a while: what the engine sends in a pass arrives at once.
    bool quietSince(std::size_t from, std::chrono::milliseconds quiet = 150ms) const {
        return !fake->waitForFrames(from + 1, quiet);
    }
    void clearRoutes() {
        for (int z = 0; z < 256; ++z) engine->setroute(static_cast<std::uint8_t>(z), 0);
    }
    struct Cut {
        std::size_t before;  // messages stored before the block
        std::size_t taken;   // of the block, when the engine let go of it
    };
    Cut cutBlock(int n, std::uint32_t t0);
    std::size_t cutBlockOnce(int n, std::uint32_t t0);

    TempDir tmp;
    std::unique_ptr<FakeController> fake;
    std::unique_ptr<TQZ30LinvarThread> engine;
};

// The first data bytes of a stored message equal what was sent.
void expectSame(const Stored& s, const Message& m, std::uint8_t ccnr) {
    EXPECT_EQ(s.len(), 26 + m.data.size());
    EXPECT_EQ(s.cmd(), m.cmd);
    EXPECT_EQ(s.sender(), m.sender);
    EXPECT_EQ(s.data(), m.data);
    EXPECT_EQ(s.flags() & TQZ3xCAN::FlagErroneous, m.flags & TQZ3xCAN::FlagErroneous);
    EXPECT_EQ(s.ccnr, ccnr);
}

void expectErrorMessage(const Stored& s, std::uint8_t ccnr) {
    EXPECT_EQ(s.len(), 38);
    EXPECT_EQ(s.flags(), 0x80);
    EXPECT_EQ(s.ccnr, ccnr);
    const double now = kavlo::clock::now();
    EXPECT_NEAR(s.rxtime(), now, 60.0 / 86400);
    for (int b : {5, 6, 7, 16, 17, 18, 19, 20, 21}) EXPECT_EQ(s.bytes[std::size_t(b)], 0) << "byte " << b;
}

// ---- blocks and frames ----

// Both frames of the block are logged and both are acted on: the transport message raises the
// group's highest TAN, and the status request that follows it is answered with that TAN.
TEST_F(LinvarReceive, OneBlockWithTwoFramesIsAckedOnceLoggedAndDispatchedTwice) {
    engine->enabletanset(true);
    const Message transport = fake->command(151, {0, 1, 0x01, 0x23, 0x45});
    const Message status = fake->statusReport(1, 5, {6});
    const std::size_t from = fake->frames().size();
    const std::size_t acks = fake->ackCount();
    ASSERT_TRUE(fake->sendRaw(frame(transport) + frame(status)));

    const auto tan = fake->waitForCmd(153, 30s, from);
    ASSERT_TRUE(tan.has_value());
    EXPECT_EQ(tan->data(), (Bytes{0x21, 0x01, 0x23, 0x45}));
    EXPECT_EQ(tan->receiver(), 0x0100);
    settle(acks + 1);
    const auto o = fake->observed();
    ASSERT_EQ(o.ackCount(), acks + 1);
    EXPECT_LT(o.ackOrders.back(), tan->order);  // acknowledged before the frames were handled

    const auto s = stored();
    ASSERT_EQ(s.size(), 2u);
    expectSame(s[0], transport, 1);
    expectSame(s[1], status, 1);
    EXPECT_EQ(engine->linkinfo(1).msgcount, 2u);
}

// Every block is acknowledged; a frame counts once, when its last piece is in.
TEST_F(LinvarReceive, BlocksWithoutAWholeFrameAreAckedAndTheFrameIsLoggedOnceWhole) {
    struct Case {
        const char* name;
        std::vector<int> cuts;  // a frame of 38 bytes cut before these positions
    };
    const Case cases[] = {
        {"length field split", {1}},
        {"header cut", {10}},
        {"three pieces", {5, 22}},
        {"data cut before the last byte", {37}},
        {"byte by byte", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37}},
    };
    std::uint8_t tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m = plain(*fake, ++tag);
        m.data = {tag, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        const QByteArray f = frame(m);
        ASSERT_EQ(f.size(), 38);
        const std::size_t before = stored().size();
        int at = 0;
        for (int cut : c.cuts) {
            sendAndSettle(f.mid(at, cut - at));
            at = cut;
            EXPECT_EQ(stored().size(), before) << "after a piece ending at " << cut;
        }
        sendAndSettle(f.mid(at));
        const auto s = stored();
        ASSERT_EQ(s.size(), before + 1);
        expectSame(s.back(), m, 1);
    }
}

TEST_F(LinvarReceive, TheFakesOwnPiecesReassemble) {
    const Message m = fake->nameRequest(0x0105, {1, 2, 3, 4}, 0x000102);
    const std::size_t acks = fake->ackCount();
    ASSERT_TRUE(fake->sendInPieces(frame(m), {3, 9, 11}, 30ms));
    // Pieces that wait together for an engine held up by a busy machine are read as one block with
    // one acknowledgement: the frame stored is the mark of the last piece taken.
    ASSERT_TRUE(fake->waitForSent(30s));
    ASSERT_TRUE(waitStored(1, 30s));
    settle(acks + 1);
    EXPECT_LE(fake->ackCount(), acks + 4);
    const auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    expectSame(s[0], m, 1);
}

// A refused kind byte or a block the ring cannot take: acknowledged, one 38-byte error message,
// and nothing of the block is left to spoil the next one.
TEST_F(LinvarReceive, FramingErrorsAreAckedLoggedAsErrorMessagesAndEmptyTheRing) {
    const Message sound = plain(*fake, 0x55);
    struct Case {
        const char* name;
        QByteArray block;
        int errors;      // error messages
        int soundFirst;  // a sound message logged before the fault
    };
    const Case cases[] = {
        {"kind 5", badKind(plain(*fake, 1)), 1, 0},
        {"kind 5, then a sound frame in the same block", badKind(plain(*fake, 2)) + frame(sound), 1, 0},
        // The first frame comes out; the bad kind behind it empties the ring without a message.
        {"a sound frame, then kind 5", frame(sound) + badKind(plain(*fake, 3)), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = stored().size();
        const std::size_t from = fake->frames().size();
        sendAndSettle(c.block);
        auto s = stored();
        ASSERT_EQ(s.size(), before + std::size_t(c.errors + c.soundFirst));
        for (int k = 0; k < c.soundFirst; ++k) expectSame(s[before + std::size_t(k)], sound, 1);
        for (int k = 0; k < c.errors; ++k) expectErrorMessage(s[before + std::size_t(c.soundFirst + k)], 1);

        // The ring is empty: the next block's frame comes out as it was sent.
        sendAndSettle(frame(sound));
        s = stored();
        ASSERT_EQ(s.size(), before + std::size_t(c.errors + c.soundFirst) + 1);
        expectSame(s.back(), sound, 1);
        EXPECT_TRUE(quietSince(from)) << "nothing is answered";
    }
}

TEST_F(LinvarReceive, ABlockLargerThanTheRingIsLoggedAsAnErrorAndNotTaken) {
    const Message sound = plain(*fake, 9);
    const QByteArray half = frame(sound).left(20);
    sendAndSettle(half);
    const std::size_t acks = fake->ackCount();
    {
        const Bytes huge(std::size_t(TQZ3xCAN::RingSize), 0);
        std::lock_guard<std::mutex> g(engine->enginelock());
        engine->tcpdatain(1, huge);
    }
    EXPECT_TRUE(fake->waitForAcks(acks + 1, 20s));
    auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    expectErrorMessage(s[0], 1);
    // The ring kept what it had: the rest of the frame completes it.
    sendAndSettle(frame(sound).mid(20));
    s = stored();
    ASSERT_EQ(s.size(), 2u);
    expectSame(s[1], sound, 1);
}

TEST_F(LinvarReceive, GarbageIsAckedNeverActedOnAndTheNextFrameComesThrough) {
    const std::size_t from = fake->frames().size();
    for (std::size_t n : {4u, 100u, 1000u, 4000u}) {
        SCOPED_TRACE(n);
        const std::size_t before = stored().size();
        const std::size_t acks = fake->ackCount();
        ASSERT_TRUE(fake->sendGarbage(n));
        settle(acks + 1);
        const Message sound = plain(*fake, static_cast<std::uint8_t>(n));
        sendAndSettle(frame(sound));
        const auto s = stored();
        ASSERT_GE(s.size(), before + 1);
        // At most one error message: the garbage's first "frame", when it was whole.
        EXPECT_LE(s.size(), before + 2);
        for (std::size_t k = before; k + 1 < s.size(); ++k) expectErrorMessage(s[k], 1);
        expectSame(s.back(), sound, 1);
    }
    EXPECT_TRUE(quietSince(from)) << "garbage is never answered";
}

// The half frame of a connection that ended must not start the next connection's stream.
TEST_F(LinvarReceive, ALinkDroppedMidFrameStartsCleanWhenReestablished) {
    const Message first = plain(*fake, 1);
    sendAndSettle(frame(first).left(15));
    fake->dropLink();
    ASSERT_TRUE(fake->waitFor([](const auto& o) { return o.accepted >= 2 && o.open == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(1).connected; }, 30s));
    const Message second = fake->statusReport(1, 3, {1, 2, 3});
    sendAndSettle(frame(second));
    const auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    expectSame(s[0], second, 1);
}

// ---- routes ----

TEST_F(LinvarReceive, StatusReportsTeachTheRouteOfTheSendersZoneAndOfAClassSixChannel) {
    struct Case {
        const char* name;
        std::uint8_t cmd;
        std::uint16_t sender;
        std::uint8_t chclass, chnum;
        std::vector<int> routed;  // zones routed to link 1 afterwards
    };
    const Case cases[] = {
        {"class 6", 71, 0x0305, 6, 9, {3, 9}},
        {"class 4", 71, 0x0305, 4, 9, {3}},
        {"zone 0", 71, 0x0005, 6, 9, {}},
        {"another command", 72, 0x0305, 6, 9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRoutes();
        Message m = fake->command(c.cmd, {1});
        m.sender = c.sender;
        m.chclass = c.chclass;
        m.chnum = c.chnum;
        sendAndSettle(frame(m));
        const auto r = engine->routetable();
        for (int z = 0; z < 256; ++z) {
            const bool want = std::find(c.routed.begin(), c.routed.end(), z) != c.routed.end();
            EXPECT_EQ(r[std::size_t(z)], want ? 1 : 0) << "zone " << z;
        }
    }
}

// Routing requests (16, 32) and answers (17, 33): the route they teach, and the answer a request
// gets by the route of the asking zone.
TEST_F(LinvarReceive, RoutingMessagesTeachRoutesAndRequestsAreAnswered) {
    struct Case {
        const char* name;
        std::uint8_t zone, device, sub, routed, z;
        std::uint8_t chnum;
        bool routeToAsker;    // route[zone] = 1 beforehand
        int learned;          // zone routed to link 1 afterwards, -1 none
        std::uint8_t answer;  // sub-code of the answer, 0 none
    };
    const Case cases[] = {
        {"request", 4, 0, 16, 7, 0, 1, true, 7, 17},
        {"request 32", 4, 0, 32, 8, 0, 1, true, 8, 33},
        {"request, asker has no route: answer dropped", 4, 0, 16, 7, 0, 1, false, 7, 0},
        {"request from another channel: answered, nothing learned", 4, 0, 16, 7, 0, 2, true, -1, 17},
        {"request with z 255: answered, nothing learned", 4, 0, 16, 7, 255, 1, true, -1, 17},
        {"request from a device", 4, 3, 16, 7, 0, 1, true, -1, 0},
        {"request with z 9: ignored", 4, 0, 16, 7, 9, 1, true, -1, 0},
        {"answer", 4, 0, 17, 6, 0, 1, false, 6, 0},
        {"answer 33", 4, 0, 33, 6, 0, 9, false, 6, 0},
        {"answer with z 255", 4, 0, 17, 6, 255, 1, false, -1, 0},
        {"answer with z 1", 4, 0, 17, 6, 1, 1, false, -1, 0},
        {"other sub-code", 4, 0, 18, 6, 0, 1, true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRoutes();
        if (c.routeToAsker) engine->setroute(c.zone, 1);
        Message m = fake->routing(c.zone, c.sub, c.routed, c.z);
        m.sender = static_cast<std::uint16_t>(c.zone << 8 | c.device);
        m.chnum = c.chnum;
        m.extra = {0x12, 0x34};
        const std::size_t from = fake->frames().size();
        sendAndSettle(frame(m) + frame(plain(*fake, 0)));  // a second frame behind it: the loop goes on

        const auto r = engine->routetable();
        for (int z = 0; z < 256; ++z) {
            const int want = z == c.learned ? 1 : (c.routeToAsker && z == c.zone) ? 1 : 0;
            EXPECT_EQ(r[std::size_t(z)], want) << "zone " << z;
        }
        if (c.answer == 0) {
            EXPECT_TRUE(quietSince(from));
            continue;
        }
        ASSERT_TRUE(fake->waitForFrames(from + 1, 20s));
        const auto got = framesSince(from);
        ASSERT_EQ(got.size(), 1u);
        const ReceivedFrame& a = got[0];
        EXPECT_TRUE(a.sound());
        EXPECT_EQ(a.len(), 29);
        EXPECT_EQ(a.cmd(), 164);
        EXPECT_EQ(a.flags(), 1);
        EXPECT_EQ(a.prio(), 5);
        EXPECT_EQ(a.sender(), c.zone << 8 | 0xFC);
        EXPECT_EQ(a.receiver(), c.zone << 8);
        EXPECT_EQ(a.chclass(), OwnClass);
        EXPECT_EQ(a.chnum(), OwnNumber);
        EXPECT_EQ(a.extra(0), 0x12);
        EXPECT_EQ(a.extra(1), 0x34);
        EXPECT_EQ(a.data(), (Bytes{c.answer, 0, c.zone}));
    }
}

// ---- name requests ----

struct Names {
    TempDir dir;
    kavlo::TQZFE fe;
    kavlo::TSetup setup{fe};
};

std::shared_ptr<const kavlo::TSetup> namesOf(const std::vector<std::pair<std::int32_t, QString>>& users) {
    auto n = std::make_shared<Names>();
    kavlo::testing::SetupFileBuilder b =
        kavlo::testing::buildInstallation({.ccs = 1, .zonesPerCC = 1, .devices = 3, .users = 0});
    int number = 0;
    for (const auto& [dest, name] : users) {
        kavlo::testing::UserEntry u;
        u.number = number++;
        u.dest = dest;
        u.name = name;
        b.addUser(u);
    }
    if (!b.writeInto(n->dir.path())) return nullptr;
    n->fe.init(n->dir.path(), 1);
    n->setup.loadsetup();
    return std::shared_ptr<const kavlo::TSetup>(n, &n->setup);
}

QByteArray utf8(const char* s) {
    return QByteArray(s);
}

TEST_F(LinvarReceive, NameRequestsAreAnsweredWithTheDestinationsNameCutAtACharacter) {
    const QString longAscii(300, QLatin1Char('n'));
    const QString umlauts = QStringLiteral("x") + QString(150, QChar(0x00E4));  // 1 + 2 × 150 bytes
    const QString euros = QStringLiteral("x") + QString(100, QChar(0x20AC));    // 1 + 3 × 100
    QString faces = QStringLiteral("x");
    for (int k = 0; k < 50; ++k) faces += QString::fromUtf8("\xF0\x9F\x98\x80");  // 1 + 6 × 50
    const auto names = namesOf({
        {0x012345, QStringLiteral("Ward 3")},
        {0x000102, QString::fromUtf8("Caf\xC3\xA9 e\xCC\x81")},
        {0x000200, longAscii},
        {0x000201, umlauts},
        {0x000202, euros},
        {0x000203, faces},
    });
    ASSERT_TRUE(names);
    engine->setnames(names);

    struct Case {
        const char* name;
        std::uint32_t id;
        QByteArray text;  // the name bytes of the answer
    };
    // Each half of a pair on its own, as the controllers take it.
    QByteArray faces16("x");
    for (int k = 0; k < 50; ++k) faces16 += QByteArray("\xED\xA0\xBD\xED\xB8\x80");
    const Case cases[] = {
        {"plain", 0x012345, utf8("Ward 3")},
        // Combining glyphs carry a BS before them.
        {"combining mark", 0x000102, utf8("Caf\xC3\xA9 e\x08\xCC\x81")},
        {"300 bytes", 0x000200, longAscii.toUtf8().left(240)},
        {"two-byte characters", 0x000201, umlauts.toUtf8().left(239)},
        {"three-byte characters", 0x000202, euros.toUtf8().left(238)},
        // 240 would keep the first half of the 40th pair: the pair goes.
        {"pairs of halves", 0x000203, faces16.left(1 + 6 * 39)},
        {"no such user", 0x000999, utf8("#999")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Message req = fake->nameRequest(0x0105, {0xA1, 0xB2, 0xC3, 0xD4}, c.id);
        const std::size_t from = fake->frames().size();
        ASSERT_TRUE(fake->send(req));
        const auto reply = fake->waitForCmd(154, 30s, from);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->sound());
        EXPECT_EQ(reply->len(), 32 + c.text.size());
        EXPECT_EQ(reply->flags(), 3);
        EXPECT_EQ(reply->prio(), 5);
        EXPECT_EQ(reply->sender(), 0x01FC);
        EXPECT_EQ(reply->receiver(), 0x0105);
        EXPECT_EQ(reply->chclass(), OwnClass);
        EXPECT_EQ(reply->chnum(), OwnNumber);
        Bytes want{0x40, 0xA1, 0xB2, 0xC3, 0xD4};
        want.insert(want.end(), c.text.begin(), c.text.end());
        want.push_back(0);
        EXPECT_EQ(reply->data(), want);
    }
}

TEST_F(LinvarReceive, NameRequestsWithoutTheMarkOrWithoutATableGetTheirOwnAnswer) {
    // Before the main thread has handed over a table the name is empty.
    Message req = fake->nameRequest(0x0203, {1, 2, 3, 4}, 0x012345);
    std::size_t from = fake->frames().size();
    ASSERT_TRUE(fake->send(req));
    auto reply = fake->waitForCmd(154, 30s, from);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->len(), 32);
    EXPECT_EQ(reply->data(), (Bytes{0x40, 1, 2, 3, 4, 0}));

    req.data[0] = 0x41;
    from = fake->frames().size();
    sendAndSettle(frame(req) + frame(plain(*fake, 1)));
    EXPECT_TRUE(quietSince(from));
    // The answered request and both messages of the block are logged.
    EXPECT_EQ(stored().size(), 3u);
}

// ---- keep-alive switch ----

TEST_F(LinvarReceive, TheKeepAliveSwitchReconnectsTheLinkInTheModeItAsksFor) {
    struct Case {
        bool on;
        std::uint8_t mode;
        int time;
        bool pinged;
    };
    for (const Case& c : {Case{true, 1, TQZ30LinvarThread::KeepAliveTimeOn, false},
                          Case{false, 0, TQZ30LinvarThread::KeepAliveTimeOff, true}}) {
        SCOPED_TRACE(c.on);
        const int accepted = fake->observed().accepted;
        const std::size_t beforeHello = fake->frames().size();
        ASSERT_TRUE(fake->send(fake->keepAliveSwitch(c.on)));
        ASSERT_TRUE(fake->waitFor([&](const auto& o) { return o.accepted > accepted && o.open == 1; }, 30s));
        ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(1).connected; }, 30s));
        const auto info = engine->linkinfo(1);
        EXPECT_EQ(info.keepalive, c.mode);
        EXPECT_EQ(info.keepalivetime, c.time);

        // Serve the link more often than the silence allows, as that many sweeps would.
        ASSERT_TRUE(fake->waitForCmd(164, 30s, beforeHello).has_value());  // the new connection's hello
        const std::size_t from = fake->frames().size();
        {
            std::lock_guard<std::mutex> g(engine->enginelock());
            for (std::uint32_t k = 0; k < TQZ30LinvarThread::PingAfter + 3; ++k) engine->servecontroller(1);
        }
        const bool pinged = fake->waitForCmd(164, c.pinged ? 30s : 300ms, from).has_value();
        EXPECT_EQ(pinged, c.pinged);
    }
}

// ---- datagrams ----

// A sender of datagrams on a loopback address of its own.
struct Sender {
    explicit Sender(const char* address) { ok = port.open(0, address); }
    bool send(std::uint16_t to, const QByteArray& bytes) {
        return port.sendTo(
            "127.0.0.1", to,
            {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
    }
    kavlo::net::UdpPort port;
    bool ok = false;
};

// Anyone can send a datagram: routes change only for the address of a configured controller and
// only to links that exist; every datagram's messages are logged all the same.
TEST_F(LinvarReceive, DatagramsChangeRoutesOnlyFromAConfiguredControllerAndToExistingLinks) {
    Sender stranger("127.0.0.9");
    ASSERT_TRUE(stranger.ok);
    Sender controller("127.0.0.1");  // link 1's address
    ASSERT_TRUE(controller.ok);

    auto classSix = [&](char sub, std::uint8_t zone, std::uint8_t chnum) {
        Message m = fake->command(164, {static_cast<std::uint8_t>(sub), 0, 0});
        m.sender = static_cast<std::uint16_t>(zone << 8);
        m.chnum = chnum;
        return m;
    };
    struct Case {
        const char* name;
        Sender* from;
        Message msg;
        std::vector<std::pair<int, int>> routes;  // zone, link afterwards (all others stay 0 / 1)
        std::uint8_t ccnr;
    };
    Message announce = fake->udpAnnouncement({3, 4});
    Message answer = fake->routing(6, 17, 8, 0);
    const std::vector<Case> cases = {
        {"stranger '.'", &stranger, classSix('.', 5, 1), {{5, 0}}, 0},
        {"stranger '/'", &stranger, classSix('/', 5, 1), {{5, 0}}, 0},
        {"stranger announces zones", &stranger, announce, {{3, 0}, {4, 0}, {255, 1}}, 0},
        {"stranger's routing answer", &stranger, answer, {{8, 1}}, 0},
        {"controller '.'", &controller, classSix('.', 5, 1), {{5, 1}}, 1},
        {"controller '.' to a link that does not exist", &controller, classSix('.', 5, 9), {{5, 0}}, 1},
        {"controller announces zones", &controller, announce, {{3, 1}, {4, 1}, {255, 0}}, 1},
        {"controller's routing answer", &controller, answer, {{8, 1}}, 1},
    };
    std::uint32_t count = engine->linkinfo(0).msgcount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRoutes();
        engine->setroute(8, 1);
        engine->setroute(255, 1);
        const std::size_t before = stored().size();
        ASSERT_TRUE(c.from->send(engine->udpport1(), frame(c.msg)));
        ++count;
        ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(0).msgcount >= count; }, 30s));
        const auto r = engine->routetable();
        for (int z = 0; z < 256; ++z) {
            int want = (z == 8 || z == 255) ? 1 : 0;
            for (const auto& [zone, link] : c.routes)
                if (zone == z) want = link;
            EXPECT_EQ(r[std::size_t(z)], want) << "zone " << z;
        }
        const auto s = stored();
        ASSERT_EQ(s.size(), before + 1);
        expectSame(s.back(), c.msg, c.ccnr);
    }
}

// ---- erroneous messages ----

// A message the codec marked, or that came marked, is logged as it is but steers nothing: no route,
// no answer, no keep-alive switch.
TEST_F(LinvarReceive, ErroneousMessagesAreLoggedButNotActedOn) {
    engine->enabletanset(true);
    auto marked = [](Message m) {
        m.flags |= 0x80;
        return m;
    };
    Message status71 = fake->statusReport(3, 5, {6});
    status71.chnum = 9;
    const Message request = fake->routing(4, 16, 7, 0);
    const Message name = fake->nameRequest(0x0105, {1, 2, 3, 4}, 1);
    const Message keepalive = fake->keepAliveSwitch(true);
    const Message transport = fake->command(151, {0, 1, 0x00, 0x00, 0x10});
    struct Case {
        const char* name;
        QByteArray block;
        Message msg;
    };
    const Case cases[] = {
        {"status report, bad checksum", badChecksum(status71), status71},
        {"status report, marked", frame(marked(status71)), marked(status71)},
        {"routing request, bad checksum", badChecksum(request), request},
        {"routing request, marked", frame(marked(request)), marked(request)},
        {"name request, bad checksum", badChecksum(name), name},
        {"keep-alive on, bad checksum", badChecksum(keepalive), keepalive},
        {"keep-alive on, marked", frame(marked(keepalive)), marked(keepalive)},
        {"transport, marked", frame(marked(transport)), marked(transport)},
    };
    const int accepted = fake->observed().accepted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRoutes();
        engine->setroute(4, 1);
        const std::size_t from = fake->frames().size();
        const std::size_t before = stored().size();
        sendAndSettle(c.block);
        const auto s = stored();
        ASSERT_EQ(s.size(), before + 1);
        EXPECT_EQ(s.back().flags() & 0x80, 0x80);
        EXPECT_EQ(s.back().cmd(), c.msg.cmd);
        EXPECT_EQ(s.back().data(), c.msg.data);
        const auto r = engine->routetable();
        for (int z = 0; z < 256; ++z) EXPECT_EQ(r[std::size_t(z)], z == 4 ? 1 : 0) << "zone " << z;
        EXPECT_TRUE(quietSince(from));
    }
    // Still connected in the first mode, and the marked transport message raised no TAN: the
    // status request below is answered without one.
    const auto info = engine->linkinfo(1);
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.keepalive, 0);
    EXPECT_EQ(fake->observed().accepted, accepted);
    const std::size_t from = fake->frames().size();
    sendAndSettle(frame(fake->statusReport(1, 5, {6})) + frame(plain(*fake, 1)));
    EXPECT_FALSE(fake->waitForCmd(153, 300ms, from).has_value());
}

TEST_F(LinvarReceive, ErroneousDatagramsAreLoggedButTeachNoRoutes) {
    Sender controller("127.0.0.1");
    ASSERT_TRUE(controller.ok);
    Message dot = fake->command(164, {'.', 0, 0});
    dot.sender = 0x0500;
    Message marked = dot;
    marked.flags = 0x80;
    std::uint32_t count = engine->linkinfo(0).msgcount;
    for (const QByteArray& d : {badChecksum(dot), frame(marked), frame(fake->udpAnnouncement({3}))}) {
        const std::size_t before = stored().size();
        clearRoutes();
        ASSERT_TRUE(controller.send(engine->udpport1(), d));
        ++count;
        ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(0).msgcount >= count; }, 30s));
        const auto s = stored();
        ASSERT_EQ(s.size(), before + 1);
        EXPECT_EQ(s.back().ccnr, 1);
        if (d != frame(fake->udpAnnouncement({3}))) {
            EXPECT_EQ(s.back().flags() & 0x80, 0x80);
            EXPECT_EQ(engine->routetable()[5], 0);
        } else {
            EXPECT_EQ(engine->routetable()[3], 1);  // the sound one does
        }
    }
}

// ---- time limit ----

// A block of `n` frames (senders 0 .. n-1) handed to link 1 with the tick pinned at `t0`, moved past
// the limit as soon as the first of them is in the file; the messages stored when the engine let go
// of the block. The watching thread can be held up until the engine took the whole block: then the
// block is handed over again, after what it left in the file.
LinvarReceive::Cut LinvarReceive::cutBlock(int n, std::uint32_t t0) {
    Cut cut{};
    for (int attempt = 0; attempt < 20; ++attempt) {
        kavlo::clock::setTickCount(t0);
        cut.before = stored().size();
        cut.taken = cutBlockOnce(n, t0) - cut.before;
        if (cut.taken < std::size_t(n)) break;
    }
    return cut;
}

std::size_t LinvarReceive::cutBlockOnce(int n, std::uint32_t t0) {
    QByteArray block;
    block.reserve(n * 26);
    for (int k = 0; k < n; ++k) {
        Message m = fake->command(70, {});
        m.sender = static_cast<std::uint16_t>(k);
        block += frame(m);
    }
    const QByteArray path = QFile::encodeName(tmp.path() + QStringLiteral("CAN-Data/") +
                                              TQZ3xCAN().candbname(kavlo::clock::now(), true));
    struct stat st {};
    const off_t had = ::stat(path.constData(), &st) == 0 ? st.st_size : 0;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        struct stat now {};
        while (!done.load()) {
            if (::stat(path.constData(), &now) == 0 && now.st_size > had) {
                kavlo::clock::setTickCount(t0 + 101);
                return;
            }
        }
    });
    // Counted before the engine's next pass can take what is left.
    std::lock_guard<std::mutex> g(engine->enginelock());
    engine->tcpdatain(1, {reinterpret_cast<const std::uint8_t*>(block.constData()), std::size_t(block.size())});
    done = true;
    watcher.join();
    return stored().size();
}

// One busy link cannot hold the cycle: past 100 ms the frames wait in the ring, and then come out
// in order before the next block, none lost and none twice.
TEST_F(LinvarReceive, FramesLeftWhenTimeIsUpComeOutInOrderBeforeTheNextBlock) {
    constexpr int n = 5000;  // 26 bytes each: 130,000 of the ring's 131,071
    const std::uint32_t t0 = kavlo::clock::tickCount();
    const kavlo::testing::TickGuard pinned(t0);
    const Cut cut = cutBlock(n, t0);
    EXPECT_GE(cut.taken, 1u);
    ASSERT_LT(cut.taken, std::size_t(n));

    // The rest comes out under the tick still pinned: on a busy machine it would take longer than
    // the limit of the running clock again.
    Message last = fake->command(70, {});
    last.sender = n;
    sendAndSettle(frame(last));
    const auto s = stored();
    ASSERT_EQ(s.size(), cut.before + std::size_t(n) + 1);
    for (int k = 0; k <= n; ++k) ASSERT_EQ(s[cut.before + std::size_t(k)].sender(), k) << k;
}

// The frames the limit left were acknowledged with their block: they are stored though the
// controller sends nothing more, and before its link is taken away.
TEST_F(LinvarReceive, FramesLeftWhenTimeIsUpAreStoredWithoutAnotherBlock) {
    constexpr int n = 5000;
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "link removed" : "controller silent");
        const std::uint32_t t0 = kavlo::clock::tickCount();
        const kavlo::testing::TickGuard pinned(t0);
        const Cut cut = cutBlock(n, t0);
        const std::size_t before = cut.before;
        ASSERT_GE(cut.taken, 1u);
        ASSERT_LT(cut.taken, std::size_t(n));
        if (removed) {
            comsettings none;
            none.adresse = QStringLiteral("none");
            const int gone = engine->setupport(1, none);
            ASSERT_TRUE(gone == 0 || gone == 5) << gone;  // 5: held while the engine serves the link
        }
        ASSERT_TRUE(waitStored(before + n, 30s)) << stored().size() - before << " of " << n;
        (void)engine->linkinfo(1);
        const auto s = stored();
        ASSERT_EQ(s.size(), before + n);
        for (int k = 0; k < n; ++k) ASSERT_EQ(s[before + std::size_t(k)].sender(), k) << k;
    }
}

}  // namespace
