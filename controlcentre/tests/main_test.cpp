// The control centre's main form with every other form of the program, in one process: the start-up
// sequencer step by step (ticks driven by the test), the two-phase shut-down, the tool launcher
// with stub programs, the disk check and confirm-all.
//
// The settings object is process-wide and keeps its folders from the first use, so every test of
// this executable shares one ini folder and one data folder, emptied before each test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QLineEdit>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "controlcentre/QZ30CANscan.h"
#include "controlcentre/QZ30ConfirmAllThread.h"
#include "controlcentre/QZ30EventScan.h"
#include "controlcentre/QZ30FrontEnd.h"
#include "controlcentre/QZ30Linvar.h"
#include "controlcentre/QZ30Main.h"
#include "controlcentre/QZ30Program.h"
#include "package/QZ3xFahrt.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::emptyFolder;
using kavlo::testing::readFile;
using kavlo::testing::waitUntil;
using kavlo::testing::writeScript;
using kavlo::testing::FakeController;
using kavlo::testing::TempDir;

namespace {

using Installation = kavlo::testing::InProcessInstallation;
Installation& inst() { return kavlo::testing::inProcessInstallation(); }
[[maybe_unused]] const bool kInstalled = (inst(), true);

QString logText() {
    QString all;
    for (const QString& name : files::listFolder(inst().ini + QStringLiteral("Kavlo-Logfiles/"), QStringLiteral("Kavlo3x-Log*")))
        all += QString::fromUtf8(readFile(inst().ini + QStringLiteral("Kavlo-Logfiles/") + name));
    return all;
}

// A stub program that records its arguments and working folder.
void writeStub(const QString& folder, const QString& name, const QString& record) {
    ASSERT_TRUE(writeScript(folder + name, QStringLiteral("#!/bin/sh\necho \"$0|$#|$(pwd)\" >> '%1'\n").arg(record)));
}

class MainTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        ASSERT_EQ(inst().reset().inidir, inst().ini);
        TSettings& s = TSettings::instance();
        s.setdialogclosed(false);
        s.setmessagehook([this](const QString& t) { messages << t; });
        m_previousHook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return answer(r);
        });
    }
    void TearDown() override {
        program.reset();
        ui::setMessageBoxHook(m_previousHook);
        TSettings::instance().setmessagehook({});
        TLanguage::reset();
    }

    // What message boxes answer: Yes to questions unless a test says otherwise.
    std::function<int(const ui::MessageBoxRequest&)> answer = [](const ui::MessageBoxRequest& r) {
        return r.buttons == ui::Buttons::YesNo ? int(ui::IDYES) : int(ui::IDOK);
    };

    // Valid settings on disk: data folder, saved once, server role when `cc` gives a port.
    void writeSettings(int ccPort, const std::function<void(properties&)>& edit = {}) {
        TSettings& s = TSettings::instance();
        properties& p = s.current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = inst().data;
        kavlo::testing::setNoControllers(p);
        if (ccPort > 0) {
            p.cc[1].adresse = QStringLiteral("127.0.0.1");
            p.cc[1].port = std::uint16_t(ccPort);
            p.cc[1].active = true;
        }
        if (edit) edit(p);
        ASSERT_TRUE(s.writesettings()) << s.lastmessage().toStdString();
    }

    // Builds the program and runs the first activation; the test drives the sequencer's ticks.
    void startProgram() {
        ASSERT_TRUE(kavlo::testing::waitForNoOtherKavlo3x()) << "another Kavlo3x runs on this machine";
        program = std::make_unique<Kavlo3xProgram>();
        Main->setmodalrunner([this](QDialog* d) { return modal(d); });
        Main->setquithandler([this] { ++quits; });
        Main->setshutdownsleep(10);
        Main->show();
        ASSERT_TRUE(waitUntil([] { return Main->Startup.isActive() || !Main->isVisible(); }));
        Main->Startup.stop();
    }
    std::function<int(QDialog*)> modal = [](QDialog*) { return 0; };

    // One tick of the sequencer; the steps seen.
    int tick() {
        Main->StartupTimer();
        Main->Startup.stop();  // the test drives the ticks
        QCoreApplication::processEvents();
        return Main->step();
    }
    std::vector<int> tickUntil(int step, int maxTicks = 40) {
        std::vector<int> seen{Main->step()};
        for (int i = 0; i < maxTicks && Main->step() != step; ++i) {
            const int s = tick();
            if (seen.back() != s) seen.push_back(s);
            if (quits) break;
        }
        return seen;
    }

    void finishShutdown() {
        ASSERT_TRUE(Main->ShutDown.isActive());
        Main->ShutDownTimer();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<Kavlo3xProgram> program;
    QStringList messages;
    int quits = 0;
    ui::MessageBoxHook m_previousHook;
};

