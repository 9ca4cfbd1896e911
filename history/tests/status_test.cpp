// The zone and device status grids over real status files: zone rows by state, second state and
// numbers; the device list's passes, rebuilds, drop-outs and its row limit; the device the state
// dialog follows.

#include <sys/stat.h>
#include <cstdio>

#include <gtest/gtest.h>

#include <QFile>
#include <optional>

#include "history/Hist30Page.h"
#include "history/Hist30StatusGrids.h"
#include "history/tests/StatusFixture.h"
#include "platform/Clock.h"
#include "shared/QZ30LinkState.h"

namespace kavlo::history {
namespace {

using tests::MemoryTable;
using tests::StatusFolder;
using tests::T;

constexpr std::uint32_t White = 0xFFFFFF, Orange = 0x00C0FF, Yellow = 0x00FFFF, DarkRed = 0x0000D0, Red = 0x0000FF;

TEST(ZoneGrid, StatesHaveTheirTextsAndColours) {
    StatusFolder f;
    ASSERT_TRUE(f.ok);
    struct Case {
        std::uint8_t code;
        QString text;
        std::uint32_t top, bottom;
    };
    const Case cases[] = {
        {0, T(183), Orange, Yellow},
        {1, T(180), White, White},
        {2, T(187) + QStringLiteral(": 2"), White, White},
        {3, T(185), DarkRed, Red},
        {4, T(182), Orange, Yellow},
        {5, T(181), 0x00B000, 0x00FF00},
        {6, T(184), Orange, Yellow},
        {7, T(186), Orange, Yellow},
        {8, T(188), DarkRed, Red},
        {9, T(194), 0xFFFF00, White},
        {10, T(187) + QStringLiteral(": 10"), White, White},
        {12, T(187) + QStringLiteral(": 12"), White, White},
    };
    for (const Case& c : cases) f.zone(c.code + 1, c.code);
    HistStatusGrids g;
    MemoryTable zones(HistStatusGrids::ZoneRows);
    g.refreshzonegrid(f.fe, zones);
    for (const Case& c : cases) {
        const int row = c.code + 1;
        SCOPED_TRACE(c.code);
        EXPECT_FALSE(c.text.trimmed().isEmpty());
        EXPECT_EQ(zones.cell(0, row), T(204) + QStringLiteral(" ") + QString::number(row));
        EXPECT_EQ(zones.cell(1, row), c.text);
        EXPECT_EQ(zones.look(1, row).top, c.top);
        EXPECT_EQ(zones.look(1, row).bottom, c.bottom);
        EXPECT_EQ(zones.rowHeight(row), 18);  // a visible row of 18 or more keeps its height
        EXPECT_TRUE(g.zonepresent(row));
    }
    EXPECT_EQ(zones.rowHeight(20), 0);
    EXPECT_FALSE(g.zonepresent(20));
}

TEST(ZoneGrid, SecondStateWithErrorAndAlarmNumbers) {
    StatusFolder f;
    struct Case {
        std::uint8_t second, err, alarm;
        QString text;
        std::uint32_t top;
    };
    const Case cases[] = {
        {2, 5, 3, T(212) + QStringLiteral(" - Err#5 - Alarm#3"), Orange},
        {1, 0, 0, T(213), DarkRed},
        {3, 0, 7, T(213) + QStringLiteral(" - Alarm#7"), DarkRed},
        {4, 9, 0, T(214) + QStringLiteral(" - Err#9"), Orange},
        {0, 0, 0, QString(), White},
        {6, 1, 0, QStringLiteral(" - Err#1"), White},
    };
    int z = 1;
    for (const Case& c : cases) f.zone(z++, 5, c.second, c.err, c.alarm);
    HistStatusGrids g;
    MemoryTable zones(HistStatusGrids::ZoneRows);
    g.refreshzonegrid(f.fe, zones);
    z = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(z);
        EXPECT_EQ(zones.cell(2, z), c.text);
        EXPECT_EQ(zones.look(2, z).top, c.top);
        ++z;
    }
}

TEST(ZoneGrid, AFailingReadEndsThePass) {
    StatusFolder f;
    f.zone(3);
    QFile::remove(f.data + QStringLiteral("QZ20Status2.qzw"));
    TQZFE fresh;  // no handle kept open from before
    fresh.init(f.data, 1);
    HistStatusGrids g;
    MemoryTable zones(HistStatusGrids::ZoneRows);
    g.refreshzonegrid(fresh, zones);
    EXPECT_EQ(zones.cell(0, 3), QString());
    EXPECT_FALSE(g.zonepresent(3));
}

class DeviceGrid : public ::testing::Test {
protected:
    void pass() {
        g.refreshzonegrid(f.fe, zones);
        g.refreshdevicegrid(f.fe, devices, table);
    }
    // Row of the address, 0 when it has none.
    int rowof(std::uint16_t a) const {
        for (int r = 1; r < devices.rowCount(); ++r)
            if (g.rowaddress(r) == a) return r;
        return 0;
    }
    StatusFolder f;
    HistStatusGrids g;
    MemoryTable zones{HistStatusGrids::ZoneRows};
    MemoryTable devices;
    HistDeviceTable table;
};

TEST_F(DeviceGrid, FirstPassListsAllAndLaterPassesReadOnlyTheListed) {
    f.zone(3);
    f.zone(4);
    f.device(0x0301, 0x01);
    f.device(0x0302, 0x80);
    f.device(0x0380);
    f.device(0x0405, 0, 0x02);
    pass();
    EXPECT_EQ(devices.cell(0, 0), T(117));
    EXPECT_EQ(g.listedcount(), 6);  // with the zones' own records
    EXPECT_EQ(devices.rowCount(), 7);
    EXPECT_EQ(rowof(0x03FE), 4);
    EXPECT_EQ(g.reads(), 2 * 255);  // the full pass visits every address of both zones
    EXPECT_EQ(devices.cell(0, 1), QStringLiteral("Z3 S1"));
    EXPECT_EQ(devices.cell(1, 1), QStringLiteral(" ") + T(205) + QStringLiteral("; "));
    EXPECT_EQ(devices.look(0, 1).top, Orange);
    EXPECT_EQ(devices.cell(1, 2), QStringLiteral(" ") + T(209) + QStringLiteral("; "));
    EXPECT_EQ(devices.look(1, 2).bottom, Red);
    EXPECT_EQ(devices.cell(0, 3), QStringLiteral("Z3 W0"));
    EXPECT_EQ(devices.cell(1, 3), QStringLiteral(" OK"));
    EXPECT_EQ(devices.rowHeight(3), 0);  // nothing to report: listed but hidden
    EXPECT_EQ(devices.rowHeight(rowof(0x0405)), HistStatusGrids::RowHeight);  // an error bit shows the row

    // A new device waits for the next full rebuild; between them only the four are read.
    f.device(0x0310, 0x02);
    for (int i = 2; i <= 31; ++i) {
        pass();
        ASSERT_EQ(g.reads(), 6) << i;
        ASSERT_FALSE(g.listed(0x0310));
    }
    pass();  // the 32nd pass rebuilds
    EXPECT_TRUE(g.listed(0x0310));
    EXPECT_EQ(g.listedcount(), 7);
    EXPECT_EQ(rowof(0x0310), 3);
    EXPECT_EQ(devices.cell(0, 3), QStringLiteral("Z3 S16"));
    EXPECT_EQ(devices.cell(0, 1), QStringLiteral("Z3 S1"));  // drawn again after the rebuild
}

TEST_F(DeviceGrid, NamesAndStatusTextsOfRows) {
    f.zone(3);
    f.device(0x038C, 0, 0, 3);  // diverter 12, level 3
    qzstatus zoneRec{};
    zoneRec.index = 0x03FE;
    zoneRec.written = 1;
    zoneRec.status = 0x81;
    zoneRec.status2 = 0x11;
    zoneRec.zoneflags = 0x0200;  // byte 75: 2
    f.fe.writestatus(zoneRec);
    pass();
    const QString s = QStringLiteral("; ");
    EXPECT_EQ(devices.cell(0, 1), QStringLiteral("Z3 W12"));
    EXPECT_EQ(devices.cell(1, 1), QStringLiteral(" ") + T(210) + s);
    EXPECT_EQ(devices.look(1, 1).top, DarkRed);
    EXPECT_EQ(devices.rowHeight(1), HistStatusGrids::RowHeight);
    EXPECT_EQ(devices.cell(0, 2), QStringLiteral("Z3GB"));
    EXPECT_EQ(devices.cell(1, 2), QStringLiteral(" ") + T(823) + s + T(821) + s + T(827) + s + QStringLiteral("2") + s +
                                      T(824) + s + T(825) + s);
}

TEST_F(DeviceGrid, AHiddenZoneHidesItsDevices) {
    f.zone(3);
    f.zone(5);
    f.device(0x0301, 1);
    f.device(0x0501, 1);
    pass();
    EXPECT_EQ(g.listedcount(), 4);
    f.gone(0x03FE);
    pass();
    EXPECT_EQ(zones.rowHeight(3), 0);
    EXPECT_EQ(g.rowaddress(1), 0x0501);
    EXPECT_EQ(devices.cell(0, 1), QStringLiteral("Z5 S1"));
    EXPECT_EQ(devices.rowHeight(3), 0);  // rows the devices moved up from
    EXPECT_EQ(devices.rowHeight(4), 0);
}

TEST_F(DeviceGrid, ZonesOfACcWithoutALinkShowNoLiveState) {
    // Zones 3 and 4 on CC 1, zone 5 on CC 2; the monitor's file as the server writes it.
    f.zone(3, 5);
    f.zone(4, 5);
    f.zone(5, 5);
    f.device(0x0301, 0x01);
    f.device(0x0302);
    f.device(0x0501, 0x01);
    TLinkStates links;
    links.setzonecc(3, 1);
    links.setzonecc(4, 1);
    links.setzonecc(5, 2);
    g.setlinks(&links);
    const QString screen = f.data + QStringLiteral("ComScreen.qzw");
    const auto monitor = [&](const char* lines) {
        // A new file each time, renamed over the old one as the server does.
        const QString next = f.dir.write(QStringLiteral("data/ComScreen.new"), QByteArray(lines));
        ASSERT_FALSE(next.isEmpty());
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(screen).constData()), 0);
        links.refresh(f.data);
    };
    const QString none = T(TLinkStates::NoConnectionGridText);
    const auto live = [&](int z) { return zones.cell(1, z) != none; };
    // The file as the viewer first finds it tells nothing: it may have lain so since the server
    // ended. It is taken from its first change on.
    monitor("1;127.0.0.1 : 7000;;12;1;\r\n");
    pass();
    EXPECT_FALSE(live(3));
    EXPECT_FALSE(live(5));
    struct Case {
        const char* name;
        const char* file;
        bool zone3, zone5;
    } cases[] = {
        {"both connected", "1;127.0.0.1 : 7000;;12;1;\r\n2;127.0.0.1 : 7001;;3;1;\r\n", true, true},
        {"CC 1 lost", "1;127.0.0.1 : 7000;Connection refused;12;0;\r\n2;127.0.0.1 : 7001;;3;1;\r\n", false, true},
        {"a state that is no number", "1;127.0.0.1 : 7000;;;x;\r\n2;127.0.0.1 : 7001;;;1;\r\n", false, true},
        {"CC 1 back", "1;127.0.0.1 : 7000;;0;1;\r\n2;127.0.0.1 : 7001;;3;1;\r\n", true, true},
        // The server links no CC 2: nothing comes from zone 5.
        {"CC 2 not configured any more", "1;127.0.0.1 : 7000;;5;1;\r\n", true, false},
        {"both lost", "1;a : 1;x;;0;\r\n2;b : 2;y;;0;\r\n", false, false},
        {"both back", "1;a : 1;;;1;\r\n2;b : 2;;;1;\r\n", true, true},
        {"no CC named", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor(c.file);
        pass();
        EXPECT_EQ(live(3), c.zone3);
        EXPECT_EQ(live(4), c.zone3);
        EXPECT_EQ(live(5), c.zone5);
        const auto check = [&](std::uint16_t a, bool up, const QString& state) {
            SCOPED_TRACE(a);
            const int r = rowof(a);
            ASSERT_NE(r, 0);
            EXPECT_EQ(devices.cell(1, r), up ? state : QStringLiteral(" ") + none);
            if (!up) {
                EXPECT_NE(devices.look(1, r).top, Orange);
            }
        };
        check(0x0301, c.zone3, QStringLiteral(" ") + T(205) + QStringLiteral("; "));
        check(0x0501, c.zone5, QStringLiteral(" ") + T(205) + QStringLiteral("; "));
        if (c.zone3) {
            EXPECT_EQ(zones.cell(1, 3), T(181));
            EXPECT_EQ(zones.look(1, 3).top, 0x00B000u);
            EXPECT_EQ(devices.rowHeight(rowof(0x0302)), 0);  // nothing to report
        } else {
            EXPECT_NE(zones.look(1, 3).top, 0x00B000u);  // no running state's green
            EXPECT_EQ(zones.cell(2, 3), QString());
            // The zone's own row says so, the others keep their height.
            EXPECT_EQ(devices.rowHeight(rowof(0x03FE)), HistStatusGrids::RowHeight);
            EXPECT_EQ(devices.rowHeight(rowof(0x0302)), 0);
        }
    }
}

