// Windows that a program opens beside its main window while the main window goes on working: the
// 3D view's device state and options dialogs, the station panel's alert. The programs run from the
// program folder on a demo installation, on a desktop with a window manager (see
// testing/with-window-manager); clicks and keys go through the window system, and what stands in
// front is read from the window manager's stacking order and its active window. The screens go to
// the test output folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "package/QZ3xRecords.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::testing::DesktopWindow;
using kavlo::testing::waitUntil;

namespace {

// Where zone 3's S1 (its name label) stands at preset 1, from the view's top left; the picture
// 3d-view.png shows it.
constexpr int kStationX = 755;
constexpr int kStationY = 352;

QString outputFolder() {
    const QString dir = kavlo::envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-dialogs-in-front"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

void lookAtScreen(const QString& name) {
    DesktopWindow screen;
    screen.frame = QGuiApplication::primaryScreen()->geometry();
    QThread::msleep(500);  // a window just raised is painted after it comes up
    kavlo::testing::pictureOf(screen).save(outputFolder() + name + QStringLiteral(".png"));
}

// The window the window manager names active (_NET_ACTIVE_WINDOW), as xdotool reads it.
std::uint32_t activeWindow() {
    QProcess x;
    x.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    if (!x.waitForFinished(20000) || x.exitCode() != 0) return 0;
    return QString::fromLatin1(x.readAllStandardOutput()).trimmed().toUInt();
}

// `upper` above `lower` and active, once the window manager has settled on it.
bool inFrontAndActive(std::uint32_t upper, std::uint32_t lower) {
    return waitUntil([&] { return activeWindow() == upper && kavlo::testing::stacksAbove(upper, lower); }, 60s);
}

// The window of `pid` besides those in `known`, once shown and titled as `titled` says.
std::optional<DesktopWindow> newWindow(qint64 pid, const std::vector<std::uint32_t>& known,
                                       const std::function<bool(const QString&)>& titled = {}) {
    return kavlo::testing::waitForWindow(
        [&](const DesktopWindow& w) {
            return w.pid == pid && std::find(known.begin(), known.end(), w.id) == known.end() && (!titled || titled(w.title));
        },
        30s);
}

struct Program {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Program() {
        if (process->state() == QProcess::NotRunning) return;
        process->kill();
        process->waitForFinished(20000);
    }
};

QProcessEnvironment desktopEnvironment(const kavlo::testing::DemoInstallation& d) {
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
    return env;
}

}  // namespace

// A click on a station opens its device state dialog in front of the view, active; the options
// dialog from the pad's crosshair likewise. Clicks into the scene make the view active and leave
// both above it; each further opening brings the open dialog forward, active, again.
TEST(DialogsInFront, ThreeDViewDialogsStayAboveTheViewAndComeForwardAtEveryOpening) {
    ASSERT_TRUE(kavlo::testing::onDesktop());
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    options.viewPresets = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    // The texts the control centre would have copied there.
    ASSERT_TRUE(kavlo::files::copyFile(d.programFolder + QStringLiteral("qz3xlanguage.qzw"),
                                       d.iniFolder + QStringLiteral("qz3xlanguage.qzw"), true));
    const QProcessEnvironment env = desktopEnvironment(d);

    // The launcher bar the view watches.
    Program bar;
    bar.process->setProcessEnvironment(env);
    bar.process->start(kavlo::testing::testHelperPath(),
                       {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("900")});
    ASSERT_TRUE(bar.process->waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return bar.process->canReadLine(); }, 20s));

    Program view;
    view.process->setProcessEnvironment(env);
    view.process->setWorkingDirectory(d.programFolder);
    view.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    view.process->setStandardOutputFile(QProcess::nullDevice());
    view.process->start(d.programFolder + QStringLiteral("QZ3xVistane"), {});
    ASSERT_TRUE(view.process->waitForStarted(20000));
    const qint64 pid = view.process->processId();
    // The pad shows once the scene is loaded.
    const auto pad = kavlo::testing::waitForWindow([&](const DesktopWindow& w) { return w.pid == pid && w.title == u"QZ-Gfx-RC"; }, 120s);
    ASSERT_TRUE(pad.has_value()) << "no navigation pad";
    // The view: its largest window.
    const std::vector<DesktopWindow> shown = kavlo::testing::windowsOf(pid);
    ASSERT_FALSE(shown.empty());
    const std::optional<DesktopWindow> main = shown.front();
    ASSERT_NE(main->id, pad->id) << "no 3D view";
    QThread::msleep(1000);  // the scene's first pictures
    lookAtScreen(QStringLiteral("3d-view"));

    // Preset 1 looks at zone 3's first stations: S1's label stands here in the view; at the top
    // nothing is drawn.
    const QPoint station(kStationX, kStationY);
    const QPoint sky(500, 20);

    // The first click may come before the view has drawn the station where it lands: again until
    // the dialog shows.
    const auto state = kavlo::testing::clickUntilShown(*main, station, [&](const DesktopWindow& w) {
        return w.pid == pid && w.id != main->id && w.id != pad->id && w.title.endsWith(u"Z3 S1");
    });
    ASSERT_TRUE(state.has_value()) << "no device state dialog for Z3 S1";
    EXPECT_TRUE(inFrontAndActive(state->id, main->id)) << "the device state opens behind the view";
    lookAtScreen(QStringLiteral("3d-view-device-state"));

    // A click on the background: the view is active, the dialog stays above it.
    ASSERT_TRUE(kavlo::testing::clickAt(*main, sky));
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == main->id; }, 60s));
    QThread::msleep(1500);  // the view's polls come by
    EXPECT_TRUE(kavlo::testing::stacksAbove(state->id, main->id)) << "a click into the scene covers the device state";
    // The station once more: the open dialog comes forward, active.
    ASSERT_TRUE(kavlo::testing::clickAt(*main, station));
    EXPECT_TRUE(inFrontAndActive(state->id, main->id)) << "the open device state stays behind";

    // The device state's "Service" opens the device service over the view and the state, and it
    // stays above the view while it is open.
    ASSERT_TRUE(kavlo::testing::clickAt(*state, QPoint(60, 364)));
    const auto service = newWindow(pid, {main->id, pad->id, state->id});
    ASSERT_TRUE(service.has_value()) << "no device service dialog";
    EXPECT_TRUE(inFrontAndActive(service->id, main->id)) << "the device service opens behind the view";
    EXPECT_TRUE(kavlo::testing::stacksAbove(service->id, state->id)) << "the device service opens behind the device state";
    lookAtScreen(QStringLiteral("3d-view-device-service"));
    ASSERT_TRUE(kavlo::testing::clickAt(*main, sky));
    QThread::msleep(1500);  // the view's polls come by
    EXPECT_TRUE(kavlo::testing::stacksAbove(service->id, main->id)) << "a click into the scene covers the device service";
    ASSERT_TRUE(kavlo::testing::typeInto(*service, {QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return !kavlo::testing::windowNow(service->id).has_value(); }, 60s)) << "Esc leaves the device service open";

    // The pad's crosshair opens the options.
    const QPoint crosshair(45, 65);
    ASSERT_TRUE(kavlo::testing::clickAt(*pad, crosshair));
    const auto opts = newWindow(pid, {main->id, pad->id, state->id});
    ASSERT_TRUE(opts.has_value()) << "no options dialog";
    EXPECT_TRUE(inFrontAndActive(opts->id, main->id)) << "the options open behind the view";
    // Its whole design size, the buttons at its foot too, however fast the window manager frames it.
    EXPECT_TRUE(waitUntil([&] { const auto o = kavlo::testing::windowNow(opts->id); return o && o->client.size() == QSize(323, 497); }, 60s));
    lookAtScreen(QStringLiteral("3d-view-options"));
    ASSERT_TRUE(kavlo::testing::clickAt(*main, sky));
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == main->id; }, 60s));
    QThread::msleep(1500);
    EXPECT_TRUE(kavlo::testing::stacksAbove(opts->id, main->id)) << "a click into the scene covers the options";
    EXPECT_TRUE(kavlo::testing::stacksAbove(state->id, main->id)) << "a click into the scene covers the device state";
    lookAtScreen(QStringLiteral("3d-view-clicked-behind-the-dialogs"));
    ASSERT_TRUE(kavlo::testing::clickAt(*pad, crosshair));
    EXPECT_TRUE(inFrontAndActive(opts->id, main->id)) << "the open options stay behind";
    // Not modal: the view takes the next click, and the station's dialog comes forward over it.
    ASSERT_TRUE(kavlo::testing::clickAt(*main, station));
    EXPECT_TRUE(inFrontAndActive(state->id, main->id));
    EXPECT_TRUE(kavlo::testing::windowNow(opts->id).has_value()) << "the options closed";

    // The view ends with the bar.
    bar.process->closeWriteChannel();
    ASSERT_TRUE(view.process->waitForFinished(60000));
    EXPECT_EQ(view.process->exitCode(), 0);
}

