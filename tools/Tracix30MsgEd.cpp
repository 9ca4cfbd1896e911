/*
 * Shows the message table in a grid, entry i in row i + 1, and carries changes back. A finished
 * cell edit or a picked colour reads the row into its entry and redraws the grid from the table;
 * insert and delete change the table first and then redraw. Cancel and undo reload the table
 * through QZFE. The constructor does not load it, so the default entries stay until loadtable is
 * called.
 */
#include "tools/Tracix30MsgEd.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "tools/Tracix30Grid.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::tracix {

TMsgEd* MsgEd = nullptr;

namespace {

constexpr int kCols = 15;
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QLatin1String(caption), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

}  // namespace

TMsgEd::TMsgEd(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MsgEd"));
    setWindowTitle(QStringLiteral("Message Editor"));
    ui::setClientSize(this, 680, 560, false);

    Grid1 = toolgrid(this, "Grid1", kCols, kEntries + 1, true);
    Grid1->setDefaultRowHeight(20);
    // Columns 11 and 12 hold colours and are changed by a click, not by typing.
    for (const int c : {11, 12, 13}) Grid1->setColumnEditor(c, ui::Grid::Editor::None);
    Button3 = button(this, "Button3", "undo");
    Button5 = button(this, "Button5", "delete");
    Button4 = button(this, "Button4", "insert");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Button1 = button(this, "Button1", "Cancel");
    Button2 = button(this, "Button2", "Save");
    // Push buttons in a dialog are auto-default, so Enter could otherwise press one of them during
    // work in the grid.
    for (QPushButton* b : {Button3, Button5, Button4, Button1, Button2}) b->setAutoDefault(false);

    connect(Grid1, &ui::Grid::selectCell, this, [this](int c, int r) { Grid1SelectCell(c, r); });
    connect(Grid1, &ui::Grid::editChange, this, [this](int, int, const QString&) { Grid1EditChange(); });
    connect(Grid1, &ui::Grid::editCellDone, this, [this](int c, int r) { Grid1EditCellDone(c, r); });
    connect(Grid1, &ui::Grid::clickCell, this, [this](int c, int r) { Grid1ClickCell(c, r); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    Timer1.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    m_keypreview = new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });

    choosecolor = [this](const QColor& initial) -> std::optional<QColor> {
        const QColor c = QColorDialog::getColor(initial, this);
        // A cancelled dialog gives an invalid colour; nullopt makes Grid1ClickCell leave the row
        // alone.
        if (!c.isValid()) return std::nullopt;
        return c;
    };
    Timer1.start();
}

TMsgEd::~TMsgEd() {
    Timer1.stop();
    if (MsgEd == this) MsgEd = nullptr;
}

void TMsgEd::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width(), h = height();
    Grid1->setGeometry(4, 4, w - 8, h - 44);
    const int y = h - 34;
    Button3->setGeometry(4, y, 70, 28);
    Button5->setGeometry(80, y, 70, 28);
    Button4->setGeometry(156, y, 70, 28);
    Edit1->setGeometry(236, y + 2, 60, 24);
    Button1->setGeometry(w - 164, y, 76, 28);
    Button2->setGeometry(w - 84, y, 76, 28);
}

void TMsgEd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TMsgEd::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) QDialog::closeEvent(event);
    else event->ignore();
}

void TMsgEd::loadtable() {
    // Without QZFE the table keeps what it holds, so Cancel and undo then bring nothing back.
    if (QZFE) m_table.loadtable(*QZFE);
}

bool TMsgEd::savetable() {
    if (QZFE && m_table.savetable(*QZFE)) return true;
    ui::messageBox(this, QStringLiteral("The message table could not be saved!"), windowTitle(), ui::Buttons::Ok,
                   ui::Icon::Error);
    return false;
}

void TMsgEd::gridlayout() {
    static const char* const headers[kCols] = {"CMD",  "dat0", "Filter0", "dat1", "Filter1", "dat2", "Filter2", "Prio",
                                               "CC-Filter", "Display", "Text", "BC", "FC", "Ed", "CMD"};
    static const int widths[kCols] = {40, 40, 40, 40, 40, 40, 40, 25, 40, 40, 130, 20, 20, 20, 40};
    Grid1->setRowCount(kEntries + 1);
    setheaders(Grid1, headers, widths, kCols);
}

