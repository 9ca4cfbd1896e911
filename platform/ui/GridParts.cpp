/*
 * Supplies the grid's item model, its cell painter and editor factory, its row and column headers,
 * and the corner widget where the headers meet. The headers and the corner draw fixed cells
 * through the delegate's paintCell, the same routine that draws the scrolling ones. They also
 * translate mouse positions into cell coordinates and pass them to the grid. An edit goes from the
 * editor widget through the model's setData to the grid. Changes reported to the model are
 * gathered, so that many of them lead to one repaint notice.
 */
#include "platform/ui/GridParts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTimer>

#include "platform/ui/Grid.h"

namespace kavlo::ui {

namespace {

// A second colour of 0, or one equal to the first, means a plain fill. The gradient runs from the
// top to the bottom of the given rect, so painting has to pass the real cell rect.
QBrush backgroundBrush(const CellStyle& s, const QRect& rect) {
    if (s.colorTo != 0 && s.colorTo != s.color) {
        QLinearGradient g(rect.topLeft(), rect.bottomLeft());
        g.setColorAt(0, QColor::fromRgb(s.color));
        g.setColorAt(1, QColor::fromRgb(s.colorTo));
        return QBrush(g);
    }
    return QBrush(QColor::fromRgb(s.color));
}

// The flags only switch attributes on: a base font that is already bold stays bold without
// FontBold. A size of 0 keeps the base size.
QFont styledFont(QFont font, const CellStyle& s) {
    if (s.fontFlags & CellStyle::FontBold) font.setBold(true);
    if (s.fontFlags & CellStyle::FontItalic) font.setItalic(true);
    if (s.fontFlags & CellStyle::FontUnderline) font.setUnderline(true);
    if (s.fontSize > 0) font.setPointSize(s.fontSize);
    return font;
}

// Dynamic property set on an editor once it has its starting value. It goes away with the widget,
// so each new editor is filled afresh.
constexpr char kEditorReady[] = "kavloEditorReady";

}  // namespace

// ---------------------------------------------------------------------------------------------
// GridModel

GridModel::GridModel(Grid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

// A valid parent asks for the children of a cell, and a table has none, hence 0.
int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : store.rowCount();
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : store.colCount();
}

// In the style fields 0 means "not set". An empty QVariant is returned for those, which leaves the
// choice to the view's defaults.
QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int c = index.column(), r = index.row();
    const CellStyle& s = store.style(c, r);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return store.text(c, r);
        case Qt::BackgroundRole:
            if (s.color == 0) return {};
            // The model knows no cell size, so this rect is only a placeholder. A painter that
            // wants a gradient fitted to the cell can read the end colour through CellColorToRole.
            return backgroundBrush(s, QRect(0, 0, 1, 1));
        case CellColorToRole:
            if (s.colorTo == 0 || s.colorTo == s.color) return {};
            return QColor::fromRgb(s.colorTo);
        case Qt::ForegroundRole:
            if (s.fontColor == 0) return {};
            return QBrush(QColor::fromRgb(s.fontColor));
        case Qt::FontRole:
            if (s.fontFlags == 0 && s.fontSize == 0) return {};
            return styledFont(m_grid->font(), s);
        case Qt::TextAlignmentRole:
            return static_cast<int>(s.alignment ? Qt::Alignment(s.alignment) : m_grid->m_defaultAlignment);
        case Qt::CheckStateRole:
            if (s.kind != CellKind::CheckBox) return {};
            return s.checked ? Qt::Checked : Qt::Unchecked;
        case Qt::ToolTipRole: {
            const QString& h = store.hint(c, r);
            return h.isEmpty() ? QVariant() : QVariant(h);
        }
        case Qt::DecorationRole: {
            const QPixmap& p = store.image(c, r);
            return p.isNull() ? QVariant() : QVariant(p);
        }
        case CellKindRole:
            return static_cast<int>(s.kind);
        case ButtonCaptionRole:
            return s.kind == CellKind::Button ? QVariant(s.buttonCaption) : QVariant();
        case FixedCellRole:
            return m_grid->isFixed(c, r);
        default:
            return {};
    }
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const int c = index.column(), r = index.row();
    // Fixed cells are enabled but can be neither selected nor edited.
    if (m_grid->isFixed(c, r)) return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Three conditions must hold together: the grid is editable, the column has an editor, and the
    // cell is plain. Check box and button cells are therefore never marked editable.
    if (m_grid->m_editable && m_grid->columnEditor(c) != Grid::Editor::None &&
        store.style(c, r).kind == CellKind::Plain)
        f |= Qt::ItemIsEditable;
    return f;
}

