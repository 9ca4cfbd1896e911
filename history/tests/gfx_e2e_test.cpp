// Once end to end: Kavlo3x as its own process on a demo installation in server role, linked to a
// fake controller that announces zone 3; the device state and service dialogs in this process on
// the demo's data folder. The service dialog's Button3 and a slot's "X" go through the send queue
// and the engine to the controller as commands 90 and 70 from the PC of zone 3.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "platform/IniFile.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::FakeController;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

bool sent(const kavlo::testing::Observed& o, std::uint8_t cmd, std::uint16_t receiver, std::vector<std::uint8_t> data) {
    for (const auto& f : o.framesWithCmd(cmd))
        if (f.sender() == 0x03FC && f.receiver() == receiver && f.data() == data) return true;
    return false;
}

TEST(DeviceDialogsEndToEnd, ServiceAndSlotCancelReachTheController) {
    FakeController::Config cfg;
    cfg.zones = {3};
    cfg.record = true;
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    {
        IniFile ini(d.settingsFile);
        ini.writeBool(QStringLiteral("Others"), QStringLiteral("swcancel"), true);
        ASSERT_TRUE(ini.save());
    }
    const kavlo::testing::DemoEnvironment env(d);

    kavlo::testing::RunningKavlo3x kavlo3x(d);
    QString why;
    const auto started = kavlo3x.start(fake, why);
    if (started == kavlo::testing::RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x runs on this machine";
    ASSERT_EQ(started, kavlo::testing::RunningKavlo3x::Result::Ready) << why.toStdString();

    TQZFE fe;
    fe.init(d.dataFolder, 1);
    QZFE = &fe;
    struct Clear {
        ~Clear() {
            history::GfxStatus = nullptr;
            history::GfxPurge = nullptr;
            QZFE = nullptr;
        }
    } clear;
    history::TGfxPurge purge;
    history::GfxPurge = &purge;
    history::TGfxStatus status;
    history::GfxStatus = &status;

    qzdevice station{};
    station.devnr = 0x0301;
    station.cc = 1;
    station.typ = 30;
    qzstatus s{};
    s.index = 0x0301;
    s.written = 1;
    s.carrier[2] = 0x000302;
    s.placetime[2] = clock::now();
    qzstatus2 s2{};
    s2.index = 0x0301;
    status.ShowDeviceState(true, 5, station, s, s2);
    ASSERT_TRUE(status.swcancel());
    ASSERT_TRUE(status.slotpresent(2));

    purge.Button3->click();
    EXPECT_EQ(purge.Label1->text(), QString(67, u'>'));
    status.AdvStringGrid3ButtonClick(1, 3);
    EXPECT_TRUE(waitUntil([&] { return sent(fake.observed(), 90, 0x0300, {3, 0, 1, 0, 255}); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return sent(fake.observed(), 70, 0x0301, {11, 0, 1, 2}); }, 30s));
    const auto f = fake.observed().framesWithCmd(70);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back().prio(), 5);

    EXPECT_TRUE(kavlo3x.stop());
}

}  // namespace
