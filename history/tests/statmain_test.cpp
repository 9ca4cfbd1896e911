// The statistics entries of the viewer's Stat1 menu in the whole viewer: each shows its form
// modally under the busy flag, counts the viewer's history, and the workers end with the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include "history/Hist30CrossTable.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30Main.h"
#include "history/Hist30PerfomanceStat.h"
#include "history/Hist30Program.h"
#include "history/Hist30TimeStatistics.h"
#include "history/tests/TestRecords.h"
#include "platform/Clock.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

testing::InProcessInstallation& inst() { return testing::inProcessInstallation(); }
[[maybe_unused]] const bool kInstalled = (inst(), true);

class StatMenu : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        inst().reset();
        QFile::copy(testing::programDir() + QStringLiteral("qz3xlanguage.qzw"), inst().ini + QStringLiteral("qz3xlanguage.qzw"));
        THistFilterCore::instance().setrecord(THistFilterCore::initialrecord());
        m_hook = ui::setMessageBoxHook([](const ui::MessageBoxRequest&) { return ui::IDOK; });
        properties& p = TSettings::instance().current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = inst().data;
        testing::setNoControllers(p);
        p.cc[1].adresse = QStringLiteral("127.0.0.1");
        p.cc[1].port = 1;
        p.cc[1].active = true;
        ASSERT_TRUE(TSettings::instance().writesettings());
    }
    void TearDown() override {
        program.reset();
        ui::setMessageBoxHook(m_hook);
    }

    WindowPresence mainprogram{TSettings::kMainCaption};
    std::unique_ptr<QZ3xHistoryProgram> program;
    ui::MessageBoxHook m_hook;
};

TEST_F(StatMenu, EntriesShowTheirFormsWhileBusy) {
    testing::TransportFileBuilder b;
    for (std::uint32_t i = 0; i < 40; ++i) {
        transport r = tests::head(0x01000001 + i, 45000.3 + i * 0.01);
        r.lasttime = r.starttime + 30.0 / 86400;
        r.flags |= fahrtflag::Arrived;
        r.origin = 0x10 + i % 3;
        r.dest3 = 0x20;
        b.add(r);
    }
    ASSERT_TRUE(b.write(inst().data + QStringLiteral("JobHist20.qzw")));
    program = std::make_unique<QZ3xHistoryProgram>();
    Main->show();
    ASSERT_TRUE(waitUntil([] { return Main->UpdateTimer.isActive(); }));

    // The cross table: its pass runs while the dialog is shown, then Esc closes it.
    bool busyinside = false;
    QTimer::singleShot(0, [&] {
        busyinside = Main->busy() && CrossTable->isVisible();
        CrossTable->start();
        waitUntil([] {
            QApplication::processEvents();
            return !CrossTable->Poller.isActive();
        });
        CrossTable->close();
    });
    Main->CrossTable1Click();
    EXPECT_TRUE(busyinside);
    EXPECT_FALSE(Main->busy());
    EXPECT_EQ(CrossTable->AdvStringGrid1->cell(1, 1), QStringLiteral("40"));
    EXPECT_EQ(CrossTable->AdvStringGrid1->colCount(), 6);

    // The time statistics count at their first showing.
    QTimer::singleShot(0, [&] {
        waitUntil([] {
            QApplication::processEvents();
            return !TimeStatistics->Poller.isActive();
        });
        TimeStatistics->close();
    });
    Main->TimeStatistics1Click();
    EXPECT_EQ(TTimeStatistics::figures().totalcount, 40);

    // While busy the entries do nothing.
    Main->setbusy(true);
    Main->PerformanceStatistics1Click();
    EXPECT_FALSE(PerformanceStat->isVisible());
    Main->setbusy(false);
    QTimer::singleShot(0, [&] {
        busyinside = PerformanceStat->isVisible() && PerformanceStat->Button2->isVisible();
        PerformanceStat->close();
    });
    Main->PerformanceStatistics1Click();
    EXPECT_TRUE(busyinside);
    // A pass left running ends with the program: the worker is joined before the files close.
    CrossTable->start();
    program.reset();
}

}  // namespace
}  // namespace kavlo::history