// Does not write to the store itself: the text goes to the grid's userEdited. The result is true
// for any valid index with EditRole, whatever the grid then does with the text.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    m_grid->userEdited(index.column(), index.row(), value.toString());
    return true;
}

// The store may change only between the begin and end calls, because views and selections adjust
// their indexes there. Growing from 5 to 8 rows announces rows 5 to 7 as inserted; shrinking from
// 5 to 3 announces rows 3 to 4 as removed. A negative count becomes 0, and an unchanged count
// announces nothing.
void GridModel::resizeRows(int n) {
    const int old = store.rowCount();
    n = std::max(0, n);
    if (n > old) {
        beginInsertRows({}, old, n - 1);
        store.setRowCount(n);
        endInsertRows();
    } else if (n < old) {
        beginRemoveRows({}, n, old - 1);
        store.setRowCount(n);
        endRemoveRows();
    }
}

void GridModel::resizeCols(int n) {
    const int old = store.colCount();
    n = std::max(0, n);
    if (n > old) {
        beginInsertColumns({}, old, n - 1);
        store.setColCount(n);
        endInsertColumns();
    } else if (n < old) {
        beginRemoveColumns({}, n, old - 1);
        store.setColCount(n);
        endRemoveColumns();
    }
}

// The arguments are not checked here: Qt needs a count of at least 1 and a position from 0 to the
// current row count. Inserting 2 rows at 4 announces rows 4 to 5.
void GridModel::insertRowsAt(int at, int count) {
    beginInsertRows({}, at, at + count - 1);
    store.insertRows(at, count);
    endInsertRows();
}

// The whole range must exist before the call, since Qt is told that rows at to at + count - 1 go
// away.
void GridModel::removeRowsAt(int at, int count) {
    beginRemoveRows({}, at, at + count - 1);
    store.removeRows(at, count);
    endRemoveRows();
}

// Marks the model dirty and posts one zero-delay timer, so a run of changes made before control
// returns to the event loop ends in a single flush. Inside a batch no timer is started; endBatch
// does the flush.
void GridModel::changed() {
    m_dirty = true;
    if (m_batch > 0 || m_posted) return;
    m_posted = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the flush, so that a change made by one of its receivers can post a new
        // timer.
        m_posted = false;
        // A batch may have been opened after the timer was posted; its end will then flush
        // instead.
        if (m_batch == 0) flush();
    });
}

// Batches nest: only the call that brings the count to 0 flushes, and it does so at once, not
// through the timer. A surplus call at 0 does nothing.
void GridModel::endBatch() {
    if (m_batch > 0 && --m_batch == 0) flush();
}

void GridModel::flush() {
    if (!m_dirty) return;
    // Reset before anything is sent out, so a change made in response marks the model dirty again
    // and is not lost.
    m_dirty = false;
    // One range for everything: the views repaint what they show and read the store again.
    if (store.rowCount() > 0 && store.colCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(store.rowCount() - 1, store.colCount() - 1));
    // Called for an empty grid too, although there is no index range to announce then.
    m_grid->cellsChanged();
}

// ---------------------------------------------------------------------------------------------
// GridDelegate

GridDelegate::GridDelegate(Grid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

// Hovering is judged by row alone, so the whole row lights up. An invalid hover colour switches
// the effect off.
void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovered = m_grid->m_hoverColor.isValid() && index.row() == m_grid->m_hoverRow;
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    paintCell(painter, option.rect, index.column(), index.row(), selected, hovered, focused);
}

