// The 3D view's air-flow walk over arbitrary links, types and drive positions: every walk ends
// within its step limit, and marking back along predecessors sets at most 240 marks a chain.

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "package/QZ3xGfxDev.h"
#include "testing/CountingGl.h"
#include "tools/Gfx30MainScene.h"

using namespace kavlo;

namespace {

// Hands out the input one byte at a time. Once it is used up each read gives 0 and the pointer
// stays put, so a short input still builds a complete, repeatable scene.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

constexpr int kMaxDevices = 40;

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Not deleted: the application object has to outlive every test input.
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    testing::CountingGl gl;
    vistane::TGfxScene scene(gl, nullptr, nullptr);
    const int zones = 1 + in.byte() % 2;
    std::vector<std::uint16_t> placed;
    for (int z = 1; z <= zones; ++z) {
        auto dev = std::make_unique<TQZ3xGfxDev>(gl);
        qzdevice d{};
        d.typ = 4;
        qzZone zone{};
        zone.typ = 4;
        zone.zone = std::uint8_t(z);
        gfxdata g{};
        g.exist3d = 1;
        std::uint16_t counter = 0;
        dev->Init(d, zone, g, counter);
        dev->setluft(in.byte());
        // The address is noted before the move, since dev is empty afterwards.
        placed.push_back(dev->address());
        scene.place(std::move(dev));
    }
    const int n = in.byte() % kMaxDevices;
    for (int i = 0; i < n; ++i) {
        qzdevice d{};
        const int z = 1 + in.byte() % zones;
        // Zone in the high byte, device in the low one: z = 2 and byte 5 give 517 (0x0205).
        d.devnr = std::uint16_t(z * 256 + in.byte());
        if ((d.devnr & 0xFF) == 254) continue;
        d.typ = in.byte();
        // Type 4 is what the zone objects above carry, so a device drawn with it becomes type 11
        // and zones come from the first loop alone.
        if (d.typ == 4) d.typ = 11;
        d.devbefore = in.byte();
        gfxdata g{};
        g.exist3d = 1;
        std::uint16_t counter = 0;
        auto dev = std::make_unique<TQZ3xGfxDev>(gl);
        dev->Init(d, qzZone{}, g, counter);
        dev->setmotpos(0, in.byte());
        placed.push_back(dev->address());
        scene.place(std::move(dev));
    }
    // Links between the placed objects, also cycles and links to empty addresses.
    const int links = in.byte();
    for (int i = 0; i < links && !placed.empty(); ++i) {
        TQZ3xGfxDev* from = scene.device(placed[in.byte() % placed.size()]);
        const std::uint8_t pick = in.byte();
        // An odd pick links to a placed object: 7 gives index 3 when more than three are placed.
        // An even pick takes two further bytes as a raw address, which may belong to no object.
        const std::uint16_t to = pick & 1 ? placed[(pick >> 1) % placed.size()] : std::uint16_t(in.byte() << 8 | in.byte());
        from->setdevafter(to, in.byte() % 16);
    }
    scene.propagateair();
    // The limit counts per zone, so two zones may take twice AirWalkSteps.
    FUZZ_CHECK(scene.airwalksteps() <= long(zones) * vistane::TGfxScene::AirWalkSteps);
    FUZZ_CHECK(gl.balanced());

    // One chain marked back from an arbitrary start sets at most 240 marks.
    for (std::uint16_t a : placed) scene.device(a)->setluft(0);
    const std::uint16_t start = placed[in.byte() % placed.size()];
    // The marks were set to 0 just before, so each 0x55 counted below comes from this call.
    scene.markairback(start, 0x55);
    int marks = 0;
    for (std::uint16_t a : placed)
        if (scene.device(a)->getluft() == 0x55) ++marks;
    FUZZ_CHECK(marks <= vistane::TGfxScene::AirChainMarks);
    return 0;
}
