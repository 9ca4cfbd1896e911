// The engine's transmit path and send queue, against the fake controller on loopback.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "controlcentre/QZ30LinvarThread.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace std::chrono_literals;
using kavlo::testing::closedPort;
using kavlo::testing::EnvGuard;
using kavlo::testing::FakeController;
using kavlo::testing::NowGuard;
using kavlo::testing::ReceivedFrame;
using kavlo::testing::TempDir;
using kavlo::testing::waitUntil;

namespace {

constexpr qsizetype kRec = sizeof(canmsg20);
const TDateTime kNow = encodeDateTime(2026, 3, 14, 10, 0, 0);
const QString kFirstQueue = QStringLiteral("QZ20SendCAN202603140000.CAN");
const QString kSecondQueue = QStringLiteral("QZ20SendCAN202603140001.CAN");

canmsg20 record(std::uint8_t zone, std::uint8_t cmd, std::vector<std::uint8_t> data, std::uint8_t prio = 5,
                std::uint8_t flags = 0) {
    canmsg20 r{};
    r.zone = zone;
    r.sender = 0xFC;
    r.dest = 7;
    r.command = cmd;
    r.len = std::uint8_t(data.size());
    r.prio = prio;
    r.msgbytes[0] = 0x11;
    r.msgbytes[1] = 0x22;
    r.msgbytes[2] = 0x33;
    r.flags = flags;
    // At most sizeof r.data bytes are copied, so an oversized vector raises len without writing
    // past the array. The empty case is skipped because data() of an empty vector may be null,
    // which memcpy does not accept.
    if (!data.empty()) std::memcpy(r.data, data.data(), std::min<std::size_t>(data.size(), sizeof r.data));
    r.time = kNow;
    return r;
}

// A record whose data say which one it is.
canmsg20 numbered(std::uint32_t seq, std::uint8_t zone = 3) {
    // Six data bytes, so len is 6; the first four are then overwritten with seq in the machine's
    // own byte order, and seqOf reads them back the same way.
    canmsg20 r = record(zone, 70, {0, 0, 0, 0, 0, 0});
    std::memcpy(r.data, &seq, 4);
    return r;
}

std::uint32_t seqOf(const std::vector<std::uint8_t>& data) {
    std::uint32_t s = 0;
    if (data.size() >= 4) std::memcpy(&s, data.data(), 4);
    return s;
}

QByteArray bytesOf(const std::vector<canmsg20>& recs) {
    return QByteArray(reinterpret_cast<const char*>(recs.data()), qsizetype(recs.size()) * kRec);
}

comsettings entry(std::uint16_t port) {
    comsettings c;
    c.active = true;
    c.adresse = QStringLiteral("127.0.0.1");
    c.port = port;
    return c;
}

// What an engine needs around it: an ini folder for the log, a data folder, the pinned date.
struct Setting {
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir dir;
    QString data;
    QString can;
    NowGuard now{kNow};

    Setting() {
        EnvGuard::set("PUBLIC", dir.mkdir(QStringLiteral("public")));
        data = dir.mkdir(QStringLiteral("data"));
        // The parts are joined without a separator, so this relies on mkdir returning a path that
        // ends in "/". The folder itself is not created here.
        can = data + QStringLiteral("CAN-Data/");
    }
    QStringList queueFiles() const { return files::listFolder(can, QStringLiteral("QZ20SendCAN*")); }
    // Append mode keeps what the file holds and creates a missing file, but not a missing folder.
    // A failed ASSERT only leaves this helper: the calling test is marked as failed and runs on.
    void append(const QString& name, const QByteArray& bytes) const {
        QFile f(can + name);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
};

struct LinvarSend : ::testing::Test {
    Setting s;
    FakeController fake;
    std::unique_ptr<TQZ30LinvarThread> engine;

    void SetUp() override {
        ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
        engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
        engine->setclassinfo(4, 2);
        ASSERT_EQ(engine->startengine(s.data), 0);
    }
    void TearDown() override {
        engine.reset();
        fake.stop();
    }