// Also called by the headers and the corner, so it relies only on its arguments and the grid, not
// on a style option. The background is chosen in the order selection, hover, own colour, palette;
// fixed cells skip the first two.
void GridDelegate::paintCell(QPainter* painter, const QRect& rect, int col, int row, bool selected,
                             bool hovered, bool focused) const {
    const GridStore& st = m_grid->store();
    const CellStyle& s = st.style(col, row);
    const bool fixed = m_grid->isFixed(col, row);
    const QPalette& pal = m_grid->palette();
    const bool showSel = selected && m_grid->m_showSelection && !fixed;

    painter->save();
    // Keeps long texts and large images out of the neighbouring cells; the restore at the end
    // lifts the clip again.
    painter->setClipRect(rect);
    if (showSel)
        painter->fillRect(rect, pal.highlight());
    else if (hovered && !fixed)
        painter->fillRect(rect, m_grid->m_hoverColor);
    else if (s.color != 0)
        painter->fillRect(rect, backgroundBrush(s, rect));
    else
        painter->fillRect(rect, fixed ? pal.button() : pal.base());

    if (fixed) {
        painter->setPen(pal.color(QPalette::Mid));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    }

    const Qt::Alignment align = s.alignment ? Qt::Alignment(s.alignment) : m_grid->m_defaultAlignment;
    // The area left for text. A left-aligned check box or image moves its left edge to the right,
    // so the text follows instead of running underneath.
    QRect content = rect.adjusted(2, 1, -2, -1);
    QStyle* style = m_grid->style();

    if (s.kind == CellKind::CheckBox) {
        const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_grid);
        const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, m_grid);
        QStyleOptionButton box;
        // The cell's alignment places the box horizontally only; vertically it is always centred.
        box.rect = QStyle::alignedRect(Qt::LeftToRight, (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                                       QSize(w, h), content);
        box.state = QStyle::State_Enabled | (s.checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_grid);
        // For a cell starting at x 10 the content starts at 12; a box 13 wide ends at pixel 24, so
        // the text begins at 28.
        if (align & Qt::AlignLeft) content.setLeft(box.rect.right() + 4);
    }

    // Fixed cells start from the grid's separate fixed font if one is set, others from the grid's
    // font; the cell's own flags and size are applied on top.
    const auto cellfont = [&] {
        const QFont base = fixed && m_grid->m_fixedFontSet ? m_grid->m_fixedFont : m_grid->font();
        return s.fontFlags != 0 || s.fontSize != 0 ? styledFont(base, s) : base;
    };
    const QPixmap& image = st.image(col, row);
    if (s.kind == CellKind::Button) {
        QStyleOptionButton b;
        b.initFrom(m_grid);
        b.rect = m_grid->buttonRect(col, row, rect);
        b.text = s.buttonCaption;
        b.state = QStyle::State_Raised;
        if (s.buttonEnabled) b.state |= QStyle::State_Enabled;
        // The button looks pressed only in the cell where the press began, and only while the grid
        // keeps m_buttonDown set.
        if (m_grid->m_buttonDown && m_grid->m_pressCol == col && m_grid->m_pressRow == row)
            b.state = (b.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
        if (!image.isNull()) {
            b.icon = QIcon(image);
            // Leaves 2 pixels on each side: for a 32 x 32 image in a 60 x 20 button the icon size
            // is limited to 32 x 16.
            b.iconSize = image.size().boundedTo(b.rect.size() - QSize(4, 4));
        }
        // The caption in the cell's font, as the grid's other texts.
        const QFont font = cellfont();
        painter->setFont(font);
        // initFrom took the metrics of the grid's font; the style needs those of the font actually
        // set, or it would measure the caption wrongly.
        b.fontMetrics = QFontMetrics(font);
        style->drawControl(QStyle::CE_PushButton, &b, painter, m_grid);
    } else if (!image.isNull()) {
        // The device-independent size is used so that a high-resolution pixmap takes up its
        // logical size in the cell, not its raw pixel count.
        const QRect at =
            QStyle::alignedRect(Qt::LeftToRight, align, image.deviceIndependentSize().toSize(), content);
        painter->drawPixmap(at, image);
        if (align & Qt::AlignLeft) content.setLeft(at.right() + 3);
    }

    const QString& text = st.text(col, row);
    // A button cell shows its caption, which the style has already drawn, and not its cell text.
    if (!text.isEmpty() && s.kind != CellKind::Button) {
        painter->setFont(cellfont());
        if (showSel)
            painter->setPen(pal.color(QPalette::HighlightedText));
        else
            painter->setPen(s.fontColor != 0 ? QColor::fromRgb(s.fontColor) : pal.color(QPalette::Text));
        const int flags = static_cast<int>(align) | (m_grid->wordWrap() ? Qt::TextWordWrap : 0);
        painter->drawText(content, flags, text);
    }

    // With whole-row selection no single cell is framed.
    if (focused && !fixed && m_grid->selectionKind() != Grid::Selection::Row) {
        painter->setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
        // A one-pixel pen draws the right and bottom sides just outside the given rect, so it is
        // made one pixel smaller to stay within the clip.
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

// The edited cell is recorded before getEditorProp is emitted, so handlers can already rely on it.
// The drop-down items and spin ranges are read only after the signal, which lets a handler set
// them for this very cell. Editor::None returns null, and no editor opens.
QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    const int c = index.column(), r = index.row();
    m_grid->m_editCol = c;
    m_grid->m_editRow = r;
    // The form fills the drop-down list (or anything else) before the editor exists.
    Q_EMIT m_grid->getEditorProp(c, r);
    Grid* grid = m_grid;
    switch (m_grid->columnEditor(c)) {
        case Grid::Editor::ComboList: {
            auto* box = new QComboBox(parent);
            box->setEditable(false);
            box->addItems(m_grid->m_comboItems);
            // Connected after the items are added: adding to an empty box selects the first item,
            // which would otherwise be reported as an edit.
            QObject::connect(box, &QComboBox::currentTextChanged, grid, [grid, c, r](const QString& t) {
                // A late signal from an editor whose cell is no longer the edited one is dropped.
                if (grid->m_editCol == c && grid->m_editRow == r) Q_EMIT grid->editChange(c, r, t);
            });
            return box;
        }
        case Grid::Editor::Spin: {
            auto* spin = new QSpinBox(parent);
            const auto& ranges = m_grid->m_spinRanges;
            if (static_cast<std::size_t>(c) < ranges.size())
                spin->setRange(ranges[static_cast<std::size_t>(c)].minimum,
                               ranges[static_cast<std::size_t>(c)].maximum);
            else
                spin->setRange(0, 99999);
            // Connected after the range is set, so a value adjusted by the range is not reported
            // as an edit. Columns without a range of their own have 0 to 99999.
            QObject::connect(spin, &QSpinBox::textChanged, grid, [grid, c, r](const QString& t) {
                if (grid->m_editCol == c && grid->m_editRow == r) Q_EMIT grid->editChange(c, r, t);
            });
            return spin;
        }
        case Grid::Editor::None:
            return nullptr;
        case Grid::Editor::Line:
            break;
    }
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    // textEdited fires for the user's typing but not for setText, so filling in the starting text
    // needs no signal blocker.
    QObject::connect(edit, &QLineEdit::textEdited, grid,
                     [grid, c, r](const QString& t) { Q_EMIT grid->editChange(c, r, t); });
    return edit;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Only when the editor opens: later repaints of the grid must not overwrite what is being typed.
    if (editor->property(kEditorReady).toBool()) return;
    editor->setProperty(kEditorReady, true);
    const QString text = m_grid->cell(index.column(), index.row());
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        const QSignalBlocker block(box);
        // A text that is not in the list gives index -1, meaning no choice, and setModelData then
        // leaves the cell alone. The blocker keeps this starting choice from reaching editChange.
        box->setCurrentIndex(box->findText(text));
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        const QSignalBlocker block(spin);
        // Text that is not a number becomes 0, and the spin box then clamps to its range: with 5
        // to 10, "abc" shows 5 and " 7 " shows 7.
        spin->setValue(text.trimmed().toInt());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(text);
    }
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // A list without free text: no choice made keeps the cell as it was.
        if (box->currentIndex() >= 0) model->setData(index, box->currentText(), Qt::EditRole);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // Typed text may not have been turned into a value yet; this makes value() reflect what is
        // on screen.
        spin->interpretText();
        model->setData(index, QString::number(spin->value()), Qt::EditRole);
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, edit->text(), Qt::EditRole);
    }
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// ---------------------------------------------------------------------------------------------
// GridHeader

