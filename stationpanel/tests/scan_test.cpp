// The panel's scan thread over local copies built record by record: which records it lists, the
// 1,024-slot lists and where the next pass starts, the order of the urgent entries, the bulk
// confirmation in the live history, and the thread's hand-over and stop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstring>

#include "platform/Clock.h"
#include "stationpanel/QZPanelScanThread.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::panel::paneloptions;
using kavlo::panel::QZPanelScan;
using kavlo::testing::TempDir;
using kavlo::testing::TransportFileBuilder;

namespace {

constexpr std::uint32_t kHere = 0x0A0101;   // the panel's destination
constexpr std::uint32_t kOther = 0x0B0202;  // someone else's
constexpr std::uint32_t kRec = 108;

paneloptions view(std::initializer_list<std::int32_t> dests, const QString& data = QStringLiteral("none")) {
    paneloptions v;
    v.destinations.fill(-1);
    int i = 0;
    for (const auto d : dests) v.destinations[std::size_t(i++)] = d;
    v.directories.datadir = data;
    return v;
}

transport trip(std::uint32_t tan, std::uint32_t from, std::uint32_t to, std::uint16_t flags = 0x01,
               double end = 45000.5) {
    transport t = kavlo::testing::sampleTransport(tan);
    t.origin = from;
    t.dest1 = to;
    t.dest2 = to;
    t.dest3 = to;
    t.flags = flags;
    t.lasttime = end;
    return t;
}

struct Fixture {
    TempDir tmp;
    TransportFileBuilder file;
    Fixture() { file.add(trip(0x01000999, kOther, kOther)); }  // offset 0 is never listed
    QString local() const { return tmp.path(); }
    void write() { ASSERT_TRUE(file.write(tmp.file(QStringLiteral("JobHist20_copy.qzw")))); }
};

}  // namespace

TEST(PanelScan, MatchDestinations) {
    QZPanelScan scan(QString(), {});
    struct Case {
        std::initializer_list<std::int32_t> dests;
        std::uint32_t from, d1, d2, d3;
        int m;
    } cases[] = {
        {{-1, std::int32_t(kHere)}, kHere, kHere, kHere, kHere, 0},  // the end value ends the list
        {{std::int32_t(kHere), -1}, kHere, kOther, kOther, kOther, 1},
        {{std::int32_t(kHere), -1}, kOther, kOther, kHere, kOther, 2},
        {{std::int32_t(kHere), -1}, kOther, kOther, kOther, kHere, 2},
        {{7, std::int32_t(kHere), -1}, kHere, kHere, kOther, kOther, 3},
        {{std::int32_t(kOther), -1}, kHere, kHere, kHere, kHere, 0},
    };
    for (const auto& c : cases) {
        scan.setoptions(view(c.dests));
        transport t{};
        t.origin = c.from;
        t.dest1 = c.d1;
        t.dest2 = c.d2;
        t.dest3 = c.d3;
        EXPECT_EQ(scan.matchdestinations(t), c.m) << std::hex << c.from << " " << c.d1 << " " << c.d2;
    }
    // All 512 numbers are compared when no end value comes.
    paneloptions full;
    for (int i = 0; i < 512; ++i) full.destinations[std::size_t(i)] = 0x100 + i;
    scan.setoptions(full);
    transport last{};
    last.origin = 0x100 + 511;
    EXPECT_EQ(scan.matchdestinations(last), 1);
}

