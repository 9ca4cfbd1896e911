// The tree editor's model on real setup files: load and save round trips, the tree order of
// Tree-Sort, the tree display's checks and connectors, the address checks and the fallbacks.

#include <QDir>
#include <QFile>
#include <QSet>
#include <optional>

#include "platform/IniFile.h"
#include "setupeditor/tests/model_fixture.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using namespace kavlo::setupeditor::testing;
using kavlo::testing::InstallationShape;

namespace {

// Matches by prefix, as the keys carry suffixes: pos3dx counts through pos3d. Any other key that
// starts with one of these, even a short one such as wp, is accepted too.
bool is3dkey(const QString& k) {
    static const QStringList prefixes = {
        QStringLiteral("exist3d"), QStringLiteral("useBMP"), QStringLiteral("useName"), QStringLiteral("gfx"),
        QStringLiteral("pos3d"),   QStringLiteral("wp"),     QStringLiteral("rs3d"),    QStringLiteral("akspos"),
        QStringLiteral("drehung"), QStringLiteral("groesse"), QStringLiteral("tagpos")};
    for (const QString& p : prefixes)
        if (k.startsWith(p)) return true;
    return false;
}

// Every section and key of `before` is in `after` with its value, but the device index and the
// 3D mark; `after` adds nothing but 3D keys.
void expectKept(const QByteArray& before, const QByteArray& after) {
    // Both sides are parsed from bytes, so the comparison does not depend on what is on disk by
    // now.
    IniFile a, b;
    a.loadFromBytes(before);
    b.loadFromBytes(after);
    for (const QString& s : a.sections()) {
        // Saving puts the list into tree order, so its numbered keys get other values; the callers
        // compare the list themselves.
        if (s == QLatin1String("DeviceIndex")) continue;
        ASSERT_TRUE(b.sectionExists(s)) << s.toStdString();
        for (const QString& k : a.keys(s)) {
            // Saving may change this mark; the second loop checks it.
            if (k == QLatin1String("exist3d")) continue;
            EXPECT_EQ(b.readString(s, k, QStringLiteral("<none>")), a.readString(s, k))
                << s.toStdString() << "/" << k.toStdString();
        }
    }
    // Second direction: no new section, and new keys only of the 3D kind. Where the mark exist3d
    // is present it has to be 1.
    for (const QString& s : b.sections()) {
        if (s == QLatin1String("DeviceIndex")) continue;
        ASSERT_TRUE(a.sectionExists(s)) << "new section " << s.toStdString();
        for (const QString& k : b.keys(s))
            if (!a.valueExists(s, k)) { EXPECT_TRUE(is3dkey(k)) << s.toStdString() << "/" << k.toStdString(); }
        if (b.valueExists(s, QStringLiteral("exist3d"))) {
            EXPECT_EQ(b.readString(s, QStringLiteral("exist3d")), QStringLiteral("1")) << s.toStdString();
        }
    }
}

}  // namespace

// Five cases, the sample and the four combinations of with3d and listTreeNodes, go through the
// same model one after another, so leftovers of an earlier load would show as well.
TEST_F(ModelTest, RoundTripsKeepEverySectionAndKey) {
    struct Case {
        const char* name;
        SetupFileBuilder builder;
    };
    std::vector<Case> cases;
    cases.push_back({"sample", kavlo::testing::sampleInstallation()});
    for (bool with3d : {true, false})
        for (bool listed : {true, false}) {
            InstallationShape shape;
            shape.ccs = 2;
            shape.zonesPerCC = 2;
            shape.devices = 40;
            shape.with3d = with3d;
            shape.listTreeNodes = listed;
            cases.push_back({with3d ? (listed ? "3d listed" : "3d devices only")
                                    : (listed ? "no 3d listed" : "no 3d devices only"),
                             kavlo::testing::buildInstallation(shape)});
        }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.builder);
        // Read after load(), since that is what writes the case's file, and before Save replaces
        // it.
        const QByteArray before = tmp.read(QLatin1String(SetupFileBuilder::FileName));
        IniFile orig;
        orig.loadFromBytes(before);
        // The expected list is taken straight from the ini file and not through indexlist(), so
        // that it does not rest on the front end's own reading. Entry 7, for instance, is the key
        // Dev0007.
        QStringList listedBefore;
        for (int n = 1;; ++n) {
            const QString s = orig.readString(QStringLiteral("DeviceIndex"),
                                              QStringLiteral("Dev") + QString::number(n).rightJustified(4, u'0'),
                                              QStringLiteral("End"));
            if (s == QLatin1String("End")) break;
            // Devices whose type was never chosen are not saved.
            if (orig.readInteger(s, QStringLiteral("typ"), 0) != 1) listedBefore << s;
        }
        // The host is not cleared between cases: a message from any load or save so far fails
        // here.
        EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join(u'|').toStdString();
        ASSERT_TRUE(model.Button4Click());
        const QByteArray after = tmp.read(QLatin1String(SetupFileBuilder::FileName));
        expectKept(before, after);
        // The same nodes are listed, in tree order now.
        const QStringList listedAfter = indexlist();
        // The sets ignore the order, which Save is free to change, but they also swallow
        // duplicates: A, B, B and A, B make equal sets. The size check after this catches that.
        EXPECT_EQ(QSet<QString>(listedAfter.begin(), listedAfter.end()),
                  QSet<QString>(listedBefore.begin(), listedBefore.end()));
        EXPECT_EQ(listedAfter.size(), listedBefore.size());
    }
}

