// The date-time texts of many rows against datetimetostr, in the locale ctest gives and again in
// child processes of this executable started with LC_ALL set to other locales (Qt takes the system
// locale from it).

#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <random>
#include <vector>

#include "package/QZ3xBasic.h"
#include "package/QZ3xBasicTimeText.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "testing/EnvGuard.h"

namespace kavlo {
namespace {

// The locale a child run was started for; empty in the run ctest starts.
QString childlocale() { return qEnvironmentVariable("KAVLO_TIMETEXT_LOCALE"); }

constexpr TDateTime kMs = 1 / 86400000.0;

TEST(DateTimeTextsLocale, TextsAreTheSlowOnes) {
    if (!childlocale().isEmpty()) {
        ASSERT_EQ(QLocale::system().name(), childlocale());
    }
    testing::TzGuard tz("Europe/Berlin");
    DateTimeTexts fast;
    if (qEnvironmentVariable("KAVLO_TIMETEXT_PARSED") == QStringLiteral("1")) {
        EXPECT_TRUE(fast.parsed()) << QLocale::system().timeFormat(QLocale::LongFormat).toStdString();
    }
    const TDateTime day = encodeDateTime(2026, 3, 14);
    const struct Case {
        const char* what;
        TDateTime t;
    } cases[] = {
        {"midnight: the date alone", day},
        {"a millisecond after midnight", day + kMs},
        {"a millisecond before midnight", day - kMs},
        {"a half millisecond before midnight rounds to it", day - kMs / 2},
        {"a half millisecond before the second rounds up", encodeDateTime(2026, 3, 14, 10, 59, 59, 999) + kMs / 2},
        {"below a half millisecond stays", encodeDateTime(2026, 3, 14, 10, 59, 59, 999) + kMs / 3},
        {"noon", encodeDateTime(2026, 7, 1, 12, 0, 0)},
        {"the second before noon", encodeDateTime(2026, 7, 1, 11, 59, 59)},
        {"after midnight, before one", encodeDateTime(2026, 7, 1, 0, 30, 0)},
        {"in the spring gap", encodeDateTime(2021, 3, 28, 2, 30, 0)},
        {"the second before the gap", encodeDateTime(2021, 3, 28, 1, 59, 59)},
        {"the first second after the gap", encodeDateTime(2021, 3, 28, 3, 0, 0)},
        {"the autumn hour that comes twice", encodeDateTime(2021, 10, 31, 2, 30, 0)},
        {"a time of day alone", 0.75},
        {"a time of day before the epoch day", -0.25},
        {"half a day into 26 December 1899", -3.5},
        {"the day after the epoch day", 1.0},
        {"before 1900", encodeDateTime(1850, 6, 15, 8, 5, 3)},
        {"before 1900, midnight", encodeDateTime(1601, 1, 1)},
        {"after 2099", encodeDateTime(2150, 11, 2, 21, 45, 10)},
        {"after 2099, midnight", encodeDateTime(2100, 3, 1)},
        {"the last second of 9999", encodeDateTime(9999, 12, 31, 23, 59, 59)},
        {"the first day the component takes as plausible", TQZ3xBasic::EarliestTime},
        {"a round day number", 45000.0},
    };
    for (const Case& c : cases) EXPECT_EQ(fast.text(c.t), datetimetostr(c.t)) << c.what << " (" << c.t << ")";

    std::vector<TDateTime> times;
    // Both clock changes of 2021 (the spring gap and the autumn hour that comes twice) and of
    // 1996, every few seconds with odd milliseconds, from 00:00 to 06:00.
    for (const TDateTime d : {encodeDateTime(2021, 3, 28), encodeDateTime(2021, 10, 31), encodeDateTime(1996, 3, 31),
                              encodeDateTime(1996, 10, 27)})
        for (int s = 0; s < 6 * 3600; s += 7) times.push_back(d + (s + (s % 997) / 1000.0) / 86400.0);
    std::mt19937 rng(1973);
    std::uniform_real_distribution<double> any(encodeDateTime(1800, 1, 1), encodeDateTime(2200, 1, 1));
    for (int i = 0; i < 20000; ++i) times.push_back(any(rng));
    // Rows come in time order and out of it: the same times once more, backwards.
    const std::size_t n = times.size();
    for (std::size_t i = n; i-- > 0;) times.push_back(times[i]);
    for (const TDateTime t : times) ASSERT_EQ(fast.text(t), datetimetostr(t)) << "at " << t;
}

// The form for many rows says what zeitstr says: the day offset first, then "---" outside the
// earliest time and now + 2 days.
TEST(DateTimeTextsLocale, RowTimesAreZeitstr) {
    testing::TzGuard tz("Europe/Berlin");
    const TDateTime now = encodeDateTime(2026, 5, 4, 9, 30, 0);
    testing::NowGuard pinned(now);
    DateTimeTexts fast;
    TQZ3xBasic basic;
    for (const int offset : {0, 3, -400}) {
        basic.setmessezeitoffset(offset);
        for (const TDateTime t : {now, now + 2.0, now + 2.0 + kMs, now - 1.0 / 24, TQZ3xBasic::EarliestTime,
                                  TQZ3xBasic::EarliestTime - kMs, now + 2.0 - offset, now + 2.0 - offset + kMs,
                                  TQZ3xBasic::EarliestTime - offset, 0.0}) {
            EXPECT_EQ(basic.zeitstr(t, now, fast), basic.zeitstr(t)) << "offset " << offset << " at " << t;
        }
    }
}

TEST(DateTimeTextsLocales, InChildProcesses) {
    if (!childlocale().isEmpty()) GTEST_SKIP() << "a child run";
    struct Case {
        const char* name;
        bool parsed;  // the long time format is reproduced without QLocale
    } cases[] = {{"de_DE", true}, {"en_US", true}, {"fr_CA", true}, {"ar_EG", false}, {"ko_KR", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QLatin1String(c.name) + QStringLiteral(".UTF-8"));
        env.insert(QStringLiteral("KAVLO_TIMETEXT_LOCALE"), QLatin1String(c.name));
        env.insert(QStringLiteral("KAVLO_TIMETEXT_PARSED"), c.parsed ? QStringLiteral("1") : QStringLiteral("0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(executablePath(), {QStringLiteral("--gtest_filter=DateTimeTextsLocale.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << out.toStdString();
    }
}

}  // namespace
}  // namespace kavlo
