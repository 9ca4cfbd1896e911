#pragma once
// The performance statistics without their form: the per-zone and per key-pair figures, the
// transport pass over the transport history, the zone state pass over the monthly event files, and
// the cells of the result grid. The form's 10 ms timers drive the passes one tick at a time; a tick
// handles at most `ticksize` records or events.
//
// The pair figures are kept for the pairs that occur (a fixed 1023 x 1023 x 25 array per block would
// take over 200 MB while most pairs never carry a transport); every figure reads as in a full array.

#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;

namespace history {

struct zonecountrec {
    std::int32_t all = 0, internal = 0, outgoing = 0, incoming = 0;
};
struct episoderec {
    std::int32_t count = 0, faulted = 0;
};

// Index z is a zone number 1 .. 255 (zone byte 0 counts as 255); index 0 holds the totals.
struct zonestats {
    std::array<std::uint8_t, 256> present{};
    std::array<zonecountrec, 256> zonecount{};
    std::array<std::int32_t, 256> localcount{};
    // [0] total times, [1] run times, [2] states 5/7/9, [3] states 0/2/6 unfaulted, [4] state 3
    // unfaulted, [5] states 0/2/3/6 faulted.
    std::array<std::array<double, 6>, 256> zonetime{};
    // [0]/[1] internal total/run, [2]/[3] outgoing, [4]/[5] incoming.
    std::array<std::array<double, 6>, 256> dirtime{};
    std::array<std::int32_t, 256> faultcount{};
    // By hour 0 .. 23 of the ending event; [24] the zone's total.
    std::array<std::array<episoderec, 25>, 256> episodes{};
};

struct pairkey {
    std::uint32_t source = 0, destination = 0;
};

// Transports by source key index, destination key index and arrival hour ([24]: all hours); row 0
// and column 0 hold totals in [24] only. Key table entry 0 holds the two key counts.
class pairstats {
public:
    static constexpr int Size = 1024;
    static constexpr int MaxKeys = 1023;
    struct cell {
        std::array<episoderec, 25> count{};
        double wait = 0;  // days
    };

    void clear();
    episoderec paircount(int s, int d, int h) const;
    double pairwait(int s, int d) const;
    cell& at(int s, int d);
    std::array<pairkey, Size> keys{};
    std::size_t pairs() const { return m_count; }

private:
    // Per source index a row of cell numbers (0: none yet), made with the row's first pair; the
    // cells in chunks, so none moves while others are added and no tick pays for a rehash.
    const cell* find(int s, int d) const;
    static constexpr std::size_t ChunkCells = 256;
    std::array<std::unique_ptr<std::array<std::uint32_t, Size>>, Size> m_rows;
    std::vector<std::unique_ptr<std::array<cell, ChunkCells>>> m_chunks;
    std::size_t m_count = 0;
    cell m_spare;  // what an index outside the table writes to; never read back
};

// "hh:mm:ss" with the hours counting on past 24; milliseconds dropped.
QString durationtext(double days);

class PerformanceCalc {
public:
    static constexpr int TickSize = 5002;
    static constexpr std::chrono::milliseconds TickBudget{8};
    static constexpr double Cap = 0.08;  // days

    enum class Mode { Total, Peak };

    // null: the program's QZFE.
    explicit PerformanceCalc(TQZFE* fe = nullptr) : m_fe(fe) { setrange(0, 0, 0, 0); }

    // The range (full date-times) and the peak window (times of day) of the next calculation.
    void setrange(TDateTime start, TDateTime end, TDateTime peakstart, TDateTime peakend);
    void setticksize(int n) { m_ticksize = n < 1 ? 1 : n; }
    TDateTime rangestart() const { return m_start; }
    TDateTime rangeend() const { return m_end; }
    TDateTime peakstart() const { return m_peakstart; }
    TDateTime peakend() const { return m_peakend; }

    // --- transport pass ---
    // Zeroes everything and reads the last record; false when that fails ("Read-Error!").
    bool begintransportpass();
    // One tick; true when the pass has ended. readerror() tells whether it ended on a bad read.
    bool transporttick();
    int keyindex(std::uint32_t key, bool source);

    // --- zone state pass ---
    // false when the first event could not be read ("Read-Error!"); the pass ends with its next tick.
    // A range without any event file is no error: the pass ends at its first tick with no events.
    bool beginzonepass();
    bool zonetick();

    bool readerror() const { return m_readerror; }
    std::int64_t progressmax() const { return m_progressmax; }
    std::int64_t progress() const { return m_progress; }

    // --- figures ---
    zonestats& zones(Mode m) { return m == Mode::Total ? m_total : m_peak; }
    const zonestats& zones(Mode m) const { return m == Mode::Total ? m_total : m_peak; }
    pairstats& pairs(Mode m) { return m == Mode::Total ? m_pairtotal : m_pairpeak; }
    const pairstats& pairs(Mode m) const { return m == Mode::Total ? m_pairtotal : m_pairpeak; }
    std::array<double, 256> bits01time{};
    std::array<double, 256> bit7time{};

    // Rows 1 (totals) and one per present zone of the result grid, 34 cells each. `totaltext` is
    // the totals row's label, `noerror` the text of an error interval without errors.
    std::vector<QStringList> gridrows(Mode m, const QString& totaltext, const QString& noerror) const;
    static constexpr int Columns = 34;

private:
    void counttransport(const transport& last, bool peak);
    // The peak window holds a time of day (-1 .. 1), compared in whole milliseconds.
    bool inpeak(TDateTime timeofday) const;

    TQZFE* m_fe;
    TQZFE& fe() const;
    int m_ticksize = TickSize;
    TDateTime m_start = 0, m_end = 0, m_peakstart = 0, m_peakend = 0;
    double m_peaklo = 0, m_peakhi = 0;  // the times of day inpeak() takes
    zonestats m_total, m_peak;
    pairstats m_pairtotal, m_pairpeak;
    bool m_readerror = false;
    bool m_noevents = false;  // no month of the range has an event file
    std::int64_t m_progressmax = 0, m_progress = 0;

    // transport pass
    std::uint64_t m_next = 0;  // offset of the next record to read
    // The records read last, by offset: a chain's earlier legs usually lie a few records back and
    // need no second read from the file.
    static constexpr std::size_t RecentRecords = 4096;
    std::vector<transport> m_recent = std::vector<transport>(RecentRecords);
    std::vector<std::uint8_t> m_recentvalid = std::vector<std::uint8_t>(RecentRecords);
    int readrecord(transport& rec, std::uint64_t offset);
    std::vector<transport> m_block;  // a tick's bulk read
    std::vector<std::uint8_t> m_blockresults;
    // Key -> index per side, beside the key table.
    std::unordered_map<std::uint32_t, int> m_sourceindex, m_destindex;

    // zone state pass
    struct zonestate {
        TDateTime statestart = 0;
        std::int32_t statecode = 1;
        bool fault = false;
        TDateTime bits01start = 0;
        bool bits01on = false;
        TDateTime bit7start = 0;
        bool bit7on = false;
    };
    // n events one after the other, in the order read.
    void evaluaterun(const eventdata* ev, std::int64_t n);
    std::array<zonestate, 256> m_zone{};  // by zone index
    eventdata m_event{};
    std::vector<eventdata> m_events;  // a tick's bulk read
    int m_eventresult = 1;
    bool m_zonedone = false;
};

}  // namespace history
}  // namespace kavlo
