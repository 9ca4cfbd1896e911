// Filling the grid with 1,000,000 rows x 10 columns, the size of a long transport history listing.
// Baseline: the same texts into a plain std::vector<QString>, in the same run. Two kinds of text:
// freshly formatted numbers (each cell its own string) and copies of a few prepared strings.
// Then scrolling: rendering the view at spread-out positions of the million rows.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/ui/Grid.h"

namespace {

constexpr int Rows = 1'000'000;
constexpr int Cols = 10;
constexpr int Runs = 3;

// A write to a volatile must take place, so the compiler has to produce the value stored here.
volatile qsizetype g_sink;

QString formatted(int col, int row) {
    // Each cell gets a different number; the highest from the fills is 999,999 x 10 + 9 =
    // 9,999,999, well within int.
    return QString::number(row * Cols + col);
}

// Copies of a QString share its data through a reference count, so filling from this pool costs no
// new text per cell. The first call builds the pool inside a timed fill, and compare keeps only
// the fastest run.
const std::vector<QString>& prepared() {
    static const std::vector<QString> pool = [] {
        std::vector<QString> p;
        for (int i = 0; i < 1000; ++i) p.push_back(QStringLiteral("Z%1 S%2").arg(i % 256).arg(i));
        return p;
    }();
    return pool;
}

// The time includes creating the ten million empty strings, the counterpart of setRowCount in
// gridFill, but not destroying them.
template <typename Text>
double vectorFill(Text text) {
    QElapsedTimer t;
    t.start();
    std::vector<QString> cells(static_cast<std::size_t>(Rows) * Cols);
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Cols; ++c) cells[static_cast<std::size_t>(r) * Cols + c] = text(c, r);
    const double s = t.nsecsElapsed() / 1e9;
    g_sink = cells.back().size();
    return s;
}

struct GridTimes {
    double rows = 0;  // setRowCount alone
    double total = 0;
};

// The grid is shown and its events processed before the timer starts, which keeps window set-up
// out of the result. Row 0 gets no text; row r takes the text of row r - 1, so both sides store
// the same texts.
template <typename Text>
GridTimes gridFill(Text text) {
    auto grid = std::make_unique<kavlo::ui::Grid>();
    grid->resize(1000, 700);
    grid->show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    grid->setColCount(Cols);
    grid->setRowCount(Rows + 1);
    GridTimes times;
    times.rows = t.nsecsElapsed() / 1e9;
    grid->beginUpdate();
    for (int r = 1; r <= Rows; ++r)
        for (int c = 0; c < Cols; ++c) grid->setCell(c, r, text(c, r - 1));
    grid->endUpdate();
    QCoreApplication::processEvents();  // the one repaint
    times.total = t.nsecsElapsed() / 1e9;
    g_sink = grid->cell(Cols - 1, Rows).size();
    return times;
}

// Runs alternate so that neither side gets the warmer heap.
template <typename Text>
void compare(const char* name, Text text) {
    double vec = 1e9;
    // The start values lie far above a real run, so the first run replaces them. The two minima
    // are taken separately and may come from different runs.
    GridTimes grid{1e9, 1e9};
    for (int run = 0; run < Runs; ++run) {
        vec = std::min(vec, vectorFill(text));
        const GridTimes g = gridFill(text);
        grid.total = std::min(grid.total, g.total);
        grid.rows = std::min(grid.rows, g.rows);
    }
    std::printf(
        "  %-16s grid %.3f s (of which setRowCount %.3f s), std::vector<QString> %.3f s, ratio %.2f\n", name,
        grid.total, grid.rows, vec, grid.total / vec);
}

void scrolling() {
    kavlo::ui::Grid grid;
    grid.resize(1000, 700);
    grid.setColCount(Cols);
    grid.setRowCount(Rows + 1);
    grid.beginUpdate();
    for (int r = 1; r <= Rows; ++r) {
        for (int c = 0; c < Cols; ++c) grid.setCell(c, r, formatted(c, r));
        // Every seventh row, 142,857 in all, has its own colours, so the frames include coloured
        // rows as well as plain ones.
        if (r % 7 == 0) grid.setRowColors(r, QColor(96, 255, 96), Qt::white);
    }
    grid.endUpdate();
    grid.show();
    QCoreApplication::processEvents();
    QPixmap frame(grid.viewport()->size());
    constexpr int Frames = 200;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < Frames; ++i) {
        // Steps of 4999 rows go from row 1 through 5000 to 994,802 in the last frame, so
        // successive frames share no rows.
        grid.scrollToRow(1 + static_cast<int>((static_cast<long long>(i) * 4999) % Rows));
        // render draws into the pixmap at once, so each frame is timed without waiting for the
        // event loop.
        grid.viewport()->render(&frame);
    }
    const double ms = t.nsecsElapsed() / 1e6 / Frames;
    std::printf("scroll + render of a %dx%d view over %d rows: %.2f ms per frame\n", grid.viewport()->width(),
                grid.viewport()->height(), Rows, ms);
}

}  // namespace

int main(int argc, char** argv) {
    // The platform must be chosen before QApplication is constructed; a value already set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const auto shared = [](int col, int row) {
        // Neighbouring cells take successive pool entries and wrap at the end: row 142, column 9
        // gives 1003 % 1000 = 3.
        return prepared()[static_cast<std::size_t>(row * 7 + col) % 1000];
    };
    std::printf("fill %d x %d cells, best of %d:\n", Rows, Cols, Runs);
    compare("formatted texts:", formatted);
    compare("shared texts:", shared);
    scrolling();
    return 0;
}
