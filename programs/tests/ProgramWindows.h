#pragma once
// Programs from the program folder on a desktop with a window manager (see
// testing/with-window-manager), as a person meets them: their windows as the window manager lists
// them, a picture of the largest, and their end as a person ends them (the tools when the launcher
// bar goes, the others by their window's close button, the file manager by itself).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Environment.h"
#include "testing/Helpers.h"

namespace kavlo::testing::desktop {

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

enum class Ends { WithTheBar, ByItsCloseButton, ByItself };

struct Program {
    const char* name;
    QStringList arguments;
    Ends ends;
};

// Every program beside the control centre, in the order a test starts them.
inline std::vector<Program> toolsAsInstalled() {
    return {
        {"QZ3xHistory", {}, Ends::WithTheBar},
        {"QZ3xSetupEd", {}, Ends::WithTheBar},
        {"QZ3xProgrammer", {}, Ends::WithTheBar},
        {"QZ3xFCCDisplay", {}, Ends::WithTheBar},
        {"QZ3xTracix", {}, Ends::WithTheBar},
        {"QZ3xVistane", {}, Ends::WithTheBar},
        {"QZ20StationPanel", {}, Ends::ByItsCloseButton},
        {"QZ3xFileManager", {}, Ends::ByItself},
        {"QZ3xLanguageTool", {}, Ends::ByItsCloseButton},
        {"QZ3xRelaunch", {}, Ends::ByItsCloseButton},
    };
}

struct Running {
    const Program* program;
    std::unique_ptr<QProcess> process;
};

// `KAVLO_TEST_OUTPUT`, else a folder of the temporary folder; ends with "/".
inline QString outputFolder(const char* fallback) {
    const QString dir = envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QLatin1Char('/') + QLatin1String(fallback));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

// Programs started from one folder with one environment; what went wrong is collected in
// `failures`, each naming its program.
class Desktop {
public:
    Desktop(QString programFolder, QProcessEnvironment env, QString scratch, QString pictures)
        : m_folder(std::move(programFolder)), m_env(std::move(env)), m_scratch(std::move(scratch)),
          m_pictures(std::move(pictures)) {
        m_running.reserve(64);  // references handed out stay valid
    }

    QStringList failures;

    Running& start(const Program& p, const QString& folder = {}) {
        auto proc = std::make_unique<QProcess>();
        proc->setProcessEnvironment(m_env);
        const QString from = folder.isEmpty() ? m_folder : folder;
        proc->setWorkingDirectory(from);
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc->setStandardOutputFile(m_scratch + QString::fromLatin1(p.name) + QStringLiteral(".out"));
        proc->start(from + QString::fromLatin1(p.name), p.arguments);
        if (!proc->waitForStarted(20000)) failures << QString::fromLatin1(p.name) + QStringLiteral(" did not start");
        m_running.push_back({&p, std::move(proc)});
        return m_running.back();
    }

    // Its largest window once shown and painted; its picture is saved as <prefix><name>.png.
    std::vector<Window> picture(Running& r, const QString& prefix = {}) {
        using namespace std::chrono_literals;
        std::vector<Window> shown;
        const bool appeared = waitUntil(
            [&] {
                QCoreApplication::processEvents();
                if (r.process->state() == QProcess::NotRunning) return true;
                shown = windowsOf(r.process->processId());
                return !shown.empty();
            },
            90s);
        if (!appeared || shown.empty()) {
            if (r.program->ends != Ends::ByItself)
                failures << QStringLiteral("%1 showed no window").arg(QString::fromLatin1(r.program->name));
            return shown;
        }
        QThread::msleep(1500);  // its first paint
        QCoreApplication::processEvents();
        shown = windowsOf(r.process->processId());
        if (shown.empty()) return shown;
        const QPixmap pix = QGuiApplication::primaryScreen()->grabWindow(shown.front().id);
        pix.save(m_pictures + prefix + QString::fromLatin1(r.program->name) + QStringLiteral(".png"));
        return shown;
    }

    // Waits for every program started to end as it ends (`main` is told to go first), each with
    // exit code 0 within `within`.
    void endAll(Running* main, std::chrono::milliseconds within = std::chrono::seconds(90)) {
        if (main) main->process->terminate();
        for (Running& r : m_running) {
            const QString name = QString::fromLatin1(r.program->name);
            // A close sent while the program still sets its window up may come too early for it.
            if (r.program->ends == Ends::ByItsCloseButton) {
                QElapsedTimer t;
                t.start();
                while (r.process->state() != QProcess::NotRunning && t.elapsed() < within.count()) {
                    for (const Window& w : windowsOf(r.process->processId())) closeWindow(w.id);
                    r.process->waitForFinished(2000);
                }
            }
            ended(r, name, within);
        }
        m_running.clear();
    }

    // Checks that `r` ended (or ends within `within`) with exit code 0.
    void ended(Running& r, const QString& name, std::chrono::milliseconds within) {
        // waitForFinished says false for a program that has already ended.
        if (r.process->state() != QProcess::NotRunning && !r.process->waitForFinished(int(within.count()))) {
            failures << name + QStringLiteral(" still runs");
            r.process->kill();
            r.process->waitForFinished(10000);
            return;
        }
        if (r.process->exitStatus() != QProcess::NormalExit || r.process->exitCode() != 0)
            failures << QStringLiteral("%1 ended with %2 (%3)")
                            .arg(name)
                            .arg(r.process->exitCode())
                            .arg(r.process->exitStatus() == QProcess::NormalExit ? QStringLiteral("exit")
                                                                                 : QStringLiteral("crash"));
    }

private:
    QString m_folder;
    QProcessEnvironment m_env;
    QString m_scratch;
    QString m_pictures;
    std::vector<Running> m_running;
};

}  // namespace kavlo::testing::desktop
