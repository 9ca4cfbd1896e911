// Editing the setup's structure: the buttons with their prompts, renumbering and moving, with the
// prompts answered by the test.

#include "setupeditor/tests/model_fixture.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using namespace kavlo::setupeditor::testing;

namespace {

// CC 1 with zones 1 and 2; zone 1: S1 <- S2 <- S3 <- S4, zone 2: S10; CC 2 with zone 7: S1.
SetupFileBuilder twoccs() {
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 1);
    b.addStation(1, 1, 1);
    b.addStation(1, 1, 2).devbefore = 1;
    b.addStation(1, 1, 3).devbefore = 2;
    b.addStation(1, 1, 4).devbefore = 3;
    b.addZone(1, 2);
    b.addStation(1, 2, 10);
    b.addCC(2);
    b.addZone(2, 7);
    b.addStation(2, 7, 1);
    return b;
}

}  // namespace

TEST_F(ModelTest, NewCCAsksAtTheGridsMiddleAndCancelTakesTheProposal) {
    load(twoccs());
    host.cancel();
    model.Button1Click();
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].caption, QStringLiteral("Enter CC Number"));
    EXPECT_EQ(host.asked[0].def, QStringLiteral("3"));
    EXPECT_EQ(host.asked[0].top, 300);
    EXPECT_EQ(host.asked[0].left, 400);
    const int row = rowof(0, 3);
    ASSERT_GT(row, 0);
    EXPECT_EQ(model.rows().cell(ColCC, row), QStringLiteral("CC3"));
    EXPECT_EQ(model.getcc(3).cc, 3);
    // Tree-Sort put it after CC 2 and its zone.
    EXPECT_EQ(names().indexOf(QStringLiteral("CC3")), names().indexOf(QStringLiteral("Z7 S1")) + 1);
    EXPECT_GT(host.shown, 0);
}

TEST_F(ModelTest, NumberPromptsRefuseAndAskAgain) {
    load(twoccs());
    // CC: 0 and 255 give the message, a number in use is asked again silently.
    host.ok(QStringLiteral("0"));
    host.ok(QStringLiteral("255"));
    host.ok(QStringLiteral("2"));
    host.ok(QStringLiteral("x"));  // not a number: the proposal 3
    EXPECT_EQ(model.askccnumber(), 3);
    EXPECT_EQ(host.messages, (QStringList{TLanguage::gettext(493) + QStringLiteral("16"),
                                          TLanguage::gettext(493) + QStringLiteral("16")}));
    EXPECT_EQ(host.asked.size(), 4u);

    // Zone: a zone number of another CC is taken; the proposal is one above the greatest.
    host.asked.clear();
    host.ok(QStringLiteral("7"));
    host.cancel();
    EXPECT_EQ(model.askzonenumber(), 8);
    EXPECT_EQ(host.asked[0].def, QStringLiteral("8"));
    EXPECT_EQ(host.asked[0].top, 10);
    EXPECT_EQ(host.asked[0].left, 10);

    // Building: range message, then a number in use, then one that is free.
    host.messages.clear();
    host.ok(QStringLiteral("256"));
    host.ok(QStringLiteral("0"));
    host.ok(QStringLiteral("12"));
    EXPECT_EQ(model.askbuildingnumber(), 12);
    EXPECT_EQ(host.messages, (QStringList{TLanguage::gettext(355), TLanguage::gettext(355)}));

    // Device: numbers are unique per CC, not per zone; 254 is the zone's own and refused.
    host.asked.clear();
    host.ok(QStringLiteral("3"));    // S3 of zone 1
    host.ok(QStringLiteral("254"));  // the zone node's number
    host.ok(QStringLiteral("510"));  // 510 & 255 = 254
    host.ok(QStringLiteral("5"));
    EXPECT_EQ(model.askdevicenumber(1, 2), 2 * 256 + 5);
    EXPECT_EQ(host.asked[0].def, QStringLiteral("1"));
    EXPECT_EQ(host.asked.size(), 4u);
    // CC 2 may use 3 again.
    host.ok(QStringLiteral("3"));
    EXPECT_EQ(model.askdevicenumber(2, 7), 7 * 256 + 3);
}

TEST_F(ModelTest, CancelWhereNoNumberIsLeftAbandonsTheOperation) {
    load(twoccs());
    // Every device number of CC 2 in use.
    for (int d = 2; d < 256; ++d) {
        if (d == 254) continue;
        qzdevice n{};
        n.inuse = 1;
        n.entry = model.freeslot();
        n.cc = 2;
        n.devnr = std::uint16_t(7 * 256 + d);
        n.typ = 20;
        n.devbefore = 254;
        model.setdevice(n);
    }
    model.select(rowof(7 * 256 + 254, 2));
    const int free = model.freeslot();
    host.cancel();
    model.Button10Click();
    EXPECT_EQ(model.freeslot(), free);
    EXPECT_TRUE(host.messages.isEmpty());
}

