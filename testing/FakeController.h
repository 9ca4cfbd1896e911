#pragma once
// A stand-in for a central controller, for tests, benchmarks and the demo.
//
// What it does:
// - listens on a loopback address (127.0.0.0/8 or ::1, free port unless one is given) and accepts the
//   control centre's TCP link; a new connection becomes the current one, older ones stay open until
//   either side closes them;
// - splits what it receives at the length fields: a 4-byte unit 04 00 00 00 is counted as an
//   acknowledgement, every other unit is decoded with the frame codec (TQZ3xCAN) and recorded with its
//   codec result; after a unit with a length field below 4, a bad kind byte or a bad checksum the
//   rest of that link's buffered bytes is lost, as in the codec's own ring;
// - answers every 164 with data 16, 0, 255 (the hello, and the silence ping, which is the same
//   message) with one announcement per configured zone: 164 with data 17, zone, 0 from device 0 of
//   that zone to the hello's sender; with Config::reportOnHello also with its state: every zone's
//   state (71) and every device's status (2), as a controller reports them when its link comes up;
// - optionally acknowledges every block it receives with 04 00 00 00 (off by default: the control
//   centre's codec reads these 4 bytes as a 4-byte frame);
// - sends scripted frames, raw bytes, a frame in pieces with pauses, a repeated block, garbage; can go
//   silent (no automatic answers), drop the link (FIN or RST), refuse new connections;
// - optionally listens for UDP datagrams on its own address and, when asked, on 127.255.255.255 as
//   well, records every datagram and tells the wake-ups (164 with data "0") apart; sends datagrams to
//   loopback ports.
//
// What it does not model: a controller's devices and their traffic on their own (their state is
// what was last sent or noted for them), its clock or TAN
// handling, answers to anything but the hello/ping, a controller's own acknowledgement timing or
// retries, and TCP keep-alive settings (the kernel handles those).

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "package/QZ3xCAN.h"

namespace kavlo::testing {

// A message to send, in the fields a frame carries; `len` is 26 + data.size().
struct Message {
    std::uint16_t sender = 0;
    std::uint16_t receiver = 0;
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t chclass = 6;
    std::uint8_t chnum = 0;
    std::uint8_t flags = 0;
    std::uint8_t prio = 5;
    std::array<std::uint8_t, 3> aux{};
    std::array<std::uint8_t, 2> extra{};
};

// One unit taken off the link or out of a datagram, decoded.
struct ReceivedFrame {
    std::uint64_t order = 0;  // among everything the fake received (frames, acknowledgements), from 1
    int connection = 0;       // accepted link it came in on, from 1; 0 for a datagram
    int result = 0;           // canrecdata's result (0, 1, 101, 102, 103), or 101 for a refused kind
    std::size_t wireLength = 0;
    std::vector<std::uint8_t> bytes;  // the decoded message's first len bytes (raw bytes for 101)

    bool sound() const { return (result == 0 || result == 1) && !erroneous(); }
    bool erroneous() const { return bytes.size() > 4 && (bytes[4] & TQZ3xCAN::FlagErroneous) != 0; }
    std::uint16_t len() const { return u16(0); }
    std::uint8_t kind() const { return u8(2); }
    std::uint8_t flags() const { return u8(4); }
    std::uint8_t chclass() const { return u8(16); }
    std::uint8_t chnum() const { return u8(17); }
    std::uint16_t sender() const { return u16(18); }
    std::uint16_t receiver() const { return u16(20); }
    std::uint8_t cmd() const { return u8(22); }
    std::uint8_t prio() const { return u8(23); }
    std::uint8_t extra(int i) const { return u8(24 + static_cast<std::size_t>(i & 1)); }
    std::vector<std::uint8_t> data() const;
    // Copies the message into `m` (the whole record is cleared first).
    void copyTo(canmsg3x& m) const;

private:
    std::uint8_t u8(std::size_t i) const { return i < bytes.size() ? bytes[i] : 0; }
    std::uint16_t u16(std::size_t i) const { return static_cast<std::uint16_t>(u8(i) | (u8(i + 1) << 8)); }
};

struct Datagram {
    std::uint64_t order = 0;  // among datagrams, from 1
    QByteArray bytes;
    QString sourceAddress;  // numeric text, as the receiver sees it
    std::uint16_t sourcePort = 0;
    bool toBroadcast = false;           // arrived on the 127.255.255.255 socket
    std::vector<ReceivedFrame> frames;  // the datagram's frames, decoded

