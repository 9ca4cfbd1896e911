// Transport history by record, and the tools' small files: message table, saved filters, stopwatch.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

namespace {

constexpr std::int64_t kRec = sizeof(transport);
constexpr std::int64_t kEntry = sizeof(msgentry);
constexpr std::int64_t kFilter = sizeof(filterdata);
constexpr std::uint16_t kMisplaced = 0x0100;  // delivered with a corrected own offset
constexpr int kSizeChecks = 7;                // mode 2 waits this many size queries for an append

// File names are appended to the folder; a relative or unset ini folder would put them into the
// current directory.
QString inFolder(const QString& folder, const QString& name) {
    return folder.startsWith(QLatin1Char('/')) ? folder + name : QString();
}

// Another program (the repair at a server start) may have renamed a new file over the one this
// handle reads: reopen it by its path. False when it was replaced and cannot be opened.
bool reopenIfReplaced(RecordFile& f) {
    if (!f.isOpen() || !f.replaced()) return true;
    const QString path = f.path();
    const RecordFile::Mode mode = f.mode();
    const std::int64_t pos = f.tell();
    if (!f.open(path, mode)) return false;
    f.seek(pos);
    return true;
}

// One record at the handle's position; `at` gets that position. 0, 2 nothing there, 5 short read,
// error, or a replaced file that cannot be reopened. A short read leaves the position at the
// record's start, so the next "next" read takes the whole record once its writer has finished it.
int readHere(RecordFile& f, transport& rec, std::int64_t& at) {
    at = f.tell();
    std::int64_t r = f.read(&rec, kRec);
    if (r != kRec && f.replaced()) {
        if (!reopenIfReplaced(f)) return 5;
        f.seek(at);
        r = f.read(&rec, kRec);
    }
    if (r == kRec) return 0;
    if (r > 0) f.seek(at);
    return r == 0 ? 2 : 5;
}

// A record read at `offset` that names another own offset gets this one and the mark: 7, else 0.
int placeAt(transport& got, std::int64_t offset) {
    if (std::int64_t(got.offset) == offset) return 0;
    got.offset = std::uint32_t(offset);
    got.flags |= kMisplaced;
    return 7;
}

int readRecord(TQZFE& fe, FeFahrtThread& st, transport& rec, int mode, std::int64_t offset,
               std::int64_t& at) {
    if (fe.openfahrtdbread() != 0) return 5;
    RecordFile& f = st.read;
    switch (mode) {
        case 0:
            f.seek(0);
            break;
        case 1:
            if (st.lastOffset < kRec) return 2;
            f.seek(std::int64_t(st.lastOffset) - kRec);
            break;
        case 2: {
            if (offset < 0) return 5;
            bool there = false;
            for (int i = 0; i < kSizeChecks && !there; ++i) there = offset < TQZFE::filesize(f);
            if (!there) {
                // Opened afresh next time: sees what was appended meanwhile, or the file that replaced it.
                f.close();
                return 2;
            }
            f.seek(offset);
            break;
        }
        case 3:
            break;
        case 4: {
            std::int64_t size = TQZFE::filesize(f);
            if (size < kRec) {
                if (!reopenIfReplaced(f)) return 5;
                size = TQZFE::filesize(f);
            }
            if (size < kRec) return 2;
            f.seek(size - kRec);
            break;
        }
        default:
            return 5;
    }
    transport got;
    const int r = readHere(f, got, at);
    if (r != 0) return r;
    const int result = mode == 2 ? placeAt(got, offset) : 0;
    st.lastOffset = got.offset;
    rec = got;
    return result;
}


// What the repair does with the bytes at a position, judged by what the record itself holds.
enum class Found {
    Record,     // holds its own offset: copied as it is
    Displaced,  // own offset damaged, its chain names positions around this one: offset corrected
    Garbage,    // stays in place as it is, so every reader still sees it is no record
};

// The writer's chain fields are positions relative to the record's own: `prev` is its own position
// (first record of its TAN) or an earlier record's, `next` 0 or a later record's.
bool chainFits(const transport& rec, std::int64_t pos) {
    const bool prev = rec.prev % kRec == 0 && std::int64_t(rec.prev) <= pos;
    const bool next = rec.next == 0 || (rec.next % kRec == 0 && std::int64_t(rec.next) > pos);
    return prev && next;
}

QString msgTablePath(TQZFE& fe) {
    return inFolder(fe.iniFolder(), QStringLiteral("MSGTable.qzw"));
}

QString filterPath(const TQZFE& fe, std::int64_t n) {
    return fe.datafile(QStringLiteral("QZFilter") + QString::number(n) + QStringLiteral(".qzw"));
}

}  // namespace

