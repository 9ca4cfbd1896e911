// The setup editor's forms in this process: the value dialog answered by real key presses and
// clicks, and the tree editor showing a sample installation (rendered to a PNG to look at).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <functional>

#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Download.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using kavlo::testing::EnvGuard;

namespace {

// Runs `act` once the dialog that is about to open modally is shown.
void whenshown(QWidget* dialog, std::function<void()> act) {
    // The timer has no parent and outlives this call: ask() and its like block in a modal loop,
    // and only events running inside that loop can press the dialog's buttons. So this has to be
    // called before the call that opens the dialog.
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, dialog, act] {
        // Not up yet: this tick does nothing and the next one, 10 ms later, looks again.
        if (!dialog->isVisible()) return;
        // Stopped before act() runs, since act() may process events itself and a further tick
        // would then run it twice. deleteLater() because the timer is still emitting the signal
        // that called this lambda.
        t->stop();
        t->deleteLater();
        act();
    });
    t->start();
}

// The language texts are shared by the whole process, so each test loads them afresh and TearDown
// drops them again.
class FormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Log files go below PUBLIC, so pointing it into the temporary folder keeps them off the
        // real machine.
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
    }
    void TearDown() override { TLanguage::reset(); }
    kavlo::testing::TempDir tmp;
    // Built before SetUp changes PUBLIC and, being declared after tmp, destroyed before the folder
    // object is.
    EnvGuard env{"PUBLIC"};
};

}  // namespace

