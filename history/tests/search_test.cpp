// The search worker over real transport files: the passes of a page, the head test, the chain
// count, the filtered index, and the worker thread's stop and back-off.

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "history/Hist30FilterCore.h"
#include "history/Hist30TrSearchThread.h"
#include "history/tests/TestRecords.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::TempDir;
using testing::TransportFileBuilder;

constexpr std::uint32_t kRec = 108;

using tests::head;

class Search : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
    }
    void TearDown() override { fe.shutdown(); }

    QString file() const { return dir.path() + QStringLiteral("JobHist20.qzw"); }
    // n distinct heads, record i at time 45000 + i.
    void heads(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) b.add(head(0x01000001 + i, 45000.0 + i));
        ASSERT_TRUE(b.write(file()));
    }
    TrSearch& search() {
        if (!s) {
            s = std::make_unique<TrSearch>(filter, &fe);
            s->init(dir.path(), true);
        }
        return *s;
    }
    std::vector<std::uint32_t> positions(int rows) {
        std::vector<std::uint32_t> p;
        for (int i = 1; i <= rows; ++i) p.push_back(search().slotposition(i));
        return p;
    }
    void filteron(std::uint32_t depth) {
        filterdata f = THistFilterCore::initialrecord();
        f.filteron = 1;
        f.searchcount = std::int32_t(depth);
        f.lszoneon = 1;
        f.lszone = 7;  // sampleTransport puts the TAN's group into the zone
        filter.setrecord(f);
        filter.setchanged(true);
    }

    EnvGuard env{"PUBLIC"};
    TempDir dir;
    TQZFE fe;
    THistFilterCore filter;
    TransportFileBuilder b;
    std::unique_ptr<TrSearch> s;
};

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {  // from down or up to `to`
    std::vector<std::uint32_t> v;
    if (from <= to)
        for (std::uint32_t i = from; i <= to; ++i) v.push_back(i);
    else
        for (std::uint32_t i = from;; --i) {
            v.push_back(i);
            if (i == to) break;
        }
    return v;
}

