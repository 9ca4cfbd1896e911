#pragma once
// The zone and device status grids of the viewer's right-hand panel without the widgets: one
// refresh pass of each over the status files, written into a table the form adapts to its grid.
// Main thread only.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/QZ3xRecords.h"

namespace kavlo {

class TQZFE;
class FeStatusRecords;
class TLinkStates;

namespace history {

class HistDeviceTable;

// What the passes write to; the form's grid behind it, or a plain table in tests.
class StatusTable {
public:
    virtual ~StatusTable() = default;
    virtual int rowCount() const = 0;
    virtual void setRowCount(int n) = 0;
    virtual int rowHeight(int row) const = 0;
    virtual void setRowHeight(int row, int height) = 0;
    virtual void setCell(int col, int row, const QString& text) = 0;
    // Colours 0x00BBGGRR, a gradient from top to bottom.
    virtual void setCellColors(int col, int row, std::uint32_t top, std::uint32_t bottom) = 0;
    virtual void setRowColors(int row, std::uint32_t top, std::uint32_t bottom) = 0;
};

struct ZoneRow {
    bool present = false;
    QString name, state, second;
    std::uint32_t statetop = 0xFFFFFF, statebottom = 0xFFFFFF;
    std::uint32_t secondtop = 0xFFFFFF, secondbottom = 0xFFFFFF;
};
ZoneRow zonerow(int zone, const qzstatus& s, const qzstatus2& s2);
// A zone whose controller link is down: its records are the last ones before the loss.
ZoneRow unlinkedzonerow(int zone);
QString zonestatename(std::uint8_t code);

struct DeviceRow {
    QString name, text;
    std::uint32_t top = 0xFFFFFF, bottom = 0xFFFFFF;
};
DeviceRow devicerow(std::uint16_t address, const qzstatus& s);
DeviceRow unlinkeddevicerow(std::uint16_t address);
// Whether a device row has something to report (else its height is 0).
bool reports(const qzstatus& s);

class HistStatusGrids {
public:
    static constexpr int ZoneRows = 256;
    static constexpr int RowTable = 1024;  // device rows 1..1023
    static constexpr int RowHeight = 22;

    HistStatusGrids();
    ~HistStatusGrids();

    // The link states that say which zones are live; none: every zone is.
    void setlinks(const TLinkStates* links) { m_links = links; }
    // Whether the zone's states were shown live by the last zone pass: its CC linked and its zone
    // record written since the link came up.
    bool zonelive(int z) const { return z < 0 || z > 255 || m_live[std::size_t(z)]; }

    void zonegridcaptions(StatusTable& grid) const;
    void devicegridcaptions(StatusTable& grid) const;

    // One pass each; a failing read ends the pass.
    void refreshzonegrid(TQZFE& fe, StatusTable& grid);
    void refreshdevicegrid(TQZFE& fe, StatusTable& grid, const HistDeviceTable& devices);
    void showdevicerow(const qzstatus& s, std::uint16_t address, int row, StatusTable& grid,
                       const HistDeviceTable& devices);

    // The device the state dialog follows: a click (show) takes the row's device, and the dialog
    // stays on that device while rows move. False when a read fails or no row was clicked yet.
    struct Followed {
        std::uint16_t address = 0;
        std::uint8_t zonestate = 255;
        bool live = true;  // the zone's states are live (else the dialog shows none)
        qzstatus status{};
        qzstatus2 status2{};
    };
    bool devicestate(TQZFE& fe, int row, bool show, Followed& out);

    bool zonepresent(int z) const { return z >= 0 && z < 256 && m_present[std::size_t(z)]; }
    bool listed(std::uint16_t a) const { return m_listed[a]; }
    std::uint16_t rowaddress(int row) const {
        return row >= 0 && row < RowTable ? m_rowaddr[std::size_t(row)] : 0;
    }
    int listedcount() const { return m_listedcount; }
    std::uint8_t passcounter() const { return m_pass; }
    std::uint16_t followed() const { return m_followed; }
    // Status records the last device pass read.
    int reads() const { return m_reads; }

private:
    bool linked(int z) const;
    void writedevicerow(const DeviceRow& row, std::uint16_t address, int r, StatusTable& grid,
                        const HistDeviceTable& devices);
    void unreadablezones(int from, StatusTable& grid);
    void unreadabledevices(StatusTable& grid, const HistDeviceTable& devices);

    std::array<bool, 256> m_present{};
    std::array<bool, 256> m_live;
    std::array<bool, 256> m_seen{};  // a record of the zone was there at some pass
    std::vector<bool> m_listed;
    std::array<std::uint16_t, RowTable> m_rowaddr{};
    int m_currentrow = 1;
    int m_listedcount = 0;
    std::uint8_t m_pass = 32;
    bool m_firstrefresh = true;
    std::vector<std::uint8_t> m_cache3, m_cache5;
    std::vector<std::int32_t> m_cacherow;
    const TLinkStates* m_links = nullptr;
    // Whether each zone was drawn live: a change draws its device rows afresh.
    std::array<bool, 256> m_drawnlive;
    int m_rememberedrow = 1;
    std::uint16_t m_followed = 0;
    bool m_following = false;
    int m_reads = 0;
    // The grids read hundreds of records a second: through a mapping of the files, where they can be
    // mapped, instead of a read call per record.
    FeStatusRecords& records(TQZFE& fe);
    std::unique_ptr<FeStatusRecords> m_records;
    TQZFE* m_recordsfe = nullptr;
};

}  // namespace history
}  // namespace kavlo
