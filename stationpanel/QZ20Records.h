/*
 * Fixed byte image of one device, filled by the setup readers and looked up through the device
 * table. TSetup clears that table with memset before loading, so the struct must stay plain data
 * without constructors or owning members. Packing and the checks at the end tie the fields to
 * their byte positions, so a new field has to come out of reserved bytes.
 */
#pragma once
// The device record of the 2.x generation: 168 bytes, as the 2.x setup readers fill it. Unlike the
// 3.x record it has no fadr, rectyp and meter fields, and twelve spare bytes at its end.

#include <cstddef>
#include <cstdint>

namespace kavlo::panel {

#pragma pack(push, 1)

struct qzdevice {
    // Zone 3, device 7 gives 3 * 256 + 7 = 775: the high byte is the zone, the low byte the
    // device.
    std::uint16_t devnr;  // zone * 256 + device number
    std::uint8_t cc;
    std::uint8_t typ;
    std::uint8_t cctyp;
    std::uint8_t devbefore;
    std::uint8_t dir;
    std::uint8_t traffic;
    std::uint8_t equiped;
    std::uint8_t oben;
    std::uint8_t homepos;
    // The number in a reserved name is its byte offset; this byte keeps dist at offset 12.
    std::uint8_t reserved11;
    std::uint16_t dist;
    std::uint8_t reserved14[2];
    std::uint8_t sendcmd[3];
    std::uint8_t dial[3];
    std::uint8_t sendrfid;
    std::uint8_t reserved23;
    std::int32_t kurzwahl[10];
    std::int32_t defkurzwahl;
    std::uint16_t RSBdelay[3];
    std::uint8_t brakedev;
    std::uint8_t brakeswitch[3];
    std::uint8_t umlgrund;
    std::uint8_t aks;
    std::uint8_t kv;
    std::uint8_t recrfid;
    std::uint8_t returntime;
    std::uint8_t reserved83;
    std::int32_t umldest;
    std::uint8_t userstate;
    std::uint8_t sendsecmode[3];
    std::uint8_t sendsecakt[3];
    std::uint8_t recsecmode;
    std::uint8_t recsecakt;
    std::uint8_t gruppe;
    std::uint8_t sendfast;
    std::uint8_t recfast;
    std::uint8_t sprio;
    std::uint8_t rprio;
    std::uint8_t wendedev;
    std::uint8_t saugrs;
    std::uint8_t blasrs;
    // Fills bytes 105 to 136; motpar[m][v] lies at 105 + 4 * m + v, so motpar[2][1] is byte 114.
    std::uint8_t motpar[8][4];  // [motor][value]
    std::uint8_t errorstrat;
    std::uint8_t NT;
    std::uint8_t emptydev;
    std::uint8_t ventilation;
    std::uint8_t reserved141;
    std::uint16_t tbhsoll;
    std::uint8_t reserved144[2];
    std::uint8_t neighborzone;
    std::uint8_t neighbordev;
    std::uint8_t slots;
    std::uint8_t reserved149[3];
    std::uint32_t version;
    std::uint8_t reserved156[12];
};

#pragma pack(pop)

// The offset checks below name selected fields only: swapping unlisted one-byte neighbours such as
// aks and kv still compiles, although both move.
static_assert(sizeof(qzdevice) == 168);
static_assert(offsetof(qzdevice, cc) == 2 && offsetof(qzdevice, homepos) == 10);
static_assert(offsetof(qzdevice, dist) == 12 && offsetof(qzdevice, sendcmd) == 16);
static_assert(offsetof(qzdevice, dial) == 19 && offsetof(qzdevice, sendrfid) == 22);
static_assert(offsetof(qzdevice, kurzwahl) == 24 && offsetof(qzdevice, defkurzwahl) == 64);
static_assert(offsetof(qzdevice, RSBdelay) == 68 && offsetof(qzdevice, brakedev) == 74);
static_assert(offsetof(qzdevice, brakeswitch) == 75 && offsetof(qzdevice, umlgrund) == 78);
static_assert(offsetof(qzdevice, returntime) == 82 && offsetof(qzdevice, umldest) == 84);
static_assert(offsetof(qzdevice, userstate) == 88 && offsetof(qzdevice, sendsecmode) == 89);
static_assert(offsetof(qzdevice, sendsecakt) == 92 && offsetof(qzdevice, recsecmode) == 95);
static_assert(offsetof(qzdevice, gruppe) == 97 && offsetof(qzdevice, sendfast) == 98);
static_assert(offsetof(qzdevice, recfast) == 99 && offsetof(qzdevice, sprio) == 100);
static_assert(offsetof(qzdevice, blasrs) == 104 && offsetof(qzdevice, motpar) == 105);
static_assert(offsetof(qzdevice, errorstrat) == 137 && offsetof(qzdevice, ventilation) == 140);
static_assert(offsetof(qzdevice, tbhsoll) == 142 && offsetof(qzdevice, neighborzone) == 146);
static_assert(offsetof(qzdevice, slots) == 148 && offsetof(qzdevice, version) == 152);

}  // namespace kavlo::panel