// One dialog object goes through all the cases with "7" as the committed value. OK and Return take
// over the typed text; Cancel, Esc and the close box leave 7.
TEST_F(FormsTest, ValueDialogAnswersByButtonsAndKeys) {
    TWert w;
    struct Case {
        const char* name;
        std::function<void()> act;
        QString value;
        bool confirmed;
    };
    // Each case types a different number, so a value left from the case before would show: Cancel
    // types 44 right after Enter committed 43, and must still give 7.
    const std::vector<Case> cases = {
        {"OK", [&] { w.Edit1->setText(QStringLiteral("42")); QTest::mouseClick(w.Button1, Qt::LeftButton); },
         QStringLiteral("42"), true},
        {"Enter", [&] { w.Edit1->setText(QStringLiteral("43")); QTest::keyClick(w.Edit1, Qt::Key_Return); },
         QStringLiteral("43"), true},
        {"Cancel", [&] { w.Edit1->setText(QStringLiteral("44")); QTest::mouseClick(w.Button2, Qt::LeftButton); },
         QStringLiteral("7"), false},
        {"Esc", [&] { w.Edit1->setText(QStringLiteral("45")); QTest::keyClick(w.Edit1, Qt::Key_Escape); },
         QStringLiteral("7"), false},
        {"close box", [&] { w.Edit1->setText(QStringLiteral("46")); w.close(); }, QStringLiteral("7"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued first, because ask() returns only when the dialog has been closed.
        whenshown(&w, c.act);
        w.ask(QStringLiteral("Enter Zone Number"), QStringLiteral("7"), 10, 20);
        EXPECT_EQ(w.value(), c.value);
        EXPECT_EQ(w.confirmed(), c.confirmed);
        // On every close the field shows the committed value again.
        EXPECT_EQ(w.Edit1->text(), c.value);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Enter Zone Number"));
    }
}

// The expectations run inside the modal loop, while the dialog has its size; every action ends
// with Button1Click(), without which ask() would not return.
TEST_F(FormsTest, ValueDialogSizes) {
    TWert w;
    whenshown(&w, [&] {
        EXPECT_EQ(w.width(), 270);
        EXPECT_EQ(w.height(), 100);
        // ask() takes top before left: the arguments 10, 20 become x = 20, y = 10.
        EXPECT_EQ(w.pos(), QPoint(20, 10));
        EXPECT_FALSE(w.RadioButton1->isVisible());
        w.Button1Click();
    });
    w.ask(QStringLiteral("Enter CC Number"), QStringLiteral("1"), 10, 20);
    whenshown(&w, [&] {
        // The caption of 300 characters takes the width from 270 to 640.
        EXPECT_EQ(w.width(), 640);
        w.Button1Click();
    });
    w.ask(QString(300, u'x'), QStringLiteral("1"), 10, 20);
    // The choice shows for one ask.
    w.showchoice();
    whenshown(&w, [&] {
        // The two radio buttons add 30 to the usual height of 100.
        EXPECT_EQ(w.height(), 130);
        EXPECT_TRUE(w.RadioButton1->isVisible());
        EXPECT_TRUE(w.RadioButton2->isVisible());
        w.Button1Click();
    });
    w.ask(QStringLiteral("Type"), QStringLiteral("1"), 10, 20);
    w.value();
    // Same caption as before but no showchoice() this time, so height and radio buttons must be
    // back to normal.
    whenshown(&w, [&] {
        EXPECT_EQ(w.height(), 100);
        EXPECT_FALSE(w.RadioButton1->isVisible());
        w.Button1Click();
    });
    w.ask(QStringLiteral("Type"), QStringLiteral("1"), 10, 20);
}

TEST_F(FormsTest, TreeEditorShowsTheModelsRowsAndAsksThroughTheValueDialog) {
    ASSERT_TRUE(kavlo::testing::sampleInstallation().writeInto(tmp.path()));
    TQZFE fe;
    fe.init(tmp.path(), 0);
    TWert wert;
    // The editor reaches both dialogs through these global pointers. They point at locals here, so
    // they are cleared again before the test ends.
    Wert = &wert;
    TPropMask sheet;
    PropMask = &sheet;
    {
        // The inner block destroys the editor while wert and sheet still exist and the pointers
        // are still set.
        TDevEd deved(fe);
        deved.show();  // the first activation loads the file
        ASSERT_TRUE(kavlo::testing::waitUntil([&] { return deved.isVisible(); }));
        const TreeRows& rows = deved.model().rows();
        // Stops here if the sample did not load, since rows 1 and 2 are used below.
        ASSERT_GT(rows.rowCount(), 5);
        EXPECT_EQ(deved.AdvStringGrid1->rowCount(), rows.rowCount());
        EXPECT_EQ(deved.AdvStringGrid1->colCount(), kColumns);
        EXPECT_EQ(deved.AdvStringGrid1->cell(ColIndex, 0), QStringLiteral("Index"));
        // Row 0 holds the headings. Only the columns left of ColTree are compared as text; from
        // there on the grid draws the tree.
        for (int r = 1; r < rows.rowCount(); ++r)
            for (int c = 0; c < ColTree; ++c) EXPECT_EQ(deved.AdvStringGrid1->cell(c, r), rows.cell(c, r));
        EXPECT_FALSE(deved.AdvStringGrid1->cellImage(ColIcon, 1).isNull());
        EXPECT_EQ(deved.AdvStringGrid1->cellImage(ColIcon, 1).size(), QSize(32, 52));
        EXPECT_FALSE(deved.LoadFromCC->isEnabled());
        EXPECT_TRUE(deved.windowTitle().startsWith(TLanguage::gettext(302) + QStringLiteral(":    ")));
        EXPECT_FALSE(deved.Button4->isVisible());

        // A selection goes to the property sheet.
        deved.AdvStringGrid1->setCurrentCell(ColDevice, 2);
        // The handler is called directly, so the check does not hang on whether setCurrentCell()
        // has already triggered it.
        deved.AdvStringGrid1SelectionChanged();
        EXPECT_EQ(sheet.shown(), deved.model().node(rows.slot(2)));

        // New Building through the dialog.
        whenshown(&wert, [&] {
            EXPECT_EQ(wert.windowTitle(), QStringLiteral("Enter Building Number"));
            wert.Edit1->setText(QStringLiteral("9"));
            QTest::keyClick(wert.Edit1, Qt::Key_Return);
        });
        QTest::mouseClick(deved.Button9, Qt::LeftButton);
        // A building's address is its plain number with CC 0, and slot 0 is the answer for "not
        // found".
        EXPECT_NE(deved.findslot(9, 0), 0);
        // `rows` is a reference into the model, so it already counts the new building; the grid
        // must have followed.
        EXPECT_EQ(deved.AdvStringGrid1->rowCount(), rows.rowCount());

        // Collapsed for the first picture, then expanded again, which is what the row height check
        // below relies on. The pictures themselves are not compared with anything.
        deved.Button7Click(false);
        deved.resize(1000, 700);
        const QImage shot = deved.grab().toImage();
        shot.save(QDir::tempPath() + QStringLiteral("/setupeditor-tree-collapsed.png"));
        deved.Button7Click(true);
        deved.grab().toImage().save(QDir::tempPath() + QStringLiteral("/setupeditor-tree.png"));
        EXPECT_EQ(deved.AdvStringGrid1->rowHeight(2), kRowHeight);

        // Esc closes it and the property sheet with it.
        sheet.show();
        QTest::keyClick(deved.AdvStringGrid1, Qt::Key_Escape);
        EXPECT_FALSE(deved.isVisible());
        EXPECT_FALSE(sheet.isVisible());
    }
    Wert = nullptr;
    PropMask = nullptr;
}

// The window is never shown, so this sees it as the constructor leaves it: timer stopped and the
// first activation still to come.
TEST_F(FormsTest, MainWindowHoldsItsControls) {
    TMain m;
    EXPECT_EQ(m.size(), QSize(263, 100));
    // The casts give the list one element type; a braced list of different pointer types would not
    // deduce.
    for (QWidget* w : {static_cast<QWidget*>(m.Label1), static_cast<QWidget*>(m.Button1), static_cast<QWidget*>(m.Button2)})
        EXPECT_TRUE(QRect(QPoint(0, 0), m.size()).contains(w->geometry())) << w->objectName().toStdString();
    EXPECT_LT(m.Button2->y(), m.Button1->y());  // "Edit System Setup" above "Edit Users"
    EXPECT_FALSE(m.Timer1.isActive());
    EXPECT_TRUE(m.firstactivation());
    m.grab().toImage().save(QDir::tempPath() + QStringLiteral("/setupeditor-main.png"));
}

TEST_F(FormsTest, DownloadDialogAsksFirstAndOffersTheModesButton) {
    ASSERT_TRUE(kavlo::testing::sampleInstallation().writeInto(tmp.path()));
    TQZFE fe;
    fe.init(tmp.path(), 0);
    TSetup setup(fe);
    TDownload dialog(nullptr, &fe, &setup);
    std::vector<ui::MessageBoxRequest> asked;
    int answer = ui::IDNO;
    // The hook stands in for the real message box. It captures `answer` by reference, so the test
    // turns the reply from No to Yes later without installing another hook.
    const auto old = ui::setMessageBoxHook([&](const ui::MessageBoxRequest& r) {
        asked.push_back(r);
        return answer;
    });
    // With No as the answer the call returns by itself, so no whenshown() is needed.
    dialog.opendownload(0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, TLanguage::gettext(492) + u'\n' + TLanguage::gettext(490) + u'\n' + TLanguage::gettext(491));
    EXPECT_EQ(asked[0].buttons, ui::Buttons::YesNo);
    EXPECT_FALSE(dialog.isVisible());
    dialog.opendownload(7);  // no such mode: not even the question
    EXPECT_EQ(asked.size(), 1u);

    answer = ui::IDYES;
    whenshown(&dialog, [&] {
        EXPECT_EQ(dialog.windowTitle(), TLanguage::gettext(487));
        EXPECT_EQ(dialog.Label1->text(), TLanguage::gettext(485));
        EXPECT_FALSE(dialog.Button1->isEnabled());
        EXPECT_TRUE(dialog.Button2->isEnabled());
        EXPECT_EQ(dialog.Button2->text(), QStringLiteral("Load Users from CC"));
        dialog.grab().toImage().save(QDir::tempPath() + QStringLiteral("/setupeditor-download.png"));
        EXPECT_EQ(dialog.UpDown1->minimum(), 1);
        EXPECT_EQ(dialog.UpDown1->maximum(), 254);
        // No event to start from: the start fails and says so, nothing is queued.
        QTest::mouseClick(dialog.Button2, Qt::LeftButton);
        EXPECT_TRUE(dialog.Memo1->toPlainText().endsWith(QStringLiteral(": Download failed!")));
        EXPECT_FALSE(dialog.Poller.isActive());
        // Closes the dialog so that opendownload(1) returns.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialog.opendownload(1);
    EXPECT_FALSE(dialog.isVisible());
    // The hook refers to locals of this test and must not stay installed after it.
    ui::setMessageBoxHook(old);
}
