// The viewer's live status on a desktop (Xvfb with openbox) beside a real Kavlo3x in server role and
// fake controllers: a zone is shown live only while a server writes the communication monitor's
// file and links the zone's CC connected. A server killed under the running viewer (its file keeps
// its last lines), a zone whose CC the server links not at all, and the demo's two controllers, one
// of them switched off and on: the zone grid says "No connection to the zone" in grey exactly for the
// zones that get nothing, and the window keeps taking clicks; the 3D view beside it greys the
// devices of a killed server. Pictures of the windows go to KAVLO_TEST_OUTPUT.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "platform/Environment.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"
#include "testing/TransportScripts.h"

using namespace kavlo;
using kavlo::testing::FakeController;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

QString pictures() {
    const QString dir = envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-live-status"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

// The history viewer of this process, shown on the desktop, with its own timers running. This
// process is a viewer PC beside the server: a runtime folder of its own holds its own launcher
// bar's presence (the viewer ends with the bar), only the data folder is the server's.
struct Viewer {
    kavlo::testing::TempDir runtime;
    std::unique_ptr<WindowPresence> bar;
    std::unique_ptr<history::QZ3xHistoryProgram> program;
    history::TMain* main = nullptr;

    ~Viewer() {
        program.reset();
        bar.reset();
    }
    bool start() {
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path().chopped(1)).constData(), 1);
        bar = std::make_unique<WindowPresence>(TSettings::kMainCaption);
        if (!bar->owned()) return false;
        program = std::make_unique<history::QZ3xHistoryProgram>();
        main = history::Main;
        main->resize(1400, 800);
        main->show();
        return waitUntil([this] { return main->UpdateTimer.isActive(); }, 60s);
    }
    ui::Grid* zones() const { return main->AdvStringGrid2; }
    QString zone(int z) const { return zones()->cell(1, z); }
    QColor colour(int z) const { return zones()->cellColor(1, z); }
    // The window as the window manager manages it.
    std::optional<kavlo::testing::DesktopWindow> window() const {
        for (const auto& w : kavlo::testing::windowsOf(QCoreApplication::applicationPid()))
            if (w.title == main->windowTitle()) return w;
        return std::nullopt;
    }
    // Saved as the screen shows it, frame and all.
    bool picture(const QString& name) const {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        const auto w = window();
        return w && kavlo::testing::pictureOf(*w).save(pictures() + name);
    }
    // A click on the zone's row, through the window system: the viewer lists the zone's events and
    // ticks its box for them.
    bool clickzone(int z) const {
        main->CheckBox5->setChecked(false);
        const auto w = window();
        if (!w) return false;
        const QRect cell = zones()->cellRect(0, z);
        if (cell.isEmpty()) return false;
        const QPoint at = zones()->mapTo(main, cell.center());
        return kavlo::testing::clickAt(*w, at) && waitUntil([this] { return main->CheckBox5->isChecked(); }, 30s);
    }
};

// The 3D view as a program of the viewer PC, on its desktop, at the demo's preset 1 (the stations
// S1 and S2 of zone 3): its pictures.
struct View3D {
    QProcess process;
    bool start(const kavlo::testing::DemoInstallation& d) {
        QProcessEnvironment env = d.processEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                       QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(d.programFolder + QStringLiteral("QZ3xVistane"), {});
        if (!process.waitForStarted(20000)) return false;
        return window().has_value();
    }
    ~View3D() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(10000);
    }
    std::optional<kavlo::testing::DesktopWindow> window() {
        std::optional<kavlo::testing::DesktopWindow> w;
        waitUntil(
            [&] {
                const auto ws = kavlo::testing::windowsOf(process.processId());
                if (!ws.empty()) w = ws.front();
                return w.has_value();
            },
            90s);
        return w;
    }
    QImage picture(const QString& name) {
        const auto w = window();
        if (!w) return {};
        const QImage p = kavlo::testing::pictureOf(*w).convertToFormat(QImage::Format_RGB32);
        p.save(pictures() + name);
        QThread::msleep(500);  // a picture a second is enough for a view that polls twice a second
        return p;
    }
    // Pixels in the grey-blue of a device without a connection (shaded).
    static int unlinked(const QImage& a) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto* l = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                const int r = qRed(l[x]), g = qGreen(l[x]), b = qBlue(l[x]);
                n += r == g && b - r >= 8 && b - r <= 24 && r >= 80 && r <= 200 ? 1 : 0;
            }
        }
        return n;
    }
    // Pixels that differ between two pictures of the same size.
    static int differ(const QImage& a, const QImage& b) {
        if (a.size() != b.size() || a.isNull()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) n += la[x] != lb[x] ? 1 : 0;
        }
        return n;
    }
};

