/*
 * A dialog that edits the 3D view's options and shows each change in the view at once. The
 * handlers write into a working copy, m_work, and apply() sends that copy whole to the main
 * window. Showing the dialog takes a backup for cancelling, and each activation reads the options
 * afresh and sets the bars from them. Mouse presses on the boxes, radio buttons, colour fields and
 * push buttons are caught in eventFilter, which calls the handlers directly; the bars and spin
 * boxes work through their signals. m_live keeps changes from being applied before the controls
 * stand for the current view.
 */
#include "tools/Gfx30Options.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "tools/Gfx30Main.h"

namespace kavlo::vistane {

TGfxOptions* GfxOptions = nullptr;

namespace {

// Truncates toward zero and clamps to lo..hi while still a double, so the cast to int cannot
// overflow. The negated test also sends NaN to lo.
int barvalue(double v, int lo, int hi) {
    const double t = std::trunc(v);
    if (!(t > lo)) return lo;
    return t > hi ? hi : int(t);
}

// The lowest byte is red and the third is blue: 0xFFCCCC gives red 204, green 204, blue 255.
QColor colourof(std::uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

}  // namespace

// Positions are thousandths of the eye's offset from the centre. Only x can be negative, so its
// zero sits at 4000: an x offset of 0.5 gives 4500, and -0.5 gives 3500. Offsets beyond a bar's
// range stop at its end.
TrackPositions trackpositions(const viewoptions& o) {
    return {barvalue((o.eye.x - o.centre.x) * 1000 + 4000, 1, 8000), barvalue((o.eye.y - o.centre.y) * 1000, 1, 8000),
            barvalue((o.eye.z - o.centre.z) * 1000, 0, 8000)};
}

// The inverse of trackpositions for one bar: position 4500 on bar 0 puts the eye 0.5 to the
// positive side of the centre. The centre stays put, so both functions must keep the same scale
// and the same 4000 shift.
void trackapply(viewoptions& o, int bar, int position) {
    if (bar == 0) o.eye.x = o.centre.x + (position - 4000) * 0.001;
    else if (bar == 1) o.eye.y = o.centre.y + position * 0.001;
    else o.eye.z = o.centre.z + position * 0.001;
}

TGfxOptions::TGfxOptions(TMain* main, QWidget* parent) : QDialog(parent), m_main(main) {
    setObjectName(QStringLiteral("GfxOptions"));
    resize(323, 497);
    RadioGroup1 = new QGroupBox(this);
    RadioGroup1->setGeometry(8, 4, 307, 48);
    RadioButton1 = new QRadioButton(RadioGroup1);
    RadioButton1->setGeometry(10, 20, 140, 22);
    RadioButton2 = new QRadioButton(RadioGroup1);
    RadioButton2->setGeometry(156, 20, 140, 22);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(8, 56, 307, 124);
    for (int i = 0; i < 5; ++i) Labels[std::size_t(i)] = new QLabel(GroupBox1);
    for (int i = 0; i < 3; ++i) {
        Labels[std::size_t(i)]->setGeometry(10, 22 + i * 26, 20, 20);
        auto* t = new QSlider(Qt::Horizontal, GroupBox1);
        t->setGeometry(34, 22 + i * 26, 262, 22);
        // The range is set before the signal is connected, because raising the minimum to 1 moves
        // the value from 0 and would otherwise call TrackBar1Change during construction.
        t->setRange(i == 2 ? 0 : 1, 8000);
        t->setFocusPolicy(Qt::NoFocus);
        TrackBar[std::size_t(i)] = t;
        connect(t, &QSlider::valueChanged, this, [this, i] { TrackBar1Change(i); });
    }
    Labels[3]->setGeometry(34, 100, 120, 18);
    Labels[4]->setGeometry(176, 100, 120, 18);
    Labels[4]->setAlignment(Qt::AlignRight);
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setGeometry(8, 184, 307, 54);
    Button4 = new QPushButton(GroupBox2);
    Button4->setGeometry(10, 20, 287, 26);
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setGeometry(8, 242, 307, 208);
    for (int i = 0; i < 5; ++i) {
        auto* c = new QCheckBox(GroupBox3);
        c->setGeometry(10, 20 + i * 22, 287, 20);
        // The filter handles the mouse press before the box sees it; the clicked signal below is
        // left for clicks that come another way, such as the space key.
        c->installEventFilter(this);
        CheckBox[std::size_t(i)] = c;
        connect(c, &QCheckBox::clicked, this, [this, i] { CheckBox1Click(i); });
    }
    Label6 = new QLabel(GroupBox3);
    Label6->setGeometry(10, 134, 130, 20);
    Label6->installEventFilter(this);
    Panel1 = new QFrame(GroupBox3);
    Panel1->setGeometry(146, 132, 150, 22);
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setAutoFillBackground(true);
    Panel1->installEventFilter(this);
    Label7 = new QLabel(GroupBox3);
    Label7->setGeometry(10, 158, 130, 20);
    Edit2 = new QLineEdit(GroupBox3);
    Edit2->setGeometry(146, 156, 130, 22);
    Edit2->setReadOnly(true);
    UpDown2 = new QSpinBox(GroupBox3);
    UpDown2->setGeometry(278, 156, 18, 22);
    UpDown2->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    UpDown2->setRange(1, 1000);
    Label8 = new QLabel(GroupBox3);
    Label8->setGeometry(10, 182, 130, 20);
    Edit1 = new QLineEdit(GroupBox3);
    Edit1->setGeometry(146, 180, 130, 22);
    Edit1->setReadOnly(true);
    UpDown1 = new QSpinBox(GroupBox3);
    UpDown1->setGeometry(278, 180, 18, 22);
    UpDown1->setRange(0, 4);
    // A step change travels through the text: the spin box writes Edit2, whose textChanged then
    // calls Edit2Change. Edit2 is read-only, so the user cannot start this chain by typing.
    connect(UpDown2, &QSpinBox::valueChanged, this, [this](int v) { Edit2->setText(QString::number(v)); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(UpDown1, &QSpinBox::valueChanged, this, [this] { Edit1Change(); });
    Button1 = new QPushButton(this);
    Button1->setGeometry(8, 460, 99, 28);
    Button3 = new QPushButton(this);
    Button3->setGeometry(112, 460, 99, 28);
    Button2 = new QPushButton(this);
    Button2->setGeometry(216, 460, 99, 28);
    for (QWidget* w : {static_cast<QWidget*>(RadioButton1), static_cast<QWidget*>(RadioButton2),
                       static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button3),
                       static_cast<QWidget*>(Button4)})
        w->installEventFilter(this);
}

// Returns a reference into m_work, so callers can change the option in place. The order must match
// the box texts in FormActivate; index 4 falls to the default.
std::uint8_t& TGfxOptions::boxoption(int box) {
    switch (box) {
    case 0: return m_work.softmove;
    case 1: return m_work.grid;
    case 2: return m_work.axis;
    case 3: return m_work.floorBMP;
    default: return m_work.nav2d;
    }
}

void TGfxOptions::setboxes() {
    for (int i = 0; i < 5; ++i) {
        const QSignalBlocker b(CheckBox[std::size_t(i)]);
        CheckBox[std::size_t(i)]->setChecked(boxoption(i) != 0);
    }
}

void TGfxOptions::setswatch() {
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, colourof(m_work.bcolor));
    Panel1->setPalette(pal);
}

// The record goes over whole, so a stale field in m_work would overwrite the newer value in the
// main window.
void TGfxOptions::apply() {
    if (m_main) m_main->applyoptions(m_work);
}

// Runs at each show, before FormActivate. The backup taken here is what cancelling returns to;
// later activations renew m_work but not the backup.
void TGfxOptions::FormShow() {
    m_viewchanged = false;
    m_backup = m_main ? m_main->getoptions() : viewoptions{};
    m_work = m_backup;
    setboxes();
    setswatch();
    {
        // With the signals blocked, filling in the controls does not apply anything, but neither
        // do the texts follow the spin boxes, so both are set by hand here.
        const QSignalBlocker b1(UpDown1), b2(UpDown2), b3(Edit2);
        // The mode texts are consecutive: autozoom 2 shows text 475. The clamp keeps a value
        // outside 0 to 4 from picking an unrelated text.
        Edit1->setText(TLanguage::gettext(std::uint16_t(473 + std::clamp(m_work.autozoom, 0, 4))));
        Edit1->setCursorPosition(0);
        UpDown2->setValue(m_work.step);
        // Taken from the spin box rather than m_work, so the text shows the step after clamping to
        // 1..1000.
        Edit2->setText(QString::number(UpDown2->value()));
        UpDown1->setValue(m_work.autozoom);
    }
}

void TGfxOptions::FormActivate() {
    // Texts and the saved form state are set up only once; everything after this block runs at
    // every activation.
    if (m_firstactivation) {
        m_firstactivation = false;
        m_live = false;
        QZ3xBasic1.restoreform(this);
        setWindowTitle(TLanguage::gettext(460));
        RadioGroup1->setTitle(TLanguage::gettext(461));
        RadioButton1->setText(TLanguage::gettext(462));
        RadioButton2->setText(TLanguage::gettext(463));
        GroupBox1->setTitle(TLanguage::gettext(464));
        Labels[0]->setText(TLanguage::gettext(331));
        Labels[1]->setText(TLanguage::gettext(332));
        Labels[2]->setText(TLanguage::gettext(333));
        Labels[3]->setText(TLanguage::gettext(465));
        Labels[4]->setText(TLanguage::gettext(466));
        GroupBox2->setTitle(TLanguage::gettext(409));
        Button4->setText(TLanguage::gettext(74));
        GroupBox3->setTitle(TLanguage::gettext(467));
        // Text numbers by box index, in the order of boxoption.
        static constexpr std::uint16_t kBoxes[5] = {468, 469, 470, 359, 479};
        for (int i = 0; i < 5; ++i) CheckBox[std::size_t(i)]->setText(TLanguage::gettext(kBoxes[i]));
        Label6->setText(TLanguage::gettext(471));
        Label7->setText(TLanguage::gettext(472));
        Label8->setText(TLanguage::gettext(478));
        Button1->setText(TLanguage::gettext(74));
        Button3->setText(TLanguage::gettext(72));
        Button2->setText(TLanguage::gettext(73));
    }
    // Read again because the options may have changed while another window was active.
    m_work = m_main ? m_main->getoptions() : viewoptions{};
    m_live = true;
    (m_work.parallel ? RadioButton1 : RadioButton2)->setChecked(true);
    // Setting the bars from the view marks it changed where a position moves.
    const TrackPositions p = trackpositions(m_work);
    // m_live is already on, so a bar that moves here runs TrackBar1Change and rounds the eye to
    // the bar's thousandths: an x offset of 0.5004 becomes 0.5.
    TrackBar[0]->setValue(p.x);
    TrackBar[1]->setValue(p.y);
    TrackBar[2]->setValue(p.z);
}

bool TGfxOptions::FormCloseQuery() {
    QZ3xBasic1.saveform(this);
    return true;
}

// The options are already applied, so they only need saving; the view is included only if a bar
// has changed since the dialog was shown.
void TGfxOptions::Button1MouseDown() {
    if (m_main) m_main->saveoptions(m_viewchanged);
    close();
}

// With cancel set, the options from the time of showing are applied again. Without it the changes
// stay in effect but are not saved from here.
void TGfxOptions::Button2MouseDown(bool cancel) {
    if (cancel && m_main) m_main->applyoptions(m_backup);
    close();
}

void TGfxOptions::Button4MouseDown() {
    if (m_main) m_main->saveview(1);
}

// The filter swallowed the press, so the button is checked by hand. That unchecks its neighbour,
// which is why testing RadioButton1 alone is enough.
void TGfxOptions::RadioButton1MouseDown(QRadioButton* sender) {
    sender->setChecked(true);
    m_work.parallel = RadioButton1->isChecked() ? 1 : 0;
    apply();
}

void TGfxOptions::TrackBar1Change(int bar) {
    // While m_live is off, the bar positions do not yet stand for the view and must not reach the
    // eye.
    if (!m_live) return;
    trackapply(m_work, bar, TrackBar[std::size_t(bar)]->value());
    m_viewchanged = true;
    apply();
}

void TGfxOptions::CheckBox1MouseDown(int box) {
    std::uint8_t& o = boxoption(box);
    o = o ? 0 : 1;
    setboxes();
    apply();
}

// A click that reaches the box has already toggled it, so the state is put back from m_work.
void TGfxOptions::CheckBox1Click(int) { setboxes(); }

void TGfxOptions::Panel1MouseDown() {
    const QColor c = QColorDialog::getColor(colourof(m_work.bcolor), this);
    // A cancelled colour dialog returns an invalid colour; the old one stays.
    if (!c.isValid()) return;
    m_work.bcolor = std::uint32_t(c.red()) | (std::uint32_t(c.green()) << 8) | (std::uint32_t(c.blue()) << 16);
    setswatch();
    apply();
}

void TGfxOptions::Edit2Change() {
    m_work.step = UpDown2->value();
    if (m_live) apply();
}

void TGfxOptions::Edit1Change() {
    m_work.autozoom = UpDown1->value();
    Edit1->setText(TLanguage::gettext(std::uint16_t(473 + std::clamp(m_work.autozoom, 0, 4))));
    Edit1->setCursorPosition(0);
    if (m_live) apply();
}

void TGfxOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
    // Activation is queued to run after the show has finished. The flag stops a second queued call
    // and keeps event() from activating meanwhile.
    if (!m_activatepending) {
        m_activatepending = true;
        QMetaObject::invokeMethod(this, [this] {
            m_activatepending = false;
            FormActivate();
        }, Qt::QueuedConnection);
    }
}

void TGfxOptions::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) event->accept();
    else event->ignore();
}

bool TGfxOptions::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !m_activatepending && isVisible()) FormActivate();
    return QDialog::event(event);
}

// Returning true stops the press from reaching the widget, so the action happens on press and not
// on release.
bool TGfxOptions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        for (int i = 0; i < 5; ++i)
            if (watched == CheckBox[std::size_t(i)]) {
                CheckBox1MouseDown(i);
                return true;
            }
        if (watched == RadioButton1 || watched == RadioButton2) {
            RadioButton1MouseDown(static_cast<QRadioButton*>(watched));
            return true;
        }
        if (watched == Panel1 || watched == Label6) {
            Panel1MouseDown();
            return true;
        }
        if (watched == Button1) {
            Button1MouseDown();
            return true;
        }
        if (watched == Button2 || watched == Button3) {
            Button2MouseDown(watched == Button2);
            return true;
        }
        if (watched == Button4) {
            Button4MouseDown();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kavlo::vistane
