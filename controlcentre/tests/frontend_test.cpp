// The launcher bar and the about box, with the whole program in one process: function keys, clicks
// and menu items against stub programs in a temporary program folder, the close question, the
// settings button's change flags with the real settings dialog, the keep-in-front timer, and the
// caption that tells the other programs that the control centre runs.
//
// The settings object is process-wide and keeps its folders from the first use, so every test of
// this executable shares one ini folder, one data folder and one program folder, emptied before
// each test.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegion>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "controlcentre/QZ30About.h"
#include "controlcentre/QZ30DovanCounter.h"
#include "controlcentre/QZ30FrontEnd.h"
#include "controlcentre/QZ30Linvar.h"
#include "controlcentre/QZ30LinvarFrontEnd.h"
#include "controlcentre/QZ30Main.h"
#include "controlcentre/QZ30Program.h"
#include "package/QZ3xBasic.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30SettingsForm.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/TempDir.h"

// Readable texts in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace kavlo;
using kavlo::testing::closedPort;
using kavlo::testing::waitUntil;
using kavlo::testing::TempDir;

namespace {

// Written out here instead of being read from the bar, so a changed window title fails the tests.
// The same text goes to the helper process, which looks the caption up from outside.
const QString kCaption = QStringLiteral("RI3rOvavuDov");

using Installation = kavlo::testing::InProcessInstallation;
Installation& inst() { return kavlo::testing::inProcessInstallation(); }
// The comma expression calls inst() for its effect and yields true, so the installation is set up
// while the static objects of this executable are built, before a test can touch the settings
// object. Nothing reads the flag, hence maybe_unused.
[[maybe_unused]] const bool kInstalled = (inst(), true);

// Looks the number up in the language loaded at the moment of the call. Comparisons with it prove
// that a form shows the right text number in the current language; they say nothing about the
// wording.
QString text(int n) { return TLanguage::gettext(static_cast<std::uint16_t>(n)); }

QString recordPath() { return inst().root.path() + QStringLiteral("started.txt"); }

// The names the stubs have noted, one entry per start. Skipping empty parts drops the piece after
// the last newline, so "QZ3xHistory\nQZ3xHistory\n" gives two entries and the size of the list is
// the number of starts.
QStringList started() {
    return QString::fromUtf8(kavlo::testing::readFile(recordPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Stub programs for every tool: each notes its name in the record file.
void writeStubs() {
    // One script text serves all the tools, because it takes the name to note from its own file
    // name. It appends, so a second start adds a line instead of hiding behind the first. A failed
    // ASSERT_TRUE leaves this function only; the calling test goes on.
    for (const char* name : {"QZ3xHistory", "QZ3xTracix", "QZ3xProgrammer", "QZ3xSetupEd", "QZ3xVistane",
                             "QZ3xRelaunch", "QZ3xFileManager", "QZ3xCCUpdate", "KelmarIF", "QZ3xFCCDisplay"})
        ASSERT_TRUE(kavlo::testing::writeScript(inst().programs + QString::fromLatin1(name),
                                                QStringLiteral("#!/bin/sh\necho \"$(basename \"$0\")\" >> '%1'\n")
                                                    .arg(recordPath())));
}

// Lets the event loop run for `ms`.
void pause(int ms) {
    // The condition is never true, so waitUntil uses up its whole time limit. Tests call this to
    // give an unwanted late effect the time to show itself.
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// A key as the keyboard gives it: press and release, to the window that has it.
void keyClick(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent delivers directly and returns after the handler has run, so a test can look at the
    // result on the next line. Keyboard focus plays no part: the event goes to `w` whatever window
    // is active.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(w, &release);
}

// A left click in the middle of `w`.
void mouseClick(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    const QPointF global = QPointF(w->mapToGlobal(at.toPoint()));
    // The last but one pair of arguments follows Qt's convention: the button that caused the
    // event, then the buttons held after it. The press therefore carries LeftButton twice, the
    // release LeftButton and NoButton.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Runs `step` inside the next modal loop, once `dialog` (or, when null, any dialog) is the active
// modal widget.
void whenmodal(QWidget* dialog, std::function<void(QWidget*)> step) {
    // Call this before the action that opens the dialog, since that action does not return until
    // the dialog closes. The timer then fires inside the dialog's own event loop. Whatever `step`
    // captures by reference has to live until it has run, and `step` must close the dialog or the
    // test hangs there.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Shared through a pointer because the lambda holds its captures as constants and could not
    // count in a plain int.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, dialog, step, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && (dialog == nullptr || modal == dialog)) {
            // The timer stops before the step runs. The step may open message boxes or further
            // event loops, and a timer still running would start the same step a second time
            // inside them.
            timer->stop();
            timer->deleteLater();
            // The step gets the widget that was found, which matters when `dialog` is null and the
            // caller does not know it beforehand.
            step(modal);
        } else if (++*tries > 2000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    // At one look every 10 ms, the limit of 2000 tries comes to about 20 seconds before the
    // failure is reported.
    timer->start();
}

// Whether another process sees the caption.
int existsInOtherProcess(const QString& caption) {
    QProcess p;
    p.start(kavlo::testing::testHelperPath(), {QStringLiteral("exists"), caption});
    // A helper that does not start or does not finish within 20 seconds gives -1, which matches
    // neither the 0 nor the 1 the tests expect, so a broken helper cannot pass for "no such
    // caption".
    if (!p.waitForFinished(20000)) return -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
}

// --- the bar on its own ---

TEST(LauncherBarPresence, CaptionIsRegisteredFromConstructionUntilDestruction) {
    // Checked first so that a helper that was not built is reported by name and not as a wrong
    // caption count further down.
    ASSERT_TRUE(QFile::exists(kavlo::testing::testHelperPath())) << "build kavlo_test_helper";
    // A caption left by something else would make the checks below pass without the bar, so the
    // test stops here if one is present.
    ASSERT_FALSE(WindowPresence::exists(kCaption));
    {
        // The inner block sets the bar's lifetime. The checks after its closing brace run when the
        // destructor has finished and must find the caption gone, in this process and in another.
        TFrontEnd bar;
        EXPECT_FALSE(bar.isVisible());
        EXPECT_EQ(bar.windowTitle(), kCaption);
        // Hidden, as the program creates it: the caption is there all the same.
        EXPECT_TRUE(bar.presence().owned());
        EXPECT_TRUE(WindowPresence::exists(kCaption));
        EXPECT_EQ(existsInOtherProcess(kCaption), 1);
        // Showing and hiding must not disturb the registration: it belongs to the object's
        // lifetime, not to its visibility.
        bar.show();
        bar.hide();
        EXPECT_TRUE(WindowPresence::exists(kCaption));
        EXPECT_EQ(existsInOtherProcess(kCaption), 1);
    }
    EXPECT_FALSE(WindowPresence::exists(kCaption));
    EXPECT_EQ(existsInOtherProcess(kCaption), 0);
}

TEST(LauncherBarAlone, EveryHandlerDoesNothingWithoutTheOtherForms) {
    // The test is about a bar without the main and settings forms, so it must run while no
    // Kavlo3xProgram is alive. The fixture below destroys its program in TearDown, which keeps
    // this true in whatever order the tests run.
    ASSERT_EQ(Main, nullptr);
    ASSERT_EQ(Settings, nullptr);
    TLanguage::setdir(kavlo::testing::programDir());
    TLanguage::loadtexts(0);
    // The settings object outlives the tests, so change flags left by an earlier one are cleared
    // before the settings button is pressed here.
    TSettings::instance().current().changeflags = 0;
    std::vector<QString> boxes;
    // Questions are answered with Yes so that the close handler goes past its question to the
    // point where it needs the main form, which is missing here.
    const ui::MessageBoxHook previous = ui::setMessageBoxHook([&](const ui::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return int(r.buttons == ui::Buttons::YesNo ? ui::IDYES : ui::IDOK);
    });
    {
        TFrontEnd bar;
        bar.show();
        for (const Qt::Key k : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7})
            keyClick(&bar, k);
        keyClick(&bar, Qt::Key_F11, Qt::ShiftModifier);
        keyClick(&bar, Qt::Key_F12, Qt::ShiftModifier);
        keyClick(&bar, Qt::Key_F4, Qt::AltModifier);
        // This triggers the close item too. Together with Alt+F4 above, that makes the two close
        // questions counted below.
        for (QAction* a : bar.PopupMenu1->actions()) a->trigger();
        bar.BitBtn2Click();
        bar.Timer1Timer();
        // Only the close question has something to show; its Yes finds no main form to close.
        EXPECT_EQ(boxes, std::vector<QString>(2, text(13)));
        EXPECT_TRUE(bar.isVisible());
    }
    // The hook writes into the local `boxes`, so it has to be taken out before the test returns; a
    // later message box would otherwise write into a vector that no longer exists.
    ui::setMessageBoxHook(previous);
    TLanguage::reset();
}

struct PictureCase {
    const char* path;
    int width;
    int height;
    bool shaped;  // pixel (0,0) is the colour the window region leaves out
};

TEST(LauncherBarPictures, EveryPictureIsThereWithItsSizeAndShape) {
    const std::vector<PictureCase> cases = {
        {":/controlcentre/splash.png", 1280, 524, true},   {":/controlcentre/frontend.png", 264, 153, true},
        {":/controlcentre/history.png", 48, 48, false},    {":/controlcentre/programmer.png", 48, 48, false},
        {":/controlcentre/view3d.png", 48, 48, false},     {":/controlcentre/icon.png", 64, 64, false},
        {":/controlcentre/about.png", 600, 150, false},
    };
    TQZ3xBasic basic;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.path);
        const QImage img(QString::fromLatin1(c.path));
        // A picture missing from the resources loads as a null image. The assert ends the whole
        // test there, so the cases after it are not looked at.
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(c.width, c.height));
        if (!c.shaped) continue;
        // The region is built from the picture at its own size, so its coordinates are those of
        // the picture and the corner and centre points below can be given as pixels.
        const QRegion region = basic.Bmp2Rgn(img, img.size(), false);
        EXPECT_FALSE(region.contains(QPoint(0, 0)));
        EXPECT_FALSE(region.contains(QPoint(c.width - 1, 0)));
        EXPECT_FALSE(region.contains(QPoint(c.width - 1, c.height - 1)));
        EXPECT_TRUE(region.contains(QPoint(c.width / 2, c.height / 2)));
        // Most of the picture is window, with no stray holes inside the body.
        const QRect inner(c.width / 8, c.height / 3, c.width * 3 / 4, c.height / 2);
        // What remains of the rectangle after taking away the region must be empty, that is, the
        // region covers it entirely. For the 264 x 153 bar the rectangle starts at (33, 51) and
        // measures 198 x 76.
        EXPECT_TRUE(QRegion(inner).subtracted(region).isEmpty());
    }
}

// --- the bar in the program ---

struct Box {
    QString text;
    QString caption;
    ui::Buttons buttons;
};

// Builds the whole program anew for a test and takes it down afterwards. SetUp goes in a fixed
// order: empty the folders, write the settings, install the message box hook, create the program,
// run one start-up step by hand, load the texts, show the bar. Tests reach the forms through
// globals such as Main and FrontEnd, which may be used between SetUp and TearDown.
class LauncherBar : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders are emptied, and the ini folder in use must be the installation's own,
        // because writeSettings below writes through the process-wide settings object.
        ASSERT_EQ(inst().reset().inidir, inst().ini);
        QFile::remove(recordPath());
        boxes.clear();
        quits = 0;

        TSettings& s = TSettings::instance();
        // The tools are taken from the program folder of the settings.
        s.current().dirs.homedir = inst().programs;
        // These two states live in the settings object and survive from test to test, so they are
        // put back before the new program reads them.
        s.setdialogclosed(false);
        s.setfirstactivation(true);
        // The settings must be written before the program exists, since its start-up takes them
        // over.
        writeSettings();

        // Installed before the program is created, so boxes shown during its construction and
        // start-up are caught as well. A box is recorded before it is answered and counts whatever
        // the answer is.
        m_previousHook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            boxes.push_back({r.text, r.caption, r.buttons});
            return answer(r);
        });

        program = std::make_unique<Kavlo3xProgram>();
        // Quitting is only counted, so a test can see that the shut-down came to its end while the
        // test process goes on.
        Main->setquithandler([this] { ++quits; });
        Main->setshutdownsleep(10);
        // The first step of the start-up takes the settings the launcher works with.
        Main->StartupTimer();
        // StartupTimer was called by hand; stopping the timer keeps further start-up steps from
        // running whenever a test lets the event loop turn.
        Main->Startup.stop();
        ASSERT_EQ(Main->props().dirs.homedir, inst().programs);
        ASSERT_TRUE(Main->serverrole());

        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        ASSERT_TRUE(TLanguage::isloaded());

        FrontEnd->show();
        // The native window has to exist and be on screen before a test starts: knockback() works
        // on windowHandle(), and several tests check visibility.
        ASSERT_TRUE(waitUntil([] { return FrontEnd->windowHandle() && FrontEnd->windowHandle()->isExposed(); }));
        // The tests tick the keep-in-front timer themselves.
        FrontEnd->Timer1.stop();
    }
    void TearDown() override {
        // The program goes first, while the hook is still there to catch a box shown during its
        // destruction. The hook must then go before the fixture does, because it captures `this`.
        // The texts are reset last, when no form of the program is left to use them.
        program.reset();
        ui::setMessageBoxHook(m_previousHook);
        TLanguage::reset();
    }

    // Settings of a server PC (one controller on a loopback port where nothing listens).
    void writeSettings() {
        TSettings& s = TSettings::instance();
        properties& p = s.current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = inst().data;
        // A port where nothing listens keeps the controller connection from reaching a real device
        // or another program on this machine.
        kavlo::testing::setOneLoopbackController(p, closedPort());
        ASSERT_TRUE(s.writesettings()) << s.lastmessage().toStdString();
    }

    bool waitStarted(const QString& program) {
        // The tool is a process of its own and writes its line some time after the action has
        // returned, so the record is polled, not read once.
        return waitUntil([&] { return started().contains(program); });
    }

    // Questions are answered with `yes`; other boxes with OK.
    bool yes = false;
    // Reads `yes` when the box comes up, not when the fixture is made, so a test can change the
    // answer between two actions.
    std::function<int(const ui::MessageBoxRequest&)> answer = [this](const ui::MessageBoxRequest& r) {
        if (r.buttons == ui::Buttons::YesNo) return int(yes ? ui::IDYES : ui::IDNO);
        return int(ui::IDOK);
    };

    std::unique_ptr<Kavlo3xProgram> program;
    std::vector<Box> boxes;
    int quits = 0;
    ui::MessageBoxHook m_previousHook;
};

