// Event files: one 24-byte eventdata record per display event, appended to the file of its month.
//
// Reading keeps, per thread, the last good record (time, number and the file it came from) and
// positions by record number * 24. Forward reads (mode 3) step over bad records once the writer has
// gone past them:
// A record is an event when its checksum passes, it is not one repeated byte (a fill, whose
// checksum passes too) and its time is a date since the earliest record time (the checksum leaves
// the time out: a record torn where its time begins passes it with a time of 0). Bad records:
//  - a bad record that a complete record follows in the same file is skipped and
//    counted (skippedevents), and the read goes on with the record after it;
//  - at the end of a file, a bad or torn last record (or an empty file) is also stepped over when a
//    later event file exists: the writer has moved to another month, so this file will not grow;
//  - otherwise a bad or torn record that is still the last one gives 1, and the next read looks at
//    it again. Backward, numbered, first and last reads never skip.
// Each bad record is counted once, when the read that stepped over it returns a good record.
// Forward reads follow the writer, which picks the file by the message time: at the end of what
// they have, they go on in a later month's file from where they left it, else in an earlier one
// that grew (a clock set back by any distance). A read of mode 0, 2 or 4 begins a new sequence.

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

namespace {

constexpr std::int64_t kRec = FeEventThread::RecordSize;

QString eventPrefix() {
    return QStringLiteral("QZ20Events");
}

// The data folder's event folder; empty without a data folder.
QString eventFolder(const TQZFE& fe) {
    return fe.datafile(QStringLiteral("Event-Data"));
}

// Month (year * 100 + month) of the file a time belongs to: a time before 0.0 or later than now + 2
// days (or not a number at all) counts as now.
int eventMonth(TDateTime t) {
    const TDateTime now = clock::now();
    if (!(t >= 0.0 && t <= now + 2.0)) t = now;
    const DateTimeParts p = decodeDateTime(t);
    return p.year * 100 + p.month;
}

QString eventFileName(int month) {
    return QStringLiteral("QZ20Events%1%2.qzw")
        .arg(month / 100, 4, 10, QLatin1Char('0'))
        .arg(month % 100, 2, 10, QLatin1Char('0'));
}

QString fileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Bytes 0 to 2 and 4 to 15 XORed together (byte 3 is the checksum itself).
inline std::uint8_t checksumOf(const eventdata& rec) {
    static_assert(std::endian::native == std::endian::little, "the mask below takes byte 3 as bits 24-31");
    std::uint64_t a, b;
    std::memcpy(&a, &rec, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&rec) + 8, 8);
    const int at = int(offsetof(eventdata, checksum)) * 8;
    std::uint64_t v = (a & ~(std::uint64_t(0xFF) << at)) ^ b;
    v ^= v >> 32;
    v ^= v >> 16;
    v ^= v >> 8;
    return std::uint8_t(v);
}

// On a record's raw bytes, the checksum byte XORed in too: a good record gives 0.
inline bool checksumOk(const char* rec) {
    std::uint64_t a, b;
    std::memcpy(&a, rec, 8);
    std::memcpy(&b, rec + 8, 8);
    std::uint64_t v = a ^ b;
    v ^= v >> 32;
    v ^= v >> 16;
    v ^= v >> 8;
    return std::uint8_t(v) == 0;
}

// 24 bytes of one value: what a power loss or a zero-filled append leaves. Its checksum passes (the
// XOR of equal bytes is that byte), but no writer makes one: a message time of one repeated byte is
// no date since 2007.
inline bool fillRecord(const char* rec) {
    std::uint64_t a, b, c;
    std::memcpy(&a, rec, 8);
    std::memcpy(&b, rec + 8, 8);
    std::memcpy(&c, rec + 16, 8);
    return a == std::uint64_t(std::uint8_t(rec[0])) * 0x0101010101010101u && b == a && c == a;
}

// The event time check's lower bound, and a date at all (not a number fails). No upper bound: the
// clock may have been set back since the record was written.
inline bool eventTime(const char* rec) {
    double t;
    std::memcpy(&t, rec + offsetof(eventdata, time), sizeof t);
    return t >= TQZFE::EarliestRecordTime && t <= 2958466.0;
}

