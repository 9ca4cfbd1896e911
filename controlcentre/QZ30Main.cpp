/*
 * Starts, supervises and ends the program from a frameless splash window. After the first show,
 * FormActivate checks the ini folder and copies the start files; the Startup timer then drives
 * StartupTimer through startstep 0 to 9, one stage a tick, each building on what earlier ticks
 * left in mainprops. Step 9 hides the splash and starts the slower timers for hiding it again and
 * checking the disk. Closing takes two passes of FormCloseQuery, joined by the ShutDown timer, and
 * m_shutdownworkdone tells a start step that was waiting in a dialog to stop. starttool launches
 * the tools as separate processes.
 */
#include "controlcentre/QZ30Main.h"

#include <cerrno>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegion>
#include <QSystemTrayIcon>
#include <QThread>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "controlcentre/Hist30HistCopyThread.h"
#include "controlcentre/QZ30CANscan.h"
#include "controlcentre/QZ30ConfirmAllThread.h"
#include "controlcentre/QZ30DovanCounter.h"
#include "controlcentre/QZ30EventScan.h"
#include "controlcentre/QZ30FrontEnd.h"
#include "controlcentre/QZ30KelmarModul.h"
#include "controlcentre/QZ30Linvar.h"
#include "controlcentre/QZ30Messenger.h"
#include "controlcentre/QZ30Migration.h"
#include "package/QZ3xFileWords.h"
#include "platform/FolderProbe.h"
#include "platform/Process.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"

namespace kavlo {

// The constructor does not set this pointer; the destructor clears it, so users have to expect
// null before and after the window's life.
TMain* Main = nullptr;

namespace {

// A null dialog counts as closed with result 0, so start steps 1 and 3 go on to their checks when
// Language or Settings was not created.
int defaultmodal(QDialog* dialog) { return dialog ? dialog->exec() : 0; }

}  // namespace

// Builds the splash, sets up the timers without starting them and fills in the replaceable
// functions. FormCreate has to come last: it reads m_splash for the window mask and rewrites and
// centres the labels made here.
TMain::TMain(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Kavlo"));
    ui::setClientSize(this, 1280, 524);
    ui::centreOver(this, nullptr);  // the splash stands in the middle of the desktop
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::blue);
    setPalette(pal);

    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 1280, 524);
    // The labels cover the window, so they let mouse events through; otherwise the press and move
    // handlers below would not see a drag that begins on the picture or on a text.
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image2 = new QLabel(this);
    Image2->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image3 = new QLabel(this);
    Image3->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image3->hide();
    QFont titleFont = font();
    titleFont.setPointSize(28);
    titleFont.setBold(true);
    Label1 = new QLabel(this);
    Label1->setFont(titleFont);
    ui::setPlainText(Label1, QStringLiteral("Kavlo for Windows "));
    Label1->adjustSize();
    Label1->move(0, 330);
    Label2 = new QLabel(this);
    ui::setPlainText(Label2, QStringLiteral("V 3.0"));
    Label2->adjustSize();
    Label2->move(0, 390);
    Label3 = new QLabel(this);
    ui::setPlainText(Label3, QStringLiteral("boot..."));
    Label3->adjustSize();
    Label3->move(0, 440);
    for (QLabel* l : {Label1, Label2, Label3}) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(lp);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Moves without a pressed button are wanted as well: Image1MouseMove uses them to keep the
    // grab point in m_mouse up to date.
    setMouseTracking(true);

    const QImage splash(QStringLiteral(":/controlcentre/splash.png"));
    if (!splash.isNull()) {
        Image1->setPixmap(QPixmap::fromImage(splash));
        m_splash = splash;
    }

    // Only the intervals are set here. FormActivate starts Startup, step 9 starts Timer1 and
    // DiskClean, the first pass of a close starts ShutDown, and confirmall starts
    // ConfirmSuspended.
    Startup.setInterval(1000);
    ShutDown.setInterval(1000);
    Timer1.setInterval(20000);
    DiskClean.setInterval(30000);
    ConfirmSuspended.setInterval(1000);
    QObject::connect(&Startup, &QTimer::timeout, this, [this] { StartupTimer(); });
    QObject::connect(&ShutDown, &QTimer::timeout, this, [this] { ShutDownTimer(); });
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    QObject::connect(&DiskClean, &QTimer::timeout, this, [this] { DiskCleanTimer(); });
    QObject::connect(&ConfirmSuspended, &QTimer::timeout, this, [this] { ConfirmSuspendedTimer(); });

    // Modal dialogs, quitting and the disk figures all go through function members. Their callers
    // check for an empty one: runmodal then returns 0, closeEvent does not quit, and the disk
    // check leaves out the free space.
    m_modal = defaultmodal;
    // exit(), not quit(): quit() first asks every window to close, and the launcher bar answers a
    // close request with its close question.
    m_quit = [] { QCoreApplication::exit(0); };
    m_diskspace = [](const QString& folder) { return files::diskSpace(folder); };

    // Where the desktop has no tray the program runs on without one; the launcher bar is then the
    // only way back to the tools.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon1 = new QSystemTrayIcon(this);
        const QIcon icon(QStringLiteral(":/controlcentre/icon.png"));
        TrayIcon1->setIcon(icon);
        TrayIcon1->setToolTip(QStringLiteral("Kavlo"));
        QObject::connect(TrayIcon1, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::Trigger) TrayIcon1Click();
                             if (r == QSystemTrayIcon::DoubleClick) TrayIcon1DblClick();
                         });
        TrayIcon1->show();
    }

    FormCreate();
}

