/*
 * Shows the performance statistics of a date range in a dialog and lets the user print them,
 * export them or open three further views. Recalculate hands the range to m_calc and starts the
 * first timer, which works through the transports in slices; the second timer then does the same
 * for the zones, and fillgrid shows the result. Both timers share m_newcalc, which tells a handler
 * that its pass has yet to begin. The figures stay in m_calc, so switching between total and peak
 * only fills the grid again.
 */
#include "history/Hist30PerfomanceStat.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "history/Hist30Output.h"
#include "history/Hist30VPLStatistik1.h"
#include "history/Hist30VPLStatistik2.h"
#include "history/Hist30VPLStatistik3.h"
#include "platform/Clock.h"
#include "platform/ui/DateEdits.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridPrint.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

TPerformanceStat* PerformanceStat = nullptr;

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// Added to the date of the last day so that this day counts in full; the date alone would end the
// range at its midnight.
constexpr double kEndOfDay = 86399.0 / 86400.0;  // the end picker's 23:59:59

TDateTime dayvalue(const QDate& d) { return encodeDateTime(d.year(), d.month(), d.day()); }
// Whole seconds as a fraction of a day: 10:00 is 36000 / 86400, about 0.4167. The integer division
// drops milliseconds on purpose of that.
TDateTime timevalue(const QTime& t) { return (t.msecsSinceStartOfDay() / 1000) / 86400.0; }

// Header texts of the result grid by column ("%" where no number is given).
constexpr std::array<int, 34> kHeader = {111, 1050, 0, 959, 960, 1051, 0,   959, 960, 1052, 0,   959,
                                         960, 1053, 0, 959, 960, 987,  0,   956, 0,   957,  964, 958,
                                         961, 962,  963, 969, 970, 971, 972, 973, 974, 975};

}  // namespace

