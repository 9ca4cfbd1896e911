// CAN scan 2's device status decoder and thread: records after each message, queued queries and
// pings, mail triggers, redirect marks, tube switches and the jump past damaged records.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controlcentre/QZ30CANscan2Thread.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TzGuard;
using kavlo::testing::waitUntil;

namespace {

// The program's clock is held at this moment in every test here. The queue file in SetUp carries
// the same day and hour in its name, so the two have to change together.
const TDateTime kNow = encodeDateTime(2024, 3, 5, 14, 30, 0);
const TDateTime kOld = kNow - 1.0 / 24.0 / 2.0;  // half an hour before now: never fresh
// TDateTime counts in days, so one second is 1/86400.
constexpr TDateTime kSecond = 1.0 / 86400.0;

struct Msg {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint8_t cmd;
    std::vector<std::uint8_t> data;
    // The half-hour-old default keeps a message from queueing a version query of its own. A test
    // that counts queries has to pass kNow or a time close to it.
    TDateTime time = kOld;
    std::uint8_t flags = 0;
};

// The message as the reader would leave it: bytes past the data length hold leftovers.
void fill(canmsg3x& m, const Msg& x) {
    // Only the 26 header bytes are cleared. The data area is filled with 0xAA instead, so a
    // decoder that reads past the data length stores 0xAA where a case expects 0 or 0xFF, and the
    // case fails.
    std::memset(&m, 0, 26);
    std::memset(m.data, 0xAA, 64);
    // The length counts header and data together: the three data bytes of kAnnounce3 give 29.
    m.len = std::uint16_t(26 + x.data.size());
    m.kind = 1;
    m.flags = x.flags;
    m.rxtime = x.time;
    m.sender = x.sender;
    m.receiver = x.receiver;
    m.cmd = x.cmd;
    m.prio = 5;
    std::memcpy(m.data, x.data.data(), x.data.size());
    m.ccnr = 1;
}

// A message for the hourly files, with its checksum.
canmsg3x* fileMessage(const Msg& x) {
    // One buffer per thread, overwritten by the next call. The returned pointer is good only until
    // then, so a caller turns it into bytes before it asks for another message.
    static thread_local std::unique_ptr<canmsg3x> buf(new canmsg3x);
    kavlo::testing::fillMessage(*buf, std::uint16_t(26 + x.data.size()), x.time);
    buf->flags = x.flags;
    buf->sender = x.sender;
    buf->receiver = x.receiver;
    buf->cmd = x.cmd;
    std::memcpy(buf->data, x.data.data(), x.data.size());
    // Computed last, once the header fields and the data are in place. Changing a field after this
    // line would make the record a damaged one.
    buf->chksum = kavlo::testing::messageChecksum(*buf);
    return buf.get();
}

// The lock is there because a resumed scan works on its own thread while the test reads on
// another.
struct MailSink : MailTriggerSink {
    std::mutex mutex;
    std::vector<int> kinds;
    void errortrigger(int kind) override {
        std::lock_guard lock(mutex);
        kinds.push_back(kind);
    }
    // Hands over what has come since the last call and leaves the list empty, so each step of a
    // test sees only its own mails.
    std::vector<int> take() {
        std::lock_guard lock(mutex);
        return std::exchange(kinds, {});
    }
};

struct Bottle {
    std::uint16_t address;
    std::uint16_t bottle;
    TDateTime time;
};
// This one has no lock: the test that reads it uses feed(), which runs the handlers on the test's
// own thread.
struct BottleRecorder : BottleSink {
    std::vector<Bottle> bottles;
    void writebottle(std::uint16_t address, std::uint16_t bottle, TDateTime time) override {
        bottles.push_back({address, bottle, time});
    }
};

// Zone 3's messages leave no records until the scan has seen this one, so most tests feed it
// first. A new CANscan2 has to be told again.
const Msg kAnnounce3{0x0300, 0x0300, 164, {17, 3, 0}};

// Members are destroyed in reverse order. The scan refers to fe, mail and bottles, so it is
// declared after them, and dir comes first so that the folder outlasts everything that works in
// it.
class Scan2Rig : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    TzGuard tz{"UTC0"};
    QString data;
    QString canFolder;
    QString queuePath;
    MailSink mail;
    BottleRecorder bottles;
    std::unique_ptr<TQZFE> fe;
    std::unique_ptr<CANscan2> scan;

    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        // Later code appends file names straight to data and canFolder, so both have to end with a
        // separator.
        data = dir.mkdir(QStringLiteral("data"));
        canFolder = dir.mkdir(QStringLiteral("data/CAN-Data"));
        // The queue file exists and is empty from the start, so a test can cut it back to zero
        // length and count the queries that follow.
        queuePath = dir.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202403051400.CAN"), QByteArray());
        // Set before the scan exists, because the age of a message is judged against this clock.
        clock::setNow(kNow);
        fe = std::make_unique<TQZFE>();
        fe->init(data, 1);
        ASSERT_EQ(fe->createstatusfiles(), 0);
        ASSERT_EQ(fe->createprogfile(), 0);
        // The tube switch devices are static and outlive each scan. Without this call a device
        // left by an earlier test would have its marks cleared in this one.
        CANscan2::resettubeswitchdevices();
        scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
    }
    void TearDown() override {
        scan.reset();  // the scan stops before the files close
        fe->shutdown();
        fe.reset();
        // Gives the clock back to real time, as the fixed time would otherwise stay for tests
        // outside this rig.
        clock::setNow(std::nullopt);
    }

    // Puts the message straight into the scan's own buffer and runs the handlers before returning.
    // Files, checksums and the thread are left out, so records and queue can be checked on the
    // next line. It must not be used while the scan's thread is running, as both would work on the
    // same buffer.
    void feed(const Msg& m) {
        fill(scan->currentmsg(), m);
        scan->handlemessage();
    }
    void feed(const std::vector<Msg>& ms) {
        for (const Msg& m : ms) feed(m);
    }

    // The index selects the record to read. The result is the raw bytes, so tests name byte
    // offsets; bytes 0 and 1 are the address itself. EXPECT is used because an ASSERT cannot stand
    // in a function that returns a value.
    QByteArray status(std::uint16_t address) {
        qzstatus r{};
        r.index = address;
        EXPECT_EQ(fe->readstatus(r), 0);
        return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
    }
    QByteArray status2(std::uint16_t address) {
        qzstatus2 r{};
        r.index = address;
        EXPECT_EQ(fe->readstatus2(r), 0);
        return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
    }
    // Changes one byte behind the scan's back: the record is read and written through fe, and its
    // other bytes go back as they were.
    void putstatus(std::uint16_t address, int offset, std::uint8_t value) {
        qzstatus r{};
        r.index = address;
        ASSERT_EQ(fe->readstatus(r), 0);
        reinterpret_cast<std::uint8_t*>(&r)[offset] = value;
        ASSERT_EQ(fe->writestatus(r), 0);
    }
    std::vector<canmsg20> queued() {
        QFile f(queuePath);
        std::vector<canmsg20> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QByteArray b = f.readAll();
        // Takes whole records only; an incomplete one at the end of the file is left out.
        for (qsizetype at = 0; at + qsizetype(sizeof(canmsg20)) <= b.size(); at += sizeof(canmsg20)) {
            canmsg20 r;
            std::memcpy(&r, b.constData() + at, sizeof r);
            out.push_back(r);
        }
        return out;
    }
    int queuedCommands(std::uint8_t cmd) {
        int n = 0;
        for (const canmsg20& r : queued()) n += r.command == cmd;
        return n;
    }
};

