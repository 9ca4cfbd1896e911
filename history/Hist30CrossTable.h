#pragma once
// The cross table: how many transports went from each source to each destination, counted by the
// form's own statistics worker by origin and destination numbers or by device addresses, shown as a
// square grid sorted by key, and printed.

#include <QDialog>
#include <QTimer>
#include <memory>

#include "history/Hist30StatistikThread.h"
#include "platform/Thread.h"

class QAction;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::history {

class TCrossTable : public QDialog {
public:
    // `fe` null: the program's QZFE.
    explicit TCrossTable(QWidget* parent = nullptr, THistFilterCore* filter = nullptr, TQZFE* fe = nullptr);
    ~TCrossTable() override;

    void FormCreate();
    void Start1Click() { start(); }
    void Device1Click(QAction* clicked);
    void Print1Click();
    void close1Click() { close(); }
    void FormKeyPress(int& key);
    void PollerTimer();
    void Button1Click();
    void start();
    // The grid from the copied figures; headers in the mode `devicemode` (that of the pass).
    void fillgrid(bool devicemode);
    void settexts();
    // Header text of a key in either mode.
    static QString keytext(std::int32_t key, bool devicemode);

    Statistik& thread() { return *m_thread; }
    const crossresult& figures() const { return *m_cross; }

    QMenuBar* MainMenu1;
    QAction* close1;
    QAction* Start1;
    QMenu* Mode1;
    QAction* Device1;
    QAction* Destination1;
    QAction* Print1;
    ui::Grid* AdvStringGrid1;
    QProgressBar* ProgressBar1;
    QPushButton* Button1;
    QTimer Poller;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeprogress();

    THistFilterCore& m_filter;
    TQZFE* m_fe;
    Thread::Owned<Statistik> m_thread;
    std::unique_ptr<crossresult> m_cross;
};

extern TCrossTable* CrossTable;

}  // namespace kavlo::history
