#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::NowGuard;

namespace {

// Inside a test that has pinned now already: pins another now and puts the earlier one back.
struct Repin {
    explicit Repin(TDateTime t) : saved(clock::now()) { clock::setNow(t); }
    ~Repin() { clock::setNow(saved); }
    TDateTime saved;
};

constexpr TDateTime kSecond = 1.0 / 86400.0;
constexpr int kYear = 2024;

QString nameOf(int year, int month) {
    return QStringLiteral("QZ20Events%1%2.qzw").arg(year).arg(month, 2, 10, QLatin1Char('0'));
}
QString relOf(int month) {
    return QStringLiteral("Event-Data/") + nameOf(kYear, month);
}

eventdata event(std::int32_t value, TDateTime time, std::uint16_t address = 0x0102) {
    eventdata ev{};
    ev.address = address;
    ev.type = 2;
    ev.value1 = value;
    ev.time = time;
    ev.checksum = TQZFE::calceventchecksum(ev);
    return ev;
}

QByteArray bytesOf(const eventdata& ev) {
    return QByteArray(reinterpret_cast<const char*>(&ev), sizeof ev);
}

// Record i of a month file: value month * 1000 + i, a time in that month of kYear.
eventdata recordOf(int month, int i) {
    return event(month * 1000 + i, encodeDateTime(kYear, month, 10) + i * kSecond);
}

// A file described record by record: 'G' good, 'B' wrong checksum, 't' 7 torn bytes, 'Z' 24 zero
// bytes and 'A' 24 bytes 0xAB (fills whose checksums pass).
QByteArray layout(int month, const char* marks) {
    QByteArray bytes;
    for (int i = 0; marks[i]; ++i) {
        eventdata ev = recordOf(month, i);
        if (marks[i] == 'B') ev.checksum ^= 0xFF;
        if (marks[i] == 'Z' || marks[i] == 'A')
            bytes.append(QByteArray(24, marks[i] == 'Z' ? '\0' : '\xAB'));
        else if (marks[i] == 't')
            bytes.append("ttttttt", 7);
        else
            bytes.append(bytesOf(ev));
    }
    return bytes;
}

std::uint64_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
}

class QzfeEvents : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
    }
    void TearDown() override { fe.shutdown(); }

    void put(int month, const QByteArray& bytes) { dir.write(relOf(month), bytes); }
    QString pathOf(int month) const { return dir.file(relOf(month)); }

    int read(int mode, std::int32_t& recno, const QString& path = {}, TDateTime t = 0.0) {
        return fe.readevent(got, mode, path, t, recno);
    }

    EnvGuard env{"PUBLIC"};
    NowGuard pin{encodeDateTime(kYear, 6, 10, 12, 0, 0)};
    TempDir dir;
    TQZFE fe;
    eventdata got{};
};

}  // namespace

TEST(QzfeEventsRecord, ChecksumCoversTheBytesBeforeTheTimeOnly) {
    const struct {
        std::uint16_t address;
        std::uint8_t type;
        std::int32_t value1, value2;
        std::uint32_t msgpos;
        std::uint8_t expected;
    } cases[] = {
        {0x0102, 5, 0, 0, 0, 0x06},           {0x0102, 5, 0x000000FF, 0, 0, 0xF9},
        {0x0102, 5, 0, 0x01010101, 0, 0x06},  // four equal bytes cancel out
        {0x0000, 0, 0, 0, 0x80000000u, 0x80}, {0xFFFF, 0xFF, -1, -1, 0xFFFFFFFFu, 0xFF},
    };
    for (const auto& c : cases) {
        for (TDateTime time : {0.0, 45000.25, -3.5, 1e300}) {
            eventdata ev{};
            ev.address = c.address;
            ev.type = c.type;
            ev.checksum = 0xAA;  // the stored checksum is not part of its own sum
            ev.value1 = c.value1;
            ev.value2 = c.value2;
            ev.msgpos = c.msgpos;
            ev.time = time;
            EXPECT_EQ(TQZFE::calceventchecksum(ev), c.expected) << std::hex << c.address << " " << time;
        }
    }
}

TEST_F(QzfeEvents, FileNameFollowsTheMonthAndOutOfRangeTimesCountAsNow) {
    Repin late(encodeDateTime(kYear, 6, 29, 12, 0, 0));  // now + 2 days is in July
    const TDateTime now = clock::now();
    const struct {
        TDateTime t;
        const char* name;
    } cases[] = {
        {encodeDateTime(2024, 1, 15), "QZ20Events202401.qzw"},
        {encodeDateTime(2007, 12, 31, 23, 59, 59), "QZ20Events200712.qzw"},
        {now + 2.0, "QZ20Events202407.qzw"},            // the bound itself is in range
        {now + 2.0 + kSecond, "QZ20Events202406.qzw"},  // later counts as now
        {now + 3.0, "QZ20Events202406.qzw"},
        {-kSecond, "QZ20Events202406.qzw"},  // before 0.0 counts as now
        {-400.0, "QZ20Events202406.qzw"},
        {0.0, "QZ20Events189912.qzw"},
        {std::nan(""), "QZ20Events202406.qzw"},
    };
    for (const auto& c : cases) EXPECT_EQ(fe.eventdbname(c.t), QString::fromLatin1(c.name)) << c.t;
}

