// The viewer beside Kavlo3x (its own process, server role, on a demo installation) linked to a fake
// controller: while the link is down the zone grid and the device grid say there is no connection
// to the zone, instead of the last states as if they were live; once the controller is back and
// its zone's status arrives, the real state is shown again.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <chrono>
#include <memory>

#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LinkState.h"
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

// One watchdog tick after another, half a second apart, until `done` or the time is up.
bool ticksUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limit.count()) {
        history::Main->UpdateTimerTimer();
        QCoreApplication::processEvents();
        if (done()) return true;
        QThread::msleep(500);
    }
    return false;
}

TEST(LinkLossEndToEnd, ZonesOfALostControllerShowNoConnectionUntilItIsBack) {
    // Zone 3 of the installation's setup belongs to CC 2: the controller is that CC's link.
    FakeController::Config cfg;
    cfg.zones = {3};
    cfg.ccNumber = 2;
    auto fake = std::make_unique<FakeController>(cfg);
    ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), fake->port(), options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    const kavlo::testing::DemoEnvironment env(d);
    {
        TSettings settings;
        settings.initdirs();
        properties p;
        settings.getproperties(p);
        properties& now = settings.current();
        const comsettings none = now.cc[3];
        now.cc[2] = now.cc[1];
        now.cc[1] = none;
        ASSERT_TRUE(settings.writesettings()) << settings.lastmessage().toStdString();
    }

    kavlo::testing::RunningKavlo3x kavlo3x(d);
    QString why;
    const auto started = kavlo3x.start(*fake, why);
    if (started == kavlo::testing::RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x runs on this machine";
    ASSERT_EQ(started, kavlo::testing::RunningKavlo3x::Result::Ready) << why.toStdString();

    auto program = std::make_unique<history::QZ3xHistoryProgram>();
    history::TMain* main = history::Main;
    main->resize(1400, 700);
    main->show();
    ASSERT_TRUE(waitUntil([main] { return main->UpdateTimer.isActive(); }));
    main->UpdateTimer.stop();  // the test runs the ticks
    ASSERT_EQ(main->links().zonecc(3), 2);

    const QString none = TLanguage::gettext(TLinkStates::NoConnectionGridText);
    ui::Grid* zones = main->AdvStringGrid2;
    ui::Grid* devices = main->AdvStringGrid3;
    // The zone's own row in the device grid (listed at the device grid's next full pass).
    const auto zonerow = [&] {
        for (int r = 1; r < devices->rowCount(); ++r)
            if (devices->cell(0, r) == QStringLiteral("Z3GB")) return r;
        return 0;
    };
    const auto zone3 = [&] { return zones->cell(1, 3); };
    const auto connected = [&] {
        return main->links().state(2) == 1 && zones->rowHeight(3) > 0 && !zone3().isEmpty() && zone3() != none;
    };
    // The zone reports itself running.
    const auto report = [&] { return fake->send(fake->statusReport(3, 1, {5, 0})); };
    ASSERT_TRUE(ticksUntil([&] { return report() && connected(); }, 30s))
        << zone3().toStdString() << ", CC 2 in state " << main->links().state(2);
    EXPECT_EQ(zone3(), TLanguage::gettext(181));
    const QColor live = zones->cellColor(1, 3);

    // The controller goes: within the monitor's interval (a second a file, the engine's time to
    // notice) the zone and its devices say so, in no running state's colour.
    const std::uint16_t port = fake->port();
    fake->stop();
    fake.reset();
    ASSERT_TRUE(ticksUntil([&] { return zone3() == none; }, 30s)) << zone3().toStdString();
    // The engine marks the zone's record unreported as it tries the link again, which may come
    // before the monitor's next file says the link is down.
    EXPECT_TRUE(ticksUntil([&] { return main->links().state(2) == 0; }, 30s)) << main->links().state(2);
    EXPECT_EQ(zone3(), none);
    EXPECT_NE(zones->cellColor(1, 3), QColor(0, 176, 0));
    EXPECT_NE(zones->cellColor(1, 3), live);
    const auto rows = [&] {
        QString all;
        for (int r = 1; r < devices->rowCount(); ++r)
            all += devices->cell(0, r) + u'=' + devices->cell(1, r) + u'/' + QString::number(devices->rowHeight(r)) + u' ';
        return all.toStdString();
    };
    ASSERT_TRUE(ticksUntil([&] { return zonerow() != 0 && devices->cell(1, zonerow()) == QStringLiteral(" ") + none; }, 30s))
        << rows();
    EXPECT_GT(devices->rowHeight(zonerow()), 0);
    // KAVLO_SCREENSHOT_DIR: the window as a person sees it then, to look at.
    if (const QByteArray dir = qgetenv("KAVLO_SCREENSHOT_DIR"); !dir.isEmpty())
        main->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/no-connection.png"));

    // It comes back on the same address: the real state again.
    cfg.port = port;
    fake = std::make_unique<FakeController>(cfg);
    ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();
    ASSERT_TRUE(fake->waitForConnection(60s));
    ASSERT_TRUE(ticksUntil([&] { return main->links().state(2) == 1; }, 30s));
    EXPECT_TRUE(ticksUntil([&] { return report() && connected(); }, 30s)) << zone3().toStdString();
    EXPECT_EQ(zone3(), TLanguage::gettext(181));
    EXPECT_TRUE(ticksUntil([&] { return zonerow() != 0 && devices->cell(1, zonerow()) != QStringLiteral(" ") + none; }, 30s));

    program.reset();
    EXPECT_TRUE(kavlo3x.stop());
}

}  // namespace
