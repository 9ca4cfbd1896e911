#pragma once
// The network engine: the only part of the system that talks to the controllers. One worker thread
// keeps a TCP link per configured controller (numbers 1 to 254), two UDP ports, the hourly CAN3 file
// and the send queue. Every socket event is handled on that thread.
//
// Locking: the form's and the monitor's calls (setupport, startengine, the flags, the accessors) take
// the engine lock; the cycle holds it for each step that touches a link, a port or a file, never
// while it sleeps. The other operations below are the engine's own: they run on the engine thread,
// or on another thread only while it holds enginelock() (tests).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sys/types.h>
#include <string_view>

#include "package/QZ3xBasic.h"
#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "platform/Files.h"
#include "platform/FolderWatch.h"
#include "platform/Thread.h"
#include "platform/WakeFd.h"
#include "platform/net/NetEvent.h"
#include "platform/net/Poller.h"
#include "platform/net/TcpLink.h"
#include "platform/net/UdpPort.h"
#include "shared/QZ30Settings.h"

namespace kavlo {

class TSetup;

// Stepped each time the engine of this process has appended a message to a CAN3 file: the scans
// that follow the files idle on it and go on at once instead of at the end of their sleep.
WakeSignal& can3appended();
// True while an engine of this process runs: it is then the one writer of the CAN3 files, every
// append steps can3appended(), and a caught-up scan need not look at the files more than now and then.
bool can3writtenhere();
std::atomic<int>& runningwriters();  // the running engines that can3writtenhere() counts

// The engine's UDP ports and wake-up broadcast address. A program takes them from
// KAVLO_UDP_PORT1, KAVLO_UDP_PORT2 and KAVLO_UDP_BROADCAST when they are set, so that a demo or a
// desk trial never broadcasts onto a real network; a value that is no port (1 .. 65535) or no
// dotted IPv4 address keeps the default and is reported in `problems`.
struct LinvarAddresses {
    std::uint16_t udpport1 = 6160;
    std::uint16_t udpport2 = 6162;
    QString broadcast = QStringLiteral("255.255.255.255");
};
LinvarAddresses linvaraddressesfromenvironment(QStringList* problems = nullptr);

class TQZ30LinvarThread final : public Thread {
public:
    static constexpr std::uint16_t DefaultUdpPort1 = 6160;
    static constexpr std::uint16_t DefaultUdpPort2 = 6162;
    static constexpr const char* DefaultBroadcast = "255.255.255.255";
    // Numbers 0 .. 255; links exist for 1 .. 254.
    static constexpr int LinkCount = 256;
    // Silent sweeps before the pings start.
    static constexpr std::uint32_t PingAfter = 300;
    static constexpr int ConnectTimeoutMs = 1000;
    // What a link takes in place of an address or a port (0: 65536 kept in 16 bits) that
    // it cannot use; the port is the controllers' default.
    static constexpr const char* ReplacementHost = "127.0.0.1";
    static constexpr std::uint16_t DefaultControllerPort = 6161;
    static constexpr int KeepAliveIntervalMs = 250;
    static constexpr int KeepAliveTimeOn = 3'600'000;
    static constexpr int KeepAliveTimeOff = 2000;
    static constexpr std::uint32_t SweepGapMs = 1000;
    static constexpr int PassSleepMs = 5;
    // The longest wait that stands in for passes known to change nothing (empty sweep positions,
    // the gap between sweeps): the cycle looks at least this often whatever it expects.
    static constexpr int QuietWaitMs = 100;

    // What the monitor and the tests see of one link, copied under the lock.
    struct LinkSnapshot {
        bool exists = false;
        bool connected = false;
        QString address;
        std::uint16_t port = 0;
        std::uint8_t keepalive = 0;
        std::uint32_t silence = 0;
        std::uint8_t blocked = 0;
        std::uint8_t clockpending = 1;
        std::uint32_t msgcount = 0;
        QString linktext;
        int keepalivetime = 0;  // ms, as configured on the socket
    };

    // Ports 0 take free ones (tests); wakeupport 0 sends the wake-ups to the port the second UDP port
    // is bound to, as the controllers listen on the same number. The thread starts at once and idles
    // until startengine.
    explicit TQZ30LinvarThread(std::uint16_t udpport1 = DefaultUdpPort1,
                               std::uint16_t udpport2 = DefaultUdpPort2,
                               QString broadcast = QString::fromLatin1(DefaultBroadcast),
                               std::uint16_t wakeupport = 0);
    // Runs the stop sequence when it has not run yet and joins the thread.
    ~TQZ30LinvarThread() override;

    // ---- the form's and the monitor's operations (any thread; they take the engine lock) ----
    void setclassinfo(std::uint8_t cls, std::uint8_t num);
    // 0 running; 5 no data folder (nothing changes: no link connects, no port opens).
    int startengine(const QString& datafolder);
    void enabletanset(bool on);
    void enableclockset(bool on);
    // 0 done; 5 the link or its codec could not be made, or the link is being served right now (the
    // entry is kept and applied once that pass is over).
    int setupport(int i, const comsettings& entry);
    void settesttraffic(bool on);
    // -1 no link, 1 connected, 0 configured and not connected; text = address " : " port.
    int getlinkstate(int i, QString& text) const;
    QString takelinktext(int i);
    // Messages per second since the previous call (number 0: UDP).
    std::uint32_t getrate(int i);
    void stopengine();
    bool isstopping() const;

