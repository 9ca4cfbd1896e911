/*
 * Lists episode counts by zone, as count/faulted pairs: slot 24 of a zone's episodes in column 1,
 * hours 0 to 23 in columns 2 to 25. showdata empties the grid, has settexts write the headings
 * again and then adds a row for each zone marked present, so the table grows with the data.
 */
#include "history/Hist30VPLStatistik2.h"

#include <QPushButton>

#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

TVPLStatistik2* VPLStatistik2 = nullptr;

TVPLStatistik2::TVPLStatistik2(QWidget* parent) : TVPLFrame(parent, QStringLiteral("VPLStatistik2"), 1226, 637) {
    AdvStringGrid1->setColCount(26);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedCols(1);
    AdvStringGrid1->setFixedRows(1);
}

void TVPLStatistik2::settexts() {
    auto t = [](int n) { return TLanguage::gettext(std::uint16_t(n)); };
    setWindowTitle(t(1040));
    Button1->setText(t(101));
    Button2->setText(t(803));
    Button3->setText(t(802));
    AdvStringGrid1->setCell(0, 0, t(1041));
    AdvStringGrid1->setCell(1, 0, t(1042));
    for (int h = 0; h < 24; ++h) AdvStringGrid1->setCell(2 + h, 0, QString::number(h) + u'h');
}

void TVPLStatistik2::showdata(const zonestats& b) {
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    g->clear();
    g->setRowCount(2);
    settexts();
    auto fill = [&](int z, int row) {
        auto pair = [](const episoderec& e) { return QString::number(e.count) + u'/' + QString::number(e.faulted); };
        g->setCell(0, row, QStringLiteral("Z") + QString::number(z));
        g->setCell(1, row, pair(b.episodes[std::size_t(z)][24]));
        for (int h = 0; h < 24; ++h)
            if (b.episodes[std::size_t(z)][std::size_t(h)].count != 0)
                g->setCell(2 + h, row, pair(b.episodes[std::size_t(z)][std::size_t(h)]));
    };
    // Row 1 is kept for zone 0 and stays empty when that zone is absent. The others close up from
    // row 2: with zones 0, 3 and 7 present, they land in rows 1, 2 and 3.
    if (b.present[0]) fill(0, 1);
    int row = 2;
    for (int z = 1; z < 256; ++z) {
        if (!b.present[std::size_t(z)]) continue;
        // The row has to exist before fill writes into it.
        g->setRowCount(row + 1);
        fill(z, row++);
    }
    g->endUpdate();
}

}  // namespace kavlo::history