TEST_F(LauncherBar, IsAShapedBorderlessToolWindowInFront) {
    EXPECT_EQ(FrontEnd->size(), QSize(264, 153));
    EXPECT_EQ(FrontEnd->windowTitle(), kCaption);
    const Qt::WindowFlags flags = FrontEnd->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // No task-bar entry of its own.
    EXPECT_EQ(FrontEnd->windowType(), Qt::Tool);
    EXPECT_TRUE(FrontEnd->staysontop());

    const QRegion mask = FrontEnd->mask();
    // In the 264 x 153 window these are a point near the middle, which must be part of the shape,
    // and two points at the top corners, which must be cut away.
    EXPECT_TRUE(mask.contains(QPoint(132, 90)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(263, 2)));
    // The controls the operator uses lie inside the window's shape.
    for (QWidget* w : std::initializer_list<QWidget*>{FrontEnd->Image2, FrontEnd->Image3, FrontEnd->Image4,
                                                      FrontEnd->BitBtn3, FrontEnd->BitBtn4, FrontEnd->BitBtn5}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(w->isVisible());
        // Nothing may remain of a control's rectangle outside the mask, since the part outside the
        // mask would be neither drawn nor clickable.
        EXPECT_TRUE(QRegion(w->geometry()).subtracted(mask).isEmpty());
    }
    for (QWidget* w : std::initializer_list<QWidget*>{FrontEnd->BitBtn1, FrontEnd->BitBtn2, FrontEnd->Button1})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    // The counter item starts hidden and appears through setcountermenuvisible(true), as the
    // counter test below does it.
    EXPECT_FALSE(FrontEnd->DovanCounter1->isVisible());
}

