// Where forms open on a desktop with a window manager that frames them (openbox under Xvfb, see
// testing/with-window-manager): a reopened form keeps its place and outer size, a saved place off
// or larger than the monitor is brought onto it, and a form with no saved place opens centred,
// clear of the launcher bar.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <memory>

#include <csignal>
#include <cstdlib>
#include <sys/types.h>

#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Placement.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using kavlo::TQZ3xBasic;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

const std::initializer_list<const char*> kFolderVars = {"PUBLIC", "ALLUSERSPROFILE"};

// Until the window manager has framed the window and it stands where it was last put.
void settle(QWidget* w) {
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(waitUntil([w] { return kavlo::ui::placementSettled(w); }, 60s)) << "not placed after " << t.elapsed() << " ms";
}

QRect outer(const QWidget* w) { return kavlo::ui::outerGeometry(w); }

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

class FormPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        EnvGuard::set("PUBLIC", tmp.path());
    }
    std::unique_ptr<QWidget> form(const QSize& inner = QSize(600, 400)) {
        auto f = std::make_unique<QWidget>();
        f->setObjectName(QStringLiteral("TMain"));
        f->resize(inner);
        return f;
    }
    void save(int top, int left, int width, int height) {
        kavlo::IniFile ini(basic.inifilename());
        ini.writeInteger(QStringLiteral("TMain"), QStringLiteral("Top"), top);
        ini.writeInteger(QStringLiteral("TMain"), QStringLiteral("Left"), left);
        ini.writeInteger(QStringLiteral("TMain"), QStringLiteral("Width"), width);
        ini.writeInteger(QStringLiteral("TMain"), QStringLiteral("Height"), height);
        ini.writeInteger(QStringLiteral("TMain"), QStringLiteral("WindowsState"), 0);
        ASSERT_TRUE(ini.save());
    }
    // Opens the form as the programs do (restored before it shows, or at its first activation),
    // waits for the window manager and returns its outer rectangle; closing saves it.
    QRect openAndClose(bool restoreWhenShown) {
        auto f = form();
        if (!restoreWhenShown) basic.restoreform(f.get());
        f->show();
        if (restoreWhenShown) {
            settle(f.get());
            basic.restoreform(f.get());
        }
        settle(f.get());
        const QRect r = outer(f.get());
        basic.saveform(f.get());
        f->close();
        return r;
    }

    // The control centre's launcher bar in the top-left corner, on top of everything.
    static std::unique_ptr<QWidget> launcherBar() {
        auto bar = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        bar->setWindowTitle(QStringLiteral("RI3rOvavuDov"));
        bar->setFixedSize(264, 153);
        bar->move(available().topLeft());
        bar->show();
        settle(bar.get());
        // Other windows find it in the window manager's list of windows, which it may update just
        // after it maps the bar.
        waitUntil([&bar] { return kavlo::ui::launcherBarRect() == outer(bar.get()); }, 60s);
        return bar;
    }

    EnvGuard guard{kFolderVars};
    TempDir tmp;
    TQZ3xBasic basic;
};

TEST_F(FormPlaces, AReopenedFormKeepsItsPlaceAndOuterSize) {
    for (const bool whenShown : {false, true}) {
        SCOPED_TRACE(whenShown ? "restored at activation" : "restored before showing");
        save(275, 72, 1400, 800);
        const QRect first = openAndClose(whenShown);
        EXPECT_EQ(first, QRect(72, 275, 1400, 800));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(openAndClose(whenShown), first) << "reopening " << i + 1;
    }
}

TEST_F(FormPlaces, ASavedPlaceIsBroughtOntoTheMonitor) {
    struct Case {
        const char* what;
        int top, left, width, height;
    };
    const Case cases[] = {
        {"taller than any monitor", 100, 100, 800, 999999},
        {"far off the screen and too wide", 32767, 80, 32767, 600},
        {"right part off the screen", 200, 1700, 800, 600},
        {"below the screen", 1060, 100, 800, 600},
    };
    const QRect area = available();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        save(c.top, c.left, c.width, c.height);
        // Placed by the window manager's answer, not by the placer giving up after 100 of its 50 ms
        // ticks: a timer of the same pace in the same loop counts them, whatever the machine's load.
        QTimer pace;
        pace.setInterval(50);
        int ticks = 0;
        QObject::connect(&pace, &QTimer::timeout, [&] { ++ticks; });
        pace.start();
        const QRect r = openAndClose(false);
        pace.stop();
        EXPECT_LT(ticks, 100);
        EXPECT_TRUE(area.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_EQ(r.width(), std::min(c.width, area.width()));
    }
}

