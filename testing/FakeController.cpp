/*
 * Plays a controller for the program under test: it listens on loopback TCP and, if configured,
 * UDP, decodes what arrives, answers by its configuration and keeps counts and records in
 * Observed. One thread in Impl::run owns the connections, zones and stations; calls such as send
 * or setZones reach them as jobs queued under m_mutex, followed by a wake of the poll. Results
 * come back through m_observed under the same mutex, and m_changed wakes the waitFor family. start
 * must succeed before anything can be sent, and stop joins the thread. The script runner at the
 * end maps text lines to these calls.
 */
#include "testing/FakeController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <utility>

#include "platform/Thread.h"
#include "platform/WakeFd.h"

namespace kavlo::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The record's fixed part in front of the data. The length field counts it, so a frame without
// data has length 26.
constexpr std::size_t HeadBytes = 26;
constexpr std::size_t MaxData = sizeof(canmsg3x::data);
// Its first two bytes also read as a length of 4, which is why splitUnits compares the whole
// pattern before it looks at the length.
constexpr std::uint8_t Ack[4] = {0x04, 0x00, 0x00, 0x00};
const char* const BroadcastAddress = "127.255.255.255";

struct Endpoint {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = 0;
};

// Numeric loopback addresses only (127.0.0.0/8, ::1): nothing this fake does may reach another host.
std::optional<Endpoint> loopbackEndpoint(const std::string& host, std::uint16_t port) {
    Endpoint e;
    in_addr a4{};
    in6_addr a6{};
    // inet_pton takes numbers only and resolves no names, so "localhost" gives no endpoint.
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        if ((ntohl(a4.s_addr) >> 24) != 127) return std::nullopt;
        auto* sin = reinterpret_cast<sockaddr_in*>(&e.ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr = a4;
        e.len = sizeof(sockaddr_in);
        e.family = AF_INET;
        return e;
    }
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        // Only ::1 passes; an IPv4 address mapped into IPv6 does not.
        if (!IN6_IS_ADDR_LOOPBACK(&a6)) return std::nullopt;
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&e.ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        sin6->sin6_addr = a6;
        e.len = sizeof(sockaddr_in6);
        e.family = AF_INET6;
        return e;
    }
    return std::nullopt;
}

// The port the kernel really gave, which differs from the one asked for when that was 0. A result
// of 0 means the socket could not be asked.
std::uint16_t boundPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // -1 is the mark for "no socket" that the rest of the code tests, and it makes a second call
    // do nothing.
    fd = -1;
}

