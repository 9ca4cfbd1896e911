// CAN scan 1 over real CAN3 files in a temp data folder, and the scan watchdog.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "controlcentre/QZ30CANscan.h"
#include "controlcentre/QZ30CANscan1Thread.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::Can3FileBuilder;
using testing::EnvGuard;
using testing::TempDir;
using testing::waitUntil;

// Messages of most tests lie in this hour, two hours before the fixed clock kNow, so their CAN3
// file belongs to an hour that is already over. Both dates fall in March 2026, the month of the
// one event file that Scan1::events() reads.
const TDateTime kHour = encodeDateTime(2026, 3, 14, 7);
const TDateTime kNow = encodeDateTime(2026, 3, 14, 9);

// The rows and tests fill this by position, so the order of the fields matters: {0x0312, 0x0300,
// 10, {1, 1, 1}, 6, 1} sets chclass 6 and flags 1. Moving a field would change the meaning of
// those lists, mostly without an error from the compiler.
struct Msg {
    std::uint16_t sender = 0x0312;
    std::uint16_t receiver = 0x0300;
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t chclass = 6;
    std::uint8_t flags = 0;
    std::uint8_t prio = 5;
};

// Overwrites the whole of m, so one buffer can be reused for message after message. The length
// counts 26 bytes besides the data: three data bytes give 29. The checksum is set last, once every
// other field has its value; a field changed afterwards would no longer match it.
void build(canmsg3x& m, const Msg& s, TDateTime t) {
    std::memset(&m, 0, sizeof m);
    m.len = std::uint16_t(26 + s.data.size());
    m.flags = s.flags;
    m.rxtime = t;
    m.chclass = s.chclass;
    m.sender = s.sender;
    m.receiver = s.receiver;
    m.cmd = s.cmd;
    m.prio = s.prio;
    if (!s.data.empty()) std::memcpy(m.data, s.data.data(), s.data.size());
    m.ccnr = 1;
    m.chksum = testing::messageChecksum(m);
}

// The part of an event that the decoding table states. Position and time are left out because they
// come from the message's place and stamp, not from its content; the tests compare them
// separately.
struct Ev {
    std::uint16_t address;
    std::uint8_t type;
    std::int32_t value1;
    std::int32_t value2;
    bool operator==(const Ev&) const = default;
};

// Lets a failed comparison print the event. The stream is put back to decimal after the address,
// and the type is cast to int because a std::uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{addr 0x" << std::hex << e.address << std::dec << " type " << int(e.type) << " v1 "
              << e.value1 << " v2 " << e.value2 << "}";
}

// A scan that is never started: messages go straight into the decoder, events into a list.
class DecoderUnderTest : public CANscan1 {
public:
    using CANscan1::CANscan1;
    // In the order decoded. Clearing this list between steps does not reset what the decoder
    // remembers of states, parameters and reported bits.
    std::vector<eventdata> events;

    // As the thread does for a message it has read.
    bool feed(const Msg& s, std::uint32_t pos = 4000, TDateTime t = kHour + 0.01) {
        // The message is built in the scan's own buffer, and the position is set before decoding
        // because events carry it: as msgpos, and for commands 200 and 201 also as value1. The
        // result tells whether the command stays enabled, not whether an event came of it.
        build(currentmsg(), s, t);
        setmsgpos(pos);
        return decodemsg();
    }
    // Empty when nothing was stored, so a test must know that there is an event before it
    // dereferences the result.
    std::optional<Ev> last() const {
        if (events.empty()) return std::nullopt;
        const eventdata& e = events.back();
        return Ev{e.address, e.type, e.value1, e.value2};
    }

protected:
    void execute() override {}
    // Catches each event in place of the event file, so the decoder tests read their results at
    // once and need no waiting.
    void storeevent(eventdata& ev) override { events.push_back(ev); }
};

class Scan1 : public ::testing::Test {
protected:
    // The variables, the fixed clock and the folders are set before init, so that fe begins with
    // the temp folder and the test's date. Tests that start a scan rely on fe being ready by then.
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.path());
        EnvGuard::set("ALLUSERSPROFILE", tmp.path());
        clock::setNow(kNow);
        data = tmp.mkdir(QStringLiteral("data"));
        can = tmp.mkdir(QStringLiteral("data/CAN-Data"));
        fe.init(data, 1);
    }
    // Some tests have already called fe.shutdown() themselves, so this may be the second call and
    // has to be harmless. The fixed clock is released last, after the files are closed.
    void TearDown() override {
        fe.shutdown();
        clock::setNow(std::nullopt);
    }

    // Returns the position the builder gives the message in the file. The scan stores the same
    // number as msgpos, which lets a test tie an event to its message.
    std::int64_t add(Can3FileBuilder& b, const Msg& s, TDateTime t) {
        auto m = std::make_unique<canmsg3x>();
        build(*m, s, t);
        return b.add(*m);
    }
    QString canFile(TDateTime t) const { return can + testing::can3FileName(t); }

    // Reads the file afresh at each call, also while a scan is writing to it. A file that does not
    // exist yet gives an empty list, which the waiting below relies on. The name is fixed to March
    // 2026: events of messages from another month would not be seen here.
    std::vector<eventdata> events() const {
        QFile f(data + QStringLiteral("Event-Data/QZ20Events202603.qzw"));
        std::vector<eventdata> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QByteArray all = f.readAll();
        // Takes whole records of 24 bytes and leaves out a last one that is still incomplete: 60
        // bytes give two events, since a third would need 72.
        for (qsizetype p = 0; p + 24 <= all.size(); p += 24) {
            eventdata e;
            std::memcpy(&e, all.constData() + p, 24);
            out.push_back(e);
        }
        return out;
    }
    // Satisfied by n events or more. A test that must rule out extra ones has to compare the exact
    // count or the contents afterwards.
    bool waitEvents(std::size_t n) {
        return waitUntil([&] { return events().size() >= n; }, 30s);
    }

    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    QString data, can;
    // Declared last and therefore destroyed first, before the temp folder and the environment
    // guard it was set up with.
    TQZFE fe;
};

