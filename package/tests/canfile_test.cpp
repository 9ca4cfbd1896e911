// Hourly message files: names, finding files, reading CAN3 messages by mode with resynchronisation
// after damaged records, the end of a live file, old-form records, the file check, and readers that
// follow a file another thread appends to.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "testing/CanFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::Can3Appender;
using kavlo::testing::Can3FileBuilder;
using kavlo::testing::can3FileName;
using kavlo::testing::can3Records;
using kavlo::testing::fillMessage;
using kavlo::testing::OldFormFileBuilder;
using kavlo::testing::oldFormFileName;
using kavlo::testing::sampleOldRecord;
using kavlo::testing::TempDir;

namespace {

constexpr std::int64_t R = 40;

// 2026-03-14 at the given time of day.
TDateTime at(int hour, int minute = 0, int second = 0, int ms = 0) {
    return encodeDateTime(2026, 3, 14, hour, minute, second, ms);
}

std::unique_ptr<canmsg3x> message(std::uint16_t len, TDateTime t, std::uint32_t seed = 0,
                                  std::uint8_t ccnr = 1) {
    auto m = std::make_unique<canmsg3x>();
    std::memset(m.get(), 0, sizeof(canmsg3x));
    fillMessage(*m, len, t, seed, ccnr);
    return m;
}

// The first `len` bytes (but the kind byte, which the file changes) and ccnr agree.
::testing::AssertionResult sameMessage(const canmsg3x& got, const canmsg3x& want) {
    if (got.len != want.len) return ::testing::AssertionFailure() << "len " << got.len << " != " << want.len;
    auto* a = reinterpret_cast<const std::uint8_t*>(&got);
    auto* b = reinterpret_cast<const std::uint8_t*>(&want);
    for (int i = 0; i < want.len; ++i) {
        if (i != 2 && a[i] != b[i]) return ::testing::AssertionFailure() << "byte " << i << " differs";
    }
    if (got.ccnr != want.ccnr) return ::testing::AssertionFailure() << "ccnr differs";
    return ::testing::AssertionSuccess();
}

class CanFile : public ::testing::Test {
protected:
    void SetUp() override {
        clock::setNow(at(12));
        can = std::make_unique<TQZ3xCAN>();
        folder = dir.mkdir(QStringLiteral("CAN-Data"));
        can->init(dir.path(), 0.0);
        msg = std::make_unique<canmsg3x>();
        std::memset(msg.get(), 0, sizeof(canmsg3x));
    }
    void TearDown() override { clock::setNow(std::nullopt); }

    QString pathOf(TDateTime hour) const { return folder + can3FileName(hour); }
    void put(TDateTime hour, const Can3FileBuilder& b) const { ASSERT_TRUE(b.write(pathOf(hour))); }
    void append(TDateTime hour, const QByteArray& bytes) const {
        Can3Appender a(pathOf(hour));
        ASSERT_TRUE(a.append(bytes));
    }
    int read(int mode, std::int64_t pos = 0, TDateTime t = 0.0) { return can->readcan3(*msg, mode, pos, t); }

