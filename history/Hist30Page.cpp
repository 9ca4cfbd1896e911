/*
 * Turns one transport record into the texts and colours of a grid row, and works out the anchor of
 * a page navigation and the number of rows that fit. renderrecord fills the cells first, then
 * takes the colours from rowcolours and last appends the remarks of statustext to column 28. The
 * small helpers above them read the pointers of the RenderContext and fall back to a plainer text
 * where one is null. HistDeviceTable supplies the device names and has to be loaded from the setup
 * before it knows any address.
 */
#include "history/Hist30Page.h"

#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "package/QZ3xBasicTimeText.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

namespace {

// A prefix before decimal numbers, built in one piece: an export draws millions of rows of them.
QString prefixed(QStringView prefix, unsigned a, QStringView middle = {}, int b = -1) {
    // A negative b means there is no second number, and then middle is dropped too. With "S:", 2,
    // " R:" and 1 the result is "S:2 R:1".
    if (b < 0) return decimaltext(a, prefix);
    QString s;
    s.reserve(prefix.size() + middle.size() + 40);
    s.append(prefix);
    appenddecimal(s, a);
    s.append(middle);
    appenddecimal(s, unsigned(b));
    return s;
}

const QColor kWhite(255, 255, 255);

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

// Column 7 / 20: the device of a local address.
QString devicecell(std::uint16_t address, const RenderContext& ctx) {
    const std::uint8_t low = address & 0xFF;
    // A low byte of 255 means no device, so it is answered before the table is asked.
    if (low == 255) return QStringLiteral("---");
    // Static because d is a reference that may bind to it. All zero, it gives the same answer as
    // an address that the table does not hold.
    static const qzdevice none{};
    const qzdevice& d = ctx.devices ? ctx.devices->entry(address) : none;
    return TQZ3xBasic::shortdevstring(low, d.typ, d.oben != 0);
}

// Column 8 / 21: the station of an address.
QString stationcell(std::uint16_t address, const RenderContext& ctx) {
    const int zone = address >> 8;
    const int low = address & 0xFF;
    // The table comes first, so even a low byte of 255 shows its device if one is listed.
    // Otherwise the address is split: 0x0285 is zone 2 with low byte 133, and 133 & 127 gives "Z2
    // S5".
    if (ctx.devices && ctx.devices->has(address)) return TQZ3xBasic::meddevstring(ctx.devices->entry(address));
    if (low == 255) return prefixed(u"Z", unsigned(zone)) + QStringLiteral(" ---");
    return prefixed(u"Z", unsigned(zone), u" S", low & 127);
}

QString destname(std::uint32_t dest, const RenderContext& ctx) {
    // Without a setup the number itself is shown in hexadecimal after a "#".
    return ctx.setup ? ctx.setup->getdestname(dest) : hextext(dest, 0, u"#");
}

QString timetext(TDateTime t, const RenderContext& ctx) {
    if (ctx.basic && ctx.times) return ctx.basic->zeitstr(t, ctx.now, *ctx.times);
    if (ctx.basic) return ctx.basic->zeitstr(t);
    TQZ3xBasic b;
    return b.zeitstr(t);
}

bool carrierclash(const transport& r) {
    // Ids that differ count only when both are usable: all ones on either side, or zero in cid1,
    // rules a clash out.
    return r.cid0 != r.cid1 && r.cid1 != 0 && r.cid0 != 0xFFFFFFFFu && r.cid1 != 0xFFFFFFFFu;
}

TDateTime referencetime(const transport& r, const RenderContext& ctx) {
    // Only a closed record that also has bit 0x4000 is measured up to its last time. Any other is
    // measured against now, so its age grows with each rendering.
    if ((r.flags & fahrtflag::Closed) && (r.flags & 0x4000)) return r.lasttime;
    return ctx.now;
}

bool overtime(const transport& r, const RenderContext& ctx) {
    if (ctx.trtimeerror == 0 || ctx.tradefair) return false;
    // Times count in days, so minutes are divided by 1440: a limit of 30 becomes about 0.0208. A
    // limit of 0 has already switched the check off.
    const double limit = ctx.trtimeerror / 1440.0;
    return referencetime(r, ctx) - r.starttime > limit && r.result < 0 &&
           !(r.flags & (fahrtflag::ClosedByZone | fahrtflag::ClosedByEnd | fahrtflag::ManConfirm));
}

}  // namespace

// The index has one slot for each 16-bit address and starts at 0, so every lookup before load
// lands on the blank entry 0.
HistDeviceTable::HistDeviceTable() : m_dev(Entries), m_index(65536, 0) {
    std::memset(m_dev.data(), 0, sizeof(qzdevice) * m_dev.size());
}

