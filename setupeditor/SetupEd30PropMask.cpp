/*
 * Shows one node of the setup tree as a property sheet and takes edits back to the model. shownode
 * copies the record into m_copy, fetches the CC, zone or graphics record and fills the tabs. Edits
 * of the node change m_copy and go to the model at once through store(); graphics edits change
 * m_gfx and wait for writetick(). Both paths rely on alive() to tell that the table slot still
 * holds the node shown. Controls are built, then connected, then filled, and filling does not run
 * the storing handlers. A second timer sends the nodes' graphics over the link.
 */
#include "setupeditor/SetupEd30PropMask.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Placement.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::setupeditor {

using namespace propmask;

TPropMask* PropMask = nullptr;
std::function<bool(std::uint32_t&)> TPropMask::colourdialog;
std::function<QString()> TPropMask::opendialog;

namespace {

// A node address holds the zone in its high byte and the device in its low byte: 0x0385 is zone 3,
// device 133. In the low byte, bit 0x80 marks a diverter where fadr is not set, and 254 stands in
// the address of a zone node.
constexpr int zoneof(std::uint16_t a) { return a >> 8; }
constexpr int devof(std::uint16_t a) { return a & 0xFF; }

QString tx(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// The closing entry gets index n: letters(8, "---") puts A to H at 0 to 7 and "---" at 8.
QStringList letters(int n, const QString& last) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << QString(QChar(u'A' + i));
    l << last;
    return l;
}

// Both ends are included, so numbers(0, 6, "---") gives eight entries with "---" at index 7. An
// empty `last` adds nothing, which leaves ComboBox3 with the entries 0 to 15 alone.
QStringList numbers(int from, int to, const QString& last = {}) {
    QStringList l;
    for (int i = from; i <= to; ++i) l << QString::number(i);
    if (!last.isEmpty()) l << last;
    return l;
}

// Names a control and hands it back, so that creating, naming and assigning fit into one
// expression. The names are used at run time too: settexts finds the axis labels by them.
template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

QComboBox* combo(QWidget* p, const char* name, const QStringList& items = {}) {
    auto* c = named(new QComboBox(p), name);
    c->addItems(items);
    c->setMinimumWidth(90);
    // The width follows the minimum contents length, not the longest entry, so lists rebuilt in
    // another language do not change the layout.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(10);
    // The placeholder names a referenced device: greyed like an item's text when disabled.
    QPalette pal = c->palette();
    pal.setColor(QPalette::Disabled, QPalette::PlaceholderText, pal.color(QPalette::Disabled, QPalette::Text));
    c->setPalette(pal);
    return c;
}

QLineEdit* edit(QWidget* p, const char* name, int width = 60) {
    auto* e = named(new QLineEdit(p), name);
    e->setMaximumWidth(width);
    return e;
}

QLabel* label(QWidget* p, const char* name, const QString& text = {}) {
    auto* l = named(new QLabel(text, p), name);
    return l;
}

QCheckBox* check(QWidget* p, const char* name, const QString& text = {}) {
    return named(new QCheckBox(text, p), name);
}

// A tab page added to its page control.
QWidget* page(QTabWidget* control, const char* name, const QString& caption) {
    auto* w = named(new QWidget, name);
    control->addTab(w, caption);
    return w;
}

LabeledEdit* labeled(QWidget* p, const char* name, int width = 80) {
    auto* l = named(new LabeledEdit(p), name);
    l->Edit->setMaximumWidth(width);
    return l;
}

// A label and its control in the next row of a two-column grid layout (columns c, c + 1).
void row(QGridLayout* g, int r, QLabel* l, QWidget* w, int c = 0, const QString& unit = {}) {
    g->addWidget(l, r, c);
    // Without a unit the control goes into the grid cell itself. With one it shares a box with the
    // unit's label, and the stretch keeps both at the left; the box starts without a parent and
    // gets one when the grid takes it in.
    if (unit.isEmpty()) {
        g->addWidget(w, r, c + 1);
        return;
    }
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(w);
    h->addWidget(new QLabel(unit));
    h->addStretch();
    g->addWidget(box, r, c + 1);
}

QGridLayout* grid(QWidget* w) {
    auto* g = new QGridLayout(w);
    g->setContentsMargins(6, 6, 6, 6);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(4);
    return g;
}

// clear() drops the selection, so whoever rebuilds a list has to select again afterwards; FormShow
// does it by showing the node after settexts. The order of the numbers is the order of the
// entries, and select() addresses them by that index.
void rebuild(QComboBox* box, std::initializer_list<int> texts) {
    box->clear();
    for (int n : texts) box->addItem(tx(n));
}

// Adds the texts from..to, both ends included, then the tail: 620 to 628 with {580} gives nine
// entries at 0 to 8 and text 580 at index 9.
void rebuildrange(QComboBox* box, int from, int to, std::initializer_list<int> tail = {}) {
    box->clear();
    for (int n = from; n <= to; ++n) box->addItem(tx(n));
    for (int n : tail) box->addItem(tx(n));
}

// The placeholder goes first, since devreflist or showtype may have left a device or kind name
// there for the node shown before. An index outside the list leaves the box empty and does not
// pick a neighbour.
void select(QComboBox* box, int item) {
    box->setPlaceholderText(QString());
    box->setCurrentIndex(item >= 0 && item < box->count() ? item : -1);
}

// Bit i belongs to boxes[i], so the order of the array is the stored bit order: value 5 checks
// boxes 0 and 2 and clears the others.
void bits(QCheckBox* const boxes[], int n, int value) {
    for (int i = 0; i < n; ++i) boxes[i]->setChecked((value >> i) & 1);
}

// Colours are kept with red in the lowest byte and blue in the third, the reverse of the usual RGB
// number: 255 is pure red, 65280 pure green.
QColor rgbof(std::uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

void setdec(QLineEdit* e, int v) { e->setText(QString::number(v)); }
void setdec(LabeledEdit* e, int v) { e->setText(QString::number(v)); }

}  // namespace

// --- small controls ---

LabeledEdit::LabeledEdit(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    EditLabel = new QLabel(this);
    Edit = new QLineEdit(this);
    v->addWidget(EditLabel);
    v->addWidget(Edit);
}

UpDown::UpDown(QWidget* parent, QLineEdit* associate, int min, int max, int increment)
    : QWidget(parent), Min(min), Max(max), Increment(increment), m_edit(associate) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    Up = new QToolButton(this);
    Down = new QToolButton(this);
    Up->setArrowType(Qt::UpArrow);
    Down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {Up, Down}) {
        b->setFixedSize(16, 11);
        // Holding an arrow repeats its click and so the step. The arrows take no focus, because
        // pulling it from the edit would make that edit emit editingFinished.
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        v->addWidget(b);
    }
    connect(Up, &QToolButton::clicked, this, [this] { click(true); });
    connect(Down, &QToolButton::clicked, this, [this] { click(false); });
}

// Steps the number in the edit and keeps it within Min..Max: with an increment of 90 and a maximum
// of 360, a click upwards on 360 leaves 360.
void UpDown::click(bool up) {
    const int now = number(m_edit->text(), 0);
    const int v = std::clamp(up ? now + Increment : now - Increment, Min, Max);
    m_edit->setText(QString::number(v));
    // setText does not emit textEdited, so the new number reaches the record through this
    // callback, which connectall sets.
    if (changed) changed();
}

// --- the form ---

