#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <memory>
#include <vector>

#include "controlcentre/QZ30EventScan.h"
#include "package/QZ3xFahrt.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::FdatFields;
using kavlo::testing::NowGuard;
using kavlo::testing::TempDir;

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;
const TDateTime kNow = encodeDateTime(2024, 5, 17, 14, 0, 0);
const TDateTime kT0 = encodeDateTime(2024, 5, 17, 13, 0, 0);

struct Dovan : DovanCounterInterface {
    struct Call {
        char what;
        int a, b, c;
    };
    std::vector<Call> calls;
    void setcounter(std::uint8_t zone, std::uint32_t value, std::uint32_t number) override {
        calls.push_back({'c', zone, int(value), int(number)});
    }
    void resetcounter(std::uint8_t zone, TDateTime) override { calls.push_back({'r', zone, 0, 0}); }
    void setmode(std::uint8_t mode, TDateTime) override { calls.push_back({'m', mode, 0, 0}); }
};
struct Kelmar : KelmarProbeInterface {
    std::vector<std::pair<std::uint16_t, TDateTime>> probes;
    void writeprobe(std::uint16_t bottle, TDateTime time) override { probes.emplace_back(bottle, time); }
};
struct Mails : ArrivalMailInterface {
    std::vector<transport> sent;
    void arrivalmail(const transport& rec) override { sent.push_back(rec); }
};

class EventScan : public ::testing::Test {
public:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        dir.mkdir(QStringLiteral("CAN-Data"));
        fe = std::make_unique<TQZFE>();
        fe->init(dir.path(), 1);
        makeScan();
    }
    void TearDown() override {
        scan.reset();
        fe->shutdown();
    }

    void makeScan() {
        scan = std::make_unique<TEventScan>(*fe);
        scan->setDovanCounter(&dovan);
        scan->setKelmarModul(&kelmar);
        scan->setMessenger(&mails);
        scan->start(dir.path());
    }
    // A stop and a new program run on the same files.
    void restart() {
        scan->stop();
        scan.reset();
        fe->shutdown();
        fe = std::make_unique<TQZFE>();
        fe->init(dir.path(), 1);
        makeScan();
    }

    TDateTime nextTime() { return kT0 + (++m_seconds) * kSecond; }

    // Appends an event and returns its record number.
    std::int32_t put(std::uint16_t address, std::uint8_t type, std::uint32_t v1 = 0, std::uint32_t v2 = 0,
                     std::uint32_t msgpos = 0) {
        eventdata ev{};
        ev.address = address;
        ev.type = type;
        ev.value1 = std::int32_t(v1);
        ev.value2 = std::int32_t(v2);
        ev.msgpos = msgpos;
        ev.time = nextTime();
        fe->writeevent(ev);
        return m_events++;
    }
    // The zone's controller sends a transport data message; the event follows it.
    std::int32_t fdat(std::uint8_t zone, FdatFields f, std::uint8_t senderDevice = 0) {
        auto msg = std::make_unique<canmsg3x>();
        if (f.lzone == 0) f.lzone = zone;
        kavlo::testing::fillTransportDataMessage(*msg, f, zone);
        const TDateTime t = kT0 + (m_seconds + 1) * kSecond;
        msg->sender = std::uint16_t((zone << 8) | senderDevice);
        msg->rxtime = t;
        msg->chksum = kavlo::testing::messageChecksum(*msg);
        const QString path = dir.file(QStringLiteral("CAN-Data/") + kavlo::testing::can3FileName(t));
        const std::uint32_t pos = std::uint32_t(QFileInfo(path).size());
        kavlo::testing::Can3Appender(path).append(*msg);
        m_lastPos = pos;
        const std::uint8_t type = f.kind == '1' ? 16 : f.kind == '2' ? 17 : 22;
        return put(std::uint16_t(zone << 8 | senderDevice), type, pos, 0, pos);
    }
    // A transport created by 150 and 16 in `zone`.
    void create(std::uint8_t zone, std::uint32_t tan) {
        put(std::uint16_t(zone << 8), 2, 0x0102, 0x00070008);
        put(std::uint16_t(zone << 8), 14, tan);
    }

    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) scan->PollerTimer();
    }

    std::vector<transport> records() const {
        return kavlo::testing::readTransportFile(dir.file(QStringLiteral("JobHist20.qzw")));
    }

    EnvGuard env{"PUBLIC"};
    NowGuard pin{kNow};
    TempDir dir;
    std::unique_ptr<TQZFE> fe;
    std::unique_ptr<TEventScan> scan;
    Dovan dovan;
    Kelmar kelmar;
    Mails mails;
    int m_seconds = 0;
    std::int32_t m_events = 0;
    std::uint32_t m_lastPos = 0;
};

