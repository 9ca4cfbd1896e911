// The 3D model benchmark's installation and its raw frame, for benchmarks that draw installations:
// nodes of real installation sizes, lists of as many bare quad vertices as a node draws, and frames
// of lists as the model benchmark draws them.
#pragma once

#include <malloc.h>

#include <QColor>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchReads.h"
#include "package/QZ3xGfxDev.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/GlTestContext.h"
#include "testing/TempDir.h"

namespace kavlo::bench {

// Ends a benchmark that cannot go on.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

// Mesa's software rasteriser allocates and frees large buffers every frame. With glibc's sliding
// thresholds each became a fresh mapping faulted in page by page, or not, depending on what the
// process freed before: frames of the same lists varied threefold. Call first thing in main.
inline void fixMallocThresholds() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// What the 3D benchmarks run in: an installation's data folder with fresh status files, and a
// 1008 x 729 GL context. `error` stays empty when both are ready.
struct GfxBenchRig {
    testing::TempDir dir;
    testing::EnvGuard env{"PUBLIC"};
    QString data;
    TQZFE fe;
    testing::GlTestContext ctx{1008, 729};
    QString error;

    GfxBenchRig() {
        testing::EnvGuard::set("PUBLIC", dir.path());
        data = dir.mkdir(QStringLiteral("data"));
        fe.init(data, 1);
        if (fe.createstatusfiles() != 0)
            error = QStringLiteral("createstatusfiles");
        else if (!ctx.ok())
            error = ctx.error();
    }
    ~GfxBenchRig() { fe.shutdown(); }
    GfxBenchRig(const GfxBenchRig&) = delete;
    GfxBenchRig& operator=(const GfxBenchRig&) = delete;
};

struct GfxNode {
    qzdevice dev{};
    qzZone zone{};
    gfxdata gfx{};
};

// Types the devices cycle through: every housing and front of the model.
inline constexpr std::uint8_t kGfxTypes[] = {0,  1,  5,  10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22,
                                             23, 24, 25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 37,
                                             38, 39, 40, 41, 42, 43, 44, 45, 47, 48, 49, 50};

inline gfxdata gfxNodeData(int n, std::uint8_t typ) {
    gfxdata g{};
    g.exist3d = 1;
    g.useName = 1;
    g.pos3dx = (n % 40) * 12;
    g.pos3dy = (n / 40) * 15;
    g.pos3dz = 0;
    g.wp[0] = {0, 0, 6};
    g.wp[1] = {4, 0, 0};
    g.wp[2] = {0, 3, 0};
    g.gfxrs = (n % 5 == 0 || typ == 4) ? 0x0F : 0;
    for (int i = 0; i < 8; ++i) g.rs3d[i] = {i * 2, 0, 3};
    g.groessex = 200;
    g.groessey = 100;
    g.groessez = 10;
    g.tagposx = -5;
    g.tagposz = 2;
    g.gfxfarbe = 0x30A0E0 + n;
    // Labels of 8 to 20 characters.
    const QString name = QStringLiteral("Station-%1").arg(n).leftJustified(8 + n % 13, QLatin1Char('x'));
    for (int i = 0; i < name.size() && i < 31; ++i) g.gfxname[i] = name.at(i).unicode();
    return g;
}

// Floors, then zones of `devices` devices, each device following the one before it in its zone
// (the first follows the zone object).
inline std::vector<GfxNode> gfxInstallation(int zones, int devices, int floors) {
    std::vector<GfxNode> nodes;
    int n = 0;
    for (int f = 1; f <= floors; ++f) {
        GfxNode node;
        node.dev.devnr = std::uint16_t(f);
        node.gfx = gfxNodeData(n++, 0);
        nodes.push_back(node);
    }
    for (int z = 1; z <= zones; ++z) {
        GfxNode zone;
        zone.dev.typ = 4;
        zone.zone.typ = 4;
        zone.zone.cc = 1;
        zone.zone.zone = std::uint8_t(z);
        zone.zone.blowerdev = 1;
        zone.gfx = gfxNodeData(n++, 4);
        nodes.push_back(zone);
        for (int d = 1; d <= devices; ++d) {
            GfxNode node;
            node.dev.devnr = std::uint16_t(z * 256 + d);
            node.dev.cc = 1;
            node.dev.typ = kGfxTypes[std::size_t(n) % sizeof(kGfxTypes)];
            node.dev.oben = std::uint8_t(n & 1);
            node.dev.equiped = 0x0F;
            node.dev.rectyp = std::uint8_t(1 + n % 3);
            node.dev.devbefore = std::uint8_t(d == 1 ? 254 : d - 1);
            node.gfx = gfxNodeData(n++, node.dev.typ);
            nodes.push_back(node);
        }
    }
    return nodes;
}

// Compiles list `base + i` of `counts[i]` bare quad vertices at `places[i]`; returns the seconds.
inline double compileQuads(gl::Api& gl, const std::vector<dVektorTAG>& places, const std::vector<std::uint64_t>& counts,
                           GLuint base) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < places.size(); ++i) {
        const dVektorTAG p = places[i];
        gl.NewList(base + GLuint(i), GL_COMPILE);
        gl.Begin(GL_QUADS);
        for (std::uint64_t v = 0; v < counts[i]; ++v) {
            const double d = 0.02 * double(v % 4 == 1 || v % 4 == 2);
            const double e = 0.02 * double(v % 4 >= 2);
            gl.Vertex3d(p.x + d, p.y, p.z + e - 0.001 * double(v / 4 % 64));
        }
        gl.End();
        gl.EndList();
    }
    gl.Finish();
    return secondsSince(t0);
}