// Section names come from CC, zone and number: (1, 2, 3) is DevCC01Z002S003, while the zone node
// (1, 5, 254) is DevCC01Z005D254. Save sorts the tree before it writes, so the test reads the
// order back from the saved list.
TEST_F(ModelTest, TreeSortOrdersCCsZonesBuildingsAndChains) {
    SetupFileBuilder b;
    // CCs, zones and buildings are added out of order, so neither the order of adding nor the
    // scrambled list can pass for the sorted one.
    b.addCC(2);
    b.addCC(1);
    b.addZone(1, 5);
    b.addZone(2, 7);
    b.addZone(1, 2);
    b.addBuilding(4);
    b.addBuilding(1);
    // addStation() returns the record by reference, so its predecessor is set in place. S3 is
    // added before S1 although it hangs below it.
    b.addStation(1, 2, 3).devbefore = 1;  // below S1
    b.addStation(1, 2, 1);                // first of zone 2
    b.addStation(1, 5, 9);
    b.addStation(2, 7, 10);
    b.addBuilding(255);  // NC
    // Listed scrambled.
    b.setIndexList({SetupFileBuilder::sectionName(1, 2, 3), SetupFileBuilder::sectionName(0, 0, 4),
                    SetupFileBuilder::sectionName(1, 5, 254), SetupFileBuilder::sectionName(2, 7, 10),
                    SetupFileBuilder::sectionName(0, 0, 255), SetupFileBuilder::sectionName(1, 2, 254),
                    SetupFileBuilder::sectionName(2, 0, 0), SetupFileBuilder::sectionName(1, 2, 1),
                    SetupFileBuilder::sectionName(1, 0, 0), SetupFileBuilder::sectionName(2, 7, 254),
                    SetupFileBuilder::sectionName(0, 0, 1), SetupFileBuilder::sectionName(1, 5, 9)});
    load(b);
    ASSERT_TRUE(model.Button4Click());
    // One pass: Z7 S10 was stepped over while rows moved, so it stays after the buildings.
    const QStringList expected = {
        QStringLiteral("DevCC01Z000S000"), QStringLiteral("DevCC01Z002D254"), QStringLiteral("DevCC01Z002S001"),
        QStringLiteral("DevCC01Z002S003"), QStringLiteral("DevCC01Z005D254"), QStringLiteral("DevCC01Z005S009"),
        QStringLiteral("DevCC02Z000S000"), QStringLiteral("DevCC02Z007D254"), QStringLiteral("DevCC00Z000S001"),
        QStringLiteral("DevCC00Z000S004"), QStringLiteral("DevCC02Z007S010"), QStringLiteral("DevCC00Z000D255")};
    // CC 1 comes with zone 2 and its chain S1, S3, then zone 5 with S9; CC 2 with zone 7 follows,
    // then buildings 1 and 4. The NC building, number 255, ends the list.
    EXPECT_EQ(indexlist(), expected);
    EXPECT_EQ(fe.readindextyp(), 1);
}

