// The options dialog on a real Vodor2A.ini: OK's folder check, sorts and list rules, Cancel, the
// language change, the password asked before the dialog opens, and a picture of the dialog.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>

#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30SettingsForm.h"
#include "stationpanel/QZ20Language.h"
#include "stationpanel/tests/OptionsFile.h"
#include "stationpanel/StationPanel20OptionsForm.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using Table = kavlo::TLanguage;
namespace ui = kavlo::ui;

namespace {

// Runs the options dialog alone, without the panel's main form. Tests fill the controls, call the
// button handlers directly, and then compare getoptions() with the text of the ini file.
class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to point into the temporary folder before the dialog is built and loads
        // its options, or the test would work on the machine's real settings.
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        Table::reset();
        // The language table is static and shared by the tests, so it is reset first and then
        // pointed at the program's folder, where the shipped file lies.
        PanelLanguageDir();
        // Message boxes are collected and answered with OK, as a real one would block the test.
        // The previous hook is kept and put back in TearDown after the form is gone.
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
        form = std::make_unique<TOptions>(ini);
        form->initoptions();
        data = tmp.mkdir(QStringLiteral("data"));
    }
    void TearDown() override {
        form.reset();
        ui::setMessageBoxHook(m_hook);
        Table::reset();
    }
    static void PanelLanguageDir() { kavlo::panel::TLanguage::setdir(kavlo::testing::programDir()); }
    QString inifile() const { return testfiles::optionsfile(*form); }
    QString initext() const { return testfiles::readoptions(*form); }
    void writeini(const QString& text) { ASSERT_TRUE(testfiles::writeoptions(*form, text)); }
    // Opens the dialog modelessly, as the first activation does.
    void open() {
        form->show();
        // Lets the pending window events run, so the controls are filled before a test starts to
        // edit them.
        QCoreApplication::processEvents();
    }

    EnvGuard env{"PUBLIC"};
    TempDir tmp;
    TFormIni ini;
    std::unique_ptr<TOptions> form;
    QString data;
    QStringList messages;
    ui::MessageBoxHook m_hook;
};

}  // namespace

// Tries a relative and an absolute folder that do not exist. A refused OK must leave no trace: no
// ini file, the old station name still in the options, and the dialog still open for a correction.
TEST_F(Dialog, OkWithoutAnExistingFolderShowsText55AndSavesNothing) {
    open();
    for (const QString& folder : {QStringLiteral("none"), tmp.path() + QStringLiteral("missing/")}) {
        messages.clear();
        form->ButtonedEdit1->setText(folder);
        form->Edit3->setText(QStringLiteral("changed"));
        form->Button1Click();
        EXPECT_EQ(messages, QStringList{Table::gettext(55)}) << folder.toStdString();
        EXPECT_FALSE(QFile::exists(inifile()));
        EXPECT_EQ(form->getoptions().statname, QStringLiteral(" - "));
        EXPECT_TRUE(form->isVisible());
    }
    // Without this, a missing language file would let the comparison above pass with two empty
    // texts.
    ASSERT_FALSE(Table::gettext(55).isEmpty());
}

