/*
 * Turns device records into what the device dialogs show, and button presses into command records,
 * without touching a widget. For the pictures, drawparts asks slotrules which slots a device type
 * uses, applyrule adapts each position word, and partimage picks the picture that drawpart paints
 * into the slot's image. The text functions build plain cells and rows from the same records.
 * GfxParts and GfxTransportList remember their previous pass to skip work, so one instance serves
 * one view; the other functions keep nothing between calls.
 */
#include "history/Gfx30StatusCore.h"

#include <QPainter>
#include <QPen>
#include <bit>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }
QString hex(std::uint32_t v) { return QString::number(v, 16).toUpper(); }

}  // namespace

// ---------------------------------------------------------------- part pictures

namespace gfx {

// The low 7 bits are the position; the flag bits above are ignored here. Each kind maps positions
// onto its own run of pictures ending at limit, and anything past that becomes limit + OutOfRange,
// for which drawpart paints no picture. Kind 0 at position 2 gives 5; at position 3 it gives 6,
// returned as 5 + 256 = 261.
int partimage(int kind, std::uint16_t word) {
    const int v = word & 0x7F;
    int r = 2;
    int limit = 41;
    const auto binary = [v](int off, int on) { return v == 0 ? off : on; };
    switch (kind) {
    case 0: r = v + 3, limit = 5; break;
    case 1: r = v + 6, limit = 8; break;
    // Positions 0, 2 and 4 give pictures 9, 10 and 11. Positions 1 and 3 would round down onto 9
    // and 10, so 256 pushes them past the limit: 3 gives 1 + 9 + 256 = 266, returned as 267.
    case 2: r = v / 2 + 9 + (v == 1 || v == 3 ? 256 : 0), limit = 11; break;
    case 3: r = v / 2 + 12 + (v == 1 || v == 3 ? 256 : 0), limit = 14; break;
    case 4: r = v + 15, limit = 19; break;
    // Position 0 has picture 20 and 4 to 7 share 21; 1 to 3 lie between the two and are returned
    // as 21 + 256 = 277.
    case 5: r = v / 4 + 20 + (v >= 1 && v <= 3 ? 256 : 0), limit = 21; break;
    case 6: r = v + 22, limit = 27; break;
    case 7: r = binary(29, 27); break;
    case 8: r = v + 27, limit = 29; break;
    case 9: r = binary(30, 31); break;
    case 10: r = binary(32, 33); break;
    case 11: r = binary(34, 35); break;
    case 12: r = binary(36, 37); break;
    case 13: r = 38; break;
    case 14: r = 39; break;
    case 15: r = binary(40, 41); break;
    default: break;
    }
    return r > limit ? limit + OutOfRange : r;
}

// Bit p of the mask stands for moving part p, and partrows makes one row per set bit. 0xA001 is
// parts 0, 13 and 15, the same parts slotrules draws for types 15, 31 and 32 when sendsecakt[0] is
// 2.
PartMask partmask(const qzdevice& dev) {
    const bool secure = dev.sendsecakt[0] == 2;
    switch (dev.typ) {
    case 12:
    case 13: return {1, 0x0002};
    case 15:
    case 21:
    case 23:
    case 24:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32: return secure ? PartMask{3, 0xA001} : PartMask{1, 0x0001};
    case 34:
    case 37:
    case 38:
    case 44:
    case 45:
    case 48:
    case 50: return {1, 0x0001};
    case 22:
    case 25:
    case 42: return {2, 0x0003};
    case 33: return {3, 0x8003};
    case 39:
    case 49: {
        const std::uint8_t e = dev.equiped;
        std::uint16_t mask = 0;
        if (e & 0x01) mask |= 0x0001;
        // Either bit means part 1, so equiped 0x06 still sets only this one mask bit.
        if (e & 0x06) mask |= 0x0002;
        if (e & 0x08) mask |= 0x0004;
        return {std::popcount(unsigned(e & 0x0F)), mask};
    }
    case 40:
    case 41: return {2, 0x8001};
    case 43: return {6, 0x003F};
    default: return {};
    }
}

// The ranges are shifted: 20..26 become 10..16 and 27..44 become 18..35, while 45 takes the 17
// left between them. A type without an entry gets picture 0.
int deviceimage(std::uint8_t typ) {
    if (typ >= 1 && typ <= 5) return typ;
    if (typ >= 20 && typ <= 26) return typ - 10;
    if (typ >= 27 && typ <= 44) return typ - 9;
    switch (typ) {
    case 10: return 6;
    case 11: return 7;
    case 12: return 8;
    case 13: return 9;
    case 14: return 42;
    case 15: return 43;
    case 16: return 44;
    case 17: return 45;
    case 45: return 17;
    case 47: return 38;
    case 48: return 37;
    case 49: return 39;
    case 50: return 41;
    default: return 0;
    }
}

std::vector<SlotRule> slotrules(const qzdevice& dev) {
    const bool old = dev.version < NewFirmware;
    // Kinds 2 and 3 have pictures for even positions, so the positions of older firmware are
    // doubled to fit: 1 becomes 2 and selects picture 10 for kind 2 instead of counting as out of
    // range.
    const WordRule olddoubled = old ? WordRule::Doubled : WordRule::Plain;
    std::vector<SlotRule> r;
    switch (dev.typ) {
    // Position 1 becomes 4 here and selects picture 11; under type 13's rule it becomes 2 and
    // selects 10.
    case 12: r.push_back({0, 220, 80, 2, 1, WordRule::Low6Quadrupled}); break;
    case 13: r.push_back({0, 220, 80, 2, 1, WordRule::Doubled}); break;
    case 15:
    case 31:
    case 32:
        r.push_back({0, 260, 80, 0, 0});
        if (dev.sendsecakt[0] == 2) {
            r.push_back({1, 260, 16, 15, 13});
            r.push_back({2, 210, 22, 12, 15});
        }
        break;
    // The fall-through is intended: type 22 draws what type 21 does plus slot 1 from part 1. Type
    // 25 extends types 23, 24 and 26 in the same way.
    case 22: r.push_back({1, 205, 16, 0, 1}); [[fallthrough]];
    case 21: r.push_back({0, 220, 80, 3, 0, olddoubled}); break;
    case 25: r.push_back({1, 220, 16, 1, 1, WordRule::OneIsTwo}); [[fallthrough]];
    case 23:
    case 24:
    case 26: r.push_back({0, 220, 80, 2, 0, olddoubled}); break;
    case 37: r.push_back({0, 220, 80, 2, 0}); break;
    case 27:
    case 28: r.push_back({0, 220, 80, 4, 0}); break;
    case 29:
    case 30: r.push_back({0, 220, 80, 6, 0}); break;
    case 33:
        r.push_back({0, 220, 80, 0, 0});
        r.push_back({1, 220, 144, 1, 1});
        r.push_back({2, 176, 80, 9, 15});
        break;
    case 34: r.push_back({0, 220, 80, 13, 0}); break;
    case 38:
    case 48:
    case 50: r.push_back({0, 220, 80, 14, 0}); break;
    case 39:
    case 49: {
        const std::uint8_t e = dev.equiped;
        if (e & 0x01) r.push_back({0, 220, 134, 0, 0});
        if (e & 0x02) r.push_back({1, 220, 70, 0, 1});
        // Slot 1 shows part 1 as kind 0 or as kind 1; with both bits set this later rule wins. The
        // heights keep slots 1 and 2 apart: equiped 0x0B puts slot 1 at y 70 and slot 2 at 6,
        // while 0x0D puts slot 1 at 6 and slot 2 at 70.
        if (e & 0x04) r.push_back({1, 220, (e & 0x08) ? 6 : 70, 1, 1});
        if (e & 0x08) r.push_back({2, 220, ((e & 0x02) && !(e & 0x04)) ? 6 : 70, 0, 2});
        break;
    }
    case 40:
    case 41:
        // Kind 5 divides the position by four, so an old position of 1 becomes 4 and selects 4 / 4
        // + 20 = 21.
        r.push_back({0, 240, 80, 5, 0, old ? WordRule::Quadrupled : WordRule::Plain});
        r.push_back({1, 176, 80, 9, 15});
        break;
    case 42:
        r.push_back({0, 240, 80, 7, 0});
        r.push_back({1, 176, 80, 9, 1});
        break;
    case 44: r.push_back({2, 220, 80, 12, 15}); break;
    default: break;
    }
    return r;
}

// Scales the position but passes bit 7 and the flag byte through, because drawpart reads them for
// its overlays: 0x0281 doubled is 0x0282. Positions up to 63 when doubled, or 31 when times four,
// stay clear of bit 7.
std::uint16_t applyrule(WordRule rule, std::uint16_t word) {
    const auto high = std::uint16_t(word & 0xFF80);
    const int v = word & 0x7F;
    switch (rule) {
    case WordRule::Plain: return word;
    case WordRule::Doubled: return std::uint16_t(high | (v * 2));
    case WordRule::Quadrupled: return std::uint16_t(high | (v * 4));
    case WordRule::Low6Quadrupled: return std::uint16_t(high | ((v & 0x3F) * 4));
    // Compares the whole word, so position 1 with bit 7 or a flag set stays as it is.
    case WordRule::OneIsTwo: return word == 1 ? 2 : word;
    }
    return word;
}

// The needle ends run clockwise round DialCentre in sixteen steps from the bottom: 0 is (31, 50),
// 4 is left at (12, 31), 8 is top at (31, 12). For a value outside 0..15 end is left untouched.
bool dialpoint(int v, QPoint& end) {
    static constexpr std::array<std::uint8_t, 16> xs{31, 25, 18, 13, 12, 14, 18, 24, 31, 38, 44, 48, 50, 48, 44, 38};
    static constexpr std::array<std::uint8_t, 16> ys{50, 49, 44, 38, 31, 24, 18, 13, 12, 14, 18, 24, 31, 38, 44, 48};
    if (v < 0 || v > 15) return false;
    end = QPoint(xs[std::size_t(v)], ys[std::size_t(v)]);
    return true;
}

// An input lamp keeps its place whether on or off, while a marker lamp sits 15 pixels higher when
// on.
QPoint inputlamp(int i, bool) { return {5 + 30 * i, 35}; }
QPoint markerlamp(int i, bool on) { return {5 + 30 * i, on ? 115 : 130}; }

}  // namespace gfx