// A dialog-kind window: the window manager keeps it over the tree editor it belongs to.
TPropMask::TPropMask(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setObjectName(QStringLiteral("PropMask"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    // Has to come before connectall, which connects the controls created here and would meet unset
    // pointers otherwise.
    build();
    ui::setClientSize(this, 508, 602, false);
    // Both timers have the same interval, which is why Timer2Timer takes care not to restart the
    // first one at each of its own ticks.
    Timer1.setInterval(100);
    Timer2.setInterval(100);
    connectall();
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
    FormCreate();
}

TPropMask::~TPropMask() {
    // Cleared only when it points here, so that destroying another instance leaves the program's
    // sheet reachable.
    if (PropMask == this) PropMask = nullptr;
    // The controls outlive this part of the object: an edit losing its focus as they go must not
    // call back into it.
    for (QObject* o : findChildren<QObject*>()) QObject::disconnect(o, nullptr, this, nullptr);
}

// Builds the header row, the tab control and, through the helpers, the contents of the pages. The
// captions given here are placeholders for the design; settexts puts the translated ones over the
// tab captions and most header labels before the sheet is used.
void TPropMask::build() {
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(4, 4, 4, 4);
    top->setSpacing(4);
    auto* head = new QGridLayout;
    head->setHorizontalSpacing(6);
    head->setVerticalSpacing(1);
    Label1 = label(this, "Label1", QStringLiteral("CC"));
    Label2 = label(this, "Label2", QStringLiteral("Zone"));
    Label3 = label(this, "Label3", QStringLiteral("Device"));
    Label5 = label(this, "Label5", QStringLiteral("Type"));
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(16);
    Edit1 = edit(this, "Edit1", 70);
    Edit2 = edit(this, "Edit2", 70);
    Edit3 = edit(this, "Edit3", 140);
    // These fields look like edits but work as buttons: they are read-only, have a hand cursor,
    // and eventFilter turns a mouse press on them into Edit1Click, Edit2Click or Edit3Click.
    for (QLineEdit* e : {Edit1, Edit2, Edit3}) {
        e->setReadOnly(true);
        e->setFont(bold);
        e->setCursor(Qt::PointingHandCursor);
        e->installEventFilter(this);
    }
    ComboBox1 = combo(this, "ComboBox1", typeitems());
    ComboBox1->setMaxVisibleItems(41);
    ComboBox1->setMinimumWidth(130);
    Button1 = named(new QPushButton(QStringLiteral("Test"), this), "Button1");
    Button1->setFixedWidth(30);
    Button1->setAutoDefault(false);
    head->addWidget(Label1, 0, 0);
    head->addWidget(Label2, 0, 1);
    head->addWidget(Label3, 0, 2);
    head->addWidget(Label5, 0, 3);
    head->addWidget(Edit1, 1, 0);
    head->addWidget(Edit2, 1, 1);
    head->addWidget(Edit3, 1, 2);
    head->addWidget(ComboBox1, 1, 3);
    head->addWidget(Button1, 0, 5, 2, 1, Qt::AlignTop | Qt::AlignRight);
    head->setColumnStretch(4, 1);
    top->addLayout(head);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    top->addWidget(PageControl1, 1);
    // The order of these calls makes the tab indexes that the constants TabCC to TabGraphics stand
    // for. A page inserted in between shifts those behind it, and showtype and settexts would then
    // address the wrong pages.
    TabSheet1 = page(PageControl1, "TabSheet1", QStringLiteral("CC"));
    TabSheet2 = page(PageControl1, "TabSheet2", QStringLiteral("Zone"));
    TabSheet3 = page(PageControl1, "TabSheet3", QStringLiteral("Station"));
    TabSheet4 = page(PageControl1, "TabSheet4", QStringLiteral("Diverter"));
    TabSheet9 = page(PageControl1, "TabSheet9", QStringLiteral("NC"));
    TabSheet20 = page(PageControl1, "TabSheet20", QStringLiteral("Graphics"));
    buildcc();
    buildzone();
    buildstation();
    builddiverter();
    buildgraphics();
    // Zone values are shown, not edited; showzone leaves the page disabled as well.
    TabSheet2->setEnabled(false);
}

// The lists of letters and numbers are complete here. The boxes created without entries get theirs
// from settexts, in the current language, or from devreflist, as ComboBox46 and ComboBox33 do,
// which name a device of the CC.
void TPropMask::buildcc() {
    QWidget* t = TabSheet1;
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(4, 4, 4, 4);
    GroupBox3 = named(new QGroupBox(t), "GroupBox3");
    GroupBox6 = named(new QGroupBox(t), "GroupBox6");
    GroupBox5 = named(new QGroupBox(t), "GroupBox5");
    GroupBox7 = named(new QGroupBox(t), "GroupBox7");
    GroupBox8 = named(new QGroupBox(t), "GroupBox8");
    auto* g3 = grid(GroupBox3);
    Label84 = label(GroupBox3, "Label84");
    Label85 = label(GroupBox3, "Label85");
    ComboBox36 = combo(GroupBox3, "ComboBox36");
    ComboBox37 = combo(GroupBox3, "ComboBox37");
    row(g3, 0, Label84, ComboBox36);
    row(g3, 0, Label85, ComboBox37, 2);
    auto* g6 = grid(GroupBox6);
    ComboBox38 = combo(GroupBox6, "ComboBox38", numbers(1, 6, QStringLiteral("???")));
    g6->addWidget(ComboBox38, 0, 0);
    g6->setColumnStretch(1, 1);
    auto* g5 = grid(GroupBox5);
    Label86 = label(GroupBox5, "Label86");
    Label87 = label(GroupBox5, "Label87");
    Label88 = label(GroupBox5, "Label88");
    Label99 = label(GroupBox5, "Label99");
    Label100 = label(GroupBox5, "Label100");
    Label101 = label(GroupBox5, "Label101");
    ComboBox35 = combo(GroupBox5, "ComboBox35", letters(8, QStringLiteral("---")));
    ComboBox43 = combo(GroupBox5, "ComboBox43");
    ComboBox44 = combo(GroupBox5, "ComboBox44", letters(8, QStringLiteral("---")));
    ComboBox45 = combo(GroupBox5, "ComboBox45");
    ComboBox46 = combo(GroupBox5, "ComboBox46");
    ComboBox47 = combo(GroupBox5, "ComboBox47", numbers(0, 6, QStringLiteral("---")));
    row(g5, 0, Label86, ComboBox35);
    row(g5, 0, Label87, ComboBox43, 2);
    row(g5, 1, Label88, ComboBox44);
    row(g5, 1, Label99, ComboBox45, 2);
    row(g5, 2, Label100, ComboBox46);
    row(g5, 2, Label101, ComboBox47, 2);
    auto* g7 = grid(GroupBox7);
    // Two pairs of opposite boxes, each pair for one flag: CheckBox50 and CheckBox49 show prtprot,
    // CheckBox51 and CheckBox52 show prtendlos. CheckBox50Click keeps the partners opposite.
    CheckBox49 = check(GroupBox7, "CheckBox49");
    CheckBox50 = check(GroupBox7, "CheckBox50");
    CheckBox51 = check(GroupBox7, "CheckBox51");
    CheckBox52 = check(GroupBox7, "CheckBox52");
    LabeledEdit5 = labeled(GroupBox7, "LabeledEdit5");
    LabeledEdit5->setText(QStringLiteral("72"));
    g7->addWidget(CheckBox50, 0, 0);
    g7->addWidget(CheckBox49, 1, 0);
    g7->addWidget(CheckBox51, 0, 1);
    g7->addWidget(CheckBox52, 1, 1);
    g7->addWidget(LabeledEdit5, 0, 2, 2, 1);
    auto* g8 = grid(GroupBox8);
    Label102 = label(GroupBox8, "Label102");
    Label103 = label(GroupBox8, "Label103");
    Label104 = label(GroupBox8, "Label104");
    Label83 = label(GroupBox8, "Label83");
    ComboBox48 = combo(GroupBox8, "ComboBox48");
    ComboBox49 = combo(GroupBox8, "ComboBox49");
    ComboBox50 = combo(GroupBox8, "ComboBox50", {QStringLiteral("---"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    ComboBox33 = combo(GroupBox8, "ComboBox33");
    CheckBox53 = check(GroupBox8, "CheckBox53");
    CheckBox54 = check(GroupBox8, "CheckBox54");
    row(g8, 0, Label102, ComboBox48);
    row(g8, 0, Label103, ComboBox49, 2);
    row(g8, 1, Label104, ComboBox50);
    row(g8, 1, Label83, ComboBox33, 2);
    g8->addWidget(CheckBox53, 2, 0, 1, 2);
    g8->addWidget(CheckBox54, 2, 2, 1, 2);
    for (QGroupBox* b : {GroupBox3, GroupBox6, GroupBox5, GroupBox7, GroupBox8}) v->addWidget(b);
    v->addStretch();
}

// The upper part holds the zone's own values, the tabs below it the blower's. As on the CC page,
// translated lists and device references are filled in later.
void TPropMask::buildzone() {
    QWidget* t = TabSheet2;
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(4, 4, 4, 4);
    auto* upper = new QWidget(t);
    auto* g = grid(upper);
    Label118 = label(upper, "Label118");
    ComboBox59 = combo(upper, "ComboBox59");
    Label119 = label(upper, "Label119");
    ComboBox60 = combo(upper, "ComboBox60");
    row(g, 0, Label118, ComboBox59);
    row(g, 0, Label119, ComboBox60, 2);
    LabeledEdit12 = labeled(upper, "LabeledEdit12");
    LabeledEdit13 = labeled(upper, "LabeledEdit13");
    LabeledEdit14 = labeled(upper, "LabeledEdit14");
    LabeledEdit15 = labeled(upper, "LabeledEdit15");
    LabeledEdit16 = labeled(upper, "LabeledEdit16");
    LabeledEdit17 = labeled(upper, "LabeledEdit17");
    LabeledEdit18 = labeled(upper, "LabeledEdit18");
    g->addWidget(LabeledEdit12, 1, 0);
    g->addWidget(LabeledEdit13, 1, 1);
    g->addWidget(LabeledEdit14, 1, 2);
    g->addWidget(LabeledEdit15, 1, 3);
    g->addWidget(LabeledEdit16, 2, 0);
    g->addWidget(LabeledEdit17, 2, 1);
    g->addWidget(LabeledEdit18, 2, 2);
    CheckBox61 = check(upper, "CheckBox61");
    CheckBox62 = check(upper, "CheckBox62");
    CheckBox63 = check(upper, "CheckBox63");
    CheckBox69 = check(upper, "CheckBox69");
    g->addWidget(CheckBox61, 3, 0, 1, 2);
    g->addWidget(CheckBox62, 3, 2, 1, 2);
    g->addWidget(CheckBox63, 4, 0, 1, 2);
    g->addWidget(CheckBox69, 4, 2, 1, 2);
    v->addWidget(upper);

    PageControl2 = named(new QTabWidget(t), "PageControl2");
    TabSheet15 = page(PageControl2, "TabSheet15", QStringLiteral("Blower 1"));
    TabSheet16 = page(PageControl2, "TabSheet16", QStringLiteral("Blower 2"));
    v->addWidget(PageControl2, 1);

    QWidget* b = TabSheet15;
    auto* bg = grid(b);
    Label10 = label(b, "Label10");
    Label105 = label(b, "Label105");
    Label79 = label(b, "Label79");
    Label80 = label(b, "Label80");
    Label81 = label(b, "Label81");
    Label106 = label(b, "Label106");
    ComboBox4 = combo(b, "ComboBox4");
    ComboBox51 = combo(b, "ComboBox51");
    ComboBox30 = combo(b, "ComboBox30", letters(8, QStringLiteral("---")));
    ComboBox31 = combo(b, "ComboBox31", numbers(0, 9, QStringLiteral("---")));
    ComboBox32 = combo(b, "ComboBox32");
    ComboBox52 = combo(b, "ComboBox52", letters(8, QStringLiteral("---")));
    row(bg, 0, Label10, ComboBox4);
    row(bg, 0, Label105, ComboBox51, 2);
    row(bg, 1, Label79, ComboBox30);
    row(bg, 1, Label80, ComboBox31, 2);
    row(bg, 2, Label81, ComboBox32);
    row(bg, 2, Label106, ComboBox52, 2);
    LabeledEdit1 = labeled(b, "LabeledEdit1");
    LabeledEdit6 = labeled(b, "LabeledEdit6");
    LabeledEdit2 = labeled(b, "LabeledEdit2");
    LabeledEdit7 = labeled(b, "LabeledEdit7");
    bg->addWidget(LabeledEdit1, 3, 0);
    bg->addWidget(LabeledEdit6, 3, 1);
    bg->addWidget(LabeledEdit2, 3, 2);
    bg->addWidget(LabeledEdit7, 3, 3);
    GroupBox1 = named(new QGroupBox(b), "GroupBox1");
    auto* h1 = new QHBoxLayout(GroupBox1);
    const char* capnames[] = {"CheckBox33", "CheckBox34", "CheckBox35", "CheckBox36", "CheckBox37"};
    const char* caps[] = {" S ", " B ", "GB ", "LU", "ADiv"};
    // Pointers to the members let one loop create the boxes and assign them. showzone hands the
    // same five to bits() in this order, which makes " S " bit 0 and "ADiv" bit 4 of blowercap.
    QCheckBox** capboxes[] = {&CheckBox33, &CheckBox34, &CheckBox35, &CheckBox36, &CheckBox37};
    for (int i = 0; i < 5; ++i) {
        *capboxes[i] = check(GroupBox1, capnames[i], QLatin1String(caps[i]));
        h1->addWidget(*capboxes[i]);
    }
    bg->addWidget(GroupBox1, 4, 0, 1, 4);
    GroupBox10 = named(new QGroupBox(b), "GroupBox10");
    auto* h10 = new QHBoxLayout(GroupBox10);
    LabeledEdit19 = labeled(GroupBox10, "LabeledEdit19");
    LabeledEdit20 = labeled(GroupBox10, "LabeledEdit20");
    LabeledEdit21 = labeled(GroupBox10, "LabeledEdit21");
    CheckBox60 = check(GroupBox10, "CheckBox60");
    h10->addWidget(LabeledEdit19);
    h10->addWidget(LabeledEdit20);
    h10->addWidget(LabeledEdit21);
    h10->addWidget(CheckBox60);
    bg->addWidget(GroupBox10, 5, 0, 1, 4);
    bg->setRowStretch(6, 1);

    // The second blower's controls keep their design state: the sheet never fills them.
    QWidget* s = TabSheet16;
    auto* sg = grid(s);
    Label107 = label(s, "Label107");
    Label108 = label(s, "Label108");
    Label109 = label(s, "Label109");
    Label110 = label(s, "Label110");
    Label111 = label(s, "Label111");
    Label117 = label(s, "Label117");
    // The combo boxes of this page have an object name but no member. The labels are members
    // because settexts gives them the same texts as those of the first blower.
    row(sg, 0, Label107, combo(s, "Blower2Typ"));
    row(sg, 0, Label108, combo(s, "Blower2Dev"), 2);
    row(sg, 1, Label109, combo(s, "Blower2GU", letters(8, QStringLiteral("---"))), 0);
    row(sg, 1, Label110, combo(s, "Blower2MZ", numbers(0, 9, QStringLiteral("---"))), 2);
    row(sg, 2, Label111, combo(s, "Blower2Mot"));
    row(sg, 2, Label117, combo(s, "Blower2Phase", letters(8, QStringLiteral("---"))), 2);
    LabeledEdit8 = labeled(s, "LabeledEdit8");
    LabeledEdit9 = labeled(s, "LabeledEdit9");
    LabeledEdit10 = labeled(s, "LabeledEdit10");
    LabeledEdit11 = labeled(s, "LabeledEdit11");
    sg->addWidget(LabeledEdit8, 3, 0);
    sg->addWidget(LabeledEdit9, 3, 1);
    sg->addWidget(LabeledEdit10, 3, 2);
    sg->addWidget(LabeledEdit11, 3, 3);
    GroupBox9 = named(new QGroupBox(s), "GroupBox9");
    auto* h9 = new QHBoxLayout(GroupBox9);
    for (const char* c : caps) h9->addWidget(new QCheckBox(QLatin1String(c), GroupBox9));
    sg->addWidget(GroupBox9, 4, 0, 1, 4);
    sg->setRowStretch(5, 1);
}

// Builds the fields common to the station and six inner tabs below them. settexts addresses the
// inner tabs by their plain indexes 0 to 5, so a change of their order has to be made there too.
void TPropMask::buildstation() {
    QWidget* t = TabSheet3;
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(4, 4, 4, 4);
    auto* upper = new QWidget(t);
    auto* g = grid(upper);
    g->setContentsMargins(2, 2, 2, 2);
    Label6 = label(upper, "Label6");
    Label7 = label(upper, "Label7");
    Label8 = label(upper, "Label8");
    Label13 = label(upper, "Label13");
    Label14 = label(upper, "Label14");
    Label15 = label(upper, "Label15");
    Edit4 = edit(upper, "Edit4", 90);
    Edit4->setReadOnly(true);
    Edit4->setCursor(Qt::PointingHandCursor);
    Edit4->installEventFilter(this);
    // Directions 0 to 15 sit at their own index and "----" at 16.
    ComboBox2 = combo(upper, "ComboBox2", numbers(0, 15, QStringLiteral("----")));
    Edit6 = edit(upper, "Edit6", 50);
    Edit9 = edit(upper, "Edit9", 50);
    auto* dist = new QWidget(upper);
    auto* dh = new QHBoxLayout(dist);
    dh->setContentsMargins(0, 0, 0, 0);
    dh->addWidget(Edit6);
    dh->addWidget(new QLabel(QStringLiteral("sec")));
    dh->addWidget(Edit9);
    dh->addWidget(new QLabel(QStringLiteral("m")));
    dh->addStretch();
    ComboBox5 = combo(upper, "ComboBox5");
    ComboBox6 = combo(upper, "ComboBox6");
    ComboBox7 = combo(upper, "ComboBox7");
    row(g, 0, Label6, Edit4);
    row(g, 0, Label7, ComboBox2, 2);
    g->addWidget(Label8, 1, 0);
    g->addWidget(dist, 1, 1, 1, 3);
    row(g, 2, Label13, ComboBox5);
    row(g, 2, Label14, ComboBox6, 2);
    row(g, 3, Label15, ComboBox7);
    v->addWidget(upper);

    PageControl3 = named(new QTabWidget(t), "PageControl3");
    v->addWidget(PageControl3, 1);
    TabSheet6 = page(PageControl3, "TabSheet6", QStringLiteral("Send"));
    TabSheet7 = page(PageControl3, "TabSheet7", QStringLiteral("Receive"));
    TabSheet8 = page(PageControl3, "TabSheet8", QStringLiteral("Secure"));
    TabSheet10 = page(PageControl3, "TabSheet10", QStringLiteral("Other"));
    TabSheet13 = page(PageControl3, "TabSheet13", QStringLiteral("339P/349P"));
    TabSheet14 = page(PageControl3, "TabSheet14", QStringLiteral("Transfer"));

    // Send options: the three slots, the RFID, the speed-dial keys.
    {
        QWidget* s = TabSheet6;
        auto* sv = new QVBoxLayout(s);
        sv->setContentsMargins(4, 4, 4, 4);
        PageControl4 = named(new QTabWidget(s), "PageControl4");
        TabSheet17 = named(new QWidget, "TabSheet17");
        TabSheet18 = named(new QWidget, "TabSheet18");
        TabSheet19 = named(new QWidget, "TabSheet19");
        // The tables drive one loop over the three slots. The position in them is the slot number,
        // with which showdevice reads sendcmd and dial.
        QWidget* slots[] = {TabSheet17, TabSheet18, TabSheet19};
        QLabel** cmdlabels[] = {&Label16, &Label122, &Label125};
        QLabel** diallabels[] = {&Label17, &Label121, &Label124};
        QComboBox** cmds[] = {&ComboBox8, &ComboBox63, &ComboBox66};
        QComboBox** dials[] = {&ComboBox9, &ComboBox62, &ComboBox65};
        const char* cmdlabelnames[] = {"Label16", "Label122", "Label125"};
        const char* diallabelnames[] = {"Label17", "Label121", "Label124"};
        const char* cmdnames[] = {"ComboBox8", "ComboBox63", "ComboBox66"};
        const char* dialnames[] = {"ComboBox9", "ComboBox62", "ComboBox65"};
        for (int i = 0; i < 3; ++i) {
            PageControl4->addTab(slots[i], QStringLiteral("Slot %1").arg(i));
            auto* sg = grid(slots[i]);
            *cmdlabels[i] = label(slots[i], cmdlabelnames[i]);
            *diallabels[i] = label(slots[i], diallabelnames[i]);
            *cmds[i] = combo(slots[i], cmdnames[i]);
            *dials[i] = combo(slots[i], dialnames[i]);
            row(sg, 0, *cmdlabels[i], *cmds[i]);
            row(sg, 1, *diallabels[i], *dials[i]);
            sg->setColumnStretch(2, 1);
        }
        sv->addWidget(PageControl4);
        auto* rest = new QWidget(s);
        auto* rg = grid(rest);
        Label19 = label(rest, "Label19");
        ComboBox10 = combo(rest, "ComboBox10");
        row(rg, 0, Label19, ComboBox10, 0);
        Label20 = label(rest, "Label20");
        rg->addWidget(Label20, 1, 0, 1, 4);
        const char* keynames[] = {"Edit10", "Edit11", "Edit12", "Edit13", "Edit14",
                                  "Edit15", "Edit16", "Edit17", "Edit18", "Edit19"};
        const char* keylabels[] = {"Label21", "Label22", "Label23", "Label24", "Label25",
                                   "Label26", "Label27", "Label28", "Label29", "Label30"};
        // Two blocks of five: key i goes to row 2 + i % 5, the first five in columns 0 and 1, the
        // others in 2 and 3. Key 7 lands in row 4, columns 2 and 3, and shows kurzwahl[7].
        for (int i = 0; i < 10; ++i) {
            Label21_30[i] = label(rest, keylabels[i]);
            Edit10_19[i] = edit(rest, keynames[i], 90);
            row(rg, 2 + i % 5, Label21_30[i], Edit10_19[i], i < 5 ? 0 : 2);
        }
        Label31 = label(rest, "Label31");
        ComboBox11 = combo(rest, "ComboBox11", numbers(0, 9, QStringLiteral("----")));
        row(rg, 7, Label31, ComboBox11);
        sv->addWidget(rest);
        sv->addStretch();
    }
    // Receive options.
    {
        QWidget* r = TabSheet7;
        auto* rg = grid(r);
        Label32 = label(r, "Label32");
        Edit20 = edit(r, "Edit20", 50);
        Edit7 = edit(r, "Edit7", 50);
        Edit33 = edit(r, "Edit33", 50);
        auto* delays = new QWidget(r);
        auto* dl = new QHBoxLayout(delays);
        dl->setContentsMargins(0, 0, 0, 0);
        // Three delays share one cell; from left to right they show RSBdelay[0] to RSBdelay[2].
        for (QLineEdit* e : {Edit20, Edit7, Edit33}) dl->addWidget(e);
        dl->addStretch();
        rg->addWidget(Label32, 0, 0);
        rg->addWidget(delays, 0, 1, 1, 3);
        Label33 = label(r, "Label33");
        ComboBox12 = combo(r, "ComboBox12");
        row(rg, 1, Label33, ComboBox12);
        Label34 = label(r, "Label34");
        ComboBox13 = combo(r, "ComboBox13", letters(8, QStringLiteral("---")));
        ComboBox61 = combo(r, "ComboBox61", letters(8, QStringLiteral("---")));
        ComboBox64 = combo(r, "ComboBox64", letters(8, QStringLiteral("---")));
        auto* sw = new QWidget(r);
        auto* sl = new QHBoxLayout(sw);
        sl->setContentsMargins(0, 0, 0, 0);
        // Three boxes share one row, so they give up the wider minimum that combo() sets.
        for (QComboBox* c : {ComboBox13, ComboBox61, ComboBox64}) {
            c->setMinimumContentsLength(3);
            c->setMinimumWidth(60);
            sl->addWidget(c);
        }
        sl->addStretch();
        rg->addWidget(Label34, 2, 0);
        rg->addWidget(sw, 2, 1, 1, 3);
        Label35 = label(r, "Label35");
        ComboBox15 = combo(r, "ComboBox15");
        Label36 = label(r, "Label36");
        Edit21 = edit(r, "Edit21", 90);
        Label37 = label(r, "Label37");
        ComboBox16 = combo(r, "ComboBox16");
        Label38 = label(r, "Label38");
        ComboBox17 = combo(r, "ComboBox17");
        Label39 = label(r, "Label39");
        ComboBox14 = combo(r, "ComboBox14");
        row(rg, 3, Label35, ComboBox15);
        row(rg, 4, Label36, Edit21);
        row(rg, 5, Label37, ComboBox16);
        row(rg, 6, Label38, ComboBox17);
        row(rg, 7, Label39, ComboBox14);
        rg->setRowStretch(8, 1);
        rg->setColumnStretch(3, 1);
    }
    // Secure.
    {
        QWidget* s = TabSheet8;
        auto* sg = grid(s);
        Label40 = label(s, "Label40");
        Label41 = label(s, "Label41");
        ComboBox18 = combo(s, "ComboBox18");
        ComboBox67 = combo(s, "ComboBox67");
        ComboBox70 = combo(s, "ComboBox70");
        ComboBox19 = combo(s, "ComboBox19");
        ComboBox71 = combo(s, "ComboBox71");
        ComboBox72 = combo(s, "ComboBox72");
        sg->addWidget(Label40, 0, 0);
        sg->addWidget(ComboBox18, 0, 1);
        sg->addWidget(ComboBox67, 0, 2);
        sg->addWidget(ComboBox70, 0, 3);
        sg->addWidget(Label41, 1, 0);
        sg->addWidget(ComboBox19, 1, 1);
        sg->addWidget(ComboBox71, 1, 2);
        sg->addWidget(ComboBox72, 1, 3);
        Label42 = label(s, "Label42");
        ComboBox20 = combo(s, "ComboBox20");
        Label43 = label(s, "Label43");
        ComboBox21 = combo(s, "ComboBox21");
        Label44 = label(s, "Label44");
        Edit22 = edit(s, "Edit22", 50);
        row(sg, 2, Label42, ComboBox20);
        row(sg, 3, Label43, ComboBox21);
        row(sg, 4, Label44, Edit22);
        LabeledEdit22 = labeled(s, "LabeledEdit22");
        sg->addWidget(LabeledEdit22, 5, 0, 1, 2);
        sg->setRowStretch(6, 1);
    }
    // Other options.
    {
        QWidget* o = TabSheet10;
        auto* og = grid(o);
        og->setVerticalSpacing(2);
        Label45 = label(o, "Label45");
        Label46 = label(o, "Label46");
        Label47 = label(o, "Label47");
        Label48 = label(o, "Label48");
        Label49 = label(o, "Label49");
        Label50 = label(o, "Label50");
        Label51 = label(o, "Label51");
        Label52 = label(o, "Label52");
        Label53 = label(o, "Label53");
        Label54 = label(o, "Label54");
        Label56 = label(o, "Label56");
        Label57 = label(o, "Label57");
        Label75 = label(o, "Label75", QStringLiteral("Send/Receive"));
        ComboBox22 = combo(o, "ComboBox22", {QStringLiteral("-"), QStringLiteral("+")});
        ComboBox23 = combo(o, "ComboBox23", {QStringLiteral("-"), QStringLiteral("+")});
        for (QComboBox* c : {ComboBox22, ComboBox23}) {
            c->setMinimumContentsLength(2);
            c->setMinimumWidth(50);
        }
        Edit23 = edit(o, "Edit23", 40);
        Edit24 = edit(o, "Edit24", 40);
        DateTimePicker1 = named(new QDateTimeEdit(o), "DateTimePicker1");
        DateTimePicker2 = named(new QDateTimeEdit(o), "DateTimePicker2");
        for (QDateTimeEdit* d : {DateTimePicker1, DateTimePicker2}) d->setDisplayFormat(QStringLiteral("HH:mm"));
        Edit31 = edit(o, "Edit31", 50);
        ComboBox27 = combo(o, "ComboBox27");
        Edit25 = edit(o, "Edit25", 40);
        // RSA to RSH take the indexes 0 to 7, "---" takes 8.
        QStringList rs;
        for (int i = 0; i < 8; ++i) rs << QStringLiteral("RS") + QChar(u'A' + i);
        rs << QStringLiteral("---");
        ComboBox24 = combo(o, "ComboBox24", rs);
        ComboBox25 = combo(o, "ComboBox25", {QStringLiteral("ABC"), QStringLiteral("A-C"), QStringLiteral("???")});
        Edit26 = edit(o, "Edit26", 40);
        ComboBox34 = combo(o, "ComboBox34",
                           {QStringLiteral("???"), QStringLiteral("---"), QStringLiteral("basket"), QStringLiteral("belt")});
        row(og, 0, Label45, ComboBox22);
        row(og, 0, Label46, ComboBox23, 2);
        row(og, 1, Label47, Edit23);
        row(og, 1, Label48, Edit24, 2);
        auto* times = new QWidget(o);
        auto* th = new QHBoxLayout(times);
        th->setContentsMargins(0, 0, 0, 0);
        th->addWidget(DateTimePicker1);
        th->addWidget(DateTimePicker2);
        th->addStretch();
        og->addWidget(Label49, 2, 0);
        og->addWidget(times, 2, 1, 1, 3);
        row(og, 3, Label50, Edit31);
        row(og, 3, Label52, Edit25, 2);
        row(og, 4, Label51, ComboBox27);
        row(og, 4, Label53, ComboBox24, 2);
        // Signal rows "S: " and "B: ".
        auto* sig = new QWidget(o);
        auto* sgl = new QGridLayout(sig);
        sgl->setContentsMargins(0, 0, 0, 0);
        sgl->setHorizontalSpacing(2);
        sgl->setVerticalSpacing(0);
        sgl->addWidget(new QLabel(QStringLiteral("S: ")), 0, 0);
        sgl->addWidget(new QLabel(QStringLiteral("B: ")), 1, 0);
        // Position i is the bit in saugrs and blasrs, and the letter follows it. The object names
        // do not: StationS runs from CheckBox1 up to CheckBox8, StationB from CheckBox16 down to
        // CheckBox9. Code that needs the bit has to go by the arrays, not by the names.
        for (int i = 0; i < 8; ++i) {
            StationS[i] = check(sig, qPrintable(QStringLiteral("CheckBox%1").arg(1 + i)), QString(QChar(u'A' + i)));
            StationB[i] = check(sig, qPrintable(QStringLiteral("CheckBox%1").arg(16 - i)), QString(QChar(u'A' + i)));
            sgl->addWidget(StationS[i], 0, 1 + i);
            sgl->addWidget(StationB[i], 1, 1 + i);
        }
        og->addWidget(Label54, 5, 0);
        og->addWidget(sig, 5, 1, 1, 3);
        row(og, 6, Label56, ComboBox25);
        row(og, 6, Label57, Edit26, 2);
        row(og, 7, Label75, ComboBox34);
        // The motor panel.
        Panel1 = named(new QFrame(o), "Panel1");
        Panel1->setFrameShape(QFrame::StyledPanel);
        auto* pg = grid(Panel1);
        Label55 = label(Panel1, "Label55");
        Label59 = label(Panel1, "Label59");
        Label60 = label(Panel1, "Label60");
        Label61 = label(Panel1, "Label61");
        Label62 = label(Panel1, "Label62");
        // This list chooses which of the eight motors the panel shows; the other fields of the
        // panel follow it through showmotor.
        QStringList mots;
        for (int m = 0; m < 8; ++m) mots << QStringLiteral("Mot %1").arg(m);
        ComboBox28 = combo(Panel1, "ComboBox28", mots);
        ComboBox28->setCurrentIndex(0);
        ComboBox26 = combo(Panel1, "ComboBox26",
                           {QStringLiteral("F-Norm"), QStringLiteral("F-Delay"), QStringLiteral("F-Step"),
                            QStringLiteral("S-Delay"), QStringLiteral("S-Step"), QStringLiteral("???")});
        Edit28 = edit(Panel1, "Edit28", 40);
        Edit27 = edit(Panel1, "Edit27", 40);
        Edit29 = edit(Panel1, "Edit29", 40);
        row(pg, 0, Label55, ComboBox28);
        row(pg, 0, Label59, ComboBox26, 2);
        row(pg, 1, Label61, Edit28, 0, QStringLiteral("ds"));
        row(pg, 1, Label60, Edit27, 2, QStringLiteral("%"));
        row(pg, 2, Label62, Edit29, 0, QStringLiteral("%"));
        og->addWidget(Panel1, 8, 0, 1, 4);
        og->setRowStretch(9, 1);
    }
    // Buffer stations.
    {
        QWidget* b = TabSheet13;
        auto* bg = grid(b);
        Label90 = label(b, "Label90");
        bg->addWidget(Label90, 0, 0, 1, 6);
        // Six boxes for the bits 0, 1, 2, 3, 5 and 6 of equiped, in that order; showdevice and
        // CheckBox39Click carry the same bit table. The caption " 0 " occurs twice, so the
        // position tells the boxes apart.
        const char* names[] = {"CheckBox39", "CheckBox40", "CheckBox41", "CheckBox42", "CheckBox43", "CheckBox44"};
        const char* caps[] = {" 0 ", "1a", "1b", " 2 ", " 0 ", " 1 "};
        QCheckBox** boxes[] = {&CheckBox39, &CheckBox40, &CheckBox41, &CheckBox42, &CheckBox43, &CheckBox44};
        for (int i = 0; i < 6; ++i) {
            bg->addWidget(new QLabel(QLatin1String(caps[i])), 1, i, Qt::AlignHCenter);
            *boxes[i] = check(b, names[i]);
            bg->addWidget(*boxes[i], 2, i, Qt::AlignHCenter);
        }
        Label98 = label(b, "Label98");
        Edit39 = edit(b, "Edit39", 50);
        bg->addWidget(Label98, 3, 0, 1, 3);
        bg->addWidget(Edit39, 3, 3, 1, 2);
        bg->setRowStretch(4, 1);
        bg->setColumnStretch(6, 1);
    }
    // Transfer.
    {
        QWidget* x = TabSheet14;
        auto* xg = grid(x);
        Label89 = label(x, "Label89");
        Label97 = label(x, "Label97");
        Edit37 = edit(x, "Edit37", 50);
        Edit38 = edit(x, "Edit38", 50);
        row(xg, 0, Label89, Edit37);
        row(xg, 1, Label97, Edit38);
        xg->setRowStretch(2, 1);
        xg->setColumnStretch(2, 1);
    }
}

// Several fields here are second views of station fields: Edit8 of Edit4, ComboBox3 of ComboBox2,
// Edit5 and Edit48 of Edit6 and Edit9. Both views of a value share one handler.
void TPropMask::builddiverter() {
    QWidget* t = TabSheet4;
    auto* g = grid(t);
    Label12 = label(t, "Label12");
    Label9 = label(t, "Label9");
    Label4 = label(t, "Label4");
    Label66 = label(t, "Label66");
    Label67 = label(t, "Label67");
    Label68 = label(t, "Label68");
    Edit8 = edit(t, "Edit8", 90);
    Edit8->setReadOnly(true);
    Edit8->setCursor(Qt::PointingHandCursor);
    Edit8->installEventFilter(this);
    ComboBox3 = combo(t, "ComboBox3", numbers(0, 15));
    Edit5 = edit(t, "Edit5", 50);
    Edit48 = edit(t, "Edit48", 50);
    auto* dist = new QWidget(t);
    auto* dh = new QHBoxLayout(dist);
    dh->setContentsMargins(0, 0, 0, 0);
    dh->addWidget(Edit5);
    dh->addWidget(new QLabel(QStringLiteral("sec")));
    dh->addWidget(Edit48);
    dh->addWidget(new QLabel(QStringLiteral("m")));
    dh->addStretch();
    ComboBox29 = combo(t, "ComboBox29", {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("----")});
    Edit32 = edit(t, "Edit32", 40);
    row(g, 0, Label12, Edit8);
    row(g, 1, Label9, ComboBox3);
    g->addWidget(Label4, 2, 0);
    g->addWidget(dist, 2, 1);
    row(g, 3, Label66, ComboBox29);
    row(g, 4, Label67, Edit32);
    auto* sig = new QWidget(t);
    auto* sgl = new QGridLayout(sig);
    sgl->setContentsMargins(0, 0, 0, 0);
    sgl->setHorizontalSpacing(2);
    sgl->addWidget(new QLabel(QStringLiteral("S: ")), 0, 0);
    sgl->addWidget(new QLabel(QStringLiteral("B: ")), 1, 0);
    for (int i = 0; i < 8; ++i) {
        // In both rows these names run upwards, CheckBox17 to CheckBox24 and CheckBox25 to
        // CheckBox32. The buffer of qPrintable lives until the end of the statement, which is long
        // enough because the object keeps its own copy of the name.
        DiverterS[i] = check(sig, qPrintable(QStringLiteral("CheckBox%1").arg(17 + i)), QString(QChar(u'A' + i)));
        DiverterB[i] = check(sig, qPrintable(QStringLiteral("CheckBox%1").arg(25 + i)), QString(QChar(u'A' + i)));
        sgl->addWidget(DiverterS[i], 0, 1 + i);
        sgl->addWidget(DiverterB[i], 1, 1 + i);
    }
    g->addWidget(Label68, 5, 0);
    g->addWidget(sig, 5, 1, 1, 2);
    g->setRowStretch(6, 1);
    g->setColumnStretch(2, 1);
}

// Besides creating the controls, this installs the event filter on the page, the group boxes, the
// step box and the coordinate edits. Through it the mouse position decides which coordinate the
// wheel changes.
void TPropMask::buildgraphics() {
    QWidget* t = TabSheet20;
    t->installEventFilter(this);
    t->setFocusPolicy(Qt::ClickFocus);
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(3);

    auto* first = new QHBoxLayout;
    CheckBox64 = check(t, "CheckBox64");
    LabeledEdit23 = labeled(t, "LabeledEdit23", 110);
    LabeledEdit23->Edit->setReadOnly(true);
    LabeledEdit23->Edit->setCursor(Qt::PointingHandCursor);
    LabeledEdit23->Edit->installEventFilter(this);
    Label123 = label(t, "Label123");
    ComboBox73 = combo(t, "ComboBox73", numbers(1, 10));
    // Editable, so that a step can be typed. connectall depends on it, since a box that is not
    // editable has no lineEdit().
    ComboBox73->setEditable(true);
    ComboBox73->setMinimumContentsLength(4);
    ComboBox73->setMinimumWidth(60);
    ComboBox73->installEventFilter(this);
    first->addWidget(CheckBox64);
    first->addWidget(LabeledEdit23);
    first->addStretch();
    first->addWidget(Label123);
    first->addWidget(ComboBox73);
    v->addLayout(first);

    // Coordinate groups: three edits with their arrows and axis labels, in a row of their own.
    auto coordrow = [this](QGroupBox* box, QLineEdit** const e[3], const char* const names[3],
                           const char* const labels[3], int firstUpDown, int min, int max, int inc) {
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 0);
        // An axis letter, an edit and its arrows for X, Y and Z. Mouse tracking makes an edit
        // report moves without a pressed button, which eventFilter uses to give the focus to the
        // edit under the mouse.
        for (int i = 0; i < 3; ++i) {
            h->addWidget(label(box, labels[i], QString(QChar(u'X' + i))));
            *e[i] = edit(box, names[i], 52);
            (*e[i])->installEventFilter(this);
            (*e[i])->setMouseTracking(true);
            h->addWidget(*e[i]);
            UpDown* u = new UpDown(box, *e[i], min, max, inc);
            u->setObjectName(QStringLiteral("UpDown%1").arg(firstUpDown + i + 1));
            // Four calls fill the twelve places, three at a time: from 0 the position, from 3 the
            // rotation, from 6 the waypoint, from 9 the other coordinates. connectall gets the
            // group back as i / 3. The object names count from 1, so place 6 is UpDown7.
            UpDowns[firstUpDown + i] = u;
            h->addWidget(u);
        }
        h->addStretch();
        return h;
    };
    GroupBox11 = named(new QGroupBox(t), "GroupBox11");
    GroupBox12 = named(new QGroupBox(t), "GroupBox12");
    for (QGroupBox* b : {GroupBox11, GroupBox12}) b->installEventFilter(this);
    {
        QLineEdit** const e[] = {&Edit30, &Edit34, &Edit35};
        const char* const names[] = {"Edit30", "Edit34", "Edit35"};
        const char* const labels[] = {"Label72", "Label120", "Label130"};
        auto* h = coordrow(GroupBox11, e, names, labels, 0, -1000, 1000, 1);
        h->setContentsMargins(4, 2, 4, 2);
        GroupBox11->setLayout(h);
    }
    {
        QLineEdit** const e[] = {&Edit36, &Edit40, &Edit41};
        const char* const names[] = {"Edit36", "Edit40", "Edit41"};
        const char* const labels[] = {"Label127", "Label128", "Label129"};
        // Rotations go from -90 to 360 in steps of 90. These three arrows keep that increment
        // whatever step is chosen in ComboBox73.
        auto* h = coordrow(GroupBox12, e, names, labels, 3, -90, 360, 90);
        h->setContentsMargins(4, 2, 4, 2);
        GroupBox12->setLayout(h);
    }
    auto* pr = new QHBoxLayout;
    pr->addWidget(GroupBox11);
    pr->addWidget(GroupBox12);
    v->addLayout(pr);

    auto makegrid = [](QWidget* parent, const char* name, int cols, int width) {
        auto* g = named(new ui::Grid(parent), name);
        g->setColCount(cols);
        g->setRowCount(4);
        g->setFixedRows(1);
        g->setFixedCols(1);
        g->setDefaultRowHeight(18);
        g->setDefaultColWidth(width);
        g->setSelectionKind(ui::Grid::Selection::Cell);
        g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With the scroll bars off, the four rows have to fit at once: 4 * 18 + 4 gives 76 pixels.
        g->setFixedHeight(4 * 18 + 4);
        g->setMouseTracking(true);
        return g;
    };
    GroupBox13 = named(new QGroupBox(t), "GroupBox13");
    GroupBox13->installEventFilter(this);
    {
        auto* gv = new QVBoxLayout(GroupBox13);
        gv->setContentsMargins(4, 2, 4, 2);
        gv->setSpacing(2);
        // Column 0 names the axes, columns 1 to 16 are the waypoints 0 to 15. Dragging a column
        // changes the order of the waypoints; AdvStringGrid1ColumnMoved then reads the new order
        // back into the record.
        AdvStringGrid1 = makegrid(GroupBox13, "AdvStringGrid1", 17, 28);
        AdvStringGrid1->setColumnMoving(true);
        gv->addWidget(AdvStringGrid1);
        QLineEdit** const e[] = {&Edit42, &Edit43, &Edit44};
        const char* const names[] = {"Edit42", "Edit43", "Edit44"};
        const char* const labels[] = {"Label131", "Label132", "Label133"};
        gv->addLayout(coordrow(GroupBox13, e, names, labels, 6, -1000, 1000, 1));
    }
    v->addWidget(GroupBox13);
    GroupBox14 = named(new QGroupBox(t), "GroupBox14");
    GroupBox14->installEventFilter(this);
    {
        auto* gv = new QVBoxLayout(GroupBox14);
        gv->setContentsMargins(4, 2, 4, 2);
        gv->setSpacing(2);
        // Eleven value columns beside the axis names; otherentry tells which three numbers of the
        // record stand behind a column.
        AdvStringGrid2 = makegrid(GroupBox14, "AdvStringGrid2", 12, 40);
        gv->addWidget(AdvStringGrid2);
        QLineEdit** const e[] = {&Edit45, &Edit46, &Edit47};
        const char* const names[] = {"Edit45", "Edit46", "Edit47"};
        const char* const labels[] = {"Label71", "Label126", "Label134"};
        gv->addLayout(coordrow(GroupBox14, e, names, labels, 9, -1000, 1000, 1));
    }
    v->addWidget(GroupBox14);

    auto* sig = new QHBoxLayout;
    Label82 = label(t, "Label82");
    sig->addWidget(Label82);
    // The numbers in the object names, which follow no order: the index i, not the name, is the
    // bit in gfxrs. Signals[1], for instance, is called CheckBox38.
    const int signalnames[] = {45, 38, 46, 47, 48, 65, 66, 67};
    for (int i = 0; i < 8; ++i) {
        Signals[i] = check(t, qPrintable(QStringLiteral("CheckBox%1").arg(signalnames[i])), QString(QChar(u'A' + i)));
        sig->addWidget(Signals[i]);
    }
    sig->addStretch();
    v->addLayout(sig);

    auto* bottom = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    LabeledEdit3 = labeled(t, "LabeledEdit3", 200);
    CheckBox70 = check(t, "CheckBox70");
    Button2 = named(new QPushButton(t), "Button2");
    Button2->setAutoDefault(false);
    CheckBox68 = check(t, "CheckBox68");
    left->addWidget(LabeledEdit3);
    left->addWidget(CheckBox70);
    left->addWidget(Button2);
    left->addWidget(CheckBox68);
    left->addStretch();
    bottom->addLayout(left);
    Image1 = named(new QLabel(t), "Image1");
    // A picture is fitted to the fixed 160 x 100 label whatever its own proportions.
    Image1->setScaledContents(true);
    Image1->setFixedSize(160, 100);
    Image1->setFrameShape(QFrame::Box);
    Image1->hide();
    bottom->addWidget(Image1, 0, Qt::AlignTop);
    bottom->addStretch();
    v->addLayout(bottom, 1);
}

// The storing handlers hang on signals that come from the user (activated, clicked, textEdited),
// not on those that code causes too, such as currentIndexChanged or textChanged. That is why
// shownode can fill the controls without storing what it shows. In return, code that changes a
// control has to change the record itself, as Button2Click does with useBMP.
void TPropMask::connectall() {
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    // currentChanged also fires when code turns the page. m_changingtab marks those turns and
    // keeps PageControl1Change out of them.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        if (!m_changingtab) PageControl1Change();
    });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    for (QCheckBox* c : {CheckBox49, CheckBox50, CheckBox51, CheckBox52})
        connect(c, &QCheckBox::clicked, this, [this, c] { CheckBox50Click(c); });
    connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Change(); });
    for (QComboBox* c : {ComboBox2, ComboBox3})
        connect(c, &QComboBox::activated, this, [this, c](int) { ComboBox2Change(c); });
    for (QLineEdit* e : {Edit6, Edit9, Edit5, Edit48})
        connect(e, &QLineEdit::textEdited, this, [this, e] { Edit6Change(e); });
    connect(ComboBox6, &QComboBox::activated, this, [this](int) { ComboBox6Change(); });
    connect(ComboBox34, &QComboBox::activated, this, [this](int) { ComboBox34Change(); });
    for (QCheckBox* c : {CheckBox39, CheckBox40, CheckBox41, CheckBox42, CheckBox43, CheckBox44})
        connect(c, &QCheckBox::clicked, this, [this] { CheckBox39Click(); });
    connect(Edit39, &QLineEdit::textEdited, this, [this] { Edit39Change(); });
    connect(ComboBox28, &QComboBox::activated, this, [this](int) { ComboBox28Change(); });

    // Graphics: typing stores at once; leaving the edit (or Enter) shows what was stored.
    for (QLineEdit* e : {Edit30, Edit34, Edit35}) {
        connect(e, &QLineEdit::textEdited, this, [this] { Edit30Change(); });
        connect(e, &QLineEdit::editingFinished, this, [this] { Edit30Change(); });
    }
    for (QLineEdit* e : {Edit36, Edit40, Edit41}) {
        connect(e, &QLineEdit::textEdited, this, [this] {
            // A rotation is rounded only once typed: "1" on the way to "180" must stay.
            m_finishing = false;
            Edit36Change();
            m_finishing = true;
        });
        // On leaving the edit m_finishing is true again, so the rounded rotation replaces what was
        // typed.
        connect(e, &QLineEdit::editingFinished, this, [this] { Edit36Change(); });
    }
    for (QLineEdit* e : {Edit42, Edit43, Edit44}) {
        connect(e, &QLineEdit::textEdited, this, [this] { Edit42Change(); });
        connect(e, &QLineEdit::editingFinished, this, [this] { Edit42Change(); });
    }
    for (QLineEdit* e : {Edit45, Edit46, Edit47}) {
        connect(e, &QLineEdit::textEdited, this, [this] { Edit45Change(); });
        connect(e, &QLineEdit::editingFinished, this, [this] { Edit45Change(); });
    }
    for (int i = 0; i < 12; ++i) {
        auto group = i / 3;
        // The arrow has already put its number into the edit; the handler of the group then reads
        // and stores it. For i = 7 the group is 2, so Edit42Change runs for the waypoint.
        UpDowns[i]->changed = [this, group] {
            if (group == 0) Edit30Change();
            else if (group == 1) Edit36Change();
            else if (group == 2) Edit42Change();
            else Edit45Change();
        };
    }
    connect(CheckBox64, &QCheckBox::clicked, this, [this] { CheckBox64Click(); });
    for (int i = 0; i < 8; ++i) connect(Signals[i], &QCheckBox::clicked, this, [this, i] { CheckBox45Click(i); });
    connect(CheckBox68, &QCheckBox::clicked, this, [this] { CheckBox68Click(); });
    connect(CheckBox70, &QCheckBox::clicked, this, [this] { CheckBox70Click(); });
    connect(LabeledEdit3->Edit, &QLineEdit::textEdited, this, [this] { LabeledEdit3Change(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ComboBox73, &QComboBox::activated, this, [this](int) { ComboBox73Change(); });
    connect(ComboBox73->lineEdit(), &QLineEdit::textEdited, this, [this] {
        m_finishing = false;
        ComboBox73Change();
        m_finishing = true;
    });
    connect(ComboBox73->lineEdit(), &QLineEdit::editingFinished, this, [this] { ComboBox73Change(); });
    connect(AdvStringGrid1, &ui::Grid::clickCell, this, [this](int c, int r) { AdvStringGrid1ClickCell(c, r); });
    connect(AdvStringGrid1, &ui::Grid::columnMoved, this, [this](int f, int t) { AdvStringGrid1ColumnMoved(f, t); });
    connect(AdvStringGrid2, &ui::Grid::clickCell, this, [this](int c, int r) { AdvStringGrid2ClickCell(c, r); });
    // A move over a grid counts like a click on the cell last chosen there, so the wheel goes on
    // working with the mouse over the grid.
    connect(AdvStringGrid1, &ui::Grid::gridMouseMove, this, [this](QPoint, Qt::MouseButtons) { AdvStringGrid1MouseMove(); });
    connect(AdvStringGrid2, &ui::Grid::gridMouseMove, this, [this](QPoint, Qt::MouseButtons) { AdvStringGrid2MouseMove(); });
}

// --- events ---

bool TPropMask::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A press on one of the read-only fields opens its prompt and is swallowed, so the field
    // itself does not handle it as well. Edit4 and Edit8 show the same predecessor and share a
    // handler. Presses on other watched controls pass on.
    if (type == QEvent::MouseButtonPress) {
        if (watched == Edit1) Edit1Click();
        else if (watched == Edit2) Edit2Click();
        else if (watched == Edit3) Edit3Click();
        else if (watched == Edit4 || watched == Edit8) Edit4Click();
        else if (watched == LabeledEdit23->Edit) LabeledEdit23Click();
        else return QWidget::eventFilter(watched, event);
        return true;
    }
    QLineEdit* const coords[] = {Edit30, Edit34, Edit35, Edit36, Edit40, Edit41,
                                 Edit42, Edit43, Edit44, Edit45, Edit46, Edit47};
    // Null for watched controls that are not line edits, such as the page and the group boxes;
    // coord is false for them.
    auto* asEdit = qobject_cast<QLineEdit*>(watched);
    const bool coord = asEdit && std::find(std::begin(coords), std::end(coords), asEdit) != std::end(coords);
    if (type == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(event);
        // The wheel acts on the edit in m_focus, not on the control under the mouse. If there is
        // none, the event goes on, and ComboBox73, for example, still turns through its entries.
        if (FormMouseWheel(w->angleDelta().y())) return true;
        return QWidget::eventFilter(watched, event);
    }
    if (coord && (type == QEvent::Enter || type == QEvent::MouseMove)) {
        // Moves arrive in a stream; the comparison gives the focus once and not again at each of
        // them.
        if (m_focus != asEdit) Edit30MouseMove(asEdit);
    } else if (coord && type == QEvent::FocusIn) {
        // Reaching an edit with the keyboard or a click also makes it the wheel's target.
        m_focus = asEdit;
    } else if (type == QEvent::Enter) {
        // Entering the step box, the page or a group box ends the wheel's hold on a coordinate.
        if (watched == ComboBox73) ComboBox73MouseEnter();
        else if (watched == TabSheet20 || watched == GroupBox11 || watched == GroupBox12 || watched == GroupBox13 ||
                 watched == GroupBox14)
            TabSheet20MouseEnter();
    }
    return QWidget::eventFilter(watched, event);
}

// Reached by wheel turns that no child has accepted. Without a coordinate in m_focus they go on to
// the base class.
void TPropMask::wheelEvent(QWheelEvent* event) {
    if (FormMouseWheel(event->angleDelta().y()))
        event->accept();
    else
        QWidget::wheelEvent(event);
}

// This can run more than once before the queued FormActivate comes. The flag is cleared there, and
// the check at its start makes a second queued call do nothing.
void TPropMask::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_firstactivation) firstshow();
    FormShow();
    // The activation follows the show once the caller is done: the tree editor shows the sheet
    // while it loads, and the first display is to open on the Graphics tab whatever it loaded.
    if (m_firstactivation) QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TPropMask::closeEvent(QCloseEvent* event) {
    bool can = true;
    // Saves the placement, writes the graphics back and stops the regular tick before the window
    // goes.
    FormCloseQuery(can);
    if (can)
        event->accept();
    else
        event->ignore();
}

