// The history copy thread and the confirm-all thread over real transport files in a temp folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controlcentre/Hist30HistCopyThread.h"
#include "controlcentre/QZ30ConfirmAllThread.h"
#include "package/QZ3xBasic.h"
#include "package/QZ3xFahrt.h"
#include "platform/Files.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::readFile;
using testing::sampleTransport;
using testing::TempDir;
using testing::TransportFileBuilder;
using testing::waitUntil;

// Offsets in the transport files are byte positions, so record i starts at i * kRec. The figures
// further down give the size: record 2499 at 269,892 means 108 bytes a record.
constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;

// An index past the end gives a record of zeros instead of a read beyond the buffer. A file that
// is too short therefore shows up as a failed comparison in the calling test.
transport recordAt(const QByteArray& bytes, std::uint32_t index) {
    transport t{};
    if (qsizetype((index + 1) * kRec) <= bytes.size())
        std::memcpy(&t, bytes.constData() + index * kRec, kRec);
    return t;
}

// Compares the raw bytes, so the offset and the chain links count as much as the flags do.
bool sameRecord(const transport& a, const transport& b) {
    return std::memcmp(&a, &b, kRec) == 0;
}

// Data folder and ini folder (through PUBLIC) of one test.
class Folders {
public:
    // Building a Folders points PUBLIC at its own temp folder for the whole process, so the one
    // built last decides where the next opendb looks. The ini path is only put together here, not
    // created: a test that wants a file there before opendb has to make the folder first.
    Folders() {
        data = tmp.mkdir(QStringLiteral("data"));
        pub = tmp.mkdir(QStringLiteral("public"));
        EnvGuard::set("PUBLIC", pub);
        ::unsetenv("ALLUSERSPROFILE");
        ini = pub + QStringLiteral("Kavlo/Kavlo3x/");
    }
    // File names are appended directly, so data and ini must end in a slash.
    QString live() const { return data + QStringLiteral("JobHist20.qzw"); }
    QString copy() const { return ini + QStringLiteral("JobHist20_copy.qzw"); }

    TempDir tmp;
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    QString data, pub, ini;
};

// Works on its own copy and leaves offset, prev and next alone, so the result can go back to the
// same place in the file through editfahrt.
transport closed(transport t) {
    t.flags |= fahrtflag::Closed;
    t.result = 0;
    return t;
}

// --- history copy ---

class HistCopyTest : public ::testing::Test {
protected:
    // The order matters: opendb makes the first whole copy and may already report a failure, so
    // the handler is in place before it, and the passes begin only with resume.
    void start() {
        hc = Thread::create<QZHistCopy>(true);
        hc->setmessagehandler([this](const QString& m) {
            // The handler can run on the copy thread while the test thread reads the list.
            std::lock_guard lock(msgLock);
            messages.push_back(m);
        });
        hc->opendb(dirs.data);
        ASSERT_TRUE(hc->resume());
    }
    // Waits until a whole pass has run after this call.
    bool wholePass() {
        // Waiting for n + 1 would not do: the pass under way at the call may have read the live
        // file before the caller's change. With n = 5, pass 6 may be that one, while pass 7 surely
        // began after the call.
        const std::uint32_t n = hc->passes();
        return waitUntil([&] { return hc->passes() >= n + 2; }, 30s);
    }
    // A change of the live file is in the copy after one whole pass.
    bool copyEqualsLive() { return wholePass() && readFile(dirs.copy()) == readFile(dirs.live()); }
    // Hands out a copy made under the lock, so the caller can compare it while the thread goes on.
    std::vector<QString> messagesSeen() {
        std::lock_guard lock(msgLock);
        return messages;
    }

    Folders dirs;
    Thread::Owned<QZHistCopy> hc;
    std::mutex msgLock;
    std::vector<QString> messages;
};

