// The panel's options record against Vodor2A.ini: first start, the list ends, keys that are only
// written or only read, the stored password form, and copies taken while the record is replaced.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <QFile>

#include <QDir>
#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/IniFile.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "stationpanel/tests/OptionsFile.h"
#include "stationpanel/StationPanel20Options.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// Drives the panel's options record against a real ini file below a temporary folder that PUBLIC
// points to. Tests call initoptions first, then either write the file by hand and load it, or
// change a copy from getoptions, hand it back with setoptions and save. Results are read from the
// raw file text or from a fresh copy, so what is stored and what is loaded are checked apart. The
// loaded language is shared by the whole process and is therefore reset before and after a test.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        // The members are constructed before SetUp runs, so PUBLIC gets its new value after store
        // exists but before a test calls initoptions.
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        TLanguage::reset();
    }
    void TearDown() override { TLanguage::reset(); }
    QString inifile() const { return testfiles::optionsfile(store); }
    QString initext() const { return testfiles::readoptions(store); }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    void writeini(const QString& text) { ASSERT_TRUE(testfiles::writeoptions(store, text)); }
    EnvGuard env{"PUBLIC"};
    TempDir tmp;
    TFormIni ini;
    // Must stay declared after ini, from which it is constructed; destruction then runs in
    // reverse, store first.
    TPanelOptions store{ini};
};

}  // namespace

TEST_F(Options, FirstStartWithoutTheFileTakesEveryDefault) {
    store.initoptions();
    const paneloptions o = store.getoptions();
    EXPECT_FALSE(o.directories.inidir.isEmpty());
    EXPECT_TRUE(o.directories.inidir.endsWith(QStringLiteral("Kavlo2x/")));
    EXPECT_TRUE(QDir(o.directories.inidir).exists());
    EXPECT_EQ(o.directories.datadir, QStringLiteral("none"));
    EXPECT_EQ(o.statname, QStringLiteral(" - "));
    EXPECT_EQ(o.password, QString());
    // -1 ends the destination list, so an end in slot 0 means an empty list. Address 0xFFFF does
    // the same for the devices.
    EXPECT_EQ(o.destinations[0], -1);
    EXPECT_EQ(o.localerrordevs[0].address, 0xFFFF);
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < paneloptions::maxcolumns; ++c) EXPECT_TRUE(o.showcolumn(g, c)) << g << ' ' << c;
    EXPECT_EQ(o.autoconfirmtime, 48);
    EXPECT_FALSE(o.extconfirm);
    EXPECT_FALSE(o.autoconfirm);
    EXPECT_EQ(o.com, 0);
    EXPECT_EQ(o.language, TLanguage::getlanguage());
    EXPECT_EQ(o.messeoffset, 0);
}

TEST_F(Options, LanguageKeyOf255MeansTheLoadedLanguage) {
    store.initoptions();
    for (const auto& [stored, expect] : {std::pair{QStringLiteral("255"), 1}, {QStringLiteral("7"), 7}}) {
        // Set to a value that differs from both stored numbers, so that 1 can only come from the
        // loaded language and 7 only from the file.
        TLanguage::setcurrentcode(1);
        writeini(QStringLiteral("[Program]\r\nLanguage=%1\r\n").arg(stored));
        store.loadoptions();
        EXPECT_EQ(store.getoptions().language, expect) << stored.toStdString();
    }
}

TEST_F(Options, SaveWritesTheEndEntriesAndLoadStopsAtThem) {
    store.initoptions();
    paneloptions o = store.getoptions();
    o.destinations[0] = 0x12;
    // Above 0x7FFF: a signed 16-bit step on the way to the file and back would return it negative.
    o.destinations[1] = 0xEFF0;
    o.destinations[2] = -1;
    o.destinations[3] = 0x99;  // behind the end: neither written nor loaded
    o.localerrordevs[0] = {0x0305, 0x81};
    o.localerrordevs[1] = {0xFFFF, 0};
    o.localerrordevs[2] = {0x0102, 0x01};
    // The flags of both grids are interleaved as 2 * column + grid: index 11 is column 5 of grid
    // 1, and index 10 would be the same column of grid 0.
    o.showcolumns[2 * 5 + 1] = false;  // column 5 of "Arrived"
    o.statname = QStringLiteral("Lab 3");
    o.directories.datadir = tmp.mkdir(QStringLiteral("data"));
    store.setoptions(o);
    store.saveoptions();

    const QString text = initext();
    EXPECT_TRUE(text.contains(QStringLiteral("dest2=0xFFFFFFFF")));
    EXPECT_FALSE(text.contains(QStringLiteral("dest3=")));
    // A device is one 32-bit number, address in the upper half and mask in the lower: 0x0305 and
    // 0x81 give 0x03050081. The end entry 0xFFFF with mask 0 gives 0xFFFF0000.
    EXPECT_TRUE(text.contains(QStringLiteral("dev0=0x03050081")));
    EXPECT_TRUE(text.contains(QStringLiteral("dev1=0xFFFF0000")));
    EXPECT_FALSE(text.contains(QStringLiteral("dev2=")));
    EXPECT_TRUE(text.contains(QStringLiteral("[FormatCheck]")));

    store.loadoptions();
    const paneloptions back = store.getoptions();
    EXPECT_EQ(back.destinations[0], 0x12);
    EXPECT_EQ(back.destinations[1], 0xEFF0);
    EXPECT_EQ(back.destinations[2], -1);
    // The record still held 0x99 here before the load, so -1 shows that loading also clears the
    // slots behind the end.
    EXPECT_EQ(back.destinations[3], -1);
    EXPECT_EQ(back.localerrordevs[0], (errordev{0x0305, 0x81}));
    EXPECT_EQ(back.localerrordevs[1].address, 0xFFFF);
    EXPECT_EQ(back.localerrordevs[2].address, 0xFFFF);
    EXPECT_FALSE(back.showcolumn(1, 5));
    EXPECT_TRUE(back.showcolumn(0, 5));
    EXPECT_EQ(back.statname, QStringLiteral("Lab 3"));
    EXPECT_EQ(back.directories.datadir, o.directories.datadir);
}

