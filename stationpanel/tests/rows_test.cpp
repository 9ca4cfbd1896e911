// What a panel row shows for a record, the commands of its buttons, the refresh cycle over the
// scan thread's lists and the device alarm poll.

#include <gtest/gtest.h>

#include <QLocale>
#include <cstring>
#include <map>

#include "platform/Clock.h"
#include "stationpanel/QZPanelScanThread.h"
#include "stationpanel/StationPanel20MainModel.h"
#include "stationpanel/StationPanel20MainRows.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using namespace kavlo::panel;

namespace {

transport base() {
    transport t = kavlo::testing::sampleTransport(0x01000005, 3);
    t.offset = 5 * 108;
    t.starttime = kavlo::encodeDateTime(2024, 5, 17, 13, 45, 30);
    t.regtime = t.starttime + 0.01;
    t.lasttime = t.starttime + 0.02;
    t.dest3 = t.dest2;
    return t;
}

}  // namespace

TEST(PanelRows, ErrorTextsAndTypeIcons) {
    // Codes 65 to 90 are shown as the character with that code, so 65 gives A and 90 gives Z. The
    // neighbours 64 and 91 check both ends of that range, and the negative results read OK.
    const std::pair<int, const char*> errors[] = {{-1, "OK"}, {-2, "OK"}, {0, "Err-0"}, {64, "Err-64"},
                                                  {65, "!A!"}, {68, "!D!"}, {90, "!Z!"}, {91, "Err-91"}};
    for (const auto& [code, text] : errors) {
        transport t{};
        t.result = std::int16_t(code);
        EXPECT_EQ(PanelRows::errortext(t), QLatin1String(text)) << code;
    }
    // The mapping is not a plain range: 20 gives 10 instead of following 19, and 133 has no icon
    // although 132 and 134 do. A status without an icon gives 0.
    const std::pair<int, int> types[] = {{16, 1}, {17, 2}, {18, 3}, {19, 4}, {20, 10}, {129, 5}, {130, 6},
                                         {131, 7}, {132, 8}, {134, 9}, {133, 0}, {0, 0}, {21, 0}};
    for (const auto& [status, image] : types) EXPECT_EQ(PanelRows::typeicon(std::uint8_t(status)), image) << status;
}

TEST(PanelRows, TimesDurationsAndCountDown) {
    const TDateTime start = kavlo::encodeDateTime(2024, 5, 17, 23, 0, 0);
    const TDateTime next = kavlo::encodeDateTime(2024, 5, 18, 1, 2, 3);
    // The number in brackets counts calendar days, not full 24 hours: 01:02:03 is only about two
    // hours after 23:00 but falls on the next date.
    EXPECT_EQ(PanelRows::relativetime(next, start), QStringLiteral("(+1) ") + timetostr(next));
    EXPECT_EQ(PanelRows::relativetime(start + 0.01, start), timetostr(start + 0.01));
    const TDateTime later = start + 2.0;
    // Two days away is too far for the short form, so the whole date is shown.
    EXPECT_EQ(PanelRows::relativetime(later, start), datetimetostr(later));
    const TDateTime before = start - 1.0;
    // The plus sign is fixed text and the day difference keeps its own sign, hence "+-1".
    EXPECT_EQ(PanelRows::relativetime(before, start), QStringLiteral("(+-1) ") + timetostr(before));

    // Below an hour the text is minutes and seconds, from an hour on hours and minutes, and from a
    // day on the days come first. Times are fractions of a day, and 25/24 has no exact double, yet
    // the text must still land on the full hour.
    const std::pair<double, const char*> durations[] = {
        {(59 * 60 + 59) / 86400.0, "59:59"},
        {25.0 / 24.0, "1d01h:00min"},
        {(2 * 3600 + 5 * 60) / 86400.0, "02h:05min"},
        {3.0 + 0.5, "3d12h:00min"},
        {0.0, "00:00"},
    };
    for (const auto& [d, text] : durations) EXPECT_EQ(PanelRows::durationtext(d), QLatin1String(text)) << d;
    EXPECT_EQ(PanelRows::countdowntext(125), QStringLiteral("02:05"));
    // Minutes are not turned into hours: 6000 seconds are 100 minutes, and the field grows to
    // three digits.
    EXPECT_EQ(PanelRows::countdowntext(6000), QStringLiteral("100:00"));
}

