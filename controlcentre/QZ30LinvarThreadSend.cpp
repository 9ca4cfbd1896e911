// The engine's transmit path and its side of the send queue: it names, creates, reads, rotates and
// deletes the queue files that every program appends its commands to.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "controlcentre/QZ30LinvarThread.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo {

namespace {

constexpr std::int64_t kRec = sizeof(canmsg20);
constexpr std::int64_t kRotateAt = 3'200'000;
constexpr int kMaxData = 10;
constexpr int kDeleteTries = 6;
constexpr int kNameTries = 16;         // names already taken that newsendqueue passes over
constexpr qsizetype kMaxRest = 65536;  // bytes kept for a link whose socket does not take them

std::uint16_t localPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

// A shared lock waits for a writer's batch that is under way (the writers lock the whole file).
bool lockShared(int fd, bool on) {
    struct flock l {};
    l.l_type = on ? F_RDLCK : F_UNLCK;
    l.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(fd, on ? F_OFD_SETLKW : F_OFD_SETLK, &l);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::int64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : -1;
}

}  // namespace

// ---- transmit ----

int TQZ30LinvarThread::sendmessage(canmsg3x& m, int k) {
    if (m.len < 26) return 2;
    m.rxtime = 0.0;
    if (k == 0) {
        k = m_route[std::uint8_t(m.sender >> 8)];
        if (k == 0) return 3;
    }
    if (k < 0 || k >= LinkCount) return 0;
    LinkSlot& slot = m_links[std::size_t(k)];
    if (slot.blocked) return 1;
    if (!m_sendframe) m_sendframe = std::make_unique<etherdata>();
    m_links[0].codec->cansenddata(m, *m_sendframe);
    if (!slot.link) return 0;
    if (!slot.link->connected()) return 4;
    sendbytes(k, m_sendframe->buf, std::size_t(m_sendframe->wridx));
    return 0;
}

bool TQZ30LinvarThread::sameconnection(int i) const {
    const LinkSlot& slot = m_links[std::size_t(i)];
    const SendRest& rest = m_sendrest[std::size_t(i)];
    if (!slot.link || !slot.link->connected()) return false;
    const int fd = slot.link->nativeHandle();
    return fd == rest.socket && localPort(fd) == rest.localport;
}

bool TQZ30LinvarThread::sendbytes(int i, const std::uint8_t* bytes, std::size_t n) {
    if (i <= 0 || i >= LinkCount || n == 0) return false;
    LinkSlot& slot = m_links[std::size_t(i)];
    SendRest& rest = m_sendrest[std::size_t(i)];
    if (!slot.link) return false;
    if (!rest.bytes.isEmpty()) {
        if (sameconnection(i)) {
            // Behind the rest of the cut frame; it all goes out on the ready-to-send event.
            if (rest.bytes.size() + qsizetype(n) > kMaxRest) return false;
            rest.bytes.append(reinterpret_cast<const char*>(bytes), qsizetype(n));
            slot.blocked = 1;
            return true;
        }
        rest.bytes.clear();  // it belonged to a connection that is gone
    }
    const std::size_t took = slot.link->send(bytes, n);
    if (took < n) slot.blocked = 1;
    if (took > 0 && took < n && slot.link->connected()) {
        rest.bytes = QByteArray(reinterpret_cast<const char*>(bytes) + took, qsizetype(n - took));
        rest.socket = slot.link->nativeHandle();
        rest.localport = localPort(rest.socket);
    }
    return took > 0;
}

void TQZ30LinvarThread::tcpreadytosend(int i) {
    if (i <= 0 || i >= LinkCount) return;
    LinkSlot& slot = m_links[std::size_t(i)];
    SendRest& rest = m_sendrest[std::size_t(i)];
    if (!rest.bytes.isEmpty()) {
        if (!sameconnection(i)) {
            rest.bytes.clear();
        } else {
            const std::size_t n = std::size_t(rest.bytes.size());
            const std::size_t took = slot.link->send(rest.bytes.constData(), n);
            if (took < n) {
                // Still short: the link stays blocked until the next ready-to-send event.
                if (slot.link->connected())
                    rest.bytes.remove(0, qsizetype(took));
                else
                    rest.bytes.clear();
                return;
            }
            rest.bytes.clear();
        }
    }
    slot.blocked = 0;
}

