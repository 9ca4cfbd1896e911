/*
 * Builds the options window in code and moves the options record between the inherited
 * TPanelOptions part and the controls. ShowModal asks for the password and runs the dialog; the
 * show event leads to FormActivate, which adds the check boxes once, sets the texts in the current
 * language and fills the controls from a copy of the record. Entries stay in the controls until
 * Button1Click turns them into a new record, stores it, saves it and closes. The language takes
 * another path: Button3Click starts a timer, and Timer1Timer writes the new language into the
 * record once the table is loaded, without waiting for OK.
 */
#include "stationpanel/StationPanel20OptionsForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <array>
#include <vector>

#include "platform/Files.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30SettingsForm.h"

namespace kavlo::panel {

// Null while no dialog is registered. The destructor clears it when it names the dialog being
// destroyed, so a different dialog registered here keeps its place.
TOptions* Options = nullptr;

namespace {

constexpr int kDestRows = 511;
constexpr int kDevRows = 129;  // header and 128 devices
constexpr int kColRows = 51;   // header and 50 columns

// Names of column r - 1 of the panel's grids in column 0 of the visible-columns grid; 0: "Error",
// -1: no name.
constexpr std::array<int, 27> kColumnTexts = {110, 119, 114, 116, 132, 116, 115, 116, 133, 116, 134, 135, 136, 137,
                                              124, 122, 123, 0,   916, 171, 880, 170, 919, 917, 918, 932, 933};

QString text(int n) {
    return TLanguage::gettext(std::uint16_t(n));
}

// The room a cell's text takes: the grid paints it 2 pixels in from each side, then the line.
int textwidth(const ui::Grid* g, int col, int row) {
    // An empty cell asks for no room, so a column of empty cells counts as spare with its whole
    // width in fitcolumns.
    const QString t = g->cell(col, row);
    if (t.isEmpty()) return 0;
    const QFontMetrics fm(g->cellFont(col, row));
    // A grid that wraps its texts needs the room of the longest word only.
    int w = 0;
    for (const QString& part : g->wordWrap() ? t.split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{t})
        w = std::max(w, fm.horizontalAdvance(part));
    return w + 6;
}

// The language decides how long the headers and names are: a column whose text would be cut
// takes the width it needs from columns with room to spare, so the table keeps its width.
// Without enough room the widths stay as they are.
void fitcolumns(ui::Grid* g) {
    // Example: needs 60, 40, 40 against widths 40, 60, 80 give a deficit of 20 and a spare of 20 +
    // 40 = 60. The second column gives (20 * 20 + 59) / 60 = 7, the third would give 14 but 13 are
    // left to take. The result is 60, 53, 67, again 180 in sum.
    const int n = g->colCount();
    // A check box cell is measured by the style's indicator, with the same 6 pixels of margin as a
    // text.
    const int box = g->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, g) + 6;
    std::vector<int> need(std::size_t(n), 0);
    int deficit = 0;
    int spare = 0;
    for (int c = 0; c < n; ++c) {
        int w = 0;
        for (int r = 0; r < g->rowCount(); ++r)
            w = std::max(w, g->hasCheckBox(c, r) ? box : textwidth(g, c, r));
        need[std::size_t(c)] = w;
        const int have = g->colWidth(c);
        if (w > have) deficit += w - have;
        else spare += have - w;
    }
    // Past this line spare is at least deficit and deficit is above zero, so the division by spare
    // below is defined.
    if (deficit == 0 || spare < deficit) return;
    int take = deficit;
    for (int c = 0; c < n && take > 0; ++c) {
        const int have = g->colWidth(c);
        const int room = have - need[std::size_t(c)];
        if (room <= 0) continue;
        // In proportion to the room, rounded up: the first columns with room give a pixel more.
        int cut = int((std::int64_t(room) * deficit + spare - 1) / spare);
        // Rounding up can add up to more than the deficit; the limit by take stops at the exact
        // sum, and the limit by room keeps the column as wide as its own content needs.
        cut = std::min({cut, room, take});
        g->setColWidth(c, have - cut);
        take -= cut;
    }
    // Columns that gave room still have at least what they need, so this widens just the ones that
    // were too narrow, by the pixels freed above.
    for (int c = 0; c < n; ++c)
        if (need[std::size_t(c)] > g->colWidth(c)) g->setColWidth(c, need[std::size_t(c)]);
}

// Like edit and grid below, this returns a plain pointer that nobody deletes: the Qt parent owns
// the widget. The geometry is relative to that parent.
QGroupBox* group(QWidget* parent, const char* name, const QString& caption, QRect r) {
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(QLatin1String(name));
    g->setGeometry(r);
    return g;
}

QLineEdit* edit(QWidget* parent, const char* name, QRect r) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(r);
    return e;
}

