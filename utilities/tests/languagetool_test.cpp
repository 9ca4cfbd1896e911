// The language tool's main window on real files: load, save, import, the English propagation with
// its undo, the ini settings, the display previews and the compile, with the file dialogs answered
// by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QScrollBar>
#include <QTest>
#include <deque>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/LanguageFileBuilder.h"
#include "testing/TempDir.h"
#include "testing/TextFits.h"
#include "utilities/Lang30Compile.h"
#include "utilities/LangTool30File.h"
#include "utilities/LangTool30Main.h"

using namespace kavlo;
using namespace kavlo::languagetool;
using kavlo::testing::readFile;
using kavlo::testing::waitUntil;

namespace {

kavlo::testing::InProcessInstallation& inst() {
    return kavlo::testing::inProcessInstallation();
}
// Initialising this constant calls inst() during static initialisation, before main starts any
// test.
[[maybe_unused]] const bool kInstalled = (inst(), true);

// Joins the records in the order given, without filling gaps, so a test can write a file that
// holds just a few numbers and languages.
QByteArray records(const std::vector<langentry>& entries) {
    QByteArray out;
    for (const langentry& e : entries) out.append(reinterpret_cast<const char*>(&e), sizeof e);
    return out;
}

// Glyph 0 (a frame of its outer columns) and 'A' (its leftmost pixel in row 0).
const QByteArray kFont = QByteArray("0000:") + QByteArray(16, 'x').replace("x", "81") + "\n" + "0041:80" +
                         QByteArray(30, '0') + "\n";

// Runs the real window without a person: file dialogs take their results from `answers` and note
// the request in `asked`, message boxes are noted in `messages`. A test calls writeIni() first,
// because the settings decide what start() loads, then start(), and then drives the window through
// its handlers or through mouse and keys.
class ToolWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // inifile() builds its path from inst().ini, so a test must not go on if the reset
        // installation uses another settings folder.
        ASSERT_EQ(inst().reset().inidir, inst().ini);
        folder = tmp.mkdir(QStringLiteral("lang"));
        fontpath = tmp.write(QStringLiteral("unifont.hex"), kFont);
        // Setting a hook returns the one before, which TearDown puts back. Yes/No questions are
        // answered from `yes` at the moment they are asked, so a test can change its answer
        // between two clicks; other boxes get OK.
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return r.buttons == ui::Buttons::YesNo ? int(yes ? ui::IDYES : ui::IDNO) : int(ui::IDOK);
        });
    }
    // Two tests also call this between their cases to get a fresh window, and the framework calls
    // it once more at the end. It must therefore bear being repeated: resetting an empty pointer
    // does nothing. The hook goes last, so a box raised while the windows are destroyed still
    // reaches the test.
    void TearDown() override {
        compile.reset();
        tool.reset();
        ui::setMessageBoxHook(m_hook);
    }

    // The window reads this file at its start and writes it when closed, so a test can prepare the
    // settings before start() and read them back after close().
    QString inifile() const { return inst().ini + QStringLiteral("utilities_languagetool_tests.ini"); }
    // The language is stored unchecked, which lets a test put in codes that the window has to
    // reject.
    void writeIni(bool kavlo, int language) {
        IniFile ini(inifile());
        ini.writeString(QStringLiteral("Programm"), QStringLiteral("directory"), folder);
        ini.writeBool(QStringLiteral("Programm"), QStringLiteral("kavlo"), kavlo);
        ini.writeInteger(QStringLiteral("Programm"), QStringLiteral("language"), language);
        ASSERT_TRUE(ini.save());
    }

    // Builds and shows the tool; the load dialog of the start gets `load` (empty: cancelled).
    void start(const QString& load = {}) {
        tool = std::make_unique<TLanguageTool>();
        // The globals must point to the new objects before the window is shown or a button is
        // clicked, because a test that builds several windows would otherwise leave them at a
        // destroyed one.
        kavlo::languagetool::LanguageTool = tool.get();
        compile = std::make_unique<TLangCompile>();
        LangCompile = compile.get();
        // The path is handed over before the window is shown, so a test that wants another font
        // file has to change `fontpath` before it calls start().
        tool->setfontpath(fontpath);
        tool->setfiledialog([this](bool save, const QString& f, const QString& name) {
            asked << QStringLiteral("%1 %2%3").arg(save ? QStringLiteral("save") : QStringLiteral("open"), f,
                                                   name);
            // An empty queue counts as a cancelled dialog, just like an empty string in it, so an
            // unexpected dialog cannot block the test. It still leaves its trace in `asked`.
            if (answers.empty()) return QString();
            const QString a = answers.front();
            answers.pop_front();
            return a;
        });
        // Takes from the same queue as the window's own dialogs: answers have to be lined up in
        // the order in which the dialogs will appear, whichever object opens them.
        compile->setsavedialog([this](const QString& f, const QString& name) {
            asked << QStringLiteral("compile %1%2").arg(f, name);
            if (answers.empty()) return QString();
            const QString a = answers.front();
            answers.pop_front();
            return a;
        });
        // Goes to the back of the queue, so the queue has to be empty here for the first dialog to
        // receive `load`.
        answers.push_back(load);
        tool->show();
        // 2049 rows are the heading and 2048 texts, so text n stands in row n + 1. Language code c
        // has column c + 2, the location column 1 and the number column 35: German for text 5 is
        // cell(3, 6).
        ASSERT_TRUE(waitUntil([&] { return tool->AdvStringGrid1->rowCount() == 2049; }));
        // With the timer stopped, previews are drawn only when a test calls Timer1Timer() itself,
        // which keeps the number of redraws known.
        tool->Timer1.stop();
    }

    ui::Grid& grid() { return *tool->AdvStringGrid1; }
    ui::Grid& side() { return *tool->AdvStringGrid2; }

    // Types `text` into a cell of a grid as a user does.
    void type(ui::Grid& g, int col, int row, const QString& text) {
        // The cell has to be scrolled into view before its rectangle is taken, or the clicks would
        // miss the viewport. Note the order of arguments: the grid's own calls take column then
        // row, the model's index takes row then column.
        g.setCurrentCell(col, row);
        g.scrollToRow(row);
        const QPoint at = g.visualRect(g.model()->index(row, col)).center();
        QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(g.viewport(), Qt::LeftButton, {}, at);
        auto* edit = g.viewport()->findChild<QLineEdit*>();
        // This ends only type(), not the calling test, which then goes on to fail at its own
        // checks.
        ASSERT_NE(edit, nullptr);
        // Typing replaces the old text only because all of it is selected first; Return then
        // commits the edit.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
        // processEvents() does not run deferred deletions at this loop level. They are forced here
        // so that the next call's findChild() cannot pick up the editor that has just been closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    kavlo::testing::TempDir tmp;
    QString folder;
    QString fontpath;
    // Results for the coming dialogs, first in, first out. An answer whose dialog never opens
    // stays here and goes to the next one.
    std::deque<QString> answers;
    // One line for each dialog: its kind, then the folder and the suggested name joined without a
    // separator, since folders end in one.
    QStringList asked;
    QStringList messages;
    bool yes = true;
    std::unique_ptr<TLanguageTool> tool;
    std::unique_ptr<TLangCompile> compile;
    ui::MessageBoxHook m_hook;
};

