/*
 * Shows the state of one device: status lines, parts, input and marker lamps, and a list of either
 * slots or transports. ShowDeviceState is the entry for a first showing as well as for later
 * updates. It stores the address and zone state, passes the device to the service dialog, and then
 * fills the tabs through showstates or, for a zone that is not live, blanks them through
 * shownostate. The list mode chosen with the radio buttons decides whether the third tab is filled
 * by slotlist or transportlist. Commands leave through gfx::queue and use the stored address.
 */
#include "history/Gfx30Status.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <algorithm>

#include "history/Gfx30Purge.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

TGfxStatus* GfxStatus = nullptr;

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

constexpr int SlotCancelFailedText = 1801;
// The caption row plus 32 slots.
constexpr int ListRows = 33;

}  // namespace

// Cuts a horizontal strip into pictures of width w, which must be positive or the loop would not
// advance. A strip 100 wide with w = 32 gives three pictures, and the last 4 pixels are dropped. A
// resource that cannot be loaded gives an empty list, so users of a list check the index against
// its size.
std::vector<QImage> TGfxStatus::imagelist(const QString& resource, int w, int h) {
    std::vector<QImage> list;
    const QImage strip(resource);
    if (strip.isNull()) return list;
    const QImage argb = strip.convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x + w <= argb.width(); x += w) list.push_back(argb.copy(x, 0, w, h));
    return list;
}

// Members are initialised in the order the class declares them, so ImageList1 has to be declared
// ahead of m_parts, which is constructed from it.
TGfxStatus::TGfxStatus(QWidget* parent)
    : TGfxDialog(parent),
      ImageList1(imagelist(QStringLiteral(":/history/gfx/parts.png"), gfx::SlotSize, gfx::SlotSize)),
      ImageList2(imagelist(QStringLiteral(":/history/gfx/devices.png"), gfx::DeviceWidth, gfx::DeviceHeight)),
      ImageList3(imagelist(QStringLiteral(":/history/gfx/lamps.png"), gfx::LampSize, gfx::LampSize)),
      m_parts(ImageList1) {
    build();
    FormCreate();
}