TEST(PanelRows, CellsOfARecord) {
    RowContext ctx;
    // Gives a known name for one destination and the hex number for others, so cell 7 shows that
    // the callback was asked with the number displayed in cell 6.
    ctx.destname = [](std::uint32_t n) { return n == 0x30001 ? QStringLiteral("Lab") : QStringLiteral("#") + QString::number(n, 16).toUpper(); };
    transport t = base();
    t.tan = 0x0500ABCD;
    t.cid0 = 0x12;
    t.uidsend = 0x7;
    t.srprio = 3;
    t.backreason = 9;
    const RowCells r = PanelRows::makerow(t, ctx);
    EXPECT_EQ(r.text[0], QStringLiteral("5"));
    // The tan is padded to eight hex digits, while the card and uid cells further down are padded
    // to four.
    EXPECT_EQ(r.text[1], QStringLiteral("0500ABCD"));
    EXPECT_EQ(r.text[6], QStringLiteral(" 30001"));
    EXPECT_EQ(r.text[7], QStringLiteral("Lab"));
    EXPECT_EQ(r.text[10], QStringLiteral("0012"));
    EXPECT_EQ(r.text[12], QStringLiteral(" 0007"));
    EXPECT_EQ(r.text[19], QStringLiteral("3"));
    EXPECT_EQ(r.text[21], QStringLiteral("9"));
    EXPECT_EQ(r.text[14], datetimetostr(t.starttime));
}

TEST(PanelRows, ColoursIconsAndButtons) {
    // Going by the row labels, 0x01 in flags means closed, 0x02 closed by zone, 0x04 arrived, 0x08
    // cancelled, 0x10 confirmed by hand and 0x20 confirmed. The two arrived rows with flags 0x05
    // differ only in ext, which shows that button 24 depends on ExtConfirm. Setting 0x08 takes
    // away both button 23 and button 24.
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::int16_t result;
        std::uint8_t status;
        bool ext;
        QColor top;
        int image;
        bool orange, b22, b23, b24, ticked;
    } cases[] = {
        {"open, status 18", 0x00, -1, 18, true, QColor(0, 255, 255), 2, false, true, false, true, false},
        {"closed, arrived", 0x05, -1, 1, true, QColor(0, 0xB0, 0), 4, false, false, false, true, false},
        {"closed, arrived, confirmed", 0x25, -1, 1, true, QColor(0, 0xB0, 0), 7, false, false, false, false, false},
        {"arrived without ext. confirm", 0x05, -1, 1, false, QColor(0, 0xB0, 0), 4, false, false, false, false, false},
        {"closed by end report", 0x01, -2, 1, true, QColor(0xFF, 0xFB, 0xF0), 0, false, false, true, true, false},
        {"cancelled end report", 0x09, -2, 1, true, QColor(0xFF, 0xFB, 0xF0), 1, false, false, false, false, false},
        {"closed by zone", 0x03, -1, 1, true, QColor(0x60, 0xFF, 0x60), 6, true, false, false, true, false},
        {"man. confirmed", 0x11, -1, 1, true, QColor(0x60, 0xFF, 0x60), 3, false, false, false, true, true},
        {"device error D", 0x01, 68, 1, true, QColor(0x60, 0xFF, 0x60), 3, false, false, true, true, false},
        {"device error D cancelled", 0x09, 68, 1, true, QColor(0x60, 0xFF, 0x60), 1, false, false, false, false, false},
    };
    RowContext ctx;
    ctx.ExtConfirm = true;
    for (const auto& c : cases) {
        transport t = base();
        t.flags = c.flags;
        t.result = c.result;
        t.fahrttyp = c.status;
        ctx.ExtConfirm = c.ext;
        const RowCells r = PanelRows::makerow(t, ctx);
        EXPECT_EQ(r.top, c.top) << c.what;
        EXPECT_EQ(r.statusimage, c.image) << c.what;
        EXPECT_EQ(r.statusorange, c.orange) << c.what;
        EXPECT_EQ(r.button22, c.b22) << c.what;
        EXPECT_EQ(r.button23, c.b23) << c.what;
        EXPECT_EQ(r.button24, c.b24) << c.what;
        EXPECT_EQ(r.ticked, c.ticked) << c.what;
        // Only results from 0 up mark the error cell; -1 and -2 both count as OK.
        EXPECT_EQ(r.errorcell, c.result >= 0) << c.what;
    }
    // Arrived where the last two destinations differ: image 5 on orange.
    transport t = base();
    t.flags = 0x05;
    t.dest3 = t.dest2 + 1;
    // Starts as false, so the true expected below can only have been set by statusicon.
    bool orange = false;
    EXPECT_EQ(PanelRows::statusicon(t, orange), 5);
    EXPECT_TRUE(orange);
}

