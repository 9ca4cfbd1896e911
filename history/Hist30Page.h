#pragma once
// The page grid's contents without the grid: the viewer's device table, the 41 columns of one
// transport record with their remarks and colours, the column titles and widths, and the anchors of
// the page navigation. The main form copies a rendered row into its grid.

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "package/QZ3xRecords.h"
#include "platform/Clock.h"

namespace kavlo {

class DateTimeTexts;
class TQZ3xBasic;
class TQZFE;
class TSetup;

namespace history {

constexpr int ColumnCount = 41;
constexpr int DrawnColumns = 37;  // 37 to 40 are never written
constexpr int MaxGridRows = 256;  // 255 data rows

// Devices of the system setup by address; entry 0 is the all-zero "not in the table".
class HistDeviceTable {
public:
    static constexpr int Entries = 1024;

    HistDeviceTable();
    // Every device section (type 10 and above) listed in the setup's device index, up to 1023.
    void load(TQZFE& fe);
    const qzdevice& entry(std::uint16_t address) const { return m_dev[m_index[address]]; }
    bool has(std::uint16_t address) const { return m_index[address] != 0; }
    int count() const { return m_count; }

private:
    std::vector<qzdevice> m_dev;
    std::vector<std::uint16_t> m_index;
    int m_count = 0;
};

struct CellLook {
    QColor top, bottom;
    bool operator==(const CellLook&) const = default;
};

struct HistRow {
    std::array<QString, ColumnCount> cells;
    std::array<CellLook, ColumnCount> looks;
    bool highlight = false;
};

struct RenderContext {
    const TSetup* setup = nullptr;
    const HistDeviceTable* devices = nullptr;
    TQZ3xBasic* basic = nullptr;  // time texts with the trade-fair day offset
    DateTimeTexts* times = nullptr;  // with basic: the time texts of many rows, checked against now
    std::int32_t trtimeerror = 0;  // minutes
    bool tradefair = false;
    TDateTime now = 0;
    // The page grid compares with the current row's TAN; the export grids do not.
    bool pagegrid = false;
    std::uint32_t currenttan = 0;
};

// The cells, remarks and colours of one record.
HistRow renderrecord(const transport& rec, const RenderContext& ctx);
// The remark texts appended to column 28.
QString statustext(const transport& rec, const HistRow& row, const RenderContext& ctx);
void rowcolours(const transport& rec, HistRow& row, const RenderContext& ctx);

// Title of row 0 of column c (empty for the picture and empty columns).
QString columntitle(int c);
int defaultcolumnwidth(int c);

// Own offset / 108 + 1.
inline std::uint32_t recordnumber(std::uint32_t offset) { return offset / TQZ3xFahrt::RecordSize + 1; }

// Anchor, direction and start slot of a navigation; `rowpos` holds the rows' positions (index 1
// to n), `current` the current row.
struct NavRequest {
    bool valid = false;
    std::uint32_t anchor = 0;
    bool forward = false;
    std::uint8_t startslot = 0;
};
NavRequest navrequest(int kind, bool forward, std::uint32_t position, const std::uint32_t* rowpos, int n,
                      int current);

// Visible data rows of a grid: rows including the title row, from 2 to 256.
int fitrowcount(int clientheight, int titleheight, int rowheight);

}  // namespace history
}  // namespace kavlo
