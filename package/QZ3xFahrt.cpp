#include "package/QZ3xFahrt.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/RegularFile.h"

// The handles are stdio streams in the modes the file format names, but every transfer goes
// through their descriptors with one system call (write on the O_APPEND descriptor, pread,
// pwrite). Nothing is ever buffered in the process: an append or rewrite has reached the file
// when the call returns, and a read always sees what other handles and programs wrote, never a
// stale buffer (a record read, changed and rewritten must not bring back old bytes).
//
// No fcntl lock around appends: a transport file has one appending object at a time (the event
// scan on the live file, the history copy on its copy); the confirm-all pass and the station panel
// only rewrite records, and a rewrite is a single positioned write.

namespace kavlo {

namespace {

constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
constexpr std::uint32_t kWrapGap = 0xFF0000;

std::int64_t sizeOf(std::FILE* f) {
    struct stat st {};
    if (!f || ::fstat(::fileno(f), &st) != 0) return -1;
    return st.st_size;
}

// Reads up to n bytes at pos; the number read, or -1 when nothing could be read for an error.
std::int64_t preadAll(int fd, void* buf, std::size_t n, std::int64_t pos) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, off_t(pos + std::int64_t(got)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return got ? std::int64_t(got) : -1;
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    return std::int64_t(got);
}

bool writeAll(int fd, const void* buf, std::size_t n) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

bool pwriteAll(int fd, const void* buf, std::size_t n, std::int64_t pos) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, n, off_t(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        pos += r;
        n -= std::size_t(r);
    }
    return true;
}

int fromBCD(std::uint8_t v, bool& ok) {
    if ((v >> 4) > 9 || (v & 15) > 9) ok = false;
    return (v >> 4) * 10 + (v & 15);
}

// Data bytes of a message; bytes past its length read as 0 (the buffer holds leftovers there).
class DataBytes {
public:
    explicit DataBytes(const canmsg3x& msg)
        : m_data(msg.data), m_count(msg.len > 26 ? std::size_t(msg.len) - 26 : 0) {}
    std::uint32_t operator[](std::size_t i) const { return i < m_count ? m_data[i] : 0; }
    std::uint32_t be(std::size_t i, int width) const {
        std::uint32_t v = 0;
        for (int k = 0; k < width; ++k) v = (v << 8) | (*this)[i + std::size_t(k)];
        return v;
    }
    std::size_t count() const { return m_count; }

private:
    const std::uint8_t* m_data;
    std::size_t m_count;
};

}  // namespace

TQZ3xFahrt::TQZ3xFahrt() {
    clearIndex();
}

TQZ3xFahrt::~TQZ3xFahrt() {
    shutdown();
}

void TQZ3xFahrt::init(const QString& path) {
    if (path == m_path) return;
    // The handles belong to the old file.
    shutdown();
    m_path = path;
    m_nativePath = QFile::encodeName(path);
    m_readPos = 0;
    m_retry = 0;
    initTANindex();
}

void TQZ3xFahrt::shutdown() {
    for (std::FILE** h : {&m_write, &m_read, &m_edit}) {
        if (*h) std::fclose(*h);
        *h = nullptr;
    }
    m_readPos = 0;
    m_readKnown = 0;
    m_editKnown = 0;
    m_writeEnd = -1;
}

std::uint32_t TQZ3xFahrt::filesize(std::FILE* file) {
    if (!file) return 0;
    if (__fpending(file) > 0) std::fflush(file);
    const std::int64_t s = sizeOf(file);
    if (s <= 0) return 0;
    return s > 0xFFFFFFFF ? 0xFFFFFFFFu : std::uint32_t(s);
}

int TQZ3xFahrt::openHandle(std::FILE*& handle, const char* mode) {
    if (handle) return 0;
    if (m_nativePath.isEmpty()) return 3;
    handle = files::openRegularStream(m_nativePath, mode);
    return handle ? 0 : 3;
}

int TQZ3xFahrt::openfahrtdbwrite() {
    const bool fresh = !m_write;
    const int r = openHandle(m_write, "ab");
    if (fresh && r == 0) m_writeEnd = -1;
    return r;
}

int TQZ3xFahrt::openfahrtdbread() {
    const bool fresh = !m_read;
    const int r = openHandle(m_read, "rb");
    if (fresh && r == 0) m_readPos = m_readKnown = 0;
    return r;
}

int TQZ3xFahrt::openfahrtdbedit() {
    const bool fresh = !m_edit;
    const int r = openHandle(m_edit, "r+b");
    if (fresh && r == 0) m_editKnown = 0;
    return r;
}

void TQZ3xFahrt::closeRead() {
    if (m_read) std::fclose(m_read);
    m_read = nullptr;
    m_readPos = 0;
    m_readKnown = 0;
}

