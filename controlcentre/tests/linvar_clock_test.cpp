// Setting the controllers' clocks and highest transport numbers, against fake controllers on
// loopback, with the engine's clock pinned.

#include <gtest/gtest.h>

#include "controlcentre/tests/linvar_engine_rig.h"
#include "platform/Clock.h"
#include "testing/Helpers.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::FakeController;
using testing::NowGuard;
using testing::TransportFileBuilder;
using testing::linvar::countCmd;
using testing::linvar::EngineRig;
using testing::linvar::entryFor;
using testing::linvar::fakeConfig;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t tan(std::uint8_t group, std::uint32_t counter) {
    return (std::uint32_t{group} << 24) | counter;
}

// The highest TAN of the link's group right after the hello; the store keeps groups 10 and up in
// the slot of their tens.
TEST(LinvarClock, HighestTanFollowsTheHello) {
    struct Case {
        const char* name;
        int link;
        std::vector<std::uint32_t> tans;
        bool settan;
        Bytes want;  // empty: no 153
    };
    const Case cases[] = {
        {"group 3", 3, {tan(3, 5), tan(3, 74565), tan(4, 99999)}, true, {0x21, 0x01, 0x23, 0x45}},
        {"group 13 in slot 10", 13, {tan(13, 0x000102)}, true, {0x21, 0x00, 0x01, 0x02}},
        {"group without a TAN", 4, {tan(3, 74565)}, true, {}},
        {"setTAN off", 3, {tan(3, 74565)}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeController fake(fakeConfig(c.link));
        ASSERT_TRUE(fake.start());
        EngineRig rig(fake.udpPort());
        TransportFileBuilder file;
        for (std::uint32_t t : c.tans) file.add(t);
        ASSERT_TRUE(file.write(rig.data() + QStringLiteral("JobHist20.qzw")));
        TQZ30LinvarThread& e = *rig.engine;
        e.setclassinfo(2, 9);
        e.enabletanset(c.settan);
        ASSERT_EQ(e.startengine(rig.data()), 0);
        ASSERT_EQ(e.setupport(c.link, entryFor(fake)), 0);
        ASSERT_TRUE(fake.waitForCmd(164, 20s));
        if (c.want.empty()) {
            EXPECT_FALSE(fake.waitForCmd(153, 300ms));
            continue;
        }
        const auto t = fake.waitForCmd(153, 30s);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->data(), c.want);
        EXPECT_EQ(t->len(), 30);
        EXPECT_EQ(t->sender(), c.link * 256 + 252);
        EXPECT_EQ(t->receiver(), c.link * 256);
        EXPECT_EQ(t->chclass(), 2);
        EXPECT_EQ(t->chnum(), 9);
        const auto frames = fake.frames();
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0].cmd(), 164);  // the hello comes first
        EXPECT_EQ(frames[1].cmd(), 153);
    }
}

