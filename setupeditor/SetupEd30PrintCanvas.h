#pragma once
// The setup report's canvas on a printer: the print dialog (or its test hook, which prints into a
// PDF), A4 portrait by default, DejaVu Sans at the report's point sizes.

#include <QFont>
#include <QPainter>
#include <QPrinter>
#include <memory>

#include "setupeditor/SetupEd30Print.h"

class QWidget;

namespace kavlo::setupeditor {

class PrinterCanvas : public ReportCanvas {
public:
    explicit PrinterCanvas(QWidget* parent = nullptr);
    ~PrinterCanvas() override;

    bool choose() override;
    int pagewidth() override;
    int pageheight() override;
    int fontsize() override { return m_font.pointSize(); }
    void setfontsize(int points) override;
    QSize textextent(const QString& text) override;
    void textrect(const QRect& clip, int x, int y, const QString& text) override;
    void framerect(const QRect& r) override;
    bool begindoc() override;
    bool newpage() override;
    int pagenumber() override { return m_page; }
    bool enddoc() override;
    void abortdoc() override;

    QPrinter& printer() { return m_printer; }

private:
    QWidget* m_parent;
    QPrinter m_printer;
    QPainter m_painter;
    QFont m_font;
    int m_page = 1;
};

// The program's report: on the printer, failures in a message box over the active window.
TSetupPrint::CanvasFactory printercanvas();
std::function<void(const QString&)> printmessage();

}  // namespace kavlo::setupeditor
