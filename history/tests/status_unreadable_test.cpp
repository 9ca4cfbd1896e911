// The device grid when a zone's link goes at the moment its status records become unreadable, as
// a data folder out of reach takes both at once: the zone's own row says that it has no
// connection, also where it was hidden while the zone was live and had nothing to report.

#include <gtest/gtest.h>

#include <QDir>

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

TEST(UnreadableRecords, AZoneWhoseRecordsGoWithItsLinkShowsItsOwnRow) {
    StatusFolder f;
    ASSERT_TRUE(f.ok);
    struct TickPin {
        ~TickPin() { clock::setTickCount(std::nullopt); }
    } unpin;
    std::uint32_t tick = 5000;
    clock::setTickCount(tick);
    f.zone(3);                 // running, nothing to report: its row is hidden while live
    f.device(0x0301, 0x01);    // a device that reports
    TLinkStates links;
    links.setzonecc(3, 1);
    HistStatusGrids g;
    g.setlinks(&links);
    MemoryTable zones{HistStatusGrids::ZoneRows};
    MemoryTable devices;
    HistDeviceTable table;
    const auto rowof = [&](std::uint16_t a) {
        for (int r = 1; r < devices.rowCount(); ++r)
            if (g.rowaddress(r) == a) return r;
        return 0;
    };
    // A second later: the readers look again whether their files are still the folder's.
    const auto pass = [&] {
        tick += 1000;
        clock::setTickCount(tick);
        links.refresh(f.data);
        g.refreshzonegrid(f.fe, zones);
        g.refreshdevicegrid(f.fe, devices, table);
    };
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(f.dir.write(QStringLiteral("data/ComScreen.qzw"), QByteArray("1;127.0.0.1 : 7000;;12;1;\r\n") +
                                                                             QByteArray(i, ' '))
                         .isEmpty());
        pass();
    }
    ASSERT_TRUE(links.zonelive(3));
    ASSERT_EQ(zones.cell(1, 3), T(181));
    ASSERT_NE(rowof(0x03FE), 0);
    ASSERT_EQ(devices.rowHeight(rowof(0x03FE)), 0);
    ASSERT_EQ(devices.rowHeight(rowof(0x0301)), HistStatusGrids::RowHeight);

    // The folder goes, the link file and the records with it.
    ASSERT_TRUE(QDir().rename(f.data.chopped(1), f.dir.path() + QStringLiteral("gone")));
    pass();
    ASSERT_FALSE(links.zonelive(3));
    const QString none = QStringLiteral(" ") + T(TLinkStates::NoConnectionGridText);
    for (const std::uint16_t a : {std::uint16_t(0x03FE), std::uint16_t(0x0301)}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(devices.cell(1, rowof(a)), none);
    }
    EXPECT_EQ(devices.rowHeight(rowof(0x03FE)), HistStatusGrids::RowHeight);
    EXPECT_EQ(devices.rowHeight(rowof(0x0301)), HistStatusGrids::RowHeight);
    // And so it stays.
    pass();
    EXPECT_EQ(devices.rowHeight(rowof(0x03FE)), HistStatusGrids::RowHeight);
    EXPECT_NE(zones.look(1, 3).top, 0x00B000u);
}

}  // namespace
}  // namespace kavlo::history
