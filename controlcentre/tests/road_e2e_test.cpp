// The whole road of a controller message without a display: fake controller on loopback → engine →
// CAN3 file → CAN scan 1 → event file → event scan → transport history → its copy. The scripted
// transports of testing/TransportScripts.h are played and every field of their records checked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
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
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/RoadChecks.h"
#include "testing/TransportScripts.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::FakeController;
using testing::ScriptedTransport;
using testing::TempDir;
using testing::recordsOf;
using testing::scriptDone;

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

// One run of the program's message road on a data folder, started as a server starts it: the
// engine with link 1 to a fake controller that serves the scripts' zones, then the event scan and
// CAN scan 1 (which the scan watchdog creates only after the first ticks).
class RoadRun {
public:
    explicit RoadRun(const QString& data) : m_data(data), fake(config()) { fe.init(data, 1); }
    ~RoadRun() { stop(); }

    static FakeController::Config config() {
        FakeController::Config c;
        c.ccNumber = 1;
        c.zones = {3, 4, 5, 6};
        c.announceOnHello = false;
        c.udp = true;  // takes the wake-ups
        return c;
    }

    bool startEngine() {
        if (!fake.start()) return false;
        engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), fake.udpPort());
        if (engine->startengine(m_data) != 0) return false;
        comsettings link;
        link.active = true;
        link.adresse = QStringLiteral("127.0.0.1");
        link.port = fake.port();
        if (engine->setupport(1, link) != 0 || !fake.waitForConnection(30s)) return false;
        return waitUntil([&] { return engine->linkinfo(1).connected; }, 30s);
    }
    void startEventScan() {
        scan.setMessenger(&mails);
        scan.start(m_data);
        scan.PollerTimer();
    }
    bool startScan1() {
        scan1 = Thread::create<CANscan1>(true, fe);
        return scan1->resume();
    }

    // Ticks the event scan while waiting.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            scan.PollerTimer();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(20ms);
        }
    }
    // Sends a script's messages and waits until its records are in the history.
    bool play(const ScriptedTransport& s) {
        for (const testing::Message& m : s.messages)
            if (!fake.send(m)) return false;
        return waitUntil([&] { return scriptDone(testing::readTransportFile(history()), s); }, 30s);
    }

    QString history() const { return m_data + QStringLiteral("JobHist20.qzw"); }

    void stop() {
        if (m_stopped) return;
        m_stopped = true;
        scan.stop();
        if (scan1) scan1->stop();
        engine.reset();
        fake.stop();
        fe.shutdown();
    }

private:
    QString m_data;
    bool m_stopped = false;

public:
    FakeController fake;
    TQZFE fe;
    std::unique_ptr<TQZ30LinvarThread> engine;
    Thread::Owned<CANscan1> scan1;
    Mails mails;
    TEventScan scan{fe};
};

