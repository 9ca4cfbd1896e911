// The viewer with its zone and device grids, the device state dialog and the service dialog, in one
// process, over status files and a send queue in the data folder: what the grids show, the device a
// click opens and keeps, slot cancel, maintenance echo, the service buttons and their feedback.
// With KAVLO_SCREENSHOT_DIR set, the windows are also saved there as PNGs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <cstring>

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "history/tests/StatusFixture.h"
#include "history/tests/TestRecords.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30Setup.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TextFits.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

testing::InProcessInstallation& inst() { return testing::inProcessInstallation(); }
// Forces the shared installation to be set up at program start, ahead of the first test, instead
// of at the first use inside a fixture.
[[maybe_unused]] const bool kInstalled = (inst(), true);

using tests::T;

// Does nothing unless the variable is set, so normal runs write no files. Pending events are
// processed first so that the picture shows the finished layout. The result of saving is not
// checked and cannot fail a test.
void screenshot(QWidget* w, const QString& name) {
    const QByteArray dir = qgetenv("KAVLO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QCoreApplication::processEvents();
    w->grab().save(QString::fromLocal8Bit(dir) + u'/' + name + QStringLiteral(".png"));
}

// Each test first writes its status records through `fe`, then calls `start()` to build the
// program on the same data folder, then `tick()` to make the grids read them. A send queue is
// created before `start()` where the test needs one.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        inst().reset();
        QFile::copy(testing::programDir() + QStringLiteral("qz3xlanguage.qzw"), inst().ini + QStringLiteral("qz3xlanguage.qzw"));
        QFile::copy(testing::sampleInstallationFolder() + QStringLiteral("QZ2XSystemSetup.qzw"),
                    inst().data + QStringLiteral("QZ2XSystemSetup.qzw"));
        // Answers every message box with OK and keeps its text, so that no test waits for a user.
        // The hook that was there before is kept for TearDown.
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
        properties& p = TSettings::instance().current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = inst().data;
        // All controllers are switched off first, then the first entry alone is pointed at this
        // machine.
        testing::setNoControllers(p);
        p.cc[1].adresse = QStringLiteral("127.0.0.1");
        p.cc[1].port = 1;
        p.cc[1].active = true;
        fe.init(inst().data, 1);
        ASSERT_EQ(fe.createstatusfiles(), 0);
        testing::TransportFileBuilder b;
        b.add(tests::head(0x03000001, 46000.5));
        ASSERT_TRUE(b.write(inst().data + QStringLiteral("JobHist20.qzw")));
    }
    void TearDown() override {
        // The program goes first, while `fe` and the hook still exist. The hook refers to this
        // fixture and therefore must be replaced before the fixture is destroyed.
        program.reset();
        fe.shutdown();
        ui::setMessageBoxHook(m_hook);
    }
    // The settings are written to disk before the program is built, so `swcancel` has to be given
    // here; changing it afterwards is not covered by these tests.
    void start(bool swcancel = false) {
        TSettings::instance().current().swcancel = swcancel;
        ASSERT_TRUE(TSettings::instance().writesettings());
        program = std::make_unique<QZ3xHistoryProgram>();
        Main->resize(1300, 700);
        Main->show();
        // The timer has to be seen running before it is stopped: stopping it too early would let
        // startup turn it on later, and updates would then come between the steps of a test.
        ASSERT_TRUE(waitUntil([] { return Main->UpdateTimer.isActive(); }));
        Main->UpdateTimer.stop();  // the test drives the ticks
        Main->Splitter1->setSizes({900, 400});
    }
    // Runs one update directly and then the events it caused, so that the checks after it see
    // grids and dialogs in their new state.
    void tick() {
        Main->UpdateTimerTimer();
        QCoreApplication::processEvents();
    }
    void zone(int z, std::uint8_t state, std::uint8_t second = 0, std::uint8_t err = 0, std::uint8_t alarm = 0) {
        tests::writezone(fe, z, state, second, err, alarm);
    }
    // Writes the record and also returns it, so that a test can fill in more fields and write it
    // again under the same address. `b3` becomes the status byte: 0x21 sets bits 0 and 5.
    qzstatus device(std::uint16_t a, std::uint8_t b3, std::uint8_t maintenance = 0) {
        return tests::writedevice(fe, a, b3, 0, 0, maintenance);
    }
    // Creates the empty queue file, or empties an existing one. Without it commands are refused,
    // which some tests bring about by removing the file again.
    QString sendqueue() {
        const QString path = inst().data + QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    std::vector<canmsg20> queued(const QString& path) const {
        const QByteArray bytes = testing::readFile(path);
        std::vector<canmsg20> r(std::size_t(bytes.size()) / sizeof(canmsg20));
        if (!r.empty()) std::memcpy(r.data(), bytes.constData(), r.size() * sizeof(canmsg20));
        return r;
    }
    // The row of a device changes when others appear or drop out, so tests look it up by address
    // each time. 0 means not found, since row 0 is the header.
    int rowof(std::uint16_t a) const {
        for (int r = 1; r < Main->AdvStringGrid3->rowCount(); ++r)
            if (Main->statusgrids().rowaddress(r) == a) return r;
        return 0;
    }
    // A sample installation with zones 3 and 5: station S1 (0x0301, busy), S2 (0x0302, manual),
    // the diverter W0 (0x0380), the dial station S12 (0x030C) in zone 3.
    void sample() {
        zone(3, 5, 2, 5, 3);
        zone(5, 1);
        qzstatus s = device(0x0301, 0x21);
        // Slot 0 is in use, slot 1 is cleared by the 0xFF in its top byte although it has a time,
        // and slot 2 is in use again. The slot tests rely on this gap between two active slots.
        s.carrier[0] = 0x000302;
        s.placetime[0] = 46000.25;
        s.carrier[1] = 0xFF000101;
        s.placetime[1] = 46000.3;
        s.carrier[2] = 0x000201;
        s.placetime[2] = 46000.35;
        s.tubeswitch = 0x0500;  // inputs A and C
        s.zoneflags = 0x0003;   // markers 0 and 1
        s.drive[0].pos = 0x82;
        fe.writestatus(s);
        device(0x0302, 0x02, 2);
        qzstatus w = device(0x0380, 0x01);
        w.drive[1].pos = 1;
        fe.writestatus(w);
        qzstatus dial = device(0x030C, 0x40);
        dial.drive[0].pos = 5;
        fe.writestatus(dial);
    }

    WindowPresence mainprogram{TSettings::kMainCaption};
    TQZFE fe;
    std::unique_ptr<QZ3xHistoryProgram> program;
    QStringList messages;
    ui::MessageBoxHook m_hook;
};

