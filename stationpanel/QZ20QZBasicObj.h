#pragma once
// The 2.x base component: the program, local and data folders, the program's version text, device
// names and the per-call readers of the two status files.

#include <QString>

#include "package/QZ3xBasic.h"
#include "package/QZ3xRecords.h"
#include "shared/QZ30Settings.h"
#include "stationpanel/QZ20Records.h"

namespace kavlo::panel {

class TQZBasic {
public:
    TQZBasic();
    virtual ~TQZBasic();
    TQZBasic(const TQZBasic&) = delete;
    TQZBasic& operator=(const TQZBasic&) = delete;

    // Keeps the data folder, works out the program folder and the local folder (Quorvel/Kavlo2x
    // under PUBLIC, else ALLUSERSPROFILE) and makes the local folder. True when it exists. Without
    // any base folder the local folder stays empty, so that nothing lands in the current folder.
    bool setdbdir(const QString& datafolder);
    // Program folder, local folder (in the ini folder's place), data folder, as they stand.
    qzdirectorys getqzdir() const;
    QString localdir() const { return m_localdir; }
    QString getdbdir() const { return m_dbdir; }

    // "V 2.14.1." + days since 2006-12-30 + "/" + three-minute slot of the day, from the
    // modification time of the running executable.
    QString getversion() const;
    // The same text for the executable at `path`; empty when its time cannot be read.
    static QString versionof(const QString& path);

    static QString meddevstring(const qzdevice& dev);

    // The record of the address in rec's first field, the file opened and closed per call:
    // 0 read, 3 cannot open, 5 no such record.
    int readstatus(qzstatus& rec);
    int readstatus2(qzstatus2& rec);

protected:
    QString m_homedir;
    QString m_localdir;
    QString m_dbdir;

private:
    TQZ3xBasic m_status;  // the status readers, on the data folder
};

}  // namespace kavlo::panel
