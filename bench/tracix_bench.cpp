// The debugging tool's browser over a busy CAN-Data folder: 24 hourly files of 2,000,000 messages
// each (about 3 GB; KAVLO_BENCH_SCALE divides the messages), message tables of 200 and 1,024
// entries, refresh delay 0. The first page and "NOW" must not grow with the folder; "goto"s; PG+
// through two hours, PG- through one and PG+ with a 1 % zone filter in messages per second against
// a plain sequential read of the same files in the same run; the peak memory of a browser's
// session with 2 and 24 files, each in a fresh process, beside that of a plain read.

#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchScale.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "testing/CanFileBuilder.h"
#include "testing/TempDir.h"
#include "tools/Tracix30MainPage.h"
#include "tools/Tracix30MsgEdTable.h"

using namespace kavlo;
using namespace kavlo::tracix;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kHours = 24;
constexpr std::int64_t kMessagesPerHour = 2000000;
constexpr int kRows = 24;
const TDateTime kFirstHour = encodeDateTime(2026, 3, 13, 0);
constexpr TDateTime kHour = 1.0 / 24.0;
const std::uint16_t kLengths[] = {29, 38, 45, 74, 110, 26, 60, 33};

long statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}
void resetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// One hour's file: zone i % 100 (1 % of the messages in zone 0), times spread over the hour.
// Written in pieces of a few MB: the full size has 130 MB per hour.
bool writeHour(const QString& can, int hour, std::int64_t count) {
    auto m = std::make_unique<canmsg3x>();
    const TDateTime start = kFirstHour + hour * kHour;
    QFile f(can + testing::can3FileName(start));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    constexpr qsizetype kPiece = 8 << 20;
    QByteArray piece;
    piece.reserve(kPiece + 4096);
    for (std::int64_t i = 0; i < count; ++i) {
        testing::fillMessage(*m, kLengths[i % 8], start + (double(i) + 0.5) / double(count) * kHour, std::uint32_t(i));
        m->sender = std::uint16_t((i % 100) << 8 | 1);
        m->chksum = testing::messageChecksum(*m);
        piece += testing::can3Records(*m);
        if (piece.size() >= kPiece || i + 1 == count) {
            if (f.write(piece) != piece.size()) return false;
            piece.resize(0);
        }
    }
    return f.flush();
}

double plainRead(const QStringList& paths) {
    std::vector<char> buf(1 << 16);
    std::uint64_t fold = 0;
    const auto t0 = Clock::now();
    for (const QString& p : paths) {
        std::FILE* f = std::fopen(p.toLocal8Bit().constData(), "rb");
        if (!f) return -1;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) fold += std::uint8_t(buf[n / 2]);
        std::fclose(f);
    }
    const double s = since(t0);
    return fold == 0xFFFFFFFFFFFFFFFFull ? -s : s;
}

MsgTable table(int entries) {
    MsgTable t;
    for (int i = 0; i < entries; ++i) {
        msgentry e{};
        e.CMD = std::uint8_t(i % 240);
        e.dat0 = std::uint8_t(i / 240);
        e.Filter0 = 0xFF;
        e.Prio = 255;
        e.Display = 1;
        setentrytext(e, QStringLiteral("entry ") + QString::number(i));
        e.BC = 0xFFFFFF;
        t.setentry(i, e);
    }
    return t;
}

struct Browser {
    BrowserPage page;
    explicit Browser(const QString& data, const MsgTable& t) {
        page.init(data);
        page.settable(&t);
        page.setrowcount(kRows);
        page.setrefreshdelay(0);
        page.setall(true);
    }
    bool load(const anchor& a, bool forward) {
        page.setloadflag();
        return page.loadpage(a.pos, forward, a.time);
    }
};

