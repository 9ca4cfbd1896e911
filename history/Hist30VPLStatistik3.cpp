/*
 * Shows the mean waiting time for each pairing of origin and destination as a matrix, with the
 * sorted keys as headings from column 3 and row 3 on. showdata rebuilds the grid with origins
 * across, and Button4Click then swaps rows and columns of what the grid holds, without going back
 * to the statistics. A later showdata therefore returns to origins across.
 */
#include "history/Hist30VPLStatistik3.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

TVPLStatistik3* VPLStatistik3 = nullptr;

TVPLStatistik3::TVPLStatistik3(QWidget* parent) : TVPLFrame(parent, QStringLiteral("VPLStatistik3"), 1286, 637) {
    m_fitprint = false;
    AdvStringGrid1->setColCount(3);
    AdvStringGrid1->setRowCount(3);
    AdvStringGrid1->setFixedCols(2);
    AdvStringGrid1->setFixedRows(2);
    // Must exist before settexts runs, which sets its text without a check. The form owns it as
    // its parent.
    Button4 = new QPushButton(this);
    buttons()->insertWidget(1, Button4);
    QObject::connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
}

void TVPLStatistik3::settexts() {
    auto t = [](int n) { return TLanguage::gettext(std::uint16_t(n)); };
    setWindowTitle(t(1045));
    Button1->setText(t(101));
    Button2->setText(t(803));
    Button3->setText(t(802));
    Button4->setText(t(1048));
    AdvStringGrid1->setCell(1, 0, t(1046));
    AdvStringGrid1->setCell(0, 1, t(1047));
    AdvStringGrid1->setColWidth(0, 90);
}

void TVPLStatistik3::showdata(const pairstats& b) {
    const int ns = int(std::min<std::uint32_t>(b.keys[0].source, pairstats::MaxKeys));
    const int nd = int(std::min<std::uint32_t>(b.keys[0].destination, pairstats::MaxKeys));
    order = sortkeys(b);
    ui::Grid* g = AdvStringGrid1;
    TQZ3xBasic basic;
    g->beginUpdate();
    g->clear();
    g->setColCount(ns + 3);
    g->setRowCount(nd + 3);
    settexts();
    for (int q = 1; q <= ns; ++q) g->setCell(q + 2, 0, hexkey(b.keys[std::size_t(order.source[std::size_t(q)])].source));
    for (int r = 1; r <= nd; ++r)
        g->setCell(0, r + 2, hexkey(b.keys[std::size_t(order.destination[std::size_t(r)])].destination));
    // Starts at 0, unlike the headings: entry 0 of the order goes into column 2 and row 2, ahead
    // of the keyed ones.
    for (int q = 0; q <= ns; ++q) {
        const int s = order.source[std::size_t(q)];
        for (int r = 0; r <= nd; ++r) {
            const int d = order.destination[std::size_t(r)];
            const std::int32_t n = b.paircount(s, d, 24).count;
            // A pair without transports stays blank, which also keeps the division from a zero
            // divisor. A summed wait of 600 over 4 transports is passed on as 150.
            if (n != 0) g->setCell(q + 2, r + 2, basic.hourstring(b.pairwait(s, d) / n));
        }
    }
    g->endUpdate();
}

void TVPLStatistik3::Button4Click() {
    ui::Grid* g = AdvStringGrid1;
    const int cols = g->colCount(), rows = g->rowCount();
    // The swap across the diagonal needs a square. A grid of 5 columns and 8 rows becomes 8 by 8,
    // is mirrored and is then cut to 8 columns and 5 rows; the cut removes only cells that the
    // widening had added.
    const int n = std::max(cols, rows);
    g->beginUpdate();
    g->setColCount(n);
    g->setRowCount(n);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const QString a = g->cell(i, j);
            g->setCell(i, j, g->cell(j, i));
            g->setCell(j, i, a);
        }
    g->setColCount(rows);
    g->setRowCount(cols);
    g->endUpdate();
}

}  // namespace kavlo::history
