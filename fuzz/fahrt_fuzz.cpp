// Transport data message conversion over arbitrary messages. The input is the message from byte 0;
// its length field may claim more or less than the input holds. The result must not depend on the
// buffer's bytes after the claimed length, and must follow the conversion's invariants. The same
// bytes as a stored record go through the test for records that are no transport.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "package/QZ3xFahrt.h"

using kavlo::canmsg3x;
using kavlo::TQZ3xFahrt;
using kavlo::transport;

namespace {

struct Buffers {
    canmsg3x clean;
    canmsg3x dirty;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Buffers* b = new Buffers;
    if (size < 2) return 0;
    const std::size_t n = size < sizeof(canmsg3x) ? size : sizeof(canmsg3x);
    std::memset(&b->clean, 0, sizeof(canmsg3x));
    std::memcpy(&b->clean, data, n);
    // Same message; everything past its length (and past the input) is leftover garbage.
    std::memcpy(&b->dirty, &b->clean, sizeof(canmsg3x));
    const std::size_t len = b->clean.len;
    auto* raw = reinterpret_cast<std::uint8_t*>(&b->dirty);
    const std::size_t from = len > 26 ? len : 26;
    for (std::size_t i = from; i < sizeof(canmsg3x); ++i) raw[i] = std::uint8_t(0xA5 ^ i);
    auto* cleanRaw = reinterpret_cast<std::uint8_t*>(&b->clean);
    for (std::size_t i = from; i < sizeof(canmsg3x); ++i) cleanRaw[i] = 0;

    // The input's first bytes as a stored record: the scans' test for bytes that are no transport
    // answers as the date comparisons of its three times.
    {
        transport stored{};
        std::memcpy(&stored, data, size < sizeof stored ? size : sizeof stored);
        const auto date = [](double x) { return x >= 2.0 && x < 2958466.0; };
        FUZZ_CHECK(TQZ3xFahrt::plainlyNoTransport(stored) ==
              !(date(stored.starttime) && date(stored.regtime) && date(stored.lasttime)));
    }

    const transport a = TQZ3xFahrt::BlockToFDat(b->clean);
    const transport t = TQZ3xFahrt::BlockToFDat(b->dirty);
    FUZZ_CHECK(std::memcmp(&a, &t, sizeof(transport)) == 0);

    const canmsg3x& m = b->clean;
    const bool fdat = (m.cmd == 200 || m.cmd == 201) && (m.flags & 0x02);
    const std::uint8_t kind = len > 26 ? m.data[0] : 0;
    const int dataAfterKind = int(len) - 27;
    FUZZ_CHECK(t.flags == 0 || t.flags == 0x0080);
    FUZZ_CHECK(t.offset == 0 && t.prev == 0 && t.next == 0 && t.result == 0 && t.eventno == 0);
    FUZZ_CHECK(t.regtime == 0.0 && t.lasttime == 0.0 && t.count == 0 && t.tanvalue == 0);
    const bool decoded = fdat && kind >= '1' && kind <= '3' && dataAfterKind > 48;
    FUZZ_CHECK((t.flags == 0x0080) == (!fdat || (kind >= '1' && kind <= '3' && dataAfterKind <= 48)));
    if (!decoded) {
        transport zero{};
        zero.flags = t.flags;
        FUZZ_CHECK(std::memcmp(&zero, &t, sizeof(transport)) == 0);
        return 0;
    }
    FUZZ_CHECK(t.tan == (std::uint32_t(m.data[1]) << 24 | std::uint32_t(m.data[2]) << 16 |
                    std::uint32_t(m.data[3]) << 8 | m.data[4]));
    FUZZ_CHECK(t.gsdev >> 8 == m.data[1]);
    FUZZ_CHECK(t.errdev == (m.data[48] << 8 | m.data[49]));
    const std::uint8_t v = dataAfterKind > 50 ? m.data[51] : 0;
    FUZZ_CHECK(t.fdversion == v);
    if (v < 2) FUZZ_CHECK(t.fahrttyp == 0);
    if (v < 5) FUZZ_CHECK(t.cid1 == 0);
    if (v < 8) FUZZ_CHECK(t.dest1m == 0);
    if (v == 2 || v == 3) FUZZ_CHECK(t.fahrttyp != 32 && t.fahrttyp != 64);
    FUZZ_CHECK(t.origin <= 0xFFFFFF && t.dest1 <= 0xFFFFFF && t.dest1m <= 0xFFFFFF);
    FUZZ_CHECK(t.starttime == 0.0 || (t.starttime >= 36526.0 && t.starttime < 73051.0));  // 2000..2099
    return 0;
}
