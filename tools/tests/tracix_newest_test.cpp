// "NOW" of the debugging tool, which follow mode runs on every tick: the newest message is that of
// the file the engine writes. After the clock was set back the engine writes the file of the
// clock's hour, named before the last file; a viewer whose clock is a little behind the server's
// names an older file while the server writes the last one. Which of the two grows tells.

#include <gtest/gtest.h>

#include <vector>

#include "testing/CanFileBuilder.h"
#include "testing/TempDir.h"
#include "tools/Tracix30MainPage.h"
#include "tools/tests/TracixMessages.h"

using namespace kavlo;
using namespace kavlo::tracix;
namespace kt = kavlo::testing;
using kt::at;
using kt::message;

namespace {

// An hour file that is written on: each add() writes it again with one message more.
struct HourFile {
    QString path;
    TDateTime hour = 0.0;
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    void add(std::uint8_t cmd, int second) {
        msgs.push_back(message(2, hour + second * kt::kSecond, cmd, {cmd}));
        kt::Can3FileBuilder b;
        for (const auto& m : msgs) b.add(*m);
        EXPECT_TRUE(b.write(path));
    }
};

}  // namespace

TEST(TracixNewest, TheFileThatGrowsHoldsTheNewestMessage) {
    kt::TempDir dir;
    const QString data = dir.mkdir(QStringLiteral("data"));
    const QString can = dir.mkdir(QStringLiteral("data/CAN-Data"));
    TDateTime clockNow = at(12, 30, 0);
    BrowserPage page;
    page.init(data);
    page.now = [&] { return clockNow; };
    HourFile nine{can + kt::can3FileName(at(9, 0, 0)), at(9, 0, 0), {}};
    HourFile twelve{can + kt::can3FileName(at(12, 0, 0)), at(12, 0, 0), {}};
    nine.add(90, 1);
    twelve.add(120, 1);
    const auto newest = [&] { return page.readnewest() ? int(page.searchbuffer().cmd) : -1; };

    // The clock names the last file.
    EXPECT_EQ(newest(), 120);
    twelve.add(121, 2);
    EXPECT_EQ(newest(), 121);

    // Set back three hours: the engine goes on in the nine o'clock file.
    clockNow = at(9, 30, 0);
    nine.add(91, 2);
    EXPECT_EQ(newest(), 91);
    nine.add(92, 3);
    EXPECT_EQ(newest(), 92);
    EXPECT_EQ(newest(), 92) << "nothing grew: the file stays";
    EXPECT_EQ(page.searchpos(), 2 * TQZ3xCAN::RecordSize);

    // The last file grows (a server whose clock is ahead of this one's): its message is the newest,
    // also while nothing grows, until the clock's file grows again.
    twelve.add(122, 3);
    EXPECT_EQ(newest(), 122);
    EXPECT_EQ(newest(), 122);
    nine.add(93, 4);
    EXPECT_EQ(newest(), 93);

    // The clock's hour turns: the nine o'clock file until the engine begins the ten o'clock one.
    clockNow = at(10, 0, 30);
    EXPECT_EQ(newest(), 93);
    HourFile ten{can + kt::can3FileName(at(10, 0, 0)), at(10, 0, 0), {}};
    ten.add(100, 31);
    EXPECT_EQ(newest(), 100);

    // Put right: the last file again.
    clockNow = at(12, 40, 0);
    EXPECT_EQ(newest(), 122);
    twelve.add(123, 4);
    EXPECT_EQ(newest(), 123);
}

// A viewer started with its clock in the hour before the server's: the file of its hour does not
// grow, the last one does.
TEST(TracixNewest, AClockBehindTheServersStaysWithTheLastFile) {
    kt::TempDir dir;
    const QString data = dir.mkdir(QStringLiteral("data"));
    const QString can = dir.mkdir(QStringLiteral("data/CAN-Data"));
    BrowserPage page;
    page.init(data);
    page.now = [] { return at(11, 59, 0); };
    HourFile eleven{can + kt::can3FileName(at(11, 0, 0)), at(11, 0, 0), {}};
    HourFile twelve{can + kt::can3FileName(at(12, 0, 0)), at(12, 0, 0), {}};
    eleven.add(110, 1);
    twelve.add(120, 1);
    for (const std::uint8_t cmd : {121, 122}) {
        ASSERT_TRUE(page.readnewest());
        EXPECT_EQ(page.searchbuffer().cmd, cmd - 1);
        twelve.add(cmd, cmd - 119);
    }
    ASSERT_TRUE(page.readnewest());
    EXPECT_EQ(page.searchbuffer().cmd, 122);
}
