#pragma once
// The event scan: turns the display events that CAN scan 1 writes into the transport records of
// JobHist20.qzw. Runs in the main thread on a 200 ms timer; keeps the transports that are still
// active, the transport each zone controller is preparing, the zone states and the start-device
// values, and feeds the Dovan counter, the Kelmar request file and the arrival mails.

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;

// Counter reports of the zone controllers (event type 26).
class DovanCounterInterface {
public:
    virtual ~DovanCounterInterface() = default;
    virtual void setcounter(std::uint8_t zone, std::uint32_t value, std::uint32_t number) = 0;
    virtual void resetcounter(std::uint8_t zone, TDateTime time) = 0;
    virtual void setmode(std::uint8_t mode, TDateTime time) = 0;
};

// The sample request of a registered transport (module 0).
class KelmarProbeInterface {
public:
    virtual ~KelmarProbeInterface() = default;
    virtual void writeprobe(std::uint16_t bottle, TDateTime time) = 0;
};

// A transport closed after its arrival was reported.
class ArrivalMailInterface {
public:
    virtual ~ArrivalMailInterface() = default;
    virtual void arrivalmail(const transport& rec) = 0;
};

class TEventScan : public QObject {
public:
    static constexpr int Interval = 200;  // ms
    static constexpr int EventsPerTick = 10000;
    static constexpr int ActiveSlots = 2000;  // plus one slot that only holds the end mark
    static constexpr std::uint16_t EndMark = 0x7FFF;

    // Resume states.
    enum : int { NotStarted = 0, FromFirstEvent = 1, Resumed = 2, Running = 3 };

    // Events are read through `fe` (this thread's handles); the data folder comes with start().
    explicit TEventScan(TQZFE& fe, QObject* parent = nullptr);
    ~TEventScan() override;

    // Opens the readers on the data folder (ending with "/") and enables Poller.
    void start(const QString& datafolder);
    // Disables Poller and closes the files.
    void stop();
    // Sets the flag of module 0..255; other numbers are ignored.
    void enablemodul(int module);

    // One tick: at most EventsPerTick events.
    void PollerTimer();
    // Acts on one event; false when its type is not handled (the type is then switched off).
    bool processevent(const eventdata& ev, std::int32_t recno);

    // Puts a copy of `rec` into the first free slot (flags exactly 0x8000); -1 when all are in use.
    int addactive(const transport& rec);
    // Applies the fields of transport data message W of kind '1' or '2' to the active slots of its TAN.
    void updatefromfdat(transport& W, char kind);
    // Closes the active transports an event of type 4 (one TAN) or 11 (a whole zone) ends.
    void closeactive(const eventdata& ev);
    void setarrived(const eventdata& ev);
    void setresult(std::uint8_t zone, std::uint8_t code, std::uint32_t tan);
    void setcids(const eventdata& ev);
    void settanvalue(const eventdata& ev);
    void confirmtransport(const eventdata& ev, std::int32_t recno);

    // While `running` returns true (a confirm-all pass works on the transport file) the ticks do
    // nothing. The first tick after a pass takes the pass's "man. Confirm" marks into the active
    // copies, so that their next rewrite keeps them.
    void setConfirmPassHook(std::function<bool()> running) { m_passRunning = std::move(running); }
    // Takes bit 4 of the file records into the active copies (also for a caller that saw a pass end).
    void takeoverconfirmmarks();

    void setDovanCounter(DovanCounterInterface* target) { m_dovan = target; }
    void setKelmarModul(KelmarProbeInterface* target) { m_kelmar = target; }
    void setMessenger(ArrivalMailInterface* target) { m_messenger = target; }

    // --- state, for the main form and tests ---
    int resumestate() const { return m_state; }
    std::int32_t lastrecno() const { return m_recno; }
    // Whether events up to skipuntil() are passed over (no resume point, but a newest transport).
    bool skipping() const { return m_skipping; }
    TDateTime skipuntil() const { return m_skipUntil; }
    bool typeenabled(std::uint8_t type) const { return m_enabled[type]; }
    bool modulenabled(std::uint8_t module) const { return m_modul[module] != 0; }
    // Slot 0..ActiveSlots (the last one only ever holds the end mark).
    const transport& activeslot(int i) const { return m_active[i]; }
    int activecount() const;
    const transport& zonerecord(std::uint8_t zone) const { return m_zone[zone]; }
    std::uint32_t zonestate(std::uint8_t zone) const { return m_zonestate[zone]; }
    std::int32_t startdevicevalue(std::uint16_t address) const { return m_startvalue[address]; }

    QTimer Poller;
    TQZ3xFahrt QZ3xFahrt1;
    std::unique_ptr<TQZ3xCAN> QZ3xCAN1;

private:
    // The store's writes, each failure and recovery noted for the log and the monitor.
    int writefahrt(transport& rec);
    int editfahrt(const transport& rec);
    int noted(int result, int err);
    void datamessage(const eventdata& ev, std::int32_t recno, char kind);
    void zonestatechange(const eventdata& ev);
    void endreport(const eventdata& ev, std::int32_t recno);
    void dovan(const eventdata& ev);
    // Appends a record the scan goes on tracking: it carries the active mark in the file too, and
    // is tracked only when the append succeeded.
    void appendactive(transport& rec);
    // Appends a record as the newest of its TAN's chain that the scan does not track.
    void appendclosed(transport& rec);
    // The newest record of the file that is a transport; false when there is none.
    bool newestrecord(transport& rec);
    // After resuming in the event file `resumed`: how far the files named after it had been read,
    // as the history's records tell.
    std::map<QString, std::int64_t> laterread(const QString& resumed);
    bool inFile(std::uint32_t offset);
    void setEndMark(int at);
    void handle(const eventdata& ev, std::int32_t recno);

    TQZFE& m_fe;
    bool m_started = false;
    // The event files' sizes when the scans started, before anything could be written to them.
    std::map<QString, std::int64_t> m_startEvents;
    int m_state = NotStarted;
    std::int32_t m_recno = 0;
    // Without a resume point: events up to this time are in the history already.
    bool m_skipping = false;
    TDateTime m_skipUntil = 0.0;
    bool m_enabled[256];
    std::uint8_t m_modul[256] = {};
    std::unique_ptr<transport[]> m_active;  // ActiveSlots + 1
    int m_end = 0;                          // slot of the end mark
    std::unique_ptr<transport[]> m_zone;    // 256
    std::uint32_t m_zonestate[256] = {};
    std::unique_ptr<std::int32_t[]> m_startvalue;  // 65,536
    std::unique_ptr<canmsg3x> m_msg;

    std::function<bool()> m_passRunning;
    bool m_passSeen = false;
    DovanCounterInterface* m_dovan = nullptr;
    KelmarProbeInterface* m_kelmar = nullptr;
    ArrivalMailInterface* m_messenger = nullptr;
};

// The program's event scan (set by the main program).
extern TEventScan* EventScan;

}  // namespace kavlo
