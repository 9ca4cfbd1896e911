// The utilities as the control centre starts them, in a private program folder beside the real
// programs: the disk check runs the real file manager once, and a change of the data folder in the
// launcher bar's settings restarts Kavlo3x through the real relaunch program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "controlcentre/QZ30FrontEnd.h"
#include "controlcentre/QZ30Main.h"
#include "controlcentre/QZ30Program.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30SettingsForm.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/SetupFileBuilder.h"

using namespace kavlo;
using kavlo::testing::readFile;
using kavlo::testing::waitUntil;

namespace {

kavlo::testing::InProcessInstallation& inst() {
    return kavlo::testing::inProcessInstallation();
}
[[maybe_unused]] const bool kInstalled = (inst(), true);

const QString kLauncher = QStringLiteral("RI3rOvavuDov");

QString logText() {
    const QString folder = inst().ini + QStringLiteral("Kavlo-Logfiles/");
    QString all;
    for (const QString& name : files::listFolder(folder, QStringLiteral("Kavlo3x-Log*")))
        all += QString::fromUtf8(readFile(folder + name));
    return all;
}

// Process ids of the programs running from `path`.
std::vector<pid_t> runningFrom(const QString& path) {
    std::vector<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok) continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe == path && process::isRunning(pid)) pids.push_back(pid);
    }
    return pids;
}

void whenmodal(QWidget* dialog, std::function<void()> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, dialog, step] {
        if (QApplication::activeModalWidget() != dialog) return;
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start();
}

class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(inst().reset().inidir, inst().ini);
        messagelog = inst().root.file(QStringLiteral("messages.log"));
        QFile::remove(messagelog);
        kavlo::testing::EnvGuard::set("KAVLO_MESSAGE_LOG", messagelog);
        // The programs started here end on their own or are ended by the test: no leak report.
        kavlo::testing::EnvGuard::set(
            "ASAN_OPTIONS", envValue("ASAN_OPTIONS").value_or(QString()) + QStringLiteral(":detect_leaks=0"));
        const QString bin = kavlo::testing::programDir();
        for (const char* name :
             {"Kavlo3x", "QZ3xFileManager", "QZ3xRelaunch", "qz3xlanguage.qzw", "MSGTable.qzw"})
            ASSERT_TRUE(
                files::copyFile(bin + QLatin1String(name), inst().programs + QLatin1String(name), false))
                << name;
        ASSERT_TRUE(files::copyFile(bin + QStringLiteral("qz3xlanguage.qzw"),
                                    inst().ini + QStringLiteral("qz3xlanguage.qzw"), false));
        for (const QString& data : {inst().data, inst().otherdata})
            ASSERT_TRUE(files::copyFile(kavlo::testing::sampleInstallationFolder() +
                                            QLatin1String(kavlo::testing::SetupFileBuilder::FileName),
                                        data + QLatin1String(kavlo::testing::SetupFileBuilder::FileName),
                                        false));
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            boxes << r.text;
            return r.buttons == ui::Buttons::YesNo ? int(ui::IDYES) : int(ui::IDOK);
        });
    }
    void TearDown() override {
        program.reset();
        for (pid_t pid : runningFrom(inst().programs + QStringLiteral("Kavlo3x"))) ::kill(pid, SIGTERM);
        EXPECT_TRUE(waitUntil([] { return runningFrom(inst().programs + QStringLiteral("Kavlo3x")).empty(); },
                              std::chrono::seconds(40)));
        ui::setMessageBoxHook(m_hook);
        TLanguage::reset();
    }

    // Server settings on disk: the data folder, the private program folder, one controller on a
    // loopback port where nothing listens.
    void writeSettings() {
        TSettings& s = TSettings::instance();
        properties& p = s.current();
        p.exists = true;
        p.language = 0;
        p.dirs.homedir = inst().programs;
        p.dirs.datadir = inst().data;
        kavlo::testing::setOneLoopbackController(p, kavlo::testing::closedPort());
        ASSERT_TRUE(s.writesettings()) << s.lastmessage().toStdString();
    }

    void startProgram() {
        program = std::make_unique<Kavlo3xProgram>();
        Main->setquithandler([this] { ++quits; });
        Main->setshutdownsleep(10);
        Main->StartupTimer();  // takes the settings
        Main->Startup.stop();
        ASSERT_EQ(Main->props().dirs.homedir, inst().programs);
        ASSERT_TRUE(Main->serverrole());
    }

    kavlo::testing::EnvGuard env{"KAVLO_MESSAGE_LOG", "ASAN_OPTIONS"};
    QString messagelog;
    QStringList boxes;
    int quits = 0;
    std::unique_ptr<Kavlo3xProgram> program;
    ui::MessageBoxHook m_hook;
};