void TMsgEd::showentry(int i) {
    const msgentry e = m_table.getentry(i);
    const int r = i + 1;
    const QStringList cells = MsgTable::entrycells(e);
    for (int c = 0; c < kCols; ++c) Grid1->setCell(c, r, cells[c]);
    Grid1->setCellColor(9, r, e.Display != 0 ? kGreen : kYellow);
    // The text cell previews the entry in its own colours. Cells 11 and 12 carry the same colours,
    // and rowtoentry reads them back from there.
    Grid1->setCellColor(10, r, entrycolor(e.BC));
    Grid1->setCellFontColor(10, r, entrycolor(e.FC));
    Grid1->setCellColor(11, r, entrycolor(e.BC));
    Grid1->setCellColor(12, r, entrycolor(e.FC));
    Grid1->setCellColor(13, r, kGreen);
}

void TMsgEd::tabletogrid() {
    Grid1->beginUpdate();
    for (int i = 0; i < kEntries; ++i) showentry(i);
    Grid1->endUpdate();
}

// The two CMD cells differ after an edit of one: with 14 in column 0 and 0x0F typed into column
// 14, m_editcol 14 makes the command 15, and the redraw brings column 0 to 15 as well.
void TMsgEd::rowtoentry(int row) {
    if (row < 1 || row > kEntries) return;
    QStringList cells;
    for (int c = 0; c < kCols; ++c) cells << Grid1->cell(c, row);
    m_table.setentry(row - 1, MsgTable::cellstoentry(cells, m_editcol == 14 ? 14 : 0, colorvalue(Grid1->cellColor(11, row)),
                                                     colorvalue(Grid1->cellColor(12, row))));
    tabletogrid();
}

void TMsgEd::FormActivate() {
    // Later shows keep the grid as it is, so it has to be up to date when the window closes.
    if (m_activated) return;
    m_activated = true;
    gridlayout();
    tabletogrid();
    Grid1->setFocus();
}

// Never refuses. The redraw matters after Cancel, which reloads the table but leaves the discarded
// edits in the grid.
bool TMsgEd::FormCloseQuery() {
    tabletogrid();
    return true;
}

// Escape closes without reloading the table, so edits stay in memory, unlike with Cancel. While
// the current cell's editor is open, the key is not handled here.
void TMsgEd::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape && !Grid1->isPersistentEditorOpen(Grid1->currentIndex())) {
        key = 0;
        close();
    }
}

void TMsgEd::Grid1SelectCell(int, int row) { m_selected = row; }

void TMsgEd::Grid1EditChange() { m_edited = true; }

void TMsgEd::Grid1EditCellDone(int col, int row) {
    // Leaving a cell unchanged must not cost an index rebuild and a full redraw.
    if (!m_edited) return;
    m_edited = false;
    m_editcol = col;
    rowtoentry(row);
}

void TMsgEd::Grid1ClickCell(int col, int row) {
    if ((col != 11 && col != 12) || row < 1 || row > kEntries || !choosecolor) return;
    const std::optional<QColor> c = choosecolor(Grid1->cellColor(col, row));
    if (!c) return;
    // The colour has to be in the cell before rowtoentry runs, which takes BC and FC from the cell
    // colours and not from text.
    Grid1->setCellColor(col, row, *c);
    if (col == 11) Grid1->setCellColor(10, row, *c);
    else Grid1->setCellFontColor(10, row, *c);
    m_editcol = 0;
    rowtoentry(row);
}

void TMsgEd::Button1Click() {
    loadtable();
    close();
}

void TMsgEd::Button2Click() {
    // After a failed save the window stays open with the edits intact.
    if (savetable()) close();
}

// Drops all edits since the last save, not just the latest one.
void TMsgEd::Button3Click() {
    loadtable();
    tabletogrid();
}

void TMsgEd::Button4Click() {
    // Row 0 is the header or no selection yet. Row 5 is entry 4, which then also appears in row 6;
    // on row 1024 insertentry changes nothing.
    if (m_selected < 1) return;
    m_table.insertentry(m_selected - 1);
    tabletogrid();
}

void TMsgEd::Button5Click() {
    if (m_selected < 1) return;
    m_table.deleteentry(m_selected - 1);
    tabletogrid();
}

void TMsgEd::Timer1Timer() { Edit1->setText(QString::number(m_selected)); }

}  // namespace kavlo::tracix