// What every reader takes for an event.
inline bool isEvent(const char* rec) {
    return checksumOk(rec) && eventTime(rec) && !fillRecord(rec);
}

template <typename T>
T field(const char* rec, std::size_t offset) {
    T v;
    std::memcpy(&v, rec + offset, sizeof v);
    return v;
}

bool isEvent(const eventdata& rec) {
    return isEvent(reinterpret_cast<const char*>(&rec));
}

// Path of the month file for reads by time; built only when the month changes.
const QString& monthPathFor(const TQZFE& fe, FeEventThread& s, int month) {
    if (month != s.monthKey) {
        const QString folder = eventFolder(fe);
        s.monthPath = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + eventFileName(month);
        s.monthKey = month;
    }
    return s.monthPath;
}

// Points the read handle at `path`; a handle already open on it stays open.
int openRead(FeEventThread& s, const QString& path) {
    if (s.readFile.isOpen() && s.readFile.path() == path) return 0;
    s.closeRead();
    return s.readFile.open(path, RecordFile::Mode::Read) ? 0 : 1;
}

// A reader in another program keeps the old file when the server replaces it (repair by rename):
// looked at only where a read found nothing more, never per record. True when it reopened (the
// handle is closed when the path names nothing now).
bool reopenIfReplaced(FeEventThread& s) {
    if (!s.readFile.isOpen() || !s.readFile.replaced()) return false;
    const QString path = s.readFile.path();
    s.closeRead();
    s.readFile.open(path, RecordFile::Mode::Read);
    return true;
}