// Messages the page moves over, per second, PG+ (or PG-) until the first row passes `until`.
double paging(Browser& b, bool forward, TDateTime until, std::int64_t& messages) {
    messages = 0;
    const auto t0 = Clock::now();
    for (;;) {
        const anchor a = forward ? b.page.lastrow() : b.page.row1();
        if (!b.load(a, forward)) break;
        for (int r = 1; r < kRows; ++r) messages += b.page.row(r).text[20].toInt();
        const TDateTime t = forward ? b.page.row1().time : b.page.lastrow().time;
        if (forward ? t >= until : t <= until) break;
        if ((forward ? b.page.lastrow().pos : b.page.row1().pos) == a.pos && b.page.row(2).empty) break;
    }
    return double(messages) / since(t0);
}

struct Figures {
    double firstpage = 0, now = 0;
};

Figures loads(const QString& data, const MsgTable& t) {
    Figures f;
    Browser b(data, t);
    auto t0 = Clock::now();
    const int n = 20;
    for (int i = 0; i < n; ++i) b.load(anchor{0, 0.0}, true);
    f.firstpage = since(t0) / n;
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        b.page.readnewest();
        b.load(anchor{b.page.searchpos(), b.page.searchbuffer().rxtime}, false);
    }
    f.now = since(t0) / n;
    return f;
}

// The child's part: the growth of the resident set over one browser's session (or a plain read of
// the same files), from just before it begins; printed in kB.
int childPeak(const char* what, const QString& data) {
    clock::setNow(kFirstHour + 1.5);
    const MsgTable t = table(1024);
    QStringList paths;
    for (const QString& n : files::listFolder(data + QStringLiteral("CAN-Data/"), QStringLiteral("QZ3xCAN*")))
        paths << data + QStringLiteral("CAN-Data/") + n;
    const long rss0 = statusKb("VmRSS:");
    resetPeak();
    if (std::strcmp(what, "plain") == 0) {
        plainRead(paths);
    } else {
        Browser b(data, t);
        b.load(anchor{0, 0.0}, true);
        b.page.readnewest();
        b.load(anchor{b.page.searchpos(), b.page.searchbuffer().rxtime}, false);
        for (int i = 0; i < 10; ++i) {
            b.page.searchbuffer().rxtime = kFirstHour + (i % 2) * kHour + 0.3 * kHour;
            if (!b.page.searchtime()) b.load(anchor{b.page.searchpos(), b.page.searchbuffer().rxtime}, true);
            b.load(b.page.lastrow(), true);
        }
    }
    std::printf("%ld\n", statusKb("VmHWM:") - rss0);
    return 0;
}

