/*
 * Serves a backing folder at a mount point through the kernel's FUSE protocol, and can make chosen
 * operations on chosen paths fail or hang. The constructor mounts and starts two threads. One
 * reads requests one at a time and answers each from the backing folder, after asking faultfor()
 * where the operation can be made to fail. The other watches the first and aborts the connection
 * when a request takes too long, so that callers do not hang for ever. The node, file and listing
 * tables belong to the serving thread; faults sit behind a lock and the times the guard reads are
 * atomic.
 */
#include "testing/FuseFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace kavlo::testing {

namespace {

// Reads errno, so call it straight after the failing call and before any cleanup, as the
// constructor does ahead of unmount().
QString why(const char* what) { return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

// The path as openat takes it beside the backing folder's descriptor.
const char* at(const std::string& path) { return path.empty() ? "." : path.c_str(); }

// The root's path is empty, so child("", "a") is "a" and child("a", "b") is "a/b". A leading slash
// would make openat() ignore the backing descriptor and leave the folder. Faults are looked up
// under this same form.
std::string child(const std::string& parent, const char* name) {
    return parent.empty() ? std::string(name) : parent + '/' + name;
}

fuse_attr attrof(const struct stat& st) {
    fuse_attr a{};
    a.ino = st.st_ino;
    a.size = std::uint64_t(st.st_size);
    a.blocks = std::uint64_t(st.st_blocks);
    a.atime = std::uint64_t(st.st_atim.tv_sec);
    a.mtime = std::uint64_t(st.st_mtim.tv_sec);
    a.ctime = std::uint64_t(st.st_ctim.tv_sec);
    a.atimensec = std::uint32_t(st.st_atim.tv_nsec);
    a.mtimensec = std::uint32_t(st.st_mtim.tv_nsec);
    a.ctimensec = std::uint32_t(st.st_ctim.tv_nsec);
    a.mode = st.st_mode;
    a.nlink = std::uint32_t(st.st_nlink);
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.rdev = std::uint32_t(st.st_rdev);
    a.blksize = std::uint32_t(st.st_blksize);
    return a;
}

// Milliseconds of the monotonic clock, so a change of the system time cannot trip the guard. In
// the fields that hold such a time 0 means idle, and in m_busysince -1 means that serving has
// ended.
std::int64_t steadyms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() + 1;  // never 0, which says idle
}

// The minor device number of the mount at `mountpoint` (the last one there), from the mount table.
std::optional<unsigned> mountminor(const QString& mountpoint) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
    // The table lists mount points without a trailing slash, so one is cut off before the
    // comparison.
    const QByteArray target = QFile::encodeName(mountpoint.endsWith(u'/') ? mountpoint.chopped(1) : mountpoint);
    std::optional<unsigned> found;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // In a line such as "36 35 0:52 / /mnt/x rw" field 4 is the mount point and field 2 the
        // device, which gives minor 52. A later line for the same path replaces an earlier one,
        // because the later mount covers it.
        if (f.size() < 5 || f[4] != target) continue;
        const QList<QByteArray> dev = f[2].split(':');
        bool ok = false;
        const unsigned minor = dev.size() == 2 ? dev[1].toUInt(&ok) : 0;
        if (ok) found = minor;
    }
    return found;
}

}  // namespace

bool FuseFolder::supported() {
    QFile filesystems(QStringLiteral("/proc/filesystems"));
    // The tab and the line end around the name keep "fuseblk" and "fusectl" from matching.
    return filesystems.open(QIODevice::ReadOnly) && filesystems.readAll().contains("\tfuse\n");
}