FdatFields fields(std::uint32_t tan, char kind = '1') {
    FdatFields f;
    f.kind = std::uint8_t(kind);
    f.tan = tan;
    f.gsdev = 0x11;
    f.gezone = 6;
    f.gedev = 0x22;
    f.lsdev = 5;
    f.ledev = 9;
    f.cid0 = 0xC0C0C0C0;
    f.uidsend = 0x0AF0;
    f.uidrec = 0x0BF0;
    f.origin = 0x010203;
    f.dest1 = 0x040506;
    f.dest2 = 0x070809;
    f.dest3 = 0x0A0B0C;
    f.fdversion = 8;
    f.fahrttyp = 3;
    f.cid1 = 0xC1C1C1C1;
    f.dest1m = 0x0D0E0F;
    return f;
}

}  // namespace

TEST_F(EventScan, CommandsFiftyAndSixteenCreateOneRecordPerActiveTan) {
    put(0x0300, 2, 0x12345, 0x00070008);  // value1 wider than two bytes: only its two low bytes count
    const std::int32_t sixteen = put(0x0300, 14, 0x03000007);
    put(0x0300, 14, 0x03000007);  // the same TAN again while it is active
    put(0x0400, 14, 0x03000007);  // the same TAN from another zone is another transport
    tick(2);

    const auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    const transport& r = recs[0];
    EXPECT_EQ(r.tan, 0x03000007u);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.lsdev, 0x0323);
    EXPECT_EQ(r.ledev, 0x0345);
    EXPECT_EQ(r.dest1, 7u);
    EXPECT_EQ(r.origin, 8u);
    EXPECT_EQ(r.eventno, std::uint32_t(sixteen));
    EXPECT_EQ(r.prev, r.offset);
    // Marked active in the file as well, so a restart before its first rewrite still tracks it.
    EXPECT_EQ(r.flags, fahrtflag::Active);
    EXPECT_EQ(recs[1].lsdev >> 8, 4);
    EXPECT_EQ(recs[1].prev, 0u);  // a TAN is chained per file, so the second record links to the first
    EXPECT_EQ(scan->activecount(), 2);
    EXPECT_EQ(scan->zonestate(3), 5u);
}

