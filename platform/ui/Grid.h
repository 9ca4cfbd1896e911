#pragma once
// The one grid widget behind every table of the programs.
//
// How forms use it:
// - Cells are addressed (column, row), both from 0, like the original grid's Cells[c][r]:
//   setCell(c, r, text) / cell(c, r). Row 0 and column 0 are ordinary cells; setFixedRows/Cols make
//   the first rows/columns a header that does not scroll and cannot be selected.
// - Size with setColCount/setRowCount; widths and heights with setColWidth/setRowHeight, where 0
//   hides the column or row (and a later non-zero value shows it again).
// - Looks, check boxes, buttons and pictures are set per cell (setCellColors for a two-colour
//   vertical gradient, addCheckBox, addButton, setCellImage, setCellHint). clear() empties all of it.
// - Events are Qt signals named after the original grid's events (clickCell, rightClickCell,
//   checkBoxClick, buttonClick, columnSize, getEditorProp, cellValidate, editCellDone, ...); their
//   arguments are always (column, row) in that order. There are no query callbacks: where the
//   original asked the form (editor type, combo list, alignment, colour), the form sets the answer
//   beforehand (setColumnEditor, setColumnAlignment, setCellColors) or, for the combo list, fills it
//   from its getEditorProp handler, which runs before the editor opens.
// - Filling many cells: wrap the loop in beginUpdate()/endUpdate() (or not: repaints are merged
//   anyway, and a setCell never emits a signal per cell).
// - Changes made by code never raise the grid's events; only the user's actions do.
// - Use the grid's own calls for sizes and hiding, not QTableView's (fixed rows and columns are
//   drawn by the headers and hidden in the table part). Cells with several lines: setWordWrap.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <QTableView>
#include <vector>

namespace kavlo::ui {

class GridModel;
class GridDelegate;
class GridHeader;
class GridCorner;
class GridStore;
struct CellStyle;

// Model roles beyond Qt's own (Qt's roles: Display, Background, Foreground, Font, TextAlignment,
// CheckState, ToolTip, Decoration).
enum GridRole : int {
    CellColorToRole = Qt::UserRole + 1,  // QColor: bottom colour of a gradient (absent when plain)
    CellKindRole,                        // int: 0 plain, 1 check box, 2 button
    ButtonCaptionRole,                   // QString
    FixedCellRole,                       // bool: in a fixed row or column
};

class Grid : public QTableView {
    Q_OBJECT

public:
    enum class Editor { None, Line, ComboList, Spin };
    enum class Selection { Cell, Row, Range };

    explicit Grid(QWidget* parent = nullptr);
    ~Grid() override;

    // ---- size ----
    int colCount() const;
    int rowCount() const;
    void setColCount(int n);
    void setRowCount(int n);
    int fixedRows() const { return m_fixedRows; }
    int fixedCols() const { return m_fixedCols; }
    void setFixedRows(int n);
    void setFixedCols(int n);

    // ---- cells ----
    QString cell(int col, int row) const;
    // False (and nothing changes) when the cell lies outside the grid.
    bool setCell(int col, int row, const QString& text);
    void clear();
    void clearCell(int col, int row);
    void clearRows(int first, int count);
    void insertRows(int at, int count);
    void removeRows(int at, int count);
    // Takes the row (column) out and inserts it so that it ends at index `to`; sizes travel along.
    void moveRow(int from, int to);
    void moveColumn(int from, int to);
    // Exchanges all content of two rows (texts, looks, boxes, buttons, pictures, hints).
    void swapRows(int row1, int row2);
    // Merges the repaints of a batch of changes; nestable.
    void beginUpdate();
    void endUpdate();

    // ---- widths and heights ----
    int colWidth(int col) const;
    void setColWidth(int col, int width);
    int rowHeight(int row) const;
    void setRowHeight(int row, int height);
    int defaultColWidth() const { return m_defaultColWidth; }
    void setDefaultColWidth(int width);  // all columns
    int defaultRowHeight() const { return m_defaultRowHeight; }
    void setDefaultRowHeight(int height);  // all rows, the hidden ones stay hidden
    // The column takes the width that the others leave (-1: none).
    void setStretchColumn(int col);
    int stretchColumn() const { return m_stretchCol; }
    // Client area inside the frame: fixed and scrolling parts, without scroll bars.
    int clientWidth() const;
    int clientHeight() const;

