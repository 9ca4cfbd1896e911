/*
 * Builds display names for devices, maps type codes, reads single status records from disk and
 * gives times as text. Both name builders share the type letters and diverter numbering below, so
 * a change there shows in both. The two status reads go through one template, each with its own
 * reader member that keeps the file open between calls. The stored day offset is added by both
 * zeitstr forms before they check a time.
 */
#include <array>
#include <cstdint>

#include "package/QZ3xBasic.h"
#include "package/QZ3xBasicTimeText.h"
#include "package/QZ3xRecords.h"
#include "platform/Clock.h"
#include "platform/RecordFile.h"

namespace kavlo {

namespace {

QString named(QStringView prefix, unsigned n) { return decimaltext(n, prefix); }

bool isDiverterType(unsigned typ) {
    return typ >= 11 && typ <= 17;
}

// Name letter of a device type code in the medium names; short names use "S" for code 1.
char typeLetter(unsigned typ) {
    switch (typ) {
        case 1:
            return 'D';
        case 10:
            return 'B';
        case 35:
        case 36:
        case 37:
        case 39:
            return 'T';
        case 38:
        case 48:
        case 50:
            return 'R';
        default:
            return isDiverterType(typ) ? 'W' : 'S';
    }
}

// A diverter's number counts from 128 unless it is freely addressed.
unsigned shownNumber(unsigned n, unsigned typ, bool fadr) {
    return isDiverterType(typ) && n >= 128 && !fadr ? n - 128 : n;
}

}  // namespace

// The fixed numbers win over the type, so 0 is CC even for a diverter. Type 255 then goes by
// number alone: 5 gives S5, 130 gives W2, 241 gives Eth1.
QString TQZ3xBasic::shortdevstring(std::uint8_t n, std::uint8_t typ, bool fadr) {
    switch (n) {
        case 0:
            return QStringLiteral("CC");
        case 240:
            return QStringLiteral("Ether");
        case 250:
            return QStringLiteral("SlvCC");
        case 251:
            return QStringLiteral("Prog");
        case 252:
            return QStringLiteral("PC");
        case 253:
            return QStringLiteral("CM");
        case 254:
            return QStringLiteral("GB");
        case 255:
            return QStringLiteral("all");
        default:
            break;
    }
    if (typ == 255) {
        if (n <= 127) return named(u"S", n);
        if (n <= 239) return named(u"W", n - 128u);
        return named(u"Eth", n - 240u);
    }
    // Type 10 and the diverters must be caught before the switch, which has no case for their
    // letters and would name them S.
    if (typ == 10) return named(u"B", n);
    if (isDiverterType(typ)) return named(u"W", shownNumber(n, typ, fadr));
    switch (typeLetter(typ)) {
        case 'T':
            return named(u"T", n);
        case 'R':
            return named(u"R", n);
        default:
            return n > 240 ? named(u"Eth", n - 240u) : named(u"S", n);
    }
}

// devnr 0x0182 with type 11, cc 5 and fadr 0 splits into 1 and 130 and gives "Z1 W2". The early
// returns depend on their order: a low byte of 255 is NC even when cc is 0.
QString TQZ3xBasic::meddevstring(const qzdevice& dev) {
    const unsigned d = dev.devnr & 0xFFu;
    const unsigned z = dev.devnr >> 8;
    const unsigned c = dev.cc;
    if (d == 255) return QStringLiteral("NC");
    if (c == 0) return z == 0 && d != 0 ? named(u"Bldg", d) : QStringLiteral("Kavlo");
    if (z == 0 && d == 0) return named(u"CC", c);

    QString s;
    s.reserve(16);
    if (z != 0) {
        s += QLatin1Char('Z');
        appenddecimal(s, z);
    }
    if (d == 253) return s + QLatin1String(" CM  ");
    if (d == 254) return s + QLatin1String(" Root");
    s += QLatin1Char(' ');
    s += QLatin1Char(typeLetter(dev.typ));
    appenddecimal(s, shownNumber(d, dev.typ, dev.fadr != 0));
    return s;
}

// Lookup by position: 0 gives 23, 33 gives 53, and a value outside the table gives -1.
int TQZ3xBasic::statCCTyp2QZTyp(int t) {
    static constexpr std::array<std::int8_t, 34> kCodes = {
        23, 41, 40, 21, 20, 33, 27, 28, 26, 37, 29, 30, 45, 22, 44, 32, 42,
        43, 24, 25, 46, 38, 34, 36, 35, 39, 10, 47, 48, 49, 50, 51, 52, 53,
    };
    return t >= 0 && t < int(kCodes.size()) ? kCodes[std::size_t(t)] : -1;
}

int TQZ3xBasic::weicheCCTyp2QZTyp(int t) {
    switch (t) {
        case 0:
            return 12;
        case 1:
            return 13;
        case 2:
            return 11;
        default:
            return -1;
    }
}

namespace {

// rec is both request and result: the caller sets its index, which picks the slot. Returns 0 on
// success, 3 when the folder or file cannot be used, 5 when the read is short or the slot carries
// another index.
template <class Rec>
int readStatusRecord(const QString& dbdir, const char* name, RecordFile& file, Rec& rec) {
    // Without a data folder the name would resolve against the current directory.
    if (!TQZ3xBasic::hasdatafolder(dbdir)) {
        file.close();
        return 3;
    }
    // The file stays open; one look at the name tells whether a server start replaced it.
    const QString path = dbdir + QLatin1String(name);
    if ((!file.isOpen() || file.path() != path || file.replaced()) && !file.open(path, RecordFile::Mode::Update))
        return 3;
    // Copied first because the read overwrites rec. With a 100-byte record, index 3 would start at
    // byte 300.
    const std::uint16_t a = rec.index;
    const std::int64_t pos = std::int64_t(a) * std::int64_t(sizeof(Rec));
    const std::int64_t got = file.readAt(pos, &rec, sizeof(Rec));
    return got == std::int64_t(sizeof(Rec)) && rec.index == a ? 0 : 5;
}

}  // namespace

int TQZ3xBasic::readstatus(qzstatus& rec) {
    return readStatusRecord(getdbdir(), "QZ20Status.qzw", m_statusReader, rec);
}

int TQZ3xBasic::readstatus2(qzstatus2& rec) {
    return readStatusRecord(getdbdir(), "QZ20Status2.qzw", m_status2Reader, rec);
}

int TQZ3xBasic::setmessezeitoffset(int days) {
    m_dayoffset = days;
    return m_dayoffset;
}

QString TQZ3xBasic::zeitstr(TDateTime t) {
    const TDateTime s = t + TDateTime(m_dayoffset);
    return TQZ3xBasic::timecheck(s) ? datetimetostr(s) : QStringLiteral("---");
}

// The caller supplies now and the text cache, so a run of calls can share one clock reading.
QString TQZ3xBasic::zeitstr(TDateTime t, TDateTime now, DateTimeTexts& texts) const {
    const TDateTime s = t + TDateTime(m_dayoffset);
    return TQZ3xBasic::timecheck(s, now) ? texts.text(s) : QStringLiteral("---");
}

bool TQZ3xBasic::timecheck(TDateTime t) { return timecheck(t, clock::now()); }

}  // namespace kavlo
