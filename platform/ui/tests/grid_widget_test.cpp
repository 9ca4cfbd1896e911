/*
 * Checks the Grid widget in a shown window: sizes, fixed cells, looks, clicks, selection, moves,
 * repaint signals and drawing. Most tests build a Shown, act on it through its methods, synthetic
 * input or its header objects, and compare the result with getters, model roles and signals caught
 * by QSignalSpy. Fixed rows and columns live in the headers and are hidden in the table, so their
 * position comes from cellRect() and not from visualRect(). Several signals are reserved for user
 * actions and must stay silent when code makes the same change. Layout and merged repaint signals
 * settle in the event loop, which is why processEvents() comes before some checks.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLinearGradient>
#include <QSignalSpy>
#include <QTest>

#include "platform/ui/Grid.h"
#include "platform/ui/tests/GridTexts.h"

using kavlo::ui::Grid;

namespace {

// A shown grid of 6 columns x 20 rows, header row and first column fixed, cells 60 x 20.
struct Shown {
    Grid grid;
    Shown() {
        grid.resize(500, 300);
        grid.setColCount(6);
        grid.setRowCount(20);
        grid.setDefaultColWidth(60);
        grid.setDefaultRowHeight(20);
        grid.show();
        // centre() depends on a finished layout, so no test may click before the window is
        // exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid, 30000));
    }
    QModelIndex index(int col, int row) const { return grid.model()->index(row, col); }
    // The point is in viewport coordinates, as mouse events sent to the viewport need. It does not
    // serve for fixed cells, which are hidden in the table.
    QPoint centre(int col, int row) const { return grid.visualRect(index(col, row)).center(); }
    QVariant data(int col, int row, int role) const { return grid.model()->data(index(col, row), role); }
};

}  // namespace

TEST(Grid, StartsLikeTheOriginalAndReadsBackCells) {
    Grid grid;
    EXPECT_EQ(grid.colCount(), 5);
    EXPECT_EQ(grid.rowCount(), 5);
    EXPECT_EQ(grid.fixedRows(), 1);
    EXPECT_EQ(grid.fixedCols(), 1);
    grid.setColCount(41);
    grid.setRowCount(256);
    EXPECT_TRUE(grid.setCell(40, 255, QStringLiteral("corner")));
    // Fixed cells store text like others; being fixed changes how they are shown and selected, not
    // whether code can write them.
    EXPECT_TRUE(grid.setCell(0, 0, QStringLiteral("title")));
    EXPECT_FALSE(grid.setCell(41, 0, QStringLiteral("x")));
    EXPECT_FALSE(grid.setCell(0, -1, QStringLiteral("x")));
    EXPECT_EQ(grid.cell(40, 255), QStringLiteral("corner"));
    EXPECT_EQ(grid.cell(0, 0), QStringLiteral("title"));
    EXPECT_TRUE(grid.cell(41, 0).isEmpty());
    // The model index takes row and then column, so (255, 40) is the cell (40, 255).
    EXPECT_EQ(grid.model()->data(grid.model()->index(255, 40)).toString(), QStringLiteral("corner"));
    grid.setRowCount(2);
    EXPECT_TRUE(grid.cell(40, 255).isEmpty());
}

TEST(Grid, ZeroWidthOrHeightHidesAndANewSizeShowsAgain) {
    Shown s;
    s.grid.setCell(3, 5, QStringLiteral("kept"));
    struct Case {
        bool column;
        int index;
    };
    // An ordinary column and row that both cross cell (3, 5), then the fixed column and the fixed
    // row.
    for (const Case& c : {Case{true, 3}, Case{false, 5}, Case{true, 0}, Case{false, 0}}) {
        const auto set = [&](int v) {
            c.column ? s.grid.setColWidth(c.index, v) : s.grid.setRowHeight(c.index, v);
        };
        const auto get = [&] { return c.column ? s.grid.colWidth(c.index) : s.grid.rowHeight(c.index); };
        set(0);
        EXPECT_EQ(get(), 0) << c.column << c.index;
        // Index 0 is fixed and hidden in the table at any size, so the hidden flag would prove
        // nothing there, and cell (3, 5) keeps its place.
        if (c.index > 0) {
            EXPECT_TRUE(c.column ? s.grid.isColumnHidden(c.index) : s.grid.isRowHidden(c.index));
            EXPECT_TRUE(s.grid.cellRect(3, 5).isEmpty());
        }
        EXPECT_EQ(s.grid.cell(3, 5), QStringLiteral("kept"));
        set(33);
        // 33 differs from the defaults 60 and 20, so a return to the former size instead of the
        // new one would show.
        EXPECT_EQ(get(), 33);
        EXPECT_FALSE(s.grid.cellRect(3, 5).isEmpty());
    }
    // Hidden rows stay hidden when the default height changes; the others follow it.
    s.grid.setRowHeight(7, 0);
    s.grid.setDefaultRowHeight(30);
    EXPECT_EQ(s.grid.rowHeight(7), 0);
    EXPECT_EQ(s.grid.rowHeight(8), 30);
    // Row 0 was set to 33 above, so a new default also replaces heights set one by one; just the
    // height 0 survives it.
    EXPECT_EQ(s.grid.rowHeight(0), 30);
}

TEST(Grid, FixedRowsAndColumnsAreHeaderNotTable) {
    Shown s;
    s.grid.setFixedRows(2);
    s.grid.setRowHeight(0, 37);
    s.grid.setColWidth(0, 50);
    s.grid.setCell(0, 0, QStringLiteral("T"));
    QCoreApplication::processEvents();
    // Not part of the scrolling table, not selectable.
    EXPECT_TRUE(s.grid.isRowHidden(0));
    EXPECT_TRUE(s.grid.isRowHidden(1));
    EXPECT_TRUE(s.grid.isColumnHidden(0));
    // With two fixed rows, row 1 is a header too and row 2 is the first that can be selected.
    EXPECT_FALSE(s.grid.model()->flags(s.index(0, 0)).testFlag(Qt::ItemIsSelectable));
    EXPECT_FALSE(s.grid.model()->flags(s.index(3, 1)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(s.grid.model()->flags(s.index(3, 2)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(s.data(0, 0, kavlo::ui::FixedCellRole).toBool());
    EXPECT_EQ(s.grid.rowHeight(0), 37);
    EXPECT_EQ(s.grid.colWidth(0), 50);
    // The fixed area sits above and left of the table and stays when the table scrolls.
    EXPECT_EQ(s.grid.cellRect(0, 0).size(), QSize(50, 37));
    // The table starts below both fixed rows, the first 37 high and the second at the default of
    // 20, so the distance is 57.
    EXPECT_EQ(s.grid.viewport()->y() - s.grid.cellRect(0, 0).top(), 37 + 20);
    const QRect header = s.grid.cellRect(3, 0);
    s.grid.scrollToRow(19);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.grid.cellRect(3, 0), header);
    // Row 2 is the first row of the scrolling part, so a larger value proves that the table really
    // scrolled while the header stood still.
    EXPECT_GT(s.grid.topRow(), 2);
    // Selecting a fixed cell clears the selection instead.
    s.grid.setCurrentCell(2, 5);
    EXPECT_EQ(s.grid.currentRow(), 5);
    s.grid.setCurrentCell(0, 0);
    // -1 and a null range are how the grid reports that nothing is selected.
    EXPECT_EQ(s.grid.currentRow(), -1);
    EXPECT_TRUE(s.grid.selectedRange().isNull());
    // Without fixed rows the former header row is a normal row again, with its height.
    s.grid.setFixedRows(0);
    EXPECT_FALSE(s.grid.isRowHidden(0));
    EXPECT_EQ(s.grid.rowHeight(0), 37);
    EXPECT_TRUE(s.grid.model()->flags(s.index(3, 0)).testFlag(Qt::ItemIsSelectable));
}

TEST(Grid, LooksAreReportedThroughTheModelRoles) {
    Shown s;
    s.grid.setCellColor(2, 3, QColor(255, 255, 128));
    s.grid.setCellColors(3, 3, QColor(208, 0, 0), QColor(255, 0, 0));
    s.grid.setCellColors(4, 3, QColor(1, 2, 3), QColor(1, 2, 3));  // equal ends: plain
    s.grid.setCellFontColor(2, 3, Qt::red);
    s.grid.setCellFontStyle(2, 3, true, true);
    s.grid.setCellFontSize(2, 3, 18);
    s.grid.setCellAlignment(3, 3, Qt::AlignRight | Qt::AlignTop);
    s.grid.setCellHint(2, 3, QStringLiteral("a hint"));
    QPixmap pic(8, 8);
    pic.fill(Qt::blue);
    s.grid.setCellImage(4, 3, pic);

    EXPECT_EQ(s.data(2, 3, Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 128));
    // The second colour is reported for gradients alone; a cell with one colour leaves this role
    // invalid.
    EXPECT_FALSE(s.data(2, 3, kavlo::ui::CellColorToRole).isValid());
    const QBrush gradient = s.data(3, 3, Qt::BackgroundRole).value<QBrush>();
    ASSERT_NE(gradient.gradient(), nullptr);
    ASSERT_EQ(gradient.gradient()->stops().size(), 2);
    EXPECT_EQ(gradient.gradient()->stops().front().second, QColor(208, 0, 0));
    EXPECT_EQ(gradient.gradient()->stops().back().second, QColor(255, 0, 0));
    EXPECT_EQ(s.data(3, 3, kavlo::ui::CellColorToRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(s.grid.cellColorTo(3, 3), QColor(255, 0, 0));
    // Both ends were equal, so the cell counts as plain and has no second colour.
    EXPECT_FALSE(s.grid.cellColorTo(4, 3).isValid());
    EXPECT_EQ(s.data(2, 3, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    const QFont f = s.data(2, 3, Qt::FontRole).value<QFont>();
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_EQ(f.pointSize(), 18);
    // No font was set on this cell, and an invalid value lets the view use its own font.
    EXPECT_FALSE(s.data(3, 3, Qt::FontRole).isValid());
    EXPECT_EQ(s.data(3, 3, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignTop));
    // This cell was given no alignment, so the default of left and vertically centred is reported.
    EXPECT_EQ(s.data(2, 3, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(s.data(2, 3, Qt::ToolTipRole).toString(), QStringLiteral("a hint"));
    EXPECT_EQ(s.data(4, 3, Qt::DecorationRole).value<QPixmap>().size(), QSize(8, 8));
    // Unset colours report nothing; the cell next door is not affected.
    EXPECT_FALSE(s.data(2, 4, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(s.grid.cellColor(2, 4).isValid());
    // A row colour covers every cell of the row; later cell colours override it.
    s.grid.setRowColors(5, Qt::white, Qt::white);
    s.grid.setCellColors(4, 5, QColor(0, 176, 0), QColor(0, 255, 0));
    // Column 0 is fixed, and the row colour has to reach it as well.
    EXPECT_EQ(s.grid.cellColor(0, 5), QColor(Qt::white));
    EXPECT_EQ(s.grid.cellColor(4, 5), QColor(0, 176, 0));
    // clear() takes every look away as well.
    s.grid.clear();
    EXPECT_FALSE(s.data(3, 3, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(s.data(4, 3, Qt::DecorationRole).isValid());
    EXPECT_FALSE(s.data(2, 3, Qt::ToolTipRole).isValid());
    // Painting every kind of cell must not fail (fixed ones included).
    s.grid.addButton(2, 2, QStringLiteral("X"), QSize(18, 18));
    s.grid.addCheckBox(3, 2, true);
    s.grid.setCellImage(2, 0, pic);
    s.grid.setCellColors(1, 0, Qt::green, Qt::white);
    // grab() paints the grid and its child widgets into a pixmap, so the drawing code for buttons,
    // boxes, pictures and gradients runs here.
    EXPECT_FALSE(s.grid.grab().isNull());
}

TEST(Grid, CheckBoxTogglesOnARealClickAndRaisesItsEvent) {
    Shown s;
    s.grid.addCheckBox(2, 4, false);
    s.grid.addCheckBox(3, 4, true);
    QSignalSpy boxes(&s.grid, &Grid::checkBoxClick);
    QSignalSpy clicks(&s.grid, &Grid::clickCell);
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, s.centre(2, 4));
    ASSERT_EQ(boxes.size(), 1);
    // The third argument is the state after the click: the box started unchecked, so true is
    // reported.
    EXPECT_EQ(boxes[0], (QList<QVariant>{2, 4, true}));
    EXPECT_TRUE(s.grid.checkBoxState(2, 4));
    EXPECT_EQ(s.data(2, 4, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // The click on the box also counts as a click on its cell, so both signals arrive.
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0], (QList<QVariant>{2, 4}));

    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, s.centre(3, 4));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1], (QList<QVariant>{3, 4, false}));
    EXPECT_TRUE(s.grid.checkBoxState(2, 4));  // the other box is untouched

    // A plain cell has no box: no box event, no state.
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, s.centre(4, 4));
    EXPECT_EQ(boxes.size(), 2);
    // Setting a state needs an existing box: the call returns false and does not create one.
    EXPECT_FALSE(s.grid.setCheckBoxState(4, 4, true));
    EXPECT_FALSE(s.grid.checkBoxState(4, 4));

    // The space key toggles the current box too; code does not raise the event.
    s.grid.setCurrentCell(2, 4);
    QTest::keyClick(&s.grid, Qt::Key_Space);
    EXPECT_FALSE(s.grid.checkBoxState(2, 4));
    // Two mouse clicks and one key press make three events; the call from code that follows must
    // leave the count there.
    EXPECT_EQ(boxes.size(), 3);
    s.grid.setCheckBoxState(2, 4, true);
    EXPECT_EQ(boxes.size(), 3);
}

TEST(Grid, RightClickReportsTheCellAndKeepsTheSelection) {
    Shown s;
    s.grid.setSelectionKind(Grid::Selection::Row);
    s.grid.setCurrentCell(1, 3);
    QSignalSpy right(&s.grid, &Grid::rightClickCell);
    QSignalSpy clicks(&s.grid, &Grid::clickCell);
    // The point is kept because the signal must carry the same position in global coordinates,
    // where a handler can open a menu.
    const QPoint at = s.centre(4, 7);
    QTest::mouseClick(s.grid.viewport(), Qt::RightButton, {}, at);
    ASSERT_EQ(right.size(), 1);
    EXPECT_EQ(right[0][0].toInt(), 4);
    EXPECT_EQ(right[0][1].toInt(), 7);
    EXPECT_EQ(right[0][2].toPoint(), s.grid.viewport()->mapToGlobal(at));
    EXPECT_EQ(clicks.size(), 0);
    // The current row stays 3 although row 7 was clicked, so a handler has to use the cell from
    // the signal and not currentRow().
    EXPECT_EQ(s.grid.currentRow(), 3);
}

TEST(Grid, ButtonClickOnlyInsideAnEnabledButton) {
    Shown s;
    s.grid.setRowHeight(6, 40);
    s.grid.addButton(3, 6, QStringLiteral("X"), QSize(18, 18));
    // Aligned to the top of a row 40 pixels high, the 18-pixel button leaves free space below it.
    // A click 8 pixels from the top hits the button, one 3 pixels above the bottom edge hits just
    // the cell.
    s.grid.setCellAlignment(3, 6, Qt::AlignTop | Qt::AlignHCenter);
    // Without a size the button fills its cell, so the centre is a hit.
    s.grid.addButton(4, 6, QStringLiteral("->"));
    QSignalSpy buttons(&s.grid, &Grid::buttonClick);
    QSignalSpy clicks(&s.grid, &Grid::clickCell);
    const QRect cell = s.grid.visualRect(s.index(3, 6));

    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, QPoint(cell.center().x(), cell.top() + 8));
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0], (QList<QVariant>{3, 6}));
    // Below the 18-pixel button the cell is clicked, the button is not.
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, QPoint(cell.center().x(), cell.bottom() - 3));
    EXPECT_EQ(buttons.size(), 1);
    // Both clicks count as cell clicks, the one on the button included.
    EXPECT_EQ(clicks.size(), 2);
    // A button filling its cell.
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, s.centre(4, 6));
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[1], (QList<QVariant>{4, 6}));
    // Disabled or removed: nothing.
    s.grid.setButtonEnabled(4, 6, false);
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, s.centre(4, 6));
    s.grid.removeButton(3, 6);
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, QPoint(cell.center().x(), cell.top() + 8));
    // Neither the disabled button nor the place of the removed one adds an event.
    EXPECT_EQ(buttons.size(), 2);
    EXPECT_FALSE(s.grid.hasButton(3, 6));
}

TEST(Grid, ClicksOnFixedCellsAreReportedWithTheirCell) {
    Shown s;
    s.grid.setCell(2, 0, QStringLiteral("title"));
    QSignalSpy clicks(&s.grid, &Grid::clickCell);
    QSignalSpy right(&s.grid, &Grid::rightClickCell);
    struct Case {
        int col, row;
        QWidget* widget;
    };
    // Row 0 is drawn by the horizontal header and column 0 by the vertical one, so the clicks must
    // go to their viewports and not to that of the table.
    QWidget* top = s.grid.horizontalHeader()->viewport();
    QWidget* left = s.grid.verticalHeader()->viewport();
    for (const Case& c : {Case{2, 0, top}, Case{0, 6, left}}) {
        // cellRect() answers in grid coordinates, while the mouse event needs those of the
        // header's viewport.
        const QPoint at = c.widget->mapFrom(&s.grid, s.grid.cellRect(c.col, c.row).center());
        QTest::mouseClick(c.widget, Qt::LeftButton, {}, at);
        ASSERT_FALSE(clicks.isEmpty());
        // takeLast() must not be called on an empty list, hence the ASSERT before it. It also
        // removes the signal just checked, so the next pass has to produce its own.
        EXPECT_EQ(clicks.takeLast(), (QList<QVariant>{c.col, c.row}));
        QTest::mouseClick(c.widget, Qt::RightButton, {}, at);
        ASSERT_FALSE(right.isEmpty());
        const QList<QVariant> r = right.takeLast();
        EXPECT_EQ(r[0].toInt(), c.col);
        EXPECT_EQ(r[1].toInt(), c.row);
    }
    // cellAt() has to undo cellRect(), both for the fixed corner and for a cell of the table.
    EXPECT_EQ(s.grid.cellAt(s.grid.cellRect(0, 0).center()), QPoint(0, 0));
    EXPECT_EQ(s.grid.cellAt(s.grid.cellRect(4, 9).center()), QPoint(4, 9));
}

TEST(Grid, SelectionEventsComeFromTheUserNotFromCode) {
    Shown s;
    QSignalSpy select(&s.grid, &Grid::selectCell);
    QSignalSpy changed(&s.grid, &Grid::gridSelectionChanged);
    s.grid.setCurrentCell(2, 2);
    s.grid.selectRange(1, 1, 3, 4);
    EXPECT_EQ(select.size(), 0);
    EXPECT_EQ(changed.size(), 0);
    s.grid.setSelectionKind(Grid::Selection::Cell);
    // The position is set from code again, so the key press below starts at (2, 2) and gives the
    // first event.
    s.grid.setCurrentCell(2, 2);
    QTest::keyClick(&s.grid, Qt::Key_Down);
    ASSERT_EQ(select.size(), 1);
    EXPECT_EQ(select[0], (QList<QVariant>{2, 3}));
    ASSERT_FALSE(changed.isEmpty());
    // The range is reported as first and last cell, which are the same for a single one.
    EXPECT_EQ(changed.last(), (QList<QVariant>{2, 3, 2, 3}));
    // Rows hidden by height 0 are skipped by the keys.
    s.grid.setRowHeight(4, 0);
    QTest::keyClick(&s.grid, Qt::Key_Down);
    // The cursor was on row 3 and row 4 is now hidden, so Down goes to row 5.
    EXPECT_EQ(s.grid.currentRow(), 5);
    // Whole-row selection reports the row across all columns.
    s.grid.setSelectionKind(Grid::Selection::Row);
    QTest::mouseClick(s.grid.viewport(), Qt::LeftButton, {}, s.centre(3, 8));
    // Columns are x and rows are y, and both corners are included. The range starts at column 1
    // because the fixed column is not part of a selection.
    EXPECT_EQ(s.grid.selectedRange(), QRect(QPoint(1, 8), QPoint(5, 8)));
}

TEST(Grid, RowMovesAndInsertsCarryHeightsAndKeepTheFixedRow) {
    Shown s;
    // Each row carries its original number in column 1, so later checks can tell which row ended
    // up where.
    for (int r = 0; r < 20; ++r) s.grid.setCell(1, r, QString::number(r));
    s.grid.setRowHeight(0, 37);
    s.grid.setRowHeight(3, 0);  // collapsed row
    // Rows 4 to 10 move up by one: row 3 now shows "4" at the normal height, and the collapsed
    // height travels with "3" to row 10.
    s.grid.moveRow(3, 10);
    EXPECT_EQ(s.grid.cell(1, 10), QStringLiteral("3"));
    EXPECT_EQ(s.grid.rowHeight(10), 0);
    EXPECT_EQ(s.grid.rowHeight(3), 20);
    EXPECT_EQ(s.grid.cell(1, 3), QStringLiteral("4"));
    s.grid.moveRow(10, 1);
    EXPECT_EQ(s.grid.cell(1, 1), QStringLiteral("3"));
    EXPECT_EQ(s.grid.rowHeight(1), 0);

    // Inserting before the fixed row pushes it out of the header.
    s.grid.insertRows(0, 1);
    // The number of fixed rows stays 1, so the new empty row 0 becomes the header at the default
    // height. The old header becomes row 1, visible in the table and still 37 high. Removing row 0
    // turns all of this back.
    EXPECT_EQ(s.grid.rowCount(), 21);
    EXPECT_TRUE(s.grid.cell(1, 0).isEmpty());
    EXPECT_EQ(s.grid.rowHeight(0), 20);
    EXPECT_EQ(s.grid.cell(1, 1), QStringLiteral("0"));
    EXPECT_EQ(s.grid.rowHeight(1), 37);
    EXPECT_FALSE(s.grid.isRowHidden(1));
    s.grid.removeRows(0, 1);
    EXPECT_EQ(s.grid.cell(1, 0), QStringLiteral("0"));
    EXPECT_EQ(s.grid.rowHeight(0), 37);
    EXPECT_TRUE(s.grid.isRowHidden(0));
    // Rows after the fixed area.
    s.grid.insertRows(5, 2);
    EXPECT_EQ(s.grid.rowCount(), 22);
    EXPECT_TRUE(s.grid.cell(1, 5).isEmpty());
    // Removing the two new rows restores the order that the swap below counts on.
    s.grid.removeRows(5, 2);
    // Rows now read 0, 3, 1, 2, 4, 5, ...
    s.grid.swapRows(2, 4);
    EXPECT_EQ(s.grid.cell(1, 2), QStringLiteral("4"));
    EXPECT_EQ(s.grid.cell(1, 4), QStringLiteral("1"));
    s.grid.clearRows(4, 1);
    EXPECT_TRUE(s.grid.cell(1, 4).isEmpty());
}

TEST(Grid, ColumnSizeEventOnlyForTheUsersResizes) {
    Shown s;
    s.grid.setColumnSizing(true);
    QSignalSpy sized(&s.grid, &Grid::columnSize);
    // Three size changes made by code, a hidden column and a new default among them; none may
    // raise the event.
    s.grid.setColWidth(2, 90);
    s.grid.setColWidth(3, 0);
    s.grid.setDefaultColWidth(70);
    EXPECT_EQ(sized.size(), 0);
    // The header numbers its sections like the grid's columns, the hidden fixed column 0 included,
    // so section 4 is column 4.
    s.grid.horizontalHeader()->resizeSection(4, 123);  // what a drag in the header does
    ASSERT_EQ(sized.size(), 1);
    EXPECT_EQ(sized[0], (QList<QVariant>{4, 123}));
    EXPECT_EQ(s.grid.colWidth(4), 123);
}

TEST(Grid, DraggedColumnTakesItsCellsAlong) {
    Shown s;
    s.grid.setColumnMoving(true);
    for (int c = 0; c < 6; ++c) s.grid.setCell(c, 1, QString::number(c));
    // An unusual width makes it possible to see that the size moves along with the texts.
    s.grid.setColWidth(1, 41);
    QSignalSpy moved(&s.grid, &Grid::columnMoved);
    // On its own, moveSection() changes just the order in which the header shows its sections. The
    // grid has to answer by moving the cells and widths and putting the sections back in order.
    // Column 1 goes to place 4, so columns 2 to 4 shift left by one.
    s.grid.horizontalHeader()->moveSection(1, 4);  // what a drag in the header does
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0], (QList<QVariant>{1, 4}));
    QStringList row;
    for (int c = 0; c < 6; ++c) row << s.grid.cell(c, 1);
    EXPECT_EQ(row, (texts({"0", "2", "3", "4", "1", "5"})));
    EXPECT_EQ(s.grid.colWidth(4), 41);
    // Visual order stays the logical order: cell (c, r) is drawn in column c.
    EXPECT_EQ(s.grid.horizontalHeader()->visualIndex(4), 4);
}

TEST(Grid, StretchColumnTakesTheRemainingWidth) {
    Shown s;
    s.grid.setColCount(4);
    s.grid.setColWidth(1, 100);
    s.grid.setColWidth(2, 150);
    s.grid.setStretchColumn(3);
    QCoreApplication::processEvents();
    // The viewport does not include the fixed column, so what remains is its width less 100 and
    // 150.
    EXPECT_EQ(s.grid.colWidth(3), s.grid.viewport()->width() - 250);
    // The stretch column has to follow a later change of the window too, not just the moment it
    // was chosen.
    s.grid.resize(700, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.grid.colWidth(3), s.grid.viewport()->width() - 250);
    // clientWidth() counts the fixed column as well, unlike the viewport.
    EXPECT_EQ(s.grid.clientWidth(), s.grid.viewport()->width() + s.grid.colWidth(0));
}

TEST(Grid, FillingCellsMergesTheRepaintSignals) {
    Shown s;
    s.grid.setRowCount(2001);
    QSignalSpy changed(s.grid.model(), &QAbstractItemModel::dataChanged);
    // 2000 rows of 5 cells make 10,000 changes, which must come out as a single dataChanged when
    // the batch ends.
    s.grid.beginUpdate();
    for (int r = 1; r <= 2000; ++r)
        for (int c = 1; c < 6; ++c) s.grid.setCell(c, r, QString::number(r));
    EXPECT_EQ(changed.size(), 0);
    s.grid.endUpdate();
    EXPECT_EQ(changed.size(), 1);
    // Without a batch the changes of one event-loop turn are merged as well.
    for (int r = 1; r <= 2000; ++r) s.grid.setCellColor(2, r, Qt::yellow);
    // Still the one signal from the batch: the colour changes wait for the event loop, so code
    // that reads the count too early sees none of them.
    EXPECT_EQ(changed.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 2);
}

TEST(Grid, AMillionRowsWithHiddenRowsAtTheEnd) {
    Shown s;
    s.grid.setColCount(10);
    // One row more than a million because row 0 is fixed, which makes 1,000,000 the last index.
    s.grid.setRowCount(1'000'001);
    s.grid.beginUpdate();
    // One text in every thousandth row, 1000 in all, so the grid is huge but almost empty.
    for (int r = 1; r <= 1'000'000; r += 1000) s.grid.setCell(5, r, QString::number(r));
    s.grid.setCell(9, 1'000'000, QStringLiteral("end"));
    s.grid.endUpdate();
    // The hidden row lies just before the last one, where scrolling to the end has to cope with
    // it.
    s.grid.setRowHeight(999'999, 0);
    s.grid.scrollToRow(1'000'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.grid.cell(9, 1'000'000), QStringLiteral("end"));
    // Rows are 20 pixels high in a window of 300, so about 15 fit at most and the top row must be
    // close to the end.
    EXPECT_GT(s.grid.topRow(), 999'000);
    EXPECT_EQ(s.grid.rowHeight(999'999), 0);
    EXPECT_EQ(s.grid.rowHeight(999'998), 20);
    EXPECT_FALSE(s.grid.grab().isNull());
}

TEST(Grid, ButtonCaptionsAreDrawnInTheGridsFont) {
    // A large grid font: the caption's glyph is as tall as the font's capitals, not the style's
    // small default, also under a style sheet of a parent (the station panel has one).
    Shown s;
    // The rule does not name the grid or its buttons, but a style sheet changes the style that
    // draws the widget, and the font must survive that.
    s.grid.setStyleSheet(QStringLiteral("QSplitter::handle { background: #008080; }"));
    QFont big = s.grid.font();
    big.setPixelSize(30);
    s.grid.setFont(big);
    s.grid.setDefaultRowHeight(50);
    s.grid.setColWidth(2, 60);
    s.grid.addButton(2, 2, QStringLiteral("X"), QSize(45, 45));
    const QRect cell = s.grid.visualRect(s.index(2, 2));
    // Just the rectangle of the cell is painted, so pixel (0, 0) of the image is the cell's top
    // left corner.
    const QImage img = s.grid.viewport()->grab(cell).toImage();
    // These start values are crossed on purpose: if no dark pixel is found, bottom stays below top
    // and the ASSERT fails instead of measuring nothing.
    int top = img.height(), bottom = -1;
    // The caption's dark pixels, away from the button's frame.
    for (int y = 6; y < img.height() - 6; ++y)
        for (int x = 10; x < img.width() - 10; ++x)
            if (qGray(img.pixel(x, y)) < 80) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(bottom, top);
    // Both end rows belong to the glyph, hence the + 1. Two rows of tolerance allow for smoothed
    // edges that are lighter than the limit of 80.
    EXPECT_GE(bottom - top + 1, QFontMetrics(big).capHeight() - 2);
}
