#include "controlcentre/QZ30LinvarThread.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/Environment.h"
#include "package/QZ3xRecords.h"
#include "platform/RegularFile.h"

namespace kavlo {

namespace {

// The header bytes and the few data bytes of the engine's own messages.
constexpr std::size_t OwnMessageClear = 64;

// An address as a log line shows it: a long one cut, so the line stays one entry.
QString shownaddress(const QString& address) {
    constexpr qsizetype Shown = 64;
    if (address.size() <= Shown) return address;
    return address.left(Shown) + QStringLiteral("... (") + QString::number(address.size()) +
           QStringLiteral(" characters)");
}

}  // namespace

TQZ30LinvarThread::TQZ30LinvarThread(std::uint16_t udpport1, std::uint16_t udpport2, QString broadcast,
                                     std::uint16_t wakeupport)
    : Thread("LinvarThread"),
      m_udpport1(udpport1),
      m_udpport2(udpport2),
      m_wakeupport(wakeupport),
      m_broadcast(broadcast.toStdString()),
      m_udpmsg(std::make_unique<canmsg3x>()),
      m_replymsg(std::make_unique<canmsg3x>()),
      m_wakeframe(std::make_unique<etherdata>()),
      m_sendframe(std::make_unique<etherdata>()),
      m_queuemsg(std::make_unique<canmsg3x>()) {
    m_links[0].codec = std::make_unique<TQZ3xCAN>();
    m_poller = std::make_unique<net::Poller>([this](const net::Event& ev) { onnetevent(ev); });
    m_udp2.setBroadcast(true);
    resume();
}

TQZ30LinvarThread::~TQZ30LinvarThread() {
    m_stoprequest.store(true, std::memory_order_release);
    m_wake.wake();
    Thread::stop();
    closefiles();  // when the thread never ran its stop sequence
}

// ---- the form's and the monitor's operations ----

void TQZ30LinvarThread::setclassinfo(std::uint8_t cls, std::uint8_t num) {
    std::lock_guard g(m_enginelock);
    m_chclass = cls;
    m_chnum = num > 15 ? 15 : num;
}

int TQZ30LinvarThread::startengine(const QString& datafolder) {
    // Every block a controller sends is acknowledged: without a data folder to store the messages
    // in, it would be told they were taken while they are lost. The engine then stays idle.
    if (!TQZ3xBasic::hasdatafolder(datafolder)) return 5;
    std::lock_guard g(m_enginelock);
    m_datafolder = datafolder;
    m_fahrt.init(datafolder + QStringLiteral("JobHist20.qzw"));
    clearsendqueue();
    (void)m_queuewatch.watch(queuefolder());
    m_queuechanged = true;
    openudpports();
    m_running.store(true, std::memory_order_release);
    if (!std::exchange(m_countedwriter, true)) runningwriters().fetch_add(1, std::memory_order_acq_rel);
    m_wake.wake();
    return 0;
}

void TQZ30LinvarThread::enabletanset(bool on) {
    std::lock_guard g(m_enginelock);
    m_settan = on ? 1 : 0;
}

void TQZ30LinvarThread::enableclockset(bool on) {
    std::lock_guard g(m_enginelock);
    m_setclock = on ? 1 : 0;
    m_wake.wake();
}

void TQZ30LinvarThread::settesttraffic(bool on) {
    std::lock_guard g(m_enginelock);
    m_testtraffic = on ? 1 : 0;
    m_wake.wake();
}

int TQZ30LinvarThread::setupport(int i, const comsettings& entry) {
    if (i < 1 || i > 254) return 5;
    {
        // The serving pass holds the engine lock for up to a second; it picks the entry up when done.
        std::lock_guard p(m_pendinglock);
        if (m_serving.load(std::memory_order_acquire) == i) {
            m_pendingconfig[static_cast<std::size_t>(i)] = entry;
            return 5;
        }
    }
    std::lock_guard g(m_enginelock);
    {
        // Newer than anything still waiting for this link.
        std::lock_guard p(m_pendinglock);
        m_pendingconfig[static_cast<std::size_t>(i)].reset();
    }
    // A new link has its turn in the sweep, a changed one has notices to hand out.
    m_wake.wake();
    return applyconfig(i, entry);
}

int TQZ30LinvarThread::getlinkstate(int i, QString& text) const {
    std::lock_guard g(m_enginelock);
    if (i < 0 || i >= LinkCount || !m_links[static_cast<std::size_t>(i)].link) {
        text.clear();
        return -1;
    }
    const LinkSlot& s = m_links[static_cast<std::size_t>(i)];
    text = s.address + QStringLiteral(" : ") + QString::number(s.port);
    return s.link->connected() ? 1 : 0;
}

QString TQZ30LinvarThread::takelinktext(int i) {
    std::lock_guard g(m_enginelock);
    if (i < 0 || i >= LinkCount) return {};
    return std::exchange(m_links[static_cast<std::size_t>(i)].linktext, QString());
}

std::uint32_t TQZ30LinvarThread::getrate(int i) {
    std::lock_guard g(m_enginelock);
    if (i < 0 || i >= LinkCount) return 0;
    LinkSlot& s = m_links[static_cast<std::size_t>(i)];
    const std::uint32_t now = clock::tickCount();
    const std::uint32_t elapsed = now - s.ratetick;
    // Two calls within one millisecond: the count carries over to the next call.
    if (elapsed == 0) return 0;
    const std::uint64_t rate = std::uint64_t{s.msgcount} * 1000u / elapsed;
    s.msgcount = 0;
    s.ratetick = now;
    return rate > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(rate);
}

void TQZ30LinvarThread::stopengine() {
    // A finished engine has nothing to stop; a request now would never be cleared.
    if (m_stopped.load(std::memory_order_acquire)) return;
    m_stoprequest.store(true, std::memory_order_release);
    m_wake.wake();
}

bool TQZ30LinvarThread::isstopping() const {
    return m_stoprequest.load(std::memory_order_acquire);
}

TQZ30LinvarThread::LinkSnapshot TQZ30LinvarThread::linkinfo(int i) const {
    LinkSnapshot out;
    std::lock_guard g(m_enginelock);
    if (i < 0 || i >= LinkCount) return out;
    const LinkSlot& s = m_links[static_cast<std::size_t>(i)];
    out.exists = s.link != nullptr;
    out.connected = s.link && s.link->connected();
    out.address = s.address;
    out.port = s.port;
    out.keepalive = s.keepalive;
    out.silence = s.silence;
    out.blocked = s.blocked;
    out.clockpending = s.clockpending;
    out.msgcount = s.msgcount;
    out.linktext = s.linktext;
    out.keepalivetime = s.link ? s.link->keepAliveTime() : 0;
    return out;
}

std::array<std::uint8_t, TQZ30LinvarThread::LinkCount> TQZ30LinvarThread::routetable() const {
    std::lock_guard g(m_enginelock);
    return m_route;
}

void TQZ30LinvarThread::setroute(std::uint8_t zone, std::uint8_t link) {
    std::lock_guard g(m_enginelock);
    m_route[zone] = link;
}

std::uint16_t TQZ30LinvarThread::udpport1() const {
    std::lock_guard g(m_enginelock);
    return m_udp1.active() ? m_udp1.localPort() : 0;
}

std::uint16_t TQZ30LinvarThread::udpport2() const {
    std::lock_guard g(m_enginelock);
    return m_udp2.active() ? m_udp2.localPort() : 0;
}

// ---- addresses from the environment ----

LinvarAddresses linvaraddressesfromenvironment(QStringList* problems) {
    LinvarAddresses a;
    auto port = [&](const char* name, std::uint16_t& out) {
        const std::optional<QString> v = rawEnvValue(name);
        if (!v) return;
        bool ok = false;
        const uint n = v->trimmed().toUInt(&ok);
        if (ok && n >= 1 && n <= 65535) out = static_cast<std::uint16_t>(n);
        else if (problems) *problems << QStringLiteral("%1 is no port: %2").arg(QLatin1String(name), *v);
    };
    port("KAVLO_UDP_PORT1", a.udpport1);
    port("KAVLO_UDP_PORT2", a.udpport2);
    if (const std::optional<QString> v = rawEnvValue("KAVLO_UDP_BROADCAST")) {
        const QStringList parts = v->trimmed().split(QLatin1Char('.'));
        bool ok = parts.size() == 4;
        for (const QString& part : parts) {
            bool digit = false;
            const uint n = part.toUInt(&digit);
            ok = ok && digit && n <= 255 && !part.isEmpty() && part.size() <= 3;
        }
        if (ok) a.broadcast = v->trimmed();
        else if (problems) *problems << QStringLiteral("KAVLO_UDP_BROADCAST is no IPv4 address: %1").arg(*v);
    }
    return a;
}

// ---- the cycle ----

void TQZ30LinvarThread::execute() {
    using Steady = std::chrono::steady_clock;
    constexpr auto slot = std::chrono::milliseconds(PassSleepMs);
    std::vector<pollfd> waitset;
    int skipped = 0;
    for (;;) {
        const Steady::time_point begun = Steady::now();
        bool leave = false;
        int quiet = 0;
        try {
            std::lock_guard g(m_enginelock);
            leave = pass(waitset, skipped);
            waitset = m_poller->pollSet();
            // Another thread's change and the queue folder's watch end the wait too: a command goes
            // out in the pass after it came. The queue's watch stays last (pass() looks there).
            if (m_wake.valid()) waitset.push_back(pollfd{m_wake.fd(), POLLIN, 0});
            if (m_queuewatch.fd() >= 0) waitset.push_back(pollfd{m_queuewatch.fd(), POLLIN, 0});
            quiet = quietafterpass();
        } catch (...) {
            // Start the cycle over; links and files keep their state.
            m_sweeppos = 0;
            m_sweepdue = true;
            waitset.clear();
            quiet = 0;
        }
        if (leave || terminated()) break;
        // One wait per pass, outside the lock: for what is left of its 5 ms, and on over the passes
        // known to change nothing. Traffic on a socket ends it early, so a busy link is read as fast
        // as it sends; the next pass handles its answer.
        const Steady::time_point next = std::max(Steady::now(), begun + slot);  // the next 5 ms pass
        const auto left = std::max(Steady::duration::zero(), next + std::chrono::milliseconds(quiet) - Steady::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec limit{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        if (waitset.empty()) {
            (void)::nanosleep(&limit, nullptr);
        } else if (::ppoll(waitset.data(), waitset.size(), &limit, nullptr) <= 0) {
            for (pollfd& p : waitset) p.revents = 0;
        } else {
            for (const pollfd& p : waitset)
                if (p.fd == m_wake.fd() && p.revents != 0) m_wake.drain();
        }
        // The passes of the wait: as many as its 5 ms steps after the next pass was due, never more
        // than were known to change nothing.
        skipped = int(std::clamp<std::int64_t>((Steady::now() - next) / slot, 0, quiet / PassSleepMs));
    }
    std::lock_guard g(m_enginelock);
    stopsequence();
}

bool TQZ30LinvarThread::pass(const std::vector<pollfd>& waited, int skipped) {
    m_passcount.fetch_add(1, std::memory_order_relaxed);
    skipquietpasses(skipped);
    if (!waited.empty() && waited.back().fd >= 0 && waited.back().fd == m_queuewatch.fd() &&
        waited.back().revents != 0 && m_queuewatch.changed())
        m_queuechanged = true;
    // What a block's time limit left in a ring gets its slice before the new blocks.
    for (int i = 1; i <= 254; ++i) takeleftframes(i);
    m_poller->handleWaited(waited);
    if (m_running.load(std::memory_order_relaxed)) {
        if (m_sweepdue) {
            m_sweeppos = (m_sweeppos + 1) & 0xFF;
            if (m_sweeppos != 0 && m_links[static_cast<std::size_t>(m_sweeppos)].link)
                servecontroller(m_sweeppos);
            if (m_sweeppos == 0) {
                m_sweepdue = false;
                m_basic.zeit(true, 1);
            }
        }
        if (!m_sweepdue && m_basic.zeit(false, 1) > SweepGapMs) m_sweepdue = true;
        sendqueuerecord();
        if (m_testtraffic) sendtesttraffic();
    }
    if (m_stoprequest.load(std::memory_order_acquire)) return true;
    if (m_setclock) setclock();
    return false;
}

void TQZ30LinvarThread::skipquietpasses(int n) {
    if (!m_running.load(std::memory_order_relaxed) || !m_sweepdue) return;
    for (; n > 0; --n) {
        const int q = (m_sweeppos + 1) & 0xFF;
        if (q == 0 || m_links[static_cast<std::size_t>(q)].link) return;  // a pass of its own
        m_sweeppos = q;
    }
}

int TQZ30LinvarThread::quietafterpass() {
    // Work that every pass does, or that another thread may add without a word.
    if (!m_wake.valid() || m_testtraffic || (m_setclock && m_clockset) || m_stoprequest.load(std::memory_order_acquire) ||
        !m_poller->quiet() ||
        std::any_of(m_links.begin(), m_links.end(), [](const LinkSlot& s) { return s.framesleft; }))
        return 0;
    std::int64_t quiet = QuietWaitMs;
    // A step due in `ms` from now: the pass before it is the last the wait stands in for.
    const auto dueIn = [&quiet](std::int64_t ms) { quiet = std::min(quiet, ms - PassSleepMs); };
    if (m_running.load(std::memory_order_relaxed)) {
        if (m_sweepdue) {
            // The sweep's next positions without a link; the wrap to 0 ends the sweep.
            std::int64_t empty = 0;
            for (int q = (m_sweeppos + 1) & 0xFF; q != 0 && !m_links[static_cast<std::size_t>(q)].link &&
                                                  empty * PassSleepMs < quiet;
                 q = (q + 1) & 0xFF)
                ++empty;
            quiet = std::min(quiet, empty * PassSleepMs);
        } else {
            dueIn(std::int64_t(SweepGapMs) + 1 - std::int64_t(m_basic.zeit(false, 1)));
        }
        if (!m_queueidle || m_queuechanged || !m_queuewatch.watching()) return 0;
        dueIn(std::int64_t(QueueLookMs) - std::int64_t(std::uint32_t(clock::tickCount() - m_queuelooked)));
    }
    if (m_setclock) {
        // Second 0 of the next minute.
        const DateTimeParts t = decodeDateTime(clock::now());
        dueIn(60'000 - (std::int64_t(t.second) * 1000 + t.msec));
    }
    return int(std::max<std::int64_t>(0, quiet));
}

void TQZ30LinvarThread::stopsequence() {
    m_udp1.close();
    m_udp2.close();
    for (;;) {
        bool any = false;
        for (int i = 1; i <= 254; ++i) {
            net::TcpLink* link = m_links[static_cast<std::size_t>(i)].link.get();
            if (link && link->state() != net::TcpLink::State::Closed) {
                link->disconnect();
                any = true;
            }
        }
        // Hands out the disconnect notices (their log lines); nothing of the closed sockets is read.
        try {
            m_poller->poll(0);
        } catch (...) {
        }
        if (!any) break;
    }
    closefiles();
    m_running.store(false, std::memory_order_release);
    if (std::exchange(m_countedwriter, false)) runningwriters().fetch_sub(1, std::memory_order_acq_rel);
    m_stopped.store(true, std::memory_order_release);
    m_stoprequest.store(false, std::memory_order_release);
}

// ---- links ----

void TQZ30LinvarThread::servecontroller(int i) {
    if (i < 1 || i > 255) return;
    LinkSlot& s = m_links[static_cast<std::size_t>(i)];
    if (!s.link) return;
    {
        std::lock_guard p(m_pendinglock);
        m_serving.store(i, std::memory_order_release);
    }
    struct Done {
        TQZ30LinvarThread* self;
        int i;
        ~Done() { self->endserving(i); }
    } done{this, i};

    net::TcpLink& link = *s.link;
    if (link.connected()) {
        if (s.silence > PingAfter) {
            if (!s.keepalive) sendping(i);
        } else {
            ++s.silence;
        }
        return;
    }
    if (link.state() != net::TcpLink::State::Closed) return;  // an attempt is still under way

    takeleftframes(i, true);
    if (i < 255) wakeup(i);
    m_basic.zeit(true, 2);
    if (s.codec) s.codec->resetin();  // nothing of an earlier connection may start the new stream
    if (std::exchange(s.served, false)) markunreported(i);
    link.connect();
    waitforconnect(link);
    if (link.connected()) {
        s.served = true;
        sendhello(i);
        requestclockset(i);
        s.peer = s.address + QLatin1Char(':') + QString::number(s.port);
        log(QStringLiteral("Connected to CC-Nr. ") + QString::number(i) + QStringLiteral(" - IP = ") + s.peer);
    } else {
        s.linktext = QString::fromStdString(link.lastError()) + QStringLiteral(" - ") +
                     QString::number(m_basic.zeit(false, 2));
    }
}

void TQZ30LinvarThread::markunreported(int i) {
    if (!TQZ3xBasic::hasdatafolder(m_datafolder)) return;
    const int fd = files::openRegular(m_datafolder + QStringLiteral("QZ20Status.qzw"), O_RDWR);
    if (fd < 0) return;
    // One byte each, no record rewritten: CAN scan 2 writes these records meanwhile.
    for (int z = 1; z < 255; ++z) {
        if (m_route[std::size_t(z)] != i) continue;
        const auto a = std::uint16_t(z * 256 + 254);
        const off_t at = off_t(a) * off_t(sizeof(qzstatus));
        std::uint16_t own = 0;
        // Only a record at its own offset is this zone's.
        if (::pread(fd, &own, sizeof own, at) != ssize_t(sizeof own) || own != a) continue;
        const std::uint8_t unreported = 0;
        (void)::pwrite(fd, &unreported, 1, at + off_t(offsetof(qzstatus, written)));
    }
    ::close(fd);
}

void TQZ30LinvarThread::waitforconnect(net::TcpLink& link) {
    // The link ends every attempt within its limit; the bound here only guards against a stuck poll.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * ConnectTimeoutMs);
    while (link.state() == net::TcpLink::State::Connecting && std::chrono::steady_clock::now() < bound)
        m_poller->poll(net::Poller::MaxWaitMs);
    // The connect and ready-to-send notices, so that the hello finds the link unblocked.
    m_poller->poll(0);
}

void TQZ30LinvarThread::endserving(int i) {
    std::optional<comsettings> pending;
    {
        std::lock_guard p(m_pendinglock);
        m_serving.store(0, std::memory_order_release);
        pending = std::exchange(m_pendingconfig[static_cast<std::size_t>(i)], std::nullopt);
    }
    if (pending) applyconfig(i, *pending);
}

int TQZ30LinvarThread::applyconfig(int i, const comsettings& entry) {
    LinkSlot& s = m_links[static_cast<std::size_t>(i)];
    if (entry.adresse == QStringLiteral("none")) {
        if (s.link && s.link->state() != net::TcpLink::State::Closed) s.link->disconnect();
        takeleftframes(i, true);
        s.link.reset();
        s.codec.reset();
        s.framesleft = false;
        // Forgotten with the link, so that the same entry later makes it anew.
        s.address.clear();
        s.port = 0;
        s.keepalive = 0;
        s.silence = 0;
        s.blocked = 0;
        s.linktext.clear();
        return 0;
    }
    const std::uint8_t mode = entry.debug ? 1 : 0;
    if (s.link && s.address == entry.adresse && s.port == entry.port && s.keepalive == mode) return 0;

    try {
        if (!s.codec) s.codec = std::make_unique<TQZ3xCAN>();
        if (!s.link) {
            auto link = std::make_unique<net::TcpLink>();
            if (!m_poller->add(*link)) return 5;
            s.link = std::move(link);
        }
    } catch (const std::bad_alloc&) {
        return 5;
    }
    net::TcpLink& link = *s.link;
    if (link.state() != net::TcpLink::State::Closed) link.disconnect();
    s.address = entry.adresse;
    // An address or port the link cannot use would fail every sweep: it is replaced, and said so
    // once here (a configuration only comes here again when it changes).
    if (!link.setRemoteHost(entry.adresse.toStdString())) {
        link.setRemoteHost(ReplacementHost);
        log(QStringLiteral("CC-Nr. ") + QString::number(i) + QStringLiteral(": address refused, ") +
            QLatin1String(ReplacementHost) + QStringLiteral(" used: ") + shownaddress(entry.adresse));
    }
    link.setRemotePort(entry.port != 0 ? entry.port : DefaultControllerPort);
    if (entry.port == 0)
        log(QStringLiteral("CC-Nr. ") + QString::number(i) + QStringLiteral(": port 0 refused, ") +
            QString::number(DefaultControllerPort) + QStringLiteral(" used"));
    s.port = entry.port;
    link.setNoDelay(true);
    setkeepalive(i, mode);
    link.setConnectTimeout(ConnectTimeoutMs);
    s.blocked = 1;
    return 0;
}

void TQZ30LinvarThread::setkeepalive(int i, std::uint8_t mode) {
    if (i < 0 || i >= LinkCount) return;
    LinkSlot& s = m_links[static_cast<std::size_t>(i)];
    if (!s.link) return;
    if (s.link->state() != net::TcpLink::State::Closed) s.link->disconnect();
    s.link->setKeepAlive(true, mode ? KeepAliveTimeOn : KeepAliveTimeOff, KeepAliveIntervalMs);
    s.keepalive = mode ? 1 : 0;
}

bool TQZ30LinvarThread::openudpports() {
    bool ok = true;
    if (!m_udp1.active()) {
        ok = m_udp1.open(m_udpport1) && ok;
        m_udp1.setAcceptData(true);
        if (m_udp1.active()) m_poller->add(m_udp1);
    }
    if (!m_udp2.active()) {
        ok = m_udp2.open(m_udpport2) && ok;
        m_udp2.setAcceptData(true);
        if (m_udp2.active()) m_poller->add(m_udp2);
    }
    return ok;
}

void TQZ30LinvarThread::fillownmessage(canmsg3x& m, int i, std::uint16_t len, std::uint8_t cmd) const {
    std::memset(&m, 0, OwnMessageClear);
    m.len = len;
    m.prio = 5;
    m.chclass = m_chclass;
    m.chnum = m_chnum;
    m.sender = static_cast<std::uint16_t>(i * 256 + 252);
    m.receiver = static_cast<std::uint16_t>(i * 256);
    m.cmd = cmd;
}

void TQZ30LinvarThread::wakeup(int i) {
    if (i < 0 || i >= LinkCount) return;
    canmsg3x& m = *m_replymsg;
    fillownmessage(m, 0, 29, 164);
    m.flags = 6;
    m.sender = 0x00FC;
    m.receiver = 0xFF00;
    m.extra[0] = 0xFF;
    m.extra[1] = 0xFF;
    m.data[0] = 0x30;
    m.data[1] = 3;
    m.data[2] = m_chnum;
    etherdata& frame = *m_wakeframe;
    m_links[0].codec->cansenddata(m, frame);
    openudpports();
    if (!m_udp2.active()) return;
    const std::span<const std::uint8_t> bytes(frame.buf, static_cast<std::size_t>(frame.wridx));
    const std::uint16_t port = m_wakeupport ? m_wakeupport : m_udp2.localPort();
    m_udp2.sendTo(m_broadcast, port, bytes);
    const net::TcpLink* link = m_links[static_cast<std::size_t>(i)].link.get();
    if (i != 0 && link && !link->remoteHost().empty()) m_udp2.sendTo(link->remoteHost(), port, bytes);
}

// The hello and the ping are one message: 164 with 16, 0, 255.
void TQZ30LinvarThread::sendhellomessage(int i) {
    canmsg3x& m = *m_replymsg;
    fillownmessage(m, i, 29, 164);
    m.data[0] = 16;
    m.data[1] = 0;
    m.data[2] = 255;
    sendmessage(m, i);
}

void TQZ30LinvarThread::sendhello(int i) {
    if (i < 0 || i >= 255) return;
    sendhellomessage(i);
    sendmaxtan(i);
}

void TQZ30LinvarThread::sendping(int i) {
    if (i < 0 || i >= 255 || m_links[static_cast<std::size_t>(i)].keepalive) return;
    sendhellomessage(i);
}

void TQZ30LinvarThread::sendtesttraffic() {
    canmsg3x& m = *m_replymsg;
    for (int i = 1; i <= 254; ++i) {
        if (!m_links[static_cast<std::size_t>(i)].link) continue;
        fillownmessage(m, i, 31, 0);
        m.data[0] = 0xCA;
        m.data[1] = 0xFE;
        m.data[2] = 0xAF;
        m.data[3] = 0xFE;
        m.data[4] = m_testcounter;
        sendmessage(m, i);
    }
    ++m_testcounter;
}

// ---- socket events ----

int TQZ30LinvarThread::linkof(const net::TcpLink* link) const {
    if (!link) return 0;
    for (int i = 1; i <= 254; ++i)
        if (m_links[static_cast<std::size_t>(i)].link.get() == link) return i;
    return 0;
}

void TQZ30LinvarThread::onnetevent(const net::Event& ev) {
    const QString text = QString::fromUtf8(ev.text.data(), static_cast<qsizetype>(ev.text.size()));
    switch (ev.kind) {
        case net::EventKind::DataIn: {
            const int i = linkof(ev.link);
            if (i) tcpdatain(i, ev.data);
            break;
        }
        case net::EventKind::ReadyToSend: {
            const int i = linkof(ev.link);
            if (i) tcpreadytosend(i);
            break;
        }
        case net::EventKind::DatagramIn:
            udpdatain(ev.data, ev.fromAddress);
            break;
        case net::EventKind::Connected:
            if (ev.code != 0)
                log(QStringLiteral("Client connect-error:") + text);
            else
                log(QStringLiteral("Client Connected: ") + text);
            break;
        case net::EventKind::ConnectFailed:
            log(QStringLiteral("Client connect-error:") + text);
            break;
        case net::EventKind::Disconnected: {
            const int i = linkof(ev.link);
            if (!i) break;
            LinkSlot& s = m_links[static_cast<std::size_t>(i)];
            // A frame cut off by the drop must not swallow the first bytes of the next connection;
            // the whole frames before it were acknowledged and are taken first.
            takeleftframes(i, true);
            if (s.codec) s.codec->resetin();
            log(QStringLiteral("Disconnected from CC-Nr. ") + QString::number(i) + QStringLiteral(" - IP = ") +
                s.peer + QStringLiteral("  - ") + QString::number(ev.code) + QLatin1Char(':') + text);
            if (ev.reason == net::DisconnectReason::Error)
                log(QStringLiteral("Client Error: ") + QString::number(ev.code) + QStringLiteral(" : ") +
                    text);
            break;
        }
    }
}

void TQZ30LinvarThread::log(const QString& text) {
    m_basic.logfile(m_logname, text);
}

}  // namespace kavlo
