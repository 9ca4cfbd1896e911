#include <gtest/gtest.h>

#include <unistd.h>
#include <QFile>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFEState.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TransportFileBuilder;
using kavlo::testing::NowGuard;
using kavlo::testing::TickGuard;

namespace {

constexpr std::int64_t kRec = 108;

// n records of TANs 1..n, all closed unless listed in `open`.
TransportFileBuilder records(int n, std::initializer_list<int> open = {}) {
    TransportFileBuilder b;
    for (int i = 0; i < n; ++i) {
        transport& t = b.add(0x01000000u + std::uint32_t(i + 1));
        t.flags = fahrtflag::Closed;
        t.result = 0;
    }
    for (int i : open) {
        b[std::size_t(i)].flags = 0;
        b[std::size_t(i)].result = -1;
    }
    return b;
}

transport recordAt(const QByteArray& file, std::int64_t pos) {
    transport t{};
    std::memcpy(&t, file.constData() + pos, sizeof t);
    return t;
}

QByteArray bytesOf(const transport& t) {
    return QByteArray(reinterpret_cast<const char*>(&t), sizeof t);
}

bool appendTo(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

// A live front end on a temp data folder, with the ini folder in the same temp folder.
class QzfeFahrt : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        fe.init(tmp.path(), 1);
    }
    QString file() const { return tmp.file(QStringLiteral("JobHist20.qzw")); }
    QString iniFile(const QString& name) const {
        return tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/") + name;
    }

    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    TQZFE fe;
};

}  // namespace

// --- transport file choice ---

TEST(QzfeFahrtFile, LiveReadsDataFolderElseIniCopy) {
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    const QString live = tmp.file(QStringLiteral("JobHist20.qzw"));
    const QString copy = tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/JobHist20_copy.qzw");
    TransportFileBuilder a, b;
    a.add(0x01000001);
    b.add(0x02000002);

    struct Case {
        int mode;
        QString expected;
        std::uint32_t tan;
    };
    for (const Case& c : {Case{0, copy, 0x02000002}, Case{1, live, 0x01000001}}) {
        SCOPED_TRACE(c.mode);
        TQZFE fe;
        fe.init(tmp.path(), c.mode);
        ASSERT_EQ(fe.fahrtfilename(), c.expected);
        ASSERT_TRUE(a.write(live));
        ASSERT_TRUE(b.write(copy));
        transport t{};
        ASSERT_EQ(fe.readfahrt(t, 0), 0);
        EXPECT_EQ(t.tan, c.tan);
    }
}

TEST(QzfeFahrtFile, NoDataFolderOpensNothing) {
    TQZFE fe;
    fe.init(QStringLiteral("none"), 1);
    EXPECT_TRUE(fe.fahrtfilename().isEmpty());
    EXPECT_EQ(fe.openfahrtdbread(), 3);
    filterdata f{};
    EXPECT_EQ(fe.writefilter(1, f), 3);  // would otherwise land in the current directory
}

// --- readfahrt ---

TEST_F(QzfeFahrt, ReadModes) {
    const TransportFileBuilder b = records(4);
    ASSERT_TRUE(b.write(file()));
    struct Step {
        int mode;
        std::int64_t offset;
        int result;
        std::int64_t record;  // offset of the record delivered (with 0)
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"previous right after the first", {{0, 0, 0, 0}, {1, 0, 2, -1}}},
        {"previous before any read", {{1, 0, 2, -1}}},
        {"next from a fresh handle is the first", {{3, 0, 0, 0}, {3, 0, 0, 108}}},
        {"next, next, previous", {{0, 0, 0, 0}, {3, 0, 0, 108}, {3, 0, 0, 216}, {1, 0, 0, 108}}},
        {"last, then next is the end, previous still works", {{4, 0, 0, 324}, {3, 0, 2, -1}, {1, 0, 0, 216}}},
        {"offset, then next", {{2, 216, 0, 216}, {3, 0, 0, 324}, {3, 0, 2, -1}}},
        {"offset beyond the end", {{2, 1080, 2, -1}}},
        {"negative offset", {{2, -108, 5, -1}}},
        {"other modes", {{-1, 0, 5, -1}, {5, 0, 5, -1}, {99, 0, 5, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQZFE reader;
        reader.init(tmp.path(), 1);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.mode);
            transport t{};
            ASSERT_EQ(reader.readfahrt(t, s.mode, s.offset), s.result);
            if (s.result == 0) {
                EXPECT_EQ(bytesOf(t), bytesOf(b[std::size_t(s.record / kRec)]));
            }
        }
    }
}