TEST_F(LauncherBar, EveryActivationSetsTheTextsOfTheLanguage) {
    struct TextCase {
        const char* name;
        // Both sides are functions, not strings, because the table is built once but compared
        // under several languages; a stored string would keep the text of the first one.
        std::function<QString()> shown;
        std::function<QString()> expected;
    };
    const std::vector<TextCase> cases = {
        {"ShowCom", [] { return FrontEnd->ShowCom->text(); }, [] { return text(46); }},
        {"About1", [] { return FrontEnd->About1->text(); }, [] { return text(51); }},
        {"Close1", [] { return FrontEnd->Close1->text(); }, [] { return text(14); }},
        {"BitBtn1 hint", [] { return FrontEnd->BitBtn1->toolTip(); }, [] { return text(14); }},
        {"Programmer1", [] { return FrontEnd->Programmer1->text(); }, [] { return text(25); }},
        {"BitBtn3 hint", [] { return FrontEnd->BitBtn3->toolTip(); }, [] { return QStringLiteral("F3  ") + text(25); }},
        {"SetupEd1", [] { return FrontEnd->SetupEd1->text(); }, [] { return text(52); }},
        {"History1", [] { return FrontEnd->History1->text(); }, [] { return text(24); }},
        {"BitBtn4 hint", [] { return FrontEnd->BitBtn4->toolTip(); }, [] { return QStringLiteral("F2  ") + text(24); }},
        {"Settings1", [] { return FrontEnd->Settings1->text(); }, [] { return text(2); }},
        {"BitBtn2 hint", [] { return FrontEnd->BitBtn2->toolTip(); }, [] { return text(2); }},
        {"Graphics1", [] { return FrontEnd->Graphics1->text(); }, [] { return text(26); }},
        {"BitBtn5 hint", [] { return FrontEnd->BitBtn5->toolTip(); }, [] { return QStringLiteral("F4  ") + text(26); }},
        {"DovanCounter1", [] { return FrontEnd->DovanCounter1->text(); }, [] { return text(890); }},
        {"CCDisplay1", [] { return FrontEnd->CCDisplay1->text(); }, [] { return text(1060); }},
    };
    // Going back to language 0 in the third round shows that a text once changed is also changed
    // back.
    for (const std::uint8_t language : {std::uint8_t(0), std::uint8_t(1), std::uint8_t(0)}) {
        SCOPED_TRACE(int(language));
        // The language changes while the bar is hidden, so the new texts can only come from the
        // activation that show() brings about.
        FrontEnd->hide();
        TLanguage::setlanguage(language);
        // Disabled on purpose, so that finding the button enabled afterwards proves the activation
        // did it.
        FrontEnd->Button1->setEnabled(false);
        FrontEnd->show();
        EXPECT_TRUE(FrontEnd->Button1->isEnabled());
        EXPECT_TRUE(FrontEnd->Timer1.isActive());
        // Showing the bar has started the timer, which was just checked; it is stopped again so no
        // tick falls into the comparisons.
        FrontEnd->Timer1.stop();
        for (const TextCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Two missing texts would be equal to each other, so the expected one must have
            // content for the comparison to mean anything.
            EXPECT_FALSE(c.expected().isEmpty());
            EXPECT_EQ(c.shown(), c.expected());
        }
    }
}