TEST_F(QzfeEvents, WriteAppendsToTheMonthFileOfItsTimeAtOnce) {
    const TDateTime now = clock::now();
    const struct {
        TDateTime t;
        int month;
    } cases[] = {
        {encodeDateTime(2024, 2, 15), 2},
        {now + 3.0, 6},  // three days ahead: the current month
        {-1.0, 6},
        {encodeDateTime(2024, 2, 16), 2},  // back to a month written before
        {now, 6},
    };
    std::vector<QByteArray> expected(13);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        eventdata ev = event(std::int32_t(i), cases[i].t);
        ev.checksum = 0;
        ASSERT_EQ(fe.writeevent(ev), 0);
        EXPECT_EQ(ev.checksum, TQZFE::calceventchecksum(ev));
        expected[std::size_t(cases[i].month)].append(bytesOf(ev));
        // Visible to anyone who reads the file as soon as the call returns.
        EXPECT_EQ(dir.read(relOf(cases[i].month)), expected[std::size_t(cases[i].month)]) << i;
    }
    EXPECT_EQ(files::listFolder(dir.file(QStringLiteral("Event-Data")), QStringLiteral("*")),
              QStringList({nameOf(2024, 2), nameOf(2024, 6)}));
    EXPECT_EQ(fe.openeventdbwrite(now), 0);

    // A shutdown closes the handle; the next write opens it again.
    fe.shutdown();
    eventdata ev = event(99, now);
    ASSERT_EQ(fe.writeevent(ev), 0);
    EXPECT_EQ(dir.read(relOf(6)).right(24), bytesOf(ev));
}

TEST_F(QzfeEvents, WriteReportsAMonthFileThatCannotBeOpened) {
    dir.write(QStringLiteral("Event-Data"), "not a folder");
    eventdata ev = event(1, clock::now());
    EXPECT_EQ(fe.openeventdbwrite(ev.time), 1);
    EXPECT_EQ(fe.writeevent(ev), 5);
}

// A disk that fills up in the middle of a record: the append is reported and its torn part cut off,
// so the records written later stay on the 24-byte grid.
TEST_F(QzfeEvents, WriteThatStopsPartWayIsReportedAndLeavesNoTornRecord) {
    const TDateTime now = clock::now();
    for (int i = 0; i < 3; ++i) {
        eventdata ev = event(i, now);
        ASSERT_EQ(fe.writeevent(ev), 0);
    }
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 3 * 24 + 10;  // room for 10 bytes of the fourth record
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    eventdata lost = event(3, now);
    const int result = fe.writeevent(lost);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, 5);
    EXPECT_EQ(dir.read(relOf(6)).size(), 72);
    eventdata next = event(4, now);
    ASSERT_EQ(fe.writeevent(next), 0);
    std::int32_t recno = 0;
    ASSERT_EQ(read(4, recno), 0);
    EXPECT_EQ(recno, 3);
    EXPECT_EQ(got.value1, 4);
}

TEST_F(QzfeEvents, FindeventWalksTheFilesInNameOrder) {
    QString path;
    const QString folder = dir.file(QStringLiteral("Event-Data"));
    EXPECT_EQ(fe.findevent(0, path, 0.0), 4);
    EXPECT_EQ(path, folder);

    put(1, layout(1, "G"));
    put(3, layout(3, "G"));
    put(4, layout(4, "G"));
    dir.write(QStringLiteral("Event-Data/other.qzw"), "x");
    const struct {
        int mode;
        TDateTime t;
        int result;
        int month;  // of the remembered name, 0: none
    } steps[] = {
        {4, 0.0, 0, 4},  {3, 0.0, 1, 4},  // after the last: none, remembered stays the last
        {1, 0.0, 0, 3},  {1, 0.0, 0, 1},
        {1, 0.0, 1, 1},                                          // before the first: none
        {3, 0.0, 0, 3},  {2, encodeDateTime(2024, 2, 1), 1, 4},  // no February: the last name enumerated
        {3, 0.0, 1, 4},  {2, encodeDateTime(2024, 1, 31, 23), 0, 1},
        {0, 0.0, 0, 1},  {5, 0.0, 1, 1},  // any other mode: none, remembered unchanged
        {-1, 0.0, 1, 1}, {3, 0.0, 0, 3},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(fe.findevent(s.mode, path, s.t), s.result) << s.mode;
        EXPECT_EQ(path, folder + QLatin1Char('/') + nameOf(kYear, s.month)) << s.mode;
    }
}