TEST_F(ModelTest, TypeOneDevicesAndTheRootAreNotSavedAndOldSectionsStay) {
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 3);
    b.addStation(1, 3, 1);
    // The fourth argument is the type. Type 1 keeps this device out of the saved list.
    b.addStation(1, 3, 2, 1).devbefore = 1;  // type not chosen
    // Hangs on S2, which will not be listed; the reload at the end needs this broken chain.
    b.addStation(1, 3, 4).devbefore = 2;
    load(b);
    ASSERT_TRUE(model.Button4Click());
    EXPECT_EQ(indexlist(), (QStringList{QStringLiteral("DevCC01Z000S000"), QStringLiteral("DevCC01Z003D254"),
                                        QStringLiteral("DevCC01Z003S001"), QStringLiteral("DevCC01Z003S004")}));
    // Leaving a device out of the list does not delete its section, so its keys survive in the
    // file.
    IniFile f(file());
    EXPECT_TRUE(f.sectionExists(QStringLiteral("DevCC01Z003S002")));
    // CCs get no 3D keys.
    EXPECT_FALSE(f.valueExists(QStringLiteral("DevCC01Z000S000"), QStringLiteral("pos3dx")));
    // Reloaded, the device below the unsaved one misses its predecessor.
    model.Button5Click();
    EXPECT_EQ(model.status(), QStringLiteral("Device before is missing at: Z3 S4"));
}

// A CC, a zone and five stations are seven nodes, eight rows with the heading. They fill slots 1
// to 7 in list order, slot 0 being the root. The second load has only two nodes, which take slots
// 1 and 2 again.
TEST_F(ModelTest, LoadTwiceReusesSlotsAndLeavesTheRestOutOfUse) {
    SetupFileBuilder big;
    big.addCC(1);
    big.addZone(1, 1);
    // 254 as predecessor marks the first device of a zone; each further station hangs on the one
    // before it, S5 on S4 and so on.
    for (int n = 1; n <= 5; ++n) big.addStation(1, 1, std::uint8_t(n)).devbefore = n == 1 ? 254 : n - 1;
    load(big);
    EXPECT_EQ(model.rows().rowCount(), 8);
    SetupFileBuilder small;
    small.addCC(2);
    small.addZone(2, 9);
    load(small);
    EXPECT_EQ(model.rows().rowCount(), 3);
    EXPECT_TRUE(model.getdevice(2).inuse);
    EXPECT_EQ(model.getdevice(2).devnr, 9 * 256 + 254);
    // Slot 5 held S3 of zone 1, address 1 * 256 + 3 = 259. The second load only takes it out of
    // use, so code that walks the slots has to check inuse and not the address.
    const qzdevice stale = model.getdevice(5);
    EXPECT_FALSE(stale.inuse);
    EXPECT_EQ(stale.devnr, 1 * 256 + 3);  // the record stays
    // findslot() passes over slots out of use, though the old address is still in the record; 0
    // means not found.
    EXPECT_EQ(model.findslot(1 * 256 + 3, 0), 0);
    // The root in slot 0 stays in use through every load, with type 2.
    EXPECT_TRUE(model.getdevice(0).inuse);
    EXPECT_EQ(model.getdevice(0).typ, 2);
}

TEST_F(ModelTest, AMissingFileLoadsEmptyAndSavingWithoutRowsSaysNoRoot) {
    // No file has been written yet. The load leaves the heading and one empty row, which is why
    // the row count is 2 and not 1.
    model.Button5Click();
    EXPECT_EQ(model.rows().rowCount(), 2);
    EXPECT_TRUE(model.rows().empty(ColIndex, 1));
    EXPECT_TRUE(model.status().isEmpty());
    // Saving the empty row writes no entry.
    ASSERT_TRUE(model.Button4Click());
    EXPECT_TRUE(indexlist().isEmpty());

    SetupFileBuilder b;
    b.addCC(1);
    load(b);
    const QByteArray before = tmp.read(QLatin1String(SetupFileBuilder::FileName));
    // Removing the only node leaves just the heading, unlike the empty row of a missing file. Save
    // treats the two differently: the empty row is saved as an empty list, no row at all is
    // refused and the file stays as it was.
    model.select(1);
    model.Button3Click();
    EXPECT_EQ(model.rows().rowCount(), 1);
    EXPECT_FALSE(model.Button4Click());
    EXPECT_EQ(host.messages.value(0), QStringLiteral("No Root!"));
    EXPECT_TRUE(host.errors.at(0));
    EXPECT_EQ(tmp.read(QLatin1String(SetupFileBuilder::FileName)), before);
}

