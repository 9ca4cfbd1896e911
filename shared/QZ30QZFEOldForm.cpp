// Old-form hourly message files: 32-byte records that hold their own position and the message time.
// No program writes them any more; they are read, and the newest one is repaired at a server start.

#include <cstring>

#include "platform/Files.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

namespace {

constexpr std::int64_t kRec = sizeof(canmsg20);
constexpr std::uint32_t kOwnMask = 0x0FFFFFFF;  // the own position is the field's low 28 bits

// n decimal digits of s from `from`, or -1.
int digits(const QString& s, qsizetype from, qsizetype n) {
    int v = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Empty without a data folder.
QString canFolder(const TQZFE& fe) {
    return fe.datafile(QStringLiteral("CAN-Data"));
}

}  // namespace

QString TQZFE::candbname(TDateTime t) const {
    return m_can->candbname(t, false);
}

void TQZFE::setcanfiletime(const QString& name, TDateTime t) {
    FeOldFormThread& s = threadState().oldform;
    s.fileTime = t;
    // "...<yyyymmddhh>.CAN": the ten characters before the extension.
    const qsizetype from = name.size() - 4 - 10;
    if (from < 0) return;
    const int year = digits(name, from, 4), month = digits(name, from + 4, 2);
    const int day = digits(name, from + 6, 2), hour = digits(name, from + 8, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0) return;
    if (const auto hourStart = tryEncodeDateTime(year, month, day, hour)) s.fileTime = *hourStart;
}

int TQZFE::opencanfilebyname(const QString& path) {
    FeOldFormThread& s = threadState().oldform;
    if (!(s.file.isOpen() && s.file.path() == path) && !s.file.open(path, RecordFile::Mode::Read)) return 1;
    setcanfiletime(path, clock::now());
    return 0;
}

int TQZFE::opencanfilebytime(TDateTime t) {
    FeOldFormThread& s = threadState().oldform;
    const QString folder = canFolder(*this);
    if (folder.isEmpty()) return 1;
    const QString path = folder + QLatin1Char('/') + candbname(t);
    if (!(s.file.isOpen() && s.file.path() == path) && !s.file.open(path, RecordFile::Mode::Read)) return 1;
    s.fileTime = t;
    return 0;
}

int TQZFE::findcan(int mode, QString& path, TDateTime t) {
    return findDatedFile(canFolder(*this), QStringLiteral("QZ20CAN"), mode, candbname(t),
                         threadState().oldform.foundName, path);
}

bool TQZFE::checkcanmsgtime(TDateTime t) {
    if (!timecheck(t)) return false;
    const DateTimeParts a = decodeDateTime(t);
    const DateTimeParts b = decodeDateTime(threadState().oldform.fileTime);
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

int TQZFE::readcan(canmsg20& rec, int mode, TDateTime t, std::int64_t position) {
    FeOldFormThread& s = threadState().oldform;
    const std::int64_t own = s.lastGood.filepos & kOwnMask;
    QString path;
    std::int64_t p = 0;

    // Position of the last record of the open file, false without one.
    auto lastRecord = [&s, &p] {
        const std::int64_t size = filesize(s.file);
        if (size < kRec) return false;
        p = size - kRec;
        return true;
    };

    switch (mode) {
        case 0:
            if (findcan(0, path, t) != 0 || opencanfilebyname(path) != 0) return 1;
            break;
        case 1:
            if (opencanfilebytime(s.lastGood.time) != 0) return 1;
            if (own != 0) {
                p = own - kRec;
                if (p < 0) return 1;
            } else {
                if (findcan(2, path, s.lastGood.time) != 0) return 1;
                if (findcan(1, path, t) != 0) return 2;
                if (opencanfilebyname(path) != 0) return 1;
                if (!lastRecord()) return 2;
            }
            break;
        case 2:
            if (opencanfilebytime(t) != 0) return 1;
            p = position & kOwnMask;
            if (filesize(s.file) < p) return 1;
            break;
        case 3:
            if (opencanfilebytime(s.lastGood.time) != 0) return 1;
            if (own + kRec < filesize(s.file)) {
                p = own + kRec;
            } else {
                if (findcan(2, path, s.lastGood.time) != 0) return 1;
                if (findcan(3, path, t) != 0) return 2;
                if (opencanfilebyname(path) != 0) return 1;
                p = 0;
            }
            break;
        case 4:
            if (findcan(4, path, t) != 0 || opencanfilebyname(path) != 0) return 1;
            if (!lastRecord()) return 1;
            break;
        case 5:
            if (t == 0.0 || opencanfilebytime(t) != 0) return 1;
            if (!lastRecord()) return 1;
            break;
        default:
            return 1;
    }

    canmsg20 got;
    if (!s.file.seek(p)) return 1;
    const std::int64_t n = s.file.read(&got, kRec);
    if (n == 0) return 2;
    if (n < kRec) return 1;
    if ((got.filepos & kOwnMask) == p && checkcanmsgtime(got.time)) {
        s.lastGood = got;
        rec = got;
        return 0;
    }
    rec = s.lastGood;
    return 6;
}

int TQZFE::canfilehealth() {
    FeOldFormThread& s = threadState().oldform;
    // A copy left by an interrupted repair sorts after its original and would be taken for the
    // newest file: emptied as a file of no hour, while the damaged one stayed as it was.
    if (const QString folder = canFolder(*this); !folder.isEmpty() && files::folderExists(folder))
        settleRepairCopies(folder, QStringLiteral("QZ20CAN"), QStringLiteral("_new.can"), QStringLiteral(".CAN"));
    QString path;
    if (findcan(4, path, 0) != 0) return 1;
    if (opencanfilebyname(path) != 0) return 3;
    const std::int64_t size = filesize(s.file);
    if (size == 0) return 0;

    canmsg20 last;
    const bool damaged = size % kRec != 0 || readcan(last, 4, 0, 0) != 0 ||
                         size != std::int64_t(last.filepos & kOwnMask) + kRec;
    if (!damaged) return 0;
    if (size < kRec) {
        s.file.close();
        return files::deleteFile(path) ? 0 : 3;
    }

    const QString copyPath = path.chopped(4) + QStringLiteral("_new.can");
    // Only records that sit where they say and belong to the file's hour are kept.
    const auto fill = [&](RecordFile& copy) {
        std::int64_t out = 0;
        canmsg20 r;
        for (std::int64_t pos = 0; s.file.readAt(pos, &r, kRec) == kRec; pos += kRec) {
            if ((r.filepos & kOwnMask) != pos || !checkcanmsgtime(r.time)) continue;
            r.filepos = (r.filepos & ~kOwnMask) | (std::uint32_t(out) & kOwnMask);
            if (!copy.write(&r, kRec)) return false;
            out += kRec;
        }
        return true;
    };
    // The original goes only when its copy is complete and has taken its name.
    return replaceByCopy(path, copyPath, fill, [&] { s.file.close(); });
}

}  // namespace kavlo
