// The station panel's history copy at start (setdbdir: the whole-file copy of the live history into
// the local folder and the TAN indexes of both stores) over a file of 2,000,000 records (216 MB),
// against a plain copy of the same file with the same sync, in one run. Target: within 2x.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchScale.h"
#include "platform/Files.h"
#include "stationpanel/Hist20HistCopyThread.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Read, write, sync, rename and sync the folder: what a safe whole-file copy costs at least.
bool plaincopy(const QString& from, const QString& to) {
    const QByteArray tmp = QFile::encodeName(to + QStringLiteral(".tmp"));
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buf(1 << 16);
    while (ok) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buf.data(), size_t(n)) == n;
    }
    ok = ok && ::fsync(out) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    ok = ok && ::rename(tmp.constData(), QFile::encodeName(to).constData()) == 0;
    const QString folder = to.left(to.lastIndexOf(QLatin1Char('/')));
    const int d = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return ok;
}

}  // namespace

int main() {
    const int scale = bench::scale();
    testing::TempDir tmp;
    const QString data = tmp.mkdir(QStringLiteral("data"));
    ::setenv("PUBLIC", tmp.mkdir(QStringLiteral("public")).toLocal8Bit().constData(), 1);
    testing::TransportSeries series;
    series.count = 2'000'000u / std::uint32_t(scale);
    const QString live = data + QStringLiteral("JobHist20.qzw");
    if (!testing::writeTransportSeries(live, series)) return 1;
    const QString baselineCopy = tmp.file(QStringLiteral("plain_copy.qzw"));

    const int rounds = scale > 1 ? 2 : 3;
    double plain = 1e9, start = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        if (!plaincopy(live, baselineCopy)) return 1;
        plain = std::min(plain, seconds(t0));
        files::deleteFile(baselineCopy);

        panel::QZHistCopy thread;
        bool failed = false;
        thread.setmessagehandler([&](const QString&) { failed = true; });
        t0 = Clock::now();
        thread.setdbdir(data);
        start = std::min(start, seconds(t0));
        if (failed || files::fileSize(thread.copypath()).value_or(0) != files::fileSize(live).value_or(-1)) return 1;
    }
    std::printf("history: %u records, %lld bytes\n", series.count,
                static_cast<long long>(files::fileSize(live).value_or(0)));
    std::printf("plain copy with sync        %8.1f ms\n", plain * 1e3);
    std::printf("history copy start          %8.1f ms\n", start * 1e3);
    std::printf("ratio start/plain copy      %8.2f (target 2)\n", start / plain);
    return 0;
}
