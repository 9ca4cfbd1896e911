// The link states of a data folder on a share that answers with I/O errors (testing/FuseFolder.h,
// mounted in this test's own mount namespace): the folder's lookup, its attributes, its opening or
// its listing, or the monitor's file's lookup, attributes, opening or read failing is a server out
// of reach, never a folder without the file. Once the share answers again, the rules hold as
// before: a file the server rewrites is live, a folder that answers without the file is one no
// server with a link writes to.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <optional>

#include "package/QZ3xFahrt.h"
#include "platform/Clock.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/FuseFolder.h"
#include "testing/PrivateNodes.h"

using namespace kavlo;
using kavlo::testing::FuseFolder;

namespace {

class EioTest : public ::testing::Test {
public:
    void SetUp() override {
        if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
        ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
        // The server's own folder, and where this PC sees it through the share.
        exported = fs.path() + QStringLiteral("export/");
        share = fs.path() + QStringLiteral("share/");
        ASSERT_TRUE(QDir().mkpath(exported + QStringLiteral("data")));
        ASSERT_TRUE(QDir().mkpath(share));
        if (!FuseFolder::supported()) GTEST_SKIP() << "no FUSE in this kernel";
        fuse.emplace(exported, share, fs.path());
        ASSERT_TRUE(fuse->ok()) << fuse->error().toStdString();
        RecordProperty("fuse_device", fuse->device().toStdString());
        data = share + QStringLiteral("data/");
        clock::setTickCount(tick);
    }
    void TearDown() override {
        clock::setTickCount(std::nullopt);
        clock::setNow(std::nullopt);
        fuse.reset();
    }
    // The server's write on its own disk: a new file renamed over the old one.
    bool serverwrites() {
        const QString folder = exported + QStringLiteral("data/");
        QFile f(folder + QStringLiteral("ComScreen.new"));
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write("1;127.0.0.1 : 7000;;12;1;\r\n");
        f.write(QByteArray(int(++writes % 2), ' '));
        f.close();
        return ::rename(QFile::encodeName(f.fileName()).constData(),
                        QFile::encodeName(folder + QLatin1String(TLinkStates::FileName)).constData()) == 0;
    }
    // A second on the readers' tick, and a look of each.
    void look(std::initializer_list<TLinkStates*> readers) {
        tick += 1000;
        clock::setTickCount(tick);
        for (TLinkStates* r : readers) r->refresh(data);
    }
    static TLinkStates reader() {
        TLinkStates r;
        r.setzonecc(3, 1);
        return r;
    }

    kavlo::testing::PrivateTmpfs fs;
    std::optional<FuseFolder> fuse;
    QString exported, share, data;
    std::uint32_t tick = 1000;
    int writes = 0;
};

struct Fault {
    const char* name;
    const char* path;  // on the share
    unsigned ops;
};

// A server keeps writing the file, and this PC cannot see it: no zone is live, for a reader that
// saw it live and for one that comes now. Answering again, the file is live again.
TEST_F(EioTest, AFileThatAnswersWithAnIoErrorIsAServerOutOfReach) {
    const Fault faults[] = {
        {"the folder's lookup", "data", FuseFolder::Lookup},
        {"the file's lookup", "data/ComScreen.qzw", FuseFolder::Lookup},
        {"the file's attributes", "data/ComScreen.qzw", FuseFolder::Getattr},
        {"the file's opening", "data/ComScreen.qzw", FuseFolder::Open},
        {"the file's read", "data/ComScreen.qzw", FuseFolder::Read},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        TLinkStates seen = reader();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(serverwrites());
            look({&seen});
        }
        ASSERT_TRUE(seen.zonelive(3));
        const int before = fuse->failed();
        fuse->fail(QString::fromLatin1(f.path), f.ops);
        TLinkStates late = reader();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(serverwrites());
            look({&seen, &late});
            EXPECT_FALSE(seen.nofile()) << i;
            EXPECT_FALSE(seen.zonelive(3)) << i;
            EXPECT_FALSE(late.nofile()) << i;
            EXPECT_FALSE(late.zonelive(3)) << i;
        }
        EXPECT_GT(fuse->failed(), before) << "the fault was never asked for";
        // The share answers again: live from the server's next write.
        fuse->heal();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(serverwrites());
            look({&seen, &late});
        }
        EXPECT_TRUE(seen.zonelive(3));
        EXPECT_TRUE(late.zonelive(3));
    }
}

// No file in the folder, and the folder does not answer whether one is there: not a folder
// without the file. A folder that answers without it is one, as before the fault and after it.
TEST_F(EioTest, OnlyAFolderThatAnswersIsOneWithoutTheFile) {
    const Fault faults[] = {
        {"the folder's lookup", "data", FuseFolder::Lookup},
        {"the folder's attributes", "data", FuseFolder::Getattr},
        {"the folder's opening", "data", FuseFolder::Open},
        {"the folder's listing", "data", FuseFolder::List},
        {"the file's lookup", "data/ComScreen.qzw", FuseFolder::Lookup},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        TLinkStates before = reader();
        look({&before});
        ASSERT_TRUE(before.nofile());
        ASSERT_TRUE(before.zonelive(3));
        const int count = fuse->failed();
        fuse->fail(QString::fromLatin1(f.path), f.ops);
        TLinkStates late = reader();
        for (int i = 0; i < 2; ++i) {
            look({&before, &late});
            EXPECT_FALSE(before.nofile()) << i;
            EXPECT_FALSE(before.zonelive(3)) << i;
            EXPECT_FALSE(late.nofile()) << i;
            EXPECT_FALSE(late.zonelive(3)) << i;
        }
        EXPECT_GT(fuse->failed(), count) << "the fault was never asked for";
        fuse->heal();
        look({&before, &late});
        EXPECT_TRUE(before.nofile());
        EXPECT_TRUE(before.zonelive(3));
        EXPECT_TRUE(late.nofile());
        EXPECT_TRUE(late.zonelive(3));
    }
}

