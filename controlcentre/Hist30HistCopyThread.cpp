#include "controlcentre/Hist30HistCopyThread.h"

#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "package/QZ3xFileWords.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo {

namespace {

constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
// The first pass goes back this far from the copy's last record.
constexpr std::uint32_t kFirstPassBack = 1000 * kRec;

bool isopen(const transport& t) {
    return (t.flags & (fahrtflag::Closed | fahrtflag::ClosedByZone)) == 0;
}

}  // namespace

const QString QZHistCopy::kCopyFailed = QStringLiteral("Copying History-File failed");

QZHistCopy::QZHistCopy() : Thread("QZHistCopy") {}

QZHistCopy::~QZHistCopy() {
    stop();
}

QString QZHistCopy::livepath() const {
    std::lock_guard lock(m_pathLock);
    return m_livepath;
}

QString QZHistCopy::copypath() const {
    std::lock_guard lock(m_pathLock);
    return m_copypath;
}

QZHistCopy::FileId QZHistCopy::fileid(const QString& path) {
    FileId id;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    return id;
}

void QZHistCopy::opendb(const QString& datafolder) {
    m_datafolder = datafolder;
    if (!m_source) {
        // Without a data folder there is nothing to follow, and a bare file name would land in the
        // current folder.
        if (!TQZ3xBasic::hasdatafolder(datafolder)) return;
        auto source = std::make_unique<TQZ3xFahrt>();
        // A stop does not wait for the scan of a large history.
        source->setcancel([this] { return terminated(); });
        source->setdbdir(datafolder);
        const QString folder = m_copyfolder ? *m_copyfolder : source->inidir();
        {
            std::lock_guard lock(m_pathLock);
            m_livepath = datafolder + QLatin1String("JobHist20.qzw");
            m_copypath = folder.isEmpty() ? QString() : folder + QLatin1String("JobHist20_copy.qzw");
        }
        source->init(m_livepath);
        m_source = std::move(source);
    }
    bool copied = false;
    if (files::fileExists(m_livepath) && !terminated()) {
        const files::WriteResult result =
            m_copypath.isEmpty() ? files::WriteResult::failed(ENOENT)
                                 : files::copyRegularFile(m_livepath, m_copypath, false, [this] { return terminated(); });
        copied = result;
        if (!copied && !terminated()) {
            if (!m_logname.isEmpty())
                m_source->logfile(m_logname, writefailure(QStringLiteral("History copy"), m_copypath, result.error()));
            if (m_message) m_message(kCopyFailed);
        }
    }
    // The copy arrives by rename: handles and TAN index of the file it replaced are of no use.
    if (!m_target || copied) opentarget();
}

void QZHistCopy::opentarget() {
    m_target = std::make_unique<TQZ3xFahrt>();
    m_target->setcancel([this] { return terminated(); });
    m_target->init(m_copypath);
    m_copyid = fileid(m_copypath);
    m_reopen = false;
}

void QZHistCopy::execute() {
    while (!terminated()) {
        if (!m_source || !m_target)
            opendb(m_datafolder);
        else
            pass();
        m_passes.fetch_add(1, std::memory_order_acq_rel);
        if (!sleepFor(PassInterval)) break;
    }
    m_source.reset();
    m_target.reset();
}

bool QZHistCopy::copyrecord(std::uint32_t offset) {
    transport rec;
    if (m_source->readfahrt(rec, 2, offset) != 0 || rec.offset != offset) return false;
    if (samerecord(rec)) return true;
    m_wrote = true;
    return m_target->editfahrt(rec) == 0;
}

// The copy already holds these bytes: an open transport's records are read every pass, and
// writing them again would cost a write per record and pass all day.
bool QZHistCopy::samerecord(const transport& rec) {
    transport old;
    return m_target->readfahrt(old, 2, rec.offset) == 0 && std::memcmp(&old, &rec, kRec) == 0;
}