TEST_F(Programs, DiskCheckStartsTheFileManagerOnceAndItDeletesTheOldFiles) {
    ASSERT_NO_FATAL_FAILURE(writeSettings());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The old files are the reason here: the program sees a roomy disk, whatever this machine's
    // disk holds (under a fifth free, every check would start the file manager again).
    Main->setdiskspacequery(
        [](const QString&) { return std::optional<files::DiskSpace>(files::DiskSpace{900, 1000}); });
    const QString can = inst().data + QStringLiteral("CAN-Data/");
    const TDateTime old = clock::now() - 400;
    const QStringList oldfiles{QStringLiteral("QZ20CAN2025010100.CAN"),
                               QStringLiteral("QZ3xCAN2025010100.CAN3"),
                               QStringLiteral("QZ3xCAN2025010101.CAN3")};
    const QString queue = QStringLiteral("QZ20SendCAN20250101A001.CAN");
    for (const QString& name : oldfiles + QStringList{queue}) {
        ASSERT_TRUE(QFile(can + name).open(QIODevice::WriteOnly));
        ASSERT_TRUE(files::setModificationTime(can + name, old));
    }
    ASSERT_TRUE(Main->diskcheckneeded());

    Main->DiskCleanTimer();
    const QString fm = inst().programs + QStringLiteral("QZ3xFileManager");
    ASSERT_TRUE(waitUntil([&] { return !runningFrom(fm).empty(); }));
    // Ticks while it runs start no second one.
    Main->DiskCleanTimer();
    EXPECT_EQ(runningFrom(fm).size(), 1u);
    EXPECT_TRUE(
        waitUntil([&] { return WindowPresence::exists(QStringLiteral("Kavlo for Windows - Filemanager")); }));
    ASSERT_TRUE(waitUntil([&] { return runningFrom(fm).empty(); }, std::chrono::seconds(40)));
    EXPECT_EQ(files::listFolder(can, QStringLiteral("*")), QStringList{queue});
    Main->DiskCleanTimer();
    EXPECT_EQ(logText().count(QStringLiteral("DiskClean -> Started")), 1);
    EXPECT_TRUE(runningFrom(fm).empty());
    EXPECT_TRUE(QString::fromUtf8(readFile(messagelog)).isEmpty()) << readFile(messagelog).toStdString();
}

TEST_F(Programs, ChangingTheDataFolderRestartsKavlo3xThroughTheRelaunchProgram) {
    ASSERT_NO_FATAL_FAILURE(writeSettings());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The settings dialog changes the data folder and saves; "Restart Kavlo now?" is answered Yes.
    whenmodal(Settings, [] {
        Settings->LabeledEdit2->setText(inst().otherdata);
        Settings->Button2Click();
    });
    FrontEnd->BitBtn2Click();
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    const QString relaunch = inst().programs + QStringLiteral("QZ3xRelaunch");
    ASSERT_TRUE(waitUntil([&] { return !runningFrom(relaunch).empty(); }));
    // The old program is still shutting down (its launcher bar is there) when the countdown runs
    // out: the relaunch waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    EXPECT_FALSE(runningFrom(relaunch).empty());
    EXPECT_TRUE(runningFrom(inst().programs + QStringLiteral("Kavlo3x")).empty());
    const QString kavlo3x = inst().programs + QStringLiteral("Kavlo3x");
    program.reset();
    // The old program's bar is gone. A bar may show again before the reset ends on a busy
    // machine: the new program's, started by the relaunch once the old bar went (it starts
    // nothing while that one is there).
    ASSERT_TRUE(waitUntil([&] { return !WindowPresence::exists(kLauncher) || !runningFrom(kavlo3x).empty(); },
                          std::chrono::seconds(30)))
        << "relaunch running: " << !runningFrom(relaunch).empty();
    ASSERT_TRUE(waitUntil([&] { return !runningFrom(kavlo3x).empty(); }, std::chrono::seconds(40)))
        << "relaunch running: " << !runningFrom(relaunch).empty()
        << ", Kavlo3x processes: " << runningFrom(kavlo3x).size()
        << ", messages: " << readFile(messagelog).toStdString();
    EXPECT_TRUE(waitUntil([&] { return runningFrom(relaunch).empty(); }));
    EXPECT_TRUE(waitUntil([] { return WindowPresence::exists(kLauncher); }, std::chrono::seconds(60)));
    EXPECT_EQ(runningFrom(kavlo3x).size(), 1u);
    // The new one runs on the new data folder in server role. (Kavlo3x counts its processes
    // machine-wide: one of another installation on this machine would make it a viewer.)
    if (process::countProcesses(QStringLiteral("Kavlo3x")) == 1) {
        EXPECT_TRUE(
            waitUntil([] { return files::fileExists(inst().otherdata + QStringLiteral("QZ20Status.qzw")); },
                      std::chrono::seconds(30)));
    }
    const QString messages = QString::fromUtf8(readFile(messagelog));
    EXPECT_FALSE(messages.contains(QStringLiteral("started twice"))) << messages.toStdString();
    EXPECT_FALSE(messages.contains(QStringLiteral("Could not start"))) << messages.toStdString();
}

}  // namespace