QString none() { return TLanguage::gettext(TLinkStates::NoConnectionGridText); }
QString running() { return TLanguage::gettext(181); }
// What the grid gives a zone whose state nobody knows, and a zone that runs.
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kRunning(0x00, 0xB0, 0x00);

std::string rowsOf(const Viewer& v, std::initializer_list<int> zs) {
    std::string s;
    for (const int z : zs) s += "zone " + std::to_string(z) + ": " + v.zone(z).toStdString() + "; ";
    return s;
}

// Until `done`, `poke` (a status report) once a second: the controllers have nothing to report on
// their own, and a report that comes before its link is set up is lost.
bool until(const std::function<bool()>& done, const std::function<void()>& poke, std::chrono::seconds guard = 60s) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < std::chrono::milliseconds(guard).count()) {
        if (poke) poke();
        if (waitUntil(done, 1s)) return true;
    }
    return false;
}

// A demo installation with its Kavlo3x in server role, linked to CC 1's fake (and CC 2's).
struct Server {
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoInstallation d;
    std::unique_ptr<kavlo::testing::DemoEnvironment> env;
    std::unique_ptr<kavlo::testing::RunningKavlo3x> kavlo3x;
    QString why;
    // Empty when it runs; "busy" when another Kavlo3x is in sight (the test skips).
    QString start(FakeController& cc1, FakeController* cc2 = nullptr) {
        kavlo::testing::DemoOptions options;
        options.unattended = true;
        options.secondControllerPort = cc2 ? cc2->port() : 0;
        options.viewPresets = true;
        d = kavlo::testing::makeDemoInstallation(tmp.path(), cc1.port(), options);
        if (!d.ok()) return d.error;
        env = std::make_unique<kavlo::testing::DemoEnvironment>(d);
        kavlo3x = std::make_unique<kavlo::testing::RunningKavlo3x>(d);
        const auto r = kavlo3x->start(cc1, why);
        if (r == kavlo::testing::RunningKavlo3x::Result::Busy) return QStringLiteral("busy");
        if (r != kavlo::testing::RunningKavlo3x::Result::Ready) return why.isEmpty() ? QStringLiteral("not ready") : why;
        if (cc2 && !cc2->waitForConnection(60s)) return QStringLiteral("no link to CC 2");
        return {};
    }
};

#define KAVLO_START_SERVER(server, ...)                                              \
    do {                                                                             \
        const QString failed = (server).start(__VA_ARGS__);                          \
        if (failed == QLatin1String("busy")) GTEST_SKIP() << "another Kavlo3x in sight"; \
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();                       \
    } while (false)

std::unique_ptr<FakeController> fakeOf(int cc, std::vector<std::uint8_t> zones) {
    FakeController::Config cfg;
    cfg.ccNumber = cc;
    cfg.zones = std::move(zones);
    auto fake = std::make_unique<FakeController>(cfg);
    if (!fake->start()) return nullptr;
    return fake;
}

// The demo's two controllers, CC 1 with zones 1 and 2 and CC 2 with zone 3 (each playing only its
// own zones' part of the demo's traffic), the server linked to both and the viewer beside it.
class DemoControllers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        cc1 = fakeOf(1, {1, 2});
        cc2 = fakeOf(2, {3});
        ASSERT_TRUE(cc1 && cc2);
        KAVLO_START_SERVER(server, *cc1, cc2.get());
        ASSERT_TRUE(v.start());
        ASSERT_EQ(v.main->links().zonecc(1), 1);
        ASSERT_EQ(v.main->links().zonecc(3), 2);
    }
    // The zones' states from their own controllers.
    void report(bool fromcc2 = true) const {
        for (const auto& m : kavlo::testing::demoStatusReports(0, {1, 2})) cc1->send(m);
        if (fromcc2)
            for (const auto& m : kavlo::testing::demoStatusReports(0, {3})) cc2->send(m);
    }
    bool allrunning() const { return v.zone(1) == running() && v.zone(2) == running() && v.zone(3) == running(); }

    std::unique_ptr<FakeController> cc1, cc2;
    Server server;
    Viewer v;
};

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
    ASSERT_TRUE(until([&] { return v.zone(3) == none(); }, [&] { report(false); })) << rowsOf(v, {1, 2, 3});
    EXPECT_EQ(v.main->links().state(2), 0);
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
