// A follower of the hourly message files when its open file is replaced under it (a file renamed
// over it, the file deleted and made anew), and when the clock was set back a year.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <cstring>
#include <memory>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "testing/CanFileBuilder.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using testing::Can3Appender;
using testing::Can3FileBuilder;
using testing::can3FileName;
using testing::can3Records;
using testing::fillMessage;
using testing::TempDir;

TDateTime at(int hour, int minute, int second = 0) {
    return encodeDateTime(2026, 3, 14, hour, minute, second);
}

QByteArray recordsOf(std::uint16_t len, TDateTime t, std::uint32_t seed) {
    auto m = std::make_unique<canmsg3x>();
    std::memset(m.get(), 0, sizeof(canmsg3x));
    fillMessage(*m, len, t, seed);
    return can3Records(*m);
}

class Follower : public ::testing::Test {
protected:
    void SetUp() override {
        clock::setNow(at(12, 30));
        folder = dir.mkdir(QStringLiteral("CAN-Data"));
        can = std::make_unique<TQZ3xCAN>();
        can->init(dir.path(), 0.0);
        msg = std::make_unique<canmsg3x>();
    }
    void TearDown() override { clock::setNow(std::nullopt); }

    QString path(TDateTime t) const { return folder + can3FileName(t); }
    // Messages of minute m (seed m) appended to the hour file of 12 o'clock.
    void append(std::vector<int> minutes) {
        Can3Appender a(path(at(12, 0)));
        for (int m : minutes) ASSERT_TRUE(a.append(recordsOf(m % 2 ? 74 : 29, at(12, m), std::uint32_t(m))));
    }
    // The minutes of the messages a follower takes until it finds nothing more.
    std::vector<int> follow() {
        std::vector<int> got;
        for (int guard = 0; guard < 1000; ++guard) {
            const int r = can->readcan3(*msg, 3);
            if (r == 2 || r == 1) break;
            if (r == 0) got.push_back(decodeDateTime(msg->rxtime).minute);
        }
        return got;
    }
    void renameOver(const QByteArray& content) {
        const QString beside = path(at(12, 0)) + QStringLiteral(".new");
        QFile f(beside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path(at(12, 0))).constData()), 0);
    }

    TempDir dir;
    QString folder;
    std::unique_ptr<TQZ3xCAN> can;
    std::unique_ptr<canmsg3x> msg;
};

enum class Put { Copy, Empty, FirstHalf, Deleted };

