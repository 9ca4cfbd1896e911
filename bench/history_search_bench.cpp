// The history viewer's search over a large transport history: the start-up scan, pages backwards
// and forwards at the start, middle and end, 100 Page Up steps, a filtered rebuild over the whole
// depth, an extension by 1,000 records, a CSV export and a filtered xlsx export, against baselines
// measured on the same file in the same run: one sequential read of the file, one read call per
// record (the floor of the front end's unbuffered record reads), and a minimal writer of the CSV
// export's lines (plain number and text formatting into a buffer, written in 64 KiB blocks).
// KAVLO_BENCH_SCALE=n divides the record count by n.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <vector>

#include "bench/BenchScale.h"
#include "history/Hist30BGGrid.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30Program.h"
#include "history/Hist30Filter.h"
#include "history/Hist30TrSearchThread.h"
#include "platform/Clock.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRec = 108;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Transports of 1 to 4 legs in a row, every tenth in zone 7 (the filter's zone); all but the
// newest closed, the last leg of each with a result.
std::uint32_t writeHistory(const QString& path, std::uint32_t records, std::uint32_t firstTan, bool append) {
    QFile f(path);
    if (!f.open(append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate))) std::exit(1);
    const std::uint32_t base = std::uint32_t(f.size() / kRec);
    std::vector<transport> block;
    block.reserve(8192);
    std::uint32_t i = 0, t = firstTan;
    while (i < records) {
        const std::uint32_t legs = 1 + t % 4;
        const bool zone7 = t % 10 == 0;
        const std::uint32_t first = base + i;
        for (std::uint32_t l = 0; l < legs && i < records; ++l, ++i) {
            transport r = testing::sampleTransport((zone7 ? 0x07000000u : 0x01000000u) | (t & 0xFFFFFF), i);
            r.offset = (base + i) * kRec;
            r.starttime = r.regtime = 45000.0 + (base + i) / 86400.0;
            r.lasttime = r.starttime + l * 1e-6;
            r.prev = l == 0 ? r.offset : r.offset - kRec;
            const bool last = l + 1 == legs || i + 1 == records;
            r.next = last ? 0 : r.offset + kRec;
            r.flags = fahrtflag::Closed;
            r.result = last ? 0 : -1;
            (void)first;
            block.push_back(r);
            if (block.size() == block.capacity()) {
                f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * kRec));
                block.clear();
            }
        }
        ++t;
    }
    f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * kRec));
    return t;
}

double sequentialRead(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    const auto t0 = Clock::now();
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    const double s = since(t0);
    ::close(fd);
    return s;
}

double perRecordRead(const QString& path, std::uint32_t records) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    char rec[kRec];
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < records; ++i)
        if (::pread(fd, rec, kRec, off_t(i) * kRec) != kRec) break;
    const double s = since(t0);
    ::close(fd);
    return s;
}

double page(TrSearch& s, std::uint32_t anchor, bool forward) {
    s.setsearch(anchor, forward, false, 0, 0, 255);
    const auto t0 = Clock::now();
    while (s.runpass() == TrSearch::Aborted) {
    }
    return since(t0);
}

// The CSV export as the viewer runs it: the program's forms, the export's chunks one after the other
// (the timer's ticks without the wait between them), every row drawn by the main form into the
// export grid and written from there.
double csvExport(const QString& folder, const QString& out, std::uint32_t& lines) {
    QZ3xHistoryProgram program;
    QZFE->init(folder, 1);
    const auto t0 = Clock::now();
    while (!BGGrid->exportcsv(0, out)) {
    }
    const double s = since(t0);
    lines = 0;
    QFile f(out);
    if (f.open(QIODevice::ReadOnly)) {
        std::vector<char> buf(1 << 20);
        for (qint64 n; (n = f.read(buf.data(), qint64(buf.size()))) > 0;)
            lines += std::uint32_t(std::count(buf.begin(), buf.begin() + n, '\n'));
    }
    return s;
}

