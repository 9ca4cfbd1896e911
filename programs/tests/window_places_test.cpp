// Where the programs' second windows open, as a person meets them on a desktop with a window
// manager (see testing/with-window-manager): the programs run from the program folder on a demo
// installation beside the control centre's launcher bar, which stays on top of everything; the
// windows are opened by clicks and keys through the window system. Each window's picture goes to
// the test output folder.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::IniFile;
using kavlo::testing::DesktopWindow;
using kavlo::testing::settled;
using kavlo::testing::waitUntil;

namespace {

const QString kBarCaption = QStringLiteral("RI3rOvavuDov");

QString outputFolder() {
    const QString dir = kavlo::envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-window-places"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

class WindowPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kavlo::testing::onDesktop());
        ASSERT_EQ(available().size(), QSize(1920, 1080)) << "the cases are set for the desktop's 1920 x 1080";
        kavlo::testing::FakeController::Config cfg;
        cfg.zones = {3};
        fake = std::make_unique<kavlo::testing::FakeController>(cfg);
        ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();
    }
    void TearDown() override {
        for (auto& p : running)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(20000);
            }
    }

    // The demo installation: its controller the fake, one that never answers (the communication
    // monitor pops up) or none (a viewer, whose monitor stays hidden while no server writes).
    enum class Controller { Live, Dead, None };
    void install(Controller controller = Controller::Live) {
        here.reset();
        kavlo::testing::DemoOptions options;
        options.unattended = true;
        options.viewPresets = true;
        options.viewer = controller == Controller::None;
        d = kavlo::testing::makeDemoInstallation(tmp.path(), controller == Controller::Live ? fake->port() : kavlo::testing::closedPort(),
                                                 options);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        here = std::make_unique<kavlo::testing::DemoEnvironment>(d);
        env = d.processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
    }

    QProcess& start(const QString& program) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(d.programFolder);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(d.programFolder + program, {});
        EXPECT_TRUE(p->waitForStarted(20000)) << program.toStdString();
        running.push_back(std::move(p));
        return *running.back();
    }

    // The control centre up, its launcher bar shown.
    DesktopWindow controlCentre(bool liveController = true) {
        QProcess& p = start(QStringLiteral("Kavlo3x"));
        kavlo3x = &p;
        EXPECT_TRUE(waitUntil([] { return kavlo::TSettings::mainrunning(); }, 90s)) << "no launcher bar";
        if (liveController) {
            EXPECT_TRUE(fake->waitForConnection(60s)) << "Kavlo3x did not connect";
        }
        const auto bar = kavlo::testing::waitForWindowTitled(kBarCaption);
        EXPECT_TRUE(bar.has_value()) << "the launcher bar is not on the screen";
        return bar ? settled(*bar) : DesktopWindow{};
    }

    // The largest window of `p` once shown.
    DesktopWindow mainWindow(QProcess& p) {
        std::vector<DesktopWindow> shown;
        waitUntil(
            [&] {
                shown = kavlo::testing::windowsOf(p.processId());
                return !shown.empty() || p.state() == QProcess::NotRunning;
            },
            90s);
        EXPECT_FALSE(shown.empty()) << "no window of " << p.program().toStdString();
        if (shown.empty()) return {};
        QThread::msleep(500);  // its first activation
        return settled(shown.front());
    }

    // A window of `p` titled `title` once shown.
    std::optional<DesktopWindow> windowTitled(QProcess& p, const QString& title, std::chrono::milliseconds timeout = 30s) {
        const qint64 pid = p.processId();
        const auto w = kavlo::testing::waitForWindow(
            [&](const DesktopWindow& w) { return w.pid == pid && w.title == title; }, timeout);
        return w ? std::optional(settled(*w)) : w;
    }

    // A window of `p` besides those in `known`, once shown.
    std::optional<DesktopWindow> newWindow(QProcess& p, const std::vector<DesktopWindow>& known,
                                           std::chrono::milliseconds timeout = 30s) {
        const qint64 pid = p.processId();
        const auto w = kavlo::testing::waitForWindow(
            [&](const DesktopWindow& w) {
                return w.pid == pid && std::none_of(known.begin(), known.end(), [&](const DesktopWindow& k) { return k.id == w.id; });
            },
            timeout);
        return w ? std::optional(settled(*w)) : w;
    }

    // Ended by its main window's close button, as a person ends it.
    void closeByItsButton(QProcess& p, const DesktopWindow& main) {
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
            kavlo::testing::closeWindow(main.id);
            p.waitForFinished(2000);
        }
        EXPECT_EQ(p.state(), QProcess::NotRunning) << p.program().toStdString() << " still runs";
    }

    void look(const DesktopWindow& w, const QString& name) {
        kavlo::testing::pictureOf(w).save(outputFolder() + name + QStringLiteral(".png"));
    }

    // The whole desktop: how the windows stand to each other and to the bar.
    void lookAtScreen(const QString& name) {
        DesktopWindow screen;
        screen.frame = QGuiApplication::primaryScreen()->geometry();
        look(screen, name);
    }

    QString iniOf(const QString& program) const { return d.iniFolder + program + QStringLiteral(".ini"); }

    bool hasPlace(const QString& program, const QString& section) const {
        return IniFile(iniOf(program)).valueExists(section, QStringLiteral("Top"));
    }

    void writePlace(const QString& program, const QString& section, QRect outer) {
        IniFile ini(iniOf(program));
        ini.writeInteger(section, QStringLiteral("Top"), outer.top());
        ini.writeInteger(section, QStringLiteral("Left"), outer.left());
        ini.writeInteger(section, QStringLiteral("Width"), outer.width());
        ini.writeInteger(section, QStringLiteral("Height"), outer.height());
        ini.writeInteger(section, QStringLiteral("WindowsState"), 0);
        ASSERT_TRUE(ini.save());
    }

    std::unique_ptr<kavlo::testing::FakeController> fake;
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoInstallation d;
    std::unique_ptr<kavlo::testing::DemoEnvironment> here;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> running;
    QProcess* kavlo3x = nullptr;
};