// Creates the fixed pixel layout with provisional captions; settexts puts the translated ones in
// at the first activation. The part pictures and lamps are not made here but in createimages, at
// the first ShowDeviceState.
void TGfxStatus::build() {
    setObjectName(QStringLiteral("GfxStatus"));
    setWindowTitle(QStringLiteral("Device State"));
    setModal(false);
    // Wide enough for the longest zone mode line ("Zone Nachtbetrieb - Gesperrt Datensätze 1").
    const int width = 420;

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(4, 4, width - 8, 250);
    Label19 = new QLabel(GroupBox1);
    Label20 = new QLabel(GroupBox1);
    Label21 = new QLabel(GroupBox1);
    int y = 20;
    // The lines sit at 20, 38 and 56, so the last ends at 73, just above the grid at 76.
    for (QLabel* l : {Label19, Label20, Label21}) {
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(8, y, width - 24, 17);
        y += 18;
    }
    AdvStringGrid1 = new ui::Grid(GroupBox1);
    AdvStringGrid1->setGeometry(8, 76, width - 24, 166);
    AdvStringGrid1->setColCount(2);
    AdvStringGrid1->setRowCount(9);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setDefaultRowHeight(18);
    AdvStringGrid1->setShowSelection(false);
    AdvStringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setFocusPolicy(Qt::NoFocus);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(4, 258, width - 8, 345);
    TabSheet1 = new QWidget();
    TabSheet2 = new QWidget();
    TabSheet3 = new QWidget();
    PageControl1->addTab(TabSheet1, QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet2, QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet3, QStringLiteral("TabSheet3"));

    Image1 = new QLabel(TabSheet1);
    Image1->setGeometry(8, 8, gfx::DeviceWidth, gfx::DeviceHeight);
    Button1 = new QPushButton(QStringLiteral("Service"), TabSheet1);
    Button1->setGeometry(8, 70, 100, 25);
    CheckBox1 = new QCheckBox(QStringLiteral("Maintenance-Mode"), TabSheet1);
    CheckBox1->setGeometry(8, 100, 165, 22);
    CheckBox1->setEnabled(false);
    AdvStringGrid2 = new ui::Grid(TabSheet1);
    AdvStringGrid2->setGeometry(8, 212, width - 28, 96);
    AdvStringGrid2->setColCount(4);
    AdvStringGrid2->setRowCount(2);
    AdvStringGrid2->setFixedRows(1);
    AdvStringGrid2->setDefaultRowHeight(18);
    AdvStringGrid2->setShowSelection(false);
    for (int c = 0; c < 3; ++c) AdvStringGrid2->setColWidth(c, 28);
    AdvStringGrid2->setColWidth(3, 150);
    AdvStringGrid2->setStretchColumn(3);
    AdvStringGrid2->setFocusPolicy(Qt::NoFocus);

    static constexpr const char* inputs[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    for (int i = 0; i < 8; ++i) {
        auto* l = new QLabel(QString::fromLatin1(inputs[i]), TabSheet2);
        // The 30 pixel pitch puts A at x = 5 and H at x = 215.
        l->setGeometry(5 + 30 * i, 15, 25, 17);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    }
    for (int i = 0; i < 10; ++i) {
        auto* l = new QLabel(QStringLiteral("M") + QString::number(i), TabSheet2);
        l->setGeometry(5 + 30 * i, 95, 25, 17);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    }

    AdvStringGrid3 = new ui::Grid(TabSheet3);
    AdvStringGrid3->setGeometry(4, 4, width - 20, 262);
    AdvStringGrid3->setColCount(5);
    AdvStringGrid3->setRowCount(ListRows);
    AdvStringGrid3->setFixedRows(1);
    AdvStringGrid3->setDefaultRowHeight(20);
    AdvStringGrid3->setShowSelection(false);
    AdvStringGrid3->setStretchColumn(4);
    RadioButton1 = new QRadioButton(TabSheet3);
    RadioButton2 = new QRadioButton(TabSheet3);
    RadioButton3 = new QRadioButton(TabSheet3);
    int x = 6;
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3}) {
        r->setGeometry(x, 274, 112, 22);
        x += 116;
        // Acts on the press, so the list mode changes before the button is released.
        QObject::connect(r, &QRadioButton::pressed, this, [this, r] { RadioButton3MouseDown(r); });
    }
    // setChecked does not emit pressed, so the mode function does not run here; settexts calls it
    // later.
    RadioButton1->setChecked(true);

    ui::setClientSize(this, width, 607);
    Timer1.setInterval(500);  // kept disabled: it has no work

    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // The entry sets the box from the device's maintenance state; each change is sent on.
    QObject::connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    QObject::connect(AdvStringGrid3, &ui::Grid::buttonClick, this,
                     [this](int c, int r) { AdvStringGrid3ButtonClick(c, r); });
}

// Runs its body once. ShowDeviceState calls it ahead of filling the grids, and the showEvent that
// follows finds the flag cleared and does nothing.
void TGfxStatus::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    properties p;
    TSettings& settings = TSettings::instance();
    settings.initdirs();  // a no-op once the host did it
    settings.getproperties(p);
    // Read before the list is set up: the button states and the width of column 1 below depend on
    // it.
    m_swcancel = p.swcancel;
    QZ3xBasic1.restoreform(this);
    fitstatuscolumns();
    AdvStringGrid2->setColWidth(3, 150);
    static constexpr int widths[5] = {35, 25, 50, 100, 125};
    for (int c = 0; c < 5; ++c) AdvStringGrid3->setColWidth(c, widths[c]);
    restorelistrows(ListRows);
    if (!m_swcancel) AdvStringGrid3->setColWidth(1, 0);
    settexts();
    if (Setup) Setup->loadsetup();
}

// Grows the list to the given row count, never shrinks it, and puts back what belongs to rows 1 to
// 32. With 33 rows in slot mode, rows 1 to 32 get the numbers 0 to 31.
void TGfxStatus::restorelistrows(int rows) {
    // The grid forgets the cells of rows it cut off: buttons and row numbers come back here.
    if (AdvStringGrid3->rowCount() < rows) AdvStringGrid3->setRowCount(rows);
    for (int r = 1; r < rows && r <= 32; ++r) {
        // Rows that were not cut off still have their button and must not get a second one.
        if (!AdvStringGrid3->hasButton(1, r)) AdvStringGrid3->addButton(1, r, QStringLiteral("X"), QSize(18, 18));
        AdvStringGrid3->setButtonEnabled(1, r, m_swcancel);
        // In the other modes column 0 belongs to the transport list, which writes its own text
        // there.
        if (m_listmode == 1) AdvStringGrid3->setCell(0, r, QString::number(r - 1));
    }
}