GridHeader::GridHeader(Qt::Orientation orientation, Grid* grid)
    : QHeaderView(orientation, grid), m_grid(grid) {
    // Sections start with a fixed size, and onResizeHandle reads this mode to decide whether edges
    // can be dragged. The minimum section size of 0 lets columns and rows become narrower than the
    // style would otherwise allow.
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(0);
    setMinimumSize(0, 0);
    setSectionResizeMode(QHeaderView::Fixed);
}

// Only the thickness across the header is given; the view stretches the header along its other
// axis.
QSize GridHeader::sizeHint() const {
    return orientation() == Qt::Horizontal ? QSize(0, m_grid->fixedHeight()) : QSize(m_grid->fixedWidth(), 0);
}

// One section of the horizontal header is one column, in which the fixed rows are stacked; the
// vertical header does the same with fixed columns side by side. With heights 20, 0 and 15, row 0
// is drawn at offset 0, row 1 is skipped and row 2 is drawn at 20. The base class is not called,
// so the style adds no header frame.
void GridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (orientation() == Qt::Horizontal) {
        // There may be more fixed rows configured than the grid has; without the limit, cells
        // outside the store would be painted.
        const int rows = std::min(m_grid->m_fixedRows, m_grid->rowCount());
        int y = rect.top();
        for (int r = 0; r < rows; ++r) {
            const int h = m_grid->m_fixedRowHeights[static_cast<std::size_t>(r)];
            if (h <= 0) continue;
            m_grid->m_delegate->paintCell(painter, QRect(rect.left(), y, rect.width(), h), logicalIndex, r,
                                          false, false, false);
            y += h;
        }
    } else {
        const int cols = std::min(m_grid->m_fixedCols, m_grid->colCount());
        int x = rect.left();
        for (int c = 0; c < cols; ++c) {
            const int w = m_grid->m_fixedColWidths[static_cast<std::size_t>(c)];
            if (w <= 0) continue;
            m_grid->m_delegate->paintCell(painter, QRect(x, rect.top(), w, rect.height()), c, logicalIndex,
                                          false, false, false);
            x += w;
        }
    }
}