    // ---- looks ----
    QColor cellColor(int col, int row) const;    // invalid when not set
    QColor cellColorTo(int col, int row) const;  // invalid when plain
    void setCellColor(int col, int row, const QColor& color);
    // Vertical gradient from `top` to `bottom`; equal colours give a plain cell.
    void setCellColors(int col, int row, const QColor& top, const QColor& bottom);
    void setRowColors(int row, const QColor& top, const QColor& bottom);
    QColor cellFontColor(int col, int row) const;
    void setCellFontColor(int col, int row, const QColor& color);
    void setRowFontColor(int row, const QColor& color);
    void setCellFontStyle(int col, int row, bool bold, bool italic, bool underline = false);
    void setCellFontSize(int col, int row, int points);  // 0: the grid's size
    QFont cellFont(int col, int row) const;
    Qt::Alignment cellAlignment(int col, int row) const;
    void setCellAlignment(int col, int row, Qt::Alignment alignment);
    // Alignment of cells without their own (default: left, vertically centred).
    void setDefaultAlignment(Qt::Alignment alignment);
    void setFixedFont(const QFont& font);        // fixed cells; default: the grid's font
    void setShowSelection(bool on);              // off: selected cells look like the others
    void setHoverRowColor(const QColor& color);  // invalid: no hover colouring
    void setGridLineColor(const QColor& color);
    QString cellHint(int col, int row) const;
    void setCellHint(int col, int row, const QString& hint);
    // Tool tip of the whole grid, shown where no cell has a hint of its own.
    void setGridHint(const QString& hint);

    // ---- pictures (placed by the cell's alignment) ----
    void setCellImage(int col, int row, const QPixmap& image);
    void setCellImage(int col, int row, const QImage& image);
    void removeCellImage(int col, int row);
    QPixmap cellImage(int col, int row) const;

    // ---- check boxes ----
    void addCheckBox(int col, int row, bool checked);
    void removeCheckBox(int col, int row);
    bool hasCheckBox(int col, int row) const;
    bool checkBoxState(int col, int row) const;             // false without a box
    bool setCheckBoxState(int col, int row, bool checked);  // false without a box

    // ---- buttons ----
    // size empty: the cell less 3 pixels. A glyph is set with setCellImage on the same cell.
    void addButton(int col, int row, const QString& caption, QSize size = {});
    void removeButton(int col, int row);
    bool hasButton(int col, int row) const;
    void setButtonEnabled(int col, int row, bool enabled);

    // ---- editing ----
    void setEditable(bool on);
    bool isEditable() const { return m_editable; }
    void setColumnEditor(int col, Editor editor);  // columns default to Line
    Editor columnEditor(int col) const;
    void setColumnSpinRange(int col, int minimum, int maximum);
    // The drop-down list of the next ComboList editor (fill it from getEditorProp).
    void clearComboItems() { m_comboItems.clear(); }
    void addComboItem(const QString& item) { m_comboItems.append(item); }
    void setComboItems(const QStringList& items) { m_comboItems = items; }
    const QStringList& comboItems() const { return m_comboItems; }
    void setAdvanceOnEnter(bool on) { m_advanceOnEnter = on; }

    // ---- selection and scrolling ----
    void setSelectionKind(Selection kind);
    Selection selectionKind() const { return m_selectionKind; }
    int currentCol() const;  // -1 when none
    int currentRow() const;
    // A cell in the fixed area clears the selection (no data cell stays selected).
    void setCurrentCell(int col, int row);
    void selectRange(int left, int top, int right, int bottom);
    QRect selectedRange() const;  // columns x rows; empty when nothing is selected
    void scrollToRow(int row, bool centre = false);
    int topRow() const;           // first scrolling row in view
    int visibleRowCount() const;  // scrolling rows that fit the view
    void setColumnSizing(bool on);
    void setRowSizing(bool on);
    void setColumnMoving(bool on);

    // ---- undo of the user's cell edits ----
    void setUndoLevels(int levels);  // 0: off (default)
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    bool undo();
    bool redo();
    void resetUndo();

    // ---- files ----
    // The whole grid; unicode: UTF-8 with a byte order mark, else the 8-bit system code page.
    bool saveToCSV(const QString& path, QChar separator = u';', bool unicode = true) const;
    // Own format, texts and size only.
    bool saveToFile(const QString& path) const;
    bool loadFromFile(const QString& path);

