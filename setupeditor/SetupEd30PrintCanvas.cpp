/*
 * Puts the setup report on paper: a QPainter draws on a QPrinter in device pixels, with one font
 * whose size the report changes. Measuring needs the font and the printer but no running job, so
 * page metrics can be taken before it begins; drawing needs an active painter and does nothing
 * without one. A job runs from begindoc through newpage to enddoc or abortdoc. The two functions
 * at the end supply this canvas and an error box over the active window.
 */
#include "setupeditor/SetupEd30PrintCanvas.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>

#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"

namespace kavlo::setupeditor {

PrinterCanvas::PrinterCanvas(QWidget* parent) : m_parent(parent), m_printer(QPrinter::HighResolution) {
    m_printer.setPageSize(QPageSize(QPageSize::A4));
    m_printer.setPageOrientation(QPageLayout::Portrait);
    m_printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    m_font = QFont(QStringLiteral("DejaVu Sans"));
    m_font.setStyleHint(QFont::SansSerif);
    m_font.setPointSize(11);
}

PrinterCanvas::~PrinterCanvas() {
    // A job still open when the canvas goes is aborted, not finished as a partial report.
    if (m_painter.isActive()) abortdoc();
}

bool PrinterCanvas::choose() {
    return ui::choosePrinter(m_printer, m_parent);
}

int PrinterCanvas::pagewidth() {
    return m_printer.width();
}
int PrinterCanvas::pageheight() {
    return m_printer.height();
}

void PrinterCanvas::setfontsize(int points) {
    if (points <= 0) return;
    m_font.setPointSize(points);
    if (m_painter.isActive()) m_painter.setFont(m_font);
}

QSize PrinterCanvas::textextent(const QString& text) {
    // Metrics for the printer, not the screen, so that widths come in its device pixels.
    const QFontMetrics metrics(m_font, &m_printer);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

void PrinterCanvas::textrect(const QRect& clip, int x, int y, const QString& text) {
    if (!m_painter.isActive() || !clip.isValid()) return;
    m_painter.save();
    m_painter.setClipRect(clip);
    m_painter.fillRect(clip, Qt::white);
    m_painter.setPen(Qt::black);
    const QFontMetrics metrics(m_font, &m_printer);
    // drawText places the baseline, while y is the top of the text: the ascent makes up the
    // difference.
    m_painter.drawText(QPoint(x, y + metrics.ascent()), text);
    m_painter.restore();
}

void PrinterCanvas::framerect(const QRect& r) {
    if (!m_painter.isActive() || r.width() <= 0 || r.height() <= 0) return;
    // One-pixel edges inside the rectangle, as a frame drawn by filling.
    m_painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), Qt::black);
    // QRect::bottom() is top + height - 1, so this edge lies on the last row inside.
    m_painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), Qt::black);
    m_painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), Qt::black);
    m_painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), Qt::black);
}

bool PrinterCanvas::begindoc() {
    m_page = 1;
    if (!m_painter.begin(&m_printer)) return false;
    m_painter.setFont(m_font);
    return true;
}

bool PrinterCanvas::newpage() {
    if (!m_painter.isActive() || !m_printer.newPage()) return false;
    ++m_page;
    return true;
}

bool PrinterCanvas::enddoc() {
    return m_painter.isActive() && m_painter.end();
}

void PrinterCanvas::abortdoc() {
    m_printer.abort();
    if (m_painter.isActive()) m_painter.end();
}

namespace {
QWidget* activewindow() {
    QWidget* w = QApplication::activeModalWidget();
    return w ? w : QApplication::activeWindow();
}
}  // namespace

TSetupPrint::CanvasFactory printercanvas() {
    return [] { return std::make_unique<PrinterCanvas>(activewindow()); };
}

std::function<void(const QString&)> printmessage() {
    return [](const QString& text) {
        ui::messageBox(activewindow(), text, QStringLiteral("SetupPrint"), ui::Buttons::Ok, ui::Icon::Error);
    };
}

}  // namespace kavlo::setupeditor