// An options file of 3 GB (sparse) is no options file: read as none (every default), and a save
// does not write over what it could not read.
TEST_F(Options, AGiantFileIsReadAsNoneAndNotWrittenOver) {
    store.initoptions();
    writeini(QStringLiteral("[Program]\r\nStatname=Giant\r\n"));
    {
        QFile f(inifile());
        // ReadWrite keeps the text just written; WriteOnly alone would truncate it, and the
        // Statname key has to be there to be ignored.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // 3221225472 bytes, more than a signed 32-bit size can hold. The LL keeps the shift itself
        // from overflowing int.
        ASSERT_TRUE(f.resize(3LL << 30));
    }
    store.loadoptions();
    EXPECT_EQ(store.getoptions().statname, QStringLiteral(" - "));
    paneloptions o = store.getoptions();
    o.statname = QStringLiteral("Lab 3");
    store.setoptions(o);
    store.saveoptions();
    EXPECT_EQ(QFileInfo(inifile()).size(), 3LL << 30);
}

TEST_F(Options, FullListsWithoutAnEndAreLoadedWhole) {
    store.initoptions();
    QString text = QStringLiteral("[Destinations]\r\n");
    // Slot i holds i + 1, so a shifted or skipped slot shows at once and no entry looks like the
    // end mark. The last, dest511, is 0x00000200.
    for (int i = 0; i < 512; ++i) text += QStringLiteral("dest%1=0x%2\r\n").arg(i).arg(i + 1, 8, 16, QLatin1Char('0'));
    text += QStringLiteral("dest512=0x00000777\r\n[Devices]\r\n");
    // The shift binds before the or: j = 0 gives 0x00010080, address 1 with mask 0x80, and j = 127
    // gives 0x00800080.
    for (int j = 0; j < 128; ++j) text += QStringLiteral("dev%1=0x%2\r\n").arg(j).arg((j + 1) << 16 | 0x80, 8, 16, QLatin1Char('0'));
    writeini(text);
    store.loadoptions();
    const paneloptions o = store.getoptions();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(o.destinations[std::size_t(i)], i + 1) << i;
    for (int j = 0; j < 128; ++j) ASSERT_EQ(o.localerrordevs[std::size_t(j)], (errordev{std::uint16_t(j + 1), 0x80})) << j;

    // Saved back, the full lists stay full: no end key beyond the slots.
    store.saveoptions();
    EXPECT_TRUE(initext().contains(QStringLiteral("dest511=0x00000200")));
    // Looks for the end value and not just the key, since the hand-written file had a dest512 of
    // its own.
    EXPECT_FALSE(initext().contains(QStringLiteral("dest512=0xFFFFFFFF")));
}

TEST_F(Options, MesseoffsetIsOnlyWrittenAndComOnlyRead) {
    store.initoptions();
    writeini(QStringLiteral("[modul0]\r\nCom=3\r\n[modul255]\r\nmesseoffset=9\r\n"));
    store.loadoptions();
    paneloptions o = store.getoptions();
    EXPECT_EQ(o.com, 3);
    EXPECT_EQ(o.messeoffset, 0);
    o.messeoffset = 5;
    o.com = 4;  // not written back
    store.setoptions(o);
    store.saveoptions();
    EXPECT_TRUE(initext().contains(QStringLiteral("messeoffset=5")));
    // The record says 4 at this point; the 3 in the file survives because saving leaves the key
    // alone.
    EXPECT_TRUE(initext().contains(QStringLiteral("Com=3")));
    store.loadoptions();
    EXPECT_EQ(store.getoptions().messeoffset, 0);
    EXPECT_EQ(store.getoptions().com, 3);
}