// A file that exists but cannot be used is named in a box and logged; the tree shows what could
// be read. Missing, empty or blank, it is a new installation's setup and nothing is said.
TEST(ModelSetupFileWord, AFileThatCannotBeUsedIsNamedAndLogged) {
    // Does not use ModelTest, because the data folder and the PUBLIC folder for the logs have to
    // be separate folders here.
    kavlo::testing::EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    kavlo::testing::TempDir tmp;
    kavlo::testing::EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    const QString data = tmp.mkdir(QStringLiteral("data"));
    // mkdir() gives the path with its closing separator, so the file name is appended directly.
    const QString path = data + QLatin1String(SetupFileBuilder::FileName);
    const QString logs = tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/Kavlo-Logfiles/");
    SetupFileBuilder cc;
    cc.addCC(1);
    ASSERT_TRUE(cc.writeInto(data));
    const QByteArray sound = kavlo::testing::readFile(path);
    QByteArray noise(40 * 1024, '\0');
    // Fixed noise, the same on every run. The first term alone would repeat every 256 bytes; i /
    // 251 shifts it by one every 251 bytes.
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + i / 251) & 0xFF);

    struct Case {
        const char* what;
        std::optional<QByteArray> bytes;  // none: a folder in its place
        bool said;
        bool nodes;  // the tree shows what could be read
    };
    const Case cases[] = {
        {"a folder", std::nullopt, true, false},
        {"40 KB of noise", noise, true, false},
        {"a setup with a NUL byte in a value", sound + "x=1" + QByteArray(1, '\0') + "2\r\n", true, true},
        {"text without a section", QByteArray("DeviceIndex\r\nDev0001=DevCC01\r\n"), true, false},
        {"empty", QByteArray(), false, false},
        {"blank lines", QByteArray("\r\n  \r\n\r\n"), false, false},
        {"a sound setup", sound, false, true},
    };
    // One model serves all the cases, so each load also has to clear the tree of the one before:
    // the text without a section follows a case that did show nodes.
    TQZFE fe;
    fe.init(data, 0);
    ScriptHost host;
    TDevEdModel model{fe, host};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left either a file or a folder at this path. One of the two calls
        // removes it and the other fails without effect.
        QFile::remove(path);
        QDir().rmdir(path);
        if (c.bytes) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(*c.bytes), c.bytes->size());
        } else {
            // A folder under the file's name exists but cannot be read as a file.
            ASSERT_TRUE(QDir().mkpath(path));
        }
        // Logs and messages of earlier cases are dropped, so whatever is found below comes from
        // this one load.
        QDir(logs).removeRecursively();
        host.messages.clear();
        host.errors.clear();
        model.Button5Click();
        // A load without nodes still leaves row 1, with its index cell empty, so the row count
        // alone would not tell.
        EXPECT_EQ(!model.rows().empty(ColIndex, 1), c.nodes);
        QString logged;
        // All logs with this prefix are joined, so the test does not need to know the rest of the
        // file name.
        for (const QString& n : QDir(logs).entryList({QStringLiteral("QZ3xSetupEd-Log*")}, QDir::Files))
            logged += QString::fromUtf8(kavlo::testing::readFile(logs + n));
        if (c.said) {
            ASSERT_EQ(host.messages.size(), 1);
            EXPECT_TRUE(host.messages[0].contains(path)) << host.messages[0].toStdString();
            EXPECT_TRUE(host.errors[0]);
            // The log has to carry the same words as the box, and the box has to name the full
            // path.
            EXPECT_TRUE(logged.contains(host.messages[0])) << logged.toStdString();
        } else {
            EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join(u'|').toStdString();
            EXPECT_TRUE(logged.isEmpty()) << logged.toStdString();
        }
    }
    QDir().rmdir(path);
}

