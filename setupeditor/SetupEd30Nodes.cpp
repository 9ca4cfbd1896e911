/*
 * Copies the nodes listed in the setup file into a fixed table, builds a list of display names
 * from that table, and turns a name or a device number back into an address. The table must be
 * loaded before a name list is made, and name lookups answer from whichever list was built last.
 */
#include "setupeditor/SetupEd30Nodes.h"

#include <cstring>

#include "package/QZ3xBasic.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::setupeditor {

TNodeTable::TNodeTable(TQZFE& fe) : m_fe(fe), m_nodes(std::make_unique<std::array<qzdevice, kEntries>>()) {
    std::memset(static_cast<void*>(m_nodes->data()), 0, sizeof(qzdevice) * kEntries);
}

TNodeTable::~TNodeTable() = default;

void TNodeTable::loadnodes() {
    m_fe.opensetupfile();
    int n = 0;
    for (; n < kEntries; ++n) {
        const QString section = m_fe.readdeviceindex(n + 1);
        if (section == QLatin1String("End")) break;
        qzdevice& e = (*m_nodes)[std::size_t(n)];
        const int kind = m_fe.readdevicetyp(section);
        if (kind == 3 || kind == 4) {
            // A CC or zone section becomes an otherwise zeroed device record so that it fits the
            // table; zone 5 gets address 5 * 256 + 254 = 1534.
            std::memset(static_cast<void*>(&e), 0, sizeof e);
            if (kind == 3) {
                e.cc = m_fe.readcc(section).cc;
                e.devnr = 0;
                e.typ = 3;
            } else {
                const qzZone z = m_fe.readzone(section);
                e.cc = z.cc;
                e.devnr = std::uint16_t(z.zone << 8 | 254);
                e.typ = 4;
            }
        } else {
            e = m_fe.readdevice(section);
        }
    }
    m_nodecount = n > 0 ? n : -1;
}

qzdevice TNodeTable::getnode(int index) const {
    // An index outside the loaded range, or any index while the count is -1, falls back to entry
    // 0.
    return (*m_nodes)[index >= 0 && index < std::min(kEntries, m_nodecount) ? std::size_t(index) : 0];
}

void TNodeTable::makenamelist(int mode, std::uint8_t cc) {
    m_fe.opensetupfile();
    m_names.clear();
    for (int i = 0; i < std::min(kEntries, m_nodecount); ++i) {
        const qzdevice& e = (*m_nodes)[std::size_t(i)];
        const int kind = e.typ;
        bool taken = false;
        switch (mode) {
            case 0: taken = true; break;
            case 1: taken = kind != 3 && kind != 4 && kind >= 20; break;
            case 2: taken = kind != 3 && kind != 4 && kind >= 20 && e.cc == cc; break;
            case 3: taken = kind != 3 && kind != 4 && kind >= 10; break;
            default: break;
        }
        if (taken) m_names.push_back({TQZ3xBasic::meddevstring(e), e.devnr, e.cc});
    }
    m_namecount = m_names.empty() ? -1 : int(m_names.size());
}

QString TNodeTable::getname(int index) const {
    if (index < 0 || index >= std::min(kEntries, m_namecount)) return QStringLiteral("---");
    return m_names[std::size_t(index)].name;
}

int TNodeTable::findname(const QString& name) const {
    // CC 2 with address 261 gives 2 * 65536 + 261 = 131333; of equal names the first wins.
    for (const Name& n : m_names)
        if (n.name == name) return n.cc * 65536 + n.address;
    return -1;
}

std::uint16_t TNodeTable::findaddress(std::uint8_t cc, std::uint8_t dev) {
    // This replaces the current list, so indexes handed out for an earlier mode no longer match
    // getname.
    makenamelist(0, 0);
    for (const Name& n : m_names)
        if (n.cc == cc && (n.address & 0xFF) == dev) return n.address;
    return 0xFFFF;
}

}  // namespace kavlo::setupeditor
