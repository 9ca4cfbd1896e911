// The viewer's zone and device grid passes over 255 present zones of 255 devices each (65,025
// status records): a full rebuild pass (every 31st tick) and a normal pass, each against a plain
// pread of the same records from the same files in the same run. The full pass must stay well
// inside the viewer's 1 s tick. KAVLO_BENCH_SCALE divides the number of zones.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchScale.h"
#include "history/Hist30Page.h"
#include "history/Hist30StatusGrids.h"
#include "shared/QZ30QZFE.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

// Keeps the texts, as a grid would, without drawing them.
class TextTable : public StatusTable {
public:
    int rowCount() const override { return int(m_rows.size()); }
    void setRowCount(int n) override { m_rows.resize(std::size_t(n)); }
    int rowHeight(int row) const override { return m_rows[std::size_t(row)].height; }
    void setRowHeight(int row, int h) override { m_rows[std::size_t(row)].height = h; }
    void setCell(int col, int row, const QString& t) override {
        if (row >= 0 && row < rowCount() && col >= 0 && col < 3) m_rows[std::size_t(row)].cells[std::size_t(col)] = t;
    }
    void setCellColors(int, int, std::uint32_t, std::uint32_t) override {}
    void setRowColors(int, std::uint32_t, std::uint32_t) override {}

private:
    struct Row {
        std::array<QString, 3> cells;
        int height = 24;
    };
    std::vector<Row> m_rows{2};
};

// The records a pass reads, read plainly: the zone record pair of every zone, then `devices`.
double rawpass(int fd1, int fd2, int zones, const std::vector<std::uint16_t>& devices) {
    qzstatus s{};
    qzstatus2 s2{};
    const auto t0 = Clock::now();
    for (int z = 1; z <= zones; ++z) {
        const off_t a = z * 256 + 254;
        if (::pread(fd1, &s, sizeof s, a * off_t(sizeof s)) != sizeof s) fail("pread");
        if (::pread(fd2, &s2, sizeof s2, a * off_t(sizeof s2)) != sizeof s2) fail("pread2");
    }
    for (std::uint16_t a : devices)
        if (::pread(fd1, &s, sizeof s, off_t(a) * off_t(sizeof s)) != sizeof s || s.written == 0) fail("pread");
    return secondsSince(t0);
}

}  // namespace

int main() {
    const int zones = std::max(1, 255 / bench::scale());
    testing::TempDir dir;
    TQZFE fe;
    fe.init(dir.path(), 1);
    if (fe.createstatusfiles() != 0) fail("createstatusfiles");
    std::vector<std::uint16_t> all;
    for (int z = 1; z <= zones; ++z)
        for (int d = 1; d <= 255; ++d) {
            qzstatus s{};
            s.index = std::uint16_t(z * 256 + d);
            s.written = 1;
            s.status = std::uint8_t(d % 3 == 0 ? 0 : 1 << (d % 8));
            s.status3 = std::uint8_t(d);
            if (fe.writestatus(s) != 0) fail("writestatus");
            qzstatus2 s2{};
            s2.index = s.index;
            if (fe.writestatus2(s2) != 0) fail("writestatus2");
            all.push_back(s.index);
        }
    const int fd1 = ::open((dir.path() + QStringLiteral("QZ20Status.qzw")).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    const int fd2 = ::open((dir.path() + QStringLiteral("QZ20Status2.qzw")).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    if (fd1 < 0 || fd2 < 0) fail("open");

    HistStatusGrids grids;
    HistDeviceTable devices;
    TextTable zonetable, devicetable;
    zonetable.setRowCount(HistStatusGrids::ZoneRows);
    const auto onepass = [&] {
        const auto t0 = Clock::now();
        grids.refreshzonegrid(fe, zonetable);
        grids.refreshdevicegrid(fe, devicetable, devices);
        return secondsSince(t0);
    };

    // Warm both paths, then take the best of several cycles of 31 passes (one full, 30 normal).
    onepass();
    rawpass(fd1, fd2, zones, all);
    double full = 1e9, normal = 1e9, rawfull = 1e9, rawnormal = 1e9;
    std::vector<std::uint16_t> listed;
    for (int cycle = 0; cycle < 3; ++cycle) {
        while (grids.passcounter() <= 30) onepass();  // up to the next rebuild
        full = std::min(full, onepass());
        if (cycle == 0) {
            for (int r = 1; r < HistStatusGrids::RowTable; ++r)
                if (grids.rowaddress(r)) listed.push_back(grids.rowaddress(r));
        }
        double sum = 0;
        for (int i = 0; i < 30; ++i) sum += onepass();
        normal = std::min(normal, sum / 30);
        rawfull = std::min(rawfull, rawpass(fd1, fd2, zones, all));
        double rsum = 0;
        for (int i = 0; i < 30; ++i) rsum += rawpass(fd1, fd2, zones, listed);
        rawnormal = std::min(rawnormal, rsum / 30);
    }
    std::printf("status grids: %d zones, %zu device records, %d listed rows\n", zones, all.size(), grids.listedcount());
    std::printf("full rebuild pass  %8.3f ms  plain read %8.3f ms  ratio %.2f  (tick 1000 ms)\n", full * 1e3,
                rawfull * 1e3, full / rawfull);
    std::printf("normal pass        %8.3f ms  plain read %8.3f ms  ratio %.2f\n", normal * 1e3, rawnormal * 1e3,
                normal / rawnormal);
    ::close(fd1);
    ::close(fd2);
    fe.shutdown();
    return full < 1.0 ? 0 : 1;
}