TEST_F(MainTest, FirstStartAsksForLanguageThenSettingsAndEndsWhenTheyAreNotSaved) {
    std::vector<QDialog*> shown;
    modal = [&](QDialog* d) {
        shown.push_back(d);
        if (d == static_cast<QDialog*>(Language)) TLanguage::setlanguage(0);
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const std::vector<int> seen = tickUntil(99, 8);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], static_cast<QDialog*>(Language));
    EXPECT_EQ(shown[1], static_cast<QDialog*>(Settings));
    // Closed without usable settings: the second tick after that closes the program, with the full
    // shut-down and no data file touched.
    EXPECT_TRUE(Main->shutdownworkdone());
    EXPECT_FALSE(QZFE->initialised());
    EXPECT_FALSE(Linvar->engine().isrunning());
    ASSERT_NO_FATAL_FAILURE(finishShutdown());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(logText().contains(QStringLiteral(" shut-down by user")));
}

TEST_F(MainTest, FirstStartGoesOnOnceTheSettingsDialogSavedUsableSettings) {
    int settingsShown = 0;
    modal = [&](QDialog* d) {
        if (d == static_cast<QDialog*>(Language)) TLanguage::setlanguage(0);
        if (d == static_cast<QDialog*>(Settings)) {
            ++settingsShown;
            writeSettings(0);  // a viewer PC: data folder, no controllers
        }
        return 1;
    };
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const std::vector<int> seen = tickUntil(10);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(settingsShown, 1);
    EXPECT_FALSE(Main->serverrole());
    // Viewer role: copy mode, no engine, no scans.
    EXPECT_TRUE(QZFE->initialised());
    EXPECT_FALSE(QZFE->live());
    EXPECT_FALSE(Linvar->engine().isrunning());
    EXPECT_FALSE(CANscan->Poller.isActive());
    EXPECT_FALSE(EventScan->Poller.isActive());
    EXPECT_FALSE(files::fileExists(inst().data + QStringLiteral("QZ20Status.qzw")));
    EXPECT_TRUE(FrontEnd->isVisible());
    EXPECT_FALSE(Main->isVisible());
    EXPECT_EQ(Main->status(), TLanguage::gettext(6));

    // The tray icon: a double click toggles the bar, a click brings it back in front and keeps it.
    Main->TrayIcon1DblClick();
    EXPECT_FALSE(FrontEnd->isVisible());
    Main->TrayIcon1Click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(FrontEnd->isVisible());
    EXPECT_TRUE(ui::staysOnTop(FrontEnd));
}

TEST_F(MainTest, StartWithTheMarkSkipsTheDialogsAndRunsEveryStepInServerRole) {
    FakeController::Config cfg;
    cfg.zones = {3};
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start());
    ASSERT_NO_FATAL_FAILURE(writeSettings(fake.port()));
    int dialogs = 0;
    modal = [&](QDialog*) { return ++dialogs, 0; };
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The launcher bar's window exists from the moment the forms are created.
    EXPECT_TRUE(WindowPresence::exists(TSettings::kMainCaption));

    EXPECT_EQ(tickUntil(4), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(tickUntil(7), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_TRUE(Main->serverrole());
    EXPECT_TRUE(QZFE->live());
    // Server start recreated the status files; the engine connects the controller.
    EXPECT_TRUE(files::fileExists(inst().data + QStringLiteral("QZ20Status.qzw")));
    EXPECT_TRUE(fake.waitForConnection(std::chrono::seconds(20)));
    tick();
    EXPECT_EQ(Main->step(), 8);
    EXPECT_TRUE(CANscan->Poller.isActive());
    EXPECT_TRUE(EventScan->Poller.isActive());
    // Six sub-steps, one per tick, then the last step.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(Main->step(), 8) << k;
        tick();
    }
    EXPECT_EQ(Main->step(), 9);
    tick();
    EXPECT_EQ(Main->step(), 10);
    EXPECT_FALSE(Main->Startup.isActive());
    EXPECT_TRUE(FrontEnd->isVisible());
    EXPECT_FALSE(Main->isVisible());
    EXPECT_TRUE(Main->Timer1.isActive());
    EXPECT_TRUE(Main->DiskClean.isActive());

    // The scan watchdog's first tick creates both scans; the shut-down stops and joins them.
    CANscan->PollerTimer();
    ASSERT_NE(CANscan->scan1(), nullptr);
    bool canClose = true;
    Main->FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_EQ(CANscan->scan1(), nullptr);
    EXPECT_EQ(CANscan->scan2(), nullptr);
    EXPECT_FALSE(EventScan->Poller.isActive());
    EXPECT_FALSE(Linvar->engine().isrunning());
    EXPECT_TRUE(fake.waitFor([](const auto& o) { return o.open == 0; }, std::chrono::seconds(20)));
    // A second close request while the timer runs does the work only once.
    Main->FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    ASSERT_NO_FATAL_FAILURE(finishShutdown());
    EXPECT_EQ(quits, 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" started")));
    EXPECT_EQ(log.count(QStringLiteral(" shut-down by user")), 1);
}