TEST_F(Search, PagesOfAFileWithoutFilter) {
    heads(1000);
    struct Case {
        const char* name;
        std::uint32_t anchor;
        bool forward;
        std::uint8_t startslot;
        std::vector<std::uint32_t> expected;  // positions of slots 1 .. 20
    } cases[] = {
        {"newest page backwards", 1000, false, 0, range(981, 1000)},
        {"forwards from the middle", 500, true, 0, range(500, 519)},
        {"forwards to the end leaves slots empty", 990, true, 0,
         [] { auto v = range(990, 1000); v.resize(20, 0); return v; }()},
        {"backwards to the start is moved up", 10, false, 0,
         [] { auto v = range(1, 10); v.resize(20, 0); return v; }()},
        {"start slot 5", 500, false, 5, range(496, 515)},
        {"start slot 5 near the end repeats from the newest", 996, false, 5, range(981, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        search().setsearch(c.anchor, c.forward, false, c.startslot, 0, 20);
        // A start-slot pass that runs out of records repeats itself as a plain one.
        TrSearch::PassResult r = search().runpass();
        if (r == TrSearch::Aborted) r = search().runpass();
        EXPECT_EQ(r, TrSearch::Completed);
        EXPECT_EQ(positions(20), c.expected);
        EXPECT_FALSE(search().pageopen());  // every head is final
    }
}

TEST_F(Search, CountStopsAtTheLastWholeRecord) {
    // 100 heads of zone 7; the last record's own offset or the file's end damaged.
    struct Case {
        const char* name;
        std::uint32_t lastoffset;  // own offset written into record 99
        QByteArray tail;
        std::uint32_t count;
    } cases[] = {
        {"sound", 99 * kRec, {}, 100},
        // A record that names another place than where it lies is not the record written there:
        // the count ends with the record before it, and the sound ones before are all listed.
        {"naming an offset past the end", 5000 * kRec, {}, 99},
        {"naming an earlier offset", 50 * kRec, {}, 99},
        {"naming an offset 2^28 further", 99 * kRec + (1u << 28), {}, 99},
        {"torn record at the end", 99 * kRec, QByteArray(60, '\xFF'), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b = TransportFileBuilder();
        for (std::uint32_t i = 0; i < 100; ++i) b.add(head(0x07000001 + i, 45000.0 + i));
        b[99].offset = c.lastoffset;
        b.appendRaw(c.tail);
        ASSERT_TRUE(b.write(file()));
        s.reset();
        filter.setrecord(THistFilterCore::initialrecord());
        EXPECT_EQ(search().recordcount(), c.count);
        // The newest page lists the newest records.
        search().setsearch(search().recordcount(), false, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(positions(20), range(c.count - 19, c.count));
        // A filter depth of 10 counts back from there.
        filteron(10);
        search().setsearch(1, false, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(search().indexentry(1), (c.count - 11) * kRec);
    }
}

TEST_F(Search, RecordsPastTwoHundredFiftySixMegabytesHoldTheirPositions) {
    // A history larger than 2^28 bytes (sparse: the start is zeros, the newest 50 records written),
    // the newest transports still under way (no end time), with and without a failed write's tail.
    constexpr std::uint32_t kFirst = ((1u << 28) / kRec) + 1000;
    for (const bool tail : {false, true}) {
        SCOPED_TRACE(tail);
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(qint64(kFirst) * kRec));
        ASSERT_TRUE(f.seek(qint64(kFirst) * kRec));
        for (std::uint32_t i = 0; i < 50; ++i) {
            transport r = head(0x07000001 + i, 45000.0 + i);
            r.offset = r.prev = (kFirst + i) * kRec;
            r.lasttime = 0;
            r.flags = 0;
            r.result = -1;
            ASSERT_EQ(f.write(reinterpret_cast<const char*>(&r), kRec), qint64(kRec));
        }
        if (tail) f.write(QByteArray(3 * int(kRec), '\xFF'));
        f.close();
        s.reset();
        filter.setrecord(THistFilterCore::initialrecord());
        EXPECT_EQ(search().recordcount(), kFirst + 50);
        search().setsearch(search().recordcount(), false, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(positions(20), range(kFirst + 31, kFirst + 50));
        filteron(10);
        search().setsearch(1, false, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(search().recordcount(), 11u);
        EXPECT_EQ(search().indexentry(11), (kFirst + 49) * kRec);
    }
}

TEST_F(Search, ADamagedTailIsNeitherCountedNorListed) {
    // 500 heads of zone 7, then 100 records of 0xFF that a failed write left. The time criterion
    // lets the garbage's times (not a number) through, so the index build must leave it out itself.
    struct Case {
        const char* name;
        bool filter;
        std::uint32_t count;
    } cases[] = {
        {"filter off", false, 500},
        {"filter on", true, 500},
    };
    for (std::uint32_t i = 0; i < 500; ++i) b.add(head(0x07000001 + i, 45000.0 + i));
    b.appendRaw(QByteArray(100 * int(kRec), '\xFF'));
    ASSERT_TRUE(b.write(file()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.reset();
        filterdata f = THistFilterCore::initialrecord();
        if (c.filter) {
            f.filteron = 1;
            f.searchcount = 1000;
            f.fromon = 1;
            f.fromtime = 40000.0;
        }
        filter.setrecord(f);
        filter.setchanged(c.filter);
        search().setsearch(search().recordcount(), false, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(search().recordcount(), c.count);
        // The newest page is the newest sound records, every row drawn.
        EXPECT_EQ(positions(20), range(c.count - 19, c.count));
        for (int slot = 1; slot <= 20; ++slot) {
            const transport rec = search().getrecord(slot);
            const double arrival = rec.regtime;
            EXPECT_FALSE(TQZ3xFahrt::plainlyNoTransport(rec)) << slot;
            EXPECT_GT(arrival, 1.0) << slot;
        }
        EXPECT_EQ(search().getrecord(20).offset, 499 * kRec);
    }
    // Sound records written after the garbage are the newest again.
    transport after = head(0x07000900, 46000.0);
    after.offset = after.prev = 600 * kRec;
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(&after), kRec), qint64(kRec));
    f.close();
    filter.setrecord(THistFilterCore::initialrecord());
    EXPECT_EQ(search().recordcount(), 601u);
}

TEST_F(Search, FirstRecordIsListedAndLegsTakeNoSlot) {
    // Record 0 is a head on its own, at position 1; then transports of two legs whose first leg is
    // skipped.
    b.add(head(0x01000100, 44999.0));
    for (std::uint32_t i = 0; i < 30; ++i) {
        transport leg1 = head(0x01000001 + i, 45000.0 + i);
        leg1.result = -1;
        b.add(leg1);
        transport leg2 = leg1;
        leg2.result = -1;
        leg2.lasttime += 0.001;
        b.add(leg2);
    }
    ASSERT_TRUE(b.write(file()));
    search().setsearch(1, true, false, 0, 0, 40);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    std::vector<std::uint32_t> want{1};
    for (std::uint32_t i = 0; i < 30; ++i) want.push_back(3 + 2 * i);
    want.resize(40, 0);
    EXPECT_EQ(positions(40), want);
    EXPECT_EQ(search().getrecord(1).offset, 0u);
    EXPECT_EQ(search().getrecord(1).count, 1);
    EXPECT_EQ(search().getrecord(2).count, 2);  // both legs counted

    // Extract all lists every record, and the page stays open.
    search().setsearch(1, true, true, 0, 0, 40);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    EXPECT_EQ(positions(40), range(1, 40));
    EXPECT_TRUE(search().pageopen());
}

TEST_F(Search, FillsInTheMiddleTakeNoEntryAndSplitNoPage) {
    // 30 heads of zone 7 with fills after the 15th: all 0xFF (its time no number, which a time
    // window lets through), all 0, and 0xFF after a first field that holds its place.
    for (std::uint32_t i = 0; i < 33; ++i) {
        transport& r = b.add(head(0x07000001 + i, 45000.0 + i));
        if (i == 15) std::memset(&r, 0xFF, sizeof r);
        if (i == 16) std::memset(&r, 0, sizeof r);
        if (i == 17) std::memset(reinterpret_cast<char*>(&r) + 4, 0xFF, sizeof r - 4);
    }
    ASSERT_TRUE(b.write(file()));
    std::vector<std::uint32_t> sound;  // offsets
    for (std::uint32_t i = 0; i < 33; ++i)
        if (i < 15 || i > 17) sound.push_back(i * kRec);
    const auto offsets = [&](int rows) {
        std::vector<std::uint32_t> v;
        for (int slot = 1; slot <= rows; ++slot)
            if (search().slotposition(slot) != 0) v.push_back(search().getrecord(slot).offset);
        return v;
    };
    const auto slice = [&](std::size_t from, std::size_t to) {  // entries from .. to, from 1
        return std::vector<std::uint32_t>(sound.begin() + std::ptrdiff_t(from - 1), sound.begin() + std::ptrdiff_t(to));
    };
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        s.reset();
        filterdata f = THistFilterCore::initialrecord();
        f.filteron = on;
        f.searchcount = 1000;
        f.fromon = f.toon = 1;
        f.fromtime = 40000.0;
        f.totime = 50000.0;
        filter.setrecord(f);
        filter.setchanged(on);
        search().setsearch(search().recordcount(), false, false, 0, 0, 10);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        // Filter off the count is the newest record's number, as the scroll bar's range.
        EXPECT_EQ(search().recordcount(), on ? 30u : 33u);
        EXPECT_EQ(offsets(10), slice(21, 30));
        for (std::uint32_t n = 1; on && n <= 30; ++n) EXPECT_EQ(search().indexentry(n), sound[n - 1]) << n;
        // Backwards over the fills from the page's first row, and forwards again from the start.
        search().setsearch(search().slotposition(1), false, false, 0, 0, 10);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(offsets(10), slice(12, 21));
        search().setsearch(1, true, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(offsets(20), slice(1, 20));
        search().setsearch(search().slotposition(20), true, false, 0, 0, 20);
        ASSERT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(offsets(20), slice(20, 30));
    }
}

// The count with the filter off is the newest sound record's number, found from the end: records
// appended raise it, a fill tail or a torn record after them do not, and a file cut back (the
// repair at the server's start) or another file in its place gives its own.
TEST_F(Search, CountIsTheNewestSoundRecordsNumberFromTheEnd) {
    const auto fill = [](char c) { return QByteArray(int(kRec), c); };
    const auto raw = [](const transport& r) { return QByteArray(reinterpret_cast<const char*>(&r), int(kRec)); };
    for (std::uint32_t i = 0; i < 20; ++i) {
        transport& r = b.add(head(0x01000001 + i, 45000.0 + i));
        if (i == 5 || i == 6) std::memset(&r, 0xFF, sizeof r);  // fills in the middle keep their numbers
    }
    ASSERT_TRUE(b.write(file()));
    // The count, and the newest page (one row) ends with that record.
    const auto count = [&] {
        const std::uint32_t n = search().recordcount();
        search().setsearch(n, false, false, 0, 0, 1);
        EXPECT_EQ(search().runpass(), TrSearch::Completed);
        EXPECT_EQ(search().slotposition(1), n);
        EXPECT_EQ(search().getrecord(1).offset, n == 0 ? 0u : (n - 1) * kRec);
        return n;
    };
    const auto append = [&](const QByteArray& bytes) {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::uint32_t count;
    };
    transport next = head(0x01000100, 45100.0);
    next.offset = 22 * kRec;
    transport torn = head(0x01000101, 45101.0);
    torn.offset = 23 * kRec;
    const Step steps[] = {
        {"as written", [] {}, 20},
        {"two fills, a record, a torn one", [&] { append(fill('\xFF') + fill(0) + raw(next) + raw(torn).left(50)); }, 23},
        {"the torn one whole", [&] { append(raw(torn).mid(50)); }, 24},
        {"a tail of fills", [&] { append(fill('\xFF') + fill('\xFF') + fill(0)); }, 24},
        {"cut back behind the first fills", [&] { ASSERT_TRUE(QFile::resize(file(), 5 * kRec)); }, 5},
        {"another history in its place",
         [&] {
             b = TransportFileBuilder();
             for (std::uint32_t i = 0; i < 24; ++i) b.add(head(0x02000001 + i, 46000.0 + i));
             b.appendRaw(fill('\xFF'));
             ASSERT_TRUE(b.write(file()));
         },
         24},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(count(), step.count);
    }
}

// A page belongs to the request it was made for: a pass stopped for a new request may start over
// with the old parameters before the new ones are set; its page is not the new request's, and that
// one follows without another resume.
TEST_F(Search, APageBelongsToTheRequestItWasMadeFor) {
    testing::TransportSeries series;
    series.count = 600000;
    series.tans = 1000;
    series.group = 7;
    ASSERT_TRUE(testing::writeTransportSeries(file(), series));
    filteron(10'000'000);
    // The k-th rebuild that shows its window waits there until `released` has reached k.
    std::atomic<int> shown{0}, released{0};
    search().setmessagehooks({[&](const QStringList&, const QString&) {
                                  const int k = ++shown;
                                  while (released.load() < k && !search().terminated()) std::this_thread::sleep_for(1ms);
                              },
                              [] {}});
    const std::uint64_t first = search().setsearch(1, false, false, 0, 0, 10);
    ASSERT_TRUE(search().resume());
    ASSERT_TRUE(testing::waitUntil([&] { return shown.load() == 1; }, 30s));
    // Stopped; the worker starts over with the old parameters (its rebuild shows again) before the
    // new ones are set.
    search().stop();
    released = 1;
    ASSERT_TRUE(testing::waitUntil([&] { return shown.load() == 2; }, 30s));
    const std::uint64_t second = search().setsearch(600000, false, false, 0, 0, 5);
    EXPECT_GT(second, first);
    search().resume();
    released = 2;
    ASSERT_TRUE(testing::waitUntil([&] { return search().pageready(second); }, 120s));
    EXPECT_FALSE(search().pageready(first));
    EXPECT_EQ(search().pagerequest(), second);
    EXPECT_EQ(search().slotposition(5), 600000u);
    EXPECT_EQ(search().getrecord(5).offset, 599999 * kRec);
    EXPECT_EQ(search().slotposition(6), 0u);
}

// A start-slot pass that reaches the end with rows to spare is repeated from the newest record; a
// request set while it ran keeps its own parameters.
TEST_F(Search, ARepeatedPassLeavesTheParametersOfANewerRequest) {
    for (std::uint32_t i = 0; i < 50; ++i) b.add(head(0x07000001 + i, 45000.0 + i));
    ASSERT_TRUE(b.write(file()));
    filteron(10'000'000);
    std::atomic<bool> release{false};
    std::atomic<int> shown{0};
    search().setmessagehooks({[&](const QStringList&, const QString&) {
                                  ++shown;
                                  while (!release.load() && !search().terminated()) std::this_thread::sleep_for(1ms);
                              },
                              [] {}});
    // Slots 5 down to 1 from position 48, then 49 and 50: 13 slots left, so it is repeated.
    search().setsearch(48, false, false, 5, 0, 20);
    ASSERT_TRUE(search().resume());
    ASSERT_TRUE(testing::waitUntil([&] { return shown.load() == 1; }, 30s));
    search().setsearch(10, false, false, 0, 0, 5);
    search().resume();
    release = true;
    ASSERT_TRUE(testing::waitUntil([&] { return search().pageready(); }, 30s));
    EXPECT_EQ(positions(5), range(6, 10));
}

TEST_F(Search, HeadTestRules) {
    // Record 0 is a head of its own; the cases use the records after it.
    b.add(head(0x01000999, 1.0));
    auto leg = [](std::uint32_t tan, std::uint16_t flags, std::int16_t result, double end) {
        transport r = testing::sampleTransport(tan);
        r.flags = flags;
        r.result = result;
        r.lasttime = end;
        return r;
    };
    const std::uint16_t C = fahrtflag::Closed;
    std::size_t arrived = b.size();
    b.add(leg(0x01000001, fahrtflag::Arrived, -1, 10));
    std::size_t open = b.size();
    b.add(leg(0x01000002, 0, -1, 10));
    std::size_t result = b.size();
    b.add(leg(0x01000003, C, 0, 10));
    // A chain of three closed legs without a result: only the last one stands for the transport.
    std::size_t c1 = b.size();
    b.add(leg(0x01000004, C, -1, 10));
    std::size_t c2 = b.size();
    b.add(leg(0x01000004, C, -1, 11));
    std::size_t c3 = b.size();
    b.add(leg(0x01000004, C, -1, 12));
    // A leg whose next leg ended earlier and is closed without a next: taken.
    std::size_t early1 = b.size();
    b.add(leg(0x01000005, C, -1, 20));
    b.add(leg(0x01000005, C, -1, 19));
    // A last leg whose previous leg ended later: skipped.
    b.add(leg(0x01000006, C, -1, 30));
    std::size_t late2 = b.size();
    b.add(leg(0x01000006, C, -1, 29));
    // A broken previous link: error.
    std::size_t broken = b.size();
    transport& br = b.add(leg(0x01000007, C, -1, 40), false);
    br.prev = 1000 * kRec;
    br.next = 0;
    // Links that name another TAN's record (a cut tail appended again): no leg of the transport.
    std::size_t foreignNext = b.size();
    b.add(leg(0x01000008, C, -1, 50));
    b.add(leg(0x01000009, 0, -1, 60));  // open, ends later
    b[foreignNext].next = std::uint32_t((foreignNext + 1) * kRec);
    b.add(leg(0x0100000A, C, -1, 80));  // ends later
    std::size_t foreignPrev = b.size();
    b.add(leg(0x0100000B, C, -1, 70));
    b[foreignPrev].prev = std::uint32_t((foreignPrev - 1) * kRec);
    ASSERT_TRUE(b.write(file()));

    search().setsearch(1, true, false, 0, 0, 1);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);  // opens the file
    struct Case {
        std::size_t index;
        int expected;
    } cases[] = {{arrived, 10}, {open, 2}, {result, 10}, {c1, 1}, {c2, 1}, {c3, 2},
                 {early1, 2},   {late2, 1}, {broken, 4}, {foreignNext, 2}, {foreignPrev, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(search().ishead(b[c.index]), c.expected);
    }
    // The selected TAN takes every leg.
    search().setsearch(1, true, false, 0, 0x01000004, 1);
    search().runpass();
    EXPECT_EQ(search().ishead(b[c1]), 2);

    // Chain count and the arrival mark of any leg.
    transport t = b[c2];
    search().countlinked(t);
    EXPECT_EQ(t.count, 3);
    EXPECT_FALSE(t.flags & 0x4000);
}

TEST_F(Search, ChainCountMarksAndStopsOnLoops) {
    b.add(head(0x01000999, 1.0));
    transport a = head(0x01000001, 2.0);
    a.flags |= fahrtflag::Arrived;
    b.add(a);
    b.add(head(0x01000001, 3.0));
    // A loop: the two records' next links lead to each other.
    transport& x = b.add(head(0x01000002, 4.0), false);
    x.prev = x.offset;
    x.next = 4 * kRec;
    transport& y = b.add(head(0x01000002, 5.0), false);
    y.prev = 3 * kRec;
    y.next = 3 * kRec;
    ASSERT_TRUE(b.write(file()));
    search().setsearch(1, true, false, 0, 0, 1);
    search().runpass();
    transport t = b[2];
    search().countlinked(t);
    EXPECT_EQ(t.count, 2);
    EXPECT_TRUE(t.flags & 0x4000);
    transport l = b[3];
    search().countlinked(l);  // ends: a next link must lead forwards
    EXPECT_EQ(l.count, 2);
}

TEST_F(Search, ChainCountEndsWhereALegLiesAboutItsOwnOffset) {
    b.add(head(0x01000001, 1.0));
    // Damaged: record 1 says it lies far on and points back at itself, both ways.
    transport& x = b.add(head(0x01000002, 2.0), false);
    x.offset = 50 * kRec;
    x.prev = kRec;
    x.next = kRec;
    b.add(head(0x01000003, 3.0));
    ASSERT_TRUE(b.write(file()));
    search().setsearch(1, true, false, 0, 0, 1);
    search().runpass();
    transport t = b[1];
    search().countlinked(t);
    EXPECT_LE(t.count, 3);
}

TEST_F(Search, FilteredIndex) {
    // Every tenth record of 10,000 is in zone 7.
    for (std::uint32_t i = 0; i < 10000; ++i) b.add(head((i % 10 == 0 ? 0x07000000u : 0x01000000u) + i + 1, 45000.0 + i));
    ASSERT_TRUE(b.write(file()));
    filteron(50000);
    search().setsearch(1, false, false, 0, 0, 20);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    EXPECT_FALSE(filter.changed());
    // The build started at offset 0, with the file's first record.
    EXPECT_EQ(search().recordcount(), 1000u);
    EXPECT_EQ(search().indexentry(1), 0u);
    EXPECT_EQ(search().indexentry(1000), 9990 * kRec);
    // The newest match comes at the bottom.
    EXPECT_EQ(positions(20), range(981, 1000));
    EXPECT_EQ(search().getrecord(20).offset, 9990 * kRec);

    // Appended records extend the index without a rebuild.
    for (std::uint32_t i = 10000; i < 10010; ++i) b.add(head(0x07000000u + i + 1, 45000.0 + i));
    ASSERT_TRUE(b.write(file()));
    search().setsearch(1001, false, false, 0, 0, 20);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    EXPECT_EQ(search().recordcount(), 1010u);

    // A lower depth rebuilds over the newest records only.
    filteron(100);
    search().setsearch(1, false, false, 0, 0, 20);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    EXPECT_EQ(search().recordcount(), 19u);  // records 9910 .. 10009 hold 19 matches

    // No match at all: an empty page.
    filterdata none = filter.record();
    none.lszone = 9;
    filter.setrecord(none);
    filter.setchanged(true);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    EXPECT_EQ(search().recordcount(), 0u);
    EXPECT_EQ(positions(20), std::vector<std::uint32_t>(20, 0));
}

TEST_F(Search, FullIndexKeepsTheNewestMatches) {
    for (std::uint32_t i = 0; i < 300; ++i) b.add(head(0x07000000u + i + 1, 45000.0 + i));
    ASSERT_TRUE(b.write(file()));
    filteron(10'000'000);
    search().setcapacity(100);
    search().setsearch(1, false, false, 0, 0, 10);
    ASSERT_EQ(search().runpass(), TrSearch::Completed);
    const std::uint32_t n = search().recordcount();
    EXPECT_LE(n, 100u);
    EXPECT_GT(n, 80u);
    EXPECT_EQ(search().indexentry(n), 299 * kRec);  // the newest record is in
    EXPECT_EQ(search().indexentry(n + 1), 0u);      // nothing written past the end
    EXPECT_EQ(search().getrecord(10).offset, 299 * kRec);
}

TEST_F(Search, WorkerStopsARebuildAndServesThePageAfter) {
    testing::TransportSeries series;
    series.count = 600000;
    series.tans = 1000;
    series.group = 7;
    ASSERT_TRUE(testing::writeTransportSeries(file(), series));
    filteron(10'000'000);
    std::atomic<int> shown{0}, hidden{0};
    // Set: the rebuild that shows its window next waits there until the worker is told to end.
    std::atomic<bool> hold{false}, held{false};
    search().setmessagehooks({[&](const QStringList& lines, const QString& caption) {
                                  EXPECT_EQ(lines.size(), 5);
                                  EXPECT_EQ(caption, QStringLiteral("Kavlo Filter"));
                                  ++shown;
                                  if (!hold.load()) return;
                                  held = true;
                                  const auto until = std::chrono::steady_clock::now() + 30s;
                                  while (!search().terminated() && std::chrono::steady_clock::now() < until)
                                      std::this_thread::sleep_for(1ms);
                              },
                              [&] { ++hidden; }});
    search().setsearch(1, false, false, 0, 0, 10);
    ASSERT_TRUE(search().resume());
    ASSERT_TRUE(testing::waitUntil([&] { return shown.load() > 0 && search().progress() > 0; }, 30s));
    // The stop is asked mid-build; the next pass with new parameters starts over and completes.
    search().stop();
    search().setsearch(600000, false, false, 0, 0, 5);
    search().resume();
    ASSERT_TRUE(testing::waitUntil([&] { return search().pageready(); }, 120s));
    EXPECT_GE(shown.load(), 1);
    EXPECT_EQ(hidden.load(), shown.load());  // every window shown is closed again
    EXPECT_EQ(search().recordcount(), 600000u);  // every record, the first one too
    EXPECT_EQ(search().slotposition(5), 600000u);
    EXPECT_EQ(search().getrecord(5).offset, 599999 * kRec);
    EXPECT_FALSE(filter.changed());

    // Closing during a long rebuild does not wait for it. The rebuild's window is the sign that it
    // has begun, and its hook holds the worker there until finish() has raised the flags (the
    // thread's terminate flag comes last), so the close comes while the rebuild runs, however fast
    // the build is: a wait for a progress below 100 may look after the rebuild has ended.
    hold = true;
    filter.setchanged(true);
    search().setsearch(1, false, false, 0, 0, 5);
    search().resume();
    ASSERT_TRUE(testing::waitUntil([&] { return held.load(); }, 30s));
    const auto t0 = std::chrono::steady_clock::now();
    search().finish();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // a guard: isdone() tells a waited-out rebuild
    EXPECT_FALSE(search().isdone());  // the rebuild was cut short, not completed ...
    EXPECT_TRUE(filter.changed());    // ... so the next pass starts it over
}

TEST_F(Search, FailingFileWaitsBeforeTheNextPass) {
    // No transport file: every pass fails on its first read.
    const auto t0 = std::chrono::steady_clock::now();
    search().setsearch(5, false, false, 0, 0, 10);
    ASSERT_TRUE(search().resume());
    // The third back-off begins once two whole waits are over, however slowly the worker runs; a
    // worker that retried at once would count them in no time.
    ASSERT_TRUE(testing::waitUntil([&] { return search().backoffs() >= 3; }, 60s)) << search().backoffs();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2 * std::chrono::milliseconds(TrSearch::BackoffMs));
    EXPECT_FALSE(search().isdone());
    // Once the file is there a stop request cuts the wait short and the page comes.
    heads(50);
    search().stop();
    search().setsearch(50, false, false, 0, 0, 10);
    search().resume();
    ASSERT_TRUE(testing::waitUntil([&] { return search().pageready(); }, 30s));
    EXPECT_EQ(search().slotposition(10), 50u);
}

}  // namespace
}  // namespace kavlo::history
