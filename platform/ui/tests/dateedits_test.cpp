// Dates and times typed into a picker as a person types them, through the window's key events:
// over the whole value, field by field, a day the month shown does not have.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/DateEdits.h"

namespace kavlo::ui {
namespace {

// Sends the characters to the native window rather than to the editor, so they land in whichever
// widget has focus, as a person's keys do. The window must have been shown first, because
// windowHandle() is null until the native window exists. The text must stay within Latin-1, since
// toLatin1() turns other characters into 0.
void type(QWidget* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
}

struct Typed {
    const char* format;
    QDateTime shown;
    bool wholeselected;  // else the first field only, as the focus from Tab gives it
    const char* typed;
    // The whole value expected once Tab has left the editor, including the parts the format does
    // not show.
    QDateTime taken;
};

class DateEdits : public ::testing::TestWithParam<Typed> {};

TEST_P(DateEdits, TakeWhatIsTyped) {
    const Typed& c = GetParam();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QDateTimeEdit(&window);
    // Gives Tab somewhere to go: a date editor can also use Tab to step between its own fields, so
    // focus arriving here proves that the editor was left.
    auto* next = new QLineEdit(&window);
    layout->addWidget(edit);
    layout->addWidget(next);
    // Fixes the month names to English, so that "Dec" means the same whatever the machine's
    // locale.
    edit->setLocale(QLocale::c());
    edit->setDisplayFormat(QString::fromLatin1(c.format));
    edit->setDateTime(c.shown);
    takeTypedDates(edit);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    window.activateWindow();
    edit->setFocus();
    // Lets the pending activation and focus events arrive before the selection is made, as gaining
    // focus can change what is selected.
    QApplication::processEvents();
    if (c.wholeselected)
        QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    else
        edit->setCurrentSectionIndex(0), edit->setSelectedSection(edit->sectionAt(0));
    type(&window, QString::fromLatin1(c.typed));
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(next->hasFocus());
    EXPECT_EQ(edit->dateTime(), c.taken) << c.format << ": \"" << c.typed << "\" shows " << edit->text().toStdString();
}

const QDateTime nov1(QDate(2026, 11, 1), QTime(0, 0));
// June has 30 days, so the 31 of "31.12.2027" names no day of the month shown until the 12 is
// typed after it.
const QDateTime jun3(QDate(2027, 6, 3), QTime(0, 0));

// Fields missing from a format keep the shown value: "08:05:30" typed under HH:mm:ss leaves 1
// January 2000 in place, and the date-only formats keep 00:00.
INSTANTIATE_TEST_SUITE_P(
    Formats, DateEdits,
    ::testing::Values(Typed{"d MMM yyyy", nov1, true, "17 Dec 2026", QDateTime(QDate(2026, 12, 17), QTime(0, 0))},
                      Typed{"d MMM yyyy", nov1, true, "30 Dec 2026", QDateTime(QDate(2026, 12, 30), QTime(0, 0))},
                      Typed{"d MMM yyyy", jun3, true, "31 Dec 2027", QDateTime(QDate(2027, 12, 31), QTime(0, 0))},
                      Typed{"d MMM yyyy", nov1, true, "5 Jan 2027", QDateTime(QDate(2027, 1, 5), QTime(0, 0))},
                      Typed{"dd.MM.yyyy", nov1, true, "17.12.2026", QDateTime(QDate(2026, 12, 17), QTime(0, 0))},
                      Typed{"dd.MM.yyyy", nov1, false, "17.12.2026", QDateTime(QDate(2026, 12, 17), QTime(0, 0))},
                      Typed{"dd.MM.yyyy", jun3, false, "31.12.2027", QDateTime(QDate(2027, 12, 31), QTime(0, 0))},
                      Typed{"dd.MM.yy", jun3, true, "31.12.28", QDateTime(QDate(2028, 12, 31), QTime(0, 0))},
                      Typed{"MM/dd/yyyy", nov1, true, "12/17/2026", QDateTime(QDate(2026, 12, 17), QTime(0, 0))},
                      Typed{"HH:mm:ss", QDateTime(QDate(2000, 1, 1), QTime(10, 0)), true, "08:05:30",
                            QDateTime(QDate(2000, 1, 1), QTime(8, 5, 30))},
                      Typed{"dd.MM.yyyy HH:mm", nov1, true, "17.12.2026 10:30",
                            QDateTime(QDate(2026, 12, 17), QTime(10, 30))}));

}  // namespace
}  // namespace kavlo::ui