    TempDir dir;
    QString folder;
    std::unique_ptr<TQZ3xCAN> can;
    std::unique_ptr<canmsg3x> msg;
};

// --- names and times ---

TEST(CanFileNames, NameOfTheHour) {
    TQZ3xCAN can;
    struct Case {
        TDateTime t;
        bool can3;
        const char* name;
    } cases[] = {
        {at(7, 5), true, "QZ3xCAN2026031407.CAN3"},
        {at(7, 5), false, "QZ20CAN2026031407.CAN"},
        {at(7, 59, 59, 999), true, "QZ3xCAN2026031407.CAN3"},
        {at(7, 59, 59, 999) + 0.6 / 86400000.0, true, "QZ3xCAN2026031408.CAN3"},  // rounds to 08:00
        {encodeDateTime(2026, 12, 31, 23, 30), true, "QZ3xCAN2026123123.CAN3"},
        {encodeDateTime(2007, 1, 1), false, "QZ20CAN2007010100.CAN"},
    };
    for (const Case& c : cases) EXPECT_EQ(can.candbname(c.t, c.can3), QLatin1String(c.name)) << c.name;
}

TEST(CanFileNames, HourFromName) {
    TQZ3xCAN can;
    const TDateTime given = 45000.3;
    struct Case {
        const char* name;
        TDateTime want;
    } cases[] = {
        {"", given},
        {"/data/CAN-Data/QZ3xCAN2026031407.CAN3", at(7)},
        {"QZ20CAN2026031407.CAN", at(7)},
        {"QZ3xCAN2026031400.can3", at(0)},
        {"QZ3xCAN2026031425.CAN3", at(0)},                           // bad hour: midnight
        {"QZ3xCAN2026023007.CAN3", given},                           // no such date
        {"QZ3xCANxx26031407.CAN3", encodeDateTime(2007, 3, 14, 7)},  // year no number: 2007
        {"QZ3xCAN202603140x.CAN3", encodeDateTime(2026, 3, 14)},     // hour no number: 2007
        {"QZ20CAN2026031407_new.can", given},                        // "031407_new" is no date
        {"A.CAN3", given},
    };
    for (const Case& c : cases) {
        can.setcanfiletime(given, QString::fromLatin1(c.name));
        EXPECT_DOUBLE_EQ(can.fileTime(), c.want) << c.name;
    }
}

TEST_F(CanFile, PlausibleTimes) {
    const TDateTime now = at(12), ms = 1.0 / 86400000.0;
    struct Case {
        TDateTime t;
        bool plausible;
    } cases[] = {
        {encodeDateTime(2006, 12, 31, 23, 59, 59, 999), false},
        {encodeDateTime(2007, 1, 1), true},
        {now + 2.0, true},
        {now + 2.0 + ms, false},
        {std::numeric_limits<double>::quiet_NaN(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(can->timecheck(c.t), c.plausible) << c.t;

    Can3FileBuilder b;
    b.add(29, at(7, 1));
    put(at(7), b);
    ASSERT_EQ(can->opencanfilebytime(at(7, 30), true), 0);
    struct HourCase {
        TDateTime t;
        bool inHour;
    } hourCases[] = {
        {at(7), true},
        {at(7, 59, 59, 999), true},
        {at(8), false},
        {at(6, 59, 59, 999), false},
        {at(7, 30) + 1.0, false},  // same hour, next day
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const HourCase& c : hourCases) EXPECT_EQ(can->checkcanmsgtime(c.t), c.inHour) << c.t;
}

// --- finding files ---

TEST_F(CanFile, FindInNameOrder) {
    for (const char* n : {"QZ3xCAN2026031409.CAN3", "QZ3xCAN2026031406.CAN3", "QZ3xCAN2026031407.CAN3",
                          "QZ20CAN2026031406.CAN", "QZ20CAN2026031406_new.can", "QZ20CAN2026031407.CAN"})
        dir.write(QStringLiteral("CAN-Data/") + QLatin1String(n), "x");
    struct Step {
        int mode;
        TDateTime t;
        bool can3;
        int result;
        const char* found;  // found name afterwards
    } steps[] = {
        {0, 0, true, 0, "QZ3xCAN2026031406.CAN3"},
        {3, 0, true, 0, "QZ3xCAN2026031407.CAN3"},
        {3, 0, true, 0, "QZ3xCAN2026031409.CAN3"},
        {3, 0, true, 1, "QZ3xCAN2026031409.CAN3"},
        {1, 0, true, 0, "QZ3xCAN2026031407.CAN3"},
        {1, 0, true, 0, "QZ3xCAN2026031406.CAN3"},
        {1, 0, true, 1, "QZ3xCAN2026031406.CAN3"},
        {2, at(9, 30), true, 0, "QZ3xCAN2026031409.CAN3"},
        {2, at(8, 30), true, 1, "QZ3xCAN2026031409.CAN3"},
        {4, 0, true, 0, "QZ3xCAN2026031409.CAN3"},
        {5, 0, true, 1, "QZ3xCAN2026031409.CAN3"},
        {-1, 0, true, 1, "QZ3xCAN2026031409.CAN3"},
        {0, 0, false, 0, "QZ20CAN2026031406.CAN"},
        {3, 0, false, 0, "QZ20CAN2026031407.CAN"},  // the repair copy is passed over
        {1, 0, false, 0, "QZ20CAN2026031406_new.can"},
        {4, 0, false, 0, "QZ20CAN2026031407.CAN"},
        {2, at(6, 10), false, 0, "QZ20CAN2026031406.CAN"},
    };
    int i = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(can->findcan(s.t, s.mode, s.can3), s.result) << "step " << i;
        EXPECT_EQ(can->foundName(), QLatin1String(s.found)) << "step " << i;
        EXPECT_EQ(can->foundPath(), folder + QLatin1String(s.found)) << "step " << i;
        ++i;
    }
    // A name that is not listed has no file before it.
    ASSERT_EQ(can->findcan(at(8), 2, true), 1);
    ASSERT_EQ(can->findcan(0, 0, true), 0);
    dir.write(QStringLiteral("CAN-Data/QZ3xCAN2026031405.CAN3"), "x");
    QFile::remove(folder + QStringLiteral("QZ3xCAN2026031406.CAN3"));
    EXPECT_EQ(can->findcan(0, 1, true), 1);

    TQZ3xCAN none;
    none.init(dir.path() + QStringLiteral("nowhere/"), 0);
    for (int mode : {0, 1, 2, 3, 4}) EXPECT_EQ(none.findcan(at(7), mode, true), 4) << mode;
}

TEST_F(CanFile, OpenKeepsTheFileOpenUnderTheSamePath) {
    Can3FileBuilder b;
    b.add(29, at(7, 1), 1);
    b.add(29, at(7, 2), 2);
    put(at(7), b);
    ASSERT_EQ(read(0), 0);
    ASSERT_EQ(can->opencanfilebyname(pathOf(at(7))), 0);
    EXPECT_EQ(read(3), 0);
    EXPECT_EQ(can->getpos(), 40);
    EXPECT_EQ(can->opencanfilebyname(folder + QStringLiteral("QZ3xCAN2026031408.CAN3")), 1);
    EXPECT_TRUE(can->openPath().isEmpty());
    can->shutdown();
    EXPECT_TRUE(can->openPath().isEmpty());
}

// --- message shapes ---

TEST_F(CanFile, RecordsOfMessageLengths) {
    struct Case {
        std::uint16_t len;
        int continuations;
    } cases[] = {{26, 0}, {29, 0}, {37, 0},  {38, 0},    {39, 1},
                 {74, 1}, {75, 2}, {110, 2}, {1000, 27}, {65535, 1820}};
    int hour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        const TDateTime h = at(hour++);
        auto m = message(c.len, h + 0.0001, c.len, 9);
        const QByteArray recs = can3Records(*m);
        ASSERT_EQ(recs.size(), R * (1 + c.continuations));
        const auto* r = reinterpret_cast<const std::uint8_t*>(recs.constData());
        EXPECT_EQ(r[2], 1);
        EXPECT_EQ(r[38], 9);
        EXPECT_EQ(r[39], 0);
        for (int k = 1; k <= c.continuations; ++k) {
            EXPECT_EQ(r[40 * k] | r[40 * k + 1] << 8, k);
            EXPECT_EQ(r[40 * k + 2], 0x80);
        }
        // Nothing but zeros after the message's last byte.
        if (c.continuations == 0) {
            for (int i = c.len; i < 38; ++i) ASSERT_EQ(recs[i], 0) << i;
        } else {
            const int last = 40 * c.continuations + 4, inLast = c.len - 38 - 36 * (c.continuations - 1);
            for (qsizetype i = last + inLast; i < recs.size(); ++i) ASSERT_EQ(recs[i], 0) << i;
        }

        Can3FileBuilder b;
        b.add(*m);
        const std::int64_t second = b.add(29, h + 0.0002, 77, 3);
        put(h, b);
        msg->ccnr = 0;
        ASSERT_EQ(read(2, 0, h), 0);
        EXPECT_TRUE(sameMessage(*msg, *m));
        EXPECT_EQ(msg->kind, 1);
        ASSERT_EQ(read(3), 0);  // the next message, not a continuation
        EXPECT_EQ(can->getpos(), second);
        EXPECT_EQ(msg->len, 29);
        EXPECT_EQ(msg->ccnr, 3);
    }
}

TEST_F(CanFile, OlderFormHeads) {
    Can3FileBuilder b;
    auto m1 = message(110, at(7, 1), 1, 5);
    auto m2 = message(40, at(7, 2), 2, 6);
    auto m3 = message(29, at(7, 3), 3, 7);
    b.addOldForm(*m1);
    b.addOldForm(*m2);
    b.add(*m3);
    put(at(7), b);
    msg->ccnr = 0x77;  // the older form has no ccnr: the caller's stays
    ASSERT_EQ(read(0), 0);
    EXPECT_EQ(msg->kind, 0);
    m1->ccnr = 0x77;
    EXPECT_TRUE(sameMessage(*msg, *m1));
    ASSERT_EQ(read(3), 0);
    m2->ccnr = 0x77;
    EXPECT_TRUE(sameMessage(*msg, *m2));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *m3));
}

