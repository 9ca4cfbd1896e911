#pragma once
// Files and paper the user asked the viewer for: a write or a print that fails says so, with the
// name of the file (or of the printer), as the transport list's export does.

#include <QString>
#include <cstdint>
#include <functional>

class QPrinter;
class QWidget;

namespace kavlo::ui {
class Grid;
struct GridPrintSettings;
}  // namespace kavlo::ui

namespace kavlo::history {

// Language text of a range or time window whose start lies after its end.
inline constexpr std::uint16_t kStartAfterEndText = 1934;

// Language text 291 and the name, in a message box over `parent`.
void cannotwrite(QWidget* parent, const QString& name);
// The print dialog (landscape or portrait), then `draw` onto the printer chosen: false when the
// user cancelled, or when drawing failed, which has been said.
bool printorsay(QWidget* parent, bool landscape, const std::function<bool(QPrinter&)>& draw);
bool printgrid(QWidget* parent, const ui::Grid& grid, const ui::GridPrintSettings& settings);
// The window as one picture scaled to the page.
bool printwindow(QWidget* window);

}  // namespace kavlo::history
