/*
 * Loads the program's settings from an ini file and a second header ini in the data folder into
 * one in-memory set, and saves them back. The read fills the set from the ini first, derives from
 * the CC addresses whether this program is a server, and then lets the header supply headline,
 * passwords and trtimeerror. The save goes the same way, ini before header, and the header is
 * written just for a server with a data folder. A flag remembers that the server keys were never
 * read, so a save can fetch them before it writes them. Password hashing and checking with
 * libsodium sit at the end.
 */
#include "shared/QZ30Settings.h"

#include <sodium.h>
#include <sys/stat.h>

#include <QFile>
#include <QtGlobal>
#include <algorithm>

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"

namespace kavlo {

const QString TSettings::kReadFailed = QStringLiteral("Kavlo INI-File - Read failed!");
const QString TSettings::kWriteFailed = QStringLiteral("Kavlo INI-File - Write failed!");
const QString TSettings::kHeaderWriteFailed = QStringLiteral("QZ3XSystemSetup - Write failed!");
// mainrunning() looks for a window with this text, so it has to stay the same as the main window's
// caption.
const QString TSettings::kMainCaption = QStringLiteral("RI3rOvavuDov");

namespace {

const QString kSettingsName = QStringLiteral("QZ3X.ini");
const QString kHeaderName = QStringLiteral("QZ3XSystemSetup.qzw");
const QString kOldHeaderName = QStringLiteral("QZ2XSystemSetup.qzw");
const QString kNone = QStringLiteral("none");

const QString sProgram = QStringLiteral("Program");
const QString sDirectorys = QStringLiteral("Directorys");
const QString sOthers = QStringLiteral("Others");
const QString sCommunication = QStringLiteral("Communication");
// Serves as section name here; the key inside the section is spelled the same.
const QString sExists = QStringLiteral("exists");
const QString sModul0 = QStringLiteral("modul0");
const QString sModul255 = QStringLiteral("modul255");

// Tag in front of the scrambled SMTP password; the reader skips it.
const QString kPwTag = QStringLiteral("KPW");
constexpr int kPwUnits = TSettings::kSmtpPasswordUnits;
// Three characters for the tag, then four hex digits for each UTF-16 unit. codepw() rejects a text
// of any other length when decoding.
constexpr qsizetype kPwLength = 3 + 4 * kPwUnits;

constexpr int kSettingsFileMode = 0600;

QString ccSection(int n) {
    return QStringLiteral("CC") + QString::number(n);
}
QString modulName(int i) {
    return QStringLiteral("modul") + QString::number(i);
}

// Keeps the low eight bits and does not clamp: 256 becomes 0 and -1 becomes 255.
std::uint8_t low8(int v) {
    return static_cast<std::uint8_t>(v);
}

// A "__hex__" text as the file holds it; a plain value is taken as UTF-8 bytes, so hand over the
// bytes the file had.
QString readHex(TQZ3xBasic& basic, const IniFile& ini, const QString& section, const QString& key,
                const QString& def) {
    // The default stands in for a missing key only; a key that is present but empty still goes
    // through hex2uni.
    if (!ini.valueExists(section, key)) return def;
    const QString raw = ini.readString(section, key);
    // The ini text was decoded on loading, so it is encoded again the same way, UTF-8 or code
    // page, to get back the file's bytes.
    return basic.hex2uni(ini.isUtf8() ? raw.toUtf8() : codepage::fromUnicode(raw));
}

void writeHex(TQZ3xBasic& basic, IniFile& ini, const QString& section, const QString& key, const QString& v) {
    ini.writeString(section, key, QString::fromLatin1(basic.uni2hex(v)));
}

// sodium_init returns 0 on the first call, 1 when the library is ready already and -1 on failure.
// The static keeps the first outcome for the rest of the run, a failure too.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Accepts both letter cases, so 'b' and 'B' give 11; -1 marks a character that is no hex digit.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

TSettings::TSettings() = default;
TSettings::~TSettings() = default;

// The one shared object, built on the first call; C++ makes that first construction happen once
// even when threads race for it.
TSettings& TSettings::instance() {
    static TSettings settings;
    return settings;
}

// The text is stored before the hook runs, so it is already the last message while the hook works.
// Without a hook it goes to the Qt log.
void TSettings::message(const QString& text) {
    m_lastmessage = text;
    if (m_hook)
        m_hook(text);
    else
        qWarning("%s", qUtf8Printable(text));
}

// Fills the two folders once; later calls leave them alone. Until inidir is set, settingsfile() is
// empty, so a read yields defaults and a save fails.
void TSettings::initdirs() {
    if (m_dirsinitialised) return;
    m_dirsinitialised = true;
    m_current.dirs.homedir = QZ3xBasic1.homedir();
    m_current.dirs.inidir = QZ3xBasic1.inidir();
}

QString TSettings::settingsfile() const {
    // Never a bare name: it would land in the current folder.
    const QString& dir = m_current.dirs.inidir;
    return dir.isEmpty() ? QString() : dir + kSettingsName;
}

// Prefers the new header name and falls back to the old one without checking that it exists.
// writesettings() writes under the new name, so after the first successful header save the old
// file is no longer picked.
QString TSettings::headerfile() const {
    const QString& dir = m_current.dirs.datadir;
    if (!TQZ3xBasic::hasdatafolder(dir)) return {};
    const QString first = dir + kHeaderName;
    return files::fileExists(first) ? first : dir + kOldHeaderName;
}

// Turns a configured text into a folder that file names can be appended to, or into "none". An
// existing "/data" becomes "/data/"; a folder that does not exist gives "none".
QString TSettings::checkdatafolder(const QString& text) {
    // "0", "none" and empty are relative texts as well.
    if (!TQZ3xBasic::hasdatafolder(text) || !files::folderExists(text)) return kNone;
    // File names are appended directly: a folder without its separator would give "/dataQZ3X...".
    if (!text.endsWith(QLatin1Char('/'))) return text + QLatin1Char('/');
    return text;
}

// The result of the read is not looked at here. When the ini is unreadable, the values held before
// are handed out; when just the header is, the ini values are new and the header's keys keep their
// former values. The copy in m_saved equals what the caller gets.
properties& TSettings::getproperties(properties& out) {
    readsettings();
    m_saved = m_current;
    out = m_current;
    return out;
}

// Overwrites the server values in the current set with those of the given ini. Both readsettings()
// and writesettings() use it, the latter for a program that has just become a server.
void TSettings::readserverkeys(const IniFile& ini) {
    properties& s = m_current;
    s.setclock = ini.readBool(sOthers, QStringLiteral("setclock"), false);
    s.setTAN = ini.readBool(sOthers, QStringLiteral("setTAN"), false);
    s.qz13 = low8(ini.readInteger(sOthers, QStringLiteral("qz13"), 0));
    s.errormail = ini.readInteger(sCommunication, QStringLiteral("errormail"), 0) != 0;
    s.smtpserver = ini.readString(sCommunication, QStringLiteral("smtpserver"));
    s.smtpport = ini.readInteger(sCommunication, QStringLiteral("smtpport"), 25);
    s.smtpuser = ini.readString(sCommunication, QStringLiteral("smtpuser"));
    // The password is held in readable form in memory; codepw() turns it back when writesettings()
    // stores it.
    s.smtppwd = codepw(ini.readString(sCommunication, QStringLiteral("smtppwd")), false);
    s.smtpsendemail = ini.readString(sCommunication, QStringLiteral("smtpsendemail"));
    s.smtpsendname = ini.readString(sCommunication, QStringLiteral("smtpsendname"));
    s.errormailadr = ini.readString(sCommunication, QStringLiteral("errormailadr"));
    s.errormailtxt = ini.readString(sCommunication, QStringLiteral("errormailtxt"));
    s.errorpager = ini.readInteger(sCommunication, QStringLiteral("errorpager"), 0) != 0;
    s.pagernr = ini.readString(sCommunication, QStringLiteral("pagernr"));
    s.pagermsg = ini.readString(sCommunication, QStringLiteral("pagermsg"));
}

// Pass false for withHeadline to keep the current headline, as writesettings() does so that the
// one about to be saved is not replaced.
void TSettings::readheaderkeys(const IniFile& ini, bool withHeadline) {
    properties& s = m_current;
    if (withHeadline) s.headline = readHex(QZ3xBasic1, ini, sProgram, QStringLiteral("Headline"), QString());
    s.password[0] = readHex(QZ3xBasic1, ini, sProgram, QStringLiteral("password0"), QString());
    s.password[1] = readHex(QZ3xBasic1, ini, sProgram, QStringLiteral("password1"), QString());
    s.password[2] = readHex(QZ3xBasic1, ini, sProgram, QStringLiteral("password2"), QString());
    s.trtimeerror = ini.readInteger(sOthers, QStringLiteral("trtimeerror"), 15);
}

// Returns false when a file exists but cannot be read. An unreadable ini leaves the current set
// untouched, because the check comes before the first assignment.
bool TSettings::readsettings() {
    IniFile ini;
    const QString path = settingsfile();
    // With an empty path nothing is loaded, and the empty ini object below delivers the default
    // for each key.
    if (!path.isEmpty() && ini.load(path) == IniFile::LoadStatus::Unreadable) {
        message(kReadFailed);
        return false;
    }
    // A remote program counts as set up only after its dialog was closed, so a new read makes
    // settingsok() false for it again.
    m_dialogclosed = false;
    properties& s = m_current;

    s.remote = ini.readBool(sProgram, QStringLiteral("Remote"), false);
    s.language = low8(ini.readInteger(sProgram, QStringLiteral("Language"), 255));
    // 255 stands for no language chosen, also when the key is missing; the language then comes
    // from TLanguage.
    if (s.language == 255) s.language = TLanguage::getlanguage();
    s.headline = readHex(QZ3xBasic1, ini, sProgram, QStringLiteral("Headline"), QString());
    s.release = ini.readString(sProgram, QStringLiteral("Release"), QStringLiteral("3.0.0.0"));
    for (int i = 0; i < 3; ++i)
        s.autostart[std::size_t(i)] =
            ini.readBool(sProgram, QStringLiteral("Autostart") + QString::number(i), false);

    // The text as configured is kept apart, since checkdatafolder() may reduce it to "none" when
    // the folder is not there at the moment.
    m_configureddatafolder = readHex(QZ3xBasic1, ini, sDirectorys, QStringLiteral("Datafolder"), kNone);
    s.dirs.datadir = checkdatafolder(m_configureddatafolder);

    s.server = false;
    s.qznr = low8(ini.readInteger(sProgram, QStringLiteral("qznr"), 0));
    // Sections run from CC1 to CC254 and use the same index in the array, so entry 0 is not
    // touched here.
    for (int n = 1; n <= 254; ++n) {
        comsettings& c = s.cc[std::size_t(n)];
        const QString sec = ccSection(n);
        c.adresse = ini.readString(sec, QStringLiteral("adresse"), kNone);
        c.port = static_cast<std::uint16_t>(ini.readInteger(sec, QStringLiteral("port"), 6161));
        c.protokoll = ini.readInteger(sec, QStringLiteral("protokoll"), 0);
        // Active is not stored in the file; it follows from the address. One active CC is enough
        // to make this program a server.
        c.active = c.adresse != kNone;
        if (c.active) s.server = true;
        c.debug = ini.readBool(sec, QStringLiteral("debug"), false);
    }

    if (s.server) {
        readserverkeys(ini);
    } else {
        // A viewer must not act on these two, so they are switched off; the other server values
        // keep what they had.
        s.setclock = false;
        s.setTAN = false;
    }
    // Set when the server keys were skipped. writesettings() must then not write its own copies of
    // them without reading the file first.
    m_serverkeysstale = !s.server;

    s.swcancel = ini.readBool(sOthers, QStringLiteral("swcancel"), false);
    s.dovancount = ini.readBool(sOthers, QStringLiteral("dovancount"), false);
    s.transparent = ini.readBool(sOthers, QStringLiteral("transparent"), true);
    s.exists = ini.readBool(sExists, QStringLiteral("exists"), false);
    for (int i = 0; i < kModules; ++i) {
        const QString name = modulName(i);
        // Section and key carry the same name, so module 3 is the key modul3 in section modul3.
        s.modul[std::size_t(i)] = ini.readBool(name, name, false);
    }
    s.messeoffset = ini.readInteger(sModul255, QStringLiteral("messeoffset"), 0);
    s.outdatenbank = ini.readString(sModul0, QStringLiteral("outdatenbank"));
    s.indatenbank = ini.readString(sModul0, QStringLiteral("indatenbank"));
    // The count bounds the mixer arrays.
    s.mischeranz = std::clamp(ini.readInteger(sModul0, QStringLiteral("mischeranz"), 0), 0, kMaxMixers);
    // Entries at and above the count are not reset and may hold older values; mischeranz tells how
    // many are valid.
    for (int i = 0; i < s.mischeranz; ++i) {
        const QString n = QString::number(i);
        s.mischer[std::size_t(i)] = ini.readString(sModul0, QStringLiteral("mischer") + n);
        s.mischerdev[std::size_t(i)] = low8(ini.readInteger(sModul0, QStringLiteral("mischerdev") + n, 255));
    }

    // The header comes after the ini because its headline replaces the one read above.
    if (TQZ3xBasic::hasdatafolder(s.dirs.datadir)) {
        IniFile header;
        if (header.load(headerfile()) == IniFile::LoadStatus::Unreadable) {
            message(kReadFailed);
            // The ini values are already in the current set at this point; only the header's keys
            // are left as they were.
            return false;
        }
        readheaderkeys(header, true);
    }
    return true;
}

// Loads each file before changing it, so keys that are not written here survive. Values may also
// be corrected in the current set on the way: the data folder's separator, server, active, the
// mixer count and hashed passwords.
bool TSettings::writesettings() {
    IniFile ini;
    const QString path = settingsfile();
    // Unlike the read, an empty path is a failure here. An unreadable file is not written over, as
    // its other contents would be lost.
    if (path.isEmpty() || ini.load(path) == IniFile::LoadStatus::Unreadable) {
        message(kWriteFailed);
        return false;
    }
    properties& s = m_current;

    ini.writeBool(sExists, QStringLiteral("exists"), true);
    ini.writeInteger(sProgram, QStringLiteral("Language"), s.language);
    writeHex(QZ3xBasic1, ini, sProgram, QStringLiteral("Headline"), s.headline);
    ini.writeString(sProgram, QStringLiteral("Release"), s.release);
    for (int i = 0; i < 3; ++i)
        ini.writeBool(sProgram, QStringLiteral("Autostart") + QString::number(i),
                      s.autostart[std::size_t(i)]);
    // A typed folder without its separator would make every file name of the data folder wrong.
    if (s.dirs.datadir != kNone && !s.dirs.datadir.endsWith(QLatin1Char('/')) &&
        files::folderExists(s.dirs.datadir))
        s.dirs.datadir += QLatin1Char('/');
    writeHex(QZ3xBasic1, ini, sDirectorys, QStringLiteral("Datafolder"), s.dirs.datadir);
    ini.writeInteger(sProgram, QStringLiteral("qznr"), s.qznr);

    // Worked out again from the addresses, so a CC added or removed since the read decides at once
    // which keys are written below.
    s.server = false;
    for (int n = 1; n <= 254; ++n) {
        comsettings& c = s.cc[std::size_t(n)];
        const QString sec = ccSection(n);
        ini.writeString(sec, QStringLiteral("adresse"), c.adresse);
        ini.writeInteger(sec, QStringLiteral("port"), c.port);
        ini.writeInteger(sec, QStringLiteral("protokoll"), c.protokoll);
        ini.writeBool(sec, QStringLiteral("debug"), c.debug);
        c.active = c.adresse != kNone;
        if (c.active) s.server = true;
    }

    // A viewer that has just become a server never read these keys: take them from the file so
    // that the save does not wipe them.
    const bool stale = m_serverkeysstale;
    // Has to run before the writes that follow, while the ini object still holds the file's own
    // values.
    if (s.server && stale) readserverkeys(ini);

    // For a viewer these keys stay in the file as they are, ready for the day it becomes a server.
    if (s.server) {
        ini.writeBool(sOthers, QStringLiteral("setclock"), s.setclock);
        ini.writeBool(sOthers, QStringLiteral("setTAN"), s.setTAN);
        ini.writeInteger(sCommunication, QStringLiteral("errormail"), s.errormail);
        ini.writeString(sCommunication, QStringLiteral("smtpserver"), s.smtpserver);
        ini.writeInteger(sCommunication, QStringLiteral("smtpport"), s.smtpport);
        ini.writeString(sCommunication, QStringLiteral("smtpuser"), s.smtpuser);
        ini.writeString(sCommunication, QStringLiteral("smtppwd"), codepw(s.smtppwd, true));
        ini.writeString(sCommunication, QStringLiteral("smtpsendemail"), s.smtpsendemail);
        ini.writeString(sCommunication, QStringLiteral("smtpsendname"), s.smtpsendname);
        ini.writeString(sCommunication, QStringLiteral("errormailadr"), s.errormailadr);
        ini.writeString(sCommunication, QStringLiteral("errormailtxt"), s.errormailtxt);
        ini.writeInteger(sCommunication, QStringLiteral("errorpager"), s.errorpager);
        ini.writeString(sCommunication, QStringLiteral("pagernr"), s.pagernr);
        ini.writeString(sCommunication, QStringLiteral("pagermsg"), s.pagermsg);
    }

    ini.writeBool(sOthers, QStringLiteral("swcancel"), s.swcancel);
    ini.writeBool(sOthers, QStringLiteral("dovancount"), s.dovancount);
    ini.writeBool(sOthers, QStringLiteral("transparent"), s.transparent);
    ini.writeBool(sExists, QStringLiteral("exists"), s.exists);
    for (int i = 0; i < kModules; ++i) {
        const QString name = modulName(i);
        ini.writeBool(name, name, s.modul[std::size_t(i)]);
    }
    ini.writeInteger(sModul255, QStringLiteral("messeoffset"), s.messeoffset);
    ini.writeString(sModul0, QStringLiteral("outdatenbank"), s.outdatenbank);
    ini.writeString(sModul0, QStringLiteral("indatenbank"), s.indatenbank);
    // Clamped before the loop, since the value may have been changed after the read and indexes
    // the mixer arrays.
    s.mischeranz = std::clamp(s.mischeranz, 0, kMaxMixers);
    ini.writeInteger(sModul0, QStringLiteral("mischeranz"), s.mischeranz);
    // Entries beyond the count stay in the file; readsettings() ignores them because it stops at
    // mischeranz.
    for (int i = 0; i < s.mischeranz; ++i) {
        const QString n = QString::number(i);
        ini.writeString(sModul0, QStringLiteral("mischer") + n, s.mischer[std::size_t(i)]);
        ini.writeInteger(sModul0, QStringLiteral("mischerdev") + n, s.mischerdev[std::size_t(i)]);
    }

    // The file holds the SMTP password: owner read/write only, also when it exists already.
    ini.setNewFileMode(kSettingsFileMode);
    // The mode set above serves a file that save() creates; an existing one is restricted here,
    // before the password is written.
    if (files::fileExists(path)) ::chmod(QFile::encodeName(path).constData(), kSettingsFileMode);
    // The ini is saved before the header is touched. If the header fails later, the function
    // returns false although the ini already holds the new values.
    if (!ini.save()) {
        message(kWriteFailed);
        return false;
    }

    // No data folder (also an empty text, which would name a file in the current folder): no header.
    if (!TQZ3xBasic::hasdatafolder(s.dirs.datadir) || !s.server) {
        if (s.server) m_serverkeysstale = false;
        return true;
    }
    // The new name is used even when just the old header exists; the old file is left unchanged.
    const QString headerPath = s.dirs.datadir + kHeaderName;
    IniFile header;
    if (header.load(headerPath) == IniFile::LoadStatus::Unreadable) {
        message(kHeaderWriteFailed);
        return false;
    }
    if (stale) {
        // The header keys the dialog does not offer to a viewer come from the header as it is.
        IniFile source;
        // Three sources in order: the header under its new name, then the old header, then an
        // empty ini that gives empty passwords and 15 for trtimeerror. In the second case
        // headerfile() leads to the old name because no new header was loaded.
        if (header.loadStatus() == IniFile::LoadStatus::Loaded) {
            readheaderkeys(header, false);
        } else if (source.load(headerfile()) == IniFile::LoadStatus::Loaded) {
            readheaderkeys(source, false);
        } else {
            readheaderkeys(IniFile(), false);
        }
    }
    // Older headers hold the first password in plain text: store the hash from now on.
    for (std::size_t i : {std::size_t(0), std::size_t(2)}) {
        // Hashing a hash would lock out the password's owner, and an empty entry means no password
        // is set, so both are skipped.
        if (s.password[i].isEmpty() || ispasswordhash(s.password[i])) continue;
        const QString hash = passwordhash(s.password[i]);
        // passwordhash() returns an empty text on failure; the entry then keeps its present form
        // instead of being wiped.
        if (!hash.isEmpty()) s.password[i] = hash;
    }
    writeHex(QZ3xBasic1, header, sProgram, QStringLiteral("Headline"), s.headline);
    writeHex(QZ3xBasic1, header, sProgram, QStringLiteral("password0"), s.password[0]);
    // The key is not created for an empty password, but an existing one is overwritten, so a
    // removed password disappears from the header as well.
    if (!s.password[2].isEmpty() || header.valueExists(sProgram, QStringLiteral("password2")))
        writeHex(QZ3xBasic1, header, sProgram, QStringLiteral("password2"), s.password[2]);
    header.writeInteger(sOthers, QStringLiteral("trtimeerror"), s.trtimeerror);
    if (!header.save()) {
        message(kHeaderWriteFailed);
        return false;
    }
    // Cleared only after the header is saved. After a failure the flag stays, and the next save
    // reads the keys from the files again.
    m_serverkeysstale = false;
    return true;
}

// Converts the SMTP password between plain text and its file form. Each UTF-16 unit is inverted
// and written as four hex digits, last unit first: 'A' is 0041 and becomes FFBE. Decoding returns
// an empty text when the length is wrong.
QString TSettings::codepw(const QString& text, bool encode) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (encode) {
        QString out;
        out.reserve(kPwLength);
        out += kPwTag;
        for (int p = kPwUnits - 1; p >= 0; --p) {
            // Positions past the end of the text count as 0 and are written as FFFF, which gives
            // every password the same length. Units beyond kPwUnits are dropped.
            const unsigned unit = p < text.size() ? text.at(p).unicode() : 0u;
            const unsigned v = ~unit & 0xFFFFu;
            for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(kDigits[(v >> shift) & 0xF]);
        }
        return out;
    }
    if (text.size() != kPwLength) return {};
    char16_t units[kPwUnits];
    for (int k = 0; k < kPwUnits; ++k) {
        unsigned v = 0;
        for (int j = 0; j < 4; ++j) {
            const int d = hexValue(text.at(3 + 4 * k + j).unicode());
            if (d < 0) {
                // A group with a character that is no hex digit counts as 0000 and therefore
                // yields unit FFFF; the other groups are still decoded.
                v = 0;
                break;
            }
            v = v << 4 | unsigned(d);
        }
        // The first group belongs to the last unit, which undoes the order used when encoding.
        units[kPwUnits - 1 - k] = char16_t(~v & 0xFFFFu);
    }
    // The first zero unit ends the password, since the padding decodes to 0; a password filling
    // all units has none, hence the bound on len.
    qsizetype len = 0;
    while (len < kPwUnits && units[len] != 0) ++len;
    return QString(reinterpret_cast<const QChar*>(units), len);
}

// A remote program depends on its dialog having been closed in this run, any other on the exists
// key from the ini.
bool TSettings::settingsok() const {
    return m_current.remote ? m_dialogclosed : m_current.exists;
}

bool TSettings::mainrunning() {
    return WindowPresence::exists(kMainCaption);
}

bool TSettings::windowexists(const QString& caption) {
    return WindowPresence::exists(caption);
}

// --- passwords ---

QString TSettings::passwordhash(const QString& plain) {
    // An empty result means no hash was made, and callers must not store it as a password.
    if (plain.isEmpty() || !sodiumReady()) return {};
    QByteArray bytes = plain.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The result is text that carries algorithm, cost limits and a random salt. Hashing the same
    // password twice gives different strings, so hashes must be compared through checkpassword()
    // and not with each other.
    const int rc = crypto_pwhash_str(out, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                                     crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    // Wipes the UTF-8 copy made here; the caller's string is not affected.
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    return rc == 0 ? QString::fromLatin1(out) : QString();
}

bool TSettings::ispasswordhash(const QString& stored) {
    return stored.startsWith(QLatin1String("$argon2id$")) || stored.startsWith(QLatin1String("$argon2i$"));
}

bool TSettings::checkpassword(const QString& stored, const QString& entered) {
    // An empty stored password matches nothing, not even an empty entry.
    if (stored.isEmpty() || entered.isEmpty()) return false;
    if (ispasswordhash(stored)) {
        // crypto_pwhash_str_verify expects a zero-terminated text that fits in
        // crypto_pwhash_STRBYTES with its terminator, so a longer one is refused beforehand.
        if (!sodiumReady() || stored.size() >= qsizetype(crypto_pwhash_STRBYTES)) return false;
        const QByteArray hash = stored.toLatin1();
        QByteArray bytes = entered.toUtf8();
        const bool ok = crypto_pwhash_str_verify(hash.constData(), bytes.constData(),
                                                 static_cast<unsigned long long>(bytes.size())) == 0;
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
        return ok;
    }
    // Older plain form; compared without an early exit.
    if (stored.size() != entered.size()) return false;
    // sodium_memcmp compares equal lengths in bytes, and a QChar has two: eight characters are 16
    // bytes.
    return sodium_memcmp(stored.constData(), entered.constData(),
                         std::size_t(stored.size()) * sizeof(QChar)) == 0;
}

bool TSettings::checkpasswords(const properties& p, const QString& entered) {
    bool match = false;
    // The call stands left of the || so that each stored password is checked even after a match.
    // Swapped, the loop would skip the remaining checks and its duration would depend on which one
    // matched.
    for (const QString& stored : p.password) match = checkpassword(stored, entered) || match;
    return match;
}

}  // namespace kavlo
