// The download from a CC: the decoders of setup and users blocks on a real setup file, their range
// checks, the merge of received users, and the request and end of a download run.

#include <gtest/gtest.h>

#include <QStringList>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/Clock.h"
#include "setupeditor/SetupEd30DownloadCore.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/CanFileBuilder.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

namespace kavlo::setupeditor {
namespace {

using kavlo::testing::SetupFileBuilder;

// A setup block: byte 4 the device, then sub-blocks of id, size, index and data.
struct Block {
    // The header is zeroed here. The payload grows in the vector and is copied into it by get(),
    // so len can't drift from the data.
    transblock b{};
    std::vector<std::uint8_t> payload;
    // The device is payload[0], so the first sub-block header starts at payload[1] and its data at
    // payload[4].
    Block(std::uint8_t kind, std::uint8_t cc, std::uint8_t device) {
        b.kind = kind;
        b.zone = cc;
        b.ok = 1;
        payload.push_back(device);
    }
    // The size byte is taken from the data, so a sub-block added here is well formed as long as it
    // holds at most 255 bytes. It returns the block itself so that calls can be chained.
    Block& sub(std::uint8_t id, std::uint8_t index, std::vector<std::uint8_t> data) {
        payload.push_back(id);
        payload.push_back(std::uint8_t(data.size()));
        payload.push_back(index);
        payload.insert(payload.end(), data.begin(), data.end());
        return *this;
    }
    // Appends bytes without a header of their own, to build chains whose sizes don't add up to the
    // length.
    Block& raw(std::initializer_list<std::uint8_t> bytes) {
        payload.insert(payload.end(), bytes);
        return *this;
    }
    // The payload must fit both b.payload and the one-byte len. The filler goes in before the
    // copy, as the other order would wipe the data.
    transblock get() {
        b.len = std::uint8_t(payload.size());
        std::memset(b.payload, 0xEE, sizeof b.payload);  // what lies beyond the length must not be read
        std::memcpy(b.payload, payload.data(), payload.size());
        return b;
    }
};

// Counting values make a decoded field show its own offset: bytes(39, 10) runs from 10 to 48, so a
// field that reads 23 came from offset 13. Values wrap at 256.
std::vector<std::uint8_t> bytes(int n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[std::size_t(i)] = std::uint8_t(first + i);
    return v;
}

// Gives each test its own folder with a setup file of CC 2, zone 5 and station 1, plus one stored
// user. Most tests hand blocks straight to core.decodeblock() and look at fe, setup and the
// collected log lines.
class DownloadTest : public ::testing::Test {
protected:
    // The order matters: the file must be on disk before opensetupfile(), and the users are loaded
    // from the opened file.
    void SetUp() override {
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        fe.init(tmp.path(), 1);
        b.addCC(2);
        b.addZone(2, 5);
        b.addStation(2, 5, 1, 23);
        auto& u = b.addUser({});
        u.number = 0;
        u.name = QStringLiteral("Ward 1");
        // Destination 0x101 and device 5 << 8 | 1 are what a received record must carry to meet
        // this entry. The record holds device 1 alone, and the core's lookup adds the zone.
        u.dest = 0x101;
        u.dev = 5 << 8 | 1;
        u.cc = 2;
        ASSERT_TRUE(b.writeInto(tmp.path()));
        ASSERT_TRUE(fe.opensetupfile());
        setup.loadusers();
        // Set by hand because these tests skip start(). A block from another CC is refused.
        core.selectedcc = 2;
    }
    // The set time and the loaded texts live outside the fixture and would otherwise carry over
    // into the next test.
    void TearDown() override {
        clock::setNow(std::nullopt);
        TLanguage::reset();
    }
    // Reads the device index from entry 1 up to the "End" mark, which is the loop's one way out.
    // The order of the sections is kept, so a test can check where a new one was put.
    QStringList listed() {
        QStringList l;
        for (int n = 1;; ++n) {
            const QString s = fe.readdeviceindex(n);
            if (s == QLatin1String("End")) return l;
            l << s;
        }
    }
    // Compares the end of a line, because many log lines have other text in front of the message.
    bool logged(const QString& tail) const {
        for (const QString& l : lines)
            if (l.endsWith(tail)) return true;
        return false;
    }

