/*
 * Lets the operator edit column widths and visibility in a grid with one row per page-grid column.
 * Row i stands for column i - 1, since row 0 holds the captions. Showing the dialog refills the
 * grid from the stored values; edits reach the store when the button or Enter copies all rows back
 * and applies them, while Escape drops them.
 */
#include "history/Hist30GridOptions.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "history/Hist30Main.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

THistGridOptions* HistGridOptions = nullptr;

THistGridOptions::THistGridOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HistGridOptions"));
    setWindowTitle(QStringLiteral("Grid Options"));
    auto* layout = new QVBoxLayout(this);
    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setColCount(3);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setDefaultRowHeight(18);
    AdvStringGrid1->setEditable(true);
    AdvStringGrid1->setColumnEditor(0, ui::Grid::Editor::None);
    AdvStringGrid1->setColumnEditor(1, ui::Grid::Editor::None);
    Button1 = new QPushButton(this);
    layout->addWidget(AdvStringGrid1);
    layout->addWidget(Button1);
    resize(280, 500);
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
}

void THistGridOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// The main window reads the widths back from the dialog's columns; without a main window the
// stored values simply wait.
void THistGridOptions::apply() {
    if (Main) Main->applycolumns();
}

void THistGridOptions::FormActivate() {
    AdvStringGrid1->setRowCount(ColumnCount + 1);
    for (int i = 1; i <= ColumnCount; ++i) {
        // The dialog can be shown many times, so the box of the last show is removed before one
        // with the present flag is added.
        AdvStringGrid1->removeCheckBox(1, i);
        AdvStringGrid1->addCheckBox(1, i, visible(i - 1));
        AdvStringGrid1->setCell(2, i, QString::number(width(i - 1)));
        AdvStringGrid1->setCell(0, i, columntitle(i - 1));
    }
    AdvStringGrid1->setColWidth(0, 100);
    AdvStringGrid1->setColWidth(1, 30);
    AdvStringGrid1->setColWidth(2, 100);
    setWindowTitle(TLanguage::gettext(126));
    AdvStringGrid1->setCell(0, 0, TLanguage::gettext(127));
    AdvStringGrid1->setCell(2, 0, TLanguage::gettext(128));
    Button1->setText(TLanguage::gettext(129));
}

void THistGridOptions::Button1Click() {
    for (int c = 0; c < ColumnCount; ++c) {
        // Bad text does not keep the dialog open: "5000" is stored as 20 without a message.
        setwidth(c, HistColumns::parsewidth(AdvStringGrid1->cell(2, c + 1)));
        setvisible(c, AdvStringGrid1->checkBoxState(1, c + 1));
    }
    apply();
    accept();
}

void THistGridOptions::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        reject();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        Button1Click();
    }
}

}  // namespace kavlo::history
