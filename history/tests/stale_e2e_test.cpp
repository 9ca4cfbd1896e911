// What the viewer and the 3D view show of a zone whose source is gone, on a desktop (Xvfb with
// openbox) beside a real Kavlo3x in server role and fake controllers, as an operator meets it: the
// server killed with its data folder out of reach, a controller switched off with the device
// state dialog open, a link that comes back before its zone reported, a controller that is off at
// the server's start. No state of such a zone reads as live in the grids, the dialogs or the 3D
// view, and the grids' texts show whole. Pictures of the windows go to KAVLO_TEST_OUTPUT.

#include "history/tests/LiveDesktop.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "testing/FuseFolder.h"
#include "testing/PrivateNodes.h"
#include "testing/TextFits.h"

using namespace kavlo;
using namespace kavlo::livetest;

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// The device grid's row of `name` (column 0), 0 when none.
int devicerow(const Viewer& v, const QString& name) {
    ui::Grid* g = v.main->AdvStringGrid3;
    for (int r = 1; r < g->rowCount(); ++r)
        if (g->cell(0, r) == name) return r;
    return 0;
}
QString devicetext(const Viewer& v, const QString& name) {
    const int r = devicerow(v, name);
    return r ? v.main->AdvStringGrid3->cell(1, r) : QStringLiteral("(no row)");
}
bool deviceshown(const Viewer& v, const QString& name) {
    const int r = devicerow(v, name);
    return r && v.main->AdvStringGrid3->rowHeight(r) > 0;
}

// A click on a cell of one of the viewer's grids, through the window system.
bool clickcell(const Viewer& v, ui::Grid* g, int col, int row) {
    const auto w = v.window();
    const QRect cell = g->cellRect(col, row);
    if (!w || cell.isEmpty()) return false;
    return kavlo::testing::clickAt(*w, g->mapTo(v.main, cell.center()));
}

// The grids' no-connection texts show whole in their columns.
void expectwhole(const Viewer& v) {
    for (ui::Grid* g : {v.main->AdvStringGrid2, v.main->AdvStringGrid3}) {
        const QFontMetrics fm = g->fontMetrics();
        for (int r = 1; r < g->rowCount(); ++r) {
            if (g->rowHeight(r) == 0 || g->cell(1, r).trimmed() != none()) continue;
            EXPECT_TRUE(kavlo::testing::columnShowsWhole(fm, g->colWidth(1), g->cell(1, r), kavlo::testing::kGridCellMargins))
                << g->objectName().toStdString() << " row " << r;
        }
    }
}

// Pixels of a running or OK state's green (the grids' and the dialog's gradients).
int green(const QImage& a) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            n += qGreen(p) >= 150 && qRed(p) < 60 && qBlue(p) < 60 ? 1 : 0;
        }
    return n;
}
// Pixels of the grey of no connection.
int grey(const QImage& a) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            n += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) >= 0x80 && qRed(p) <= 0xC8 ? 1 : 0;
        }
    return n;
}

// Bytes queued for the controllers so far.
qint64 queued(const kavlo::testing::DemoInstallation& d) {
    qint64 n = 0;
    QDirIterator it(d.dataFolder + QStringLiteral("CAN-Data"), {QStringLiteral("QZ20SendCAN*")}, QDir::Files);
    while (it.hasNext()) n += it.nextFileInfo().size();
    return n;
}

// Where zone 3's S1 stands at preset 1 in the 3D view (as the dialogs-in-front test finds it).
const QPoint kStation(755, 352);

// The 3D view with its scene loaded (its navigation pad shows then) and polled a few times.
bool loaded(View3D& view) {
    if (!kavlo::testing::waitForWindow(
            [&](const kavlo::testing::DesktopWindow& w) { return w.pid == view.process.processId() && w.title == u"QZ-Gfx-RC"; },
            120s))
        return false;
    QThread::msleep(2000);
    return true;
}

