#pragma once
// Modal password prompt: it only collects the text; the caller compares it.

#include <QDialog>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kavlo {

class TPasswordDlg : public QDialog {
public:
    enum { mrOk = 1, mrCancel = 2 };

    explicit TPasswordDlg(QWidget* parent = nullptr);

    // Shows the dialog modally: mrOk for OK or Enter, mrCancel for Cancel, Esc or closing.
    int ShowModal();

    void FormActivate();
    void Timer1Timer();

    QLabel* Label1;
    QLineEdit* Password;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QTimer Timer1;

protected:
    void showEvent(QShowEvent* event) override;
};

extern TPasswordDlg* PasswordDlg;

}  // namespace kavlo
