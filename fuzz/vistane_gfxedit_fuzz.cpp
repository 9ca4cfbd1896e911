// Arbitrary bytes as the setup editor's edit-link file gfxedit0.qzw through the 3D view's edit tick,
// onto device models on the counting GL table: whatever the 423-byte record holds, the lists pair
// their calls and stay bounded, and the view's own file gets the selection.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/ScratchFolder.h"
#include "package/QZ3xGfxDev.h"
#include "shared/QZ30QZFE.h"
#include "testing/CountingGl.h"
#include "tools/Gfx30MainScene.h"

using namespace kavlo;

namespace {

constexpr std::uint64_t kMaxVerticesPerTick = 200000;

struct Link {
    kavlo::fuzz::ScratchFolder scratch{"kavlo-fuzz-vistane-gfxedit", {}, {QStringLiteral("data")}};
    TQZFE fe;
    testing::CountingGl gl;
    std::unique_ptr<vistane::TGfxScene> scene;
    QString file0, file1;

    Link() {
        ::setenv("PUBLIC", scratch.path().chopped(1).toLocal8Bit().constData(), 1);
        fe.init(scratch.path() + QStringLiteral("data/"), 0);
        FUZZ_CHECK(!fe.iniFolder().isEmpty());
        file0 = fe.iniFolder() + QStringLiteral("gfxedit0.qzw");
        file1 = fe.iniFolder() + QStringLiteral("gfxedit1.qzw");
        scene = std::make_unique<vistane::TGfxScene>(gl, &fe, nullptr);
        // A zone and devices of the kinds that draw most: switches, a station, a magazine.
        for (std::uint16_t a : {std::uint16_t(0x01FE), std::uint16_t(0x0101), std::uint16_t(0x0102),
                                std::uint16_t(0x0103), std::uint16_t(0x0001)}) {
            auto d = std::make_unique<TQZ3xGfxDev>(gl);
            qzdevice dev{};
            dev.devnr = a;
            dev.typ = a == 0x01FE ? 4 : a == 0x0101 ? 11 : a == 0x0102 ? 20 : a == 0x0103 ? 38 : 0;
            qzZone zone{};
            zone.typ = 4;
            zone.zone = 1;
            gfxdata g{};
            g.exist3d = 1;
            std::uint16_t counter = 0;
            d->Init(dev, zone, g, counter);
            scene->place(std::move(d));
        }
        scene->editcheck(true);
        std::atexit([] {
            Link& l = link();
            l.scene.reset();
            l.fe.shutdown();
            files::deleteFile(l.file0);
            files::deleteFile(l.file1);
            ::rmdir(l.fe.iniFolder().toLocal8Bit().constData());
            ::rmdir((l.scratch.path() + QStringLiteral("Kavlo")).toLocal8Bit().constData());
        });
    }
    static Link& link() {
        static Link* l = new Link;
        return *l;
    }
};

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(*argc, *argv);
    Link::link();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Link& l = Link::link();
    // Several records in a row, each rewritten in place as the editor does.
    std::size_t off = 0;
    do {
        const std::size_t n = size - off < 423 ? size - off : 423;
        {
            QFile f(l.file0);
            FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data + off), qint64(n)) == qint64(n));
        }
        const std::uint64_t before = l.gl.vertices();
        l.scene->Timer2Timer();
        FUZZ_CHECK(l.gl.balanced());
        FUZZ_CHECK(l.gl.vertices() - before <= kMaxVerticesPerTick);
        if (n == 423 && l.scene->device(l.scene->lastaddress()))
            FUZZ_CHECK(l.scene->selected() == l.scene->lastaddress());
        off += n;
    } while (off < size && off < 423 * 4);
    return 0;
}
