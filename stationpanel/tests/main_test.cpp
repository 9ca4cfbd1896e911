// The panel's main form on a real local folder and data folder: the start-up steps, the rows of
// the transports in both grids, the row buttons' records in the send queue, the keys with and
// without a password, and at Esc the layout written and every thread stopped.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30Settings.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20Language.h"
#include "stationpanel/QZ20QZFE.h"
#include "stationpanel/QZ20Setup.h"
#include "stationpanel/QZ20allgFunkt.h"
#include "stationpanel/StationPanel20Alert.h"
#include "stationpanel/StationPanel20Main.h"
#include "stationpanel/StationPanel20OptionsForm.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using kavlo::transport;
using kavlo::canmsg20;
using kavlo::TPasswordDlg;
using kavlo::PasswordDlg;
namespace ui = kavlo::ui;
using namespace kavlo::panel;
namespace panel = kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// The one station address that SetUp puts into the destination list, so records from or to it
// belong to this panel. kOther is not in that list, and a record with kOther at both ends must
// stay out of both grids.
constexpr std::uint32_t kHere = 0x0A0101;
constexpr std::uint32_t kOther = 0x0B0202;

// Takes a complete sample record and overrides the fields the lists and buttons depend on. The
// three destinations get the same address, so a record cannot count as arrived here through a
// leftover destination of the sample. 0x0311 has the high byte 3, the same number as the zone the
// test expects in the queued column-22 command.
transport trip(std::uint32_t tan, std::uint32_t from, std::uint32_t to, std::uint16_t flags, std::uint8_t status) {
    transport t = kavlo::testing::sampleTransport(tan);
    t.origin = from;
    t.dest1 = t.dest2 = t.dest3 = to;
    t.flags = flags;
    t.fahrttyp = status;
    t.lsdev = t.gsdev = 0x0311;
    return t;
}

