// Transport store: appends with TAN chains, rewrites, reads by mode, TAN index, highest TAN per
// group, and the conversion of transport data messages.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <thread>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::testing::FdatFields;
using kavlo::testing::sampleTransport;
using kavlo::testing::TempDir;
using kavlo::testing::TransportFileBuilder;

namespace {

using Clock = std::chrono::steady_clock;

// Offsets in the file are multiples of this record size of 108 bytes, so 3 * R is the start of the
// fourth record.
constexpr std::uint32_t R = TQZ3xFahrt::RecordSize;

// The group is the top byte and the counter the lower 24 bits: group 3 with counter 0x105 gives
// 0x03000105. A counter above 0xFFFFFF would spill into the group.
std::uint32_t tanOf(std::uint8_t group, std::uint32_t counter) {
    return (std::uint32_t(group) << 24) | counter;
}

std::vector<transport> recordsIn(const QByteArray& bytes) {
    // The division drops an incomplete record at the end: 148 bytes give one record. Tests that
    // care about a tail have to look at the file size as well.
    std::vector<transport> out(std::size_t(bytes.size()) / R);
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * R);
    return out;
}

// Comparing bytes also covers records whose times are NaN, which would never be equal when
// compared as numbers.
bool sameBytes(const transport& a, const transport& b) {
    return std::memcmp(&a, &b, R) == 0;
}

std::string describe(const transport& t) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "offset %u tan %08x prev %u next %u result %d flags %04x", t.offset, t.tan,
                  t.prev, t.next, t.result, t.flags);
    return buf;
}

void expectFileIs(const QString& path, const TransportFileBuilder& want) {
    // The file is opened afresh, so the comparison sees what has reached the file and not what a
    // store may still hold in memory.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto got = recordsIn(f.readAll());
    // An ASSERT leaves only this helper, not the calling test. It keeps the loop below from
    // indexing past the shorter of the two lists.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(sameBytes(got[i], want[i]))
            << "record " << i << ": " << describe(got[i]) << " wanted " << describe(want[i]);
    }
}

// --- appends and TAN chains ---

struct ChainCase {
    // The name becomes part of the test's name, so it has to be unique within its list and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::uint32_t> tans;
};

class FahrtChains : public ::testing::TestWithParam<ChainCase> {};

// Every append must give the same file as a model that links each record to its TAN's previous one.
TEST_P(FahrtChains, appendsLinkEachTanIntoOneChain) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    TQZ3xFahrt store;
    store.init(path);
    TransportFileBuilder model;
    // Each TAN forms its own chain, and the first record of a chain has its own offset as prev. In
    // the interleaved case the records of 0x05000001 lie at 0, 2R and 4R with prev 0, 0 and 2R,
    // and those of 0x06000002 lie at R and 3R, both with prev R.
    for (std::size_t i = 0; i < GetParam().tans.size(); ++i) {
        transport rec = sampleTransport(GetParam().tans[i], std::uint32_t(i));
        rec.prev = 0xDEADBEEF;  // must be set by the store
        ASSERT_EQ(store.writefahrt(rec), 0);
        const transport& want = model.add(sampleTransport(GetParam().tans[i], std::uint32_t(i)));
        // writefahrt fills offset and prev in the caller's record. The unary plus hands EXPECT_EQ
        // a promoted copy instead of a reference to the field, and one-byte fields then print as
        // numbers.
        EXPECT_EQ(+rec.offset, +want.offset);
        EXPECT_EQ(+rec.prev, +want.prev);
        // After each append the index names the newest record of the TAN, which is where the next
        // append takes its prev from.
        EXPECT_EQ(store.getTANindex(+rec.tan), +rec.offset);
    }
    // The returned fields show only the new record. The whole file also shows the next field that
    // each append wrote into the record before it.
    expectFileIs(path, model);
}

