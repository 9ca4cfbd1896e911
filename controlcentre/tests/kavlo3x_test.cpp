// The control-centre program as a separate process on a demo installation: server role against a
// fake controller, the refusal of a second instance, the viewer role forced by another running
// Kavlo3x process, the missing language file, a server without a usable data folder, and the
// orderly end on SIGTERM.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/ClockShiftPreload.h"
#include "testing/CanFileBuilder.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/CanFileBuilder.h"
#include "testing/FileSizeLimit.h"
#include "testing/Helpers.h"
#include "testing/PrivateNodes.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"
#include "testing/TransportScripts.h"

using namespace kavlo;
using kavlo::testing::waitUntil;
using kavlo::testing::DemoInstallation;
using kavlo::testing::DemoOptions;
using kavlo::testing::EnvGuard;
using kavlo::testing::FakeController;
using kavlo::testing::Message;
using kavlo::testing::TempDir;

namespace {

const QString kCaption = QStringLiteral("RI3rOvavuDov");

QString readText(const QString& path) { return QString::fromUtf8(kavlo::testing::readFile(path)); }

QString logsText(const DemoInstallation& d, const QString& pattern) {
    QString all;
    for (const QString& n : files::listFolder(d.logFolder, pattern)) all += readText(d.logFolder + n);
    return all;
}

QString logText(const DemoInstallation& d, const QString& name = QStringLiteral("Kavlo3x-Log")) {
    return logsText(d, name + QLatin1Char('*'));
}

// When `link` itself (not followed) was last followed or read; nothing when it is not there.
std::optional<std::pair<long long, long>> accessTime(const QString& link) {
    struct stat st {};
    if (::lstat(QFile::encodeName(link).constData(), &st) != 0) return std::nullopt;
    return std::pair<long long, long>(st.st_atim.tv_sec, st.st_atim.tv_nsec);
}

class Kavlo3xProcess {
public:
    explicit Kavlo3xProcess(const DemoInstallation& d, const QString& program = {}) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start(d, program);
    }
    // Started through `wrapper`, which gets the program's path as its last argument and execs it.
    Kavlo3xProcess(const DemoInstallation& d, const QStringList& wrapper) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = d.programEnvironment();
        kavlo::testing::addClockShiftPreload(env);
        m_p.setProcessEnvironment(env);
        m_p.setStandardOutputFile(QProcess::nullDevice());
        m_p.start(wrapper.first(), wrapper.mid(1) << d.program);
    }
    // With `extra` added to the program's environment.
    Kavlo3xProcess(const DemoInstallation& d, const QProcessEnvironment& extra) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start(d, {}, extra);
    }
    // Run in `folder`, with what the program prints (both channels) going to `output`.
    Kavlo3xProcess(const DemoInstallation& d, const QString& folder, const QString& output) {
        m_p.setWorkingDirectory(folder);
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.setStandardOutputFile(output);
        start(d, {});
    }
    ~Kavlo3xProcess() {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(20000);
        }
    }
    bool started() { return m_p.waitForStarted(20000); }
    // The state changes only when QProcess looks: a process that has ended must not count as running.
    bool running() {
        m_p.waitForFinished(0);
        return m_p.state() != QProcess::NotRunning;
    }
    // Says what its threads are doing when it has not.
    bool ended() { return kavlo::testing::endedOrSaidWhy(m_p); }
    void terminate() { m_p.terminate(); }
    int exitCode() const { return m_p.exitCode(); }
    qint64 pid() const { return m_p.processId(); }
    QProcess::ExitStatus exitStatus() const { return m_p.exitStatus(); }

private:
    void start(const DemoInstallation& d, const QString& program, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment env = d.programEnvironment();
        env.insert(extra);
        kavlo::testing::addClockShiftPreload(env);
        m_p.setProcessEnvironment(env);
        if (m_p.processChannelMode() != QProcess::MergedChannels) m_p.setStandardOutputFile(QProcess::nullDevice());
        m_p.start(program.isEmpty() ? d.program : program, {});
    }

    QProcess m_p;
};

class Kavlo3xTest : public ::testing::Test {
protected:
    DemoInstallation make(std::uint16_t port, DemoOptions o = {}, const QString& root = {}) {
        o.unattended = true;
        DemoInstallation d = kavlo::testing::makeDemoInstallation(root.isEmpty() ? tmp.path() : root, port, o);
        EXPECT_TRUE(d.ok()) << d.error.toStdString();
        // This process asks the same presence registry as the program.
        EnvGuard::set("XDG_RUNTIME_DIR", d.runtimeFolder);
        EXPECT_TRUE(kavlo::testing::waitForNoOtherKavlo3x()) << "another Kavlo3x runs on this machine";
        return d;
    }

