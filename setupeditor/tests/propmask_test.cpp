// The property sheet over the sample installation and small fixtures: which tab a node shows, what
// each control shows of its record, which operator changes reach the model (and by Save the file),
// the Graphics tab's edits and the tick that writes the node back and hands it to the 3D view.

#include <QDateTimeEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <cstring>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "setupeditor/tests/propmask_fixture.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using namespace kavlo::setupeditor::testing;
using kavlo::testing::CCEntry;
using kavlo::testing::DeviceEntry;
using kavlo::testing::ZoneEntry;
using namespace kavlo::setupeditor::propmask;

namespace {

constexpr std::uint16_t kZone1 = 0x01FE;
constexpr std::uint16_t kStation1 = 0x0101;  // zone 1, station 1, typ 20
constexpr std::uint16_t kDiverter1 = 0x0181;  // zone 1, diverter W1, typ 11

QString pngpath(const QString& name) { return QDir::tempPath() + QStringLiteral("/setupeditor-propmask-") + name + QStringLiteral(".png"); }

// Every tab's controls, each combo box with a list, each list item a text.
void expectlistsfilled(TPropMask& s) {
    for (QComboBox* c : s.findChildren<QComboBox*>()) {
        if (c->objectName().startsWith(QLatin1String("Blower2")) || c == s.ComboBox46 || c == s.ComboBox33 ||
            c == s.ComboBox59 || c == s.ComboBox51 || c == s.ComboBox12 || c == s.ComboBox27)
            continue;
        EXPECT_GT(c->count(), 1) << c->objectName().toStdString();
        for (int i = 0; i < c->count(); ++i) EXPECT_FALSE(c->itemText(i).isEmpty()) << c->objectName().toStdString();
    }
}

}  // namespace

TEST_F(PropMaskTest, RendersEveryTabOfTheSample) {
    sample();
    struct Shot {
        const char* name;
        std::uint16_t address;
        std::uint8_t cc;
        int tab;
        int subtab;  // of PageControl3 (station) or PageControl2 (zone)
    };
    const Shot shots[] = {
        {"cc", 0, 1, TabCC, -1},          {"zone", kZone1, 0, TabZone, 0},      {"zone-blower2", kZone1, 0, TabZone, 1},
        {"station-send", kStation1, 0, TabStation, 0}, {"station-receive", kStation1, 0, TabStation, 1},
        {"station-secure", kStation1, 0, TabStation, 2}, {"station-other", kStation1, 0, TabStation, 3},
        {"station-buffer", kStation1, 0, TabStation, 4}, {"station-transfer", kStation1, 0, TabStation, 5},
        {"diverter", kDiverter1, 0, TabDiverter, -1}, {"graphics", kStation1, 0, TabGraphics, -1},
        {"building", 1, 0, TabGraphics, -1},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(pick(s.address, s.cc));
        sheet->PageControl1->setCurrentIndex(s.tab);
        if (s.tab == TabStation && s.subtab >= 0) sheet->PageControl3->setCurrentIndex(s.subtab);
        if (s.tab == TabZone && s.subtab >= 0) sheet->PageControl2->setCurrentIndex(s.subtab);
        EXPECT_EQ(sheet->PageControl1->currentIndex(), s.tab);
        const QImage shot = sheet->grab().toImage();
        EXPECT_EQ(shot.size(), QSize(508, 602));
        shot.save(pngpath(QLatin1String(s.name)));
    }
}

TEST_F(PropMaskTest, FirstShowOpensTheGraphicsTabForEveryKindWithEveryListFilled) {
    sample();
    struct Kind {
        const char* name;
        std::uint16_t address;
        std::uint8_t cc;
        int nodetab;
    };
    const Kind kinds[] = {{"building", 1, 0, TabGraphics}, {"cc", 0, 1, TabCC},        {"zone", kZone1, 0, TabZone},
                          {"station", kStation1, 0, TabStation}, {"diverter", kDiverter1, 0, TabDiverter},
                          {"new device", 0x0203, 0, TabNC}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        sheet->close();
        sheet = std::make_unique<TPropMask>();
        PropMask = sheet.get();
        ASSERT_TRUE(pick(k.address, k.cc));
        ASSERT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->PageControl1->currentIndex(), TabGraphics);
        EXPECT_EQ(sheet->nodetab(), k.nodetab);
        EXPECT_TRUE(sheet->Timer1.isActive());
        EXPECT_EQ(sheet->windowTitle(), TLanguage::gettext(320));
        expectlistsfilled(*sheet);
    }
    // The values show on the first show too: the CC's languages, the station's traffic.
    ASSERT_TRUE(pick(0, 2));
    EXPECT_EQ(sheet->ComboBox36->currentIndex(), 0);  // menulang 0
    EXPECT_EQ(sheet->ComboBox36->currentText(), TLanguage::gettext(620));
    ASSERT_TRUE(pick(kStation1));
    EXPECT_EQ(sheet->ComboBox6->currentIndex(), 3);  // traffic 3
    EXPECT_EQ(sheet->Edit1->text(), QStringLiteral("1"));
    EXPECT_EQ(sheet->Edit2->text(), QStringLiteral("1"));
}

