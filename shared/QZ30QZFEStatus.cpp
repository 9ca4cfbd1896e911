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
#include "platform/RegularFile.h"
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
    if (!TQZ3xBasic::hasdatafolder(dir)) {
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

QString fccscreenpath(const QString& dir, int cc, int screen) {
    return dir + QStringLiteral("FCCScreen_A_CC%1-%2.qzw").arg(cc, 3, 10, QLatin1Char('0')).arg(screen);
}

QStringList fccscreenlines(QByteArrayView bytes) {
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

// A screen holds the writer's 1,000 lines, newest last, and the viewer reads it at every tick: only
// the file's tail is read, up to this many bytes and those lines. A larger file is no screen the
// writer made.
constexpr std::int64_t kScreenTailBytes = 1 << 20;

std::optional<QStringList> readfccscreen(const QString& path) {
    std::int64_t size = 0;
    std::optional<QByteArray> bytes = files::readRegularFile(path, kScreenTailBytes, files::FilePart::Tail, &size);
    if (!bytes) return std::nullopt;
    if (bytes->size() < size) {
        // The tail begins inside a line: it starts after the first line end.
        const qsizetype end = bytes->indexOf("\r\n");
        bytes->remove(0, end < 0 ? bytes->size() : end + 2);
    }
    QStringList lines = fccscreenlines(*bytes);
    if (lines.size() > FeStatusProgram::MaxScreenLines)
        lines.remove(0, lines.size() - FeStatusProgram::MaxScreenLines);
    return lines;
}

int TQZFE::createstatusfiles() {
    m_createfailed.clear();
    if (!TQZ3xBasic::hasdatafolder(m_dbdir)) return 3;
    if (!recreateInPlace(datafile(kStatusName), kStatusRecords, sizeof(qzstatus), sizeof(qzstatus::index))) {
        m_createfailed = datafile(kStatusName);
        return 3;
    }
    if (!recreateInPlace(datafile(kStatus2Name), kStatusRecords, sizeof(qzstatus2), sizeof(qzstatus2::index))) {
        m_createfailed = datafile(kStatus2Name);
        return 3;
    }
    return 0;
}

int TQZFE::createprogfile() {
    m_createfailed.clear();
    if (!TQZ3xBasic::hasdatafolder(m_dbdir)) return 3;
    if (recreateInPlace(datafile(kProgName), kProgRecords, sizeof(progdata), sizeof(progdata::zone))) return 0;
    m_createfailed = datafile(kProgName);
    return 3;
}

int TQZFE::readstatus(qzstatus& rec) {
    return readRecord(threadState().status.statusRead, m_dbdir, kStatusName, kStatusRecords, rec);
}

int TQZFE::readstatus2(qzstatus2& rec) {
    return readRecord(threadState().status.status2Read, m_dbdir, kStatus2Name, kStatusRecords, rec);
}

int TQZFE::writestatus(const qzstatus& rec) {
    return writeRecord(threadState().status.statusWrite, m_dbdir, kStatusName, kStatusRecords, rec);
}

int TQZFE::writestatus2(const qzstatus2& rec) {
    return writeRecord(threadState().status.status2Write, m_dbdir, kStatus2Name, kStatusRecords, rec);
}

int TQZFE::readprog(progdata& rec) {
    return readRecord(threadState().status.progRead, m_dbdir, kProgName, kProgRecords, rec);
}

int TQZFE::writeprog(const progdata& rec) {
    return writeRecord(threadState().status.progWrite, m_dbdir, kProgName, kProgRecords, rec);
}

// ---- the status files of one writer ----

FeStatusRecords::FeStatusRecords(TQZFE& fe) : m_fe(fe) {}

FeStatusRecords::~FeStatusRecords() = default;

void FeStatusRecords::clear() {
    for (auto* f : {&m_status.map, &m_status2.map}) f->unmap();
    m_status.handle.close();
    m_status2.handle.close();
    m_status.lastIndex = m_status2.lastIndex = -1;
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

// Opens the file when needed and maps it once per open (a reopen means the file was replaced);
// false when it cannot be opened.
template <class Rec>
bool FeStatusRecords::current(File<Rec>& f, QLatin1String name) {
    if (!ensureOpen(f.handle, m_fe.getdbdir(), name)) {
        f.map.unmap();
        return false;
    }
    // A closed handle (first use, clear()) opens anew, which counts: opens moves on then too.
    if (f.map.lost() || f.mappedOpens != f.handle.opens) {
        f.map.unmap();
        f.mappedOpens = f.handle.opens;
        f.lastIndex = -1;
        f.map.map(f.handle.file.fd(), std::size_t(kStatusRecords) * sizeof(Rec));
    }
    return true;
}

template <class Rec>
int FeStatusRecords::read(File<Rec>& f, QLatin1String name, Rec& rec) {
    const std::uint32_t index = ownIndex(rec);
    if (index >= kStatusRecords) return 5;
    if (!current(f, name)) return 3;
    if (!f.map.mapped()) {
        f.lastIndex = -1;
        const int r = readRecord(f.handle, m_fe.getdbdir(), name, kStatusRecords, rec);
        if (r == 0) {
            f.lastIndex = index;
            f.last = rec;
        }
        return r;
    }
    std::memcpy(&rec, f.map.data() + std::size_t(index) * sizeof(Rec), sizeof(Rec));
    if (f.map.lost()) {
        // The file was cut under the mapping: these bytes are not the file's. The next call maps
        // it anew.
        return 5;
    }
    return ownIndex(rec) == index ? 0 : 5;
}

template <class Rec>
int FeStatusRecords::write(File<Rec>& f, QLatin1String name, const Rec& rec) {
    const std::uint32_t index = ownIndex(rec);
    if (index >= kStatusRecords) return 5;
    if (!current(f, name)) return 3;
    if (!f.map.mapped()) {
        // Unchanged since the read: the file holds these bytes.
        if (f.lastIndex == index && std::memcmp(&f.last, &rec, sizeof(Rec)) == 0) return 0;
        f.lastIndex = -1;
        const int r = writeRecord(f.handle, m_fe.getdbdir(), name, kStatusRecords, rec);
        if (r == 0) {
            ++m_written;
            f.lastIndex = index;
            f.last = rec;
        }
        return r;
    }
    std::uint8_t* at = f.map.data() + std::size_t(index) * sizeof(Rec);
    if (std::memcmp(at, &rec, sizeof(Rec)) == 0) return f.map.lost() ? 5 : 0;
    std::memcpy(at, &rec, sizeof(Rec));
    if (f.map.lost()) return 5;
    ++m_written;
    return 0;
}

void TQZFE::addfccscreentext(int cc, int screen, const QString& text, TDateTime time, int colour) {
    if (screen < 0 || screen >= FeStatusProgram::ScreenCount) return;
    if (cc < 0 || cc >= FeStatusProgram::CcCount) return;
    FeStatusProgram& state = m_program->status;
    std::lock_guard lock(state.mutex);

    std::optional<QStringList>& slot =
        state.screens[static_cast<std::size_t>(cc)][static_cast<std::size_t>(screen)];
    if (!slot) {
        slot = TQZ3xBasic::hasdatafolder(m_dbdir) ? readfccscreen(fccscreenpath(m_dbdir, cc, screen)) : std::nullopt;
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
            if (!TQZ3xBasic::hasdatafolder(m_dbdir) ||
                !files::writeFileAtomic(fccscreenpath(m_dbdir, cc, screen), screenBytes(*lines))) {
                // The mark stays, so the next save writes this CC again.
                m_basic.logfile(kFccLog, kFccWriteFailed);
                return;
            }
        }
        state.changed[static_cast<std::size_t>(cc)] = false;
    }
}

}  // namespace kavlo