QString errnoText(const char* what) {
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// The codec with the two records it fills; big, so one per thread on the heap.
struct Codec {
    TQZ3xCAN can;
    canmsg3x msg{};
    etherdata out{};
};

// encode and decodeUnit share this one object per thread, so its records hold only until the next
// of either on the same thread. Copy out what must last.
Codec& scratch() {
    thread_local std::unique_ptr<Codec> codec = std::make_unique<Codec>();
    return *codec;
}

// One whole unit of `n` bytes (its length field says n) through the codec.
ReceivedFrame decodeUnit(Codec& c, const std::uint8_t* p, std::size_t n) {
    ReceivedFrame f;
    f.wireLength = n;
    c.can.resetin();
    const int r = c.can.rawcanin(p, n);
    // `bytes` has two layouts: after a failed rawcanin it holds the unit as it came over the wire,
    // otherwise the decoded record cut to its own length. `result` is the code of whichever step
    // came last.
    if (r != 1) {
        f.result = r;
        f.bytes.assign(p, p + n);
        return f;
    }
    f.result = c.can.canrecdata(c.msg);
    const auto* m = reinterpret_cast<const std::uint8_t*>(&c.msg);
    // Copied at once, because the frame's handler may answer through encode, which overwrites this
    // same record.
    f.bytes.assign(m, m + c.msg.len);
    return f;
}

// Splits buffered bytes at the length fields. A unit the codec would answer with a framing error
// throws away what is buffered behind it, as the codec's ring does.
template <typename OnAck, typename OnFrame>
std::size_t splitUnits(Codec& c, const std::uint8_t* p, std::size_t n, bool acks, OnAck onAck,
                       OnFrame onFrame) {
    // Start of the first unit not handled yet, and at the end the number of bytes used up. From 40
    // bytes that hold a unit of 26 and the first 14 bytes of one of 30, one frame is handed on and
    // 26 is returned; the caller keeps the other 14.
    std::size_t pos = 0;
    while (n - pos >= 4) {
        const std::uint8_t* u = p + pos;
        // Low byte first: 1E 00 is a length of 30.
        const std::size_t len = static_cast<std::size_t>(u[0] | (u[1] << 8));
        // Must come before the length is used, or an acknowledgement would go to the codec as a
        // unit of 4 bytes. Datagrams are split with `acks` off.
        if (acks && std::memcmp(u, Ack, 4) == 0) {
            onAck();
            pos += 4;
            continue;
        }
        // A length below 4 does not even cover the bytes just looked at, and 0 would never move
        // `pos` on. The frame keeps at most 38 bytes for the record, and returning `n` discards
        // the whole buffer.
        if (len < 4) {
            ReceivedFrame f;
            f.result = 103;
            f.wireLength = n - pos;
            f.bytes.assign(u, u + std::min<std::size_t>(n - pos, 38));
            onFrame(std::move(f));
            return n;
        }
        // The unit is not complete; it stays in the caller's buffer until more bytes arrive.
        if (n - pos < len) break;
        ReceivedFrame f = decodeUnit(c, u, len);
        // Taken before the frame is moved into the handler. Results from 101 up end the buffer,
        // lower ones only this unit.
        const bool framingError = f.result >= 101;
        onFrame(std::move(f));
        pos += len;
        if (framingError) return n;
    }
    return pos;
}

// A xorshift step: a state of 1 becomes 270369. Zero would stay zero for ever, so callers replace
// a zero seed by 1.
std::uint32_t nextRandom(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

// --- records ---

std::vector<std::uint8_t> ReceivedFrame::data() const {
    if (bytes.size() <= HeadBytes) return {};
    // The smaller of the stored size and the stated length, so a frame that claims more than it
    // holds is not read past its end. A record of 29 bytes with length 29 gives 3 data bytes.
    const std::size_t end = std::min<std::size_t>(bytes.size(), len());
    if (end <= HeadBytes) return {};
    return {bytes.begin() + HeadBytes, bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

void ReceivedFrame::copyTo(canmsg3x& m) const {
    std::memset(&m, 0, sizeof(m));
    // At most all but the last byte is copied, so the record's final byte stays zero whatever the
    // frame holds.
    if (!bytes.empty()) std::memcpy(&m, bytes.data(), std::min(bytes.size(), sizeof(m) - 1));
}

bool Datagram::isWakeUp() const {
    return std::any_of(frames.begin(), frames.end(), [](const ReceivedFrame& f) {
        // The length test comes before the index: it makes sure that byte 26, the first data byte,
        // exists.
        return f.sound() && f.cmd() == 164 && f.len() > HeadBytes && f.bytes[HeadBytes] == 0x30;
    });
}

std::vector<ReceivedFrame> Observed::framesWithCmd(std::uint8_t cmd) const {
    // `frames` is filled only while Config::record is on; without it the result is empty although
    // frames were counted.
    std::vector<ReceivedFrame> out;
    for (const auto& f : frames)
        if (f.cmd() == cmd) out.push_back(f);
    return out;
}

// --- the thread ---

struct FakeController::Impl {
    // A piece of output waiting to be written `repeats` times, not before `gap` has passed since
    // the previous chunk ended. `offset` is the progress within the current pass. `started`
    // remembers that the gap is over, so a write cut short goes on without waiting again.
    struct Chunk {
        QByteArray bytes;
        qsizetype offset = 0;
        std::uint64_t repeats = 1;
        SteadyClock::duration gap{};
        bool started = false;
    };
    // `in` holds the start of a unit that is not complete yet. An `fd` of -1 marks an ended
    // connection; the entry itself stays until the end of the round in run, so that references
    // held further up remain valid.
    struct Conn {
        int fd = -1;
        int id = 0;
        std::vector<std::uint8_t> in;
        std::deque<Chunk> out;
        SteadyClock::time_point lastChunkEnd{};
        bool closeWhenSent = false;  // dropLink came while bytes were still queued
        bool closeReset = false;
    };

    explicit Impl(FakeController& o) : owner(o) {}
    // The sockets go without being counted as dropped; stop sets the count of open links itself.
    ~Impl() { closeAll(); }

    FakeController& owner;
    WakeFd wake;
    int listener = -1;
    int udp = -1;
    int bcast = -1;
    Endpoint listenAt;
    std::vector<Conn> conns;
    int nextId = 0;
    // Frames and acknowledgements draw from this one counter, so a test can tell which came first.
    // Datagrams have their own.
    std::uint64_t order = 0;
    std::uint64_t datagramOrder = 0;
    std::vector<std::uint8_t> zones;
    std::uint32_t garbageState = 1;
    // These flags are atomic because callers set them directly from their own thread, without a
    // job.
    std::atomic<bool> stopping{false};
    std::atomic<bool> silent{false};
    std::atomic<bool> autoAck{false};
    std::vector<std::function<void(Impl&)>> jobs;  // guarded by owner.m_mutex

    // A configured station with the block transfer it is receiving. The fields after `open` mean
    // something only while a transfer runs.
    struct Station {
        FakeStation config;
        bool open = false;  // a start was accepted and no end frame has come yet
        std::uint8_t sequence = 0, kind = 0, length = 0;
        // Sum of the payload bytes in 16 bits; it wraps at 65536.
        std::uint16_t sum = 0;
        std::vector<std::uint8_t> payload;
    };
    std::vector<Station> stations;

    void setStations(const std::vector<FakeStation>& list) {
        // A transfer that is under way is lost along with its payload.
        stations.clear();
        for (const FakeStation& s : list) stations.push_back(Station{s});
    }

    void reportVersions(Conn& c) {
        for (const Station& s : stations) push(c, encode(owner.versionReport(s.config)));
    }

    // Config::devices and the stations.
    std::vector<std::uint16_t> reportedDevices() const {
        // The configured devices come first, in their order; a station is added only if its
        // address is not among them already, so it is not reported twice.
        std::vector<std::uint16_t> out = owner.m_config.devices;
        for (const Station& s : stations)
            if (std::find(out.begin(), out.end(), s.config.address()) == out.end()) out.push_back(s.config.address());
        return out;
    }

    void reportState(Conn& c, bool devicesToo) {
        for (const Message& m : owner.stateReport(zones, devicesToo ? reportedDevices() : std::vector<std::uint16_t>{}))
            push(c, encode(m));
    }

    // The stations' part of a frame the control centre sent.
    void stationFrame(Conn& c, std::uint8_t cmd, std::uint16_t receiver, const std::vector<std::uint8_t>& d) {
        // The high byte of an address is the zone and the low byte the device: 0x0305 is device 5
        // in zone 3.
        const auto zone = static_cast<std::uint8_t>(receiver >> 8);
        const auto dev = static_cast<std::uint8_t>(receiver & 0xFF);
        for (Station& s : stations) {
            if (s.config.zone != zone) continue;
            const bool mine = s.config.device == dev;
            // Asked before the Silent test, so a station that ignores transfers still tells its
            // version.
            if (cmd == 70 && mine && !d.empty() && d[0] == 4) {
                push(c, encode(owner.versionReport(s.config)));
            } else if (s.config.answer == FakeStation::Answer::Silent) {
                continue;
            } else if (cmd == 0xC8 && mine && d.size() >= 6) {
                if (s.config.answer == FakeStation::Answer::Refuse) {
                    push(c, encode(owner.blockAck(s.config, d[1], 0x12)));
                    continue;
                }
                // The state is reset before any payload can come, since payload frames carry no
                // sequence to tell transfers apart.
                s.open = true;
                s.sequence = d[1];
                s.kind = d[3];
                s.length = d[5];
                s.sum = 0;
                s.payload.clear();
                push(c, encode(owner.blockAck(s.config, s.sequence, 0x11)));
            } else if (cmd == 0xCA && dev == 0xFF && s.open) {
                for (const std::uint8_t b : d) {
                    s.payload.push_back(b);
                    s.sum = static_cast<std::uint16_t>(s.sum + b);
                }
            } else if (cmd == 0xCE && mine && s.open && d.size() >= 4 && d[1] == s.sequence) {
                s.open = false;
                // The sum comes high byte first. Payload 80 90 FF adds up to 527, or 0x020F, so
                // d[2] must be 0x02 and d[3] 0x0F. The block is recorded with the outcome either
                // way.
                StationBlock b{s.config.address(), s.kind, s.sequence, s.length, s.payload,
                               static_cast<std::uint16_t>(d[2] << 8 | d[3]) == s.sum};
                // Queued before the block is moved into the record on the next line, because the
                // code depends on its `sumMatched`.
                push(c, encode(owner.blockAck(s.config, s.sequence, b.sumMatched ? 0x21 : 0x23)));
                record([&](Observed& o) { o.blocks.push_back(std::move(b)); });
            }
        }
    }

    void closeAll() {
        for (auto& c : conns) closeFd(c.fd);
        conns.clear();
        closeFd(listener);
        closeFd(udp);
        closeFd(bcast);
    }

    void notify(const Event& e) const {
        // The observer runs on the fake's thread with m_mutex free, so it may read the records or
        // queue a send. It must not wait for the fake: refuseConnections, for one, would block for
        // ever, as its job needs this very thread.
        if (owner.m_observer) owner.m_observer(e);
    }

    template <typename F>
    void record(F&& change) {
        {
            // `change` runs with the mutex held and must not call anything that takes it again,
            // notify's observer included. Waiters are woken only after the lock is released, so
            // they can take it straight away.
            std::lock_guard lock(owner.m_mutex);
            change(owner.m_observed);
        }
        owner.m_changed.notify_all();
    }

    bool openListener() {
        listener = socket(listenAt.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0) return false;
        const int one = 1;
        // Lets the port be bound again while connections of the earlier listener still linger in
        // the kernel, as refuseConnections needs.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(listener, reinterpret_cast<const sockaddr*>(&listenAt.ss), listenAt.len) != 0 ||
            listen(listener, 16) != 0) {
            // Puts `listener` back to -1, by which run and refuseConnections see that nothing is
            // listening.
            closeFd(listener);
            return false;
        }
        return true;
    }

    static int openUdp(const Endpoint& at) {
        int fd = socket(at.family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        // Several fakes (and the control centre's own port) may share the wake-up port.
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // closeFd sets the descriptor to -1, so a failed bind returns the same value as a failed
        // socket.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&at.ss), at.len) != 0) closeFd(fd);
        return fd;
    }

    Conn* current() {
        // The newest connection wins. One that is about to close takes no new bytes, or it might
        // never run empty and close.
        for (auto it = conns.rbegin(); it != conns.rend(); ++it)
            if (it->fd >= 0 && !it->closeWhenSent) return &*it;
        return nullptr;
    }

    void push(Conn& c, QByteArray bytes, SteadyClock::duration gap = {}, std::uint64_t repeats = 1) {
        // writeConn relies on this: it counts `repeats` down after a pass, and from 0 that would
        // wrap to a huge number.
        if (bytes.isEmpty() || repeats == 0) return;
        c.out.push_back(Chunk{std::move(bytes), 0, repeats, gap, false});
    }

    void pushCurrent(QByteArray bytes) {
        // The link may have closed since queue accepted the job; the bytes then go nowhere,
        // although the caller was told true.
        if (Conn* c = current()) push(*c, std::move(bytes));
    }

    void dropConn(Conn& c, bool reset) {
        if (reset) {
            // Lingering for zero seconds makes close send a reset and discard unsent data, instead
            // of an orderly end. It has to be set before the close.
            const linger lg{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        }
        closeFd(c.fd);
        c.out.clear();
        record([](Observed& o) {
            --o.open;
            ++o.dropped;
        });
        notify(Event{Event::Kind::Dropped, c.id});
    }

    // The end as the other side or a socket error brings it about, counted apart from the links
    // that dropConn closes.
    void peerClosed(Conn& c) {
        closeFd(c.fd);
        c.out.clear();
        record([](Observed& o) {
            --o.open;
            ++o.peerClosed;
        });
        notify(Event{Event::Kind::Closed, c.id});
    }

    void acceptAll() {
        // Takes all waiting connections, until accept4 has none left and returns -1.
        while (listener >= 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            const int one = 1;
            // Without this the kernel may hold back a small write and join it with the next, and
            // sendInPieces would not arrive in pieces.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            Conn c;
            c.fd = fd;
            // Ids start at 1, so the 0 in a datagram's event stands for no connection.
            c.id = ++nextId;
            // May move the vector's contents: a reference to a connection taken before this is no
            // longer valid.
            conns.push_back(std::move(c));
            record([](Observed& o) {
                ++o.accepted;
                ++o.open;
            });
            notify(Event{Event::Kind::Accepted, nextId});
        }
    }

    static bool isHello(const ReceivedFrame& f) {
        const auto d = f.data();
        // Command 164 with exactly the data 16, 0, 255. It sets off the answers in handleFrame.
        return f.sound() && f.cmd() == 164 && d.size() == 3 && d[0] == 16 && d[1] == 0 && d[2] == 255;
    }

    void handleFrame(Conn& c, ReceivedFrame&& f) {
        f.order = ++order;
        f.connection = c.id;
        // The observer gets a pointer to a local frame that is moved away below, so it may use it
        // only during the call.
        notify(Event{Event::Kind::Frame, c.id, &f});
        // From here on, what the answers need is copied out of the frame first, because recording
        // moves it away.
        const bool hello = isHello(f);
        const std::uint16_t helloSender = f.sender();
        const auto keyData = f.data();
        // A key press is command 61 sent to device 0 of a zone; its first data byte is the key.
        const bool key = f.sound() && f.cmd() == 61 && !keyData.empty() && (f.receiver() & 0xFF) == 0;
        const std::uint8_t keyByte = keyData.empty() ? 0 : keyData[0];
        const std::uint16_t keyReceiver = f.receiver();
        const bool sound = f.sound();
        const std::uint8_t cmd = f.cmd();
        const std::uint16_t receiver = f.receiver();
        record([&](Observed& o) {
            // Counted even when nothing is kept, so waitForFrames also works with recording off.
            ++o.frameCount;
            if (owner.m_config.record) o.frames.push_back(std::move(f));
        });
        // A hello is answered in a fixed order: announcements, station versions, then the state
        // report. They are pushed on the connection it came from, and silence suppresses all
        // three.
        if (hello && owner.m_config.announceOnHello && !silent)
            for (const std::uint8_t z : zones) push(c, encode(owner.announcement(z, helloSender)));
        if (hello && !silent) reportVersions(c);
        if (hello && owner.m_config.reportOnHello && !silent) reportState(c, true);
        if (sound && !silent && !stations.empty()) stationFrame(c, cmd, receiver, keyData);
        if (key && owner.m_config.keypadEcho && !silent) {
            const auto zone = static_cast<std::uint8_t>(keyReceiver >> 8);
            // keypadAnswer moves the zone's cursor through the reference, so one key's answer
            // depends on the keys before it.
            for (const Message& m : owner.keypadAnswer(zone, helloSender, keyByte, cursors[zone])) push(c, encode(m));
        }
    }

    // One keypad cell per zone. It outlives a connection and starts at 0 again with the next
    // start.
    std::array<std::uint8_t, 256> cursors{};

    void readConn(Conn& c) {
        std::uint8_t buf[65536];
        for (;;) {
            const ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
            // 0 is the orderly end of the other side. Errors, a reset among them, are treated the
            // same; only "nothing there now" and an interrupted call are not.
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                peerClosed(c);
                return;
            }
            // Nothing more for now. poll reports the socket again if bytes are still waiting.
            if (r < 0) return;
            const auto n = static_cast<std::size_t>(r);
            if (owner.m_config.record)
                record([&](Observed& o) { o.raw.append(reinterpret_cast<const char*>(buf), r); });
            // Acknowledged before its frames are looked at, as the control centre does.
            if (autoAck && !silent) push(c, QByteArray(reinterpret_cast<const char*>(Ack), 4));
            c.in.insert(c.in.end(), buf, buf + n);
            const int id = c.id;
            // The handlers run while splitUnits still reads from `c.in`, so they may add to
            // `c.out` but must leave `c.in` and the list of connections alone. The used bytes are
            // cut off only afterwards.
            const std::size_t used = splitUnits(
                scratch(), c.in.data(), c.in.size(), true,
                [&] {
                    const std::uint64_t at = ++order;
                    record([&](Observed& o) {
                        ++o.ackTotal;
                        if (owner.m_config.record) o.ackOrders.push_back(at);
                    });
                    notify(Event{Event::Kind::Ack, id});
                },
                [&](ReceivedFrame&& f) { handleFrame(c, std::move(f)); });
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
        }
    }

    // Writes what is due; returns when the next delayed piece is due (max() when none).
    SteadyClock::time_point writeConn(Conn& c) {
        while (c.fd >= 0 && !c.out.empty()) {
            Chunk& ch = c.out.front();
            if (!ch.started) {
                // Too early for this chunk: the due time goes back to run, which shortens its poll
                // to meet it. Chunks behind it wait as well, so the order of the bytes holds.
                if (ch.gap > SteadyClock::duration::zero() && SteadyClock::now() < c.lastChunkEnd + ch.gap)
                    return c.lastChunkEnd + ch.gap;
                ch.started = true;
            }
            // MSG_NOSIGNAL matters: writing to a link the other side has closed would otherwise
            // raise SIGPIPE and end the test program.
            const ssize_t w = ::send(c.fd, ch.bytes.constData() + ch.offset,
                                     static_cast<std::size_t>(ch.bytes.size() - ch.offset), MSG_NOSIGNAL);
            if (w < 0) {
                // The kernel's buffer is full. The chunk keeps its offset and run asks poll to
                // tell when there is room.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                peerClosed(c);
                break;
            }
            ch.offset += w;
            record([&](Observed& o) { o.bytesSent += static_cast<std::uint64_t>(w); });
            if (ch.offset < ch.bytes.size()) continue;
            // The same buffer again from its start, without a gap between passes. With 3 repeats
            // the counter goes 2, 1, 0, and at 0 the chunk is done.
            if (--ch.repeats > 0) {
                ch.offset = 0;
                continue;
            }
            // `ch` refers to the front of the queue and is gone after pop_front, so its size is
            // taken before. It is the size of one pass, not of all repeats.
            const auto total = static_cast<std::size_t>(ch.bytes.size());
            c.out.pop_front();
            c.lastChunkEnd = SteadyClock::now();
            notify(Event{Event::Kind::Sent, c.id, nullptr, nullptr, total});
        }
        // Completes a dropLink that found bytes still queued.
        if (c.fd >= 0 && c.out.empty() && c.closeWhenSent) dropConn(c, c.closeReset);
        return SteadyClock::time_point::max();
    }

    void readUdp(int fd, bool broadcast) {
        std::uint8_t buf[65536];
        for (;;) {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t r = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Ends the loop when no datagram is left, and on an error too.
            if (r < 0) return;
            Datagram d;
            d.order = ++datagramOrder;
            d.bytes = QByteArray(reinterpret_cast<const char*>(buf), r);
            d.toBroadcast = broadcast;
            char text[INET6_ADDRSTRLEN] = {};
            if (from.ss_family == AF_INET) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
                inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
                d.sourcePort = ntohs(sin->sin_port);
            } else if (from.ss_family == AF_INET6) {
                const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&from);
                inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text));
                d.sourcePort = ntohs(sin6->sin6_port);
            }
            d.sourceAddress = QString::fromLatin1(text);
            // A datagram stands alone: what is left of an incomplete unit at its end is not kept
            // for the next one, though `bytes` still has it.
            splitUnits(
                scratch(), buf, static_cast<std::size_t>(r), false, [] {},
                [&](ReceivedFrame&& f) { d.frames.push_back(std::move(f)); });
            notify(Event{Event::Kind::Datagram, 0, nullptr, &d});
            // Worked out before the datagram is moved into the record.
            const bool wakeUp = d.isWakeUp();
            record([&](Observed& o) {
                ++o.datagramCount;
                // Adds 1 for a wake-up and 0 for any other datagram.
                o.wakeUpTotal += wakeUp;
                if (owner.m_config.record) o.datagrams.push_back(std::move(d));
            });
        }
    }

    void runJobs() {
        std::vector<std::function<void(Impl&)>> todo;
        {
            std::lock_guard lock(owner.m_mutex);
            // Swapped out so that the jobs run without the mutex, which many of them take again
            // through record. A job queued meanwhile waits for the next round.
            todo.swap(jobs);
        }
        for (auto& job : todo) job(*this);
    }

    void run() {
        std::vector<pollfd> fds;
        // A round writes what is due, publishes the idle state, polls, takes connections and
        // datagrams, runs the jobs, reads the links and at last removes the closed ones. Bytes
        // that a job or an answer queues are thus written at the start of the next round.
        while (!stopping) {
            fds.clear();
            fds.push_back({wake.fd(), POLLIN, 0});
            if (listener >= 0) fds.push_back({listener, POLLIN, 0});
            if (udp >= 0) fds.push_back({udp, POLLIN, 0});
            if (bcast >= 0) fds.push_back({bcast, POLLIN, 0});
            // Entries below this index are the wake descriptor and the listening and UDP sockets;
            // those from it on are connections.
            const std::size_t firstConn = fds.size();
            auto due = SteadyClock::time_point::max();
            for (auto& c : conns) {
                if (c.fd < 0) continue;
                // May close the connection, which is why the descriptor is tested again below.
                due = std::min(due, writeConn(c));
                short ev = POLLIN;
                // Asked for only when a started chunk is stuck. For one that still waits for its
                // gap, poll would return at once, as the socket is writable, and the loop would
                // spin.
                if (c.fd >= 0 && !c.out.empty() && c.out.front().started) ev |= POLLOUT;
                if (c.fd >= 0) fds.push_back({c.fd, ev, 0});
            }
            publishIdle();
            int timeout = 200;
            if (due != SteadyClock::time_point::max()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - SteadyClock::now()).count();
                // The cast rounds down, so 4.6 ms left would wake at 4 and find nothing due; the
                // added 1 makes it 5. A due time already past gives at most 1 ms.
                timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 200));
            }
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            for (std::size_t k = 0; k < firstConn; ++k) {
                if (!(fds[k].revents & POLLIN)) continue;
                const int fd = fds[k].fd;
                if (fd == wake.fd()) {
                    // Drained, or the descriptor would stay readable and poll would never sleep
                    // again.
                    wake.drain();
                } else if (fd == listener) {
                    acceptAll();
                } else if (fd == udp || fd == bcast) {
                    readUdp(fd, fd == bcast);
                }
            }
            // Runs whether or not the wake descriptor fired, so no job depends on it alone.
            runJobs();
            for (std::size_t k = firstConn; k < fds.size(); ++k) {
                if (!fds[k].revents) continue;
                // conns may have grown in acceptAll; find by descriptor.
                for (auto& c : conns)
                    if (c.fd == fds[k].fd) {
                        // A hang-up or error is left to recv, which reports it and so leads to
                        // peerClosed.
                        if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) readConn(c);
                        break;
                    }
            }
            // The only place where closed connections leave the list while the thread runs; no
            // reference or loop over them is alive here.
            std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
        }
    }

    void publishIdle() {
        bool idle = std::all_of(conns.begin(), conns.end(), [](const Conn& c) { return c.out.empty(); });
        {
            std::lock_guard lock(owner.m_mutex);
            // A waiting job counts as work. queue clears the flag under this same mutex, so a
            // waitForSent right after a send cannot see the idle state from before it.
            idle = idle && jobs.empty();
            // Waiters are woken only on a change, not in each round.
            if (owner.m_observed.sendIdle == idle) return;
            owner.m_observed.sendIdle = idle;
        }
        owner.m_changed.notify_all();
    }
};

