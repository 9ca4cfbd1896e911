// Status, display-mirror and CC screen files of the data folder.

#include <QByteArray>
#include <QLatin1String>
#include <algorithm>
#include <cstring>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/Files.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

namespace {

constexpr std::int64_t kStatusRecords = 65536;
constexpr std::int64_t kProgRecords = 256;

// A long-lived handle looks whether its file was replaced at most this often (and on a short read).
constexpr std::uint32_t kReplacedCheckMs = 1000;

// The files are rebuilt in blocks of about this size: few system calls, little memory.
constexpr std::int64_t kCreateBlockBytes = 4 * 1024 * 1024;

const QLatin1String kStatusName("QZ20Status.qzw");
const QLatin1String kStatus2Name("QZ20Status2.qzw");
const QLatin1String kProgName("QZ20Prog.qzw");

const QLatin1String kFccLog("FCC-Display");
const QLatin1String kFccWriteFailed("Write FCC-Display failed!");

// Keeps the handle open on `dir` + `name`; reopens it when the path names another file now. False
// (handle closed) when the file cannot be opened: the next call tries again.
bool ensureOpen(FeStatusHandle& h, const QString& dir, QLatin1String name) {
    const std::uint32_t now = clock::tickCount();
    if (h.file.isOpen()) {
        if (now - h.checkedAt < kReplacedCheckMs) return true;
        h.checkedAt = now;
        if (!h.file.replaced()) return true;
    }
    h.checkedAt = now;
    if (dir.isEmpty()) {
        h.file.close();
        return false;
    }
    if (!h.file.open(dir + name, RecordFile::Mode::Update)) return false;
    ++h.opens;
    return true;
}

// After a failed access: reopen when the file was replaced meanwhile. True when the handle now
// names the current file and the access is worth repeating.
bool reopenIfReplaced(FeStatusHandle& h, const QString& dir, QLatin1String name) {
    if (!h.file.replaced()) return false;
    h.checkedAt = clock::tickCount();
    if (!h.file.open(dir + name, RecordFile::Mode::Update)) return false;
    ++h.opens;
    return true;
}

std::uint32_t ownIndex(const qzstatus& r) {
    return r.index;
}
std::uint32_t ownIndex(const qzstatus2& r) {
    return r.index;
}
std::uint32_t ownIndex(const progdata& r) {
    return r.zone;
}

template <class Rec>
int readRecord(FeStatusHandle& h, const QString& dir, QLatin1String name, std::int64_t count, Rec& rec) {
    const std::uint32_t index = ownIndex(rec);
    if (index >= count) return 5;
    if (!ensureOpen(h, dir, name)) return 3;
    const std::int64_t pos = static_cast<std::int64_t>(index) * static_cast<std::int64_t>(sizeof(Rec));
    std::int64_t n = h.file.readAt(pos, &rec, sizeof(Rec));
    if (n != static_cast<std::int64_t>(sizeof(Rec))) {
        if (!reopenIfReplaced(h, dir, name)) return h.file.isOpen() ? 5 : 3;
        n = h.file.readAt(pos, &rec, sizeof(Rec));
        if (n != static_cast<std::int64_t>(sizeof(Rec))) return 5;
    }
    return ownIndex(rec) == index ? 0 : 5;
}

template <class Rec>
int writeRecord(FeStatusHandle& h, const QString& dir, QLatin1String name, std::int64_t count,
                const Rec& rec) {
    const std::uint32_t index = ownIndex(rec);
    if (index >= count) return 5;
    if (!ensureOpen(h, dir, name)) return 3;
    const std::int64_t pos = static_cast<std::int64_t>(index) * static_cast<std::int64_t>(sizeof(Rec));
    bool ok = h.file.seek(pos) && h.file.write(&rec, sizeof(Rec));
    if (!ok && reopenIfReplaced(h, dir, name)) ok = h.file.seek(pos) && h.file.write(&rec, sizeof(Rec));
    return ok ? 0 : (h.file.isOpen() ? 5 : 3);
}

// Rewrites `path` in place with `count` zero records of `size` bytes, each carrying its own index
// (`indexBytes` wide) at its start, and cuts the file to that size. The file keeps its inode, so
// readers that hold it open see the new records at once.
bool recreateInPlace(const QString& path, std::int64_t count, std::int64_t size, int indexBytes) {
    RecordFile f;
    if (!f.open(path, RecordFile::Mode::Update) && !f.open(path, RecordFile::Mode::Create)) return false;
    const std::int64_t perBlock = std::max<std::int64_t>(1, kCreateBlockBytes / size);
    std::vector<char> block(static_cast<std::size_t>(std::min(perBlock, count) * size), 0);
    for (std::int64_t first = 0; first < count; first += perBlock) {
        const std::int64_t n = std::min(perBlock, count - first);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint16_t index = static_cast<std::uint16_t>(first + i);
            std::memcpy(block.data() + i * size, &index, static_cast<std::size_t>(indexBytes));
        }
        if (!f.seek(first * size) || !f.write(block.data(), n * size)) return false;
    }
    return f.truncate(count * size);
}