namespace {

// The file positions (record numbers) a list holds, sorted.
std::vector<std::uint32_t> listed(const QZPanelScan& scan, int list) {
    std::vector<std::uint32_t> out;
    transport r;
    for (int k = 0; k < scan.count(list); ++k)
        if (scan.entry(r, k, list)) out.push_back(r.offset / kRec);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PanelScan, ChainsShowTheirCurrentRecord) {
    Fixture f;
    f.file.add(trip(0x01000001, kHere, kOther, 0x01, 45000.1));  // 1
    f.file.add(trip(0x01000001, kHere, kOther, 0x00, 45000.2));  // 2 open, last of its chain
    f.file.add(trip(0x01000002, kHere, kOther, 0x01, 45000.9));  // 3
    f.file.add(trip(0x01000002, kHere, kOther, 0x01, 45000.3));  // 4 closed, ends before 3
    f.file.add(trip(0x01000003, kOther, kHere, 0x05, 45000.4));  // 5 arrived
    f.file.add(trip(0x01000003, kOther, kHere, 0x01, 45000.5));  // 6
    f.file.add(trip(0x01000004, kOther, kOther, 0x01, 45000.5));  // 7 not ours
    f.write();
    QZPanelScan scan(f.local(), [] { return view({std::int32_t(kHere), -1}); });
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(listed(scan, 1), (std::vector<std::uint32_t>{5, 6}));

    // The open record closes with a later end: still the second of the chain. A later record of
    // the arrived chain carries the manual confirmation: the arrival leaves the list.
    f.file[2].flags = 0x01;
    f.file[6].flags = 0x11;
    f.write();
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(listed(scan, 1), (std::vector<std::uint32_t>{6}));

    // A successor that is not in the copy yet: the record is shown.
    f.file[3].next = 50 * kRec;
    f.write();
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{2, 3}));
}

// After a power loss a record's next link may name the place of its TAN's torn leg, where another
// transport was appended since: that record is no leg of the chain.
TEST(PanelScan, ALinkToAnotherTansRecordIsNoLink) {
    Fixture f;
    f.file.add(trip(0x01000001, kHere, kOther, 0x01, 45000.1));   // 1 closed, links to 2
    f.file.add(trip(0x01000002, kOther, kOther, 0x00, 45000.2));  // 2 another TAN, open
    f.file.add(trip(0x01000003, kOther, kHere, 0x05, 45000.3));   // 3 arrived, links to 4
    f.file.add(trip(0x01000004, kOther, kOther, 0x11, 45000.4));  // 4 another TAN, confirmed
    f.file.add(trip(0x01000005, kOther, kOther, 0x01, 45000.9));  // 5 another TAN, ends later
    f.file.add(trip(0x01000006, kHere, kOther, 0x01, 45000.5));   // 6 closed, links back to 5
    f.file[1].next = 2 * kRec;
    f.file[3].next = 4 * kRec;
    f.file[6].prev = 5 * kRec;
    f.write();
    QZPanelScan scan(f.local(), [] { return view({std::int32_t(kHere), -1}); });
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{1, 6}));
    EXPECT_EQ(listed(scan, 1), (std::vector<std::uint32_t>{3}));
}

TEST(PanelScan, TheFirstRecordOfTheFileIsNeverListed) {
    // Own offset 0 stands for "no record" in the links and slots, so the file's first record,
    // though ours and arrived, stays out of both lists; the next one of the same kind comes in.
    TempDir tmp;
    TransportFileBuilder file;
    file.add(trip(0x01000001, kHere, kHere, 0x05));
    file.add(trip(0x01000002, kHere, kHere, 0x05));
    ASSERT_TRUE(file.write(tmp.file(QStringLiteral("JobHist20_copy.qzw"))));
    QZPanelScan scan(tmp.path(), [] { return view({std::int32_t(kHere), -1}); });
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(listed(scan, 1), (std::vector<std::uint32_t>{1}));
}

TEST(PanelScan, TransportBetweenTwoOwnDestinationsIsInBothLists) {
    Fixture f;
    f.file.add(trip(0x01000001, kHere, kOther + 1, 0x00));
    f.write();
    QZPanelScan scan(f.local(), [] { return view({std::int32_t(kOther + 1), std::int32_t(kHere), -1}); });
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(listed(scan, 1), (std::vector<std::uint32_t>{1}));

    QZPanelScan none(f.local(), [] { return view({-1}); });
    none.pass();
    EXPECT_EQ(none.count(0), 0);
    EXPECT_EQ(none.count(1), 0);
    EXPECT_EQ(none.nextoffset(), 1 * kRec);  // from the last record on
}

