// Arbitrary bytes as the panel's local copy of the transport history, scanned by the panel's scan
// thread (two passes, the second from where the first said). The first eight bytes are two
// destination numbers of the panel. Invariants: every chain walk ends; the lists hold at most
// 1,024 entries, each of them a record that concerns one of the two numbers; the next pass starts
// at the own offset of a record read or listed.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ScratchFolder.h"
#include "stationpanel/QZPanelScanThread.h"

using namespace kavlo;

#define CHECK FUZZ_CHECK

namespace {

struct Folder {
    fuzz::ScratchFolder scratch{"panel_scan_fuzz", {QStringLiteral("JobHist20_copy.qzw")}};
    static Folder& get() {
        static Folder f;
        return f;
    }
};

void checklists(panel::QZPanelScan& scan, std::int32_t a, std::int32_t b) {
    for (int list = 0; list < 2; ++list) {
        const int n = scan.count(list);
        CHECK(n >= 0 && n <= panel::QZPanelScan::slots);
        for (int k = 0; k < n; ++k) {
            transport r;
            if (!scan.entry(r, k, list)) continue;
            const auto ours = [&](std::uint32_t v) { return std::int32_t(v) == a || std::int32_t(v) == b; };
            if (list == 0) CHECK(ours(r.origin));
            else CHECK(ours(r.dest1) || ours(r.dest2) || ours(r.dest3));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > (1 << 18)) return 0;
    const Folder& f = Folder::get();
    std::int32_t a, b;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + 4, 4);
    {
        QFile file(f.scratch.path() + QStringLiteral("JobHist20_copy.qzw"));
        CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHECK(file.write(reinterpret_cast<const char*>(data + 8), qint64(size - 8)) == qint64(size - 8));
    }
    panel::paneloptions o;
    o.destinations.fill(-1);
    o.destinations[0] = a;
    o.destinations[1] = b;
    panel::QZPanelScan scan(f.scratch.path(), [o] { return o; });
    for (int pass = 0; pass < 2; ++pass) {
        scan.pass();
        checklists(scan, a, b);
    }
    return 0;
}
