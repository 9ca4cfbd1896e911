/*
 * Runs the terminal window: it polls one zone's display and queues key bytes for that zone. Edit1
 * holds the zone as text, and Edit1Change and TrackBar1Change keep it and the slider in step,
 * whichever of the two is moved first. eventFilter turns Qt events into handler calls, and keys
 * from the keyboard, the keypad picture and the activation timer meet in sendkey. Timer1 redraws
 * the grid, follows the window's active state and closes the form with the main program. The
 * constructor builds the controls; FormActivate loads settings, prepares QZFE and restores the
 * zone, on the first activation only.
 */
#include "tools/Prog30Main.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRegion>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::programmer {

TMain* Main = nullptr;

namespace {

const QColor kGreyText(128, 128, 128);
constexpr double kInactiveOpacity = 200.0 / 255.0;
// Texts of the language table.
constexpr std::uint16_t kZoneCaption = 1004;
constexpr std::uint16_t kProgrammerWord = 1121;
constexpr std::uint16_t kZoneHint = 1122;

// Disabled text is drawn with its brightness divided by 1.3, so white (255) drops to about 196
// while the window is inactive. The plain text format keeps a '<' in a language text from being
// read as markup.
QLabel* label(QWidget* parent, const char* name, const QRect& geometry, const QColor& colour, bool bold) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setTextFormat(Qt::PlainText);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    // Disabled (inactive window) labels keep their colour; the grey look comes from the cells.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, colour.darker(130));
    l->setPalette(pal);
    QFont f = l->font();
    f.setBold(bold);
    f.setPixelSize(12);
    l->setFont(f);
    return l;
}

QFont displayfont() {
    // Any fixed-pitch bold font of the size serves where the display font is not installed.
    QFont f(QStringLiteral("LCD-Modul_new"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setBold(true);
    f.setPixelSize(13);
    return f;
}

}  // namespace

// step() works on the associate through a plain pointer, so the edit must exist whenever an arrow
// can be clicked. The arrows get no geometry here; the creator places them. Auto-repeat makes a
// held arrow emit clicked repeatedly, so the zone keeps stepping.
TUpDown::TUpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum)
    : QWidget(parent), m_associate(associate), m_min(minimum), m_max(maximum) {
    Up = new QToolButton(this);
    Down = new QToolButton(this);
    Up->setArrowType(Qt::UpArrow);
    Down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {Up, Down}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    connect(Up, &QToolButton::clicked, this, [this] { step(1); });
    connect(Down, &QToolButton::clicked, this, [this] { step(-1); });
}

// Text that is no number counts as 1, so Up then gives 2. Clamping follows the addition, so a step
// past either end of the range leaves the number at that end.
void TUpDown::step(int delta) {
    const int v = std::clamp(zoneoftext(m_associate->text()) + delta, m_min, m_max);
    m_associate->setText(QString::number(v));
}