TEST(RoadEndToEnd, ScriptedTransportsBecomeHistoryRecordsAndTheirCopy) {
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    EnvGuard::set("ALLUSERSPROFILE", tmp.mkdir(QStringLiteral("public")));
    const QString data = tmp.mkdir(QStringLiteral("data"));
    QDir(data).mkpath(QStringLiteral("CAN-Data"));

    const std::vector<ScriptedTransport> scripts = testing::allScriptedTransports();

    RoadRun run(data);
    ASSERT_TRUE(run.startEngine()) << run.fake.errorText().toStdString();
    ASSERT_TRUE(run.startScan1());
    run.startEventScan();
    QZHistCopy copy;
    copy.opendb(data);
    ASSERT_TRUE(copy.resume());
    const auto waitUntil = [&](const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        return run.waitUntil(pred, timeout);
    };
    Mails& mails = run.mails;
    TEventScan& scan = run.scan;

    const QString live = run.history();
    const TDateTime begin = clock::now() - kSecond;
    for (const ScriptedTransport& s : scripts) {
        SCOPED_TRACE(s.name.toStdString());
        // One script at a time: a script's close must not overtake the next one's zone messages.
        ASSERT_TRUE(run.play(s)) << "records of the script did not arrive";
    }
    const TDateTime end = clock::now() + kSecond;

    const std::vector<transport> all = testing::readTransportFile(live);
    // The copy takes the appends and the later rewrites (arrival, result, closes) of every record.
    const auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray liveBytes = bytesOf(live);
    EXPECT_TRUE(waitUntil([&] { return bytesOf(copy.copypath()) == liveBytes; }, 30s))
        << "the copy holds the live file's records";

    copy.stop();
    run.stop();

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


// --- a restart after damage ---

// A data folder on which the road has run three rounds of the scripts (15 transports): its CAN3
// files, event file and history. Made once; every case works on a copy.
struct RanFolder {
    TempDir dir;
    QString publicFolder = dir.mkdir(QStringLiteral("public"));
    QString data = dir.mkdir(QStringLiteral("data"));
    std::vector<transport> history;
    std::size_t events = 0;
    QString error;
};

const RanFolder& ranFolder() {
    static const std::unique_ptr<RanFolder> made = [] {
        auto f = std::make_unique<RanFolder>();
        EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
        EnvGuard::set("PUBLIC", f->publicFolder);
        EnvGuard::set("ALLUSERSPROFILE", f->publicFolder);
        QDir(f->data).mkpath(QStringLiteral("CAN-Data"));
        RoadRun run(f->data);
        if (!run.startEngine()) {
            f->error = QStringLiteral("no link to the fake controller");
            return f;
        }
        run.startEventScan();
        run.startScan1();
        for (std::uint32_t round = 0; round < 3 && f->error.isEmpty(); ++round)
            for (const ScriptedTransport& s : testing::scriptedTransportsOfRound(round))
                if (f->error.isEmpty() && !run.play(s)) f->error = s.name + QStringLiteral(" did not arrive");
        run.stop();
        f->history = testing::readTransportFile(run.history());
        int files = 0;
        f->events = readEvents(f->data, &files).size();
        return f;
    }();
    return *made;
}

bool copyFolder(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path, target)) return false;
    }
    return true;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray randomBytes(std::mt19937& gen, int n) {
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b) c = char(gen() & 0xFF);
    return b;
}

