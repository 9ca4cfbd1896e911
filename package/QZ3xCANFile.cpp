// Reader of the hourly message files: CAN3 files of 40-byte head and continuation records, and the
// old-form files of 32-byte records.
//
// Files are read with pread on a read-only descriptor: no stream position and no sticky end-of-file
// flag, so a reader that follows a file the writer appends to always sees what has been written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo {

namespace {

constexpr std::int64_t kRec = TQZ3xCAN::RecordSize;
constexpr std::int64_t kOld = TQZ3xCAN::OldRecordSize;
constexpr std::int64_t kAhead = 64 * 1024;  // read-ahead of a follower
constexpr std::int64_t kSingle = 4096;      // one page for a single message
constexpr std::uint8_t kContinuation = 0x80;
constexpr std::int64_t kCcnr = 65535;  // offset of ccnr: continuation bytes stop before it
constexpr double kHour = 1.0 / 24.0;
constexpr double kMs = 1.0 / 86400000.0;
constexpr int kNowUses = 1024;           // time checks per clock read
constexpr double kFirstDay = -693594.0;  // 0001-01-01
constexpr double kLastDay = 2958466.0;   // 9999-12-31 and its day
constexpr std::uint32_t kOwnOffsetMask = 0x0FFFFFFF;
// How far back before the clock's hour a follower looks for the file the writer went on in after
// the clock was set back (the writer begins at the hour the clock was set to).
constexpr double kTakenDays = 7.0;

// BackBlock: a read-ahead block that ends at the record, for a reader walking backwards.
enum Direction { Single = 0, Forward = 1, Backward = -1, BackBlock = -2 };

// Reads up to n bytes at pos; the number read, -1 when the first read fails.
std::int64_t preadAll(int fd, std::uint8_t* buf, std::int64_t n, std::int64_t pos) {
    std::int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, std::size_t(n - got), off_t(pos + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return got ? got : -1;
        }
        if (r == 0) break;
        got += r;
    }
    return got;
}

