// What wakes the engine's cycle in the message folder: a command appended to the send queue by
// another writer is taken in the next pass, and the folder's hour files, appended message by
// message, do not wake it at all. Counted in the engine's own passes.

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "controlcentre/tests/linvar_engine_rig.h"
#include "platform/Files.h"

using namespace kavlo;
using namespace std::chrono_literals;
using kavlo::testing::waitUntil;

namespace {

struct LinvarQueueWatch : ::testing::Test {
    kavlo::testing::linvar::EngineRig rig{0};
    TQZ30LinvarThread* engine = rig.engine.get();
    QString can = rig.data() + QStringLiteral("CAN-Data/");

    void SetUp() override {
        ASSERT_EQ(engine->startengine(rig.data()), 0);
        ASSERT_FALSE(queue().isEmpty());
        // Settled: the first looks at the queue and the sweep's start are behind it.
        const std::uint64_t p = engine->passcount();
        ASSERT_TRUE(waitUntil([&] { return engine->passcount() >= p + 5; }, 30s));
    }

    QString queue() const {
        const QStringList q = files::listFolder(can, QStringLiteral("QZ20SendCAN*"));
        return q.isEmpty() ? QString() : can + q.last();
    }
    std::int64_t hourBytes() const {
        std::int64_t n = 0;
        for (const QString& f : files::listFolder(can, QStringLiteral("QZ3xCAN*"))) n += files::fileSize(can + f).value_or(0);
        return n;
    }
    // The engine's passes from `passes` on until its hour files grow beyond `before`, as counted
    // before the last look that still found them as they were: the command was taken after that
    // count, so a test held up by a busy machine never counts more passes than the engine took.
    std::optional<std::uint64_t> passesUntilTaken(std::int64_t before, std::uint64_t passes) const {
        std::uint64_t unseen = passes;
        const auto end = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const std::uint64_t now = engine->passcount();
            if (hourBytes() > before) return unseen - passes;
            unseen = now;
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }
};

// A local message (priority 10, flag bit 0, zone 0): the engine logs it into the hour file.
QByteArray localRecord(std::uint8_t seq) {
    canmsg20 r{};
    r.command = 70;
    r.len = 1;
    r.prio = 10;
    r.flags = 0x01;
    r.data[0] = seq;
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST_F(LinvarQueueWatch, AppendedCommandIsTakenInTheNextPass) {
    // Idle, the engine waits up to a second before it looks at the queue unasked.
    for (std::uint8_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(int(k));
        const std::int64_t before = hourBytes();
        const std::uint64_t passes = engine->passcount();
        {
            QFile f(queue());
            ASSERT_TRUE(f.open(QIODevice::Append));
            ASSERT_EQ(f.write(localRecord(k)), qint64(sizeof(canmsg20)));
        }
        const auto taken = passesUntilTaken(before, passes);
        ASSERT_TRUE(taken) << "the command was never taken";
        EXPECT_LE(*taken, 3u) << "taken only when the engine looked unasked";
        std::this_thread::sleep_for(300ms);
    }
}

TEST_F(LinvarQueueWatch, HourFileAppendedBesideTheQueueDoesNotWakeTheEngine) {
    // Another hour's file, kept open and appended message by message as the engine writes its own.
    QFile hour(can + QStringLiteral("QZ3xCAN2026031407.CAN3"));
    ASSERT_TRUE(hour.open(QIODevice::Append));
    const std::uint64_t passes0 = engine->passcount();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(hour.write(QByteArray(40, char(i))), 40);
        ASSERT_TRUE(hour.flush());
        std::this_thread::sleep_for(1ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t passes = engine->passcount() - passes0;
    // Idle it passes a few times a second; a pass per record written would be hundreds.
    EXPECT_LT(double(passes) / seconds, 40.0) << passes << " passes in " << seconds << " s";

    // And it still takes a command at once.
    const std::int64_t before = hourBytes();
    const std::uint64_t p = engine->passcount();
    {
        QFile f(queue());
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(localRecord(9)), qint64(sizeof(canmsg20)));
    }
    const auto taken = passesUntilTaken(before, p);
    ASSERT_TRUE(taken);
    EXPECT_LE(*taken, 3u);
}

}  // namespace