TEST_F(EventScan, ArrivalThenCloseGivesFlagsFiveAndOneMail) {
    const struct {
        const char* name;
        bool arrival;
        std::uint32_t arrivalTan;
        std::uint16_t flags;
        std::size_t mails;
    } cases[] = {
        {"arrival, then close", true, 0x03000007, 0x0005, 1},
        {"close only", false, 0, 0x0001, 0},
        {"arrival of another TAN", true, 0x03000008, 0x0001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mails.sent.clear();
        const std::size_t before = records().size();
        create(3, 0x03000007);
        if (c.arrival) put(0x0300, 18, c.arrivalTan);
        put(0x0300, 4, 0x03000007);
        put(0x0300, 4, 0x03000007);  // a second close finds nothing active
        tick(3);
        const auto recs = records();
        ASSERT_EQ(recs.size(), before + 1);
        EXPECT_EQ(recs.back().flags, c.flags);
        EXPECT_EQ(mails.sent.size(), c.mails);
        if (c.mails) {
            EXPECT_EQ(mails.sent[0].tan, 0x03000007u);
        }
        EXPECT_EQ(scan->activecount(), 0);
    }
}

TEST_F(EventScan, ZoneStateChangesCloseTheZonesTransports) {
    const struct {
        std::uint32_t from, to;
        bool closes;
    } cases[] = {
        {1, 5, true}, {5, 9, false}, {9, 2, true}, {1, 2, false}, {3, 3, false}, {9, 3, false},
    };
    std::uint32_t tan = 0x03000100;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        put(0x0300, 11, c.from);
        put(0x0400, 11, c.from);
        const std::size_t first = records().size();
        for (std::uint8_t type : {0, 18, 20}) {
            put(0x0300, 30, type);
            put(0x0300, 14, ++tan);
        }
        put(0x0400, 14, ++tan);  // another zone
        put(0x0300, 11, c.to);
        tick(3);
        const auto recs = records();
        ASSERT_EQ(recs.size(), first + 4);
        EXPECT_EQ(recs[first].flags, c.closes ? 0x0003 : fahrtflag::Active);
        EXPECT_EQ(recs[first + 1].fahrttyp, 18);
        EXPECT_EQ(recs[first + 1].flags, fahrtflag::Active);
        EXPECT_EQ(recs[first + 2].flags, fahrtflag::Active);
        EXPECT_EQ(recs[first + 3].flags, fahrtflag::Active);
        EXPECT_EQ(scan->zonestate(3), c.to);
        // Clean up for the next case: close everything still open.
        for (int i = 0; i < TEventScan::ActiveSlots; ++i) {
            const transport& s = scan->activeslot(i);
            if (s.flags & fahrtflag::Active) put(s.lsdev & 0xFF00, 4, s.tan);
        }
        tick();
        ASSERT_EQ(scan->activecount(), 0);
    }
}

TEST_F(EventScan, RegistrationTakesTheMessageFields) {
    scan->enablemodul(0);
    create(5, 0x05000001);
    const std::int32_t reg = fdat(5, fields(0x05000001));
    tick(2);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    const transport& r = recs[0];
    EXPECT_EQ(r.eventno, std::uint32_t(reg));
    EXPECT_DOUBLE_EQ(r.regtime, kT0 + 3 * kSecond);
    EXPECT_DOUBLE_EQ(r.starttime, encodeDateTime(2024, 5, 17, 13, 45, 30));
    EXPECT_EQ(r.origin, 0x010203u);
    EXPECT_EQ(r.dest3, 0x0A0B0Cu);
    EXPECT_EQ(r.lsdev, 0x0505);
    EXPECT_EQ(r.gsdev, 0x0511);
    EXPECT_EQ(r.cid0, 0xC0C0C0C0u);
    EXPECT_EQ(r.cid1, 0xC1C1C1C1u);
    EXPECT_EQ(r.uidsend, 0x0AF0);
    EXPECT_EQ(r.fahrttyp, 3);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.flags, fahrtflag::Active);
    ASSERT_EQ(kelmar.probes.size(), 1u);
    EXPECT_EQ(kelmar.probes[0].first, 0x0AF0);
    EXPECT_EQ(scan->zonerecord(5).tan, 0x05000001u);

    // Kind "2" keeps the registration; a kind "2" of an unknown TAN writes nothing.
    FdatFields moved = fields(0x05000001, '2');
    moved.dest1 = 0x111111;
    fdat(5, moved);
    fdat(5, fields(0x05000099, '2'));
    tick();
    recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].dest1, 0x111111u);
    EXPECT_EQ(recs[0].eventno, std::uint32_t(reg));
    EXPECT_EQ(kelmar.probes.size(), 1u);

    // A kind "1" of an unknown TAN is a new tracked transport.
    fdat(5, fields(0x05000002));
    tick();
    recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].tan, 0x05000002u);
    EXPECT_EQ(scan->activecount(), 2);
}

TEST_F(EventScan, DataMessagesThatCannotBeUsedAreSkipped) {
    create(5, 0x05000001);
    fdat(5, fields(0x05000001), 7);  // from a device, not from the zone controller
    fdat(5, fields(0x05000088, '2'));
    put(0x0500, 16, m_lastPos, 0, m_lastPos);    // a kind "1" event on that kind "2" message
    put(0x0500, 16, 0x7FFFFFF0, 0, 0x7FFFFFF0);  // beyond the file
    FdatFields late = fields(0x05000001);
    late.year = 2099;  // an implausible start date takes the start of the TAN's record
    late.uidsend = 0x1234;
    fdat(5, late);
    tick(2);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].uidsend, 0x1234);
    EXPECT_DOUBLE_EQ(recs[0].starttime, kT0 + 2 * kSecond);
    EXPECT_TRUE(scan->typeenabled(16));
}

