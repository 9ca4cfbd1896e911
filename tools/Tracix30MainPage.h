#pragma once
// The debugging tool's browser without its window: the page of messages read from the hourly
// CAN3 files, runs of equal messages, the zone and CC filters, the search by time, the trace of
// one transport request and the command line. The main form shows what it builds.

#include <QColor>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "tools/Tracix30MsgEdTable.h"
#include "package/QZ3xBasicTimeText.h"

namespace kavlo::tracix {

inline constexpr int kColumns = 27;
inline constexpr int kRowHeight = 22;
inline constexpr int kZones = 256;
// Timeouts of the search for a row's next message.
inline constexpr TDateTime kSearchTimeout = 0.00015;
// The trace: the request is looked for this far before the given frame, frames this far off end it.
inline constexpr TDateTime kTraceLookBack = 0.000058;
inline constexpr TDateTime kTraceWindow = 0.00058;
inline constexpr std::uint32_t kTraceSearchMs = 500;

QString channelclassname(std::uint8_t cls);

// One grid row as the page shows it. A colour left invalid takes the row colour (background) or
// black (text); `face` marks the cells on the window-face colour.
struct rowview {
    bool empty = true;
    QColor rowcolor = Qt::white;
    std::array<QString, kColumns> text;
    std::array<QColor, kColumns> bg;
    std::array<QColor, kColumns> fg;
    std::array<bool, kColumns> face{};
};

struct anchor {
    std::int64_t pos = 0;
    TDateTime time = 0.0;
};

// What the command line asks for.
struct params {
    enum class Kind { None, Online, Time, Trace };
    Kind kind = Kind::None;
    QString first;          // shown in Edit1
    bool timeok = false;    // "time"/"tranalyse": the date-time read
    QString badtime;        // the text that was no number
    TDateTime time = 0.0;
    int zone = 1;           // "time": the only zone ticked
    std::uint16_t trid = 0;
    std::int64_t position = 0;
};
// `args` without the program name.
params parseparams(const QStringList& args);
// Characters 2 to 4 of the zone text as a zone number; 1 when they are none or above 255.
int zoneoftext(const QString& text);

class BrowserPage {
public:
    BrowserPage();
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    void init(const QString& datafolder);
    void settable(const MsgTable* table) { m_table = table; }

    // ---- what the form hears ----
    std::function<void(const QString&)> message;     // a message box
    std::function<void(const QString&)> status;      // Edit2
    std::function<void(const QString&)> info;        // Edit1
    std::function<void(const QString&)> hint;        // the grid's hint
    std::function<void()> allticked;                 // "All " was ticked
    std::function<void(const canmsg3x&, std::int64_t, const msgentry&)> handover;  // to the frame viewer
    std::function<void()> closeprogram;
    // The clock of the throttle and the search timeouts.
    std::function<TDateTime()> now = [] { return clock::now(); };

    // ---- the page ----
    // Rows the grid gets for a height in pixels, header included; never fewer than three.
    static int rowsfor(int height);
    void setrowcount(int rows);
    int rowcount() const { return m_rowcount; }
    const rowview& row(int r) const { return m_rows[std::size_t(r)]; }
    // False when throttled, or when no message could be read ("No CAN-file found!").
    bool loadpage(std::int64_t position, bool forward, TDateTime time);
    int nextframe(bool forward);
    void showrow(int row, int count);
    // Makes `msg` the current message (its length in bytes and its CC byte), as a read does.
    void setcurrent(const canmsg3x& msg) {
        m_pending = false;
        m_atcurrent = false;
        take(msg);
    }
    bool searchtime();  // false: found (search buffer and searchpos())
    canmsg3x& searchbuffer() { return *m_search; }
    std::int64_t searchpos() const { return m_searchpos; }
    // The newest message into the search buffer; false when there is none.
    bool readnewest();

    const canmsg3x& current() const { return *m_current; }
    std::int64_t currentpos() const { return m_curpos; }
    const anchor& row1() const { return m_row1; }
    const anchor& row2() const { return m_row2; }
    const anchor& beforelast() const { return m_beforelast; }
    const anchor& lastrow() const { return m_lastrow; }