// Runs this program again as a child for one peak; -1 when that fails.
long childPeakKb(const char* what, const QString& data) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const QByteArray folder = data.toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        char* const args[] = {const_cast<char*>("bench_tracix"), const_cast<char*>(what),
                              const_cast<char*>(folder.constData()), nullptr};
        ::execv("/proc/self/exe", args);
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return -1;
    }
    QByteArray text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, qsizetype(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    bool ok = false;
    const long kb = text.trimmed().toLong(&ok);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok ? kb : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return childPeak(argv[1], QString::fromLocal8Bit(argv[2]));
    const std::int64_t perHour = kMessagesPerHour / bench::scale();
    clock::setNow(kFirstHour + 1.5);
    testing::TempDir dir;
    const QString big = dir.mkdir(QStringLiteral("big"));
    const QString small = dir.mkdir(QStringLiteral("small"));
    const QString bigcan = dir.mkdir(QStringLiteral("big/CAN-Data"));
    const QString smallcan = dir.mkdir(QStringLiteral("small/CAN-Data"));
    for (int h = 0; h < kHours; ++h)
        if (!writeHour(bigcan, h, perHour)) return 1;
    for (const QString& n : files::listFolder(bigcan, QStringLiteral("QZ3xCAN*")).mid(0, 2))
        files::copyFile(bigcan + n, smallcan + n, false);
    QStringList paths;
    std::int64_t bytes = 0;
    for (const QString& n : files::listFolder(bigcan, QStringLiteral("QZ3xCAN*"))) {
        paths << bigcan + n;
        bytes += files::fileSize(bigcan + n).value_or(0);
    }
    std::printf("CAN-Data: %d files of %lld messages, %.1f MB; page of %d rows, refresh delay 0\n", int(paths.size()),
                static_cast<long long>(perHour), bytes / 1e6, kRows);
    plainRead(paths);  // both sides from the page cache

    for (const int entries : {200, 1024}) {
        const MsgTable t = table(entries);
        std::printf("message table of %d entries:\n", entries);
        const Figures s = loads(small, t), l = loads(big, t);
        std::printf("  first page: %.3f ms with 2 files, %.3f ms with 24 (ratio %.2f)\n", s.firstpage * 1e3,
                    l.firstpage * 1e3, l.firstpage / s.firstpage);
        std::printf("  NOW:        %.3f ms with 2 files, %.3f ms with 24 (ratio %.2f)\n", s.now * 1e3, l.now * 1e3,
                    l.now / s.now);

        Browser b(big, t);
        std::mt19937 rng(7);
        auto t0 = Clock::now();
        int found = 0;
        for (int i = 0; i < 100; ++i) {
            b.page.searchbuffer().rxtime = kFirstHour + std::uniform_real_distribution<double>(0, kHours * kHour)(rng);
            if (!b.page.searchtime() && b.load(anchor{b.page.searchpos(), b.page.searchbuffer().rxtime}, false)) ++found;
        }
        std::printf("  100 gotos:  %.3f ms each (%d found)\n", since(t0) * 10.0, found);

        // Plain read of two hours' files, messages per second.
        const double raw2 = plainRead(paths.mid(0, 2)), raw1 = plainRead(paths.mid(5, 1));
        const double rawRate2 = 2.0 * double(perHour) / raw2, rawRate1 = double(perHour) / raw1;
        std::int64_t moved = 0;
        b.load(anchor{0, 0.0}, true);
        const double pgplus = paging(b, true, kFirstHour + 2 * kHour, moved);
        std::printf("  PG+ through two hours: %.2f M messages/s (%lld), plain read %.2f M/s, ratio %.2f (target <= 4)\n",
                    pgplus / 1e6, static_cast<long long>(moved), rawRate2 / 1e6, rawRate2 / pgplus);
        b.page.searchbuffer().rxtime = kFirstHour + 6 * kHour - 1e-9;
        b.page.searchtime();
        b.load(anchor{b.page.searchpos(), b.page.searchbuffer().rxtime}, false);
        const double pgminus = paging(b, false, kFirstHour + 5 * kHour, moved);
        std::printf("  PG- through one hour:  %.2f M messages/s (%lld), plain read %.2f M/s, ratio %.2f (target <= 4)\n",
                    pgminus / 1e6, static_cast<long long>(moved), rawRate1 / 1e6, rawRate1 / pgminus);
        Browser z(big, t);
        z.page.setall(false);
        z.page.setzone(0, true);
        z.page.filteractive(true);
        z.load(anchor{0, 0.0}, true);
        const auto tz = Clock::now();
        paging(z, true, kFirstHour + 2 * kHour, moved);
        const double zrate = 2.0 * double(perHour) / since(tz);
        std::printf("  PG+ with a 1 %% zone filter: %.2f M messages/s read (%lld shown), plain read %.2f M/s, ratio %.2f "
                    "(target <= 4)\n",
                    zrate / 1e6, static_cast<long long>(moved), rawRate2 / 1e6, rawRate2 / zrate);
    }

    // Peak memory of a browser's session (first page, NOW, gotos, PG+) with 2 and with 24 files, each
    // in a fresh process: in this one the heap has grown already and would hide what it takes.
    long peak[2] = {0, 0}, plain[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        peak[k] = childPeakKb("session", k == 0 ? small : big);
        plain[k] = childPeakKb("plain", k == 0 ? small : big);
        if (peak[k] < 0 || plain[k] < 0) return 1;
    }
    std::printf("peak memory of the browser: %.2f MB with 2 files, %.2f MB with 24 (plain read %.2f and %.2f MB); "
                "difference %.2f MB, target within 8\n",
                peak[0] / 1e3, peak[1] / 1e3, plain[0] / 1e3, plain[1] / 1e3, (peak[1] - peak[0]) / 1e3);
    clock::setNow(std::nullopt);
    return 0;
}
