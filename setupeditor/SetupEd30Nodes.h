#pragma once
// The main window's node table and name list: a copy of every node the system setup file lists,
// and the names built from it that the users editor offers and turns back into addresses.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/QZ3xRecords.h"

namespace kavlo {
class TQZFE;
}

namespace kavlo::setupeditor {

class TNodeTable {
public:
    static constexpr int kEntries = 1024;

    explicit TNodeTable(TQZFE& fe);
    ~TNodeTable();
    TNodeTable(const TNodeTable&) = delete;
    TNodeTable& operator=(const TNodeTable&) = delete;

    // Rereads the table from the system setup file (at most kEntries entries).
    void loadnodes();
    int nodecount() const { return m_nodecount; }  // -1 when the file listed none
    qzdevice getnode(int index) const;
    // Modes: 0 every node, 1 stations, 2 stations of CC `cc`, 3 stations and diverters.
    void makenamelist(int mode, std::uint8_t cc);
    QString getname(int index) const;
    // CC number * 65536 + address of the first entry of that name; -1 when none.
    int findname(const QString& name) const;
    // Rebuilds the list in mode 0; the address of the first node of CC `cc` with device number
    // `dev`; 0xFFFF when none.
    std::uint16_t findaddress(std::uint8_t cc, std::uint8_t dev);
    int namecount() const { return m_namecount; }

private:
    struct Name {
        QString name;
        std::uint16_t address = 0;
        std::uint8_t cc = 0;
    };
    TQZFE& m_fe;
    std::unique_ptr<std::array<qzdevice, kEntries>> m_nodes;
    std::vector<Name> m_names;
    int m_nodecount = -1;
    int m_namecount = -1;
};

}  // namespace kavlo::setupeditor