// Reads up to eight bytes as a little-endian number on the machines this runs on: 34 12 with width
// 2 gives 0x1234. The unused upper bytes stay 0. There is no bounds check, so offset plus width
// must lie inside the record.
std::uint64_t field(const QByteArray& rec, int offset, int width) {
    std::uint64_t v = 0;
    std::memcpy(&v, rec.constData() + offset, std::size_t(width));
    return v;
}
// Lets a time stand in an integer expectation and compares it bit for bit, without any tolerance.
std::uint64_t bitsOf(TDateTime t) {
    std::uint64_t v;
    std::memcpy(&v, &t, sizeof v);
    return v;
}

// ---- the decoder's commands ----

struct Expect {
    int file;  // 1 status, 2 status2
    std::uint16_t address;
    int offset;
    // At most 8, the size of the number field() fills.
    int width;
    std::uint64_t value;
};
// One row of the table: the messages are fed in order after a fresh announcement of zone 3, and
// the records are checked only after the last of them.
struct DecoderCase {
    const char* name;
    // How data maps to words, by example. Command 10 with {1, 2, 3, 254, 4} stores 0x04030102,
    // from the top d4, d2, d0, d1. Command 2 stores d1 and d2 as 0x1234 at byte 76, and 152 then
    // replaces only the low byte, giving 0x1277. 70/4 puts its last three bytes behind 0x46, so
    // {4, 1, 2, 3, 4, 5, 6} gives 0x46040506; with four bytes, {4, 1, 2, 3} gives 0x45020320.
    std::vector<Msg> messages;
    // Byte 2 of a status record turns 1 when the scan writes it, so a 0 there proves that nothing
    // was written. The row for command 10 from the zone controller looks at place 4 of 0x0300
    // instead (bytes 104 and 248), because the announcement has already written that record.
    std::vector<Expect> expects;
};

