// The debugging tool as installed, on a desktop with a window manager (openbox on its own Xvfb, in
// a PID namespace of its own), following the real Kavlo3x that logs what the fake controller sends:
// follow mode switched on by a click on its "Online" box, and the hour file replaced under it and
// the machine's clock set back and put right while messages keep coming. What the window shows is
// read from its grid through the toolkit (testing/GridProbe.h): each new message appears as the
// newest row, right after the one before it where that is still in the file the engine writes;
// none twice, none missing.
// Pictures of the window go to the test output folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "shared/QZ30Settings.h"
#include "testing/CanFileBuilder.h"
#include "testing/ClockShiftPreload.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/FakeController.h"
#include "testing/GridProbe.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::DesktopWindow;
using kavlo::testing::FakeController;
using kavlo::testing::GridShown;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kHourMs = 3600LL * 1000;
constexpr std::int64_t kYearMs = 366LL * 24 * kHourMs;
// The test's messages: from device 7 of zone 3, data A5 5A and a counter.
constexpr std::uint16_t kSender = 0x0307;
constexpr std::uint8_t kMark0 = 0xA5, kMark1 = 0x5A;
// The grid's columns: sender zone, the data bytes, the run's count.
constexpr int kZoneColumn = 0, kData0 = 8, kRunColumn = 20;

// A row of the test's messages: its counter and the count of its run.
struct Mine {
    int row = 0;
    int counter = 0;
    QString run;
};

std::vector<Mine> mine(const GridShown& g) {
    std::vector<Mine> out;
    for (std::size_t r = 1; r < g.rows.size(); ++r) {
        const QStringList& c = g.rows[r];
        if (c.size() <= kRunColumn || c[kZoneColumn] != QLatin1String("3")) continue;
        bool ok0 = false, ok1 = false, ok2 = false, ok3 = false;
        if (c[kData0].toInt(&ok0, 16) != kMark0 || c[kData0 + 1].toInt(&ok1, 16) != kMark1) continue;
        const int hi = c[kData0 + 2].toInt(&ok2, 16), lo = c[kData0 + 3].toInt(&ok3, 16);
        if (!(ok0 && ok1 && ok2 && ok3)) continue;
        out.push_back({int(r), hi << 8 | lo, c[kRunColumn]});
    }
    return out;
}

// The last row that shows a message.
int lastFilledRow(const GridShown& g) {
    for (int r = int(g.rows.size()) - 1; r >= 1; --r)
        if (g.rows[std::size_t(r)].size() > kRunColumn && !g.rows[std::size_t(r)][kZoneColumn].isEmpty()) return r;
    return 0;
}

QString describe(const GridShown& g) {
    QString s;
    for (const Mine& m : mine(g)) s += QStringLiteral(" %1(row %2, run %3)").arg(m.counter).arg(m.row).arg(m.run);
    return s + QStringLiteral("; %1 rows, last filled %2").arg(g.rows.size()).arg(lastFilledRow(g));
}

