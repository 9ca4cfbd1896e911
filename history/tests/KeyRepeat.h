#pragma once
// xdotool presses a key and lets it go in two steps. A busy machine that does not run it in
// between holds the key down long enough for the display to repeat it, and a date typed then
// reads otherwise ("17 Deec"): the keys typed into the test's own display (testing/
// with-window-manager) are not repeated.

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace kavlo::history::tests {

// Whether the display now repeats no key.
inline bool norepeat() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const std::uint32_t off = XCB_AUTO_REPEAT_MODE_OFF;
    xcb_generic_error_t* e = xcb_request_check(c, xcb_change_keyboard_control_checked(c, XCB_KB_AUTO_REPEAT_MODE, &off));
    const bool ok = e == nullptr;
    std::free(e);
    return ok;
}

}  // namespace kavlo::history::tests
