/*
 * Drives the in-place editors of a Grid with synthetic mouse and key events and checks what ends
 * up in the cells, which signals arrive and in what order. Each test builds an Editing, which
 * shows an editable grid of 6 columns and 10 rows. From there open() brings up the editor widget
 * of a cell, the test types into it or sets its value, and enter() commits it with Return. A
 * commit has to finish before the next open(), because open() finds the editor by searching the
 * viewport's children and could otherwise pick up the old one.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "platform/ui/Grid.h"
#include "platform/ui/tests/GridTexts.h"

using kavlo::ui::Grid;

namespace {

struct Editing {
    Grid grid;
    Editing() {
        // The cells a test clicks must lie inside this window, since open() aims at viewport
        // coordinates.
        grid.resize(500, 300);
        grid.setColCount(6);
        grid.setRowCount(10);
        grid.setEditable(true);
        grid.show();
        // EXPECT and not ASSERT: a failing ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid, 30000));
    }
    // The model takes the row first, the reverse of the (col, row) order used by Grid and these
    // helpers.
    QModelIndex index(int col, int row) const { return grid.model()->index(row, col); }
    // Opens the editor the way a user does: a double click on the cell.
    template <typename Editor>
    Editor* open(int col, int row) {
        const QPoint at = grid.visualRect(index(col, row)).center();
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, at);
        // Null when the viewport holds no editor of that type, which the check of a column without
        // an editor relies on.
        return grid.viewport()->findChild<Editor*>();
    }
    // The key press may only queue the commit and the closing, so pending events run before the
    // caller reads the cell. Deferred deletes need their own call because processEvents() does not
    // reliably deliver them here.
    void enter(QWidget* editor) {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Closed editors are deleted later; gone before the next one is looked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST(GridEdit, TypingStoresTheTextAndRaisesValidateThenDone) {
    Editing e;
    e.grid.setCell(2, 3, QStringLiteral("old"));
    // All three handlers append to one list, so the comparison at the end checks the order across
    // the signals and not just their arguments.
    QStringList order;
    QObject::connect(&e.grid, &Grid::editChange, [&](int c, int r, const QString& t) {
        order << QStringLiteral("change %1,%2 %3").arg(c).arg(r).arg(t);
    });
    // Reading the cell inside the handler shows that the text is already stored when cellValidate
    // arrives.
    QObject::connect(&e.grid, &Grid::cellValidate, [&](int c, int r) {
        order << QStringLiteral("validate %1,%2 %3").arg(c).arg(r).arg(e.grid.cell(c, r));
    });
    QObject::connect(&e.grid, &Grid::editCellDone,
                     [&](int c, int r) { order << QStringLiteral("done %1,%2").arg(c).arg(r); });
    auto* edit = e.open<QLineEdit>(2, 3);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("old"));
    // With everything selected the first key replaces "old", so the reported changes are "a" and
    // "ab", not "olda" and "oldab".
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    e.enter(edit);
    EXPECT_EQ(e.grid.cell(2, 3), QStringLiteral("ab"));
    EXPECT_EQ(order, (texts({"change 2,3 a", "change 2,3 ab", "validate 2,3 ab", "done 2,3"})));
}

TEST(GridEdit, ValidateHandlerMayChangeTheStoredText) {
    Editing e;
    // The handler writes to the cell while the commit is still running. "abcdef" is cut to "abc",
    // and nothing after the handler may put the editor's text back.
    QObject::connect(&e.grid, &Grid::cellValidate,
                     [&](int c, int r) { e.grid.setCell(c, r, e.grid.cell(c, r).left(3)); });
    auto* edit = e.open<QLineEdit>(1, 1);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("abcdef"));
    e.enter(edit);
    EXPECT_EQ(e.grid.cell(1, 1), QStringLiteral("abc"));
}

TEST(GridEdit, RepaintsWhileEditingDoNotOverwriteTheTypedText) {
    Editing e;
    auto* edit = e.open<QLineEdit>(1, 2);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("typed"));
    // A timer of the form refreshes other cells (and this one) while the user types.
    e.grid.setCell(4, 4, QStringLiteral("refresh"));
    e.grid.setCell(1, 2, QStringLiteral("from code"));
    // Change signals are merged until the event loop runs, so the open editor sees the refresh
    // only now.
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));
    e.enter(edit);
    EXPECT_EQ(e.grid.cell(1, 2), QStringLiteral("typed"));
}

TEST(GridEdit, ComboListIsFilledByTheFormBeforeItOpens) {
    Editing e;
    e.grid.setColumnEditor(3, Grid::Editor::ComboList);
    e.grid.setCell(3, 2, QStringLiteral("M1"));
    QSignalSpy prop(&e.grid, &Grid::getEditorProp);
    // The signal comes on each opening, so the list is cleared first or the items would pile up.
    // The zero products leave i unchanged, which gives "---", "M0", "M1" and "M2", four items.
    QObject::connect(&e.grid, &Grid::getEditorProp, [&](int c, int r) {
        e.grid.clearComboItems();
        e.grid.addComboItem(QStringLiteral("---"));
        for (int i = 0; i < 3; ++i) e.grid.addComboItem(QStringLiteral("M%1").arg(i + r * 0 + c * 0));
    });
    auto* box = e.open<QComboBox>(3, 2);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(prop.size(), 1);
    EXPECT_EQ(prop[0], (QList<QVariant>{3, 2}));
    EXPECT_EQ(box->count(), 4);
    EXPECT_FALSE(box->isEditable());
    EXPECT_EQ(box->currentText(), QStringLiteral("M1"));
    // "---" takes index 0, so index 3 is "M2".
    box->setCurrentIndex(3);
    e.enter(box);
    EXPECT_EQ(e.grid.cell(3, 2), QStringLiteral("M2"));

    // A value that is not in the list stays when nothing is chosen.
    e.grid.setCell(3, 4, QStringLiteral("Z??? S5"));
    box = e.open<QComboBox>(3, 4);
    ASSERT_NE(box, nullptr);
    // None of the four items equals the stored text, so the box has no current item, and
    // committing in that state must not write an empty text.
    EXPECT_EQ(box->currentIndex(), -1);
    e.enter(box);
    EXPECT_EQ(e.grid.cell(3, 4), QStringLiteral("Z??? S5"));
}

TEST(GridEdit, SpinEditorAndColumnsWithoutEditor) {
    Editing e;
    e.grid.setColumnEditor(4, Grid::Editor::Spin);
    // Without this range the QSpinBox default of 0 to 99 would turn -12 into 0.
    e.grid.setColumnSpinRange(4, -1000, 1000);
    e.grid.setCell(4, 1, QStringLiteral("7"));
    auto* spin = e.open<QSpinBox>(4, 1);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 7);
    EXPECT_EQ(spin->minimum(), -1000);
    spin->setValue(-12);
    e.enter(spin);
    EXPECT_EQ(e.grid.cell(4, 1), QStringLiteral("-12"));

    e.grid.setColumnEditor(5, Grid::Editor::None);
    EXPECT_FALSE(e.grid.model()->flags(e.index(5, 1)).testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(e.open<QLineEdit>(5, 1), nullptr);
    // Column 2 still has its editor, but a check box makes this single cell read-only.
    e.grid.addCheckBox(2, 1, false);
    EXPECT_FALSE(e.grid.model()->flags(e.index(2, 1)).testFlag(Qt::ItemIsEditable));
    e.grid.setEditable(false);
    EXPECT_FALSE(e.grid.model()->flags(e.index(1, 1)).testFlag(Qt::ItemIsEditable));
}

TEST(GridEdit, EnterAdvancesToTheNextShownCellWhenAsked) {
    Editing e;
    e.grid.setAdvanceOnEnter(true);
    // Width 0 hides column 3, so Return in column 2 has to land on column 4.
    e.grid.setColWidth(3, 0);
    auto* edit = e.open<QLineEdit>(2, 1);
    ASSERT_NE(edit, nullptr);
    e.enter(edit);
    EXPECT_EQ(e.grid.currentCol(), 4);
    EXPECT_EQ(e.grid.currentRow(), 1);
    // From the last column the cursor wraps to the next row, and to column 1 because column 0 is
    // fixed.
    edit = e.open<QLineEdit>(5, 1);
    ASSERT_NE(edit, nullptr);
    e.enter(edit);
    EXPECT_EQ(e.grid.currentCol(), 1);
    EXPECT_EQ(e.grid.currentRow(), 2);
}

TEST(GridEdit, UndoAndRedoOfTheUsersEditsOnly) {
    Editing e;
    // Three edits against two levels: the step from "start" to "one" is dropped, so undo goes from
    // "three" to "two" to "one" and then refuses.
    e.grid.setUndoLevels(2);
    e.grid.setCell(1, 1, QStringLiteral("start"));
    EXPECT_FALSE(e.grid.canUndo());  // code changes are not undo steps
    for (const char* text : {"one", "two", "three"}) {
        auto* edit = e.open<QLineEdit>(1, 1);
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
        e.enter(edit);
    }
    EXPECT_EQ(e.grid.cell(1, 1), QStringLiteral("three"));
    ASSERT_TRUE(e.grid.undo());
    EXPECT_EQ(e.grid.cell(1, 1), QStringLiteral("two"));
    ASSERT_TRUE(e.grid.undo());
    EXPECT_EQ(e.grid.cell(1, 1), QStringLiteral("one"));
    EXPECT_FALSE(e.grid.undo());  // two levels only
    // The refused undo must leave the steps already undone available for redo.
    EXPECT_TRUE(e.grid.canRedo());
    ASSERT_TRUE(e.grid.redo());
    EXPECT_EQ(e.grid.cell(1, 1), QStringLiteral("two"));
    e.grid.resetUndo();
    EXPECT_FALSE(e.grid.canUndo());
    EXPECT_FALSE(e.grid.canRedo());
}