// Where the history viewer's menu bar shows its fourth entry, the column settings: the same menu
// bar made here with the installation's texts, in the same style and font.
QPoint columnSettingsEntry() {
    kavlo::TSettings& settings = kavlo::TSettings::instance();
    settings.initdirs();
    kavlo::properties p;
    settings.getproperties(p);
    kavlo::TLanguage::setdir(p.dirs.inidir);
    kavlo::TLanguage::setlanguage(p.language);
    QMainWindow w;
    QMenuBar* bar = w.menuBar();
    bar->addAction(kavlo::TLanguage::gettext(101));
    bar->addMenu(kavlo::TLanguage::gettext(104));
    bar->addAction(kavlo::TLanguage::gettext(103));
    QAction* entry = bar->addAction(kavlo::TLanguage::gettext(126));
    w.resize(900, 200);
    w.show();
    waitUntil([&] { return !bar->actionGeometry(entry).isEmpty(); }, 30s);
    return bar->mapTo(&w, bar->actionGeometry(entry).center());
}

// The frame's distance from the bar: a window moved off it stands right beside it.
int gapTo(const QRect& frame, const QRect& bar) {
    const int dx = std::max({0, bar.left() - frame.right() - 1, frame.left() - bar.right() - 1});
    const int dy = std::max({0, bar.top() - frame.bottom() - 1, frame.top() - bar.bottom() - 1});
    return std::max(dx, dy);
}

}  // namespace

TEST_F(WindowPlaces, DebuggingToolWindowsOpenWhereAPersonCanUseThem) {
    install();
    const DesktopWindow bar = controlCentre();
    const QString tool = QStringLiteral("QZ3xTracix");
    const QPoint sendButton(158, 18);  // "Send Message" in the tool's button row

    // A run that opens neither the send window nor the frame viewer leaves their places alone.
    {
        QProcess& t = start(tool);
        const DesktopWindow main = mainWindow(t);
        closeByItsButton(t, main);
        for (const char* form : {"ExtFrameViewer", "SendMsg"})
            EXPECT_FALSE(hasPlace(tool, QLatin1String(form))) << form << " saved although never shown";
    }

    // The send window's own width, opened without a place of its own: its columns fit.
    int ownWidth = 0;
    {
        QProcess& t = start(tool);
        const DesktopWindow main = mainWindow(t);
        ASSERT_TRUE(kavlo::testing::clickAt(main, sendButton));
        const auto send = newWindow(t, {main});
        ASSERT_TRUE(send.has_value()) << "no send window";
        ownWidth = send->client.width();
        closeByItsButton(t, main);
    }

    // Places of older runs: a narrower send window, the frame viewer saved at 0,0 under the bar.
    writePlace(tool, QStringLiteral("SendMsg"), QRect(300, 300, 500, 640));
    writePlace(tool, QStringLiteral("ExtFrameViewer"), QRect(0, 0, 700, 500));
    QProcess& t = start(tool);
    const DesktopWindow main = mainWindow(t);
    ASSERT_TRUE(kavlo::testing::clickAt(main, sendButton));
    const auto send = newWindow(t, {main});
    ASSERT_TRUE(send.has_value()) << "no send window";
    look(*send, QStringLiteral("send-window"));
    EXPECT_GE(send->client.width(), ownWidth) << "the saved width cuts the columns";

    // A right click on a row hands the frame to the viewer.
    const auto tracixMain = kavlo::testing::windowNow(main.id);
    ASSERT_TRUE(tracixMain.has_value());
    ASSERT_TRUE(kavlo::testing::clickAt(*tracixMain, QPoint(200, 36 + 40), 3));
    const auto viewer = newWindow(t, {main, *send});
    ASSERT_TRUE(viewer.has_value()) << "no frame viewer";
    look(*viewer, QStringLiteral("frame-viewer"));
    EXPECT_FALSE(viewer->frame.intersects(bar.frame)) << text(viewer->frame) << " under the bar at " << text(bar.frame);
    EXPECT_LE(gapTo(viewer->frame, bar.frame), 1) << "not just clear of the bar: " << text(viewer->frame);
    closeByItsButton(t, main);
}