// Places in the first file: place p has a 4-byte word at 88 + 4p and an 8-byte time at 216 + 8p.
// The 32 words end where the times begin (88 + 128 = 216), and the times end at 472, the size of
// the record. Place 31 is thus at 212 and 464. In the second file the blocks of command 70 take 24
// bytes each from byte 25, so block 2, part 6 starts at 25 + 48 + 6 = 79.
TEST_F(Scan2Rig, Scan2DecoderCommandsAsTable) {
    const TDateTime t = kOld;
    // Two rows work bit by bit. 155/56 with 0x80, 0x05 is the word 0x8005: bits 0, 2 and 15 are
    // set, so those places get 0x01000000, and a clear bit such as 1 gives 0xFFFFFFFF. For 155/0,
    // parameter 17 sets bit 1, parameter 23 sets bit 7 for any value but 0 (here 3), and parameter
    // 16 with 0 leaves bit 0 clear: 0x02 + 0x80 = 0x82.
    const std::vector<DecoderCase> cases = {
        {"2 from the device",
         {{0x0312, 0x0300, 2, {0x41, 0x12, 0x34, 0x07, 0x09}}},
         {{1, 0x0312, 2, 1, 1},
          {1, 0x0312, 3, 1, 0x41},
          {1, 0x0312, 4, 1, 0x07},
          {1, 0x0312, 5, 1, 0x09},
          {1, 0x0312, 6, 1, 0},
          {1, 0x0312, 76, 4, 0x1234},
          {1, 0x0312, 88, 4, 0}}},
        {"2 with d4 = 0 tops all carriers",
         {{0x0312, 0x0300, 2, {0x41, 0, 1, 0, 0}}},
         {{1, 0x0312, 5, 1, 0}, {1, 0x0312, 88, 4, 0xFF000000}, {1, 0x0312, 88 + 124, 4, 0xFF000000}}},
        {"73 short: third byte 0xFF, carriers topped, no leftovers read",
         {{0x0312, 0x0300, 73, {0x01, 0x00, 0x05}}},
         {{1, 0x0312, 3, 1, 1},
          {1, 0x0312, 4, 1, 0},
          {1, 0x0312, 5, 1, 0xFF},
          {1, 0x0312, 88, 4, 0xFF000000},
          {1, 0x0312, 76, 4, 5}}},
        {"2 short with bit 0x40 keeps carriers",
         {{0x0312, 0x0300, 2, {0x40, 0, 0}}},
         {{1, 0x0312, 5, 1, 0xFF}, {1, 0x0312, 88, 4, 0}}},
        {"2 and 73 from the zone controller count errors of the receiver",
         {{0x0300, 0x0012, 73, {1}}, {0x0300, 0x0312, 2, {1}}},
         {{1, 0x0312, 6, 1, 2}, {1, 0x0312, 3, 1, 0}}},
        {"2 from device 240 writes the record back unchanged",
         {{0x03F0, 0x0300, 2, {0x55}}},
         {{1, 0x03F0, 2, 1, 1}, {1, 0x03F0, 3, 1, 0}}},
        {"3", {{0x0312, 0x0300, 3, {0x21}}}, {{1, 0x0312, 12, 2, 0x21}}},
        {"5 from the zone controller, then from the device",
         {{0x0300, 0x0312, 5, {40}}, {0x0312, 0x0300, 5, {0x08}}},
         {{2, 0x0312, 5, 1, 0}, {2, 0x0312, 7, 1, 1}, {1, 0x0312, 88 + 31 * 4, 4, 0xFF000000}}},
        {"10 with place 254 goes to place 31",
         {{0x0312, 0x0300, 10, {0x01, 0x02, 0x03, 254, 0x04}, t}},
         {{1, 0x0312, 88 + 31 * 4, 4, 0x04030102}, {1, 0x0312, 216 + 31 * 8, 8, bitsOf(t)}}},
        {"10 with place 40 writes nothing",
         {{0x0312, 0x0300, 10, {0x01, 0x02, 0x03, 40, 0x04}}},
         {{1, 0x0312, 2, 1, 0}}},
        {"10 from the zone controller writes nothing",
         {{0x0300, 0x0312, 10, {0x01, 0x02, 0x03, 4, 0x04}}},
         {{1, 0x0300, 88 + 16, 4, 0}, {1, 0x0300, 216 + 4 * 8, 8, 0}}},
        {"20 from the zone controller with bit 0x10",
         {{0x0300, 0x0312, 20, {0x10}}},
         {{2, 0x0312, 5, 1, 1}, {2, 0x0312, 8, 1, 1}}},
        {"29 with one data byte is sub-code 0",
         {{0x0312, 0x0300, 29, {5}, t}},
         {{1, 0x0312, 88 + 5 * 4, 4, 0xFF000000}, {1, 0x0312, 216 + 5 * 8, 8, bitsOf(t)}}},
        {"29 with d1 = 1 writes nothing", {{0x0312, 0x0300, 29, {5, 1}}}, {{1, 0x0312, 2, 1, 0}}},
        {"29 with place 40 writes nothing", {{0x0312, 0x0300, 29, {40, 0}}}, {{1, 0x0312, 2, 1, 0}}},
        {"50 goes to the zone record",
         {{0x0312, 0x0300, 50, {7, 8, 9}}},
         {{1, 0x03FE, 2, 1, 1},
          {1, 0x03FE, 3, 1, 7},
          {1, 0x03FE, 4, 1, 9},
          {1, 0x03FE, 75, 1, 8},
          {2, 0x03FE, 6, 1, 7},
          {1, 0x0312, 2, 1, 0}}},
        {"70/4 long: version and bytes 25 to 30",
         {{0x0312, 0x0300, 70, {4, 1, 2, 3, 4, 5, 6}}},
         {{2, 0x0312, 20, 4, 0x46040506}, {2, 0x0312, 25, 6, 0x060504030201}}},
        {"70/4 with five bytes and d1 > 7",
         {{0x0312, 0x0300, 70, {4, 8, 2, 3, 4}}},
         {{2, 0x0312, 20, 4, 0x46020304}}},
        {"70/4 with four bytes", {{0x0312, 0x03FC, 70, {4, 1, 2, 3}}}, {{2, 0x0312, 20, 4, 0x45020320}}},
        {"70/4 to another device keeps the version",
         {{0x0312, 0x0305, 70, {4, 1, 2, 3, 4, 5, 6}}},
         {{2, 0x0312, 20, 4, 0}, {1, 0x0312, 2, 1, 1}}},
        {"70/18 of kind 17 into block 2, part 6",
         {{0x0312, 0x0300, 70, {18, 1, 17, 3, 4, 5, 6}}},
         {{2, 0x0312, 25 + 2 * 24 + 6, 6, 0x060504031101}, {2, 0x0312, 25 + 2 * 24, 6, 0}}},
        {"70/15 of an unknown kind into block 7, part 18",
         {{0x0312, 0x0300, 70, {15, 1, 99, 3, 4, 5, 6}}},
         {{2, 0x0312, 25 + 7 * 24 + 18, 6, 0x060504036301}}},
        {"70/16 of kind 0 also sets the version",
         {{0x0312, 0x0300, 70, {16, 9, 0, 0, 7, 8, 9}}},
         {{2, 0x0312, 25, 6, 0x090807000009}, {2, 0x0312, 20, 4, 0x46070809}}},
        {"152",
         {{0x0312, 0x0300, 2, {0, 0x12, 0x34}}, {0x0312, 0x0300, 152, {0x77}}},
         {{1, 0x0312, 76, 4, 0x1277}}},
        {"155/0 parameter 0", {{0x0312, 0x0300, 155, {0, 0, 0x34, 0x12}}}, {{1, 0x0312, 8, 2, 0x1234}}},
        {"155/0 parameter 2", {{0x0312, 0x0300, 155, {0, 2, 0x34, 0x12}}}, {{1, 0x0312, 16, 2, 0x1234}}},
        {"155/0 parameter 33", {{0x0312, 0x0300, 155, {0, 33, 0x34, 0x12}}}, {{1, 0x0312, 24, 2, 0x1234}}},
        {"155/0 parameter 39", {{0x0312, 0x0300, 155, {0, 39, 0x34, 0x12}}}, {{1, 0x0312, 48, 2, 0x1234}}},
        {"155/0 parameter 49", {{0x0312, 0x0300, 155, {0, 49, 0x34, 0x12}}}, {{1, 0x0312, 60, 2, 0x1234}}},
        {"155/0 parameter 64",
         {{0x0312, 0x0300, 155, {0, 64, 0x11, 0, 0x22, 0x33}}},
         {{1, 0x0312, 64, 1, 0x11}, {1, 0x0312, 66, 2, 0x2233}}},
        {"155/0 parameters 16 to 23 are bits of the word at 68",
         {{0x0312, 0x0300, 155, {0, 17, 1}},
          {0x0312, 0x0300, 155, {0, 23, 3}},
          {0x0312, 0x0300, 155, {0, 16, 0}}},
         {{1, 0x0312, 68, 2, 0x0082}}},
        {"155/0 parameter 80 goes to the zone record",
         {{0x0312, 0x0300, 155, {0, 80, 0x34, 0x12}}},
         {{1, 0x03FE, 8, 2, 0x1234}, {1, 0x03FE, 2, 1, 1}, {1, 0x0312, 2, 1, 0}, {1, 0x00C0, 2, 1, 0}}},
        {"155/2 with d2 = 4 counts an error of device d1",
         {{0x0300, 0x0300, 155, {2, 0x15, 4}}, {0x0300, 0x0300, 155, {2, 0x15, 3}}},
         {{1, 0x0315, 6, 1, 1}}},
        {"155/56 fills places 0 to 15",
         {{0x0312, 0x0300, 155, {56, 0x80, 0x05}}},
         {{1, 0x0312, 88, 4, 0x01000000},
          {1, 0x0312, 92, 4, 0xFFFFFFFF},
          {1, 0x0312, 96, 4, 0x01000000},
          {1, 0x0312, 88 + 15 * 4, 4, 0x01000000},
          {1, 0x0312, 88 + 16 * 4, 4, 0}}},
        {"155/67", {{0x0312, 0x0300, 155, {67, 0x12, 0x34}}}, {{1, 0x0312, 74, 2, 0x1234}}},
        {"155/48 writes back unchanged", {{0x0312, 0x0300, 155, {48, 1}}}, {{1, 0x0312, 2, 1, 1}}},
        {"155 of another sub-code writes nothing", {{0x0312, 0x0300, 155, {99, 1}}}, {{1, 0x0312, 2, 1, 0}}},
        {"164 of another zone announces it",
         {{0x0300, 0x0300, 164, {32, 5, 0}}, {0x0512, 0x0500, 3, {9}}, {0x0612, 0x0600, 3, {9}}},
         {{1, 0x0512, 12, 2, 9}, {1, 0x0612, 2, 1, 0}}},
    };
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from blank records and reset tables, so rows can be added or moved
        // without affecting each other. The announcement has to come after the resets.
        ASSERT_EQ(fe->createstatusfiles(), 0);
        CANscan2::resettubeswitchdevices();
        scan->resettables();
        feed(kAnnounce3);
        feed(c.messages);
        for (const Expect& e : c.expects) {
            const QByteArray rec = e.file == 1 ? status(e.address) : status2(e.address);
            // EXPECT, not ASSERT, so that one run shows every wrong offset of a row.
            EXPECT_EQ(field(rec, e.offset, e.width), e.value)
                << "file " << e.file << " address " << std::hex << e.address << " offset " << std::dec
                << e.offset;
        }
    }
}