    TempDir tmp;
    EnvGuard env{"XDG_RUNTIME_DIR"};
};

TEST_F(Kavlo3xTest, ServerRoleConnectsRefusesASecondInstanceAndEndsInOrderOnSigterm) {
    FakeController::Config cfg;
    cfg.zones = {3};
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());
    ASSERT_FALSE(WindowPresence::exists(kCaption));

    Kavlo3xProcess first(d);
    ASSERT_TRUE(first.started());
    EXPECT_TRUE(waitUntil([] { return WindowPresence::exists(kCaption); }, std::chrono::seconds(40)));
    EXPECT_TRUE(fake.waitForConnection(std::chrono::seconds(40)));
    // Server start: the status files are recreated in the data folder.
    EXPECT_TRUE(files::fileExists(d.dataFolder + QStringLiteral("QZ20Status.qzw")));

    {
        Kavlo3xProcess second(d);
        ASSERT_TRUE(second.started());
        EXPECT_TRUE(second.ended());
        EXPECT_TRUE(readText(d.messageLog).contains(QStringLiteral("Kavlo started twice!")));
    }
    // The first one is undisturbed.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(WindowPresence::exists(kCaption));
    EXPECT_TRUE(fake.waitFor([](const auto& o) { return o.open == 1; }, std::chrono::seconds(30)));

    first.terminate();
    ASSERT_TRUE(first.ended());
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(WindowPresence::exists(kCaption));
    EXPECT_TRUE(fake.waitFor([](const auto& o) { return o.open == 0; }, std::chrono::seconds(30)));
    const QString log = logText(d);
    // The refused second start wrote nothing into it.
    EXPECT_EQ(log.count(QStringLiteral(" started\r\n")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" shut-down by user")), 1) << log.toStdString();
}

// What ps -L and top -H show of a running server: each worker thread by its name.
TEST_F(Kavlo3xTest, WorkerThreadsCarryTheirNames) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());
    Kavlo3xProcess p(d);
    ASSERT_TRUE(p.started());
    // The engine, both scans and the history copy, all started within the first seconds.
    const QStringList workers = {QStringLiteral("LinvarThread"), QStringLiteral("CANscan1"),
                                 QStringLiteral("CANscan2"), QStringLiteral("QZHistCopy")};
    QStringList seen;
    const bool all = waitUntil(
        [&] {
            seen = kavlo::testing::threadNames(p.pid());
            return std::all_of(workers.begin(), workers.end(), [&](const QString& w) { return seen.contains(w); });
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(all) << seen.join(u' ').toStdString();
    EXPECT_TRUE(fake.waitForConnection(std::chrono::seconds(40)));
    // One of each.
    for (const QString& w : workers) EXPECT_EQ(seen.count(w), 1) << w.toStdString();
    p.terminate();
    EXPECT_TRUE(p.ended());
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(Kavlo3xTest, AnotherKavlo3xProcessWithoutLauncherBarForcesViewerRole) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());
    {
        // A history for the viewer's copy to take.
        TQZ3xFahrt store;
        store.init(d.dataFolder + QStringLiteral("JobHist20.qzw"));
        transport t{};
        t.result = 0;
        t.flags = 0x0001;
        ASSERT_EQ(store.writefahrt(t), 0);
    }

    // A process named Kavlo3x that shows no launcher bar (another program file of that name).
    const QString other = tmp.mkdir(QStringLiteral("other")) + QStringLiteral("Kavlo3x");
    ASSERT_TRUE(files::copyFile(kavlo::testing::programDir() + QStringLiteral("kavlo_test_helper"), other, false));
    QProcess holder;
    holder.start(other, {QStringLiteral("sleep"), QStringLiteral("120")});
    ASSERT_TRUE(holder.waitForStarted(20000));

    Kavlo3xProcess viewer(d);
    ASSERT_TRUE(viewer.started());
    EXPECT_TRUE(waitUntil([] { return WindowPresence::exists(kCaption); }, std::chrono::seconds(40)));
    // The history copy starts in both roles, one tick before the engine would.
    ASSERT_TRUE(waitUntil([&] { return files::fileExists(d.iniFolder + QStringLiteral("JobHist20_copy.qzw")); }, std::chrono::seconds(40)));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(viewer.running());
    // No engine, no server start.
    EXPECT_FALSE(fake.waitForConnection(std::chrono::milliseconds(500)));
    EXPECT_FALSE(files::fileExists(d.dataFolder + QStringLiteral("QZ20Status.qzw")));

    holder.kill();
    holder.waitForFinished(20000);
    viewer.terminate();
    EXPECT_TRUE(viewer.ended());
}

