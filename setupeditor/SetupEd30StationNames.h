#pragma once
// The run behind the station-name dialog: the name list from the users table, the V5/V6 stations
// of the device list, and the name blocks sent to each station one after the other, one step per
// timer tick. No widgets: the dialog shows the log lines and drives the ticks.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Clock.h"
#include "setupeditor/QZ30BlockTrans.h"

namespace kavlo {
class TQZFE;
class TSetup;
}  // namespace kavlo

namespace kavlo::setupeditor {

class StationNameRun {
public:
    static constexpr int NamesPerBlock = 13;
    static constexpr int EntrySize = 19;
    static constexpr int BlockLength = 4 + NamesPerBlock * EntrySize;  // 251
    static constexpr std::uint32_t LowestVersion = 0x051000;  // exclusive: above V5.10.00
    static constexpr std::uint32_t EndVersion = 0x070000;     // exclusive: below V7
    static constexpr TDateTime StationTimeout = 0.0001;       // 8.64 s
    static constexpr TDateTime PauseTime = 0.000005;          // 0.432 s

    enum class Step { Start, Send, Wait, Pause, Finish };

    struct Name {
        std::uint32_t dest;
        QString name;
    };
    struct Station {
        std::uint16_t address;
        QString name;
    };

    // `log` gets each line as it is to appear.
    StationNameRun(TQZFE& fe, TSetup& setup, TBlockTrans& transfer, std::function<void(const QString&)> log);

    // Builds both lists and starts a run.
    void start();
    // One step of the run; false once it has finished (the timer stops then).
    bool tick();
    // Ends the run at the next tick.
    void cancel() { m_running = false; }
    bool running() const { return m_running; }

    // The name block `block` for station `station`, and its send.
    transblock makeblock(int station, int block) const;
    bool buildblock(int station, int block);

    void collectnames();
    void collectstations();
    const std::vector<Name>& names() const { return m_names; }
    const std::vector<Station>& stations() const { return m_stations; }
    int blocksperstation() const { return int(m_names.size()) / NamesPerBlock + 1; }
    Step step() const { return m_step; }

private:
    void logline(const QString& text) { m_log(text); }
    void logstamped(const QString& text);

    TQZFE& m_fe;
    TSetup& m_setup;
    TBlockTrans& m_transfer;
    std::function<void(const QString&)> m_log;
    std::vector<Name> m_names;
    std::vector<Station> m_stations;
    bool m_running = false;
    Step m_step = Step::Start;
    Step m_return = Step::Send;
    int m_station = 0;
    int m_block = 0;
    int m_inflight = 0;
    TDateTime m_stationtime = 0.0;
    TDateTime m_pausetime = 0.0;
};

}  // namespace kavlo::setupeditor
