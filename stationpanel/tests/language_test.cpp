// The panel's language dialog and its language file: the caption's version text, the list's codes,
// the panel's file name, and the panel's texts in the shipped file.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>

#include "shared/QZ30Language.h"
#include "stationpanel/QZ20Language.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using kavlo::testing::TempDir;
using PanelLanguage = kavlo::panel::TLanguage;
using Table = kavlo::TLanguage;

namespace {

QStringList g_messages;
void capture(const QString& text) {
    g_messages << text;
}

class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        Table::reset();
        g_messages.clear();
        Table::setmessagehandler(&capture);  // no message box in a test
    }
    void TearDown() override {
        form.reset();
        Table::reset();
    }
    std::unique_ptr<PanelLanguage> form = std::make_unique<PanelLanguage>();
};

}  // namespace

TEST_F(Dialog, CaptionCarriesThe2xVersionOnceAtEveryActivation) {
    const QString version = form->QZBasic1.getversion();
    ASSERT_TRUE(version.startsWith(QStringLiteral("V 2."))) << version.toStdString();
    form->FormActivate();
    form->FormActivate();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kavlo  ") + version);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);  // nothing chosen before: the first entry
    EXPECT_EQ(::Language, form.get());
}

TEST_F(Dialog, ListEntriesGiveTheirCodes) {
    const int codes[] = {0, 1, 2, 11, 7, 6, 8, 10, 4, 5, 9, 16};
    ASSERT_EQ(form->ComboBox1->count(), 12);
    for (int i = 0; i < 12; ++i) {
        form->ComboBox1->setCurrentIndex(i);
        form->ComboBox1Change();
        EXPECT_EQ(Table::getlanguage(), codes[i]) << i;
    }
    form->ComboBox1->setCurrentIndex(-1);
    form->ComboBox1Change();
    EXPECT_EQ(Table::getlanguage(), 0);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
}

TEST_F(Dialog, ThePanelReadsItsOwnFileName) {
    TempDir dir;
    // Only the 3.x file in this folder: the panel finds no language file.
    ASSERT_TRUE(QFile::copy(kavlo::testing::programDir() + QLatin1String(Table::filename), dir.file(QLatin1String(Table::filename))));
    PanelLanguage::setdir(dir.path());
    EXPECT_EQ(Table::getfilename(), QLatin1String(Table::filename20));
    Table::loadtexts(0);
    EXPECT_FALSE(Table::isloaded());
    EXPECT_EQ(g_messages, QStringList{QStringLiteral("No language-file available!")});

    ASSERT_TRUE(QFile::copy(kavlo::testing::programDir() + QLatin1String(Table::filename20), dir.file(QLatin1String(Table::filename20))));
    Table::loadtexts(1);
    EXPECT_TRUE(Table::isloaded());
    EXPECT_EQ(Table::gettext(0), QStringLiteral("Deutsch"));

    // The shared default is unchanged for the other programs.
    Table::setdir(dir.path());
    EXPECT_EQ(Table::getfilename(), QLatin1String(Table::filename));
}

TEST_F(Dialog, ShippedPanelFileHoldsThePanelTextsInBothLanguages) {
    PanelLanguage::setdir(kavlo::testing::programDir());
    const struct {
        int nr;
        const char* en;
        const char* de;
    } cases[] = {
        {912, "Local Error Messages:", "Lokale Fehlermeldungen:"},
        {931, "Ext./Man. Confirm", "Ext./Man. Bestätigung"},
        {306, "Destination", "Ziel"},
        {918, "manually confirmed", "manuell bestätigt"},  // shared with the 3.x programs
    };
    for (const std::uint8_t code : {std::uint8_t(0), std::uint8_t(1)}) {
        Table::loadtexts(code);
        ASSERT_TRUE(Table::isloaded());
        for (const auto& c : cases)
            EXPECT_EQ(Table::gettext(std::uint16_t(c.nr)), QString::fromUtf8(code ? c.de : c.en)) << c.nr;
    }
}
