#pragma once
// Scripted transports for the fake controller: the messages a zone controller sends for one or a few
// transports, and the records of the transport history they must leave. Used by the end-to-end test
// of the whole road and by the demo.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Clock.h"

#include "package/QZ3xFahrt.h"
#include "testing/FakeController.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::testing {

// What one record of the history must hold. `rec` gives every field that does not depend on when the
// messages were played; offset, prev, next (the TAN chain) and eventno follow from the file and the
// event files, the times from the moment the engine took the messages.
struct ExpectedRecord {
    transport rec{};
    // Start time from the data message's BCD date; otherwise the time of the event that made it.
    bool startFromMessage = false;
    // Event type that registered the record (its eventno and regtime): 14, 16, 23 or 27.
    std::uint8_t registeredBy = 14;
};

struct ScriptedTransport {
    QString name;
    QString description;
    std::vector<Message> messages;        // in sending order, all from the zone controllers
    std::vector<ExpectedRecord> records;  // in file order, once every message was handled
    int arrivalMails = 0;                 // arrival mails the closes must give
    // When given, one per message: when it goes out, counted from the script's start (the player's
    // gap is then not used). A script of an installation's traffic spreads its transports over
    // tens of seconds, several at a time.
    std::vector<std::chrono::milliseconds> at;
};

// --- the messages a zone controller sends (device 0 of `zone`, to its PC) ---
// 150: a transport is prepared from lsdev to ledev, to dest1 from origin (16 bits each).
Message prepareMessage(std::uint8_t zone, std::uint8_t lsdev, std::uint8_t ledev, std::uint16_t dest1,
                       std::uint16_t origin);
// 16 to device 255: the prepared transport has its TAN.
Message tanMessage(std::uint8_t zone, std::uint32_t tan);
// 200 (transport data message) of the fields' kind, channel class 1.
Message dataMessage(std::uint8_t zone, const FdatFields& f);
// 165: the transport arrived.
Message arrivalMessage(std::uint8_t zone, std::uint32_t tan);
// 151: the transport is done.
Message closeMessage(std::uint8_t zone, std::uint32_t tan);
// 152: the zone's result code for a transport.
Message resultMessage(std::uint8_t zone, std::uint8_t code, std::uint32_t tan);
// 71: the zone's state.
Message zoneStateMessage(std::uint8_t zone, std::uint8_t state);
// 29 sub-code 16: the controller's own end report of a TAN.
Message endReportMessage(std::uint8_t zone, std::uint32_t tan);

// 2: a device's status report to its zone controller: status bits, a status word, error bits and
// the byte that qualifies status bit 6.
Message deviceStatusMessage(std::uint8_t zone, std::uint8_t device, std::uint8_t status, std::uint8_t errors,
                            std::uint8_t qualifier = 0);
// 3: the position of a device's part 1.
Message partPositionMessage(std::uint8_t zone, std::uint8_t device, std::uint8_t position);
// What the demo's play adds after each round, outside the scripts the road tests check: the demo's
// zones 1 to 3 report state 5, and station S1 and diverter W0 of zone 3 report values that change
// from round to round.
// Of `zones` only, when given: what the controller of those zones reports.
std::vector<Message> demoStatusReports(std::uint32_t round, const std::vector<std::uint8_t>& zones = {});

// The record a registration (data message kind "1") makes of `f` in `zone`.
transport recordFromFields(std::uint8_t zone, const FdatFields& f);

// --- the scripts; each uses TANs and zones of its own, so they can be played one after another ---
// With `start`, the data messages carry that date and time (whole seconds) instead of their fixed
// one, and so do the records they start.
// Prepared, registered by a full data message, arrived, closed: flags 0x0005, one arrival mail.
ScriptedTransport registeredArrival(std::uint8_t zone = 3, std::uint32_t tan = 0x03000101,
                                    std::optional<TDateTime> start = std::nullopt);
// Prepared, registered, a result code 12 (a second code 13 changes nothing), closed: flags 0x0001.
ScriptedTransport errorResult(std::uint8_t zone = 3, std::uint32_t tan = 0x03000102,
                              std::optional<TDateTime> start = std::nullopt);
// Zone state 1, two registered transports (types 3 and 18), zone state 5: the first is closed by
// the zone (0x0003), the type 18 one stays active until its own close (0x0001).
ScriptedTransport zoneStateChange(std::uint8_t zone = 4, std::uint32_t tanA = 0x04000201,
                                  std::uint32_t tanB = 0x04000202, std::optional<TDateTime> start = std::nullopt);
// One TAN sent twice and closed each time, then the controller's end report: three chained records.
ScriptedTransport tanChain(std::uint8_t zone = 5, std::uint32_t tan = 0x05000301);

// The controller's end report while the TAN still runs, then the close: two chained records (the
// close must not cut the link the end report's record made).
ScriptedTransport endReportWhileActive(std::uint8_t zone = 6, std::uint32_t tan = 0x06000401);

