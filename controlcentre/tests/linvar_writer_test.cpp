// The engine's CAN3 writer: records as the readers expect them, the hour change, faults.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <chrono>
#include <thread>
#include <QFile>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "controlcentre/QZ30LinvarThread.h"
#include "controlcentre/QZ30StoreFaults.h"
#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::FileSizeLimit;
using kavlo::testing::NowGuard;
using kavlo::testing::TempDir;

namespace {

// A CAN3 record is 40 bytes long. The head record holds message bytes 0 to 37, then ccnr in byte
// 38 and a zero; each further record has four bytes of its own (counter, 0x80, zero) and 36
// message bytes.
constexpr qsizetype kRec = 40;

TDateTime at(int hour, int minute, int second, int msec) {
    return encodeDateTime(2026, 3, 14, hour, minute, second, msec);
}

// A sound message of `len` bytes; the bytes past len hold garbage that must not reach the file.
std::unique_ptr<canmsg3x> message(int len, TDateTime t, std::uint8_t ccnr, std::uint8_t seed = 1) {
    auto m = std::make_unique<canmsg3x>();
    // The whole struct is filled with 0xEE before the fields are set, so a byte from beyond len
    // that reaches the file stands out where the tests expect zeros.
    std::memset(m.get(), 0xEE, sizeof(canmsg3x));
    m->len = std::uint16_t(len);
    m->kind = 0;
    m->flags = 0x01;
    m->aux[0] = m->aux[1] = m->aux[2] = 0;
    m->rxtime = t;
    m->chclass = 6;
    m->chnum = 3;
    m->sender = 0x0305;
    m->receiver = 0x03FC;
    m->cmd = 71;
    m->prio = 5;
    m->extra[0] = m->extra[1] = 0;
    // With seed 1, byte 26 becomes 1 + 26 * 7 = 183. The pattern repeats only after 256 bytes, so
    // a 36-byte block that is written twice or in the wrong place does not match its neighbour.
    for (int i = 26; i < len; ++i) reinterpret_cast<std::uint8_t*>(m.get())[i] = std::uint8_t(seed + i * 7);
    m->ccnr = ccnr;
    m->chksum = std::make_unique<TQZ3xCAN>()->calccanchecksum(*m);
    return m;
}

struct LinvarWriter : ::testing::Test {
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir dir;
    QString data;
    QString can;  // CAN-Data, with "/"
    NowGuard now{at(8, 30, 0, 0)};
    std::unique_ptr<TQZ30LinvarThread> engine;

    void SetUp() override {
        // PUBLIC has to point into the test folder before the engine is made, because logText
        // looks for the engine's log there.
        EnvGuard::set("PUBLIC", dir.mkdir(QStringLiteral("public")));
        data = dir.mkdir(QStringLiteral("data"));
        can = data + QStringLiteral("CAN-Data/");
        engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
        ASSERT_EQ(engine->startengine(data), 0);
    }

    int write(canmsg3x& m) {
        std::lock_guard lock(engine->enginelock());
        return engine->writecan3(m);
    }

    QByteArray file(const QString& name) const { return dir.read(QStringLiteral("data/CAN-Data/") + name); }

    // The month in the file name is that of the pinned date. A log that cannot be opened reads as
    // empty text, so a count of 0 does not tell a missing log from one without the line.
    QString logText() const {
        QFile f(dir.path() + QStringLiteral("public/Kavlo/Kavlo3x/Kavlo-Logfiles/LinvarLog-2026-03.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Every message of the CAN3 files, oldest first, through the readers' own code.
    std::vector<std::vector<std::uint8_t>> readBack() const {
        TQZ3xCAN reader;
        reader.init(data, 0.0);
        auto m = std::make_unique<canmsg3x>();
        std::vector<std::vector<std::uint8_t>> out;
        int r = reader.readcan3(*m, 0);
        while (r == 0) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(m.get());
            std::vector<std::uint8_t> bytes(p, p + m->len);
            bytes.push_back(m->ccnr);
            out.push_back(std::move(bytes));
            r = reader.readcan3(*m, 3);
        }
        // Result 2 is the regular end of the files; another code means that the loop stopped early
        // and out is incomplete. EXPECT is used because an ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_EQ(r, 2) << "the files end inside a message or hold a bad record";
        return out;
    }
};

// The message as a reader gives it back: kind 1 (the head record's), then ccnr.
std::vector<std::uint8_t> expected(const canmsg3x& m) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&m);
    std::vector<std::uint8_t> bytes(p, p + m.len);
    // message() sets kind to 0, but the writer stores 1 in this byte of a head record, where
    // continuation records have 0x80.
    bytes[2] = 1;
    bytes.push_back(m.ccnr);
    return bytes;
}

}  // namespace

