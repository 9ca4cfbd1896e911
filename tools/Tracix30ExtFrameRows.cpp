/*
 * Turns one message into a table of four text columns: five header rows, a row for each data byte
 * and an empty closing row. showframe drives it: it sizes the table, fills the header and raw
 * column, then picks a decoder by command; a decoder that declines leaves the bytes to a plain
 * dump. The message is borrowed through m_msg during that call, so the decoders and the row
 * writers that read bytes work just inside it. What a transport frame yields for tracing stays in
 * members, from which tracecommand later builds a command line.
 */
#include "tools/Tracix30ExtFrameRows.h"

#include <QLocale>
#include <cmath>

#include "package/QZ3xBasic.h"

namespace kavlo::tracix {

namespace {

QString hexn(std::uint32_t v, int width) { return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')).toUpper(); }
QString dec(std::int64_t v) { return QString::number(v); }
// Splits a byte into its two halves: 0x35 with "SP:" and " Prio:" gives "SP:3 Prio:5".
QString nibbles(std::uint8_t v, const char* hi, const char* lo) {
    return QLatin1String(hi) + dec(v >> 4) + QLatin1String(lo) + dec(v & 15);
}
QString zonedev(std::uint8_t zone, char kind, std::uint8_t dev) {
    return QStringLiteral("Z") + dec(zone) + u' ' + QLatin1Char(kind) + dec(dev);
}

}  // namespace

// The two bytes sit in a different place for each command, high byte first. For 14 the high byte
// is the low half of the receiver address: receiver 0x0512 with data[0] 0x34 gives 0x1234.
std::uint16_t frametrid(const canmsg3x& msg) {
    switch (msg.cmd) {
        case 14: return std::uint16_t((msg.receiver & 0xFF) << 8 | msg.data[0]);
        case 15: return std::uint16_t(msg.data[0] << 8 | msg.data[1]);
        case 115: return std::uint16_t(msg.data[2] << 8 | msg.data[3]);
        default: return 0;
    }
}

// Writes one decoded value at the row of its first byte and turns the other width - 1 rows into
// continuation rows. Column 3 is left alone, so the raw bytes stay beside the decoded text; rows
// from m_n on are skipped.
void FrameRows::field(int i, const QString& label, const QString& hex, const QString& dez, int width) {
    if (i >= m_n) return;
    framerow& r = row(i);
    r[0] = label;
    r[1] = hex;
    r[2] = dez;
    for (int k = 1; k < width; ++k) continuationrow(i + k);
}

void FrameRows::continuationrow(int i) {
    if (i >= m_n) return;
    framerow& r = row(i);
    r[0] = dec(i);
    r[1].clear();
    r[2].clear();
}

void FrameRows::plainrow(int i) {
    if (i >= m_n) return;
    framerow& r = row(i);
    r[0] = dec(i);
    r[1] = hexn(b(i), 2);
    r[2] = dec(b(i));
}

void FrameRows::dumpbytes(int from, int to) {
    for (int i = std::max(from, 0); i < std::min(to, m_n); ++i) plainrow(i);
}

void FrameRows::rawcolumn() {
    for (int i = 0; i < m_n; ++i) row(i)[3] = hexn(b(i), 2);
    for (QString& c : row(m_n)) c.clear();
}

bool FrameRows::showframe(const canmsg3x& msg, std::int64_t recno) {
    // 26 bytes of the message length are not data: a length of 32 leaves n = 6.
    const int n = int(msg.len) - 26;
    if (n < 0 || n > kMaxFrameData) return false;
    m_msg = &msg;
    m_n = n;
    // Five header rows, n byte rows and one closing row; a message without data still has six
    // rows, and row(m_n) is valid.
    m_rows.assign(std::size_t(n + 6), framerow{});
    m_rows[0] = {QStringLiteral("Typ"), QStringLiteral("Hex"), QStringLiteral("Dez"), QStringLiteral("RAW")};
    m_rows[1] = {QStringLiteral("Count"), QString(), dec(recno), QString()};
    const auto address = [](const char* label, std::uint16_t a) {
        return framerow{QLatin1String(label), hexn(a, 4),
                        QStringLiteral("Z") + dec(a >> 8) + u' ' + TQZ3xBasic::shortdevstring(std::uint8_t(a & 0xFF), 0, false),
                        QString()};
    };
    m_rows[2] = address("Sender", msg.sender);
    m_rows[3] = address("Rec.", msg.receiver);
    m_rows[4] = {QStringLiteral("CMD"), hexn(msg.cmd, 2), dec(msg.cmd), QString()};
    rawcolumn();
    bool decoded = false;
    bool traceable = false;
    switch (msg.cmd) {
        case 14:
        case 15:
        case 115: {
            traceable = true;
            // Index of the zone byte, with the number byte behind it; -1 means the zone comes from
            // the receiver address and the number from byte 0.
            const int at = msg.cmd == 14 ? -1 : msg.cmd == 15 ? 0 : 2;
            const std::uint8_t zone = at < 0 ? std::uint8_t(msg.receiver & 0xFF) : b(at);
            const std::uint8_t nr = at < 0 ? b(0) : b(at + 1);
            m_trid = frametrid(msg);
            m_request = QStringLiteral("Z") + dec(zone) + QStringLiteral(" #") + dec(nr);
            decoded = msg.cmd == 14 ? decoderequest() : decodestatus();
            break;
        }
        case 201:
            if (b(0) >= 0x31 && b(0) <= 0x33) decoded = decodefdat();
            break;
        default:
            break;
    }
    // The decoders make their length and version checks before they write a field, so after a
    // false the byte rows still hold just their raw column and can be dumped whole.
    if (!decoded) dumpbytes(0, n);
    // A frame of another command clears this flag but leaves the number, request text, time and
    // position of the last transport frame in place.
    m_traceable = traceable;
    if (traceable) {
        m_time = msg.rxtime;
        m_position = std::int32_t(recno * 40);
    }
    framerow& last = row(n);
    last[0].clear();
    last[1].clear();
    last[2].clear();
    // The message belongs to the caller and may be gone after the return, so the pointer is not
    // kept.
    m_msg = nullptr;
    return true;
}

bool FrameRows::decoderequest() {
    if (m_n != 6 || b(5) != 0x10) return false;
    field(0, QStringLiteral("[2]TR-ID"), hexn(m_trid, 4), m_request);
    // The third byte is the highest one: bytes 1 to 3 of 0x12, 0x34, 0x05 give 0x051234, decimal
    // 332340.
    const std::uint32_t dest = std::uint32_t(b(3)) << 16 | std::uint32_t(b(1)) << 8 | b(2);
    field(1, QStringLiteral("[3]Dest"), hexn(dest, 6), dec(dest));
    field(2, QStringLiteral("2"), QString(), QString());
    field(3, QStringLiteral("3"), QString(), QString());
    field(4, QStringLiteral("[1]Speed/Prio"), hexn(b(4), 2), nibbles(b(4), "SP:", " Prio:"));
    field(5, QStringLiteral("[1]AnfraTyp"), hexn(b(5), 2), dec(b(5)));
    return true;
}

// The fixed fields come first, shifted by o = 2 for command 115, and the trace entries are counted
// back from the end. With command 15, version 5, 36 bytes and a count of 2, the entries take 12
// bytes from row 24, and bytes 22 and 23 are shown plain.
bool FrameRows::decodestatus() {
    const int o = m_msg->cmd == 115 ? 2 : 0;
    const int need = 22 + o;
    if (m_n < need) return false;
    const int version = b(o + 20);
    if (version != 4 && version != 5) return false;
    const int count = b(o + 4);
    const int size = version == 4 ? 3 : 6;
    const int trace = count * size;
    if (m_n - trace < need) return false;
    const auto one = [&](int i, const char* label) { field(o + i, QLatin1String(label), hexn(b(o + i), 2), dec(b(o + i))); };
    const auto be16 = [&](int i) { return std::uint32_t(b(i)) << 8 | b(i + 1); };
    // The run times are stored low byte first, unlike the other 16-bit fields decoded here: 0x2C
    // 0x01 is 300.
    const auto le16 = [&](int i) { return std::uint32_t(b(i)) | std::uint32_t(b(i + 1)) << 8; };
    const auto zd = [&](int i, const char* label, char kind) {
        field(o + i, QLatin1String(label), hexn(be16(o + i), 4), zonedev(b(o + i), kind, b(o + i + 1)), 2);
    };
    if (o == 2) field(0, QStringLiteral("[2] Better"), hexn(be16(0), 4), dec(be16(0)), 2);
    field(o, QStringLiteral("[2] TR-ID"), hexn(m_trid, 4), m_request, 2);
    one(2, "[1] AntSTStatus");
    one(3, "[1] TR-Status");
    one(4, "[1] Apx Count");
    field(o + 5, QStringLiteral("[1] Speed/Prio"), hexn(b(o + 5), 2), nibbles(b(o + 5), "SP:", " Prio:"));
    zd(6, "[2] LastZoneDev", 'T');
    zd(8, "[2] GEZoneDev", 'S');
    field(o + 10, QStringLiteral("[2] RunTime (s)"), hexn(le16(o + 10), 4), dec(le16(o + 10)), 2);
    zd(12, "[2] ErrZoneDev", 'D');
    const std::uint32_t uml = std::uint32_t(b(o + 14)) << 16 | be16(o + 15);
    field(o + 14, QStringLiteral("[3] Uml Dest"), hexn(uml, 6), dec(uml), 3);
    one(17, version == 4 ? "[1] Hungry" : "[1] Apx Stru Size");
    one(18, "[1] MinPrio");
    one(19, "[1] Metrik");
    one(20, "[1] TR-Ant-Version");
    one(21, "[1] DestGrp");
    dumpbytes(o + 22, m_n - trace);
    for (int k = 0; k < count; ++k) {
        const int p = m_n - trace + k * size;
        const QString ks = dec(k);
        field(p, QStringLiteral("[2] TrcZoneDev ") + ks, hexn(be16(p), 4), zonedev(b(p), 'D', b(p + 1)), 2);
        field(p + 2, QStringLiteral("[1] Metrik ") + ks, hexn(b(p + 2), 2), dec(b(p + 2)));
        if (version == 5) {
            field(p + 3, QStringLiteral("[1] nc ") + ks, hexn(b(p + 3), 2), dec(b(p + 3)));
            field(p + 4, QStringLiteral("[2] TrRunTime ") + ks, hexn(le16(p + 4), 4), dec(le16(p + 4)), 2);
        }
    }
    return true;
}

bool FrameRows::decodefdat() {
    if (m_n < 60) return false;
    const auto be = [&](int i, int width) {
        std::uint32_t v = 0;
        for (int k = 0; k < width; ++k) v = v << 8 | b(i + k);
        return v;
    };
    const auto one = [&](int i, const char* label) { field(i, QLatin1String(label), hexn(b(i), 2), dec(b(i))); };
    const auto num = [&](int i, int width, const char* label) {
        field(i, QLatin1String(label), hexn(be(i, width), 2 * width), dec(be(i, width)), width);
    };
    const auto bcd = [&](int i, const char* label, const QString& dez) {
        field(i, QLatin1String(label), hexn(be(i, 3), 6), dez, 3);
    };
    // Packed decimal: the hex digits are read as they stand, so 0x17 0x05 0x30 is 17h05m30s.
    const auto clock = [&](int i) {
        return hexn(b(i), 2) + u'h' + hexn(b(i + 1), 2) + u'm' + hexn(b(i + 2), 2) + u's';
    };
    field(0, QStringLiteral("[1] FDat-Typ"), hexn(b(0), 4), dec(b(0)));
    // Hex shows the four bytes unsigned, decimal shows them signed: 0xFFFFFFFF appears as -1.
    field(1, QStringLiteral("[1] TAN"), hexn(be(1, 4), 8), dec(std::int32_t(be(1, 4))), 4);
    field(5, QStringLiteral("[1/2] GS-Dev"), hexn(std::uint32_t(b(1)) << 8 | b(5), 4), zonedev(b(1), 'S', b(5)));
    field(6, QStringLiteral("[2] GE-Dev"), hexn(be(6, 2), 4), zonedev(b(6), 'S', b(7)), 2);
    one(8, "[1] LS-Dev");
    one(9, "[1] LE-Dev");
    one(10, "[1] LS-Slotv");
    num(11, 4, "[4] CID0");
    num(15, 2, "[2] UID Send");
    num(17, 2, "[2] UID Rec");
    num(19, 3, "[3] Origin");
    num(22, 3, "[3] Dest1");
    num(25, 3, "[3] Dest2");
    num(28, 3, "[3] Dest3");
    one(31, "[1] StStat");
    one(32, "[1] RunStat");
    field(33, QStringLiteral("[1] SR-Prio"), hexn(b(33), 2), nibbles(b(33), "S:", " R:"));
    field(34, QStringLiteral("[1] SR-Speed"), hexn(b(34), 2), nibbles(b(34), "S:", " R:"));
    bcd(35, "[3] Start-Date", hexn(b(37), 2) + u'.' + hexn(b(36), 2) + QStringLiteral(".20") + hexn(b(35), 2));
    bcd(38, "[3] SW-Time", clock(38));
    bcd(41, "[3] Start-Time", clock(41));
    bcd(44, "[3] Rec-Time", clock(44));
    one(47, "[1] Back-Reason");
    one(48, "[1] ErrZoneNum");
    one(49, "[1] ErrDevNum");
    one(50, "[1] LZone");
    one(51, "[1] FDVersion");
    one(52, "[1] Fahrttyp");
    one(53, "[1] EdgePlan");
    one(54, "[1] EdgeCount");
    one(55, "[1] MC-Idx");
    num(56, 4, "[4] CID1");
    int next = 60;
    // The record may end after 60, 63 or 65 bytes; a partial tail, such as bytes 60 and 61 of a
    // 62-byte record, goes to the plain rows.
    if (m_n >= 63) {
        num(60, 3, "[3] Dest1M");
        next = 63;
        if (m_n >= 65) {
            const std::uint32_t d = std::uint32_t(b(63)) | std::uint32_t(b(64)) << 8;
            field(63, QStringLiteral("[2] Distance"), hexn(d, 4), dec(d), 2);
            next = 65;
        }
    }
    dumprest(next);
    return true;
}

QString FrameRows::tracecommand() const {
    return QStringLiteral("QZ3xTracix.exe tranalyse ") + dec(m_trid) + u' ' + timeargument(m_time) + u' ' + dec(m_position);
}

QString timeargument(TDateTime t) { return QString::number(t, 'f', QLocale::FloatingPointShortest); }

// t is written only on success. With a decimal comma in the locale, "46095,5" becomes "46095.5"
// before it is read; group separators, infinity and not-a-number are refused.
bool readtimeargument(const QString& text, TDateTime& t) {
    QString s = text;
    const QString point = QLocale::system().decimalPoint();
    if (point != QStringLiteral(".")) s.replace(point, QStringLiteral("."));
    bool ok = false;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    const double v = c.toDouble(s, &ok);
    if (!ok || !std::isfinite(v)) return false;
    t = v;
    return true;
}

}  // namespace kavlo::tracix
