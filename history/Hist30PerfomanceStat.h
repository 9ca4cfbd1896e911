#pragma once
// The performance statistics: for a date range, and optionally a daily peak window, the finished
// transports per zone and per pair of origin and destination numbers with their times, and from the
// monthly event files the zones' state times and error episodes, in one grid row per zone. Two 10 ms
// timers drive the passes of PerformanceCalc; three detail tables open from here.

#include <QDialog>
#include <QTimer>

#include "history/Hist30StatPerformance.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Settings.h"

class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::history {

class TPerformanceStat : public QDialog {
public:
    explicit TPerformanceStat(QWidget* parent = nullptr, TQZFE* fe = nullptr);
    ~TPerformanceStat() override;

    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void FormKeyPress(int& key);
    void Button1Click() { close(); }
    void DateTimePicker1Change();
    void Button2Click();
    void StatistikTimer();
    void Statistik2Timer();
    void fillgrid();
    void RadioGroup1Click();
    void Button3Click();
    void Button4Click();
    void settexts();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    int keyindex(std::uint32_t key, bool source) { return m_calc.keyindex(key, source); }

    // Picker values as date-times: the range's full values, the peak window's times of day.
    TDateTime startvalue() const;
    TDateTime endvalue() const;
    TDateTime peakstartvalue() const;
    TDateTime peakendvalue() const;
    void setrange(const QDate& first, const QDate& last);
    bool peakmode() const;
    // Whether a calculation runs (either pass).
    bool calculating() const { return Statistik.isActive() || Statistik2.isActive(); }
    // The print title: range (and peak window) of the figures shown.
    QString printtitle() const;

    PerformanceCalc& calc() { return m_calc; }

    QFrame* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QDateEdit* DateTimePicker1;
    QDateEdit* DateTimePicker2;
    QTimeEdit* DateTimePicker3;
    QTimeEdit* DateTimePicker4;
    QLabel* Label5;
    QLineEdit* Edit1;
    QGroupBox* RadioGroup1;
    QRadioButton* RadioTotal;
    QRadioButton* RadioPeak;
    QPushButton* Button2;
    QPushButton* Button5;
    QPushButton* Button6;
    QPushButton* Button7;
    ui::Grid* AdvStringGrid1;
    QProgressBar* ProgressBar1;
    QTimer Statistik;
    QTimer Statistik2;
    QPushButton* Button1;
    QPushButton* Button3;
    QPushButton* Button4;
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void readerror();
    void setprogress(std::int64_t position, std::int64_t maximum);

    PerformanceCalc m_calc;
    bool m_newcalc = true;
    bool m_firstactivation = true;
    bool m_calculated = false;  // the blocks hold a calculation (its range is the calc's)
    properties m_props;
};

extern TPerformanceStat* PerformanceStat;

}  // namespace kavlo::history