TEST_F(ModelTest, AFailedWriteIsReportedAndLeavesTheFileWhole) {
    load(kavlo::testing::sampleInstallation());
    const QByteArray before = tmp.read(QLatin1String(SetupFileBuilder::FileName));
    // The file must be longer than the limit set below, or the save would not run into it.
    ASSERT_GT(before.size(), 4096);
    // The reply is queued before Button9Click(), which asks for the building number; without one
    // the host throws.
    host.ok(QStringLiteral("77"));
    model.select(1);
    model.Button9Click();  // a new building changes what Save writes
    bool saved = true;
    {
        // The limit ends with this block, so the reads and the second save below are not held back
        // by it.
        kavlo::testing::FileSizeLimit limit(4096);
        saved = model.Button4Click();
    }
    EXPECT_FALSE(saved);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(file())) << host.messages[0].toStdString();
    EXPECT_TRUE(host.errors[0]);
    EXPECT_EQ(tmp.read(QLatin1String(SetupFileBuilder::FileName)), before);
    // The model keeps the change: the next save writes it.
    EXPECT_TRUE(model.Button4Click());
    // Building 77 has neither CC nor zone, which gives the section name DevCC00Z000S077.
    EXPECT_TRUE(IniFile(file()).sectionExists(QStringLiteral("DevCC00Z000S077")));
}

// The model has slots 0 to 1023 with the root in slot 0, so 1023 nodes fit; with the heading that
// makes 1024 rows. The 1030 devices alone are more than that.
TEST_F(ModelTest, ALongerListLoadsItsFirstEntriesAndIsNotSaved) {
    InstallationShape shape;
    shape.ccs = 2;
    shape.zonesPerCC = 3;
    shape.devices = 1030;
    shape.users = 0;
    load(kavlo::testing::buildInstallation(shape));
    EXPECT_EQ(model.rows().rowCount(), 1024);
    EXPECT_TRUE(model.truncated());
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages[0], TLanguage::gettext(1761));
    const QByteArray before = tmp.read(QLatin1String(SetupFileBuilder::FileName));
    // Saving the shortened tree would drop the entries that were not loaded from the list, so Save
    // refuses and the file must stay byte for byte the same.
    EXPECT_FALSE(model.Button4Click());
    EXPECT_EQ(host.messages.value(1), TLanguage::gettext(1762));
    EXPECT_EQ(tmp.read(QLatin1String(SetupFileBuilder::FileName)), before);
    // One past the last slot, which stands for "none free".
    EXPECT_EQ(model.freeslot(), 1024);
}

// A file whose two sections hold one address: the load names them in one message, and Save writes
// nothing until one of them has a number of its own; then each section is listed once and keeps
// its keys.
TEST_F(ModelTest, AnAddressHeldByTwoSectionsIsNamedAndNotSavedUntilRenumbered) {
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 1);
    for (std::uint8_t n = 1; n <= 3; ++n) b.addStation(1, 1, n);
    const QString second = SetupFileBuilder::sectionName(1, 1, 2);
    // 257 is 1 * 256 + 1, the address of S1. The section keeps its name for S2, so name and
    // address now disagree and two sections claim S1.
    b.setRaw(second, QStringLiteral("devnr"), QStringLiteral("257"));
    load(b);
    ASSERT_EQ(host.messages.size(), 1);
    // A heading line, then one line for the shared address with both section names in list order.
    const QStringList lines = host.messages[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << host.messages[0].toStdString();
    EXPECT_EQ(lines[0], TLanguage::gettext(1763));
    EXPECT_TRUE(lines[1].endsWith(SetupFileBuilder::sectionName(1, 1, 1) + QStringLiteral(", ") + second))
        << lines[1].toStdString();

    const QByteArray before = tmp.read(QLatin1String(SetupFileBuilder::FileName));
    EXPECT_FALSE(model.Button4Click());
    ASSERT_EQ(host.messages.size(), 2);
    EXPECT_TRUE(host.messages[1].startsWith(TLanguage::gettext(1764) + QLatin1Char('\n')));
    EXPECT_EQ(tmp.read(QLatin1String(SetupFileBuilder::FileName)), before);

    // The operator gives the second one a number of its own.
    std::vector<int> slots;
    // Starts at 1 to leave out the root. The slots fill in list order, so the second hit is the
    // record read from the section of S2.
    for (int s = 1; s < kSlots; ++s)
        if (model.getdevice(s).inuse && model.getdevice(s).devnr == 257) slots.push_back(s);
    ASSERT_EQ(slots.size(), 2u);
    qzdevice d = model.getdevice(slots[1]);
    // 0x0105 is 1 * 256 + 5 = 261: station 5 of zone 1, which nothing else in this file uses.
    d.devnr = 0x0105;
    model.setdevice(d);
    ASSERT_TRUE(model.Button4Click());
    const QStringList list = indexlist();
    // The set drops duplicates, so equal sizes mean that no section is listed twice.
    EXPECT_EQ(QSet<QString>(list.begin(), list.end()).size(), list.size()) << list.join(u' ').toStdString();
    const QString renumbered = SetupFileBuilder::sectionName(1, 1, 5);
    EXPECT_TRUE(list.contains(renumbered));
    EXPECT_TRUE(list.contains(SetupFileBuilder::sectionName(1, 1, 1)));
    // `was` holds the file from before the save and `now` the one on disk. Every key of the old
    // section of S2 must turn up under the new name DevCC01Z001S005, all but the address itself.
    IniFile was, now(file());
    was.loadFromBytes(before);
    for (const QString& k : was.keys(second)) {
        if (k == QLatin1String("devnr")) continue;
        EXPECT_EQ(now.readString(renumbered, k, QStringLiteral("<none>")), was.readString(second, k)) << k.toStdString();
    }
    EXPECT_EQ(now.readString(renumbered, QStringLiteral("devnr")), QStringLiteral("261"));
}

