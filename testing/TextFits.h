#pragma once
// Whether a control shows a text whole with the font it draws it in: wide enough for it, and not
// cut by the widget it lies in.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QString>
#include <QWidget>

namespace kavlo::testing {

// `padding`: what the control itself takes of its width besides the text (margins, a check box).
inline ::testing::AssertionResult showsWhole(const QWidget* control, const QString& text, int padding = 0) {
    const int needed = control->fontMetrics().horizontalAdvance(text) + padding;
    if (needed > control->width())
        return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << needed << " px, "
                                             << control->objectName().toStdString() << " is " << control->width();
    if (const QWidget* parent = control->parentWidget(); parent && !control->isWindow() &&
                                                         !parent->rect().contains(control->geometry()))
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " reaches past "
                                             << parent->objectName().toStdString() << " (\"" << text.toStdString()
                                             << "\")";
    return ::testing::AssertionSuccess();
}

// What the grid (platform/ui Grid) takes of a cell's width besides its text: 2 px each side.
constexpr int kGridCellMargins = 4;

// A grid column's width against the text of a cell (the grid's cell margins included).
inline ::testing::AssertionResult columnShowsWhole(const QFontMetrics& font, int columnWidth, const QString& text,
                                                   int cellMargins) {
    const int needed = font.horizontalAdvance(text) + cellMargins;
    if (needed <= columnWidth) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << needed << " px, the column is "
                                         << columnWidth;
}

}  // namespace kavlo::testing
