// The viewer program itself as a separate process on a demo installation: it runs while the main
// program's launcher bar exists and closes itself, writing its ini file, once the bar is gone; its
// start on a large history reads the file once.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>
#include <optional>

#include "platform/IniFile.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;

// Bytes the process has read through read calls (rchar of /proc/<pid>/io); none once it is gone.
std::optional<double> bytesread(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toDouble();
    return std::nullopt;
}

constexpr std::uint32_t kLargeRecords = 2'000'000;  // 216 MB

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        testing::DemoOptions o;
        o.unattended = true;
        demo = testing::makeDemoInstallation(dir.path(), 0, o);
        ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
        for (std::uint32_t i = 0; i < 40; ++i) b.add(0x01000001 + i);
        ASSERT_TRUE(b.write(history()));
    }
    void TearDown() override {
        for (QProcess* p : {&viewer, &bar}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // The main program's launcher bar, which the viewer runs beside.
    void startbar() {
        bar.setProcessEnvironment(demo.programEnvironment());
        bar.start(testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("300")});
        ASSERT_TRUE(bar.waitForReadyRead(60000));
        ASSERT_TRUE(bar.readAllStandardOutput().startsWith("ready"));
    }
    void startviewer() {
        viewer.setProcessEnvironment(demo.programEnvironment());
        viewer.start(testing::programDir() + QStringLiteral("QZ3xHistory"), {});
        ASSERT_TRUE(viewer.waitForStarted(60000));
    }
    QString inifile() const { return demo.iniFolder + QStringLiteral("QZ3xHistory.ini"); }
    QString history() const { return demo.dataFolder + QStringLiteral("JobHist20.qzw"); }

    testing::TempDir dir;
    testing::DemoInstallation demo;
    testing::TransportFileBuilder b;
    QProcess bar;
    QProcess viewer;
};

TEST_F(Program, ClosesOnceTheLauncherBarIsGone) {
    startbar();
    startviewer();
    // It keeps running beside the bar.
    EXPECT_FALSE(viewer.waitForFinished(4000));
    EXPECT_FALSE(QFile::exists(inifile()));
    bar.kill();
    ASSERT_TRUE(bar.waitForFinished(5000));
    // At the next watchdog tick; the guard is for a hang, not for the tick.
    ASSERT_TRUE(viewer.waitForFinished(60000));
    EXPECT_EQ(viewer.exitCode(), 0);
    IniFile ini(inifile());
    EXPECT_EQ(ini.readInteger(QStringLiteral("Grid1"), QStringLiteral("Version"), 0), 21);
    EXPECT_TRUE(ini.readBool(QStringLiteral("exists"), QStringLiteral("exists"), false));
}

TEST_F(Program, WithoutTheMainProgramItClosesAtOnce) {
    startviewer();
    ASSERT_TRUE(viewer.waitForFinished(60000));  // a guard for a hang
    EXPECT_TRUE(QFile::exists(inifile()));
}

// The start on a large history reads the file once: the start-up scan for the TAN index. The
// first page and its count, the newest sound record's number, come from the end of the file and
// cost next to nothing beside it, also on a viewer PC that reads the server's folder over the
// network.
TEST_F(Program, TheStartReadsALargeHistoryOnceNotTwice) {
    // A transport of one leg a record (the chains of the page's rows are no long walk), and a
    // tail of fills after the newest one, what a failed write leaves.
    testing::TransportSeries series;
    series.count = kLargeRecords;
    series.tans = kLargeRecords;
    ASSERT_TRUE(testing::writeTransportSeries(history(), series));
    {
        QFile f(history());
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(QByteArray(3 * 108, '\xFF')), 3 * 108);
    }
    startbar();
    startviewer();
    const qint64 pid = viewer.processId();
    const double size = double(QFile(history()).size());

    // The start-up scan first: the whole file.
    double read = 0;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            read = bytesread(pid).value_or(read);
            return read >= size;
        },
        120s))
        << "read " << read << " of " << size;
    // Then the page and the count. A second pass over the file would follow at once; the viewer
    // is settled once it reads less than 1 % of the file over three seconds (its ticks read a few
    // records and the status files).
    double before = read;
    int still = 0;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            QThread::msleep(100);
            const std::optional<double> now = bytesread(pid);
            if (!now) return true;  // gone: the checks below say so
            read = *now;
            if (read >= 1.9 * size) return true;
            still = read - before < 0.01 * size ? still + 1 : 0;
            if (still == 0) before = read;
            return still >= 30;
        },
        120s));
    ASSERT_EQ(viewer.state(), QProcess::Running) << "the viewer ended on its own";
    EXPECT_LT(read, 1.2 * size) << "read " << read / size << " times the history's size";
}

}  // namespace
}  // namespace kavlo::history
