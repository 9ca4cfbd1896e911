#pragma once
// The control centre's main form: the shaped splash shown while the program starts, the 1 s
// start-up sequencer that brings the control centre up one step per tick, the tool launcher, the
// disk check, confirm-all and the two-phase shut-down. After start-up the splash hides and the
// operator works with the launcher bar and the tray icon; closing this form ends the program.

#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "package/QZ3xBasic.h"
#include "platform/Files.h"
#include "platform/Thread.h"
#include "shared/QZ30Settings.h"

class QDialog;
class QSystemTrayIcon;

namespace kavlo {

class ConfirmAll;
class QZHistCopy;

class TMain : public QWidget {
public:
    static constexpr const char* LogName = "Kavlo3x-Log";
    // The caption of the program's message boxes.
    static constexpr const char* MessageCaption = "Kavlo3x";
    // Language text of the message shown when a server starts without a usable data folder.
    static constexpr int NoDataFolderText = 88;

    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    // canClose: whether the close is accepted.
    void FormCloseQuery(bool& canClose);
    void StartupTimer();
    void ShutDownTimer();
    void Timer1Timer();
    void DiskCleanTimer();
    void ConfirmSuspendedTimer();
    void TrayIcon1Click();
    void TrayIcon1DblClick();
    void Image1MouseMove(Qt::MouseButtons buttons, const QPoint& pos);

    void copystartfiles();
    static void centrecontrol(QWidget* control, int formWidth);
    // Starts program `index` of the tool table from the program folder; true when one was started.
    bool starttool(int index);
    void confirmall();

    // --- state for the launcher bar and tests ---
    const properties& props() const { return mainprops; }
    // The snapshot the launcher and the disk check read (tests; start-up takes its own).
    void setprops(const properties& p) { mainprops = p; }
    bool serverrole() const { return mainprops.server; }
    int step() const { return startstep; }
    int autostep() const { return autostartstep; }
    const QString& status() const { return statustext; }
    bool isstartedtwice() const { return startedtwice; }
    bool isviewerbycount() const { return viewerbycount; }
    bool hasnolanguagefile() const { return nolanguagefile; }
    // A server start found no usable data folder: no engine, no scans, no event scan.
    bool withoutdatafolder() const { return m_nodatafolder; }
    ConfirmAll* confirmthread() const;

    // Disk check inputs; tests replace the free-space query.
    using DiskSpaceQuery = std::function<std::optional<files::DiskSpace>(const QString& folder)>;
    void setdiskspacequery(DiskSpaceQuery q) { m_diskspace = std::move(q); }
    // Whether the disk check's condition holds now, with the log lines of what was found (the
    // logging and the start happen in DiskCleanTimer).
    bool diskcheckneeded(QStringList* reasons = nullptr);
    // A file manager runs (started by the disk check or by hand): the check does not start another.
    bool filemanagerrunning() const;
    // Process id of the last file manager the disk check started (-1 none).
    pid_t filemanagerpid() const { return m_filemanagerpid; }

    // How the language, settings and password dialogs are shown modally (tests answer them).
    using ModalRunner = std::function<int(QDialog* dialog)>;
    void setmodalrunner(ModalRunner runner) { m_modal = std::move(runner); }
    // What happens once the close is accepted (the program's event loop ends).
    void setquithandler(std::function<void()> quit) { m_quit = std::move(quit); }
    // The pause between closing the files and the second shut-down phase.
    void setshutdownsleep(int ms) { m_shutdownsleepms = ms; }
    bool shutdownworkdone() const { return m_shutdownworkdone; }
    // Where the history copy's failure message goes (it can come from the copy thread).
    void sethistcopymessages(std::function<void(const QString&)> handler);

    QLabel* Image1;
    QLabel* Image2;
    QLabel* Image3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QTimer Startup;
    QTimer ShutDown;
    QTimer Timer1;
    QTimer DiskClean;
    QTimer ConfirmSuspended;
    QSystemTrayIcon* TrayIcon1 = nullptr;  // null where the desktop has no tray
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void log(const QString& text);
    void message(const QString& text);
    void setstatus();
    // Logs and shows that this server start has no data folder; the start-up goes on without the
    // parts that store controller messages.
    // `why` is empty for a missing folder, else why no file can be made in it.
    void reportnodatafolder(const QString& why = {});
    int runmodal(QDialog* dialog);
    // Tool table: the program's file name for `index`, empty when the index starts nothing.
    static QString toolname(int index);

    bool startedtwice = false;
    bool nolanguagefile = false;
    bool viewerbycount = false;
    properties mainprops;
    int startstep = 0;
    int autostartstep = 0;
    bool dialogshown = false;
    int settingsclosedticks = 0;
    QString statustext;
    bool shutdownconfirmed = false;
    bool firstactivation = true;
    bool m_shutdownworkdone = false;
    bool m_nodatafolder = false;
    QPoint m_mouse;
    QImage m_splash;
    ModalRunner m_modal;
    std::function<void()> m_quit;
    int m_shutdownsleepms = 1000;
    DiskSpaceQuery m_diskspace;
    pid_t m_filemanagerpid = -1;
    Thread::Owned<QZHistCopy> m_histcopy;
    Thread::Owned<ConfirmAll> m_confirmall;
};

extern TMain* Main;

}  // namespace kavlo
