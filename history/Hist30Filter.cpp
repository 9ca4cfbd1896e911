/*
 * Builds the filter dialog in code and moves the filter between its controls and the one record in
 * THistFilterCore. Showing the dialog runs presetfromrow, which fills in values for unticked
 * criteria and hands over to showfilter to draw the record; Button1Click goes the other way
 * through takefilter, which stores and saves, and then starts the main window's filter. m_loading
 * has to be true while code rather than the user fills the controls, otherwise the change handlers
 * would tick criteria. m_lock holds the last accepted state of the two lock boxes, to which a
 * wrong password returns them.
 */
#include "history/Hist30Filter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimeEdit>

#include "history/Hist30Main.h"
#include "history/Hist30Output.h"
#include "platform/ui/DateEdits.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

THistFilter* HistFilter = nullptr;

namespace {

// Upper-case hex, filled with zeros on the left up to `digits`: 0x1A2 with 4 gives 01A2, with 0
// gives 1A2. A longer number is not cut.
QString hex(std::uint32_t v, int digits = 0) { return QString::number(v, 16).toUpper().rightJustified(digits, u'0'); }

// Text that is empty or no whole number gives `def`. A number is cut to 32 bits, so a caller that
// needs a smaller range has to limit it itself.
std::uint32_t dec(const QString& s, std::uint32_t def = 0) {
    bool ok = false;
    const qlonglong v = s.trimmed().toLongLong(&ok);
    return ok ? std::uint32_t(v) : def;
}

// A point in time is a count of days whose fraction is the time of day, so datepart plus timepart
// is the full value: 18:00 adds 64800000 / 86400000 = 0.75 to the midnight of its date.
TDateTime datepart(const QDate& d) { return toDateTime(QDateTime(d, QTime(0, 0))); }
double timepart(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }

}  // namespace