TEST_F(HistCopyTest, OpendbCopiesTheWholeLiveFile) {
    struct Case {
        const char* name;
        int liveRecords;       // -1: no live file
        int staleCopyRecords;  // -1: no copy
        bool copyExpected;
    };
    const Case cases[] = {
        {"no live file, no copy", -1, -1, false},
        {"no live file, old copy stays", -1, 4, true},
        {"empty live file", 0, -1, true},
        {"old copy overwritten", 3, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders d;
        TransportFileBuilder live, stale;
        // A count of -1 runs the loop zero times, and the file is then not written at all, unlike
        // 0, which writes an empty one. Three records get the TANs ...01, ...02, ...01, so the
        // last repeats a TAN.
        for (int i = 0; i < c.liveRecords; ++i) live.add(0x01000001u + std::uint32_t(i % 2));
        // Another TAN range than the live records, so a stale copy can't pass for a fresh one.
        for (int i = 0; i < c.staleCopyRecords; ++i) stale.add(0x02000001u);
        if (c.liveRecords >= 0) {
            ASSERT_TRUE(live.write(d.live()));
        }
        ASSERT_TRUE(QDir().mkpath(d.ini));
        if (c.staleCopyRecords >= 0) {
            ASSERT_TRUE(stale.write(d.copy()));
        }

        // This thread is never resumed: whatever the copy holds afterwards was done by opendb
        // itself, in the calling thread. That is why told needs no lock.
        QZHistCopy t;
        int told = 0;
        t.setmessagehandler([&](const QString&) { ++told; });
        t.opendb(d.data);
        EXPECT_EQ(t.livepath(), d.live());
        EXPECT_EQ(t.copypath(), d.copy());
        EXPECT_EQ(told, 0);
        EXPECT_EQ(files::fileExists(d.copy()), c.copyExpected);
        // Comparing all bytes also covers the length: five stale records over three live ones must
        // leave exactly three.
        if (c.liveRecords >= 0) {
            EXPECT_EQ(readFile(d.copy()), live.bytes());
        } else if (c.staleCopyRecords >= 0) {
            EXPECT_EQ(readFile(d.copy()), stale.bytes());
        }
    }
}

TEST_F(HistCopyTest, FailedWholeCopyIsToldOnceAndNothingLandsElsewhere) {
    TransportFileBuilder live;
    live.add(0x01000001);
    ASSERT_TRUE(live.write(dirs.live()));
    // A folder where the copy belongs: neither the copy nor an append can succeed.
    ASSERT_TRUE(QDir().mkpath(dirs.copy()));
    start();
    // Two rounds of passes give a failing append the chance to report again; the list must still
    // hold just the one message.
    ASSERT_TRUE(wholePass());
    ASSERT_TRUE(wholePass());
    EXPECT_EQ(messagesSeen(), std::vector<QString>{QStringLiteral("Copying History-File failed")});
    EXPECT_TRUE(files::folderExists(dirs.copy()));
    EXPECT_EQ(readFile(dirs.live()), live.bytes());

    // Without an ini folder there is no copy path at all.
    Folders other;
    // Has to come after the construction of other, which sets PUBLIC to a folder that exists.
    EnvGuard::set("PUBLIC", other.tmp.file(QStringLiteral("missing")));
    ASSERT_TRUE(live.write(other.live()));
    QZHistCopy t;
    int told = 0;
    t.setmessagehandler([&](const QString&) { ++told; });
    t.opendb(other.data);
    EXPECT_TRUE(t.copypath().isEmpty());
    EXPECT_EQ(told, 1);
}

TEST_F(HistCopyTest, FollowsAppendsAndRewritesWithinOnePass) {
    TransportFileBuilder b;
    // Record 1 is the only open one at the start. It stays open through all the rounds below, with
    // closed records on both sides of it.
    b.add(closed(sampleTransport(0x01000001, 0)));
    b.add(0x01000002);
    b.add(closed(sampleTransport(0x01000003, 2)));
    ASSERT_TRUE(b.write(dirs.live()));
    start();
    ASSERT_TRUE(copyEqualsLive());

    TQZ3xFahrt writer;
    writer.init(dirs.live());
    struct Round {
        const char* name;
        std::function<void()> change;
    };
    // Reads by byte offset, changes the record and writes it back where it came from. A failed
    // ASSERT leaves only this lambda, not the test.
    auto edit = [&](std::uint32_t index, const std::function<void(transport&)>& f) {
        transport t;
        ASSERT_EQ(writer.readfahrt(t, 2, index * kRec), 0);
        f(t);
        ASSERT_EQ(writer.editfahrt(t), 0);
    };
    auto append = [&](transport t) { ASSERT_EQ(writer.writefahrt(t), 0); };
    // The rounds build on each other and can't be reordered: the first two append records 3 and 4,
    // which the next two edit by index, and the fifth appends a closed record for the TAN of
    // record 3.
    const Round rounds[] = {
        {"append a new TAN", [&] { append(sampleTransport(0x01000004, 3)); }},
        {"continue an open TAN (links the previous record)", [&] { append(sampleTransport(0x01000002, 4)); }},
        {"rewrite an open record", [&] { edit(3, [](transport& t) { t.runstat = 77; }); }},
        {"close open records",
         [&] {
             edit(3, [](transport& t) { t = closed(t); });
             edit(4, [](transport& t) { t = closed(t); });
         }},
        {"append and rewrite together",
         [&] {
             append(sampleTransport(0x01000005, 5));
             append(closed(sampleTransport(0x01000004, 6)));
             edit(1, [](transport& t) { t.flags |= fahrtflag::Arrived; });
         }},
        {"a burst of appends",
         [&] {
             // Only seven TANs for 300 records, so from the eighth append on each one continues a
             // TAN, and older records change while the file grows.
             for (std::uint32_t i = 0; i < 300; ++i) append(sampleTransport(0x02000000u + i % 7, 10 + i));
         }},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        r.change();
        EXPECT_TRUE(copyEqualsLive());
    }

    // A writer that keeps going while the passes run, one batch per pass.
    std::atomic<bool> done{false};
    // The writer has a TQZ3xFahrt of its own on the same file, and reports nothing through ASSERT,
    // since it runs outside the test's thread.
    std::thread w([&] {
        TQZ3xFahrt store;
        store.init(dirs.live());
        for (std::uint32_t batch = 0; batch < 3; ++batch) {
            // Taken before the batch, so the wait after it ends once a pass has finished since the
            // batch began. Appends thus fall both during and between passes.
            const std::uint32_t n = hc->passes();
            for (std::uint32_t i = 0; i < 40; ++i) {
                // The TANs wrap at 50: the first batch uses 0 to 39, the second 40 to 49 and then
                // 0 to 29 again. From there on, records have a predecessor to close.
                transport t = sampleTransport(0x03000000u + (batch * 40 + i) % 50, 1000 + i);
                if (i % 3 == 0) t = closed(t);
                store.writefahrt(t);
                transport prev;
                // The first record of a TAN has its own offset as prev. Without this test it would
                // be taken for its own predecessor and closed.
                if (store.readfahrt(prev, 2, t.prev) == 0 && prev.offset != t.offset) {
                    prev = closed(prev);
                    store.editfahrt(prev);
                }
            }
            waitUntil([&] { return hc->passes() > n; }, 30s);
        }
        done = true;
    });
    // The files are compared only after the join, when the live file no longer changes.
    w.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(copyEqualsLive());
}

// Open transports are read every pass; their records reach the copy again only when their bytes
// changed, so a quiet day costs no writes.
TEST_F(HistCopyTest, OpenRecordsAreWrittenOnlyWhenTheyChanged) {
    TransportFileBuilder b;
    b.add(0x01000001);
    b.add(0x01000002);
    b.add(sampleTransport(0x01000002, 2));
    ASSERT_TRUE(b.write(dirs.live()));
    start();
    ASSERT_TRUE(copyEqualsLive());
    // Nanoseconds, because a write within the same second as the one before would not show in
    // whole seconds.
    auto mtime = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(dirs.copy()).constData(), &st), 0);
        return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    };
    // Taken after copyEqualsLive, so the whole copy from opendb is already behind it and any later
    // change of the time comes from a pass.
    const std::int64_t quiet = mtime();
    ASSERT_TRUE(wholePass());
    ASSERT_TRUE(wholePass());
    EXPECT_EQ(mtime(), quiet) << "an unchanged copy was written";

    TQZ3xFahrt writer;
    writer.init(dirs.live());
    transport t;
    ASSERT_EQ(writer.readfahrt(t, 2, 2 * kRec), 0);
    t.runstat = 12;
    ASSERT_EQ(writer.editfahrt(t), 0);
    EXPECT_TRUE(copyEqualsLive());
    EXPECT_TRUE(sameRecord(recordAt(readFile(dirs.copy()), 2), t));
}

