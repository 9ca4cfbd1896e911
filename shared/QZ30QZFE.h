#pragma once
// The data-file front end: every program reaches the shared files of the data folder through it
// (send queue, event files, status and display files, CC screen files, transport history, message
// table, saved filters, old-form message files).
//
// File handles and remembered read positions belong to the thread that uses them: each thread that
// calls in gets state of its own, created on its first call. Program-wide state (the send-queue
// buffer, the CC screen lists, the stopwatch) is shared and locked. init() runs in the main thread
// before any worker starts, shutdown() after they have stopped.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "package/QZ3xBasic.h"
#include "package/QZ3xFahrt.h"
#include "platform/RecordFile.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE {
public:
    TQZFE();
    ~TQZFE();
    TQZFE(const TQZFE&) = delete;
    TQZFE& operator=(const TQZFE&) = delete;

    // Earliest plausible record time, 2007-01-01 01:00.
    static constexpr TDateTime EarliestRecordTime = 39083.0 + 1.0 / 24.0;

    // --- front end and start ---

    // Mode 0 viewer or tool (transport history from the per-machine copy), 1 live, 2 server start
    // (live, plus the checks and repairs of the data files). Only the first call does anything.
    void init(const QString& datafolder, int mode);
    QString getdbdir() const { return m_dbdir; }
    bool live() const { return m_live; }
    bool initialised() const { return m_initialised; }
    // Size of an open file without moving its position; 0 for no handle or a failed query.
    static std::int64_t filesize(const RecordFile& file);
    // Not later than now + 2 days and not earlier than EarliestRecordTime, both inclusive.
    bool timecheck(TDateTime t) const;
    // Closes every handle of every thread.
    void shutdown();

    // Record-size alerts of init() ("QZ-Status Size-Alert!" ...) go here; the form layer shows them.
    void setAlertHandler(std::function<void(const QString&)> handler) { m_alert = std::move(handler); }

    // --- send queue ---
    int writesendcan(const canmsg20& rec, bool flush);
    int findsendcan(int mode, QString& path);

    // --- event files ---
    QString eventdbname(TDateTime t) const;
    static std::uint8_t calceventchecksum(const eventdata& rec);
    int findevent(int mode, QString& path, TDateTime t);
    int openeventdbread(const QString& path, TDateTime t);
    int readevent(eventdata& rec, int mode, const QString& path, TDateTime t, std::int32_t& recno);
    int openeventdbwrite(TDateTime t);
    int writeevent(eventdata& rec);
    std::int64_t eventcount(TDateTime from, TDateTime until);
    int eventfilehealth();
    // Bad records that this thread's forward reads stepped over (see readevent).
    std::int64_t skippedevents();

    // --- status, display-mirror and CC screen files ---
    int createstatusfiles();
    int createprogfile();
    int readstatus(qzstatus& rec);
    int readstatus2(qzstatus2& rec);
    int writestatus(const qzstatus& rec);
    int writestatus2(const qzstatus2& rec);
    int readprog(progdata& rec);
    int writeprog(const progdata& rec);
    void addfccscreentext(int cc, int screen, const QString& text, TDateTime time, int colour);
    void savefccscreens();

    // --- transport history and tool extras ---
    int openfahrtdbread();
    int openfahrtdbedit();
    int readfahrt(transport& rec, int mode, std::int64_t offset = 0);
    int editfahrt(const transport& rec);
    int fahrtfilehealth();
    void closeopenfahrts();
    QString fahrtfilename() const;  // the transport file that live() selects
    std::uint32_t stopwatch(bool start);
    bool msgtableexists();
    void readmsgtable(std::int64_t offset, msgentry& entry);
    void writemsgtable(bool first, const msgentry& entry);
    static msgentry defaultmsgentry();
    int openfilterdbedit(std::int64_t n);
    int openfilterdbread(std::int64_t n);
    int writefilter(std::int64_t n, filterdata& rec);
    int readfilter(std::int64_t n, filterdata& rec);

    // --- old-form hourly message files ---
    QString candbname(TDateTime t) const;
    int opencanfilebyname(const QString& path);
    int opencanfilebytime(TDateTime t);
    void setcanfiletime(const QString& name, TDateTime t);
    int findcan(int mode, QString& path, TDateTime t);
    bool checkcanmsgtime(TDateTime t);
    int readcan(canmsg20& rec, int mode, TDateTime t, std::int64_t position);
    int canfilehealth();

    // --- system setup file ---
#include "shared/QZ30QZFESetupMethods.inc"

    // --- for the front end's own units ---
    struct ThreadState;
    struct ProgramState;
    ThreadState& threadState();
    ProgramState& programState() { return *m_program; }
    TQZ3xBasic& basic() { return m_basic; }
    // The front end's message-file reader, for the main thread; its data folder is getdbdir().
    TQZ3xCAN& QZ3xCAN1() { return *m_can; }
    // The ini folder, fixed by init() (worker threads never fill a cache of their own).
    QString iniFolder() const;
    void alert(const QString& text);

    // Search of the dated files `prefix`* of `folder` in ascending name order: mode 0 first, 1 the
    // one before `remembered`, 2 `exactName`, 3 the one after `remembered`, 4 last; 0 found, 1 none,
    // 4 no such folder. `remembered` becomes the name where the enumeration stopped (the last name
    // enumerated after a failed search, empty when none matched); `path` is folder + remembered, or
    // the folder alone with 4. `allowedModes` is a bit per accepted mode.
    static int findDatedFile(const QString& folder, const QString& prefix, int mode, const QString& exactName,
                             QString& remembered, QString& path, unsigned allowedModes = 0x1F);

private:
    mutable TQZ3xBasic m_basic;  // its folder caches fill on first use
    std::unique_ptr<TQZ3xCAN> m_can;
    QString m_dbdir;
    QString m_inidir;
    bool m_initialised = false;
    bool m_live = false;
    std::function<void(const QString&)> m_alert;
    std::unique_ptr<ProgramState> m_program;

    std::mutex m_threadsMutex;
    std::unordered_map<std::thread::id, std::unique_ptr<ThreadState>> m_threads;
    const std::uint64_t m_instance;
};

// The program's front end (set by each program's main).
extern TQZFE* QZFE;

}  // namespace kavlo
