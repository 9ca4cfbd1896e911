// The debugging tool's views of one message from arbitrary bytes: the frame viewer's table (n + 6
// rows, the last one blank, a raw byte in every data row) and the browser row's texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "package/QZ3xBasic.h"
#include "tools/Tracix30ExtFrameRows.h"
#include "tools/Tracix30MainPage.h"

using namespace kavlo;
using namespace kavlo::tracix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto msg = std::make_unique<canmsg3x>();
    static FrameRows rows;
    static BrowserPage page;
    std::memset(msg.get(), 0, sizeof(canmsg3x));
    std::memcpy(msg.get(), data, std::min(size, sizeof(canmsg3x)));
    // Long tables only from long inputs (a refused length stays as it is), so the runs stay quick.
    if (msg->len <= 26 + kMaxFrameData) msg->len = std::uint16_t(std::min<std::size_t>(msg->len, 26 + size + 300));
    const std::size_t before = rows.rows().size();
    const int n = int(msg->len) - 26;
    const bool shown = rows.showframe(*msg, std::int64_t(size));
    FUZZ_CHECK(shown == (n >= 0 && n <= kMaxFrameData));
    if (shown) {
        FUZZ_CHECK(rows.rows().size() == std::size_t(n + 6));
        for (const QString& c : rows.rows().back()) FUZZ_CHECK(c.isEmpty());
        for (int i = 0; i < n; ++i) FUZZ_CHECK(rows.rows()[std::size_t(5 + i)][3].size() == 2);
        const bool traceable = msg->cmd == 14 || msg->cmd == 15 || msg->cmd == 115;
        FUZZ_CHECK(rows.traceable() == traceable);
        if (traceable) FUZZ_CHECK(rows.trid() == frametrid(*msg));
    } else {
        FUZZ_CHECK(rows.rows().size() == before);
    }
    page.setrowcount(4);
    page.setcurrent(*msg);
    page.showrow(1, int(size % 7));
    const rowview& v = page.row(1);
    FUZZ_CHECK(!v.empty);
    FUZZ_CHECK(v.text[2] == QStringLiteral("->"));
    FUZZ_CHECK(v.text[18].size() == 1);
    int shownbytes = 0;
    for (int c = 8; c <= 17; ++c) shownbytes += v.text[std::size_t(c)].isEmpty() ? 0 : 1;
    FUZZ_CHECK(shownbytes == (n < 0 || n > 10 ? 10 : n));
    // The row's quick receive-time text is the standard one for any time (run with TZ set to a
    // zone with clock changes).
    FUZZ_CHECK(v.text[21] == datetimetostr(msg->rxtime));
    return 0;
}
