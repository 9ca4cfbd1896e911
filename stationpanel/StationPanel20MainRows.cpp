/*
 * Translates a transport record into the texts, images, colours and buttons of one grid row, and a
 * click on one of the buttons into a CAN command. Nothing is kept between calls: what the record
 * lacks, such as names, the present time and device status, comes in through the RowContext. The
 * flags and the result code decide nearly everything, and the order of the tests sets which state
 * wins when several apply. A row's buttons and its commands are decided separately, so a change to
 * one usually needs a look at the other.
 */
#include "stationpanel/StationPanel20MainRows.h"

#include <cmath>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "stationpanel/QZPanelFlags.h"

namespace kavlo::panel {

namespace {

using namespace flags;

// The digits are a minimum width: 0x1A2B with 8 digits gives "00001A2B", while a longer number is
// not cut.
QString hex(std::uint32_t v, int digits = 0) {
    return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
}

// Writes the highest byte first whatever the machine's own byte order: 0x12345678 becomes 12 34 56
// 78.
void putbigendian(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

QString twodigits(long long v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Codes 65 to 90 are shown as their ASCII letter, so 68 gives "!D!" and 5 gives "Err-5". All
// negative results read "OK", which matches errorcell in makerow.
QString PanelRows::errortext(const transport& rec) {
    const int e = rec.result;
    if (e < 0) return QStringLiteral("OK");
    if (e >= 65 && e <= 90) return QLatin1Char('!') + QChar(e) + QLatin1Char('!');
    return QStringLiteral("Err-") + QString::number(e);
}

int PanelRows::typeicon(std::uint8_t status) {
    switch (status) {
        case 16: return 1;
        case 17: return 2;
        case 18: return 3;
        case 19: return 4;
        case 20: return 10;
        case 129: return 5;
        case 130: return 6;
        case 131: return 7;
        case 132: return 8;
        case 134: return 9;
        default: return 0;
    }
}

// Later tests override earlier ones: arrival replaces the open or closed image, and confirmation
// replaces both. Confirmation changes the image alone, so a confirmed arrival with differing dest2
// and dest3 shows image 7 and keeps its orange cell.
int PanelRows::statusicon(const transport& rec, bool& orange) {
    orange = false;
    const std::uint16_t f = rec.flags;
    // These two results return at once, so neither arrival nor confirmation can change their
    // image.
    if (rec.result == -2) return (f & kCancelled) ? 1 : 0;
    if (rec.result == 68 && (f & kCancelled)) return 1;
    int image = 0;
    if (!(f & kClosed)) {
        image = 2;
    } else if (f & kClosedByZone) {
        image = 6;
        orange = true;
    } else {
        image = (f & kCancelled) ? 1 : 3;
    }
    if (f & kArrived) {
        if (rec.dest2 != rec.dest3) {
            image = 5;
            orange = true;
        } else {
            image = 4;
        }
    }
    if (f & kConfirmed) image = 7;
    return image;
}

// Counts calendar days, not 24-hour spans: a start at 45000.9 and a time of 45001.1 lie 4.8 hours
// apart but give "(+1) ".
QString PanelRows::relativetime(TDateTime t, TDateTime start) {
    const long long d = static_cast<long long>(std::trunc(t)) - static_cast<long long>(std::trunc(start));
    if (d == 0) return timetostr(t);
    if (d >= 2) return datetimetostr(t);
    return QStringLiteral("(+") + QString::number(d) + QStringLiteral(") ") + timetostr(t);
}

// The sign is dropped and a value that is not finite gives an empty text. Half an hour reads
// "30:00", 0.0625 of a day "01h:30min" and 1.25 days "1d06h:00min".
QString PanelRows::durationtext(TDateTime d) {
    if (!std::isfinite(d)) return QString();
    const double a = std::fabs(d);
    const auto days = static_cast<long long>(std::trunc(a));
    // The time of day of the value, to the millisecond, as the date-time formatting takes it.
    const auto ms = static_cast<long long>(std::llround((a - double(days)) * 86400000.0));
    const long long secs = ms / 1000;
    const long long h = (secs / 3600) % 24, n = (secs / 60) % 60, s = secs % 60;
    if (a < 1.0 / 24.0) return twodigits(n) + QLatin1Char(':') + twodigits(s);
    const QString hm = twodigits(h) + QStringLiteral("h:") + twodigits(n) + QStringLiteral("min");
    if (a > 1.0) return QString::number(days) + QLatin1Char('d') + hm;
    return hm;
}

// Minutes do not roll over into hours: 125 seconds give "02:05" and 6000 give "100:00".
QString PanelRows::countdowntext(std::uint16_t seconds) {
    return twodigits(seconds / 60) + QLatin1Char(':') + twodigits(seconds % 60);
}

// True makes makerow withhold the "X" of a result 68. Whatever prevents the reading of the status
// answers false and so leaves the button in place.
bool PanelRows::statuslater(const transport& rec, const RowContext& ctx) {
    if (!ctx.readstatus) return false;
    // The record keeps 32 time stamps: a number beyond them counts as an unreadable record.
    if (rec.lsslotv >= 32) return false;
    // The index is the key by which readstatus finds the record, so it must be set before the
    // call.
    qzstatus st{};
    st.index = rec.lsdev;
    if (ctx.readstatus(st) != 0 || st.written == 0) return false;
    return st.placetime[rec.lsslotv] > rec.starttime + 0.00005;
}

RowCells PanelRows::makerow(const transport& rec, const RowContext& ctx) {
    RowCells r;
    auto& t = r.text;
    const auto name = [&ctx](std::uint32_t n) { return ctx.destname ? ctx.destname(n) : QString(); };
    t[0] = QString::number(rec.offset / TQZ3xFahrt::RecordSize);
    t[1] = hex(rec.tan, 8);
    t[2] = QLatin1Char(' ') + hex(rec.origin);
    t[3] = name(rec.origin);
    t[4] = QLatin1Char(' ') + hex(rec.dest1);
    t[5] = name(rec.dest1);
    t[6] = QLatin1Char(' ') + hex(rec.dest2);
    t[7] = name(rec.dest2);
    t[8] = QLatin1Char(' ') + hex(rec.dest3);
    t[9] = name(rec.dest3);
    t[10] = hex(rec.cid0, 4);
    t[11] = hex(rec.cid1, 4);
    t[12] = QLatin1Char(' ') + hex(rec.uidsend, 4);
    t[13] = QLatin1Char(' ') + hex(rec.uidrec, 4);
    t[14] = datetimetostr(rec.starttime);
    t[15] = relativetime(rec.regtime, rec.starttime);
    t[16] = relativetime(rec.lasttime, rec.starttime);
    t[17] = errortext(rec);
    t[19] = QString::number(rec.srprio);
    r.typeimage = typeicon(rec.fahrttyp);
    t[21] = QString::number(rec.backreason);

    const std::uint16_t f = rec.flags;
    // The open state is tested first, so an arrival flag alone does not turn a row green; the
    // record must be closed as well.
    if (!(f & kClosed)) {
        r.top = QColor(0x00, 0xFF, 0xFF);
        r.bottom = QColor(0xE0, 0xE0, 0xE0);
    } else if (f & kArrived) {
        r.top = QColor(0x00, 0xB0, 0x00);
        r.bottom = QColor(0x00, 0xFF, 0x00);
    } else if (rec.result <= -2) {
        r.top = r.bottom = QColor(0xFF, 0xFB, 0xF0);
    } else {
        r.top = QColor(0x60, 0xFF, 0x60);
        r.bottom = Qt::white;
    }
    r.errorcell = rec.result >= 0;
    r.statusimage = statusicon(rec, r.statusorange);

    // Column 22 is offered while a type 18 transport has not ended, the same condition rowcommand
    // checks on the click.
    r.button22 = rec.fahrttyp == 18 && !(f & kEnded);
    // The status lookup stands last in the condition, so a device record is read only for rows
    // that pass all the cheaper tests.
    r.button23 = (rec.result == -2 && !(f & kCancelled)) ||
                 (rec.result == 68 && !(f & kCancelled) && rec.lsdev == rec.gsdev &&
                  (f & (kClosed | kArrived)) == kClosed && !statuslater(rec, ctx));
    // Without the external confirmation an arrival counts as confirmed.
    std::uint16_t shown = f;
    if (!ctx.ExtConfirm && (shown & kArrived)) shown |= kConfirmed;
    r.button24 = !(shown & (kCancelled | kConfirmed));
    r.ticked = (shown & kManConfirm) != 0;
    if (rec.fahrttyp == 18) {
        // An ended transport has a fixed duration. A running one is measured against ctx.now,
        // which is why the refresh repaints such rows even when the record is unchanged.
        t[25] = durationtext((f & kEnded) ? rec.lasttime - rec.regtime : ctx.now - rec.regtime);
    }
    if (rec.tanvalue != 0 && !(f & kEnded)) t[26] = countdowntext(rec.tanvalue);
    return r;
}

// The command is cleared and partly filled before the column is checked, so its contents count
// only when the result is true.
bool PanelRows::rowcommand(const transport& rec, int column, canmsg20& cmd) {
    std::memset(&cmd, 0, sizeof cmd);
    cmd.sender = 0xFC;
    cmd.flags = 0x01;
    switch (column) {
        case 22:
            if (rec.fahrttyp != 18 || (rec.flags & kEnded)) return false;
            // The high byte of lsdev is the zone and the low byte the device: 0x0305 gives zone 3
            // and, in column 23, dest 5.
            cmd.zone = std::uint8_t(rec.lsdev >> 8);
            cmd.dest = 0;
            cmd.command = 29;
            // The length must match the bytes filled below: two fixed ones and the four of the
            // TAN.
            cmd.len = 6;
            cmd.prio = 5;
            cmd.data[0] = 0x80;
            cmd.data[1] = 0x02;
            putbigendian(cmd.data + 2, rec.tan);
            return true;
        case 23:
            // Refuses only an arrived record; the narrower conditions for showing the "X" are in
            // makerow.
            if (rec.flags & kArrived) return false;
            cmd.zone = std::uint8_t(rec.lsdev >> 8);
            cmd.dest = std::uint8_t(rec.lsdev);
            cmd.command = 70;
            cmd.len = 4;
            cmd.prio = 5;
            cmd.data[0] = 11;
            cmd.data[1] = 0;
            cmd.data[2] = 1;
            cmd.data[3] = rec.lsslotv;
            return true;
        case 24:
            if (rec.flags & kManConfirm) return false;
            cmd.zone = 0;
            cmd.dest = 0xFC;
            cmd.command = 155;
            // Two fixed bytes, four of the TAN and four of the record offset make up the 10.
            cmd.len = 10;
            cmd.prio = 10;
            cmd.data[0] = 0;
            cmd.data[1] = 1;
            putbigendian(cmd.data + 2, rec.tan);
            putbigendian(cmd.data + 6, rec.offset);
            return true;
        default:
            return false;
    }
}

}  // namespace kavlo::panel