// The case with equal counters in two groups shows that chains go by the full 32-bit TAN:
// 0x05000007 and 0x06000007 must not be linked.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FahrtChains,
    ::testing::Values(ChainCase{"single", {0x05000001}},
                      ChainCase{"oneTanThreeRecords", {0x05000001, 0x05000001, 0x05000001}},
                      ChainCase{"interleaved", {0x05000001, 0x06000002, 0x05000001, 0x06000002, 0x05000001}},
                      ChainCase{"sameCounterOtherGroup", {0x05000007, 0x06000007, 0x05000007}},
                      ChainCase{"newTanBetween", {0x01000001, 0x01000002, 0x01000003, 0x01000001}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fahrt, tanZeroBecomesTheOwnOffsetAndStartsItsOwnChain) {
    TempDir dir;
    TQZ3xFahrt store;
    store.init(dir.file(QStringLiteral("t.qzw")));
    // A record with TAN 0 receives its own offset as TAN. For the first record in a file that is
    // again 0, so the second one must not be taken for its successor.
    transport first = sampleTransport(0);
    transport second = sampleTransport(0);
    transport big = sampleTransport(0);
    ASSERT_EQ(store.writefahrt(first), 0);
    ASSERT_EQ(store.writefahrt(second), 0);
    EXPECT_EQ(+first.tan, 0u);
    EXPECT_EQ(+first.prev, 0u);
    EXPECT_EQ(+second.tan, R);
    EXPECT_EQ(+second.prev, R);  // not linked to the record of TAN 0
    EXPECT_EQ(store.writefahrt(big), 0);
    EXPECT_EQ(+big.tan, 2 * R);

    transport back;
    ASSERT_EQ(store.readfahrt(back, 0), 0);
    // next stays 0 as long as no later record continues the chain, and the two appends after it
    // left this record alone.
    EXPECT_EQ(+back.next, 0u);
}

TEST(Fahrt, emptyIndexKnowsNoTanNotEvenZero) {
    TQZ3xFahrt store;
    // Slots that were never filled must not count as entries for TAN 0, although a zeroed slot
    // would look just like one.
    for (std::uint32_t tan : {0u, 1u, 0x05000001u}) EXPECT_EQ(store.getTANindex(tan), TQZ3xFahrt::NotIndexed);
    // searchTANindex looks up and stores in one step. A new TAN returns the offset just given,
    // which makes a chain's first record point to itself; a known TAN returns its former offset
    // and keeps the new one. So 324 goes in while 216 comes out.
    EXPECT_EQ(store.searchTANindex(0, 216), 216u);
    EXPECT_EQ(store.getTANindex(0), 216u);
    EXPECT_EQ(store.searchTANindex(0, 324), 216u);
    EXPECT_EQ(store.getTANindex(0), 324u);
}

TEST(Fahrt, indexRingDropsTheOldestTanAfter1024Others) {
    TQZ3xFahrt store;
    store.searchTANindex(0x01000000, 0);
    store.searchTANindex(0x01000001, 108);
    // With the two TANs above these make 1,025 entries for 1,024 slots. The last one takes slot 0
    // and pushes out 0x01000000, while 0x01000001 in slot 1 stays.
    for (std::uint32_t i = 0; i < 1023; ++i) store.searchTANindex(0x02000000 + i, 1000 + i);
    EXPECT_EQ(store.getTANindex(0x01000000), TQZ3xFahrt::NotIndexed);  // overwritten by the 1,024th
    EXPECT_EQ(store.getTANindex(0x01000001), 108u);
    EXPECT_EQ(store.getTANindex(0x02000000 + 1022), 2022u);
    // Coming back, the dropped TAN is new again.
    EXPECT_EQ(store.searchTANindex(0x01000000, 5000), 5000u);
    // The returning TAN took the next slot in turn, slot 1, and so pushed out 0x01000001.
    EXPECT_EQ(store.getTANindex(0x01000001), TQZ3xFahrt::NotIndexed);
}

// The index against the plain ring of 1,024 slots it stands for: the same answers whatever order
// TANs come in, also while failed appends take their entries back.
TEST(Fahrt, indexAnswersAsThePlainRingOfSlots) {
    // A reference model that searches slot by slot. Entries leave in the order in which they first
    // came in; using one again does not make it younger.
    struct Ring {
        std::uint32_t tan[1024] = {}, offset[1024] = {};
        int insert = 0, used = 0;
        std::uint32_t search(std::uint32_t t, std::uint32_t o) {
            // The search ends at used, so the zeros in slots not yet filled are never taken for
            // TAN 0.
            for (int i = 0; i < used; ++i)
                if (tan[i] == t) {
                    const std::uint32_t old = offset[i];
                    // A known TAN keeps its slot and gets only a new offset. Moving the insert
                    // position here as well would change which TAN drops out later.
                    offset[i] = o;
                    return old;
                }
            tan[insert] = t;
            offset[insert] = o;
            insert = (insert + 1) % 1024;
            if (used < 1024) ++used;
            return o;
        }
        std::uint32_t get(std::uint32_t t) const {
            for (int i = 0; i < used; ++i)
                if (tan[i] == t) return offset[i];
            return TQZ3xFahrt::NotIndexed;
        }
    } ring;
    TQZ3xFahrt store;
    // The sequence comes from a fixed start value, so a failure at a given step comes back on
    // every run.
    std::uint32_t x = 12345;
    for (std::uint32_t step = 0; step < 60000; ++step) {
        x = x * 1103515245u + 12345u;
        // Mostly a working set of recent TANs, now and then one from far away (and TAN 0).
        const std::uint32_t tan = (x >> 8) % 10 == 0 ? (x >> 4) % 5000 : (step / 4 + (x >> 12) % 900);
        // The store and the model get the same TAN and offset once per step. Any difference in
        // what they keep or drop shows here or in the lookup below.
        ASSERT_EQ(store.searchTANindex(tan, step), ring.search(tan, step)) << step;
        // Lookups run over 0 to 4999, whether the TAN is present or not, so both the found and the
        // missing answer are compared.
        const std::uint32_t probe = (x >> 16) % 5000;
        ASSERT_EQ(store.getTANindex(probe), ring.get(probe)) << step;
    }
}

// The ring against a plain list of its 1,024 slots, over a long run of TANs that come back, drop
// out and come back again (close TANs and far ones, so that lookups collide and chains move).
TEST(Fahrt, indexRingAnswersAsAPlainListOfItsSlots) {
    TQZ3xFahrt store;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;  // tan, offset
    std::size_t insert = 0;
    // Does in the list what searchTANindex does in the store: a known TAN swaps its offset and
    // returns the old one, a new one is appended or replaces the oldest.
    const auto enter = [&](std::uint32_t tan, std::uint32_t offset) {
        for (auto& [t, o] : slots)
            if (t == tan) return std::exchange(o, offset);
        if (slots.size() < TQZ3xFahrt::IndexSize)
            slots.emplace_back(tan, offset);
        else
            slots[insert] = {tan, offset};
        // The position also advances while the list is still growing. After 1,024 entries it is
        // back at 0, which is then the oldest entry.
        insert = (insert + 1) % TQZ3xFahrt::IndexSize;
        return offset;
    };
    const auto lookup = [&](std::uint32_t tan) {
        for (const auto& [t, o] : slots)
            if (t == tan) return o;
        return TQZ3xFahrt::NotIndexed;
    };
    // mt19937 is fully specified by the standard, so this seed gives the same run on every
    // platform.
    std::mt19937 rng(7);
    for (std::uint32_t i = 1; i <= 60000; ++i) {
        const std::uint32_t r = rng();
        // One draw in three gives an arbitrary 32-bit TAN. The others pick one of 1,500 multiples
        // of 4096, more than the 1,024 slots can hold, so these keep dropping out and coming back.
        const std::uint32_t tan = r % 3 == 0 ? r : (r >> 8) % 1500 * 4096;
        ASSERT_EQ(store.searchTANindex(tan, i), enter(tan, i)) << i;
        // The full comparison costs 1,500 lookups, each a scan of the list, so it runs only after
        // every 97th entry.
        if (i % 97 == 0) {
            for (std::uint32_t k = 0; k < 1500; ++k) ASSERT_EQ(store.getTANindex(k * 4096), lookup(k * 4096)) << i;
        }
    }
}

// Records read at once are the bytes at their positions, whole records only; mode 3 goes on after.
TEST(Fahrt, readManyAtOnce) {
    TempDir tmp;
    TransportFileBuilder b;
    for (std::uint32_t i = 0; i < 5; ++i) b.add(sampleTransport(0x01000001 + i, i));
    // These 30 bytes are less than a record. They follow the fifth record and must not be counted
    // by any of the reads below.
    b.appendRaw(QByteArray(30, '\x01'));
    const QString path = tmp.file(QStringLiteral("h.qzw"));
    ASSERT_TRUE(b.write(path));
    TQZ3xFahrt store;
    store.init(path);
    transport got[8];
    // Reading starts at the second record. There is room for 8, but only 4 whole records remain,
    // and the return value is the number read.
    ASSERT_EQ(store.readfahrts(got, 8, 108), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&got[i], &b[std::size_t(i + 1)], 108), 0) << i;
    // This shorter read ends at 3 * 108, so mode 3 then has to deliver record 3. Going on from the
    // longer read would have met the tail instead.
    ASSERT_EQ(store.readfahrts(got, 2, 108), 2);
    transport next{};
    ASSERT_EQ(store.readfahrt(next, 3), 0);
    EXPECT_EQ(std::memcmp(&next, &b[3], 108), 0);
    // Only the 30 loose bytes start here, which gives 0 records. A file that cannot be opened
    // gives -1, so the two can be told apart.
    EXPECT_EQ(store.readfahrts(got, 8, 5 * 108), 0);
    TQZ3xFahrt none;
    none.init(tmp.file(QStringLiteral("none.qzw")));
    EXPECT_EQ(none.readfahrts(got, 8, 0), -1);
}

TEST(Fahrt, initRebuildsIndexAndHighestTanFromTheFile) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    TransportFileBuilder model;
    // TAN 0x100 of group 3 comes twice, at 0 and at 3R, with the higher counter 0x105 in between.
    // The newest record decides the index, but the largest counter decides the group's highest
    // TAN.
    model.add(tanOf(3, 0x100));
    model.add(tanOf(3, 0x105));
    model.add(tanOf(12, 0x50));
    model.add(tanOf(3, 0x100));
    ASSERT_TRUE(model.write(path));

    TQZ3xFahrt store;
    store.init(path);
    EXPECT_EQ(store.getTANindex(tanOf(3, 0x100)), 3 * R);
    EXPECT_EQ(store.getTANindex(tanOf(12, 0x50)), 2 * R);
    EXPECT_EQ(store.getmaxTAN(3), 0x105u);
    // Group 12 is kept in slot 10, since groups from 10 up share one slot for each ten.
    EXPECT_EQ(store.getmaxTAN(10), 0x50u);
    // The scan runs until it reaches the end of the file, and 2 is the code for that end.
    EXPECT_EQ(store.initTANindex(), 2);

    transport rec = sampleTransport(tanOf(3, 0x100), 99);
    // This append takes its back link from the index that init rebuilt, so the comparison would
    // fail if the index named the older record at 0.
    ASSERT_EQ(store.writefahrt(rec), 0);
    model.add(sampleTransport(tanOf(3, 0x100), 99));
    expectFileIs(path, model);
}

