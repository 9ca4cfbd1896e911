// The road of a controller message: fake controller on loopback → engine → CAN3 file → CAN scan 1
// (events) and CAN scan 2 (status records), both started by the watchdog.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "controlcentre/QZ30CANscan.h"
#include "controlcentre/QZ30CANscan1Thread.h"
#include "controlcentre/QZ30CANscan2Thread.h"
#include "controlcentre/QZ30LinvarThread.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::FakeController;
using testing::Message;
using testing::TempDir;
using testing::waitUntil;

std::vector<eventdata> allEvents(const QString& data) {
    std::vector<eventdata> out;
    QDir dir(data + QStringLiteral("Event-Data"));
    for (const QString& name : dir.entryList({QStringLiteral("QZ20Events*.qzw")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray all = f.readAll();
        for (qsizetype p = 0; p + 24 <= all.size(); p += 24) {
            eventdata e;
            std::memcpy(&e, all.constData() + p, 24);
            out.push_back(e);
        }
    }
    return out;
}

bool hasCan3File(const QString& data) {
    return !QDir(data + QStringLiteral("CAN-Data"))
                .entryList({QStringLiteral("QZ3xCAN*.CAN3")}, QDir::Files)
                .isEmpty();
}

// An ini folder and an empty data folder of their own.
class ScansEndToEnd : public ::testing::Test {
protected:
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    QString data;
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("ALLUSERSPROFILE", tmp.mkdir(QStringLiteral("public")));
        data = tmp.mkdir(QStringLiteral("data"));
    }
};

TEST_F(ScansEndToEnd, ControllerMessagesBecomeEventsAndStatusRecords) {

    FakeController::Config c;
    c.ccNumber = 1;
    c.zones = {3};
    c.announceOnHello = false;  // the announcement comes once CAN scan 2 follows
    c.udp = true;               // takes the wake-ups
    FakeController fake(c);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    TQZFE fe;
    fe.init(data, 2);  // server start: status and display files made
    auto engine =
        std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), fake.udpPort());
    ASSERT_EQ(engine->startengine(data), 0);
    comsettings e;
    e.active = true;
    e.adresse = QStringLiteral("127.0.0.1");
    e.port = fake.port();
    ASSERT_EQ(engine->setupport(1, e), 0);
    ASSERT_TRUE(fake.waitForConnection(30s));
    ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(1).connected; }, 30s));

    // A first message gives the scans a file to start in.
    ASSERT_TRUE(fake.send(Message{0x0312, 0x0300, 10, {0x01, 0x02, 0x01}}));
    ASSERT_TRUE(waitUntil([&] { return hasCan3File(data); }, 30s));

    std::vector<QString> notices;
    {
        TCANscan w(fe);
        w.setnoticehandler([&](int, const QString& s) { notices.push_back(s); });
        w.Poller.start();
        w.PollerTimer();
        ASSERT_NE(w.scan1(), nullptr);
        ASSERT_NE(w.scan2(), nullptr);
        // CAN scan 1 starts at the oldest file and decodes the first message too.
        ASSERT_TRUE(waitUntil([&] { return allEvents(data).size() >= 1; }, 30s));

        // CAN scan 2 starts at the newest message: wait until it follows.
        bool following = false;
        for (int i = 0; i < 120 && !following; ++i) {
            ASSERT_TRUE(fake.send(Message{0x0312, 0x0300, 81, {}}));
            following = waitUntil([&] { return w.scan2()->messageshandled() > 0; }, 250ms);
        }
        ASSERT_TRUE(following);

        ASSERT_TRUE(fake.announce());
        ASSERT_TRUE(fake.send(Message{0x0312, 0x0300, 2, {0x05, 0x00, 0x07, 0x08, 0x09}}));
        ASSERT_TRUE(fake.send(Message{0x0300, 0x03FC, 151, {0x00, 0x01, 0x02, 0x03, 0x04}}));

        qzstatus s{};
        ASSERT_TRUE(waitUntil([&] {
            s.index = 0x0312;
            return fe.readstatus(s) == 0 && s.written == 1;
        }, 30s)) << "CAN scan 2 wrote the device's status record";
        EXPECT_EQ(s.status, 0x05);
        EXPECT_EQ(s.status2, 0x08);

        ASSERT_TRUE(waitUntil([&] {
            for (const eventdata& ev : allEvents(data))
                if (ev.type == 4) return true;
            return false;
        }, 30s));
        w.stopthreads();
        ASSERT_TRUE(w.waitthreads(30000));
    }
    engine.reset();
    fake.stop();
    fe.shutdown();
    EXPECT_TRUE(notices.empty()) << "stopping leaves no termination notice";

    const auto ev = allEvents(data);
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, 0);
    EXPECT_EQ(ev[0].address, 0x0312);
    EXPECT_EQ(ev[0].value1, 0x0102);
    std::size_t pings = 0, zone = 0;
    for (const eventdata& x : ev) {
        if (x.type == 10) ++pings;
        if (x.type == 4) {
            ++zone;
            EXPECT_EQ(x.address, 0x0300);
            EXPECT_EQ(x.value1, 0x01020304);
        }
    }
    EXPECT_GE(pings, 1u);
    EXPECT_EQ(zone, 1u);
    // Each event points at its own message: no message gave two.
    for (std::size_t i = 1; i < ev.size(); ++i) EXPECT_NE(ev[i].msgpos, ev[i - 1].msgpos) << i;
}

// Idle scans do not wait out their sleep once the engine has logged a message: with a sleep far
// longer than the wait below, only the engine's notice can bring each message through in time.
TEST_F(ScansEndToEnd, IdleScansGoOnAsSoonAsTheEngineAppends) {
    TQZFE fe;
    fe.init(data, 2);
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(data), 0);
    auto log = [&](std::uint16_t sender, std::uint8_t cmd, std::vector<std::uint8_t> d) {
        auto m = std::make_unique<canmsg3x>();
        testing::fillMessage(*m, std::uint16_t(26 + d.size()), clock::now());
        m->flags = 0;
        m->sender = sender;
        m->receiver = 0x03FC;
        m->cmd = cmd;
        m->prio = 5;
        if (!d.empty()) std::memcpy(m->data, d.data(), d.size());
        m->chksum = testing::messageChecksum(*m);
        std::lock_guard lock(engine->enginelock());
        return engine->writecan3(*m);
    };
    ASSERT_EQ(log(0x0312, 81, {}), 0);  // a file to start in

    auto scan1 = Thread::create<CANscan1>(true, fe);
    auto scan2 = Thread::create<CANscan2>(true, fe);
    scan1->setidlesleep(600'000);
    scan2->setidlesleep(600'000);
    ASSERT_TRUE(scan1->resume());
    ASSERT_TRUE(scan2->resume());
    ASSERT_TRUE(waitUntil([&] { return scan1->following() && scan2->following(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return allEvents(data).size() == 1; }, 30s));
    for (std::uint64_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        std::this_thread::sleep_for(20ms);  // both asleep again, most likely
        ASSERT_EQ(log(0x0312, 81, {}), 0);
        EXPECT_TRUE(waitUntil([&] { return allEvents(data).size() == 1 + i; }, 20s)) << "CAN scan 1 slept on";
        EXPECT_TRUE(waitUntil([&] { return scan2->messageshandled() == i; }, 20s)) << "CAN scan 2 slept on";
    }
    scan1.reset();
    scan2.reset();
    engine.reset();
    fe.shutdown();
}

}  // namespace
}  // namespace kavlo