// fixedrows is the number of header rows: 1 for the tables whose data starts in row 1, 0 for the
// destinations, whose data starts in row 0.
ui::Grid* grid(QWidget* parent, const char* name, int cols, int rows, int fixedrows, QRect r) {
    auto* g = new ui::Grid(parent);
    g->setObjectName(QLatin1String(name));
    g->setColCount(cols);
    g->setRowCount(rows);
    g->setFixedRows(fixedrows);
    g->setFixedCols(0);
    g->setDefaultRowHeight(20);
    g->setEditable(true);
    g->setGeometry(r);
    return g;
}

// A folder glyph for the edit's right button.
QIcon foldericon() {
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setPen(QColor(0x8a, 0x6d, 0x1f));
    p.setBrush(QColor(0xf2, 0xc9, 0x4c));
    p.drawRect(1, 3, 6, 3);
    p.drawRect(1, 5, 13, 9);
    return QIcon(pix);
}

// A decimal cell, or nothing for an empty cell and a text that is no decimal number.
std::optional<std::int32_t> decimal(const QString& cell) {
    // toInt also reports failure for a number outside the int range, so such a cell is treated
    // like one without a number. A minus sign is accepted; callers check the range themselves.
    bool ok = false;
    const int v = cell.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace

// Creates the controls with fixed positions and English captions, most of which settexts replaces
// on the first show. No option values are read here, so the dialog can be built before the record
// is loaded.
TOptions::TOptions(TFormIni& ini, QWidget* parent) : QDialog(parent), TPanelOptions(ini) {
    setObjectName(QStringLiteral("Options"));
    setWindowTitle(QStringLiteral("Station Panel Options"));
    // With CustomizeWindowHint the window gets just the decorations named here: a title, but no
    // system menu or close button. OK, Cancel and Escape are the ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    ui::setClientSize(this, 913, 673);

    // Left column: folders, language, station, password, end of transport.
    GroupBox1 = group(this, "GroupBox1", QStringLiteral("Directories:"), {8, 8, 290, 176});
    Label1 = new QLabel(QStringLiteral("Database:"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(10, 22, 270, 16);
    ButtonedEdit1 = edit(GroupBox1, "ButtonedEdit1", {10, 40, 270, 22});
    ButtonedEdit1->setText(QStringLiteral("none"));
    // The trailing action is a clickable icon inside the edit; it stands in for a separate browse
    // button.
    QAction* pick = ButtonedEdit1->addAction(foldericon(), QLineEdit::TrailingPosition);
    connect(pick, &QAction::triggered, this, [this] { ButtonedEdit1RightButtonClick(); });
    LabeledEdit1 = new TLabeledEdit(GroupBox1, 10, 94, 270);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setReadOnly(true);
    LabeledEdit2 = new TLabeledEdit(GroupBox1, 10, 142, 270);
    LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
    LabeledEdit2->setReadOnly(true);

    GroupBox2 = group(this, "GroupBox2", QStringLiteral("Language:"), {8, 192, 290, 60});
    Edit1 = edit(GroupBox2, "Edit1", {10, 24, 130, 24});
    Edit1->setReadOnly(true);
    Button3 = new QPushButton(QStringLiteral("Change Language"), GroupBox2);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(148, 22, 132, 28);

    GroupBox7 = group(this, "GroupBox7", QStringLiteral("Station-Name:"), {8, 260, 290, 58});
    Edit3 = edit(GroupBox7, "Edit3", {10, 24, 270, 24});

    GroupBox5 = group(this, "GroupBox5", QStringLiteral("Password:"), {8, 326, 290, 58});
    Edit2 = edit(GroupBox5, "Edit2", {10, 24, 270, 24});
    Edit2->setEchoMode(QLineEdit::Password);

    GroupBox9 = group(this, "GroupBox9", QStringLiteral("End of Transport:"), {8, 392, 290, 88});
    CheckBox1 = new QCheckBox(QStringLiteral("Ext./Man. Confirm"), GroupBox9);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(10, 22, 270, 24);
    CheckBox2 = new QCheckBox(QStringLiteral("Auto Confirm after:"), GroupBox9);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setGeometry(10, 52, 190, 24);
    Edit5 = edit(GroupBox9, "Edit5", {194, 52, 56, 24});
    Label2 = new QLabel(QStringLiteral("h"), GroupBox9);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(256, 56, 20, 16);

    GroupBox8 = group(this, "GroupBox8", QString(), {8, 488, 290, 58});
    Edit4 = edit(GroupBox8, "Edit4", {10, 24, 100, 24});
    Edit4->setText(QStringLiteral("0"));

    GroupBox10 = group(this, "GroupBox10", QStringLiteral("Messe"), {8, 554, 290, 74});
    LabeledEdit3 = new TLabeledEdit(GroupBox10, 10, 42, 100);
    LabeledEdit3->setObjectName(QStringLiteral("LabeledEdit3"));
    LabeledEdit3->EditLabel->setText(QStringLiteral("Offset in days:"));

    // Right: the three tables.
    GroupBox3 = group(this, "GroupBox3", QStringLiteral("Destinations:"), {306, 8, 110, 620});
    AdvStringGrid1 = grid(GroupBox3, "AdvStringGrid1", 1, kDestRows, 0, {10, 22, 90, 588});
    AdvStringGrid1->setColWidth(0, 70);

    GroupBox4 = group(this, "GroupBox4", QStringLiteral("Local Error Messages:"), {424, 8, 220, 620});
    AdvStringGrid2 = grid(GroupBox4, "AdvStringGrid2", 4, kDevRows, 1, {10, 22, 200, 588});
    for (const auto& [c, w] : {std::pair{0, 40}, {1, 48}, {2, 52}, {3, 43}}) AdvStringGrid2->setColWidth(c, w);
    // Four headers in 200 pixels: they take two lines where one is too narrow.
    AdvStringGrid2->setWordWrap(true);
    // The general row height of 20 is meant for one line, so the header row gets the height of two
    // lines plus a 4 pixel margin.
    AdvStringGrid2->setRowHeight(0, 2 * QFontMetrics(AdvStringGrid2->font()).lineSpacing() + 4);

    GroupBox6 = group(this, "GroupBox6", QStringLiteral("Visible Columns:"), {652, 8, 253, 620});
    AdvStringGrid3 = grid(GroupBox6, "AdvStringGrid3", 3, kColRows, 1, {10, 22, 233, 588});
    AdvStringGrid3->setColumnEditor(0, ui::Grid::Editor::None);
    for (const auto& [c, w] : {std::pair{0, 112}, {1, 52}, {2, 52}}) AdvStringGrid3->setColWidth(c, w);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(733, 636, 82, 30);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit field
    // could then press OK and store a half-finished entry.
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(823, 636, 82, 30);
    Button2->setAutoDefault(false);

    Timer1.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // Keys are left alone while another window is active, so Escape in the folder or language
    // dialog does not cancel this one as well.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers shift) {
        if (isActiveWindow()) FormKeyDown(key, shift);
    });

    // "none" marks an unset folder and is no path, so the chooser then starts without a folder.
    choosefolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QString(), start == QLatin1String("none") ? QString() : start);
    };
    showlanguage = [] {
        if (::Language) ::Language->exec();
    };
}