TEST_F(ModelTest, NewZoneGoesBelowItsCCAndOnABuildingBelongsToCC0) {
    SetupFileBuilder b = twoccs();
    b.addBuilding(3);
    load(b);
    model.select(rowof(0, 1));
    host.ok(QStringLiteral("5"));
    model.Button2Click();
    const qzdevice z = model.getdevice(model.findslot(5 * 256 + 254, 1));
    EXPECT_EQ(z.typ, 4);
    EXPECT_EQ(model.getzone(5).cc, 1);
    EXPECT_EQ(model.getzone(5).zone, 5);
    // After the other zones of CC 1.
    EXPECT_EQ(names().indexOf(QStringLiteral("Z5 Root")), names().indexOf(QStringLiteral("Z2 S10")) + 1);

    model.select(rowof(3, 0));
    host.ok(QStringLiteral("9"));
    model.Button2Click();
    const int slot = model.findslot(9 * 256 + 254, 0);
    ASSERT_NE(slot, 0);
    EXPECT_EQ(model.getdevice(slot).cc, 0);
    EXPECT_EQ(model.getzone(9).cc, 0);
}

TEST_F(ModelTest, NewBuildingNeedsMoreThanOneRow) {
    SetupFileBuilder one;
    one.addCC(1);
    load(one);
    model.Button9Click();
    EXPECT_TRUE(host.asked.empty());
    load(twoccs());
    host.cancel();
    model.Button9Click();
    EXPECT_EQ(host.asked.at(0).def, QStringLiteral("1"));
    const int row = rowof(1, 0);
    ASSERT_EQ(row, model.rows().last());  // no Tree-Sort
    EXPECT_EQ(model.rows().cell(ColCC, row), QStringLiteral("Bldg1"));
    host.cancel();
    model.Button9Click();
    EXPECT_EQ(host.asked.at(1).def, QStringLiteral("2"));
}

TEST_F(ModelTest, NewDeviceFollowsTheSelectedNode) {
    load(twoccs());
    // On a zone row: first device of the zone.
    model.select(rowof(2 * 256 + 254, 1));
    host.ok(QStringLiteral("20"));
    model.Button10Click();
    qzdevice d = model.getdevice(model.findslot(2 * 256 + 20, 1));
    EXPECT_EQ(d.typ, 1);
    EXPECT_EQ(d.devbefore, 254);
    EXPECT_EQ(d.cc, 1);
    // Directly below the zone's first row.
    EXPECT_EQ(rowof(2 * 256 + 20, 1), rowof(2 * 256 + 254, 1) + 1);
    // On a device row: after that device.
    model.select(rowof(1 * 256 + 2, 1));
    host.ok(QStringLiteral("21"));
    model.Button10Click();
    d = model.getdevice(model.findslot(1 * 256 + 21, 1));
    EXPECT_EQ(d.devbefore, 2);

    // Refused: a row of a node outside any zone, and no free slot.
    model.select(rowof(0, 1));
    model.Button10Click();
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("Device not created!")});
    EXPECT_FALSE(host.errors[0]);
}

TEST_F(ModelTest, DeleteLeavesTheNodesBelowWithAMissingPredecessor) {
    load(twoccs());
    const int rows = model.rows().rowCount();
    const int zslot = model.findslot(1 * 256 + 254, 1);
    model.select(model.slotrow(zslot));
    model.Button3Click();
    EXPECT_EQ(model.rows().rowCount(), rows - 1);
    EXPECT_FALSE(model.getdevice(zslot).inuse);
    EXPECT_EQ(model.getzone(1).zone, 1);  // the zone record stays
    model.drawtree();
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Device before is missing at: Z1 S")));
}

TEST_F(ModelTest, DeleteOnARowWithoutANodeKeepsTheRoot) {
    model.Button5Click();  // empty setup: one empty row
    model.select(1);
    model.Button3Click();
    EXPECT_TRUE(model.getdevice(0).inuse);
    EXPECT_EQ(model.rows().rowCount(), 2);
}

TEST_F(ModelTest, NewCCTakesTheEmptyRowOfAnEmptySetup) {
    model.Button5Click();
    host.cancel();
    model.Button1Click();
    EXPECT_EQ(model.rows().rowCount(), 2);
    EXPECT_EQ(model.rows().cell(ColCC, 1), QStringLiteral("CC1"));
}

TEST_F(ModelTest, ChangeCCNumberMovesTheNodesAndKeepsTheOldRecord) {
    load(twoccs());
    model.changeccnumber(2, 5);
    EXPECT_EQ(model.getcc(5).cc, 5);
    EXPECT_EQ(model.getcc(2).cc, 2);
    EXPECT_EQ(model.getzone(7).cc, 5);
    EXPECT_NE(rowof(7 * 256 + 1, 5), -1);
    EXPECT_EQ(rowof(0, 2), -1);
    EXPECT_NE(model.rows().cell(ColCC, rowof(0, 5)).indexOf(QStringLiteral("CC5")), -1);
    // A new CC 2 is accepted again: no node has that number now.
    host.ok(QStringLiteral("2"));
    EXPECT_EQ(model.askccnumber(), 2);

    model.changezonenumber(7, 8);
    EXPECT_EQ(model.getzone(8).cc, 5);
    EXPECT_EQ(model.getzone(8).zone, 8);
    EXPECT_NE(rowof(8 * 256 + 1, 5), -1);
    EXPECT_EQ(model.rows().cell(ColDevice, rowof(8 * 256 + 1, 5)), QStringLiteral("Z8 S1"));
}