TMain::TMain(TSettings& settings, QWidget* parent)
    : TToolForm(parent, Qt::Window | Qt::FramelessWindowHint), m_settings(settings) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QLatin1String(Title));
    ui::setClientSize(this, ClientWidth, ClientHeight);
    // Blue is the body picture's outside; the window region leaves it out.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::blue);
    setPalette(pal);

    // Created first, so the body picture covers it: it only takes the focus.
    Dummy = new QLineEdit(this);
    Dummy->setObjectName(QStringLiteral("Dummy"));
    Dummy->setGeometry(40, 40, 1, 1);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, ClientWidth, ClientHeight);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/tools/terminal.png")));
    Image1->setCursor(Qt::SizeAllCursor);

    // The caption is drawn twice: the grey copy, created first, lies under the white one and one
    // pixel to the right and down, as its shadow. Label3 and Label2 repeat this.
    Label4 = label(this, "Label4", QRect(23, 14, 300, 18), kGreyText, true);
    Label1 = label(this, "Label1", QRect(22, 13, 300, 18), Qt::white, true);

    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setColCount(kColumns);
    AdvStringGrid1->setRowCount(kRows);
    AdvStringGrid1->setFixedRows(0);
    AdvStringGrid1->setFixedCols(0);
    AdvStringGrid1->setDefaultColWidth(15);
    AdvStringGrid1->setDefaultRowHeight(20);
    AdvStringGrid1->setGridLineColor(Qt::white);
    AdvStringGrid1->setShowSelection(false);
    AdvStringGrid1->setDefaultAlignment(Qt::AlignCenter);
    AdvStringGrid1->setFont(displayfont());
    AdvStringGrid1->setFrameShape(QFrame::NoFrame);
    AdvStringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setFocusPolicy(Qt::NoFocus);
    // 16 columns of 15 and 4 rows of 20 pixels give exactly 240 x 80, so nothing needs to scroll.
    // Cell sizes and this line have to change together.
    AdvStringGrid1->setGeometry(28, 55, kColumns * 15, kRows * 20);
    for (int col = 0; col < kColumns; ++col)
        for (int row = 0; row < kRows; ++row) {
            AdvStringGrid1->setCell(col, row, QStringLiteral(" "));
            AdvStringGrid1->setCellColor(col, row, Qt::white);
            AdvStringGrid1->setCellFontColor(col, row, Qt::black);
        }

    Label3 = label(this, "Label3", QRect(299, 47, 64, 16), kGreyText, true);
    Label2 = label(this, "Label2", QRect(298, 46, 64, 16), Qt::white, true);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setAlignment(Qt::AlignCenter);
    Edit1->setFocusPolicy(Qt::NoFocus);
    Edit1->setGeometry(298, 66, 44, 22);
    UpDown1 = new TUpDown(this, Edit1, kMinZone, kMaxZone);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    UpDown1->setGeometry(342, 66, 18, 22);
    UpDown1->Up->setGeometry(0, 0, 18, 11);
    UpDown1->Down->setGeometry(0, 11, 18, 11);

    TrackBar1 = new QSlider(Qt::Vertical, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(kMinZone, kMaxZone);
    // Position 1 at the top: zone 254.
    TrackBar1->setInvertedAppearance(true);
    TrackBar1->setInvertedControls(true);
    TrackBar1->setFocusPolicy(Qt::NoFocus);
    TrackBar1->setGeometry(312, 100, 32, 314);

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(58, 196, 175, 175);
    Image2->setScaledContents(true);
    Image2->setCursor(Qt::PointingHandCursor);
    // Without tracking, moves arrive only while a button is held, and the keypad would not light
    // up under the pointer.
    Image2->setMouseTracking(true);
    for (int i = 0; i < kKeypadPictures; ++i) ImageList1[static_cast<std::size_t>(i)] = QPixmap(QStringLiteral(":/tools/keypad%1.png").arg(i));

    BitBtn1 = new QPushButton(QStringLiteral("X"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(346, 11, 20, 20);
    BitBtn1->setFocusPolicy(Qt::NoFocus);

    for (QWidget* w : {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                       AdvStringGrid1->viewport()}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    Image2->installEventFilter(this);
    BitBtn1->installEventFilter(this);
    // Key preview and the wheel anywhere on the form.
    qApp->installEventFilter(this);

    // Connected only now, so that setting the slider's range above, which can move its value, does
    // not call TrackBar1Change.
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });

    Timer1.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    ProgAktivieren.setInterval(1000);
    connect(&ProgAktivieren, &QTimer::timeout, this, [this] { ProgAktivierenTimer(); });

    FormCreate();
    Timer1.start();
}

TMain::~TMain() {
    if (qApp) qApp->removeEventFilter(this);
    Timer1.stop();
    ProgAktivieren.stop();
    if (Main == this) Main = nullptr;
}

// The file name is appended directly, so inidir() has to end in a separator. When Bmp2Rgn yields
// an empty region no mask is set and the window stays a rectangle.
void TMain::FormCreate() {
    const QString dir = QZ3xBasic1.inidir();
    // Without an ini folder there is no file: zone 1, and nothing is saved.
    m_inipath = dir.isEmpty() ? QString() : dir + QStringLiteral("QZ3xProgrammer.ini");
    const QImage body = Image1->pixmap().toImage();
    const QRegion region = QZ3xBasic1.Bmp2Rgn(body, Image1->size(), true);
    if (!region.isEmpty()) setMask(region);
}

// Later activations return at the first test, so they cannot reset a zone chosen since. The
// language folder and the language are set before the gettext calls that depend on them.
void TMain::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;

    m_settings.initdirs();
    m_settings.getproperties(m_props);

    TLanguage::setdir(m_props.dirs.inidir);
    TLanguage::setlanguage(m_props.language);
    // Read-only use; no file name is built without a data folder.
    if (QZFE && TQZ3xBasic::hasdatafolder(m_props.dirs.datadir)) QZFE->init(m_props.dirs.datadir, 0);

    const QString title = TLanguage::gettext(kProgrammerWord) + QZ3xBasic1.version();
    ui::setPlainText(Label1, title);
    ui::setPlainText(Label4, title);
    setWindowTitle(title);
    ui::setPlainText(Label2, TLanguage::gettext(kZoneCaption));
    ui::setPlainText(Label3, TLanguage::gettext(kZoneCaption));
    TrackBar1->setToolTip(TLanguage::gettext(kZoneHint));

    int saved = 1;
    if (!m_inipath.isEmpty()) {
        const IniFile ini(m_inipath);
        saved = savedzone(ini.readInteger(QStringLiteral("zone"), QStringLiteral("zone"), 1));
    }
    // A changed text moves the slider through Edit1Change, and TrackBar1Change then records the
    // zone and starts ProgAktivieren. If the slider already stands at that position no signal
    // comes, hence the explicit start further down.
    Edit1->setText(QString::number(saved));
    TrackBar1->setValue(sliderposition(saved));

    ProgAktivieren.start();
    QZ3xBasic1.restoreform(this);
    showkeypad(0);
}