// The three ways the settings come to name no data folder: the key is missing, it names a folder
// that is not there (a share not mounted at boot), or it names a file. A server start then must not
// tell the controller that its messages were taken: no connection, no engine, no scans, nothing in
// the current folder; one log line, a message that names the configured text, and the launcher
// bar running so the settings can be mended.
TEST_F(Kavlo3xTest, ServerWithoutAUsableDataFolderConnectsNothingAndSaysWhy) {
    const QString noText = QStringLiteral("No usable data folder, communication not started:");
    struct Case {
        const char* what;
        QString configured;  // empty: the key is removed
        bool aFile = false;
        bool watchTheBar = false;  // also wait for the launcher bar's keep-in-front ticks
    };
    const QString gone = tmp.file(QStringLiteral("share/not-mounted/"));
    const QString file = tmp.file(QStringLiteral("a-file"));
    const Case cases[] = {
        {"key missing", QString(), false, true},
        {"missing folder", gone},
        {"names a file", file, true},
    };
    FakeController fake;
    ASSERT_TRUE(fake.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        const DemoInstallation d = make(fake.port(), {}, run.mkdir(QStringLiteral("installation")));
        if (c.aFile) tmp.write(QStringLiteral("a-file"), "data");
        {
            IniFile ini(d.settingsFile);
            if (c.configured.isEmpty()) ini.deleteKey(QStringLiteral("Directorys"), QStringLiteral("Datafolder"));
            else ini.writeString(QStringLiteral("Directorys"), QStringLiteral("Datafolder"), c.configured);
            ASSERT_TRUE(ini.save());
        }
        const QString cwd = run.mkdir(QStringLiteral("cwd"));
        const QString output = run.file(QStringLiteral("output.txt"));
        const QString named = c.configured.isEmpty() ? QStringLiteral("none") : c.configured;
        const QString box = noText + QStringLiteral("\n'") + named + QStringLiteral("'\n");
        const QString line = QStringLiteral("No data folder '") + named +
                             QStringLiteral("' -> communication and message processing not started");

        Kavlo3xProcess p(d, cwd, output);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(waitUntil([&] { return readText(d.messageLog).contains(box); }, std::chrono::seconds(60)))
            << readText(d.messageLog).toStdString() << logText(d).toStdString();
        // The engine would have started two ticks later and the scans three; a server start with a
        // data folder is connected within them.
        EXPECT_FALSE(fake.waitForConnection(std::chrono::seconds(c.watchTheBar ? 16 : 5)));
        EXPECT_TRUE(p.running());
        EXPECT_TRUE(WindowPresence::exists(kCaption));
        p.terminate();
        ASSERT_TRUE(p.ended());
        EXPECT_EQ(p.exitCode(), 0);

        EXPECT_EQ(readText(d.messageLog), box);
        const QString log = logText(d);
        EXPECT_EQ(log.count(line), 1) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral(" shut-down by user")), 1) << log.toStdString();
        EXPECT_EQ(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        EXPECT_FALSE(files::folderExists(gone));
        if (c.aFile) {
            EXPECT_EQ(kavlo::testing::readFile(file), QByteArray("data"));
        }
        // The launcher bar raises itself every second; offscreen that must not print a line each time
        // (showing a window that stays on top raises it once).
        if (c.watchTheBar) {
            const QString printed = readText(output);
            EXPECT_LE(printed.count(QStringLiteral("does not support raise()")), 1) << printed.toStdString();
        }
        // Nothing of the server start reached the demo's data folder either.
        EXPECT_FALSE(files::fileExists(d.dataFolder + QStringLiteral("QZ20Status.qzw")));
        QFile::remove(file);
    }
}

// A data folder the server cannot make its files in (a share mounted read-only; here a read-only
// bind mount in the program's own mount namespace) is taken as no usable data folder: every block
// would be acknowledged and its messages lost, so nothing connects, and the box and the log say why.
TEST_F(Kavlo3xTest, ReadOnlyDataFolderConnectsNothingAndSaysWhy) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());
    const QStringList readonly = {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                  QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount --bind -o ro \"$1\" \"$1\" && exec \"$2\""),
                                  QStringLiteral("sh"), d.dataFolder};
    Kavlo3xProcess p(d, readonly);
    ASSERT_TRUE(p.started());
    const QString why = d.dataFolder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EROFS));
    const QString box = QStringLiteral("No usable data folder, communication not started:\n'") + d.dataFolder +
                        QStringLiteral("'\n") + why + QLatin1Char('\n');
    ASSERT_TRUE(waitUntil([&] { return readText(d.messageLog).contains(box); }, std::chrono::seconds(60)))
        << readText(d.messageLog).toStdString() << logText(d).toStdString();
    EXPECT_FALSE(fake.waitForConnection(std::chrono::seconds(5)));
    EXPECT_TRUE(p.running());
    p.terminate();
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(readText(d.messageLog), box);
    EXPECT_EQ(logText(d).count(QStringLiteral("Data folder '") + d.dataFolder + QStringLiteral("' takes no files (") + why +
                               QStringLiteral(") -> communication and message processing not started")),
              1)
        << logText(d).toStdString();
}

