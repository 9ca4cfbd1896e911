/*
 * Checks the block transfer in both directions through files in a temporary folder, with the clock
 * pinned. For sending, the fixture plays the station: sendblock() puts a start frame into the
 * queue file, the test logs an acknowledgement to the CAN3 file, and a direct call of
 * SendPollerTimer() makes the sender read it and take its next step. For receiving, Frames writes
 * an old-form file record by record and receiveblock() reassembles the block from a given
 * position. Time passes only when a test moves the clock, so deadlines are exact and nothing
 * waits.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/Clock.h"
#include "setupeditor/QZ30BlockTrans.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using kavlo::testing::TempDir;
namespace kt = kavlo::testing;

namespace {

// TDateTime counts in days, so one second is 1/86400.
constexpr TDateTime kSecond = 1.0 / 86400.0;
const TDateTime kStart = encodeDateTime(2026, 12, 16, 10, 20, 0);
constexpr std::uint8_t kZone = 3;
constexpr std::uint8_t kDev = 5;

transblock namesblock(int len = 251) {
    transblock b{};
    b.kind = 0x80;
    b.len = std::uint8_t(len);
    b.zone = kZone;
    b.dev = kDev;
    // The whole payload is filled whatever len says, so bytes sent past len would show. The factor
    // 7 is odd, so the 256 values all differ and a shifted or swapped byte is noticed.
    for (int i = 0; i < 256; ++i) b.payload[i] = std::uint8_t(i * 7 + 3);
    return b;
}

std::vector<canmsg20> records(const QByteArray& bytes) {
    // The division drops an incomplete record at the end of the file.
    std::vector<canmsg20> r(std::size_t(bytes.size()) / sizeof(canmsg20));
    if (!r.empty()) std::memcpy(r.data(), bytes.constData(), r.size() * sizeof(canmsg20));
    return r;
}

struct BlockTransSend : ::testing::Test {
    // Declared first, so the clock is already pinned when the other members are built, and bt,
    // declared after fe, is destroyed before the fe it points to.
    kt::NowGuard pin{kStart};
    TempDir dir;
    TQZFE fe;
    std::unique_ptr<TBlockTrans> bt;
    QString queue;
    QString can3;
    std::uint32_t seed = 1;

    void SetUp() override {
        fe.init(dir.path(), 1);
        queue = dir.write(QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN"), {});
        bt = std::make_unique<TBlockTrans>(&fe);
        bt->QZ3xCAN1().init(dir.path(), 0);
        can3 = dir.path() + QStringLiteral("CAN-Data/") + kt::can3FileName(kStart);
        // An unrelated record makes the CAN3 file exist before the first sendblock(); without that
        // file a transfer fails at once, as BlockTransNoFiles shows.
        log(other());
    }
    void now(TDateTime t) { clock::setNow(t); }
    canmsg3x& other() {
        // One shared message, overwritten by the next call, so the caller has to log it before
        // asking for another. The growing seed makes the records differ.
        static canmsg3x m;
        kt::fillMessage(m, 30, clock::now(), seed++);
        return m;
    }
    void log(const canmsg3x& m) {
        kt::Can3Appender a(can3);
        ASSERT_TRUE(a.append(m));
    }
    // An acknowledgement as a station sends it, logged by the engine.
    void ack(std::uint8_t d2, std::uint8_t seq, std::uint8_t dev = kDev, std::uint8_t receiver = 0xFC,
             std::uint8_t zone = kZone) {
        static canmsg3x m;
        kt::fillMessage(m, 26 + 3, clock::now(), seed++);
        m.cmd = TBlockTrans::CmdAck;
        // With the defaults this is sender 0x0305 and receiver 0x03FC: zone in the high byte,
        // device in the low byte.
        m.sender = std::uint16_t(zone << 8 | dev);
        m.receiver = std::uint16_t(zone << 8 | receiver);
        // Sequence and sender tie the answer to a transfer. d2 is the answer itself: 0x11 accepts
        // the start frame, 0x21 the finished block.
        m.data[0] = zone;
        m.data[1] = seq;
        m.data[2] = d2;
        // Computed last, since the fields set above replace what fillMessage put there.
        m.chksum = kt::messageChecksum(m);
        log(m);
    }
    std::vector<canmsg20> queued() const { return records(kt::readFile(queue)); }
};

}  // namespace

TEST_F(BlockTransSend, Block251GoesAsStartDataAndEndTwice) {
    const transblock b = namesblock();
    ASSERT_TRUE(bt->sendblock(b));
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    EXPECT_TRUE(bt->SendPoller->isActive());
    std::vector<canmsg20> q = queued();
    ASSERT_EQ(q.size(), 1u);
    const canmsg20& s = q[0];
    EXPECT_EQ(s.command, 0xC8);
    EXPECT_EQ(s.zone, kZone);
    EXPECT_EQ(s.sender, 0xFC);
    EXPECT_EQ(s.dest, kDev);
    EXPECT_EQ(s.len, 6);
    EXPECT_EQ(s.prio, 5);
    EXPECT_EQ(s.flags, 1);
    EXPECT_EQ(s.time, 0.0);
    // In order: zone and sequence, which the end frame repeats, then mode 0x10, the block's kind,
    // 0 and the length.
    const std::uint8_t startdata[6] = {kZone, 1, 0x10, 0x80, 0, 251};
    EXPECT_EQ(0, std::memcmp(s.data, startdata, 6));

    // Nothing yet: still waiting.
    bt->SendPollerTimer();
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);

    ack(0x11, 1);
    bt->SendPollerTimer();
    q = queued();
    // The start frame, 26 data frames (25 of 10 bytes and one with the last byte) and the end
    // frame twice, 29 records in all.
    ASSERT_EQ(q.size(), 1u + 26u + 2u);
    std::uint16_t sum = 0;
    int at = 0;
    for (std::size_t i = 1; i <= 26; ++i) {
        const canmsg20& d = q[i];
        EXPECT_EQ(d.command, 0xCA);
        EXPECT_EQ(d.dest, 0xFF);
        EXPECT_EQ(d.prio, 9);
        EXPECT_EQ(d.zone, kZone);
        EXPECT_EQ(d.len, i == 26 ? 1 : 10);
        // `at` runs on across the frames, so their order is checked along with their contents.
        for (int k = 0; k < d.len; ++k, ++at) {
            EXPECT_EQ(d.data[k], b.payload[at]);
            sum = std::uint16_t(sum + b.payload[at]);
        }
    }
    EXPECT_EQ(at, 251);
    for (std::size_t i = 27; i <= 28; ++i) {
        const canmsg20& e = q[i];
        EXPECT_EQ(e.command, 0xCE);
        EXPECT_EQ(e.dest, kDev);
        EXPECT_EQ(e.len, 4);
        EXPECT_EQ(e.prio, 5);
        // The sum of the payload bytes goes out as 16 bits, high byte first.
        const std::uint8_t enddata[4] = {kZone, 1, std::uint8_t(sum >> 8), std::uint8_t(sum)};
        EXPECT_EQ(0, std::memcmp(e.data, enddata, 4));
    }
    // Each record carries its own place in the queue file.
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i].filepos, i * sizeof(canmsg20));
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);

    ack(0x21, 1);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Complete);
    EXPECT_FALSE(bt->SendPoller->isActive());
    EXPECT_EQ(queued().size(), 29u);
}

TEST_F(BlockTransSend, EmptyBlockHasNoDataFrames) {
    ASSERT_TRUE(bt->sendblock(namesblock(0)));
    ack(0x11, 1);
    bt->SendPollerTimer();
    const std::vector<canmsg20> q = queued();
    // The start frame and the two end frames; with no bytes to add up the sum is 0.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[1].command, 0xCE);
    EXPECT_EQ(q[1].data[2], 0);
    EXPECT_EQ(q[1].data[3], 0);
}

TEST_F(BlockTransSend, AcknowledgementsOfOtherTransfersAreIgnored) {
    ASSERT_TRUE(bt->sendblock(namesblock()));
    // The first three differ from the expected acknowledgement in one field each: device,
    // receiver, sequence.
    ack(0x11, 1, kDev + 1);        // another device
    ack(0x11, 1, kDev, 0xFB);      // to another receiver
    ack(0x11, 2);                  // another sequence
    ack(0x21, 1, kDev + 1);        // would fail the transfer were it ours
    bt->SendPollerTimer();
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    // The zone is not compared.
    ack(0x11, 1, kDev, 0xFC, kZone + 9);
    bt->SendPollerTimer();
    EXPECT_EQ(queued().size(), 29u);
}

TEST_F(BlockTransSend, WrongAcknowledgementFailsAtTheNextStep) {
    // Only 0x11 accepts a start frame; even 0x21, the right answer to a finished block, is refused
    // at this point.
    for (const std::uint8_t bad : {std::uint8_t(0x21), std::uint8_t(0x12), std::uint8_t(0)}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(bt->sendblock(namesblock()));
        // The transfers of this loop share one sender, so the sequence goes on from 1 to 2 and 3
        // and has to be read back each time.
        const std::uint8_t seq = bt->sequence();
        const std::size_t before = queued().size();
        ack(bad, seq);
        // The first poll reads the refusal but still reports Running; the second one turns it into
        // Failed and stops the poller. Callers therefore see a failure one tick late.
        bt->SendPollerTimer();
        EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
        bt->SendPollerTimer();
        EXPECT_EQ(bt->sendstatus(), TBlockTrans::Failed);
        EXPECT_FALSE(bt->SendPoller->isActive());
        // No data or end frame may follow a refused start.
        EXPECT_EQ(queued().size(), before);
    }
    // A refused block ack fails too.
    ASSERT_TRUE(bt->sendblock(namesblock()));
    // Both answers are in the log before the first poll: the start is accepted, then 0x22 arrives
    // where 0x21 is needed.
    ack(0x11, bt->sequence());
    ack(0x22, bt->sequence());
    bt->SendPollerTimer();
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Failed);
}

TEST_F(BlockTransSend, DeadlineCountsFromTheStart) {
    ASSERT_TRUE(bt->sendblock(namesblock()));
    // Late, but still inside the 4.32 s, so the data goes out. A limit restarted by this
    // acknowledgement would still be open at 4.4 s, and the polls below would not end in Failed.
    now(kStart + 4.0 * kSecond);
    ack(0x11, 1);
    bt->SendPollerTimer();
    EXPECT_EQ(queued().size(), 29u);
    // 4.32 s after the start, though only 0.4 s after the start acknowledgement.
    now(kStart + 4.4 * kSecond);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Failed);
}

TEST_F(BlockTransSend, AckReadJustAfterTheDeadlineStillCompletes) {
    ASSERT_TRUE(bt->sendblock(namesblock()));
    ack(0x11, 1);
    bt->SendPollerTimer();
    // The time is already up when the acknowledgement is read, yet both meet in the same poll and
    // the acknowledgement wins.
    now(kStart + 4.5 * kSecond);
    ack(0x21, 1);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Complete);
    // And the next request runs normally.
    ASSERT_TRUE(bt->sendblock(namesblock(5)));
    // The new transfer has the next sequence and its own deadline, counted from the moved clock;
    // nothing of the expired one may fail it.
    EXPECT_EQ(bt->sequence(), 2);
    ack(0x11, 2);
    bt->SendPollerTimer();
    ack(0x21, 2);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Complete);
}

TEST_F(BlockTransSend, NoStartAcknowledgementFailsByTheDeadline) {
    ASSERT_TRUE(bt->sendblock(namesblock()));
    // Just inside the limit. Had this poll already found the time up, the poll at 4.33 s would
    // report Failed instead of Running.
    now(kStart + 4.3 * kSecond);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    now(kStart + 4.33 * kSecond);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    bt->SendPollerTimer();
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Failed);
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(BlockTransSend, RequestWhileRunningIsRefused) {
    ASSERT_TRUE(bt->sendblock(namesblock()));
    transblock other = namesblock(9);
    other.dev = 77;
    // A refused request uses up no sequence number and must leave the running block alone.
    EXPECT_FALSE(bt->sendblock(other));
    EXPECT_EQ(bt->sequence(), 1);
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    ack(0x11, 1);
    bt->SendPollerTimer();
    const std::vector<canmsg20> q = queued();
    // Still the 29 records of the 251-byte block; the refused one of 9 bytes would have made 4.
    ASSERT_EQ(q.size(), 29u);
    for (const canmsg20& r : q) EXPECT_NE(r.dest, 77);
}

TEST(BlockTransNoFiles, NoCan3FileFailsAtOnceAndSequenceWraps) {
    kt::NowGuard pin{kStart};
    TempDir dir;
    TQZFE fe;
    fe.init(dir.path(), 1);
    const QString queue = dir.write(QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN"), {});
    TBlockTrans bt(&fe);
    bt.QZ3xCAN1().init(dir.path(), 0);
    EXPECT_EQ(bt.sendstatus(), TBlockTrans::None);
    // sendblock() accepts the request and returns true, but the status is Failed straight away and
    // the poller stays off. The sequence advances all the same and, being one byte, is back at 0
    // after the 256th call.
    for (int n = 1; n <= 256; ++n) {
        ASSERT_TRUE(bt.sendblock(namesblock()));
        ASSERT_EQ(bt.sendstatus(), TBlockTrans::Failed);
        ASSERT_FALSE(bt.SendPoller->isActive());
        ASSERT_EQ(bt.sequence(), n % 256);
    }
    // Not even a start frame may be queued when no acknowledgement could be read.
    EXPECT_TRUE(kt::readFile(queue).isEmpty());
}

// --- receive from old-form files ---

namespace {

const TDateTime kHour = encodeDateTime(2026, 3, 5, 7);
constexpr std::uint16_t kAddr = 0x0207;  // CC 2, device 7

// Builds the frames of one block as device 7 of zone 2 sends them. Each rec() moves the time on by
// a second, so records have to be added in the order they are made to keep the file in time order;
// the first one lies 61 s after the hour.
struct Frames {
    kt::OldFormFileBuilder file;
    TDateTime t = kHour + 60 * kSecond;

    canmsg20 rec(std::uint8_t cmd, std::uint8_t dest, std::uint8_t prio, std::initializer_list<int> data) {
        canmsg20 r{};
        r.zone = kAddr >> 8;
        r.sender = kAddr & 0xFF;
        r.dest = dest;
        r.command = cmd;
        r.prio = prio;
        r.flags = 1;
        r.len = std::uint8_t(data.size());
        int i = 0;
        for (int d : data) r.data[i++] = std::uint8_t(d);
        t += kSecond;
        r.time = t;
        return r;
    }
    std::int64_t start(std::uint8_t kind = 0x61, int len = 15, std::uint8_t mode = 0x10) {
        // Bytes 2 and 9 identify the block, and its end frame must repeat them. The result is the
        // record's position in the file, which receiveblock() takes as its starting point.
        return file.add(rec(0xC8, 0xFC, 5, {2, 9, mode, kind, 0, len}));
    }
    // Data frames of `bytes`, 10 to a frame; returns their sum.
    std::uint16_t data(const std::vector<std::uint8_t>& bytes, std::uint8_t dest = 0xFF) {
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < bytes.size(); i += 10) {
            canmsg20 r = rec(0xCA, dest, 9, {});
            // 15 bytes make one frame of 10 and one of 5.
            r.len = std::uint8_t(std::min<std::size_t>(10, bytes.size() - i));
            for (int k = 0; k < r.len; ++k) {
                r.data[k] = bytes[i + std::size_t(k)];
                sum = std::uint16_t(sum + r.data[k]);
            }
            file.add(r);
        }
        return sum;
    }
    void end(std::uint16_t sum, std::uint8_t dest = 0xFC, int id0 = 2, int id1 = 9) {
        // The defaults match start(); another id0 or id1 makes the end of a different block.
        file.add(rec(0xCE, dest, 5, {id0, id1, sum >> 8, sum & 0xFF}));
    }
};

std::vector<std::uint8_t> bytes(int n, int seed = 1) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    // The step 13 is odd, so no value repeats within 256 bytes; another seed gives bytes that
    // differ at each position.
    for (int i = 0; i < n; ++i) v[std::size_t(i)] = std::uint8_t(i * 13 + seed);
    return v;
}

struct BlockTransReceive : ::testing::Test {
    kt::NowGuard pin{kHour + 0.5};
    TempDir dir;
    TQZFE fe;
    TBlockTrans bt{&fe};
    void SetUp() override { fe.init(dir.path(), 1); }
    void put(const Frames& f) {
        // The name depends only on kHour, so the cases of a loop all go to the same file name.
        dir.write(QStringLiteral("CAN-Data/") + kt::oldFormFileName(kHour), f.file.bytes());
    }
    transblock receive(std::int64_t at, std::uint8_t kind = 0x61, TDateTime endtime = kHour + 1.0 / 24,
                       std::int64_t endpos = 1 << 20) {
        // The search time lies 30 s after the hour, before the first record at 61 s. The default
        // bounds, a full hour and 1 MiB, lie beyond what these tests write.
        return bt.receiveblock(kind, kAddr, kHour + 30 * kSecond, at, endtime, endpos);
    }
};

bool allzero(const transblock& b) {
    // A rejected start must give a wholly zero block, so the entire struct is compared and not
    // just ok.
    static const transblock zero{};
    return std::memcmp(&b, &zero, sizeof b) == 0;
}

}  // namespace

TEST_F(BlockTransReceive, AssemblesTheBlockBetweenOtherRecords) {
    Frames f;
    f.file.add(f.rec(0x10, 0xFC, 5, {1}));
    const std::int64_t at = f.start(0x61, 15);
    f.file.add(f.rec(0xCA, 0xFF, 6, {99, 99}));  // other priorities are not the block's
    f.file.add(f.rec(0xCA, 0xFF, 8, {99}));
    const std::vector<std::uint8_t> payload = bytes(15);
    // Right command, destination and priority, but sent by device 8 instead of 7.
    canmsg20 foreign = f.rec(0xCA, 0xFF, 9, {98});
    foreign.sender = 8;
    f.file.add(foreign);
    const std::uint16_t sum = f.data(payload);
    // Its wrong sum would cost the block its ok if the identification bytes were not compared.
    f.end(std::uint16_t(sum + 1), 0xFC, 2, 10);  // another block's end
    f.end(sum);
    put(f);

    const transblock b = receive(at);
    EXPECT_EQ(b.ok, 1);
    EXPECT_EQ(b.kind, 0x61);
    EXPECT_EQ(b.len, 15);
    EXPECT_EQ(b.zone, 2);
    // The zone is filled in from the address, while dev stays 0 although the sender is device 7.
    EXPECT_EQ(b.dev, 0);
    EXPECT_EQ(0, std::memcmp(b.payload, payload.data(), 15));
    EXPECT_EQ(b.payload[15], 0);
}

TEST_F(BlockTransReceive, StartFrameMustMatch) {
    struct Case {
        const char* what;
        std::uint8_t cmd, kind, zone, sender;
    } cases[] = {
        {"command", 0xC9, 0x61, 2, 7},
        {"kind", 0xC8, 0x60, 2, 7},
        {"zone", 0xC8, 0x61, 3, 7},
        {"sender", 0xC8, 0x61, 2, 8},
    };
    // Each case spoils one field of the start frame; data, sum and end frame are correct, so only
    // that field can cause the rejection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        canmsg20 s = f.rec(c.cmd, 0xFC, 5, {2, 9, 0x10, c.kind, 0, 5});
        s.zone = c.zone;
        s.sender = c.sender;
        const std::int64_t at = f.file.add(s);
        f.end(f.data(bytes(5)));
        put(f);
        EXPECT_TRUE(allzero(receive(at)));
    }
    // No record at all there.
    EXPECT_TRUE(allzero(receive(64 * 32)));
}

TEST_F(BlockTransReceive, EndsWithoutOkWhenTheBlockIsIncomplete) {
    Frames f;
    // 30 bytes are announced, 20 arrive and no end frame follows. len keeps the announced value,
    // so only ok tells that the block is incomplete.
    const std::int64_t at = f.start(0x61, 30);
    f.data(bytes(20));
    put(f);
    const transblock b = receive(at);
    EXPECT_EQ(b.ok, 0);
    EXPECT_EQ(b.len, 30);
    EXPECT_EQ(0, std::memcmp(b.payload, bytes(20).data(), 20));
}

TEST_F(BlockTransReceive, BadSumKeepsTheAssembledBlock) {
    Frames f;
    const std::int64_t at = f.start(0x60, 12);
    const std::uint16_t sum = f.data(bytes(12));
    // Flips a bit in the high byte only, so comparing just the low byte would accept the block.
    f.end(std::uint16_t(sum ^ 0x100));
    put(f);
    const transblock b = receive(at, 0x60);
    EXPECT_EQ(b.ok, 0);
    EXPECT_EQ(b.payload[11], bytes(12)[11]);
}

TEST_F(BlockTransReceive, MoreThan256BytesWrapAround) {
    Frames f;
    // 255 bytes are announced but 270 follow in 27 frames. The announced length does not end the
    // assembly; the end frame does.
    const std::int64_t at = f.start(0x61, 255);
    const std::vector<std::uint8_t> payload = bytes(270);
    f.end(f.data(payload));
    put(f);
    const transblock b = receive(at);
    EXPECT_EQ(b.ok, 1);  // the sum covers all 270 bytes
    for (int i = 0; i < 256; ++i) {
        const int last = i < 270 - 256 ? i + 256 : i;
        ASSERT_EQ(b.payload[i], payload[std::size_t(last)]) << i;
    }
}

TEST_F(BlockTransReceive, DataFramesToTheStartDestinationWithoutMode10) {
    Frames f;
    const std::int64_t at = f.start(0x61, 10, 0x00);
    // Mode 0x00 ties the data frames to the start frame's destination 0xFC. Seed 50 gives these
    // other bytes, which would spoil both payload and sum if they were taken.
    f.data(bytes(10, 50));           // to 0xFF: not this block's
    const std::uint16_t sum = f.data(bytes(10), 0xFC);
    f.end(sum);
    put(f);
    const transblock b = receive(at);
    EXPECT_EQ(b.ok, 1);
    EXPECT_EQ(0, std::memcmp(b.payload, bytes(10).data(), 10));
}

TEST_F(BlockTransReceive, StopsPastBothEndBounds) {
    Frames f;
    const std::int64_t at = f.start(0x61, 10);
    const std::uint16_t sum = f.data(bytes(10));
    // Leaves a gap: the data frame lies 62 s after the hour, the end frame at 163 s. After end(),
    // f.t is the end frame's own time.
    f.t += 100 * kSecond;
    f.end(sum);
    put(f);
    const std::int64_t endpos = at + 32;  // the data frame; the end frame lies past it
    // The end frame is 50 s past the time bound and also past endpos, so it is not used.
    EXPECT_EQ(receive(at, 0x61, f.t - 50 * kSecond, endpos).ok, 0);
    // Past the position only, or the time only: still read on.
    EXPECT_EQ(receive(at, 0x61, f.t, endpos).ok, 1);
    EXPECT_EQ(receive(at, 0x61, f.t - 50 * kSecond, 1 << 20).ok, 1);
}

TEST_F(BlockTransReceive, DamagedRecordEndsTheSearch) {
    // A record that does not sit where it says, then one of another hour: the reader gives the last
    // good record again and again, so the search must end rather than append it for ever.
    for (int damage = 0; damage < 2; ++damage) {
        SCOPED_TRACE(damage);
        Frames f;
        const std::int64_t at = f.start(0x61, 20);
        f.data(bytes(10));
        canmsg20 bad = f.rec(0xCA, 0xFF, 9, {1, 2, 3});
        if (damage == 0) {
            // The record claims position 12345 instead of the place where it is stored.
            bad.filepos = 12345;
            f.file.add(bad, true);
        } else {
            // A day too early for the file of this hour.
            bad.time = kHour - 1.0;
            f.file.add(bad);
        }
        f.end(f.data(bytes(10)));
        put(f);
        const transblock b = receive(at);
        EXPECT_EQ(b.ok, 0);
        // The 10 bytes before the damaged record are kept.
        EXPECT_EQ(0, std::memcmp(b.payload, bytes(10).data(), 10));
    }
}
