#pragma once
// One-time conversion of the older generation's files: the text flags of QZ2X.ini and of the device
// and user sections of QZ2XSystemSetup.qzw become 1/0, and the setup file is copied to
// QZ3XSystemSetup.qzw. Main thread only, before any worker starts.
//
// The calls return nothing; what happened is kept until the next call (iniresult(), setupresult()),
// so the caller can tell a failed write from a finished conversion. Every failure is also logged.

#include <QString>
#include <functional>

#include "package/QZ3xBasic.h"

namespace kavlo {

class TQZMigration {
public:
    enum Result : int {
        Converted = 0,    // converted and written (setup: and copied to the header)
        NothingToDo = 1,  // no file to convert, or the header exists already
        ReadFailed = 2,   // the file exists but could not be read: nothing changed
        WriteFailed = 3,  // the write back failed: the file is as it was
        CopyFailed = 4,   // setup only: converted, but no header was made
    };
    using MessageHook = std::function<void(const QString& text)>;

    static const QString kCopyFailed;  // "Copying QZ2XSystemSetup to QZ3XSystemSetup failed"
    static const QString kLogName;     // "Kavlo3x-Log"

    TQZMigration();
    ~TQZMigration();
    TQZMigration(const TQZMigration&) = delete;
    TQZMigration& operator=(const TQZMigration&) = delete;

    // Converts QZ2X.ini in the ini folder in place; when it configures a zone, also migratesetup
    // with its data folder (even when the ini could not be written: the two files are independent).
    void migrateini();
    // When `datafolder` holds QZ2XSystemSetup.qzw and no QZ3XSystemSetup.qzw: converts the former in
    // place and copies it to the latter. `datafolder` ends with "/"; "none" and texts that are no
    // absolute path name no folder.
    void migratesetup(const QString& datafolder);
    // True for a text starting with "T" or "t" and for an integer above 0.
    static bool strflag(const QString& text);

    // Of the last migrateini (NothingToDo before one).
    Result iniresult() const { return m_iniresult; }
    // Of the last migratesetup, also the one that migrateini made (NothingToDo when none ran).
    Result setupresult() const { return m_setupresult; }
    // Neither file failed in the last calls.
    bool lastok() const;

    // Where the copy-failure message goes (the form layer shows it); empty: the Qt warning log.
    void setmessagehook(MessageHook hook) { m_hook = std::move(hook); }

    TQZ3xBasic QZ3xBasic1;

private:
    void message(const QString& text);
    void log(const QString& text);

    Result m_iniresult = NothingToDo;
    Result m_setupresult = NothingToDo;
    MessageHook m_hook;
};

extern TQZMigration* QZMigration;

}  // namespace kavlo