// ---- the decoding table ----

struct Row {
    // Becomes part of the test's name, so it must be unique in the table and hold letters, digits
    // and underscores.
    const char* name;
    Msg msg;
    std::optional<Ev> event;
};

class Scan1DecodingTable : public Scan1, public ::testing::WithParamInterface<Row> {};

// Message time kHour + 0.01 is 2026-03-14 07:14; value2 of the transport-data events packs it.
constexpr std::int32_t kDateHour = (26 << 24) | (3 << 16) | (14 << 8) | 7;

// Each row meets a fresh decoder, so commands with a memory (71, 155/0, 155/68) show what their
// first message does. Byte order differs by command: 16 reads {1, 2, 3, 4} as 0x01020304, while
// 55/4 reads {0x34, 0x12} as 0x1234. A short 155/0 is filled up: a missing sixth byte counts as
// 0xFF and a missing fifth as 0, hence 0xFF561234 and 0xFF001234. Where the receiver has zone 0,
// the sender's is taken: 0x0005 from 0x0300 becomes 0x0305.
const Row kRows[] = {
    {"c5_from_zone_controller_receiver_zone_taken", {0x0300, 0x0005, 5, {7}}, Ev{0x0305, 3, 7, 0}},
    {"c5_from_a_device", {0x0301, 0x0305, 5, {7}}, std::nullopt},
    {"c8_unreported_bits", {0x0312, 0x0300, 8, {4}}, Ev{0x0312, 5, 4, 1}},
    {"c10", {0x0312, 0x0300, 10, {1, 2, 3}}, Ev{0x0312, 0, 0x0102, 3}},
    {"c16_to_255", {0x0300, 0x03FF, 16, {0, 0, 1, 2, 3, 4}}, Ev{0x0300, 14, 0x01020304, 0}},
    {"c16_to_252", {0x0300, 0x03FC, 16, {0, 0, 1, 2, 3, 4}}, Ev{0x0300, 14, 0x01020304, 0}},
    {"c16_to_a_device", {0x0300, 0x0301, 16, {0, 0, 1, 2, 3, 4}}, std::nullopt},
    {"c16_from_a_device", {0x0301, 0x03FF, 16, {0, 0, 1, 2, 3, 4}}, std::nullopt},
    {"c20_lying_carrier", {0x0312, 0x0300, 20, {0x11}}, Ev{0x0312, 8, 0x11, 0}},
    {"c20_without_0x10", {0x0312, 0x0300, 20, {0x21}}, std::nullopt},
    {"c29_sub0", {0x0312, 0x0300, 29, {5, 0}}, Ev{0x0312, 1, 5, 0}},
    {"c29_one_byte_is_sub0", {0x0312, 0x0300, 29, {5}}, Ev{0x0312, 1, 5, 0}},
    {"c29_sub1_receiver_zone_taken", {0x0312, 0x0007, 29, {0, 1}}, Ev{0x0307, 24, 0, 0}},
    {"c29_sub2", {0x0312, 0x0300, 29, {0, 2, 1, 2, 3, 4}}, Ev{0x0312, 25, 0x01020304, 0}},
    {"c29_sub16", {0x0312, 0x0300, 29, {0, 16, 1, 2, 3, 4}}, Ev{0x0312, 23, 0x01020304, 0}},
    {"c29_other_sub", {0x0312, 0x0300, 29, {0, 3, 1, 2, 3, 4}}, std::nullopt},
    {"c50", {0x0312, 0x0300, 50, {1, 2, 3}}, Ev{0x0300, 7, 1, 259}},
    {"c50_two_bytes", {0x0312, 0x0300, 50, {1, 2}}, Ev{0x0300, 7, 1, 0}},
    {"c55_128_from_device", {0x0312, 0x0300, 55, {128, 1, 2}}, Ev{0x0312, 9, 129, 0x0102}},
    {"c55_128_from_zone_controller", {0x0300, 0x0312, 55, {128, 1, 2}}, Ev{0x0300, 9, 128, 0x0102}},
    {"c55_4", {0x0312, 0x0300, 55, {4, 9, 9, 0x34, 0x12}}, Ev{0x0312, 9, 4, 0x1234}},
    {"c55_48", {0x0312, 0x0300, 55, {48, 1, 2}}, Ev{0x0312, 9, 48, 0x0102}},
    {"c55_64", {0x0312, 0x0300, 55, {64, 1, 2}}, Ev{0x0312, 9, 64, 0x0102}},
    {"c55_80", {0x0312, 0x0300, 55, {80, 1, 2}}, Ev{0x0312, 9, 80, 0x0102}},
    {"c55_other", {0x0312, 0x0300, 55, {7, 1, 2, 3, 4}}, Ev{0x0312, 9, 7, 0}},
    {"c71_new_state", {0x0300, 0x0312, 71, {3, 1, 2}}, Ev{0x0300, 11, 3, 0x0201}},
    {"c71_state_0_at_start", {0x0300, 0x0312, 71, {0, 1, 2}}, std::nullopt},
    {"c81", {0x0312, 0x0300, 81, {}}, Ev{0x0312, 10, 0, 0}},
    {"c140", {0x0312, 0x0300, 140, {0x34, 0x12, 1, 2, 3, 4}}, Ev{0x0312, 26, 0x1234, 0x01020304}},
    {"c150", {0x0312, 0x0300, 150, {1, 2, 0x0A, 0x0B, 0x0C, 0x0D}}, Ev{0x0300, 2, 0x0102, 0x0A0B0C0D}},
    {"c151", {0x0312, 0x0300, 151, {9, 1, 2, 3, 4}}, Ev{0x0300, 4, 0x01020304, 0}},
    {"c151_negative_value", {0x0312, 0x0300, 151, {9, 0xFF, 0xFF, 0xFF, 0xFE}}, Ev{0x0300, 4, -2, 0}},
    {"c152", {0x0312, 0x0300, 152, {7, 1, 2, 3, 4}}, Ev{0x0300, 6, 7, 0x01020304}},
    {"c152_short", {0x0312, 0x0300, 152, {7, 1, 2, 3}}, Ev{0x0300, 6, 7, 0}},
    {"c155_0_param", {0x0312, 0x0300, 155, {0, 5, 0x34, 0x12, 0x56, 0x78}}, Ev{0x0312, 32, 5, 0x78561234}},
    {"c155_0_five_bytes",
     {0x0312, 0x0300, 155, {0, 5, 0x34, 0x12, 0x56}},
     Ev{0x0312, 32, 5, std::int32_t(0xFF561234u)}},
    {"c155_0_four_bytes",
     {0x0312, 0x0300, 155, {0, 5, 0x34, 0x12}},
     Ev{0x0312, 32, 5, std::int32_t(0xFF001234u)}},
    {"c155_0_first_value_0", {0x0312, 0x0300, 155, {0, 5, 0x34, 0, 0x56, 0x78}}, std::nullopt},
    {"c155_64", {0x0312, 0x0300, 155, {64, 9}}, Ev{0x0312, 21, 9, 0}},
    {"c155_65", {0x0312, 0x0300, 155, {65, 9}}, Ev{0x0312, 21, 9, 0}},
    {"c155_68_first_report_arms", {0x0300, 0x0312, 155, {68, 0, 0x12, 4, 1}}, std::nullopt},
    {"c155_80", {0x0312, 0x0300, 155, {80, 4}}, Ev{0x0300, 30, 4, 0}},
    {"c155_84", {0x0312, 0x0300, 155, {84, 1, 2}}, Ev{0x0300, 31, 0x0102, 0}},
    {"c155_97", {0x0312, 0x0300, 155, {97, 1, 2, 3, 4, 5, 6}}, Ev{0x0312, 28, 0x01020304, 0x0506}},
    {"c155_other", {0x0312, 0x0300, 155, {99, 1, 2, 3, 4, 5, 6}}, std::nullopt},
    {"c165_class1", {0x0312, 0x0300, 165, {1, 2, 3, 4}, 1}, Ev{0x0300, 18, 0x01020304, 0}},
    {"c165_class0", {0x0312, 0x0300, 165, {1, 2, 3, 4}, 0}, std::nullopt},
    {"c200_1", {0x0312, 0x0300, 200, {'1'}, 1}, Ev{0x0312, 16, 4000, kDateHour}},
    {"c200_2", {0x0312, 0x0300, 200, {'2'}, 1}, Ev{0x0312, 17, 4000, kDateHour}},
    {"c200_3", {0x0312, 0x0300, 200, {'3'}, 1}, Ev{0x0312, 22, 4000, kDateHour}},
    {"c200_96", {0x0312, 0x0300, 200, {96}, 1}, Ev{0x0312, 19, 4000, kDateHour}},
    {"c200_97", {0x0312, 0x0300, 200, {97}, 1}, Ev{0x0312, 20, 4000, kDateHour}},
    {"c201_1", {0x0312, 0x0300, 201, {'1'}, 1}, Ev{0x0312, 16, 4000, kDateHour}},
    {"c200_4", {0x0312, 0x0300, 200, {'4'}, 1}, std::nullopt},
    {"c200_class0", {0x0312, 0x0300, 200, {'1'}, 0}, std::nullopt},
};