// One read call per status record of `status` and per second status record of `status2`, through
// one open handle each: what the objects' refresh reads. Negative when a file does not read.
inline double statusReads(const QString& data, const std::vector<std::uint16_t>& status,
                          const std::vector<std::uint16_t>& status2) {
    const double a = indexedReads(data + QStringLiteral("QZ20Status.qzw"), status, sizeof(qzstatus));
    const double b = indexedReads(data + QStringLiteral("QZ20Status2.qzw"), status2, sizeof(qzstatus2));
    return a < 0 || b < 0 ? -1 : a + b;
}

// `count` frames calling `lists`, the model benchmark's frame; returns the seconds.
inline double listFrames(testing::GlTestContext& ctx, int count, const std::vector<GLuint>& lists) {
    gl::Api& gl = ctx.gl();
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < count; ++f) {
        ctx.clear(QColor(20, 30, 60));
        for (GLuint l : lists) gl.CallList(l);
        gl.LoadIdentity();
        gl.Finish();
    }
    return secondsSince(t0);
}

// The model benchmark's camera: in perspective from (24, -20, 18) toward (24, 20, 0).
inline constexpr dVektorTAG kModelEye{24, -20, 18};
inline constexpr dVektorTAG kModelCentre{24, 20, 0};

// `count` frames of the 3D view's scene at its window size from the model benchmark's camera, after
// one that is not counted; the seconds.
template <class Scene>
double sceneFrames(Scene& scene, int count) {
    scene.options().eye = kModelEye;
    scene.options().centre = kModelCentre;
    scene.options().parallel = 0;
    scene.renderscene(1008, 729);
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < count; ++f) scene.renderscene(1008, 729);
    return secondsSince(t0);
}

// `count` frames of lists of `counts[i]` bare quad vertices at `places[i]`, lit and seen as the
// model benchmark draws them, after one that is not counted; the seconds. The lists (from `base`
// on) are deleted after.
inline double rawFrames(testing::GlTestContext& ctx, const std::vector<dVektorTAG>& places,
                        const std::vector<std::uint64_t>& counts, int count, GLuint base = 800000) {
    ctx.perspectiveCamera({kModelEye.x, kModelEye.y, kModelEye.z}, {kModelCentre.x, kModelCentre.y, kModelCentre.z});
    ctx.shaded();
    compileQuads(ctx.gl(), places, counts, base);
    std::vector<GLuint> raw;
    for (std::size_t i = 0; i < places.size(); ++i) raw.push_back(base + GLuint(i));
    listFrames(ctx, 1, raw);
    const double t = listFrames(ctx, count, raw);
    ctx.gl().DeleteLists(base, GLsizei(places.size()));
    return t;
}

}  // namespace kavlo::bench
