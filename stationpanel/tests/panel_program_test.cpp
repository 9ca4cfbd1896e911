// The panel started as installed on a display of its own (Xvfb at 1920 x 1080 with openbox), its
// sample reader on the fake tag reader, on a demo installation: with GStreamer's plugins and with
// an empty plugin folder it runs, reads bottle 01A2 and, without a sound device (or without the
// back end), rings the display's bell, which the test hears as an XKB bell event; and it ends when
// its main form closes, whatever else shows. The screens are kept as PNGs.

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <algorithm>
#include <memory>
#include <vector>

#include "package/QZ3xRecords.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/TransportScripts.h"

// Xlib's macros (Bool, Status, None) clash with Qt's headers: last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;

namespace {

// An X server with a window manager, and a connection that listens for the bell.
class TestDisplay {
public:
    bool start(QString& why) {
        m_server.setProgram(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
        // The server names a free display on its standard output.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        m_server.start();
        if (!m_server.waitForStarted() || !m_server.waitForReadyRead(10000)) {
            why = QStringLiteral("Xvfb did not start");
            return false;
        }
        name = QStringLiteral(":") + QString::fromLatin1(m_server.readLine()).trimmed();
        m_dpy = XOpenDisplay(name.toLatin1().constData());
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!m_dpy || !XkbQueryExtension(m_dpy, &opcode, &event, &error, &major, &minor)) {
            why = QStringLiteral("no XKB on ") + name;
            return false;
        }
        m_xkbevent = event;
        XkbSelectEvents(m_dpy, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        XFlush(m_dpy);
        m_wm.setProcessEnvironment(environment());
        m_wm.start(QStandardPaths::findExecutable(QStringLiteral("openbox")), {QStringLiteral("--sm-disable")});
        if (!m_wm.waitForStarted()) {
            why = QStringLiteral("openbox did not start");
            return false;
        }
        // Windows mapped before the window manager took the screen would stay unmanaged: ready
        // once it names itself on the root window.
        if (!kavlo::testing::waitUntil([this] { return windowManagerReady(); }, 30s)) {
            why = QStringLiteral("openbox did not take the screen");
            return false;
        }
        return true;
    }
    bool windowManagerReady() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool named =
            XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), XInternAtom(m_dpy, "_NET_SUPPORTING_WM_CHECK", False),
                               0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 1;
        if (data) XFree(data);
        return named;
    }
    ~TestDisplay() {
        if (m_dpy) XCloseDisplay(m_dpy);
        for (QProcess* p : {&m_wm, &m_server}) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        return env;
    }
    // True when the bell rang within `timeout`.
    bool bell(std::chrono::milliseconds timeout) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout.count()) {
            while (XPending(m_dpy)) {
                XEvent ev;
                XNextEvent(m_dpy, &ev);
                if (ev.type == m_xkbevent && reinterpret_cast<XkbEvent*>(&ev)->any.xkb_type == XkbBellNotify) return true;
            }
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        return false;
    }
    // A window of that title is mapped.
    bool shows(const QString& title) {
        QProcess x;
        x.setProcessEnvironment(environment());
        x.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^") + title + QStringLiteral("$")});
        return x.waitForFinished(30000) && x.exitCode() == 0 && !x.readAllStandardOutput().trimmed().isEmpty();
    }
    // The X window of the mapped window of that title; 0 when none.
    unsigned long window(const QString& title) {
        QProcess x;
        x.setProcessEnvironment(environment());
        x.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^") + title + QStringLiteral("$")});
        if (!x.waitForFinished(30000) || x.exitCode() != 0) return 0;
        return QString::fromLatin1(x.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toULong();
    }
    // The windows the window manager manages, bottom to top.
    std::vector<unsigned long> stacking() {
        std::vector<unsigned long> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), XInternAtom(m_dpy, "_NET_CLIENT_LIST_STACKING", False), 0,
                               4096, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            out.assign(ids, ids + count);
        }
        if (data) XFree(data);
        return out;
    }
    // Whether the window of `upper` stands above the one of `lower`.
    bool above(const QString& upper, const QString& lower) {
        const std::vector<unsigned long> order = stacking();
        const auto a = std::find(order.begin(), order.end(), window(upper));
        const auto b = std::find(order.begin(), order.end(), window(lower));
        return a != order.end() && b != order.end() && a > b;
    }
    // The window activated as a person clicks it (the window manager raises it), and a key pressed
    // on it when `key` is given.
    bool activate(unsigned long window, const char* key = nullptr) {
        QProcess x;
        x.setProcessEnvironment(environment());
        QStringList args{QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)};
        if (key) args << QStringLiteral("key") << QStringLiteral("--clearmodifiers") << QLatin1String(key);
        x.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), args);
        return x.waitForFinished(30000) && x.exitCode() == 0;
    }
    // What the window manager's close does: WM_DELETE_WINDOW to the window.
    void close(unsigned long window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_dpy, window, False, NoEventMask, &e);
        XFlush(m_dpy);
    }
    QImage grab() const {
        const Window root = DefaultRootWindow(m_dpy);
        XWindowAttributes a;
        XGetWindowAttributes(m_dpy, root, &a);
        XImage* x = XGetImage(m_dpy, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!x) return {};
        QImage out(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int i = 0; i < a.width; ++i) out.setPixel(i, y, QRgb(XGetPixel(x, i, y)) | 0xFF000000u);
        XDestroyImage(x);
        return out;
    }

    QString name;