THistFilter::THistFilter(QWidget* parent, THistFilterCore& core) : QDialog(parent), m_core(core) {
    setObjectName(QStringLiteral("HistFilter"));
    auto* grid = new QGridLayout(this);
    // The array slot and the member of the same number are one widget. showfilter and takefilter
    // walk the array against a flag table, so the number given here decides which field of the
    // record a box stands for; slot 0 stays null.
    auto box = [this](int i) {
        auto* b = new QCheckBox(this);
        b->setObjectName(QStringLiteral("CheckBox%1").arg(i));
        CheckBox[std::size_t(i)] = b;
        return b;
    };
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaximumWidth(90);
        return e;
    };
    CheckBox1 = box(1); CheckBox2 = box(2); CheckBox3 = box(3); CheckBox4 = box(4); CheckBox5 = box(5);
    CheckBox6 = box(6); CheckBox7 = box(7); CheckBox8 = box(8); CheckBox9 = box(9); CheckBox10 = box(10);
    CheckBox11 = box(11); CheckBox12 = box(12); CheckBox13 = box(13);
    Edit1 = edit("Edit1"); Edit2 = edit("Edit2"); Edit3 = edit("Edit3"); Edit4 = edit("Edit4"); Edit5 = edit("Edit5");
    Edit6 = edit("Edit6"); Edit7 = edit("Edit7"); Edit8 = edit("Edit8"); Edit9 = edit("Edit9"); Edit10 = edit("Edit10");
    // Set before any signal is connected, so this first text does not tick CheckBox13.
    Edit10->setText(QStringLiteral("14"));

    // Radio buttons exclude each other only among children of one parent. Each of the three
    // choices (4 to 6, 7 and 8, 1 to 3) therefore has its own group box; in a shared box, picking
    // a time would clear the destination choice.
    GroupBox1 = new QGroupBox(this);
    auto* g1 = new QGridLayout(GroupBox1);
    RadioButton4 = new QRadioButton(GroupBox1);
    RadioButton5 = new QRadioButton(GroupBox1);
    RadioButton6 = new QRadioButton(GroupBox1);
    RadioButton4->setChecked(true);
    CheckBox2->setParent(GroupBox1);
    Edit2->setParent(GroupBox1);
    g1->addWidget(CheckBox2, 0, 0);
    g1->addWidget(Edit2, 0, 1);
    g1->addWidget(RadioButton4, 1, 0);
    g1->addWidget(RadioButton5, 1, 1);
    g1->addWidget(RadioButton6, 1, 2);

    // Two fields for one 16-bit value: the left one holds the high byte, the right one the low
    // byte. The layout moves both edits from the dialog into the small holder widget.
    auto pair = [this](QLineEdit* z, QLineEdit* d) {
        auto* w = new QWidget(this);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(QStringLiteral("Z"), w));
        h->addWidget(z);
        h->addWidget(new QLabel(QStringLiteral("S"), w));
        h->addWidget(d);
        return w;
    };
    int row = 0;
    grid->addWidget(CheckBox1, row, 0);
    grid->addWidget(Edit1, row++, 1);
    grid->addWidget(GroupBox1, row++, 0, 1, 3);
    grid->addWidget(CheckBox3, row, 0);
    grid->addWidget(pair(Edit6, Edit7), row, 1);
    grid->addWidget(CheckBox11, row++, 2);
    grid->addWidget(CheckBox4, row, 0);
    grid->addWidget(pair(Edit8, Edit9), row, 1);
    grid->addWidget(CheckBox12, row++, 2);

    GroupBox3 = new QGroupBox(this);
    auto* g3 = new QHBoxLayout(GroupBox3);
    RadioButton7 = new QRadioButton(GroupBox3);
    RadioButton8 = new QRadioButton(GroupBox3);
    RadioButton8->setChecked(true);
    g3->addWidget(RadioButton7);
    g3->addWidget(RadioButton8);
    grid->addWidget(GroupBox3, row++, 0, 1, 3);

    GroupBox2 = new QGroupBox(this);
    auto* g2 = new QGridLayout(GroupBox2);
    DateTimePicker1 = new QTimeEdit(GroupBox2);
    DateTimePicker2 = new QDateEdit(GroupBox2);
    DateTimePicker3 = new QTimeEdit(GroupBox2);
    DateTimePicker4 = new QDateEdit(GroupBox2);
    for (QTimeEdit* t : {DateTimePicker1, DateTimePicker3}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    for (QDateTimeEdit* d : {static_cast<QDateTimeEdit*>(DateTimePicker1), static_cast<QDateTimeEdit*>(DateTimePicker2),
                             static_cast<QDateTimeEdit*>(DateTimePicker3), static_cast<QDateTimeEdit*>(DateTimePicker4)})
        ui::takeTypedDates(d);
    RadioButton1 = new QRadioButton(GroupBox2);
    RadioButton2 = new QRadioButton(GroupBox2);
    RadioButton3 = new QRadioButton(GroupBox2);
    RadioButton1->setChecked(true);
    CheckBox5->setParent(GroupBox2);
    CheckBox6->setParent(GroupBox2);
    g2->addWidget(CheckBox5, 0, 0);
    g2->addWidget(DateTimePicker2, 0, 1);
    g2->addWidget(DateTimePicker1, 0, 2);
    g2->addWidget(CheckBox6, 1, 0);
    g2->addWidget(DateTimePicker4, 1, 1);
    g2->addWidget(DateTimePicker3, 1, 2);
    g2->addWidget(RadioButton1, 2, 0);
    g2->addWidget(RadioButton2, 2, 1);
    g2->addWidget(RadioButton3, 2, 2);
    grid->addWidget(GroupBox2, row++, 0, 1, 3);

    GroupBox4 = new QGroupBox(this);
    auto* g4 = new QGridLayout(GroupBox4);
    int r4 = 0;
    // Each criterion here has its value beside it. CheckBox9 has none, so it follows on its own
    // across both columns.
    for (auto [b, e] : {std::pair{CheckBox7, Edit3}, std::pair{CheckBox8, Edit4}, std::pair{CheckBox10, Edit5},
                        std::pair{CheckBox13, Edit10}}) {
        b->setParent(GroupBox4);
        e->setParent(GroupBox4);
        g4->addWidget(b, r4, 0);
        g4->addWidget(e, r4++, 1);
    }
    CheckBox9->setParent(GroupBox4);
    g4->addWidget(CheckBox9, r4, 0, 1, 2);
    grid->addWidget(GroupBox4, row++, 0, 1, 3);

    GroupBox5 = new QGroupBox(this);
    auto* g5 = new QHBoxLayout(GroupBox5);
    ComboBox1 = new QComboBox(GroupBox5);
    // Editable, so a depth outside the list can be typed; takefilter reads the text, not the
    // chosen entry.
    ComboBox1->setEditable(true);
    for (const char* d : {"1000", "10000", "20000", "50000", "100000", "200000", "300000", "500000", "1000000",
                          "2000000", "5000000", "10000000"})
        ComboBox1->addItem(QLatin1String(d));
    ComboBox1->setEditText(QStringLiteral("50000"));
    g5->addWidget(ComboBox1);
    grid->addWidget(GroupBox5, row++, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(this);
    Button2 = new QPushButton(this);
    Button3 = new QPushButton(this);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    grid->addLayout(buttons, row++, 0, 1, 3);

    // Change handler: editing a value ticks its criterion.
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10})
        QObject::connect(e, &QLineEdit::textChanged, this, [this, e] { DateTimePicker1Change(e); });
    for (QTimeEdit* t : {DateTimePicker1, DateTimePicker3})
        QObject::connect(t, &QTimeEdit::timeChanged, this, [this, t] { DateTimePicker1Change(t); });
    for (QDateEdit* d : {DateTimePicker2, DateTimePicker4})
        QObject::connect(d, &QDateEdit::dateChanged, this, [this, d] { DateTimePicker1Change(d); });
    // toggled fires for setChecked too, so a box ticked by DateTimePicker1Change also passes
    // through CheckBox1Click and clears its rival.
    for (QCheckBox* b : {CheckBox1, CheckBox2, CheckBox3, CheckBox4})
        QObject::connect(b, &QCheckBox::toggled, this, [this, b] { CheckBox1Click(b); });
    // CheckBox11Click puts the boxes back after a wrong password, and that change would otherwise
    // ask for the password again.
    for (QCheckBox* b : {CheckBox11, CheckBox12})
        QObject::connect(b, &QCheckBox::toggled, this, [this] {
            if (!m_reverting) CheckBox11Click();
        });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    QObject::connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // Enter takes the same way as Button1, including the check of the time window.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            key = 0;
            Button1Click();
        }
    });
    FormCreate();
}

