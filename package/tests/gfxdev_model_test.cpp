// The device model's records, status refresh and change flags, routes, air flow, picking and
// resources, on status files written by the front end. Lists go to the counting table, which
// also checks that every build pairs its calls.

#include <QFile>
#include <cmath>
#include <limits>

#include "package/tests/GfxDevFixture.h"
#include "testing/CountingGl.h"

using namespace kavlo;
using namespace kavlo::testing;

namespace {

constexpr std::uint16_t kDev = 3 * 256 + 5;   // zone 3, device 5
constexpr std::uint16_t kZero = 3 * 256 + 0;  // device 0 of zone 3

// Devices send their GL calls to this member table, so it outlives the pointers a test body holds.
// TearDown runs after those pointers are gone, and the frees made by their destructors are already
// counted when the pairing is judged.
class GfxDevModel : public GfxDevFixture {
protected:
    CountingGl gl;
    void TearDown() override {
        EXPECT_TRUE(gl.balanced()) << gl.fault();
        GfxDevFixture::TearDown();
    }
};

// --- change flags ---

struct FlagCase {
    const char* name;
    std::uint8_t typ;
    void (*before)(qzstatus&, qzstatus2&);
    // Applied to a fresh record, not on top of what before left: with level 2 in before and
    // nothing here, the level falls from 2 to 0.
    void (*after)(qzstatus&, qzstatus2&);
    // The exact return value of the second refresh, so a bit too many fails the row just as a
    // missing one does.
    int flags;
};

void nothing(qzstatus&, qzstatus2&) {}

// Many rows come in near pairs that differ in the type or the old value, to pin down where a bit
// appears. A level going from 0 to 3 sets 0x4000 beside 0x0001, 3 to 4 sets 0x0001 alone, and an
// old level of 2 brings 0x4000 even when the new level is equal or lower. A plain status byte
// starts to count at type 10, and bit 0 of byte 3 adds 0x1000 at type 20 but not at 19.
const FlagCase kFlagCases[] = {
    {"unchanged", 20, nothing, nothing, 0},
    {"status byte below type 10", 5, nothing, [](qzstatus& s, qzstatus2&) { s.status2 = 1; }, 0},
    {"status byte from type 10", 10, nothing, [](qzstatus& s, qzstatus2&) { s.status2 = 1; }, 0x0001},
    {"error level 0 to 3", 20, nothing, [](qzstatus& s, qzstatus2&) { s.errorlevel = 3; }, 0x4001},
    {"error level 0 to 3, type 30", 30, nothing, [](qzstatus& s, qzstatus2&) { s.errorlevel = 3; }, 0x10004001},
    {"error level 2 to 2 with another change", 20, [](qzstatus& s, qzstatus2&) { s.errorlevel = 2; },
     [](qzstatus& s, qzstatus2&) {
         // Set again because the record starts blank; without this line the row would test a fall
         // from 2 to 0.
         s.errorlevel = 2;
         s.status2 = 9;
     },
     0x4001},
    {"error level 2 to 0", 20, [](qzstatus& s, qzstatus2&) { s.errorlevel = 2; }, nothing, 0x4001},
    {"error level 3 to 4 rises by one", 20, [](qzstatus& s, qzstatus2&) { s.errorlevel = 3; },
     [](qzstatus& s, qzstatus2&) { s.errorlevel = 4; }, 0x0001},
    // An unsigned difference would make a fall a rise.
    {"error level 5 to 3 falls", 20, [](qzstatus& s, qzstatus2&) { s.errorlevel = 5; },
     [](qzstatus& s, qzstatus2&) { s.errorlevel = 3; }, 0x0001},
    {"alarm bit rises", 20, nothing, [](qzstatus& s, qzstatus2&) { s.status = 0x80; }, 0x4001},
    {"alarm bit stays with another change", 20, [](qzstatus& s, qzstatus2&) { s.status = 0x80; },
     [](qzstatus& s, qzstatus2&) { s.status = 0x82; }, 0x0001},
    {"alarm bit falls", 20, [](qzstatus& s, qzstatus2&) { s.status = 0x80; }, nothing, 0x0001},
    {"bit 0 of byte 3, type 20", 20, nothing, [](qzstatus& s, qzstatus2&) { s.status = 0x01; }, 0x1001},
    {"bit 0 of byte 3, type 19", 19, nothing, [](qzstatus& s, qzstatus2&) { s.status = 0x01; }, 0x0001},
    {"drive word 0x0281 below type 10", 5, nothing,
     [](qzstatus& s, qzstatus2&) {
         // pos is the low byte and state the high byte of the drive word, so 0x81 and 2 make
         // 0x0281. At type 5 that reports 0x2002; at type 12 the same word also sets 0x0001.
         s.drive[3].pos = 0x81;
         s.drive[3].state = 2;
     },
     0x2002},
    {"drive word 0x0281 from type 10", 12, nothing,
     [](qzstatus& s, qzstatus2&) {
         s.drive[3].pos = 0x81;
         s.drive[3].state = 2;
     },
     0x2003},
    {"drive word 0x0081", 5, nothing, [](qzstatus& s, qzstatus2&) { s.drive[15].pos = 0x81; }, 0x0002},
    // Bytes 2 and 3 of a drive entry are no part of its word.
    {"drive entry bytes 2 and 3", 5, nothing, [](qzstatus& s, qzstatus2&) { s.drive[0].word = 0x1234; }, 0},
    {"lying carrier, any type", 5, nothing, [](qzstatus&, qzstatus2& s) { s.lying = 1; }, 0x0001},
    {"colour mark byte 7", 5, nothing, [](qzstatus&, qzstatus2& s) { s.mark5 = 1; }, 0x0001},
    {"colour mark byte 8", 5, nothing, [](qzstatus&, qzstatus2& s) { s.mark20 = 1; }, 0x0001},
    {"occupancy counter", 5, nothing, [](qzstatus&, qzstatus2& s) { s.occupancy[7] = 3; }, 0x0001},
    {"highlighted position", 5, nothing, [](qzstatus&, qzstatus2& s) { s.highlight = 2; }, 0x0001},
    {"air byte of a device", 20, nothing, [](qzstatus&, qzstatus2& s) { s.air = 1; }, 0},
    {"version alone", 20, nothing, [](qzstatus&, qzstatus2& s) { s.version = 0x042600; }, 0},
};

TEST_F(GfxDevModel, ChangeFlagsOfARefresh) {
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        qzstatus s = status(kDev);
        qzstatus2 s2 = status2(kDev);
        c.before(s, s2);
        write(s);
        write(s2);
        auto d = make(gl, deviceOf(kDev, c.typ), placed());
        // The first refresh takes the before records as the state to compare with; its own flags
        // are not checked here.
        d->refresh();
        // Counted after the first refresh, so only lists compiled by the second one can raise the
        // number.
        const std::uint64_t lists = gl.listsCompiled();
        s = status(kDev);
        s2 = status2(kDev);
        c.after(s, s2);
        write(s);
        write(s2);
        EXPECT_EQ(d->refresh(), c.flags);
        // Lists are rebuilt exactly when flags are reported.
        EXPECT_EQ(gl.listsCompiled() > lists, c.flags != 0);
        EXPECT_EQ(d->getstatus().errorlevel, s.errorlevel);
        // The new records are now the state compared with, so a change is reported once and not
        // again on the next poll.
        EXPECT_EQ(d->refresh(), 0) << "a second refresh of the same records";
    }
}

