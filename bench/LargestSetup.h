// The largest setup the editor holds: 1,023 nodes, five CCs with one zone each and chains of 239
// devices (the most a zone takes), 127 stations then diverters. `each` may change every device.
#pragma once

#include <functional>

#include "testing/SetupFileBuilder.h"

namespace kavlo::bench {

inline int largestSetup(testing::SetupFileBuilder& b,
                        const std::function<testing::DeviceEntry&(int cc, int i)>& add = {},
                        const std::function<void(testing::DeviceEntry&, int i)>& each = {}) {
    int nodes = 0;
    for (int c = 1; c <= 5; ++c) {
        const int devices = c < 5 ? 239 : 1023 - 4 * 241 - 2;
        b.addCC(std::uint8_t(c));
        b.addZone(std::uint8_t(c), std::uint8_t(c));
        nodes += 2;
        int before = 254;
        for (int i = 0; i < devices; ++i) {
            testing::DeviceEntry& d =
                add ? add(c, i)
                    : (i < 127 ? b.addStation(std::uint8_t(c), std::uint8_t(c), std::uint8_t(i + 1))
                               : b.addDiverter(std::uint8_t(c), std::uint8_t(c), std::uint8_t(i - 127)));
            d.devbefore = before;
            if (each) each(d, i);
            before = d.number;
            ++nodes;
        }
    }
    return nodes;
}

}  // namespace kavlo::bench
