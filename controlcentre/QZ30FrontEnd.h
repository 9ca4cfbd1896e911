#pragma once
// The launcher bar: a small shaped window that stays in front of all others and starts the tools,
// opens the settings, the communication monitor, the counter form and the about box, and closes
// the control centre. Its caption "RI3rOvavuDov" is registered from construction to destruction,
// shown or not: the other programs watch it to know that the control centre runs, and a second
// control centre refuses to start while it exists.
//
// The other forms are reached through their global pointers (Main, Settings, PasswordDlg,
// DovanCounter, Linvar, About); every handler does nothing for a form that does not exist.

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "package/QZ3xBasic.h"
#include "platform/WindowPresence.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace kavlo {

class TFrontEnd : public QWidget {
public:
    explicit TFrontEnd(QWidget* parent = nullptr);
    ~TFrontEnd() override;

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    void Image2Click();
    void BitBtn4Click();
    void Image3Click();
    void BitBtn3Click();
    void Image4Click();
    void Graphics1Click();
    void Button1Click();
    void SetupEd1Click();
    void CCDisplay1Click();
    void DovanCounter1Click();
    void About1Click();
    void ShowComClick();
    void BitBtn1Click();   // close question
    void BitBtn2Click();   // settings
    // The function keys; true when the key did something.
    bool FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void Image1MouseMove(Qt::MouseButtons buttons, const QPoint& pos);
    void PopupMenu1Popup();
    void Timer1Timer();

    void setclosecaption(const QString& caption);  // BitBtn1's caption ("O" during shut-down)
    void setcountermenuvisible(bool visible);      // DovanCounter1

    // --- state for tests ---
    bool ispopupopen() const { return popupopen; }
    int gettopmostticks() const { return topmostticks; }
    const WindowPresence& presence() const { return m_presence; }
    bool staysontop() const;

    QLabel* Image1;
    QLabel* Image2;
    QLabel* Image3;
    QLabel* Image4;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* Button1;
    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    QPushButton* BitBtn5;
    QMenu* PopupMenu1;
    QAction* DovanCounter1;
    QAction* Graphics1;
    QAction* History1;
    QAction* Programmer1;
    QAction* CCDisplay1;
    QAction* ShowCom;
    QAction* Settings1;
    QAction* SetupEd1;
    QAction* About1;
    QAction* Close1;
    QTimer Timer1;
    TQZ3xBasic QZ3xBasic1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void starttool(int index);
    void setontop();
    void settexts();

    // Registered first, so the caption exists for the form's whole life.
    WindowPresence m_presence;
    bool popupopen = false;
    int topmostticks = 0;
    QPoint m_mouse;
};

extern TFrontEnd* FrontEnd;

}  // namespace kavlo