// --- transport history ---

QString TQZFE::fahrtfilename() const {
    if (m_live) return datafile(QStringLiteral("JobHist20.qzw"));
    // The ini folder is looked up once and cached by the basic component.
    return inFolder(iniFolder(), QStringLiteral("JobHist20_copy.qzw"));
}

int TQZFE::openfahrtdbread() {
    RecordFile& f = threadState().fahrt.read;
    if (f.isOpen()) return 0;
    return f.open(fahrtfilename(), RecordFile::Mode::Read) ? 0 : 3;
}

int TQZFE::openfahrtdbedit() {
    RecordFile& f = threadState().fahrt.edit;
    if (f.isOpen()) return 0;
    return f.open(fahrtfilename(), RecordFile::Mode::Update) ? 0 : 3;
}

int TQZFE::readfahrt(transport& rec, int mode, std::int64_t offset) {
    std::int64_t at = 0;
    return readRecord(*this, threadState().fahrt, rec, mode, offset, at);
}

std::int64_t TQZFE::readfahrts(transport* recs, std::uint8_t* results, std::int64_t n, std::int64_t offset) {
    if (n <= 0 || offset < 0) return 0;
    if (openfahrtdbread() != 0) return -1;
    FeFahrtThread& st = threadState().fahrt;
    RecordFile& f = st.read;
    const std::int64_t got = f.readAt(offset, recs, n * kRec);
    if (got < 0) return -1;
    const std::int64_t whole = got / kRec;
    for (std::int64_t i = 0; i < whole; ++i) results[i] = std::uint8_t(placeAt(recs[i], offset + i * kRec));
    if (whole > 0) {
        st.lastOffset = recs[whole - 1].offset;
        f.seek(offset + whole * kRec);
    }
    return whole;
}

int TQZFE::editfahrt(const transport& rec) {
    if (openfahrtdbedit() != 0) return 3;
    RecordFile& f = threadState().fahrt.edit;
    // A rewrite into a file that was replaced meanwhile would be lost with the old file.
    if (!reopenIfReplaced(f)) return 3;
    if (filesize(f) < std::int64_t(rec.offset)) return 5;
    if (!f.seek(rec.offset)) return 5;
    if (!f.write(&rec, kRec)) return 5;
    f.seek(0);
    return 0;
}

void TQZFE::closeopenfahrts() {
    FeFahrtThread& st = threadState().fahrt;
    transport rec;
    std::int64_t at = 0;
    for (int r = readRecord(*this, st, rec, 0, 0, at); r == 0; r = readRecord(*this, st, rec, 3, 0, at)) {
        if (rec.flags & fahrtflag::Closed) continue;
        // Closing garbage would turn it into a transport that never ran. A stored mark of a
        // corrected offset says an earlier repair or reader put the record there from elsewhere.
        // Times play no part: an open transport's end time is 0.
        if (TQZ3xFahrt::isFill(rec) || (rec.flags & kMisplaced)) continue;
        // The rewrite goes to the record's own offset: where that is not where the record lies it
        // would overwrite another record.
        if (std::int64_t(rec.offset) != at) {
            ++st.misplacedSkipped;
            continue;
        }
        rec.flags |= fahrtflag::Closed | fahrtflag::ClosedByZone;
        if (editfahrt(rec) != 0) break;
    }
}