// A row without an event must still return true: the command is known and this message merely has
// nothing to store. False would make the thread switch the command off for the messages that
// follow.
TEST_P(Scan1DecodingTable, RowGivesItsEventAndKeepsTheCommand) {
    const Row& row = GetParam();
    DecoderUnderTest d(fe);
    EXPECT_TRUE(d.feed(row.msg)) << "a command of the table stays enabled";
    if (!row.event) {
        // The streamed part is evaluated only when the check fails, that is when there is an
        // event, so dereferencing last() is sound here.
        EXPECT_TRUE(d.events.empty()) << *d.last();
        return;
    }
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(*d.last(), *row.event);
    EXPECT_EQ(d.events[0].msgpos, 4000u);
    // An exact comparison of doubles holds because the message's time is to be copied into the
    // event without any arithmetic.
    EXPECT_EQ(d.events[0].time, kHour + 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rows, Scan1DecodingTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Decoding answers false for these, which is how the thread learns to skip a command from then on.
// Seven data bytes are given so that a refusal cannot be put down to a message that is too short.
TEST_F(Scan1, DecoderCommandsWithoutARowAreSwitchedOff) {
    DecoderUnderTest d(fe);
    for (int cmd : {0, 2, 12, 63, 70, 73, 164, 168, 255}) {
        EXPECT_FALSE(d.feed({0x0312, 0x0300, std::uint8_t(cmd), {1, 2, 3, 4, 5, 6, 7}})) << cmd;
    }
    EXPECT_TRUE(d.events.empty());
}

// A zone counts as being in state 0 until it reports another, so the two leading zeros write
// nothing and 0, 0, 3, 3, 0, 5 leaves the events 3, 0 and 5. The zone is the high byte of the
// sender.
TEST_F(Scan1, DecoderZoneStateWritesOnlyChanges) {
    DecoderUnderTest d(fe);
    const std::uint8_t states[] = {0, 0, 3, 3, 0, 5};
    for (std::uint8_t s : states) d.feed({0x0400, 0x0412, 71, {s, 0, 0}});
    // Another zone keeps its own last state.
    d.feed({0x0500, 0x0512, 71, {3, 0, 0}});
    ASSERT_EQ(d.events.size(), 4u);
    EXPECT_EQ(d.events[0].value1, 3);
    EXPECT_EQ(d.events[1].value1, 0);
    EXPECT_EQ(d.events[2].value1, 5);
    EXPECT_EQ(d.events[3].address, 0x0500);
}

// The fourth data byte decides whether a value counts as changed. The third may differ, as in the
// second message (1 becomes 2), without an event, but it is stored along with the next one: 2 and
// 8 give 0x0802 in the low half of value2.
TEST_F(Scan1, DecoderParameterWritesOnlyChangesPerDeviceAndNumber) {
    DecoderUnderTest d(fe);
    d.feed({0x0312, 0x0300, 155, {0, 5, 1, 7, 0, 0}});  // event
    d.feed({0x0312, 0x0300, 155, {0, 5, 2, 7, 0, 0}});  // d3 unchanged: none
    d.feed({0x0312, 0x0300, 155, {0, 6, 2, 7, 0, 0}});  // another number: event
    d.feed({0x0313, 0x0300, 155, {0, 5, 2, 7, 0, 0}});  // another device: event
    d.feed({0x0312, 0x0300, 155, {0, 5, 2, 8, 0, 0}});  // changed: event
    ASSERT_EQ(d.events.size(), 4u);
    EXPECT_EQ(d.events[1].value1, 6);
    EXPECT_EQ(d.events[2].address, 0x0313);
    EXPECT_EQ(d.events[3].value2 & 0xFFFF, 0x0802);
}

// The report comes from the zone controller but the event belongs to the device it names: zone 3
// of the sender and the third data byte 0x12 give 0x0312. Once armed, each further report writes
// an event, even an identical one.
TEST_F(Scan1, DecoderTubeSwitchReportArmsThenWritesAndSilencesCommand8) {
    DecoderUnderTest d(fe);
    const Msg report{0x0300, 0x0312, 155, {68, 0x10, 0x12, 0x04, 9}};
    d.feed(report);
    EXPECT_TRUE(d.events.empty()) << "the first report of a bit only arms it";
    d.feed(report);
    ASSERT_EQ(d.events.size(), 1u);
    // The fourth data byte is the bit (4); value2 joins the second and the last byte, (0x10 << 8)
    // + 9 = 4105.
    EXPECT_EQ(*d.last(), (Ev{0x0312, 5, 4, (0x10 << 8) + 9}));
    d.feed(report);
    EXPECT_EQ(d.events.size(), 2u);

    // This empties the test's list alone. The decoder still knows that 155/68 reported bit 0x04 of
    // device 0x0312, and the silence of command 8 below depends on it.
    d.events.clear();
    d.feed({0x0312, 0x0300, 8, {0x04}});
    EXPECT_TRUE(d.events.empty()) << "bit 0x04 was reported by 155/68";
    d.feed({0x0312, 0x0300, 8, {0x08}});
    EXPECT_EQ(d.events.size(), 1u);
    d.feed({0x0313, 0x0300, 8, {0x04}});
    EXPECT_EQ(d.events.size(), 2u) << "another device is not affected";
}

TEST_F(Scan1, DecoderReadsNoByteBeyondTheMessage) {
    DecoderUnderTest d(fe);
    // A long message leaves its bytes in the buffer; a short one after it must not see them.
    d.feed({0x0312, 0x0300, 140, {0x34, 0x12, 1, 2, 3, 4}});
    d.feed({0x0312, 0x0300, 140, {0x34}});
    ASSERT_EQ(d.events.size(), 2u);
    // Value1 is read low byte first, so the single byte gives 0x34; its missing high byte and the
    // four missing bytes of value2 count as 0.
    EXPECT_EQ(*d.last(), (Ev{0x0312, 26, 0x34, 0}));
}

TEST_F(Scan1, DecoderLocalMessages) {
    DecoderUnderTest d(fe);
    // Built straight into the buffer because feed() would call decodemsg, and local messages have
    // a decoder of their own. The first data byte selects the event: 0 gives type 27 with the next
    // byte as address, 1 gives type 29 with address 0x0312 from the bytes 3 and 0x12. Selector 2
    // and command 10 give nothing, so two events remain of four messages.
    build(d.currentmsg(), {0x00FC, 0x0312, 155, {0, 7, 1, 2, 3, 4, 5, 6, 7, 8}, 6, 1, 10}, kHour + 0.01);
    d.decodelocalmsg();
    build(d.currentmsg(), {0x00FC, 0x0312, 155, {1, 3, 0x12, 1, 2, 3, 4}, 6, 1, 10}, kHour + 0.01);
    d.decodelocalmsg();
    build(d.currentmsg(), {0x00FC, 0x0312, 155, {2, 3, 0x12, 1, 2, 3, 4}, 6, 1, 10}, kHour + 0.01);
    d.decodelocalmsg();
    build(d.currentmsg(), {0x00FC, 0x0312, 10, {0, 3, 0x12, 1, 2, 3, 4}, 6, 1, 10}, kHour + 0.01);
    d.decodelocalmsg();
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ((Ev{d.events[0].address, d.events[0].type, d.events[0].value1, d.events[0].value2}),
              (Ev{7, 27, 0x01020304, 0x05060708}));
    EXPECT_EQ(*d.last(), (Ev{0x0312, 29, 0x01020304, 0}));
}

// ---- the thread over real files ----

TEST_F(Scan1, ThreadSkipsMarkedDecodesLocalAndSwitchesOffUnknownCommands) {
    // Seven messages are in the file before the scan starts, and four of them give events: the
    // local one, the unmarked command 10, command 140 and command 81.
    Can3FileBuilder b;
    add(b, {0x0312, 0x0300, 10, {1, 1, 1}, 6, TQZ3xCAN::FlagErroneous}, kHour + 0.001);  // marked
    add(b, {0x0312, 0x0300, 13, {1}, 6, TQZ3xCAN::FlagErroneous}, kHour + 0.002);        // marked, unknown
    add(b, {0x0312, 0x0300, 12, {1}}, kHour + 0.003);                                    // unknown
    add(b, {0x00FC, 0x0312, 155, {0, 7, 1, 2, 3, 4, 5, 6, 7, 8}, 6, 1, 10}, kHour + 0.004);  // local
    const std::int64_t p10 = add(b, {0x0312, 0x0300, 10, {2, 2, 2}}, kHour + 0.005);
    // A long message (continuation records) before the last one.
    std::vector<std::uint8_t> longData(60, 0);
    // These two bytes are command 140's value1; the other 58 stay 0. The event of the message
    // after this one shows that the scan steps over the continuation records to the right
    // position.
    longData[0] = 0x34;
    longData[1] = 0x12;
    add(b, {0x0312, 0x0300, 140, longData}, kHour + 0.006);
    const std::int64_t pLast = add(b, {0x0312, 0x0300, 81, {}}, kHour + 0.007);
    ASSERT_TRUE(b.write(canFile(kHour)));

    // The thread runs at once, since no call to start it follows. It works with the fixture's fe
    // and has to be stopped before TearDown shuts that down.
    auto scan = Thread::create<CANscan1>(false, fe);
    // Waiting for all events of the existing messages makes sure that the next ones are appended
    // to a file the scan has already read through.
    ASSERT_TRUE(waitEvents(4));
    // Appended while the scan follows the file.
    testing::Can3Appender app(canFile(kHour));
    canmsg3x* m = new canmsg3x;
    build(*m, {0x0312, 0x0300, 12, {1}}, kHour + 0.008);
    app.append(*m);
    build(*m, {0x0312, 0x0300, 81, {}}, kHour + 0.009);
    app.append(*m);
    delete m;
    ASSERT_TRUE(waitEvents(5));
    // Stopped before the results are read, so that neither the event file nor the command switches
    // change under the checks.
    scan->stop();

    const auto ev = events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].type, 27);  // the local message
    EXPECT_EQ(ev[1].type, 0);
    // The unmarked message's bytes 2, 2 give 0x0202; the marked one would have given 0x0101 and
    // stood here in its place.
    EXPECT_EQ(ev[1].value1, 0x0202) << "the marked command-10 message wrote nothing";
    EXPECT_EQ(ev[1].msgpos, std::uint32_t(p10));
    EXPECT_EQ(ev[2].type, 26);
    EXPECT_EQ(ev[3].msgpos, std::uint32_t(pLast));
    EXPECT_EQ(ev[3].time, kHour + 0.007);
    EXPECT_EQ(ev[4].time, kHour + 0.009);
    EXPECT_FALSE(scan->decodeenabled(12));
    EXPECT_TRUE(scan->decodeenabled(13)) << "a marked message does not switch its command off";
    EXPECT_TRUE(scan->decodeenabled(10));
}

