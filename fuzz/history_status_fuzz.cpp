// Arbitrary status, second status and device records through what the viewer's status grids and
// the device state dialog make of them: the zone and device rows, the status grid, the parts
// grid, the slot list, the header and the part pictures. No picture index may leave its list and
// no row may be written outside its table.

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "history/Gfx30StatusCore.h"
#include "history/Hist30Page.h"
#include "history/Hist30StatusGrids.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {

// A table of fixed size that aborts on any write outside it.
class BoundTable : public StatusTable {
public:
    static constexpr int Max = HistStatusGrids::RowTable;
    int rowCount() const override { return m_rows; }
    void setRowCount(int n) override {
        FUZZ_CHECK(n >= 0 && n <= Max);
        m_rows = n;
    }
    int rowHeight(int row) const override {
        FUZZ_CHECK(row >= 0 && row < m_rows);
        return m_height[std::size_t(row)];
    }
    void setRowHeight(int row, int height) override {
        FUZZ_CHECK(row >= 0 && row < m_rows);
        m_height[std::size_t(row)] = height;
    }
    void setCell(int col, int row, const QString&) override { FUZZ_CHECK(col >= 0 && col < 3 && row >= 0 && row < m_rows); }
    void setCellColors(int col, int row, std::uint32_t, std::uint32_t) override {
        FUZZ_CHECK(col >= 0 && col < 3 && row >= 0 && row < m_rows);
    }
    void setRowColors(int row, std::uint32_t, std::uint32_t) override { FUZZ_CHECK(row >= 0 && row < m_rows); }

private:
    int m_rows = 2;
    int m_height[Max]{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qzstatus s{};
    qzstatus2 s2{};
    qzdevice dev{};
    std::uint8_t extra[4]{};
    std::size_t at = 0;
    const auto take = [&](void* to, std::size_t n) {
        const std::size_t k = at < size ? std::min(n, size - at) : 0;
        if (k) std::memcpy(to, data + at, k);
        at += n;
    };
    take(&s, sizeof s);
    take(&s2, sizeof s2);
    take(&dev, sizeof dev);
    take(extra, sizeof extra);
    const std::uint8_t zonestate = extra[0];
    const bool show = extra[1] & 1;
    const int row = 1 + extra[2] % 1100;

    const std::uint16_t address = s.index;
    (void)zonerow(address >> 8, s, s2);
    (void)devicerow(address, s);
    (void)zonestatename(s.zonestate);

    static HistStatusGrids grids;  // its caches carry over from input to input
    static const HistDeviceTable devices;
    BoundTable table;
    table.setRowCount(std::min(row + 1, BoundTable::Max));
    grids.showdevicerow(s, address, row, table, devices);

    const GfxStatusCells cells = statuscells(zonestate, dev, s);
    (void)cells;
    const gfx::PartMask m = gfx::partmask(dev);
    FUZZ_CHECK(m.count >= 0 && m.count <= 16);
    const std::vector<GfxPartRow> rows = partrows(dev, s);
    FUZZ_CHECK(rows.size() <= 16);
    (void)slotrows(s, nullptr);
    (void)header(dev, nullptr);
    FUZZ_CHECK(gfx::deviceimage(dev.typ) >= 0 && gfx::deviceimage(dev.typ) < gfx::DevicePictures);

    GfxParts parts;
    for (int pass = 0; pass < 2; ++pass) {
        parts.drawparts(dev, s, show || pass == 0, s2);
        for (const gfx::SlotRule& r : gfx::slotrules(dev)) {
            FUZZ_CHECK(r.slot >= 0 && r.slot < gfx::Slots);
            FUZZ_CHECK(r.part >= 0 && r.part < 16);
            const int i = gfx::partimage(r.kind, gfx::applyrule(r.rule, partword(s, r.part)));
            FUZZ_CHECK((i >= 0 && i < gfx::PartPictures) || i >= gfx::OutOfRange);
        }
        const int last = parts.lastindex();
        FUZZ_CHECK((last >= 0 && last < gfx::PartPictures) || last >= gfx::OutOfRange);
        for (int slot = 0; slot < gfx::Slots; ++slot) {
            const QImage& img = parts.picture(slot);
            FUZZ_CHECK(img.width() == gfx::SlotSize && img.height() == gfx::SlotSize);
        }
        // Each of a part's words as the second pass's.
        if (size > 0) std::memcpy(&s.drive, data + (size > 64 ? size - 64 : 0), std::min<std::size_t>(64, size));
    }
    return 0;
}