// ---- queue record to message ----

bool TQZ30LinvarThread::queuecaughtup() {
    if (!m_queuewatch.watching() && TQZ3xBasic::hasdatafolder(m_datafolder) && m_queuewatch.watch(queuefolder()))
        m_queuechanged = true;
    const std::uint32_t now = clock::tickCount();
    if (m_queueidle && m_queuewatch.watching() && !m_queuechanged && now - m_queuelooked < QueueLookMs)
        return true;
    // Events the look itself causes (a file it deletes or makes) only bring one more look.
    m_queuechanged = false;
    m_queuelooked = now;
    return false;
}

void TQZ30LinvarThread::sendqueuerecord() {
    if (queuecaughtup()) return;
    canmsg20 rec;
    const int r = readsendqueue(rec);
    // No file or nothing new in it: the same answer until a queue file changes.
    m_queueidle = r == 1 || r == 2;
    if (r != 0) return;
    const int n = rec.len;
    if (n > kMaxData) return;  // the read position has passed it already
    if (!m_queuemsg) m_queuemsg = std::make_unique<canmsg3x>();
    canmsg3x& m = *m_queuemsg;
    std::memset(&m, 0, 26 + kMaxData);
    m.len = std::uint16_t(n + 26);
    m.kind = 0;
    m.flags = rec.flags;
    std::memcpy(m.aux, rec.msgbytes, sizeof m.aux);
    m.rxtime = clock::now();
    m.prio = rec.prio;
    m.sender = std::uint16_t(rec.zone << 8 | rec.sender);
    m.receiver = std::uint16_t(rec.zone << 8 | rec.dest);
    m.chclass = m_chclass;
    m.chnum = m_chnum;
    m.cmd = rec.command;
    std::memcpy(m.data, rec.data, std::size_t(n));
    m.ccnr = 0;
    if (m.prio == 10 && (m.flags & 0x01) != 0 && rec.zone == 0) {
        // A local message: into the message file for the scans, never onto a link.
        m.chksum = m_links[0].codec->calccanchecksum(m);
        writecan3(m);
        return;
    }
    (void)sendmessage(m, 0);  // no route, blocked, not connected: the command is lost
}

// ---- the queue files ----

QString TQZ30LinvarThread::queuefolder() const {
    if (!TQZ3xBasic::hasdatafolder(m_datafolder)) return {};
    return m_datafolder + QStringLiteral("CAN-Data");
}

int TQZ30LinvarThread::findsendqueue(int mode, QString& path) {
    const QString folder = queuefolder();
    if (folder.isEmpty()) return 4;
    bool exists = false;
    (void)m_queuenames.names(folder, &exists);
    if (!exists) return 4;
    return pickqueue(mode, path);
}

// Picks from the names the last look at the folder gave.
int TQZ30LinvarThread::pickqueue(int mode, QString& path) {
    if (mode != 0 && mode != 3 && mode != 4) return 1;
    const QStringList& names = m_queuenames.last();
    qsizetype found = -1;
    if (mode == 0 && !names.isEmpty()) {
        found = 0;
    } else if (mode == 4 && !names.isEmpty()) {
        found = names.size() - 1;
    } else if (mode == 3) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (QString::compare(names[i], m_queuename) > 0) {
                found = i;
                break;
            }
        }
    }
    if (found < 0) return 1;
    m_queuename = names[found];
    path = queuefolder() + QLatin1Char('/') + m_queuename;
    return 0;
}

void TQZ30LinvarThread::closequeue() {
    if (m_queuefile) std::fclose(m_queuefile);
    m_queuefile = nullptr;
    m_queuepath.clear();
}

int TQZ30LinvarThread::opensendqueue(const QString& path) {
    if (m_queuefile && path == m_queuepath) return 0;
    closequeue();
    if (path.isEmpty()) return 1;
    const int fd = files::openRegular(path, O_RDONLY);
    if (fd < 0) return 1;
    m_queuefile = ::fdopen(fd, "rb");
    if (!m_queuefile) {
        ::close(fd);
        return 1;
    }
    m_queuepath = path;
    return 0;
}

