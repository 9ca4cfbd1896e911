#pragma once
// What the device state and device service dialogs share: the first activation when shown, the
// saved form position when closed, and Esc to close.

#include <QDialog>

#include "package/QZ3xBasic.h"

namespace kavlo::history {

class TGfxDialog : public QDialog {
public:
    explicit TGfxDialog(QWidget* parent);

    virtual void FormActivate() = 0;
    // Saves the form position.
    void FormCloseQuery(bool& canClose);
    // Esc: the key is consumed and the dialog closes.
    void FormKeyDown(int& key);

    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace kavlo::history
