// The QZ3xVistane program as installed, started under the running X display on an installation of
// about 1,000 nodes: the time from the start to its first picture on the screen and to the last
// status request of the load, its CPU over 30 s of an installation whose status does not change, its
// peak memory; each against the same program on an installation without sections, started in the
// same run. Then the frame of the same scene in this process against the raw frame of lists of as
// many bare quad vertices, and where the memory of the scene goes.
//
// The picture is seen on the screen itself: the first grab with the view's background colour over
// a good part of the screen.

#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/BenchScale.h"
#include "bench/GfxFrames.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30QZFE.h"
#include "testing/CountingGl.h"
#include "testing/DemoInstallation.h"
#include "testing/GlTestContext.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"
#include "tools/Gfx30MainScene.h"

using namespace kavlo;
using namespace kavlo::testing;

namespace {

using Clock = std::chrono::steady_clock;

using bench::fail;

// The model benchmark's layout and labels on a setup of `devices` devices in 16 zones.
SetupFileBuilder installation(int devices) {
    InstallationShape shape;
    shape.ccs = 2;
    shape.zonesPerCC = 8;
    shape.devices = devices;
    shape.users = 0;
    SetupFileBuilder b = buildInstallation(shape);
    int n = 0;
    auto place = [&n](GfxEntry& g) {
        const gfxdata d = bench::gfxNodeData(n++, 20);
        g.pos = {d.pos3dx, d.pos3dy, d.pos3dz};
        g.useName = true;
        g.name = QString::fromUtf16(d.gfxname);
        g.tagpos = {d.tagposx, d.tagposy, d.tagposz};
        g.colour = d.gfxfarbe;
    };
    for (ZoneEntry& z : b.zones()) place(*z.gfx);
    for (DeviceEntry& d : b.devices()) place(*d.gfx);
    return b;
}

int devicesections(const SetupFileBuilder& b) { return int(b.devices().size()); }

struct Figures {
    double first = -1;   // s to the first picture
    double loaded = -1;  // s to the last status request
    double cpu = -1;     // share of one core while idle
    long peakkb = -1;
};

long statusfield(pid_t pid, const char* key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

double cpuseconds(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> v = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (v.size() < 13) return -1;
    return double(v[11].toLongLong() + v[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Samples of the screen in the view's default background colour.
int backgroundsamples() {
    const QImage img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRgb bg = qRgb(0xCC, 0xCC, 0xFF);
    int n = 0;
    for (int y = 0; y < img.height(); y += 8)
        for (int x = 0; x < img.width(); x += 8)
            if ((img.pixel(x, y) & 0xFFFFFF) == (bg & 0xFFFFFF)) ++n;
    return n;
}

Figures startprogram(const SetupFileBuilder& setup, int idlems) {
    TempDir dir;
    DemoOptions o;
    o.unattended = true;
    o.viewer = true;
    DemoInstallation inst = makeDemoInstallation(dir.path(), 0, o);
    if (!inst.ok()) fail(qPrintable(inst.error));
    QFile::copy(programDir() + QStringLiteral("qz3xlanguage.qzw"), inst.iniFolder + QStringLiteral("qz3xlanguage.qzw"));
    if (!setup.writeInto(inst.dataFolder)) fail("setup file");
    // The model benchmark's camera, in perspective.
    {
        IniFile ini;
        ini.setPath(inst.iniFolder + QStringLiteral("QZ3xVistane.ini"));
        const QString s = QStringLiteral("Options");
        ini.writeBool(s, QStringLiteral("parallel"), false);
        const int eye[3] = {240, -200, 180}, centre[3] = {240, 200, 0};
        for (int a = 0; a < 3; ++a) {
            const QString axis(QLatin1Char("xyz"[a]));
            ini.writeInteger(s, QStringLiteral("defview") + axis + QStringLiteral("1"), eye[a]);
            ini.writeInteger(s, QStringLiteral("defcenter") + axis + QStringLiteral("1"), centre[a]);
        }
        ini.writeInteger(s, QStringLiteral("zoom1"), 1000);
        if (!ini.save()) fail("QZ3xVistane.ini");
    }
    // What the main program has made when the view starts: the status files and a send queue.
    DemoEnvironment env(inst);
    {
        TQZFE fe;
        fe.init(inst.dataFolder, 1);
        if (fe.createstatusfiles() != 0) fail("createstatusfiles");
        fe.shutdown();
    }
    QDir().mkpath(inst.canFolder);
    const QString queue = inst.canFolder + QStringLiteral("QZ20SendCAN") +
                          QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("0000.CAN");
    {
        QFile q(queue);
        if (!q.open(QIODevice::WriteOnly)) fail("send queue");
    }
    auto bar = std::make_unique<WindowPresence>(QStringLiteral("RI3rOvavuDov"));
    if (!bar->owned()) fail("launcher bar");

    while (backgroundsamples() > 0) QThread::msleep(100);  // the screen of the run before is gone
    QProcess view;
    QProcessEnvironment e = inst.processEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    view.setProcessEnvironment(e);
    view.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto t0 = Clock::now();
    view.start(programDir() + QStringLiteral("QZ3xVistane"), {});
    if (!view.waitForStarted()) fail("QZ3xVistane did not start");
    const pid_t pid = pid_t(view.processId());
    Figures f;
    const qint64 requests = qint64(devicesections(setup)) * 32;
    const auto deadline = t0 + std::chrono::seconds(120);
    while (Clock::now() < deadline && (f.first < 0 || f.loaded < 0)) {
        if (f.first < 0 && backgroundsamples() > 2000) f.first = bench::secondsSince(t0);
        if (f.loaded < 0 && QFileInfo(queue).size() >= requests) f.loaded = bench::secondsSince(t0);
        QThread::msleep(20);
    }
    if (f.first < 0 || f.loaded < 0) fail("no picture or no load within 120 s");
    // The first polls read every record once.
    QThread::msleep(3000);
    const double c0 = cpuseconds(pid);
    const auto i0 = Clock::now();
    QThread::msleep(std::uint64_t(idlems));
    f.cpu = (cpuseconds(pid) - c0) / bench::secondsSince(i0);
    f.peakkb = statusfield(pid, "VmHWM:");
    bar.reset();
    if (!view.waitForFinished(15000)) {
        view.kill();
        view.waitForFinished();
        fail("QZ3xVistane did not end after the launcher bar went");
    }
    return f;
}

long rsskb() { return statusfield(getpid(), "VmRSS:"); }

// The frame of the scene loaded from the same setup, against bare quads of as many vertices.
void frames(const SetupFileBuilder& setup, bench::GfxBenchRig& rig) {
    if (!setup.writeInto(rig.data)) fail("setup file");
    gl::Api& gl = rig.ctx.gl();
    const long rss0 = rsskb();
    vistane::TGfxScene scene(gl, &rig.fe, nullptr);
    scene.setdatafolder(rig.data);
    QImage picture(64, 64, QImage::Format_RGB888);
    picture.fill(QColor(200, 200, 200));
    scene.buildtextures(picture, std::vector<QImage>(6, picture));
    const auto l0 = Clock::now();
    if (!scene.loadsetup()) fail("loadsetup");
    scene.buildscenelists();
    gl.Finish();
    const double load = bench::secondsSince(l0);
    const long rss1 = rsskb();
    std::uint64_t labels = 0;
    std::vector<std::uint16_t> addresses;
    for (int a = 0; a < vistane::TGfxScene::Addresses; ++a)
        if (const TQZ3xGfxDev* d = scene.device(std::uint16_t(a))) {
            addresses.push_back(std::uint16_t(a));
            labels += d->labelbytes();
        }

    CountingGl counting;
    std::vector<std::uint64_t> drawn;
    std::vector<dVektorTAG> places;
    {
        vistane::TGfxScene copy(counting, &rig.fe, nullptr);
        copy.setdatafolder(rig.data);
        if (!copy.loadsetup()) fail("loadsetup");
        for (std::uint16_t a : addresses) {
            drawn.push_back(counting.drawnVertices(TQZ3xGfxDev::ListNode + a));
            places.push_back(copy.device(a)->getpos());
        }
        if (!counting.balanced()) fail(counting.fault().c_str());
    }
    std::uint64_t total = 0;
    for (std::uint64_t v : drawn) total += v;

    const int count = 3;
    const double fScene = bench::sceneFrames(scene, count);
    const double fRaw = bench::rawFrames(rig.ctx, places, drawn, count);
    std::printf("  load:          %8.2f ms a node, %zu nodes in this process\n", load / double(addresses.size()) * 1e3,
                addresses.size());
    std::printf("  frame:         %8.2f ms, %zu nodes, %llu vertices; raw quads %8.2f ms: ratio %.2f\n",
                fScene / count * 1e3, addresses.size(), static_cast<unsigned long long>(total), fRaw / count * 1e3,
                fScene / fRaw);
    std::printf("  scene memory:  %8.1f MB in this process (label pictures %.1f MB as drawn, before the driver's copies and mipmaps)\n",
                double(rss1 - rss0) / 1024.0, double(labels) / 1048576.0);
    scene.releasegl();
}

}  // namespace

int main(int argc, char** argv) {
    bench::fixMallocThresholds();
    const int scale = bench::scale();
    QGuiApplication app(argc, argv);
    const int idlems = 30000 / scale;
    const SetupFileBuilder empty;
    const SetupFileBuilder full = installation(980 / scale);
    const int nodes = 16 + devicesections(full);
    std::printf("QZ3xVistane started on %d nodes and on none; idle %d ms\n", nodes, idlems);
    const Figures base = startprogram(empty, idlems);
    const Figures big = startprogram(full, idlems);
    std::printf("  first picture: %8.2f s; no sections %6.2f s: ratio %.2f (target 3 s)\n", big.first, base.first,
                big.first / base.first);
    std::printf("  whole scene:   %8.2f s (last status request)\n", big.loaded);
    std::printf("  idle CPU:      %8.2f %% of a core; no sections %6.2f %%: ratio %.2f (target 5 %%)\n", big.cpu * 100,
                base.cpu * 100, base.cpu > 0 ? big.cpu / base.cpu : 0.0);
    std::printf("  peak memory:   %8.1f MB; no sections %6.1f MB: ratio %.2f (target 600 MB)\n", double(big.peakkb) / 1024.0,
                double(base.peakkb) / 1024.0, double(big.peakkb) / double(base.peakkb));
    bench::GfxBenchRig rig;
    if (!rig.error.isEmpty()) fail(rig.error.toLocal8Bit().constData());
    frames(full, rig);
    return 0;
}
