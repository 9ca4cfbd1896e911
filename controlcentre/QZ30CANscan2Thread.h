#pragma once
// CAN scan 2: follows the hourly CAN3 files from the newest message on and runs three handlers per
// message: the device status decoder (status files, status queries, pings, mail triggers, Kelmar
// bottles), the display mirror of the zone controllers and the CC screen texts.
//
// Everything here belongs to the scan's own thread; only enablemodul() is called from outside while
// it runs. Error-mail triggers and bottles leave the thread through the two sinks below, whose
// implementations hand the work to the main thread.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>

#include "package/QZ3xCAN.h"
#include "package/QZ3xRecords.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;
class FeStatusRecords;

// Receives the error-mail triggers (kind 1 zone errors, kind 2 device errors). Called on the scan's
// thread: an implementation only queues the kind for the main thread and returns at once.
struct MailTriggerSink {
    virtual ~MailTriggerSink() = default;
    virtual void errortrigger(int kind) = 0;
};

// Receives the Kelmar sample-list bottles (device address, bottle number, message time). Called on
// the scan's thread.
struct BottleSink {
    virtual ~BottleSink() = default;
    virtual void writebottle(std::uint16_t address, std::uint16_t bottle, TDateTime time) = 0;
};

class CANscan2 : public Thread {
public:
    static constexpr int HandlerStatus = 0;
    static constexpr int HandlerDisplay = 1;
    static constexpr int HandlerText = 2;

    // The sinks may be null (nothing is handed on); they must outlive the thread.
    explicit CANscan2(TQZFE& fe, MailTriggerSink* mail = nullptr, BottleSink* bottle = nullptr);
    ~CANscan2() override;  // stops and joins the thread

    // Sets the module's sample-list flag; any thread, also while the scan runs. Out-of-range modules
    // are ignored.
    void enablemodul(int module);

    // --- one message (the thread's per-message step; tools and tests feed messages through it) ---

    // Fresh tables as at thread start: handler flags set, counters 0, zones not announced, last zone
    // states 0xFF, no redirect marks, display buffers cleared.
    void resettables();
    // The message buffer the handlers work on, and the file position of the message in it.
    canmsg3x& currentmsg() { return *m_msg; }
    void setcurrentpos(std::int64_t pos) { m_msgpos = pos; }
    // Runs the enabled handlers on currentmsg() as the thread does for a good message read.
    void handlemessage();

    // --- device status decoder ---
    bool decodestatus();
    void sendping(std::uint8_t zone);
    void querystatus(std::uint16_t address);
    void settubeswitchdevice(std::uint16_t address);
    void clearzonemarks(std::uint8_t zone);

    // --- state, for the watchdog and tests ---
    bool handlerenabled(int handler, std::uint8_t command) const { return m_handler[handler & 3][command]; }
    bool zoneannounced(std::uint8_t zone) const { return m_zoneannounced[zone]; }
    bool redirected(std::uint16_t address) const { return m_redirect[address]; }
    int badrecords() const { return m_badcount.load(std::memory_order_relaxed); }
    int querycounter() const { return m_querycount; }
    std::uint64_t exceptions() const { return m_exceptions.load(std::memory_order_relaxed); }
    // Status records written to the files so far (unchanged records are not written again).
    std::uint64_t recordswritten() const;
    // Messages handed to the handlers and bad-record jumps so far (bounded waits in tests).
    std::uint64_t messageshandled() const { return m_handled.load(std::memory_order_acquire); }
    std::uint64_t jumps() const { return m_jumps.load(std::memory_order_acquire); }
    // The thread has found the newest message and follows the files from there.
    bool following() const { return m_following.load(std::memory_order_acquire); }
    // How long the loop sleeps when nothing new was there (100 ms) unless the engine appends a
    // message first; set before the thread starts (tests).
    void setidlesleep(int ms) { m_idlesleep = ms; }
    // The per-zone tube-switch device is kept for the program run, across scan threads.
    static std::uint8_t tubeswitchdevice(std::uint8_t zone);
    // Forgets them all, as a new program run would (tests).
    static void resettubeswitchdevices();

    // ==== display mirror and CC screen texts ====
    // Display mirror buffers as at thread start (zone byte = index, the rest 0); part of resettables().
    void preparedisplay();
    bool decodedisplay();
    bool decodetext();
    // The zone controllers' display mirrors, one per zone byte.
    const progdata& progrecord(std::uint8_t zone) const { return m_progs[zone]; }
    // How the default beep of command 69 sounds; the default does nothing (a worker has no widgets).
    // Called on the scan's thread: set it before the thread starts.
    void setbeep(std::function<void()> beep) { m_beep = std::move(beep); }
    // CC screen texts that are not saved yet.
    bool screenspending() const { return m_screenspending; }
    // The idle step of the loop: saves the CC screens once no screen text came for more than 500 ms.
    void savescreensifdue();
    // ==== end of display mirror and CC screen texts ====

protected:
    // The thread body: start at the newest message, then every message through the handlers.
    void execute() override;

private:
    // Reads S1 and S2 for `address`; false when either read fails.
    bool readrecords(std::uint16_t address);
    // Re-targets S1 and S2 to `address`; false (write flag to be cleared) when a read fails.
    bool retarget(std::uint16_t address);
    void queue(std::uint16_t receiver, std::uint8_t command, std::uint8_t d0, std::uint8_t d1,
               std::uint8_t d2);
    bool positionnewest();
    void storeparameter(std::uint8_t p, bool wasredirected, const std::uint8_t* d);

    TQZFE& m_fe;
    // The status records of the zones this scan serves, read once and written when they change.
    std::unique_ptr<FeStatusRecords> m_records;
    MailTriggerSink* m_mail;
    BottleSink* m_bottle;

    std::unique_ptr<TQZ3xCAN> m_can;
    std::unique_ptr<canmsg3x> m_msg;
    std::int64_t m_msgpos = 0;
    std::uint8_t m_senderzone = 0;

    // Per command byte: status, display, text handler still enabled.
    std::array<std::array<bool, 256>, 3> m_handler{};

    std::atomic<int> m_badcount{0};  // bad reads since the last good one
    int m_querycount = 0;
    std::atomic<std::uint64_t> m_exceptions{0};
    std::atomic<std::uint64_t> m_handled{0};
    std::atomic<std::uint64_t> m_jumps{0};
    std::atomic<bool> m_following{false};
    int m_idlesleep = 100;
    static constexpr int CaughtUpFactor = 10;

    // Per zone.
    std::array<std::uint8_t, 256> m_lastzonestate{};
    std::array<std::uint8_t, 256> m_lastzoneflags{};
    std::array<std::uint8_t, 256> m_carrierplace{};
    std::array<bool, 256> m_zoneannounced{};

    std::bitset<65536> m_redirect;
    std::array<std::atomic<bool>, 256> m_modules{};

    // The records of the message being decoded.
    qzstatus m_s1{};
    qzstatus2 m_s2{};

    // ==== display mirror and CC screen texts (state) ====
    std::array<progdata, 256> m_progs{};
    bool m_screenspending = false;
    std::uint32_t m_screenstick = 0;  // tick of the last screen text
    std::function<void()> m_beep;
    // ==== end of display mirror and CC screen texts (state) ====
};

}  // namespace kavlo