// A run of decimal digits, else 2007 (as a part of a file name that is no number counts).
int namePart(const QString& s, qsizetype from, qsizetype n, qsizetype end) {
    if (from < 0 || from + n > end) return 2007;
    int v = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return 2007;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// First time of the hour of t; false when t has no hour that the fast range checks can use.
bool hourStart(TDateTime t, TDateTime& start) {
    if (!(t >= 0.0 && t <= kLastDay)) return false;
    const DateTimeParts d = decodeDateTime(t);
    const auto s = tryEncodeDateTime(d.year, d.month, d.day, d.hour);
    if (!s) return false;
    start = *s;
    return true;
}

// Two 64-bit lanes; GCC maps this onto the vector registers of the target.
using Lanes = std::uint64_t __attribute__((vector_size(16)));

// Running XOR of message bytes; the byte lanes are folded together only at the end.
struct XorSum {
    Lanes v = {0, 0};
    std::uint32_t w = 0;
    std::uint8_t byte() const {
        std::uint64_t a = v[0] ^ v[1] ^ w;
        a ^= a >> 32;
        a ^= a >> 16;
        a ^= a >> 8;
        return std::uint8_t(a);
    }
};

// 36 bytes of 0xFF then 36 of 0: the 36 bytes from kFirst + 36 - m select the first m of 36.
constexpr auto kFirst = [] {
    std::array<std::uint8_t, 72> a{};
    for (int i = 0; i < 36; ++i) a[std::size_t(i)] = 0xFF;
    return a;
}();

// One record, through registers (a plain memcpy of 40 bytes may become a slow string move).
[[gnu::always_inline]] inline void copyRecord(std::uint8_t* dst, const std::uint8_t* src) {
    Lanes a, b;
    std::uint64_t c;
    std::memcpy(&a, src, 16);
    std::memcpy(&b, src + 16, 16);
    std::memcpy(&c, src + 32, 8);
    std::memcpy(dst, &a, 16);
    std::memcpy(dst + 16, &b, 16);
    std::memcpy(dst + 32, &c, 8);
}

// Adds the first m (0..36) of the 36 bytes at src to the sum; all 36 must be readable. With dst,
// the 36 bytes are copied there as well, in the same pass.
[[gnu::always_inline]] inline void xor36(XorSum& sum, const std::uint8_t* src, std::int64_t m,
                                         std::uint8_t* dst = nullptr) {
    Lanes w0, w1, m0, m1;
    std::uint32_t w2, m2;
    std::memcpy(&w0, src, 16);
    std::memcpy(&w1, src + 16, 16);
    std::memcpy(&w2, src + 32, 4);
    if (dst) {
        std::memcpy(dst, &w0, 16);
        std::memcpy(dst + 16, &w1, 16);
        std::memcpy(dst + 32, &w2, 4);
    }
    const std::uint8_t* mask = kFirst.data() + (36 - m);
    std::memcpy(&m0, mask, 16);
    std::memcpy(&m1, mask + 16, 16);
    std::memcpy(&m2, mask + 32, 4);
    sum.v ^= (w0 & m0) ^ (w1 & m1);
    sum.w ^= w2 & m2;
}

bool sameHour(TDateTime a, TDateTime b) {
    const DateTimeParts x = decodeDateTime(a), y = decodeDateTime(b);
    return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour;
}

QString baseName(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

}  // namespace

CanFileHandle::~CanFileHandle() {
    close();
}

bool CanFileHandle::open(const QByteArray& nativePath) {
    close();
    if (nativePath.isEmpty()) return false;
    m_fd = files::openRegular(nativePath, O_RDONLY);
    return m_fd >= 0;
}

void CanFileHandle::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// --- names, folders, times ---

void TQZ3xCAN::init(const QString& datafolder, TDateTime earliest) {
    m_datafolder = datafolder;
    m_earliest = earliest == 0.0 ? encodeDateTime(2007, 1, 1) : earliest;
    m_nowUses = kNowUses;
    m_takenTo.clear();
    m_snapshotTaken = false;
}

QString TQZ3xCAN::candbname(TDateTime t, bool can3) const {
    const DateTimeParts d = decodeDateTime(t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s%04d%02d%02d%02d%s", can3 ? "QZ3xCAN" : "QZ20CAN", d.year, d.month,
                  d.day, d.hour, can3 ? ".CAN3" : ".CAN");
    return QString::fromLatin1(buf);
}

void TQZ3xCAN::setcanfiletime(TDateTime t, const QString& name) {
    m_fileTime = t;
    if (!name.isEmpty()) {
        const qsizetype end =
            name.size() - (name.endsWith(QStringLiteral(".CAN3"), Qt::CaseInsensitive) ? 5 : 4);
        const qsizetype from = end - 10;
        const int year = namePart(name, from, 4, end);
        const int month = namePart(name, from + 4, 2, end);
        const int day = namePart(name, from + 6, 2, end);
        const int hour = namePart(name, from + 8, 2, end);
        if (const auto date = tryEncodeDateTime(year, month, day)) {
            m_fileTime = hour >= 0 && hour <= 23 ? encodeDateTime(year, month, day, hour) : *date;
        }
    }
    // Times well inside the hour need no decoding; the ends are left to the exact comparison.
    TDateTime start;
    if (hourStart(m_fileTime, start)) {
        m_hourLo = start + kMs;
        m_hourHi = start + kHour - 2 * kMs;
    } else {
        m_hourLo = 1.0;
        m_hourHi = 0.0;
    }
}

bool TQZ3xCAN::timecheck(TDateTime t) {
    if (std::isnan(t)) return true;  // nothing to compare: not judged here
    return t >= m_earliest && t <= clock::now() + 2.0;
}

bool TQZ3xCAN::checkcanmsgtime(TDateTime t) {
    m_nowUses = kNowUses;
    return checkTime(t) == TimeCheck::Good;
}

TQZ3xCAN::TimeCheck TQZ3xCAN::checkTime(TDateTime t) {
    // A time without a date cannot be compared with the file's hour.
    if (std::isnan(t)) return TimeCheck::Fault;
    if (t < m_earliest) return TimeCheck::Bad;
    // "now" is read again every kNowUses checks and whenever a time lies beyond the bound; the
    // clock only moves on, so an older bound is the stricter one.
    if (m_nowUses >= kNowUses || t > m_nowBound) {
        m_nowBound = clock::now() + 2.0;
        m_nowUses = 0;
    }
    ++m_nowUses;
    if (t > m_nowBound) return TimeCheck::Bad;
    if (t >= m_hourLo && t <= m_hourHi) return TimeCheck::Good;
    if (!(t >= kFirstDay && t <= kLastDay)) return TimeCheck::Fault;
    return sameHour(t, m_fileTime) ? TimeCheck::Good : TimeCheck::Bad;
}

const QStringList& TQZ3xCAN::listHourly(bool can3, bool* folderMissing) {
    // Without a data folder there is nothing to look at (never a folder relative to the current one).
    bool exists = false;
    const QStringList& names = listingOf(can3).names(hasdatafolder(m_datafolder) ? canFolder() : QString(), &exists);
    if (folderMissing) *folderMissing = !exists;
    return names;
}

files::FolderListing& TQZ3xCAN::listingOf(bool can3) {
    return can3 ? m_can3Names : m_oldNames;
}

// The first name after `name` with the exact extension (repair copies "_new.can" are passed over;
// case-sensitive), or -1. A follower at the end of the newest file asks this on every read with the
// same name: the answer is kept while the listing stays.
qsizetype TQZ3xCAN::firstAfter(const QStringList& names, const QString& name, bool can3) {
    AfterMemo& memo = can3 ? m_can3After : m_oldAfter;
    const std::uint64_t generation = listingOf(can3).generation();
    if (memo.generation == generation && memo.name == name) return memo.index;
    const QString ext = can3 ? QStringLiteral(".CAN3") : QStringLiteral(".CAN");
    qsizetype found = -1;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (QString::compare(names[i], name) > 0 && names[i].endsWith(ext, Qt::CaseSensitive)) {
            found = i;
            break;
        }
    }
    memo = {generation, name, found};
    return found;
}

