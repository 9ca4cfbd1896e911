/*
 * Edits a language file in two linked grids: the main one has a row per text and a column per
 * language, the side one shows one text turned on its side, so a column number in the main grid is
 * a row number in the side grid. A first activation restores the settings, asks for a file, loads
 * the font and labels the grid; later work comes from clicks, cell events and a half-second timer.
 * A validated edit is cut to length, spreads an English change to the languages that still repeat
 * the old English, and is copied to the other grid. m_sidelast records which grid was used last
 * and so decides what undo and redo act on. Saving and compiling both fetch their records from the
 * main grid through makerecord.
 */
#include "utilities/LangTool30Main.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QResizeEvent>
#include <QShowEvent>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "utilities/Lang30Compile.h"
#include "utilities/LangTool30File.h"

namespace kavlo::languagetool {

// The constructor does not set this pointer, but the destructor clears it when it points at the
// window being destroyed.
TLanguageTool* LanguageTool = nullptr;

namespace {

// Marks the selected language in the side grid, and is also the font colour of main grid rows that
// were edited.
const QColor kGreen(0x00, 0xB0, 0x00);
const QColor kLightGreen(0xC0, 0xFF, 0xC0);
const QColor kYellow(0xFF, 0xFF, 0x80);
const QColor kWhite(Qt::white);
const QString kSection = QStringLiteral("Programm");

// What a grid cell takes of its column's width besides the text.
constexpr int kCellMargins = 6;

// Columns 0 and 1 hold the text number and the location, so language 0 (English) is in column 2
// and language 31 in column 33, just before refcol (34). The side grid uses the same result as a
// row number.
int languagecolumn(int code) {
    return code + 2;
}

// Arial Narrow, or a narrow face of this machine where it is missing: the grids' columns are
// sized for it, and a normal-width fallback cuts the language names in the side grid.
QFont narrowfont(int pixels) {
    QFont f;
    f.setFamilies({QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                   QStringLiteral("DejaVu Sans Condensed")});
    // Sized in pixels because the column widths and control positions are pixels too; a point size
    // would change with the screen's resolution and no longer match them.
    f.setPixelSize(pixels);
    return f;
}

}  // namespace

TLanguageTool::TLanguageTool(QWidget* parent)
    : QWidget(parent, Qt::Window), m_font(std::make_unique<TDisplayFont>()) {
    setObjectName(QLatin1String(FormName));
    setWindowTitle(QLatin1String(DesignCaption));
    // The window is still hidden here, so Qt holds the resize event back until it is shown. That
    // matters because resizeEvent uses Edit1 and both grids, which do not exist yet.
    resize(1272, 738);
    Button1 = new QPushButton(QStringLiteral("Load"), this);
    Button1->setGeometry(8, 8, 75, 25);
    Button2 = new QPushButton(QStringLiteral("Save"), this);
    Button2->setGeometry(88, 8, 75, 25);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(8, 40, 155, 24);
    for (int c = 0; c < languagelistcount; ++c) ComboBox1->addItem(languagename(c));
    Button6 = new QPushButton(QStringLiteral("Import"), this);
    Button6->setGeometry(8, 70, 155, 25);
    GroupBox1 = new QGroupBox(QStringLiteral("Texts for"), this);
    GroupBox1->setGeometry(176, 4, 120, 90);
    RadioButton1 = new QRadioButton(QStringLiteral("Kavlo"), GroupBox1);
    RadioButton1->setGeometry(10, 24, 100, 24);
    RadioButton2 = new QRadioButton(QStringLiteral("Q72F"), GroupBox1);
    RadioButton2->setGeometry(10, 54, 100, 24);
    RadioButton1->setChecked(true);
    Button3 = new QPushButton(QStringLiteral("UnDo"), this);
    Button3->setGeometry(308, 8, 75, 25);
    Button4 = new QPushButton(QStringLiteral("ReDo"), this);
    Button4->setGeometry(308, 40, 75, 25);
    Button5 = new QPushButton(QStringLiteral("Compile"), this);
    Button5->setGeometry(396, 8, 90, 57);
    // Matches the Kavlo choice preset above; RadioButton1Click enables the button once Q72F is
    // chosen.
    Button5->setEnabled(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(308, 72, 178, 20);
    ProgressBar1->setTextVisible(false);
    Edit1 = new QLineEdit(this);
    Edit1->setReadOnly(true);
    Edit1->setFont(narrowfont(37));
    Edit1->setGeometry(500, 8, 764, 86);

    const QFont narrow = narrowfont(11);
    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setFont(narrow);
    AdvStringGrid1->setGeometry(8, 102, 760, 628);
    AdvStringGrid1->setColCount(maincols);
    // Just the header and one row for now; FormActivate raises this to mainrows before anything is
    // loaded.
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(1);
    AdvStringGrid1->setEditable(true);
    AdvStringGrid1->setUndoLevels(10);
    AdvStringGrid1->setColumnSizing(true);
    AdvStringGrid2 = new ui::Grid(this);
    AdvStringGrid2->setFont(narrow);
    AdvStringGrid2->setGeometry(776, 102, 488, 628);
    AdvStringGrid2->setColCount(4);
    AdvStringGrid2->setRowCount(siderows);
    AdvStringGrid2->setFixedCols(1);
    AdvStringGrid2->setEditable(true);
    AdvStringGrid2->setUndoLevels(10);
    // Columns 1 and 3 carry the colour mark and the preview image, so only the text in column 2
    // can be edited.
    AdvStringGrid2->setColumnEditor(1, ui::Grid::Editor::None);
    AdvStringGrid2->setColumnEditor(3, ui::Grid::Editor::None);
    AdvStringGrid2->setColumnSizing(true);
    const int sidewidths[] = {60, 26, 226, 35};
    for (int c = 0; c < 4; ++c) AdvStringGrid2->setColWidth(c, sidewidths[c]);
    AdvStringGrid2->setColWidth(2, 300);

    Timer1.setInterval(500);
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    QObject::connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    QObject::connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    QObject::connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    QObject::connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    // Connected to clicked, not toggled: a switch toggles both buttons and would ask for a file
    // twice. Since clicked is not emitted by setChecked, FormActivate has to call the handler
    // itself. The same holds for the combo box and its activated signal.
    QObject::connect(RadioButton1, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
    QObject::connect(RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
    QObject::connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    QObject::connect(AdvStringGrid1, &ui::Grid::cellValidate, this,
                     [this](int c, int r) { AdvStringGrid1CellValidate(AdvStringGrid1, c, r); });
    QObject::connect(AdvStringGrid2, &ui::Grid::cellValidate, this,
                     [this](int c, int r) { AdvStringGrid1CellValidate(AdvStringGrid2, c, r); });
    QObject::connect(AdvStringGrid1, &ui::Grid::selectCell, this,
                     [this](int c, int r) { AdvStringGrid1SelectCell(c, r); });
    QObject::connect(AdvStringGrid2, &ui::Grid::selectCell, this,
                     [this](int c, int r) { AdvStringGrid2SelectCell(c, r); });

    // The default dialogs, which setfiledialog can replace. An empty result means cancelled, and
    // the callers then return without changing anything.
    m_dialog = [this](bool save, const QString& folder, const QString& name) {
        const QString filter = QStringLiteral("Language files (*.qzw);;All files (*)");
        return save ? QFileDialog::getSaveFileName(this, QString(), folder + name, filter)
                    : QFileDialog::getOpenFileName(this, QString(), folder + name, filter);
    };
    Timer1.start();
}

TLanguageTool::~TLanguageTool() {
    // Another instance may be registered by now, and its pointer must stay.
    if (LanguageTool == this) LanguageTool = nullptr;
}

void TLanguageTool::message(const QString& text) {
    ui::messageBox(this, text, QStringLiteral("QZ3xLanguageTool"));
}

void TLanguageTool::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Queued so that showing the window is finished before FormActivate opens its file dialog. If
    // the window is shown again before the queued call runs, the second call finds
    // m_firstactivation false and returns.
    if (m_firstactivation)
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TLanguageTool::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The text field reaches the right edge, the side grid stands at it and the grids reach the
    // bottom, so that a window of another size than the design's shows every control whole.
    constexpr int margin = 8;
    constexpr int top = 102;
    // At the design size of 1272 x 738 the steps below give back the constructor's geometry: grid
    // height 738 - 102 - 8 = 628, side grid at 1272 - 8 - 488 = 776, main grid 776 - 16 = 760
    // wide, text field 1272 - 500 - 8 = 764 wide. The side grid keeps its width and the main grid
    // takes the change. The lower limits of 50 keep sizes from turning negative in a tiny window.
    const int gridheight = std::max(50, height() - top - margin);
    const int sidewidth = AdvStringGrid2->width();
    const int sideleft = std::max(margin + 50 + margin, width() - margin - sidewidth);
    Edit1->resize(std::max(50, width() - Edit1->x() - margin), Edit1->height());
    AdvStringGrid2->setGeometry(sideleft, top, sidewidth, gridheight);
    AdvStringGrid1->setGeometry(margin, top, sideleft - 2 * margin, gridheight);
}

void TLanguageTool::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    event->setAccepted(canClose);
}

QString TLanguageTool::choose(bool save, const QString& name) {
    // Without a dialog function the answer is the same as a cancelled dialog.
    return m_dialog ? m_dialog(save, m_folder, name) : QString();
}

// Runs once, and the order matters. The rows must exist before a file is loaded into them, the
// unnamed section must be moved before restoreform looks for the window's place, and the folder
// and the radio button must be set before RadioButton1Click, which opens the load dialog with
// both.
void TLanguageTool::FormActivate() {
    if (!m_firstactivation) return;
    // Cleared before the dialogs below, so that an activation arriving while one of them is open
    // does not start a second run.
    m_firstactivation = false;
    AdvStringGrid1->setRowCount(mainrows);
    setWindowTitle(windowTitle() + QZ3xBasic1.version());
    takeunnamedplace();
    QZ3xBasic1.restoreform(this);
    IniFile ini(QZ3xBasic1.inifilename());
    QString dir = ini.readString(kSection, QStringLiteral("directory"), QStringLiteral("none"));
    // The word "none" stands for a missing entry, and the program's own folder is used then.
    m_folder = dir == QLatin1String("none") ? QZ3xBasic1.homedir() : withTrailingSlash(dir);
    const bool kavlo = ini.readBool(kSection, QStringLiteral("kavlo"), true);
    int language = ini.readInteger(kSection, QStringLiteral("language"), 0);
    // 31 has no list entry: it counts as out of range, like the other values.
    if (language < 0 || language >= languagelistcount) language = 1;
    (kavlo ? RadioButton1 : RadioButton2)->setChecked(true);
    RadioButton1Click();
    ComboBox1->setCurrentIndex(language);
    ComboBox1Change();
    loadfont();
    setupgrid();
    AdvStringGrid1->setFocus();
}

void TLanguageTool::takeunnamedplace() {
    const QString path = QZ3xBasic1.inifilename();
    if (path.isEmpty()) return;
    IniFile ini;
    // A file that is missing or cannot be read is left as it is; nothing is written back unless it
    // was loaded and has the unnamed section.
    if (ini.load(path) != IniFile::LoadStatus::Loaded || !ini.sectionExists(QString())) return;
    // Earlier versions saved the window's place under a section without a name; it moves to the
    // form's own section unless that one holds a place already.
    const QString own = objectName();
    if (!ini.valueExists(own, QStringLiteral("Top")) && !ini.valueExists(own, QStringLiteral("Left")))
        for (const QString& key : ini.keys(QString())) ini.writeString(own, key, ini.readString(QString(), key));
    // Erased even when its values were not copied, so the move is tried once and later starts
    // return above.
    ini.eraseSection(QString());
    ini.save();
}

void TLanguageTool::FormCloseQuery(bool& canClose) {
    // Closing is never refused; this handler only stores the settings, and without an ini file it
    // stores nothing.
    canClose = true;
    const QString path = QZ3xBasic1.inifilename();
    if (path.isEmpty()) return;
    IniFile ini(path);
    ini.writeString(kSection, QStringLiteral("directory"), m_folder);
    ini.writeBool(kSection, QStringLiteral("kavlo"), kavlokind());
    ini.writeInteger(kSection, QStringLiteral("language"), ComboBox1->currentIndex());
    ini.save();
    QZ3xBasic1.saveform(this);
}

QString TLanguageTool::filename() const {
    return QLatin1String(kavlokind() ? KavloFile : Q72FFile);
}

void TLanguageTool::showlanguagecolumns() {
    // Hides languages 1 to 31 first and then widens the selected one, so the order cannot be
    // swapped. English in column 2 stays visible as the text to translate from; when it is itself
    // the selection, the last two lines set the same column.
    for (int c = 3; c <= 33; ++c) AdvStringGrid1->setColWidth(c, 0);
    AdvStringGrid1->setColWidth(2, 300);
    AdvStringGrid1->setColWidth(languagecolumn(selectedlanguage()), 300);
}

void TLanguageTool::setupgrid() {
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    g->setCell(0, 0, QStringLiteral("Text-Nr.:"));
    g->setColWidth(0, 54);
    g->setCell(1, 0, kavlokind() ? QStringLiteral("Location:") : QStringLiteral("Constant String:"));
    g->setColWidth(1, 200);
    for (int c = 0; c < languagecount; ++c) g->setCell(languagecolumn(c), 0, languagename(c));
    g->setCell(testcol, 0, QStringLiteral("Test"));
    // Text nr stands in row nr + 1 below the header. The check against rowCount keeps this within
    // the grid while it has fewer than mainrows rows.
    for (int nr = 0; nr < textcount && nr + 1 < g->rowCount(); ++nr)
        g->setCell(0, nr + 1, QString::number(nr));
    showlanguagecolumns();
    g->setColWidth(refcol, 0);
    g->endUpdate();
    // The reference copy is column refcol in the main grid and therefore row refcol in the side
    // grid; it is hidden in both.
    AdvStringGrid2->setRowHeight(refcol, 0);
    m_fullpath = m_folder + filename();
}

void TLanguageTool::Button1Click() {
    const QString chosen = choose(false, filename());
    if (chosen.isEmpty()) return;
    m_fullpath = chosen;
    m_folder = withTrailingSlash(QFileInfo(chosen).absolutePath());
    loadfile();
}

void TLanguageTool::Button2Click() {
    const QString chosen = choose(true, filename());
    if (chosen.isEmpty()) return;
    m_fullpath = chosen;
    m_folder = withTrailingSlash(QFileInfo(chosen).absolutePath());
    savefile();
    // Reading the file back shows what it now holds and sets the reference column and the test
    // numbers to match.
    loadfile();
}

void TLanguageTool::loadfile() {
    const std::optional<QByteArray> bytes = readlangfile(m_fullpath);
    if (!bytes) {
        message(QStringLiteral("No language-file available!"));
        return;
    }
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    // Only cells with a record in the file are written; the others keep their contents. The
    // English text also goes to refcol, which propagate later needs to know the wording before an
    // edit. A reference of 0 counts as none, and the text's own number is shown in its place.
    for (const langtext& t : readlangbytes(*bytes)) {
        const int row = t.nr + 1;
        g->setCell(1, row, t.location);
        g->setCell(languagecolumn(t.lang), row, t.text);
        g->setCell(testcol, row, QString::number(t.reference ? t.reference : t.nr));
        if (t.lang == 0) g->setCell(refcol, row, t.text);
    }
    g->endUpdate();
}

// Clamps both numbers, so a caller cannot reach the header row or a column outside the languages.
// The English text is passed along with the requested one; for language 0 both are the same cell.
langentry TLanguageTool::makerecord(int nr, int lang) const {
    nr = std::clamp(nr, 0, textcount - 1);
    lang = std::clamp(lang, 0, languagecount - 1);
    const int row = nr + 1;
    return saverecord(nr, lang, AdvStringGrid1->cell(1, row), AdvStringGrid1->cell(2, row),
                      AdvStringGrid1->cell(languagecolumn(lang), row));
}

void TLanguageTool::savefile() {
    // Written aside and renamed: every program reads this file, and a torn one would cost them all
    // their texts.
    const QByteArray bytes = writelangbytes([this](int nr, int lang) { return makerecord(nr, lang); });
    if (!files::writeFileAtomic(m_fullpath, bytes)) message(QStringLiteral("Language-file not open!"));
}

void TLanguageTool::Button6Click() {
    if (ui::messageBox(this, QStringLiteral("Import selected language... !"),
                       QStringLiteral("QZ3xLanguageTool"), ui::Buttons::YesNo,
                       ui::Icon::Question) != ui::IDYES)
        return;
    const QString chosen = choose(false, filename());
    if (chosen.isEmpty()) return;
    const std::optional<QByteArray> bytes = readlangfile(chosen);
    if (!bytes) {
        message(QStringLiteral("Open file failed!"));
        return;
    }
    const int sel = selectedlanguage();
    AdvStringGrid1->beginUpdate();
    // Takes over the texts of the selected language alone. Locations, test numbers and the
    // reference column stay as they were, and m_fullpath still names the file being edited.
    for (const langtext& t : readlangbytes(*bytes))
        if (t.lang == sel) AdvStringGrid1->setCell(languagecolumn(sel), t.nr + 1, t.text);
    AdvStringGrid1->endUpdate();
    AdvStringGrid1->viewport()->update();
}

void TLanguageTool::RadioButton1Click() {
    // The compiler is offered for the Q72F file only.
    Button5->setEnabled(!kavlokind());
    AdvStringGrid2->clear();
    // A display text fits when its whole 960-pixel strip can be seen (the side grid scrolls to it).
    AdvStringGrid2->setColWidth(3, kavlokind() ? 35 : TDisplayFont::stripwidth + 4);
    AdvStringGrid1->setCell(1, 0,
                            kavlokind() ? QStringLiteral("Location:") : QStringLiteral("Constant String:"));
    // The two kinds are separate files, so switching asks for the matching one; filename() already
    // gives the new kind's name because the button is checked by now.
    Button1Click();
}

void TLanguageTool::ComboBox1Change() {
    showlanguagecolumns();
    // Rows 2 to 33 of the side grid are the 32 languages. All are reset first, so the previous
    // selection loses its green.
    for (int r = 2; r <= 33; ++r) AdvStringGrid2->setCellColor(1, r, kWhite);
    AdvStringGrid2->setCellColor(1, languagecolumn(selectedlanguage()), kGreen);
}

// Yellow marks a text identical to the English one, which often means it is not translated yet;
// light green marks one that differs. English itself in row 2 is always light green.
void TLanguageTool::colourside() {
    ui::Grid* s = AdvStringGrid2;
    const QString english = s->cell(2, 2);
    s->setCellColor(2, 2, kLightGreen);
    for (int r = 3; r < siderows; ++r)
        s->setCellColor(2, r, s->cell(2, r) == english ? kYellow : kLightGreen);
}

// Turns one row of the main grid on its side: main column i becomes side row i, with the header in
// column 0 and the text in column 2. Row 0 thus receives the text number, which sidenumber reads
// back later to find where edits belong.
void TLanguageTool::refreshside(int row) {
    ui::Grid* s = AdvStringGrid2;
    s->beginUpdate();
    s->clear();
    if (!kavlokind()) s->setCell(3, 0, QStringLiteral("Q72-Display:"));
    s->setCellColor(1, languagecolumn(selectedlanguage()), kGreen);
    for (int i = 0; i < siderows; ++i) {
        s->setCell(0, i, AdvStringGrid1->cell(i, 0));
        s->setCell(2, i, AdvStringGrid1->cell(i, row));
    }
    // The headers (the language names) whole, whichever narrow face this machine has.
    int headers = 0;
    for (int i = 0; i < siderows; ++i) headers = std::max(headers, s->fontMetrics().horizontalAdvance(s->cell(0, i)));
    // The column only grows. With a widest header of 72 pixels it needs 72 + 6 = 78, so a width of
    // 60 becomes 78, while a width of 90 set by hand would stay.
    if (s->colWidth(0) < headers + kCellMargins) s->setColWidth(0, headers + kCellMargins);
    colourside();
    s->endUpdate();
}

void TLanguageTool::writeback(int nr) {
    const int row = std::clamp(nr, 0, textcount - 1) + 1;
    // Starts at 1 because side row 0 is the text number, which must not change. Row refcol is
    // copied too, so the reference stays the same in both grids after propagate.
    for (int i = 1; i < siderows; ++i) AdvStringGrid1->setCell(i, row, AdvStringGrid2->cell(2, i));
    colourside();
}

// Lets languages that merely repeat the English text follow a change to it. If English goes from
// "Open" to "Load" while the reference is still "Open", a French "Open" becomes "Load" and a
// German "Öffnen" stays. The loop must end with refcol: it always equals itself, so it takes the
// new text last, after the other columns were compared with the old one.
void TLanguageTool::propagate(ui::Grid* grid, int row) {
    if (grid == AdvStringGrid1) {
        const QString english = grid->cell(2, row);
        for (int i = 2; i <= refcol; ++i)
            if (grid->cell(i, row) == grid->cell(refcol, row)) grid->setCell(i, row, english);
    } else {
        const QString english = grid->cell(2, 2);
        for (int i = 2; i <= refcol; ++i)
            if (grid->cell(2, i) == grid->cell(2, refcol)) grid->setCell(2, i, english);
    }
}

void TLanguageTool::propagateall() {
    // Undo and redo can change English cells without a validate event, so each row is checked
    // here. Where English equals the reference, propagate would change nothing, and the row is
    // skipped.
    for (int r = 1; r < AdvStringGrid1->rowCount(); ++r)
        if (AdvStringGrid1->cell(2, r) != AdvStringGrid1->cell(refcol, r)) propagate(AdvStringGrid1, r);
}

// Shared by both grids, with the axes swapped: the location is column 1 in the main grid and row 1
// in the side grid, and is cut to 31 characters, other texts to maxtext. Propagation comes before
// the copy to the other grid, so that the copy includes the languages that followed.
void TLanguageTool::AdvStringGrid1CellValidate(ui::Grid* grid, int col, int row) {
    if (grid == AdvStringGrid1) {
        grid->setRowFontColor(row, kGreen);
        grid->setCell(col, row, grid->cell(col, row).left(col == 1 ? 31 : maxtext));
        if (col == 2) propagate(grid, row);
        m_sidelast = false;
        refreshside(row);
    } else {
        m_sidelast = true;
        const int nr = sidenumber();
        grid->setCell(col, row, grid->cell(col, row).left(row == 1 ? 31 : maxtext));
        if (row == 2 && col == 2) propagate(grid, 0);
        writeback(nr);
    }
    // Called directly so that the buttons, the preview and the text field follow the edit without
    // waiting for the next tick.
    Timer1Timer();
}

void TLanguageTool::AdvStringGrid1SelectCell(int col, int row) {
    // Coming back from the side grid, the older undo steps are dropped, since writeback may have
    // changed the same cells after they were recorded. AdvStringGrid2SelectCell does likewise in
    // the other direction.
    if (m_sidelast) AdvStringGrid1->resetUndo();
    refreshside(row);
    m_lastcol = col;
    m_lastrow = row;
    m_sidelast = false;
}

void TLanguageTool::AdvStringGrid2SelectCell(int, int) {
    if (!m_sidelast) AdvStringGrid2->resetUndo();
    writeback(sidenumber());
    m_sidelast = true;
}

int TLanguageTool::sidenumber() const {
    bool ok = false;
    const int nr = AdvStringGrid2->cell(2, 0).toInt(&ok);
    // An empty or non-numeric cell, such as the header text shown when row 0 was passed to
    // refreshside, leads to the last text.
    return ok ? nr : textcount - 1;
}

void TLanguageTool::Button3Click() {
    if (!m_sidelast) {
        AdvStringGrid1->undo();
        // Propagation has to precede refreshside, or the side grid would show the languages before
        // they followed the English text.
        propagateall();
        refreshside(m_lastrow);
    } else {
        AdvStringGrid2->undo();
        propagate(AdvStringGrid2, 0);
        writeback(sidenumber());
    }
}

void TLanguageTool::Button4Click() {
    if (!m_sidelast) {
        // Languages hidden by a width of 0 are opened for the redo, and showlanguagecolumns hides
        // them again afterwards. Column 1 gets its usual 200 here because that method does not
        // touch it; refcol is outside the range and stays hidden.
        for (int c = 1; c <= 33; ++c) AdvStringGrid1->setColWidth(c, c == 1 ? 200 : 300);
        AdvStringGrid1->redo();
        showlanguagecolumns();
        AdvStringGrid1->setCurrentCell(m_lastcol, m_lastrow);
        propagateall();
        refreshside(m_lastrow);
    } else {
        AdvStringGrid2->redo();
        propagate(AdvStringGrid2, 0);
        writeback(sidenumber());
    }
}

void TLanguageTool::Button5Click() {
    if (!LangCompile) return;
    LangCompile->setfolder(m_folder);
    // The compiler reads the main grid as it stands, including edits not saved yet. Each step runs
    // only if the one before it succeeded.
    const RecordSource records = [this](int nr, int lang) { return makerecord(nr, lang); };
    if (!LangCompile->makelgstring(records)) return;
    if (!LangCompile->makelgstru(records)) return;
    LangCompile->makelocmenu(records);
}

void TLanguageTool::Timer1Timer() {
    const ui::Grid* last = m_sidelast ? AdvStringGrid2 : AdvStringGrid1;
    Button3->setEnabled(last->canUndo());
    Button4->setEnabled(last->canRedo());
    // Only the Q72F texts have a display preview, and none is drawn until loadfont has finished.
    if (m_fontloaded && !kavlokind()) renderpreviews();
    Edit1->setText(AdvStringGrid1->cell(languagecolumn(selectedlanguage()), m_lastrow));
}

void TLanguageTool::loadfont() {
    const QString path =
        m_fontpath.isEmpty() ? QZ3xBasic1.homedir() + QStringLiteral("unifont.hex") : m_fontpath;
    const auto result = m_font->loadfont(path, [this](qint64 pos, qint64 size) {
        // The progress bar takes int values, so the 64-bit sizes are capped before the cast.
        ProgressBar1->setMaximum(int(std::min<qint64>(size, INT32_MAX)));
        ProgressBar1->setValue(int(std::min<qint64>(pos, INT32_MAX)));
    });
    if (result == TDisplayFont::LoadResult::NoFile) {
        message(QStringLiteral("No font-file available!"));
        // m_fontloaded stays false, so the previews remain off while the rest of the tool works. A
        // decoding problem, in contrast, is only reported, and the glyphs read up to there are
        // used.
        return;
    }
    if (result == TDisplayFont::LoadResult::DecodingProblem) message(QStringLiteral("Dekodierungsproblem"));
    for (QImage& strip : m_strips)
        if (strip.isNull()) strip = TDisplayFont::newstrip();
    ProgressBar1->hide();
    m_fontloaded = true;
}

void TLanguageTool::renderpreviews() {
    if (!m_fontloaded) return;
    for (int i = 0; i < languagecount; ++i) {
        const QString text = AdvStringGrid2->cell(2, i + 2);
        if (m_font->renderstrip(text, m_strips[std::size_t(i)])) {
            // Reported once per text: the strips are redrawn twice a second.
            if (m_reported[std::size_t(i)] != text) {
                // Stored before the message appears, so that a timer tick arriving while it is
                // open finds the text already reported and does not raise it again.
                m_reported[std::size_t(i)] = text;
                message(QStringLiteral("debug1"));
            }
        }
        AdvStringGrid2->setCellImage(3, i + 2, m_strips[std::size_t(i)]);
    }
}

}  // namespace kavlo::languagetool
