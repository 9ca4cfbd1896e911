#pragma once
// The windows of other processes as the window manager of the test's display (see
// testing/with-window-manager) manages them, and their close button. Needs a QGuiApplication on
// the xcb platform.

#include <QSize>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <vector>

namespace kavlo::testing {

struct X11Window {
    std::uint32_t id = 0;
    QString title;
    QSize size;
};

// Whether the application runs on an X display (false offscreen).
bool onX11();
// The mapped windows the window manager manages for `pid`, largest first.
std::vector<X11Window> windowsOf(qint64 pid);
// What the window manager's close button does: WM_DELETE_WINDOW to the window.
void closeWindow(std::uint32_t window);

}  // namespace kavlo::testing