TEST_F(LinvarWriter, HourChangeOpensTheNextHoursFile) {
    // The message's own rxtime chooses the file, not the clock. The clock stands at 8:30
    // throughout, yet the message of 07:59:59.900 goes into the file of hour 07 and the one 200 ms
    // later into that of hour 08.
    auto a = message(29, at(7, 59, 59, 900), 2);
    auto b = message(29, at(8, 0, 0, 100), 2);
    EXPECT_EQ(write(*a), 0);
    EXPECT_EQ(write(*b), 0);

    const QByteArray first = file(QStringLiteral("QZ3xCAN2026031407.CAN3"));
    const QByteArray second = file(QStringLiteral("QZ3xCAN2026031408.CAN3"));
    ASSERT_EQ(first.size(), kRec);
    ASSERT_EQ(second.size(), kRec);
    // Head: message bytes 0..28, kind 1, zeros up to byte 37, ccnr, 0.
    EXPECT_EQ(std::uint8_t(first[2]), 1);
    EXPECT_EQ(first.mid(3, 26), QByteArray(reinterpret_cast<const char*>(a.get()) + 3, 26));
    EXPECT_EQ(first.mid(29, 9), QByteArray(9, '\0'));
    EXPECT_EQ(std::uint8_t(first[38]), 2);
    EXPECT_EQ(first[39], '\0');

    const auto got = readBack();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], expected(*a));
    EXPECT_EQ(got[1], expected(*b));

    // Back in the same hour after a message of the next: appended to the file of its own hour.
    auto c = message(40, at(7, 59, 59, 999), 4);
    EXPECT_EQ(write(*c), 0);
    // Forty message bytes need a second record, so the file grows from one record to three.
    EXPECT_EQ(file(QStringLiteral("QZ3xCAN2026031407.CAN3")).size(), 3 * kRec);
}

TEST_F(LinvarWriter, RecordsPerMessageLength) {
    struct Case {
        int len;
        int records;
    };
    // The lengths lie on both sides of the record limits: 38 bytes fill the head, 38 + 36 = 74
    // fill two records and 110 fill three. For 1000 bytes, the 962 left after the head need 27
    // more records, 28 in all. 65535 is the largest value the 16-bit len can hold.
    const Case cases[] = {{26, 1}, {38, 1}, {39, 2}, {74, 2}, {75, 3}, {110, 3}, {1000, 28}, {65535, 1821}};
    std::vector<std::vector<std::uint8_t>> written;
    qsizetype size = 0;
    std::uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        auto m = message(c.len, at(8, 10, 0, seed), std::uint8_t(seed + 100), seed);
        ASSERT_EQ(write(*m), 0);
        const QByteArray f = file(QStringLiteral("QZ3xCAN2026031408.CAN3"));
        ASSERT_EQ(f.size() - size, c.records * kRec);
        const char* rec = f.constData() + size;
        EXPECT_EQ(std::uint8_t(rec[2]), 1);
        EXPECT_EQ(std::uint8_t(rec[38]), std::uint8_t(seed + 100));
        for (int k = 1; k < c.records; ++k) {
            const char* cont = rec + k * kRec;
            // The counter starts at 1 after the head and is stored low byte first. It needs both
            // bytes: the longest message counts up to 1820.
            EXPECT_EQ(std::uint8_t(cont[0]) | std::uint8_t(cont[1]) << 8, k);
            EXPECT_EQ(std::uint8_t(cont[2]), 0x80);
            EXPECT_EQ(cont[3], '\0');
        }
        // The last record carries zeros beyond len, not what the buffer held there.
        const int used = c.len <= 38 ? c.len : (c.len - 38 - 1) % 36 + 1 + 4;
        // For 1000 bytes, 26 full continuation records take 936 of the 962 bytes left and the last
        // one holds 26. With its four leading bytes that makes 30 used, so 10 zeros must follow. A
        // length of 74 fills its last record and leaves nothing to compare. In a head record the
        // zeros end at 38, where ccnr stands.
        const char* last = rec + (c.records - 1) * kRec;
        const int end = c.records == 1 ? 38 : 40;
        EXPECT_EQ(QByteArray(last + used, end - used), QByteArray(end - used, '\0'));
        size = f.size();
        written.push_back(expected(*m));
        ++seed;
    }
    EXPECT_EQ(readBack(), written);
}