TEST_F(QzfeEvents, ReadersOfAMissingFolderFail) {
    std::int32_t recno = 7;
    for (int mode : {0, 1, 2, 3, 4, 9}) {
        EXPECT_EQ(read(mode, recno), 1) << mode;
        EXPECT_EQ(fe.openeventdbread(QString(), clock::now()), 1);
    }
    EXPECT_EQ(fe.eventfilehealth(), 5);
    EXPECT_EQ(fe.eventcount(encodeDateTime(2024, 1, 1), encodeDateTime(2024, 12, 1)), 0);
}

// Backward from the newest record: months without a file are passed over, an empty previous
// file ends the walk (2), and so does the oldest file's record 0.
TEST_F(QzfeEvents, BackwardReadCrossesMonthsAndEndsAtTheOldestFile) {
    put(1, layout(1, "GGG"));
    put(3, layout(3, "GG"));
    std::int32_t recno = -1;
    ASSERT_EQ(read(4, recno), 0);
    EXPECT_EQ(got.value1, 3001);
    EXPECT_EQ(recno, 1);
    const int expected[] = {3000, 1002, 1001, 1000};
    for (int value : expected) {
        ASSERT_EQ(read(1, recno), 0) << value;
        EXPECT_EQ(got.value1, value);
        EXPECT_EQ(recno, value % 1000);
    }
    EXPECT_EQ(read(1, recno), 2);
    EXPECT_EQ(recno, 0);
    EXPECT_EQ(got.value1, 1000);
    EXPECT_EQ(read(1, recno), 2);

    // An empty file before the current one ends the walk as well.
    put(2, QByteArray());
    ASSERT_EQ(read(4, recno), 0);
    ASSERT_EQ(read(1, recno), 0);
    EXPECT_EQ(got.value1, 3000);
    EXPECT_EQ(read(1, recno), 2);
}

TEST_F(QzfeEvents, ForwardReadCrossesMonthsSkippingMissingOnesAndEndsAfterTheNewest) {
    put(1, layout(1, "GG"));
    put(2, layout(2, "G"));
    put(4, layout(4, "GG"));
    std::int32_t recno = -1;
    ASSERT_EQ(read(0, recno), 0);
    EXPECT_EQ(got.value1, 1000);
    EXPECT_EQ(recno, 0);
    for (int value : {1001, 2000, 4000, 4001}) {
        ASSERT_EQ(read(3, recno), 0) << value;
        EXPECT_EQ(got.value1, value);
        EXPECT_EQ(recno, value % 1000);
    }
    EXPECT_EQ(read(3, recno), 2);
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(read(3, recno), 2);

    // A record appended later is the next one.
    put(4, layout(4, "GGG"));
    ASSERT_EQ(read(3, recno), 0);
    EXPECT_EQ(got.value1, 4002);
    EXPECT_EQ(fe.skippedevents(), 0);
}

TEST_F(QzfeEvents, NumberedAndLastReads) {
    put(1, layout(1, "GGBG"));
    put(2, QByteArray(10, 'x'));
    std::int32_t recno = 0;
    // Newest file of 10 bytes: no last record.
    recno = 5;
    EXPECT_EQ(read(4, recno), 1);
    EXPECT_EQ(recno, 5);

    const QString jan = pathOf(1);
    const struct {
        std::int32_t n;
        QString path;
        TDateTime t;
        int result;
        std::int32_t recnoAfter;
        int value;
    } cases[] = {
        {1, jan, 0.0, 0, 1, 1001},
        {3, QString(), encodeDateTime(2024, 1, 20), 0, 3, 1003},  // by the month file of the time
        {2, jan, 0.0, 1, 3, 1002},  // wrong checksum: the record as read, the remembered number
        {4, jan, 0.0, 1, 4, -1},    // no record 4: unchanged
        {-1, jan, 0.0, 1, -1, -1},
        {0, QString(), encodeDateTime(2024, 3, 1), 1, 0, -1},  // no March file
        {0, jan, 0.0, 0, 0, 1000},
    };
    for (const auto& c : cases) {
        recno = c.n;
        got = {};
        EXPECT_EQ(read(2, recno, c.path, c.t), c.result) << c.n;
        EXPECT_EQ(recno, c.recnoAfter) << c.n;
        if (c.value >= 0) {
            EXPECT_EQ(got.value1, c.value) << c.n;
        }
    }

    // A torn newest file: the last whole record is the last one, on the record grid.
    put(2, layout(2, "GGGt"));
    ASSERT_EQ(read(4, recno), 0);
    EXPECT_EQ(recno, 2);
    EXPECT_EQ(got.value1, 2002);
    ASSERT_EQ(read(1, recno), 0);
    EXPECT_EQ(got.value1, 2001);

    EXPECT_EQ(fe.openeventdbread(QString(), encodeDateTime(2024, 1, 2)), 0);
    EXPECT_EQ(fe.openeventdbread(jan, 0.0), 0);
    EXPECT_EQ(fe.openeventdbread(pathOf(5), 0.0), 1);
}

