#pragma once
// Inner parts of Grid (model, painting and editors, fixed-cell headers). Only Grid.cpp and tests
// use this header; forms use Grid.h.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QWidget>

#include "platform/ui/GridStore.h"

namespace kavlo::ui {

class Grid;

class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(Grid* grid);

    GridStore store;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void resizeRows(int n);
    void resizeCols(int n);
    void insertRowsAt(int at, int count);
    void removeRowsAt(int at, int count);

    // Content changed: one repaint per batch, or one per event-loop turn outside a batch.
    void changed();
    void beginBatch() { ++m_batch; }
    void endBatch();
    void flush();

private:
    Grid* m_grid;
    int m_batch = 0;
    bool m_dirty = false;
    bool m_posted = false;
};

class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(Grid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Painting of one cell into any painter (table part, fixed parts, later printing).
    void paintCell(QPainter* painter, const QRect& rect, int col, int row, bool selected, bool hovered,
                   bool focused) const;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    Grid* m_grid;
};

// Draws the fixed rows (horizontal) or fixed columns (vertical) as the table's header, so that they
// stay in place while the table part scrolls.
class GridHeader : public QHeaderView {
public:
    GridHeader(Qt::Orientation orientation, Grid* grid);

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Hit {
        int col = -1, row = -1;
        QRect rect;
    };
    Hit hitAt(const QPoint& pos) const;
    bool onResizeHandle(const QPoint& pos) const;

    Grid* m_grid;
};

// Fixed rows x fixed columns, the top left block.
class GridCorner : public QWidget {
public:
    explicit GridCorner(Grid* grid);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int borderAt(int x) const;  // fixed column whose right edge is near x, or -1

    Grid* m_grid;
    int m_resizeCol = -1;
    int m_resizeStartX = 0;
    int m_resizeStartWidth = 0;
};

}  // namespace kavlo::ui
