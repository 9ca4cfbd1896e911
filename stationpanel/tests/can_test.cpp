// The 2.x reader of the old-form hourly message files.

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "stationpanel/QZ20QZCANobj.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::panel;
using kavlo::testing::OldFormFileBuilder;
using kavlo::testing::TempDir;

namespace {

const TDateTime kHour = encodeDateTime(2019, 9, 15, 12);
constexpr TDateTime kMinute = 1.0 / 1440;

class CanFiles : public ::testing::Test {
protected:
    void SetUp() override {
        can = tmp.mkdir(QStringLiteral("CAN-Data"));
        reader.init(tmp.path(), encodeDateTime(2007, 1, 1, 1));
    }
    // An hour's file of n good records (seed = hour offset * 100 + index).
    OldFormFileBuilder hour(int offset, int n) {
        OldFormFileBuilder b;
        const TDateTime h = kHour + offset / 24.0;
        for (int i = 0; i < n; ++i) b.add(kavlo::testing::sampleOldRecord(h + (i + 1) * kMinute, std::uint32_t(offset * 100 + i)));
        return b;
    }
    void write(int offset, const OldFormFileBuilder& b) {
        ASSERT_TRUE(b.write(can + TQZCAN::candbname(kHour + offset / 24.0)));
    }
    kavlo::testing::NowGuard now{encodeDateTime(2019, 9, 16)};
    TempDir tmp;
    QString can;
    TQZCAN reader;
};

}  // namespace

TEST(TQZCAN, WithoutCanDataFolder) {
    TempDir tmp;
    TQZCAN r;
    r.init(tmp.path(), 0);
    EXPECT_EQ(r.findcan(0, 0), 4);
    canmsg20 m{};
    EXPECT_EQ(r.readcan(m, 0, 0, 0), 1);
    // No base folder at all: nothing is looked for in the current folder.
    TQZCAN none;
    EXPECT_EQ(none.findcan(0, 0), 4);
    EXPECT_EQ(none.opencanfilebytime(kHour), 1);
}

TEST(TQZCAN, TimecheckBounds) {
    kavlo::testing::NowGuard now{encodeDateTime(2019, 9, 16)};
    TQZCAN r;
    EXPECT_TRUE(r.timecheck(1.0));  // before init only the upper bound applies
    EXPECT_FALSE(r.timecheck(clock::now() + 3));
    EXPECT_TRUE(r.timecheck(clock::now() + 1));
    r.init(QStringLiteral("/x/"), encodeDateTime(2007, 1, 1, 1));
    EXPECT_FALSE(r.timecheck(encodeDateTime(2006, 1, 1)));
}

TEST_F(CanFiles, FileHourFromTheName) {
    struct Case {
        const char* name;
        TDateTime hour;
    } cases[] = {
        {"QZ20CAN2019091512.CAN", kHour},
        {"QZ20CAN20190915xx.CAN", 0},   // "xx" reads 2007: no hour
        {"QZ20CAN2019021512.CAN", encodeDateTime(2019, 2, 15, 12)},
        {"QZ20CAN2019023012.CAN", 0},   // no 30 February
        {"short.CAN", 0},
    };
    for (const Case& c : cases) {
        reader.setcanfiletime(0, can + QLatin1String(c.name));
        EXPECT_DOUBLE_EQ(reader.filehour(), c.hour) << c.name;
    }
    reader.setcanfiletime(kHour, QString());
    EXPECT_DOUBLE_EQ(reader.filehour(), kHour);
    reader.setcanfiletime(5.0, can + QStringLiteral("QZ20CANxxxx091512.CAN"));  // year 2007
    EXPECT_DOUBLE_EQ(reader.filehour(), encodeDateTime(2007, 9, 15, 12));
}

TEST_F(CanFiles, RecordOutsideTheFilesHourIsRejected) {
    OldFormFileBuilder b = hour(0, 1);
    b.add(kavlo::testing::sampleOldRecord(kHour + 1.0 / 24, 1));  // 13:00 in the 12:00 file
    write(0, b);
    canmsg20 m{};
    EXPECT_EQ(reader.readcan(m, 0, 0, 0), 0);
    EXPECT_DOUBLE_EQ(reader.filehour(), kHour);
    const canmsg20 first = m;
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 6);
    EXPECT_EQ(std::memcmp(&m, &first, sizeof m), 0);  // the last good record instead
}

TEST_F(CanFiles, TimeZeroAndWrongOffsetAreRejected) {
    OldFormFileBuilder b = hour(0, 1);
    canmsg20 zero = kavlo::testing::sampleOldRecord(0, 9);
    b.add(zero);
    write(0, b);
    canmsg20 m{};
    ASSERT_EQ(reader.readcan(m, 0, 0, 0), 0);
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 6);
}

TEST_F(CanFiles, FifteenRejectionsThenTheNextFile) {
    OldFormFileBuilder b = hour(0, 5);
    canmsg20 bad = kavlo::testing::sampleOldRecord(kHour + 6 * kMinute, 77);
    bad.filepos = 4 * 32;  // record 5 says it is record 4
    b.add(bad, true);
    write(0, b);
    write(1, hour(1, 2));
    canmsg20 m{};
    ASSERT_EQ(reader.readcan(m, 0, 0, 0), 0);
    for (int i = 1; i < 5; ++i) ASSERT_EQ(reader.readcan(m, 3, 0, 0), 0);
    const canmsg20 fourth = m;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(reader.readcan(m, 3, 0, 0), 6) << i;
        EXPECT_EQ(std::memcmp(&m, &fourth, sizeof m), 0);
    }
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 0);
    EXPECT_EQ(m.msgbytes[0], 100);  // the first record of the 13:00 file
    EXPECT_EQ(m.filepos, 0u);
}

