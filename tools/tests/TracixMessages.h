#pragma once
// Messages for the debugging tool's tests: fields as given, a checksum that matches, times of one
// day by the clock.

#include <cstring>
#include <initializer_list>
#include <memory>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "testing/CanFileBuilder.h"

namespace kavlo::testing {

inline constexpr TDateTime kSecond = 1.0 / 86400.0;
// 2026-03-14 at h:m:s.ms; seconds past 59 count on.
inline TDateTime at(int h, int m, int s, int ms = 0) {
    return encodeDateTime(2026, 3, 14) + ((h * 60 + m) * 60 + s) * kSecond + ms * kSecond / 1000;
}

inline std::unique_ptr<canmsg3x> message(int n, TDateTime t, std::uint8_t cmd, std::initializer_list<int> data = {},
                                         std::uint16_t sender = 0x0301, std::uint16_t receiver = 0x03FC,
                                         std::uint8_t cc = 1) {
    auto m = std::make_unique<canmsg3x>();
    fillMessage(*m, std::uint16_t(26 + n), t, 0, cc);
    m->flags = 0;
    m->cmd = cmd;
    m->sender = sender;
    m->receiver = receiver;
    std::memset(m->data, 0, std::size_t(n));
    int i = 0;
    for (const int d : data) m->data[i++] = std::uint8_t(d);
    m->chksum = messageChecksum(*m);
    return m;
}

}  // namespace kavlo::testing
