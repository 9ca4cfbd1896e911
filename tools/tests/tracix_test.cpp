// The debugging tool's windows on a demo installation: the browser over real hourly files with its
// navigation, keys, follow mode and the frame viewer's hand-over, the command line, the message
// editor's Save, the send window into a real send queue, and the program itself as real processes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QTimeEdit>
#include <QTest>
#include <cstring>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/FileSizeLimit.h"
#include "tools/Tracix30ExtFrameViewer.h"
#include "testing/TextFits.h"
#include "tools/Tracix30Main.h"
#include "tools/Tracix30MsgEd.h"
#include "tools/Tracix30SendMsg.h"
#include "tools/tests/ToolRig.h"
#include "tools/tests/TracixMessages.h"

using namespace kavlo;
using namespace kavlo::tracix;
namespace kt = kavlo::testing;
using kavlo::testing::ToolRig;
using kavlo::testing::waitUntil;
using kavlo::testing::at;
using kavlo::testing::kSecond;
using kavlo::testing::message;
using namespace std::chrono_literals;

namespace {



// Everything one test needs in one process: a demo installation, a held clock, the recorded
// message boxes and the tool's five objects. The constructor only prepares the folders and the
// hook. A test then writes its hour files and calls open(), so the files and controllers are in
// place when the main window first reads them.
struct Tool {
    ToolRig rig;
    // The date matters beyond the file times: the send queue tests expect a queue file named for
    // 2026-03-14.
    kt::NowGuard now{encodeDateTime(2026, 3, 14, 12, 0, 0)};
    TSettings settings;
    QStringList messages;
    ui::MessageBoxHook oldhook;
    std::unique_ptr<TQZFE> qzfe;
    std::unique_ptr<TExtFrameViewer> viewer;
    std::unique_ptr<TMsgEd> msged;
    std::unique_ptr<TSendMsg> sendmsg;
    std::unique_ptr<TMain> form;