GfxParts::GfxParts(std::vector<QImage> partpictures) : m_pictures(std::move(partpictures)) {
    for (QImage& img : m_layer0) {
        img = QImage(gfx::SlotSize, gfx::SlotSize, QImage::Format_ARGB32);
        // A QImage made from a size has undefined pixels until it is filled.
        img.fill(Qt::transparent);
    }
    // No index equals 255, since partimage returns at most 41 or else more than 256, so the first
    // drawpart of a slot paints it.
    m_last.fill(255);
}

// Layer 0 is the part's own picture, so it yields a null image, as does a picture the list lacks.
// Other layer numbers are clamped into 0..3.
QImage GfxParts::overlay(int layer) const {
    static constexpr std::array<int, 4> picture{-1, 0, 2, 1};
    const int i = picture[std::size_t(std::clamp(layer, 0, 3))];
    if (i < 0 || std::size_t(i) >= m_pictures.size()) return {};
    return m_pictures[std::size_t(i)];
}

// Repaints the slot's image only when the picture index differs from the last one and returns
// whether it did; visibility is set on each call. A slot outside 0..5 changes nothing.
bool GfxParts::drawpart(int slot, int x, std::uint16_t word, int kind, int y) {
    if (slot < 0 || slot >= gfx::Slots) return false;
    const auto s = std::size_t(slot);
    const int index = gfx::partimage(kind, word);
    m_lastindex = index;
    m_visible[s] = true;
    bool redrawn = false;
    // Kind 14 is repainted on each call because drawparts draws the needle into the same image;
    // without this, old needles would pile up.
    if (index != m_last[s] || kind == 14) {
        m_last[s] = std::uint8_t(index & 0xFF);
        m_pos[s] = QPoint(x, y);
        m_layer0[s].fill(Qt::transparent);
        if (index < gfx::OutOfRange && std::size_t(index) < m_pictures.size()) {
            QPainter g(&m_layer0[s]);
            g.drawImage(0, 0, m_pictures[std::size_t(index)]);
        }
        m_changed[s] = true;
        redrawn = true;
    }
    // Image numbers are grouped by layer, so slot 2 owns 2, 8, 14 and 20. Layer 1 follows bit 7,
    // layer 2 an out-of-range position, and layer 3 the bits from 0x0200 up.
    m_visible[s + gfx::Slots] = (word & 0x80) != 0;
    m_visible[s + 2 * gfx::Slots] = index >= gfx::OutOfRange;
    m_visible[s + 3 * gfx::Slots] = word >= 512;
    return redrawn;
}