TEST_F(Scan1, ResumesAfterARestartAtTheNewestEventsMessageWithoutDuplicates) {
    const TDateTime hour2 = encodeDateTime(2026, 3, 14, 8);
    // Command 10 with the data {1, 0, n} gives an event with value2 n, so the numbers below tell
    // which messages were decoded and in which order.
    Can3FileBuilder b1;
    add(b1, {0x0312, 0x0300, 10, {1, 0, 1}}, kHour + 0.001);
    add(b1, {0x0312, 0x0300, 10, {1, 0, 2}}, kHour + 0.002);
    ASSERT_TRUE(b1.write(canFile(kHour)));
    Can3FileBuilder b2;
    add(b2, {0x0312, 0x0300, 10, {1, 0, 3}}, hour2 + 0.001);
    add(b2, {0x0312, 0x0300, 8, {0}, 6}, hour2 + 0.002);  // stateless event after the newest one
    ASSERT_TRUE(b2.write(canFile(hour2)));

    {
        auto scan = Thread::create<CANscan1>(false, fe);
        ASSERT_TRUE(waitEvents(4));
        scan->stop();
    }
    // Logged while no scan ran: picked up, and nothing before it again.
    testing::Can3Appender app(canFile(hour2));
    auto m = std::make_unique<canmsg3x>();
    build(*m, {0x0312, 0x0300, 10, {1, 0, 5}}, hour2 + 0.003);
    app.append(*m);
    {
        auto scan = Thread::create<CANscan1>(false, fe);
        // The second run must reach the end of the file before message 6 is appended. Message 5
        // thus tests catching up, and message 6 tests following.
        ASSERT_TRUE(waitUntil([&] { return scan->following(); }, 30s));
        ASSERT_TRUE(waitEvents(5));
        build(*m, {0x0312, 0x0300, 10, {1, 0, 6}}, hour2 + 0.004);
        app.append(*m);
        ASSERT_TRUE(waitEvents(6));
        scan->stop();
    }
    const auto ev = events();
    ASSERT_EQ(ev.size(), 6u);
    // The command 8 message of data 0 accounts for the 1 in fourth place. A message decoded twice
    // or left out would change the count or shift the sequence.
    const std::int32_t expect[] = {1, 2, 3, 1, 5, 6};  // value2 of each (type 5 has value2 1)
    for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].value2, expect[i]) << i;
}

