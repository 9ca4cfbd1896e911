#include "history/Hist30Export.h"

#include "shared/QZ30QZFE.h"

namespace kavlo::history {

namespace {
bool readat(TQZFE& fe, transport& t, std::uint32_t offset) {
    const int r = fe.readfahrt(t, 2, offset);
    return r == 0 || r == 7;
}
}  // namespace

int exportishead(const transport& rec, bool extractall, std::int32_t exporttan, TQZFE& fe) {
    if (extractall) return 2;
    if (rec.flags & fahrtflag::Arrived) return 10;
    if (!(rec.flags & fahrtflag::Closed)) return 2;
    if (std::int32_t(rec.tan) == exporttan) return 2;
    if (rec.result >= 0) return 10;
    transport t;
    if (rec.next != 0) {
        if (!readat(fe, t, rec.next)) return 4;
        if (t.lasttime > rec.lasttime) return 1;
        if (t.next != 0) return 1;
    }
    if (rec.prev != 0) {
        if (!readat(fe, t, rec.prev)) return 4;
        if (t.lasttime > rec.lasttime) return 1;
        if (!(t.flags & fahrtflag::Closed)) return 1;
    }
    return 2;
}

void exportcountlinked(transport& rec, TQZFE& fe) {
    countchain(rec, [&fe](transport& t, std::uint32_t offset) { return readat(fe, t, offset); });
}

QByteArray csvutf8(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace kavlo::history