// The 3D view's device state dialog of Z3 S1, opened by a click on the station.
std::optional<kavlo::testing::DesktopWindow> openstation(View3D& view) {
    const auto main = view.window();
    if (!main) return std::nullopt;
    return kavlo::testing::clickUntilShown(*main, kStation, [&](const kavlo::testing::DesktopWindow& w) {
        return w.pid == view.process.processId() && w.title.endsWith(u"Z3 S1");
    });
}
// The window's picture once the grey of no connection shows in it (a busy machine paints late;
// the last picture taken when it never does), saved as `name`.
QImage greyed(std::uint32_t id, const QString& name) {
    QImage p;
    waitUntil(
        [&] {
            const auto now = kavlo::testing::windowNow(id);
            p = now ? kavlo::testing::pictureOf(*now).convertToFormat(QImage::Format_RGB32) : QImage();
            return grey(p) > 100;
        },
        30s);
    p.save(pictures() + name);
    return p;
}
QImage pictureof(const kavlo::testing::DesktopWindow& w, const QString& name) {
    QThread::msleep(1200);  // the view's polls refresh the dialog twice a second
    return greyed(w.id, name);
}

bool ownmountnamespace() {
    const QByteArray outer = qgetenv("KAVLO_OUTER_MOUNT_NS");
    char own[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/mnt", own, sizeof own - 1);
    return !outer.isEmpty() && n > 0 && outer != QByteArray(own, int(n));
}

// The server PC dies and its data folder goes out of the viewer's reach with it (`fault`): every
// zone reads "no connection" in grey in both grids, and the 3D view greys its devices.
class FolderOutOfReach : public DemoControllers {
protected:
    void serverGoesWithItsFolder(const std::function<bool()>& fault, const QString& name);
};

void FolderOutOfReach::serverGoesWithItsFolder(const std::function<bool()>& fault, const QString& name) {
    ASSERT_TRUE(until([&] { return allrunning(); }, [&] { report(); })) << rowsOf(v, {1, 2, 3});
    View3D view;
    ASSERT_TRUE(view.start(server.d));
    ASSERT_TRUE(loaded(view));
    QImage live;
    ASSERT_TRUE(until([&] { return View3D::unlinked(live = view.picture(name + QStringLiteral("-live-3d.png"))) < 100; },
                      [&] { report(); }));
    server.kavlo3x->process().kill();
    ASSERT_TRUE(server.kavlo3x->process().waitForFinished(30000));
    ASSERT_TRUE(fault()) << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return v.zone(1) == none() && v.zone(2) == none() && v.zone(3) == none(); }, 60s))
        << rowsOf(v, {1, 2, 3});
    EXPECT_FALSE(v.main->links().serverlive());
    for (const int z : {1, 2, 3}) EXPECT_EQ(v.colour(z), kGrey) << z;
    EXPECT_TRUE(waitUntil([&] { return devicetext(v, QStringLiteral("Z1GB")) == u' ' + none(); }, 60s))
        << devicetext(v, QStringLiteral("Z1GB")).toStdString();
    EXPECT_NE(devicetext(v, QStringLiteral("Z3 S1")), u' ' + text(205) + QStringLiteral("; "));
    QImage gone;
    EXPECT_TRUE(waitUntil([&] { return View3D::unlinked(gone = view.picture(name + QStringLiteral("-gone-3d.png"))) > View3D::unlinked(live) + 200; }, 60s))
        << View3D::unlinked(live) << " pixels of no connection before, " << View3D::unlinked(gone) << " after";
    // And so it stays.
    for (int i = 0; i < 3; ++i) waitUntil([] { return false; }, 1s);
    EXPECT_EQ(v.zone(1), none());
    // Each zone's own row in the device grid says so too.
    for (const char* zone : {"Z1GB", "Z2GB", "Z3GB"}) {
        EXPECT_TRUE(deviceshown(v, QLatin1String(zone))) << zone;
        EXPECT_EQ(devicetext(v, QLatin1String(zone)), u' ' + none()) << zone;
    }
    expectwhole(v);
    EXPECT_TRUE(v.picture(name + QStringLiteral("-gone.png")));
    EXPECT_EQ(view.process.state(), QProcess::Running) << "the 3D view ended";
}

TEST_F(FolderOutOfReach, AServerKilledWithItsDataFolderRenamedAwayLeavesNoZoneLive) {
    const QString data = server.d.dataFolder.chopped(1);
    const QString away = data + QStringLiteral(".gone");
    serverGoesWithItsFolder([&] { return QDir().rename(data, away); }, QStringLiteral("folder-renamed"));
    QDir().rename(away, data);
}

