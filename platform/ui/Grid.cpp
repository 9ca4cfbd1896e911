/*
 * A table view whose cell contents sit in the model's GridStore, while the fixed rows and columns
 * are drawn by the headers and a corner widget. Cell setters write to the store and then tell the
 * model; mouse and key events become cell signals. Sizes live in two places: vectors for fixed
 * rows and columns, header sections for the rest, where size 0 means hidden. Code that changes
 * which rows or columns are fixed must therefore read sizes first, change the layout, write them
 * back and call applyFixedLayout. Guard flags keep changes made by code from being reported as
 * user actions.
 */
#include "platform/ui/Grid.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>

#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/ui/GridFile.h"
#include "platform/ui/GridParts.h"

namespace kavlo::ui {

namespace {

// 0 stands for no colour. The opaque alpha byte keeps black distinct from it: black is stored as
// 0xFF000000.
QRgb stored(const QColor& c) {
    return c.isValid() ? (c.rgb() | 0xFF000000u) : 0u;
}

QColor shown(QRgb c) {
    return c != 0 ? QColor::fromRgb(c) : QColor();
}

// Marks header changes made by code, so that they raise no user events.
class Flag {
public:
    // The old value is restored rather than false, so guards can nest: setColCount holds the flag
    // while applyFixedLayout raises and releases its own, and it stays set until the outer one
    // ends.
    explicit Flag(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~Flag() { m_flag = m_old; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

// Moves one element of `v` from `from` to `to` and shifts those between by one. `v` holds the
// entries from `lo`, the smaller of the two positions, to the larger. Example with lo 2: moving 2
// to 5 turns a b c d into b c d a, and moving 5 to 2 turns it into d a b c.
template <typename T>
void rotateRange(std::vector<T>& v, int from, int to, int lo) {
    const int f = from - lo, t = to - lo;
    if (f < t)
        std::rotate(v.begin() + f, v.begin() + f + 1, v.begin() + t + 1);
    else
        std::rotate(v.begin() + t, v.begin() + f, v.begin() + f + 1);
}

// 1 GiB, the largest file loadFromFile accepts.
constexpr qint64 kMaxGridFileBytes = 1LL << 30;

}  // namespace

Grid::Grid(QWidget* parent) : QTableView(parent) {
    m_model = new GridModel(this);
    m_corner = new GridCorner(this);
    m_topHeader = new GridHeader(Qt::Horizontal, this);
    m_leftHeader = new GridHeader(Qt::Vertical, this);
    setHorizontalHeader(m_topHeader);
    setVerticalHeader(m_leftHeader);
    m_topHeader->setDefaultSectionSize(m_defaultColWidth);
    m_leftHeader->setDefaultSectionSize(m_defaultRowHeight);
    m_delegate = new GridDelegate(this);
    setItemDelegate(m_delegate);
    setModel(m_model);
    // The grid's own corner widget covers this place, so Qt's select-all button is not wanted
    // there.
    setCornerButtonEnabled(false);
    // Needed for move events without a pressed button, on which the hover row and gridMouseMove
    // depend.
    viewport()->setMouseTracking(true);
    setWordWrap(false);
    setSelectionKind(Selection::Cell);
    setEditable(false);

    connect(m_topHeader, &QHeaderView::sectionResized, this, [this](int col, int, int width) {
        // The header also reports sizes set by code and by stretching; the two flags leave the
        // user's drags as the ones that are passed on.
        if (!m_sizingByCode && !m_inStretch) Q_EMIT columnSize(col, width);
    });
    connect(m_topHeader, &QHeaderView::sectionMoved, this, [this](int, int oldVisual, int newVisual) {
        // Moving the section back below raises this signal again; the flag stops that second
        // round.
        if (m_movingByCode) return;
        // A column dropped among the fixed ones lands just after them: with one fixed column, a
        // drop at position 0 becomes 1.
        int to = std::max(newVisual, m_fixedCols);
        {
            const Flag moving(m_movingByCode);
            // Undoing the header's move keeps visual and logical positions equal, which the rest
            // of the grid relies on when it uses one number for both.
            m_topHeader->moveSection(newVisual, oldVisual);  // the cells move instead
            moveColumn(oldVisual, to);
        }
        // Emitted after the guard has ended, so a handler finds the columns in their new order and
        // the grid ready for further moves.
        Q_EMIT columnMoved(oldVisual, to);
    });

    // The original grid's start: 5 x 5 cells, the first row and column fixed.
    setColCount(5);
    setRowCount(5);
    setFixedRows(1);
    setFixedCols(1);
}

Grid::~Grid() = default;

const GridStore& Grid::store() const {
    return m_model->store;
}

// ---- size ----

int Grid::colCount() const {
    return m_model->store.colCount();
}

int Grid::rowCount() const {
    return m_model->store.rowCount();
}

void Grid::setColCount(int n) {
    const Flag byCode(m_sizingByCode);
    m_model->resizeCols(n);
    // New sections start out shown, so those that fall within the fixed columns have to be hidden
    // again.
    applyFixedLayout();
}

void Grid::setRowCount(int n) {
    const Flag byCode(m_sizingByCode);
    m_model->resizeRows(n);
    applyFixedLayout();
}

void Grid::setFixedRows(int n) {
    n = std::max(0, n);
    // Read while the old count is still in force, because rowHeight uses it to choose between
    // vector and header. The range reaches to the larger of the two counts: going from 3 fixed
    // rows to 1, rows 1 and 2 carry their heights back into the header.
    const auto heights = logicalRowHeights(0, std::min(rowCount(), std::max(n, m_fixedRows)));
    m_fixedRows = n;
    // Starts from defaults so that fixed rows beyond the present row count have a height too; the
    // next line puts back the heights of existing rows.
    m_fixedRowHeights.assign(static_cast<std::size_t>(n), m_defaultRowHeight);
    setLogicalRowHeights(0, heights);
    // A fixed cell cannot be current, so a current cell that has just become fixed loses the
    // selection.
    if (currentIndex().isValid() && currentIndex().row() < n) selectionModel()->clear();
    applyFixedLayout();
}

void Grid::setFixedCols(int n) {
    n = std::max(0, n);
    // As with rows, widths must be read before m_fixedCols changes, and up to the larger count, or
    // columns crossing the border would lose their width.
    const auto widths = logicalColWidths(0, std::min(colCount(), std::max(n, m_fixedCols)));
    m_fixedCols = n;
    m_fixedColWidths.assign(static_cast<std::size_t>(n), m_defaultColWidth);
    setLogicalColWidths(0, widths);
    if (currentIndex().isValid() && currentIndex().column() < n) selectionModel()->clear();
    applyFixedLayout();
}

// Fixed rows and columns live in the headers; in the table part their sections stay hidden.
void Grid::applyFixedLayout() {
    const Flag byCode(m_sizingByCode);
    // Both vectors keep one entry for each fixed row or column, even when the grid has fewer.
    // Loops over them still stop at the real row or column count.
    m_fixedRowHeights.resize(static_cast<std::size_t>(m_fixedRows), m_defaultRowHeight);
    m_fixedColWidths.resize(static_cast<std::size_t>(m_fixedCols), m_defaultColWidth);
    for (int r = 0, n = std::min(m_fixedRows, rowCount()); r < n; ++r)
        if (!m_leftHeader->isSectionHidden(r)) m_leftHeader->hideSection(r);
    for (int c = 0, n = std::min(m_fixedCols, colCount()); c < n; ++c)
        if (!m_topHeader->isSectionHidden(c)) m_topHeader->hideSection(c);
    // A header whose fixed cells have no extent is hidden altogether. Visibility has to be settled
    // before updateGeometries lays out the headers, viewport and corner.
    m_topHeader->setVisible(fixedHeight() > 0);
    m_leftHeader->setVisible(fixedWidth() > 0);
    updateGeometries();
    cellsChanged();
}

int Grid::fixedHeight() const {
    int h = 0;
    for (int r = 0, n = std::min(m_fixedRows, rowCount()); r < n; ++r)
        h += std::max(0, m_fixedRowHeights[static_cast<std::size_t>(r)]);
    return h;
}

int Grid::fixedWidth() const {
    int w = 0;
    for (int c = 0, n = std::min(m_fixedCols, colCount()); c < n; ++c)
        w += std::max(0, m_fixedColWidths[static_cast<std::size_t>(c)]);
    return w;
}

// Offset from the left edge of the fixed part. `col` must not exceed m_fixedCols, as the widths
// are indexed without a check.
int Grid::fixedColLeft(int col) const {
    int x = 0;
    for (int c = 0; c < col; ++c) x += std::max(0, m_fixedColWidths[static_cast<std::size_t>(c)]);
    return x;
}

int Grid::fixedRowTop(int row) const {
    int y = 0;
    for (int r = 0; r < row; ++r) y += std::max(0, m_fixedRowHeights[static_cast<std::size_t>(r)]);
    return y;
}

// ---- cells ----

QString Grid::cell(int col, int row) const {
    return store().text(col, row);
}

bool Grid::setCell(int col, int row, const QString& text) {
    // When the store answers false the model is not notified and the caller gets that answer.
    if (!m_model->store.setText(col, row, text)) return false;
    m_model->changed();
    return true;
}

void Grid::clear() {
    m_model->store.clear();
    m_model->changed();
}

void Grid::clearCell(int col, int row) {
    m_model->store.clearCell(col, row);
    m_model->changed();
}

void Grid::clearRows(int first, int count) {
    // The end is computed from the unclipped start, so rows before the grid use up part of the
    // count: first -2 with count 5 clears rows 0 to 2.
    const int last = std::min(rowCount(), first + std::max(0, count));
    for (int c = 0; c < colCount(); ++c)
        for (int r = std::max(0, first); r < last; ++r) m_model->store.clearCell(c, r);
    m_model->changed();
}

void Grid::insertRows(int at, int count) {
    if (count <= 0) return;
    // A position past the end appends; a negative one inserts at the top.
    at = std::clamp(at, 0, rowCount());
    const Flag byCode(m_sizingByCode);
    const bool inFixed = at < m_fixedRows;
    std::vector<int> heights;
    if (inFixed) heights = logicalRowHeights(0, std::min(rowCount(), m_fixedRows));
    m_model->insertRowsAt(at, count);
    if (inFixed) {
        // The number of fixed rows stays, so old fixed rows are pushed into the table part. With
        // two fixed rows of 30 and 40, one row inserted at 1 gives 30, default, 40, and the 40 is
        // then written to an ordinary row.
        heights.insert(heights.begin() + at, static_cast<std::size_t>(count), m_defaultRowHeight);
        setLogicalRowHeights(0, heights);
    }
    applyFixedLayout();
}

void Grid::removeRows(int at, int count) {
    if (at < 0 || at >= rowCount() || count <= 0) return;
    count = std::min(count, rowCount() - at);
    const Flag byCode(m_sizingByCode);
    const bool inFixed = at < m_fixedRows;
    std::vector<int> heights;
    if (inFixed) {
        // Rows below move up into the fixed part, so `count` more heights are read. With two fixed
        // rows and row 0 removed, three heights are read, the first is erased and the other two
        // fill rows 0 and 1.
        heights = logicalRowHeights(0, std::min(rowCount(), m_fixedRows + count));
        heights.erase(heights.begin() + at, heights.begin() + std::min<int>(at + count, int(heights.size())));
    }
    m_model->removeRowsAt(at, count);
    if (inFixed) setLogicalRowHeights(0, heights);
    applyFixedLayout();
}

void Grid::moveRow(int from, int to) {
    if (from < 0 || to < 0 || from >= rowCount() || to >= rowCount() || from == to) return;
    const int lo = std::min(from, to), hi = std::max(from, to);
    // The store moves contents but not sizes, so the heights of the whole affected stretch are
    // read first, rotated the same way and written back.
    auto heights = logicalRowHeights(lo, hi - lo + 1);
    rotateRange(heights, from, to, lo);
    m_model->store.moveRow(from, to);
    setLogicalRowHeights(lo, heights);
    m_model->changed();
    // The fixed area's extent can change only if the move reaches into it; for other moves the
    // layout stands.
    if (lo < m_fixedRows) applyFixedLayout();
}

void Grid::moveColumn(int from, int to) {
    if (from < 0 || to < 0 || from >= colCount() || to >= colCount() || from == to) return;
    const int lo = std::min(from, to), hi = std::max(from, to);
    // Widths travel with their columns as heights do in moveRow. A hidden column reads as 0 and so
    // is hidden again at its new place.
    auto widths = logicalColWidths(lo, hi - lo + 1);
    rotateRange(widths, from, to, lo);
    m_model->store.moveCol(from, to);
    setLogicalColWidths(lo, widths);
    m_model->changed();
    if (lo < m_fixedCols) applyFixedLayout();
}

void Grid::swapRows(int row1, int row2) {
    if (row1 == row2) return;
    // Cells change places column by column; the two row heights stay where they are.
    for (int c = 0; c < colCount(); ++c) m_model->store.swapCells(c, row1, c, row2);
    m_model->changed();
}

void Grid::beginUpdate() {
    m_model->beginBatch();
}

void Grid::endUpdate() {
    m_model->endBatch();
}

// Schedules a repaint of the four widgets that together show cells: the body, the fixed rows, the
// fixed columns and the corner. Updating the viewport alone would leave fixed cells stale.
void Grid::cellsChanged() {
    viewport()->update();
    m_topHeader->viewport()->update();
    m_leftHeader->viewport()->update();
    m_corner->update();
}

// ---- widths and heights ----

int Grid::rowHeight(int row) const {
    // 0 answers both for a row outside the grid and for a hidden one, so callers skip rows by
    // testing for 0.
    if (row < 0 || row >= rowCount()) return 0;
    if (row < m_fixedRows) return m_fixedRowHeights[static_cast<std::size_t>(row)];
    return m_leftHeader->isSectionHidden(row) ? 0 : m_leftHeader->sectionSize(row);
}

void Grid::setRowHeight(int row, int height) {
    if (row < 0 || row >= rowCount()) return;
    // Height 0 hides the row, and a negative height counts as 0.
    setLogicalRowHeights(row, {std::max(0, height)});
    if (row < m_fixedRows) applyFixedLayout();
}

int Grid::colWidth(int col) const {
    if (col < 0 || col >= colCount()) return 0;
    if (col < m_fixedCols) return m_fixedColWidths[static_cast<std::size_t>(col)];
    return m_topHeader->isSectionHidden(col) ? 0 : m_topHeader->sectionSize(col);
}

void Grid::setColWidth(int col, int width) {
    if (col < 0 || col >= colCount()) return;
    setLogicalColWidths(col, {std::max(0, width)});
    if (col < m_fixedCols) applyFixedLayout();
    // Another column's width changes what is left for the stretch column. A width given to a shown
    // stretch column itself is replaced here.
    applyStretch();
}

std::vector<int> Grid::logicalRowHeights(int first, int count) const {
    std::vector<int> v;
    v.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int r = first; r < first + count; ++r) v.push_back(rowHeight(r));
    return v;
}

// Writes heights for consecutive rows from `first`, each to the place its row uses. `first` must
// not be negative; heights beyond the last row are ignored, so callers may pass more than fit. The
// caller lays out again if a fixed row changed.
void Grid::setLogicalRowHeights(int first, const std::vector<int>& heights) {
    const Flag byCode(m_sizingByCode);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const int r = first + static_cast<int>(i);
        if (r >= rowCount()) break;
        const int h = std::max(0, heights[i]);
        if (r < m_fixedRows) {
            m_fixedRowHeights[static_cast<std::size_t>(r)] = h;
            // The fixed row is drawn by the top header, so its section in the table part must not
            // take up space as well.
            if (!m_leftHeader->isSectionHidden(r)) m_leftHeader->hideSection(r);
        } else if (h == 0) {
            if (!m_leftHeader->isSectionHidden(r)) m_leftHeader->hideSection(r);
        } else {
            // Shown before it is resized: a hidden section reports size 0 and showing it brings
            // back its earlier size, so the comparison below needs it visible.
            if (m_leftHeader->isSectionHidden(r)) m_leftHeader->showSection(r);
            if (m_leftHeader->sectionSize(r) != h) m_leftHeader->resizeSection(r, h);
        }
    }
}

std::vector<int> Grid::logicalColWidths(int first, int count) const {
    std::vector<int> v;
    v.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int c = first; c < first + count; ++c) v.push_back(colWidth(c));
    return v;
}

// The column counterpart of setLogicalRowHeights: vector for fixed columns, hidden section for
// width 0, resized section otherwise. It does not stretch, so setColWidth does that afterwards.
void Grid::setLogicalColWidths(int first, const std::vector<int>& widths) {
    const Flag byCode(m_sizingByCode);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const int c = first + static_cast<int>(i);
        if (c >= colCount()) break;
        const int w = std::max(0, widths[i]);
        if (c < m_fixedCols) {
            m_fixedColWidths[static_cast<std::size_t>(c)] = w;
            if (!m_topHeader->isSectionHidden(c)) m_topHeader->hideSection(c);
        } else if (w == 0) {
            if (!m_topHeader->isSectionHidden(c)) m_topHeader->hideSection(c);
        } else {
            if (m_topHeader->isSectionHidden(c)) m_topHeader->showSection(c);
            if (m_topHeader->sectionSize(c) != w) m_topHeader->resizeSection(c, w);
        }
    }
}

