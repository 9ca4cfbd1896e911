// The page grid's contents: cells, remarks and colours of a record, the viewer's device table, the
// navigation anchors and the row fitting.

#include <gtest/gtest.h>

#include "history/Hist30Page.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::TempDir;

QString t(int n) { return TLanguage::gettext(std::uint16_t(n)); }

class Page : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TLanguage::setdir(testing::programDir());
        TLanguage::setlanguage(0);
    }
    Page() {
        ctx.basic = &basic;
        ctx.trtimeerror = 15;
        ctx.now = 45000.5;
        ctx.pagegrid = true;
    }
    transport closedrec() {
        transport r = testing::sampleTransport(0x05000123, 5);
        r.offset = 108 * 41;
        r.flags = fahrtflag::Closed;
        r.result = 0;
        r.starttime = 45000.499;
        r.regtime = 45000.4991;
        r.lasttime = 45000.4992;
        r.dest2 = r.dest3 = 0x77;
        r.cid1 = r.cid0;
        r.count = 3;
        return r;
    }
    TQZ3xBasic basic;
    RenderContext ctx;
};

TEST_F(Page, Cells) {
    transport r = closedrec();
    r.lsdev = 0x0511;
    r.gsdev = 0x05FF;
    r.ledev = 0x05FF;
    r.gedev = 0x0590;
    r.srprio = 0x21;
    r.errdev = 0x85;
    const HistRow row = renderrecord(r, ctx);
    EXPECT_EQ(row.cells[0], QStringLiteral("42"));
    EXPECT_EQ(row.cells[1], QStringLiteral("Z5"));
    EXPECT_EQ(row.cells[2], QStringLiteral("05000123"));
    EXPECT_EQ(row.cells[3], QStringLiteral("3"));
    EXPECT_EQ(row.cells[4], QString());
    EXPECT_EQ(row.cells[7], TQZ3xBasic::shortdevstring(0x11, 0, false));  // no entry: the all-zero one
    EXPECT_EQ(row.cells[8], QStringLiteral("Z5 ---"));
    EXPECT_EQ(row.cells[20], QStringLiteral("---"));  // each column its own address
    EXPECT_EQ(row.cells[21], QStringLiteral("Z5 S16"));
    EXPECT_EQ(row.cells[9].size(), 8);
    EXPECT_EQ(row.cells[10], QStringLiteral("0007"));
    EXPECT_EQ(row.cells[26], basic.zeitstr(45000.4991));
    EXPECT_EQ(row.cells[29], QStringLiteral("S5"));
    EXPECT_EQ(row.cells[31], QStringLiteral("S:2 R:1"));
    EXPECT_EQ(row.looks[31].top, QColor(0, 176, 0));
    for (int c = 37; c < ColumnCount; ++c) EXPECT_TRUE(row.cells[std::size_t(c)].isEmpty());
    // A start time of 0 shows the arrival time.
    r.starttime = 0;
    EXPECT_EQ(renderrecord(r, ctx).cells[25], basic.zeitstr(45000.4991));
}