    // Copies for the monitor and the tests.
    LinkSnapshot linkinfo(int i) const;
    std::array<std::uint8_t, LinkCount> routetable() const;
    void setroute(std::uint8_t zone, std::uint8_t link);
    bool isrunning() const { return m_running.load(std::memory_order_acquire); }
    // Passes run so far; the passes a wait stood in for are not counted.
    std::uint64_t passcount() const { return m_passcount.load(std::memory_order_relaxed); }
    // The local ports the UDP ports are bound to (0 before startengine).
    std::uint16_t udpport1() const;
    std::uint16_t udpport2() const;
    std::mutex& enginelock() const { return m_enginelock; }

    // ---- cycle and connections ----
    void servecontroller(int i);
    void setkeepalive(int i, std::uint8_t mode);
    void wakeup(int i);
    void sendhello(int i);
    void sendping(int i);
    void sendtesttraffic();

    // ---- clock and TAN ----
    void sendmaxtan(int i);
    // The clock step of one pass.
    void setclock();
    // A clock set for link i at the next pass.
    void requestclockset(int i);

    // ==== receive path ====
    void tcpdatain(int i, std::span<const std::uint8_t> bytes);
    void sendack(int i);
    void readframes(int i, int r);
    // Frames a block left in link i's ring when its time was up: one more slice of time, or with
    // `all` every one of them (before the ring is emptied for another connection).
    void takeleftframes(int i, bool all = false);
    void udpdatain(std::span<const std::uint8_t> bytes, std::string_view from);
    void dispatch(canmsg3x& m, int i);
    void namereply(const canmsg3x& m, int i);
    void routing(canmsg3x& m, int i);
    // The users and devices table the name replies read: a copy the main thread hands over whole
    // after each reload (any thread; takes the lock).
    void setnames(std::shared_ptr<const TSetup> names);
    // ==== end receive path ====

    // ==== message-file writer ====
    // 0 written (or the write fault was logged), 3 the file could not be opened (nothing written).
    int writecan3(canmsg3x& m);
    // Closes the CAN3 file and the send-queue file.
    void closefiles();
    // ==== end message-file writer ====

    // ==== send queue and transmit ====
    // 0 handed to the socket (or no link object for k), 1 blocked, 2 len below 26, 3 no route,
    // 4 not connected. k 0: by the route of the sender's zone.
    int sendmessage(canmsg3x& m, int k);
    // Raw bytes for link i (the acknowledgement): queued behind what is left of a frame the socket
    // took only in part, so a frame is never cut on the wire. False when the socket took none of
    // them (the link is then blocked).
    bool sendbytes(int i, const std::uint8_t* bytes, std::size_t n);
    void tcpreadytosend(int i);
    void sendqueuerecord();
    int readsendqueue(canmsg20& rec);
    int findsendqueue(int mode, QString& path);
    int opensendqueue(const QString& path);
    void deletesendqueue();
    void clearsendqueue();
    void newsendqueue();
    QString sendqueuename();
    // ==== end send queue and transmit ====

protected:
    void execute() override;

private:
    // One controller link and what belongs to its number.
    struct LinkSlot {
        std::unique_ptr<net::TcpLink> link;  // absent until configured; never for 0 and 255
        std::unique_ptr<TQZ3xCAN> codec;     // number 0: UDP and frames of no link
        QString address;
        std::uint16_t port = 0;
        std::uint8_t keepalive = 0;
        std::uint32_t silence = 0;
        std::uint8_t blocked = 0;
        std::uint8_t clockpending = 1;
        std::uint32_t msgcount = 0;
        std::uint32_t ratetick = 0;
        QString linktext;
        // "host:port" the link was connected to: a change of the settings may have replaced them
        // by the time the end of that connection is reported.
        QString peer;
        bool served = false;  // connected since its zones were last marked unreported
        bool framesleft = false;  // acknowledged frames still in the ring (their time was up)
    };

    // `waited`: the previous wait's set and answer; `skipped`: the 5 ms passes that wait stood in
    // for. True: leave the cycle.
    bool pass(const std::vector<pollfd>& waited, int skipped);
    // How much longer than the 5 ms the wait after this pass may last: every pass within that time
    // is known to change nothing. Zero when the next pass may have work.
    int quietafterpass();
    // The sweep steps of `n` passes that met only empty positions.
    void skipquietpasses(int n);
    void stopsequence();
    void endserving(int i);
    void waitforconnect(net::TcpLink& link);
    // Clears the written byte of the zone records of the zones link `i` served, before it connects
    // again: viewers take a zone for live only once its controller reported since then.
    void markunreported(int i);
    void onnetevent(const net::Event& ev);
    int linkof(const net::TcpLink* link) const;
    int applyconfig(int i, const comsettings& entry);
    bool openudpports();
    void fillownmessage(canmsg3x& m, int i, std::uint16_t len, std::uint8_t cmd) const;
    void sendhellomessage(int i);  // of sendhello and sendping
    void log(const QString& text);

