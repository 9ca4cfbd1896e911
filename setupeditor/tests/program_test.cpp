// QZ3xSetupEd as a process of its own on a demo installation: it ends without the control centre's
// launcher bar, runs while the bar exists and shows its caption to other processes, ends when the
// bar goes away, also with the tree editor open, and tells the property sheet about the 3D view's
// navigation pad.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <thread>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::DemoInstallation;
using kavlo::testing::EnvGuard;
using kavlo::testing::waitUntil;

namespace {

const QString kLauncherBar = QStringLiteral("RI3rOvavuDov");

// A process whose stdout lines the test waits for.
class Process {
public:
    Process(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(program, args);
    }
    ~Process() {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(20000);
        }
    }
    bool started() { return m_p.waitForStarted(20000); }
    bool waitForLine(const QByteArray& line, int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (m_p.canReadLine()) {
                const QByteArray l = m_p.readLine().trimmed();
                m_lines << l;
                if (l == line) return true;
            }
            const int left = ms - int(t.elapsed());
            if (left <= 0 || m_p.state() == QProcess::NotRunning) return false;
            m_p.waitForReadyRead(std::min(left, 200));
        }
    }
    bool ended(int ms) { return m_p.state() == QProcess::NotRunning || m_p.waitForFinished(ms); }
    bool running() {
        m_p.waitForFinished(0);
        return m_p.state() != QProcess::NotRunning;
    }
    void kill() {
        m_p.kill();
        m_p.waitForFinished(20000);
    }
    QProcess& process() { return m_p; }
    QByteArray lines() const { return m_lines.join(' '); }

private:
    QProcess m_p;
    QList<QByteArray> m_lines;
};

class SetupEdProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        kavlo::testing::DemoOptions o;
        o.viewer = true;
        o.unattended = true;
        d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, o);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        // The control centre puts the language file into the ini folder; here the test does.
        ASSERT_TRUE(files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                                    d.iniFolder + QStringLiteral("qz3xlanguage.qzw"), true));
        EnvGuard::set("XDG_RUNTIME_DIR", d.runtimeFolder);
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        caption = TLanguage::gettext(300);
        ASSERT_FALSE(caption.isEmpty());
    }
    void TearDown() override { TLanguage::reset(); }

    std::unique_ptr<Process> holder(const QString& caption) {
        auto p = std::make_unique<Process>(kavlo::testing::testHelperPath(),
                                           QStringList{QStringLiteral("hold-window"), caption, QStringLiteral("300")},
                                           d.programEnvironment());
        EXPECT_TRUE(p->started());
        EXPECT_TRUE(p->waitForLine("ready", 60000));
        return p;
    }
    std::unique_ptr<Process> editor(const QString& name = QStringLiteral("QZ3xSetupEd")) {
        return editor(name, d.programEnvironment());
    }
    std::unique_ptr<Process> editor(const QString& name, const QProcessEnvironment& env) {
        auto p = std::make_unique<Process>(kavlo::testing::programDir() + name, QStringList{}, env);
        EXPECT_TRUE(p->started());
        return p;
    }
    // The program's own ini file is named after its executable.
    QString ini(const QString& program = QStringLiteral("QZ3xSetupEd")) const {
        return d.iniFolder + program + QStringLiteral(".ini");
    }

    kavlo::testing::TempDir tmp;
    EnvGuard env{"XDG_RUNTIME_DIR"};
    DemoInstallation d;
    QString caption;
};

}  // namespace

TEST_F(SetupEdProgramTest, EndsByItselfWithoutTheLauncherBar) {
    QElapsedTimer t;
    t.start();
    auto p = editor();
    ASSERT_TRUE(p->ended(30000));
    EXPECT_EQ(p->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->process().exitCode(), 0);
    // One watchdog tick after the first activation.
    EXPECT_GE(t.elapsed(), 900);
    IniFile f(ini());
    EXPECT_TRUE(f.valueExists(QStringLiteral("Main"), QStringLiteral("Top")));
    EXPECT_TRUE(f.valueExists(QStringLiteral("Main"), QStringLiteral("WindowsState")));
    EXPECT_FALSE(WindowPresence::exists(caption));
}

