#include "controlcentre/QZ30Program.h"

#include <QApplication>
#include <QMetaObject>

#include "controlcentre/QZ30About.h"
#include "controlcentre/QZ30CANscan.h"
#include "controlcentre/QZ30ConfirmAllThread.h"
#include "controlcentre/QZ30DovanCounter.h"
#include "controlcentre/QZ30EventScan.h"
#include "controlcentre/QZ30FrontEnd.h"
#include "controlcentre/QZ30KelmarModul.h"
#include "controlcentre/QZ30Linvar.h"
#include "controlcentre/QZ30LinvarFrontEnd.h"
#include "controlcentre/QZ30Main.h"
#include "controlcentre/QZ30Messenger.h"
#include "controlcentre/QZ30Migration.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "shared/QZ30Setup.h"

namespace kavlo {

namespace {

// Runs `work` on the main thread, after the current event; `work` may not outlive the forms it uses,
// so it reaches them through their global pointers.
template <class F>
void onmainthread(F work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// On the main thread only.
void showmessagenow(const QString& text) { ui::messageBox(Main, text, QLatin1String(TMain::MessageCaption)); }

// From any thread: shown once the main thread gets to it.
void showmessage(const QString& text) {
    onmainthread([text] { showmessagenow(text); });
}

}  // namespace

void Kavlo3xProgram::MailForward::errortrigger(int kind) {
    if (TMessenger* m = Messenger) m->errortrigger(kind);
}

void Kavlo3xProgram::BottleForward::writebottle(std::uint16_t address, std::uint16_t bottle, TDateTime time) {
    if (TKelmarModul* k = KelmarModul) k->writebottle(address, bottle, time);
}

void Kavlo3xProgram::handnamestoengine() {
    if (!Linvar || !Setup || !QZFE) return;
    // The engine answers name requests from its own copy; the main thread replaces it whole.
    auto names = std::make_shared<TSetup>(*QZFE);
    for (int i = 0; i < Setup->getusercount(); ++i) names->setuser(i, Setup->getuser(i));
    Linvar->engine().setnames(std::move(names));
}

Kavlo3xProgram::Kavlo3xProgram() {
    const LinvarAddresses addresses = linvaraddressesfromenvironment(&m_problems);

    m_main = std::make_unique<TMain>();
    Main = m_main.get();
    m_language = std::make_unique<TLanguageForm>();
    Language = m_language.get();
    m_settings = std::make_unique<TSettingsForm>();
    Settings = m_settings.get();
    m_password = std::make_unique<TPasswordDlg>();
    PasswordDlg = m_password.get();
    m_qzfe = std::make_unique<TQZFE>();
    QZFE = m_qzfe.get();
    m_frontend = std::make_unique<TFrontEnd>();
    FrontEnd = m_frontend.get();
    m_about = std::make_unique<TAbout>();
    About = m_about.get();
    m_dovan = std::make_unique<TDovanCounter>();
    DovanCounter = m_dovan.get();
    m_linvar = std::make_unique<TLinvar>(addresses);
    Linvar = m_linvar.get();
    m_monitor = std::make_unique<TLinvarFrontEnd>(Linvar);
    LinvarFrontEnd = m_monitor.get();
    m_canscan = std::make_unique<TCANscan>(*QZFE, &m_mail, &m_bottle);
    CANscan = m_canscan.get();
    m_messenger = std::make_unique<TMessenger>();
    Messenger = m_messenger.get();
    m_qzmsg = std::make_unique<TQZMsg>(Main);
    QZMsg = m_qzmsg.get();
    m_setup = std::make_unique<TSetup>(*QZFE);
    Setup = m_setup.get();
    m_eventscan = std::make_unique<TEventScan>(*QZFE);
    EventScan = m_eventscan.get();
    m_migration = std::make_unique<TQZMigration>();
    QZMigration = m_migration.get();
    m_kelmar = std::make_unique<TKelmarModul>();
    KelmarModul = m_kelmar.get();

    // Wiring that the original did through its forms' global names.
    Linvar->setfrontend(LinvarFrontEnd);
    QZFE->setAlertHandler(showmessagenow);
    CANscan->setnoticehandler([](int index, const QString& text) { TQZMsg::setline(index, text); });
    CANscan->setbeep([] { onmainthread([] { QApplication::beep(); }); });
    EventScan->setDovanCounter(DovanCounter);
    EventScan->setKelmarModul(KelmarModul);
    EventScan->setMessenger(Messenger);
    EventScan->setConfirmPassHook([] {
        const ConfirmAll* pass = Main ? Main->confirmthread() : nullptr;
        return pass && pass->passrunning();
    });
    QZMigration->setmessagehook(showmessagenow);
    Messenger->setnameshandler([] { handnamestoengine(); });
    Main->sethistcopymessages([](const QString& text) { showmessage(text); });

    // A refused start leaves the running server's log alone.
    if (Main->isstartedtwice()) return;
    for (const QString& p : m_problems)
        Main->QZ3xBasic1.logfile(QString::fromLatin1(TMain::LogName), p);
}

Kavlo3xProgram::~Kavlo3xProgram() {
    // The scan threads call into the messenger and the sample module: they go first.
    if (m_canscan) {
        m_canscan->stopthreads();
        m_canscan->waitthreads();
    }
    if (m_eventscan) m_eventscan->stop();
    // A program that ended without its shut-down (tests, an early error) still stops the engine.
    // One refused at its start never had one, and the log it would write is the running server's.
    if (m_linvar && m_main && m_main->isstartedtwice())
        m_linvar->endsilently();
    else if (m_linvar && m_main && !m_main->shutdownworkdone())
        m_linvar->stopcomm();

    KelmarModul = nullptr;
    m_kelmar.reset();
    QZMigration = nullptr;
    m_migration.reset();
    EventScan = nullptr;
    m_eventscan.reset();
    Setup = nullptr;
    m_setup.reset();
    QZMsg = nullptr;
    m_qzmsg.reset();
    Messenger = nullptr;
    m_messenger.reset();
    CANscan = nullptr;
    m_canscan.reset();
    LinvarFrontEnd = nullptr;
    m_monitor.reset();
    Linvar = nullptr;
    m_linvar.reset();
    DovanCounter = nullptr;
    m_dovan.reset();
    About = nullptr;
    m_about.reset();
    FrontEnd = nullptr;
    m_frontend.reset();
    if (m_qzfe) m_qzfe->shutdown();
    QZFE = nullptr;
    m_qzfe.reset();
    PasswordDlg = nullptr;
    m_password.reset();
    Settings = nullptr;
    m_settings.reset();
    Language = nullptr;
    m_language.reset();
    Main = nullptr;
    m_main.reset();
}

}  // namespace kavlo
