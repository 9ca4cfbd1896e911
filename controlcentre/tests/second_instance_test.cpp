// A second Kavlo3x started beside a running server is refused and leaves the server as it found it:
// not a byte of its logs, settings or data files changed, its engine still linked and storing.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <map>

#include "package/QZ3xBasic.h"
#include "platform/Files.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/PrivateNodes.h"
#include "testing/RunningKavlo3x.h"

using namespace kavlo;
using namespace std::chrono_literals;
using kavlo::testing::DemoInstallation;
using kavlo::testing::FakeController;
using kavlo::testing::RunningKavlo3x;
using kavlo::testing::waitUntil;

namespace {

using Snapshot = std::map<QString, QByteArray>;

// Every file under the ini and the data folder, by path.
Snapshot snapshot(const DemoInstallation& d) {
    Snapshot s;
    for (const QString& top : {d.iniFolder, d.dataFolder}) {
        QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            s[path] = kavlo::testing::readFile(path);
        }
    }
    return s;
}

// The paths whose bytes differ, or that one side lacks.
QStringList differences(const Snapshot& a, const Snapshot& b) {
    QStringList out;
    for (const auto& [path, bytes] : a) {
        const auto other = b.find(path);
        if (other == b.end())
            out << path + QStringLiteral(" (gone)");
        else if (other->second == bytes)
            continue;
        else if (other->second.startsWith(bytes))
            out << path + QStringLiteral(" (appended: ") + QString::fromUtf8(other->second.mid(bytes.size())) + u')';
        else
            out << path + QStringLiteral(" (changed)");
    }
    for (const auto& [path, bytes] : b)
        if (!a.count(path)) out << path + QStringLiteral(" (new)");
    return out;
}

std::int64_t bytesOfHourFiles(const DemoInstallation& d) {
    std::int64_t n = 0;
    for (const QString& f : files::listFolder(d.canFolder, QStringLiteral("QZ3xCAN*")))
        n += files::fileSize(d.canFolder + f).value_or(0);
    return n;
}

int kavlo3xProcesses() {
    TQZ3xBasic counter;
    return counter.CheckApplicationRun(QStringLiteral("Kavlo3x.exe"));
}

TEST(SecondInstance, RefusedStartTouchesNothingOfTheRunningServer) {
    FakeController::Config cfg;
    cfg.zones = {3};
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
    // The server's disk check logs every 30 s on a disk with less than a fifth free and starts the
    // file manager for the demo's year-old message files: on a tmpfs of its own without them, the
    // server keeps still.
    kavlo::testing::PrivateTmpfs fs;
    if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
    ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
    kavlo::testing::DemoOptions o;
    o.unattended = true;
    const DemoInstallation d = kavlo::testing::makeDemoInstallation(fs.path() + QStringLiteral("demo/"), fake.port(), o);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    for (const QString& f : files::listFolder(d.canFolder, QStringLiteral("QZ*CAN*"))) ASSERT_TRUE(files::deleteFile(d.canFolder + f));
    kavlo::testing::DemoEnvironment env(d);

    RunningKavlo3x server(d);
    QString why;
    const RunningKavlo3x::Result r = server.start(fake, why);
    if (r == RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x is in sight of this test";
    ASSERT_EQ(r, RunningKavlo3x::Result::Ready) << why.toStdString();

    // The refused start is judged against a server that kept still over a few seconds (its start's
    // last steps are behind it).
    Snapshot before = snapshot(d);
    const bool still = waitUntil(
        [&] {
            std::this_thread::sleep_for(3s);
            Snapshot now = snapshot(d);
            const bool same = now == before;
            before = std::move(now);
            return same;
        },
        120s);
    ASSERT_TRUE(still) << differences(before, snapshot(d)).join(u'\n').toStdString();

    QProcess second;
    second.setProcessEnvironment(d.programEnvironment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.setStandardOutputFile(QProcess::nullDevice());
    second.start(d.program, {});
    ASSERT_TRUE(second.waitForStarted(20000));
    ASSERT_TRUE(second.waitForFinished(60000)) << "the refused instance did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(kavlo::testing::readFile(d.messageLog)).contains(QStringLiteral("Kavlo started twice!")));

    const Snapshot after = snapshot(d);
    EXPECT_TRUE(after == before) << differences(before, after).join(u'\n').toStdString();

    // The server runs on as it was: linked, and what the controller sends is still stored.
    EXPECT_EQ(server.process().state(), QProcess::Running);
    EXPECT_EQ(kavlo3xProcesses(), 1);
    EXPECT_EQ(fake.observed().open, 1);
    const std::int64_t stored = bytesOfHourFiles(d);
    ASSERT_TRUE(fake.send(fake.statusReport(3, 5, {1, 2, 3, 4})));
    EXPECT_TRUE(waitUntil([&] { return bytesOfHourFiles(d) > stored; }, 30s)) << "the server's engine stores nothing";
    EXPECT_EQ(fake.observed().open, 1);

    EXPECT_TRUE(server.stop());
}

}  // namespace