class TracixFollow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kavlo::testing::onDesktop()) GTEST_SKIP() << "no X display with a window manager";
        if (!kavlo::testing::xdotool({QStringLiteral("version")})) GTEST_SKIP() << "xdotool missing";
        ASSERT_TRUE(files::fileExists(kavlo::testing::programDir() + QStringLiteral("QZ3xTracix")));
        ASSERT_EQ(process::countProcesses(QStringLiteral("Kavlo3x")), 0) << "another Kavlo3x runs in sight";
        FakeController::Config c;
        c.ccNumber = 1;
        c.zones = {3};
        c.record = false;
        fake = std::make_unique<FakeController>(c);
        ASSERT_TRUE(fake->start()) << fake->errorText().toStdString();
        kavlo::testing::DemoOptions o;
        o.unattended = true;
        demo = kavlo::testing::makeDemoInstallation(tmp.path(), fake->port(), o);
        ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
        here = std::make_unique<kavlo::testing::DemoEnvironment>(demo);
        shiftFile = tmp.file(QStringLiteral("clock-shift"));
        ASSERT_TRUE(setShift(0));
        probeFile = tmp.file(QStringLiteral("grid-shown"));

        QProcessEnvironment shift;
        shift.insert(QStringLiteral("KAVLO_CLOCK_SHIFT_FILE"), shiftFile);
        server = std::make_unique<kavlo::testing::Kavlo3xRun>(demo, tmp.file(QStringLiteral("kavlo3x.out")), shift);
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(fake->waitForConnection(60s)) << "Kavlo3x did not connect";
        ASSERT_TRUE(waitUntil([] { return TSettings::mainrunning(); }, 60s)) << "Kavlo3x shows no presence";
    }

    void TearDown() override {
        if (tool && tool->state() != QProcess::NotRunning) {
            tool->kill();
            tool->waitForFinished(10000);
        }
        if (server) {
            EXPECT_TRUE(server->stop());
        }
    }

    // The machine's clock as the programs see it: the system time plus `ms`.
    bool setShift(std::int64_t ms) {
        QFile f(shiftFile);
        if (!f.open(QIODevice::ReadWrite) || f.write(reinterpret_cast<const char*>(&ms), 8) != 8) return false;
        shift = ms;
        return true;
    }

    QString currentHourFile() const {
        return demo.canFolder + kavlo::testing::can3FileName(clock::now() + double(shift) / 86400000.0);
    }

    // The file the engine wrote last while the clock stands right: the last one by name (the hour
    // may have turned since).
    QString writtenFile() const {
        QStringList names = files::listFolder(demo.canFolder, QStringLiteral("QZ3xCAN*.CAN3"));
        names.sort();
        return names.isEmpty() ? QString() : demo.canFolder + names.back();
    }

    // The tool started from the program folder as a person starts it, its main window shown.
    void startTool() {
        QProcessEnvironment env = demo.processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0:intercept_strndup=0"));
        env.insert(QStringLiteral("KAVLO_CLOCK_SHIFT_FILE"), shiftFile);
        kavlo::testing::addClockShiftPreload(env);
        kavlo::testing::addGridProbe(env, probeFile, QStringLiteral("AdvStringGrid1"));
        tool = std::make_unique<QProcess>();
        tool->setProcessEnvironment(env);
        tool->setWorkingDirectory(demo.programFolder);
        tool->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool->setStandardOutputFile(QProcess::nullDevice());
        tool->start(demo.programFolder + QStringLiteral("QZ3xTracix"), {});
        ASSERT_TRUE(tool->waitForStarted(20000));
        std::vector<DesktopWindow> shown;
        ASSERT_TRUE(waitUntil(
            [&] {
                shown = kavlo::testing::windowsOf(tool->processId());
                return !shown.empty() || tool->state() == QProcess::NotRunning;
            },
            60s));
        ASSERT_FALSE(shown.empty()) << "the debugging tool shows no window";
        window = shown.front();
        ASSERT_TRUE(waitUntil([&] { return now().boxes.count(QStringLiteral("CheckBox1")) > 0; }, 30s))
            << "the probe sees no \"Online\" box";
    }

    GridShown now() const { return kavlo::testing::readGridShown(probeFile).value_or(GridShown{}); }

    // "Online" ticked by a click on it.
    void switchOnFollowMode() {
        const QRect box = now().boxes[QStringLiteral("CheckBox1")].place;
        ASSERT_TRUE(kavlo::testing::clickAt(window, QPoint(box.x() + 8, box.center().y())));
        ASSERT_TRUE(waitUntil([&] { return now().boxes[QStringLiteral("CheckBox1")].ticked; }, 60s)) << "\"Online\" not ticked";
    }

    // The next message to the engine; its counter.
    int send() {
        const int k = ++counter;
        kavlo::testing::Message m;
        m.sender = kSender;
        m.receiver = 0x00FF;
        m.cmd = 250;
        m.data = {kMark0, kMark1, std::uint8_t(k >> 8), std::uint8_t(k & 0xFF)};
        EXPECT_TRUE(fake->send(m));
        return k;
    }

    // The next message through the engine into the hour file; the window shows it as the newest
    // message, once, after the one before it when `afterPrevious`.
    void next(bool afterPrevious) {
        const int k = send();
        GridShown g;
        const bool newest = waitUntil(
            [&] {
                g = now();
                const auto shown = mine(g);
                return !shown.empty() && shown.back().counter == k && shown.back().row == lastFilledRow(g);
            },
            60s);
        ASSERT_TRUE(newest) << "message " << k << " not the newest row:" << describe(g).toStdString();
        // Still so after a few more ticks of follow mode.
        QThread::msleep(700);
        g = now();
        const auto shown = mine(g);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().counter, k) << describe(g).toStdString();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // The row a load starts from counts 0, as the newest row of follow mode does.
            const QString one = shown[i].row == lastFilledRow(g) ? QStringLiteral("0") : QStringLiteral("1");
            EXPECT_EQ(shown[i].run, one) << "message " << shown[i].counter << " in a run:" << describe(g).toStdString();
            // The page walks back through the files by name, so after a clock step earlier-named
            // files' messages stand above later-written ones; none may stand twice.
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NE(shown[j].counter, shown[i].counter) << "shown twice:" << describe(g).toStdString();
            }
        }
        if (afterPrevious) {
            ASSERT_GE(shown.size(), 2u) << describe(g).toStdString();
            EXPECT_EQ(shown[shown.size() - 2].counter, k - 1) << "message " << k - 1 << " missing:" << describe(g).toStdString();
        }
    }

    // `n` messages, the first after the one before it only when `continues`.
    void messages(int n, bool continues) {
        for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(next(continues || i > 0));
    }

    void look(const QString& name) {
        const QString out = qEnvironmentVariable("KAVLO_TEST_OUTPUT");
        if (out.isEmpty() || !QDir().mkpath(out)) return;
        const auto w = kavlo::testing::windowNow(window.id);
        if (w) kavlo::testing::pictureOf(*w).save(out + QStringLiteral("/tracix_follow_") + name + QStringLiteral(".png"));
    }

    kavlo::testing::TempDir tmp;
    std::unique_ptr<FakeController> fake;
    kavlo::testing::DemoInstallation demo;
    std::unique_ptr<kavlo::testing::DemoEnvironment> here;
    std::unique_ptr<kavlo::testing::Kavlo3xRun> server;
    std::unique_ptr<QProcess> tool;
    DesktopWindow window;
    QString shiftFile;
    QString probeFile;
    std::int64_t shift = 0;
    int counter = 0;
};

