// Text and number conversions of the base component. These run for every log line, ini value and
// station name, so each one sizes its result once and writes into the raw buffer.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "package/CombiningMarks.h"
#include "package/QZ3xBasic.h"

namespace kavlo {

namespace {

constexpr char kHexPrefix[] = "__hex__";
constexpr qsizetype kHexPrefixLen = 7;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char16_t kCombiningMarker = 0x08;

// Value of one hex digit, or -1.
inline int hexDigit(unsigned c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    c |= 0x20;  // fold upper case onto lower case
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

inline bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

struct CombiningTable {
    std::uint8_t flags[65536];
    CombiningTable() {
        std::memset(flags, 0, sizeof flags);
        for (std::uint16_t c : kCombiningMarks) flags[c] = 1;
    }
};

// Built on first use (the static's initialisation is guarded, so two first callers build it once)
// and only read afterwards. Static storage: nothing to allocate, nothing that can fail.
const CombiningTable& combiningTable() {
    static const CombiningTable table;
    return table;
}

// Decimal text of v with zeros in front until it has `width` characters; the sign is not special.
QString padded(long long v, int width) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    const qsizetype len = res.ptr - digits;
    const qsizetype total = width > len ? width : len;
    QString out(total, Qt::Uninitialized);
    QChar* d = out.data();
    const qsizetype zeros = total - len;
    for (qsizetype i = 0; i < zeros; ++i) d[i] = u'0';
    for (qsizetype i = 0; i < len; ++i) d[zeros + i] = QChar(char16_t(digits[i]));
    return out;
}

}  // namespace

QByteArray TQZ3xBasic::uni2hex(const QString& s) {
    const qsizetype n = s.size();
    QByteArray out(kHexPrefixLen + 4 * n, Qt::Uninitialized);
    char* d = out.data();
    std::memcpy(d, kHexPrefix, kHexPrefixLen);
    d += kHexPrefixLen;
    const char16_t* src = reinterpret_cast<const char16_t*>(s.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned c = src[i];
        d[0] = kHexDigits[(c >> 12) & 0xF];
        d[1] = kHexDigits[(c >> 8) & 0xF];
        d[2] = kHexDigits[(c >> 4) & 0xF];
        d[3] = kHexDigits[c & 0xF];
        d += 4;
    }
    return out;
}

QString TQZ3xBasic::hex2uni(const QByteArray& b) {
    const qsizetype n = b.size();
    if (n < kHexPrefixLen || std::memcmp(b.constData(), kHexPrefix, kHexPrefixLen) != 0) return utf2uni(b);
    if (n < kHexPrefixLen + 1) return QString();

    const unsigned char* src = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype groups = (n - kHexPrefixLen + 3) / 4;
    QString out(groups, Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype start = kHexPrefixLen; start < n; start += 4) {
        // The last group may be shorter than four digits.
        const qsizetype end = start + 4 < n ? start + 4 : n;
        unsigned value = 0;
        bool ok = true;
        for (qsizetype i = start; i < end; ++i) {
            const int v = hexDigit(src[i]);
            if (v < 0) {
                ok = false;
                break;
            }
            value = value << 4 | unsigned(v);
        }
        *d++ = QChar(char16_t(ok ? value : u'?'));
    }
    return out;
}

QByteArray TQZ3xBasic::uni2utf(const QString& s) {
    // Each UTF-16 unit on its own, surrogates included: the controllers expect a surrogate pair as
    // two three-byte sequences, and utf2uni brings every unit back unchanged.
    const qsizetype n = s.size();
    QByteArray out(3 * n, Qt::Uninitialized);
    unsigned char* d = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* const begin = d;
    const char16_t* src = reinterpret_cast<const char16_t*>(s.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned c = src[i];
        if (c < 0x80) {
            *d++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *d++ = static_cast<unsigned char>(0xC0 | ((c >> 6) & 0x1F));
            *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *d++ = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
            *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    out.truncate(d - begin);
    return out;
}

QString TQZ3xBasic::utf2uni(const QByteArray& b) {
    // The forms uni2utf writes decode as the arithmetic gives them (three-byte surrogates too).
    // Anything else is taken byte by byte as the unit of the same value, so a value written in an
    // 8-bit code page stays readable and nothing is lost or swallowed: a stray continuation byte,
    // a lead without its continuation bytes (also at the end of the input), an overlong form, and
    // 0xF8..0xFF. A well-formed four-byte sequence from outside becomes its surrogate pair. The
    // whole input is decoded, whatever its length.
    const qsizetype n = b.size();
    QString out(n, Qt::Uninitialized);  // never more units than bytes
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = d;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.constData());
    const unsigned char* const end = p + n;
    while (p < end) {
        const unsigned lead = *p;
        const qsizetype left = end - p;
        if (lead < 0x80) {
            *d++ = char16_t(lead);
            p += 1;
        } else if (lead >= 0xC0 && lead < 0xE0 && left >= 2 && isContinuation(p[1])) {
            const unsigned c = (lead & 0x1F) << 6 | (p[1] & 0x3F);
            if (c < 0x80) {
                *d++ = char16_t(lead);
                p += 1;
                continue;
            }
            *d++ = char16_t(c);
            p += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && left >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
            const unsigned c = (lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            if (c < 0x800) {
                *d++ = char16_t(lead);
                p += 1;
                continue;
            }
            *d++ = char16_t(c);
            p += 3;
        } else if (lead >= 0xF0 && lead < 0xF8 && left >= 4 && isContinuation(p[1]) && isContinuation(p[2]) &&
                   isContinuation(p[3])) {
            const unsigned c = (lead & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            if (c < 0x10000 || c > 0x10FFFF) {
                *d++ = char16_t(lead);
                p += 1;
                continue;
            }
            *d++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *d++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            p += 4;
        } else {
            *d++ = char16_t(lead);
            p += 1;
        }
    }
    out.truncate(d - begin);
    return out;
}

QString TQZ3xBasic::decodeESC(const QString& s) {
    const qsizetype n = s.size();
    QString out(n, Qt::Uninitialized);  // an escape never grows the text
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = d;
    const char16_t* src = reinterpret_cast<const char16_t*>(s.constData());
    bool pending = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (c > 127) {
            *d++ = c;  // leaves a pending escape pending
        } else if (pending) {
            switch (c) {
                case u'n':
                    *d++ = u'\n';
                    break;
                case u'r':
                    *d++ = u'\r';
                    break;
                case u't':
                    *d++ = u'\t';
                    break;
                default:  // "\\" and any other unit give the unit itself
                    *d++ = c;
                    break;
            }
            pending = false;
        } else if (c == u'\\') {
            pending = true;
        } else {
            *d++ = c;
        }
    }
    out.truncate(d - begin);
    return out;
}

bool TQZ3xBasic::decodeCG2idx(char16_t c) {
    return combiningTable().flags[c] != 0;
}

QString TQZ3xBasic::decodeCG2(const QString& s) {
    const std::uint8_t* flags = combiningTable().flags;
    const qsizetype n = s.size();
    const char16_t* src = reinterpret_cast<const char16_t*>(s.constData());
    qsizetype marks = 0;
    for (qsizetype i = 0; i < n; ++i) marks += flags[src[i]];
    if (marks == 0) return s;  // the usual case: share the text, no copy

    QString out(n + marks, Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (flags[c]) *d++ = kCombiningMarker;
        *d++ = c;
    }
    return out;
}

int TQZ3xBasic::BCDtoInt(std::uint32_t v, bool& bad) {
    bad = false;
    int sum = 0;
    int scale = 1;
    for (int i = 0; i < 8; ++i) {
        const int nibble = int((v >> (4 * i)) & 0xF);
        if (nibble > 9) bad = true;
        sum += nibble * scale;  // at most 15 * 11,111,111: fits
        scale *= 10;
    }
    return sum;
}

int TQZ3xBasic::hextoint(const QString& s) {
    // Up to eight digits, nothing else (no sign, prefix or blanks). A longer text is malformed even
    // when it starts with zeros: 0 as for every other malformed text, never a silently cut value.
    const qsizetype n = s.size();
    if (n == 0 || n > 8) return 0;
    const char16_t* src = reinterpret_cast<const char16_t*>(s.constData());
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int v = hexDigit(src[i]);
        if (v < 0) return 0;
        value = value << 4 | std::uint32_t(v);
    }
    return static_cast<int>(value);  // 0x80000000 and up: two's complement, negative
}

// Meant for 0..99 (clock fields); a larger byte keeps the low eight bits of the same sum.
std::uint8_t TQZ3xBasic::DezToBCD(std::uint8_t v) {
    return static_cast<std::uint8_t>(v % 10 + v / 10 * 16);
}

namespace {

// The decimal digits of v at the end of buf[20]; returns how many.
int decimaldigits(char16_t (&buf)[20], std::uint64_t v) {
    int n = 0;
    do {
        buf[19 - n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    return n;
}

}  // namespace

void appenddecimal(QString& s, std::uint64_t v) {
    char16_t buf[20];
    const int n = decimaldigits(buf, v);
    s.append(reinterpret_cast<const QChar*>(buf + 20 - n), n);
}

// Sized once: one allocation per text.
QString decimaltext(std::uint64_t v, QStringView prefix) {
    char16_t buf[20];
    const int n = decimaldigits(buf, v);
    QString s(prefix.size() + n, Qt::Uninitialized);
    QChar* d = s.data();
    std::copy(prefix.begin(), prefix.end(), d);
    std::copy(buf + 20 - n, buf + 20, reinterpret_cast<char16_t*>(d + prefix.size()));
    return s;
}

QString hextext(std::uint32_t v, int digits, QStringView prefix) {
    char16_t buf[8];
    int n = 0;
    do {
        buf[7 - n++] = u"0123456789ABCDEF"[v & 15];
        v >>= 4;
    } while (v != 0);
    const int pad = std::max(0, digits - n);
    QString s(prefix.size() + pad + n, Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(s.data());
    d = std::copy(prefix.utf16(), prefix.utf16() + prefix.size(), d);
    d = std::fill_n(d, pad, u'0');
    std::copy(buf + 8 - n, buf + 8, d);
    return s;
}

QString TQZ3xBasic::inttostr_def(int v, int width) {
    return padded(v, width);
}

QString TQZ3xBasic::hourstring(TDateTime t) {
    // Round the span to whole milliseconds first, as the date-time decoding does, so that a span
    // computed as a difference of two dates (0.2499999999 for six hours) still gives 06:00:00; a
    // fraction that rounds up to a whole day carries into the hours. Milliseconds are then dropped.
    // A negative span gives the same text for its size with a leading "-". A span that is not a
    // number gives 00:00:00; absurdly long ones are held at 10^11 days so the count cannot overflow.
    constexpr double kMaxDays = 1e11;
    constexpr long long kMsPerDay = 86'400'000;
    if (std::isnan(t)) t = 0;
    const bool negative = t < 0;
    double days = std::fabs(t);
    if (days > kMaxDays) days = kMaxDays;
    const long long ms = std::llround(days * double(kMsPerDay));
    const long long hours = ms / 3'600'000;
    const unsigned minute = unsigned(ms / 60'000 % 60);
    const unsigned second = unsigned(ms / 1000 % 60);

    char buf[32];
    char* d = buf;
    if (negative && ms != 0) *d++ = '-';
    if (hours < 10) *d++ = '0';
    d = std::to_chars(d, buf + sizeof buf, hours).ptr;
    *d++ = ':';
    *d++ = char('0' + minute / 10);
    *d++ = char('0' + minute % 10);
    *d++ = ':';
    *d++ = char('0' + second / 10);
    *d++ = char('0' + second % 10);
    return QString::fromLatin1(buf, d - buf);
}

}  // namespace kavlo