// A new object compares its first records with zeros: what is already set in the file counts as a
// change, and a blank record reports nothing. The same record gives type 20 one bit more than type
// 5, 0x0001.
TEST_F(GfxDevModel, FirstRefreshAfterInit) {
    qzstatus s = status(kDev);
    s.written = 1;
    s.drive[0].pos = 1;
    s.drive[2].pos = 2;
    write(s);
    EXPECT_EQ(make(gl, deviceOf(kDev, 20), placed())->refresh(), 0x0003);
    EXPECT_EQ(make(gl, deviceOf(kDev, 5), placed())->refresh(), 0x0002);
    write(status(kDev));
    EXPECT_EQ(make(gl, deviceOf(kDev, 20), placed())->refresh(), 0) << "an all-zero record";
}

TEST_F(GfxDevModel, ZoneStateAndAirOfAZoneObject) {
    const std::uint16_t zone = 3 * 256 + 254;
    // Type 4 makes the object stand for a whole zone. It reads the records numbered zone * 256 +
    // 254, here 1022, with the zone taken from zoneOf and not from the 0 in deviceOf.
    auto d = make(gl, deviceOf(0, 4), placed(), zoneOf(3, 9));
    qzstatus s = status(zone);
    s.zonestate = 2;
    write(s);
    EXPECT_EQ(d->refresh(), 0x0001);
    s.zonestate = 3;
    write(s);
    // 0x8000 goes with the state becoming 3: neither the step from 0 to 2 above nor the step back
    // to 2 below sets it.
    EXPECT_EQ(d->refresh(), 0x8001);
    s.zonestate = 2;
    write(s);
    EXPECT_EQ(d->refresh(), 0x0001);
    // Other status bytes of a zone draw nothing new.
    s.errorlevel = 5;
    write(s);
    EXPECT_EQ(d->refresh(), 0);
    qzstatus2 s2 = status2(zone);
    s2.air = 2;
    write(s2);
    // A zone reports a new air byte as 0x0002, whereas the same byte of a device raises no flag in
    // the table above.
    EXPECT_EQ(d->refresh(), 0x0002);
    EXPECT_EQ(d->getluft(), 2);
}

TEST_F(GfxDevModel, ZoneShowsItsFirstBlowersCounters) {
    const std::uint16_t zone = 3 * 256 + 254;
    // The zone object gathers values from other records: the tube switch from device 0 of the
    // zone, the counters from device 9, the number given to zoneOf, whose record is 3 * 256 + 9 =
    // 777.
    qzstatus zero = status(kZero);
    zero.tubeswitch = 0x0005;
    write(zero);
    qzstatus2 blower = status2(3 * 256 + 9);
    blower.occupancy[0] = 4;
    blower.occupancy[7] = 9;
    blower.highlight = 3;  // beyond the eight counters: not taken
    write(blower);
    auto d = make(gl, deviceOf(0, 4), placed(), zoneOf(3, 9));
    EXPECT_EQ(d->refresh(), 0x0001);
    EXPECT_EQ(int(d->getstatus().tubeswitch), 0x0005);
    EXPECT_EQ(d->getstatus2().occupancy[0], 4);
    EXPECT_EQ(d->getstatus2().occupancy[7], 9);
    EXPECT_EQ(d->getstatus2().highlight, 0);
    // The borrowed counters must not bring the blower's number with them: the index stays 1022 and
    // does not become 777.
    EXPECT_EQ(int(d->getstatus2().index), zone);
}