TOptions::~TOptions() {
    if (Options == this) Options = nullptr;
}

// Without a stored password nobody is asked. Otherwise the entry comes from m_prompt if one is
// set, else from a password dialog. A cancelled prompt leaves entered without a value, which ends
// in false before checkpassword is reached.
bool TOptions::passwordok() {
    const QString stored = getoptions().password;
    if (stored.isEmpty()) return true;
    std::optional<QString> entered;
    if (m_prompt) {
        entered = m_prompt();
    } else {
        TPasswordDlg own(this);
        // The shared prompt is used when the program has one; the local one, gone at the end of
        // this block, fills in when it has not.
        TPasswordDlg* dlg = PasswordDlg ? PasswordDlg : &own;
        dlg->Password->clear();
        if (dlg->ShowModal() == TPasswordDlg::mrOk) entered = dlg->Password->text();
        dlg->Password->clear();  // the entry does not stay in the shared prompt
    }
    return entered && kavlo::TSettings::checkpassword(stored, *entered);
}

// exec shows the window, and the show event fills the controls, so nothing has to be prepared
// here. A refused password returns before anything but the prompt has been visible.
int TOptions::ShowModal() {
    if (!passwordok()) return QDialog::Rejected;
    return exec();
}

// Works from one copy of the record, so the controls show a consistent state even if another
// thread reads options meanwhile. It overwrites whatever has been typed and needs the check boxes
// that FormActivate adds.
void TOptions::showoptions() {
    const paneloptions o = getoptions();
    ButtonedEdit1->setText(o.directories.datadir);
    LabeledEdit1->setText(o.directories.homedir);
    LabeledEdit2->setText(o.directories.inidir);
    LabeledEdit1->setCursorPosition(0);  // long paths show their start
    LabeledEdit2->setCursorPosition(0);
    Edit2->setText(o.password);
    Edit3->setText(o.statname);

    AdvStringGrid1->beginUpdate();
    bool ended = false;
    // From the first -1 on, rows are blanked, even if later elements hold other values. Numbers
    // appear in upper-case hex: 26 as 1A, and -2 through the unsigned cast as FFFFFFFE, which
    // Button1Click reads back to the same value.
    for (int i = 0; i < kDestRows; ++i) {
        const std::int32_t d = o.destinations[std::size_t(i)];
        if (d == -1) ended = true;
        AdvStringGrid1->setCell(0, i, ended ? QString() : QString::number(std::uint32_t(d), 16).toUpper());
    }
    AdvStringGrid1->endUpdate();

    AdvStringGrid2->beginUpdate();
    ended = false;
    for (int r = 1; r < kDevRows; ++r) {
        // The address splits into zone and device: 773 = 3 * 256 + 5 is zone 3, device 5. A mask
        // of 0x81 ticks both boxes. Rows after the end entry are cleared and unticked, which
        // removes what an earlier call left there.
        const errordev& e = o.localerrordevs[std::size_t(r - 1)];
        if (e.address == 0xFFFF) ended = true;
        AdvStringGrid2->setCell(0, r, ended ? QString() : QString::number(e.address / 256));
        AdvStringGrid2->setCell(1, r, ended ? QString() : QString::number(e.address % 256));
        AdvStringGrid2->setCheckBoxState(2, r, !ended && (e.mask & 0x01));
        AdvStringGrid2->setCheckBoxState(3, r, !ended && (e.mask & 0x80));
    }
    AdvStringGrid2->endUpdate();

    for (int c = 0; c < paneloptions::maxcolumns; ++c) {
        AdvStringGrid3->setCheckBoxState(1, c + 1, o.showcolumn(0, c));
        AdvStringGrid3->setCheckBoxState(2, c + 1, o.showcolumn(1, c));
    }
    CheckBox1->setChecked(o.extconfirm);
    LabeledEdit3->setText(QString::number(o.messeoffset));
    CheckBox2->setChecked(o.autoconfirm);
    Edit5->setText(QString::number(o.autoconfirmtime));
}