// The widgets have Qt parents, which delete them. The English texts hold only until settexts
// replaces them at the first activation.
TPerformanceStat::TPerformanceStat(QWidget* parent, TQZFE* fe) : QDialog(parent), m_calc(fe) {
    setObjectName(QStringLiteral("PerformanceStat"));
    setWindowTitle(QStringLiteral("Performance Statistics"));
    auto* layout = new QVBoxLayout(this);
    Panel1 = new QFrame(this);
    auto* top = new QGridLayout(Panel1);
    top->setContentsMargins(4, 4, 4, 4);
    Label1 = new QLabel(QStringLiteral("Start-Date"), Panel1);
    Label2 = new QLabel(QStringLiteral("End-Date"), Panel1);
    Label3 = new QLabel(QStringLiteral("Peak-Time Start"), Panel1);
    Label4 = new QLabel(QStringLiteral("Peak-Time End"), Panel1);
    DateTimePicker1 = new QDateEdit(Panel1);
    DateTimePicker2 = new QDateEdit(Panel1);
    for (QDateEdit* d : {DateTimePicker1, DateTimePicker2}) {
        d->setCalendarPopup(true);
        // Today is only a starting value; FormActivate sets the previous month.
        d->setDate(QDate::currentDate());
    }
    DateTimePicker3 = new QTimeEdit(QTime(10, 0), Panel1);
    DateTimePicker4 = new QTimeEdit(QTime(15, 0), Panel1);
    DateTimePicker3->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    DateTimePicker4->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    for (QDateTimeEdit* d : {static_cast<QDateTimeEdit*>(DateTimePicker1), static_cast<QDateTimeEdit*>(DateTimePicker2),
                             static_cast<QDateTimeEdit*>(DateTimePicker3), static_cast<QDateTimeEdit*>(DateTimePicker4)})
        ui::takeTypedDates(d);
    Label5 = new QLabel(QStringLiteral("Total Time (days)"), Panel1);
    Edit1 = new QLineEdit(Panel1);
    Edit1->setReadOnly(true);
    Edit1->setMaximumWidth(60);
    RadioGroup1 = new QGroupBox(QStringLiteral("Display"), Panel1);
    auto* radios = new QHBoxLayout(RadioGroup1);
    RadioTotal = new QRadioButton(QStringLiteral("Total"), RadioGroup1);
    RadioPeak = new QRadioButton(QStringLiteral("Peak"), RadioGroup1);
    radios->addWidget(RadioTotal);
    radios->addWidget(RadioPeak);
    RadioTotal->setChecked(true);
    Button2 = new QPushButton(QStringLiteral("Recalculate"), Panel1);
    Button5 = new QPushButton(QStringLiteral("VPL X-Table"), Panel1);
    Button6 = new QPushButton(QStringLiteral("ID 11e"), Panel1);
    Button7 = new QPushButton(QStringLiteral("ID12f"), Panel1);
    top->addWidget(Label1, 0, 0);
    top->addWidget(DateTimePicker1, 1, 0);
    top->addWidget(Label2, 0, 1);
    top->addWidget(DateTimePicker2, 1, 1);
    top->addWidget(Label3, 0, 2);
    top->addWidget(DateTimePicker3, 1, 2);
    top->addWidget(Label4, 0, 3);
    top->addWidget(DateTimePicker4, 1, 3);
    top->addWidget(Label5, 0, 4);
    top->addWidget(Edit1, 1, 4);
    top->addWidget(RadioGroup1, 0, 5, 2, 1);
    top->addWidget(Button2, 1, 6);
    top->addWidget(Button5, 1, 7);
    top->addWidget(Button6, 1, 8);
    top->addWidget(Button7, 1, 9);
    top->setColumnStretch(10, 1);
    layout->addWidget(Panel1);
    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setColCount(PerformanceCalc::Columns);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(1);
    AdvStringGrid1->setDefaultRowHeight(22);
    AdvStringGrid1->setRowHeight(0, 44);
    AdvStringGrid1->setWordWrap(true);
    layout->addWidget(AdvStringGrid1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    layout->addWidget(ProgressBar1);
    auto* bottom = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button3 = new QPushButton(QStringLiteral("Print"), this);
    Button4 = new QPushButton(QStringLiteral("Export"), this);
    bottom->addStretch();
    bottom->addWidget(Button3);
    bottom->addWidget(Button4);
    bottom->addWidget(Button1);
    layout->addLayout(bottom);
    // The 10 ms between two slices return control to the event loop, so the window can repaint and
    // take clicks during a long calculation.
    Statistik.setInterval(10);
    Statistik2.setInterval(10);
    resize(1280, 560);

    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    QObject::connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    QObject::connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    QObject::connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    QObject::connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    QObject::connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    // Uses clicked because it answers the user only: the setChecked calls in the code would set
    // off toggled and fill the grid too early.
    QObject::connect(RadioTotal, &QRadioButton::clicked, this, [this] { RadioGroup1Click(); });
    QObject::connect(RadioPeak, &QRadioButton::clicked, this, [this] { RadioGroup1Click(); });
    // Connected after the dates were set above, so building the dialog does not run the handler.
    // Both pickers share it because the day count depends on both.
    QObject::connect(DateTimePicker1, &QDateEdit::dateChanged, this, [this] { DateTimePicker1Change(); });
    QObject::connect(DateTimePicker2, &QDateEdit::dateChanged, this, [this] { DateTimePicker1Change(); });
    QObject::connect(&Statistik, &QTimer::timeout, this, [this] { StatistikTimer(); });
    QObject::connect(&Statistik2, &QTimer::timeout, this, [this] { Statistik2Timer(); });
    // The key is passed on by reference, so FormKeyPress can change it for the caller.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
    FormCreate();
}

TPerformanceStat::~TPerformanceStat() = default;

void TPerformanceStat::FormCreate() { m_newcalc = true; }

void TPerformanceStat::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at every showing, but FormActivate does its work only the first time; later showings
    // keep the range and the figures.
    FormActivate();
}

