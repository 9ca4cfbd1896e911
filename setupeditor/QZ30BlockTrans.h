#pragma once
// Block transfer: one block of up to 255 data bytes to one station, as frames queued in the send
// queue, acknowledged through the messages the main program logs; and the assembly of a block a
// controller sent from the old-form message files. A hidden service of the setup editor, never shown.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"

namespace kavlo {
class TQZFE;
}

namespace kavlo::setupeditor {

#pragma pack(push, 1)
struct transblock {
    std::uint8_t kind;  // 0x60 setup, 0x61 users, 0x80 station names
    std::uint8_t len;   // payload bytes
    std::uint8_t zone;  // zone or CC: high byte of the station's address
    std::uint8_t dev;   // low byte of the station's address
    std::uint8_t payload[256];
    std::uint8_t ok;  // received block: 1 when its sum matched
};
#pragma pack(pop)
static_assert(sizeof(transblock) == 261);
static_assert(offsetof(transblock, payload) == 4 && offsetof(transblock, ok) == 260);

class TBlockTrans : public QObject {
public:
    static constexpr const char* DesignCaption = "QZ20 BlockTrans";
    static constexpr std::uint8_t CmdStart = 0xC8;
    static constexpr std::uint8_t CmdData = 0xCA;
    static constexpr std::uint8_t CmdEnd = 0xCE;
    static constexpr std::uint8_t CmdAck = 0xD0;
    static constexpr std::uint8_t PcDevice = 0xFC;
    static constexpr std::uint8_t AckStart = 0x11;
    static constexpr std::uint8_t AckBlock = 0x21;
    // 4.32 s from the start of a transfer.
    static constexpr TDateTime Deadline = 0.00005;

    enum Status : std::int32_t { None = 0, Accepted = 1, Complete = 2, Running = 3, Failed = 5 };

    // Without a front end it uses the program's QZFE, which is created after it.
    explicit TBlockTrans(TQZFE* fe = nullptr, QObject* parent = nullptr);
    ~TBlockTrans() override;

    // False while a transfer runs; otherwise the block is taken and the first step runs at once.
    bool sendblock(transblock block);
    std::int32_t sendstatus() const { return m_status; }
    void SendPollerTimer();
    // 0 start frame; 2 data frames and end frame; 3 end frame.
    void sendframes(int mode);
    transblock receiveblock(std::uint8_t kind, std::uint16_t address, TDateTime starttime,
                            std::int64_t startoffset, TDateTime endtime, std::int64_t endposition);

    // The reader of the CAN3 files; its folder is set before the first send.
    TQZ3xCAN& QZ3xCAN1() { return *m_can; }
    QTimer* SendPoller;

    std::uint8_t sequence() const { return m_seq; }
    std::uint16_t blocksum() const { return m_sum; }

private:
    enum class State { Idle, WaitStart, WaitBlock, Failed };
    bool isack(const canmsg3x& msg) const;
    // Reads the new messages until none is left or `each` says stop.
    template <typename F>
    void readnew(F each);

    TQZFE& fe() const;

    TQZFE* m_fe;
    std::unique_ptr<TQZ3xCAN> m_can;
    std::unique_ptr<canmsg3x> m_msg;
    transblock m_job{};
    std::uint8_t m_seq = 0;
    std::int32_t m_status = None;
    State m_state = State::Idle;
    TDateTime m_start = 0.0;
    std::uint16_t m_sum = 0;
};

// The program's block transfer (set by its main).
extern TBlockTrans* BlockTrans;

}  // namespace kavlo::setupeditor
