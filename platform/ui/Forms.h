#pragma once
// Helpers every form of the system uses, and how forms are written.
//
// A form is a Qt widget class named as the system names it (TQZMsg, TPasswordDlg, ...). Its
// controls are members with the system's control names (Label1, Button1, Password) and its event
// handlers are public methods with the handlers' names (FormCreate, FormActivate, Button1Click,
// Timer1Timer), connected to the Qt signals in the constructor, so tests can call them directly
// or drive them with real key and mouse events. Timers are QTimer members named as the form's
// timers. A program's main creates its forms in the system's order and sets one global pointer per
// form (extern TQZMsg* QZMsg;). Work that does not need a screen lives in non-visual classes.
// Texts from files or controllers are always shown as plain text. Tests run with
// QT_QPA_PLATFORM=offscreen and answer message boxes through setMessageBoxHook.

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>

class QEvent;
class QLabel;
class QScreen;
class QWidget;

namespace kavlo::ui {

// Client area of a fixed size (the form cannot be resized by the user when `fixed`).
void setClientSize(QWidget* form, int width, int height, bool fixed = true);
// A white form with black text.
void setWhiteBackground(QWidget* form);
// Centres `form` over `over` (over the primary screen when null) at its centredPlace, on the
// monitor and clear of the launcher bar; once more when the window manager has framed it.
void centreOver(QWidget* form, const QWidget* over);
// --- where windows stand ---
// Places a top-level form by its outer frame, as positions are stored: the frame gets `outer`'s
// size also where the window manager adds the frame only once the form is shown.
void setOuterGeometry(QWidget* form, const QRect& outer);
// A shown window's outer rectangle, its frame as the window manager states it (Qt's own idea of
// the frame lags while the window manager is still framing a window that was just shown).
QRect outerGeometry(const QWidget* form);
// Whether a shown window stands where it was last put: framed where the window manager frames
// windows, no placement waiting for the frame, and the window system's geometry the form's.
bool placementSettled(const QWidget* form);
// The monitor that holds most of `outer` (the primary one when none does).
QScreen* screenFor(const QRect& outer);
// `outer` no larger than `area` and moved onto it.
QRect keptInside(const QRect& outer, const QRect& area);
// The outer rectangle of the control centre's launcher bar where the window system shows one
// (it stays on top of every window); empty otherwise.
QRect launcherBarRect();
// Where a window with no position of its own opens: centred over `owner` (on the screen when
// null), on the owner's monitor and, where it fits, clear of `keepClear`.
QRect centredPlace(const QSize& outerSize, const QRect& owner, const QRect& keepClear);
// From now on a window shown for the first time without a position of its own opens at its
// centredPlace: over its owner (a dialog) or on the screen, clear of the launcher bar.
void placeNewWindows();

// Moves `control` across so that it stands in the middle of a form `formWidth` wide (its left edge
// at half the form's width minus half its own, each half truncated); its height stays.
void centreHorizontally(QWidget* control, int formWidth);
// Works on shown windows too: they keep being shown (a modal showing goes on) at their new depth.
void setStayOnTop(QWidget* form, bool onTop);
bool staysOnTop(const QWidget* form);
// Brings a window to the front of the others. Platforms that keep no stacking order (offscreen,
// minimal) cannot, and say so on every call: there it does nothing.
void raiseWindow(QWidget* form);
// Whether the platform the program runs on can bring a window to the front.
bool platformRaisesWindows();
// Shows a window not modal and brings it to the front, active: at every call, also when it is
// already shown and has gone behind other windows.
void showInFront(QWidget* form);
// `form` (a dialog or tool window) stays above `owner`'s window on the window manager's stack while
// both are shown, as a dialog over its main form, without `owner` owning it. Takes effect at the
// form's next show.
void keepAbove(QWidget* form, QWidget* owner);
// A label that shows `text` as it stands, never as rich text.
void setPlainText(QLabel* label, const QString& text);

// Key preview: the form's handler sees every key pressed in the form's window before the control
// that has the focus does. The handler gets the key by reference and sets it to 0 to swallow it.
// The object is a child of the form.
class KeyPreview : public QObject {
public:
    using Handler = std::function<void(int& key, Qt::KeyboardModifiers modifiers)>;
    KeyPreview(QWidget* form, Handler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_form;
    Handler m_handler;
};

// Message boxes with the results the callers compare against.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Icon { None, Information, Warning, Error, Question };
enum Result { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
    QString text;
    QString caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

// Shows a modal message box and returns the button pressed (IDCANCEL when it is closed).
int messageBox(QWidget* parent, const QString& text, const QString& caption, Buttons buttons = Buttons::Ok,
               Icon icon = Icon::None);

// Test hook: while set, messageBox shows nothing and returns what the hook answers.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);  // returns the previous hook

// Unattended runs (program tests, a demo without anybody at the screen): with KAVLO_MESSAGE_LOG
// naming a file, message boxes append their text there and take the safe answer (OK, No, Cancel)
// instead of waiting for a click that never comes. Every program's main calls it.
void answerMessagesUnattended();

// What every program's main calls right after creating its application: unattended message
// answers (above) and the placement of new windows.
void startprogram();

}  // namespace kavlo::ui