TEST_F(PropMaskTest, TabRules) {
    SetupFileBuilder b = kavlo::testing::sampleInstallation();
    b.addStation(1, 1, 60, 5);  // a blower
    open(b);
    // The CC tab returns; its controls cannot be changed.
    ASSERT_TRUE(pick(0, 1));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabCC);
    sheet->PageControl1->setCurrentIndex(TabGraphics);
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabCC);
    EXPECT_FALSE(sheet->TabSheet1->isEnabled());
    EXPECT_FALSE(sheet->ComboBox36->isEnabled());
    EXPECT_FALSE(sheet->TabSheet2->isEnabled());
    EXPECT_FALSE(sheet->ComboBox1->isEnabled());
    EXPECT_EQ(sheet->ComboBox1->placeholderText(), QStringLiteral("CC"));

    // The Graphics choice (made on the CC too) is kept for a station and cleared by the Station tab.
    EXPECT_TRUE(sheet->graphicstab());
    ASSERT_TRUE(pick(kStation1));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabGraphics);
    EXPECT_TRUE(sheet->ComboBox1->isEnabled());
    sheet->PageControl1->setCurrentIndex(TabStation);
    EXPECT_FALSE(sheet->graphicstab());
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabStation);
    sheet->PageControl1->setCurrentIndex(TabGraphics);
    EXPECT_TRUE(sheet->graphicstab());
    ASSERT_TRUE(pick(0x0102));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabGraphics);
    ASSERT_TRUE(pick(kDiverter1));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabGraphics);
    EXPECT_EQ(sheet->nodetab(), TabDiverter);
    sheet->PageControl1->setCurrentIndex(TabZone);  // another tab: back to the node's own
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabDiverter);
    EXPECT_FALSE(sheet->graphicstab());
    ASSERT_TRUE(pick(kStation1));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabStation);

    // A blower keeps the tab that was showing.
    ASSERT_TRUE(pick(0x013C));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabStation);
    EXPECT_EQ(sheet->ComboBox1->placeholderText(), QStringLiteral("Blower"));
    EXPECT_FALSE(sheet->ComboBox1->isEnabled());
    ASSERT_TRUE(pick(1));  // a building shows the Graphics tab
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabGraphics);
    ASSERT_TRUE(pick(0x013C));
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabGraphics);
}

TEST_F(PropMaskTest, HeaderPrompts) {
    sample();
    // CC number: 255 and a non-number give the old number back.
    ASSERT_TRUE(pick(0, 2));
    for (const char* a : {"255", "x", "-1"}) {
        SCOPED_TRACE(a);
        answers.push_back({QLatin1String(a)});
        sheet->Edit1->setText(QStringLiteral("?"));
        sheet->Edit1Click();
        EXPECT_EQ(sheet->Edit1->text(), QStringLiteral("2"));
        EXPECT_EQ(asked.back(), QStringLiteral("Enter new CC Number"));
        EXPECT_EQ(defaults.back(), QString());
    }
    EXPECT_NE(deved->findslot(0, 2), 0);
    // An existing CC: the message, nothing else.
    answers.push_back({QStringLiteral("1")});
    sheet->Edit1Click();
    EXPECT_EQ(messages.back(), QStringLiteral("CC already exists!"));
    EXPECT_NE(deved->findslot(0, 2), 0);
    // A free number renumbers the CC and its nodes.
    answers.push_back({QStringLiteral("9")});
    sheet->Edit1Click();
    EXPECT_EQ(deved->findslot(0, 2), 0);
    EXPECT_NE(deved->findslot(0, 9), 0);
    EXPECT_EQ(node(0x0301).cc, 9);

    // Zone numbers of the same and of another CC are taken.
    ASSERT_TRUE(pick(kZone1));
    for (const char* a : {"2", "3"}) {
        SCOPED_TRACE(a);
        answers.push_back({QLatin1String(a)});
        messages.clear();
        sheet->Edit2Click();
        EXPECT_EQ(messages, QStringList{QStringLiteral("Zone already exists!")});
        EXPECT_NE(deved->findslot(kZone1, 1), 0);
    }
    answers.push_back({QStringLiteral("300")});
    sheet->Edit2Click();
    EXPECT_EQ(sheet->Edit2->text(), QStringLiteral("1"));
    // A zone moved to a CC that no node has: nothing, no message.
    messages.clear();
    answers.push_back({QStringLiteral("7")});
    sheet->Edit1Click();
    EXPECT_EQ(node(kZone1).cc, 1);
    EXPECT_TRUE(messages.isEmpty());

    // Device numbers: 121 refused, a diverter keeps its bit.
    ASSERT_TRUE(pick(kStation1));
    answers.push_back({QStringLiteral("121")});
    sheet->Edit3Click();
    EXPECT_EQ(asked.back(), QStringLiteral("Enter new Device Number"));
    EXPECT_EQ(defaults.back(), QStringLiteral("1"));
    EXPECT_NE(deved->findslot(kStation1, 1), 0);
    answers.push_back({QStringLiteral("2")});  // taken within the CC
    sheet->Edit3Click();
    EXPECT_NE(deved->findslot(kStation1, 1), 0);
    ASSERT_TRUE(pick(kDiverter1));
    answers.push_back({QStringLiteral("5")});
    sheet->Edit3Click();
    EXPECT_EQ(defaults.back(), QStringLiteral("1"));
    EXPECT_EQ(deved->findslot(kDiverter1, 1), 0);
    EXPECT_NE(deved->findslot(0x0185, 1), 0);
    EXPECT_EQ(int(sheet->copy().devnr), 0x0185);
}

// The root section of the sample (a CC section with CC number 0) and the editor's root: the CC
// number edit would turn every building into a node of the new CC, lost at Save.
TEST_F(PropMaskTest, NoCCNumberEditOnTheRootOrCC0) {
    sample();
    int rootslot = -1;
    for (int s = 1; s < 1024; ++s)
        if (deved->getdevice(s).inuse && deved->getdevice(s).typ == 3 && deved->getdevice(s).cc == 0) rootslot = s;
    ASSERT_GT(rootslot, 0);
    ASSERT_TRUE(pickslot(rootslot));
    answers.push_back({QStringLiteral("5")});
    sheet->Edit1Click();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(node(1).cc, 0);  // the building
    sheet->shownode(deved->model().node(0));
    sheet->Edit1Click();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(deved->findslot(0, 5), 0);
    answers.clear();
}

