// A test folder takes the programs started from it along when it goes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <chrono>
#include <thread>

#include "testing/TempDir.h"

namespace {

bool running(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 && QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)) &&
           !QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
}

TEST(TempDir, EndsADetachedProgramStartedFromItAndLeavesOthers) {
    qint64 inside = 0;
    qint64 outside = 0;
    {
        kavlo::testing::TempDir dir;
        const QString copy = dir.file(QStringLiteral("sleeper"));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
        // Detached: the test is not its parent, as with a program another program started.
        ASSERT_TRUE(QProcess::startDetached(copy, {QStringLiteral("60")}, dir.path(), &inside));
        ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, dir.path(),
                                            &outside));
        for (int i = 0; i < 6000 && !running(inside); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(running(inside));
    }
    EXPECT_FALSE(running(inside));
    EXPECT_TRUE(running(outside));
    ::kill(static_cast<pid_t>(outside), SIGKILL);
}

}  // namespace
