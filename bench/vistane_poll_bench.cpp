// The 3D view's poller tick on the model benchmark's installations, under Xvfb: the status refresh
// of every object, the auto-zoom choice and the air-flow walk of every zone, against a plain read of
// the same status records through one open handle, measured in the same run; and the view's frame
// of the whole scene against the model benchmark's raw frame: lists of as many bare quad vertices as
// the scene's objects draw, lit and drawn as that benchmark draws them.
//
// Two installations: 38 zones of 25 devices with 9 floors (997 nodes), and 254 zones of three devices.

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/BenchReads.h"
#include "bench/BenchScale.h"
#include "bench/GfxFrames.h"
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
using bench::GfxNode;

double since(Clock::time_point t0) { return bench::secondsSince(t0); }

using bench::fail;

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
    const double t = bench::statusReads(data, status, status2);
    if (t < 0) fail("plain reads of the status files");
    return t;
}

void run(const char* title, const std::vector<GfxNode>& nodes, const QString& data, TQZFE& fe, GlTestContext& ctx) {
    gl::Api& gl = ctx.gl();
    std::printf("%s: %zu nodes\n", title, nodes.size());
    vistane::TGfxScene scene(gl, &fe, nullptr);
    scene.setdatafolder(data);
    // The view's own textures, made of pictures of the model benchmark's size.
    QImage picture(64, 64, QImage::Format_RGB888);
    picture.fill(QColor(200, 200, 200));
    scene.buildtextures(picture, std::vector<QImage>(6, picture));
    std::vector<std::uint16_t> addresses;
    std::uint16_t counter = 0;
    for (const GfxNode& n : nodes) {
        auto d = std::make_unique<TQZ3xGfxDev>(gl);
        d->setdbdir(data);
        for (int j = 0; j < 32; ++j) d->SetTexture(j, scene.texture(j), false);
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

    // What the scene's objects draw after the poll, counted on copies reading the same records.
    CountingGl counting;
    std::vector<std::uint64_t> drawn;
    std::vector<dVektorTAG> places;
    {
        std::uint16_t c = 0;
        for (const GfxNode& n : nodes) {
            TQZ3xGfxDev d(counting);
            d.setdbdir(data);
            for (int j = 0; j < 32; ++j) d.SetTexture(j, scene.texture(j), false);
            d.Init(n.dev, n.zone, n.gfx, c);
            d.refresh();
            d.makedevlist();
            drawn.push_back(counting.drawnVertices(TQZ3xGfxDev::ListNode + d.address()));
            places.push_back(d.getpos());
        }
        if (!counting.balanced()) fail(counting.fault().c_str());
    }
    std::uint64_t total = 0;
    for (std::uint64_t v : drawn) total += v;

    // The view's frame at its window size, the camera of the model benchmark; the model benchmark's
    // frames: its camera and light, the objects' own lists called one by one, then the bare quads.
    const int frames = 3;
    const double fScene = bench::sceneFrames(scene, frames);
    std::vector<GLuint> model;
    for (std::uint16_t a : addresses) model.push_back(TQZ3xGfxDev::ListNode + a);
    ctx.perspectiveCamera({24, -20, 18}, {24, 20, 0});
    ctx.shaded();
    bench::listFrames(ctx, 1, model);
    const double fModel = bench::listFrames(ctx, frames, model);
    const double fRaw = bench::rawFrames(ctx, places, drawn, frames);
    std::printf("  frame:       %8.2f ms, %llu vertices; raw quads %8.2f ms: ratio %.2f (target 2); the objects' lists alone %8.2f ms: ratio %.2f\n",
                fScene / frames * 1e3, static_cast<unsigned long long>(total), fRaw / frames * 1e3, fScene / fRaw,
                fModel / frames * 1e3, fScene / fModel);
    scene.releasegl();
}

}  // namespace

int main(int argc, char** argv) {
    bench::fixMallocThresholds();
    const int scale = bench::scale();
    QGuiApplication app(argc, argv);
    bench::GfxBenchRig rig;
    if (!rig.error.isEmpty()) fail(rig.error.toLocal8Bit().constData());
    const QString& data = rig.data;
    TQZFE& fe = rig.fe;
    GlTestContext& ctx = rig.ctx;
    run("38 zones of 25 devices, 9 floors", bench::gfxInstallation(std::max(1, 38 / scale), 25, std::max(1, 9 / scale)), data, fe, ctx);
    run("254 zones of 3 devices", bench::gfxInstallation(std::max(1, 254 / scale), 3, 0), data, fe, ctx);
    return 0;
}
