/*
 * Turns Qt's show, close and key events into the form calls that derived dialogs share.
 */
#include "history/Gfx30Dialog.h"

#include <QCloseEvent>

#include "platform/ui/Forms.h"

namespace kavlo::history {

TGfxDialog::TGfxDialog(QWidget* parent) : QDialog(parent) {
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
}

void TGfxDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TGfxDialog::closeEvent(QCloseEvent* event) {
    bool can = true;
    FormCloseQuery(can);
    if (can)
        event->accept();
    else
        event->ignore();
}

void TGfxDialog::FormCloseQuery(bool& canClose) {
    QZ3xBasic1.saveform(this);
    canClose = true;
}

void TGfxDialog::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        // close() passes through closeEvent and so saves the form position; QDialog's own Esc
        // handling would call reject() instead.
        close();
    }
}

}  // namespace kavlo::history