// --- positioning ---

TEST_F(CanFile, ByPositionAndAtTheEnd) {
    Can3FileBuilder b;
    auto a = message(29, at(7, 1), 1);
    auto l = message(110, at(7, 2), 2);
    auto c = message(29, at(7, 3), 3);
    b.add(*a);
    b.add(*l);  // head 40, continuations 80 and 120
    b.add(*c);  // 160; size 200
    put(at(7), b);
    struct Case {
        std::int64_t pos;
        int result;
        const canmsg3x* want;
        std::int64_t storedPos;
    } cases[] = {
        {0, 0, a.get(), 0},     {40, 0, l.get(), 40},  {80, 0, l.get(), 40},  {120, 0, l.get(), 40},
        {160, 0, c.get(), 160}, {200, 7, nullptr, -1}, {240, 1, nullptr, -1}, {-40, 1, nullptr, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pos);
        EXPECT_EQ(read(2, k.pos, at(7, 30)), k.result);
        if (k.want) {
            EXPECT_TRUE(sameMessage(*msg, *k.want));
            EXPECT_EQ(can->getpos(), k.storedPos);
        }
    }
    EXPECT_EQ(read(2, 0, at(8, 30)), 1);  // no file of that hour

    EXPECT_EQ(read(4), 0);
    EXPECT_TRUE(sameMessage(*msg, *c));
    EXPECT_EQ(read(1), 0);
    EXPECT_TRUE(sameMessage(*msg, *l));  // back over the continuations to the head
    EXPECT_EQ(can->getpos(), 40);
    EXPECT_EQ(read(1), 0);
    EXPECT_TRUE(sameMessage(*msg, *a));
    EXPECT_EQ(read(1), 2);  // the first message of the first file

    EXPECT_EQ(read(5, 0, at(7, 50)), 0);
    EXPECT_TRUE(sameMessage(*msg, *c));
    EXPECT_EQ(read(5, 0, 0.0), 1);
    EXPECT_EQ(read(5, 0, at(9)), 1);
    dir.write(QStringLiteral("CAN-Data/") + can3FileName(at(9)), QByteArray(39, '\0'));
    EXPECT_EQ(read(5, 0, at(9)), 1);  // shorter than a record
    EXPECT_EQ(read(4), 1);
    EXPECT_EQ(read(-1), 1);
    EXPECT_EQ(read(6), 1);
}

TEST_F(CanFile, NextAndPreviousAcrossFiles) {
    Can3FileBuilder h7, h9;
    auto m0 = message(29, at(7, 10), 10);
    auto m1 = message(110, at(7, 59, 59, 900), 11);
    auto m2 = message(75, at(9, 0, 0, 100), 12);
    h7.add(*m0);
    h7.add(*m1);
    h9.add(*m2);
    put(at(7), h7);
    put(at(9), h9);  // no file for 08

    ASSERT_EQ(read(0), 0);
    EXPECT_TRUE(sameMessage(*msg, *m0));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *m1));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *m2));
    EXPECT_EQ(can->getpos(), 0);
    EXPECT_EQ(can->openPath(), pathOf(at(9)));
    // Nothing newer: 2 until the writer appends, then the new message.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(3), 2);
    EXPECT_EQ(can->badCount(), 0);
    auto m3 = message(29, at(9, 5), 13);
    append(at(9), can3Records(*m3));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *m3));
    EXPECT_EQ(can->getpos(), 120);

    ASSERT_EQ(read(1), 0);
    EXPECT_TRUE(sameMessage(*msg, *m2));
    ASSERT_EQ(read(1), 0);  // back into the previous file, its last message
    EXPECT_TRUE(sameMessage(*msg, *m1));
    EXPECT_EQ(can->getpos(), 40);
    EXPECT_EQ(can->openPath(), pathOf(at(7)));
}