namespace {

struct ReadStep {
    int mode;
    int result;
    std::int32_t recno;
    int value;  // -1: not looked at
    std::int64_t skipped;
};

struct SkipCase {
    const char* what;
    std::vector<std::pair<int, const char*>> files;
    std::vector<ReadStep> steps;
};

}  // namespace

// Forward reads step over a bad record once a complete record follows it, or once the file
// cannot grow any more (a later file exists); a bad or torn record that is still the last one
// gives 1. Other modes never skip.
TEST_F(QzfeEvents, ForwardReadStepsOverBadRecordsTheWriterHasPassed) {
    const SkipCase cases[] = {
        {"bad record inside",
         {{1, "GGBG"}},
         {{0, 0, 0, 1000, 0}, {3, 0, 1, 1001, 0}, {3, 0, 3, 1003, 1}, {3, 2, 3, -1, 1}}},
        {"two bad in a row", {{1, "GBBG"}}, {{0, 0, 0, 1000, 0}, {3, 0, 3, 1003, 2}}},
        {"bad last record", {{1, "GB"}}, {{0, 0, 0, 1000, 0}, {3, 1, 0, 1001, 0}, {3, 1, 0, 1001, 0}}},
        {"bad then torn", {{1, "GBt"}}, {{0, 0, 0, 1000, 0}, {3, 1, 0, 1001, 0}}},
        {"torn last", {{1, "Gt"}}, {{0, 0, 0, 1000, 0}, {3, 1, 0, -1, 0}}},
        {"bad first record", {{1, "BG"}}, {{0, 1, 0, 1000, 0}, {2, 1, 0, 1000, 0}}},
        {"bad last of a month before a later file",
         {{1, "GB"}, {2, "G"}},
         {{0, 0, 0, 1000, 0}, {3, 0, 0, 2000, 1}, {3, 2, 0, -1, 1}}},
        {"torn last of a month before a later file",
         {{1, "Gt"}, {3, "GG"}},
         {{0, 0, 0, 1000, 0}, {3, 0, 0, 3000, 1}, {3, 0, 1, 3001, 1}}},
        {"empty month before a later file",
         {{1, "G"}, {2, ""}, {3, "G"}},
         {{0, 0, 0, 1000, 0}, {3, 0, 0, 3000, 0}}},
        {"empty newest month", {{1, "G"}, {2, ""}}, {{0, 0, 0, 1000, 0}, {3, 1, 0, -1, 0}}},
        {"bad first record of the next month",
         {{1, "G"}, {2, "BG"}},
         {{0, 0, 0, 1000, 0}, {3, 0, 1, 2001, 1}}},
        {"bad last record of the newest month",
         {{1, "G"}, {2, "B"}},
         {{0, 0, 0, 1000, 0}, {3, 1, 0, 2000, 0}}},
        {"fill inside is stepped over", {{1, "GZAG"}}, {{0, 0, 0, 1000, 0}, {3, 0, 3, 1003, 2}}},
        {"fill last", {{1, "GZ"}}, {{0, 0, 0, 1000, 0}, {3, 1, 0, -1, 0}}},
        {"fill is no last record", {{1, "GA"}}, {{4, 1, 0, -1, 0}, {0, 0, 0, 1000, 0}}},
        {"backward does not skip",
         {{1, "GBG"}},
         {{4, 0, 2, 1002, 0}, {1, 1, 2, 1001, 0}, {1, 1, 2, 1001, 0}}},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        TQZFE reader;
        reader.init(data.path(), 1);
        for (const auto& [month, marks] : c.files) data.write(relOf(month), layout(month, marks));
        std::int32_t recno = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const ReadStep& s = c.steps[i];
            got = {};
            // Numbered reads (mode 2) go to January's file.
            EXPECT_EQ(reader.readevent(got, s.mode, QString(), encodeDateTime(kYear, 1, 15), recno), s.result)
                << "step " << i;
            EXPECT_EQ(recno, s.recno) << "step " << i;
            if (s.value >= 0) {
                EXPECT_EQ(got.value1, s.value) << "step " << i;
            }
            EXPECT_EQ(reader.skippedevents(), s.skipped) << "step " << i;
        }
        reader.shutdown();
    }
}

