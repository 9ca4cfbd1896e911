/*
 * Shows in a dialog how many transports fell into each hour, weekday, week, month or day of the
 * year, and how long they took on average. The first show starts a pass of the worker thread; a
 * timer polls it and, once it is idle, copies its result into figures() and draws. Choosing
 * another mode draws the same figures again without a new pass. chartdata turns the figures into
 * bins, drawchart builds a fresh chart from them, and TimeChartView paints titles and marks on
 * top. The view borrows m_shown and the chart's series, so its pointers must be cleared before
 * these go away.
 */
#include "history/Hist30TimeStatistics.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPixmap>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <cmath>

#include "history/Hist30FilterCore.h"
#include "history/Hist30Output.h"
#include "package/QZ3xBasic.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

TTimeStatistics* TimeStatistics = nullptr;

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// "0.#": one decimal, none when it is 0.
QString onedecimal(double v) {
    // Rounded before the test for a whole number, so 2.96 becomes 3 and is written "3", while 2.34
    // is written "2.3".
    const double r = std::round(v * 10) / 10;
    return QLocale().toString(r, 'f', r == std::trunc(r) ? 0 : 1);
}

// "0.##" followed by " %".
QString percenttext(double v) {
    QString s = QLocale().toString(v, 'f', 2);
    const QChar dp = QLocale().decimalPoint().at(0);
    // Zeros are cut off only behind a decimal sign, or "100" would shrink to "1". 12.50 becomes
    // "12.5 %", and 40.00 first "40." and then "40 %".
    if (s.contains(dp)) {
        while (s.endsWith(u'0')) s.chop(1);
        if (s.endsWith(dp)) s.chop(1);
    }
    return s + QStringLiteral(" %");
}

const QColor kGreen(0, 160, 0);
const QColor kBlue(0, 0, 230);

// The series' look beside its check box: a green bar, or the blue line with a triangle pointer.
QPixmap seriesicon(bool bar) {
    QPixmap pm(22, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (bar) {
        QLinearGradient g(0, 0, 22, 0);
        g.setColorAt(0, kGreen.darker(130));
        g.setColorAt(0.5, kGreen.lighter(140));
        g.setColorAt(1, kGreen.darker(130));
        p.setPen(QPen(kGreen.darker(160), 1));
        p.setBrush(g);
        p.drawRect(QRectF(3.5, 1.5, 15, 11));
    } else {
        p.setPen(QPen(kBlue, 2));
        p.drawLine(QPointF(1, 7), QPointF(21, 7));
        QColor fill = kBlue;
        // 26 % of 255 gives an alpha of 66, the same as drawchart gives the pointers, so icon and
        // chart match.
        fill.setAlpha(255 * 26 / 100);
        p.setPen(QPen(kBlue, 1));
        p.setBrush(fill);
        p.drawPolygon(QPolygonF({QPointF(11, 2.5), QPointF(15.5, 11), QPointF(6.5, 11)}));
    }
    return pm;
}

}  // namespace

