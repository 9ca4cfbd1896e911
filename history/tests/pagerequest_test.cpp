// The main form takes only the page of the search it asked for last: a filter changed while a long
// pass runs gives the grid the new filter's page, never the one the pass was making.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "history/Hist30Filter.h"
#include "history/tests/InProcessViewer.h"
#include "platform/ui/Grid.h"
#include "testing/Helpers.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

[[maybe_unused]] const bool kInstalled = (tests::installation(), true);

constexpr std::uint32_t kRec = 108;
constexpr std::uint32_t kRecords = 200000;
constexpr std::uint32_t kFiltered = 1000;  // the filter's start time window holds the oldest records

class PageRequest : public tests::InProcessViewer {
protected:
    void SetUp() override {
        InProcessViewer::SetUp();
        // Every record a head; TAN counters 1 .. 1000 in turn.
        testing::TransportSeries series;
        series.count = kRecords;
        series.group = 7;
        ASSERT_TRUE(testing::writeTransportSeries(historyfile(), series));
        startviewer();
    }

    // Own offsets of the shown rows.
    static std::vector<std::uint32_t> shown() {
        std::vector<std::uint32_t> offsets;
        for (int r = 1; r <= Main->datarows(); ++r)
            if (Main->AdvStringGrid1->rowHeight(r) > 0) offsets.push_back(Main->rowrecord(r).offset);
        return offsets;
    }
    // The page of the filter: every shown row one of the records in its window.
    static bool filteredpage() {
        const auto offsets = shown();
        return !offsets.empty() &&
               std::all_of(offsets.begin(), offsets.end(), [](std::uint32_t o) { return o < kFiltered * kRec; });
    }
};

TEST_F(PageRequest, AFilterChangedWhileAPassRunsShowsTheNewPageNeverTheOld) {
    Main->UpdateTimerTimer();
    ASSERT_TRUE(waitUntil([] { return !Main->SearchPoller.isActive(); }, 60s));
    ASSERT_FALSE(filteredpage());
    ASSERT_GT(shown().size(), 5u);
    EXPECT_EQ(Main->Edit1->text(), QString::number(kRecords));

    // The k-th rebuild of the filtered index waits at its start until `released` has reached k, so
    // the filter changes while it runs, however fast the machine is.
    std::atomic<int> begun{0}, released{0};
    Main->search().setmessagehooks({[&](const QStringList&, const QString&) {
                                        const int k = ++begun;
                                        while (released.load() < k && !Main->search().terminated())
                                            std::this_thread::sleep_for(1ms);
                                    },
                                    [] {}});
    filterdata f = THistFilterCore::initialrecord();
    f.fromon = f.toon = 1;
    f.fromtime = 44999.0;
    f.totime = 45000.0 + (kFiltered - 0.5) / 86400.0;  // a record a second from 45000
    f.searchcount = 10'000'000;
    HistFilter->core().setrecord(f);
    Main->CheckBox4->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return begun.load() == 1; }, 60s));
    // Filter off again while the filtered pass runs.
    Main->CheckBox4->setChecked(false);
    ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive(); }, 30s));
    released = 1000;
    bool sawfiltered = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            sawfiltered |= filteredpage();
            return !Main->SearchPoller.isActive();
        },
        60s));
    EXPECT_FALSE(sawfiltered) << "the filtered pass's page was shown after the filter went off";
    // The newest page without a filter: the newest record in the last row, the count its number.
    EXPECT_FALSE(filteredpage());
    int last = 0;
    for (int r = 1; r <= Main->datarows(); ++r)
        if (Main->AdvStringGrid1->rowHeight(r) > 0) last = r;
    ASSERT_GT(last, 0);
    EXPECT_EQ(Main->rowrecord(last).offset, (kRecords - 1) * kRec);
    EXPECT_EQ(Main->Edit1->text(), QString::number(kRecords));
    EXPECT_GT(shown().size(), 5u);
    // Nothing left over comes later either.
    for (int i = 0; i < 3; ++i) {
        Main->UpdateTimerTimer();
        ASSERT_TRUE(waitUntil([] { return !Main->SearchPoller.isActive(); }, 60s));
        EXPECT_FALSE(filteredpage()) << i;
    }
}

}  // namespace
}  // namespace kavlo::history
