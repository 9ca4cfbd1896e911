// The main window's node table and name list.

#include "setupeditor/SetupEd30Nodes.h"
#include "setupeditor/tests/model_fixture.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using namespace kavlo::setupeditor::testing;

// Loads a small installation written by SetupFileBuilder into a TNodeTable and checks its lookups
// by index, address and name, then makes the same calls on a folder without a setup file.
// loadnodes() has to run first, since the lookups and makenamelist() work on what it read. Where
// two nodes match, the one listed first is found: address (2, 5) gives zone 9, not the later zone
// 3.
TEST_F(ModelTest, NodeTableNamesAndAddresses) {
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 3);
    b.addStation(1, 3, 5, 20);
    b.addDiverter(1, 3, 2);
    b.addZone(1, 4);
    b.addCC(2);
    b.addZone(2, 9);
    b.addStation(2, 9, 5, 21);
    b.addStation(2, 3, 5);  // another node named "Z3 S5", listed after the first
    ASSERT_TRUE(b.writeInto(tmp.path()));
    TNodeTable t(fe);
    t.loadnodes();
    ASSERT_EQ(t.nodecount(), 9);
    EXPECT_EQ(t.getnode(0).typ, 3);
    // The zone sits in the high byte and the node in the low one, a zone itself counting as node
    // 254: zone 3 gives 3 * 256 + 254 = 1022.
    EXPECT_EQ(t.getnode(1).devnr, 3 * 256 + 254);
    EXPECT_EQ(t.getnode(99).typ, 3);  // out of range: entry 0
    EXPECT_EQ(t.findaddress(2, 0), 0);
    EXPECT_EQ(t.findaddress(1, 254), 3 * 256 + 254);
    EXPECT_EQ(t.findaddress(2, 5), 9 * 256 + 5);
    EXPECT_EQ(t.findaddress(2, 77), 0xFFFF);
    EXPECT_EQ(t.getname(0), QStringLiteral("CC1"));
    EXPECT_EQ(t.findname(QStringLiteral("Z3 S5")), 1 * 65536 + 3 * 256 + 5);
    EXPECT_EQ(t.getnode(8).cc, 2);
    EXPECT_EQ(t.getnode(8).devnr, 3 * 256 + 5);
    EXPECT_EQ(t.findname(QStringLiteral("nothing")), -1);

    struct Case {
        int mode;
        std::uint8_t cc;
        int count;
    };
    for (const Case& c : {Case{0, 0, 9}, Case{1, 0, 3}, Case{2, 2, 2}, Case{2, 1, 1}, Case{3, 0, 4}, Case{7, 0, -1}}) {
        t.makenamelist(c.mode, c.cc);
        EXPECT_EQ(t.namecount(), c.count) << c.mode << "/" << int(c.cc);
    }
    // No station in CC 7: an empty list.
    t.makenamelist(2, 7);
    EXPECT_EQ(t.namecount(), -1);
    EXPECT_EQ(t.getname(0), QStringLiteral("---"));
}

TEST_F(ModelTest, NodeTableOfAMissingFileIsEmpty) {
    TNodeTable t(fe);
    t.loadnodes();
    EXPECT_EQ(t.nodecount(), -1);
    t.makenamelist(0, 0);
    EXPECT_EQ(t.namecount(), -1);
    EXPECT_EQ(t.getname(0), QStringLiteral("---"));
    EXPECT_EQ(t.findname(QStringLiteral("CC1")), -1);
    EXPECT_EQ(t.findaddress(1, 0), 0xFFFF);
}
