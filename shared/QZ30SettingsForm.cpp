/*
 * Builds the modal settings dialog in code and moves values between its controls and the shared
 * settings record. On first show, the files are read into the current settings and from there into
 * the controls. A save runs the other way: controls into current settings, comparison with the
 * saved copy, write to the files, then a fresh read that becomes the new saved copy. Captions come
 * from the language tables by number and are set again on each show and after a language change.
 * The current settings are shared state, so a taken-over value is visible outside the dialog at
 * once.
 */
#include "shared/QZ30SettingsForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"

namespace kavlo {

TSettingsForm* Settings = nullptr;

namespace {

// Marks a controller without an address and a data folder that is not usable. The comparisons are
// exact, so the spelling must stay the same as the one the settings reader gives back.
const QString kNone = QStringLiteral("none");
constexpr int kLabelHeight = 16;
constexpr int kEditHeight = 22;
// Controller numbers double as grid rows and as indexes into cc: row 1 is cc[1] and row 254 is
// cc[254], while row 0 holds the column titles.
constexpr int kLastController = 254;

QString text(int n) {
    return TLanguage::gettext(static_cast<std::uint16_t>(n));
}

QString withcolon(int n) {
    return text(n) + QLatin1Char(':');
}

// The object name repeats the member name, so a control can be found by name with findChild. The
// caption stays empty until settexts runs.
QCheckBox* checkbox(QWidget* parent, const char* name, int left, int top, int width = 300) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(left, top, width, 20);
    return box;
}

QGroupBox* groupbox(QWidget* parent, const char* name, const QRect& r) {
    auto* box = new QGroupBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(r);
    return box;
}

TLabeledEdit* labelededit(QWidget* parent, const char* name, int left, int top, int width) {
    auto* edit = new TLabeledEdit(parent, left, top, width);
    edit->setObjectName(QLatin1String(name));
    edit->EditLabel->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    return edit;
}

// The page is created without a parent because addTab takes it over. The tab starts without a
// caption, and later code finds it through indexOf, so the order of the pages can change without
// touching the captions.
QWidget* tabsheet(QTabWidget* pages, const char* name) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    pages->addTab(page, QString());
    return page;
}

}  // namespace

// ---- TLabeledEdit ----

TLabeledEdit::TLabeledEdit(QWidget* parent, int left, int top, int width)
    : QLineEdit(parent), EditLabel(new QLabel(parent)) {
    // Plain text keeps a language text that looks like markup from being drawn as rich text.
    EditLabel->setTextFormat(Qt::PlainText);
    // The label sits above the edit and takes 18 pixels there: an edit at top 36 has its label at
    // 18. A caller must leave that room, or the label overlaps the control above.
    EditLabel->setGeometry(left, top - kLabelHeight - 2, width, kLabelHeight);
    EditLabel->setBuddy(this);
    setGeometry(left, top, width, kEditHeight);
}

// Widens the label to its text and shifts it left when it would pass the parent's right edge; the
// edit itself stays put. With a right limit of 720, an edit at x 590 and a text needing 180
// pixels, the label starts at 720 - 180 + 1 = 541. A text wider than the parent starts at 0 and is
// cut on the right. Call it after the text is set, since it measures the current one.
void TLabeledEdit::fitLabel() {
    const int needed = EditLabel->fontMetrics().horizontalAdvance(EditLabel->text()) + 2;
    const int width = std::max(needed, this->width());
    const QWidget* parent = parentWidget();
    const int right = parent ? parent->contentsRect().right() - 4 : x() + width - 1;
    const int left = std::max(0, std::min(x(), right - width + 1));
    EditLabel->setGeometry(left, EditLabel->y(), width, EditLabel->height());
}

void TLabeledEdit::changeEvent(QEvent* event) {
    // The label is a sibling of the edit, not its child, so Qt does not pass the enabled state on
    // to it. Without this line the caption of a disabled field would still look active.
    if (event->type() == QEvent::EnabledChange) EditLabel->setEnabled(isEnabled());
    QLineEdit::changeEvent(event);
}

// ---- the dialog ----

