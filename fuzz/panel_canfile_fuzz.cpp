// Arbitrary bytes as two old-form hourly message files through the panel's 2.x reader, read
// forward, backward, at positions and at the ends. Invariants: only the documented results; an
// accepted record stands where it says and carries a time of its file's hour; a rejected one hands
// back the last good record.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "stationpanel/QZ20QZCANobj.h"

using namespace kavlo;

#define CHECK FUZZ_CHECK

namespace {

const TDateTime kHour = encodeDateTime(2019, 9, 15, 12);

struct Folder {
    QString a = QStringLiteral("CAN-Data/") + panel::TQZCAN::candbname(kHour);
    QString b = QStringLiteral("CAN-Data/") + panel::TQZCAN::candbname(kHour + 1.0 / 24);
    fuzz::ScratchFolder scratch{"panel_canfile_fuzz", {a, b}, {QStringLiteral("CAN-Data")}};
    Folder() { clock::setNow(encodeDateTime(2019, 9, 16)); }
    static Folder& get() {
        static Folder f;
        return f;
    }
};

void checkRead(panel::TQZCAN& r, canmsg20& rec, int result, const canmsg20& lastgood) {
    CHECK(result == 0 || result == 1 || result == 2 || result == 6);
    if (result == 0) {
        CHECK(rec.time != 0 && r.checkcanmsgtime(rec.time));
        CHECK(std::int64_t(rec.filepos & 0x0FFFFFFF) + 32 <= r.filesize());
    }
    if (result == 6) CHECK(std::memcmp(&rec, &lastgood, sizeof rec) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const Folder& f = Folder::get();
    const std::size_t split = size == 0 ? 0 : data[0] * size / 256;
    CHECK(files::writeFileAtomic(f.scratch.file(f.a), QByteArray(reinterpret_cast<const char*>(data), qsizetype(split))));
    CHECK(files::writeFileAtomic(f.scratch.file(f.b), QByteArray(reinterpret_cast<const char*>(data + split), qsizetype(size - split))));
    panel::TQZCAN r;
    r.init(f.scratch.path(), encodeDateTime(2007, 1, 1, 1));
    canmsg20 rec{}, good{};
    auto step = [&](int mode, std::uint32_t pos, TDateTime t) {
        const int res = r.readcan(rec, mode, pos, t);
        checkRead(r, rec, res, good);
        if (res == 0) good = rec;
        return res;
    };
    int res = step(0, 0, 0);
    for (int i = 0; i < 4096 && (res == 0 || res == 6); ++i) res = step(3, 0, 0);
    step(4, 0, 0);
    res = 0;
    for (int i = 0; i < 4096 && (res == 0 || res == 6); ++i) res = step(1, 0, 0);
    for (std::uint32_t p = 0; p < 2048; p += 29) step(2, p, kHour + (p & 1) / 24.0);
    step(5, 0, kHour);
    step(5, 0, kHour + 1.0 / 24);
    step(5, 0, 0);
    r.shutdown();
    return 0;
}