// The CSV export's job done the minimal way: the file read in blocks of 1 MiB, the records the
// export takes in this history (the last leg of each transport, the only one with a result; never
// the record at offset 0) with their legs counted, the 41 fields built with plain number and text
// formatting (names as the setup's fallback, times from their date parts, the result and job
// texts looked up once per code) into a buffer written in 64 KiB blocks.
double minimalCsvWriter(const QString& in, const QString& out, std::uint64_t& bytes, std::uint32_t& lines) {
    const int fd = ::open(QFile::encodeName(in).constData(), O_RDONLY);
    const int od = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || od < 0) std::exit(1);
    std::map<int, std::string> texts;
    const auto text = [&texts](int key, auto&& make) -> const std::string& {
        auto it = texts.find(key);
        if (it == texts.end()) it = texts.emplace(key, make().toStdString()).first;
        return it->second;
    };
    constexpr std::size_t kBlock = 64 * 1024;
    std::string buf;
    buf.reserve(kBlock + 4096);
    bytes = 0;
    lines = 0;
    const auto flush = [&] {
        if (::write(od, buf.data(), buf.size()) != ssize_t(buf.size())) std::exit(1);
        bytes += buf.size();
        buf.clear();
    };
    char num[32];
    const auto dec = [&](std::uint64_t v) { buf.append(num, std::size_t(std::to_chars(num, num + 32, v).ptr - num)); };
    const auto hexf = [&](std::uint32_t v, int digits) {
        char* e = std::to_chars(num, num + 32, v, 16).ptr;
        for (int n = int(e - num); n < digits; ++n) buf += '0';
        for (char* p = num; p < e; ++p) buf += char(*p >= 'a' ? *p - 32 : *p);
    };
    const auto time = [&](TDateTime t) {
        const DateTimeParts p = decodeDateTime(t);
        char s[32];
        buf.append(s, std::size_t(std::snprintf(s, sizeof s, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year,
                                                 p.hour, p.minute, p.second)));
    };
    // Device, station, carrier and user of one end of a transport, up to the empty column after.
    const auto end = [&](std::uint16_t device, std::uint16_t station, std::uint32_t cid, std::uint16_t uid) {
        buf += 'S';
        dec(device & 0xFF);
        buf += ";Z";
        dec(station >> 8);
        buf += " S";
        dec(station & 127);
        buf += ';';
        hexf(cid, 4);
        buf += ';';
        hexf(uid, 4);
        buf += ";;";
    };
    buf.append("\xEF\xBB\xBF", 3);
    std::vector<transport> block((1 << 20) / kRec);
    std::uint16_t legs = 0;
    const auto t0 = Clock::now();
    for (ssize_t got; (got = ::read(fd, block.data(), block.size() * kRec)) >= ssize_t(kRec);) {
        for (std::size_t i = 0; i < std::size_t(got) / kRec; ++i) {
            const transport& r = block[i];
            legs = r.prev == r.offset ? 1 : std::uint16_t(legs + 1);
            if (r.result < 0 || r.offset == 0) continue;
            ++lines;
            dec(r.offset / kRec + 1);
            buf += ";Z";
            dec(r.lsdev >> 8);
            buf += ';';
            hexf(r.tan, 8);
            buf += ';';
            dec(legs);
            buf += ";;";
            for (const std::uint32_t d : {r.origin}) {
                hexf(d, 0);
                buf += ";#";
                hexf(d, 0);
            }
            buf += ';';
            end(r.lsdev, r.gsdev, r.cid0, r.uidsend);
            for (const std::uint32_t d : {r.dest1, r.dest1m, r.dest2, r.dest3}) {
                hexf(d, 0);
                buf += ";#";
                hexf(d, 0);
                buf += ';';
            }
            end(r.ledev, r.gedev, r.cid1, r.uidrec);
            time(r.starttime);
            buf += ';';
            time(r.regtime);
            buf += ';';
            time(r.lasttime);
            buf += ';';
            buf += text(r.result, [&r] { return TLanguage::resulttext(r.result); });
            buf += ";S";
            dec(r.errdev & 127);
            buf += ';';
            dec(r.backreason);
            buf += ";S:";
            dec(r.srprio >> 4);
            buf += " R:";
            dec(r.srprio & 0x0F);
            for (const unsigned v : {unsigned(r.srspeed), unsigned(r.lsslotv), unsigned(r.runstat), unsigned(r.ststat)}) {
                buf += ';';
                dec(v);
            }
            buf += ';';
            buf += text(0x10000 + r.fahrttyp, [&r] { return TLanguage::jobstatustext(r.fahrttyp); });
            buf += ";;;;\r\n";
            if (buf.size() >= kBlock) flush();
        }
    }
    flush();
    const double s = since(t0);
    ::close(fd);
    ::close(od);
    return s;
}

long residentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// The xlsx export as the viewer runs it, with the filter on zone 7: the fill's chunks one after the
// other, then the save under the dialog's name. Resident memory sampled after every chunk.
double xlsxExport(const QString& folder, const QString& out, std::uint32_t& rows, long& before, long& peak,
                  long& after) {
    QZ3xHistoryProgram program;
    QZFE->init(folder, 1);
    filterdata f = THistFilterCore::initialrecord();
    f.filteron = 1;
    f.lszoneon = 1;
    f.lszone = 7;
    f.searchcount = 10'000'000;
    HistFilter->core().setrecord(f);
    const ui::MessageBoxHook hook = ui::setMessageBoxHook([](const ui::MessageBoxRequest&) { return ui::IDOK; });
    ui::setSaveDialogHook([out](const QString&) { return out; });
    before = peak = residentMb();
    const auto t0 = Clock::now();
    while (!BGGrid->fillxls(0)) peak = std::max(peak, residentMb());
    peak = std::max(peak, residentMb());
    BGGrid->savexls(nullptr);
    const double s = since(t0);
    peak = std::max(peak, residentMb());
    after = residentMb();
    rows = BGGrid->xlsrows();
    ui::setSaveDialogHook({});
    ui::setMessageBoxHook(hook);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::uint32_t records = 10'000'000 / std::uint32_t(bench::scale());
    testing::TempDir dir;
    ::setenv("PUBLIC", dir.path().toLocal8Bit().constData(), 1);
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    std::printf("history search: %u records (%.2f GB)\n", records, records * double(kRec) / 1e9);
    const std::uint32_t nextTan = writeHistory(path, records, 1, false);

    // The sequential read right before the scan, so that both find the file in the same state.
    const double perRecord = perRecordRead(path, records);
    const double seq = sequentialRead(path);
    std::printf("baseline sequential read   %8.3f s\n", seq);
    std::printf("baseline read per record   %8.3f s\n", perRecord);
    std::uint64_t plainBytes = 0;
    std::uint32_t plainLines = 0;
    const double plain = minimalCsvWriter(path, dir.file(QStringLiteral("plain.csv")), plainBytes, plainLines);
    std::printf("baseline minimal CSV writer %7.3f s   %u lines, %.1f MB\n", plain, plainLines, plainBytes / 1e6);
    QFile::remove(dir.file(QStringLiteral("plain.csv")));

    THistFilterCore filter;
    TQZFE fe;
    fe.init(dir.path(), 1);
    TrSearch s(filter, &fe);
    s.init(dir.path(), true);
    const auto t0 = Clock::now();
    s.setsearch(1, false, false, 0, 0, 1);
    s.runpass();  // the first pass scans the file for the TAN index
    const double scan = since(t0);
    std::printf("start-up scan              %8.3f s   %6.2f x sequential read\n", scan, scan / seq);
    // The count box with the first page, filter off: the newest sound record's number, from the end.
    const auto tCount = Clock::now();
    const std::uint32_t counted = s.recordcount();
    const double count = since(tCount);
    std::printf("count with the page        %8.5f s   %6.3f %% of sequential read, %u records\n", count,
                100 * count / seq, counted);

    const std::uint32_t n = records - 1;
    struct Where {
        const char* name;
        std::uint32_t anchor;
        bool forward;
    } where[] = {{"end backwards", n, false},  {"end forwards", n - 300, true}, {"middle backwards", n / 2, false},
                 {"middle forwards", n / 2, true}, {"start backwards", 300, false}, {"start forwards", 1, true}};
    double worst = 0;
    for (const Where& w : where) {
        const double t = page(s, w.anchor, w.forward);
        worst = std::max(worst, t);
        std::printf("page of 255, %-16s %8.5f s   %6.3f %% of sequential read\n", w.name, t, 100 * t / seq);
    }
    const auto tUp = Clock::now();
    std::uint32_t anchor = n;
    for (int i = 0; i < 100; ++i) {
        page(s, anchor, false);
        anchor = s.slotposition(1);
    }
    const double up = since(tUp);
    std::printf("100 x Page Up              %8.3f s   %6.3f %% of sequential read per page\n", up, up / seq);

    filterdata f = THistFilterCore::initialrecord();
    f.filteron = 1;
    f.lszoneon = 1;
    f.lszone = 7;
    f.searchcount = 10'000'000;
    filter.setrecord(f);
    filter.setchanged(true);
    const double rebuild = page(s, 1, false);
    const std::uint32_t matches = s.recordcount();
    std::printf("filtered rebuild, depth 10M %7.3f s   %6.2f x sequential read, %u matches\n", rebuild,
                rebuild / seq, matches);
    const double fpage = page(s, matches / 2, false);
    std::printf("filtered page of 255       %8.5f s\n", fpage);

    writeHistory(path, 1000, nextTan, true);
    const double extend = page(s, s.recordcount(), false);
    std::printf("extension by 1,000 records %8.5f s   %u matches\n", extend, s.recordcount());
    // Filter off again: the newest page and its count.
    filter.setfilteron(false);
    const double newpage = page(s, s.recordcount(), false);
    std::printf("page and count, filter off %8.5f s   %u records\n", newpage, s.recordcount());

    std::uint32_t lines = 0;
    const double csv = csvExport(dir.path(), dir.file(QStringLiteral("export.csv")), lines);
    std::printf("CSV export                 %8.3f s   %6.2f x read per record, %u lines with the title\n", csv,
                csv / perRecord, lines);
    std::printf("CSV export                 %8.3f s   %6.2f x the minimal writer (target 3), %.1f MB\n", csv,
                csv / plain, QFile(dir.file(QStringLiteral("export.csv"))).size() / 1e6);
    QFile::remove(dir.file(QStringLiteral("export.csv")));
    std::uint32_t xlsrows = 0;
    long before = 0, peak = 0, after = 0;
    const double xlsx = xlsxExport(dir.path(), dir.file(QStringLiteral("export.xlsx")), xlsrows, before, peak, after);
    std::printf("xlsx export, filter on     %8.3f s   %u rows, resident %ld MB before, %ld MB peak, %ld MB after (target flat)\n",
                xlsx, xlsrows, before, peak, after);

    const long kb = peakKb();
    const double limitMb = 64.0 + 4.0 * matches / 1e6;
    std::printf("peak RSS                   %8.1f MB (target below %.1f MB)\n", kb / 1024.0, limitMb);
    std::printf("targets: scan %s, rebuild %s, page %s, CSV %s, CSV against the minimal writer %s, xlsx memory %s\n",
                scan <= 2 * seq ? "met" : "missed", rebuild <= 2 * seq ? "met" : "missed",
                worst < 0.01 * seq ? "met" : "missed", csv <= 10 * perRecord ? "met" : "missed",
                csv <= 3 * plain ? "met" : "missed", peak - before <= 32 && after - before <= 8 ? "met" : "missed");
    fe.shutdown();
    return 0;
}
