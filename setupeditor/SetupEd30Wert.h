#pragma once
// The value dialog that asks for every number of the setup editor: a caption, an edit field with
// the proposed value, OK and Cancel, and on request the choice "Station" / "Diverter".

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kavlo::setupeditor {

class TWert : public QDialog {
public:
    explicit TWert(QWidget* parent = nullptr);

    // Shows the dialog modally with `def` in the edit field.
    void ask(const QString& caption, const QString& def, int top, int left);
    // The value confirmed with OK, else the default; hides the choice for the next ask.
    QString value();
    void showchoice() { m_choice = true; }
    // Whether the last ask ended with OK.
    bool confirmed() const { return m_confirmed; }

    // Width the dialog takes for a caption.
    int widthfor(const QString& caption) const;

    void FormKeyPress(int& key);
    void Button1Click();
    void Button2Click();
    void FormCloseQuery(bool& canClose);

    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;

private:
    void layoutcontrols();
    bool m_choice = false;
    bool m_confirmed = false;
    QString m_value;
};

extern TWert* Wert;

}  // namespace kavlo::setupeditor
