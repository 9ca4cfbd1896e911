#pragma once
// Error and arrival mails over SMTP; reloads the users and devices table every 15 minutes.
// Runs in the main thread of a server: error-mail triggers arrive from CAN scan 2's thread and are
// handed over by a queued call; arrival mails come from the event scan.
//
// A send runs the SMTP exchange on a worker thread while the main thread waits in a local event
// loop, so timers keep running during a send; a send started meanwhile returns 0 at once. Failed
// sends are written to the log "Messenger"; this class shows no message box.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>

#include "controlcentre/QZ30CANscan2Thread.h"
#include "controlcentre/QZ30EventScan.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Settings.h"

namespace kavlo {

class TQZFE;
class TSetup;
struct qzdevice;

class TMessenger : public QObject, public MailTriggerSink, public ArrivalMailInterface {
public:
    static constexpr int QueueSlots = 256;
    static constexpr int MaxTries = 10;           // per destination of a queued transport
    static constexpr int FirstErrorWait = 10000;  // ms
    static constexpr int ErrorWait = 600000;
    static constexpr int RetryWait = 1000;  // after a failed error mail
    static constexpr int ArrivalInterval = 500;
    static constexpr int ReloadInterval = 900000;
    static constexpr const char* LogName = "Messenger";

    // One queued transport: the record and a try counter per destination (10 added once done).
    struct queueslot {
        bool used = false;
        transport rec{};
        std::array<std::uint8_t, 3> tries{};
    };

    // The program's front end QZFE and table Setup, and the process's settings.
    explicit TMessenger(QObject* parent = nullptr);
    // Front end, table and settings of the caller's choice; they must outlive the messenger.
    TMessenger(TQZFE& fe, TSetup& setup, TSettings& settings, QObject* parent = nullptr);
    ~TMessenger() override;

    // Once per process: settings, empty queue, users and devices, the reload timer.
    void init();
    // Any thread: hands the kind over to the main thread.
    void errortrigger(int kind) override;
    // Main thread.
    void arrivalmail(const transport& rec) override;

    // 1 done, 0 not sent (try again).
    int sendmail(const QString& recipient, const QString& subject);
    // Appends the lines about the user of the device to Memo1.
    void deviceusertext(const qzdevice& dev);
    // Destination index 0..2 (larger values count as 2); 1 done, 0 not sent.
    int transportmail(const transport& rec, int k);

    void err1emailwaitTimer();
    void err2emailwaitTimer();
    void arremailTimer();
    void setupreloadTimer();

    // Called after every load of the users and devices table (the engine takes its copy).
    void setnameshandler(std::function<void()> handler) { m_names = std::move(handler); }

    // --- state, for the program and tests ---
    const properties& getmailprops() const { return mailprops; }
    bool isbusy() const { return sendbusy; }
    bool iszonereported(int zone) const { return zone >= 0 && zone < 256 && zonereported[std::size_t(zone)]; }
    bool isdevicereported(int address) const {
        return address >= 0 && address < 65536 && devicereported[std::size_t(address)];
    }
    int getqueuedcount() const { return queuedcount; }
    const queueslot& getslot(int i) const {
        return queue[std::size_t(i < 0 ? 0 : i >= QueueSlots ? QueueSlots - 1 : i)];
    }
    bool initialised() const { return m_initialised; }

    QTimer err1emailwait;
    QTimer err2emailwait;
    QTimer arremail;
    QTimer setupreload;
    // The body of the mail being built, one entry per line.
    QStringList Memo1;

    TQZ3xBasic QZ3xBasic1;

private:
    TQZFE* frontend() const;
    TSetup* table() const;
    TSettings& settings() const;
    void starterrortimer(int kind);
    QString errorsubject(int text) const;
    // Ends an error timer's run: mails when an item is new; a failed send retries after 1 s with
    // that item new again, else the timer rests.
    template <std::size_t N>
    void enderrorrun(QTimer& timer, std::bitset<N>& reported, int newitem, const QString& address,
                     const QString& subject);
    void logfailure(const QString& text);

    TQZFE* m_fe = nullptr;
    TSetup* m_setup = nullptr;
    TSettings* m_settings = nullptr;
    std::function<void()> m_names;
    bool m_initialised = false;

    properties mailprops;
    bool sendbusy = false;
    std::bitset<256> zonereported;
    std::bitset<65536> devicereported;
    std::array<queueslot, QueueSlots> queue{};
    int queuedcount = 0;
    QString m_lastfailure;  // the last failure logged; a repeat is not logged again
};

extern TMessenger* Messenger;

}  // namespace kavlo