// A server whose data folder cannot be used (a share not mounted yet): the controllers must not be
// told that their messages were taken while nothing can store them. The start goes on to the
// launcher bar, from where the settings can be mended.
TEST_F(MainTest, ServerStartWithoutADataFolderStartsNoEngineAndNoScansAndSaysWhy) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    const QString gone = inst().root.file(QStringLiteral("share-not-mounted/"));
    ASSERT_NO_FATAL_FAILURE(writeSettings(fake.port()));
    {
        IniFile ini(inst().ini + QStringLiteral("QZ3X.ini"));
        ini.writeString(QStringLiteral("Directorys"), QStringLiteral("Datafolder"), gone);
        ASSERT_TRUE(ini.save());
    }
    TempDir here;
    const kavlo::testing::CurrentFolder inHere(here.path());
    ASSERT_TRUE(inHere.ok());

    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_EQ(tickUntil(5), (std::vector<int>{0, 2, 4, 5}));
    EXPECT_TRUE(Main->serverrole());
    EXPECT_TRUE(Main->withoutdatafolder());
    const QString text = TLanguage::gettext(TMain::NoDataFolderText);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(messages, QStringList{text + QStringLiteral("\n'") + gone + QLatin1Char('\'')});

    EXPECT_EQ(tickUntil(10).back(), 10);
    EXPECT_FALSE(Linvar->engine().isrunning());
    EXPECT_FALSE(CANscan->Poller.isActive());
    EXPECT_FALSE(EventScan->Poller.isActive());
    EXPECT_TRUE(FrontEnd->isVisible());
    EXPECT_FALSE(fake.waitForConnection(std::chrono::milliseconds(1500)));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(logText().count(QStringLiteral("No data folder '") + gone +
                              QStringLiteral("' -> communication and message processing not started")),
              1);

    Main->close();
    ASSERT_NO_FATAL_FAILURE(finishShutdown());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    EXPECT_FALSE(files::folderExists(gone));
}

TEST_F(MainTest, TheSplashStandsInTheMiddleOfTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QPoint middle = QGuiApplication::primaryScreen()->geometry().center();
    const QPoint centre = Main->frameGeometry().center();
    // Halves of odd sizes are truncated.
    EXPECT_LE(std::abs(centre.x() - middle.x()), 1) << centre.x() << " " << middle.x();
    EXPECT_LE(std::abs(centre.y() - middle.y()), 1) << centre.y() << " " << middle.y();
    EXPECT_NE(Main->pos(), QPoint(0, 0));
}

TEST_F(MainTest, RemoteShowsTheSettingsDialogAfterSettingTheLanguage) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(0));
    {
        // Only the older generation's migration writes the flag.
        IniFile ini(inst().ini + QStringLiteral("QZ3X.ini"));
        ini.writeBool(QStringLiteral("Program"), QStringLiteral("Remote"), true);
        ASSERT_TRUE(ini.save());
    }
    std::vector<QDialog*> shown;
    modal = [&](QDialog* d) {
        shown.push_back(d);
        TSettings::instance().setdialogclosed(true);  // saved or cancelled: usable for a remote PC
        return 1;
    };
    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_EQ(tickUntil(4), (std::vector<int>{0, 2, 3, 4}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], static_cast<QDialog*>(Settings));
}

