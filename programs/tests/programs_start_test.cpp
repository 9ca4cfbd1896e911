// Every program as installed: started from the program folder on a demo installation, on a
// desktop with a window manager (see testing/with-window-manager), with every real back end (X11,
// OpenGL, sound, printing). Each shows its main window, whose picture goes to the test output
// folder, and ends with exit code 0 as a person ends it: the tools when the launcher bar goes, the
// others by their window's close button, the file manager by itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <vector>

#include "platform/IniFile.h"
#include "programs/tests/ProgramWindows.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::testing::waitUntil;
using namespace kavlo::testing::desktop;

namespace {

TEST(ProgramsAsInstalled, EachShowsItsWindowAndEndsWithExitCodeZero) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(kavlo::testing::onDesktop());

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
    // The language tool on the display's file, whose texts it previews in the display's font.
    {
        kavlo::IniFile tool(d.iniFolder + QStringLiteral("QZ3xLanguageTool.ini"));
        tool.writeBool(QStringLiteral("Programm"), QStringLiteral("kavlo"), false);
        ASSERT_TRUE(tool.save());
    }
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A run that ends or is ended would turn the sanitizer's leak report into noise; the system's
    // keyboard library trips its strict strndup check.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
    ASSERT_EQ(kavlo::TSettings::mainrunning(), false) << "a launcher bar of another run is in this runtime folder";

    const QString pictures = outputFolder("kavlo-programs-start");
    Desktop desk(d.programFolder, env, tmp.path(), pictures);
    const Program kavlo3x{"Kavlo3x", {}, Ends::WithTheBar};
    const std::vector<Program> tools = toolsAsInstalled();

    Running& main = desk.start(kavlo3x);
    ASSERT_TRUE(waitUntil([] { return kavlo::TSettings::mainrunning(); }, 90s)) << "no launcher bar";
    ASSERT_TRUE(fake.waitForConnection(60s)) << "Kavlo3x did not connect to the controller";
    desk.picture(main);

    for (const Program& p : tools) {
        Running& r = desk.start(p);
        // The relaunch program would restart the control centre five seconds after it opens.
        std::vector<Window> shown = desk.picture(r);
        if (QLatin1String(p.name) == QLatin1String("QZ3xLanguageTool")) {
            // Its file dialog offers the display's file: Return takes it, as a person would, and
            // the preview column shows each text in the display font.
            for (const Window& w : shown) {
                if (w.title != QStringLiteral("Open")) continue;
                kavlo::testing::typeInto(w, {QStringLiteral("Return")});
            }
            QThread::msleep(3000);
            QCoreApplication::processEvents();
            shown = windowsOf(r.process->processId());
            if (!shown.empty())
                QGuiApplication::primaryScreen()->grabWindow(shown.front().id).save(pictures + QStringLiteral("QZ3xLanguageTool-preview.png"));
        }
        if (p.ends == Ends::ByItsCloseButton)
            for (const Window& w : shown) closeWindow(w.id);
    }

    // The launcher bar goes as the system stops the control centre.
    desk.endAll(&main);
    QStringList failures = desk.failures;
    const QString messages = QString::fromUtf8(kavlo::testing::readFile(d.messageLog));
    // The program folder is whole: the font beside the language tool.
    if (messages.contains(QStringLiteral("No font-file available!"))) failures << QStringLiteral("the language tool has no font");
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString() << "\nmessages:\n"
                                    << messages.toStdString();
}

// Without an ini folder the control centre says so in a box over its splash and ends once the box
// is answered, as a person meets it.
TEST(ProgramsAsInstalled, Kavlo3xWithoutAnIniFolderShowsWhyAndEnds) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(kavlo::testing::onDesktop());
    kavlo::testing::TempDir tmp;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, {});
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("PUBLIC"), tmp.path() + QStringLiteral("nowhere"));
    env.remove(QStringLiteral("ALLUSERSPROFILE"));
    env.insert(QStringLiteral("HOME"), tmp.path() + QStringLiteral("nohome"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
    const QString pictures = outputFolder("kavlo-programs-start");
    Desktop desk(d.programFolder, env, tmp.path(), pictures);
    const Program kavlo3x{"Kavlo3x", {}, Ends::ByItself};
    Running& r = desk.start(kavlo3x);
    const auto box = kavlo::testing::waitForWindow(
        [&](const Window& w) { return w.pid == r.process->processId() && w.title == QStringLiteral("Kavlo3x"); }, 60s);
    ASSERT_TRUE(box.has_value()) << "no box";
    QThread::msleep(1500);  // its first paint
    const QImage picture = kavlo::testing::pictureOf(*box);
    EXPECT_TRUE(picture.save(pictures + QStringLiteral("Kavlo3x-no-ini-folder.png")));
    // A box, not the splash: about as wide as its text.
    EXPECT_LT(box->client.width(), 900);
    EXPECT_TRUE(r.process->state() != QProcess::NotRunning) << "ended before the box was answered";
    EXPECT_TRUE(kavlo::testing::typeInto(*box, {QStringLiteral("Return")}));
    desk.ended(r, QStringLiteral("Kavlo3x"), 30s);
    EXPECT_TRUE(desk.failures.isEmpty()) << desk.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QDir(tmp.path() + QStringLiteral("nowhere")).exists());
}

}  // namespace