    // 164 with data[0] "0": the wake-up that precedes a connect attempt.
    bool isWakeUp() const;
};

// A station of a zone: it reports its firmware version (70 with data 4) after the hello and when
// asked, and takes part in the block transfer: a start frame 0xC8 to it is acknowledged with 0xD0
// (data zone, sequence, 0x11), the data frames 0xCA to device 0xFF of its zone are collected, and
// the end frame 0xCE is answered with 0x21 when the sum matches (0x23 when not) and records the
// block; a second end frame finds no open block and is ignored. Silent stations take no part in
// the transfer, refusing ones answer the start with 0x12; both still report their version.
struct FakeStation {
    enum class Answer { Normal, Silent, Refuse };
    std::uint8_t zone = 0;
    std::uint8_t device = 0;
    std::uint32_t firmware = 0x060100;  // major, minor, patch bytes
    Answer answer = Answer::Normal;
    std::uint16_t address() const { return static_cast<std::uint16_t>(zone << 8 | device); }
};

// "<zone>:<device>[:<firmware hex>[:silent|refuse]]"; nothing for a text of another form.
std::optional<FakeStation> parseStation(const QString& text);

// A block a station received up to its end frame.
struct StationBlock {
    std::uint16_t address = 0;
    std::uint8_t kind = 0;
    std::uint8_t sequence = 0;
    std::uint8_t length = 0;  // as the start frame announced it
    std::vector<std::uint8_t> payload;
    bool sumMatched = false;
};

// Everything recorded so far; handed to waitFor predicates under the fake's lock.
struct Observed {
    std::vector<ReceivedFrame> frames;     // kept only with Config::record
    std::vector<std::uint64_t> ackOrders;  // order of each acknowledgement received (record)
    QByteArray raw;                        // every byte received on any link, in arrival order
    std::vector<Datagram> datagrams;       // record
    std::vector<StationBlock> blocks;      // every block a station took, recorded or not
    // Counted with or without recording, since the last clearRecords().
    std::uint64_t frameCount = 0;
    std::uint64_t ackTotal = 0;
    std::uint64_t datagramCount = 0;
    std::uint64_t wakeUpTotal = 0;
    int accepted = 0;             // connections accepted so far
    int open = 0;                 // connections open now
    int peerClosed = 0;           // connections the other side closed (or reset)
    int dropped = 0;              // connections this fake closed
    std::uint64_t bytesSent = 0;  // bytes written to links
    bool sendIdle = true;         // nothing waiting to be written on any link

    std::size_t ackCount() const { return static_cast<std::size_t>(ackTotal); }
    std::size_t wakeUpCount() const { return static_cast<std::size_t>(wakeUpTotal); }
    // Frames with this command, in arrival order.
    std::vector<ReceivedFrame> framesWithCmd(std::uint8_t cmd) const;
};

class FakeController {
public:
    struct Config {
        std::string address = "127.0.0.1";  // loopback only: 127.0.0.0/8 or ::1
        std::uint16_t port = 0;             // 0: a free port
        int ccNumber = 1;                   // chnum of the frames it builds
        std::vector<std::uint8_t> zones;    // announced in answer to the hello
        bool announceOnHello = true;
        bool autoAck = false;       // answer every received block with 04 00 00 00
        bool udp = false;           // listen for datagrams on address:udpPort
        std::uint16_t udpPort = 0;  // 0: a free port
        bool udpBroadcast = false;  // also on 127.255.255.255:udpPort (IPv4 only)
        bool record = true;         // keep frames, raw bytes and datagrams
        // Answer every key (61 from device 255 of a zone to its device 0) as a zone controller's
        // display does: see keypadAnswer.
        bool keypadEcho = false;
        std::uint32_t garbageSeed = 1;
        std::vector<FakeStation> stations;
        // After the announcements that answer a hello or ping: stateReport(). Off by default, so that
        // a test sees on its link only what it scripts.
        bool reportOnHello = false;
        // Devices (zone * 256 + device) whose status the state report carries, beside the stations.
        std::vector<std::uint16_t> devices;
    };

    // What happened, for a live printout; called on the fake's own thread.
    struct Event {
        enum class Kind { Accepted, Closed, Dropped, Frame, Ack, Datagram, Sent };
        Kind kind;
        int connection = 0;
        const ReceivedFrame* frame = nullptr;
        const Datagram* datagram = nullptr;
        std::size_t bytes = 0;
    };
    using Observer = std::function<void(const Event&)>;

