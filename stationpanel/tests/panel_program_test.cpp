// The panel started as installed on a display of its own (Xvfb at 1920 x 1080 with openbox), its
// sample reader on the fake tag reader, on a demo installation: with GStreamer's plugins and with
// an empty plugin folder it runs, reads bottle 01A2 and, without a sound device (or without the
// back end), rings the display's bell, which the test hears as an XKB bell event. The screen is
// kept as a PNG.

#include <poll.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <memory>

#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/TransportScripts.h"

// Xlib's macros (Bool, Status, None) clash with Qt's headers: last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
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
        QThread::msleep(500);
        return true;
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
        return x.waitForFinished(5000) && x.exitCode() == 0 && !x.readAllStandardOutput().trimmed().isEmpty();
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
        kavlo::testing::DemoOptions options;
        options.viewer = true;
        options.panel = true;
        const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, options);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        // Rows for both lists: the first scripted transport runs from one of the station's numbers
        // to another; one open of status 18 (column-22 button), one with error -2 (column 23).
        const kavlo::transport first = kavlo::testing::allScriptedTransports().front().records.front().rec;
        kavlo::testing::TransportFileBuilder history;
        history.add(kavlo::testing::sampleTransport(0x03000100));
        for (std::uint32_t i = 0; i < 6; ++i) {
            kavlo::transport t = kavlo::testing::sampleTransport(0x03000101 + i, i);
            t.origin = first.origin;
            t.dest1 = t.dest2 = t.dest3 = first.dest1;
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
        reader.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_tagreader"), {QStringLiteral("--interval"), QStringLiteral("2")});
        ASSERT_TRUE(reader.waitForStarted() && reader.waitForReadyRead(5000));
        const QString device = QString::fromUtf8(reader.readLine()).trimmed();

        QProcessEnvironment env = d.programEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), screen.name);
        env.insert(QStringLiteral("KAVLO_COM1"), device);
        // A registry of this run's own, so that the user's cache stays as it is.
        env.insert(QStringLiteral("GST_REGISTRY"), tmp.path() + QStringLiteral("gst-registry.bin"));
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
        EXPECT_TRUE(kavlo::testing::waitUntil([&] { return screen.shows(QStringLiteral("Kelmar Lesemodul")); }, 10s));
        EXPECT_TRUE(screen.shows(QStringLiteral("Station Info")));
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