void GfxParts::drawparts(const qzdevice& dev, const qzstatus& status, bool show, const qzstatus2&) {
    // Slots the device type does not use stay hidden, since only drawpart makes them visible
    // again.
    m_visible.fill(false);
    // A fresh show forgets the last indices, so the slots in use are repainted whatever they held
    // before.
    if (show) m_last.fill(255);
    bool redrawn = false;
    for (const gfx::SlotRule& r : gfx::slotrules(dev)) {
        const std::uint16_t word = gfx::applyrule(r.rule, partword(status, r.part));
        // The call stands left of || so that it runs for each rule, even after an earlier slot was
        // redrawn.
        redrawn = drawpart(r.slot, r.x, word, r.kind, r.y) || redrawn;
    }
    if (dev.typ == 38 || dev.typ == 48 || dev.typ == 50) {
        const std::uint16_t word = partword(status, 0);
        const bool changed = word != m_dialword;
        m_dialword = word;
        QPoint end;
        // The needle goes over the picture just painted into slot 0, so this must follow the loop.
        // A position above 15 leaves the dial without a needle.
        if ((changed || redrawn) && gfx::dialpoint(word & 0x7F, end)) {
            QPainter g(&m_layer0[0]);
            g.setPen(QPen(QColor(0, 255, 0), 2, Qt::SolidLine, Qt::RoundCap));
            g.drawLine(gfx::DialCentre, end);
            m_changed[0] = true;
        }
    }
}

