#pragma once
// The dialog that sends the users' names to the V5/V6 stations: a log memo, one start/cancel
// button and the 50 ms timer that drives the run.

#include <QDialog>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kavlo::setupeditor {

class StationNameRun;

class TProgStatNames : public QDialog {
public:
    // Works on the program's QZFE, Setup and BlockTrans, which must exist when it is first shown.
    explicit TProgStatNames(QWidget* parent = nullptr);
    ~TProgStatNames() override;

    void FormActivate();
    void settexts();
    void Button1Click();
    void start();
    void Timer1Timer();
    bool buildblock(int station, int block);

    QPlainTextEdit* Memo1;
    QPushButton* Button1;
    QTimer* Timer1;

    StationNameRun& run();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_firstactivation = true;
    std::unique_ptr<StationNameRun> m_run;
};

extern TProgStatNames* ProgStatNames;

}  // namespace kavlo::setupeditor
