/*
 * Makes writes to chosen folders fail for real, with chmod, mount and a filled tmpfs, and takes
 * the modes and mounts back when the object goes. The FolderFault constructor first makes the
 * spared folders, then applies the fault, and for mounts finally lays a writable tmpfs over each
 * spared folder. A failed step sets the error text and returns early; the destructor then undoes
 * the modes and mounts recorded so far. WithoutDacOverride complements the chmod fault, since root
 * otherwise passes permission bits.
 */
#include "testing/WriteFaults.h"

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>

namespace kavlo::testing {

namespace {

QByteArray enc(const QString& p) {
    return QFile::encodeName(p);
}

// Reads errno, so call it right after the failed call, before anything else can change it.
QString why(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// pidns-run and mountns-run name the namespace they were started in.
bool ownMountNamespace() {
    // An unset variable counts as "not our own", so no mount is tried unless the wrapper ran.
    const QByteArray outer = qgetenv("KAVLO_OUTER_MOUNT_NS");
    char buf[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/mnt", buf, sizeof buf - 1);
    return !outer.isEmpty() && n > 0 && outer != QByteArray(buf, int(n));
}

// The capability numbers are 1 and 2, so the mask is 2 | 4 = 6; both lie below 32 and thus in
// data[0].
constexpr unsigned kDacCaps = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 splits the sets over two 32-bit structs, hence the array of two; pid 0 means the
// calling thread.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &head, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &head, data) == 0;
}

}  // namespace

std::vector<WriteFaultCase> writeFaults() {
    return {
        {"no write permission", WriteFault::NoPermission, EACCES},
        {"a read-only mount", WriteFault::ReadOnlyMount, EROFS},
        {"a full disk", WriteFault::FullDisk, ENOSPC},
        {"a folder in the file's place", WriteFault::NotRegularFile, EINVAL},
    };
}

FolderFault::FolderFault(WriteFault fault, const QStringList& folders, const QStringList& spared,
                         const QStringList& targets) {
    if ((fault == WriteFault::ReadOnlyMount || fault == WriteFault::FullDisk) && !ownMountNamespace()) {
        m_error = QStringLiteral("not in a mount namespace of its own (run through testing/mountns-run as root)");
        m_nonamespace = true;
        return;
    }
    // Made before the fault, which would refuse them afterwards; they are also the mount points
    // needed at the end.
    for (const QString& s : spared) {
        if (!QDir().mkpath(s)) {
            m_error = QStringLiteral("cannot make ") + s;
            return;
        }
    }
    switch (fault) {
        case WriteFault::NoPermission:
            for (const QString& f : folders) {
                // Read and search stay, but entries can no longer be created, renamed or removed
                // in the folder.
                if (::chmod(enc(f).constData(), 0555) != 0) {
                    m_error = why("chmod");
                    return;
                }
                m_modes << f;
            }
            return;
        case WriteFault::NotRegularFile:
            for (const QString& t : targets) {
                // mkpath fails where a file stands, so the file goes first; a missing one does no
                // harm.
                QFile::remove(t);
                if (!QDir().mkpath(t)) {
                    m_error = QStringLiteral("cannot make the folder ") + t;
                    return;
                }
            }
            return;
        case WriteFault::ReadOnlyMount:
            for (const QString& f : folders) {
                // The folder is bound onto itself to become a mount of its own. The first bind
                // ignores MS_RDONLY, so a remount has to add it.
                if (::mount(enc(f).constData(), enc(f).constData(), nullptr, MS_BIND, nullptr) != 0) {
                    m_error = why("bind mount");
                    return;
                }
                // Recorded before the remount, so that a failure there still gets unmounted.
                m_mounts << f;
                if (::mount(nullptr, enc(f).constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    m_error = why("read-only remount");
                    return;
                }
            }
            break;
        case WriteFault::FullDisk:
            for (const QString& f : folders) {
                // The contents move onto a tmpfs just large enough, which is then filled up.
                const QString aside = f.endsWith(QLatin1Char('/')) ? f.chopped(1) + QStringLiteral(".aside")
                                                                    : f + QStringLiteral(".aside");
                // Without the chop above, "/a/" would give "/a/.aside", and a folder cannot be
                // moved into itself.
                if (::rename(enc(f).constData(), enc(aside).constData()) != 0 || !QDir().mkpath(f)) {
                    m_error = why("moving aside");
                    return;
                }
                if (!mountOver(f, "tmpfs", 0, "size=64m,mode=0755")) return;
                QProcess cp;
                // "/." copies the contents, hidden files included, instead of the folder itself.
                cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), aside + QStringLiteral("/."), f});
                if (!cp.waitForFinished(60000) || cp.exitCode() != 0) {
                    m_error = QStringLiteral("cp: ") + QString::fromLocal8Bit(cp.readAllStandardError());
                    return;
                }
                QFile filler(f + QStringLiteral("/.filler"));
                if (!filler.open(QIODevice::WriteOnly)) {
                    m_error = QStringLiteral("filler: ") + filler.errorString();
                    return;
                }
                const QByteArray block(1 << 16, 'x');
                // A failed write or flush is the aim here and ends the loop; flush makes the full
                // disk show at once instead of leaving data in QFile's buffer.
                while (filler.write(block) == block.size() && filler.flush()) {
                }
                // The last pages, below a block.
                while (filler.write("x", 1) == 1 && filler.flush()) {
                }
            }
            break;
    }
    // The spared folders get a tmpfs of their own on top.
    for (const QString& s : spared)
        if (!mountOver(s, "tmpfs", 0, "size=16m,mode=0755")) return;
}

bool FolderFault::mountOver(const QString& folder, const char* type, unsigned long flags, const char* options) {
    if (::mount("kavlo-fault", enc(folder).constData(), type, flags, options) != 0) {
        m_error = why("mount");
        return false;
    }
    m_mounts << folder;
    return true;
}

FolderFault::~FolderFault() {
    // Newest first, because the spared folders' mounts lie on top of the fault's. MNT_DETACH works
    // even while files are open there.
    for (qsizetype i = m_mounts.size() - 1; i >= 0; --i) ::umount2(enc(m_mounts[i]).constData(), MNT_DETACH);
    for (const QString& f : m_modes) ::chmod(enc(f).constData(), 0755);
}

WithoutDacOverride::WithoutDacOverride() {
    __user_cap_data_struct data[2] = {};
    if (!capabilities(data)) {
        m_error = why("capget");
        return;
    }
    if ((data[0].effective & kDacCaps) == 0) return;
    // Only the effective set shrinks; the permitted set keeps both, which lets the destructor
    // raise them again.
    data[0].effective &= ~kDacCaps;
    if (!setCapabilities(data)) {
        m_error = why("capset");
        return;
    }
    m_dropped = true;
}

WithoutDacOverride::~WithoutDacOverride() {
    if (!m_dropped) return;
    __user_cap_data_struct data[2] = {};
    if (!capabilities(data)) return;
    // Masked with the permitted set, since capset refuses an effective capability outside it.
    data[0].effective |= data[0].permitted & kDacCaps;
    setCapabilities(data);
}

// At exec, root regains what its inheritable or bounding set holds, so both must lose the two.
QStringList withoutDacOverride() {
    return {QStringLiteral("setpriv"), QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
            QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
}

}  // namespace kavlo::testing