TEST(Fahrt, bytesThatAreNoTransport) {
    // Starts from a valid record and changes one thing, so the answer can depend on that change
    // alone. The lambdas passed in capture nothing, which lets them convert to a plain function
    // pointer.
    const auto with = [](void (*change)(transport&)) {
        transport t = sampleTransport(tanOf(1, 1));
        change(t);
        return t;
    };
    transport zeros, ones;
    std::memset(&zeros, 0, R);
    std::memset(&ones, 0xFF, R);
    struct Case {
        const char* what;
        transport rec;
        bool noTransport;
    };
    // A time counts as a date from 2.0, included, up to 2958466.0, excluded. Each case moves one
    // or more of the three times across a bound; one time out of range is enough to make the
    // record no transport.
    const Case cases[] = {
        {"a transport", sampleTransport(tanOf(1, 1)), false},
        {"all bytes 0", zeros, true},
        {"all bytes 0xFF", ones, true},
        {"start time not a number", with([](transport& t) { t.starttime = std::nan(""); }), true},
        {"registration time 0", with([](transport& t) { t.regtime = 0.0; }), true},
        {"registration 1899-12-31", with([](transport& t) { t.regtime = 1.0; }), true},
        {"latest time 10000-01-01", with([](transport& t) { t.lasttime = 2958466.0; }), true},
        {"1900-01-01 is a date", with([](transport& t) { t.starttime = t.regtime = 2.0; }), false},
        {"9999-12-31 23:00 is a date", with([](transport& t) { t.lasttime = 2958465.0 + 23.0 / 24; }), false},
        {"all 0 but the own offset", with([](transport& t) {
             // With all times 0 a matching offset does not help: the check looks at the times and
             // not at the record's place.
             std::memset(&t, 0, R);
             t.offset = 5 * R;
         }), true},
        {"just before 1900-01-01", with([](transport& t) { t.regtime = std::nextafter(2.0, 0.0); }), true},
        {"last moment before 10000-01-01", with([](transport& t) { t.lasttime = std::nextafter(2958466.0, 0.0); }), false},
        {"negative time", with([](transport& t) { t.starttime = -3.0; }), true},
        {"negative zero", with([](transport& t) { t.regtime = -0.0; }), true},
        {"infinity", with([](transport& t) { t.lasttime = HUGE_VAL; }), true},
        {"minus infinity", with([](transport& t) { t.starttime = -HUGE_VAL; }), true},
        {"negative NaN", with([](transport& t) { t.lasttime = -std::nan(""); }), true},
        {"smallest denormal", with([](transport& t) { t.starttime = std::nextafter(0.0, 1.0); }), true},
        {"largest double", with([](transport& t) { t.regtime = DBL_MAX; }), true},
    };
    for (const Case& c : cases) EXPECT_EQ(TQZ3xFahrt::plainlyNoTransport(c.rec), c.noTransport) << c.what;

    // Any time in any of the three places answers as the two comparisons of a date.
    const double times[] = {-HUGE_VAL, -1e300, -2.0, -0.0, 0.0, 1e-310, 1.0, 1.9999999999999998, 2.0,
                            45000.5, 2958465.9999999995, 2958466.0, 2958466.0000000005, 1e300, HUGE_VAL,
                            std::nan(""), -std::nan("")};
    // The value is copied in as raw bytes at the field's offset, so the sign of a NaN or of a zero
    // is kept.
    for (std::size_t field : {offsetof(transport, starttime), offsetof(transport, regtime), offsetof(transport, lasttime)})
        for (double t : times) {
            transport rec = sampleTransport(tanOf(1, 1));
            std::memcpy(reinterpret_cast<unsigned char*>(&rec) + field, &t, sizeof t);
            // Written as the negation of both comparisons, the expectation is also true for NaN,
            // which fails each of them. The literals next to 2.0 and 2958466.0 are neighbouring
            // doubles, so the bounds are tested to the last bit.
            EXPECT_EQ(TQZ3xFahrt::plainlyNoTransport(rec), !(t >= 2.0 && t < 2958466.0)) << field << " " << t;
        }
}

// Garbage in the file (a fill, bytes that name another place) neither raises a group's highest TAN
// nor enters the index; a record that holds its own place is indexed whatever its times hold.
TEST(Fahrt, indexSkipsRecordsThatAreNoTransport) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.qzw"));
    TransportFileBuilder model;
    model.add(tanOf(1, 0x10));
    transport ones;
    // The TAN of this record is 0xFFFFFFFF, group 255 with the largest counter. If it counted,
    // slot 250 would hold 0xFFFFFF and hardly any later TAN could replace it.
    std::memset(&ones, 0xFF, R);
    model.add(ones, false);
    // The record names offset 7R but lies at 2R, so neither its TAN nor its counter 0x500 may be
    // taken.
    model.add(sampleTransport(tanOf(2, 0x500), 1), false).offset = 7 * R;
    // The times of this record would make it no transport, but it names its own place 3R. It must
    // therefore be indexed, and its counter 0x12 is the highest of group 1.
    transport open = sampleTransport(tanOf(1, 0x12), 1);
    open.lasttime = 0.0;
    open.regtime = std::nan("");
    model.add(open);
    model.add(tanOf(1, 0x11));
    ASSERT_TRUE(model.write(path));

    TQZ3xFahrt store;
    store.init(path);
    EXPECT_EQ(store.getmaxTAN(1), 0x12u);
    EXPECT_EQ(store.getmaxTAN(2), 0u);
    // Slot 250 is where group 255 of the record filled with 0xFF would have landed.
    EXPECT_EQ(store.getmaxTAN(250), 0u);
    EXPECT_EQ(store.getTANindex(tanOf(2, 0x500)), TQZ3xFahrt::NotIndexed);
    EXPECT_EQ(store.getTANindex(0xFFFFFFFF), TQZ3xFahrt::NotIndexed);
    EXPECT_EQ(store.getTANindex(tanOf(1, 0x12)), 3 * R);
    EXPECT_EQ(store.getTANindex(tanOf(1, 0x11)), 4 * R);
}

TEST(Fahrt, initOnAnotherPathWritesThereAndForgetsTheOldFile) {
    TempDir dir;
    const QString a = dir.file(QStringLiteral("a.qzw")), b = dir.file(QStringLiteral("b.qzw"));
    TQZ3xFahrt store;
    store.init(a);
    transport rec = sampleTransport(tanOf(1, 1));
    ASSERT_EQ(store.writefahrt(rec), 0);
    store.init(b);
    EXPECT_EQ(store.getTANindex(tanOf(1, 1)), TQZ3xFahrt::NotIndexed);
    // The record is built anew because the first write stored its offset and prev in it.
    rec = sampleTransport(tanOf(1, 1));
    ASSERT_EQ(store.writefahrt(rec), 0);
    EXPECT_EQ(+rec.offset, 0u);
    // In the new file the TAN starts its chain again, so prev equals its own offset 0.
    EXPECT_EQ(+rec.prev, 0u);
    // One record in each file shows that the second append did not go to the old path.
    EXPECT_EQ(dir.read(QStringLiteral("a.qzw")).size(), qsizetype(R));
    EXPECT_EQ(dir.read(QStringLiteral("b.qzw")).size(), qsizetype(R));
    store.init(b);  // same path: nothing happens, the index stays
    EXPECT_EQ(store.getTANindex(tanOf(1, 1)), 0u);
}

// The back link rewrites the previous record whole: it must start from what the file holds now,
// not from bytes this store read before someone else changed the record.
TEST(Fahrt, backLinkKeepsChangesMadeThroughOtherHandles) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    // Two stores on one file, each with its own handles, as when one part of the program appends
    // and another confirms.
    TQZ3xFahrt scan, confirm;
    scan.init(path);
    transport first = sampleTransport(tanOf(2, 9));
    ASSERT_EQ(scan.writefahrt(first), 0);
    transport seen;
    // This read puts the record, still unchanged, into the hands of scan. Anything it keeps from
    // here is out of date after the edit below.
    ASSERT_EQ(scan.readfahrt(seen, 0), 0);

    confirm.init(path);
    transport changed;
    // The change starts from what confirm itself reads from the file, as editfahrt writes the
    // whole record back.
    ASSERT_EQ(confirm.readfahrt(changed, 2, 0), 0);
    changed.flags |= fahrtflag::ManConfirm;
    changed.result = 4;
    ASSERT_EQ(confirm.editfahrt(changed), 0);

    transport second = sampleTransport(tanOf(2, 9), 1);
    // Appending to the same TAN makes scan write next into record 0, which it last read before the
    // change.
    ASSERT_EQ(scan.writefahrt(second), 0);
    transport now;
    ASSERT_EQ(scan.readfahrt(now, 2, 0), 0);
    // The link from scan and the result and flag from confirm have to be there together. A rewrite
    // from the old bytes would keep the link and lose the other two.
    EXPECT_EQ(+now.next, R);
    EXPECT_EQ(+now.result, 4);
    EXPECT_TRUE(+now.flags & fahrtflag::ManConfirm);
}