TEST_F(HistCopyTest, ClosedRecordsAreRewrittenOnlyAsAPreviousRecord) {
    // 0 open (keeps every pass starting at 0), 1 closed first of its TAN, 2 closed first of TAN C,
    // 3 closed second of TAN C (previous: 2), 4 open.
    TransportFileBuilder b;
    b.add(0x01000001);
    b.add(closed(sampleTransport(0x01000002, 1)));
    b.add(closed(sampleTransport(0x01000003, 2)));
    b.add(closed(sampleTransport(0x01000003, 3)));
    b.add(0x01000004);
    ASSERT_TRUE(b.write(dirs.live()));
    start();
    ASSERT_TRUE(copyEqualsLive());

    TQZ3xFahrt writer;
    writer.init(dirs.live());
    // Returns the record as it was written, to be compared with the copy later. A lambda that
    // returns a value can't use ASSERT, hence EXPECT and the zeroed t.
    auto mark = [&](std::uint32_t index, const std::function<void(transport&)>& f) {
        transport t{};
        EXPECT_EQ(writer.readfahrt(t, 2, index * kRec), 0);
        f(t);
        EXPECT_EQ(writer.editfahrt(t), 0);
        return t;
    };
    // Must be read before the marks below: it is the expected content of the records that are to
    // stay as they were.
    const QByteArray before = readFile(dirs.copy());
    mark(1, [](transport& t) { t.flags |= fahrtflag::ManConfirm; });
    const transport rec2 = mark(2, [](transport& t) { t.flags |= fahrtflag::ManConfirm; });
    const transport rec4 = mark(4, [](transport& t) { t = closed(t); });
    ASSERT_TRUE(wholePass());

    const QByteArray after = readFile(dirs.copy());
    struct Expect {
        const char* name;
        std::uint32_t index;
        transport want;
    };
    // Records 1 and 2 get the same change and are both closed in the copy. Only record 2 is named
    // as prev by a later record, so only its change arrives.
    const Expect expects[] = {
        {"first record of a TAN, closed in both: kept", 1, recordAt(before, 1)},
        {"previous record of a later one: carried over", 2, rec2},
        {"open in the copy, closed live: rewritten", 4, rec4},
        {"untouched", 0, recordAt(before, 0)},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(sameRecord(recordAt(after, e.index), e.want));
    }

    // Closed in both now: a later change stays out of the copy.
    mark(4, [](transport& t) { t.flags |= fahrtflag::ManConfirm; });
    ASSERT_TRUE(wholePass());
    EXPECT_TRUE(sameRecord(recordAt(readFile(dirs.copy()), 4), rec4));
}

