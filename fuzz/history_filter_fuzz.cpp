// The filter's predicate over arbitrary filter records and transport records: it never fails on
// its own rules (filter off passes, a marked TAN passes), the locked copy answers like the
// snapshot and the scans' prepared filter like the predicate.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "history/Hist30FilterCore.h"

using namespace kavlo;
using namespace kavlo::history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(filterdata) + sizeof(transport)) return 0;
    filterdata f;
    transport r;
    std::memcpy(&f, data, sizeof f);
    std::memcpy(&r, data + sizeof f, sizeof r);
    THistFilterCore core;
    core.setrecord(f);
    const bool pass = THistFilterCore::passes(f, r);
    FUZZ_CHECK(core.filtertransport(r) == pass);
    // The scans' prepared filter answers alike, alone and over a block.
    const CompiledFilter compiled(f);
    FUZZ_CHECK(compiled.passes(r) == pass);
    std::uint32_t out = 0xFFFFFFFF;
    // Read at its own offset it is taken when it passes, unless it is a fill.
    const bool sound = TQZ3xFahrt::soundAt(r, r.offset);
    FUZZ_CHECK(compiled.select(&r, 1, r.offset, &out) == (pass && sound ? 1u : 0u));
    FUZZ_CHECK(out == r.offset);
    if (!f.filteron) FUZZ_CHECK(pass);
    if (f.filteron && f.tanon && f.tan == r.tan) FUZZ_CHECK(pass);
    std::uint64_t gen = 0;
    const filterdata snap = core.snapshot(gen);
    FUZZ_CHECK(std::memcmp(&snap, &f, sizeof f) == 0);
    core.settanmark(true, r.tan);
    FUZZ_CHECK(core.changed());
    filterdata marked = core.record();
    marked.filteron = 1;
    FUZZ_CHECK(THistFilterCore::passes(marked, r));
    return 0;
}
