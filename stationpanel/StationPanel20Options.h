#pragma once
// The panel's options: one record, loaded from and saved to Vodor2A.ini of the local folder, handed
// out as copies. The scan thread takes its copy at the start of every pass while the main thread may
// be storing the options dialog's result, so the record is only read and replaced under a lock.

#include <QString>
#include <array>
#include <cstdint>
#include <mutex>

#include "shared/QZ30Settings.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20QZBasicObj.h"

namespace kavlo::panel {

// A device whose alarms the panel announces. address = zone * 256 + device; 0xFFFF ends the list.
struct errordev {
    std::uint16_t address = 0xFFFF;
    std::uint16_t mask = 0;  // low byte: bit 0 and bit 7 are the alarm bits announced
    bool operator==(const errordev&) const = default;
};

struct paneloptions {
    static constexpr int maxdestinations = 512;
    static constexpr int maxdevices = 128;
    static constexpr int maxcolumns = 50;  // per grid

    qzdirectorys directories;  // program folder, local folder, data folder ("none" when unset)
    QString password;          // in clear in memory; the file holds the scrambled form
    QString statname;
    std::uint8_t language = 0;
    std::int32_t timeout = 0;
    std::int32_t autoconfirmtime = 0;         // hours
    std::array<std::int32_t, maxdestinations> destinations{};  // -1 ends the list
    std::array<errordev, maxdevices> localerrordevs{};
    // Element 2c: column c of the "Send" grid; element 2c + 1: column c of the "Arrived" grid.
    std::array<bool, 2 * maxcolumns> showcolumns{};
    bool extconfirm = false;
    bool autoconfirm = false;
    std::uint8_t com = 0;  // serial port number of the sample reader; 0 none
    std::int32_t messeoffset = 0;  // day offset; never read from the file

    bool showcolumn(int grid, int column) const {
        return column >= 0 && column < maxcolumns && showcolumns[std::size_t(2 * column + (grid ? 1 : 0))];
    }
    bool operator==(const paneloptions&) const = default;
};

// The non-visual side of the options form.
class TPanelOptions {
public:
    static const QString kFileName;  // "Vodor2A.ini"

    explicit TPanelOptions(TFormIni& ini);
    virtual ~TPanelOptions();
    TPanelOptions(const TPanelOptions&) = delete;
    TPanelOptions& operator=(const TPanelOptions&) = delete;

    // First call: program and local folder from the base component (data folder "test" as a
    // placeholder). Every call: loadoptions, then the language table set to the options' language.
    void initoptions();
    // A copy of the record; safe from any thread.
    paneloptions getoptions() const;
    // Replaces the record in one step (the dialog's OK).
    void setoptions(const paneloptions& o);

    void loadoptions();
    void saveoptions();

    TQZBasic QZBasic1;

protected:
    TFormIni& m_ini;

private:
    mutable std::mutex m_lock;
    paneloptions m_options;
    bool m_initdone = false;
};

}  // namespace kavlo::panel