void TPerformanceStat::closeEvent(QCloseEvent* event) {
    bool can = true;
    FormCloseQuery(can);
    if (can)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TPerformanceStat::FormCloseQuery(bool& canClose) {
    // Stores the form at each close, for restoreform to read at the first activation of a later
    // dialog.
    QZ3xBasic1.saveform(this);
    canClose = true;
}

void TPerformanceStat::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        // Zero marks the key as used. Leaving through close() leads to closeEvent, which saves the
        // form.
        key = 0;
        close();
    }
}

TDateTime TPerformanceStat::startvalue() const { return dayvalue(DateTimePicker1->date()); }
// With the same day in both pickers this lies 86399 seconds after startvalue, so a single day is a
// valid range.
TDateTime TPerformanceStat::endvalue() const { return dayvalue(DateTimePicker2->date()) + kEndOfDay; }
TDateTime TPerformanceStat::peakstartvalue() const { return timevalue(DateTimePicker3->time()); }
TDateTime TPerformanceStat::peakendvalue() const { return timevalue(DateTimePicker4->time()); }
bool TPerformanceStat::peakmode() const { return RadioPeak->isChecked(); }

void TPerformanceStat::setrange(const QDate& first, const QDate& last) {
    // The blockers keep the two setDate calls from running the handler on a half-changed range; it
    // is called once by hand when both dates stand.
    const QSignalBlocker b1(DateTimePicker1), b2(DateTimePicker2);
    DateTimePicker1->setDate(first);
    DateTimePicker2->setDate(last);
    DateTimePicker1Change();
}

void TPerformanceStat::FormActivate() {
    // Without this guard each showing would put the dates and the display mode back to their
    // defaults.
    if (!m_firstactivation) return;
    m_firstactivation = false;
    settexts();
    QZ3xBasic1.restoreform(this);
    TSettings::instance().getproperties(m_props);
    RadioTotal->setChecked(true);
    const QDate today = fromDateTime(clock::now()).date();
    // Going back from the first of the month avoids days the previous month lacks, and it crosses
    // the year: any day in January gives 1 to 31 December.
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
    setrange(first, QDate(first.year(), first.month(), first.daysInMonth()));
    // The size is tested first, since a list with fewer than two entries has no element 1. The
    // three extra views show only when that entry is set.
    const bool vpl = m_props.modul.size() > 1 && m_props.modul[1];
    Button5->setVisible(vpl);
    Button6->setVisible(vpl);
    Button7->setVisible(vpl);
}

void TPerformanceStat::DateTimePicker1Change() {
    // The end is 23:59:59, so 1 to 31 March differ by 30.99999 days. Adding 0.1 before cutting off
    // the fraction gives 31, and a single day gives 1.
    Edit1->setText(QString::number(std::int64_t(std::trunc(endvalue() - startvalue() + 0.1))));
}

void TPerformanceStat::Button2Click() {
    // A range that ends before it starts would count nothing and show it as a result.
    if (startvalue() > endvalue()) {
        ui::messageBox(this, TLanguage::gettext(kStartAfterEndText), windowTitle(), ui::Buttons::Ok, ui::Icon::Warning);
        // Leaves before anything is changed, so the figures of the last calculation stay in place.
        return;
    }
    m_newcalc = true;
    // m_calc keeps its own copy of the four values, which the title and the further views read
    // back later, whatever the pickers say by then.
    m_calc.setrange(startvalue(), endvalue(), peakstartvalue(), peakendvalue());
    m_calculated = true;
    Statistik.start();
    ProgressBar1->show();
    // Enabled again by fillgrid, or by StatistikTimer if the first pass cannot begin.
    Button2->setEnabled(false);
}

void TPerformanceStat::readerror() {
    ui::messageBox(this, QStringLiteral("Read-Error!"), windowTitle(), ui::Buttons::Ok, ui::Icon::Error);
}

void TPerformanceStat::setprogress(std::int64_t position, std::int64_t maximum) {
    // The progress bar takes int, while the counts have 64 bits. A maximum of 3,000,000,000 is cut
    // to the cap, and the position is held within the same maximum.
    const std::int64_t cap = 1'000'000'000;
    const int max = int(std::clamp<std::int64_t>(maximum, 0, cap));
    // A range of 0 to 0 makes Qt draw a busy indicator in place of a percentage.
    ProgressBar1->setRange(0, max);
    ProgressBar1->setValue(int(std::clamp<std::int64_t>(position, 0, max)));
}

