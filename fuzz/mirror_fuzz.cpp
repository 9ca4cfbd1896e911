// The programmer terminal's reading of display-mirror records: arbitrary bytes as a progdata record
// (padded with zeros to its size) through the cells for every tick phase, and pairs of bytes as
// keypad points and typed characters. Cells keep their characters in column-major order, only
// blinking cells turn grey and only in the ticks with bit 1 set; keypad keys and pictures belong
// together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "tools/Prog30MainKeys.h"

using namespace kavlo;
using namespace kavlo::programmer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    progdata rec{};
    std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
    for (int tick = 0; tick < 4; ++tick) {
        const auto cells = mirrorcells(rec, static_cast<std::uint8_t>(tick));
        for (int col = 0; col < kColumns; ++col)
            for (int row = 0; row < kRows; ++row) {
                const int k = cellindex(col, row);
                FUZZ_CHECK(k >= 0 && k < kCells);
                const MirrorCell& c = cells[static_cast<std::size_t>(k)];
                FUZZ_CHECK(c.ch == rec.chars[k]);
                FUZZ_CHECK(c.grey == (rec.blink[k] != 0 && (tick & 2) != 0));
            }
    }
    static constexpr int keys[] = {-1, '8', '2', '4', '6', 13, 27};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const KeypadArea a = keypadhittest(data[i] - 20, data[i + 1] - 20);
        FUZZ_CHECK(a.picture >= 0 && a.picture < kKeypadPictures);
        FUZZ_CHECK(a.key == keys[a.picture]);
        const std::uint8_t k = typedkey(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        FUZZ_CHECK(!(k >= 'a' && k <= 'z') && k != '-');
    }
    const canmsg20 r = keyrecord(size > 0 ? data[0] : 0, size > 1 ? data[1] : 0);
    FUZZ_CHECK(r.len == 1 && r.command == 61 && r.sender == 255 && r.dest == 0 && r.filepos == 0);
    return 0;
}