TEST_F(Options, PasswordIsStoredScrambledAndABadStoredFormIsEmpty) {
    store.initoptions();
    paneloptions o = store.getoptions();
    o.password = QStringLiteral("Secret-42");
    store.setoptions(o);
    store.saveoptions();
    const QString text = initext();
    EXPECT_FALSE(text.contains(QStringLiteral("Secret-42")));
    EXPECT_TRUE(text.contains(QStringLiteral("Password=") + kavlo::TSettings::codepw(QStringLiteral("Secret-42"), true)));
    store.loadoptions();
    EXPECT_EQ(store.getoptions().password, QStringLiteral("Secret-42"));

    // Plain text is not a valid stored form: it must load as an empty password and not be taken
    // over as it stands.
    writeini(QStringLiteral("[Program]\r\nPassword=Secret-42\r\n"));
    store.loadoptions();
    EXPECT_EQ(store.getoptions().password, QString());
}

TEST_F(Options, CopiesTakenWhileTheRecordIsReplacedAreWhole) {
    // A whole record of the kind the loop writes is there before the reader starts: the default
    // one (station name empty, destinations 0) would count as torn.
    paneloptions written;
    // Every record handed over keeps one rule: all destinations equal one number and the station
    // name spells it. A copy that breaks it mixes two records.
    written.destinations.fill(0);
    written.statname = QString::number(0);
    store.setoptions(written);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const paneloptions o = store.getoptions();
            for (const std::int32_t d : o.destinations)
                if (d != o.destinations[0]) {
                    ++torn;
                    break;
                }
            // Catches a copy whose list is uniform but whose name belongs to another record, which
            // the loop above cannot see.
            if (o.statname != QString::number(o.destinations[0])) ++torn;
        }
    });
    for (int k = 1; k < 2000; ++k) {
        written.destinations.fill(k);
        written.statname = QString::number(k);
        store.setoptions(written);
    }
    // The reader uses locals of this test by reference, so it has to be stopped and joined before
    // they go. No ASSERT may return in between: destroying a joinable thread ends the process.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(Options, TheDemoInstallationsPanelFilesLoad) {
    const kavlo::testing::DemoInstallation demo =
        kavlo::testing::makeDemoInstallation(tmp.path() + QStringLiteral("demo"), 0, {.viewer = true, .panel = true});
    ASSERT_TRUE(demo.ok()) << demo.error.toStdString();
    // Drops the last character of the folder name, then replaces the value from SetUp; this must
    // come before initoptions below.
    EnvGuard::set("PUBLIC", demo.publicFolder.chopped(1));
    TFormIni ini2;
    TPanelOptions demooptions(ini2);
    demooptions.initoptions();
    const paneloptions o = demooptions.getoptions();
    EXPECT_EQ(o.directories.inidir, demo.panelFolder);
    EXPECT_EQ(o.directories.datadir, demo.dataFolder);
    EXPECT_EQ(o.statname, QStringLiteral("Blutbank"));
    EXPECT_EQ(o.com, 1);
    EXPECT_TRUE(o.extconfirm);
    EXPECT_EQ(o.localerrordevs[0], (errordev{0x0302, 0x81}));
    EXPECT_EQ(o.localerrordevs[1].address, 0xFFFF);
    // One station's panel: its own number, then the end of the list.
    ASSERT_GE(o.destinations.size(), 2u);
    EXPECT_EQ(o.destinations[0], std::int32_t(kavlo::testing::DemoPanelNumber));
    EXPECT_EQ(o.destinations[1], -1);

    // No layout comes with the demo: the panel fits its columns to the screen. One the user left
    // stays when the demo is set up again.
    const QString layoutfile = demo.panelFolder + QStringLiteral("QZ20StationPanel.ini");
    EXPECT_FALSE(QFile::exists(layoutfile));
    TFormIni layout;
    layout.loadfile(layoutfile);
    layout.writeinteger(QStringLiteral("Grid1"), QStringLiteral("ColWidth1"), 77);
    layout.updatefile();
    ASSERT_TRUE(kavlo::testing::makeDemoInstallation(tmp.path() + QStringLiteral("demo"), 0, {.viewer = true, .panel = true}).ok());
    // Loaded again so that the width comes from disk. A lost file would give the default 90
    // instead of 77.
    layout.loadfile(layoutfile);
    EXPECT_EQ(layout.readinteger(QStringLiteral("Grid1"), QStringLiteral("ColWidth1"), 90), 77);

    kavlo::IniFile list(demo.bottleList);
    EXPECT_EQ(list.readString(QStringLiteral("bottle01A2"), QStringLiteral("PROD_NAME")), QStringLiteral("Limestone fine"));
    EXPECT_EQ(list.readString(QStringLiteral("bottle01A2"), QStringLiteral("MISCHER_ID")), QStringLiteral("Mixer 2"));
}