TEST_F(Dialog, OkSortsTakesTheListsAndSaves) {
    open();
    form->ButtonedEdit1->setText(data.chopped(1));  // without its separator: the folder gains one
    form->Edit3->setText(QStringLiteral("Ward <3>"));
    for (int r = 0; r < 511; ++r) form->AdvStringGrid1->setCell(0, r, QString());
    // Sorted as decimal numbers, taken as hexadecimal ones: "1A" is no decimal number and goes last.
    const QStringList dests = {QStringLiteral("20"), QStringLiteral("1A"), QString(), QStringLiteral("3"),
                               QStringLiteral("FFFFFFFF"), QStringLiteral("zz"), QStringLiteral("10")};
    // The entries start at row 40 with a gap among them, so the sort has to bring them to the top
    // and the empty cells below them.
    for (int r = 0; r < dests.size(); ++r) form->AdvStringGrid1->setCell(0, r + 40, dests[r]);

    ui::Grid* g = form->AdvStringGrid2;
    const struct {
        const char *zone, *dev;
        bool bit0, bit7;
    } rows[] = {
        {"3", "255", true, false},  // device above 254: dropped
        {"2", "", true, true},      // empty device: dropped
        {"", "7", false, true},     // empty zone: to the bottom, dropped
        {"1", "9", false, true},
        {"1", "4", true, false},
        {"0", "254", true, true},
    };
    // Row 0 holds the headers, so the 128 device rows are 1 to 128. Both keys are emptied so that
    // no earlier entry mixes with the test's rows.
    for (int r = 1; r < 129; ++r) {
        g->setCell(0, r, QString());
        g->setCell(1, r, QString());
    }
    for (int i = 0; i < int(std::size(rows)); ++i) {
        g->setCell(0, i + 1, QLatin1String(rows[i].zone));
        g->setCell(1, i + 1, QLatin1String(rows[i].dev));
        g->setCheckBoxState(2, i + 1, rows[i].bit0);
        g->setCheckBoxState(3, i + 1, rows[i].bit7);
    }
    form->AdvStringGrid3->setCheckBoxState(2, 4, false);  // column 3 of "Arrived"
    form->CheckBox1->setChecked(true);
    form->Edit5->setText(QStringLiteral("many"));
    form->LabeledEdit3->setText(QStringLiteral("12"));
    form->Button1Click();

    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(form->isVisible());
    const paneloptions o = form->getoptions();
    EXPECT_EQ(o.directories.datadir, data);
    EXPECT_EQ(o.statname, QStringLiteral("Ward <3>"));
    // Sorted as decimals the order is 3, 10, 20, and the cells are then read as hexadecimal,
    // giving 0x3, 0x10, 0x20. 1A follows, and -1 ends the list.
    const std::int32_t wantdest[] = {0x3, 0x10, 0x20, 0x1A, -1};
    for (std::size_t i = 0; i < std::size(wantdest); ++i) EXPECT_EQ(o.destinations[i], wantdest[i]) << i;
    // The selection sort is not stable: sorting by zone after the device sort puts 1/9 before 1/4.
    const errordev wantdev[] = {{0x00FE, 0x81}, {0x0109, 0x80}, {0x0104, 0x01}, {0xFFFF, 0}};
    for (std::size_t i = 0; i < std::size(wantdev); ++i) {
        EXPECT_EQ(o.localerrordevs[i].address, wantdev[i].address) << i;
        if (wantdev[i].address != 0xFFFF) {
            EXPECT_EQ(o.localerrordevs[i].mask, wantdev[i].mask) << i;
        }
    }
    // The grid shows the sorted rows; the row with the empty zone sits below the numbered ones.
    EXPECT_EQ(g->cell(0, 1), QStringLiteral("0"));
    EXPECT_TRUE(g->checkBoxState(3, 1));
    // Grid column 2 is list 1 and grid row 4 is list column 3, since row 0 is the header. The same
    // column of the other list must stay shown.
    EXPECT_FALSE(o.showcolumn(1, 3));
    EXPECT_TRUE(o.showcolumn(0, 3));
    EXPECT_TRUE(o.extconfirm);
    // The field held the word "many"; text that is no number ends up as 48.
    EXPECT_EQ(o.autoconfirmtime, 48);
    EXPECT_EQ(o.messeoffset, 12);

    const QString text = initext();
    EXPECT_TRUE(text.contains(QStringLiteral("Datafolder=") + data));
    EXPECT_TRUE(text.contains(QStringLiteral("dest4=0xFFFFFFFF")));
    // A device entry is stored with the address in the upper 16 bits and the mask in the lower
    // ones, so the end entry reads FFFF 0000.
    EXPECT_TRUE(text.contains(QStringLiteral("dev3=0xFFFF0000")));
    EXPECT_TRUE(text.contains(QStringLiteral("messeoffset=12")));
}

TEST_F(Dialog, SortgridOrdersByUnsignedDecimalAndMovesCheckBoxes) {
    ui::Grid g;
    g.setColCount(2);
    g.setRowCount(7);
    g.setFixedRows(1);
    const QStringList keys = {QStringLiteral("head"), QStringLiteral("-1"), QStringLiteral("30"), QString(),
                              QStringLiteral("4"), QStringLiteral("x"), QStringLiteral("0")};
    for (int r = 0; r < keys.size(); ++r) {
        g.setCell(0, r, keys[r]);
        // Just one box is ticked, so the checks below can tell that it moved along with its row
        // and left no copy behind.
        if (r) g.addCheckBox(1, r, keys[r] == QStringLiteral("30"));
    }
    TOptions::sortgrid(&g, 0, 1);
    EXPECT_EQ(g.cell(0, 0), QStringLiteral("head"));
    EXPECT_EQ(g.cell(0, 1), QStringLiteral("0"));
    EXPECT_EQ(g.cell(0, 2), QStringLiteral("4"));
    EXPECT_EQ(g.cell(0, 3), QStringLiteral("30"));
    EXPECT_TRUE(g.checkBoxState(1, 3));
    for (int r = 1; r < 7; ++r)
        if (r != 3) {
            EXPECT_FALSE(g.checkBoxState(1, r)) << r;
        }
    // The order among the keys that are no unsigned decimals is not fixed, so they are sorted here
    // before comparing; only their place below the numbers counts.
    QStringList last;
    for (int r = 4; r < 7; ++r) last << g.cell(0, r);
    last.sort();
    EXPECT_EQ(last, (QStringList{QString(), QStringLiteral("-1"), QStringLiteral("x")}));

    TOptions::sortgrid(&g, 5, 1);  // no such column: nothing happens
    EXPECT_EQ(g.cell(0, 1), QStringLiteral("0"));
}