// ---------------------------------------------------------------- texts

GfxStatusCells statuscells(std::uint8_t zonestate, const qzdevice& dev, const qzstatus& status) {
    // Type 4 gets the zone's texts and types above 5 the device's status and error texts. For the
    // remaining types no cell is set and the grid keeps what it shows; row 0 is left alone in each
    // case.
    GfxStatusCells cells;
    if (dev.typ == 4) {
        std::uint32_t colour = TLanguage::clWhite;
        GfxCell& state = cells[0][1];
        state.text = TLanguage::zonestatetext(zonestate, colour);
        state.top = state.bottom = colour;
        state.set = true;
        GfxCell& mode = cells[0][2];
        mode.text = TLanguage::zonemodetext(status) + QStringLiteral(" ") + text(827) + QStringLiteral(" ") +
                    (recbyte(status, 75) != 0 ? QStringLiteral("1") : QStringLiteral("0"));
        mode.set = true;
        // Row r shows bit 8 - r, here and in the device branch: row 1 tests 0x80 and row 8 tests
        // 0x01.
        for (int r = 1; r <= 8; ++r) {
            GfxCell& c = cells[1][std::size_t(r)];
            c.text = TLanguage::zoneflagtext(status, std::uint8_t(1u << (8 - r)), colour);
            c.top = c.bottom = colour;
            c.set = true;
        }
    } else if (dev.typ > 5) {
        for (int r = 1; r <= 8; ++r) {
            const auto mask = std::uint8_t(1u << (8 - r));
            GfxCell& st = cells[0][std::size_t(r)];
            st.set = TLanguage::devstatustext(status, mask, st.text, st.top, st.bottom);
            GfxCell& er = cells[1][std::size_t(r)];
            er.set = TLanguage::deverrortext(status, mask, er.text, er.top, er.bottom);
        }
    }
    return cells;
}

std::vector<GfxPartRow> partrows(const qzdevice& dev, const qzstatus& status) {
    std::vector<GfxPartRow> rows;
    const gfx::PartMask m = gfx::partmask(dev);
    for (int p = 0; p < 16; ++p) {
        if (!(m.mask & (1u << p))) continue;
        // A word of 0x0285 reads as position 5, put in parentheses because bit 7 is set, with
        // flags "02".
        const std::uint16_t w = partword(status, p);
        const QString pos = QString::number(w & 0x7F);
        const auto flags = std::uint8_t(w >> 8);
        GfxPartRow row;
        row.cells[0] = QString::number(p);
        row.cells[1] = (w & 0x80) ? QStringLiteral("(") + pos + QStringLiteral(")") : QStringLiteral(" ") + pos;
        row.cells[2] = QStringLiteral("%1").arg(flags, 2, 16, QLatin1Char('0')).toUpper();
        row.cells[3] = TLanguage::partflagtext(flags, row.top, row.bottom);
        rows.push_back(row);
    }
    return rows;
}