bool TMain::FormCloseQuery() {
    savezone();
    return true;
}

int TMain::zone() const { return zoneoftext(Edit1->text()); }

// One tick, every 250 ms. The zone is read afresh each time, so a newly chosen one is mirrored
// from the next tick on. Until QZFE is initialised only the window state and the main program are
// looked after.
void TMain::Timer1Timer() {
    const int z = zone();
    ++m_tick;
    // True for two ticks of every four: 2, 3, 6, 7 and so on. The counter wraps from 255 to 0, and
    // as 256 is a multiple of 4 the rhythm goes on unbroken.
    if (m_tick & 0x02) {
        updateactivestate();
        if (!TSettings::mainrunning()) {
            // Stopped before close(), so no further tick works on a closed form.
            Timer1.stop();
            close();
            return;
        }
    }
    if (!QZFE || !QZFE->initialised()) return;
    progdata rec{};
    rec.zone = static_cast<std::uint8_t>(z);
    // A failed read leaves the display as it is; the next tick tries again.
    if (QZFE->readprog(rec) != 0) return;
    const auto cells = mirrorcells(rec, m_tick);
    // m_shown is false until the first drawing, which forces that one whatever the cells hold. The
    // text colour is compared too, because it changes with the active state while the cells may
    // stay equal.
    const bool same = m_shown && m_showncolour == m_celltextcolour &&
                      std::equal(cells.begin(), cells.end(), m_showncells.begin(), [](const MirrorCell& a, const MirrorCell& b) {
                          return a.ch == b.ch && a.grey == b.grey;
                      });
    if (same) return;
    m_shown = true;
    m_showncells = cells;
    m_showncolour = m_celltextcolour;
    AdvStringGrid1->beginUpdate();
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kColumns; ++col) {
            const MirrorCell& c = cells[static_cast<std::size_t>(cellindex(col, row))];
            AdvStringGrid1->setCell(col, row, celltext(c.ch));
            AdvStringGrid1->setCellFontColor(col, row, m_celltextcolour);
            AdvStringGrid1->setCellColor(col, row, c.grey ? kGreyText : QColor(Qt::white));
        }
    AdvStringGrid1->endUpdate();
}

// Dummy takes the focus only when the previous call also found the window active, so not on the
// first call after activation. The reduced opacity, about 0.78, needs both the transparent setting
// and an inactive window.
void TMain::updateactivestate() {
    const bool active = isActiveWindow();
    if (active) {
        m_celltextcolour = Qt::black;
        // Keep the keyboard focus off the controls, so every key reaches the key preview as typed.
        if (m_wasactive) Dummy->setFocus();
    } else {
        m_celltextcolour = kGreyText;
    }
    m_wasactive = active;
    const double opacity = m_props.transparent && !active ? kInactiveOpacity : 1.0;
    if (windowOpacity() != opacity) setWindowOpacity(opacity);
    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3),
                       static_cast<QWidget*>(Label4), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(TrackBar1)})
        w->setEnabled(active);
}

// Half of a loop that ends by itself: a new text moves the slider, TrackBar1Change writes the
// number back, and Qt emits no signal for an unchanged value. This relies on sliderposition and
// zoneofslider being inverses.
void TMain::Edit1Change() { TrackBar1->setValue(sliderposition(zone())); }

// Stopping first and restarting last sends the activation key one second after the last change:
// sliding across ten zones without a pause sends one key, to the zone where the slider rests.
// m_lastzone starts at 0, so the first zone reported counts as a change.
void TMain::TrackBar1Change() {
    ProgAktivieren.stop();
    const int z = zoneofslider(TrackBar1->value());
    // The slider reporting the zone already chosen: a pending activation key is dropped.
    if (z == m_lastzone) return;
    Edit1->setText(QString::number(z));
    m_lastzone = z;
    ProgAktivieren.start();
}

void TMain::FormKeyDown(int& key) {
    const int mapped = mappedkey(key);
    if (mapped >= 0) sendkey(static_cast<std::uint8_t>(mapped));
    key = 0;
}

void TMain::FormKeyPress(char16_t& key) {
    sendkey(typedkey(key));
    key = 0;
}

// A higher position lies nearer the bottom of the inverted slider. setValue clamps to the range,
// so turning further at an end changes nothing.
void TMain::FormMouseWheelDown() { TrackBar1->setValue(TrackBar1->value() + 1); }

