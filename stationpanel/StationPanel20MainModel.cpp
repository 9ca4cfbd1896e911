/*
 * Places the two scan lists in the grids and watches the listed devices for alarm changes. A
 * refresh tick first settles the scroll range, then maps every data row to a list entry and asks
 * the view to paint where the record differs from the cached one or shows a running duration.
 * Position, maximum and follow flag are shared by the tick and the scroll calls, so a scroll
 * movement reaches the rows at the next tick that finds the scan ready.
 */
#include "stationpanel/StationPanel20MainModel.h"

#include <algorithm>
#include <cstring>

#include "stationpanel/QZ20allgFunkt.h"
#include "stationpanel/QZPanelScanThread.h"

namespace kavlo::panel {

// Blank cache entries differ from real records, so the next ready tick paints the filled rows
// again.
void PanelRefresh::clearrowcache() {
    for (GridState& g : m_grids) g.rowcache.fill(transport{});
}

transport* PanelRefresh::rowcache(int g, int row) {
    if (g < 0 || g > 1 || row < 0 || row >= maxrows) return nullptr;
    return &m_grids[std::size_t(g)].rowcache[std::size_t(row)];
}

// A client height of 500, a header of 30 and rows of 22 give 470 / 22 = 21 full rows, 22 with the
// header. The upper limit is the rowcache size, because tick uses the row as its index.
int PanelRefresh::fitrows(int clientheight, int headerheight, int defaultrowheight) {
    const int rows = defaultrowheight > 0 ? (clientheight - headerheight) / defaultrowheight + 1 : 2;
    return std::clamp(rows, 2, maxrows);
}

void PanelRefresh::scrollchanged(int g, int position) {
    GridState& s = grid(g);
    s.position = position;
    s.follow = position == s.maximum;
}

int PanelRefresh::wheel(int g, int delta) {
    GridState& s = grid(g);
    const int pos = std::clamp(s.position + (delta < 0 ? 1 : -1), s.minimum, s.maximum);
    scrollchanged(g, pos);
    return pos;
}

void PanelRefresh::tick(QZPanelScan& scan, RefreshView& view) {
    if (scan.ready()) {
        for (int g = 0; g < 2; ++g) {
            GridState& s = m_grids[std::size_t(g)];
            const int n = scan.count(g);
            const int r = std::clamp(s.rows, 2, maxrows);
            // With 100 entries and 11 rows the maximum is 90: position 90 shows entries 0 to 9,
            // position 0 shows entries 90 to 99.
            s.maximum = std::max(n - r + 1, 2);
            if (s.follow) s.position = s.maximum;
            // The initial position of -1 means not yet placed: the first ready tick jumps to the
            // newest end and starts following.
            if (s.position < 0) {
                s.position = s.maximum;
                s.minimum = 0;
                s.follow = true;
            }
            s.position = std::min(s.position, s.maximum);
            for (int i = 0; i <= r - 2; ++i) {
                const int row = r - 1 - i;
                // Entry 0 is the newest and belongs in the bottom row. Without following, an added
                // entry raises the maximum and with it k, so the same records stay on screen.
                const int k = s.maximum + i - s.position;
                transport rec;
                transport& cached = s.rowcache[std::size_t(row)];
                if (scan.entry(rec, k, g)) {
                    // Rows of a running transport show a duration that changes by itself.
                    const bool running = rec.fahrttyp == 18 && (g == 1 || !(rec.flags & 0x07));
                    if (running || std::memcmp(&rec, &cached, sizeof rec) != 0) {
                        cached = rec;
                        view.paintrow(rec, row, g);
                    }
                } else {
                    view.clearrow(row, g);
                    cached = transport{};
                }
                view.resetrowheight(row, g);
            }
        }
        view.pollalarms();
        scan.release();
        // The counter damps changes of pace: from 0 it takes 11 ready ticks to reach 500 ms, and
        // from -10 it takes 13 missed ones to reach 2000 ms.
        if (--m_counter < -10) {
            m_counter = -10;
            m_interval = 500;
        }
    } else {
        m_counter = std::min(m_counter + 1, 10);
        m_interval = m_counter <= 2 ? 1000 : 2000;
    }
}

void AlarmPoll::poll(const paneloptions& options, const std::function<int(qzstatus&)>& readstatus,
                     const ShowAlert& show, const std::function<void()>& hide) {
    if (m_first) {
        m_previous.fill(0);
        m_first = false;
    }
    for (int i = 0; i < paneloptions::maxdevices; ++i) {
        const errordev& d = options.localerrordevs[std::size_t(i)];
        if (d.address == 0xFFFF) break;
        qzstatus st{};
        st.index = d.address;
        // A failed read or an unwritten record keeps the previous value, so it neither raises nor
        // ends an alarm.
        if (!readstatus || readstatus(st) != 0 || st.written == 0) continue;
        std::uint8_t alarm = st.status;
        if (st.errorlevel > 1) alarm |= 0x80;
        const std::uint8_t mask = std::uint8_t(d.mask & 0xFF);
        // Status 0x01 with errorlevel 2 becomes 0x81; mask 0x80 then leaves 0x80. Changes in bits
        // outside the mask cause no alert.
        const std::uint8_t current = alarm & mask;
        std::uint8_t& prev = m_previous[std::size_t(i)];
        if (current != prev) {
            if (current != 0) {
                const QString device = QLatin1Char('Z') + QString::number(d.address / 256) + QLatin1Char('S') +
                                       QString::number(d.address % 256);
                st.status = alarm;
                QString text;
                std::uint32_t colour = 0, colour2 = 0;
                if (TQZ20Fkts::devstatustext(st, mask, text, colour, colour2) && show) show(device, text, colour);
            } else if (hide) {
                hide();
            }
        }
        prev = current;
    }
}

}  // namespace kavlo::panel