TMain::~TMain() {
    // Another window may have been entered in Main meanwhile; only the window's own entry is
    // cleared.
    if (Main == this) Main = nullptr;
}

void TMain::sethistcopymessages(std::function<void(const QString&)> handler) {
    if (m_histcopy) m_histcopy->setmessagehandler(std::move(handler));
}

void TMain::log(const QString& text) { QZ3xBasic1.logfile(QString::fromLatin1(LogName), text); }

void TMain::message(const QString& text) { ui::messageBox(this, text, QLatin1String(MessageCaption)); }

void TMain::centrecontrol(QWidget* control, int formWidth) { ui::centreHorizontally(control, formWidth); }

// Decides what kind of start this is before anything is opened. A window with the main caption
// means a second start, which FormActivate refuses. More than one process without such a window
// only sets viewerbycount, and step 4 then runs this instance as a viewer.
void TMain::FormCreate() {
    startedtwice = false;
    nolanguagefile = false;
    viewerbycount = false;
    if (WindowPresence::exists(TSettings::kMainCaption)) startedtwice = true;
    if (QZ3xBasic1.CheckApplicationRun(QStringLiteral("Kavlo3x.exe")) > 1 && !startedtwice) viewerbycount = true;
    QZ3xBasic1.inidir();
    if (!m_splash.isNull()) setMask(QZ3xBasic1.Bmp2Rgn(m_splash, size(), false));
    ui::setPlainText(Label2, QZ3xBasic1.version());
    Label2->adjustSize();
    // A refused start ends without touching the running server's files, its log among them.
    if (!startedtwice) log(QStringLiteral("Kavlo ") + QZ3xBasic1.version() + QStringLiteral(" started"));
    centrecontrol(Label1, width());
    centrecontrol(Label2, width());
    centrecontrol(Label3, width());
    shutdownconfirmed = false;
    // The copy thread is made here but gets its folder and its resume only in start step 5, when
    // the data folder is known. Its log name is set before that, so it is in place when the thread
    // begins to work.
    m_histcopy = Thread::create<QZHistCopy>(true);
    if (m_histcopy) m_histcopy->setlogname(QString::fromLatin1(LogName));
    statustext = QStringLiteral("Collecting informations...");
}

void TMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Activation work runs once, after the first show has been handled.
    if (firstactivation) QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TMain::FormActivate() {
    // Several shows before the queued call runs would queue several calls; those that come after
    // the flag is cleared end here, so the Startup timer is not started again.
    if (!firstactivation) return;
    // Settings, language file and logs all live in the ini folder: without it nothing can start.
    const bool noinifolder = QZ3xBasic1.inidir().isEmpty();
    if (noinifolder) {
        message(QStringLiteral("Kavlo could not open its ini folder\n") + inidirsought() +
                QStringLiteral("\nKavlo will shut down..."));
    } else {
        copystartfiles();
    }
    Image2->show();
    Image3->hide();
    firstactivation = false;
    // Both cases end through close(), but differently: nolanguagefile lets FormCloseQuery agree at
    // once, while a missing ini folder leaves that flag false and takes the two-pass shutdown.
    if (noinifolder || nolanguagefile) {
        close();
        return;
    }
    if (startedtwice) {
        message(QStringLiteral("Kavlo started twice!"));
        close();
        return;
    }
    // The folders and the language folder have to be set before the first tick, because step 0
    // reads the settings and step 2 loads the language.
    TSettings::instance().initdirs();
    TLanguage::setdir(QZ3xBasic1.inidir());
    Startup.start();
}

void TMain::copystartfiles() {
    const QString home = QZ3xBasic1.homedir();
    const QString ini = QZ3xBasic1.inidir();
    if (home.isEmpty() || ini.isEmpty()) return;

    // Language file: copied when either side is missing or the ini folder's copy is older.
    {
        const QString src = home + QStringLiteral("qz3xlanguage.qzw");
        const QString dst = ini + QStringLiteral("qz3xlanguage.qzw");
        const auto srcTime = files::modificationTime(src);
        const auto dstTime = files::modificationTime(dst);
        // The test for a missing source also makes the copy "needed", which leads to the shutdown
        // below even when the ini folder still holds a usable copy. With both present only an
        // older copy is replaced: equal times leave it alone, and so does a newer copy in the ini
        // folder.
        const bool needed = !srcTime || !dstTime || *dstTime < *srcTime;
        if (needed) {
            if (!srcTime) {
                message(QStringLiteral("Kavlo could not open \n Language file! \n Kavlo will shut down..."));
                nolanguagefile = true;
                return;
            }
            // A failed copy is logged and shown but does not end the start; nolanguagefile stays
            // false and the program goes on with whatever the ini folder holds.
            if (const files::WriteResult copied = files::copyFile(src, dst, false); !copied) {
                log(writefailure(QStringLiteral("Language file"), dst, copied.error()));
                message(QStringLiteral("Copying Language File failed"));
            }
        }
    }
    // Message table: never overwrites the installation's own.
    {
        const QString src = home + QStringLiteral("MSGTable.qzw");
        const QString dst = ini + QStringLiteral("MSGTable.qzw");
        if (!files::fileExists(dst)) {
            if (const files::WriteResult copied = files::copyFile(src, dst, false); !copied) {
                log(writefailure(QStringLiteral("Message table"), dst, copied.error()));
                message(QStringLiteral("Copying MSGTable failed"));
            }
        }
    }
    // Settings of the older generation, converted once.
    {
        const QString v3 = ini + QStringLiteral("QZ3X.ini");
        const QString v2 = ini + QStringLiteral("QZ2X.ini");
        // Runs only while QZ3X.ini is missing. The old file is converted in place first and copied
        // afterwards, so the new file gets the converted text. Without a QZMigration object
        // nothing is converted and the old file is copied as it stands.
        if (!files::fileExists(v3) && files::fileExists(v2)) {
            bool converted = true;
            if (QZMigration) {
                QZMigration->migrateini();
                const auto r = QZMigration->iniresult();
                converted = r != TQZMigration::WriteFailed && r != TQZMigration::ReadFailed;
            }
            // An unconverted copy would keep the old flag texts for good: the next start tries again.
            if (!converted || !files::copyFile(v2, v3, true)) message(QStringLiteral("Copying QZ2X.ini to QZ3X.ini failed"));
        }
    }
}

