// The 3D view's poller tick on installations of the model benchmark's sizes, under Xvfb: the status
// refresh of every object, the auto-zoom choice and the air-flow walk of every zone, against a plain
// read of the same status records through one open handle, measured in the same run; and the frame
// of the whole scene against lists of as many bare quad vertices as the scene draws.
//
// Two installations: 38 zones of 25 devices with 9 floors (997 nodes), and 254 zones of three devices.

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/BenchReads.h"
#include "bench/BenchScale.h"
#include "package/QZ3xGfxDev.h"
#include "shared/QZ30QZFE.h"
#include "testing/CountingGl.h"
#include "testing/EnvGuard.h"
#include "testing/GlTestContext.h"
#include "testing/TempDir.h"
#include "tools/Gfx30MainScene.h"

using namespace kavlo;
using namespace kavlo::testing;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return bench::secondsSince(t0); }

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

// Types along each zone's route: switches with a station on each exit, stations, a magazine.
constexpr std::uint8_t kTypes[] = {11, 20, 21, 14, 22, 24, 12, 30, 38, 25};

struct Node {
    qzdevice dev{};
    qzZone zone{};
    gfxdata gfx{};
};

gfxdata at(int n) {
    gfxdata g{};
    g.exist3d = 1;
    g.useName = 1;
    g.pos3dx = (n % 40) * 12;
    g.pos3dy = (n / 40) * 15;
    g.groessex = 200;
    g.groessey = 100;
    g.groessez = 10;
    g.gfxfarbe = 0x30A0E0 + n;
    const QString name = QStringLiteral("Node-%1").arg(n);
    for (int i = 0; i < name.size() && i < 31; ++i) g.gfxname[i] = name.at(i).unicode();
    return g;
}

// Each device follows the one before it; the zone object heads the chain.
std::vector<Node> installation(int zones, int devices, int floors) {
    std::vector<Node> nodes;
    int n = 0;
    for (int f = 1; f <= floors; ++f) {
        Node node;
        node.dev.devnr = std::uint16_t(f);
        node.gfx = at(n++);
        nodes.push_back(node);
    }
    for (int z = 1; z <= zones; ++z) {
        Node zone;
        zone.dev.typ = 4;
        zone.zone.typ = 4;
        zone.zone.cc = 1;
        zone.zone.zone = std::uint8_t(z);
        zone.zone.blowerdev = 1;
        zone.gfx = at(n++);
        nodes.push_back(zone);
        for (int d = 1; d <= devices; ++d) {
            Node node;
            node.dev.devnr = std::uint16_t(z * 256 + d);
            node.dev.cc = 1;
            node.dev.typ = kTypes[std::size_t(d) % sizeof(kTypes)];
            node.dev.devbefore = std::uint8_t(d == 1 ? 254 : d - 1);
            node.gfx = at(n++);
            nodes.push_back(node);
        }
    }
    return nodes;
}

qzstatus busy(std::uint16_t a, int round) {
    qzstatus s{};
    s.index = a;
    s.written = 1;
    s.status = 0x41;
    s.errorlevel = 1;
    s.zonestate = 5;
    for (int i = 0; i < 16; ++i) {
        s.drive[i].pos = std::uint8_t((i + round) % 2);
        s.drive[i].state = 1;
    }
    return s;
}

qzstatus2 aired(std::uint16_t a) {
    qzstatus2 s{};
    s.index = a;
    s.air = 1;
    return s;
}

double plainReads(const QString& data, const std::vector<std::uint16_t>& status, const std::vector<std::uint16_t>& status2) {
    const double a = bench::indexedReads(data + QStringLiteral("QZ20Status.qzw"), status, sizeof(qzstatus));
    const double b = bench::indexedReads(data + QStringLiteral("QZ20Status2.qzw"), status2, sizeof(qzstatus2));
    if (a < 0 || b < 0) fail("plain reads of the status files");
    return a + b;
}