TEST_F(WindowPlaces, HistoryViewerComesWholeOntoTheScreenAndItsColumnSettingsClearOfTheBar) {
    install();
    const DesktopWindow bar = controlCentre();
    const QString tool = QStringLiteral("QZ3xHistory");
    {
        QProcess& h = start(tool);
        const DesktopWindow main = mainWindow(h);
        closeByItsButton(h, main);
        EXPECT_FALSE(hasPlace(tool, QStringLiteral("HistGridOptions"))) << "saved although never shown";
    }

    // A place far below the screen, and the column settings saved at 0,0 under the bar.
    writePlace(tool, QStringLiteral("Main"), QRect(100, 32767, 900, 263));
    writePlace(tool, QStringLiteral("HistGridOptions"), QRect(0, 0, 300, 500));
    QProcess& h = start(tool);
    const DesktopWindow main = mainWindow(h);
    look(main, QStringLiteral("history-viewer"));
    EXPECT_TRUE(available().contains(main.frame)) << text(main.frame) << " not on " << text(available());

    // The column settings from the menu bar.
    ASSERT_TRUE(kavlo::testing::clickAt(main, columnSettingsEntry()));
    const auto options = newWindow(h, {main});
    ASSERT_TRUE(options.has_value()) << "no column settings";
    look(*options, QStringLiteral("column-settings"));
    EXPECT_FALSE(options->frame.intersects(bar.frame)) << text(options->frame) << " under the bar at " << text(bar.frame);
    EXPECT_LE(gapTo(options->frame, bar.frame), 1) << "not just clear of the bar: " << text(options->frame);
    kavlo::testing::typeInto(*options, {QStringLiteral("Escape")});
    closeByItsButton(h, main);
}

TEST_F(WindowPlaces, ControlCentreFormsNeverShownKeepTheirPlaceAndTheSettingsComeToTheFront) {
    const QString program = QStringLiteral("Kavlo3x");
    // A viewer's run, in which neither the monitor nor the counter nor the settings show: a live
    // controller's monitor may pop up for the moment before the link stands.
    install(Controller::None);
    controlCentre(false);
    kavlo3x->terminate();
    ASSERT_TRUE(kavlo3x->waitForFinished(90000)) << "Kavlo3x did not end";
    for (const char* form : {"LinvarFrontEnd", "DovanCounter", "Linvar"})
        EXPECT_FALSE(hasPlace(program, QLatin1String(form))) << form << " saved although never shown";

    // With a dead controller the communication monitor pops up by itself; an older run saved it
    // at 0,0.
    install(Controller::Dead);
    writePlace(program, QStringLiteral("LinvarFrontEnd"), QRect(0, 0, 640, 480));
    const DesktopWindow bar = controlCentre(false);
    const qint64 pid = kavlo3x->processId();
    const auto shown = kavlo::testing::waitForWindow(
        [&](const DesktopWindow& w) { return w.pid == pid && w.title.startsWith(QStringLiteral("Communication-Monitor")); }, 60s);
    ASSERT_TRUE(shown.has_value()) << "the monitor did not pop up";
    // It may pop up before the bar stands and is moved once the bar does: the outcome, not a moment.
    waitUntil(
        [&] {
            const auto now = kavlo::testing::windowNow(shown->id);
            return !now || !now->frame.intersects(bar.frame);
        },
        60s);
    const auto monitor = std::optional(settled(*shown));
    look(*monitor, QStringLiteral("communication-monitor"));
    EXPECT_FALSE(monitor->frame.intersects(bar.frame)) << text(monitor->frame) << " under the bar at " << text(bar.frame);
    EXPECT_LE(gapTo(monitor->frame, bar.frame), 1) << "not just clear of the bar: " << text(monitor->frame);

    // F12 in the monitor: the communication settings, in front of the monitor that stays on top.
    ASSERT_TRUE(kavlo::testing::typeInto(*monitor, {QStringLiteral("F12")}));
    const auto settings = windowTitled(*kavlo3x, QStringLiteral("Kavlo for Windows - Communication Settings"));
    ASSERT_TRUE(settings.has_value()) << "no communication settings";
    QThread::msleep(1500);  // the monitor's refresh and the bar's raise come by
    EXPECT_TRUE(kavlo::testing::stacksAbove(settings->id, monitor->id)) << "the settings open under the monitor";
    look(*settings, QStringLiteral("communication-settings"));
    lookAtScreen(QStringLiteral("control-centre-desktop"));
    kavlo3x->terminate();
    EXPECT_TRUE(kavlo3x->waitForFinished(90000));
}