TEST(Fahrt, appendOfARecordWhosePreviousCannotBeReadStillAppends) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.qzw"));
    TQZ3xFahrt store;
    store.init(path);
    // Plants an entry for a record that does not exist, so the append finds a previous offset that
    // cannot be read.
    store.searchTANindex(tanOf(4, 4), 50 * R);  // a link past the end of the file
    transport rec = sampleTransport(tanOf(4, 4));
    const auto t0 = Clock::now();
    EXPECT_EQ(store.writefahrt(rec), 0);
    // The store waits for the missing record, at least 50 ms in all, before it goes on without
    // setting the back link.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));
    // The new record still names the offset from the index, although nothing lies there.
    EXPECT_EQ(+rec.prev, 50 * R);
    EXPECT_EQ(dir.read(QStringLiteral("t.qzw")).size(), qsizetype(R));
}

// Runs `body` with the file size limit of this process set to `limit` bytes.
template <class F>
void withFileSizeLimit(rlim_t limit, F body) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the limit raises SIGXFSZ, whose default action ends the process. When it is
    // ignored, the write fails with an error the store can report.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, but could not undo a lower hard limit.
    tight.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The limit covers the whole process, so the body should only do the writes under test. An
    // ASSERT inside it leaves only the body, and the old limit and handler are still restored.
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

// With no room the write fails at its first byte. With 50 bytes, fewer than the 108 of a record,
// part of the record reaches the file before the failure.
struct FailCase {
    const char* name;
    rlim_t room;  // bytes the file may still grow
};

class FahrtFailedWrites : public ::testing::TestWithParam<FailCase> {};

// A failed append is reported, leaves no torn record and no index entry behind; the chain goes on
// from the last record that is really in the file.
TEST_P(FahrtFailedWrites, failedAppendIsReportedAndLeavesFileAndIndexAsBefore) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    TQZ3xFahrt store;
    store.init(path);
    transport a = sampleTransport(tanOf(1, 1)), b = sampleTransport(tanOf(1, 2));
    ASSERT_EQ(store.writefahrt(a), 0);
    ASSERT_EQ(store.writefahrt(b), 0);

    // c continues a TAN that is already in the file, fresh brings a new one. The index has to undo
    // them differently: restore the old offset for the first, remove the entry for the second.
    transport c = sampleTransport(tanOf(1, 1), 5), fresh = sampleTransport(tanOf(1, 3), 6);
    withFileSizeLimit(2 * R + GetParam().room, [&] {
        EXPECT_EQ(store.writefahrt(c), 5);
        EXPECT_EQ(store.writefahrt(fresh), 5);
    });
    // The size is exactly two records even when there was room for 50 more bytes, so the torn part
    // has been cut off again.
    EXPECT_EQ(dir.read(QStringLiteral("JobHist20.qzw")).size(), qsizetype(2 * R));
    // The entry names record 0 again and not 2R, where the failed record would have been.
    EXPECT_EQ(store.getTANindex(tanOf(1, 1)), 0u);
    EXPECT_EQ(store.getTANindex(tanOf(1, 3)), TQZ3xFahrt::NotIndexed);

    transport again = sampleTransport(tanOf(1, 1), 7);
    ASSERT_EQ(store.writefahrt(again), 0);
    // The next append takes the place of the failed one and links to record 0, as if that attempt
    // had never been made.
    EXPECT_EQ(+again.offset, 2 * R);
    EXPECT_EQ(+again.prev, 0u);
    transport head;
    ASSERT_EQ(store.readfahrt(head, 2, 0), 0);
    EXPECT_EQ(+head.next, 2 * R);
}

TEST_P(FahrtFailedWrites, failedRewriteIsReported) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    TQZ3xFahrt store;
    store.init(path);
    transport a = sampleTransport(tanOf(1, 1));
    ASSERT_EQ(store.writefahrt(a), 0);
    transport atEnd = sampleTransport(tanOf(1, 2));
    // The offset equals the file size, so this rewrite has to extend the file. One inside the file
    // would need no room and would not meet the limit.
    atEnd.offset = R;
    withFileSizeLimit(R + GetParam().room, [&] { EXPECT_EQ(store.editfahrt(atEnd), 5); });
}

INSTANTIATE_TEST_SUITE_P(Limits, FahrtFailedWrites,
                         ::testing::Values(FailCase{"noRoom", 0}, FailCase{"tornRecord", 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- rewrites ---

TEST(Fahrt, editfahrtByOffset) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.qzw"));
    TransportFileBuilder model;
    model.add(tanOf(1, 1));
    model.add(tanOf(1, 2));
    ASSERT_TRUE(model.write(path));
    TQZ3xFahrt store;
    store.init(path);

    // Editing works on a copy of the model's record. The model gets the same change only after the
    // store has reported success.
    transport r = model[1];
    r.result = 12;
    EXPECT_EQ(store.editfahrt(r), 0);
    model[1].result = 12;
    expectFileIs(path, model);

    transport atEnd = sampleTransport(tanOf(1, 3));
    atEnd.offset = 2 * R;  // equal to the size: lands at the end
    EXPECT_EQ(store.editfahrt(atEnd), 0);
    model.add(atEnd, false);
    expectFileIs(path, model);

    // An append after a rewrite that extended the file goes behind it.
    transport appended = sampleTransport(tanOf(1, 9));
    // The append must find the present end at 3R. Using an end remembered from before the rewrite
    // would overwrite the record placed at 2R.
    ASSERT_EQ(store.writefahrt(appended), 0);
    EXPECT_EQ(+appended.offset, 3 * R);
    model.add(sampleTransport(tanOf(1, 9)));
    expectFileIs(path, model);

    transport beyond = atEnd;
    // The file is now 4R long. One byte past its end would leave a gap, so the rewrite is refused
    // with 5 and the file stays as it was.
    beyond.offset = 4 * R + 1;
    EXPECT_EQ(store.editfahrt(beyond), 5);
    expectFileIs(path, model);

    TQZ3xFahrt missing;
    missing.init(dir.file(QStringLiteral("none.qzw")));
    // Editing needs an existing file. The code is 3, and none of these calls may create the file,
    // since an empty one would hide that the data is missing.
    EXPECT_EQ(missing.editfahrt(r), 3);
    EXPECT_EQ(missing.openfahrtdbedit(), 3);
    EXPECT_EQ(missing.openfahrtdbread(), 3);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("none.qzw"))));
}

// --- reads ---

struct ReadStep {
    // As the cases use them, 0 reads the first record, 1 the one before the last read, 2 the one
    // at offset, 3 the one after and 4 the last.
    int mode;
    std::uint32_t offset;
    // 0 is a record read, 2 means there is none in that direction or at that place, and 5 is an
    // unknown mode or an incomplete record.
    int result;
    int record;  // index of the record expected (when result is 0)
};

struct ReadCase {
    const char* name;
    // The steps run in order on one store, and the relative modes 1 and 3 go on from wherever the
    // step before them ended.
    std::vector<ReadStep> steps;
};

class FahrtReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FahrtReads, modesOnAFileOfFourRecords) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.qzw"));
    TransportFileBuilder model;
    for (std::uint32_t i = 0; i < 4; ++i) model.add(tanOf(1, i + 1));
    ASSERT_TRUE(model.write(path));
    TQZ3xFahrt store;
    store.init(path);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const ReadStep& s = GetParam().steps[i];
        transport rec;
        // A pattern that no record of the model has makes it visible when a failed read changes
        // the caller's record.
        std::memset(&rec, 0x5A, sizeof rec);
        const transport untouched = rec;
        EXPECT_EQ(store.readfahrt(rec, s.mode, s.offset), s.result) << "step " << i;
        if (s.result == 0) {
            EXPECT_TRUE(sameBytes(rec, model[std::size_t(s.record)]))
                << "step " << i << ": " << describe(rec);
            // After a successful read the store's own copy has to match what the caller was given.
            EXPECT_TRUE(sameBytes(store.lastRead(), rec));
        } else {
            EXPECT_TRUE(sameBytes(rec, untouched)) << "step " << i;
        }
    }
}