// On failure it leaves the reason in m_error and returns early; the destructor then releases
// whatever was opened so far. The fault given as `failing` is in force before the first request
// can arrive.
FuseFolder::FuseFolder(const QString& backing, const QString& mountpoint, const QString& nodeFolder, int failing)
    : m_mountpoint(mountpoint), m_everything(failing) {
    // Opened before the mount and used for all later access, so these calls reach the real folder
    // and not the served view, even if the mount covers it.
    m_backing = ::open(QFile::encodeName(backing).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_backing < 0) {
        m_error = why("the backing folder");
        return;
    }
    struct stat root {};
    if (::fstat(m_backing, &root) != 0) {
        m_error = why("the backing folder");
        return;
    }
    // The kernel uses the root's number without ever looking it up, so the node must exist before
    // the first request is served.
    m_nodes[FUSE_ROOT_ID] = Node{std::string(), std::uint64_t(root.st_dev), std::uint64_t(root.st_ino)};
    m_byinode[{std::uint64_t(root.st_dev), std::uint64_t(root.st_ino)}] = FUSE_ROOT_ID;

    // A node of the test's own first: the machine's /dev stays untouched where that works.
    m_device = nodeFolder + QStringLiteral("fuse");
    const QByteArray node = QFile::encodeName(m_device);
    ::unlink(node.constData());
    // This fails without the right to make device nodes, and the open fails on a file system
    // mounted without device support. In both cases m_fd stays negative and the machine's own
    // device is tried.
    if (::mknod(node.constData(), S_IFCHR | 0600, makedev(10, 229)) == 0)
        m_fd = ::open(node.constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        m_device = QStringLiteral("/dev/fuse");
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    }
    if (m_fd < 0) {
        m_error = why("no FUSE device");
        return;
    }
    // The kernel expects rootmode in octal; for a folder the type bits alone give 40000. With
    // allow_other, processes of other users may enter the mount as well.
    const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=" +
                               QByteArray::number(root.st_mode & S_IFMT, 8) + ",user_id=" +
                               QByteArray::number(::geteuid()) + ",group_id=" + QByteArray::number(::getegid()) +
                               ",allow_other";
    // The mount returns before the kernel's first request is answered. That request waits in the
    // device until the serving thread below reads it.
    if (::mount("kavlo-fuse", QFile::encodeName(mountpoint).constData(), "fuse", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = why("mount");
        return;
    }
    m_mounted = true;
    // The connection's number is the mount's device number; its control files are the guard's.
    const QString control = nodeFolder + QStringLiteral("fusectl");
    ::mkdir(QFile::encodeName(control).constData(), 0700);
    // With minor 52 the abort file is fusectl/52/abort. If the number is not found or the control
    // mount fails, the path stays empty and abortconnection() does nothing.
    if (const std::optional<unsigned> minor = mountminor(mountpoint);
        minor && ::mount("fusectl", QFile::encodeName(control).constData(), "fusectl", MS_NOSUID | MS_NODEV, nullptr) == 0) {
        m_control = QFile::encodeName(control);
        m_abortfile = m_control + '/' + QByteArray::number(*minor) + "/abort";
    }
    // Nobody reads this counter, so a single write keeps it readable and ends the poll in serve()
    // even if it comes before the poll starts.
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0) {
        m_error = why("eventfd");
        unmount();
        return;
    }
    // However serve() ends, -1 tells the guard that nobody answers any more, and the notification
    // spares it the rest of its waiting second.
    m_thread = std::thread([this] {
        serve();
        m_busysince = -1;
        m_guardwake.notify_all();
    });
    m_guard = std::thread([this] { guard(); });
}

// The files are closed after unmount() has joined the serving thread, which is why m_files needs
// no lock here.
FuseFolder::~FuseFolder() {
    unmount();
    for (const auto& [fh, fd] : m_files) ::close(fd);
    if (m_backing >= 0) ::close(m_backing);
}

