// The engine's writer of the hourly CAN3 files: every message as a head record and its
// continuations, appended with one write, so readers in other threads and programs see whole
// messages only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "controlcentre/QZ30LinvarThread.h"
#include "controlcentre/QZ30StoreFaults.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo {

namespace {

constexpr std::int64_t kRec = TQZ3xCAN::RecordSize;  // 40
constexpr int kHeadBytes = 38;                       // message bytes in the head record
constexpr int kContBytes = 36;                       // message bytes in a continuation
constexpr std::uint8_t kHeadKind = 1;
constexpr std::uint8_t kContKind = 0x80;
// Records of the longest message (len 65535).
constexpr std::size_t kMaxRecords = 1 + (65535 - kHeadBytes + kContBytes - 1) / kContBytes;
constexpr double kHour = 1.0 / 24.0;
constexpr double kMs = 1.0 / 86400000.0;

// Bytes written before the first failing call (a partial write counts what landed).
std::int64_t writeSome(int fd, const std::uint8_t* p, std::int64_t n) {
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, std::size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    return done;
}

bool cutTo(int fd, std::int64_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd, off_t(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

WakeSignal& can3appended() {
    static WakeSignal signal;
    return signal;
}

std::atomic<int>& runningwriters() {
    static std::atomic<int> n{0};
    return n;
}

bool can3writtenhere() {
    return runningwriters().load(std::memory_order_acquire) > 0;
}

void TQZ30LinvarThread::closecan3() {
    if (m_can3file) std::fclose(m_can3file);  // nothing buffered in it: a failure loses nothing
    m_can3file = nullptr;
}

int TQZ30LinvarThread::opencan3(const QString& name) {
    m_can3path.clear();
    if (!TQZ3xBasic::hasdatafolder(m_datafolder)) return ENOENT;
    const QString folder = m_datafolder + QStringLiteral("CAN-Data");
    m_can3path = QFile::encodeName(folder + QLatin1Char('/') + name);
    if (!files::folderExists(folder) && !files::makeFolder(folder)) return errno;
    const int fd = files::openRegular(m_can3path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    m_can3dev = st.st_dev;
    m_can3ino = st.st_ino;
    m_can3checked = clock::tickCount();
    // A message cut short earlier (a crash, a cut that failed) would put every record appended
    // after it off the 40-byte grid: the readers would take continuations for heads. Cut it off.
    if (st.st_size % kRec != 0) (void)cutTo(fd, st.st_size / kRec * kRec);
    m_can3file = ::fdopen(fd, "ab");
    if (m_can3file) return 0;
    const int err = errno;
    ::close(fd);
    return err;
}

bool TQZ30LinvarThread::can3replaced() {
    // At most once a millisecond: a busy link writes many messages in one, a quiet one each alone.
    const std::uint32_t now = clock::tickCount();
    if (now == m_can3checked) return false;
    m_can3checked = now;
    struct stat st {};
    if (::stat(m_can3path.constData(), &st) == 0 && st.st_dev == m_can3dev && st.st_ino == m_can3ino) return false;
    // Deleted, or a copy renamed over it: what is appended now would go with the old file.
    log(QStringLiteral("CAN3 file replaced while open, opened again: ") + QFile::decodeName(m_can3path));
    return true;
}

int TQZ30LinvarThread::writecan3(canmsg3x& m) {
    const TDateTime t = m.rxtime;
    if (m_can3file && can3replaced()) {
        closecan3();
        m_can3name = QStringLiteral("none");
    }
    if (!(m_can3file && t >= m_can3lo && t <= m_can3hi)) {
        const QString name = m_links[0].codec->candbname(t, true);
        if (name != m_can3name) closecan3();
        if (!m_can3file) {
            if (const int err = opencan3(name); err != 0) {
                // The message is lost: said once, until a file opens again (an engine without a
                // data folder was told so at its start). The name stays, so the next message tries
                // again.
                if (!m_can3path.isEmpty())
                    StoreFaults::instance().failed(StoreFaults::Messages, QFile::decodeName(m_can3path), err);
                return 3;
            }
            m_can3name = name;
        }
        // Times a millisecond or more inside the hour get the same name (decoding rounds to ms).
        m_can3lo = 1.0;
        m_can3hi = 0.0;
        if (t >= 0.0 && t < 2958466.0) {
            const DateTimeParts d = decodeDateTime(t);
            if (const auto start = tryEncodeDateTime(d.year, d.month, d.day, d.hour)) {
                m_can3lo = *start + kMs;
                m_can3hi = *start + kHour - 2 * kMs;
            }
        }
    }

    if (!m_can3buf) m_can3buf = std::make_unique<std::uint8_t[]>(kMaxRecords * std::size_t(kRec));
    const auto* src = reinterpret_cast<const std::uint8_t*>(&m);
    const int len = m.len;
    std::uint8_t* p = m_can3buf.get();
    const int head = std::min(len, kHeadBytes);
    std::memcpy(p, src, std::size_t(head));
    std::memset(p + head, 0, std::size_t(kHeadBytes - head));
    p[2] = kHeadKind;
    p[38] = m.ccnr;
    p[39] = 0;
    p += kRec;
    // len is at most 65535, so the continuations never reach ccnr at byte 65535.
    for (int at = kHeadBytes, seq = 1; at < len; at += kContBytes, ++seq, p += kRec) {
        const int n = std::min(kContBytes, len - at);
        p[0] = std::uint8_t(seq);
        p[1] = std::uint8_t(seq >> 8);
        p[2] = kContKind;
        p[3] = 0;
        std::memcpy(p + 4, src + at, std::size_t(n));
        if (n < kContBytes) std::memset(p + 4 + n, 0, std::size_t(kContBytes - n));
    }
    const std::int64_t total = p - m_can3buf.get();

    // One write for the whole message: it is in the file (no stream buffer) when this returns.
    const int fd = ::fileno(m_can3file);
    const std::int64_t done = writeSome(fd, m_can3buf.get(), total);
    if (done == total) {
        StoreFaults::instance().written(StoreFaults::Messages);
        can3appended().notify();
        return 0;
    }
    const int err = errno;

    // Part of the message may have landed: cut it off again, so the next message starts on the
    // record grid where this one began. Should that fail, the reopen below cuts to the grid.
    struct stat st {};
    if (done > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::int64_t start = std::max<std::int64_t>(0, st.st_size - done);
        (void)cutTo(fd, start / kRec * kRec);
    }
    StoreFaults::instance().failed(StoreFaults::Messages, QFile::decodeName(m_can3path), err);
    closecan3();
    m_can3name = QStringLiteral("none");  // the next message opens the file again
    return 0;
}

void TQZ30LinvarThread::closefiles() {
    closecan3();
    m_can3name = QStringLiteral("none");
    closequeue();
}

}  // namespace kavlo
