#pragma once
// The column settings dialog: the stored width and visible flag of every page-grid column, edited
// in a grid of its own and applied to the page grid.

#include <QDialog>

#include "history/Hist30Layout.h"

class QPushButton;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::history {

class THistGridOptions : public QDialog {
public:
    explicit THistGridOptions(QWidget* parent = nullptr);

    void setwidth(int c, int w) { m_columns.setwidth(c, w); }
    int width(int c) const { return m_columns.width(c); }
    void setvisible(int c, bool v) { m_columns.setvisible(c, v); }
    bool visible(int c) const { return m_columns.visible(c); }
    const HistColumns& columns() const { return m_columns; }
    HistColumns& columns() { return m_columns; }
    // Widths into the main form's page grid.
    void apply();

    void FormCreate() {}
    void FormActivate();
    void Button1Click();
    void FormKeyDown(int& key);
    void FormCloseQuery(bool& canClose) { canClose = true; }

    ui::Grid* AdvStringGrid1;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    HistColumns m_columns;
};

extern THistGridOptions* HistGridOptions;

}  // namespace kavlo::history