TEST_F(PropMaskTest, DisplayRules) {
    SetupFileBuilder b;
    b.addRoot();
    CCEntry& cc = b.addCC(1);
    cc.menulang = 7, cc.statlang = 12, cc.masterccrs = 9, cc.digits = 0, cc.feuerrs = 9, cc.feuerrx = 5;
    cc.relaisaks = 9, cc.powermax = 7, cc.emptymode = 3, cc.prtprot = 1, cc.prtendlos = 0, cc.prtzeilen = 66;
    cc.historyon = 0, cc.canlong = 1, cc.relaisdev = 4, cc.alarmrs = 2;
    ZoneEntry& z = b.addZone(1, 1);
    z.blowertyp = 9, z.lumpdest = 0x12345, z.glumpdest = 0x1A, z.fixdest1 = -1, z.fixdest2 = 0x0101;
    z.segnr = 4, z.blowernachlzeit = 30, z.speed = 15, z.fahrroutine = 9, z.Berror = 0, z.Aerror = 3, z.Perror = 0;
    z.blowerdev = 0, z.blowerGU = 12, z.blowerMZ = 20, z.blowercap = 0x15, z.rootdev = 128, z.blowermotnr = 2;
    ZoneEntry& z2 = b.addZone(1, 2);
    z2.blowerdev = 99;
    z2.blowertyp = 3;
    DeviceEntry& root = b.addDiverter(1, 1, 0, 12);
    root.homepos = 7;
    DeviceEntry& s = b.addStation(1, 1, 4, 20);
    s.dial = {21, 5, 37};
    s.sendrfid = 3, s.umlgrund = 64, s.aks = 6, s.traffic = 7, s.kv = 5, s.sendcmd = {30, 2, 17};
    s.userstate = 9, s.oben = 5, s.wendedev = 8, s.errorstrat = 4, s.RSBdelay = {5, -2, 0}, s.returntime = 30;
    s.tbhsoll = -3, s.umldest = 0x1A2B, s.defkurzwahl = 0x0203, s.brakeswitch = {9, 0, 7}, s.meter = 65535;
    s.kurzwahl[2] = SetupFileBuilder::bcd(4711);
    s.recrfid = 2, s.sendsecmode = {1, 6, 0}, s.sendsecakt = {2, 9, 0}, s.recsecmode = 8, s.recsecakt = 1;
    s.saugrs = 0x81, s.blasrs = 0x02, s.equiped = 0x6F, s.slots = 4, s.neighborzone = 9, s.neighbordev = 12;
    s.dist = 47, s.rectyp = 7, s.homepos = 1, s.brakedev = 128, s.emptydev = 4, s.dir = 20;
    s.motpar[1] = {12, 16, 30, 90};
    open(b);

    struct Row {
        const char* control;
        QString shown;
    };
    auto item = [](QComboBox* c) { return c->currentIndex() < 0 ? QStringLiteral("(none) ") + c->placeholderText()
                                                                 : QString::number(c->currentIndex()); };
    ASSERT_TRUE(pick(0, 1));
    const std::vector<Row> ccrows = {
        {"menulang 7", item(sheet->ComboBox36)},  {"statlang 12", item(sheet->ComboBox37)},
        {"masterccrs 9", item(sheet->ComboBox49)}, {"digits 0", item(sheet->ComboBox38)},
        {"feuerrs 9", item(sheet->ComboBox35)},   {"feuerrx 5", item(sheet->ComboBox43)},
        {"alarmrs 2", item(sheet->ComboBox44)},   {"relaisaks 9", item(sheet->ComboBox47)},
        {"powermax 7", item(sheet->ComboBox50)},  {"emptymode 3", item(sheet->ComboBox48)},
        {"relaisdev 4", item(sheet->ComboBox46)}, {"prtzeilen", sheet->LabeledEdit5->text()},
    };
    const QStringList ccwant = {QStringLiteral("3"), QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("6"),
                                QStringLiteral("8"), QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("7"),
                                QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("(none) Z1 S4"),
                                QStringLiteral("66")};
    for (std::size_t i = 0; i < ccrows.size(); ++i) EXPECT_EQ(ccrows[i].shown, ccwant[int(i)]) << ccrows[i].control;
    EXPECT_EQ(sheet->ComboBox36->currentText(), TLanguage::gettext(580));
    EXPECT_TRUE(sheet->CheckBox50->isChecked());
    EXPECT_FALSE(sheet->CheckBox49->isChecked());
    EXPECT_FALSE(sheet->CheckBox51->isChecked());
    EXPECT_TRUE(sheet->CheckBox52->isChecked());
    EXPECT_FALSE(sheet->CheckBox53->isChecked());
    EXPECT_TRUE(sheet->CheckBox54->isChecked());
    EXPECT_EQ(sheet->ComboBox33->currentText(), QStringLiteral("----"));  // statbycc not in the file: 255

    ASSERT_TRUE(pick(kZone1));
    EXPECT_EQ(sheet->ComboBox4->currentIndex(), sheet->ComboBox4->count() - 1);  // blowertyp 9
    EXPECT_EQ(sheet->LabeledEdit13->text(), QStringLiteral("12345"));
    EXPECT_EQ(sheet->LabeledEdit14->text(), QStringLiteral("00001A"));
    EXPECT_EQ(sheet->LabeledEdit15->text(), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(sheet->LabeledEdit16->text(), QStringLiteral("101"));
    EXPECT_EQ(sheet->LabeledEdit12->text(), QStringLiteral("5"));
    EXPECT_EQ(sheet->LabeledEdit6->text(), QStringLiteral("300"));
    EXPECT_EQ(sheet->LabeledEdit2->text(), QStringLiteral("1.5"));
    EXPECT_EQ(sheet->ComboBox60->currentIndex(), 4);
    EXPECT_TRUE(sheet->CheckBox61->isChecked());
    EXPECT_TRUE(sheet->CheckBox62->isChecked());  // Berror 0
    EXPECT_FALSE(sheet->CheckBox63->isChecked());
    EXPECT_EQ(sheet->ComboBox51->currentText(), QStringLiteral("CC"));
    EXPECT_EQ(sheet->ComboBox30->currentIndex(), 8);
    EXPECT_EQ(sheet->ComboBox31->currentIndex(), 10);
    EXPECT_EQ(sheet->ComboBox32->currentIndex(), 2);
    EXPECT_EQ(item(sheet->ComboBox59), QStringLiteral("(none) Z1 W0"));
    const bool caps[] = {true, false, true, false, true};
    QCheckBox* const capboxes[] = {sheet->CheckBox33, sheet->CheckBox34, sheet->CheckBox35, sheet->CheckBox36,
                                   sheet->CheckBox37};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(capboxes[i]->isChecked(), caps[i]) << i;
    EXPECT_FALSE(sheet->TabSheet2->isEnabled());
    ASSERT_TRUE(pick(0x02FE));
    EXPECT_EQ(item(sheet->ComboBox51), QStringLiteral("(none) A99"));
    EXPECT_EQ(sheet->ComboBox4->currentIndex(), 3);

    ASSERT_TRUE(pick(0x0104));
    // rectyp 7 is the one value showing stores: as 0.
    EXPECT_EQ(node(0x0104).rectyp, 0);
    EXPECT_EQ(sheet->ComboBox34->currentIndex(), 0);
    const std::vector<std::pair<QComboBox*, int>> items = {
        {sheet->ComboBox9, 3},   {sheet->ComboBox62, 8},  {sheet->ComboBox65, 4},  {sheet->ComboBox10, 5},
        {sheet->ComboBox15, 1},  {sheet->ComboBox16, 3},  {sheet->ComboBox6, 4},   {sheet->ComboBox17, 3},
        {sheet->ComboBox8, 17},  {sheet->ComboBox63, 2},  {sheet->ComboBox66, 17}, {sheet->ComboBox7, 6},
        {sheet->ComboBox5, 2},   {sheet->ComboBox24, 8},  {sheet->ComboBox25, 2},  {sheet->ComboBox11, 3},
        {sheet->ComboBox13, 8},  {sheet->ComboBox61, 0},  {sheet->ComboBox64, 7},  {sheet->ComboBox14, 2},
        {sheet->ComboBox18, 1},  {sheet->ComboBox67, 5},  {sheet->ComboBox19, 2},  {sheet->ComboBox71, 3},
        {sheet->ComboBox20, 7},  {sheet->ComboBox21, 1},  {sheet->ComboBox2, 16},  {sheet->ComboBox3, -1},
        {sheet->ComboBox26, 3},  {sheet->ComboBox29, 1},
    };
    // The motor panel shows motor 1 once it is chosen.
    choose(sheet->ComboBox28, 1);
    for (const auto& [box, want] : items) EXPECT_EQ(box->currentIndex(), want) << box->objectName().toStdString();
    const std::vector<std::pair<QLineEdit*, QString>> edits = {
        {sheet->Edit20, QStringLiteral("50")},       {sheet->Edit7, QStringLiteral("-20")},
        {sheet->Edit31, QStringLiteral("-3")},       {sheet->Edit21, QStringLiteral("001A2B")},
        {sheet->Edit10_19[2], QStringLiteral("4711")}, {sheet->Edit10_19[3], QStringLiteral("FFFFFFFF")},
        {sheet->Edit9, QStringLiteral("-1")},        {sheet->Edit48, QStringLiteral("-1")},
        {sheet->Edit6, QStringLiteral("4")},         {sheet->Edit5, QStringLiteral("4")},
        {sheet->Edit39, QStringLiteral("4")},        {sheet->Edit37, QStringLiteral("9")},
        {sheet->Edit38, QStringLiteral("12")},       {sheet->Edit28, QStringLiteral("12")},
        {sheet->Edit27, QStringLiteral("90")},       {sheet->Edit29, QStringLiteral("30")},
        {sheet->LabeledEdit22->Edit, QStringLiteral("300")},
    };
    for (const auto& [e, want] : edits) EXPECT_EQ(e->text(), want) << e->objectName().toStdString();
    EXPECT_EQ(item(sheet->ComboBox12), QStringLiteral("(none) Z1 W0"));
    EXPECT_EQ(item(sheet->ComboBox27), QStringLiteral("(none) Z1 S4"));
    const bool equip[] = {true, true, true, true, true, true};  // 0x6F: bits 0-3, 5, 6
    QCheckBox* const eb[] = {sheet->CheckBox39, sheet->CheckBox40, sheet->CheckBox41,
                             sheet->CheckBox42, sheet->CheckBox43, sheet->CheckBox44};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(eb[i]->isChecked(), equip[i]) << i;
    EXPECT_TRUE(sheet->StationS[0]->isChecked());
    EXPECT_TRUE(sheet->StationS[7]->isChecked());
    EXPECT_FALSE(sheet->StationS[1]->isChecked());
    EXPECT_TRUE(sheet->StationB[1]->isChecked());
    EXPECT_EQ(sheet->StationB[1]->objectName(), QStringLiteral("CheckBox15"));
    EXPECT_TRUE(sheet->DiverterS[7]->isChecked());
    // Showing again never changes the travel time.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pick(0x0104));
    EXPECT_EQ(node(0x0104).dist, 47);
}

TEST_F(PropMaskTest, ShowingEveryNodeOfTheSampleChangesNothingButRectyp) {
    SetupFileBuilder b = kavlo::testing::sampleInstallation();
    b.devices()[3].rectyp = 9;
    open(b);
    std::vector<qzdevice> before;
    std::vector<gfxdata> gfx;
    for (int s = 0; s < 1024; ++s) {
        before.push_back(deved->getdevice(s));
        gfx.push_back(deved->getgfx(before.back().typ, TDevEd::nodeindex(before.back())));
    }
    std::vector<qzZone> zones;
    for (int z = 0; z < 256; ++z) zones.push_back(deved->getzone(z));
    const int rows = deved->model().rows().rowCount();
    for (int r = 1; r < rows; ++r) {
        deved->AdvStringGrid1->setCurrentCell(ColDevice, r);
        deved->AdvStringGrid1SelectionChanged();
        tick(2);
    }
    int rectyps = 0;
    for (int s = 0; s < 1024; ++s) {
        qzdevice now = deved->getdevice(s);
        if (now.rectyp != before[std::size_t(s)].rectyp) {
            ++rectyps;
            EXPECT_GT(before[std::size_t(s)].rectyp, 3);
            EXPECT_EQ(now.rectyp, 0);
            now.rectyp = before[std::size_t(s)].rectyp;
        }
        EXPECT_EQ(std::memcmp(&now, &before[std::size_t(s)], sizeof now), 0) << "slot " << s;
        const gfxdata g = deved->getgfx(now.typ, TDevEd::nodeindex(now));
        EXPECT_EQ(std::memcmp(&g, &gfx[std::size_t(s)], sizeof g), 0) << "gfx of slot " << s;
    }
    EXPECT_EQ(rectyps, 1);
    for (int z = 0; z < 256; ++z) {
        const qzZone now = deved->getzone(z);
        EXPECT_EQ(std::memcmp(&now, &zones[std::size_t(z)], sizeof now), 0) << "zone " << z;
    }
}

TEST_F(PropMaskTest, TypeChanges) {
    sample();
    // A station of type 20 to "Y-Div" sets the diverter bit; back to a station clears it.
    ASSERT_TRUE(pick(0x0104));
    choose(sheet->ComboBox1, 7);
    EXPECT_EQ(int(sheet->copy().devnr), 0x0184);
    EXPECT_EQ(node(0x0184).typ, 11);
    EXPECT_EQ(deved->findslot(0x0104, 1), 0);
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabDiverter);
    choose(sheet->ComboBox1, 10);
    EXPECT_EQ(node(0x0104).typ, 20);
    EXPECT_EQ(sheet->PageControl1->currentIndex(), TabStation);
    // With fadr the number stays.
    ASSERT_TRUE(pick(0x030C));
    ASSERT_TRUE(sheet->copy().fadr);
    choose(sheet->ComboBox1, 7);
    EXPECT_EQ(node(0x030C).typ, 11);
    // The diverter bit would land on an existing address: refused, the node shown again.
    ASSERT_TRUE(pick(kStation1));
    choose(sheet->ComboBox1, 8);
    EXPECT_EQ(node(kStation1).typ, 20);
    EXPECT_EQ(node(kDiverter1).typ, 11);
    EXPECT_EQ(sheet->ComboBox1->currentIndex(), 10);
    // "???" and "---", and the kinds that are not devices.
    for (int pos : {0, 1}) {
        choose(sheet->ComboBox1, pos);
        EXPECT_EQ(node(kStation1).typ, 20);
    }
    struct Refused {
        std::uint16_t address;
        std::uint8_t cc;
        int typ;
    };
    for (const Refused r : {Refused{kZone1, 0, 4}, Refused{0, 1, 3}, Refused{1, 0, 0}}) {
        ASSERT_TRUE(pick(r.address, r.cc));
        choose(sheet->ComboBox1, 12);
        EXPECT_EQ(node(r.address, r.cc).typ, r.typ);
    }
    // A new device may become any listed type.
    ASSERT_TRUE(pick(0x0203));
    ASSERT_EQ(sheet->copy().typ, 1);
    choose(sheet->ComboBox1, 12);
    EXPECT_EQ(node(0x0203).typ, 22);
}