QString screenPath(const QString& dir, int cc, int screen) {
    return dir + QStringLiteral("FCCScreen_A_CC%1-%2.qzw").arg(cc, 3, 10, QLatin1Char('0')).arg(screen);
}

// The lines of a screen file; nullopt when it cannot be read.
std::optional<QStringList> loadScreen(const QString& path) {
    RecordFile f;
    if (!f.open(path, RecordFile::Mode::Read)) return std::nullopt;
    const std::int64_t size = f.size();
    if (size < 0) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    const std::int64_t n = f.readAt(0, bytes.data(), size);
    if (n < 0) return std::nullopt;
    bytes.truncate(static_cast<qsizetype>(n));
    const QString text = codepage::toUnicode(bytes);
    QStringList lines;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(QLatin1String("\r\n"), from);
        if (at < 0) {
            lines.append(text.mid(from));  // last line without CR LF
            break;
        }
        lines.append(text.mid(from, at - from));
        from = at + 2;
    }
    return lines;
}

QByteArray screenBytes(const QStringList& lines) {
    QByteArray bytes;
    qsizetype total = 0;
    for (const QString& line : lines) total += line.size() + 2;
    bytes.reserve(total);
    for (const QString& line : lines) {
        bytes += codepage::fromUnicode(line);
        bytes += "\r\n";
    }
    return bytes;
}

}  // namespace

int TQZFE::createstatusfiles() {
    const QString dir = getdbdir();
    if (dir.isEmpty()) return 3;
    // Kept copies of the old records are stale from here on, whatever happens.
    struct Stale {
        std::atomic<std::uint64_t>& generation;
        ~Stale() { generation.fetch_add(1, std::memory_order_release); }
    } stale{m_program->status.statusgeneration};
    if (!recreateInPlace(dir + kStatusName, kStatusRecords, sizeof(qzstatus), sizeof(qzstatus::index)))
        return 3;
    if (!recreateInPlace(dir + kStatus2Name, kStatusRecords, sizeof(qzstatus2), sizeof(qzstatus2::index)))
        return 3;
    return 0;
}

int TQZFE::createprogfile() {
    const QString dir = getdbdir();
    if (dir.isEmpty()) return 3;
    return recreateInPlace(dir + kProgName, kProgRecords, sizeof(progdata), sizeof(progdata::zone)) ? 0 : 3;
}

int TQZFE::readstatus(qzstatus& rec) {
    return readRecord(threadState().status.statusRead, m_dbdir, kStatusName, kStatusRecords, rec);
}

int TQZFE::readstatus2(qzstatus2& rec) {
    return readRecord(threadState().status.status2Read, m_dbdir, kStatus2Name, kStatusRecords, rec);
}