void TMain::setstatus() {
    // The start steps only change statustext; this puts it on the label, once at the end of a
    // tick. The label is resized before it is centred, as centring depends on its width.
    ui::setPlainText(Label3, statustext);
    Label3->adjustSize();
    centrecontrol(Label3, width());
}

int TMain::runmodal(QDialog* dialog) { return m_modal ? m_modal(dialog) : 0; }

namespace {

// Why the server cannot make its files in the data folder (a read-only share, a full or foreign
// one), empty when it can: a file is made and written in the folder and in its message and event
// folders where they exist (a missing one is made in the data folder when needed). A probe file
// that could not be removed again goes into `leftovers`.
QString cannotmakefiles(const QString& datafolder, QStringList& leftovers) {
    // The empty first entry is the data folder itself. Names are appended without a separator, so
    // datafolder has to end in a slash: "/data/" gives "/data/CAN-Data/". The loop stops at the
    // first folder that fails, and the returned text names that folder and the reason.
    for (const QString& sub : {QString(), QStringLiteral("CAN-Data/"), QStringLiteral("Event-Data/")}) {
        const QString folder = datafolder + sub;
        if (!sub.isEmpty() && !files::folderExists(folder)) continue;
        const files::FolderProbe probe = files::probeFolder(folder);
        if (!probe.leftover.isEmpty()) leftovers << probe.leftover;
        if (!probe.ok()) return folder + QStringLiteral(": ") + probe.failure;
    }
    return {};
}

}  // namespace

void TMain::reportnodatafolder(const QString& why) {
    // This flag does not stop the start. Steps 6 and 7 read it and leave out communication,
    // polling and event scanning, while the launcher and the tools still come up.
    m_nodatafolder = true;
    // What the settings file says, not the "none" it reads as: the operator has to find it there.
    const QString configured = TSettings::instance().configureddatafolder();
    if (why.isEmpty()) {
        log(QStringLiteral("No data folder '") + configured +
            QStringLiteral("' -> communication and message processing not started"));
    } else {
        log(QStringLiteral("Data folder '") + configured + QStringLiteral("' takes no files (") + why +
            QStringLiteral(") -> communication and message processing not started"));
    }
    // No tick may run on while the message waits for its button.
    Startup.stop();
    QString text = TLanguage::gettext(NoDataFolderText) + QStringLiteral("\n'") + configured + QLatin1Char('\'');
    if (!why.isEmpty()) text += QLatin1Char('\n') + why;
    message(text);
    // The operator may have closed the program while the message was open. Starting the timer
    // again would then run start steps on parts that the shutdown has already stopped.
    if (!m_shutdownworkdone) Startup.start();
}