void TGfxStatus::partscaptions() {
    AdvStringGrid2->setCell(1, 0, text(431));
    AdvStringGrid2->setCell(2, 0, text(432));
    AdvStringGrid2->setCell(3, 0, text(433));
}

void TGfxStatus::settexts() {
    setWindowTitle(text(420));
    GroupBox1->setTitle(text(420));
    AdvStringGrid1->setCell(0, 0, text(420));
    PageControl1->setTabText(0, text(430));
    PageControl1->setTabText(1, text(445));
    PageControl1->setTabText(2, text(446));
    partscaptions();
    Button1->setText(text(457));
    CheckBox1->setText(text(459));
    RadioButton1->setText(text(452));
    RadioButton2->setText(text(453));
    RadioButton3->setText(text(454));
    for (int r = 1; r <= 16; ++r) AdvStringGrid2->setCell(0, r, QString::number(r - 1));
    // Puts the list into slot mode and sets its captions through listcaptions, so they need no
    // call of their own here.
    RadioButton3MouseDown(RadioButton1);
    // The service dialog gives its buttons only provisional captions, so it has to exist by the
    // first activation to receive these.
    if (GfxPurge) {
        GfxPurge->Button1->setText(text(992));
        GfxPurge->Button2->setText(text(993));
        GfxPurge->Button3->setText(text(994));
        GfxPurge->Button4->setText(text(991));
        GfxPurge->Button5->setText(text(458));
    }
}

// Column 0 and column 2 change their meaning with the mode. Column 1 holds the cancel buttons and
// gets width 0 unless slots are listed and cancelling is switched on.
void TGfxStatus::listcaptions() {
    const bool slots = m_listmode == 1;
    AdvStringGrid3->setCell(0, 0, text(slots ? 447 : 451));
    AdvStringGrid3->setCell(2, 0, text(m_listmode == 3 ? 455 : 448));
    AdvStringGrid3->setCell(3, 0, text(456));
    AdvStringGrid3->setCell(4, 0, text(449));
    AdvStringGrid3->setColWidth(1, slots && m_swcancel ? 25 : 0);
}

// Switches the list mode. Cutting the grid to two rows drops most of the old mode's cells; the new
// content comes with the next ShowDeviceState, not from here.
void TGfxStatus::RadioButton3MouseDown(QRadioButton* sender) {
    AdvStringGrid3->setRowCount(2);
    if (sender) sender->setChecked(true);
    // A null sender falls through to mode 1, the slots.
    m_listmode = sender == RadioButton3 ? 3 : sender == RadioButton2 ? 2 : 1;
    listcaptions();
}

// Creates the labels for parts and lamps. Filled entries are skipped, so a repeated call would add
// no duplicates.
void TGfxStatus::createimages() {
    for (int layer = 0; layer < gfx::Layers; ++layer) {
        const QImage overlay = m_parts.overlay(layer);
        for (int s = 0; s < gfx::Slots; ++s) {
            // Layers follow each other in blocks of gfx::Slots: slot 2 of layer 1 has the index
            // gfx::Slots + 2.
            const int i = s + gfx::Slots * layer;
            if (Images[std::size_t(i)]) continue;
            auto* l = new QLabel(TabSheet1);
            // The overlays share the tab with the service button and the maintenance box, and must
            // not take their clicks.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->setGeometry(0, 0, gfx::SlotSize, gfx::SlotSize);
            // Upper layers have one fixed picture, set once here; layer 0 gets its picture in
            // drawparts when the slot changes.
            if (layer > 0 && !overlay.isNull()) l->setPixmap(QPixmap::fromImage(overlay));
            l->hide();
            Images[std::size_t(i)] = l;
        }
    }
    // A picture number beyond the list leaves the label empty instead of reading past the end.
    const auto lamp = [this](int picture, QPoint at, bool visible) {
        auto* l = new QLabel(TabSheet2);
        l->setGeometry(at.x(), at.y(), gfx::LampSize, gfx::LampSize);
        if (std::size_t(picture) < ImageList3.size()) l->setPixmap(QPixmap::fromImage(ImageList3[std::size_t(picture)]));
        l->setVisible(visible);
        return l;
    };
    // Each lamp is a pair of labels, one for off and one for on. Inputs use 0 to 7 for off and 8
    // to 15 for on, markers 16 to 25 and 26 to 35. Switching a lamp only swaps which label is
    // visible.
    for (int i = 0; i < 8; ++i) {
        if (!Lamps[std::size_t(i)]) Lamps[std::size_t(i)] = lamp(0, gfx::inputlamp(i, false), true);
        if (!Lamps[std::size_t(i + 8)]) Lamps[std::size_t(i + 8)] = lamp(1, gfx::inputlamp(i, true), false);
    }
    for (int i = 0; i < 10; ++i) {
        if (!Lamps[std::size_t(16 + i)]) Lamps[std::size_t(16 + i)] = lamp(2, gfx::markerlamp(i, false), true);
        if (!Lamps[std::size_t(26 + i)]) Lamps[std::size_t(26 + i)] = lamp(3, gfx::markerlamp(i, true), false);
    }
}

