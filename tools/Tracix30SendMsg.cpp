/*
 * Lets the user edit message templates in a grid and queue them by group. The array m_slots is the
 * master copy: the first show lays out the grid, reads the slots from the ini file and paints
 * them; a finished edit goes from the cells into its slot and is painted back from there; closing
 * writes the slots out. A send button queues the slots that share its row's group and marks them
 * blue until a timer clears the marks. Slot i is shown in row i + 1, since row 0 holds the
 * headers.
 */
#include "tools/Tracix30SendMsg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QFontMetrics>
#include <QPalette>
#include <QScrollBar>

#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "tools/Tracix30Grid.h"
#include "shared/QZ30QZFE.h"
#include "tools/Tracix30MsgEdTable.h"

namespace kavlo::tracix {

TSendMsg* SendMsg = nullptr;

namespace {

constexpr int kCols = 20;
// Also the number of cells that carry a slot's values, columns 0 to 18, so loops up to kSendCol
// leave the button column out.
constexpr int kSendCol = 19;
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);

const char* const kHelp =
    "Command und Datenbytes werden in HEX angezeigt. Alle anderen Werte dezimal.\n"
    "Eingabe erfolgt entsprechen der Anzeige. Mit vorangestelltem # erfolgt die Eingabe bei HEX-Werten dezimal.\n"
    "Flags: 1 = longframe 0 = shortframe\n"
    "Bei BlockData D8: Prio=8, L\u00e4nge um 1 erh\u00f6hen und Channelnummer im letzten Byte eintragen. CMD = #202. \n"
    "Channelnummer wird beim Versenden in das Commandbyte gemapt.\n"
    "Bei BlockData10: Prio = 9, Datenbyte 0 und 1 werden in Empf\u00e4nger und Command gemapt. Empf = 255 und CMD = #202 "
    "einstellen.";

}  // namespace

TSendMsg::TSendMsg(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("SendMsg"));
    setWindowTitle(QStringLiteral("Send Message"));
    ui::setClientSize(this, 700, 640, false);

    Grid1 = toolgrid(this, "Grid1", kCols, kSlots + 1, true);
    Grid1->setDefaultRowHeight(20);
    Grid1->setColumnEditor(kSendCol, ui::Grid::Editor::None);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setText(QString::fromUtf8(kHelp));
    QFont small = Label1->font();
    small.setPixelSize(11);
    Label1->setFont(small);

    // m_col and m_row start at -1, so the first selection counts as a change of both. A change
    // sets m_refresh, which makes the next finished edit repaint the whole grid.
    connect(Grid1, &ui::Grid::selectCell, this, [this](int c, int r) {
        if (c != m_col) Grid1ColChanging();
        if (r != m_row) Grid1RowChanging();
        m_col = c;
        m_row = r;
    });
    connect(Grid1, &ui::Grid::clickCell, this, [this](int c, int r) { Grid1ClickCell(c, r); });
    connect(Grid1, &ui::Grid::editCellDone, this, [this](int c, int r) { Grid1EditCellDone(c, r); });
    connect(Grid1, &ui::Grid::buttonClick, this, [this](int c, int r) { Grid1ButtonClick(c, r); });
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    m_keypreview = new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
    for (int i = 0; i < kSlots; ++i) m_slots[std::size_t(i)] = parseslot(defaultslotvalue(i));
    FormCreate();
}

TSendMsg::~TSendMsg() {
    Timer1.stop();
    if (SendMsg == this) SendMsg = nullptr;
}

void TSendMsg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int labelh = 8 * Label1->fontMetrics().lineSpacing() + 12;
    Label1->setGeometry(6, height() - labelh, width() - 12, labelh - 4);
    Grid1->setGeometry(4, 4, width() - 8, height() - labelh - 8);
}

void TSendMsg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

void TSendMsg::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) event->accept();
    else event->ignore();
}

void TSendMsg::gridlayout() {
    static const char* const headers[kCols] = {"Zone", "Send", "Rec.", "CMD", "CMD Txt", "D0", "D1", "D2", "D3", "D4",
                                               "D5",   "D6",   "D7",   "D8",  "D9",      "L\u00e4nge", "Flag", "Prio",
                                               "Group", "Send"};
    static const int widths[kCols] = {30, 30, 30, 30, 130, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 35, 35};
    Grid1->setRowCount(kSlots + 1);
    setheaders(Grid1, headers, widths, kCols);
    for (int r = 1; r <= kSlots; ++r) {
        Grid1->addButton(kSendCol, r, QStringLiteral("->"));
        Grid1->setCellColor(kSendCol, r, Qt::white);
    }
}

void TSendMsg::loadslots() {
    TQZ3xBasic basic;
    IniFile ini(basic.inifilename());
    tracix::loadslots(ini, m_slots);
}

bool TSendMsg::saveslots() {
    TQZ3xBasic basic;
    return tracix::saveslots(basic.inifilename(), m_slots);
}

void TSendMsg::saveonexit() {
    // Before the first activation the slots hold only the constructor's defaults, and saving those
    // would overwrite the stored templates.
    if (m_activated && !saveslots())
        ui::messageBox(this, QStringLiteral("The send templates could not be saved!"), windowTitle());
}

