// The writer picks an event file by the message time: with the clock set back it appends to an
// earlier month's file, put right it goes on in a file a forward reader has read before. A forward
// reader takes every appended event once, wherever it lands, and none twice.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <map>
#include <vector>

#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using testing::EnvGuard;
using testing::NowGuard;
using testing::TempDir;

constexpr int kNowYear = 2026;

class FollowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
    }
    void TearDown() override { fe.shutdown(); }

    // Appends events of the given month (year * 100 + month) as the writer does, values running on.
    void append(int month, int n) {
        const QString path = dir.file(QStringLiteral("Event-Data/QZ20Events%1.qzw").arg(month));
        dir.write(QStringLiteral("Event-Data/.keep"), QByteArray());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        for (int i = 0; i < n; ++i) {
            eventdata ev{};
            ev.address = 0x0310;
            ev.type = 14;
            ev.value1 = ++written;
            ev.time = encodeDateTime(month / 100, month % 100, 10) + i / 86400.0;
            ev.checksum = TQZFE::calceventchecksum(ev);
            f.write(reinterpret_cast<const char*>(&ev), sizeof ev);
        }
    }
    // Everything the forward reads give now.
    std::vector<int> readOn() {
        std::vector<int> values;
        eventdata ev{};
        while (fe.readevent(ev, 3, QString(), 0.0, recno) == 0) values.push_back(ev.value1);
        return values;
    }
    static std::vector<int> range(int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(i);
        return v;
    }

    EnvGuard env{"PUBLIC"};
    NowGuard pin{encodeDateTime(kNowYear, 12, 17, 12, 0, 0)};
    TempDir dir;
    TQZFE fe;
    int written = 0;
    std::int32_t recno = 0;
};

// Set back a year and put right again, twice over, and a month file made before all others.
TEST_F(FollowEvents, ForwardReadsFollowTheWriterBackAndForthOnce) {
    append(202611, 3);
    append(202612, 3);
    eventdata ev{};
    ASSERT_EQ(fe.readevent(ev, 0, QString(), 0.0, recno), 0);
    EXPECT_EQ(readOn(), range(2, 6));

    append(202512, 4);  // a year back: a file of its own
    EXPECT_EQ(readOn(), range(7, 10));
    append(202612, 2);  // put right: the file read before goes on
    EXPECT_EQ(readOn(), range(11, 12));
    append(202512, 2);  // back again: the earlier file goes on
    append(202611, 1);  // and an earlier month read before
    EXPECT_EQ(readOn(), range(13, 15));
    append(202612, 1);
    EXPECT_EQ(readOn(), range(16, 16));
    append(201001, 2);  // before every other file
    EXPECT_EQ(readOn(), range(17, 18));
    eventdata none{};
    EXPECT_EQ(fe.readevent(none, 3, QString(), 0.0, recno), 2);
}

// A sequence begun in the middle (the event scan's resume at a numbered event): what the earlier
// files held then counts as read, what is appended to them later does not; later files are read
// from their start. A new sequence reads them all again.
TEST_F(FollowEvents, ASequenceBegunInTheMiddleTakesOnlyWhatIsAppendedToEarlierFiles) {
    append(202511, 2);
    append(202611, 3);
    append(202612, 2);
    eventdata ev{};
    recno = 1;
    ASSERT_EQ(fe.readevent(ev, 2, QStringLiteral("%1Event-Data/QZ20Events202611.qzw").arg(dir.path()), 0.0, recno), 0);
    EXPECT_EQ(ev.value1, 4);
    EXPECT_EQ(readOn(), range(5, 7));
    append(202511, 2);
    EXPECT_EQ(readOn(), range(8, 9));

    recno = 0;
    ASSERT_EQ(fe.readevent(ev, 2, QStringLiteral("%1Event-Data/QZ20Events202511.qzw").arg(dir.path()), 0.0, recno), 0);
    EXPECT_EQ(ev.value1, 1);
    std::vector<int> all = {2, 8, 9};
    for (int v : range(3, 7)) all.push_back(v);
    EXPECT_EQ(readOn(), all);
}

// A sequence told how far each file was read (the event scan's resume: the files' sizes from before
// anything was written in this run, and how far the history shows later-named files were read)
// takes the rest of each file, whenever its first forward read comes.
TEST_F(FollowEvents, ASequenceToldWhatWasReadTakesTheRestOfEachFile) {
    append(202512, 2);  // 1, 2
    append(202612, 3);  // 3, 4, 5
    const std::map<QString, std::int64_t> start = fe.eventsizes();
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start.at(QStringLiteral("QZ20Events202512.qzw")), 2 * std::int64_t(sizeof(eventdata)));
    const QString month = QStringLiteral("%1Event-Data/QZ20Events%2.qzw").arg(dir.path());
    eventdata ev{};

    // Resumed in the newest file; the writer appends to the earlier one before the first forward read.
    recno = 2;
    ASSERT_EQ(fe.readevent(ev, 2, month.arg(202612), 0.0, recno), 0);
    append(202512, 2);  // 6, 7
    fe.followfrom({{QStringLiteral("QZ20Events202512.qzw"), start.at(QStringLiteral("QZ20Events202512.qzw"))}});
    EXPECT_EQ(readOn(), range(6, 7));

    // Resumed in the earlier file; the later one was read up to its second event.
    recno = 3;
    ASSERT_EQ(fe.readevent(ev, 2, month.arg(202512), 0.0, recno), 0);
    EXPECT_EQ(ev.value1, 7);
    fe.followfrom({{QStringLiteral("QZ20Events202612.qzw"), 2 * std::int64_t(sizeof(eventdata))}});
    EXPECT_EQ(readOn(), range(5, 5));

    // Untold, the first forward read counts what the earlier files hold then as read.
    recno = 2;
    ASSERT_EQ(fe.readevent(ev, 2, month.arg(202612), 0.0, recno), 0);
    append(202512, 1);  // 8
    EXPECT_TRUE(readOn().empty());
}

}  // namespace
}  // namespace kavlo
