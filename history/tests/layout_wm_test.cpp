// The viewer program as installed, on a desktop with a window manager (see
// testing/with-window-manager): opened and closed by its window's close button four times over, as
// a person does it, the zone and device grids keep the heights its ini file gave them.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/DesktopWindows.h"

namespace kavlo::history {
namespace {

QString outputFolder() {
    const QString dir = envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-history-layout"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

TEST(ViewerLayout, GridHeightsHoldOverCloseAndReopen) {
    ASSERT_TRUE(testing::onDesktop());
    testing::TempDir tmp;
    testing::DemoOptions o;
    o.unattended = true;
    const testing::DemoInstallation demo = testing::makeDemoInstallation(tmp.path(), 0, o);
    ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
    QProcessEnvironment env = demo.programEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The system's keyboard library trips the sanitizer's strict strndup check.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":intercept_strndup=0"));

    const QString ini = demo.iniFolder + QStringLiteral("QZ3xHistory.ini");
    struct Heights {
        int zones, devices;
        bool operator==(const Heights&) const = default;
    };
    const auto stored = [&] {
        IniFile f(ini);
        return Heights{f.readInteger(QStringLiteral("Grid2"), QStringLiteral("Height"), -1),
                       f.readInteger(QStringLiteral("Grid3"), QStringLiteral("Height"), -1)};
    };
    {
        IniFile f(ini);
        f.writeBool(QStringLiteral("exists"), QStringLiteral("exists"), true);
        f.writeInteger(QStringLiteral("Grid1"), QStringLiteral("Version"), 21);
        f.writeInteger(QStringLiteral("Grid1"), QStringLiteral("Width"), 320);
        f.writeInteger(QStringLiteral("Grid2"), QStringLiteral("Height"), 128);
        f.writeInteger(QStringLiteral("Grid3"), QStringLiteral("Height"), 150);
        ASSERT_TRUE(f.save());
    }
    const Heights want{128, 150};

    // The launcher bar the viewer runs beside.
    QProcess bar;
    bar.setProcessEnvironment(env);
    bar.start(testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("300")});
    ASSERT_TRUE(bar.waitForReadyRead(60000));
    ASSERT_TRUE(bar.readAllStandardOutput().startsWith("ready"));

    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        QProcess viewer;
        viewer.setProcessEnvironment(env);
        viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        viewer.start(demo.programFolder + QStringLiteral("QZ3xHistory"), {});
        ASSERT_TRUE(viewer.waitForStarted(20000));
        std::vector<testing::DesktopWindow> shown;
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                shown = testing::windowsOf(viewer.processId());
                return !shown.empty() || viewer.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60)));
        ASSERT_FALSE(shown.empty()) << "no window";
        QThread::msleep(1500);  // mapped, placed and painted
        if (round == 1)
            QGuiApplication::primaryScreen()->grabWindow(shown.front().id).save(outputFolder() + QStringLiteral("viewer.png"));
        // The close button, until the program takes it (a close sent while it sets its window up
        // may come too early for it).
        QElapsedTimer t;
        t.start();
        while (viewer.state() != QProcess::NotRunning && t.elapsed() < 30000) {
            for (const testing::DesktopWindow& w : testing::windowsOf(viewer.processId())) testing::closeWindow(w.id);
            viewer.waitForFinished(2000);
        }
        ASSERT_EQ(viewer.state(), QProcess::NotRunning);
        EXPECT_EQ(viewer.exitCode(), 0);
        const Heights now = stored();
        EXPECT_EQ(now.zones, want.zones);
        EXPECT_EQ(now.devices, want.devices);
    }
    bar.kill();
    bar.waitForFinished(5000);
}

}  // namespace
}  // namespace kavlo::history