TEST_F(Page, RemarksAndColours) {
    struct Case {
        const char* name;
        std::function<void(transport&, RenderContext&)> set;
        std::vector<int> remarks;  // language texts in column 28 after the result text
        std::vector<std::pair<int, QColor>> tops;
    } cases[] = {
        {"closed with result", [](transport&, RenderContext&) {}, {199}, {{28, QColor(255, 192, 0)}, {18, Qt::white}}},
        {"arrived", [](transport& r, RenderContext&) { r.flags |= fahrtflag::Arrived; r.result = -1; },
         {197}, {{28, QColor(0, 176, 0)}}},
        {"closed by end report", [](transport& r, RenderContext&) { r.result = -2; r.flags |= fahrtflag::ClosedByEnd; },
         {295}, {}},
        {"closed -2 without arrival", [](transport& r, RenderContext&) { r.result = -2; r.flags |= fahrtflag::ClosedByZone; },
         {156}, {{28, QColor(255, 0, 0)}}},
        {"destinations 2 and 3 differ", [](transport& r, RenderContext&) { r.dest3 = 0x78; },
         {199, 151}, {{28, QColor(208, 0, 0)}, {18, QColor(208, 0, 0)}, {19, QColor(208, 0, 0)}}},
        {"carriers differ", [](transport& r, RenderContext&) { r.cid1 = r.cid0 + 1; },
         {199, 276}, {{9, QColor(208, 0, 0)}, {22, QColor(208, 0, 0)}}},
        {"carrier 1 all ones", [](transport& r, RenderContext&) { r.cid1 = 0xFFFFFFFF; }, {199}, {{9, Qt::white}}},
        {"manually confirmed", [](transport& r, RenderContext&) { r.flags |= fahrtflag::ManConfirm; }, {918, 199}, {}},
        {"open and too long", [](transport& r, RenderContext&) { r.flags = 0; r.result = -1; r.starttime = 45000.0; },
         {277}, {{28, QColor(0, 255, 255)}, {25, QColor(208, 0, 0)}}},
        {"trade fair: never too long",
         [](transport& r, RenderContext& c) { r.flags = 0; r.result = -1; r.starttime = 45000.0; c.tradefair = true; },
         {}, {{25, Qt::white}}},
        {"no limit", [](transport& r, RenderContext& c) { r.flags = 0; r.result = -1; r.starttime = 45000.0; c.trtimeerror = 0; },
         {}, {}},
        {"current row's TAN", [](transport& r, RenderContext& c) { c.currenttan = r.tan; }, {199},
         {{0, QColor(255, 255, 128)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport r = closedrec();
        RenderContext ctx2 = ctx;
        c.set(r, ctx2);
        const HistRow row = renderrecord(r, ctx2);
        QString want = TLanguage::resulttext(r.result);
        for (int n : c.remarks) {
            want += QStringLiteral("  ") + t(n);
            if (n == 277) want += QStringLiteral(" 15 ") + t(278);
        }
        EXPECT_EQ(row.cells[28], want);
        for (const auto& [col, colour] : c.tops) EXPECT_EQ(row.looks[std::size_t(col)].top, colour) << col;
    }
    // Time limit with a mark: column 28 keeps its colours; without, its second colour is yellow.
    transport r = closedrec();
    r.result = -1;
    r.starttime = 45000.0;
    r.flags = 0;
    EXPECT_EQ(renderrecord(r, ctx).looks[28].bottom, QColor(255, 255, 0));
}

TEST_F(Page, Titles) {
    EXPECT_EQ(columntitle(0), t(110));
    EXPECT_EQ(columntitle(3), QString());
    EXPECT_EQ(columntitle(36), t(880));
    EXPECT_EQ(columntitle(40), QString());
    EXPECT_EQ(defaultcolumnwidth(6), 150);
    EXPECT_EQ(defaultcolumnwidth(13), 130);
}

TEST(PageNavigation, KindsOnTwentyRows) {
    std::uint32_t pos[21] = {};
    for (int r = 1; r <= 20; ++r) pos[r] = 100 + std::uint32_t(r);
    struct Case {
        int kind;
        std::uint32_t anchor;
        bool forward;
        std::uint8_t startslot;
    } cases[] = {{0, 119, false, 0}, {1, 102, true, 0}, {2, 101, false, 0}, {3, 120, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const NavRequest q = navrequest(c.kind, false, 0, pos, 20, 7);
        ASSERT_TRUE(q.valid);
        EXPECT_EQ(q.anchor, c.anchor);
        EXPECT_EQ(q.forward, c.forward);
        EXPECT_EQ(q.startslot, c.startslot);
    }
    NavRequest q = navrequest(4, true, 555, pos, 20, 7);
    EXPECT_EQ(q.anchor, 555u);
    EXPECT_TRUE(q.forward);
    q = navrequest(5, true, 555, pos, 20, 7);
    EXPECT_EQ(q.startslot, 7);
    EXPECT_FALSE(q.forward);
    EXPECT_FALSE(navrequest(6, true, 1, pos, 20, 7).valid);
    // A short page: rows 12 to 20 are empty.
    for (int r = 12; r <= 20; ++r) pos[r] = 0;
    EXPECT_EQ(navrequest(0, false, 0, pos, 20, 1).anchor, 111u);
    EXPECT_EQ(navrequest(1, false, 0, pos, 20, 1).anchor, 101u);  // Down searches from row 1 again
    EXPECT_EQ(navrequest(3, false, 0, pos, 20, 1).anchor, 101u);
}

TEST(PageNavigation, RowFitting) {
    EXPECT_EQ(fitrowcount(37 + 20 * 24 + 5, 37, 24), 21);
    EXPECT_EQ(fitrowcount(40, 37, 24), 2);
    EXPECT_EQ(fitrowcount(100000, 37, 24), 256);
}

TEST(DeviceTable, TakesDevicesOfTypeTenAndAboveUpTo1023) {
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    EnvGuard::set("PUBLIC", dir.path());
    testing::SetupFileBuilder setup;
    setup.addRoot();
    setup.addCC(1);
    for (int z = 1; z <= 9; ++z) setup.addZone(1, std::uint8_t(z));
    int n = 0;
    setup.addDiverter(1, 1, 0, 10);  // a type-10 diverter counts
    ++n;
    for (int z = 1; z <= 9 && n < 1030; ++z)
        for (int d = 1; d < 128 && n < 1030; ++d, ++n) setup.addStation(1, std::uint8_t(z), std::uint8_t(d));
    dir.write(QString::fromLatin1(testing::SetupFileBuilder::FileName), setup.bytes());
    TQZFE fe;
    fe.init(dir.path(), 1);
    ASSERT_TRUE(fe.opensetupfile());
    HistDeviceTable table;
    table.load(fe);
    EXPECT_EQ(table.count(), 1023);
    EXPECT_TRUE(table.has(0x0180));
    EXPECT_EQ(table.entry(0x0180).typ, 10);
    EXPECT_TRUE(table.has(0x0101));
    EXPECT_FALSE(table.has(0x0000));
    EXPECT_EQ(table.entry(0x0000).typ, 0);
    fe.shutdown();
}

}  // namespace
}  // namespace kavlo::history