TEST_F(Dialog, FullListsStayInTheirSlots) {
    QString text = QStringLiteral("[Program]\r\nDatafolder=%1\r\n[Destinations]\r\n").arg(data);
    // Fills every slot with i + 1, so dest510 is 0x1FF and dest511 is 0x200. The last slot is
    // reserved for the end entry, and saving must replace 0x200 there with -1.
    for (int i = 0; i < 512; ++i) text += QStringLiteral("dest%1=0x%2\r\n").arg(i).arg(i + 1, 8, 16, QLatin1Char('0'));
    writeini(text);
    form->loadoptions();
    open();
    EXPECT_EQ(form->AdvStringGrid1->cell(0, 510), QStringLiteral("1FF"));
    // All 128 device rows valid: 128 entries and no end entry beyond the list.
    for (int r = 1; r < 129; ++r) {
        // Zone r with device 1 makes all rows valid and already in order, so slot 127 gets 128 *
        // 256 + 1 = 0x8001. With no slot left, the list ends without an end entry.
        form->AdvStringGrid2->setCell(0, r, QString::number(r));
        form->AdvStringGrid2->setCell(1, r, QStringLiteral("1"));
    }
    form->Button1Click();
    const paneloptions o = form->getoptions();
    EXPECT_EQ(o.destinations[510], 0x1FF);
    EXPECT_EQ(o.destinations[511], -1);
    EXPECT_EQ(o.localerrordevs[127].address, 128 * 256 + 1);
    EXPECT_TRUE(initext().contains(QStringLiteral("dest511=0xFFFFFFFF")));
    EXPECT_TRUE(initext().contains(QStringLiteral("dev127=0x80010000")));
    EXPECT_FALSE(initext().contains(QStringLiteral("dev128")));
}

TEST_F(Dialog, CancelKeepsTheSavedValues) {
    open();
    form->Edit3->setText(QStringLiteral("not saved"));
    form->AdvStringGrid1->setCell(0, 0, QStringLiteral("77"));
    int key = Qt::Key_Escape;
    form->FormKeyDown(key, Qt::NoModifier);
    // The handler sets the key to 0 to mark it as used up.
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(QFile::exists(inifile()));
    // Opening again must fill the controls from the saved options, not from what was typed before
    // Cancel.
    open();
    EXPECT_EQ(form->Edit3->text(), QStringLiteral(" - "));
    EXPECT_EQ(form->AdvStringGrid1->cell(0, 0), QString());
}

TEST_F(Dialog, LanguageChangeRetitlesTheDialog) {
    open();
    Table::setlanguage(0);
    form->settexts();
    const QString english = form->GroupBox4->title();
    // Stands in for the language dialog and leaves the language table as a choice of Deutsch
    // would.
    form->showlanguage = [] {
        Table::setloaded(false);  // the dialog's activation
        Table::setcurrentcode(1);
        Table::loadtexts(1);
    };
    form->Button3Click();
    EXPECT_TRUE(form->Timer1.isActive());
    EXPECT_EQ(form->Timer1.interval(), 200);
    // The button only starts the timer, and the new texts are taken when it fires. The test calls
    // the handler itself instead of waiting 200 ms.
    form->Timer1Timer();
    EXPECT_FALSE(form->Timer1.isActive());
    EXPECT_EQ(form->getoptions().language, 1);
    EXPECT_EQ(form->GroupBox4->title(), QStringLiteral("Lokale Fehlermeldungen:"));
    EXPECT_NE(form->GroupBox4->title(), english);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Deutsch"));
}