int TQZ3xFahrt::writefahrt(transport& rec) {
    if (openfahrtdbwrite() != 0) return 3;
    const int fd = ::fileno(m_write);
    if (m_writeEnd < 0) {
        // A record torn by a crash that the server start could not repair (a full disk) would put
        // this one and every later one off the 108-byte grid: cut it off first, or append nothing.
        const std::int64_t size = sizeOf(m_write);
        if (size < 0) return 5;
        if (size % kRec != 0 && ::ftruncate(fd, off_t(size - size % kRec)) != 0) return 5;
        m_writeEnd = size - size % kRec;
    }
    const std::int64_t end = m_writeEnd;
    // An offset must fit the record's 32-bit field.
    if (end < 0 || end > std::int64_t(0xFFFFFFFFu - kRec)) return 5;

    rec.offset = std::uint32_t(end);
    if (rec.tan == 0) rec.tan = rec.offset & 0x0FFFFFFF;
    IndexUndo undo;
    rec.prev = enterTAN(rec.tan, rec.offset, undo);

    if (!writeAll(fd, &rec, kRec)) {
        // Leave neither a torn record nor an index entry for a record that is not there: the
        // next record of the TAN would link to whatever gets appended at this offset instead.
        if (sizeOf(m_write) > end) {
            [[maybe_unused]] const int t = ::ftruncate(fd, off_t(end));
        }
        undoTAN(undo);
        m_writeEnd = -1;
        return 5;
    }
    m_writeEnd = end + kRec;

    if (rec.prev != rec.offset) {
        transport before;
        if (readfahrt(before, 2, rec.prev) == 0) {
            before.next = rec.offset;
            editfahrt(before);
        }
    }
    return 0;
}

int TQZ3xFahrt::editfahrt(const transport& rec) {
    if (openfahrtdbedit() != 0) return 3;
    const std::int64_t at = rec.offset;
    if (at > m_editKnown) {
        m_editKnown = sizeOf(m_edit);
        if (at > m_editKnown) return 5;
    }
    if (!pwriteAll(::fileno(m_edit), &rec, kRec, at)) return 5;
    if (at + kRec > m_editKnown) m_editKnown = at + kRec;
    if (m_writeEnd >= 0 && at + kRec > m_writeEnd) m_writeEnd = at + kRec;
    return 0;
}

int TQZ3xFahrt::readfahrt(transport& rec, int mode, std::uint32_t offset) {
    if (openfahrtdbread() != 0) return 5;
    switch (mode) {
        case 0:
            m_readPos = 0;
            break;
        case 1:
            if (m_last.offset < kRec) return 2;
            m_readPos = std::int64_t(m_last.offset) - kRec;
            break;
        case 2:
            // Back-to-back size checks give a writer on another handle time to push its record.
            while (std::int64_t(offset) >= m_readKnown &&
                   std::int64_t(offset) >= (m_readKnown = sizeOf(m_read))) {
                if (++m_retry > 6) {
                    closeRead();
                    m_retry = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return 2;
                }
            }
            m_readPos = offset;
            break;
        case 3:
            break;
        case 4: {
            const std::int64_t size = sizeOf(m_read);
            if (size > m_readKnown) m_readKnown = size;
            if (size < std::int64_t(kRec)) return 2;
            m_readPos = size - kRec;
            break;
        }
        default:
            return 5;
    }
    return readAt(rec);
}

std::int64_t TQZ3xFahrt::readfahrts(transport* recs, std::size_t n, std::uint32_t offset, std::int64_t* bytes) {
    if (bytes) *bytes = -1;
    if (openfahrtdbread() != 0) return -1;
    const std::int64_t got = preadAll(::fileno(m_read), recs, n * kRec, offset);
    if (got < 0) return -1;
    if (bytes) *bytes = got;
    const std::int64_t whole = got / kRec;
    if (offset + got > m_readKnown) m_readKnown = offset + got;
    if (whole > 0) {
        m_readPos = offset + whole * kRec;
        m_last = recs[whole - 1];
        m_retry = 0;
    }
    return whole;
}

int TQZ3xFahrt::readAt(transport& rec) {
    unsigned char buf[kRec];
    const std::int64_t got = preadAll(::fileno(m_read), buf, kRec, m_readPos);
    if (got == 0) return 2;
    if (got > 0) {
        m_readPos += got;
        if (m_readPos > m_readKnown) m_readKnown = m_readPos;
    }
    if (got < std::int64_t(kRec)) {
        m_retry = 0;
        return 5;
    }
    std::memcpy(&m_last, buf, kRec);
    rec = m_last;
    m_retry = 0;
    return 0;
}

