#pragma once
// The main form's refresh cycle without widgets: which list entry each grid row shows, when a row
// is repainted or cleared, the scroll bars' maximum, position and follow flags, and the interval
// of the refresh timer. Also the device alarm poll. The form mirrors the numbers into its scroll
// bars and grids.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "package/QZ3xFahrt.h"
#include "package/QZ3xRecords.h"
#include "stationpanel/StationPanel20Options.h"

namespace kavlo::panel {

class QZPanelScan;

// What the refresh does to the form.
class RefreshView {
public:
    virtual ~RefreshView() = default;
    virtual void paintrow(const transport& rec, int row, int grid) = 0;
    virtual void clearrow(int row, int grid) = 0;
    virtual void resetrowheight(int row, int grid) = 0;
    virtual void pollalarms() = 0;
};

class PanelRefresh {
public:
    static constexpr int maxrows = 256;  // the rowcache

    struct GridState {
        int rows = 2;  // header row included
        int minimum = -1;
        int maximum = 0;
        int position = -1;
        bool follow = false;
        std::array<transport, maxrows> rowcache{};
    };

    // One tick of the refresh timer; the new interval in interval().
    void tick(QZPanelScan& scan, RefreshView& view);
    int interval() const { return m_interval; }
    int counter() const { return m_counter; }
    void clearrowcache();

    // The rowcache entry a row command reads; null outside the grid.
    transport* rowcache(int grid, int row);
    GridState& grid(int g) { return m_grids[std::size_t(g & 1)]; }
    const GridState& grid(int g) const { return m_grids[std::size_t(g & 1)]; }

    // Row count of a grid of that client height, header row included: 2 to 256.
    static int fitrows(int clientheight, int headerheight, int defaultrowheight);
    void setrows(int g, int rows) { grid(g).rows = rows; }
    // The scroll bar moved (by the user or the wheel): the grid follows while it is at the bottom.
    void scrollchanged(int g, int position);
    // One row towards the newest for a negative wheel delta, else towards the oldest; the new
    // position, within the bar's range.
    int wheel(int g, int delta);

private:
    std::array<GridState, 2> m_grids;
    int m_counter = 0;
    int m_interval = 300;
};

// The alarm poll of the listed devices, compared by position in the list.
class AlarmPoll {
public:
    using ShowAlert = std::function<void(const QString& device, const QString& text, std::uint32_t colour)>;

    void poll(const paneloptions& options, const std::function<int(qzstatus&)>& readstatus, const ShowAlert& show,
              const std::function<void()>& hide);
    std::uint8_t previous(int i) const { return m_previous[std::size_t(i)]; }

private:
    bool m_first = true;
    std::array<std::uint8_t, paneloptions::maxdevices> m_previous{};
};

}  // namespace kavlo::panel