// Runs the event loop while waiting, because the panel's timers and queued signals are served in
// this same thread; a plain sleep would block them. A timeout gives false instead of hanging. The
// condition is evaluated once more at the end, so one that came true in the last pass still
// counts, and it must tolerate repeated calls.
bool waitfor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// SetUp only writes files; each test calls start() itself, so it can first set the window size,
// the layout file or the options dialog's action. The program's global pointers are aimed at
// members of this fixture and cleared again in TearDown.
class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("PUBLIC", tmp.mkdir(QStringLiteral("public")).toLocal8Bit().constData(), 1);
        // The returned paths are joined with file names without adding a separator, so they have
        // to end in one.
        local = tmp.mkdir(QStringLiteral("public/Quorvel/Kavlo2x"));
        data = tmp.mkdir(QStringLiteral("data"));
        tmp.mkdir(QStringLiteral("data/CAN-Data"));
        // The queue file is there, empty, before the start. queued() reads this very file, so its
        // size counts just the commands queued during the test.
        queue = tmp.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202612160000.CAN"), {});
        // The order matters: a record's index in this file is the number shown in column 0, and
        // index times 108 is its byte offset. The foreign record takes index 0, so the panel's own
        // ones are 1 to 3.
        kavlo::testing::TransportFileBuilder b;
        b.add(trip(0x01000099, kOther, kOther, 0x01, 1));
        b.add(trip(0x01000001, kHere, kOther, 0x00, 18));  // open, status 18: column-22 button
        b.add(trip(0x01000002, kOther, kHere, 0x05, 1));   // arrived
        b.add(trip(0x01000003, kHere, kOther, 0x01, 1));   // closed
        ASSERT_TRUE(b.write(data + QStringLiteral("JobHist20.qzw")));
        // A separate ini object writes the file the panel will read. updatefile has to run before
        // start(), since the settings reach the panel through the disk.
        TFormIni ini;
        ini.loadfile(local + QStringLiteral("Vodor2A.ini"));
        ini.writestring(QStringLiteral("Program"), QStringLiteral("Datafolder"), data);
        ini.writestring(QStringLiteral("Program"), QStringLiteral("Statname"), QStringLiteral("Ward 7"));
        ini.writebool(QStringLiteral("Program"), QStringLiteral("ExtConfirm"), true);
        ini.writehex(QStringLiteral("Destinations"), QStringLiteral("dest0"), std::int32_t(kHere));
        // -1 is the end entry of the destination list, so the list holds kHere alone.
        ini.writehex(QStringLiteral("Destinations"), QStringLiteral("dest1"), -1);
        if (!password.isEmpty())
            ini.writestring(QStringLiteral("Program"), QStringLiteral("Password"), kavlo::TSettings::codepw(password, 1));
        ini.updatefile();
    }
    // The panel is closed and destroyed first, while the settings, the options dialog and the
    // other forms it works with still exist. A test that has already closed it gets a second close
    // here.
    void TearDown() override {
        if (main) main->close();
        main.reset();
        Alert = nullptr;
        alert.reset();
        panel::Setup = nullptr;
        setup.reset();
        QZFE = nullptr;
        PasswordDlg = nullptr;
        FormIni = nullptr;
        // The hooks the tests install capture their local variables, so none may stay in place for
        // the next test.
        ui::setMessageBoxHook(nullptr);
    }
    // Builds the forms and connects them through the global pointers. FormIni and PasswordDlg are
    // set before TMain is constructed, and the links before the panel is shown. A test may call
    // this again after destroying the previous panel; the forms held by setup and alert are then
    // replaced.
    void start() {
        FormIni = &formini;
        PasswordDlg = &pw;
        main = std::make_unique<TMain>();
        QZFE = &qzfe;
        setup = std::make_unique<TSetup>(qzfe);
        panel::Setup = setup.get();
        alert = std::make_unique<TAlert>(main.get());
        Alert = alert.get();
        TMain::Links links;
        links.options = &options;
        links.passwordok = [this] { return options.passwordok(); };
        // ShowModal does not return until the dialog ends, so whatever plays the user has to be
        // running beforehand. The timer is local and stops when this function returns.
        links.showoptions = [this] {
            // The dialog comes up only past the password; it is closed again at once.
            QTimer poll;
            // While the password is being asked, or after it was refused, the options dialog is
            // not visible and a tick does nothing. So optionsshown rises only when the dialog
            // really opened. The action must close the dialog, or ShowModal would not return and
            // the next tick would count again.
            QObject::connect(&poll, &QTimer::timeout, &options, [this] {
                if (!options.isVisible()) return;
                ++optionsshown;
                if (inoptions)
                    inoptions();
                else
                    options.reject();
            });
            poll.start(20);
            options.ShowModal();
        };
        main->setlinks(links);
        main->resize(size);
        main->show();
        ASSERT_TRUE(waitfor([this] { return main->startupstep() == 5 && main->Refresh.isActive(); }));
        // The start-up steps being finished does not mean the records are listed yet. Newest rows
        // are at the bottom, so a record number in the last row shows that the list has been
        // filled.
        ASSERT_TRUE(waitfor([this] { return !main->AdvStringGrid1->cell(0, main->AdvStringGrid1->rowCount() - 1).isEmpty(); }));
    }
    // Column 0 holds the record number, and the search starts at 1 to skip the header. Gives -1
    // when the record is not listed. Grid 0 is the sent list, grid 1 the arrived one.
    int rowof(int g, const QString& recno) {
        for (int r = 1; r < main->grid(g)->rowCount(); ++r)
            if (main->grid(g)->cell(0, r) == recno) return r;
        return -1;
    }
    // Opens the file anew at each call, so it sees what the panel has written up to then. A file
    // that cannot be opened gives the same empty result as an empty one.
    QByteArray queued() const {
        QFile f(queue);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order, so the folder outlives the forms declared below it.
    // formini has to come before options and qzfe, which are constructed from it.
    EnvGuard env{"PUBLIC"};
    TempDir tmp;
    QString local, data, queue, password;
    QSize size{1600, 900};
    TFormIni formini;
    TPasswordDlg pw;
    TOptions options{formini};
    TQZFE qzfe{formini};
    std::unique_ptr<TSetup> setup;
    std::unique_ptr<TMain> main;
    std::unique_ptr<TAlert> alert;
    int optionsshown = 0;
    std::function<void()> inoptions;  // what the user does in the options dialog; unset: Cancel
};

}  // namespace