// In badModes the unknown mode 7 sits between a read of record 0 and a step forwards that gives
// record 1, so a refused mode does not move the position. The offset 3R + 8 leaves only 100 bytes,
// which counts as an incomplete record (5) and not as the end (2).
INSTANTIATE_TEST_SUITE_P(
    Modes, FahrtReads,
    ::testing::Values(
        ReadCase{"forwards", {{0, 0, 0, 0}, {3, 0, 0, 1}, {3, 0, 0, 2}, {3, 0, 0, 3}, {3, 0, 2, 0}}},
        ReadCase{"backwardsFromTheEnd",
                 {{4, 0, 0, 3}, {1, 0, 0, 2}, {1, 0, 0, 1}, {1, 0, 0, 0}, {1, 0, 2, 0}}},
        ReadCase{"byOffset", {{2, 2 * R, 0, 2}, {3, 0, 0, 3}, {2, 0, 0, 0}, {1, 0, 2, 0}}},
        // init has read the whole file: the last record is the last one read.
        ReadCase{"afterInit", {{3, 0, 2, 0}, {1, 0, 0, 2}, {1, 0, 0, 1}}},
        ReadCase{"badModes", {{5, 0, 5, 0}, {-1, 0, 5, 0}, {0, 0, 0, 0}, {7, 0, 5, 0}, {3, 0, 0, 1}}},
        ReadCase{"midRecordOffsetIsShort", {{2, 3 * R + 8, 5, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fahrt, shortFilesAndTornTails) {
    TempDir dir;
    TQZ3xFahrt store;
    transport rec;

    // One byte less than a record. Asking for the last record gives 2, as there is no whole one,
    // while reading the first meets bytes that are too few and gives 5.
    store.init(dir.write(QStringLiteral("107.qzw"), QByteArray(107, '\x01')));
    EXPECT_EQ(store.readfahrt(rec, 4), 2);
    EXPECT_EQ(store.readfahrt(rec, 0), 5);
    EXPECT_EQ(store.initTANindex(), 5);

    TransportFileBuilder torn;
    torn.add(tanOf(1, 1));
    torn.appendRaw(QByteArray(40, '\x02'));
    const QString tornPath = dir.file(QStringLiteral("torn.qzw"));
    ASSERT_TRUE(torn.write(tornPath));
    store.init(tornPath);
    EXPECT_EQ(store.getTANindex(tanOf(1, 1)), 0u);  // the whole record before the tail counts
    // The scan takes in the whole record and then meets the 40 loose bytes, so it ends with 5 and
    // not with the clean end code 2.
    EXPECT_EQ(store.initTANindex(), 5);
    ASSERT_EQ(store.readfahrt(rec, 0), 0);
    EXPECT_EQ(store.readfahrt(rec, 3), 5);

    store.init(dir.file(QStringLiteral("missing.qzw")));
    // A read on a missing file gives 5, although opening the file for reading reports 3.
    EXPECT_EQ(store.readfahrt(rec, 0), 5);
    EXPECT_EQ(store.initTANindex(), 5);

    const QString empty = dir.write(QStringLiteral("empty.qzw"), QByteArray());
    store.init(empty);
    // An empty file is at its end right away, which is code 2 and no error.
    EXPECT_EQ(store.initTANindex(), 2);
    EXPECT_EQ(store.readfahrt(rec, 0), 2);
    EXPECT_EQ(store.readfahrt(rec, 4), 2);
}

// A crash tore the last record and the server start could not repair the file (a full disk): the
// first append cuts the torn bytes, so it and every later record lie at their own offsets, and the
// TAN's record before it is linked to it.
TEST(Fahrt, appendAfterATornTailLandsOnTheRecordGrid) {
    // The sizes are the smallest tail, one in the middle and the largest that is still no whole
    // record.
    for (const int torn : {1, 50, int(R) - 1}) {
        SCOPED_TRACE(torn);
        TempDir dir;
        TransportFileBuilder b;
        b.add(tanOf(2, 1));
        b.add(tanOf(2, 2));
        b.appendRaw(QByteArray(torn, '\x5A'));
        const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
        ASSERT_TRUE(b.write(path));
        TQZ3xFahrt store;
        store.init(path);
        transport again = sampleTransport(tanOf(2, 1), 3), other = sampleTransport(tanOf(2, 3), 4);
        // The torn bytes start at 2R and the record must replace them. Behind them it would start
        // at 2R + torn, off the grid, and its offset would not match its place.
        ASSERT_EQ(store.writefahrt(again), 0);
        ASSERT_EQ(store.writefahrt(other), 0);
        EXPECT_EQ(+again.offset, 2 * R);
        EXPECT_EQ(+other.offset, 3 * R);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto all = recordsIn(f.readAll());
        // recordsIn drops an incomplete tail, so only the size shows that no loose bytes are left
        // behind the fourth record.
        ASSERT_EQ(f.size(), qint64(4 * R));
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(TQZ3xFahrt::soundAt(all[i], std::int64_t(i * R))) << i;
        // The TAN of record 0 is continued at 2R, so the links in both directions have to agree:
        // next is 2R there and prev is 0 here.
        EXPECT_EQ(+all[0].next, 2 * R);
        EXPECT_EQ(+all[2].prev, 0u);
    }
}

TEST(Fahrt, positionedReadAtTheEndWaitsAndGivesUp) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.qzw"));
    TransportFileBuilder model;
    model.add(tanOf(1, 1));
    ASSERT_TRUE(model.write(path));
    TQZ3xFahrt store;
    store.init(path);
    transport rec;
    // The places are exactly the end, a point well past it and the largest offset that 32 bits can
    // hold. Each has to be taken as past the end and must not wrap round or be read as a negative
    // offset.
    for (std::uint32_t at : {R, 5 * R, 0xFFFFFFFFu}) {
        const auto t0 = Clock::now();
        EXPECT_EQ(store.readfahrt(rec, 2, at), 2) << at;
        // The read does not give up at once but tries for at least 50 ms, which lets it catch a
        // record that is just being written.
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50)) << at;
    }
    // The give-up closed the read handle: the next read starts afresh.
    EXPECT_EQ(store.readfahrt(rec, 3), 0);
    // After the give-up there is no last record to go on from, so mode 3 starts with the first
    // one.
    EXPECT_EQ(+rec.offset, 0u);
}

// A reader waiting for the next record (as the history copy and the viewers do) gets it whole once
// another thread has appended it.
TEST(Fahrt, positionedReadSeesARecordThatAnotherThreadAppendsLater) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    TQZ3xFahrt writer, reader;
    writer.init(path);
    transport first = sampleTransport(tanOf(5, 1));
    ASSERT_EQ(writer.writefahrt(first), 0);
    reader.init(path);

    // The records come once the reader has met the end (a stalled reader would otherwise find
    // them there at its first try).
    std::atomic<int> misses{0};
    // The thread waits for the first miss, but no longer than 30 seconds, so a reader that never
    // comes back cannot hang the test.
    std::thread appender([&] {
        const auto waited = Clock::now();
        while (misses.load() == 0 && Clock::now() - waited < std::chrono::seconds(30)) std::this_thread::yield();
        for (std::uint32_t i = 0; i < 3; ++i) {
            // The event numbers 10, 11 and 12 tell the records apart, since all of them have the
            // same TAN.
            transport next = sampleTransport(tanOf(5, 1), 10 + i);
            writer.writefahrt(next);
        }
    });
    transport got{};
    int r = 2;
    const auto t0 = Clock::now();
    // Code 2 only means that the record is not there yet, so the read is repeated. Any other code
    // ends the loop, a torn record too, and then fails the test below.
    while (r == 2 && Clock::now() - t0 < std::chrono::seconds(30)) {
        r = reader.readfahrt(got, 2, R);
        if (r == 2) ++misses;
    }
    // The join stands before the ASSERT, because leaving the function with a thread still joinable
    // would end the process.
    appender.join();
    ASSERT_EQ(r, 0);
    EXPECT_GE(misses.load(), 1);
    EXPECT_EQ(+got.offset, R);
    EXPECT_EQ(+got.prev, 0u);
    EXPECT_EQ(+got.eventno, 10u);
    // The rest follow with mode 3, including records appended after the reader met the end.
    EXPECT_EQ(reader.readfahrt(got, 3), 0);
    // The first positioned read gave the record at R, and two steps forwards lead to 3R, the last
    // record so far.
    EXPECT_EQ(reader.readfahrt(got, 3), 0);
    EXPECT_EQ(+got.offset, 3 * R);
    EXPECT_EQ(reader.readfahrt(got, 3), 2);
    transport late = sampleTransport(tanOf(5, 1), 20);
    ASSERT_EQ(writer.writefahrt(late), 0);
    // The miss just before must not stick: a stream that has met the end of its file has to try
    // again to see what was added since.
    EXPECT_EQ(reader.readfahrt(got, 3), 0);
    EXPECT_EQ(+got.eventno, 20u);
    // Every back link made on the way is in the file.
    ASSERT_EQ(reader.readfahrt(got, 2, 0), 0);
    EXPECT_EQ(+got.next, R);
    ASSERT_EQ(reader.readfahrt(got, 2, 3 * R), 0);
    // The last append came after the reader's earlier steps, and it gave the record at 3R its link
    // to 4R.
    EXPECT_EQ(+got.next, 4 * R);
}