// A transport request (14) to device 7 with its status frames (15, then 115) under one TR-ID, and a
// transport data record (201, '1') on a channel the history does not count: frames for the
// debugging tool's decoders and its trace; they leave no record.
ScriptedTransport transportRequest(std::uint8_t zone = 7, std::uint8_t request = 0x21);

// All of the above with their default zones and TANs, in playing order.
std::vector<ScriptedTransport> allScriptedTransports();
// The zones those scripts send from, in playing order ({3, 4, 5, 6}): what a fake controller that
// plays them announces.
std::vector<std::uint8_t> scriptedTransportZones();

// --- the demo's traffic: what the sample installation's zones 1 to 3 report in about 90 s ---
// Transports between the installation's own stations (their users' numbers, start and end devices,
// carriers and user ids), each running tens of seconds, several at a time; a few end with a result
// code (not arrived, redirected to another destination), one arrives in a carrier other than the one
// sent, and a fault of zone 2 closes the transport running there. Also the transport request of
// transportRequest() in zone 3, for the debugging tool. One script per round, timed by `at`; the
// transports start `start` (the round's start, whole seconds) plus their own offset.
// With `zones`, only the traffic of those zones: the part that their controller plays.
ScriptedTransport demoRound(std::uint32_t round, TDateTime start, const std::vector<std::uint8_t>& zones = {});
// The zones the demo's traffic comes from ({1, 2, 3}).
std::vector<std::uint8_t> demoTransportZones();
// The sample installation's bus devices in those zones (stations, diverters, the second blower), of
// `zones` only when given: the devices whose status the demo's controllers report.
std::vector<std::uint16_t> demoDevices(const std::vector<std::uint8_t>& zones = {});

// --- the same transports again and again, each time under new TANs ---
// Rounds that give TANs of their own; round r and round r + RoundsWithOwnTans repeat each other.
inline constexpr std::uint32_t RoundsWithOwnTans = 4095;
// The TAN that `tan` (one of the scripts' own, counter below 0x1000) has in round `round`: the group
// stays, the counter moves up by 0x1000 per round. Round 0 keeps the TAN.
std::uint32_t tanOfRound(std::uint32_t tan, std::uint32_t round);
// allScriptedTransports() with the TANs of `round` and, when given, the start of the scripts above.
// Round 0 without a start is allScriptedTransports().
std::vector<ScriptedTransport> scriptedTransportsOfRound(std::uint32_t round,
                                                         std::optional<TDateTime> start = std::nullopt);

// Plays the scripted transports to a fake controller's current link, one after another and round
// after round, on a thread of its own, so that the control centre's history keeps growing (for the
// demo and the long tests). A transport starts only while a link is open; when the link goes away
// in the middle, the rest of that transport is dropped and the next one starts on the next link, so
// no TAN is ever played twice. The data messages carry the time their transport started.
class TransportPlayer {
public:
    // The scripts of a round, with the start the data messages carry.
    using ScriptSet = std::function<std::vector<ScriptedTransport>(std::uint32_t round, TDateTime start)>;
    struct Options {
        std::chrono::milliseconds pause{2000};  // after each transport
        std::chrono::milliseconds gap{100};     // between the messages of a transport without `at`
        std::uint32_t rounds = 0;               // 0: until stop()
        // Empty: scriptedTransportsOfRound. The number of scripts must not change from round to round.
        ScriptSet scripts;
        // The round played first (its TANs): a demo started again on its history takes TANs other
        // than the last run's.
        std::uint32_t firstRound = 0;
    };
    struct Played {
        std::uint64_t serial = 0;  // transports begun so far, from 0
        std::uint32_t round = 0;
        QString name;
        std::vector<std::uint32_t> tans;  // those of the transport's records
        std::size_t messagesSent = 0;
        bool complete = false;  // every message went out on one link
        TDateTime start = 0.0;
    };
    using Observer = std::function<void(const Played&)>;

    // `fake` must outlive the player. The observer runs on the player's thread.
    TransportPlayer(FakeController& fake, Options options, Observer observer = {});
    ~TransportPlayer();
    TransportPlayer(const TransportPlayer&) = delete;
    TransportPlayer& operator=(const TransportPlayer&) = delete;

    void start();
    // Ends the thread; the transport being played is cut off.
    void stop();
    // Scripts per round.
    std::size_t perRound() const;
    // Whether every round asked for has been played (never with rounds 0).
    bool finished() const { return m_finished; }
    // Every transport begun so far, in playing order.
    std::vector<Played> played() const;

private:
    void run();
    bool pauseFor(std::chrono::milliseconds d);  // false when stopped meanwhile

    FakeController& m_fake;
    Options m_options;
    Observer m_observer;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_finished{false};
    std::vector<Played> m_played;
};

}  // namespace kavlo::testing