    FakeController();
    explicit FakeController(Config config);
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    // Binds and starts the thread; false (with errorText()) when an address is not loopback or a
    // bind fails. Call once.
    bool start();
    // Closes everything; bytes not yet written are dropped (waitForSent() first to keep them).
    void stop();
    bool running() const { return m_thread.joinable(); }
    const QString& errorText() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    std::uint16_t udpPort() const { return m_udpPort; }
    const std::string& address() const { return m_config.address; }
    const Config& config() const { return m_config; }
    // Before start() only. The observer must not wait for the fake (refuseConnections, waitFor…).
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // --- scripting: queued to the fake's thread, in call order, for the newest open link; each
    // returns false when no link is open (nothing is queued then) ---
    bool send(const Message& msg);
    bool send(const canmsg3x& msg);  // the first len bytes (len 26 or more)
    bool sendRaw(const QByteArray& bytes);
    // Pieces of these sizes, each written alone after `gap`; bytes left over go as a last piece.
    bool sendInPieces(const QByteArray& bytes, const std::vector<std::size_t>& sizes,
                      std::chrono::milliseconds gap = std::chrono::milliseconds(20));
    // `bytes` written `times` times back to back, without holding them all in memory.
    bool sendRepeated(const QByteArray& bytes, std::uint64_t times);
    // n bytes that can never start a frame: the kind byte (third byte) is never 0.
    bool sendGarbage(std::size_t n);
    bool announce();  // the zone announcement, now
    // Silent: no automatic answers (acknowledgements, announcements); scripted sends still go out.
    void goSilent(bool on);
    void setAutoAck(bool on);
    void setZones(std::vector<std::uint8_t> zones);
    // Replaces the stations (blocks in progress are forgotten).
    void setStations(std::vector<FakeStation> stations);
    // Every station's version report, now.
    bool reportVersions();
    // Every zone's state (the 71 of stateReport()), now.
    bool reportZoneStates();
    // Remembers `m` as the state the controller reports from now on when it is a zone state (71 from
    // device 0 of a zone) or a device status (2 or 73 from the device itself); send() notes every
    // message it sends. False for any other message.
    bool noteState(const Message& m);
    // What the controller reports when its link comes up: for each of `zones` its last zone state
    // (71 with 5, 0, 0 until one was noted), then for each of `devices` in those zones its last
    // status (2 with data 0, 0, 0, 0, 0, no bit set, until one was noted). The link-up report is this
    // for the zones announced and Config::devices with the stations.
    std::vector<Message> stateReport(const std::vector<std::uint8_t>& zones,
                                     const std::vector<std::uint16_t>& devices) const;
    // Closes every open link after what was queued before the call has been written: with `reset`,
    // by RST instead of FIN. Returns at once; waitFor open == 0 to see it done.
    void dropLink(bool reset = false);
    // Refusing closes the listening socket (connects are refused); lifting it listens again on the
    // same port. False when that bind fails.
    bool refuseConnections(bool on);
    // One datagram from the fake's UDP socket to a loopback port; false without UDP or for a
    // destination outside loopback.
    bool sendDatagram(const std::string& host, std::uint16_t port, const QByteArray& bytes);

    // --- frames a controller sends ---
    static QByteArray encode(const Message& msg);  // through TQZ3xCAN::cansenddata; empty when too long
    static QByteArray encode(const canmsg3x& msg);
    static QByteArray garbage(std::size_t n, std::uint32_t seed);
    // 2 from the device to device 0 of its zone.
    Message deviceStatus(std::uint16_t device, std::vector<std::uint8_t> data) const;
    // 71 from zone:device to the PC of the zone.
    Message statusReport(std::uint8_t zone, std::uint8_t device, std::vector<std::uint8_t> data) const;
    // 153 with 0x40, the four bytes the reply echoes, then the 24-bit id high byte first.
    Message nameRequest(std::uint16_t sender, std::array<std::uint8_t, 4> echo, std::uint32_t id) const;
    // 164 from device 0 of `zone`: data subcode (16/32 request, 17/33 answer), routed zone, z.
    Message routing(std::uint8_t zone, std::uint8_t subcode, std::uint8_t routedZone,
                    std::uint8_t z = 0) const;
    // 254 with data 1 (keep-alive on) or 0.
    Message keepAliveSwitch(bool on) const;
    // 164 data 17, zone, 0 from device 0 of the zone to `to`.
    Message announcement(std::uint8_t zone, std::uint16_t to) const;
    // Datagram 164 data "1", 0, then 10 zone bytes (255 fills), chnum = ccNumber.
    Message udpAnnouncement(const std::vector<std::uint8_t>& zones) const;
    // The display commands a zone controller answers key `key` with, the display's cursor (cell
    // row * 16 + column) moved on: ':' clears the display (67) and writes "Ready"; Esc clears it;
    // Enter goes to the next row; Backspace blanks the cell before; any other key is written at the
    // cursor (63, '#' for a byte that is no printable ASCII), then the cursor blinks (64).
    std::vector<Message> keypadAnswer(std::uint8_t zone, std::uint16_t to, std::uint8_t key,
                                      std::uint8_t& cursor) const;
    // 168 with screen, colour 0 to 3 and text bytes (LF ends a line) from the controller's device 0.
    Message screenText(std::uint8_t screen, std::uint8_t colour, const QByteArray& text) const;
    // 70 with data 4, 0, 0, 0 and the three firmware bytes, from the station to the PC of its zone.
    Message versionReport(const FakeStation& station) const;
    // 0xD0 with data zone, sequence, code from the station to the PC of its zone.
    Message blockAck(const FakeStation& station, std::uint8_t sequence, std::uint8_t code) const;
    // Any command from device 0 of the controller's own number to its PC.
    Message command(std::uint8_t cmd, std::vector<std::uint8_t> data) const;