TEST(PanelScan, FullListsKeepTheNewest1024AndTheNextPassStartsAtTheOldest) {
    Fixture f;
    for (std::uint32_t i = 0; i < 1100; ++i) f.file.add(trip(0x01000000 + i + 1, kHere, kOther, 0x31));
    f.write();
    QZPanelScan scan(f.local(), [] { return view({std::int32_t(kHere), -1}); });
    scan.pass();
    ASSERT_EQ(scan.count(0), 1024);
    EXPECT_EQ(scan.count(1), 0);
    transport r;
    ASSERT_TRUE(scan.entry(r, 0, 0));
    EXPECT_EQ(r.offset, 1100 * kRec);
    ASSERT_TRUE(scan.entry(r, 1023, 0));
    EXPECT_EQ(r.offset, 77 * kRec);
    EXPECT_FALSE(scan.entry(r, 1024, 0));
    EXPECT_FALSE(scan.entry(r, -1, 0));
    EXPECT_EQ(scan.nextoffset(), 77 * kRec);
    // The next pass reads from there and finds the same 1,024.
    scan.pass();
    EXPECT_EQ(scan.count(0), 1024);
    ASSERT_TRUE(scan.entry(r, 1023, 0));
    EXPECT_EQ(r.offset, 77 * kRec);
}

TEST(PanelScan, SlotsAndStartOffset) {
    QZPanelScan scan(QString(), {});
    transport r;
    EXPECT_FALSE(scan.entry(r, 0, 0));
    EXPECT_EQ(scan.startoffset(5000), 5000u);  // both lists empty: the last record read
    transport empty{};
    scan.push(empty, 1);
    EXPECT_EQ(scan.count(0), 1);
    EXPECT_FALSE(scan.entry(r, 0, 0));  // own offset 0 and error code 0: an empty slot
    transport err{};
    err.result = 3;
    scan.push(err, 1);
    EXPECT_TRUE(scan.entry(r, 0, 0));
    EXPECT_EQ(scan.startoffset(5000), 0u);
    transport a{};
    a.offset = 700;
    scan.push(a, 2);
    EXPECT_EQ(scan.startoffset(600), 0u);
}

TEST(PanelScan, ReorderPutsTheGroupsAtTheNewestEnd) {
    // Oldest first; the groups: 0 error -2 (not cancelled or confirmed), 1 open, 2 not arrived,
    // cancelled or confirmed and of a status other than 16, 3 not confirmed at all.
    struct Rec {
        char name;
        std::int16_t result;
        std::uint16_t flags;
        std::uint8_t status;
    };
    const Rec recs[] = {
        {'a', -1, 0x31, 1},   // closed, arrived, confirmed: no group
        {'b', -2, 0x01, 1},   // group 0
        {'c', -1, 0x00, 1},   // group 1
        {'d', -1, 0x01, 1},   // group 2
        {'e', -1, 0x01, 16},  // status 16: group 3
        {'f', -1, 0x31, 1},   // none
        {'g', -1, 0x00, 1},   // group 1
        {'h', -2, 0x09, 1},   // cancelled: error -2 does not count, group 3 (no 0x10, 0x20)
    };
    QZPanelScan scan(QString(), {});
    for (std::size_t i = 0; i < std::size(recs); ++i) {
        transport t{};
        t.offset = std::uint32_t(i + 1) * kRec;
        t.tan = std::uint32_t(recs[i].name);
        t.result = recs[i].result;
        t.flags = recs[i].flags;
        t.fahrttyp = recs[i].status;
        scan.push(t, 1);
    }
    scan.reorder();
    std::string order;
    for (int k = scan.count(0) - 1; k >= 0; --k) {
        transport r;
        ASSERT_TRUE(scan.entry(r, k, 0));
        order += char(r.tan);
    }
    // Newest end: group 0 (b), group 1 newest first (g, c), group 2 (d), group 3 (h, e), then the
    // rest in their order (a, f).
    EXPECT_EQ(order, "afehdcgb");
}

TEST(PanelScan, ReorderWrapsAroundTheSlots) {
    QZPanelScan scan(QString(), {});
    for (std::uint32_t i = 0; i < 1030; ++i) {
        transport t{};
        t.offset = (i + 1) * kRec;
        t.result = -1;
        // Two open ones, one on each side of the wrap (slot 10 and slot 1).
        t.flags = (i == 10 || i == 1025) ? 0x00 : 0x31;
        scan.push(t, 1);
    }
    scan.reorder();
    EXPECT_EQ(scan.count(0), 1024);
    const std::uint32_t expected[][2] = {{0, 1026}, {1, 11}, {2, 1030}, {3, 1029}, {1023, 7}};
    for (const auto& e : expected) {
        transport r;
        ASSERT_TRUE(scan.entry(r, int(e[0]), 0));
        EXPECT_EQ(r.offset, e[1] * kRec) << e[0];
    }
}