    // Link 1 to the fake, connected and able to send.
    void connect() {
        ASSERT_EQ(engine->setupport(1, entry(fake.port())), 0);
        ASSERT_TRUE(fake.waitForConnection(30s));
        // The fake can see the connection before the engine has marked the link as connected and
        // unblocked, and sendmessage answers 1 for a blocked link. Waiting for both flags keeps a
        // test from sending too early.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto l = engine->linkinfo(1);
                return l.connected && !l.blocked;
            },
            30s));
        engine->setroute(3, 1);
    }

    // Frames the fake got other than the engine's own hello and pings.
    std::vector<ReceivedFrame> commands() const {
        std::vector<ReceivedFrame> out;
        for (const ReceivedFrame& f : fake.frames())
            if (f.cmd() != 164) out.push_back(f);
        return out;
    }

    // The engine's own cycle runs in parallel under the same lock, so sendmessage is called with
    // it held. The message can come back changed: its rxtime is cleared.
    int send(canmsg3x& m, int k) {
        std::lock_guard lock(engine->enginelock());
        return engine->sendmessage(m, k);
    }
};

}  // namespace

TEST_F(LinvarSend, QueueRecordsByKind) {
    connect();
    enum Fate { Sent, Dropped, Local };
    struct Row {
        const char* what;
        canmsg20 rec;
        Fate fate;
    };
    // A record stays local only with prio 10, flags 1 and zone 0 together. The other two rows with
    // prio 10 each change one of these: zone 3 turns the record into an ordinary send, and flags 0
    // leaves a zone 0 record without a route. Ten data bytes still go out, eleven are dropped.
    const Row rows[] = {
        {"zone 3 by its route", record(3, 0x20, {0xAB, 0xCD}), Sent},
        {"zone 4 has no route", record(4, 0x21, {1}), Dropped},
        {"11 data bytes", record(3, 0x22, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), Dropped},
        {"prio 10, long frame, zone 0: local", record(0, 0x23, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, 1),
         Local},
        {"prio 10, long frame to zone 3 is sent", record(3, 0x24, {9}, 10, 1), Sent},
        {"prio 10 short frame of zone 0 is no local message", record(0, 0x25, {9}, 10, 0), Dropped},
        {"10 data bytes", record(3, 0x26, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9, 1), Sent},
    };
    std::vector<canmsg20> recs;
    for (const Row& r : rows) recs.push_back(r.rec);
    recs.push_back(record(3, 0x2F, {}));  // the last one: everything before it has been read
    ASSERT_EQ(s.queueFiles(), QStringList{kFirstQueue});
    s.append(kFirstQueue, bytesOf(recs));
    ASSERT_TRUE(fake.waitForCmd(0x2F, 30s));

    const std::vector<ReceivedFrame> got = commands();
    // next runs through the frames and nextLogged through the file's messages. Each moves on only
    // at a row with that fate, so an unwanted frame shifts the comparison and fails at the row
    // where it turns up.
    std::size_t next = 0;
    // The CAN3 file, without the engine's own wake-ups that came back in on the broadcast address.
    std::vector<std::unique_ptr<canmsg3x>> logged;
    {
        auto reader = std::make_unique<TQZ3xCAN>();
        reader->init(s.data, 0.0);
        auto m = std::make_unique<canmsg3x>();
        for (int r = reader->readcan3(*m, 0); r == 0; r = reader->readcan3(*m, 3)) {
            if (m->cmd == 164) continue;
            logged.push_back(std::move(m));
            m = std::make_unique<canmsg3x>();
        }
    }
    std::size_t nextLogged = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.fate == Sent) {
            ASSERT_LT(next, got.size());
            const ReceivedFrame& f = got[next++];
            EXPECT_TRUE(f.sound());
            // A frame has 26 bytes in front of its data: two data bytes give 28, ten give 36.
            EXPECT_EQ(f.len(), 26 + r.rec.len);
            EXPECT_EQ(f.cmd(), r.rec.command);
            // The zone becomes the high byte of both addresses: zone 3 with sender 0xFC gives
            // 0x03FC, and with dest 7 it gives 0x0307.
            EXPECT_EQ(f.sender(), r.rec.zone << 8 | 0xFC);
            EXPECT_EQ(f.receiver(), r.rec.zone << 8 | 7);
            EXPECT_EQ(f.prio(), r.rec.prio);
            EXPECT_EQ(f.flags(), r.rec.flags);
            EXPECT_EQ(f.chclass(), 4);
            EXPECT_EQ(f.chnum(), 2);
            EXPECT_EQ(f.kind(), 0);
            EXPECT_EQ(std::vector<std::uint8_t>(f.bytes.begin() + 5, f.bytes.begin() + 8),
                      (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
            EXPECT_EQ(f.data(), std::vector<std::uint8_t>(r.rec.data, r.rec.data + r.rec.len));
        } else if (r.fate == Local) {
            ASSERT_LT(nextLogged, logged.size());
            const canmsg3x* m = logged[nextLogged++].get();
            EXPECT_EQ(m->len, 26 + r.rec.len);
            EXPECT_EQ(m->cmd, r.rec.command);
            EXPECT_EQ(m->sender, 0x00FC);
            EXPECT_EQ(m->receiver, 0x0007);
            EXPECT_EQ(m->prio, 10);
            EXPECT_EQ(m->ccnr, 0);
            EXPECT_EQ(m->chclass, 4);
            EXPECT_EQ(m->rxtime, kNow);
            EXPECT_EQ(std::memcmp(m->data, r.rec.data, r.rec.len), 0);
        }
    }
    // The three Sent rows and the closing 0x2F make four frames. A dropped or local record that
    // was sent all the same would raise the count.
    ASSERT_EQ(next + 1, got.size()) << "a command went out that should not have";
    EXPECT_EQ(nextLogged, logged.size()) << "more than the local message in the CAN3 file";
}