TEST_F(PropMaskTest, PredecessorDirectionDistanceAndOtherStores) {
    SetupFileBuilder b = kavlo::testing::sampleInstallation();
    b.addStation(1, 1, 44, 20).devbefore = 128;
    DeviceEntry& buffer = b.addStation(1, 1, 45, 39);
    buffer.equiped = 0x90;
    buffer.devbefore = 128;
    open(b);
    ASSERT_TRUE(pick(kStation1));
    ASSERT_EQ(node(kStation1).devbefore, 128);
    // 240 ... 255 end the edit.
    for (const char* a : {"240", "255"}) {
        answers.push_back({QLatin1String(a)});
        sheet->Edit4Click();
        EXPECT_EQ(node(kStation1).devbefore, 128) << a;
    }
    EXPECT_EQ(asked, QStringList({QStringLiteral("Enter new Device Number"), QStringLiteral("Enter new Device Number")}));
    EXPECT_EQ(defaults.back(), QStringLiteral("0"));
    EXPECT_TRUE(diverterchosen.back());  // the predecessor is a diverter
    EXPECT_TRUE(messages.isEmpty());
    // 300 is taken as its low byte.
    answers.push_back({QStringLiteral("300"), true, 0});
    sheet->Edit4Click();
    EXPECT_EQ(node(kStation1).devbefore, 44);
    EXPECT_EQ(sheet->Edit4->text(), QStringLiteral("S44"));
    // The diverter choice adds bit 7; it is preselected only for a diverter.
    answers.push_back({QStringLiteral("1"), true, 1});
    sheet->Edit4Click();
    EXPECT_FALSE(diverterchosen.back());
    EXPECT_EQ(node(kStation1).devbefore, 129);
    // "GB": the zone node; the message and the zone question, then the move.
    asked.clear();
    answers.push_back({QStringLiteral("GB")});
    answers.push_back({QStringLiteral("1")});
    sheet->Edit4Click();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Device before does not exist in this zone!")});
    EXPECT_EQ(asked, QStringList({QStringLiteral("Enter new Device Number"), QStringLiteral("Enter new Zone Number")}));
    EXPECT_EQ(node(kStation1).devbefore, 254);
    tick(2);  // the sheet holds the moved node: the tick keeps the new predecessor
    EXPECT_EQ(node(kStation1).devbefore, 254);
    EXPECT_EQ(sheet->Edit4->text(), QStringLiteral("GB"));
    // A missing predecessor in a zone without it: the move fails.
    messages.clear();
    answers.push_back({QStringLiteral("77"), true, 0});
    answers.push_back({QStringLiteral("1")});
    sheet->Edit4Click();
    EXPECT_EQ(messages, QStringList({QStringLiteral("Device before does not exist in this zone!"),
                                     QStringLiteral("Changing Device before failed!")}));
    EXPECT_EQ(node(kStation1).devbefore, 254);

    // Direction, from either tab's box.
    choose(sheet->ComboBox2, 5);
    EXPECT_EQ(node(kStation1).dir, 5);
    choose(sheet->ComboBox2, 16);
    EXPECT_EQ(node(kStation1).dir, 16);
    // Distance and travel time: limited, shown in both fields of their kind.
    type(sheet->Edit9, QStringLiteral("20000"));
    EXPECT_EQ(node(kStation1).meter, 10000);
    EXPECT_EQ(sheet->Edit9->text(), QStringLiteral("10000"));
    EXPECT_EQ(sheet->Edit48->text(), QStringLiteral("10000"));
    type(sheet->Edit6, QStringLiteral("7"));
    EXPECT_EQ(node(kStation1).dist, 70);
    EXPECT_EQ(sheet->Edit5->text(), QStringLiteral("7"));
    type(sheet->Edit5, QStringLiteral("9999"));
    EXPECT_EQ(node(kStation1).dist, 65530);
    EXPECT_EQ(sheet->Edit6->text(), QStringLiteral("6553"));
    type(sheet->Edit48, QStringLiteral("x"));
    EXPECT_EQ(node(kStation1).meter, 0);
    // Traffic and send/receive type.
    choose(sheet->ComboBox6, 4);
    EXPECT_EQ(node(kStation1).traffic, 0);
    EXPECT_EQ(sheet->ComboBox6->currentIndex(), 0);
    choose(sheet->ComboBox6, 2);
    EXPECT_EQ(node(kStation1).traffic, 2);
    choose(sheet->ComboBox34, 3);
    EXPECT_EQ(node(kStation1).rectyp, 3);
    choose(sheet->ComboBox34, 0);
    EXPECT_EQ(node(kStation1).rectyp, 0);
    // Display-only boxes store nothing.
    choose(sheet->ComboBox7, 3);
    EXPECT_EQ(node(kStation1).userstate, 0);

    // Buffer stations: bits 4 and 7 are cleared by a click; slots.
    ASSERT_TRUE(pick(0x012D));
    sheet->CheckBox40->click();
    EXPECT_EQ(node(0x012D).equiped, 0x02);
    type(sheet->Edit39, QStringLiteral("300"));
    EXPECT_EQ(node(0x012D).slots, 44);
    type(sheet->Edit39, QStringLiteral("x"));
    EXPECT_EQ(node(0x012D).slots, 1);

    // The model reaches the file by Save.
    EXPECT_TRUE(deved->model().Button4Click());
    fe.opensetupfile();
    const qzdevice saved = fe.readdevice(fe.devsectionname(1, 1, 1));
    EXPECT_EQ(saved.dist, 65530);
    EXPECT_EQ(saved.traffic, 2);
    EXPECT_EQ(saved.devbefore, 254);
    EXPECT_EQ(saved.dir, 16);
    EXPECT_EQ(fe.readdevice(fe.devsectionname(1, 1, 45)).equiped, 0x02);
}