// --- life cycle ---

void TPropMask::FormShow() {
    // Comes before the node is shown, because rebuilding the lists loses what was selected in
    // them.
    settexts();
    // The model's record: it may have changed while the sheet was closed.
    if (m_copy.inuse && alive())
        shownode(DevEd->getdevice(m_copy.entry));
    else if (m_copy.inuse && !DevEd)
        shownode(m_copy);
    // Runs while the sheet is open; FormCloseQuery stops it.
    Timer1.start();
}

// Does its work once, after the first show: it restores the saved placement, sets the starting
// state of the graphics page and labels the grids. Later calls return at the flag.
void TPropMask::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    TQZ3xBasic().restoreform(this);
    m_step = 1;
    m_wpcol = m_wprow = 1;
    m_otcol = m_otrow = 1;
    m_waypoint = 0;
    m_graphicstab = false;
    m_editlink = false;
    for (ui::Grid* g : {AdvStringGrid1, AdvStringGrid2}) {
        // One colour for each axis row, in the byte order of rgbof: 255 is red for X, 65280 green
        // for Y, and 16732240 (0xFF5050) a light blue for Z.
        g->setRowColors(1, rgbof(255), rgbof(255));
        g->setRowColors(2, rgbof(65280), rgbof(65280));
        g->setRowColors(3, rgbof(16732240), rgbof(16732240));
        g->setCell(0, 1, QStringLiteral("X"));
        g->setCell(0, 2, QStringLiteral("Y"));
        g->setCell(0, 3, QStringLiteral("Z"));
    }
    for (int c = 1; c <= 16; ++c) AdvStringGrid1->setCell(c, 0, QString::number(c - 1));
    for (int c = 1; c <= 11; ++c) AdvStringGrid2->setCell(c, 0, tx(340 + c));
    // With the flag set PageControl1Change does not run and m_graphicstab stays false: opening on
    // Graphics does not count as the user's choice, and the next station, zone or diverter shown
    // turns to its own tab.
    m_changingtab = true;
    PageControl1->setCurrentIndex(TabGraphics);
    m_changingtab = false;
}