TEST(LinkStates, AFileNoServerWritesAnyMoreTakesEveryZoneOffline) {
    // The reader's own tick, pinned: the file's time says nothing (another PC's clock wrote it).
    StatusFolder f;
    ASSERT_TRUE(f.ok);
    struct TickPin {
        ~TickPin() { clock::setTickCount(std::nullopt); }
    } unpin;
    std::uint32_t tick = 0xFFFFF000u;  // across the wrap of the 32-bit tick
    clock::setTickCount(tick);
    TLinkStates links;
    links.setzonecc(3, 1);
    links.setzonecc(5, 2);
    const QString screen = f.data + QStringLiteral("ComScreen.qzw");
    int n = 0;
    const auto write = [&](const QByteArray& lines) {
        const QString next = f.dir.write(QStringLiteral("data/ComScreen.new"), lines + QByteArray(n++ % 2, ' '));
        ASSERT_FALSE(next.isEmpty());
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(screen).constData()), 0);
    };
    const auto after = [&](std::uint32_t ms) {
        tick += ms;
        clock::setTickCount(tick);
        links.refresh(f.data);
    };
    const QByteArray both = "1;127.0.0.1 : 7000;;12;1;\r\n2;127.0.0.1 : 7001;;3;1;\r\n";
    write(both);
    after(0);
    EXPECT_FALSE(links.serverlive()) << "as found: no change seen yet";
    write(both);
    after(1000);
    EXPECT_TRUE(links.serverlive());
    EXPECT_TRUE(links.zonelive(3));
    EXPECT_TRUE(links.zonelive(5));
    // Rewritten every second: live all along.
    for (int i = 0; i < 30; ++i) {
        write(both);
        after(1000);
        ASSERT_TRUE(links.zonelive(3)) << i;
    }
    // The server is gone: its last lines stay, unchanged.
    after(TLinkStates::StaleMs - 1);
    EXPECT_TRUE(links.zonelive(3));
    after(1);
    EXPECT_FALSE(links.serverlive());
    EXPECT_FALSE(links.zonelive(3));
    EXPECT_FALSE(links.zonelive(5));
    EXPECT_FALSE(links.zonelive(7)) << "a zone whose CC is not known goes with the server too";
    after(3'000'000'000u);  // days later, the tick wrapped meanwhile
    EXPECT_FALSE(links.zonelive(3));
    // Back: the first new write.
    write(both);
    after(1000);
    EXPECT_TRUE(links.zonelive(3));
    // A pipe in the file's place is not waited on: it tells nothing.
    ASSERT_TRUE(QFile::remove(screen));
    ASSERT_EQ(::mkfifo(QFile::encodeName(screen).constData(), 0644), 0);
    after(1000);
    EXPECT_FALSE(links.zonelive(3));
    // Gone from the folder it lay in: servers rewrite the file, never remove it.
    ASSERT_TRUE(QFile::remove(screen));
    after(1000);
    EXPECT_FALSE(links.zonelive(3)) << "file gone";
    // A reader that never saw the file there: no server with a link writes there, and nothing says
    // otherwise.
    TLinkStates fresh;
    fresh.setzonecc(3, 1);
    fresh.refresh(f.data);
    EXPECT_TRUE(fresh.nofile());
    EXPECT_TRUE(fresh.zonelive(3)) << "no file";
    // A setup that names no CC gives nothing to judge by.
    TLinkStates nocc;
    nocc.refresh(f.data);
    EXPECT_TRUE(nocc.zonelive(3));
}

