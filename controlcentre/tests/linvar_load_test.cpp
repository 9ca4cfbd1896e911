// A full installation of controllers on loopback, all sending at once: every message each of them
// sent is in the CAN3 files exactly once, under its link.

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controlcentre/QZ30LinvarThread.h"
#include "package/QZ3xCAN.h"
#include "platform/net/UdpPort.h"
#include "testing/FakeController.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::canmsg3x;
using kavlo::comsettings;
using kavlo::TQZ30LinvarThread;
using kavlo::TQZ3xCAN;
using kavlo::testing::FakeController;
using kavlo::testing::Message;
using kavlo::testing::TempDir;

namespace {

constexpr int Links = 254;
constexpr int Batches = 10;
constexpr int PerBatch = 40;  // frames written in one piece
constexpr int PerLink = Batches * PerBatch;

TEST(LinvarLoad, EveryMessageOfEveryControllerIsLoggedExactlyOnce) {
    TempDir tmp;
    // The wake-ups go to a port that only this socket holds, bound to one address: the broadcasts
    // and the datagrams to the fakes' addresses reach nobody.
    kavlo::net::UdpPort wakeSink;
    ASSERT_TRUE(wakeSink.open(0, "127.0.0.1"));

    std::vector<std::unique_ptr<FakeController>> fakes;
    for (int i = 1; i <= Links; ++i) {
        FakeController::Config c;
        c.address = "127.0.2." + std::to_string(i);
        c.ccNumber = i;
        c.record = false;
        fakes.push_back(std::make_unique<FakeController>(c));
        ASSERT_TRUE(fakes.back()->start()) << i << ": " << fakes.back()->errorText().toStdString();
    }

    auto engine =
        std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), wakeSink.localPort());
    engine->setclassinfo(3, 1);
    ASSERT_EQ(engine->startengine(tmp.path()), 0);
    for (int i = 1; i <= Links; ++i) {
        comsettings e;
        e.active = true;
        e.adresse = QString::fromStdString(fakes[std::size_t(i - 1)]->address());
        e.port = fakes[std::size_t(i - 1)]->port();
        ASSERT_EQ(engine->setupport(i, e), 0) << i;
    }
    // One sweep connects them all.
    for (int i = 1; i <= Links; ++i) ASSERT_TRUE(fakes[std::size_t(i - 1)]->waitForConnection(20s)) << i;

    // Every link gets its batches as blocks of many frames, all links at once. Each message names
    // its link and its number on that link.
    for (int b = 0; b < Batches; ++b) {
        for (int i = 1; i <= Links; ++i) {
            FakeController& fake = *fakes[std::size_t(i - 1)];
            QByteArray block;
            for (int k = 0; k < PerBatch; ++k) {
                const int seq = b * PerBatch + k;
                Message m =
                    fake.command(70, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(seq >> 8),
                                      static_cast<std::uint8_t>(seq)});
                block += FakeController::encode(m);
            }
            ASSERT_TRUE(fake.sendRaw(block)) << i;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + 40s;
    auto total = [&] {
        std::uint64_t n = 0;
        for (int i = 1; i <= Links; ++i) n += engine->linkinfo(i).msgcount;
        return n;
    };
    while (total() < std::uint64_t(Links) * PerLink && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(total(), std::uint64_t(Links) * PerLink);
    // The engine counts a message before its acknowledgement reaches the controller: wait for it.
    for (int i = 1; i <= Links; ++i) {
        const FakeController& fake = *fakes[std::size_t(i - 1)];
        EXPECT_TRUE(fake.waitForAcks(1, 30s)) << i << ": " << fake.ackCount();
    }
    engine.reset();  // closes the file

    // Read back: per link the numbers 0 .. PerLink-1, in order, each once.
    std::vector<int> next(Links + 1, 0);
    auto reader = std::make_unique<TQZ3xCAN>();
    reader->init(tmp.path(), 0);
    auto m = std::make_unique<canmsg3x>();
    int bad = 0;
    std::uint64_t read = 0;
    for (int rc = reader->readcan3(*m, 0); rc == 0 || rc == 6; rc = reader->readcan3(*m, 3)) {
        if (rc != 0) {
            ++bad;
            continue;
        }
        ++read;
        ASSERT_EQ(m->cmd, 70);
        ASSERT_EQ(m->len, 29);
        const int link = m->ccnr;
        ASSERT_GE(link, 1);
        ASSERT_LE(link, Links);
        ASSERT_EQ(m->data[0], link);
        const int seq = m->data[1] << 8 | m->data[2];
        ASSERT_EQ(seq, next[std::size_t(link)]) << "link " << link;
        ++next[std::size_t(link)];
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(read, std::uint64_t(Links) * PerLink);
    for (int i = 1; i <= Links; ++i) EXPECT_EQ(next[std::size_t(i)], PerLink) << i;
}

}  // namespace