// Fetches the texts from the current language table, so it runs on each show and again after a
// language change. It touches captions, headers and names but no entries, apart from the read-only
// language field.
void TOptions::settexts() {
    setWindowTitle(text(2) + QStringLiteral("  ") + QZBasic1.getversion());
    Button1->setText(text(9));
    Button2->setText(text(10));
    GroupBox1->setTitle(text(15));
    Label1->setText(text(19) + QLatin1Char(':'));
    LabeledEdit1->EditLabel->setText(text(18) + QLatin1Char(':'));
    LabeledEdit2->EditLabel->setText(text(56) + QLatin1Char(':'));
    GroupBox2->setTitle(text(53));
    Edit1->setText(text(0));
    Button3->setText(text(30));
    GroupBox3->setTitle(text(306) + QLatin1Char(':'));
    GroupBox4->setTitle(text(912));
    const int devheads[] = {326, 327, 205, 209};
    for (int c = 0; c < 4; ++c) AdvStringGrid2->setCell(c, 0, text(devheads[c]));
    GroupBox5->setTitle(text(66));
    GroupBox6->setTitle(text(127) + QLatin1Char(':'));
    AdvStringGrid3->setCell(1, 0, text(914));
    AdvStringGrid3->setCell(2, 0, text(913));
    // The table names the first 27 columns, in rows 1 to 27; the remaining rows up to 50 keep
    // their check boxes but get no name here.
    for (std::size_t r = 0; r < kColumnTexts.size(); ++r)
        AdvStringGrid3->setCell(0, int(r) + 1, kColumnTexts[r] ? text(kColumnTexts[r]) : QStringLiteral("Error"));
    GroupBox7->setTitle(text(915));
    GroupBox8->setTitle(text(58));
    GroupBox9->setTitle(text(930));
    CheckBox1->setText(text(931));
    CheckBox2->setText(text(934));
    // The widths depend on the texts, so this comes after the cells are set. It starts from the
    // widths the previous call left, not from those of the constructor.
    fitcolumns(AdvStringGrid2);
    fitcolumns(AdvStringGrid3);
}

