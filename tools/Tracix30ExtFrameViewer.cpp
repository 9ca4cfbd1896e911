/*
 * Shows one message in a window of its own: an entry text in that entry's colours, a four-column
 * grid and a button that starts a trace. showframe lets FrameRows build the table first and copies
 * it into the grid only when that succeeds, then fits the columns and sets the button's state.
 * Closing and Escape hide the window without destroying it, so the global pointer and the last
 * frame stay usable.
 */
#include "tools/Tracix30ExtFrameViewer.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "tools/Tracix30MsgEdTable.h"

namespace kavlo::tracix {

TExtFrameViewer* ExtFrameViewer = nullptr;

TExtFrameViewer::TExtFrameViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ExtFrameViewer"));
    setWindowTitle(QStringLiteral("Extended Frame Viewer"));
    ui::setClientSize(this, ClientWidth, ClientHeight, false);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setGeometry(4, 4, 177, 24);
    Button1 = new QPushButton(QStringLiteral("TR-Trace"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(187, 3, 80, 26);
    Button1->setEnabled(false);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setColCount(4);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(0);
    AdvStringGrid1->setDefaultRowHeight(20);
    AdvStringGrid1->setEditable(false);
    AdvStringGrid1->setSelectionKind(ui::Grid::Selection::Range);
    AdvStringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setGeometry(0, 32, ClientWidth, ClientHeight - 32);

    m_keypreview = new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
}

// Clears the global pointer just when it names this viewer, so the null checks of its users still
// hold after destruction.
TExtFrameViewer::~TExtFrameViewer() {
    if (ExtFrameViewer == this) ExtFrameViewer = nullptr;
}

void TExtFrameViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AdvStringGrid1->setGeometry(0, 32, width(), height() - 32);
    stretchcolumns();
}

void TExtFrameViewer::stretchcolumns() {
    // Column 0 keeps its width; the others share what is left, each at least as wide as its
    // longest text ("SP:0 Prio:5") where there is room for that.
    constexpr int kCellMargins = 6;
    ui::Grid* g = AdvStringGrid1;
    const int rest = std::max(3 * 30, g->clientWidth() - g->colWidth(0));
    int need[4] = {};
    for (int c = 1; c < 4; ++c)
        for (int r = 0; r < g->rowCount(); ++r)
            need[c] = std::max(need[c], g->fontMetrics().horizontalAdvance(g->cell(c, r)) + kCellMargins);
    // Equal thirds are the fallback when the texts do not fit; the last column takes the rounding
    // rest, so 188 pixels split into 62, 62 and 64.
    int w[4] = {0, rest / 3, rest / 3, rest - 2 * (rest / 3)};
    if (need[1] + need[2] + need[3] <= rest) {
        // What is left over goes evenly to the three.
        const int spare = rest - need[1] - need[2] - need[3];
        // With 188 pixels and needs of 40, 50 and 60, 38 are spare: the widths become 52, 62 and
        // 74.
        w[1] = need[1] + spare / 3;
        w[2] = need[2] + spare / 3;
        w[3] = rest - w[1] - w[2];
    }
    for (int c = 1; c < 4; ++c) g->setColWidth(c, w[c]);
}

void TExtFrameViewer::closeEvent(QCloseEvent* event) {
    // Only hidden: the next showframe shows it again.
    FormCloseQuery();
    hide();
    event->ignore();
}

void TExtFrameViewer::showframe(const canmsg3x& msg, std::int64_t recno, std::uint32_t bc, std::uint32_t fc,
                                const QString& text) {
    // A refused message leaves the earlier frame in place and does not open a hidden window.
    if (!m_rows.showframe(msg, recno)) return;
    Edit1->setText(text);
    QPalette pal = Edit1->palette();
    pal.setColor(QPalette::Text, entrycolor(fc));
    pal.setColor(QPalette::Base, entrycolor(bc));
    Edit1->setPalette(pal);
    const auto& rows = m_rows.rows();
    AdvStringGrid1->beginUpdate();
    AdvStringGrid1->setRowCount(int(rows.size()));
    // stretchcolumns subtracts this width from the grid's, so it is set first.
    AdvStringGrid1->setColWidth(0, 120);
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < 4; ++c) AdvStringGrid1->setCell(c, r, rows[std::size_t(r)][std::size_t(c)]);
    AdvStringGrid1->endUpdate();
    // Called after the cells are filled, since the widths follow the longest texts.
    stretchcolumns();
    Button1->setEnabled(m_rows.traceable());
    if (!isVisible()) show();
}

void TExtFrameViewer::Button1Click() {
    // Nothing is reported when the second instance does not start.
    QZ3xBasic1.StartApplication(m_rows.tracecommand());
}

void TExtFrameViewer::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape) {
        // Zero marks the key as used; other keys pass unchanged.
        key = 0;
        hide();
    }
}

}  // namespace kavlo::tracix