void Grid::setDefaultColWidth(int width) {
    width = std::max(0, width);
    m_defaultColWidth = width;
    {
        const Flag byCode(m_sizingByCode);
        // The header's default is kept at 1 or more, while a width of 0 hides the columns through
        // the list below.
        m_topHeader->setDefaultSectionSize(std::max(1, width));
    }
    std::vector<int> widths(static_cast<std::size_t>(colCount()));
    // Columns already hidden keep their 0, including those hidden by an earlier default of 0; the
    // others take the new width even if they had their own.
    for (int c = 0; c < colCount(); ++c) widths[static_cast<std::size_t>(c)] = colWidth(c) == 0 ? 0 : width;
    setLogicalColWidths(0, widths);
    applyFixedLayout();
}

void Grid::setDefaultRowHeight(int height) {
    // Unlike the column default, a row default cannot be 0, so this call does not hide rows.
    height = std::max(1, height);
    m_defaultRowHeight = height;
    {
        const Flag byCode(m_sizingByCode);
        m_leftHeader->setDefaultSectionSize(height);
    }
    // Hidden rows stay hidden; every other row takes the new height.
    const Flag byCode(m_sizingByCode);
    for (int r = 0; r < rowCount(); ++r) {
        if (r < m_fixedRows) {
            auto& h = m_fixedRowHeights[static_cast<std::size_t>(r)];
            if (h != 0) h = height;
        } else if (!m_leftHeader->isSectionHidden(r) && m_leftHeader->sectionSize(r) != height) {
            m_leftHeader->resizeSection(r, height);
        }
    }
    applyFixedLayout();
}