TEST_F(CanFiles, MoreThanTwentyRejectionsGive2) {
    OldFormFileBuilder b = hour(0, 1);
    for (int i = 0; i < 30; ++i) b.add(kavlo::testing::sampleOldRecord(0, 1));  // time 0, all bad
    write(0, b);
    canmsg20 m{};
    ASSERT_EQ(reader.readcan(m, 0, 0, 0), 0);
    int last = 0;
    for (int i = 0; i < 21; ++i) last = reader.readcan(m, 2, std::uint32_t(32 * (i + 1)), kHour);
    EXPECT_EQ(last, 2);
}

TEST_F(CanFiles, ModesAcrossFiles) {
    write(0, hour(0, 3));
    write(1, hour(1, 2));
    canmsg20 m{};
    EXPECT_EQ(reader.readcan(m, 4, 0, 0), 0);  // the last of the last file
    EXPECT_EQ(m.filepos, 32u);
    EXPECT_DOUBLE_EQ(reader.filehour(), kHour + 1.0 / 24);
    EXPECT_EQ(reader.readcan(m, 1, 0, 0), 0);
    EXPECT_EQ(m.filepos, 0u);
    EXPECT_EQ(reader.readcan(m, 1, 0, 0), 0);  // from a file's first record: the previous file's last
    EXPECT_EQ(m.filepos, 64u);
    EXPECT_DOUBLE_EQ(reader.filehour(), kHour);
    EXPECT_EQ(reader.readcan(m, 0, 0, 0), 0);
    EXPECT_EQ(reader.readcan(m, 1, 0, 0), 2);  // before the first record of the first file
    EXPECT_EQ(reader.readcan(m, 5, 0, kHour), 0);
    EXPECT_EQ(m.filepos, 64u);
    EXPECT_EQ(reader.readcan(m, 5, 0, 0), 1);
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 0);  // past the end of a file: the next one
    EXPECT_EQ(m.filepos, 0u);
    EXPECT_DOUBLE_EQ(reader.filehour(), kHour + 1.0 / 24);
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 0);
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 2);  // no file after the last
    EXPECT_EQ(reader.readcan(m, 9, 0, 0), 1);
}

TEST_F(CanFiles, ModeTwoAtAndBeyondTheEnd) {
    write(0, hour(0, 3));
    canmsg20 m{};
    EXPECT_EQ(reader.readcan(m, 2, 32, kHour), 0);
    EXPECT_EQ(m.filepos, 32u);
    const std::int64_t at = reader.fileposition();
    EXPECT_EQ(reader.readcan(m, 2, 96, kHour), 2);   // the size: no record there
    EXPECT_EQ(reader.readcan(m, 2, 0, kHour), 0);
    const std::int64_t before = reader.fileposition();
    EXPECT_EQ(reader.readcan(m, 2, 200, kHour), 1);  // beyond: the position stays
    EXPECT_EQ(reader.fileposition(), before);
    EXPECT_EQ(at, 64);
    EXPECT_EQ(reader.readcan(m, 2, 0, kHour + 5.0 / 24), 1);  // no file of that hour
}

TEST_F(CanFiles, EmptyFirstFileAndShortTail) {
    write(0, OldFormFileBuilder{});
    OldFormFileBuilder b = hour(1, 1);
    b.appendRaw(QByteArray(10, '\x01'));  // a record the writer had not finished
    write(1, b);
    canmsg20 m{};
    EXPECT_EQ(reader.readcan(m, 0, 0, 0), 2);
    EXPECT_EQ(reader.readcan(m, 2, 0, kHour + 1.0 / 24), 0);
    EXPECT_EQ(reader.readcan(m, 3, 0, 0), 2);  // the torn tail reads as the end
    EXPECT_EQ(reader.readcan(m, 5, 0, kHour), 1);  // an empty file has no last record
}

TEST_F(CanFiles, FindcanNamesAndModes) {
    write(0, hour(0, 1));
    write(1, hour(1, 1));
    write(2, hour(2, 1));
    EXPECT_EQ(reader.findcan(0, 4), 0);
    EXPECT_EQ(reader.lastfound(), TQZCAN::candbname(kHour + 2.0 / 24));
    EXPECT_EQ(reader.findcan(0, 3), 1);  // after the newest: none, the name stays
    EXPECT_EQ(reader.lastfound(), TQZCAN::candbname(kHour + 2.0 / 24));
    EXPECT_EQ(reader.findcan(0, 1), 0);
    EXPECT_EQ(reader.lastfound(), TQZCAN::candbname(kHour + 1.0 / 24));
    EXPECT_EQ(reader.findcan(kHour, 2), 0);
    EXPECT_EQ(reader.chosenpath(), can + TQZCAN::candbname(kHour));
    EXPECT_EQ(reader.findcan(0, 1), 1);  // before the first
    EXPECT_EQ(reader.findcan(0, 7), 1);
    EXPECT_TRUE(reader.lastfound().isEmpty());
    EXPECT_EQ(reader.opencanfilebyname(can + QStringLiteral("nothere.CAN")), 1);
    EXPECT_FALSE(reader.isopen());
    EXPECT_EQ(reader.filesize(), 0u);
    EXPECT_EQ(reader.opencanfilebytime(kHour), 0);
    EXPECT_EQ(reader.filesize(), 32u);
    reader.shutdown();
    EXPECT_FALSE(reader.isopen());
}