TEST_F(LinvarSend, SendmessageResults) {
    connect();
    const std::uint16_t nowhere = closedPort();
    ASSERT_EQ(engine->setupport(2, entry(nowhere)), 0);  // blocked until it ever becomes writable
    auto m = std::make_unique<canmsg3x>();
    // One buffer serves all rows. Its 26 header bytes are cleared and rxtime is set to kNow each
    // time, so a 0.0 found after the call must come from sendmessage.
    auto make = [&](std::uint16_t len, std::uint16_t sender, std::uint8_t cmd) {
        std::memset(m.get(), 0, 26);
        m->len = len;
        m->sender = sender;
        m->receiver = sender & 0xFF00;
        m->cmd = cmd;
        m->rxtime = kNow;
        return std::ref(*m);
    };
    struct Row {
        const char* what;
        std::uint16_t len;
        std::uint16_t sender;
        int link;
        int result;
    };
    // Link 0 leaves the choice to the route of the sender's zone; another number names the link
    // itself, which is why zone 5 gets through without a route. A number without a link object
    // answers 0 as well but sends nothing, so 0 alone does not prove that a frame went out.
    const Row rows[] = {
        {"20 bytes", 20, 0x03FC, 1, 2},
        {"no route for zone 9", 30, 0x09FC, 0, 3},
        {"no link object for number 7", 30, 0x07FC, 7, 0},
        {"blocked from its configuration", 30, 0x02FC, 2, 1},
        {"by the route of zone 3", 30, 0x03FC, 0, 0},
        {"link 1 named", 31, 0x05FC, 1, 0},
    };
    std::uint8_t cmd = 0x40;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(send(make(r.len, r.sender, cmd++), r.link), r.result);
        if (r.result != 2) {
            EXPECT_EQ(m->rxtime, 0.0) << "a frame carries no time";
        }
    }
    ASSERT_TRUE(fake.waitForCmd(0x45, 20s));
    const auto got = commands();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cmd(), 0x44);
    EXPECT_EQ(got[0].len(), 30);
    EXPECT_EQ(got[1].cmd(), 0x45);
    EXPECT_EQ(got[1].sender(), 0x05FC);

    // Gone and not coming back: 4.
    ASSERT_TRUE(fake.refuseConnections(true));
    // Connections are refused before the link is dropped. The other way round, the engine could
    // connect again before the wait below sees the link down.
    fake.dropLink();
    ASSERT_TRUE(waitUntil([&] { return !engine->linkinfo(1).connected; }, 20s));
    // A ping the engine sent on the dead link in the meantime blocks it (no ready-to-send can
    // come while connections are refused), and blocked is answered first.
    const int gone = send(make(30, 0x03FC, 0x50), 0);
    if (gone == 1) {
        EXPECT_TRUE(engine->linkinfo(1).blocked);
    } else {
        EXPECT_EQ(gone, 4);
    }
}

