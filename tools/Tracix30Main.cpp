/*
 * Drives the message browser: m_page holds the rows, filters and search state, while this form
 * draws them and turns buttons, keys, wheel and timers into page loads. Page moves go through
 * loadpage, which asks the page for rows, redraws the grid on success and then calls focusbar.
 * filllists and synclists carry the ticks between page and lists, and the page reports back
 * through callbacks set in the constructor. The first activation reads the settings and must come
 * before the command line is handled, which a timer does 200 ms later. Online mode is a repeating
 * timer that paging by hand ends.
 */
#include "tools/Tracix30Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimeEdit>
#include <QWheelEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <exception>

#include "platform/Clock.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "tools/Tracix30Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "tools/Tracix30ExtFrameViewer.h"
#include "tools/Tracix30MsgEd.h"
#include "tools/Tracix30SendMsg.h"

namespace kavlo::tracix {

TMain* Main = nullptr;

namespace {

// Middle of TrackBar1's range of 0 to 30; TrackBar1Change brings the bar back to it after a move.
constexpr int kWheelRest = 15;
// Times are counted in days: an hour is 1/24, ten minutes are 1/144 and a minute is 1/1440.
constexpr TDateTime kHour = 0.04166666666;
constexpr TDateTime kTenMinutes = 0.0069444444444444;
constexpr TDateTime kMinute = 0.00069444444444444;
const QColor kSilver(0xC0, 0xC0, 0xC0);

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    // Buttons refuse the focus, so a click leaves it where it was, as a rule on TrackBar1.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    return b;
}

QCheckBox* checkbox(QWidget* parent, const char* name, const char* caption) {
    auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(QLatin1String(name));
    c->setFocusPolicy(Qt::NoFocus);
    return c;
}

QLabel* label(QWidget* parent, const char* name, const char* caption) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

QListWidget* checklist(QWidget* parent, const char* name) {
    auto* l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setFocusPolicy(Qt::NoFocus);
    l->setUniformItemSizes(true);
    return l;
}

// Builds the list anew with the ticks that ticked reports. Signals are blocked because itemChanged
// leads to synclists, which would read the half-built list back into the page. A step of 10 labels
// 26 items 0 to 250.
void setitems(QListWidget* list, int count, int step, const std::function<bool(int)>& ticked) {
    const QSignalBlocker block(list);
    list->clear();
    for (int i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(QString::number(i * step), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked(i) ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace

TMain::TMain(TSettings& settings, QStringList args, QWidget* parent)
    : TToolForm(parent), m_settings(settings), m_args(std::move(args)) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QLatin1String(Caption));
    ui::setClientSize(this, ClientWidth, ClientHeight, false);
    setMinimumSize(640, 420);

    AdvStringGrid1 = toolgrid(this, "AdvStringGrid1", kColumns, 3, false);
    AdvStringGrid1->setDefaultRowHeight(kRowHeight);
    AdvStringGrid1->setRowHeight(0, 20);
    AdvStringGrid1->setSelectionKind(ui::Grid::Selection::Range);
    AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setFocusPolicy(Qt::NoFocus);
    AdvStringGrid1->viewport()->installEventFilter(this);

    Button1 = button(this, "Button1", "Message Editor");
    Button2 = button(this, "Button2", "Send Message");
    TrackBar2 = new QSlider(Qt::Horizontal, this);
    TrackBar2->setObjectName(QStringLiteral("TrackBar2"));
    TrackBar2->setRange(0, 250);
    TrackBar2->setValue(80);
    TrackBar2->setFocusPolicy(Qt::NoFocus);
    Label1 = label(this, "Label1", "refresh-\ndelay (ms)");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setFocusPolicy(Qt::NoFocus);
    DateTimePicker1 = new QDateEdit(this);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker2 = new QTimeEdit(this);
    DateTimePicker2->setObjectName(QStringLiteral("DateTimePicker2"));
    DateTimePicker2->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    Button3 = button(this, "Button3", "goto");
    Button4 = button(this, "Button4", "NOW");
    CheckBox1 = checkbox(this, "CheckBox1", "Online");
    CheckBox1->setToolTip(QStringLiteral("shift+End"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setReadOnly(true);
    Edit2->setFocusPolicy(Qt::NoFocus);

    Button9 = button(this, "Button9", "-1h");
    Button8 = button(this, "Button8", "-10m");
    Button7 = button(this, "Button7", "-1m");
    Button6 = button(this, "Button6", "PG -");
    Button5 = button(this, "Button5", "-");
    Label3 = label(this, "Label3", "Wheel Off");
    Label3->setAlignment(Qt::AlignCenter);
    TrackBar1 = new QSlider(Qt::Vertical, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(0, 30);
    TrackBar1->setValue(kWheelRest);
    // Position 0 at the top, as the bar is drawn.
    TrackBar1->setInvertedAppearance(true);
    TrackBar1->setInvertedControls(true);
    TrackBar1->setFocusPolicy(Qt::StrongFocus);
    Button10 = button(this, "Button10", "+");
    Button11 = button(this, "Button11", "PG+");
    Button12 = button(this, "Button12", "+1m");
    Button13 = button(this, "Button13", "+10m");
    Button14 = button(this, "Button14", "+1h");
    Label4 = label(this, "Label4", "CC:");
    CheckBox3 = checkbox(this, "CheckBox3", "strd");
    CheckBox3->setChecked(true);
    Button15 = button(this, "Button15", "Uncheck");
    CheckListBox2 = checklist(this, "CheckListBox2");
    Label2 = label(this, "Label2", "Zonen:");
    CheckBox2 = checkbox(this, "CheckBox2", "All ");
    Button16 = button(this, "Button16", "Uncheck");
    CheckListBox1 = checklist(this, "CheckListBox1");
    QFont small = font();
    small.setPixelSize(11);
    for (QWidget* w : std::initializer_list<QWidget*>{Button9, Button8, Button7, Button6, Button5, Label3, Button10, Button11,
                                                       Button12, Button13, Button14, Label4, CheckBox3, Button15,
                                                       CheckListBox2, Label2, CheckBox2, Button16, CheckListBox1, Label1})
        w->setFont(small);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    connect(Button12, &QPushButton::clicked, this, [this] { Button12Click(); });
    connect(Button13, &QPushButton::clicked, this, [this] { Button13Click(); });
    connect(Button14, &QPushButton::clicked, this, [this] { Button14Click(); });
    connect(Button15, &QPushButton::clicked, this, [this] { Button15Click(); });
    connect(Button16, &QPushButton::clicked, this, [this] { Button16Click(); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
    connect(CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
    connect(CheckListBox1, &QListWidget::itemChanged, this, [this] { CheckListBox2ClickCheck(); });
    connect(CheckListBox2, &QListWidget::itemChanged, this, [this] { CheckListBox2ClickCheck(); });
    // Connected after the start values are set, so building the form does not page.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });
    connect(AdvStringGrid1, &ui::Grid::resized, this, [this] { AdvStringGrid1Resize(); });
    connect(AdvStringGrid1, &ui::Grid::clickCell, this, [this](int c, int r) { AdvStringGrid1ClickCell(c, r); });
    connect(AdvStringGrid1, &ui::Grid::rightClickCell, this,
            [this](int c, int r, QPoint) { AdvStringGrid1RightClickCell(c, r); });

    // Timer1 repeats the jump to the newest message while Online is ticked, Timer2 runs once after
    // an activation and Timer3 does the regular checks. None of them starts here.
    Timer1.setInterval(300);
    Timer2.setInterval(200);
    Timer2.setSingleShot(true);
    Timer3.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(&Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
    m_keypreview = new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers m) { FormKeyDown(key, m); });

    // The page speaks to the user through these functions, so they are set before FormCreate first
    // works with it.
    m_page.message = [this](const QString& text) { ui::messageBox(this, text, windowTitle()); };
    m_page.status = [this](const QString& text) { Edit2->setText(text); };
    m_page.info = [this](const QString& text) { Edit1->setText(text); };
    m_page.hint = [this](const QString& text) { AdvStringGrid1->setGridHint(m_page.handoveron() ? text : QString()); };
    m_page.allticked = [this] { syncall(); };
    // The viewer is looked up at the time of the call and may be absent, in which case the message
    // is dropped.
    m_page.handover = [](const canmsg3x& msg, std::int64_t recno, const msgentry& e) {
        if (ExtFrameViewer) ExtFrameViewer->showframe(msg, recno, e.BC, e.FC, entrytext(e));
    };
    m_page.closeprogram = [this] { close(); };

    placecontrols();
    FormCreate();
}

TMain::~TMain() {
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
    if (Main == this) Main = nullptr;
}

// Width that shows the longest of the three start words whole in the edit's own font and frame, so
// it follows the platform's style.
static int infowidth(const QLineEdit& edit) {
    int text = 0;
    for (const char* word : {"online", "time", "tranalyse"})
        text = std::max(text, edit.fontMetrics().horizontalAdvance(QLatin1String(word)));
    // The edit's frame and its text margins.
    return text + 2 * edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit) + 8;
}

// Lays out by hand: a tool bar on top, two columns at the right edge and the grid in what is left.
// At a width of 1000 the columns start at 876 and 938, and the grid ends at 872.
void TMain::placecontrols() {
    const int w = width(), h = height();
    Button1->setGeometry(4, 5, 100, 26);
    Button2->setGeometry(108, 5, 100, 26);
    TrackBar2->setGeometry(214, 7, 90, 22);
    Label1->setGeometry(308, 2, 64, 32);
    // The info field holds the command word of the start ("tranalyse" the longest) whole; what
    // follows it moves along.
    const int e1 = std::max(44, infowidth(*Edit1));
    const int dx = e1 - 44;
    Edit1->setGeometry(374, 6, e1, 24);
    DateTimePicker1->setGeometry(422 + dx, 6, 110, 24);
    DateTimePicker2->setGeometry(536 + dx, 6, 86, 24);
    Button3->setGeometry(626 + dx, 5, 50, 26);
    Button4->setGeometry(680 + dx, 5, 50, 26);
    CheckBox1->setGeometry(738 + dx, 6, 70, 24);
    Edit2->setGeometry(812 + dx, 6, std::max(60, w - 812 - dx - 110), 24);
    const int rx = w - 124, fx = w - 62, bw = 58;
    AdvStringGrid1->setGeometry(4, 36, rx - 8, h - 40);
    // y runs down the left one of the two columns: the first five buttons take it to 166, the bar
    // starts at 184, the next buttons at 288 and the filter part at 418.
    int y = 36;
    for (QPushButton* b : {Button9, Button8, Button7, Button6, Button5}) {
        b->setGeometry(rx, y, bw, 24);
        y += 26;
    }
    Label3->setGeometry(rx - 4, y, bw + 8, 16);
    y += 18;
    TrackBar1->setGeometry(rx + 12, y, 24, 100);
    y += 104;
    for (QPushButton* b : {Button10, Button11, Button12, Button13, Button14}) {
        b->setGeometry(rx, y, bw, 24);
        y += 26;
    }
    Label4->setGeometry(rx, y, bw, 16);
    CheckBox3->setGeometry(rx, y + 16, bw, 18);
    Button15->setGeometry(rx, y + 36, bw, 22);
    CheckListBox2->setGeometry(rx, y + 60, bw, std::max(40, h - 4 - (y + 60)));
    Label2->setGeometry(fx, 36, bw, 16);
    CheckBox2->setGeometry(fx, 52, bw, 18);
    Button16->setGeometry(fx, 72, bw, 22);
    CheckListBox1->setGeometry(fx, 96, bw, h - 100);
}

void TMain::resizeEvent(QResizeEvent* event) {
    TToolForm::resizeEvent(event);
    placecontrols();
}

void TMain::FormCreate() {
    filllists();
    m_page.setloadflag();
    // Stays false until the first activation is through, so grid resizes before that lay out the
    // columns but load no page.
    m_activated = false;
    m_page.setmarkedrow(0);
}

// Copies the page's ticks into both lists. The CC list is rebuilt at its current length: 26
// entries are labelled in steps of ten, other lengths count by one.
void TMain::filllists() {
    setitems(CheckListBox1, kZones, 1, [this](int i) { return m_page.zoneticked(i); });
    const int n = m_page.ccentries();
    setitems(CheckListBox2, n, n == 26 ? 10 : 1, [this](int i) { return m_page.ccticked(i); });
}

// The opposite of filllists. Both lists are read, whichever was clicked, so the page gets one
// consistent set of ticks.
void TMain::synclists() {
    for (int i = 0; i < CheckListBox1->count() && i < kZones; ++i)
        m_page.setzone(i, CheckListBox1->item(i)->checkState() == Qt::Checked);
    for (int i = 0; i < CheckListBox2->count(); ++i) m_page.setcc(i, CheckListBox2->item(i)->checkState() == Qt::Checked);
}

void TMain::syncall() {
    const QSignalBlocker block(CheckBox2);
    CheckBox2->setChecked(m_page.all());
}

// Timer1 can bring control here several times a second, so the bar does not claim the focus while
// the send window is visible.
void TMain::focusbar() {
    if (!SendMsg || !SendMsg->isVisible()) TrackBar1->setFocus();
}

TDateTime TMain::pickertime() const {
    const QDate d = DateTimePicker1->date();
    const QTime t = DateTimePicker2->time();
    // Whole days from the date plus the fraction of the day: 06:00 is 21600000 ms, which adds
    // 0.25.
    return encodeDateTime(d.year(), d.month(), d.day()) + (t.msecsSinceStartOfDay() / 86400000.0);
}

void TMain::setpickers(TDateTime t) {
    const QDateTime dt = fromDateTime(t);
    DateTimePicker1->setDate(dt.date());
    DateTimePicker2->setTime(dt.time());
}

void TMain::FormActivate() {
    if (m_firstactivation) {
        // Lowered before the work starts, so an activation that arrives meanwhile does not start
        // it a second time.
        m_firstactivation = false;
        QZ3xBasic1.restoreform(this);
        if (SendMsg) QZ3xBasic1.restoreform(SendMsg);
        if (ExtFrameViewer) QZ3xBasic1.restoreform(ExtFrameViewer);
        // The steps build on each other: the language, QZFE and the page take their directories
        // from the properties read here, and the grid's row count must be set before a page is
        // loaded.
        m_settings.initdirs();
        m_settings.getproperties(m_props);
        TLanguage::setdir(m_props.dirs.inidir);
        TLanguage::setlanguage(m_props.language);
        if (QZFE && TQZ3xBasic::hasdatafolder(m_props.dirs.datadir)) QZFE->init(m_props.dirs.datadir, 0);
        if (TQZ3xBasic::hasdatafolder(m_props.dirs.datadir)) m_page.init(m_props.dirs.datadir);
        gridlayout();
        if (MsgEd) {
            MsgEd->loadtable();
            m_page.settable(&MsgEd->table());
            if (SendMsg) SendMsg->setTable(&MsgEd->table());
        }
        for (int c = 1; c <= 254; ++c)
            if (m_props.cc[std::size_t(c)].active) m_page.setcc(m_page.ccentry(c), true);
        if (!m_props.server) m_page.setall(true);
        filllists();
        syncall();
        setpickers(clock::now());
        // The first page is loaded with All on, whatever the settings gave; the former state is
        // put back afterwards.
        const bool all = m_page.all();
        m_page.setall(true);
        syncall();
        loadpage(0, true, 0.0);
        m_page.setall(all);
        syncall();
        setWindowTitle(windowTitle() + QStringLiteral("    ") + QZ3xBasic1.version());
    }
    m_page.filteractive(true);
    // Started on later activations too: Timer2 returns the focus to the bar and handles the
    // command line the first time.
    Timer2.start();
    Timer3.start();
    m_activated = true;
}

bool TMain::FormCloseQuery() {
    QZ3xBasic1.saveform(this);
    if (SendMsg) {
        QZ3xBasic1.saveform(SendMsg);
        SendMsg->saveonexit();
    }
    if (ExtFrameViewer) QZ3xBasic1.saveform(ExtFrameViewer);
    // Closing the main window ends the program, whatever else is open.
    if (SendMsg) SendMsg->hide();
    if (ExtFrameViewer) ExtFrameViewer->hide();
    return true;
}

void TMain::FormClick() { focusbar(); }

void TMain::mousePressEvent(QMouseEvent* event) {
    TToolForm::mousePressEvent(event);
    FormClick();
}

// Takes the wheel events over the grid away from it, so the grid does not scroll by itself. One
// event is one step of the bar, however large its delta; a delta of zero is swallowed too.
bool TMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == AdvStringGrid1->viewport() && event->type() == QEvent::Wheel) {
        const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (dy < 0) AdvStringGrid1MouseWheelDown();
        else if (dy > 0) AdvStringGrid1MouseWheelUp();
        return true;
    }
    return TToolForm::eventFilter(watched, event);
}

// ---- the page ----

void TMain::gridlayout() {
    static const int widths[kColumns] = {30, 40, 23, 30, 40, 20, 20, 150, 23, 23, 23, 23, 23, 23,
                                         23, 23, 23, 23, 15, 15, 30, 130, 60, 58, 32, 30, 30};
    // Every row in full view, above the horizontal scroll bar.
    const int rows = BrowserPage::rowsfor(AdvStringGrid1->clientHeight());
    // The page is told first and the grid takes the count back from it, so both agree even if the
    // page changes the number.
    m_page.setrowcount(rows);
    AdvStringGrid1->setRowCount(m_page.rowcount());
    AdvStringGrid1->setRowHeight(0, 20);
    for (int c = 0; c < kColumns; ++c) AdvStringGrid1->setColWidth(c, widths[c]);
    // The platform's date-time text may be wider than the column's design width.
    const int timewidth = QFontMetrics(AdvStringGrid1->font()).horizontalAdvance(datetimetostr(46095.999988)) + 8;
    // The sample time lies at the end of a day: 0.999988 days are about 86399 s, so the hour has
    // two digits.
    AdvStringGrid1->setColWidth(21, std::max(widths[21], timewidth));
    gridheaders();
}

void TMain::gridheaders() {
    static const char* const headers[kColumns] = {"Zone", "Send", "", "Zone", "Rec.", "Fl", "Sl", "MSG", "D0",
                                                  "D1",   "D2",   "D3", "D4", "D5", "D6", "D7", "D8", "D9",
                                                  "FT",   "P",    "ct", "Time", "IFTime", "Count", "DCl", "CNr", "CC"};
    for (int c = 0; c < kColumns; ++c) AdvStringGrid1->setCell(c, 0, QLatin1String(headers[c]));
    for (int r = 1; r < std::min(60, AdvStringGrid1->rowCount()); ++r) AdvStringGrid1->setCell(2, r, QStringLiteral("->"));
}

// Copies the page's rows below the header row. A cell's background is the button face if it is
// flagged, else its own colour, else the row's; a missing font colour means black.
void TMain::showpage() {
    const QColor face = palette().color(QPalette::Button);
    AdvStringGrid1->beginUpdate();
    for (int r = 1; r < m_page.rowcount(); ++r) {
        const rowview& v = m_page.row(r);
        for (int c = 0; c < kColumns; ++c) {
            const std::size_t i = std::size_t(c);
            AdvStringGrid1->setCell(c, r, v.text[i]);
            AdvStringGrid1->setCellColor(c, r, v.face[i] ? face : v.bg[i].isValid() ? v.bg[i] : v.rowcolor);
            AdvStringGrid1->setCellFontColor(c, r, v.fg[i].isValid() ? v.fg[i] : QColor(Qt::black));
        }
    }
    AdvStringGrid1->endUpdate();
}

// When the page reports failure the grid keeps its old rows, but the All box and the focus are
// still brought up to date. Position and time belong together: callers take both from the same row
// or the same search.
bool TMain::loadpage(std::int64_t position, bool forward, TDateTime time) {
    const bool loaded = m_page.loadpage(position, forward, time);
    if (loaded) showpage();
    syncall();
    focusbar();
    return loaded;
}

// ---- command line ----

void TMain::parseparams() {
    // Timer2 fires after later activations too; the flag makes the command line count once. It is
    // set first because a message box below can lead to a new activation.
    if (m_paramsdone) return;
    m_paramsdone = true;
    // The qualified name is needed, since the member function of the same name hides the free one.
    const params p = tracix::parseparams(m_args);
    if (!m_args.isEmpty()) Edit1->setText(p.first);
    switch (p.kind) {
        case params::Kind::None: break;
        case params::Kind::Online:
            // Only a PC whose settings configure a CC follows the newest messages.
            if (m_props.server && !CheckBox1->isChecked()) {
                CheckBox1->setChecked(true);
                // setChecked does not emit clicked, so the handler that starts Timer1 is called by
                // hand.
                CheckBox1Click();
            }
            break;
        case params::Kind::Time:
            if (!p.timeok) {
                ui::messageBox(this, QStringLiteral("'") + p.badtime + QStringLiteral("' is not a valid floating point value"),
                               windowTitle(), ui::Buttons::Ok, ui::Icon::Error);
                break;
            }
            // Button3Click takes its time from the pickers, so they are set first; the ticks are
            // cut down to the one zone before the search.
            setpickers(p.time);
            m_page.uncheckzones();
            m_page.setzone(p.zone, true);
            m_page.uncheckccs();
            filllists();
            m_page.filteractive(true);
            Button3Click();
            break;
        case params::Kind::Trace:
            m_page.settracemode(p.trid);
            m_page.setall(true);
            syncall();
            // The trace mode and All are set even when the number is zero or the time is
            // unreadable; then no page is loaded.
            if (p.trid == 0 || !p.timeok) break;
            if (!m_page.findtrstart(p.position, p.time)) break;
            m_page.setloadflag();
            loadpage(m_page.startpos(), true, m_page.requesttime());
            break;
    }
}

// ---- timers ----

void TMain::Timer1Timer() { Button4Click(); }

void TMain::Timer2Timer() {
    Timer2.stop();
    TrackBar1->setFocus();
    parseparams();
}

void TMain::Timer3Timer() {
    Label3->setText(TrackBar1->hasFocus() ? QStringLiteral("Wheel On") : QStringLiteral("Wheel Off"));
    m_page.setloadflag();
    // Every second tick, so once a second, the form checks that the main program is running and
    // closes itself if not.
    if (++m_timer3ticks % 2 == 0 && !TSettings::mainrunning()) close();
}

// ---- buttons ----

void TMain::Button1Click() {
    if (!MsgEd) return;
    MsgEd->exec();
    // The table may have changed in the modal editor, so the page is read again from the same
    // first row.
    loadpage(m_page.row1().pos, true, m_page.row1().time);
}

void TMain::Button2Click() {
    if (SendMsg) {
        SendMsg->show();
        SendMsg->raise();
    }
}

void TMain::Button3Click() {
    m_page.searchbuffer().rxtime = pickertime();
    // True ends the jump here: no page is loaded and Online stays as it was.
    if (m_page.searchtime()) return;
    loadpage(m_page.searchpos(), false, m_page.searchbuffer().rxtime);
    untickonline();
}

// Stops following the newest messages. The timer is stopped here because setChecked does not run
// CheckBox1Click.
void TMain::untickonline() {
    if (!CheckBox1->isChecked()) return;
    CheckBox1->setChecked(false);
    Timer1.stop();
}

void TMain::Button4Click() {
    try {
        if (!m_page.readnewest()) return;
        loadpage(m_page.searchpos(), false, m_page.searchbuffer().rxtime);
    } catch (const std::exception&) {
        // An exception must not pass through the timer's slot into Qt's event loop. Ending Online
        // also keeps a failing read from being repeated every 300 ms.
        untickonline();
    }
}

// Going back, the page is read backwards from the last row but one, which shifts the view by a
// row; Button6Click starts from row 1 and so moves by a page.
void TMain::Button5Click() {
    loadpage(m_page.beforelast().pos, false, m_page.beforelast().time);
    untickonline();
}
void TMain::Button6Click() {
    loadpage(m_page.row1().pos, false, m_page.row1().time);
    untickonline();
}
// The mirror image: forward from row 2 is one row on, forward from the last row one page on.
void TMain::Button10Click() {
    loadpage(m_page.row2().pos, true, m_page.row2().time);
    untickonline();
}
void TMain::Button11Click() {
    loadpage(m_page.lastrow().pos, true, m_page.lastrow().time);
    untickonline();
}

// Counts from the last row when going forward and from row 1 when going back. A last row at 12:00,
// 0.5 of the day, plus ten minutes gives about 0.50694 as the time to search for.
void TMain::timejump(bool fromlast, TDateTime delta) {
    m_page.searchbuffer().rxtime = (fromlast ? m_page.lastrow().time : m_page.row1().time) + delta;
    if (m_page.searchtime()) return;
    loadpage(m_page.searchpos(), true, m_page.searchbuffer().rxtime);
    untickonline();
}

void TMain::Button7Click() { timejump(false, -kMinute); }
void TMain::Button8Click() { timejump(false, -kTenMinutes); }
void TMain::Button9Click() { timejump(false, -kHour); }
void TMain::Button12Click() { timejump(true, kMinute); }
void TMain::Button13Click() { timejump(true, kTenMinutes); }
void TMain::Button14Click() { timejump(true, kHour); }

void TMain::Button15Click() {
    m_page.uncheckccs();
    filllists();
    // When the page reports no active filter, All is switched on in its place and the box follows.
    if (!m_page.filteractive(true)) {
        m_page.setall(true);
        syncall();
    }
}

void TMain::Button16Click() {
    m_page.uncheckzones();
    filllists();
    if (!m_page.filteractive(true)) {
        m_page.setall(true);
        syncall();
    }
}

void TMain::CheckBox1Click() {
    if (CheckBox1->isChecked()) Timer1.start();
    else Timer1.stop();
    focusbar();
}

void TMain::CheckBox2Click() {
    m_page.setall(CheckBox2->isChecked());
    focusbar();
}

void TMain::CheckBox3Click() {
    // The ticks are taken over under the old arrangement first; setstrd may change the number of
    // entries, so the lists are then built anew from the page.
    synclists();
    m_page.setstrd(CheckBox3->isChecked());
    filllists();
    m_page.filteractive(true);
}

void TMain::CheckListBox2ClickCheck() {
    synclists();
    m_page.filteractive(true);
}

// A bar off its middle is a request to move. setValue raises valueChanged again, so the handler
// runs nested until the bar rests at 15: a value of 12 gives three single-row steps, at 12, 13 and
// 14.
void TMain::TrackBar1Change() {
    const int pos = TrackBar1->value();
    if (pos < kWheelRest) {
        Button5Click();
        TrackBar1->setValue(pos + 1);
    } else if (pos > kWheelRest) {
        Button10Click();
        TrackBar1->setValue(pos - 1);
    }
}

void TMain::TrackBar2Change() {
    m_page.setrefreshdelay(TrackBar2->value());
    m_page.sethandover(false);
    AdvStringGrid1->setGridHint(QString());
    focusbar();
}

void TMain::AdvStringGrid1MouseWheelDown() { TrackBar1->setValue(TrackBar1->value() - 1); }
void TMain::AdvStringGrid1MouseWheelUp() { TrackBar1->setValue(TrackBar1->value() + 1); }

void TMain::AdvStringGrid1Resize() {
    gridlayout();
    if (m_activated) loadpage(m_page.row1().pos, true, m_page.row1().time);
}

// A left click ends the handover that a right click began and puts the viewer away.
void TMain::AdvStringGrid1ClickCell(int, int) {
    m_page.sethandover(false);
    AdvStringGrid1->setGridHint(QString());
    if (ExtFrameViewer) ExtFrameViewer->hide();
    focusbar();
}

void TMain::AdvStringGrid1RightClickCell(int, int row) {
    // Handover and marked row are set before the reload, since the page may pass the message on
    // while loading.
    m_page.sethandover(true);
    m_page.setmarkedrow(row);
    loadpage(m_page.row1().pos, true, m_page.row1().time);
}

// ---- keys ----

void TMain::FormKeyDown(int& key, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (key) {
        case Qt::Key_Escape: close(); break;
        case Qt::Key_PageUp: shift ? Button5Click() : Button6Click(); break;
        case Qt::Key_PageDown: shift ? Button10Click() : Button11Click(); break;
        case Qt::Key_End:
            // The jump comes first; with Shift, Online is then ticked and CheckBox1Click called,
            // as setChecked alone starts no timer.
            Button4Click();
            if (shift && !CheckBox1->isChecked()) {
                CheckBox1->setChecked(true);
                CheckBox1Click();
            }
            break;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // The arrows belong to a date or time picker while it or one of its child widgets has
            // the focus; the key then goes on unchanged.
            QWidget* f = QApplication::focusWidget();
            if (f && (DateTimePicker1->isAncestorOf(f) || f == DateTimePicker1 || DateTimePicker2->isAncestorOf(f) ||
                      f == DateTimePicker2))
                return;  // the picker's own
            key == Qt::Key_Up ? Button5Click() : Button10Click();
            break;
        }
        default: return;
    }
    // Zero marks the key as used; the early returns above leave it as it came.
    key = 0;
}

}  // namespace kavlo::tracix