// A null grid or a column outside the grid leaves everything as it is. Example with the cells 7,
// empty, 3: the keys are 7, 4294967295, 3; the first pass swaps 7 and 3, the second moves 7 before
// the empty cell, giving 3, 7, empty. A negative number also becomes a large key and sorts behind
// the positive ones.
void TOptions::sortgrid(ui::Grid* grid, int col, int first) {
    if (!grid || col < 0 || col >= grid->colCount()) return;
    const int rows = grid->rowCount();
    if (first < 0) first = 0;
    // Keys computed once and swapped along with the rows.
    std::vector<std::uint32_t> keys;
    // With first beyond the last row the difference is negative, and as a size it would be huge;
    // the limit of 0 prevents that.
    keys.reserve(std::size_t(std::max(0, rows - first)));
    for (int r = first; r < rows; ++r) keys.push_back(std::uint32_t(decimal(grid->cell(col, r)).value_or(-1)));
    grid->beginUpdate();
    for (int r = first; r < rows; ++r) {
        int m = r;
        for (int q = r + 1; q < rows; ++q)
            if (keys[std::size_t(q - first)] < keys[std::size_t(m - first)]) m = q;
        if (m == r) continue;
        // keys[i] has to stay the key of row first + i, or the next passes would compare values of
        // rows that have moved.
        std::swap(keys[std::size_t(r - first)], keys[std::size_t(m - first)]);
        for (int c = 0; c < grid->colCount(); ++c) {
            // The state of a check box is not part of the cell text, so it is swapped on its own;
            // without this the ticks would stay behind when their row moves.
            if (grid->hasCheckBox(c, r) && grid->hasCheckBox(c, m)) {
                const bool a = grid->checkBoxState(c, r);
                grid->setCheckBoxState(c, r, grid->checkBoxState(c, m));
                grid->setCheckBoxState(c, m, a);
            } else {
                const QString a = grid->cell(c, r);
                grid->setCell(c, r, grid->cell(c, m));
                grid->setCell(c, m, a);
            }
        }
    }
    grid->endUpdate();
}

// Runs on each show event. The first time it adds the check boxes, which has to happen before the
// two calls at the end: fitcolumns measures box cells differently from text cells, and showoptions
// sets the states.
void TOptions::FormActivate() {
    if (m_firstactivation) {
        m_firstactivation = false;
        for (int r = 1; r < kDevRows; ++r) {
            AdvStringGrid2->addCheckBox(2, r, false);
            AdvStringGrid2->addCheckBox(3, r, false);
        }
        for (int r = 1; r < kColRows; ++r) {
            AdvStringGrid3->addCheckBox(1, r, false);
            AdvStringGrid3->addCheckBox(2, r, false);
        }
        // The hidden group still takes part: showoptions writes the day offset into its field and
        // Button1Click reads it back, so OK keeps the value.
        GroupBox10->hide();
    }
    settexts();
    showoptions();
}

bool TOptions::FormCloseQuery() {
    return true;
}

// Escape acts as the Cancel button; other keys pass unchanged.
void TOptions::FormKeyDown(int& key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Escape) {
        key = 0;
        Button2Click();
    }
}