// Goes through one whole session in order: the rows of the first pass, the alert window, the
// queued commands, the keys, and the files written at closing. The row numbers found at the start
// are used for the clicks later on.
TEST_F(Panel, StartsShowsTheRowsQueuesCommandsAndStopsAtEsc) {
    start();
    ui::Grid* send = main->AdvStringGrid1;
    ui::Grid* arrived = main->AdvStringGrid2;
    EXPECT_EQ(main->Panel1->text(), TLanguage::gettext(911) + QStringLiteral("   Ward 7"));
    const int open = rowof(0, QStringLiteral("1"));
    const int closed = rowof(0, QStringLiteral("3"));
    ASSERT_GT(open, 0);
    ASSERT_GT(closed, 0);
    EXPECT_GT(open, closed);  // the open one is put at the newest end
    EXPECT_EQ(open, send->rowCount() - 1);
    // Record 2 goes from kOther to kHere, so it must appear in the arrived list and not in the
    // sent one.
    EXPECT_GT(rowof(1, QStringLiteral("2")), 0);
    EXPECT_EQ(rowof(0, QStringLiteral("2")), -1);
    EXPECT_TRUE(send->hasButton(22, open));
    EXPECT_FALSE(send->hasButton(22, closed));
    EXPECT_TRUE(send->hasButton(24, closed));
    EXPECT_EQ(main->ScrollBar1->value(), main->ScrollBar1->maximum());
    EXPECT_EQ(send->colWidth(30), 0);  // columns 27 to 40 are never shown
    (void)arrived;

    // Pictures are written only when the variable is set and its folder exists or can be made; the
    // checks run either way.
    const char* out = std::getenv("KAVLO_TEST_OUTPUT");
    const bool pictures = out && QDir().mkpath(QString::fromLocal8Bit(out));
    if (pictures) main->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/stationpanel.png"));

    // The alert window of a station's alarm: over the middle of the panel, the alarm text centred
    // without the gap that follows each alarm.
    {
        // The index 0x0302 is zone 3, device 2, matching the title Z3S2 below. Status 0x01 and the
        // mask 0x81 share just bit 0, so a single alarm text is expected.
        kavlo::qzstatus st{};
        st.index = 0x0302;
        st.written = 1;
        st.status = 0x01;
        QString text;
        std::uint32_t colour = 0, colour2 = 0;
        ASSERT_TRUE(TQZ20Fkts::devstatustext(st, 0x81, text, colour, colour2));
        // The test has no language file: the English text of the bit stands in.
        if (text.trimmed().isEmpty()) text = QStringLiteral("Not read   ");
        alert->showalert(QStringLiteral("Z3S2"), text, colour);
        const QRect m = main->frameGeometry();
        // Half the panel's frame in both directions, moved in by a quarter: a frame of 1600 by 900
        // at 0,0 gives a window of 800 by 450 at 400,225.
        EXPECT_EQ(alert->geometry(), QRect(m.left() + m.width() / 4, m.top() + m.height() / 4, m.width() / 2, m.height() / 2));
        EXPECT_EQ(alert->Label2->text(), QStringLiteral("Not read"));
        const QRect l = alert->Label2->geometry();
        // One pixel is allowed for integer halving: a label 100 wide at x 350 in a window 800 wide
        // has its QRect centre at 399, not 400.
        EXPECT_LE(std::abs(l.center().x() - alert->width() / 2), 1);
        if (pictures) alert->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/stationpanel_alert.png"));
        alert->hide();
    }

    // Column 22, then the confirm button twice before a repaint: one confirmation.
    main->AdvStringGrid2ButtonClick(0, 22, open);
    main->AdvStringGrid2ButtonClick(0, 24, closed);
    main->AdvStringGrid2ButtonClick(0, 24, closed);
    // Column 21 of a closed transport must queue nothing; the size check below would show a third
    // record of 32 bytes.
    main->AdvStringGrid2ButtonClick(0, 21, closed);
    const QByteArray q = queued();
    ASSERT_EQ(q.size(), 2 * 32);
    canmsg20 c22, c24;
    std::memcpy(&c22, q.constData(), 32);
    std::memcpy(&c24, q.constData() + 32, 32);
    EXPECT_EQ(c22.command, 29);
    EXPECT_EQ(c22.zone, 3);
    EXPECT_EQ(c22.data[0], 0x80);
    EXPECT_EQ(c22.data[5], 0x01);  // TAN, lowest byte last
    EXPECT_EQ(c24.command, 155);
    // The same value as the command's own offset in the queue, where the second record starts at
    // byte 32.
    EXPECT_EQ(c24.filepos, 32u);
    // The lowest byte of record 3's offset in the history file: 3 * 108 = 324, and 324 % 256 = 68.
    EXPECT_EQ(c24.data[9], 3 * 108 % 256);

    // Shift+F11 without a password: Yes, No gives mask 0x20 (the next pass takes it over).
    std::vector<QString> asked;
    int answer = 0;
    ui::setMessageBoxHook([&](const ui::MessageBoxRequest& r) {
        asked.push_back(r.text);
        return answer++ == 0 ? ui::IDYES : ui::IDNO;
    });
    int key = Qt::Key_F11;
    main->FormKeyDown(key, Qt::NoModifier);
    EXPECT_TRUE(asked.empty());
    // FormKeyDown takes the key by reference and may change it, so it is set again before each
    // call.
    key = Qt::Key_F11;
    main->FormKeyDown(key, Qt::ShiftModifier);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], QStringLiteral("Set 'man. Confirm' for all Jobs?"));
    // The scan runs beside the test and may take the mask over before this line reads it. In that
    // case the mask is no longer 0x20, and a third message box is the sign that the request was
    // handled.
    EXPECT_TRUE(main->scan()->confirmmask() == 0x20 || waitfor([&] { return asked.size() >= 3; }));
    key = Qt::Key_F12;
    main->FormKeyDown(key, Qt::NoModifier);
    EXPECT_EQ(optionsshown, 1);

    main->close();
    EXPECT_TRUE(main->scan()->finished());
    // A fresh object reads the layout back from disk. The default -1 makes a missing key fail, as
    // no saved size has that value.
    TFormIni saved;
    ASSERT_TRUE(saved.loadfile(local + QStringLiteral("QZ20StationPanel.ini")));
    EXPECT_TRUE(saved.readbool(QStringLiteral("Main"), QStringLiteral("IniExists"), false));
    EXPECT_EQ(saved.readinteger(QStringLiteral("Panel4"), QStringLiteral("Height"), -1), main->Panel4->height());
    // The file holds 10 for this column of the first grid although its width on screen is 0, so
    // the saved width is not simply the shown one.
    EXPECT_EQ(saved.readinteger(QStringLiteral("Grid1"), QStringLiteral("ColWidth30"), -1), 10);
    EXPECT_EQ(saved.readinteger(QStringLiteral("Grid2"), QStringLiteral("ColWidth30"), -1), 0);
    EXPECT_EQ(saved.readinteger(QStringLiteral("Main"), QStringLiteral("Width"), -1), main->frameGeometry().width());
}