void Grid::setStretchColumn(int col) {
    // A column that is fixed or outside the grid switches stretching off, because applyStretch
    // returns early for it.
    m_stretchCol = col;
    applyStretch();
}

void Grid::applyStretch() {
    // Resizing the section can lead back here through a geometry update; the flag ends that loop.
    if (m_inStretch || m_stretchCol < m_fixedCols || m_stretchCol >= colCount()) return;
    if (m_topHeader->isSectionHidden(m_stretchCol)) return;
    const Flag stretching(m_inStretch);
    // length() counts shown sections. With a viewport of 500, a length of 420 and a stretch column
    // of 100, the others take 320 and the column becomes 180. If they took 495, it would get the
    // minimum of 16 and the table would scroll.
    const int others = m_topHeader->length() - m_topHeader->sectionSize(m_stretchCol);
    const int width = std::max(16, viewport()->width() - others);
    if (width != m_topHeader->sectionSize(m_stretchCol)) {
        const Flag byCode(m_sizingByCode);
        m_topHeader->resizeSection(m_stretchCol, width);
    }
}

int Grid::clientWidth() const {
    // The fixed columns are part of the client area but lie outside the viewport; frame and scroll
    // bar are not counted.
    return viewport()->width() + (m_leftHeader->isHidden() ? 0 : m_leftHeader->width());
}

