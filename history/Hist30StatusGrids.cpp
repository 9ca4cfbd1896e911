/*
 * Turns the status records read through a TQZFE into two grids, one row per zone and one per
 * device. The zone pass has to run first: it fills m_present and m_live, by which the device pass
 * skips absent zones and greys the devices of zones that are not live. Device rows are cached by
 * address and written again when a compared value, their row or the zone's liveness changes. A
 * failing read ends a pass and greys the unreached rows of zones known to be down. devicestate
 * follows a clicked device through the row addresses the device pass leaves behind.
 */
#include "history/Hist30StatusGrids.h"

#include "history/Gfx30StatusCore.h"
#include "history/Hist30Page.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFEStatus.h"

namespace kavlo::history {

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// The lowest byte is red, as StatusTable takes its colours: 0x00C0FF is red 255, green 192, blue
// 0.
constexpr std::uint32_t White = 0xFFFFFF;
constexpr std::uint32_t DarkRed = 0x0000D0, Red = 0x0000FF;
constexpr std::uint32_t Orange = 0x00C0FF, Yellow = 0x00FFFF;
constexpr std::uint32_t DarkGreen = 0x00B000, Green = 0x00FF00;
constexpr std::uint32_t Aqua = 0xFFFF00;
// No state of the zone is known: grey, unlike every state the records give.
constexpr std::uint32_t Grey = 0x808080, LightGrey = 0xC8C8C8;

// Code 1 has a name in zonestatename but no case here, so it is white like an unknown code.
void statecolours(std::uint8_t code, std::uint32_t& top, std::uint32_t& bottom) {
    switch (code) {
    case 0:
    case 4:
    case 6:
    case 7: top = Orange, bottom = Yellow; return;
    case 3:
    case 8: top = DarkRed, bottom = Red; return;
    case 5: top = DarkGreen, bottom = Green; return;
    case 9: top = Aqua, bottom = White; return;
    default: top = bottom = White; return;
    }
}

}  // namespace

QString zonestatename(std::uint8_t code) {
    switch (code) {
    case 0: return text(183);
    case 1: return text(180);
    case 3: return text(185);
    case 4: return text(182);
    case 5: return text(181);
    case 6: return text(184);
    case 7: return text(186);
    case 8: return text(188);
    case 9: return text(194);
    // A code without a case stays readable by its number: code 2 gives text 187, a colon and "2".
    default: return text(187) + QStringLiteral(": ") + QString::number(code);
    }
}

// Both records must belong to the same zone, index zone * 256 + 254. An unwritten record (byte 2
// is 0) gives a row with present false and nothing else filled in.
ZoneRow zonerow(int zone, const qzstatus& s, const qzstatus2& s2) {
    ZoneRow r;
    r.present = recbyte(s, 2) != 0;
    if (!r.present) return r;
    r.name = text(204) + QStringLiteral(" ") + QString::number(zone);
    const std::uint8_t code = recbyte(s, 7);
    r.state = zonestatename(code);
    statecolours(code, r.statetop, r.statebottom);
    switch (recbyte(s, 74)) {
    case 1:
    case 3: r.second = text(213), r.secondtop = DarkRed, r.secondbottom = Red; break;
    case 2: r.second = text(212), r.secondtop = Orange, r.secondbottom = Yellow; break;
    case 4: r.second = text(214), r.secondtop = Orange, r.secondbottom = Yellow; break;
    default: break;
    }
    // Error and alarm numbers are added whatever byte 74 gave, and leave its colours alone. Byte
    // 74 = 2 with error 5 and alarm 0 gives text 212 followed by " - Err#5".
    if (const std::uint8_t err = recbyte(s2, 19)) r.second += QStringLiteral(" - Err#") + QString::number(err);
    if (const std::uint8_t alarm = recbyte(s2, 217)) r.second += QStringLiteral(" - Alarm#") + QString::number(alarm);
    return r;
}

// The second text stays empty and white, so writing this row also wipes an error or alarm shown
// before.
ZoneRow unlinkedzonerow(int zone) {
    ZoneRow r;
    r.present = true;
    r.name = text(204) + QStringLiteral(" ") + QString::number(zone);
    r.state = text(TLinkStates::NoConnectionGridText);
    r.statetop = Grey, r.statebottom = LightGrey;
    return r;
}

DeviceRow unlinkeddevicerow(std::uint16_t address) {
    DeviceRow r;
    // The high byte is the zone, the low byte the device: 0x0305 becomes "Z3 S5", 0x0385 "Z3 W5"
    // and 0x03FE "Z3GB". 254 is tested first because it has the 0x80 bit too.
    const int zone = address >> 8;
    const int d = address & 0xFF;
    r.name = QStringLiteral("Z") + QString::number(zone) +
             (d == 254 ? QStringLiteral("GB")
                       : (d >= 0x80 ? QStringLiteral(" W") : QStringLiteral(" S")) + QString::number(d & 0x7F));
    r.text = QStringLiteral(" ") + text(TLinkStates::NoConnectionGridText);
    r.top = Grey, r.bottom = LightGrey;
    return r;
}