TEST_F(FolderOutOfReach, AServerKilledWithItsShareMountedOverLeavesNoZoneLive) {
    if (!ownmountnamespace()) GTEST_SKIP() << "not in a mount namespace of its own (testing/with-window-manager --own-pids as root)";
    const QByteArray data = QFile::encodeName(server.d.dataFolder.chopped(1));
    bool mounted = false;
    // The share's place on this PC answers again, with an empty folder (a share remounted empty).
    serverGoesWithItsFolder(
        [&] { return mounted = ::mount("kavlo-share", data.constData(), "tmpfs", MS_NOSUID, "size=1m") == 0; },
        QStringLiteral("share-mounted-over"));
    if (mounted) ::umount2(data.constData(), MNT_DETACH);
}

TEST_F(FolderOutOfReach, AServerKilledWithItsShareAnsweringIoErrorsLeavesNoZoneLive) {
    if (!ownmountnamespace()) GTEST_SKIP() << "not in a mount namespace of its own (testing/with-window-manager --own-pids as root)";
    if (!kavlo::testing::FuseFolder::supported()) GTEST_SKIP() << "no FUSE in this kernel";
    kavlo::testing::PrivateTmpfs nodes;
    ASSERT_TRUE(nodes.ok()) << nodes.error().toStdString();
    // The share's place on this PC answers every request with an I/O error from now on (what the
    // viewer and the 3D view hold open stays the old folder's, until they look whether it still
    // is the folder's file).
    std::optional<kavlo::testing::FuseFolder> share;
    serverGoesWithItsFolder(
        [&] {
            share.emplace(server.d.dataFolder, server.d.dataFolder, nodes.path(), EIO);
            return share->ok();
        },
        QStringLiteral("share-io-errors"));
    ASSERT_TRUE(share.has_value());
    ASSERT_TRUE(share->ok()) << share->error().toStdString();
    EXPECT_GT(share->failed(), 0);
    share.reset();
}