// Delete Device leaves the sheet on the deleted node when its row was the last: neither the tick
// nor a handler may bring it back into its slot.
TEST_F(PropMaskTest, DeletedNodeStaysDeleted) {
    sample();
    const int last = deved->model().rows().last();
    const int slot = deved->model().rows().slot(last);
    ASSERT_TRUE(pickslot(slot));
    const std::uint16_t address = sheet->copy().devnr;
    deved->Button3Click();
    ASSERT_EQ(int(sheet->copy().entry), slot);
    tick(3);
    EXPECT_FALSE(deved->getdevice(slot).inuse);
    type(sheet->Edit6, QStringLiteral("3"));
    choose(sheet->ComboBox2, 3);
    EXPECT_FALSE(deved->getdevice(slot).inuse);
    EXPECT_EQ(deved->findslot(address, 0), 0);
    EXPECT_EQ(deved->freeslot(), slot);
}

TEST_F(PropMaskTest, TickRefreshesTheShownRowOnly) {
    sample();
    ASSERT_TRUE(pick(kStation1));
    const int row = deved->slotrow(deved->findslot(kStation1, 1));
    const int other = row == 1 ? 2 : 1;
    deved->AdvStringGrid1->setCell(ColLoop, other, QStringLiteral("mark"));
    deved->AdvStringGrid1->setCell(ColLoop, row, QStringLiteral("mark"));
    tick(3);
    EXPECT_EQ(deved->AdvStringGrid1->cell(ColLoop, other), QStringLiteral("mark"));
    EXPECT_EQ(deved->AdvStringGrid1->cell(ColLoop, row), QString());
    EXPECT_EQ(deved->AdvStringGrid1->cell(ColDevice, row), deved->model().rows().cell(ColDevice, row));
    // A 3D edit made just before the sheet closes is kept.
    finish(sheet->Edit35, QStringLiteral("77"));
    // The tick runs while the sheet is visible, also after closing and opening it again.
    sheet->close();
    EXPECT_EQ(deved->getgfx(20, deved->findslot(kStation1, 1)).pos3dz, 77);
    EXPECT_FALSE(sheet->Timer1.isActive());
    sheet->show();
    EXPECT_TRUE(sheet->Timer1.isActive());
    EXPECT_EQ(sheet->Edit35->text(), QStringLiteral("77"));
}