// What is put in the file's place, and the messages the follower takes after it: those of the new
// file that it had not read (all of them when the new file does not begin with what it read).
TEST_F(Follower, GoesOnInTheFilePutInItsPlace) {
    struct Case {
        const char* name;
        Put put;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"a copy renamed over it", Put::Copy, {5, 6}},
        {"an empty file renamed over it", Put::Empty, {5, 6}},
        {"its first half renamed over it", Put::FirstHalf, {5, 6}},
        {"deleted and made anew", Put::Deleted, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(QFile::encodeName(path(at(12, 0))).constData());
        can = std::make_unique<TQZ3xCAN>();
        can->init(dir.path(), 0.0);
        ASSERT_NO_FATAL_FAILURE(append({1, 2, 3, 4}));
        ASSERT_EQ(can->readcan3(*msg, 0), 0);
        EXPECT_EQ(follow(), (std::vector<int>{2, 3, 4}));
        QFile f(path(at(12, 0)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        f.close();
        switch (c.put) {
            case Put::Copy:
                ASSERT_NO_FATAL_FAILURE(renameOver(now));
                break;
            case Put::Empty:
                ASSERT_NO_FATAL_FAILURE(renameOver({}));
                break;
            case Put::FirstHalf:
                // Minutes 1 and 2 (40 + 80 bytes).
                ASSERT_NO_FATAL_FAILURE(renameOver(now.left(120)));
                break;
            case Put::Deleted:
                ASSERT_EQ(::unlink(QFile::encodeName(path(at(12, 0))).constData()), 0);
                EXPECT_TRUE(follow().empty()) << "nothing to take while no file has the name";
                break;
        }
        ASSERT_NO_FATAL_FAILURE(append({5, 6}));
        EXPECT_EQ(follow(), c.want);
        ASSERT_NO_FATAL_FAILURE(append({7}));
        EXPECT_EQ(follow(), std::vector<int>{7}) << "every message once";
    }
}

// The newest message (the debugging tool's follow mode) comes from the file put in the place.
TEST_F(Follower, NewestMessageFromTheFilePutInItsPlace) {
    ASSERT_NO_FATAL_FAILURE(append({1, 2}));
    ASSERT_EQ(can->readcan3(*msg, 4), 0);
    EXPECT_EQ(decodeDateTime(msg->rxtime).minute, 2);
    ASSERT_NO_FATAL_FAILURE(renameOver(recordsOf(29, at(12, 9), 9)));
    ASSERT_EQ(can->readcan3(*msg, 4), 0);
    EXPECT_EQ(decodeDateTime(msg->rxtime).minute, 9);
}

// The clock set back a year: the writer begins the file of that hour, which already holds the
// messages of a year ago; the follower takes only what the writer appended, and once only.
TEST_F(Follower, FollowsAClockSetBackAYear) {
    const TDateTime yearAgo = at(12, 0) - 365.0;
    {
        Can3Appender old(path(yearAgo));
        ASSERT_TRUE(old.append(recordsOf(29, yearAgo + 10.0 / 1440, 100)));
    }
    ASSERT_NO_FATAL_FAILURE(append({1, 2}));
    ASSERT_EQ(can->readcan3(*msg, 0), 0);  // the oldest file: a year ago
    ASSERT_EQ(can->readcan3(*msg, 2, 0, at(12, 0)), 0);
    EXPECT_EQ(follow(), std::vector<int>{2});
    clock::setNow(yearAgo + 30.0 / 1440);
    {
        Can3Appender back(path(yearAgo));
        ASSERT_TRUE(back.append(recordsOf(29, yearAgo + 31.0 / 1440, 31)));
        ASSERT_TRUE(back.append(recordsOf(74, yearAgo + 32.0 / 1440, 32)));
    }
    EXPECT_EQ(follow(), (std::vector<int>{31, 32}));
    EXPECT_EQ(can->stepsBack(), 1u);
    EXPECT_TRUE(follow().empty());
    clock::setNow(at(12, 40));
    ASSERT_NO_FATAL_FAILURE(append({41}));
    EXPECT_EQ(follow(), std::vector<int>{41});
}

// The clock set back by hours at the program's start: the engine writes into the earlier hour's file
// before the follower's first read. Given the files' sizes from before the engine began, the
// follower takes those messages however late its first read comes; without them, what that file
// held at the first read counts as taken (a follower begun in the middle, as the tools' is).
TEST_F(Follower, TakesWhatWasWrittenBeforeItsFirstReadAfterTheStart) {
    const TDateTime earlier = at(9, 0);
    {
        Can3Appender old(path(earlier));
        ASSERT_TRUE(old.append(recordsOf(29, at(9, 10), 10)));
    }
    ASSERT_NO_FATAL_FAILURE(append({1, 2}));
    for (const bool fromStart : {true, false}) {
        SCOPED_TRACE(fromStart ? "start sizes given" : "no start sizes");
        can = std::make_unique<TQZ3xCAN>();
        can->init(dir.path(), 0.0);
        clock::setNow(at(12, 30));
        const TQZ3xCAN::FileSizes start = TQZ3xCAN::can3sizes(dir.path());
        EXPECT_EQ(start.size(), 2u);
        if (fromStart) can->followfrom(start);
        ASSERT_EQ(can->readcan3(*msg, 2, 0, at(12, 0)), 0);  // resumed at minute 1
        clock::setNow(at(9, 30));
        const QByteArray before = testing::readFile(path(earlier));
        {
            Can3Appender back(path(earlier));
            ASSERT_TRUE(back.append(recordsOf(74, at(9, 31), 31)));
            ASSERT_TRUE(back.append(recordsOf(29, at(9, 32), 32)));
        }
        EXPECT_EQ(follow(), fromStart ? (std::vector<int>{2, 31, 32}) : std::vector<int>{2});
        ASSERT_TRUE(QFile::resize(path(earlier), before.size()));
    }
}

}  // namespace
}  // namespace kavlo