TEST(PanelScan, AutoConfirmKeepsOldEntriesInPlace) {
    clock::setNow(45010.0);
    QZPanelScan scan(QString(), {});
    paneloptions v = view({1, -1});
    v.autoconfirm = true;
    v.autoconfirmtime = 48;
    scan.setoptions(v);
    const double ends[] = {45009.5, 45007.0, 45009.9};  // the middle one ended 72 hours ago
    for (std::uint32_t i = 0; i < 3; ++i) {
        transport t{};
        t.offset = (i + 1) * kRec;
        t.result = -1;
        t.flags = i == 2 ? 0x31 : 0x00;
        t.lasttime = ends[i];
        scan.push(t, 1);
    }
    scan.reorder();
    std::vector<std::uint32_t> order;
    for (int k = 2; k >= 0; --k) {
        transport r;
        ASSERT_TRUE(scan.entry(r, k, 0));
        order.push_back(r.offset / kRec);
    }
    // The old open entry stays; the newer open one still moves past the confirmed one.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 3, 1}));
    clock::setNow(std::nullopt);
}

namespace {

struct Live : Fixture {
    QString data;
    Live() : data(tmp.mkdir(QStringLiteral("data"))) {}
    void writelive(const TransportFileBuilder& b) { ASSERT_TRUE(b.write(data + QStringLiteral("JobHist20.qzw"))); }
    std::vector<transport> readlive() const {
        return kavlo::testing::readTransportFile(data + QStringLiteral("JobHist20.qzw"));
    }
};

}  // namespace

