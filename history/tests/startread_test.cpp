// The viewer program's start on a large history reads the file once: the start-up scan for the TAN
// index. The first page and its count, the newest sound record's number, come from the end of the
// file and cost next to nothing beside it, also on a viewer PC that reads the server's folder over
// the network.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <optional>

#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRecords = 2'000'000;  // 216 MB

// Bytes the process has read through read calls (rchar of /proc/<pid>/io); none once it is gone.
std::optional<double> bytesread(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toDouble();
    return std::nullopt;
}

class StartRead : public ::testing::Test {
protected:
    void SetUp() override {
        testing::DemoOptions o;
        o.unattended = true;
        demo = testing::makeDemoInstallation(dir.path(), 0, o);
        ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
        // A transport of one leg a record: the chains of the page's rows are no long walk.
        testing::TransportSeries series;
        series.count = kRecords;
        series.tans = kRecords;
        ASSERT_TRUE(testing::writeTransportSeries(history(), series));
        // A tail of fills after the newest record, what a failed write leaves: not in the count.
        QFile f(history());
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(QByteArray(3 * 108, '\xFF')), 3 * 108);
    }
    void TearDown() override {
        for (QProcess* p : {&viewer, &bar}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        QFile::remove(history());
    }
    QString history() const { return demo.dataFolder + QStringLiteral("JobHist20.qzw"); }

    testing::TempDir dir;
    testing::DemoInstallation demo;
    QProcess bar;
    QProcess viewer;
};

TEST_F(StartRead, TheStartReadsTheHistoryOnceNotTwice) {
    bar.setProcessEnvironment(demo.programEnvironment());
    bar.start(testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("300")});
    ASSERT_TRUE(bar.waitForReadyRead(10000));
    ASSERT_TRUE(bar.readAllStandardOutput().startsWith("ready"));
    viewer.setProcessEnvironment(demo.programEnvironment());
    viewer.start(testing::programDir() + QStringLiteral("QZ3xHistory"), {});
    ASSERT_TRUE(viewer.waitForStarted(10000));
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
