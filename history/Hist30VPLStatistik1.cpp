/*
 * Fills a table with one row for each pairing of an origin key with a destination key: the pair's
 * overall figures in column 3, hours 0 to 23 in columns 4 to 27. showdata takes finished
 * pairstats, sorts the keys into order, sizes the grid and reads each cell's figures through
 * paircount. It calls settexts itself between clearing and filling, so the headings are written
 * anew with each set of data.
 */
#include "history/Hist30VPLStatistik1.h"

#include <QPushButton>

#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

TVPLStatistik1* VPLStatistik1 = nullptr;

TVPLStatistik1::TVPLStatistik1(QWidget* parent) : TVPLFrame(parent, QStringLiteral("VPLStatistik1"), 1784, 762) {
    AdvStringGrid1->setColCount(28);
    AdvStringGrid1->setRowCount(3);
    AdvStringGrid1->setFixedCols(3);
    AdvStringGrid1->setFixedRows(2);
}

void TVPLStatistik1::settexts() {
    auto t = [](int n) { return TLanguage::gettext(std::uint16_t(n)); };
    setWindowTitle(t(986));
    Button1->setText(t(101));
    Button2->setText(t(803));
    Button3->setText(t(802));
    ui::Grid* g = AdvStringGrid1;
    g->setCell(0, 0, t(979));
    g->setCell(1, 0, t(980));
    g->setCell(2, 0, t(981));
    if (g->rowCount() > 2) {
        g->setCell(0, 2, t(982));
        g->setCell(1, 2, t(983));
        g->setCell(2, 2, t(984));
    }
    g->setCell(3, 1, t(985));
    for (int h = 0; h < 24; ++h) g->setCell(4 + h, 1, QString::number(h) + u'h');
    g->setColWidth(1, 80);
    g->setColWidth(2, 80);
    // Room for the count and faulted heading; the hours need less.
    g->setColWidth(3, 110);
    for (int h = 0; h < 24; ++h) g->setColWidth(4 + h, 52);
}

void TVPLStatistik1::showdata(const pairstats& b) {
    // Entry 0 of keys holds the number of origins and destinations, the keys themselves start at
    // index 1. The cap is applied while the value is still unsigned, so a huge count cannot turn
    // negative in the cast.
    const int ns = int(std::min<std::uint32_t>(b.keys[0].source, pairstats::MaxKeys));
    const int nd = int(std::min<std::uint32_t>(b.keys[0].destination, pairstats::MaxKeys));
    order = sortkeys(b);
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    g->clear();
    // Three rows stand above the data: 2 origins and 3 destinations give 9 rows, of which 3 to 8
    // are numbered 1 to 6. This must precede settexts, which fills row 2 only if it exists.
    g->setRowCount(ns * nd + 3);
    settexts();
    int row = 3;
    for (int i = 1; i <= ns; ++i) {
        const int s = order.source[std::size_t(i)];
        for (int j = 1; j <= nd; ++j, ++row) {
            const int d = order.destination[std::size_t(j)];
            g->setCell(0, row, QString::number(row - 2));
            g->setCell(1, row, hexkey(b.keys[std::size_t(s)].source));
            g->setCell(2, row, hexkey(b.keys[std::size_t(d)].destination));
            const episoderec all = b.paircount(s, d, 24);
            g->setCell(3, row, QString::number(all.count) + QStringLiteral(" / ") + QString::number(all.faulted));
            for (int h = 0; h < 24; ++h) {
                const episoderec c = b.paircount(s, d, h);
                // A quiet hour stays blank, while column 3 shows its zeros.
                if (c.count == 0) continue;
                QString text = QString::number(c.count);
                if (c.faulted != 0) text += QStringLiteral(" / ") + QString::number(c.faulted);
                g->setCell(4 + h, row, text);
            }
        }
    }
    g->endUpdate();
}

}  // namespace kavlo::history
