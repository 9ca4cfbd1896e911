#pragma once
// What the panel's main form, rows, alarms and scan thread take from the panel options: one copy,
// taken whole, so that a pass or a tick never mixes values from before and after an options change.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

namespace kavlo::panel {

struct PanelView {
    static constexpr int maxdestinations = 512;
    static constexpr int maxdevices = 128;

    struct Device {
        std::uint16_t address = 0xFFFF;  // zone * 256 + device; 0xFFFF ends the list
        std::uint16_t mask = 0;          // low byte: the alarm bits announced
    };

    QString datafolder = QStringLiteral("none");
    QString statname = QStringLiteral(" - ");
    std::array<std::int32_t, maxdestinations> destinations;  // -1 ends the list
    std::array<Device, maxdevices> devices{};
    std::array<bool, 100> columns;  // 2 * c: column c of Send, 2 * c + 1: of Arrived
    bool ExtConfirm = false;
    bool AutoConfirm = false;
    std::int32_t AutoConfirmTime = 48;  // hours
    std::uint8_t Com = 0;

    PanelView() {
        destinations.fill(-1);
        columns.fill(true);
    }
    bool showcolumn(int grid, int col) const {
        const int i = 2 * col + grid;
        return i >= 0 && i < int(columns.size()) && columns[std::size_t(i)];
    }
};

using PanelViewSource = std::function<PanelView()>;

}  // namespace kavlo::panel