int TQZ3xFahrt::initTANindex() {
    std::memset(m_maxTAN, 0, sizeof m_maxTAN);
    clearIndex();
    if (openfahrtdbread() != 0) return 5;

    // Reads as mode 0 and then mode 3 until a read fails, in blocks of whole records small enough
    // to stay in the processor's cache between the copy and the walk over them and large enough
    // that the read calls cost little: the scan of a large file costs little more than reading it.
    constexpr std::size_t kBlock = 4096;
    std::vector<transport> buf(kBlock);
    const std::size_t bytes = kBlock * kRec;
    const int fd = ::fileno(m_read);
    m_readPos = 0;
    // Legs of one transport mostly follow each other: the slot of the TAN just entered is reused
    // without a lookup (nothing leaves the index between two records of the same TAN).
    std::uint32_t lastTan = 0;
    int lastSlot = -1;
    for (;;) {
        if (m_cancelled && m_cancelled()) return 5;
        const std::int64_t got = preadAll(fd, buf.data(), bytes, m_readPos);
        if (got < 0) return 5;
        const std::size_t whole = std::size_t(got) / kRec;
        for (std::size_t i = 0; i < whole; ++i) {
            const transport& rec = buf[i];
            // Garbage would raise a group's highest TAN (which the engine hands to the
            // controllers) and link real records to it.
            if (!soundAt(rec, m_readPos + std::int64_t(i * kRec))) continue;
            // A further leg of the TAN just entered raises no highest TAN: its counter is the same.
            if (lastSlot >= 0 && rec.tan == lastTan) {
                m_indexOffset[lastSlot] = rec.offset;
                continue;
            }
            raiseMaxTAN(std::uint8_t(rec.tan >> 24), rec.tan & 0xFFFFFF);
            IndexUndo undo;
            enterTAN(rec.tan, rec.offset, undo);
            lastTan = rec.tan;
            lastSlot = undo.slot;
        }
        if (whole > 0) {
            m_last = buf[whole - 1];
            m_retry = 0;
        }
        m_readPos += std::int64_t(whole * kRec);
        if (std::size_t(got) < bytes) {
            const std::int64_t rest = got - std::int64_t(whole * kRec);
            if (rest == 0) return 2;
            m_readPos += rest;
            m_retry = 0;
            return 5;
        }
    }
}

inline int TQZ3xFahrt::findSlot(std::uint32_t tan) const {
    for (std::int16_t i = m_bucket[bucketOf(tan)]; i >= 0; i = m_chain[i])
        if (m_indexTAN[i] == tan) return i;
    return -1;
}

inline void TQZ3xFahrt::linkSlot(int slot) {
    std::int16_t& head = m_bucket[bucketOf(m_indexTAN[slot])];
    m_chain[slot] = head;
    head = std::int16_t(slot);
}

inline void TQZ3xFahrt::unlinkSlot(int slot) {
    for (std::int16_t* p = &m_bucket[bucketOf(m_indexTAN[slot])]; *p >= 0; p = &m_chain[*p]) {
        if (*p != slot) continue;
        *p = m_chain[slot];
        return;
    }
}

void TQZ3xFahrt::clearIndex() {
    std::memset(m_indexTAN, 0, sizeof m_indexTAN);
    std::memset(m_indexOffset, 0, sizeof m_indexOffset);
    std::fill(std::begin(m_bucket), std::end(m_bucket), std::int16_t(-1));
    m_indexInsert = 0;
    m_indexUsed = 0;
}

inline std::uint32_t TQZ3xFahrt::enterTAN(std::uint32_t tan, std::uint32_t offset, IndexUndo& undo) {
    undo.insert = m_indexInsert;
    undo.used = m_indexUsed;
    // The slots in use are chained by TAN: a whole-file index build looks each record up at once
    // instead of going through up to 1,024 slots.
    if (const int i = findSlot(tan); i >= 0) {
        undo.slot = i;
        undo.tan = tan;
        undo.offset = m_indexOffset[i];
        m_indexOffset[i] = offset;
        return undo.offset;
    }
    const int at = m_indexInsert;
    undo.slot = at;
    undo.tan = m_indexTAN[at];
    undo.offset = m_indexOffset[at];
    if (at < m_indexUsed) unlinkSlot(at);  // the oldest TAN leaves the index
    m_indexTAN[at] = tan;
    m_indexOffset[at] = offset;
    linkSlot(at);
    m_indexInsert = (at + 1) % IndexSize;
    if (m_indexUsed < IndexSize) ++m_indexUsed;
    return offset;
}