TEST(LinvarSendStart, ClearsendqueueEmptiesTheQueueAtEveryStart) {
    Setting s;
    const QString old1 = QStringLiteral("QZ20SendCAN202603120000.CAN");
    const QString old2 = QStringLiteral("QZ20SendCAN202603130004.CAN");
    ASSERT_TRUE(files::makeFolder(s.data + QStringLiteral("CAN-Data")));
    s.append(old1, bytesOf({numbered(1)}));
    s.append(old2, bytesOf({numbered(2)}));
    s.append(QStringLiteral("QZ3xCAN2026031309.CAN3"), QByteArray(40, '\0'));  // no queue file
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(s.data), 0);
    EXPECT_EQ(s.queueFiles(), QStringList{kFirstQueue});
    EXPECT_EQ(files::fileSize(s.can + kFirstQueue), 0);
    EXPECT_TRUE(files::fileExists(s.can + QStringLiteral("QZ3xCAN2026031309.CAN3")));

    s.append(kFirstQueue, bytesOf({numbered(3)}));
    ASSERT_EQ(engine->startengine(s.data), 0);  // again within the run: the counter goes on
    EXPECT_EQ(s.queueFiles(), QStringList{kSecondQueue});

    // A new engine (a new run) on the same day starts at 0000 again.
    engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(s.data), 0);
    EXPECT_EQ(s.queueFiles(), QStringList{kFirstQueue});
}

TEST(LinvarSendQueue, RotationAtTheSizeLimitAndTheUsedFileDeleted) {
    Setting s;
    // The engine is declared before the lock, so at the end of the test the lock is released
    // first, while the engine it belongs to still exists.
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(s.data), 0);
    // The cycle takes no record while this test holds the lock.
    std::lock_guard lock(engine->enginelock());
    ASSERT_EQ(s.queueFiles(), QStringList{kFirstQueue});
    // The division rounds down, so kFull records still fit into 3,200,000 bytes and one more
    // passes the limit. The loop below includes i == kFull to write that extra record.
    constexpr std::uint32_t kFull = 3'200'000 / kRec;
    {
        std::vector<canmsg20> recs;
        for (std::uint32_t i = 0; i <= kFull; ++i) recs.push_back(numbered(i));
        s.append(kFirstQueue, bytesOf(recs));
    }
    canmsg20 rec{};
    // The file is past the limit from the start, since all its records were appended at once. What
    // counts for the new file is how much has been read, so it appears only with the read after
    // this loop.
    for (std::uint32_t i = 0; i < kFull; ++i) {
        ASSERT_EQ(engine->readsendqueue(rec), 0);
        ASSERT_EQ(seqOf({rec.data, rec.data + 4}), i);
    }
    EXPECT_EQ(s.queueFiles(), QStringList{kFirstQueue}) << "a new file before 3,200,000 bytes were passed";
    ASSERT_EQ(engine->readsendqueue(rec), 0);
    EXPECT_EQ(s.queueFiles(), (QStringList{kFirstQueue, kSecondQueue}));

    // Used up, the new one still empty: nothing to read, and never a third file.
    EXPECT_EQ(engine->readsendqueue(rec), 2);
    engine->newsendqueue();
    EXPECT_EQ(s.queueFiles(), (QStringList{kFirstQueue, kSecondQueue}));

    // A record in the new file: the old one goes, reading goes on at 0 of the new one.
    s.append(kSecondQueue, bytesOf({numbered(500000), numbered(500001)}));
    ASSERT_EQ(engine->readsendqueue(rec), 0);
    EXPECT_EQ(seqOf({rec.data, rec.data + 4}), 500000u);
    EXPECT_EQ(s.queueFiles(), QStringList{kSecondQueue});
    ASSERT_EQ(engine->readsendqueue(rec), 0);
    EXPECT_EQ(seqOf({rec.data, rec.data + 4}), 500001u);
    EXPECT_EQ(engine->readsendqueue(rec), 2);

    // A record still being written: 7, then read whole from the same place.
    const QByteArray next = bytesOf({numbered(500002)});
    // Twenty bytes are less than one record. The result 7 must leave the read position where it
    // is, or the next read would begin in the middle of this record.
    s.append(kSecondQueue, next.left(20));
    EXPECT_EQ(engine->readsendqueue(rec), 7);
    s.append(kSecondQueue, next.mid(20));
    ASSERT_EQ(engine->readsendqueue(rec), 0);
    EXPECT_EQ(seqOf({rec.data, rec.data + 4}), 500002u);
}