// Checks the folder first, so that a refusal leaves the record, the file and the tables untouched
// and the dialog open. Rows of the tables that can't be read are dropped without a message.
void TOptions::Button1Click() {
    QString folder = ButtonedEdit1->text();
    if (folder == QLatin1String("none") || !files::folderExists(folder)) {
        ui::messageBox(this, text(55), QStringLiteral("Kavlo"), ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    // Every file name is appended to the folder text.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');

    // Starting from the current record keeps what has no entry field here, such as the serial
    // port, the program and local folders and a language set by Timer1Timer.
    paneloptions o = getoptions();
    o.directories.datadir = folder;
    o.password = Edit2->text();
    o.statname = Edit3->text();

    sortgrid(AdvStringGrid1, 0, 0);
    // Filling with the end value first means the list is ended wherever the last accepted row
    // lands. n moves on for accepted rows alone, so blank rows leave no gaps.
    o.destinations.fill(-1);
    std::size_t n = 0;
    for (int r = 0; r < kDestRows; ++r) {
        const QString cell = AdvStringGrid1->cell(0, r);
        if (cell.isEmpty()) continue;
        bool ok = false;
        // Base 0 takes the number system from the 0x prefix: 1A is read as 26. Text that is not
        // hex or exceeds 32 bits is dropped, and so is FFFFFFFF, which as -1 would end the list
        // early.
        const std::uint32_t v = (QStringLiteral("0x") + cell).toUInt(&ok, 0);
        if (ok && std::int32_t(v) != -1) o.destinations[n++] = std::int32_t(v);
    }  // 511 rows at most, so the end value always has its slot

    sortgrid(AdvStringGrid2, 1, 1);
    sortgrid(AdvStringGrid2, 0, 1);
    o.localerrordevs.fill(errordev{});
    n = 0;
    for (int r = 1; r < kDevRows; ++r) {
        const auto zone = decimal(AdvStringGrid2->cell(0, r));
        const auto dev = decimal(AdvStringGrid2->cell(1, r));
        // The limit of 254 also protects the end mark: the largest address is 254 * 256 + 254 =
        // 65278, below 0xFFFF. A row with just one of the two numbers is skipped.
        if (!zone || !dev || *zone < 0 || *zone > 254 || *dev < 0 || *dev > 254) continue;
        const std::uint16_t mask = std::uint16_t((AdvStringGrid2->checkBoxState(2, r) ? 0x01 : 0) |
                                                 (AdvStringGrid2->checkBoxState(3, r) ? 0x80 : 0));
        o.localerrordevs[n++] = errordev{std::uint16_t(*zone * 256 + *dev), mask};
    }  // with all 128 rows taken the full list has no end entry, as a loaded full list

    for (int r = 1; r < kColRows; ++r) {
        o.showcolumns[std::size_t(2 * (r - 1))] = AdvStringGrid3->checkBoxState(1, r);
        o.showcolumns[std::size_t(2 * (r - 1) + 1)] = AdvStringGrid3->checkBoxState(2, r);
    }
    o.extconfirm = CheckBox1->isChecked();
    o.messeoffset = decimal(LabeledEdit3->text()).value_or(0);
    o.autoconfirm = CheckBox2->isChecked();
    // An empty field or one without a number gives 48 hours; a typed 0 stays 0.
    o.autoconfirmtime = decimal(Edit5->text()).value_or(48);

    // saveoptions takes no argument and works on the stored record, so the new one has to be set
    // first. showoptions then shows the lists as they were accepted, without the dropped rows.
    setoptions(o);
    saveoptions();
    showoptions();
    accept();
}

// Drops the entries by leaving them in the controls, which the next show refills. A language
// already stored by Timer1Timer is not taken back.
void TOptions::Button2Click() {
    reject();
}

// The default showlanguage returns when its dialog is closed. The new table may not be loaded at
// that moment, so the timer asks for it every 200 ms.
void TOptions::Button3Click() {
    if (showlanguage) showlanguage();
    Timer1.start();
}

// While the table is not loaded, the timer simply runs on. Afterwards it stops itself, so the
// language is stored once per press of Button3. Nothing is saved here; the file gets the language
// with the next saveoptions.
void TOptions::Timer1Timer() {
    if (!TLanguage::isloaded()) return;
    Timer1.stop();
    paneloptions o = getoptions();
    o.language = TLanguage::getlanguage();
    setoptions(o);
    // Just the texts are renewed. Calling showoptions here would wipe entries the user has typed
    // but not confirmed.
    settexts();
    Edit1->setText(text(0));
}

// An empty result means nothing was chosen and the old text stays. The choice changes the edit
// field alone; the record takes it over on OK.
void TOptions::ButtonedEdit1RightButtonClick() {
    if (!choosefolder) return;
    QString folder = choosefolder(ButtonedEdit1->text());
    if (folder.isEmpty()) return;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    ButtonedEdit1->setText(folder);
}

// Refilling on each show removes what a cancelled session left in the controls.
void TOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// FormCloseQuery decides whether the window may close; it agrees in every case, so the event is
// accepted. The handler of QDialog is not called.
void TOptions::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

}  // namespace kavlo::panel