TEST_F(MainTest, ClosingDuringStartUpRunsTheWholeShutDown) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    tickUntil(5);
    Main->close();
    EXPECT_TRUE(Main->shutdownworkdone());
    EXPECT_EQ(quits, 0);
    ASSERT_NO_FATAL_FAILURE(finishShutdown());
    EXPECT_EQ(quits, 1);
}

TEST_F(MainTest, AutostartsRunOnConsecutiveTicksInTheirOrder) {
    const QString record = inst().root.file(QStringLiteral("started.txt"));
    for (const char* n : {"QZ3xHistory", "QZ3xProgrammer", "QZ3xVistane", "KelmarIF"})
        ASSERT_NO_FATAL_FAILURE(writeStub(inst().programs, QString::fromLatin1(n), record));
    ASSERT_NO_FATAL_FAILURE(writeSettings(0, [](properties& p) {
        p.autostart = {true, true, true};
        p.modul[0] = true;
    }));
    TSettings::instance().current().dirs.homedir = inst().programs;
    ASSERT_NO_FATAL_FAILURE(startProgram());
    tickUntil(8);
    // Two ticks of texts only, then one start per tick: the starts so far after each tick.
    const int expected[] = {0, 0, 1, 2, 3, 4};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        tick();
        ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(readFile(record)).count(QLatin1Char('\n')) == expected[k]; }));
    }
    const QStringList got = QString::fromUtf8(readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(got.size(), 4);
    EXPECT_TRUE(got[0].startsWith(inst().programs + QStringLiteral("QZ3xHistory|0|")));
    EXPECT_TRUE(got[1].startsWith(inst().programs + QStringLiteral("QZ3xProgrammer|0|")));
    EXPECT_TRUE(got[2].startsWith(inst().programs + QStringLiteral("QZ3xVistane|0|")));
    EXPECT_TRUE(got[3].startsWith(inst().programs + QStringLiteral("KelmarIF|0|")));
    EXPECT_EQ(Main->step(), 9);
}

// --- tool launcher ---

TEST_F(MainTest, StartToolRunsTheTableEntryFromTheProgramFolderWithNoArguments) {
    const QString record = inst().root.file(QStringLiteral("tools.txt"));
    struct Case {
        int index;
        const char* program;  // nullptr: nothing starts
    };
    const Case cases[] = {{0, nullptr},           {1, "QZ3xHistory"},   {2, "QZ3xTracix"},    {3, "QZ3xProgrammer"},
                          {4, "QZ3xSetupEd"},     {5, "QZ3xVistane"},   {6, "QZ3xRelaunch"},  {7, "QZ3xFileManager"},
                          {8, "QZ3xCCUpdate"},    {9, "KelmarIF"},      {10, nullptr},        {11, "QZ3xFCCDisplay"},
                          {12, nullptr}};
    for (const Case& c : cases)
        if (c.program) writeStub(inst().programs, QString::fromLatin1(c.program), record);
    ASSERT_NO_FATAL_FAILURE(writeSettings(4711));  // server role: no prompts, the file manager may start
    TSettings::instance().current().dirs.homedir = inst().programs;
    ASSERT_NO_FATAL_FAILURE(startProgram());
    tickUntil(4);
    ASSERT_TRUE(Main->serverrole());
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Main->starttool(c.index), c.program != nullptr);
        if (!c.program) continue;
        ++expected;
        ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(readFile(record)).count(QLatin1Char('\n')) == expected; }));
        const QString last = QString::fromUtf8(readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
        // argv[0] is the absolute path; no arguments; the program folder is the working folder.
        EXPECT_EQ(last, inst().programs + QString::fromLatin1(c.program) + QStringLiteral("|0|") + inst().programs.chopped(1));
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();

    // A program that is not there gives the message with the Windows program name.
    QFile::remove(inst().programs + QStringLiteral("QZ3xVistane"));
    EXPECT_FALSE(Main->starttool(5));
    EXPECT_TRUE(messages.contains(QStringLiteral("Could not start 'QZ3xVistane.exe'!")));
}

