#pragma once
// The main form of a tool: its first activation runs once it is shown or activated, and a close
// asks FormCloseQuery first and then stops the form's timers for good.

#include <QCloseEvent>
#include <QEvent>
#include <QMetaObject>
#include <QShowEvent>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace kavlo::tools {

class TToolForm : public QWidget {
public:
    using QWidget::QWidget;

    // Acts on its first call only.
    virtual void FormActivate() = 0;
    // True lets the window close.
    virtual bool FormCloseQuery() = 0;

protected:
    // The timers that stop when the window has closed.
    virtual std::vector<QTimer*> formtimers() = 0;

    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Offscreen and on some desktops a shown window is never activated.
        QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
    }
    void closeEvent(QCloseEvent* event) override {
        if (m_closed || FormCloseQuery()) {
            m_closed = true;
            for (QTimer* t : formtimers()) t->stop();
            event->accept();
        } else {
            event->ignore();
        }
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) FormActivate();
        return QWidget::event(event);
    }

private:
    bool m_closed = false;
};

}  // namespace kavlo::tools