int Grid::clientHeight() const {
    return viewport()->height() + (m_topHeader->isHidden() ? 0 : m_topHeader->height());
}

// ---- looks ----

template <typename F>
void Grid::changeStyle(int col, int row, F&& change) {
    // Common path of the style setters: a cell outside the grid is ignored, otherwise its style is
    // copied, changed by `change`, stored and announced. Fields that `change` leaves alone keep
    // their values.
    GridStore& st = m_model->store;
    if (!st.contains(col, row)) return;
    CellStyle s = st.style(col, row);
    change(s);
    st.setStyle(col, row, s);
    m_model->changed();
}

QColor Grid::cellColor(int col, int row) const {
    return shown(store().style(col, row).color);
}

QColor Grid::cellColorTo(int col, int row) const {
    const CellStyle& s = store().style(col, row);
    // An invalid colour tells the caller that there is no gradient.
    return s.colorTo != s.color ? shown(s.colorTo) : QColor();
}

void Grid::setCellColor(int col, int row, const QColor& color) {
    setCellColors(col, row, color, color);
}

void Grid::setCellColors(int col, int row, const QColor& top, const QColor& bottom) {
    const QRgb a = stored(top), b = stored(bottom);
    changeStyle(col, row, [a, b](CellStyle& s) {
        s.color = a;
        // A second colour is kept only for a real gradient. Two equal colours store 0 here, and
        // without a top colour the bottom one is dropped too.
        s.colorTo = (b == a || a == 0) ? 0 : b;
    });
}

void Grid::setRowColors(int row, const QColor& top, const QColor& bottom) {
    for (int c = 0; c < colCount(); ++c) setCellColors(c, row, top, bottom);
}

QColor Grid::cellFontColor(int col, int row) const {
    return shown(store().style(col, row).fontColor);
}

void Grid::setCellFontColor(int col, int row, const QColor& color) {
    const QRgb c = stored(color);
    changeStyle(col, row, [c](CellStyle& s) { s.fontColor = c; });
}

void Grid::setRowFontColor(int row, const QColor& color) {
    for (int c = 0; c < colCount(); ++c) setCellFontColor(c, row, color);
}

void Grid::setCellFontStyle(int col, int row, bool bold, bool italic, bool underline) {
    // All three flags are replaced together, so an attribute passed as false is taken away.
    const std::uint8_t flags = (bold ? CellStyle::FontBold : 0) | (italic ? CellStyle::FontItalic : 0) |
                               (underline ? CellStyle::FontUnderline : 0);
    changeStyle(col, row, [flags](CellStyle& s) { s.fontFlags = flags; });
}

void Grid::setCellFontSize(int col, int row, int points) {
    // The range fits the 16-bit field. 0 means that cellFont keeps the size of the underlying
    // font.
    const auto size = static_cast<std::int16_t>(std::clamp(points, 0, 500));
    changeStyle(col, row, [size](CellStyle& s) { s.fontSize = size; });
}

