// KAVLO_BENCH_SCALE divides a benchmark's amounts: CI's smoke runs measure a fraction of the size.
#pragma once

#include <cstdlib>

namespace kavlo::bench {

inline int scale() {
    const char* v = std::getenv("KAVLO_BENCH_SCALE");
    const int n = v ? std::atoi(v) : 1;
    return n >= 1 ? n : 1;
}

}  // namespace kavlo::bench
