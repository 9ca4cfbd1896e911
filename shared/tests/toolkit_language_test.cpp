// The toolkit's own texts follow the installation's language: a question box of a German
// installation says "Ja" and "Nein", and the answer is the button pressed.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"

using kavlo::TLanguage;
namespace ui = kavlo::ui;

namespace {

// Asks the question as a program does, notes the box's buttons and presses the one named `press`.
int ask(QStringList& buttons, const QString& press) {
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text().remove(QLatin1Char('&'));
            if (buttons.back() == press) QTest::mouseClick(b, Qt::LeftButton);
        }
    });
    return ui::messageBox(nullptr, QStringLiteral("Kavlo jetzt neu starten?"), QStringLiteral("Kavlo"),
                          ui::Buttons::YesNo, ui::Icon::Question);
}

TEST(ToolkitLanguage, QuestionBoxButtonsFollowTheLanguage) {
    struct Case {
        std::uint8_t code;
        QStringList buttons;
        QString press;
        int answer;
    };
    const Case cases[] = {
        {1, {QStringLiteral("Ja"), QStringLiteral("Nein")}, QStringLiteral("Nein"), ui::IDNO},
        {1, {QStringLiteral("Ja"), QStringLiteral("Nein")}, QStringLiteral("Ja"), ui::IDYES},
        {9, {QStringLiteral("Yes"), QStringLiteral("No")}, QStringLiteral("Yes"), ui::IDYES},  // none shipped: English
        {0, {QStringLiteral("Yes"), QStringLiteral("No")}, QStringLiteral("No"), ui::IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        TLanguage::setlanguage(c.code);
        QStringList buttons;
        EXPECT_EQ(ask(buttons, c.press), c.answer);
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
    }
}

}  // namespace
