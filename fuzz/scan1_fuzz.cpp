// CAN scan 1's decoder over arbitrary messages: several messages per input, one scan per input, so
// the per-device tables see sequences. Events are checked for the message's position and time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controlcentre/QZ30CANscan1Thread.h"
#include "shared/QZ30QZFE.h"

namespace {

using kavlo::canmsg3x;
using kavlo::eventdata;

// One message per chunk: 26 header bytes and up to 16 data bytes; `len` is whatever the chunk says.
constexpr std::size_t kChunk = 42;

class Scan : public kavlo::CANscan1 {
public:
    using CANscan1::CANscan1;
    std::uint32_t pos = 0;
    std::size_t count = 0;

protected:
    void execute() override {}
    void storeevent(eventdata& ev) override {
        if (ev.msgpos != pos) std::abort();
        const auto& m = currentmsg();
        if (std::memcmp(&ev.time, &m.rxtime, sizeof ev.time) != 0) std::abort();
        ++count;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kavlo::TQZFE fe;
    Scan scan(fe);
    canmsg3x& m = scan.currentmsg();
    for (std::size_t off = 0; off < size; off += kChunk) {
        const std::size_t n = size - off < kChunk ? size - off : kChunk;
        // What the previous message left stays in the buffer, as in the thread.
        std::memcpy(&m, data + off, n);
        scan.pos = std::uint32_t(off * 40);
        scan.setmsgpos(scan.pos);
        if (m.flags & 0x80) continue;
        if (m.prio == 10 && (m.flags & 1) && (m.sender >> 8) == 0) {
            scan.decodelocalmsg();
            continue;
        }
        if (scan.decodeenabled(m.cmd)) scan.decodemsg();
    }
    return 0;
}
