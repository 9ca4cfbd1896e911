#pragma once
// The panel's options dialog (F12 on the main form): the record's fields in controls, sorted and
// checked on OK, then saved. With a password set, opening it asks for that password first.

#include <QDialog>
#include <QTimer>
#include <functional>
#include <optional>

#include "stationpanel/StationPanel20Options.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kavlo {
class TLabeledEdit;
namespace ui {
class Grid;
}
}  // namespace kavlo

namespace kavlo::panel {

class TOptions : public QDialog, public TPanelOptions {
public:
    explicit TOptions(TFormIni& ini, QWidget* parent = nullptr);
    ~TOptions() override;

    // The operator's way in: true when no password is set or the prompt got the right one. Cancel
    // and a wrong entry give false and nothing else happens.
    bool passwordok();
    // The prompt; by default the program's TPasswordDlg. Returns the entry, nothing on Cancel.
    using Prompt = std::function<std::optional<QString>()>;
    void setprompt(Prompt prompt) { m_prompt = std::move(prompt); }
    // passwordok, then the dialog modally: QDialog::Accepted after OK, Rejected otherwise.
    int ShowModal();

    void showoptions();
    void settexts();
    // Selection sort of rows `first`.. by the decimal value of column `col` (unsigned; empty and
    // non-numbers count as -1, so they go last).
    static void sortgrid(ui::Grid* grid, int col, int first);

    // --- handlers by their form names ---
    void FormActivate();
    bool FormCloseQuery();
    void FormKeyDown(int& key, Qt::KeyboardModifiers shift);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Timer1Timer();
    void ButtonedEdit1RightButtonClick();

    QPushButton* Button1;
    QPushButton* Button2;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* ButtonedEdit1;
    TLabeledEdit* LabeledEdit1;
    TLabeledEdit* LabeledEdit2;
    QGroupBox* GroupBox2;
    QLineEdit* Edit1;
    QPushButton* Button3;
    QGroupBox* GroupBox3;
    ui::Grid* AdvStringGrid1;
    QGroupBox* GroupBox4;
    ui::Grid* AdvStringGrid2;
    QGroupBox* GroupBox5;
    QLineEdit* Edit2;
    QGroupBox* GroupBox6;
    ui::Grid* AdvStringGrid3;
    QGroupBox* GroupBox7;
    QLineEdit* Edit3;
    QGroupBox* GroupBox8;
    QLineEdit* Edit4;
    QGroupBox* GroupBox9;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QLineEdit* Edit5;
    QLabel* Label2;
    QGroupBox* GroupBox10;
    TLabeledEdit* LabeledEdit3;
    QTimer Timer1;

    // The folder chooser of ButtonedEdit1; by default a folder dialog. Empty: nothing chosen.
    std::function<QString(const QString& start)> choosefolder;
    // The language dialog of Button3; by default the program's.
    std::function<void()> showlanguage;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Prompt m_prompt;
    bool m_firstactivation = true;
};

extern TOptions* Options;

}  // namespace kavlo::panel