TEST_F(ModelTest, MoveDeviceCarriesItsChainIntoTheNewZone) {
    load(twoccs());
    // S2 (with S3 and S4 below it) goes below Z2 S10.
    ASSERT_TRUE(model.movedevice(1 * 256 + 2, 2 * 256 + 10));
    for (int n : {2, 3, 4}) {
        const int slot = model.findslot(std::uint16_t(2 * 256 + n), 1);
        ASSERT_NE(slot, 0) << n;
        EXPECT_EQ(model.getdevice(slot).cc, 1);
    }
    EXPECT_EQ(model.getdevice(model.findslot(2 * 256 + 2, 1)).devbefore, 10);
    EXPECT_EQ(model.getdevice(model.findslot(2 * 256 + 3, 1)).devbefore, 2);
    EXPECT_EQ(model.findslot(1 * 256 + 3, 0), 0);
    model.drawtree();
    EXPECT_TRUE(model.status().isEmpty()) << model.status().toStdString();
    EXPECT_EQ(model.rows().marker(rowof(2 * 256 + 4, 1)), 9);

    // Within one zone only the predecessor changes.
    ASSERT_TRUE(model.movedevice(2 * 256 + 4, 2 * 256 + 10));
    EXPECT_EQ(model.getdevice(model.findslot(2 * 256 + 4, 1)).devbefore, 10);
    // Refused: no such predecessor, another CC, no such device.
    EXPECT_FALSE(model.movedevice(2 * 256 + 4, 2 * 256 + 99));
    EXPECT_FALSE(model.movedevice(2 * 256 + 4, 7 * 256 + 1));
    EXPECT_FALSE(model.movedevice(2 * 256 + 77, 2 * 256 + 10));
    EXPECT_EQ(model.getdevice(0).typ, 2);
}

TEST_F(ModelTest, MoveDeviceEndsOnAPredecessorLoop) {
    SetupFileBuilder b = twoccs();
    b.addStation(1, 1, 6).devbefore = 1;
    load(b);
    // A second node numbered 6 in zone 1 that names itself as predecessor: the successor walk
    // from 6 comes back to it for ever.
    qzdevice twin = model.getdevice(model.findslot(1 * 256 + 6, 1));
    twin.entry = model.freeslot();
    twin.devbefore = 6;
    model.setdevice(twin);
    ASSERT_TRUE(model.movedevice(1 * 256 + 6, 2 * 256 + 10));
    EXPECT_EQ(model.getdevice(twin.entry).devnr, 2 * 256 + 6);
    EXPECT_EQ(model.findslot(1 * 256 + 6, 0), 0);
    // The rest of zone 1 stays.
    EXPECT_NE(model.findslot(1 * 256 + 4, 1), 0);
}

TEST_F(ModelTest, MoveZoneRefusals) {
    load(twoccs());
    model.movezone(2, 9);
    EXPECT_EQ(host.messages.value(0), QStringLiteral("New CC-Number does not exist"));
    // S1 of zone 7 meets S1 of CC 1.
    model.movezone(7, 1);
    EXPECT_EQ(host.messages.value(1), QStringLiteral("Double Device! Cannot move zone."));
    // A zone with devices cannot move to its own CC either.
    model.movezone(2, 1);
    EXPECT_EQ(host.messages.value(2), QStringLiteral("Double Device! Cannot move zone."));
    model.movezone(2, 2);
    EXPECT_EQ(host.messages.size(), 3);
    EXPECT_EQ(model.getzone(2).cc, 2);
    EXPECT_NE(rowof(2 * 256 + 10, 2), -1);
    EXPECT_EQ(names().indexOf(QStringLiteral("Z2 Root")), names().indexOf(QStringLiteral("CC2")) + 1);
}

TEST_F(ModelTest, AGonePredecessorIsReportedAfterTheNextLoad) {
    // First load: S3 hangs below S2. The second file has no S2 (its slot keeps the old record).
    SetupFileBuilder first;
    first.addCC(1);
    first.addZone(1, 1);
    first.addStation(1, 1, 1);
    first.addStation(1, 1, 2).devbefore = 1;
    first.addStation(1, 1, 3).devbefore = 2;
    load(first);
    SetupFileBuilder second;
    second.addCC(1);
    second.addZone(1, 1);
    second.addStation(1, 1, 3).devbefore = 2;
    load(second);
    EXPECT_EQ(model.status(), QStringLiteral("Device before is missing at: Z1 S3"));
    EXPECT_EQ(model.rows().cell(ColLoop, rowof(1 * 256 + 3, 1)), QStringLiteral(" "));
}
