/*
 * Checks how TQZFE names, finds, reads and repairs hourly files of canmsg20 records, using real
 * files in a temporary CAN-Data folder and a clock pinned to a fixed time. The reading tests build
 * a file's bytes, store them under the name candbname gives for the hour, then walk them with
 * findcan or readcan. Those walks are stateful: a step goes on from where the same thread stopped,
 * so the rows of the step tables depend on their order. The repair tests damage the newest file,
 * run canfilehealth and compare what is left byte for byte.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::OldFormFileBuilder;
using kavlo::testing::sampleOldRecord;
using kavlo::testing::TempDir;
using kavlo::testing::NowGuard;

namespace {

// A record is 32 bytes. The literal positions 32, 64, 96 and 128 in the tests are multiples of
// this and have to change with it.
constexpr std::int64_t kRec = sizeof(canmsg20);
constexpr TDateTime kMinute = 1.0 / 1440.0;
constexpr TDateTime kHour = 1.0 / 24.0;

// The file hours lie months before the pinned now, so their records are not refused as later than
// now + 2 days. Name order is time order here: kH1, kH2, kH3. Hour 8, between kH1 and kH2, has no
// file and serves for the misses.
const TDateTime kNow = encodeDateTime(2026, 6, 10, 12, 0, 0);
const TDateTime kH1 = encodeDateTime(2026, 3, 5, 7);  // start of an hour
const TDateTime kH2 = encodeDateTime(2026, 3, 5, 9);
const TDateTime kH3 = encodeDateTime(2026, 3, 6, 0);

// The offset is 1 to 50 minutes whatever the seed, so the record stays inside its hour: seed 10
// gives 11 minutes past, seed 21 gives 22 minutes past.
canmsg20 at(TDateTime hour, std::uint32_t seed) {
    return sampleOldRecord(hour + (seed % 50 + 1) * kMinute, seed);
}

// Compares every byte, filepos included, so a caller first sets the expected filepos to the place
// where the record lies in the file.
bool same(const canmsg20& a, const canmsg20& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct QzfeOldForm : ::testing::Test {
    NowGuard pin{kNow};
    TempDir dir;
    TQZFE fe;

    void SetUp() override { fe.init(dir.path(), 1); }
    QString can() const { return dir.path() + QStringLiteral("CAN-Data/"); }
    QString name(TDateTime hour) const { return fe.candbname(hour); }
    // Writes the file of the hour; returns its full path.
    QString put(TDateTime hour, const QByteArray& bytes) {
        return dir.write(QStringLiteral("CAN-Data/") + name(hour), bytes);
    }
    QByteArray contents(TDateTime hour) const {
        return dir.read(QStringLiteral("CAN-Data/") + fe.candbname(hour));
    }
};

}  // namespace

// The name carries year, month, day and hour; minutes and seconds are cut, not rounded, so
// 23:59:59 on 31 December still gives hour 23 of that day. The 2031 case shows that a time far
// past the pinned now gets a name too.
TEST_F(QzfeOldForm, Candbname) {
    const struct {
        TDateTime t;
        const char* name;
    } cases[] = {
        {encodeDateTime(2026, 3, 5, 7, 30), "QZ20CAN2026030507.CAN"},
        {encodeDateTime(2031, 3, 5, 7, 30), "QZ20CAN2031030507.CAN"},
        {encodeDateTime(2026, 12, 31, 23, 59, 59), "QZ20CAN2026123123.CAN"},
        {encodeDateTime(2026, 1, 1, 0, 0), "QZ20CAN2026010100.CAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(fe.candbname(c.t), QLatin1String(c.name));
}

// A name that holds a real date and hour wins over the given time; otherwise the given time
// counts, cut to its hour (10:15 becomes 10:00). The "+3" standing where the month is would pass a
// lenient number parser, so the name must be checked for digits.
TEST_F(QzfeOldForm, SetcanfiletimeTakesTheHourFromTheName) {
    const TDateTime given = encodeDateTime(2026, 4, 1, 10, 15);
    const TDateTime givenHour = encodeDateTime(2026, 4, 1, 10);
    const struct {
        const char* name;
        TDateTime hour;  // the open file's hour afterwards
    } cases[] = {
        {"QZ20CAN2026030507.CAN", kH1},
        {"/data/CAN-Data/QZ20CAN2026030507.CAN", kH1},
        {"QZ20CANAB26030507.CAN", givenHour},  // letters where the year is
        {"QZ20CAN2026030524.CAN", givenHour},  // no hour 24
        {"QZ20CAN2026023007.CAN", givenHour},  // no 30 February
        {"QZ20CAN2026+30507.CAN", givenHour},
        {"", givenHour},
        {"7.CAN", givenHour},
    };
    // The open hour is half open: its first moment and its last second belong to it, the second
    // before and the start of the next hour do not.
    for (const auto& c : cases) {
        fe.setcanfiletime(QLatin1String(c.name), given);
        EXPECT_TRUE(fe.checkcanmsgtime(c.hour)) << c.name;
        EXPECT_TRUE(fe.checkcanmsgtime(c.hour + kHour - 1.0 / 86400.0)) << c.name;
        EXPECT_FALSE(fe.checkcanmsgtime(c.hour + kHour)) << c.name;
        EXPECT_FALSE(fe.checkcanmsgtime(c.hour - 1.0 / 86400.0)) << c.name;
    }
}

// The file hour is set from the very time that is then checked, so a mismatch of hours cannot be
// what refuses it; only the plausibility limits can.
TEST_F(QzfeOldForm, CheckcanmsgtimeNeedsAPlausibleTime) {
    const TDateTime future = kNow + 3.0;
    fe.setcanfiletime(QString(), future);
    EXPECT_FALSE(fe.checkcanmsgtime(future)) << "later than now + 2 days";
    const TDateTime early = encodeDateTime(2007, 1, 1, 0, 30);
    fe.setcanfiletime(QString(), early);
    EXPECT_FALSE(fe.checkcanmsgtime(early)) << "before the first plausible time";
    fe.setcanfiletime(QString(), 0.0);
    EXPECT_FALSE(fe.checkcanmsgtime(0.0));
}

TEST_F(QzfeOldForm, OpenByNameAndByTime) {
    const QString path = put(kH1, {});
    // Hour 8 has no file, which gives 1. The next call shows that a failed open does not stand in
    // the way of a good one.
    EXPECT_EQ(fe.opencanfilebyname(can() + QStringLiteral("QZ20CAN2026030508.CAN")), 1);
    EXPECT_EQ(fe.opencanfilebyname(path), 0);
    EXPECT_TRUE(fe.checkcanmsgtime(kH1 + 10 * kMinute)) << "hour from the name";
    EXPECT_EQ(fe.opencanfilebyname(path), 0) << "already open";

    EXPECT_EQ(fe.opencanfilebytime(kH2), 1);
    // 7:42 opens the file of hour 7, although the open for kH2 just before failed.
    EXPECT_EQ(fe.opencanfilebytime(kH1 + 42 * kMinute), 0);
    EXPECT_TRUE(fe.checkcanmsgtime(kH1 + 10 * kMinute));
    EXPECT_FALSE(fe.checkcanmsgtime(kH2));
}

TEST_F(QzfeOldForm, FindcanModes) {
    QString path;
    const QString folder = dir.path() + QStringLiteral("CAN-Data");
    // With no file to find, the path comes back as the bare folder, without a slash at the end.
    EXPECT_EQ(fe.findcan(0, path, kH1), 4);
    EXPECT_EQ(path, folder);

    put(kH2, {});
    put(kH1, {});
    put(kH3, {});
    // Both names sort after the hourly ones. If the search took them in, the last file would no
    // longer be kH3 and the steps forward from kH3 would find something.
    dir.write(QStringLiteral("CAN-Data/QZ20SendCAN202603140000.CAN"), {});
    dir.write(QStringLiteral("CAN-Data/QZ3xCAN2026030507.CAN3"), {});

    // Mode 0 goes to the first file, 3 to the next, 1 to the one before, 4 to the last and 2 to
    // the file of the given hour. A miss gives 1 and leaves the place unchanged: after mode 4
    // stops at kH3, mode 2 for the empty hour 8 still reports kH3, and so does the mode 3 that
    // follows. Unknown modes such as -1 and 5 behave like a miss.
    const struct {
        int mode;
        TDateTime t;
        int result;
        TDateTime stop;  // hour of the file the search stopped at
    } steps[] = {
        {0, 0, 0, kH1}, {3, 0, 0, kH2},   {3, 0, 0, kH3},   {3, 0, 1, kH3}, {1, 0, 0, kH2},
        {1, 0, 0, kH1}, {1, 0, 1, kH1},   {2, kH2, 0, kH2}, {4, 0, 0, kH3}, {2, kH1 + kHour, 1, kH3},
        {3, 0, 1, kH3}, {2, kH1, 0, kH1}, {-1, 0, 1, kH1},  {5, 0, 1, kH1},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(fe.findcan(s.mode, path, s.t), s.result) << "mode " << s.mode;
        EXPECT_EQ(path, folder + QLatin1Char('/') + name(s.stop)) << "mode " << s.mode;
    }

    // Each thread searches from its own name.
    int other = -1;
    std::thread([&] {
        QString p;
        other = fe.findcan(3, p, 0);
    }).join();
    EXPECT_EQ(other, 1);
}

TEST_F(QzfeOldForm, ReadcanModes) {
    // The tens of a seed tell the file and the units the index in it: seed 21 is the second record
    // of the kH2 file, at position 32.
    OldFormFileBuilder a, b;
    for (std::uint32_t i = 0; i < 3; ++i) a.add(at(kH1, 10 + i));
    for (std::uint32_t i = 0; i < 2; ++i) b.add(at(kH2, 20 + i));
    put(kH1, a.bytes());
    put(kH2, b.bytes());
    put(kH3, QByteArray(10, '\0'));  // too short to hold a record

    // Modes 0, 3, 1 and 4 walk records as findcan walks files, crossing into the neighbouring file
    // at either end. Mode 5 reads the last record of the file of the given time, mode 2 the record
    // at a byte position. The kH1 file is 96 bytes long, so position 96 is exactly its end and
    // gives 2, while 97 lies beyond it and gives 1.
    const struct {
        int mode;
        TDateTime t;
        std::int64_t position;
        int result;
        int seed;  // of the record read, -1 when none
    } steps[] = {
        {3, 0, 0, 1, -1},  // nothing read yet: no file of its time
        {0, 0, 0, 0, 10},
        {3, 0, 0, 0, 11},
        {3, 0, 0, 0, 12},
        {3, 0, 0, 0, 20},  // on in the next file
        {3, 0, 0, 0, 21},
        {3, 0, 0, 1, -1},  // on into the newest file, which is too short: a short read
        {1, 0, 0, 0, 20},  // back from the last good record
        {1, 0, 0, 0, 12},  // back into the file before
        {1, 0, 0, 0, 11},
        {1, 0, 0, 0, 10},
        {1, 0, 0, 2, -1},  // nothing before the first file
        {4, 0, 0, 1, -1},  // the newest file holds no record
        {5, kH2 + kMinute, 0, 0, 21},
        {5, 0, 0, 1, -1},
        {5, kH1 + kHour, 0, 1, -1},
        {2, kH1, 32, 0, 11},
        {2, kH1, (std::int64_t(1) << 28) + 64, 0, 12},  // positions are taken modulo 2^28
        {2, kH1, 96, 2, -1},
        {2, kH1, 97, 1, -1},
        {2, kH1, 16, 6, 12},  // not where a record starts: bad, the last good one comes back
        {2, kH1 + kHour, 0, 1, -1},
        {6, 0, 0, 1, -1},
        {-1, 0, 0, 1, -1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        canmsg20 rec{};
        // A marker no expected record relies on: if it is still there after a result other than 0
        // or 6, the caller's record was not written to.
        rec.zone = 0xEE;
        const int r = fe.readcan(rec, s.mode, s.t, s.position);
        EXPECT_EQ(r, s.result) << "step " << i << " mode " << s.mode;
        if (s.seed >= 0) {
            const TDateTime hour = s.seed >= 20 ? kH2 : kH1;
            canmsg20 want = at(hour, std::uint32_t(s.seed));
            // Seed 12 gives 2 * 32 = 64, the position of the third record.
            want.filepos = std::uint32_t((s.seed % 10) * kRec);
            EXPECT_TRUE(same(rec, want)) << "step " << i << " mode " << s.mode;
        } else if (r != 0 && r != 6) {
            EXPECT_EQ(rec.zone, 0xEE) << "step " << i << ": the record is left alone";
        }
    }
}

TEST_F(QzfeOldForm, ReadcanEndsWithTheNewestFile) {
    OldFormFileBuilder a;
    a.add(at(kH1, 1));
    put(kH1, a.bytes());
    canmsg20 rec{};
    EXPECT_EQ(fe.readcan(rec, 4, 0, 0), 0);
    // The end of the last file gives 2, unlike the 1 for a newest file too short for a record. The
    // failed step does not move the reader, so stepping back from the same single record also
    // finds nothing.
    EXPECT_EQ(fe.readcan(rec, 3, 0, 0), 2);
    EXPECT_EQ(fe.readcan(rec, 1, 0, 0), 2);
}

// The file holds a good record at 0, one with a wrong filepos at 32, a good one at 64, one from
// hour 9 at 96 and one without a time at 128. Each of the three bad ones is refused for a
// different reason.
TEST_F(QzfeOldForm, BadRecordGives6WithTheLastGoodOneAndIsMetAgain) {
    OldFormFileBuilder f;
    const canmsg20 good = at(kH1, 1);
    f.add(good);
    canmsg20 wrongPos = at(kH1, 2);
    wrongPos.filepos = 0;
    f.add(wrongPos, true);
    f.add(at(kH1, 3));
    f.add(at(kH2, 4));  // of another hour
    canmsg20 noTime = at(kH1, 5);
    noTime.time = 0.0;
    f.add(noTime);
    put(kH1, f.bytes());

    canmsg20 want = good;
    want.filepos = 0;
    canmsg20 rec{};
    ASSERT_EQ(fe.readcan(rec, 0, 0, 0), 0);
    // Read twice because a bad record does not advance the reader: the second read meets position
    // 32 again. The 0x55 fill proves that the last good record is copied out in full each time.
    for (int i = 0; i < 2; ++i) {
        std::memset(&rec, 0x55, sizeof rec);
        EXPECT_EQ(fe.readcan(rec, 3, 0, 0), 6) << i;
        EXPECT_TRUE(same(rec, want)) << i;
    }
    // Reading by position is the way past the bad record. It also makes the record at 64 the last
    // good one, which the two failures after it hand back.
    ASSERT_EQ(fe.readcan(rec, 2, kH1, 64), 0);
    want = at(kH1, 3);
    want.filepos = 64;
    EXPECT_TRUE(same(rec, want));
    EXPECT_EQ(fe.readcan(rec, 3, 0, 0), 6);
    EXPECT_TRUE(same(rec, want));
    EXPECT_EQ(fe.readcan(rec, 2, kH1, 128), 6);
    EXPECT_TRUE(same(rec, want));
}

TEST_F(QzfeOldForm, ReaderStateBelongsToItsThread) {
    OldFormFileBuilder f;
    f.add(at(kH1, 1));
    f.add(at(kH1, 2));
    put(kH1, f.bytes());
    canmsg20 rec{};
    ASSERT_EQ(fe.readcan(rec, 0, 0, 0), 0);
    int other = -1;
    // Both threads use the same fe. The other thread has read nothing, so its mode 3 has no place
    // to go on from, and it must not disturb this thread's place, which then moves on to 32.
    std::thread([&] {
        canmsg20 r{};
        other = fe.readcan(r, 3, 0, 0);
    }).join();
    EXPECT_EQ(other, 1) << "no last record in that thread";
    EXPECT_EQ(fe.readcan(rec, 3, 0, 0), 0);
    EXPECT_EQ(rec.filepos, 32u);
}

// --- the check and repair of the newest file ---

namespace {

// The three records of the repair example: the second one claims to lie at 0.
QByteArray threeWithSecondAtZero() {
    // Only the middle record is wrong; the length is a multiple of 32 and the last record is good.
    // The check takes such a file for sound, so the tests append 4 stray bytes to set off a
    // repair.
    OldFormFileBuilder f;
    f.add(at(kH1, 1));
    canmsg20 second = at(kH1, 2);
    second.filepos = 0;
    f.add(second, true);
    f.add(at(kH1, 3));
    return f.bytes();
}

// Gives the bytes a repair should leave: records packed without gaps, each with its new position
// in the low 28 bits of filepos and its top 4 bits kept. A filepos of 0x30000040 moved to second
// place becomes 0x30000020.
QByteArray recordsOf(std::initializer_list<canmsg20> recs) {
    QByteArray out;
    std::uint32_t pos = 0;
    for (canmsg20 r : recs) {
        r.filepos = (r.filepos & 0xF0000000u) | pos;
        out.append(reinterpret_cast<const char*>(&r), kRec);
        pos += kRec;
    }
    return out;
}

}  // namespace

TEST_F(QzfeOldForm, CanfilehealthRepairsTheNewestFile) {
    const QByteArray example = threeWithSecondAtZero();
    canmsg20 topBits = at(kH1, 7);
    topBits.filepos = 0x30000000u | 64u;
    canmsg20 lastWrong = at(kH1, 8);
    lastWrong.filepos = 0;

    // Here the length is right and the wrong last record alone sets off the repair. The records
    // lie at 0, 32, 64 and 96; the one at 32 is of another hour and the one at 96 claims position
    // 0, so the first and third remain and the third moves to 32.
    OldFormFileBuilder otherHour;
    otherHour.add(at(kH1, 1));
    otherHour.add(at(kH2, 6));
    otherHour.add(topBits, true);
    otherHour.add(lastWrong, true);

    // Being shorter than one record deletes the file, while a file whose records are all bad is
    // kept, emptied. An empty file counts as sound.
    const struct {
        const char* what;
        QByteArray before;
        std::optional<QByteArray> after;  // nullopt: deleted
    } cases[] = {
        {"three records and 4 stray bytes", example + QByteArray(4, '\x01'),
         recordsOf({at(kH1, 1), at(kH1, 3)})},
        {"the same without the stray bytes is sound", example, example},
        {"empty", QByteArray(), QByteArray()},
        {"shorter than a record", QByteArray(20, '\x02'), std::nullopt},
        {"bad last record; another hour dropped, top bits kept", otherHour.bytes(),
         recordsOf({at(kH1, 1), topBits})},
        {"only bad records", QByteArray(64, '\0'), QByteArray()},
    };
    for (const auto& c : cases) {
        TempDir d;
        TQZFE f;
        f.init(d.path(), 1);
        // Five bytes are no whole record, so this older file would be changed or deleted if the
        // check went beyond the newest one.
        d.write(QStringLiteral("CAN-Data/") + f.candbname(kH1 - kHour), QByteArray(5, 'x'));
        const QString path = d.write(QStringLiteral("CAN-Data/") + f.candbname(kH1), c.before);
        EXPECT_EQ(f.canfilehealth(), 0) << c.what;
        if (c.after) {
            EXPECT_EQ(d.read(QStringLiteral("CAN-Data/") + f.candbname(kH1)), *c.after) << c.what;
        } else {
            EXPECT_FALSE(files::fileExists(path)) << c.what;
        }
        EXPECT_EQ(QDir(d.path() + QStringLiteral("CAN-Data")).entryList(QDir::Files).size(), c.after ? 2 : 1)
            << c.what << ": no copy left";
        EXPECT_EQ(d.read(QStringLiteral("CAN-Data/") + f.candbname(kH1 - kHour)), QByteArray(5, 'x'))
            << "only the newest file is looked at";
    }
}

// A repair killed on its way leaves its copy "…_new.can", which sorts after the original. The next
// check settles it first and repairs the file itself.
TEST_F(QzfeOldForm, CanfilehealthSettlesTheCopyOfAnInterruptedRepair) {
    const QByteArray damaged = threeWithSecondAtZero() + QByteArray(4, '\x01');
    const QByteArray repaired = recordsOf({at(kH1, 1), at(kH1, 3)});
    const QString copyName = QStringLiteral("CAN-Data/QZ20CAN2026030507_new.can");
    // While the original exists, the copy cannot be taken as complete: in the first case it holds
    // one of the two good records, and using it would lose the other. Once the original is gone,
    // the copy is the only source and takes its name.
    const struct {
        const char* what;
        std::optional<QByteArray> original;  // nullopt: the repair had deleted it
        QByteArray copy;
        QByteArray after;
    } cases[] = {
        {"killed while filling the copy", damaged, repaired.left(int(kRec)), repaired},
        {"killed with the copy whole, the original still there", damaged, repaired, repaired},
        {"killed between deleting the original and renaming the copy", std::nullopt, repaired, repaired},
    };
    for (const auto& c : cases) {
        TempDir d;
        TQZFE f;
        f.init(d.path(), 1);
        const QByteArray older = recordsOf({at(kH1 - kHour, 4)});
        d.write(QStringLiteral("CAN-Data/") + f.candbname(kH1 - kHour), older);
        if (c.original) d.write(QStringLiteral("CAN-Data/") + f.candbname(kH1), *c.original);
        d.write(copyName, c.copy);

        EXPECT_EQ(f.canfilehealth(), 0) << c.what;
        EXPECT_EQ(d.read(QStringLiteral("CAN-Data/") + f.candbname(kH1)), c.after) << c.what;
        EXPECT_FALSE(files::fileExists(d.file(copyName))) << c.what;
        EXPECT_EQ(QDir(d.path() + QStringLiteral("CAN-Data")).entryList(QDir::Files).size(), 2) << c.what;
        EXPECT_EQ(d.read(QStringLiteral("CAN-Data/") + f.candbname(kH1 - kHour)), older) << c.what;
        canmsg20 rec{};
        // Mode 4 must land in the repaired file, on its second record at 32. A leftover copy would
        // sort last and be found instead.
        ASSERT_EQ(f.readcan(rec, 4, 0, 0), 0) << c.what;
        EXPECT_EQ(rec.filepos, 32u) << c.what;
    }
}

TEST_F(QzfeOldForm, RepairedFileReadsBack) {
    const QString path = put(kH1, threeWithSecondAtZero() + QByteArray(4, '\x01'));
    canmsg20 rec{};
    // The repair puts another file under the same name. A reader that kept its old file would
    // return the last record at 64 rather than 32, and stepping back would meet the bad record.
    ASSERT_EQ(fe.readcan(rec, 0, 0, 0), 0);  // the reader has the file open before the repair
    ASSERT_EQ(fe.canfilehealth(), 0);
    ASSERT_EQ(fe.readcan(rec, 4, 0, 0), 0);
    canmsg20 want = at(kH1, 3);
    want.filepos = 32;
    EXPECT_TRUE(same(rec, want));
    ASSERT_EQ(fe.readcan(rec, 1, 0, 0), 0);
    EXPECT_EQ(rec.filepos, 0u);
}

// The steps build on each other in one folder: 1 means there is no file to check, 5 that the copy
// could not be made, 3 that the newest file could not be opened.
TEST_F(QzfeOldForm, CanfilehealthFailures) {
    EXPECT_EQ(fe.canfilehealth(), 1) << "no CAN-Data folder";
    QDir().mkpath(can());
    dir.write(QStringLiteral("CAN-Data/QZ3xCAN2026030507.CAN3"), QByteArray(7, 'x'));
    EXPECT_EQ(fe.canfilehealth(), 1) << "no old-form file";

    // The copy cannot be created: its name is taken by a folder. The damaged file stays as it was.
    const QByteArray damaged = threeWithSecondAtZero() + QByteArray(4, '\x01');
    put(kH1, damaged);
    QDir().mkpath(can() + QStringLiteral("QZ20CAN2026030507_new.can"));
    EXPECT_EQ(fe.canfilehealth(), 5);
    EXPECT_EQ(contents(kH1), damaged);
    // Removed so that the socket made next, of the later hour kH2, is what the last check meets.
    QDir(can() + QStringLiteral("QZ20CAN2026030507_new.can")).removeRecursively();

    // The newest name is a socket, which cannot be opened.
    const kavlo::testing::SocketFile sock(can() + name(kH2));
    ASSERT_TRUE(sock.ok());
    EXPECT_EQ(fe.canfilehealth(), 3);
}

TEST(QzfeOldFormNoInit, NoDataFolderMeansNoFiles) {
    NowGuard pin{kNow};
    TempDir dir;
    OldFormFileBuilder f;
    f.add(at(kH1, 1));
    dir.write(QStringLiteral("CAN-Data/QZ20CAN2026030507.CAN"), f.bytes());
    const QString before = QDir::currentPath();
    // Makes dir the working folder, so that a search by a relative CAN-Data path would find the
    // file just written. The calls below must not find it, since init was not called.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TQZFE fe;
    QString path;
    canmsg20 rec{};
    EXPECT_EQ(fe.findcan(0, path, 0), 4);
    EXPECT_EQ(fe.readcan(rec, 0, 0, 0), 1);
    EXPECT_EQ(fe.readcan(rec, 5, kH1, 0), 1);
    EXPECT_EQ(fe.opencanfilebytime(kH1), 1);
    EXPECT_EQ(fe.canfilehealth(), 1);
    // The working folder belongs to the whole process, so later tests need it back. The checks
    // above are EXPECT, which does not leave the test early and skip this line.
    QDir::setCurrent(before);
}
