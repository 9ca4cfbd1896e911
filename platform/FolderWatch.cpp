#include "platform/FolderWatch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavlo {

namespace {

constexpr std::uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kWrites = IN_MODIFY | IN_CLOSE_WRITE;
// Without a prefix every change of the folder counts.
constexpr std::uint32_t kEverything = kNames | kWrites | kSelf;
// With one the folder tells only of its names; each matching file has a watch of its own.
constexpr std::uint32_t kFolderNames = kNames | kSelf;
constexpr std::uint32_t kFile = kWrites | IN_ATTRIB;

}  // namespace

FolderWatch::FolderWatch(QString prefix) : m_prefix(std::move(prefix)) {}

FolderWatch::~FolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FolderWatch::matches(QStringView name) const { return name.startsWith(m_prefix, Qt::CaseInsensitive); }

bool FolderWatch::watch(const QString& folder) {
    if (m_fd < 0) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return false;
    forgetfiles();
    if (m_wd >= 0) ::inotify_rm_watch(m_fd, m_wd);
    m_folder = folder;
    const std::uint32_t mask = m_prefix.isEmpty() ? kEverything : kFolderNames;
    m_wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask | IN_ONLYDIR);
    // The folder's watch first: a file made while the files are listed is told by it.
    if (m_wd >= 0 && !m_prefix.isEmpty()) watchfiles();
    return m_wd >= 0;
}

void FolderWatch::watchfile(const QString& name) {
    const QString path = m_folder.endsWith(QLatin1Char('/')) ? m_folder + name : m_folder + QLatin1Char('/') + name;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kFile);
    if (wd < 0) {
        // Gone again already (its removal comes as an event), or no watch left: then the folder
        // tells of every write, as without a prefix, and the names sort them out.
        if (errno != ENOENT && m_wd >= 0)
            (void)::inotify_add_watch(m_fd, QFile::encodeName(m_folder).constData(), kEverything | IN_ONLYDIR);
        return;
    }
    const auto same = std::find_if(m_files.begin(), m_files.end(), [&](const FileWatch& f) { return f.name == name; });
    if (same == m_files.end())
        m_files.push_back({wd, name});
    else
        same->wd = wd;
}

void FolderWatch::forgetfile(QStringView name) {
    const auto it = std::find_if(m_files.begin(), m_files.end(), [&](const FileWatch& f) { return f.name == name; });
    if (it == m_files.end()) return;
    const int wd = it->wd;
    m_files.erase(it);
    // Another name of the same file keeps its watch.
    if (std::none_of(m_files.begin(), m_files.end(), [&](const FileWatch& f) { return f.wd == wd; }))
        ::inotify_rm_watch(m_fd, wd);
}

void FolderWatch::watchfiles() {
    DIR* dir = ::opendir(QFile::encodeName(m_folder).constData());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (matches(name)) watchfile(name);
    }
    ::closedir(dir);
}

void FolderWatch::forgetfiles() {
    for (const FileWatch& f : m_files) ::inotify_rm_watch(m_fd, f.wd);
    m_files.clear();
}

bool FolderWatch::changed() {
    if (m_fd < 0 || m_wd < 0) return true;
    bool any = false;
    bool lost = false;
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
                lost = true;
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
                    if (matches(s)) {
                        any = true;
                        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) watchfile(s);
                        if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) forgetfile(s);
                    }
                }
            } else if (const int wd = ev.wd; ev.mask & IN_IGNORED) {
                // A watched file removed (told by the folder) or let go here.
                m_files.erase(std::remove_if(m_files.begin(), m_files.end(), [wd](const FileWatch& f) { return f.wd == wd; }),
                              m_files.end());
            } else if (std::any_of(m_files.begin(), m_files.end(), [wd](const FileWatch& f) { return f.wd == wd; })) {
                any = true;  // a matching file written
            }
            at = next;
        }
    }
    if (m_wd < 0) {
        forgetfiles();
    } else if (lost) {
        // Files made while events were lost have no watch yet.
        watchfiles();
    }
    return any || m_wd < 0;
}

}  // namespace kavlo