TEST_F(QzfeEvents, BadLastRecordIsSteppedOverOnceTheWriterAppends) {
    put(6, QByteArray());
    eventdata first = event(0, clock::now());
    ASSERT_EQ(fe.writeevent(first), 0);
    eventdata bad1 = event(1, clock::now()), bad2 = event(2, clock::now());
    bad1.checksum ^= 1;
    bad2.checksum ^= 1;
    dir.write(relOf(6), bytesOf(first) + bytesOf(bad1) + bytesOf(bad2));

    TQZFE reader;
    reader.init(dir.path(), 0);
    std::int32_t recno = 0;
    eventdata ev{};
    ASSERT_EQ(reader.readevent(ev, 0, QString(), 0.0, recno), 0);
    EXPECT_EQ(reader.readevent(ev, 3, QString(), 0.0, recno), 1);
    EXPECT_EQ(reader.readevent(ev, 3, QString(), 0.0, recno), 1);
    EXPECT_EQ(reader.skippedevents(), 0);

    eventdata next = event(3, clock::now());
    ASSERT_EQ(fe.writeevent(next), 0);  // the writer's handle appends after the bad records
    ASSERT_EQ(reader.readevent(ev, 3, QString(), 0.0, recno), 0);
    EXPECT_EQ(ev.value1, 3);
    EXPECT_EQ(recno, 3);
    EXPECT_EQ(reader.skippedevents(), 2);
    EXPECT_EQ(reader.readevent(ev, 3, QString(), 0.0, recno), 2);
    EXPECT_EQ(reader.skippedevents(), 2);
    EXPECT_EQ(fe.skippedevents(), 0);  // counted per front end and thread
    reader.shutdown();
}

// A record whose time was out of range lies in the current month's file; once now has moved on,
// its time names another month, but the next record is still the one after it in its own file.
TEST_F(QzfeEvents, ForwardReadGoesOnInTheFileOfTheRememberedRecord) {
    Repin june28(encodeDateTime(kYear, 6, 28, 12, 0, 0));
    const TDateTime july1 = encodeDateTime(kYear, 7, 1, 13, 0, 0);  // more than 2 days ahead
    eventdata a = event(1, encodeDateTime(kYear, 6, 27)), b = event(2, july1),
              c = event(3, encodeDateTime(kYear, 6, 28));
    ASSERT_EQ(fe.writeevent(a), 0);
    ASSERT_EQ(fe.writeevent(b), 0);
    ASSERT_EQ(fe.writeevent(c), 0);
    std::int32_t recno = 0;
    ASSERT_EQ(read(0, recno), 0);
    ASSERT_EQ(read(3, recno), 0);
    EXPECT_EQ(got.value1, 2);

    Repin june30(encodeDateTime(kYear, 6, 30, 12, 0, 0));
    eventdata d = event(4, july1);
    ASSERT_EQ(fe.writeevent(d), 0);
    ASSERT_TRUE(files::fileExists(pathOf(7)));
    for (int value : {3, 4}) {
        ASSERT_EQ(read(3, recno), 0) << value;
        EXPECT_EQ(got.value1, value);
    }
    EXPECT_EQ(read(3, recno), 2);
    // Backward from July's record 0 the same way: June's last record, then the one before it.
    ASSERT_EQ(read(1, recno), 0);
    EXPECT_EQ(got.value1, 3);
    ASSERT_EQ(read(1, recno), 0);
    EXPECT_EQ(got.value1, 2);
    EXPECT_EQ(recno, 1);
}

