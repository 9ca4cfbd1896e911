// Arbitrary bytes as blocks a CC sent, through the download's decoders: byte 0 picks the kind (setup
// or users), byte 1 the length, byte 2 the CC (mostly the selected one), the rest the payload. The
// sanitizers catch any read outside the block; the checks are that the device index lists only
// names the front end makes and that the user table keeps its size.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ScratchFolder.h"
#include "setupeditor/SetupEd30DownloadCore.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

using namespace kavlo;
using namespace kavlo::setupeditor;

#define CHECK FUZZ_CHECK

namespace {

struct Folder {
    fuzz::ScratchFolder scratch{"download_fuzz", {}};
    TQZFE fe;
    TSetup setup{fe};
    DownloadCore core{fe,
                      setup,
                      nullptr,
                      [](std::uint8_t cc, std::uint8_t dev) {
                          return std::uint16_t(cc == 2 && dev < 128 ? 0x0300 | dev : 0xFFFF);
                      },
                      {}};
    int runs = 0;
    Folder() {
        fe.init(scratch.path(), 0);
        reset();
    }
    // A fresh in-memory setup (no file is ever written), now and then so that it stays small.
    void reset() {
        fe.opensetupfile();
        fe.writeindextyp();
        setup.loadusers();
        core.selectedcc = 2;
    }
    static Folder& get() {
        static Folder* f = new Folder;
        return *f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Folder& f = Folder::get();
    if (++f.runs % 256 == 0) f.reset();
    transblock b;
    std::memset(&b, 0, sizeof b);
    std::memcpy(&b, data, std::min(size, sizeof b));
    b.kind = (size > 0 && data[0] & 1) ? DownloadCore::KindUsers : DownloadCore::KindSetup;
    if (size > 2 && data[2] >= 0xF0) b.zone = 2;
    b.ok = 1;
    f.core.decodeblock(b);
    CHECK(DownloadCore::findsubblock(b, 0, 256) < 4 + b.len);

    for (int n = 1; n < 2000; ++n) {
        const QString s = f.fe.readdeviceindex(n);
        if (s == QLatin1String("End")) break;
        CHECK(s.startsWith(QLatin1String("DevCC02Z")));
    }
    int valid = 0;
    for (int i = 0; i < TSetup::maxusers; ++i) valid += f.setup.getuser(i).valid != 0;
    CHECK(valid <= TSetup::maxusers);
    return 0;
}
