#include "platform/WindowPresence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kavlo {

namespace {

constexpr qsizetype kMaxHexName = 200;

// A process's own registrations: one locked descriptor per caption, shared by all its owners.
// flock belongs to the open file, so a second open of ours would conflict with our own lock; the
// table lets several owners in this process share one lock and answers `exists` for them at once.
struct Holder {
    int fd = -1;
    int owners = 0;
};
struct Table {
    std::mutex mutex;
    QHash<QByteArray, Holder> byName;
};
Table& table() {
    static Table* t = new Table;  // never destroyed: owners may outlive static destruction
    return *t;
}

QByteArray nameFor(const QString& caption) {
    if (caption.isEmpty()) return {};
    const QByteArray utf8 = caption.toUtf8();
    if (utf8.size() * 2 <= kMaxHexName) return utf8.toHex();
    return "h" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
}

bool isOurFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The registry folder with a closing "/"; with `create` both levels are made and checked. Without
// it only the shared /tmp fallback is checked, so nobody else's folder can fake our windows.
QByteArray folder(bool create) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    QByteArray base;
    const bool inTmp = !(runtime && runtime[0] == '/');
    if (!inTmp) {
        base = runtime;
        while (base.size() > 1 && base.endsWith('/')) base.chop(1);
        base += "/kavlo";
    } else {
        base = "/tmp/kavlo-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
    }
    const QByteArray windows = base + "/windows";
    if (create) {
        if (!detail::ensurePrivateFolder(base) || !detail::ensurePrivateFolder(windows)) return {};
    } else if (inTmp && (!isOurFolder(base) || !isOurFolder(windows))) {
        return {};
    }
    return windows + '/';
}

int lockFile(int fd, int operation) {
    int rc;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// Takes the caption for this process; the caller holds the table's mutex.
bool acquire(Table& t, const QByteArray& name) {
    if (name.isEmpty()) return false;
    auto it = t.byName.find(name);
    if (it != t.byName.end()) {
        ++it->owners;
        return true;
    }
    const QByteArray dir = folder(true);
    if (dir.isEmpty()) return false;
    const QByteArray path = dir + name;
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // Someone calling `exists` holds a shared lock for a moment; only a lock that stays is an owner.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
            t.byName.insert(name, Holder{fd, 1});
            return true;
        }
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
    return false;
}

void letGo(Table& t, const QByteArray& name) {
    auto it = t.byName.find(name);
    if (it == t.byName.end()) return;
    if (--it->owners > 0) return;
    ::close(it->fd);  // drops the lock
    t.byName.erase(it);
}

}  // namespace

namespace detail {

bool ensurePrivateFolder(const QByteArray& path) {
    if (path.isEmpty()) return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Ours, so nobody else can swap it for something else between the check and the chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
    return true;
}

}  // namespace detail

WindowPresence::WindowPresence(const QString& caption) : m_caption(caption) {
    Table& t = table();
    const std::lock_guard lock(t.mutex);
    m_owned = acquire(t, nameFor(caption));
}

WindowPresence::~WindowPresence() {
    release();
}

WindowPresence::WindowPresence(WindowPresence&& other) noexcept
    : m_caption(std::move(other.m_caption)), m_owned(other.m_owned) {
    other.m_caption.clear();
    other.m_owned = false;
}

WindowPresence& WindowPresence::operator=(WindowPresence&& other) noexcept {
    if (this != &other) {
        release();
        m_caption = std::move(other.m_caption);
        m_owned = other.m_owned;
        other.m_caption.clear();
        other.m_owned = false;
    }
    return *this;
}

bool WindowPresence::setCaption(const QString& caption) {
    if (m_owned && caption == m_caption) return true;
    Table& t = table();
    const std::lock_guard lock(t.mutex);
    const bool nowOwned = acquire(t, nameFor(caption));
    if (m_owned) letGo(t, nameFor(m_caption));
    m_caption = caption;
    m_owned = nowOwned;
    return m_owned;
}

void WindowPresence::release() {
    if (m_owned) {
        Table& t = table();
        const std::lock_guard lock(t.mutex);
        letGo(t, nameFor(m_caption));
        m_owned = false;
    }
    m_caption.clear();
}

bool WindowPresence::exists(const QString& caption) {
    const QByteArray name = nameFor(caption);
    if (name.isEmpty()) return false;
    {
        Table& t = table();
        const std::lock_guard lock(t.mutex);
        if (t.byName.contains(name)) return true;
    }
    const QByteArray dir = folder(false);
    if (dir.isEmpty()) return false;
    const int fd = ::open((dir + name).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = lockFile(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // drops our shared lock, if we got it
    return held;
}

QString WindowPresence::registryFolder() {
    return QFile::decodeName(folder(true));
}

QString WindowPresence::fileNameFor(const QString& caption) {
    return QString::fromLatin1(nameFor(caption));
}

}  // namespace kavlo