// Finds the fixed cell under a point by adding up sizes just as paintSection does; the two must
// stay in step, or clicks land on the wrong cell. With fixed rows 20 and 15 high, y 25 is row 1.
// Callers take col >= 0 as a hit; an untouched Hit means there is no cell.
GridHeader::Hit GridHeader::hitAt(const QPoint& pos) const {
    Hit hit;
    if (orientation() == Qt::Horizontal) {
        const int col = logicalIndexAt(pos.x());
        if (col < 0) return hit;
        const int rows = std::min(m_grid->m_fixedRows, m_grid->rowCount());
        int y = 0;
        for (int r = 0; r < rows; ++r) {
            const int h = m_grid->m_fixedRowHeights[static_cast<std::size_t>(r)];
            if (h > 0 && pos.y() >= y && pos.y() < y + h) {
                // The rect is in the header's own coordinates, like the mouse position, and takes
                // scrolling into account.
                hit = {col, r, QRect(sectionViewportPosition(col), y, sectionSize(col), h)};
                break;
            }
            y += std::max(0, h);
        }
    } else {
        const int row = logicalIndexAt(pos.y());
        if (row < 0) return hit;
        const int cols = std::min(m_grid->m_fixedCols, m_grid->colCount());
        int x = 0;
        for (int c = 0; c < cols; ++c) {
            const int w = m_grid->m_fixedColWidths[static_cast<std::size_t>(c)];
            if (w > 0 && pos.x() >= x && pos.x() < x + w) {
                hit = {c, row, QRect(x, sectionViewportPosition(row), w, sectionSize(row))};
                break;
            }
            x += std::max(0, w);
        }
    }
    return hit;
}

// True within 4 pixels of either end of a section. For one that starts at 50 and is 100 long,
// these are positions 50 to 53 and 146 to 149. The mode of section 0 stands for the whole header.
bool GridHeader::onResizeHandle(const QPoint& pos) const {
    if (sectionResizeMode(0) == QHeaderView::Fixed && count() > 0) return false;
    const int p = orientation() == Qt::Horizontal ? pos.x() : pos.y();
    const int i = logicalIndexAt(p);
    if (i < 0) return false;
    const int start = sectionViewportPosition(i);
    return p - start < 4 || start + sectionSize(i) - p <= 4;
}

// A press on a resize edge goes straight to the base class, so starting a resize does not also
// press the cell. Elsewhere the grid is told first, and only left presses go on to the base class.
void GridHeader::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!onResizeHandle(pos)) {
        const Hit hit = hitAt(pos);
        if (hit.col >= 0)
            m_grid->pressCell(hit.col, hit.row, hit.rect, pos, event->button(),
                              event->globalPosition().toPoint());
        if (event->button() != Qt::LeftButton) return;
    }
    QHeaderView::mousePressEvent(event);
}

void GridHeader::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const Hit hit = hitAt(pos);
    if (hit.col >= 0) m_grid->releaseCell(hit.col, hit.row, hit.rect, pos, event->button());
    // The base class must see the release as well, since it ends a section resize there.
    QHeaderView::mouseReleaseEvent(event);
}

void GridHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.col >= 0 && event->button() == Qt::LeftButton) Q_EMIT m_grid->dblClickCell(hit.col, hit.row);
    QHeaderView::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------------------------------------
