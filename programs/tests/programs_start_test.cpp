// Every program as installed: started from the program folder on a demo installation, on a
// desktop with a window manager (see testing/with-window-manager), with every real back end (X11,
// OpenGL, sound, printing). Each shows its main window, whose picture goes to the test output
// folder, and ends with exit code 0 as a person ends it: the tools when the launcher bar goes, the
// others by their window's close button, the file manager by itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Environment.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/XWindows.h"

using namespace std::chrono_literals;
using kavlo::testing::waitUntil;
using kavlo::testing::x11::closeWindow;
using kavlo::testing::x11::x;
using kavlo::testing::x11::Window;
using kavlo::testing::x11::windowsOf;

namespace {

// --- the programs ---

enum class Ends { WithTheBar, ByItsCloseButton, ByItself };

struct Program {
    const char* name;
    QStringList arguments;
    Ends ends;
};

struct Running {
    const Program* program;
    std::unique_ptr<QProcess> process;
};

QString outputFolder() {
    const QString dir = kavlo::envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-programs-start"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

TEST(ProgramsAsInstalled, EachShowsItsWindowAndEndsWithExitCodeZero) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_NE(x(), nullptr);

    kavlo::testing::FakeController::Config cfg;
    cfg.zones = {3};
    cfg.keypadEcho = true;
    kavlo::testing::FakeController fake(cfg);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    options.panel = true;
    options.viewPresets = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    const kavlo::testing::DemoEnvironment here(d);
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A run that ends or is ended would turn the sanitizer's leak report into noise; the system's
    // keyboard library trips its strict strndup check.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
    ASSERT_EQ(kavlo::TSettings::mainrunning(), false) << "a launcher bar of another run is in this runtime folder";

    const Program kavlo3x{"Kavlo3x", {}, Ends::WithTheBar};
    const std::vector<Program> tools = {
        {"QZ3xHistory", {}, Ends::WithTheBar},
        {"QZ3xSetupEd", {}, Ends::WithTheBar},
        {"QZ3xProgrammer", {}, Ends::WithTheBar},
        {"QZ3xFCCDisplay", {}, Ends::WithTheBar},
        {"QZ3xTracix", {}, Ends::WithTheBar},
        {"QZ3xVistane", {}, Ends::WithTheBar},
        {"QZ20StationPanel", {}, Ends::ByItsCloseButton},
        {"QZ3xFileManager", {}, Ends::ByItself},
        {"QZ3xLanguageTool", {}, Ends::ByItsCloseButton},
        {"QZ3xRelaunch", {}, Ends::ByItsCloseButton},
    };

    std::vector<Running> running;
    running.reserve(tools.size() + 1);  // `main` below stays valid
    QStringList failures;
    const auto start = [&](const Program& p) -> Running& {
        auto proc = std::make_unique<QProcess>();
        proc->setProcessEnvironment(env);
        proc->setWorkingDirectory(d.programFolder);
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc->setStandardOutputFile(tmp.file(QString::fromLatin1(p.name) + QStringLiteral(".out")));
        proc->start(d.programFolder + QString::fromLatin1(p.name), p.arguments);
        EXPECT_TRUE(proc->waitForStarted(20000)) << p.name;
        running.push_back({&p, std::move(proc)});
        return running.back();
    };
    // Its largest window once shown and painted; its picture is saved.
    const auto picture = [&](Running& r) -> std::vector<Window> {
        std::vector<Window> shown;
        const bool appeared = waitUntil(
            [&] {
                QCoreApplication::processEvents();
                if (r.process->state() == QProcess::NotRunning) return true;
                shown = windowsOf(r.process->processId());
                return !shown.empty();
            },
            90s);
        if (!appeared || shown.empty()) {
            if (r.program->ends != Ends::ByItself)
                failures << QStringLiteral("%1 showed no window").arg(QString::fromLatin1(r.program->name));
            return shown;
        }
        QThread::msleep(1500);  // its first paint
        QCoreApplication::processEvents();
        shown = windowsOf(r.process->processId());
        if (shown.empty()) return shown;
        const QPixmap pix = QGuiApplication::primaryScreen()->grabWindow(shown.front().id);
        pix.save(outputFolder() + QString::fromLatin1(r.program->name) + QStringLiteral(".png"));
        return shown;
    };

    Running& main = start(kavlo3x);
    ASSERT_TRUE(waitUntil([] { return kavlo::TSettings::mainrunning(); }, 90s)) << "no launcher bar";
    ASSERT_TRUE(fake.waitForConnection(60s)) << "Kavlo3x did not connect to the controller";
    picture(main);

    for (const Program& p : tools) {
        Running& r = start(p);
        // The relaunch program would restart the control centre five seconds after it opens.
        const std::vector<Window> shown = picture(r);
        if (p.ends == Ends::ByItsCloseButton)
            for (const Window& w : shown) closeWindow(w.id);
    }

    // The launcher bar goes as the system stops the control centre.
    main.process->terminate();
    for (Running& r : running) {
        const QString name = QString::fromLatin1(r.program->name);
        // A close sent while the program still sets its window up may come too early for it.
        if (r.program->ends == Ends::ByItsCloseButton) {
            QElapsedTimer t;
            t.start();
            while (r.process->state() != QProcess::NotRunning && t.elapsed() < 60000) {
                for (const Window& w : windowsOf(r.process->processId())) closeWindow(w.id);
                r.process->waitForFinished(2000);
            }
        }
        // waitForFinished says false for a program that has already ended.
        if (r.process->state() != QProcess::NotRunning && !r.process->waitForFinished(90000)) {
            failures << name + QStringLiteral(" still runs");
            r.process->kill();
            r.process->waitForFinished(10000);
            continue;
        }
        if (r.process->exitStatus() != QProcess::NormalExit || r.process->exitCode() != 0)
            failures << QStringLiteral("%1 ended with %2 (%3)")
                            .arg(name)
                            .arg(r.process->exitCode())
                            .arg(r.process->exitStatus() == QProcess::NormalExit ? QStringLiteral("exit")
                                                                                 : QStringLiteral("crash"));
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString() << "\nmessages:\n"
                                    << kavlo::testing::readFile(d.messageLog).toStdString();
}

}  // namespace