// Lets m_parts work out the new state, then carries it over to the labels: position for every
// layer, picture for layer 0, and visibility for all.
void TGfxStatus::drawparts(const qzdevice& device, const qzstatus& status, bool show, const qzstatus2& status2) {
    m_parts.drawparts(device, status, show, status2);
    for (int s = 0; s < gfx::Slots; ++s) {
        const QPoint at = m_parts.position(s);
        for (int layer = 0; layer < gfx::Layers; ++layer)
            if (QLabel* l = Images[std::size_t(s + gfx::Slots * layer)]) l->move(at);
        // Converting to a pixmap costs time, so it is done only for slots reported as changed.
        if (m_parts.takechanged(s) && Images[std::size_t(s)])
            Images[std::size_t(s)]->setPixmap(QPixmap::fromImage(m_parts.picture(s)));
    }
    for (int i = 0; i < gfx::Images; ++i)
        if (QLabel* l = Images[std::size_t(i)]) {
            l->setVisible(m_parts.visible(i));
            // Raising in index order stacks the layers correctly, since every index of a higher
            // layer is larger than those of the layer below.
            if (m_parts.visible(i)) l->raise();
        }
}

void TGfxStatus::fitstatuscolumns() {
    // The flags and errors on the right as wide as their longest text; the state and the zone's
    // mode line on the left get the rest.
    constexpr int kCellMargins = 6;
    const QFontMetrics fm = AdvStringGrid1->fontMetrics();
    int right = 0;
    // Starts below the caption row, whose text does not count for the width.
    for (int r = 1; r < AdvStringGrid1->rowCount(); ++r) right = std::max(right, fm.horizontalAdvance(AdvStringGrid1->cell(1, r)));
    const int total = AdvStringGrid1->width() - 5;
    // The grid is 396 wide, so total is 391 and the column stays between 97 and 195. A longest
    // text of 120 gives 126 and leaves 265 on the left; a text of 250 is held at 195.
    const int col1 = std::clamp(right + kCellMargins, total / 4, total / 2);
    AdvStringGrid1->setColWidth(0, total - col1);
    AdvStringGrid1->setColWidth(1, col1);
}

// With show set, the dialog is also activated, given its device picture and brought up; without
// it, only the contents are refreshed. The order matters: labels first, then captions, then the
// stored address and state, then the contents that use them.
void TGfxStatus::ShowDeviceState(bool show, std::uint8_t zonestate, const qzdevice& device, const qzstatus& status,
                                 const qzstatus2& status2, bool zonelive) {
    if (m_firstentry) {
        m_firstentry = false;
        createimages();
    }
    // The first activation sets captions and row numbers over the grids: before they are filled.
    if (show) FormActivate();
    // A zone that is not live has no known state: the service dialog acts as for no zone.
    const std::uint8_t state = zonelive ? zonestate : 255;
    // setzonelive comes second because setdevice may enable the button that it has to disable.
    if (GfxPurge) {
        GfxPurge->setdevice(device, status, state, status2);
        GfxPurge->setzonelive(zonelive);
    }
    // Stored before the contents are filled: showstates reads m_zonestate, the transport list
    // reads m_address, and a change of the maintenance box there queues a command to m_address,
    // which must already be the new device.
    m_address = device.devnr;
    m_zonestate = state;
    m_live = zonelive;
    if (zonelive)
        showstates(show, device, status, status2);
    else
        shownostate(device, status);
    if (show) {
        QImage picture(gfx::DeviceWidth, gfx::DeviceHeight, QImage::Format_ARGB32);
        // A type without a picture then shows an empty area rather than the last device. A
        // negative index turns into a huge unsigned one and also fails the size check.
        picture.fill(Qt::transparent);
        const auto i = std::size_t(deviceimage(device.typ));
        if (i < ImageList2.size()) {
            QPainter g(&picture);
            g.drawImage(0, 0, ImageList2[i]);
        }
        Image1->setPixmap(QPixmap::fromImage(picture));
        // The parameter show hides the member function of that name, hence this->.
        this->show();
        const QScreen* s = screen();
        // A restored position may lie beyond the screen: x = 2500 with 1920 available moves the
        // dialog to the left edge and keeps its height.
        if (s && x() > s->availableGeometry().width()) move(0, y());
    }
    // Comes last because the first activation puts general texts into the window title and the
    // group title, which the device's own replace here.
    showheader(device);
}