TEST(PanelRows, DurationGrowsWhileOpenAndIsFixedWhenClosed) {
    transport t = base();
    t.fahrttyp = 18;
    t.flags = 0;
    RowContext ctx;
    // An open record of status 18 counts from regtime to now: 70 seconds give 01:10, and another
    // 60 give 02:10.
    ctx.now = t.regtime + 70.0 / 86400.0;
    EXPECT_EQ(PanelRows::makerow(t, ctx).text[25], QStringLiteral("01:10"));
    ctx.now += 60.0 / 86400.0;
    EXPECT_EQ(PanelRows::makerow(t, ctx).text[25], QStringLiteral("02:10"));
    t.flags = 0x01;
    // Once the record is closed the duration ends at lasttime, so 5 seconds are shown although now
    // lies 130 seconds after regtime.
    t.lasttime = t.regtime + 5.0 / 86400.0;
    EXPECT_EQ(PanelRows::makerow(t, ctx).text[25], QStringLiteral("00:05"));
    t.fahrttyp = 1;
    EXPECT_TRUE(PanelRows::makerow(t, ctx).text[25].isEmpty());
    t.flags = 0;
    t.tanvalue = 125;
    // The countdown comes from tanvalue, 125 seconds or 02:05, and disappears once the arrived bit
    // 0x04 is set.
    EXPECT_EQ(PanelRows::makerow(t, ctx).text[26], QStringLiteral("02:05"));
    t.flags = 0x04;
    EXPECT_TRUE(PanelRows::makerow(t, ctx).text[26].isEmpty());
}

TEST(PanelRows, DeviceErrorButtonFollowsTheStatusRecord) {
    transport t = base();
    t.flags = 0x01;
    t.result = 68;
    // Both devices must be the same for the button to appear; the last check of this test
    // separates them.
    t.lsdev = t.gsdev = 0x0311;
    struct Case {
        int read;             // reader's result
        std::uint8_t written;
        std::uint8_t stamp;   // byte 103
        double seen;          // time stamp minus start, in days
        // 0.001 day is 86.4 seconds and 0.00004 day about 3.5 seconds, so the limit for "later"
        // lies between the two. The button goes away only when the record can be read, is in use,
        // has a usable stamp number and shows a time late enough after the start.
        bool button;
    } cases[] = {
        {0, 1, 4, 0.001, false},     // seen at the place later: no "X"
        {0, 1, 4, 0.00004, true},    // not late enough
        {0, 0, 4, 0.001, true},      // record not in use
        {3, 1, 4, 0.001, true},      // cannot be read
        {0, 1, 32, 0.001, true},     // no such time stamp: counts as unreadable
        {0, 1, 255, 0.001, true},
    };
    for (const auto& c : cases) {
        RowContext ctx;
        ctx.readstatus = [&](qzstatus& s) {
            EXPECT_EQ(s.index, 0x0311);
            s.written = c.written;
            // Every stamp gets the same time, so the outcome does not depend on which valid one is
            // picked. For stamp numbers 32 and 255 the late time must not count, which is why the
            // button stays.
            for (auto& p : s.placetime) p = t.starttime + c.seen;
            return c.read;
        };
        t.lsslotv = c.stamp;
        EXPECT_EQ(PanelRows::makerow(t, ctx).button23, c.button) << int(c.stamp) << " " << c.read;
    }
    t.gsdev = 0x0312;  // different devices: no "X"
    EXPECT_FALSE(PanelRows::makerow(t, RowContext{}).button23);
}