TEST_F(Panel, OnAFullHdScreenTheColumnsFitUnlessALayoutWasSaved) {
    // At a first start every column of the row buttons lies on the screen, with no horizontal
    // scroll bar; widths the user left in the layout file win.
    size = QSize(1920, 1080);
    // The first round starts without a layout file; the second puts a width of 150 into the file
    // and starts a new panel, which must take it over.
    for (const int saved : {0, 150}) {
        if (saved) {
            TFormIni ini;
            ini.loadfile(local + QStringLiteral("QZ20StationPanel.ini"));
            for (int i = 0; i < TMain::gridcolumns; ++i)
                ini.writeinteger(QStringLiteral("Grid1"), QStringLiteral("ColWidth") + QString::number(i), saved);
            ini.updatefile();
            main.reset();
        }
        start();
        ui::Grid* send = main->AdvStringGrid1;
        // In the first round the condition holds at once and only the next line lets the layout
        // settle. In the second the wide columns have to overflow the view before the checks make
        // sense.
        ASSERT_TRUE(waitfor([&] { return send->horizontalScrollBar()->maximum() > 0 || saved == 0; }));
        QApplication::processEvents();
        if (saved) {
            EXPECT_EQ(send->colWidth(1), saved);
            EXPECT_GT(send->horizontalScrollBar()->maximum(), 0);
            continue;
        }
        for (int g = 0; g < 2; ++g) {
            int total = 0;
            for (int c = 0; c < TMain::gridcolumns; ++c) total += main->grid(g)->colWidth(c);
            // The sum must match exactly: a smaller one leaves a gap at the right, a larger one
            // brings the scroll bar.
            EXPECT_EQ(total, main->grid(g)->viewport()->width()) << g;
            EXPECT_EQ(main->grid(g)->horizontalScrollBar()->maximum(), 0) << g;
        }
        const int open = rowof(0, QStringLiteral("1"));
        const int closed = rowof(0, QStringLiteral("3"));
        ASSERT_GT(open, 0);
        ASSERT_GT(closed, 0);
        const QRect view = send->viewport()->rect();
        // visualRect is in viewport coordinates, so contains also demands that the rows are
        // scrolled into view, which holds because the list stands at its newest end.
        for (const auto& [col, row] : {std::pair{22, open}, {24, closed}, {25, open}, {26, open}}) {
            const QRect cell = send->visualRect(send->model()->index(row, col));
            EXPECT_TRUE(view.contains(cell)) << col;
            EXPECT_GE(cell.width(), main->AdvStringGrid1->defaultRowHeight() - 5) << col;
        }
        // The TAN and the start time's date and time (on two lines) are not cut.
        const QFontMetrics fm(send->font());
        EXPECT_GE(send->colWidth(1), fm.horizontalAdvance(send->cell(1, open)));
        const QString started = send->cell(14, open);
        // The last space separates date and time, which are measured one by one because they stand
        // on two lines. Without a space both parts would be the whole text, hence the check.
        const qsizetype gap = started.lastIndexOf(QLatin1Char(' '));
        ASSERT_GT(gap, 0);
        EXPECT_GE(send->colWidth(14), fm.horizontalAdvance(started.left(gap)));
        EXPECT_GE(send->colWidth(14), fm.horizontalAdvance(started.mid(gap + 1)));
        const char* out = std::getenv("KAVLO_TEST_OUTPUT");
        if (out && QDir().mkpath(QString::fromLocal8Bit(out)))
            main->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/stationpanel_1920.png"));
        main->close();
    }
}