QFont Grid::cellFont(int col, int row) const {
    const CellStyle& s = store().style(col, row);
    // Fixed cells use the fixed font once one was set, other cells the widget's font. The cell's
    // flags only add to it: a bold base font stays bold without FontBold.
    QFont f = isFixed(col, row) && m_fixedFontSet ? m_fixedFont : font();
    if (s.fontFlags & CellStyle::FontBold) f.setBold(true);
    if (s.fontFlags & CellStyle::FontItalic) f.setItalic(true);
    if (s.fontFlags & CellStyle::FontUnderline) f.setUnderline(true);
    if (s.fontSize > 0) f.setPointSize(s.fontSize);
    return f;
}

Qt::Alignment Grid::cellAlignment(int col, int row) const {
    const CellStyle& s = store().style(col, row);
    // 0 is the unset value, so storing an empty alignment returns the cell to the default.
    return s.alignment ? Qt::Alignment(s.alignment) : m_defaultAlignment;
}

void Grid::setCellAlignment(int col, int row, Qt::Alignment alignment) {
    const auto a = static_cast<std::uint16_t>(alignment.toInt());
    changeStyle(col, row, [a](CellStyle& s) { s.alignment = a; });
}

void Grid::setDefaultAlignment(Qt::Alignment alignment) {
    m_defaultAlignment = alignment;
    m_model->changed();
}

void Grid::setFixedFont(const QFont& font) {
    m_fixedFont = font;
    m_fixedFontSet = true;
    cellsChanged();
}

void Grid::setShowSelection(bool on) {
    m_showSelection = on;
    viewport()->update();
}

void Grid::setHoverRowColor(const QColor& color) {
    m_hoverColor = color;
    viewport()->update();
}

void Grid::setGridLineColor(const QColor& color) {
    // The style sheet is replaced as a whole, so one set on the grid earlier is lost. name()
    // carries no alpha.
    setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; }").arg(color.name()));
}

QString Grid::cellHint(int col, int row) const {
    return store().hint(col, row);
}

void Grid::setCellHint(int col, int row, const QString& hint) {
    // A hint is not painted, so no change is announced.
    m_model->store.setHint(col, row, hint);
}

void Grid::setGridHint(const QString& hint) {
    setToolTip(hint);
    viewport()->setToolTip(hint);
}

// ---- pictures ----

void Grid::setCellImage(int col, int row, const QPixmap& image) {
    if (m_model->store.setImage(col, row, image)) m_model->changed();
}

void Grid::setCellImage(int col, int row, const QImage& image) {
    setCellImage(col, row, QPixmap::fromImage(image));
}

void Grid::removeCellImage(int col, int row) {
    // A null pixmap stands for no picture.
    setCellImage(col, row, QPixmap());
}

QPixmap Grid::cellImage(int col, int row) const {
    return store().image(col, row);
}

// ---- check boxes ----

void Grid::addCheckBox(int col, int row, bool checked) {
    changeStyle(col, row, [checked](CellStyle& s) {
        // A cell has a single kind, so a check box takes the place of a button and the other way
        // round.
        s.kind = CellKind::CheckBox;
        s.checked = checked;
    });
}

void Grid::removeCheckBox(int col, int row) {
    // Without this test a button cell would be turned into a plain one.
    if (!hasCheckBox(col, row)) return;
    changeStyle(col, row, [](CellStyle& s) {
        s.kind = CellKind::Plain;
        s.checked = false;
    });
}

bool Grid::hasCheckBox(int col, int row) const {
    return store().style(col, row).kind == CellKind::CheckBox;
}

bool Grid::checkBoxState(int col, int row) const {
    const CellStyle& s = store().style(col, row);
    return s.kind == CellKind::CheckBox && s.checked;
}

bool Grid::setCheckBoxState(int col, int row, bool checked) {
    // False tells the caller that there is no box to set. Setting by code raises no checkBoxClick;
    // toggleCheckBox does that for the user.
    if (!hasCheckBox(col, row)) return false;
    changeStyle(col, row, [checked](CellStyle& s) { s.checked = checked; });
    return true;
}

void Grid::toggleCheckBox(int col, int row) {
    const bool now = !checkBoxState(col, row);
    setCheckBoxState(col, row, now);
    // Emitted after the state is stored, so a handler that reads the box sees the new value.
    Q_EMIT checkBoxClick(col, row, now);
}

// ---- buttons ----

void Grid::addButton(int col, int row, const QString& caption, QSize size) {
    // Clamped to fit the 16-bit fields. A size of 0 makes buttonRect fill the cell in that
    // direction.
    const auto w = static_cast<std::int16_t>(std::clamp(size.width(), 0, 4000));
    const auto h = static_cast<std::int16_t>(std::clamp(size.height(), 0, 4000));
    changeStyle(col, row, [&caption, w, h](CellStyle& s) {
        s.kind = CellKind::Button;
        s.checked = false;
        s.buttonCaption = caption;
        s.buttonWidth = w;
        s.buttonHeight = h;
        s.buttonEnabled = true;
    });
}

void Grid::removeButton(int col, int row) {
    if (!hasButton(col, row)) return;
    changeStyle(col, row, [](CellStyle& s) {
        s.kind = CellKind::Plain;
        s.buttonCaption.clear();
        s.buttonWidth = s.buttonHeight = 0;
        s.buttonEnabled = true;
    });
}

bool Grid::hasButton(int col, int row) const {
    return store().style(col, row).kind == CellKind::Button;
}

void Grid::setButtonEnabled(int col, int row, bool enabled) {
    if (!hasButton(col, row)) return;
    changeStyle(col, row, [enabled](CellStyle& s) { s.buttonEnabled = enabled; });
}

