// The 3D device model at the sizes of real installations, under Xvfb: Init and makedevlist per node,
// frames of the whole scene at 1008 x 729 and refresh sweeps, each against a raw baseline measured in
// the same run: lists of as many bare quad vertices as the model emitted (counted through the
// counting table), compiled and drawn alike, and a plain read of the same status records through one
// open handle. Frames are also compared with the same vertices drawn as bare quad strips, which have
// the triangles per vertex of the model's quadrics (KAVLO_BENCH_FRAMES sets frames per measurement).
//
// Two installations: 38 zones of 25 devices with their zone objects and 9 floors (997 nodes; a setup
// lists at most 1,023 sections), and 254 zones of three devices each (1,016 nodes).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/BenchScale.h"
#include "bench/GfxFrames.h"
#include "package/QZ3xGfxDev.h"
#include "shared/QZ30QZFE.h"
#include "testing/CountingGl.h"
#include "testing/EnvGuard.h"
#include "testing/GlTestContext.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::testing;

namespace {

using Clock = std::chrono::steady_clock;

using bench::fail;

qzstatus busy(std::uint16_t a, int round) {
    qzstatus s{};
    s.index = a;
    s.written = 1;
    s.status = 0x41;
    s.errorlevel = 1;
    s.zonestate = 5;
    for (int i = 0; i < 16; ++i) {
        s.drive[i].pos = std::uint8_t(0x80 | ((i + round) % 3));
        s.drive[i].state = 1;
    }
    s.tubeswitch = 0x0005;
    for (auto& c : s.carrier) c = 7;
    return s;
}

qzstatus2 busy2(std::uint16_t a) {
    qzstatus2 s{};
    s.index = a;
    s.lying = 1;
    for (int i = 0; i < 8; ++i) s.occupancy[i] = std::uint8_t(i * 13);
    s.highlight = 2;
    s.version = 0x042600;
    return s;
}

// Records a node's refresh reads: own, own second, device 0 of its zone; a zone also those of its
// first blower.
struct Reads {
    std::vector<std::uint16_t> status;
    std::vector<std::uint16_t> status2;
};

Reads readsOf(const std::vector<std::unique_ptr<TQZ3xGfxDev>>& objects) {
    Reads r;
    for (const auto& o : objects) {
        const std::uint16_t a = o->address();
        r.status.push_back(a);
        r.status2.push_back(a);
        r.status.push_back(std::uint16_t(a & 0xFF00u));
        if (o->gettyp() == 4) {
            r.status.push_back(std::uint16_t(a & 0xFF00u));
            r.status2.push_back(std::uint16_t((a & 0xFF00u) + 1));
        }
    }
    return r;
}

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double plainReads(const QString& data, const Reads& r) {
    const double t = bench::statusReads(data, r.status, r.status2);
    if (t < 0) fail("plain reads of the status files");
    return t;
}

// Compiles one list per node of `counts[i]` bare vertices at the node's place: independent quads (two
// triangles per four vertices), or quad strips of 38 vertices as the model's quadrics draw them (about
// one triangle per vertex), the quads 0.02 wide as the independent ones.
double compileBaseline(gl::Api& gl, const std::vector<std::unique_ptr<TQZ3xGfxDev>>& objects,
                       const std::vector<std::uint64_t>& counts, GLuint base, GLenum mode = GL_QUADS) {
    if (mode == GL_QUADS) {
        std::vector<dVektorTAG> places;
        for (const auto& o : objects) places.push_back(o->getpos());
        return bench::compileQuads(gl, places, counts, base);
    }
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const dVektorTAG p = objects[i]->getpos();
        gl.NewList(base + GLuint(i), GL_COMPILE);
        constexpr std::uint64_t kStrip = 38;
        for (std::uint64_t v0 = 0; v0 < counts[i]; v0 += kStrip) {
            gl.Begin(GL_QUAD_STRIP);
            for (std::uint64_t v = v0; v < std::min(counts[i], v0 + kStrip); ++v) {
                const std::uint64_t pair = (v - v0) / 2;
                const double d = 0.02 * double(pair % 2);
                const double e = 0.02 * double(v % 2);
                gl.Vertex3d(p.x + d, p.y, p.z + e - 0.001 * double((v0 / kStrip + pair) % 64));
            }
            gl.End();
        }
        gl.EndList();
    }
    gl.Finish();
    return bench::secondsSince(t0);
}

