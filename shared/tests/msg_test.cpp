/*
 * Drives the message window and the password prompt without waiting for their timers: the tests
 * call Timer1Timer themselves. For the message window, static calls set the lines and the active
 * state, and a tick then brings the window into step with that state. The password prompt runs its
 * own modal loop, so its input is queued before ShowModal is entered.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "shared/QZ30Language.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "testing/Helpers.h"

using namespace kavlo;

namespace {

class MessageWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
    }
    // The lines are static and outlive each test's window, so all five, 0 to 4, are emptied or one
    // test's text would turn up in the next.
    void SetUp() override {
        for (int i = 0; i < 5; ++i) TQZMsg::setline(i, QString());
    }
    TQZMsg msg;
};

}  // namespace

TEST_F(MessageWindow, ShowsTheStoredLinesAtTheNextTick) {
    TQZMsg::setline(0, QStringLiteral("Export"));
    TQZMsg::setline(4, QStringLiteral("<b>row 12</b>"));
    TQZMsg::setline(5, QStringLiteral("ignored"));
    // Valid line numbers run from 0 to 4, and line n lands in Label n+1, so 4 fills Label5.
    // Numbers 5 and -1 must change no label.
    TQZMsg::setline(-1, QStringLiteral("ignored"));
    TQZMsg::setlinetext(2, 0);
    msg.showmsg(QStringLiteral("History"), QStringLiteral("Stop"));
    EXPECT_TRUE(TQZMsg::isactive());
    EXPECT_FALSE(msg.isVisible());
    msg.Timer1Timer();
    EXPECT_TRUE(msg.isVisible());
    EXPECT_EQ(msg.windowTitle(), QStringLiteral("History"));
    EXPECT_EQ(msg.Label1->text(), QStringLiteral("Export"));
    EXPECT_EQ(msg.Label3->text(), QString());
    EXPECT_EQ(msg.Label5->text(), QStringLiteral("<b>row 12</b>"));
    EXPECT_EQ(msg.Label5->textFormat(), Qt::PlainText);
    EXPECT_EQ(msg.Button1->text(), QStringLiteral("Stop"));
    // Labels are centred on the window.
    EXPECT_LE(std::abs(msg.Label1->geometry().center().x() - msg.width() / 2), 1);

    // Lines changed afterwards wait for the next showmsg.
    TQZMsg::setline(0, QStringLiteral("later"));
    // A tick while the window is already up does not copy the stored lines again, so Label1 keeps
    // "Export".
    msg.Timer1Timer();
    EXPECT_EQ(msg.Label1->text(), QStringLiteral("Export"));
    TQZMsg::hidemsg();
}

TEST_F(MessageWindow, EmptyButtonTextTakesTheLanguageText) {
    msg.showmsg(QStringLiteral("x"), QString());
    // Without this check two empty strings would compare equal below and prove nothing.
    EXPECT_FALSE(TLanguage::gettext(11).isEmpty());
    EXPECT_EQ(msg.Button1->text(), TLanguage::gettext(11));
    TQZMsg::hidemsg();
}

TEST_F(MessageWindow, HiddenBeforeTheTickNeverShows) {
    msg.showmsg(QStringLiteral("x"), QStringLiteral("y"));
    TQZMsg::hidemsg();
    msg.Timer1Timer();
    EXPECT_FALSE(msg.isVisible());
}

TEST_F(MessageWindow, ButtonEndsTheJobAndTheWindowClosesAtTheNextTick) {
    msg.showmsg(QStringLiteral("x"), QStringLiteral("Stop"));
    msg.Timer1Timer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&msg, 30000));
    QTest::mouseClick(msg.Button1, Qt::LeftButton);
    // The click only ends the active state, which a running job can poll; the window itself stays
    // up until the next tick.
    EXPECT_FALSE(TQZMsg::isactive());
    EXPECT_TRUE(msg.isVisible());
    msg.Timer1Timer();
    EXPECT_FALSE(msg.isVisible());
}

TEST(PasswordPrompt, OkAndCancelAndNoTextKept) {
    TPasswordDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Passwortdialog"));
    EXPECT_EQ(dlg.Password->echoMode(), QLineEdit::Password);
    struct Case {
        const char* what;
        std::function<void(TPasswordDlg&)> answer;
        int expected;
    };
    const Case cases[] = {
        {"Enter", [](TPasswordDlg& d) { QTest::keyClick(d.Password, Qt::Key_Return); }, TPasswordDlg::mrOk},
        {"OK button", [](TPasswordDlg& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); }, TPasswordDlg::mrOk},
        {"Esc", [](TPasswordDlg& d) { QTest::keyClick(d.Password, Qt::Key_Escape); }, TPasswordDlg::mrCancel},
        {"Cancel button", [](TPasswordDlg& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); },
         TPasswordDlg::mrCancel},
        {"closed", [](TPasswordDlg& d) { d.close(); }, TPasswordDlg::mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg.Password->clear();
        QString typedBefore;
        // ShowModal blocks until the dialog is answered, so the typing is queued first and runs
        // inside its event loop.
        QTimer::singleShot(0, [&] {
            typedBefore = dlg.Password->text();
            dlg.Timer1Timer();  // the focus moves into the edit
            QTest::keyClicks(dlg.Password, QStringLiteral("geheim"));
            c.answer(dlg);
        });
        EXPECT_EQ(dlg.ShowModal(), c.expected);
        EXPECT_TRUE(typedBefore.isEmpty());
        // The edit still holds the typed text after closing, on cancel too; the next round clears
        // it before prompting again.
        EXPECT_EQ(dlg.Password->text(), QStringLiteral("geheim"));
        EXPECT_FALSE(dlg.Timer1.isActive());
    }
}
