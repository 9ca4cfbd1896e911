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
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "package/QZ3xBasic.h"
#include "package/QZ3xFahrt.h"
#include "platform/Files.h"
#include "platform/RecordFile.h"
#include "shared/QZ30QZFERecords.h"

class QImage;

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
    // `name` in the data folder; empty without one ("none", not yet initialised), so that no file
    // is ever made or opened in the current folder.
    QString datafile(const QString& name) const {
        return TQZ3xBasic::hasdatafolder(m_dbdir) ? m_dbdir + name : QString();
    }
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
    // 0 queued; 5 too many data bytes or no queue file, 3 the queue file cannot be opened. A write
    // out that fails drops what was buffered with it: a refused command is never sent later.
    int writesendcan(const canmsg20& rec, bool flush) { return writesendcan(rec, flush, nullptr); }
    // As above; when the records went out, `endpos` (if given) gets the file position after the last.
    int writesendcan(const canmsg20& rec, bool flush, std::uint32_t* endpos);
    int findsendcan(int mode, QString& path);

    // --- event files ---
    QString eventdbname(TDateTime t) const;
    // The event file of t's own month, whatever the clock says (the writer's file for a time that
    // was now when written).
    static QString owneventdbname(TDateTime t);
    static std::uint8_t calceventchecksum(const eventdata& rec);
    // What a power loss or a zero-filled append leaves: 24 bytes of one value. Its checksum passes,
    // yet no reader takes it for an event.
    static bool isFillEvent(const eventdata& rec);
    // What every reader takes for an event: its checksum passes, it is no fill, its time a record time.
    static bool isevent(const eventdata& rec);
    int findevent(int mode, QString& path, TDateTime t);
    int openeventdbread(const QString& path, TDateTime t);
    int readevent(eventdata& rec, int mode, const QString& path, TDateTime t, std::int32_t& recno);
    // Up to n records as n mode 3 reads give them one after the other, bad records stepped over
    // alike; the read stops early after a record later than `until`. The number read; `result` is
    // what the read that stopped the run answered (0 when none failed), `recno` as mode 3 leaves it.
    std::int64_t readevents(eventdata* recs, std::int64_t n, TDateTime until, int& result, std::int32_t& recno);
    int openeventdbwrite(TDateTime t);
    int writeevent(eventdata& rec);
    std::int64_t eventcount(TDateTime from, TDateTime until);
    int eventfilehealth();
    // Sizes of the event files, by name.
    std::map<QString, std::int64_t> eventsizes() const;
    // For this thread's current sequence (begun by a read of mode 0, 2 or 4): each file named counts
    // as read up to its size given, whatever its first forward read finds; files not named are read
    // from their start when the forward reads come to them.
    void followfrom(const std::map<QString, std::int64_t>& taken);
    // Bad records that this thread's forward reads stepped over (see readevent).
    std::int64_t skippedevents();

    // --- status, display-mirror and CC screen files ---
    int createstatusfiles();
    int createprogfile();
    // What the server start of init could not do, one English line each (the files it could not
    // make or repair), for the program's log; empty when all went well.
    const QStringList& startproblems() const { return m_startproblems; }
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
    // Up to n whole records from `offset` on in one read, each as a mode 2 read at its position
    // gives it while nothing changes meanwhile (results[i] 0 or 7): the number read; 0 where no
    // whole record lies, and -1 on an error (a mode 2 read there then says which).
    std::int64_t readfahrts(transport* recs, std::uint8_t* results, std::int64_t n, std::int64_t offset);
    int editfahrt(const transport& rec);
    int fahrtfilehealth();
    void closeopenfahrts();
    QString fahrtfilename() const;  // the transport file that live() selects
    std::uint32_t stopwatch(bool start);
    bool msgtableexists();
    void readmsgtable(std::int64_t offset, msgentry& entry);
    void writemsgtable(bool first, const msgentry& entry);
    // Replaces the whole table by rename, so that a failed write keeps the old one and a reader
    // never sees half of it; false when it could not be written.
    bool writewholemsgtable(const QByteArray& entries);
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
    // The system setup file QZ2XSystemSetup.qzw of the data folder is held as one in-memory ini object per
    // program: opensetupfile() loads it, the section operations read and change only the object, and
    // updatesetupfile() saves it. Without an object the readers give their defaults and the writers do
    // nothing.

    // A new object loaded from the file (none when the file exists but cannot be read); true when it exists.
    bool opensetupfile();
    // Saves the object by atomic replace; false when there is no object or the save failed.
    bool updatesetupfile();
    // Whether an object exists.
    bool setupfileopen();
    // Whether the object was read from the file: false when none exists or the file was missing
    // (opensetupfile then makes an empty one, for a setup still to be written).
    bool setupfileloaded();
    // After opensetupfile: why the file cannot be used as a setup, as a clear English line, also
    // logged under `logname`; empty when it can, or when it is missing or empty (a new
    // installation's setup). Unusable: it exists but cannot be opened or read (a pipe, a folder, a
    // device), or it is no setup text (not one section, or bytes that are no text).
    QString setupfileproblem(const QString& logname);
    // Tolerant flag: a number >= 1 is true, else "T"/"t" true, "F"/"f"/"0" false, anything else `def`.
    bool readbool(const QString& section, const QString& key, bool def);

    // [DeviceIndex]
    void writeindextyp();
    int readindextyp();
    // Entry n := name, entry n + 1 := "End" (n >= 1).
    void writedeviceindex(const QString& name, int n);
    // The section name of entry n; "End" when the key is missing or n < 1.
    QString readdeviceindex(int n);
    // First n >= 1 whose entry reads "End".
    int deviceindexend();
    // An entry before the first "End" equals `name` exactly (letter case too).
    bool indeviceindex(const QString& name);
    // The listed section names before the first "End", at most `limit` of them, a name listed again
    // (without regard to case) only once. `more` tells that entries after `limit` were left out and
    // `repeats` counts the names dropped as listed again.
    QStringList devicelist(int limit = 1023, bool* more = nullptr, int* repeats = nullptr);

    // node sections
    // "DevCC" cc(2+ digits) "Z" zone(3+) then "S" n (n < 128), "W" n - 128 (128..249) or "D" n (250..255).
    QString devsectionname(std::uint8_t cc, std::uint8_t zone, std::uint8_t n);
    // The section's `typ`, default 0, not cut to 8 bits.
    int readdevicetyp(const QString& section);
    // Writes the device section and returns its name.
    QString writedevice(const qzdevice& dev);
    qzdevice readdevice(const QString& section);
    void writecc(const ccdata& c);
    ccdata readcc(const QString& section);
    void writezone(const qzZone& z);
    qzZone readzone(const QString& section);

    // users
    user defaultuser(std::uint16_t n);
    void writeuser(const user& u);
    // u.usrnr names the section; false (u.valid := 0) when the section holds another or no number.
    bool readuser(user& u);

    // 3D keys, edit-link files, floor pictures
    void writegfx(const QString& section, const gfxdata& g);
    gfxdata readgfx(const QString& section);
    // 0 open; 3 the file was missing and has just been made (empty).
    int opengfxeditwrite(std::uint8_t n);
    // 0 open; 3 cannot open.
    int opengfxeditread(std::uint8_t n);
    // 0 written, 3 not written.
    int writegfxedit(const gfxdata& g, std::uint16_t address, std::uint8_t n, std::uint8_t waypoint);
    // 0 read, 2 end of file (empty or short file), 5 cannot open or read error.
    int readgfxedit(std::uint8_t n, std::uint16_t& address, gfxdata& g, std::uint8_t& waypoint);
    // floorpic<n>.bmp of the data folder.
    bool loadfloorpic(QImage& picture, std::uint8_t n);
    // False when it could not be saved.
    bool savefloorpic(const QImage& picture, std::uint8_t n);

    // --- for the front end's own units ---
    struct ThreadState;
    struct ProgramState;
    ThreadState& threadState();
    // Closes and forgets the calling thread's state; runs by itself when a thread ends.
    void releasethread();
    std::size_t threadstatecount();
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
    // the folder alone with 4. `allowedModes` is a bit per accepted mode. With `listing` (of the
    // pattern `prefix`*), the names are those it keeps while the folder stays as it was.
    static int findDatedFile(const QString& folder, const QString& prefix, int mode, const QString& exactName,
                             QString& remembered, QString& path, unsigned allowedModes = 0x1F,
                             files::FolderListing* listing = nullptr);