void THistFilter::FormCreate() { m_loading = true; }

void THistFilter::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (parentWidget()) ui::centreOver(this, parentWidget());
    FormActivate();
}

void THistFilter::hideEvent(QHideEvent* event) {
    bool can = true;
    FormCloseQuery(can);
    QDialog::hideEvent(event);
}

// Raising m_loading here covers the time the dialog is hidden: loadfilter may then fill the
// controls through showfilter without the edits ticking their boxes.
void THistFilter::FormCloseQuery(bool& canClose) {
    m_loading = true;
    canClose = true;
}

// m_loading falls only after presetfromrow has written the controls. Cleared earlier, setting
// Edit1 to the row's origin would count as typing and tick CheckBox1.
void THistFilter::FormActivate() {
    presetfromrow();
    settexts();
    m_loading = false;
}

// Some text numbers serve two controls: 270 both lock boxes, 115 CheckBox2 and RadioButton5.
// Changing such a text changes both places.
void THistFilter::settexts() {
    auto t = [](int n) { return TLanguage::gettext(std::uint16_t(n)); };
    setWindowTitle(t(103));
    CheckBox1->setText(t(114));
    CheckBox2->setText(t(115));
    RadioButton4->setText(t(132));
    RadioButton5->setText(t(115));
    RadioButton6->setText(t(133));
    CheckBox3->setText(t(248));
    CheckBox11->setText(t(270));
    CheckBox4->setText(t(249));
    CheckBox12->setText(t(270));
    GroupBox3->setTitle(t(252));
    RadioButton7->setText(t(253));
    RadioButton8->setText(t(254));
    GroupBox2->setTitle(t(251));
    CheckBox5->setText(t(246));
    CheckBox6->setText(t(247));
    RadioButton1->setText(t(124));
    RadioButton2->setText(t(122));
    RadioButton3->setText(t(123));
    GroupBox4->setTitle(t(280));
    CheckBox7->setText(t(271));
    CheckBox8->setText(t(272));
    CheckBox10->setText(t(21));
    CheckBox9->setText(t(250));
    CheckBox13->setText(t(273) + QStringLiteral(" ="));
    GroupBox5->setTitle(t(281));
    Button1->setText(t(11));
    Button2->setText(t(10));
    Button3->setText(t(274));
}

