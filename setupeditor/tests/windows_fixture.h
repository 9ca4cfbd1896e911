#pragma once
// The setup editor's forms built as the program builds them, on the demo installation's setup, with
// the launcher bar held by this process, driven as a person drives them: every click and key goes to
// a QWindow through the toolkit's window-system path, so a window that a modal one blocks takes
// nothing. Dialogs opened by a click (the value prompt, the colour dialog, the file dialog) are
// answered the same way once they are the active modal window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "platform/Files.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30Program.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Wert.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::setupeditor::testing {

// --- input through the window system ---

inline QWindow* windowof(QWidget* w) {
    QWidget* top = w->window();
    top->activateWindow();  // what the window manager does on a click
    return top->windowHandle();
}

inline void click(QWidget* w, QPoint at = {-1, -1}, Qt::MouseButton button = Qt::LeftButton) {
    if (at.x() < 0) at = w->rect().center();
    QWindow* win = windowof(w);
    ASSERT_NE(win, nullptr) << w->objectName().toStdString();
    QTest::mouseClick(win, button, Qt::NoModifier, w->mapTo(w->window(), at));
    QTest::qWait(10);
}

// A check box takes a click on its box or its text only.
inline void tick(QCheckBox* c) {
    QStyleOptionButton o;
    o.initFrom(c);
    click(c, c->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &o, c).center());
}

inline void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(windowof(w), k, m);
}

inline void keys(QWidget* w, const QString& text) {
    for (QChar c : text) QTest::keyClick(windowof(w), char(c.toLatin1()));
}

// Clicks into the edit, selects its text and types over it.
inline void type(QLineEdit* e, const QString& text) {
    click(e);
    key(e, Qt::Key_A, Qt::ControlModifier);
    keys(e, text);
}

inline void choosetab(QTabWidget* tabs, int index) {
    click(tabs->tabBar(), tabs->tabBar()->tabRect(index).center());
}

// Opens the box's list with a click and picks the item with the keys.
inline void choose(QComboBox* box, int item) {
    click(box);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << box->objectName().toStdString();
    key(popup, Qt::Key_Home);
    for (int i = 0; i < item; ++i) key(popup, Qt::Key_Down);
    key(popup, Qt::Key_Return);
    QTest::qWait(10);
}

inline void clickcell(ui::Grid* g, int col, int row) { click(g->viewport(), g->viewport()->mapFrom(g, g->cellRect(col, row).center())); }

// Runs `act` once on the next modal window that `match` accepts, as soon as it is up.
class WhenModal : public QObject {
public:
    WhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act)
        : m_match(std::move(match)), m_act(std::move(act)) {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* m = QApplication::activeModalWidget();
            if (m_done || !m || !m->isVisible() || !m_match(m)) return;
            m_done = true;
            m_timer.stop();
            QTest::qWait(20);
            m_act(m);
        });
        m_timer.start();
    }
    bool done() const { return m_done; }

private:
    QTimer m_timer;
    std::function<bool(QWidget*)> m_match;
    std::function<void(QWidget*)> m_act;
    bool m_done = false;
};

// The value prompt answered with `text` (and the Station / Diverter choice when it shows one).
inline std::unique_ptr<WhenModal> answerprompt(const QString& text, int choice = -1) {
    return std::make_unique<WhenModal>([](QWidget* m) { return m == Wert; },
                                       [text, choice](QWidget*) {
                                           if (choice == 0) click(Wert->RadioButton1);
                                           if (choice == 1) click(Wert->RadioButton2);
                                           type(Wert->Edit1, text);
                                           click(Wert->Button1);
                                       });
}

// Waits until `timer` (one of the sheet's) has timed out `n` more times, its handler whole: what a
// tick hands on is handed on then however slowly the machine runs, where a fixed wait may see none.
inline bool ticks(QTimer& timer, int n) {
    int seen = 0;
    // Connected after the sheet's own handler, so it runs once that one is done.
    const QMetaObject::Connection c = QObject::connect(&timer, &QTimer::timeout, [&seen] { ++seen; });
    const bool ok = kavlo::testing::waitUntil([&seen, n] { return seen >= n; }, std::chrono::seconds(30));
    QObject::disconnect(c);
    return ok;
}