// --- damaged records ---

TEST_F(CanFile, BadRecords) {
    struct Case {
        const char* what;
        TDateTime fileHour;
        TDateTime rxtime;
        int result;
    } cases[] = {
        {"another hour", at(7), at(8, 10), 6},
        {"another day", at(7), at(7, 10) - 1.0, 6},
        {"beyond now + 2 days", at(7) + 3.0, at(7, 10) + 3.0, 6},
        {"before 2007", encodeDateTime(2006, 5, 1, 7), encodeDateTime(2006, 5, 1, 7, 10), 6},
        {"sound", at(7), at(7, 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        d.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(d.path(), 0.0);
        Can3FileBuilder b;
        b.add(29, c.rxtime);
        ASSERT_TRUE(b.write(d.path() + QStringLiteral("CAN-Data/") + can3FileName(c.fileHour)));
        EXPECT_EQ(r.readcan3(*msg, 0, 0, 0), c.result);
        EXPECT_EQ(r.badCount(), c.result == 6 ? 1 : 0);
    }
}

TEST_F(CanFile, ZeroedRecords) {
    Can3FileBuilder b;
    b.add(29, at(7, 1));
    for (int i = 0; i < 30; ++i) b.add(29, at(7, 2));
    b.zeroRecords(40, 30);
    put(at(7), b);
    ASSERT_EQ(read(0), 0);
    for (int i = 1; i <= 25; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(read(3), i <= 20 ? 6 : 2);
        if (i <= 20) {
            EXPECT_EQ(can->getpos(), 0);
        }
    }
    // A zero record reads as an empty message: a marked 38-byte message whose sum is not the stored 0.
    read(2, 40, at(7));
    EXPECT_EQ(msg->len, 38);
    EXPECT_EQ(msg->flags & 0x80, 0x80);
    EXPECT_EQ(msg->chksum, 0);
    EXPECT_EQ(can->calccanchecksum(*msg), 0x80);
}

// The growing skip gets past a damaged stretch to the next sound message, which comes out once.
TEST_F(CanFile, ResynchronisesAfterDamage) {
    struct Case {
        int damaged;  // records
        int sixes, twos;
    } cases[] = {{1, 15, 0}, {2, 20, 0}, {5, 20, 3}, {40, 20, 38}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damaged);
        TempDir d;
        d.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(d.path(), 0.0);
        Can3FileBuilder b;
        b.add(29, at(7, 1), 1);
        for (int i = 0; i < c.damaged; ++i) b.add(29, at(7, 2), 100 + i);
        auto good = message(74, at(7, 3), 3);
        auto after = message(29, at(7, 4), 4);
        const std::int64_t goodAt = b.add(*good);
        b.add(*after);
        for (int i = 0; i < c.damaged; ++i) b.setByte(40 + 40 * i + 3, 0x5A);  // wrong checksums
        ASSERT_TRUE(b.write(d.path() + QStringLiteral("CAN-Data/") + can3FileName(at(7))));
        ASSERT_EQ(r.readcan3(*msg, 0, 0, 0), 0);
        int sixes = 0, twos = 0, result = -1;
        for (int i = 0; i < 200 && result != 0; ++i) {
            result = r.readcan3(*msg, 3, 0, 0);
            sixes += result == 6;
            twos += result == 2;
            ASSERT_TRUE(result == 0 || result == 2 || result == 6) << result;
        }
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(sameMessage(*msg, *good));
        EXPECT_EQ(r.getpos(), goodAt);
        EXPECT_EQ(sixes, c.sixes);
        EXPECT_EQ(twos, c.twos);
        ASSERT_EQ(r.readcan3(*msg, 3, 0, 0), 0);
        EXPECT_TRUE(sameMessage(*msg, *after));
        EXPECT_EQ(r.readcan3(*msg, 3, 0, 0), 2);
    }
}

TEST_F(CanFile, TimeFaultsCloseTheFile) {
    Can3FileBuilder b;
    b.add(29, at(7, 1));
    auto m = message(29, std::numeric_limits<double>::quiet_NaN());
    b.add(*m);
    put(at(7), b);
    ASSERT_EQ(read(0), 0);
    for (int i = 1; i <= 10; ++i) {
        ASSERT_EQ(read(3), 6);
        EXPECT_EQ(can->faultCount(), i);
    }
    EXPECT_EQ(read(3), 6);
    EXPECT_EQ(can->faultCount(), 0);
    EXPECT_TRUE(can->openPath().isEmpty());
    EXPECT_EQ(can->badCount(), 11);
}

// --- the end of a live file ---

// The writer has written only part of the next message when the reader comes: the reader must
// read that message whole once it is complete, and stay aligned for every message after it.
TEST_F(CanFile, PartlyWrittenTailOfTheNewestFile) {
    struct Case {
        std::uint16_t len;
        int written;  // bytes of the message written before the first read
        int first;    // result of that read
    } cases[] = {{29, 1, 7},   {29, 20, 7},  {29, 39, 7},   {110, 39, 7},
                 {110, 40, 7}, {110, 90, 7}, {1000, 700, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + "/" + std::to_string(c.written));
        TempDir d;
        d.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(d.path(), 0.0);
        const QString path = d.path() + QStringLiteral("CAN-Data/") + can3FileName(at(7));
        Can3FileBuilder b;
        b.add(29, at(7, 1), 1);
        b.add(45, at(7, 2), 2);
        ASSERT_TRUE(b.write(path));
        auto next = message(c.len, at(7, 3), 3);
        auto later = message(74, at(7, 4), 4);
        const QByteArray recs = can3Records(*next);
        Can3Appender w(path);
        ASSERT_EQ(r.readcan3(*msg, 0, 0, 0), 0);
        ASSERT_EQ(r.readcan3(*msg, 3, 0, 0), 0);
        const std::int64_t last = r.getpos();
        ASSERT_TRUE(w.append(recs.left(c.written)));
        EXPECT_EQ(r.readcan3(*msg, 3, 0, 0), c.first);
        EXPECT_EQ(r.getpos(), last);
        ASSERT_TRUE(w.append(recs.mid(c.written)));
        ASSERT_TRUE(w.append(can3Records(*later)));
        ASSERT_EQ(r.readcan3(*msg, 3, 0, 0), 0);
        EXPECT_TRUE(sameMessage(*msg, *next));
        EXPECT_EQ(r.getpos(), 120);
        ASSERT_EQ(r.readcan3(*msg, 3, 0, 0), 0);
        EXPECT_TRUE(sameMessage(*msg, *later));
        EXPECT_EQ(r.readcan3(*msg, 3, 0, 0), 2);
    }
}

// A message whose continuation records are missing is bad even when its sum comes out right: the
// cut-off bytes of this one XOR to 0.
TEST_F(CanFile, MessageWithoutItsContinuationsIsBad) {
    Can3FileBuilder h7, h8;
    h7.add(29, at(7, 1), 1);
    auto cut = message(110, at(7, 3), 3);
    h7.appendRaw(can3Records(*cut).left(40));
    put(at(7), h7);
    h8.add(29, at(8, 1), 8);
    put(at(8), h8);
    ASSERT_EQ(read(0), 0);
    EXPECT_EQ(read(3), 6);
    EXPECT_EQ(can->getpos(), 0);
}

// A cut record in a file that has a newer one will never be finished: the reader goes on with the
// newer file, and never back into an older one.
TEST_F(CanFile, PartlyWrittenTailOfAnOlderFile) {
    struct Case {
        const char* what;
        std::uint16_t lastLen;  // of the last message of hour 7
        int torn7;              // bytes of a cut record at the end of hour 7 (-1: no such record)
        int empty8;             // hour 8: 1 empty file, 0 a file with a cut first record, -1 none
    } cases[] = {
        {"cut record at the end, newer file", 110, 20, -1},
        {"empty file between", 29, -1, 1},
        {"cut first record of a file between", 29, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const QString f = d.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(d.path(), 0.0);
        Can3FileBuilder h7, h9;
        auto a = message(29, at(7, 1), 1);
        auto b = message(c.lastLen, at(7, 2), 2);
        h7.add(*a);
        h7.add(*b);
        if (c.torn7 > 0) h7.appendRaw(can3Records(*message(29, at(7, 3))).left(c.torn7));
        ASSERT_TRUE(h7.write(f + can3FileName(at(7))));
        if (c.empty8 >= 0) {
            const QByteArray part = c.empty8 ? QByteArray() : can3Records(*message(29, at(8, 1))).left(20);
            d.write(QStringLiteral("CAN-Data/") + can3FileName(at(8)), part);
        }
        auto first9 = message(29, at(9, 1), 9);
        h9.add(*first9);
        ASSERT_TRUE(h9.write(f + can3FileName(at(9))));

        ASSERT_EQ(r.readcan3(*msg, 0, 0, 0), 0);
        ASSERT_EQ(r.readcan3(*msg, 3, 0, 0), 0);
        EXPECT_TRUE(sameMessage(*msg, *b));
        EXPECT_EQ(r.readcan3(*msg, 3, 0, 0), 7);
        ASSERT_EQ(r.readcan3(*msg, 3, 0, 0), 0);
        EXPECT_TRUE(sameMessage(*msg, *first9));
        EXPECT_EQ(r.readcan3(*msg, 3, 0, 0), 2);
    }
}

TEST_F(CanFile, EmptyNewestFileIsWaitedFor) {
    Can3FileBuilder h7;
    auto a = message(29, at(7, 1), 1);
    auto b = message(29, at(7, 2), 2);
    h7.add(*a);
    h7.add(*b);
    put(at(7), h7);
    dir.write(QStringLiteral("CAN-Data/") + can3FileName(at(8)), {});
    ASSERT_EQ(read(0), 0);
    ASSERT_EQ(read(3), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(3), 7);
    EXPECT_EQ(can->getpos(), 40);
    auto c = message(38, at(8, 1), 3);
    append(at(8), can3Records(*c));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *c));
}