void TPerformanceStat::StatistikTimer() {
    // Stopped first and started again at the end, so no further tick arrives while a slice runs or
    // a message is open.
    Statistik.stop();
    if (m_newcalc) {
        m_newcalc = false;
        // If the transports cannot be opened the run ends here: the zone pass is not started and
        // the grid keeps its contents.
        if (!m_calc.begintransportpass()) {
            readerror();
            Button2->setEnabled(true);
            return;
        }
        setprogress(0, m_calc.progressmax());
    }
    const bool done = m_calc.transporttick();
    setprogress(m_calc.progress(), m_calc.progressmax());
    // An error during the pass is reported once, at its end, and the run still goes on to the
    // zones.
    if (done && m_calc.readerror()) readerror();
    if (done) {
        // Set again for the second timer, whose first tick needs it to begin the zone pass.
        m_newcalc = true;
        Statistik2.start();
    } else {
        Statistik.start();
    }
}

void TPerformanceStat::Statistik2Timer() {
    Statistik2.stop();
    if (m_newcalc) {
        m_newcalc = false;
        // A failure is only reported here. The ticks go on until zonetick says it is done, and
        // then the grid is filled with what there is.
        if (!m_calc.beginzonepass()) readerror();
        setprogress(0, m_calc.progressmax());
    }
    const bool done = m_calc.zonetick();
    setprogress(m_calc.progress(), m_calc.progressmax());
    if (done)
        fillgrid();
    else
        Statistik2.start();
}

// Called at the first activation and again by fillgrid, which clears the grid and so needs the
// titles in row 0 written anew.
void TPerformanceStat::settexts() {
    setWindowTitle(text(950) + QStringLiteral("   ") + QZ3xBasic1.version());
    Label1->setText(text(951));
    Label2->setText(text(952));
    Label3->setText(text(953));
    Label4->setText(text(954));
    Label5->setText(text(966));
    RadioGroup1->setTitle(text(967));
    RadioTotal->setText(text(965));
    RadioPeak->setText(text(968));
    Button2->setText(text(955));
    Button5->setText(text(976));
    Button6->setText(text(977));
    Button7->setText(text(978));
    Button1->setText(text(101));
    Button3->setText(text(802));
    Button4->setText(text(803));
    ui::Grid* g = AdvStringGrid1;
    for (int c = 0; c < PerformanceCalc::Columns; ++c)
        g->setCell(c, 0, kHeader[std::size_t(c)] == 0 ? QStringLiteral("%") : text(kHeader[std::size_t(c)]));
    g->setColWidth(0, 50);
    // Columns 1 to 16 are four groups of four, and the second of each group is a narrow percent
    // column: 2, 6, 10 and 14. For c = 6, (6 - 1) % 4 is 1.
    for (int c = 1; c <= 16; ++c) g->setColWidth(c, (c - 1) % 4 == 1 ? 55 : 75);
    g->setColWidth(17, 75);
    // Columns 18 and 20 are percent columns as well, with the same width as those in the groups.
    g->setColWidth(18, 55);
    g->setColWidth(19, 75);
    g->setColWidth(20, 55);
    for (int c = 21; c <= 25; ++c) g->setColWidth(c, 75);
    g->setColWidth(26, 85);
    g->setColWidth(27, 85);
    for (int c = 28; c <= 31; ++c) g->setColWidth(c, 95);
    g->setColWidth(32, 75);
    g->setRowHeight(0, 44);
}

