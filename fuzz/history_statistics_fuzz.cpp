// The viewer's statistics over arbitrary files: the first part of the bytes is the transport
// history, the rest one monthly event file. One statistics pass in each mode, both performance
// passes at a small tick size over a range that covers the events, and the result grid. No index
// may leave a bin or table (the sanitizers see it), every pass must end, and the figures must
// agree with themselves.

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30StatPerformance.h"
#include "history/Hist30StatistikThread.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {

const QString& folder() {
    static const QString f = [] {
        char name[] = "/tmp/kavlo-histstat-fuzz-XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made) std::abort();
        static const std::string kept = made;
        std::atexit([] { QDir(QString::fromStdString(kept)).removeRecursively(); });
        ::setenv("PUBLIC", made, 1);
        QDir().mkpath(QString::fromLocal8Bit(made) + QStringLiteral("/Event-Data"));
        return QString::fromLocal8Bit(made) + u'/';
    }();
    return f;
}

bool writeFile(const QString& path, const char* data, std::size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data, qint64(size)) == qint64(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 108 * 96 + 24 * 96 + 2) return 0;
    // The first two bytes say how many records belong to the transport file.
    const std::size_t split = std::min<std::size_t>(size - 2, std::size_t(data[0] | data[1] << 8) % 97 * 108);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    clock::setNow(encodeDateTime(2024, 6, 15, 12));
    // One front end for every input; its handles are closed at the end of each.
    static TQZFE fe;
    fe.init(folder(), 1);
    // Events of May 2024, where the range below looks.
    if (!writeFile(folder() + QStringLiteral("JobHist20.qzw"), bytes, split) ||
        !writeFile(folder() + QStringLiteral("Event-Data/") + fe.eventdbname(encodeDateTime(2024, 5, 10)), bytes + split,
                   size - 2 - split)) {
        fe.shutdown();
        return 0;
    }

    static THistFilterCore filter;
    filterdata f = THistFilterCore::initialrecord();
    f.filteron = data[0] & 1;
    f.searchcount = data[1];
    filter.setrecord(f);
    // One worker and one copy for every input: each holds a 4 MiB matrix.
    static Statistik s(filter, &fe);
    static timeresult t;
    static crossresult c;
    for (const int mode : {0, 1}) {
        s.setmode(mode);
        s.runpass();
        s.gettimes(t);
        s.getcross(c);
        FUZZ_CHECK(s.done());
        FUZZ_CHECK(s.progress() >= 0 && s.progress() <= 100);
        FUZZ_CHECK(c.keycount >= 0 && c.keycount <= crossresult::MaxKeys);
        std::int64_t hours = 0;
        for (const std::int32_t n : t.hourcount) hours += n;
        FUZZ_CHECK(hours == t.totalcount);
        FUZZ_CHECK(t.weekdaycount[0] == 0 && t.weekcount[0] == 0 && t.monthcount[0] == 0 && t.daycount[0] == 0);
    }

    // The bulk event read gives what single forward reads give: the same records, the same answer
    // where it stops, the same record number and the same count of bad records stepped over.
    {
        struct Step {
            int result;
            std::int32_t recno;
            eventdata ev;
            std::int64_t skipped;
        };
        std::vector<Step> single;
        eventdata ev{};
        std::int32_t recno = 0;
        const std::int64_t skipped0 = fe.skippedevents();
        if (fe.readevent(ev, 0, QString(), 0.0, recno) == 0) {
            for (int r = 0; r == 0 && single.size() < 200;) {
                r = fe.readevent(ev, 3, QString(), 0.0, recno);
                single.push_back({r, recno, ev, fe.skippedevents() - skipped0});
            }
            const std::int64_t skipped1 = fe.skippedevents();
            FUZZ_CHECK(fe.readevent(ev, 0, QString(), 0.0, recno) == 0);
            const std::int64_t n = 1 + data[1] % 5;
            eventdata recs[5];
            std::size_t at = 0;
            for (int result = 0; result == 0 && at < single.size();) {
                const std::int64_t got = fe.readevents(recs, n, 1e300, result, recno);
                FUZZ_CHECK(got >= 0 && got <= n);
                for (std::int64_t i = 0; i < got && at < single.size(); ++i, ++at) {
                    FUZZ_CHECK(single[at].result == 0);
                    FUZZ_CHECK(std::memcmp(&recs[i], &single[at].ev, sizeof(eventdata)) == 0);
                }
                if (at >= single.size()) break;
                const Step& last = result == 0 ? single[at - 1] : single[at];
                if (result != 0) FUZZ_CHECK(result == single[at].result);
                FUZZ_CHECK(recno == last.recno);
                FUZZ_CHECK(fe.skippedevents() - skipped1 == last.skipped);
                if (result != 0) ++at;
            }
        }
    }

    PerformanceCalc calc(&fe);
    calc.setticksize(1 + data[0] % 7);
    calc.setrange(encodeDateTime(2024, 5, 1), encodeDateTime(2024, 5, 31) + 86399.0 / 86400, 10.0 / 24, 15.0 / 24);
    if (calc.begintransportpass()) {
        for (int ticks = 0; !calc.transporttick(); ++ticks) FUZZ_CHECK(ticks < 100000);
    }
    calc.beginzonepass();
    for (int ticks = 0; !calc.zonetick(); ++ticks) FUZZ_CHECK(ticks < 100000);
    for (const auto m : {PerformanceCalc::Mode::Total, PerformanceCalc::Mode::Peak}) {
        const pairstats& p = calc.pairs(m);
        FUZZ_CHECK(p.keys[0].source <= pairstats::MaxKeys && p.keys[0].destination <= pairstats::MaxKeys);
        const auto rows = calc.gridrows(m, QStringLiteral("Total"), QStringLiteral("no error!"));
        FUZZ_CHECK(!rows.empty());
        for (const QStringList& r : rows) FUZZ_CHECK(r.size() == PerformanceCalc::Columns);
    }
    fe.shutdown();
    clock::setNow(std::nullopt);
    return 0;
}
