/*
 * Builds a modal password prompt whose typed text stays in the edit field after it closes, for the
 * caller to read. ShowModal runs the dialog and reduces its result to two codes, while each
 * showing starts a timer that gives the field the focus half a second later.
 */
#include "shared/QZ30PassWord.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/Forms.h"

namespace kavlo {

TPasswordDlg* PasswordDlg = nullptr;

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("Passwortdialog"));
    setModal(true);
    ui::setStayOnTop(this, true);
    ui::setClientSize(this, 233, 93);

    Label1 = new QLabel(QStringLiteral("Passwort eingeben:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 9, 217, 16);
    Password = new QLineEdit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    Password->setGeometry(8, 27, 217, 21);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(38, 59, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Abbrechen"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(119, 59, 75, 25);
    // None of the three is a tab stop: the edit gets the focus from the timer.
    for (QWidget* w : {static_cast<QWidget*>(Password), static_cast<QWidget*>(OKBtn),
                       static_cast<QWidget*>(CancelBtn)})
        w->setFocusPolicy(Qt::ClickFocus);

    // done() hides the dialog and makes exec() in ShowModal return this code.
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

int TPasswordDlg::ShowModal() {
    ui::centreOver(this, nullptr);
    const int r = exec();
    // Rejected is 0, which no caller expects from the enum, so it becomes mrCancel (2).
    return r == mrOk ? mrOk : mrCancel;  // Esc and closing give Rejected
}

void TPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// Starting a timer that still runs restarts its 500 ms, so a quick second showing gets the full
// delay.
void TPasswordDlg::FormActivate() { Timer1.start(); }

void TPasswordDlg::Timer1Timer() {
    Password->setFocus();
    // The timer repeats by default; left running, it would pull the focus back to the field every
    // 500 ms.
    Timer1.stop();
}

}  // namespace kavlo