std::array<GfxSlotRow, 32> slotrows(const qzstatus& status, const TSetup* setup) {
    std::array<GfxSlotRow, 32> rows{};
    for (int s = 0; s < 32; ++s) {
        GfxSlotRow& r = rows[std::size_t(s)];
        // The tests below are negated so that a time that is not a number fails them too and its
        // row stays empty.
        const TDateTime t = status.placetime[s];
        // Also keeps a damaged record's time out of the date conversion.
        if (!(t > TQZFE::EarliestRecordTime) || !(t < 2958466.0)) continue;
        const std::uint32_t slot = status.carrier[s];
        const std::uint32_t dest = slot & 0xFFFFFF;
        r.filled = true;
        r.dest = hex(dest);
        r.name = setup ? setup->getdestname(dest) : QString();
        // The low 24 bits are the destination. With 0xFF in the top byte the texts are filled in,
        // but the row stays hidden and is not offered for cancelling.
        if ((slot >> 24) == 0xFF) {
            r.time = text(450);
        } else {
            r.time = datetimetostr(t);
            r.present = true;
            r.shown = true;
        }
    }
    return rows;
}

// Returns 64 bits so that -1 stays distinct from the destinations, which have their top bit set.
// Type 12 with devnr 0x0305 is zone 3, device 5: 0xFD000000 | 0x3000 | 5 = 0xFD003005.
std::int64_t headerdest(const qzdevice& dev) {
    const std::uint32_t zone = dev.devnr >> 8;
    if (dev.typ == 4) return 0xFC000000u | zone;
    if (dev.typ == 12 || dev.typ == 13) return 0xFD000000u | (zone << 12) | (dev.devnr & 0x7Fu);
    return -1;
}

GfxHeader header(const qzdevice& dev, const TSetup* setup) {
    GfxHeader h;
    user u;
    const std::int64_t dest = headerdest(dev);
    if (setup) u = dest >= 0 ? setup->getuserbydest(std::uint32_t(dest)) : setup->getuserbydev(dev.devnr);
    const QString name = TQZ3xBasic::meddevstring(dev);
    h.caption = text(420) + name;
    // With a u.dest of -1 there is no number to print, so the group title falls back to the device
    // name.
    const bool ownname = dev.typ == 4 || dev.typ == 12 || dev.typ == 13 || u.dest == -1;
    h.group = (ownname ? name : hex(std::uint32_t(u.dest))) + QStringLiteral(":  ") + u.name;
    h.label19 = text(785) + QStringLiteral(": ") + u.phone;
    h.label20 = text(786) + QStringLiteral(": ") + u.email;
    h.label21 = u.comment;
    return h;
}