// While running, a data file that cannot be written (something that is no file under its name, a
// link into nowhere) loses what goes into it: the blocks are still acknowledged, so the log says it
// once, with the path and why, and once more when the file can be written again.
TEST_F(Kavlo3xTest, DataFileThatCannotBeWrittenIsLoggedOnceAndAgainWhenItCanBe) {
    const TDateTime now = clock::now();
    const DateTimeParts month = decodeDateTime(now);
    struct Case {
        const char* what;
        QString name;  // in the data folder
        bool fifo;     // else a link into a folder that does not exist
        QString log;
        QString lost;
        QString again;
    };
    const Case cases[] = {
        {"the hour's message file is a pipe", QStringLiteral("CAN-Data/") + kavlo::testing::can3FileName(now), true,
         QStringLiteral("LinvarLog"), QStringLiteral("CAN3-File Error: received messages are not stored"),
         QStringLiteral("CAN3 file written again")},
        {"the month's event file links into nowhere",
         QStringLiteral("Event-Data/QZ20Events%1%2.qzw").arg(month.year).arg(month.month, 2, 10, QLatin1Char('0')), false,
         QStringLiteral("Kavlo3x-Log"), QStringLiteral("Event file cannot be written: events are not stored"),
         QStringLiteral("Event file written again")},
        {"the transport history is a pipe", QStringLiteral("JobHist20.qzw"), true, QStringLiteral("Kavlo3x-Log"),
         QStringLiteral("Transport history cannot be written: transports are not stored"),
         QStringLiteral("Transport history written again")},
    };
    std::uint32_t tan = 0x03000501;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeController fake;
        ASSERT_TRUE(fake.start());
        TempDir run;
        const DemoInstallation d = make(fake.port(), {}, run.mkdir(QStringLiteral("installation")));
        const QString path = d.dataFolder + c.name;
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        const QByteArray native = QFile::encodeName(path);
        if (c.fifo) ASSERT_EQ(::mkfifo(native.constData(), 0644), 0);
        else ASSERT_EQ(::symlink("/nonexistent-kavlo-folder/file", native.constData()), 0);
        const QString why = c.fifo ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(ENOENT));

        Kavlo3xProcess p(d);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(fake.waitForConnection(std::chrono::seconds(60)));
        const auto play = [&] {
            for (const auto& m : kavlo::testing::registeredArrival(3, tan++).messages) {
                ASSERT_TRUE(fake.send(m));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        const QString lost = c.lost + QStringLiteral(" - ") + path + QStringLiteral(": ") + why;
        play();
        ASSERT_TRUE(waitUntil([&] { return logText(d, c.log).contains(lost); }, std::chrono::seconds(60)))
            << logText(d, c.log).toStdString();
        play();  // the same again: no second line
        // The acknowledgements come as the engine takes the blocks, which a busy machine delays.
        EXPECT_TRUE(waitUntil([&] { return fake.observed().ackCount() >= 10u; }, std::chrono::seconds(30)))
            << fake.observed().ackCount() << " acknowledgements: every block is acknowledged all the same";

        ASSERT_TRUE(QFile::remove(path));
        play();
        const QString again = c.again + QStringLiteral(" - ") + path;
        EXPECT_TRUE(waitUntil([&] { return logText(d, c.log).contains(again); }, std::chrono::seconds(60)))
            << logText(d, c.log).toStdString();
        p.terminate();
        ASSERT_TRUE(p.ended());
        const QString log = logText(d, c.log);
        EXPECT_EQ(log.count(c.lost), 1) << log.toStdString();
        EXPECT_EQ(log.count(again), 1) << log.toStdString();
        EXPECT_TRUE(files::fileExists(path));
    }
}

