/*
 * Runs a modal prompt for one value and hands back the confirmed text or the proposed default. A
 * caller that wants the two radio buttons calls showchoice() first, then ask(), which blocks in
 * exec(), then value(), which also switches the choice off again. m_value is the result and Edit1
 * only a working copy: closing the dialog copies m_value back into the field.
 */
#include "setupeditor/SetupEd30Wert.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "platform/ui/Forms.h"

namespace kavlo::setupeditor {

TWert* Wert = nullptr;

TWert::TWert(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Wert"));
    setWindowTitle(QStringLiteral("Enter Value"));
    setModal(true);
    Edit1 = new QLineEdit(this);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    RadioButton1 = new QRadioButton(QStringLiteral("Station"), this);
    RadioButton2 = new QRadioButton(QStringLiteral("Diverter"), this);
    RadioButton1->setChecked(true);
    // With autoDefault off, QDialog presses no button on Enter by itself; Enter and Esc are
    // handled in FormKeyPress.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    ui::setClientSize(this, 264, 101);
    layoutcontrols();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
}

void TWert::layoutcontrols() {
    const int w = width();
    Edit1->setGeometry(8, 8, w - 16, 24);
    const bool choice = m_choice;
    int y = 40;
    if (choice) {
        RadioButton1->setGeometry(8, y, 110, 22);
        RadioButton2->setGeometry(124, y, 110, 22);
        y += 30;
    }
    // y is 40 without the choice and 70 with it, so at ask()'s heights of 100 and 130 the buttons
    // stay at y; only a lower window moves them to 32 above its bottom edge.
    Button1->setGeometry(8, y + 22 > height() ? height() - 32 : y, 80, 26);
    Button2->setGeometry(w - 88, Button1->y(), 80, 26);  // anchored right
}

int TWert::widthfor(const QString& caption) const {
    // pointSizeF() is -1 for a font sized in pixels, hence the fallback.
    const double size = font().pointSizeF() > 0 ? font().pointSizeF() : 9.0;
    // 40 characters at 96 dpi and 9 pt give 40 * 96 / 12.6 = 304, plus 15 makes 319; 30 characters
    // give 243, which is raised to 270.
    const int w = int(double(caption.size()) * logicalDpiY() / (size * 1.4)) + 15;
    return std::clamp(w, 270, 640);
}

void TWert::ask(const QString& caption, const QString& def, int top, int left) {
    setWindowTitle(caption);
    const int height = m_choice ? 130 : 100;
    RadioButton1->setVisible(m_choice);
    RadioButton2->setVisible(m_choice);
    ui::setClientSize(this, widthfor(caption), height);
    layoutcontrols();
    Edit1->setText(def);
    // Set before exec(), so that Cancel, Esc and the close box leave the default as the result.
    m_value = def;
    m_confirmed = false;
    move(left, top);
    Edit1->selectAll();
    Edit1->setFocus();
    exec();
}

QString TWert::value() {
    m_choice = false;
    return m_value;
}

void TWert::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        Button2Click();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        Button1Click();
    }
}

void TWert::Button1Click() {
    // Must come before accept(), which ends in done() and there overwrites Edit1 with m_value.
    m_value = Edit1->text();
    m_confirmed = true;
    accept();
}

void TWert::Button2Click() { reject(); }

void TWert::FormCloseQuery(bool& canClose) {
    Edit1->setText(m_value);
    canClose = true;
}

void TWert::closeEvent(QCloseEvent* event) {
    bool can = true;
    FormCloseQuery(can);
    if (can)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

// Every way out (OK, Cancel, Esc, the close box) passes here.
void TWert::done(int r) {
    bool can = true;
    FormCloseQuery(can);
    QDialog::done(r);
}

}  // namespace kavlo::setupeditor
