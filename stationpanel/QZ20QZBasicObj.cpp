/*
 * Works out the folders the panel runs with, turns an executable's file time into a version text
 * and a device record into a short name. setdbdir has to run first: it fills the three folders
 * getqzdir hands out and points m_status, which answers both status reads, at the data folder.
 */
#include "stationpanel/QZ20QZBasicObj.h"

#include <cmath>

#include "platform/Environment.h"
#include "platform/Files.h"

namespace kavlo::panel {

namespace {

constexpr double kVersionEpoch = 39081.0;  // 2006-12-30

}  // namespace

TQZBasic::TQZBasic() = default;
TQZBasic::~TQZBasic() = default;

bool TQZBasic::setdbdir(const QString& datafolder) {
    bool result = true;
    m_dbdir = datafolder;
    m_status.setdbdir(datafolder);
    m_homedir = programFolder();

    QString base = envValue("PUBLIC").value_or(QString());
    if (base.isEmpty()) base = envValue("ALLUSERSPROFILE").value_or(QString());
    if (base.isEmpty()) {
        // The folder would be "/Kavlo2x/" at the root of the file system.
        m_localdir.clear();
        return false;
    }
    // A failed step from here on only sets the result to false; the path is still built and kept
    // in m_localdir. With PUBLIC as C:/Users/Public it becomes C:/Users/Public/Quorvel/Kavlo2x/.
    QString local = base;
    if (files::folderExists(base)) {
        local = joinPath(base, QStringLiteral("Quorvel"));
        if (!files::makeFolder(local)) result = false;
    } else {
        result = false;
    }
    local = joinPath(local, QStringLiteral("Kavlo2x")) + QLatin1Char('/');
    if (!files::makeFolder(local)) result = false;
    m_localdir = local;
    return result;
}

qzdirectorys TQZBasic::getqzdir() const {
    return qzdirectorys{m_homedir, m_localdir, m_dbdir};
}

QString TQZBasic::getversion() const {
    return versionof(executablePath());
}

QString TQZBasic::versionof(const QString& path) {
    const auto mtime = files::modificationTime(path);
    if (!mtime) return QString();
    const double t = *mtime - kVersionEpoch;
    const double days = std::trunc(t);
    // Whole milliseconds first, so that a time on a slot's boundary is in that slot.
    const int slot = int(std::llround((t - days) * 86400000.0) / 180000);
    return QStringLiteral("V 2.14.1.") + QString::number(qint64(days)) + QLatin1Char('/') + QString::number(slot);
}

QString TQZBasic::meddevstring(const qzdevice& dev) {
    // The high byte of devnr is z, the low byte d: 0x0205 with a cc other than 0 reads "Z2 T5" or
    // "Z2 S5", depending on typ and oben.
    const unsigned z = dev.devnr >> 8;
    const unsigned d = dev.devnr & 0xFF;
    const unsigned c = dev.cc;
    if (d == 255) return QStringLiteral("NC");
    if (c == 0) return z == 0 && d != 0 ? QStringLiteral("Bldg") + QString::number(d) : QStringLiteral("Kavlo");
    if (z == 0 && d == 0) return QStringLiteral("CC") + QString::number(c);
    const QString prefix = z != 0 ? QStringLiteral("Z") + QString::number(z) : QString();
    // 253 and 254 also have the 0x80 bit set, so they must be tested before it; 0x83 gives W3.
    if (d == 253) return prefix + QStringLiteral(" GU  ");
    if (d == 254) return prefix + QStringLiteral(" Root");
    if (d & 0x80) return prefix + QStringLiteral(" W") + QString::number(d & 0x7F);
    const bool tube = dev.typ == 35 || dev.typ == 36 || dev.typ == 37 || (dev.typ == 39 && dev.oben == 0);
    return prefix + (tube ? QStringLiteral(" T") : QStringLiteral(" S")) + QString::number(d);
}

int TQZBasic::readstatus(qzstatus& rec) {
    return m_status.readstatus(rec);
}

int TQZBasic::readstatus2(qzstatus2& rec) {
    return m_status.readstatus2(rec);
}

}  // namespace kavlo::panel
