#include "platform/Files.h"
#include "platform/RegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kavlo::files {

namespace {

QByteArray enc(const QString& path) {
    return QFile::encodeName(path);
}

bool statPath(const QString& path, struct stat& st) {
    return ::stat(enc(path).constData(), &st) == 0;
}

// 0 or the errno of the write that failed.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

// Whether `target` (a link already resolved) may be replaced: a regular file, or nothing yet. A
// device, pipe, socket or folder in its place is left alone (EINVAL, as openRegular says). 0 or the
// errno of the refusal.
int replaceable(const QByteArray& target) {
    struct stat st {};
    if (::stat(target.constData(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// A failure with `err`, also left in errno for callers that look there.
WriteResult failure(int err) {
    const WriteResult r = WriteResult::failed(err);
    errno = r.error();
    return r;
}

// A temporary file beside a target, removed again unless it was renamed into place. Each step
// returns 0 or the errno of the call that failed; the clean-up leaves errno as it found it.
class TempBeside {
public:
    explicit TempBeside(const QByteArray& target) {
        const qsizetype slash = target.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray() : target.left(slash + 1);
        QByteArray base = target.mid(slash + 1);
        if (base.size() > NAME_MAX - 16) base = "kavlo";  // keep room for the suffix
        m_path = folder + '.' + base + ".XXXXXX";
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (m_fd < 0) m_error = errno;
    }
    ~TempBeside() {
        const int saved = errno;
        if (m_fd >= 0) ::close(m_fd);
        // A file that was never made is not removed: that would only set errno.
        if (m_error == 0 && !m_kept) ::unlink(m_path.constData());
        errno = saved;
    }
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    int fd() const { return m_fd; }
    // 0 when the file was made, else why not.
    int error() const { return m_error; }
    // Syncs (unless !durable) and closes the file; an error when the data may not have reached the disk.
    int finish(bool durable = true) {
        int err = !durable || ::fsync(m_fd) == 0 ? 0 : errno;
        if (::close(m_fd) != 0 && err == 0) err = errno;
        m_fd = -1;
        return err;
    }
    // Moves the finished file over `target` (or fails when `target` exists and !replace); only a
    // regular file is replaced, also when something else took its place while the copy was made.
    int moveTo(const QByteArray& target, bool replace) {
        if (m_fd >= 0) return EBADF;
        int rc;
        if (replace) {
            if (const int err = replaceable(target)) return err;
            rc = ::rename(m_path.constData(), target.constData());
        } else {
            rc = ::renameat2(AT_FDCWD, m_path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
            // File systems without RENAME_NOREPLACE: link() does not replace either.
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                rc = ::link(m_path.constData(), target.constData());
                if (rc == 0) ::unlink(m_path.constData());
            }
        }
        if (rc != 0) return errno;
        m_kept = true;
        return 0;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_kept = false;
};

void syncFolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file a path names, following a symlink, so that replacing it keeps the link.
QByteArray resolvedTarget(const QByteArray& path) {
    struct stat lst;
    if (::lstat(path.constData(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return path;
    QByteArray out(real);
    std::free(real);
    return out;
}

bool sameChar(QChar a, QChar b, bool caseInsensitive) {
    return a == b || (caseInsensitive && a.toCaseFolded() == b.toCaseFolded());
}

}  // namespace

bool fileExists(const QString& path) {
    struct stat st;
    return !path.isEmpty() && statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool folderExists(const QString& path) {
    struct stat st;
    return !path.isEmpty() && statPath(path, st) && S_ISDIR(st.st_mode);
}

bool makeFolder(const QString& path) {
    if (path.isEmpty()) return false;
    if (::mkdir(enc(path).constData(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    if (folderExists(path)) return true;
    errno = ENOTDIR;  // a file of that name: why no folder can be made
    return false;
}

std::optional<std::int64_t> fileSize(const QString& path) {
    struct stat st;
    if (path.isEmpty() || !statPath(path, st) || S_ISDIR(st.st_mode)) return std::nullopt;
    return std::int64_t(st.st_size);
}

std::optional<TDateTime> modificationTime(const QString& path) {
    struct stat st;
    if (path.isEmpty() || !statPath(path, st)) return std::nullopt;
    return fromUnixTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool setModificationTime(const QString& path, TDateTime t) {
    if (path.isEmpty()) return false;
    const std::int64_t ms = toUnixTimeMs(t);
    std::int64_t sec = ms / 1000, rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --sec;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = long(rest * 1'000'000);
    return ::utimensat(AT_FDCWD, enc(path).constData(), times, 0) == 0;
}

bool wildcardMatch(QStringView name, QStringView pattern, bool caseInsensitive) {
    if (pattern == u"*.*") pattern = u"*";
    // Greedy scan that backtracks only to the last "*": linear in practice, never recursive.
    qsizetype i = 0, j = 0, star = -1, mark = 0;
    const qsizetype n = name.size(), m = pattern.size();
    while (i < n) {
        if (j < m && pattern[j] == u'*') {
            star = j++;
            mark = i;
        } else if (j < m && (pattern[j] == u'?' || sameChar(pattern[j], name[i], caseInsensitive))) {
            ++i;
            ++j;
        } else if (star >= 0) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < m && pattern[j] == u'*') ++j;
    return j == m;
}

QStringList listFolder(const QString& folder, const QString& pattern, ListOptions options) {
    QStringList out;
    if (folder.isEmpty()) return out;
    DIR* dir = ::opendir(enc(folder).constData());
    if (!dir) return out;
    std::vector<std::pair<QByteArray, QString>> found;
    while (const dirent* e = ::readdir(dir)) {
        const char* raw = e->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        QString name = QFile::decodeName(raw);
        if (!wildcardMatch(name, pattern, options.caseInsensitive)) continue;
        if (options.filesOnly) {
            // The entry's type comes with it; only a link (to what?) or a file system that does not
            // tell needs a look.
            const unsigned char type = e->d_type;
            if (type == DT_DIR) continue;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), raw, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
            }
        }
        found.emplace_back(QByteArray(raw), std::move(name));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(qsizetype(found.size()));
    for (auto& f : found) out.append(std::move(f.second));
    return out;
}

std::map<QString, std::int64_t> fileSizes(const QString& folder, const QString& pattern, ListOptions options) {
    std::map<QString, std::int64_t> sizes;
    const QString at = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString& name : listFolder(folder, pattern, options))
        if (const auto size = fileSize(at + name)) sizes[name] = *size;
    return sizes;
}

FolderListing::FolderListing(QString pattern, ListOptions options)
    : m_pattern(std::move(pattern)), m_options(options) {}

const QStringList& FolderListing::names(const QString& folder, bool* exists) {
    if (folder != m_folder) {
        m_folder = folder;
        m_native = enc(folder);
        m_trusted = false;
    }
    // The time is taken before the look: whatever changes after it gets a later time, also on a
    // share that keeps times of two seconds.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat st;
    if (folder.isEmpty() || ::stat(m_native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (exists) *exists = false;
        m_names.clear();
        m_trusted = false;
        ++m_generation;
        return m_names;
    }
    if (exists) *exists = true;
    // The change time as well: it also moves when the folder's permissions change, which decide
    // whether it can be listed.
    const std::int64_t mtime = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const std::int64_t ctime = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    if (m_trusted && std::uint64_t(st.st_dev) == m_dev && std::uint64_t(st.st_ino) == m_ino &&
        mtime == m_mtime && ctime == m_ctime)
        return m_names;
    m_names = listFolder(folder, m_pattern, m_options);
    ++m_generation;
    m_dev = std::uint64_t(st.st_dev);
    m_ino = std::uint64_t(st.st_ino);
    m_mtime = mtime;
    m_ctime = ctime;
    // Entries that come or go after this get a later modification time than the one kept.
    const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    m_trusted = nowNs - mtime >= 2'000'000'000;
    return m_names;
}

WriteResult copyFile(const QString& from, const QString& to, bool failIfExists) {
    return copyRegularFile(from, to, failIfExists, {});
}

WriteResult copyRegularFile(const QString& from, const QString& to, bool failIfExists,
                            const std::function<bool()>& cancelled) {
    if (from.isEmpty() || to.isEmpty()) return failure(ENOENT);
    const QByteArray target = resolvedTarget(enc(to));
    struct stat dst;
    if (::stat(target.constData(), &dst) == 0 && failIfExists) return failure(EEXIST);
    if (const int err = replaceable(target)) return failure(err);

    const int in = openRegular(from, O_RDONLY);
    if (in < 0) return failure(errno);
    struct stat src;
    int err = ::fstat(in, &src) != 0 ? errno : S_ISREG(src.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        ::close(in);
        return failure(err);
    }
    TempBeside tmp(target);
    if (tmp.error() != 0) {
        ::close(in);
        return failure(tmp.error());
    }
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> buf(kBlock);
    const std::vector<char> zeros(buf.size(), 0);
    off_t length = 0;
    for (;;) {
        if (cancelled && cancelled()) {
            err = ECANCELED;
            break;
        }
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        // Blocks of zeros stay holes: a sparse file's copy stays as small as the file.
        if (std::memcmp(buf.data(), zeros.data(), std::size_t(n)) != 0) {
            if (::lseek(tmp.fd(), length, SEEK_SET) != length) err = errno;
            else err = writeAll(tmp.fd(), buf.data(), std::size_t(n));
            if (err != 0) break;
        }
        length += n;
    }
    ::close(in);
    if (err == 0 && ::ftruncate(tmp.fd(), length) != 0) err = errno;
    if (err != 0) return failure(err);
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::fchmod(tmp.fd(), src.st_mode & 07777) != 0 || ::futimens(tmp.fd(), times) != 0) err = errno;
    if (const int e = tmp.finish(); err == 0) err = e;
    if (err == 0) err = tmp.moveTo(target, !failIfExists);
    if (err != 0) return failure(err);
    syncFolderOf(target);
    return {};
}

bool deleteFile(const QString& path) {
    if (path.isEmpty()) return false;
    return ::unlink(enc(path).constData()) == 0;
}

WriteResult renameFile(const QString& from, const QString& to, bool replaceExisting) {
    if (from.isEmpty() || to.isEmpty()) return failure(ENOENT);
    const QByteArray a = enc(from), b = enc(to);
    int rc;
    if (replaceExisting) {
        rc = ::rename(a.constData(), b.constData());
    } else {
        rc = ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat st;
            if (::lstat(b.constData(), &st) == 0) return failure(EEXIST);
            rc = ::rename(a.constData(), b.constData());
        }
    }
    if (rc == 0) return {};
    const int err = errno;
    if (err != EXDEV || folderExists(from)) return failure(err);
    const WriteResult copied = copyFile(from, to, !replaceExisting);
    if (!copied) return copied;
    if (!deleteFile(from)) return failure(errno);
    return {};
}

WriteResult writeFileAtomic(const QString& path, const QByteArray& bytes, int newFileMode, bool durable) {
    if (path.isEmpty()) return failure(ENOENT);
    const QByteArray target = resolvedTarget(enc(path));
    if (const int err = replaceable(target)) return failure(err);
    struct stat old;
    const bool exists = ::stat(target.constData(), &old) == 0;
    const mode_t mode = exists ? old.st_mode & 07777 : newFileMode < 0 ? 0644 : mode_t(newFileMode) & 07777;

    TempBeside tmp(target);
    if (tmp.error() != 0) return failure(tmp.error());
    int err = writeAll(tmp.fd(), bytes.constData(), std::size_t(bytes.size()));
    if (err == 0 && ::fchmod(tmp.fd(), mode) != 0) err = errno;
    // Keep the owner when we may (running as root); otherwise the file becomes ours, as any rewrite.
    if (err == 0 && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(tmp.fd(), old.st_uid, old.st_gid) != 0) {
            // not permitted: the rewritten file belongs to us
        }
    }
    if (const int e = tmp.finish(durable); err == 0) err = e;
    if (err == 0) err = tmp.moveTo(target, true);
    if (err != 0) return failure(err);
    if (durable) syncFolderOf(target);
    return {};
}

int openRegular(const QByteArray& nativePath, int flags, int createMode) {
    if (nativePath.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    // Looked at first, so that a device is not even opened: opening some has effects of its own.
    struct stat st {};
    if (::stat(nativePath.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(nativePath.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode_t(createMode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ENXIO: a pipe without a reader, opened for writing; EISDIR: a folder opened for writing.
        if (errno == ENXIO || errno == EISDIR) errno = EINVAL;
        return -1;
    }
    // What was put in the file's place after the look above is refused all the same.
    int fl = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (fl = ::fcntl(fd, F_GETFL)) < 0 ||
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int openRegular(const QString& path, int flags, int createMode) {
    return openRegular(enc(path), flags, createMode);
}

bool openRegular(QFile& file, QIODevice::OpenMode mode) {
    if (file.isOpen()) return false;
    const bool appends = mode.testFlag(QIODevice::Append);
    if (appends) mode |= QIODevice::WriteOnly;
    const bool reads = mode.testFlag(QIODevice::ReadOnly);
    const bool writes = mode.testFlag(QIODevice::WriteOnly);
    const bool makesNew = mode.testFlag(QIODevice::NewOnly);
    if (!reads && !writes) return false;
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes && !mode.testFlag(QIODevice::ExistingOnly)) flags |= O_CREAT;
    if (makesNew) flags |= O_CREAT | O_EXCL;
    if (appends) flags |= O_APPEND;
    // As QFile: write-only truncates unless it appends or makes a new file.
    if (mode.testFlag(QIODevice::Truncate) || (writes && !reads && !appends && !makesNew)) flags |= O_TRUNC;
    const int fd = openRegular(enc(file.fileName()), flags);
    if (fd < 0) return false;
    // With AutoCloseHandle the file closes the descriptor, also when this open fails.
    mode.setFlag(QIODevice::Truncate, false);
    mode.setFlag(QIODevice::NewOnly, false);
    mode.setFlag(QIODevice::ExistingOnly, false);
    return file.open(fd, mode, QFileDevice::AutoCloseHandle);
}

std::FILE* openRegularStream(const QByteArray& nativePath, const char* mode) {
    if (mode == nullptr) return nullptr;
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: errno = EINVAL; return nullptr;
    }
    const int fd = openRegular(nativePath, flags);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

namespace {

// readRegularFile; a whole read (limit -1) of a file that is or grows larger than `maxSize` gives
// nothing, with EFBIG, before more than `maxSize` bytes are held.
std::optional<QByteArray> readFile(const QString& path, std::int64_t limit, FilePart part, std::int64_t* size,
                                   std::int64_t maxSize) {
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::int64_t length = st.st_size;
    if (size) *size = length;
    if (limit < 0 && maxSize >= 0 && length > maxSize) {
        ::close(fd);
        errno = EFBIG;
        return std::nullopt;
    }
    const std::int64_t want = limit < 0 ? length : std::min(limit, length);
    std::int64_t pos = part == FilePart::Tail ? length - want : 0;
    // The size is a hint for a whole read: the file may grow while it is read.
    const bool whole = limit < 0;
    QByteArray bytes;
    qsizetype cap = qsizetype(whole ? std::max<std::int64_t>(want + 1, 4096) : want);
    bytes.resize(cap);
    qsizetype got = 0;
    bool ok = true;
    for (;;) {
        if (got == cap) {
            if (!whole) break;
            if (maxSize >= 0 && cap > maxSize) {
                ::close(fd);
                errno = EFBIG;
                return std::nullopt;
            }
            cap *= 2;
            if (maxSize >= 0) cap = qsizetype(std::min<std::int64_t>(cap, maxSize + 1));
            bytes.resize(cap);
        }
        const ssize_t r = ::pread(fd, bytes.data() + got, std::size_t(cap - got), off_t(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        got += r;
        pos += r;
    }
    const int e = errno;
    ::close(fd);
    if (!ok) {
        errno = e;
        return std::nullopt;
    }
    bytes.truncate(got);
    return bytes;
}

}  // namespace

std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t limit, FilePart part,
                                          std::int64_t* size) {
    return readFile(path, limit, part, size, -1);
}

std::optional<QByteArray> readBoundedFile(const QString& path, std::int64_t maxSize) {
    return readFile(path, -1, FilePart::Head, nullptr, std::max<std::int64_t>(maxSize, 0));
}

QString failureReason(int err) {
    if (err == EINVAL) return QStringLiteral("not a regular file");
    return QString::fromLocal8Bit(std::strerror(err));
}

std::optional<DiskSpace> diskSpace(const QString& folder) {
    struct statvfs vfs;
    if (folder.isEmpty() || ::statvfs(enc(folder).constData(), &vfs) != 0) return std::nullopt;
    DiskSpace d;
    d.freeBytes = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    d.totalBytes = std::uint64_t(vfs.f_blocks) * vfs.f_frsize;
    return d;
}

bool lowOnSpace(const std::optional<DiskSpace>& space) {
    return space && space->totalBytes > 0 && double(space->totalBytes) * 0.2 > double(space->freeBytes);
}

}  // namespace kavlo::files
