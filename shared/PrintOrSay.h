#pragma once
// Files and paper the user asked a program for: a write or a print that fails says so in one
// message layout (language text 291 and the name of the file or printer, caption text 290), in
// every program that exports or prints.

#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace kavlo::ui {
class Grid;
struct GridPrintSettings;
}  // namespace kavlo::ui

namespace kavlo {

// Language text 291 and the name, in a message box over `parent`.
void cannotwrite(QWidget* parent, const QString& name);
// The print dialog (landscape or portrait), then `draw` onto the printer chosen: false when the
// user cancelled, or when drawing failed, which has been said.
bool printorsay(QWidget* parent, bool landscape, const std::function<bool(QPrinter&)>& draw);
bool printgrid(QWidget* parent, const ui::Grid& grid, const ui::GridPrintSettings& settings);
// The window as one picture scaled to the page.
bool printwindow(QWidget* window);

}  // namespace kavlo