TEST(PanelScan, ConfirmAllSetsOnlyTheFlagOfTheSameTransport) {
    struct Case {
        std::uint16_t mask;
        bool arrivedConfirmed;
    } cases[] = {{0x20, true}, {0x24, false}};
    for (const auto& c : cases) {
        Live f;
        f.file.add(trip(0x01000001, kHere, kOther, 0x01));  // 1: closed, sent
        f.file.add(trip(0x01000002, kOther, kHere, 0x05));  // 2: arrived
        f.file.add(trip(0x01000003, kHere, kOther, 0x21));  // 3: confirmed already
        f.file.add(trip(0x01000004, kHere, kOther, 0x00));  // 4: open; the live file holds another TAN
        f.write();
        TransportFileBuilder live = f.file;
        live[1].result = 77;  // rewritten by the control centre after the copy was taken
        live[4].tan = 0x01000044;
        f.writelive(live);
        QZPanelScan scan(f.local(), [&f] { return view({std::int32_t(kHere), -1}, f.data); });
        std::vector<QString> boxes;
        scan.setmessagetarget([&boxes](const QString& t) { boxes.push_back(t); });
        scan.requestconfirm(c.mask);
        // The boxes are shown by the main thread: the pass runs in a worker here.
        std::thread worker([&scan] { scan.pass(); });
        QElapsedTimer t;
        t.start();
        while (boxes.size() < 2 && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        EXPECT_EQ(boxes, (std::vector<QString>{QStringLiteral("Shift+F11 Start!"), QStringLiteral("Shift+F11 Done!")}));
        EXPECT_EQ(scan.confirmmask(), 0);

        const std::vector<transport> after = f.readlive();
        ASSERT_EQ(after.size(), 5u);
        EXPECT_EQ(after[1].flags, 0x11);
        EXPECT_EQ(after[1].result, 77);  // the rewrite stays
        EXPECT_EQ(after[2].flags, c.arrivedConfirmed ? 0x15 : 0x05) << c.mask;
        EXPECT_EQ(after[3].flags, 0x21);
        EXPECT_EQ(after[4].flags, 0x00);  // another transport there: left alone
        for (std::size_t i = 0; i < after.size(); ++i) {
            transport want = live[i];
            want.flags = after[i].flags;
            EXPECT_EQ(std::memcmp(&want, &after[i], sizeof want), 0) << i;
        }
        // The list entries carry the flag at once.
        transport r;
        bool seen = false;
        for (int k = 0; k < scan.count(0); ++k)
            if (scan.entry(r, k, 0) && r.offset == 1 * kRec) seen = (r.flags & 0x10) != 0;
        EXPECT_TRUE(seen);

        // The copy gets the flag as well (the history copy leaves closed records alone), so the
        // next pass still lists the transport as confirmed.
        const std::vector<transport> copy =
            kavlo::testing::readTransportFile(f.tmp.file(QStringLiteral("JobHist20_copy.qzw")));
        ASSERT_EQ(copy.size(), 5u);
        EXPECT_EQ(copy[1].flags, 0x11);
        EXPECT_EQ(copy[1].result, f.file[1].result);  // only the flags word is written
        EXPECT_EQ(copy[2].flags, c.arrivedConfirmed ? 0x15 : 0x05);
        EXPECT_EQ(copy[4].flags, 0x00);
        scan.pass();
        seen = false;
        for (int k = 0; k < scan.count(0); ++k)
            if (scan.entry(r, k, 0) && r.offset == 1 * kRec) seen = (r.flags & 0x10) != 0;
        EXPECT_TRUE(seen);
    }
}

TEST(PanelScan, ThreadHandsOverAndStopsWhileABoxWaits) {
    Live f;
    f.file.add(trip(0x01000001, kHere, kOther, 0x01));
    f.write();
    f.writelive(f.file);
    auto scan = std::make_unique<QZPanelScan>(f.local(), [&f] { return view({std::int32_t(kHere), -1}, f.data); });
    bool boxshown = false;
    // A box nobody closes: the main thread is busy elsewhere.
    scan->setmessagetarget([&boxshown](const QString&) { boxshown = true; });
    ASSERT_TRUE(scan->resume());
    QElapsedTimer t;
    t.start();
    while (!scan->ready() && t.elapsed() < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(scan->ready());
    EXPECT_EQ(scan->count(0), 1);
    scan->requestconfirm(0x20);
    scan->release();
    // The next pass asks for the start box and waits; the box is never processed.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(scan->ready());
    t.restart();
    scan->stop();
    EXPECT_TRUE(scan->finished());
    EXPECT_LT(t.elapsed(), 30000);  // not held by the box; only a hang could take this long
    scan.reset();
    QCoreApplication::processEvents();  // the queued box died with the thread's relay
    EXPECT_FALSE(boxshown);
}

TEST(PanelScan, ArrivedChainWithADamagedOffsetFieldEnds) {
    // Record 2's own offset field reads 0 and its link points at itself: a walk comparing links
    // with the offset field would read record 2 for ever.
    Fixture f;
    f.file.add(trip(0x01000005, kOther, kHere, 0x05, 45000.4));  // 1 arrived
    f.file.add(trip(0x01000005, kOther, kHere, 0x01, 45000.5));  // 2
    f.file[2].offset = 0;
    f.file[2].next = 2 * kRec;
    f.write();
    QZPanelScan scan(f.local(), [] { return view({std::int32_t(kHere), -1}); });
    scan.pass();
    EXPECT_EQ(listed(scan, 1), (std::vector<std::uint32_t>{1}));
}

namespace {

// The copy changed in place, record by record, as the history copy thread changes it.
struct CopyInPlace {
    QString path;
    std::vector<transport> recs;
    void put(std::size_t i) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(qint64(i) * kRec));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(&recs[i]), kRec), qint64(kRec));
    }
    std::size_t add(transport t) {
        t.offset = std::uint32_t(recs.size()) * kRec;
        t.prev = t.offset;
        t.next = 0;
        recs.push_back(t);
        put(recs.size() - 1);
        return recs.size() - 1;
    }
    void link(std::size_t a, std::size_t b) {
        recs[a].next = recs[b].offset;
        recs[b].prev = recs[a].offset;
        put(a);
        put(b);
    }
};

// Every entry of a list, newest first, as the main form takes them.
std::vector<std::pair<std::uint32_t, std::uint16_t>> entries(const QZPanelScan& scan, int list) {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    transport r;
    for (int k = 0; k < scan.count(list); ++k)
        if (scan.entry(r, k, list)) out.emplace_back(r.offset / kRec, r.flags);
    return out;
}

}  // namespace

