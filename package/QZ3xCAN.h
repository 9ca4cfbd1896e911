#pragma once
// Controller messages: the in-memory message record, the frame codec with its receive ring, and
// (added with the reader) the hourly message files.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"

namespace kavlo {

#pragma pack(push, 1)

// One controller message, 65,536 bytes; the first `len` bytes are the frame as it travels.
struct canmsg3x {
    std::uint16_t len;    // 26 header bytes plus the data bytes
    std::uint8_t kind;    // 0 on the wire
    std::uint8_t chksum;  // XOR of bytes 4 .. len-1
    std::uint8_t flags;   // bit 7 erroneous, bit 0 long frame
    std::uint8_t aux[3];
    TDateTime rxtime;  // 0 in every frame that is sent
    std::uint8_t chclass;
    std::uint8_t chnum;
    std::uint16_t sender;  // high byte zone or CC, low byte device
    std::uint16_t receiver;
    std::uint8_t cmd;
    std::uint8_t prio;
    std::uint8_t extra[2];
    std::uint8_t data[65509];
    std::uint8_t ccnr;  // link the message came in on; never sent
};

// Frame buffer: a ring when receiving, a plain buffer (frame at buf[0]) when sending.
struct etherdata {
    std::uint8_t buf[131072];
    std::int32_t rdidx;
    std::int32_t wridx;
};

// Head record of an hourly message file: message bytes 0..37 with kind 1, then ccnr.
struct can3short {
    std::uint16_t len;
    std::uint8_t kind;
    std::uint8_t chksum;
    std::uint8_t flags;
    std::uint8_t aux[3];
    TDateTime rxtime;
    std::uint8_t chclass;
    std::uint8_t chnum;
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint8_t cmd;
    std::uint8_t prio;
    std::uint8_t extra[2];
    std::uint8_t data[12];
    std::uint8_t ccnr;
    std::uint8_t spare;  // 0
};

// Continuation record: the next 36 message bytes of the head before it.
struct can3cont {
    std::uint16_t seq;   // 1 for the first continuation of a message
    std::uint8_t kind;   // 0x80
    std::uint8_t spare;  // 0
    std::uint8_t data[36];
};

#pragma pack(pop)

static_assert(sizeof(canmsg3x) == 65536);
static_assert(offsetof(canmsg3x, kind) == 2 && offsetof(canmsg3x, chksum) == 3);
static_assert(offsetof(canmsg3x, flags) == 4 && offsetof(canmsg3x, aux) == 5);
static_assert(offsetof(canmsg3x, rxtime) == 8 && offsetof(canmsg3x, chclass) == 16);
static_assert(offsetof(canmsg3x, chnum) == 17 && offsetof(canmsg3x, sender) == 18);
static_assert(offsetof(canmsg3x, receiver) == 20 && offsetof(canmsg3x, cmd) == 22);
static_assert(offsetof(canmsg3x, prio) == 23 && offsetof(canmsg3x, extra) == 24);
static_assert(offsetof(canmsg3x, data) == 26 && offsetof(canmsg3x, ccnr) == 65535);
static_assert(sizeof(etherdata) == 131072 + 8);
static_assert(offsetof(etherdata, rdidx) == 131072 && offsetof(etherdata, wridx) == 131076);
static_assert(sizeof(can3short) == 40);
static_assert(offsetof(can3short, rxtime) == 8 && offsetof(can3short, sender) == 18);
static_assert(offsetof(can3short, receiver) == 20 && offsetof(can3short, cmd) == 22);
static_assert(offsetof(can3short, data) == 26 && offsetof(can3short, ccnr) == 38);
static_assert(sizeof(can3cont) == 40);
static_assert(offsetof(can3cont, kind) == 2 && offsetof(can3cont, data) == 4);

class TQZ3xCAN : public TQZ3xBasic {
public:
    static constexpr std::int32_t RingSize = 131072;
    static constexpr std::int32_t RingMask = RingSize - 1;
    static constexpr std::uint8_t FlagErroneous = 0x80;

    // Holds the 128 KiB ring: create it on the heap.
    TQZ3xCAN();
    ~TQZ3xCAN() override;

    // --- frame codec ---

    // Appends received bytes to the ring. 0 no whole frame yet, 1 at least one whole frame,
    // 100 the block does not fit (ring unchanged), 101 bad kind byte at the first frame (ring emptied).
    int rawcanin(const std::uint8_t* data, std::size_t n);
    int rawcanin(const QByteArray& bytes);
    // Whole-frame test with `buffered` bytes in the ring: 0, 1 or 101 as for rawcanin.
    int checketherin(std::int32_t buffered);
    // Takes the first whole frame out into `msg`: 0 taken, nothing further; 1 taken, another whole
    // frame buffered; 101 bad kind, 102 bad checksum, 103 length field below 2 (each: message
    // marked, ring emptied); 101 also for a sound, unmarked message when the next frame's kind is
    // bad (ring emptied). Without a whole frame in the ring nothing is taken, msg.len is set to 0
    // and the result is 0.
    int canrecdata(canmsg3x& msg);
    // Builds the frame of `msg` at out.buf[0] (rdidx 0, wridx len); sets msg.chksum to 0.
    void cansenddata(canmsg3x& msg, etherdata& out);
    // Checksum of the frame at the read index of `ring`.
    std::uint8_t calcchecksum(const etherdata& ring);
    // Checksum of `msg`; turns a message shorter than a header into a marked 38-byte one.
    std::uint8_t calccanchecksum(canmsg3x& msg);
    void resetin();
    std::int32_t calcsize() const { return (m_ring.wridx - m_ring.rdidx) & RingMask; }
    std::uint16_t VglMSG(const canmsg3x& a, const canmsg3x& b);
    std::uint16_t shortcompare(const can3short& a, const can3short& b);

    const etherdata& receiveRing() const { return m_ring; }

protected:
    etherdata m_ring{};
    // Receive time of the newest block; every message completed by it carries this time.
    TDateTime m_blockTime = 0.0;

private:
    int wholeFrame(std::int32_t buffered);
};

}  // namespace kavlo
