// The viewer's live status on a desktop (Xvfb with openbox) beside a real Kavlo3x in server role and
// fake controllers: a zone is shown live only while a server writes the communication monitor's
// file and links the zone's CC connected. A server killed under the running viewer (its file keeps
// its last lines), a zone whose CC the server links not at all, and the demo's two controllers, one
// of them switched off and on: the zone grid says "No connection to the zone" in grey exactly for the
// zones that get nothing, and the window keeps taking clicks; the 3D view beside it greys the
// devices of a killed server. Pictures of the windows go to KAVLO_TEST_OUTPUT.

#include "history/tests/LiveDesktop.h"

using namespace kavlo;
using namespace kavlo::livetest;

namespace {

TEST_F(DemoControllers, AServerKilledUnderARunningViewerLeavesNoZoneLive) {
    ASSERT_TRUE(until([&] { return allrunning(); }, [&] { report(); })) << rowsOf(v, {1, 2, 3});
    EXPECT_EQ(v.colour(1), kRunning);
    EXPECT_TRUE(v.picture(QStringLiteral("server-live.png")));
    // The 3D view beside it, in front.
    View3D view;
    ASSERT_TRUE(view.start(server.d));
    // Its scene loaded and its states shown live: two pictures a few polls apart alike, and hardly a
    // pixel in the colour of no connection (as the view first finds the file, it waits for its change).
    QImage live = view.picture(QStringLiteral("server-live-3d.png"));
    EXPECT_TRUE(until(
        [&] {
            const QImage now = view.picture(QStringLiteral("server-live-3d.png"));
            const bool still = View3D::differ(now, live) == 0 && View3D::unlinked(now) < 100;
            live = now;
            return still;
        },
        [&] { report(); }))
        << View3D::unlinked(live) << " pixels of no connection";

    // A power loss of the server: no orderly last write.
    server.kavlo3x->process().kill();
    ASSERT_TRUE(server.kavlo3x->process().waitForFinished(30000));
    const QString screen = server.d.dataFolder + QLatin1String(TLinkStates::FileName);
    const QByteArray last = kavlo::testing::readFile(screen);
    EXPECT_TRUE(last.startsWith("1;")) << last.toStdString();
    EXPECT_TRUE(last.contains(";1;")) << "the dead server's file still says connected: " << last.toStdString();
    // Within the viewer's own bound on an unchanged file (and the guard against a hang), the zone
    // says that nothing is live, although the file and the status records say "running".
    ASSERT_TRUE(waitUntil([&] { return v.zone(1) == none() && v.zone(2) == none() && v.zone(3) == none(); }, 60s))
        << rowsOf(v, {1, 2, 3});
    EXPECT_EQ(v.main->links().state(1), 1);
    EXPECT_FALSE(v.main->links().serverlive());
    EXPECT_EQ(v.colour(1), kGrey);
    EXPECT_EQ(kavlo::testing::readFile(screen), last) << "nobody wrote the file meanwhile";
    // The 3D view: its devices in the colour of no connection, no longer their last states.
    QImage gone;
    EXPECT_TRUE(waitUntil([&] { return View3D::unlinked(gone = view.picture(QStringLiteral("server-gone-3d.png"))) > View3D::unlinked(live) + 200; }, 60s))
        << View3D::unlinked(live) << " pixels of no connection before, " << View3D::unlinked(gone) << " after";
    // The device grid's zone row says so too.
    EXPECT_TRUE(waitUntil(
        [&] {
            ui::Grid* g = v.main->AdvStringGrid3;
            for (int r = 1; r < g->rowCount(); ++r)
                if (g->cell(0, r) == QStringLiteral("Z1GB")) return g->cell(1, r) == QStringLiteral(" ") + none() && g->rowHeight(r) > 0;
            return false;
        },
        60s));
    EXPECT_TRUE(v.clickzone(1));
    EXPECT_EQ(v.zone(1), none());
    EXPECT_TRUE(v.picture(QStringLiteral("server-gone.png")));
}

TEST(LiveStatusOnTheDesktop, AZoneWhoseCcTheServerDoesNotLinkIsNotLive) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The settings link CC 1 only; zone 3 belongs to CC 2, yet CC 1's link plays it as well.
    auto fake = fakeOf(1, {1, 3});
    ASSERT_TRUE(fake);
    Server server;
    KAVLO_START_SERVER(server, *fake);

    Viewer v;
    ASSERT_TRUE(v.start());
    ASSERT_EQ(v.main->links().zonecc(3), 2);
    const auto report = [&] {
        fake->send(kavlo::testing::zoneStateMessage(1, 5));
        fake->send(kavlo::testing::zoneStateMessage(3, 5));
    };
    // Zone 3's records say "running" (its row is there), but no link of the server serves it.
    ASSERT_TRUE(until([&] { return v.zone(1) == running() && v.zones()->rowHeight(3) > 0 && !v.zone(3).isEmpty(); },
                      report))
        << rowsOf(v, {1, 3});
    EXPECT_EQ(v.zone(3), none());
    EXPECT_EQ(v.colour(3), kGrey);
    EXPECT_EQ(v.main->links().state(2), TLinkStates::Unknown);
    EXPECT_TRUE(v.main->links().serverlive());
    // It stays so while the reports go on.
    for (int i = 0; i < 3; ++i) {
        report();
        waitUntil([] { return false; }, 1s);
        EXPECT_EQ(v.zone(3), none());
        EXPECT_EQ(v.zone(1), running());
    }
    EXPECT_TRUE(v.clickzone(3));
    EXPECT_TRUE(v.picture(QStringLiteral("cc-not-linked.png")));
    EXPECT_TRUE(server.kavlo3x->stop());
}

TEST_F(DemoControllers, TheDemosControllersEachBringTheirOwnZones) {
    ASSERT_TRUE(until([&] { return allrunning(); }, [&] { report(); })) << rowsOf(v, {1, 2, 3});
    EXPECT_TRUE(v.picture(QStringLiteral("demo-both-controllers.png")));

    // CC 2 switched off, as the demo's signal does it: its link drops and it takes no connection.
    ASSERT_TRUE(cc2->refuseConnections(true));
    cc2->dropLink();
    // The zone goes grey as the engine notices the drop, the monitor's file says so within its next
    // second.
    ASSERT_TRUE(until([&] { return v.zone(3) == none() && v.main->links().state(2) == 0; }, [&] { report(false); }))
        << rowsOf(v, {1, 2, 3});
    EXPECT_EQ(v.colour(3), kGrey);
    EXPECT_EQ(v.zone(1), running());
    EXPECT_EQ(v.zone(2), running());
    EXPECT_TRUE(v.clickzone(3));
    EXPECT_TRUE(v.picture(QStringLiteral("demo-cc2-off.png")));

    // Switched on again: the engine connects anew, and zone 3's next report is shown.
    ASSERT_TRUE(cc2->refuseConnections(false));
    ASSERT_TRUE(cc2->waitForConnection(90s, 2));
    ASSERT_TRUE(until([&] { return allrunning(); }, [&] { report(); })) << rowsOf(v, {1, 2, 3});
    EXPECT_TRUE(server.kavlo3x->stop());
}

}  // namespace
