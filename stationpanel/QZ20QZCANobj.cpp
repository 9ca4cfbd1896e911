/*
 * Walks through hourly record files one record at a time. readcan picks a file through findcan or
 * opencanfilebytime, seeks, and leaves the judgement to readchecked, which keeps the last good
 * record in m_lastgood. That record's offset and time are the cursor for stepping back and
 * forward, so modes 1 and 3 go on from the last good read, whichever mode made it. init has to
 * come first, since findcan and opencanfilebytime refuse to work without a base folder.
 */
#include "stationpanel/QZ20QZCANobj.h"

#include "shared/QZ30QZFE.h"

namespace kavlo::panel {

namespace {

constexpr std::uint32_t kOffsetMask = 0x0FFFFFFF;
constexpr std::int64_t kRec = TQZCAN::RecordSize;

QString digits(int v, int width) {
    return QString::number(v).rightJustified(width, u'0');
}

// The decimal value of the text, 2007 when it is none.
int numberor2007(const QString& s) {
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 2007;
}

}  // namespace

void TQZCAN::init(const QString& basefolder, TDateTime earliest) {
    m_base = basefolder;
    m_earliest = earliest;
}

std::uint32_t TQZCAN::filesize() const {
    const std::int64_t s = m_file.size();
    // A size that cannot be had counts as 0, so the checks against kRec treat the file as empty.
    return s < 0 ? 0 : std::uint32_t(s);
}

void TQZCAN::shutdown() {
    m_file.close();
    m_openpath.clear();
}

bool TQZCAN::timecheck(TDateTime t) const {
    return t >= m_earliest && t <= clock::now() + 2.0;
}

QString TQZCAN::candbname(TDateTime t) {
    const DateTimeParts p = decodeDateTime(t);
    return QLatin1String("QZ20CAN") + digits(p.year, 4) + digits(p.month, 2) + digits(p.day, 2) +
           digits(p.hour, 2) + QLatin1String(".CAN");
}

int TQZCAN::opencanfilebyname(const QString& path) {
    if (m_file.isOpen() && m_openpath == path) return 0;
    shutdown();
    if (path.isEmpty() || !m_file.open(path, RecordFile::Mode::Read)) return 1;
    m_openpath = path;
    setcanfiletime(0, path);
    return 0;
}

int TQZCAN::opencanfilebytime(TDateTime t) {
    // Without a base folder the name would resolve against the current folder.
    if (!hasbase()) return 1;
    m_chosen = canfolder() + candbname(t);
    return opencanfilebyname(m_chosen);
}

void TQZCAN::setcanfiletime(TDateTime fallback, const QString& path) {
    m_filehour = fallback;
    if (path.isEmpty()) return;
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Ten digits and the four characters of ".CAN" make 14. QZ20CAN2024031507.CAN has 21
    // characters, so the stamp starts at 7 and gives 15 March 2024, 07:00.
    const qsizetype from = name.size() - 14;
    if (from < 0) return;
    const QString stamp = name.mid(from, 10);
    const int year = numberor2007(stamp.mid(0, 4));
    // A month, day or hour that is no number becomes 2007, which no date accepts, so the fallback
    // stays.
    const int month = numberor2007(stamp.mid(4, 2));
    const int day = numberor2007(stamp.mid(6, 2));
    const int hour = numberor2007(stamp.mid(8, 2));
    if (const auto t = tryEncodeDateTime(year, month, day, hour)) m_filehour = *t;
}

int TQZCAN::findcan(TDateTime t, int mode) {
    if (!hasbase()) return 4;
    if (mode < 0 || mode > 4) {
        if (!files::folderExists(canfolder())) return 4;
        m_lastfound.clear();
        m_chosen = canfolder();
        return 1;
    }
    QString path;
    const int r = TQZFE::findDatedFile(canfolder(), QStringLiteral("QZ20CAN"), mode, candbname(t), m_lastfound, path);
    if (r == 4) return 4;
    m_chosen = canfolder() + m_lastfound;
    return r == 0 ? 0 : 1;
}

bool TQZCAN::checkcanmsgtime(TDateTime t) const {
    if (!timecheck(t)) return false;
    // Only the calendar hour has to agree: a record of 07:59 fits the 07 file, one of 08:00 does
    // not.
    const DateTimeParts a = decodeDateTime(t);
    const DateTimeParts b = decodeDateTime(m_filehour);
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

int TQZCAN::readchecked(canmsg20& rec) {
    // The offset is taken before the read moves it, to be compared with the one stored in the
    // record.
    const std::int64_t q = m_file.tell();
    const std::int64_t got = m_file.read(&rec, kRec);
    if (got < 0) return 1;
    // An incomplete record at the end is one the writer has not finished.
    if (got < kRec) return 2;
    if ((rec.filepos & kOffsetMask) == std::uint64_t(q) && rec.time != 0 && checkcanmsgtime(rec.time)) {
        m_lastgood = rec;
        m_bad = 0;
        return 0;
    }
    rec = m_lastgood;  // its first 24 bytes and its time: the whole record
    ++m_bad;
    // m_bad counts the bad reads since the last good one: the first 20 give 6, from the 21st on
    // the answer is 2.
    return m_bad > 20 ? 2 : 6;
}

int TQZCAN::readcan(canmsg20& rec, int mode, std::uint32_t position, TDateTime t) {
    position &= kOffsetMask;
    const std::uint32_t p = m_lastgood.filepos & kOffsetMask;
    const TDateTime h = m_lastgood.time;
    switch (mode) {
        case 0:
            if (findcan(t, 0) != 0 || opencanfilebyname(m_chosen) != 0) return 1;
            m_file.seek(0);
            return readchecked(rec);
        case 1:
            if (opencanfilebytime(h) != 0) return 1;
            // With p at 64 the seek goes to 32. At p 0 the step leads into the file before:
            // findcan with mode 2 first makes the file of h the last found, then mode 1 goes back
            // from there.
            if (p > 0) {
                m_file.seek(std::int64_t(p) - kRec);
                return readchecked(rec);
            }
            if (findcan(h, 2) != 0) return 1;
            if (findcan(h, 1) != 0) return 2;
            if (opencanfilebyname(m_chosen) != 0) return 1;
            if (filesize() < kRec) return 2;
            m_file.seek(std::int64_t(filesize()) - kRec);
            return readchecked(rec);
        case 2:
            if (opencanfilebytime(t) != 0) return 1;
            if (filesize() < position) return 1;  // the file position stays where it was
            m_file.seek(position);
            return readchecked(rec);
        case 3:
            if (opencanfilebytime(h) != 0) return 1;
            // In a file of 160 bytes, p at 96 leads to the last record at 128, and p at 128 to the
            // next file. A bad record leaves p unchanged, so repeated calls try the same place
            // until m_bad reaches 15 and the next file is taken.
            if (std::int64_t(p) + kRec < std::int64_t(filesize()) && m_bad < 15) {
                m_file.seek(std::int64_t(p) + kRec);
                return readchecked(rec);
            }
            if (findcan(h, 2) != 0) return 1;
            if (findcan(h, 3) != 0) return 2;
            if (opencanfilebyname(m_chosen) != 0) return 1;
            m_file.seek(0);
            return readchecked(rec);
        case 4:
            if (findcan(t, 4) != 0 || opencanfilebyname(m_chosen) != 0) return 1;
            if (filesize() < kRec) return 1;
            m_file.seek(std::int64_t(filesize()) - kRec);
            return readchecked(rec);
        case 5:
            if (t == 0 || opencanfilebytime(t) != 0) return 1;
            if (filesize() < kRec) return 1;
            m_file.seek(std::int64_t(filesize()) - kRec);
            return readchecked(rec);
        default:
            return 1;
    }
}

}  // namespace kavlo::panel