void TPropMask::firstshow() {
    // No place of its own yet: beside the tree editor, not over the rows it shows, and in front of
    // it as at every later showing.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // Without a visible owner there is nothing to stand beside or in front of.
    if (!owner || !owner->isVisible()) return;
    const QString ini = TQZ3xBasic().inifilename();
    // A "Top" entry under the form's name means that a placement was saved, and FormActivate
    // restores it. The sheet is placed here just when that entry is missing.
    if (!ini.isEmpty() && !IniFile(ini).valueExists(objectName(), QStringLiteral("Top"))) ui::placeBeside(this, owner);
    // Queued, so that the raise comes after the show in progress.
    QMetaObject::invokeMethod(this, [this] { ui::raiseWindow(this); }, Qt::QueuedConnection);
}

void TPropMask::FormCloseQuery(bool& canClose) {
    TQZ3xBasic().saveform(this);
    // The 3D parameters reach the model only by the tick: one last write-back, so an edit made
    // just before closing is kept.
    if (m_copy.inuse && alive()) writetick();
    // Stopped after the last write-back. FormShow starts the timer again, and Timer2Timer looks at
    // isVisible() so as not to start it for a closed sheet.
    Timer1.stop();
    canClose = true;
}

void TPropMask::FormKeyDown(int& key) {
    // Escape closes the tree editor as well as the sheet; other keys are left as they are.
    if (key != Qt::Key_Escape) return;
    key = 0;
    if (DevEd) DevEd->close();
    close();
}

