// The whole road of a controller message without a display: fake controller on loopback → engine →
// CAN3 file → CAN scan 1 → event file → event scan → transport history → its copy. The scripted
// transports of testing/TransportScripts.h are played and every field of their records checked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "controlcentre/Hist30HistCopyThread.h"
#include "controlcentre/QZ30CANscan1Thread.h"
#include "controlcentre/QZ30EventScan.h"
#include "controlcentre/QZ30LinvarThread.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/TransportScripts.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::FakeController;
using testing::ScriptedTransport;
using testing::TempDir;

constexpr TDateTime kSecond = 1.0 / 86400.0;

struct Mails : ArrivalMailInterface {
    std::vector<transport> sent;
    void arrivalmail(const transport& rec) override { sent.push_back(rec); }
};

std::vector<eventdata> readEvents(const QString& data, int* files) {
    std::vector<eventdata> out;
    QDir dir(data + QStringLiteral("Event-Data"));
    const QStringList names = dir.entryList({QStringLiteral("QZ20Events*.qzw")}, QDir::Files, QDir::Name);
    *files = int(names.size());
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray all = f.readAll();
        for (qsizetype p = 0; p + qsizetype(sizeof(eventdata)) <= all.size(); p += sizeof(eventdata)) {
            eventdata e;
            std::memcpy(&e, all.constData() + p, sizeof e);
            out.push_back(e);
        }
    }
    return out;
}

// The records of one script: those of its TANs, in file order.
std::vector<transport> recordsOf(const std::vector<transport>& all, const ScriptedTransport& s) {
    std::vector<transport> out;
    for (const transport& r : all)
        for (const auto& e : s.records)
            if (r.tan == e.rec.tan) {
                out.push_back(r);
                break;
            }
    return out;
}

