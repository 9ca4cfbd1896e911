/*
 * Exercises GridStore on its own, without a widget. Cells are addressed by column and then row,
 * and carry a text, a style and a hint. filled() writes "col/row" into each cell, so after a move,
 * an insertion or a removal the content tells where a cell came from; column() collects one column
 * for comparison and red() supplies a style that is easy to recognise. Cells refer to styles by
 * id, where 0 is the plain look, and styleCount() shows how many distinct ones the store keeps.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "platform/ui/GridStore.h"
#include "platform/ui/tests/GridTexts.h"

using kavlo::ui::CellKind;
using kavlo::ui::CellStyle;
using kavlo::ui::GridStore;

namespace {

// The size has to be set before the texts, because setText() refuses cells outside it.
GridStore filled(int cols, int rows) {
    GridStore s;
    s.setColCount(cols);
    s.setRowCount(rows);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) s.setText(c, r, QStringLiteral("%1/%2").arg(c).arg(r));
    return s;
}

// The list is as long as the store has rows, so comparing it also catches a wrong row count.
QStringList column(const GridStore& s, int col) {
    QStringList out;
    for (int r = 0; r < s.rowCount(); ++r) out << s.text(col, r);
    return out;
}

// Repeated calls return equal styles, which the sharing test depends on.
CellStyle red() {
    CellStyle st;
    st.color = 0xFFFF0000u;
    return st;
}

}  // namespace

TEST(GridStore, ReadsBackWhatWasWrittenAndRefusesCellsOutside) {
    GridStore s = filled(3, 4);
    EXPECT_EQ(s.text(2, 3), QStringLiteral("2/3"));
    EXPECT_EQ(s.text(0, 0), QStringLiteral("0/0"));
    struct Case {
        int col, row;
    };
    // With 3 columns and 4 rows the valid indexes end at 2 and 3, so the first four cases lie one
    // step outside each edge. Writes return false there, and reads give an empty text and style 0.
    for (const Case& c : {Case{-1, 0}, Case{0, -1}, Case{3, 0}, Case{0, 4}, Case{100000, 100000}}) {
        EXPECT_FALSE(s.setText(c.col, c.row, QStringLiteral("x"))) << c.col << "," << c.row;
        EXPECT_TRUE(s.text(c.col, c.row).isEmpty());
        EXPECT_FALSE(s.setStyle(c.col, c.row, red()));
        EXPECT_EQ(s.styleId(c.col, c.row), 0u);
    }
}

TEST(GridStore, ShrinkingDropsCellsAndGrowingBringsEmptyOnes) {
    GridStore s = filled(2, 5);
    s.setStyle(1, 4, red());
    // Rows 3 and 4 go away here. Growing again must not reveal their old text or style, while row
    // 2 keeps its own.
    s.setRowCount(3);
    s.setRowCount(5);
    EXPECT_TRUE(s.text(1, 4).isEmpty());
    EXPECT_EQ(s.styleId(1, 4), 0u);
    EXPECT_EQ(s.text(1, 2), QStringLiteral("1/2"));
    s.setColCount(1);
    s.setColCount(2);
    EXPECT_TRUE(s.text(1, 2).isEmpty());
}

TEST(GridStore, RowChangesKeepTextsAndLooksTogether) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(GridStore&);
        QStringList col0;
    };
    // The second argument of moveRow() is the final position: moving 0 to 2 gives 1, 2, 0, 3.
    // Inserting at 4 appends, a removal count past the end stops at the last row, and a move to
    // row 4 of 4 changes nothing.
    const Case cases[] = {
        {"insert 2 at 1", [](GridStore& s) { s.insertRows(1, 2); },
         texts({"0/0", "", "", "0/1", "0/2", "0/3"})},
        {"insert past written part", [](GridStore& s) { s.insertRows(4, 1); },
         texts({"0/0", "0/1", "0/2", "0/3", ""})},
        {"remove 1..2", [](GridStore& s) { s.removeRows(1, 2); }, texts({"0/0", "0/3"})},
        {"remove more than there is", [](GridStore& s) { s.removeRows(2, 99); }, texts({"0/0", "0/1"})},
        {"move down", [](GridStore& s) { s.moveRow(0, 2); }, texts({"0/1", "0/2", "0/0", "0/3"})},
        {"move up", [](GridStore& s) { s.moveRow(3, 1); }, texts({"0/0", "0/3", "0/1", "0/2"})},
        {"move outside ignored", [](GridStore& s) { s.moveRow(0, 4); }, texts({"0/0", "0/1", "0/2", "0/3"})},
    };
    for (const Case& c : cases) {
        GridStore s = filled(2, 4);
        // Looks sit on the row that shows "x/2" so that they can be followed.
        s.setStyle(0, 2, red());
        s.setHint(1, 2, QStringLiteral("hint"));
        c.change(s);
        EXPECT_EQ(column(s, 0), c.col0) << c.name;
        for (int r = 0; r < s.rowCount(); ++r) {
            // Inserted rows have no text and so count as unmarked: they must come without colour
            // or hint. In the two removal cases row 2 itself is gone, and no row may stay red.
            const bool marked = s.text(0, r) == QStringLiteral("0/2");
            EXPECT_EQ(s.style(0, r).color, marked ? 0xFFFF0000u : 0u) << c.name << " row " << r;
            EXPECT_EQ(s.hint(1, r), marked ? QStringLiteral("hint") : QString()) << c.name << " row " << r;
            EXPECT_EQ(s.text(1, r), marked ? QStringLiteral("1/2") : s.text(1, r)) << c.name;
        }
    }
}

TEST(GridStore, MovingARowIntoAColumnThatWasNeverWrittenThereWorks) {
    // Column 1 holds only row 0; its vector is one long. Moving row 0 to the end must not lose it.
    GridStore s;
    s.setColCount(2);
    s.setRowCount(1000);
    s.setText(1, 0, QStringLiteral("top"));
    s.moveRow(0, 999);
    EXPECT_EQ(s.text(1, 999), QStringLiteral("top"));
    EXPECT_TRUE(s.text(1, 0).isEmpty());
    // The way back has to bring the text from the far end to row 0 again.
    s.moveRow(999, 0);
    EXPECT_EQ(s.text(1, 0), QStringLiteral("top"));
}

TEST(GridStore, ColumnMovesAndCellSwaps) {
    GridStore s = filled(4, 2);
    // The columns now read 1, 2, 3, 0. The insertion makes them 1, empty, 2, 3, 0, and the removal
    // restores the former order.
    s.moveCol(0, 3);
    EXPECT_EQ(s.text(0, 0), QStringLiteral("1/0"));
    EXPECT_EQ(s.text(3, 1), QStringLiteral("0/1"));
    s.insertCols(1, 1);
    EXPECT_EQ(s.colCount(), 5);
    EXPECT_TRUE(s.text(1, 0).isEmpty());
    EXPECT_EQ(s.text(2, 0), QStringLiteral("2/0"));
    s.removeCols(1, 1);
    EXPECT_EQ(s.text(1, 0), QStringLiteral("2/0"));

    GridStore t = filled(1, 3);
    CellStyle box;
    box.kind = CellKind::CheckBox;
    box.checked = true;
    t.setStyle(0, 0, box);
    // A swap exchanges text and style together, so the ticked box arrives in row 2 and row 0
    // becomes plain.
    t.swapCells(0, 0, 0, 2);
    EXPECT_EQ(t.text(0, 0), QStringLiteral("0/2"));
    EXPECT_EQ(t.text(0, 2), QStringLiteral("0/0"));
    EXPECT_EQ(t.style(0, 2).kind, CellKind::CheckBox);
    EXPECT_TRUE(t.style(0, 2).checked);
    EXPECT_EQ(t.style(0, 0).kind, CellKind::Plain);
}

TEST(GridStore, EqualLooksShareOneStyle) {
    GridStore s;
    s.setColCount(10);
    s.setRowCount(10000);
    // 100,000 calls with an equal style may add just one entry.
    for (int r = 0; r < 10000; ++r)
        for (int c = 0; c < 10; ++c) s.setStyle(c, r, red());
    EXPECT_EQ(s.styleCount(), 2u);  // plain and red
    EXPECT_EQ(s.style(9, 9999).color, 0xFFFF0000u);
}

TEST(GridStore, LooksChangingForeverDoNotGrowWithoutBound) {
    // A colour that follows a running value (a duration, a count-down) makes a new style each time.
    GridStore s;
    s.setColCount(2);
    s.setRowCount(2);
    CellStyle st;
    // i stays below 0x01000000, so each pass gives cell (0, 0) a new opaque colour, while (1, 1)
    // is set to the same red again.
    for (std::uint32_t i = 0; i < 100000; ++i) {
        st.color = 0xFF000000u | i;
        s.setStyle(0, 0, st);
        s.setStyle(1, 1, red());
    }
    // 100,000 colours were used, so staying under 20,000 requires dropping styles that no cell
    // uses any more. The cells that remain must still resolve to their own colours afterwards.
    EXPECT_LT(s.styleCount(), 20000u);
    EXPECT_EQ(s.style(0, 0).color, 0xFF000000u | 99999u);
    EXPECT_EQ(s.style(1, 1).color, 0xFFFF0000u);
    EXPECT_EQ(s.style(1, 0).color, 0u);
}

TEST(GridStore, ClearEmptiesEverythingButKeepsTheSize) {
    GridStore s = filled(3, 3);
    s.setStyle(1, 1, red());
    s.setHint(2, 2, QStringLiteral("h"));
    s.clear();
    EXPECT_EQ(s.colCount(), 3);
    EXPECT_EQ(s.rowCount(), 3);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            EXPECT_TRUE(s.text(c, r).isEmpty());
            EXPECT_EQ(s.styleId(c, r), 0u);
            EXPECT_TRUE(s.hint(c, r).isEmpty());
        }
    // Only the plain style is left, so clear() also forgets red.
    EXPECT_EQ(s.styleCount(), 1u);
}
