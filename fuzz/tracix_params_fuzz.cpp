// The debugging tool's command line from arbitrary words: the zone of "time" is a zone number, a
// time that was read is a finite number, and the trace's TR-ID keeps the low 16 bits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCheck.h"
#include "tools/Tracix30ExtFrameRows.h"
#include "tools/Tracix30MainPage.h"

using namespace kavlo;
using namespace kavlo::tracix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList args = text.split(u'\n');
    static const char* const words[] = {"online", "time", "tranalyse"};
    if (!args.isEmpty() && size > 0) args[0] = QLatin1String(words[data[0] % 3]);
    const params p = parseparams(args);
    FUZZ_CHECK(p.zone >= 0 && p.zone <= 255);
    if (p.timeok) FUZZ_CHECK(std::isfinite(p.time));
    if (p.kind == params::Kind::Time) FUZZ_CHECK(!args.value(1).isEmpty());
    FUZZ_CHECK(zoneoftext(args.value(args.size() - 1)) >= 0);
    TDateTime t = 0;
    if (readtimeargument(text, t)) {
        TDateTime back = -1;
        FUZZ_CHECK(readtimeargument(timeargument(t), back) && back == t);
    }
    return 0;
}