TEST(LinvarSendQueue, NewQueueFileNeverEmptiesAnExistingOne) {
    Setting s;
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(s.data), 0);
    std::lock_guard lock(engine->enginelock());
    // Only the file the counter names next is left, and it holds commands.
    s.append(kSecondQueue, bytesOf({numbered(7)}));
    ASSERT_TRUE(files::deleteFile(s.can + kFirstQueue));
    // The counter last gave 0000, so the next name would be 0001. That file exists already, so the
    // engine passes over it and makes 0002; emptying 0001 would have lost record 7.
    engine->newsendqueue();
    EXPECT_EQ(s.queueFiles(), (QStringList{kSecondQueue, QStringLiteral("QZ20SendCAN202603140002.CAN")}));
    EXPECT_EQ(files::fileSize(s.can + kSecondQueue), kRec);
    canmsg20 rec{};
    ASSERT_EQ(engine->readsendqueue(rec), 0);
    EXPECT_EQ(seqOf({rec.data, rec.data + 4}), 7u);
}

// The queue files lie beside a year of hourly files in a folder that changes about once an hour:
// the engine keeps what it last saw of the folder, and still sees every queue file come and go.
TEST(LinvarSendQueue, QueueInAFolderThatChangedLongAgo) {
    Setting s;
    ASSERT_TRUE(files::makeFolder(s.data + QStringLiteral("CAN-Data")));
    for (int k = 1; k <= 200; ++k) {
        const DateTimeParts d = decodeDateTime(kNow - k / 24.0);
        s.append(QString::asprintf("QZ3xCAN%04d%02d%02d%02d.CAN3", d.year, d.month, d.day, d.hour), {});
    }
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(s.data), 0);
    std::lock_guard lock(engine->enginelock());
    // Taken from the real clock and not from the pinned kNow, because the file system stamps the
    // folder with real time when its entries change.
    const TDateTime longAgo = fromUnixTime(std::int64_t(::time(nullptr)) - 3600);
    auto age = [&] { ASSERT_TRUE(files::setModificationTime(s.can, longAgo)); };
    canmsg20 rec{};
    auto next = [&]() -> std::int64_t {
        if (engine->readsendqueue(rec) != 0) return -1;
        return seqOf({rec.data, rec.data + 4});
    };

    // Creating or deleting a file renews the folder's modification time, but appending to an
    // existing one does not. After age() the folder looks untouched for an hour, so the records
    // appended next must be found without any hint from its time.
    age();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->readsendqueue(rec), 2);
    s.append(kFirstQueue, bytesOf({numbered(1), numbered(2)}));
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(engine->readsendqueue(rec), 2);

    // A second file (as at the size limit): the writers move on to it, the old one goes once used up.
    engine->newsendqueue();
    ASSERT_EQ(s.queueFiles(), (QStringList{kFirstQueue, kSecondQueue}));
    age();
    // The first file is used up and the second is still empty, so there is nothing to read and
    // both stay. The old file goes only once the second has a record.
    EXPECT_EQ(engine->readsendqueue(rec), 2);
    s.append(kSecondQueue, bytesOf({numbered(3)}));
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(s.queueFiles(), QStringList{kSecondQueue});
    age();
    EXPECT_EQ(engine->readsendqueue(rec), 2);
    engine->newsendqueue();  // one file: a new one is made
    EXPECT_EQ(s.queueFiles(), (QStringList{kSecondQueue, QStringLiteral("QZ20SendCAN202603140002.CAN")}));
    age();
    engine->newsendqueue();  // two: none
    EXPECT_EQ(s.queueFiles().size(), 2);
    s.append(QStringLiteral("QZ20SendCAN202603140002.CAN"), bytesOf({numbered(4)}));
    EXPECT_EQ(next(), 4);

    // The folder gone: no queue.
    for (const QString& f : files::listFolder(s.can, QStringLiteral("*"))) ASSERT_TRUE(files::deleteFile(s.can + f));
    // rmdir removes only an empty folder, hence the loop over all files before it. The result 1
    // for a missing folder differs from the 2 of a queue that is there but has nothing to read.
    ASSERT_TRUE(QDir().rmdir(s.can));
    EXPECT_EQ(engine->readsendqueue(rec), 1);
}