// A data folder changed in the options dialog counts from the next start: the bulk confirm that
// follows sets the flag in the live history of the folder the panel started with, whose records
// the lists show, and leaves the new folder's file alone.
TEST_F(Panel, BulkConfirmAfterADataFolderChangeWritesTheFolderItStartedWith) {
    const QString moved = tmp.mkdir(QStringLiteral("moved"));
    tmp.mkdir(QStringLiteral("moved/CAN-Data"));
    const QByteArray before = kavlo::testing::readFile(data + QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(before.size(), 4 * 108);
    // The same records in the new folder: a write that went there would find them.
    ASSERT_TRUE(QFile::copy(data + QStringLiteral("JobHist20.qzw"), moved + QStringLiteral("JobHist20.qzw")));
    start();

    QStringList boxes;
    int questions = 0;
    // Only Yes/No boxes count as questions; notices are answered with OK. The first question gets
    // Yes and the second No, which selects the bulk confirm for all jobs.
    ui::setMessageBoxHook([&](const ui::MessageBoxRequest& r) {
        boxes << r.text;
        if (r.buttons != ui::Buttons::YesNo) return int(ui::IDOK);
        return ++questions == 1 ? int(ui::IDYES) : int(ui::IDNO);  // all jobs
    });
    inoptions = [&] {
        options.ButtonedEdit1->setText(moved);
        options.Button1Click();
    };
    // Sends the key through the window instead of calling the handler. The call returns after the
    // modal dialog has closed, so its results can be checked at once.
    QTest::keyClick(main->windowHandle(), Qt::Key_F12);
    ASSERT_EQ(optionsshown, 1);
    ASSERT_EQ(options.getoptions().directories.datadir, moved);
    EXPECT_TRUE(boxes.contains(QStringLiteral("Please restart This Application!"))) << boxes.join(u'|').toStdString();

    QTest::keyClick(main->windowHandle(), Qt::Key_F11, Qt::ShiftModifier);
    ASSERT_EQ(questions, 2);
    // The flags are set later, by the scan, and this box reports the end of that work. Reading the
    // history file earlier could find it unchanged or half done.
    ASSERT_TRUE(waitfor([&] { return boxes.contains(QStringLiteral("Shift+F11 Done!")); })) << boxes.join(u'|').toStdString();

    // Records 1 to 3 are listed; record 0 is another station's.
    const QByteArray after = kavlo::testing::readFile(data + QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < 4; ++i) {
        transport was, now;
        std::memcpy(&was, before.constData() + i * 108, 108);
        std::memcpy(&now, after.constData() + i * 108, 108);
        // Only bit 0x10 may be added and every other flag must stay: 0x00, 0x05 and 0x01 become
        // 0x10, 0x15 and 0x11.
        EXPECT_EQ(now.flags, i == 0 ? was.flags : std::uint16_t(was.flags | 0x10)) << i;
    }
    EXPECT_EQ(kavlo::testing::readFile(moved + QStringLiteral("JobHist20.qzw")), before);
}

namespace {

class PanelWithPassword : public Panel {
protected:
    // The constructor runs before SetUp, which writes the password into the ini file only if this
    // member is not empty.
    PanelWithPassword() { password = QStringLiteral("s3cret"); }
};

}  // namespace

TEST_F(PanelWithPassword, GuardsTheBulkConfirmAndTheOptions) {
    start();
    int boxes = 0;
    ui::setMessageBoxHook([&](const ui::MessageBoxRequest&) { return ++boxes, ui::IDNO; });
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* typed;  // null: Cancel
        bool passes;
    } cases[] = {
        {Qt::Key_F11, Qt::ShiftModifier, nullptr, false},
        {Qt::Key_F11, Qt::ShiftModifier, "wrong", false},
        {Qt::Key_F11, Qt::ShiftModifier, "s3cret", true},
        {Qt::Key_F12, Qt::NoModifier, "S3CRET", false},
        {Qt::Key_F12, Qt::NoModifier, "s3cret", true},
    };
    for (const auto& c : cases) {
        boxes = 0;
        const int shown = optionsshown;
        // FormKeyDown blocks in the password dialog, so the answer is scheduled beforehand and
        // arrives from the dialog's own event loop. The text has to be set before done ends the
        // dialog.
        QTimer::singleShot(50, [&c] {
            if (c.typed) {
                PasswordDlg->Password->setText(QString::fromLatin1(c.typed));
                PasswordDlg->done(TPasswordDlg::mrOk);
            } else {
                PasswordDlg->done(TPasswordDlg::mrCancel);
            }
        });
        int key = c.key;
        main->FormKeyDown(key, c.mods);
        // A passed password shows itself differently for the two keys: F12 opens the options
        // dialog, Shift+F11 asks its first question, which the hook answers with No.
        const bool passed = c.key == Qt::Key_F12 ? optionsshown > shown : boxes > 0;
        EXPECT_EQ(passed, c.passes) << (c.typed ? c.typed : "cancel");
        // The typed text must be gone after every outcome, also after a wrong password or Cancel,
        // so the next prompt starts empty.
        EXPECT_TRUE(PasswordDlg->Password->text().isEmpty());
    }
}
