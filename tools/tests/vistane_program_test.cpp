// The QZ3xVistane program as a process on a demo installation: its status requests in the send
// queue, its pad's presence, its end after the launcher bar goes (form position saved, also in the
// middle of a long load), the setup that cannot be read or lists more than a setup holds, and the
// run without OpenGL.

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstring>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

struct Program {
    kavlo::testing::TempDir dir;
    kavlo::testing::DemoInstallation inst;
    QProcess launcher;
    QProcess view;
    QString queue;

    Program() {
        kavlo::testing::DemoOptions o;
        o.unattended = true;
        inst = kavlo::testing::makeDemoInstallation(dir.path(), 0, o);
        if (!inst.ok()) return;
        files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                        inst.iniFolder + QStringLiteral("qz3xlanguage.qzw"), true);
        QDir().mkpath(inst.canFolder);
        queue = inst.canFolder + QStringLiteral("QZ20SendCAN") +
                QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("0000.CAN");
        QFile f(queue);
        f.open(QIODevice::WriteOnly);
    }
    ~Program() {
        if (view.state() != QProcess::NotRunning) {
            view.kill();
            view.waitForFinished();
        }
        if (launcher.state() != QProcess::NotRunning) {
            launcher.closeWriteChannel();
            launcher.waitForFinished();
        }
    }
    QProcessEnvironment env(const char* platform) const {
        QProcessEnvironment e = inst.processEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(platform));
        e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1"));
        return e;
    }
    bool holdlauncher() {
        launcher.setProcessEnvironment(inst.processEnvironment());
        launcher.start(kavlo::testing::testHelperPath(),
                       {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("120")});
        return launcher.waitForStarted() && waitUntil([this] { return launcher.canReadLine(); }, 60s);
    }
    void start(const char* platform) {
        view.setProcessEnvironment(env(platform));
        view.setProcessChannelMode(QProcess::ForwardedChannels);
        view.start(kavlo::testing::programDir() + QStringLiteral("QZ3xVistane"), {});
    }
    bool padpresent() const {
        qputenv("XDG_RUNTIME_DIR", inst.runtimeFolder.chopped(1).toLocal8Bit());
        return WindowPresence::exists(QStringLiteral("QZ-Gfx-RC"));
    }
    QString messages() const { return QString::fromUtf8(kavlo::testing::readFile(inst.messageLog)); }
};

TEST(VistaneProgram, AsksEveryDeviceHoldsItsPadAndEndsAfterTheLauncher) {
    Program p;
    ASSERT_TRUE(p.inst.ok()) << qPrintable(p.inst.error);
    // A floor section without its type key is a floor all the same.
    IniFile setup(p.inst.dataFolder + QStringLiteral("QZ2XSystemSetup.qzw"));
    ASSERT_TRUE(setup.valueExists(QStringLiteral("DevCC00Z000S001"), QStringLiteral("typ")));
    setup.deleteKey(QStringLiteral("DevCC00Z000S001"), QStringLiteral("typ"));
    ASSERT_TRUE(setup.save());

    // One command-70 request per device section, in index order; none for CC and zone sections.
    std::vector<int> expected;
    for (int i = 1;; ++i) {
        const QString s = setup.readString(QStringLiteral("DeviceIndex"), QStringLiteral("Dev%1").arg(i, 4, 10, QLatin1Char('0')));
        if (s.isEmpty() || s == QLatin1String("End")) break;
        const int typ = setup.readInteger(s, QStringLiteral("typ"), 0);
        if (typ != 3 && typ != 4) expected.push_back(i);
    }
    ASSERT_TRUE(p.holdlauncher());
    p.start("xcb");
    ASSERT_TRUE(p.view.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return p.padpresent(); }, 30s));
    const qsizetype want = qsizetype(expected.size() * 32);
    EXPECT_TRUE(waitUntil([&] { return kavlo::testing::readFile(p.queue).size() >= want; }, 10s));
    const QByteArray q = kavlo::testing::readFile(p.queue);
    ASSERT_EQ(q.size(), want);
    bool floor = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        canmsg20 r{};
        std::memcpy(&r, q.constData() + i * 32, 32);
        const QString s = setup.readString(QStringLiteral("DeviceIndex"), QStringLiteral("Dev%1").arg(expected[i], 4, 10, QLatin1Char('0')));
        EXPECT_EQ(r.command, 70);
        EXPECT_EQ(r.sender, 0xFC);
        EXPECT_EQ(r.len, 3);
        EXPECT_EQ(r.filepos, std::uint32_t(i * 32));
        // The section name ends in the device's letter and number.
        const int n = s.right(3).toInt();
        const int number = s.at(s.size() - 4) == QLatin1Char('W') ? n + 128 : n;
        EXPECT_EQ(r.dest, number) << qPrintable(s);
        if (s == QLatin1String("DevCC00Z000S001")) floor = true;
    }
    EXPECT_TRUE(floor);
    EXPECT_TRUE(p.messages().isEmpty()) << qPrintable(p.messages());

    // Times from before the bar goes and the save's own stamp: a loaded machine only makes them longer.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    p.launcher.closeWriteChannel();
    ASSERT_TRUE(p.launcher.waitForFinished());
    const QString inifile = p.inst.iniFolder + QStringLiteral("QZ3xVistane.ini");
    // The watchdog sees the bar gone; the close sequence saves the form position at its first tick
    // and ends the program at its third (the ticks themselves: vistane_form_test).
    EXPECT_TRUE(waitUntil([&] { return IniFile(inifile).sectionExists(QStringLiteral("Main")); }, 60s));
    // The first save's own stamp (the end writes the file once more).
    const qint64 saved = QFileInfo(inifile).lastModified().toMSecsSinceEpoch() - t0;
    ASSERT_TRUE(p.view.waitForFinished(60000));
    const qint64 ended = QDateTime::currentMSecsSinceEpoch() - t0;
    EXPECT_GE(saved, 400);
    EXPECT_GE(ended, saved + 900);
    EXPECT_EQ(p.view.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.view.exitCode(), 0);
    EXPECT_FALSE(p.padpresent());
}