QRect Grid::buttonRect(int col, int row, const QRect& cellRect) const {
    const CellStyle& s = store().style(col, row);
    // Example: a 100 by 20 cell at 0,0 leaves an inner area of 97 by 17 at 1,1. A centred 40 by 14
    // button then stands at x 1 + 48 - 20 = 29 and y 1 + 8 - 7 = 2.
    const QRect inner = cellRect.adjusted(1, 1, -2, -2);
    const QSize size(s.buttonWidth > 0 ? s.buttonWidth : inner.width(),
                     s.buttonHeight > 0 ? s.buttonHeight : inner.height());
    // A cell without its own alignment centres its button; the grid's default alignment applies to
    // cell text and is not used here.
    const Qt::Alignment align = s.alignment ? Qt::Alignment(s.alignment) : Qt::AlignCenter;
    return QStyle::alignedRect(Qt::LeftToRight, align, size, inner);
}

// ---- editing ----

void Grid::setEditable(bool on) {
    m_editable = on;
    setEditTriggers(on ? (DoubleClicked | EditKeyPressed | AnyKeyPressed) : NoEditTriggers);
}

void Grid::setColumnEditor(int col, Editor editor) {
    if (col < 0) return;
    if (m_columnEditors.size() <= static_cast<std::size_t>(col))
        m_columnEditors.resize(static_cast<std::size_t>(col) + 1, Editor::Line);
    m_columnEditors[static_cast<std::size_t>(col)] = editor;
}

Grid::Editor Grid::columnEditor(int col) const {
    return col >= 0 && static_cast<std::size_t>(col) < m_columnEditors.size()
               ? m_columnEditors[static_cast<std::size_t>(col)]
               : Editor::Line;
}

void Grid::setColumnSpinRange(int col, int minimum, int maximum) {
    if (col < 0) return;
    if (m_spinRanges.size() <= static_cast<std::size_t>(col))
        m_spinRanges.resize(static_cast<std::size_t>(col) + 1);
    // The bounds may come in either order.
    m_spinRanges[static_cast<std::size_t>(col)] = {std::min(minimum, maximum), std::max(minimum, maximum)};
}

void Grid::userEdited(int col, int row, const QString& text) {
    // Read before the store changes, as it becomes the text that undo puts back.
    const QString before = cell(col, row);
    if (!m_model->store.setText(col, row, text)) return;
    m_model->changed();
    // Entering the same text again adds no undo step and leaves the redo list alone, but the
    // handlers are still asked to validate.
    const bool record = m_undoLevels > 0 && before != text;
    if (record) {
        m_undo.push_back({col, row, before, text});
        // The oldest step goes when the limit is passed.
        if (m_undo.size() > static_cast<std::size_t>(m_undoLevels)) m_undo.erase(m_undo.begin());
        // A new edit starts a new line of history, so undone steps can no longer be redone.
        m_redo.clear();
    }
    Q_EMIT cellValidate(col, row);
    // Redo gives back what the handler made of the typed text.
    if (record && !m_undo.empty()) m_undo.back().after = cell(col, row);
}

void Grid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Copied because the members are reset before editCellDone is emitted, so the handler does not
    // find this cell still marked as being edited.
    const int col = m_editCol, row = m_editRow;
    QTableView::closeEditor(editor, hint);
    m_editCol = m_editRow = -1;
    if (col < 0) return;
    Q_EMIT editCellDone(col, row);
    // Qt's delegates close with this hint when Enter commits the text; losing the focus or
    // pressing Escape uses another and does not advance.
    if (hint != QAbstractItemDelegate::SubmitModelCache || !m_advanceOnEnter) return;
    // Enter moves on to the next shown cell of the row, then to the next row.
    int c = col + 1, r = row;
    while (c < colCount() && colWidth(c) == 0) ++c;
    if (c >= colCount()) {
        // Past the last column, the search restarts at the first shown table column of the next
        // shown row. With 5 columns and 1 fixed, leaving column 4 of row 2 goes to column 1 of row
        // 3. After the last row the current cell stays.
        c = m_fixedCols;
        while (c < colCount() && colWidth(c) == 0) ++c;
        ++r;
        while (r < rowCount() && rowHeight(r) == 0) ++r;
    }
    if (c >= colCount() || r >= rowCount()) return;
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
    if (m_selectionKind == Selection::Row) flags |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(m_model->index(r, c), flags);
}

// ---- selection and scrolling ----

void Grid::setSelectionKind(Selection kind) {
    m_selectionKind = kind;
    switch (kind) {
        case Selection::Cell:
            setSelectionMode(SingleSelection);
            setSelectionBehavior(SelectItems);
            break;
        case Selection::Row:
            setSelectionMode(SingleSelection);
            setSelectionBehavior(SelectRows);
            break;
        case Selection::Range:
            setSelectionMode(ContiguousSelection);
            setSelectionBehavior(SelectItems);
            break;
    }
}

int Grid::currentCol() const {
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

int Grid::currentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void Grid::setCurrentCell(int col, int row) {
    // While m_quiet is set, currentChanged and selectionChanged raise no signals, so handlers hear
    // of the user's moves and not of this one.
    const Flag byCode(m_quiet);
    // A fixed cell or one outside the grid clears the selection.
    if (!store().contains(col, row) || isFixed(col, row)) {
        selectionModel()->clear();
        return;
    }
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
    // The selection model does not know the view's selection behaviour, so whole rows must be
    // asked for explicitly.
    if (m_selectionKind == Selection::Row) flags |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(m_model->index(row, col), flags);
}

void Grid::selectRange(int left, int top, int right, int bottom) {
    const Flag byCode(m_quiet);
    // The range is clipped to the table part: with one fixed column and row, 0,0 to 3,3 selects
    // 1,1 to 3,3. If nothing remains, the selection is cleared.
    left = std::max(left, m_fixedCols);
    top = std::max(top, m_fixedRows);
    right = std::min(right, colCount() - 1);
    bottom = std::min(bottom, rowCount() - 1);
    if (left > right || top > bottom) {
        selectionModel()->clear();
        return;
    }
    const QItemSelection sel(m_model->index(top, left), m_model->index(bottom, right));
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without shrinking the selection to it.
    selectionModel()->setCurrentIndex(m_model->index(top, left), QItemSelectionModel::NoUpdate);
}

QRect Grid::selectedRange() const {
    QRect box;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        // Built from two inclusive corners, so right() and bottom() are the last selected column
        // and row. The result is the bounding box of the ranges.
        const QRect r(QPoint(range.left(), range.top()), QPoint(range.right(), range.bottom()));
        box = box.isNull() ? r : box.united(r);
    }
    // Whole-row selection covers the fixed columns too; they are not part of it.
    if (box.isNull()) return box;
    box.setLeft(std::max(box.left(), m_fixedCols));
    box.setTop(std::max(box.top(), m_fixedRows));
    // If the selection lay wholly in fixed cells, clipping puts left beyond right or top beyond
    // bottom, and a null rectangle is returned.
    return box.isValid() ? box : QRect();
}