std::int64_t preadOnce(int fd, char* buffer, std::int64_t n, std::int64_t pos) {
    for (;;) {
        const ssize_t r = ::pread(fd, buffer, static_cast<size_t>(n), static_cast<off_t>(pos));
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Copies what the file holds of the record at `pos` into `out`: 24 bytes, fewer at the end of the
// file, 0 past it, -1 on an error. Served from the read-ahead block when it covers the record,
// otherwise one read of a new block (ahead of `pos`, or behind it for backward reads).
std::int64_t fetch(FeEventThread& s, std::int64_t pos, eventdata& out, bool backward) {
    if (pos >= s.bufStart && pos + kRec <= s.bufStart + s.bufLen) {
        std::memcpy(&out, s.buf.get() + (pos - s.bufStart), kRec);
        return kRec;
    }
    if (!s.readFile.isOpen()) return -1;
    if (!s.buf) s.buf = std::make_unique<char[]>(FeEventThread::MaxBlock);
    const bool runsOn = s.bufLen > 0 && (backward ? pos < s.bufStart && pos + kRec >= s.bufStart
                                                  : pos >= s.bufStart && pos <= s.bufStart + s.bufLen);
    s.block = runsOn ? std::min(s.block * 4, FeEventThread::MaxBlock) : FeEventThread::MinBlock;
    const std::int64_t start = backward ? std::max<std::int64_t>(0, pos + kRec - s.block) : pos;
    const std::int64_t got = preadOnce(s.readFile.fd(), s.buf.get(), s.block, start);
    if (got < 0) {
        s.dropBuffer();
        return -1;
    }
    s.bufStart = start;
    s.bufLen = got;
    const std::int64_t avail = std::clamp<std::int64_t>(start + got - pos, 0, kRec);
    if (avail > 0) std::memcpy(&out, s.buf.get() + (pos - start), static_cast<size_t>(avail));
    return avail;
}

void remember(FeEventThread& s, const eventdata& rec, std::int64_t pos) {
    s.lastTime = rec.time;
    s.lastRecno = static_cast<std::int32_t>(pos / kRec);
    if (s.lastPath != s.readFile.path()) s.lastPath = s.readFile.path();
}

// The common read step at `pos`.
int readStep(FeEventThread& s, std::int64_t pos, eventdata& rec, bool backward) {
    std::int64_t got = fetch(s, pos, rec, backward);
    if (got == 0 && reopenIfReplaced(s)) got = fetch(s, pos, rec, backward);
    if (got != kRec || !isEvent(rec)) return 1;
    remember(s, rec, pos);
    return 0;
}

// Modes 1 and 3 start from the file the remembered record was read from (the month file of its
// time as long as none was read): a record whose time was out of range lies in another month's
// file than its time names.
const QString& rememberedFile(const TQZFE& fe, FeEventThread& s) {
    return s.lastPath.isEmpty() ? monthPathFor(fe, s, eventMonth(s.lastTime)) : s.lastPath;
}

int readPrevious(const TQZFE& fe, FeEventThread& s, eventdata& rec) {
    const QString& start = rememberedFile(fe, s);
    if (openRead(s, start) != 0) return 1;
    if (s.lastRecno > 0) return readStep(s, (std::int64_t(s.lastRecno) - 1) * kRec, rec, true);
    const QString folder = eventFolder(fe);
    QString path;
    if (TQZFE::findDatedFile(folder, eventPrefix(), 2, fileNameOf(start), s.foundName, path) != 0) return 1;
    if (TQZFE::findDatedFile(folder, eventPrefix(), 1, {}, s.foundName, path) != 0) return 2;
    if (openRead(s, path) != 0) return 1;
    const std::int64_t size = TQZFE::filesize(s.readFile);
    if (size < kRec) return 2;
    // The last whole record: a torn tail must not shift the record grid.
    return readStep(s, (size / kRec - 1) * kRec, rec, true);
}

// `name` was read up to `upTo` by this sequence (whole records: the writer cuts a torn tail there
// before it appends again).
void noteTaken(FeEventThread& s, const QString& name, std::int64_t upTo) {
    std::int64_t& at = s.takenTo[name];
    at = std::max(at, upTo / kRec * kRec);
}

// At the first forward read of a sequence, what the files named before its own hold counts as read:
// only what the writer appends to them from then on is new.
void takeSnapshot(const TQZFE& fe, FeEventThread& s) {
    s.takenSnapshot = true;
    const QString folder = eventFolder(fe);
    if (folder.isEmpty() || !s.readFile.isOpen()) return;
    const QString here = fileNameOf(s.readFile.path());
    for (const QString& name : s.listing.names(folder)) {
        if (QString::compare(name, here) >= 0) break;
        if (const auto size = files::fileSize(folder + QLatin1Char('/') + name)) noteTaken(s, name, *size);
    }
}

// Where a forward read goes on when its file has nothing more at `pos` (`got` bytes there): opens
// that file and sets `pos` (-1), else the read's result. `first` for the read's first search. Kept
// out of readNext so that a read within a file does not pay for this frame.
[[gnu::noinline]] int followOn(const TQZFE& fe, FeEventThread& s, std::int64_t& pos, std::int64_t got,
                               bool inRemembered, bool first, std::int64_t& pending) {
    const bool atEnd = got == 0;
    const QString folder = eventFolder(fe);
    bool exists = false;
    const QStringList& names = folder.isEmpty() ? QStringList() : s.listing.names(folder, &exists);
    const QString here = fileNameOf(s.readFile.path());
    if (!exists || (inRemembered && !names.contains(here))) return 1;
    noteTaken(s, here, pos);
    if (first) s.visited.clear();
    s.visited << here;
    std::int64_t from = 0;
    // A file of a later month is read from where this sequence left it (from its start when
    // it never did); any other only when it grew beyond that.
    const auto unread = [&](const QString& name, bool mustGrow) {
        if (s.visited.contains(name)) return false;
        const auto taken = s.takenTo.find(name);
        from = taken == s.takenTo.end() ? 0 : taken->second;
        if (!mustGrow && taken == s.takenTo.end()) return true;
        const auto size = files::fileSize(folder + QLatin1Char('/') + name);
        return size && *size / kRec * kRec > from;
    };
    QString next;
    for (const QString& name : names)
        if (QString::compare(name, here) > 0 && unread(name, false)) {
            next = name;
            break;
        }
    const bool later = !next.isEmpty();
    // Nothing later: the writer went on in an earlier month's file (the clock was set back).
    for (const QString& name : names) {
        if (!next.isEmpty() || QString::compare(name, here) >= 0) break;
        if (unread(name, true)) next = name;
    }
    if (next.isEmpty()) return atEnd && inRemembered ? 2 : 1;
    if (!atEnd && later) {
        // The bad or torn last record of a file that will not grow; a whole one stays behind
        // should the writer come back to the file (a torn one is cut by the writer first).
        ++pending;
        if (got == kRec) noteTaken(s, here, pos + kRec);
    }
    s.foundName = next;
    if (openRead(s, folder + QLatin1Char('/') + next) != 0) return 1;
    pos = from;
    return -1;
}

int readNext(const TQZFE& fe, FeEventThread& s, eventdata& rec) {
    if (openRead(s, rememberedFile(fe, s)) != 0) return 1;
    if (!s.takenSnapshot) takeSnapshot(fe, s);
    std::int64_t pos = (std::int64_t(s.lastRecno) + 1) * kRec;
    bool searched = false;  // s.visited holds the files this read found nothing more in
    bool inRemembered = true;  // still in the remembered record's file
    bool retried = false;
    std::int64_t pending = 0;  // bad records stepped over by this read
    for (;;) {
        const std::int64_t got = fetch(s, pos, rec, false);
        if (got < 0) return 1;
        if (got == kRec) {
            if (isEvent(rec)) {
                remember(s, rec, pos);
                s.skipped += pending;
                return 0;
            }
            eventdata following;
            if (fetch(s, pos + kRec, following, false) == kRec) {
                ++pending;
                pos += kRec;
                continue;
            }
        }
        // Nothing more to take from this file at `pos`.
        if (!retried && reopenIfReplaced(s)) {
            retried = true;
            if (!s.readFile.isOpen()) return 1;
            continue;
        }
        const int r = followOn(fe, s, pos, got, inRemembered, !searched, pending);
        if (r >= 0) return r;
        searched = true;
        inRemembered = false;
        retried = false;
    }
}

// Moves what an interrupted repair left: the copy is removed when the original is still there
// (it was never renamed over it), else it is the only copy and takes the original's name.
}  // namespace

QString TQZFE::eventdbname(TDateTime t) const {
    return eventFileName(eventMonth(t));
}

QString TQZFE::owneventdbname(TDateTime t) {
    const DateTimeParts p = decodeDateTime(t);
    return eventFileName(p.year * 100 + p.month);
}

std::uint8_t TQZFE::calceventchecksum(const eventdata& rec) {
    return checksumOf(rec);
}

bool TQZFE::isevent(const eventdata& rec) {
    return isEvent(rec);
}

bool TQZFE::isFillEvent(const eventdata& rec) {
    return fillRecord(reinterpret_cast<const char*>(&rec));
}

std::map<QString, std::int64_t> TQZFE::eventsizes() const {
    return files::fileSizes(eventFolder(*this), QStringLiteral("QZ20Events*"));
}

void TQZFE::followfrom(const std::map<QString, std::int64_t>& taken) {
    FeEventThread& s = threadState().events;
    for (const auto& [name, upTo] : taken) noteTaken(s, name, upTo);
    s.takenSnapshot = true;
}

int TQZFE::findevent(int mode, QString& path, TDateTime t) {
    FeEventThread& s = threadState().events;
    return findDatedFile(eventFolder(*this), eventPrefix(), mode, mode == 2 ? eventdbname(t) : QString(),
                         s.foundName, path);
}

int TQZFE::openeventdbread(const QString& path, TDateTime t) {
    FeEventThread& s = threadState().events;
    return openRead(s, path.isEmpty() ? monthPathFor(*this, s, eventMonth(t)) : path);
}

int TQZFE::readevent(eventdata& rec, int mode, const QString& path, TDateTime t, std::int32_t& recno) {
    FeEventThread& s = threadState().events;
    if (mode == 0 || mode == 2 || mode == 4) s.newSequence();
    switch (mode) {
        case 0: {
            QString first;
            if (findevent(0, first, 0.0) != 0 || openRead(s, first) != 0) return 1;
            const int r = readStep(s, 0, rec, false);
            recno = s.lastRecno;
            return r;
        }
        case 1: {
            const int r = readPrevious(*this, s, rec);
            recno = s.lastRecno;
            return r;
        }
        case 2: {
            if (openRead(s, path.isEmpty() ? monthPathFor(*this, s, eventMonth(t)) : path) != 0) return 1;
            if (recno < 0) return 1;
            const std::int64_t pos = std::int64_t(recno) * kRec;
            std::int64_t got = fetch(s, pos, rec, false);
            if (got == 0 && reopenIfReplaced(s)) got = fetch(s, pos, rec, false);
            if (got <= 0) return 1;  // no record n
            const int r = got == kRec && isEvent(rec) ? 0 : 1;
            if (r == 0) remember(s, rec, pos);
            recno = s.lastRecno;
            return r;
        }
        case 3: {
            const int r = readNext(*this, s, rec);
            recno = s.lastRecno;
            return r;
        }
        case 4: {
            QString last;
            if (findevent(4, last, 0.0) != 0 || openRead(s, last) != 0) return 1;
            // The size decides here, so a file replaced under a kept handle is reopened first.
            if (reopenIfReplaced(s) && !s.readFile.isOpen()) return 1;
            const std::int64_t size = filesize(s.readFile);
            if (size < kRec) return 1;
            const int r = readStep(s, (size / kRec - 1) * kRec, rec, true);
            recno = s.lastRecno;
            return r;
        }
        default:
            return 1;
    }
}

std::int64_t TQZFE::readevents(eventdata* recs, std::int64_t n, TDateTime until, int& result,
                               std::int32_t& recno) {
    FeEventThread& s = threadState().events;
    result = 0;
    std::int64_t got = 0;
    while (got < n) {
        const int r = readNext(*this, s, recs[got]);
        if (r != 0) {
            result = r;
            break;
        }
        if (recs[got++].time > until) break;
        // A good read leaves the handle on the remembered record's file: the whole records with
        // good checksums that the read-ahead block holds right after it are what the next mode 3
        // reads give, without their search for the file. They are checked in the block and
        // copied in one piece.
        const std::int64_t at = (std::int64_t(s.lastRecno) + 1) * kRec;
        const std::int64_t end = s.bufStart + s.bufLen;
        if (at < s.bufStart || at >= end) continue;
        const char* from = s.buf.get() + (at - s.bufStart);
        const char* stop = from + std::min(n - got, (end - at) / kRec) * kRec;
        const char* p = from;
        bool later = false;
        for (; p < stop && isEvent(p); p += kRec)
            if (field<TDateTime>(p, offsetof(eventdata, time)) > until) {
                p += kRec;
                later = true;
                break;
            }
        const std::int64_t k = (p - from) / kRec;
        if (k == 0) continue;
        std::memcpy(static_cast<void*>(recs + got), from, static_cast<std::size_t>(k * kRec));
        got += k;
        s.lastTime = recs[got - 1].time;
        s.lastRecno = static_cast<std::int32_t>((at + (k - 1) * kRec) / kRec);
        if (later) break;
    }
    recno = s.lastRecno;
    return got;
}

namespace {

int openWrite(const TQZFE& fe, FeEventThread& s, int month) {
    if (s.writeFile.isOpen() && s.writeMonth == month) return 0;
    s.closeWrite();
    const QString folder = eventFolder(fe);
    if (folder.isEmpty()) return 1;
    // An existing folder is fine; one that cannot be made says why (the open would only say it
    // is missing).
    if (!files::makeFolder(folder)) return 1;
    if (!s.writeFile.open(folder + QLatin1Char('/') + eventFileName(month), RecordFile::Mode::AppendRead))
        return 1;
    // A record torn by a crash that the server start could not repair (a full disk) would put
    // every record appended after it off the 24-byte grid: cut it off first. Without the cut no
    // record is appended.
    const std::int64_t size = s.writeFile.size();
    if (size < 0 || (size % kRec != 0 && !s.writeFile.truncate(size - size % kRec))) {
        s.closeWrite();
        return 1;
    }
    s.writeMonth = month;
    return 0;
}

// One write per record. A write that stops part-way (disk full, size limit) would leave a torn
// record that puts every later one off the 24-byte grid: its bytes are cut off again. There is one
// writer per event file, so the end is still where this write left it.
bool appendRecord(RecordFile& f, const eventdata& rec) {
    const char* p = reinterpret_cast<const char*>(&rec);
    std::int64_t left = kRec;
    while (left > 0) {
        const ssize_t w = ::write(f.fd(), p, static_cast<size_t>(left));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= w;
    }
    if (left == 0) return true;
    if (left < kRec) {
        const std::int64_t size = f.size();
        if (size >= kRec - left) f.truncate(size - (kRec - left));
    }
    return false;
}

}  // namespace

int TQZFE::openeventdbwrite(TDateTime t) {
    return openWrite(*this, threadState().events, eventMonth(t));
}

int TQZFE::writeevent(eventdata& rec) {
    FeEventThread& s = threadState().events;
    if (openWrite(*this, s, eventMonth(rec.time)) != 0) return 5;
    rec.checksum = calceventchecksum(rec);
    return appendRecord(s.writeFile, rec) ? 0 : 5;
}

std::int64_t TQZFE::eventcount(TDateTime from, TDateTime until) {
    const QString folder = eventFolder(*this);
    if (folder.isEmpty()) return 0;
    // Months by their own names: the now-substitution of eventdbname would count the current month
    // again for every month after now + 2 days.
    const DateTimeParts p = decodeDateTime(from);
    int year = p.year;
    int month = p.month;
    std::int64_t total = 0;
    for (;;) {
        RecordFile f;
        if (f.open(folder + QLatin1Char('/') + eventFileName(year * 100 + month), RecordFile::Mode::Read))
            total += filesize(f) / kRec;
        if (++month > 12) {
            month = 1;
            ++year;
        }
        const std::optional<TDateTime> next = tryEncodeDateTime(year, month, 1);
        if (!next || !(*next <= until)) break;
    }
    return total;
}

int TQZFE::eventfilehealth() {
    FeEventThread& s = threadState().events;
    const QString folder = eventFolder(*this);
    if (!folder.isEmpty() && files::folderExists(folder))
        settleRepairCopies(folder, eventPrefix(), QStringLiteral("_new.qzw"), QStringLiteral(".qzw"));
    QString path;
    if (findevent(4, path, 0.0) != 0) return 5;
    if (openRead(s, path) != 0) return 3;
    const std::int64_t size = filesize(s.readFile);
    if (size == 0) return 0;
    eventdata rec{};
    std::int32_t recno = 0;
    if (size % kRec == 0 && readevent(rec, 4, QString(), 0.0, recno) == 0) return 0;
    if (s.writeFile.isOpen() && s.writeFile.path() == path) s.closeWrite();

    // The file stays as it is and its writer cuts a torn record before it appends; the log says so.
    const auto unrepaired = [&](int r) {
        if (r != 0) m_startproblems << QStringLiteral("The event file cannot be repaired: ") + path;
        return r;
    };
    if (size < kRec) {
        s.closeRead();
        return unrepaired(files::deleteFile(path) ? 0 : 5);
    }

    // Cut after the last good record. Bad records before it stay where they are: transport records
    // refer to events by record number, and forward reads step over them.
    std::int64_t keep = 0;
    for (std::int64_t pos = (size / kRec - 1) * kRec; pos >= 0; pos -= kRec) {
        if (fetch(s, pos, rec, true) == kRec && isEvent(rec)) {
            remember(s, rec, pos);
            keep = pos + kRec;
            break;
        }
    }

    const QString copyPath = path.chopped(4) + QStringLiteral("_new.qzw");
    const auto fill = [&](RecordFile& copy) {
        std::vector<char> chunk(static_cast<std::size_t>(FeEventThread::MaxBlock));
        for (std::int64_t pos = 0; pos < keep;) {
            const std::int64_t n = std::min<std::int64_t>(FeEventThread::MaxBlock, keep - pos);
            if (s.readFile.readAt(pos, chunk.data(), n) != n || !copy.write(chunk.data(), n)) return false;
            pos += n;
        }
        return true;
    };
    const int r = replaceByCopy(path, copyPath, fill, [&] { s.closeRead(); });
    s.closeRead();  // also when no copy could be made
    return unrepaired(r);
}

std::int64_t TQZFE::skippedevents() {
    return threadState().events.skipped;
}

}  // namespace kavlo