TEST_F(Dialog, ACutColumnNameTakesRoomFromTheCheckBoxColumns) {
    open();
    // A text fits if its width in the cell's own font plus 6 pixels is no more than the column's
    // width.
    const auto fits = [](const ui::Grid* g, int c, int r) {
        return QFontMetrics(g->cellFont(c, r)).horizontalAdvance(g->cell(c, r)) + 6 <= g->colWidth(c);
    };
    const auto total = [](const ui::Grid* g) {
        int w = 0;
        for (int c = 0; c < g->colCount(); ++c) w += g->colWidth(c);
        return w;
    };
    ui::Grid* g = form->AdvStringGrid3;
    for (const std::uint8_t code : {std::uint8_t(0), std::uint8_t(1)}) {
        Table::setcurrentcode(code);
        Table::loadtexts(code);
        form->settexts();
        // The table keeps its width inside its box, whatever the language.
        EXPECT_EQ(total(g), 216) << int(code);
        EXPECT_EQ(total(form->AdvStringGrid2), 183) << int(code);
        // In German only the total widths are checked; the fit of every text is demanded for
        // English alone.
        if (code != 0) continue;
        // English: every column name and both headers fit.
        for (int c = 0; c < g->colCount(); ++c)
            for (int r = 0; r < g->rowCount(); ++r)
                EXPECT_TRUE(g->cell(c, r).isEmpty() || fits(g, c, r)) << g->cell(c, r).toStdString();
    }
}

TEST_F(Dialog, APasswordIsAskedBeforeTheDialogOpens) {
    paneloptions o = form->getoptions();
    o.password = QStringLiteral("s3cret");
    form->setoptions(o);
    int asked = 0;
    std::optional<QString> answer;
    form->setprompt([&] {
        ++asked;
        return answer;
    });
    // Cancel, a wrong password and an empty one. In each case ShowModal must return without
    // opening the dialog, so nothing has to close it here.
    for (const std::optional<QString>& a : {std::optional<QString>{}, std::optional<QString>{QStringLiteral("wrong")},
                                            std::optional<QString>{QString()}}) {
        answer = a;
        EXPECT_EQ(form->ShowModal(), QDialog::Rejected);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->Edit2->text(), QString());  // never shown
    }
    EXPECT_EQ(asked, 3);

    answer = QStringLiteral("s3cret");
    // Fires once ShowModal runs its event loop, and checks the open dialog from inside.
    // Button2Click then cancels it; without that the call would not return. The result is Rejected
    // as in the refused cases, so only these inner checks prove that the dialog opened.
    QTimer::singleShot(0, form.get(), [&] {
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->Edit2->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form->Edit2->text(), QStringLiteral("s3cret"));
        form->Button2Click();
    });
    EXPECT_EQ(form->ShowModal(), QDialog::Rejected);
    EXPECT_EQ(asked, 4);

    // Without a password the dialog opens straight away.
    o.password.clear();
    form->setoptions(o);
    QTimer::singleShot(0, form.get(), [&] { form->Button2Click(); });
    form->ShowModal();
    EXPECT_EQ(asked, 4);
}

TEST_F(Dialog, PictureOfTheDialog) {
    paneloptions o = form->getoptions();
    o.directories.datadir = data;
    o.statname = QStringLiteral("Laboratory 2");
    o.destinations[0] = 0x12;
    o.destinations[1] = 0x1A0;
    // Lists shorter than their arrays need an end entry: -1 for the destinations, address 0xFFFF
    // for the devices.
    o.destinations[2] = -1;
    o.localerrordevs[0] = {0x0305, 0x81};
    o.localerrordevs[1] = {0xFFFF, 0};
    o.autoconfirm = true;
    form->setoptions(o);
    open();
    EXPECT_EQ(form->size(), QSize(913, 673));
    EXPECT_FALSE(form->GroupBox10->isVisible());
    // No header of the alarm devices is cut: each word fits its column, on two lines if need be.
    const ui::Grid* devs = form->AdvStringGrid2;
    const QFontMetrics fm(devs->cellFont(2, 0));
    // Wrapping helps only if the header row is high enough for two lines. Then the widest word
    // must fit; otherwise the whole header has to fit on one line.
    const bool twolines = devs->wordWrap() && devs->rowHeight(0) >= 2 * fm.height();
    for (int c = 0; c < 4; ++c) {
        const QString header = devs->cell(c, 0);
        int word = 0;
        for (const QString& w : header.split(QLatin1Char(' '))) word = std::max(word, fm.horizontalAdvance(w));
        EXPECT_GE(devs->colWidth(c), twolines ? word : fm.horizontalAdvance(header)) << header.toStdString();
    }
    const QImage img = form->grab().toImage();
    const QString out = qEnvironmentVariable("KAVLO_TEST_OUTPUT");
    // The picture is saved only when an output folder is named; the layout checks above run in any
    // case.
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        EXPECT_TRUE(img.save(out + QStringLiteral("/panel_options.png")));
    }
}
