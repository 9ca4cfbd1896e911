/*
 * Rewrites text flags in two ini-format files as 1/0 and copies the second file under a new name.
 * migrateini converts QZ2X.ini, looks for a configured zone, saves, and then passes the data
 * folder to migratesetup, which treats the device and user sections alike and makes the copy last.
 * An existing copy therefore marks that part as done. Flags change in memory until save() is
 * called, and each outcome stays in m_iniresult or m_setupresult for the caller.
 */
#include "controlcentre/QZ30Migration.h"

#include <QDebug>

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

namespace kavlo {

// Set by Kavlo3xProgram, which owns the object and clears this pointer before destroying it.
TQZMigration* QZMigration = nullptr;

const QString TQZMigration::kCopyFailed = QStringLiteral("Copying QZ2XSystemSetup to QZ3XSystemSetup failed");
const QString TQZMigration::kLogName = QStringLiteral("Kavlo3x-Log");

namespace {

const QString kIniName = QStringLiteral("QZ2X.ini");
const QString kSourceName = QStringLiteral("QZ2XSystemSetup.qzw");
const QString kTargetName = QStringLiteral("QZ3XSystemSetup.qzw");
// Default for a missing Datafolder key; migratesetup takes it as no folder and does nothing.
const QString kNone = QStringLiteral("none");
const QString kEnd = QStringLiteral("End");

const QString sProgram = QStringLiteral("Program");
const QString sOthers = QStringLiteral("Others");
const QString sExists = QStringLiteral("exists");
const QString sDirectorys = QStringLiteral("Directorys");
const QString sDeviceIndex = QStringLiteral("DeviceIndex");

// Zone sections "Zone1" to "Zone255" of the older settings.
constexpr int kMaxZone = 255;

// A missing key reads "0", so every converted key exists afterwards.
bool convertflag(IniFile& ini, const QString& section, const QString& key) {
    const bool v = TQZMigration::strflag(ini.readString(section, key, QStringLiteral("0")));
    ini.writeBool(section, key, v);
    return v;
}

}  // namespace

TQZMigration::TQZMigration() = default;
TQZMigration::~TQZMigration() = default;

bool TQZMigration::strflag(const QString& text) {
    if (text.startsWith(u'T') || text.startsWith(u't')) return true;
    int v = 0;
    // Text the parser rejects counts as false, and so do 0 and negatives: "2" gives true, "-1"
    // false. Converted flags read back unchanged (1 true, 0 false), so running the conversion
    // again does no harm.
    return IniFile::parseInteger(text, v) && v > 0;
}

bool TQZMigration::lastok() const {
    const auto ok = [](Result r) { return r == Converted || r == NothingToDo; };
    return ok(m_iniresult) && ok(m_setupresult);
}

void TQZMigration::migrateini() {
    m_iniresult = NothingToDo;
    // Reset here too, because migratesetup may not run and an earlier call's result would
    // otherwise remain.
    m_setupresult = NothingToDo;

    // Without an ini folder the bare name would be looked for in the current folder.
    const QString dir = QZ3xBasic1.inidir();
    if (dir.isEmpty()) return;
    const QString path = dir + kIniName;

    IniFile ini;
    switch (ini.load(path)) {
        case IniFile::LoadStatus::Loaded:
            break;
        case IniFile::LoadStatus::Missing:
            // Converting nothing would create a file of zeros the caller then takes as the settings.
            return;
        case IniFile::LoadStatus::Unreadable:
            m_iniresult = ReadFailed;
            log(QStringLiteral("Migration: cannot read ") + path);
            return;
    }

    convertflag(ini, sProgram, QStringLiteral("Remote"));
    for (int i = 0; i <= 2; ++i) convertflag(ini, sProgram, QStringLiteral("Autostart") + QString::number(i));
    for (const char* key : {"setclock", "setTAN", "swcancel", "dovancount", "transparent"})
        convertflag(ini, sOthers, QString::fromLatin1(key));
    convertflag(ini, sExists, QStringLiteral("exists"));

    bool zone = false;
    QString datafolder;
    // The first zone with a non-zero Com is enough, since the folder is a single setting shared by
    // the zones. With Com 0 in Zone1 and 3 in Zone2, the loop stops at 2.
    for (int n = 1; n <= kMaxZone; ++n) {
        if (ini.readInteger(QStringLiteral("Zone") + QString::number(n), QStringLiteral("Com"), 0) == 0)
            continue;
        // The older file holds the folder as UTF-8: hand over the bytes the file had.
        const QString raw = ini.readString(sDirectorys, QStringLiteral("Datafolder"), kNone);
        datafolder = QZ3xBasic1.utf2uni(ini.isUtf8() ? raw.toUtf8() : codepage::fromUnicode(raw));
        zone = true;
        break;
    }

    if (ini.save()) {
        m_iniresult = Converted;
    } else {
        m_iniresult = WriteFailed;
        log(QStringLiteral("Migration: writing ") + path + QStringLiteral(" failed, the file is unchanged"));
    }

    if (zone) migratesetup(datafolder);
}

void TQZMigration::migratesetup(const QString& datafolder) {
    m_setupresult = NothingToDo;
    if (!TQZ3xBasic::hasdatafolder(datafolder)) return;
    const QString source = datafolder + kSourceName;
    const QString target = datafolder + kTargetName;
    if (files::fileExists(target) || !files::fileExists(source)) return;

    IniFile ini;
    const IniFile::LoadStatus status = ini.load(source);
    // The file can vanish between the existence check and the load; the result then stays
    // NothingToDo.
    if (status == IniFile::LoadStatus::Missing) return;
    if (status == IniFile::LoadStatus::Unreadable) {
        m_setupresult = ReadFailed;
        log(QStringLiteral("Migration: cannot read ") + source);
        return;
    }

    // Keys are padded to four digits: 7 gives "Dev0007". The first missing number reads as "End"
    // and closes the list, so entries after a gap are not reached.
    for (int n = 1;; ++n) {
        const QString name = ini.readString(
            sDeviceIndex, QStringLiteral("Dev") + QString::number(n).rightJustified(4, u'0'), kEnd);
        if (name == kEnd) break;
        // The other two flags are converted only for devices whose exist3d is true.
        if (convertflag(ini, name, QStringLiteral("exist3d"))) {
            convertflag(ini, name, QStringLiteral("useBMP"));
            convertflag(ini, name, QStringLiteral("useName"));
        }
    }

    for (int n = 0;; ++n) {
        const QString section = QStringLiteral("user") + QString::number(n);
        // A section counts only if usrnr equals its own number. With user0 and user1 present,
        // user2 reads 65535 instead of 2 and ends the loop.
        if (ini.readInteger(section, QStringLiteral("usrnr"), 65535) != n) break;
        for (const char* key : {"aktiv", "valid", "exists"})
            convertflag(ini, section, QString::fromLatin1(key));
    }

    if (!ini.save()) {
        // A header copied from the unconverted file would keep its text flags for good, since the
        // header's existence stops every later migration: make none.
        m_setupresult = WriteFailed;
        log(QStringLiteral("Migration: writing ") + source +
            QStringLiteral(" failed, the file is unchanged"));
        return;
    }

    // Must follow the save, so that the copy holds the converted flags.
    if (!files::copyFile(source, target, false)) {
        m_setupresult = CopyFailed;
        log(kCopyFailed);
        message(kCopyFailed);
        return;
    }
    m_setupresult = Converted;
}

void TQZMigration::message(const QString& text) {
    if (m_hook)
        m_hook(text);
    else
        qWarning().noquote() << text;
}

void TQZMigration::log(const QString& text) {
    QZ3xBasic1.logfile(kLogName, text);
}

}  // namespace kavlo