    explicit Tool(std::initializer_list<int> ccs = {1}) {
        if (!rig.ok()) return;
        rig.setControllers(ccs);
        // Only this test's files.
        for (const QString& f : files::listFolder(rig.inst.canFolder, QStringLiteral("*")))
            QFile::remove(rig.inst.canFolder + f);
        // Each box is answered with OK at once, so none blocks the test waiting for a person. The
        // texts pile up in `messages`, in order, until a test clears them.
        oldhook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
    }
    ~Tool() {
        // Reverse order of open(): the main form goes before the windows it opens, and TQZFE last.
        // The hook is put back after them because it captures `this` and must not outlive this
        // object.
        form.reset();
        sendmsg.reset();
        msged.reset();
        viewer.reset();
        qzfe.reset();
        ui::setMessageBoxHook(oldhook);
    }
    // Ten messages of zone 3 from 10:00:00 on, one a second, all different.
    std::vector<std::int64_t> hour10(int count = 60) {
        // With the default count the last message is of 10:00:59. Commands repeat after 50
        // (messages 0 and 50 both carry 20), but the first data byte is the index, so those two
        // still differ. Each message takes one record, so its index is also the record number the
        // grid shows in column 23.
        kt::Can3FileBuilder b;
        std::vector<std::int64_t> heads;
        for (int i = 0; i < count; ++i)
            heads.push_back(b.add(*message(2, at(10, 0, i), std::uint8_t(20 + i % 50), {i, i >> 8})));
        EXPECT_TRUE(b.write(rig.inst.canFolder + kt::can3FileName(at(10, 0, 0))));
        return heads;
    }
    // The helper windows and their global pointers are set before TMain is made, so the main form
    // finds them from its first line on. The globals only borrow: this object owns the windows.
    void open(QStringList args = {}) {
        qzfe = std::make_unique<TQZFE>();
        QZFE = qzfe.get();
        viewer = std::make_unique<TExtFrameViewer>();
        ExtFrameViewer = viewer.get();
        msged = std::make_unique<TMsgEd>();
        MsgEd = msged.get();
        sendmsg = std::make_unique<TSendMsg>();
        SendMsg = sendmsg.get();
        form = std::make_unique<TMain>(settings, args);
        Main = form.get();
        form->show();
        form->FormActivate();
        // With these two stopped nothing happens behind the test's back. A test that wants the
        // command line carried out calls Timer2Timer() itself.
        form->Timer2.stop();
        form->Timer3.stop();
        form->page().setloadflag();
    }
    // Column first, then row, as the grid has it. Row 0 is the heading, so messages start in row
    // 1.
    QString cell(int col, int row) const { return form->AdvStringGrid1->cell(col, row); }
    int last() const { return form->page().rowcount() - 1; }
    // Does nothing unless KAVLO_SCREENSHOT_DIR is set, so the pictures never decide whether a test
    // passes.
    void shot(QWidget* w, const char* name) {
        if (const QByteArray dir = qgetenv("KAVLO_SCREENSHOT_DIR"); !dir.isEmpty())
            w->grab().save(QString::fromLocal8Bit(dir) + u'/' + QLatin1String(name) + QStringLiteral(".png"));
    }
};

TEST(Tracix, FirstPageAndLooks) {
    Tool t;
    ASSERT_TRUE(t.rig.ok()) << t.rig.inst.error.toStdString();
    t.hour10();
    t.open();
    EXPECT_TRUE(t.form->windowTitle().startsWith(QStringLiteral("Kavlo Tracix  Internal Debugging Tool    V ")));
    // Rows are 22 pixels high and the page holds only whole ones, heading included: a client
    // height of 450 gives 20 rows, 19 of them messages.
    EXPECT_EQ(t.form->page().rowcount(), t.form->AdvStringGrid1->clientHeight() / 22);
    EXPECT_LE(t.form->AdvStringGrid1->cellRect(0, t.last()).bottom(), t.form->AdvStringGrid1->clientHeight() + 2);
    EXPECT_EQ(t.cell(7, 0), QStringLiteral("MSG"));
    // Column 23 is the record number, counted from 0, so row r of a first page shows r - 1.
    EXPECT_EQ(t.cell(23, 1), QStringLiteral("0"));
    EXPECT_EQ(t.cell(23, 2), QStringLiteral("1"));
    EXPECT_EQ(t.cell(2, 3), QStringLiteral("->"));
    EXPECT_EQ(t.form->AdvStringGrid1->cellColor(0, 2), QColor(0xC0, 0xC0, 0xC0));
    // Server role with CC 1: entry "0" of the CC list ticked, "All " given back its state.
    EXPECT_EQ(t.form->CheckListBox2->item(0)->checkState(), Qt::Checked);
    EXPECT_FALSE(t.form->CheckBox2->isChecked());
    EXPECT_TRUE(t.messages.isEmpty()) << t.messages.join(u'|').toStdString();
    t.shot(t.form.get(), "tracix-main");
    // The frame viewer gets the right-clicked row, on this and every later load.
    t.form->AdvStringGrid1RightClickCell(7, 3);
    ASSERT_TRUE(t.viewer->isVisible());
    EXPECT_EQ(t.viewer->AdvStringGrid1->cell(2, 1), QStringLiteral("2"));
    // The mark is in column 23 of the clicked row, although the click was in column 7.
    EXPECT_EQ(t.form->AdvStringGrid1->cellColor(23, 3), QColor(255, 255, 0));
    {
        const ui::Grid* g = t.viewer->AdvStringGrid1;
        // Measured with the grid's own font and cell margins, so a text cut off by a narrow column
        // fails here and not only in the picture.
        for (int c = 1; c < 4; ++c)
            for (int r = 0; r < g->rowCount(); ++r)
                EXPECT_TRUE(kavlo::testing::columnShowsWhole(g->fontMetrics(), g->colWidth(c), g->cell(c, r),
                                                             kavlo::testing::kGridCellMargins));
    }
    t.shot(t.viewer.get(), "tracix-frameviewer");
    // A left click ends the hand-over and hides the viewer.
    t.form->AdvStringGrid1ClickCell(7, 3);
    EXPECT_FALSE(t.viewer->isVisible());
    t.msged->show();
    t.msged->FormActivate();
    t.shot(t.msged.get(), "tracix-msged");
    t.msged->hide();
    t.form->Button2Click();
    ASSERT_TRUE(t.sendmsg->isVisible());
    t.shot(t.sendmsg.get(), "tracix-sendmsg");
}

TEST(Tracix, NavigationAndKeys) {
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    t.hour10();
    t.open();
    const int last = t.last();
    // The record number in row 1. Every move in this test is measured by how far it shifts.
    const auto first = [&] { return t.cell(23, 1).toInt(); };
    // The clock counts in days, so this is 100 ms. It carries the clock past the refresh delay;
    // without it the next press would be swallowed.
    const auto step = [&] { clock::setNow(clock::now() + 100.0 / 86400000.0); };
    step();
    t.form->Button10Click();
    step();
    t.form->Button10Click();
    EXPECT_EQ(first(), 2);
    step();
    // Button11 turns a page with one row of overlap: the record in the last row moves to row 1.
    // From first record 2 with 19 message rows, the last row holds 20, and that is the new first.
    // Button6 is its way back.
    const int lastrec = t.cell(23, last).toInt();
    t.form->Button11Click();
    EXPECT_EQ(first(), lastrec);
    step();
    t.form->Button6Click();  // the first row becomes the last
    EXPECT_EQ(t.cell(23, last).toInt(), lastrec);
    // Throttled: a second press within the refresh delay does nothing.
    const int before = first();
    t.form->Button10Click();
    EXPECT_EQ(first(), before);
    struct Key {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        // A page is last - 1 rows, which keeps one row of overlap. The keys come in pairs that
        // undo each other, so after each pair the page is back at record 2 and no step runs into
        // the start of the file.
        int moves;  // rows the first row moves
    } keys[] = {
        {"Down", Qt::Key_Down, {}, 1},
        {"Up", Qt::Key_Up, {}, -1},
        {"Shift+PgDn", Qt::Key_PageDown, Qt::ShiftModifier, 1},
        {"Shift+PgUp", Qt::Key_PageUp, Qt::ShiftModifier, -1},
        {"PgDn", Qt::Key_PageDown, {}, last - 1},
        {"PgUp", Qt::Key_PageUp, {}, -(last - 1)},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.name);
        step();
        const int f = first();
        // FormKeyDown takes the key by reference and sets it to 0 when it has used it, so it needs
        // a variable of its own and the table stays as it is.
        int key = k.key;
        t.form->FormKeyDown(key, k.mods);
        EXPECT_EQ(key, 0);
        EXPECT_EQ(first(), f + k.moves);
    }
    // A picker with the focus keeps Up and Down.
    t.form->activateWindow();
    t.form->DateTimePicker2->setFocus();
    // Whether the window gets the focus depends on the display the test runs on. Where it does
    // not, this part is skipped rather than failed.
    if (QApplication::focusWidget() && t.form->DateTimePicker2->isAncestorOf(QApplication::focusWidget())) {
        step();
        const int f = first();
        int key = Qt::Key_Down;
        t.form->FormKeyDown(key, {});
        // The key is left as it was, so it goes on to the picker, and the grid does not move.
        EXPECT_EQ(key, int(Qt::Key_Down));
        EXPECT_EQ(first(), f);
    }
    // The wheel bar: below its rest it runs "-", and comes back to the rest.
    step();
    const int f = first();
    // No delay from here on, so the remaining moves need no step().
    t.form->page().setrefreshdelay(0);
    // The rest is 15. One below it moves the page one row back, and the bar has returned to 15 by
    // the time setValue() is done.
    t.form->TrackBar1->setValue(14);
    EXPECT_EQ(t.form->TrackBar1->value(), 15);
    EXPECT_EQ(first(), f - 1);
    t.form->AdvStringGrid1MouseWheelUp();
    EXPECT_EQ(first(), f);
    // Shift+End: the newest in the last row and "Online"; a row button unticks it.
    int key = Qt::Key_End;
    t.form->FormKeyDown(key, Qt::ShiftModifier);
    EXPECT_TRUE(t.form->CheckBox1->isChecked());
    EXPECT_TRUE(t.form->Timer1.isActive());
    // The file holds records 0 to 59, so 59 is the newest.
    EXPECT_EQ(t.cell(23, last).toInt(), 59);
    t.form->Button5Click();
    EXPECT_FALSE(t.form->CheckBox1->isChecked());
    EXPECT_FALSE(t.form->Timer1.isActive());
}

