// Arbitrary reader bytes in arbitrary pieces and polls through the sample-bottle reader's reply
// rules. Input: control byte 0xFF polls; any other control byte c takes the next c % 80 bytes as one
// read. Invariants: the buffer never holds more than its 64 bytes, the log carries every byte read,
// and a bottle read is exactly a 12-byte tag reply with a right XOR byte and status 1 or 32.

#include <cstddef>
#include <cstdint>

#include "fuzz/ScratchFolder.h"
#include "stationpanel/KelmarTagReader.h"

using kavlo::panel::TagReader;

#define CHECK FUZZ_CHECK

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TagReader reader;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t c = data[at++];
        if (c == 0xFF) {
            reader.poll();
            CHECK(reader.length() == 0);
            continue;
        }
        std::size_t n = c % 80;
        if (n > size - at) n = size - at;
        const int before = reader.length();
        const TagReader::Result r = reader.receive(data + at, int(n));
        const int L = reader.length();
        CHECK(L >= before && L <= TagReader::buffersize);
        CHECK(L == std::min<int>(TagReader::buffersize, before + int(n)));
        qsizetype chars = 0;
        for (const QString& line : r.log) chars += line.size();
        CHECK(chars == qsizetype(3 * n));
        CHECK(!r.log.isEmpty());
        const std::uint8_t* b = reader.buffer().data();
        if (r.toolong) CHECK(L > TagReader::maxparsed && !r.valid && !r.read && !r.notag && !r.show);
        if (r.valid) CHECK(L > 3 && L <= TagReader::maxparsed && b[L - 1] == TagReader::checksum(b, L));
        if (r.notag) CHECK(r.valid && L == 4 && b[1] == 1 && b[2] == 3);
        if (r.read) {
            CHECK(r.valid && r.show && L == 12 && b[2] == 13 && (b[10] == 1 || b[10] == 32));
            CHECK(r.number == (b[4] << 8 | b[3]));
            CHECK(r.bottle == QStringLiteral("%1").arg(r.number, 4, 16, QLatin1Char('0')).toUpper());
        }
        at += n;
    }
    return 0;
}
