#pragma once
// Files and paper out of the forms: the save and print dialogs (with test hooks that answer them),
// the grid as an xlsx workbook, and a window printed as one picture scaled to the page.

#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace kavlo::ui {

class Grid;

// The chosen file, empty when cancelled. `filter` as Qt's ("csv (*.csv)"), `extension` without dot
// is added when the name has none.
QString saveFileName(QWidget* parent, const QString& filter, const QString& extension);
// Test hook: while set, saveFileName shows nothing and returns what the hook answers.
using SaveDialogHook = std::function<QString(const QString& filter)>;
SaveDialogHook setSaveDialogHook(SaveDialogHook hook);

// Shows the print dialog and prints `window` as a picture scaled to fit the page; false when
// cancelled or printing failed.
bool printWidget(QWidget* window);
// Test hook: while set, no dialog is shown; the hook's answer is a PDF file to print into (empty:
// cancelled).
using PrintDialogHook = std::function<QString()>;
PrintDialogHook setPrintDialogHook(PrintDialogHook hook);
// Sets up `printer` from the print dialog, or as the hook's PDF file; false when cancelled.
bool choosePrinter(QPrinter& printer, QWidget* parent);

// Rows [0, rows) of the grid (all when rows < 0) as one sheet: every cell's text, and the first
// colour of a coloured cell as its fill. False when the file could not be written.
bool saveGridXlsx(const Grid& grid, const QString& path, int rows = -1);

}  // namespace kavlo::ui