// A message that finds no file is lost although its block was acknowledged: said once while it
// lasts, and once when the file opens again.
TEST_F(LinvarWriter, OpenFailuresAreLoggedOnceAndRetried) {
    const QString name = QStringLiteral("QZ3xCAN2026031408.CAN3");
    struct Obstacle {
        const char* what;
        std::function<std::shared_ptr<void>()> make;  // returns what removes it again
    };
    const Obstacle obstacles[] = {
        {"no file can be opened under the name",
         [&] {
             files::makeFolder(data + QStringLiteral("CAN-Data"));
             return std::make_shared<kavlo::testing::SocketFile>(can + name);
         }},
        {"the folder cannot be created",
         [&] {
             QDir(can).removeRecursively();
             dir.write(QStringLiteral("data/CAN-Data"), "x");
             // A shared_ptr made from nullptr and a deleter still calls that deleter when it is
             // destroyed. The plain file blocking the folder's name is therefore deleted when lift
             // goes out of scope.
             return std::shared_ptr<void>(
                 nullptr, [this](void*) { files::deleteFile(data + QStringLiteral("CAN-Data")); });
         }},
    };
    int episodes = 0;
    for (const Obstacle& o : obstacles) {
        SCOPED_TRACE(o.what);
        ++episodes;
        {
            auto lift = o.make();
            auto m = message(30, at(8, 20, 0, 0), 1);
            EXPECT_EQ(write(*m), 3);
            EXPECT_EQ(write(*m), 3);
            EXPECT_EQ(StoreFaults::instance().failing().size(), 1);
        }
        // The log lives on across both obstacles, so the expected count is the number of episodes
        // so far: 1, then 2. The two refused writes of an episode add just one line.
        EXPECT_EQ(logText().count(QStringLiteral("CAN3-File Error: received messages are not stored - ") + can + name +
                                  QStringLiteral(": ")),
                  episodes);
        auto m = message(30, at(8, 20, 0, 1), 1);
        EXPECT_EQ(write(*m), 0);  // the next message tries again
        EXPECT_EQ(file(name).size(), kRec);
        EXPECT_EQ(logText().count(QStringLiteral("CAN3 file written again - ") + can + name), episodes);
        EXPECT_TRUE(StoreFaults::instance().failing().isEmpty());
        {
            // With the file closed here, the next obstacle meets a writer that has to open it by
            // name again, not one still holding the file from this round.
            std::lock_guard lock(engine->enginelock());
            engine->closefiles();
        }
        QDir(can).removeRecursively();
    }
}

TEST_F(LinvarWriter, FolderDeletedWhileRunningIsMadeAgainByTheNextHour) {
    auto a = message(30, at(8, 59, 0, 0), 1);
    ASSERT_EQ(write(*a), 0);
    ASSERT_TRUE(QDir(can).removeRecursively());
    auto b = message(30, at(9, 0, 0, 0), 1);
    EXPECT_EQ(write(*b), 0);
    EXPECT_EQ(file(QStringLiteral("QZ3xCAN2026031409.CAN3")).size(), kRec);
}

TEST_F(LinvarWriter, WriteFaultIsLoggedAndTheFileReopened) {
    const QString name = QStringLiteral("QZ3xCAN2026031408.CAN3");
    ASSERT_TRUE(files::makeFolder(data + QStringLiteral("CAN-Data")));
    // The hour's file has reached the file size limit: every append finds no room (the log, far
    // shorter, still takes its lines).
    constexpr int kFull = 1 << 16;
    // 65,536 is no multiple of 40. Even with the last 16 bytes cut off as a torn tail, the file is
    // 65,520 bytes long and one more record would end at 65,560, past the limit.
    ASSERT_TRUE(files::writeFileAtomic(can + name, QByteArray(kFull, '\0')));
    auto a = message(29, at(8, 5, 0, 0), 1);
    {
        FileSizeLimit full(kFull);
        // A failed write still returns 0, unlike the 3 for a file that cannot be opened, so the
        // caller learns of this fault only from the log.
        EXPECT_EQ(write(*a), 0);
        EXPECT_EQ(logText().count(QStringLiteral("CAN3-File Error")), 1);
        EXPECT_EQ(write(*a), 0);
        EXPECT_EQ(logText().count(QStringLiteral("CAN3-File Error")), 1) << "once while it lasts";
        EXPECT_TRUE(logText().contains(QStringLiteral(" - ") + can + name + QStringLiteral(": File too large")));
    }

    ASSERT_TRUE(files::deleteFile(can + name));
    auto b = message(110, at(8, 5, 0, 1), 1);
    EXPECT_EQ(write(*b), 0);  // a real file again
    EXPECT_EQ(file(name).size(), 3 * kRec);
    EXPECT_EQ(logText().count(QStringLiteral("CAN3 file written again - ") + can + name), 1);
    const auto got = readBack();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], expected(*b));
}