TEST_F(Dialogs, GridsShowTheLiveZonesAndDevices) {
    sample();
    start();
    tick();
    ui::Grid* zones = Main->AdvStringGrid2;
    EXPECT_EQ(zones->cell(0, 0), T(111));
    // A zone's number is its row. Zone 4 has no status here, so its row keeps its place with
    // height 0 instead of being removed.
    EXPECT_EQ(zones->rowHeight(3), HistStatusGrids::RowHeight);
    EXPECT_EQ(zones->rowHeight(4), 0);
    EXPECT_EQ(zones->cell(1, 3), T(181));
    EXPECT_EQ(zones->cell(2, 3), T(212) + QStringLiteral(" - Err#5 - Alarm#3"));
    EXPECT_EQ(zones->cell(1, 5), T(180));
    ui::Grid* devices = Main->AdvStringGrid3;
    EXPECT_EQ(devices->cell(0, 0), T(117));
    const int s1 = rowof(0x0301);
    ASSERT_GT(s1, 0);
    qzdevice dev{};
    ASSERT_TRUE(kavlo::Setup->getdevice(0x0301, dev));
    EXPECT_EQ(devices->cell(0, s1), TQZ3xBasic::meddevstring(dev));  // named from the setup
    // Status 0x21 has bits 0 and 5 set, and each contributes one text with a semicolon behind it.
    EXPECT_EQ(devices->cell(1, s1), QStringLiteral(" ") + T(205) + QStringLiteral("; ") + T(207) + QStringLiteral("; "));
    screenshot(Main, QStringLiteral("viewer"));

    // A click on a zone row lists its events.
    Main->AdvStringGrid2ClickCell(3);
    EXPECT_TRUE(Main->CheckBox5->isChecked());
}

