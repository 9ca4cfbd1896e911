#pragma once
// Cell storage of the grid, without any widget: texts and looks by column and row.
//
// Column-major and lazy: each column keeps a vector of texts that only reaches as far as its last
// written row, and its style, picture and hint vectors exist only once a cell of that column uses
// them. An empty cell costs nothing beyond its slot in a vector; there is no object per cell.
// Looks are interned: a cell holds a 32-bit number of a shared CellStyle (0 = plain), so a million
// cells with the same colours share one style.

#include <QPixmap>
#include <QRgb>
#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kavlo::ui {

enum class CellKind : std::uint8_t { Plain, CheckBox, Button };

struct CellStyle {
    // Colours are opaque RGB with alpha 255; 0 means "not set" (grid default).
    QRgb color = 0;               // background, or the top of a vertical gradient
    QRgb colorTo = 0;             // bottom of the gradient; 0: plain colour
    QRgb fontColor = 0;           // text colour
    std::uint8_t fontFlags = 0;   // FontBold | FontItalic | FontUnderline
    std::int16_t fontSize = 0;    // points; 0: grid font size
    std::uint16_t alignment = 0;  // Qt::Alignment bits; 0: grid default
    CellKind kind = CellKind::Plain;
    bool checked = false;
    bool buttonEnabled = true;
    std::int16_t buttonWidth = 0;   // 0: cell width less 3 pixels
    std::int16_t buttonHeight = 0;  // 0: cell height less 3 pixels
    QString buttonCaption;

    enum : std::uint8_t { FontBold = 1, FontItalic = 2, FontUnderline = 4 };

    bool operator==(const CellStyle&) const = default;
};

struct CellStyleHash {
    std::size_t operator()(const CellStyle& s) const noexcept;
};

class GridStore {
public:
    GridStore() { clear(); }

    int colCount() const { return static_cast<int>(m_cols.size()); }
    int rowCount() const { return m_rowCount; }
    bool contains(int col, int row) const {
        return col >= 0 && row >= 0 && col < colCount() && row < m_rowCount;
    }

    // Cells beyond the new size are dropped.
    void setColCount(int n);
    void setRowCount(int n);

    const QString& text(int col, int row) const;
    bool setText(int col, int row, const QString& text);
    bool setText(int col, int row, QString&& text);

    const CellStyle& style(int col, int row) const { return m_styles[styleId(col, row)]; }
    std::uint32_t styleId(int col, int row) const;
    bool setStyle(int col, int row, const CellStyle& style);

    const QPixmap& image(int col, int row) const;
    bool setImage(int col, int row, const QPixmap& image);  // a null pixmap removes it
    const QString& hint(int col, int row) const;
    bool setHint(int col, int row, const QString& hint);

    // Everything emptied (texts, looks, boxes, buttons, pictures, hints); the size stays.
    void clear();
    void clearCell(int col, int row);

    // Structural changes; arguments are clamped to the grid.
    void insertRows(int at, int count);
    void removeRows(int at, int count);
    void insertCols(int at, int count);
    void removeCols(int at, int count);
    // Takes a row (column) out and inserts it so that it ends at index `to`.
    void moveRow(int from, int to);
    void moveCol(int from, int to);
    // Exchanges everything two cells hold.
    void swapCells(int col1, int row1, int col2, int row2);

    // Number of distinct looks in use so far (for tests and benchmarks).
    std::size_t styleCount() const { return m_styles.size(); }

private:
    struct Column {
        std::vector<QString> text;
        std::vector<std::uint32_t> style;
        std::vector<QPixmap> image;
        std::vector<QString> hint;
    };

    std::uint32_t intern(const CellStyle& style);
    void compactStylesIfBloated();

    std::vector<Column> m_cols;
    int m_rowCount = 0;
    std::vector<CellStyle> m_styles;  // [0] is the plain style
    std::unordered_map<CellStyle, std::uint32_t, CellStyleHash> m_styleIds;
    static constexpr std::size_t kFirstCompact = 8192;
    std::size_t m_compactAt = kFirstCompact;
};

}  // namespace kavlo::ui
