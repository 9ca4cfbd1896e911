/*
 * Shows a small frameless tool bar that stays above other windows and turns icon clicks, button
 * clicks, menu picks and function keys into tool numbers for Main. The constructor builds and
 * wires the controls, then has the window cut to the shape of its picture. Showing or activating
 * the bar loads the texts and starts a one-second timer. That timer brings the bar back to the
 * front, except while the menu, the counter or certain dialogs need to stay in front. Requests to
 * close, from the menu, Alt+F4 or the window manager, end in the same question, and a yes closes
 * Main rather than the bar.
 */
#include "controlcentre/QZ30FrontEnd.h"

#include <QAction>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRegion>

#include "controlcentre/QZ30About.h"
#include "controlcentre/QZ30DovanCounter.h"
#include "controlcentre/QZ30Linvar.h"
#include "controlcentre/QZ30Main.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30SettingsForm.h"

namespace kavlo {

// Set back to null by the destructor if it still points at the bar being destroyed, so test it
// before use.
TFrontEnd* FrontEnd = nullptr;

namespace {

// The text number is cut to 16 bits, so it must lie in 0..65535.
QString text(int n) { return TLanguage::gettext(static_cast<std::uint16_t>(n)); }

// Menu texts come from the language file: an "&" in them is a character, not a mnemonic.
QString menutext(int n) {
    QString t = text(n);
    // A text such as "A & B" becomes "A && B", which Qt draws with a single "&". Tool tips take
    // the plain text instead.
    t.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return t;
}

// The label belongs to its parent. If the resource can't be loaded, it stays empty but keeps its
// place and size, so it still takes clicks.
QLabel* picture(QWidget* parent, const QString& name, const QString& resource, const QRect& geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    const QPixmap pixmap(resource);
    if (!pixmap.isNull()) label->setPixmap(pixmap);
    return label;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    // A button that took the focus on a click would receive the following keys itself, and the
    // space bar would press it again.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

TFrontEnd::TFrontEnd(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_presence(TSettings::kMainCaption) {
    setObjectName(QStringLiteral("FrontEnd"));
    setWindowTitle(TSettings::kMainCaption);
    ui::setClientSize(this, 264, 153);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // Blue shows wherever the picture doesn't cover the bar, for instance when its resource can't
    // be loaded.
    pal.setColor(QPalette::Window, Qt::blue);
    setPalette(pal);

    // Created before its siblings because Qt stacks later children on top; the icons and buttons
    // would otherwise lie hidden under this picture.
    Image1 = picture(this, QStringLiteral("Image1"), QStringLiteral(":/controlcentre/frontend.png"),
                     QRect(0, 0, 264, 153));
    // Without tracking, Qt reports moves only while a button is held. Image1MouseMove also needs
    // the others to follow the pointer.
    Image1->setMouseTracking(true);
    Image1->setContextMenuPolicy(Qt::CustomContextMenu);
    Image2 = picture(this, QStringLiteral("Image2"), QStringLiteral(":/controlcentre/history.png"),
                     QRect(24, 44, 48, 48));
    Image3 = picture(this, QStringLiteral("Image3"), QStringLiteral(":/controlcentre/programmer.png"),
                     QRect(108, 44, 48, 48));
    Image4 = picture(this, QStringLiteral("Image4"), QStringLiteral(":/controlcentre/view3d.png"),
                     QRect(192, 44, 48, 48));
    for (QLabel* icon : {Image2, Image3, Image4}) icon->setCursor(Qt::PointingHandCursor);

    BitBtn1 = button(this, QStringLiteral("BitBtn1"), QStringLiteral("X"), QRect(238, 24, 20, 20));
    BitBtn2 = button(this, QStringLiteral("BitBtn2"), QString(), QRect(214, 24, 20, 20));
    Button1 = button(this, QStringLiteral("Button1"), QStringLiteral("F5"), QRect(150, 24, 56, 20));
    // The key buttons are centred under the icons: Image2 has its middle at 24 + 24 = 48, this
    // button at 16 + 32 = 48. Mind the numbering: F2 is BitBtn4 and F3 is BitBtn3.
    BitBtn4 = button(this, QStringLiteral("BitBtn4"), QStringLiteral("F2"), QRect(16, 103, 64, 24));
    BitBtn3 = button(this, QStringLiteral("BitBtn3"), QStringLiteral("F3"), QRect(100, 103, 64, 24));
    BitBtn5 = button(this, QStringLiteral("BitBtn5"), QStringLiteral("F4"), QRect(184, 103, 64, 24));
    for (QPushButton* b : {BitBtn3, BitBtn4, BitBtn5}) {
        b->setStyleSheet(QStringLiteral(
            "QPushButton { color: white; font-weight: bold; background: rgba(255, 255, 255, 40);"
            " border: 1px solid rgba(255, 255, 255, 110); border-radius: 6px; }"
            "QPushButton:hover { background: rgba(255, 255, 255, 80); }"
            "QPushButton:pressed { background: rgba(0, 0, 40, 80); }"));
    }
    // An explicitly hidden child stays hidden when its parent is shown. The handlers remain in
    // use: Close1 and Settings1 in the menu call those of BitBtn1 and BitBtn2.
    BitBtn1->hide();
    BitBtn2->hide();
    Button1->hide();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // The order of these calls is the order in the menu. Captions start empty and are filled by
    // settexts.
    auto item = [this](const char* name) {
        QAction* a = PopupMenu1->addAction(QString());
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    DovanCounter1 = item("DovanCounter1");
    // Stays out of the menu until setcountermenuvisible(true); F6 reaches the same handler
    // regardless.
    DovanCounter1->setVisible(false);
    Graphics1 = item("Graphics1");
    History1 = item("History1");
    Programmer1 = item("Programmer1");
    CCDisplay1 = item("CCDisplay1");
    ShowCom = item("ShowCom");
    Settings1 = item("Settings1");
    SetupEd1 = item("SetupEd1");
    About1 = item("About1");
    Close1 = item("Close1");

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { Image4Click(); });
    connect(DovanCounter1, &QAction::triggered, this, [this] { DovanCounter1Click(); });
    connect(Graphics1, &QAction::triggered, this, [this] { Graphics1Click(); });
    connect(History1, &QAction::triggered, this, [this] { BitBtn4Click(); });
    connect(Programmer1, &QAction::triggered, this, [this] { BitBtn3Click(); });
    connect(CCDisplay1, &QAction::triggered, this, [this] { CCDisplay1Click(); });
    connect(ShowCom, &QAction::triggered, this, [this] { ShowComClick(); });
    connect(Settings1, &QAction::triggered, this, [this] { BitBtn2Click(); });
    connect(SetupEd1, &QAction::triggered, this, [this] { SetupEd1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(Close1, &QAction::triggered, this, [this] { BitBtn1Click(); });
    // Marks the menu as open so that the timer doesn't raise the bar over it.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    // The position arrives in the picture's coordinates, while popup() expects screen coordinates.
    connect(Image1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(Image1->mapToGlobal(pos)); });

    // No control takes the focus, so the form sees every key first; the pictures' mouse events
    // come through the filter.
    for (QLabel* l : {Image1, Image2, Image3, Image4}) l->installEventFilter(this);

    // Sets the interval only; FormActivate starts the timer.
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // Must follow the creation of Image1, whose picture and size give the window its shape.
    FormCreate();
}

TFrontEnd::~TFrontEnd() {
    Timer1.stop();
    if (FrontEnd == this) FrontEnd = nullptr;
}

void TFrontEnd::FormCreate() {
    const QImage bitmap = Image1->pixmap().toImage();
    const QRegion region = QZ3xBasic1.Bmp2Rgn(bitmap, Image1->size(), false);
    // Without its picture the bar stays a plain rectangle rather than vanishing.
    if (!region.isEmpty()) setMask(region);
    popupopen = false;
}

// Runs on every activation, so the captions follow whatever the language table returns at that
// moment.
void TFrontEnd::settexts() {
    ShowCom->setText(menutext(46));
    About1->setText(menutext(51));
    Close1->setText(menutext(14));
    BitBtn1->setToolTip(text(14));
    Programmer1->setText(menutext(25));
    BitBtn3->setToolTip(QStringLiteral("F3  ") + text(25));
    SetupEd1->setText(menutext(52));
    History1->setText(menutext(24));
    BitBtn4->setToolTip(QStringLiteral("F2  ") + text(24));
    Settings1->setText(menutext(2));
    BitBtn2->setToolTip(text(2));
    Graphics1->setText(menutext(26));
    BitBtn5->setToolTip(QStringLiteral("F4  ") + text(26));
    DovanCounter1->setText(menutext(890));
    CCDisplay1->setText(menutext(1060));
}

// Can run twice when the bar is shown, once for the show event and once for the activation.
// Repeating it sets the same values, but start() begins the current second anew.
void TFrontEnd::FormActivate() {
    settexts();
    Button1->setEnabled(true);
    // The bar is a tool window: the program has no task-bar entry of its own while it works.
    Timer1.start();
}

// All tool numbers used by the bar pass through here except 6, which the settings handler sends
// itself. Without Main the request is dropped.
void TFrontEnd::starttool(int index) {
    if (Main) Main->starttool(index);
}

void TFrontEnd::Image2Click() { starttool(1); }
void TFrontEnd::BitBtn4Click() { starttool(1); }
void TFrontEnd::Image3Click() { starttool(3); }
void TFrontEnd::BitBtn3Click() { starttool(3); }
void TFrontEnd::Image4Click() { starttool(5); }
void TFrontEnd::Graphics1Click() { starttool(5); }
void TFrontEnd::Button1Click() { starttool(2); }
void TFrontEnd::SetupEd1Click() { starttool(4); }
void TFrontEnd::CCDisplay1Click() { starttool(11); }

void TFrontEnd::DovanCounter1Click() {
    if (!DovanCounter) return;
    DovanCounter->show();
    ui::raiseWindow(DovanCounter);
}

void TFrontEnd::About1Click() {
    if (About) About->exec();
}

void TFrontEnd::ShowComClick() {
    if (Linvar) Linvar->showmonitor();
}

// Any answer but yes leaves everything as it was.
void TFrontEnd::BitBtn1Click() {
    if (ui::messageBox(this, text(13), text(12), ui::Buttons::YesNo) != ui::IDYES) return;
    if (Main) Main->close();
}

// Runs the settings dialog, then acts on the bits it left in changeflags, which are independent
// and tested in the order 4, 2, 1. With 5 (4 + 1), communication is started through Linvar and
// then text 33 is shown; the question about closing is skipped.
void TFrontEnd::BitBtn2Click() {
    // The flags of the last save live in the settings the dialog works on. They are cleared first:
    // a dialog closed without saving must not repeat what an earlier save asked for.
    TSettings& settings = Settings ? Settings->settings() : TSettings::instance();
    settings.current().changeflags = 0;
    // If the bar is activated while the dialog is open, FormActivate starts the timer again; the
    // visibility test in Timer1Timer covers that case.
    Timer1.stop();
    if (Settings) Settings->exec();
    Timer1.start();

    properties p;
    // Read after exec() returns, so the copy holds the flags of this run of the dialog.
    settings.getproperties(p);
    if (p.changeflags & 4) {
        if (Linvar) Linvar->startcomm(1);
    }
    if (p.changeflags & 2) {
        ui::messageBox(this, text(31) + QLatin1Char('\n') + text(34), QLatin1String(TMain::MessageCaption));
        if (ui::messageBox(this, text(32), QLatin1String(TMain::MessageCaption), ui::Buttons::YesNo, ui::Icon::Question) == ui::IDYES &&
            Main) {
            // Main is used again right after close(), so closing must not destroy it at once.
            Main->close();
            Main->starttool(6);
        }
    }
    if (p.changeflags & 1) ui::messageBox(this, text(33), QLatin1String(TMain::MessageCaption));
}

// True means the key is used up; false lets keyPressEvent hand it to QWidget.
bool TFrontEnd::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
    switch (key) {
        case Qt::Key_F2: starttool(1); return true;
        case Qt::Key_F3: starttool(3); return true;
        case Qt::Key_F4:
            // Alt+F4 must be told apart here, or it would start tool 5 instead of asking the close
            // question.
            if (shift & Qt::AltModifier) {
                BitBtn1Click();
            } else {
                starttool(5);
            }
            return true;
        case Qt::Key_F5: starttool(2); return true;
        case Qt::Key_F6: DovanCounter1Click(); return true;
        case Qt::Key_F7: starttool(11); return true;
        case Qt::Key_F11:
            // Without Shift the key counts as not handled, so a plain F11 can't start a
            // confirm-all pass.
            if (!(shift & Qt::ShiftModifier)) return false;
            if (Main) Main->confirmall();
            return true;
        case Qt::Key_F12:
            if (!(shift & Qt::ShiftModifier)) return false;
            starttool(8);
            return true;
        default: return false;
    }
}

// While dragging, m_mouse keeps the grab point and must not be updated, because the picture moves
// along with the window. Grabbed at (100, 10) with the pointer now at (107, 12), the bar moves by
// (7, 2), which puts the pointer back at (100, 10) within the picture.
void TFrontEnd::Image1MouseMove(Qt::MouseButtons buttons, const QPoint& pos) {
    if (buttons & Qt::LeftButton) {
        move(x() + pos.x() - m_mouse.x(), y() + pos.y() - m_mouse.y());
    } else {
        m_mouse = pos;
    }
}

void TFrontEnd::PopupMenu1Popup() { popupopen = true; }

void TFrontEnd::Timer1Timer() {
    // A menu that closed without notice must not keep the bar behind other windows for good.
    if (topmostticks++ > 30) popupopen = false;
    // These returns come before the raise so that the bar doesn't cover a window the user is
    // working in.
    if (DovanCounter && DovanCounter->isbusy()) return;
    if (PasswordDlg && PasswordDlg->isVisible()) return;
    if (Settings && Settings->isVisible()) return;
    if (popupopen) return;
    setontop();
    ui::raiseWindow(this);
    topmostticks = 0;
}

void TFrontEnd::setclosecaption(const QString& caption) { BitBtn1->setText(caption); }

void TFrontEnd::setcountermenuvisible(bool visible) { DovanCounter1->setVisible(visible); }

bool TFrontEnd::staysontop() const { return ui::staysOnTop(this); }

void TFrontEnd::setontop() { ui::setStayOnTop(this, true); }

// Returns true only for a completed click on one of the three icons; other events go on to
// QWidget.
bool TFrontEnd::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
            if (watched == Image1) {
                const auto* m = static_cast<QMouseEvent*>(event);
                Image1MouseMove(m->buttons(), m->position().toPoint());
            }
            break;
        case QEvent::MouseButtonPress:
            if (watched == Image1) {
                // Where the drag starts, also when no move came before the press.
                Image1MouseMove(Qt::NoButton, static_cast<QMouseEvent*>(event)->position().toPoint());
            }
            break;
        case QEvent::MouseButtonRelease: {
            const auto* m = static_cast<QMouseEvent*>(event);
            auto* label = qobject_cast<QLabel*>(watched);
            // Qt sends the release to the widget that took the press, so the rectangle test lets
            // the user cancel a click by sliding off the icon before letting go.
            if (m->button() != Qt::LeftButton || label == nullptr ||
                !label->rect().contains(m->position().toPoint()))
                break;
            if (label == Image2) {
                Image2Click();
                return true;
            }
            if (label == Image3) {
                Image3Click();
                return true;
            }
            if (label == Image4) {
                Image4Click();
                return true;
            }
            break;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFrontEnd::keyPressEvent(QKeyEvent* event) {
    if (FormKeyDown(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFrontEnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

void TFrontEnd::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Qt sends this event on losing activation too, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TFrontEnd::closeEvent(QCloseEvent* event) {
    // A close request (on a desktop Alt+F4 reaches the window manager, not the form) asks the close
    // question as the key does; the bar itself stays.
    event->ignore();
    // A yes closes Main, not this window, so the ignored event doesn't stand in the way.
    BitBtn1Click();
}

}  // namespace kavlo