TEST_F(Scan2Rig, Scan2CommandWithoutRowIsSwitchedOffAfterItsFirstAppearance) {
    feed(kAnnounce3);
    // A command without a handler row is still on at the start; it takes one such message to
    // switch it off.
    EXPECT_TRUE(scan->handlerenabled(CANscan2::HandlerStatus, 12));
    feed({0x0312, 0x0300, 12, {1}});
    EXPECT_FALSE(scan->handlerenabled(CANscan2::HandlerStatus, 12));
    // Byte 2 is still 0, so the unknown command left no record either.
    EXPECT_EQ(field(status(0x0312), 2, 1), 0u);
    // Known commands stay on, whatever their rows do.
    feed({0x0312, 0x0300, 155, {99}});
    EXPECT_TRUE(scan->handlerenabled(CANscan2::HandlerStatus, 155));
}

TEST_F(Scan2Rig, Scan2KelmarBottlesOnlyWithTheSampleListEnabled) {
    feed(kAnnounce3);
    // The bottle number is d1 and d2 with the high byte first: 0x00, 0xAF gives 0x00AF. The
    // receiver is told only when d0 is 160 and d4 is 1.
    const Msg bottle{0x0311, 0x0300, 55, {160, 0x00, 0xAF, 0, 1}, kOld};
    feed(bottle);
    EXPECT_TRUE(bottles.bottles.empty());
    // The first bottle message came before this and was dropped, not kept for later, which is why
    // the list ends with one entry and not two.
    scan->enablemodul(0);
    feed(bottle);
    feed({0x0311, 0x0300, 55, {160, 0x00, 0xAF, 0, 2}});  // d4 not 1
    feed({0x0311, 0x0300, 55, {161, 0x00, 0xAF, 0, 1}});  // d0 not 160
    ASSERT_EQ(bottles.bottles.size(), 1u);
    EXPECT_EQ(bottles.bottles[0].address, 0x0311);
    EXPECT_EQ(bottles.bottles[0].bottle, 0x00AF);
    EXPECT_EQ(bottles.bottles[0].time, kOld);
    // No expectation follows these two calls; they only have to return.
    scan->enablemodul(-1);  // ignored
    scan->enablemodul(256);
}

// ---- zones that have not announced themselves ----

TEST_F(Scan2Rig, Scan2UnannouncedZoneGetsNoRecordsAndOnePingPer71) {
    // Whole records are compared with these copies afterwards, so a change to any byte would show.
    const QByteArray before1 = status(0x0312), before2 = status2(0x0312);
    const QByteArray zone1 = status(0x03FE), zone2 = status2(0x03FE);
    // The device messages are half an hour old and queue no version query, so the three queue
    // entries expected below can only come from the three 71s. The flags value 3 in the first 71
    // would trigger both mails in an announced zone.
    feed({{0x0312, 0x0300, 2, {0x41, 1, 2, 3, 4}},
          {0x0312, 0x0300, 70, {4, 1, 2, 3, 4, 5, 6}},
          {0x0300, 0x0300, 71, {1, 3, 0}},
          {0x0312, 0x0300, 50, {1, 2, 3}},
          {0x0300, 0x0300, 71, {1, 3, 0}},
          {0x0300, 0x0300, 71, {2, 0, 0}}});
    EXPECT_EQ(status(0x0312), before1);
    EXPECT_EQ(status2(0x0312), before2);
    EXPECT_EQ(status(0x03FE), zone1);
    EXPECT_EQ(status2(0x03FE), zone2);
    EXPECT_TRUE(mail.take().empty()) << "an unannounced zone triggers no mails";

    const std::vector<canmsg20> q = queued();
    ASSERT_EQ(q.size(), 3u);
    for (const canmsg20& r : q) {
        EXPECT_EQ(r.command, 164);
        EXPECT_EQ(r.zone, 3);
        EXPECT_EQ(r.dest, 0);
        EXPECT_EQ(r.sender, 252);
        EXPECT_EQ(r.prio, 5);
        EXPECT_EQ(r.flags, 0);
        // ASSERT, because the three data bytes read next mean something only if the length is
        // right.
        ASSERT_EQ(r.len, 3);
        EXPECT_EQ(r.data[0], 16);
        EXPECT_EQ(r.data[1], 0);
        EXPECT_EQ(r.data[2], 255);
    }

    // Sub-codes other than 17 and 32, or d2 not 0, announce nothing.
    feed({{0x0300, 0x0300, 164, {18, 3, 0}}, {0x0300, 0x0300, 164, {17, 3, 1}}});
    EXPECT_FALSE(scan->zoneannounced(3));
    feed(kAnnounce3);
    EXPECT_TRUE(scan->zoneannounced(3));
    // The same kind of message that queued a ping above now writes the zone record instead, and
    // the count of pings stays at 3.
    feed({0x0300, 0x0300, 71, {1, 0, 0}});
    EXPECT_EQ(queuedCommands(164), 3) << "an announced zone is not pinged";
    EXPECT_EQ(field(status(0x03FE), 7, 1), 1u);
}

// ---- command 71: zone state, flags and mails ----