// The bulk read gives what mode 3 reads one by one give: the same records, the same answer where
// it stops, the same record number and skip count, whatever the run length; `until` ends a run
// after the first record later than it.
TEST_F(QzfeEvents, BulkReadGivesWhatSingleForwardReadsGive) {
    std::string longfile(7000, 'G');
    for (std::size_t i : {2729u, 2730u, 2731u, 5461u, 6999u}) longfile[i] = 'B';
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> files;
    } cases[] = {
        {"good only", {{1, "GGGG"}}},
        {"bad inside", {{1, "GGBG"}}},
        {"two bad in a row", {{1, "GBBG"}}},
        {"bad last", {{1, "GB"}}},
        {"bad then torn", {{1, "GBt"}}},
        {"torn last", {{1, "Gt"}}},
        {"bad last of a month before a later file", {{1, "GB"}, {2, "G"}}},
        {"torn last of a month before a later file", {{1, "Gt"}, {3, "GG"}}},
        {"empty month between", {{1, "G"}, {2, ""}, {3, "GG"}}},
        {"bad first of the next month", {{1, "GG"}, {2, "BGG"}}},
        {"bad records across read-ahead blocks", {{1, longfile}, {2, "GGB"}}},
    };
    struct Step {
        int result;
        std::int32_t recno;
        std::int32_t value;
        std::int64_t skipped;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        for (const auto& [month, marks] : c.files) data.write(relOf(month), layout(month, marks.c_str()));
        std::vector<Step> single;
        {
            TQZFE reader;
            reader.init(data.path(), 1);
            std::int32_t recno = 0;
            eventdata ev{};
            ASSERT_EQ(reader.readevent(ev, 0, QString(), 0.0, recno), 0);
            for (int r = 0; r == 0;) {
                r = reader.readevent(ev, 3, QString(), 0.0, recno);
                single.push_back({r, recno, r == 0 ? ev.value1 : -1, reader.skippedevents()});
            }
            reader.shutdown();
        }
        for (const std::int64_t n : {1, 2, 3, 2731, 100000}) {
            SCOPED_TRACE(n);
            TQZFE reader;
            reader.init(data.path(), 1);
            std::int32_t recno = 0;
            eventdata ev{};
            ASSERT_EQ(reader.readevent(ev, 0, QString(), 0.0, recno), 0);
            std::vector<eventdata> recs(static_cast<std::size_t>(n));
            std::size_t at = 0;
            for (int result = 0; result == 0;) {
                const std::int64_t got = reader.readevents(recs.data(), n, 1e300, result, recno);
                ASSERT_GE(got, 0);
                ASSERT_LE(at + std::size_t(got) + (result != 0), single.size());
                for (std::int64_t i = 0; i < got; ++i, ++at) {
                    ASSERT_EQ(single[at].result, 0);
                    EXPECT_EQ(recs[std::size_t(i)].value1, single[at].value) << "record " << at;
                }
                if (result == 0) {
                    ASSERT_EQ(got, n);
                    EXPECT_EQ(recno, single[at - 1].recno);
                    EXPECT_EQ(reader.skippedevents(), single[at - 1].skipped);
                } else {
                    EXPECT_EQ(result, single[at].result);
                    EXPECT_EQ(recno, single[at].recno);
                    EXPECT_EQ(reader.skippedevents(), single[at].skipped);
                    ++at;
                }
            }
            EXPECT_EQ(at, single.size());
            reader.shutdown();
        }
    }

    // A run stops after the first record later than `until`, and the next run goes on after it.
    put(1, layout(1, "GGGGGG"));
    std::int32_t recno = 0;
    ASSERT_EQ(read(0, recno), 0);
    eventdata recs[8];
    int result = -1;
    EXPECT_EQ(fe.readevents(recs, 8, recordOf(1, 2).time, result, recno), 3);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recno, 3);
    EXPECT_EQ(recs[2].value1, 1003);
    EXPECT_EQ(fe.readevents(recs, 8, 1e300, result, recno), 2);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(recs[0].value1, 1004);
    EXPECT_EQ(recno, 5);
}

TEST_F(QzfeEvents, CountAddsUpTheMonthFilesFromTheFirstMonthUntilTheLast) {
    put(1, layout(1, "GGG"));
    put(2, layout(2, "GGGGG"));
    put(3, layout(3, "GGGGGGG"));
    put(4, layout(4, "GGGGGGGGGGG") + "torn");
    dir.write(QStringLiteral("Event-Data/") + nameOf(2023, 12), layout(12, "GG"));
    const struct {
        TDateTime from, until, now;
        std::int64_t count;
    } cases[] = {
        {encodeDateTime(2024, 1, 15), encodeDateTime(2024, 3, 1), 0.0, 15},
        {encodeDateTime(2024, 1, 15), encodeDateTime(2024, 2, 29), 0.0, 8},
        {encodeDateTime(2024, 1, 15), encodeDateTime(2024, 2, 29, 23, 59, 59), 0.0, 8},
        {encodeDateTime(2024, 1, 31), encodeDateTime(2024, 2, 1), 0.0, 8},
        {encodeDateTime(2024, 3, 10), encodeDateTime(2024, 1, 1), 0.0, 7},    // the first month always
        {encodeDateTime(2023, 11, 1), encodeDateTime(2024, 1, 1), 0.0, 5},    // across the year
        {encodeDateTime(2024, 4, 2), encodeDateTime(2024, 12, 31), 0.0, 11},  // a torn tail is no record
        {encodeDateTime(2024, 5, 1), encodeDateTime(2024, 8, 1), 0.0, 0},
        // Months after now + 2 days are counted by their own files, not as the current month again.
        {encodeDateTime(2024, 1, 15), encodeDateTime(2024, 4, 1), encodeDateTime(2024, 2, 10), 26},
    };
    for (const auto& c : cases) {
        std::optional<Repin> pinned;
        if (c.now != 0.0) pinned.emplace(c.now);
        EXPECT_EQ(fe.eventcount(c.from, c.until), c.count) << c.from << " " << c.until;
    }
}

namespace {

struct HealthCase {
    const char* what;
    QByteArray before;
    int result;
    int keep;  // bytes of `before` left; -1: file deleted
    bool replaced;
};

}  // namespace