// A share that stops answering holds its readers until the connection is cut (the test's own
// guard, in place of a client's timeout): then it is out of reach too.
TEST_F(EioTest, AShareThatHangsUntilItIsCutOffIsAServerOutOfReach) {
    TLinkStates seen = reader();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(serverwrites());
        look({&seen});
    }
    ASSERT_TRUE(seen.zonelive(3));
    fuse->setguard(2);
    fuse->hold(QStringLiteral("data/ComScreen.qzw"), FuseFolder::Lookup);
    ASSERT_TRUE(serverwrites());
    look({&seen});
    EXPECT_TRUE(fuse->aborted());
    EXPECT_FALSE(seen.nofile());
    EXPECT_FALSE(seen.zonelive(3));
}

// The other readers of a viewer on that share, each with its file open before the share fails:
// the zone records, the transport history's pages and the event list. Each says it could not
// read, at once, and reads again once the share answers.
TEST_F(EioTest, TheViewersRecordsPagesAndEventsSayTheyCannotBeReadAndReadAgainAfter) {
    kavlo::testing::EnvGuard env{"PUBLIC"};
    kavlo::testing::EnvGuard::set("PUBLIC", fs.path());
    const QString own = exported + QStringLiteral("data/");
    TQZFE server;
    server.init(own, 1);
    ASSERT_EQ(server.createstatusfiles(), 0);
    qzstatus zone{};
    zone.index = 3 * 256 + 254;
    zone.written = 1;
    zone.zonestate = 5;
    ASSERT_EQ(server.writestatus(zone), 0);
    // Three transports, each at its own offset.
    {
        QFile f(own + QStringLiteral("JobHist20.qzw"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (std::uint32_t i = 0; i < 3; ++i) {
            transport t{};
            t.offset = i * sizeof(transport);
            t.origin = 100 + i;
            f.write(reinterpret_cast<const char*>(&t), sizeof t);
        }
    }
    // And three events of this month.
    const TDateTime now = encodeDateTime(2026, 3, 10, 12, 0, 0);
    clock::setNow(now);
    for (int i = 0; i < 3; ++i) {
        eventdata ev{};
        ev.address = zone.index;
        ev.value1 = 1000 + i;
        ev.time = now + i / 86400.0;
        ASSERT_EQ(server.writeevent(ev), 0);
    }
    server.shutdown();

    TQZFE viewer;
    viewer.init(data, 1);
    const auto read = [&](qzstatus& got, transport& last, std::int64_t& pages) {
        // A second later on the readers' tick: the status reader looks again whether its file is
        // still the one in the folder.
        tick += 1000;
        clock::setTickCount(tick);
        got = {};
        got.index = zone.index;
        transport recs[4] = {};
        std::uint8_t results[4] = {};
        pages = viewer.readfahrts(recs, results, 4, 0);
        return std::pair(viewer.readstatus(got), viewer.readfahrt(last, 4));
    };
    // The event list read afresh from its first event: how many it gives.
    const auto readevents = [&] {
        eventdata recs[8] = {};
        std::int32_t recno = 0;
        if (viewer.readevent(recs[0], 0, QString(), 0.0, recno) != 0) return std::int64_t(0);
        int result = 0;
        return 1 + viewer.readevents(recs + 1, 7, 1e300, result, recno);
    };
    ASSERT_EQ(readevents(), 3);
    qzstatus got{};
    transport last{};
    std::int64_t pages = 0;
    ASSERT_EQ(read(got, last, pages), std::pair(0, 0));
    ASSERT_EQ(got.zonestate, 5);
    ASSERT_EQ(last.origin, 102u);
    ASSERT_EQ(pages, 3);
    struct ReaderFault {
        Fault fault;
        bool status, pages, events;  // whose reads fail
    } faults[] = {
        // The status reader cannot tell whether its file was replaced; the open transport file
        // reads on.
        {{"the folder's lookup", "data", FuseFolder::Lookup}, true, false, true},
        {{"the status file's read", "data/QZ20Status.qzw", FuseFolder::Read}, true, false, false},
        {{"the transport file's read", "data/JobHist20.qzw", FuseFolder::Read}, false, true, false},
        {{"the event folder's listing", "data/Event-Data", FuseFolder::List}, false, false, true},
    };
    for (const ReaderFault& f : faults) {
        SCOPED_TRACE(f.fault.name);
        fuse->fail(QString::fromLatin1(f.fault.path), f.fault.ops);
        const auto [status, fahrt] = read(got, last, pages);
        EXPECT_EQ(status != 0, f.status);
        EXPECT_EQ(fahrt != 0, f.pages);
        EXPECT_EQ(pages == -1, f.pages);
        EXPECT_EQ(readevents() == 0, f.events);
        fuse->heal();
        ASSERT_EQ(read(got, last, pages), std::pair(0, 0));
        EXPECT_EQ(got.zonestate, 5);
        EXPECT_EQ(last.origin, 102u);
        EXPECT_EQ(pages, 3);
        EXPECT_EQ(readevents(), 3);
    }
    viewer.shutdown();
}

}  // namespace