// Every expected record is there with its final flags.
bool scriptDone(const std::vector<transport>& all, const ScriptedTransport& s) {
    const auto mine = recordsOf(all, s);
    if (mine.size() != s.records.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (mine[i].flags != s.records[i].rec.flags) return false;
    return true;
}

// The fields that do not depend on time or place in the file.
void expectFields(const transport& got, const transport& want) {
    EXPECT_EQ(+got.tan, +want.tan) << "tan";
    EXPECT_EQ(+got.origin, +want.origin) << "origin";
    EXPECT_EQ(+got.dest1, +want.dest1) << "dest1";
    EXPECT_EQ(+got.dest2, +want.dest2) << "dest2";
    EXPECT_EQ(+got.dest3, +want.dest3) << "dest3";
    EXPECT_EQ(+got.count, 0) << "count";
    EXPECT_EQ(+got.fahrttyp, +want.fahrttyp) << "fahrttyp";
    EXPECT_EQ(+got.fdversion, +want.fdversion) << "fdversion";
    EXPECT_EQ(+got.tanvalue, +want.tanvalue) << "tanvalue";
    EXPECT_EQ(+got.spare50, 0) << "spare50";
    EXPECT_EQ(+got.startvalue, +want.startvalue) << "startvalue";
    EXPECT_EQ(+got.dest1m, +want.dest1m) << "dest1m";
    EXPECT_EQ(+got.lsdev, +want.lsdev) << "lsdev";
    EXPECT_EQ(+got.gsdev, +want.gsdev) << "gsdev";
    EXPECT_EQ(+got.ledev, +want.ledev) << "ledev";
    EXPECT_EQ(+got.gedev, +want.gedev) << "gedev";
    EXPECT_EQ(+got.cid0, +want.cid0) << "cid0";
    EXPECT_EQ(+got.cid1, +want.cid1) << "cid1";
    EXPECT_EQ(+got.uidsend, +want.uidsend) << "uidsend";
    EXPECT_EQ(+got.uidrec, +want.uidrec) << "uidrec";
    EXPECT_EQ(+got.result, +want.result) << "result";
    EXPECT_EQ(+got.errdev, +want.errdev) << "errdev";
    EXPECT_EQ(+got.srprio, +want.srprio) << "srprio";
    EXPECT_EQ(+got.srspeed, +want.srspeed) << "srspeed";
    EXPECT_EQ(+got.ststat, +want.ststat) << "ststat";
    EXPECT_EQ(+got.lsslotv, +want.lsslotv) << "lsslotv";
    EXPECT_EQ(+got.runstat, +want.runstat) << "runstat";
    EXPECT_EQ(+got.backreason, +want.backreason) << "backreason";
    EXPECT_EQ(+got.flags, +want.flags) << "flags";
}

TEST(RoadEndToEnd, ScriptedTransportsBecomeHistoryRecordsAndTheirCopy) {
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    EnvGuard::set("ALLUSERSPROFILE", tmp.mkdir(QStringLiteral("public")));
    const QString data = tmp.mkdir(QStringLiteral("data"));
    QDir(data).mkpath(QStringLiteral("CAN-Data"));

    const std::vector<ScriptedTransport> scripts = testing::allScriptedTransports();

    FakeController::Config c;
    c.ccNumber = 1;
    c.zones = {3, 4, 5, 6};
    c.announceOnHello = false;
    c.udp = true;  // takes the wake-ups
    FakeController fake(c);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    TQZFE fe;
    fe.init(data, 1);
    auto engine =
        std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), fake.udpPort());
    ASSERT_EQ(engine->startengine(data), 0);
    comsettings link;
    link.active = true;
    link.adresse = QStringLiteral("127.0.0.1");
    link.port = fake.port();
    ASSERT_EQ(engine->setupport(1, link), 0);
    ASSERT_TRUE(fake.waitForConnection(5s));

    auto scan1 = Thread::create<CANscan1>(true, fe);
    ASSERT_TRUE(scan1->resume());
    Mails mails;
    TEventScan scan(fe);
    scan.setMessenger(&mails);
    scan.start(data);
    QZHistCopy copy;
    copy.opendb(data);
    ASSERT_TRUE(copy.resume());

    const auto waitUntil = [&](const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            scan.PollerTimer();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(20ms);
        }
    };
    ASSERT_TRUE(waitUntil([&] { return engine->linkinfo(1).connected; }, 5s));

    const QString live = data + QStringLiteral("JobHist20.qzw");
    const TDateTime begin = clock::now() - kSecond;
    for (const ScriptedTransport& s : scripts) {
        SCOPED_TRACE(s.name.toStdString());
        for (const testing::Message& m : s.messages) ASSERT_TRUE(fake.send(m));
        // One script at a time: a script's close must not overtake the next one's zone messages.
        ASSERT_TRUE(waitUntil([&] { return scriptDone(testing::readTransportFile(live), s); }, 10s))
            << "records of the script did not arrive";
    }
    const TDateTime end = clock::now() + kSecond;

    const std::vector<transport> all = testing::readTransportFile(live);
    // The copy takes the appends and the later rewrites (arrival, result, closes) of every record.
    const auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray liveBytes = bytesOf(live);
    EXPECT_TRUE(waitUntil([&] { return bytesOf(copy.copypath()) == liveBytes; }, 5s))
        << "the copy holds the live file's records";

    copy.stop();
    scan.stop();
    scan1->stop();
    engine.reset();
    fake.stop();
    fe.shutdown();

    int eventFiles = 0;
    const std::vector<eventdata> events = readEvents(data, &eventFiles);

    // Offsets, and each TAN's chain over the whole file.
    std::map<std::uint32_t, std::vector<const transport*>> chains;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].offset, std::uint32_t(i * sizeof(transport))) << i;
        chains[all[i].tan].push_back(&all[i]);
    }
    for (const auto& [tan, chain] : chains) {
        SCOPED_TRACE(::testing::Message() << "TAN " << std::hex << tan);
        EXPECT_EQ(chain.front()->prev, chain.front()->offset);
        EXPECT_EQ(chain.back()->next, 0u);
        for (std::size_t i = 1; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i]->prev, chain[i - 1]->offset) << i;
            EXPECT_EQ(chain[i - 1]->next, chain[i]->offset) << i;
        }
    }

    std::size_t expected = 0;
    int expectedMails = 0;
    for (const ScriptedTransport& s : scripts) {
        SCOPED_TRACE(s.name.toStdString());
        const auto mine = recordsOf(all, s);
        ASSERT_EQ(mine.size(), s.records.size());
        expected += mine.size();
        expectedMails += s.arrivalMails;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "record " << i);
            const transport& r = mine[i];
            const testing::ExpectedRecord& e = s.records[i];
            expectFields(r, e.rec);
            // Times: taken when the engine received the messages (copied: the record is packed).
            const TDateTime start = r.starttime, reg = r.regtime, last = r.lasttime;
            EXPECT_GE(reg, begin);
            EXPECT_LE(reg, last);
            EXPECT_LE(last, end);
            if (e.startFromMessage) {
                const TDateTime want = e.rec.starttime;
                EXPECT_DOUBLE_EQ(start, want);
            } else {
                EXPECT_GE(start, begin);
                EXPECT_LE(start, reg);
            }
            // The registering event: the resume after a restart starts from it.
            if (eventFiles == 1) {
                ASSERT_LT(r.eventno, events.size());
                const eventdata& ev = events[r.eventno];
                EXPECT_EQ(int(ev.type), int(e.registeredBy));
                EXPECT_EQ(ev.address >> 8, r.lsdev >> 8);
                const TDateTime evtime = ev.time;
                EXPECT_DOUBLE_EQ(evtime, reg);
            }
        }
    }
    EXPECT_EQ(all.size(), expected) << "no record beyond the scripts'";
    ASSERT_EQ(mails.sent.size(), std::size_t(expectedMails));
    EXPECT_EQ(mails.sent[0].tan, scripts[0].records[0].rec.tan);
    EXPECT_EQ(scan.activecount(), 0);
}

}  // namespace
}  // namespace kavlo