TEST_F(HistCopyTest, FirstPassStartsAThousandRecordsBeforeTheCopysLast) {
    // The copy has 2,500 records (last at 269,892) with two still open; the live file, created only
    // after opendb, has them all closed. Distinct TANs: no previous-record rewrites.
    TransportFileBuilder copy, live;
    for (std::uint32_t i = 0; i < 2500; ++i) {
        const transport t = sampleTransport(0x05000000u + i + 1, i);
        // The two records around the expected start are open in the copy only. The last record
        // lies at 269,892; a thousand records of 108 bytes before it is 161,892, which is record
        // 1499.
        copy.add(i == 1498 || i == 1499 ? t : closed(t));
        live.add(closed(t));
    }
    ASSERT_EQ(copy[2499].offset, 269892u);
    ASSERT_TRUE(QDir().mkpath(dirs.ini));
    ASSERT_TRUE(copy.write(dirs.copy()));
    // The live file must not exist yet: opendb would copy it whole, and the two open records would
    // be gone before the first pass.
    start();
    ASSERT_TRUE(live.write(dirs.live()));
    ASSERT_TRUE(wholePass());
    const QByteArray now = readFile(dirs.copy());
    EXPECT_TRUE(sameRecord(recordAt(now, 1499), live[1499]));  // offset 161,892: rewritten
    EXPECT_TRUE(sameRecord(recordAt(now, 1498), copy[1498]));  // before the start: left open
    EXPECT_EQ(now.size(), live.bytes().size());
}

