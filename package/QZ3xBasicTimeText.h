#pragma once
// Date-time texts for lists of many rows (the debugging tool's browser, the history viewer's pages
// and exports). datetimetostr asks QLocale and a local QDateTime for every text, which costs more
// than reading the record itself. This gives the same text, byte for byte, from the system's formats
// read once: the date text per day, the time of day from the parsed long time format. What the
// parsed form does not reproduce (a format or digits it does not know, an hour with a clock change,
// a time of day alone) still takes the slow way.

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/Clock.h"

namespace kavlo {

class DateTimeTexts {
public:
    DateTimeTexts();
    // datetimetostr(t), byte for byte.
    QString text(TDateTime t);
    // False when the system's long time format is taken the slow way for every text.
    bool parsed() const { return m_parsed; }

private:
    struct token_t {
        enum Kind { Literal, Hour24, Hour12, Minute, Second, AmPm } kind = Literal;
        int width = 1;
        QString literal;  // Literal; for AmPm the morning text
        QString pm;
    };
    bool parse(const QString& format);
    void appendtime(QString& out, int hour, int minute, int second, int msec) const;
    bool hourclean(std::int64_t hourkey, const DateTimeParts& p);

    bool m_parsed = false;
    std::vector<token_t> m_tokens;
    std::int64_t m_day = -1;
    QString m_datetext;
    std::int64_t m_hour = -1;
    bool m_clean = false;
    std::int64_t m_second = -1;
    QString m_last;
};

}  // namespace kavlo