TEST_F(WindowPlaces, PropertySheetFirstShownInFrontBesideTheTreeEditor) {
    install();
    controlCentre();
    QProcess& s = start(QStringLiteral("QZ3xSetupEd"));
    const DesktopWindow main = mainWindow(s);
    ASSERT_TRUE(kavlo::testing::clickAt(main, QPoint(131, 43)));  // "Edit System Setup"
    const auto tree = kavlo::testing::waitForWindow(
        [&](const DesktopWindow& w) { return w.pid == s.processId() && w.title.startsWith(QStringLiteral("Edit System Setup")); });
    ASSERT_TRUE(tree.has_value()) << "no tree editor";
    const auto sheet = windowTitled(s, QStringLiteral("Properties"));
    ASSERT_TRUE(sheet.has_value()) << "no property sheet";
    // Both as they stand once the program has put them: the one seen first may have been placed
    // before the other moved, and a busy machine moves the sheet beside the tree editor late.
    std::optional<DesktopWindow> treeNow, sheetNow;
    waitUntil(
        [&] {
            treeNow = kavlo::testing::windowNow(tree->id);
            sheetNow = kavlo::testing::windowNow(sheet->id);
            return treeNow && sheetNow && kavlo::testing::stacksAbove(sheet->id, tree->id) &&
                   !sheetNow->frame.intersects(treeNow->client) && gapTo(sheetNow->frame, treeNow->frame) <= 1;
        },
        30s);
    ASSERT_TRUE(treeNow.has_value());
    ASSERT_TRUE(sheetNow.has_value());
    treeNow = settled(*treeNow);
    sheetNow = settled(*sheetNow);
    look(*treeNow, QStringLiteral("tree-editor"));
    look(*sheetNow, QStringLiteral("property-sheet"));
    lookAtScreen(QStringLiteral("setup-editor-desktop"));
    EXPECT_TRUE(kavlo::testing::stacksAbove(sheet->id, tree->id)) << "the sheet opens behind the tree editor";
    // Beside it: where the screen holds no room for both, at most their frames meet.
    EXPECT_FALSE(sheetNow->frame.intersects(treeNow->client)) << "sheet " << text(sheetNow->frame) << " over the tree editor "
                                                              << text(treeNow->client);
    EXPECT_LE(gapTo(sheetNow->frame, treeNow->frame), 1) << "sheet " << text(sheetNow->frame) << " not beside the tree editor";
    kavlo::testing::closeWindow(tree->id);
    closeByItsButton(s, main);
}

TEST_F(WindowPlaces, NavigationPadNeverPlacedOpensInACornerOfTheView) {
    install();
    controlCentre();
    QProcess& v = start(QStringLiteral("QZ3xVistane"));
    const auto pad = windowTitled(v, QStringLiteral("QZ-Gfx-RC"), 120s);
    ASSERT_TRUE(pad.has_value()) << "no navigation pad";
    const DesktopWindow main = mainWindow(v);
    QThread::msleep(1000);  // the scene's first pictures
    look(main, QStringLiteral("3d-view"));
    look(*pad, QStringLiteral("navigation-pad"));
    // The pad as it stands once the view stands: it was seen before the view was placed.
    const auto padNow = kavlo::testing::windowNow(pad->id);
    ASSERT_TRUE(padNow.has_value()) << "the navigation pad went";
    const QRect view = main.client;
    const QRect padFrame = padNow->frame;
    EXPECT_TRUE(view.contains(padFrame)) << "pad " << text(padFrame) << " off the view " << text(view);
    EXPECT_GT(padFrame.left(), view.center().x()) << "pad " << text(padFrame) << " over the view's centre";
    EXPECT_GT(padFrame.top(), view.center().y()) << "pad " << text(padFrame) << " over the view's centre";
    closeByItsButton(v, main);
}
