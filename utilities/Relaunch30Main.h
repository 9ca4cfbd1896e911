#pragma once
// The relaunch program: counts down five seconds, then starts Kavlo3x from its own folder and ends.
// "Restart Now!" cuts the countdown short, "Cancel Restart" ends without starting anything.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/Process.h"
#include "platform/WindowPresence.h"

namespace kavlo::relaunch {

class TMain : public QWidget {
public:
    static constexpr const char* Caption = "Kavlo Relaunch";
    static constexpr const char* ProgramName = "Kavlo3x.exe";
    // How long the start waits for the Kavlo3x that started it to finish its shut-down.
    static constexpr std::uint32_t WaitForOldMs = 30000;

    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    void Timer1Timer();
    void Button1Click();
    void Button2Click();

    int countdown() const { return m_countdown; }
    bool closed() const { return m_closed; }
    // Whether the countdown has run out and the start waits for the old Kavlo3x to be gone.
    bool waiting() const { return m_waiting; }
    const QString& ownfolder() const { return m_ownfolder; }
    // Tests: the folder Kavlo3x is started from (the own folder otherwise).
    void setownfolder(const QString& folder) { m_ownfolder = folder; }
    void setquithandler(std::function<void()> quit) { m_quit = std::move(quit); }
    // Tests: the process whose end the start waits for (the starter otherwise).
    void setstarter(const process::ProcessIdentity& starter) { m_starter = starter; }
    // Pid of the started program (-1 none).
    pid_t startedpid() const { return m_pid; }

    QLabel* Label1;
    QPushButton* Button2;
    QPushButton* Button1;
    QTimer Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // True while a launcher bar is shown or the Kavlo3x that started this program still runs.
    bool oldstillrunning() const;
    void trystart();
    void startnow();

    int m_countdown = 4;
    bool m_waiting = false;
    bool m_closed = false;
    std::uint32_t m_waitstart = 0;
    pid_t m_pid = -1;
    QString m_ownfolder;
    QTimer m_poll;
    std::function<void()> m_quit;
    process::ProcessIdentity m_starter;
    WindowPresence m_presence;
};

extern TMain* Main;

}  // namespace kavlo::relaunch