TEST_F(PropMaskTest, GraphicsEdits) {
    sample();
    ASSERT_TRUE(pick(kStation1));
    const int slot = deved->findslot(kStation1, 1);
    // Rotation: toward zero to a multiple of 90, above 270 to 0, negative to 270.
    const std::pair<const char*, int> rotations[] = {{"100", 90}, {"360", 0}, {"-90", 270}, {"-45", 0}, {"270", 270}};
    for (const auto& [typed, want] : rotations) {
        finish(sheet->Edit40, QLatin1String(typed));
        EXPECT_EQ(sheet->gfx().drehungy, want) << typed;
        EXPECT_EQ(sheet->Edit40->text(), QString::number(want)) << typed;
    }
    // Typing on the way to a number is not rewritten before the edit is left.
    type(sheet->Edit36, QStringLiteral("1"));
    EXPECT_EQ(sheet->Edit36->text(), QStringLiteral("1"));
    type(sheet->Edit36, QStringLiteral("180"));
    Q_EMIT sheet->Edit36->editingFinished();
    EXPECT_EQ(sheet->gfx().drehungx, 180);
    // The wheel on a rotation edit: 270 + 90 gives 0, 0 - 90 gives 270.
    sheet->Edit30MouseMove(sheet->Edit41);
    finish(sheet->Edit41, QStringLiteral("270"));
    EXPECT_TRUE(sheet->FormMouseWheel(120));
    EXPECT_EQ(sheet->gfx().drehungz, 0);
    EXPECT_TRUE(sheet->FormMouseWheel(-120));
    EXPECT_EQ(sheet->gfx().drehungz, 270);
    EXPECT_EQ(sheet->Edit41->text(), QStringLiteral("270"));
    // Entering the tab sheet takes the wheel away from the edits.
    sheet->TabSheet20MouseEnter();
    EXPECT_FALSE(sheet->FormMouseWheel(120));
    EXPECT_EQ(sheet->gfx().drehungz, 270);

    // Position: limited; a non-number leaves the axis.
    finish(sheet->Edit30, QStringLiteral("5000"));
    EXPECT_EQ(sheet->gfx().pos3dx, 1000);
    EXPECT_EQ(sheet->Edit30->text(), QStringLiteral("1000"));
    type(sheet->Edit30, QStringLiteral("-"));
    EXPECT_EQ(sheet->gfx().pos3dx, 1000);
    EXPECT_EQ(sheet->Edit30->text(), QStringLiteral("-"));
    finish(sheet->Edit34, QStringLiteral("-1500"));
    EXPECT_EQ(sheet->gfx().pos3dy, -1000);

    // Step: limited to -100 ... 100; the rotation arrows keep 90.
    sheet->ComboBox73->setEditText(QStringLiteral("150"));
    Q_EMIT sheet->ComboBox73->activated(0);
    EXPECT_EQ(sheet->step(), 100);
    EXPECT_EQ(sheet->ComboBox73->currentText(), QStringLiteral("100"));
    sheet->ComboBox73->setEditText(QStringLiteral("-150"));
    Q_EMIT sheet->ComboBox73->activated(0);
    EXPECT_EQ(sheet->step(), -100);
    sheet->ComboBox73->setEditText(QStringLiteral("7"));
    Q_EMIT sheet->ComboBox73->activated(0);
    EXPECT_EQ(sheet->UpDowns[0]->Increment, 7);
    EXPECT_EQ(sheet->UpDowns[11]->Increment, 7);
    EXPECT_EQ(sheet->UpDowns[3]->Increment, 90);
    finish(sheet->Edit35, QStringLiteral("0"));
    sheet->UpDowns[2]->click(true);
    EXPECT_EQ(sheet->gfx().pos3dz, 7);
    sheet->UpDowns[4]->click(false);  // rotation y 270 - 90
    EXPECT_EQ(sheet->gfx().drehungy, 180);
    sheet->Edit30MouseMove(sheet->Edit30);
    sheet->FormMouseWheel(-120);
    EXPECT_EQ(sheet->gfx().pos3dx, 993);

    // Waypoint column 7 is waypoint 6, in the edits and, on the next tick, in the link file.
    sheet->AdvStringGrid1ClickCell(7, 2);
    EXPECT_EQ(sheet->selectedwaypoint(), 6);
    finish(sheet->Edit43, QStringLiteral("55"));
    EXPECT_EQ(sheet->gfx().wp[6].y, 55);
    EXPECT_EQ(sheet->AdvStringGrid1->cell(7, 2), QStringLiteral("55"));
    tick(2);  // the first write makes the file
    const QByteArray link = linkfile(0);
    ASSERT_EQ(link.size(), 423);
    EXPECT_EQ(std::uint8_t(link[422]), 6);
    EXPECT_EQ(deved->getgfx(20, slot).wp[6].y, 55);  // the tick stored it
    // Dragging waypoint column "3" to the front reorders the waypoints.
    const gfxdata before = sheet->gfx();
    sheet->AdvStringGrid1->moveColumn(4, 1);
    sheet->AdvStringGrid1ColumnMoved(4, 1);
    for (int c = 1; c <= 16; ++c) EXPECT_EQ(sheet->AdvStringGrid1->cell(c, 0), QString::number(c - 1));
    EXPECT_EQ(sheet->gfx().wp[0].x, before.wp[3].x);
    EXPECT_EQ(sheet->gfx().wp[0].z, before.wp[3].z);
    EXPECT_EQ(sheet->gfx().wp[1].y, before.wp[0].y);
    EXPECT_EQ(sheet->gfx().wp[3].z, before.wp[2].z);

    // The others grid: column 9 is the arrival-signal object.
    sheet->AdvStringGrid2ClickCell(9, 3);
    finish(sheet->Edit47, QStringLiteral("12"));
    EXPECT_EQ(sheet->gfx().aksposz, 12);
    EXPECT_EQ(sheet->AdvStringGrid2->cell(9, 3), QStringLiteral("12"));
    sheet->AdvStringGrid2ClickCell(0, 3);  // the fixed column selects nothing
    finish(sheet->Edit45, QStringLiteral("4"));
    EXPECT_EQ(sheet->gfx().aksposx, 4);

    // Flags and the name (30 characters kept).
    sheet->Signals[2]->click();
    EXPECT_EQ(sheet->gfx().gfxrs & 4, 4);
    sheet->CheckBox64->click();
    EXPECT_EQ(sheet->gfx().exist3d, sheet->CheckBox64->isChecked() ? 1 : 0);
    type(sheet->LabeledEdit3->Edit, QString(40, u'n'));
    EXPECT_EQ(QString::fromUtf16(sheet->gfx().gfxname), QString(30, u'n'));
    tick();
    EXPECT_EQ(QString::fromUtf16(deved->getgfx(20, slot).gfxname), QString(30, u'n'));
    // Showing the node again shows what was stored.
    ASSERT_TRUE(pick(kDiverter1));
    ASSERT_TRUE(pick(kStation1));
    EXPECT_EQ(sheet->Edit36->text(), QStringLiteral("180"));
    EXPECT_EQ(sheet->LabeledEdit3->text(), QString(30, u'n'));
}