void TGfxStatus::showstates(bool show, const qzdevice& device, const qzstatus& status, const qzstatus2& status2) {
    const GfxStatusCells cells = statuscells(m_zonestate, device, status);
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 9; ++r) {
            const GfxCell& cell = cells[std::size_t(c)][std::size_t(r)];
            // Cells that are not set keep their earlier text and colours.
            if (!cell.set) continue;
            AdvStringGrid1->setCell(c, r, cell.text);
            AdvStringGrid1->setCellColors(c, r, tcolor(cell.top), tcolor(cell.bottom));
        }
    fitstatuscolumns();
    if (device.typ <= 5) {
        CheckBox1->setEnabled(false);
    } else {
        const std::vector<GfxPartRow> rows = partrows(device, status);
        // A new showing cuts the table to its caption row first, so that no part rows of the
        // previous device remain; a refresh keeps the rows.
        if (show) AdvStringGrid2->setRowCount(1);
        AdvStringGrid2->setRowCount(partmask(device).count + 1);
        partscaptions();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int r = int(i) + 1;
            for (int c = 0; c < 4; ++c) AdvStringGrid2->setCell(c, r, rows[i].cells[std::size_t(c)]);
            AdvStringGrid2->setRowColors(r, tcolor(rows[i].top), tcolor(rows[i].bottom));
        }
        // toggled is emitted only when the state really changes, so a refresh with the same state
        // queues no command.
        CheckBox1->setChecked(recbyte(status2, 24) == 2);
    }

    drawparts(device, status, show, status2);

    const std::uint8_t in = recbyte(status, 73);
    const std::uint16_t markers = recword(status, 74);
    // Bit i belongs to input i: a byte of 5 lights A and C. Setting both labels each time also
    // brings back lamps that shownostate hid.
    for (int i = 0; i < 8; ++i) {
        const bool on = (in >> i) & 1;
        if (Lamps[std::size_t(i)]) Lamps[std::size_t(i)]->setVisible(!on);
        if (Lamps[std::size_t(i + 8)]) Lamps[std::size_t(i + 8)]->setVisible(on);
    }
    // Only the low ten bits count: 0x0201 lights M0 and M9.
    for (int i = 0; i < 10; ++i) {
        const bool on = (markers >> i) & 1;
        if (Lamps[std::size_t(16 + i)]) Lamps[std::size_t(16 + i)]->setVisible(!on);
        if (Lamps[std::size_t(26 + i)]) Lamps[std::size_t(26 + i)]->setVisible(on);
    }

    listgrid(status);
}

void TGfxStatus::shownostate(const qzdevice& device, const qzstatus& status) {
    // Grey as in the grids, and the last texts, pictures, lamps and slots gone: nothing old reads
    // as live. The maintenance box is left as it is (a change of it would send a command).
    const QColor grey = tcolor(0x808080), light = tcolor(0xC8C8C8);
    for (int c = 0; c < 2; ++c)
        for (int r = 1; r < 9; ++r) {
            AdvStringGrid1->setCell(c, r, QString());
            AdvStringGrid1->setCellColors(c, r, light, light);
        }
    // Written after the loop, which would otherwise clear it again.
    AdvStringGrid1->setCell(0, 1, text(TLinkStates::NoConnectionText));
    AdvStringGrid1->setCellColors(0, 1, grey, light);
    // With the right column empty, its width falls to the minimum of 97 and the message gets 294.
    fitstatuscolumns();
    if (device.typ > 5) {
        // The device's parts by number, without their last positions.
        const std::vector<GfxPartRow> rows = partrows(device, status);
        AdvStringGrid2->setRowCount(partmask(device).count + 1);
        partscaptions();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int r = int(i) + 1;
            AdvStringGrid2->setCell(0, r, rows[i].cells[0]);
            for (int c = 1; c < 4; ++c) AdvStringGrid2->setCell(c, r, QString());
            AdvStringGrid2->setRowColors(r, light, light);
        }
    }
    // No lasting effect: once the zone is live again, drawparts and the lamp loops set the
    // visibility of every label anew.
    for (QLabel* l : Images)
        if (l) l->hide();
    for (QLabel* l : Lamps)
        if (l) l->hide();
    if (m_listmode != 1) {
        transportlist(m_listmode);  // the history, not a live state
        return;
    }
    restorelistrows(ListRows);
    // No slot counts as present now, matching the rows hidden below.
    m_present.fill(false);
    // A height of 0 hides a row but keeps its cells and button for the next live status.
    for (int r = 1; r <= 32; ++r) AdvStringGrid3->setRowHeight(r, 0);
}

