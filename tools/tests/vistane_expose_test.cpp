// The 3D view under Xvfb on the sample installation: a window that stood over the view and goes
// away leaves the view to draw its scene there anew at once, not to put back a frame it composed
// before; its own pad moving off or hiding draws it also where no expose comes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "shared/QZ30QZFE.h"
#include "tools/Gfx30Frontend.h"
#include "tools/Gfx30Main.h"
#include "tools/tests/ToolRig.h"

using namespace kavlo;
using namespace kavlo::vistane;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// The frames the view draws while `during` runs and the events that follow it are handled.
long framesAround(TMain& main, const std::function<void()>& during) {
    const long before = main.frames();
    during();
    waitUntil([&] { return main.frames() > before; }, 10s);
    return main.frames() - before;
}

}  // namespace

TEST(VistaneExpose, WhatAnotherWindowUncoversIsDrawnAnew) {
    kavlo::testing::ToolRig rig;
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(rig.holdLauncher());
    TQZFE fe;
    QZFE = &fe;
    fe.init(rig.inst.dataFolder, 1);
    fe.createstatusfiles();
    {
        QFile queue(rig.inst.canFolder + QStringLiteral("QZ20SendCAN") +
                    QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("0000.CAN"));
        ASSERT_TRUE(queue.open(QIODevice::WriteOnly));
    }
    TSettings settings;
    auto main = std::make_unique<TMain>(settings);
    Main = main.get();
    auto front = std::make_unique<TGfxFront>(main.get());
    GfxFront = front.get();
    auto purge = std::make_unique<history::TGfxPurge>();
    history::GfxPurge = purge.get();
    auto status = std::make_unique<history::TGfxStatus>();
    history::GfxStatus = status.get();
    main->show();
    ASSERT_TRUE(waitUntil([&] { return main->glready() && main->Poller.isActive(); }, 20s));
    ASSERT_TRUE(main->windowHandle() && main->windowHandle()->isExposed());
    // The view at rest: nothing changes, nothing is drawn (the polls find no new state).
    ASSERT_TRUE(waitUntil(
        [&] {
            const long n = main->frames();
            QApplication::processEvents();
            QThread::msleep(1500);
            QApplication::processEvents();
            return main->frames() == n;
        },
        30s))
        << "the view keeps drawing";

    // A window over the middle of the view, then gone: the view draws what it uncovered.
    QWidget cover(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setGeometry(QRect(main->mapToGlobal(QPoint(300, 200)), QSize(300, 200)));
    EXPECT_GT(framesAround(*main, [&] {
                  cover.show();
                  waitUntil([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); }, 10s);
                  QApplication::processEvents();
                  cover.hide();
              }),
              0)
        << "the uncovered part shows the frame from before";
    // And the view rests again: an expose costs a frame, not a stream of them. Its events run
    // throughout, so what a busy machine delivers late is drawn before the count, and the polls
    // run while it is watched.
    waitUntil([] { return false; }, 1500ms);
    const long settled = main->frames();
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(main->frames(), settled);

    // Where a compositing desktop sends no expose, the pad moving off or hiding still draws the
    // view: the exposes and paints of the view's window are kept from it here.
    struct NoExpose : QObject {
        QWindow* view;
        explicit NoExpose(QWindow* w) : view(w) {}
        bool eventFilter(QObject* watched, QEvent* e) override {
            return watched == view && (e->type() == QEvent::Expose || e->type() == QEvent::Paint);
        }
    } noExpose(main->windowHandle());
    qApp->installEventFilter(&noExpose);  // the last filter installed sees the events first
    if (!front->isVisible()) front->show();
    ASSERT_TRUE(waitUntil([&] { return front->windowHandle() && front->windowHandle()->isExposed(); }, 10s));
    QThread::msleep(500);
    QApplication::processEvents();
    EXPECT_GT(framesAround(*main, [&] { front->move(front->pos() - QPoint(200, 150)); }), 0)
        << "the pad moved off and the view did not draw";
    EXPECT_GT(framesAround(*main, [&] { front->hide(); }), 0) << "the pad hidden and the view did not draw";
    qApp->removeEventFilter(&noExpose);

    history::GfxStatus = nullptr;
    history::GfxPurge = nullptr;
    GfxFront = nullptr;
    status.reset();
    purge.reset();
    front.reset();
    main.reset();
    Main = nullptr;
    fe.shutdown();
    QZFE = nullptr;
}