TEST_F(HistCopyTest, ShortOrEmptyCopyIsFilledByAppending) {
    // 60 closed records and an open last one: the passes start near the end.
    TransportFileBuilder b;
    // With everything closed up to record 59, a pass that begins at the open record 60 doesn't
    // come by the missing start of a shortened copy. The append has to fill it from the copy's own
    // end.
    for (std::uint32_t i = 0; i < 60; ++i) b.add(closed(sampleTransport(0x01000000u + i % 9 + 1, i)));
    b.add(0x01000001);
    struct Case {
        const char* name;
        std::function<void(const Folders&)> disturb;
    };
    auto prefix = [&](int n) { return b.bytes().left(n * int(kRec)); };
    // Some cases put other content under the copy's name, others use truncate, which shortens the
    // very file that a thread may hold open.
    const Case cases[] = {
        {"copy removed", [](const Folders& d) { ASSERT_TRUE(files::deleteFile(d.copy())); }},
        {"copy replaced by an empty file",
         [](const Folders& d) { ASSERT_TRUE(files::writeFileAtomic(d.copy(), QByteArray())); }},
        {"copy replaced by a short one",
         [&](const Folders& d) { ASSERT_TRUE(files::writeFileAtomic(d.copy(), prefix(7))); }},
        {"copy cut in place",
         [](const Folders& d) {
             ASSERT_EQ(::truncate(QFile::encodeName(d.copy()).constData(), 12 * kRec), 0);
         }},
        {"copy emptied in place",
         [](const Folders& d) { ASSERT_EQ(::truncate(QFile::encodeName(d.copy()).constData(), 0), 0); }},
    };
    // The cases run side by side, each in folders of its own (PUBLIC is read by opendb).
    struct Run {
        QString data, ini;
        QString live() const { return data + QStringLiteral("JobHist20.qzw"); }
        QString copy() const { return ini + QStringLiteral("JobHist20_copy.qzw"); }
        std::unique_ptr<QZHistCopy> t;
        std::uint32_t mark = 0;
    };
    std::vector<Run> runs(std::size(cases));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& r = runs[i];
        const QString sub = QStringLiteral("case%1/").arg(i);
        r.data = dirs.tmp.mkdir(sub + QStringLiteral("data"));
        const QString pub = dirs.tmp.mkdir(sub + QStringLiteral("public"));
        r.ini = pub + QStringLiteral("Kavlo/Kavlo3x/");
        // Set anew before each opendb. The calls run one after the other in this thread, so each
        // run picks up its own folder, which the check of copypath confirms.
        EnvGuard::set("PUBLIC", pub);
        ASSERT_TRUE(b.write(r.live()));
        r.t = std::make_unique<QZHistCopy>();
        r.t->opendb(r.data);
        ASSERT_EQ(r.t->copypath(), r.copy());
        ASSERT_TRUE(r.t->resume());
        r.mark = r.t->passes();
    }
    // Takes all the marks before the first wait, so the runs make their passes at the same time
    // and the total wait is about that of the slowest. The first timeout ends it with false.
    auto wholePassAll = [&] {
        for (Run& r : runs) r.mark = r.t->passes();
        for (Run& r : runs) {
            if (!waitUntil([&] { return r.t->passes() >= r.mark + 2; }, 30s)) return false;
        }
        return true;
    };
    ASSERT_TRUE(wholePassAll());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Folders view;  // only for the paths the disturbance works on
        view.data = runs[i].data;
        view.ini = runs[i].ini;
        cases[i].disturb(view);
        // The append after the disturbance makes the live file 62 records long, so a copy that was
        // only restored to its earlier state would still differ.
        TQZ3xFahrt writer;
        writer.init(runs[i].live());
        transport more = sampleTransport(0x01000002, 99);
        ASSERT_EQ(writer.writefahrt(more), 0);
    }
    ASSERT_TRUE(wholePassAll());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(readFile(runs[i].copy()), readFile(runs[i].live()));
    }
    for (Run& r : runs) r.t->stop();

    // Empty live file at the start: the copy starts empty and takes the first record later.
    Folders d;
    ASSERT_TRUE(files::writeFileAtomic(d.live(), QByteArray()));
    QZHistCopy t;
    t.opendb(d.data);
    ASSERT_TRUE(files::fileExists(d.copy()));
    EXPECT_EQ(readFile(d.copy()).size(), 0);
    ASSERT_TRUE(t.resume());
    TQZ3xFahrt writer;
    writer.init(d.live());
    transport first = sampleTransport(0x01000007, 1);
    ASSERT_EQ(writer.writefahrt(first), 0);
    // No pass count is needed here: the live file already holds a record, so the comparison can't
    // succeed while the copy is empty.
    EXPECT_TRUE(waitUntil([&] { return readFile(d.copy()) == readFile(d.live()); }, 30s));
    EXPECT_EQ(readFile(d.copy()).size(), qsizetype(kRec));
}