int TQZFE::fahrtfilehealth() {
    if (openfahrtdbread() != 0) return 3;
    FeFahrtThread& st = threadState().fahrt;
    RecordFile& f = st.read;
    const std::int64_t size = filesize(f);
    if (size == 0) return 0;

    transport last;
    std::int64_t at = 0;
    // A last record of fill is a torn tail too, even where it happens to hold its offset.
    const bool sound = size % kRec == 0 && readRecord(*this, st, last, 4, 0, at) == 0 &&
                       TQZ3xFahrt::holdsOwnOffset(last, size - kRec) && !TQZ3xFahrt::isFill(last);
    if (sound) {
        closeopenfahrts();
        return 0;
    }

    const QString path = fahrtfilename();
    // The file stays as it is and its writer cuts a torn record before it appends; the log says so.
    const auto unrepaired = [&](int r) {
        if (r != 0) m_startproblems << QStringLiteral("The transport file cannot be repaired: ") + path;
        return r;
    };
    if (size < kRec) {
        f.close();
        st.edit.close();
        return unrepaired(files::deleteFile(path) ? 0 : 5);
    }

    // The bytes at `pos` as the file holds them (no mark of a corrected offset), judged by their own
    // evidence. -1: no whole record there.
    const auto judgeRead = [&](std::int64_t pos, const transport& rec) -> int {
        if (TQZ3xFahrt::isFill(rec)) return int(Found::Garbage);
        if (TQZ3xFahrt::holdsOwnOffset(rec, pos)) return int(Found::Record);
        if (!chainFits(rec, pos)) return int(Found::Garbage);
        // Bytes of the record that lies where their offset points, landed here a second time:
        // corrected, they would be a transport written twice.
        transport there;
        const std::int64_t named = rec.offset;
        if (named % kRec == 0 && f.readAt(named, &there, kRec) == kRec &&
            TQZ3xFahrt::holdsOwnOffset(there, named) && there.tan == rec.tan && there.prev == rec.prev)
            return int(Found::Garbage);
        return int(Found::Displaced);
    };
    const auto judge = [&](std::int64_t pos, transport& rec) -> int {
        if (f.readAt(pos, &rec, kRec) != kRec) return -1;
        return judgeRead(pos, rec);
    };

    // The copy ends after the last record, sound or displaced: what follows it is what a power loss
    // left of appends. Garbage before it stays in place, since TAN chains and the records' own
    // offsets count positions. Times play no part: 0 is an open transport's end time.
    // Looked for backwards a block at a time: a tail of gigabytes of fill (a file grown by a
    // power loss, or preallocated) is passed in seconds, where a read per record took minutes.
    std::int64_t keep = 0;
    {
        constexpr std::int64_t kBlockRecords = 9709;  // just under 1 MiB
        std::vector<char> block(std::size_t(kBlockRecords * kRec));
        const std::vector<char> zeros(block.size(), 0);
        std::int64_t end = size / kRec * kRec;  // the block ends here
        while (end > 0 && keep == 0) {
            const std::int64_t start = std::max<std::int64_t>(0, end - kBlockRecords * kRec);
            const std::int64_t want = end - start;
            const std::int64_t got = f.readAt(start, block.data(), want);
            // Zeros are fill in every record: a block of them holds none to keep.
            if (got == want && std::memcmp(block.data(), zeros.data(), std::size_t(want)) == 0) {
                end = start;
                continue;
            }
            for (std::int64_t pos = end - kRec; pos >= start; pos -= kRec) {
                transport rec;
                int found;
                if (got == want) {
                    std::memcpy(&rec, block.data() + (pos - start), std::size_t(kRec));
                    found = judgeRead(pos, rec);
                } else {
                    found = judge(pos, rec);
                }
                if (found == int(Found::Record) || found == int(Found::Displaced)) {
                    keep = pos + kRec;
                    break;
                }
            }
            end = start;
        }
    }

    // Copy the records in file order, a displaced one with its position as its offset and its flags
    // as they were, and rename the copy over the file: the file is never missing, whenever the
    // process dies. A link to a place at or past the kept end named a record the cut took away
    // (a power loss kept the rewrite of a TAN's record, not the append it links to): the next
    // record appended there belongs to another transport.
    const QString copyPath = path.chopped(4) + QStringLiteral("_new.qzw");
    const auto fill = [&](RecordFile& copy) {
        transport rec;
        for (std::int64_t pos = 0; pos < keep; pos += kRec) {
            const int found = judge(pos, rec);
            if (found < 0) return true;
            if (found == int(Found::Displaced)) rec.offset = std::uint32_t(pos);
            if (found != int(Found::Garbage)) {
                if (std::int64_t(rec.next) >= keep) rec.next = 0;
                if (std::int64_t(rec.prev) >= keep) rec.prev = std::uint32_t(pos);
            }
            if (!copy.write(&rec, kRec)) return false;
        }
        return true;
    };
    const int r = unrepaired(replaceByCopy(path, copyPath, fill, [&] {
        f.close();
        st.edit.close();
    }));
    // A torn last record is what a power loss leaves; more than a record's worth of bytes that hold
    // none (a file grown by gigabytes of fill) the log names.
    if (r == 0 && size - keep >= kRec)
        m_startproblems << QStringLiteral("The transport file ended in %1 bytes that hold no record, cut off: ")
                               .arg(size - keep) +
                               path;
    return r;
}