TEST_F(EventScan, KindThreeAppendsOnlyForUnknownOrEndReportedTans) {
    // Not in the TAN index: a closed record.
    fdat(5, fields(0x05000010, '3'));
    // The TAN's record lacks the end-report bit: nothing.
    create(5, 0x05000011);
    fdat(5, fields(0x05000011, '3'));
    // After the controller's end report: the message's record with both bits.
    create(5, 0x05000012);
    put(0x0500, 23, 0x05000012);
    fdat(5, fields(0x05000012, '3'));
    // No counter bits: nothing.
    fdat(5, fields(0x05000000, '3'));
    tick(2);

    const auto recs = records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].tan, 0x05000010u);
    EXPECT_EQ(recs[0].flags, fahrtflag::Closed);
    EXPECT_EQ(recs[0].result, -2);
    EXPECT_EQ(recs[1].tan, 0x05000011u);
    EXPECT_EQ(recs[2].tan, 0x05000012u);
    EXPECT_EQ(recs[3].tan, 0x05000012u);
    EXPECT_EQ(recs[3].flags, 0x0009);
    EXPECT_EQ(recs[4].tan, 0x05000012u);
    EXPECT_EQ(recs[4].flags, 0x0009);
    EXPECT_EQ(recs[4].origin, 0x010203u);
    EXPECT_EQ(recs[4].prev, recs[3].offset);
    EXPECT_EQ(recs[3].next, recs[4].offset);
}

TEST_F(EventScan, EndReportsContinueTheTansChain) {
    create(3, 0x03000020);
    put(0x0300, 23, 0x03000020);  // zone 3's TAN
    put(0x0400, 23, 0x03000020);  // another zone's report for it: nothing
    put(0x0300, 23, 0x03000021);  // not in the index: a record of zeros
    put(0x0300, 23, 0x03000000);  // no counter bits: nothing
    tick(2);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1].tan, 0x03000020u);
    // The active mark of the record it continues is not carried into the untracked record.
    EXPECT_EQ(recs[1].flags, 0x0009);
    EXPECT_EQ(recs[1].prev, recs[0].offset);
    EXPECT_EQ(recs[0].next, recs[1].offset);
    EXPECT_EQ(recs[1].next, 0u);
    EXPECT_EQ(recs[1].eventno, 2u);
    EXPECT_EQ(recs[2].tan, 0x03000021u);
    EXPECT_EQ(recs[2].flags, 0x0009);
    EXPECT_EQ(recs[2].lsdev, 0);
    EXPECT_EQ(recs[2].result, -2);
    EXPECT_EQ(scan->activecount(), 1);  // an end report does not end the tracking
}

class EventScanRestart : public EventScan, public ::testing::WithParamInterface<int> {};

TEST_P(EventScanRestart, ResumesWithoutDuplicateRecords) {
    create(3, 0x03000030);
    fdat(3, fields(0x03000030));
    switch (GetParam()) {
        case 0:  // the newest record was created by a command 16
            create(3, 0x03000031);
            break;
        case 1:  // ... by a registration of an unknown TAN
            fdat(3, fields(0x03000031));
            break;
        case 2:  // ... by an end report
            put(0x0300, 23, 0x03000030);
            break;
        case 3:  // ... by a confirmation
            put(0x0300, 4, 0x03000030);
            tick(2);
            put(0x0300, 27, 0x03000030, records().back().offset);
            break;
        case 4:  // arrival and close of the newest record
            put(0x0300, 18, 0x03000030);
            put(0x0300, 4, 0x03000030);
            break;
    }
    tick(3);
    const auto before = records();
    const std::size_t sentBefore = mails.sent.size();
    ASSERT_GE(before.size(), 1u);

    restart();
    tick(3);
    EXPECT_EQ(scan->resumestate(), TEventScan::Resumed);
    EXPECT_EQ(records().size(), before.size());
    EXPECT_EQ(mails.sent.size(), sentBefore);

    create(3, 0x03000040);
    tick();
    const auto after = records();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().tan, 0x03000040u);
}