void QZHistCopy::pass() {
    // Nobody else writes the copy; one that changed meanwhile was removed, replaced or cut, and the
    // target's handles, end of file and TAN index no longer describe it.
    FileId startid = fileid(m_copypath);
    if (m_reopen || startid != m_copyid) {
        opentarget();
        startid = m_copyid;
        m_copyend.reset();
    }
    TQZ3xFahrt& src = *m_source;
    TQZ3xFahrt& dst = *m_target;

    bool allclosed = true;
    std::int64_t copyend = 0;
    transport last;
    bool havelast = false;
    m_wrote = false;
    if (m_copyend && !m_firstpass) {
        copyend = *m_copyend;
    } else {
        havelast = dst.readfahrt(last, 4) == 0;
        // A record that says it lies beyond the copy's end (written there by a hand that cut the
        // file under an append) cannot make the copy look longer than it is.
        if (havelast) copyend = std::min(std::int64_t(last.offset) + kRec, startid.size - startid.size % kRec);
    }

    if (m_firstpass) {
        m_firstpass = false;
        std::uint32_t start = havelast && last.offset > kFirstPassBack ? last.offset - kFirstPassBack : 0;
        start -= start % kRec;
        m_startpos = std::max(m_startpos, start);
    }
    // A copy shorter than the start is filled from its end: an append lands at the copy's end, so
    // one made past a gap would sit at the wrong offset and the gap would stay.
    std::int64_t pos = std::min<std::int64_t>(m_startpos, copyend);
    // The live file's end as the pass begins: records that come later are the next pass's, and the
    // reader's waits for a record still being written are spared at every idle pass.
    const std::optional<std::int64_t> liveend = files::fileSize(m_livepath);

    for (;;) {
        transport rec;
        if (liveend && pos + kRec > *liveend) break;
        // A stop does not wait for a pass over a large history; the next start goes on from here.
        if (terminated()) break;
        if (src.readfahrt(rec, 2, std::uint32_t(pos)) != 0) break;
        const std::uint32_t here = std::uint32_t(pos);
        if (isopen(rec))
            allclosed = false;
        else if (allclosed)
            m_startpos = here;

        if (pos >= copyend) {
            transport out = rec;
            m_wrote = true;
            if (dst.writefahrt(out) != 0) break;
            copyend = std::int64_t(out.offset) + kRec;
            // The append links by the copy's own TAN index, which holds 1,024 TANs at most: the
            // copy takes the live record's links, and a record the append linked wrongly is put back.
            if (std::memcmp(&out, &rec, kRec) != 0) {
                if (out.offset == rec.offset && dst.editfahrt(rec) != 0) break;
                if (out.prev != rec.prev && out.prev != out.offset) copyrecord(out.prev);
            }
        } else if (rec.offset == here) {
            transport old;
            if (dst.readfahrt(old, 2, here) == 0 && isopen(old) && std::memcmp(&old, &rec, kRec) != 0) {
                m_wrote = true;
                if (dst.editfahrt(rec) != 0) break;
            }
        }
        pos += kRec;

        // The previous record carries the forward link to this one. The first record of a TAN names
        // itself: rewriting it would overwrite a closed copy record with itself every pass.
        if (rec.offset == here && rec.prev != rec.offset && rec.prev < rec.offset) copyrecord(rec.prev);
    }
    // A change that came while this pass wrote is caught here: the file must be the one the pass
    // began with (or the one its first append created) and end where the pass left it. A pass that
    // wrote nothing leaves the copy as its first look found it.
    if (m_wrote) m_copyid = fileid(m_copypath);
    const bool same = !startid.exists || (m_copyid.dev == startid.dev && m_copyid.ino == startid.ino);
    m_reopen = !same || m_copyid.size != copyend;
    if (m_reopen)
        m_copyend.reset();
    else
        m_copyend = copyend;
}

}  // namespace kavlo