    // Rectangle of a cell in the grid's coordinates (fixed cells included); empty when hidden.
    QRect cellRect(int col, int row) const;
    // Cell under a point of the grid's coordinates; (-1, -1) when none.
    QPoint cellAt(const QPoint& pos) const;

Q_SIGNALS:
    void clickCell(int col, int row);
    void dblClickCell(int col, int row);
    void rightClickCell(int col, int row, QPoint globalPos);
    void checkBoxClick(int col, int row, bool checked);  // after the box changed
    void buttonClick(int col, int row);
    void columnSize(int col, int width);  // the user resized a column
    void columnMoved(int from, int to);   // the user dragged a column; the cells moved with it
    void selectCell(int col, int row);    // the current cell changed
    void gridSelectionChanged(int left, int top, int right, int bottom);
    void getEditorProp(int col, int row);  // an editor is about to open
    void editChange(int col, int row, const QString& text);
    void cellValidate(int col, int row);  // the typed text is stored; the handler may change it
    void editCellDone(int col, int row);  // the editor closed
    void mouseEnter();
    void gridMouseMove(QPoint globalPos, Qt::MouseButtons buttons);
    void resized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class GridModel;
    friend class GridDelegate;
    friend class GridHeader;
    friend class GridCorner;

    struct UndoStep {
        int col, row;
        QString before, after;
    };

    const GridStore& store() const;
    bool isFixed(int col, int row) const { return row < m_fixedRows || col < m_fixedCols; }
    template <typename F>
    void changeStyle(int col, int row, F&& change);
    void cellsChanged();
    void applyFixedLayout();
    void applyStretch();
    int fixedWidth() const;
    int fixedHeight() const;
    int fixedColLeft(int col) const;  // x of a fixed column inside the fixed area
    int fixedRowTop(int row) const;
    // Shared by the table part and the fixed parts.
    void pressCell(int col, int row, const QRect& cellRect, const QPoint& pos, Qt::MouseButton button,
                   const QPoint& globalPos);
    bool releaseCell(int col, int row, const QRect& cellRect, const QPoint& pos, Qt::MouseButton button);
    void toggleCheckBox(int col, int row);
    QRect buttonRect(int col, int row, const QRect& cellRect) const;
    void userEdited(int col, int row, const QString& text);
    std::vector<int> logicalRowHeights(int first, int count) const;
    void setLogicalRowHeights(int first, const std::vector<int>& heights);
    std::vector<int> logicalColWidths(int first, int count) const;
    void setLogicalColWidths(int first, const std::vector<int>& widths);

    GridModel* m_model = nullptr;  // child of the grid
    GridDelegate* m_delegate = nullptr;
    GridHeader* m_topHeader = nullptr;
    GridHeader* m_leftHeader = nullptr;
    GridCorner* m_corner = nullptr;

    int m_fixedRows = 0;
    int m_fixedCols = 0;
    std::vector<int> m_fixedRowHeights;  // heights of the fixed rows (0 hidden)
    std::vector<int> m_fixedColWidths;
    int m_defaultColWidth = 64;
    int m_defaultRowHeight = 24;
    int m_stretchCol = -1;
    bool m_inStretch = false;
    bool m_sizingByCode = false;
    bool m_movingByCode = false;
    bool m_quiet = false;  // selection changed by code: no events

    Qt::Alignment m_defaultAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QFont m_fixedFont;
    bool m_fixedFontSet = false;
    bool m_showSelection = true;
    QColor m_hoverColor;
    int m_hoverRow = -1;
    bool m_columnSizing = false;

    bool m_editable = false;
    std::vector<Editor> m_columnEditors;
    struct SpinRange {
        int minimum = 0, maximum = 99999;
    };
    std::vector<SpinRange> m_spinRanges;
    QStringList m_comboItems;
    bool m_advanceOnEnter = false;
    int m_editCol = -1, m_editRow = -1;

    Selection m_selectionKind = Selection::Cell;
    int m_pressCol = -1, m_pressRow = -1;
    bool m_buttonDown = false;

    int m_undoLevels = 0;
    std::vector<UndoStep> m_undo, m_redo;
};

}  // namespace kavlo::ui