// The chart view paints what Qt Charts has no setting for: the two left-aligned title lines, the
// bars' percentage marks and the line's value marks turned by 90 degrees.
class TimeChartView : public QChartView {
public:
    explicit TimeChartView(QWidget* parent) : QChartView(parent) {}
    // Borrowed from the dialog's m_shown; null means that nothing is painted over the chart.
    const TimeChartData* data = nullptr;
    static constexpr int LegendRoom = 170;  // pixels right of the chart for the legend
    // The series belong to the chart and are deleted with it. They also tell mapToPosition which
    // axes to use.
    QAbstractSeries* bars = nullptr;
    QAbstractSeries* line = nullptr;
    QAbstractSeries* points = nullptr;  // the line's pointers

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override {
        QChartView::drawForeground(painter, rect);
        if (!data) return;
        painter->save();
        QFont title = font();
        title.setPixelSize(24);
        painter->setFont(title);
        painter->setPen(Qt::black);
        // The foreground is painted in scene coordinates, so chart positions have to be mapped to
        // the scene first.
        const QRectF area = chart()->mapToScene(chart()->rect()).boundingRect();
        // Two title lines of 30 pixels starting at 6 end at 66, the top margin that newchart keeps
        // free.
        double y = area.top() + 6;
        for (const QString& l : data->title) {
            painter->drawText(QRectF(area.left() + 12, y, area.width() - 24, 30), Qt::AlignLeft | Qt::AlignVCenter, l);
            y += 30;
        }
        if (data->marks) {
            QFont small = font();
            small.setPixelSize(9);
            painter->setFont(small);
            const QFontMetricsF fm(small);
            QRectF previous;  // a mark that would cover its neighbour's goes above it
            for (int i = 0; i < int(data->counts.size()); ++i) {
                // An empty bin has no bar to mark.
                if (bars && bars->isVisible() && data->total > 0 && data->counts[std::size_t(i)] != 0) {
                    // Category i has its centre at x = i. The bars are mapped with their own
                    // series because counts and seconds run on different vertical axes.
                    const QPointF top =
                        chart()->mapToScene(chart()->mapToPosition(QPointF(i, data->counts[std::size_t(i)]), bars));
                    // The share is of the counts in all bins: 5 of 40 gives "12.5 %". The test for
                    // total above 0 keeps the division valid.
                    const QString t = percenttext(100.0 * data->counts[std::size_t(i)] / double(data->total));
                    const double w = fm.horizontalAdvance(t) + 4;
                    // The box ends 2 pixels above the bar: it starts at the height of the text
                    // plus 4 above it and is the height of the text plus 2 tall.
                    QRectF box(top.x() - w / 2, top.y() - fm.height() - 4, w, fm.height() + 2);
                    if (box.intersects(previous)) box.moveBottom(previous.top() - 1);
                    previous = box;
                    painter->fillRect(box, QColor(255, 255, 225));
                    painter->setPen(QColor(120, 120, 120));
                    painter->drawRect(box);
                    painter->setPen(Qt::black);
                    painter->drawText(box, Qt::AlignCenter, t);
                }
                // A bin without transports has 0 seconds in the line but no average, so it gets no
                // mark.
                if (line && line->isVisible() && data->haspoint[std::size_t(i)]) {
                    const QPointF at =
                        chart()->mapToScene(chart()->mapToPosition(QPointF(i, data->seconds[std::size_t(i)]), line));
                    // Saved for each mark, since translate and rotate would otherwise add up from
                    // one bin to the next.
                    painter->save();
                    painter->translate(at.x(), at.y() - 8);
                    painter->rotate(-90);
                    painter->setPen(kBlue);
                    // After the turn the text runs upwards from 8 pixels above the point; half the
                    // ascent centres it sideways on the point.
                    painter->drawText(QPointF(0, fm.ascent() / 2 - 1), onedecimal(data->seconds[std::size_t(i)]));
                    painter->restore();
                }
            }
        }
        painter->restore();
    }
};

namespace {

// The chart without series: title room, legend, the wall's blue gradient.
QChart* newchart() {
    auto* c = new QChart;
    // The legend is the view's column of check boxes on the right, which this margin leaves free.
    c->setMargins(QMargins(8, 66, 8 + TimeChartView::LegendRoom, 8));
    c->legend()->hide();
    QLinearGradient wall(0, 0, 0, 1);
    // Object mode measures the gradient from 0 to 1 across the painted area, so it fits the wall
    // at any chart size.
    wall.setCoordinateMode(QGradient::ObjectMode);
    wall.setColorAt(0, QColor(225, 235, 255));
    wall.setColorAt(1, QColor(150, 180, 240));
    c->setPlotAreaBackgroundBrush(wall);
    c->setPlotAreaBackgroundVisible(true);
    return c;
}

// A series or axis title from a text that leads a number ("Transports: ").
QString plaintitle(QString t) {
    // Trimmed first, because a space after the colon would keep the loop from finding it:
    // "Transports: " becomes "Transports".
    t = t.trimmed();
    while (t.endsWith(u':')) t.chop(1);
    return t;
}

}  // namespace

// One result for the whole program, so it outlives the dialog. PollerTimer fills it, and drawchart
// reads it.
timeresult& TTimeStatistics::figures() {
    static timeresult r;
    return r;
}