// Can be called again, since each step checks and then resets what it releases. The guard is
// joined first: otherwise it would take the normal end of the serving thread for a failure and
// abort the connection.
void FuseFolder::unmount() {
    if (m_guard.joinable()) {
        {
            // Set under the lock so that the guard cannot miss the notification between testing
            // the flag and starting to wait.
            const std::lock_guard<std::mutex> lock(m_guardlock);
            m_stopping = true;
        }
        m_guardwake.notify_all();
        m_guard.join();
    }
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    // Closing the device aborts the connection: whoever still waits on the mount gets an error.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_stop >= 0) ::close(m_stop);
    m_stop = -1;
    // The mount is detached at once even while processes still use it; a plain unmount would fail
    // as busy.
    if (m_mounted) ::umount2(QFile::encodeName(m_mountpoint).constData(), MNT_DETACH);
    m_mounted = false;
    if (!m_control.isEmpty()) ::umount2(m_control.constData(), MNT_DETACH);
    m_control.clear();
    m_abortfile.clear();
}

// Looks once a second, or sooner when notified, and stops after one abort. With a limit of 5000 ms
// and a request begun at 1000, a look at 6000 does nothing and one at 7000 aborts.
void FuseFolder::guard() {
    std::unique_lock<std::mutex> lock(m_guardlock);
    while (!m_stopping) {
        m_guardwake.wait_for(lock, std::chrono::seconds(1));
        if (m_stopping) return;
        const std::int64_t busy = m_busysince.load(), held = m_heldsince.load();
        const auto late = [&](std::int64_t since) { return since > 0 && steadyms() - since > m_guardms.load(); };
        // Three reasons to abort: serving has ended, one request is stuck in a backing call, or a
        // request was held on purpose for too long.
        if (busy < 0 || late(busy) || late(held)) {
            abortconnection();
            return;
        }
    }
}

void FuseFolder::abortconnection() {
    if (m_abortfile.isEmpty()) return;
    const int fd = ::open(m_abortfile.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Said before the write: the abort wakes the waiting reader, which may ask at once.
    m_aborted = true;
    if (::write(fd, "1", 1) != 1) m_aborted = false;
    ::close(fd);
}

void FuseFolder::fail(const QString& path, unsigned ops, int err) {
    const std::lock_guard<std::mutex> lock(m_faultlock);
    // Operations add up for a path, but the error is replaced: Read with EIO followed by Write
    // with ENOSPC makes both fail with ENOSPC. The path is relative to the backing folder, and the
    // root is the empty text.
    auto& f = m_faults[QFile::encodeName(path).toStdString()];
    f.first |= ops;
    f.second = err;
}

void FuseFolder::failEverything(int err) {
    const std::lock_guard<std::mutex> lock(m_faultlock);
    m_everything = err;
}

// Later requests succeed again. Requests already held get no answer from this, and the time of the
// first one stays noted for the guard.
void FuseFolder::heal() {
    const std::lock_guard<std::mutex> lock(m_faultlock);
    m_faults.clear();
    m_everything = 0;
}

// Returns 0 to go on, an errno value, or Held, which reply() turns into silence. A general fault
// comes before those set for single paths. Path faults match exactly, so one on "a" does not touch
// "a/b".
int FuseFolder::faultfor(const std::string& path, unsigned op) {
    const std::lock_guard<std::mutex> lock(m_faultlock);
    if (m_everything) {
        ++m_failed;
        return m_everything;
    }
    const auto it = m_faults.find(path);
    if (it == m_faults.end() || !(it->second.first & op)) return 0;
    if (it->second.second == Held) {
        std::int64_t none = 0;
        // The time is stored only while none is noted, so the guard measures from the first held
        // request and later ones cannot put it off.
        m_heldsince.compare_exchange_strong(none, steadyms());
    } else {
        ++m_failed;
    }
    return it->second.second;
}

std::uint64_t FuseFolder::nodefor(const std::string& path, std::uint64_t dev, std::uint64_t ino) {
    // One node per backing inode: a file renamed over another is a new node, as on a disk.
    auto [it, added] = m_byinode.try_emplace({dev, ino}, m_nextnode);
    if (added) ++m_nextnode;
    // The path is renewed at each look. If "a" is node 2 and is renamed to "b", the lookup of "b"
    // finds the same inode, keeps node 2 and stores "b" as its path.
    m_nodes[it->second] = Node{path, dev, ino};
    return it->second;
}

// Takes over the descriptor, which is closed on release or in the destructor. Folder listings draw
// from the same counter, so a file and a listing never share a handle.
fuse_open_out FuseFolder::opened(int fd) {
    fuse_open_out out{};
    out.fh = m_nextfh++;
    // No page cache: every read of an open file reaches the share, and can fail there.
    out.open_flags = FOPEN_DIRECT_IO;
    m_files[out.fh] = fd;
    return out;
}

void FuseFolder::serve() {
    // One read returns one whole request, and the kernel refuses a buffer too small for the
    // largest write. The limit of 128 KiB given in the FUSE_INIT answer plus its headers fits well
    // into this 1 MiB.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping goes before waiting requests, so a busy mount cannot delay unmount().
        if (fds[1].revents) return;
        // The device reports an error once the connection has been aborted or unmounted; no more
        // requests can come.
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0) {
            // ENOENT: a request interrupted before it was read; ENODEV: unmounted.
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
            return;
        }
        if (std::size_t(n) < sizeof(fuse_in_header)) continue;
        m_busysince = steadyms();
        answer(buffer.data(), std::size_t(n));
        m_busysince = 0;
    }
}