// --- owner ---

FakeController::FakeController() : FakeController(Config{}) {}

FakeController::FakeController(Config config) : m_config(std::move(config)) {}

FakeController::~FakeController() {
    stop();
}

bool FakeController::start() {
    if (m_impl) {
        m_error = QStringLiteral("already started");
        return false;
    }
    // Built as a local: on each failure below its destructor closes what was opened, and m_impl
    // stays empty, so start can be tried again.
    auto impl = std::make_unique<Impl>(*this);
    const auto at = loopbackEndpoint(m_config.address, m_config.port);
    if (!at) {
        m_error = QStringLiteral("not a loopback address: ") + QString::fromStdString(m_config.address);
        return false;
    }
    impl->listenAt = *at;
    if (!impl->openListener()) {
        m_error = errnoText("listen");
        return false;
    }
    // With a configured port of 0 this is the first time the real port is known.
    m_port = boundPort(impl->listener);
    // Listening again after refuseConnections must get the same port.
    impl->listenAt = *loopbackEndpoint(m_config.address, m_port);
    if (m_config.udp) {
        auto u = loopbackEndpoint(m_config.address, m_config.udpPort);
        // Has a value for certain, since the same address was accepted above.
        impl->udp = Impl::openUdp(*u);
        if (impl->udp < 0) {
            m_error = errnoText("udp bind");
            return false;
        }
        m_udpPort = boundPort(impl->udp);
        if (m_config.udpBroadcast) {
            // Uses the port just bound rather than the configured one, which may be 0, so that
            // both sockets listen on the same port.
            auto b = loopbackEndpoint(BroadcastAddress, m_udpPort);
            if (at->family != AF_INET || !(impl->bcast = Impl::openUdp(*b), impl->bcast >= 0)) {
                m_error = at->family != AF_INET ? QStringLiteral("broadcast needs an IPv4 address")
                                                : errnoText("udp broadcast bind");
                return false;
            }
        }
    }
    if (!impl->wake.valid()) {
        m_error = errnoText("eventfd");
        return false;
    }
    // The thread does not run yet, so these are set without a job.
    impl->zones = m_config.zones;
    impl->setStations(m_config.stations);
    impl->autoAck = m_config.autoAck;
    impl->garbageState = m_config.garbageSeed ? m_config.garbageSeed : 1;
    // Must come before the thread starts, because run is reached through m_impl.
    m_impl = std::move(impl);
    m_thread = std::thread([this] {
        setCurrentThreadName("FakeController");
        m_impl->run();
    });
    return true;
}