TEST_F(GfxDevModel, MagazineTakesItsCarriersFromDeviceZero) {
    qzstatus zero = status(kZero);
    // Filled up to the 32nd entry, 131, so that copying more than 16 places would show at index
    // 16.
    for (int i = 0; i < 32; ++i) zero.carrier[i] = 100 + std::uint32_t(i);
    write(zero);
    qzstatus own = status(kDev);
    own.carrier[0] = 7;
    write(own);
    // Types 38, 48 and 50 show device 0's carriers in place of their own, so the 7 disappears.
    // Type 49 lies between two of them and keeps its 7, so a check for the range 48 to 50 would
    // fail here.
    for (std::uint8_t typ : {38, 48, 50, 49}) {
        auto d = make(gl, deviceOf(kDev, typ), placed());
        d->refresh();
        const qzstatus got = d->getstatus();
        const bool magazine = typ != 49;
        EXPECT_EQ(std::uint32_t(got.carrier[0]), magazine ? 100u : 7u) << int(typ);
        EXPECT_EQ(std::uint32_t(got.carrier[15]), magazine ? 115u : 0u) << int(typ);
        EXPECT_EQ(std::uint32_t(got.carrier[16]), 0u) << "only the 16 places are taken";
    }
}

TEST_F(GfxDevModel, VersionComesFromTheSecondRecord) {
    qzstatus2 s2 = status2(kDev);
    s2.version = 0x12042600;
    write(s2);
    auto d = make(gl, deviceOf(kDev, 23), placed());
    d->refresh();
    // The full 32 bits are kept, including the 0x12 in the high byte, although the choice of a
    // route leaves that byte out of the version.
    EXPECT_EQ(std::uint32_t(d->readdev().version), 0x12042600u);
}

TEST_F(GfxDevModel, UnreadableRecordsChangeNothing) {
    qzstatus s = status(kDev);
    s.errorlevel = 3;
    write(s);
    auto d = make(gl, deviceOf(kDev, 20), placed());
    ASSERT_EQ(d->refresh(), 0x4001);
    // Level 5 is written before a status file goes missing, so a refresh that took whatever it
    // could still read would show 5 or rebuild lists. The model must stay at 3, the last state it
    // read whole.
    s.errorlevel = 5;
    write(s);
    fe->shutdown();
    ASSERT_TRUE(QFile::remove(data + QStringLiteral("QZ20Status2.qzw")));
    const std::uint64_t lists = gl.listsCompiled();
    EXPECT_EQ(d->refresh(), 0);
    EXPECT_EQ(d->getstatus().errorlevel, 3);
    EXPECT_EQ(gl.listsCompiled(), lists);
    // No data folder at all.
    auto none = std::make_unique<TQZ3xGfxDev>(gl);
    std::uint16_t counter = 0;
    none->Init(deviceOf(kDev, 20), qzZone{}, placed(), counter);
    EXPECT_EQ(none->refresh(), 0);
}

// --- records, placement, routes ---

TEST_F(GfxDevModel, ZoneObjectIsBuiltFromTheZoneRecord) {
    // Neither the number 0x1234 nor the version 77 may survive. For type 4 the number becomes 9 *
    // 256 + 254 = 2558, cc is the 2 from zoneOf and the version is 0.
    qzdevice dev = deviceOf(0x1234, 4);
    dev.version = 77;
    auto d = make(gl, dev, placed(), zoneOf(9, 2));
    EXPECT_EQ(int(d->readdev().devnr), 9 * 256 + 254);
    EXPECT_EQ(d->readdev().cc, 2);
    EXPECT_EQ(std::uint32_t(d->readdev().version), 0u);
    EXPECT_EQ(d->gettyp(), 4);
    EXPECT_EQ(d->getfahrroutine(), 7);
    EXPECT_EQ(int(d->getstatus().index), 9 * 256 + 254);
    EXPECT_EQ(int(d->getstatus2().index), 9 * 256 + 254);
    auto device = make(gl, deviceOf(kDev, 20), placed(), zoneOf(9, 2));
    EXPECT_EQ(device->getfahrroutine(), 0) << "a device keeps no zone record";
}

