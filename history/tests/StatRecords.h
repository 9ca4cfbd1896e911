#pragma once
// Records the statistics tests share.

#include "history/tests/TestRecords.h"

namespace kavlo::history::tests {

// An arrived transport from `start` taking `seconds`, from origin to destination (first and third).
inline transport trip(std::uint32_t tan, TDateTime start, double seconds, std::uint32_t origin = 0x10,
                      std::uint32_t dest = 0x20) {
    transport r = head(tan, start);
    r.starttime = r.regtime = start;
    r.lasttime = start + seconds / 86400.0;
    r.flags = fahrtflag::Closed | fahrtflag::Arrived;
    r.origin = origin;
    r.dest1 = r.dest3 = dest;
    return r;
}

}  // namespace kavlo::history::tests