// Fills unticked criteria from the current row, and the end time from the clock, so that ticking
// one filters for transports like that row; ticked criteria keep what the record holds. The result
// goes to the core first, because showfilter draws from there.
void THistFilter::presetfromrow() {
    const transport r = Main ? Main->currentrow() : transport{};
    filterdata f = m_core.record();
    if (!CheckBox1->isChecked()) f.origin = r.origin;
    if (!CheckBox2->isChecked()) {
        // Only the slot of f.dest that the radio buttons choose is overwritten; the other two keep
        // their values.
        const int i = RadioButton5->isChecked() ? 1 : RadioButton6->isChecked() ? 2 : 0;
        f.dest[i] = i == 0 ? r.dest1 : i == 1 ? r.dest2 : r.dest3;
    }
    // A locked device keeps its value even while its criterion is unticked.
    if (!CheckBox3->isChecked() && !CheckBox11->isChecked()) f.gsdev = r.gsdev;
    if (!CheckBox4->isChecked() && !CheckBox12->isChecked()) f.gedev = r.gedev;
    if (!CheckBox5->isChecked())
        f.fromtime = RadioButton2->isChecked() ? r.regtime : RadioButton3->isChecked() ? r.lasttime : r.starttime;
    if (!CheckBox6->isChecked()) f.totime = clock::now();
    if (!CheckBox7->isChecked()) f.cid = r.cid0;
    if (!CheckBox8->isChecked()) f.uid = r.uidsend;
    // The high byte is the zone: an lsdev of 0x0305 gives 3.
    if (!CheckBox10->isChecked()) f.lszone = std::uint8_t(r.lsdev >> 8);
    m_core.setrecord(f);
    showfilter();
}

// Draws the record and writes it back with out-of-range choices corrected and filteron taken from
// the main window's CheckBox4. The edits' signals are not blocked here, so m_loading has to keep
// them quiet.
void THistFilter::showfilter() {
    filterdata f = m_core.record();
    {
        // Without the blockers the boxes would react while being set: 1 and 3 would clear each
        // other, and in a visible dialog 11 or 12 would ask for a password.
        std::array<QSignalBlocker, 13> blockers{QSignalBlocker(CheckBox1), QSignalBlocker(CheckBox2),
                                                QSignalBlocker(CheckBox3), QSignalBlocker(CheckBox4),
                                                QSignalBlocker(CheckBox5), QSignalBlocker(CheckBox6),
                                                QSignalBlocker(CheckBox7), QSignalBlocker(CheckBox8),
                                                QSignalBlocker(CheckBox9), QSignalBlocker(CheckBox10),
                                                QSignalBlocker(CheckBox11), QSignalBlocker(CheckBox12),
                                                QSignalBlocker(CheckBox13)};
        // The index is the number of the box, and the order has to match the table in takefilter:
        // norunning belongs to box 9, lszoneon to box 10.
        const std::uint8_t flags[14] = {0,         f.originon, f.deston, f.gsdevon,  f.gedevon,   f.fromon,    f.toon,
                                        f.cidon,   f.uidon,    f.norunning, f.lszoneon, f.option164, f.option165, f.prioon};
        for (int i = 1; i <= 13; ++i) CheckBox[std::size_t(i)]->setChecked(flags[i] != 0);
    }
    RadioButton7->setChecked(f.allmust != 0);
    RadioButton8->setChecked(f.allmust == 0);
    if (f.timechoice != 1 && f.timechoice != 2) f.timechoice = 0;
    // Has to come before f.dest is indexed below, as a choice above 2 has no destination slot.
    if (f.destchoice > 2) f.destchoice = 0;
    (f.timechoice == 1 ? RadioButton2 : f.timechoice == 2 ? RadioButton3 : RadioButton1)->setChecked(true);
    (f.destchoice == 1 ? RadioButton5 : f.destchoice == 2 ? RadioButton6 : RadioButton4)->setChecked(true);
    Edit1->setText(hex(f.origin));
    Edit2->setText(hex(f.dest[f.destchoice]));
    Edit3->setText(hex(f.cid, 4));
    Edit4->setText(hex(f.uid, 4));
    Edit5->setText(QString::number(f.lszone));
    Edit6->setText(QString::number(f.gsdev >> 8));
    Edit7->setText(QString::number(f.gsdev & 0xFF));
    Edit8->setText(QString::number(f.gedev >> 8));
    Edit9->setText(QString::number(f.gedev & 0xFF));
    Edit10->setText(QString::number(f.prio));
    const QDateTime from = fromDateTime(f.fromtime), to = fromDateTime(f.totime);
    DateTimePicker1->setTime(from.time());
    DateTimePicker2->setDate(from.date());
    DateTimePicker3->setTime(to.time());
    DateTimePicker4->setDate(to.date());
    // The cast to unsigned shows a depth above 2147483647 as it was typed, though the record holds
    // it as a signed number.
    ComboBox1->setEditText(QString::number(std::uint32_t(f.searchcount)));
    f.filteron = Main && Main->CheckBox4->isChecked() ? 1 : 0;
    m_core.setrecord(f);
    // What was just drawn counts as the accepted lock state from here on.
    lockstate(1);
    // Locks of a filter loaded while the dialog is hidden take effect at once.
    if (!isVisible() && (f.option164 || f.option165)) CheckBox11Click();
}