TEST_F(GfxDevModel, UnplacedNodesLineUp) {
    // Shared by the objects of the loop. Each Init of a node with exist3d 0 raises it by one and
    // takes x from it, 5 units a node, in place of the stored 123, 456, 789. Units are tenths: the
    // third node has 15 and stands at 1.5.
    std::uint16_t counter = 0;
    gfxdata unplaced = placed(123, 456, 789);
    unplaced.exist3d = 0;
    for (int n = 1; n <= 3; ++n) {
        TQZ3xGfxDev d(gl);
        d.Init(deviceOf(std::uint16_t(kDev + n), 20), qzZone{}, unplaced, counter);
        EXPECT_EQ(counter, n);
        EXPECT_EQ(int(d.gfx().pos3dx), 5 * n);
        EXPECT_EQ(int(d.gfx().pos3dy), 10);
        EXPECT_EQ(int(d.gfx().pos3dz), 10);
        EXPECT_DOUBLE_EQ(d.getpos().x, 0.5 * n);
        EXPECT_DOUBLE_EQ(d.getpos().y, 1.0);
        EXPECT_DOUBLE_EQ(d.getpos().z, 1.0);
    }
    TQZ3xGfxDev d(gl);
    // A placed node leaves the counter alone, so it makes no gap in the line of unplaced ones.
    d.Init(deviceOf(kDev, 20), qzZone{}, placed(123, 456, 789), counter);
    EXPECT_EQ(counter, 3);
    EXPECT_DOUBLE_EQ(d.getpos().y, 45.6);
}

TEST_F(GfxDevModel, SuccessorsAndPredecessor) {
    struct Case {
        const char* name;
        std::uint8_t typ;
        std::uint8_t pos0, pos1, state1;
        std::uint32_t version;
        std::uint16_t expected;
    };
    // The expected value is the answer to getdevafter(-1). Types 12 and 13 use the whole word of
    // drive 1 as the exit number, so 0x0102 is 258 and not exit 2, and a word that names no exit
    // gives 0. Types 23 and 37 use drive 0 and give 0xFFFF when the position leads nowhere. A type
    // 23 older than 0x042600 counts positions at half the value: 1 doubled is 2, which leads to
    // exit 0.
    const Case cases[] = {
        {"diverter, exit 1", 12, 0, 1, 0, 0, 0x0302},
        {"diverter, word 0x0081 (moving)", 12, 0, 0x81, 0, 0, 0},
        {"3-way diverter, exit 2", 13, 0, 2, 0, 0, 0x0303},
        {"3-way diverter, word 16", 13, 0, 16, 0, 0, 0},
        {"3-way diverter, word 0x0102", 13, 0, 2, 1, 0, 0},
        {"old type 23, position 1", 23, 1, 0, 0, 0x042500, 0x0301},
        {"new type 23, position 1", 23, 1, 0, 0, 0x042600, 0xFFFF},
        {"new type 23, position 2", 23, 2, 0, 0, 0x042600, 0x0301},
        {"old type 23, position 0x81", 23, 0x81, 0, 0, 0x042500, 0x0301},
        {"high byte of the version is no part of it", 23, 1, 0, 0, 0xFF042500, 0x0301},
        {"type 37, position 2", 37, 2, 0, 0, 0, 0x0301},
        {"type 37, position 1 (no doubling)", 37, 1, 0, 0, 0x042500, 0xFFFF},
        {"type 37, position 0x82 (moving)", 37, 0x82, 0, 0, 0, 0xFFFF},
        {"any other type", 20, 5, 5, 0, 0, 0x0301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qzstatus s = status(kDev);
        s.drive[0].pos = c.pos0;
        s.drive[1].pos = c.pos1;
        s.drive[1].state = c.state1;
        write(s);
        qzstatus2 s2 = status2(kDev);
        s2.version = c.version;
        write(s2);
        auto d = make(gl, deviceOf(kDev, c.typ), placed());
        d->refresh();
        // Exit e leads to device e + 1 of zone 3, so the number returned tells which exit was
        // chosen: 0x0301 is exit 0 and 0x0303 is exit 2.
        for (unsigned char e = 0; e < 16; ++e) d->setdevafter(std::uint16_t(0x0301 + e), e);
        // -1 asks for the exit that the drive position selects. 0 to 15 name an exit outright
        // whatever the position, and numbers outside that range give 0.
        EXPECT_EQ(d->getdevafter(-1), c.expected);
        EXPECT_EQ(d->getdevafter(0), 0x0301);
        EXPECT_EQ(d->getdevafter(15), 0x0310);
        EXPECT_EQ(d->getdevafter(16), 0);
        EXPECT_EQ(d->getdevafter(-2), 0);
    }
    auto d = make(gl, deviceOf(kDev, 20), placed());
    // 16 is one past the last exit. The call must store nothing, neither beyond the table nor
    // wrapped round to exit 0.
    d->setdevafter(0x0999, 16);
    for (int e = -1; e <= 16; ++e) EXPECT_EQ(d->getdevafter(e), 0) << e;
    qzdevice dev = deviceOf(kDev, 20);
    // The record holds only the number within the zone. The object adds its own zone: 3 * 256 +
    // 0x21 = 0x0321.
    dev.devbefore = 0x21;
    EXPECT_EQ(make(gl, dev, placed())->getdevbefore(), 0x0321);
}

TEST_F(GfxDevModel, AirPassesByType) {
    struct Case {
        std::uint8_t typ;
        std::uint16_t word0, word68;
        bool dir1, dir2;
    };
    // Types 16 and 17 pass air one way each. Types 15 and 32 pass it both ways once the word of
    // drive 0 is not zero; 0x0100 shows that the high byte counts too. Type 44 ignores that word,
    // so 5 keeps it shut, and goes by the word at byte 68 instead.
    const Case cases[] = {
        {0, 0, 0, true, true},     {14, 0, 0, true, true},    {15, 0, 0, false, false},
        {15, 0x0100, 0, true, true}, {16, 0, 0, true, false}, {17, 0, 0, false, true},
        {32, 0, 0, false, false},  {32, 1, 0, true, true},    {44, 5, 0, false, false},
        {44, 0, 0x0100, true, true}, {20, 0, 0, true, true},  {38, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.typ));
        qzstatus s = status(kDev);
        s.drive[0].pos = std::uint8_t(c.word0 & 0xFF);
        s.drive[0].state = std::uint8_t(c.word0 >> 8);
        auto* b = reinterpret_cast<std::uint8_t*>(&s);
        // Written by offset, low byte first, to place the word at bytes 68 and 69 of the record.
        b[68] = std::uint8_t(c.word68 & 0xFF);
        b[69] = std::uint8_t(c.word68 >> 8);
        write(s);
        auto d = make(gl, deviceOf(kDev, c.typ), placed());
        d->refresh();
        EXPECT_EQ(d->checkluft(1), c.dir1);
        EXPECT_EQ(d->checkluft(2), c.dir2);
    }
}

