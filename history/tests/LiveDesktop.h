#pragma once
// The history viewer of the test's own process and the 3D view on a desktop (Xvfb with openbox)
// beside a real Kavlo3x in server role and fake controllers: what the live-status tests share.
// Pictures of the windows go to KAVLO_TEST_OUTPUT.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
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
#include "history/tests/DesktopViewer.h"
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

namespace kavlo::livetest {

using kavlo::testing::FakeController;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

inline QString pictures() { return kavlo::testing::pictureFolder(QStringLiteral("kavlo-live-status")); }

// The history viewer of this process, shown on the desktop, with its own timers running. This
// process is a viewer PC beside the server: a runtime folder of its own holds its own launcher
// bar's presence (the viewer ends with the bar), only the data folder is the server's.
struct Viewer : history::tests::DesktopViewer {
    // KAVLO_VIEWER_PC set: this PC has settings of its own that link no controller (a viewer PC),
    // on the server's data folder; else it shares the server's settings (a second program on the
    // server PC). The 3D view started after it is the same PC's.
    kavlo::testing::TempDir pc;
    bool viewerpc() {
        const QString ini = QString::fromLocal8Bit(qgetenv("PUBLIC")) + QStringLiteral("/Kavlo/Kavlo3x/");
        const QString mine = pc.path() + QStringLiteral("Kavlo/Kavlo3x/");
        if (!QDir().mkpath(mine)) return false;
        for (const QString& f : QDir(ini).entryList(QDir::Files))
            if (!QFile::copy(ini + f, mine + f)) return false;
        ::setenv("PUBLIC", QFile::encodeName(pc.path().chopped(1)).constData(), 1);
        TSettings settings;
        settings.initdirs();
        properties p;
        settings.getproperties(p);
        for (comsettings& c : settings.current().cc) c.adresse = QStringLiteral("none");
        if (!settings.writesettings()) return false;
        settings.getproperties(p);
        return !p.server;
    }
    bool start() {
        if (envValue("KAVLO_VIEWER_PC") && !viewerpc()) return false;
        return startviewer(QSize(1400, 800));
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
        env.insert(QStringLiteral("PUBLIC"), QString::fromLocal8Bit(qgetenv("PUBLIC")));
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

inline QString none() { return TLanguage::gettext(TLinkStates::NoConnectionGridText); }
inline QString running() { return TLanguage::gettext(181); }
// What the grid gives a zone whose state nobody knows, and a zone that runs.
inline const QColor kGrey(0x80, 0x80, 0x80);
inline const QColor kRunning(0x00, 0xB0, 0x00);

inline std::string rowsOf(const Viewer& v, std::initializer_list<int> zs) {
    std::string s;
    for (const int z : zs) s += "zone " + std::to_string(z) + ": " + v.zone(z).toStdString() + "; ";
    return s;
}

// Until `done`, `poke` (a status report) once a second: the controllers have nothing to report on
// their own, and a report that comes before its link is set up is lost.
inline bool until(const std::function<bool()>& done, const std::function<void()>& poke, std::chrono::seconds guard = 60s) {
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
    // `waitcc2` false: CC 2 may be off at the start (its link is configured all the same).
    QString start(FakeController& cc1, FakeController* cc2 = nullptr, bool waitcc2 = true) {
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
        if (cc2 && waitcc2 && !cc2->waitForConnection(60s)) return QStringLiteral("no link to CC 2");
        return {};
    }
};

#define KAVLO_START_SERVER(server, ...)                                              \
    do {                                                                             \
        const QString failed = (server).start(__VA_ARGS__);                          \
        if (failed == QLatin1String("busy")) GTEST_SKIP() << "another Kavlo3x in sight"; \
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();                       \
    } while (false)

inline std::unique_ptr<FakeController> fakeOf(int cc, std::vector<std::uint8_t> zones) {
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

}  // namespace kavlo::livetest