TEST(Tracix, TimeJumpsAndGoto) {
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    // Two neighbouring hour files with commands 1 to 5 in order of time, so the command in a row
    // tells which message it is.
    kt::Can3FileBuilder nine;
    nine.add(*message(1, at(9, 10, 0), 1));
    nine.add(*message(1, at(9, 20, 0), 2));
    nine.add(*message(1, at(9, 30, 0), 3));
    ASSERT_TRUE(nine.write(t.rig.inst.canFolder + kt::can3FileName(at(9, 0, 0))));
    kt::Can3FileBuilder ten;
    ten.add(*message(1, at(10, 20, 0), 4));
    ten.add(*message(1, at(10, 21, 0), 5));
    ASSERT_TRUE(ten.write(t.rig.inst.canFolder + kt::can3FileName(at(10, 0, 0))));
    t.open();
    t.form->page().setrefreshdelay(0);
    // goto 10:20:30: the message at or before it fills the last row.
    t.form->DateTimePicker1->setDate(QDate(2026, 3, 14));
    t.form->DateTimePicker2->setTime(QTime(10, 20, 30));
    t.form->Button3Click();
    // Command 4 is of 10:20:00, the last one not after 10:20:30; command 5 is of 10:21:00 and too
    // late.
    EXPECT_EQ(t.cell(7, t.last()), QStringLiteral("CMD 0x04/d4"));
    // -1h from a first row at 10:20: the last message at or before 09:20 fills row 1.
    t.form->Button11Click();
    ASSERT_EQ(t.cell(7, 1), QStringLiteral("CMD 0x04/d4"));
    t.form->Button9Click();
    EXPECT_EQ(t.cell(7, 1), QStringLiteral("CMD 0x02/d2"));
    // An hour without a file: nothing happens.
    t.form->Button14Click();
    // The page runs on across the files: rows 1 and 2 show commands 2 and 3 of nine o'clock, rows
    // 3 and 4 show 4 and 5 of ten o'clock.
    EXPECT_EQ(t.cell(7, 4), QStringLiteral("CMD 0x05/d5"));
    EXPECT_EQ(t.cell(7, 1), QStringLiteral("CMD 0x02/d2"));
}