// --- stopwatch ---

std::uint32_t TQZFE::stopwatch(bool start) {
    FeFahrtProgram& p = programState().fahrt;
    const std::uint32_t now = clock::tickCount();
    std::lock_guard lock(p.mutex);
    if (start) {
        p.stopwatchRunning = true;
        p.stopwatchStart = now;
        return 0;
    }
    if (!p.stopwatchRunning) return 0;
    p.stopwatchRunning = false;
    return now - p.stopwatchStart;  // the tick wraps at 2^32
}

// --- message table ---

msgentry TQZFE::defaultmsgentry() {
    msgentry e{};
    e.Prio = 255;
    e.Display = 1;
    e.Text[0] = u' ';
    e.BC = 0x00FFFFFF;
    e.FC = 0;
    return e;
}

bool TQZFE::msgtableexists() {
    const QString path = msgTablePath(*this);
    return !path.isEmpty() && files::fileExists(path);
}

void TQZFE::readmsgtable(std::int64_t offset, msgentry& entry) {
    RecordFile f;
    msgentry got;
    if (offset >= 0 && f.open(msgTablePath(*this), RecordFile::Mode::Read) &&
        f.readAt(offset, &got, kEntry) == kEntry) {
        got.Text[20] = 0;  // the file's text need not be terminated
        entry = got;
    } else {
        entry = defaultmsgentry();
    }
}

void TQZFE::writemsgtable(bool first, const msgentry& entry) {
    bool& ok = threadState().fahrt.msgtableWriteOk;
    ok = false;
    const QString path = msgTablePath(*this);
    if (path.isEmpty()) return;
    // An old table that cannot be deleted would grow by the new entries.
    if (first && files::fileExists(path) && !files::deleteFile(path)) return;
    RecordFile f;
    if (!f.open(path, RecordFile::Mode::Append)) return;
    const std::int64_t before = f.size();
    if (!f.write(&entry, kEntry)) {
        // A torn entry would shift every entry after it.
        if (before >= 0) f.truncate(before);
        return;
    }
    ok = true;
}

bool TQZFE::writewholemsgtable(const QByteArray& entries) {
    const QString path = msgTablePath(*this);
    return !path.isEmpty() && files::writeFileAtomic(path, entries);
}

// --- saved filters ---

int TQZFE::openfilterdbedit(std::int64_t n) {
    RecordFile& f = threadState().fahrt.filters[n].edit;
    if (f.isOpen()) return 0;
    const QString path = filterPath(*this, n);
    if (path.isEmpty()) return 3;
    if (f.open(path, RecordFile::Mode::Update)) return 0;
    RecordFile created;  // empty, so that the next attempt can open it for update
    created.open(path, RecordFile::Mode::Append);
    return 3;
}

int TQZFE::openfilterdbread(std::int64_t n) {
    RecordFile& f = threadState().fahrt.filters[n].read;
    if (f.isOpen()) return 0;
    return f.open(filterPath(*this, n), RecordFile::Mode::Read) ? 0 : 3;
}

int TQZFE::writefilter(std::int64_t n, filterdata& rec) {
    if (openfilterdbedit(n) != 0 && openfilterdbedit(n) != 0) return 3;
    RecordFile& f = threadState().fahrt.filters[n].edit;
    rec.workstation = n;
    rec.savetime = clock::now();
    if (!f.seek(0) || !f.write(&rec, kFilter)) return 5;
    return 0;
}

int TQZFE::readfilter(std::int64_t n, filterdata& rec) {
    if (openfilterdbread(n) != 0) return 3;
    filterdata got;
    const std::int64_t r = threadState().fahrt.filters[n].read.readAt(0, &got, kFilter);
    if (r == 0) return 2;
    if (r != kFilter) return 5;
    rec = got;
    return 0;
}

}  // namespace kavlo