// A power loss leaves fill at the end of the event file (its checksum passes: the XOR of equal
// bytes is that byte), or zeros where the newest events' messages lay in the CAN3 file. The restart
// resumes after the newest event whose own message is still there: nothing is written twice, and
// what the CAN3 files hold after it is decoded.
struct PowerLossTail {
    const char* name;
    QByteArray eventTail;  // appended to the event file
    int zeroedMessages;    // the newest messages of the CAN3 file overwritten with zeros
    bool garbageEvent;     // a record of random bytes with a passing checksum ends the event file
};

class Scan1PowerLoss : public Scan1, public ::testing::WithParamInterface<PowerLossTail> {};

TEST_P(Scan1PowerLoss, RestartWritesNoEventTwice) {
    const PowerLossTail& c = GetParam();
    Can3FileBuilder b;
    for (int i = 1; i <= 5; ++i) add(b, {0x0312, 0x0300, 10, {1, 0, std::uint8_t(i)}}, kHour + 0.001 * i);
    ASSERT_TRUE(b.write(canFile(kHour)));
    {
        auto scan = Thread::create<CANscan1>(false, fe);
        ASSERT_TRUE(waitEvents(5));
        scan->stop();
    }
    // Closes the event file so that a tail can be added to it from outside. The second scan below
    // uses the same fe without another init and must still be able to read and append events.
    fe.shutdown();
    const QString eventFile = data + QStringLiteral("Event-Data/QZ20Events202603.qzw");
    QByteArray tail = c.eventTail;
    if (c.garbageEvent) {
        // The checksum is computed to match, so it cannot expose this record. What remains to tell
        // it from a real event is its content, such as a time of 1.5e300, and the message it
        // points to.
        eventdata g{};
        g.address = 0x5A17;
        g.type = 0x93;
        g.value1 = 0x12345678;
        g.msgpos = 40;
        g.time = 1.5e300;
        g.checksum = TQZFE::calceventchecksum(g);
        tail += QByteArray(reinterpret_cast<const char*>(&g), sizeof g);
    }
    {
        QFile f(eventFile);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(tail), tail.size());
    }
    if (c.zeroedMessages > 0) {
        // Works on a copy and writes the file anew with the other positions unchanged. With
        // zeroedMessages 2, heads()[3] is the fourth message, so messages 4 and 5 become zeros and
        // the event of message 3 is the newest one whose message still exists. Each of these short
        // messages takes one record, so messages and records count alike.
        Can3FileBuilder cut = b;
        cut.zeroRecords(b.heads()[std::size_t(5 - c.zeroedMessages)], c.zeroedMessages);
        ASSERT_TRUE(cut.write(canFile(kHour)));
    }
    // Logged while no scan ran.
    testing::Can3Appender app(canFile(kHour));
    // Appended after the rewriting above, which would otherwise have removed this message again.
    auto m = std::make_unique<canmsg3x>();
    build(*m, {0x0312, 0x0300, 10, {1, 0, 6}}, kHour + 0.006);
    app.append(*m);

    auto scan = Thread::create<CANscan1>(false, fe);
    ASSERT_TRUE(waitUntil([&] { return scan->following(); }, 30s));
    // Fill records count too, because events() returns whatever is in the file. The tail with the
    // random event has 48 bytes, so kept is 5 + 2 = 7 and message 6 is awaited as the eighth
    // record.
    const std::size_t kept = 5 + std::size_t(tail.size()) / sizeof(eventdata);
    ASSERT_TRUE(waitEvents(kept + 1));
    // Nothing else comes: the scan follows the end of the file.
    build(*m, {0x0312, 0x0300, 10, {1, 0, 7}}, kHour + 0.007);
    // Message 7 closes the sequence: anything wrongly decoded again after the restart would stand
    // before it in the file and show up in the list below.
    app.append(*m);
    ASSERT_TRUE(waitEvents(kept + 2));
    scan->stop();
    // Keeps the events of the test's own messages. The filter drops the fill: zeros have type 0
    // but address 0, and the 0xAB bytes and the random record have other types.
    std::vector<std::int32_t> written;
    for (const eventdata& e : events())
        if (e.type == 0 && e.address == 0x0312) written.push_back(e.value2);
    EXPECT_EQ(written, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Every tail is a whole number of 24-byte records, which the count of kept records in the test
// relies on.
INSTANTIATE_TEST_SUITE_P(
    Tails, Scan1PowerLoss,
    ::testing::Values(PowerLossTail{"zeros_after_the_events", QByteArray(48, '\0'), 0, false},
                      PowerLossTail{"bytes_0xAB_after_the_events", QByteArray(24, '\xAB'), 0, false},
                      PowerLossTail{"newest_messages_zeroed", {}, 2, false},
                      PowerLossTail{"zeros_and_messages_zeroed", QByteArray(72, '\0'), 1, false},
                      PowerLossTail{"a_random_event_after_zeros", QByteArray(24, '\0'), 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan runs before any CAN3 file exists and must keep trying without claiming to follow one.
// There is no file for the hour between the two written later, so it also has to pass a gap.
TEST_F(Scan1, StartsAtTheOldestFileWithItsFirstMessageAndWaitsForOne) {
    auto scan = Thread::create<CANscan1>(false, fe);
    ASSERT_TRUE(waitUntil([&] { return scan->startretries() >= 2; }, 30s)) << "no CAN3 file: retried";
    EXPECT_FALSE(scan->following());

    const TDateTime t1 = encodeDateTime(2026, 3, 14, 5, 1), t2 = encodeDateTime(2026, 3, 14, 7, 1);
    Can3FileBuilder old;
    add(old, {0x0312, 0x0300, 10, {1, 0, 1}}, t1);
    // The older file is written first: the running scan may begin with the first file it finds,
    // and would then start at the newer one.
    ASSERT_TRUE(old.write(canFile(t1)));
    Can3FileBuilder newer;
    add(newer, {0x0312, 0x0300, 10, {1, 0, 2}}, t2);
    ASSERT_TRUE(newer.write(canFile(t2)));
    ASSERT_TRUE(waitEvents(2));
    scan->stop();
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].value2, 1) << "the very first message is decoded too";
    EXPECT_EQ(ev[1].value2, 2);
}

// With no earlier event to resume from, the scan looks for its own beginning. It has to leave a
// file without one whole record and then find the second message behind the zeros, so the values 2
// and 3 arrive and 1 is lost with its record.
TEST_F(Scan1, StartsBehindADamagedBeginningOfTheOldestFile) {
    const TDateTime t0 = encodeDateTime(2026, 3, 14, 5, 1), t1 = encodeDateTime(2026, 3, 14, 6, 1),
                    t2 = encodeDateTime(2026, 3, 14, 7, 1);
    // The oldest file holds nothing but a torn record.
    ASSERT_FALSE(
        tmp.write(QStringLiteral("data/CAN-Data/") + testing::can3FileName(t0), QByteArray(17, '\x01'))
            .isEmpty());
    // The next one begins with a record overwritten by zeros.
    Can3FileBuilder damaged;
    add(damaged, {0x0312, 0x0300, 10, {1, 0, 1}}, t1);
    add(damaged, {0x0312, 0x0300, 10, {1, 0, 2}}, t1 + 0.001);
    damaged.zeroRecords(0, 1);
    ASSERT_TRUE(damaged.write(canFile(t1)));
    Can3FileBuilder b;
    add(b, {0x0312, 0x0300, 10, {1, 0, 3}}, t2);
    ASSERT_TRUE(b.write(canFile(t2)));

    auto scan = Thread::create<CANscan1>(false, fe);
    ASSERT_TRUE(waitEvents(2));
    scan->stop();
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].value2, 2);
    EXPECT_EQ(ev[1].value2, 3);
}