void TMain::StartupTimer() {
    TSettings& settings = TSettings::instance();
    // Copied on entry, so a tick that refills mainprops (steps 0 and 3) still holds the old folder
    // here. The steps that use this copy, 5 to 7, run in later ticks and see the new one; step 4
    // reads mainprops directly.
    const QString datafolder = mainprops.dirs.datadir;
    switch (startstep) {
        case 0:
            setstatus();
            settings.getproperties(mainprops);
            if (mainprops.exists) {
                statustext = QStringLiteral("set language...");
                startstep = 2;
            } else {
                statustext = QStringLiteral("select language...");
                // Steps 1 and 3 share dialogshown. It is cleared on the way out of step 1, or step
                // 3 would believe its own dialog had been shown already.
                dialogshown = false;
                startstep = 1;
            }
            break;
        case 1:
            if (!dialogshown) {
                dialogshown = true;
                runmodal(Language);
            }
            if (TLanguage::isloaded()) {
                statustext = TLanguage::gettext(5);
                dialogshown = false;
                startstep = 3;
            }
            break;
        case 2:
            TLanguage::setlanguage(mainprops.language);
            ui::setPlainText(Label1, TLanguage::gettext(1) + QStringLiteral(" "));
            Label1->adjustSize();
            centrecontrol(Label1, width());
            statustext = TLanguage::gettext(5);
            // A remote installation passes through the settings dialog at each start; others go
            // straight to step 4. A first start without settings comes from step 1 and always
            // passes through step 3.
            startstep = mainprops.remote ? 3 : 4;
            break;
        case 3:
            // The first tick shows the dialog and later ticks judge the result. Valid settings are
            // read again into mainprops before step 4. With the dialog gone and the settings still
            // not valid, the first tick counts 1 and the second counts 2 and closes the program.
            if (!dialogshown) {
                dialogshown = true;
                settingsclosedticks = 0;
                runmodal(Settings);
            } else if (settings.settingsok()) {
                settings.getproperties(mainprops);
                dialogshown = false;
                startstep = 4;
            } else if (!Settings || !Settings->isVisible()) {
                if (++settingsclosedticks >= 2) {
                    Startup.stop();
                    close();
                    return;
                }
            }
            break;
        case 4:
            // Has to follow the getproperties calls of steps 0 and 3, which fill mainprops anew,
            // and come before the first use of the server flag just below. Steps 6, 7 and 9,
            // starttool and its password rule all read the changed flag.
            if (viewerbycount) mainprops.server = false;
            if (QZFE) {
                if (mainprops.server) {
                    QZFE->init(mainprops.dirs.datadir, 2);
                    for (const QString& problem : QZFE->startproblems()) log(problem);
                    if (Messenger) Messenger->init();
                } else {
                    QZFE->init(mainprops.dirs.datadir, 0);
                }
                // A setup file that cannot be read (or is damaged) leaves every device name and
                // zone unknown: said in the log, not taken for an installation without devices.
                QZFE->opensetupfile();
                QZFE->setupfileproblem(QString::fromLatin1(LogName));
            }
            statustext = TLanguage::gettext(87);
            startstep = 5;
            if (mainprops.server) {
                // The controllers' blocks are acknowledged as they come: a server that could store
                // none of their messages must not take them.
                const bool usable = TQZ3xBasic::hasdatafolder(mainprops.dirs.datadir);
                QStringList leftovers;
                const QString why = usable ? cannotmakefiles(mainprops.dirs.datadir, leftovers) : QString();
                for (const QString& l : leftovers) log(QStringLiteral("Data folder probe file not removed: ") + l);
                if (!usable || !why.isEmpty()) {
                    reportnodatafolder(why);
                    if (m_shutdownworkdone) return;  // closed while the message was open
                }
            }
            break;
        case 5:
            statustext = TLanguage::gettext(85);
            if (m_histcopy) {
                // The thread is given its folder before it is resumed; the other way round it
                // could begin work without one.
                m_histcopy->opendb(datafolder);
                m_histcopy->resume();
            }
            startstep = 6;
            break;
        case 6:
            if (Linvar) {
                // Viewers get monitor mode, and only a server with a usable data folder goes on to
                // open the links. The scan is told of the start before communication begins, its
                // Poller starts one step later.
                Linvar->setmonitormode(datafolder, !mainprops.server);
                if (mainprops.server && !m_nodatafolder) {
                    statustext = TLanguage::gettext(7);
                    if (CANscan) CANscan->notestart();
                    Linvar->startcomm(1);
                    statustext = TLanguage::gettext(8);
                }
            }
            startstep = 7;
            break;
        case 7:
            if (DovanCounter) DovanCounter->load(datafolder);
            if (mainprops.server && !m_nodatafolder) {
                statustext = TLanguage::gettext(86);
                if (CANscan) CANscan->Poller.start();
                if (EventScan) EventScan->start(datafolder);
                if (mainprops.modul[0]) {
                    // The mixers are loaded before the two scans are enabled for the module, so
                    // neither scan works on it with unloaded data.
                    if (KelmarModul) KelmarModul->loadmixers(datafolder);
                    if (EventScan) EventScan->enablemodul(0);
                    if (CANscan) CANscan->enablemodul(0);
                }
            }
            startstep = 8;
            break;
        case 8: {
            // The timer pauses while a sub-step runs, so a slow launch is not entered twice.
            Startup.stop();
            // One sub-step per tick, counted by autostartstep. Values 0 and 1 only set the text,
            // 2, 3 and 4 start tools 1, 3 and 5 if autostart asks for them, and 5 reaches the
            // default branch, starts tool 9 for the module and moves on to step 9. That makes six
            // ticks, about six seconds plus the time the launches take.
            switch (autostartstep) {
                case 0:
                    statustext = TLanguage::gettext(7);
                    break;
                case 1:
                    statustext = TLanguage::gettext(8);
                    break;
                case 2:
                    statustext = TLanguage::gettext(8);
                    if (mainprops.autostart[0]) starttool(1);
                    break;
                case 3:
                    if (mainprops.autostart[1]) starttool(3);
                    break;
                case 4:
                    if (mainprops.autostart[2]) starttool(5);
                    break;
                default:
                    if (mainprops.modul[0]) starttool(9);
                    startstep = 9;
                    break;
            }
            ++autostartstep;
            if (m_shutdownworkdone) return;  // closed while a launch waited for a prompt
            Startup.start();
            break;
        }
        case 9:
            Startup.stop();
            statustext = TLanguage::gettext(6);
            if (mainprops.dovancount && mainprops.server) {
                if (FrontEnd) FrontEnd->setcountermenuvisible(true);
                if (DovanCounter) DovanCounter->show();
            }
            if (FrontEnd) {
                FrontEnd->show();
                // Restored after show(), so the saved placement is applied to a window that is
                // already on the screen.
                QZ3xBasic1.restoreform(FrontEnd);
            }
            hide();
            Timer1.start();
            DiskClean.start();
            startstep = 10;
            break;
        default:
            Startup.stop();
            return;
    }
    setstatus();
}