// --- tree display ---

TEST_F(ModelTest, TreeRowsShowDepthLoopsAndMissingPredecessors) {
    // The marker column starts from 5 and moves one to the right for each step up the chain that
    // succeeds, the start of the zone (254) included. S3 on S2 on S1 gives 5 + 3 = 8; S7 on S6,
    // whose own predecessor 9 is missing, gets only 5 + 1 = 6.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> devices;  // number, devbefore (zone 4 of CC 1)
        int probe;                                 // device number looked at
        int marker;                                // its depth marker column
        bool loop;
        QString status;
    };
    // The status line holds a single text. Where two devices are at fault, as in the last two
    // cases, it names the later one: S7 and not S6, S2 and not S1.
    const std::vector<Case> cases = {
        {"first of its zone", {{1, 254}}, 1, 6, false, {}},
        {"third in a chain", {{1, 254}, {2, 1}, {3, 2}}, 3, 8, false, {}},
        {"missing predecessor", {{1, 254}, {5, 9}}, 5, 5, false, QStringLiteral("Device before is missing at: Z4 S5")},
        {"missing further up", {{6, 9}, {7, 6}}, 7, 6, false, QStringLiteral("Device before is missing at: Z4 S7")},
        {"two-device loop", {{1, 2}, {2, 1}}, 1, -1, true, QStringLiteral("Loop detected at Z4 S2 !")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupFileBuilder b;
        b.addCC(1);
        b.addZone(1, 4);
        for (auto [n, before] : c.devices) b.addStation(1, 4, std::uint8_t(n)).devbefore = before;
        load(b);
        // An address is zone * 256 + number, so S5 of zone 4 is 4 * 256 + 5 = 1029.
        const int row = rowof(std::uint16_t(4 * 256 + c.probe), 1);
        ASSERT_GT(row, 0);
        // A depth of 5 has no marker in the tree columns; such a row shows a single blank in
        // ColLoop instead.
        EXPECT_EQ(model.rows().marker(row), c.marker >= ColTree ? c.marker : -1);
        if (c.marker == 5) { EXPECT_EQ(model.rows().cell(ColLoop, row), QStringLiteral(" ")); }
        EXPECT_EQ(model.rows().cell(ColLoop, row) == QLatin1String("Loop!"), c.loop);
        // Both devices of the loop are marked, not just the one looked at.
        if (c.loop) { EXPECT_EQ(model.rows().cell(ColLoop, rowof(4 * 256 + 2, 1)), QStringLiteral("Loop!")); }
        EXPECT_EQ(model.status(), c.status);
        if (c.marker >= ColTree) { EXPECT_EQ(model.rows().image(c.marker, row), TDevEdModel::typeimage(20)); }
    }
}