TEST_F(LinvarWriter, MessageCutByAFailedWriteIsTakenOffAgain) {
    std::vector<std::vector<std::uint8_t>> written;
    for (int i = 0; i < 3; ++i) {
        auto m = message(110, at(8, 15, 0, i), 1, std::uint8_t(i));
        ASSERT_EQ(write(*m), 0);
        written.push_back(expected(*m));
    }
    const QString name = QStringLiteral("QZ3xCAN2026031408.CAN3");
    ASSERT_EQ(file(name).size(), 9 * kRec);
    // The log line is written under the limit too: the log stays far below it.
    {
        // Nine records are 360 bytes, which puts the limit at 420. The message needs 120, so one
        // and a half records would be left behind. The writer must cut the file back to 360, or
        // the next message would start in the middle of a record.
        FileSizeLimit limit(9 * kRec + 60);  // 60 of the next 120 bytes fit
        auto cut = message(110, at(8, 15, 1, 0), 1, 9);
        EXPECT_EQ(write(*cut), 0);
        EXPECT_EQ(file(name).size(), 9 * kRec) << "the part that landed was not cut off";
    }
    EXPECT_EQ(logText().count(QStringLiteral("CAN3-File Error")), 1);
    auto next = message(75, at(8, 15, 2, 0), 1, 10);
    EXPECT_EQ(write(*next), 0);
    written.push_back(expected(*next));
    EXPECT_EQ(readBack(), written);
    EXPECT_EQ(logText().count(QStringLiteral("CAN3 file written again")), 1);
}

// A copy renamed over the hour's file (an administrator's copy-back, a sync tool), or the file
// deleted: the writer must not go on into the file no name leads to any more.
TEST_F(LinvarWriter, FileReplacedOrDeletedWhileOpenIsOpenedAgain) {
    const QString name = QStringLiteral("QZ3xCAN2026031408.CAN3");
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "replaced");
        QDir(can).removeRecursively();
        std::vector<std::vector<std::uint8_t>> written;
        const auto send = [&](int i) {
            auto m = message(50, at(8, 25, i, 0), 1, std::uint8_t(i));
            // The writer looks at the name at most once a millisecond of the tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(write(*m), 0);
            written.push_back(expected(*m));
        };
        for (int i = 0; i < 3; ++i) send(i);
        if (deleted) {
            ASSERT_TRUE(files::deleteFile(can + name));
            // Messages 0 to 2 went with the deleted file, so only 3 to 5 are expected. After a
            // replacement the copy still holds the first three.
            written.clear();
        } else {
            ASSERT_TRUE(QFile::copy(can + name, can + QStringLiteral("copy")));
            ASSERT_TRUE(files::renameFile(can + QStringLiteral("copy"), can + name, true));
        }
        for (int i = 3; i < 6; ++i) send(i);
        EXPECT_EQ(readBack(), written);
        EXPECT_TRUE(logText().contains(QStringLiteral("CAN3 file replaced while open, opened again: ") + can + name));
        // Taken only after the last send, because write() takes the same lock itself.
        std::lock_guard lock(engine->enginelock());
        engine->closefiles();
    }
}

TEST_F(LinvarWriter, TornTailLeftBeforeTheStartIsCutWhenTheFileIsOpened) {
    auto a = message(110, at(8, 40, 0, 0), 1, 1);
    ASSERT_EQ(write(*a), 0);
    {
        std::lock_guard lock(engine->enginelock());
        // The tail is cut when the file is opened, so the writer has to let go of it here for the
        // next write to open it again.
        engine->closefiles();
    }
    const QString name = QStringLiteral("CAN-Data/QZ3xCAN2026031408.CAN3");
    QByteArray bytes = dir.read(QStringLiteral("data/") + name);
    bytes.append(QByteArray(17, '\x5A'));  // a message cut short by a crash
    dir.write(QStringLiteral("data/") + name, bytes);

    auto b = message(29, at(8, 40, 0, 1), 1, 2);
    ASSERT_EQ(write(*b), 0);
    // The first message takes 120 bytes and the stray tail makes it 137. Opening cuts the file
    // back to 120, and one more record gives 160. Without the cut, the new record would start at
    // byte 137, off the 40-byte steps of the records.
    EXPECT_EQ(file(QStringLiteral("QZ3xCAN2026031408.CAN3")).size(), 4 * kRec);
    const auto got = readBack();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], expected(*a));
    EXPECT_EQ(got[1], expected(*b));
}