TEST_F(Scan2Rig, Scan2ZoneFlagsChangeTriggersMails) {
    struct Step {
        std::uint8_t d0, d1;
        // Bit 0 of d1 stands for kind 1 and bit 1 for kind 2. When d1 changes, each bit set in the
        // new value triggers, even one that was set before: 3 -> 1 gives {1}. A change of d0 alone
        // triggers nothing.
        std::vector<int> kinds;
        bool written;
        bool unreported = false;  // the record's written byte cleared before (its link went)
    };
    // The steps build on each other, since each is compared with the state and flags of the one
    // before. A step put in the middle changes what the next one should do.
    const std::vector<Step> steps = {
        {1, 0, {}, true},                         // first state: written, flags unchanged from 0
        {1, 0, {}, false},                        // same state and flags: no write
        {1, 3, {1, 2}, true},                     // 0 -> 3: both kinds
        {1, 3, {}, false},    {1, 1, {1}, true},  // 3 -> 1: only bit 0 set now
        {2, 1, {}, true},                         // new state only
        {2, 2, {2}, true},    {2, 0, {}, true},   // cleared bits trigger nothing
        {2, 0, {}, true, true},                   // the same again, but the record is unreported
        {2, 0, {}, false},
    };
    feed(kAnnounce3);
    // Whether a step wrote: the zone state byte holds a value no step sends until a write.
    constexpr std::uint8_t kUntouched = 0xEE;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // Overwriting the state byte does not cause a write by itself: the second step repeats {1,
        // 0} and 0xEE stays, so the scan does not decide by this byte of the file.
        putstatus(0x03FE, 7, kUntouched);
        // Byte 2 is different: once it is 0, the scan writes the zone record again although state
        // and flags are the same.
        if (steps[i].unreported) putstatus(0x03FE, 2, 0);
        // d0 goes to byte 7 and d1 to byte 74 of the first record; d2 goes to byte 19 and d3 to
        // byte 217 of the second.
        feed({0x0300, 0x0300, 71, {steps[i].d0, steps[i].d1, 0x44, 0x55}});
        EXPECT_EQ(mail.take(), steps[i].kinds);
        const QByteArray z = status(0x03FE);
        EXPECT_EQ(field(z, 7, 1), steps[i].written ? steps[i].d0 : kUntouched);
        EXPECT_EQ(field(z, 2, 1), 1u);
        if (steps[i].written) {
            EXPECT_EQ(field(z, 7, 1), steps[i].d0);
            EXPECT_EQ(field(z, 74, 1), steps[i].d1);
            EXPECT_EQ(field(status2(0x03FE), 19, 1), 0x44u);
            EXPECT_EQ(field(status2(0x03FE), 217, 1), 0x55u);
        }
    }
    // Short messages give 0 for the zone bytes, not the buffer's leftovers.
    feed({0x0300, 0x0300, 71, {3, 0}});
    EXPECT_EQ(field(status2(0x03FE), 19, 1), 0u);
    EXPECT_EQ(field(status2(0x03FE), 217, 1), 0u);
}

// ---- status queries ----

