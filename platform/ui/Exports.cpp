/*
 * Asks where to save or print, and writes widgets to a printer and grids to xlsx workbooks. The
 * dialogs share a remembered folder, kept for the run and, once an ini file is set, in that file
 * too. A hook, when set, answers in place of the dialog, and the code after it runs the same way.
 * A workbook goes through open, cells in rising row order, then close, whose result tells whether
 * the file was written.
 */
#include "platform/ui/Exports.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>

#include "platform/IniFile.h"
#include "platform/ui/Grid.h"

namespace kavlo::ui {

namespace {
// A static inside a function is built on first use, so the hook can be set from other static
// initialisers. An empty hook means the real dialog.
SaveDialogHook& savehook() {
    static SaveDialogHook h;
    return h;
}
PrintDialogHook& printhook() {
    static PrintDialogHook h;
    return h;
}

struct SaveFolder {
    QString inifile;
    QString folder;  // of this run, when there is no ini file
};
SaveFolder& savefolder() {
    static SaveFolder f;
    return f;
}
const QString kSection = QStringLiteral("SaveDialog");
const QString kKey = QStringLiteral("Folder");
}  // namespace

void setSaveFolderFile(const QString& iniFile) {
    savefolder().inifile = iniFile;
}

QString saveDialogFolder() {
    const SaveFolder& f = savefolder();
    // With an ini file set, only its entry counts, and it is read afresh on each call.
    const QString last = f.inifile.isEmpty() ? f.folder : IniFile(f.inifile).readString(kSection, kKey);
    // The folder may have been deleted or unmounted since, so it is used only if it still exists;
    // otherwise the home folder is.
    if (!last.isEmpty() && QDir::isAbsolutePath(last) && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

void rememberSaveFolder(const QString& file) {
    // An empty name means the user cancelled, and the folder remembered before stays.
    if (file.isEmpty()) return;
    const QString folder = QFileInfo(file).absolutePath();
    SaveFolder& f = savefolder();
    f.folder = folder;
    if (f.inifile.isEmpty()) return;
    IniFile ini;
    // An ini file that cannot be read is not written over with this one line.
    if (ini.load(f.inifile) == IniFile::LoadStatus::Unreadable) return;
    // An unchanged folder saves a rewrite of the file.
    if (ini.readString(kSection, kKey) == folder) return;
    ini.writeString(kSection, kKey, folder);
    ini.save();
}

bool runSaveDialog(QFileDialog& dialog, const QString& name) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(saveDialogFolder());
    if (!name.isEmpty()) dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    rememberSaveFolder(dialog.selectedFiles().first());
    return true;
}

SaveDialogHook setSaveDialogHook(SaveDialogHook hook) {
    // The previous hook goes back to the caller, who can put it in place again afterwards.
    SaveDialogHook old = std::move(savehook());
    savehook() = std::move(hook);
    return old;
}

PrintDialogHook setPrintDialogHook(PrintDialogHook hook) {
    PrintDialogHook old = std::move(printhook());
    printhook() = std::move(hook);
    return old;
}

QString saveFileName(QWidget* parent, const QString& filter, const QString& extension) {
    QString name;
    if (savehook()) {
        name = savehook()(filter);
        // The dialog path does this inside runSaveDialog, so both ways leave the same folder
        // behind.
        rememberSaveFolder(name);
    } else {
        QFileDialog dialog(parent);
        dialog.setNameFilter(filter);
        dialog.setDefaultSuffix(extension);
        if (!runSaveDialog(dialog)) return QString();
        name = dialog.selectedFiles().first();
    }
    // "report" with extension "xlsx" becomes "report.xlsx", while "report.v2" already has a suffix
    // and stays as it is.
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty() && !extension.isEmpty()) name += u'.' + extension;
    return name;
}

bool choosePrinter(QPrinter& printer, QWidget* parent) {
    if (printhook()) {
        // The hook names a PDF file to print into, and an empty name counts as cancelled.
        const QString pdf = printhook()();
        if (pdf.isEmpty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool printWidget(QWidget* window) {
    if (!window) return false;
    QPrinter printer(QPrinter::HighResolution);
    if (!choosePrinter(printer, window)) return false;
    return paintWidgetTo(printer, window);
}

bool paintWidgetTo(QPrinter& printer, QWidget* window) {
    const QPixmap picture = window->grab();
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const QRect page = painter.viewport();
    QSize size = picture.size();
    // Fits the picture to the page in either direction, also enlarging it: 800x600 on a 4000x6000
    // page becomes 4000x3000, placed at the top left.
    size.scale(page.size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(page.topLeft(), size), picture);
    return painter.end();
}

bool saveGridXlsx(const Grid& grid, const QString& path, int rows) {
    XlsxRowWriter out;
    if (!out.open(path)) return false;
    // A negative count means all rows; a larger one than the grid has is cut down to it.
    const int last = rows < 0 ? grid.rowCount() : std::min(rows, grid.rowCount());
    const int cols = std::min(grid.colCount(), int(LXW_COL_MAX));
    // Rows must be the outer loop, because in constant-memory mode the library cannot go back to a
    // row it has passed. Note that the grid takes the column first, the writer the row.
    for (int r = 0; r < last && r < int(LXW_ROW_MAX); ++r)
        for (int c = 0; c < cols; ++c) out.cell(r, c, grid.cell(c, r), grid.cellColor(c, r));
    return out.close();
}

// Finishes a workbook left open, though its result is lost; call close() to learn of a failure.
XlsxRowWriter::~XlsxRowWriter() { close(); }

bool XlsxRowWriter::open(const QString& path) {
    close();
    const QByteArray file = QFile::encodeName(path);
    // The rows wait for the zip in a temporary file beside the workbook, not in memory (nor in a
    // /tmp that may be memory too).
    m_tmpdir = QFile::encodeName(QFileInfo(path).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The option is a bare pointer, so the bytes live in a member and stay valid after this call.
    options.tmpdir = m_tmpdir.data();
    m_book = workbook_new_opt(file.constData(), &options);
    if (!m_book) return false;
    m_sheet = workbook_add_worksheet(m_book, nullptr);
    if (!m_sheet) {
        close();
        return false;
    }
    return true;
}

void XlsxRowWriter::cell(int row, int col, const QString& text, const QColor& colour) {
    if (!m_sheet || row < 0 || row >= int(LXW_ROW_MAX) || col < 0 || col >= int(LXW_COL_MAX)) return;
    lxw_format* format = nullptr;
    if (colour.isValid() && colour != QColor(Qt::white)) {
        // One format is made per colour and shared by its cells, as a workbook keeps each format
        // until it is closed.
        auto& f = m_fills[colour.rgb()];
        if (!f) {
            f = workbook_add_format(m_book);
            // The mask drops the alpha byte: 0xFFFF0000 becomes 0xFF0000.
            format_set_bg_color(f, lxw_color_t(colour.rgb() & 0xFFFFFF));
            format_set_pattern(f, LXW_PATTERN_SOLID);
        }
        format = f;
    }
    if (text.isEmpty()) {
        // An empty cell is written only to carry its fill.
        if (format) worksheet_write_blank(m_sheet, lxw_row_t(row), lxw_col_t(col), format);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), format);
}

bool XlsxRowWriter::close() {
    if (!m_book) return false;
    const bool ok = workbook_close(m_book) == LXW_NO_ERROR;
    // The library frees the workbook with its sheet and formats even when closing fails, so every
    // pointer into it is dropped whatever the result.
    m_book = nullptr;
    m_sheet = nullptr;
    m_fills.clear();
    return ok;
}

}  // namespace kavlo::ui
