#pragma once
// The binary records of the shared data files (little-endian, no gaps). Other programs and older
// installations read and write these files, so the layouts never change.

#include <cstddef>
#include <cstdint>

#include "package/QZ3xCAN.h"      // canmsg20: send queue and old-form message files
#include "package/QZ3xRecords.h"  // qzstatus, qzstatus2
#include "platform/Clock.h"

namespace kavlo {

#pragma pack(push, 1)

// One display event of the monthly event files.
struct eventdata {
    std::uint16_t address;  // zone (or CC) * 256 + device
    std::uint8_t type;
    std::uint8_t checksum;  // XOR of bytes 0..2 and 4..15
    std::int32_t value1;
    std::int32_t value2;
    std::uint32_t msgpos;   // head record of the source message in its CAN3 file
    TDateTime time;
};

// Mirror of a zone controller's 4 x 16 display; cell = column * 4 + row.
struct progdata {
    std::uint8_t zone;
    std::uint8_t spare;
    char16_t chars[64];
    std::uint8_t blink[64];
};

// One entry of the debugging tool's message table.
struct msgentry {
    std::uint8_t CMD;
    std::uint8_t dat0, dat1, dat2;
    std::uint8_t Filter0, Filter1, Filter2;
    std::uint8_t Prio;
    std::uint8_t CCFilter;
    std::uint8_t Display;
    char16_t Text[21];
    std::uint32_t BC;
    std::uint32_t FC;
};

// The history viewer's saved filter, QZFilter<n>.qzw.
struct filterdata {
    std::int64_t workstation;
    std::uint8_t reserved8[8];
    TDateTime savetime;
    TDateTime fromtime;
    TDateTime totime;
    std::int32_t searchcount;
    std::uint8_t reserved44[24];
    std::uint32_t origin;
    std::uint32_t dest[3];
    std::uint8_t reserved84[18];
    std::uint16_t gsdev;
    std::uint8_t reserved104[2];
    std::uint16_t gedev;
    std::uint32_t tan;
    std::uint32_t cid;
    std::uint8_t reserved116[4];
    std::uint16_t uid;
    std::uint8_t reserved122[18];
    std::uint8_t prio;
    std::uint8_t reserved141[7];
    std::uint8_t destchoice;
    std::uint8_t timechoice;
    std::uint8_t reserved150[2];
    std::uint8_t lszone;
    std::uint8_t filteron;
    std::uint8_t originon;
    std::uint8_t deston;
    std::uint8_t gsdevon;
    std::uint8_t gedevon;
    std::uint8_t fromon;
    std::uint8_t toon;
    std::uint8_t cidon;
    std::uint8_t uidon;
    std::uint8_t norunning;
    std::uint8_t lszoneon;
    std::uint8_t option164;
    std::uint8_t option165;
    std::uint8_t allmust;
    std::uint8_t tanon;
    std::uint8_t prioon;
    std::uint8_t reserved169[3];
};

#pragma pack(pop)

static_assert(sizeof(eventdata) == 24);
static_assert(offsetof(eventdata, type) == 2 && offsetof(eventdata, checksum) == 3);
static_assert(offsetof(eventdata, value1) == 4 && offsetof(eventdata, value2) == 8);
static_assert(offsetof(eventdata, msgpos) == 12 && offsetof(eventdata, time) == 16);

static_assert(sizeof(progdata) == 194);
static_assert(offsetof(progdata, chars) == 2 && offsetof(progdata, blink) == 130);

static_assert(sizeof(msgentry) == 60);
static_assert(offsetof(msgentry, CCFilter) == 8 && offsetof(msgentry, Display) == 9);
static_assert(offsetof(msgentry, Text) == 10 && offsetof(msgentry, BC) == 52 && offsetof(msgentry, FC) == 56);

static_assert(sizeof(filterdata) == 172);
static_assert(offsetof(filterdata, savetime) == 16 && offsetof(filterdata, fromtime) == 24);
static_assert(offsetof(filterdata, totime) == 32 && offsetof(filterdata, searchcount) == 40);
static_assert(offsetof(filterdata, origin) == 68 && offsetof(filterdata, dest) == 72);
static_assert(offsetof(filterdata, gsdev) == 102 && offsetof(filterdata, gedev) == 106);
static_assert(offsetof(filterdata, tan) == 108 && offsetof(filterdata, cid) == 112);
static_assert(offsetof(filterdata, uid) == 120 && offsetof(filterdata, prio) == 140);
static_assert(offsetof(filterdata, destchoice) == 148 && offsetof(filterdata, timechoice) == 149);
static_assert(offsetof(filterdata, lszone) == 152 && offsetof(filterdata, filteron) == 153);
static_assert(offsetof(filterdata, norunning) == 162 && offsetof(filterdata, allmust) == 166);
static_assert(offsetof(filterdata, tanon) == 167 && offsetof(filterdata, prioon) == 168);

}  // namespace kavlo