TEST_F(Scan2Rig, Scan2NoQueryForOldMessages) {
    struct Case {
        const char* name;
        std::uint16_t sender;
        TDateTime time;
        int queries;
    };
    // The limit of 0.00001 day is 0.864 s. Half a second is about 0.0000058 day and counts as
    // fresh, while 0.000011 day is about 0.95 s and does not. Zone 3 is not announced at this
    // point, so a query does not depend on that, and as no version gets recorded the same device
    // can be asked again in a later case.
    const std::vector<Case> cases = {
        {"fresh", 0x0312, kNow - 0.5 * kSecond, 1},
        {"older than 0.00001 day", 0x0312, kNow - 0.000011, 0},
        {"half an hour old", 0x0312, kOld, 0},
        {"from the future", 0x0312, kNow + 0.5, 1},
        {"device 0", 0x0300, kNow, 0},
        {"device 239", 0x03EF, kNow, 1},
        {"device 240", 0x03F0, kNow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each case, so that the queue holds only what this one message caused.
        ASSERT_TRUE(QFile::resize(queuePath, 0));
        feed({c.sender, 0x0300, 3, {1}, c.time});
        const std::vector<canmsg20> q = queued();
        ASSERT_EQ(int(q.size()), c.queries);
        if (!q.empty()) {
            // The query is command 70 with sub-code 4, sent to the device itself, and a device
            // answers with the same command and sub-code to tell its version.
            EXPECT_EQ(q[0].command, 70);
            EXPECT_EQ(q[0].zone, c.sender >> 8);
            EXPECT_EQ(q[0].dest, c.sender & 0xFF);
            EXPECT_EQ(q[0].sender, 252);
            EXPECT_EQ(q[0].prio, 5);
            ASSERT_EQ(q[0].len, 3);
            EXPECT_EQ(q[0].data[0], 4);
            EXPECT_EQ(q[0].data[1], 1);
            EXPECT_EQ(q[0].data[2], 0);
        }
    }
    // A device that has told its version is not asked again.
    ASSERT_TRUE(QFile::resize(queuePath, 0));
    // Needed here because the version is kept in the device's record, and an unannounced zone gets
    // none.
    feed(kAnnounce3);
    feed({0x0312, 0x0300, 70, {4, 1, 2, 3, 4, 5, 6}, kNow});  // asked once more: the version came in this one
    ASSERT_TRUE(QFile::resize(queuePath, 0));
    feed({0x0312, 0x0300, 3, {1}, kNow});
    EXPECT_TRUE(queued().empty());
}

TEST_F(Scan2Rig, Scan2QueryLimiterCounts) {
    // 1,001 queries, 100 messages without, 21 with, 100 without, 21 with ...
    struct Mark {
        int messages;
        int queries;
    };
    // The marks sit on both sides of each change. Message 1,001 brings the last query of the first
    // run, message 1,101 ends the first pause, and 1,102 is asked again. 21 queries then lead to
    // 1,022 at message 1,122, the next pause ends at 1,222, and 21 more give 1,043 at message
    // 1,243.
    const std::vector<Mark> marks = {{1000, 1000}, {1001, 1001}, {1101, 1001}, {1102, 1002},
                                     {1122, 1022}, {1222, 1022}, {1243, 1043}, {1244, 1043}};
    int sent = 0;
    for (const Mark& m : marks) {
        // The count of messages carries on from mark to mark. The time stands still and no version
        // is ever recorded, so each message would bring a query if the limiter did not hold it
        // back.
        for (; sent < m.messages; ++sent) feed({0x0312, 0x0300, 3, {1}, kNow});
        EXPECT_EQ(queuedCommands(70), m.queries) << "after " << m.messages << " messages";
    }
}

// ---- redirect marks and tube switches ----

TEST_F(Scan2Rig, Scan2RedirectMarksShareOneRecordPair) {
    feed(kAnnounce3);
    // From a device below 128: no marks.
    feed({0x0312, 0x0300, 70, {18, 1, 0, 1, 0, 0, 0}});
    EXPECT_FALSE(scan->redirected(0x0312));
    // From its partner above 128 with d3 = 1: both marked.
    feed({0x0392, 0x0300, 70, {18, 1, 0, 1, 0, 0, 0}});
    EXPECT_TRUE(scan->redirected(0x0312));
    EXPECT_TRUE(scan->redirected(0x0392));
    EXPECT_FALSE(scan->redirected(0x0313));

    // Blank records make the checks below clear. The marks themselves are not lost with the files,
    // as the next message still goes to the partner's record.
    ASSERT_EQ(fe->createstatusfiles(), 0);
    // The device below 128 now writes the partner's record; a short 2 leaves the third byte alone.
    feed({0x0312, 0x0300, 2, {0x41, 0, 7}});
    EXPECT_EQ(field(status(0x0312), 2, 1), 0u);
    EXPECT_EQ(field(status(0x0392), 3, 1), 0x41u);
    EXPECT_EQ(field(status(0x0392), 5, 1), 0u);
    EXPECT_EQ(field(status(0x0392), 88, 4), 0u);
    // Parameters 0 to 2 of a redirected message go to byte 12.
    feed({0x0312, 0x0300, 155, {0, 0, 0x34, 0x12}});
    EXPECT_EQ(field(status(0x0392), 12, 2), 0x1234u);
    EXPECT_EQ(field(status(0x0392), 8, 2), 0u);
    // A message to the marked address: the zone controller's error report lands there too.
    feed({0x0300, 0x0312, 2, {1}});
    EXPECT_EQ(field(status(0x0392), 6, 1), 1u);
    EXPECT_EQ(field(status(0x0312), 6, 1), 0u);
}

TEST_F(Scan2Rig, Scan2TubeSwitchMarks) {
    feed(kAnnounce3);
    // 0x0315 shows the marks first.
    feed({0x0315, 0x0300, 8, {0x02, 0, 0x33}});
    EXPECT_EQ(field(status(0x0315), 72, 2), 0x3302u);
    // Kept per zone, and only the device's low byte: zone 3 and 0x15 stand for 0x0315.
    EXPECT_EQ(CANscan2::tubeswitchdevice(3), 0x15);
    // To another receiver than device 0: nothing written.
    feed({0x0312, 0x0305, 8, {0x04}});
    EXPECT_EQ(field(status(0x0312), 2, 1), 0u);
    EXPECT_EQ(field(status(0x0315), 72, 1), 0x02u);
    // 0x0312 takes over: it gets the mark 0x04, 0x0315 loses its own (its high byte stays).
    feed({0x0312, 0x0300, 8, {0x04}});
    EXPECT_EQ(field(status(0x0312), 72, 2), 0x0004u);
    EXPECT_EQ(field(status(0x0315), 72, 2), 0x3300u);
    EXPECT_EQ(CANscan2::tubeswitchdevice(3), 0x12);
    // The same device again keeps its new mark.
    feed({0x0312, 0x0300, 8, {0x08}});
    EXPECT_EQ(field(status(0x0312), 72, 1), 0x08u);

    // 155/68 from the zone controller about device 0x17: marks, occupancy and highlight.
    feed({0x0300, 0x0300, 155, {68, 0x10, 0x17, 0x05, 9}});
    EXPECT_EQ(field(status(0x0317), 72, 1), 0x05u);
    EXPECT_EQ(field(status(0x0312), 72, 1), 0u);
    const QByteArray s2 = status2(0x0317);
    EXPECT_EQ(field(s2, 10, 1), 9u);
    EXPECT_EQ(field(s2, 11, 1), 0u);
    EXPECT_EQ(field(s2, 12, 1), 9u);
    EXPECT_EQ(field(s2, 18, 1), 3u);
    EXPECT_EQ(CANscan2::tubeswitchdevice(3), 0x17);
    // Marks of command 5 and 20 for another device.
    feed({{0x0300, 0x0318, 5, {1}}, {0x0300, 0x0318, 20, {0}}});
    EXPECT_EQ(field(status2(0x0318), 7, 2), 0x0101u);

    // The zone enters state 5: the zone record takes the marks over and every device's marks go.
    feed({0x0300, 0x0300, 71, {5, 0, 0}});
    EXPECT_EQ(field(status(0x0317), 72, 1), 0u);
    // 0xFE is the low byte of the zone record's address 0x03FE, so the next device to show marks
    // takes them over from that record.
    EXPECT_EQ(CANscan2::tubeswitchdevice(3), 0xFE);
    for (std::uint16_t a : {std::uint16_t(0x0317), std::uint16_t(0x0318), std::uint16_t(0x03FE)}) {
        const QByteArray r = status2(a);
        EXPECT_EQ(field(r, 7, 2), 0u) << std::hex << a;
        // Eight bytes at once, so bytes 10 to 17 are all checked.
        EXPECT_EQ(field(r, 10, 8), 0u) << std::hex << a;
        EXPECT_EQ(field(r, 18, 1), 0u) << std::hex << a;
    }
    // Entering 5 again from 9 clears nothing further; leaving and coming back from 1 does.
    feed({0x0300, 0x0300, 155, {68, 0, 0x17, 0x01, 4}});
    feed({{0x0300, 0x0300, 71, {9, 0, 0}}, {0x0300, 0x0300, 71, {5, 0, 0}}});
    EXPECT_EQ(field(status2(0x0317), 10, 1), 4u);
    feed({{0x0300, 0x0300, 71, {1, 0, 0}}, {0x0300, 0x0300, 71, {5, 0, 0}}});
    EXPECT_EQ(field(status2(0x0317), 10, 1), 0u);
}

TEST_F(Scan2Rig, Scan2TubeSwitchDeviceOutlivesTheThread) {
    feed(kAnnounce3);
    feed({0x0315, 0x0300, 8, {0x02}});
    // The new scan is built before the old one is destroyed, so the end of the old scan must not
    // forget the device either.
    scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
    feed(kAnnounce3);
    feed({0x0312, 0x0300, 8, {0x04}});
    // 0x0315 can lose its mark only if the new scan knows that it was the last device; this scan
    // has had no message from it.
    EXPECT_EQ(field(status(0x0315), 72, 1), 0u) << "the successor still knows the old device";
}

// ---- the status records the scan keeps ----

// Another program overwriting bytes of a data file in place.
void poke(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile f(path);
    // ReadWrite does not truncate an existing file, so the bytes around the patch stay as they
    // are.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}
QByteArray le16(std::uint16_t v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 2);
}

// Every change is in the file when the message is done, for any other reader; a record whose
// bytes stay as they are is not written again.
TEST_F(Scan2Rig, Scan2KeptRecordsReachTheFileAtOnceAndOnlyWhenChanged) {
    struct Step {
        const char* name;
        Msg msg;
        // Counts both files together: a 71 that changes the zone writes two records, and command
        // 20 only the second one.
        std::uint64_t written;  // records written for the message
        std::uint16_t address;
        int file, offset;
        std::uint64_t value;  // what another reader finds there right after
    };
    // The order matters: a row that expects 0 writes relies on the rows before it having stored
    // the same bytes.
    const std::vector<Step> steps = {
        {"announce: the zone controller's record", kAnnounce3, 1, 0x0300, 1, 2, 1},
        {"3 sets the word at 12", {0x0312, 0x0300, 3, {0x21}}, 1, 0x0312, 1, 12, 0x21},
        {"the same again changes nothing", {0x0312, 0x0300, 3, {0x21}}, 0, 0x0312, 1, 12, 0x21},
        {"155/48 writes back unchanged", {0x0312, 0x0300, 155, {48, 1}}, 0, 0x0312, 1, 12, 0x21},
        {"20 about the device: only its second record", {0x0300, 0x0312, 20, {0x10}}, 1, 0x0312, 2, 5, 1},
        {"3 again, new value", {0x0312, 0x0300, 3, {0x22}}, 1, 0x0312, 1, 12, 0x22},
        {"71: zone record, both files", {0x0300, 0x0300, 71, {1, 0, 0x44, 0}}, 2, 0x03FE, 2, 19, 0x44},
        {"71 repeated writes nothing", {0x0300, 0x0300, 71, {1, 0, 0x44, 0}}, 0, 0x03FE, 1, 7, 1},
    };
    // Whole files are used mapped; files too short for that through plain reads and writes.
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole files" : "files that end after zone 3");
        ASSERT_EQ(fe->createstatusfiles(), 0);
        if (!whole) {
            // 0x0400 records are enough for this test, as the highest address it uses is 0x03FE.
            ASSERT_TRUE(QFile::resize(data + QStringLiteral("QZ20Status.qzw"), 0x0400 * qint64(sizeof(qzstatus))));
            ASSERT_TRUE(QFile::resize(data + QStringLiteral("QZ20Status2.qzw"), 0x0400 * qint64(sizeof(qzstatus2))));
        }
        // A new scan for each pass, so that no zone or record kept from the first can stand in for
        // a read in the second.
        scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
        for (const Step& st : steps) {
            SCOPED_TRACE(st.name);
            const std::uint64_t before = scan->recordswritten();
            feed(st.msg);
            EXPECT_EQ(scan->recordswritten() - before, st.written);
            const QByteArray rec = st.file == 1 ? status(st.address) : status2(st.address);
            EXPECT_EQ(field(rec, st.offset, 1), st.value);
        }
    }
}

