#pragma once
// The panel's worker: pass after pass it reads the local copy of the transport history, keeps the
// current record of every TAN chain that concerns the panel's destinations in a send and an
// arrived list of 1,024 slots each, puts the urgent ones at the newest end and hands both lists to
// the main thread by the ready flag alone. It also carries out the bulk "man. Confirm".

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "platform/RecordFile.h"
#include "platform/Thread.h"
#include "stationpanel/QZ20QZFahrtObj.h"
#include "stationpanel/StationPanel20Options.h"

namespace kavlo::panel {

class QZPanelScan : public kavlo::Thread {
public:
    static constexpr int slots = 1024;
    static constexpr std::uint32_t kRec = TQZFahrt::RecordSize;

    // `localfolder` holds the copy JobHist20_copy.qzw; `options` gives a fresh copy per pass.
    QZPanelScan(QString localfolder, std::function<paneloptions()> options);
    ~QZPanelScan() override;

    // The two message boxes of the bulk confirm: `show` runs in the main thread (the thread of
    // the object this call is made in) and returns when the box is closed; the pass waits for it,
    // but a stop request ends the wait. Without a target the boxes are skipped.
    void setmessagetarget(std::function<void(const QString&)> show);

    // --- main thread ---
    bool ready() const { return m_ready.load(std::memory_order_acquire) != 0; }
    int count(int list) const;
    bool entry(transport& rec, int k, int list) const;
    void release() { m_ready.store(0, std::memory_order_release); }
    // End of a pass: the lists belong to the main thread until release().
    void handover() { m_ready.store(1, std::memory_order_release); }
    void requestconfirm(std::uint16_t mask) { m_confirmmask.store(mask, std::memory_order_release); }
    // The data folder whose live history the bulk confirm writes, set before the thread starts:
    // the folder the panel started with, kept when the options dialog names another one. Without
    // it the first bulk confirm takes the options' folder and keeps that.
    void setdbdir(const QString& datadir) { m_livedir = datadir; }
    std::uint16_t confirmmask() const { return m_confirmmask.load(std::memory_order_acquire); }

    // --- the pass and its parts (thread; tests call them directly) ---
    // Steps 1 to 7 of one pass, without the hand-over.
    void pass();
    int matchdestinations(const transport& rec) const;
    bool isshown(const transport& rec);
    // `position` is where the record was read (the own offset for records made by hand).
    void push(const transport& rec, int m) { push(rec, m, rec.offset); }
    void push(const transport& rec, int m, std::uint32_t position);
    std::uint32_t startoffset(std::uint32_t last) const;
    void reorder();
    void confirmall();
    std::uint32_t nextoffset() const { return m_start; }
    // The options copy a pass works with (taken at its start; tests set it for the parts).
    void setoptions(const paneloptions& v);

protected:
    void execute() override;

private:
    struct List {
        std::array<transport, slots> slot{};
        std::array<std::uint32_t, slots> position{};  // where each slot's record was read
        int head = -1;
        bool wrapped = false;
    };
    // A listed record in file order, before the urgent ones are moved.
    struct Entry {
        std::uint32_t pos;
        transport rec;
    };
    // Watches the copy file: whether anything was written to it since the last look.
    class CopyWatch {
    public:
        enum class Change { None, Written, Replaced };
        ~CopyWatch();
        Change poll(const QString& path);

    private:
        int m_fd = -1;
        int m_wd = -1;
    };

    bool ingroup(const transport& rec, int group, TDateTime now) const;
    bool waitbox(const QString& text);
    bool setliveflag(const transport& e);
    bool readlink(transport& rec, std::uint32_t offset);
    // The lists of a pass: every record from the start offset on (first pass, new destinations,
    // a replaced copy), or only what can have changed since the last pass: the records after the
    // last one read, the listed ones and those whose answer hangs on a record still open.
    void fullpass();
    void changedpass();
    // Reads forward from `pos` to the end of the copy.
    void readforward(std::uint32_t pos);
    // A full list that lost entries takes the next older ones, read backwards down to `floor`.
    void refill(int list, std::uint32_t below, std::uint32_t floor);
    void consider(std::uint32_t pos, const transport& rec);
    void keep(int list, std::uint32_t pos, const transport& rec);
    void publish();
    bool inblock(std::uint32_t offset) const;

    // Field order as the thread keeps them.
    std::unique_ptr<TQZFahrt> m_copy;  // the copy reader
    std::unique_ptr<TQZFahrt> m_link;  // the link reader on the same file
    RecordFile m_live;                 // the live writer, made at the first bulk confirm
    QString m_livedir;                 // its data folder, kept until the program ends
    RecordFile m_copywriter;           // the same flags in the local copy
    paneloptions m_options;
    std::array<List, 2> m_lists;
    std::atomic<std::uint8_t> m_ready{0};
    std::atomic<std::uint16_t> m_confirmmask{0};

    QString m_localfolder;
    std::function<paneloptions()> m_source;
    std::uint32_t m_start = 0;
    std::uint32_t m_lastpos = 0;  // where the last record read lies
    std::uint32_t m_end = 0;      // behind the last whole record read
    std::array<std::deque<Entry>, 2> m_base;
    std::array<bool, 2> m_trimmed{};   // older shown records fell out of the full list
    std::vector<std::uint32_t> m_watch;  // not listed, but their answer may still change
    bool m_built = false;
    bool m_unstable = false;  // the record being judged read an open record or failed a read
    std::vector<std::int32_t> m_builtfor;  // the destinations the lists were built for
    CopyWatch m_copywatch;
    std::uint32_t m_blockpos = 0;  // what m_block holds
    std::int64_t m_blockcount = 0;
    // The destinations sorted for the match (the same answer as walking the list).
    std::array<std::int32_t, paneloptions::maxdestinations> m_sorted{};
    int m_sortedcount = 0;
    std::unique_ptr<transport[]> m_block;  // the records of one read of the pass

    std::function<void(const QString&)> m_show;
    std::unique_ptr<QObject> m_relay;  // lives in the main thread; pending boxes die with it
    std::atomic<bool> m_boxopen{false};
};

}  // namespace kavlo::panel
