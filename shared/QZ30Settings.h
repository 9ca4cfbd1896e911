#pragma once
// The installation's settings: the shared settings file QZ3X.ini in the ini folder and the settings
// header (QZ3XSystemSetup.qzw, else QZ2XSystemSetup.qzw) in the data folder, read into one record of
// current settings and handed out as complete `properties` copies. This is the file side of the
// settings form; the dialog lives in the form layer and works on current() and saved().
//
// Installation passwords are kept as salted hashes ("$argon2id$..."); a header written by older
// versions holds them as plain text in hex form, which is still accepted. Every check of an entered
// password goes through checkpassword(). The SMTP password is kept in plain in memory and stored in
// its scrambled form (codepw); it is never logged, and QZ3X.ini is kept owner read/write only.
//
// Main thread only. Messages that the original showed in a message box are handed to the message
// hook (the form layer shows them); without a hook they go to the Qt warning log.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "package/QZ3xBasic.h"

namespace kavlo {

class IniFile;

// One controller entry. The record is a plain in-memory record (no byte layout of its own).
struct comsettings {
    bool active = false;  // address differs from "none"
    bool debug = false;
    QString adresse;
    std::uint16_t port = 0;
    std::int32_t protokoll = 0;

    bool operator==(const comsettings&) const = default;
};

struct qzdirectorys {
    QString homedir;  // program folder
    QString inidir;   // ini folder
    QString datadir;  // data folder, ending with "/", or "none"

    bool operator==(const qzdirectorys&) const = default;
};

inline constexpr int kMaxMixers = 32;
inline constexpr int kControllers = 256;  // entries 1 to 254 are used
inline constexpr int kModules = 256;

// Complete copy of all settings, owned by the caller. Field order as the settings record has it.
struct properties {
    std::uint8_t qznr = 0;  // own station number
    std::array<comsettings, kControllers> cc{};
    std::uint8_t language = 0;
    QString headline;
    qzdirectorys dirs;
    QString release;
    // 0 and 1 from the header, 2 the third password (header key password2). Each holds the stored
    // form: a hash, the plain text of an older header, or empty (not configured).
    std::array<QString, 3> password;
    QString smtpserver;
    QString smtpuser;
    QString smtppwd;  // plain
    QString smtpsendemail;
    QString smtpsendname;
    QString errormailadr;
    QString errormailtxt;
    QString pagernr;
    QString pagermsg;
    std::array<bool, 3> autostart{};
    bool server = false;
    std::uint16_t changeflags = 0;  // 4 controllers, 2 role or data folder, 1 other; set by a save
    bool exists = false;            // saved once
    bool remote = false;
    bool setclock = false;
    bool setTAN = false;
    bool transparent = false;
    std::uint8_t qz13 = 0;
    std::uint8_t errormail = 0;
    std::uint8_t errorpager = 0;
    std::int32_t smtpport = 25;  // the key's default, also for a viewer that never reads it
    bool swcancel = false;
    bool dovancount = false;
    std::int32_t trtimeerror = 0;  // minutes
    std::array<bool, kModules> modul{};
    QString outdatenbank;
    QString indatenbank;
    std::array<QString, kMaxMixers> mischer;
    std::int32_t mischeranz = 0;  // 0 to kMaxMixers
    std::array<std::uint8_t, kMaxMixers> mischerdev{};
    std::int32_t messeoffset = 0;

    bool operator==(const properties&) const = default;
};

class TSettings {
public:
    using MessageHook = std::function<void(const QString& text)>;

    // The messages of the file side, as they are shown.
    // UTF-16 units of the SMTP password that the settings file holds; its field takes no more.
    static constexpr int kSmtpPasswordUnits = 32;
    static const QString kReadFailed;         // "Kavlo INI-File - Read failed!"
    static const QString kWriteFailed;        // "Kavlo INI-File - Write failed!"
    static const QString kHeaderWriteFailed;  // "QZ3XSystemSetup - Write failed!"
    static const QString kMainCaption;        // "RI3rOvavuDov", the main program's launcher bar