    // ---- engine state ----
    mutable std::mutex m_enginelock;
    // Woken by another thread that changed what the next passes do; without it every pass waits
    // its 5 ms and no more.
    WakeFd m_wake;
    TQZ3xBasic m_basic;
    TQZ3xFahrt m_fahrt;
    std::unique_ptr<net::Poller> m_poller;
    net::UdpPort m_udp1;
    net::UdpPort m_udp2;
    std::uint16_t m_udpport1;
    std::uint16_t m_udpport2;
    std::uint16_t m_wakeupport;
    std::string m_broadcast;
    std::array<LinkSlot, LinkCount> m_links;
    // Entries that came while their link was being served; the serving pass applies them.
    std::mutex m_pendinglock;  // taken after m_enginelock, never before it
    std::array<std::optional<comsettings>, LinkCount> m_pendingconfig;
    std::array<std::uint8_t, LinkCount> m_route{};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stoprequest{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<std::uint64_t> m_passcount{0};
    bool m_countedwriter = false;  // counted by can3writtenhere()
    std::uint8_t m_settan = 0;
    std::uint8_t m_setclock = 0;
    std::uint8_t m_testtraffic = 0;
    std::uint8_t m_clockset = 0;
    std::uint8_t m_testcounter = 0;
    std::uint8_t m_chclass = 0;
    std::uint8_t m_chnum = 0;
    std::atomic<int> m_serving{0};
    int m_sweeppos = 0;
    bool m_sweepdue = true;
    QString m_datafolder = QStringLiteral("none");
    const QString m_logname = QStringLiteral("LinvarLog");
    std::unique_ptr<canmsg3x> m_udpmsg;    // UDP reception
    std::unique_ptr<canmsg3x> m_replymsg;  // name reply, clock message, own messages
    std::unique_ptr<etherdata> m_wakeframe;

    // ==== receive path state ====
    bool linkexists(int i) const;
    // route[zone] = i, only when link i exists.
    void learnroute(std::uint8_t zone, int i);
    // A 164 that arrived as a datagram, by its sub-code.
    void udprouting(canmsg3x& m, int i);
    std::unique_ptr<canmsg3x> m_rxmsg = std::make_unique<canmsg3x>();  // frames taken from a link's ring
    std::shared_ptr<const TSetup> m_names;
    // ==== end receive path state ====

    // ==== message-file writer state ====
    int opencan3(const QString& name);  // 0, or the errno of the step that failed
    void closecan3();
    // True when the path no longer names the open file.
    bool can3replaced();
    QString m_can3name = QStringLiteral("none");
    // Appending. Written through its descriptor, one write per message, never through a stream
    // buffer: a message is in the file for the readers as soon as it is written.
    std::FILE* m_can3file = nullptr;
    QByteArray m_can3path;  // of the file last opened or tried
    dev_t m_can3dev = 0;
    ino_t m_can3ino = 0;
    std::uint32_t m_can3checked = 0;  // tick of the last look at the path
    // Receive times surely inside the open file's hour: no file name needed for them.
    TDateTime m_can3lo = 1.0;
    TDateTime m_can3hi = 0.0;
    std::unique_ptr<std::uint8_t[]> m_can3buf;  // the records of one message
    // ==== end message-file writer state ====

    // ==== send queue and transmit state ====
    std::unique_ptr<etherdata> m_sendframe;
    std::unique_ptr<canmsg3x> m_queuemsg;
    int m_queueday = 0;
    std::uint16_t m_queuecounter = 0;
    QString m_queuename;
    std::FILE* m_queuefile = nullptr;  // read only, read through its descriptor by position
    QString m_queuepath;
    std::uint32_t m_queuepos = 0;
    QString queuefolder() const;
    int pickqueue(int mode, QString& path);
    // The queue files as last seen; listed again only when CAN-Data changed (a year of hourly files
    // lies beside them).
    files::FolderListing m_queuenames{QStringLiteral("QZ20SendCAN*"), {.filesOnly = true}};
    // A reader that found nothing looks again only when a queue file changed, or once a second for
    // file systems that do not tell (another machine's writes to a share).
    static constexpr std::uint32_t QueueLookMs = 1000;
    FolderWatch m_queuewatch{QStringLiteral("QZ20SendCAN")};
    bool m_queuechanged = true;
    bool m_queueidle = false;  // the last look found no file or nothing new
    std::uint32_t m_queuelooked = 0;
    // True when the pass can leave the queue alone.
    bool queuecaughtup();
    void closequeue();
    bool sameconnection(int i) const;
    bool takeusedqueue(std::int64_t size);
    // What a socket left of a frame, sent on its ready-to-send event; with the connection it
    // belongs to (socket and local port), as a new connection must not start with it.
    struct SendRest {
        QByteArray bytes;
        int socket = -1;
        std::uint16_t localport = 0;
    };
    std::array<SendRest, LinkCount> m_sendrest;
    // ==== end send queue and transmit state ====
};

}  // namespace kavlo