void TMain::closeEvent(QCloseEvent* event) {
    bool canClose = false;
    FormCloseQuery(canClose);
    if (canClose) {
        event->accept();
        // Accepting the event only closes this window; ending the event loop is what ends the
        // program, with the launcher and other windows possibly still open.
        if (m_quit) m_quit();
    } else {
        event->ignore();
    }
}

// Called twice in a normal close. The first pass does the shutdown work, refuses and starts the
// ShutDown timer; about a second later ShutDownTimer sets shutdownconfirmed and closes again, and
// that pass agrees. A refused start or a missing language file agrees at once, since nothing was
// started that needs stopping.
void TMain::FormCloseQuery(bool& canClose) {
    if (startedtwice || nolanguagefile) {
        canClose = true;
        return;
    }
    if (FrontEnd) FrontEnd->setclosecaption(QStringLiteral("O"));
    canClose = false;
    if (shutdownconfirmed) {
        canClose = true;
        shutdownconfirmed = false;
        ShutDown.stop();
        log(QStringLiteral("Kavlo ") + QZ3xBasic1.version() + QStringLiteral(" shut-down by user"));
        return;
    }
    if (m_shutdownworkdone) return;  // the second phase is already on its way
    // Set before any of the work, so another close request during the waits below returns above
    // and does not stop everything twice.
    m_shutdownworkdone = true;
    Startup.stop();
    Timer1.stop();
    DiskClean.stop();
    if (DovanCounter) QZ3xBasic1.saveform(DovanCounter);
    if (Settings) QZ3xBasic1.saveform(Settings);
    if (FrontEnd) QZ3xBasic1.saveform(FrontEnd);
    QZ3xBasic1.saveform(this);
    // The order follows the data: first the links that bring messages in, then the scans that read
    // them, and the front end last, because the scans still use it until their threads have ended.
    if (Linvar) Linvar->stopcomm();
    if (CANscan) {
        CANscan->stopthreads();
        // No scan may write into a file after the front end has closed it.
        CANscan->waitthreads();
    }
    if (EventScan) EventScan->stop();
    if (QZFE) QZFE->shutdown();
    // Blocks this thread, so no timer or window event is handled during the pause; the interval of
    // ShutDown is added to it.
    QThread::msleep(m_shutdownsleepms);
    ShutDown.start();
}