void Grid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (!m_quiet && current.isValid()) Q_EMIT selectCell(current.column(), current.row());
}

void Grid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    if (m_quiet) return;
    const QRect r = selectedRange();
    // An emptied selection raises no signal.
    if (!r.isNull()) Q_EMIT gridSelectionChanged(r.left(), r.top(), r.right(), r.bottom());
}

void Grid::scrollToRow(int row, bool centre) {
    if (row < m_fixedRows || row >= rowCount()) return;
    // Staying in the current column avoids sideways scrolling. Without a usable one, the first
    // shown table column serves, as Qt does not scroll to a hidden cell.
    int col = currentCol();
    if (col < m_fixedCols) {
        col = m_fixedCols;
        while (col < colCount() && colWidth(col) == 0) ++col;
    }
    if (col >= colCount()) return;
    scrollTo(m_model->index(row, col), centre ? PositionAtCenter : EnsureVisible);
}

int Grid::topRow() const {
    // -1 when no row lies at the top of the viewport.
    return rowAt(0);
}

int Grid::visibleRowCount() const {
    // An estimate from the default height; rows with heights of their own are not measured.
    return viewport()->height() / std::max(1, m_defaultRowHeight);
}

void Grid::setColumnSizing(bool on) {
    m_columnSizing = on;
    m_topHeader->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void Grid::setRowSizing(bool on) {
    m_leftHeader->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void Grid::setColumnMoving(bool on) {
    m_topHeader->setSectionsMovable(on);
}

// ---- undo ----

void Grid::setUndoLevels(int levels) {
    m_undoLevels = std::max(0, levels);
    while (m_undo.size() > static_cast<std::size_t>(m_undoLevels)) m_undo.erase(m_undo.begin());
    if (m_undoLevels == 0) m_redo.clear();
}

bool Grid::undo() {
    if (m_undo.empty()) return false;
    UndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    // setCell neither records a step nor raises cellValidate, so undoing does not add to the
    // history it is walking back.
    setCell(step.col, step.row, step.before);
    m_redo.push_back(std::move(step));
    return true;
}

bool Grid::redo() {
    if (m_redo.empty()) return false;
    UndoStep step = std::move(m_redo.back());
    m_redo.pop_back();
    setCell(step.col, step.row, step.after);
    m_undo.push_back(std::move(step));
    return true;
}

void Grid::resetUndo() {
    m_undo.clear();
    m_redo.clear();
}

// ---- files ----

bool Grid::saveToCSV(const QString& path, QChar separator, bool unicode) const {
    return files::writeFileAtomic(path, gridToCsv(store(), separator, unicode));
}

bool Grid::saveToFile(const QString& path) const {
    return files::writeFileAtomic(path, gridToBytes(store()));
}

bool Grid::loadFromFile(const QString& path) {
    // One byte past the limit tells a file too large.
    const std::optional<QByteArray> read = files::readRegularFile(path, kMaxGridFileBytes + 1);
    // A file of exactly the limit is accepted; the extra byte requested above shows when there is
    // more.
    if (!read || read->size() > kMaxGridFileBytes) return false;
    const QByteArray& bytes = *read;
    GridStore loaded;
    // Decoded into a separate store first, so an unreadable file leaves the grid as it was.
    if (!gridFromBytes(loaded, bytes)) return false;
    beginUpdate();
    // The size is set before the texts so that each target cell exists. The loop copies texts
    // alone, and the numbers of fixed rows and columns stay as they are.
    setColCount(loaded.colCount());
    setRowCount(loaded.rowCount());
    for (int c = 0; c < loaded.colCount(); ++c)
        for (int r = 0; r < loaded.rowCount(); ++r) m_model->store.setText(c, r, loaded.text(c, r));
    m_model->changed();
    endUpdate();
    return true;
}

// ---- geometry ----

QRect Grid::cellRect(int col, int row) const {
    // The result is in the grid widget's coordinates, not the viewport's. A cell outside the grid
    // or with no extent gives an empty rectangle, while one scrolled out of view still has a
    // rectangle beyond the visible part.
    if (!store().contains(col, row)) return {};
    int x = 0, w = 0, y = 0, h = 0;
    if (col < m_fixedCols) {
        w = m_fixedColWidths[static_cast<std::size_t>(col)];
        x = m_leftHeader->x() + fixedColLeft(col);
    } else {
        w = colWidth(col);
        // The section position already includes scrolling, which fixed columns above do not
        // follow.
        x = viewport()->x() + m_topHeader->sectionViewportPosition(col);
    }
    if (row < m_fixedRows) {
        h = m_fixedRowHeights[static_cast<std::size_t>(row)];
        y = m_topHeader->y() + fixedRowTop(row);
    } else {
        h = rowHeight(row);
        y = viewport()->y() + m_leftHeader->sectionViewportPosition(row);
    }
    if (w <= 0 || h <= 0) return {};
    return QRect(x, y, w, h);
}

QPoint Grid::cellAt(const QPoint& pos) const {
    int col = -1, row = -1;
    // Column and row are looked up separately, each in the body or in the fixed part, so corner
    // cells need no case of their own.
    if (pos.x() >= viewport()->x()) {
        col = columnAt(pos.x() - viewport()->x());
    } else if (!m_leftHeader->isHidden()) {
        int x = m_leftHeader->x();
        for (int c = 0, n = std::min(m_fixedCols, colCount()); c < n; ++c) {
            const int w = m_fixedColWidths[static_cast<std::size_t>(c)];
            // Hidden columns are passed over. With fixed widths 30, 0 and 50 and the header at 0,
            // x 40 lies past the first and belongs to column 2, which covers 30 to 79.
            if (w > 0 && pos.x() >= x && pos.x() < x + w) col = c;
            x += std::max(0, w);
        }
    }
    if (pos.y() >= viewport()->y()) {
        row = rowAt(pos.y() - viewport()->y());
    } else if (!m_topHeader->isHidden()) {
        int y = m_topHeader->y();
        for (int r = 0, n = std::min(m_fixedRows, rowCount()); r < n; ++r) {
            const int h = m_fixedRowHeights[static_cast<std::size_t>(r)];
            if (h > 0 && pos.y() >= y && pos.y() < y + h) row = r;
            y += std::max(0, h);
        }
    }
    if (col < 0 || row < 0) return {-1, -1};
    return {col, row};
}

void Grid::updateGeometries() {
    // Runs first, because it places the headers from which the corner takes its position and size.
    QTableView::updateGeometries();
    const bool corner = fixedWidth() > 0 && fixedHeight() > 0;
    if (corner) {
        m_corner->setGeometry(m_leftHeader->x(), m_topHeader->y(), m_leftHeader->width(),
                              m_topHeader->height());
        m_corner->show();
        m_corner->raise();
    } else {
        m_corner->hide();
    }
    // Comes last, when the viewport has its new width.
    applyStretch();
}

// ---- events ----

void Grid::pressCell(int col, int row, const QRect& cellRect, const QPoint& pos, Qt::MouseButton button,
                     const QPoint& globalPos) {
    if (button == Qt::RightButton) {
        // A right click is complete at the press, so nothing is remembered for the release.
        Q_EMIT rightClickCell(col, row, globalPos);
        return;
    }
    if (button != Qt::LeftButton) return;
    // Remembered so that releaseCell can tell a click from a press dragged to another cell.
    m_pressCol = col;
    m_pressRow = row;
    const CellStyle& s = store().style(col, row);
    // The button goes down only when it is enabled and hit itself; the rest of its cell is an
    // ordinary click.
    m_buttonDown =
        s.kind == CellKind::Button && s.buttonEnabled && buttonRect(col, row, cellRect).contains(pos);
    if (m_buttonDown) cellsChanged();
}

bool Grid::releaseCell(int col, int row, const QRect& cellRect, const QPoint& pos, Qt::MouseButton button) {
    if (button != Qt::LeftButton) return false;
    const bool same = col == m_pressCol && row == m_pressRow;
    const bool wasDown = m_buttonDown;
    // The press is forgotten before signals go out, so handlers that change the grid do not meet a
    // half-finished click.
    m_buttonDown = false;
    m_pressCol = m_pressRow = -1;
    if (wasDown) cellsChanged();
    if (!same) return false;
    // Read at the release, so a cell changed since the press is treated as what it is now.
    const CellKind kind = store().style(col, row).kind;
    if (kind == CellKind::CheckBox)
        toggleCheckBox(col, row);
    else if (kind == CellKind::Button && wasDown && buttonRect(col, row, cellRect).contains(pos))
        Q_EMIT buttonClick(col, row);
    // Follows checkBoxClick or buttonClick, and also comes when the button was disabled or missed.
    Q_EMIT clickCell(col, row);
    return true;
}

void Grid::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid()) {
        // indexAt, visualRect and the event position share viewport coordinates, so the button's
        // hit test matches the cell.
        pressCell(index.column(), index.row(), visualRect(index), pos, event->button(),
                  event->globalPosition().toPoint());
        // A right click reports the cell and leaves the selection alone.
        if (event->button() == Qt::RightButton) {
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void Grid::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid()) {
        releaseCell(index.column(), index.row(), visualRect(index), pos, event->button());
    } else if (event->button() == Qt::LeftButton) {
        // Releasing outside the cells cancels the press: a button held down is drawn up again
        // without a click.
        m_pressCol = m_pressRow = -1;
        if (m_buttonDown) {
            m_buttonDown = false;
            cellsChanged();
        }
    }
    QTableView::mouseReleaseEvent(event);
}

void Grid::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton)
        Q_EMIT dblClickCell(index.column(), index.row());
    QTableView::mouseDoubleClickEvent(event);
}