void run(const char* title, const std::vector<Node>& nodes, const QString& data, TQZFE& fe, GlTestContext& ctx) {
    gl::Api& gl = ctx.gl();
    std::printf("%s: %zu nodes\n", title, nodes.size());
    vistane::TGfxScene scene(gl, &fe, nullptr);
    scene.setdatafolder(data);
    std::vector<std::uint16_t> addresses;
    std::uint16_t counter = 0;
    for (const Node& n : nodes) {
        auto d = std::make_unique<TQZ3xGfxDev>(gl);
        d->setdbdir(data);
        d->Init(n.dev, n.zone, n.gfx, counter);
        addresses.push_back(d->address());
        scene.place(std::move(d));
    }
    for (std::uint16_t a : addresses) {
        TQZ3xGfxDev* d = scene.device(a);
        const std::uint16_t p = d->getdevbefore();
        if (d->readdev().devbefore != 0 && scene.device(p)) scene.device(p)->setdevafter(a, 0);
        if (fe.writestatus(busy(a, 0)) != 0 || fe.writestatus2(aired(a)) != 0) fail("writestatus");
        if (fe.writestatus(busy(std::uint16_t(a & 0xFF00u), 0)) != 0) fail("writestatus");
        if (fe.writestatus2(aired(std::uint16_t((a & 0xFF00u) + 1))) != 0) fail("writestatus2");
    }
    scene.buildscenelists();
    scene.PollerTimer();  // first reads

    // What a refresh reads, read plainly: own record, own second record, device 0 of the zone; a
    // zone object also its zone record and its blower's second record.
    std::vector<std::uint16_t> s1, s2;
    for (std::uint16_t a : addresses) {
        s1.push_back(a);
        s2.push_back(a);
        s1.push_back(std::uint16_t(a & 0xFF00u));
        if (scene.device(a)->gettyp() == 4) {
            s1.push_back(std::uint16_t(a & 0xFF00u));
            s2.push_back(std::uint16_t((a & 0xFF00u) + 1));
        }
    }

    // Ticks with 1 % of the devices moving a drive, so that every tick walks the air of every zone.
    const int ticks = 5;
    double poll = 0, plain = 0, walk = 0;
    long steps = 0;
    for (int t = 0; t < ticks; ++t) {
        for (std::size_t i = std::size_t(t); i < addresses.size(); i += 100)
            if (fe.writestatus(busy(addresses[i], t + 1)) != 0) fail("writestatus");
        auto t0 = Clock::now();
        scene.PollerTimer();
        gl.Finish();
        poll += since(t0);
        steps += scene.airwalksteps();
        plain += plainReads(data, s1, s2);
        t0 = Clock::now();
        scene.propagateair();
        gl.Finish();
        walk += since(t0);
    }
    std::printf("  poller tick: %8.2f ms (air walk alone %6.2f ms, %ld steps a tick); plain reads %6.2f ms: ratio %.2f (target 5)\n",
                poll / ticks * 1e3, walk / ticks * 1e3, steps / ticks, plain / ticks * 1e3, poll / plain);

    // The frame: the scene against lists of as many bare quad vertices as it draws.
    CountingGl counting;
    std::vector<std::uint64_t> drawn;
    {
        std::uint16_t c = 0;
        for (const Node& n : nodes) {
            TQZ3xGfxDev d(counting);
            d.Init(n.dev, n.zone, n.gfx, c);
            drawn.push_back(counting.drawnVertices(TQZ3xGfxDev::ListNode + d.address()));
        }
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const dVektorTAG p = scene.device(addresses[i])->getpos();
        total += drawn[i];
        gl.NewList(800000 + GLuint(i), GL_COMPILE);
        gl.Begin(GL_QUADS);
        for (std::uint64_t v = 0; v < drawn[i]; ++v)
            gl.Vertex3d(p.x + 0.02 * double(v % 4 == 1 || v % 4 == 2), p.y, p.z + 0.02 * double(v % 4 >= 2));
        gl.End();
        gl.EndList();
    }
    scene.options().eye = {24, -20, 18};
    scene.options().centre = {24, 20, 0};
    scene.options().parallel = 0;
    const int frames = 3;
    scene.renderscene(1008, 729);
    auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) scene.renderscene(1008, 729);
    const double fScene = since(t0);
    t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
        ctx.clear(QColor(204, 204, 255));
        for (std::size_t i = 0; i < addresses.size(); ++i) gl.CallList(800000 + GLuint(i));
        gl.Finish();
    }
    const double fRaw = since(t0);
    // The objects' own lists called one by one, as the model benchmark draws them: what the view
    // adds on top of the model (projection, state, the scene list, grid and axes).
    t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
        ctx.clear(QColor(204, 204, 255));
        for (std::uint16_t a : addresses) gl.CallList(TQZ3xGfxDev::ListNode + a);
        gl.LoadIdentity();
        gl.Finish();
    }
    const double fModel = since(t0);
    std::printf("  frame:       %8.2f ms, %llu vertices; raw quads %8.2f ms: ratio %.2f (target 2); the objects' lists alone %8.2f ms: ratio %.2f\n",
                fScene / frames * 1e3, static_cast<unsigned long long>(total), fRaw / frames * 1e3, fScene / fRaw,
                fModel / frames * 1e3, fScene / fModel);
    gl.DeleteLists(800000, GLsizei(addresses.size()));
    scene.releasegl();
}

}  // namespace

int main(int argc, char** argv) {
    const int scale = bench::scale();
    QGuiApplication app(argc, argv);
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    EnvGuard::set("PUBLIC", dir.path());
    const QString data = dir.mkdir(QStringLiteral("data"));
    TQZFE fe;
    fe.init(data, 1);
    if (fe.createstatusfiles() != 0) fail("createstatusfiles");
    GlTestContext ctx(1008, 729);
    if (!ctx.ok()) fail(ctx.error().toLocal8Bit().constData());
    run("38 zones of 25 devices, 9 floors", installation(std::max(1, 38 / scale), 25, std::max(1, 9 / scale)), data, fe, ctx);
    run("254 zones of 3 devices", installation(std::max(1, 254 / scale), 3, 0), data, fe, ctx);
    fe.shutdown();
    return 0;
}