// A file replaced by rename (a repair) is seen after a positioned read gave up.
TEST(Fahrt, readerGivesUpOnTheOldFileAndThenReadsTheReplacement) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("JobHist20.qzw"));
    // The old file has one record and the new one three, so the place 2R exists only in the
    // replacement.
    TransportFileBuilder oldFile, newFile;
    oldFile.add(tanOf(1, 1));
    for (std::uint32_t i = 0; i < 3; ++i) newFile.add(tanOf(2, i + 1));
    ASSERT_TRUE(oldFile.write(path));
    TQZ3xFahrt reader;
    reader.init(path);
    transport rec;
    ASSERT_EQ(reader.readfahrt(rec, 0), 0);
    const QString repaired = dir.file(QStringLiteral("repair.tmp"));
    ASSERT_TRUE(newFile.write(repaired));
    // The rename puts the new file under the path, but the reader's open handle still refers to
    // the old one.
    ASSERT_EQ(std::rename(repaired.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);

    EXPECT_EQ(reader.readfahrt(rec, 2, 2 * R), 2);  // still the old file
    // Giving up closed the handle, so this read opens the path again and finds the third record of
    // the new file.
    ASSERT_EQ(reader.readfahrt(rec, 2, 2 * R), 0);
    EXPECT_EQ(+rec.tan, tanOf(2, 3));
}

TEST(Fahrt, filesizeKeepsThePositionAndCountsPendingOutput) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("f.bin"), QByteArray(300, 'x'));
    TQZ3xFahrt store;
    EXPECT_EQ(store.filesize(nullptr), 0u);
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "r+b");
    ASSERT_NE(f, nullptr);
    // The position 17 is neither the start nor the end, so finding the size by seeking shows if
    // the old position is not restored.
    ASSERT_EQ(std::fseek(f, 17, SEEK_SET), 0);
    EXPECT_EQ(store.filesize(f), 300u);
    EXPECT_EQ(std::ftell(f), 17);
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    // The five characters may still be in the buffer of the stream while the file itself has 300
    // bytes. The expected 305 includes them.
    std::fputs("12345", f);
    EXPECT_EQ(store.filesize(f), 305u);
    EXPECT_EQ(std::ftell(f), 305);
    std::fclose(f);
}

// --- highest TAN per group ---

std::unique_ptr<canmsg3x> commandMessage(std::uint8_t cmd, std::vector<std::uint8_t> data) {
    auto m = std::make_unique<canmsg3x>();
    std::memset(m.get(), 0, sizeof(canmsg3x));
    m->cmd = cmd;
    m->sender = 0x0501;
    std::memcpy(m->data, data.data(), data.size());
    // The length counts 26 bytes besides the data, so a command with 4 data bytes has the length
    // 30. The data has to fit into the message's own array, as nothing here checks it.
    m->len = std::uint16_t(26 + data.size());
    return m;
}

struct MsgCase {
    const char* name;
    std::uint8_t cmd;
    std::vector<std::uint8_t> data;
    int slot;  // -1: nothing may change
    std::uint32_t counter;
};

class FahrtHighestTan : public ::testing::TestWithParam<MsgCase> {};

TEST_P(FahrtHighestTan, commandsCarryGroupAndCounterAtTheirPlaces) {
    TQZ3xFahrt store;
    const MsgCase& c = GetParam();
    store.writemsg(*commandMessage(c.cmd, c.data));
    // All slots are looked at, so a counter stored in a wrong slot is found as well as a missing
    // one.
    for (int s = 0; s < 256; ++s) {
        const std::uint32_t want = s == c.slot ? c.counter : 0;
        EXPECT_EQ(store.getmaxTAN(s), want) << "slot " << s;
    }
}