TEST(PanelScan, ADamagedOffsetFieldOfTheLastRecordDoesNotStopTheListing) {
    // Two records of other stations, the second with a wrecked own-offset field: the next pass
    // starts where that record lies, so a transport appended later is listed.
    TempDir tmp;
    CopyInPlace copy{tmp.file(QStringLiteral("JobHist20_copy.qzw")), {}};
    copy.add(trip(0x01000001, kOther, kOther));
    copy.add(trip(0x01000002, kOther, kOther));
    copy.recs[1].offset = 0x7FFFFF00;  // bytes 00 FF FF 7F
    copy.put(1);
    QZPanelScan scan(tmp.path(), [] { return view({std::int32_t(kHere), -1}); });
    scan.pass();
    EXPECT_EQ(scan.count(0), 0);
    EXPECT_EQ(scan.nextoffset(), 1 * kRec);
    EXPECT_EQ(copy.add(trip(0x01000003, kHere, kOther, 0x00)), 2u);  // at offset 216
    scan.pass();
    EXPECT_EQ(listed(scan, 0), (std::vector<std::uint32_t>{2}));
}

TEST(PanelScan, PassesThatReadOnlyWhatChangedListWhatAWholeReadLists) {
    // One open transport listed all along (the next passes start at it), a full arrived list, and
    // changes in place between the passes; after each, a scan that reads the whole copy afresh
    // must list the same records with the same flags in the same order.
    TempDir tmp;
    CopyInPlace copy{tmp.file(QStringLiteral("JobHist20_copy.qzw")), {}};
    const auto dests = [] { return view({std::int32_t(kHere), -1}); };
    copy.add(trip(0x01000999, kOther, kOther));
    copy.add(trip(0x01000001, kHere, kOther, 0x00));  // the old open one
    std::vector<std::size_t> arrivals;
    for (std::uint32_t i = 0; i < 1100; ++i)
        arrivals.push_back(copy.add(trip(0x02000000 + i, kOther, kHere, 0x05, 45000.0 + i * 1e-5)));
    const std::size_t elsewhere = copy.add(trip(0x01000002, kOther, kOther, 0x00));  // open, not ours yet
    const std::size_t a = copy.add(trip(0x01000003, kHere, kOther, 0x01, 45000.6));
    const std::size_t b = copy.add(trip(0x01000003, kHere, kOther, 0x00, 45000.7));
    copy.link(a, b);  // a waits for its open successor

    QZPanelScan scan(tmp.path(), dests);
    const auto same = [&](const char* step) {
        scan.pass();
        QZPanelScan whole(tmp.path(), dests);
        whole.pass();
        for (int list = 0; list < 2; ++list)
            EXPECT_EQ(entries(scan, list), entries(whole, list)) << step << ", list " << list;
        EXPECT_EQ(scan.nextoffset(), 1 * kRec) << step;
    };
    same("start");
    EXPECT_EQ(scan.count(1), 1024);
    same("nothing changed");

    for (std::uint32_t i = 0; i < 5; ++i) arrivals.push_back(copy.add(trip(0x02100000 + i, kOther, kHere, 0x05)));
    same("new arrivals");

    copy.recs[elsewhere].dest2 = kHere;
    copy.put(elsewhere);
    same("an open transport rerouted to the station");

    copy.recs[b].flags = 0x01;
    copy.recs[b].lasttime = 45000.5;  // before a's end: a is the one shown now
    copy.put(b);
    same("the successor closes earlier");

    // Ten arrivals confirmed by later records of their chains, which are not the station's: the
    // full list takes older arrivals back.
    for (std::size_t k = arrivals.size() - 10; k < arrivals.size(); ++k) {
        transport later = copy.recs[arrivals[k]];
        later.origin = later.dest1 = later.dest2 = later.dest3 = kOther;
        later.flags = 0x11;
        copy.link(arrivals[k], copy.add(later));
    }
    same("confirmed arrivals");
    EXPECT_EQ(scan.count(1), 1024);

    copy.recs[1].flags = 0x01;
    copy.put(1);
    same("the old one closes");
}
