/*
 * Keeps the cells of a grid column by column, in vectors that may end before the last row;
 * whatever lies past the end reads as empty. Reads go through peek and fall back to a shared empty
 * value, while writes go through slot, which lengthens the vector, and an empty value past the end
 * is not stored at all. Row operations do the same to the text, style, image and hint vectors of
 * each column, which keeps a cell's parts at one index. Styles are kept once in a shared table,
 * and cells hold its indexes; setStyle adds to that table and rebuilds it when it has grown too
 * large.
 */
#include "platform/ui/GridStore.h"

#include <QHashFunctions>
#include <algorithm>

namespace kavlo::ui {

namespace {

// The getters return references, so the empty value they fall back on has to outlive the call.
const QString& emptyText() {
    static const QString empty;
    return empty;
}

// Created at the first call rather than at program load, because a QPixmap needs the
// QGuiApplication to exist.
const QPixmap& emptyPixmap() {
    static const QPixmap empty;
    return empty;
}

// Vectors only reach as far as their last used row; these keep that true under row changes.
template <typename T>
void insertAt(std::vector<T>& v, int at, int count) {
    // At or past the end nothing is inserted, as the rows there already read as empty.
    if (static_cast<std::size_t>(at) < v.size())
        v.insert(v.begin() + at, static_cast<std::size_t>(count), T());
}

// The range is cut at the vector's end: with 5 entries, erasing 10 from index 3 removes two.
template <typename T>
void eraseAt(std::vector<T>& v, int at, int count) {
    if (static_cast<std::size_t>(at) >= v.size()) return;
    const auto end = std::min(v.size(), static_cast<std::size_t>(at) + static_cast<std::size_t>(count));
    v.erase(v.begin() + at, v.begin() + static_cast<std::ptrdiff_t>(end));
}

// Only ever shortens; a plain resize would also fill short vectors up to n.
template <typename T>
void truncate(std::vector<T>& v, int n) {
    if (v.size() > static_cast<std::size_t>(n)) v.resize(static_cast<std::size_t>(n));
}

// Moves one entry and shifts those between: in A B C D, 1 to 3 gives A C D B, and 3 to 1 gives A D
// B C. If just one of the two rows lies past the end, the vector is first lengthened to hold both,
// so that the rotation stays within it.
template <typename T>
void moveAt(std::vector<T>& v, int from, int to) {
    const auto hi = static_cast<std::size_t>(std::max(from, to));
    if (v.empty() || (static_cast<std::size_t>(from) >= v.size() && static_cast<std::size_t>(to) >= v.size()))
        return;  // both rows empty in this column
    if (v.size() <= hi) v.resize(hi + 1);
    if (from < to)
        std::rotate(v.begin() + from, v.begin() + from + 1, v.begin() + to + 1);
    else
        std::rotate(v.begin() + to, v.begin() + from, v.begin() + from + 1);
}

// A column filled row after row (the usual way) gets its whole length at once once it is clearly
// being filled, instead of growing and moving its strings again and again.
template <typename T>
T& slot(std::vector<T>& v, int row, int rowCount) {
    // Callers check the row against the grid first, so rowCount is above row and the reserve
    // really makes room. The returned reference holds only until the vector next grows.
    const auto r = static_cast<std::size_t>(row);
    if (r < v.size()) return v[r];
    if (r == v.size()) {
        if (v.size() == v.capacity() && r >= 1024) v.reserve(static_cast<std::size_t>(rowCount));
        return v.emplace_back();
    }
    // A write further down leaves a gap, filled with default entries that read as empty.
    v.resize(r + 1);
    return v[r];
}

// Null means that the row lies past the stored part; a caller then uses its empty value.
template <typename T>
const T* peek(const std::vector<T>& v, int row) {
    return static_cast<std::size_t>(row) < v.size() ? &v[static_cast<std::size_t>(row)] : nullptr;
}

template <typename T>
void reset(std::vector<T>& v, int row) {
    if (static_cast<std::size_t>(row) < v.size()) v[static_cast<std::size_t>(row)] = T();
}

}  // namespace

// Covers every field that operator== compares. The signed sizes pass through uint16_t because a
// negative one would otherwise spread its sign bits over the neighbouring fields.
std::size_t CellStyleHash::operator()(const CellStyle& s) const noexcept {
    std::size_t h = s.color;
    h = h * 1000003u ^ s.colorTo;
    h = h * 1000003u ^ s.fontColor;
    h = h * 1000003u ^
        (std::size_t(s.fontFlags) << 24 | std::size_t(std::uint16_t(s.fontSize)) << 8 |
         std::size_t(s.kind) << 2 | std::size_t(s.checked) << 1 | std::size_t(s.buttonEnabled));
    h = h * 1000003u ^ (std::size_t(s.alignment) << 32 | std::size_t(std::uint16_t(s.buttonWidth)) << 16 |
                        std::size_t(std::uint16_t(s.buttonHeight)));
    return h * 1000003u ^ qHash(s.buttonCaption);
}

void GridStore::setColCount(int n) {
    m_cols.resize(static_cast<std::size_t>(std::max(0, n)));
}

void GridStore::setRowCount(int n) {
    n = std::max(0, n);
    // Growing needs no work on the columns. Shrinking must cut them, or the dropped cells would
    // reappear when the grid grows again.
    if (n < m_rowCount) {
        for (Column& c : m_cols) {
            truncate(c.text, n);
            truncate(c.style, n);
            truncate(c.image, n);
            truncate(c.hint, n);
        }
    }
    m_rowCount = n;
}

const QString& GridStore::text(int col, int row) const {
    if (!contains(col, row)) return emptyText();
    const QString* t = peek(m_cols[static_cast<std::size_t>(col)].text, row);
    return t ? *t : emptyText();
}

bool GridStore::setText(int col, int row, const QString& text) {
    if (!contains(col, row)) return false;
    auto& v = m_cols[static_cast<std::size_t>(col)].text;
    // False is kept for cells outside the grid; an empty text that needs no storing still counts
    // as success. Inside the stored part it is written, to replace the old text.
    if (text.isEmpty() && static_cast<std::size_t>(row) >= v.size()) return true;
    slot(v, row, m_rowCount) = text;
    return true;
}

bool GridStore::setText(int col, int row, QString&& text) {
    if (!contains(col, row)) return false;
    auto& v = m_cols[static_cast<std::size_t>(col)].text;
    if (text.isEmpty() && static_cast<std::size_t>(row) >= v.size()) return true;
    slot(v, row, m_rowCount) = std::move(text);
    return true;
}

std::uint32_t GridStore::styleId(int col, int row) const {
    if (!contains(col, row)) return 0;
    const std::uint32_t* id = peek(m_cols[static_cast<std::size_t>(col)].style, row);
    return id ? *id : 0;
}

bool GridStore::setStyle(int col, int row, const CellStyle& style) {
    if (!contains(col, row)) return false;
    auto& v = m_cols[static_cast<std::size_t>(col)].style;
    // A plain style interns to 0, which past the stored part needs no entry.
    const std::uint32_t id = intern(style);
    if (id == 0 && static_cast<std::size_t>(row) >= v.size()) return true;
    slot(v, row, m_rowCount) = id;
    // Comes after the id is written: the rebuild keeps only styles that some cell refers to, and
    // would drop the new one if its cell did not hold it yet.
    compactStylesIfBloated();
    return true;
}

const QPixmap& GridStore::image(int col, int row) const {
    if (!contains(col, row)) return emptyPixmap();
    const QPixmap* p = peek(m_cols[static_cast<std::size_t>(col)].image, row);
    return p ? *p : emptyPixmap();
}

bool GridStore::setImage(int col, int row, const QPixmap& image) {
    if (!contains(col, row)) return false;
    auto& v = m_cols[static_cast<std::size_t>(col)].image;
    if (image.isNull() && static_cast<std::size_t>(row) >= v.size()) return true;
    slot(v, row, m_rowCount) = image;
    return true;
}

const QString& GridStore::hint(int col, int row) const {
    if (!contains(col, row)) return emptyText();
    const QString* h = peek(m_cols[static_cast<std::size_t>(col)].hint, row);
    return h ? *h : emptyText();
}

bool GridStore::setHint(int col, int row, const QString& hint) {
    if (!contains(col, row)) return false;
    auto& v = m_cols[static_cast<std::size_t>(col)].hint;
    if (hint.isEmpty() && static_cast<std::size_t>(row) >= v.size()) return true;
    slot(v, row, m_rowCount) = hint;
    return true;
}

// The constructor relies on this too: it puts the plain style at index 0, which style() needs for
// each cell without a look of its own. Columns are replaced by empty ones, but their number and
// the row count stay.
void GridStore::clear() {
    for (Column& c : m_cols) c = Column();
    m_styles.assign(1, CellStyle());
    m_styleIds.clear();
    m_styleIds.emplace(CellStyle(), 0);
    m_compactAt = kFirstCompact;
}

void GridStore::clearCell(int col, int row) {
    if (!contains(col, row)) return;
    Column& c = m_cols[static_cast<std::size_t>(col)];
    reset(c.text, row);
    reset(c.style, row);
    reset(c.image, row);
    reset(c.hint, row);
}

void GridStore::insertRows(int at, int count) {
    // A position past the end appends: in a grid of 10 rows, inserting 2 at 50 adds rows 10 and
    // 11.
    at = std::clamp(at, 0, m_rowCount);
    if (count <= 0) return;
    for (Column& c : m_cols) {
        insertAt(c.text, at, count);
        insertAt(c.style, at, count);
        insertAt(c.image, at, count);
        insertAt(c.hint, at, count);
    }
    m_rowCount += count;
}

void GridStore::removeRows(int at, int count) {
    // Unlike insertRows, a start outside the grid is ignored instead of clamped. Only the count is
    // cut: 5 rows from row 8 of 10 removes two.
    if (at < 0 || at >= m_rowCount || count <= 0) return;
    count = std::min(count, m_rowCount - at);
    for (Column& c : m_cols) {
        eraseAt(c.text, at, count);
        eraseAt(c.style, at, count);
        eraseAt(c.image, at, count);
        eraseAt(c.hint, at, count);
    }
    m_rowCount -= count;
}

void GridStore::insertCols(int at, int count) {
    at = std::clamp(at, 0, colCount());
    if (count <= 0) return;
    m_cols.insert(m_cols.begin() + at, static_cast<std::size_t>(count), Column());
}

void GridStore::removeCols(int at, int count) {
    if (at < 0 || at >= colCount() || count <= 0) return;
    count = std::min(count, colCount() - at);
    m_cols.erase(m_cols.begin() + at, m_cols.begin() + at + count);
}

// An index outside the grid makes the whole move a no-op.
void GridStore::moveRow(int from, int to) {
    if (from < 0 || to < 0 || from >= m_rowCount || to >= m_rowCount || from == to) return;
    for (Column& c : m_cols) {
        moveAt(c.text, from, to);
        moveAt(c.style, from, to);
        moveAt(c.image, from, to);
        moveAt(c.hint, from, to);
    }
}

// Whole Column objects change places, so no cell is touched one by one.
void GridStore::moveCol(int from, int to) {
    if (from < 0 || to < 0 || from >= colCount() || to >= colCount() || from == to) return;
    if (from < to)
        std::rotate(m_cols.begin() + from, m_cols.begin() + from + 1, m_cols.begin() + to + 1);
    else
        std::rotate(m_cols.begin() + to, m_cols.begin() + from, m_cols.begin() + from + 1);
}

void GridStore::swapCells(int col1, int row1, int col2, int row2) {
    if (!contains(col1, row1) || !contains(col2, row2)) return;
    // Copies are needed, since the getters return references into the vectors that are overwritten
    // below.
    const QString t1 = text(col1, row1), t2 = text(col2, row2);
    const std::uint32_t s1 = styleId(col1, row1), s2 = styleId(col2, row2);
    const QPixmap p1 = image(col1, row1), p2 = image(col2, row2);
    const QString h1 = hint(col1, row1), h2 = hint(col2, row2);
    setText(col1, row1, t2);
    setText(col2, row2, t1);
    // Swaps ids directly instead of calling setStyle, whose rebuild could renumber the styles
    // while s1 and s2 still hold old ids.
    auto setId = [this](int c, int r, std::uint32_t id) {
        auto& v = m_cols[static_cast<std::size_t>(c)].style;
        if (id != 0 || static_cast<std::size_t>(r) < v.size()) slot(v, r, m_rowCount) = id;
    };
    setId(col1, row1, s2);
    setId(col2, row2, s1);
    setImage(col1, row1, p2);
    setImage(col2, row2, p1);
    setHint(col1, row1, h2);
    setHint(col2, row2, h1);
}

// An id is the style's index in m_styles, so the vector and the map must always change together.
std::uint32_t GridStore::intern(const CellStyle& style) {
    auto it = m_styleIds.find(style);
    if (it != m_styleIds.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(m_styles.size());
    m_styles.push_back(style);
    m_styleIds.emplace(style, id);
    return id;
}

// Looks that changed over and over (a colour per second, say) leave unused styles behind; once the
// table has grown well past what cells still use, it is rebuilt from the cells.
void GridStore::compactStylesIfBloated() {
    if (m_styles.size() < m_compactAt) return;
    // In remap 0 means "not met yet", which is free for that use because cells with id 0 are
    // skipped. Cells holding 5, 9 and 5 end up with 1, 2 and 1, and kept holds the plain style
    // followed by the old 5 and 9.
    std::vector<std::uint32_t> remap(m_styles.size(), 0);
    std::vector<CellStyle> kept(1, CellStyle());
    for (Column& c : m_cols) {
        for (std::uint32_t& id : c.style) {
            if (id == 0) continue;
            if (remap[id] == 0) {
                remap[id] = static_cast<std::uint32_t>(kept.size());
                kept.push_back(m_styles[id]);
            }
            id = remap[id];
        }
    }
    m_styles = std::move(kept);
    m_styleIds.clear();
    for (std::size_t i = 0; i < m_styles.size(); ++i)
        m_styleIds.emplace(m_styles[i], static_cast<std::uint32_t>(i));
    // Doubling leaves room before the next scan of all cells. With 10000 styles kept the limit
    // becomes 20000; had it stayed at 8192, every later setStyle that stores an id would rebuild
    // the table.
    m_compactAt = std::max(kFirstCompact, m_styles.size() * 2);
}

}  // namespace kavlo::ui