class LinvarClockSteps : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            fakes[i] = std::make_unique<FakeController>(fakeConfig(i + 1, "127.0.0.1", i == 0));
            ASSERT_TRUE(fakes[i]->start());
        }
        rig = std::make_unique<EngineRig>(fakes[0]->udpPort());
    }
    void TearDown() override {
        rig.reset();
        for (auto& f : fakes) f.reset();
    }
    TQZ30LinvarThread& engine() { return *rig->engine; }
    // Connects links 1 and 2, each routed to itself.
    void connectBoth() {
        ASSERT_EQ(engine().startengine(rig->data()), 0);
        for (int i = 1; i <= 2; ++i) {
            engine().setroute(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i));
            ASSERT_EQ(engine().setupport(i, entryFor(*fakes[i - 1])), 0);
        }
        for (auto& f : fakes) ASSERT_TRUE(f->waitForCmd(164, 20s));
    }
    std::size_t clocks(int k) const { return countCmd(*fakes[k - 1], 169); }
    // The clock messages of fake k once none has come for 150 ms and none over the engine's next
    // passes either: on a busy machine the engine may not have run at all in those 150 ms.
    std::size_t settle(int k) const {
        const FakeController& f = *fakes[k - 1];
        for (;;) {
            const std::size_t n = clocks(k);
            const std::uint64_t passes = rig->engine->passcount();
            if (f.waitFor([&](const auto& o) { return o.framesWithCmd(169).size() > n; }, 150ms)) continue;
            EXPECT_TRUE(testing::waitUntil([&] { return rig->engine->passcount() >= passes + 3; }, 30s));
            if (f.waitFor([&](const auto& o) { return o.framesWithCmd(169).size() > n; }, 50ms)) continue;
            return n;
        }
    }
    // Waits for the n-th clock message on fake k (from 1) and returns its data; empty when none came.
    Bytes clockMessage(int k, std::size_t n) const {
        const FakeController& f = *fakes[k - 1];
        if (!f.waitFor([&](const auto& o) { return o.framesWithCmd(169).size() >= n; }, 30s)) return {};
        const auto m = f.observed().framesWithCmd(169)[n - 1];
        EXPECT_EQ(m.len(), 32);
        EXPECT_EQ(m.flags(), 1);
        EXPECT_EQ(m.prio(), 5);
        EXPECT_EQ(m.sender(), k * 256 + 252);
        EXPECT_EQ(m.receiver(), k * 256);
        return m.data();
    }
    // One more clock message on fake k, with this data, and then no further one.
    void expectOneMore(int k, std::size_t& count, const Bytes& data) {
        SCOPED_TRACE(k);
        EXPECT_EQ(clockMessage(k, count + 1), data);
        count = settle(k);
    }

    std::unique_ptr<FakeController> fakes[2];
    std::unique_ptr<EngineRig> rig;
};

// Clock data: 0, year - 2000, month, day, hour, minute in packed BCD.
Bytes bcd(int month, int day, int hour, int minute, int year = 26) {
    auto b = [](int v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); };
    return {0x00, b(year), b(month), b(day), b(hour), b(minute)};
}

TEST_F(LinvarClockSteps, AtConnectAtTheNextMinuteAndAtEveryFullHour) {
    NowGuard now(encodeDateTime(2026, 3, 14, 10, 16, 50));
    engine().enableclockset(true);
    connectBoth();
    std::size_t n[2] = {};
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(clockMessage(k, 1), bcd(3, 14, 10, 16));
        n[k - 1] = settle(k);
    }
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 17, 0));
    for (int k = 1; k <= 2; ++k) expectOneMore(k, n[k - 1], bcd(3, 14, 10, 17));

    // Link 2 connects again at 10:17:42: its clock now and at 10:18:00, nothing for link 1.
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 17, 42));
    fakes[1]->dropLink();
    ASSERT_TRUE(fakes[1]->waitForConnection(30s, 2));
    expectOneMore(2, n[1], bcd(3, 14, 10, 17));
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 18, 0));
    expectOneMore(2, n[1], bcd(3, 14, 10, 18));
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 19, 0));
    EXPECT_EQ(settle(2), n[1]);
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 59, 30));
    EXPECT_EQ(settle(2), n[1]);
    EXPECT_EQ(settle(1), n[0]);

    // Every link once at the full hour, not again within its first second or minute.
    clock::setNow(encodeDateTime(2026, 3, 14, 11, 0, 0));
    for (int k = 1; k <= 2; ++k) expectOneMore(k, n[k - 1], bcd(3, 14, 11, 0));
    for (const TDateTime t :
         {encodeDateTime(2026, 3, 14, 11, 0, 0, 700), encodeDateTime(2026, 3, 14, 11, 0, 30),
          encodeDateTime(2026, 3, 14, 11, 1, 0)}) {
        clock::setNow(t);
        for (int k = 1; k <= 2; ++k) EXPECT_EQ(settle(k), n[k - 1]);
    }
    clock::setNow(encodeDateTime(2026, 12, 31, 23, 0, 0));
    for (int k = 1; k <= 2; ++k) expectOneMore(k, n[k - 1], bcd(12, 31, 23, 0));
}