private:
    QProcess m_server;
    QProcess m_wm;
    Display* m_dpy = nullptr;
    int m_xkbevent = -1;
};

// A demo installation in viewer role with the panel's files: no controller, the panel reads what
// lies in the data folder.
kavlo::testing::DemoInstallation paneldemo(const QString& root) {
    kavlo::testing::DemoOptions options;
    options.viewer = true;
    options.panel = true;
    return kavlo::testing::makeDemoInstallation(root, 0, options);
}

// The fake tag reader, with the tag of bottle 01A2 every `interval` seconds; the pty it answers
// on, empty when it did not start.
QString startreader(QProcess& reader, int interval) {
    reader.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_tagreader"),
                 {QStringLiteral("--interval"), QString::number(interval)});
    if (!reader.waitForStarted() || !reader.waitForReadyRead(5000)) return {};
    return QString::fromUtf8(reader.readLine()).trimmed();
}

// What the panel runs with: the demo's folders, the test's display, the reader on `device` and a
// GStreamer registry of this run's own (in `folder`), so that the user's cache stays as it is.
QProcessEnvironment panelenvironment(const kavlo::testing::DemoInstallation& d, const TestDisplay& screen,
                                     const QString& device, const QString& folder) {
    QProcessEnvironment env = d.programEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), screen.name);
    env.insert(QStringLiteral("KAVLO_COM1"), device);
    env.insert(QStringLiteral("GST_REGISTRY"), folder + QStringLiteral("gst-registry.bin"));
    return env;
}

bool hassounddevice() {
    QFile cards(QStringLiteral("/proc/asound/cards"));
    return cards.open(QIODevice::ReadOnly) && !cards.readAll().contains("no soundcards");
}

}  // namespace

TEST(PanelProgram, RunsReadsABottleAndBeepsWithAndWithoutTheSoundBackEnd) {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) GTEST_SKIP() << tool << " missing";
    for (const bool plugins : {false, true}) {
        SCOPED_TRACE(plugins ? "with the GStreamer plugins" : "with an empty plugin folder");
        kavlo::testing::TempDir tmp;
        const auto d = paneldemo(tmp.path());
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        // Rows for both lists: transports from the demo panel's station and to it; one open of
        // status 18 (column-22 button), one with error -2 (column 23).
        kavlo::testing::TransportFileBuilder history;
        history.add(kavlo::testing::sampleTransport(0x03000100));
        for (std::uint32_t i = 0; i < 6; ++i) {
            kavlo::transport t = kavlo::testing::sampleTransport(0x03000101 + i, i);
            const std::uint32_t other = 0x301;
            t.origin = i % 2 ? other : kavlo::testing::DemoPanelNumber;
            t.dest1 = t.dest2 = t.dest3 = i % 2 ? kavlo::testing::DemoPanelNumber : other;
            t.flags = i == 5 ? 0x00 : 0x05;
            t.fahrttyp = i == 5 ? 18 : 1;
            t.result = i == 4 ? -2 : -1;
            if (i == 4) t.flags = 0x01;
            history.add(t);
        }
        ASSERT_TRUE(history.write(d.dataFolder + QStringLiteral("JobHist20.qzw")));

        TestDisplay screen;
        QString why;
        ASSERT_TRUE(screen.start(why)) << why.toStdString();

        QProcess reader;
        const QString device = startreader(reader, 2);
        ASSERT_FALSE(device.isEmpty());

        QProcessEnvironment env = panelenvironment(d, screen, device, tmp.path());
        env.remove(QStringLiteral("GST_PLUGIN_PATH"));
        env.remove(QStringLiteral("GST_PLUGIN_PATH_1_0"));
        if (!plugins) {
            const QString empty = tmp.mkdir(QStringLiteral("no-plugins"));
            env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH"), empty);
            env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), empty);
        }
        QProcess panel;
        panel.setProcessEnvironment(env);
        panel.setProcessChannelMode(QProcess::MergedChannels);
        panel.start(kavlo::testing::programDir() + QStringLiteral("QZ20StationPanel"), QStringList());
        ASSERT_TRUE(panel.waitForStarted());

        const bool beeps = !plugins || !hassounddevice();
        const bool rang = screen.bell(30s);
        EXPECT_EQ(panel.state(), QProcess::Running) << panel.readAll().toStdString();
        if (beeps) {
            EXPECT_TRUE(rang) << panel.readAll().toStdString();
        }
        EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.shows(QStringLiteral("Kelmar Lesemodul")); }, 30s));
        EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.shows(QStringLiteral("Station Info")); }, 30s));
        // Its workers by name: the scan, the history copy and the reader's port.
        const QStringList threads = kavlo::testing::threadNames(panel.processId());
        for (const char* name : {"QZPanelScan", "QZHistCopy", "CommThread"})
            EXPECT_TRUE(threads.contains(QLatin1String(name))) << name << ": " << threads.join(u' ').toStdString();

        const QString out = qEnvironmentVariable("KAVLO_TEST_OUTPUT");
        if (plugins && !out.isEmpty() && QDir().mkpath(out)) {
            // The reader's window goes with the next poll that finds no tag; the panel stays.
            kavlo::testing::waitUntil([&] { return !screen.shows(QStringLiteral("Kelmar Lesemodul")); }, 5s);
            EXPECT_TRUE(screen.grab().save(out + QStringLiteral("/stationpanel_program.png")));
        }
        EXPECT_EQ(panel.state(), QProcess::Running);
        panel.kill();
        panel.waitForFinished(5000);
        reader.terminate();
        reader.waitForFinished(5000);
    }
}

