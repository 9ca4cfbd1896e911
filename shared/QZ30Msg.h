#pragma once
// Notice window of five lines and one button: a long job shows it, keeps working and polls
// isactive() to learn whether the user pressed the button.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>

class QLabel;
class QPushButton;

namespace kavlo {

class TQZMsg : public QWidget {
public:
    // `mainForm` is the form the window is centred over (the screen when null).
    explicit TQZMsg(QWidget* mainForm = nullptr);

    static void setline(int index, const QString& text);
    static void setlinetext(int index, int textNumber);
    void showmsg(const QString& caption, const QString& button);
    static void hidemsg();
    static bool isactive();

    void Button1Click();
    void Timer1Timer();
    void FormCreate();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QPushButton* Button1;
    QTimer Timer1;

private:
    QWidget* m_mainForm;
};

extern TQZMsg* QZMsg;

}  // namespace kavlo