// Each case gets a Tool of its own, so ticks, messages and follow mode of one case cannot reach
// the next. The last two numbers of a case are what must be seen after the command line was
// carried out: the single zone left ticked and whether a box came up.
TEST(Tracix, CommandLine) {
    struct Case {
        const char* name;
        std::vector<int> ccs;
        QStringList args;
        bool online;
        int zone;  // the one zone ticked, -1: none
        bool message;
    } cases[] = {
        {"online on a server", {1}, {QStringLiteral("online")}, true, -1, false},
        {"online on a viewer", {}, {QStringLiteral("online")}, false, -1, false},
        {"time without a time", {1}, {QStringLiteral("time"), QString(), QStringLiteral("Z5")}, false, -1, false},
        {"time", {1}, {QStringLiteral("time"), timeargument(at(10, 0, 30)), QStringLiteral("Z12")}, false, 12, false},
        {"time of zone 300", {1}, {QStringLiteral("time"), timeargument(at(10, 0, 30)), QStringLiteral("Z300")}, false, 1, false},
        {"time not a number", {1}, {QStringLiteral("time"), QStringLiteral("yesterday"), QStringLiteral("Z3")}, false, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool t;
        ASSERT_TRUE(t.rig.ok());
        // Tool starts with CC 1, so the viewer's case has to take it away before open() reads the
        // role.
        if (c.ccs.empty()) t.rig.setControllers({});
        t.hour10();
        t.open(c.args);
        // The timer was stopped in open(); this call is what carries out the arguments.
        t.form->Timer2Timer();
        EXPECT_EQ(t.form->Edit1->text().isEmpty(), c.args.isEmpty());
        EXPECT_EQ(t.form->CheckBox1->isChecked(), c.online);
        EXPECT_EQ(t.messages.size(), c.message ? 1 : 0);
        if (c.zone >= 0) {
            for (int z = 0; z < kZones; ++z) EXPECT_EQ(t.form->page().zoneticked(z), z == c.zone) << z;
            EXPECT_FALSE(t.form->page().filteractive(false) && t.form->page().ccticked(0));
            // The goto filled the last row: nothing of zone 12 passes, so the rows above stay empty.
            EXPECT_EQ(t.cell(21, t.last()), datetimetostr(at(10, 0, 30)));
        }
        t.form->Timer2Timer();  // once per process
    }
    // The trace instance's command word shows whole in the info field.
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    t.hour10();
    t.open({QStringLiteral("tranalyse"), QStringLiteral("7"), timeargument(at(10, 0, 30)), QStringLiteral("0")});
    t.form->Timer2Timer();
    const QLineEdit* info = t.form->Edit1;
    EXPECT_EQ(info->text(), QStringLiteral("tranalyse"));
    // The room taken off is the frame on both sides and 4 pixels more, so the word must fit the
    // part of the field that text can use.
    EXPECT_TRUE(kavlo::testing::showsWhole(info, info->text(),
                                           2 * info->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, info) + 4));
    EXPECT_FALSE(info->geometry().intersects(t.form->DateTimePicker1->geometry()));
}

