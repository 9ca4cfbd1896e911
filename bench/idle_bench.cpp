// Idle cost of the installed programs on a year-old installation: 8,760 hourly files in CAN-Data,
// a transport history of 1,000,000 records of 1 to 4 legs, the fake controller connected and
// silent. Each program is started from the build's program folder as the launcher starts it, left
// alone, and measured: CPU (% of one core, from /proc/<pid>/stat, several rounds: the machine is
// shared, so a range) and system calls a second (strace -c -f). The station panel is measured
// again on a history of 10,000,000 records.
//
// Kavlo3x counts its processes machine-wide: run this in a PID namespace of its own,
//   unshare -p -f --mount-proc build/default/bench/bench_idle
// or, so that the windows are shown and activated under a window manager,
//   xvfb-run -a sh -c 'openbox & sleep 1; unshare -p -f --mount-proc build/default/bench/bench_idle'
// KAVLO_BENCH_SCALE divides the history and the hourly files, KAVLO_IDLE_SECONDS sets the length of
// one CPU round (default 10) and KAVLO_IDLE_ROUNDS their number (default 3); KAVLO_IDLE_PROGRAMS
// (names separated by commas) measures only those. Everything lies under one /tmp folder, removed
// at the end.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchScale.h"
#include "package/QZ3xBasic.h"
#include "package/QZ3xFahrt.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using namespace kavlo::testing;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "bench_idle: %s\n", qPrintable(what));
    std::exit(1);
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// utime + stime of the whole process, in clock ticks.
long long cpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = s.mid(close + 2).split(' ');
    // Fields from the state on: utime and stime are the 12th and 13th.
    if (fields.size() < 13) return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

double cpuPercent(qint64 pid, int seconds) {
    const long long t0 = cpuTicks(pid);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long t1 = cpuTicks(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    if (t0 < 0 || t1 < 0) return -1;
    return 100.0 * double(t1 - t0) / double(::sysconf(_SC_CLK_TCK)) / wall;
}

// System calls a second of every thread, from strace's summary over `seconds`.
double syscallsPerSecond(qint64 pid, int seconds, QString* top) {
    QTemporaryDir tmp(QStringLiteral("/tmp/kavlo-idle-strace.XXXXXX"));
    const QString out = tmp.path() + QStringLiteral("/summary");
    QProcess strace;
    strace.start(QStringLiteral("strace"), {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-q"),
                                            QStringLiteral("-S"), QStringLiteral("calls"), QStringLiteral("-o"), out,
                                            QStringLiteral("-p"), QString::number(pid)});
    if (!strace.waitForStarted(5000)) fail(QStringLiteral("strace does not start (scripts/setup-deps installs it)"));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ::kill(pid_t(strace.processId()), SIGINT);
    strace.waitForFinished(20000);
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // "% time  seconds  usecs/call  calls  [errors]  syscall", sorted by calls; the total line's
    // columns differ between strace versions, so the calls are added up here.
    double total = -1;
    QStringList heaviest;
    for (const QString& line : lines) {
        const QStringList c = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (c.size() < 5 || !c[0].contains(QLatin1Char('.')) || c.last() == QStringLiteral("total")) continue;
        const double calls = c[3].toDouble();
        total = std::max(total, 0.0) + calls;
        if (heaviest.size() < 4) heaviest << c.last() + QLatin1Char(' ') + QString::number(calls / seconds, 'f', 1);
    }
    if (top) *top = heaviest.join(QStringLiteral(", "));
    return total < 0 ? -1 : total / seconds;
}

// The hourly message files of the year before now (their contents do not matter when idle).
void writeHourlyFiles(const QString& canFolder, int count) {
    const TDateTime now = clock::now();
    for (int h = 0; h < count; ++h) {
        const DateTimeParts d = decodeDateTime(now - double(h + 1) / 24.0);
        char name[64];
        std::snprintf(name, sizeof name, "QZ3xCAN%04d%02d%02d%02d.CAN3", d.year, d.month, d.day, d.hour);
        QFile f(canFolder + QString::fromLatin1(name));
        if (!f.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot write ") + f.fileName());
    }
}

// `records` closed records of TANs of 1 to 4 legs over the year before now, written in blocks.
void writeHistory(const QString& path, std::uint32_t records) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write ") + path);
    constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
    const TDateTime end = clock::now() - 1.0 / 24.0;
    std::vector<transport> block;
    block.reserve(4096);
    std::uint32_t n = 0;
    for (std::uint32_t tan = 1; n < records; ++tan) {
        const std::uint32_t legs = std::min<std::uint32_t>(1 + tan % 4, records - n);
        for (std::uint32_t leg = 0; leg < legs; ++leg, ++n) {
            transport t = sampleTransport(0x03000000u | (tan & 0xFFFFFF), n);
            t.starttime = end - 365.0 + 365.0 * double(n) / double(records);
            t.regtime = t.starttime + 1.0 / 86400.0;
            t.lasttime = t.starttime + 60.0 / 86400.0;
            t.flags |= fahrtflag::Closed;
            t.result = 0;
            t.offset = n * kRec;
            t.prev = leg == 0 ? t.offset : t.offset - kRec;
            t.next = leg + 1 < legs ? t.offset + kRec : 0;
            block.push_back(t);
            if (block.size() == block.capacity()) {
                f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * kRec));
                block.clear();
            }
        }
    }
    f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * kRec));
    if (!f.flush()) fail(QStringLiteral("cannot write ") + path);
}