void Grid::mouseMoveEvent(QMouseEvent* event) {
    Q_EMIT gridMouseMove(event->globalPosition().toPoint(), event->buttons());
    if (m_hoverColor.isValid()) {
        const int row = rowAt(event->position().toPoint().y());
        // Repainting only when the row changes keeps plain mouse movement cheap. Below the last
        // row `row` is -1, which removes the highlight.
        if (row != m_hoverRow) {
            m_hoverRow = row;
            viewport()->update();
        }
    }
    QTableView::mouseMoveEvent(event);
}

void Grid::keyPressEvent(QKeyEvent* event) {
    // Space toggles the current check box and goes no further, so it does not start an edit as a
    // typed key. In an open editor it stays a character.
    if (event->key() == Qt::Key_Space && state() != EditingState && currentIndex().isValid() &&
        hasCheckBox(currentCol(), currentRow())) {
        toggleCheckBox(currentCol(), currentRow());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void Grid::enterEvent(QEnterEvent* event) {
    Q_EMIT mouseEnter();
    QTableView::enterEvent(event);
}

void Grid::leaveEvent(QEvent* event) {
    if (m_hoverRow >= 0) {
        m_hoverRow = -1;
        viewport()->update();
    }
    QTableView::leaveEvent(event);
}

void Grid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Stretching precedes the signal, so handlers of resized see the final column widths.
    applyStretch();
    Q_EMIT resized();
}

}  // namespace kavlo::ui
