// Arbitrary bytes as two old-form hourly message files, with a block receive started at any record
// of the first. Each 32-byte record keeps its own filepos and time only when byte 12 asks for it
// (bits 0 and 1), so most records read as sound and the frame fields are what gets explored.
// Invariants: the receive ends; an unmatched start gives an all-zero block; byte 3 stays 0; the ok
// flag is 0 or 1 and 1 only when the block was started.

#include <stdlib.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "setupeditor/QZ30BlockTrans.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;

#define CHECK FUZZ_CHECK

namespace {

const TDateTime kHour = encodeDateTime(2019, 9, 15, 12);
constexpr std::size_t kRec = sizeof(canmsg20);

struct Folder {
    QString a, b;
    fuzz::ScratchFolder scratch;
    TQZFE fe;
    Folder()
        : a(QStringLiteral("CAN-Data/QZ20CAN2019091512.CAN")), b(QStringLiteral("CAN-Data/QZ20CAN2019091513.CAN")),
          scratch("blocktrans_fuzz", {a, b},
                  {QStringLiteral("CAN-Data"), QStringLiteral("Kavlo"), QStringLiteral("Kavlo/Kavlo3x")}) {
        clock::setNow(encodeDateTime(2019, 9, 16));
        // Whatever the front end keeps in the ini folder stays in the scratch folder.
        ::setenv("PUBLIC", scratch.path().toLocal8Bit().constData(), 1);
        fe.init(scratch.path(), 1);
    }
    static Folder& get() {
        static Folder f;
        return f;
    }
};

QByteArray records(const std::uint8_t* data, std::size_t size, TDateTime hour) {
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(size));
    for (std::size_t at = 0; at + kRec <= size; at += kRec) {
        canmsg20 r;
        std::memcpy(&r, out.constData() + at, kRec);
        if (!(r.msgbytes[2] & 1)) r.filepos = std::uint32_t(at);
        if (!(r.msgbytes[2] & 2)) r.time = hour + double(at / kRec % 3600) / 86400.0;
        std::memcpy(out.data() + at, &r, kRec);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > 1 << 15) return 0;
    Folder& f = Folder::get();
    const std::uint8_t kind = data[0];
    const std::uint16_t address = std::uint16_t(data[1] << 8 | data[2]);
    const std::int64_t start = std::int64_t(data[3] % 64) * std::int64_t(kRec);
    const std::int64_t endpos = std::int64_t(data[4]) * std::int64_t(kRec);
    const TDateTime endtime = kHour + double(data[5]) / 1440.0;
    data += 8;
    size -= 8;
    const std::size_t split = size / 2 / kRec * kRec;
    CHECK(files::writeFileAtomic(f.scratch.file(f.a), records(data, split, kHour)));
    CHECK(files::writeFileAtomic(f.scratch.file(f.b), records(data + split, size - split, kHour + 1.0 / 24)));

    setupeditor::TBlockTrans bt(&f.fe);
    const setupeditor::transblock b = bt.receiveblock(kind, address, kHour, start, endtime, endpos);
    static const setupeditor::transblock zero{};
    CHECK(b.dev == 0);
    CHECK(b.ok == 0 || b.ok == 1);
    if (b.kind == 0 && b.zone == 0 && b.len == 0) {
        // Either no start matched (all zero) or a start of kind 0 in zone 0.
        CHECK(b.ok == 0 || kind == 0);
    } else {
        CHECK(b.kind == kind && b.zone == address >> 8);
    }
    if (b.kind != kind) CHECK(std::memcmp(&b, &zero, sizeof b) == 0);
    return 0;
}
