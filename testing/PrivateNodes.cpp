/*
 * Mounts a private tmpfs and places device nodes, pipes and sockets in it, so a test can see how a
 * program treats them where it expects a file. The constructor first proves that the process has a
 * mount namespace of its own and then that device nodes can be made; put() works only if both
 * held. makeNode does the creating for the probe and for put(), and errno carries the reason for a
 * failure. still() checks afterwards that the program left the node alone.
 */
#include "testing/PrivateNodes.h"

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace kavlo::testing {

namespace {

QByteArray enc(const QString& p) {
    return QFile::encodeName(p);
}

QByteArray mountNamespace() {
    char buf[128] = {};
    // readlink adds no closing zero, so the length it returns sets the size of the result.
    const ssize_t n = ::readlink("/proc/self/ns/mnt", buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

bool makeNode(const QByteArray& path, NodeKind kind) {
    ::unlink(path.constData());
    switch (kind) {
        case NodeKind::Device:
            // Major 240 is kept for local use: no driver of this machine answers behind the node.
            return ::mknod(path.constData(), S_IFCHR | 0600, makedev(240, 7)) == 0;
        case NodeKind::Pipe: return ::mkfifo(path.constData(), 0644) == 0;
        case NodeKind::Socket: {
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            if (std::size_t(path.size()) >= sizeof addr.sun_path) {
                // No system call has failed here, so errno is set by hand for callers that report
                // it.
                errno = ENAMETOOLONG;
                return false;
            }
            std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);  // the socket's name stays in the folder
            return bound;
        }
    }
    return false;
}

}  // namespace

std::vector<OddNode> oddNodes() {
    std::vector<OddNode> out;
    for (bool link : {false, true}) {
        out.push_back({"device", NodeKind::Device, link});
        out.push_back({"named pipe", NodeKind::Pipe, link});
        out.push_back({"socket", NodeKind::Socket, link});
    }
    return out;
}

QString describe(const OddNode& n) {
    return QString::fromLatin1(n.what) + (n.throughLink ? QStringLiteral(" through a link") : QString());
}

PrivateTmpfs::PrivateTmpfs() {
    // pidns-run and mountns-run name the namespace they were started in.
    const QByteArray outer = qgetenv("KAVLO_OUTER_MOUNT_NS");
    const QByteArray own = mountNamespace();
    // Without the outer name there is no proof of a separate namespace, so that is refused like an
    // equal one. Mounting anyway could change the machine's own mounts.
    if (outer.isEmpty() || own.isEmpty() || outer == own) {
        m_error = QStringLiteral("not in a mount namespace of its own (run through testing/mountns-run as root)");
        m_nonamespace = true;
        return;
    }
    if (::mount("kavlo-test", enc(m_dir.path()).constData(), "tmpfs", MS_NOSUID, "size=512m,mode=0755") != 0) {
        m_error = QStringLiteral("tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Set before the device probe, so the destructor unmounts even when the probe fails and ok()
    // is false.
    m_mounted = true;
    QDir().mkpath(m_dir.path() + QStringLiteral(".nodes"));
    // A user namespace (testing/pidns-run without root) mounts a tmpfs but makes no device nodes.
    const QByteArray probe = enc(m_dir.path() + QStringLiteral(".nodes/probe"));
    if (!makeNode(probe, NodeKind::Device)) {
        m_error = QStringLiteral("no device nodes in this mount namespace (a user namespace; run as root): ") +
                  QString::fromLocal8Bit(std::strerror(errno));
        m_nonamespace = true;
        return;
    }
    ::unlink(probe.constData());
}

PrivateTmpfs::~PrivateTmpfs() {
    // Runs before m_dir is destroyed, so the folder is no longer a mount point when its turn
    // comes. MNT_DETACH lets the unmount work while files in it are still open.
    if (m_mounted) ::umount2(enc(m_dir.path()).constData(), MNT_DETACH);
}

bool PrivateTmpfs::put(const QString& path, const OddNode& n) {
    if (!ok()) {
        errno = EPERM;
        return false;
    }
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    // symlink fails on a name that exists, so the old entry goes first. If it is a link, only the
    // link is removed and not its target.
    QFile::remove(path);
    // Made under a short name (a socket's name has room for 107 bytes), then moved or linked.
    const QByteArray node = enc(m_dir.path() + QStringLiteral(".nodes/") + QString::number(++m_count));
    if (!makeNode(node, n.kind)) return false;
    if (n.throughLink) return ::symlink(node.constData(), enc(path).constData()) == 0;
    // rename cannot cross file systems: a `path` outside this tmpfs fails with EXDEV.
    return ::rename(node.constData(), enc(path).constData()) == 0;
}

bool PrivateTmpfs::still(const QString& path, const OddNode& n) {
    struct stat lst {};
    struct stat st {};
    // lstat looks at the name itself and stat at what it leads to. A link whose node is gone fails
    // in stat and counts as changed.
    if (::lstat(enc(path).constData(), &lst) != 0 || ::stat(enc(path).constData(), &st) != 0) return false;
    if (S_ISLNK(lst.st_mode) != n.throughLink) return false;
    switch (n.kind) {
        // The device number is compared too, so another character device put in its place does not
        // pass.
        case NodeKind::Device: return S_ISCHR(st.st_mode) && st.st_rdev == makedev(240, 7);
        case NodeKind::Pipe: return S_ISFIFO(st.st_mode);
        case NodeKind::Socket: return S_ISSOCK(st.st_mode);
    }
    return false;
}

}  // namespace kavlo::testing