// ---- the watchdog ----

class ScanWatchdog : public Scan1 {};

TEST_F(ScanWatchdog, RecreatesAThreadThatEndedWithTheNotice) {
    // Declared outside the block because the handler refers to it as long as the watchdog lives,
    // and so that the count can be checked once more after its destruction.
    std::vector<std::pair<int, QString>> notices;
    {
        TCANscan w(fe);
        w.setnoticehandler([&](int i, const QString& s) { notices.emplace_back(i, s); });
        w.Poller.start();
        EXPECT_EQ(w.Poller.interval(), 5000);
        // Called directly so that the test need not wait for the timer's interval. One poll fills
        // both empty slots.
        w.PollerTimer();
        ASSERT_NE(w.scan1(), nullptr);
        ASSERT_NE(w.scan2(), nullptr);
        CANscan2* const second = w.scan2();

        // Ending a thread empties its slot and gives one notice. The notice's number counts from 0
        // while its text counts from 1; the slot stays empty until a poll creates a new thread.
        w.scan1()->terminate();
        ASSERT_TRUE(waitUntil([&] { return w.scan1() == nullptr; }, 30s));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], std::make_pair(0, QStringLiteral("Scanthread-1 terminated!")));
        EXPECT_EQ(w.scan2(), second) << "the other slot is left alone";

        w.PollerTimer();
        ASSERT_NE(w.scan1(), nullptr);
        // A filled slot alone does not prove a working thread, so the new one must also have
        // started and not have ended again.
        EXPECT_TRUE(waitUntil([&] { return w.scan1()->started() && !w.scan1()->finished(); }, 30s));
        EXPECT_EQ(w.scan2(), second);

        w.scan2()->terminate();
        ASSERT_TRUE(waitUntil([&] { return w.scan2() == nullptr; }, 30s));
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[1].second, QStringLiteral("Scanthread-2 terminated!"));
        w.PollerTimer();
        EXPECT_NE(w.scan2(), nullptr);

        // Shut-down: no notices, the slots stay until the threads are joined.
        w.stopthreads();
        // An active timer could create new threads while the old ones are being ended.
        EXPECT_FALSE(w.Poller.isActive());
        ASSERT_TRUE(waitUntil([&] { return w.scan1()->finished() && w.scan2()->finished(); }, 30s));
        // Gives queued notifications of the ended threads the chance to arrive. They must neither
        // empty the slots, which waitthreads still needs for joining, nor add a notice.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_NE(w.scan1(), nullptr);
        EXPECT_NE(w.scan2(), nullptr);
        EXPECT_TRUE(w.waitthreads(5000));
        EXPECT_EQ(w.scan1(), nullptr);
        EXPECT_EQ(w.scan2(), nullptr);
    }
    // Still the two from the terminated threads: the orderly shut-down and the destruction of the
    // watchdog added none.
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(ScanWatchdog, ThreadsStopBeforeTheFilesClose) {
    Can3FileBuilder b;
    add(b, {0x0312, 0x0300, 10, {1, 0, 1}}, kHour + 0.001);
    ASSERT_TRUE(b.write(canFile(kHour)));
    TCANscan w(fe);
    w.enablemodul(0);
    w.enablemodul(999);  // ignored
    w.Poller.start();
    w.PollerTimer();
    // The event proves that scan 1 was at work and writing before the stop is asked for.
    ASSERT_TRUE(waitEvents(1));
    w.stopthreads();
    // The order is stop, join, close. stopthreads by itself does not wait for the threads' end, so
    // closing the files right after it could meet a scan that is still storing an event.
    ASSERT_TRUE(w.waitthreads(5000));
    // With both threads joined nothing writes into the files that shut-down closes.
    fe.shutdown();
    // Reads the file after it was closed: the event stored before the stop is there, and there
    // once.
    EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace kavlo
