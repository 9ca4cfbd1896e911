// The 3D device model over arbitrary setup and status records: a device, zone and 3D record and the
// status records it reads go through Init, refresh, the setters and the list builds on the counting
// GL table. Nothing may read outside a record or table, every list must pair its calls, and no
// damaged size may make a list grow without bound.

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "package/QZ3xGfxDev.h"
#include "package/QZ3xRecords.h"
#include "testing/CountingGl.h"

using namespace kavlo;

namespace {

// Vertices one build of a node's six lists may emit at most (areas: 2,000 grid lines a direction).
constexpr std::uint64_t kMaxVerticesPerBuild = 40000;

// Cursor over the fuzzer's input, with p the next unread byte and n the bytes left. An exhausted
// input reads as zeros instead of failing, so even an empty input drives a complete run.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    template <class T>
    void take(T& out) {
        std::memset(&out, 0, sizeof(T));
        // A record cut short gets what is left in its leading bytes and zeros behind: with 3 bytes
        // left, a 4-byte integer takes those 3 and its last byte stays 0.
        const std::size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&out, p, k);
        p += k;
        n -= k;
    }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// Set once in LLVMFuzzerInitialize and ends in a slash, so file names are appended directly.
QString folder;

// Stores the record at slot index, at byte offset index * size. The file is not truncated, so
// records put earlier in the same run stay, and slots skipped over read as zeros.
void putRecord(const char* name, std::uint16_t index, const void* rec, std::size_t size) {
    const QByteArray path = (folder + QLatin1String(name)).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    FUZZ_CHECK(::pwrite(fd, rec, size, off_t(index) * off_t(size)) == ssize_t(size));
    ::close(fd);
}

// Empties both status files, creating them if needed, so that a run depends on its own input alone
// and a failing input fails again when replayed.
void resetFiles() {
    for (const char* name : {"QZ20Status.qzw", "QZ20Status2.qzw"}) {
        const QByteArray path = (folder + QLatin1String(name)).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

// The records the model reads for its address, with their own index unless `keep` says otherwise.
void writeStatus(Reader& in, std::uint16_t a, std::uint16_t zone0, std::uint16_t blower) {
    // Each set bit of keep leaves one record's index as the input gave it: with keep = 5, s and z
    // keep theirs while s2 and b get the matching address.
    const std::uint8_t keep = in.byte();
    qzstatus s{};
    qzstatus2 s2{};
    qzstatus z{};
    qzstatus2 b{};
    in.take(s);
    in.take(s2);
    in.take(z);
    in.take(b);
    if (!(keep & 1)) s.index = a;
    if (!(keep & 2)) s2.index = a;
    if (!(keep & 4)) z.index = zone0;
    if (!(keep & 8)) b.index = blower;
    // The slot of z and b is fixed, whatever their index field says, while s and s2 go where
    // theirs points. The device's record is written last, so it wins when both fall on the same
    // slot.
    putRecord("QZ20Status.qzw", zone0, &z, sizeof z);
    putRecord("QZ20Status.qzw", s.index, &s, sizeof s);
    putRecord("QZ20Status2.qzw", blower, &b, sizeof b);
    putRecord("QZ20Status2.qzw", s2.index, &s2, sizeof s2);
}

}  // namespace

// Fontconfig caches what each new character's font lookup allocates, for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform variable has to be set before this, since the constructor picks the platform
    // plugin. The object is never deleted and lasts as long as the process.
    new QGuiApplication(*argc, *argv);
    // Fontconfig keeps what its first use allocates: let that happen outside the inputs.
    {
        testing::CountingGl gl;
        TQZ3xGfxDev d(gl);
        qzdevice dev{};
        dev.typ = 20;
        gfxdata g{};
        std::uint16_t counter = 0;
        d.Init(dev, qzZone{}, g, counter);
    }
    char name[] = "/tmp/kavlo-fuzz-gfxdev-XXXXXX";
    const char* made = ::mkdtemp(name);
    FUZZ_CHECK(made != nullptr);
    folder = QString::fromLocal8Bit(made) + QLatin1Char('/');
    return 0;
}

