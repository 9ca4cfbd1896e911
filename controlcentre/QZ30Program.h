#pragma once
// The control centre's forms and services, created in the program's order and wired together:
// the program's main and the tests that run the whole program in one process build this object.

#include <QStringList>
#include <memory>

#include "controlcentre/QZ30CANscan2Thread.h"

namespace kavlo {

class TAbout;
class TCANscan;
class TDovanCounter;
class TEventScan;
class TFrontEnd;
class TKelmarModul;
class TLanguageForm;
class TLinvar;
class TLinvarFrontEnd;
class TMain;
class TMessenger;
class TPasswordDlg;
class TQZFE;
class TQZMigration;
class TQZMsg;
class TSettingsForm;
class TSetup;

class Kavlo3xProgram {
public:
    // Creates every form hidden but the main form, sets the global pointers and wires the forms.
    // Needs a QApplication.
    Kavlo3xProgram();
    // Stops the scan threads first (they call into the other objects), then destroys the forms in
    // reverse order and clears the global pointers.
    ~Kavlo3xProgram();
    Kavlo3xProgram(const Kavlo3xProgram&) = delete;
    Kavlo3xProgram& operator=(const Kavlo3xProgram&) = delete;

    // What the engine's environment settings got wrong (logged at start).
    const QStringList& problems() const { return m_problems; }

    // Hands the network engine a fresh copy of the station names of the users table.
    static void handnamestoengine();

private:
    // CAN scan 2 calls these on its thread; they forward to the messenger and the sample module.
    struct MailForward final : MailTriggerSink {
        void errortrigger(int kind) override;
    };
    struct BottleForward final : BottleSink {
        void writebottle(std::uint16_t address, std::uint16_t bottle, TDateTime time) override;
    };

    QStringList m_problems;
    MailForward m_mail;
    BottleForward m_bottle;
    std::unique_ptr<TMain> m_main;
    std::unique_ptr<TLanguageForm> m_language;
    std::unique_ptr<TSettingsForm> m_settings;
    std::unique_ptr<TPasswordDlg> m_password;
    std::unique_ptr<TQZFE> m_qzfe;
    std::unique_ptr<TFrontEnd> m_frontend;
    std::unique_ptr<TAbout> m_about;
    std::unique_ptr<TDovanCounter> m_dovan;
    std::unique_ptr<TLinvar> m_linvar;
    std::unique_ptr<TLinvarFrontEnd> m_monitor;
    std::unique_ptr<TCANscan> m_canscan;
    std::unique_ptr<TMessenger> m_messenger;
    std::unique_ptr<TQZMsg> m_qzmsg;
    std::unique_ptr<TSetup> m_setup;
    std::unique_ptr<TEventScan> m_eventscan;
    std::unique_ptr<TQZMigration> m_migration;
    std::unique_ptr<TKelmarModul> m_kelmar;
};

}  // namespace kavlo
