// The wall clock of a program a test starts, moved through KAVLO_CLOCK_SHIFT_FILE: only through
// the preload the launchers add, never by the program itself, and changed in place while it runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <array>
#include <chrono>
#include <cstdint>

#include "testing/ClockShiftPreload.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::testing {
namespace {

constexpr std::int64_t Hour = 3'600'000;
// Far below the shifts and far above the time a busy machine takes between two readings.
constexpr std::int64_t Slack = 10 * 60'000;

std::int64_t realNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool writeShift(const QString& file, std::int64_t ms) {
    std::array<char, 8> b{};
    for (int i = 0; i < 8; ++i) b[std::size_t(i)] = char(std::uint64_t(ms) >> (8 * i));
    QFile f(file);
    // In place, as the tests change it under a running program.
    return f.open(QIODevice::ReadWrite) && f.write(b.data(), 8) == 8;
}

// The helper program's four readings of the wall clock, each less the real clock; empty when it
// gave none.
class ClockReader {
public:
    explicit ClockReader(const QProcessEnvironment& env) {
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(testHelperPath(), {QStringLiteral("clock")});
    }
    ~ClockReader() {
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(20000)) m_p.kill();
        m_p.waitForFinished(20000);
    }
    std::vector<std::int64_t> offsets() {
        const std::int64_t before = realNowMs();
        m_p.write("\n");
        if (!waitUntil([this] { m_p.waitForReadyRead(100); return m_p.canReadLine(); }, std::chrono::seconds(60)))
            return {};
        const std::int64_t real = (before + realNowMs()) / 2;
        std::vector<std::int64_t> out;
        for (const QByteArray& f : m_p.readLine().trimmed().split(' ')) out.push_back(f.toLongLong() - real);
        return out;
    }
    bool running() { return m_p.state() == QProcess::Running && !m_p.waitForFinished(0); }

private:
    QProcess m_p;
};

// What a test gives a launcher: the shift file named, in UTC (no zone change inside a shift).
QProcessEnvironment naming(const QString& shiftFile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("KAVLO_CLOCK_SHIFT_FILE"), shiftFile);
    return env;
}

void expectShift(const std::vector<std::int64_t>& offsets, std::int64_t shift) {
    ASSERT_EQ(offsets.size(), 4u) << "no reading";
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_NEAR(double(offsets[i]), double(shift), double(Slack)) << "reading " << i << " (clock::now, time, "
                                                                      << "gettimeofday, QDateTime)";
}

TEST(ClockShift, MovesEveryWallClockOfTheProgramChangedInPlace) {
    TempDir tmp;
    const QString file = tmp.file(QStringLiteral("clock-shift"));
    ASSERT_TRUE(writeShift(file, 3 * Hour));
    QProcessEnvironment env = naming(file);
    addClockShiftPreload(env);
    ClockReader r(env);
    expectShift(r.offsets(), 3 * Hour);
    ASSERT_TRUE(writeShift(file, -49 * Hour));  // set back two days and an hour
    expectShift(r.offsets(), -49 * Hour);
    // Cut short, as while a test rewrites it: the program keeps the clock it had, and runs on.
    ASSERT_TRUE(QFile::resize(file, 3));
    expectShift(r.offsets(), -49 * Hour);
    EXPECT_TRUE(r.running());
    ASSERT_TRUE(QFile::resize(file, 0));
    ASSERT_TRUE(writeShift(file, 0));
    expectShift(r.offsets(), 0);
}

// The programs themselves take no shift: the variable alone moves nothing, and no program in the
// program folder names it.
TEST(ClockShift, TheProgramsThemselvesTakeNone) {
    TempDir tmp;
    const QString file = tmp.file(QStringLiteral("clock-shift"));
    ASSERT_TRUE(writeShift(file, 5 * Hour));
    {
        ClockReader r(naming(file));
        expectShift(r.offsets(), 0);
    }
    int programs = 0;
    for (QDirIterator it(programDir(), QDir::Files | QDir::Executable); it.hasNext();) {
        const QString path = it.next();
        ++programs;
        EXPECT_FALSE(readFile(path).contains("KAVLO_CLOCK_SHIFT")) << path.toStdString();
    }
    EXPECT_GT(programs, 10) << "the program folder " << programDir().toStdString() << " holds no programs";
}

}  // namespace
}  // namespace kavlo::testing