TEST_F(DemoControllers, TheDeviceStateOfALostZoneSaysSoAndItsServiceSendsNothing) {
    ASSERT_TRUE(until([&] { return allrunning() && deviceshown(v, QStringLiteral("Z3 S1")); }, [&] { report(); }))
        << rowsOf(v, {1, 2, 3});
    // The dialog opened from the device grid while the zone is live: its states in their colours.
    ASSERT_TRUE(clickcell(v, v.main->AdvStringGrid3, 0, devicerow(v, QStringLiteral("Z3 S1"))));
    history::TGfxStatus* dialog = history::GfxStatus;
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible() && dialog->windowTitle().endsWith(u"Z3 S1"); }, 30s))
        << dialog->windowTitle().toStdString();
    ui::Grid* states = dialog->AdvStringGrid1;
    // A cell in a live state's green (the gradient's either end).
    const auto anygreen = [&] {
        for (int c = 0; c < 2; ++c)
            for (int r = 1; r < states->rowCount(); ++r)
                for (const QColor& col : {states->cellColor(c, r), states->cellColorTo(c, r)})
                    if (col.isValid() && col.green() >= 150 && col.red() < 60 && col.blue() < 60) return true;
        return false;
    };
    EXPECT_TRUE(dialog->zonelive());
    EXPECT_NE(states->cell(0, 1), text(TLinkStates::NoConnectionText));
    const auto dialogwindow = [&] {
        std::optional<kavlo::testing::DesktopWindow> found;
        for (const auto& w : kavlo::testing::windowsOf(QCoreApplication::applicationPid()))
            if (w.title == dialog->windowTitle()) found = w;
        return found;
    };
    const qint64 before = queued(server.d);

    // CC 2 switched off: the open dialog, refreshed every second, says that the zone has no
    // connection and shows none of its last states.
    ASSERT_TRUE(cc2->refuseConnections(true));
    cc2->dropLink();
    ASSERT_TRUE(until([&] { return v.zone(3) == none(); }, [&] { report(false); })) << rowsOf(v, {1, 2, 3});
    ASSERT_TRUE(waitUntil([&] { return states->cell(0, 1) == text(TLinkStates::NoConnectionText); }, 30s))
        << states->cell(0, 1).toStdString();
    EXPECT_FALSE(dialog->zonelive());
    EXPECT_FALSE(anygreen());
    for (int c = 0; c < 2; ++c)
        for (int r = 2; r < states->rowCount(); ++r) EXPECT_EQ(states->cell(c, r), QString()) << c << "," << r;
    for (QLabel* lamp : dialog->Lamps) EXPECT_FALSE(lamp && lamp->isVisibleTo(dialog->TabSheet2));
    for (QLabel* image : dialog->Images) EXPECT_FALSE(image && image->isVisibleTo(dialog->TabSheet1));
    dialog->PageControl1->setCurrentIndex(0);
    {
        const auto w = dialogwindow();
        ASSERT_TRUE(w.has_value());
        waitUntil([] { return false; }, 500ms);  // the tab painted
        const QImage p = greyed(w->id, QStringLiteral("device-state-lost.png"));
        EXPECT_EQ(green(p), 0) << "green on the dialog of a zone without a connection";
        EXPECT_GT(grey(p), 100);
    }

    // Its service dialog, opened through the window: a command queues nothing and says why. The
    // service dialog is modal: what follows its opening runs inside its own loop.
    QString said;
    bool served = false;
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        history::TGfxPurge* purge = history::GfxPurge;
        if (!purge->isVisible()) return;
        poll.stop();
        std::optional<kavlo::testing::DesktopWindow> pw;
        waitUntil(
            [&] {
                for (const auto& w : kavlo::testing::windowsOf(QCoreApplication::applicationPid()))
                    if (w.title == purge->windowTitle()) pw = w;
                return pw.has_value();
            },
            30s);
        if (pw && kavlo::testing::clickAt(*pw, purge->Button1->geometry().center()))
            waitUntil([&] { return purge->Label1->text().trimmed().size() > 1; }, 30s);
        said = purge->Label1->text();
        if (pw) kavlo::testing::pictureOf(*pw).save(pictures() + QStringLiteral("device-service-lost.png"));
        served = true;
        purge->close();
    });
    poll.start();
    const auto w = dialogwindow();
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(kavlo::testing::clickAt(*w, dialog->Button1->mapTo(dialog, dialog->Button1->rect().center())));
    ASSERT_TRUE(waitUntil([&] { return served; }, 60s));
    EXPECT_EQ(said, text(1802));
    EXPECT_EQ(queued(server.d), before) << "a command queued for a device without a connection";

    // The 3D view likewise: its dialog of the same station shows no green.
    View3D view;
    ASSERT_TRUE(view.start(server.d));
    ASSERT_TRUE(loaded(view));
    const auto state = openstation(view);
    ASSERT_TRUE(state.has_value()) << "no device state dialog in the 3D view";
    const QImage p = pictureof(*state, QStringLiteral("3d-device-state-lost.png"));
    EXPECT_EQ(green(p), 0) << "green on the 3D view's dialog of a zone without a connection";
    EXPECT_GT(grey(p), 100);
}

TEST_F(DemoControllers, AZoneIsLiveAgainOnlyFromItsFirstStatusAfterTheLinkCameBack) {
    // Zone 3 last reported in a state that no later report gives.
    const auto last = [&] {
        report();
        cc2->send(kavlo::testing::zoneStateMessage(3, 8));
    };
    const QString stale = history::zonestatename(8);
    ASSERT_TRUE(until([&] { return v.zone(3) == stale && deviceshown(v, QStringLiteral("Z3 S1")); }, last))
        << rowsOf(v, {1, 2, 3});
    View3D view;
    ASSERT_TRUE(view.start(server.d));
    ASSERT_TRUE(loaded(view));
    ASSERT_TRUE(cc2->refuseConnections(true));
    cc2->dropLink();
    ASSERT_TRUE(until([&] { return v.zone(3) == none(); }, [&] { report(false); })) << rowsOf(v, {1, 2, 3});
    QImage off;
    ASSERT_TRUE(waitUntil([&] { return View3D::unlinked(off = view.picture(QStringLiteral("link-back-off-3d.png"))) > 200; }, 60s));

    // Back: the engine connects, the monitor says so, but CC 2 sent nothing since.
    ASSERT_TRUE(cc2->refuseConnections(false));
    ASSERT_TRUE(cc2->waitForConnection(90s, 2));
    ASSERT_TRUE(waitUntil([&] { return v.main->links().state(2) == 1; }, 60s));
    for (int i = 0; i < 6; ++i) {
        waitUntil([] { return false; }, 1s);
        EXPECT_NE(v.zone(3), stale) << "the state from before the outage, as if live";
        EXPECT_NE(devicetext(v, QStringLiteral("Z3 S1")).trimmed(), QString()) << "the row went";
        EXPECT_NE(v.colour(3), QColor(0x00, 0x00, 0xD0));
    }
    EXPECT_GT(View3D::unlinked(view.picture(QStringLiteral("link-back-unreported-3d.png"))), View3D::unlinked(off) / 2);
    EXPECT_TRUE(v.picture(QStringLiteral("link-back-unreported.png")));

    // Its first status: live again.
    ASSERT_TRUE(until([&] { return allrunning(); }, [&] { report(); })) << rowsOf(v, {1, 2, 3});
    EXPECT_EQ(v.colour(3), kRunning);
    QImage back;
    EXPECT_TRUE(waitUntil([&] { return View3D::unlinked(back = view.picture(QStringLiteral("link-back-live-3d.png"))) < 100; }, 60s))
        << View3D::unlinked(back);
}