TEST_F(DeviceGrid, ADropOutMovesRowsUpButTheDialogStaysOnItsDevice) {
    f.zone(3);
    f.device(0x0301, 1);
    f.device(0x0302, 1);
    f.device(0x0303, 1);
    pass();
    HistStatusGrids::Followed d;
    ASSERT_TRUE(g.devicestate(f.fe, 3, true, d));  // a click on row 3
    EXPECT_EQ(d.address, 0x0303);
    EXPECT_EQ(d.zonestate, 5);
    f.gone(0x0301);
    pass();
    EXPECT_FALSE(g.listed(0x0301));
    EXPECT_EQ(g.rowaddress(1), 0x0302);
    EXPECT_EQ(g.rowaddress(2), 0x0303);
    EXPECT_EQ(devices.cell(0, 2), QStringLiteral("Z3 S3"));
    EXPECT_EQ(devices.rowHeight(4), 0);
    ASSERT_TRUE(g.devicestate(f.fe, 0, false, d));  // the refresh of every tick
    EXPECT_EQ(d.address, 0x0303);
    EXPECT_EQ(std::uint16_t(d.status.index), 0x0303);
    // A zone without its record passes state 255.
    f.gone(0x03FE);
    ASSERT_TRUE(g.devicestate(f.fe, 0, false, d));
    EXPECT_EQ(d.zonestate, 255);
}

