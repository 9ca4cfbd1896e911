// The history viewer's statistics over a large history: 10,000,000 transport records (chains of 1
// to 4 legs, 500 origins, 500 destinations, 100,000 pairs) and 10,000,000 events in one month.
// Baselines measured in the same run: a sequential read of each file and one read call per
// transport record (the floor of the front end's unbuffered record reads). Timed: the statistics
// worker's pass in both modes with the filter off and on (against both baselines), the performance statistics' transport
// pass and zone state pass (with their longest tick and the peak RSS), and the fills of the cross
// table and the X-table at 1,023 x 1,023 keys against the same texts put into a plain vector.
// KAVLO_BENCH_SCALE=n divides the record and event counts by n (and the tables' keys by its root).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchReads.h"
#include "bench/BenchScale.h"
#include "history/Hist30CrossTable.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30StatPerformance.h"
#include "history/Hist30StatistikThread.h"
#include "history/Hist30VPLStatistik1.h"
#include "platform/Clock.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30QZFE.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {

using Clock = std::chrono::steady_clock;
// Bytes of one transport record on disk. The block writes copy straight out of a transport array
// while counting in kRec, so it has to equal sizeof(transport).
constexpr std::uint32_t kRec = 108;

using bench::peakRssMb;
using bench::perRecordRead;
using bench::sequentialRead;
double since(Clock::time_point t0) { return bench::secondsSince(t0); }
long peakMb() { return peakRssMb(); }

const TDateTime kMonth = encodeDateTime(2024, 3, 1);

// Appends chains until the record count is reached. t numbers the chains from 1, and the varying
// fields derive from t, the leg and the record index, so equal counts give equal files.
void writeHistory(const QString& path, std::uint32_t records) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    std::vector<transport> block;
    block.reserve(8192);
    std::uint32_t i = 0, t = 1;
    while (i < records) {
        // t = 1 gives 2 legs, t = 3 gives 4 and t = 4 gives 1. The average is 2.5, so 10,000,000
        // records make about 4,000,000 chains.
        const std::uint32_t legs = 1 + t % 4;
        // 100,000 distinct pairs of 500 origins and 500 destinations.
        const std::uint32_t p = (t * 7919u) % 100000;
        // p % 500 picks the origin and p / 500 (0 to 199) shifts the destination, so each origin
        // meets 200 destinations. For t = 1, p is 7919: origin 0x1000 + 419, destination 0x2000 +
        // (15 + 838) % 500 = 0x2000 + 353.
        const std::uint32_t origin = 0x1000 + p % 500, dest = 0x2000 + (p / 500 + 2 * (p % 500)) % 500;
        // Taken before the leg loop, so the legs of a chain share one start time and start times
        // never fall along the file. The leading 30.0 keeps the division in floating point.
        const TDateTime at = kMonth + 30.0 * i / records;
        for (std::uint32_t l = 0; l < legs && i < records; ++l, ++i) {
            transport r{};
            // The last offset of a full-size run is just under 1,080,000,000. 32 bits hold offsets
            // up to about 39.7 million records.
            r.offset = i * kRec;
            r.starttime = at;
            // Legs register 40 s apart and last 30 s each, which leaves 10 s between the end of
            // one leg and the next.
            r.regtime = at + l * 40.0 / 86400;
            r.lasttime = r.regtime + 30.0 / 86400;
            r.origin = origin;
            r.dest1 = r.dest3 = dest;
            // The zone sits in the high byte and the device in the low byte. The start zone
            // changes with every chain, the end zone only every 50 chains, so all 2,500 zone pairs
            // occur in a large run.
            r.lsdev = r.gsdev = std::uint16_t((1 + t % 50) << 8 | 1);
            r.ledev = r.gedev = std::uint16_t((1 + (t / 50) % 50) << 8 | 2);
            r.tan = 0x01000000 | (t & 0xFFFFFF);
            // A first leg points back to itself, later legs to the record before. A chain of two
            // at the start of the file has offsets 0 and 108, prev 0 and 0, next 108 and 0.
            r.prev = l == 0 ? r.offset : r.offset - kRec;
            // The record count can cut the final chain short. Its last written record must still
            // end the chain, or next would point past the end of the file.
            const bool last = l + 1 == legs || i + 1 == records;
            r.next = last ? 0 : r.offset + kRec;
            r.flags = fahrtflag::Closed | fahrtflag::Arrived;
            r.result = std::int16_t(last ? (t % 40 == 0 ? 65 : 0) : (t % 3 == 0 ? -2 : 0));
            block.push_back(r);
            // clear() keeps the capacity, so the block is reused without reallocating.
            if (block.size() == block.capacity()) {
                f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * kRec));
                block.clear();
            }
        }
        ++t;
    }
    // Writes the partly filled last block, or zero bytes if the count ended exactly on a full one.
    f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * kRec));
}