INSTANTIATE_TEST_SUITE_P(LastAppend, EventScanRestart, ::testing::Range(0, 5));

// The newest transport's registering event is gone (a damaged event file was cut) and CAN scan 1
// writes the events again: the scan starts at the first event but passes over every event up to
// that registration, which the history holds already.
TEST_F(EventScan, WithoutResumePointPassesOverWhatTheHistoryHolds) {
    create(3, 0x03000060);
    put(0x0300, 4, 0x03000060);
    create(3, 0x03000061);
    tick(2);
    const auto before = records();
    ASSERT_EQ(before.size(), 2u);
    const QString events = dir.file(QStringLiteral("Event-Data/"));
    const QStringList names = QDir(events).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const QByteArray written = kavlo::testing::readFile(events + names[0]);
    fe->shutdown();
    ASSERT_TRUE(QFile(events + names[0]).resize(0));

    restart();
    tick();
    EXPECT_EQ(scan->resumestate(), TEventScan::FromFirstEvent);
    EXPECT_TRUE(scan->skipping());
    for (qsizetype p = 0; p + qsizetype(sizeof(eventdata)) <= written.size(); p += sizeof(eventdata)) {
        eventdata ev;
        std::memcpy(&ev, written.constData() + p, sizeof ev);
        fe->writeevent(ev);
    }
    create(3, 0x03000062);
    tick(3);
    const auto after = records();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].tan, 0x03000062u);
    EXPECT_EQ(scan->activecount(), 2);  // the newest from before, and the new one
}

// A registration time in the future (a clock that was wrong) cannot say what the history holds:
// passing over everything before it would drop every new transport.
TEST_F(EventScan, WithoutResumePointAFutureRegistrationPassesOverNothing) {
    kavlo::testing::TransportFileBuilder b;
    transport& future = b.add(0x03000080);
    future.starttime = future.regtime = future.lasttime = kNow + 3.0;
    future.flags = fahrtflag::Closed;
    ASSERT_TRUE(b.write(dir.file(QStringLiteral("JobHist20.qzw"))));
    restart();
    tick();
    EXPECT_FALSE(scan->skipping());
    create(3, 0x03000081);
    tick(2);
    const auto after = records();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].tan, 0x03000081u);
}

// A history nobody repaired may end in garbage: the newest transport lies before it.
TEST_F(EventScan, GarbageAtTheEndIsNoNewestTransport) {
    create(3, 0x03000070);
    tick(2);
    QFile history(dir.file(QStringLiteral("JobHist20.qzw")));
    ASSERT_TRUE(history.open(QIODevice::Append));
    history.write(QByteArray(sizeof(transport), '\0') + QByteArray(sizeof(transport), '\xFF'));
    history.close();

    restart();
    tick();
    EXPECT_EQ(scan->resumestate(), TEventScan::Resumed);
    ASSERT_EQ(scan->activecount(), 1);
    EXPECT_EQ(scan->activeslot(0).tan, 0x03000070u);
    create(3, 0x03000071);
    tick();
    const auto after = records();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3].tan, 0x03000071u);
}

// A crash tore the last record and the server start could not repair the file (a full disk): the
// newest whole record is the newest transport, and nothing before it is made again.
TEST_F(EventScan, TornRecordAtTheEndLeavesTheNewestWholeOneTheNewest) {
    create(3, 0x03000070);
    create(3, 0x03000071);
    tick(2);
    QFile history(dir.file(QStringLiteral("JobHist20.qzw")));
    ASSERT_TRUE(history.open(QIODevice::Append));
    history.write(QByteArray(50, '\x33'));
    history.close();

    restart();
    tick();
    EXPECT_EQ(scan->resumestate(), TEventScan::Resumed);
    ASSERT_EQ(scan->activecount(), 1);
    EXPECT_EQ(scan->activeslot(0).tan, 0x03000071u);
    create(3, 0x03000072);
    tick();
    const auto after = records();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].tan, 0x03000072u);
    EXPECT_EQ(after[2].offset, 2 * sizeof(transport));
}

