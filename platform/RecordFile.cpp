/*
 * Reads, writes and appends bytes through one unbuffered descriptor and keeps its own position, so
 * the kernel's file offset plays no part outside the append modes. open() notes the device and
 * inode of the file it got, and replaced() compares them with what the path names now.
 * appendLocked() ties the rest together: it locks, asks replaced(), measures the end, writes
 * through writeAll() and cuts off a failed batch before it unlocks.
 */
#include "platform/RecordFile.h"

#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kavlo {

namespace {

int openFlags(RecordFile::Mode mode) {
    switch (mode) {
        case RecordFile::Mode::Read: return O_RDONLY;
        case RecordFile::Mode::Update: return O_RDWR;
        case RecordFile::Mode::Append: return O_WRONLY | O_APPEND | O_CREAT;
        case RecordFile::Mode::AppendRead: return O_RDWR | O_APPEND | O_CREAT;
        case RecordFile::Mode::Create: return O_WRONLY | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

bool appending(RecordFile::Mode mode) {
    return mode == RecordFile::Mode::Append || mode == RecordFile::Mode::AppendRead;
}

// Loops because one call may take only part: of 100 bytes with 60 taken, the next round starts at
// p + 60 with n = 40 and pos + 60. With atEnd the kernel picks the place and pos is ignored.
bool writeAll(int fd, const char* p, std::int64_t n, std::int64_t pos, bool atEnd) {
    while (n > 0) {
        const ssize_t w = atEnd ? ::write(fd, p, static_cast<size_t>(n))
                                : ::pwrite(fd, p, static_cast<size_t>(n), static_cast<off_t>(pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress and no errno: going on could loop forever.
        if (w == 0) return false;
        p += w;
        n -= w;
        pos += w;
    }
    return true;
}

}  // namespace

RecordFile::~RecordFile() { close(); }

// The member initialisers leave this object closed, so the close() in the assignment finds nothing
// to do.
RecordFile::RecordFile(RecordFile&& other) noexcept { *this = std::move(other); }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
    if (this != &other) {
        close();
        // The source must give up the descriptor, or its destructor would close the one we now
        // hold.
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_mode = other.m_mode;
        m_pos = std::exchange(other.m_pos, 0);
        m_dev = other.m_dev;
        m_ino = other.m_ino;
    }
    return *this;
}

bool RecordFile::open(const QString& pathIn, Mode mode) {
    const QString path = pathIn;  // may be our own path(), which close() clears
    close();
    if (path.isEmpty()) return false;
    const int fd = files::openRegular(path, openFlags(mode));
    if (fd < 0) return false;
    // Asked of the descriptor, not the path: the identity is then that of the file opened, even if
    // the path is renamed over meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_mode = mode;
    m_pos = 0;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return true;
}

void RecordFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    m_pos = 0;
}

std::int64_t RecordFile::size() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return st.st_size;
}

bool RecordFile::seek(std::int64_t pos) {
    if (m_fd < 0 || pos < 0) return false;
    m_pos = pos;
    return true;
}

std::int64_t RecordFile::readAt(std::int64_t pos, void* buffer, std::int64_t n) const {
    if (m_fd < 0 || pos < 0 || n < 0) return -1;
    // A regular file reads short only at its end, so one call is enough.
    ssize_t r;
    do {
        r = ::pread(m_fd, buffer, static_cast<size_t>(n), static_cast<off_t>(pos));
    } while (r < 0 && errno == EINTR);
    return r;
}

std::int64_t RecordFile::read(void* buffer, std::int64_t n) {
    const std::int64_t r = readAt(m_pos, buffer, n);
    if (r > 0) m_pos += r;
    return r;
}

bool RecordFile::write(const void* buffer, std::int64_t n) {
    if (m_fd < 0 || n < 0) return false;
    if (n == 0) return true;
    const bool atEnd = appending(m_mode);
    const bool ok = writeAll(m_fd, static_cast<const char*>(buffer), n, m_pos, atEnd);
    if (ok && !atEnd) m_pos += n;  // appends have no position of their own
    return ok;
}

bool RecordFile::appendLocked(QByteArray& bytes, const std::function<void(std::int64_t, QByteArray&)>& stamp,
                              std::int64_t* landedAt) {
    m_replacedAtLock = false;
    if (m_fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end however far the file grows, so the bytes appended below are
    // covered too.
    lock.l_len = 0;
    int rc;
    do {
        rc = ::fcntl(m_fd, F_OFD_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;

    bool ok = false;
    if (replaced()) {
        // Deleted or replaced while we waited: bytes appended now would be lost with the old file.
        m_replacedAtLock = true;
    } else if (std::int64_t end = size(); end >= 0) {
        // The stamp may resize the batch as well as fill it, so bytes.size() is read only
        // afterwards.
        if (stamp) stamp(end, bytes);
        const std::int64_t start = size();  // the stamp may have cut a torn tail
        // With the lock held by every writer the end cannot move, so pwrite at `start` lands where
        // the offsets say even on a file opened without O_APPEND.
        if (start >= 0) ok = writeAll(m_fd, bytes.constData(), bytes.size(), start, appending(m_mode));
        if (ok) {
            // With start = 120 and 40 bytes, landedAt gets 120 and the position becomes 160.
            m_pos = start + bytes.size();
            if (landedAt) *landedAt = start;
        } else if (start >= 0) {
            // A failed batch leaves nothing behind: a retry then writes every record exactly once.
            (void)::ftruncate(m_fd, static_cast<off_t>(start));
        }
    }
    // An open-file-description lock lasts as long as the open file, so it has to be dropped by
    // hand.
    lock.l_type = F_UNLCK;
    ::fcntl(m_fd, F_OFD_SETLK, &lock);
    return ok;
}

bool RecordFile::truncate(std::int64_t length) {
    if (m_fd < 0 || length < 0) return false;
    int rc;
    do {
        rc = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool RecordFile::replaced() const {
    if (m_fd < 0) return false;
    struct stat st {};
    // Any stat failure counts as replaced, not just a missing file.
    if (::stat(m_path.toUtf8().constData(), &st) != 0) return true;
    // Inode numbers are unique only within one device, so both must match.
    return st.st_dev != m_dev || st.st_ino != m_ino;
}

}  // namespace kavlo