// --- the program on the demo installation ---

class SetupEdWindows : public ::testing::Test {
protected:
    // One installation for the process: the settings take their folders once.
    static kavlo::testing::DemoInstallation& demo() {
        static kavlo::testing::TempDir root;
        static kavlo::testing::DemoInstallation d = [] {
            kavlo::testing::DemoOptions o;
            o.viewer = true;
            return kavlo::testing::makeDemoInstallation(root.path(), 0, o);
        }();
        return d;
    }
    QString setupfile() const { return demo().dataFolder + QStringLiteral("QZ2XSystemSetup.qzw"); }
    // The sample installation's setup, as the installation was made.
    QString samplefile() const { return demo().otherDataFolder + QStringLiteral("QZ2XSystemSetup.qzw"); }

    void SetUp() override {
        ASSERT_TRUE(demo().ok()) << demo().error.toStdString();
        m_env = std::make_unique<kavlo::testing::DemoEnvironment>(demo());
        QFile::remove(demo().iniFolder + QStringLiteral("qz3xlanguage.qzw"));
        ASSERT_TRUE(files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                                    demo().iniFolder + QStringLiteral("qz3xlanguage.qzw"), true));
        QFile::remove(setupfile());
        ASSERT_TRUE(files::copyFile(samplefile(), setupfile(), true));
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
        QApplication::setQuitOnLastWindowClosed(false);
        m_bar = std::make_unique<WindowPresence>(QStringLiteral("RI3rOvavuDov"));
    }
    void TearDown() override {
        m_program.reset();
        m_bar.reset();
        ui::setMessageBoxHook(m_hook);
        m_env.reset();
    }

    // Starts the program and clicks "Edit System Setup"; `script` runs while the tree editor and
    // its property sheet are up, then Esc closes the tree editor. Returns once it is closed.
    void edit(const std::function<void()>& script) {
        m_program.reset();
        m_program = std::make_unique<SetupEdProgram>();
        Main->show();
        ASSERT_TRUE(kavlo::testing::waitUntil([] { return !Main->firstactivation(); }));
        bool ran = false;
        QTimer::singleShot(0, Main, [&] {
            if (!kavlo::testing::waitUntil([] { return DevEd->isVisible() && PropMask->isVisible(); })) return;
            QTest::qWait(150);  // the sheet's first activation
            script();
            ran = true;
            if (DevEd->isVisible()) key(DevEd, Qt::Key_Escape);
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* m = QApplication::activeModalWidget()) m->close();
            if (DevEd) DevEd->reject();
        });
        guard.start(120000);
        click(Main->Button2);
        EXPECT_TRUE(ran) << "the tree editor did not open or the script stopped";
        EXPECT_FALSE(DevEd->isVisible());
    }

    // Clicks the grid row of the node with that address in CC `cc`.
    void pick(std::uint16_t address, std::uint8_t cc) {
        const int slot = DevEd->findslot(address, cc);
        ASSERT_NE(slot, 0);
        const int row = DevEd->slotrow(slot);
        DevEd->AdvStringGrid1->scrollToRow(row);
        QTest::qWait(20);
        clickcell(DevEd->AdvStringGrid1, ColDevice, row);
        ASSERT_EQ(int(PropMask->copy().entry), slot);
    }

    // Saves through the File menu.
    void save() {
        click(DevEd->MainMenu1, DevEd->MainMenu1->actionGeometry(DevEd->File1->menuAction()).center());
        ASSERT_TRUE(DevEd->File1->isVisible());
        click(DevEd->File1, DevEd->File1->actionGeometry(DevEd->Save1).center());
    }

    QStringList messages;
    std::unique_ptr<SetupEdProgram> m_program;

private:
    std::unique_ptr<kavlo::testing::DemoEnvironment> m_env;
    std::unique_ptr<WindowPresence> m_bar;
    ui::MessageBoxHook m_hook;
};

}  // namespace kavlo::setupeditor::testing