struct ToolCase {
    const char* name;
    std::function<void()> act;
    const char* program;
};

TEST_F(LauncherBar, EveryWayToAToolStartsItsProgram) {
    writeStubs();
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // The helpers return actions to be run later; nothing is started while the table is being
        // built.
        return [k, m] { keyClick(FrontEnd, k, m); };
    };
    auto click = [](QWidget* w) { return [w] { mouseClick(w); }; };
    auto item = [](QAction* a) { return [a] { a->trigger(); }; };
    const std::vector<ToolCase> cases = {
        {"F2", key(Qt::Key_F2), "QZ3xHistory"},
        {"F3", key(Qt::Key_F3), "QZ3xProgrammer"},
        {"F4", key(Qt::Key_F4), "QZ3xVistane"},
        {"F5", key(Qt::Key_F5), "QZ3xTracix"},
        {"F7", key(Qt::Key_F7), "QZ3xFCCDisplay"},
        {"Shift+F12", key(Qt::Key_F12, Qt::ShiftModifier), "QZ3xCCUpdate"},
        {"history icon", click(FrontEnd->Image2), "QZ3xHistory"},
        {"programmer icon", click(FrontEnd->Image3), "QZ3xProgrammer"},
        {"3D icon", click(FrontEnd->Image4), "QZ3xVistane"},
        {"history button", click(FrontEnd->BitBtn4), "QZ3xHistory"},
        {"programmer button", click(FrontEnd->BitBtn3), "QZ3xProgrammer"},
        {"3D button", click(FrontEnd->BitBtn5), "QZ3xVistane"},
        {"History1", item(FrontEnd->History1), "QZ3xHistory"},
        {"Programmer1", item(FrontEnd->Programmer1), "QZ3xProgrammer"},
        {"Graphics1", item(FrontEnd->Graphics1), "QZ3xVistane"},
        {"SetupEd1", item(FrontEnd->SetupEd1), "QZ3xSetupEd"},
        {"CCDisplay1", item(FrontEnd->CCDisplay1), "QZ3xFCCDisplay"},
        {"debugging tool button", [] { FrontEnd->Button1->click(); }, "QZ3xTracix"},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is removed before the action, so a line from the case before cannot satisfy
        // the wait below.
        QFile::remove(recordPath());
        boxes.clear();
        c.act();
        EXPECT_TRUE(waitStarted(QString::fromLatin1(c.program)));
        // The part after << is evaluated only when the check fails, which is when there is at
        // least one box, so front() is not called on an empty vector.
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        // One action, one program.
        pause(100);
        // After the pause a second start would have left its line too. Exactly one entry shows
        // that the key or click was not handled twice, for instance by press and release or by the
        // icon and the button.
        EXPECT_EQ(started().size(), 1) << started().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(LauncherBar, FunctionKeysWithoutAnActionDoNothing) {
    // No stubs: a start that should not happen shows "Could not start" at once.
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_F11, Qt::NoModifier}, {Qt::Key_F12, Qt::NoModifier}, {Qt::Key_F12, Qt::ControlModifier},
        {Qt::Key_F11, Qt::ControlModifier}, {Qt::Key_F1, Qt::NoModifier}, {Qt::Key_F8, Qt::NoModifier},
    };
    for (const auto& [k, m] : keys) {
        SCOPED_TRACE(QKeySequence(k | m).toString().toStdString());
        boxes.clear();
        keyClick(FrontEnd, k, m);
        // Work that the key handler might have posted for later gets its turn before the checks.
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_FALSE(DovanCounter->isVisible());
        EXPECT_FALSE(Main->shutdownworkdone());
    }
    // The same without stubs does reach the launcher: the fault would have shown.
    boxes.clear();
    keyClick(FrontEnd, Qt::Key_F2);
    ASSERT_EQ(boxes.size(), 1u);
    // The message names the program with ".exe", while the stubs are files without that ending.
    EXPECT_EQ(boxes[0].text, QStringLiteral("Could not start 'QZ3xHistory.exe'!"));
}