// GridCorner

GridCorner::GridCorner(Grid* grid) : QWidget(grid), m_grid(grid) {
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a column border.
    setMouseTracking(true);
    hide();
}

// Draws the cells that are in both a fixed row and a fixed column. Sizes of 0 or less take no
// space, as in borderAt, so the drawn borders and the ones that can be dragged agree.
void GridCorner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int rows = std::min(m_grid->m_fixedRows, m_grid->rowCount());
    const int cols = std::min(m_grid->m_fixedCols, m_grid->colCount());
    int y = 0;
    for (int r = 0; r < rows; ++r) {
        const int h = m_grid->m_fixedRowHeights[static_cast<std::size_t>(r)];
        if (h <= 0) continue;
        int x = 0;
        for (int c = 0; c < cols; ++c) {
            const int w = m_grid->m_fixedColWidths[static_cast<std::size_t>(c)];
            if (w <= 0) continue;
            m_grid->m_delegate->paintCell(&painter, QRect(x, y, w, h), c, r, false, false, false);
            x += w;
        }
        y += h;
    }
}

// Returns the column whose right edge is within 3 pixels of x, or -1. With widths 40, 0 and 30 the
// edges are at 40 and 70: x 42 gives column 0, x 68 gives column 2. Where two edges are both close
// enough, the left one wins.
int GridCorner::borderAt(int x) const {
    if (!m_grid->m_columnSizing) return -1;
    int right = 0;
    const int cols = std::min(m_grid->m_fixedCols, m_grid->colCount());
    for (int c = 0; c < cols; ++c) {
        const int w = m_grid->m_fixedColWidths[static_cast<std::size_t>(c)];
        if (w <= 0) continue;
        right += w;
        if (std::abs(x - right) <= 3) return c;
    }
    return -1;
}

void GridCorner::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_resizeCol = borderAt(pos.x());
        if (m_resizeCol >= 0) {
            // The drag is measured from this starting point and width, not from the last move, so
            // hitting the lower limit leaves no offset behind.
            m_resizeStartX = pos.x();
            m_resizeStartWidth = m_grid->colWidth(m_resizeCol);
            return;
        }
    }
    // The grid works in its own coordinates, so the point is mapped to it, and the cell rect is
    // shifted back by the corner's position to match pos. With the corner at (1, 1), a rect at
    // (41, 1) becomes one at (40, 0).
    const QPoint cell = m_grid->cellAt(mapTo(m_grid, pos));
    if (cell.x() >= 0) {
        const QRect r = m_grid->cellRect(cell.x(), cell.y()).translated(-mapTo(m_grid, QPoint()));
        m_grid->pressCell(cell.x(), cell.y(), r, pos, event->button(), event->globalPosition().toPoint());
    }
}

void GridCorner::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_resizeCol >= 0) {
        // Never below 1, because a column of width 0 has no border left to grab. From width 60
        // pressed at x 58, moving to 48 gives 50, and moving to -20 gives 1.
        const int w = std::max(1, m_resizeStartWidth + pos.x() - m_resizeStartX);
        // Moves that leave the width unchanged send no columnSize signal.
        if (w != m_grid->colWidth(m_resizeCol)) {
            m_grid->setColWidth(m_resizeCol, w);
            Q_EMIT m_grid->columnSize(m_resizeCol, w);
        }
        return;
    }
    setCursor(borderAt(pos.x()) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void GridCorner::mouseReleaseEvent(QMouseEvent* event) {
    // Ends the drag without telling the grid, which was not told of the press either.
    if (m_resizeCol >= 0) {
        m_resizeCol = -1;
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QPoint cell = m_grid->cellAt(mapTo(m_grid, pos));
    if (cell.x() >= 0) {
        const QRect r = m_grid->cellRect(cell.x(), cell.y()).translated(-mapTo(m_grid, QPoint()));
        m_grid->releaseCell(cell.x(), cell.y(), r, pos, event->button());
    }
}

// Qt sends this in place of the second press, and the base class is not called, so pressCell runs
// only for the first click of the pair.
void GridCorner::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint cell = m_grid->cellAt(mapTo(m_grid, event->position().toPoint()));
    if (cell.x() >= 0 && event->button() == Qt::LeftButton) Q_EMIT m_grid->dblClickCell(cell.x(), cell.y());
}

}  // namespace kavlo::ui
