// The QZ3xVistane program as installed, on a desktop with a window manager (openbox on its own Xvfb,
// see testing/with-window-manager): what the navigation pad uncovers when it is moved off the view
// shows the scene at once, in every start of the view. The screens go to the test output folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/Helpers.h"
#include "tools/tests/ToolRig.h"

using namespace std::chrono_literals;
using kavlo::testing::DesktopWindow;
using kavlo::testing::waitUntil;

namespace {

// The fault came in about every second start: this many starts leave it no chance to hide.
constexpr int kStarts = 8;

QString outputFolder() {
    const QString dir = kavlo::envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-vistane-uncover"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

QImage screenPart(const QRect& r) {
    DesktopWindow part;
    part.frame = r;
    return kavlo::testing::pictureOf(part).convertToFormat(QImage::Format_RGB32);
}

// The view's background at its default colour: at preset 1 the view's lower right corner, where the
// pad opens, shows nothing else. What was not drawn anew shows black, or what stood there before.
const QRgb kBackground = qRgb(204, 204, 255);

double backgroundShare(const QImage& picture) {
    if (picture.isNull() || picture.width() * picture.height() == 0) return 0.0;
    qint64 n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) | 0xFF000000u) == kBackground) ++n;
    return double(n) / double(picture.width() * picture.height());
}

struct Process {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    ~Process() {
        if (p->state() == QProcess::NotRunning) return;
        p->kill();
        p->waitForFinished(20000);
    }
};

}  // namespace

TEST(VistaneUncover, WhatThePadUncoversShowsTheSceneInEveryStart) {
    ASSERT_TRUE(kavlo::testing::onDesktop());
    kavlo::testing::ToolRig rig;
    ASSERT_TRUE(rig.ok()) << rig.inst.error.toStdString();
    const kavlo::testing::DemoInstallation& d = rig.inst;
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0:intercept_strndup=0"));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE(start);
        // The launcher bar the view watches, held anew for each start.
        ASSERT_TRUE(rig.holdLauncher());
        // Each start as the first: the pad in the view's corner, not where the last run left it.
        QFile::remove(d.iniFolder + QStringLiteral("QZ3xVistane.ini"));
        ASSERT_TRUE(kavlo::testing::writeViewPresets(d.iniFolder).isEmpty());
        Process view;
        view.p->setProcessEnvironment(env);
        view.p->setWorkingDirectory(d.programFolder);
        view.p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        view.p->setStandardOutputFile(QProcess::nullDevice());
        view.p->start(d.programFolder + QStringLiteral("QZ3xVistane"), {});
        ASSERT_TRUE(view.p->waitForStarted(20000));
        const qint64 pid = view.p->processId();
        const auto shownPad = kavlo::testing::waitForWindow([&](const DesktopWindow& w) { return w.pid == pid && w.title == u"QZ-Gfx-RC"; }, 120s);
        ASSERT_TRUE(shownPad.has_value()) << "no navigation pad";
        const std::vector<DesktopWindow> shown = kavlo::testing::windowsOf(pid);
        ASSERT_FALSE(shown.empty());
        ASSERT_NE(shown.front().id, shownPad->id) << "no 3D view";
        // Both where they stand once placed: the window manager frames a window after it maps and
        // the program puts the pad in the view's corner.
        const DesktopWindow main = kavlo::testing::settled(shown.front());
        const auto pad = std::optional(kavlo::testing::settled(*shownPad));
        // The pad stands over the view; what it covers is the part to look at.
        const QRect covered = pad->frame & main.client;
        ASSERT_GE(covered.width() * covered.height(), pad->frame.width() * pad->frame.height() / 2)
            << "the pad opens off the view";
        // The view has drawn its scene (its picture beside the pad no longer changes).
        const QRect beside = covered.translated(-covered.width() - 8, 0) & main.client;
        QImage last;
        ASSERT_TRUE(waitUntil(
            [&] {
                const QImage now = screenPart(beside);
                const bool still = now == last && backgroundShare(now) > 0.5;
                last = now;
                return still;
            },
            60s))
            << "the view draws no scene beside the pad";

        // Moved off the view, as the window manager moves a window.
        const QPoint to(screen.right() - pad->frame.width() - 20, screen.bottom() - pad->frame.height() - 20);
        ASSERT_FALSE(QRect(to, pad->frame.size()).intersects(main.frame)) << "no room beside the view";
        ASSERT_TRUE(kavlo::testing::xdotool({QStringLiteral("windowmove"), QString::number(pad->id),
                                              QString::number(to.x()), QString::number(to.y())}));
        ASSERT_TRUE(waitUntil([&] {
            const auto now = kavlo::testing::windowNow(pad->id);
            return now && !now->frame.intersects(main.frame);
        })) << "the pad did not move";
        // What it uncovered shows the scene soon, and stays so.
        const bool shows = waitUntil([&] { return backgroundShare(screenPart(covered)) > 0.9; }, 30s);
        QThread::msleep(1000);
        const double scene = backgroundShare(screenPart(covered));
        if (!shows || scene <= 0.9 || start == 1) {
            DesktopWindow all;
            all.frame = screen;
            kavlo::testing::pictureOf(all).save(outputFolder() + QStringLiteral("3d-view-pad-moved-%1.png").arg(start));
        }
        EXPECT_TRUE(shows) << "the area the pad uncovered does not show the scene";
        EXPECT_GT(scene, 0.9) << "the uncovered area lost the scene again";

        view.p->kill();
        view.p->waitForFinished(30000);
        if (HasFailure()) break;
    }
}