// Serves both the end of a calculation and a change of display mode. It reads finished figures
// from m_calc and starts no pass.
void TPerformanceStat::fillgrid() {
    ProgressBar1->hide();
    Button2->setEnabled(true);
    const auto rows = m_calc.gridrows(peakmode() ? PerformanceCalc::Mode::Peak : PerformanceCalc::Mode::Total, text(965),
                                      QStringLiteral("no error!"));
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    g->clear();
    // One row more than the data, for the titles; data row r therefore goes to grid row r + 1.
    g->setRowCount(int(rows.size()) + 1);
    settexts();
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < PerformanceCalc::Columns; ++c) g->setCell(c, r + 1, rows[std::size_t(r)][c]);
    g->endUpdate();
}

void TPerformanceStat::RadioGroup1Click() { fillgrid(); }

QString TPerformanceStat::printtitle() const {
    // The figures' own range: the pickers may have been changed since the calculation.
    const TDateTime start = m_calculated ? m_calc.rangestart() : startvalue();
    const TDateTime end = m_calculated ? m_calc.rangeend() : endvalue();
    QString t = text(950) + QStringLiteral(": ") + datetimetostr(start) + QStringLiteral(" - ") + datetimetostr(end);
    // The peak window belongs in the title only when the grid shows the peak figures.
    if (peakmode()) {
        const TDateTime ps = m_calculated ? m_calc.peakstart() : peakstartvalue();
        const TDateTime pe = m_calculated ? m_calc.peakend() : peakendvalue();
        t += QStringLiteral("    ") + text(968) + QStringLiteral(": ") + datetimetostr(ps) + QStringLiteral(" - ") +
             datetimetostr(pe);
    }
    return t;
}

void TPerformanceStat::Button3Click() {
    ui::GridPrintSettings s;
    s.landscape = true;
    s.fitToPage = true;
    s.title = {printtitle()};
    ui::setSystemStamp(s);
    s.stampRight = true;
    s.titleSpacing = 100;
    s.leftMargin = 100;
    s.rightMargin = 100;
    // Prints the grid as it stands, so the title is built from the same display mode. Landscape
    // and fit to page are there for its many columns.
    printgrid(this, *AdvStringGrid1, s);
}

void TPerformanceStat::Button4Click() {
    const QString name = ui::saveFileName(this, QStringLiteral("Excel (*.xlsx)"), QStringLiteral("xlsx"));
    // An empty name means no file was chosen, so this ends without a message.
    if (name.isEmpty()) return;
    // Writes the cells now in the grid, hence the display mode last shown. A failed write is
    // reported with the file name.
    if (!ui::saveGridXlsx(*AdvStringGrid1, name)) cannotwrite(this, name);
}

void TPerformanceStat::Button5Click() {
    // The view is a global pointer that may be null, in which case the button does nothing.
    if (!VPLStatistik1) return;
    // Takes the range from m_calc and not from the pickers, so that it matches the figures handed
    // over next. Both calls come before exec, which returns only when the view is closed.
    VPLStatistik1->setrange({m_calc.rangestart(), m_calc.rangeend(), m_calc.peakstart(), m_calc.peakend(), peakmode()});
    VPLStatistik1->showdata(m_calc.pairs(peakmode() ? PerformanceCalc::Mode::Peak : PerformanceCalc::Mode::Total));
    VPLStatistik1->exec();
}

void TPerformanceStat::Button6Click() {
    if (!VPLStatistik2) return;
    VPLStatistik2->setrange({m_calc.rangestart(), m_calc.rangeend(), m_calc.peakstart(), m_calc.peakend(), peakmode()});
    VPLStatistik2->showdata(m_calc.zones(PerformanceCalc::Mode::Total));
    VPLStatistik2->exec();
}

void TPerformanceStat::Button7Click() {
    if (!VPLStatistik3) return;
    VPLStatistik3->setrange({m_calc.rangestart(), m_calc.rangeend(), m_calc.peakstart(), m_calc.peakend(), peakmode()});
    // The same pair figures as in Button5Click, for the display mode chosen now; no new
    // calculation is needed to open the view.
    VPLStatistik3->showdata(m_calc.pairs(peakmode() ? PerformanceCalc::Mode::Peak : PerformanceCalc::Mode::Total));
    VPLStatistik3->exec();
}

}  // namespace kavlo::history