// --- confirm-all ---

class ConfirmAllTest : public ::testing::Test {
protected:
    // A request is simply a resume. The thread makes one pass over the file and then suspends
    // itself, ready for the next one.
    Thread::Owned<ConfirmAll> request() {
        auto t = Thread::create<ConfirmAll>(true);
        t->opendb(dirs.data);
        EXPECT_TRUE(t->resume());
        // No check of passrunning() here: a pass over a small file may be over already.
        return t;
    }
    // Waits for both signs, because the flag can drop a little before the thread is suspended. A
    // later resume then meets a thread at rest.
    static bool passDone(const ConfirmAll& t) {
        return waitUntil([&] { return !t.passrunning(); }, 30s) && waitUntil([&] { return t.suspended(); }, 30s);
    }
    Folders dirs;
};

TEST_F(ConfirmAllTest, MarksEveryRecordAndNotesTheDuration) {
    for (std::uint32_t n : {0u, 1u, 700u}) {
        SCOPED_TRACE(n);
        TransportFileBuilder b;
        for (std::uint32_t i = 0; i < n; ++i) {
            transport t = sampleTransport(0x01000000u + i % 13 + 1, i);
            // Mixes closed, open and already confirmed records. Those with ManConfirm set
            // beforehand are rewritten too, which is why the count below is n and not only the
            // newly marked ones.
            t.flags = std::uint16_t(i % 4 == 0 ? fahrtflag::Closed | fahrtflag::Arrived : 0);
            if (i % 5 == 0) t.flags |= fahrtflag::ManConfirm;
            b.add(t);
        }
        ASSERT_TRUE(b.write(dirs.live()));
        auto t = request();
        ASSERT_TRUE(passDone(*t));
        EXPECT_EQ(t->rewritten(), n);
        EXPECT_EQ(t->duration(), timetostr(0.0));  // a pass this small takes less than a second
        TransportFileBuilder want = b;
        // The expected file differs from the written one in this one flag, so the byte comparison
        // also proves that nothing else was touched.
        for (std::uint32_t i = 0; i < n; ++i) want[i].flags |= fahrtflag::ManConfirm;
        EXPECT_EQ(readFile(dirs.live()), want.bytes());

        // The next request runs one more pass over what the file holds by then.
        TQZ3xFahrt writer;
        writer.init(dirs.live());
        transport more = sampleTransport(0x01000001, 999);
        ASSERT_EQ(writer.writefahrt(more), 0);
        ASSERT_TRUE(t->resume());
        ASSERT_TRUE(passDone(*t));
        // The count belongs to the last pass alone: 701 after the second pass over 700 records,
        // not 1,401.
        EXPECT_EQ(t->rewritten(), n + 1);
        const QByteArray bytes = readFile(dirs.live());
        ASSERT_EQ(bytes.size(), qsizetype((n + 1) * kRec));
        for (std::uint32_t i = 0; i <= n; ++i)
            EXPECT_TRUE(recordAt(bytes, i).flags & fahrtflag::ManConfirm) << i;
        // Lets go of the thread before the next round writes its own file to the same path.
        t.reset();
    }
}