TEST_F(MainTest, PasswordPromptGuardsProgrammerAndSetupEditorOnAViewer) {
    const QString record = inst().root.file(QStringLiteral("guarded.txt"));
    ASSERT_NO_FATAL_FAILURE(writeStub(inst().programs, QStringLiteral("QZ3xProgrammer"), record));
    ASSERT_NO_FATAL_FAILURE(writeStub(inst().programs, QStringLiteral("QZ3xSetupEd"), record));
    ASSERT_NO_FATAL_FAILURE(writeStub(inst().programs, QStringLiteral("QZ3xFileManager"), record));

    struct Case {
        const char* name;
        bool server;
        bool autostart1;
        const char* pw0;  // plain; stored as a hash
        const char* pw1;
        int index;
        const char* entry;  // what the prompt gets typed; nullptr: no prompt expected
        int button;         // how the prompt is closed
        bool starts;
    };
    const Case cases[] = {
        {"no first password: no prompt, even with others set", false, false, "", "second", 3, nullptr, 0, true},
        {"server role: no prompt", true, false, "first", "", 4, nullptr, 0, true},
        {"autostart1: no prompt for the programmer", false, true, "first", "", 3, nullptr, 0, true},
        {"autostart1 does not free the setup editor", false, true, "first", "", 4, "wrong", TPasswordDlg::mrOk, false},
        {"first password opens", false, false, "first", "", 3, "first", TPasswordDlg::mrOk, true},
        {"second password opens too", false, false, "first", "second", 4, "second", TPasswordDlg::mrOk, true},
        {"Cancel after a right password still starts", false, false, "first", "", 4, "first", TPasswordDlg::mrCancel, true},
        {"wrong entry starts nothing", false, false, "first", "second", 3, "third", TPasswordDlg::mrOk, false},
        {"empty entry never matches", false, false, "first", "", 3, "", TPasswordDlg::mrOk, false},
        {"file manager on a viewer: nothing", false, false, "", "", 7, nullptr, 0, false},
    };
    // No settings: the launcher's table works on the snapshot the test gives.
    ASSERT_NO_FATAL_FAILURE(startProgram());
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        properties p;
        p.dirs.homedir = inst().programs;
        p.server = c.server;
        p.autostart[1] = c.autostart1;
        p.password[0] = *c.pw0 ? TSettings::passwordhash(QString::fromLatin1(c.pw0)) : QString();
        p.password[1] = *c.pw1 ? TSettings::passwordhash(QString::fromLatin1(c.pw1)) : QString();
        Main->setprops(p);
        int prompts = 0;
        PasswordDlg->Password->setText(QStringLiteral("left over"));
        modal = [&](QDialog* d) {
            EXPECT_EQ(d, static_cast<QDialog*>(PasswordDlg));
            EXPECT_TRUE(PasswordDlg->Password->text().isEmpty());  // cleared before it is shown
            ++prompts;
            PasswordDlg->Password->setText(QString::fromLatin1(c.entry ? c.entry : ""));
            return c.button;
        };
        EXPECT_EQ(Main->starttool(c.index), c.starts);
        EXPECT_EQ(prompts, c.entry ? 1 : 0);
        if (c.starts) {
            ++started;
            EXPECT_TRUE(waitUntil([&] { return QString::fromUtf8(readFile(record)).count(QLatin1Char('\n')) == started; }));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(QString::fromUtf8(readFile(record)).count(QLatin1Char('\n')), started);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// --- disk check ---

TEST_F(MainTest, DiskCheckLogsEachFindingAndStartsOneFileManagerAtATime) {
    const QString record = inst().root.file(QStringLiteral("fm.txt"));
    // The stub stays running until the test lets it go, like a file manager the operator has open.
    const QString release = inst().root.file(QStringLiteral("release"));
    ASSERT_TRUE(writeScript(inst().programs + QStringLiteral("QZ3xFileManager"),
                            QStringLiteral("#!/bin/sh\necho started >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.05; done\n")
                                .arg(record, release)));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    properties p;
    p.dirs.homedir = inst().programs;
    p.dirs.datadir = inst().data;
    p.server = true;
    Main->setprops(p);
    files::DiskSpace space{50, 1000};  // 5 % free
    Main->setdiskspacequery([&](const QString&) { return std::optional<files::DiskSpace>(space); });

    struct Case {
        const char* name;
        std::uint64_t freeBytes;
        double qz20age;  // days; < 0 no file
        double qz3xage;
        QStringList lines;
    };
    const Case cases[] = {
        {"plenty of space, young files", 500, 10, 10, {}},
        {"exactly 20 % free", 200, -1, -1, {}},
        {"disk below 20 %", 199, -1, -1, {QStringLiteral("DiskClean -> Disk <20%")}},
        {"old 2.x file", 900, 367, -1, {QStringLiteral("DiskClean -> QZ20CAN* older than 1 Year found")}},
        {"366 days is not older", 900, 365.9, 365.9, {}},
        {"old 3.x file and low disk", 100, -1, 400,
         {QStringLiteral("DiskClean -> Disk <20%"), QStringLiteral("DiskClean -> QZ3xCAN* older than 1 Year found")}},
    };
    const QString can = inst().data + QStringLiteral("CAN-Data/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder(can);
        space.freeBytes = c.freeBytes;
        const TDateTime now = clock::now();
        if (c.qz20age >= 0) {
            QFile(can + QStringLiteral("QZ20CAN2020010100.CAN")).open(QIODevice::WriteOnly);
            files::setModificationTime(can + QStringLiteral("QZ20CAN2020010100.CAN"), now - c.qz20age);
        }
        if (c.qz3xage >= 0) {
            // Only the first file in name order counts.
            QFile(can + QStringLiteral("QZ3xCAN2020010100.CAN3")).open(QIODevice::WriteOnly);
            files::setModificationTime(can + QStringLiteral("QZ3xCAN2020010100.CAN3"), now - c.qz3xage);
            QFile(can + QStringLiteral("QZ3xCAN2026010100.CAN3")).open(QIODevice::WriteOnly);
        }
        QStringList lines;
        EXPECT_EQ(Main->diskcheckneeded(&lines), !c.lines.isEmpty());
        EXPECT_EQ(lines, c.lines);
    }

    // The condition holds: the check starts the file manager, and not again while it runs.
    space.freeBytes = 10;
    Main->DiskCleanTimer();
    ASSERT_TRUE(waitUntil([&] { return Main->filemanagerrunning(); }));
    Main->DiskCleanTimer();
    Main->DiskCleanTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QString::fromUtf8(readFile(record)).count(QStringLiteral("started")), 1);
    QFile(release).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return !Main->filemanagerrunning(); }));
    ::unlink(QFile::encodeName(release).constData());
    Main->DiskCleanTimer();
    ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(readFile(record)).count(QStringLiteral("started")) == 2; }));
    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitUntil([&] { return !Main->filemanagerrunning(); }));
    EXPECT_EQ(logText().count(QStringLiteral("DiskClean -> Started")), 2);

    // On a viewer the lines are logged, nothing starts.
    p.server = false;
    Main->setprops(p);
    Main->DiskCleanTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QString::fromUtf8(readFile(record)).count(QStringLiteral("started")), 2);
}

