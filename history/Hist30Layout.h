#pragma once
// The viewer's own ini file without the forms: the stored column widths and visible flags of the
// page grid, the panel sizes and the three check boxes, read with the older layout's shift.

#include <QString>
#include <array>

#include "history/Hist30Page.h"

namespace kavlo {

class IniFile;

namespace history {

constexpr int LayoutVersion = 21;

// Stored width and visible flag of every page-grid column.
class HistColumns {
public:
    void setwidth(int c, int w) {
        if (c >= 0 && c < ColumnCount) m_width[std::size_t(c)] = w;
    }
    int width(int c) const { return c >= 0 && c < ColumnCount ? m_width[std::size_t(c)] : 0; }
    void setvisible(int c, bool v) {
        if (c >= 0 && c < ColumnCount) m_visible[std::size_t(c)] = v;
    }
    bool visible(int c) const { return c >= 0 && c < ColumnCount && m_visible[std::size_t(c)]; }
    // The width the grid shows: the stored one when visible, else 0.
    int shownwidth(int c) const { return visible(c) ? width(c) : 0; }

    // A width text or value: not a number, below 0 or above 4,000 gives 20.
    static int parsewidth(const QString& text);
    static int checkwidth(int w) { return w < 0 || w > MaxWidth ? DefaultWidth : w; }
    static constexpr int DefaultWidth = 20;
    static constexpr int MaxWidth = 4000;

private:
    std::array<int, ColumnCount> m_width{};
    std::array<bool, ColumnCount> m_visible{};
};

struct HistLayout {
    bool exists = false;
    int panelwidth = -1;  // -1: not saved, the panel keeps its design width
    int grid2height = 200;
    int grid3height = 200;
    bool autoupdate = false;
    bool longevent = false;
    bool filter = false;
};

// Fills `columns` from the ini object as the viewer starts.
HistLayout loadlayout(const IniFile& ini, HistColumns& columns);
void savelayout(IniFile& ini, const HistColumns& columns, const HistLayout& layout);

}  // namespace history
}  // namespace kavlo