TEST(VistaneProgram, SetupThatCannotBeReadRunsWithAnEmptyScene) {
    // A missing file too: the shared file layer would open it as an empty setup.
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder where the file should be" : "no file");
        Program p;
        ASSERT_TRUE(p.inst.ok());
        const QString setup = p.inst.dataFolder + QStringLiteral("QZ2XSystemSetup.qzw");
        QFile::remove(setup);
        if (folder) QDir().mkpath(setup);
        ASSERT_TRUE(p.holdlauncher());
        p.start("xcb");
        ASSERT_TRUE(waitUntil([&] { return p.messages().contains(QStringLiteral("Could not load Setup!")); }, 30s));
        EXPECT_TRUE(waitUntil([&] { return p.padpresent(); }, 60s));
        EXPECT_EQ(kavlo::testing::readFile(p.queue).size(), 0);
        p.launcher.closeWriteChannel();
        EXPECT_TRUE(p.view.waitForFinished(60000));
    }
}

// A setup of `devices` devices in 32 zones; the number of device sections among the first `limit`
// entries of its index.
int writesetup(const QString& folder, int devices, int limit) {
    kavlo::testing::InstallationShape shape;
    shape.ccs = 2;
    shape.zonesPerCC = 16;
    shape.devices = devices;
    shape.users = 0;
    const kavlo::testing::SetupFileBuilder b = kavlo::testing::buildInstallation(shape);
    if (!b.writeInto(folder)) return -1;
    IniFile f(folder + QStringLiteral("QZ2XSystemSetup.qzw"));
    int asked = 0;
    for (int i = 1; i <= limit; ++i) {
        const QString s = f.readString(QStringLiteral("DeviceIndex"), QStringLiteral("Dev%1").arg(i, 4, 10, QLatin1Char('0')));
        if (s.isEmpty() || s == QLatin1String("End")) break;
        const int typ = f.readInteger(s, QStringLiteral("typ"), 0);
        if (typ != 3 && typ != 4) ++asked;
    }
    return asked;
}

TEST(VistaneProgram, SetupLongerThanASetupHoldsLoadsItsFirst1023SectionsAndSaysSoOnce) {
    Program p;
    ASSERT_TRUE(p.inst.ok());
    const int asked = writesetup(p.inst.dataFolder, 1200, 1023);
    ASSERT_GT(asked, 900);
    ASSERT_TRUE(p.holdlauncher());
    p.start("xcb");
    const QString said = QStringLiteral("Only the first 1023 nodes of the setup were loaded!");
    ASSERT_TRUE(waitUntil([&] { return p.messages().contains(said); }, 120s)) << qPrintable(p.messages());
    EXPECT_EQ(kavlo::testing::readFile(p.queue).size(), asked * 32);
    EXPECT_TRUE(p.padpresent());
    // The poller runs on; the text is not said again.
    QThread::msleep(1500);
    EXPECT_EQ(p.messages().count(said), 1) << qPrintable(p.messages());
    p.launcher.closeWriteChannel();
    EXPECT_TRUE(p.view.waitForFinished(60000));
}

TEST(VistaneProgram, LauncherGoneDuringTheLoadEndsTheView) {
    Program p;
    ASSERT_TRUE(p.inst.ok());
    ASSERT_GT(writesetup(p.inst.dataFolder, 5000, 1023), 0);
    ASSERT_TRUE(p.holdlauncher());
    p.start("xcb");
    // The load has begun when the first status request lies in the queue.
    ASSERT_TRUE(waitUntil([&] { return kavlo::testing::readFile(p.queue).size() > 0; }, 30s));
    p.launcher.closeWriteChannel();
    ASSERT_TRUE(p.view.waitForFinished(60000));
    EXPECT_EQ(p.view.exitCode(), 0);
    EXPECT_LT(kavlo::testing::readFile(p.queue).size(), 900 * 32);  // it ended before the load did
}

TEST(VistaneProgram, WithoutOpenGLItSaysSoAndEnds) {
    Program p;
    ASSERT_TRUE(p.inst.ok());
    ASSERT_TRUE(p.holdlauncher());
    p.start("offscreen");
    ASSERT_TRUE(p.view.waitForFinished(60000));
    EXPECT_EQ(p.view.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.view.exitCode(), 0);
    EXPECT_TRUE(p.messages().contains(QStringLiteral("Could not initialize OpenGL!"))) << qPrintable(p.messages());
    EXPECT_EQ(kavlo::testing::readFile(p.queue).size(), 0);
}

}  // namespace