TEST_F(ModelTest, ConnectorsRunUpTheParentsColumnAndStopAtZoneRows) {
    // Zone 1: A with children B and C. Then zone 2, listed before its devices, with E (below D)
    // listed before D, so that E's connector is open when the zone row comes.
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 1);
    b.addStation(1, 1, 1);
    b.addStation(1, 1, 2).devbefore = 1;
    b.addStation(1, 1, 3).devbefore = 1;
    b.addZone(1, 2);
    b.addStation(1, 2, 5).devbefore = 4;
    b.addStation(1, 2, 4);
    b.setIndexList({SetupFileBuilder::sectionName(1, 0, 0), SetupFileBuilder::sectionName(1, 1, 254),
                    SetupFileBuilder::sectionName(1, 1, 1), SetupFileBuilder::sectionName(1, 1, 2),
                    SetupFileBuilder::sectionName(1, 1, 3), SetupFileBuilder::sectionName(1, 2, 254),
                    SetupFileBuilder::sectionName(1, 2, 5), SetupFileBuilder::sectionName(1, 2, 4)});
    // The connector of a child is drawn in the column of its parent's marker: A's marker is in
    // column 6, so the lines to B and C run there while their own markers are in column 7.
    load(b);
    const TreeRows& r = model.rows();
    // Rows: 1 CC1, 2 Z1, 3 A, 4 B, 5 C, 6 Z2, 7 E, 8 D.
    EXPECT_EQ(r.image(6, 3), TDevEdModel::typeimage(20));  // A in its depth column
    // Image 2 has a further child below it, image 0 closes the line at the last child.
    EXPECT_EQ(r.image(6, 4), 2);                           // branch to B
    EXPECT_EQ(r.image(6, 5), 0);                           // last child C
    EXPECT_EQ(r.image(7, 4), TDevEdModel::typeimage(20));
    EXPECT_EQ(r.image(6, 7), 0);        // E's connector opens ...
    EXPECT_EQ(r.image(6, 6), kNoImage);  // ... and no line crosses the zone row
    EXPECT_EQ(r.image(6, 2), kNoImage);
    // B, C and E use column 7, so it has its width. No node is deep enough for column 8, which
    // therefore stays closed.
    EXPECT_EQ(r.colWidth(7), kTreeColWidth);
    EXPECT_EQ(r.colWidth(8), 0);
    EXPECT_EQ(r.image(ColIcon, 2), TDevEdModel::typeimage(4));
}

TEST_F(ModelTest, CollapseHidesDeviceRowsAndExpandShowsEveryRow) {
    load(kavlo::testing::sampleInstallation());
    // Gives a row without a device an odd height. The collapsed check leaves row 1 out, but
    // expanding has to bring it back to kRowHeight like the others.
    model.rows().setRowHeight(1, 20);
    model.Button7Click(false);
    for (int r = 1; r < model.rows().rowCount(); ++r) {
        const bool device = !model.rows().empty(ColDevice, r);
        if (device) { EXPECT_EQ(model.rows().rowHeight(r), 0); }
        if (!device && r != 1) { EXPECT_EQ(model.rows().rowHeight(r), kRowHeight); }
    }
    model.Button7Click(true);
    for (int r = 1; r < model.rows().rowCount(); ++r) { EXPECT_EQ(model.rows().rowHeight(r), kRowHeight); }
}

// Indexes out of range do not fail but land on a fixed entry, so callers can pass on what they
// read without checking it first. The test pins down which entry that is.
TEST_F(ModelTest, FallbacksOfRowsSlotsAndArrays) {
    SetupFileBuilder b;
    b.addCC(3);
    b.addZone(3, 8);
    b.addBuilding(255);
    load(b);
    EXPECT_EQ(model.slotrow(0), 0);
    // Row 0 is the heading and has no node: it gives the slot of the last row, just as row 99,
    // which does not exist, does.
    EXPECT_EQ(model.rowslot(0), model.rows().slot(model.rows().last()));
    EXPECT_EQ(model.rowslot(99), model.rowslot(0));
    // A slot that is not shown gives one past the last row, so a caller must compare with
    // rowCount() before using the result.
    EXPECT_EQ(model.slotrow(500), model.rows().rowCount());

    ccdata c = model.getcc(3);
    EXPECT_EQ(c.cc, 3);
    EXPECT_EQ(model.getcc(255).cc, model.getcc(0).cc);
    gfxdata g{};
    g.pos3dx = 4711;
    // Written at (3, 0) and found again through (3, 255) and (0, 1024): all three index pairs end
    // at the same record.
    model.setgfx(3, 0, g);
    EXPECT_EQ(model.getgfx(3, 255).pos3dx, 4711);
    EXPECT_EQ(model.getgfx(0, 1024).pos3dx, 4711);
    // Slots beyond either end give the root, which is recognised by its type 2.
    EXPECT_EQ(model.getdevice(1024).typ, 2);
    EXPECT_EQ(model.getdevice(-1).typ, 2);
    // A zone is numbered by the high byte of its address: 8 * 256 + 254 gives 8. A CC node gives
    // its CC number, and a building its slot.
    EXPECT_EQ(TDevEdModel::nodeindex(model.getdevice(model.findslot(8 * 256 + 254, 3))), 8);
    EXPECT_EQ(TDevEdModel::nodeindex(model.getdevice(model.findslot(0, 3))), 3);
    const int nc = model.findslot(255, 0);
    EXPECT_EQ(TDevEdModel::nodeindex(model.getdevice(nc)), nc);

    // The NC building stays where it is.
    const int ncrow = model.slotrow(nc);
    model.Button11Click();
    EXPECT_EQ(model.rows().cell(ColCC, model.slotrow(nc)), QStringLiteral("NC"));
    EXPECT_EQ(ncrow, 1);
    // `nc` is a slot and still finds the same node after the sort; only its row changes, here from
    // 1 to 3. A row number kept from before the sort would now point at CC3.
    EXPECT_EQ(model.slotrow(nc), 3);  // after the CC and its zone, which moved up
    EXPECT_EQ(model.rows().cell(ColCC, 1), QStringLiteral("CC3"));
}