// The panel ends when its main form closes, by Esc or by the window manager, whatever else shows:
// the alert window of a device in alarm, the bottle form of a bottle read, or both. The bottle form
// of a read bottle stands in front of the panel.
TEST(PanelProgram, EndsWithItsMainFormWhateverElseShows) {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) GTEST_SKIP() << tool << " missing";
    TestDisplay screen;
    QString why;
    ASSERT_TRUE(screen.start(why)) << why.toStdString();
    const QString alert = QStringLiteral("Station Panel Alert");
    const QString bottle = QStringLiteral("Kelmar Lesemodul");
    const QString main = QStringLiteral("Station Info");
    const struct Case {
        const char* what;
        bool alarm;
        bool bottle;
        bool esc;  // else the window manager's close
        const char* picture;
    } cases[] = {
        {"alert window, Esc", true, false, true, "stationpanel_program_alert.png"},
        {"bottle form, Esc", false, true, true, "stationpanel_program_bottle.png"},
        {"both, closed by the window manager", true, true, false, nullptr},
    };
    const QString out = qEnvironmentVariable("KAVLO_TEST_OUTPUT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavlo::testing::TempDir tmp;
        const auto d = paneldemo(tmp.path());
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        if (c.alarm) {
            // The panel's alarm device Z3 S2 (mask 0x81) reports bit 0.
            kavlo::qzstatus st{};
            st.index = 0x0302;
            st.written = 1;
            st.status = 0x01;
            QFile f(d.dataFolder + QStringLiteral("QZ20Status.qzw"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.seek(qint64(st.index) * qint64(sizeof st)));
            f.write(reinterpret_cast<const char*>(&st), sizeof st);
        }
        // Without a bottle the reader answers every poll with "no tag".
        QProcess reader;
        const QString device = startreader(reader, c.bottle ? 1 : 3600);
        ASSERT_FALSE(device.isEmpty());

        QProcess panel;
        panel.setProcessEnvironment(panelenvironment(d, screen, device, tmp.path()));
        panel.setProcessChannelMode(QProcess::MergedChannels);
        panel.start(kavlo::testing::programDir() + QStringLiteral("QZ20StationPanel"), QStringList());
        ASSERT_TRUE(panel.waitForStarted());

        EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.shows(main); }, 60s));
        if (c.alarm) {
            EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.shows(alert); }, 60s));
        }
        if (c.bottle) {
            EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.shows(bottle); }, 60s));
            // The operator works on the panel, which comes over the form; the reader is held
            // meanwhile, so no read comes between (an unanswered poll leaves the form shown). A
            // reply the reader wrote just before it was held may still bring the form forward
            // once: the panel is clicked again while the form stays over it.
            ::kill(pid_t(reader.processId()), SIGSTOP);
            EXPECT_TRUE(screen.activate(screen.window(main)));
            QElapsedTimer clicked;
            clicked.start();
            EXPECT_TRUE(kavlo::testing::waitUntil([&] {
                if (screen.above(main, bottle)) return true;
                if (clicked.elapsed() >= 1000) {
                    screen.activate(screen.window(main));
                    clicked.restart();
                }
                return false;
            }, 30s));
            // The next bottle read puts the form in front of the maximised panel again, where the
            // operator sees the bottle's data.
            ::kill(pid_t(reader.processId()), SIGCONT);
            EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.above(bottle, main); }, 30s));
            EXPECT_TRUE(screen.shows(bottle));
        }
        if (c.picture && !out.isEmpty() && QDir().mkpath(out)) {
            QThread::msleep(1500);  // a window just raised is painted after it is shown
            EXPECT_TRUE(screen.grab().save(out + QLatin1Char('/') + QLatin1String(c.picture)));
        }
        ASSERT_EQ(panel.state(), QProcess::Running) << panel.readAll().toStdString();

        const unsigned long form = screen.window(main);
        ASSERT_NE(form, 0u);
        if (c.esc)
            EXPECT_TRUE(screen.activate(form, "Escape"));
        else
            screen.close(form);
        EXPECT_TRUE(panel.waitForFinished(30000)) << panel.readAll().toStdString();
        EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(panel.exitCode(), 0) << panel.readAll().toStdString();
        if (panel.state() != QProcess::NotRunning) {
            panel.kill();
            panel.waitForFinished(5000);
        }
        reader.terminate();
        reader.waitForFinished(5000);
    }
}