TEST_F(Dialogs, AClickOpensTheDeviceAndTheDialogStaysOnItWhenRowsMove) {
    sample();
    start();
    tick();
    const int row = rowof(0x0380);
    // At least one device must stand above the diverter; otherwise nothing could move up when the
    // station disappears later on.
    ASSERT_GT(row, 1);
    Main->AdvStringGrid3ClickCell(row);
    ASSERT_TRUE(GfxStatus->isVisible());
    EXPECT_EQ(GfxStatus->currentaddress(), 0x0380);
    EXPECT_EQ(GfxStatus->currentzonestate(), 5);
    qzdevice w{};
    ASSERT_TRUE(kavlo::Setup->getdevice(0x0380, w));
    EXPECT_EQ(GfxStatus->windowTitle(), T(420) + TQZ3xBasic::meddevstring(w));
    // The parts grid has its header and a single row, because a diverter has only part 1.
    EXPECT_EQ(GfxStatus->GroupBox1->title(), TQZ3xBasic::meddevstring(w) + QStringLiteral(":  "));
    // The diverter's part 1 in the parts grid.
    EXPECT_EQ(GfxStatus->AdvStringGrid2->rowCount(), 2);
    EXPECT_EQ(GfxStatus->AdvStringGrid2->cell(0, 1), QStringLiteral("1"));
    EXPECT_EQ(GfxStatus->AdvStringGrid2->cell(1, 1), QStringLiteral(" 1"));
    EXPECT_EQ(GfxStatus->AdvStringGrid2->cell(1, 0), T(431));
    // The service dialog gets every device the state dialog shows.
    EXPECT_EQ(GfxPurge->device().devnr, 0x0380);

    // S1 drops out: the rows move up, the dialog keeps the diverter.
    qzstatus gone{};
    gone.index = 0x0301;
    fe.writestatus(gone);
    tick();
    EXPECT_EQ(rowof(0x0380), row - 1);
    // The dialog holds on to the address and not to the row number. By row it would now show
    // whichever device moved into the old place, and the service buttons would act on that one.
    EXPECT_EQ(GfxStatus->currentaddress(), 0x0380);
    EXPECT_EQ(GfxPurge->device().devnr, 0x0380);
}

TEST_F(Dialogs, SlotListAndCancel) {
    sample();
    const QString queue = sendqueue();
    // With `swcancel` on, column 1 is 25 wide and carries the buttons; with it off the width is 0.
    start(true);
    tick();
    Main->AdvStringGrid3ClickCell(rowof(0x0301));
    ui::Grid* list = GfxStatus->AdvStringGrid3;
    GfxStatus->PageControl1->setCurrentIndex(2);
    EXPECT_EQ(list->colWidth(1), 25);
    // One header and 32 slots, so grid row r belongs to slot r - 1. The button in row 3 therefore
    // cancels slot 2.
    EXPECT_EQ(list->rowCount(), 33);
    EXPECT_TRUE(list->hasButton(1, 3));
    EXPECT_EQ(list->cell(2, 1), QStringLiteral("302"));
    EXPECT_EQ(list->cell(3, 1), kavlo::Setup->getdestname(0x302));
    EXPECT_GT(list->rowHeight(1), 0);
    // The row of a cleared slot is filled but has height 0: its text can be read from the cell,
    // though it is not seen.
    EXPECT_EQ(list->rowHeight(2), 0);  // cleared slot
    EXPECT_EQ(list->cell(4, 2), T(450));
    EXPECT_GT(list->rowHeight(3), 0);
    EXPECT_EQ(list->rowHeight(4), 0);  // no time
    screenshot(GfxStatus, QStringLiteral("state-slots"));

    // View the sent list, then back: the row numbers of column 0 were the list's.
    GfxStatus->RadioButton3MouseDown(GfxStatus->RadioButton2);
    tick();
    EXPECT_EQ(list->colWidth(1), 0);
    EXPECT_EQ(list->cell(0, 0), T(451));
    GfxStatus->RadioButton3MouseDown(GfxStatus->RadioButton1);
    tick();
    // The transport lists use the same grid and overwrite column 0 with their own row numbers, so
    // coming back to the slots has to write the slot numbers and the buttons again.
    EXPECT_EQ(list->cell(0, 3), QStringLiteral("2"));
    EXPECT_TRUE(list->hasButton(1, 32));

    // The three clicks leave one record. A button is checked against the slot's present contents,
    // and a cleared or empty slot sends nothing.
    GfxStatus->AdvStringGrid3ButtonClick(1, 3);  // slot 2
    GfxStatus->AdvStringGrid3ButtonClick(1, 2);  // cleared: nothing
    GfxStatus->AdvStringGrid3ButtonClick(1, 4);  // no slot: nothing
    std::vector<canmsg20> q = queued(queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].zone, 3);
    EXPECT_EQ(q[0].dest, 1);
    EXPECT_EQ(q[0].command, 70);
    EXPECT_EQ(q[0].len, 4);
    EXPECT_EQ(q[0].data[0], 11);
    EXPECT_EQ(q[0].data[2], 1);
    // The data reads 11, 0, 1, 2: byte 2 is the device number from 0x0301, and the last byte is
    // the slot.
    EXPECT_EQ(q[0].data[3], 2);

    // Without a send queue the cancel says so.
    QFile::remove(queue);
    // Row 1 is slot 0, which is in use, so the missing queue file is the only reason for the
    // failure.
    GfxStatus->AdvStringGrid3ButtonClick(1, 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], T(1801));
}