TEST(LiveStatusOnTheDesktop, AZoneWhoseCcIsOffAtTheServerStartShowsItsRow) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto cc1 = fakeOf(1, {1, 2});
    auto cc2 = fakeOf(2, {3});
    ASSERT_TRUE(cc1 && cc2);
    ASSERT_TRUE(cc2->refuseConnections(true));
    Server server;
    KAVLO_START_SERVER(server, *cc1, cc2.get(), false);
    Viewer v;
    ASSERT_TRUE(v.start());
    ASSERT_EQ(v.main->links().zonecc(3), 2);
    const auto report = [&] {
        for (const auto& m : kavlo::testing::demoStatusReports(0, {1, 2})) cc1->send(m);
    };
    ASSERT_TRUE(until([&] { return v.zone(1) == running() && v.main->links().serverlive(); }, report))
        << rowsOf(v, {1, 2, 3});
    // Zone 3 was never reported (its record is unwritten): its row says why it shows nothing.
    ASSERT_TRUE(waitUntil([&] { return v.zone(3) == none(); }, 30s)) << rowsOf(v, {1, 2, 3});
    EXPECT_GT(v.zones()->rowHeight(3), 0);
    EXPECT_EQ(v.colour(3), kGrey);
    EXPECT_EQ(v.main->links().state(2), 0);
    EXPECT_TRUE(waitUntil([&] { return deviceshown(v, QStringLiteral("Z3GB")); }, 60s));
    EXPECT_EQ(devicetext(v, QStringLiteral("Z3GB")), u' ' + none());
    expectwhole(v);
    EXPECT_TRUE(v.picture(QStringLiteral("cc-off-at-start.png")));
    // In German too.
    TLanguage::setlanguage(1);
    ASSERT_TRUE(waitUntil([&] { return v.zone(3) == none(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return devicetext(v, QStringLiteral("Z3GB")) == u' ' + none(); }, 60s));
    expectwhole(v);
    EXPECT_TRUE(v.picture(QStringLiteral("cc-off-at-start-de.png")));
    TLanguage::setlanguage(0);

    // The 3D view: zone 3's stations grey, their dialog without a live state.
    View3D view;
    ASSERT_TRUE(view.start(server.d));
    ASSERT_TRUE(loaded(view));
    EXPECT_TRUE(waitUntil([&] { return View3D::unlinked(view.picture(QStringLiteral("cc-off-at-start-3d.png"))) > 200; }, 60s));
    const auto state = openstation(view);
    ASSERT_TRUE(state.has_value()) << "no device state dialog in the 3D view";
    const QImage p = pictureof(*state, QStringLiteral("cc-off-at-start-3d-state.png"));
    EXPECT_EQ(green(p), 0);
    EXPECT_GT(grey(p), 100);

    // CC 2 on: its first status shows.
    ASSERT_TRUE(cc2->refuseConnections(false));
    ASSERT_TRUE(cc2->waitForConnection(90s));
    ASSERT_TRUE(until([&] { return v.zone(3) == running(); },
                      [&] {
                          report();
                          for (const auto& m : kavlo::testing::demoStatusReports(0, {3})) cc2->send(m);
                      }))
        << rowsOf(v, {1, 2, 3});
    EXPECT_TRUE(server.kavlo3x->stop());
}

}  // namespace