// Commands another program queues through its own front end reach the controller in their order.
TEST(LinvarSendProcess, RecordsOfAnotherProgramGoOutInOrder) {
    Setting s;
    constexpr std::uint32_t kCount = 150;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The child is forked before any thread runs here.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(go[1]);
        char c;
        // The child waits for one byte from the parent. If the parent gives up early, its write
        // end closes, the read returns 0 and the child ends with 3 instead of waiting for ever;
        // this works only because the child closed its own copy of that end. _exit runs no
        // destructors, so the child's copy of s cleans up nothing the parent still uses.
        if (::read(go[0], &c, 1) != 1) ::_exit(3);
        TQZFE fe;
        fe.init(s.data, 1);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> batch(1, 8);
        int left = batch(rng);
        for (std::uint32_t i = 0; i < kCount; ++i) {
            // left is counted down for each record, so a batch of 3 goes 2, 1, 0 and is flushed
            // with its third record. The second condition flushes the last record even if its
            // batch is not full. The fixed seed gives the same batch sizes on every run.
            const bool flush = --left == 0 || i + 1 == kCount;
            if (fe.writesendcan(numbered(i), flush) != 0) ::_exit(2);
            if (flush) {
                left = batch(rng);
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
            }
        }
        fe.shutdown();
        ::_exit(0);
    }
    ::close(go[0]);

    FakeController fake;
    ASSERT_TRUE(fake.start());
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    ASSERT_EQ(engine->startengine(s.data), 0);
    ASSERT_EQ(engine->setupport(1, entry(fake.port())), 0);
    engine->setroute(3, 1);
    ASSERT_TRUE(fake.waitForConnection(30s));
    ASSERT_TRUE(waitUntil([&] { return !engine->linkinfo(1).blocked; }, 30s));
    // The go signal comes last: starting the engine empties the queue, and a blocked link takes no
    // frames, so records written sooner could be lost.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fake.waitFor([](const auto& o) { return o.framesWithCmd(70).size() >= kCount; }, 20s));
    const auto got = fake.observed().framesWithCmd(70);
    // The wait also accepts more than kCount frames, so the exact count here catches records sent
    // twice. The loop then checks that each one sits in its own place.
    ASSERT_EQ(got.size(), std::size_t(kCount));
    for (std::uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(seqOf(got[i].data()), i) << "frame " << i;
        EXPECT_EQ(got[i].receiver(), 0x0307);
    }
    engine.reset();
    fake.stop();
}
