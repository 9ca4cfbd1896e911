/*
 * Builds one settings record from two ini files that go through the same store one after the
 * other. Everything needed from the first file is therefore read before the second is loaded. The
 * zone table comes from the first file if a zone is active there, otherwise from the second when
 * that loads, and is then evened out so that zones sharing a Com share a CC. The finished record
 * replaces the current and the saved copy together.
 */
#include "stationpanel/QZ20Settings.h"

#include "platform/Environment.h"
#include "platform/Files.h"

namespace kavlo::panel {

TSettings* Settings = nullptr;

namespace {

const QString sProgram = QStringLiteral("Program");
const QString sOthers = QStringLiteral("Others");
const QString sComm = QStringLiteral("Communication");
const QLatin1String kNone("none");

QString zonesection(int n) {
    return QLatin1String("Zone") + QString::number(n);
}

// Entry 0 is left untouched. Values are cut to their low byte, so a Com of 256 is stored as 0 and
// the zone counts as unused.
void readzonetable(TFormIni& ini, std::array<zonesetting, 256>& zones) {
    for (int n = 1; n <= 255; ++n) {
        const QString s = zonesection(n);
        zones[size_t(n)].Com = std::uint8_t(ini.readinteger(s, QStringLiteral("Com"), 0));
        zones[size_t(n)].CC = std::uint8_t(ini.readinteger(s, QStringLiteral("CC"), 0));
    }
}

}  // namespace

// Only a reference is kept, so the ini store must outlive this object.
TSettings::TSettings(TFormIni& ini) : m_ini(ini) {}

// Zone 255 counts here, although applyzonerule leaves it out.
bool TSettings::anyzoneactive(const std::array<zonesetting, 256>& zones) {
    for (int n = 1; n <= 255; ++n)
        if (zones[size_t(n)].Com != 0) return true;
    return false;
}

// Example: zone 3 has Com 1 and CC 5, zone 9 has Com 1 and CC 0. Zone 9 is the highest, its CC of
// 0 is replaced by its Com, and both zones end with CC 1. The table is changed even when the
// result is false.
bool TSettings::applyzonerule(std::array<zonesetting, 256>& zones) {
    // Highest zone of each Com first, then every zone of that Com takes its CC.
    std::array<std::uint8_t, 256> cc{};
    std::array<bool, 256> seen{};
    // Counting down makes the first zone met for a Com its highest one; seen then shuts out the
    // lower ones.
    for (int n = 254; n >= 1; --n) {
        const zonesetting& z = zones[size_t(n)];
        if (z.Com == 0 || seen[z.Com]) continue;
        seen[z.Com] = true;
        cc[z.Com] = z.CC != 0 ? z.CC : z.Com;
    }
    for (int n = 1; n <= 254; ++n)
        if (zones[size_t(n)].Com != 0) zones[size_t(n)].CC = cc[zones[size_t(n)].Com];
    // 0 can mark a CC without an owner because zones with Com 0 are skipped. If Com 1 has CC 4 and
    // Com 4 falls back to its own number, both claim CC 4 and the result is false.
    std::array<std::uint8_t, 256> comOfCC{};
    for (int n = 1; n <= 254; ++n) {
        const zonesetting& z = zones[size_t(n)];
        if (z.Com == 0) continue;
        if (comOfCC[z.CC] != 0 && comOfCC[z.CC] != z.Com) return false;
        comOfCC[z.CC] = z.Com;
    }
    return true;
}

// The record is built in a local and stored only at the end. The returned reference is to the
// member, so its contents change with the next call.
const settings20& TSettings::readsettings() {
    QZBasic1.setdbdir(QString());
    settings20 s;
    const qzdirectorys d = QZBasic1.getqzdir();
    s.dirs.homedir = d.homedir;
    s.dirs.inidir = d.inidir;
    s.dirs.datadir = kNone;

    // Without a local folder there is no QZ2X.ini to read: a bare name would be the current folder's.
    if (!s.dirs.inidir.isEmpty()) m_ini.loadfile(s.dirs.inidir + QLatin1String("QZ2X.ini"));
    else m_ini.loadfile(QString());

    s.Remote = m_ini.readbool(sProgram, QStringLiteral("Remote"), false);
    s.Language = std::uint8_t(m_ini.readinteger(sProgram, QStringLiteral("Language"), 255));
    s.Headline = m_ini.readstring(sProgram, QStringLiteral("Headline"), QString());
    s.Release = m_ini.readstring(sProgram, QStringLiteral("Release"), QStringLiteral("2.0.0.0"));
    for (int i = 0; i < 3; ++i)
        s.Autostart[size_t(i)] = m_ini.readbool(sProgram, QLatin1String("Autostart") + QString::number(i), false);
    // Both "0" and "none" mean no data folder. Another value counts only if it is an absolute path
    // to an existing folder; otherwise datadir stays "none" and the second file is skipped.
    const QString folder = m_ini.readstring(QStringLiteral("Directorys"), QStringLiteral("Datafolder"), kNone);
    if (folder != QLatin1String("0") && folder != kNone && files::folderExists(folder) && folder.startsWith(u'/'))
        s.dirs.datadir = withTrailingSlash(folder);
    readzonetable(m_ini, s.zones);
    // Taken before the second file can fill the zones, since it also decides below whether that
    // file's zone table is used.
    const bool active = anyzoneactive(s.zones);
    // Without an active zone in the first file these fields keep their defaults, even if the
    // second file brings active zones later.
    if (active) {
        s.setclock = m_ini.readbool(sOthers, QStringLiteral("setclock"), false);
        s.setTAN = m_ini.readbool(sOthers, QStringLiteral("setTAN"), false);
        for (int n = 0; n <= 255; ++n)
            s.qz13zone[size_t(n)] = std::uint8_t(m_ini.readinteger(sOthers, QLatin1String("qz13zone") + QString::number(n), 0));
        s.errormail = std::uint8_t(m_ini.readinteger(sComm, QStringLiteral("errormail"), 0));
        s.errorpager = std::uint8_t(m_ini.readinteger(sComm, QStringLiteral("errorpager"), 0));
        const auto text = [&](const char* key) { return m_ini.readstring(sComm, QLatin1String(key), QString()); };
        s.smtpserver = text("smtpserver");
        s.smtpuser = text("smtpuser");
        s.smtpsendemail = text("smtpsendemail");
        s.smtpsendname = text("smtpsendname");
        s.errormailadr = text("errormailadr");
        s.errormailtxt = text("errormailtxt");
        s.pagernr = text("pagernr");
        s.pagermsg = text("pagermsg");
        s.smtpport = m_ini.readinteger(sComm, QStringLiteral("smtpport"), 25);
        s.smtppwd = text("smtppwd");
    }
    s.swcancel = m_ini.readbool(sOthers, QStringLiteral("swcancel"), false);
    s.dovancount = m_ini.readbool(sOthers, QStringLiteral("dovancount"), false);
    s.transparent = m_ini.readbool(sOthers, QStringLiteral("transparent"), true);
    s.exists = m_ini.readbool(QStringLiteral("exists"), QStringLiteral("exists"), false);
    // Section and key carry the same name: module 12 is key modul12 in section [modul12].
    for (int n = 0; n <= 255; ++n) {
        const QString m = QLatin1String("modul") + QString::number(n);
        s.modul[size_t(n)] = m_ini.readbool(m, m, false);
    }

    if (s.dirs.datadir != kNone && m_ini.loadfile(s.dirs.datadir + QLatin1String("QZ2XSystemSetup.qzw"))) {
        // The headline already read is the default, so a system setup file without one does not
        // blank it.
        s.Headline = m_ini.readstring(sProgram, QStringLiteral("Headline"), s.Headline);
        s.password0 = m_ini.readstring(sProgram, QStringLiteral("password0"), QString());
        s.password1 = m_ini.readstring(sProgram, QStringLiteral("password1"), QString());
        s.trtimeerror = m_ini.readinteger(sOthers, QStringLiteral("trtimeerror"), 15);
        if (!active) readzonetable(m_ini, s.zones);
    }
    applyzonerule(s.zones);
    m_settings = s;
    m_saved = s;
    return m_settings;
}

}  // namespace kavlo::panel
