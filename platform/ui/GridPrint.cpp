/*
 * Prints a grid as a table by cutting its columns into bands and its rows into row pages, then
 * drawing one sheet for each pair of the two. printGrid lets the user choose a printer and hands
 * it to printGridTo, which does the rest. There, sizes are first turned into device pixels, then
 * the bands and row pages are worked out, and only then is the first cell drawn, so the total
 * number of pages is known from the start. Fixed rows and columns are drawn again on every sheet.
 */
#include "platform/ui/GridPrint.h"

#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPrinter>
#include <QTime>
#include <algorithm>
#include <vector>

#include "platform/ui/Exports.h"
#include "platform/ui/Grid.h"

namespace kavlo::ui {

namespace {

// Screen pixels of the grid's sizes.
constexpr double kScreenDpi = 96.0;
// Enlarging a small table to the page width stops here, so a 2 x 2 grid does not fill the sheet.
constexpr double kMaxGrow = 1.5;

// An inch is 254 tenths of a millimetre, so 100 tenths at 600 dpi give about 236 pixels.
double tenthsToPx(int tenths, double dpi) { return tenths / 254.0 * dpi; }

struct Band {
    int firstCol, lastCol;  // scrolling columns of this band (fixed ones print on every band)
};

}  // namespace

void setSystemStamp(GridPrintSettings& s) {
    const QLocale loc = QLocale::system();
    s.dateFormat = loc.dateFormat(QLocale::ShortFormat);
    // In Qt's time formats t stands for the time zone; "HH:mm:ss t" becomes "HH:mm:ss", with the
    // trailing space trimmed as well.
    s.timeFormat = loc.timeFormat(QLocale::LongFormat).remove(u't').trimmed();
}

// The orientation is set before the printer is chosen and again in printGridTo, so the one in the
// settings is what gets printed.
bool printGrid(QWidget* parent, const Grid& grid, const GridPrintSettings& settings) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(settings.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    if (!choosePrinter(printer, parent)) return false;
    return printGridTo(printer, grid, settings);
}

bool printGridTo(QPrinter& printer, const Grid& grid, const GridPrintSettings& s) {
    printer.setPageOrientation(s.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // The printer's own margins are set to zero because those of the settings are applied below as
    // offsets within the page; otherwise both would add up.
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter p;
    if (!p.begin(&printer)) return false;
    const double dpi = printer.resolution();
    const QRectF page(QPointF(0, 0), QSizeF(p.viewport().size()));
    // Side margins under 5 mm are raised to 5 mm: a leftMargin of 20 counts as 50 tenths.
    const double left = std::max(tenthsToPx(s.leftMargin, dpi), tenthsToPx(50, dpi));
    const double right = page.width() - std::max(tenthsToPx(s.rightMargin, dpi), tenthsToPx(50, dpi));
    const double top = std::max(tenthsToPx(s.headerSize * 10, dpi), tenthsToPx(80, dpi));
    const double footer = std::max(tenthsToPx(s.footerSize, dpi), tenthsToPx(80, dpi));
    const double bottom = page.height() - footer;

    const int cols = grid.colCount();
    // lastRow is an index, hence the + 1: 9 prints rows 0 to 9, or fewer if the grid is shorter.
    const int rows = s.lastRow < 0 ? grid.rowCount() : std::min(grid.rowCount(), s.lastRow + 1);
    const int fixedCols = std::min(grid.fixedCols(), cols);
    const int fixedRows = std::min(grid.fixedRows(), rows);
    std::vector<double> width(std::size_t(std::max(cols, 0)));
    double total = 0, fixedWidth = 0;
    for (int c = 0; c < cols; ++c) {
        // Column widths are screen pixels: 80 of them become 500 at 600 dpi.
        width[std::size_t(c)] = grid.colWidth(c) * dpi / kScreenDpi;
        total += width[std::size_t(c)];
        if (c < fixedCols) fixedWidth += width[std::size_t(c)];
    }
    // Fitting works both ways: a table twice as wide as the space gets 0.5, one half as wide would
    // get 2 and is held at 1.5. The test on total avoids dividing by zero when no column has a
    // width.
    double scale = 1.0;
    if (s.fitToPage && total > 0) scale = std::min(kMaxGrow, (right - left) / total);
    for (double& w : width) w *= scale;
    fixedWidth *= scale;

    // Column bands: all columns on one band when they fit, else as many as each page takes.
    std::vector<Band> bands;
    if (s.fitToPage || cols <= fixedCols) {
        // With only fixed columns lastCol is below firstCol, so the band's own loop draws nothing
        // but the sheet is still printed.
        bands.push_back({fixedCols, cols - 1});
    } else {
        int c = fixedCols;
        while (c < cols) {
            double x = left + fixedWidth;
            // The first column of a band is taken even if it is wider than the page, or c would
            // never advance. With x starting at 300, right at 1000 and widths 400, 300 and 300,
            // the band takes two columns and the third starts the next one.
            int last = c;
            while (last < cols && (last == c || x + width[std::size_t(last)] <= right)) x += width[std::size_t(last++)];
            bands.push_back({c, last - 1});
            c = last;
        }
    }

    QFont cellFont(QStringLiteral("DejaVu Sans"));
    // Row heights and the cell font follow the same scale as the columns, while title, stamp and
    // page number keep their size.
    const double rowScale = dpi / kScreenDpi * scale;
    // Qt does not accept a pixel size of 0, which a strongly shrunk table could otherwise reach.
    cellFont.setPixelSize(std::max(1, int(12 * rowScale)));
    QFont titleFont(QStringLiteral("DejaVu Sans"));
    titleFont.setPixelSize(std::max(1, int(14 * dpi / kScreenDpi)));
    titleFont.setBold(true);
    QFont smallFont(QStringLiteral("DejaVu Sans"));
    smallFont.setPixelSize(std::max(1, int(11 * dpi / kScreenDpi)));

    const double titleLine = QFontMetricsF(titleFont).height() * 1.2;
    const double titleHeight = titleLine * double(s.title.size()) + tenthsToPx(s.titleSpacing, dpi);
    const double bodyTop = top + std::max(titleHeight, QFontMetricsF(smallFont).height() * 1.5);

    auto rowHeight = [&](int r) { return grid.rowHeight(r) * rowScale; };
    double fixedHeight = 0;
    for (int r = 0; r < fixedRows; ++r) fixedHeight += rowHeight(r);

    // Row pages: scrolling rows that fit below the repeated fixed rows.
    std::vector<std::pair<int, int>> rowPages;
    int r = fixedRows;
    // Without scrolling rows one empty range is still added, so that the title and fixed rows get
    // a sheet.
    if (r >= rows) rowPages.push_back({r, r - 1});
    while (r < rows) {
        double y = bodyTop + fixedHeight;
        // As with the columns, the first row is always taken, so a row taller than the page cannot
        // stall the loop.
        int last = r;
        while (last < rows && (last == r || y + rowHeight(last) <= bottom)) y += rowHeight(last++);
        rowPages.push_back({r, last - 1});
        r = last;
    }

    const int pages = int(bands.size() * rowPages.size());
    // Taken once, so that every page shows the same time even if printing runs on for a while.
    const QString stamp = [&] {
        QStringList parts;
        if (!s.dateFormat.isEmpty()) parts << QDate::currentDate().toString(s.dateFormat);
        if (!s.timeFormat.isEmpty()) parts << QTime::currentTime().toString(s.timeFormat);
        return parts.join(u' ');
    }();

    auto drawCell = [&](int c, int row, const QRectF& rect) {
        const bool fixed = c < fixedCols || row < fixedRows;
        if (fixed) p.fillRect(rect, QColor(230, 230, 230));
        // Width 0 is a cosmetic pen: one device pixel at any resolution.
        p.setPen(QPen(Qt::gray, 0));
        p.drawRect(rect);
        p.setPen(Qt::black);
        if (s.printCheckBoxes && grid.hasCheckBox(c, row)) {
            const double side = std::min(rect.height(), rect.width()) * 0.6;
            const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
            p.drawRect(box);
            if (grid.checkBoxState(c, row)) {
                p.drawLine(box.topLeft(), box.bottomRight());
                p.drawLine(box.topRight(), box.bottomLeft());
            }
        }
        const QString text = grid.cell(c, row);
        if (text.isEmpty()) return;
        const QRectF inner = rect.adjusted(2 * rowScale, 0, -2 * rowScale, 0);
        // Measured with cellFont, so the painter must have that font set whenever drawCell runs.
        const QString shown = QFontMetricsF(cellFont).elidedText(text, Qt::ElideRight, inner.width());
        p.drawText(inner, int(Qt::AlignVCenter | (fixed ? Qt::AlignHCenter : Qt::AlignLeft)), shown);
    };

    int pageNo = 0;
    // Bands are the inner loop: with two bands, page 2 continues the rows of page 1 to the right,
    // and page 3 starts the next rows.
    for (const auto& [firstRow, lastRow] : rowPages) {
        for (const Band& band : bands) {
            // begin() has already opened the first sheet, so newPage comes only between sheets.
            if (pageNo > 0 && !printer.newPage()) {
                p.end();
                return false;
            }
            ++pageNo;
            // Head: title lines and the stamp.
            p.setFont(titleFont);
            double y = top;
            for (const QString& line : s.title) {
                const QRectF lineRect(left, y, right - left, titleLine);
                p.drawText(lineRect, int(Qt::AlignVCenter | (s.titleRight ? Qt::AlignRight : Qt::AlignLeft)), line);
                y += titleLine;
            }
            if (!stamp.isEmpty()) {
                p.setFont(smallFont);
                // The stamp shares the top line with the title when they are on opposite sides,
                // and goes under the last title line when both are on the same side.
                const double sy = s.title.isEmpty() || s.stampRight != s.titleRight ? top : y;
                p.drawText(QRectF(left, sy, right - left, titleLine),
                           int(Qt::AlignVCenter | (s.stampRight ? Qt::AlignRight : Qt::AlignLeft)), stamp);
            }
            // Body.
            p.setFont(cellFont);
            auto drawRow = [&](int row, double rowTop) {
                double x = left;
                for (int c = 0; c < fixedCols; ++c) {
                    // Columns of zero width are skipped, since their border would still show as a
                    // line.
                    if (width[std::size_t(c)] > 0) drawCell(c, row, QRectF(x, rowTop, width[std::size_t(c)], rowHeight(row)));
                    x += width[std::size_t(c)];
                }
                for (int c = band.firstCol; c <= band.lastCol; ++c) {
                    if (width[std::size_t(c)] > 0) drawCell(c, row, QRectF(x, rowTop, width[std::size_t(c)], rowHeight(row)));
                    x += width[std::size_t(c)];
                }
            };
            y = bodyTop;
            for (int row = 0; row < fixedRows; ++row) {
                if (rowHeight(row) > 0) drawRow(row, y);
                y += rowHeight(row);
            }
            for (int row = firstRow; row <= lastRow; ++row) {
                if (rowHeight(row) > 0) drawRow(row, y);
                y += rowHeight(row);
            }
            if (s.pageNumbers) {
                p.setFont(smallFont);
                p.drawText(QRectF(left, bottom, right - left, footer), int(Qt::AlignCenter),
                           QString::number(pageNo) + s.pageSeparator + QString::number(pages));
            }
        }
    }
    return p.end();
}

}  // namespace kavlo::ui