TEST_F(QzfeEvents, HealthCutsTheDamagedTailOfTheNewestFileAndReplacesItByRename) {
    QByteArray hundred;
    for (int i = 0; i < 100; ++i) hundred += bytesOf(recordOf(6, i));
    const HealthCase cases[] = {
        {"torn tail", hundred + "12345", 0, 2400, true},
        {"20 bytes", QByteArray(20, 'x'), 0, -1, false},
        {"sound", hundred, 0, 2400, false},
        {"empty", QByteArray(), 0, 0, false},
        {"bad last record", layout(6, "GGGGGB"), 0, 120, true},
        {"bad record inside and torn tail", layout(6, "GGGBGGGt"), 0, 7 * 24, true},
        {"bad record inside, sound end", layout(6, "GBG"), 0, 72, false},
        {"no good record", layout(6, "BB"), 0, 0, true},
        // Fill passes the checksum (the XOR of equal bytes is that byte) but is no event.
        {"zeros after the events", hundred + QByteArray(48, '\0'), 0, 2400, true},
        {"bytes 0xAB after the events", hundred + QByteArray(24, '\xAB'), 0, 2400, true},
    };
    for (const HealthCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        TQZFE server;
        server.init(data.path(), 1);
        data.write(relOf(1), "older file, not looked at");
        const QString path = data.write(relOf(6), c.before);
        const std::uint64_t inode = inodeOf(path);
        EXPECT_EQ(server.eventfilehealth(), c.result);
        if (c.keep < 0) {
            EXPECT_FALSE(files::fileExists(path));
        } else {
            EXPECT_EQ(data.read(relOf(6)), c.before.left(c.keep));
            EXPECT_EQ(inodeOf(path) != inode, c.replaced);
        }
        EXPECT_EQ(data.read(relOf(1)), QByteArray("older file, not looked at"));
        EXPECT_TRUE(
            files::listFolder(data.file(QStringLiteral("Event-Data")), QStringLiteral("*_new*")).isEmpty());
        server.shutdown();
    }

    // No event file at all.
    dir.mkdir(QStringLiteral("Event-Data"));
    EXPECT_EQ(fe.eventfilehealth(), 5);
}

TEST_F(QzfeEvents, HealthAfterRepairReadsOnAndAppendsOnTheGrid) {
    put(6, layout(6, "GGBGt"));
    EXPECT_EQ(fe.eventfilehealth(), 0);
    eventdata next = event(77, clock::now());
    ASSERT_EQ(fe.writeevent(next), 0);
    std::int32_t recno = 0;
    ASSERT_EQ(read(0, recno), 0);
    for (int value : {6001, 6003, 77}) {
        ASSERT_EQ(read(3, recno), 0);
        EXPECT_EQ(got.value1, value);
    }
    EXPECT_EQ(recno, 4);  // record numbers did not move
    EXPECT_EQ(fe.skippedevents(), 1);
}

// A torn tail that the server start cannot cut (no room for the repair copy) stays, and the start
// says so once; the writer cuts it before it appends, so every new record lands at its number.
TEST_F(QzfeEvents, RepairThatCannotBeMadeIsReportedAndTheWriterAppendsOnTheGrid) {
    QByteArray hundred;
    for (int i = 0; i < 100; ++i) hundred += bytesOf(recordOf(6, i));
    put(6, hundred + "12345");
    {
        kavlo::testing::FileSizeLimit full(1000);
        EXPECT_EQ(fe.eventfilehealth(), 5);
    }
    EXPECT_EQ(dir.read(relOf(6)), hundred + "12345");
    EXPECT_EQ(fe.startproblems(), QStringList{QStringLiteral("The event file cannot be repaired: ") + pathOf(6)});
    EXPECT_TRUE(files::listFolder(dir.file(QStringLiteral("Event-Data")), QStringLiteral("*_new*")).isEmpty());
    for (int value : {100, 101}) {
        eventdata ev = event(value, clock::now());
        ASSERT_EQ(fe.writeevent(ev), 0);
    }
    EXPECT_EQ(dir.read(relOf(6)).size(), 102 * 24);
    for (std::int32_t n : {100, 101}) {
        std::int32_t recno = n;
        ASSERT_EQ(read(2, recno, pathOf(6)), 0) << n;
        EXPECT_EQ(got.value1, n);
    }
}

// What a repair interrupted before its rename leaves: a partial copy beside the intact original
// is dropped; a copy whose original is gone is the file.
TEST_F(QzfeEvents, HealthSettlesWhatAnInterruptedRepairLeft) {
    put(5, layout(5, "GGG"));
    dir.write(QStringLiteral("Event-Data/QZ20Events202405_new.qzw"), layout(5, "G"));
    dir.write(QStringLiteral("Event-Data/QZ20Events202406_new.qzw"), layout(6, "GG"));
    EXPECT_EQ(fe.eventfilehealth(), 0);
    EXPECT_EQ(files::listFolder(dir.file(QStringLiteral("Event-Data")), QStringLiteral("*")),
              QStringList({nameOf(2024, 5), nameOf(2024, 6)}));
    EXPECT_EQ(dir.read(relOf(5)), layout(5, "GGG"));
    EXPECT_EQ(dir.read(relOf(6)), layout(6, "GG"));
}

