// The viewer program as installed, on a desktop with a window manager (see
// testing/with-window-manager), driven by clicks and keys as a person drives it: the performance
// statistics' export into a folder that takes no writes says so with the file's name. The folder
// is a read-only bind mount in a mount namespace of the test's own: the test runs itself again
// under `unshare -m` (as root), so no mount of the machine changes.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/Clock.h"
#include "platform/Environment.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/Helpers.h"
#include "testing/RunAllTests.h"
#include "testing/TempDir.h"
#include "testing/TransportScripts.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;

QString outputFolder() {
    const QString dir = envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-history-output"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The spans of columns in rows [top, bottom) of `img` that hold ink (pixels much darker than the
// row's first pixel), with gaps of at least `gap` columns between them.
std::vector<std::pair<int, int>> inkspans(const QImage& img, int top, int bottom, int gap, int from = 0) {
    std::vector<std::pair<int, int>> spans;
    int start = -1, last = -1;
    for (int x = from; x < img.width(); ++x) {
        bool ink = false;
        for (int y = std::max(0, top); y < std::min(bottom, img.height()) && !ink; ++y)
            ink = qGray(img.pixel(x, y)) + 90 < qGray(img.pixel(from, y));
        if (!ink) continue;
        if (start < 0 || x - last > gap) {
            if (start >= 0) spans.emplace_back(start, last);
            start = x;
        }
        last = x;
    }
    if (start >= 0) spans.emplace_back(start, last);
    return spans;
}

// A window of `pid` other than those `known`, once shown.
std::optional<testing::DesktopWindow> another(qint64 pid, const std::vector<std::uint32_t>& known,
                                              std::chrono::milliseconds timeout = 30s) {
    return testing::waitForWindow(
        [&](const testing::DesktopWindow& w) {
            return w.pid == pid && std::find(known.begin(), known.end(), w.id) == known.end();
        },
        timeout);
}

TEST(ViewerOutput, AStatisticsExportThatCannotBeWrittenSaysSo) {
    ASSERT_TRUE(testing::onDesktop());
    if (!envValue("KAVLO_OWN_MOUNTS")) GTEST_SKIP() << "needs a mount namespace of its own (root)";
    testing::TempDir tmp;
    testing::DemoOptions o;
    o.unattended = true;
    const testing::DemoInstallation demo = testing::makeDemoInstallation(tmp.path(), 0, o);
    ASSERT_TRUE(demo.ok()) << demo.error.toStdString();

    // The folder the user picks: mounted read-only over itself, here only.
    const QString readonly = tmp.path() + QStringLiteral("readonly");
    ASSERT_TRUE(QDir().mkpath(readonly));
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--bind"), readonly, readonly}));
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), readonly}));
    {
        QFile probe(readonly + QStringLiteral("/probe"));
        ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the folder takes writes";
    }
    const QString target = readonly + QStringLiteral("/performance.xlsx");
    // The demo's traffic as its history holds it: rounds of transports between the sample
    // installation's stations, a minute apart, over the last hour.
    {
        testing::TransportFileBuilder history;
        TDateTime at = clock::now() - 1.0 / 24;
        for (std::uint32_t round = 0; round < 50; ++round, at += 60.0 / 86400) {
            for (const testing::ExpectedRecord& e : testing::demoRound(round, at).records) {
                transport r = e.rec;
                r.starttime = at;
                r.regtime = at + 2.0 / 86400;
                if (r.flags & fahrtflag::Closed) r.lasttime = at + 30.0 / 86400;
                history.add(r);
            }
        }
        ASSERT_TRUE(history.write(demo.dataFolder + QStringLiteral("JobHist20.qzw")));
    }
    // The viewer's texts come from the ini folder, where the main program puts them.
    QFile::copy(demo.programFolder + QStringLiteral("qz3xlanguage.qzw"), demo.iniFolder + QStringLiteral("qz3xlanguage.qzw"));

    QProcessEnvironment env = demo.programEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":intercept_strndup=0"));
    env.remove(QStringLiteral("KAVLO_MESSAGE_LOG"));  // the viewer's message boxes on the screen
    QProcess bar;
    bar.setProcessEnvironment(env);
    bar.start(testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("300")});
    ASSERT_TRUE(bar.waitForReadyRead(60000));
    ASSERT_TRUE(bar.readAllStandardOutput().startsWith("ready"));

    QProcess viewer;
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(demo.programFolder + QStringLiteral("QZ3xHistory"), {});
    ASSERT_TRUE(viewer.waitForStarted(20000));
    const auto main = testing::waitForWindow([&](const testing::DesktopWindow& w) { return w.pid == viewer.processId(); }, 60s);
    ASSERT_TRUE(main) << "no window";
    QThread::msleep(4000);  // mapped, placed, painted, the first page in
    // The menu bar's second title is "Statistics"; its third entry the performance statistics.
    // A busy machine may paint the bar later than that: its titles are looked for until they show.
    QImage picture;
    std::vector<std::pair<int, int>> titles;
    testing::waitUntil(
        [&] {
            picture = QGuiApplication::primaryScreen()->grabWindow(main->id).toImage();
            titles = inkspans(picture.copy(0, 0, picture.width() / 2, 28), 3, 22, 9, 1);
            return titles.size() >= 2;
        },
        60s);
    picture.save(outputFolder() + QStringLiteral("viewer.png"));
    // The first page, with the history's first record (a person looks at the picture).
    ASSERT_TRUE(testing::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(main->id)}));
    for (int i = 0; i < 30; ++i) {
        testing::xdotool({QStringLiteral("key"), QStringLiteral("Prior")});
        QThread::msleep(250);
    }
    QThread::msleep(2000);
    QGuiApplication::primaryScreen()->grabWindow(main->id).save(outputFolder() + QStringLiteral("viewer-first-page.png"));

    ASSERT_GE(titles.size(), 2u);
    // The keys go to the menu once it is open: it drops over the screen below its title, where the
    // window stands now (it may have been moved since it was first seen).
    const auto mainNow = testing::windowNow(main->id);
    ASSERT_TRUE(mainNow) << "the window went";
    const QRect below(mainNow->client.x() + titles[1].first, mainNow->client.y() + 32, 100, 40);
    const auto screenbelow = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(0, below.x(), below.y(), below.width(), below.height()).toImage();
    };
    const QImage closed = screenbelow();
    ASSERT_TRUE(testing::clickAt(*main, QPoint((titles[1].first + titles[1].second) / 2, 12)));
    ASSERT_TRUE(testing::waitUntil([&] { return screenbelow() != closed; }, 30s)) << "the menu did not open";
    QThread::msleep(500);
    ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
                                  QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                                  QStringLiteral("Return")}));
    const auto form = testing::waitForWindow(
        [&](const testing::DesktopWindow& w) { return w.pid == viewer.processId() && w.title.startsWith(QStringLiteral("Performance")); },
        30s);
    ASSERT_TRUE(form) << "no performance statistics";
    QThread::msleep(1000);

    // "Export", between "Print" and "Close" at the bottom right, once the buttons are painted.
    QImage dialog;
    std::vector<std::pair<int, int>> words;
    testing::waitUntil(
        [&] {
            dialog = QGuiApplication::primaryScreen()->grabWindow(form->id).toImage();
            words.clear();
            for (const auto& s : inkspans(dialog, dialog.height() - 30, dialog.height() - 14, 5, dialog.width() / 2))
                if (s.second - s.first >= 12) words.push_back(s);
            return words.size() >= 3;
        },
        60s);
    dialog.save(outputFolder() + QStringLiteral("performance.png"));
    const int h = dialog.height();
    ASSERT_GE(words.size(), 3u);
    const auto exportword = words[words.size() - 2];
    ASSERT_TRUE(testing::clickAt(*form, QPoint((exportword.first + exportword.second) / 2, h - 22)));
    const auto save = another(viewer.processId(), {main->id, form->id});
    ASSERT_TRUE(save) << "no file dialog";
    QThread::msleep(1000);
    QGuiApplication::primaryScreen()->grabWindow(save->id).save(outputFolder() + QStringLiteral("save.png"));
    // The file name field has the focus: the whole path, and Return.
    ASSERT_TRUE(testing::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(save->id)}));
    ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(testing::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), target}));
    QThread::msleep(500);
    QGuiApplication::primaryScreen()->grabWindow(save->id).save(outputFolder() + QStringLiteral("save-typed.png"));
    ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

    // The message, seen: its caption, its picture.
    const auto message = testing::waitForWindow(
        [&](const testing::DesktopWindow& w) { return w.pid == viewer.processId() && w.title == QStringLiteral("Kavlo Export"); },
        30s);
    if (!message) QGuiApplication::primaryScreen()->grabWindow(0).save(outputFolder() + QStringLiteral("screen.png"));
    ASSERT_TRUE(message) << "the failed export said nothing";
    QThread::msleep(800);
    testing::pictureOf(*message).save(outputFolder() + QStringLiteral("cannot-write.png"));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_GT(message->client.width(), 200);  // the text with the name, not an empty box

    ASSERT_TRUE(testing::typeInto(*message, {QStringLiteral("Return")}));
    ASSERT_TRUE(testing::waitUntil([&] { return !testing::windowNow(message->id); }, 60s));
    ASSERT_TRUE(testing::typeInto(*form, {QStringLiteral("Escape")}));
    QThread::msleep(500);
    for (int i = 0; i < 20 && viewer.state() != QProcess::NotRunning; ++i) {
        for (const testing::DesktopWindow& w : testing::windowsOf(viewer.processId())) testing::closeWindow(w.id);
        viewer.waitForFinished(1500);
    }
    if (viewer.state() != QProcess::NotRunning) viewer.kill();
    viewer.waitForFinished(5000);
    bar.kill();
    bar.waitForFinished(5000);
    run(QStringLiteral("umount"), {readonly});
}

}  // namespace
}  // namespace kavlo::history

// The test takes a mount namespace of its own where the machine allows it (root); elsewhere its
// test skips with the reason.
int main(int argc, char** argv) {
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        ::setenv("KAVLO_OWN_MOUNTS", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return kavlo::testing::runAllTests();
}