// The group byte is followed by three counter bytes, highest first. It stands at data byte 2 for
// command 16, at 0 for 21 and 165, and at 1 for 151 and 200. Command 200 counts only with the
// characters '1' to '3' as its kind, so the binary value 1 changes nothing. Group 15 goes to slot
// 10 and group 255 to slot 250.
INSTANTIATE_TEST_SUITE_P(
    Commands, FahrtHighestTan,
    ::testing::Values(MsgCase{"cmd16", 16, {9, 9, 7, 0x12, 0x34, 0x56, 9}, 7, 0x123456},
                      MsgCase{"cmd21", 21, {7, 0x12, 0x34, 0x56}, 7, 0x123456},
                      MsgCase{"cmd151", 151, {9, 7, 0x12, 0x34, 0x56}, 7, 0x123456},
                      MsgCase{"cmd165", 165, {15, 0x00, 0x00, 0x42}, 10, 0x42},
                      MsgCase{"cmd200kind1", 200, {'1', 7, 0x12, 0x34, 0x56}, 7, 0x123456},
                      MsgCase{"cmd200kind3", 200, {'3', 255, 0xFF, 0xFF, 0xFF}, 250, 0xFFFFFF},
                      MsgCase{"cmd200kind4", 200, {'4', 7, 0x12, 0x34, 0x56}, -1, 0},
                      MsgCase{"cmd200binaryKind", 200, {1, 7, 0x12, 0x34, 0x56}, -1, 0},
                      MsgCase{"cmd201", 201, {'1', 7, 0x12, 0x34, 0x56}, -1, 0},
                      MsgCase{"otherCommand", 70, {7, 0x12, 0x34, 0x56, 7, 7}, -1, 0},
                      MsgCase{"counterCutOff", 21, {7, 0x12, 0x34}, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fahrt, counterBeyondTheMessageLengthIsNotTaken) {
    TQZ3xFahrt store;
    auto m = commandMessage(21, {7, 0x12, 0x34, 0x56});
    m->len = 26 + 3;  // the last counter byte is a leftover
    store.writemsg(*m);
    EXPECT_EQ(store.getmaxTAN(7), 0u);
}

struct WrapCase {
    // A larger counter always replaces the stored one. A smaller one does so only if it lies more
    // than 0xFF0000 below, which is taken as a wrap: from 0xFF0002 to 1 the gap is 0xFF0001 and
    // counts, from 0xFF0001 to 1 it is exactly 0xFF0000 and does not.
    std::uint32_t stored, incoming, expected;
};

class FahrtCounterWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(FahrtCounterWrap, messagesAndFileFollowTheSameRule) {
    const WrapCase& c = GetParam();
    // Splits the counter into three bytes, highest first, behind group 7: 0x123456 becomes 0x12,
    // 0x34, 0x56.
    auto msg = [](std::uint32_t counter) {
        return commandMessage(
            21, {7, std::uint8_t(counter >> 16), std::uint8_t(counter >> 8), std::uint8_t(counter)});
    };
    TQZ3xFahrt store;
    store.writemsg(*msg(c.stored));
    ASSERT_EQ(store.getmaxTAN(7), c.stored);
    store.writemsg(*msg(c.incoming));
    EXPECT_EQ(store.getmaxTAN(7), c.expected);

    TempDir dir;
    TransportFileBuilder model;
    // The same two counters now come from a file, in the same order, so a restart must arrive at
    // the same highest TAN as the running messages did.
    model.add(tanOf(7, c.stored));
    model.add(tanOf(7, c.incoming));
    ASSERT_TRUE(model.write(dir.file(QStringLiteral("t.qzw"))));
    TQZ3xFahrt fromFile;
    fromFile.init(dir.file(QStringLiteral("t.qzw")));
    EXPECT_EQ(fromFile.getmaxTAN(7), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, FahrtCounterWrap,
                         ::testing::Values(WrapCase{0x000010, 0x000011, 0x000011},  // up
                                           WrapCase{0x000010, 0x00000F, 0x000010},  // a step back
                                           WrapCase{0xFFFFF0, 0x000010, 0x000010},  // wrapped forwards
                                           WrapCase{0xFF0001, 0x000001, 0xFF0001},  // gap 0xFF0000: no wrap
                                           WrapCase{0xFF0002, 0x000001, 0x000001},  // gap above: wrap
                                           WrapCase{0x000005, 0xFFFFFA, 0xFFFFFA},  // larger always wins
                                           WrapCase{0x123456, 0x123456, 0x123456}));

TEST(Fahrt, groupsShareSlotsByTensButAreAskedBySlot) {
    TQZ3xFahrt store;
    // Groups 15, 19 and 10 all write slot 10, and the largest of 0x20, 0x30 and 0x25 remains.
    // Group 9 is below 10 and has a slot of its own.
    store.writemsg(*commandMessage(21, {15, 0, 0, 0x20}));
    store.writemsg(*commandMessage(21, {19, 0, 0, 0x30}));
    store.writemsg(*commandMessage(21, {10, 0, 0, 0x25}));
    store.writemsg(*commandMessage(21, {9, 0, 0, 0x09}));
    EXPECT_EQ(store.getmaxTAN(10), 0x30u);
    EXPECT_EQ(store.getmaxTAN(15), 0u);  // no update writes slot 15
    EXPECT_EQ(store.getmaxTAN(19), 0u);
    EXPECT_EQ(store.getmaxTAN(9), 0x09u);
    // Numbers outside 0 to 255 have no slot and answer 0, like a slot that was never written.
    EXPECT_EQ(store.getmaxTAN(-1), 0u);
    EXPECT_EQ(store.getmaxTAN(256), 0u);
    // From 10 up the last digit is dropped by integer division: 19 gives 10, 99 gives 90 and 255
    // gives 250.
    for (int g : {0, 9, 10, 19, 20, 99, 100, 255}) {
        EXPECT_EQ(TQZ3xFahrt::tanSlot(std::uint8_t(g)), g < 10 ? g : g / 10 * 10) << g;
    }
}

// --- transport data messages ---

std::unique_ptr<canmsg3x> fdatMessage(const FdatFields& f, std::uint8_t zone = 5, std::uint8_t cmd = 200,
                                      std::uint8_t flags = 0x02, std::uint8_t filler = 0) {
    auto m = std::make_unique<canmsg3x>();
    kavlo::testing::fillTransportDataMessage(*m, f, zone, cmd, flags, filler);
    return m;
}

// Almost every field has a value of its own, so two fields that were swapped, or bytes in the
// wrong order, show up in the result.
FdatFields richFields() {
    FdatFields f;
    f.kind = '2';
    f.tan = 0x07ABCDEF;
    f.gsdev = 0x21;
    f.gezone = 0x09;
    f.gedev = 0x33;
    f.lsdev = 0x41;
    f.ledev = 0x42;
    f.lsslotv = 0x43;
    f.cid0 = 0x11223344;
    f.uidsend = 0x5566;
    f.uidrec = 0x7788;
    f.origin = 0x0A0B0C;
    f.dest1 = 0x0D0E0F;
    f.dest2 = 0x101112;
    f.dest3 = 0x131415;
    f.ststat = 0x16;
    f.runstat = 0x17;
    f.srprio = 0x18;
    f.srspeed = 0x19;
    f.backreason = 0x1A;
    f.errzone = 0x1B;
    f.errdevice = 0x1C;
    f.lzone = 5;
    f.fdversion = 8;
    f.fahrttyp = 32;
    f.cid1 = 0x99887766;
    f.dest1m = 0x454647;
    return f;
}

TEST(Fahrt, blockToFDatFillsEveryFieldOfTheMessage) {
    const transport t = TQZ3xFahrt::BlockToFDat(*fdatMessage(richFields()));
    EXPECT_EQ(+t.tan, 0x07ABCDEFu);
    // The zone in the high byte comes from the top byte of the TAN, which is 7 here. The message
    // has no separate field for it.
    EXPECT_EQ(+t.gsdev, 0x0721);
    // This device brings its own zone byte: 0x09 and 0x33 together make 0x0933. The error device
    // is joined from zone and number in the same way.
    EXPECT_EQ(+t.gedev, 0x0933);
    // The zone 5 is both the LZone field and the zone of the message here. The tests of cut
    // messages use different values to tell which one is taken.
    EXPECT_EQ(+t.lsdev, 0x0541);
    EXPECT_EQ(+t.ledev, 0x0542);
    EXPECT_EQ(+t.lsslotv, 0x43);
    EXPECT_EQ(+t.cid0, 0x11223344u);
    EXPECT_EQ(+t.uidsend, 0x5566);
    EXPECT_EQ(+t.uidrec, 0x7788);
    EXPECT_EQ(+t.origin, 0x0A0B0Cu);
    EXPECT_EQ(+t.dest1, 0x0D0E0Fu);
    EXPECT_EQ(+t.dest2, 0x101112u);
    EXPECT_EQ(+t.dest3, 0x131415u);
    EXPECT_EQ(+t.ststat, 0x16);
    EXPECT_EQ(+t.runstat, 0x17);
    EXPECT_EQ(+t.srprio, 0x18);
    EXPECT_EQ(+t.srspeed, 0x19);
    EXPECT_EQ(+t.backreason, 0x1A);
    EXPECT_EQ(+t.errdev, 0x1B1C);
    EXPECT_EQ(+t.fdversion, 8);
    EXPECT_EQ(+t.fahrttyp, 32);
    EXPECT_EQ(+t.cid1, 0x99887766u);
    EXPECT_EQ(+t.dest1m, 0x454647u);
    EXPECT_DOUBLE_EQ(+t.starttime, encodeDateTime(2024, 5, 17, 13, 45, 30));
    // What the store and the event scan fill stays 0.
    EXPECT_EQ(+t.offset, 0u);
    EXPECT_EQ(+t.regtime, 0.0);
    EXPECT_EQ(+t.lasttime, 0.0);
    EXPECT_EQ(+t.eventno, 0u);
    EXPECT_EQ(+t.result, 0);
    EXPECT_EQ(+t.prev, 0u);
    EXPECT_EQ(+t.next, 0u);
    EXPECT_EQ(+t.count, 0);
    EXPECT_EQ(+t.tanvalue, 0);
    EXPECT_EQ(+t.startvalue, 0u);
    EXPECT_EQ(+t.flags, 0);
}

struct VersionCase {
    // Later versions add fields. The type is taken from version 2 on, cid1 from 5 on and dest1m
    // from 8 on; an unknown higher version such as 200 is read like the newest. In versions 2 and
    // 3 the types 32 and 64 become 17 and 18, while from 4 on they stay as they are.
    int version;
    std::uint8_t typIn, typOut;
    bool cid1, dest1m;
};

class FahrtVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(FahrtVersions, versionSelectsTheLaterFields) {
    const VersionCase& c = GetParam();
    FdatFields f = richFields();
    f.fdversion = std::uint8_t(c.version);
    f.fahrttyp = c.typIn;
    const transport t = TQZ3xFahrt::BlockToFDat(*fdatMessage(f));
    EXPECT_EQ(+t.fdversion, c.version);
    EXPECT_EQ(+t.fahrttyp, c.typOut);
    EXPECT_EQ(+t.cid1, c.cid1 ? 0x99887766u : 0u);
    EXPECT_EQ(+t.dest1m, c.dest1m ? 0x454647u : 0u);
    EXPECT_EQ(+t.cid0, 0x11223344u);
    EXPECT_EQ(+t.flags, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, FahrtVersions,
    ::testing::Values(VersionCase{0, 64, 0, false, false}, VersionCase{1, 64, 0, false, false},
                      VersionCase{2, 32, 17, false, false}, VersionCase{2, 64, 18, false, false},
                      VersionCase{3, 64, 18, false, false}, VersionCase{3, 33, 33, false, false},
                      VersionCase{4, 64, 64, false, false}, VersionCase{4, 32, 32, false, false},
                      VersionCase{5, 32, 32, true, false}, VersionCase{7, 64, 64, true, false},
                      VersionCase{8, 64, 64, true, true}, VersionCase{200, 5, 5, true, true}));

struct MarkCase {
    // Two kinds of refusal are kept apart: a message that is no valid transport data message sets
    // the flag 0x0080, while one with another kind gives an empty record without the mark.
    const char* name;
    std::uint8_t cmd, flags, kind;
    int dataBytes;
    std::uint16_t wantFlags;
    bool decoded;  // fields taken from the message
};

class FahrtMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(FahrtMarks, onlyAValidTransportDataMessageIsDecoded) {
    const MarkCase& c = GetParam();
    FdatFields f = richFields();
    f.kind = c.kind;
    f.dataBytes = c.dataBytes;
    const transport t = TQZ3xFahrt::BlockToFDat(*fdatMessage(f, 5, c.cmd, c.flags));
    EXPECT_EQ(+t.flags, c.wantFlags);
    if (c.decoded) {
        EXPECT_EQ(+t.tan, 0x07ABCDEFu);
        EXPECT_EQ(+t.errdev, 0x1B1C);
    } else {
        // Apart from the mark nothing may be left in the record, not even fields that were read
        // before the message was refused.
        transport zero{};
        zero.flags = c.wantFlags;
        EXPECT_TRUE(sameBytes(t, zero)) << describe(t);
    }
}

// Command 201 needs the bit 0x02 in its flags: 0x03 passes and 0x01 does not. The shortest message
// that is decoded has 50 data bytes, the kind and 49 more. With no data at all there is no kind
// either, so the result is the same as for kind 0.
INSTANTIATE_TEST_SUITE_P(Messages, FahrtMarks,
                         ::testing::Values(MarkCase{"cmd200", 200, 0x02, '1', 65, 0, true},
                                           MarkCase{"cmd201", 201, 0x03, '3', 65, 0, true},
                                           MarkCase{"cmd201FlagClear", 201, 0x01, '1', 65, 0x0080, false},
                                           MarkCase{"otherCommand", 202, 0x02, '1', 65, 0x0080, false},
                                           MarkCase{"cmd16", 16, 0x02, '1', 65, 0x0080, false},
                                           MarkCase{"kind4", 200, 0x02, '4', 65, 0, false},
                                           MarkCase{"kindZero", 200, 0x02, 0, 65, 0, false},
                                           MarkCase{"n48", 200, 0x02, '1', 49, 0x0080, false},
                                           MarkCase{"n49", 200, 0x02, '1', 50, 0, true},
                                           MarkCase{"headerOnly", 200, 0x02, '1', 0, 0, false},
                                           MarkCase{"kindOnly", 200, 0x02, '2', 1, 0x0080, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
    // Each row ends the message at another byte. Counted from 0, LZone is byte 50, the version 51,
    // the type 52, CID1 starts at 56 and Dest1M at 60.
    int dataBytes;
    std::uint8_t version;  // 0 when d51 is not in the message
    std::uint8_t fahrttyp;
    std::uint32_t cid1, dest1m;
    std::uint16_t lzone;  // zone byte of lsdev
};

class FahrtCutMessages : public ::testing::TestWithParam<CutCase> {};

// Bytes after the message's length are leftovers of earlier messages: they must not count.
TEST_P(FahrtCutMessages, bytesBeyondTheLengthReadAsZero) {
    const CutCase& c = GetParam();
    FdatFields f = richFields();
    // LZone differs from the message's zone 5, so the result shows where the zone came from: 9 if
    // the byte is inside the length, 5 if it is cut off.
    f.lzone = 9;
    f.fahrttyp = 64;
    f.dataBytes = c.dataBytes;
    // The two messages differ only in the filler behind the given length. If a single byte of it
    // were used, the records would not be equal.
    const transport clean = TQZ3xFahrt::BlockToFDat(*fdatMessage(f, 5, 200, 0x02, 0x00));
    const transport dirty = TQZ3xFahrt::BlockToFDat(*fdatMessage(f, 5, 200, 0x02, 0xEE));
    EXPECT_TRUE(sameBytes(clean, dirty)) << describe(dirty);
    EXPECT_EQ(+dirty.fdversion, c.version);
    EXPECT_EQ(+dirty.fahrttyp, c.fahrttyp);
    EXPECT_EQ(+dirty.cid1, c.cid1);
    EXPECT_EQ(+dirty.dest1m, c.dest1m);
    EXPECT_EQ(+dirty.lsdev >> 8, c.lzone);
    EXPECT_EQ(+dirty.ledev >> 8, c.lzone);
}

// A field cut in the middle keeps the bytes that are there, and the rest read as 0. With 58 data
// bytes only bytes 56 and 57 of CID1 are present, which gives 0x99880000. With 51 the version byte
// is missing and reads as 0, so the type is not taken either.
INSTANTIATE_TEST_SUITE_P(Lengths, FahrtCutMessages,
                         ::testing::Values(CutCase{50, 0, 0, 0, 0, 5},  // n 49: no LZone
                                           CutCase{51, 0, 0, 0, 0, 9},  // LZone differs
                                           CutCase{52, 8, 0, 0, 0, 9},  // version, no type
                                           CutCase{53, 8, 64, 0, 0, 9},
                                           CutCase{58, 8, 64, 0x99880000, 0, 9},  // CID1 cut
                                           CutCase{60, 8, 64, 0x99887766, 0, 9},
                                           CutCase{62, 8, 64, 0x99887766, 0x454600, 9},  // Dest1M cut
                                           CutCase{63, 8, 64, 0x99887766, 0x454647, 9}));

struct DateCase {
    int year, month, day, hour, minute, second;
    bool valid;
};

class FahrtStartTime : public ::testing::TestWithParam<DateCase> {};

TEST_P(FahrtStartTime, startTimeFromBcdOrZero) {
    const DateCase& c = GetParam();
    FdatFields f = richFields();
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    f.hour = c.hour;
    f.minute = c.minute;
    f.second = c.second;
    const transport t = TQZ3xFahrt::BlockToFDat(*fdatMessage(f));
    if (c.valid) {
        EXPECT_DOUBLE_EQ(+t.starttime, encodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second));
        // A valid date must not come out as 0, because 0 is the value for a date that could not be
        // read.
        EXPECT_NE(+t.starttime, 0.0);
    } else {
        EXPECT_EQ(+t.starttime, 0.0);
    }
}

// The invalid rows have proper decimal digits and fail by range alone: 29 February in a year that
// is no leap year, month 13 or 0, day 0, hour 24, minute 60 and second 60.
INSTANTIATE_TEST_SUITE_P(
    Dates, FahrtStartTime,
    ::testing::Values(DateCase{2024, 5, 17, 13, 45, 30, true}, DateCase{2000, 1, 1, 0, 0, 0, true},
                      DateCase{2099, 12, 31, 23, 59, 59, true}, DateCase{2024, 2, 29, 12, 0, 0, true},
                      DateCase{2023, 2, 29, 12, 0, 0, false}, DateCase{2024, 13, 1, 0, 0, 0, false},
                      DateCase{2024, 0, 1, 0, 0, 0, false}, DateCase{2024, 5, 0, 0, 0, 0, false},
                      DateCase{2024, 5, 17, 24, 0, 0, false}, DateCase{2024, 5, 17, 23, 60, 0, false},
                      DateCase{2024, 5, 17, 23, 59, 60, false}));

TEST(Fahrt, startTimeWithANonDecimalNibbleIsZero) {
    auto m = fdatMessage(richFields());
    // Worked out as 1 * 10 + 10 this would be 20, a valid hour. Only a check of each half byte
    // shows that the value is no decimal number.
    m->data[38] = 0x1A;  // hour "1A"
    EXPECT_EQ(+TQZ3xFahrt::BlockToFDat(*m).starttime, 0.0);
    m = fdatMessage(richFields());
    // Here the upper half byte is wrong, so both halves have to be checked.
    m->data[36] = 0xA1;  // month
    EXPECT_EQ(+TQZ3xFahrt::BlockToFDat(*m).starttime, 0.0);
}

}  // namespace