TEST_F(ToolWindow, TheShippedFileLoadedAndSavedStaysByteIdentical) {
    writeIni(true, 1);
    const QString shipped = folder + QStringLiteral("qz3xlanguage.qzw");
    ASSERT_TRUE(
        files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"), shipped, false));
    start(shipped);
    // value(0) gives an empty string if no dialog was opened, so the check fails instead of
    // reading past the list.
    EXPECT_EQ(asked.value(0), QStringLiteral("open ") + folder + QStringLiteral("qz3xlanguage.qzw"));
    EXPECT_EQ(grid().cell(2, 12), QStringLiteral("OK"));
    EXPECT_EQ(grid().cell(1, 12), QStringLiteral("QZMsg.Button1"));
    EXPECT_EQ(grid().cell(35, 12), QStringLiteral("11"));
    const QString out = tmp.file(QStringLiteral("saved.qzw"));
    answers.push_back(out);
    tool->Button2Click();
    EXPECT_TRUE(readFile(out) == readFile(shipped));
    // Saving elsewhere moves the current folder to the place of the saved file.
    EXPECT_EQ(tool->currentfolder(), tmp.path());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(ToolWindow, TheSideGridShowsTheLanguageNamesWhole) {
    writeIni(true, 0);
    start();
    // Fills the side grid from row 12 of the main grid. There the languages run downwards, code c
    // in row c + 2, so row 20 below is code 18.
    tool->refreshside(12);
    const QFontMetrics fm = side().fontMetrics();
    for (int r = 0; r < side().rowCount(); ++r) {
        // Rows of height 0 are hidden, and their text need not fit.
        if (side().rowHeight(r) == 0) continue;
        EXPECT_TRUE(kavlo::testing::columnShowsWhole(fm, side().colWidth(0), side().cell(0, r), kavlo::testing::kGridCellMargins));
    }
    EXPECT_EQ(side().cell(0, 18 + 2), QStringLiteral("*Norwegisch"));
}

TEST_F(ToolWindow, SaveWritesEveryRecordWithTheEnglishFallbackAndItsLimits) {
    writeIni(true, 1);
    start();
    const QString out = tmp.file(QStringLiteral("out.qzw"));
    answers.push_back(out);
    tool->Button2Click();
    {
        const auto recs = readlangbytes(readFile(out));
        ASSERT_EQ(recs.size(), 65536u);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            // The grid was never loaded, yet a save must still write all 65536 records, empty but
            // numbered.
            ASSERT_TRUE(recs[i].text.isEmpty() && recs[i].location.isEmpty()) << i;
            ASSERT_EQ(recs[i].nr, i % 2048);
            ASSERT_EQ(recs[i].lang, i / 2048);
        }
    }
    // Text 5: English a single blank; 6: no German; 7: a location of 31 characters.
    grid().setCell(2, 6, QStringLiteral(" "));
    grid().setCell(3, 6, QStringLiteral("Hallo"));
    grid().setCell(2, 7, QStringLiteral("Yes"));
    grid().setCell(4, 7, QStringLiteral("Oui"));
    grid().setCell(1, 8, QString(31, QLatin1Char('L')));
    grid().setCell(2, 8, QString(70, QLatin1Char('e')));
    answers.push_back(out);
    tool->Button2Click();
    const QByteArray bytes = readFile(out);
    // Finds a record by its place alone: the blocks follow the code, the numbers run within a
    // block. German text 6 starts at (1 * 2048 + 6) * 156 = 320424. The copy into a local record
    // avoids reading it at an unsuitable address.
    auto rec = [&](int nr, int lang) {
        langentry e;
        std::memcpy(&e, bytes.constData() + (lang * 2048 + nr) * 156, sizeof e);
        return decoderecord(e);
    };
    for (int lang = 0; lang < 32; ++lang) EXPECT_TRUE(rec(5, lang).text.isEmpty()) << lang;
    // Row 7 has no German text, so the save puts the English one in its place. The French cell was
    // filled and keeps its own, and code 31 falls back like the others.
    EXPECT_EQ(rec(6, 1).text, QStringLiteral("Yes"));
    EXPECT_EQ(rec(6, 2).text, QStringLiteral("Oui"));
    EXPECT_EQ(rec(6, 31).text, QStringLiteral("Yes"));
    // The location belongs to the text, not to one language, so it appears in the record of code 3
    // too, cut from 31 to 30 characters.
    EXPECT_EQ(rec(7, 3).location, QString(30, QLatin1Char('L')));
    EXPECT_EQ(rec(7, 3).text, QString(59, QLatin1Char('e')));
    // After the reload the German cell shows the English text, yellow in the side grid.
    EXPECT_EQ(grid().cell(3, 7), QStringLiteral("Yes"));
    // Selecting a row is what refills the side grid. Yellow marks a text equal to the English one,
    // here German in row 3, while "Oui" in row 4 stays plain.
    tool->AdvStringGrid1SelectCell(2, 7);
    EXPECT_EQ(side().cell(2, 3), QStringLiteral("Yes"));
    EXPECT_EQ(side().cellColor(2, 3), QColor(0xFF, 0xFF, 0x80));
    EXPECT_NE(side().cellColor(2, 4), QColor(0xFF, 0xFF, 0x80));
    EXPECT_EQ(side().cellColor(1, 3), QColor(0x00, 0xB0, 0x00));  // the selected language's marker
}

TEST_F(ToolWindow, AnEnglishEditCarriesUntranslatedEntriesAlongAndUndoTakesItBack) {
    writeIni(true, 1);
    const QString file = folder + QStringLiteral("qz3xlanguage.qzw");
    ASSERT_TRUE(files::writeFileAtomic(
        file, records({encoderecord(3, 0, QStringLiteral("Loc"), QStringLiteral("Old")),
                       encoderecord(3, 1, QStringLiteral("Loc"), QStringLiteral("Old")),
                       encoderecord(3, 2, QStringLiteral("Loc"), QStringLiteral("Vieux"))})));
    start(file);
    tool->AdvStringGrid1SelectCell(2, 4);
    type(grid(), 2, 4, QStringLiteral("New"));
    // A translation equal to the old English text counts as untranslated and follows the edit.
    // "Vieux" differed from "Old" and so must survive.
    EXPECT_EQ(grid().cell(2, 4), QStringLiteral("New"));
    EXPECT_EQ(grid().cell(3, 4), QStringLiteral("New"));
    EXPECT_EQ(grid().cell(4, 4), QStringLiteral("Vieux"));
    EXPECT_EQ(grid().cell(34, 4), QStringLiteral("New"));
    EXPECT_EQ(side().cell(2, 3), QStringLiteral("New"));
    EXPECT_EQ(grid().cellFontColor(5, 4), QColor(0x00, 0xB0, 0x00));  // the edited row stays marked
    // sidelast() tells which grid took the last edit: false after one in the main grid, true after
    // the one in the side grid below.
    EXPECT_FALSE(tool->sidelast());
    EXPECT_TRUE(tool->Button3->isEnabled());
    // One undo takes back the whole edit, the typed cell together with the cells that followed it,
    // and one redo brings them all back.
    tool->Button3Click();
    EXPECT_EQ(grid().cell(2, 4), QStringLiteral("Old"));
    EXPECT_EQ(grid().cell(3, 4), QStringLiteral("Old"));
    EXPECT_EQ(grid().cell(4, 4), QStringLiteral("Vieux"));
    EXPECT_EQ(grid().cell(34, 4), QStringLiteral("Old"));
    tool->Button4Click();
    EXPECT_EQ(grid().cell(3, 4), QStringLiteral("New"));
    EXPECT_EQ(grid().colWidth(4), 0);  // the column visibility is back after the redo

    // In the side grid: the English row carries the untranslated rows, and the edit goes back.
    type(side(), 2, 2, QStringLiteral("Side"));
    EXPECT_TRUE(tool->sidelast());
    EXPECT_EQ(side().cell(2, 3), QStringLiteral("Side"));
    EXPECT_EQ(grid().cell(2, 4), QStringLiteral("Side"));
    EXPECT_EQ(grid().cell(3, 4), QStringLiteral("Side"));
    EXPECT_EQ(grid().cell(4, 4), QStringLiteral("Vieux"));
    // A German text longer than 59 characters is cut.
    type(side(), 2, 3, QString(70, QLatin1Char('g')));
    // The cut to 59 happens while editing, so the grid already shows what a file can hold, and the
    // main grid gets the shortened text.
    EXPECT_EQ(grid().cell(3, 4), QString(59, QLatin1Char('g')));
}

TEST_F(ToolWindow, LoadAndImportChangeOnlyWhatTheFileHolds) {
    writeIni(true, 1);
    start();
    // Neither this cell nor the location below has a record in the file about to be loaded, so
    // both must come through untouched.
    grid().setCell(3, 2, QStringLiteral("kept"));
    grid().setCell(1, 3, QStringLiteral("Loc1"));
    const QString english =
        tmp.write(QStringLiteral("en.qzw"),
                  records({encoderecord(1, 0, QStringLiteral("L"), QStringLiteral("One")),
                           encoderecord(3000, 40, QStringLiteral("X"), QStringLiteral("Last"))}));
    answers.push_back(english);
    tool->Button1Click();
    EXPECT_EQ(grid().cell(2, 2), QStringLiteral("One"));
    EXPECT_EQ(grid().cell(3, 2), QStringLiteral("kept"));
    // Number 3000 and code 40 are limited to 2047 and 31, which lands the text in row 2048, column
    // 33.
    EXPECT_EQ(grid().cell(33, 2048), QStringLiteral("Last"));
    EXPECT_EQ(grid().cell(35, 2048), QStringLiteral("2047"));

    // German is the selected language. Only its record for text 2 may reach the grid; the English
    // and French texts and the location "Z" have to be ignored.
    const QString other =
        tmp.write(QStringLiteral("other.qzw"),
                  records({encoderecord(2, 0, QStringLiteral("Z"), QStringLiteral("Zwei EN")),
                           encoderecord(2, 1, QStringLiteral("Z"), QStringLiteral("Zwei")),
                           encoderecord(1, 2, QStringLiteral("Z"), QStringLiteral("Un"))}));
    // Refusing the question stops the import before a file dialog opens, so the path stays in the
    // queue. That is why the second click, now with yes, finds it without another push.
    yes = false;
    answers.push_back(other);
    tool->Button6Click();
    EXPECT_EQ(grid().cell(3, 3), QString());
    yes = true;
    tool->Button6Click();
    EXPECT_EQ(grid().cell(3, 3), QStringLiteral("Zwei"));
    EXPECT_EQ(grid().cell(2, 3), QString());
    EXPECT_EQ(grid().cell(1, 3), QStringLiteral("Loc1"));
    EXPECT_EQ(grid().cell(4, 2), QString());
    EXPECT_EQ(messages, QStringList({QStringLiteral("Import selected language... !"),
                                     QStringLiteral("Import selected language... !")}));
}

TEST_F(ToolWindow, FailuresShowTheirMessagesAndLeaveTheGrid) {
    writeIni(true, 1);
    start(tmp.file(QStringLiteral("missing.qzw")));
    EXPECT_EQ(messages, QStringList{QStringLiteral("No language-file available!")});
    messages.clear();
    // An unsaved change, there to show that neither the failed save nor the failed import reloads
    // or clears the grid.
    grid().setCell(2, 5, QStringLiteral("x"));
    answers.push_back(tmp.file(QStringLiteral("nofolder/out.qzw")));
    tool->Button2Click();
    // Two boxes come from one click: the save cannot create the file in a folder that does not
    // exist, and the reading back that follows a save finds none either.
    EXPECT_EQ(messages, QStringList({QStringLiteral("Language-file not open!"),
                                     QStringLiteral("No language-file available!")}));
    messages.clear();
    answers.push_back(tmp.file(QStringLiteral("missing.qzw")));
    tool->Button6Click();
    EXPECT_EQ(messages, QStringList({QStringLiteral("Import selected language... !"),
                                     QStringLiteral("Open file failed!")}));
    EXPECT_EQ(grid().cell(2, 5), QStringLiteral("x"));
}

TEST_F(ToolWindow, TheIniSettingsChooseKindFolderAndLanguageAndCloseWritesThem) {
    struct Case {
        int stored;
        int selected;
    };
    // Codes 0 to 30 are taken as stored. Values outside, such as 31, which has no name, or -1,
    // fall back to German, code 1.
    for (const Case c : {Case{5, 5}, Case{0, 0}, Case{30, 30}, Case{31, 1}, Case{32, 1}, Case{-1, 1}}) {
        SCOPED_TRACE(c.stored);
        writeIni(true, c.stored);
        start();
        EXPECT_EQ(tool->selectedlanguage(), c.selected);
        EXPECT_EQ(grid().colWidth(c.selected + 2), 300);
        // Apart from English, a language column that is not selected has width 0. Column 8 belongs
        // to code 6, so column 7 would be looked at if 6 were the selected one.
        EXPECT_EQ(grid().colWidth(c.selected == 6 ? 7 : 8), 0);
        // Destroys the window so that the next case builds one that reads the new settings.
        TearDown();
    }
    // The other kind of file changes the suggested file name, the heading of the location column
    // and the buttons that can be used.
    writeIni(false, 4);
    start();
    EXPECT_FALSE(tool->kavlokind());
    EXPECT_TRUE(tool->Button5->isEnabled());
    EXPECT_EQ(grid().cell(1, 0), QStringLiteral("Constant String:"));
    EXPECT_EQ(tool->fullpath(), folder + QStringLiteral("Q72Flanguage.qzw"));
    EXPECT_TRUE(tool->windowTitle().startsWith(QStringLiteral("Kavlo 3.0 Language-Tool   V V ")));
    ASSERT_EQ(grid().rowCount(), 2049);
    EXPECT_EQ(grid().cell(0, 2048), QStringLiteral("2047"));
    EXPECT_EQ(grid().colWidth(34), 0);
    tool->ComboBox1->setCurrentIndex(7);
    tool->ComboBox1Change();
    tool->close();
    IniFile ini(inifile());
    EXPECT_EQ(ini.readString(QStringLiteral("Programm"), QStringLiteral("directory")), folder);
    // The defaults given here differ from the expected values, so a key that was never written
    // fails the check instead of passing by chance.
    EXPECT_FALSE(ini.readBool(QStringLiteral("Programm"), QStringLiteral("kavlo"), true));
    EXPECT_EQ(ini.readInteger(QStringLiteral("Programm"), QStringLiteral("language"), -5), 7);
}

// A window of another size than the design's (a saved place, a user's drag) shows every control
// whole: the text field and the side grid reach the right edge, the grids the bottom.
TEST_F(ToolWindow, EveryControlStaysInsideAWindowOfAnySize) {
    writeIni(true, 0);
    start();
    for (const QSize size : {QSize(1272, 738), QSize(900, 560), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        tool->resize(size);
        QApplication::processEvents();
        // Without this check a size that the window did not take on would make the comparisons
        // below meaningless.
        ASSERT_EQ(tool->size(), size);
        const QRect inside = tool->rect().adjusted(0, 0, -8, -8);  // the margin of 8 pixels
        for (QWidget* w : std::initializer_list<QWidget*>{tool->Edit1, tool->AdvStringGrid1, tool->AdvStringGrid2})
            EXPECT_TRUE(inside.contains(w->geometry())) << w->metaObject()->className();
        EXPECT_EQ(tool->AdvStringGrid2->geometry().right(), inside.right());
        EXPECT_EQ(tool->AdvStringGrid1->geometry().bottom(), inside.bottom());
        EXPECT_EQ(tool->Edit1->geometry().right(), inside.right());
        // The side grid keeps its width and stays at the right edge; the main grid takes up
        // whatever width is left.
        EXPECT_EQ(tool->AdvStringGrid2->width(), 488);
        EXPECT_LT(tool->AdvStringGrid1->geometry().right(), tool->AdvStringGrid2->x());
    }
    // At the design's size the controls stand where the design puts them.
    tool->resize(1272, 738);
    QApplication::processEvents();
    // The numbers add up to the margin of 8: the main grid ends at 8 + 760 = 768, the side grid
    // starts at 776 and ends at 1264 = 1272 - 8, and both end at 102 + 628 = 730 = 738 - 8.
    EXPECT_EQ(tool->AdvStringGrid1->geometry(), QRect(8, 102, 760, 628));
    EXPECT_EQ(tool->AdvStringGrid2->geometry(), QRect(776, 102, 488, 628));
    EXPECT_EQ(tool->Edit1->geometry(), QRect(500, 8, 764, 86));
}

// The window's place lives under the form's name; a place that earlier versions saved under a
// section without a name is still read, unless the form's own section holds one.
TEST_F(ToolWindow, TheWindowPlaceIsKeptUnderTheFormsNameAndAnUnnamedOneIsStillRead) {
    const QByteArray unnamed = "[]\r\nTop=50\r\nLeft=60\r\nWidth=600\r\nHeight=400\r\nWindowsState=0\r\n";
    const QByteArray named =
        "[LanguageTool]\r\nTop=70\r\nLeft=90\r\nWidth=500\r\nHeight=300\r\nWindowsState=0\r\n";
    const struct Case {
        const char* what;
        QByteArray places;
        QRect opens;  // empty: no place of its own
    } cases[] = {
        {"an unnamed place only", unnamed, QRect(60, 50, 600, 400)},
        {"both", unnamed + named, QRect(90, 70, 500, 300)},
        {"none", QByteArray(), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(true, 0);
        {
            // The places are appended as raw bytes after the saved settings. The block closes the
            // file, so everything is on disk before start() reads it.
            QFile f(inifile());
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(c.places);
        }
        start();
        EXPECT_EQ(tool->objectName(), QStringLiteral("LanguageTool"));
        if (!c.opens.isEmpty()) {
            EXPECT_EQ(tool->frameGeometry(), c.opens);
        }
        // The window is moved away from where it opened, so the place found in the file afterwards
        // can only be the one written at closing.
        tool->move(120, 30);
        const QRect closed = tool->frameGeometry();
        tool->close();
        const IniFile ini(inifile());
        // Closing also drops the section without a name, even when the place was read from it;
        // from then on only the named one counts.
        EXPECT_FALSE(ini.sectionExists(QString()));
        const QString section = QStringLiteral("LanguageTool");
        EXPECT_EQ(QRect(ini.readInteger(section, QStringLiteral("Left"), -1), ini.readInteger(section, QStringLiteral("Top"), -1),
                        ini.readInteger(section, QStringLiteral("Width"), -1), ini.readInteger(section, QStringLiteral("Height"), -1)),
                  closed);
        EXPECT_EQ(ini.readInteger(QStringLiteral("Programm"), QStringLiteral("language"), -1), 0);
        TearDown();
        // Removes the place this case has saved, so that the next one opens from its own `places`
        // alone.
        QFile::remove(inifile());
    }
}

TEST_F(ToolWindow, PreviewsForTheDisplayKindOnly) {
    writeIni(false, 1);
    start();
    ASSERT_TRUE(tool->fontloaded());
    EXPECT_FALSE(tool->ProgressBar1->isVisibleTo(tool.get()));
    grid().setCell(2, 2, QStringLiteral("AB"));
    // The second character lies outside the 16-bit range and takes two units in the string. It
    // must come back whole in the text field below.
    grid().setCell(3, 2, QStringLiteral("A\U0001F600"));
    tool->AdvStringGrid1SelectCell(2, 2);
    EXPECT_EQ(side().cell(3, 0), QStringLiteral("Q72-Display:"));
    // Drawing twice shows that the message checked below is not repeated with each redraw.
    tool->Timer1Timer();
    tool->Timer1Timer();
    // "AB": A's pixel, then glyph 0 for the B.
    EXPECT_EQ(tool->preview(0).pixelIndex(1, 0), 1);
    EXPECT_EQ(tool->preview(0).pixelIndex(9, 0), 1);
    EXPECT_EQ(tool->preview(0).pixelIndex(16, 5), 1);
    EXPECT_FALSE(side().cellImage(3, 2).isNull());
    EXPECT_EQ(messages, QStringList{QStringLiteral("debug1")});  // once, not at each redraw
    EXPECT_EQ(tool->Edit1->text(), QStringLiteral("A\U0001F600"));
    // The whole strip can be seen: the column holds it, and scrolled right its end is in view.
    EXPECT_GE(side().colWidth(3), TDisplayFont::stripwidth + 4);
    QScrollBar* across = side().horizontalScrollBar();
    across->setValue(across->maximum());
    EXPECT_LE(side().visualRect(side().model()->index(2, 3)).right(), side().viewport()->width());
    // KAVLO_SCREENSHOT_DIR: the window as a person sees it, to look at.
    if (const auto dir = envValue("KAVLO_SCREENSHOT_DIR"))
        tool->grab().save(*dir + QStringLiteral("/languagetool.png"));

    // The programs' kind: no display column and no drawing.
    tool->RadioButton1->setChecked(true);
    // setChecked() does not emit the clicked signal, so the handler is called by hand.
    tool->RadioButton1Click();
    tool->AdvStringGrid1SelectCell(2, 2);
    EXPECT_EQ(side().cell(3, 0), QString());
    EXPECT_EQ(side().colWidth(3), 35);
    tool->Timer1Timer();
    EXPECT_TRUE(side().cellImage(3, 2).isNull());
    EXPECT_FALSE(tool->Button5->isEnabled());
}

TEST_F(ToolWindow, WithoutTheFontTheEditorWorksWithoutPreviews) {
    writeIni(false, 1);
    // Has to be replaced before start(), which passes the path on. The file does not exist.
    fontpath = tmp.file(QStringLiteral("none.hex"));
    start();
    EXPECT_EQ(messages, QStringList{QStringLiteral("No font-file available!")});
    EXPECT_FALSE(tool->fontloaded());
    // The progress bar stays visible here, whereas it is hidden once a font has been loaded.
    EXPECT_TRUE(tool->ProgressBar1->isVisibleTo(tool.get()));
    grid().setCell(2, 2, QStringLiteral("A"));
    tool->AdvStringGrid1SelectCell(2, 2);
    tool->Timer1Timer();
    EXPECT_TRUE(side().cellImage(3, 2).isNull());
}

TEST_F(ToolWindow, CompileOffersTheThreeFilesInTurn) {
    writeIni(false, 1);
    start();
    // Row 1 is text 0 and holds the languages' names. The compile uses them as prefixes of the
    // array names, as in Deutsch_0001.
    grid().setCell(2, 1, QStringLiteral("English"));
    grid().setCell(3, 1, QStringLiteral("Deutsch"));
    grid().setCell(1, 13, QStringLiteral("CStrHello"));
    grid().setCell(2, 13, QStringLiteral("Hello"));
    grid().setCell(3, 13, QStringLiteral("Hallo"));  // unsaved: the compile takes the grid as it is
    grid().setCell(1, 14, QStringLiteral("Lg_Menu"));
    grid().setCell(2, 14, QStringLiteral("Menu"));
    // Reads the records from the grid through the tool, so the expected files are built from the
    // same unsaved texts that the button compiles.
    const RecordSource records = [this](int nr, int lang) { return tool->makerecord(nr, lang); };
    const QString out = tmp.mkdir(QStringLiteral("inc"));
    answers = {out + QStringLiteral("LgString.Inc"), out + QStringLiteral("LgStru.Inc"),
               out + QStringLiteral("LocMenu.Inc")};
    asked.clear();
    tool->Button5Click();
    EXPECT_EQ(asked, QStringList({QStringLiteral("compile ") + folder + QStringLiteral("LgString.Inc"),
                                  QStringLiteral("compile ") + folder + QStringLiteral("LgStru.Inc"),
                                  QStringLiteral("compile ") + folder + QStringLiteral("LocMenu.Inc")}));
    EXPECT_EQ(readFile(out + QStringLiteral("LgString.Inc")), includefilebytes(makelgstringlines(records)));
    // The numbers are the character codes of "Hallo" with a closing zero. The 0001 is not the
    // number of the text, which is 12 here.
    EXPECT_TRUE(readFile(out + QStringLiteral("LgString.Inc"))
                    .contains("  char const Deutsch_0001 [] = {72,97,108,108,111,0};\r\n"));
    EXPECT_EQ(readFile(out + QStringLiteral("LgStru.Inc")), includefilebytes(makelgstrulines(records)));
    EXPECT_EQ(readFile(out + QStringLiteral("LocMenu.Inc")), includefilebytes(makelocmenulines(records)));

    // A cancelled dialog skips its file only; a file that cannot be created stops the rest.
    kavlo::testing::emptyFolder(out);
    answers = {QString(), out + QStringLiteral("LgStru.Inc"), out + QStringLiteral("LocMenu.Inc")};
    tool->Button5Click();
    EXPECT_EQ(files::listFolder(out, QStringLiteral("*")),
              QStringList({QStringLiteral("LgStru.Inc"), QStringLiteral("LocMenu.Inc")}));
    kavlo::testing::emptyFolder(out);
    asked.clear();
    answers = {out + QStringLiteral("missing/LgString.Inc"), out + QStringLiteral("LgStru.Inc")};
    tool->Button5Click();
    // One request shows that the first failure ended the run: the valid answer for the second file
    // was never asked for.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(files::listFolder(out, QStringLiteral("*")).isEmpty());
    // The list has not been cleared since the start, so this also shows that the cancelled dialog
    // and the two successful runs raised no box.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("missing/LgString.Inc"))) << messages[0].toStdString();
}

}  // namespace

namespace {

TEST_F(ToolWindow, TheDemoDisplayFileLoadsAndCompiles) {
    writeIni(false, 1);
    const QString file = folder + QStringLiteral("Q72Flanguage.qzw");
    ASSERT_TRUE(files::writeFileAtomic(file, kavlo::testing::sampleDisplayLanguageFile()));
    start(file);
    EXPECT_EQ(grid().cell(1, 2), QStringLiteral("CStrWelcome"));
    EXPECT_EQ(grid().cell(3, 2), QStringLiteral("Willkommen"));
    const QString out = tmp.mkdir(QStringLiteral("inc"));
    answers = {out + QStringLiteral("LgString.Inc"), out + QStringLiteral("LgStru.Inc"),
               out + QStringLiteral("LocMenu.Inc")};
    tool->Button5Click();
    const QByteArray lgstring = readFile(out + QStringLiteral("LgString.Inc"));
    EXPECT_TRUE(
        lgstring.contains("  char const Deutsch_0001 [] = {87,105,108,108,107,111,109,109,101,110,0};\r\n"));
    // A line break inside a text becomes the plain code 10, so the array needs no escapes.
    EXPECT_TRUE(lgstring.contains(
        "  char const English_0003 [] = {76,105,110,101,32,49,10,76,105,110,101,32,50,0};\r\n"));
    EXPECT_FALSE(lgstring.contains("Not compiled"));
    EXPECT_TRUE(readFile(out + QStringLiteral("LgStru.Inc")).contains("  LgString const CStrAccent = {\r\n"));
    EXPECT_TRUE(readFile(out + QStringLiteral("LocMenu.Inc")).contains("  LgString Lg_Settings = {\r\n"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// The identifiers an include file defines: the arrays of LgString.Inc and the tables of the other
// two; and the array names the tables refer to.
void definitions(const QByteArray& file, QStringList& defined, QStringList& referred) {
    static const QRegularExpression array(QStringLiteral("^  char const (\\S+) \\[\\] = \\{"));
    static const QRegularExpression table(QStringLiteral("^  LgString (?:const )?(\\S+) = \\{$"));
    // A table entry starts with a letter or underscore and ends in a comma, or in the closing
    // brace if it is the last. The lazy match keeps that ending out of the name.
    static const QRegularExpression entry(QStringLiteral("^  ([A-Za-z_]\\S*?)(?:,|\\};)$"));
    for (const QByteArray& raw : file.split('\n')) {
        // Splitting at the line feed leaves the carriage return at the end; it has to go, or the
        // patterns anchored with $ would not match.
        const QString line = QString::fromLatin1(raw).chopped(raw.endsWith('\r') ? 1 : 0);
        if (const auto m = array.match(line); m.hasMatch()) defined << m.captured(1);
        else if (const auto t = table.match(line); t.hasMatch()) defined << t.captured(1);
        else if (const auto e = entry.match(line); e.hasMatch()) referred << e.captured(1);
    }
}

// The demo's path: the settings load the programs' file first, "Q72F" loads the display file over
// the grid without clearing it, "Compile". Languages with no name of their own carry the English
// one; with a display file of three languages only, the other languages keep the programs' texts
// and so get arrays of their own, under names made unique.
TEST_F(ToolWindow, TheDemoPathCompilesIntoFilesACompilerTakes) {
    const QByteArray complete = kavlo::testing::sampleDisplayLanguageFile();
    ASSERT_EQ(complete.size(), qsizetype(recordcount * sizeof(langentry)));
    struct Case {
        const char* name;
        QByteArray display;
        bool renamed;
    };
    const Case cases[] = {
        {"the demo's complete display file", complete, false},
        {"a display file of three languages", complete.left(3 * textcount * qsizetype(sizeof(langentry))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the windows are reset, not the whole fixture: TearDown() would also remove the
        // message hook that the check at the end of the case relies on.
        compile.reset();
        tool.reset();
        messages.clear();
        writeIni(true, 1);
        const QString programs = folder + QStringLiteral("qz3xlanguage.qzw");
        ASSERT_TRUE(files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"), programs, false));
        const QString display = folder + QStringLiteral("Q72Flanguage.qzw");
        ASSERT_TRUE(files::writeFileAtomic(display, c.display));
        start(programs);
        // Shows that the programs' file is in the grid before the display file goes over it;
        // otherwise the case would not test the mix of both.
        ASSERT_EQ(grid().cell(1, 3), QStringLiteral("Settings.Caption"));
        answers = {display};
        // A real click is needed, as it runs the handler that opens the dialog; the answer must
        // already be waiting.
        QTest::mouseClick(tool->RadioButton2, Qt::LeftButton);
        ASSERT_TRUE(tool->Button5->isEnabled());
        ASSERT_EQ(grid().cell(1, 2), QStringLiteral("CStrWelcome"));
        const QString out = tmp.mkdir(QStringLiteral("inc"));
        kavlo::testing::emptyFolder(out);
        answers = {out + QStringLiteral("LgString.Inc"), out + QStringLiteral("LgStru.Inc"),
                   out + QStringLiteral("LocMenu.Inc")};
        QTest::mouseClick(tool->Button5, Qt::LeftButton);
        ASSERT_EQ(files::listFolder(out, QStringLiteral("*.Inc")).size(), 3);

        QStringList defined, referred;
        // The names of all three files go into the same lists because they end up in one C source,
        // where a name defined twice is an error even across files.
        for (const char* name : {"LgString.Inc", "LgStru.Inc", "LocMenu.Inc"})
            definitions(readFile(out + QLatin1String(name)), defined, referred);
        ASSERT_FALSE(defined.isEmpty());
        EXPECT_EQ(QSet<QString>(defined.begin(), defined.end()).size(), defined.size()) << defined.join(u' ').toStdString();
        // A table may name only arrays that were written, or the source below would not build.
        for (const QString& r : referred) EXPECT_TRUE(defined.contains(r)) << r.toStdString();
        EXPECT_EQ(defined.contains(QStringLiteral("English_L3_0001")), c.renamed);
        EXPECT_TRUE(defined.contains(QStringLiteral("Deutsch_0001")));

        // What the firmware build does with them.
        const QString main = tmp.write(QStringLiteral("inc/display.c"),
                                       "typedef const char* LgString[31];\n#include \"LgString.Inc\"\n"
                                       "#include \"LgStru.Inc\"\n#include \"LocMenu.Inc\"\n");
        QProcess cc;
        cc.setProcessChannelMode(QProcess::MergedChannels);
        cc.start(QStringLiteral("cc"), {QStringLiteral("-fsyntax-only"), QStringLiteral("-I"), out, main});
        // This is also false if cc cannot be started, so the test needs a C compiler under that
        // name.
        ASSERT_TRUE(cc.waitForFinished(60000));
        EXPECT_EQ(cc.exitCode(), 0) << cc.readAll().toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    }
}

}  // namespace