TEST_F(GfxDevModel, MotorPositionOfTypes11And14Only) {
    struct Case {
        std::uint8_t typ;
        std::uint16_t set;
        std::uint16_t word;
    };
    // The drive word starts as 0x0203, from pos 3 and state 2. Type 11 turns 1 into 1 and 2 into
    // 0, type 14 turns 300 into 0, and types 12 and 20 keep 0x0203 because the call does nothing
    // for them.
    const Case cases[] = {{11, 1, 1}, {11, 2, 0}, {14, 0, 0}, {14, 1, 1}, {14, 300, 0}, {12, 1, 0x0203}, {20, 0, 0x0203}};
    for (const Case& c : cases) {
        qzstatus s = status(kDev);
        s.drive[0].pos = 3;
        s.drive[0].state = 2;
        write(s);
        auto d = make(gl, deviceOf(kDev, c.typ), placed());
        d->refresh();
        const std::uint64_t lists = gl.listsCompiled();
        d->setmotpos(9, c.set);
        const qzstatus got = d->getstatus();
        EXPECT_EQ(got.drive[0].pos | (got.drive[0].state << 8), c.word) << int(c.typ) << " " << c.set;
        EXPECT_EQ(gl.listsCompiled(), lists) << "no redraw";
    }
}

TEST_F(GfxDevModel, SettersRebuildWhatTheyShould) {
    auto d = make(gl, deviceOf(kDev, 20), placed());
    // Returns how many lists a call compiled. A setter given the value it already has should cost
    // 0, a change to the whole drawing 6, and edit mode or the last waypoint value just 1.
    const auto rebuilt = [&](auto&& f) {
        const std::uint64_t before = gl.listsCompiled();
        f();
        return gl.listsCompiled() - before;
    };
    EXPECT_EQ(rebuilt([&] { d->setselected(false); }), 0u);
    EXPECT_EQ(rebuilt([&] { d->setselected(true); }), 6u);
    EXPECT_TRUE(d->getselected());
    EXPECT_EQ(rebuilt([&] { d->setselected(true); }), 0u);
    EXPECT_EQ(rebuilt([&] { d->setluft(0); }), 0u);
    EXPECT_EQ(rebuilt([&] { d->setluft(0x81); }), 6u);
    EXPECT_EQ(d->getluft(), 0x81);
    EXPECT_EQ(rebuilt([&] { d->seteditmode(true); }), 1u);
    EXPECT_EQ(rebuilt([&] { d->setlastwp(3); }), 1u);
    EXPECT_EQ(d->getstatus2().spare9, 3);
    EXPECT_EQ(rebuilt([&] { d->setusefloorpic(true); }), 6u);
    // Storing a texture name compiles nothing, so the new texture shows only after something else
    // rebuilds the lists.
    EXPECT_EQ(rebuilt([&] { d->SetTexture(5, 42, false); }), 0u);
    EXPECT_EQ(d->texture(5), 42u);
    EXPECT_EQ(rebuilt([&] { d->SetTexture(32, 43, false); }), 0u);
    EXPECT_EQ(d->texture(0), 43u) << "a slot outside the table is slot 0";
    EXPECT_EQ(rebuilt([&] { d->SetTexture(-1, 44, false); }), 0u);
    EXPECT_EQ(d->texture(0), 44u);
    gfxdata moved = placed(10, 20, 30);
    // The lowest byte is red, so 0x0000FF gives r = 1 and b = 0.
    moved.gfxfarbe = 0x0000FF;
    EXPECT_EQ(rebuilt([&] { d->setgfx(moved); }), 6u);
    EXPECT_DOUBLE_EQ(d->getpos().z, 3.0);
    EXPECT_DOUBLE_EQ(d->colour().r, 1.0);
    EXPECT_DOUBLE_EQ(d->colour().b, 0.0);
    // The label's pick box has to move with the node, or clicks would still land at the old place.
    // Its lower edge is the new z of 3.0 plus the label's offset of 3.0.
    EXPECT_DOUBLE_EQ(d->pickmin().z, 3.0 + 3.0);
}

