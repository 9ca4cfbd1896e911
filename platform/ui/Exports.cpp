#include "platform/ui/Exports.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>
#include <map>

#include "platform/ui/Grid.h"

namespace kavlo::ui {

namespace {
SaveDialogHook& savehook() {
    static SaveDialogHook h;
    return h;
}
PrintDialogHook& printhook() {
    static PrintDialogHook h;
    return h;
}
}  // namespace

SaveDialogHook setSaveDialogHook(SaveDialogHook hook) {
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
    } else {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(filter);
        dialog.setDefaultSuffix(extension);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        name = dialog.selectedFiles().first();
    }
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty() && !extension.isEmpty()) name += u'.' + extension;
    return name;
}

bool choosePrinter(QPrinter& printer, QWidget* parent) {
    if (printhook()) {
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
    const QPixmap picture = window->grab();
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const QRect page = painter.viewport();
    QSize size = picture.size();
    size.scale(page.size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(page.topLeft(), size), picture);
    return painter.end();
}

bool saveGridXlsx(const Grid& grid, const QString& path, int rows) {
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook* book = workbook_new(file.constData());
    if (!book) return false;
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    std::map<QRgb, lxw_format*> fills;
    const int last = rows < 0 ? grid.rowCount() : std::min(rows, grid.rowCount());
    const int cols = std::min(grid.colCount(), int(LXW_COL_MAX));
    for (int r = 0; r < last && r < int(LXW_ROW_MAX); ++r) {
        for (int c = 0; c < cols; ++c) {
            const QString text = grid.cell(c, r);
            const QColor colour = grid.cellColor(c, r);
            lxw_format* format = nullptr;
            if (colour.isValid() && colour != QColor(Qt::white)) {
                auto& f = fills[colour.rgb()];
                if (!f) {
                    f = workbook_add_format(book);
                    format_set_bg_color(f, lxw_color_t(colour.rgb() & 0xFFFFFF));
                    format_set_pattern(f, LXW_PATTERN_SOLID);
                }
                format = f;
            }
            if (text.isEmpty()) {
                if (format) worksheet_write_blank(sheet, lxw_row_t(r), lxw_col_t(c), format);
                continue;
            }
            const QByteArray utf8 = text.toUtf8();
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), utf8.constData(), format);
        }
    }
    return workbook_close(book) == LXW_NO_ERROR;
}

}  // namespace kavlo::ui