// After a long message at the end of the newest file the next head is simply not written yet.
TEST_F(CanFile, WaitingAfterALongMessageIsNoBadRecord) {
    Can3FileBuilder h7;
    h7.add(29, at(7, 1), 1);
    auto l = message(300, at(7, 2), 2);
    h7.add(*l);
    put(at(7), h7);
    ASSERT_EQ(read(0), 0);
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *l));
    for (int i = 0; i < 30; ++i) ASSERT_EQ(read(3), 2) << i;
    EXPECT_EQ(can->badCount(), 0);
    EXPECT_EQ(can->getpos(), 40);
    auto n = message(29, at(7, 3), 3);
    append(at(7), can3Records(*n));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *n));
}

// A newer file deleted and written again under its name (the server start removes a cut newest
// file) is read from its new content, not from the deleted one.
TEST_F(CanFile, FileCreatedAgainUnderItsName) {
    Can3FileBuilder h7;
    h7.add(29, at(7, 1), 1);
    put(at(7), h7);
    dir.write(QStringLiteral("CAN-Data/") + can3FileName(at(8)), QByteArray(20, '\1'));
    ASSERT_EQ(read(0), 0);
    EXPECT_EQ(read(3), 7);
    ASSERT_TRUE(QFile::remove(pathOf(at(8))));
    Can3FileBuilder h8;
    auto m = message(29, at(8, 1), 8);
    h8.add(*m);
    put(at(8), h8);
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *m));
}

