// One zone filter, three figures of the whole viewer: the count box (the records that pass the
// filter, whatever their state: every leg of a TAN in the zone, closed, running or arrived), the
// time statistics' "Transports:" (the arrived ones that took less than 15 days) and the cross
// table's total (every arrived one). Each against a hand count of a small history, over the same
// range of records.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <cstring>
#include <functional>

#include "history/Hist30CrossTable.h"
#include "history/Hist30Filter.h"
#include "history/Hist30TimeStatistics.h"
#include "history/tests/InProcessViewer.h"
#include "history/tests/TestRecords.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "testing/Helpers.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

[[maybe_unused]] const bool kInstalled = (tests::installation(), true);

constexpr double kSecond = 1.0 / 86400;
constexpr double kStart = 46373.5;  // 17 Dec 2026 12:00

// A record of the history and the figures it belongs to with the zone-3 filter.
struct Row {
    const char* what;
    transport rec;
    bool count, time, cross;
    bool raw = false;  // written as it stands: no link, its own offset as given
};

// A leg of TAN `tan` in `zone` from `start`, `seconds` long; `flags` 5 is closed and arrived.
transport leg(std::uint32_t tan, std::uint8_t zone, double start, double seconds, std::uint16_t flags,
              std::int16_t result = -1) {
    transport r = tests::head(tan, start);
    r.lsdev = r.gsdev = std::uint16_t(zone << 8 | 0x01);
    r.ledev = r.gedev = std::uint16_t(zone << 8 | 0x02);
    r.origin = 0x301;
    r.dest3 = 0x302;
    r.lasttime = start + seconds * kSecond;
    r.regtime = r.lasttime;
    r.flags = flags;
    r.result = result;
    return r;
}

std::vector<Row> history() {
    constexpr std::uint16_t Arrived = fahrtflag::Closed | fahrtflag::Arrived;
    constexpr std::uint16_t Closed = fahrtflag::Closed;
    transport fill;
    std::memset(&fill, 0xFF, sizeof fill);
    transport elsewhere = leg(0x03000090, 3, kStart, 30, Arrived);
    elsewhere.offset = 0;  // another record's bytes
    return {
        {"the file's first record, arrived", leg(0x03000001, 3, kStart, 30, Arrived), true, true, true},
        {"arrived, 40 s", leg(0x03000002, 3, kStart + 0.01, 40, Arrived), true, true, true},
        {"arrived, its end before its start: 0 s", leg(0x03000003, 3, kStart + 0.02, -20, Arrived), true, true, true},
        {"arrived, start not known (0)",
         [] {
             transport r = leg(0x03000004, 3, kStart + 0.03, 30, Arrived);
             r.starttime = 0;
             return r;
         }(),
         true, false, true},
        {"arrived after exactly 15 days", leg(0x03000005, 3, kStart - 15, 15 * 86400, Arrived), true, false, true},
        {"arrived after 14.99 days", leg(0x03000006, 3, kStart - 14.99, 14.99 * 86400, Arrived), true, true, true},
        {"closed with an error, not arrived", leg(0x03000007, 3, kStart + 0.04, 30, Closed, 82), true, false, false},
        {"running", leg(0x03000008, 3, kStart + 0.05, 0, 0), true, false, false},
        {"re-sent in the zone: the first leg", leg(0x03000009, 3, kStart + 0.06, 30, Closed), true, false, false},
        {"re-sent in the zone: the leg that arrived", leg(0x03000009, 3, kStart + 0.07, 30, Arrived), true, true, true},
        {"through zone 1 into zone 3: the zone-1 leg", leg(0x0300000A, 1, kStart + 0.08, 30, Closed), false, false, false},
        {"through zone 1 into zone 3: the zone-3 leg", leg(0x0300000A, 3, kStart + 0.09, 30, Arrived), true, true, true},
        {"arrived in zone 1", leg(0x0100000B, 1, kStart + 0.10, 30, Arrived), false, false, false},
        {"a fill in the middle", fill, false, false, false, true},
        {"another record's bytes", elsewhere, false, false, false, true},
        {"arrived, the newest", leg(0x0300000C, 3, kStart + 0.11, 50, Arrived), true, true, true},
    };
}

using ZoneFigures = tests::InProcessViewer;

// Shows `form` modally through the main form's menu entry and, in it, runs a pass (`start`) after
// any the showing began, then closes it.
void passof(QDialog* form, QTimer& poller, const std::function<void()>& start, void (TMain::*entry)()) {
    QTimer::singleShot(0, [&] {
        const auto ended = [&] {
            QApplication::processEvents();
            return !poller.isActive();
        };
        waitUntil(ended);
        start();
        waitUntil(ended);
        form->close();
    });
    (Main->*entry)();
}

TEST_F(ZoneFigures, EachFigureCountsWhatItsFormSays) {
    const std::vector<Row> rows = history();
    testing::TransportFileBuilder b;
    for (const Row& r : rows) {
        transport& added = b.add(r.rec, !r.raw);
        if (r.raw) added = r.rec;
    }
    ASSERT_TRUE(b.write(historyfile()));
    startviewer();

    // The depth: every record, and 9 (the range is then the newest 10 records, from the error on).
    for (const std::int32_t depth : {10'000'000, 9}) {
        SCOPED_TRACE(depth);
        const std::size_t from = depth >= std::int32_t(rows.size()) ? 0 : rows.size() - std::size_t(depth) - 1;
        int count = 0, time = 0, cross = 0;
        for (std::size_t i = from; i < rows.size(); ++i) {
            count += rows[i].count;
            time += rows[i].time;
            cross += rows[i].cross;
        }
        filterdata f = THistFilterCore::initialrecord();
        f.lszoneon = 1;
        f.lszone = 3;
        f.searchcount = depth;
        HistFilter->core().setrecord(f);
        HistFilter->savefilter();  // "Filter on" loads the saved filter
        Main->CheckBox4->setChecked(false);
        Main->CheckBox4->setChecked(true);
        ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive() && !Main->SearchPoller.isActive(); }, 30s));

        // Each form as its menu entry shows it, counting once more, as Start does.
        passof(TimeStatistics, TimeStatistics->Poller, [] { TimeStatistics->start1Click(); }, &TMain::TimeStatistics1Click);
        passof(CrossTable, CrossTable->Poller, [] { CrossTable->start(); }, &TMain::CrossTable1Click);

        const struct {
            const char* figure;
            QString shown;
            QString handcount;
        } figures[] = {
            {"count box", Main->Edit1->text(), QString::number(count)},
            {"time statistics", TimeStatistics->shown().title.value(0), TLanguage::gettext(243) + QString::number(time)},
            {"cross table total", CrossTable->AdvStringGrid1->cell(1, 1), QString::number(cross)},
        };
        for (const auto& fig : figures) EXPECT_EQ(fig.shown, fig.handcount) << fig.figure;
    }
}

}  // namespace
}  // namespace kavlo::history