TEST_F(Dialogs, WithoutSwcancelNoCancelColumn) {
    sample();
    const QString queue = sendqueue();
    start(false);
    tick();
    Main->AdvStringGrid3ClickCell(rowof(0x0301));
    EXPECT_EQ(GfxStatus->AdvStringGrid3->colWidth(1), 0);
    // Slot 0 is in use and could be cancelled, yet nothing is queued: the setting blocks the
    // command itself and does not merely hide the column.
    GfxStatus->AdvStringGrid3ButtonClick(1, 1);
    EXPECT_TRUE(queued(queue).empty());
}

// Showing a device sets the check box from its status, and that change sends command 92 even
// though nobody clicked the box.
TEST_F(Dialogs, MaintenanceStateIsEchoedOnEveryChange) {
    sample();
    const QString queue = sendqueue();
    start();
    tick();
    EXPECT_FALSE(GfxStatus->CheckBox1->isEnabled());
    Main->AdvStringGrid3ClickCell(rowof(0x0302));  // in maintenance
    EXPECT_TRUE(GfxStatus->CheckBox1->isChecked());
    Main->AdvStringGrid3ClickCell(rowof(0x0301));
    EXPECT_FALSE(GfxStatus->CheckBox1->isChecked());
    const std::vector<canmsg20> q = queued(queue);
    // Only the last two records are examined, so further commands queued before them do no harm.
    ASSERT_GE(q.size(), 2u);
    const canmsg20& on = q[q.size() - 2];
    const canmsg20& off = q.back();
    EXPECT_EQ(on.command, 92);
    EXPECT_EQ(on.dest, 0);
    EXPECT_EQ(on.data[1], 3);
    EXPECT_EQ(on.data[2], 2);
    EXPECT_EQ(on.data[3], 2);
    EXPECT_EQ(off.command, 92);
    // The box goes off because the next device is not in maintenance, so the command carries the
    // address of that device, 0x0301, and not that of 0x0302, which was shown before.
    EXPECT_EQ(off.data[2], 1);  // for the second device
    EXPECT_EQ(off.data[3], 0);
}

TEST_F(Dialogs, ServiceButtonsAndTheirFeedback) {
    sample();
    const QString queue = sendqueue();
    start();
    tick();
    Main->AdvStringGrid3ClickCell(rowof(0x0301));
    TGfxPurge* p = GfxPurge;
    EXPECT_EQ(p->Button1->text(), T(992));
    EXPECT_EQ(p->Button5->text(), T(458));
    EXPECT_FALSE(p->Button5->isEnabled());  // zone state 5
    // The click and the closing are queued before the dialog opens, so that they run in the event
    // loop of the open dialog. Without them the call below would keep waiting for a user.
    QTimer::singleShot(0, [p] {
        p->Button3->click();
        screenshot(p, QStringLiteral("service"));
        p->close();
    });
    GfxStatus->Button1Click();
    // A command that reached the queue is answered with a line of 67 arrows; a refused one gives a
    // text instead and leaves the timer stopped.
    EXPECT_EQ(p->Label1->text(), QString(67, u'>'));
    std::vector<canmsg20> q = queued(queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].command, 90);
    EXPECT_EQ(q[0].data[2], 1);

    // Button 5 is enabled in zone state 4 and disabled in state 5. The open device must pick up
    // the new state with the tick, without another click on its row.
    zone(3, 4);
    tick();
    EXPECT_TRUE(p->Button5->isEnabled());
    p->Button5->click();
    q = queued(queue);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].dest, 1);
    EXPECT_EQ(q[1].command, 13);

    // In state 4 button 4 has commands to send, so the error text can only come from the missing
    // queue file.
    QFile::remove(queue);
    p->Button4->click();
    EXPECT_EQ(p->Label1->text(), T(1800));
    EXPECT_FALSE(p->Timer1.isActive());
}