void writeEvents(const QString& path, std::uint32_t count) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    std::vector<eventdata> block;
    block.reserve(16384);
    for (std::uint32_t i = 0; i < count; ++i) {
        eventdata e{};
        e.address = std::uint16_t((1 + i % 50) << 8 | 1);
        // k counts rounds over the 50 zones, so all zones get the same type and value within a
        // round.
        const std::uint32_t k = i / 50;
        // Of every four rounds, two are type 11, one is type 6 and one is type 7. The type 11
        // values follow k % 5: round 0 gives 1, round 1 gives 5, round 4 gives 2.
        e.type = std::uint8_t(k % 4 == 3 ? 7 : k % 4 == 2 ? 6 : 11);
        e.value1 = e.type == 11 ? std::int32_t(std::array<int, 5>{1, 5, 3, 0, 2}[k % 5]) : e.type == 7 ? std::int32_t(k % 2 ? 0x83 : 0) : 65;
        e.time = kMonth + 30.0 * i / count;
        // Computed last, once the other fields are filled in.
        e.checksum = TQZFE::calceventchecksum(e);
        block.push_back(e);
        if (block.size() == block.capacity()) {
            f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * sizeof(eventdata)));
            block.clear();
        }
    }
    f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * sizeof(eventdata)));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt reads the platform variable when the application object is built, so it is set first. A
    // value already in the environment is kept.
    QApplication app(argc, argv);
    const int scale = bench::scale();
    const std::uint32_t records = 10'000'000 / std::uint32_t(scale);
    const std::uint32_t events = 10'000'000 / std::uint32_t(scale);
    // The cell count grows with the square of the keys, so dividing by the root scales the cells
    // like the records: a scale of 100 gives 102 keys.
    const int keys = std::max(8, int(1023 / std::sqrt(double(scale))));
    testing::TempDir dir;
    ::setenv("PUBLIC", dir.path().toLocal8Bit().constData(), 1);
    // A fixed time after the generated month keeps the run independent of today's date.
    clock::setNow(encodeDateTime(2024, 4, 10, 12));
    TQZFE fe;
    fe.init(dir.path(), 1);
    const QString history = dir.file(QStringLiteral("JobHist20.qzw"));
    // QFile creates no folders, so writeEvents would exit without this one.
    QDir().mkpath(dir.path() + QStringLiteral("Event-Data"));
    const QString eventfile = dir.path() + QStringLiteral("Event-Data/") + fe.eventdbname(kMonth + 1);
    std::printf("history statistics: %u records (%.2f GB), %u events (%.0f MB)\n", records, records * double(kRec) / 1e9,
                events, events * 24.0 / 1e6);
    writeHistory(history, records);
    writeEvents(eventfile, events);

    const double seq = sequentialRead(history);
    const double perRecord = perRecordRead(history, records, kRec);
    const double eventseq = sequentialRead(eventfile);
    std::printf("baseline sequential read, transports  %8.3f s\n", seq);
    std::printf("baseline read per record, transports  %8.3f s\n", perRecord);
    std::printf("baseline sequential read, events      %8.3f s\n", eventseq);
    const long rssBefore = peakMb();

    THistFilterCore filter;
    Statistik s(filter, &fe);
    bool ok = true;
    for (const bool on : {false, true}) {
        filterdata f = THistFilterCore::initialrecord();
        if (on) {
            f.filteron = 1;
            f.lszoneon = 1;
            f.lszone = 7;
            f.searchcount = std::int32_t(records);
        }
        filter.setrecord(f);
        for (const int mode : {0, 1}) {
            s.setmode(mode);
            const auto t0 = Clock::now();
            s.runpass();
            // Stopped before gettimes, so fetching the figures is not timed.
            const double t = since(t0);
            timeresult r;
            s.gettimes(r);
            std::printf("statistics pass, mode %d, filter %-3s  %8.3f s   %5.2f x per-record floor (target 2), %d counted\n",
                        mode, on ? "on" : "off", t, t / perRecord, r.totalcount);
            std::printf("statistics pass, mode %d, filter %-3s  %8.3f s   %5.2f x sequential read (target 5)\n", mode,
                        on ? "on" : "off", t, t / seq);
            // One missed limit keeps ok false for the rest of the run.
            ok = ok && t / perRecord <= 2 && t / seq <= 5;
        }
    }

    PerformanceCalc calc(&fe);
    // The range ends on 31 March at 23:59:59. The last two arguments are fractions of a day, 10:00
    // and 15:00.
    calc.setrange(kMonth, kMonth + 30 + 86399.0 / 86400, 10.0 / 24, 15.0 / 24);
    double longest = 0;
    auto t0 = Clock::now();
    calc.begintransportpass();
    for (bool done = false; !done;) {
        const auto tick = Clock::now();
        // The pass advances one tick per call until a tick returns true. Each tick is timed by
        // itself because the longest one has its own limit.
        done = calc.transporttick();
        longest = std::max(longest, since(tick));
    }
    const double transportpass = since(t0);
    std::printf("transport pass                        %8.3f s   %5.2f x per-record floor (target 4), %zu pairs\n",
                transportpass, transportpass / perRecord, calc.pairs(PerformanceCalc::Mode::Total).pairs());
    double longestzone = 0;
    t0 = Clock::now();
    calc.beginzonepass();
    for (bool done = false; !done;) {
        const auto tick = Clock::now();
        done = calc.zonetick();
        longestzone = std::max(longestzone, since(tick));
    }
    const double zonepass = since(t0);
    std::printf("zone state pass                       %8.3f s   %5.2f x sequential read of the events (target 3)\n",
                zonepass, zonepass / eventseq);
    std::printf("longest tick: transport pass %.1f ms, zone state pass %.1f ms (target 20)\n", longest * 1e3,
                longestzone * 1e3);
    std::printf("peak RSS: %ld MB before the passes, %ld MB after them (target below 256)\n", rssBefore, peakMb());
    // Peak memory is judged here, before the table fills, whose text vectors would otherwise count
    // towards it.
    ok = ok && transportpass / perRecord <= 4 && zonepass / eventseq <= 3 && std::max(longest, longestzone) <= 0.02 &&
         peakMb() < 256;

    // Table fills at keys x keys.
    {
        TCrossTable cross(nullptr, &filter, &fe);
        // Figures are written directly into the table's result, so the fill can be timed without a
        // counting pass.
        crossresult& c = const_cast<crossresult&>(cross.figures());
        c.keycount = keys;
        // 100003 is prime, so the keys are distinct, and they are not in order: k = 13 gives
        // 102947 - 100003 = 2944.
        for (int k = 1; k <= keys; ++k) c.keys[std::size_t(k)] = (k * 7919) % 100003;
        for (int i = 0; i <= keys; ++i)
            for (int j = 0; j <= keys; ++j) c.at(i, j) = i * j;
        auto tv = Clock::now();
        std::vector<QString> plain;
        plain.reserve(std::size_t(keys + 1) * std::size_t(keys + 1));
        for (int i = 0; i <= keys; ++i)
            for (int j = 0; j <= keys; ++j) plain.push_back(QString::number(c.at(i, j)));
        const double vec = since(tv);
        // Destroys the baseline's texts outside both timed spans.
        plain = {};
        tv = Clock::now();
        cross.fillgrid(false);
        const double fill = since(tv);
        std::printf("cross table fill %d x %d keys         %8.3f s   %5.2f x the texts into a vector\n", keys, keys, fill,
                    fill / vec);
    }
    {
        PerformanceCalc keyed(&fe);
        for (int k = 0; k < keys; ++k) {
            // Sources and destinations come from separate address ranges, so no address is both.
            keyed.keyindex(std::uint32_t(0x100000 + (k * 7919) % 100003), true);
            keyed.keyindex(std::uint32_t(0x200000 + (k * 104729) % 100003), false);
        }
        pairstats& p = keyed.pairs(PerformanceCalc::Mode::Total);
        // About one pair in 15 gets a count, the others stay as they were. The pair (4, 1) gets 5
        // with 1 faulted, shown as "5 / 1".
        for (int i = 1; i <= keys; i += 3)
            for (int j = 1; j <= keys; j += 5) p.at(i, j).count[24] = {i + j, j % 2};
        auto tv = Clock::now();
        std::vector<QString> plain;
        plain.reserve(std::size_t(keys) * std::size_t(keys) * 4);
        for (int i = 1; i <= keys; ++i)
            for (int j = 1; j <= keys; ++j) {
                // Running row number from 1: with 1,023 keys, the pair (2, 1) is row 1024.
                plain.push_back(QString::number(std::int64_t(i - 1) * keys + j));
                plain.push_back(QString::number(p.keys[std::size_t(i)].source, 16).toUpper());
                plain.push_back(QString::number(p.keys[std::size_t(j)].destination, 16).toUpper());
                const episoderec e = p.paircount(i, j, 24);
                plain.push_back(QString::number(e.count) + QStringLiteral(" / ") + QString::number(e.faulted));
            }
        const double vec = since(tv);
        plain = {};
        TVPLStatistik1 x;
        tv = Clock::now();
        x.showdata(p);
        const double fill = since(tv);
        std::printf("X-table fill %d x %d keys (%d rows)  %8.3f s   %5.2f x the texts into a vector (target 3)\n", keys,
                    keys, x.AdvStringGrid1->rowCount(), fill, fill / vec);
        // This ratio counts towards the verdict, while the cross table's is only printed.
        ok = ok && fill / vec <= 3;
    }
    clock::setNow(std::nullopt);
    fe.shutdown();
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    // The verdict is in the printed line alone, since the exit status is 0 either way.
    return 0;
}