void HistDeviceTable::load(TQZFE& fe) {
    // Clearing first allows a second load. The vector keeps its size, so a reference from entry()
    // stays valid but may then show another device.
    std::memset(m_dev.data(), 0, sizeof(qzdevice) * m_dev.size());
    std::fill(m_index.begin(), m_index.end(), 0);
    m_count = 0;
    for (int j = 1; j <= 65535; ++j) {
        const QString section = fe.readdeviceindex(j);
        if (section == QLatin1String("End")) break;
        // Diverters are type 10 to 19 and stations 20 and above; CC and zone sections are 3 and 4.
        if (fe.readdevicetyp(section) < 10) continue;
        // Entry 0 stays reserved, which leaves 1023 places. Devices beyond that are skipped and
        // behave like unknown addresses.
        if (m_count >= Entries - 1) continue;
        const qzdevice d = fe.readdevice(section);
        ++m_count;
        m_dev[std::size_t(m_count)] = d;
        // If two sections carry the same address, the later one wins the lookup; the earlier keeps
        // its place and still counts.
        m_index[d.devnr] = std::uint16_t(m_count);
    }
}

QString columntitle(int c) {
    static const int numbers[DrawnColumns] = {110, 111, 119, 0,   0,   114, 116, 130, 131, 134, 136, 0,   132,
                                              116, 217, 116, 115, 116, 133, 116, 130, 131, 135, 137, 0,   124,
                                              122, 123, 125, 139, 170, 171, 172, 173, 174, 175, 880};
    if (c < 0 || c >= DrawnColumns || numbers[c] == 0) return QString();
    return TLanguage::gettext(std::uint16_t(numbers[c]));
}

int defaultcolumnwidth(int c) {
    // The carrier id columns (9, 22) hold eight hexadecimal digits.
    static const int widths[DrawnColumns] = {60, 40, 70, 20, 20, 60,  150, 55,  55,  70,  55,  25, 60,
                                             130, 60, 130, 60, 130, 60, 130, 55,  55,  70,  55,  10, 115,
                                             115, 115, 150, 70, 60,  45, 55, 30, 35, 45, 45};
    return c >= 0 && c < DrawnColumns ? widths[c] : 0;
}

// Reads cells 16 and 18 of the row, so those must be filled before the call. The remarks add up,
// each with two leading spaces.
QString statustext(const transport& r, const HistRow& row, const RenderContext& ctx) {
    QString s;
    auto remark = [&s](int n) {
        s += QLatin1String("  ");
        s += TLanguage::gettext(std::uint16_t(n));
    };
    if (r.flags & fahrtflag::Closed) {
        if (r.flags & fahrtflag::ManConfirm) remark(918);
        if ((r.flags & fahrtflag::ClosedByEnd) && (r.result == -2 || r.result == 68)) remark(295);
        if (r.flags & fahrtflag::Arrived)
            remark(197);
        else if (r.result != -2)
            remark(199);
        if (r.flags & fahrtflag::ClosedByZone) remark(156);
        // These are the texts of dest2 and dest3; rowcolours makes the same comparison on the
        // numbers.
        if (row.cells[16] != row.cells[18]) remark(151);
        if (carrierclash(r)) remark(276);
    }
    // Stands outside the closed branch because a job that is still open can be over its time too.
    if (overtime(r, ctx))
        s += QStringLiteral("  ") + TLanguage::gettext(277) + u' ' + QString::number(ctx.trtimeerror) + u' ' +
             TLanguage::gettext(278);
    return s;
}

void rowcolours(const transport& r, HistRow& row, const RenderContext& ctx) {
    QColor rowcolour = kWhite;
    row.highlight = false;
    if (ctx.pagegrid && ctx.currenttan == r.tan) {
        row.highlight = true;
        rowcolour = (r.flags & fahrtflag::Arrived) ? rgb(255, 176, 128) : rgb(255, 255, 128);
    }
    // Every column starts with the row colour, which carries the highlight; the rules below then
    // overwrite single cells.
    for (CellLook& l : row.looks) l = {rowcolour, rowcolour};
    // Set once column 28 shows a red state, so that the overtime rule at the end leaves that cell
    // alone.
    bool mark = false;
    auto set = [&row](int c, QColor a, QColor b) { row.looks[std::size_t(c)] = {a, b}; };
    if (r.flags & fahrtflag::Closed) {
        if (r.flags & fahrtflag::Arrived)
            set(28, rgb(0, 176, 0), rgb(0, 255, 0));
        else if (r.result >= -1)
            set(28, rgb(96, 255, 96), kWhite);
        // The order of these calls decides column 28, as the last one wins: a result of 0 or more
        // replaces the green of an arrival, and a closing by zone replaces both.
        if (r.result >= 0) set(28, rgb(255, 192, 0), rgb(255, 255, 0));
        if (r.flags & fahrtflag::ClosedByZone) {
            set(28, rgb(255, 0, 0), rgb(255, 255, 0));
            mark = true;
        }
        if (r.dest2 == r.dest3) {
            set(18, rowcolour, rowcolour);
            set(19, rowcolour, rowcolour);
        } else {
            for (int c : {28, 18, 19}) set(c, rgb(208, 0, 0), rgb(255, 0, 0));
            mark = true;
        }
        if (carrierclash(r)) {
            for (int c : {28, 9, 22}) set(c, rgb(208, 0, 0), rgb(255, 0, 0));
            mark = true;
        } else {
            set(9, rowcolour, rowcolour);
            set(22, rowcolour, rowcolour);
        }
    } else {
        set(28, rgb(0, 255, 255), kWhite);
    }
    if (overtime(r, ctx)) {
        for (int c : {25, 26, 27}) set(c, rgb(208, 0, 0), rgb(255, 0, 0));
        // Only the lower half turns yellow, so the upper half still shows the state.
        if (!mark) row.looks[28].bottom = rgb(255, 255, 0);
    }
    // Two priorities share one byte: 0x21 means 2 in the high half and 1 in the low half. Either
    // one above 1 colours the cell.
    if ((r.srprio >> 4) > 1 || (r.srprio & 0x0F) > 1) set(31, rgb(0, 176, 0), rgb(0, 255, 0));
}