// The newest record is judged by its own place, not its times: an open transport whose end time
// is 0 is still the newest transport.
TEST_F(EventScan, NewestTransportWithATimeOfZeroIsResumed) {
    create(3, 0x03000072);
    tick(2);
    QFile history(dir.file(QStringLiteral("JobHist20.qzw")));
    ASSERT_TRUE(history.open(QIODevice::ReadWrite));
    ASSERT_EQ(history.size(), qint64(sizeof(transport)));
    const TDateTime zero = 0.0;
    ASSERT_TRUE(history.seek(qint64(offsetof(transport, lasttime))));
    ASSERT_EQ(history.write(reinterpret_cast<const char*>(&zero), sizeof zero), qint64(sizeof zero));
    history.close();

    restart();
    tick();
    EXPECT_EQ(scan->resumestate(), TEventScan::Resumed);
    ASSERT_EQ(scan->activecount(), 1);
    EXPECT_EQ(scan->activeslot(0).tan, 0x03000072u);
}

TEST_F(EventScan, ResultReportsSetTheCodeOnce) {
    create(3, 0x03000001);
    create(3, 0x03000002);
    create(4, 0x03000003);
    put(0x0300, 6, 12, 0x03000001);
    put(0x0300, 6, 13, 0x03000001);  // already has a result
    put(0x0300, 6, 14, 0x03000002);
    put(0x0400, 6, 'W', 0);  // TAN 0: every running transport of the zone, and the W mark
    tick(2);
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].result, 12);
    EXPECT_EQ(recs[1].result, 14);
    EXPECT_EQ(recs[2].result, 'W');
    EXPECT_EQ(recs[2].flags, fahrtflag::Active | fahrtflag::ResultW);
    // A W for a zone whose transports have results is kept in memory until the next rewrite.
    put(0x0300, 6, 'W', 0x03000001);
    tick();
    EXPECT_EQ(records()[0].flags, fahrtflag::Active);
    put(0x0300, 18, 0x03000001);
    tick();
    recs = records();
    EXPECT_EQ(recs[0].flags, fahrtflag::Active | fahrtflag::ResultW | fahrtflag::Arrived);
}

TEST_F(EventScan, ConfirmationAppendsOnlyForClosedUnconfirmedRecords) {
    create(3, 0x03000001);  // stays active
    create(3, 0x03000002);
    put(0x0300, 4, 0x03000002);
    create(3, 0x03000003);
    put(0x0300, 4, 0x03000003);
    put(0x0300, 23, 0x03000003);  // a later record of the TAN without arrival or confirmation
    tick(2);
    auto recs = records();
    ASSERT_EQ(recs.size(), 4u);
    const std::uint32_t active = recs[0].offset, closed = recs[1].offset, chained = recs[2].offset;

    const struct {
        const char* name;
        std::uint32_t tan, offset;
        bool appends;
    } cases[] = {
        {"still active", 0x03000001, active, false},
        {"offset off the grid", 0x03000002, closed + 1, false},
        {"offset beyond the file", 0x03000002, 0x7FFFFF00 / 108 * 108, false},
        {"another TAN", 0x03000099, closed, false},
        {"closed", 0x03000002, closed, true},
        {"already confirmed", 0x03000002, closed, false},  // its next record has the mark now
        {"followed by an end report", 0x03000003, chained, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = records().size();
        const std::int32_t ev = put(0x0300, 27, c.tan, c.offset);
        tick();
        recs = records();
        ASSERT_EQ(recs.size(), n + (c.appends ? 1 : 0));
        if (!c.appends) continue;
        const transport& r = recs.back();
        EXPECT_EQ(r.tan, c.tan);
        EXPECT_EQ(r.flags & 0x0011, 0x0011);
        EXPECT_EQ(r.flags & fahrtflag::Active, 0);
        EXPECT_EQ(r.eventno, std::uint32_t(ev));
        // The newest record of the chain: no forward link, and the one before links to it.
        EXPECT_EQ(r.next, 0u);
        EXPECT_EQ(recs[r.prev / 108].next, r.offset);
    }
}

// A closed record whose next link names a record of another TAN (after a power loss the place of
// its torn leg took another transport): that record says nothing about this transport.
TEST_F(EventScan, ConfirmationLooksAtTheNextRecordOnlyWhenItCarriesTheTan) {
    create(3, 0x03000002);
    put(0x0300, 4, 0x03000002);
    create(3, 0x03000003);
    put(0x0300, 18, 0x03000003);  // arrived
    put(0x0300, 4, 0x03000003);
    tick(2);
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    ASSERT_TRUE(recs[1].flags & fahrtflag::Arrived);
    // Rewritten through another handle, as the repair of a server start leaves it.
    transport R = recs[0];
    R.next = recs[1].offset;
    {
        QFile f(dir.file(QStringLiteral("JobHist20.qzw")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(R.offset));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(&R), sizeof R), qint64(sizeof R));
    }
    put(0x0300, 27, 0x03000002, R.offset);
    tick();
    recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[2].tan, 0x03000002u);
    EXPECT_EQ(recs[2].flags & 0x0011, 0x0011);
}

