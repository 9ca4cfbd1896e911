#pragma once
// A grid printed as a table over as many pages as it needs, with the print settings the statistics
// forms give: orientation, fit to page width, title lines, a date (and time) stamp, margins and page
// numbers. The print dialog and its test hook are those of Exports.h (the hook prints into a PDF).

#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

namespace kavlo::ui {

class Grid;

struct GridPrintSettings {
    bool landscape = false;
    // All columns scaled into the page width.
    bool fitToPage = false;
    QStringList title;
    bool titleRight = false;  // else at the top left
    // Date (format of QDate::toString, e.g. "dd/MM/yyyy") and time stamp; empty formats: none.
    QString dateFormat;
    QString timeFormat;
    bool stampRight = false;  // else at the top left
    // Sizes in tenths of a millimetre.
    int headerSize = 0;      // height of the head above the title
    int titleSpacing = 0;    // gap below the title
    int leftMargin = 100;
    int rightMargin = 100;
    int footerSize = 100;
    bool pageNumbers = false;  // "page/pages" at the bottom centre
    QString pageSeparator = QStringLiteral("/");
    // Rows up to this one only (the fixed rows always); -1 all.
    int lastRow = -1;
    // Check boxes drawn as boxes, ticked or not.
    bool printCheckBoxes = false;
};

// The stamp in the system's short date and long time formats (without the time zone).
void setSystemStamp(GridPrintSettings& settings);

// Shows the print dialog (or asks the hook) and prints; false when cancelled or printing failed.
bool printGrid(QWidget* parent, const Grid& grid, const GridPrintSettings& settings);
// Prints into a printer already set up (tests, callers with their own dialog).
bool printGridTo(QPrinter& printer, const Grid& grid, const GridPrintSettings& settings);

}  // namespace kavlo::ui
