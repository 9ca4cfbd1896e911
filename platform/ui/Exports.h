#pragma once
// Files and paper out of the forms: the save and print dialogs (with test hooks that answer them),
// the grid as an xlsx workbook, and a window printed as one picture scaled to the page.

#include <QByteArray>
#include <QColor>
#include <QString>
#include <functional>
#include <map>

class QFileDialog;
class QPrinter;
class QWidget;
struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace kavlo::ui {

class Grid;

// The chosen file, empty when cancelled. `filter` as Qt's ("csv (*.csv)"), `extension` without dot
// is added when the name has none. The dialog starts as runSaveDialog says.
QString saveFileName(QWidget* parent, const QString& filter, const QString& extension);
// Every save dialog of the exports and prints: it starts in the folder the user last saved into
// with this program, while that folder exists, else in the home folder (never the folder the
// program was started from), with `name` as the file's name; the folder chosen is remembered. True
// when a file was chosen.
bool runSaveDialog(QFileDialog& dialog, const QString& name = {});
// The program's own ini file, which keeps that folder (section "SaveDialog", key "Folder"); empty:
// the folder is kept for this run only.
void setSaveFolderFile(const QString& iniFile);
// The folder the next save dialog starts in, and the folder of a file the user chose.
QString saveDialogFolder();
void rememberSaveFolder(const QString& file);
// Test hook: while set, saveFileName shows nothing and returns what the hook answers.
using SaveDialogHook = std::function<QString(const QString& filter)>;
SaveDialogHook setSaveDialogHook(SaveDialogHook hook);

// Shows the print dialog and prints `window` as a picture scaled to fit the page; false when
// cancelled or printing failed.
bool printWidget(QWidget* window);
// The window's picture, scaled to the page, onto a printer already chosen.
bool paintWidgetTo(QPrinter& printer, QWidget* window);
// Test hook: while set, no dialog is shown; the hook's answer is a PDF file to print into (empty:
// cancelled).
using PrintDialogHook = std::function<QString()>;
PrintDialogHook setPrintDialogHook(PrintDialogHook hook);
// Sets up `printer` from the print dialog, or as the hook's PDF file; false when cancelled.
bool choosePrinter(QPrinter& printer, QWidget* parent);

// Rows [0, rows) of the grid (all when rows < 0) as one sheet: every cell's text, and the first
// colour of a coloured cell as its fill. False when the file could not be written.
bool saveGridXlsx(const Grid& grid, const QString& path, int rows = -1);

// A one-sheet xlsx workbook written row by row in increasing order: each row goes to the file as
// soon as the next one starts (libxlsxwriter's constant-memory mode), so a sheet of 65,536 rows
// costs no more memory than one row. Texts and fills as saveGridXlsx writes them.
class XlsxRowWriter {
public:
    XlsxRowWriter() = default;
    XlsxRowWriter(const XlsxRowWriter&) = delete;
    XlsxRowWriter& operator=(const XlsxRowWriter&) = delete;
    ~XlsxRowWriter();
    // False when the workbook cannot be made.
    bool open(const QString& path);
    bool isOpen() const { return m_book != nullptr; }
    // One cell of `row`; an invalid or white colour is no fill, an empty text without fill no cell.
    void cell(int row, int col, const QString& text, const QColor& colour);
    // Writes the file; false when that failed. The writer is closed either way.
    bool close();

private:
    ::lxw_workbook* m_book = nullptr;
    ::lxw_worksheet* m_sheet = nullptr;
    std::map<unsigned, ::lxw_format*> m_fills;
    QByteArray m_tmpdir;
};

}  // namespace kavlo::ui