TEST_F(Dialogs, PicturesOfTheDeviceAndItsParts) {
    sample();
    start();
    tick();
    Main->AdvStringGrid3ClickCell(rowof(0x030C));  // the dial station
    // The picture numbers used for drawing index these lists directly, so each list must have
    // exactly the size its constant promises.
    ASSERT_EQ(GfxStatus->ImageList1.size(), std::size_t(gfx::PartPictures));
    ASSERT_EQ(GfxStatus->ImageList2.size(), std::size_t(gfx::DevicePictures));
    ASSERT_EQ(GfxStatus->ImageList3.size(), std::size_t(gfx::LampPictures));
    // `isVisibleTo` asks whether the image would show if its page did, so the check does not
    // depend on which tab is in front.
    EXPECT_TRUE(GfxStatus->Images[0]->isVisibleTo(GfxStatus->TabSheet1));
    EXPECT_EQ(GfxStatus->Images[0]->pos(), QPoint(220, 80));
    EXPECT_FALSE(GfxStatus->Image1->pixmap().isNull());
    screenshot(GfxStatus, QStringLiteral("state-dial"));

    Main->AdvStringGrid3ClickCell(rowof(0x0301));
    GfxStatus->PageControl1->setCurrentIndex(1);
    // Inputs A and C, markers 0 and 1.
    EXPECT_TRUE(GfxStatus->Lamps[8]->isVisibleTo(GfxStatus->TabSheet2));
    // Input A is on, so lamp 8 shows in place of lamp 0. B is off and shows lamp 1, while C is on
    // and shows lamp 10.
    EXPECT_FALSE(GfxStatus->Lamps[0]->isVisibleTo(GfxStatus->TabSheet2));
    EXPECT_TRUE(GfxStatus->Lamps[1]->isVisibleTo(GfxStatus->TabSheet2));
    EXPECT_TRUE(GfxStatus->Lamps[10]->isVisibleTo(GfxStatus->TabSheet2));
    EXPECT_TRUE(GfxStatus->Lamps[26]->isVisibleTo(GfxStatus->TabSheet2));
    EXPECT_TRUE(GfxStatus->Lamps[18]->isVisibleTo(GfxStatus->TabSheet2));
    screenshot(GfxStatus, QStringLiteral("state-lamps"));
    GfxStatus->PageControl1->setCurrentIndex(0);
    screenshot(GfxStatus, QStringLiteral("state-station"));
}

// The state lines show whole in English and German: the zone's longest mode line (night mode,
// locked, with records) and a station with every error bit.
TEST_F(Dialogs, StateTextsShowWholeInEveryLanguage) {
    sample();
    start();
    qzdevice zonedev{};
    zonedev.devnr = 0x0300;
    zonedev.typ = 4;
    qzstatus zone = device(0x0300, 0x81);
    // Byte 75 is the high byte of `zoneflags`; it is written directly to leave the low byte as it
    // was.
    reinterpret_cast<std::uint8_t*>(&zone)[75] = 1;
    qzdevice station{};
    ASSERT_TRUE(kavlo::Setup->getdevice(0x0301, station));
    qzstatus faults = device(0x0301, 0x21);
    // All bits set gives every row of the error column its text, so that none of them goes
    // unmeasured.
    faults.status2 = 0xFF;
    faults.errorlevel = 0xFF;
    const qzstatus2 s2{};
    for (const std::uint8_t code : {std::uint8_t(0), std::uint8_t(1)}) {
        TLanguage::setlanguage(code);
        ASSERT_TRUE(TLanguage::isloaded());
        for (const auto& [dev, st] : {std::pair{zonedev, zone}, std::pair{station, faults}}) {
            SCOPED_TRACE(std::to_string(code) + " device " + std::to_string(dev.devnr));
            // The dialog is filled again after each change of language, since the cells hold
            // finished texts. Going through `ShowDeviceState` directly avoids the grids and the
            // status files.
            GfxStatus->ShowDeviceState(true, 5, dev, st, s2);
            ui::Grid* g = GfxStatus->AdvStringGrid1;
            const QFontMetrics fm = g->fontMetrics();
            for (int c = 0; c < 2; ++c)
                for (int r = 1; r < g->rowCount(); ++r)
                    EXPECT_TRUE(testing::columnShowsWhole(fm, g->colWidth(c), g->cell(c, r), testing::kGridCellMargins));
            // Widening a column until its text fits is not enough: both together must stay within
            // the grid, or part of the second would be cut off.
            EXPECT_LE(g->colWidth(0) + g->colWidth(1), g->width());
        }
        screenshot(GfxStatus, QStringLiteral("state-zone-") + QString::number(code));
    }
    // The language belongs to the whole process and not to this fixture, so it is set back to the
    // first one.
    TLanguage::setlanguage(0);
}

}  // namespace
}  // namespace kavlo::history