TEST_F(PropMaskTest, ZoneColourRecoloursTheZoneAndStartsTheSendAllPass) {
    sample();
    int dialogs = 0;
    TPropMask::colourdialog = [&](std::uint32_t& c) {
        ++dialogs;
        c = 0x00FF00;
        return true;
    };
    ASSERT_TRUE(pick(kStation1));
    sheet->LabeledEdit23Click();  // a station: nothing
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(sheet->Timer2.isActive());
    ASSERT_TRUE(pick(kZone1));
    sheet->LabeledEdit23Click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(sheet->Timer2.isActive());
    EXPECT_EQ(sheet->LabeledEdit23->text(), QStringLiteral("Lime"));
    for (int s = 0; s < 1024; ++s) {
        const qzdevice d = deved->getdevice(s);
        if (!d.inuse || (d.devnr >> 8) != 1) continue;
        EXPECT_EQ(deved->getgfx(d.typ, TDevEd::nodeindex(d)).gfxfarbe, 0x00FF00) << s;
    }
    EXPECT_NE(node(0x0201).typ, 2);
    EXPECT_NE(deved->getgfx(20, deved->findslot(0x0201, 1)).gfxfarbe, 0x00FF00);
    tick();
    EXPECT_EQ(deved->getgfx(4, 1).gfxfarbe, 0x00FF00);
    sheet->Timer2.stop();
    // A colour without a name of its own.
    TPropMask::colourdialog = [&](std::uint32_t& c) {
        c = 0x123456;
        return true;
    };
    ASSERT_TRUE(pick(1));
    sheet->LabeledEdit23Click();
    EXPECT_EQ(sheet->LabeledEdit23->text(), QStringLiteral("$00123456"));
    EXPECT_EQ(deved->getgfx(0, deved->findslot(1, 0)).gfxfarbe, 0x123456);
    sheet->Timer2.stop();
}