TSettingsForm::TSettingsForm(TSettings& settings, QWidget* parent) : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    ui::setClientSize(this, 1018, 672);
    ui::centreOver(this, nullptr);

    GroupBox1 = groupbox(this, "GroupBox1", {8, 4, 1002, 54});
    Edit1 = new QLineEdit(GroupBox1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(12, 22, 978, kEditHeight);

    GroupBox2 = groupbox(this, "GroupBox2", {8, 62, 1002, 66});
    LabeledEdit1 = labelededit(GroupBox2, "LabeledEdit1", 12, 36, 300);
    // The program and ini folders are for display only; takesettings does not read these two edits
    // back. Of the three folders only the data folder can be changed here.
    LabeledEdit1->setReadOnly(true);
    LabeledEdit4 = labelededit(GroupBox2, "LabeledEdit4", 324, 36, 300);
    LabeledEdit4->setReadOnly(true);
    LabeledEdit2 = labelededit(GroupBox2, "LabeledEdit2", 636, 36, 318);
    BitBtn1 = new QPushButton(QStringLiteral("..."), GroupBox2);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(960, 35, 30, 24);
    // Push buttons in a QDialog are auto-default, so Enter in an edit field would click one of
    // them. All buttons of this form switch that off, and Enter therefore neither saves nor opens
    // a dialog by accident.
    BitBtn1->setAutoDefault(false);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 132, 1002, 476);

    // General: autostart, language, controllers.
    TabSheet1 = tabsheet(PageControl1, "TabSheet1");
    GroupBox4 = groupbox(TabSheet1, "GroupBox4", {8, 8, 240, 112});
    CheckBox1 = checkbox(GroupBox4, "CheckBox1", 12, 24, 220);
    CheckBox2 = checkbox(GroupBox4, "CheckBox2", 12, 52, 220);
    CheckBox3 = checkbox(GroupBox4, "CheckBox3", 12, 80, 220);
    GroupBox5 = groupbox(TabSheet1, "GroupBox5", {8, 128, 240, 94});
    Edit2 = new QLineEdit(GroupBox5);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(12, 24, 216, kEditHeight);
    Edit2->setReadOnly(true);
    Button1 = new QPushButton(GroupBox5);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(12, 56, 140, 26);
    Button1->setAutoDefault(false);
    GroupBox3 = groupbox(TabSheet1, "GroupBox3", {256, 8, 730, 432});
    AdvStringGrid1 = new ui::Grid(GroupBox3);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setGeometry(12, 22, 560, 398);
    AdvStringGrid1->setColCount(4);
    // One row more than there are usable controllers, for the title row.
    AdvStringGrid1->setRowCount(kLastController + 1);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(1);
    AdvStringGrid1->setEditable(true);
    // The debug column holds check boxes, so it gets no text editor.
    AdvStringGrid1->setColumnEditor(3, ui::Grid::Editor::None);
    LabeledEdit16 = labelededit(GroupBox3, "LabeledEdit16", 590, 42, 126);
    LabeledEdit17 = labelededit(GroupBox3, "LabeledEdit17", 590, 94, 126);
    LabeledEdit17->setReadOnly(true);

    // E-mail.
    TabSheet2 = tabsheet(PageControl1, "TabSheet2");
    CheckBox7 = checkbox(TabSheet2, "CheckBox7", 12, 12);
    LabeledEdit5 = labelededit(TabSheet2, "LabeledEdit5", 12, 62, 360);
    LabeledEdit6 = labelededit(TabSheet2, "LabeledEdit6", 12, 110, 120);
    LabeledEdit9 = labelededit(TabSheet2, "LabeledEdit9", 12, 158, 360);
    LabeledEdit10 = labelededit(TabSheet2, "LabeledEdit10", 12, 206, 360);
    LabeledEdit10->setEchoMode(QLineEdit::Password);
    // A longer entry would be stored cut, and the mails then fail without a word.
    LabeledEdit10->setMaxLength(TSettings::kSmtpPasswordUnits);
    LabeledEdit11 = labelededit(TabSheet2, "LabeledEdit11", 400, 62, 420);
    LabeledEdit12 = labelededit(TabSheet2, "LabeledEdit12", 400, 110, 420);
    LabeledEdit13 = labelededit(TabSheet2, "LabeledEdit13", 400, 158, 420);
    LabeledEdit14 = labelededit(TabSheet2, "LabeledEdit14", 400, 206, 420);

    // Pager.
    TabSheet3 = tabsheet(PageControl1, "TabSheet3");
    CheckBox8 = checkbox(TabSheet3, "CheckBox8", 12, 12);
    LabeledEdit7 = labelededit(TabSheet3, "LabeledEdit7", 12, 62, 360);
    LabeledEdit8 = labelededit(TabSheet3, "LabeledEdit8", 12, 110, 600);

    // Password and options.
    TabSheet4 = tabsheet(PageControl1, "TabSheet4");
    LabeledEdit3 = labelededit(TabSheet4, "LabeledEdit3", 12, 30, 260);
    LabeledEdit3->setEchoMode(QLineEdit::Password);
    RemovePassword = checkbox(TabSheet4, "RemovePassword", 284, 31, 400);
    CheckBox4 = checkbox(TabSheet4, "CheckBox4", 12, 70, 400);
    CheckBox5 = checkbox(TabSheet4, "CheckBox5", 12, 98, 400);
    CheckBox6 = checkbox(TabSheet4, "CheckBox6", 12, 126, 400);
    CheckBox6->setChecked(true);
    CheckBox9 = checkbox(TabSheet4, "CheckBox9", 12, 154, 400);
    LabeledEdit15 = labelededit(TabSheet4, "LabeledEdit15", 12, 206, 80);
    Label1 = new QLabel(TabSheet4);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(100, 209, 200, kLabelHeight);

    // Modules.
    TabSheet5 = tabsheet(PageControl1, "TabSheet5");
    CheckBox10 = checkbox(TabSheet5, "CheckBox10", 12, 12);
    CheckBox12 = checkbox(TabSheet5, "CheckBox12", 12, 40);
    CheckBox13 = checkbox(TabSheet5, "CheckBox13", 12, 68);
    CheckBox11 = checkbox(TabSheet5, "CheckBox11", 12, 96, 120);
    Edit3 = new QLineEdit(TabSheet5);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setGeometry(140, 95, 60, kEditHeight);
    PageControl2 = new QTabWidget(TabSheet5);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    PageControl2->setGeometry(12, 128, 970, 312);
    TabSheet6 = tabsheet(PageControl2, "TabSheet6");
    LabeledEdit18 = labelededit(TabSheet6, "LabeledEdit18", 12, 28, 300);
    LabeledEdit19 = labelededit(TabSheet6, "LabeledEdit19", 12, 76, 300);
    LabeledEdit20 = labelededit(TabSheet6, "LabeledEdit20", 12, 124, 80);
    AdvStringGrid2 = new ui::Grid(TabSheet6);
    AdvStringGrid2->setObjectName(QStringLiteral("AdvStringGrid2"));
    AdvStringGrid2->setGeometry(330, 8, 620, 266);
    AdvStringGrid2->setColCount(3);
    // Only the title row at first; LabeledEdit20Change adds one row for each mixer.
    AdvStringGrid2->setRowCount(1);
    AdvStringGrid2->setFixedRows(1);
    AdvStringGrid2->setFixedCols(1);
    AdvStringGrid2->setEditable(true);
    AdvStringGrid2->setColWidth(1, 300);
    AdvStringGrid2->setColWidth(2, 120);
    // The page stays hidden until the settings or a click on CheckBox12 switch it on.
    settabsheet6visible(false);

    GroupBox7 = groupbox(this, "GroupBox7", {8, 612, 1002, 54});
    Button2 = new QPushButton(GroupBox7);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(380, 16, 110, 28);
    Button2->setAutoDefault(false);
    Button3 = new QPushButton(GroupBox7);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(512, 16, 110, 28);
    Button3->setAutoDefault(false);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setWindowTitle(QStringLiteral("Kavlo Database"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    // Only the folder of the name is used: an existing file is no reason to ask.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);

    Timer1.setInterval(1000);
    // The timer repeats because it polls: Timer1Timer stops it only once a language is loaded.
    Timer1.setSingleShot(false);

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // The clicked signal comes from the operator only, not from setChecked. That is why
    // showsettings sets the visibility of the mixer page itself.
    connect(CheckBox12, &QCheckBox::clicked, this, [this] { CheckBox12Click(); });
    // Unlike clicked, toggled also fires when code changes the box, so showpasswordstate can be
    // entered again from within itself.
    connect(RemovePassword, &QCheckBox::toggled, this, [this] { showpasswordstate(); });
    connect(LabeledEdit20, &QLineEdit::textChanged, this, [this] { LabeledEdit20Change(); });
    connect(LabeledEdit2, &QLineEdit::textChanged, this, [this] { LabeledEdit2Change(); });
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // The hook holds a pointer to this form, so the destructor has to take it out again. From here
    // on, read and write failures of the settings appear as a message box over this dialog.
    m_settings.setmessagehook([this](const QString& t) { showmessage(t); });
}

// The settings object is held by reference and outlives the form. An empty hook puts its default
// message output back, so that a later message does not call into a destroyed dialog.
TSettingsForm::~TSettingsForm() {
    Timer1.stop();
    m_settings.setmessagehook({});
    // The global pointer is cleared only when it names this form, so destroying a second instance
    // leaves the first one reachable.
    if (Settings == this) Settings = nullptr;
}

void TSettingsForm::showmessage(const QString& t) {
    ui::messageBox(this, t, QStringLiteral("Kavlo"), ui::Buttons::Ok, ui::Icon::Warning);
}

// Gives def for a text that is not a number, so each caller chooses its own fallback: 25 for the
// mail port, 6161 for a controller port, 0 elsewhere.
int TSettingsForm::intof(const QString& t, int def) {
    // The same integer rule as the settings file's: decimal or "$"/"0x" hexadecimal.
    int value = 0;
    return IniFile::parseInteger(t, value) ? value : def;
}

// Cuts behind the last slash and keeps it: "/srv/kavlo/Settings.dat" gives "/srv/kavlo/". A name
// without a slash gives an empty text. Forward slashes are enough, as QFileDialog returns them on
// all platforms.
QString TSettingsForm::folderof(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// The wish is kept in a member besides the tab state, and mixerpagevisible answers from it,
// whichever page is in front. Hiding the tab does not empty its fields; takesettings reads them in
// either case.
void TSettingsForm::settabsheet6visible(bool visible) {
    m_tabsheet6visible = visible;
    PageControl2->setTabVisible(PageControl2->indexOf(TabSheet6), visible);
}

bool TSettingsForm::mixerpagevisible() const {
    return m_tabsheet6visible;
}

// Also while the dialog is shown modally: the showing goes on.
void TSettingsForm::setontop(bool on) { ui::setStayOnTop(this, on); }

bool TSettingsForm::staysontop() const { return ui::staysOnTop(this); }

// Runs the activation on each show, after the base class has handled the event.
void TSettingsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TSettingsForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery decides; when it clears the flag, ignoring the event keeps the window open.
    bool canclose = true;
    FormCloseQuery(canclose);
    if (!canclose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The captions are set on each show, but the files are read only while firstactivation is set.
// That flag lives in the settings object, so showing the dialog again keeps what the controls
// hold.
void TSettingsForm::FormActivate() {
    settexts();
    if (!m_settings.firstactivation()) return;
    // The check boxes must exist before showsettings sets their states.
    for (int n = 1; n <= kLastController; ++n) AdvStringGrid1->addCheckBox(3, n, false);
    m_settings.readsettings();
    showsettings();
    m_settings.setfirstactivation(false);
    // The saved copy is taken after showsettings, because that method still writes the release
    // into the current settings. This copy is the baseline for the change flags of the next save.
    m_settings.updatesaved();
    Button2->setFocus();
}

// Sets captions only, apart from the fixed port text, and so can run while the operator has
// unsaved entries. FormActivate and Timer1Timer both rely on that.
void TSettingsForm::settexts() {
    setWindowTitle(text(2) + m_settings.QZ3xBasic1.version());
    GroupBox1->setTitle(text(4));
    GroupBox2->setTitle(text(15));
    LabeledEdit1->EditLabel->setText(withcolon(18));
    LabeledEdit4->EditLabel->setText(withcolon(56));
    LabeledEdit2->EditLabel->setText(withcolon(19));
    PageControl1->setTabText(PageControl1->indexOf(TabSheet1), text(818));
    GroupBox4->setTitle(text(17));
    CheckBox1->setText(text(24));
    CheckBox2->setText(text(25));
    CheckBox3->setText(text(26));
    GroupBox5->setTitle(text(53));
    Button1->setText(text(30));
    GroupBox3->setTitle(text(16));
    LabeledEdit16->EditLabel->setText(withcolon(1003));
    LabeledEdit17->EditLabel->setText(QStringLiteral("Kavlo Port"));
    // A fixed text for the operator's information; takesettings does not read it.
    LabeledEdit17->setText(QStringLiteral("6162"));

    AdvStringGrid1->beginUpdate();
    AdvStringGrid1->setCell(0, 0, text(64));
    AdvStringGrid1->setCell(1, 0, withcolon(1000));
    AdvStringGrid1->setCell(2, 0, withcolon(1001));
    AdvStringGrid1->setCell(3, 0, QStringLiteral("Debug:"));
    AdvStringGrid1->setColWidth(0, 100);
    AdvStringGrid1->setColWidth(1, 300);
    AdvStringGrid1->setColWidth(2, 80);
    for (int n = 1; n <= kLastController; ++n) AdvStringGrid1->setCell(0, n, QString::number(n));
    AdvStringGrid1->endUpdate();

    PageControl1->setTabText(PageControl1->indexOf(TabSheet2), text(813));
    CheckBox7->setText(text(807));
    LabeledEdit5->EditLabel->setText(text(808));
    LabeledEdit6->EditLabel->setText(text(809));
    LabeledEdit9->EditLabel->setText(text(814));
    LabeledEdit10->EditLabel->setText(text(815));
    LabeledEdit11->EditLabel->setText(text(816));
    LabeledEdit12->EditLabel->setText(text(812));
    LabeledEdit13->EditLabel->setText(text(819));
    LabeledEdit14->EditLabel->setText(text(833));

    PageControl1->setTabText(PageControl1->indexOf(TabSheet3), text(817));
    CheckBox8->setText(text(810));
    LabeledEdit7->EditLabel->setText(text(811));
    LabeledEdit8->EditLabel->setText(text(812));

    PageControl1->setTabText(PageControl1->indexOf(TabSheet4), text(54) + QStringLiteral(" / ") + text(68));
    LabeledEdit3->EditLabel->setText(text(66));
    RemovePassword->setText(text(69));
    CheckBox4->setText(text(49));
    CheckBox5->setText(text(50));
    CheckBox6->setText(text(67));
    CheckBox9->setText(text(57));
    LabeledEdit15->EditLabel->setText(text(58));
    Label1->setText(text(278));

    PageControl1->setTabText(PageControl1->indexOf(TabSheet5), text(1005));
    CheckBox10->setText(text(890));
    CheckBox12->setText(text(1006));
    CheckBox13->setText(text(1007));
    CheckBox11->setText(QStringLiteral("Messe"));
    PageControl2->setTabText(PageControl2->indexOf(TabSheet6), text(1006));
    LabeledEdit18->EditLabel->setText(text(1030));
    LabeledEdit19->EditLabel->setText(text(1031));
    LabeledEdit20->EditLabel->setText(text(1032));
    AdvStringGrid2->setCell(0, 0, text(1035));
    AdvStringGrid2->setCell(1, 0, text(1033));
    AdvStringGrid2->setCell(2, 0, text(1034));

    Button2->setText(text(9));
    Button3->setText(text(10));

    CheckBox11->setVisible(false);
    Edit3->setVisible(false);
    // Comes last because fitLabel measures the texts set above. The cast picks out the labelled
    // edits and passes over plain ones such as Edit1.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if (auto* labelled = dynamic_cast<TLabeledEdit*>(edit)) labelled->fitLabel();
}

// Switches fields whose values takesettings accepts only in server role. In viewer role they are
// greyed out, as an entry there would have no effect.
void TSettingsForm::setserverenabled(bool enabled) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{CheckBox4, CheckBox5, LabeledEdit3, LabeledEdit15, CheckBox7,
                                         CheckBox8, LabeledEdit5, LabeledEdit6, LabeledEdit7, LabeledEdit8,
                                         LabeledEdit9, LabeledEdit10, LabeledEdit11, LabeledEdit12})
        w->setEnabled(enabled);
    // Must be set before the next call, which reads it. showpasswordstate has the last word on
    // LabeledEdit3, since a ticked remove box disables that field even in server role.
    m_serverenabled = enabled;
    showpasswordstate();
}

// Keeps the password field and the remove box consistent. In viewer role both are disabled. In
// server role without a stored password only the field is usable. With a stored password both are
// usable until the box is ticked, which empties and locks the field.
void TSettingsForm::showpasswordstate() {
    const bool server = m_serverenabled;
    const bool stored = !m_settings.current().password[0].isEmpty();
    // Unticking a ticked box fires toggled and runs this method once more. The nested run finds
    // the box already clear, so it ends there.
    if (!server || !stored) RemovePassword->setChecked(false);
    RemovePassword->setEnabled(server && stored);
    // A password typed beside a ticked box would be lost without a word.
    if (RemovePassword->isChecked()) LabeledEdit3->clear();
    LabeledEdit3->setEnabled(server && !RemovePassword->isChecked());
}

// Copies the current settings into the controls, the counterpart of takesettings. A field that
// takesettings reads back must be filled here, or the next save would replace its value with what
// the control happened to hold.
void TSettingsForm::showsettings() {
    properties& s = m_settings.current();
    Edit1->setText(s.headline);
    Edit2->setText(text(0));
    LabeledEdit1->setText(s.dirs.homedir);
    LabeledEdit4->setText(s.dirs.inidir);
    LabeledEdit2->setText(s.dirs.datadir);
    // The one value written to the settings here: the release is that of the running program, not
    // the one read from the file.
    s.release = m_settings.QZ3xBasic1.version();

    // Shown in both roles: an empty edit would store station number 0 at the next save.
    LabeledEdit16->setText(QString::number(s.qznr));

    AdvStringGrid1->beginUpdate();
    // The role decides what is filled. A server shows its controllers and mail data; a viewer gets
    // blank address and port cells, and takesettings turns a blank address into "none", so the
    // station stays a viewer.
    if (s.server) {
        for (int n = 1; n <= kLastController; ++n) {
            const comsettings& c = s.cc[std::size_t(n)];
            AdvStringGrid1->setCell(0, n, QString::number(n));
            AdvStringGrid1->setCell(1, n, c.adresse);
            AdvStringGrid1->setCell(2, n, QString::number(c.port));
            AdvStringGrid1->setCheckBoxState(3, n, c.debug);
        }
        setserverenabled(true);
        // The stored password is never shown: an entry replaces it, an empty field keeps it.
        LabeledEdit3->clear();
        CheckBox4->setChecked(s.setclock);
        CheckBox5->setChecked(s.setTAN);
        CheckBox7->setChecked(s.errormail != 0);
        LabeledEdit5->setText(s.smtpserver);
        LabeledEdit6->setText(QString::number(s.smtpport));
        LabeledEdit9->setText(s.smtpuser);
        // The mail password is filled in, masked by the echo mode, because takesettings stores the
        // content of this field as it is. An empty field here would erase the password at the next
        // save.
        LabeledEdit10->setText(s.smtppwd);
        LabeledEdit13->setText(s.smtpsendemail);
        LabeledEdit14->setText(s.smtpsendname);
        LabeledEdit11->setText(s.errormailadr);
        LabeledEdit12->setText(s.errormailtxt);
        CheckBox8->setChecked(s.errorpager != 0);
        LabeledEdit7->setText(s.pagernr);
        LabeledEdit8->setText(s.pagermsg);
    } else {
        for (int n = 1; n <= kLastController; ++n) {
            AdvStringGrid1->setCell(1, n, QString());
            AdvStringGrid1->setCell(2, n, QString());
        }
        LabeledEdit3->clear();
        CheckBox4->setChecked(false);
        CheckBox5->setChecked(false);
        setserverenabled(false);
    }
    AdvStringGrid1->endUpdate();

    LabeledEdit15->setText(QString::number(s.trtimeerror));
    CheckBox1->setChecked(s.autostart[0]);
    CheckBox2->setChecked(s.autostart[1]);
    CheckBox3->setChecked(s.autostart[2]);
    CheckBox6->setChecked(s.transparent);
    CheckBox9->setChecked(s.swcancel);
    CheckBox10->setChecked(s.dovancount);
    // The pair appears only when modul[255] was already set in the files; takesettings reads both
    // controls even while they are hidden.
    if (s.modul[255]) {
        CheckBox11->setVisible(true);
        Edit3->setVisible(true);
    }
    CheckBox11->setChecked(s.modul[255]);
    Edit3->setText(QString::number(s.messeoffset));
    CheckBox12->setChecked(s.modul[0]);
    CheckBox13->setChecked(s.modul[1]);
    // Needed beside the box above, since setChecked does not fire clicked.
    settabsheet6visible(s.modul[0]);
    LabeledEdit18->setText(s.outdatenbank);
    LabeledEdit19->setText(s.indatenbank);
    LabeledEdit20->setText(QString::number(s.mischeranz));
    // Setting the count fires textChanged only when the text differs. With an unchanged count the
    // grid would keep old rows, so it is filled here in any case.
    LabeledEdit20Change();
}

// Writes the controls straight into the current settings and returns the change flags against the
// saved copy. It must therefore run before updatesaved, after which both copies are equal. The
// language is not read here; Timer1Timer has already stored it.
std::uint16_t TSettingsForm::takesettings() {
    properties& s = m_settings.current();
    s.headline = Edit1->text();
    // Taken as typed; the folder rule is applied when Button2Click reads the settings again.
    s.dirs.datadir = LabeledEdit2->text();
    s.release = m_settings.QZ3xBasic1.version();

    // The role is not chosen but derived: one controller with an address makes a server. With only
    // row 7 filled, cc[7] sets the flag and the other entries become "none"; with all rows empty
    // the station is a viewer.
    s.server = false;
    s.qznr = static_cast<std::uint8_t>(intof(LabeledEdit16->text(), 0));
    for (int n = 1; n <= kLastController; ++n) {
        comsettings& c = s.cc[std::size_t(n)];
        const QString address = AdvStringGrid1->cell(1, n);
        c.adresse = address.isEmpty() ? kNone : address;
        if (c.adresse != kNone) s.server = true;
        c.port = static_cast<std::uint16_t>(intof(AdvStringGrid1->cell(2, n), 6161));
        c.debug = AdvStringGrid1->checkBoxState(3, n);
    }

    s.autostart[0] = CheckBox1->isChecked();
    s.autostart[1] = CheckBox2->isChecked();
    s.autostart[2] = CheckBox3->isChecked();

    // In viewer role the fields of this block keep their current values, and only the two switches
    // in the else branch are forced off.
    if (s.server) {
        s.setclock = CheckBox4->isChecked();
        s.setTAN = CheckBox5->isChecked();
        // A new entry replaces the stored password; the same password again keeps the stored form;
        // the remove box empties it.
        const QString entry = LabeledEdit3->text();
        if (RemovePassword->isChecked()) {
            s.password[0].clear();
        } else if (!entry.isEmpty() && !TSettings::checkpassword(s.password[0], entry)) {
            const QString hash = TSettings::passwordhash(entry);
            s.password[0] = hash.isEmpty() ? entry : hash;  // the writer tries the hash again
        }
        // The typed password leaves the screen as soon as it is taken over, also when the write
        // fails afterwards and the dialog stays open.
        LabeledEdit3->clear();
        s.errormail = CheckBox7->isChecked() ? 1 : 0;
        s.smtpserver = LabeledEdit5->text();
        s.smtpport = intof(LabeledEdit6->text(), 25);
        s.smtpuser = LabeledEdit9->text();
        s.smtppwd = LabeledEdit10->text();
        s.smtpsendemail = LabeledEdit13->text();
        s.smtpsendname = LabeledEdit14->text();
        s.errormailadr = LabeledEdit11->text();
        s.errormailtxt = LabeledEdit12->text();
        s.errorpager = CheckBox8->isChecked() ? 1 : 0;
        s.pagernr = LabeledEdit7->text();
        s.pagermsg = LabeledEdit8->text();
        s.trtimeerror = intof(LabeledEdit15->text(), 0);
    } else {
        s.setclock = false;
        s.setTAN = false;
    }

    s.transparent = CheckBox6->isChecked();
    s.swcancel = CheckBox9->isChecked();
    s.dovancount = CheckBox10->isChecked();
    s.modul[255] = CheckBox11->isChecked();
    s.messeoffset = intof(Edit3->text(), 0);
    s.modul[0] = CheckBox12->isChecked();
    s.modul[1] = CheckBox13->isChecked();
    s.outdatenbank = LabeledEdit18->text();
    s.indatenbank = LabeledEdit19->text();
    // The limits keep the loop below inside the mixer arrays: "40" becomes 32, "-3" and "abc"
    // become 0. Entries from the new count upwards keep their former values.
    s.mischeranz = std::clamp(intof(LabeledEdit20->text(), 0), 0, kMaxMixers);
    for (int i = 0; i < s.mischeranz; ++i) {
        // A cell past the grid reads as empty.
        s.mischer[std::size_t(i)] = AdvStringGrid2->cell(1, i + 1);
        s.mischerdev[std::size_t(i)] = static_cast<std::uint8_t>(intof(AdvStringGrid2->cell(2, i + 1), 0));
    }

    return comparesettings(s, m_settings.saved());
}

// Builds the flags as a bit sum. A changed headline together with a changed controller port gives
// 1 + 4 = 5; a new data folder on top gives 7. A result of 0 means that none of the compared
// fields differ.
std::uint16_t TSettingsForm::comparesettings(const properties& neu, const properties& old) {
    std::uint16_t flags = 0;
    // Controllers count only when the new role is server. Giving up the server role is reported by
    // the role comparison below, as 2.
    if (neu.server) {
        for (int n = 1; n <= kLastController; ++n) {
            const comsettings& a = neu.cc[std::size_t(n)];
            const comsettings& b = old.cc[std::size_t(n)];
            if (a.adresse != b.adresse || a.port != b.port || a.protokoll != b.protokoll ||
                a.debug != b.debug) {
                flags |= 4;
                // One difference is enough for the flag, so the remaining controllers need no
                // look.
                break;
            }
        }
    }
    if (neu.server != old.server || neu.dirs.datadir != old.dirs.datadir) flags |= 2;
    const bool other = neu.headline != old.headline || neu.language != old.language ||
                       neu.setclock != old.setclock || neu.setTAN != old.setTAN ||
                       neu.password[0] != old.password[0] || neu.transparent != old.transparent ||
                       neu.dovancount != old.dovancount || neu.autostart != old.autostart ||
                       neu.errormail != old.errormail || neu.errorpager != old.errorpager ||
                       neu.smtpserver != old.smtpserver || neu.smtpport != old.smtpport ||
                       neu.smtpuser != old.smtpuser || neu.smtppwd != old.smtppwd ||
                       neu.smtpsendemail != old.smtpsendemail || neu.smtpsendname != old.smtpsendname ||
                       neu.pagernr != old.pagernr || neu.pagermsg != old.pagermsg ||
                       neu.swcancel != old.swcancel || neu.trtimeerror != old.trtimeerror;
    if (other) flags |= 1;
    return flags;
}

// Saves in a fixed order: take the controls, write, read back, then renew the saved copy. The
// flags have to be computed before the write, while the saved copy still holds the former state.
void TSettingsForm::Button2Click() {
    // A data folder is required. The refusal comes before takesettings, so the current settings
    // stay as they were.
    if (LabeledEdit2->text() == kNone) {
        showmessage(text(55));
        return;
    }
    properties& s = m_settings.current();
    s.changeflags = takesettings();
    s.exists = true;
    // A failed write keeps the dialog open with the operator's entries: closing would report a
    // save that did not happen (the message has been shown).
    if (!m_settings.writesettings()) return;
    // Reading back gives the values in the form the reader makes of them, such as a data folder
    // that was checked and closed with "/". The saved copy then matches the files and not the raw
    // entries.
    m_settings.readsettings();
    m_settings.updatesaved();
    // The save may have added or removed the password, and the remove box depends on whether one
    // is stored.
    showpasswordstate();
    // Must follow readsettings, since a read clears this flag.
    m_settings.setdialogclosed(true);
    accept();
}

void TSettingsForm::Button3Click() {
    // Tells a cancel by button from a close by the window frame, which leaves the flag alone.
    m_settings.setdialogclosed(true);
    reject();
}

// Uses the program's language dialog when there is one, else creates its own on first use and
// keeps it for later clicks. As a child of this form it is destroyed with it.
void TSettingsForm::Button1Click() {
    TLanguageForm* dialog = ::Language;
    if (dialog == nullptr) {
        if (m_language == nullptr) m_language = new TLanguageForm(this);
        dialog = m_language;
    }
    dialog->exec();
    // Started only after the modal dialog has returned, so the first look at the language comes
    // about a second later.
    Timer1.start();
}

// A tick without a loaded language does nothing and the next one tries again. Once it is loaded,
// the new language goes into the current settings and reaches the file with the next save.
void TSettingsForm::Timer1Timer() {
    if (!TLanguage::isloaded()) return;
    Timer1.stop();
    m_settings.current().language = TLanguage::getlanguage();
    settexts();
    Edit2->setText(text(0));
}

void TSettingsForm::BitBtn1Click() {
    // While it stays on top, this window could cover the file dialog. The last line restores the
    // state after a choice as well as after a cancel.
    setontop(false);
    const QString folder = LabeledEdit2->text();
    if (folder != kNone && files::folderExists(folder)) SaveDialog1->setDirectory(folder);
    // A save dialog needs a file name before it can be accepted. This one only fills the field;
    // folderof drops it again.
    SaveDialog1->selectFile(QStringLiteral("Settings.dat"));
    if (SaveDialog1->exec() == QDialog::Accepted) {
        const QStringList chosen = SaveDialog1->selectedFiles();
        if (!chosen.isEmpty()) LabeledEdit2->setText(folderof(chosen.first()));
    }
    setontop(true);
}

// Fits the mixer grid to the typed count and fills it from the current settings. Row i + 1 shows
// mischer[i] and mischerdev[i], so a count of 3 gives four rows with the title. The count is
// limited here too, because it changes with each key press and indexes the arrays before any save.
void TSettingsForm::LabeledEdit20Change() {
    const int count = std::clamp(intof(LabeledEdit20->text(), 0), 0, kMaxMixers);
    const properties& s = m_settings.current();
    AdvStringGrid2->beginUpdate();
    AdvStringGrid2->setRowCount(count + 1);
    for (int i = 0; i < count; ++i) {
        AdvStringGrid2->setCell(0, i + 1, QString::number(i + 1));
        AdvStringGrid2->setCell(1, i + 1, s.mischer[std::size_t(i)]);
        AdvStringGrid2->setCell(2, i + 1, QString::number(s.mischerdev[std::size_t(i)]));
    }
    AdvStringGrid2->endUpdate();
}

// Changes only what is visible; modul[0] follows when takesettings runs.
void TSettingsForm::CheckBox12Click() {
    settabsheet6visible(CheckBox12->isChecked());
}

void TSettingsForm::FormCloseQuery(bool& CanClose) {
    // Closing by the window's button is always allowed and is neither save nor cancel.
    CanClose = true;
}

void TSettingsForm::LabeledEdit2Change() {}

}  // namespace kavlo
