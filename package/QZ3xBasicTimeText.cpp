#include "package/QZ3xBasicTimeText.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <ctime>

#include "package/QZ3xBasic.h"

namespace kavlo {

namespace {

// The long time format the date-time texts use: Qt's without its time-zone name.
QString longtimeformat(const QLocale& loc) {
    QString fmt = loc.timeFormat(QLocale::LongFormat);
    fmt.remove(QLatin1Char('t'));
    return fmt.trimmed();
}

// The instant whose local clock reads the wall time `wall` (seconds as if it were UTC), found as
// the date-time texts look for it; false when the clock never reads it (or the look fails).
bool localinstant(std::int64_t wall, long& offset) {
    std::time_t guess = std::time_t(wall);
    for (int i = 0; i < 3; ++i) {
        std::tm lt{};
        if (!::localtime_r(&guess, &lt)) return false;
        if (std::int64_t(guess) + lt.tm_gmtoff == wall) {
            offset = lt.tm_gmtoff;
            return true;
        }
        guess = std::time_t(wall - lt.tm_gmtoff);
    }
    return false;
}

void appendnumber(QString& out, int v, int width) {
    if (width >= 2 && v < 10) out += QLatin1Char('0');
    if (v >= 10) out += QLatin1Char(char('0' + v / 10));
    out += QLatin1Char(char('0' + v % 10));
}

}  // namespace

DateTimeTexts::DateTimeTexts() {
    const QLocale loc = QLocale::system();
    const QString format = longtimeformat(loc);
    m_parsed = parse(format);
    if (!m_parsed) return;
    for (int token = 0; token < int(m_tokens.size()); ++token) {
        token_t& k = m_tokens[std::size_t(token)];
        if (k.kind != token_t::AmPm) continue;
        // The locale's own morning and afternoon texts in the token's case.
        const QString pattern = k.literal;
        k.literal = loc.toString(QTime(1, 0), pattern);
        k.pm = loc.toString(QTime(13, 0), pattern);
    }
    // The parsed form must give what the locale gives, else every text takes the slow way.
    static const int probes[][3] = {{0, 0, 0}, {7, 9, 5}, {59, 59, 999}, {30, 0, 500}, {10, 45, 1}};
    for (int h = 0; h < 24 && m_parsed; ++h) {
        for (const auto& p : probes) {
            QString mine;
            appendtime(mine, h, p[0], p[1], p[2]);
            if (mine != loc.toString(QTime(h, p[0], p[1], p[2]), format)) {
                m_parsed = false;
                break;
            }
        }
    }
}

bool DateTimeTexts::parse(const QString& f) {
    bool ampm = false;
    const qsizetype n = f.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = f.at(i).unicode();
        if (c == u'\'') {
            token_t lit;
            ++i;
            if (i < n && f.at(i) == u'\'') {
                lit.literal = QStringLiteral("'");
                ++i;
            } else {
                while (i < n) {
                    if (f.at(i) == u'\'') {
                        if (i + 1 < n && f.at(i + 1) == u'\'') {
                            lit.literal += u'\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    lit.literal += f.at(i);
                    ++i;
                }
            }
            m_tokens.push_back(lit);
            continue;
        }
        qsizetype repeat = 1;
        while (i + repeat < n && f.at(i + repeat) == c) ++repeat;
        token_t k;
        switch (c) {
            case u'h':
            case u'H':
            case u'm':
            case u's':
                k.kind = c == u'h' ? token_t::Hour12 : c == u'H' ? token_t::Hour24 : c == u'm' ? token_t::Minute : token_t::Second;
                k.width = repeat >= 2 ? 2 : 1;
                repeat = k.width;
                break;
            case u'a':
            case u'A':
                k.kind = token_t::AmPm;
                repeat = i + 1 < n && (f.at(i + 1) == u'p' || f.at(i + 1) == u'P') ? 2 : 1;
                k.literal = f.mid(i, repeat);
                ampm = true;
                break;
            default:
                // Other letters may be fields this form does not know; other characters stand as
                // they are.
                if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return false;
                k.literal = f.mid(i, repeat);
                break;
        }
        m_tokens.push_back(k);
        i += repeat;
    }
    // "h" counts to 12 only when the format shows the time of day.
    if (!ampm)
        for (token_t& k : m_tokens)
            if (k.kind == token_t::Hour12) k.kind = token_t::Hour24;
    return true;
}

void DateTimeTexts::appendtime(QString& out, int hour, int minute, int second, int msec) const {
    (void)msec;  // no token shows it (a format with one is not parsed)
    for (const token_t& k : m_tokens) {
        switch (k.kind) {
            case token_t::Literal: out += k.literal; break;
            case token_t::Hour24: appendnumber(out, hour, k.width); break;
            case token_t::Hour12: appendnumber(out, hour > 12 ? hour - 12 : hour == 0 ? 12 : hour, k.width); break;
            case token_t::Minute: appendnumber(out, minute, k.width); break;
            case token_t::Second: appendnumber(out, second, k.width); break;
            case token_t::AmPm: out += hour < 12 ? k.literal : k.pm; break;
        }
    }
}

// Whether every second of the hour exists on the local clock at one offset: then each of them is
// shown as it stands. An hour with a clock change in it takes the slow way.
bool DateTimeTexts::hourclean(std::int64_t hourkey, const DateTimeParts& p) {
    if (hourkey == m_hour) return m_clean;
    m_hour = hourkey;
    m_clean = false;
    const QDate d(p.year, p.month, p.day);
    if (!d.isValid()) return false;
    const std::int64_t start = (d.toJulianDay() - 2440588) * 86400 + std::int64_t(p.hour) * 3600;
    long a = 0, b = 0;
    m_clean = localinstant(start, a) && localinstant(start + 3599, b) && a == b;
    return m_clean;
}

QString DateTimeTexts::text(TDateTime t) {
    if (t > -1.0 && t < 1.0) return datetimetostr(t);
    const DateTimeParts p = decodeDateTime(t);
    const std::int64_t daykey = (std::int64_t(p.year) * 16 + p.month) * 32 + p.day;
    const std::int64_t hourkey = daykey * 24 + p.hour;
    const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.msec == 0;
    std::int64_t key = ((hourkey * 3600 + p.minute * 60 + p.second) * 2 + (midnight ? 1 : 0));
    // Without the parsed form the milliseconds may show.
    if (!m_parsed) key = key * 1000 + p.msec;
    if (key == m_second) return m_last;
    m_second = key;
    if (!m_parsed || !hourclean(hourkey, p)) {
        m_last = datetimetostr(t);
        return m_last;
    }
    if (daykey != m_day) {
        m_day = daykey;
        m_datetext = QLocale::system().toString(QDate(p.year, p.month, p.day), QLocale::ShortFormat);
    }
    QString s;
    s.reserve(m_datetext.size() + 24);
    s += m_datetext;
    if (!midnight) {
        s += QLatin1Char(' ');
        appendtime(s, p.hour, p.minute, p.second, p.msec);
    }
    m_last = s;
    return m_last;
}

}  // namespace kavlo
