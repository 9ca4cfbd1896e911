// The viewer's page over an arbitrary transport file: the bytes are the file, read by the search
// worker's passes (both directions, filter off and on, a start slot) and by the exports' head test
// and chain count; every taken record is rendered. Passes must end, slots must hold positions within
// the record count, and no read may leave the file.

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "history/Hist30Export.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30Page.h"
#include "history/Hist30TrSearchThread.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {

const QString& folder() {
    static const QString f = [] {
        char name[] = "/tmp/kavlo-history-fuzz-XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made) std::abort();
        // The folder goes with the process.
        static const std::string kept = made;
        std::atexit([] { QDir(QString::fromStdString(kept)).removeRecursively(); });
        ::setenv("PUBLIC", made, 1);
        return QString::fromLocal8Bit(made) + u'/';
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 108 * 64 + 4) return 0;
    const QString file = folder() + QStringLiteral("JobHist20.qzw");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const std::uint32_t records = std::uint32_t(size / 108);
    THistFilterCore filter;
    TQZFE fe;
    fe.init(folder(), 1);
    {
        TrSearch search(filter, &fe);
        search.init(folder(), true);
        const std::uint8_t first = size ? data[0] : 0;
        for (int round = 0; round < 4; ++round) {
            if (round == 2) {
                filterdata f = THistFilterCore::initialrecord();
                f.filteron = 1;
                f.lszoneon = 1;
                f.lszone = first;
                f.searchcount = 20;
                filter.setrecord(f);
                filter.setchanged(true);
            }
            const bool forward = round % 2 == 1;
            const std::uint8_t startslot = round == 3 ? 3 : 0;
            search.setsearch(1 + first % (records + 1), forward, first & 1, startslot, 0, 8);
            TrSearch::PassResult r = search.runpass();
            for (int i = 0; i < 3 && r == TrSearch::Aborted; ++i) r = search.runpass();
            const std::uint32_t count = search.recordcount();
            // Unfiltered, positions are record numbers from 1: the count never passes the last
            // whole record, whatever the last record says of its own offset.
            FUZZ_CHECK(count <= (filter.filteron() ? 20u + 1u : records));
            // An anchor above the count reads the record at the count, in the anchor's slot position.
            const std::uint32_t limit = (filter.filteron() ? 21u : records) + 1;
            for (int s = 1; s <= 8; ++s) {
                const std::uint32_t pos = search.slotposition(s);
                FUZZ_CHECK(pos <= limit);
                transport rec = search.getrecord(s);
                if (pos == 0) continue;
                FUZZ_CHECK(rec.count >= 1);
                RenderContext ctx;
                const HistRow row = renderrecord(rec, ctx);
                FUZZ_CHECK(row.cells[0] == QString::number(recordnumber(rec.offset)));
                const int h = exportishead(rec, false, 0, fe);
                FUZZ_CHECK(h == 1 || h == 2 || h == 4 || h == 10);
                exportcountlinked(rec, fe);
                FUZZ_CHECK(rec.count >= 1);
            }
        }
    }
    fe.shutdown();
    return 0;
}
