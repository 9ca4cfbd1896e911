/*
 * Turns display events into lines of text and gathers them into two listings. A transport's
 * listing starts at its registering event and reads forward, while a zone's starts at the newest
 * event and reads back; both pass each event that concerns them through eventtext(). That method
 * remembers the last type 7 value of every zone, so its result depends on the calls before it
 * unless the caller asks for a fresh start. An empty text means there is nothing to show, and the
 * listings leave such events out.
 */
#include "history/Hist30Events.h"

#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

namespace {

// Pads with zeros but cuts nothing off: 0x1A with 8 digits gives 0000001A, 0x1234 with 2 digits
// stays 1234.
QString hex(std::uint32_t v, int digits) { return QString::number(v, 16).toUpper().rightJustified(digits, u'0'); }
QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

}  // namespace

HistEvents::HistEvents() = default;

QString HistEvents::eventtext(const eventdata& ev, bool longdetails, bool first) {
    const std::uint8_t zone = ev.address >> 8;
    const std::uint8_t dev = ev.address & 0xFF;
    std::int32_t& m = m_zonestate[zone];
    // 255 stands for no known state, so the next type 7 event shows even if its value equals the
    // one remembered from an earlier listing.
    if (first) m = 255;
    const QString devname = TQZ3xBasic::shortdevstring(dev, 255, false);
    const std::uint32_t v1 = std::uint32_t(ev.value1);
    const std::uint32_t v2 = std::uint32_t(ev.value2);
    bool timed = true;
    QString s;
    switch (ev.type) {
    case 3: s = text(201); break;
    // The close event of every transport, arrived or not; the grid's remark of a closed transport
    // that did not arrive is the same word.
    case 4: s = text(199) + QStringLiteral("  TAN=") + hex(v1, 8); break;
    // Device, letter of the single set bit, count above 1, then a suffix chosen by the bits above
    // the low byte. Device 5 with value1 4 and value2 0x0803 gives "S5C#3   (U)".
    case 5: {
        if (dev < 0x80)
            s = QStringLiteral("S%1").arg(dev);
        else if (dev < 0xF0)
            s = QStringLiteral("W%1").arg(dev & 0x7F);
        else
            s = QStringLiteral("D%1").arg(dev);
        static const char letters[] = "ABCDEFGH";
        int bit = -1;
        for (int b = 0; b < 8; ++b)
            if (v1 == (1u << b)) bit = b;
        if (bit >= 0) {
            s += QLatin1Char(letters[bit]);
        } else {
            // With no bit or several bits set there is no letter, so device and time are dropped;
            // a count or suffix can still follow.
            s.clear();
            timed = false;
        }
        if ((v2 & 0xFF) > 1) s += u'#' + QString::number(v2 & 0xFF);
        if (timed) s += QStringLiteral("   ");
        switch (v2 >> 8) {
        case 4: s += QStringLiteral("(GU)"); break;
        case 8: s += QStringLiteral("(U)"); break;
        case 12: s += QStringLiteral("(GU+U)"); break;
        case 16: s += QStringLiteral("(B-Err)"); break;
        default: break;
        }
        break;
    }
    case 6:
        s = text(202) + u'-' + QString::number(ev.value1) + QStringLiteral(": ") +
            TLanguage::resulttext(std::int16_t(v1 & 0xFFFF));
        if (ev.value2 != 0) s += QStringLiteral("  - TAN: ") + hex(v2, 8);
        break;
    case 7: {
        const std::int32_t v = ev.value1;
        // Only a change of the zone's value gives text; a repeat stays empty and untimed, and so
        // drops out of the listing.
        if (v != m) {
            if (v == 0)
                s = QStringLiteral("/   ");
            else if (v == 1)
                s = text(195) + QStringLiteral("    ");
            else if (v == 2)
                s = text(196) + QStringLiteral("    ");
            else if (v & 0x80)
                s = QStringLiteral("<-> ");
            else
                s = QStringLiteral("?   ");
        } else if (!first) {
            timed = false;
        }
        m = v;
        break;
    }
    case 8: s = text(203); break;
    case 10: s = text(1094) + QStringLiteral(": Z") + QString::number(zone) + u' ' + devname; break;
    case 14: s = QStringLiteral("TAN=") + hex(v1, 8); break;
    case 16: s = text(200); break;
    case 18: s = text(197) + QStringLiteral("  TAN=") + hex(v1, 8); break;
    case 21: s = text(1095) + QStringLiteral(": #") + hex(v1, 2); break;
    case 31: {
        const std::uint16_t v = v1 & 0xFFFF;
        int head = 1070;
        QString list;
        bool one = false;
        // The loop stops at the second set bit: value 5 gives heading 1071 with the word of bit 0
        // alone, while a single bit keeps heading 1070.
        for (int b = 0; b < 16; ++b) {
            if (!(v & (1u << b))) continue;
            if (one) {
                head = 1071;
                break;
            }
            one = true;
            static const int words[16] = {1072, 1073, 1089, 1089, 1074, 1075, 1076, 1077,
                                          1078, 1079, 1080, 1081, 1089, 1089, 1089, 1089};
            list = text(words[b]);
        }
        s = text(head) + u' ' + list;
        break;
    }
    case 32: {
        const std::uint8_t b1 = (v2 >> 8) & 0xFF;
        // The mask leaves out bits 0 and 6, so an event with only these set gives no text. The top
        // byte is shown signed: value2 0xFE000200 prints 0x02 and -2.
        if (b1 & 0xBE) {
            s = text(1090) + QStringLiteral(": ") + devname + u' ' + text(1091) + QStringLiteral(" #") +
                QString::number(ev.value1) + u' ' + text(1092) + QStringLiteral(": 0x") + hex(b1, 2) + u' ' +
                text(1093) + QStringLiteral(": ") + QString::number(std::int8_t(v2 >> 24));
        } else {
            timed = false;
        }
        break;
    }
    default: timed = false; break;
    }
    // The time goes in front only of timed events; otherwise an event without text would no longer
    // be empty and the listings would show it.
    if (timed && longdetails) s = timetostr(ev.time) + QStringLiteral("->") + s;
    return s;
}