// The record reaches the core before it is saved, so the new filter applies even when the front
// end is absent or refuses the write. filteron is not read from the controls here and keeps its
// value.
bool THistFilter::takefilter() {
    const filterdata before = m_core.record();
    filterdata f = before;
    std::uint8_t* flags[14] = {nullptr,    &f.originon, &f.deston,   &f.gsdevon,   &f.gedevon,  &f.fromon,    &f.toon,
                               &f.cidon,   &f.uidon,    &f.norunning, &f.lszoneon, &f.option164, &f.option165, &f.prioon};
    for (int i = 1; i <= 13; ++i) *flags[i] = CheckBox[std::size_t(i)]->isChecked() ? 1 : 0;
    f.allmust = RadioButton7->isChecked() ? 1 : 0;
    f.timechoice = RadioButton2->isChecked() ? 1 : RadioButton3->isChecked() ? 2 : 0;
    f.destchoice = RadioButton5->isChecked() ? 1 : RadioButton6->isChecked() ? 2 : 0;
    f.origin = std::uint32_t(QZ3xBasic1.hextoint(Edit1->text()));
    f.dest[f.destchoice] = std::uint32_t(QZ3xBasic1.hextoint(Edit2->text()));
    f.cid = std::uint32_t(QZ3xBasic1.hextoint(Edit3->text()));
    f.uid = std::uint16_t(QZ3xBasic1.hextoint(Edit4->text()));
    f.lszone = std::uint8_t(dec(Edit5->text()));
    // 3 and 5 give 3 * 256 + 5 = 773. The mask keeps a too large right field from spilling into
    // the left one: 300 counts as 44.
    f.gsdev = std::uint16_t(dec(Edit6->text()) * 256 + (dec(Edit7->text()) & 255));
    f.gedev = std::uint16_t(dec(Edit8->text()) * 256 + (dec(Edit9->text()) & 255));
    f.prio = std::uint8_t(dec(Edit10->text()));
    // CompiledFilter keeps only the low four bits, so an unlimited 20 would be compared as 4; it
    // becomes 15 instead.
    if (f.prio > 15) f.prio = 15;
    f.fromtime = datepart(DateTimePicker2->date()) + timepart(DateTimePicker1->time());
    f.totime = datepart(DateTimePicker4->date()) + timepart(DateTimePicker3->time());
    f.searchcount = std::int32_t(dec(ComboBox1->currentText(), THistFilterCore::DefaultDepth));
    m_core.setrecord(f);
    lockstate(1);
    savefilter();
    // Read again rather than taken from f, since savefilter may have put back a record that the
    // front end stamped.
    const filterdata after = m_core.record();
    const bool differs = std::memcmp(&after, &before, sizeof after) != 0;
    if (differs) m_core.setchanged(true);
    return differs;
}

// Finds the criterion of an edited field. Two fields can share a box: Edit6 and Edit7 both tick
// CheckBox3, which in turn unticks CheckBox1.
void THistFilter::DateTimePicker1Change(QObject* sender) {
    if (m_loading) return;
    QCheckBox* box = nullptr;
    if (sender == Edit1) box = CheckBox1;
    else if (sender == Edit2) box = CheckBox2;
    else if (sender == DateTimePicker1 || sender == DateTimePicker2) box = CheckBox5;
    else if (sender == DateTimePicker3 || sender == DateTimePicker4) box = CheckBox6;
    else if (sender == Edit6 || sender == Edit7) box = CheckBox3;
    else if (sender == Edit8 || sender == Edit9) box = CheckBox4;
    else if (sender == Edit3) box = CheckBox7;
    else if (sender == Edit4) box = CheckBox8;
    else if (sender == Edit5) box = CheckBox10;
    else if (sender == Edit10) box = CheckBox13;
    if (box) box->setChecked(true);
}