// The panel's alert stays above the maximised panel while the alarm lasts: a click into a list makes
// the panel active, which goes on taking input (Esc on the panel ends it), the alert above it.
TEST(DialogsInFront, PanelAlertStaysAboveThePanelWhichKeepsTakingInput) {
    ASSERT_TRUE(kavlo::testing::onDesktop());
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.viewer = true;
    options.panel = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    // The panel's alarm device Z3 S2 (mask 0x81) reports bit 0.
    kavlo::qzstatus st{};
    st.index = 0x0302;
    st.written = 1;
    st.status = 0x01;
    {
        QFile f(d.dataFolder + QStringLiteral("QZ20Status.qzw"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.seek(qint64(st.index) * qint64(sizeof st)));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(&st), sizeof st), qint64(sizeof st));
    }
    // The sample reader answers "no tag" to every poll.
    Program reader;
    reader.process->start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_tagreader"),
                          {QStringLiteral("--interval"), QStringLiteral("3600")});
    ASSERT_TRUE(reader.process->waitForStarted());
    ASSERT_TRUE(reader.process->waitForReadyRead(20000));
    const QString device = QString::fromUtf8(reader.process->readLine()).trimmed();
    ASSERT_FALSE(device.isEmpty());

    QProcessEnvironment env = desktopEnvironment(d);
    env.insert(QStringLiteral("KAVLO_COM1"), device);
    Program panel;
    panel.process->setProcessEnvironment(env);
    panel.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    panel.process->setStandardOutputFile(QProcess::nullDevice());
    panel.process->start(kavlo::testing::programDir() + QStringLiteral("QZ20StationPanel"), {});
    ASSERT_TRUE(panel.process->waitForStarted(20000));
    const qint64 pid = panel.process->processId();
    const auto main = kavlo::testing::waitForWindow([&](const DesktopWindow& w) { return w.pid == pid && w.title == u"Station Info"; }, 60s);
    ASSERT_TRUE(main.has_value()) << "no panel";
    const auto alert =
        kavlo::testing::waitForWindow([&](const DesktopWindow& w) { return w.pid == pid && w.title == u"Station Panel Alert"; }, 60s);
    ASSERT_TRUE(alert.has_value()) << "no alert";
    EXPECT_TRUE(waitUntil([&] { return kavlo::testing::stacksAbove(alert->id, main->id); }, 60s)) << "the alert opens behind the panel";

    // Clicks into the send list, left of the alert, and into the arrived list below it.
    const auto panelNow = kavlo::testing::windowNow(main->id);
    ASSERT_TRUE(panelNow.has_value());
    const QRect p = panelNow->client;
    for (const QPoint at : {QPoint(p.width() / 8, p.height() / 3), QPoint(p.width() / 2, p.height() * 7 / 8)}) {
        ASSERT_TRUE(kavlo::testing::clickAt(*panelNow, at));
        EXPECT_TRUE(waitUntil([&] { return activeWindow() == main->id; }, 60s)) << "the panel takes no click";
        QThread::msleep(3000);  // refresh ticks of the panel come by
        EXPECT_TRUE(kavlo::testing::windowNow(alert->id).has_value()) << "the alert went while the alarm lasts";
        EXPECT_TRUE(kavlo::testing::stacksAbove(alert->id, main->id)) << "a click into the panel covers the alert";
    }
    lookAtScreen(QStringLiteral("panel-alert-after-clicks"));

    // Esc on the panel, not on the alert, ends the program.
    ASSERT_TRUE(kavlo::testing::typeInto(*panelNow, {QStringLiteral("Escape")}));
    ASSERT_TRUE(panel.process->waitForFinished(60000)) << "the panel took no key";
    EXPECT_EQ(panel.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.process->exitCode(), 0);
}