int TQZFE::writestatus(const qzstatus& rec) {
    const int r = writeRecord(threadState().status.statusWrite, m_dbdir, kStatusName, kStatusRecords, rec);
    m_program->status.statusgeneration.fetch_add(1, std::memory_order_release);
    return r;
}

int TQZFE::writestatus2(const qzstatus2& rec) {
    const int r = writeRecord(threadState().status.status2Write, m_dbdir, kStatus2Name, kStatusRecords, rec);
    m_program->status.statusgeneration.fetch_add(1, std::memory_order_release);
    return r;
}

// ---- kept status records ----

FeStatusRecords::FeStatusRecords(TQZFE& fe) : m_fe(fe) {}

FeStatusRecords::~FeStatusRecords() = default;

void FeStatusRecords::clear() {
    m_status.drop();
    m_status.handle.close();
    m_status2.drop();
    m_status2.handle.close();
}

int FeStatusRecords::readstatus(qzstatus& rec) {
    return read(m_status, kStatusName, rec);
}

int FeStatusRecords::readstatus2(qzstatus2& rec) {
    return read(m_status2, kStatus2Name, rec);
}

int FeStatusRecords::writestatus(const qzstatus& rec) {
    return write(m_status, kStatusName, rec);
}

int FeStatusRecords::writestatus2(const qzstatus2& rec) {
    return write(m_status2, kStatus2Name, rec);
}

// Opens the file when needed; the copies go when the handle was reopened (the file was replaced) or
// the file was changed behind this object. False when the file cannot be opened.
template <class Rec>
bool FeStatusRecords::current(Kept<Rec>& k, QLatin1String name) {
    if (!ensureOpen(k.handle, m_fe.getdbdir(), name)) {
        k.drop();
        return false;
    }
    const std::uint64_t generation =
        m_fe.programState().status.statusgeneration.load(std::memory_order_acquire);
    if (k.opens != k.handle.opens || k.generation != generation) {
        k.drop();
        k.opens = k.handle.opens;
        k.generation = generation;
    }
    return true;
}

template <class Rec>
int FeStatusRecords::read(Kept<Rec>& k, QLatin1String name, Rec& rec) {
    const std::uint32_t index = ownIndex(rec);
    if (index >= kStatusRecords) return 5;
    if (!current(k, name)) return 3;
    const unsigned zone = index >> 8;
    const unsigned i = index & 0xFF;
    constexpr std::int64_t zoneBytes = 256 * std::int64_t(sizeof(Rec));
    std::unique_ptr<Zone<Rec>>& slot = k.zones[zone];
    if (!slot || i >= slot->valid) {
        // Not read yet, or the file was short then: read the zone (again); a file replaced meanwhile
        // is opened anew first.
        if (slot && reopenIfReplaced(k.handle, m_fe.getdbdir(), name)) {
            k.drop();
            k.opens = k.handle.opens;
        }
        auto fresh = std::make_unique<Zone<Rec>>();
        const std::int64_t n = k.handle.file.readAt(zone * zoneBytes, fresh->recs.data(), zoneBytes);
        if (n < 0) return 5;
        fresh->valid = unsigned(n / std::int64_t(sizeof(Rec)));
        slot = std::move(fresh);
        if (i >= slot->valid) return 5;
    }
    rec = slot->recs[i];
    return ownIndex(rec) == index ? 0 : 5;
}

template <class Rec>
int FeStatusRecords::write(Kept<Rec>& k, QLatin1String name, const Rec& rec) {
    const std::uint32_t index = ownIndex(rec);
    if (index >= kStatusRecords) return 5;
    if (!current(k, name)) return 3;
    const unsigned zone = index >> 8;
    const unsigned i = index & 0xFF;
    Zone<Rec>* z = k.zones[zone].get();
    // The file holds these bytes already.
    if (z && i < z->valid && std::memcmp(&z->recs[i], &rec, sizeof(Rec)) == 0) return 0;
    const std::int64_t pos = std::int64_t(index) * std::int64_t(sizeof(Rec));
    bool ok = k.handle.file.seek(pos) && k.handle.file.write(&rec, sizeof(Rec));
    if (!ok && reopenIfReplaced(k.handle, m_fe.getdbdir(), name)) {
        k.drop();
        k.opens = k.handle.opens;
        z = nullptr;
        ok = k.handle.file.seek(pos) && k.handle.file.write(&rec, sizeof(Rec));
    }
    if (!ok) {
        // What the file holds now is not known: read it again next time.
        k.zones[zone].reset();
        return k.handle.file.isOpen() ? 5 : 3;
    }
    ++m_written;
    if (z && i < z->valid) z->recs[i] = rec;
    return 0;
}