TEST_F(QzfeFahrt, ReadLastOfShortOrEmptyFile) {
    for (int size : {0, 50, 107}) {
        SCOPED_TRACE(size);
        tmp.write(QStringLiteral("JobHist20.qzw"), QByteArray(size, '\x11'));
        TQZFE reader;
        reader.init(tmp.path(), 1);
        transport t{};
        EXPECT_EQ(reader.readfahrt(t, 4), 2);
        EXPECT_EQ(reader.readfahrt(t, 0), size == 0 ? 2 : 5);
    }
}

// The reader polls for a record another program is still appending: the handle is closed so the
// next call opens the file afresh.
TEST_F(QzfeFahrt, ReadAtSizeClosesHandleThenSeesAppend) {
    struct Case {
        const char* what;
        bool viaFrontEnd;
    };
    for (const Case& c : {Case{"plain append", false}, Case{"second front end", true}}) {
        SCOPED_TRACE(c.what);
        TransportFileBuilder b = records(2);
        ASSERT_TRUE(b.write(file()));
        TQZFE reader;
        reader.init(tmp.path(), 1);
        transport t{};
        ASSERT_EQ(reader.readfahrt(t, 2, 216), 2);
        EXPECT_FALSE(reader.threadState().fahrt.read.isOpen());

        const transport added = b.add(0x01000077);
        if (c.viaFrontEnd) {
            TQZFE writer;
            writer.init(tmp.path(), 1);
            ASSERT_EQ(writer.editfahrt(added), 0);  // own offset = file size: lands at the end
        } else {
            ASSERT_TRUE(appendTo(file(), bytesOf(added)));
        }
        ASSERT_EQ(reader.readfahrt(t, 2, 216), 0);
        EXPECT_EQ(bytesOf(t), bytesOf(added));
    }
}

TEST_F(QzfeFahrt, ReadAtOffsetOfMisplacedRecordIsMarked) {
    TransportFileBuilder b = records(4);
    b[2].offset = 324;
    b[2].flags = fahrtflag::Closed | fahrtflag::Arrived;
    ASSERT_TRUE(b.write(file()));
    const QByteArray before = tmp.read(QStringLiteral("JobHist20.qzw"));

    transport t{};
    ASSERT_EQ(fe.readfahrt(t, 2, 216), 7);
    EXPECT_EQ(t.offset, 216u);
    EXPECT_EQ(t.flags, fahrtflag::Closed | fahrtflag::Arrived | 0x0100);
    EXPECT_EQ(t.tan, b[2].tan);
    EXPECT_EQ(tmp.read(QStringLiteral("JobHist20.qzw")), before);
    // The corrected offset is the one remembered.
    ASSERT_EQ(fe.readfahrt(t, 1), 0);
    EXPECT_EQ(bytesOf(t), bytesOf(b[1]));
    // Only an offset read checks: the record read as "next" comes as it is.
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    EXPECT_EQ(bytesOf(t), bytesOf(b[2]));
}

// Records read at once come as reads at their positions give them, the misplaced one marked, and
// stop before a torn record; a read in mode 3 goes on after them.
TEST_F(QzfeFahrt, ReadManyAtOnceAsReadsAtTheirPositions) {
    TransportFileBuilder b = records(6);
    b[2].offset = 999;
    const QByteArray all = b.bytes();
    tmp.write(QStringLiteral("JobHist20.qzw"), all.left(5 * kRec + 40));
    transport got[8];
    std::uint8_t results[8];
    ASSERT_EQ(fe.readfahrts(got, results, 8, kRec), 4);  // records 1 to 4; 5 is torn
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        transport one{};
        EXPECT_EQ(results[i], fe.readfahrt(one, 2, (i + 1) * kRec));
        EXPECT_EQ(bytesOf(got[i]), bytesOf(one));
    }
    EXPECT_EQ(results[1], 7);
    EXPECT_EQ(got[1].offset, 216u);
    ASSERT_EQ(fe.readfahrts(got, results, 2, kRec), 2);
    transport next{};
    ASSERT_EQ(fe.readfahrt(next, 3), 0);
    EXPECT_EQ(bytesOf(next), bytesOf(b[3]));
    EXPECT_EQ(fe.readfahrts(got, results, 8, 5 * kRec), 0);
    EXPECT_EQ(fe.readfahrts(got, results, 8, 9 * kRec), 0);
}

