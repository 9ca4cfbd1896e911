/*
 * Drives a StationNameRun tick by tick against status files in a temporary folder, with the clock
 * pinned so that time passes only when a test sets it. A test first puts stations into the setup
 * file builder, then calls open(), which writes the file and creates the objects under test, and
 * after that fills in versions, busy flags, damage and names. The run hands blocks to TBlockTrans,
 * and the tests play the station's part by appending answers to the CAN3 file and polling the
 * transfer. Results are read from the run's step, the transfer's status, the block bytes and the
 * collected log lines.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <cstring>
#include <memory>

#include "platform/Clock.h"
#include "setupeditor/QZ30BlockTrans.h"
#include "setupeditor/SetupEd30StationNames.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
namespace kt = kavlo::testing;

namespace {

// TDateTime counts in days, so a second is 1/86400.
constexpr TDateTime kSecond = 1.0 / 86400.0;
const TDateTime kStart = encodeDateTime(2026, 12, 16, 10, 20, 0);

// The member order matters. The clock is pinned before anything else is built, the folder outlives
// fe, and run is destroyed before the setup and transfer objects it was given by reference.
struct StationNames : ::testing::Test {
    kt::NowGuard pin{kStart};
    kt::TempDir dir;
    kt::SetupFileBuilder setupfile;
    TQZFE fe;
    std::unique_ptr<TSetup> setup;
    std::unique_ptr<TBlockTrans> bt;
    std::unique_ptr<StationNameRun> run;
    QStringList log;
    QString can3;
    // Shared by logmsg() and ack() and raised with each message, so no two messages of a test are
    // filled from the same seed.
    std::uint32_t seed = 1;

    // Fills just the builder; nothing is on disk until open(), so a test can still add devices to
    // zone 3.
    StationNames() {
        setupfile.addRoot();
        setupfile.addCC(1);
        setupfile.addZone(1, 3);
    }
    // Writes the setup file and opens everything on it.
    void open() {
        ASSERT_TRUE(setupfile.writeInto(dir.path()));
        dir.mkdir(QStringLiteral("CAN-Data"));
        dir.write(QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN"), {});
        fe.init(dir.path(), 1);
        ASSERT_TRUE(fe.opensetupfile());
        ASSERT_EQ(fe.createstatusfiles(), 0);
        setup = std::make_unique<TSetup>(fe);
        bt = std::make_unique<TBlockTrans>(&fe);
        bt->QZ3xCAN1().init(dir.path(), 0);
        // Built last because it takes fe, setup and bt by reference. Its log lines land in the
        // fixture's list without a widget.
        run = std::make_unique<StationNameRun>(fe, *setup, *bt, [this](const QString& l) { log << l; });
        can3 = dir.path() + QStringLiteral("CAN-Data/") + kt::can3FileName(kStart);
    }
    // Call before open(), which writes the builder's content to disk. The version is merely
    // remembered here, because the status files do not exist yet; writeversions() stores it later.
    void station(std::uint8_t n, std::uint32_t version, int typ = 20) {
        setupfile.addStation(1, 3, n, typ);
        // Zone in the high byte, device in the low one: station 5 of zone 3 becomes 0x0305.
        versions.push_back({std::uint16_t(3 << 8 | n), version});
    }
    void writeversions() {
        for (const auto& [a, v] : versions) {
            qzstatus2 s{};
            s.index = a;
            s.version = v;
            ASSERT_EQ(fe.writestatus2(s), 0);
        }
    }
    // Replaces the whole record, so switching busy off also leaves a record with a matching index
    // and its other fields zero.
    void busy(std::uint16_t a, bool on) {
        qzstatus s{};
        s.index = a;
        s.status2 = on ? 0x02 : 0;
        ASSERT_EQ(fe.writestatus(s), 0);
    }
    // Zeroes record `index` of a status file: its own index no longer matches, so it cannot be read.
    void damage(const char* name, std::uint16_t index, std::int64_t size) {
        QFile f(dir.path() + QLatin1String(name));
        // ReadWrite keeps the existing content, where WriteOnly alone would truncate the file and
        // lose the other records.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Records lie back to back, so record 0x0307 starts at 775 times the record size. Index 0
        // would not serve here, as a zeroed record 0 still carries its own index.
        ASSERT_TRUE(f.seek(index * size));
        f.write(QByteArray(int(size), '\0'));
    }
    // Needs open() first, as it writes into setup. The number i shows in both fields, user 5
    // getting destination 0x105 and "Name 5", so a misplaced entry is noticed.
    void addnames(int n, int from = 0) {
        for (int i = from; i < from + n; ++i) {
            user u = fe.defaultuser(std::uint16_t(i));
            u.valid = 1;
            u.dest = 0x100 + i;
            u.name = QStringLiteral("Name %1").arg(i);
            setup->setuser(i, u);
        }
    }
    // The tests that get as far as sending a block call this first, so the CAN3 file already holds
    // a message when the transfer begins.
    void logmsg() {
        static canmsg3x m;
        kt::fillMessage(m, 30, clock::now(), seed++);
        kt::Can3Appender a(can3);
        ASSERT_TRUE(a.append(m));
    }
    // Plays the station's answer to the block in flight. Call it after the block was sent, because
    // it copies the transfer's current sequence number.
    void ack(std::uint8_t dev, std::uint8_t d2) {
        static canmsg3x m;
        kt::fillMessage(m, 29, clock::now(), seed++);
        m.cmd = 0xD0;
        m.sender = std::uint16_t(3 << 8 | dev);
        m.receiver = 0x03FC;
        m.data[0] = 3;
        m.data[1] = bt->sequence();
        m.data[2] = d2;
        // Taken after the fields above are set, since it is computed from the finished message.
        m.chksum = kt::messageChecksum(m);
        kt::Can3Appender a(can3);
        ASSERT_TRUE(a.append(m));
    }
    // Ticks until the run waits for a transfer and lets the station answer it (or not).
    void serve(std::uint8_t dev, bool answer) {
        // The limit of 20 ticks turns a run that never reaches Wait into a failed assertion
        // instead of an endless loop.
        for (int i = 0; i < 20 && run->step() != StationNameRun::Step::Wait; ++i) run->tick();
        ASSERT_EQ(run->step(), StationNameRun::Step::Wait);
        if (answer) {
            // The transfer completes in two stages, 0x11 and then 0x21, with a poll after each so
            // that they are taken in that order.
            ack(dev, 0x11);
            bt->SendPollerTimer();
            ack(dev, 0x21);
            bt->SendPollerTimer();
            ASSERT_EQ(bt->sendstatus(), TBlockTrans::Complete);
        } else {
            // Moves the pinned clock past the transfer's time limit, so the failure needs no real
            // waiting.
            clock::setNow(clock::now() + 5 * kSecond);
            bt->SendPollerTimer();
            bt->SendPollerTimer();
            ASSERT_EQ(bt->sendstatus(), TBlockTrans::Failed);
        }
        // Lets the run take in the result and leave Wait. Without it the next serve() would find
        // Wait at once and answer the finished transfer again.
        run->tick();
    }
    std::vector<std::pair<std::uint16_t, std::uint32_t>> versions;
};

// Entry k starts after the 4 offset bytes and k entries of 19 bytes, its name 3 bytes further: for
// k = 1 at 4 + 19 + 3 = 26. A name of 16 bytes has no terminating zero, hence the bound.
QString nameField(const transblock& b, int k) {
    const std::uint8_t* e = b.payload + 4 + k * 19 + 3;
    int n = 0;
    while (n < 16 && e[n] != 0) ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(e), n);
}

// Three bytes, highest first: 00 01 05 gives 0x105.
std::uint32_t destField(const transblock& b, int k) {
    const std::uint8_t* e = b.payload + 4 + k * 19;
    return std::uint32_t(e[0] << 16 | e[1] << 8 | e[2]);
}

// An unused entry is destination 0 and an empty name: four zero bytes, then 15 of 0xFF, which
// makes up the 19.
bool emptyEntry(const transblock& b, int k) {
    const std::uint8_t* e = b.payload + 4 + k * 19;
    if (e[0] || e[1] || e[2] || e[3]) return false;
    for (int i = 4; i < 19; ++i)
        if (e[i] != 0xFF) return false;
    return true;
}

}  // namespace

// The block count is names / 13 rounded down, plus one, so at least one empty entry follows the
// last name. 12 names fit one block, 13 need a second that is wholly empty, and 1020 give 78 + 1 =
// 79.
TEST_F(StationNames, BlocksCarryThirteenEntriesEach) {
    station(5, 0x051001);
    open();
    writeversions();
    const struct {
        int names;
        int blocks;
    } cases[] = {{0, 1}, {12, 1}, {13, 2}, {26, 3}, {1014, 79}, {1020, 79}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        // addnames() overwrites just the slots it fills; without this reset a smaller case after a
        // larger one would keep the surplus names.
        for (int i = 0; i < TSetup::maxusers; ++i) setup->setuser(i, fe.defaultuser(std::uint16_t(i)));
        addnames(c.names);
        run->start();
        ASSERT_EQ(int(run->names().size()), c.names);
        ASSERT_EQ(run->blocksperstation(), c.blocks);
        for (int n = 0; n < c.blocks; ++n) {
            const transblock b = run->makeblock(0, n);
            ASSERT_EQ(b.kind, 0x80);
            // 4 offset bytes plus 13 entries of 19 bytes.
            ASSERT_EQ(b.len, 251);
            ASSERT_EQ(b.zone, 3);
            ASSERT_EQ(b.dev, 5);
            // The block's place in the whole name table, counted without the 4 offset bytes: block
            // 2 starts at 2 * 247 = 494, sent as 00 00 01 EE.
            const std::uint32_t offset = std::uint32_t(n) * 13 * 19;
            ASSERT_EQ(std::uint32_t(b.payload[0] << 24 | b.payload[1] << 16 | b.payload[2] << 8 | b.payload[3]),
                      offset);
            for (int k = 0; k < 13; ++k) {
                const int i = n * 13 + k;
                if (i < c.names) {
                    ASSERT_EQ(destField(b, k), std::uint32_t(0x100 + i));
                    ASSERT_EQ(nameField(b, k), QStringLiteral("Name %1").arg(i));
                } else {
                    ASSERT_TRUE(emptyEntry(b, k)) << n << " " << k;
                }
            }
        }
    }
}

TEST_F(StationNames, NamesAreCutAndConverted) {
    open();
    // A name shorter than 16 bytes ends in one zero and is filled up with 0xFF; a longer one is
    // cut without a zero. The explicit length 16 keeps QByteArray from stopping at the embedded
    // zero, and the literal is split after \xFC because the c that follows would be read as
    // another hex digit.
    const struct {
        QString name;
        QByteArray field;  // 16 bytes
    } cases[] = {
        {QStringLiteral("Twenty characters!!!"), QByteArray("Twenty character")},
        {QStringLiteral("Sixteen chars..."), QByteArray("Sixteen chars...")},
        {QStringLiteral("Lab"), QByteArray("Lab\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16)},
        {QStringLiteral("Küche"), QByteArray("K\xFC" "che\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16)},
    };
    int i = 0;
    for (const auto& c : cases) {
        user u = fe.defaultuser(std::uint16_t(i));
        u.valid = 1;
        u.dest = 0x123456;
        u.name = c.name;
        setup->setuser(i++, u);
    }
    run->collectnames();
    const transblock b = run->makeblock(0, 0);
    for (int k = 0; k < i; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(destField(b, k), 0x123456u);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.payload + 4 + k * 19 + 3), 16), cases[k].field);
    }
}

// A destination counts as plain when its top byte is zero; 0x00FFFFFF is the largest that fits the
// entry's three bytes.
TEST_F(StationNames, OnlyNamedPlainDestinationsAreSent) {
    open();
    const struct {
        std::int32_t dest;
        bool valid;
        const char* name;
        bool taken;
    } cases[] = {
        {0x001234, true, "Plain", true},
        {std::int32_t(0xFC00000C), true, "Zone", false},
        {std::int32_t(0xFD00C003), true, "Diverter", false},
        {0x001235, true, "", false},
        {0x001236, false, "Invalid", false},
        {0x00FFFFFF, true, "Top", true},
    };
    int i = 0;
    for (const auto& c : cases) {
        user u = fe.defaultuser(std::uint16_t(i));
        u.valid = c.valid;
        u.dest = c.dest;
        u.name = QString::fromLatin1(c.name);
        setup->setuser(i++, u);
    }
    run->collectnames();
    QStringList taken;
    for (const auto& n : run->names()) taken << n.name;
    EXPECT_EQ(taken, (QStringList{QStringLiteral("Plain"), QStringLiteral("Top")}));
}

// The low 24 bits must lie strictly between 0x051000 and 0x070000. Devices that are to fail for
// another reason get version 0x060000, well inside, so the version cannot be what keeps them out.
TEST_F(StationNames, StationsOfFirmwareV5AndV6Only) {
    station(1, 331776);            // 05 10 00: not above
    station(2, 331777);            // taken
    station(3, 458751);            // taken
    station(4, 458752);            // 07 00 00: not below
    station(5, 0xAB051234);        // high byte ignored: taken
    station(6, 0x060000, 35);      // a type with another letter (T6)
    setupfile.addStation(1, 3, 7, 20);  // its second status record damaged
    setupfile.addDiverter(1, 3, 1);     // not a station type
    versions.push_back({std::uint16_t(3 << 8 | 129), 0x060000});
    versions.push_back({std::uint16_t(3 << 8 | 7), 0x060000});
    open();
    writeversions();
    // Must follow writeversions(), which would otherwise write the record anew and make station 7
    // eligible.
    damage("QZ20Status2.qzw", 0x0307, sizeof(qzstatus2));
    run->collectstations();
    std::vector<std::uint16_t> found;
    for (const auto& s : run->stations()) found.push_back(s.address);
    EXPECT_EQ(found, (std::vector<std::uint16_t>{0x0302, 0x0303, 0x0305}));
    EXPECT_EQ(run->stations()[0].name, TQZ3xBasic::meddevstring(fe.readdevice(fe.devsectionname(1, 3, 2))));
}

TEST_F(StationNames, RunServesEveryStationAndSkipsAFailedOne) {
    station(2, 0x060100);
    station(4, 0x060100);
    open();
    writeversions();
    busy(0x0302, false);
    busy(0x0304, false);
    logmsg();
    // 13 / 13 + 1 = 2; the second block holds nothing but empty entries.
    addnames(13);  // two blocks per station
    run->start();
    ASSERT_TRUE(run->running());
    EXPECT_EQ(log.mid(0, 3), (QStringList{QStringLiteral("Names found: 13"),
                                          QStringLiteral("Blocks per Station (V5.xx/V6.xx): 2"),
                                          QStringLiteral("Stations V5.xx/V6.xx found: 2")}));
    serve(2, true);
    serve(2, false);  // the last block of the first station fails
    serve(4, true);
    serve(4, true);
    // After the fourth block the run still needs a few ticks to finish; tick() returns false once
    // it has.
    for (int i = 0; i < 5 && run->tick(); ++i) {
    }
    EXPECT_FALSE(run->running());
    QStringList sent, failed;
    for (const QString& l : log) {
        // Cuts off the time stamp, which two spaces separate from the text. The station number in
        // the line is the position in the run's list, so device 4 appears as Station 2.
        if (l.contains(QStringLiteral("  Send Block #"))) sent << l.section(QStringLiteral("  "), 1);
        if (l.endsWith(QStringLiteral("  Block-Send-Timeout"))) failed << l;
    }
    const QString n2 = run->stations()[0].name, n4 = run->stations()[1].name;
    EXPECT_EQ(sent, (QStringList{QStringLiteral("Send Block #1 to Station 1 = ") + n2,
                                 QStringLiteral("Send Block #2 to Station 1 = ") + n2,
                                 QStringLiteral("Send Block #1 to Station 2 = ") + n4,
                                 QStringLiteral("Send Block #2 to Station 2 = ") + n4}));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(log.last(), QStringLiteral("Transfer complete"));
    // Every stamped line starts with the date and time.
    EXPECT_TRUE(log[3].startsWith(datetimetostr(kStart)));
}

TEST_F(StationNames, BusyStationIsRetriedWithTimeoutLines) {
    station(2, 0x060100);
    open();
    writeversions();
    busy(0x0302, true);
    logmsg();
    addnames(3);
    run->start();
    run->tick();
    run->tick();
    EXPECT_EQ(run->step(), StationNameRun::Step::Send);
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::None);
    // Past the waiting limit the run logs a line but does not give up: it stays in Send and asks
    // for the busy flag again at the next tick.
    clock::setNow(kStart + 9 * kSecond);
    run->tick();
    run->tick();
    EXPECT_EQ(log.filter(QStringLiteral("  Transfer-Timeout")).size(), 2);
    busy(0x0302, false);
    run->tick();
    EXPECT_EQ(run->step(), StationNameRun::Step::Wait);
    EXPECT_EQ(bt->sendstatus(), TBlockTrans::Running);
    // Cancel ends the run at the next tick.
    run->cancel();
    EXPECT_FALSE(run->tick());
    // A cancelled run closes with the same line as a completed one, so this line alone does not
    // prove that the names were delivered.
    EXPECT_EQ(log.last(), QStringLiteral("Transfer complete"));
}

TEST_F(StationNames, RefusedBlockPausesAndRetries) {
    station(2, 0x060100);
    open();
    writeversions();
    busy(0x0302, false);
    logmsg();
    transblock other{};
    other.dev = 9;
    other.zone = 3;
    // TBlockTrans carries one transfer at a time, so this one makes it refuse the run's block.
    ASSERT_TRUE(bt->sendblock(other));  // a transfer in flight
    // No names are needed, because even an empty table yields one block to send.
    run->start();
    run->tick();
    EXPECT_EQ(run->step(), StationNameRun::Step::Pause);
    // Still inside the pause at 0.3 s and over it at 0.5 s, so the limit lies between the two.
    clock::setNow(kStart + 0.3 * kSecond);
    run->tick();
    EXPECT_EQ(run->step(), StationNameRun::Step::Pause);
    clock::setNow(kStart + 0.5 * kSecond);
    run->tick();
    EXPECT_EQ(run->step(), StationNameRun::Step::Send);
}

TEST_F(StationNames, UnreadableStatusEndsTheRun) {
    station(2, 0x060100);
    open();
    writeversions();
    // Damages the busy status, not the version record, so the station is still found and the run
    // fails on its first look at the busy flag. Calling busy() afterwards would repair the record.
    damage("QZ20Status.qzw", 0x0302, sizeof(qzstatus));
    addnames(1);
    run->start();
    run->tick();
    EXPECT_EQ(run->step(), StationNameRun::Step::Finish);
    EXPECT_FALSE(run->tick());
}

// With nothing to send, the first tick just moves the run towards its end and still returns true;
// the second writes the closing line and returns false.
TEST_F(StationNames, NoStationsFinishOnTheSecondTick) {
    open();
    run->start();
    EXPECT_TRUE(run->tick());
    EXPECT_FALSE(run->tick());
    EXPECT_EQ(log.last(), QStringLiteral("Transfer complete"));
}
