// The property sheet's rules without widgets: the type list, value-to-item rules, number forms,
// 3D limits, colour names and the edit link's follow step.

#include <gtest/gtest.h>

#include <set>

#include "setupeditor/SetupEd30PropMaskCore.h"

using namespace kavlo::setupeditor::propmask;

// Pins the conversions between stored node values and what the property sheet displays, using
// literal expected results, so a changed table or limit fails here. Most checks pass one value in
// and compare one value out, with no state between calls. Follow is the exception: it remembers
// earlier reads, so its cases feed sequences into one object and the order of reads decides the
// result.
TEST(PropMaskCore, TypeListPositionsAndCodesAreExactInverses) {
    // Fatal on purpose: the code below indexes the list by position, which a wrong size would make
    // meaningless.
    ASSERT_EQ(typeitems().size(), kTypeCount);
    std::set<int> codes;
    for (int p = 2; p < kTypeCount; ++p) {
        const int t = indextype(p);
        EXPECT_TRUE(codes.insert(t).second) << "code " << t << " twice";
        EXPECT_EQ(typeindex(t), p) << p;
    }
    // Positions 2 to 39 carry a code of their own, hence 38; 0 and 1 are placeholders.
    EXPECT_EQ(codes.size(), 38u);
    for (int p : {0, 1, -1, 40, 1000}) EXPECT_EQ(indextype(p), 0) << p;
    // Codes 0 to 5 share position 1, which maps back to 0, so the round trip holds only from
    // position 2 on.
    for (int t = 0; t <= 5; ++t) EXPECT_EQ(typeindex(t), 1) << t;
    for (int t : {6, 7, 8, 9, 18, 19, 31, 51, 200, 255}) EXPECT_EQ(typeindex(t), 0) << t;
    // The fixed entries.
    const std::pair<int, const char*> fixed[] = {{0, "???"}, {1, "---"}, {2, "Bridge"}, {3, "T-Root"},
                                                 {4, "Motor-Valve"}, {5, "Val S"}, {6, "Val B"},
                                                 {7, "Y-Div"}, {8, "2X"}, {9, "3X"}};
    for (const auto& [p, text] : fixed) EXPECT_EQ(typeitems()[p], QLatin1String(text));
    // Indexed by position minus 2. The order is not numeric: 45 stands between 26 and 24, so
    // sorting it would shift the items.
    const int codesAt[] = {10, 14, 15, 16, 17, 11, 12, 13, 20, 21, 22, 23, 26, 45, 24, 47, 25, 27, 28, 29,
                           30, 44, 32, 33, 34, 35, 36, 37, 38, 48, 50, 39, 49, 40, 41, 42, 43, 46};
    for (int p = 2; p < kTypeCount; ++p) EXPECT_EQ(indextype(p), codesAt[p - 2]) << p;
}

