#pragma once
// The scan watchdog: owns the two scan threads and creates a thread whenever its slot is empty.
//
// Everything here runs on the main thread. A scan thread that ends tells the watchdog through a
// queued call, so the slots are only ever touched by the main thread.

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <optional>

#include "controlcentre/QZ30CANscan1Thread.h"
#include "controlcentre/QZ30CANscan2Thread.h"
#include "platform/Thread.h"

namespace kavlo {

class TQZFE;

class TCANscan : public QObject {
public:
    // The sinks go to every CAN scan 2 and must outlive this object; they may be null.
    explicit TCANscan(TQZFE& fe, MailTriggerSink* mail = nullptr, BottleSink* bottle = nullptr,
                      QObject* parent = nullptr);
    ~TCANscan() override;  // stops and joins both threads

    // Where the termination notices go: line `index` of the message window (wired by the program).
    void setnoticehandler(std::function<void(int index, const QString& text)> handler) {
        m_notice = std::move(handler);
    }

    // The beep of CAN scan 2's display command, given to every CAN scan 2 it creates. It is called on
    // the scan's thread: the program's function hands it to the main thread.
    void setbeep(std::function<void()> beep) { m_beep = std::move(beep); }

    // Watchdog tick, every 5 s while Poller is enabled.
    void PollerTimer();
    // Termination notices of the current threads (main thread).
    void scan1terminated();
    void scan2terminated();
    // Disables Poller and asks both threads to stop, without waiting.
    void stopthreads();
    // Waits (up to timeoutMs each, < 0 without limit) until both threads have ended and empties
    // their slots; true when none runs any more. Called after stopthreads() and before the data
    // files are closed, so no scan writes into a closed file.
    bool waitthreads(int timeoutMs = -1);
    // Notes the CAN3 files' sizes before the engine starts: the first CAN scan 1 takes what is
    // written into them from then on, whenever its first read comes.
    void notestart();
    // Enables a module's sample list for every CAN scan 2, the running one and all later ones.
    void enablemodul(int module);

    CANscan1* scan1() const { return m_scan1.get(); }
    CANscan2* scan2() const { return m_scan2.get(); }

    QTimer Poller;

private:
    // Queued from a thread's finish: acts only when `ended` still fills its slot.
    void finished(int slot, const Thread* ended);

    TQZFE& m_fe;
    MailTriggerSink* m_mail;
    BottleSink* m_bottle;
    Thread::Owned<CANscan1> m_scan1;
    Thread::Owned<CANscan2> m_scan2;
    std::optional<TQZ3xCAN::FileSizes> m_startSizes;
    std::array<bool, 256> m_modules{};
    std::function<void(int, const QString&)> m_notice;
    std::function<void()> m_beep;
};

// The program's watchdog (set by the program's main).
extern TCANscan* CANscan;

}  // namespace kavlo