TEST_F(EventScan, CarrierUserTanAndStartValues) {
    put(0x0311, 29, 4711);  // the start device 0x0311 reports a value
    create(3, 0x03000001);
    FdatFields f = fields(0x03000001);
    f.lsdev = 0x11;
    f.gsdev = 0x11;
    f.fdversion = 4;
    f.cid0 = 0;
    f.uidsend = 0xFFFF;
    fdat(3, f);
    put(0x0311, 9, 64, 0xAAAA);  // cid0 of the start device
    put(0x0309, 9, 80, 0xBBBB);  // cid1 of the end device, message version below 5
    put(0x0300, 9, 128, 0x1CCCC);
    put(0x0300, 28, 0x03000001, 0x12345);
    put(0x0312, 9, 64, 0xDDDD);  // not the start device
    tick(2);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].startvalue, 4711u);
    EXPECT_EQ(recs[0].cid0, 0xAAAAu);
    EXPECT_EQ(recs[0].cid1, 0xBBBBu);
    EXPECT_EQ(recs[0].uidsend, 0xCCCC);
    EXPECT_EQ(recs[0].tanvalue, 0x2345);
    EXPECT_EQ(scan->startdevicevalue(0x0311), 4711);
}

TEST_F(EventScan, DovanReportsAndUnhandledTypes) {
    put(0x0700, 26, 0, 0x00050009);
    put(0x0700, 26, 1);
    put(0x0700, 26, 0x0302);
    put(0x0700, 26, 3);
    put(0x0700, 1);
    put(0x0700, 1);
    tick(2);
    ASSERT_EQ(dovan.calls.size(), 3u);
    EXPECT_EQ(dovan.calls[0].what, 'c');
    EXPECT_EQ(dovan.calls[0].a, 7);
    EXPECT_EQ(dovan.calls[0].b, 5);
    EXPECT_EQ(dovan.calls[0].c, 9);
    EXPECT_EQ(dovan.calls[1].what, 'r');
    EXPECT_EQ(dovan.calls[2].what, 'm');
    EXPECT_EQ(dovan.calls[2].a, 3);
    EXPECT_FALSE(scan->typeenabled(1));
    EXPECT_TRUE(scan->typeenabled(26));
}

