#pragma once
// CAN scan 1: follows the hourly CAN3 files and turns the controller messages into display events.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <QString>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Thread.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;

class CANscan1 : public Thread {
public:
    // Events go to `fe`'s event files; the data folder is fe.getdbdir().
    explicit CANscan1(TQZFE& fe);
    ~CANscan1() override;

    // Decodes the current message; false when its command has no row (it is then never decoded again).
    bool decodemsg();
    // Decodes a message the engine logged from the send queue instead of sending it.
    void decodelocalmsg();

    // The current message and its head position, for decoding a message without running the thread.
    canmsg3x& currentmsg() { return *m_msg; }
    void setmsgpos(std::uint32_t pos) { m_msgpos = pos; }
    bool decodeenabled(std::uint8_t cmd) const { return m_decode[cmd]; }

    // How often the resume was retried because no CAN3 file had a message yet.
    int startretries() const { return m_startRetries.load(std::memory_order_relaxed); }
    // True once the reader is positioned and the loop follows the files.
    bool following() const { return m_following.load(std::memory_order_acquire); }
    // How long the loop sleeps when nothing new was there (100 ms) unless the engine appends a
    // message first; set before the thread starts (tests).
    void setidlesleep(int ms) { m_idlesleep = ms; }
    // The CAN3 files' sizes at the program's start (TQZ3xCAN::followfrom); set before the thread starts.
    void followfrom(TQZ3xCAN::FileSizes sizes) { m_startSizes = std::move(sizes); }

protected:
    void execute() override;
    // Appends one event; the front end's writeevent unless a subclass keeps them elsewhere.
    virtual void storeevent(eventdata& ev);

private:
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    template <class T>
    using Table = std::unique_ptr<T[], FreeDeleter>;
    template <class T>
    static Table<T> zeroedTable(std::size_t n);

    // Positions the reader where decoding starts; false when asked to stop first. `decodeFirst`
    // tells whether the positioned message itself still has to be decoded.
    bool findstart(TQZ3xCAN& can, bool& decodeFirst);
    // Positions the reader on the message of the newest event whose message the CAN3 files still
    // hold; false when there is none.
    bool lastdecoded(TQZ3xCAN& can);
    // After the resume at record n of the event file `path`: how far the files named after the
    // resume point's were decoded, told to the reader.
    void decodedlater(TQZ3xCAN& can, QString path, std::int64_t n);
    // The first good message of the oldest CAN3 file that has one: 0 found, else readcan3's result.
    int oldestmessage(TQZ3xCAN& can);
    struct MsgData;
    void handlemsg();
    void decode155(const canmsg3x& m, const MsgData& x, std::uint8_t zone);
    void event(std::uint16_t address, std::uint8_t type, std::uint32_t value1, std::uint32_t value2);

    TQZFE& m_fe;
    std::unique_ptr<canmsg3x> m_msg;
    std::uint32_t m_msgpos = 0;
    std::uint8_t m_zone = 0;  // sender zone of the current message
    bool m_decode[256];
    std::uint8_t m_laststate[256] = {};
    // Per device address: bits reported by 155/68 and bits seen once (armed).
    Table<std::uint8_t> m_reported;
    Table<std::uint8_t> m_armed;
    // Per device address and parameter number, for 155/0; a device's 256 bytes exist once it
    // reported a parameter (few devices do, so the thread keeps well under the 16 MB of a flat table).
    Table<std::array<std::uint8_t, 256>*> m_params;
    std::vector<std::unique_ptr<std::array<std::uint8_t, 256>>> m_paramBlocks;  // owns the blocks
    std::atomic<int> m_startRetries{0};
    std::atomic<bool> m_following{false};
    int m_idlesleep = 100;
    std::optional<TQZ3xCAN::FileSizes> m_startSizes;
    static constexpr int CaughtUpFactor = 10;
};

}  // namespace kavlo