int TQZ3xCAN::findcan(TDateTime t, int mode, bool can3) {
    if (mode < 0 || mode > 4) return 1;
    bool missing = false;
    const QStringList& names = listHourly(can3, &missing);
    if (missing) return 4;
    qsizetype found = -1;
    switch (mode) {
        case 0:
            if (!names.isEmpty()) found = 0;
            break;
        case 1: {
            const qsizetype i = m_foundName.isEmpty() ? -1 : names.indexOf(m_foundName);
            if (i > 0) found = i - 1;
            break;
        }
        case 2:
            found = names.indexOf(candbname(t, can3));
            break;
        case 3:
            found = firstAfter(names, m_foundName, can3);
            break;
        case 4:
            found = names.size() - 1;
            break;
    }
    if (found < 0) return 1;
    m_foundName = names[found];
    m_foundPath = canFolder() + m_foundName;
    return 0;
}

// --- following the writer when the clock was set back ---

const QString& TQZ3xCAN::writerFileName() {
    const TDateTime now = clock::now();
    if (!(now >= m_clockLo && now <= m_clockHi)) {
        m_clockName = candbname(now, true);
        TDateTime start;
        if (hourStart(now, start)) {
            m_clockLo = start + kMs;
            m_clockHi = start + kHour - 2 * kMs;
        }
    }
    return m_clockName;
}

// The writer will append no more to the open file: it has begun a newer file, or the clock was set
// back and it has begun the file of the earlier hour. Never while the clock names the open file.
bool TQZ3xCAN::writerLeft() {
    const QString& clockFile = writerFileName();
    if (clockFile == m_openName) return false;
    const QStringList& names = listHourly(true);
    if (QString::compare(clockFile, m_openName) < 0)
        return std::binary_search(names.begin(), names.end(), clockFile);
    return firstAfter(names, m_openName, true) >= 0;
}

// Where mode 3 goes on after the file `base`: the first later-named file that holds something this
// reader has not taken (a file it never went past from its start); else, when the clock is set
// before the hour of `base`, the first earlier-named file that grew since it was taken (the writer
// goes on from the hour it was set back to). 0 (found name and path set), 2 none.
int TQZ3xCAN::followOn(const QString& base, std::int64_t& from) {
    const QStringList& names = listHourly(true);
    const QString& clockFile = writerFileName();
    const auto unread = [&](const QString& name, bool sizeNeeded) {
        const auto taken = m_takenTo.find(name);
        from = taken == m_takenTo.end() ? 0 : taken->second;
        if (!sizeNeeded && taken == m_takenTo.end()) return true;
        const auto size = files::fileSize(canFolder() + name);
        return size && std::int64_t(*size) > from;
    };
    const auto found = [&](const QString& name) {
        m_foundName = name;
        m_foundPath = canFolder() + name;
        return 0;
    };
    for (qsizetype i = firstAfter(names, base, true); i >= 0 && i < names.size(); ++i) {
        const QString& name = names[i];
        if (!name.endsWith(QStringLiteral(".CAN3"), Qt::CaseSensitive)) continue;
        // A file taken before and after the clock's hour does not grow: the writer is not there.
        if (m_takenTo.count(name) && QString::compare(name, clockFile) > 0) continue;
        if (unread(name, false)) return found(name);
    }
    if (QString::compare(clockFile, base) >= 0) return 2;
    // Files after the clock's hour cannot have grown: up to the clock's file only, from the last
    // days before it (the writer began at the hour the clock was set to, however far back).
    QString lowest;
    TDateTime clockStart;
    if (hourStart(clock::now(), clockStart)) lowest = candbname(clockStart - kTakenDays, true);
    for (auto it = std::lower_bound(names.begin(), names.end(), lowest);
         it != names.end() && QString::compare(*it, clockFile) <= 0; ++it) {
        if (!it->endsWith(QStringLiteral(".CAN3"), Qt::CaseSensitive) || !unread(*it, true)) continue;
        if (m_stepTo != *it || m_stepFrom != base) {
            ++m_stepsBack;
            m_stepFrom = base;
            m_stepTo = *it;
        }
        return found(*it);
    }
    return 2;
}

// `name` has been taken up to `upTo` (rounded down to whole records: the writer cuts a torn tail
// there before it appends again).
void TQZ3xCAN::noteTaken(const QString& name, std::int64_t upTo) {
    if (name.isEmpty()) return;
    std::int64_t& at = m_takenTo[name];
    at = std::max(at, upTo / kRec * kRec);
}

TQZ3xCAN::FileSizes TQZ3xCAN::can3sizes(const QString& datafolder) {
    return files::fileSizes(datafolder + QStringLiteral("CAN-Data/"), QStringLiteral("QZ3xCAN*"),
                            {.filesOnly = true, .caseInsensitive = true});
}