TEST_F(EventScan, ActiveTableHoldsTwoThousandAndKeepsItsEndMark) {
    transport rec{};
    rec.lsdev = 0x0300;
    for (int i = 0; i < TEventScan::ActiveSlots; ++i) {
        rec.tan = std::uint32_t(i + 1);
        rec.offset = rec.prev = std::uint32_t(i * 108);
        ASSERT_EQ(scan->addactive(rec), i);
    }
    EXPECT_EQ(scan->activeslot(TEventScan::ActiveSlots).flags, TEventScan::EndMark);
    EXPECT_EQ(scan->addactive(rec), -1);

    // Free slots 5 and 1999 by closing their TANs; the next transports fill them lowest first.
    eventdata ev{};
    ev.address = 0x0300;
    ev.type = 4;
    for (std::int32_t tan : {6, 2000}) {
        ev.value1 = tan;
        scan->closeactive(ev);
    }
    EXPECT_EQ(scan->activecount(), TEventScan::ActiveSlots - 2);
    rec.tan = 5000;
    rec.offset = 5000 * 108;
    rec.prev = 0;  // continues the record at offset 0 (slot 0)
    EXPECT_EQ(scan->addactive(rec), 5);
    EXPECT_EQ(scan->activeslot(0).next, 5000u * 108);
    EXPECT_EQ(scan->activeslot(TEventScan::ActiveSlots - 1).flags, TEventScan::EndMark);
    EXPECT_EQ(scan->activeslot(TEventScan::ActiveSlots).flags, 0);
    rec.prev = rec.offset;
    EXPECT_EQ(scan->addactive(rec), TEventScan::ActiveSlots - 1);
    EXPECT_EQ(scan->activeslot(TEventScan::ActiveSlots).flags, TEventScan::EndMark);
}

TEST_F(EventScan, TicksReadAtMostTenThousandEvents) {
    for (int i = 0; i < 10050; ++i) put(std::uint16_t(i), 29, std::uint32_t(i + 1));
    tick();  // no transport yet: the first event of the oldest file only
    EXPECT_EQ(scan->resumestate(), TEventScan::Running);
    EXPECT_EQ(scan->lastrecno(), 0);
    tick();
    EXPECT_EQ(scan->lastrecno(), 10000);
    EXPECT_EQ(scan->startdevicevalue(10000), 10001);
    EXPECT_EQ(scan->startdevicevalue(10001), 0);
    tick();
    EXPECT_EQ(scan->lastrecno(), 10049);
    EXPECT_EQ(scan->startdevicevalue(10049), 10050);
}

TEST_F(EventScan, WaitsWithoutEventsAndIdlesWhileAConfirmPassRuns) {
    tick();
    EXPECT_EQ(scan->resumestate(), TEventScan::FromFirstEvent);
    bool running = true;
    scan->setConfirmPassHook([&] { return running; });
    create(3, 0x03000001);
    tick(3);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(scan->resumestate(), TEventScan::FromFirstEvent);

    running = false;
    tick(2);
    ASSERT_EQ(records().size(), 1u);

    // A pass marks the running transport; its next rewrite keeps the mark.
    running = true;
    tick();
    {
        TQZ3xFahrt pass;
        pass.init(dir.file(QStringLiteral("JobHist20.qzw")));
        transport r;
        ASSERT_EQ(pass.readfahrt(r, 0), 0);
        r.flags |= fahrtflag::ManConfirm;
        ASSERT_EQ(pass.editfahrt(r), 0);
    }
    running = false;
    put(0x0300, 18, 0x03000001);
    tick();
    EXPECT_EQ(records()[0].flags, fahrtflag::Active | fahrtflag::ManConfirm | fahrtflag::Arrived);
}

TEST_F(EventScan, RestartKeepsTrackingTheNewestTransportBeforeItsFirstRewrite) {
    create(3, 0x03000050);
    tick(2);
    restart();
    tick();
    ASSERT_EQ(scan->activecount(), 1);
    fdat(3, fields(0x03000050));  // its registration arrives after the restart
    tick();
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].origin, 0x010203u);
}

// "none" and nothing name no data folder: the store's bare file name would land in the current folder.
TEST_F(EventScan, WithoutADataFolderNoFileLandsInTheCurrentFolder) {
    struct CurrentFolder {
        QString saved = QDir::currentPath();
        ~CurrentFolder() { QDir::setCurrent(saved); }
    };
    std::uint32_t tan = 0x03000100;
    for (const QString& folder : {QStringLiteral("none"), QString()}) {
        SCOPED_TRACE(folder.toStdString());
        TempDir here;
        {
            CurrentFolder back;
            ASSERT_TRUE(QDir::setCurrent(here.path()));
            scan = std::make_unique<TEventScan>(*fe);
            scan->start(folder);
            create(3, ++tan);
            tick(3);
            EXPECT_EQ(scan->lastrecno(), m_events - 1);  // the events were read
            scan->stop();
        }
        const QStringList left =
            QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), "");
    }
}