// What the scan keeps must never hide what the files hold: a record that cannot be read stops its
// message, and files rebuilt or replaced under the scan are read anew.
TEST_F(Scan2Rig, Scan2KeptRecordsFollowTheFiles) {
    const QString s1 = data + QStringLiteral("QZ20Status.qzw");
    const QString s2 = data + QStringLiteral("QZ20Status2.qzw");
    // A record lies at its address times the record size: 0x0312 is 786, and 786 * 472 = 370992.
    const qint64 at0312 = 0x0312 * qint64(sizeof(qzstatus));
    const Msg set21{0x0312, 0x0300, 3, {0x21}};
    // Changes byte 76 and leaves byte 12 alone. After set21, byte 12 therefore tells which
    // contents the scan started from when it wrote this one.
    const Msg dev77{0x0312, 0x0300, 152, {0x77}};

    {
        SCOPED_TRACE("a record holding another address stops its message");
        // The address in the first two bytes no longer fits the record's place in the file, which
        // is how a damaged record is recognised.
        poke(s1, at0312, le16(0x0313));
        feed(kAnnounce3);
        feed(set21);
        qzstatus r{};
        r.index = 0x0312;
        EXPECT_EQ(fe->readstatus(r), 5);
        // Read from the file directly, because readstatus refuses this record with 5.
        const QByteArray raw = dir.read(QStringLiteral("data/QZ20Status.qzw")).mid(at0312, 472);
        EXPECT_EQ(field(raw, 0, 2), 0x0313u);
        EXPECT_EQ(field(raw, 2, 1), 0u) << "written into the damaged record";
        EXPECT_EQ(field(raw, 12, 2), 0u);
        // A record that cannot be read must not count as an unknown command, or command 3 would
        // stay off after the repair.
        EXPECT_TRUE(scan->handlerenabled(CANscan2::HandlerStatus, 3));
    }
    {
        SCOPED_TRACE("files rebuilt in place: no old record comes back");
        ASSERT_EQ(fe->createstatusfiles(), 0);
        feed(kAnnounce3);
        feed(set21);
        EXPECT_EQ(field(status(0x0312), 12, 2), 0x21u);
        // The zone is still announced, so the next message goes straight to a record. Had the scan
        // changed its kept copy and written that, 0x21 would reappear at byte 12.
        ASSERT_EQ(fe->createstatusfiles(), 0);
        feed(dev77);
        EXPECT_EQ(field(status(0x0312), 76, 1), 0x77u);
        EXPECT_EQ(field(status(0x0312), 12, 2), 0u) << "the kept record outlived the rebuild";
    }
    {
        SCOPED_TRACE("a second status file cut short stops the messages it lacks");
        ASSERT_EQ(fe->createstatusfiles(), 0);
        // The cut lies between 0x0300 and 0x0312: the announcement still finds both records of its
        // sender, while the device has only its first.
        ASSERT_TRUE(QFile::resize(s2, 0x0310 * qint64(sizeof(qzstatus2))));
        feed(kAnnounce3);
        ASSERT_TRUE(scan->zoneannounced(3));
        feed(set21);
        EXPECT_EQ(field(status(0x0312), 2, 1), 0u) << "written without its second record";
    }
    {
        SCOPED_TRACE("a file replaced by another is opened anew within a second");
        // The tick count is held still, so the scan cannot look for a replaced file before the
        // test moves the count on.
        clock::setTickCount(500000);
        ASSERT_EQ(fe->createstatusfiles(), 0);
        scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
        feed(kAnnounce3);
        feed(set21);
        ASSERT_EQ(field(status(0x0312), 12, 2), 0x21u);
        // Another program puts a copy in place whose record has its own contents.
        const QString copy = data + QStringLiteral("copy.tmp");
        // QFile::copy does not overwrite, so a leftover copy has to go first.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(s1, copy));
        QByteArray mark(1, char(0x99));
        // Byte 3 gets a value that the old file does not hold, and byte 12 loses the 0x21 that it
        // does. Together they show which of the two files the record written later was based on.
        poke(copy, at0312 + 3, mark);
        poke(copy, at0312 + 12, le16(0));
        // The new file takes over the name while the scan may still have the old one open, and
        // writing there would reach a file nobody else sees.
        ASSERT_TRUE(files::renameFile(copy, s1));
        // 1001 ms after the scan began, just past the one second within which a replaced file has
        // to be noticed.
        clock::setTickCount(501001);
        feed(dev77);
        const QByteArray rec = status(0x0312);
        EXPECT_EQ(field(rec, 3, 1), 0x99u) << "the old file's record was written over the new one";
        EXPECT_EQ(field(rec, 12, 2), 0u);
        EXPECT_EQ(field(rec, 76, 1), 0x77u);
        clock::setTickCount(std::nullopt);
    }
    {
        SCOPED_TRACE("a file cut short while in use: the lost records stop their messages");
        ASSERT_EQ(fe->createstatusfiles(), 0);
        scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
        feed(kAnnounce3);
        feed(set21);
        ASSERT_EQ(field(status(0x0312), 12, 2), 0x21u);
        // The cut lies below 0x0312, so the record the scan has just used is gone. On POSIX
        // systems, touching a mapped page wholly past the end of its file raises SIGBUS.
        ASSERT_TRUE(QFile::resize(s1, 0x0200 * qint64(sizeof(qzstatus))));
        feed(dev77);  // must not bring the program down
        // An ordinary write at the old offset would make the file longer again, so the size shows
        // that none took place.
        EXPECT_EQ(QFile(s1).size(), 0x0200 * qint64(sizeof(qzstatus))) << "the cut file was written into";
        ASSERT_EQ(fe->createstatusfiles(), 0);
        feed(kAnnounce3);
        feed(dev77);
        EXPECT_EQ(field(status(0x0312), 76, 1), 0x77u) << "the rebuilt file is used again";
    }
    {
        SCOPED_TRACE("missing files: nothing, then records once they exist");
        scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
        ASSERT_TRUE(QFile::remove(s1));
        ASSERT_TRUE(QFile::remove(s2));
        feed(kAnnounce3);
        EXPECT_FALSE(scan->zoneannounced(3)) << "the announcement needs the records of its sender";
        // The scan must not create the file itself; an empty or partial one would get in the way
        // of createstatusfiles.
        EXPECT_FALSE(QFile::exists(s1));
        ASSERT_EQ(fe->createstatusfiles(), 0);
        // The first announcement was lost with the missing records, so the zone has to announce
        // itself again.
        feed(kAnnounce3);
        feed(set21);
        // Read as a program that opens the new file would.
        const QByteArray raw = dir.read(QStringLiteral("data/QZ20Status.qzw")).mid(at0312, 472);
        EXPECT_EQ(field(raw, 12, 2), 0x21u);
    }
}