TEST_F(SetupEdProgramTest, RunsWithTheLauncherBarShowsItsCaptionAndEndsWhenTheBarGoes) {
    auto bar = holder(kLauncherBar);
    auto p = editor();
    // Another process (this test) sees the caption the 3D view looks for.
    ASSERT_TRUE(waitUntil([&] { return WindowPresence::exists(caption); }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(p->running());
    bar->kill();
    // At its next watchdog tick; the guard is for a hang, not for the tick.
    ASSERT_TRUE(p->ended(60000));
    EXPECT_FALSE(WindowPresence::exists(caption));
}

TEST_F(SetupEdProgramTest, EndsWhenTheBarGoesWhileTheTreeEditorIsOpen) {
    auto bar = holder(kLauncherBar);
    auto p = editor(QStringLiteral("../tests/setupeditor_child"));
    ASSERT_TRUE(p->waitForLine("deved", 30000));
    ASSERT_TRUE(p->waitForLine("editlink 0", 30000));
    bar->kill();
    EXPECT_TRUE(p->waitForLine("ended", 60000));
    ASSERT_TRUE(p->ended(60000));
    // Both windows saved their places: the tree editor's close and the main window's ran.
    IniFile f(ini(QStringLiteral("setupeditor_child")));
    EXPECT_TRUE(f.valueExists(QStringLiteral("DevEd"), QStringLiteral("Top")));
    EXPECT_TRUE(f.valueExists(QStringLiteral("Main"), QStringLiteral("Top")));
}

TEST_F(SetupEdProgramTest, TheNavigationPadReachesThePropertySheet) {
    auto bar = holder(kLauncherBar);
    auto p = editor(QStringLiteral("../tests/setupeditor_child"));
    ASSERT_TRUE(p->waitForLine("deved", 30000));
    ASSERT_TRUE(p->waitForLine("editlink 0", 30000));
    // One watchdog tick each way (counted: propmask_link_test); the guards are for a hang.
    auto pad = holder(QStringLiteral("QZ-Gfx-RC"));
    ASSERT_TRUE(p->waitForLine("editlink 1", 60000));
    pad->kill();
    EXPECT_TRUE(p->waitForLine("editlink 0", 60000));
}

// The demo's way in: Edit System Setup opens the property sheet on the Graphics tab with the first
// row's node; a zone row picked then shows the zone and hands it to the 3D view's link file.
TEST_F(SetupEdProgramTest, PickingAZoneShowsThePropertySheetAndWritesTheLinkFile) {
    auto bar = holder(kLauncherBar);
    auto p = editor(QStringLiteral("../tests/setupeditor_child"));
    ASSERT_TRUE(p->waitForLine("deved", 30000));
    ASSERT_TRUE(p->waitForLine("sheet 5", 10000)) << p->lines().constData();
    ASSERT_TRUE(p->waitForLine("picked 1", 10000)) << p->lines().constData();
    const QString link = d.iniFolder + QStringLiteral("gfxedit0.qzw");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(link).size() == 423; }, std::chrono::seconds(10)));
    const QByteArray b = kavlo::testing::readFile(link);
    ASSERT_EQ(b.size(), 423);
    EXPECT_EQ(std::uint8_t(b[0]), 254);  // a zone node
    bar->kill();
    ASSERT_TRUE(p->ended(60000));
}

// Started before the control centre ever ran, with no language file in the ini folder: the message
// takes the way of every other box (written to the log when unattended, a real box otherwise), and
// the watchdog ends the program when the launcher bar is gone, box or not.
TEST_F(SetupEdProgramTest, WithoutALanguageFileTheMessageIsShownAndTheWatchdogStillEnds) {
    ASSERT_TRUE(QFile::remove(d.iniFolder + QStringLiteral("qz3xlanguage.qzw")));
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "box");
        QFile::remove(d.messageLog);
        QProcessEnvironment env = d.programEnvironment();
        if (!unattended) env.remove(QStringLiteral("KAVLO_MESSAGE_LOG"));

        auto alone = editor(QStringLiteral("QZ3xSetupEd"), env);
        EXPECT_TRUE(alone->ended(60000));

        auto bar = holder(kLauncherBar);
        auto p = editor(QStringLiteral("QZ3xSetupEd"), env);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(p->running());
        if (unattended) {
            EXPECT_TRUE(kavlo::testing::readFile(d.messageLog).contains("No language-file available!"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(d.messageLog));
        }
        bar->kill();
        ASSERT_TRUE(p->ended(60000));
    }
}