// Without a filter the shared instance is used. Widgets are made without texts here; settexts adds
// them at the first show.
TTimeStatistics::TTimeStatistics(QWidget* parent, THistFilterCore* filter, TQZFE* fe)
    : QDialog(parent), m_filter(filter ? *filter : THistFilterCore::instance()), m_fe(fe) {
    setObjectName(QStringLiteral("TimeStatistics"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MainMenu1 = new QMenuBar(this);
    layout->setMenuBar(MainMenu1);
    beenden1 = MainMenu1->addAction(QString());
    start1 = MainMenu1->addAction(QString());
    mode1 = MainMenu1->addMenu(QString());
    modegroup = new QActionGroup(this);
    for (QAction** a : {&std1, &tag1, &week1, &monat1, &jahr1}) {
        *a = mode1->addAction(QString());
        (*a)->setCheckable(true);
        // The group is exclusive, so checking one mode unchecks the others, which mode() relies
        // on.
        modegroup->addAction(*a);
        QAction* item = *a;
        QObject::connect(item, &QAction::triggered, this, [this, item] { std1Click(item); });
    }
    // setChecked does not emit triggered, so this sets the hours as the default without drawing
    // anything.
    std1->setChecked(true);
    print1 = MainMenu1->addAction(QString());
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setMaximumHeight(14);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    layout->addWidget(ProgressBar1);
    Chart1 = new TimeChartView(this);
    Chart1->setRenderHint(QPainter::Antialiasing);
    layout->addWidget(Chart1);
    Button1 = new QPushButton(Chart1);
    Button1->resize(90, 26);
    Button1->hide();
    // One check box per series: it shows and hides the series.
    Legend1 = new QFrame(Chart1);
    Legend1->setObjectName(QStringLiteral("Legend1"));
    Legend1->setStyleSheet(QStringLiteral("QFrame#Legend1 { background: white; border: 1px solid #969696; }"));
    auto* legendlayout = new QVBoxLayout(Legend1);
    legendlayout->setContentsMargins(6, 4, 6, 4);
    legendlayout->setSpacing(2);
    for (QCheckBox** box : {&LegendBars, &LegendLine}) {
        *box = new QCheckBox(Legend1);
        (*box)->setChecked(true);
        (*box)->setIcon(seriesicon(box == &LegendBars));
        (*box)->setIconSize(QSize(22, 14));
        legendlayout->addWidget(*box);
        // Connected after the box was checked, so showseries does not run during construction.
        QObject::connect(*box, &QCheckBox::toggled, this, [this] { showseries(); });
    }
    Poller.setInterval(200);
    resize(900, 560);

    // The view starts with a chart of its own, which setChart would give up without deleting.
    QChart* first = Chart1->chart();
    Chart1->setChart(newchart());
    delete first;

    QObject::connect(beenden1, &QAction::triggered, this, [this] { beenden1Click(); });
    QObject::connect(start1, &QAction::triggered, this, [this] { start1Click(); });
    QObject::connect(print1, &QAction::triggered, this, [this] { print1Click(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(&Poller, &QTimer::timeout, this, [this] { PollerTimer(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
    FormCreate();
}

TTimeStatistics::~TTimeStatistics() {
    // The view is a child widget, deleted by the base class after the members are gone. Without
    // this its pointer would outlast m_shown.
    Chart1->data = nullptr;
}

// The thread object has to exist before start() or PollerTimer() can use it; the pass itself
// begins with the first show.
void TTimeStatistics::FormCreate() { m_thread = Thread::create<Statistik>(true, m_filter, m_fe); }

void TTimeStatistics::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TTimeStatistics::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

void TTimeStatistics::FormActivate() {
    // A dialog can be shown many times; later shows keep the chart and do not start a pass by
    // themselves.
    if (!m_firstactivation) return;
    m_firstactivation = false;
    Chart1->chart()->removeAllSeries();
    settexts();
    start();
}

void TTimeStatistics::settexts() {
    setWindowTitle(text(230));
    beenden1->setText(text(101));
    start1->setText(text(224));
    mode1->setTitle(text(221));
    std1->setText(text(231));
    tag1->setText(text(232));
    week1->setText(text(233));
    monat1->setText(text(267));
    jahr1->setText(text(234));
    print1->setText(text(802));
    Button1->setText(text(10));
}

void TTimeStatistics::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

void TTimeStatistics::FormResize() {
    ui::centreHorizontally(Button1, Chart1->width());
    // Sets the height only: x() is what the centring just above has set, so the order matters.
    Button1->move(Button1->x(), Chart1->height() / 2 - Button1->height() / 2);
    placelegend();
}

void TTimeStatistics::placelegend() {
    // The size depends on the check box texts, so drawchart calls this again after setting them.
    // The width is then capped to the room the chart's right margin allows for.
    Legend1->adjustSize();
    const int w = std::min(Legend1->width(), TimeChartView::LegendRoom);
    Legend1->resize(w, Legend1->height());
    Legend1->move(Chart1->width() - w - 16, Chart1->height() / 2 - Legend1->height() / 2);
    Legend1->raise();
    // Raised last, so the button lies above the legend where they overlap.
    Button1->raise();
}

void TTimeStatistics::showseries() {
    // The series pointers are null until a chart has been drawn. The line's box governs the line
    // and its pointers together.
    if (Chart1->bars) Chart1->bars->setVisible(LegendBars->isChecked());
    if (Chart1->line) Chart1->line->setVisible(LegendLine->isChecked());
    if (Chart1->points) Chart1->points->setVisible(LegendLine->isChecked());
    // The marks are painted by the view and look at the series' visibility, so the whole view is
    // painted again.
    Chart1->viewport()->update();
}

void TTimeStatistics::start() {
    // A start during a running pass is ignored.
    if (!m_thread->idle()) return;
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    Button1->show();
    Button1->raise();
    // The timer cannot fire before control is back in the event loop, so it may start ahead of
    // startpass().
    Poller.start();
    FormResize();
    m_thread->startpass();
}

void TTimeStatistics::PollerTimer() {
    ProgressBar1->setValue(m_thread->progress());
    // The result is fetched when the thread is idle, not in the middle of a pass. Nothing else is
    // tested, so whatever gettimes gives at that point is drawn, however the pass ended.
    if (!m_thread->idle()) return;
    Poller.stop();
    ProgressBar1->hide();
    Button1->hide();
    m_thread->gettimes(figures());
    drawchart();
}

// Serves all five mode actions. During a running pass it draws the figures of the pass before, or
// empty ones if there was none.
void TTimeStatistics::std1Click(QAction* item) {
    item->setChecked(true);
    drawchart();
}

TTimeStatistics::Mode TTimeStatistics::mode() const {
    if (tag1->isChecked()) return tag1Mode;
    if (week1->isChecked()) return week1Mode;
    if (monat1->isChecked()) return monat1Mode;
    if (jahr1->isChecked()) return jahr1Mode;
    return std1Mode;
}

QString TTimeStatistics::secondstext(double avgdays) {
    // The average comes in days: 0.001 days are 86.4 seconds or 864 tenths. Adding 0.5 before
    // cutting off rounds to the nearest tenth, and the text is "86.4" with the system's decimal
    // sign.
    const double tenths = std::trunc(avgdays * 86400 * 10 + 0.5);
    // Tenths divided once: the shortest form of k / 10 is the one a person would write.
    return QLocale::system().toString(tenths / 10.0, 'g', QLocale::FloatingPointShortest);
}

// Takes the figures and the mode as parameters and reads nothing of the dialog. Labels, counts,
// seconds and haspoint get one entry per bin, so one index fits all four.
TimeChartData TTimeStatistics::chartdata(const timeresult& r, Mode mode) {
    TimeChartData d;
    // Without transports the average is 0 instead of a division by zero.
    const double avg = r.totalcount == 0 ? 0 : r.totalsum / r.totalcount;
    d.title << text(243) + QString::number(r.totalcount)
            << text(242) + u' ' + timetostr(avg) + QStringLiteral(" (") + secondstext(avg) + QStringLiteral("s)");
    int first = 0, last = 0;
    const std::int32_t* counts = nullptr;
    const double* sums = nullptr;
    // Hours count from 0, the other modes from 1. The bin number is used directly as index, so the
    // arrays must reach as far as last, which is 366 for the days of a leap year.
    switch (mode) {
        case std1Mode:
            first = 0, last = 23, counts = r.hourcount.data(), sums = r.hoursum.data();
            break;
        case tag1Mode:
            first = 1, last = 7, counts = r.weekdaycount.data(), sums = r.weekdaysum.data();
            break;
        case week1Mode:
            first = 1, last = 53, counts = r.weekcount.data(), sums = r.weeksum.data();
            break;
        case monat1Mode:
            first = 1, last = 12, counts = r.monthcount.data(), sums = r.monthsum.data();
            break;
        case jahr1Mode:
            first = 1, last = 366, counts = r.daycount.data(), sums = r.daysum.data();
            break;
    }
    // The left axis goes to twice this value, so the line stays in the lower half: a highest
    // average of 216 seconds gives a scale from 0 to 432.
    double max = 0;
    for (int b = first; b <= last; ++b) {
        QString label;
        switch (mode) {
            case std1Mode:
                label = QString::number(b) + u'-' + QString::number(b + 1);
                break;
            case tag1Mode:
                // The weekday texts are 235 to 241 and the month texts 255 to 266, so bin 1 is
                // added to the number just before the first.
                label = text(234 + b);
                break;
            case monat1Mode:
                label = text(254 + b);
                break;
            default:
                label = QString::number(b);
        }
        d.labels << label;
        const std::int32_t n = counts[b];
        d.counts.push_back(n);
        d.total += n;
        if (n != 0) {
            // Sums are in days and 86400 turns them into seconds: 0.01 days over 4 transports are
            // 0.0025 days, or 216 seconds.
            const double v = sums[b] / n * 86400;
            d.seconds.push_back(v);
            d.haspoint.push_back(true);
            if (v > max) max = v;
        } else {
            // The 0 keeps the lists in step; haspoint tells it from a true average of 0.
            d.seconds.push_back(0);
            d.haspoint.push_back(false);
        }
    }
    d.marks = mode != jahr1Mode;
    // Nothing counted: an axis from 0 to 0 would have no scale at all.
    d.leftmax = max > 0 ? 2 * max : 1;
    return d;
}

void TTimeStatistics::drawchart() {
    m_shown = chartdata(figures(), mode());
    // A fresh chart each time: series and axes of the last drawing go with the old one.
    Chart1->data = nullptr;
    // Cleared before the old chart is deleted, as its series go with it and a repaint would use
    // dead pointers.
    Chart1->bars = Chart1->line = Chart1->points = nullptr;
    QChart* old = Chart1->chart();
    QChart* c = newchart();
    Chart1->setChart(c);
    delete old;

    auto* set = new QBarSet(plaintitle(text(243)));
    QLinearGradient g(0, 0, 1, 0);
    g.setCoordinateMode(QGradient::ObjectMode);
    g.setColorAt(0, kGreen.darker(130));
    g.setColorAt(0.5, kGreen.lighter(140));
    g.setColorAt(1, kGreen.darker(130));
    set->setBrush(g);
    set->setPen(QPen(kGreen.darker(160), 1));
    set->setColor(kGreen);
    // setColor works on the brush as well, so the gradient is set again after it.
    set->setBrush(g);
    for (const std::int32_t n : m_shown.counts) *set << n;
    auto* bars = new QBarSeries;
    bars->append(set);
    // A width of 1 fills the whole category, so neighbouring bars touch.
    bars->setBarWidth(1.0);
    bars->setName(plaintitle(text(243)));

    auto* line = new QLineSeries;
    line->setName(plaintitle(text(242)));
    line->setPen(QPen(kBlue, 2));
    auto* points = new QScatterSeries;
    points->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    points->setMarkerSize(9);
    QColor pointColour = kBlue;
    pointColour.setAlpha(255 * 26 / 100);
    points->setColor(pointColour);
    points->setBorderColor(kBlue);
    // Empty bins are added too, with 0, so a point's x is its bin index and matches the bar's
    // category.
    for (int i = 0; i < int(m_shown.seconds.size()); ++i) {
        line->append(i, m_shown.seconds[std::size_t(i)]);
        points->append(i, m_shown.seconds[std::size_t(i)]);
    }
    // Series and axes both have to be in the chart before attachAxis can join them further down.
    c->addSeries(bars);
    c->addSeries(line);
    c->addSeries(points);

    auto* x = new QBarCategoryAxis;
    x->append(m_shown.labels);
    QFont small = x->labelsFont();
    small.setPixelSize(10);
    x->setLabelsFont(small);
    if (mode() == jahr1Mode || mode() == week1Mode) {
        // 53 or 366 names do not fit under the bars: the numbers go on a scale of their own.
        const int bins = int(m_shown.labels.size());
        x->setLabelsVisible(false);
        x->setGridLineVisible(false);
        auto* numbers = new QValueAxis;
        // Half a unit on either side puts each number under the middle of its bar: 53 weeks give
        // 0.5 to 53.5, with 1 under the first bar. No series is attached to this axis; it just
        // carries the numbers.
        numbers->setRange(0.5, bins + 0.5);
        numbers->setTickType(QValueAxis::TicksDynamic);
        numbers->setTickAnchor(1);
        // Counted from the anchor 1, the days show 1, 31, 61 and so on up to 361, and the weeks 1,
        // 3, 5 up to 53.
        numbers->setTickInterval(mode() == jahr1Mode ? 30 : 2);
        numbers->setLabelFormat(QStringLiteral("%d"));
        numbers->setLabelsFont(small);
        numbers->setGridLineVisible(false);
        c->addAxis(numbers, Qt::AlignBottom);
    } else if (m_shown.labels.size() > 12) {
        // Of the remaining modes only the hours, with 24 labels, come here; 7 weekdays and 12
        // months stay level.
        x->setLabelsAngle(-90);
    }
    c->addAxis(x, Qt::AlignBottom);
    auto* left = new QValueAxis;
    left->setRange(0, m_shown.leftmax);
    left->setGridLineVisible(false);
    left->setTitleText(plaintitle(text(244)));
    left->setLabelFormat(QStringLiteral("%.1f"));
    c->addAxis(left, Qt::AlignLeft);
    auto* right = new QValueAxis;
    std::int32_t maxcount = 0;
    for (const std::int32_t n : m_shown.counts) maxcount = std::max(maxcount, n);
    // 15 % of headroom leaves space for the marks above the highest bar: 100 transports ask for
    // 115, which applyNiceNumbers then rounds. Without counts the axis runs from 0 to 1 to have a
    // scale.
    right->setRange(0, maxcount > 0 ? maxcount * 1.15 : 1);
    right->applyNiceNumbers();
    right->setMinorTickCount(0);
    right->setTitleText(plaintitle(text(243)));
    right->setLabelFormat(QStringLiteral("%d"));
    c->addAxis(right, Qt::AlignRight);
    bars->attachAxis(x);
    // Bars are measured on the right axis in transports, the line and its pointers on the left one
    // in seconds.
    bars->attachAxis(right);
    line->attachAxis(x);
    line->attachAxis(left);
    points->attachAxis(x);
    points->attachAxis(left);
    Chart1->bars = bars;
    Chart1->line = line;
    Chart1->points = points;
    LegendBars->setText(bars->name());
    LegendLine->setText(line->name());
    placelegend();
    // A new drawing keeps what the check boxes hide.
    showseries();
    // Set last, when the series pointers and m_shown belong to the same drawing.
    Chart1->data = &m_shown;
    Chart1->viewport()->update();
}

void TTimeStatistics::print1Click() {
    printorsay(this, true, [this](QPrinter& printer) {
        QPainter p;
        // False goes back to printorsay when the printer cannot be opened, as it does below when
        // p.end() fails.
        if (!p.begin(&printer)) return false;
        const QRect page = p.viewport();
        // Margins of 5 % on every side; the chart is stretched to the rest, not kept in proportion.
        const QRect target = page.adjusted(page.width() * 5 / 100, page.height() * 5 / 100, -page.width() * 5 / 100,
                                           -page.height() * 5 / 100);
        // Rendering the view includes its foreground, so titles and marks are printed. The legend
        // and the button are child widgets outside the scene and do not appear on paper.
        Chart1->render(&p, target, Chart1->viewport()->rect(), Qt::IgnoreAspectRatio);
        return p.end();
    });
}

}  // namespace kavlo::history
