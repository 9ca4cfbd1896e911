#pragma once
// The program windows on a test's desktop as the window system shows them (an X display with a
// window manager, see testing/with-window-manager), and the input a person gives them: where each
// window and its frame stand, which is in front, a click or a key through xdotool, the close button.
// Needs the test's QGuiApplication on the xcb platform.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kavlo::testing {

struct DesktopWindow {
    std::uint32_t id = 0;  // the client window
    qint64 pid = 0;        // of the program that shows it (_NET_WM_PID)
    QString title;
    QRect client;  // on the root window
    QRect frame;   // the client with the frame the window manager states (_NET_FRAME_EXTENTS)
};

// Whether the test runs on an X display (the xcb platform).
bool onDesktop();

// The mapped windows the window manager manages, bottom to top; of `pid` only unless it is 0.
std::vector<DesktopWindow> desktopWindows(qint64 pid = 0);
// Those of `pid`, largest first.
std::vector<DesktopWindow> windowsOf(qint64 pid);
// The first managed, mapped window whose title is `title` (of any process), once one is shown.
std::optional<DesktopWindow> waitForWindow(const std::function<bool(const DesktopWindow&)>& which,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
std::optional<DesktopWindow> waitForWindowTitled(const QString& title,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The window as it stands now; empty once it is gone or unmapped.
std::optional<DesktopWindow> windowNow(std::uint32_t id);
// The window once it stands still (the window manager has framed and placed it, the program has
// put it where it goes), as it stands then: still for a while, not for a few looks, since a program
// held up by a busy machine moves its window late. The last seen when it is gone.
DesktopWindow settled(const DesktopWindow& w);
// Whether window `upper` stands above window `lower` in the window manager's stacking order.
bool stacksAbove(std::uint32_t upper, std::uint32_t lower);

// What the window manager's close button does: WM_DELETE_WINDOW to the window.
void closeWindow(std::uint32_t id);
// xdotool with `arguments`; true when it ended with exit code 0.
bool xdotool(const QStringList& arguments);
// A click of `button` (1 left, 3 right) at `client` inside the window where it stands at the click,
// as a person clicks it: the window comes to the front, the pointer moves there, the button goes
// down and up. False when the window is gone.
bool clickAt(const DesktopWindow& w, QPoint client, int button = 1);
// Clicks as clickAt, again every few seconds, until a window `which` shows (a busy machine may not
// yet have drawn or laid out what the click aims at); that window, none within `timeout`.
std::optional<DesktopWindow> clickUntilShown(const DesktopWindow& w, QPoint client,
                                             const std::function<bool(const DesktopWindow&)>& which,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
// `keys` (xdotool key names, "F12") typed into the window, which gets the focus first.
bool typeInto(const DesktopWindow& w, const QStringList& keys);
// The window's picture with its frame where it stands now, as the screen shows it (`w.frame` of
// the screen when `w.id` is 0).
QImage pictureOf(const DesktopWindow& w);

}  // namespace kavlo::testing