// The pairs sit at the edges of runs in which type and image differ by a constant: 1 to 5 gives
// type + 3, 20 to 26 type - 7, 27 to 44 type - 6. Types just past a run, such as 6, 18, 46 and 51,
// fall back to image 3.
TEST_F(ModelTest, TypeImagesFollowTheTable) {
    const std::vector<std::pair<int, int>> table = {{0, 3},   {1, 4},   {5, 8},   {6, 3},   {10, 9},  {13, 12},
                                                    {14, 45}, {17, 48}, {18, 3},  {20, 13}, {26, 19}, {27, 21},
                                                    {44, 38}, {45, 20}, {46, 3},  {47, 41}, {48, 40}, {49, 42},
                                                    {50, 44}, {51, 3},  {255, 3}};
    for (auto [type, image] : table) { EXPECT_EQ(TDevEdModel::typeimage(type), image) << type; }
}

TEST_F(ModelTest, CountClashesAndFindSlot) {
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 3);
    b.addZone(1, 4);
    // Number 7 is used in CC 1 and again in CC 2, so the cases can tell a clash inside a CC from
    // one across CCs.
    b.addStation(1, 3, 7);
    b.addCC(2);
    b.addZone(2, 9);
    b.addStation(2, 9, 7);
    b.addBuilding(5);
    load(b);
    struct Case {
        const char* name;
        std::uint16_t address;
        std::uint8_t cc;
        bool clash;
    };
    // Within a CC a device number counts for all its zones, so 7 in zone 4 clashes with S7 of zone
    // 3. 254 is left out of that rule, because every zone node ends in it: 5 * 256 + 254 is free
    // although zones 3 and 4 exist. Zones and whole addresses are also compared with the other
    // CCs.
    const std::vector<Case> cases = {
        {"same number in another zone of the CC", 4 * 256 + 7, 1, true},
        {"free number", 4 * 256 + 8, 1, false},
        {"254 never clashes within a CC", 5 * 256 + 254, 1, false},
        {"zone of another CC", 9 * 256 + 254, 1, true},
        {"whole address in another CC", 9 * 256 + 7, 1, true},
        {"a device number of CC 2 in a zone of CC 1 only clashes inside CC 2", 3 * 256 + 7, 2, true},
        {"CC node of CC 2", 0, 2, true},
        {"CC number that does not exist", 0, 7, false},
        {"cc 0: zone of a CC", 3 * 256 + 254, 0, true},
        {"cc 0: building's number", 5, 0, true},
        {"cc 0: nothing there", 6 * 256 + 254, 0, false},
    };
    // Only zero or not zero is checked; the number of clashes itself is left open.
    for (const Case& c : cases) { EXPECT_EQ(model.countclashes(c.address, c.cc) != 0, c.clash) << c.name; }
    // CC 0 searches across all CCs and so finds the node in CC 2. With CC 1 given, the same
    // address is not found and the answer is slot 0.
    EXPECT_EQ(model.getdevice(model.findslot(9 * 256 + 7, 0)).cc, 2);
    EXPECT_EQ(model.findslot(9 * 256 + 7, 1), 0);
    EXPECT_EQ(model.findslot(1234, 0), 0);
}