// Each Timer1Timer() call stands for one tick of follow mode. The right click on the last row ties
// the frame viewer to that row, so the viewer has to change with every new message that arrives
// there.
TEST(Tracix, FollowModeAcrossAnHour) {
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    t.hour10(5);
    t.open();
    t.form->page().setrefreshdelay(0);
    t.form->CheckBox1->setChecked(true);
    t.form->CheckBox1Click();
    t.form->AdvStringGrid1RightClickCell(0, t.last());
    kt::Can3Appender eleven(t.rig.inst.canFolder + kt::can3FileName(at(11, 0, 0)));
    ASSERT_TRUE(eleven.ok());
    ASSERT_TRUE(eleven.append(*message(2, at(11, 0, 1), 90, {1, 2})));
    t.form->Timer1Timer();
    EXPECT_EQ(t.cell(7, t.last()), QStringLiteral("CMD 0x5A/d90"));
    EXPECT_EQ(t.viewer->AdvStringGrid1->cell(2, 4), QStringLiteral("90"));
    // A torn tail never shows: the row keeps the last whole message.
    const QByteArray next = kt::can3Records(*message(60, at(11, 0, 2), 91));
    // 50 bytes are one whole 40-byte record and ten bytes of the next, so the message has begun in
    // the file but is not complete.
    ASSERT_TRUE(eleven.append(next.left(50)));
    t.form->Timer1Timer();
    EXPECT_EQ(t.cell(7, t.last()), QStringLiteral("CMD 0x5A/d90"));
    // The remaining bytes complete the message, and the very next tick must show it.
    ASSERT_TRUE(eleven.append(next.mid(50)));
    t.form->Timer1Timer();
    EXPECT_EQ(t.cell(7, t.last()), QStringLiteral("CMD 0x5B/d91"));
    EXPECT_EQ(t.viewer->AdvStringGrid1->cell(2, 4), QStringLiteral("91"));
    // The next hour's file.
    kt::Can3Appender twelve(t.rig.inst.canFolder + kt::can3FileName(at(12, 0, 0)));
    ASSERT_TRUE(twelve.append(*message(2, at(12, 0, 0, 5), 92, {3, 4})));
    t.form->Timer1Timer();
    EXPECT_EQ(t.cell(7, t.last()), QStringLiteral("CMD 0x5C/d92"));
    // The message of the eleven o'clock file stands right above the first of twelve o'clock:
    // nothing is lost or repeated where the files meet.
    EXPECT_EQ(t.cell(7, t.last() - 1), QStringLiteral("CMD 0x5B/d91"));
    EXPECT_TRUE(t.messages.isEmpty());
}