void run(const char* title, std::vector<bench::GfxNode> nodes, const QString& data, TQZFE& fe, GlTestContext& ctx,
         const std::vector<unsigned>& textures) {
    gl::Api& gl = ctx.gl();
    std::printf("%s: %zu nodes\n", title, nodes.size());
    // Status of every node busy, written by the front end.
    for (const bench::GfxNode& n : nodes) {
        const std::uint16_t a = n.dev.typ == 4 ? std::uint16_t(n.zone.zone * 256 + 254) : n.dev.devnr;
        if (fe.writestatus(busy(a, 0)) != 0 || fe.writestatus2(busy2(a)) != 0) fail("writestatus");
        if (fe.writestatus(busy(std::uint16_t(a & 0xFF00u), 0)) != 0) fail("writestatus");
    }

    // What the model emits, counted.
    CountingGl counting;
    std::vector<std::uint64_t> built, drawn;
    {
        std::uint16_t counter = 0;
        for (const bench::GfxNode& n : nodes) {
            TQZ3xGfxDev d(counting);
            d.setdbdir(data);
            for (int s = 0; s < TQZ3xGfxDev::Slots; ++s)
                if (s != TQZ3xGfxDev::SlotLabel && s != TQZ3xGfxDev::SlotLabelSelected) d.SetTexture(s, textures[std::size_t(s)], false);
            d.Init(n.dev, n.zone, n.gfx, counter);
            d.refresh();
            const std::uint64_t before = counting.vertices();
            d.makedevlist();
            built.push_back(counting.vertices() - before);
            drawn.push_back(counting.drawnVertices(TQZ3xGfxDev::ListNode + d.address()));
        }
        if (!counting.balanced()) fail(counting.fault().c_str());
    }

    std::vector<std::unique_ptr<TQZ3xGfxDev>> objects;
    std::uint16_t counter = 0;
    auto t0 = Clock::now();
    for (const bench::GfxNode& n : nodes) {
        auto d = std::make_unique<TQZ3xGfxDev>(gl);
        d->setdbdir(data);
        for (int s = 0; s < TQZ3xGfxDev::Slots; ++s)
            if (s != TQZ3xGfxDev::SlotLabel && s != TQZ3xGfxDev::SlotLabelSelected) d->SetTexture(s, textures[std::size_t(s)], false);
        d->Init(n.dev, n.zone, n.gfx, counter);
        objects.push_back(std::move(d));
    }
    gl.Finish();
    const double init = bench::secondsSince(t0);
    for (auto& d : objects) d->refresh();

    t0 = Clock::now();
    for (auto& d : objects) d->makedevlist();
    gl.Finish();
    const double lists = bench::secondsSince(t0);
    const double rawLists = compileBaseline(gl, objects, built, 700000);
    const double perNode = 1e6 / double(objects.size());
    std::uint64_t builtTotal = 0, drawnTotal = 0, labelBytes = 0;
    for (std::uint64_t v : built) builtTotal += v;
    for (std::uint64_t v : drawn) drawnTotal += v;
    for (auto& d : objects) labelBytes += d->labelbytes();
    std::printf("  Init:        %8.1f us per node (labels, shared and own lists, pick box)\n", init * perNode);
    std::printf("  makedevlist: %8.1f us per node, %llu vertices; raw quads %8.1f us per node: ratio %.2f (target 3)\n",
                lists * perNode, static_cast<unsigned long long>(builtTotal), rawLists * perNode, lists / rawLists);

    // Frames of the whole scene against lists of as many bare vertices as it draws.
    // The whole installation in view, lit as the 3D view lights it.
    ctx.perspectiveCamera({24, -20, 18}, {24, 20, 0});
    ctx.shaded();
    std::vector<GLuint> model, raw;
    for (std::size_t i = 0; i < objects.size(); ++i) model.push_back(TQZ3xGfxDev::ListNode + objects[i]->address());
    compileBaseline(gl, objects, drawn, 800000);
    for (std::size_t i = 0; i < objects.size(); ++i) raw.push_back(800000 + GLuint(i));
    std::vector<GLuint> strips;
    compileBaseline(gl, objects, drawn, 900000, GL_QUAD_STRIP);
    for (std::size_t i = 0; i < objects.size(); ++i) strips.push_back(900000 + GLuint(i));
    // KAVLO_BENCH_FRAMES: frames per measurement (3 unless set), more for steadier figures.
    const char* framesSetting = std::getenv("KAVLO_BENCH_FRAMES");
    const int count = framesSetting ? std::max(1, std::atoi(framesSetting)) : 3;
    bench::listFrames(ctx, 1, model);
    const double fModel = bench::listFrames(ctx, count, model);
    bench::listFrames(ctx, 1, raw);
    const double fRaw = bench::listFrames(ctx, count, raw);
    std::printf("  frames:      %8.2f per second, %llu vertices drawn; raw quads %8.2f per second: ratio %.2f (target 2)\n",
                count / fModel, static_cast<unsigned long long>(drawnTotal), count / fRaw, fModel / fRaw);
    // Most of the model's vertices are quadric strips: about twice the triangles of as many independent
    // quad vertices. The same vertices as strips, for comparison.
    bench::listFrames(ctx, 1, strips);
    const double fStrips = bench::listFrames(ctx, count, strips);
    std::printf("               raw quad strips of as many vertices %8.2f per second: ratio %.2f\n", count / fStrips,
                fModel / fStrips);

    // Refresh sweeps: nothing changed, then 1 % of the nodes changing before each sweep.
    const Reads reads = readsOf(objects);
    const int sweeps = 5;
    double unchanged = 0, plain = 0;
    for (int s = 0; s < sweeps; ++s) {
        t0 = Clock::now();
        for (auto& d : objects)
            if (d->refresh() != 0) fail("a refresh of unchanged records reported a change");
        unchanged += bench::secondsSince(t0);
        plain += plainReads(data, reads);
    }
    double changing = 0;
    int changed = 0;
    for (int s = 0; s < sweeps; ++s) {
        for (std::size_t i = std::size_t(s); i < objects.size(); i += 100)
            if (fe.writestatus(busy(objects[i]->address(), s + 1)) != 0) fail("writestatus");
        t0 = Clock::now();
        for (auto& d : objects) changed += d->refresh() != 0;
        gl.Finish();
        changing += bench::secondsSince(t0);
    }
    std::printf("  refresh:     %8.1f us per node unchanged, %8.1f us with 1%% changing (%d rebuilt); plain reads %6.1f us per node: ratios %.2f and %.2f (target 5)\n",
                unchanged / sweeps * perNode, changing / sweeps * perNode, changed, plain / sweeps * perNode,
                unchanged / plain, changing / plain);
    std::printf("  label textures: %.1f MB; peak memory %.1f MB\n", double(labelBytes) / 1e6, double(peakKiB()) / 1024.0);

    for (auto& d : objects) d->releasegl();
    gl.DeleteLists(700000, GLsizei(objects.size()));
    gl.DeleteLists(800000, GLsizei(objects.size()));
    gl.DeleteLists(900000, GLsizei(objects.size()));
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
    std::vector<unsigned> textures(TQZ3xGfxDev::Slots, 0);
    for (auto& t : textures) {
        QImage picture(64, 64, QImage::Format_RGB888);
        picture.fill(QColor(200, 200, 200));
        if (!Bmp2Tex(picture, t, ctx.gl())) fail("Bmp2Tex");
    }
    run("38 zones of 25 devices, 9 floors", bench::gfxInstallation(std::max(1, 38 / scale), 25, std::max(1, 9 / scale)), data, fe,
        ctx, textures);
    run("254 zones of 3 devices", bench::gfxInstallation(std::max(1, 254 / scale), 3, 0), data, fe, ctx, textures);
    return 0;
}