// CAN-Data of an installation changes about once an hour and holds a year of files: a follower at
// the end of the newest file keeps what it last saw of the folder in between, and still sees every
// file that comes or goes.
TEST_F(CanFile, FollowerInAFolderThatChangedLongAgo) {
    const TDateTime longAgo = fromUnixTime(std::int64_t(::time(nullptr)) - 3600);
    auto age = [&] { ASSERT_TRUE(files::setModificationTime(folder, longAgo)); };
    for (int k = 48; k >= 1; --k) dir.write(QStringLiteral("CAN-Data/") + can3FileName(at(7) - k / 24.0), {});
    Can3FileBuilder h7;
    auto a = message(29, at(7, 1), 1);
    h7.add(*a);
    put(at(7), h7);
    age();

    ASSERT_EQ(read(4), 0);
    EXPECT_TRUE(sameMessage(*msg, *a));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(3), 2);
    // Appending leaves the folder as it was.
    auto b = message(74, at(7, 2), 2);
    append(at(7), can3Records(*b));
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *b));
    EXPECT_EQ(read(3), 2);

    // The writer begins the next hour.
    Can3FileBuilder h8;
    auto c = message(29, at(8, 0, 1), 3);
    h8.add(*c);
    put(at(8), h8);
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *c));
    EXPECT_EQ(can->openPath(), pathOf(at(8)));
    age();
    EXPECT_EQ(read(3), 2);

    // A record cut at the end of the newest file is waited for, until a newer file shows it never
    // comes.
    append(at(8), can3Records(*message(29, at(8, 2), 4)).left(20));
    age();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(3), 7);
    EXPECT_EQ(can->getpos(), 0);
    Can3FileBuilder h9;
    auto d = message(29, at(9, 1), 5);
    h9.add(*d);
    put(at(9), h9);
    EXPECT_EQ(read(3), 7);
    ASSERT_EQ(read(3), 0);
    EXPECT_TRUE(sameMessage(*msg, *d));

    // The file manager deletes the oldest hour.
    age();
    ASSERT_EQ(can->findcan(0, 0, true), 0);
    EXPECT_EQ(can->foundName(), can3FileName(at(7) - 48 / 24.0));
    ASSERT_TRUE(QFile::remove(folder + can3FileName(at(7) - 48 / 24.0)));
    age();
    ASSERT_EQ(can->findcan(0, 0, true), 0);
    EXPECT_EQ(can->foundName(), can3FileName(at(7) - 47 / 24.0));

    // The old form follows the same way.
    OldFormFileBuilder f6, f7;
    const canmsg20 r6 = sampleOldRecord(at(6, 10), 1);
    const canmsg20 r7 = sampleOldRecord(at(7, 10), 2);
    f6.add(r6);
    ASSERT_TRUE(f6.write(folder + oldFormFileName(at(6))));
    age();
    canmsg20 rec{};
    ASSERT_EQ(can->readcan(rec, 0), 0);
    EXPECT_EQ(can->readcan(rec, 3), 2);
    f7.add(r7);
    ASSERT_TRUE(f7.write(folder + oldFormFileName(at(7))));
    ASSERT_EQ(can->readcan(rec, 3), 0);
    EXPECT_EQ(rec.time, r7.time);
}

// --- old-form files ---

TEST_F(CanFile, OldFormRecords) {
    OldFormFileBuilder f6, fnew, f7;
    std::vector<canmsg20> r6, r7;
    for (int i = 0; i < 3; ++i) {
        r6.push_back(sampleOldRecord(at(6, 10 + i), std::uint32_t(i)));
        r6.back().filepos = std::uint32_t(f6.add(r6.back()));
    }
    fnew.add(sampleOldRecord(at(6, 30), 50));
    for (int i = 0; i < 2; ++i) {
        r7.push_back(sampleOldRecord(at(7, 10 + i), std::uint32_t(10 + i)));
        r7.back().filepos = std::uint32_t(f7.add(r7.back()));
    }
    ASSERT_TRUE(f6.write(folder + oldFormFileName(at(6))));
    ASSERT_TRUE(fnew.write(folder + QStringLiteral("QZ20CAN2026031406_new.can")));
    ASSERT_TRUE(f7.write(folder + oldFormFileName(at(7))));
    canmsg20 rec{};
    auto same = [](const canmsg20& a, const canmsg20& b) { return std::memcmp(&a, &b, sizeof a) == 0; };

    ASSERT_EQ(can->readcan(rec, 0), 0);
    EXPECT_TRUE(same(rec, r6[0]));
    const canmsg20* order[] = {&r6[1], &r6[2], &r7[0], &r7[1]};
    for (const canmsg20* want : order) {
        ASSERT_EQ(can->readcan(rec, 3), 0);
        EXPECT_TRUE(same(rec, *want));
    }
    EXPECT_EQ(can->readcan(rec, 3), 2);
    ASSERT_EQ(can->readcan(rec, 1), 0);
    EXPECT_TRUE(same(rec, r7[0]));
    // The file before, by name, is the repair copy; its name gives no hour, so its records are bad.
    EXPECT_EQ(can->readcan(rec, 1), 6);
    EXPECT_TRUE(can->openPath().endsWith(QStringLiteral("_new.can")));
    ASSERT_EQ(can->readcan(rec, 4), 0);
    EXPECT_TRUE(same(rec, r7[1]));
    ASSERT_EQ(can->readcan(rec, 2, 32, at(6, 59)), 0);
    EXPECT_TRUE(same(rec, r6[1]));
    EXPECT_EQ(can->readcan(rec, 2, 96, at(6)), 2);  // the end of the file
    EXPECT_EQ(can->readcan(rec, 2, 128, at(6)), 1);
    EXPECT_EQ(can->readcan(rec, 5, 0, 0.0), 1);
    ASSERT_EQ(can->readcan(rec, 5, 0, at(6)), 0);
    EXPECT_TRUE(same(rec, r6[2]));
}

