#pragma once
// The transport search worker: fills one page of transport heads from an anchor position, counts
// each transport's TAN chain and, with the filter on, keeps an index of the offsets of the records
// that pass the filter. The main form sets the parameters, resumes the worker, polls pageready()
// with the request number setsearch() gave and copies the page once the worker has parked.
//
// Parameters and the page change hands under a lock; stop() only raises the abort flag, so the
// user-interface thread never waits for a pass. A pass that fails on the file waits a second
// before the next one (stop() and terminate() cut the wait short).

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "platform/Thread.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;

namespace history {

class THistFilterCore;

class TrSearch : public Thread {
public:
    static constexpr int Slots = 256;
    static constexpr std::uint32_t IndexEntries = 9'999'999;  // entries 1 .. 9,999,999
    static constexpr int BackoffMs = 1000;

    // The message window of a full rebuild: lines 0 to 4 and a caption, and its closing. A worker
    // only hands over texts; the window itself lives in the user-interface thread.
    struct MessageHooks {
        std::function<void(const QStringList& lines, const QString& caption)> show;
        std::function<void()> hide;
    };

    // `fe` is the user-interface thread's front end, which recordcount() reads through (null: the
    // program's QZFE, which may be created after this object).
    TrSearch(THistFilterCore& filter, TQZFE* fe = nullptr);
    ~TrSearch() override;

    void setmessagehooks(MessageHooks hooks) { m_hooks = std::move(hooks); }

    // Remembers the folder and, on the first call, the file; the worker scans it for the TAN index
    // before its first pass.
    void init(const QString& datafolder, bool server);
    // The number of this request: the page made for these parameters carries it.
    std::uint64_t setsearch(std::uint32_t anchor, bool forward, bool extractall, std::uint8_t startslot,
                            std::int32_t selectedtan, std::uint8_t rows);
    // A start-slot pass from a row: its record's own offset finds the row's position again after
    // a rebuild of the filtered index has renumbered the entries.
    void setanchoroffset(std::uint32_t offset);
    static constexpr std::uint32_t NoOffset = 0xFFFFFFFF;
    // Abort the running pass; the worker starts a new one with the parameters then set.
    void stop();
    transport getrecord(int slot) const;
    std::uint32_t slotposition(int slot) const;
    std::uint32_t recordcount();
    std::uint32_t progress() const { return m_progress.load(); }
    bool pageopen() const { return m_pageopen.load(); }
    void requestrefresh() { m_pageopen.store(true); }
    bool isdone() const { return m_done.load(); }
    // The page made for `request` is complete and the worker parked. A pass stopped before the
    // request was set may have run on with the parameters before it: its page carries its own
    // request, and a resume() just given leaves suspended() true until the worker wakes.
    bool pageready(std::uint64_t request) const { return m_done.load() && suspended() && pagerequest() == request; }
    // The same for the parameters set last.
    bool pageready() const;
    // The request the page held was made for; 0 while none is complete.
    std::uint64_t pagerequest() const;
    QString path() const;

    // --- the steps of a pass, public for tests; a pass runs them in the worker ---
    // One whole pass in the calling thread (the file is opened and scanned first when needed).
    enum PassResult { Completed, Aborted, Failed };
    PassResult runpass();
    // Ends the worker without waiting for a long index build: it sees the flag at its next record.
    void finish();
    void buildindex();
    std::uint32_t recordoffset(std::uint32_t pos) const;
    // 2 take, 10 take and final, 1 skip, 4 error.
    int ishead(const transport& rec);
    void countlinked(transport& rec);
    void compactpage();
    // Entries the filtered index may hold (tests lower it).
    void setcapacity(std::uint32_t entries) { m_capacity = entries < 1 ? 1 : entries; }
    std::uint32_t indexentry(std::uint32_t n) const;
    std::uint32_t nextscanoffset() const { return m_nextscan; }
    // Passes that failed and waited before the next.
    int backoffs() const { return m_backoffs.load(); }

protected:
    void execute() override;

private:
    struct Params {
        std::uint32_t anchor = 1;
        bool forward = false;
        bool extractall = false;
        std::uint8_t startslot = 0;
        std::int32_t selectedtan = 0;
        std::uint8_t rows = 1;
        std::uint32_t anchoroffset = NoOffset;
        std::uint64_t request = 0;
    };
    void openfile();
    void backoff();
    // A read at `offset` as the transport component's mode 2 gives it, served from the blocks this
    // pass has read: a page and its chains read the neighbours of what they read last, and one
    // read call per record cost far more than the records themselves. Each pass starts empty, so
    // it sees what was written since the pass before.
    int readat(transport& rec, std::uint32_t offset);
    void dropblocks();
    void putslot(int slot, const transport& rec, std::uint32_t pos);
    void addmatch(std::uint32_t offset);
    // The block reads of the index build and the count, made once.
    void scanbuffers();

    THistFilterCore& m_filter;
    TQZFE* m_fe;
    TQZ3xFahrt m_fahrt;
    MessageHooks m_hooks;

    mutable std::mutex m_mutex;  // parameters, page, path
    std::condition_variable m_wake;
    Params m_params;
    std::array<transport, Slots> m_page{};
    std::array<std::uint32_t, Slots> m_slotpos{};
    std::uint64_t m_pagerequest = 0;
    QString m_datafolder;
    QString m_path;
    bool m_opened = false;

    // The pass's own copies.
    Params m_run;
    filterdata m_snap{};
    std::uint64_t m_snapgen = 0;
    bool m_filteron = false;

    static constexpr std::size_t BlockRecords = 64;
    struct Block {
        std::uint32_t start = 0;
        std::uint32_t bytes = 0;  // whole records read from `start`; 0 empty
        std::array<transport, BlockRecords> recs;
    };
    std::array<Block, 8> m_blocks;
    std::size_t m_nextblock = 0;
    static constexpr std::size_t ScanRecords = 4096;
    std::vector<transport> m_scanblock;     // the index build's reads
    std::vector<std::uint32_t> m_matches;   // offsets of a block's records that passed

    std::vector<std::uint32_t> m_index{0};  // entry 0 never used
    std::uint32_t m_capacity = IndexEntries;
    std::uint32_t m_nextscan = 0;  // file offset after the last record the index build examined
    std::atomic<std::uint32_t> m_count{0};
    std::atomic<std::uint32_t> m_progress{100};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_stoprequest{false};
    std::atomic<bool> m_finishing{false};  // never cleared
    std::atomic<bool> m_pageopen{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_backoffs{0};
};

}  // namespace history
}  // namespace kavlo
