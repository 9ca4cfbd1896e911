// Where windows open and stay: outer geometry that survives the window manager adding its frame
// late, windows kept on their monitor, and new windows centred clear of the launcher bar.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMargins>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Forms.h"
#include "platform/ui/Placement.h"

namespace kavlo::ui {

namespace {

// The launcher bar's caption: it stays on top and is raised every second, so nothing should open
// beneath it.
constexpr char kLauncherBarCaption[] = "RI3rOvavuDov";

xcb_connection_t* x11() {
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t longs) {
    const auto cookie = xcb_get_property(c, 0, w, prop, type, 0, longs);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!r || r->type == XCB_ATOM_NONE) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

// X gives device pixels; the widgets work in the screen's logical ones.
QRect logical(const QRect& device) {
    const qreal ratio = qGuiApp->devicePixelRatio();
    return QRectF(QPointF(device.topLeft()) / ratio, QSizeF(device.size()) / ratio).toAlignedRect();
}

// Whether the window manager states the frames it puts around windows (_NET_FRAME_EXTENTS).
bool managerStatesFrames(xcb_connection_t* c) {
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const QByteArray list = property(c, rootOf(c), atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list.constData());
    return std::find(atoms, atoms + list.size() / sizeof(xcb_atom_t), extents) != atoms + list.size() / sizeof(xcb_atom_t);
}

// The frame around `form` as the window manager states it, once it has; Qt's own idea of it where
// no window manager states frames. Qt reads the frame while the window manager is still building
// it (a 1x1 frame window, the client not yet inside) and keeps that until the window next moves,
// so its frameGeometry cannot be trusted right after a window is shown.
std::optional<QMargins> knownFrame(const QWidget* form) {
    xcb_connection_t* c = x11();
    const QWindow* w = form->windowHandle();
    if (c && w && w->handle()) {
        const QByteArray e = property(c, xcb_window_t(w->winId()), atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
        if (e.size() == 4 * sizeof(uint32_t)) {
            const auto* v = reinterpret_cast<const uint32_t*>(e.constData());  // left, right, top, bottom
            const QRect m = logical(QRect(int(v[0]), int(v[2]), int(v[1]), int(v[3])));
            return QMargins(m.x(), m.y(), m.width(), m.height());
        }
        if (managerStatesFrames(c)) return std::nullopt;
    }
    const QRect f = form->frameGeometry();
    const QRect g = form->geometry();
    const QMargins qt(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    if (qt.isNull() || qt.left() < 0 || qt.top() < 0 || qt.right() < 0 || qt.bottom() < 0) return std::nullopt;
    return qt;
}

// The window's rectangle as the window system shows it (not Qt's last request); empty while it
// is not on the screen yet (the window manager places a window before it maps it) or unknown.
QRect serverGeometry(const QWidget* form) {
    xcb_connection_t* c = x11();
    const QWindow* w = form->windowHandle();
    if (!c || !w || !w->handle()) return {};
    const auto win = xcb_window_t(w->winId());
    const auto ac = xcb_get_window_attributes(c, win);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(xcb_get_window_attributes_reply(c, ac, nullptr), &std::free);
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return {};
    const auto gc = xcb_get_geometry(c, win);
    const auto tc = xcb_translate_coordinates(c, win, rootOf(c), 0, 0);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(xcb_get_geometry_reply(c, gc, nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(xcb_translate_coordinates_reply(c, tc, nullptr), &std::free);
    return g && t ? logical(QRect(t->dst_x, t->dst_y, g->width, g->height)) : QRect();
}

// Until the window manager has framed the form its frame counts nothing: a size given then is
// the inner size, a centred place is off by half the frame. Once the frame is known the watcher
// puts the form's frame at `outer` and stays until the window system shows it there: a request
// made while the window manager still maps the window can be lost. A form that never gets a frame
// (no window manager) keeps it, idle.
class FrameWatcher : public QObject {
public:
    using Outer = std::function<QRect(const QWidget* form)>;
    // `moving`: while it holds, what `outer` is based on may still move, and `outer` is asked anew.
    FrameWatcher(QWidget* form, Outer outer, std::function<bool()> moving = {})
        : QObject(form), m_form(form), m_outer(std::move(outer)), m_moving(std::move(moving)), m_retry(this) {
        setObjectName(QLatin1String(kName));
        form->installEventFilter(this);
        // Some window managers frame a window without a move or resize that Qt reports.
        m_retry.setInterval(50);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] {
            ++m_ticks;
            check();
        });
        if (form->isVisible()) start();
    }
    // The one of `form`, replaced by a newer placement.
    static void dropFrom(QWidget* form) { delete of(form); }
    static FrameWatcher* of(const QWidget* form) {
        return form->findChild<FrameWatcher*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_form) {
            switch (event->type()) {
                case QEvent::Show:
                    start();
                    [[fallthrough]];
                case QEvent::Move:
                case QEvent::Resize:
                    QMetaObject::invokeMethod(this, [this] { check(); }, Qt::QueuedConnection);
                    break;
                case QEvent::Hide:
                    m_retry.stop();  // a hidden form is framed at its next showing
                    break;
                default: break;
            }
        }
        return false;
    }

private:
    static constexpr const char* kName = "kavlo-frame-watcher";
    // Counted in its own ticks, not in time: a main thread held up for seconds (a busy machine, a
    // long start-up step) must not use up the patience before the window manager was even asked.
    static constexpr int kPatienceTicks = 100;
    static constexpr int kAsks = 5;

    void start() {
        m_ticks = 0;
        m_framed = false;
        m_retry.setInterval(50);
        m_retry.start();
    }
    void check() {
        if (!m_form->isVisible()) {
            m_retry.stop();
            return;
        }
        const std::optional<QMargins> frame = knownFrame(m_form);
        if (!frame) {
            // A window manager held up (a busy machine) frames the form late, and it still goes to
            // its place then: past the patience it is looked for once a second. Where no window
            // manager states frames none comes, and the watcher idles.
            if (m_ticks > kPatienceTicks) {
                xcb_connection_t* c = x11();
                if (c && managerStatesFrames(c))
                    m_retry.setInterval(1000);
                else
                    m_retry.stop();
            }
            return;
        }
        if (!m_framed) {  // the patience counts from here: asking the window manager
            m_framed = true;
            m_ticks = 0;
            m_retry.setInterval(50);
            if (!m_retry.isActive()) m_retry.start();
        }
        if (m_ticks > kPatienceTicks) {
            m_retry.stop();
            if (m_inner.isValid()) deleteLater();  // the window manager keeps it elsewhere
            return;
        }
        if (m_form->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
            done();
            return;
        }
        const bool moving = m_moving && m_moving();
        if (!m_inner.isValid() || moving) {
            const QRect wanted = m_outer(m_form);
            // The form keeps its own limits (a layout's minimum); where that makes it larger than
            // the place it was given on a monitor, the whole frame still stays on that monitor.
            const QRect inner = wanted.marginsRemoved(*frame);
            const QSize size = inner.size().expandedTo(m_form->minimumSize()).boundedTo(m_form->maximumSize());
            QRect outer = QRect(inner.topLeft(), size.expandedTo(QSize(1, 1))).marginsAdded(*frame);
            if (outer.size() != wanted.size()) {
                const QScreen* screen = screenFor(wanted);
                if (screen && screen->availableGeometry().contains(wanted)) outer = keptInside(outer, screen->availableGeometry());
            }
            m_inner = outer.marginsRemoved(*frame);
        }
        if (m_form->geometry() != m_inner) {
            if (++m_asked > kAsks) {
                done();  // the window manager keeps it elsewhere
                return;
            }
            m_form->setGeometry(m_inner);
        } else if (!moving && serverGeometry(m_form) == m_inner) {
            done();
        }
    }
    void done() {
        m_form->removeEventFilter(this);
        m_retry.stop();
        deleteLater();
    }

    QWidget* m_form;
    Outer m_outer;
    std::function<bool()> m_moving;
    QTimer m_retry;
    int m_ticks = 0;  // of m_retry since the form was shown, then since it was framed
    bool m_framed = false;
    QRect m_inner;  // where the frame, once known, puts the form
    int m_asked = 0;
};

// Set on a window at its first showing in this run (by the placer of new windows).
constexpr char kShownProperty[] = "kavlo-shown";

bool isLauncherBar(const QWidget* w) { return w->windowTitle() == QLatin1String(kLauncherBarCaption); }

// A window the dialog belongs to: the widget's parent window, or the window it is transient for.
const QWidget* ownerOf(const QWidget* w) {
    const QWidget* p = w->parentWidget();
    return p && p->window()->isVisible() ? p->window() : nullptr;
}

bool placesItself(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop ||
           type == Qt::SubWindow || type == Qt::ForeignWindow;
}

// Centres each window at its first showing unless it was given a place (a restored position,
// a move by its form).
class NewWindowPlacer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow()) w->setProperty(kShownProperty, true);
        if (!w->isWindow() || placesItself(w) || w->property(kPlaced).toBool()) return false;
        if (isLauncherBar(w)) {  // it is what the others avoid
            clearWhenPlaced(w);
            return false;
        }
        w->setProperty(kPlaced, true);
        if (w->testAttribute(Qt::WA_Moved) || (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return false;
        centreOver(w, ownerOf(w));
        return false;
    }

private:
    static constexpr const char* kPlaced = "kavlo-placed";
    // Ticks, not time: the start-up may hold the main thread for seconds right after the bar shows,
    // and the windows under it must still be moved once it stands.
    static constexpr int kPatienceTicks = 1200;

    // Windows of this program shown before the bar (the communication monitor pops up during the
    // start) move clear of it once it stands where it goes. Each is looked at only once its own
    // placement is done: until then its rectangle is not yet where it goes, and a move from there
    // would put it off by its frame.
    static void clearWhenPlaced(QWidget* bar) {
        auto* timer = new QTimer(bar);
        timer->setInterval(50);
        auto ticks = std::make_shared<int>(0);
        auto pending = std::make_shared<std::optional<std::vector<QPointer<QWidget>>>>();
        QObject::connect(timer, &QTimer::timeout, bar, [bar, timer, ticks, pending] {
            if (!bar->isVisible() || ++*ticks > kPatienceTicks) {
                timer->deleteLater();
                return;
            }
            if (!*pending) {
                if (!placementSettled(bar)) return;
                pending->emplace();
                for (QWidget* t : QApplication::topLevelWidgets())
                    if (t != bar && t->isVisible() && !placesItself(t)) (*pending)->emplace_back(t);
            }
            const QRect b = outerGeometry(bar);
            std::vector<QPointer<QWidget>>& left = **pending;
            for (auto it = left.begin(); it != left.end();) {
                QWidget* t = *it;
                const bool shown = t && t->isVisible() && !(t->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
                if (shown && !placementSettled(t)) {
                    ++it;
                    continue;
                }
                it = left.erase(it);
                if (!shown) continue;
                const QRect outer = outerGeometry(t);
                const QScreen* screen = screenFor(outer);
                const QRect moved = clearOf(outer, b, screen ? screen->availableGeometry() : QRect());
                if (moved != outer) setOuterGeometry(t, moved);
            }
            if (left.empty()) timer->deleteLater();
        });
        timer->start();
    }
};

}  // namespace

namespace {

void putOuter(QWidget* form, const QRect& outer, FrameWatcher::Outer framed) {
    if (!form) return;
    FrameWatcher::dropFrom(form);
    if (!form->isWindow()) {
        form->setGeometry(outer);
        return;
    }
    const std::optional<QMargins> frame = form->isVisible() ? knownFrame(form) : std::nullopt;
    if (frame) {
        form->setGeometry(outer.marginsRemoved(*frame));
    } else {
        // Before the frame is known it counts nothing; the watcher puts it right.
        form->move(outer.topLeft());
        form->resize(std::max(1, outer.width()), std::max(1, outer.height()));
    }
    new FrameWatcher(form, std::move(framed));
}

}  // namespace

void setOuterGeometry(QWidget* form, const QRect& outer) {
    putOuter(form, outer, [outer](const QWidget*) { return outer; });
}

void placeClearOfLauncherBar(QWidget* form, const QRect& outer) {
    // Asked again once the window manager has framed the form: the bar may have come up since
    // (after it stands it moves only the windows already shown).
    putOuter(form, clearOfLauncherBar(form, outer), [outer](const QWidget* f) { return clearOfLauncherBar(f, outer); });
}

void centreOver(QWidget* form, const QWidget* owner) {
    if (!form) return;
    FrameWatcher::dropFrom(form);
    const QPointer<const QWidget> ownerPtr(owner);
    const auto place = [ownerPtr](const QWidget* f) {
        return centredPlace(outerGeometry(f).size(), ownerPtr ? outerGeometry(ownerPtr) : QRect(), launcherBarRect());
    };
    form->move(place(form).topLeft());
    if (form->isWindow()) new FrameWatcher(form, place);
}

void placeBeside(QWidget* form, const QWidget* owner) {
    if (!form || !owner) return;
    FrameWatcher::dropFrom(form);
    const QPointer<const QWidget> ownerPtr(owner);
    const auto place = [ownerPtr](const QWidget* f) {
        const QRect o = ownerPtr ? outerGeometry(ownerPtr) : QRect();
        const QScreen* screen = screenFor(o);
        return clearOfLauncherBar(f, besidePlace(outerGeometry(f).size(), o, screen ? screen->availableGeometry() : QRect()));
    };
    form->move(place(form).topLeft());
    // The owner may itself be on its way to its place (shown a moment before).
    if (form->isWindow()) new FrameWatcher(form, place, [ownerPtr] { return ownerPtr && !placementSettled(ownerPtr); });
}

QRect outerGeometry(const QWidget* form) {
    if (!form) return {};
    if (!form->isWindow() || !form->isVisible()) return form->frameGeometry();
    return form->geometry().marginsAdded(knownFrame(form).value_or(QMargins()));
}

bool hasPlaceOfItsOwn(const QWidget* form) {
    if (!form) return false;
    return form->isVisible() || form->testAttribute(Qt::WA_Moved) || form->property(kShownProperty).toBool();
}

bool placementSettled(const QWidget* form) {
    if (!form || !form->isVisible() || !form->isWindow()) return false;
    if (FrameWatcher::of(form)) return false;
    xcb_connection_t* c = x11();
    if (!c || !form->windowHandle()) return true;
    if (!knownFrame(form) && managerStatesFrames(c)) return false;
    // The window stands where it was last put, and Qt knows it.
    return serverGeometry(form) == form->geometry();
}

QScreen* screenFor(const QRect& outer) {
    QScreen* best = nullptr;
    qint64 most = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(outer);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > most) {
            most = area;
            best = s;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

QRect keptInside(const QRect& outer, const QRect& area) {
    if (area.isEmpty()) return outer;
    QRect r(outer.topLeft(), outer.size().boundedTo(area.size()));
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
    return r;
}

QRect centredPlace(const QSize& outerSize, const QRect& owner, const QRect& keepClear) {
    const QScreen* screen = owner.isEmpty() ? QGuiApplication::primaryScreen() : screenFor(owner);
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QRect around = owner.isEmpty() ? area : owner;
    QRect r(QPoint(), outerSize);
    r.moveCenter(around.center());
    // Wider than the screen (a fixed-size splash on a small one): as much over each side.
    if (!area.isEmpty() && outerSize.width() > area.width()) return QRect(r.left(), keptInside(r, area).top(), r.width(), r.height());
    r = keptInside(r, area);
    if (keepClear.isEmpty() || !r.intersects(keepClear)) return r;
    // Beside the bar, on the side with the most room, as long as the window still fits there.
    const int below = area.bottom() - keepClear.bottom();
    const int above = keepClear.top() - area.top();
    const int right = area.right() - keepClear.right();
    const int left = keepClear.left() - area.left();
    QRect moved = r;
    if (r.height() <= below && (below >= above || r.height() > above)) {
        moved.moveTop(keepClear.bottom() + 1);
    } else if (r.height() <= above) {
        moved.moveBottom(keepClear.top() - 1);
    } else if (r.width() <= right && (right >= left || r.width() > left)) {
        moved.moveLeft(keepClear.right() + 1);
    } else if (r.width() <= left) {
        moved.moveRight(keepClear.left() - 1);
    }
    return keptInside(moved, area);
}

QRect besidePlace(const QSize& outerSize, const QRect& owner, const QRect& area) {
    const QRect right(QPoint(owner.right() + 1, owner.top()), outerSize);
    if (area.isEmpty() || area.contains(right)) return right;
    const QRect left = right.translated(owner.left() - 1 - right.right(), 0);
    if (area.contains(left)) return left;
    return keptInside(right, area);
}

QRect clearOf(const QRect& outer, const QRect& keepClear, const QRect& area) {
    if (keepClear.isEmpty() || !outer.intersects(keepClear)) return outer;
    const QRect candidates[] = {
        outer.translated(0, keepClear.bottom() + 1 - outer.top()),
        outer.translated(keepClear.right() + 1 - outer.left(), 0),
        outer.translated(0, keepClear.top() - 1 - outer.bottom()),
        outer.translated(keepClear.left() - 1 - outer.right(), 0),
    };
    std::optional<QRect> best;
    for (const QRect& c : candidates) {
        if (!area.isEmpty() && !area.contains(c)) continue;
        if (!best || (c.topLeft() - outer.topLeft()).manhattanLength() < (best->topLeft() - outer.topLeft()).manhattanLength())
            best = c;
    }
    return best.value_or(outer);
}

QRect clearOfLauncherBar(const QWidget* form, const QRect& outer) {
    if (!form || isLauncherBar(form)) return outer;
    const QScreen* screen = screenFor(outer);
    return clearOf(outer, launcherBarRect(), screen ? screen->availableGeometry() : QRect());
}

QRect cornerPlace(const QSize& outerSize, const QRect& over, int margin) {
    QRect r(QPoint(), outerSize);
    r.moveBottomRight(over.bottomRight() - QPoint(margin, margin));
    const QScreen* screen = screenFor(over);
    return screen ? keptInside(r, screen->availableGeometry()) : r;
}

QRect launcherBarRect() {
    xcb_connection_t* c = x11();
    if (!c) return {};
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const QByteArray list = property(c, root, clients, XCB_ATOM_WINDOW, 4096);
    const auto* windows = reinterpret_cast<const xcb_window_t*>(list.constData());
    const int count = int(list.size() / sizeof(xcb_window_t));
    for (int i = 0; i < count; ++i) {
        QByteArray name = property(c, windows[i], wmName, utf8, 64);
        if (name.isEmpty()) name = property(c, windows[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 64);
        if (name != kLauncherBarCaption) continue;
        const auto gc = xcb_get_geometry(c, windows[i]);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(xcb_get_geometry_reply(c, gc, nullptr), &std::free);
        if (!g) return {};
        const auto tc = xcb_translate_coordinates(c, windows[i], root, 0, 0);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
            xcb_translate_coordinates_reply(c, tc, nullptr), &std::free);
        if (!t) return {};
        return logical(QRect(t->dst_x, t->dst_y, g->width, g->height));
    }
    return {};
}

void placeNewWindows() {
    static NewWindowPlacer* placer = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (placer || !app) return;
    placer = new NewWindowPlacer;
    placer->setParent(app);
    app->installEventFilter(placer);
}

void startprogram() {
    answerMessagesUnattended();
    placeNewWindows();
}

}  // namespace kavlo::ui