void FakeController::stop() {
    if (!m_impl) return;
    // The order counts: flag first, then the wake that ends a sleeping poll, then the join. Only
    // after it may Impl go, since the thread uses it to the end.
    m_impl->stopping = true;
    m_impl->wake.wake();
    if (m_thread.joinable()) m_thread.join();
    m_impl.reset();
    {
        std::lock_guard lock(m_mutex);
        // Links closed by stopping are not counted as dropped or closed by the peer. The other
        // records stay readable.
        m_observed.open = 0;
        m_observed.sendIdle = true;
    }
    m_changed.notify_all();
}

bool FakeController::queue(std::function<void(Impl&)> job, bool needsLink) {
    // A true result means that the job was taken, not that anything was sent; waitForSent tells
    // when the output is empty.
    if (!m_impl) return false;
    {
        std::lock_guard lock(m_mutex);
        if (needsLink && m_observed.open <= 0) return false;
        m_impl->jobs.push_back(std::move(job));
        // Cleared together with adding the job, so there is no moment at which the job waits and
        // the fake still looks idle.
        m_observed.sendIdle = false;
    }
    m_impl->wake.wake();
    return true;
}

bool FakeController::send(const Message& msg) {
    QByteArray bytes = encode(msg);
    if (bytes.isEmpty() || !sendRaw(bytes)) return false;
    // Noted only once the bytes were accepted, so a later state report repeats what was really
    // queued for a link.
    noteState(msg);
    return true;
}

bool FakeController::noteState(const Message& m) {
    const auto zone = static_cast<std::uint8_t>(m.sender >> 8);
    const auto device = static_cast<std::uint8_t>(m.sender & 0xFF);
    std::lock_guard lock(m_mutex);
    // Sender 0x0300 with command 71 is kept as the state of zone 3; sender 0x0305 with command 2
    // or 73 as that of device 5 in it. A newer message replaces the older one.
    if (m.cmd == 71 && device == 0) {
        m_zoneStates[zone] = m;
        return true;
    }
    // The zone controller's own reports about a device (sender device 0) and those of an Ethernet
    // node are no status of the device.
    if ((m.cmd == 2 || m.cmd == 73) && device != 0 && device != 240) {
        m_deviceStates[m.sender] = m;
        return true;
    }
    return false;
}