// Columns 4, 11 and 24 stay empty here, as do 37 to 40.
HistRow renderrecord(const transport& r, const RenderContext& ctx) {
    HistRow row;
    auto& c = row.cells;
    c[0] = decimaltext(recordnumber(r.offset));
    c[1] = prefixed(u"Z", r.lsdev >> 8);
    c[2] = hextext(r.tan, 8);
    c[3] = decimaltext(r.count);
    c[5] = hextext(r.origin);
    c[6] = destname(r.origin, ctx);
    c[7] = devicecell(r.lsdev, ctx);
    c[8] = stationcell(r.gsdev, ctx);
    c[9] = hextext(r.cid0, 4);
    c[10] = hextext(r.uidsend, 4);
    c[12] = hextext(r.dest1);
    c[13] = destname(r.dest1, ctx);
    c[14] = hextext(r.dest1m);
    c[15] = destname(r.dest1m, ctx);
    c[16] = hextext(r.dest2);
    c[17] = destname(r.dest2, ctx);
    c[18] = hextext(r.dest3);
    c[19] = destname(r.dest3, ctx);
    c[20] = devicecell(r.ledev, ctx);
    c[21] = stationcell(r.gedev, ctx);
    c[22] = hextext(r.cid1, 4);
    c[23] = hextext(r.uidrec, 4);
    c[25] = timetext(r.starttime == 0 ? r.regtime : r.starttime, ctx);
    // A start time of zero is replaced by the registration time in this column.
    c[26] = timetext(r.regtime, ctx);
    c[27] = timetext(r.lasttime, ctx);
    c[28] = TLanguage::resulttext(r.result);
    c[29] = prefixed(u"S", r.errdev & 127);
    c[30] = decimaltext(r.backreason);
    c[31] = prefixed(u"S:", r.srprio >> 4, u" R:", r.srprio & 0x0F);
    c[32] = decimaltext(r.srspeed);
    c[33] = decimaltext(r.lsslotv);
    c[34] = decimaltext(r.runstat);
    c[35] = decimaltext(r.ststat);
    c[36] = TLanguage::jobstatustext(r.fahrttyp);
    rowcolours(r, row, ctx);
    // Comes last because statustext needs the finished cells and column 28 must already hold the
    // result text.
    c[28] += statustext(r, row, ctx);
    return row;
}

NavRequest navrequest(int kind, bool forward, std::uint32_t position, const std::uint32_t* rowpos, int n,
                      int current) {
    NavRequest q;
    // Rows count from 1, and a position of 0 marks an empty row. Indexes outside 1 to n read as
    // empty too.
    auto at = [&](int r) -> std::uint32_t { return r >= 1 && r <= n ? rowpos[r] : 0; };
    switch (kind) {
    case 0: {
        // Looks upwards from the last row but one for a filled row: with n = 5 and rows 1 to 3
        // filled, the anchor is row 3.
        int r = n - 1;
        while (r > 1 && at(r) == 0) --r;
        q.anchor = at(r);
        break;
    }
    case 1:
        // A full page anchors on its second row and so moves on by one; a page with an empty last
        // row anchors on its first.
        q.anchor = at(n) == 0 ? at(1) : at(2);
        q.forward = true;
        break;
    case 2:
        q.anchor = at(1);
        break;
    case 3:
        q.anchor = at(n) == 0 ? at(1) : at(n);
        q.forward = true;
        break;
    case 4:
        q.anchor = position;
        q.forward = forward;
        break;
    case 5:
        q.anchor = position;
        // The slot is one byte and rows start at 1, so 300 becomes 255 and does not wrap to 44.
        q.startslot = std::uint8_t(std::clamp(current, 1, 255));
        break;
    default:
        // An unknown kind leaves valid false, and the caller has to check that before using the
        // anchor.
        return q;
    }
    q.valid = true;
    return q;
}

int fitrowcount(int clientheight, int titleheight, int rowheight) {
    // A height of 500 with a title of 20 and rows of 20 shows 24 rows, and the title makes it 25.
    // A row height of 0 must not reach the division.
    const int visible = rowheight > 0 ? (clientheight - titleheight) / rowheight : 0;
    return std::min(visible > 0 ? visible + 1 : 2, MaxGridRows);
}

}  // namespace kavlo::history