    // --- what was received (copies) ---
    Observed observed() const;
    std::vector<ReceivedFrame> frames() const;
    std::size_t ackCount() const;
    QByteArray rawReceived() const;
    std::vector<Datagram> datagrams() const;
    std::vector<Datagram> wakeUps() const;
    int openConnections() const;
    void clearRecords();

    // Waits until `pred` holds for what was recorded (checked under the lock at every change) or the
    // time is up; returns whether it held.
    bool waitFor(const std::function<bool(const Observed&)>& pred, std::chrono::milliseconds timeout) const;
    bool waitForFrames(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForAcks(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForDatagrams(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForWakeUps(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForConnection(std::chrono::milliseconds timeout, int accepted = 1) const;
    bool waitForPeerClose(std::chrono::milliseconds timeout, int closed = 1) const;
    // Until everything queued has been written to the socket.
    bool waitForSent(std::chrono::milliseconds timeout) const;
    // The first frame with this command at or after position `from` of frames().
    std::optional<ReceivedFrame> waitForCmd(std::uint8_t cmd, std::chrono::milliseconds timeout,
                                            std::size_t from = 0) const;

private:
    struct Impl;
    bool queue(std::function<void(Impl&)> job, bool needsLink);

    Config m_config;
    Observer m_observer;
    QString m_error;
    std::uint16_t m_port = 0;
    std::uint16_t m_udpPort = 0;
    std::unique_ptr<Impl> m_impl;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Observed m_observed;
    // Noted states (noteState), under m_mutex.
    std::map<std::uint8_t, Message> m_zoneStates;
    std::map<std::uint16_t, Message> m_deviceStates;
};

// The script language of the standalone program, one command per line:
//   send <cmd> [data hex …]            any command from the controller's device 0 to its PC
//   sendfrom <sender> <receiver> <cmd> [data hex …]   addresses in hex (0x prefix optional)
//   status <zone> <device> [data hex …]                 71
//   name <sender hex> <id> [a b c d]                     153 with 0x40
//   route <zone> <subcode> <routed zone> [z]             164
//   keepalive on|off                                     254
//   announce | udpannounce <port> <zone …>
//   raw <hex …> | pieces <size,size,…> <hex …> | repeat <times> <hex …> | garbage <n>
//   datagram <port> <hex …>                              to the fake's own address
//   silent on|off | ack on|off | zones <zone …> | drop [reset] | refuse on|off
//   stations <zone>:<device>[:<firmware hex>[:silent|refuse]] …   replaces the stations
//   versions                                             every station's version report
//   wait <ms> | waitconnect [ms] | waitframes <n> [ms] | waitclose [ms] | quit
// Numbers are decimal unless written with 0x; data bytes are hex ("06", "0x06" or "6"). Blank lines
// and lines starting with # do nothing.
class FakeControllerScript {
public:
    enum class Result { Done, Quit, Failed };
    explicit FakeControllerScript(FakeController& fake) : m_fake(fake) {}
    // Failed: `error` says why (a bad line, a send without a link, a wait that timed out).
    Result execute(const QString& line, QString* error = nullptr);

private:
    FakeController& m_fake;
};

}  // namespace kavlo::testing