// The user can choose between the node's own tab and Graphics; a click on another tab turns back
// to m_nodetab. CC and NC nodes stay on their own tab even after a click on Graphics, yet
// m_graphicstab remembers the wish, so the next zone, station or diverter opens on Graphics.
void TPropMask::PageControl1Change() {
    const int idx = PageControl1->currentIndex();
    m_changingtab = true;
    if (idx == TabGraphics) {
        m_graphicstab = true;
        if (m_nodetab == TabCC || m_nodetab == TabNC) PageControl1->setCurrentIndex(m_nodetab);
    } else {
        PageControl1->setCurrentIndex(m_nodetab);
        m_graphicstab = false;
    }
    m_changingtab = false;
}

// Runs at each show, so a language changed since the last one is picked up. It replaces the
// captions and rebuilds the translated lists, whose selections are lost; FormShow shows the node
// again afterwards.
void TPropMask::settexts() {
    setWindowTitle(tx(320));
    Label1->setText(tx(321));
    Label2->setText(tx(322));
    Label3->setText(tx(323));
    Label5->setText(tx(324));
    PageControl1->setTabText(TabCC, tx(325));
    PageControl1->setTabText(TabZone, tx(326));
    PageControl1->setTabText(TabStation, tx(327));
    PageControl1->setTabText(TabDiverter, tx(569));
    PageControl1->setTabText(TabNC, tx(329));
    PageControl1->setTabText(TabGraphics, tx(330));

    // CC tab.
    GroupBox3->setTitle(tx(360));
    GroupBox5->setTitle(tx(361));
    GroupBox6->setTitle(tx(362));
    GroupBox7->setTitle(tx(363));
    GroupBox8->setTitle(tx(364));
    Label84->setText(tx(365));
    Label85->setText(tx(366));
    Label86->setText(tx(367));
    Label87->setText(tx(368));
    Label88->setText(tx(369));
    Label99->setText(tx(370));
    Label100->setText(tx(371));
    Label101->setText(tx(372));
    CheckBox49->setText(tx(373));
    CheckBox50->setText(tx(374));
    CheckBox51->setText(tx(375));
    CheckBox52->setText(tx(376));
    LabeledEdit5->EditLabel->setText(tx(377));
    Label102->setText(tx(378));
    Label103->setText(tx(379));
    Label104->setText(tx(380));
    CheckBox53->setText(tx(381));
    CheckBox54->setText(tx(382));
    Label83->setText(tx(396));
    // The position of a text matters, because showcc selects by index. ComboBox37 gets 620 to 628
    // at 0 to 8 and 580 at 9, and 9 is the index that showcc passes to capped() for statlang. A
    // text added in the middle would shift the meaning of those behind it.
    rebuild(ComboBox36, {620, 621, 622, 580});
    rebuildrange(ComboBox37, 620, 628, {580});
    rebuild(ComboBox43, {650, 651, 581});
    rebuild(ComboBox45, {650, 651, 581});
    rebuild(ComboBox48, {652, 653, 581});
    // Here text 581 stands first, so 654 to 657 take the indexes 1 to 4.
    rebuild(ComboBox49, {581, 654, 655, 656, 657});

    // Zone tab.
    Label118->setText(tx(383));
    LabeledEdit12->EditLabel->setText(tx(384));
    LabeledEdit13->EditLabel->setText(tx(385));
    LabeledEdit14->EditLabel->setText(tx(386));
    LabeledEdit15->EditLabel->setText(tx(387));
    LabeledEdit16->EditLabel->setText(tx(388));
    LabeledEdit17->EditLabel->setText(tx(389));
    LabeledEdit18->EditLabel->setText(tx(390));
    Label119->setText(tx(391));
    CheckBox61->setText(tx(392));
    CheckBox62->setText(tx(393));
    CheckBox63->setText(tx(394));
    CheckBox69->setText(tx(397));
    PageControl2->setTabText(0, tx(395) + QStringLiteral(" 1"));
    PageControl2->setTabText(1, tx(395) + QStringLiteral(" 2"));
    for (QLabel* l : {Label10, Label107}) l->setText(tx(500));
    for (QLabel* l : {Label105, Label108}) l->setText(tx(501));
    for (QLabel* l : {Label79, Label109}) l->setText(tx(502));
    for (QLabel* l : {Label80, Label110}) l->setText(tx(503));
    for (QLabel* l : {Label81, Label111}) l->setText(tx(504));
    for (LabeledEdit* l : {LabeledEdit1, LabeledEdit8}) l->EditLabel->setText(tx(505));
    for (LabeledEdit* l : {LabeledEdit6, LabeledEdit9}) l->EditLabel->setText(tx(506));
    for (LabeledEdit* l : {LabeledEdit2, LabeledEdit10}) l->EditLabel->setText(tx(507));
    for (LabeledEdit* l : {LabeledEdit7, LabeledEdit11}) l->EditLabel->setText(tx(508));
    for (QGroupBox* g : {GroupBox1, GroupBox9}) g->setTitle(tx(509));
    for (QLabel* l : {Label106, Label117}) l->setText(tx(510));
    GroupBox10->setTitle(tx(511));
    LabeledEdit19->EditLabel->setText(tx(512));
    LabeledEdit20->EditLabel->setText(tx(513));
    LabeledEdit21->EditLabel->setText(tx(514));
    CheckBox60->setText(tx(515));
    rebuild(ComboBox60, {660, 661, 662, 663, 581});
    // 665 to 670 take the indexes 0 to 5 and 581 takes 6; blowertypitem chooses the index for a
    // stored type.
    rebuildrange(ComboBox4, 665, 670, {581});
    rebuild(ComboBox32, {675, 676, 677, 581});

    // Station tab.
    for (QLabel* l : {Label6, Label12}) l->setText(tx(516));
    for (QLabel* l : {Label7, Label9}) l->setText(tx(517));
    for (QLabel* l : {Label8, Label4}) l->setText(tx(518));
    Label13->setText(tx(519));
    Label14->setText(tx(520));
    Label15->setText(tx(521));
    PageControl3->setTabText(0, tx(522));
    for (int i = 0; i < 3; ++i) PageControl4->setTabText(i, tx(523) + QStringLiteral(" %1").arg(i));
    for (QLabel* l : {Label16, Label122, Label125}) l->setText(tx(524));
    for (QLabel* l : {Label17, Label121, Label124}) l->setText(tx(525));
    Label19->setText(tx(526));
    Label20->setText(tx(527));
    for (int i = 0; i < 10; ++i) Label21_30[i]->setText(tx(528) + QStringLiteral(" %1").arg(i));
    Label31->setText(tx(529));
    PageControl3->setTabText(1, tx(530));
    Label32->setText(tx(531));
    Label33->setText(tx(532));
    Label34->setText(tx(533));
    Label35->setText(tx(534));
    Label36->setText(tx(535));
    Label37->setText(tx(536));
    Label38->setText(tx(537));
    Label39->setText(tx(538));
    PageControl3->setTabText(2, tx(545));
    Label40->setText(tx(539));
    Label41->setText(tx(540));
    Label42->setText(tx(541));
    Label43->setText(tx(542));
    Label44->setText(tx(543));
    LabeledEdit22->EditLabel->setText(tx(544));
    PageControl3->setTabText(3, tx(546));
    Label45->setText(tx(547));
    Label46->setText(tx(548));
    Label47->setText(tx(549));
    Label48->setText(tx(550));
    Label49->setText(tx(551));
    Label50->setText(tx(552));
    Label51->setText(tx(553));
    Label52->setText(tx(554));
    Label53->setText(tx(555));
    Label54->setText(tx(556));
    Label56->setText(tx(557));
    for (QLabel* l : {Label57, Label67}) l->setText(tx(558));
    Label55->setText(tx(559));
    Label59->setText(tx(560));
    Label60->setText(tx(561));
    Label61->setText(tx(562));
    Label62->setText(tx(563));
    // Put together from two entries of the type list, so the caption follows the type names.
    PageControl3->setTabText(4, typeitems()[33] + QStringLiteral(" / ") + typeitems()[34]);
    Label90->setText(tx(564));
    Label98->setText(tx(565));
    PageControl3->setTabText(5, tx(566));
    Label89->setText(tx(567));
    Label97->setText(tx(568));
    Label66->setText(tx(570));
    Label68->setText(tx(556));
    rebuild(ComboBox5, {680, 681, 581});
    rebuild(ComboBox6, {581, 682, 683, 684, 580});
    rebuildrange(ComboBox7, 685, 690, {581});
    for (QComboBox* c : {ComboBox8, ComboBox63, ComboBox66}) rebuildrange(c, 691, 707, {581});
    for (QComboBox* c : {ComboBox9, ComboBox62, ComboBox65}) rebuildrange(c, 710, 717, {580});
    ComboBox10->clear();
    // Texts 720 and 721 appear twice, with 0 and with 1 appended, at the indexes 1 to 4 between
    // 581 at 0 and 580 at 5. sendrfiditem turns the stored value into such an index.
    ComboBox10->addItems({tx(581), tx(720) + QStringLiteral(" 0"), tx(721) + QStringLiteral(" 0"),
                          tx(720) + QStringLiteral(" 1"), tx(721) + QStringLiteral(" 1"), tx(580)});
    rebuildrange(ComboBox15, 725, 728, {580});
    // Inserted after the range was built, which moves the others up by one: 725 to 728 end at 1 to
    // 4 and 580 at 5.
    ComboBox15->insertItem(0, tx(581));
    rebuild(ComboBox16, {581, 730, 731, 732, 580});
    rebuild(ComboBox17, {735, 736, 737, 580});
    rebuild(ComboBox14, {581, 720, 721, 580});
    for (QComboBox* c : {ComboBox18, ComboBox67, ComboBox70}) {
        rebuildrange(c, 740, 743, {580});
        // Leaves 581 at 0, 740 to 743 at 1 to 4 and 580 at 5, the index that showdevice passes to
        // capped() for sendsecmode.
        c->insertItem(0, tx(581));
    }
    for (QComboBox* c : {ComboBox19, ComboBox71, ComboBox72, ComboBox21}) rebuild(c, {581, 755, 756, 580});
    rebuildrange(ComboBox20, 745, 750, {580});
    // With 581 in front, 745 to 750 take 1 to 6 and 580 takes 7, matching the 7 in showdevice for
    // recsecmode.
    ComboBox20->insertItem(0, tx(581));

    // Graphics tab.
    for (QLabel* l : findChildren<QLabel*>()) {
        // The axis labels have no members, since coordrow creates them with just a name, and they
        // are found here by that name. A label renamed in buildgraphics would keep its
        // untranslated X, Y or Z.
        const QString n = l->objectName();
        if (n == QLatin1String("Label72") || n == QLatin1String("Label127") || n == QLatin1String("Label131") ||
            n == QLatin1String("Label71"))
            l->setText(tx(331));
        else if (n == QLatin1String("Label120") || n == QLatin1String("Label128") || n == QLatin1String("Label132") ||
                 n == QLatin1String("Label126"))
            l->setText(tx(332));
        else if (n == QLatin1String("Label130") || n == QLatin1String("Label129") || n == QLatin1String("Label133") ||
                 n == QLatin1String("Label134"))
            l->setText(tx(333));
    }
    Label123->setText(tx(334));
    CheckBox64->setText(tx(335));
    LabeledEdit23->EditLabel->setText(tx(336));
    GroupBox11->setTitle(tx(337));
    GroupBox12->setTitle(tx(338));
    GroupBox13->setTitle(tx(339));
    GroupBox14->setTitle(tx(340));
    // Columns 1 to 11 take the texts 341 to 351; column 0 with the axis letters is left alone.
    for (int c = 1; c <= 11; ++c) AdvStringGrid2->setCell(c, 0, tx(340 + c));
    Label82->setText(tx(352));
    LabeledEdit3->EditLabel->setText(tx(353));
    CheckBox70->setText(tx(354));
    Button2->setText(tx(356));
    CheckBox68->setText(tx(358));
}

// --- showing a node ---

std::uint16_t TPropMask::address() const { return m_copy.devnr; }

// Takes a node of the tree and shows a copy of it. A null pointer or a node not in use leaves the
// sheet on the node it has.
void TPropMask::shownode(qzdevice* node) {
    if (!node || !node->inuse) return;
    m_node = node;
    shownode(*node);
}

// Fills the whole sheet from one record. It works on a copy: later edits change m_copy, and
// store() writes it back. The order counts: showtype chooses the tab, the branch on the type then
// loads m_cc, m_zone or m_gfx, and showgfx and showfloorpic show what was loaded.
void TPropMask::shownode(const qzdevice& rec) {
    if (!rec.inuse) return;
    m_copy = rec;
    // The address and CC as the model has them, kept apart from m_copy. They identify the node for
    // alive() even after an edit has given the copy a new number.
    m_modeladdress = rec.devnr;
    m_modelcc = rec.cc;
    // A record with a negative entry has no slot in the table. Its address is shown as 0, and
    // alive() turns it down, so it is not stored.
    if (m_copy.entry < 0) m_copy.devnr = 0;
    const QString before = TQZ3xBasic::shortdevstring(m_copy.devbefore, 255, m_copy.fadr != 0);
    // The station and the diverter tab both get the predecessor, whichever of them is on show.
    Edit4->setText(before);
    Edit8->setText(before);
    Edit1->setText(QString::number(m_copy.cc));
    Edit2->setText(QString::number(zoneof(m_copy.devnr)));
    Edit3->setText(TQZ3xBasic::meddevstring(m_copy));
    filldistances();
    showtype(m_copy.typ);
    // Values above 15 share the index 16, which is "----" in ComboBox2 and lies past the end of
    // ComboBox3, so that box stays empty.
    select(ComboBox2, m_copy.dir > 15 ? 16 : m_copy.dir);
    select(ComboBox3, m_copy.dir > 15 ? 16 : m_copy.dir);
    if (DevEd) {
        // Type 3 is a CC, type 4 a zone, and the rest are shown as devices. A CC loads no graphics
        // record, so m_gfx keeps the one of the node before; writetick leaves type 3 out and does
        // not write it anywhere.
        if (m_copy.typ == 3) {
            m_cc = DevEd->getcc(m_copy.cc);
            showcc();
        } else if (m_copy.typ == 4) {
            m_zone = DevEd->getzone(zoneof(m_copy.devnr));
            showzone();
            // Graphics of a zone are indexed by the zone number, those of a device by its slot in
            // the table. writetick uses the same two indexes.
            m_gfx = DevEd->getgfx(4, zoneof(m_copy.devnr));
        } else {
            showdevice();
            m_gfx = DevEd->getgfx(m_copy.typ, m_copy.entry);
        }
    }
    showgfx(m_gfx);
    showfloorpic();
}