// An administrator's copy renamed over the hour's message file while the engine writes it: the
// engine notices that the name no longer names its file and goes on in the new one, so every
// acknowledged message is in the file the readers read.
TEST_F(Kavlo3xTest, HourFileReplacedWhileRunningKeepsEveryMessage) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());
    Kavlo3xProcess p(d);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(fake.waitForConnection(std::chrono::seconds(60)));
    const auto marked = [](int i) {
        kavlo::testing::Message m;
        m.sender = 0x0977;
        m.receiver = 0x09FC;
        m.cmd = 0x20;
        m.chnum = 1;
        m.data = {0xA5, std::uint8_t(i), std::uint8_t(i >> 8)};
        return m;
    };
    // The marked messages in the message files from this hour's on, through the readers' own code.
    const TDateTime start = clock::now();
    const auto stored = [&] {
        TQZ3xCAN reader;
        reader.init(d.dataFolder, 0.0);
        auto m = std::make_unique<canmsg3x>();
        std::set<int> seen;
        for (int r = reader.readcan3(*m, 2, 0, start); r == 0; r = reader.readcan3(*m, 3)) {
            if (m->sender == 0x0977 && m->cmd == 0x20 && m->len == 29 && m->data[0] == 0xA5)
                seen.insert(m->data[1] | m->data[2] << 8);
        }
        reader.shutdown();
        return seen;
    };
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fake.send(marked(i)));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 20; }, std::chrono::seconds(60)))
        << stored().size() << " " << files::listFolder(d.canFolder, QStringLiteral("*")).join(u' ').toStdString();
    const QStringList hours = files::listFolder(d.canFolder, QStringLiteral("QZ3xCAN*.CAN3"));
    ASSERT_FALSE(hours.isEmpty());
    const QString hour = d.canFolder + hours.last();
    const QString copy = d.canFolder + QStringLiteral("copy.tmp");
    ASSERT_TRUE(QFile::copy(hour, copy));
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(hour).constData()), 0);
    for (int i = 20; i < 44; ++i) {
        ASSERT_TRUE(fake.send(marked(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waitUntil([&] { return stored().size() == 44; }, std::chrono::seconds(60))) << stored().size();
    EXPECT_TRUE(logText(d, QStringLiteral("LinvarLog")).contains(QStringLiteral("CAN3 file replaced while open, opened again: ") + hour))
        << logText(d, QStringLiteral("LinvarLog")).toStdString();
    p.terminate();
    ASSERT_TRUE(p.ended());
}

// A server start that cannot make its status files runs on, connected (the displays then show
// nothing live), and its log says which file could not be made, once.
TEST_F(Kavlo3xTest, StatusFileThatCannotBeMadeIsLogged) {
    struct Case {
        const char* what;
        bool folder;  // a folder in its place, else a full disk
    };
    FakeController fake;
    ASSERT_TRUE(fake.start());
    for (const Case& c : {Case{"a folder in its place", true}, Case{"a full disk", false}}) {
        SCOPED_TRACE(c.what);
        TempDir run;
        const DemoInstallation d = make(fake.port(), {}, run.mkdir(QStringLiteral("installation")));
        const QString status = d.dataFolder + QStringLiteral("QZ20Status.qzw");
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(status));
        }
        std::optional<kavlo::testing::FileSizeLimit> full;
        // Room for the language file and the logs, none for a status file of 30 MB.
        if (!c.folder) full.emplace(12 << 20);
        Kavlo3xProcess p(d);
        ASSERT_TRUE(p.started());
        full.reset();
        const QString line = QStringLiteral("The status file cannot be made: ") + status;
        EXPECT_TRUE(waitUntil([&] { return logText(d).contains(line); }, std::chrono::seconds(60))) << logText(d).toStdString();
        EXPECT_TRUE(fake.waitForConnection(std::chrono::seconds(40), c.folder ? 1 : 2));
        EXPECT_TRUE(p.running());
        p.terminate();
        ASSERT_TRUE(p.ended());
        EXPECT_EQ(logText(d).count(line), 1) << logText(d).toStdString();
        EXPECT_TRUE(files::folderExists(status) == c.folder);
    }
}

// A repair of the newest old-form file killed on its way left its copy "…_new.can" beside the
// damaged file. The next server start settles the copy and repairs the file itself.
TEST_F(Kavlo3xTest, ServerStartRepairsTheOldFormFileAnInterruptedRepairLeft) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());
    const TDateTime day = 1.0, minute = 1.0 / 1440.0;
    const DateTimeParts y = decodeDateTime(clock::now() - day);
    const TDateTime hour = encodeDateTime(y.year, y.month, y.day, y.hour);
    kavlo::testing::OldFormFileBuilder damaged, repaired;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        canmsg20 r = kavlo::testing::sampleOldRecord(hour + i * minute, i);
        if (i == 2) r.filepos = 0;  // claims another place
        damaged.add(r, i == 2);
        if (i != 2) repaired.add(r);
    }
    damaged.appendRaw(QByteArray(4, '\x01'));
    const QString name = kavlo::testing::oldFormFileName(hour);
    ASSERT_TRUE(QDir().mkpath(d.canFolder));
    ASSERT_TRUE(damaged.write(d.canFolder + name));
    const QString copy = d.canFolder + name.chopped(4) + QStringLiteral("_new.can");
    QFile part(copy);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly) && part.write(repaired.bytes().left(32)) == 32);
    part.close();

    Kavlo3xProcess p(d);
    ASSERT_TRUE(p.started());
    EXPECT_TRUE(fake.waitForConnection(std::chrono::seconds(40)));  // after the server start
    EXPECT_EQ(kavlo::testing::readFile(d.canFolder + name), repaired.bytes());
    EXPECT_FALSE(files::fileExists(copy));
    p.terminate();
    EXPECT_TRUE(p.ended());
}

