#pragma once
// The time statistics: how many transports arrived and how long they took on average, by hour of
// day, weekday, week, month or day of year, as bars of counts on the right axis and a line of the
// average seconds on the left axis. The figures come from the form's own statistics worker;
// switching the mode redraws from the stored figures.

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "history/Hist30StatistikThread.h"
#include "platform/Thread.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;

namespace kavlo::history {

class TimeChartView;

// What drawchart shows for one mode, without the chart.
struct TimeChartData {
    QStringList title;  // two lines
    QStringList labels;
    std::vector<std::int32_t> counts;
    std::vector<double> seconds;  // average per bin, 0 for an empty bin
    std::vector<bool> haspoint;   // the bin counted something (its point has a label)
    double leftmax = 1;           // left axis maximum
    bool marks = true;
    std::int64_t total = 0;  // sum of the bars, for the percentages
};

class TTimeStatistics : public QDialog {
public:
    enum Mode { std1Mode, tag1Mode, week1Mode, monat1Mode, jahr1Mode };

    explicit TTimeStatistics(QWidget* parent = nullptr, THistFilterCore* filter = nullptr, TQZFE* fe = nullptr);
    ~TTimeStatistics() override;

    void FormCreate();
    void FormActivate();
    void start1Click() { start(); }
    void Button1Click() { m_thread->abort(); }
    void beenden1Click() { close(); }
    void FormKeyDown(int& key);
    void start();
    void PollerTimer();
    void drawchart();
    void std1Click(QAction* item);
    void FormResize();
    void print1Click();
    void settexts();

    // The chart's content for the stored figures in `mode`.
    static TimeChartData chartdata(const timeresult& r, Mode mode);
    // " (30.5s)" part: the average in seconds to one decimal, shortest form.
    static QString secondstext(double avgdays);
    Mode mode() const;
    const TimeChartData& shown() const { return m_shown; }
    Statistik& thread() { return *m_thread; }
    static timeresult& figures();

    QMenuBar* MainMenu1;
    QAction* beenden1;
    QAction* start1;
    QMenu* mode1;
    QActionGroup* modegroup;
    QAction* std1;
    QAction* tag1;
    QAction* week1;
    QAction* monat1;
    QAction* jahr1;
    QAction* print1;
    TimeChartView* Chart1;
    QProgressBar* ProgressBar1;
    QPushButton* Button1;
    QTimer Poller;
    // Chart1's legend: a check box per series, Series1 (bars) and Series2 (line).
    QWidget* Legend1;
    QCheckBox* LegendBars;
    QCheckBox* LegendLine;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placelegend();
    void showseries();
    THistFilterCore& m_filter;
    TQZFE* m_fe;
    Thread::Owned<Statistik> m_thread;
    bool m_firstactivation = true;
    TimeChartData m_shown;
};

extern TTimeStatistics* TimeStatistics;

}  // namespace kavlo::history