TEST_F(QzfeFahrt, MissingFile) {
    transport t{};
    for (int mode = 0; mode <= 4; ++mode) EXPECT_EQ(fe.readfahrt(t, mode, 0), 5) << mode;
    EXPECT_EQ(fe.openfahrtdbread(), 3);
    EXPECT_EQ(fe.openfahrtdbedit(), 3);
    EXPECT_EQ(fe.editfahrt(t), 3);
    EXPECT_EQ(fe.fahrtfilehealth(), 3);
    fe.closeopenfahrts();
    EXPECT_FALSE(files::fileExists(file()));
}

// A record caught half-appended is read whole once its writer is done, not out of step.
TEST_F(QzfeFahrt, TornRecordIsReadAgainWhole) {
    TransportFileBuilder b = records(3);
    const QByteArray all = b.bytes();
    tmp.write(QStringLiteral("JobHist20.qzw"), all.left(2 * kRec + 50));
    transport t{};
    ASSERT_EQ(fe.readfahrt(t, 0), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    EXPECT_EQ(fe.readfahrt(t, 3), 5);
    ASSERT_TRUE(appendTo(file(), all.mid(2 * kRec + 50)));
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    EXPECT_EQ(bytesOf(t), bytesOf(b[2]));
}

TEST_F(QzfeFahrt, ReplacedFileIsReopened) {
    // A reader at the end of the file sees the file that was renamed over it.
    TransportFileBuilder b = records(3);
    ASSERT_TRUE(b.write(file()));
    transport t{};
    ASSERT_EQ(fe.readfahrt(t, 0), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 2);
    const transport added = b.add(0x01000077);
    ASSERT_TRUE(b.write(tmp.file(QStringLiteral("next.qzw"))));
    ASSERT_TRUE(files::renameFile(tmp.file(QStringLiteral("next.qzw")), file()));
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    EXPECT_EQ(bytesOf(t), bytesOf(added));

    // Last of a file that was deleted and recreated larger.
    tmp.write(QStringLiteral("JobHist20.qzw"), QByteArray());
    TQZFE reader;
    reader.init(tmp.path(), 1);
    ASSERT_EQ(reader.readfahrt(t, 4), 2);
    ASSERT_TRUE(files::deleteFile(file()));
    ASSERT_TRUE(b.write(file()));
    ASSERT_EQ(reader.readfahrt(t, 4), 0);
    EXPECT_EQ(bytesOf(t), bytesOf(added));
}

// A tool reading through the server start's repair goes on in the repaired file.
TEST_F(QzfeFahrt, ReaderFollowsRepairAtServerStart) {
    TransportFileBuilder b = records(3);
    tmp.write(QStringLiteral("JobHist20.qzw"), b.bytes() + QByteArray(50, '\x5A'));
    transport t{};
    ASSERT_EQ(fe.readfahrt(t, 0), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    ASSERT_EQ(fe.readfahrt(t, 3), 5);  // the torn tail
    {
        TQZFE server;
        server.init(tmp.path(), 1);
        ASSERT_EQ(server.fahrtfilehealth(), 0);
    }
    ASSERT_EQ(files::fileSize(file()).value_or(-1), 3 * kRec);
    const transport added = b.add(0x01000077);
    ASSERT_TRUE(appendTo(file(), bytesOf(added)));
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    EXPECT_EQ(bytesOf(t), bytesOf(added));
}

// Per thread: each thread reads with its own handle and remembered offset.
TEST_F(QzfeFahrt, ThreadsReadOnTheirOwn) {
    const TransportFileBuilder b = records(4);
    ASSERT_TRUE(b.write(file()));
    transport t{};
    ASSERT_EQ(fe.readfahrt(t, 0), 0);
    int other = -1;
    transport seen{};
    std::thread worker([&] {
        transport w{};
        fe.readfahrt(w, 4);
        other = fe.readfahrt(seen, 1);
    });
    worker.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(seen.offset, 216u);
    ASSERT_EQ(fe.readfahrt(t, 3), 0);
    EXPECT_EQ(t.offset, 108u);
    EXPECT_EQ(fe.readfahrt(t, 1), 0);
    EXPECT_EQ(t.offset, 0u);
}

// --- editfahrt ---

TEST_F(QzfeFahrt, EditRewritesAtOwnOffset) {
    const TransportFileBuilder b = records(3);
    ASSERT_TRUE(b.write(file()));
    transport t = b[1];
    t.result = 42;
    ASSERT_EQ(fe.editfahrt(t), 0);
    const QByteArray now = tmp.read(QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(now.size(), 3 * kRec);
    EXPECT_EQ(bytesOf(recordAt(now, 108)), bytesOf(t));
    EXPECT_EQ(bytesOf(recordAt(now, 0)), bytesOf(b[0]));
    EXPECT_EQ(bytesOf(recordAt(now, 216)), bytesOf(b[2]));
    // A reader that has the file open sees it at once.
    transport r{};
    ASSERT_EQ(fe.readfahrt(r, 2, 108), 0);
    EXPECT_EQ(r.result, 42);

    t.offset = 3 * kRec + 1;
    EXPECT_EQ(fe.editfahrt(t), 5);
    EXPECT_EQ(files::fileSize(file()).value_or(-1), 3 * kRec);
}

TEST_F(QzfeFahrt, EditGoesIntoTheFileThatReplacedTheOld) {
    const TransportFileBuilder b = records(3);
    ASSERT_TRUE(b.write(file()));
    transport t = b[0];
    ASSERT_EQ(fe.editfahrt(t), 0);
    ASSERT_TRUE(b.write(tmp.file(QStringLiteral("next.qzw"))));
    ASSERT_TRUE(files::renameFile(tmp.file(QStringLiteral("next.qzw")), file()));
    t = b[2];
    t.result = 7;
    ASSERT_EQ(fe.editfahrt(t), 0);
    EXPECT_EQ(recordAt(tmp.read(QStringLiteral("JobHist20.qzw")), 216).result, 7);
}

TEST_F(QzfeFahrt, EditReportsFailedWrite) {
    // A full disk: the write of the record finds no room.
    tmp.write(QStringLiteral("JobHist20.qzw"), QByteArray());
    transport t = records(1)[0];
    kavlo::testing::FileSizeLimit full(0);
    EXPECT_EQ(fe.editfahrt(t), 5);
}

// --- fahrtfilehealth and closeopenfahrts ---

TEST_F(QzfeFahrt, HealthRepairs) {
    struct Case {
        const char* what;
        QByteArray bytes;
        int result;
        qsizetype size;  // afterwards, -1 deleted
    };
    TransportFileBuilder nine = records(9, {3});
    nine[4].offset = 999;  // a misplaced record inside gets its position
    TransportFileBuilder lastWrong = records(4);
    lastWrong[3].offset = 0;
    // What a power loss leaves: a sector of 0xFF inside, zero-filled and 0xFF appends at the end.
    TransportFileBuilder powerLoss = records(6);
    std::memset(&powerLoss[2], 0xFF, sizeof(transport));
    transport zeros{};
    std::memset(&zeros, 0, sizeof zeros);
    transport ones{};
    std::memset(&ones, 0xFF, sizeof ones);
    // Zeros after their own offset: the size and the last offset match, yet it is no transport.
    transport zeroRest{};
    zeroRest.offset = 3 * kRec;
    QByteArray garbage;
    for (int i = 0; i < 40 * kRec + 3; ++i) garbage += char((i * 7919 + i / 13) & 0xFF);
    const std::vector<Case> cases = {
        {"empty file is sound", QByteArray(), 0, 0},
        {"shorter than a record: deleted", QByteArray(100, '\x33'), 0, -1},
        {"torn tail: 1,000 bytes keep 9 records", nine.bytes() + QByteArray(28, '\x44'), 0, 972},
        {"last record's own offset wrong", lastWrong.bytes(), 0, 4 * kRec},
        {"garbage at the end cut, inside kept", powerLoss.bytes() + bytesOf(zeros) + bytesOf(ones), 0, 6 * kRec},
        {"last record zeros after its offset", records(3).bytes() + bytesOf(zeroRest), 0, 3 * kRec},
        {"nothing but garbage", garbage, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmp.write(QStringLiteral("JobHist20.qzw"), c.bytes);
        TQZFE server;
        server.init(tmp.path(), 1);
        ASSERT_EQ(server.fahrtfilehealth(), c.result);
        EXPECT_EQ(files::fileSize(file()).value_or(-1), c.size);
        EXPECT_FALSE(files::fileExists(tmp.file(QStringLiteral("JobHist20_new.qzw"))));
    }

    // The 1,000-byte case in detail: the records as they were, the misplaced one at its position
    // with its flags as they were, open records left open (a repaired file is not closed).
    tmp.write(QStringLiteral("JobHist20.qzw"), nine.bytes() + QByteArray(28, '\x44'));
    TQZFE server;
    server.init(tmp.path(), 1);
    ASSERT_EQ(server.fahrtfilehealth(), 0);
    const QByteArray now = tmp.read(QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(now.size(), 972);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        transport want = nine[std::size_t(i)];
        if (i == 4) want.offset = 432;
        EXPECT_EQ(bytesOf(recordAt(now, i * kRec)), bytesOf(want));
    }
    EXPECT_EQ(recordAt(now, 3 * kRec).flags, 0);
}

// Each record judged by what it holds itself: its own offset, its chain fields, whether it is one
// fill byte. The file after the repair, record by record.
TEST_F(QzfeFahrt, HealthJudgesEachRecordByItsOwnEvidence) {
    const QByteArray torn(28, '\x44');  // makes the file damaged, so the repair runs
    transport ones{};
    std::memset(&ones, 0xFF, sizeof ones);
    transport zeros{};
    std::memset(&zeros, 0, sizeof zeros);

    struct Case {
        const char* what;
        TransportFileBuilder before;
        QByteArray tail;                 // after the records
        std::vector<transport> after;    // the whole file afterwards
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, TransportFileBuilder before, const QByteArray& tail,
                         const std::function<void(std::vector<transport>&)>& expect) {
        std::vector<transport> after = before.records();
        expect(after);
        cases.push_back({what, std::move(before), tail, std::move(after)});
    };
    {
        TransportFileBuilder b = records(6);
        b[2] = ones;
        add("0xFF sector inside stays as it is, no transport of TAN FFFFFFFF", b, torn, [](auto&) {});
    }
    {
        TransportFileBuilder b = records(6);
        zeros.offset = 2 * kRec;
        b[2] = zeros;  // zeros after its own offset
        zeros.offset = 0;
        add("zero sector inside holding its offset stays as it is", b, torn, [](auto&) {});
    }
    {
        TransportFileBuilder b = records(6);
        ASSERT_EQ(b[3].flags, fahrtflag::Closed);
        b[3].offset ^= 0x00F00000u;  // one damaged byte in the own-offset field
        add("damaged own offset: corrected, flags unchanged", b, torn, [](auto& a) { a[3].offset = 3 * kRec; });
    }
    {
        TransportFileBuilder b = records(6);
        b[3].offset = 0x10000000u + 3 * kRec;  // differs only above the low 28 bits
        add("own offset wrong above bit 27: corrected", b, torn, [](auto& a) { a[3].offset = 3 * kRec; });
    }
    {
        TransportFileBuilder b = records(6);
        b[4] = b[1];  // record 1's bytes landed at 4 a second time
        add("copy of another record stays unchanged, no transport twice", b, torn, [](auto&) {});
    }
    {
        TransportFileBuilder b = records(6);
        QByteArray noise;
        for (int i = 0; i < kRec; ++i) noise += char((i * 131 + 7) & 0xFF);
        std::memcpy(&b[2], noise.constData(), sizeof(transport));
        add("bytes whose chain fits no position stay as they are", b, torn, [](auto&) {});
    }
    {
        // An open transport: only its arrival time, no start or end time yet.
        TransportFileBuilder b = records(5, {4});
        b[4].starttime = 0.0;
        b[4].lasttime = 0.0;
        add("open last record with times 0 kept before a torn tail", b, torn, [](auto&) {});
        add("open last record with times 0 of a sound file closed, not cut", b, {}, [](auto& a) {
            a[4].flags |= fahrtflag::Closed | fahrtflag::ClosedByZone;
        });
    }
    {
        TransportFileBuilder b = records(5);
        b[4].offset = 7;
        b[1].regtime = 0.0;
        add("last record with a damaged offset kept, inside times 0 kept", b, {}, [](auto& a) {
            a[4].offset = 4 * kRec;
        });
    }
    {
        TransportFileBuilder b = records(4);
        b.add(ones, false);
        transport zeroRest = zeros;
        zeroRest.offset = 5 * kRec;
        b.add(zeroRest, false);
        add("fill after the last record cut", b, torn, [](auto& a) { a.resize(4); });
    }
    {
        // A power loss kept the rewrite of record 3 (next = its TAN's new leg at 4) and tore the
        // leg: the next record appended there belongs to another transport. Links inside stay.
        TransportFileBuilder b = records(4);
        b[3].next = 4 * kRec;
        b[1].next = 3 * kRec;
        b[2].prev = 5 * kRec;
        add("links to places at or past the kept end dropped", b, torn, [](auto& a) {
            a[3].next = 0;
            a[2].prev = 2 * kRec;
        });
        TransportFileBuilder fill = b;
        fill.add(zeros, false);
        add("a link to the fill cut off the end dropped", fill, {}, [](auto& a) {
            a.resize(4);
            a[3].next = 0;
            a[2].prev = 2 * kRec;
        });
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmp.write(QStringLiteral("JobHist20.qzw"), c.before.bytes() + c.tail);
        TQZFE server;
        server.init(tmp.path(), 1);
        ASSERT_EQ(server.fahrtfilehealth(), 0);
        const QByteArray now = tmp.read(QStringLiteral("JobHist20.qzw"));
        ASSERT_EQ(now.size(), qsizetype(c.after.size()) * kRec);
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(bytesOf(recordAt(now, std::int64_t(i) * kRec)).toHex(), bytesOf(c.after[i]).toHex());
        }
    }
}

TEST_F(QzfeFahrt, HealthKeepsFileWhenRepairFails) {
    struct Case {
        const char* what;
        bool full;  // the copy is created but cannot be written; else it cannot be created at all
    };
    const QByteArray damaged = records(9).bytes() + QByteArray(28, '\x44');
    for (const Case& c : {Case{"copy not writable", true}, Case{"copy not creatable", false}}) {
        SCOPED_TRACE(c.what);
        const QString copy = tmp.file(QStringLiteral("JobHist20_new.qzw"));
        tmp.write(QStringLiteral("JobHist20.qzw"), damaged);
        if (!c.full) {
            ASSERT_TRUE(files::makeFolder(copy));
        }
        TQZFE server;
        server.init(tmp.path(), 1);
        {
            // A full disk: the copy is made but takes no record.
            std::unique_ptr<kavlo::testing::FileSizeLimit> full;
            if (c.full) full = std::make_unique<kavlo::testing::FileSizeLimit>(0);
            EXPECT_EQ(server.fahrtfilehealth(), 5);
        }
        EXPECT_EQ(tmp.read(QStringLiteral("JobHist20.qzw")), damaged);
        // For the program's log, once.
        EXPECT_EQ(server.startproblems(), QStringList{QStringLiteral("The transport file cannot be repaired: ") + file()});
        if (c.full) {
            EXPECT_FALSE(QFile::exists(copy));
        } else {
            ::rmdir(copy.toUtf8().constData());
        }
    }
}

TEST_F(QzfeFahrt, HealthClosesOpenTransportsOfSoundFile) {
    const TransportFileBuilder b = records(8, {0, 5});
    ASSERT_TRUE(b.write(file()));
    ASSERT_EQ(fe.fahrtfilehealth(), 0);
    const QByteArray now = tmp.read(QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(now.size(), 8 * kRec);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        transport want = b[std::size_t(i)];
        if (i == 0 || i == 5) want.flags |= 0x0003;
        EXPECT_EQ(bytesOf(recordAt(now, i * kRec)), bytesOf(want));  // closed ones keep their flags
    }
}

// Closing garbage would make a transport of it (a repair leaves such records inside with their
// offsets corrected).
TEST_F(QzfeFahrt, CloseOpenLeavesGarbageAlone) {
    TransportFileBuilder b = records(4, {1, 3});
    std::memset(&b[2], 0, sizeof(transport));
    b[2].offset = 2 * kRec;
    b[2].flags = 0x0100;
    ASSERT_TRUE(b.write(file()));
    ASSERT_EQ(fe.fahrtfilehealth(), 0);
    const QByteArray now = tmp.read(QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(now.size(), 4 * kRec);
    EXPECT_EQ(bytesOf(recordAt(now, 2 * kRec)), bytesOf(b[2]));
    EXPECT_EQ(recordAt(now, 1 * kRec).flags, 0x0003);
    EXPECT_EQ(recordAt(now, 3 * kRec).flags, 0x0003);
}

// An open record holding another record's offset would be written over that record.
TEST_F(QzfeFahrt, CloseOpenSkipsMisplacedRecord) {
    TransportFileBuilder b = records(6, {1, 2, 5});
    b[2].offset = 4 * kRec;
    ASSERT_TRUE(b.write(file()));
    fe.closeopenfahrts();
    const QByteArray now = tmp.read(QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(now.size(), 6 * kRec);
    EXPECT_EQ(bytesOf(recordAt(now, 4 * kRec)), bytesOf(b[4]));
    EXPECT_EQ(bytesOf(recordAt(now, 2 * kRec)), bytesOf(b[2]));
    EXPECT_EQ(recordAt(now, 1 * kRec).flags, 0x0003);
    EXPECT_EQ(recordAt(now, 5 * kRec).flags, 0x0003);
    EXPECT_EQ(fe.threadState().fahrt.misplacedSkipped, 1);
}

// --- stopwatch ---

TEST(QzfeFahrtStopwatch, ElapsedOnceThenForgotten) {
    TQZFE fe;
    {
        TickGuard tick(1000);
        EXPECT_EQ(fe.stopwatch(false), 0u);
        EXPECT_EQ(fe.stopwatch(true), 0u);
    }
    {
        TickGuard tick(1250);
        EXPECT_EQ(fe.stopwatch(false), 250u);
        EXPECT_EQ(fe.stopwatch(false), 0u);
    }
    // Across the wrap of the tick, and from another thread: the stopwatch is the program's.
    {
        TickGuard tick(0xFFFFFF00u);
        fe.stopwatch(true);
    }
    TickGuard tick(0x100);
    std::uint32_t elapsed = 0;
    std::thread([&] { elapsed = fe.stopwatch(false); }).join();
    EXPECT_EQ(elapsed, 0x200u);
}

// --- message table ---

namespace {

msgentry entryNo(int k) {
    msgentry e{};
    e.CMD = std::uint8_t(k);
    e.dat0 = std::uint8_t(k >> 8);
    e.Prio = 3;
    e.Display = std::uint8_t(k & 1);
    const QString text = QStringLiteral("Nr. %1").arg(k);
    for (int i = 0; i < text.size(); ++i) e.Text[i] = char16_t(text[i].unicode());
    e.BC = 0x00112233u + std::uint32_t(k);
    e.FC = 0x00445566u;
    return e;
}

QByteArray bytesOf(const msgentry& e) {
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

}  // namespace

TEST_F(QzfeFahrt, DefaultMessageEntry) {
    const msgentry d = TQZFE::defaultmsgentry();
    const std::uint8_t head[10] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 1};
    EXPECT_EQ(std::memcmp(&d, head, sizeof head), 0);
    EXPECT_EQ(d.Text[0], u' ');
    for (int i = 1; i < 21; ++i) EXPECT_EQ(d.Text[i], 0) << i;
    EXPECT_EQ(d.BC, 0x00FFFFFFu);
    EXPECT_EQ(d.FC, 0u);
}

TEST_F(QzfeFahrt, MessageTableWrittenWhole) {
    const QString path = iniFile(QStringLiteral("MSGTable.qzw"));
    EXPECT_FALSE(fe.msgtableexists());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fe.writemsgtable(true, entryNo(round));
        EXPECT_TRUE(fe.threadState().fahrt.msgtableWriteOk);
        ASSERT_EQ(files::fileSize(path).value_or(-1), 60);  // the old table is gone
        for (int k = 1; k < 1024; ++k) fe.writemsgtable(false, entryNo(k + round));
        ASSERT_EQ(files::fileSize(path).value_or(-1), 61440);
    }
    EXPECT_TRUE(fe.msgtableexists());
    for (int k : {0, 1, 500, 1023}) {
        msgentry e{};
        fe.readmsgtable(k * 60, e);
        EXPECT_EQ(bytesOf(e), bytesOf(entryNo(k + 1))) << k;
    }
}

TEST_F(QzfeFahrt, MessageTableReadDefaults) {
    for (int k = 0; k < 10; ++k) fe.writemsgtable(k == 0, entryNo(k));
    int defaults = 0;
    for (int k = 0; k < 1024; ++k) {
        msgentry e{};
        fe.readmsgtable(k * 60, e);
        if (k < 10)
            EXPECT_EQ(bytesOf(e), bytesOf(entryNo(k))) << k;
        else if (bytesOf(e) == bytesOf(TQZFE::defaultmsgentry()))
            ++defaults;
    }
    EXPECT_EQ(defaults, 1014);

    msgentry e = entryNo(3);
    fe.readmsgtable(-60, e);
    EXPECT_EQ(bytesOf(e), bytesOf(TQZFE::defaultmsgentry()));
    fe.readmsgtable(9 * 60 + 30, e);  // half an entry left
    EXPECT_EQ(bytesOf(e), bytesOf(TQZFE::defaultmsgentry()));
}

TEST_F(QzfeFahrt, MessageTableTextAlwaysTerminated) {
    msgentry raw = entryNo(1);
    for (char16_t& c : raw.Text) c = u'A';
    fe.writemsgtable(true, raw);
    msgentry e{};
    fe.readmsgtable(0, e);
    EXPECT_EQ(e.Text[19], u'A');
    ASSERT_EQ(e.Text[20], 0);
    EXPECT_EQ(QString::fromUtf16(e.Text).size(), 20);
}

TEST_F(QzfeFahrt, MessageTableWriteFailureIsKept) {
    const QString path = iniFile(QStringLiteral("MSGTable.qzw"));
    ASSERT_EQ(fe.iniFolder(), iniFile(QString()));
    {
        kavlo::testing::FileSizeLimit full(0);  // a full disk
        fe.writemsgtable(false, entryNo(1));
    }
    EXPECT_FALSE(fe.threadState().fahrt.msgtableWriteOk);
    fe.writemsgtable(true, entryNo(1));  // the link goes, a fresh table is written
    EXPECT_TRUE(fe.threadState().fahrt.msgtableWriteOk);
    EXPECT_EQ(files::fileSize(path).value_or(-1), 60);
}

// --- saved filters ---

TEST_F(QzfeFahrt, WriteFilterCreatesMissingFile) {
    NowGuard now(45500.75);
    filterdata f{};
    f.workstation = 99;
    f.searchcount = 50000;
    f.fromtime = 45000.5;
    f.tanon = 1;
    ASSERT_EQ(fe.writefilter(0x1234567890LL, f), 0);
    const QByteArray bytes = tmp.read(QStringLiteral("QZFilter78187493520.qzw"));
    ASSERT_EQ(bytes.size(), 172);
    std::int64_t n = 0;
    std::memcpy(&n, bytes.constData(), 8);
    EXPECT_EQ(n, 0x1234567890LL);
    TDateTime saved = 0;
    std::memcpy(&saved, bytes.constData() + 16, 8);
    EXPECT_EQ(saved, 45500.75);
    EXPECT_EQ(f.workstation, 0x1234567890LL);  // the caller's record is stamped too
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(&f), 172));

    filterdata back{};
    ASSERT_EQ(fe.readfilter(0x1234567890LL, back), 0);
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);
}

TEST_F(QzfeFahrt, ReadFilterResults) {
    filterdata f{};
    EXPECT_EQ(fe.readfilter(1, f), 3);     // missing
    EXPECT_EQ(fe.openfilterdbedit(2), 3);  // creates it empty
    EXPECT_EQ(files::fileSize(tmp.file(QStringLiteral("QZFilter2.qzw"))).value_or(-1), 0);
    EXPECT_EQ(fe.openfilterdbedit(2), 0);
    EXPECT_EQ(fe.readfilter(2, f), 2);  // empty
    tmp.write(QStringLiteral("QZFilter3.qzw"), QByteArray(171, '\x01'));
    EXPECT_EQ(fe.readfilter(3, f), 5);  // short

    // One file per workstation; an earlier read handle sees the later write.
    filterdata a{}, b{};
    a.searchcount = 1000;
    b.searchcount = 2000;
    ASSERT_EQ(fe.writefilter(2, a), 0);
    ASSERT_EQ(fe.writefilter(4, b), 0);
    a.searchcount = 3000;
    ASSERT_EQ(fe.writefilter(2, a), 0);
    filterdata r{};
    ASSERT_EQ(fe.readfilter(2, r), 0);
    EXPECT_EQ(r.searchcount, 3000);
    EXPECT_EQ(r.workstation, 2);
    ASSERT_EQ(fe.readfilter(4, r), 0);
    EXPECT_EQ(r.searchcount, 2000);
    EXPECT_EQ(files::fileSize(tmp.file(QStringLiteral("QZFilter2.qzw"))).value_or(-1), 172);
}

TEST_F(QzfeFahrt, WriteFilterReportsFailedWrite) {
    tmp.write(QStringLiteral("QZFilter5.qzw"), QByteArray());
    filterdata f{};
    kavlo::testing::FileSizeLimit full(0);  // a full disk
    EXPECT_EQ(fe.writefilter(5, f), 5);
}