void TSendMsg::showslot(int slot, int row) {
    // Tested before the slot is used as an index: Grid1EditCellDone passes row - 1, which would be
    // -1 for the header row.
    if (row < 1 || row > kSlots) return;
    const sendslot& s = m_slots[std::size_t(slot)];
    const msgentry e = m_table ? m_table->lookup(keyof(s)) : MsgTable::lookupdefault(s.cmd);
    const QColor bg = entrycolor(e.BC), fg = entrycolor(e.FC);
    const QStringList cells = slotcells(s);
    for (int c = 0; c < kSendCol; ++c) Grid1->setCell(c, row, cells[c]);
    // Has to follow the loop, which has just written the empty text that slotcells gives for
    // column 4.
    Grid1->setCell(4, row, entrytext(e));
    Grid1->setCellColor(4, row, bg);
    Grid1->setCellFontColor(4, row, fg);
    // The length can lie outside 0 to 10, as a typed -1 or 12 is kept in the slot, so it is
    // clamped here for colouring only. Length 3 gives D0 to D2 the message's colours and D3 to D9
    // the grey look of unused bytes.
    int n = std::max(0, s.datalength());
    n = std::min(n, 10);
    const QColor face = palette().color(QPalette::Button);
    for (int i = 0; i < 10; ++i) {
        Grid1->setCellColor(5 + i, row, i < n ? bg : face);
        Grid1->setCellFontColor(5 + i, row, i < n ? fg : kGrey);
    }
    Grid1->setCellColor(16, row, (s.flags & 1) ? kYellow : QColor(Qt::white));
}

void TSendMsg::showslots() {
    Grid1->beginUpdate();
    for (int i = 0; i < kSlots; ++i) showslot(i, i + 1);
    Grid1->endUpdate();
}

void TSendMsg::rowtoslot(int row) {
    if (row < 1 || row > kSlots) return;
    QStringList cells;
    for (int c = 0; c < kSendCol; ++c) cells << Grid1->cell(c, row);
    m_slots[std::size_t(row - 1)] = cellstoslot(cells, m_slots[std::size_t(row - 1)]);
}

void TSendMsg::clearmarks() {
    for (int i = 0; i < kSlots; ++i) {
        if (m_sent[std::size_t(i)]) Grid1->setCellColor(kSendCol, i + 1, Qt::white);
        m_sent[std::size_t(i)] = false;
    }
}

// Slots are queued in row order: with rows 2 and 5 in group 3, either button queues row 2, then
// row 5. Without a QZFE object the result is 3, reported like any other refusal. Each start()
// restarts the interval, so the marks stay for a second after the last slot.
void TSendMsg::sendgroup(unsigned group) {
    clearmarks();
    for (int i = 0; i < kSlots; ++i) {
        if (m_slots[std::size_t(i)].group != group) continue;
        const int r = QZFE ? QZFE->writesendcan(slottorecord(i), true) : 3;
        if (r != 0) ui::messageBox(this, QStringLiteral("Message denied"), windowTitle());
        m_sent[std::size_t(i)] = true;
        Grid1->setCellColor(kSendCol, i + 1, kBlue);
        Timer1.start();
    }
}

// Called on every show but works only once, so reopening the window keeps the slots in memory.
// gridlayout comes first because it sets the row count and the column widths that the steps below
// rely on.
void TSendMsg::FormActivate() {
    if (m_activated) return;
    m_activated = true;
    gridlayout();
    // Wide enough for every column, the send buttons included.
    int total = 0;
    for (int c = 0; c < kCols; ++c) total += Grid1->colWidth(c);
    const int need = total + Grid1->verticalScrollBar()->sizeHint().width() + 14;
    // A minimum, so that a narrower saved place cannot cut the columns either.
    setMinimumWidth(need);
    if (width() < need) resize(need, height());
    loadslots();
    showslots();
    m_refresh = false;
}

// Always lets the window close; a failed save is reported but does not hold it open.
bool TSendMsg::FormCloseQuery() {
    if (m_activated && !saveslots())
        ui::messageBox(this, QStringLiteral("The send templates could not be saved!"), windowTitle());
    return true;
}

void TSendMsg::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

void TSendMsg::Grid1EditCellDone(int, int row) {
    rowtoslot(row);
    if (m_refresh) {
        m_refresh = false;
        showslots();
    } else {
        // The row's own message text and colours follow the new command at once.
        showslot(row - 1, row);
    }
}

// The group is read from the slot, not the cell, so a typed group counts once Grid1EditCellDone
// has stored it.
void TSendMsg::Grid1ButtonClick(int col, int row) {
    if (col != kSendCol || row < 1 || row > kSlots) return;
    sendgroup(m_slots[std::size_t(row - 1)].group);
}

void TSendMsg::Timer1Timer() {
    clearmarks();
    // A QTimer repeats by default; stopping it here makes it fire once per send.
    Timer1.stop();
}

}  // namespace kavlo::tracix
