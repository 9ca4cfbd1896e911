/*
 * Takes a print job from the printer dialog through the drawing and reports a failed drawing in a
 * message box. printgrid and printwindow supply only the drawing callback; printorsay owns the
 * QPrinter, which lives for that one call, so a callback must not keep a reference to it.
 */
#include "shared/PrintOrSay.h"

#include <QPrinter>
#include <QWidget>

#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/GridPrint.h"
#include "shared/QZ30Language.h"

namespace kavlo {

void cannotwrite(QWidget* parent, const QString& name) {
    ui::messageBox(parent, TLanguage::gettext(291) + u' ' + name, TLanguage::gettext(290), ui::Buttons::Ok,
                   ui::Icon::Error);
}

bool printorsay(QWidget* parent, bool landscape, const std::function<bool(QPrinter&)>& draw) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    if (!ui::choosePrinter(printer, parent)) return false;
    if (draw(printer)) return true;
    // With printing to a file the printer has an output file name, and the message names that
    // file; otherwise it names the printer.
    cannotwrite(parent, printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName());
    return false;
}

bool printgrid(QWidget* parent, const ui::Grid& grid, const ui::GridPrintSettings& settings) {
    return printorsay(parent, settings.landscape,
                      [&](QPrinter& printer) { return ui::printGridTo(printer, grid, settings); });
}

bool printwindow(QWidget* window) {
    if (!window) return false;
    return printorsay(window, false, [window](QPrinter& printer) { return ui::paintWidgetTo(printer, window); });
}

}  // namespace kavlo