TEST_F(LauncherBar, AltF4AndTheWindowManagersCloseAskTheCloseQuestion) {
    // Three ways lead to the same question. Alt+F4 needs its own case because plain F4 starts the
    // 3D view: the modifier has to be looked at before the key is taken for that.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Alt+F4", [] { keyClick(FrontEnd, Qt::Key_F4, Qt::AltModifier); }},
        {"close request", [] { FrontEnd->close(); }},
        {"Close1", [] { FrontEnd->Close1->trigger(); }},
    };
    for (const auto& [name, act] : ways) {
        SCOPED_TRACE(name);
        boxes.clear();
        yes = false;
        act();
        // A second question posted for later would come up here and make the count below two.
        QCoreApplication::processEvents();
        // No stubs: a 3D view start would have shown its failure here.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text(13));
        EXPECT_EQ(boxes[0].caption, text(12));
        EXPECT_EQ(boxes[0].buttons, ui::Buttons::YesNo);
        EXPECT_FALSE(Main->shutdownworkdone());
        EXPECT_TRUE(FrontEnd->isVisible());
    }
}

TEST_F(LauncherBar, CloseQuestionAnsweredYesShutsTheProgramDown) {
    yes = true;
    keyClick(FrontEnd, Qt::Key_F4, Qt::AltModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text(13));
    // The shut-down work is finished by the time the key event returns, but the quit comes later
    // through the event loop. That is why `quits` is still 0 below and must then be waited for.
    ASSERT_TRUE(Main->shutdownworkdone());
    // The first close is refused; the bar shows that the shut-down runs.
    EXPECT_EQ(FrontEnd->BitBtn1->text(), QStringLiteral("O"));
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
}

TEST_F(LauncherBar, ShiftF11AsksToConfirmAllTransports) {
    yes = false;
    keyClick(FrontEnd, Qt::Key_F11, Qt::ShiftModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Set 'man. Confirm' for all Jobs?"));
    EXPECT_EQ(boxes[0].buttons, ui::Buttons::YesNo);
    // With No as the answer, no thread for the confirmations may be created.
    EXPECT_EQ(Main->confirmthread(), nullptr);
}

TEST_F(LauncherBar, F6AndTheCounterItemShowTheCounterForm) {
    FrontEnd->setcountermenuvisible(true);
    EXPECT_TRUE(FrontEnd->DovanCounter1->isVisible());
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"F6", [] { keyClick(FrontEnd, Qt::Key_F6); }},
        {"DovanCounter1", [] { FrontEnd->DovanCounter1->trigger(); }},
    };
    for (const auto& [name, act] : ways) {
        SCOPED_TRACE(name);
        // Hidden before each way is tried, so the second cannot pass on the window the first one
        // opened.
        DovanCounter->hide();
        act();
        EXPECT_TRUE(DovanCounter->isVisible());
    }
    EXPECT_TRUE(boxes.empty());
    FrontEnd->setcountermenuvisible(false);
    EXPECT_FALSE(FrontEnd->DovanCounter1->isVisible());
}

TEST_F(LauncherBar, ShowComShowsTheMonitorForGood) {
    ASSERT_NE(LinvarFrontEnd, nullptr);
    // The mode must not be 2 beforehand, or the check after the trigger would prove nothing.
    ASSERT_NE(LinvarFrontEnd->getshowmode(), 2);
    FrontEnd->ShowCom->trigger();
    EXPECT_EQ(LinvarFrontEnd->getshowmode(), 2);
}