    // A fresh object is a fresh process: everything empty, false or 0.
    TSettings();
    ~TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    // The process-wide settings every program and form of a process uses.
    static TSettings& instance();

    // Fills the program and ini folder on the first call only.
    void initdirs();
    // readsettings, then saved copy := current settings, then `out` := current settings.
    properties& getproperties(properties& out);
    // Reads QZ3X.ini and the header into the current settings. False when a message was given.
    bool readsettings();
    // Writes the current settings into QZ3X.ini and, in server role, the header. False when a
    // message was given. In server role after a read in viewer role (a viewer that has just got a
    // controller), the server-only keys and the header's passwords and time limit are first taken
    // from the files, since this process never read them. A first or third password that is not a
    // hash yet is stored as one.
    bool writesettings();
    // encode: plain to the 131-character scrambled form; else scrambled form to plain (wrong length:
    // empty).
    static QString codepw(const QString& text, bool encode);
    // Whether the main program may start with these settings.
    bool settingsok() const;
    // Whether the main program's launcher bar exists (in any process).
    static bool mainrunning();
    static bool windowexists(const QString& caption);

    // --- passwords ---
    // The stored form of a new password: a salted hash; empty for an empty password and when
    // hashing fails (so check the result when `plain` is not empty).
    static QString passwordhash(const QString& plain);
    static bool ispasswordhash(const QString& stored);
    // The one check of an entered password against a stored one (hash or older plain form). An
    // empty stored password is not configured and matches nothing; an empty entry never matches.
    static bool checkpassword(const QString& stored, const QString& entered);
    // Whether the entry matches one of the configured passwords of `p`.
    static bool checkpasswords(const properties& p, const QString& entered);

    // --- state for the dialog ---
    properties& current() { return m_current; }
    const properties& current() const { return m_current; }
    const properties& saved() const { return m_saved; }
    // saved copy := current settings
    void updatesaved() { m_saved = m_current; }
    // Set by the dialog's save and cancel, cleared by every read that gets its ini object.
    bool dialogclosed() const { return m_dialogclosed; }
    void setdialogclosed(bool v) { m_dialogclosed = v; }
    bool firstactivation() const { return m_firstactivation; }
    void setfirstactivation(bool v) { m_firstactivation = v; }
    bool dirsinitialised() const { return m_dirsinitialised; }

    // Where messages go; an empty hook restores the default.
    void setmessagehook(MessageHook hook) { m_hook = std::move(hook); }
    // The last message given (kept for callers that show it later); empty when none.
    const QString& lastmessage() const { return m_lastmessage; }

    // Paths of the files (empty when the folder is not known).
    QString settingsfile() const;
    QString headerfile() const;  // the one the reader uses: QZ3X..., else QZ2X...

    // The data folder rule of the reader: "0", empty, relative texts and texts that name no existing
    // folder (nothing, or a file) give "none"; an existing folder gets its closing "/".
    static QString checkdatafolder(const QString& text);
    // The data folder text as the last read found it in QZ3X.ini, before that rule ("none" when the
    // key is missing): what a message about an unusable data folder names.
    const QString& configureddatafolder() const { return m_configureddatafolder; }

    TQZ3xBasic QZ3xBasic1;

private:
    void message(const QString& text);
    void readserverkeys(const IniFile& ini);
    void readheaderkeys(const IniFile& ini, bool withHeadline);

    properties m_current;
    properties m_saved;
    bool m_dirsinitialised = false;
    bool m_dialogclosed = false;
    bool m_firstactivation = true;
    // True while the server-only fields of the current settings did not come from the files: the
    // last read ran in viewer role and skipped them. A write in server role reads them first.
    bool m_serverkeysstale = false;
    MessageHook m_hook;
    QString m_lastmessage;
    QString m_configureddatafolder;
};

}  // namespace kavlo
