#pragma once
// The panel's data-file layer: the send-queue writer and the status reader are the 3.x front end's
// (same files, same rules); the system setup readers are the 2.x ones, through the panel's ini
// store, filling the 2.x user and device records. The housekeeping of a server start (mode 2) is
// the 3.x front end's code on the same files.

#include <QString>
#include <cstdint>
#include <functional>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "package/QZ3xRecords.h"
#include "shared/QZ30QZFE.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20QZBasicObj.h"
#include "stationpanel/QZ20QZCANobj.h"
#include "stationpanel/QZ20Records.h"

namespace kavlo::panel {

class TQZFE {
public:
    static const QString Label1;                       // "Es gibt keine QZ20-Daten vor diesem Datum!!!"
    static constexpr TDateTime DateTimePicker1 = kavlo::TQZFE::EarliestRecordTime;  // 2007-01-01 01:00

    explicit TQZFE(TFormIni& ini);
    TQZFE(const TQZFE&) = delete;
    TQZFE& operator=(const TQZFE&) = delete;

    // First call only. Mode 0 the local copy, 1 live, 2 live and the server-start housekeeping.
    void init(const QString& datafolder, int mode);
    bool live() const { return m_live; }
    QString getdbdir() const { return m_dbdir; }
    // The size alerts go here (a correct build never raises them).
    void setAlertHandler(std::function<void(const QString&)> handler);

    // --- send queue and status ---
    // 0 queued or written, 3 the queue file cannot be opened, 5 too long, no queue file, or 128
    // records already waiting.
    int writesendcan(const canmsg20& rec, bool flush) { return m_fe.writesendcan(rec, flush); }
    // As above; once the records went out, the file position after the last one is stored in the
    // record's first field.
    int writesendcan(canmsg20& rec, bool flush);
    int findsendcan(int mode, QString& path) { return m_fe.findsendcan(mode, path); }
    int readstatus(qzstatus& rec) { return m_fe.readstatus(rec); }

    // --- system setup, through the ini store ---
    bool opensetupfile();
    bool readuser(user& u);
    QString readdeviceindex(int n);
    std::uint8_t readdevicetyp(const QString& section);
    void readdevice(const QString& section, qzdevice& dev);

    // --- reached only from a server start; the 3.x code on the same files ---
    int opencanfilebyname(const QString& path) { return m_fe.opencanfilebyname(path); }
    int opencanfilebytime(TDateTime t) { return m_fe.opencanfilebytime(t); }
    void setcanfiletime(const QString& path, TDateTime t) { m_fe.setcanfiletime(path, t); }
    int findcan(int mode, QString& path, TDateTime t) { return m_fe.findcan(mode, path, t); }
    int readcan(canmsg20& rec, int mode, TDateTime t, std::int64_t offset) { return m_fe.readcan(rec, mode, t, offset); }
    bool checkcanmsgtime(TDateTime t) { return m_fe.checkcanmsgtime(t); }
    int canfilehealth() { return m_fe.canfilehealth(); }
    int openeventdbread(const QString& path, TDateTime t) { return m_fe.openeventdbread(path, t); }
    int readevent(eventdata& rec, int mode, const QString& path, TDateTime t, std::int32_t& recno) {
        return m_fe.readevent(rec, mode, path, t, recno);
    }
    int findevent(int mode, QString& path, TDateTime t) { return m_fe.findevent(mode, path, t); }
    int eventfilehealth() { return m_fe.eventfilehealth(); }
    int openfahrtdbread() { return m_fe.openfahrtdbread(); }
    int openfahrtdbedit() { return m_fe.openfahrtdbedit(); }
    int editfahrt(const transport& rec) { return m_fe.editfahrt(rec); }
    int readfahrt(transport& rec, int mode, std::int64_t offset) { return m_fe.readfahrt(rec, mode, offset); }
    int fahrtfilehealth() { return m_fe.fahrtfilehealth(); }
    std::uint32_t searchTANindex(std::uint32_t tan, std::uint32_t offset) { return m_tans.searchTANindex(tan, offset); }
    int createstatusfiles() { return m_fe.createstatusfiles(); }
    int createprogfile() { return m_fe.createprogfile(); }

    TQZBasic QZBasic1;
    TQZCAN QZCAN1;

private:
    TFormIni& m_ini;
    kavlo::TQZFE m_fe;
    TQZ3xFahrt m_tans;  // its TAN index alone
    QString m_dbdir;
    bool m_first = true;
    bool m_live = false;
};

extern TQZFE* QZFE;

}  // namespace kavlo::panel