// Origin (1) and gsdev (3) exclude each other, as do destination (2) and gedev (4). The early
// return ends the chain: the rival's own signal arrives here unticked and does nothing.
void THistFilter::CheckBox1Click(QCheckBox* sender) {
    if (!sender->isChecked()) return;
    if (sender == CheckBox1) CheckBox3->setChecked(false);
    else if (sender == CheckBox3) CheckBox1->setChecked(false);
    else if (sender == CheckBox2) CheckBox4->setChecked(false);
    else if (sender == CheckBox4) CheckBox2->setChecked(false);
}

void THistFilter::Button1Click() {
    // A window that ends before it starts lets no transport through: said, and left to mend.
    if (CheckBox5->isChecked() && CheckBox6->isChecked() &&
        datepart(DateTimePicker2->date()) + timepart(DateTimePicker1->time()) >
            datepart(DateTimePicker4->date()) + timepart(DateTimePicker3->time())) {
        ui::messageBox(this, TLanguage::gettext(kStartAfterEndText), windowTitle(), ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    // The core has to hold the new record before the main window's handler runs.
    takefilter();
    if (Main) {
        // Ticking a box that is already ticked emits nothing, so the handler is called directly in
        // that case.
        if (Main->CheckBox4->isChecked())
            Main->CheckBox4Click();
        else
            Main->CheckBox4->setChecked(true);  // runs its handler
    }
    accept();
}

// Edited controls reach the core only through takefilter, so closing here leaves the saved record
// alone.
void THistFilter::Button2Click() { reject(); }

// The lock boxes 11 and 12 are left out, since unticking them would ask for a password. The values
// stay in their fields, and the core learns of the cleared boxes only with Button1Click.
void THistFilter::Button3Click() {
    for (int i = 1; i <= 10; ++i) CheckBox[std::size_t(i)]->setChecked(false);
    CheckBox13->setChecked(false);
}

// Runs on ticking and on unticking, so removing a lock needs a password as much as setting one. A
// hidden dialog asks nothing: that path puts the locks of a loaded filter into effect.
void THistFilter::CheckBox11Click() {
    if (isVisible()) {
        QString entered;
        if (PasswordDlg) {
            PasswordDlg->Password->clear();
            PasswordDlg->ShowModal();
            entered = PasswordDlg->Password->text();
        }
        if (!m_core.checkpassword(entered)) {
            // m_lock still holds the state before the click, because lockstate(1) runs only at the
            // end.
            m_reverting = true;
            CheckBox11->setChecked(m_lock[0]);
            CheckBox12->setChecked(m_lock[1]);
            m_reverting = false;
        }
    }
    applylocks();
    lockstate(1);
}

// Disables both ways of giving a locked side. One lock is enough to switch the main window's
// filter on and keep its box disabled; the box becomes free again only when both locks are gone.
void THistFilter::applylocks() {
    const bool src = CheckBox11->isChecked(), dst = CheckBox12->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox1, CheckBox3, Edit1, Edit6, Edit7}) w->setEnabled(!src);
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox2, CheckBox4, Edit2, Edit8, Edit9}) w->setEnabled(!dst);
    if (Main) {
        if (src || dst) Main->CheckBox4->setChecked(true);
        Main->CheckBox4->setEnabled(!src && !dst);
    }
}

// 1 takes the boxes over as the accepted state, another value puts the boxes back to it.
void THistFilter::lockstate(int flag) {
    if (flag == 1) {
        m_lock[0] = CheckBox11->isChecked();
        m_lock[1] = CheckBox12->isChecked();
    } else {
        CheckBox11->setChecked(m_lock[0]);
        CheckBox12->setChecked(m_lock[1]);
    }
}

// A result other than 0 leaves core and controls as they were.
void THistFilter::loadfilter() {
    if (QZFE && m_core.loadfilter(*QZFE) == 0) showfilter();
}

void THistFilter::savefilter() {
    if (QZFE) m_core.savefilter(*QZFE);
}

}  // namespace kavlo::history