private:
    // Replaces `path` by the copy that `fill` writes to `copyPath`; the copy is on disk before it
    // takes the name, so whenever the process dies the file is the old one or the whole new one.
    // `release` lets go of the original's handles once the copy is closed. 0; 5 the copy could not
    // be made (`release` has not run then), filled, synced or renamed (it is deleted).
    static int replaceByCopy(const QString& path, const QString& copyPath,
                             const std::function<bool(RecordFile&)>& fill,
                             const std::function<void()>& release);
    // Settles what an interrupted repair left in `folder`: every `prefix`*`copyEnd` copy goes when its
    // original (the same name ending `originalEnd`) is still there, and takes its name when not.
    // Searches over the folder must never take such a copy for a dated file.
    static void settleRepairCopies(const QString& folder, const QString& prefix, const QString& copyEnd,
                                   const QString& originalEnd);

    mutable TQZ3xBasic m_basic;  // its folder caches fill on first use
    std::unique_ptr<TQZ3xCAN> m_can;
    QString m_dbdir;
    QString m_inidir;
    bool m_initialised = false;
    bool m_live = false;
    QStringList m_startproblems;
    QString m_createfailed;  // the file the last createstatusfiles or createprogfile could not make
    std::function<void(const QString&)> m_alert;
    std::unique_ptr<ProgramState> m_program;

    std::mutex m_threadsMutex;
    std::unordered_map<std::thread::id, std::unique_ptr<ThreadState>> m_threads;
    const std::uint64_t m_instance;
};

// The program's front end (set by each program's main).
extern TQZFE* QZFE;

}  // namespace kavlo