void TMain::FormMouseWheelUp() { TrackBar1->setValue(TrackBar1->value() - 1); }

// Once the pointer is off the keypad and over the body, picture 0 comes back. Moves without the
// button keep refreshing m_mousedown, the reference point for a drag.
void TMain::Image1MouseMove(QWidget*, QPoint pos, bool leftHeld) {
    showkeypad(0);
    if (!leftHeld) {
        m_mousedown = pos;
        return;
    }
    // The control moves with the window, so the offset to the remembered point is the drag step.
    move(x() + pos.x() - m_mousedown.x(), y() + pos.y() - m_mousedown.y());
}

void TMain::Image2MouseDown(int x, int y) {
    const KeypadArea a = keypadhittest(x, y);
    if (a.key >= 0) sendkey(static_cast<std::uint8_t>(a.key));
}

void TMain::Image2MouseMove(int x, int y) { showkeypad(keypadhittest(x, y).picture); }

// Stopping the repeating timer at its first shot makes it act once per start.
void TMain::ProgAktivierenTimer() {
    sendkey(kActivationKey);
    ProgAktivieren.stop();
}

void TMain::BitBtn1MouseDown() { close(); }

// The zone is read from Edit1 at the moment of sending, so a delayed activation key goes to the
// zone selected by then. Without QZFE the key is dropped.
void TMain::sendkey(std::uint8_t key) {
    if (!QZFE) return;
    // The result is not looked at: without a queue file the writer keeps the record buffered.
    QZFE->writesendcan(keyrecord(static_cast<std::uint8_t>(zone()), key), true);
}

KeypadArea TMain::keypadhittest(int x, int y) const { return programmer::keypadhittest(x, y); }

void TMain::savezone() {
    // Before the first activation Edit1 holds no zone yet: its "1" must not replace the saved one.
    if (!m_inipath.isEmpty() && !m_firstactivation) {
        // The existing file is loaded first so that its other entries survive the save; an
        // unreadable one is left untouched rather than replaced.
        IniFile ini;
        if (ini.load(m_inipath) != IniFile::LoadStatus::Unreadable) {
            ini.writeInteger(QStringLiteral("zone"), QStringLiteral("zone"), zone());
            ini.save();
        }
    }
    QZ3xBasic1.saveform(this);
}

// A number out of range falls back to 0. The null test matters for the first call: m_keypadpicture
// is already 0 then, yet Image2 has no picture.
void TMain::showkeypad(int picture) {
    if (picture < 0 || picture >= kKeypadPictures) picture = 0;
    if (picture == m_keypadpicture && !Image2->pixmap().isNull()) return;
    m_keypadpicture = picture;
    Image2->setPixmap(ImageList1[static_cast<std::size_t>(picture)]);
}

// The filter on the application also sees events for other windows and for objects that are no
// widgets, so the type test has to come before the cast.
bool TMain::ownwidget(QObject* watched) const {
    return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this;
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            if (!ownwidget(watched)) return false;
            auto* e = static_cast<QKeyEvent*>(event);
            int key = e->key();
            // Taken before FormKeyDown, which sets key to 0. A mapped key must not send its text
            // as well, or Delete could send a second byte after its 8. The letter a is not mapped,
            // so it goes out once, from its text, as 'A'.
            const bool mapped = mappedkey(key) >= 0;
            FormKeyDown(key);
            if (!mapped) {
                for (const QChar c : e->text()) {
                    char16_t ch = c.unicode();
                    FormKeyPress(ch);
                }
            }
            return true;
        }
        case QEvent::Wheel: {
            if (!ownwidget(watched)) return false;
            const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
            if (dy < 0) FormMouseWheelDown();
            else if (dy > 0) FormMouseWheelUp();
            // Consumed here, so the slider does not react a second time when the pointer is over
            // it.
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (watched == Image2) {
                Image2MouseMove(qRound(e->position().x()), qRound(e->position().y()));
                return false;
            }
            if (watched == Image1 || watched == Label1 || watched == Label2 || watched == AdvStringGrid1->viewport()) {
                Image1MouseMove(static_cast<QWidget*>(watched), e->position().toPoint(),
                                (e->buttons() & Qt::LeftButton) != 0);
                return false;
            }
            return false;
        }
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (watched == Image2 && e->button() == Qt::LeftButton) {
                Image2MouseDown(qRound(e->position().x()), qRound(e->position().y()));
                return true;
            }
            if (watched == BitBtn1 && e->button() == Qt::LeftButton) {
                BitBtn1MouseDown();
                return true;
            }
            if (watched == Image1 || watched == Label1 || watched == Label2 || watched == AdvStringGrid1->viewport())
                m_mousedown = e->position().toPoint();
            return false;
        }
        default:
            return false;
    }
}

}  // namespace kavlo::programmer