void TMain::ShutDownTimer() {
    shutdownconfirmed = true;
    // close() delivers its event to a hidden window too, which matters because the splash has been
    // hidden since step 9.
    close();
}

void TMain::Timer1Timer() { hide(); }

void TMain::TrayIcon1Click() {
    if (!FrontEnd) return;
    FrontEnd->setVisible(true);
    ui::setStayOnTop(FrontEnd, true);
    ui::raiseWindow(FrontEnd);
    FrontEnd->activateWindow();
}

void TMain::TrayIcon1DblClick() {
    if (FrontEnd) FrontEnd->setVisible(!FrontEnd->isVisible());
}

void TMain::mousePressEvent(QMouseEvent* event) {
    // Passing no button makes the shared handler store the grab point rather than move the window,
    // even though the left button is down at this moment.
    Image1MouseMove(Qt::NoButton, event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void TMain::mouseMoveEvent(QMouseEvent* event) {
    Image1MouseMove(event->buttons(), event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void TMain::Image1MouseMove(Qt::MouseButtons buttons, const QPoint& pos) {
    if (buttons & Qt::LeftButton) {
        // Positions are relative to the window, so the difference to the grab point is the
        // distance to move. Grabbed at (100, 50) and now at (110, 45), a window at (300, 200) goes
        // to (310, 195). m_mouse stays unchanged during the drag, because the pointer is back over
        // the grab point after each move.
        move(x() + pos.x() - m_mouse.x(), y() + pos.y() - m_mouse.y());
    } else {
        m_mouse = pos;
    }
}

// --- tool launcher ---

QString TMain::toolname(int index) {
    switch (index) {
        case 1: return QStringLiteral("QZ3xHistory.exe");
        case 2: return QStringLiteral("QZ3xTracix.exe");
        case 3: return QStringLiteral("QZ3xProgrammer.exe");
        case 4: return QStringLiteral("QZ3xSetupEd.exe");
        case 5: return QStringLiteral("QZ3xVistane.exe");
        case 6: return QStringLiteral("QZ3xRelaunch.exe");
        case 7: return QStringLiteral("QZ3xFileManager.exe");
        case 8: return QStringLiteral("QZ3xCCUpdate.exe");
        case 9: return QStringLiteral("KelmarIF.exe");
        case 11: return QStringLiteral("QZ3xFCCDisplay.exe");
        default: return {};
    }
}

// Returns true only when the process was started. An index without a name, such as 10, gives
// false, and so does tool 7 on a viewer. Tool 4 on a viewer asks for a password, tool 3 does so
// unless its autostart is set; with no password configured there is no prompt.
bool TMain::starttool(int index) {
    const QString name = toolname(index);
    if (name.isEmpty()) return false;
    if (index == 7 && !mainprops.server) return false;
    const bool prompt = (index == 3 && !mainprops.server && !mainprops.autostart[1]) ||
                        (index == 4 && !mainprops.server);
    if (prompt && !mainprops.password[0].isEmpty()) {
        if (!PasswordDlg) return false;
        PasswordDlg->Password->clear();
        runmodal(PasswordDlg);
        // Whatever button closed the prompt, only a configured password opens the program.
        if (!TSettings::checkpasswords(mainprops, PasswordDlg->Password->text())) return false;
    }
    // The folder is both the start of the program's path and its working folder. The name is
    // appended directly, so it has to end in a separator.
    const QString folder = mainprops.dirs.homedir.isEmpty() ? QZ3xBasic1.homedir() : mainprops.dirs.homedir;
    const auto started = process::startProgram(folder + process::executableNameFor(name), {}, folder);
    if (!started) {
        message(QStringLiteral("Could not start '") + name + QStringLiteral("'!"));
        return false;
    }
    if (index == 7) m_filemanagerpid = started.pid;
    return true;
}

// --- disk check ---

bool TMain::diskcheckneeded(QStringList* reasons) {
    // Collects every reason rather than stopping at the first, so the log names them all;
    // `reasons` may be null when only the answer counts. Without a data folder nothing is looked
    // at and the answer is false.
    const QString data = mainprops.dirs.datadir;
    bool mark = false;
    auto note = [&](const QString& line) {
        mark = true;
        if (reasons) reasons->append(line);
    };
    if (!TQZ3xBasic::hasdatafolder(data)) return false;
    if (m_diskspace) {
        // The data folder's own file system stands for the Windows drive.
        if (files::lowOnSpace(m_diskspace(data))) note(QStringLiteral("DiskClean -> Disk <20%"));
    }
    const QString can = data + QStringLiteral("CAN-Data/");
    const TDateTime now = clock::now();
    auto oldest = [&](const QString& pattern, const QString& line) {
        const QStringList found = files::listFolder(can, pattern);
        if (found.isEmpty()) return;
        // Only the first name of the listing is dated, so the listing has to put the oldest file
        // first. Times count in days: a file changed 366.5 days ago is noted, one of exactly 366
        // days is not, and one whose time cannot be read is passed over.
        const auto t = files::modificationTime(can + found.first());
        if (t && now - *t > 366.0) note(line);
    };
    oldest(QStringLiteral("QZ20CAN*"), QStringLiteral("DiskClean -> QZ20CAN* older than 1 Year found"));
    oldest(QStringLiteral("QZ3xCAN*"), QStringLiteral("DiskClean -> QZ3xCAN* older than 1 Year found"));
    return mark;
}

bool TMain::filemanagerrunning() const {
    // Started by us, or by the operator: one file manager at a time.
    if (process::countProcesses(process::executableNameFor(toolname(7))) > 0) return true;
    // The one we started may run under another executable's name (a script, an interpreter).
    return m_filemanagerpid > 0 && process::isRunning(m_filemanagerpid);
}

void TMain::DiskCleanTimer() {
    QStringList reasons;
    const bool marked = diskcheckneeded(&reasons);
    // The reasons are logged at every check, each 30 seconds, even while a file manager is already
    // at work and no new one is started.
    for (const QString& line : reasons) log(line);
    if (!marked) return;
    if (filemanagerrunning()) return;
    starttool(7);
    log(QStringLiteral("DiskClean -> Started"));
}

// --- confirm all ---

ConfirmAll* TMain::confirmthread() const { return m_confirmall.get(); }

void TMain::confirmall() {
    if (ui::messageBox(this, QStringLiteral("Set 'man. Confirm' for all Jobs?"), QLatin1String(MessageCaption), ui::Buttons::YesNo,
                       ui::Icon::Warning) != ui::IDYES)
        return;
    // The thread object is made at the first confirmed request and kept; later requests only
    // resume it, with the data folder it was given then.
    if (!m_confirmall) {
        m_confirmall = Thread::create<ConfirmAll>(true);
        m_confirmall->opendb(mainprops.dirs.datadir);
    }
    m_confirmall->resume();
    ConfirmSuspended.start();
}

void TMain::ConfirmSuspendedTimer() {
    if (!m_confirmall || m_confirmall->passrunning()) return;
    // Stopped before the message: the box runs its own event loop, and a tick in there would find
    // the pass finished and open a second box.
    ConfirmSuspended.stop();
    message(m_confirmall->duration());
}

}  // namespace kavlo