// Texts add up, but colours are overwritten, so the last match wins: bit 0 of byte 3 turns the red
// of byte 6 into orange, and bit 7 turns it red again.
DeviceRow devicerow(std::uint16_t address, const qzstatus& s) {
    DeviceRow r;
    const std::uint8_t b3 = recbyte(s, 3), b4 = recbyte(s, 4), b5 = recbyte(s, 5), b6 = recbyte(s, 6);
    const int zone = address >> 8;
    const int d = address & 0xFF;
    const QString sep = QStringLiteral("; ");
    r.text = QStringLiteral(" ");
    if (b6 > 1) {
        r.text += text(210) + sep;
        r.top = DarkRed, r.bottom = Red;
    }
    // Device 254 reads the bits of bytes 3 and 4 in its own way, hence the return before the
    // common part.
    if (d == 254) {
        r.name = QStringLiteral("Z") + QString::number(zone) + QStringLiteral("GB");
        if (b4 & 0x80) r.text += text(209) + sep;
        if (b3 & 0x80) r.text += text(823) + sep;
        // The two low bits give at least one text: 0 gives 820, 1 gives 821, 2 gives 822, and 3
        // gives both 821 and 822.
        if ((b3 & 0x03) == 0) r.text += text(820) + sep;
        if (b3 & 0x01) r.text += text(821) + sep;
        if (b3 & 0x02) r.text += text(822) + sep;
        r.text += text(827) + sep + QString::number(recbyte(s, 75)) + sep;
        if (b4 & 0x01) r.text += text(824) + sep;
        if (b4 & 0x10) r.text += text(825) + sep;
        if (b4 & 0x20) r.text += text(207) + sep;
        if (b4 & 0x40) r.text += text(826) + sep;
        return r;
    }
    r.name = QStringLiteral("Z") + QString::number(zone) + (d >= 0x80 ? QStringLiteral(" W") : QStringLiteral(" S")) +
             QString::number(d & 0x7F);
    if (b3 & 0x01) {
        r.text += text(205) + sep;
        r.top = Orange, r.bottom = Yellow;
    }
    if (b3 & 0x02) r.text += text(206) + sep;
    if (b3 & 0x20) r.text += text(207) + sep;
    // Byte 5 chooses between two texts, which is why showdevicerow compares it along with byte 3.
    if (b3 & 0x40) r.text += text(b5 == 0 ? 211 : 208) + sep;
    if (b3 & 0x80) {
        r.text += text(209) + sep;
        r.top = DarkRed, r.bottom = Red;
    }
    if (b3 == 0 && b6 < 2) r.text = QStringLiteral(" OK");
    return r;
}

bool reports(const qzstatus& s) { return recbyte(s, 3) != 0 || recbyte(s, 4) != 0 || recbyte(s, 6) >= 3; }

// The tables are indexed by the whole 16-bit address. Row 0 holds the captions, so a cached row of
// 0 never matches a device's row and forces its first drawing.
HistStatusGrids::HistStatusGrids()
    : m_listed(65536, false), m_cache3(65536, 255), m_cache5(65536, 0), m_cacherow(65536, 0) {
    m_drawnlive.fill(true);
    m_live.fill(true);
}

HistStatusGrids::~HistStatusGrids() = default;

FeStatusRecords& HistStatusGrids::records(TQZFE& fe) {
    if (!m_records || m_recordsfe != &fe) {
        m_records = std::make_unique<FeStatusRecords>(fe);
        m_recordsfe = &fe;
    }
    return *m_records;
}

void HistStatusGrids::zonegridcaptions(StatusTable& grid) const {
    grid.setCell(0, 0, text(111));
    grid.setCell(1, 0, text(187));
    grid.setCell(2, 0, text(189));
}

void HistStatusGrids::devicegridcaptions(StatusTable& grid) const {
    grid.setCell(0, 0, text(117));
    grid.setCell(1, 0, text(187));
}

