/*
 * Reads the X server's managed windows through Qt's own xcb connection and drives them with the
 * xdotool program. Window ids come from the window manager's stacking list; each is turned into a
 * snapshot of process, title, client and frame rectangles, and the waiting functions poll such
 * snapshots until one fits. A snapshot ages, so clicks and pictures look the window up again by
 * its id first. Nothing is kept between calls. stacksAbove and closeWindow expect a connection,
 * which onDesktop tells.
 */
#include "testing/DesktopWindows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "testing/Helpers.h"

namespace kavlo::testing {

namespace {

// Null without a QGuiApplication or on another platform than xcb. The connection belongs to Qt and
// must not be closed here.
xcb_connection_t* x() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(x())).data->root; }

xcb_atom_t atom(const char* name) {
    // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back just
    // when the request fails.
    const auto cookie = xcb_intern_atom(x(), 0, static_cast<uint16_t>(std::strlen(name)), name);
    // xcb hands out replies from malloc that the caller must free, hence the deleter here and
    // below.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(xcb_intern_atom_reply(x(), cookie, nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    // The length counts 32-bit units: 4096 of them are 16384 bytes, and a longer value is cut
    // there.
    const auto cookie = xcb_get_property(x(), 0, w, prop, type, 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(xcb_get_property_reply(x(), cookie, nullptr), &std::free);
    // A property that is not set has type NONE. One of another type than asked for comes with no
    // value bytes, so it ends up empty as well.
    if (!r || r->type == XCB_ATOM_NONE) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

std::vector<xcb_window_t> stacking() {
    const QByteArray list = property(root(), atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    const auto* ids = reinterpret_cast<const xcb_window_t*>(list.constData());
    // xcb packs 32-bit property items into four bytes each, so 12 bytes are three windows. An
    // empty property gives an empty list.
    return {ids, ids + list.size() / sizeof(xcb_window_t)};
}

qint64 pidOf(xcb_window_t id) {
    const QByteArray p = property(id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // 0 stands for "not stated", since not every program sets the property.
    return p.size() == 4 ? qint64(*reinterpret_cast<const uint32_t*>(p.constData())) : 0;
}

std::optional<DesktopWindow> describe(xcb_window_t id) {
    const auto ac = xcb_get_window_attributes(x(), id);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
        xcb_get_window_attributes_reply(x(), ac, nullptr), &std::free);
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    const auto gc = xcb_get_geometry(x(), id);
    // The geometry's own x and y count from the parent, which is often the window manager's frame;
    // translating the point 0,0 gives the place on the root window.
    const auto tc = xcb_translate_coordinates(x(), id, root(), 0, 0);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(xcb_get_geometry_reply(x(), gc, nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
        xcb_translate_coordinates_reply(x(), tc, nullptr), &std::free);
    // The window can vanish between the first answer and these two.
    if (!g || !t) return std::nullopt;
    DesktopWindow w;
    w.id = id;
    w.pid = pidOf(id);
    w.title = QString::fromUtf8(property(id, atom("_NET_WM_NAME"), atom("UTF8_STRING")));
    // Older programs set just the Latin-1 name.
    if (w.title.isEmpty()) w.title = QString::fromLatin1(property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    w.client = QRect(t->dst_x, t->dst_y, g->width, g->height);
    w.frame = w.client;
    const QByteArray e = property(id, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (e.size() == 4 * sizeof(uint32_t)) {
        const auto* v = reinterpret_cast<const uint32_t*>(e.constData());  // left, right, top, bottom
        // A 400x300 client at 100,130 with extents 2,2,28,2 gives a frame at 98,102 of 404x330.
        // Without the property the frame equals the client.
        w.frame = w.client.adjusted(-int(v[0]), -int(v[2]), int(v[1]), int(v[3]));
    }
    return w;
}

}  // namespace

bool onDesktop() { return QGuiApplication::platformName() == QLatin1String("xcb") && x(); }

std::vector<DesktopWindow> desktopWindows(qint64 pid) {
    std::vector<DesktopWindow> out;
    if (!x()) return out;
    for (const xcb_window_t id : stacking()) {
        if (auto w = describe(id); w && (pid == 0 || w->pid == pid)) out.push_back(*w);
    }
    return out;
}

std::vector<DesktopWindow> windowsOf(qint64 pid) {
    std::vector<DesktopWindow> out = desktopWindows(pid);
    // Windows of equal area keep their stacking order, lower first. The product is taken in 64
    // bits so that it cannot overflow int.
    std::stable_sort(out.begin(), out.end(), [](const DesktopWindow& a, const DesktopWindow& b) {
        return qint64(a.client.width()) * a.client.height() > qint64(b.client.width()) * b.client.height();
    });
    return out;
}

std::optional<DesktopWindow> waitForWindow(const std::function<bool(const DesktopWindow&)>& which,
                                           std::chrono::milliseconds timeout) {
    std::optional<DesktopWindow> found;
    waitUntil(
        [&] {
            // Of several fitting windows the lowest in the stack is taken.
            for (const DesktopWindow& w : desktopWindows())
                if (which(w)) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

std::optional<DesktopWindow> waitForWindowTitled(const QString& title, std::chrono::milliseconds timeout) {
    return waitForWindow([&](const DesktopWindow& w) { return w.title == title; }, timeout);
}

std::optional<DesktopWindow> windowNow(std::uint32_t id) { return x() ? describe(id) : std::nullopt; }

DesktopWindow settled(const DesktopWindow& w) {
    using namespace std::chrono_literals;
    DesktopWindow last = w;
    // Starting the clock here means that a window which never moves is watched for 300 ms too.
    auto moved = std::chrono::steady_clock::now();
    waitUntil(
        [&] {
            const auto now = windowNow(w.id);
            if (!now) return true;
            // Any change restarts the 300 ms. A window that keeps moving is given back as last
            // seen after 20 s.
            if (now->frame != last.frame || now->client != last.client) moved = std::chrono::steady_clock::now();
            last = *now;
            return std::chrono::steady_clock::now() - moved >= 300ms;
        },
        20s);
    return last;
}

bool stacksAbove(std::uint32_t upper, std::uint32_t lower) {
    const std::vector<xcb_window_t> order = stacking();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    // The list runs bottom to top, so the later position is the higher window. If either is not
    // listed the answer is false.
    return u != order.end() && l != order.end() && u > l;
}

void closeWindow(std::uint32_t id) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = id;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(x(), 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    // Without the flush the event could stay in xcb's buffer.
    xcb_flush(x());
}

bool xdotool(const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForStarted(10000)) return false;
    // A hanging xdotool is killed after 20 s and reaped, so the test goes on with a failure.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool clickAt(const DesktopWindow& w, QPoint client, int button) {
    const QString id = QString::number(w.id);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    QThread::msleep(100);
    // Where the window stands now: `w` may have been seen before the window manager or the
    // program itself moved it (framed, placed clear of the launcher bar).
    const auto now = windowNow(w.id);
    if (!now) return false;
    // With the client area at 50,80 the point 10,5 becomes 60,85 on the screen.
    const QPoint at = now->client.topLeft() + client;
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y())}) &&
           xdotool({QStringLiteral("click"), QString::number(button)});
}

std::optional<DesktopWindow> clickUntilShown(const DesktopWindow& w, QPoint client,
                                             const std::function<bool(const DesktopWindow&)>& which,
                                             std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // The target may get several clicks, so it must bear being clicked again. The time is
        // checked before each click, so the last wait may end after `timeout`.
        if (!clickAt(w, client)) return std::nullopt;
        if (auto shown = waitForWindow(which, std::chrono::seconds(5))) return shown;
    }
    return std::nullopt;
}

bool typeInto(const DesktopWindow& w, const QStringList& keys) {
    const QString id = QString::number(w.id);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    QThread::msleep(100);
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys);
}

QImage pictureOf(const DesktopWindow& w) {
    QCoreApplication::processEvents();
    // A window as it stands now (it may have moved since `w` was seen); a rectangle of the screen
    // (no window) as given.
    const auto now = w.id ? windowNow(w.id) : std::nullopt;
    const QRect f = now ? now->frame : w.frame;
    // Window 0 is the whole screen, so whatever covers the rectangle is in the picture too.
    return QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height()).toImage();
}

}  // namespace kavlo::testing