// The operator sets the PC clock back by three hours while the server runs: the engine goes on in
// the files of the true hours, whose names sort before the file it wrote last. Every message still
// becomes its event (CAN scan 1) and its status query (CAN scan 2), in the order they came, and the
// step is logged once.
TEST_F(Kavlo3xTest, ClockSetBackKeepsEveryMessageProcessedInOrder) {
    FakeController::Config cfg;
    cfg.zones = {3};
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start());
    const DemoInstallation d = make(fake.port());

    // The program's clock, three hours ahead until the test sets it right.
    const QString shiftFile = tmp.file(QStringLiteral("clock-shift"));
    const auto setShift = [&](std::int64_t ms) {
        QFile f(shiftFile);
        // In place: the program reads it at every look at the clock.
        return f.open(QIODevice::ReadWrite) && f.write(reinterpret_cast<const char*>(&ms), 8) == 8;
    };
    {
        QFile f(shiftFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(setShift(3 * 3600 * 1000));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("KAVLO_CLOCK_SHIFT_FILE"), shiftFile);
    Kavlo3xProcess p(d, extra);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(fake.waitForConnection(std::chrono::seconds(40)));

    // Command 10 from device `dev` of zone 3: an event of type 0 with the number in value1, and a
    // status query to the device, which never tells its version.
    int sent = 0;
    const auto send = [&](std::uint8_t dev) {
        ++sent;
        return fake.send(Message{std::uint16_t(0x0300 | dev), 0x03FC, 10,
                                 {std::uint8_t(sent >> 8), std::uint8_t(sent), 0}});
    };
    const auto events = [&] {
        std::vector<int> numbers;
        const QString folder = d.dataFolder + QStringLiteral("Event-Data/");
        for (const QString& n : files::listFolder(folder, QStringLiteral("QZ20Events*.qzw"))) {
            const QByteArray b = kavlo::testing::readFile(folder + n);
            for (qsizetype at = 0; at + 24 <= b.size(); at += 24) {
                eventdata e;
                std::memcpy(&e, b.constData() + at, sizeof e);
                if (e.type == 0 && (e.address >> 8) == 3) numbers.push_back(e.value1);
            }
        }
        return numbers;
    };
    const auto queried = [&](std::uint8_t dev) {
        for (const auto& f : fake.frames())
            if (f.cmd() == 70 && f.receiver() == (0x0300 | dev) && !f.data().empty() && f.data()[0] == 4) return true;
        return false;
    };

    // Until both scans follow: CAN scan 2 starts at the newest message the watchdog's tick finds.
    // A message's way through both scans takes longer on a busy machine: each try waits longer.
    std::uint8_t dev = 0;
    bool following = false;
    while (!following && dev < 60) {
        ASSERT_TRUE(send(++dev));
        following = waitUntil([&] { return queried(dev) && int(events().size()) == sent; },
                              std::chrono::milliseconds(std::min(500 * int(dev), 5000)));
    }
    ASSERT_TRUE(following) << "the scans do not follow the engine";
    const QStringList filesBefore = files::listFolder(d.canFolder, QStringLiteral("QZ3xCAN*.CAN3"));

    ASSERT_TRUE(setShift(0));
    const int before = sent;
    for (std::uint8_t k = 101; k <= 106; ++k) {
        ASSERT_TRUE(send(k));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(waitUntil([&] { return int(events().size()) >= sent; }, std::chrono::seconds(30)))
        << events().size() << " events of " << sent << " messages, " << before << " sent before the step";
    std::vector<int> want(static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i) want[std::size_t(i)] = i + 1;
    EXPECT_EQ(events(), want);
    for (std::uint8_t k = 101; k <= 106; ++k)
        EXPECT_TRUE(waitUntil([&] { return queried(k); }, std::chrono::seconds(30))) << "no status query to device " << int(k);

    // The messages since the step went into files that sort before the last one written before it.
    const QStringList filesAfter = files::listFolder(d.canFolder, QStringLiteral("QZ3xCAN*.CAN3"));
    EXPECT_LT(filesAfter.indexOf(TQZ3xCAN().candbname(clock::now(), true)), filesAfter.indexOf(filesBefore.last()));
    p.terminate();
    EXPECT_TRUE(p.ended());
    EXPECT_EQ(logText(d).count(QStringLiteral("Clock set back")), 1) << logText(d).toStdString();
}

// Each file the server replaces whole, with a device node, a named pipe or a socket in its place
// (in place or through a link; all in a tmpfs of the test's own): the node stays, the server goes
// on to its controller, and each refusal is logged once with its path.
TEST_F(Kavlo3xTest, ReplacingWritersLeaveANodeInAFilesPlaceAlone) {
    for (const kavlo::testing::OddNode& n : kavlo::testing::oddNodes()) {
        SCOPED_TRACE(kavlo::testing::describe(n).toStdString());
        kavlo::testing::PrivateTmpfs fs;
        if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
        ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
        ASSERT_EQ(::mount(nullptr, QFile::encodeName(fs.path()).constData(), nullptr,
                          MS_REMOUNT | MS_NOSUID | MS_STRICTATIME, nullptr), 0)
            << std::strerror(errno);
        FakeController::Config cfg;
        cfg.zones = {3};
        FakeController fake(cfg);
        ASSERT_TRUE(fake.start());
        const DemoInstallation d = make(fake.port(), {}, fs.path());
        ASSERT_TRUE(d.ok());
        {
            IniFile ini(d.settingsFile);
            ini.writeBool(QStringLiteral("Others"), QStringLiteral("dovancount"), true);
            ASSERT_TRUE(ini.save());
        }
        if (!files::fileExists(d.dataFolder + QStringLiteral("JobHist20.qzw"))) {
            ASSERT_TRUE(files::writeFileAtomic(d.dataFolder + QStringLiteral("JobHist20.qzw"), {}));
        }
        struct Target {
            QString path;
            const char* log;   // the log's name pattern
            const char* what;  // its line's start
        };
        const std::vector<Target> targets = {
            {d.iniFolder + QStringLiteral("qz3xlanguage.qzw"), "Kavlo3x-Log*", "Language file"},
            {d.iniFolder + QStringLiteral("JobHist20_copy.qzw"), "Kavlo3x-Log*", "History copy"},
            {d.dataFolder + QStringLiteral("DovanCounterLog.txt"), "Kavlo3x-Log*", "Counter log"},
            {d.dataFolder + QStringLiteral("ComScreen.qzw"), "LinvarLog*", "Communication monitor file"},
        };
        for (const Target& t : targets) {
            ASSERT_TRUE(fs.put(t.path, n)) << t.path.toStdString();
            // Older than the program folder's language file: the start would copy it in.
            ASSERT_TRUE(files::setModificationTime(t.path, 36526.0));
        }

        Kavlo3xProcess p(d);
        ASSERT_TRUE(p.started());
        for (const Target& t : targets) {
            const QString line = QString::fromLatin1(t.what) + QStringLiteral(" not written: ") + t.path +
                                 QStringLiteral(" (not a regular file)");
            EXPECT_TRUE(waitUntil([&] { return logsText(d, QString::fromLatin1(t.log)).contains(line); },
                                  std::chrono::seconds(60)))
                << line.toStdString() << "\n" << logsText(d, QStringLiteral("*")).toStdString();
        }
        EXPECT_TRUE(fake.waitForConnection(std::chrono::seconds(40)));
        // The monitor tries its file at every refresh and logs the refusal once. Through a link its
        // tries are seen: each follows the link, which stamps the link's access time (strict access
        // times on this tmpfs). Two more tries after the logged one, however slow the machine.
        if (n.throughLink) {
            const QString link = targets.back().path;
            for (int more = 0; more < 2; ++more) {
                const auto seen = accessTime(link);
                ASSERT_TRUE(seen);
                EXPECT_TRUE(waitUntil([&] { return accessTime(link) != seen; }, std::chrono::seconds(60)))
                    << "the monitor did not try its file again";
            }
        }
        EXPECT_TRUE(p.running());
        p.terminate();
        ASSERT_TRUE(p.ended()) << logText(d).toStdString();
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(logsText(d, QStringLiteral("LinvarLog*")).count(QStringLiteral("Communication monitor file not written")), 1);
        for (const Target& t : targets) EXPECT_TRUE(kavlo::testing::PrivateTmpfs::still(t.path, n)) << t.path.toStdString();
    }
}

// Settings, language file and logs all live in the ini folder: without one the program says which
// folder it looked for and ends, before it reads anything, also from the folder it was started in
// (the program folder, which holds a language file).
TEST_F(Kavlo3xTest, NoIniFolderIsNamedAndEndsTheProgram) {
    struct Case {
        const char* name;
        QString publicFolder;  // PUBLIC; empty: unset, as ALLUSERSPROFILE
        QString named;         // in the message
    };
    const QString missing = tmp.path() + QStringLiteral("nowhere");
    const QString blocked = tmp.path() + QStringLiteral("blocked");
    ASSERT_TRUE(files::makeFolder(blocked));
    ASSERT_TRUE(files::writeFileAtomic(blocked + QStringLiteral("/Kavlo"), QByteArray("a file, no folder")));
    const std::vector<Case> cases = {
        {"PUBLIC names a missing folder", missing, missing + QStringLiteral("/Kavlo/Kavlo3x/")},
        {"the ini folder cannot be made", blocked, blocked + QStringLiteral("/Kavlo/Kavlo3x/")},
        // ALLUSERSPROFILE unset stands for the user's data folder, here a missing one.
        {"neither variable set", QString(), tmp.path() + QStringLiteral("nohome/.local/share/Kavlo/Kavlo3x/")},
    };
    const DemoInstallation d = make(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(d.messageLog);
        QProcess p;
        QProcessEnvironment env = d.programEnvironment();
        env.remove(QStringLiteral("ALLUSERSPROFILE"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.insert(QStringLiteral("HOME"), tmp.path() + QStringLiteral("nohome"));
        if (c.publicFolder.isEmpty())
            env.remove(QStringLiteral("PUBLIC"));
        else
            env.insert(QStringLiteral("PUBLIC"), c.publicFolder);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(d.programFolder);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(d.program, {});
        ASSERT_TRUE(p.waitForStarted(20000));
        ASSERT_TRUE(p.waitForFinished(40000)) << "still on its splash";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const QString messages = readText(d.messageLog);
        EXPECT_EQ(messages.count(QStringLiteral("Kavlo could not open its ini folder\n") + c.named +
                                 QStringLiteral("\nKavlo will shut down...")),
                  1)
            << messages.toStdString();
        // Nothing else was tried: no language file, no settings.
        EXPECT_FALSE(messages.contains(QStringLiteral("language"), Qt::CaseInsensitive)) << messages.toStdString();
        EXPECT_FALSE(messages.contains(QStringLiteral("INI-File"))) << messages.toStdString();
        EXPECT_FALSE(QDir(missing).exists());
        // (The toolkit makes caches in HOME; the program makes no folder of its own there.)
        EXPECT_FALSE(QDir(tmp.path() + QStringLiteral("nohome/.local/share/Kavlo")).exists());
    }
}

// A settings file of 3 GB (sparse) is no settings file: the program says it cannot read it as for
// any unreadable one, stays small and answers SIGTERM, instead of reading it whole at its start.
TEST_F(Kavlo3xTest, GiantSettingsFileIsReadAsUnreadable) {
    const DemoInstallation d = make(0);
    {
        QFile f(d.settingsFile);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(3LL << 30));
    }
    Kavlo3xProcess p(d);
    ASSERT_TRUE(p.started());
    EXPECT_TRUE(waitUntil([&] { return readText(d.messageLog).contains(QStringLiteral("Kavlo INI-File - Read failed!")); },
                          std::chrono::seconds(60)))
        << readText(d.messageLog).toStdString();
    const QByteArray status = kavlo::testing::readFile(QStringLiteral("/proc/%1/status").arg(p.pid()));
    const qsizetype at = status.indexOf("VmHWM:");
    ASSERT_GE(at, 0);
    const long peakKiB = status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').front().toLong();
    EXPECT_LT(peakKiB, 900L << 10);
    p.terminate();
    EXPECT_TRUE(p.ended()) << "SIGTERM unanswered";
    // Left as it was: an unreadable file is not written over.
    EXPECT_EQ(files::fileSize(d.settingsFile).value_or(0), 3LL << 30);
}

TEST_F(Kavlo3xTest, MissingLanguageFileEndsTheProgramAtOnce) {
    DemoOptions o;
    o.privateProgramFolder = true;  // the language file is taken away from beside the program
    const DemoInstallation d = make(0, o);
    ASSERT_TRUE(QFile::remove(d.programFolder + QStringLiteral("qz3xlanguage.qzw")));

    Kavlo3xProcess p(d);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(readText(d.messageLog).contains(
        QStringLiteral("Kavlo could not open \n Language file! \n Kavlo will shut down...")));
    // Ended without touching the data folder and without the shut-down's log line.
    EXPECT_FALSE(files::fileExists(d.dataFolder + QStringLiteral("QZ20Status.qzw")));
    EXPECT_FALSE(logText(d).contains(QStringLiteral("shut-down by user")));
}

}  // namespace