// The first switch handles requests that need no known node, the second those that do. Requests
// that expect an answer get a single one, unless they are held.
void FuseFolder::answer(const char* request, std::size_t size) {
    fuse_in_header in{};
    std::memcpy(&in, request, sizeof in);
    const char* arg = request + sizeof in;
    const std::size_t argsize = size - sizeof in;
    const auto reply = [&](int err, const void* data = nullptr, std::size_t length = 0) {
        if (err == Held) return;
        fuse_out_header out{};
        out.unique = in.unique;
        out.error = -err;
        // An error goes out as the bare header. The kernel rejects an answer whose len differs
        // from the bytes written, so with a 16-byte header 100 bytes of data give 116 and an error
        // gives 16.
        if (err) length = 0;
        out.len = std::uint32_t(sizeof out + length);
        iovec iov[2] = {{&out, sizeof out}, {const_cast<void*>(data), length}};
        (void)!::writev(m_fd, iov, length ? 2 : 1);
    };
    // The request's argument, as far as the kernel sent it (older kernels send shorter ones).
    const auto take = [&](auto& v) { std::memcpy(&v, arg, std::min(argsize, sizeof v)); };
    // The answer naming the node of `p`: nothing cached, every look reaches this folder.
    const auto entryof = [&](const std::string& p, const struct stat& st) {
        fuse_entry_out out{};
        out.nodeid = nodefor(p, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino));
        out.attr = attrof(st);
        return out;
    };
    // An unknown node gets the same empty path as the root, so the path must not be used for
    // access before the ESTALE check below.
    const auto node = m_nodes.find(in.nodeid);
    const std::string path = node != m_nodes.end() ? node->second.path : std::string();
    // Links are reported as links and not followed; the kernel reads their target itself through
    // FUSE_READLINK.
    const auto statof = [&](const std::string& p, struct stat& st) {
        return ::fstatat(m_backing, at(p), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    };

    switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            take(init);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init.max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            // The kernel splits larger writes, so 300 KiB arrive as at least three requests, and a
            // fault can strike between them.
            out.max_write = 128 * 1024;
            out.time_gran = 1;
            return reply(0, &out, sizeof out);
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: return;  // no answer is awaited
        case FUSE_DESTROY: return reply(0);
    }
    if (node == m_nodes.end()) return reply(ESTALE);

    switch (in.opcode) {
        case FUSE_LOOKUP: {
            const std::string p = child(path, arg);
            // The fault is asked for before the backing folder, so a path that does not exist can
            // fail with the chosen error too.
            if (const int err = faultfor(p, Lookup)) return reply(err);
            struct stat st {};
            if (const int err = statof(p, st)) return reply(err);
            const fuse_entry_out out = entryof(p, st);
            return reply(0, &out, sizeof out);
        }
        case FUSE_GETATTR: {
            if (const int err = faultfor(path, Getattr)) return reply(err);
            struct stat st {};
            if (const int err = statof(path, st)) return reply(err);
            fuse_attr_out out{};
            out.attr = attrof(st);
            return reply(0, &out, sizeof out);
        }
        case FUSE_ACCESS: {
            if (const int err = faultfor(path, Getattr)) return reply(err);
            fuse_access_in a{};
            take(a);
            return reply(::faccessat(m_backing, at(path), int(a.mask), 0) == 0 ? 0 : errno);
        }
        case FUSE_READLINK: {
            if (const int err = faultfor(path, Read)) return reply(err);
            char target[4096];
            const ssize_t n = ::readlinkat(m_backing, at(path), target, sizeof target);
            return n < 0 ? reply(errno) : reply(0, target, std::size_t(n));
        }
        case FUSE_OPEN: {
            fuse_open_in o{};
            take(o);
            if (const int err = faultfor(path, Open)) return reply(err);
            // Truncation is not passed on: that feature is not claimed in FUSE_INIT, so the kernel
            // sends it as a separate FUSE_SETATTR. O_NONBLOCK keeps a named pipe from blocking the
            // one serving thread.
            const int fd = ::openat(m_backing, at(path), int(o.flags & (O_ACCMODE | O_APPEND)) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) return reply(errno);
            const fuse_open_out out = opened(fd);
            return reply(0, &out, sizeof out);
        }
        case FUSE_CREATE: {
            fuse_create_in c{};
            take(c);
            // The name follows the fixed structure, ending in a zero byte. Creating a file counts
            // as Write for faults, not as Open.
            const std::string p = child(path, arg + sizeof c);
            if (const int err = faultfor(p, Write)) return reply(err);
            const int fd = ::openat(m_backing, p.c_str(), int(c.flags & (O_ACCMODE | O_APPEND | O_EXCL | O_TRUNC)) |
                                                              O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                                    c.mode & ~c.umask);
            if (fd < 0) return reply(errno);
            struct stat st {};
            ::fstat(fd, &st);
            // The kernel expects the entry and the open answer back to back. Both sizes are
            // multiples of 8, so the compiler puts no padding between them.
            struct {
                fuse_entry_out entry;
                fuse_open_out open;
            } out{};
            out.entry = entryof(p, st);
            out.open = opened(fd);
            return reply(0, &out, sizeof out);
        }
        case FUSE_WRITE: {
            fuse_write_in w{};
            take(w);
            if (const int err = faultfor(path, Write)) return reply(err);
            const auto f = m_files.find(w.fh);
            if (f == m_files.end()) return reply(EBADF);
            // Never takes more than the bytes that really arrived, whatever size the request
            // names. A short write is reported with its true count.
            const ssize_t n = ::pwrite(f->second, arg + sizeof w, std::min<std::size_t>(w.size, argsize - sizeof w),
                                       off_t(w.offset));
            if (n < 0) return reply(errno);
            fuse_write_out out{};
            out.size = std::uint32_t(n);
            return reply(0, &out, sizeof out);
        }
        case FUSE_SETATTR: {
            fuse_setattr_in a{};
            take(a);
            if (const int err = faultfor(path, Write)) return reply(err);
            if (a.valid & FATTR_SIZE) {
                const int fd = ::openat(m_backing, at(path), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0) return reply(errno);
                const bool cut = ::ftruncate(fd, off_t(a.size)) == 0;
                // Saved before the close, which may overwrite errno.
                const int err = errno;
                ::close(fd);
                if (!cut) return reply(err);
            }
            if (a.valid & FATTR_MODE) ::fchmodat(m_backing, at(path), a.mode & 07777, 0);
            if (a.valid & (FATTR_ATIME | FATTR_MTIME)) {
                timespec times[2] = {{time_t(a.atime), long(a.atimensec)}, {time_t(a.mtime), long(a.mtimensec)}};
                // Starts from the given times, then marks those to be left alone, then those to be
                // set to the present. With FATTR_MTIME and FATTR_MTIME_NOW alone, the access time
                // is omitted and the modification time becomes now.
                if (!(a.valid & FATTR_ATIME)) times[0].tv_nsec = UTIME_OMIT;
                if (!(a.valid & FATTR_MTIME)) times[1].tv_nsec = UTIME_OMIT;
                if (a.valid & FATTR_ATIME_NOW) times[0].tv_nsec = UTIME_NOW;
                if (a.valid & FATTR_MTIME_NOW) times[1].tv_nsec = UTIME_NOW;
                ::utimensat(m_backing, at(path), times, AT_SYMLINK_NOFOLLOW);
            }
            struct stat st {};
            if (const int err = statof(path, st)) return reply(err);
            fuse_attr_out out{};
            out.attr = attrof(st);
            return reply(0, &out, sizeof out);
        }
        case FUSE_MKDIR: {
            fuse_mkdir_in m{};
            take(m);
            const std::string p = child(path, arg + sizeof m);
            if (const int err = faultfor(p, Write)) return reply(err);
            if (::mkdirat(m_backing, p.c_str(), m.mode & ~m.umask) != 0) return reply(errno);
            struct stat st {};
            if (const int err = statof(p, st)) return reply(err);
            const fuse_entry_out out = entryof(p, st);
            return reply(0, &out, sizeof out);
        }
        case FUSE_UNLINK:
        case FUSE_RMDIR:
            if (const int err = faultfor(child(path, arg), Write)) return reply(err);
            return reply(::unlinkat(m_backing, child(path, arg).c_str(), in.opcode == FUSE_RMDIR ? AT_REMOVEDIR : 0) == 0
                             ? 0
                             : errno);
        case FUSE_RENAME:
        case FUSE_RENAME2: {
            std::uint64_t newdir = 0;
            // The new parent is the first field of both request forms, so it can be read before
            // they are told apart. The names start after 8 bytes in the older form and after 16 in
            // the newer.
            std::memcpy(&newdir, arg, sizeof newdir);
            const std::size_t skip = in.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
            if (in.opcode == FUSE_RENAME2) {
                fuse_rename2_in r{};
                std::memcpy(&r, arg, sizeof r);
                // Flags ask for an exchange or for no overwriting, which the plain renameat()
                // below would not honour.
                if (r.flags) return reply(EINVAL);
            }
            const char* from = arg + skip;
            // Both names lie one after the other, as "old", zero, "new", zero. Only the old one is
            // checked for a fault.
            const char* to = from + std::strlen(from) + 1;
            if (const int err = faultfor(child(path, from), Write)) return reply(err);
            const auto target = m_nodes.find(newdir);
            if (target == m_nodes.end()) return reply(ESTALE);
            // The node table is not changed here; the next lookup of the new name stores its path
            // through nodefor().
            return reply(::renameat(m_backing, child(path, from).c_str(), m_backing,
                                    child(target->second.path, to).c_str()) == 0
                             ? 0
                             : errno);
        }
        case FUSE_FSYNC: {
            fuse_fsync_in f{};
            take(f);
            const auto file = m_files.find(f.fh);
            return reply(file != m_files.end() && ::fsync(file->second) != 0 ? errno : 0);
        }
        case FUSE_READ: {
            fuse_read_in r{};
            take(r);
            if (const int err = faultfor(path, Read)) return reply(err);
            const auto f = m_files.find(r.fh);
            if (f == m_files.end()) return reply(EBADF);
            // At the end of the file pread() returns 0 and the answer is a bare header, which the
            // reader sees as the end.
            std::vector<char> data(std::min<std::size_t>(r.size, 1 << 20));
            const ssize_t n = ::pread(f->second, data.data(), data.size(), off_t(r.offset));
            return n < 0 ? reply(errno) : reply(0, data.data(), std::size_t(n));
        }
        case FUSE_RELEASE: {
            fuse_release_in r{};
            take(r);
            if (const auto f = m_files.find(r.fh); f != m_files.end()) {
                ::close(f->second);
                m_files.erase(f);
            }
            return reply(0);
        }
        // Sent when a descriptor is closed. Writes have already gone to the backing file by then,
        // so nothing is left to do.
        case FUSE_FLUSH: return reply(0);
        case FUSE_OPENDIR: {
            if (const int err = faultfor(path, Open)) return reply(err);
            const int fd = ::openat(m_backing, at(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return reply(errno);
            // On success the stream owns the descriptor and closedir() closes it; on failure it
            // must be closed by hand.
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                const int err = errno;
                ::close(fd);
                return reply(err);
            }
            // The whole folder is read once, so an offset keeps pointing at the same entry even if
            // files come or go between two FUSE_READDIR requests.
            auto list = std::make_unique<Listing>();
            while (const dirent* e = ::readdir(dir)) {
                list->names.emplace_back(e->d_name);
                list->inos.push_back(e->d_ino);
                list->types.push_back(e->d_type);
            }
            ::closedir(dir);
            fuse_open_out out{};
            out.fh = m_nextfh++;
            m_lists[out.fh] = std::move(list);
            return reply(0, &out, sizeof out);
        }
        case FUSE_READDIR: {
            fuse_read_in r{};
            take(r);
            if (const int err = faultfor(path, List)) return reply(err);
            const auto l = m_lists.find(r.fh);
            if (l == m_lists.end()) return reply(EBADF);
            std::vector<char> out;
            // The offset of an entry is the index of the next one.
            for (std::size_t i = std::size_t(r.offset); i < l->second->names.size(); ++i) {
                const std::string& name = l->second->names[i];
                // Entries are padded to 8 bytes: a name of 5 characters takes 24 + 5 = 29, rounded
                // up to 32. The length stored in the entry stays 5.
                const std::size_t length = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
                // An entry that does not fit starts the next answer. With 4096 bytes and entries
                // of 32, the first answer carries 128 and the kernel asks again from offset 128.
                if (out.size() + length > r.size) break;
                std::vector<char> entry(length, 0);
                fuse_dirent d{};
                d.ino = l->second->inos[i];
                d.off = i + 1;
                d.namelen = std::uint32_t(name.size());
                d.type = l->second->types[i];
                std::memcpy(entry.data(), &d, FUSE_NAME_OFFSET);
                std::memcpy(entry.data() + FUSE_NAME_OFFSET, name.data(), name.size());
                out.insert(out.end(), entry.begin(), entry.end());
            }
            // An empty answer tells the kernel that the folder has been read to its end.
            return reply(0, out.data(), out.size());
        }
        case FUSE_RELEASEDIR: {
            fuse_release_in r{};
            take(r);
            m_lists.erase(r.fh);
            return reply(0);
        }
        case FUSE_STATFS: {
            if (const int err = faultfor(path, Getattr)) return reply(err);
            struct statvfs s {};
            if (::fstatvfs(m_backing, &s) != 0) return reply(errno);
            fuse_statfs_out out{};
            out.st.blocks = s.f_blocks;
            out.st.bfree = s.f_bfree;
            out.st.bavail = s.f_bavail;
            out.st.files = s.f_files;
            out.st.ffree = s.f_ffree;
            out.st.bsize = std::uint32_t(s.f_bsize);
            out.st.namelen = std::uint32_t(s.f_namemax);
            out.st.frsize = std::uint32_t(s.f_frsize);
            return reply(0, &out, sizeof out);
        }
        case FUSE_MKNOD:
        case FUSE_LINK:
        case FUSE_SYMLINK:
        case FUSE_TMPFILE: return reply(EPERM);  // no data folder holds such things
        default: return reply(ENOSYS);  // the kernel then does without (statx, xattrs, locks)
    }
}

}  // namespace kavlo::testing