// Put in the hour file's place as an administrator would: a file made beside it and renamed over
// it (a copy, its first half, or empty), or the file deleted (the engine makes it anew).
enum class Put { Copy, Shorter, Empty, Deleted };
void replace(const QString& path, Put how) {
    const QByteArray was = kavlo::testing::readFile(path);
    ASSERT_FALSE(was.isEmpty()) << path.toStdString();
    if (how == Put::Deleted) {
        ASSERT_EQ(std::remove(QFile::encodeName(path).constData()), 0);
        return;
    }
    const QString beside = path + QStringLiteral(".tmp");
    QFile f(beside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray content = how == Put::Copy      ? was
                               : how == Put::Shorter ? was.left(was.size() / 2 / TQZ3xCAN::RecordSize * TQZ3xCAN::RecordSize)
                                                     : QByteArray();
    ASSERT_EQ(f.write(content), content.size());
    f.close();
    ASSERT_EQ(std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
}

}  // namespace

TEST_F(TracixFollow, FollowsTheFilePutInPlaceAndTheClockSetBackAndRight) {
    // Something logged before the tool starts.
    send();
    send();
    ASSERT_TRUE(waitUntil([&] { return files::fileSize(currentHourFile()).value_or(0) >= 2 * 40; }, 60s));
    ASSERT_NO_FATAL_FAILURE(startTool());
    ASSERT_NO_FATAL_FAILURE(switchOnFollowMode());
    ASSERT_NO_FATAL_FAILURE(messages(3, true));
    look(QStringLiteral("following"));

    struct Step {
        const char* what;
        Put how;
        bool continues;  // the message before the first one is still in the file the engine writes
    };
    for (const Step& s : {Step{"a copy renamed over the hour file", Put::Copy, true},
                          Step{"its first half renamed over it", Put::Shorter, false},
                          Step{"an empty file renamed over it", Put::Empty, false},
                          Step{"the hour file deleted", Put::Deleted, false}}) {
        SCOPED_TRACE(s.what);
        ASSERT_NO_FATAL_FAILURE(replace(writtenFile(), s.how));
        ASSERT_NO_FATAL_FAILURE(messages(3, s.continues));
    }

    // The clock set back: the engine writes the file of the clock's hour.
    for (const auto& [what, ms] : {std::pair{"the clock set back 3 hours", -3 * kHourMs},
                                   std::pair{"the clock set back a year", -kYearMs}}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(setShift(ms));
        ASSERT_NO_FATAL_FAILURE(messages(3, false));
        EXPECT_GT(files::fileSize(currentHourFile()).value_or(0), 0) << "the engine wrote no file of the clock's hour";
    }
    look(QStringLiteral("a_year_back"));

    SCOPED_TRACE("the clock put right");
    ASSERT_TRUE(setShift(0));
    ASSERT_NO_FATAL_FAILURE(messages(3, false));
    look(QStringLiteral("put_right"));
    EXPECT_TRUE(now().boxes[QStringLiteral("CheckBox1")].ticked) << "follow mode ended";
    EXPECT_EQ(tool->state(), QProcess::Running) << "the debugging tool ended";
}