TEST_F(PropMaskTest, FloorPictures) {
    sample();
    // No picture yet: none shown and the box unchecked, whatever useBMP says.
    ASSERT_TRUE(pick(1));
    EXPECT_TRUE(sheet->gfx().useBMP);
    EXPECT_TRUE(sheet->Image1->isHidden());
    EXPECT_FALSE(sheet->CheckBox68->isChecked());
    EXPECT_TRUE(sheet->CheckBox68->isEnabled());
    // Loaded through the dialog.
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString source = tmp.file(QStringLiteral("plan.bmp"));
    ASSERT_TRUE(img.save(source, "BMP"));
    TPropMask::opendialog = [&] { return source; };
    sheet->Button2Click();
    EXPECT_TRUE(files::fileExists(data + QStringLiteral("floorpic1.bmp")));
    EXPECT_EQ(messages.back(), TLanguage::gettext(357));
    EXPECT_TRUE(sheet->CheckBox68->isChecked());
    EXPECT_FALSE(sheet->Image1->isHidden());
    tick();
    EXPECT_EQ(deved->getgfx(0, deved->findslot(1, 0)).useBMP, 1);
    ASSERT_TRUE(pick(kStation1));
    EXPECT_TRUE(sheet->Image1->isHidden());
    EXPECT_FALSE(sheet->CheckBox68->isEnabled());
    ASSERT_TRUE(pick(1));
    EXPECT_FALSE(sheet->Image1->isHidden());
    EXPECT_EQ(sheet->picture.size(), QSize(40, 30));
    // Damaged: none.
    tmp.write(QStringLiteral("data/floorpic1.bmp"), QByteArray("BM\x10\0\0\0garbage", 13));
    ASSERT_TRUE(pick(kStation1));
    ASSERT_TRUE(pick(1));
    EXPECT_TRUE(sheet->Image1->isHidden());
    EXPECT_FALSE(sheet->CheckBox68->isChecked());
    // A file the dialog names that is no picture: nothing happens.
    messages.clear();
    TPropMask::opendialog = [&] { return tmp.write(QStringLiteral("no.bmp"), QByteArray("no picture")); };
    sheet->Button2Click();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(sheet->Image1->isHidden());
}