// Sets the type box and turns to the tab of the type. A type with a kind text is named by the
// placeholder, and typeboxenabled decides whether the box can be used; the others select their
// entry in the list.
void TPropMask::showtype(int type) {
    ComboBox1->setEnabled(true);
    ComboBox1->setCurrentIndex(-1);
    m_changingtab = true;
    const int tab = typetab(type);
    // A type without a tab leaves the page where it is.
    if (tab >= 0) PageControl1->setCurrentIndex(tab);
    const QString kind = type == 1 ? QStringLiteral("NC") : kindtext(type);
    if (!kind.isEmpty()) {
        ComboBox1->setPlaceholderText(kind);
        ComboBox1->setEnabled(typeboxenabled(type));
    } else {
        select(ComboBox1, typeindex(type));
    }
    // Taken before a possible turn to Graphics, so that PageControl1Change finds the node's own
    // tab here and can return to it.
    m_nodetab = PageControl1->currentIndex();
    if (m_graphicstab && (m_nodetab == TabZone || m_nodetab == TabStation || m_nodetab == TabDiverter))
        PageControl1->setCurrentIndex(TabGraphics);
    m_changingtab = false;
}

// Fills a box that refers to a device by its number and returns the slot found, or -1. `kind`
// limits the device byte: 0 accepts 1 to 249, 3 accepts 128 to 249, 1 and 2 accept 1 to 127, and 2
// also offers "CC" as its first entry. The search stays within the CC of the node shown.
int TPropMask::devreflist(QComboBox* box, int kind, int number) {
    box->clear();
    box->setPlaceholderText(QString());
    int found = -1;
    int named = -1;  // the match named in the box: one of the node's own zone where there is one
    if (DevEd) {
        for (int s = 1; s < 1024; ++s) {
            const qzdevice d = DevEd->getdevice(s);
            if (!d.inuse || d.cc != m_copy.cc) continue;
            const int n = devof(d.devnr);
            const bool ofkind = kind == 0 ? n >= 1 && n <= 249 : kind == 3 ? n >= 128 && n <= 249 : n >= 1 && n <= 127;
            if (!ofkind || n != number) continue;
            // Zones may repeat a device number. The last match is returned, while the box prefers
            // the node's own zone: with matches in slot 5 (zone 2), slot 9 (zone 3) and slot 12
            // (zone 4) and a node of zone 3, found ends at 12 and named at 9.
            found = s;
            if (named < 0 || zoneof(d.devnr) == zoneof(m_copy.devnr)) named = s;
        }
    }
    if (kind == 2) box->addItem(QStringLiteral("CC"));
    box->addItem(QStringLiteral("----"));
    // Nothing found selects "----", the last entry with or without "CC" in front.
    if (found < 0) {
        box->setCurrentIndex(box->count() - 1);
        return -1;
    }
    // No item stands for the device: the box names it.
    box->setCurrentIndex(-1);
    box->setPlaceholderText(TQZ3xBasic::meddevstring(DevEd->getdevice(named)));
    return found;
}

// Shows the CC record and leaves the page disabled, so its values can be read but not changed. The
// indexes given to select() have to match the lists made in buildcc and settexts.
void TPropMask::showcc() {
    TabSheet1->setEnabled(true);
    const ccdata& c = m_cc;
    select(ComboBox36, capped(c.menulang, 3, 3));
    select(ComboBox37, capped(c.statlang, 9, 9));
    select(ComboBox38, digitsitem(c.digits));
    select(ComboBox35, capped(c.feuerrs, 8, 8));
    select(ComboBox43, capped(c.feuerrx, 2, 2));
    select(ComboBox44, capped(c.alarmrs, 8, 8));
    select(ComboBox45, capped(c.alarmrx, 2, 2));
    devreflist(ComboBox46, 1, c.relaisdev);
    select(ComboBox47, capped(c.relaisaks, 7, 7));
    CheckBox50->setChecked(c.prtprot != 0);
    CheckBox49->setChecked(c.prtprot == 0);
    CheckBox51->setChecked(c.prtendlos != 0);
    CheckBox52->setChecked(c.prtendlos == 0);
    setdec(LabeledEdit5, c.prtzeilen);
    select(ComboBox48, capped(c.emptymode, 2, 2));
    select(ComboBox49, capped(c.masterccrs, 5, 0));
    select(ComboBox50, capped(c.powermax, 4, 0));
    CheckBox53->setChecked(c.historyon != 0);
    CheckBox54->setChecked(c.canlong != 0);
    devreflist(ComboBox33, 1, c.statbycc);
    TabSheet1->setEnabled(false);
}

// Shows the zone record and, like showcc, leaves the page disabled at the end.
void TPropMask::showzone() {
    TabSheet2->setEnabled(true);
    const qzZone& z = m_zone;
    devreflist(ComboBox59, 0, z.rootdev);
    // Segments are stored from 0 and shown from 1.
    setdec(LabeledEdit12, z.segnr + 1);
    LabeledEdit13->setText(desttext(z.lumpdest));
    LabeledEdit14->setText(desttext(z.glumpdest));
    LabeledEdit15->setText(desttext(z.fixdest1));
    LabeledEdit16->setText(desttext(z.fixdest2));
    setdec(LabeledEdit17, z.suchzeit);
    setdec(LabeledEdit18, z.rauszeit);
    select(ComboBox60, capped(z.fahrroutine, 4, 4));
    CheckBox61->setChecked(z.Aerror != 0);
    // Stored the other way round from Aerror and Perror: here 0 checks the box.
    CheckBox62->setChecked(z.Berror == 0);
    CheckBox63->setChecked(z.Perror != 0);
    select(ComboBox4, blowertypitem(z.blowertyp));
    const int found = devreflist(ComboBox51, 2, z.blowerdev);
    // 0 and 255 stand for the entries "CC" and "----", which devreflist puts at 0 and 1. Another
    // number without a device is shown as such: 7 with no device 7 in the CC leaves no entry
    // selected and the text A7. This has to follow devreflist, which selects "----" when it finds
    // nothing.
    if (z.blowerdev == 0) {
        select(ComboBox51, 0);
    } else if (z.blowerdev == 255) {
        select(ComboBox51, 1);
    } else if (found < 0) {
        ComboBox51->setCurrentIndex(-1);
        ComboBox51->setPlaceholderText(QStringLiteral("A") + QString::number(z.blowerdev));
    }
    select(ComboBox30, capped(z.blowerGU, 8, 8));
    select(ComboBox31, capped(z.blowerMZ, 10, 10));
    select(ComboBox32, capped(z.blowermotnr, 3, 3));
    setdec(LabeledEdit1, z.blowerauszeit);
    // Shown times ten: a stored 12 appears as 120.
    setdec(LabeledEdit6, z.blowernachlzeit * 10);
    // Stored in tenths: 65 appears as 6.5.
    LabeledEdit2->setText(QString::number(z.speed / 10.0));
    setdec(LabeledEdit7, z.frequenz);
    select(ComboBox52, capped(z.phasenwd, 8, 8));
    QCheckBox* const caps[] = {CheckBox33, CheckBox34, CheckBox35, CheckBox36, CheckBox37};
    bits(caps, 5, z.blowercap);
    setdec(LabeledEdit19, z.MCanz);
    setdec(LabeledEdit20, z.MCzeit);
    setdec(LabeledEdit21, z.MCmax);
    CheckBox60->setChecked(z.MCoverbook != 0);
    TabSheet2->setEnabled(false);
}

void TPropMask::filldistances() {
    // dist is kept in tenths of a second and shown in whole seconds, the rest cut off: 125 appears
    // as 12.
    for (QLineEdit* e : {Edit6, Edit5}) setdec(e, m_copy.dist / 10);
    // Read as a signed number, so a stored 65535 appears as -1.
    for (QLineEdit* e : {Edit9, Edit48}) setdec(e, std::int16_t(m_copy.meter));
}

// Shows the four bytes of the motor chosen in ComboBox28. They do not follow the order of the
// fields: byte 0 goes to Edit28, byte 1 selects the curve, byte 2 goes to Edit29 and byte 3 to
// Edit27. The clamp turns a box without selection into motor 0.
void TPropMask::showmotor() {
    const int m = std::clamp(ComboBox28->currentIndex(), 0, 7);
    const std::uint8_t* p = m_copy.motpar[m];
    select(ComboBox26, motorcurveitem(p[1]));
    setdec(Edit28, p[0]);
    setdec(Edit27, p[3]);
    setdec(Edit29, p[2]);
}

// Fills the station tab and, at the end, the diverter tab from the same record whatever the type,
// so neither keeps values of the node before. Helpers such as dialitem() and umlgrunditem() turn
// stored values into indexes of the lists that settexts builds.
void TPropMask::showdevice() {
    TabSheet6->setEnabled(true);
    TabSheet7->setEnabled(true);
    const qzdevice& d = m_copy;
    select(ComboBox5, capped(d.oben, 2, 2));
    select(ComboBox6, capped(d.traffic, 4, 4));
    select(ComboBox7, capped(d.userstate, 6, 6));
    QComboBox* const cmds[] = {ComboBox8, ComboBox63, ComboBox66};
    QComboBox* const dials[] = {ComboBox9, ComboBox62, ComboBox65};
    for (int i = 0; i < 3; ++i) {
        select(cmds[i], capped(d.sendcmd[i], 17, 17));
        select(dials[i], dialitem(d.dial[i]));
    }
    select(ComboBox10, sendrfiditem(d.sendrfid));
    for (int i = 0; i < 10; ++i) Edit10_19[i]->setText(desttext(d.kurzwahl[i]));
    select(ComboBox11, capped(d.defkurzwahl & 0xFF, 10, 10));
    QLineEdit* const delays[] = {Edit20, Edit7, Edit33};
    for (int i = 0; i < 3; ++i) setdec(delays[i], brakedelayms(d.RSBdelay[i]));
    devreflist(ComboBox12, 0, d.brakedev);
    QComboBox* const sw[] = {ComboBox13, ComboBox61, ComboBox64};
    for (int i = 0; i < 3; ++i) select(sw[i], capped(d.brakeswitch[i], 8, 8));
    select(ComboBox15, umlgrunditem(d.umlgrund));
    Edit21->setText(desttext(d.umldest));
    select(ComboBox16, aksitem(d.aks));
    select(ComboBox17, capped(d.kv, 3, 3));
    select(ComboBox14, capped(d.recrfid, 3, 3));
    QComboBox* const secmode[] = {ComboBox18, ComboBox67, ComboBox70};
    QComboBox* const secakt[] = {ComboBox19, ComboBox71, ComboBox72};
    for (int i = 0; i < 3; ++i) {
        select(secmode[i], capped(d.sendsecmode[i], 5, 5));
        select(secakt[i], capped(d.sendsecakt[i], 3, 3));
    }
    select(ComboBox20, capped(d.recsecmode, 7, 7));
    select(ComboBox21, capped(d.recsecakt, 3, 3));
    setdec(Edit22, d.gruppe);
    // Shown times ten: a stored 3 appears as 30.
    setdec(LabeledEdit22, d.returntime * 10);
    // 0 and 1 select "-" and "+"; another value leaves the box empty.
    select(ComboBox22, d.sendfast);
    select(ComboBox23, d.recfast);
    setdec(Edit23, d.sprio);
    setdec(Edit24, d.rprio);
    setdec(Edit31, std::int16_t(d.tbhsoll));
    devreflist(ComboBox27, 1, d.emptydev);
    setdec(Edit25, d.ventilation);
    select(ComboBox24, capped(d.wendedev, 9, 8));
    bits(StationS, 8, d.saugrs);
    bits(StationB, 8, d.blasrs);
    select(ComboBox25, capped(d.errorstrat, 3, 2));
    setdec(Edit26, d.NT);
    showmotor();
    if (m_copy.rectyp > 3) {
        // The one value that showing a node stores.
        m_copy.rectyp = 0;
        // store() checks that the node still exists, so showing a stale record changes nothing in
        // the model.
        store();
    }
    select(ComboBox34, m_copy.rectyp);
    QCheckBox* const equip[] = {CheckBox39, CheckBox40, CheckBox41, CheckBox42, CheckBox43, CheckBox44};
    // Bit 4 has no box, so the fifth and sixth box stand for the bits 5 and 6: a stored 33 checks
    // CheckBox39 and CheckBox43.
    const int equipbits[] = {0, 1, 2, 3, 5, 6};
    for (int i = 0; i < 6; ++i) equip[i]->setChecked((d.equiped >> equipbits[i]) & 1);
    setdec(Edit39, d.slots);
    setdec(Edit37, d.neighborzone);
    setdec(Edit38, d.neighbordev);
    // Diverter tab.
    select(ComboBox29, capped(d.homepos, 4, 3));
    setdec(Edit32, d.NT);
    bits(DiverterS, 8, d.saugrs);
    bits(DiverterB, 8, d.blasrs);
}

void TPropMask::setcoords(QLineEdit* const edits[3], const int values[3]) {
    for (int i = 0; i < 3; ++i) setdec(edits[i], values[i]);
}

// Shows the graphics record on its page. The record passed has to be m_gfx: the second grid is
// read through otherentry, which looks into m_gfx and not into g, so another record would give a
// mixture of both.
void TPropMask::showgfx(const gfxdata& g) {
    const auto bgr = std::uint32_t(g.gfxfarbe) & 0xFFFFFF;
    // Keeps the stored number in full, without the mask. writetick puts it into the record of a
    // zone, so a new colour has to pass through here before the next tick.
    m_fieldcolour = std::uint32_t(g.gfxfarbe);
    const QColor c = rgbof(bgr);
    // White text on dark fields and black on light ones, with the limit in the middle of the
    // lightness range of 0 to 255.
    LabeledEdit23->Edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; }")
                                           .arg(c.name(), c.lightness() < 128 ? QStringLiteral("white")
                                                                              : QStringLiteral("black")));
    LabeledEdit23->setText(colourname(std::uint32_t(g.gfxfarbe)));
    CheckBox64->setChecked(g.exist3d != 0);
    QLineEdit* const pos[] = {Edit30, Edit34, Edit35};
    const int posv[] = {g.pos3dx, g.pos3dy, g.pos3dz};
    setcoords(pos, posv);
    QLineEdit* const rot[] = {Edit36, Edit40, Edit41};
    const int rotv[] = {g.drehungx, g.drehungy, g.drehungz};
    setcoords(rot, rotv);
    AdvStringGrid1->beginUpdate();
    for (int i = 0; i < 16; ++i) {
        AdvStringGrid1->setCell(1 + i, 1, QString::number(g.wp[i].x));
        AdvStringGrid1->setCell(1 + i, 2, QString::number(g.wp[i].y));
        AdvStringGrid1->setCell(1 + i, 3, QString::number(g.wp[i].z));
    }
    AdvStringGrid1->endUpdate();
    // The edits stay with the waypoint chosen last, also when another node is shown; the clamp
    // keeps the index inside the 16 waypoints.
    const int w = std::clamp(m_waypoint, 0, 15);
    QLineEdit* const wp[] = {Edit42, Edit43, Edit44};
    const int wpv[] = {g.wp[w].x, g.wp[w].y, g.wp[w].z};
    setcoords(wp, wpv);
    AdvStringGrid2->beginUpdate();
    for (int col = 1; col <= 11; ++col) {
        // Points to x, y and z in a row, and is not null for the columns 1 to 11.
        const int* e = otherentry(col);
        for (int a = 0; a < 3; ++a) AdvStringGrid2->setCell(col, 1 + a, QString::number(e[a]));
    }
    AdvStringGrid2->endUpdate();
    for (int i = 0; i < 8; ++i) Signals[i]->setChecked((g.gfxrs >> i) & 1);
    CheckBox68->setChecked(g.useBMP != 0);
    // A name of the full 32 characters has no closing zero, so the length comes from a search that
    // ends with the array.
    LabeledEdit3->setText(QString(reinterpret_cast<const QChar*>(g.gfxname), std::find(g.gfxname, g.gfxname + 32, u'\0') - g.gfxname));
    CheckBox70->setChecked(g.useName != 0);
}