TEST_F(CanFile, BadOldFormRecords) {
    struct Case {
        const char* what;
        std::uint32_t filepos;  // of the second record (sound: 32)
        TDateTime time;
    } cases[] = {
        {"own offset", 64, at(6, 20)},
        {"own offset in the top bits only", 0xF0000020, at(6, 20)},
        {"time 0", 32, 0.0},
        {"another hour", 32, at(7, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const QString f = d.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(d.path(), 0.0);
        OldFormFileBuilder b;
        const canmsg20 first = [&] {
            canmsg20 x = sampleOldRecord(at(6, 10), 1);
            x.filepos = 0;
            return x;
        }();
        b.add(first);
        canmsg20 bad = sampleOldRecord(c.time, 2);
        bad.filepos = c.filepos;
        b.add(bad, true);
        ASSERT_TRUE(b.write(f + oldFormFileName(at(6))));
        canmsg20 rec{};
        ASSERT_EQ(r.readcan(rec, 0), 0);
        const bool topBitsOnly = c.filepos == 0xF0000020;
        canmsg20 out = sampleOldRecord(at(1), 99);
        EXPECT_EQ(r.readcan(out, 3), topBitsOnly && c.time != 0.0 ? 0 : 6);
        if (!topBitsOnly) {
            EXPECT_EQ(std::memcmp(&out, &first, 24), 0);  // the last good record comes back
            EXPECT_EQ(out.time, first.time);
        }
    }
}

TEST_F(CanFile, OldFormBadStretch) {
    OldFormFileBuilder b6, b7;
    canmsg20 x = sampleOldRecord(at(6, 10), 1);
    b6.add(x);
    for (int i = 0; i < 5; ++i) {
        canmsg20 bad = sampleOldRecord(at(6, 11), 2);
        bad.filepos = 12345;
        b6.add(bad, true);
    }
    canmsg20 y = sampleOldRecord(at(7, 10), 3);
    y.filepos = 0;
    b7.add(y);
    ASSERT_TRUE(b6.write(folder + oldFormFileName(at(6))));
    ASSERT_TRUE(b7.write(folder + oldFormFileName(at(7))));
    canmsg20 rec{};
    ASSERT_EQ(can->readcan(rec, 0), 0);
    for (int i = 1; i <= 15; ++i) ASSERT_EQ(can->readcan(rec, 3), 6) << i;
    // From the 15th bad record on: the first record of the next file.
    ASSERT_EQ(can->readcan(rec, 3), 0);
    EXPECT_EQ(std::memcmp(&rec, &y, sizeof rec), 0);
}

// --- file check ---

TEST_F(CanFile, FileHealth) {
    struct Case {
        const char* what;
        int content;  // -1 no file; else bytes of content kind below
        bool zeroLast, newest, openFirst;
        int result;
        bool remains;
    } cases[] = {
        {"no file", -1, false, true, false, 1, false},
        {"empty", 0, false, true, false, 0, true},
        {"sound", 80, false, true, false, 0, true},
        {"cut last record", 100, false, true, false, 1, true},
        {"small cut file", 20, false, true, false, 0, false},
        {"bad last message", 80, true, true, false, 1, true},
        {"open file, not newest", 80, false, false, true, 1, true},
        {"small open file, not newest", 20, false, false, true, 0, false},
        {"nothing open", 80, false, false, false, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const QString f = d.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(d.path(), 0.0);
        const QString path = f + can3FileName(at(7));
        if (c.content >= 0) {
            Can3FileBuilder b;
            b.add(29, at(7, 1), 1);
            b.add(29, at(7, 2), 2);
            b.appendRaw(QByteArray(20, '\x11'));
            b.truncate(c.content);
            if (c.zeroLast) b.zeroRecords(40, 1);
            ASSERT_TRUE(b.write(path));
        }
        if (c.openFirst) {
            ASSERT_EQ(r.opencanfilebyname(path), 0);
        }
        EXPECT_EQ(r.can3filehealth(c.newest), c.result);
        EXPECT_EQ(files::fileExists(path), c.remains);
    }
}

// --- readers following a writer ---

// A writer thread appends messages as the engine does, into two hours' files, some of them in two
// pieces; reader threads follow in mode 3 and must see every message once, in order, whole.
TEST_F(CanFile, ReadersFollowAWriter) {
    constexpr int N = 3000;
    const std::uint16_t lengths[] = {29, 38, 39, 74, 75, 110, 26, 300};
    std::vector<std::unique_ptr<canmsg3x>> sent;
    for (int i = 0; i < N; ++i) {
        const TDateTime t = i < N / 2 ? at(7, 30) + i * 1e-7 : at(8, 0, 1) + i * 1e-7;
        sent.push_back(message(lengths[i % 8], t, std::uint32_t(i), std::uint8_t(i % 7)));
    }
    // The first message is there before the readers start (they begin with mode 0).
    append(at(7), can3Records(*sent[0]));

    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        std::unique_ptr<Can3Appender> out;
        int hour = -1;
        for (int i = 1; i < N; ++i) {
            const int h = i < N / 2 ? 7 : 8;
            if (h != hour) {
                out = std::make_unique<Can3Appender>(pathOf(at(h)));
                hour = h;
            }
            const QByteArray recs = can3Records(*sent[std::size_t(i)]);
            if (i % 5 == 0) {
                // A head written in two pieces: readers meet a cut record.
                const int cut = 1 + i % 39;
                out->append(recs.left(cut));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                out->append(recs.mid(cut));
            } else {
                out->append(recs);
            }
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writerDone = true;
    });

    auto follow = [&](std::vector<std::string>& errors) {
        TQZ3xCAN r;
        r.init(dir.path(), 0.0);
        auto m = std::make_unique<canmsg3x>();
        if (r.readcan3(*m, 0, 0, 0) != 0 || !sameMessage(*m, *sent[0])) {
            errors.push_back("first message");
            return;
        }
        int next = 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (next < N && std::chrono::steady_clock::now() < deadline) {
            const int res = r.readcan3(*m, 3, 0, 0);
            if (res == 0) {
                const auto ok = sameMessage(*m, *sent[std::size_t(next)]);
                if (!ok) {
                    errors.push_back("message " + std::to_string(next) + ": " + ok.message());
                    return;
                }
                ++next;
            } else if (res == 1) {
                errors.push_back("result 1 at message " + std::to_string(next));
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        if (next < N) errors.push_back("stopped at message " + std::to_string(next));
        if (r.readcan3(*m, 3, 0, 0) != 2) errors.push_back("something after the last message");
    };
    std::vector<std::string> errors[3];
    std::vector<std::thread> readers;
    for (auto& e : errors) readers.emplace_back(follow, std::ref(e));
    for (auto& t : readers) t.join();
    writer.join();
    EXPECT_TRUE(writerDone);
    for (const auto& e : errors) EXPECT_TRUE(e.empty()) << e.front();
}

// The clock set back across hours: the writer appends to the file of the earlier hour, whose name
// sorts before files already written. A follower takes every message once, in the order written,
// whatever the names say, and counts the step back once. Followers started in different places
// (from the oldest file, at the newest message, or after the step at a message of the earlier file)
// read nothing twice.
TEST_F(CanFile, FollowerKeepsUpWithAClockSetBack) {
    std::vector<TDateTime> written;  // receive times in the order the writer appended them
    std::uint32_t seed = 0;
    const auto write = [&](TDateTime t) {
        written.push_back(t);
        append(t, can3Records(*message(std::uint16_t(29 + seed % 3 * 45), t, seed)));
        ++seed;
    };
    // Until the step: the clock ran three hours ahead, hours 09 to 14 written in order.
    const auto before = [&] {
        for (int h = 9; h <= 14; ++h)
            for (int m = 10; m <= 50; m += 20) write(at(h, m));
    };
    const auto readOn = [&](TQZ3xCAN& r, std::vector<TDateTime>& got) {
        int res = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            res = r.readcan3(*msg, 3, 0, 0);
            if (res != 0) break;
            got.push_back(msg->rxtime);
        }
        return res;
    };

    enum class Start { Oldest, Newest, AfterTheStep };
    const struct {
        const char* what;
        Start start;
        std::size_t from;  // index into `written` of the first message the follower is to take
    } cases[] = {
        {"follows from the oldest file", Start::Oldest, 1},
        {"started at the newest message", Start::Newest, 18},
        {"started after the step at its first message", Start::AfterTheStep, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        written.clear();
        QDir(folder).removeRecursively();
        folder = dir.mkdir(QStringLiteral("CAN-Data"));
        TQZ3xCAN r;
        r.init(dir.path(), 0.0);
        std::vector<TDateTime> got;

        clock::setNow(at(14, 55));
        before();
        if (c.start == Start::AfterTheStep) {
            clock::setNow(at(11, 55));
            write(at(11, 55));
            ASSERT_EQ(r.readcan3(*msg, 5, 0, at(11)), 0);
        } else {
            ASSERT_EQ(r.readcan3(*msg, c.start == Start::Oldest ? 0 : 4, 0, 0), 0);
        }
        EXPECT_EQ(readOn(r, got), 2);

        // The step back to 11:56, the first messages go to the end of hour 11's file; a record cut
        // short by a crash at the end of hour 14 must not hold the follower there.
        if (c.start != Start::AfterTheStep) {
            append(at(14), QByteArray(17, '\x01'));
            EXPECT_EQ(readOn(r, got), 7);
            clock::setNow(at(11, 56));
        }
        write(at(11, 56));
        write(at(11, 57));
        // The cut record is given up once the writer is elsewhere: a 7, then the new messages.
        int res = readOn(r, got);
        if (res == 7 && c.start != Start::AfterTheStep) res = readOn(r, got);
        EXPECT_EQ(res, 2);
        // On into hours 12 and 13, whose files have the messages of before the step.
        clock::setNow(at(12, 5));
        write(at(12, 5));
        EXPECT_EQ(readOn(r, got), 2);
        clock::setNow(at(13, 15));
        write(at(13, 15));
        write(at(13, 16));
        EXPECT_EQ(readOn(r, got), 2);

        const std::vector<TDateTime> want(written.begin() + std::ptrdiff_t(c.from), written.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(r.stepsBack(), c.start == Start::AfterTheStep ? 0u : 1u);
        if (c.start != Start::AfterTheStep) {
            EXPECT_EQ(r.stepBackFrom(), can3FileName(at(14)));
            EXPECT_EQ(r.stepBackTo(), can3FileName(at(11)));
        }
    }
}

}  // namespace