void HistStatusGrids::refreshzonegrid(TQZFE& qzfe, StatusTable& grid) {
    FeStatusRecords& fe = records(qzfe);
    for (int z = 1; z <= 255; ++z) {
        qzstatus s{};
        qzstatus2 s2{};
        s.index = s2.index = std::uint16_t(z * 256 + 254);
        if (fe.readstatus(s) != 0 || fe.readstatus2(s2) != 0) {
            unreadablezones(z, grid);
            return;
        }
        ZoneRow r = zonerow(z, s, s2);
        const bool written = r.present;
        const bool link = linked(z);
        const auto i = std::size_t(z);
        // Once set it stays set: a configured zone that has reported before is then shown as
        // unconnected instead of vanishing when its record is unwritten.
        m_seen[i] = m_seen[i] || written;
        m_live[i] = written && link;
        // A zone of the setup keeps its row while it is not live, also before its controller ever
        // reported (a CC down since the server started) and while a link that came back has sent
        // nothing since: its record is then unwritten.
        const bool configured = m_links && m_links->zonecc(z) != 0;
        if (written ? !link : configured && (!link || m_seen[i])) r = unlinkedzonerow(z);
        m_present[i] = r.present;
        // m_present and m_live are set before this test, since the device pass needs them for
        // zones beyond the grid's rows too.
        if (z >= grid.rowCount()) continue;
        if (!r.present) {
            grid.setRowHeight(z, 0);
            continue;
        }
        // A hidden row opens at 22; a row of 18 or more keeps its height.
        if (grid.rowHeight(z) < 18) grid.setRowHeight(z, RowHeight);
        grid.setCell(0, z, r.name);
        grid.setCell(1, z, r.state);
        grid.setCellColors(1, z, r.statetop, r.statebottom);
        grid.setCell(2, z, r.second);
        grid.setCellColors(2, z, r.secondtop, r.secondbottom);
    }
}

void HistStatusGrids::refreshdevicegrid(TQZFE& qzfe, StatusTable& grid, const HistDeviceTable& devices) {
    FeStatusRecords& fe = records(qzfe);
    if (m_firstrefresh) {
        m_firstrefresh = false;
        devicegridcaptions(grid);
        std::fill(m_listed.begin(), m_listed.end(), false);
    }
    m_currentrow = 1;
    m_reads = 0;
    // m_pass starts at 32, so the first pass is full, and a full pass leaves it at 1. Thirty
    // passes then read listed devices alone, and the one that finds 31 is full again. A new device
    // can therefore wait that long for its row.
    const bool full = m_pass > 30;
    if (full) {
        grid.setRowCount(2);
        // The grid forgets the cells of rows it cuts off: every row is drawn afresh.
        devicegridcaptions(grid);
        std::fill(m_listed.begin(), m_listed.end(), false);
        m_rowaddr.fill(0);
        m_listedcount = 0;
        std::fill(m_cache3.begin(), m_cache3.end(), std::uint8_t(255));
        std::fill(m_cacherow.begin(), m_cacherow.end(), 0);
    }
    for (int z = 1; z <= 255; ++z) {
        if (!m_present[std::size_t(z)]) continue;
        for (int d = 1; d <= 255; ++d) {
            const auto a = std::uint16_t(z * 256 + d);
            if (!full && !m_listed[a]) continue;
            qzstatus s{};
            s.index = a;
            ++m_reads;
            if (fe.readstatus(s) != 0) {
                unreadabledevices(grid, devices);
                // m_pass is left as it was, so a full pass that breaks off is tried again as a
                // full one.
                return;
            }
            // The zone's own row says that it is not live, whether its record was written or not.
            if (recbyte(s, 2) == 0 && (d != 254 || m_live[std::size_t(z)])) {
                // The device is out until the next full pass, as the passes between skip addresses
                // that are not listed.
                m_listed[a] = false;
                continue;
            }
            // The row table ends at row 1,023: further devices are not listed.
            if (m_currentrow >= RowTable) continue;
            if (!m_listed[a]) {
                m_listed[a] = true;
                ++m_listedcount;
                // One more row for the captions: the fifth device needs 6. The grid has to grow
                // first, because showdevicerow draws nothing on a row that does not exist.
                const int rows = std::min(m_listedcount + 1, RowTable);
                if (grid.rowCount() < rows) grid.setRowCount(rows);
            }
            m_rowaddr[std::size_t(m_currentrow)] = a;
            showdevicerow(s, a, m_currentrow, grid, devices);
            ++m_currentrow;
        }
    }
    // Rows past the last device drawn in this pass hold devices that moved up.
    for (int r = m_currentrow; r < grid.rowCount(); ++r) grid.setRowHeight(r, 0);
    // Done after the whole pass: updated at a zone's first device, it would hide the change from
    // the zone's other devices.
    for (int z = 1; z <= 255; ++z) m_drawnlive[std::size_t(z)] = zonelive(z);
    if (m_pass > 30) m_pass = 0;
    ++m_pass;
}

