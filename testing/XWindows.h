#pragma once
// The X side of the tests that run programs on a desktop with a window manager (see
// testing/with-window-manager): the windows the window manager manages for a process, and its
// close button. The test's own QGuiApplication must run on xcb; link PkgConfig::XCB.

#include <QByteArray>
#include <QGuiApplication>
#include <QSize>
#include <QString>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kavlo::testing::x11 {

inline xcb_connection_t* x() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

inline xcb_atom_t atom(const char* name) {
    const auto cookie = xcb_intern_atom(x(), 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(xcb_intern_atom_reply(x(), cookie, nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

inline QByteArray property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    const auto cookie = xcb_get_property(x(), 0, w, prop, type, 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(xcb_get_property_reply(x(), cookie, nullptr), &std::free);
    if (!r || r->type == XCB_ATOM_NONE) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

struct Window {
    xcb_window_t id = 0;
    QString title;
    QSize size;
};

// The mapped windows the window manager manages for `pid`, largest first.
inline std::vector<Window> windowsOf(qint64 pid) {
    std::vector<Window> out;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x())).data->root;
    const QByteArray list = property(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    const auto* ids = reinterpret_cast<const xcb_window_t*>(list.constData());
    for (int i = 0; i < int(list.size() / sizeof(xcb_window_t)); ++i) {
        const QByteArray p = property(ids[i], atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        if (p.size() != 4 || *reinterpret_cast<const uint32_t*>(p.constData()) != uint32_t(pid)) continue;
        const auto ac = xcb_get_window_attributes(x(), ids[i]);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
            xcb_get_window_attributes_reply(x(), ac, nullptr), &std::free);
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const auto gc = xcb_get_geometry(x(), ids[i]);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(xcb_get_geometry_reply(x(), gc, nullptr), &std::free);
        if (!g) continue;
        out.push_back({ids[i], QString::fromUtf8(property(ids[i], atom("_NET_WM_NAME"), atom("UTF8_STRING"))),
                       QSize(g->width, g->height)});
    }
    std::sort(out.begin(), out.end(), [](const Window& a, const Window& b) {
        return a.size.width() * a.size.height() > b.size.width() * b.size.height();
    });
    return out;
}

// What the window manager's close button does: WM_DELETE_WINDOW to the window.
inline void closeWindow(xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x(), 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(x());
}

}  // namespace kavlo::testing::x11