void TQZ3xFahrt::undoTAN(const IndexUndo& undo) {
    if (undo.slot < 0) return;
    // An update of a found slot changed only its offset; an insert changed the slot's TAN.
    const bool inserted = undo.slot >= undo.used || m_indexTAN[undo.slot] != undo.tan ||
                          undo.insert != m_indexInsert;
    if (inserted) unlinkSlot(undo.slot);
    m_indexTAN[undo.slot] = undo.tan;
    m_indexOffset[undo.slot] = undo.offset;
    m_indexInsert = undo.insert;
    m_indexUsed = undo.used;
    if (inserted && undo.slot < undo.used) linkSlot(undo.slot);
}

std::uint32_t TQZ3xFahrt::searchTANindex(std::uint32_t tan, std::uint32_t offset) {
    IndexUndo undo;
    return enterTAN(tan, offset, undo);
}

std::uint32_t TQZ3xFahrt::getTANindex(std::uint32_t tan) const {
    const int i = findSlot(tan);
    return i >= 0 ? m_indexOffset[i] : NotIndexed;
}

inline void TQZ3xFahrt::raiseMaxTAN(std::uint8_t group, std::uint32_t counter) {
    std::uint32_t& m = m_maxTAN[tanSlot(group)];
    // A much smaller counter means the group's counter wrapped past 0xFFFFFF.
    if (m < counter || m - counter > kWrapGap) m = counter;
}

void TQZ3xFahrt::writemsg(const canmsg3x& msg) {
    const DataBytes d(msg);
    std::size_t g;
    switch (msg.cmd) {
        case 16:
            g = 2;
            break;
        case 21:
        case 165:
            g = 0;
            break;
        case 151:
            g = 1;
            break;
        case 200:
            if (d[0] < '1' || d[0] > '3') return;
            g = 1;
            break;
        default:
            return;
    }
    // A message too short to carry its counter says nothing about it.
    if (d.count() < g + 4) return;
    raiseMaxTAN(std::uint8_t(d[g]), d.be(g + 1, 3));
}

std::uint32_t TQZ3xFahrt::getmaxTAN(int slot) const {
    return slot >= 0 && slot < 256 ? m_maxTAN[slot] : 0;
}

transport TQZ3xFahrt::BlockToFDat(const canmsg3x& msg) {
    transport r{};
    if ((msg.cmd != 200 && msg.cmd != 201) || !(msg.flags & 0x02)) {
        r.flags = fahrtflag::NoFdat;
        return r;
    }
    const DataBytes d(msg);
    if (d[0] < '1' || d[0] > '3') return r;
    const int n = int(msg.len) - 27;
    if (n <= 48) {
        r.flags = fahrtflag::NoFdat;
        return r;
    }

    std::uint32_t zone = msg.sender >> 8;
    if (n >= 50 && d[50] != zone) zone = d[50];
    r.tan = d.be(1, 4);
    r.gsdev = std::uint16_t((d[1] << 8) | d[5]);
    r.gedev = std::uint16_t((d[6] << 8) | d[7]);
    r.lsdev = std::uint16_t((zone << 8) | d[8]);
    r.ledev = std::uint16_t((zone << 8) | d[9]);
    r.lsslotv = std::uint8_t(d[10]);
    r.cid0 = d.be(11, 4);
    r.uidsend = std::uint16_t(d.be(15, 2));
    r.uidrec = std::uint16_t(d.be(17, 2));
    r.origin = d.be(19, 3);
    r.dest1 = d.be(22, 3);
    r.dest2 = d.be(25, 3);
    r.dest3 = d.be(28, 3);
    r.ststat = std::uint8_t(d[31]);
    r.runstat = std::uint8_t(d[32]);
    r.srprio = std::uint8_t(d[33]);
    r.srspeed = std::uint8_t(d[34]);
    bool ok = true;
    const int year = 2000 + fromBCD(std::uint8_t(d[35]), ok);
    const int month = fromBCD(std::uint8_t(d[36]), ok);
    const int day = fromBCD(std::uint8_t(d[37]), ok);
    const int hour = fromBCD(std::uint8_t(d[38]), ok);
    const int minute = fromBCD(std::uint8_t(d[39]), ok);
    const int second = fromBCD(std::uint8_t(d[40]), ok);
    if (ok) r.starttime = tryEncodeDateTime(year, month, day, hour, minute, second, 0).value_or(0.0);
    r.backreason = std::uint8_t(d[47]);
    r.errdev = std::uint16_t((d[48] << 8) | d[49]);

    const std::uint8_t v = n > 50 ? std::uint8_t(d[51]) : 0;
    r.fdversion = v;
    if (v >= 2) {
        std::uint8_t typ = std::uint8_t(d[52]);
        if (v < 4 && typ == 32) typ = 17;
        if (v < 4 && typ == 64) typ = 18;
        r.fahrttyp = typ;
    }
    if (v >= 5) r.cid1 = d.be(56, 4);
    if (v >= 8) r.dest1m = d.be(60, 3);
    return r;
}

}  // namespace kavlo
