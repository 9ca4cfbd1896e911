// The texts this system numbered itself: an installation's own language file (from before they
// came, or edited with the language tool) may lack them, and a label must not go blank for it.

#include <gtest/gtest.h>

#include <QString>
#include <set>

#include "shared/QZ30Language.h"
#include "testing/Helpers.h"
#include "testing/LanguageFileBuilder.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

void ignoremessage(const QString&) {}

class OwnTexts : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        m_previous = TLanguage::setmessagehandler(&ignoremessage);
    }
    void TearDown() override {
        TLanguage::setmessagehandler(m_previous);
        TLanguage::reset();
    }
    TLanguage::MessageHandler m_previous = nullptr;
};

TEST_F(OwnTexts, BuiltInWordingIsTheShippedEnglishAndEachHasGerman) {
    TLanguage::setdir(testing::programDir());
    std::set<std::uint16_t> seen;
    for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}}) {
        TLanguage::loadtexts(code);
        ASSERT_TRUE(TLanguage::isloaded());
        for (const TLanguage::owntext& o : TLanguage::owntexts()) {
            SCOPED_TRACE(o.nr);
            seen.insert(o.nr);
            const QString shipped = TLanguage::gettext(o.nr);
            if (code == 0) {
                EXPECT_EQ(shipped, QString::fromUtf16(o.english));
            }
            EXPECT_FALSE(shipped.trimmed().isEmpty());
        }
    }
    EXPECT_EQ(seen.size(), TLanguage::owntexts().size());  // no number twice
}

// An installation's file with a few texts of its own: what it holds is shown, an own number it
// lacks shows the English wording in any language, a number every installation's file holds and
// this one lacks stays as the file leaves it.
TEST_F(OwnTexts, AnInstallationsFileWithoutThemShowsTheEnglishWording) {
    testing::TempDir dir;
    QByteArray file;
    for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}}) {
        file += testing::languageRecord(197, code, QStringLiteral("x"), code ? QStringLiteral("da") : QStringLiteral("here"));
        file += testing::languageRecord(1012, code, QStringLiteral("x"),
                                        code ? QStringLiteral("Nicht abgelegt:") : QStringLiteral("Not kept:"));
    }
    dir.write(QString::fromLatin1(TLanguage::filename), file);
    TLanguage::setdir(dir.path());
    const struct {
        std::uint8_t code;
        std::uint16_t nr;
        const char* text;
    } cases[] = {
        {0, 197, "here"},
        {1, 197, "da"},
        {0, 1012, "Not kept:"},
        {1, 1012, "Nicht abgelegt:"},
        {0, 291, "The file could not be written:"},
        {1, 291, "The file could not be written:"},
        {1, 1934, "The start lies after the end!"},
        {0, 199, ""},
        {1, 201, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nr);
        TLanguage::loadtexts(c.code);
        ASSERT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(c.nr), QString::fromUtf8(c.text));
    }
}

}  // namespace
}  // namespace kavlo