// The newest event file holds 100 random records, none with a right checksum.
bool garbageEventFile(const QString& data) {
    QDir dir(data + QStringLiteral("Event-Data"));
    const QStringList names = dir.entryList({QStringLiteral("QZ20Events*.qzw")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) return false;
    std::mt19937 gen(29);
    QByteArray all;
    for (int i = 0; i < 100; ++i) {
        QByteArray b = randomBytes(gen, int(sizeof(eventdata)));
        eventdata e;
        std::memcpy(&e, b.constData(), sizeof e);
        if (e.checksum == TQZFE::calceventchecksum(e)) b[3] = char(e.checksum ^ 1);
        all += b;
    }
    return writeBytes(dir.filePath(names.last()), all);
}

// What a power loss leaves: record 3 holds another own offset, record 5 is all 0xFF, the last
// record is zero-filled.
bool powerLossHistory(const QString& data) {
    const QString path = data + QStringLiteral("JobHist20.qzw");
    QByteArray b = testing::readFile(path);
    constexpr int kRec = int(sizeof(transport));
    if (b.size() < 7 * kRec) return false;
    const std::uint32_t wrong = 999;
    std::memcpy(b.data() + 3 * kRec, &wrong, sizeof wrong);
    b.replace(5 * kRec, kRec, QByteArray(kRec, '\xFF'));
    b.replace(b.size() - kRec, kRec, QByteArray(kRec, '\0'));
    return writeBytes(path, b);
}

// 40 records of random bytes and 3 more bytes.
bool randomHistory(const QString& data) {
    std::mt19937 gen(40);
    return writeBytes(data + QStringLiteral("JobHist20.qzw"), randomBytes(gen, 40 * int(sizeof(transport)) + 3));
}

// Flags (without the repair's mark of a corrected own offset) of each TAN's records, in file order;
// records that are no transport are left out.
std::map<std::uint32_t, std::vector<std::uint16_t>> flagsByTan(const std::vector<transport>& recs) {
    std::map<std::uint32_t, std::vector<std::uint16_t>> out;
    for (const transport& r : recs)
        if (!TQZ3xFahrt::plainlyNoTransport(r)) out[r.tan].push_back(std::uint16_t(r.flags & ~0x0100));
    return out;
}

TEST(RoadEndToEnd, RestartAfterDamageWritesNoTransportTwice) {
    const RanFolder& ran = ranFolder();
    ASSERT_TRUE(ran.error.isEmpty()) << ran.error.toStdString();
    ASSERT_EQ(ran.history.size(), 27u);
    ASSERT_GT(ran.events, 0u);

    struct Case {
        const char* what;
        bool (*damage)(const QString& data);
        int state;       // of the event scan after its first tick
        bool skipping;   // it passes over the events up to the newest transport
        std::size_t lost;  // index of a record the damage destroyed in place, or none
    };
    constexpr std::size_t kNone = std::size_t(-1);
    const Case cases[] = {
        // Emptied at the start; CAN scan 1 writes the events again from the oldest CAN3 file.
        {"newest event file is garbage", garbageEventFile, TEventScan::FromFirstEvent, true, kNone},
        // Repaired: the offset mended, the 0xFF record kept in place, the zero tail cut; the
        // transport of the cut record comes back from its events.
        {"history after a power loss", powerLossHistory, TEventScan::Resumed, false, 5},
        // Nothing of it is a transport: the repair leaves an empty history and all come back.
        {"history of random bytes", randomHistory, TEventScan::Running, false, kNone},
    };
    const ScriptedTransport next = testing::scriptedTransportsOfRound(3)[0];

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("ALLUSERSPROFILE", tmp.mkdir(QStringLiteral("public")));
        const QString data = tmp.mkdir(QStringLiteral("data"));
        ASSERT_TRUE(copyFolder(ran.data, data));
        ASSERT_TRUE(c.damage(data));

        std::vector<transport> after;
        {
            RoadRun run(data);
            // The server start's repairs, in its order.
            run.fe.canfilehealth();
            run.fe.eventfilehealth();
            run.fe.fahrtfilehealth();
            ASSERT_TRUE(run.startEngine()) << run.fake.errorText().toStdString();
            run.startEventScan();
            EXPECT_EQ(run.scan.resumestate(), c.state);
            EXPECT_EQ(run.scan.skipping(), c.skipping);
            ASSERT_TRUE(run.startScan1());
            ASSERT_TRUE(run.play(next)) << "the new transport did not arrive";
            run.stop();
            after = testing::readTransportFile(run.history());
        }

        // Every transport once, with its records as before the damage, and the new one.
        std::vector<transport> want;
        for (std::size_t i = 0; i < ran.history.size(); ++i)
            if (i != c.lost) want.push_back(ran.history[i]);
        const auto wantFlags = flagsByTan(want);
        auto gotFlags = flagsByTan(after);
        for (const testing::ExpectedRecord& e : next.records) {
            const std::uint32_t tan = e.rec.tan;
            ASSERT_EQ(gotFlags.count(tan), 1u) << std::hex << tan;
            ASSERT_FALSE(gotFlags[tan].empty());
            gotFlags[tan].erase(gotFlags[tan].begin());
            if (gotFlags[tan].empty()) gotFlags.erase(tan);
        }
        EXPECT_EQ(gotFlags, wantFlags);
        EXPECT_EQ(after.size(), ran.history.size() + next.records.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // The destroyed record stays in place as garbage: no reader may take it for a record.
            const std::int64_t pos = std::int64_t(i * sizeof(transport));
            EXPECT_EQ(TQZ3xFahrt::holdsOwnOffset(after[i], pos), i != c.lost) << i;
        }
        if (c.lost != kNone) {
            EXPECT_TRUE(TQZ3xFahrt::plainlyNoTransport(after[c.lost])) << "stays in place";
        }
    }
}

}  // namespace
}  // namespace kavlo