bool HistEvents::transportlisting(const transport& rec, bool longdetails, TQZFE& fe, TQZ3xBasic& basic,
                                  QStringList& lines) {
    m_reads = 0;
    // This test comes before lines.clear(), so a refused record leaves the caller's lines
    // untouched.
    if (rec.regtime < 1.0 || rec.lasttime < 1.0) return false;
    const TDateTime start = rec.starttime < 1.0 ? rec.regtime : rec.starttime;
    const std::uint8_t zone = rec.lsdev >> 8;
    eventdata ev{};
    std::int32_t recno = std::int32_t(rec.eventno);
    const bool firstread = fe.readevent(ev, 2, QString(), rec.regtime, recno) == 0;
    m_reads = 1;

    lines.clear();
    lines << text(111) + u' ' + QString::number(zone);
    lines << text(110) + QStringLiteral(": ") + QString::number(rec.offset / TQZ3xFahrt::RecordSize + 1) +
                 QStringLiteral("   ") + text(119) + QStringLiteral(": ") + hex(rec.tan, 8);
    lines << text(114) + QStringLiteral(": ") + QString::number(rec.origin, 16).toUpper() + QStringLiteral("   ") +
                 text(115) + QStringLiteral(": ") + QString::number(rec.dest3, 16).toUpper();
    lines << QStringLiteral(" ");
    lines << text(124) + QStringLiteral(": ") + basic.zeitstr(start);
    lines << text(122) + QStringLiteral(": ") + basic.zeitstr(rec.regtime);
    lines << text(123) + QStringLiteral(": ") + basic.zeitstr(rec.lasttime);
    lines << text(138) + QStringLiteral(": ") + timetostr(rec.lasttime - start);
    lines << QString();
    // Without the registering event the heading lines alone are the listing, and that still counts
    // as success.
    if (!firstread) return true;

    // 0.00002 of a day is about 1.7 seconds, which lets in events stamped just after the
    // transport's last time.
    const TDateTime end = rec.lasttime + 0.00002;
    // Zone 37 also lists the type 10 events of zone 30. For zones below 10 this is 0, which turns
    // the extra zone off.
    const int tens = zone / 10 * 10;
    QString pending;
    bool first = true;
    for (;;) {
        const std::uint8_t evzone = ev.address >> 8;
        if (evzone == zone) {
            const QString t = eventtext(ev, longdetails, first);
            first = false;
            if (!t.isEmpty()) {
                if (ev.type == 5 || ev.type == 7) {
                    // Texts of types 5 and 7 share one line. A nonzero type 7 value begins a new
                    // line, while 0 is appended to the running one: values 1, a type 5 event and 0
                    // end up side by side.
                    if (ev.type == 7 && ev.value1 != 0 && !pending.isEmpty()) {
                        lines << pending;
                        pending.clear();
                    }
                    pending += t;
                } else {
                    // The gathered line goes out first, so that the lines stay in the order of the
                    // events.
                    if (!pending.isEmpty()) lines << pending;
                    lines << t;
                    pending.clear();
                }
            }
        } else if (ev.type == 10 && tens != 0 && evzone == tens) {
            const QString t = eventtext(ev, longdetails, first);
            if (!pending.isEmpty()) lines << pending;
            lines << t;
            pending.clear();
        }
        if (fe.readevent(ev, 3, QString(), 0.0, recno) != 0) break;
        ++m_reads;
        if (ev.time > end && (rec.flags & 0x3)) break;
        // The nine heading lines count too, and the gathered line is still added after the loop,
        // so a listing can end slightly above the limit.
        if (lines.size() > MaxLines) break;
        // An unfinished transport lists on to the newest event: a bound keeps the tick short.
        if (m_reads >= MaxReads) break;
    }
    lines << pending;
    return true;
}

// On failure the lines hold just the zone heading.
bool HistEvents::zonelisting(std::uint8_t zone, TQZFE& fe, QStringList& lines) {
    m_reads = 0;
    lines.clear();
    lines << text(111) + u' ' + QString::number(zone);
    eventdata ev{};
    std::int32_t recno = 0;
    if (fe.readevent(ev, 4, QString(), 0.0, recno) != 0) return false;
    m_reads = 1;
    lines << datetimetostr(ev.time);
    lines << QString();
    // The day is counted back from the newest event of any zone, not from the present time.
    const TDateTime limit = ev.time - 1.0;
    int count = 0;
    for (;;) {
        if ((ev.address >> 8) == zone) {
            // Reading runs backwards, so a remembered state would be that of a later event;
            // starting fresh each time lists every type 7 event on its own.
            const QString t = eventtext(ev, true, true);
            if (!t.isEmpty()) {
                lines << t;
                ++count;
            }
        }
        if (fe.readevent(ev, 1, QString(), 0.0, recno) != 0) break;
        ++m_reads;
        if (ev.time < limit || count > MaxZoneLines || m_reads >= MaxReads) break;
    }
    return true;
}

}  // namespace kavlo::history
