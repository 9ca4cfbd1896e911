/*
 * The setup is held as an array of node records, addressed by slot, and shown through grid rows
 * that each name a slot. Edits change a record, mark the address index as stale and redraw the
 * row; Button11Click then sorts the rows from their cell texts, and drawtree derives the
 * connecting images from the depth markers. Loading fills slots and rows in file order, while
 * saving checks for shared keys, sorts, and writes the rows from top to bottom. Slot 0 is the
 * root: it stays in use, has no row of its own and stands in for any slot out of range.
 */
#include "setupeditor/SetupEd30Model.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::setupeditor {

namespace {

// The number a cell or an answer reads as; `def` when it is none.
int number(const QString& s, int def) {
    // Surrounding blanks are allowed, but the rest must be a whole number: " 12 " gives 12, while
    // "12a" and an empty text give def.
    bool ok = false;
    const int n = s.trimmed().toInt(&ok);
    return ok ? n : def;
}

// An address carries the zone in its high byte and the device number in its low byte: 773 is 3 *
// 256 + 5, so zone 3, device 5.
constexpr int zoneof(std::uint16_t address) { return address >> 8; }
constexpr int devof(std::uint16_t address) { return address & 0xFF; }

const QString& endmark() {
    static const QString s = QStringLiteral("End");
    return s;
}

// What the model keeps a listed node under: a CC by its number, every other node by its address
// (its zone's and its 3D records included). Two nodes with one key share one section of the file.
int nodekey(const qzdevice& d) { return d.typ == 3 ? 0x10000 | d.cc : d.devnr; }

// One place where a node is kept, collected while loading or saving so that doubles() can find
// keys that occur twice.
struct Holder {
    int key;
    int slot;
    QString section;  // the section that holds it; empty: named by its slot
};

// One line per key held more than once: the node's name and every place that holds it.
template <class Name>
QString doubles(std::vector<Holder> hs, Name name) {
    // Sorting brings equal keys together; being stable, it lists the places of one key in the
    // order they were collected.
    std::stable_sort(hs.begin(), hs.end(), [](const Holder& a, const Holder& b) { return a.key < b.key; });
    QStringList lines;
    // Each round takes one run of equal keys, i up to but not including j. With keys 5, 5, 9 the
    // first run is 0 to 2 and gives a line, the second holds one entry and gives none.
    for (std::size_t i = 0; i < hs.size();) {
        std::size_t j = i + 1;
        while (j < hs.size() && hs[j].key == hs[i].key) ++j;
        if (j - i > 1) {
            QStringList where;
            for (std::size_t k = i; k < j; ++k)
                where << (hs[k].section.isEmpty() ? QStringLiteral("Index ") + QString::number(hs[k].slot)
                                                  : hs[k].section);
            lines << name(hs[i].slot) + QStringLiteral(": ") + where.join(QStringLiteral(", "));
        }
        i = j;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// --- rows ---

TreeRows::TreeRows() { setRowCount(2); }

void TreeRows::setRowCount(int n) {
    // Row 0 is the header and must survive, so the count never falls below 1. Existing rows keep
    // their contents when the grid grows.
    n = std::max(n, 1);
    while (rowCount() > n) m_rows.pop_back();
    while (rowCount() < n) m_rows.push_back(std::make_unique<TreeRow>());
    TreeRow& h = *m_rows.front();
    h.cell[ColIndex] = QStringLiteral("Index");
    h.cell[ColCC] = QStringLiteral("CC");
    h.cell[ColZone] = QStringLiteral("Zone");
    h.cell[ColDevice] = QStringLiteral("Device");
    h.cell[ColIcon] = QStringLiteral("Icon");
    // With slot 0 the header also answers for the root, so slotrow(0) finds row 0.
    h.slot = 0;
}

int TreeRows::addRow() {
    m_rows.push_back(std::make_unique<TreeRow>());
    return last();
}

void TreeRows::removeRow(int row) {
    if (row < 1 || row > last()) return;
    m_rows.erase(m_rows.begin() + row);
}

// Takes one row out and puts it back so that it ends at index `to`; the rows between shift by one
// and keep their order. Moving 2 to 4 in A B C D E gives A C D B E. A target past the end is
// clamped, so callers may pass r + 1 for the last row.
void TreeRows::moveRow(int from, int to) {
    if (from < 1 || from > last()) return;
    to = std::clamp(to, 1, last());
    if (from == to) return;
    auto f = m_rows.begin() + from;
    auto t = m_rows.begin() + to;
    if (from < to)
        std::rotate(f, f + 1, t + 1);
    else
        std::rotate(t, f, f + 1);
}

QString TreeRows::cell(int col, int row) const {
    if (!valid(row) || col < 0 || col >= kColumns) return {};
    const TreeRow& r = *m_rows[std::size_t(row)];
    // Tree columns store no text. A row has one marker column, which reads as a single blank, and
    // its other tree columns read as empty.
    if (col < ColTree) return r.cell[col];
    return r.marker == col ? QStringLiteral(" ") : QString();
}

bool TreeRows::empty(int col, int row) const {
    if (!valid(row) || col < 0 || col >= kColumns) return true;
    const TreeRow& r = *m_rows[std::size_t(row)];
    return col < ColTree ? r.cell[col].isEmpty() : r.marker != col;
}

void TreeRows::setCell(int col, int row, const QString& text) {
    if (!valid(row) || col < 0 || col >= kColumns) return;
    TreeRow& r = *m_rows[std::size_t(row)];
    if (col >= ColTree) {
        // Only the depth marker lives there.
        if (!text.isEmpty())
            r.marker = col;
        else if (r.marker == col)
            r.marker = -1;
        return;
    }
    r.cell[col] = text;
    // The slot is kept beside the text so that lookups need not parse it. An empty or unreadable
    // index yields 0, the root, which callers treat as a row without a node.
    if (col == ColIndex) r.slot = number(text, 0);
}

void TreeRows::clearRow(int row) {
    // The header is excluded, as its titles are filled in by setRowCount alone.
    if (!valid(row) || row == 0) return;
    *m_rows[std::size_t(row)] = TreeRow();
}

int TreeRows::image(int col, int row) const {
    if (!valid(row) || col < 0 || col >= kColumns) return kNoImage;
    return m_rows[std::size_t(row)]->image[std::size_t(col)];
}

void TreeRows::setImage(int col, int row, int image) {
    if (!valid(row) || col < 0 || col >= kColumns) return;
    m_rows[std::size_t(row)]->image[std::size_t(col)] = static_cast<std::int8_t>(image);
}

void TreeRows::clearImages(int row, int from, int to) {
    if (!valid(row)) return;
    // The range includes both ends and is clipped to the columns that exist, so an upper bound
    // that is too large does no harm.
    from = std::max(from, 0);
    to = std::min(to, kColumns - 1);
    auto& img = m_rows[std::size_t(row)]->image;
    for (int c = from; c <= to; ++c) img[std::size_t(c)] = kNoImage;
}

void TreeRows::setRowHeight(int row, int height) {
    if (valid(row)) m_rows[std::size_t(row)]->height = height;
}

void TreeRows::setColWidth(int col, int width) {
    if (col >= 0 && col < kColumns) m_widths[std::size_t(col)] = width;
}

// --- model ---

struct TDevEdModel::Arrays {
    // The dev and devgfx arrays run in parallel by slot. The zone pair is indexed by zone number
    // and the cc pair by CC number, so those records belong to a number and not to a slot.
    std::array<qzdevice, kSlots> dev;
    std::array<gfxdata, kSlots> devgfx;
    std::array<qzZone, kZones> zone;
    std::array<gfxdata, kZones> zonegfx;
    std::array<ccdata, kCCs> cc;
    std::array<gfxdata, kCCs> ccgfx;
    // First slot in use of every address (-1 none), rebuilt after a change.
    std::array<std::int16_t, 65536> first;
};

TDevEdModel::TDevEdModel(TQZFE& fe, DevEdHost& host) : m_fe(fe), m_host(host), m_a(std::make_unique<Arrays>()) {
    reset();
    for (int c = ColIcon; c <= ColTree; ++c) m_rows.setColWidth(c, kTreeColWidth);
}

TDevEdModel::~TDevEdModel() = default;

void TDevEdModel::reset() {
    // Zeroing takes every slot out of use. It also leaves 0 in the address table, which would read
    // as "slot 0" for every address, so the table has to be rebuilt before the next lookup.
    std::memset(static_cast<void*>(m_a.get()), 0, sizeof(Arrays));
    qzdevice& root = m_a->dev[0];
    root.inuse = 1;
    root.entry = 0;
    root.cc = 0;
    root.devnr = 0;
    root.typ = 2;
    touch();
}

int TDevEdModel::firstinuse(std::uint16_t address) {
    if (m_indexdirty) {
        m_a->first.fill(-1);
        // Running downwards lets the lowest slot write last and win: if slots 9 and 4 share an
        // address, 9 is entered first and then replaced by 4. The rebuild covers all slots but
        // happens once for a series of changes.
        for (int s = kSlots - 1; s >= 0; --s)
            if (m_a->dev[std::size_t(s)].inuse) m_a->first[m_a->dev[std::size_t(s)].devnr] = std::int16_t(s);
        m_indexdirty = false;
    }
    return m_a->first[address];
}

qzdevice TDevEdModel::getdevice(int slot) const {
    // An invalid slot yields a copy of the root and not an error, so a caller that cares must test
    // the slot itself.
    return m_a->dev[slot >= 0 && slot < kSlots ? std::size_t(slot) : 0];
}

// Hands out the live record. A write through it for a slot out of range would hit the root, and a
// change of address or use needs touch() afterwards.
qzdevice* TDevEdModel::node(int slot) { return &m_a->dev[slot >= 0 && slot < kSlots ? std::size_t(slot) : 0]; }

void TDevEdModel::setdevice(const qzdevice& d) {
    // The record itself says which slot it belongs in. If that slot has no row, slotrow returns an
    // index past the end and showrow ignores it.
    if (d.entry < 0 || d.entry >= kSlots) return;
    m_a->dev[std::size_t(d.entry)] = d;
    touch();
    showrow(slotrow(d.entry), d.entry);
}

qzZone TDevEdModel::getzone(int zone) const { return m_a->zone[zone >= 0 && zone < kZones ? std::size_t(zone) : 0]; }

void TDevEdModel::setzone(const qzZone& z) { m_a->zone[z.zone] = z; }

ccdata TDevEdModel::getcc(int cc) const { return m_a->cc[cc >= 0 && cc < 255 ? std::size_t(cc) : 0]; }

gfxdata TDevEdModel::getgfx(int kind, int index) const {
    // The index means a CC number for kind 3, a zone number for kind 4 and a slot for the rest;
    // nodeindex gives the fitting value for a node. An index out of range falls back to entry 0 of
    // the CC or zone records, and for slots to CC entry 0.
    if (kind == 3) return m_a->ccgfx[index >= 0 && index < 255 ? std::size_t(index) : 0];
    if (kind == 4) return m_a->zonegfx[index >= 0 && index < kZones ? std::size_t(index) : 0];
    if (index >= 0 && index < kSlots) return m_a->devgfx[std::size_t(index)];
    return m_a->ccgfx[0];
}

void TDevEdModel::setgfx(int kind, int index, const gfxdata& g) {
    if (kind == 3)
        m_a->ccgfx[index >= 0 && index < 255 ? std::size_t(index) : 0] = g;
    else if (kind == 4)
        m_a->zonegfx[index >= 0 && index < kZones ? std::size_t(index) : 0] = g;
    else if (index >= 0 && index < kSlots)
        m_a->devgfx[std::size_t(index)] = g;
    else
        m_a->ccgfx[0] = g;
}

int TDevEdModel::nodeindex(const qzdevice& d) {
    // Must agree with the way getgfx and setgfx read their index: the CC number for type 3, the
    // zone for type 4, otherwise the slot.
    if (d.typ == 3) return d.cc;
    if (d.typ == 4) return zoneof(d.devnr);
    return d.entry;
}

int TDevEdModel::typeimage(int type) {
    if (type == 0) return 3;
    // The ranges map by a fixed offset, and the single cases below fill what they leave out: 26
    // gives 19 and 27 gives 21, while 45 takes 20. Types without an entry, such as 46, share image
    // 3 with type 0.
    if (type >= 1 && type <= 5) return type + 3;
    if (type >= 10 && type <= 13) return type - 1;
    if (type >= 14 && type <= 17) return type + 31;
    if (type >= 20 && type <= 26) return type - 7;
    if (type >= 27 && type <= 44) return type - 6;
    switch (type) {
        case 45: return 20;
        case 47: return 41;
        case 48: return 40;
        case 49: return 42;
        case 50: return 44;
        default: return 3;
    }
}

// --- grid ---

int TDevEdModel::selectedrow() const {
    // Without a valid selection the last row counts as selected, so a new node is attached to the
    // bottom of the grid. showproperties is stricter and shows nothing in that case.
    return m_selected >= 1 && m_selected <= m_rows.last() ? m_selected : m_rows.last();
}

void TDevEdModel::showproperties() {
    if (m_selected < 1 || m_selected > m_rows.last()) return;
    m_host.shownode(node(m_rows.slot(m_selected)));
}

void TDevEdModel::selectdevice(std::uint16_t address) {
    for (int s = 0; s < kSlots; ++s) {
        const qzdevice& d = m_a->dev[std::size_t(s)];
        if (!d.inuse || d.devnr != address) continue;
        // The scan goes on after a match, so where nodes share an address the one in the highest
        // slot stays selected.
        m_selected = slotrow(s);
        showproperties();
    }
}

int TDevEdModel::rowslot(int row) const {
    // An invalid row stands for the last one, as in selectedrow.
    if (row < 1 || row > m_rows.last()) row = m_rows.last();
    return m_rows.slot(row);
}

int TDevEdModel::slotrow(int slot) const {
    // Starts at the header, so the root is found at row 0. A slot without a row gives the row
    // count, one past the end, which showrow refuses and moveRow clamps as a target.
    for (int r = 0; r < m_rows.rowCount(); ++r)
        if (m_rows.slot(r) == slot) return r;
    return m_rows.rowCount();
}

// The predecessor walk of a device: the hops to its zone node. Only slots in use count, so a
// predecessor whose node is gone is reported, not found in a stale record.
int TDevEdModel::walk(const qzdevice& d, bool& found, bool& loop) {
    int hops = 0;
    found = true;
    loop = false;
    // devbefore holds just the device number of the predecessor, which is sought in the same zone.
    // Device 7 of zone 3 with devbefore 254 looks up 3 * 256 + 254 = 1022, the zone node, and ends
    // after one hop.
    std::uint16_t key = std::uint16_t(zoneof(d.devnr) << 8 | d.devbefore);
    for (;;) {
        const int f = firstinuse(key);
        if (f < 0) {
            found = false;
            break;
        }
        ++hops;
        const qzdevice& p = m_a->dev[std::size_t(f)];
        if (p.typ == 4) break;
        // A zone has 256 possible device numbers and the walk stays within one zone, so more than
        // 256 hops mean that an address has come up again.
        if (hops > 256) {
            loop = true;
            break;
        }
        key = std::uint16_t(zoneof(p.devnr) << 8 | p.devbefore);
    }
    return hops;
}

// Fills the cells of a row from its node. The result is false for an unusable row, for the root
// and for a device whose predecessor chain breaks off; drawtree tells the root apart by its type
// before it reports a missing predecessor.
bool TDevEdModel::showrow(int row, int slot) {
    if (row < 1 || row > m_rows.last()) return false;
    const qzdevice& d = *node(slot);
    // The root has no row: a row naming no node keeps its empty cells.
    if (d.typ == 2) return false;
    m_rows.setCell(ColIndex, row, QString::number(slot));
    const QString name = TQZ3xBasic::meddevstring(d);
    bool device = false;
    // The column that receives the name is more than display: the sort and savedas read from it
    // whether a row is a CC or building, a zone or a device.
    if (d.typ == 0 || d.typ == 3) {
        m_rows.setCell(ColCC, row, name);
    } else if (d.typ == 4) {
        m_rows.setCell(ColCC, row, QString());
        m_rows.setCell(ColZone, row, name);
    } else {
        m_rows.setCell(ColCC, row, QString());
        m_rows.setCell(ColDevice, row, name);
        device = true;
    }
    m_rows.setImage(ColIcon, row, typeimage(d.typ));
    if (!device) return true;

    bool found = false, loop = false;
    const int hops = walk(d, found, loop);
    if (loop) {
        m_rows.setCell(ColLoop, row, QStringLiteral("Loop!"));
        m_status = QStringLiteral("Loop detected at ") + m_rows.cell(ColDevice, row) + QStringLiteral(" !");
    }
    if (hops < kColumns) {
        // The old marker is removed before the new one is set hops columns to the right of
        // ColLoop. A depth that falls beyond the last column is ignored by setCell and leaves the
        // row unmarked.
        m_rows.setCell(ColLoop, row, QString());
        m_rows.setCell(m_rows.marker(row), row, QString());
        m_rows.setCell(ColLoop + hops, row, QStringLiteral(" "));
    }
    return found;
}

// Rebuilds the images from the rows as they stand, without reordering them. The first pass
// refreshes the cells and markers, and the second needs all of them to connect each row with those
// above it.
void TDevEdModel::drawtree() {
    const int last = m_rows.last();
    for (int r = 1; r <= last; ++r) {
        m_rows.clearImages(r, ColIcon, kColumns - 1);
        const int slot = rowslot(r);
        if (!showrow(r, slot) && node(slot)->typ != 2)
            m_status = QStringLiteral("Device before is missing at: ") + m_rows.cell(ColDevice, r);
    }
    // Each column is scanned from the bottom up, with `open` meaning that a row further down still
    // waits for its parent. If rows 3 and 5 are children at column c + 1 and row 4 lies deeper,
    // row 5 gets image 0, row 4 gets 1 and row 3 gets 2; the parent in column c then ends the
    // line.
    for (int c = ColTree; c <= kColumns - 2; ++c) {
        bool open = false, used = false;
        for (int r = last; r >= 1; --r) {
            // A zone row ends the line, so no connection runs from one zone into another.
            if (!m_rows.empty(ColZone, r)) open = false;
            const int m = m_rows.marker(r);
            if (m == c) {
                m_rows.setImage(c, r, typeimage(node(rowslot(r))->typ));
                open = false;
            } else if (m == c + 1) {
                used = true;
                m_rows.setImage(c, r, open ? 2 : 0);
                open = true;
            } else if (open) {
                m_rows.setImage(c, r, 1);
            }
        }
        // A depth that no row uses gets width 0. The loop stops one short of the last column
        // because it sets column c + 1.
        m_rows.setColWidth(c + 1, used ? kTreeColWidth : 0);
    }
}

// Puts the device's row directly below that of its predecessor, and returns false without moving
// anything when no node in use has that address.
bool TDevEdModel::placeafterpredecessor(const qzdevice& d) {
    const int p = firstinuse(std::uint16_t(zoneof(d.devnr) << 8 | d.devbefore));
    if (p < 0) return false;
    int to = slotrow(p);
    const int from = slotrow(d.entry);
    if (to + 1 != from) {
        // Taking the row out shifts the rows after it up by one. With the predecessor at 3 and the
        // device at 7 the target is 4; with the predecessor at 7 and the device at 3, the
        // predecessor slides to 6 and the target is 7 itself.
        if (to < from) ++to;
        m_rows.moveRow(from, to);
        m_selected = std::clamp(to, 1, m_rows.last());
    }
    return true;
}

void TDevEdModel::Button7Click(bool expand) {
    for (int r = 1; r <= m_rows.last(); ++r) {
        if (expand)
            m_rows.setRowHeight(r, kRowHeight);
        else if (!m_rows.empty(ColDevice, r))
            m_rows.setRowHeight(r, 0);
    }
}

// Sorts the rows that rank() accepts to the top of the range and returns the first row behind
// them. Each pass moves a row to `start` whenever it beats the smallest rank so far, so the
// smallest ends there: ranks 5, 3, 4 become 3, 5, 4, then 3, 4, 5. A negative rank means the row
// does not take part, and a pass without a candidate ends the work.
template <class Rank>
int TDevEdModel::bringup(int start, Rank rank) {
    const int last = m_rows.last();
    for (;;) {
        int min = 256;
        bool moved = false;
        for (int i = start; i <= last; ++i) {
            const int n = rank(m_rows.cell(ColCC, i));
            if (n >= 0 && n < min) {
                m_rows.moveRow(i, start);
                min = n;
                moved = true;
            }
        }
        if (!moved) return start;
        ++start;
    }
}

// Brings the rows into tree order: CCs, each followed by its zones and their devices, and the
// buildings. The cells are refreshed first because the ranks are read from their text. The
// resulting order is also the order in which Button4Click writes the nodes.
void TDevEdModel::Button11Click() {
    m_status.clear();
    const int last = m_rows.last();
    for (int r = 1; r <= last; ++r) {
        m_rows.clearImages(r, ColIcon, kColumns - 1);
        showrow(r, rowslot(r));
    }
    // CCs, ascending, at the top; the buildings, ascending, after them.
    int start = bringup(1, [](const QString& t) {
        if (t.isEmpty()) return -1;
        // The number is read from the third character on, so "CC12" ranks 12. A text without a
        // positive number there is left for the later steps.
        const int n = number(t.mid(2, 3), 0);
        return n > 0 ? n : -1;
    });
    start = bringup(start, [](const QString& t) {
        return t.isEmpty() || !t.startsWith(QLatin1Char('B')) ? -1 : number(t.mid(4, 3), 1);
    });
    // Zones below their CC: the greatest first, so that each lands above the smaller ones.
    for (;;) {
        int zrow = -1, best = 0;
        for (int i = start; i <= last; ++i) {
            if (m_rows.empty(ColZone, i)) continue;
            const int z = zoneof(node(rowslot(i))->devnr);
            // Starting from 0 with a strict comparison leaves out zone 0.
            if (z > best) {
                best = z;
                zrow = i;
            }
        }
        if (zrow < 0) break;
        const QString key = QStringLiteral("CC") + QString::number(node(rowslot(zrow))->cc);
        for (int r = 1; r <= last; ++r) {
            if (m_rows.cell(ColCC, r) != key) continue;
            // Every zone goes to the place directly below its CC and pushes earlier ones down:
            // with zones 2 and 7, 7 is placed first and 2 then lands above it, so they end up
            // ascending.
            m_rows.moveRow(zrow, r + 1);
            zrow = std::min(r + 1, last);
        }
        // One more row is done, so the unsorted range shrinks. This also ends the loop when a
        // zone's CC has no row and the zone was not moved.
        ++start;
    }
    // Devices after their predecessors.
    for (int i = start; i <= last; ++i) placeafterpredecessor(*node(rowslot(i)));
    drawtree();
}

// --- checks ---

int TDevEdModel::countclashes(std::uint16_t address, std::uint8_t cc) const {
    int n = 0;
    for (const qzdevice& d : m_a->dev) {
        if (!d.inuse) continue;
        if (d.cc == cc) {
            if (devof(d.devnr) == devof(address) && devof(address) != 254) ++n;
        } else if (d.devnr == address && address != 0) {
            ++n;
        }
    }
    return n;
}

// Finds the lowest slot with this address; a cc of 0 accepts any CC. A result of 0 means that no
// node was found, since slot 0 is the root.
int TDevEdModel::findslot(std::uint16_t address, std::uint8_t cc) const {
    for (int s = 0; s < kSlots; ++s) {
        const qzdevice& d = m_a->dev[std::size_t(s)];
        if (d.inuse && d.devnr == address && (cc == 0 || d.cc == cc)) return s;
    }
    return 0;
}

// --- load and save ---

void TDevEdModel::Button5Click() {
    // Shrinking to the header first throws away the old rows, so the one row added back is empty.
    m_rows.setRowCount(1);
    m_rows.setRowCount(2);
    // Starts at 1 to keep the root in use.
    for (int s = 1; s < kSlots; ++s) m_a->dev[std::size_t(s)].inuse = 0;
    touch();
    m_truncated = false;
    m_fe.opensetupfile();
    // An empty tree alone would look like a new installation's setup.
    const QString problem = m_fe.setupfileproblem(QLatin1String(LogName));
    std::vector<Holder> holders;
    for (int n = 1;; ++n) {
        const QString section = m_fe.readdeviceindex(n);
        // The list in the file is read by a running number from 1 until the end mark comes back.
        if (section == endmark()) break;
        if (n >= kSlots) {
            // The rest cannot be held; a save would drop it from the list, so it is refused.
            m_truncated = true;
            m_host.message(TLanguage::gettext(1761), true);
            break;
        }
        const int kind = m_fe.readdevicetyp(section);
        // Header plus n rows: the first node takes the empty row already present, and during
        // loading the row number equals the slot.
        m_rows.setRowCount(n + 1);
        qzdevice& d = m_a->dev[std::size_t(n)];
        if (kind == 3) {
            const ccdata c = m_fe.readcc(section);
            d.typ = 3;
            d.cc = c.cc;
            d.devnr = 0;
            m_a->cc[c.cc] = c;
        } else if (kind == 4) {
            const qzZone z = m_fe.readzone(section);
            d.typ = 4;
            d.cc = z.cc;
            // A zone node takes device number 254 within its zone, so zone 3 gets address 1022.
            // Devices that name 254 as their predecessor hang directly below it.
            d.devnr = std::uint16_t(z.zone << 8 | 254);
            m_a->zone[z.zone] = z;
            m_a->zonegfx[z.zone] = m_fe.readgfx(section);
        } else {
            d = m_fe.readdevice(section);
            m_a->devgfx[std::size_t(n)] = m_fe.readgfx(section);
        }
        d.inuse = 1;
        d.entry = n;
        holders.push_back({nodekey(d), n, section});
        // Slots fill in ascending order, so the first slot of an address only changes when it is new.
        if (!m_indexdirty && m_a->first[d.devnr] < 0) m_a->first[d.devnr] = std::int16_t(n);
        // A predecessor may come later in the file, so a missing one is not reported here;
        // drawtree repeats the check once everything is loaded.
        showrow(n, n);
    }
    showproperties();
    drawtree();
    // Reported after drawing, so the message appears with whatever could be read already in the
    // grid.
    if (!problem.isEmpty()) m_host.message(problem, true);
    // Such a file is shown as it is; saving it is refused until one of them is renumbered.
    const QString twice = doubles(std::move(holders), [this](int slot) { return TQZ3xBasic::meddevstring(*node(slot)); });
    if (!twice.isEmpty()) m_host.message(TLanguage::gettext(1763) + QLatin1Char('\n') + twice, true);
}

// Decides how a row is written, from the first filled cell among CC, zone and device, and the
// node's type. A device row of type 1, which Button10Click assigns, counts as Nothing and is left
// out of the file until its type is changed. An empty row leads to the root and is left out as
// well.
TDevEdModel::Saved TDevEdModel::savedas(int row) const {
    const qzdevice d = getdevice(m_rows.slot(row));
    int level = 0;
    while (level < 3 && m_rows.empty(ColCC + level, row)) ++level;
    if (level == 0 && d.cc == 0 && d.devnr != 0 && d.typ == 0) return Saved::Building;
    if (level == 0) return Saved::CC;
    if (level == 1) return Saved::Zone;
    return d.typ >= 3 ? Saved::Device : Saved::Nothing;
}

// Writes the whole tree, or returns false after a message. All refusals come before the first
// write, so a rejected save leaves the setup file alone.
bool TDevEdModel::Button4Click() {
    if (m_rows.rowCount() < 2) {
        m_host.message(QStringLiteral("No Root!"), true);
        return false;
    }
    if (m_truncated) {
        m_host.message(TLanguage::gettext(1762), true);
        return false;
    }
    // Two nodes under one key would be written into one section: one of them would lose its keys.
    std::vector<Holder> holders;
    for (int r = 1; r <= m_rows.last(); ++r) {
        if (savedas(r) == Saved::Nothing) continue;
        const int slot = m_rows.slot(r);
        qzdevice d = *node(slot);
        // A row written as a CC goes into the CC's section whatever its type, so it has to be
        // compared under the CC key. The change is made to a copy and does not reach the node.
        if (savedas(r) == Saved::CC) d.typ = 3;
        holders.push_back({nodekey(d), slot, QString()});
    }
    const QString twice = doubles(std::move(holders), [this](int slot) { return TQZ3xBasic::meddevstring(*node(slot)); });
    if (!twice.isEmpty()) {
        m_host.message(TLanguage::gettext(1764) + QLatin1Char('\n') + twice, true);
        return false;
    }
    // Sorted after the checks and before writing, because the running numbers follow the row
    // order.
    Button11Click();
    m_fe.opensetupfile();
    m_fe.writeindextyp();
    // Raised only for rows that are written, so skipped rows leave no gap in the numbers that
    // loading counts through.
    int n = 0;
    for (int r = 1; r <= m_rows.last(); ++r) {
        const int slot = m_rows.slot(r);
        const qzdevice& d = *node(slot);
        const Saved as = savedas(r);
        if (as == Saved::Building) {
            const QString section = m_fe.devsectionname(0, 0, std::uint8_t(devof(d.devnr)));
            m_fe.writedeviceindex(section, ++n);
            m_fe.writedevice(d);
            m_fe.writegfx(section, getgfx(0, slot));
        } else if (as == Saved::CC) {
            const QString section = m_fe.devsectionname(d.cc, 0, 0);
            m_fe.writedeviceindex(section, ++n);
            // CC and zone records come from the tables indexed by number, whereas devices and
            // buildings are written from their slot.
            m_fe.writecc(m_a->cc[d.cc]);
        } else if (as == Saved::Zone) {
            const int zone = zoneof(d.devnr);
            const QString section = m_fe.devsectionname(d.cc, std::uint8_t(zone), 254);
            m_fe.writedeviceindex(section, ++n);
            m_fe.writezone(m_a->zone[std::size_t(zone)]);
            m_fe.writegfx(section, m_a->zonegfx[std::size_t(zone)]);
        } else if (as == Saved::Device) {
            const QString section =
                m_fe.devsectionname(d.cc, std::uint8_t(zoneof(d.devnr)), std::uint8_t(devof(d.devnr)));
            m_fe.writedeviceindex(section, ++n);
            m_fe.writedevice(d);
            m_fe.writegfx(section, getgfx(0, slot));
        }
    }
    if (!m_fe.updatesetupfile()) {
        m_host.message(TLanguage::gettext(1760) + QLatin1Char(' ') + m_fe.getdbdir() +
                           QStringLiteral("QZ2XSystemSetup.qzw"),
                       true);
        return false;
    }
    return true;
}

// --- node editing ---

int TDevEdModel::freeslot() const {
    // Gives the lowest free slot, never the root's; kSlots means that all are taken. Slots of
    // deleted nodes are used again.
    for (int s = 1; s < kSlots; ++s)
        if (!m_a->dev[std::size_t(s)].inuse) return s;
    return kSlots;
}

// Compares the full address regardless of CC, unlike countclashes. The root occupies address 0.
bool TDevEdModel::nodeexists(std::uint16_t address) const {
    for (const qzdevice& d : m_a->dev)
        if (d.inuse && d.devnr == address) return true;
    return false;
}

int TDevEdModel::askccnumber() {
    std::array<bool, 256> used{};
    int max = 0;
    for (const qzdevice& d : m_a->dev) {
        if (!d.inuse) continue;
        used[d.cc] = true;
        max = std::max<int>(max, d.cc);
    }
    // Proposes one more than the highest CC in use, kept to a byte: after 255 it proposes 0, which
    // the range test below refuses.
    const int def = (max + 1) & 0xFF;
    bool left = false;
    for (int n = 1; n <= 254; ++n) left = left || !used[std::size_t(n)];
    int top = 10, leftpos = 10;
    m_host.ccpromptposition(top, leftpos);
    for (;;) {
        const DevEdHost::Reply r = m_host.ask(QStringLiteral("Enter CC Number"), QString::number(def), top, leftpos);
        if (r.answer == DevEdHost::Answer::Abort) return -1;
        // With every number taken no answer is accepted: Cancel leaves the operation.
        if (r.answer == DevEdHost::Answer::Cancel && !left) return -1;
        // An unreadable entry counts as the proposal, and a larger number is cut to its low byte,
        // so 300 becomes 44. While a number is still free, Cancel comes through here too and is
        // judged by the value it brings.
        const int n = number(r.value, def) & 0xFF;
        if (n == 0 || n == 255) {
            m_host.message(TLanguage::gettext(493) + QStringLiteral("16"), true);
            continue;
        }
        // A number already taken brings the prompt up again without a message.
        if (used[std::size_t(n)]) continue;
        return n;
    }
}

// Returns a free zone number or -1. The proposal is one above the highest zone in use, and nodes
// of type 4 are not singled out for it.
int TDevEdModel::askzonenumber() {
    int max = 0;
    for (const qzdevice& d : m_a->dev)
        if (d.inuse) max = std::max(max, zoneof(d.devnr));
    const int def = (max + 1) & 0xFF;
    bool left = false;
    // Asking with CC 0 compares the full address against the nodes of all other CCs, so a zone
    // number is unique across CCs and not just within one.
    for (int z = 0; z < 256 && !left; ++z) left = countclashes(std::uint16_t(z << 8 | 254), 0) == 0;
    for (;;) {
        const DevEdHost::Reply r = m_host.ask(QStringLiteral("Enter Zone Number"), QString::number(def), 10, 10);
        if (r.answer == DevEdHost::Answer::Abort) return -1;
        if (r.answer == DevEdHost::Answer::Cancel && !left) return -1;
        const int z = number(r.value, def) & 0xFF;
        if (countclashes(std::uint16_t(z << 8 | 254), 0) != 0) continue;
        return z;
    }
}

int TDevEdModel::askbuildingnumber() {
    int def = 1;
    // The proposal follows the building in the highest slot, not the highest number: if that one
    // is 4, it proposes 5 even when 9 exists.
    for (int s = kSlots - 1; s >= 0; --s) {
        const qzdevice& d = m_a->dev[std::size_t(s)];
        if (d.inuse && d.typ == 0 && d.cc == 0 && d.devnr != 0) {
            def = 1 + devof(d.devnr);
            break;
        }
    }
    bool left = false;
    for (int b = 1; b <= 255 && !left; ++b) left = !nodeexists(std::uint16_t(b));
    for (;;) {
        const DevEdHost::Reply r =
            m_host.ask(QStringLiteral("Enter Building Number"), QString::number(def), 10, 10);
        if (r.answer == DevEdHost::Answer::Abort) return -1;
        if (r.answer == DevEdHost::Answer::Cancel && !left) return -1;
        // Not cut to a byte, unlike the other prompts, so 256 is reported as out of range and does
        // not turn into 0.
        const int b = number(r.value, def);
        if (b < 1 || b > 255) {
            m_host.message(TLanguage::gettext(355), true);
            continue;
        }
        if (nodeexists(std::uint16_t(b))) continue;
        return b;
    }
}

// Returns the complete address and not just the number: zone 3 with answer 5 gives 773. The number
// must be free in the whole CC, which lets a device change its zone later without a collision.
int TDevEdModel::askdevicenumber(std::uint8_t cc, std::uint8_t zone) {
    // 254 is the zone node's own number: a device there would take the zone's address and section.
    auto refused = [&](int d) { return d == 254 || countclashes(std::uint16_t(zone << 8 | d), cc) != 0; };
    bool left = false;
    for (int d = 0; d < 256 && !left; ++d) left = !refused(d);
    for (;;) {
        const DevEdHost::Reply r = m_host.ask(QStringLiteral("Enter Device Number"), QStringLiteral("1"), 10, 10);
        if (r.answer == DevEdHost::Answer::Abort) return -1;
        if (r.answer == DevEdHost::Answer::Cancel && !left) return -1;
        const int d = number(r.value, 1) & 0xFF;
        if (refused(d)) continue;
        return zone << 8 | d;
    }
}

void TDevEdModel::Button1Click() {
    const int n = askccnumber();
    if (n < 0) return;
    // The CC record is indexed by number and has to name itself, as saving writes this record and
    // not the node.
    m_a->cc[std::size_t(n)].cc = std::uint8_t(n);
    const int slot = freeslot();
    if (slot >= kSlots) return;
    qzdevice& d = m_a->dev[std::size_t(slot)];
    d.inuse = 1;
    d.entry = slot;
    d.cc = std::uint8_t(n);
    d.devnr = 0;
    d.typ = 3;
    touch();
    // The empty setup left by a load gives its one empty row to the first CC.
    const int row = m_rows.rowCount() == 2 && m_rows.empty(ColIndex, 1) ? 1 : m_rows.addRow();
    showrow(row, slot);
    m_host.scrolltorow(row);
    showproperties();
    Button11Click();
}

void TDevEdModel::Button2Click() {
    // An empty index cell counts as slot 1; a row that names slot 0 has no CC to attach a zone to.
    const int slot = number(m_rows.cell(ColIndex, selectedrow()), 1);
    if (slot == 0) return;
    // The new zone joins the CC of whatever is selected, be it the CC itself, another zone or a
    // device.
    const std::uint8_t cc = node(slot)->cc;
    const int z = askzonenumber();
    if (z < 0) return;
    m_a->zone[std::size_t(z)].cc = cc;
    m_a->zone[std::size_t(z)].zone = std::uint8_t(z);
    const int s = freeslot();
    if (s >= kSlots) return;
    qzdevice& d = m_a->dev[std::size_t(s)];
    d.inuse = 1;
    d.entry = s;
    d.cc = cc;
    d.devnr = std::uint16_t(z << 8 | 254);
    d.typ = 4;
    touch();
    const int row = m_rows.addRow();
    showrow(row, s);
    for (int r = 1; r < row; ++r) {
        const qzdevice& o = *node(m_rows.slot(r));
        // Looks for the first zone of the same CC with a greater number and puts the new row in
        // front of it.
        if (o.inuse && o.typ == 4 && o.cc == cc && o.devnr > d.devnr && m_rows.slot(r) != 0) {
            m_rows.moveRow(row, r);
            break;
        }
    }
    showproperties();
    Button11Click();
}

void TDevEdModel::Button9Click() {
    // At least two rows below the header are needed, so a building cannot be the first node.
    if (m_rows.rowCount() == 2) return;
    const int b = askbuildingnumber();
    if (b < 0) return;
    const int slot = freeslot();
    if (slot >= kSlots) return;
    qzdevice& d = m_a->dev[std::size_t(slot)];
    d.inuse = 1;
    d.entry = slot;
    d.cc = 0;
    d.devnr = std::uint16_t(b);
    d.typ = 0;
    touch();
    // The tree is not sorted here; the building stays at the bottom until the next sort.
    const int row = m_rows.addRow();
    showrow(row, slot);
    m_host.scrolltorow(row);
    showproperties();
}

void TDevEdModel::Button10Click() {
    const int slot = number(m_rows.cell(ColIndex, selectedrow()), 1);
    const qzdevice sel = getdevice(slot);
    // Zone 0 rules out CCs and buildings as the parent. The free slot is checked before the
    // prompt, so no number is asked for in vain.
    if (slot == 0 || zoneof(sel.devnr) == 0 || freeslot() >= kSlots) {
        m_host.message(QStringLiteral("Device not created!"), false);
        return;
    }
    const int address = askdevicenumber(sel.cc, std::uint8_t(zoneof(sel.devnr)));
    if (address < 0) return;
    const int s = freeslot();
    qzdevice& d = m_a->dev[std::size_t(s)];
    d.inuse = 1;
    d.entry = s;
    d.cc = sel.cc;
    d.devnr = std::uint16_t(address);
    d.typ = 1;
    // The selected node becomes the predecessor. If it is a zone node this is 254, which places
    // the device directly below the zone.
    d.devbefore = std::uint8_t(devof(sel.devnr));
    touch();
    const int row = m_rows.addRow();
    showrow(row, s);
    for (int r = 1; r <= row; ++r) {
        const qzdevice& o = *node(m_rows.slot(r));
        // The row is moved below the first row of the same zone, not necessarily below its
        // predecessor; the next sort does that. If no other row fits, the loop meets the new row
        // itself and the clamped move does nothing.
        if (m_rows.slot(r) != 0 && o.cc == sel.cc && zoneof(o.devnr) == zoneof(sel.devnr)) {
            m_rows.moveRow(row, r + 1);
            break;
        }
    }
    showproperties();
}

void TDevEdModel::Button3Click() {
    const int row = selectedrow();
    const int slot = m_rows.slot(row);
    // A row without a node names the root's slot, which must stay in use.
    if (slot <= 0 || slot >= kSlots) return;
    qzdevice& d = m_a->dev[std::size_t(slot)];
    // Clearing the use flag is what deletes the node. Devices behind it keep their devbefore and
    // are reported by the next drawtree as missing their predecessor.
    d.inuse = 0;
    d.cc = 0;
    d.devnr = 0;
    touch();
    m_rows.removeRow(row);
    showproperties();
}

void TDevEdModel::changeccnumber(std::uint8_t a, std::uint8_t b) {
    // The record for b is overwritten without a test whether b is taken, and the one for a stays
    // behind. Nodes and zone records that name a are then switched to b.
    m_a->cc[b] = m_a->cc[a];
    m_a->cc[b].cc = b;
    for (qzZone& z : m_a->zone)
        if (z.cc == a) z.cc = b;
    for (int r = 1; r <= m_rows.last(); ++r) {
        const int slot = m_rows.slot(r);
        qzdevice& d = *node(slot);
        if (slot == 0 || d.cc != a) continue;
        d.cc = b;
        // Addresses do not contain the CC, so the index is still valid for the walk in showrow.
        showrow(r, slot);
    }
    touch();
    showproperties();
}

void TDevEdModel::changezonenumber(std::uint8_t a, std::uint8_t b) {
    m_a->zone[b] = m_a->zone[a];
    m_a->zone[b].zone = b;
    touch();
    for (int r = 1; r <= m_rows.last(); ++r) {
        const int slot = m_rows.slot(r);
        qzdevice& d = *node(slot);
        if (slot == 0 || zoneof(d.devnr) != a) continue;
        // Only the high byte changes. Predecessors are stored as device numbers without a zone, so
        // the links inside the zone hold without being edited.
        d.devnr = std::uint16_t(b << 8 | devof(d.devnr));
        // Needed on each round, because showrow walks the predecessors through the address index.
        touch();
        showrow(r, slot);
    }
    showproperties();
}

void TDevEdModel::movezone(std::uint8_t z, std::uint8_t c) {
    // A CC node has address 0, so asking for address 0 in CC c finds it; a count of 0 means that
    // there is no such CC.
    if (countclashes(0, c) == 0) {
        m_host.message(QStringLiteral("New CC-Number does not exist"), false);
        return;
    }
    for (const qzdevice& p : m_a->dev) {
        if (!p.inuse || zoneof(p.devnr) != z) continue;
        for (const qzdevice& q : m_a->dev) {
            // Device numbers must stay unique within the target CC, so every node of the zone is
            // compared with all nodes there. Zone nodes are left out, as they all share 254. The
            // whole check runs before the first change.
            if (q.inuse && q.cc == c && devof(q.devnr) == devof(p.devnr) && q.typ != 4) {
                m_host.message(QStringLiteral("Double Device! Cannot move zone."), false);
                return;
            }
        }
    }
    m_a->zone[z].cc = c;
    for (int r = 1; r <= m_rows.last(); ++r) {
        const int slot = m_rows.slot(r);
        qzdevice& d = *node(slot);
        if (slot == 0 || zoneof(d.devnr) != z) continue;
        // Zone numbers are unique across CCs, so the addresses can stay and only the CC changes.
        d.cc = c;
        showrow(r, slot);
    }
    touch();
    showproperties();
    // One sort can step past a row: when a device moves down to its predecessor, the next row
    // slips into its index and the loop goes on behind it. The second run starts from the order
    // reached by the first.
    Button11Click();
    Button11Click();
}

// Hangs the device at address a behind the node at address b, taking everything below it along
// when the zone differs. Returns false, with nothing changed, if either node is missing or their
// CCs differ.
bool TDevEdModel::movedevice(std::uint16_t a, std::uint16_t b) {
    if (countclashes(b, 0) == 0) return false;
    const int s = findslot(a, 0);
    const int p = findslot(b, 0);
    // No node at the device's address: slot 0 is the root, which is never moved.
    if (s == 0) return false;
    qzdevice& sd = m_a->dev[std::size_t(s)];
    const qzdevice& pd = m_a->dev[std::size_t(p)];
    if (sd.cc != pd.cc) return false;
    sd.devbefore = std::uint8_t(devof(b));
    touch();
    // Within one zone the new predecessor is the whole change, and this path returns without
    // redrawing or sorting.
    if (zoneof(a) == zoneof(b)) return true;
    {
        const int oldzone = zoneof(a);
        const std::uint8_t newcc = pd.cc;
        const int newzone = zoneof(b);
        sd.cc = newcc;
        sd.devnr = std::uint16_t(newzone << 8 | devof(sd.devnr));
        // Move the leaves of the old zone's sub-tree below the device one by one. A walk never
        // visits a node twice, so predecessor loops in the old zone end it.
        std::array<bool, kSlots> seen{};
        // Each round goes from the moved device down to the end of one branch and moves that last
        // node. With 9 behind 7 and 12 behind 9, moving 7 takes 12 first, then 9, and the third
        // round finds nothing. Moving 9 first would cut off 12, because the search follows only
        // nodes still in the old zone.
        for (;;) {
            int cur = -1;  // the moved device itself
            int curnr = devof(a);
            seen.fill(false);
            for (;;) {
                int next = -1;
                for (int q = 0; q < kSlots; ++q) {
                    const qzdevice& d = m_a->dev[std::size_t(q)];
                    if (d.inuse && zoneof(d.devnr) == oldzone && d.devbefore == curnr) {
                        next = q;
                        break;
                    }
                }
                if (next < 0 || seen[std::size_t(next)]) break;
                seen[std::size_t(next)] = true;
                cur = next;
                curnr = devof(m_a->dev[std::size_t(next)].devnr);
            }
            if (cur < 0) break;
            qzdevice& leaf = m_a->dev[std::size_t(cur)];
            leaf.cc = newcc;
            // The device number and devbefore stay as they are, so the branch has the same shape
            // in the new zone.
            leaf.devnr = std::uint16_t(newzone << 8 | devof(leaf.devnr));
        }
        touch();
    }
    showproperties();
    Button11Click();
    Button11Click();
    return true;
}

}  // namespace kavlo::setupeditor