TEST_F(LauncherBar, SetCloseCaptionShowsOnTheCloseButton) {
    EXPECT_EQ(FrontEnd->BitBtn1->text(), QStringLiteral("X"));
    FrontEnd->setclosecaption(QStringLiteral("O"));
    EXPECT_EQ(FrontEnd->BitBtn1->text(), QStringLiteral("O"));
}

// --- keeping the bar in front ---

// Drops the bar's stay-on-top state as another program could; a tick that acts puts it back.
void knockback() {
    // The flag is changed on the native window's QWindow, not through the widget. The assert makes
    // sure staysontop() sees that change; without it, a later "in front again" could be true
    // although no tick had acted.
    FrontEnd->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false);
    ASSERT_FALSE(FrontEnd->staysontop());
}

TEST_F(LauncherBar, KeepInFrontSkipsWhileAnotherDialogNeedsTheScreen) {
    // `on` opens something and `off` closes it again; `skips` tells whether a tick in between must
    // leave the bar where it is.
    struct SkipCase {
        const char* name;
        std::function<void()> on;
        std::function<void()> off;
        bool skips;
    };
    const std::vector<SkipCase> cases = {
        {"nothing open", [] {}, [] {}, false},
        {"password prompt", [] { PasswordDlg->show(); }, [] { PasswordDlg->hide(); }, true},
        {"settings dialog", [] { Settings->show(); }, [] { Settings->hide(); }, true},
        {"context menu", [] { FrontEnd->PopupMenu1Popup(); }, [] {}, true},
        {"counter form shown but idle", [] { DovanCounter->show(); }, [] { DovanCounter->hide(); }, false},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This also clears the tick count, so the numbers below do not depend on the case before.
        FrontEnd->Timer1Timer();  // a tick with nothing open: in front, count from 0
        ASSERT_EQ(FrontEnd->gettopmostticks(), 0);
        knockback();
        c.on();
        FrontEnd->Timer1Timer();
        FrontEnd->Timer1Timer();
        // A skipping tick adds one and leaves the bar behind: two ticks give 2 with the bar still
        // knocked back. A tick that acts sets the count to 0 and puts the flag back.
        EXPECT_EQ(FrontEnd->gettopmostticks(), c.skips ? 2 : 0);
        EXPECT_EQ(FrontEnd->staysontop(), !c.skips);
        c.off();
        // The popup flag stays until the menu's time is up; the other cases go on at once.
        if (!FrontEnd->ispopupopen()) {
            FrontEnd->Timer1Timer();
            EXPECT_EQ(FrontEnd->gettopmostticks(), 0);
            EXPECT_TRUE(FrontEnd->staysontop());
        }
        // Ticks on until the bar forgets the menu, so the next case starts clean. The menu case
        // has 2 ticks behind it and needs 30 more; the limit of 40 ends the loop should the flag
        // never clear.
        for (int i = 0; i < 40 && FrontEnd->ispopupopen(); ++i) FrontEnd->Timer1Timer();
    }
}

TEST_F(LauncherBar, KeepInFrontWaitsWhileTheCounterSavesItsLog) {
    // Qt's own dialog is a widget and appears as the active modal widget, which whenmodal looks
    // for; a native dialog would not be found there.
    DovanCounter->SaveDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    FrontEnd->Timer1Timer();
    knockback();
    // The starting values are the opposite of what is expected below, so the test fails if the
    // step never runs.
    bool busy = false;
    int ticks = -1;
    bool ontop = true;
    whenmodal(DovanCounter->SaveDialog1, [&](QWidget* dialog) {
        busy = DovanCounter->isbusy();
        FrontEnd->Timer1Timer();
        ticks = FrontEnd->gettopmostticks();
        ontop = FrontEnd->staysontop();
        // Rejecting the dialog ends its loop, so Button1Click can return and no log file is
        // written.
        static_cast<QDialog*>(dialog)->reject();
    });
    DovanCounter->Button1Click();
    EXPECT_TRUE(busy);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(ontop);
    EXPECT_FALSE(DovanCounter->isbusy());
    FrontEnd->Timer1Timer();
    EXPECT_EQ(FrontEnd->gettopmostticks(), 0);
    EXPECT_TRUE(FrontEnd->staysontop());
}

TEST_F(LauncherBar, AnOpenMenuHoldsTheBarBackForThirtyOneTicks) {
    FrontEnd->Timer1Timer();
    // The operator's right click on the bar opens the menu.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(200, 30), FrontEnd->Image1->mapToGlobal(QPoint(200, 30)));
    // Sent to the picture, not to the bar itself, because the picture is what lies under the
    // operator's pointer.
    QApplication::sendEvent(FrontEnd->Image1, &menu);
    ASSERT_TRUE(waitUntil([] { return FrontEnd->PopupMenu1->isVisible(); }));
    EXPECT_TRUE(FrontEnd->ispopupopen());
    // It goes away without a word to the bar.
    FrontEnd->PopupMenu1->hide();
    knockback();
    // The limit is compared with the count before the tick. Tick 31 finds 30, which is not more
    // than 30, and still counts on to 31; the 32nd finds 31 and lets go.
    for (int i = 1; i <= 31; ++i) {
        FrontEnd->Timer1Timer();
        ASSERT_EQ(FrontEnd->gettopmostticks(), i);
        ASSERT_TRUE(FrontEnd->ispopupopen());
    }
    EXPECT_FALSE(FrontEnd->staysontop());
    // The tick that finds more than 30 behind it forgets the menu and brings the bar to the front.
    FrontEnd->Timer1Timer();
    EXPECT_FALSE(FrontEnd->ispopupopen());
    EXPECT_EQ(FrontEnd->gettopmostticks(), 0);
    EXPECT_TRUE(FrontEnd->staysontop());
}