// Shows the floor picture, which belongs to nodes of type 0. It runs after showgfx because it has
// the last word on CheckBox68: without a picture the box is cleared, whatever the record says. The
// record itself stays as it is, since setChecked does not run CheckBox68Click.
void TPropMask::showfloorpic() {
    if (m_copy.typ != 0) {
        Image1->hide();
        CheckBox68->setChecked(false);
        CheckBox68->setEnabled(false);
        return;
    }
    CheckBox68->setEnabled(true);
    QImage img;
    // The low byte of the address is the picture's number; Button2Click saves under the same one.
    if (QZFE && QZFE->loadfloorpic(img, std::uint8_t(devof(m_copy.devnr)))) {
        picture = img;
        Image1->setPixmap(QPixmap::fromImage(img));
        Image1->show();
    } else {
        Image1->hide();
        CheckBox68->setChecked(false);
    }
}

// --- header edits ---

QString TPropMask::ask(const QString& caption, const QString& def, int top, int left, bool* diverter) {
    // Without the prompt form, or while the program ends, the default is the answer. Edit1Click
    // and editzonenumber pass an empty default and so come to their fallback of -1, which changes
    // nothing.
    if (!Wert || programending()) return def;
    Wert->ask(caption, def, top, left);
    // The prompt belongs to the main window: the window manager raised that group over the sheet.
    ui::raiseWindow(this);
    // Read once the prompt is done; RadioButton2 is the diverter choice that Edit4Click presets.
    if (diverter) *diverter = Wert->RadioButton2->isChecked();
    return Wert->value();
}

void TPropMask::message(const QString& text) {
    // A message box would hold up a program that is ending.
    if (programending()) return;
    ui::messageBox(this, text, windowTitle());
}

// Renumbers a CC or moves a zone to another CC. The two need opposite conditions: a CC wants a
// number that is free, a zone one that exists. Other nodes are turned away.
void TPropMask::Edit1Click() {
    // The root, the root section (CC 0) and buildings have no CC number to change.
    const bool cc = m_copy.typ == 3 && m_copy.cc >= 1 && m_copy.cc <= 254;
    const bool zone = m_copy.typ == 4;
    if (!m_copy.inuse || (!cc && !zone) || !DevEd) return;
    const int n = number(ask(QStringLiteral("Enter new CC Number"), QString(), y() + Edit2->y(),
                             x() + Edit2->x() + Edit2->width()),
                         -1);
    // -1 is the fallback for an entry that gives no number. It and numbers above 254 change
    // nothing, and the field shows the old CC again.
    if (n < 0 || n > 254) {
        Edit1->setText(QString::number(m_copy.cc));
        return;
    }
    // A result other than 0 for address 0 in CC n is taken to mean that this CC exists.
    const bool exists = DevEd->countclashes(0, std::uint8_t(n)) != 0;
    if (zone) {
        // For a CC that does not exist the zone stays where it is, without a message.
        if (exists) DevEd->movezone(std::uint8_t(zoneof(m_copy.devnr)), std::uint8_t(n));
    } else if (exists) {
        message(QStringLiteral("CC already exists!"));
    } else {
        DevEd->changeccnumber(m_copy.cc, std::uint8_t(n));
    }
}

void TPropMask::Edit2Click() {
    editzonenumber();
    // Shows the node again however the edit ended, so the header has the number in force.
    if (DevEd) DevEd->showproperties();
}

void TPropMask::editzonenumber() {
    // Only nodes with 254 in the low byte, the zones, go on from here.
    if (!m_copy.inuse || devof(m_copy.devnr) != 254 || !DevEd) return;
    const int n = number(ask(QStringLiteral("Enter new Zone Number"), QString(), y() + Edit2->y(),
                             x() + Edit2->x() + Edit2->width()),
                         -1);
    if (n < 0 || n > 254) {
        Edit2->setText(QString::number(zoneof(m_copy.devnr)));
        return;
    }
    // The search covers the whole table without looking at the CC: a zone number has to be free in
    // the entire setup, not just in its CC. The zone's own number counts as taken too.
    for (int s = 0; s < 1024; ++s) {
        const qzdevice d = DevEd->getdevice(s);
        if (d.inuse && d.typ == 4 && zoneof(d.devnr) == n) {
            message(QStringLiteral("Zone already exists!"));
            return;
        }
    }
    DevEd->changezonenumber(std::uint8_t(zoneof(m_copy.devnr)), std::uint8_t(n));
}

void TPropMask::Edit3Click() {
    editdevicenumber();
    if (DevEd) DevEd->showproperties();
}

void TPropMask::editdevicenumber() {
    const int low = devof(m_copy.devnr);
    // Nodes in zone 0 and those with a low byte above 251, among them the zones with 254, have no
    // device number to edit here.
    if (!m_copy.inuse || zoneof(m_copy.devnr) == 0 || low > 251 || !DevEd) return;
    // Offered without the diverter bit: 0x85 appears as 5.
    const QString old = QString::number(low & 0x7F);
    const int n = number(ask(QStringLiteral("Enter new Device Number"), old, y() + Edit3->y(), x() + Edit3->x()), -1);
    if (n < 0 || n > 120) {
        Edit3->setText(old);
        return;
    }
    // Zone and diverter bit stay, the lower seven bits are replaced: zone 3, low byte 0x85 and n =
    // 12 give 0x038C. The limit of 120 above keeps n clear of bit 0x80.
    const auto address = std::uint16_t(zoneof(m_copy.devnr) << 8 | (low & 0x80) | n);
    if (DevEd->countclashes(address, m_copy.cc) != 0) {
        Edit3->setText(old);
        return;
    }
    // The copy may differ from the model here: alive() compares the slot with m_modeladdress, not
    // with m_copy, so store() still recognises the node under its old number.
    m_copy.devnr = address;
    store();
}

// Keeps two boxes opposite: a click that checks CheckBox49 clears CheckBox50, and 51 and 52 work
// alike. setChecked emits no clicked(), so the partner does not answer back.
void TPropMask::CheckBox50Click(QCheckBox* sender) {
    QCheckBox* partner = sender == CheckBox49   ? CheckBox50
                         : sender == CheckBox50 ? CheckBox49
                         : sender == CheckBox51 ? CheckBox52
                                                : CheckBox51;
    partner->setChecked(!sender->isChecked());
}

void TPropMask::Button1Click() { ui::messageBox(this, Edit30->text(), windowTitle()); }

// --- storing ---

bool TPropMask::alive() const {
    // The slot number alone is no proof, since after a deletion or a load another node can sit
    // there. The node counts as alive while its slot is in use and has the address and CC last
    // shown or stored.
    if (!DevEd || m_copy.entry < 0 || m_copy.entry >= 1024) return false;
    const qzdevice d = DevEd->getdevice(m_copy.entry);
    return d.inuse && d.devnr == m_modeladdress && d.cc == m_modelcc;
}

// Writes m_copy to its slot. If the node is gone, inuse is cleared, which keeps later calls from
// storing until another node is shown. Callers that go on with the node afterwards have to check
// m_copy.inuse.
void TPropMask::store() {
    if (!m_copy.inuse) return;
    // A node deleted or replaced by a load meanwhile is not brought back.
    if (!alive()) {
        m_copy.inuse = 0;
        return;
    }
    DevEd->setdevice(m_copy);
    // Follows a changed address or CC. Otherwise the next alive() would take the renumbered node
    // for another one.
    m_modeladdress = m_copy.devnr;
    m_modelcc = m_copy.cc;
}

void TPropMask::ComboBox1Change() {
    if (!DevEd) return;
    const int old = m_copy.typ;
    const int neu = indextype(ComboBox1->currentIndex());
    // Types below 10 other than 1 (NC) are fixed: such a node cannot get another type, nor can
    // another node become one of them. showproperties is called so that the sheet shows the node
    // as stored, not the refused choice.
    if ((old < 10 && old != 1) || (neu < 10 && neu != 1)) {
        DevEd->showproperties();
        return;
    }
    std::uint16_t address = m_copy.devnr;
    if (!m_copy.fadr) {
        // Without fadr the low byte tells the kind of device: types 10 to 19 get bit 0x80, types
        // from 20 on lose it, and NC keeps what the node has. Changing 0x0305 to type 12 gives
        // 0x0385.
        if (neu >= 10 && neu <= 19) address |= 0x80;
        if (neu >= 20) address &= ~std::uint16_t(0x80);
    }
    // Two nodes of one address would write one section, and a reload would lose one of them.
    if (address != m_copy.devnr && DevEd->countclashes(address, m_copy.cc) != 0) {
        DevEd->showproperties();
        return;
    }
    m_copy.devnr = address;
    m_copy.typ = std::uint8_t(neu);
    store();
    // store() has cleared inuse if the node is gone; there is nothing left to show then.
    if (!m_copy.inuse) return;
    // The new type may belong on another tab and fill other fields, so the whole sheet is done
    // again.
    shownode(m_copy);
    DevEd->Button11Click();
    DevEd->Button11Click();
}

void TPropMask::Edit4Click() {
    if (!m_copy.inuse || !DevEd || !Wert) return;
    // Prepares the prompt before ask() opens it; the two radio buttons are then preset from bit
    // 0x80 of the present predecessor.
    Wert->showchoice();
    if (m_copy.devbefore & 0x80)
        Wert->RadioButton2->setChecked(true);
    else
        Wert->RadioButton1->setChecked(true);
    const QString def = QString::number(m_copy.devbefore & 0x7F);
    const int top = y() + Edit3->y(), left = x() + Edit3->x();
    bool diverter = false;
    const QString answer = ask(QStringLiteral("Enter new Device Number"), def, top, left, &diverter);
    int n = 0;
    if (answer == QLatin1String("GB")) {
        // "GB" stands for 254, the low byte of a zone node. It passes by the range check and the
        // diverter bit.
        n = 254;
    } else {
        // Cut to one byte and then refused above 239. Without fadr the radio button adds the
        // diverter bit, so 5 becomes 133 (0x85); with fadr the number is taken as typed.
        n = number(answer, 1) & 0xFF;
        if (n > 239) return;
        if (!m_copy.fadr && diverter) n |= 0x80;
    }
    const auto candidate = std::uint16_t(zoneof(m_copy.devnr) << 8 | n);
    if (n == 254 || DevEd->countclashes(candidate, 0) == 0) {
        message(QStringLiteral("Device before does not exist in this zone!"));
        const int zone = number(ask(QStringLiteral("Enter new Zone Number"), def, top, left), 0);
        // Zone and device are joined to the address of the new predecessor: zone 4 and device 133
        // give 0x0485. This path serves a predecessor that is missing in the node's own zone, and
        // every "GB".
        if (!DevEd->movedevice(m_copy.devnr, std::uint16_t((zone & 0xFF) << 8 | n))) {
            message(QStringLiteral("Changing Device before failed!"));
            return;
        }
        // A move within the zone does not show the node again: without its new predecessor in the
        // sheet's copy, the next tick would store the old one back.
        const qzdevice moved = DevEd->getdevice(m_copy.entry);
        if (moved.inuse) shownode(moved);
        return;
    }
    // Inside the zone the low byte is enough. The record is stored first, so that the model
    // already has the new predecessor when placeafterpredecessor puts the node behind it.
    m_copy.devbefore = std::uint8_t(n);
    store();
    if (!m_copy.inuse) return;
    DevEd->placeafterpredecessor(m_copy);
    shownode(m_copy);
}

void TPropMask::ComboBox2Change(QComboBox* sender) {
    // The value is read from ComboBox2, so a choice in ComboBox3 is copied there first. An index
    // set by code does not emit activated, and the handler is not entered again.
    if (sender == ComboBox3) ComboBox2->setCurrentIndex(ComboBox3->currentIndex());
    const int i = ComboBox2->currentIndex();
    // An empty selection is stored as 255 and "----" as 16; shownode shows both at index 16.
    m_copy.dir = std::uint8_t(i < 0 ? 255 : i);
    store();
}

void TPropMask::Edit6Change(QLineEdit* sender) {
    // The limit for metres applies to both kinds of input here; seconds are limited once more
    // below.
    const int v = std::clamp(number(sender->text(), 0), 0, kMaxMetres);
    if (sender == Edit9 || sender == Edit48) {
        m_copy.meter = std::uint16_t(v);
        // Rewrites both views with the value in force. setText emits no textEdited, so this does
        // not lead back here.
        for (QLineEdit* e : {Edit9, Edit48}) setdec(e, v);
    } else {
        const int seconds = std::min(v, kMaxSeconds);
        // Converts back to the unit of the record, which filldistances divides by ten for display.
        m_copy.dist = secondstodist(seconds);
        for (QLineEdit* e : {Edit6, Edit5}) setdec(e, seconds);
    }
    store();
}

void TPropMask::ComboBox6Change() {
    int i = ComboBox6->currentIndex();
    // Indexes 0 to 3 can be stored. Entry 4 and an empty selection fall back to 0, in the box as
    // well as in the record.
    if (i < 0 || i > 3) {
        i = 0;
        ComboBox6->setCurrentIndex(0);
    }
    m_copy.traffic = std::uint8_t(i);
    store();
}

void TPropMask::ComboBox34Change() {
    int i = ComboBox34->currentIndex();
    // The index is the stored value, 0 to 3; an empty selection becomes 0.
    if (i <= 0) {
        i = 0;
        ComboBox34->setCurrentIndex(0);
    }
    m_copy.rectyp = std::uint8_t(i);
    store();
}

void TPropMask::CheckBox39Click() {
    QCheckBox* const equip[] = {CheckBox39, CheckBox40, CheckBox41, CheckBox42, CheckBox43, CheckBox44};
    const int equipbits[] = {0, 1, 2, 3, 5, 6};
    // Built up from 0, so bits 4 and 7, which have no box, are stored as 0. CheckBox39 and
    // CheckBox43 together give 1 + 32 = 33.
    int v = 0;
    for (int i = 0; i < 6; ++i)
        if (equip[i]->isChecked()) v |= 1 << equipbits[i];
    m_copy.equiped = std::uint8_t(v);
    store();
}

void TPropMask::Edit39Change() {
    // The record has one byte for this, and higher bits are cut off: 300 is stored as 44.
    m_copy.slots = std::uint8_t(number(Edit39->text(), 1) & 0xFF);
    store();
}

// Chooses the motor to look at; nothing is stored.
void TPropMask::ComboBox28Change() { showmotor(); }

// --- graphics ---

int* TPropMask::otherentry(int col) {
    // Returns the address of x for a grid column: column 3 gives rs3d[2]. Callers go on to the
    // elements [1] and [2], so x, y and z have to stay neighbours in the record, in this order.
    // Column 0 and columns past 11 give null.
    if (col >= 1 && col <= 8) return &m_gfx.rs3d[col - 1].x;
    if (col == 9) return &m_gfx.aksposx;
    if (col == 10) return &m_gfx.tagposx;
    if (col == 11) return &m_gfx.groessex;
    return nullptr;
}

// Reads three edits. `apply` stores one number, limited or rounded, and returns what it stored. A
// text that gives no number is skipped and leaves the record as it was, so an edit can be emptied
// while a new value is typed.
void TPropMask::readcoords(QLineEdit* const edits[3], const std::function<int(int, int)>& apply) {
    for (int a = 0; a < 3; ++a) {
        const std::optional<int> typed = number(edits[a]->text());
        if (!typed) continue;
        const int stored = apply(a, *typed);
        const bool rotation = edits[0] == Edit36;
        // Decides whether the edit is corrected. A rotation stays as typed while m_finishing is
        // false and is corrected on leaving the edit; other coordinates are corrected at once.
        // Equal text is not set again, since setText would send the cursor to the end.
        if ((m_finishing || (!rotation && stored != *typed)) && edits[a]->text() != QString::number(stored))
            setdec(edits[a], stored);
    }
}