bool GfxTransportList::list(TQZFE& fe, const TSetup* setup, int mode, std::uint16_t address, int gridrows) {
    // The grid needs more than ten rows, the list using rows 1 to 10. Starting over zeroes both
    // offsets, which keeps the early stop in the loop from triggering.
    const bool restart = gridrows <= Rows || mode != m_mode || address != m_device;
    if (restart) {
        for (Row& r : m_rows) r.fill(QStringLiteral(" "));
        m_newest = 0;
        m_oldest = 0;
    }
    const std::uint32_t prevnewest = m_newest;
    const std::uint32_t prevoldest = m_oldest;
    std::uint32_t oldest = prevoldest;
    m_filled = 0;
    m_reads = 0;
    m_mode = mode;
    m_device = address;
    transport rec{};
    const auto ok = [](int r) { return r == 0 || r == 7; };
    // If the newest record cannot be read, the rows and offsets stay as they are and m_filled is
    // 0.
    if (!ok(fe.readfahrt(rec, 4))) return restart;
    m_reads = 1;
    m_newest = rec.offset;
    for (int earlier = 0;;) {
        const std::uint32_t off = rec.offset;
        // Without a match so far, passing the previous newest record means the rows are still
        // right. Once a row was rewritten the ones below it have shifted, so the walk goes on to
        // the oldest listed record. With 5000 and 3000 from the last pass, it stops below 5000
        // without a match and below 3000 with one.
        if (off < prevoldest || (m_filled == 0 && off < prevnewest)) break;
        const bool sent = mode == Sent;
        if ((sent ? rec.lsdev : rec.ledev) == address && rec.result >= -1) {
            Row& row = m_rows[std::size_t(m_filled)];
            ++m_filled;
            const std::uint32_t dest = sent ? rec.dest1 : rec.origin;
            row[0] = QString::number(m_filled);
            row[2] = hex(dest);
            row[3] = setup ? setup->getdestname(dest) : QString();
            row[4] = datetimetostr(sent ? rec.regtime : rec.lasttime);
            oldest = off;
            if (m_filled == Rows) break;
        }
        // Bounds a refresh to 2003 records, the newest and 2002 before it, when the device has too
        // few transports to fill ten rows.
        if (earlier >= MaxEarlier) break;
        if (!ok(fe.readfahrt(rec, 1))) break;
        ++earlier;
        ++m_reads;
    }
    m_oldest = oldest;
    return restart;
}

// ---------------------------------------------------------------- commands

namespace gfx {

// Data beyond the record's data field is dropped and len is cut to match; unused bytes stay zero.
canmsg20 command(std::uint8_t zone, std::uint8_t dest, std::uint8_t cmd, std::initializer_list<std::uint8_t> data) {
    canmsg20 m;
    std::memset(&m, 0, sizeof m);
    m.zone = zone;
    m.sender = 0xFC;
    m.dest = dest;
    m.command = cmd;
    m.len = std::uint8_t(std::min<std::size_t>(data.size(), sizeof m.data));
    m.prio = 5;
    m.flags = 1;
    std::size_t i = 0;
    for (std::uint8_t b : data)
        if (i < sizeof m.data) m.data[i++] = b;
    m.time = 0;
    return m;
}

// The address holds the zone in its high byte and the device in its low byte: 0x0305 with slot 4
// goes to zone 3, destination 5, with data 11, 0, 1, 4.
canmsg20 slotcancel(std::uint16_t address, int slot) {
    return command(std::uint8_t(address >> 8), std::uint8_t(address), 70, {11, 0, 1, std::uint8_t(slot)});
}

// Goes to destination 0 of the zone and names the device in the data: 0x0305 switched on gives 0,
// 3, 5, 2.
canmsg20 maintenance(std::uint16_t address, bool on) {
    return command(std::uint8_t(address >> 8), 0, 92,
                   {0, std::uint8_t(address >> 8), std::uint8_t(address), std::uint8_t(on ? 2 : 0)});
}

// Only in zone states 0 and 4 does button 4 add its second record and button 5 send at all;
// buttons 1 to 3 depend on the zone alone. An empty result needs its own check by the caller,
// since queue returns true for an empty list when there is a front end.
std::vector<canmsg20> purgecommands(int button, std::uint16_t address, std::uint8_t zonestate) {
    const auto z = std::uint8_t(address >> 8);
    const auto d = std::uint8_t(address);
    const bool idle = zonestate == 0 || zonestate == 4;
    switch (button) {
    case 1: return {command(z, 0, 90, {z, 0, 0, 1, 255})};
    case 2: return {command(z, 0, 90, {z, 0, 0, 2, 255})};
    case 3: return {command(z, 0, 90, {z, 0, 1, 0, 255})};
    case 4: {
        std::vector<canmsg20> r{command(z, 0, 93, {10, 133, d, 255})};
        if (idle) r.push_back(command(z, 0, 93, {31, d}));
        return r;
    }
    case 5:
        if (idle) return {command(z, d, 13, {1})};
        return {};
    default: return {};
    }
}

bool queue(TQZFE* fe, const std::vector<canmsg20>& records) {
    if (!fe) return false;
    bool all = true;
    // The write comes before the test of all, so one failure does not keep the later records from
    // being queued.
    for (const canmsg20& r : records) all = fe->writesendcan(r, true) == 0 && all;
    return all;
}

}  // namespace gfx

}  // namespace kavlo::history