std::vector<Message> FakeController::stateReport(const std::vector<std::uint8_t>& zones,
                                                 const std::vector<std::uint16_t>& devices) const {
    std::vector<Message> out;
    std::lock_guard lock(m_mutex);
    for (const std::uint8_t z : zones) {
        const auto it = m_zoneStates.find(z);
        // A zone without a noted state still gets a report, with default data, so the answer
        // covers each zone asked for.
        out.push_back(it != m_zoneStates.end() ? it->second : statusReport(z, 0, {5, 0, 0}));
    }
    for (const std::uint16_t d : devices) {
        // Devices of zones that the fake does not serve at the moment are left out, even if
        // configured or noted.
        if (std::find(zones.begin(), zones.end(), static_cast<std::uint8_t>(d >> 8)) == zones.end()) continue;
        const auto it = m_deviceStates.find(d);
        out.push_back(it != m_deviceStates.end() ? it->second : deviceStatus(d, {0, 0, 0, 0, 0}));
    }
    return out;
}

bool FakeController::reportZoneStates() {
    return queue(
        [](Impl& impl) {
            if (Impl::Conn* c = impl.current()) impl.reportState(*c, false);
        },
        true);
}

// Unlike the overload for Message this notes no state, so a later state report will not repeat it.
bool FakeController::send(const canmsg3x& msg) {
    QByteArray bytes = encode(msg);
    return !bytes.isEmpty() && sendRaw(bytes);
}

bool FakeController::sendRaw(const QByteArray& bytes) {
    return queue([bytes](Impl& impl) { impl.pushCurrent(bytes); }, true);
}

bool FakeController::sendInPieces(const QByteArray& bytes, const std::vector<std::size_t>& sizes,
                                  std::chrono::milliseconds gap) {
    return queue(
        [bytes, sizes, gap](Impl& impl) {
            Impl::Conn* c = impl.current();
            if (!c) return;
            qsizetype at = 0;
            for (const std::size_t s : sizes) {
                if (at >= bytes.size()) break;
                const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(s), bytes.size() - at);
                if (n == 0) continue;
                // 10 bytes with sizes 3 and 4 go out as 3 at once, 4 after the gap and the
                // remaining 3 after another. Sizes of 0 are skipped, and sizes beyond the end are
                // ignored.
                impl.push(*c, bytes.mid(at, n), at == 0 ? SteadyClock::duration{} : gap);
                at += n;
            }
            if (at < bytes.size()) impl.push(*c, bytes.mid(at), at == 0 ? SteadyClock::duration{} : gap);
        },
        true);
}

bool FakeController::sendRepeated(const QByteArray& bytes, std::uint64_t times) {
    if (bytes.isEmpty() || times == 0) return false;
    // Repeat inside one buffer of about 64 KiB, so that a small frame does not cost a write each.
    const std::uint64_t perBuffer = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(times, 65536 / static_cast<std::uint64_t>(bytes.size())));
    const QByteArray block = bytes.repeated(static_cast<qsizetype>(perBuffer));
    const std::uint64_t blocks = times / perBuffer;
    const std::uint64_t rest = times % perBuffer;
    return queue(
        [block, blocks, rest, bytes](Impl& impl) {
            Impl::Conn* c = impl.current();
            if (!c) return;
            impl.push(*c, block, {}, blocks);
            if (rest) impl.push(*c, bytes.repeated(static_cast<qsizetype>(rest)));
        },
        true);
}

bool FakeController::sendGarbage(std::size_t n) {
    return queue(
        [n](Impl& impl) {
            // garbage works on its own copy of the seed, so the state has to be moved on
            // separately. Both happen on the fake's thread, in the order of the calls.
            QByteArray g = garbage(n, impl.garbageState);
            nextRandom(impl.garbageState);  // the next call sends other bytes
            impl.pushCurrent(std::move(g));
        },
        true);
}

QByteArray FakeController::garbage(std::size_t n, std::uint32_t seed) {
    // The same seed and size give the same bytes, so a test can work out what was sent.
    std::uint32_t s = seed ? seed : 1;
    QByteArray g(static_cast<qsizetype>(n), Qt::Uninitialized);
    for (qsizetype i = 0; i < g.size(); ++i) g[i] = static_cast<char>(nextRandom(s) & 0xFF);
    // With a third byte other than 0 the buffer cannot begin with the pattern of Ack and be taken
    // for an acknowledgement.
    if (g.size() > 2 && g[2] == 0) g[2] = static_cast<char>(0xA5);
    return g;
}

bool FakeController::announce() {
    return queue(
        [](Impl& impl) {
            if (Impl::Conn* c = impl.current()) {
                // A ccNumber of 3 gives 0x03FC; only its low byte is used.
                const auto to =
                    static_cast<std::uint16_t>(((impl.owner.m_config.ccNumber & 0xFF) << 8) | 0xFC);
                for (const std::uint8_t z : impl.zones) impl.push(*c, encode(impl.owner.announcement(z, to)));
            }
        },
        true);
}

void FakeController::goSilent(bool on) {
    // Takes effect at once, ahead of queued jobs. It stops the automatic answers only: bytes
    // already queued and explicit sends still go out, and arriving data is still recorded.
    if (m_impl) m_impl->silent = on;
}

void FakeController::setAutoAck(bool on) {
    // Lasts until stop; the next start takes the value from the configuration again.
    if (m_impl) m_impl->autoAck = on;
}

void FakeController::setZones(std::vector<std::uint8_t> zones) {
    // Ignored while the fake is not started. The configuration stays as it is, so a restart brings
    // back its zones.
    queue([zones = std::move(zones)](Impl& impl) { impl.zones = zones; }, false);
}

void FakeController::setStations(std::vector<FakeStation> stations) {
    queue([stations = std::move(stations)](Impl& impl) { impl.setStations(stations); }, false);
}

bool FakeController::reportVersions() {
    return queue(
        [](Impl& impl) {
            if (Impl::Conn* c = impl.current()) impl.reportVersions(*c);
        },
        true);
}

Message FakeController::versionReport(const FakeStation& station) const {
    // The firmware number goes out in 24 bits, high byte first: 0x010203 ends the data with 01 02
    // 03.
    Message m = command(70, {4, 0, 0, 0, static_cast<std::uint8_t>(station.firmware >> 16),
                             static_cast<std::uint8_t>(station.firmware >> 8),
                             static_cast<std::uint8_t>(station.firmware)});
    m.sender = station.address();
    m.receiver = static_cast<std::uint16_t>(station.zone << 8 | 0xFC);
    return m;
}

Message FakeController::blockAck(const FakeStation& station, std::uint8_t sequence, std::uint8_t code) const {
    // The codes stationFrame uses are 0x11 for an accepted start, 0x12 for a refused one, 0x21 for
    // a matching sum and 0x23 for a wrong one.
    Message m = command(0xD0, {station.zone, sequence, code});
    m.sender = station.address();
    m.receiver = static_cast<std::uint16_t>(station.zone << 8 | 0xFC);
    return m;
}

void FakeController::dropLink(bool reset) {
    // Runs in line with the other jobs, so bytes sent before the drop still go out first. A link
    // with nothing queued closes at once; the others are marked and writeConn closes them when
    // they run empty.
    queue(
        [reset](Impl& impl) {
            for (auto& c : impl.conns) {
                if (c.fd < 0) continue;
                if (c.out.empty()) {
                    impl.dropConn(c, reset);
                } else {
                    c.closeWhenSent = true;
                    c.closeReset = reset;
                }
            }
        },
        false);
}

bool FakeController::refuseConnections(bool on) {
    // Shared, because std::function needs a job that can be copied and a promise cannot be.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    if (!queue(
            [on, done](Impl& impl) {
                if (on) {
                    // With no listener the kernel refuses new connections itself. Links that are
                    // already open stay.
                    closeFd(impl.listener);
                    done->set_value(true);
                } else {
                    done->set_value(impl.listener >= 0 || impl.openListener());
                }
            },
            false))
        return false;
    // Waits for the job, so the new state holds as soon as the call returns.
    return result.get();
}