TEST(PropMaskCore, KindsAndTabs) {
    struct Case {
        int type, tab;
        const char* text;
        bool enabled;
    };
    // A tab of -1 means no tab. Codes 18 and 31 have no list entry, yet still get the station tab
    // and an enabled box.
    const Case cases[] = {{0, TabGraphics, "Bldg", false}, {1, TabNC, "", true},          {2, TabNC, "Kavlo", false},
                          {3, TabCC, "CC", false},         {4, TabZone, "Zone", false},   {5, -1, "Blower", false},
                          {10, TabStation, "", true},      {11, TabDiverter, "", true},   {17, TabDiverter, "", true},
                          {18, TabStation, "", true},      {20, TabStation, "", true},    {31, TabStation, "", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(typetab(c.type), c.tab) << c.type;
        EXPECT_EQ(kindtext(c.type), QLatin1String(c.text)) << c.type;
        EXPECT_EQ(typeboxenabled(c.type), c.enabled) << c.type;
    }
}

TEST(PropMaskCore, ValueRulesAndNumberForms) {
    EXPECT_EQ(dialitem(21), 3);
    EXPECT_EQ(dialitem(5), 8);
    EXPECT_EQ(dialitem(6), 7);
    EXPECT_EQ(sendrfiditem(3), 5);
    EXPECT_EQ(sendrfiditem(18), 4);
    EXPECT_EQ(umlgrunditem(64), 1);
    EXPECT_EQ(umlgrunditem(3), 5);
    EXPECT_EQ(aksitem(6), 3);
    EXPECT_EQ(aksitem(0xF9), 0);  // bit 0 and bits 3 ... 7 do not matter
    EXPECT_EQ(motorcurveitem(16), 3);
    EXPECT_EQ(motorcurveitem(255), 5);
    EXPECT_EQ(digitsitem(0), 6);
    EXPECT_EQ(digitsitem(7), 6);
    EXPECT_EQ(digitsitem(4), 3);
    EXPECT_EQ(blowertypitem(9), 6);
    // The third argument replaces a value above the second: 9 over a limit of 5 gives 0, not 5.
    EXPECT_EQ(capped(7, 3, 3), 3);
    EXPECT_EQ(capped(9, 5, 0), 0);
    EXPECT_EQ(capped(2, 3, 3), 2);
    // Hexadecimal, with negatives shown as their unsigned bits. 0x1A is padded to six digits,
    // while 0x12345 and 0 stay unpadded.
    const std::pair<std::int32_t, const char*> dests[] = {{0x12345, "12345"},     {0x1A, "00001A"},  {-1, "FFFFFFFF"},
                                                          {0, "0"},               {0x00FC0003, "FC0003"},
                                                          {0x99999999, "99999999"}};
    for (const auto& [v, text] : dests) EXPECT_EQ(desttext(v), QLatin1String(text)) << v;
    EXPECT_EQ(secondstodist(7), 70);
    // Ten per second, capped at 65530, the largest multiple of ten that fits 16 bits.
    EXPECT_EQ(secondstodist(6553), 65530);
    EXPECT_EQ(secondstodist(10000), 65530);
    EXPECT_EQ(secondstodist(-4), 0);
    EXPECT_EQ(number(QStringLiteral(" 12 "), 1), 12);
    // Text that is no number yields the second argument.
    EXPECT_EQ(number(QStringLiteral("-"), 1), 1);
}

TEST(PropMaskCore, GraphicsLimitsAndColourNames) {
    // Angles drop to a quarter turn, but outside the circle they do not wrap by modulo: 450 gives
    // 0, not 90, and -180 gives 270, not 180.
    const std::pair<int, int> rotations[] = {{100, 90}, {360, 0}, {-90, 270}, {-45, 0}, {270, 270}, {359, 270},
                                             {-180, 270}, {89, 0}, {450, 0}};
    for (const auto& [v, want] : rotations) EXPECT_EQ(roundrotation(v), want) << v;
    EXPECT_EQ(clampcoord(5000), 1000);
    EXPECT_EQ(clampcoord(-1001), -1000);
    EXPECT_EQ(clampstep(150), 100);
    EXPECT_EQ(clampstep(-150), -100);
    // Red is the lowest byte; a colour without a name becomes $ and eight hex digits.
    EXPECT_EQ(colourname(0x0000FF), QStringLiteral("Red"));
    EXPECT_EQ(colourname(0xFF0000), QStringLiteral("Blue"));
    EXPECT_EQ(colourname(0x0000A0FF), QStringLiteral("$0000A0FF"));
}

TEST(PropMaskCore, FollowNeedsSevenEqualReads) {
    struct Read {
        int result;
        std::uint16_t address;
    };
    // Encodes each pick as read index times 1000 plus address, so 6005 means address 5 at the
    // seventh read. The index restarts with each call, but the Follow keeps its count.
    auto run = [](Follow& f, std::uint16_t shown, const std::vector<Read>& reads) {
        std::vector<int> picks;
        int i = 0;
        for (const Read& r : reads) {
            if (const auto p = f.step(r.result, r.address, shown)) picks.push_back(i * 1000 + *p);
            ++i;
        }
        return picks;
    };
    {
        Follow f;
        EXPECT_EQ(run(f, 1, std::vector<Read>(7, {0, 5})), std::vector<int>{6 * 1000 + 5});
    }
    {
        Follow f;  // switched back within them
        std::vector<Read> reads(3, {0, 5});
        // Reading the shown address clears the count; otherwise 3 + 6 reads would have been
        // enough.
        reads.push_back({0, 1});
        reads.insert(reads.end(), 6, {0, 5});
        EXPECT_TRUE(run(f, 1, reads).empty());
    }
    {
        Follow f;  // failed reads change nothing
        std::vector<Read> reads(4, {0, 5});
        reads.insert(reads.end(), 5, {2, 9});
        reads.insert(reads.end(), 3, {0, 5});
        // Four good reads, five skipped, three more: the seventh good one has index 11.
        EXPECT_EQ(run(f, 1, reads), std::vector<int>{11 * 1000 + 5});
    }
    {
        Follow f;  // after a long run of an address never found, a new one counts from the start
        run(f, 1, std::vector<Read>(40, {0, 0x7777}));
        EXPECT_TRUE(run(f, 1, std::vector<Read>(6, {0, 5})).empty());
        EXPECT_EQ(run(f, 1, {{0, 5}}), std::vector<int>{5});
        // ... and after a follow: another pick right after it is not taken at once.
        EXPECT_TRUE(run(f, 5, std::vector<Read>(6, {0, 6})).empty());
    }
    {
        Follow f;  // the node shown is never picked
        EXPECT_TRUE(run(f, 5, std::vector<Read>(20, {0, 5})).empty());
    }
}