TEST_F(LinvarClockSteps, NothingWhileClockSettingIsOff) {
    NowGuard now(encodeDateTime(2026, 3, 14, 10, 59, 58));
    connectBoth();
    clock::setNow(encodeDateTime(2026, 3, 14, 11, 0, 0));
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(settle(k), 0u);
    // Switched on later: the requests of the connects are still pending and go out at once, then
    // the next full hour sets every clock.
    clock::setNow(encodeDateTime(2026, 3, 14, 11, 59, 59));
    engine().enableclockset(true);
    std::size_t n[2] = {};
    for (int k = 1; k <= 2; ++k) expectOneMore(k, n[k - 1], bcd(3, 14, 11, 59));
    clock::setNow(encodeDateTime(2026, 3, 14, 12, 0, 0));
    for (int k = 1; k <= 2; ++k) expectOneMore(k, n[k - 1], bcd(3, 14, 12, 0));
}

// A controller asks with 71 and data byte 6: its clock at the next pass and at the next minute, and
// its highest TAN.
TEST_F(LinvarClockSteps, StatusReportSixAsksForClockAndTan) {
    TransportFileBuilder file;
    file.add(tan(1, 0x0A0B0C));
    ASSERT_TRUE(file.write(rig->data() + QStringLiteral("JobHist20.qzw")));
    NowGuard now(encodeDateTime(2026, 3, 14, 10, 30, 15));
    engine().enabletanset(true);
    engine().enableclockset(true);
    connectBoth();
    ASSERT_TRUE(fakes[0]->waitForCmd(153, 30s));  // after the hello
    std::size_t n[2] = {};
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(clockMessage(k, 1), bcd(3, 14, 10, 30));
        n[k - 1] = settle(k);
    }
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 31, 0));
    for (int k = 1; k <= 2; ++k) expectOneMore(k, n[k - 1], bcd(3, 14, 10, 31));
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 31, 20));
    EXPECT_EQ(settle(1), n[0]);

    ASSERT_TRUE(fakes[0]->send(fakes[0]->statusReport(1, 5, {6})));
    expectOneMore(1, n[0], bcd(3, 14, 10, 31));
    ASSERT_TRUE(fakes[0]->waitFor([](const auto& o) { return o.framesWithCmd(153).size() >= 2; }, 30s));
    EXPECT_EQ(fakes[0]->observed().framesWithCmd(153).back().data(), (Bytes{0x21, 0x0A, 0x0B, 0x0C}));
    clock::setNow(encodeDateTime(2026, 3, 14, 10, 32, 0));
    expectOneMore(1, n[0], bcd(3, 14, 10, 32));
    EXPECT_EQ(settle(2), n[1]);               // the other controller did not ask
    EXPECT_EQ(countCmd(*fakes[1], 153), 0u);  // and its group has no TAN
}

TEST_F(LinvarClockSteps, RequestWhileClockSettingIsOffSendsOnlyTheTan) {
    TransportFileBuilder file;
    file.add(tan(1, 77));
    ASSERT_TRUE(file.write(rig->data() + QStringLiteral("JobHist20.qzw")));
    NowGuard now(encodeDateTime(2026, 3, 14, 10, 30, 15));
    engine().enabletanset(true);
    connectBoth();
    ASSERT_TRUE(fakes[0]->waitForCmd(153, 30s));
    ASSERT_TRUE(fakes[0]->send(fakes[0]->statusReport(1, 5, {6})));
    ASSERT_TRUE(fakes[0]->waitFor([](const auto& o) { return o.framesWithCmd(153).size() >= 2; }, 30s));
    clock::setNow(encodeDateTime(2026, 3, 14, 11, 0, 0));
    EXPECT_EQ(settle(1), 0u);
}

}  // namespace
}  // namespace kavlo
