#pragma once
// Reply frames of the sample-bottle tag reader, for the tests and the fake reader.

#include <QByteArray>
#include <cstdint>

namespace kavlo::testing {

// Byte `last` becomes the XOR of bytes 1 .. last - 1.
inline QByteArray withxor(QByteArray frame) {
    std::uint8_t x = 0;
    for (qsizetype i = 1; i + 1 < frame.size(); ++i) x ^= std::uint8_t(frame[i]);
    if (!frame.isEmpty()) frame[frame.size() - 1] = char(x);
    return frame;
}

inline QByteArray notagreply() {
    return withxor(QByteArray::fromHex("01010300"));
}

// A tag reply: bottle number low byte first at bytes 3 and 4, read status at byte 10.
inline QByteArray tagreply(std::uint16_t bottle, std::uint8_t status) {
    QByteArray f = QByteArray::fromHex("02010D0000000000000000" "00");
    f[3] = char(bottle & 0xFF);
    f[4] = char(bottle >> 8);
    f[10] = char(status);
    return withxor(f);
}

}  // namespace kavlo::testing