// At the first mode-3 read: what lies before the follower's file, or after the clock's hour, is
// not the follower's to read (the writer appends only to the file of the clock's hour). Known
// sizes from before this program's writer began are that, whenever the first read comes.
void TQZ3xCAN::takeSnapshot() {
    if (!m_file.isOpen() || m_openName.isEmpty()) return;
    m_snapshotTaken = true;
    const QString clockFile = writerFileName();
    // Every file before: a clock set back by any distance makes the writer append to one of them.
    for (const QString& name : listHourly(true)) {
        const bool before = QString::compare(name, m_openName) < 0;
        const bool ahead = QString::compare(name, m_openName) > 0 && QString::compare(name, clockFile) > 0;
        if (!before && !ahead) continue;
        if (m_haveStartSizes) {
            const auto known = m_startSizes.find(name);
            noteTaken(name, known == m_startSizes.end() ? 0 : known->second);
        } else if (const auto size = files::fileSize(canFolder() + name)) {
            noteTaken(name, std::int64_t(*size));
        }
    }
}

// A read that placed the reader anew: from there on, later files are read from their start again.
// Jumping ahead leaves the file it was in taken as far as it was read.
void TQZ3xCAN::positioned(const QString& before, std::int64_t beforePos) {
    if (!before.isEmpty() && QString::compare(before, m_openName) < 0) noteTaken(before, beforePos);
    m_takenTo.erase(m_takenTo.lower_bound(m_openName), m_takenTo.end());
}

// --- the open file ---

int TQZ3xCAN::openFile(const QString& path) {
    if (m_file.isOpen() && path == m_openPath) return 0;
    closeFile();
    if (path.isEmpty() || !m_file.open(QFile::encodeName(path))) return 1;
    m_openPath = path;
    m_openName = baseName(path);
    setcanfiletime(0.0, path);
    return 0;
}