void TGfxStatus::listgrid(const qzstatus& status) {
    if (m_listmode == 1)
        slotlist(status);
    else
        transportlist(m_listmode);
}

// Fills the 32 slot rows. The rows come back first, as a change of mode or a transport list may
// have left a different number.
void TGfxStatus::slotlist(const qzstatus& status) {
    restorelistrows(ListRows);
    const std::array<GfxSlotRow, 32> rows = slotrows(status, Setup);
    for (int s = 0; s < 32; ++s) {
        const GfxSlotRow& row = rows[std::size_t(s)];
        const int r = s + 1;
        // Kept for the cancel button, which is only to act on a slot that was present in the last
        // status.
        m_present[std::size_t(s)] = row.present;
        // A row that is not filled keeps its old texts; whether it can be seen is decided
        // separately by row.shown.
        if (row.filled) {
            AdvStringGrid3->setCell(2, r, row.dest);
            AdvStringGrid3->setCell(3, r, row.name);
            AdvStringGrid3->setCell(4, r, row.time);
        }
        AdvStringGrid3->setRowHeight(r, row.shown ? AdvStringGrid3->defaultRowHeight() : 0);
    }
}

// Lists transports of the device in m_address for mode 2 or 3. Without QZFE the grid stays as it
// is.
void TGfxStatus::transportlist(int mode) {
    if (!QZFE) return;
    // Has to run before the resize below, because it is given the row count the grid has now: 2
    // right after a change of mode.
    const bool restart = m_list.list(*QZFE, Setup, mode, m_address, AdvStringGrid3->rowCount());
    AdvStringGrid3->setRowCount(GfxTransportList::Rows + 1);
    for (int r = 1; r <= GfxTransportList::Rows; ++r) {
        // The slot list may have left rows at height 0, so a restarted list makes them visible
        // again.
        if (restart) AdvStringGrid3->setRowHeight(r, AdvStringGrid3->defaultRowHeight());
        const GfxTransportList::Row& row = m_list.rows()[std::size_t(r - 1)];
        // Column 1 is left out: it belongs to the cancel buttons and has width 0 in these modes.
        for (int c : {0, 2, 3, 4}) AdvStringGrid3->setCell(c, r, row[std::size_t(c)]);
    }
}

void TGfxStatus::showheader(const qzdevice& device) {
    const GfxHeader h = header(device, Setup);
    setWindowTitle(h.caption);
    GroupBox1->setTitle(h.group);
    Label19->setText(h.label19);
    Label20->setText(h.label20);
    Label21->setText(h.label21);
}

void TGfxStatus::AdvStringGrid3ButtonClick(int col, int row) {
    // Only a click on a cancel button in slot mode counts, and only when cancelling is switched
    // on.
    if (col != 1 || m_listmode != 1 || !m_swcancel) return;
    // The row gives the slot: column 0 may show the transport lists' numbers.
    const int slot = row - 1;
    // The slot may have gone since the row was drawn, and then no cancel is queued. Row 5, for
    // example, stands for slot 4.
    if (!slotpresent(slot)) return;
    // Only a failure is reported; success shows itself when a later status no longer has the slot.
    if (!gfx::queue(QZFE, {gfx::slotcancel(m_address, slot)}))
        ui::messageBox(this, text(SlotCancelFailedText), windowTitle(), ui::Buttons::Ok, ui::Icon::Warning);
}

void TGfxStatus::CheckBox1Click() {
    // Nobody looks at the result here: the box only echoes what the device reported.
    (void)gfx::queue(QZFE, {gfx::maintenance(m_address, CheckBox1->isChecked())});
}

void TGfxStatus::Button1Click() {
    // exec runs its own event loop, so ShowDeviceState can still pass new states to the open
    // service dialog.
    if (GfxPurge) GfxPurge->exec();
}

}  // namespace kavlo::history