TEST(Tracix, MessageEditorSave) {
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    t.hour10(3);
    const QString table = t.rig.inst.iniFolder + QStringLiteral("MSGTable.qzw");
    t.open();
    t.msged->show();
    t.msged->FormActivate();
    // Setting a cell from code is not typing, so the two edit handlers are called by hand, in the
    // order an edit would call them. Grid row 1 is entry 0 of the table.
    t.msged->Grid1->setCell(10, 1, QStringLiteral("first entry"));
    t.msged->Grid1EditChange();
    t.msged->Grid1EditCellDone(10, 1);
    EXPECT_EQ(entrytext(t.msged->getentry(0)), QStringLiteral("first entry"));
    t.msged->Button2Click();
    EXPECT_FALSE(t.msged->isVisible());
    // The table is written whole at a fixed size, however few entries are filled.
    EXPECT_EQ(files::fileSize(table).value_or(0), kTableBytes);
    // Kept to compare byte for byte after the save that fails.
    const QByteArray saved = [&] {
        QFile f(table);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A full disk: the old file stays, the editor says so and stays open.
    t.msged->show();
    t.msged->Grid1->setCell(10, 2, QStringLiteral("second"));
    t.msged->Grid1EditChange();
    t.msged->Grid1EditCellDone(10, 2);
    {
        // Writes past 4096 bytes fail while this object lives. The block ends the limit before the
        // checks, which use files themselves.
        kt::FileSizeLimit limit(4096);
        t.msged->Button2Click();
    }
    EXPECT_TRUE(t.msged->isVisible());
    // The only box of the whole test, so the first save raised none.
    EXPECT_EQ(t.messages, QStringList{QStringLiteral("The message table could not be saved!")});
    QFile f(table);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), saved);
    // Cancel throws the edit away.
    t.msged->Button1Click();
    // Grid row 2 is entry 1. An unused entry reads as a single blank, not as an empty text.
    EXPECT_EQ(entrytext(t.msged->getentry(1)), QStringLiteral(" "));
}

