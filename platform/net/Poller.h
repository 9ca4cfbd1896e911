#pragma once
// Watches links and ports and delivers their events to one handler, on the thread that calls poll().
// No thread of its own: nothing happens between two poll() calls except what the kernel buffers.
//
// Links and ports may be added, removed, disconnected or destroyed from inside the handler; events
// of a socket that was closed or removed meanwhile are not delivered.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/NetEvent.h"

namespace kavlo::net {

class TcpLink;
class UdpPort;

class Poller {
public:
    using Handler = std::function<void(const Event&)>;

    static constexpr int MaxWaitMs = 5;
    // One receive takes at most this much; more waits for the next poll.
    static constexpr std::size_t ReceiveBufferSize = 65536;
    // Datagrams taken from one port in one poll.
    static constexpr int MaxDatagramsPerPoll = 16;

    explicit Poller(Handler handler);
    ~Poller();  // the sockets stay open and are no longer watched
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // A socket is watched by one poller at a time: adding it here takes it from any other.
    // False only when memory ran out.
    bool add(TcpLink& link);
    bool add(UdpPort& port);
    void remove(TcpLink& link);
    void remove(UdpPort& port);

    // Delivers what is pending, waits up to timeoutMs (clamped to 0 .. MaxWaitMs; no wait when
    // something was pending) for socket activity, handles it and ends the connect attempts whose
    // limit has passed. Returns the number of events delivered. An exception from the handler
    // leaves through here with the poller intact.
    int poll(int timeoutMs);

    // What poll() would wait for, for a caller that waits by itself with ::poll outside its own lock
    // and then calls poll(0) or handleWaited(). A descriptor closed meanwhile only ends that wait early.
    std::vector<pollfd> pollSet();
    // poll(0) for a caller that has just waited on the first entries of `waited` (from pollSet(),
    // with their revents): the kernel is not asked again while the watched sockets are still those
    // of the set. Entries after them are the caller's own and are left alone.
    int handleWaited(const std::vector<pollfd>& waited);
    // Nothing for poll(0) or handleWaited() to do until a watched socket stirs: no notice waiting and
    // no connect attempt whose limit can pass.
    bool quiet() const;

private:
    void collect();
    // Handles m_fds after the kernel filled their revents.
    void handleReady();
    struct Entry {
        TcpLink* link = nullptr;
        UdpPort* port = nullptr;
    };
    struct Watched {
        std::size_t entry;
        std::uint32_t session;
    };

    struct Running;
    void emit(const Event& event);
    void deliverAllNotices();
    void deliverNotices(TcpLink& link, std::size_t entry);
    void handleLink(std::size_t entry, std::uint32_t session, short revents);
    void handlePort(std::size_t entry, std::uint32_t session, short revents);
    void endLink(TcpLink& link, EventKind kind, DisconnectReason reason, int code, std::string text);
    void checkDeadlines();
    bool linkAlive(std::size_t entry, std::uint32_t session) const;
    bool portAlive(std::size_t entry, std::uint32_t session) const;
    void compact();

    Handler m_handler;
    std::vector<Entry> m_entries;  // removed sockets leave a blank until the poll ends
    std::vector<pollfd> m_fds;
    std::vector<Watched> m_watched;  // parallel to m_fds
    // What the last pollSet() handed out, and the number of adds and removes at that time.
    std::vector<Watched> m_waitWatched;
    std::uint64_t m_changes = 0;
    std::uint64_t m_waitChanges = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    int m_depth = 0;  // poll() running (an inner call from the handler is refused)
    bool m_blanks = false;
    int m_delivered = 0;
};

}  // namespace kavlo::net