// The open file's name now names another file (a copy renamed over it, the file deleted and made
// anew): the writer appends to that one. A name that names nothing yet leaves the open file.
bool TQZ3xCAN::nameLeftOpenFile() {
    struct stat open {}, named {};
    if (!m_file.isOpen() || ::fstat(m_file.fd(), &open) != 0) return false;
    if (::stat(QFile::encodeName(m_openPath).constData(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    return open.st_dev != named.st_dev || open.st_ino != named.st_ino;
}

// A follower that found no growth in its open file and whose name names another file goes on in
// that one: from where it had read when the new file begins with what it had read (a copy), else
// from the first record where the two differ (the new file's start for an empty or another file).
// False when it stays in the open file.
bool TQZ3xCAN::followReplaced() {
    const std::int64_t seen = m_knownSize;
    if (!nameLeftOpenFile()) return false;
    // Appended to the open file before the writer saw the new name: those are read first.
    std::int64_t oldSize = 0;
    if (!fileSize(oldSize) || oldSize > seen) return false;
    CanFileHandle fresh;
    if (!fresh.open(QFile::encodeName(m_openPath))) return false;
    struct stat st {};
    if (::fstat(fresh.fd(), &st) != 0) return false;
    const std::int64_t readTo = std::max<std::int64_t>(0, m_lastPos + kRec);
    const std::int64_t limit = std::min<std::int64_t>({oldSize, std::int64_t(st.st_size), readTo});
    std::int64_t same = 0;
    {
        std::vector<std::uint8_t> a(static_cast<std::size_t>(kAhead)), b(static_cast<std::size_t>(kAhead));
        while (same < limit) {
            const std::int64_t n = std::min(kAhead, limit - same);
            const std::int64_t x = preadAll(m_file.fd(), a.data(), n, same);
            const std::int64_t y = preadAll(fresh.fd(), b.data(), n, same);
            const std::int64_t m = std::min(x, y);
            if (m <= 0) break;
            const auto diff = std::mismatch(a.begin(), a.begin() + m, b.begin());
            same += diff.first - a.begin();
            if (diff.first != a.begin() + m || m < n) break;
        }
    }
    same = same / kRec * kRec;
    m_file.swap(fresh);
    m_bufStart = 0;
    m_bufLen = 0;
    m_knownSize = 0;
    m_filePos = same;
    m_badCount = 0;
    m_faultCount = 0;
    m_takenTo.erase(m_openName);
    // The next read goes on at `same`: after the last message read when the new file holds it.
    if (same < readTo) m_lastPos = same - kRec;
    ++m_replaced;
    return true;
}

int TQZ3xCAN::opencanfilebyname(const QString& path) {
    return openFile(path);
}

int TQZ3xCAN::opencanfilebytime(TDateTime t, bool can3) {
    if (!hasdatafolder(m_datafolder)) return 1;
    m_foundPath = canFolder() + candbname(t, can3);
    return openFile(m_foundPath);
}

void TQZ3xCAN::closeFile() {
    m_file.close();
    m_openPath.clear();
    m_openName.clear();
    m_bufStart = 0;
    m_bufLen = 0;
    m_knownSize = 0;
    m_filePos = 0;
    m_storedLo = 1.0;
    m_storedHi = 0.0;
}

void TQZ3xCAN::shutdown() {
    closeFile();
}

bool TQZ3xCAN::fileSize(std::int64_t& size) {
    struct stat st {};
    if (!m_file.isOpen() || ::fstat(m_file.fd(), &st) != 0) return false;
    size = st.st_size;
    m_knownSize = size;
    // A file that shrank (it was cut by hand) must not be served from what was read before.
    if (m_bufStart + m_bufLen > size) m_bufLen = std::max<std::int64_t>(0, size - m_bufStart);
    return true;
}

bool TQZ3xCAN::longerThan(std::int64_t end, bool& fault) {
    if (end < m_knownSize) return true;
    std::int64_t size = 0;
    if (!fileSize(size)) {
        fault = true;
        return false;
    }
    return size > end;
}

// Points p at n bytes of the file at pos (n ≤ one record) and returns how many of them exist
// (fewer at the end of the file), or -1 when the file cannot be read.
std::int64_t TQZ3xCAN::fetch(std::int64_t pos, std::int64_t n, const std::uint8_t*& p, int direction) {
    if (pos < 0 || !m_file.isOpen()) return -1;
    if (pos >= m_bufStart && pos + n <= m_bufStart + m_bufLen) {
        p = m_buf.get() + (pos - m_bufStart);
        return n;
    }
    if (!m_buf) m_buf = std::make_unique<std::uint8_t[]>(std::size_t(kAhead));
    std::int64_t start = pos, want = direction == Forward ? kAhead : kSingle;
    if (direction == Backward || direction == BackBlock) {
        start = std::max<std::int64_t>(0, pos + n - (direction == Backward ? kSingle : kAhead));
        want = pos + n - start;
    }
    const std::int64_t got = preadAll(m_file.fd(), m_buf.get(), want, start);
    if (got < 0) {
        m_bufLen = 0;
        return -1;
    }
    m_bufStart = start;
    m_bufLen = got;
    m_knownSize = std::max(m_knownSize, start + got);
    const std::int64_t avail = std::clamp<std::int64_t>(start + got - pos, 0, n);
    p = m_buf.get() + (pos - start);
    return avail;
}

// Opens the file of the hour of t unless it is open already (the usual case of a follower).
bool TQZ3xCAN::openStoredHour(TDateTime t, bool can3) {
    if (m_file.isOpen() && m_storedCan3 == can3 && t >= m_storedLo && t <= m_storedHi) {
        if (!m_foundPath.isSharedWith(m_openPath)) m_foundPath = m_openPath;
        return true;
    }
    if (opencanfilebytime(t, can3) != 0) return false;
    TDateTime start;
    m_storedCan3 = can3;
    if (hourStart(t, start)) {
        m_storedLo = start + kMs;
        m_storedHi = start + kHour - 2 * kMs;
    }
    return true;
}

// Opens the next file after the one of the hour of t: 0, 2 none (bad-record count cleared),
// 1 cannot open.
int TQZ3xCAN::nextFileAfterStored(TDateTime t, bool can3, std::int64_t end, std::int64_t& from) {
    m_foundName = candbname(t, can3);
    m_foundPath = canFolder() + m_foundName;
    from = 0;
    if ((can3 ? followOn(m_foundName, from) : findcan(t, 3, can3)) != 0) {
        m_badCount = 0;
        return 2;
    }
    // The open file, seen ending at `end`, may have grown until the newer file appeared (the
    // writer begins the next hour only after the last message of this one): then it stays open
    // and the caller reads on in it.
    bool fault = false;
    if (end >= 0 && longerThan(end, fault)) return 0;
    if (can3) noteTaken(m_openName, m_knownSize);
    return openFile(m_foundPath) == 0 ? 0 : 1;
}

// Position of the open file's last whole record, or `tooShort` without one.
int TQZ3xCAN::lastRecord(int recordSize, int tooShort, std::int64_t& pos) {
    std::int64_t size = 0;
    if (!fileSize(size)) return 1;
    if (size < recordSize) return tooShort;
    pos = size / recordSize * recordSize - recordSize;
    return 0;
}

// --- CAN3 messages ---

// The usual step of a follower: the stored hour's file is open, the next message lies whole in the
// read-ahead, its continuations come in order and it is sound. Gives what the full read gives, without
// its per-record calls; every other case goes to the full read from the same state (until it
// succeeds this writes only message bytes that the full read writes the same way).
[[gnu::always_inline]] inline bool TQZ3xCAN::followInBuffer(canmsg3x& msg) {
    if (!m_file.isOpen() || !m_storedCan3 || !(m_lastTime >= m_storedLo && m_lastTime <= m_storedHi) ||
        m_badCount >= 15 || m_faultCount > 10)
        return false;
    std::int64_t p0 = m_lastPos + kRec;
    const std::int64_t bufEnd = m_bufStart + m_bufLen;
    if (p0 >= m_knownSize || p0 < m_bufStart || p0 + kRec > bufEnd) return false;
    const std::uint8_t* head = m_buf.get() + (p0 - m_bufStart);
    // The continuations of the message before are passed over in place.
    while (head[2] == kContinuation) {
        p0 += kRec;
        if (p0 + kRec > bufEnd) return false;
        head += kRec;
    }
    const std::uint8_t kind = head[2];
    const std::int64_t len = head[0] | (head[1] << 8);
    if (kind > 1 || len < 26) return false;
    const std::int64_t base = kind == 1 ? (len > 38 ? 38 : 0) : (len > 40 ? 40 : 0);
    const std::int64_t count = base > 0 ? (len - base + 35) / 36 : 0;
    const std::int64_t end = p0 + kRec * (count + 1);
    // Whole in the buffer, and every continuation's 36 bytes below ccnr.
    if (end > bufEnd || base + count * 36 > kCcnr) return false;

    auto* raw = reinterpret_cast<std::uint8_t*>(&msg);
    copyRecord(raw, head);
    if (kind == 1) msg.ccnr = head[38];
    XorSum sum;
    xor36(sum, head + 4, std::min<std::int64_t>(len, kind == 1 ? 38 : 40) - 4);
    const std::uint8_t* c = head + kRec;
    for (std::int64_t k = 0, at = base; k < count; ++k, at += 36, c += kRec) {
        if (c[2] != kContinuation || (c[0] | (c[1] << 8)) != k + 1) return false;
        xor36(sum, c + 4, std::min<std::int64_t>(36, len - at), raw + at);
    }
    if (sum.byte() != head[3]) return false;
    const TDateTime t = msg.rxtime;
    if (!(m_nowUses < kNowUses && t >= m_hourLo && t <= m_hourHi && t <= m_nowBound && t >= m_earliest))
        return false;
    ++m_nowUses;

    if (!m_foundPath.isSharedWith(m_openPath)) m_foundPath = m_openPath;
    m_filePos = end;
    m_badCount = 0;
    m_faultCount = 0;
    m_lastTime = t;
    m_lastPos = p0;
    return true;
}

int TQZ3xCAN::readcan3(canmsg3x& msg, int mode, std::int64_t position, TDateTime time) {
    if (mode == 3) {
        if (!m_snapshotTaken) takeSnapshot();
        if (followInBuffer(msg)) return 0;
    } else if (!m_takenTo.empty()) {
        const QString before = m_openName;
        const std::int64_t beforePos = m_filePos;
        const int r = readcan3Full(msg, mode, position, time);
        positioned(before, beforePos);
        return r;
    }
    return readcan3Full(msg, mode, position, time);
}

int TQZ3xCAN::readcan3Full(canmsg3x& msg, int mode, std::int64_t position, TDateTime time) {
    std::int64_t p0 = 0;
    if (mode != 3) {
        m_nowUses = kNowUses;
        // The first, the newest and the last message look at the file afresh. A step back and a
        // read at a given position keep what was read of the open file: its bytes never change
        // once written (a cut file is caught by the size), and a page walked backwards or begun
        // where the last one ended would otherwise read it again for every message.
        if (mode != 1 && mode != 2) m_bufLen = 0;
        // A file put in the open file's place is read from then on (a step back stays in the file
        // it walks).
        if (mode != 1 && nameLeftOpenFile()) closeFile();
    }
    switch (mode) {
        case 0:
            if (findcan(0.0, 0, true) != 0 || openFile(m_foundPath) != 0) return 1;
            break;
        case 1:
            if (!openStoredHour(m_lastTime, true)) return 1;
            if (m_lastPos > 0) {
                p0 = m_lastPos - kRec;
                if (p0 < 0) return 1;
            } else {
                if (findcan(m_lastTime, 2, true) != 0) return 1;
                if (findcan(0.0, 1, true) != 0) return 2;
                if (openFile(m_foundPath) != 0) return 1;
                if (const int r = lastRecord(int(kRec), 2, p0)) return r;
            }
            break;
        case 2: {
            if (opencanfilebytime(time, true) != 0) return 1;
            std::int64_t size = 0;
            if (!fileSize(size) || position < 0 || position > size) return 1;
            p0 = position;
            break;
        }
        case 3: {
            if (!openStoredHour(m_lastTime, true)) return 1;
            const std::int64_t s = m_lastPos;
            bool fault = false;
            if (longerThan(s + kRec, fault)) {
                if (m_badCount < 15) {
                    p0 = s + kRec;
                } else if (longerThan(s + 2 * kRec, fault)) {
                    if (m_badCount < 20) {
                        p0 = s + 2 * kRec;
                    } else {
                        m_lastPos = s + kRec;
                        p0 = m_filePos;
                    }
                } else {
                    if (!fault) m_lastPos = m_knownSize;
                    p0 = m_filePos;
                }
            } else if (fault) {
                p0 = m_filePos;
            } else {
                // Nothing more in the open file: the writer may have gone on in a file put in its place.
                if (followReplaced()) return readcan3Full(msg, 3, position, time);
                std::int64_t from = 0;
                if (const int r = nextFileAfterStored(m_lastTime, true, s + kRec, from)) return r;
                if (m_openPath != m_foundPath) return readcan3(msg, 3, position, time);  // it grew: again
                p0 = from;
            }
            if (fault) ++m_faultCount;
            break;
        }
        case 4:
            if (findcan(0.0, 4, true) != 0 || openFile(m_foundPath) != 0) return 1;
            if (const int r = lastRecord(int(kRec), 1, p0)) return r;
            break;
        case 5:
            if (time == 0.0 || opencanfilebytime(time, true) != 0) return 1;
            if (const int r = lastRecord(int(kRec), 1, p0)) return r;
            break;
        default:
            return 1;
    }
    return readMessageAt(msg, mode, p0);
}

// End of the file inside a record. A file that may still grow keeps the position of the last good
// message, so the record is read from its start once it is complete; taking the file size as the
// position would put every later read inside a record. Only a file with a newer one after it is
// done with: then the position moves to its end, and the stored time to its hour, so the next read
// goes on with the newer file (not back into the file of an older stored time).
int TQZ3xCAN::endOfFile(std::int64_t p0, std::int64_t size, bool follower) {
    // A follower that finds a torn tail which does not grow: the writer may have gone on in a file
    // put in this one's place (the next read goes on there).
    if (follower && followReplaced()) return 2;
    if (writerLeft()) {
        // The record may have been completed before the newer file was begun.
        if (fileSize(size) && size >= p0 + kRec) return 2;
        m_lastPos = size;
        if (!sameHour(m_lastTime, m_fileTime)) m_lastTime = m_fileTime;
    }
    return 7;
}

int TQZ3xCAN::readMessageAt(canmsg3x& msg, int mode, std::int64_t p0) {
    auto* raw = reinterpret_cast<std::uint8_t*>(&msg);
    const int direction = mode == 3 ? Forward : mode == 1 ? BackBlock : Single;
    const std::uint8_t* rec = nullptr;

    // Too little at p0: completed in the meantime (2, read it next time) or the end of the file.
    auto shortAt = [this, mode](std::int64_t pos) {
        std::int64_t size = 0;
        if (!fileSize(size)) return 1;
        return size >= pos + kRec ? 2 : endOfFile(pos, size, mode == 3);
    };

    std::int64_t got = fetch(p0, kRec, rec, direction);
    if (got < kRec) return got < 0 ? 1 : shortAt(p0);
    std::memcpy(raw, rec, kRec);
    m_filePos = p0 + kRec;

    if (raw[2] == kContinuation && p0 >= kRec) {
        if (mode == 3) {
            // Forward to the next head, into the next file at the end of this one.
            for (;;) {
                const std::int64_t q = m_filePos;
                got = fetch(q, kRec, rec, Forward);
                if (got < 0) return 1;
                if (got == 0) {
                    // Nothing after the newest file yet: the next head is still to come.
                    std::int64_t from = 0;
                    if (followOn(m_openName, from) != 0) return 2;
                    // Written to before the newer file was begun: read on here.
                    if (fetch(q, kRec, rec, Forward) > 0) continue;
                    noteTaken(m_openName, q);
                    if (openFile(m_foundPath) != 0) break;
                    m_filePos = from;
                    continue;
                }
                if (got < kRec) return shortAt(q);
                std::memcpy(raw, rec, kRec);
                p0 = q;
                m_filePos = q + kRec;
                if (raw[2] != kContinuation) break;
            }
        } else {
            while (raw[2] == kContinuation && p0 >= kRec) {
                p0 -= kRec;
                if (fetch(p0, kRec, rec, Backward) < kRec) return 1;
                std::memcpy(raw, rec, kRec);
            }
            m_filePos = p0 + kRec;
        }
    }

    // The sum is taken from the read buffer while copying: summing the message afterwards would
    // read back bytes just stored, which the processor cannot forward from the copy's stores.
    // (A record left a continuation may no longer be in the buffer: it is bad anyway.)
    if (raw[2] == kContinuation) rec = raw;
    const std::uint8_t kind = rec[2];
    const std::int64_t len = rec[0] | (rec[1] << 8);
    const std::int64_t headBytes = kind == 1 ? 38 : 40;
    XorSum sum;
    bool summed = len >= 26;
    if (summed) xor36(sum, rec + 4, std::min(len, headBytes) - 4);  // rec holds 40 bytes
    std::int64_t base = 0;
    bool whole = true;
    if (kind == 1) {
        msg.ccnr = rec[38];
        if (len > 38) base = 38;
    } else if (kind == 0 && len > 40) {
        base = 40;  // older form: the head carries bytes 0..39, no ccnr
    }
    if (base > 0) {
        const std::int64_t count = (len - base + 35) / 36;
        std::int64_t pos = m_filePos, k = 0;
        for (; k < count; ++k, pos += kRec) {
            std::int64_t n = fetch(pos, kRec, rec, direction);
            if (n >= 0 && n < kRec) {
                // Running past the end of the newest file: the writer is still at this message; it is
                // read whole later from its head. Counting it bad would start the skip over it. Once a
                // newer file exists this one is final: look once more.
                if (!writerLeft()) return 7;
                n = fetch(pos, kRec, rec, direction);
            }
            if (n < kRec || rec[2] != kContinuation) break;
            const std::int64_t seq = rec[0] | (rec[1] << 8);
            const std::int64_t at = base + (seq - 1) * 36;
            if (seq >= 1 && at < kCcnr)
                std::memcpy(raw + at, rec + 4, std::size_t(std::min<std::int64_t>(36, kCcnr - at)));
            if (seq == k + 1) {
                xor36(sum, rec + 4, std::min<std::int64_t>(36, len - at));  // in order: at < len
            } else {
                summed = false;  // out of order: sum the message as it came out
            }
        }
        m_filePos = pos;
        if (k < count) {
            // Cut short (not all written yet, or damaged): never a good message, however its sum
            // comes out, and no bytes of whatever the buffer held before.
            whole = false;
            const std::int64_t filled = base + k * 36;
            if (filled < len) std::memset(raw + filled, 0, std::size_t(len - filled));
        }
    }

    bool good =
        (kind == 0 || kind == 1) && whole && (summed ? sum.byte() : calccanchecksum(msg)) == msg.chksum;
    if (good) {
        const TimeCheck tc = checkTime(msg.rxtime);
        if (tc == TimeCheck::Fault) ++m_faultCount;
        good = tc == TimeCheck::Good;
    }
    if (m_faultCount > 10) {
        m_faultCount = 0;
        closeFile();
        if (!good) {
            ++m_badCount;
            return 6;
        }
    }
    if (!good) {
        ++m_badCount;
        return m_badCount > 20 ? 2 : 6;
    }
    m_badCount = 0;
    m_faultCount = 0;
    m_lastTime = msg.rxtime;
    m_lastPos = p0;
    return 0;
}

// --- old-form records ---

int TQZ3xCAN::readcan(canmsg20& rec, int mode, std::int64_t position, TDateTime time) {
    if (mode != 3) {
        m_bufLen = 0;
        m_nowUses = kNowUses;
    }
    std::uint32_t first;
    std::memcpy(&first, m_lastOld, 4);
    const std::int64_t own = first & kOwnOffsetMask;
    std::int64_t p0 = 0;
    switch (mode) {
        case 0:
            if (findcan(0.0, 0, false) != 0 || openFile(m_foundPath) != 0) return 1;
            break;
        case 1:
            if (!openStoredHour(m_lastOldTime, false)) return 1;
            if (own > 0) {
                p0 = own - kOld;
                if (p0 < 0) return 1;
            } else {
                if (findcan(m_lastOldTime, 2, false) != 0) return 1;
                if (findcan(0.0, 1, false) != 0) return 2;
                if (openFile(m_foundPath) != 0) return 1;
                if (const int r = lastRecord(int(kOld), 2, p0)) return r;
            }
            break;
        case 2: {
            if (opencanfilebytime(time, false) != 0) return 1;
            std::int64_t size = 0;
            if (!fileSize(size) || position < 0 || position > size) return 1;
            p0 = position;
            break;
        }
        case 3: {
            if (!openStoredHour(m_lastOldTime, false)) return 1;
            bool fault = false;
            if (m_badCount < 15 && longerThan(own + kOld, fault)) {
                p0 = own + kOld;
            } else {
                // With 15 bad records the rest of the file is given up, whatever its size.
                const std::int64_t end = m_badCount < 15 ? own + kOld : -1;
                std::int64_t from = 0;
                if (const int r = nextFileAfterStored(m_lastOldTime, false, end, from)) return r;
                if (m_openPath != m_foundPath) return readcan(rec, 3, position, time);  // it grew: again
                p0 = 0;
            }
            break;
        }
        case 4:
            if (findcan(0.0, 4, false) != 0 || openFile(m_foundPath) != 0) return 1;
            if (const int r = lastRecord(int(kOld), 1, p0)) return r;
            break;
        case 5:
            if (time == 0.0 || opencanfilebytime(time, false) != 0) return 1;
            if (const int r = lastRecord(int(kOld), 1, p0)) return r;
            break;
        default:
            return 1;
    }
    return readOldAt(rec, p0);
}

int TQZ3xCAN::readOldAt(canmsg20& rec, std::int64_t p0) {
    const std::uint8_t* r = nullptr;
    const std::int64_t got = fetch(p0, kOld, r, Forward);
    if (got < 0) return 1;
    if (got == 0) return 2;
    if (got < kOld) return 1;
    std::memcpy(&rec, r, kOld);
    m_filePos = p0 + kOld;
    const bool good = p0 <= std::int64_t(kOwnOffsetMask) && (rec.filepos & kOwnOffsetMask) == p0 &&
                      rec.time != 0.0 && checkTime(rec.time) == TimeCheck::Good;
    if (good) {
        std::memcpy(m_lastOld, &rec, sizeof m_lastOld);
        m_lastOldTime = rec.time;
        m_badCount = 0;
        m_faultCount = 0;
        return 0;
    }
    std::memcpy(&rec, m_lastOld, sizeof m_lastOld);
    rec.time = m_lastOldTime;
    ++m_badCount;
    return m_badCount > 20 ? 2 : 6;
}

// --- file check at a server start ---

int TQZ3xCAN::can3filehealth(bool newest) {
    QString path;
    if (newest) {
        if (findcan(0.0, 4, true) != 0) return 1;
        path = m_foundPath;
    } else {
        path = m_openPath;
    }
    if (openFile(path) != 0) return 3;
    std::int64_t size = 0;
    if (!fileSize(size)) return 3;
    if (newest) {
        if (size == 0) return 0;
        bool damaged = size % kRec != 0;
        if (!damaged) {
            const auto msg = std::make_unique<canmsg3x>();
            damaged = readcan3(*msg, 4) != 0;
        }
        if (!damaged) return 0;
    }
    if (size >= kOld) return 1;
    closeFile();
    // A file that could not be deleted is still there, and still damaged.
    return files::deleteFile(path) ? 0 : 1;
}

}  // namespace kavlo
