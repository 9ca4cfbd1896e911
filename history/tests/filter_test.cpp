// The filter's predicate, its saved file per workstation and the lock-box passwords.

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "history/Hist30FilterCore.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::NowGuard;
using testing::TempDir;

// Checks the transport filter, both as the plain predicate and as the CompiledFilter the scans
// use, and the state kept around it. The predicate is held to answers worked out by hand; the
// random comparison then takes it as the reference, so that test cannot notice a mistake the two
// share. Its starting points are a switched-on filter without criteria and one record with known
// values. Saved filters go through a TQZFE into a file chosen by a static workstation number,
// which has to be set before saving or loading.
filterdata on() {
    filterdata f = THistFilterCore::initialrecord();
    f.filteron = 1;
    return f;
}

// The numbers differ from field to field, so a criterion compared with the wrong field shows up as
// a wrong answer. The priority byte 0xE3 holds 14 in its high (send) nibble and 3 in its low
// (receive) nibble; lsdev 0x0301 puts the record in zone 3.
transport rec() {
    transport r = testing::sampleTransport(0x03000010);
    r.origin = 0x111;
    r.dest1 = 0x221;
    r.dest2 = 0x222;
    r.dest3 = 0x223;
    r.gsdev = 0x0305;
    r.gedev = 0x0409;
    r.starttime = 100.0;
    r.regtime = 101.0;
    r.lasttime = 102.0;
    r.cid0 = 0xAAAA;
    r.cid1 = 0xBBBB;
    r.uidsend = 0x11;
    r.uidrec = 0x22;
    r.result = 0;
    r.lsdev = 0x0301;
    r.srprio = 0xE3;
    return r;
}

