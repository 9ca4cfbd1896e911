// Programs as installed, with something else where their files should be: a named pipe that
// nobody writes in place of each file a program reads at its start, and files far larger than
// their format holds (sparse, 3 GB). Each program still gets to its main window (Kavlo3x to its
// controller), keeps taking input, stays small and ends normally.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/RegularFile.h"
#include "programs/tests/ProgramWindows.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::testing::waitUntil;
using namespace kavlo::testing::desktop;
namespace files = kavlo::files;

namespace {

// Where a case's file lies.
enum class Folder { Data, Ini, Languages, Panel, PanelPrograms };

QString folderOf(const kavlo::testing::DemoInstallation& d, Folder f, const QString& panelPrograms = {}) {
    switch (f) {
        case Folder::Data: return d.dataFolder;
        case Folder::Ini: return d.iniFolder;
        case Folder::Languages: return d.languageFolder;
        case Folder::Panel: return d.panelFolder;
        case Folder::PanelPrograms: return panelPrograms;
    }
    return {};
}

QString thisMonthsEvents() {
    const QDate today = QDate::currentDate();
    return QStringLiteral("Event-Data/QZ20Events%1%2.qzw").arg(today.year(), 4, 10, QLatin1Char('0')).arg(today.month(), 2, 10, QLatin1Char('0'));
}

// `path` becomes a named pipe (whatever was there goes); its folder is made when missing.
bool makePipe(const QString& path) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

bool isPipe(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// `path` becomes a sparse file of `size` bytes (nothing of it on the disk).
bool makeSparse(const QString& path, std::int64_t size) {
    QFile::remove(path);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// The peak resident memory of a process in MiB, -1 when it cannot be read.
long peakMiB(qint64 pid) {
    const QByteArray status = kavlo::testing::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmHWM:");
    if (at < 0) return -1;
    return status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').front().toLong() / 1024;
}

QProcessEnvironment desktopEnvironment(const kavlo::testing::DemoInstallation& d) {
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A run that ends or is ended would turn the sanitizer's leak report into noise; the system's
    // keyboard library trips its strict strndup check.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
    return env;
}

// A program folder of the panel's own, so that its language file there can be replaced: the
// panel (linked, or copied across file systems) and the shipped files beside it.
bool makePanelPrograms(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    const QString panel = QStringLiteral("QZ20StationPanel");
    if (::link(QFile::encodeName(from + panel).constData(), QFile::encodeName(to + panel).constData()) != 0 &&
        !QFile::copy(from + panel, to + panel))
        return false;
    for (const QString& name : QDir(from).entryList({QStringLiteral("*.qzw"), QStringLiteral("*.hex")}, QDir::Files))
        if (!QFile::copy(from + name, to + name)) return false;
    return true;
}

// A demo installation (unattended, with the panel's part) linked to a fake controller of zone 3.
struct Installation {
    Installation() {
        kavlo::testing::FakeController::Config cfg;
        cfg.zones = {3};
        fake = std::make_unique<kavlo::testing::FakeController>(cfg);
        started = fake->start();
        kavlo::testing::DemoOptions options;
        options.unattended = true;
        options.panel = true;
        d = kavlo::testing::makeDemoInstallation(tmp.path(), fake->port(), options);
        here = std::make_unique<kavlo::testing::DemoEnvironment>(d);
    }
    bool ok() const { return started && d.ok(); }
    std::string why() const { return (started ? d.error : fake->errorText()).toStdString(); }

    std::unique_ptr<kavlo::testing::FakeController> fake;
    bool started = false;
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoInstallation d;
    std::unique_ptr<kavlo::testing::DemoEnvironment> here;
};

TEST(PipesInPlaceOfFiles, Kavlo3xServerStartStillReachesItsController) {
    struct Case {
        const char* what;
        Folder folder;
        QString name;
    };
    const std::vector<Case> cases = {
        {"transport history", Folder::Data, QStringLiteral("JobHist20.qzw")},
        {"newest event file", Folder::Data, thisMonthsEvents()},
        {"language file of the ini folder", Folder::Ini, QStringLiteral("qz3xlanguage.qzw")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation in;
        ASSERT_TRUE(in.ok()) << in.why();
        const auto& d = in.d;
        auto& fake = *in.fake;
        const QString pipe = folderOf(d, c.folder) + c.name;
        ASSERT_TRUE(makePipe(pipe));

        kavlo::testing::RunningKavlo3x k(d);
        QString why;
        const auto r = k.start(fake, why);
        if (r == kavlo::testing::RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x in sight";
        EXPECT_EQ(r, kavlo::testing::RunningKavlo3x::Result::Ready) << why.toStdString();
        ASSERT_TRUE(k.stop()) << "Kavlo3x does not end";
        EXPECT_EQ(k.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(k.process().exitCode(), 0);
    }
}

TEST(PipesInPlaceOfFiles, EveryProgramShowsItsWindowAndEnds) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Installation in;
    ASSERT_TRUE(in.ok()) << in.why();
    const auto& d = in.d;
    auto& fake = *in.fake;
    const auto& tmp = in.tmp;
    ASSERT_EQ(kavlo::TSettings::mainrunning(), false) << "a launcher bar of another run is in this runtime folder";
    const QString panelPrograms = tmp.path() + QStringLiteral("panel-programs/");
    ASSERT_TRUE(makePanelPrograms(d.programFolder, panelPrograms));

    Desktop desk(d.programFolder, desktopEnvironment(d), tmp.path(), outputFolder("kavlo-odd-files"));
    const Program kavlo3x{"Kavlo3x", {}, Ends::WithTheBar};
    Running& main = desk.start(kavlo3x);
    ASSERT_TRUE(waitUntil([] { return kavlo::TSettings::mainrunning(); }, 90s)) << "no launcher bar";
    ASSERT_TRUE(fake.waitForConnection(60s)) << "Kavlo3x did not connect to the controller";

    // Put in place once the control centre is up: its start copies the language file and the
    // message table into the ini folder where they are missing or older.
    const std::vector<std::pair<Folder, QString>> pipes = {
        {Folder::Ini, QStringLiteral("qz3xlanguage.qzw")},
        {Folder::Ini, QStringLiteral("MSGTable.qzw")},
        {Folder::Data, QStringLiteral("JobHist20.qzw")},
        {Folder::Data, thisMonthsEvents()},
        {Folder::Data, QStringLiteral("FCCScreen_A_CC001-0.qzw")},
        {Folder::Data, QStringLiteral("FCCScreen_A_CC001-1.qzw")},
        {Folder::Data, QStringLiteral("FCCScreen_A_CC001-2.qzw")},
        {Folder::Data, QStringLiteral("FCCScreen_A_CC001-3.qzw")},
        {Folder::Data, QStringLiteral("QZ20Prog.qzw")},
        {Folder::Languages, QStringLiteral("qz3xlanguage.qzw")},
        {Folder::Panel, QStringLiteral("JobHist20_copy.qzw")},
        {Folder::Panel, QStringLiteral("QZ20StationPanel.ini")},
        {Folder::PanelPrograms, QStringLiteral("qz20language.qzw")},
    };
    for (const auto& [folder, name] : pipes) ASSERT_TRUE(makePipe(folderOf(d, folder, panelPrograms) + name)) << name.toStdString();

    const std::vector<Program> tools = toolsAsInstalled();
    for (const Program& p : tools) {
        const bool panel = QLatin1String(p.name) == QLatin1String("QZ20StationPanel");
        Running& r = desk.start(p, panel ? panelPrograms : QString());
        const std::vector<Window> shown = desk.picture(r, QStringLiteral("pipes-"));
        if (p.ends == Ends::ByItsCloseButton)
            for (const Window& w : shown) closeWindow(w.id);
    }
    desk.endAll(&main);
    EXPECT_TRUE(desk.failures.isEmpty()) << desk.failures.join(QLatin1Char('\n')).toStdString() << "\nmessages:\n"
                                         << kavlo::testing::readFile(d.messageLog).toStdString();
    // Nothing waited on a pipe, so nothing took one away either: each is still there for the next
    // reader, and no program made a file of its own in its place (the panel's layout save at its
    // end included).
    for (const auto& [folder, name] : pipes) EXPECT_TRUE(isPipe(folderOf(d, folder, panelPrograms) + name)) << name.toStdString();
}

TEST(PipesInPlaceOfFiles, TheLiveViewsDoNotWaitOnTheMonitorsFile) {
    // On a viewer PC nobody writes the communication monitor's file: a pipe in its place must not
    // hold the views that read it every second for their zones' live state.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Installation in;
    ASSERT_TRUE(in.ok()) << in.why();
    const auto& d = in.d;
    ASSERT_EQ(kavlo::TSettings::mainrunning(), false) << "a launcher bar of another run is in this runtime folder";
    const QString pipe = d.dataFolder + QStringLiteral("ComScreen.qzw");
    ASSERT_TRUE(makePipe(pipe));
    // The launcher bar's presence, which the views end with.
    QProcess bar;
    bar.setProcessEnvironment(d.processEnvironment());
    bar.start(kavlo::testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("300")});
    ASSERT_TRUE(bar.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return kavlo::TSettings::mainrunning(); }, 30s));

    Desktop desk(d.programFolder, desktopEnvironment(d), in.tmp.path(), outputFolder("kavlo-odd-files"));
    const std::vector<Program> views = {{"QZ3xHistory", {}, Ends::WithTheBar}, {"QZ3xVistane", {}, Ends::WithTheBar}};
    std::vector<Running*> running;
    for (const Program& p : views) {
        Running& r = desk.start(p);
        EXPECT_FALSE(desk.picture(r, QStringLiteral("pipes-screen-")).empty()) << p.name;
        running.push_back(&r);
    }
    // Several refreshes with the pipe in place; then each still answers: a key through the window
    // system moves nothing that matters (Tab), and the end of the launcher bar ends them.
    QThread::msleep(3000);
    for (Running* r : running) {
        const std::vector<Window> now = windowsOf(r->process->processId());
        ASSERT_FALSE(now.empty()) << r->program->name;
        EXPECT_TRUE(kavlo::testing::typeInto(now.front(), {QStringLiteral("Tab")})) << r->program->name;
    }
    bar.terminate();
    ASSERT_TRUE(bar.waitForFinished(30000));
    desk.endAll(nullptr, 60s);
    EXPECT_TRUE(desk.failures.isEmpty()) << desk.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(isPipe(pipe)) << "taken away or replaced";
}

TEST(GiantFiles, EveryWindowKeepsTakingInputAndStaysSmall) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool missing";
    constexpr std::int64_t kGiant = 3LL << 30;
    // Far below the file: what a program holds that reads it whole, and far above what each needs.
    constexpr long kMaxMiB = 900;
    struct Case {
        Program program;
        bool withKavlo3x;  // the screen viewer closes without a control centre
        Folder folder;
        const char* name;
        const char* first;  // a key typed once the window shows (the language tool's load dialog), or none
        const char* closing;  // the key that closes it, or none for its close button
    };
    const std::vector<Case> cases = {
        {{"QZ3xFCCDisplay", {}, Ends::WithTheBar}, true, Folder::Data, "FCCScreen_A_CC001-0.qzw", nullptr, "Escape"},
        {{"QZ20StationPanel", {}, Ends::ByItsCloseButton}, false, Folder::Data, "JobHist20.qzw", nullptr, "Escape"},
        {{"QZ3xLanguageTool", {}, Ends::ByItsCloseButton}, false, Folder::Languages, "qz3xlanguage.qzw", "Return", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.name);
        Installation in;
        ASSERT_TRUE(in.ok()) << in.why();
        const auto& d = in.d;
        auto& fake = *in.fake;
        const auto& tmp = in.tmp;
        Desktop desk(d.programFolder, desktopEnvironment(d), tmp.path(), outputFolder("kavlo-odd-files"));
        const Program kavlo3x{"Kavlo3x", {}, Ends::WithTheBar};
        Running* main = nullptr;
        if (c.withKavlo3x) {
            main = &desk.start(kavlo3x);
            ASSERT_TRUE(waitUntil([] { return kavlo::TSettings::mainrunning(); }, 90s)) << "no launcher bar";
            ASSERT_TRUE(fake.waitForConnection(60s)) << "Kavlo3x did not connect to the controller";
        }
        ASSERT_TRUE(makeSparse(folderOf(d, c.folder) + QLatin1String(c.name), kGiant));

        Running& r = desk.start(c.program);
        const std::vector<Window> shown = desk.picture(r, QStringLiteral("giant-"));
        ASSERT_FALSE(shown.empty()) << desk.failures.join(QLatin1Char('\n')).toStdString();
        if (c.first) {
            // To the dialog over the main window, the smaller of the two.
            std::vector<Window> ws;
            EXPECT_TRUE(waitUntil([&] { return (ws = windowsOf(r.process->processId())).size() >= 2; }, 30s));
            if (!ws.empty()) {
                EXPECT_TRUE(kavlo::testing::typeInto(ws.back(), {QLatin1String(c.first)}));
            }
        }
        // Some refreshes of the window with the file in place.
        QThread::msleep(3000);
        const long peak = peakMiB(r.process->processId());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kMaxMiB);

        QElapsedTimer t;
        t.start();
        const std::vector<Window> now = windowsOf(r.process->processId());
        ASSERT_FALSE(now.empty());
        if (c.closing) {
            EXPECT_TRUE(kavlo::testing::typeInto(now.front(), {QLatin1String(c.closing)}));
        } else {
            for (const Window& w : now) closeWindow(w.id);
        }
        EXPECT_TRUE(r.process->waitForFinished(60000)) << "not closed within 60 s";
        EXPECT_LT(t.elapsed(), 60000);
        desk.ended(r, QString::fromLatin1(c.program.name), 1s);
        desk.endAll(main);
        EXPECT_TRUE(desk.failures.isEmpty()) << desk.failures.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
