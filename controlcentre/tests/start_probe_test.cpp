// The server start's check that its data folder takes files, on a share where a file can be
// opened but nothing made: a read-only share that still holds a probe file of the program's
// process number from an earlier start, mounted in the program's own mount namespace. Nothing may
// connect, and the box and the log say why. (A full disk takes files: the power-loss tests start
// the server on one and count what it stores once the disk is freed.)

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstring>

#include "platform/Files.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace std::chrono_literals;
using kavlo::testing::DemoInstallation;
using kavlo::testing::FakeController;
using kavlo::testing::waitUntil;

namespace {

QString readText(const QString& path) { return QString::fromUtf8(kavlo::testing::readFile(path)); }

QString logText(const DemoInstallation& d) {
    QString all;
    for (const QString& n : files::listFolder(d.logFolder, QStringLiteral("Kavlo3x-Log*"))) all += readText(d.logFolder + n);
    return all;
}

TEST(StartProbe, DataFolderThatStoresNothingConnectsNothingAndSaysWhy) {
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no mount namespace can be made here (run as root)";
    struct Case {
        const char* what;
        // Run by sh with $1 the data folder, $2 the program, in the program's mount namespace.
        const char* mount;
        bool oldProbeFiles;  // a probe file named by the program's process number in each folder
        int err;
    };
    const Case cases[] = {
        {"read-only share with the probe files of an earlier start", "mount --bind -o ro \"$1\" \"$1\"", true, EROFS},
    };
    FakeController fake;
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavlo::testing::TempDir tmp;
        kavlo::testing::DemoOptions o;
        o.unattended = true;
        const DemoInstallation d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), o);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        kavlo::testing::DemoEnvironment env(d);
        ASSERT_TRUE(kavlo::testing::waitForNoOtherKavlo3x()) << "another Kavlo3x runs in sight of this test";
        const int accepted = fake.observed().accepted;

        QProcess p;
        p.setProcessEnvironment(d.programEnvironment());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        // unshare and sh exec: the program keeps the process number the test sees.
        p.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                            QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                            QString::fromLatin1(c.mount) + QStringLiteral(" && exec \"$2\""), QStringLiteral("sh"),
                                            d.dataFolder.chopped(1), d.program});
        ASSERT_TRUE(p.waitForStarted(20000));
        if (c.oldProbeFiles) {
            // Seen through the read-only mount: the files are the folder's own, not the mount's.
            for (const QString& sub : {QString(), QStringLiteral("CAN-Data/"), QStringLiteral("Event-Data/")}) {
                if (!files::folderExists(d.dataFolder + sub)) continue;
                QFile f(d.dataFolder + sub + QStringLiteral(".kavlo-probe-") + QString::number(p.processId()));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        }
        const QString why = d.dataFolder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(c.err));
        const QString box = QStringLiteral("No usable data folder, communication not started:\n'") + d.dataFolder +
                            QStringLiteral("'\n") + why + QLatin1Char('\n');
        const bool said = waitUntil([&] { return readText(d.messageLog).contains(box); }, 60s);
        EXPECT_TRUE(said) << readText(d.messageLog).toStdString() << logText(d).toStdString();
        // A server start with a usable data folder is connected within the next ticks.
        EXPECT_FALSE(fake.waitForConnection(5s, accepted + 1)) << "the controller was told its messages were taken";
        EXPECT_EQ(p.state(), QProcess::Running);
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(40000));
        EXPECT_EQ(logText(d).count(QStringLiteral("Data folder '") + d.dataFolder + QStringLiteral("' takes no files (") + why +
                                   QStringLiteral(") -> communication and message processing not started")),
                  1)
            << logText(d).toStdString();
    }
}

}  // namespace
