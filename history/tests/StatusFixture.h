#pragma once
// A data folder with fresh status files, records written through the front end, the shipped
// language file, and a plain table that forgets the cells of rows a smaller row count cuts off, as
// the programs' grid does.

#include <QFile>
#include <QString>
#include <map>
#include <utility>

#include "history/Hist30StatusGrids.h"
#include "package/QZ3xRecords.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::history::tests {

class MemoryTable : public StatusTable {
public:
    struct Look {
        std::uint32_t top = 0xFFFFFF, bottom = 0xFFFFFF;
    };
    explicit MemoryTable(int rows = 2) : m_rows(rows) {}
    int rowCount() const override { return m_rows; }
    void setRowCount(int n) override {
        m_rows = n;
        std::erase_if(m_cells, [n](const auto& c) { return c.first.second >= n; });
        std::erase_if(m_looks, [n](const auto& c) { return c.first.second >= n; });
        std::erase_if(m_heights, [n](const auto& c) { return c.first >= n; });
    }
    int rowHeight(int row) const override {
        const auto i = m_heights.find(row);
        return i == m_heights.end() ? 18 : i->second;
    }
    void setRowHeight(int row, int height) override {
        if (row >= 0 && row < m_rows) m_heights[row] = height;
    }
    void setCell(int col, int row, const QString& t) override {
        if (row >= 0 && row < m_rows) m_cells[{col, row}] = t;
        ++writes;
    }
    void setCellColors(int col, int row, std::uint32_t top, std::uint32_t bottom) override {
        if (row >= 0 && row < m_rows) m_looks[{col, row}] = {top, bottom};
    }
    void setRowColors(int row, std::uint32_t top, std::uint32_t bottom) override {
        for (int c = 0; c < 3; ++c) setCellColors(c, row, top, bottom);
    }
    QString cell(int col, int row) const {
        const auto i = m_cells.find({col, row});
        return i == m_cells.end() ? QString() : i->second;
    }
    Look look(int col, int row) const {
        const auto i = m_looks.find({col, row});
        return i == m_looks.end() ? Look{} : i->second;
    }
    int writes = 0;

private:
    int m_rows;
    std::map<std::pair<int, int>, QString> m_cells;
    std::map<std::pair<int, int>, Look> m_looks;
    std::map<int, int> m_heights;
};

// Language texts of the shipped file.
inline QString T(int n) { return TLanguage::gettext(std::uint16_t(n)); }

inline void loadShippedTexts() {
    if (TLanguage::isloaded() && TLanguage::getdir() == testing::programDir()) return;
    TLanguage::setdir(testing::programDir());
    TLanguage::setlanguage(0);
}

// The zone record pair of zone z: state, second state, error and alarm numbers.
inline void writezone(TQZFE& fe, int z, std::uint8_t state, std::uint8_t second = 0, std::uint8_t err = 0,
                      std::uint8_t alarm = 0) {
    qzstatus s{};
    s.index = std::uint16_t(z * 256 + 254);
    s.written = 1;
    s.zonestate = state;
    s.zoneflags = second;
    fe.writestatus(s);
    qzstatus2 s2{};
    s2.index = s.index;
    s2.zonebyte19 = err;
    s2.zonebyte217 = alarm;
    fe.writestatus2(s2);
}

// A present device's records with status byte 3, error byte 4, level byte 6 and maintenance state;
// returns the status record for a test to add to.
inline qzstatus writedevice(TQZFE& fe, std::uint16_t address, std::uint8_t b3 = 0, std::uint8_t b4 = 0,
                            std::uint8_t b6 = 0, std::uint8_t maintenance = 0) {
    qzstatus s{};
    s.index = address;
    s.written = 1;
    s.status = b3;
    s.status2 = b4;
    s.errorlevel = b6;
    fe.writestatus(s);
    qzstatus2 s2{};
    s2.index = address;
    s2.spare24 = maintenance;
    fe.writestatus2(s2);
    return s;
}

struct StatusFolder {
    StatusFolder() {
        data = dir.mkdir(QStringLiteral("data"));
        dir.mkdir(QStringLiteral("data/CAN-Data"));
        fe.init(data, 1);
        ok = fe.createstatusfiles() == 0;
        loadShippedTexts();
    }
    void device(std::uint16_t address, std::uint8_t b3 = 0, std::uint8_t b4 = 0, std::uint8_t b6 = 0) {
        writedevice(fe, address, b3, b4, b6);
    }
    void gone(std::uint16_t address) {
        qzstatus s{};
        s.index = address;
        fe.writestatus(s);
    }
    void zone(int z, std::uint8_t state = 5, std::uint8_t second = 0, std::uint8_t err = 0, std::uint8_t alarm = 0) {
        writezone(fe, z, state, second, err, alarm);
    }
    // An empty send-queue file for the writer to append to.
    QString sendqueue() { return dir.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202612160000.CAN"), {}); }

    testing::TempDir dir;
    QString data;
    TQZFE fe;
    bool ok = false;
};

}  // namespace kavlo::history::tests