int TQZFE::readprog(progdata& rec) {
    return readRecord(threadState().status.progRead, m_dbdir, kProgName, kProgRecords, rec);
}

int TQZFE::writeprog(const progdata& rec) {
    return writeRecord(threadState().status.progWrite, m_dbdir, kProgName, kProgRecords, rec);
}

void TQZFE::addfccscreentext(int cc, int screen, const QString& text, TDateTime time, int colour) {
    if (screen < 0 || screen >= FeStatusProgram::ScreenCount) return;
    if (cc < 0 || cc >= FeStatusProgram::CcCount) return;
    FeStatusProgram& state = m_program->status;
    std::lock_guard lock(state.mutex);

    std::optional<QStringList>& slot =
        state.screens[static_cast<std::size_t>(cc)][static_cast<std::size_t>(screen)];
    if (!slot) {
        slot = m_dbdir.isEmpty() ? std::nullopt : loadScreen(screenPath(m_dbdir, cc, screen));
        if (!slot)
            slot = QStringList{datetimetostr(clock::now()) + QLatin1String(" - File not found -> new file"),
                               QString()};
    }
    QStringList& lines = *slot;
    if (lines.isEmpty()) lines.append(timetostr(clock::now()) + QLatin1String(" - "));

    QString line = lines.last();
    if (line.isEmpty()) line = datetimetostr(time) + QLatin1String(" - ");
    const QChar colourChar(static_cast<char16_t>(17 + colour));
    QString piece;
    for (const QChar ch : text) {
        // The texts carry the controller's bytes, one per character.
        const auto byte = static_cast<unsigned char>(ch.unicode() & 0xFF);
        if (byte == 0x0A) {
            line += colourChar;
            line += piece;
            lines.last() = line;
            lines.append(QString());
            line.clear();
            piece.clear();
        } else {
            piece += QChar(codepage::byteToUnicode(byte));
        }
    }
    if (line.isEmpty() && !piece.isEmpty()) {
        line = datetimetostr(time) + QLatin1String(" - ") + colourChar + piece;
    } else if (!line.isEmpty() && !piece.isEmpty()) {
        line += colourChar;
        line += piece;
    }
    lines.last() = line;
    while (lines.size() > FeStatusProgram::MaxScreenLines) lines.removeFirst();
    state.changed[static_cast<std::size_t>(cc)] = true;
}

void TQZFE::savefccscreens() {
    FeStatusProgram& state = m_program->status;
    std::lock_guard lock(state.mutex);
    for (int cc = 0; cc < FeStatusProgram::CcCount; ++cc) {
        if (!state.changed[static_cast<std::size_t>(cc)]) continue;
        for (int screen = 0; screen < FeStatusProgram::ScreenCount; ++screen) {
            const auto& lines = state.screens[static_cast<std::size_t>(cc)][static_cast<std::size_t>(screen)];
            if (!lines) continue;
            if (m_dbdir.isEmpty() ||
                !files::writeFileAtomic(screenPath(m_dbdir, cc, screen), screenBytes(*lines))) {
                // The mark stays, so the next save writes this CC again.
                m_basic.logfile(kFccLog, kFccWriteFailed);
                return;
            }
        }
        state.changed[static_cast<std::size_t>(cc)] = false;
    }
}

}  // namespace kavlo