// ---- the thread ----

class Scan2Thread : public Scan2Rig {
protected:
    QString file;
    void SetUp() override {
        // The base comes first: it sets canFolder and the clock that the rest of this setup builds
        // on.
        Scan2Rig::SetUp();
        file = canFolder + kavlo::testing::can3FileName(kNow);
    }
    void append(const QByteArray& records) {
        kavlo::testing::Can3Appender a(file);
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(a.append(records));
    }
    // The shared buffer of fileMessage is turned into bytes before the call returns, so several
    // results can be joined in one expression.
    static QByteArray recs(const Msg& m) { return kavlo::testing::can3Records(*fileMessage(m)); }
    void start() {
        ASSERT_TRUE(scan->resume());
        // The scan begins at the newest message it finds. A test that appended before this point
        // could see its message taken as the starting point and never handled.
        ASSERT_TRUE(waitUntil([&] { return scan->following(); }, std::chrono::seconds(30)));
    }
    // Waits until the scan has handed `n` messages to its handlers.
    void waitHandled(std::uint64_t n) {
        // Only a lower bound. A test that cares about extra messages has to compare the count
        // itself afterwards.
        ASSERT_TRUE(waitUntil([&] { return scan->messageshandled() >= n; }, std::chrono::seconds(30))) << scan->messageshandled();
    }
};

TEST_F(Scan2Thread, Scan2StartsAtTheNewestMessage) {
    append(recs(kAnnounce3) + recs({0x0312, 0x0300, 3, {1}, kNow}) + recs({0x0313, 0x0300, 3, {1}, kNow}));
    start();
    // This message reaches the handlers and is counted, but it leaves no record, since the scan
    // has not seen an announcement of zone 3.
    append(recs({0x0314, 0x0300, 3, {1}, kNow}));
    waitHandled(1);
    EXPECT_FALSE(scan->zoneannounced(3)) << "the announcement was logged before the scan started";
    // The erroneous message stands before the last one, so it has been passed over by the time
    // 0x0317 is handled. The count is then 1 + 3 = 4.
    append(recs(kAnnounce3) + recs({0x0315, 0x0300, 3, {5}, kNow}) +
           recs({0x0316, 0x0300, 3, {6}, kNow, TQZ3xCAN::FlagErroneous}) +
           recs({0x0317, 0x0300, 3, {7}, kNow}));
    waitHandled(4);
    EXPECT_EQ(scan->messageshandled(), 4u) << "the erroneous message is skipped";
    EXPECT_EQ(field(status(0x0312), 2, 1), 0u);
    EXPECT_EQ(field(status(0x0313), 2, 1), 0u);
    EXPECT_EQ(field(status(0x0314), 2, 1), 0u);
    EXPECT_EQ(field(status(0x0315), 12, 2), 5u);
    EXPECT_EQ(field(status(0x0316), 2, 1), 0u);
    EXPECT_EQ(field(status(0x0317), 12, 2), 7u);
}

TEST_F(Scan2Thread, Scan2JumpsAfterThe22ndBadRecordInARow) {
    // A stretch of damaged records (bad checksums) between good messages. The reader retries a bad
    // record before stepping over it, so three damaged records give 21 bad reads, four give 22.
    struct Case {
        int damaged;
        bool jumps;
    };
    // Seven reads for each damaged record: three give 21, one short of the limit, and the first
    // read of the fourth is the 22nd.
    for (const Case c : {Case{3, false}, Case{4, true}, Case{40, true}}) {
        SCOPED_TRACE(c.damaged);
        // The counts of jumps and handled messages start at 0 with a new scan, so the same numbers
        // hold in each case.
        scan = std::make_unique<CANscan2>(*fe, &mail, &bottles);
        QFile::remove(file);
        append(recs(kAnnounce3));
        start();
        // The announcement is sent twice: the one written before the start gives the scan a
        // message to begin at, and this one is handled and makes the zone known.
        append(recs(kAnnounce3));
        waitHandled(1);
        QByteArray stretch;
        for (int i = 0; i < c.damaged; ++i) {
            QByteArray r = recs({0x0320, 0x0300, 3, {std::uint8_t(i)}, kNow});
            // Changed after the checksum was computed, so the checksum no longer fits and the
            // reader finds the record bad.
            r[3] = char(r[3] ^ 0x5A);
            stretch += r;
        }
        // The message after the stretch is the newest one: a jump lands on it without decoding it.
        append(stretch + recs({0x0312, 0x0300, 3, {0x11}, kNow}));
        if (!c.jumps) {
            waitHandled(2);
            EXPECT_EQ(scan->jumps(), 0u);
            EXPECT_EQ(field(status(0x0312), 12, 2), 0x11u);
        } else {
            ASSERT_TRUE(waitUntil([&] { return scan->jumps() >= 1; }, std::chrono::seconds(20)));
            // A jump starts the count of bad records afresh, so the next stretch gets its full
            // allowance.
            EXPECT_EQ(scan->badrecords(), 0);
            // Shows that the scan goes on after the jump. It is the second message handled, after
            // the announcement, because the one the jump landed on is not counted.
            append(recs({0x0313, 0x0300, 3, {0x22}, kNow}));
            waitHandled(2);
            EXPECT_EQ(scan->jumps(), 1u);
            EXPECT_EQ(field(status(0x0312), 2, 1), 0u);
            EXPECT_EQ(field(status(0x0313), 12, 2), 0x22u);
        }
        // The thread has to stop before the status files are rebuilt and the message file is
        // removed for the next case.
        scan.reset();
        ASSERT_EQ(fe->createstatusfiles(), 0);
    }
}

}  // namespace