// Platform messages while a block runs.
struct CaughtMessages {
    // Qt's message handler is a plain function pointer and cannot capture an object, so the list
    // has to be static. It is shared by all instances, and the constructor empties it.
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    CaughtMessages() {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { lines() << m; });
    }
    // Puts the earlier handler back even when the block is left early by a failed assert.
    ~CaughtMessages() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// The keep-in-front timer runs every second for the whole run: where the platform has no stacking
// to change (offscreen), a raise would print its complaint into the log once a second.
TEST_F(LauncherBar, KeepingInFrontPrintsNothingWhereWindowsCannotBeRaised) {
    // The test says something only on a platform that cannot raise windows, so it insists on one.
    ASSERT_FALSE(ui::platformRaisesWindows());
    QStringList caught;
    {
        CaughtMessages messages;
        knockback();
        for (int i = 0; i < 3; ++i) FrontEnd->Timer1Timer();
        EXPECT_TRUE(FrontEnd->staysontop());
        // Beside the timer, the tray icon and the counter item are tried as well, as they also
        // bring a window up.
        Main->TrayIcon1Click();
        FrontEnd->DovanCounter1Click();
        QCoreApplication::processEvents();
        // Copied inside the block, while the handler is still catching; the checks then run with
        // the normal output restored.
        caught = CaughtMessages::lines();
    }
    // Only lines containing "raise" count. Other platform messages are allowed and are printed
    // just as a help when the check fails.
    EXPECT_TRUE(caught.filter(QStringLiteral("raise")).isEmpty()) << caught.join(u'|').toStdString();
    EXPECT_TRUE(FrontEnd->staysontop());
    EXPECT_TRUE(DovanCounter->isVisible());
}

TEST_F(LauncherBar, TheRunningTimerKeepsTheBarInFront) {
    knockback();
    // Unlike the tests that call Timer1Timer themselves, this one depends on the real timeout, and
    // so on the timer being connected to the handler.
    FrontEnd->Timer1.start();
    EXPECT_TRUE(waitUntil([] { return FrontEnd->staysontop(); }));
}