TEST(Tracix, SendWindowIntoTheQueue) {
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    t.hour10(3);
    t.open();
    t.form->Button2Click();
    ASSERT_TRUE(t.sendmsg->activated());
    // Takes the row first, unlike the grid's calls, and reports the edit as done, since setCell()
    // alone does not hand the value to the window.
    const auto type = [&](int row, int col, const QString& text) {
        t.sendmsg->Grid1->setCell(col, row, text);
        t.sendmsg->Grid1EditCellDone(col, row);
    };
    // Slots count from 0 and stand one grid row lower: slot 3 is row 4. Column 18 is the group,
    // column 3 the command ("#103" is decimal 103) and column 15 the length.
    for (const int slot : {3, 7, 12}) {
        type(slot + 1, 18, QStringLiteral("2"));
        type(slot + 1, 3, QStringLiteral("#") + QString::number(100 + slot));
        type(slot + 1, 15, QStringLiteral("2"));
    }
    // Without a queue file: "Message denied" for each, and none of them is sent later.
    t.sendmsg->Grid1ButtonClick(19, 4);
    EXPECT_EQ(t.messages.size(), 3);
    EXPECT_TRUE(t.messages.front() == QStringLiteral("Message denied"));
    EXPECT_TRUE(t.sendmsg->marked(4) && t.sendmsg->marked(8) && t.sendmsg->marked(13));
    EXPECT_EQ(t.sendmsg->Grid1->cellColor(19, 8), QColor(0, 0, 255));
    // The blue mark of a tried row lasts until the window's next timer tick turns it white again.
    t.sendmsg->Timer1Timer();
    EXPECT_EQ(t.sendmsg->Grid1->cellColor(19, 8), QColor(Qt::white));
    const QString queue = t.rig.inst.canFolder + QStringLiteral("QZ20SendCAN202603140000.CAN");
    {
        QFile f(queue);
        // Opening for writing creates the file, and an empty one is enough for the queue to take
        // messages.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    t.messages.clear();
    t.sendmsg->sendgroup(2);
    EXPECT_TRUE(t.messages.isEmpty());
    QFile f(queue);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Three records of 32 bytes. Had the refused ones been kept, there would be six.
    ASSERT_EQ(bytes.size(), 3 * 32);
    const int want[] = {103, 107, 112};
    for (int i = 0; i < 3; ++i) {
        canmsg20 r;
        std::memcpy(&r, bytes.constData() + 32 * i, 32);
        EXPECT_EQ(r.command, want[i]) << i;
        // Each record carries its own byte position in the queue: 0, 32, 64.
        EXPECT_EQ(r.filepos, std::uint32_t(32 * i));
        EXPECT_EQ(r.zone, 1);
        EXPECT_EQ(r.len, 2);
    }
    // Closing the program keeps the templates, even with the window open.
    t.form->close();
    IniFile ini(TQZ3xBasic().inifilename());
    EXPECT_EQ(ini.readString(QStringLiteral("MSG"), QStringLiteral("msg7")).right(2), QStringLiteral("02"));
    // 6B is 107 in hex, the command typed for slot 7.
    EXPECT_EQ(ini.readString(QStringLiteral("MSG"), QStringLiteral("msg7")).mid(8, 2), QStringLiteral("6B"));
}

// The send window as a technician uses it, with no queue file yet (no engine runs): every press
// says "Message denied", and once the engine has made its queue file a press sends its records
// once, none of the refused ones with them.
TEST(Tracix, DeniedMessagesAreNotSentLater) {
    Tool t;
    ASSERT_TRUE(t.rig.ok());
    t.hour10(3);
    t.open();
    t.form->Button2Click();
    ASSERT_TRUE(t.sendmsg->activated());
    // The clicks below go through the real window, which must be on the screen to receive them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t.sendmsg.get()));
    ui::Grid* grid = t.sendmsg->Grid1;
    const auto press = [&](int row) {
        // A row outside the visible part has no usable place to click. The events are run so that
        // the scroll has taken effect before the cell's rectangle is asked for.
        grid->scrollToRow(row);
        QCoreApplication::processEvents();
        const QRect cell = grid->cellRect(19, row);
        ASSERT_FALSE(cell.isEmpty());
        // The click is given to the window, not to the grid, so the cell's centre is converted to
        // window coordinates.
        QTest::mouseClick(t.sendmsg->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          grid->mapTo(t.sendmsg.get(), cell.center()));
    };
    // Every slot is of group 0: one press queues all 50.
    press(1);
    EXPECT_EQ(t.messages.size(), 50);
    EXPECT_EQ(t.messages.count(QStringLiteral("Message denied")), 50);
    const QString queue = t.rig.inst.canFolder + QStringLiteral("QZ20SendCAN202603140000.CAN");
    {
        QFile f(queue);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    t.messages.clear();
    // Another row than before, but of the same group 0, so it sends the same 50 slots.
    press(2);
    EXPECT_TRUE(t.messages.isEmpty()) << t.messages.join(u'|').toStdString();
    const QByteArray bytes = kt::readFile(queue);
    // 1600 bytes: one record per slot. The 50 refused ones sent along would make it 3200.
    ASSERT_EQ(bytes.size(), 50 * 32);
    for (int i = 0; i < 50; ++i) {
        canmsg20 r;
        std::memcpy(&r, bytes.constData() + 32 * i, 32);
        EXPECT_EQ(r.filepos, std::uint32_t(32 * i));
        EXPECT_EQ(r.zone, 1);
    }
    t.shot(t.sendmsg.get(), "tracix-sendmsg-denied");
}

// ---- as real processes ----

struct Processes {
    Tool t;
    QProcessEnvironment env;
    QString messagelog;
    Processes() {
        if (!t.rig.ok()) return;
        // The message box hook works only inside the test's own process, so the started programs
        // write their boxes to this file instead.
        messagelog = t.rig.inst.root + QStringLiteral("tracix-messages.log");
        env = t.rig.inst.programEnvironment();
        env.insert(QStringLiteral("KAVLO_MESSAGE_LOG"), messagelog);
    }
    // An empty `locale` leaves the environment's own. The caller owns the process, and a QProcess
    // still running when it is destroyed is killed, so a failed test leaves none behind.
    std::unique_ptr<QProcess> start(const QStringList& args, const QString& locale = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = env;
        if (!locale.isEmpty()) e.insert(QStringLiteral("LC_ALL"), locale);
        p->setProcessEnvironment(e);
        p->start(kt::programDir() + QStringLiteral("QZ3xTracix"), args);
        return p;
    }
    QString log() const {
        QFile f(messagelog);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST(TracixProgram, TraceInstanceBesideTheFirst) {
    Processes p;
    ASSERT_TRUE(p.t.rig.ok());
    const auto heads = p.t.hour10(10);
    kt::Can3FileBuilder b;
    b.add(*message(6, at(10, 30, 0), 14, {0x21, 1, 2, 3, 0x45, 0x10}, 0x0101, 0x0207));
    const std::int64_t status = b.add(*message(24, at(10, 30, 3), 115, {0, 0, 0x07, 0x21}));
    ASSERT_TRUE(b.write(p.t.rig.inst.canFolder + kt::can3FileName(at(10, 30, 0))));
    (void)heads;
    // Held before the first start, because the programs close when the launcher is gone.
    ASSERT_TRUE(p.t.rig.holdLauncher());
    auto first = p.start({});
    // The frame viewer's line, read in a German locale.
    FrameRows rows;
    auto frame = message(24, at(10, 30, 3), 115, {0, 0, 0x07, 0x21});
    // Built by the same code that fills the frame viewer, so the test hands over the line the
    // viewer would. The position is in records of 40 bytes, hence the division.
    rows.showframe(*frame, status / 40);
    // The first word of the line is the program itself, which start() adds, so only the rest is
    // passed on.
    QStringList args = rows.tracecommand().split(u' ').mid(1);
    // German writes a decimal comma, so the time in the line must be understood whatever the
    // locale.
    auto trace = p.start(args, QStringLiteral("de_DE.UTF-8"));
    auto bad = p.start({QStringLiteral("tranalyse"), QStringLiteral("1825"), timeargument(at(10, 30, 3)), QStringLiteral("4000")});
    ASSERT_TRUE(first->waitForStarted(10000) && trace->waitForStarted(10000) && bad->waitForStarted(10000));
    // The bad position: the message, then the program ends by itself.
    EXPECT_TRUE(bad->waitForFinished(20000));
    EXPECT_TRUE(p.log().contains(QStringLiteral("TR-Message not found! -> Close")));
    // Time for the other two to fail if they were going to. Both still running and only one entry
    // in the log means the complaint came from the bad position alone.
    QThread::msleep(1500);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(trace->state(), QProcess::Running);
    EXPECT_EQ(p.log().count(QStringLiteral("TR-Message not found!")), 1) << p.log().toStdString();
    // Both close once the launcher bar is gone.
    p.t.rig.dropLauncher();
    EXPECT_TRUE(first->waitForFinished(20000));
    EXPECT_TRUE(trace->waitForFinished(20000));
}

}  // namespace
