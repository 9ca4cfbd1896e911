// The 3D view's [Options] section as arbitrary text through loadoptions and loadview: whatever the
// file says, the options stay in their ranges and the projection of a frame stays finite.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz/ScratchFolder.h"
#include "testing/CountingGl.h"
#include "tools/Gfx30MainScene.h"

using namespace kavlo;

namespace {

// Made once at start-up and shared by the inputs, each of which overwrites the ini file in it.
kavlo::fuzz::ScratchFolder* scratch = nullptr;

bool finite(const dVektorTAG& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(*argc, *argv);
    scratch = new kavlo::fuzz::ScratchFolder("kavlo-fuzz-vistane-options", {QStringLiteral("QZ3xVistane.ini")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = scratch->path() + QStringLiteral("QZ3xVistane.ini");
    {
        // The inner block closes the file, which flushes it, before loadoptions reads it.
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The header comes first so that the input starts inside the section; its bytes may still
        // open sections of their own.
        f.write("[Options]\r\n");
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    testing::CountingGl gl;
    vistane::TGfxScene scene(gl, nullptr, nullptr);
    scene.setinipath(path);
    // The defaults go in before the file, so that loaded values replace them and not the other way
    // round.
    scene.setdefaultview();
    scene.loadoptions();
    // Held as a reference because the checks in the loop below must see what each loadview left.
    const vistane::viewoptions& o = scene.options();
    FUZZ_CHECK(o.step >= 1);
    FUZZ_CHECK(o.autozoom >= 0 && o.autozoom <= 4);
    FUZZ_CHECK(o.parallel <= 1 && o.grid <= 1 && o.axis <= 1 && o.softmove <= 1 && o.floorBMP <= 1 && o.nav2d <= 1);
    FUZZ_CHECK(std::isfinite(scene.background().r) && std::isfinite(scene.background().b));
    scene.buildscenelists();
    for (int n = 1; n <= 9; ++n) {
        scene.loadview(n);
        FUZZ_CHECK(o.zoom >= 0.2 && o.zoom <= 15);
        FUZZ_CHECK(finite(o.eye) && finite(o.centre));
        // The parallel projection's bounds.
        const double r = 729.0 / 1008.0;
        // At the smallest zoom, 0.2, the bounds are about 34.6 and 25; a zoom of 0 would make both
        // infinite.
        FUZZ_CHECK(std::isfinite(5 / (r * o.zoom)) && std::isfinite(5 / o.zoom));
        FUZZ_CHECK(scene.renderscene(1008, 729));
    }
    FUZZ_CHECK(gl.balanced());
    return 0;
}