TEST(PanelRows, CommandRecords) {
    transport t = base();
    t.lsdev = 0x0311;
    t.tan = 0x05123456;
    // Not a real record position, but four different bytes, so a wrong byte order in the command
    // would show.
    t.offset = 0x00010203;
    t.lsslotv = 7;
    t.fahrttyp = 18;
    t.flags = 0;
    struct Case {
        int column;
        // The first 24 of the 32 record bytes: filepos in 0 to 3, then zone, sender, dest,
        // command, len and prio, with the data from byte 14 on. The tan goes in high byte first as
        // 05 12 34 56, and column 24 adds the offset as 00 01 02 03. Column 23 takes zone 3 and
        // dest 0x11 from lsdev and ends with the slot 7. In each case len equals the number of
        // data bytes: 6, 4 and 10.
        std::uint8_t bytes[24];
    } cases[] = {
        {22, {0, 0, 0, 0, 0x03, 0xFC, 0, 29, 6, 5, 0, 0, 0, 1, 0x80, 0x02, 0x05, 0x12, 0x34, 0x56, 0, 0, 0, 0}},
        {23, {0, 0, 0, 0, 0x03, 0xFC, 0x11, 70, 4, 5, 0, 0, 0, 1, 11, 0, 1, 7, 0, 0, 0, 0, 0, 0}},
        {24, {0, 0, 0, 0, 0, 0xFC, 0xFC, 155, 10, 10, 0, 0, 0, 1, 0, 1, 0x05, 0x12, 0x34, 0x56, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        canmsg20 cmd;
        ASSERT_TRUE(PanelRows::rowcommand(t, c.column, cmd)) << c.column;
        EXPECT_EQ(std::memcmp(&cmd, c.bytes, 24), 0) << c.column;
        const std::uint8_t zeros[8] = {};
        // The last 8 bytes must be zero as well, so rowcommand has to fill the whole record and
        // not just the part it uses.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&cmd) + 24, zeros, 8), 0);
    }
    canmsg20 cmd;
    EXPECT_FALSE(PanelRows::rowcommand(t, 21, cmd));
    // The flags are replaced each time, not added to, so every refusal below comes from a single
    // bit: 0x01 for column 22, 0x04 for 23 and 0x10 for 24.
    t.flags = 0x01;
    EXPECT_FALSE(PanelRows::rowcommand(t, 22, cmd));
    t.flags = 0x04;
    EXPECT_FALSE(PanelRows::rowcommand(t, 23, cmd));
    t.flags = 0x10;
    EXPECT_FALSE(PanelRows::rowcommand(t, 24, cmd));
}

namespace {

// Records the refresh's effect on the form.
struct View : RefreshView {
    // Follows what the screen would show: painting stores the offset and clearing removes the
    // entry. The paint counter is kept apart because repainting the same record leaves this map
    // unchanged.
    std::map<std::pair<int, int>, std::uint32_t> shown;  // (grid, row) -> offset
    int paints = 0, polls = 0;
    void paintrow(const transport& rec, int row, int grid) override {
        shown[{grid, row}] = rec.offset;
        ++paints;
    }
    void clearrow(int row, int grid) override { shown.erase({grid, row}); }
    void resetrowheight(int, int) override {}
    void pollalarms() override { ++polls; }
};

// The default flags 0x31 and status 1 describe a settled record, which is painted once and then
// left alone. Tests that need a running row pass their own flags and status 18.
transport listed(std::uint32_t i, std::uint16_t flags = 0x31, std::uint8_t status = 1) {
    transport t{};
    t.offset = i * 108;
    t.result = -1;
    t.flags = flags;
    t.fahrttyp = status;
    return t;
}

}  // namespace

TEST(PanelRefreshModel, FirstRefreshFollowsTheNewest) {
    QZPanelScan scan(QString(), {});
    // The second argument is a bit mask of lists: 1 puts the record into grid 0 only, 3 into both
    // grids.
    for (std::uint32_t i = 1; i <= 3; ++i) scan.push(listed(i), 1);
    PanelRefresh m;
    m.setrows(0, 6);  // header and five rows
    m.setrows(1, 6);
    View v;
    EXPECT_EQ(m.grid(0).position, -1);
    m.tick(scan, v);  // not ready: nothing painted
    EXPECT_EQ(v.paints, 0);
    EXPECT_EQ(m.interval(), 1000);
    // Each handover serves one tick, which takes the lists and clears ready again, so the tests
    // repeat it before every refresh that is meant to see data.
    scan.handover();
    m.tick(scan, v);
    EXPECT_FALSE(scan.ready());
    EXPECT_EQ(v.polls, 1);
    // With fewer entries than rows the maximum is the last index, here 3 - 1. With more it is
    // entries minus visible rows, as in the next test: 20 - 5 = 15.
    EXPECT_EQ(m.grid(0).maximum, 2);  // fewer entries than rows
    EXPECT_EQ(m.grid(0).position, 2);
    EXPECT_EQ(m.grid(0).minimum, 0);
    EXPECT_TRUE(m.grid(0).follow);
    // Newest at the bottom; the rows above the oldest stay empty.
    EXPECT_EQ(v.shown.at({0, 5}), 3 * 108u);
    EXPECT_EQ(v.shown.at({0, 4}), 2 * 108u);
    EXPECT_EQ(v.shown.at({0, 3}), 1 * 108u);
    EXPECT_EQ(v.shown.count({0, 2}), 0u);
    EXPECT_EQ(v.shown.count({1, 5}), 0u);
    // The same lists again: nothing changed, nothing repainted.
    const int paints = v.paints;
    scan.handover();
    m.tick(scan, v);
    EXPECT_EQ(v.paints, paints);
}

TEST(PanelRefreshModel, ScrollingStopsAndResumesTheFollowing) {
    QZPanelScan scan(QString(), {});
    for (std::uint32_t i = 1; i <= 20; ++i) scan.push(listed(i), 1);
    PanelRefresh m;
    m.setrows(0, 6);
    View v;
    scan.handover();
    m.tick(scan, v);
    EXPECT_EQ(m.grid(0).maximum, 15);
    EXPECT_EQ(v.shown.at({0, 5}), 20 * 108u);
    m.wheel(0, +120);  // up: towards the oldest
    EXPECT_FALSE(m.grid(0).follow);
    // One wheel step of 120 moves the position by one row, from 15 to 14, and stops the following.
    EXPECT_EQ(m.grid(0).position, 14);
    scan.push(listed(21), 1);
    scan.handover();
    m.tick(scan, v);
    EXPECT_EQ(m.grid(0).maximum, 16);
    // The new entry raises the maximum to 21 - 5 = 16, but the position stays where the user left
    // it. The bottom row shows entry 14 + 5 = 19, so the view does not move under the reader.
    EXPECT_EQ(m.grid(0).position, 14);
    EXPECT_EQ(v.shown.at({0, 5}), 19 * 108u);  // two back from the newest
    m.scrollchanged(0, 16);
    // Reaching the maximum turns the following on again, without a separate command.
    EXPECT_TRUE(m.grid(0).follow);
    scan.handover();
    m.tick(scan, v);
    EXPECT_EQ(v.shown.at({0, 5}), 21 * 108u);
    m.wheel(0, -120);  // down at the bottom stays at the maximum
    EXPECT_EQ(m.grid(0).position, 16);
}

TEST(PanelRefreshModel, RunningRowsRepaintAndVanishedRowsAreClearedAndPaintedAgain) {
    QZPanelScan scan(QString(), {});
    scan.push(listed(1, 0x00, 18), 3);  // open status 18 in both lists
    scan.push(listed(2, 0x05, 18), 3);  // arrived status 18: repainted in Arrived only
    PanelRefresh m;
    m.setrows(0, 4);
    m.setrows(1, 4);
    View v;
    scan.handover();
    m.tick(scan, v);
    const int first = v.paints;
    // Two records in two lists make four paints.
    EXPECT_EQ(first, 4);
    scan.handover();
    m.tick(scan, v);
    EXPECT_EQ(v.paints - first, 3);  // Send: the open one; Arrived: both

    // The list empties, then the record comes back to the same row.
    QZPanelScan empty(QString(), {});
    empty.handover();
    m.tick(empty, v);
    // A list that has become empty must also clear the rows painted before, in both grids.
    EXPECT_TRUE(v.shown.empty());
    QZPanelScan back(QString(), {});
    back.push(listed(7), 1);
    back.handover();
    m.tick(back, v);
    const int before = v.paints;
    back.handover();
    m.tick(back, v);
    // The record was painted when it appeared; being settled, it is not painted again on the
    // second pass.
    EXPECT_EQ(v.paints, before);
    EXPECT_EQ(v.shown.at({0, 3}), 7 * 108u);
}

TEST(PanelRefreshModel, IntervalFollowsThePasses) {
    QZPanelScan scan(QString(), {});
    PanelRefresh m;
    View v;
    EXPECT_EQ(m.interval(), 300);
    // Ten passes with data keep the interval at 300 ms, and the eleventh relaxes it to 500.
    for (int i = 0; i < 11; ++i) {
        scan.handover();
        m.tick(scan, v);
        EXPECT_EQ(m.interval(), i < 10 ? 300 : 500) << i;
    }
    EXPECT_EQ(m.counter(), -10);
    // -9 up to 2: 1,000 ms; from 3 on 2,000 ms.
    const int expect[] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 2000, 2000};
    for (int i = 0; i < 14; ++i) {
        // No handover here, so these passes find nothing ready and the counter climbs from -10,
        // one step each, to 4.
        m.tick(scan, v);
        EXPECT_EQ(m.interval(), expect[i]) << i;
    }
    for (int i = 0; i < 20; ++i) m.tick(scan, v);
    // Twenty more empty passes would lead from 4 to 24; the counter stops at 10.
    EXPECT_EQ(m.counter(), 10);
}

TEST(PanelRefreshModel, FitRows) {
    // The arguments are total height, header height and row height. The header counts as a row, so
    // 60 + 4 * 50 gives 5, and 49 spare pixels do not add another. The result stays between 2 and
    // 256.
    EXPECT_EQ(PanelRefresh::fitrows(60 + 50 * 4, 60, 50), 5);
    EXPECT_EQ(PanelRefresh::fitrows(60 + 50 * 4 + 49, 60, 50), 5);
    EXPECT_EQ(PanelRefresh::fitrows(10, 60, 50), 2);
    EXPECT_EQ(PanelRefresh::fitrows(100000, 60, 50), 256);
}

namespace {

// Collects what the poll reports. Both callbacks hold a pointer to this object, so it must outlive
// every poll that uses them.
struct Alerts {
    std::vector<QString> shown;
    int hidden = 0;
    AlarmPoll::ShowAlert show() {
        return [this](const QString& d, const QString&, std::uint32_t) { shown.push_back(d); };
    }
    std::function<void()> hide() {
        return [this] { ++hidden; };
    }
};

}  // namespace

TEST(PanelAlarms, RaisedOnceByChangeHiddenByAnyFallBack) {
    paneloptions o;
    // Each entry is a device address and a mask of the bits that may raise an alert; the address
    // 0xFFFF ends the list. The text is made from the two address bytes in decimal, so 0x0311
    // becomes Z3S17.
    o.localerrordevs[0] = {0x0311, 0x01};
    o.localerrordevs[1] = {0x0412, 0x81};
    o.localerrordevs[2] = {0xFFFF, 0};
    o.localerrordevs[3] = {0x0513, 0xFF};  // behind the end: never polled
    std::map<int, qzstatus> status;
    auto set = [&](int addr, std::uint8_t bits, std::uint8_t level, std::uint8_t written = 1) {
        qzstatus s{};
        s.index = std::uint16_t(addr);
        s.written = written;
        s.status = bits;
        s.errorlevel = level;
        status[addr] = s;
    };
    const auto reader = [&](qzstatus& s) {
        const auto it = status.find(s.index);
        // An address that has no record answers with an error, which lets the test make a device
        // unreadable by erasing it.
        if (it == status.end()) return 5;
        s = it->second;
        return 0;
    };
    AlarmPoll p;
    Alerts a;
    set(0x0311, 0x02, 0);  // outside the mask
    set(0x0412, 0x00, 2);  // level 2 with mask bit 7
    set(0x0513, 0xFF, 0);
    // Device 0x0311 has 0x02 set, and masked with 0x01 nothing is left. Device 0x0412 has no
    // status bits, but its error level 2 counts as bit 7, which its mask 0x81 lets through.
    p.poll(o, reader, a.show(), a.hide());
    EXPECT_EQ(a.shown, (std::vector<QString>{QStringLiteral("Z4S18")}));
    p.poll(o, reader, a.show(), a.hide());  // bits stay: once only
    EXPECT_EQ(a.shown.size(), 1u);
    set(0x0311, 0x03, 0);
    p.poll(o, reader, a.show(), a.hide());
    EXPECT_EQ(a.shown.back(), QStringLiteral("Z3S17"));
    status.erase(0x0311);  // unreadable: its bits stay
    p.poll(o, reader, a.show(), a.hide());
    // A failed read must not look like a cleared error: otherwise the alert would be hidden now
    // and raised again at the next good read.
    EXPECT_EQ(p.previous(0), 0x01);
    EXPECT_EQ(a.hidden, 0);
    set(0x0412, 0x00, 1);
    p.poll(o, reader, a.show(), a.hide());
    // Level 1 no longer sets bit 7, so position 1 falls back and the alert is hidden, even though
    // position 0 still holds its bit.
    EXPECT_EQ(a.hidden, 1);
    // The list is compared by position: a new device at position 1 with the same bits raises nothing.
    o.localerrordevs[1] = {0x0311, 0x01};
    set(0x0311, 0x01, 0);
    p.poll(o, reader, a.show(), a.hide());
    // Exactly one more alert: position 0 has the same device and bit as before and stays silent,
    // while position 1 changes from 0 to 0x01.
    EXPECT_EQ(a.shown.size(), 3u);
    EXPECT_EQ(a.shown.back(), QStringLiteral("Z3S17"));  // position 1 had 0, now 0x01
    // An empty list polls nothing.
    paneloptions none;
    int reads = 0;
    // The comma expression counts the call and then returns 0 for success, so a single read would
    // show up in the counter.
    p.poll(none, [&](qzstatus&) { return ++reads, 0; }, a.show(), a.hide());
    EXPECT_EQ(reads, 0);
}
