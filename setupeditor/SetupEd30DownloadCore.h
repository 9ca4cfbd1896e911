#pragma once
// The download of setup or users from a CC without its dialog: the request, the collection of the
// blocks the CC answers with (through the block transfer's receive side), and the decoders that
// turn a block into CC, zone and device sections of the setup file or into users of the table.
// Every read of a block is checked against the sub-block's size and the block's length.

#include <QString>
#include <cstdint>
#include <functional>

#include "package/QZ3xRecords.h"
#include "platform/Clock.h"
#include "setupeditor/QZ30BlockTrans.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {
class TQZFE;
class TSetup;
}  // namespace kavlo

namespace kavlo::setupeditor {

class DownloadCore {
public:
    static constexpr std::uint8_t KindSetup = 0x60;
    static constexpr std::uint8_t KindUsers = 0x61;
    static constexpr std::uint8_t CmdRequest = 0x99;
    static constexpr int EventSetup = 19;
    static constexpr int EventUsers = 20;
    // 4.32 s without a block ends the download.
    static constexpr TDateTime Quiet = 0.00005;
    // Log text of a user dropped for want of a free entry.
    static constexpr int TextUserDropped = 1933;

    using Log = std::function<void(const QString&)>;
    using FindAddress = std::function<std::uint16_t(std::uint8_t cc, std::uint8_t dev)>;

    // `blocktrans` null: the program's BlockTrans; `findaddress` empty: no device is found.
    DownloadCore(TQZFE& fe, TSetup& setup, TBlockTrans* blocktrans, FindAddress findaddress, Log log);

    // Start: button 1 setup, 2 users; true when the request went out and the poller is to run.
    bool start(int button, std::uint8_t cc);
    // One poller tick; false when the download has ended (the poller stays off).
    bool poll();

    bool busy = false;
    std::uint8_t selectedcc = 1;
    TDateTime lastblock = 0.0;
    std::int32_t count = 0;
    eventdata lastevent{};

    // --- decoders ---
    void decodeblock(const transblock& b);
    void decodecc(const transblock& b);
    void decodezone(const transblock& b);
    void decodedevice(const transblock& b);
    void decodeusers(const transblock& b);
    void storeuser(const user& u);
    // Sub-block chain from base 4 of the payload.
    static bool checkchain(const transblock& b);
    // Base of the first sub-block with that id and index (256 and above: any), -1 when none.
    static int findsubblock(const transblock& b, std::uint8_t id, int index);
    // Data byte k of the sub-block at `base`, false outside the sub-block.
    static bool databyte(const transblock& b, int base, int k, std::uint8_t& out);
    // CC type codes to setup types, -1 for a code without one.
    static int stationtyp(int code);
    static int divertertyp(int code);

private:
    void log(const QString& text) const {
        if (m_log) m_log(text);
    }
    // The time, then the text (which begins with ": ").
    void logtimed(const QString& text) const;
    bool requestsent(std::uint8_t kind);

    TQZFE& m_fe;
    TSetup& m_setup;
    TBlockTrans* m_blocktrans;
    FindAddress m_findaddress;
    Log m_log;
};

}  // namespace kavlo::setupeditor
