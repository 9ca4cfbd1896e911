#include "platform/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace kavlo {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(QString prefix) : m_prefix(std::move(prefix)) {}

FolderWatch::~FolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FolderWatch::watch(const QString& folder) {
    if (m_fd < 0) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return false;
    if (m_wd >= 0) ::inotify_rm_watch(m_fd, m_wd);
    m_folder = folder;
    m_wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kMask | IN_ONLYDIR);
    return m_wd >= 0;
}

bool FolderWatch::changed() {
    if (m_fd < 0 || m_wd < 0) return true;
    bool any = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            const ssize_t next = at + ssize_t(sizeof ev) + ssize_t(ev.len);
            if (next > n) break;
            if (ev.mask & IN_Q_OVERFLOW) {
                any = true;
            } else if (ev.wd == m_wd) {
                if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    // The folder is gone or moved: watched again at the next watch().
                    if (!(ev.mask & IN_IGNORED)) ::inotify_rm_watch(m_fd, m_wd);
                    m_wd = -1;
                    any = true;
                } else if (ev.len == 0 || m_prefix.isEmpty()) {
                    any = true;
                } else {
                    const char* name = buf + at + sizeof ev;
                    const QString s = QFile::decodeName(QByteArray(name, qsizetype(::strnlen(name, ev.len))));
                    if (s.startsWith(m_prefix, Qt::CaseInsensitive)) any = true;
                }
            }
            at = next;
        }
    }
    return any || m_wd < 0;
}

}  // namespace kavlo