TEST_F(ConfirmAllTest, WritesOnlyRecordsAtTheirOwnOffset) {
    TransportFileBuilder b;
    for (std::uint32_t i = 0; i < 6; ++i) b.add(0x01000001u + i);
    // A pass that wrote to the stored offset would put record 2 over record 0 and record 3 far
    // behind the end of the file, which is only 6 * 108 + 50 = 698 bytes long.
    b[2].offset = 0;                      // claims to be record 0
    b[3].offset = 50 * kRec;              // beyond the end
    b[4].offset = 4 * kRec + 7;           // not a record boundary
    b.appendRaw(QByteArray(50, '\x5A'));  // torn tail
    ASSERT_TRUE(b.write(dirs.live()));
    auto t = request();
    ASSERT_TRUE(passDone(*t));
    EXPECT_EQ(t->rewritten(), 3u);

    TransportFileBuilder want = b;
    // The three bad records and the tail keep their bytes.
    for (std::uint32_t i : {0u, 1u, 5u}) want[i].flags |= fahrtflag::ManConfirm;
    EXPECT_EQ(readFile(dirs.live()), want.bytes());
}

TEST_F(ConfirmAllTest, EventScanCanIdleWhilePassRuns) {
    testing::TransportSeries s;
    // Large enough that the second request below normally arrives while the first pass is still at
    // work.
    s.count = 20000;
    ASSERT_TRUE(testing::writeTransportSeries(dirs.live(), s));
    auto t = request();

    // A request made while a pass runs: the flag stays set until a pass that began after it ended,
    // so a record the "event scan" appended before asking is marked when the flag drops.
    TQZ3xFahrt writer;
    writer.init(dirs.live());
    transport late = sampleTransport(0x02000001, 1);
    ASSERT_EQ(writer.writefahrt(late), 0);
    ASSERT_TRUE(t->resume());
    // Holds whether or not the new pass has begun: the flag is up as soon as resume returns.
    ASSERT_TRUE(t->passrunning());
    ASSERT_TRUE(waitUntil([&] { return !t->passrunning(); }, 20s));
    // Read as soon as the flag drops, without waiting for the suspension, since the flag alone has
    // to guarantee that the late record is marked.
    const QByteArray bytes = readFile(dirs.live());
    ASSERT_EQ(bytes.size(), qsizetype((s.count + 1) * kRec));
    std::uint32_t unmarked = 0;
    for (std::uint32_t i = 0; i <= s.count; ++i)
        unmarked += (recordAt(bytes, i).flags & fahrtflag::ManConfirm) == 0;
    EXPECT_EQ(unmarked, 0u);
    EXPECT_FALSE(t->duration().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return t->suspended(); }, 30s));
}

TEST_F(ConfirmAllTest, StopEndsTheThreadAndClearsTheFlag) {
    TransportFileBuilder b;
    b.add(0x01000001);
    ASSERT_TRUE(b.write(dirs.live()));
    {
        auto t = request();
        ASSERT_TRUE(passDone(*t));
        t->stop();
        EXPECT_TRUE(t->finished());
        EXPECT_FALSE(t->passrunning());
    }
    {
        // Asked to stop with a request still open: no event scan waits for a pass that never comes.
        auto t = request();
        // Nothing waits between request and stop, so the stop may come before, during or after a
        // pass. The flag must be down in each case.
        t->resume();
        t->stop();
        EXPECT_TRUE(t->finished());
        EXPECT_FALSE(t->passrunning());
    }
    // Without a data folder nothing is opened and a pass touches nothing.
    const QByteArray before = readFile(dirs.live());
    // The pass still has to end and drop its flag when there is no file, or whoever waits for it
    // would wait for good.
    ConfirmAll none;
    none.opendb(QStringLiteral("none"));
    ASSERT_TRUE(none.resume());
    ASSERT_TRUE(passDone(none));
    EXPECT_EQ(none.rewritten(), 0u);
    EXPECT_EQ(readFile(dirs.live()), before);
}

}  // namespace
}  // namespace kavlo