// The open file is read up to `size`: deletes it when nothing more arrived (false when it did).
// Under the writers' lock, so a batch being appended at this moment is read, not deleted.
bool TQZ30LinvarThread::takeusedqueue(std::int64_t size) {
    const int fd = ::fileno(m_queuefile);
    const bool locked = lockShared(fd, true);
    const bool grown = sizeOf(fd) > size;
    if (!grown && files::deleteFile(m_queuepath)) m_queuenames.invalidate();
    if (locked) lockShared(fd, false);
    return !grown;
}

int TQZ30LinvarThread::readsendqueue(canmsg20& rec) {
    QString path;
    if (findsendqueue(0, path) != 0) return 1;
    if (opensendqueue(path) != 0) return 3;
    std::int64_t size = sizeOf(::fileno(m_queuefile));
    if (size < 0) return 3;
    if (std::int64_t(m_queuepos) > size) m_queuepos = std::uint32_t(size);

    if (size == std::int64_t(m_queuepos)) {
        // The oldest file is used up: go on with the next one once it holds something.
        // The look at the folder above serves this pass: an idle engine costs one stat.
        QString next;
        if (pickqueue(3, next) != 0) return 2;
        const auto nextSize = files::fileSize(next);
        if (!nextSize) return 3;
        if (*nextSize == 0) return 2;
        if (!takeusedqueue(size)) {
            size = sizeOf(::fileno(m_queuefile));  // a last batch came in: read it first
        } else {
            m_queuepos = 0;
            if (opensendqueue(next) != 0) return 3;
            size = sizeOf(::fileno(m_queuefile));
        }
    }

    const std::int64_t pos = m_queuepos;
    ssize_t got;
    do {
        got = ::pread(::fileno(m_queuefile), &rec, std::size_t(kRec), off_t(pos));
    } while (got < 0 && errno == EINTR);
    const bool whole = got == kRec;
    if (whole) m_queuepos = std::uint32_t(pos + kRec);
    // While it is the only file, a long one makes the writers move on to a new one.
    if (std::int64_t(m_queuepos) > kRotateAt) newsendqueue();
    return whole ? 0 : 7;
}

void TQZ30LinvarThread::deletesendqueue() {
    QString path;
    if (findsendqueue(0, path) != 0) return;
    if (path == m_queuepath) closequeue();
    if (files::deleteFile(path)) m_queuenames.invalidate();
}

void TQZ30LinvarThread::clearsendqueue() {
    const QString folder = queuefolder();
    if (!folder.isEmpty() && files::folderExists(folder)) {
        int failures = 0;
        QString path;
        while (failures < kDeleteTries && findsendqueue(0, path) == 0) {
            if (files::deleteFile(path)) {
                m_queuenames.invalidate();
                failures = 0;
            } else {
                ++failures;
            }
        }
    }
    // Reading starts at 0 of the file made now, not at a position of a file gone.
    closequeue();
    m_queuepos = 0;
    newsendqueue();
}

void TQZ30LinvarThread::newsendqueue() {
    const QString folder = queuefolder();
    if (folder.isEmpty()) return;
    bool exists = false;
    if (m_queuenames.names(folder, &exists).size() >= 2) return;
    if (!exists && !files::makeFolder(folder)) return;
    // Never over an existing file: emptying it would lose the commands it holds.
    for (int tries = 0; tries < kNameTries; ++tries) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + sendqueuename());
        int fd;
        do {
            fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            ::close(fd);
            m_queuenames.invalidate();
            return;
        }
        if (errno != EEXIST) return;
    }
}

QString TQZ30LinvarThread::sendqueuename() {
    const DateTimeParts d = decodeDateTime(clock::now());
    ++m_queuecounter;
    if (d.day != m_queueday) {
        m_queuecounter = 0;
        m_queueday = d.day;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "QZ20SendCAN%04d%02d%02d%04X.CAN", d.year, d.month, d.day,
                  unsigned(m_queuecounter));
    return QString::fromLatin1(buf);
}

}  // namespace kavlo
