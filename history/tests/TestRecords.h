#pragma once
// Records the viewer's tests share.

#include "package/QZ3xFahrt.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history::tests {

// A closed transport of one leg with a result, all three times `t`: a head that no longer changes.
inline transport head(std::uint32_t tan, double t) {
    transport r = testing::sampleTransport(tan);
    r.flags = fahrtflag::Closed;
    r.result = 0;
    r.starttime = r.regtime = r.lasttime = t;
    return r;
}

}  // namespace kavlo::history::tests