// Changes m_gfx and nothing else; the model gets the position with the next writetick(). Rotation
// and waypoint edits work the same way.
void TPropMask::Edit30Change() {
    QLineEdit* const e[] = {Edit30, Edit34, Edit35};
    std::int32_t* const v[] = {&m_gfx.pos3dx, &m_gfx.pos3dy, &m_gfx.pos3dz};
    readcoords(e, [&](int a, int n) { return *v[a] = clampcoord(n); });
}

void TPropMask::Edit36Change() {
    QLineEdit* const e[] = {Edit36, Edit40, Edit41};
    std::int32_t* const v[] = {&m_gfx.drehungx, &m_gfx.drehungy, &m_gfx.drehungz};
    // The record gets the rounded rotation at each keystroke, even while the edit still shows the
    // number as typed.
    readcoords(e, [&](int a, int n) { return *v[a] = roundrotation(n); });
}

void TPropMask::Edit42Change() {
    QLineEdit* const e[] = {Edit42, Edit43, Edit44};
    const int w = std::clamp(m_waypoint, 0, 15);
    std::int32_t* const v[] = {&m_gfx.wp[w].x, &m_gfx.wp[w].y, &m_gfx.wp[w].z};
    // Column 0 of the grid holds the axis names and row 0 the headers, so waypoint w and axis a
    // are the cell (w + 1, a + 1).
    readcoords(e, [&](int a, int n) {
        *v[a] = clampcoord(n);
        AdvStringGrid1->setCell(w + 1, a + 1, QString::number(*v[a]));
        return *v[a];
    });
}

void TPropMask::Edit45Change() {
    // m_otcol is the column clicked last. The edits write through this pointer straight into
    // m_gfx.
    int* entry = otherentry(m_otcol);
    if (!entry) return;
    QLineEdit* const e[] = {Edit45, Edit46, Edit47};
    readcoords(e, [&](int a, int n) {
        entry[a] = clampcoord(n);
        AdvStringGrid2->setCell(m_otcol, a + 1, QString::number(entry[a]));
        return entry[a];
    });
}

void TPropMask::CheckBox64Click() { m_gfx.exist3d = CheckBox64->isChecked() ? 1 : 0; }

// Bit i of gfxrs belongs to Signals[i]; the other bits keep their values.
void TPropMask::CheckBox45Click(int bit) {
    if (bit < 0 || bit > 7) return;
    if (Signals[bit]->isChecked())
        m_gfx.gfxrs = std::uint8_t(m_gfx.gfxrs | (1 << bit));
    else
        m_gfx.gfxrs = std::uint8_t(m_gfx.gfxrs & ~(1 << bit));
}

void TPropMask::CheckBox68Click() { m_gfx.useBMP = CheckBox68->isChecked() ? 1 : 0; }

void TPropMask::CheckBox70Click() { m_gfx.useName = CheckBox70->isChecked() ? 1 : 0; }

void TPropMask::LabeledEdit3Change() {
    const QString name = LabeledEdit3->text().left(kNameLength);
    // Cleared as a whole, so that a shorter name leaves no rest of the longer one behind it.
    std::memset(m_gfx.gfxname, 0, sizeof m_gfx.gfxname);
    for (int i = 0; i < name.size(); ++i) m_gfx.gfxname[i] = name.at(i).unicode();
}

void TPropMask::LabeledEdit23Click() {
    // The colour can be changed for a zone or a node of type 0; other nodes just show theirs.
    if (m_nodetab != TabZone && m_copy.typ != 0) return;
    std::uint32_t chosen = std::uint32_t(m_gfx.gfxfarbe) & 0xFFFFFF;
    bool ok = false;
    // The hook takes the place of the dialog where it is set. It gets and returns the number in
    // the record's order, red in the lowest byte.
    if (colourdialog) {
        ok = colourdialog(chosen);
    } else {
        const QColor c = QColorDialog::getColor(rgbof(chosen), this);
        ok = c.isValid();
        if (ok) chosen = std::uint32_t(c.red() | c.green() << 8 | c.blue() << 16);
    }
    if (ok) {
        const bool changed = std::uint32_t(m_gfx.gfxfarbe) != chosen;
        m_gfx.gfxfarbe = std::int32_t(chosen);
        // Also renews m_fieldcolour. Without that the next writetick() would put the old colour
        // back into the zone's record.
        showgfx(m_gfx);
        if (changed && DevEd) {
            // A new colour goes to the graphics of the whole zone; for a node of type 0 that is
            // zone 0. Each record is read, gets the colour and is written back, so its coordinates
            // and flags stay.
            const int zone = m_copy.typ == 0 ? 0 : zoneof(m_copy.devnr);
            for (int s = 0; s < 1024; ++s) {
                const qzdevice d = DevEd->getdevice(s);
                if (zoneof(d.devnr) != zone) continue;
                gfxdata g = DevEd->getgfx(d.typ, TDevEd::nodeindex(d));
                g.gfxfarbe = std::int32_t(chosen);
                DevEd->setgfx(d.typ, TDevEd::nodeindex(d), g);
            }
        }
    }
    // Starts the pass that sends the nodes' graphics over the link one by one.
    Timer2.start();
}

void TPropMask::Button2Click() {
    if (m_copy.typ != 0) return;
    const QString path = opendialog ? opendialog()
                                    : QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.bmp"));
    if (path.isEmpty()) return;
    QImage img;
    // A file that cannot be read as an image leaves the picture and the record unchanged.
    if (!img.load(path)) return;
    picture = img;
    if (QZFE) QZFE->savefloorpic(img, std::uint8_t(devof(m_copy.devnr)));
    Image1->setPixmap(QPixmap::fromImage(img));
    Image1->show();
    // Checked by code, so CheckBox68Click does not run and useBMP is set by hand.
    CheckBox68->setChecked(true);
    m_gfx.useBMP = 1;
    if (!programending())
        ui::messageBox(this, tx(357), windowTitle(), ui::Buttons::Ok, ui::Icon::Information);
}

void TPropMask::ComboBox73Change() {
    m_step = clampstep(number(ComboBox73->currentText(), 1));
    // While a step is typed its text stays as it is, although the limited value already counts; on
    // leaving the box or choosing an entry the text is corrected.
    if (m_finishing && ComboBox73->currentText() != QString::number(m_step))
        ComboBox73->setEditText(QString::number(m_step));
    // Places 3 to 5 are left out: the rotation arrows keep their 90.
    for (int i : {0, 1, 2, 6, 7, 8, 9, 10, 11}) UpDowns[i]->Increment = m_step;
}

void TPropMask::AdvStringGrid1ClickCell(int col, int row) {
    // Remembered before the check below, so after a click on a header, moves over the grid choose
    // nothing until a value cell is clicked.
    m_wpcol = col;
    m_wprow = row;
    if (col < 1 || row < 1) return;
    // Grid column 1 is waypoint 0. From here on the edits and the wheel work on this waypoint, and
    // its number goes out with writegfxedit.
    m_waypoint = col - 1;
    QLineEdit* const e[] = {Edit42, Edit43, Edit44};
    if (row <= 3) {
        m_focus = e[row - 1];
        // The edit of the clicked axis gets the focus, so that typing and the wheel act on the
        // chosen cell.
        e[row - 1]->setFocus();
    }
    AdvStringGrid1->setCurrentCell(col, row);
    const int w = std::clamp(m_waypoint, 0, 15);
    const int v[] = {m_gfx.wp[w].x, m_gfx.wp[w].y, m_gfx.wp[w].z};
    setcoords(e, v);
}

void TPropMask::AdvStringGrid1ColumnMoved(int, int) {
    // The grid has already moved its cells; the headers are numbered anew and the record is read
    // back column by column. Dragging waypoint 0 behind waypoint 2 puts the old 1, 2 and 0 into
    // wp[0], wp[1] and wp[2].
    for (int c = 1; c <= 16; ++c) {
        AdvStringGrid1->setCell(c, 0, QString::number(c - 1));
        m_gfx.wp[c - 1].x = number(AdvStringGrid1->cell(c, 1), 0);
        m_gfx.wp[c - 1].y = number(AdvStringGrid1->cell(c, 2), 0);
        m_gfx.wp[c - 1].z = number(AdvStringGrid1->cell(c, 3), 0);
    }
    // Fills the edits again, since m_waypoint may now stand for other coordinates.
    showgfx(m_gfx);
}

void TPropMask::AdvStringGrid2ClickCell(int col, int row) {
    // Unlike in the first grid, a click on a header leaves the remembered cell as it is.
    if (col < 1 || row < 1) return;
    m_otcol = col;
    m_otrow = row;
    QLineEdit* const e[] = {Edit45, Edit46, Edit47};
    if (row <= 3) {
        m_focus = e[row - 1];
        e[row - 1]->setFocus();
    }
    AdvStringGrid2->setCurrentCell(col, row);
    if (const int* entry = otherentry(col)) setcoords(e, entry);
}

void TPropMask::AdvStringGrid1MouseMove() { AdvStringGrid1ClickCell(m_wpcol, m_wprow); }

void TPropMask::AdvStringGrid2MouseMove() { AdvStringGrid2ClickCell(m_otcol, m_otrow); }

void TPropMask::Edit30MouseMove(QLineEdit* sender) {
    m_focus = sender;
    sender->setFocus();
}

void TPropMask::TabSheet20MouseEnter() {
    // With m_focus null the wheel changes no coordinate. Moving the keyboard focus away makes the
    // edit emit editingFinished, which brings its text into line with the record.
    m_focus = nullptr;
    TabSheet20->setFocus();
}

void TPropMask::ComboBox73MouseEnter() {
    // Lets the wheel turn the step and not a coordinate.
    m_focus = nullptr;
    ComboBox73->setFocus();
}

// Turns the wheel into one step of the edit in m_focus and tells whether it was used. The new
// number is written into the edit and then read by the same handler as typed input, so limits and
// storing stay in one place.
bool TPropMask::FormMouseWheel(int delta) {
    QLineEdit* e = m_focus;
    if (!e || delta == 0) return false;
    // The direction counts, not the amount: 120 and 240 both give one step.
    const int sign = delta >= 1 ? 1 : -1;
    auto set = [&](int v) { setdec(e, v); };
    if (e == Edit30 || e == Edit34 || e == Edit35) {
        const int a = e == Edit30 ? 0 : e == Edit34 ? 1 : 2;
        // Counted from the stored value: a position of 40 with step 5 becomes 45 when turned
        // upwards.
        const std::int32_t v[] = {m_gfx.pos3dx, m_gfx.pos3dy, m_gfx.pos3dz};
        set(v[a] + sign * m_step);
        Edit30Change();
    } else if (e == Edit36 || e == Edit40 || e == Edit41) {
        const int a = e == Edit36 ? 0 : e == Edit40 ? 1 : 2;
        // Rotations move by 90, whatever m_step is.
        const std::int32_t v[] = {m_gfx.drehungx, m_gfx.drehungy, m_gfx.drehungz};
        set(v[a] + sign * 90);
        Edit36Change();
    } else if (e == Edit42 || e == Edit43 || e == Edit44) {
        const int a = e == Edit42 ? 0 : e == Edit43 ? 1 : 2;
        const int w = std::clamp(m_waypoint, 0, 15);
        const std::int32_t v[] = {m_gfx.wp[w].x, m_gfx.wp[w].y, m_gfx.wp[w].z};
        set(v[a] + sign * m_step);
        Edit42Change();
    } else if (e == Edit45 || e == Edit46 || e == Edit47) {
        set(number(e->text(), 0) + sign * m_step);
        // The step was counted from the edit's own text; the result goes to the column in m_otcol.
        Edit45Change();
    } else {
        return false;
    }
    return true;
}

// --- the tick ---

void TPropMask::gfxeditlink() {
    if (!m_copy.inuse) return;
    // A node deleted or replaced meanwhile is let go, so that neither the model nor the link gets
    // its data any more.
    if (!alive()) {
        m_copy.inuse = 0;
        return;
    }
    // The model comes first, then the link. writetick() can find the node gone and clear inuse,
    // and linktick() looks at that before it sends.
    writetick();
    linktick();
}

// Writes the graphics back to the model. The caller must have checked alive(), which also makes
// sure of DevEd: setzone and setgfx are called here without a look at the slot. Types 2 and 3 are
// left out.
void TPropMask::writetick() {
    if (m_copy.typ == 2 || m_copy.typ == 3) return;
    if (m_copy.typ == 4) {
        m_gfx.gfxfarbe = std::int32_t(m_fieldcolour);
        DevEd->setzone(m_zone);
        DevEd->setgfx(4, zoneof(m_copy.devnr), m_gfx);
        return;
    }
    DevEd->setgfx(m_copy.typ, m_copy.entry, m_gfx);
    // The node record goes along at each tick. m_copy must therefore hold the model's latest
    // state; a change made to the node elsewhere has to be shown again, or the next tick
    // overwrites it.
    store();
}

void TPropMask::linktick() {
    if (!m_copy.inuse) return;
    if (QZFE && m_copy.typ != 2 && m_copy.typ != 3)
        QZFE->writegfxedit(m_gfx, address(), 0, std::uint8_t(m_waypoint));
    // Sending does not depend on m_editlink; reading back does.
    if (!m_editlink || !QZFE || !DevEd) return;
    std::uint16_t a = 0;
    gfxdata g{};
    std::uint8_t flag = 0;
    // The address read and the result go to m_follow, which compares them with the node shown and
    // may name a device; the tree editor then selects it.
    const int r = QZFE->readgfxedit(1, a, g, flag);
    if (const auto pick = m_follow.step(r, a, address())) DevEd->selectdevice(*pick);
}

// Makes one pass over the table and sends the graphics of the nodes in use. Two kinds of tick
// alternate through m_toggle: one stops the regular tick and sends a single node, the next lets
// the regular tick run. With nodes in slots 2 and 5 the pass sends 2, pauses, sends 5, pauses, and
// ends at the following sending tick.
void TPropMask::Timer2Timer() {
    // The regular tick runs whenever the pass pauses or ends, and only while the sheet is shown.
    auto resume = [this] {
        if (isVisible()) Timer1.start();
    };
    if (!m_editlink) {
        // The pass waits for the link; the regular tick goes on. It is restarted only when a
        // sending tick left it stopped: a restart at every tick of this timer of the same interval
        // would put its next run always behind this one's, so it would never run.
        if (!Timer1.isActive()) resume();
        return;
    }
    // A new pass begins at slot 0; while m_running is set, the place in the table is kept over the
    // pauses.
    if (!m_running) {
        m_running = true;
        m_position = 0;
    }
    if (m_toggle) {
        // The regular tick also writes to the link, for the node shown; stopping it keeps the two
        // apart while one node is sent.
        Timer1.stop();
        // Slots not in use are passed over within the same tick. Without DevEd the search runs
        // through to 1024, which ends the pass.
        int s = m_position;
        while (s < 1024 && !(DevEd && DevEd->getdevice(s).inuse)) ++s;
        if (s < 1024) {
            const qzdevice d = DevEd->getdevice(s);
            if (QZFE) QZFE->writegfxedit(DevEd->getgfx(d.typ, TDevEd::nodeindex(d)), d.devnr, 0, std::uint8_t(m_waypoint));
            m_position = s + 1;
        } else {
            // Nothing is left to send: the timer stops, and clearing m_running makes the next
            // start begin at slot 0 again.
            Timer2.stop();
            m_running = false;
            resume();
        }
    } else {
        resume();
    }
    // Flipped after both kinds of tick, but not while the pass waits for the link, as that branch
    // has returned above.
    m_toggle = !m_toggle;
}

}  // namespace kavlo::setupeditor