void HistStatusGrids::showdevicerow(const qzstatus& s, std::uint16_t a, int r, StatusTable& grid,
                                    const HistDeviceTable& devices) {
    const std::uint8_t b3 = recbyte(s, 3), b5 = recbyte(s, 5), b6 = recbyte(s, 6);
    const int zone = a >> 8;
    const bool live = zonelive(zone);
    if (b3 != m_cache3[a] || b5 != m_cache5[a] || m_cacherow[a] != r || b6 > 3 || live != m_drawnlive[std::size_t(zone)]) {
        // Leaves before the caches are written, so the device is still due for drawing once the
        // grid has the row.
        if (r >= grid.rowCount()) return;
        writedevicerow(live ? devicerow(a, s) : unlinkeddevicerow(a), a, r, grid, devices);
        m_cache3[a] = b3;
        m_cache5[a] = b5;
        m_cacherow[a] = r;
    }
    // Without a connection the zone's own row says so, whatever its last record reported.
    if (reports(s) || (!live && (a & 0xFF) == 254)) {
        if (grid.rowHeight(r) < RowHeight) grid.setRowHeight(r, RowHeight);
    } else {
        grid.setRowHeight(r, 0);
    }
}

void HistStatusGrids::writedevicerow(const DeviceRow& row, std::uint16_t a, int r, StatusTable& grid,
                                     const HistDeviceTable& devices) {
    // A name from the device table goes before the one built from the address.
    grid.setCell(0, r, devices.has(a) ? TQZ3xBasic::meddevstring(devices.entry(a)) : row.name);
    grid.setCell(1, r, row.text);
    grid.setRowColors(r, row.top, row.bottom);
}

bool HistStatusGrids::linked(int z) const { return !m_links || m_links->zonelive(z); }

// The records cannot be read (a file locked a moment, or a data folder out of reach): the rows a
// pass has not reached keep what they show, but a zone that is not live no longer shows it as live.
void HistStatusGrids::unreadablezones(int from, StatusTable& grid) {
    // Zones below from were already written in this pass. Name and height stay; the state and the
    // second column are overwritten, and m_live is cleared so that the device rows follow.
    for (int z = from; z <= 255; ++z) {
        const auto i = std::size_t(z);
        if (!m_present[i] || linked(z)) continue;
        m_live[i] = false;
        if (z >= grid.rowCount()) continue;
        const ZoneRow r = unlinkedzonerow(z);
        grid.setCell(1, z, r.state);
        grid.setCellColors(1, z, r.statetop, r.statebottom);
        grid.setCell(2, z, r.second);
        grid.setCellColors(2, z, r.secondtop, r.secondbottom);
    }
}

void HistStatusGrids::unreadabledevices(StatusTable& grid, const HistDeviceTable& devices) {
    // m_currentrow is where the broken pass stopped; from there on m_rowaddr still holds the
    // addresses of an earlier pass, or 0 after a full pass cleared it.
    for (int r = m_currentrow; r < std::min(grid.rowCount(), RowTable); ++r) {
        const std::uint16_t a = m_rowaddr[std::size_t(r)];
        const int zone = a >> 8;
        if (a == 0 || m_live[std::size_t(zone)]) continue;
        writedevicerow(unlinkeddevicerow(a), a, r, grid, devices);
        // The zone's own row says so, also where it was hidden while live with nothing to report.
        if ((a & 0xFF) == 254 && grid.rowHeight(r) < RowHeight) grid.setRowHeight(r, RowHeight);
        m_cacherow[a] = 0;  // drawn afresh once it can be read
        m_drawnlive[std::size_t(zone)] = false;
    }
}

bool HistStatusGrids::devicestate(TQZFE& qzfe, int row, bool show, Followed& out) {
    FeStatusRecords& fe = records(qzfe);
    if (show) {
        // Clamped to stay inside m_rowaddr. Row 0 has address 0, as devices start at row 1.
        m_rememberedrow = std::clamp(row, 0, RowTable - 1);
        m_followed = m_rowaddr[std::size_t(m_rememberedrow)];
        m_following = true;
    }
    // Once a row was clicked the dialog stays on that device, wherever its row moves.
    const std::uint16_t a = m_following ? m_followed : m_rowaddr[std::size_t(m_rememberedrow)];
    qzstatus zone{};
    zone.index = std::uint16_t((a & 0xFF00) | 254);
    out.status = qzstatus{};
    out.status2 = qzstatus2{};
    out.status.index = out.status2.index = a;
    out.address = a;
    if (fe.readstatus(zone) != 0 || fe.readstatus(out.status) != 0 || fe.readstatus2(out.status2) != 0) {
        // Unreadable: an open dialog keeps what it shows unless the zone is not live any more.
        if (a == 0 || linked(a >> 8)) return false;
        out.zonestate = 255;
        out.live = false;
        return true;
    }
    // 255 stands for no zone state, here because the zone's record is unwritten.
    out.zonestate = recbyte(zone, 2) != 0 ? recbyte(zone, 7) : 255;
    out.live = zonelive(a >> 8);
    return true;
}

}  // namespace kavlo::history