struct Figures {
    std::vector<double> cpu;
    double calls = -1;
    QString top;
};

QString range(const std::vector<double>& v) {
    if (v.empty()) return QStringLiteral("-");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1-%2").arg(*lo, 0, 'f', 2).arg(*hi, 0, 'f', 2);
}

Figures measure(qint64 pid, int rounds, int seconds) {
    Figures f;
    for (int r = 0; r < rounds; ++r) f.cpu.push_back(cpuPercent(pid, seconds));
    f.calls = syscallsPerSecond(pid, seconds, &f.top);
    return f;
}

void report(const char* name, const Figures& f, double callLimit) {
    const double worst = f.cpu.empty() ? -1 : *std::max_element(f.cpu.begin(), f.cpu.end());
    std::printf("%-26s cpu %%core %-12s (target <= 1)   syscalls/s %8.1f (target <= %.0f)  %s  [%s]\n", name,
                qPrintable(range(f.cpu)), f.calls, callLimit,
                worst <= 1.0 && f.calls >= 0 && f.calls <= callLimit ? "ok" : "OVER", qPrintable(f.top));
    std::fflush(stdout);
}

// Under a display (xvfb-run with a window manager) the programs get their windows activated as a
// person's would; without one they run offscreen.
QProcessEnvironment environment(const DemoInstallation& d) {
    QProcessEnvironment env = d.programEnvironment();
    if (qEnvironmentVariableIsSet("DISPLAY")) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

class Tool {
public:
    Tool(const DemoInstallation& d, const QString& name, const QStringList& extraEnv = {}) : m_name(name) {
        QProcessEnvironment env = environment(d);
        for (const QString& kv : extraEnv) env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.setStandardOutputFile(QProcess::nullDevice());
        m_p.start(d.programFolder + name, {});
        if (!m_p.waitForStarted(20000)) fail(name + QStringLiteral(" does not start"));
    }
    ~Tool() {
        m_p.terminate();
        if (!m_p.waitForFinished(20000)) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_p.processId(); }
    bool running() const { return m_p.state() == QProcess::Running; }

private:
    QString m_name;
    QProcess m_p;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TQZ3xBasic counter;
    if (counter.CheckApplicationRun(QStringLiteral("Kavlo3x.exe")) != 0)
        fail(QStringLiteral("another Kavlo3x is visible: run inside unshare -p -f --mount-proc"));

    const int scale = kavlo::bench::scale();
    const int seconds = envInt("KAVLO_IDLE_SECONDS", 10);
    const int rounds = envInt("KAVLO_IDLE_ROUNDS", 3);
    const int settle = std::max(3, seconds / 2);
    const std::uint32_t small = 1'000'000u / std::uint32_t(scale);
    const std::uint32_t large = 10'000'000u / std::uint32_t(scale);

    QTemporaryDir root(QStringLiteral("/tmp/kavlo-idle.XXXXXX"));
    if (!root.isValid()) fail(QStringLiteral("no temporary folder"));
    FakeController fake;  // answers the link's acknowledgements, sends nothing by itself
    if (!fake.start()) fail(QStringLiteral("fake controller: ") + fake.errorText());
    DemoOptions options;
    options.unattended = true;
    options.panel = true;
    const DemoInstallation d = makeDemoInstallation(root.path(), fake.port(), options);
    if (!d.ok()) fail(d.error);
    DemoEnvironment here(d);

    std::printf("installation: %s (programs from %s)\n", qPrintable(d.root), qPrintable(d.programFolder));
    // The demo's message files over a year old would start the file manager's clean-up: not idle.
    for (const QString& n : files::listFolder(d.canFolder, QStringLiteral("*"))) {
        const auto t = files::modificationTime(d.canFolder + n);
        if (t && clock::now() - *t > 366.0) files::deleteFile(d.canFolder + n);
    }
    writeHourlyFiles(d.canFolder, 8760 / scale);
    writeHistory(d.dataFolder + QStringLiteral("JobHist20.qzw"), small);
    std::printf("%d hourly files, %u history records; %d rounds of %d s CPU, %d s strace per program\n",
                8760 / scale, small, rounds, seconds, seconds);
    std::fflush(stdout);

    // The 3D view needs a display with OpenGL (see above); without one it says so and ends.
    const char* tools[] = {"QZ20StationPanel", "QZ3xFCCDisplay", "QZ3xHistory", "QZ3xProgrammer", "QZ3xTracix",
                           "QZ3xSetupEd", "QZ3xVistane"};
    const QStringList only = qEnvironmentVariable("KAVLO_IDLE_PROGRAMS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    auto wanted = [&](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    Figures panelSmall, panelLarge;
    for (const std::uint32_t records : {small, large}) {
        if (records == large && !wanted("QZ20StationPanel")) break;
        if (records == large) {
            writeHistory(d.dataFolder + QStringLiteral("JobHist20.qzw"), large);
            std::printf("\nhistory of %u records:\n", large);
        }
        RunningKavlo3x kavlo(d);
        QString why;
        if (kavlo.start(fake, why) != RunningKavlo3x::Result::Ready) fail(QStringLiteral("Kavlo3x: ") + why);
        // The history copy is made whole at the start.
        std::this_thread::sleep_for(std::chrono::seconds(settle + int(records / 2'000'000)));
        const qint64 kpid = kavlo.process().processId();
        for (const char* name : tools) {
            const bool panel = std::strcmp(name, "QZ20StationPanel") == 0;
            if ((records == large && !panel) || !wanted(name)) continue;
            if (std::strcmp(name, "QZ3xHistory") == 0) {
                // Auto-update on: its newest page is looked at every second.
                QFile ini(d.iniFolder + QStringLiteral("QZ3xHistory.ini"));
                if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    ini.write("[Settings]\r\nAutoupdate=1\r\n") < 0)
                    fail(QStringLiteral("cannot write ") + ini.fileName());
            }
            Tool t(d, QString::fromLatin1(name));
            // The panel copies the history whole before its first pass.
            std::this_thread::sleep_for(std::chrono::seconds(settle + (panel ? int(records / 1'000'000) : 0)));
            if (!t.running()) {
                std::printf("%-26s ended by itself\n", name);
                continue;
            }
            const Figures f = measure(t.pid(), rounds, seconds);
            char label[64];
            std::snprintf(label, sizeof label, "%s%s", name, panel ? (records == small ? " (1 M)" : " (10 M)") : "");
            report(label, f, 100);
            if (panel) (records == small ? panelSmall : panelLarge) = f;
        }
        // Measured last, long after its start-up work (the whole copy of the history) is done.
        if (records == small && wanted("Kavlo3x")) {
            if (only.size() == 1) std::this_thread::sleep_for(std::chrono::seconds(30));  // alone: let it settle
            report("Kavlo3x", measure(kpid, rounds, seconds), 250);
        }
        kavlo.stop();
    }
    // CPU of the lowest rounds (the least disturbed by the machine's other work) and system calls.
    auto lowest = [](const Figures& f) { return f.cpu.empty() ? -1.0 : *std::min_element(f.cpu.begin(), f.cpu.end()); };
    const double c1 = lowest(panelSmall), c10 = lowest(panelLarge);
    std::printf("\npanel, 10 M against 1 M records (target <= 1.2): cpu %.2f%% / %.2f%% = %s, syscalls %.1f / %.1f = %.2f\n",
                c10, c1, c1 > 0 ? qPrintable(QString::number(c10 / c1, 'f', 2)) : "-", panelLarge.calls,
                panelSmall.calls, panelSmall.calls > 0 ? panelLarge.calls / panelSmall.calls : -1.0);
    return 0;
}
