#pragma once
// The frame the three VPL detail tables of the performance statistics share: one grid, Close,
// Export and Print, the position kept in the viewer's ini file, Esc to close; and the key order
// both pair tables sort their keys into.

#include <QDialog>
#include <array>
#include <functional>

#include "history/Hist30StatPerformance.h"
#include "package/QZ3xBasic.h"

class QHBoxLayout;
class QPushButton;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::history {

// Entry k: the key index shown at position k, per side; entry 0 is index 0 (the totals).
struct keyorder {
    std::array<std::int32_t, 1024> source{};
    std::array<std::int32_t, 1024> destination{};
};
// Exchange sort of both sides (unsigned keys); counts above 1023 are taken as 1023.
keyorder sortkeys(const pairstats& b);
// A key as the tables show it: upper-case hexadecimal without leading zeros.
inline QString hexkey(std::uint32_t v) { return QString::number(v, 16).toUpper(); }

// The range and mode the tables' print titles name.
struct VPLRange {
    TDateTime start = 0, end = 0, peakstart = 0, peakend = 0;
    bool peak = false;
};

class TVPLFrame : public QDialog {
public:
    static constexpr int CsvOnlyRows = 65534;

    // The export's file dialog: the default name and the filters in; the chosen name and the
    // 1-based filter index out (empty name: cancelled). Tests set a hook instead of the dialog.
    using ExportHook = std::function<QString(const QString& name, const QStringList& filters, int& index)>;
    static ExportHook setexporthook(ExportHook hook);

    void FormCreate() {}
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void FormKeyPress(int& key);
    void Button1Click() { close(); }
    void Button2Click();
    void Button3Click();
    virtual void settexts() = 0;

    // The title lines a print starts with.
    QStringList printtitle() const;
    void setrange(const VPLRange& r) { m_range = r; }
    // Export into `name` with filter index 1 (CSV) or 2 (xlsx); the extension is appended when
    // the name has none. False when the file was not written (a failed write has been said).
    bool exportto(QString name, int index);

    ui::Grid* AdvStringGrid1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    TQZ3xBasic QZ3xBasic1;

protected:
    TVPLFrame(QWidget* parent, const QString& objectname, int width, int height);
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    QHBoxLayout* buttons() const { return m_buttons; }
    // Printing scales the table to the page width.
    bool m_fitprint = true;

private:
    bool m_firstactivation = true;
    VPLRange m_range;
    QHBoxLayout* m_buttons;
};

}  // namespace kavlo::history