TEST_F(LauncherBar, DraggingThePictureMovesTheBar) {
    FrontEnd->move(100, 100);
    // Read back and not taken as (100, 100), so the test holds even if the window ends up
    // somewhere else.
    const QPoint start = FrontEnd->pos();
    QLabel* image = FrontEnd->Image1;
    auto send = [image](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(pos), QPointF(image->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(image, &e);
    };
    // A move without a button makes the bar remember the pointer position. The drag is measured
    // from there: from (40, 140) to (65, 150) shifts the bar by (25, 10).
    send(QEvent::MouseMove, QPoint(40, 140), Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, QPoint(40, 140), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(65, 150), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(FrontEnd->pos(), start + QPoint(25, 10));
    send(QEvent::MouseButtonRelease, QPoint(65, 150), Qt::LeftButton, Qt::NoButton);
    // A move without the button only takes the position.
    send(QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(FrontEnd->pos(), start + QPoint(25, 10));
    // Dragging must not be taken for a click: no tool started and no box appeared.
    EXPECT_TRUE(started().isEmpty());
    EXPECT_TRUE(boxes.empty());
}

// --- the settings button ---

struct SettingsCase {
    const char* name;
    std::function<void(TSettingsForm&)> edit;  // null: the dialog is cancelled
    bool yes;
    // `commstarted` tells whether the save must start the controller communication anew,
    // `shutdown` whether it must end the program for a restart.
    bool commstarted;
    std::vector<QString> texts;  // of the message boxes, in order
    bool shutdown;
};

TEST_F(LauncherBar, SettingsButtonActsOnTheChangeFlagsOfTheSave) {
    // The first box for a new data folder holds two texts on two lines. The question text(32)
    // follows it, and its answer alone separates the two data folder cases.
    const QString changed = text(31) + QLatin1Char('\n') + text(34);
    const std::vector<SettingsCase> cases = {
        {"cancelled", nullptr, true, false, {}, false},
        {"saved unchanged", [](TSettingsForm&) {}, true, false, {}, false},
        {"controller port", [](TSettingsForm& f) { f.AdvStringGrid1->setCell(2, 1, QString::number(closedPort())); },
         true, true, {}, false},
        {"headline", [](TSettingsForm& f) { f.Edit1->setText(QStringLiteral("Halle 4")); }, true, false, {text(33)},
         false},
        {"data folder, restart refused", [](TSettingsForm& f) { f.LabeledEdit2->setText(inst().otherdata); }, false,
         false, {changed, text(32)}, false},
        {"data folder, restart", [](TSettingsForm& f) { f.LabeledEdit2->setText(inst().otherdata); }, true, false,
         {changed, text(32)}, true},
        {"controllers and headline", [](TSettingsForm& f) {
             f.AdvStringGrid1->setCell(2, 1, QString::number(closedPort()));
             f.Edit1->setText(QStringLiteral("Halle 5"));
         },
         true, true, {text(33)}, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case saves settings and may shut the program down, so the fixture is taken down and
        // built again to start from the same state.
        TearDown();
        SetUp();
        // Comes after SetUp because that empties the program folder. `yes` is also set after it
        // and has to be given for each case, since SetUp does not touch it.
        writeStubs();
        yes = c.yes;
        bool timerstopped = false;
        bool shown = false;
        whenmodal(Settings, [&](QWidget*) {
            shown = Settings->isVisible();
            timerstopped = !FrontEnd->Timer1.isActive();
            if (c.edit) {
                c.edit(*Settings);
                // Button2 saves and Button3 cancels; either one closes the dialog, so BitBtn2Click
                // below can return.
                Settings->Button2Click();
            } else {
                Settings->Button3Click();
            }
        });
        FrontEnd->BitBtn2Click();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(timerstopped);
        EXPECT_FALSE(Settings->isVisible());
        // SetUp stopped the timer, so finding it active shows that the settings button started it
        // on the way out.
        EXPECT_TRUE(FrontEnd->Timer1.isActive());
        // Compares two yes-or-no values: the start text must be there exactly in the cases that
        // change the controllers. The program is new for each case, so the text cannot come from
        // an earlier one.
        EXPECT_EQ(Linvar->laststarttext() == QStringLiteral("QZ-Win: Linvar Start"), c.commstarted);
        std::vector<QString> texts;
        for (const Box& b : boxes) texts.push_back(b.text);
        EXPECT_EQ(texts, c.texts);
        if (c.texts.size() == 2) {
            EXPECT_EQ(boxes[1].buttons, ui::Buttons::YesNo);
        }
        EXPECT_EQ(Main->shutdownworkdone(), c.shutdown);
        if (c.shutdown) {
            // The relaunch program starts although the main form's first close was refused.
            EXPECT_TRUE(waitStarted(QStringLiteral("QZ3xRelaunch")));
            EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
        } else {
            // Gives a relaunch that should not happen the time to leave its line in the record.
            pause(50);
            EXPECT_FALSE(started().contains(QStringLiteral("QZ3xRelaunch")));
        }
    }
}

TEST_F(LauncherBar, CancelAfterASaveRepeatsNothingOfThatSave) {
    writeStubs();
    // Changes the controller and the headline in one save, so flags of both kinds are set when the
    // dialog is opened again. Both openings use the same program, without a new SetUp between
    // them.
    whenmodal(Settings, [&](QWidget*) {
        Settings->AdvStringGrid1->setCell(2, 1, QString::number(closedPort()));
        Settings->Edit1->setText(QStringLiteral("Halle 6"));
        Settings->Button2Click();
    });
    FrontEnd->BitBtn2Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text(33));
    boxes.clear();
    whenmodal(Settings, [&](QWidget*) { Settings->Button3Click(); });
    FrontEnd->BitBtn2Click();
    // Flag 1 of the earlier save would show its notice again.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LauncherBar, SettingsItemOpensTheSameDialog) {
    bool shown = false;
    whenmodal(Settings, [&](QWidget*) {
        shown = true;
        Settings->Button3Click();
    });
    FrontEnd->Settings1->trigger();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes.empty());
}

// --- the about box ---

TEST_F(LauncherBar, AboutBoxShowsItsTextsCentredAtEveryActivation) {
    TQZ3xBasic basic;
    for (const std::uint8_t language : {std::uint8_t(0), std::uint8_t(1)}) {
        SCOPED_TRACE(int(language));
        TLanguage::setlanguage(language);
        // The expectations stand inside the step, so this flag shows that they were reached at
        // all.
        bool checked = false;
        whenmodal(About, [&](QWidget*) {
            checked = true;
            EXPECT_EQ(About->size(), QSize(650, 351));
            EXPECT_TRUE(About->windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_TRUE(About->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_EQ(About->palette().color(QPalette::Window), QColor(Qt::white));
            EXPECT_EQ(About->windowTitle(), text(51));
            EXPECT_EQ(About->Button1->text(), text(11));
            EXPECT_EQ(About->Label1->text(), text(1));
            EXPECT_EQ(About->Label2->text(), basic.version());
            EXPECT_EQ(About->Label3->text(), QStringLiteral("Copyright ") + basic.copyright());
            EXPECT_TRUE(About->Image1->isVisible());
            EXPECT_FALSE(About->Image1->pixmap().isNull());
            EXPECT_FALSE(About->Image2->isVisible());
            EXPECT_FALSE(About->Image3->isVisible());
            for (QWidget* w : std::initializer_list<QWidget*>{About->Button1, About->Label1, About->Label2,
                                                              About->Label3, About->Image1}) {
                SCOPED_TRACE(w->objectName().toStdString());
                // Halves are rounded down as in the form: a control 600 wide stands at x = 25, one
                // 101 wide at 325 - 50 = 275.
                EXPECT_EQ(w->x(), 650 / 2 - w->width() / 2);
                EXPECT_LE(w->geometry().right(), 650);
            }
            // Each label is as wide as its text: nothing of it is cut off.
            for (QLabel* l : {About->Label1, About->Label2, About->Label3})
                EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->objectName().toStdString();
            // Closes the box through its own button. Without this the modal loop would go on and
            // trigger() would not return.
            mouseClick(About->Button1);
        });
        FrontEnd->About1->trigger();
        EXPECT_TRUE(checked);
        EXPECT_FALSE(About->isVisible());
    }
}

}  // namespace