bool FakeController::sendDatagram(const std::string& host, std::uint16_t port, const QByteArray& bytes) {
    // Sent straight from the calling thread and not as a job, so it is not ordered against queued
    // sends. It needs Config::udp, and the receiver sees the fake's UDP port as the source.
    if (!m_impl || m_impl->udp < 0) return false;
    const auto to = loopbackEndpoint(host, port);
    if (!to || to->family != m_impl->listenAt.family) return false;
    const ssize_t w = sendto(m_impl->udp, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                             reinterpret_cast<const sockaddr*>(&to->ss), to->len);
    return w == bytes.size();
}

// --- frames ---

QByteArray FakeController::encode(const Message& msg) {
    if (msg.data.size() > MaxData) return {};
    Codec& c = scratch();
    canmsg3x& m = c.msg;
    // Only the head is cleared: data left from an earlier frame lies beyond `len` and is not sent.
    std::memset(&m, 0, HeadBytes);
    m.len = static_cast<std::uint16_t>(HeadBytes + msg.data.size());
    m.flags = msg.flags;
    std::memcpy(m.aux, msg.aux.data(), 3);
    m.chclass = msg.chclass;
    m.chnum = msg.chnum;
    m.sender = msg.sender;
    m.receiver = msg.receiver;
    m.cmd = msg.cmd;
    m.prio = msg.prio;
    std::memcpy(m.extra, msg.extra.data(), 2);
    if (!msg.data.empty()) std::memcpy(m.data, msg.data.data(), msg.data.size());
    c.can.cansenddata(m, c.out);
    // The frame on the wire is as long as the record says, 26 plus the data. The bytes are copied
    // out, as the scratch record is soon used again.
    return QByteArray(reinterpret_cast<const char*>(c.out.buf), m.len);
}

QByteArray FakeController::encode(const canmsg3x& msg) {
    // Shorter than the head is no frame; the empty result makes send return false.
    if (msg.len < HeadBytes) return {};
    Codec& c = scratch();
    std::memcpy(&c.msg, &msg, msg.len);
    c.msg.rxtime = 0;  // frames never carry a time
    c.can.cansenddata(c.msg, c.out);
    return QByteArray(reinterpret_cast<const char*>(c.out.buf), c.msg.len);
}

namespace {
std::uint16_t addr(int zone, int device) {
    // addr(3, 0xFC) is 0x03FC. Both parts are cut to one byte, so a larger number cannot spill
    // into the other half.
    return static_cast<std::uint16_t>(((zone & 0xFF) << 8) | (device & 0xFF));
}
}  // namespace

Message FakeController::deviceStatus(std::uint16_t device, std::vector<std::uint8_t> data) const {
    Message m = command(2, std::move(data));
    m.sender = device;
    // Goes to device 0 of the sender's own zone, 0x0305 to 0x0300, and not to 0xFC as the other
    // reports do.
    m.receiver = static_cast<std::uint16_t>(device & 0xFF00);
    return m;
}

Message FakeController::statusReport(std::uint8_t zone, std::uint8_t device,
                                     std::vector<std::uint8_t> data) const {
    Message m = command(71, std::move(data));
    m.sender = addr(zone, device);
    m.receiver = addr(zone, 0xFC);
    return m;
}

Message FakeController::nameRequest(std::uint16_t sender, std::array<std::uint8_t, 4> echo,
                                    std::uint32_t id) const {
    // The id is sent in 24 bits, high byte first; anything above them is lost.
    Message m = command(153, {0x40, echo[0], echo[1], echo[2], echo[3], static_cast<std::uint8_t>(id >> 16),
                              static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
    m.sender = sender;
    m.receiver = static_cast<std::uint16_t>((sender & 0xFF00) | 0xFC);
    return m;
}

Message FakeController::routing(std::uint8_t zone, std::uint8_t subcode, std::uint8_t routedZone,
                                std::uint8_t z) const {
    Message m = command(164, {subcode, routedZone, z});
    m.sender = addr(zone, 0);
    m.receiver = addr(zone, 0xFC);
    return m;
}

Message FakeController::keepAliveSwitch(bool on) const {
    return command(254, {static_cast<std::uint8_t>(on ? 1 : 0)});
}

Message FakeController::announcement(std::uint8_t zone, std::uint16_t to) const {
    Message m = command(164, {17, zone, 0});
    m.sender = addr(zone, 0);
    m.receiver = to;
    return m;
}

Message FakeController::udpAnnouncement(const std::vector<std::uint8_t>& zones) const {
    std::vector<std::uint8_t> data(12, 255);
    data[0] = 0x31;
    data[1] = 0;
    // Ten places after the two leading bytes; unused ones keep 255 and further zones are left out.
    // Zones 1 and 2 give 31 00 01 02 and eight times FF.
    for (std::size_t k = 0; k < zones.size() && k < 10; ++k) data[2 + k] = zones[k];
    return command(164, std::move(data));
}

std::vector<Message> FakeController::keypadAnswer(std::uint8_t zone, std::uint16_t to, std::uint8_t key,
                                                  std::uint8_t& cursor) const {
    constexpr int columns = 16, cells = 64;
    // The column goes in the high half of the byte and the row in the low one: cell 18 is column 2
    // of row 1, so 0x21.
    const auto at = [](int cell) { return static_cast<std::uint8_t>(((cell % columns) << 4) | (cell / columns)); };
    const auto from = [&](std::uint8_t cmd, std::vector<std::uint8_t> data) {
        Message m = command(cmd, std::move(data));
        m.sender = addr(zone, 0);
        m.receiver = to;
        return m;
    };
    std::vector<Message> out;
    int cell = cursor % cells;
    // Both keys send command 67 without data and return to cell 0. Only ':' then writes its text
    // there and puts the cursor at cell 16, the start of the second row.
    if (key == ':' || key == 27) {
        out.push_back(from(67, {}));
        cell = 0;
        if (key == ':') {
            out.push_back(from(63, {at(0), 'R', 'e', 'a', 'd', 'y'}));
            cell = columns;
        }
    } else if (key == 13) {
        // To the start of the next row: from cell 18 to 32, and from the last row, say cell 50,
        // back to 0.
        cell = (cell / columns + 1) * columns % cells;
    } else if (key == 8) {
        // Adding `cells` first keeps the value from going negative: cell 0 steps back to 63. The
        // blank then erases the character there.
        cell = (cell + cells - 1) % cells;
        out.push_back(from(63, {at(cell), ' '}));
    } else {
        // Keys that are not printable ASCII are shown as '#'.
        out.push_back(from(63, {at(cell), key >= 32 && key < 127 ? key : std::uint8_t('#')}));
        cell = (cell + 1) % cells;
    }
    // The cursor's new place ends each answer, so a key gets at least this one message.
    out.push_back(from(64, {at(cell)}));
    cursor = static_cast<std::uint8_t>(cell);
    return out;
}

Message FakeController::screenText(std::uint8_t screen, std::uint8_t colour, const QByteArray& text) const {
    std::vector<std::uint8_t> data{screen, colour};
    data.insert(data.end(), text.begin(), text.end());
    return command(168, std::move(data));
}

Message FakeController::command(std::uint8_t cmd, std::vector<std::uint8_t> data) const {
    Message m;
    // The basis of the other builders: from device 0 of the configured number to its 0xFC, with 3
    // that is 0x0300 to 0x03FC. Those that speak for a zone or a station overwrite both addresses
    // afterwards.
    m.sender = addr(m_config.ccNumber, 0);
    m.receiver = addr(m_config.ccNumber, 0xFC);
    m.cmd = cmd;
    m.data = std::move(data);
    m.chclass = 6;
    m.chnum = static_cast<std::uint8_t>(m_config.ccNumber & 0xFF);
    return m;
}

// --- records and waiting ---

Observed FakeController::observed() const {
    std::lock_guard lock(m_mutex);
    return m_observed;
}

std::vector<ReceivedFrame> FakeController::frames() const {
    std::lock_guard lock(m_mutex);
    return m_observed.frames;
}

std::size_t FakeController::ackCount() const {
    std::lock_guard lock(m_mutex);
    return m_observed.ackCount();
}

QByteArray FakeController::rawReceived() const {
    std::lock_guard lock(m_mutex);
    return m_observed.raw;
}

std::vector<Datagram> FakeController::datagrams() const {
    std::lock_guard lock(m_mutex);
    return m_observed.datagrams;
}

std::vector<Datagram> FakeController::wakeUps() const {
    std::lock_guard lock(m_mutex);
    std::vector<Datagram> out;
    // Looks at the kept datagrams, so with recording off the list is empty while the count of
    // wake-ups still grows.
    for (const auto& d : m_observed.datagrams)
        if (d.isWakeUp()) out.push_back(d);
    return out;
}

int FakeController::openConnections() const {
    std::lock_guard lock(m_mutex);
    return m_observed.open;
}

void FakeController::clearRecords() {
    // The connection counts, the bytes sent and the received blocks are kept. The order numbers
    // also run on, so later frames still sort after earlier ones.
    std::lock_guard lock(m_mutex);
    m_observed.frames.clear();
    m_observed.ackOrders.clear();
    m_observed.raw.clear();
    m_observed.datagrams.clear();
    m_observed.frameCount = 0;
    m_observed.ackTotal = 0;
    m_observed.datagramCount = 0;
    m_observed.wakeUpTotal = 0;
}

bool FakeController::waitFor(const std::function<bool(const Observed&)>& pred,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // `pred` runs on the calling thread with the mutex held, so it must not call the fake's own
    // readers, which would lock it again. It is tested at once, on each change and a last time at
    // the timeout.
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_observed); });
}

