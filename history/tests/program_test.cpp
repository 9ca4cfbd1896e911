// The viewer program itself as a separate process on a demo installation: it runs while the main
// program's launcher bar exists and closes itself, writing its ini file, once the bar is gone.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "platform/IniFile.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        testing::DemoOptions o;
        o.unattended = true;
        demo = testing::makeDemoInstallation(dir.path(), 0, o);
        ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
        for (std::uint32_t i = 0; i < 40; ++i) b.add(0x01000001 + i);
        ASSERT_TRUE(b.write(demo.dataFolder + QStringLiteral("JobHist20.qzw")));
    }
    void TearDown() override {
        for (QProcess* p : {&viewer, &bar}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    void startviewer() {
        viewer.setProcessEnvironment(demo.programEnvironment());
        viewer.start(testing::programDir() + QStringLiteral("QZ3xHistory"), {});
        ASSERT_TRUE(viewer.waitForStarted(10000));
    }
    QString inifile() const { return demo.iniFolder + QStringLiteral("QZ3xHistory.ini"); }

    testing::TempDir dir;
    testing::DemoInstallation demo;
    testing::TransportFileBuilder b;
    QProcess bar;
    QProcess viewer;
};

TEST_F(Program, ClosesOnceTheLauncherBarIsGone) {
    bar.setProcessEnvironment(demo.programEnvironment());
    bar.start(testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("120")});
    ASSERT_TRUE(bar.waitForReadyRead(10000));
    ASSERT_TRUE(bar.readAllStandardOutput().startsWith("ready"));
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
    ASSERT_TRUE(viewer.waitForFinished(15000));
    EXPECT_TRUE(QFile::exists(inifile()));
}

}  // namespace
}  // namespace kavlo::history