    // Members are built in this order and destroyed in reverse: setup refers to fe, core to both,
    // and the folder outlives them.
    kavlo::testing::TempDir tmp;
    TQZFE fe;
    SetupFileBuilder b;
    TSetup setup{fe};
    QStringList lines;
    // No block transfer object is given, so blocks reach this core through decodeblock(). The
    // lookup turns CC and device into zone << 8 | device. It knows device 1 of CC 2 and answers
    // 0xFFFF for the rest.
    DownloadCore core{fe, setup, nullptr,
                      [](std::uint8_t cc, std::uint8_t dev) -> std::uint16_t {
                          return cc == 2 && dev == 1 ? std::uint16_t(5 << 8 | 1) : std::uint16_t(0xFFFF);
                      },
                      [this](const QString& l) { lines << l; }};
};

TEST_F(DownloadTest, DeviceBlockWritesANewSectionAtTheEndOfTheIndex) {
    const QStringList before = listed();
    // Device 130 of zone 5: CC diverter code 1, the zone as sub-block 0's last byte.
    Block blk(0x60, 2, 130);
    // Two-byte values come high byte first: 0x01, 0x2C is the distance 300. The 254 is the device
    // before, and the last byte, 5, gives the zone in the section name.
    blk.sub(0, 0, {1, 3, 254, 2, 0x01, 0x2C, 0x11, 0x22, 7, 3, 1, 5})
        .sub(1, 0, {1, 2, 0, 0, 0, 6, 0, 4, 5, 200, 2, 9, 0})
        .sub(2, 0, bytes(39, 10))
        .sub(3, 1, {9, 8, 7, 6})
        .sub(4, 3, {0x00, 0x47, 0x11})
        .sub(5, 0, {2});
    core.decodeblock(blk.get());
    // Device 130 is listed as W002, which is 130 - 128. A low number such as 3 is listed as S003.
    const QString section = QStringLiteral("DevCC02Z005W002");
    QStringList expected = before;
    expected << section;
    EXPECT_EQ(listed(), expected);
    const qzdevice d = fe.readdevice(section);
    EXPECT_EQ(int(d.devnr), 5 << 8 | 130);
    EXPECT_EQ(d.cc, 2);
    EXPECT_EQ(d.typ, 13);
    EXPECT_EQ(d.cctyp, 1);
    EXPECT_EQ(d.devbefore, 254);
    EXPECT_EQ(int(d.dist), 300);
    EXPECT_EQ(d.saugrs, 0x11);
    EXPECT_EQ(d.oben, 1);
    EXPECT_EQ(d.aks, 6);
    EXPECT_EQ(int(d.tbhsoll), 200);
    EXPECT_EQ(d.recfast, 1);
    EXPECT_EQ(d.sendfast, 0);
    // Sub-block 2: bytes 10 ... 48.
    EXPECT_EQ(d.umlgrund, 10);
    EXPECT_EQ(int(d.umldest), 11 << 16 | 12 << 8 | 13);
    // One byte holds two fields. 14 is 0x0E, giving mode 14 and akt 0; further down 40 is 0x28,
    // giving mode 8 and akt 2.
    EXPECT_EQ(d.recsecmode, 14 & 0xF);
    EXPECT_EQ(d.recsecakt, 14 >> 4);
    EXPECT_EQ(d.sendcmd[0], 23);
    EXPECT_EQ(d.dial[2], 36);
    EXPECT_EQ(int(d.RSBdelay[1]), 33);
    EXPECT_EQ(d.sendsecmode[2], 40 & 0xF);
    EXPECT_EQ(d.sendsecakt[2], 40 >> 4);
    EXPECT_EQ(d.brakedev, 41);
    EXPECT_EQ(d.ventilation, 48);
    EXPECT_EQ(int(d.defkurzwahl), 47);
    EXPECT_EQ(d.motpar[1][0], 9);
    EXPECT_EQ(d.motpar[1][3], 6);
    EXPECT_EQ(int(d.kurzwahl[3]), 0x4711);
    EXPECT_EQ(d.homepos, 2);
    EXPECT_TRUE(logged(QStringLiteral(": Setup-Block received...")));
}

TEST_F(DownloadTest, CcAndZoneBlocks) {
    Block cc(0x60, 2, 0);
    // The two value ranges, 0 to 11 and 100 to 120, show which sub-block a field came from: 7 is
    // offset 7 of sub-block 16, 118 is offset 18 of sub-block 17.
    cc.sub(16, 0, bytes(12, 0)).sub(17, 0, bytes(21, 100));
    core.decodeblock(cc.get());
    const ccdata c = fe.readcc(QStringLiteral("DevCC02Z000S000"));
    EXPECT_EQ(c.digits, 7);
    EXPECT_EQ(c.menulang, 8);
    EXPECT_EQ(c.alarmrs, 101);
    EXPECT_EQ(c.historyon, 118);
    for (std::uint8_t z : c.zone) EXPECT_EQ(z, 255);

    std::vector<std::uint8_t> zone = bytes(60, 0);
    // The zone number is taken from offset 33 of the data and decides the section name, here Z009.
    // The block's own device byte is 254 for a zone.
    zone[33] = 9;
    zone[47] = 0x01;
    zone[48] = 0x02;
    Block zb(0x60, 2, 254);
    // The sub-block's index, 4, ends up as the segment number.
    zb.sub(19, 4, zone);
    core.decodeblock(zb.get());
    const QString section = QStringLiteral("DevCC02Z009D254");
    EXPECT_TRUE(listed().contains(section));
    const qzZone z = fe.readzone(section);
    EXPECT_EQ(z.zone, 9);
    EXPECT_EQ(z.segnr, 4);
    EXPECT_EQ(z.blowerdev, 0);
    EXPECT_EQ(int(z.suchzeit), 0x0102);
    EXPECT_EQ(z.MCoverbook, 59);
}

// Each case must log its message and leave the device index as it was, so a refusal has to come
// before a section is added.
TEST_F(DownloadTest, BlocksThatDoNotHoldWhatIsReadAreRefused) {
    struct Case {
        const char* what;
        Block block;
        const char* log;
    };
    std::vector<Case> cases;
    cases.push_back({"another CC", Block(0x60, 3, 0), ": Download failure!"});
    // Complete sub-blocks, so the CC number is the one reason left to refuse this block.
    cases.back().block.sub(16, 0, bytes(12)).sub(17, 0, bytes(21));
    cases.push_back({"CC without sub-block 17", Block(0x60, 2, 0), ": Range-Check error!"});
    cases.back().block.sub(16, 0, bytes(12));
    cases.push_back({"zone sub-block of 33 bytes", Block(0x60, 2, 254), ": Range-Check error!"});
    // 33 bytes cover offsets 0 to 32, one short of the zone number at offset 33.
    cases.back().block.sub(19, 0, bytes(33));
    cases.push_back({"zone sub-block of 31 bytes", Block(0x60, 2, 254), ": Range-Check error!"});
    cases.back().block.sub(19, 0, bytes(31));
    cases.push_back({"empty device sub-block 0", Block(0x60, 2, 7), ": Range-Check error!"});
    cases.back().block.sub(0, 0, {});
    cases.push_back({"device chain past the length", Block(0x60, 2, 7), ": Range-Check error!"});
    // The header announces 40 bytes but the block ends right behind it. A reader that trusted the
    // size would run into the 0xEE filler.
    cases.back().block.sub(0, 0, bytes(12)).raw({1, 40, 0});
    cases.push_back({"device chain not ending at the length", Block(0x60, 2, 7), ": Range-Check error!"});
    // One byte remains after sub-block 0, too few for a three-byte header.
    cases.back().block.sub(0, 0, bytes(12)).raw({9});
    cases.push_back({"no sub-block header", Block(0x60, 2, 7), ": Range-Check error!"});
    cases.back().block.raw({0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, since several share a message and an old line would satisfy the
        // check.
        lines.clear();
        const QStringList before = listed();
        core.decodeblock(c.block.get());
        EXPECT_TRUE(logged(QLatin1String(c.log))) << lines.join(u'|').toStdString();
        EXPECT_EQ(listed(), before);
    }
}

TEST_F(DownloadTest, ChainAndSubBlockSearch) {
    Block ok(0x60, 2, 1);
    ok.sub(0, 0, bytes(3)).sub(3, 2, bytes(4)).sub(3, 5, bytes(0));
    const transblock t = ok.get();
    EXPECT_TRUE(DownloadCore::checkchain(t));
    // The result is the payload index of the first data byte: device and header make 4, three data
    // bytes 7, the next header 10, four data bytes 14, the last header 17.
    EXPECT_EQ(DownloadCore::findsubblock(t, 3, 5), 4 + 3 + 3 + 4 + 3);
    // An index byte can't be 256, so this value asks for the first sub-block with the id, whatever
    // its index.
    EXPECT_EQ(DownloadCore::findsubblock(t, 3, 256), 4 + 3 + 3);
    EXPECT_EQ(DownloadCore::findsubblock(t, 4, 256), -1);
    std::uint8_t v = 0;
    // Sub-block 3/5 is empty and its data position, 17, equals the block's length, so even offset
    // 0 must be refused.
    EXPECT_FALSE(DownloadCore::databyte(t, DownloadCore::findsubblock(t, 3, 5), 0, v));
    EXPECT_TRUE(DownloadCore::databyte(t, DownloadCore::findsubblock(t, 3, 2), 3, v));
    EXPECT_EQ(v, 3);

    struct Types {
        int code, station, diverter;
    };
    // The same code means different types for a station and a diverter, and -1 stands for no type.
    // Codes 30 and 31 share station type 13.
    for (const Types& c : std::vector<Types>{{0, 23, 12},
                                             {3, 21, 15},
                                             {4, 20, -1},
                                             {20, -1, -1},
                                             {25, 39, -1},
                                             {30, 13, -1},
                                             {31, 13, -1},
                                             {32, -1, -1},
                                             {-1, -1, -1}}) {
        EXPECT_EQ(DownloadCore::stationtyp(c.code), c.station) << c.code;
        EXPECT_EQ(DownloadCore::divertertyp(c.code), c.diverter) << c.code;
    }
}

// One 36-byte user record.
std::vector<std::uint8_t> record(std::uint8_t flags, const char* name, std::uint32_t dest, std::uint8_t dev) {
    // Layout: flags at 0, name at 1 to 16, destination at 17 to 19 with the high byte first,
    // device at 20, access at 23 and 24, mzstopdev at 35. Short names are padded with zeros; one
    // of 16 characters has no terminator.
    std::vector<std::uint8_t> r(36, 0);
    r[0] = flags;
    for (int i = 0; name[i] && i < 16; ++i) r[std::size_t(1 + i)] = std::uint8_t(name[i]);
    r[17] = std::uint8_t(dest >> 16);
    r[18] = std::uint8_t(dest >> 8);
    r[19] = std::uint8_t(dest);
    r[20] = dev;
    r[23] = 0x01;
    r[24] = 0x02;
    r[35] = 77;
    return r;
}

transblock usersblock(int size, const std::vector<std::vector<std::uint8_t>>& records, int extra = 0) {
    Block blk(0x61, 2, 0);
    // Replaces the device byte set by the constructor: a users block starts with the marker 32,
    // then the record size, and its records begin at payload[4].
    blk.payload = {32, std::uint8_t(size), 0, 0};
    for (const auto& r : records) {
        auto copy = r;
        // Cuts or pads each record to the announced size, so sizes other than 36 still give evenly
        // spaced records.
        copy.resize(std::size_t(size), 0);
        blk.payload.insert(blk.payload.end(), copy.begin(), copy.end());
    }
    blk.payload.insert(blk.payload.end(), std::size_t(extra), 0);
    return blk.get();
}

TEST_F(DownloadTest, UsersAreMergedIntoTheTable) {
    user stored = setup.getuser(0);
    // None of these fields is part of a received record, so the merge has to carry them over from
    // the stored user.
    stored.phone = QStringLiteral("1234");
    stored.email = QStringLiteral("ward@example.org");
    stored.comment = QStringLiteral("night");
    stored.sendemail = 1;
    stored.pager = 1;
    stored.pagernr = QStringLiteral("55");
    setup.setuser(0, stored);

    // The first record meets the stored user through 0x101 and device 1. The second has an unknown
    // device, which becomes 0xFFFF, and destination 0xFFFFFF, which becomes -1. Whole records are
    // merged even though the leftover bytes log a failure.
    core.decodeblock(usersblock(36, {record(0, "Station one", 0x101, 1), record(1, "New", 0xFFFFFF, 9)}, 5));
    EXPECT_TRUE(logged(QStringLiteral("User decoding failed!")));  // 5 bytes left over
    const user m = setup.getuser(0);
    EXPECT_EQ(m.name, QStringLiteral("Ward 1"));  // a stored name stays
    EXPECT_EQ(m.phone, QStringLiteral("1234"));
    EXPECT_EQ(m.email, QStringLiteral("ward@example.org"));
    EXPECT_EQ(m.comment, QStringLiteral("night"));
    EXPECT_EQ(m.sendemail, 1);
    EXPECT_EQ(m.pager, 1);
    EXPECT_EQ(m.pagernr, QStringLiteral("55"));
    EXPECT_EQ(m.aktiv, 0);
    EXPECT_EQ(m.access, 0x0102);
    EXPECT_EQ(m.mzstopdev, 77);
    EXPECT_EQ(m.cc, 2);
    const user n = setup.getuser(1);  // no like user: the first free entry
    EXPECT_EQ(n.valid, 1);
    EXPECT_EQ(n.name, QStringLiteral("New"));
    EXPECT_EQ(n.dest, -1);
    EXPECT_EQ(n.dev, 0xFFFF);
    EXPECT_EQ(n.aktiv, 1);
}

TEST_F(DownloadTest, AnEmptyStoredNameTakesTheReceivedOne) {
    user stored = setup.getuser(0);
    stored.name.clear();
    setup.setuser(0, stored);
    // Records of 40 bytes are accepted: the step comes from the size byte, and the four bytes
    // beyond the known 36 are passed over without an error.
    core.decodeblock(usersblock(40, {record(1, "Received", 0x101, 1)}));
    EXPECT_EQ(setup.getuser(0).name, QStringLiteral("Received"));
    EXPECT_FALSE(logged(QStringLiteral("User decoding failed!")));
}

TEST_F(DownloadTest, UsersBlocksWithoutWholeRecordsDecodeNothing) {
    // All are below the 36 bytes a record needs. Size 0 matters most, as stepping by it would
    // never move forward.
    for (int size : {0, 1, 35}) {
        SCOPED_TRACE(size);
        lines.clear();
        // The 36 extra bytes leave room for a whole record behind the header, so the refusal must
        // come from the announced size and not from a short block.
        core.decodeblock(usersblock(size, {record(1, "X", 0x202, 1), record(1, "Y", 0x203, 1)}, 36));
        EXPECT_TRUE(logged(QStringLiteral("User decoding failed!")));
        EXPECT_EQ(setup.getuser(1).valid, 0);
    }
    // Another marker: nothing, not even a log line beyond the block's own.
    transblock t = usersblock(36, {record(1, "X", 0x202, 1)});
    t.payload[0] = 31;
    lines.clear();
    core.decodeblock(t);
    EXPECT_FALSE(logged(QStringLiteral("User decoding failed!")));
    EXPECT_EQ(setup.getuser(1).valid, 0);
}

TEST_F(DownloadTest, AUserWithoutAFreeEntryIsDroppedAndLogged) {
    for (int i = 0; i < TSetup::maxusers; ++i) {
        user u = fe.defaultuser(std::uint16_t(i));
        u.valid = 1;
        // Fills the whole table with destinations from 0x9000 up, none equal to the received
        // 0x888888, so the record finds neither a like user nor a free entry.
        u.dest = 0x9000 + i;
        u.dev = 0x0101;
        u.group = 1;
        u.access = std::uint16_t(i + 1);
        setup.setuser(i, u);
    }
    core.decodeblock(usersblock(36, {record(1, "Late", 0x888888, 1)}));
    EXPECT_TRUE(logged(TLanguage::gettext(DownloadCore::TextUserDropped) + QStringLiteral(" Late")));
}

TEST_F(DownloadTest, StartSendsOneRequestAndTheEndWritesTheFile) {
    const TDateTime t0 = kavlo::encodeDateTime(2026, 12, 16, 9, 0, 0);
    clock::setNow(t0);
    const QString queue = tmp.write(QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN"), {});
    eventdata e{};
    e.type = 1;
    e.time = t0;
    // An event is stored before start(), which the next test leaves out and is refused.
    ASSERT_EQ(fe.openeventdbwrite(t0), 0);
    ASSERT_EQ(fe.writeevent(e), 0);
    // A section changed in memory only reaches the disk when the download ends.
    fe.writeindextyp();

    EXPECT_TRUE(core.start(1, 2));
    EXPECT_FALSE(core.start(1, 2));  // busy: no second request
    const QByteArray q = kavlo::testing::readFile(queue);
    // Exactly one 32-byte message, so the refused second start() added nothing.
    ASSERT_EQ(q.size(), 32);
    canmsg20 r;
    std::memcpy(&r, q.constData(), sizeof r);
    EXPECT_EQ(r.zone, 2);
    EXPECT_EQ(r.sender, 0xFC);
    EXPECT_EQ(r.dest, 0);
    EXPECT_EQ(r.command, 0x99);
    EXPECT_EQ(r.len, 2);
    EXPECT_EQ(r.prio, 5);
    EXPECT_EQ(r.data[0], 0x60);
    EXPECT_EQ(r.data[1], 0xFF);
    EXPECT_EQ(lines.value(0), QStringLiteral("Upload Setup.."));
    EXPECT_TRUE(lines.value(1).endsWith(QStringLiteral(": Download started...")));

    Block blk(0x60, 2, 3);
    blk.sub(0, 0, {4, 0, 254, 0, 0, 10, 1, 2, 0, 3, 1, 5});
    core.decodeblock(blk.get());
    EXPECT_TRUE(core.poll());
    // 0.00004 days is about 3.5 seconds, and the run is still waiting. At 0.00006 days, about 5.2
    // seconds, it ends.
    clock::setNow(t0 + 0.00004);
    EXPECT_TRUE(core.poll());
    EXPECT_FALSE(SetupFileBuilder().bytes().isEmpty());
    // The decoded device is still in memory alone; the same search succeeds once the run has
    // ended.
    EXPECT_FALSE(
        QString::fromLatin1(kavlo::testing::readFile(tmp.file(QLatin1String(SetupFileBuilder::FileName))))
            .contains(QStringLiteral("DevCC02Z005S003")));
    clock::setNow(t0 + 0.00006);
    EXPECT_FALSE(core.poll());
    EXPECT_FALSE(core.busy);
    // The block was handed to decodeblock() directly, and the count covers those that arrive
    // through the poller.
    EXPECT_TRUE(lines.contains(QStringLiteral("Blocks received: 0")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(": Download complete")));
    EXPECT_TRUE(
        QString::fromLatin1(kavlo::testing::readFile(tmp.file(QLatin1String(SetupFileBuilder::FileName))))
            .contains(QStringLiteral("DevCC02Z005S003")));
}

TEST_F(DownloadTest, StartWithoutEventsOrWithAnotherSetupVersionSendsNothing) {
    const QString queue = tmp.write(QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN"), {});
    // No event has been stored here, and the first argument is 2 where the other tests pass 1. The
    // refusal must leave the queue empty and the core not busy.
    EXPECT_FALSE(core.start(2, 2));
    EXPECT_TRUE(logged(QStringLiteral(": Download failed!")));
    EXPECT_TRUE(kavlo::testing::readFile(queue).isEmpty());
    EXPECT_FALSE(core.busy);
}

}  // namespace
}  // namespace kavlo::setupeditor

namespace kavlo::setupeditor {
namespace {

// The road of one block: the CC's frames in an old-form hourly file, an event that points at them,
// the poller assembling and decoding the block, and the end writing the file.
TEST_F(DownloadTest, ABlockNamedByAnEventIsAssembledFromTheOldFormFileAndDecoded) {
    for (const int badsum : {0, 1}) {
        SCOPED_TRACE(badsum);
        // A folder, fe and setup for each round hide the fixture's members of the same name.
        // Otherwise the section saved in the good round would still be there in the bad one.
        kavlo::testing::TempDir folder;
        TQZFE fe;
        fe.init(folder.path(), 1);
        ASSERT_TRUE(b.writeInto(folder.path()));
        ASSERT_TRUE(fe.opensetupfile());
        TSetup setup(fe);
        const kavlo::testing::TempDir& tmp = folder;
        lines.clear();
        const TDateTime hour = kavlo::encodeDateTime(2026, 3, 5, 7);
        const TDateTime second = 1.0 / 86400;
        clock::setNow(hour + 0.5 / 24);
        tmp.write(QStringLiteral("CAN-Data/QZ20SendCAN202603050000.CAN"), {});

        // Device 3 of zone 5, station code 4.
        Block blk(0x60, 2, 3);
        blk.sub(0, 0, {4, 0, 254, 0, 0, 10, 1, 2, 0, 3, 1, 5});
        const transblock want = blk.get();
        kavlo::testing::OldFormFileBuilder file;
        TDateTime t = hour + 60 * second;
        // Each call moves the time on by one second, so the frames are stamped in the order they
        // are added.
        auto rec = [&](std::uint8_t cmd, std::uint8_t dest, std::uint8_t prio,
                       std::vector<std::uint8_t> data) {
            canmsg20 r{};
            r.zone = 2;
            r.sender = 3;
            r.dest = dest;
            r.command = cmd;
            r.prio = prio;
            r.flags = 1;
            r.len = std::uint8_t(data.size());
            std::memcpy(r.data, data.data(), data.size());
            t += second;
            r.time = t;
            return r;
        };
        // The opening frame announces the kind 0x60 and the length. Its position in the file is
        // kept because the event has to point at it.
        const std::int64_t at = file.add(rec(0xC8, 0xFC, 5, {2, 9, 0x10, 0x60, 0, want.len}));
        std::uint16_t sum = 0;
        // The payload is 16 bytes long, so it travels as frames of 10 and 6 bytes.
        for (int i = 0; i < want.len; i += 10) {
            std::vector<std::uint8_t> d(want.payload + i, want.payload + std::min<int>(want.len, i + 10));
            for (std::uint8_t x : d) sum = std::uint16_t(sum + x);
            file.add(rec(0xCA, 0xFF, 9, d));
        }
        sum = std::uint16_t(sum + badsum);
        // The closing frame carries the 16-bit sum, high byte first. Here it is 295, sent as 0x01,
        // 0x27; the bad round sends 296. The 9 in the opening and closing frames is also the
        // priority of the data frames.
        file.add(rec(0xCE, 0xFC, 5, {2, 9, std::uint8_t(sum >> 8), std::uint8_t(sum)}));
        tmp.write(QStringLiteral("CAN-Data/") + kavlo::testing::oldFormFileName(hour), file.bytes());

        ASSERT_EQ(fe.openeventdbwrite(clock::now()), 0);
        eventdata first{};
        first.type = 1;
        first.time = clock::now();
        ASSERT_EQ(fe.writeevent(first), 0);
        TBlockTrans trans(&fe);
        // The user lookup is left empty, as a device block has no user records to resolve.
        DownloadCore run(fe, setup, &trans, {}, [this](const QString& l) { lines << l; });
        ASSERT_TRUE(run.start(1, 2));

        eventdata e{};
        e.address = 0x0203;
        e.type = DownloadCore::EventSetup;
        e.value1 = std::int32_t(at);
        // Packs year 26, month 3, day 5 and hour 7, the hour of the file written above; value1
        // gives the position inside it.
        e.value2 = std::int32_t(26u << 24 | 3u << 16 | 5u << 8 | 7u);
        e.msgpos = 1u << 20;
        e.time = clock::now();
        // Written after start(), so the next poll() finds it as a new event.
        ASSERT_EQ(fe.writeevent(e), 0);
        EXPECT_TRUE(run.poll());
        // A block whose sum does not match is counted, not decoded.
        EXPECT_EQ(run.count, 1);
        EXPECT_EQ(logged(QStringLiteral(": Setup-Block received...")), !badsum);

        // 0.0001 days is about 8.6 seconds, long enough for the run to end and save.
        clock::setNow(clock::now() + 0.0001);
        EXPECT_FALSE(run.poll());
        EXPECT_TRUE(lines.contains(QStringLiteral("Blocks received: 1")));
        // A second reader opens the file from disk, so the checks see what was saved and not what
        // fe holds in memory.
        TQZFE other;
        other.init(tmp.path(), 0);
        ASSERT_TRUE(other.opensetupfile());
        EXPECT_EQ(other.indeviceindex(QStringLiteral("DevCC02Z005S003")), !badsum);
        if (!badsum) {
            const qzdevice d = other.readdevice(QStringLiteral("DevCC02Z005S003"));
            // Station code 4 becomes type 20, as in the type table tested above.
            EXPECT_EQ(d.typ, 20);
            EXPECT_EQ(int(d.dist), 10);
            EXPECT_EQ(d.oben, 1);
        }
    }
}

}  // namespace
}  // namespace kavlo::setupeditor