bool FakeController::waitForFrames(std::size_t n, std::chrono::milliseconds timeout) const {
    // Counts all frames since the start or the last clearRecords, not just those that come after
    // this call.
    return waitFor([n](const Observed& o) { return o.frameCount >= n; }, timeout);
}

bool FakeController::waitForAcks(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitFor([n](const Observed& o) { return o.ackCount() >= n; }, timeout);
}

bool FakeController::waitForDatagrams(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitFor([n](const Observed& o) { return o.datagramCount >= n; }, timeout);
}

bool FakeController::waitForWakeUps(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitFor([n](const Observed& o) { return o.wakeUpCount() >= n; }, timeout);
}

bool FakeController::waitForConnection(std::chrono::milliseconds timeout, int accepted) const {
    // Accepted links are counted for good, so the second test makes sure that one is open now.
    return waitFor([accepted](const Observed& o) { return o.accepted >= accepted && o.open > 0; }, timeout);
}

bool FakeController::waitForPeerClose(std::chrono::milliseconds timeout, int closed) const {
    return waitFor([closed](const Observed& o) { return o.peerClosed >= closed; }, timeout);
}

bool FakeController::waitForSent(std::chrono::milliseconds timeout) const {
    // Idle means handed to the kernel, not received by the other side.
    return waitFor([](const Observed& o) { return o.sendIdle; }, timeout);
}