TEST_F(DeviceGrid, TheRowTableEndsAtRow1023) {
    for (int z = 1; z <= 5; ++z) f.zone(z);
    int n = 0;
    for (int z = 1; z <= 5 && n < 1100; ++z)
        for (int d = 1; d <= 253 && n < 1100; ++d, ++n) f.device(std::uint16_t(z * 256 + d), 1);
    pass();
    EXPECT_EQ(g.listedcount(), 1023);
    EXPECT_EQ(devices.rowCount(), 1024);
    // Zones 1 to 4 fill 1,016 rows with their zone records; zone 5 gets seven.
    EXPECT_EQ(g.rowaddress(1023), 0x0507);
    EXPECT_FALSE(g.listed(0x0508));
    pass();
    EXPECT_EQ(devices.rowCount(), 1024);
}

TEST(DeviceRows, UnchangedRowsAreNotWrittenAgain) {
    StatusFolder f;
    f.zone(3);
    f.device(0x0301, 1);
    HistStatusGrids g;
    MemoryTable zones(HistStatusGrids::ZoneRows), devices;
    HistDeviceTable table;
    g.refreshzonegrid(f.fe, zones);
    g.refreshdevicegrid(f.fe, devices, table);
    const int before = devices.writes;
    g.refreshdevicegrid(f.fe, devices, table);
    EXPECT_EQ(devices.writes, before);
    f.device(0x0301, 2);
    g.refreshdevicegrid(f.fe, devices, table);
    EXPECT_EQ(devices.cell(1, 1), QStringLiteral(" ") + T(206) + QStringLiteral("; "));
}

}  // namespace
}  // namespace kavlo::history
