// An event record torn where its time begins (a power loss at a page boundary: the first 16 bytes
// landed, the 8 time bytes did not) passes the checksum, which leaves the time out. It is no event
// for any reader, and the server-start repair cuts it off.

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using testing::EnvGuard;
using testing::NowGuard;
using testing::TempDir;

eventdata event(std::int32_t value, TDateTime time) {
    eventdata ev{};
    ev.address = 0x0310;
    ev.type = 14;
    ev.value1 = value;
    ev.msgpos = 400;
    ev.time = time;
    ev.checksum = TQZFE::calceventchecksum(ev);
    return ev;
}

QByteArray bytesOf(const eventdata& ev) {
    return QByteArray(reinterpret_cast<const char*>(&ev), sizeof ev);
}

class TornEvent : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
    }
    void TearDown() override { fe.shutdown(); }

    EnvGuard env{"PUBLIC"};
    NowGuard pin{encodeDateTime(2026, 6, 10, 12)};
    TempDir dir;
    TQZFE fe;
};

// Times that no event has: what a tear leaves (0, or bytes that are no number) and times before the
// earliest record time. A time a year ahead of the clock (set back since) is an event.
TEST_F(TornEvent, ATimeThatFailsTheEventTimeCheckIsNoEvent) {
    const TDateTime t = encodeDateTime(2026, 6, 10, 11);
    double nan;
    const std::uint64_t bits = ~std::uint64_t(0);
    std::memcpy(&nan, &bits, 8);
    const struct {
        TDateTime time;
        bool event;
    } cases[] = {{0.0, false}, {nan, false}, {-1.0, false}, {TQZFE::EarliestRecordTime - 1e-6, false},
                 {TQZFE::EarliestRecordTime, true}, {t, true}, {t + 365.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_FALSE(dir.write(QStringLiteral("Event-Data/QZ20Events202606.qzw"),
                               bytesOf(event(1, t)) + bytesOf(event(2, c.time)) + bytesOf(event(3, t)))
                         .isEmpty());
        eventdata got{};
        std::int32_t recno = 1;
        EXPECT_EQ(fe.readevent(got, 2, QString(), t, recno) == 0, c.event) << "numbered";
        recno = 0;
        ASSERT_EQ(fe.readevent(got, 2, QString(), t, recno), 0);
        ASSERT_EQ(fe.readevent(got, 3, QString(), 0.0, recno), 0) << "forward";
        EXPECT_EQ(got.value1, c.event ? 2 : 3);
        fe.shutdown();
        fe.init(dir.path(), 1);
    }
}

// The torn record is the newest: the repair cuts it off, and the newest event is the one before.
TEST_F(TornEvent, RepairCutsATornNewestRecord) {
    const TDateTime t = encodeDateTime(2026, 6, 10, 11);
    eventdata torn = event(2, t);
    torn.time = 0.0;
    const QString rel = QStringLiteral("Event-Data/QZ20Events202606.qzw");
    ASSERT_FALSE(dir.write(rel, bytesOf(event(1, t)) + bytesOf(torn)).isEmpty());
    EXPECT_EQ(fe.eventfilehealth(), 0);
    EXPECT_EQ(files::fileSize(dir.file(rel)).value_or(0), 24u);
    eventdata got{};
    std::int32_t recno = 0;
    ASSERT_EQ(fe.readevent(got, 4, QString(), 0.0, recno), 0);
    EXPECT_EQ(got.value1, 1);
}

}  // namespace
}  // namespace kavlo