// --- confirm all ---

TEST_F(MainTest, ConfirmAllAsksThenRunsOnePassAndShowsItsDuration) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    properties p;
    p.dirs.datadir = inst().data;
    Main->setprops(p);
    // Three running transports.
    {
        TQZ3xFahrt store;
        store.init(inst().data + QStringLiteral("JobHist20.qzw"));
        for (int k = 0; k < 3; ++k) {
            transport t{};
            t.result = -1;
            t.tan = std::uint32_t(0x01000001 + k);
            ASSERT_EQ(store.writefahrt(t), 0);
        }
    }
    answer = [](const ui::MessageBoxRequest& r) {
        return r.buttons == ui::Buttons::YesNo ? int(ui::IDNO) : int(ui::IDOK);
    };
    Main->confirmall();
    EXPECT_EQ(Main->confirmthread(), nullptr);
    EXPECT_TRUE(messages.contains(QStringLiteral("Set 'man. Confirm' for all Jobs?")));

    answer = [](const ui::MessageBoxRequest& r) {
        return r.buttons == ui::Buttons::YesNo ? int(ui::IDYES) : int(ui::IDOK);
    };
    messages.clear();
    Main->confirmall();
    ASSERT_NE(Main->confirmthread(), nullptr);
    EXPECT_TRUE(Main->ConfirmSuspended.isActive());
    ASSERT_TRUE(waitUntil([] { return !Main->confirmthread()->passrunning(); }));
    // The timer's own tick after the pass shows the duration (the test's waits run the timer, so a
    // pass that a busy machine drew out can end right before a tick within them).
    ASSERT_TRUE(waitUntil([] { return !Main->ConfirmSuspended.isActive(); }));
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.last(), Main->confirmthread()->duration());
    // The thread object stays for the next request.
    ConfirmAll* first = Main->confirmthread();
    Main->confirmall();
    EXPECT_EQ(Main->confirmthread(), first);
    ASSERT_TRUE(waitUntil([] { return !Main->confirmthread()->passrunning(); }));
}

}  // namespace
