#pragma once
// The about box: the program's banner, title, version and copyright, shown modally from the
// launcher bar and closed with its button.

#include <QDialog>

#include "package/QZ3xBasic.h"

class QLabel;
class QPushButton;

namespace kavlo {

class TAbout : public QDialog {
public:
    explicit TAbout(QWidget* parent = nullptr);
    ~TAbout() override;

    // --- handlers by their form names ---
    void FormActivate();
    void Button1Click();

    // The word in front of the copyright years.
    static constexpr const char* CopyrightWord = "Copyright";

    QLabel* Image1;
    QLabel* Image2;
    QLabel* Image3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* Button1;
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
};

extern TAbout* About;

}  // namespace kavlo