std::optional<ReceivedFrame> FakeController::waitForCmd(std::uint8_t cmd, std::chrono::milliseconds timeout,
                                                        std::size_t from) const {
    std::optional<ReceivedFrame> found;
    waitFor(
        [&](const Observed& o) {
            // Searches the kept frames, so it needs Config::record. `from` is an index into them,
            // with which a caller skips those it has already dealt with.
            for (std::size_t k = from; k < o.frames.size(); ++k)
                if (o.frames[k].cmd() == cmd) {
                    found = o.frames[k];
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

// --- script ---

namespace {

bool parseNumber(const QString& t, std::uint64_t max, std::uint64_t& out) {
    bool ok = false;
    // "0x1F" is 31, and "010" is ten, as a leading zero means nothing here. `out` is written only
    // on success.
    const bool hex = t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    const std::uint64_t v = hex ? t.mid(2).toULongLong(&ok, 16) : t.toULongLong(&ok, 10);
    if (!ok || v > max) return false;
    out = v;
    return true;
}

// A 16-bit address, always hex: "3fc" or "0x03FC".
bool parseAddress(const QString& t, std::uint64_t& out) {
    const QString digits = t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) ? t.mid(2) : t;
    bool ok = false;
    const uint v = digits.toUInt(&ok, 16);
    if (!ok || digits.isEmpty() || v > 0xFFFF) return false;
    out = v;
    return true;
}

// "6", "06", "0x06" give one byte; a longer even run of hex digits gives one byte per pair.
bool parseHexBytes(const QStringList& tokens, qsizetype from, std::vector<std::uint8_t>& out) {
    // No tokens from `from` on is a success with no bytes, which lets commands go without data.
    for (qsizetype k = from; k < tokens.size(); ++k) {
        QString t = tokens[k];
        if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) t = t.mid(2);
        // "0A1B" gives 0A and 1B, while "123" is refused because its pairs would be a guess.
        if (t.isEmpty() || (t.size() > 2 && t.size() % 2 != 0)) return false;
        for (qsizetype i = 0; i < t.size(); i += 2) {
            bool ok = false;
            const uint v = t.mid(i, t.size() <= 2 ? t.size() : 2).toUInt(&ok, 16);
            if (!ok) return false;
            out.push_back(static_cast<std::uint8_t>(v));
            if (t.size() <= 2) break;
        }
    }
    return true;
}

QByteArray toBytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

}  // namespace

std::optional<FakeStation> parseStation(const QString& text) {
    // The form is zone:device, then optionally the firmware and the answer mode; a mode can be
    // given only after a firmware number.
    const QStringList p = text.split(u':');
    if (p.size() < 2 || p.size() > 4) return std::nullopt;
    bool ok1 = false, ok2 = false;
    FakeStation s;
    // Base 0 follows the C rules: 0x10 is 16 and 010 is 8. The firmware below is always read as
    // hex.
    const uint zone = p[0].toUInt(&ok1, 0), dev = p[1].toUInt(&ok2, 0);
    if (!ok1 || !ok2 || zone < 1 || zone > 255 || dev < 1 || dev > 239) return std::nullopt;
    s.zone = static_cast<std::uint8_t>(zone);
    s.device = static_cast<std::uint8_t>(dev);
    if (p.size() >= 3) {
        bool ok = false;
        QString f = p[2];
        if (f.startsWith(QLatin1String("0x"))) f = f.mid(2);
        const uint v = f.toUInt(&ok, 16);
        if (!ok || v > 0xFFFFFF) return std::nullopt;
        s.firmware = v;
    }
    if (p.size() == 4) {
        if (p[3] == QLatin1String("silent"))
            s.answer = FakeStation::Answer::Silent;
        else if (p[3] == QLatin1String("refuse"))
            s.answer = FakeStation::Answer::Refuse;
        else
            return std::nullopt;
    }
    return s;
}

FakeControllerScript::Result FakeControllerScript::execute(const QString& line, QString* error) {
    // Splits at blanks; several in a row count as one.
    const QStringList t = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return Result::Failed;
    };
    auto sent = [&](bool ok) { return ok ? Result::Done : fail(QStringLiteral("no link open")); };
    auto num = [&](qsizetype k, std::uint64_t max, std::uint64_t& v) {
        return k < t.size() && parseNumber(t[k], max, v);
    };
    auto onOff = [&](bool& v) {
        if (t.size() != 2 || (t[1] != QLatin1String("on") && t[1] != QLatin1String("off"))) return false;
        v = t[1] == QLatin1String("on");
        return true;
    };
    auto ms = [&](qsizetype k, std::chrono::milliseconds def) {
        std::uint64_t v = 0;
        // A time that is missing, not a number or above an hour falls back to the default instead
        // of failing the line.
        return k < t.size() && parseNumber(t[k], 3'600'000, v) ? std::chrono::milliseconds(v) : def;
    };
    const auto bad = QStringLiteral("bad arguments: ") + line.trimmed();
    constexpr auto defaultWait = std::chrono::milliseconds(5000);
    if (t.isEmpty() || t[0].startsWith(QLatin1Char('#'))) return Result::Done;
    const QString& cmd = t[0];
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::vector<std::uint8_t> bytes;
    bool flag = false;

    if (cmd == QLatin1String("send")) {
        // The command number is decimal unless it has 0x, but the data is always hex: "send 71 10"
        // sends command 71 with the byte 0x10.
        if (!num(1, 255, a) || !parseHexBytes(t, 2, bytes)) return fail(bad);
        return sent(m_fake.send(m_fake.command(static_cast<std::uint8_t>(a), bytes)));
    }
    if (cmd == QLatin1String("sendfrom")) {
        // Addresses are hex even without 0x, as opposed to the command number after them.
        if (t.size() < 4 || !parseAddress(t[1], a) || !parseAddress(t[2], b) || !num(3, 255, c) ||
            !parseHexBytes(t, 4, bytes))
            return fail(bad);
        Message m = m_fake.command(static_cast<std::uint8_t>(c), bytes);
        m.sender = static_cast<std::uint16_t>(a);
        m.receiver = static_cast<std::uint16_t>(b);
        return sent(m_fake.send(m));
    }
    if (cmd == QLatin1String("status")) {
        if (!num(1, 255, a) || !num(2, 255, b) || !parseHexBytes(t, 3, bytes)) return fail(bad);
        return sent(m_fake.send(
            m_fake.statusReport(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), bytes)));
    }
    if (cmd == QLatin1String("name")) {
        // Either no echo, which sends four zeros, or four tokens for it; of longer tokens only the
        // first four bytes are used.
        if (t.size() != 3 && t.size() != 7) return fail(bad);
        if (!parseAddress(t[1], a) || !num(2, 0xFFFFFF, b) || !parseHexBytes(t, 3, bytes)) return fail(bad);
        std::array<std::uint8_t, 4> echo{};
        for (std::size_t k = 0; k < bytes.size() && k < 4; ++k) echo[k] = bytes[k];
        return sent(m_fake.send(
            m_fake.nameRequest(static_cast<std::uint16_t>(a), echo, static_cast<std::uint32_t>(b))));
    }
    if (cmd == QLatin1String("route")) {
        // The last number may be left out and is then 0.
        if ((t.size() != 4 && t.size() != 5) || !num(1, 255, a) || !num(2, 255, b) || !num(3, 255, c) ||
            (t.size() == 5 && !num(4, 255, d)))
            return fail(bad);
        return sent(m_fake.send(m_fake.routing(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                               static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d))));
    }
    if (cmd == QLatin1String("keepalive")) {
        if (!onOff(flag)) return fail(bad);
        return sent(m_fake.send(m_fake.keepAliveSwitch(flag)));
    }
    if (cmd == QLatin1String("announce")) {
        if (t.size() != 1) return fail(bad);
        return sent(m_fake.announce());
    }
    if (cmd == QLatin1String("udpannounce")) {
        // Twelve words are the command, the port and ten zones, as many as udpAnnouncement has
        // room for.
        if (!num(1, 0xFFFF, a) || t.size() > 12) return fail(bad);
        std::vector<std::uint8_t> zones;
        for (qsizetype k = 2; k < t.size(); ++k) {
            if (!num(k, 255, b)) return fail(bad);
            zones.push_back(static_cast<std::uint8_t>(b));
        }
        // Goes to the given port on the fake's own address, so the program under test must listen
        // there.
        const bool ok = m_fake.sendDatagram(m_fake.address(), static_cast<std::uint16_t>(a),
                                            FakeController::encode(m_fake.udpAnnouncement(zones)));
        return ok ? Result::Done : fail(QStringLiteral("datagram not sent"));
    }
    if (cmd == QLatin1String("raw")) {
        if (t.size() < 2 || !parseHexBytes(t, 1, bytes)) return fail(bad);
        return sent(m_fake.sendRaw(toBytes(bytes)));
    }
    if (cmd == QLatin1String("pieces")) {
        if (t.size() < 3 || !parseHexBytes(t, 2, bytes)) return fail(bad);
        std::vector<std::size_t> sizes;
        // "pieces 3,4" followed by ten bytes sends 3, 4 and the remaining 3, with the default gap
        // between them.
        for (const QString& s : t[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!parseNumber(s, 65536, a)) return fail(bad);
            sizes.push_back(static_cast<std::size_t>(a));
        }
        return sent(m_fake.sendInPieces(toBytes(bytes), sizes));
    }
    if (cmd == QLatin1String("repeat")) {
        if (!num(1, 100'000'000, a) || t.size() < 3 || !parseHexBytes(t, 2, bytes) || a == 0)
            return fail(bad);
        return sent(m_fake.sendRepeated(toBytes(bytes), a));
    }
    if (cmd == QLatin1String("garbage")) {
        if (t.size() != 2 || !num(1, 1'000'000, a) || a == 0) return fail(bad);
        return sent(m_fake.sendGarbage(static_cast<std::size_t>(a)));
    }
    if (cmd == QLatin1String("datagram")) {
        if (!num(1, 0xFFFF, a) || t.size() < 3 || !parseHexBytes(t, 2, bytes)) return fail(bad);
        const bool ok = m_fake.sendDatagram(m_fake.address(), static_cast<std::uint16_t>(a), toBytes(bytes));
        return ok ? Result::Done : fail(QStringLiteral("datagram not sent"));
    }
    if (cmd == QLatin1String("silent")) {
        if (!onOff(flag)) return fail(bad);
        m_fake.goSilent(flag);
        return Result::Done;
    }
    if (cmd == QLatin1String("ack")) {
        if (!onOff(flag)) return fail(bad);
        m_fake.setAutoAck(flag);
        return Result::Done;
    }
    if (cmd == QLatin1String("zones")) {
        // "zones" without numbers empties the list.
        std::vector<std::uint8_t> zones;
        for (qsizetype k = 1; k < t.size(); ++k) {
            if (!num(k, 255, b)) return fail(bad);
            zones.push_back(static_cast<std::uint8_t>(b));
        }
        m_fake.setZones(std::move(zones));
        return Result::Done;
    }
    if (cmd == QLatin1String("stations")) {
        std::vector<FakeStation> stations;
        for (qsizetype k = 1; k < t.size(); ++k) {
            const auto station = parseStation(t[k]);
            // One bad station fails the line before anything was changed.
            if (!station) return fail(bad);
            stations.push_back(*station);
        }
        m_fake.setStations(std::move(stations));
        return Result::Done;
    }
    if (cmd == QLatin1String("versions")) {
        if (t.size() != 1) return fail(bad);
        return m_fake.reportVersions() ? Result::Done : fail(QStringLiteral("no link"));
    }
    if (cmd == QLatin1String("drop")) {
        if (t.size() > 2 || (t.size() == 2 && t[1] != QLatin1String("reset"))) return fail(bad);
        m_fake.dropLink(t.size() == 2);
        return Result::Done;
    }
    if (cmd == QLatin1String("refuse")) {
        if (!onOff(flag)) return fail(bad);
        return m_fake.refuseConnections(flag) ? Result::Done : fail(QStringLiteral("cannot listen again"));
    }
    if (cmd == QLatin1String("wait")) {
        if (t.size() != 2 || !num(1, 3'600'000, a)) return fail(bad);
        // Holds up only the script; the fake's thread goes on reading and answering.
        std::this_thread::sleep_for(std::chrono::milliseconds(a));
        return Result::Done;
    }
    if (cmd == QLatin1String("waitconnect")) {
        // Asks for a link that is open now; one that came and went does not count.
        const bool ok = m_fake.waitFor([](const Observed& o) { return o.open > 0; }, ms(1, defaultWait));
        return ok ? Result::Done : fail(QStringLiteral("no connection"));
    }
    if (cmd == QLatin1String("waitframes")) {
        if (!num(1, 1'000'000'000, a)) return fail(bad);
        return m_fake.waitForFrames(a, ms(2, defaultWait)) ? Result::Done
                                                           : fail(QStringLiteral("too few frames"));
    }
    if (cmd == QLatin1String("waitclose")) {
        // Also true at once when no link has ever been opened.
        return m_fake.waitFor([](const Observed& o) { return o.open == 0; }, ms(1, defaultWait))
                   ? Result::Done
                   : fail(QStringLiteral("link still open"));
    }
    // Nothing is stopped here; the caller acts on the result.
    if (cmd == QLatin1String("quit")) return Result::Quit;
    return fail(QStringLiteral("unknown command: ") + cmd);
}

}  // namespace kavlo::testing