TEST_F(FormPlaces, AFormLargerThanItsSavedPlaceStaysWholeOnTheMonitor) {
    // The layout's minimum is taller than the saved outer height: the frame comes on top of it.
    const QRect area = available();
    for (const int top : {32767, area.bottom() - 100}) {
        SCOPED_TRACE(top);
        save(top, 100, 900, 263);
        auto f = form();
        f->setMinimumSize(400, 300);
        basic.restoreform(f.get());
        f->show();
        settle(f.get());
        const QRect r = outer(f.get());
        EXPECT_TRUE(area.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_EQ(f->height(), 300);
    }
}

TEST_F(FormPlaces, AFormWithNoSavedPlaceOpensCentredClearOfTheLauncherBar) {
    kavlo::ui::placeNewWindows();
    const QRect area = available();
    {
        auto f = form();
        basic.restoreform(f.get());
        f->show();
        settle(f.get());
        EXPECT_LE((outer(f.get()).center() - area.center()).manhattanLength(), 4);
    }

    const auto bar = launcherBar();
    ASSERT_EQ(kavlo::ui::launcherBarRect(), outer(bar.get()));

    auto big = form(QSize(1400, 800));
    big->show();
    settle(big.get());
    EXPECT_FALSE(outer(big.get()).intersects(outer(bar.get())));
    EXPECT_TRUE(area.contains(outer(big.get())));

    // A dialog opens over its owner.
    QDialog dialog(big.get());
    dialog.resize(300, 200);
    dialog.show();
    settle(&dialog);
    EXPECT_LE((outer(&dialog).center() - outer(big.get()).center()).manhattanLength(), 4)
        << outer(&dialog).x() << "," << outer(&dialog).y() << " over " << outer(big.get()).x() << "," << outer(big.get()).y() << " " << outer(big.get()).width() << "x" << outer(big.get()).height();
}

TEST_F(FormPlaces, ASavedPlaceUnderTheLauncherBarMovesJustClearOfIt) {
    const QRect area = available();
    const auto bar = launcherBar();
    const QRect b = outer(bar.get());
    struct Case {
        const char* what;
        QRect saved;
        QRect expected;
    };
    const Case cases[] = {
        {"at 0,0 (never shown before)", QRect(0, 0, 600, 400), QRect(0, b.bottom() + 1, 600, 400)},
        {"its left edge under the bar", QRect(240, 20, 600, 400), QRect(b.right() + 1, 20, 600, 400)},
        {"its top under the bar", QRect(200, 120, 600, 400), QRect(200, b.bottom() + 1, 600, 400)},
        {"full height, beside it", QRect(10, 0, 600, area.height()), QRect(b.right() + 1, 0, 600, area.height())},
        {"clear of it", QRect(400, 300, 600, 400), QRect(400, 300, 600, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        save(c.saved.top(), c.saved.left(), c.saved.width(), c.saved.height());
        auto f = form();
        basic.restoreform(f.get());
        f->show();
        settle(f.get());
        EXPECT_EQ(outer(f.get()), c.expected) << outer(f.get()).x() << "," << outer(f.get()).y();
    }
}

// Windows given their place before the launcher bar comes up (the communication monitor during the
// control centre's start) end clear of it whenever they show, before the bar stands or after it:
// one under the bar just below it, one already beside it where it was put. The bar looks at those
// shown before it while they are still being placed (the main thread held a moment after both were
// shown), when a window's rectangle is not yet where it goes.
TEST_F(FormPlaces, WindowsShownAsTheLauncherBarComesUpEndClearOfIt) {
    kavlo::ui::placeNewWindows();
    const QRect a = available();
    struct Case {
        const char* what;
        QRect place;
        QRect expected;
    };
    const Case cases[] = {
        {"under it", QRect(a.topLeft(), QSize(640, 480)), QRect(a.left(), a.top() + 153, 640, 480)},
        {"just beside it", QRect(a.left() + 264, a.top() + 20, 600, 400), QRect(a.left() + 264, a.top() + 20, 600, 400)},
    };
    const auto looked = [](const QWidget* bar) { return bar->findChildren<QTimer*>().isEmpty(); };
    for (int round = 0; round < 6; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(round);
            auto bar = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            bar->setWindowTitle(QStringLiteral("RI3rOvavuDov"));
            bar->setFixedSize(264, 153);
            bar->move(a.topLeft());
            auto f = form();
            kavlo::ui::placeClearOfLauncherBar(f.get(), c.place);
            // The window shows just before the bar, just after it stands or once the bar has looked
            // at the windows shown before it, and the main thread is held while the window manager
            // frames it.
            const int when = round % 3;
            const auto untilLooked = [&] { EXPECT_TRUE(waitUntil([&] { return looked(bar.get()); }, 60s)); };
            if (when == 0) f->show();
            bar->show();
            settle(bar.get());
            if (when == 2) untilLooked();
            if (when != 0) f->show();
            QThread::msleep(100 + 50 * round);
            untilLooked();
            settle(f.get());
            const QRect r = outer(f.get());
            EXPECT_EQ(r, c.expected) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }
}

// A window manager held up while a form is shown (a busy machine) frames it only seconds later,
// after the placement's patience: the form still goes to its place then, and counts as placed.
TEST_F(FormPlaces, AFormFramedLateStillGoesToItsPlace) {
    const char* pid = std::getenv("KAVLO_TEST_WM_PID");
    if (!pid || std::atoi(pid) <= 0) GTEST_SKIP() << "the test desktop names no window manager process";
    const pid_t wm = std::atoi(pid);
    const QRect place(300, 200, 700, 500);
    auto f = form();
    kavlo::ui::setOuterGeometry(f.get(), place);
    ASSERT_EQ(::kill(wm, SIGSTOP), 0);
    struct Resume {
        pid_t p;
        ~Resume() { ::kill(p, SIGCONT); }
    } resume{wm};
    f->show();
    // Past the patience, counted by a timer of the placement's own pace in the same loop.
    QTimer pace;
    pace.setInterval(50);
    int ticks = 0;
    QObject::connect(&pace, &QTimer::timeout, [&ticks] { ++ticks; });
    pace.start();
    ASSERT_TRUE(waitUntil([&ticks] { return ticks >= 150; }, 120s));
    ASSERT_EQ(::kill(wm, SIGCONT), 0);
    settle(f.get());
    EXPECT_EQ(outer(f.get()), place) << outer(f.get()).x() << "," << outer(f.get()).y();
}

}  // namespace
