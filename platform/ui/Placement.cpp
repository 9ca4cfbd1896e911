// Where windows open and stay: outer geometry that survives the window manager adding its frame
// late, windows kept on their monitor, and new windows centred clear of the launcher bar.

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/ui/Forms.h"

namespace kavlo::ui {

namespace {

// The launcher bar's caption: it stays on top and is raised every second, so nothing should open
// beneath it.
constexpr char kLauncherBarCaption[] = "RI3rOvavuDov";

QSize frameExtra(const QWidget* form) {
    return form->frameGeometry().size() - form->geometry().size();
}

// Until the window manager has framed the form its frame counts nothing: a size given then is
// the inner size, a centred place is off by half the frame. Once the frame is known `framed` puts
// the form where it was meant to be, and the watcher goes. A form that never gets a frame
// (borderless, no window manager) keeps it, idle.
class FrameWatcher : public QObject {
public:
    using Framed = std::function<void(QWidget* form, QSize extra)>;
    FrameWatcher(QWidget* form, Framed framed) : QObject(form), m_form(form), m_framed(std::move(framed)) {
        setObjectName(QLatin1String(kName));
        form->installEventFilter(this);
        // Some window managers frame a window without a move or resize that Qt reports.
        m_retry.setInterval(50);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] { check(); });
        if (form->isVisible()) m_retry.start();
    }
    // The one of `form`, replaced by a newer placement.
    static void dropFrom(QWidget* form) {
        delete form->findChild<FrameWatcher*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_form) {
            switch (event->type()) {
                case QEvent::Show:
                    m_tries = 0;
                    m_retry.start();
                    [[fallthrough]];
                case QEvent::Move:
                case QEvent::Resize:
                    QMetaObject::invokeMethod(this, [this] { check(); }, Qt::QueuedConnection);
                    break;
                default: break;
            }
        }
        return false;
    }

private:
    static constexpr const char* kName = "kavlo-frame-watcher";

    void check() {
        if (!m_form->isVisible()) return;
        if (++m_tries > 40) m_retry.stop();
        const QSize extra = frameExtra(m_form);
        if (extra.isEmpty()) return;
        m_form->removeEventFilter(this);
        m_retry.stop();
        if (!(m_form->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            m_framed(m_form, extra);
        deleteLater();
    }

    QWidget* m_form;
    Framed m_framed;
    QTimer m_retry;
    int m_tries = 0;
};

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
        if (!w->isWindow() || placesItself(w) || w->property(kPlaced).toBool()) return false;
        if (w->windowTitle() == QLatin1String(kLauncherBarCaption)) return false;  // it is what the others avoid
        w->setProperty(kPlaced, true);
        if (w->testAttribute(Qt::WA_Moved) || (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return false;
        centreOver(w, ownerOf(w));
        return false;
    }

private:
    static constexpr const char* kPlaced = "kavlo-placed";
};

}  // namespace

void setOuterGeometry(QWidget* form, const QRect& outer) {
    if (!form) return;
    FrameWatcher::dropFrom(form);
    const QSize extra = frameExtra(form);
    form->move(outer.topLeft());
    form->resize(std::max(1, outer.width() - extra.width()), std::max(1, outer.height() - extra.height()));
    if (!extra.isEmpty() || !form->isWindow()) return;
    new FrameWatcher(form, [outer](QWidget* f, QSize framed) {
        f->resize(std::max(1, outer.width() - framed.width()), std::max(1, outer.height() - framed.height()));
        f->move(outer.topLeft());
    });
}

void centreOver(QWidget* form, const QWidget* owner) {
    FrameWatcher::dropFrom(form);
    const auto place = [owner = QPointer<const QWidget>(owner)](QWidget* f) {
        const QRect over = owner ? owner->frameGeometry() : QRect();
        f->move(centredPlace(f->frameGeometry().size(), over, launcherBarRect()).topLeft());
    };
    place(form);
    if (form->isWindow() && frameExtra(form).isEmpty())
        new FrameWatcher(form, [place](QWidget* f, QSize) { place(f); });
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

QRect launcherBarRect() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    if (!it.rem) return {};
    const xcb_window_t root = it.data->root;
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
        // X gives device pixels; the widgets work in the screen's logical ones.
        const qreal ratio = qGuiApp->devicePixelRatio();
        const QRect device(t->dst_x, t->dst_y, g->width, g->height);
        return QRectF(QPointF(device.topLeft()) / ratio, QSizeF(device.size()) / ratio).toAlignedRect();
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
