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
