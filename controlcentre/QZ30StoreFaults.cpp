/*
 * Keeps a failing flag, a path and a reason for each kind of data file, and writes a log line only
 * when the flag flips. failed() sets the flag; written() tests it without the lock and calls
 * recovered() to clear it. The mutex guards the path and reason, and is released before the log is
 * written.
 */
#include "controlcentre/QZ30StoreFaults.h"

#include "package/QZ3xBasic.h"
#include "platform/RegularFile.h"

namespace kavlo {

namespace {

struct KindWords {
    const char* log;   // the log it goes to
    const char* what;  // the file, in the log line
};
// Indexed by Kind, so rows follow the enum's order; a kind added without a row still compiles and
// leaves null pointers.
constexpr KindWords kWords[StoreFaults::KindCount] = {
    {"LinvarLog", "CAN3-File Error: received messages are not stored"},
    {"Kavlo3x-Log", "Event file cannot be written: events are not stored"},
    {"Kavlo3x-Log", "Transport history cannot be written: transports are not stored"},
};
constexpr const char* kAgain[StoreFaults::KindCount] = {
    "CAN3 file written again",
    "Event file written again",
    "Transport history written again",
};

void logline(StoreFaults::Kind kind, const QString& text) {
    TQZ3xBasic().logfile(QLatin1String(kWords[kind].log), text);
}

}  // namespace

StoreFaults& StoreFaults::instance() {
    static StoreFaults faults;
    return faults;
}

QString StoreFaults::reason(int err) {
    if (err == 0) return QStringLiteral("the write did not complete");
    return files::failureReason(err);
}

void StoreFaults::failed(Kind kind, const QString& path, int err) {
    const QString why = reason(err);
    std::unique_lock lock(m_mutex);
    Fault& f = m_faults[kind];
    // Read under the lock, so of two threads failing together just one sees true. After three
    // failures in a row the log has one line, while failing() gives the third's path and reason.
    const bool first = !m_failing[kind].load(std::memory_order_relaxed);
    f.path = path;
    f.why = why;
    m_failing[kind].store(true, std::memory_order_relaxed);
    lock.unlock();
    // Once per episode: a disk that takes nothing must not fill the log with a line per message.
    if (first) logline(kind, QLatin1String(kWords[kind].what) + QStringLiteral(" - ") + path + QStringLiteral(": ") + why);
}

void StoreFaults::recovered(Kind kind) {
    std::unique_lock lock(m_mutex);
    // written() tested the flag without the lock, so another thread may have cleared it since.
    if (!m_failing[kind].load(std::memory_order_relaxed)) return;
    m_failing[kind].store(false, std::memory_order_relaxed);
    // Copied before the reset below empties it, for the log line.
    const QString path = m_faults[kind].path;
    m_faults[kind] = Fault{};
    lock.unlock();
    logline(kind, QLatin1String(kAgain[kind]) + QStringLiteral(" - ") + path);
}

QStringList StoreFaults::failing() const {
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (int k = 0; k < KindCount; ++k) {
        if (m_failing[std::size_t(k)].load(std::memory_order_relaxed))
            out << m_faults[std::size_t(k)].path + QStringLiteral(" (") + m_faults[std::size_t(k)].why + QLatin1Char(')');
    }
    return out;
}

}  // namespace kavlo
