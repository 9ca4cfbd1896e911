/*
 * Shared behaviour for forms: sizing, colours, stacking, key preview and message boxes. The window
 * helpers act on the platform window when the form is shown and on the widget otherwise, so a
 * modal showing is not interrupted. Message boxes go through one process-wide hook: while it is
 * set, its answer is returned and no dialog is built. An unattended run installs such a hook at
 * startup, before the first message. KeyPreview filters events on the application object, which
 * lets a form's handler see a key before the focused control does.
 */
#include "platform/ui/Forms.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo::ui {

namespace {

// A function-local static is built on first use, so a hook can be set before this file's globals
// would be ready. The reference lets setMessageBoxHook swap its content.
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}

// A shown window changes the flag through its platform window: the widget's own call would hide
// it (and so end a modal showing).
QWindow* shownWindow(const QWidget* form) {
    // The handle is null for a widget without a native window of its own; callers then use the
    // widget's flags.
    return form->isVisible() ? form->windowHandle() : nullptr;
}

}  // namespace

void setClientSize(QWidget* form, int width, int height, bool fixed) {
    if (fixed) {
        form->setFixedSize(width, height);
    } else {
        form->resize(width, height);
    }
}

void setWhiteBackground(QWidget* form) {
    // Without this a child widget would not paint its Window colour and the parent would show
    // through.
    form->setAutoFillBackground(true);
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    form->setPalette(pal);
}

void centreHorizontally(QWidget* control, int formWidth) {
    if (!control) return;
    // Example: a 404 wide form and a 75 wide control give 202 - 37 = 165, where halving the
    // difference would give 164.
    control->move(formWidth / 2 - control->width() / 2, control->y());
}

void setStayOnTop(QWidget* form, bool onTop) {
    if (QWindow* w = shownWindow(form)) {
        if (w->flags().testFlag(Qt::WindowStaysOnTopHint) != onTop) w->setFlag(Qt::WindowStaysOnTopHint, onTop);
        return;
    }
    form->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

bool staysOnTop(const QWidget* form) {
    // setStayOnTop changes a shown form through its QWindow, so the answer is read from the same
    // place.
    if (const QWindow* w = shownWindow(form)) return w->flags().testFlag(Qt::WindowStaysOnTopHint);
    return form->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

bool platformRaisesWindows() {
    const QString name = QGuiApplication::platformName();
    // The name is empty before a QGuiApplication exists; that counts as unable to raise.
    return !name.isEmpty() && name != u"offscreen" && name != u"minimal";
}

void raiseWindow(QWidget* form) {
    if (form && platformRaisesWindows()) form->raise();
}

void showInFront(QWidget* form) {
    if (!form) return;
    form->show();
    raiseWindow(form);
    form->activateWindow();
}

void keepAbove(QWidget* form, QWidget* owner) {
    if (!form || !owner) return;
    QWidget* main = owner->window();
    // The window manager reads the owner from the form's window when it is mapped.
    form->winId();
    // winId creates the native window as a side effect; until then windowHandle may be null and
    // nothing could be linked.
    main->winId();
    if (form->windowHandle() && main->windowHandle()) form->windowHandle()->setTransientParent(main->windowHandle());
}

void setPlainText(QLabel* label, const QString& text) {
    // Set before the text, because a label's default format guesses from the content whether it is
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

MessageBoxHook setMessageBoxHook(MessageBoxHook h) {
    std::swap(hook(), h);
    return h;
}

void answerMessagesUnattended() {
    const QString path = qEnvironmentVariable("KAVLO_MESSAGE_LOG");
    if (path.isEmpty()) return;
    setMessageBoxHook([path](const MessageBoxRequest& r) {
        QFile f(path);
        // The file is opened anew for each message. If that fails the text is dropped, but the box
        // is still answered.
        if (files::openRegular(f, QIODevice::Append)) f.write((r.text + QLatin1Char('\n')).toUtf8());
        switch (r.buttons) {
            case Buttons::Ok: return int(IDOK);
            case Buttons::YesNo: return int(IDNO);
            default: return int(IDCANCEL);
        }
    });
}

int messageBox(QWidget* parent, const QString& text, const QString& caption, Buttons buttons, Icon icon) {
    if (hook()) return hook()(MessageBoxRequest{text, caption, buttons, icon});

    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(caption);
    switch (icon) {
        case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
        case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
        case Icon::Error: box.setIcon(QMessageBox::Critical); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    std::vector<Choice> choices;
    switch (buttons) {
        case Buttons::Ok: choices = {{QMessageBox::Ok, IDOK}}; break;
        case Buttons::OkCancel: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case Buttons::YesNo: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case Buttons::YesNoCancel:
            choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case Buttons::RetryCancel: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case Buttons::AbortRetryIgnore:
            choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
            break;
    }
    QMessageBox::StandardButtons set;
    for (const Choice& c : choices) set |= c.button;
    box.setStandardButtons(set);
    box.exec();
    // With no clicked button this gives NoButton, which matches no choice and ends in IDCANCEL
    // below.
    const auto pressed = box.standardButton(box.clickedButton());
    for (const Choice& c : choices) {
        if (c.button == pressed) return c.result;
    }
    return IDCANCEL;
}

KeyPreview::KeyPreview(QWidget* form, Handler handler)
    : QObject(form), m_form(form), m_handler(std::move(handler)) {
    // Filters on the application run before the receiving widget gets the event, so one filter
    // covers the form's present and future controls.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
    // A key press also passes through the QWindow object; taking widgets only skips that delivery
    // and makes the cast below valid.
    if (event->type() != QEvent::KeyPress || !m_handler || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != m_form) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    int k = key->key();
    m_handler(k, key->modifiers());
    // Returning true stops the event. Another non-zero value set by the handler changes nothing,
    // since the event keeps its own key.
    return k == 0;
}

}  // namespace kavlo::ui