TEST_F(GfxDevModel, ViewStateStaysInTheSecondCopyAcrossRefresh) {
    auto d = make(gl, deviceOf(kDev, 20), placed());
    d->setselected(true);
    d->seteditmode(true);
    d->setlastwp(4);
    d->setluft(2);
    // The file holds zeros for the fields just set in the view. Were the record copied whole, each
    // refresh would drop the selection, the edit mode and the air shown. Only lying is meant to
    // come through, and it accounts for the 0x0001.
    qzstatus2 s2 = status2(kDev);
    s2.spare2[1] = 0;
    s2.spare2[2] = 0;
    s2.spare9 = 0;
    s2.air = 0;
    s2.lying = 1;
    write(s2);
    EXPECT_EQ(d->refresh(), 0x0001);
    const qzstatus2 got = d->getstatus2();
    EXPECT_EQ(got.spare2[1], 1);
    EXPECT_EQ(got.spare2[2], 1);
    EXPECT_EQ(got.spare9, 4);
    EXPECT_EQ(got.air, 2);
    EXPECT_EQ(got.lying, 1);
}

// --- label and picking ---

TEST_F(GfxDevModel, LabelTextAndPickBox) {
    struct Case {
        const char* name;
        const char16_t* gfxname;
        bool useName;
        // 0.05 a character but no less than 0.4: 24 characters give 1.2, while 4 would give 0.2
        // and are widened to 0.4.
        double width;  // of the label as drawn and picked
        bool deviceName;
    };
    const Case cases[] = {
        {"four characters", u"ABCD", true, 0.4, false},
        {"twenty characters", u"ABCDEFGHIJKLMNOPQRST", true, 1.0, false},
        {"twenty-four characters", u"ABCDEFGHIJKLMNOPQRSTUVWX", true, 1.2, false},
        {"name not used", u"ABCD", false, 0.4, true},
        {"empty name used", u"", true, 0.4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxdata g = placed(10, 20, 30);
        g.tagposx = 5;
        g.tagposy = -5;
        g.tagposz = 1;
        setname(g, c.gfxname);
        g.useName = c.useName;
        auto d = make(gl, deviceOf(kDev, 20), g);
        EXPECT_EQ(d->labeltext(),
                  c.deviceName ? TQZ3xBasic::meddevstring(deviceOf(kDev, 20)) : QString::fromUtf16(c.gfxname));
        // Node position plus label offset, both in tenths: x is 1.0 + 0.5 and z is 3.0 + 0.1. In y
        // the box reaches 0.05 to either side of 2.0 - 0.5 = 1.5.
        const dVektorTAG lo = d->pickmin();
        const dVektorTAG hi = d->pickmax();
        EXPECT_NEAR(lo.x, 1.5, 1e-12);
        EXPECT_NEAR(lo.y, 1.45, 1e-12);
        EXPECT_NEAR(lo.z, 3.1, 1e-12);
        EXPECT_NEAR(hi.x - lo.x, c.width, 1e-12);
        EXPECT_NEAR(hi.y, 1.55, 1e-12);
        EXPECT_NEAR(hi.z, 3.35, 1e-12);
        // The edges belong to the box: both corners hit, and a point 1e-9 outside misses.
        EXPECT_TRUE(d->click(lo));
        EXPECT_TRUE(d->click(hi));
        EXPECT_TRUE(d->click({lo.x + c.width / 2, 1.5, 3.2}));
        EXPECT_FALSE(d->click({lo.x - 1e-9, 1.5, 3.2}));
        EXPECT_FALSE(d->click({hi.x + 1e-9, 1.5, 3.2}));
        EXPECT_FALSE(d->click({lo.x + 0.1, 1.56, 3.2}));
        EXPECT_FALSE(d->click({lo.x + 0.1, 1.5, 3.09}));
        // Comparisons with NaN are false. A test that only rejects points below the minimum or
        // above the maximum would therefore accept NaN; the point has to be proved inside on each
        // axis.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE(d->click({nan, 1.5, 3.2}));
        EXPECT_FALSE(d->click({lo.x + 0.1, nan, 3.2}));
        EXPECT_FALSE(d->click({lo.x + 0.1, 1.5, nan}));
        EXPECT_GT(d->labelbytes(), 0u);
    }
}

TEST_F(GfxDevModel, NameWithoutTerminatorIsReadToItsEnd) {
    gfxdata g = placed();
    // Fills all 32 characters and leaves no room for a terminator, so the length must be bounded
    // by the array and not by a search for zero.
    for (auto& c : g.gfxname) c = u'W';
    g.useName = 1;
    g.gfxfarbe = 0x41414141;  // the bytes after the name: not part of it
    auto d = make(gl, deviceOf(kDev, 20), g);
    EXPECT_EQ(d->labeltext(), QString(32, QLatin1Char('W')));
    EXPECT_EQ(d->namelength(), 32);
    EXPECT_DOUBLE_EQ(d->labelwidth(), 4.0);
}

TEST_F(GfxDevModel, LabelPicturesStaySmall) {
    // Pictures drawn at the font's full 171 pixels took up to 2,600 x 200 pixels each: at a thousand
    // nodes the view ran out of memory. Powers of two, because the mipmap builder resamples
    // anything else.
    struct Case {
        int characters;
        bool useName;
        int width;
    };
    // 256 pixels for each unit of label width, which is an eighth of the character count and at
    // least 1. 16 characters give 2 * 256 = 512; 20 give 640, brought to the power of two 512.
    // With the name unused, its 20 characters do not count and the picture stays at 256.
    const Case cases[] = {{1, true, 256}, {8, true, 256}, {16, true, 512}, {20, true, 512}, {32, true, 1024}, {20, false, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        gfxdata g = placed();
        for (int i = 0; i < c.characters; ++i) g.gfxname[i] = u'W';
        g.useName = c.useName;
        const std::uint64_t before = gl.textureBytes();
        auto d = make(gl, deviceOf(kDev, 20), g);
        const QSize size = TQZ3xGfxDev::labelpicturesize(d->labelwidth());
        EXPECT_EQ(size, QSize(c.width, TQZ3xGfxDev::LabelRows));
        // One grey component a pixel.
        EXPECT_EQ(d->labelbytes(), 2u * std::uint64_t(c.width) * TQZ3xGfxDev::LabelRows);
        EXPECT_EQ(gl.textureBytes() - before, d->labelbytes());
    }
}

TEST_F(GfxDevModel, LabelSlotThatHoldsANameKeepsIt) {
    unsigned textures[TQZ3xGfxDev::Slots] = {};
    // A slot that already has a name on entry is taken as supplied by the caller. Init makes just
    // the selected picture, hence the single live texture below.
    textures[TQZ3xGfxDev::SlotLabel] = 901;
    auto d = make(gl, deviceOf(kDev, 20), placed(), qzZone{}, textures);
    EXPECT_EQ(d->texture(TQZ3xGfxDev::SlotLabel), 901u);
    EXPECT_NE(d->texture(TQZ3xGfxDev::SlotLabelSelected), 0u);
    EXPECT_EQ(gl.liveTextures(), 1u);
}

TEST_F(GfxDevModel, Normale) {
    struct Case {
        dVektorTAG a, b, c, n;
    };
    // The result is (b - c) x (a - c) brought to length 1, so swapping a and b turns the normal
    // round. In the first row (3, 0, 0) x (0, 0, 1) is (0, -3, 0), which becomes (0, -1, 0).
    // Points on one line or all equal give the zero vector, where dividing by the length would
    // give NaN.
    const Case cases[] = {
        {{0, 0, 1}, {3, 0, 0}, {0, 0, 0}, {0, -1, 0}},
        {{0, 0, 1}, {0, 2, 0}, {0, 0, 0}, {1, 0, 0}},
        {{0, 0, 1}, {0, 0, -5}, {0, 0, 0}, {0, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, -1}},
        {{2, 1, 1}, {1, 2, 1}, {1, 1, 1}, {0, 0, -1}},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
    };
    TQZ3xGfxDev d(gl);
    for (const Case& c : cases) {
        d.Normale(c.a, c.b, c.c);
        EXPECT_NEAR(d.normal().x, c.n.x, 1e-12);
        EXPECT_NEAR(d.normal().y, c.n.y, 1e-12);
        EXPECT_NEAR(d.normal().z, c.n.z, 1e-12);
    }
}

TEST(GfxDevFree, ColoursAndVectors) {
    // Read from the low byte up as red, green, blue: 0x99, 0x66, 0x33. The high byte is 0 here,
    // yet alpha comes out as 1.
    const gfxcolour c = int2rgba(0x00336699);
    EXPECT_DOUBLE_EQ(c.r, 0x99 / 255.0);
    EXPECT_DOUBLE_EQ(c.g, 0x66 / 255.0);
    EXPECT_DOUBLE_EQ(c.b, 0x33 / 255.0);
    EXPECT_DOUBLE_EQ(c.a, 1.0);
    EXPECT_DOUBLE_EQ(int2rgba(-1).b, 1.0);
    const dVektorTAG v = int2vektor(-5, 30, 7);
    EXPECT_DOUBLE_EQ(v.x, -0.5);
    EXPECT_DOUBLE_EQ(v.y, 3.0);
    EXPECT_DOUBLE_EQ(v.z, 0.7);
}

TEST(GfxDevFree, Bmp2TexRefuses) {
    CountingGl gl;
    unsigned name = 0;
    EXPECT_FALSE(Bmp2Tex(QImage(), name, gl));
    EXPECT_FALSE(Bmp2Tex(QImage(4, 4, QImage::Format_RGB32), name, gl));
    EXPECT_FALSE(Bmp2Tex(QImage(4, 4, QImage::Format_Indexed8), name, gl));
    name = 5;
    EXPECT_FALSE(Bmp2Tex(QImage(4, 4, QImage::Format_RGB888), name, gl));
    // A refusal leaves the caller's name as it was and no texture behind.
    EXPECT_EQ(name, 5u);
    EXPECT_EQ(gl.liveTextures(), 0u);
    name = 0;
    EXPECT_TRUE(Bmp2Tex(QImage(5, 3, QImage::Format_BGR888), name, gl));
    EXPECT_NE(name, 0u);
    // 5 * 3 pixels * 3 bytes = 45. QImage pads each 15-byte row to 16, which would make 48, so the
    // padding must not be counted as picture data.
    EXPECT_EQ(gl.textureBytes(), 45u);
    EXPECT_TRUE(gl.balanced()) << gl.fault();
}

// --- resources and damaged sizes ---

TEST_F(GfxDevModel, QuadricsLiveWithTheObject) {
    {
        TQZ3xGfxDev d(gl);
        std::uint16_t counter = 0;
        d.Init(deviceOf(kDev, 20), qzZone{}, placed(), counter);
        EXPECT_EQ(gl.quadrics(), 3u);
        // Init may be called again on the same object. Without the free, the count would grow by
        // three each time.
        d.Init(deviceOf(kDev, 20), qzZone{}, placed(), counter);
        EXPECT_EQ(gl.quadrics(), 3u) << "a second Init frees the first one's";
        EXPECT_EQ(gl.lists().count(TQZ3xGfxDev::ListNode + kDev), 1u);
    }
    EXPECT_EQ(gl.quadrics(), 0u);
    // Never given an Init, so its destructor has no quadrics to free and must cope with that;
    // TearDown checks the pairing afterwards.
    TQZ3xGfxDev unused(gl);
}

TEST_F(GfxDevModel, DestroyedObjectMakesNoGlCall) {
    auto d = make(gl, deviceOf(kDev, 20), placed());
    // The destructor leaves lists and textures alone: a single delete call for either would take
    // the count past the three quadrics.
    const std::uint64_t calls = gl.calls();
    d.reset();
    EXPECT_EQ(gl.calls(), calls + 3) << "only the three quadrics are freed";
}

TEST_F(GfxDevModel, DamagedAreaSizeBuildsABoundedGrid) {
    gfxdata g = placed();
    g.groessex = 2000000000;
    g.groessey = 2000000000;
    g.groessez = 10;
    auto d = make(gl, deviceOf(kDev, 0), g);
    const auto& housing = gl.lists().at(TQZ3xGfxDev::ListHousing + kDev);
    // At most 2000 lines each way with two vertices a line, 8000 in all, and 64 spare for the rest
    // of the housing. Without the limit a damaged size would ask for hundreds of millions of
    // lines.
    EXPECT_LE(housing.vertices, 2u * 2000u * 2u + 64u);
    EXPECT_GE(housing.vertices, 2u * 2000u * 2u);
    g.groessex = 25;
    g.groessey = 12;
    d->setgfx(g);
    // Lines at x = 0, 1, 2 and y = 0, 1.
    EXPECT_EQ(gl.lists().at(TQZ3xGfxDev::ListHousing + kDev).vertices, 10u);
}

TEST_F(GfxDevModel, Type39WithoutPanelHasNoFrontUntilAlarm) {
    qzdevice dev = deviceOf(kDev, 39);
    dev.oben = 0;
    auto d = make(gl, dev, placed());
    // at() throws for an unknown list, so the front list has to exist even with nothing in it. The
    // alarm bit alone then fills it, though oben is still 0.
    EXPECT_EQ(gl.lists().at(TQZ3xGfxDev::ListFront + kDev).vertices, 0u);
    EXPECT_TRUE(gl.lists().at(TQZ3xGfxDev::ListFront + kDev).calls.empty());
    qzstatus s = status(kDev);
    s.status = 0x80;
    write(s);
    EXPECT_EQ(d->refresh(), 0x4001);
    EXPECT_GT(gl.lists().at(TQZ3xGfxDev::ListFront + kDev).vertices, 0u);
}

TEST_F(GfxDevModel, EveryTypeBuildsBalancedLists) {
    qzstatus s = status(kDev);
    // The records are set so that as many optional parts as possible are drawn: alarm bit, error
    // level, moving drives, tubes, carriers and counters of three digits.
    s.status = 0xC3;
    s.errorlevel = 2;
    for (auto& dr : s.drive) {
        dr.pos = 0x81;
        dr.state = 2;
    }
    s.tubeswitch = 0xFFFF;
    for (auto& c : s.carrier) c = 1;
    write(s);
    qzstatus2 s2 = status2(kDev);
    s2.lying = 1;
    for (auto& o : s2.occupancy) o = 150;
    s2.highlight = 1;
    write(s2);
    // An int, because an 8-bit counter would wrap from 255 to 0 and the loop would not end.
    for (int typ = 0; typ < 256; ++typ) {
        for (std::uint8_t variant = 0; variant < 4; ++variant) {
            qzdevice dev = deviceOf(kDev, std::uint8_t(typ));
            // The two bits of variant run through the four combinations of oben and traffic, while
            // rectyp goes from 1 to 4 beside them.
            dev.oben = variant & 1;
            dev.traffic = variant & 2 ? 1 : 0;
            dev.rectyp = std::uint8_t(variant + 1);
            dev.equiped = 0x0F;
            dev.sendsecakt[0] = 2;
            gfxdata g = placed();
            g.gfxrs = 0xFF;
            g.wp[0] = {0, 0, -5};
            g.wp[1] = {3, 0, 0};
            g.groessex = 25;
            g.groessey = 12;
            auto d = make(gl, dev, g, zoneOf(3, 1));
            d->refresh();
            // A changed air value compiles the lists once more, so drawing with air shown is
            // checked too.
            d->setluft(1);
            // Checked after each object and stopping at the first fault, so the message names the
            // type that caused it.
            ASSERT_TRUE(gl.balanced()) << typ << ": " << gl.fault();
        }
    }
}

}  // namespace