    // ---- throttle ----
    void setrefreshdelay(int ms) { m_refreshdelay = ms; }
    int refreshdelay() const { return m_refreshdelay; }
    void setloadflag() { m_loadflag = true; }
    bool loadflag() const { return m_loadflag; }

    // ---- filters ----
    bool zoneticked(int z) const { return m_zones[std::size_t(z)]; }
    void setzone(int z, bool on) { m_zones[std::size_t(z)] = on; }
    int ccentries() const { return int(m_cc.size()); }
    bool ccticked(int i) const { return i >= 0 && i < ccentries() && m_cc[std::size_t(i)]; }
    void setcc(int i, bool on) {
        if (i >= 0 && i < ccentries()) m_cc[std::size_t(i)] = on;
    }
    // The CC list's entry of a CC number.
    int ccentry(int cc) const { return m_strd ? cc / 10 : cc; }
    bool strd() const { return m_strd; }
    // Rebuilds the CC list, keeping the ticks.
    void setstrd(bool on);
    bool all() const { return m_all; }
    void setall(bool on) { m_all = on; }
    void uncheckzones();
    void uncheckccs();
    bool zonefilter(int zone, int cc) const;
    bool filteractive(bool recompute);

    // ---- hand-over to the frame viewer ----
    int markedrow() const { return m_markedrow; }
    void setmarkedrow(int r) { m_markedrow = r; }
    bool handoveron() const { return m_handover; }
    void sethandover(bool on) { m_handover = on; }

    // ---- trace ----
    bool tracemode() const { return m_trace; }
    void settracemode(std::uint16_t trid) {
        m_trace = true;
        m_trid = trid;
    }
    std::uint16_t tracedtrid() const { return m_trid; }
    TDateTime requesttime() const { return m_reqtime; }
    std::int64_t startpos() const { return m_startpos; }
    bool trid(const canmsg3x& msg) const;
    // False (after "TR-Message not found! -> Close") when the frame cannot be read.
    bool findtrstart(std::int64_t position, TDateTime time);

private:
    // The first message of the first CAN3 file that holds one, or the last of the last.
    bool readedge(canmsg3x& msg, bool first);
    // Whether the newest messages are in the file of a clock's hour (`hour`) rather than the last file.
    bool writerinclockfile(TDateTime& hour);
    void take(const canmsg3x& from);
    void emptyrow(int r);
    msgentry lookup(const canmsg3x& msg) const;

    std::unique_ptr<TQZ3xCAN> m_can;
    std::unique_ptr<canmsg3x> m_current;
    std::unique_ptr<canmsg3x> m_read;
    std::unique_ptr<canmsg3x> m_search;
    const MsgTable* m_table = nullptr;
    std::int64_t m_curpos = 0;
    // The read buffer holds the message after the current one, the reader standing on it: the
    // next row starts from it instead of reading the current message and its successor again
    // (written bytes never change, so both give the same).
    bool m_pending = false;
    // The reader stands on the current message, just read at its position by loadpage: the first
    // row after it reads on from there.
    bool m_atcurrent = false;
    std::int64_t m_searchpos = 0;
    struct watchedfile {
        QString path;
        std::int64_t size = -1;
    };
    watchedfile m_lastfile, m_clockfile;
    bool m_inclockfile = false;
    TDateTime m_clockhour = 0.0;
    anchor m_row1, m_row2, m_beforelast, m_lastrow;
    int m_rowcount = 3;
    std::vector<rowview> m_rows;
    DateTimeTexts m_times;
    int m_refreshdelay = 80;
    bool m_loadflag = true;
    TDateTime m_lastload = 0.0;
    std::array<bool, kZones> m_zones{};
    std::vector<bool> m_cc;
    bool m_strd = true;
    bool m_all = false;
    bool m_filteractive = false;
    int m_markedrow = 0;
    bool m_handover = false;
    bool m_trace = false;
    std::uint16_t m_trid = 0;
    TDateTime m_reqtime = 0.0;
    std::int64_t m_startpos = 0;
};

}  // namespace kavlo::tracix