// The order of reads defines the input's layout: device, zone and 3D record, one byte per texture
// slot, two for the counter, then operations until the bytes run out. Changing it gives saved
// inputs another meaning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    qzdevice dev{};
    qzZone zone{};
    gfxdata gfx{};
    in.take(dev);
    in.take(zone);
    in.take(gfx);
    resetFiles();

    // Declared outside the model's scope, so that it outlives the model and can still be asked for
    // leftover quadrics.
    testing::CountingGl gl;
    {
        auto d = std::make_unique<TQZ3xGfxDev>(gl);
        d->setdbdir(folder);
        // Names start at 1 because 0 means no texture in GL: slot 0 gets name 1 or none.
        for (int s = 0; s < TQZ3xGfxDev::Slots; ++s) d->SetTexture(s, in.byte() & 1 ? unsigned(s + 1) : 0, s == 31);
        std::uint16_t counter = std::uint16_t(in.byte() << 8 | in.byte());
        std::uint64_t before = gl.vertices();
        FUZZ_CHECK(d->Init(dev, zone, gfx, counter));
        FUZZ_CHECK(gl.balanced());
        FUZZ_CHECK(gl.vertices() - before <= kMaxVerticesPerBuild);
        // Taken once and not renewed after the second Init in case 12. Address 0x0112 gives zone0
        // 0x0100; zone 1 with blowerdev 254 gives blower 0x01FE.
        const std::uint16_t a = d->address();
        const std::uint16_t zone0 = std::uint16_t(a & 0xFF00u);
        const std::uint16_t blower = std::uint16_t(zone.zone * 256 + zone.blowerdev);

        // Ends for any input, as each turn consumes at least the operation byte.
        while (in.n > 0) {
            before = gl.vertices();
            const std::uint8_t op = in.byte();
            // Any byte is a valid operation: 15 gives 1, a refresh, and 27 gives 13, the default
            // branch.
            switch (op % 14) {
                case 0:
                    writeStatus(in, a, zone0, blower);
                    break;
                case 1:
                    d->refresh();
                    break;
                case 2: {
                    gfxdata g{};
                    in.take(g);
                    d->setgfx(g);
                    break;
                }
                case 3:
                    // The signed cast brings in slots below zero as well: byte 0xFF is slot -1.
                    d->SetTexture(int(std::int8_t(in.byte())), in.byte(), in.byte() & 1);
                    break;
                case 4:
                    d->setusefloorpic(in.byte() & 1);
                    break;
                case 5:
                    d->setselected(in.byte() & 1);
                    break;
                case 6:
                    d->seteditmode(in.byte() & 1);
                    d->setlastwp(in.byte());
                    break;
                case 7:
                    d->setluft(in.byte());
                    break;
                case 8:
                    d->setmotpos(in.byte(), std::uint16_t(in.byte() << 8 | in.byte()));
                    break;
                case 9: {
                    // The setter and the getter see the same byte differently: 0xFF is 255 for
                    // setdevafter and -1 for getdevafter.
                    const int exit = int(std::int8_t(in.byte()));
                    d->setdevafter(std::uint16_t(in.byte() << 8 | in.byte()), std::uint8_t(exit));
                    (void)d->getdevafter(exit);
                    (void)d->getdevafter(-1);
                    (void)d->getdevbefore();
                    (void)d->checkluft(in.byte());
                    break;
                }
                case 10: {
                    double v[3];
                    for (double& x : v) {
                        std::int32_t i = 0;
                        Reader r = in;
                        r.take(i);
                        in = r;
                        // Low bits 111 stand for NaN, other values are thousandths: 1500 gives
                        // 1.5, while 15 and -1 give NaN.
                        x = (i & 7) == 7 ? std::numeric_limits<double>::quiet_NaN() : i * 1e-3;
                    }
                    (void)d->click({v[0], v[1], v[2]});
                    break;
                }
                case 11:
                    d->makedevlist();
                    break;
                case 12: {
                    qzdevice nd{};
                    qzZone nz{};
                    gfxdata ng{};
                    in.take(nd);
                    in.take(nz);
                    in.take(ng);
                    // Runs on a model that already has its lists and state, with the counter
                    // carried on from the first Init.
                    d->Init(nd, nz, ng, counter);
                    break;
                }
                default:
                    (void)d->readdev();
                    (void)d->getstatus();
                    (void)d->getstatus2();
                    (void)d->getpos();
                    (void)d->gettyp();
                    (void)d->getfahrroutine();
                    (void)d->getluft();
                    (void)d->getselected();
                    break;
            }
            // Checked after every operation, so a failure points at the one just run. The quadric
            // count has to stay at 3 through a repeated Init too, which shows up any that are not
            // released.
            FUZZ_CHECK(gl.balanced());
            FUZZ_CHECK(gl.vertices() - before <= kMaxVerticesPerBuild);
            FUZZ_CHECK(gl.quadrics() == 3);
        }
        const dVektorTAG lo = d->pickmin();
        const dVektorTAG hi = d->pickmax();
        // Written as negated comparisons so that a NaN bound, possible with damaged sizes, passes;
        // lo.x <= hi.x would fail on it.
        FUZZ_CHECK(!(lo.x > hi.x) && !(lo.y > hi.y) && !(lo.z > hi.z));
    }
    // The model is destroyed at the end of the scope above, so its three quadrics must be gone by
    // now.
    FUZZ_CHECK(gl.quadrics() == 0);
    return 0;
}
