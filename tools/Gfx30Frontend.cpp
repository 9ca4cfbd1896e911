/*
 * Turns Qt events on the pad window into calls on m_pad, which decides what they mean for the
 * view. Mouse events on Image1 and key presses on the window or on dummy pass through eventFilter,
 * while the wheel has its own handler. A press may start Timer1, whose ticks go to m_pad until the
 * button is released. The constructor builds the image label and the picture list first, because
 * FormCreate relies on both.
 */
#include "tools/Gfx30Frontend.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "shared/QZ30Language.h"
#include "tools/Gfx30Main.h"

namespace kavlo::vistane {

TGfxFront* GfxFront = nullptr;

TGfxFront::TGfxFront(PadTarget* target, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_pad(target),
      m_presence(QLatin1String(Caption)) {
    setObjectName(QStringLiteral("GfxFront"));
    setWindowTitle(QLatin1String(Caption));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::blue);
    setPalette(pal);
    // Outside the window region: takes the focus after a click.
    dummy = new QLineEdit(this);
    dummy->setGeometry(-100, -100, 20, 20);
    dummy->installEventFilter(this);
    installEventFilter(this);
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, TGfxPad::PictureWidth, TGfxPad::PictureHeight);
    Image1->setScaledContents(true);
    Image1->setMouseTracking(true);
    Image1->installEventFilter(this);
    // The index in the list is the zone number, and picture 0 stands for no zone.
    for (int i = 0; i < TGfxPad::Zones; ++i) ImageList1.emplace_back(QStringLiteral(":/tools/gfx/pad%1.png").arg(i));
    Timer1.setInterval(50);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    FormCreate();
}

TGfxFront::~TGfxFront() {
    Timer1.stop();
    // Clears the global only if it still points here, so a newer pad stays registered.
    if (GfxFront == this) GfxFront = nullptr;
}

void TGfxFront::FormCreate() {
    sizetopicture();
    // The region is cut from the pad drawn at the control's size, so it is the outline of what is shown.
    const QImage body(QStringLiteral(":/tools/gfx/pad.png"));
    const QRegion region = QZ3xBasic1.Bmp2Rgn(body, Image1->size(), true);
    // With an empty region no mask is set and the window stays rectangular.
    if (!region.isEmpty()) setMask(region);
    showpicture(0);
    m_pad.setnav2d(false);
}

void TGfxFront::sizetopicture() { resize(Image1->size()); }

void TGfxFront::showpicture(int zone) {
    if (zone < 0 || zone >= int(ImageList1.size())) zone = 0;
    // m_shown starts at -1, so the call from FormCreate does set picture 0; after that, moves
    // within one zone change nothing.
    if (zone == m_shown) return;
    m_shown = zone;
    Image1->setPixmap(ImageList1[std::size_t(zone)]);
}

void TGfxFront::FormActivate() {
    // showEvent comes here at every show; only the first one resets the pad's wheel pairs.
    if (m_activated) return;
    m_activated = true;
    m_pad.FormActivate();
}

void TGfxFront::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

void TGfxFront::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) event->accept();
    else event->ignore();
}

// Without a main window the pad counts as parallel, which keeps zones 11 and 12 active.
bool TGfxFront::parallel() const { return Main ? Main->getoptions().parallel != 0 : true; }

void TGfxFront::FormKeyDown(int& key, bool keypad) {
    const int action = TGfxPad::keyaction(key, keypad);
    if (action) m_pad.doaction(action);
    // Keys without an action are consumed too.
    key = 0;
}

void TGfxFront::Image1MouseMove(int x, int y, bool leftheld) {
    // x and y are relative to the label, which moves along with the window, so m_last stays fixed
    // during a drag. Grabbed at x 100 and now at 110, the window moves 10 to the right and the
    // pointer is at 100 in the label again.
    if (leftheld) move(pos() + QPoint(x - m_last.x(), y - m_last.y()));
    else m_last = {x, y};
    const int zone = m_pad.mousemove(x, y, parallel());
    showpicture(zone);
    const HotZone* z = TGfxPad::zoneinfo(zone);
    Image1->setToolTip(z ? TLanguage::gettext(std::uint16_t(z->hint)) : QString());
    Image1->setCursor(zone ? Qt::PointingHandCursor : Qt::SizeAllCursor);
}

void TGfxFront::Image1MouseDown(int x, int y, bool rightheld) {
    // mousedown has already carried out the action once; it returns false for zone 8, so loading
    // or saving a view is not repeated.
    if (m_pad.mousedown(x, y, rightheld, parallel())) Timer1.start();
}

void TGfxFront::Image1MouseUp() {
    Timer1.stop();
    dummy->setFocus();
}

void TGfxFront::Image1MouseLeave() {
    m_pad.mouseleave();
    showpicture(0);
}

void TGfxFront::wheelEvent(QWheelEvent* event) {
    // A purely horizontal turn has y 0 and does nothing, but is accepted as well.
    if (event->angleDelta().y() > 0) FormMouseWheelUp();
    else if (event->angleDelta().y() < 0) FormMouseWheelDown();
    event->accept();
}

bool TGfxFront::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image1) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* m = static_cast<QMouseEvent*>(event);
            Image1MouseMove(int(m->position().x()), int(m->position().y()), m->buttons() & Qt::LeftButton);
            return true;
        }
        case QEvent::MouseButtonPress: {
            const auto* m = static_cast<QMouseEvent*>(event);
            Image1MouseDown(int(m->position().x()), int(m->position().y()), m->buttons() & Qt::RightButton);
            return true;
        }
        case QEvent::MouseButtonRelease: Image1MouseUp(); return true;
        case QEvent::Leave: Image1MouseLeave(); break;
        case QEvent::Enter: Image1MouseEnter(); break;
        default: break;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == this || watched == dummy)) {
        auto* k = static_cast<QKeyEvent*>(event);
        int key = k->key();
        FormKeyDown(key, k->modifiers() & Qt::KeypadModifier);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kavlo::vistane
