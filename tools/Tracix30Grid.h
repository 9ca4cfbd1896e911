#pragma once
// What the debugging tool's grids share: the small font their narrow design widths need, and
// headers that widen a column they do not fit.

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <algorithm>

#include "platform/ui/Grid.h"

namespace kavlo::tracix {

inline ui::Grid* toolgrid(QWidget* parent, const char* name, int cols, int rows, bool editable) {
    auto* g = new ui::Grid(parent);
    g->setObjectName(QLatin1String(name));
    QFont f = g->font();
    f.setPixelSize(11);
    g->setFont(f);
    g->setFixedFont(f);
    g->setColCount(cols);
    g->setRowCount(rows);
    g->setFixedRows(1);
    g->setFixedCols(0);
    g->setEditable(editable);
    return g;
}

// Header texts into row 0, each column at least as wide as its header needs.
inline void setheaders(ui::Grid* g, const char* const* headers, const int* widths, int cols) {
    const QFontMetrics fm(g->font());
    for (int c = 0; c < cols; ++c) {
        const QString h = QString::fromUtf8(headers[c]);
        g->setColWidth(c, std::max(widths[c], fm.horizontalAdvance(h) + 8));
        g->setCell(c, 0, h);
    }
}

}  // namespace kavlo::tracix