TEST(HistFilter, Predicate) {
    struct Case {
        const char* name;
        std::function<void(filterdata&, transport&)> set;
        bool passes;
    } cases[] = {
        {"filter off passes all", [](filterdata& f, transport&) { f = THistFilterCore::initialrecord(); f.originon = 1; f.origin = 9; f.tanon = 1; }, true},
        {"no criterion", [](filterdata&, transport&) {}, true},
        {"origin matches", [](filterdata& f, transport&) { f.originon = 1; f.origin = 0x111; }, true},
        {"origin differs", [](filterdata& f, transport&) { f.originon = 1; f.origin = 0x112; }, false},
        {"tan mark beats every criterion", [](filterdata& f, transport&) { f.originon = 1; f.origin = 1; f.allmust = 1; f.tanon = 1; f.tan = 0x03000010; }, true},
        {"tan without mark plays no part", [](filterdata& f, transport&) { f.originon = 1; f.origin = 1; f.tan = 0x03000010; }, false},
        {"destination 2", [](filterdata& f, transport&) { f.deston = 1; f.destchoice = 1; f.dest[1] = 0x222; }, true},
        {"destination 3 wrong", [](filterdata& f, transport&) { f.deston = 1; f.destchoice = 2; f.dest[2] = 0x222; }, false},
        {"destination index above 2", [](filterdata& f, transport&) { f.deston = 1; f.destchoice = 3; f.dest[0] = 0x221; }, false},
        {"OR: end device alone matches", [](filterdata& f, transport&) { f.originon = 1; f.origin = 1; f.gedevon = 1; f.gedev = 0x0409; }, true},
        {"AND: end device alone fails", [](filterdata& f, transport&) { f.allmust = 1; f.originon = 1; f.origin = 1; f.gedevon = 1; f.gedev = 0x0409; }, false},
        {"OR: nothing matches", [](filterdata& f, transport&) { f.gsdevon = 1; f.gsdev = 1; f.gedevon = 1; f.gedev = 2; }, false},
        {"from bound inclusive", [](filterdata& f, transport&) { f.fromon = 1; f.fromtime = 100.0; }, true},
        {"to bound inclusive", [](filterdata& f, transport&) { f.toon = 1; f.totime = 100.0; }, true},
        {"arrival time before from", [](filterdata& f, transport&) { f.fromon = 1; f.fromtime = 101.5; f.timechoice = 1; }, false},
        {"end time after to", [](filterdata& f, transport&) { f.toon = 1; f.totime = 101.5; f.timechoice = 2; }, false},
        {"other time field is start", [](filterdata& f, transport&) { f.toon = 1; f.totime = 100.5; f.timechoice = 7; }, true},
        {"carrier 1", [](filterdata& f, transport&) { f.cidon = 1; f.cid = 0xBBBB; }, true},
        {"carrier none", [](filterdata& f, transport&) { f.cidon = 1; f.cid = 0xCCCC; }, false},
        {"uid receiver", [](filterdata& f, transport&) { f.uidon = 1; f.uid = 0x22; }, true},
        {"uid none", [](filterdata& f, transport&) { f.uidon = 1; f.uid = 0x33; }, false},
        {"result only fails a running one", [](filterdata& f, transport& r) { f.norunning = 1; r.result = -1; }, false},
        {"result only passes 0", [](filterdata& f, transport&) { f.norunning = 1; }, true},
        {"zone", [](filterdata& f, transport&) { f.lszoneon = 1; f.lszone = 3; }, true},
        {"zone wrong", [](filterdata& f, transport&) { f.lszoneon = 1; f.lszone = 4; }, false},
        {"priority 14 send nibble", [](filterdata& f, transport&) { f.prioon = 1; f.prio = 14; }, true},
        {"priority 14 receive nibble", [](filterdata& f, transport& r) { f.prioon = 1; f.prio = 14; r.srprio = 0x5E; }, true},
        {"priority 14 neither", [](filterdata& f, transport& r) { f.prioon = 1; f.prio = 14; r.srprio = 0x53; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are built anew for each case, since the setters change them and one even replaces
        // the whole filter.
        filterdata f = on();
        transport r = rec();
        c.set(f, r);
        EXPECT_EQ(THistFilterCore::passes(f, r), c.passes);
        // The same question through an object: setrecord must hand on the criteria without
        // changing the answer.
        THistFilterCore core;
        core.setrecord(f);
        EXPECT_EQ(core.filtertransport(r), c.passes);
    }
}

// The prepared filter of the scans against the predicate, over filters and records drawn from
// tables of edge values: every criterion on and off (flags of 1 and of other non-zero bytes), both
// modes, every destination and time choice (also those above the known ones), equal and unequal
// numbers, inclusive bounds, infinities, NaNs and signed zeros, negative result codes and both
// priority nibbles.
TEST(HistFilter, CompiledFilterAnswersAsThePredicate) {
    // These pools hold the values of rec as well as strangers, so that equal and unequal pairs
    // both come up often.
    const std::uint32_t numbers[] = {0, 0x111, 0x221, 0x222, 0x223, 0xAAAA, 0xBBBB, 0xFFFFFFFF};
    const std::uint16_t devices[] = {0, 0x0305, 0x0409, 0x11, 0x22, 0xFFFF};
    const std::uint32_t tans[] = {0, 0x03000010, 0xFFFFFFFF};
    const std::int16_t results[] = {-32768, -2, -1, 0, 1, 32767};
    const std::uint16_t lsdevs[] = {0x0000, 0x0301, 0x03FF, 0xFF01, 0x0401};
    const std::uint8_t zones[] = {0, 3, 4, 0xFF};
    const std::uint8_t priorities[] = {0x00, 0x03, 0x0E, 0xE3, 0x5E, 0x53, 0xF5, 0xFF, 0xF0};
    // A NaN makes every ordered comparison false, so a bound rewritten as its negated opposite
    // would answer differently; -0.0 and 0.0 must count as equal.
    const double times[] = {-HUGE_VAL, -1.0, -0.0, 0.0, 100.0, 101.0, 101.5, 102.0, 1e300, HUGE_VAL, std::nan("")};
    const std::uint8_t choices[] = {0, 1, 2, 3, 255};
    // Zero fills three of the seven places, so a good share of the criteria stays off. The values
    // 2 and 0xFF show up code that tests for 1 instead of non-zero.
    const std::uint8_t flags[] = {0, 0, 0, 1, 1, 2, 0xFF};
    // With a fixed seed the sequence is the same on each run, so the filter number in a failure
    // message names the same filter again.
    std::mt19937 rng(20300);
    // A plain remainder, because the results of the standard distributions may differ between
    // libraries.
    const auto pick = [&rng](const auto& pool) { return pool[rng() % std::size(pool)]; };

    std::vector<transport> recs;
    for (int i = 0; i < 300; ++i) {
        transport r = rec();
        // Each record names its own place, index times the 108 bytes of a record; select relies on
        // this to tell a transport from other bytes.
        r.offset = std::uint32_t(i) * 108;
        // Record 0 keeps the known values of rec; only its offset is set.
        if (i == 0) {
            recs.push_back(r);
            continue;
        }
        r.origin = pick(numbers);
        r.dest1 = pick(numbers);
        r.dest2 = pick(numbers);
        r.dest3 = pick(numbers);
        r.gsdev = pick(devices);
        r.gedev = pick(devices);
        r.tan = pick(tans);
        r.cid0 = pick(numbers);
        r.cid1 = pick(numbers);
        r.uidsend = pick(devices);
        r.uidrec = pick(devices);
        r.result = pick(results);
        r.lsdev = pick(lsdevs);
        r.srprio = pick(priorities);
        r.starttime = pick(times);
        r.regtime = pick(times);
        r.lasttime = pick(times);
        recs.push_back(r);
    }
    // What a block scan meets besides transports: fills and bytes naming another place. They pass
    // or fail a filter like any bytes, but are never selected.
    transport fill;
    std::memset(&fill, 0xFF, sizeof fill);
    recs.push_back(fill);
    // All zero bytes name offset 0, but this record stands at index 301, place 32508, so it must
    // not be selected.
    std::memset(&fill, 0, sizeof fill);
    recs.push_back(fill);
    // A copy of record 7 names 7 * 108 = 756 while it stands at 302 * 108 = 32616.
    transport elsewhere = recs[7];
    recs.push_back(elsewhere);

    std::vector<filterdata> filters;
    filterdata off = THistFilterCore::initialrecord();
    filters.push_back(off);  // filter off
    // A filter that is off must ignore both its criteria and its TAN mark.
    off.originon = off.tanon = 1;
    filters.push_back(off);  // off, with criteria and a mark
    for (int i = 0; i < 3000; ++i) {
        filterdata f = on();
        // Every fiftieth filter is off. For the others the lowest bit is forced, so a drawn 0
        // becomes 1 and 2 becomes 3, and the filter stays on.
        f.filteron = i % 50 == 0 ? 0 : pick(flags) | 1;
        for (std::uint8_t* use : {&f.originon, &f.deston, &f.gsdevon, &f.gedevon, &f.fromon, &f.toon, &f.cidon,
                                  &f.uidon, &f.norunning, &f.lszoneon, &f.prioon, &f.tanon, &f.allmust})
            *use = pick(flags);
        f.origin = pick(numbers);
        for (std::uint32_t& d : f.dest) d = pick(numbers);
        f.destchoice = pick(choices);
        f.timechoice = pick(choices);
        f.gsdev = pick(devices);
        f.gedev = pick(devices);
        f.tan = pick(tans);
        f.cid = pick(numbers);
        f.uid = pick(devices);
        f.lszone = pick(zones);
        f.prio = pick(priorities);
        f.fromtime = pick(times);
        f.totime = pick(times);
        filters.push_back(f);
    }

    // Room for every record, as a filter may select them all. The buffer is reused, so behind the
    // returned count there may be offsets from an earlier filter.
    std::vector<std::uint32_t> selected(recs.size());
    int passed = 0, failed = 0;
    for (std::size_t k = 0; k < filters.size(); ++k) {
        const filterdata& f = filters[k];
        const CompiledFilter compiled(f);
        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const transport& r = recs[i];
            const std::uint32_t at = std::uint32_t(i * 108);
            const bool want = THistFilterCore::passes(f, r);
            ASSERT_EQ(compiled.passes(r), want) << "filter " << k << ", record at " << at;
            // Only the first 300 records stand where their offset says; the three after them are
            // compared by passes but never expected from select.
            if (want && i < 300) expected.push_back(at);
            ++(want ? passed : failed);
        }
        const std::size_t n = compiled.select(recs.data(), recs.size(), 0, selected.data());
        // Compares the order too: the offsets have to come out ascending, as the records lie in
        // the block.
        ASSERT_EQ(std::vector<std::uint32_t>(selected.begin(), selected.begin() + std::ptrdiff_t(n)), expected)
            << "filter " << k;
    }
    // The tables reach both answers often, not one of them by accident.
    EXPECT_GT(passed, 10000);
    // 3002 filters on 303 records make 909606 answers, so each bound asks for little more than one
    // percent.
    EXPECT_GT(failed, 10000);
}

TEST(HistFilter, ChangedFlagKeepsChangesMadeDuringAPass) {
    THistFilterCore core;
    EXPECT_FALSE(core.changed());
    core.settanmark(true, 0x1234);
    EXPECT_TRUE(core.changed());
    EXPECT_EQ(core.record().tanon, 1);
    std::uint64_t gen = 0;
    // The snapshot hands out the generation that belongs to the copied filter; clearchanged needs
    // it to see whether something changed since.
    core.snapshot(gen);
    core.setchanged(true);  // a change after the snapshot
    // The generation is out of date by now, so the flag has to stay; otherwise the change made
    // during the pass would never be applied.
    core.clearchanged(gen);
    EXPECT_TRUE(core.changed());
    // Unlike clearchanged, this clears the flag without asking for a generation.
    core.setchanged(false);
    EXPECT_FALSE(core.changed());
}

TEST(HistFilter, Passwords) {
    THistFilterCore core;
    const QString hashed = TSettings::passwordhash(QStringLiteral("secret"));
    ASSERT_FALSE(hashed.isEmpty());
    // Only the second of the three places is set, so a match must be found there, and the two
    // empty ones must not accept an empty entry.
    core.setpasswords(QString(), hashed, QString());
    EXPECT_TRUE(core.checkpassword(QStringLiteral("secret")));
    EXPECT_FALSE(core.checkpassword(QStringLiteral("Secret")));
    EXPECT_FALSE(core.checkpassword(QString()));  // an unconfigured password matches no empty entry
    THistFilterCore none;
    EXPECT_FALSE(none.checkpassword(QString()));
}

TEST(HistFilter, SavedFileOfEachWorkstation) {
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    EnvGuard::set("PUBLIC", dir.path());
    // Fixes the clock, so the save time in the file can be compared exactly.
    NowGuard now(45123.5);
    TQZFE fe;
    fe.init(dir.path(), 1);

    // The number is static and shared by all filter objects; it ends up in the file name, here
    // QZFilter11.qzw.
    THistFilterCore::setworkstation(11);
    THistFilterCore a;
    filterdata f = on();
    f.originon = 1;
    f.origin = 0xABC;
    f.option164 = 1;
    a.setrecord(f);
    EXPECT_EQ(a.savefilter(fe), 0);
    const QByteArray bytes = dir.read(QStringLiteral("QZFilter11.qzw"));
    // ASSERT, because the copy below reads 172 bytes and would run past a shorter array.
    ASSERT_EQ(bytes.size(), 172);
    filterdata saved;
    std::memcpy(&saved, bytes.constData(), 172);
    // The workstation and the time are written by savefilter; the test did not put them into the
    // record itself.
    EXPECT_EQ(saved.workstation, 11);
    EXPECT_DOUBLE_EQ(saved.savetime, 45123.5);
    EXPECT_EQ(saved.origin, 0xABCu);

    THistFilterCore::setworkstation(12);
    THistFilterCore b;
    EXPECT_NE(b.loadfilter(fe), 0);  // no file of workstation 12
    // After the failed load no criterion is set, and nothing of workstation 11's filter shows
    // through.
    EXPECT_EQ(b.record().originon, 0);
    b.setrecord(on());
    EXPECT_EQ(b.savefilter(fe), 0);
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("QZFilter12.qzw"))));

    THistFilterCore::setworkstation(11);
    // A new object, so the values checked next can only come from the file. They also show that
    // saving for workstation 12 left the file of 11 as it was.
    THistFilterCore c;
    EXPECT_EQ(c.loadfilter(fe), 0);
    EXPECT_EQ(c.record().origin, 0xABCu);
    EXPECT_EQ(c.record().option164, 1);
    // Shut down while the folder still exists; dir is destroyed only at the end of the test.
    fe.shutdown();

    // The machine's own number: the same on every call, below 2^63.
    THistFilterCore::setworkstation(-1);
    const std::int64_t n = THistFilterCore::workstation();
    // In a signed 64-bit number, not being negative is the same as being below 2^63.
    EXPECT_GE(n, 0);
    // Asks for the machine's number afresh, so the comparison covers two requests and not two
    // reads after one.
    THistFilterCore::setworkstation(-1);
    EXPECT_EQ(THistFilterCore::workstation(), n);
}

}  // namespace
}  // namespace kavlo::history