// CAN scan 1 appends in its thread while the event scan reads forward in another, through one
// front end.
TEST_F(QzfeEvents, ReaderThreadFollowsWriterThreadOnOneFrontEnd) {
    constexpr int kEvents = 4000;
    const TDateTime base = clock::now() - 0.5;
    std::atomic<int> writeFailures{0};
    std::thread writer([&] {
        for (int i = 0; i < kEvents; ++i) {
            eventdata ev = event(i, base + i * kSecond);
            if (fe.writeevent(ev) != 0) ++writeFailures;
            if (i % 500 == 0) std::this_thread::yield();
        }
    });
    int seen = 0;
    bool inOrder = true;
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        eventdata ev{};
        std::int32_t recno = 0;
        while (fe.readevent(ev, 0, QString(), 0.0, recno) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::yield();
        }
        seen = 1;
        inOrder = ev.value1 == 0 && recno == 0;
        while (seen < kEvents && std::chrono::steady_clock::now() < deadline) {
            if (fe.readevent(ev, 3, QString(), 0.0, recno) != 0) {
                std::this_thread::yield();
                continue;
            }
            inOrder = inOrder && ev.value1 == seen && recno == seen;
            ++seen;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_EQ(seen, kEvents);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(dir.read(relOf(6)).size(), kEvents * 24);
}

// A viewer in another program keeps its handle while the file is replaced by rename (as the
// server-start repair does): at the end of what it has, it notices and reads the new file.
TEST_F(QzfeEvents, LongLivedReaderReopensAFileReplacedUnderIt) {
    QByteArray five;
    for (int i = 0; i < 5; ++i) five += bytesOf(recordOf(6, i));
    put(6, five);
    TQZFE viewer;
    viewer.init(dir.path(), 0);
    eventdata ev{};
    std::int32_t recno = 0;
    ASSERT_EQ(viewer.readevent(ev, 0, QString(), 0.0, recno), 0);
    for (int i = 1; i < 5; ++i) ASSERT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 0);
    EXPECT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 2);

    const QString temp = dir.write(QStringLiteral("Event-Data/replacement.tmp"),
                                   five + bytesOf(recordOf(6, 5)) + bytesOf(recordOf(6, 6)));
    ASSERT_TRUE(files::renameFile(temp, pathOf(6)));
    for (int i = 5; i < 7; ++i) {
        ASSERT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 0) << i;
        EXPECT_EQ(ev.value1, 6000 + i);
        EXPECT_EQ(recno, i);
    }
    EXPECT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 2);

    // Numbered and last reads see the new file too.
    const QString again =
        dir.write(QStringLiteral("Event-Data/replacement.tmp"), dir.read(relOf(6)) + bytesOf(recordOf(6, 7)));
    ASSERT_TRUE(files::renameFile(again, pathOf(6)));
    recno = 7;
    ASSERT_EQ(viewer.readevent(ev, 2, QString(), clock::now(), recno), 0);
    EXPECT_EQ(ev.value1, 6007);
    const QString last =
        dir.write(QStringLiteral("Event-Data/replacement.tmp"), dir.read(relOf(6)) + bytesOf(recordOf(6, 8)));
    ASSERT_TRUE(files::renameFile(last, pathOf(6)));
    ASSERT_EQ(viewer.readevent(ev, 4, QString(), 0.0, recno), 0);
    EXPECT_EQ(ev.value1, 6008);
    viewer.shutdown();
}

// The torn tail of a crashed server holds a viewer's forward read; the next server start cuts it by
// rename, the new writer appends, and the viewer goes on with the new records.
TEST_F(QzfeEvents, ViewerGoesOnAfterTheServerStartRepairedTheFile) {
    put(6, layout(6, "GGt"));
    TQZFE viewer;
    viewer.init(dir.path(), 0);
    eventdata ev{};
    std::int32_t recno = 0;
    ASSERT_EQ(viewer.readevent(ev, 0, QString(), 0.0, recno), 0);
    ASSERT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 0);
    EXPECT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 1);

    TQZFE server;
    server.init(dir.path(), 1);
    ASSERT_EQ(server.eventfilehealth(), 0);
    eventdata next = event(42, clock::now());
    ASSERT_EQ(server.writeevent(next), 0);
    ASSERT_EQ(viewer.readevent(ev, 3, QString(), 0.0, recno), 0);
    EXPECT_EQ(ev.value1, 42);
    EXPECT_EQ(recno, 2);
    server.shutdown();
    viewer.shutdown();
}
