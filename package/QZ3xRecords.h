#pragma once
// Records of the installation's shared files that the package reads as well as the programs
// (little-endian, no gaps; other programs and older installations use the same layouts).

#include <cstddef>
#include <cstdint>

#include <QString>

#include "platform/Clock.h"

namespace kavlo {

#pragma pack(push, 1)

struct qzdrive {
    std::uint8_t pos;
    std::uint8_t state;
    std::uint16_t word;
};

// Live device status, record n of QZ20Status.qzw for device address n.
struct qzstatus {
    std::uint16_t index;  // own address
    std::uint8_t written;
    std::uint8_t status;
    std::uint8_t status2;
    std::uint8_t status3;
    std::uint8_t errorlevel;
    std::uint8_t zonestate;
    qzdrive drive[16];
    std::uint16_t tubeswitch;  // low byte position marks, high byte second byte of command 8
    std::uint16_t zoneflags;   // low byte flags, high byte mode selector
    std::uint32_t devword;
    std::uint8_t spare80[8];
    std::uint32_t carrier[32];
    TDateTime placetime[32];
};

// Second status record, record n of QZ20Status2.qzw.
struct qzstatus2 {
    std::uint16_t index;  // own address
    std::uint8_t spare2[3];
    std::uint8_t lying;
    std::uint8_t air;
    std::uint8_t mark5;
    std::uint8_t mark20;
    std::uint8_t spare9;
    std::uint8_t occupancy[8];
    std::uint8_t highlight;
    std::uint8_t zonebyte19;
    std::uint32_t version;
    std::uint8_t spare24;
    std::uint8_t devinfo[8][24];
    std::uint8_t zonebyte217;
    std::uint8_t spare218[38];
};

// --- system setup file (in-memory records of its sections; gfxdata is also the edit-link layout) ---

// One device section. Field order as in the section; the two unstored fields close the fields,
// then spare bytes keep the record at the size the 3D model copies.
struct qzdevice {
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
    std::uint8_t rectyp;
    std::uint16_t dist;
    std::uint16_t meter;
    std::uint8_t sendcmd[3];
    std::uint8_t dial[3];
    std::uint8_t sendrfid;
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
    std::uint8_t motpar[8][4];  // [motor][value]
    std::uint8_t errorstrat;
    std::uint8_t NT;
    std::uint8_t emptydev;
    std::uint8_t ventilation;
    std::uint16_t tbhsoll;
    std::uint8_t neighborzone;
    std::uint8_t neighbordev;
    std::uint8_t slots;
    std::uint8_t inuse;  // not stored: the setup editor's in-use mark
    std::uint8_t fadr;
    std::uint32_t version;
    std::int32_t entry;  // not stored: the setup editor's own table index
    std::uint8_t spare154[10];
};

// One zone section; spare bytes keep the size the 3D model copies.
struct qzZone {
    std::uint8_t typ;  // always 4
    std::uint8_t cc;
    std::uint8_t zone;
    std::uint8_t segnr;
    std::uint8_t rootdev;
    std::uint8_t blowertyp;
    std::uint8_t blowertyp1;  // 255: no second blower
    std::uint8_t blowerdev;
    std::uint8_t blowerdev1;
    std::uint8_t blowerGU;
    std::uint8_t blowerGU1;
    std::uint8_t blowercap;
    std::uint8_t blowercap1;
    std::uint8_t phasenwd;
    std::uint8_t phasenwd1;
    std::uint8_t speed;
    std::uint8_t speed1;
    std::uint8_t blowerMZ;
    std::uint8_t blowerMZ1;
    std::uint8_t blowermotnr;
    std::uint8_t blowermotnr1;
    std::uint8_t frequenz;
    std::uint8_t frequenz1;
    std::int32_t blowernachlzeit;
    std::int32_t blowernachlzeit1;
    std::int32_t blowerauszeit;
    std::int32_t blowerauszeit1;
    std::int32_t rauszeit;
    std::int32_t suchzeit;
    std::int32_t lumpdest;
    std::int32_t glumpdest;
    std::int32_t fixdest1;
    std::int32_t fixdest2;
    std::uint8_t MCanz;
    std::uint8_t MCzeit;
    std::uint8_t MCmax;
    std::uint8_t MCoverbook;
    std::uint8_t fahrroutine;
    std::uint8_t Aerror;
    std::uint8_t Berror;
    std::uint8_t Cerror;
    std::uint8_t Derror;
    std::uint8_t Eerror;
    std::uint8_t Perror;
    std::uint8_t spare74[2];
};

// One CC section; a spare byte keeps the size other programs copy.
struct ccdata {
    std::uint8_t typ;  // always 3
    std::uint8_t cc;
    std::uint8_t zone[16];  // zone numbers of the 16 zone places, 255 = empty
    std::uint8_t digits;
    std::uint8_t tranfra;
    std::uint8_t menulang;
    std::uint8_t statlang;
    std::uint8_t powermax;
    std::uint8_t emptymode;
    std::uint8_t relaisdev;
    std::uint8_t relaisaks;
    std::uint8_t masterccrs;
    std::uint8_t rssb;
    std::uint8_t alarmrs;
    std::uint8_t alarmrx;
    std::uint8_t feuerrs;
    std::uint8_t feuerrx;
    std::uint8_t prtprot;
    std::uint8_t prtendlos;
    std::uint8_t prtzeilen;
    std::uint8_t canlong;
    std::uint8_t historyon;
    std::uint8_t statbycc;  // read, never written
    std::uint8_t spare38;
};

// 3D parameters of a zone or device node; the edit-link files carry this layout unchanged.
struct gfxdata {
    std::uint8_t exist3d;
    std::uint8_t useBMP;
    std::uint8_t useName;
    std::uint8_t gfxrs;  // bit n: tube-switch position n + 1 exists
    std::int32_t pos3dx;
    std::int32_t pos3dy;
    std::int32_t pos3dz;
    struct point3 {
        std::int32_t x;
        std::int32_t y;
        std::int32_t z;
    };
    point3 wp[16];    // keys wpx/wpy/wpz + i
    point3 rs3d[8];   // keys rs3dx/rs3dy/rs3dz + i
    std::int32_t aksposx;
    std::int32_t aksposy;
    std::int32_t aksposz;
    std::int32_t drehungx;
    std::int32_t drehungy;
    std::int32_t drehungz;
    std::int32_t groessex;
    std::int32_t groessey;
    std::int32_t groessez;
    std::int32_t tagposx;
    std::int32_t tagposy;
    std::int32_t tagposz;
    std::int32_t gfxfarbe;     // red in the low byte
    char16_t gfxname[32];      // zero-terminated, at most 31 units
};

// Record of the 3D edit-link files gfxedit0/1.qzw.
struct gfxeditrec {
    std::uint16_t address;  // zone node: zone * 256 + 254
    gfxdata gfx;
    std::uint8_t waypoint;  // waypoint being edited
};

#pragma pack(pop)

// One destination-user section (in memory only; the texts are no fixed layout). The member values
// are those of a new user without a number.
struct user {
    std::uint16_t usrnr = 65535;  // = the section's number
    std::int32_t dest = -1;       // destination code, -1 none
    std::uint16_t dev = 65535;    // zone * 256 + device number of the user's station
    std::uint8_t cc = 255;
    QString name;
    QString phone;    // at most 30 characters after readuser
    QString email;    // at most 30 characters after readuser
    QString comment;  // at most 40 characters after readuser
    std::uint16_t access = 65535;
    std::uint8_t group = 255;
    std::uint8_t mz = 255;
    std::uint16_t mzdev = 65535;
    std::uint8_t umlgrund = 255;
    std::int32_t umlziel = -1;
    std::uint8_t destgroup = 255;
    std::uint8_t aktiv = 0;
    std::uint8_t valid = 0;
    std::uint8_t destspeed = 255;
    std::uint8_t destprio = 255;
    std::uint8_t secrec = 255;
    std::uint8_t mzstop = 255;
    std::uint16_t mzstopdev = 65535;
    std::uint8_t sendemail = 0;
    std::uint8_t pager = 0;
    QString pagernr;

    // Set by readuser when the stored text was longer than the field keeps. A cut e-mail address may
    // belong to somebody else, so no mail goes to it; writeuser keeps the stored full text while the
    // cut text is unchanged.
    bool phonecut = false;
    bool emailcut = false;
    bool commentcut = false;

    // Arrival mails may go to `email`.
    bool mailallowed() const { return sendemail != 0 && !emailcut && !email.isEmpty(); }
};

static_assert(sizeof(qzstatus) == 472);
static_assert(offsetof(qzstatus, written) == 2 && offsetof(qzstatus, errorlevel) == 6);
static_assert(offsetof(qzstatus, zonestate) == 7 && offsetof(qzstatus, drive) == 8);
static_assert(offsetof(qzstatus, tubeswitch) == 72 && offsetof(qzstatus, zoneflags) == 74);
static_assert(offsetof(qzstatus, devword) == 76 && offsetof(qzstatus, carrier) == 88);
static_assert(offsetof(qzstatus, placetime) == 216);

static_assert(sizeof(qzstatus2) == 256);
static_assert(offsetof(qzstatus2, lying) == 5 && offsetof(qzstatus2, air) == 6);
static_assert(offsetof(qzstatus2, mark5) == 7 && offsetof(qzstatus2, mark20) == 8);
static_assert(offsetof(qzstatus2, occupancy) == 10 && offsetof(qzstatus2, highlight) == 18);
static_assert(offsetof(qzstatus2, zonebyte19) == 19 && offsetof(qzstatus2, version) == 20);
static_assert(offsetof(qzstatus2, devinfo) == 25 && offsetof(qzstatus2, zonebyte217) == 217);

static_assert(sizeof(qzdevice) == 164);
static_assert(offsetof(qzdevice, dist) == 12 && offsetof(qzdevice, sendcmd) == 16);
static_assert(offsetof(qzdevice, kurzwahl) == 23 && offsetof(qzdevice, umldest) == 82);
static_assert(offsetof(qzdevice, motpar) == 103 && offsetof(qzdevice, tbhsoll) == 139);
static_assert(offsetof(qzdevice, fadr) == 145 && offsetof(qzdevice, version) == 146);
static_assert(offsetof(qzdevice, entry) == 150);

static_assert(sizeof(qzZone) == 76);
static_assert(offsetof(qzZone, blowernachlzeit) == 23 && offsetof(qzZone, lumpdest) == 47);
static_assert(offsetof(qzZone, MCanz) == 63 && offsetof(qzZone, Perror) == 73);

static_assert(sizeof(ccdata) == 39);
static_assert(offsetof(ccdata, zone) == 2 && offsetof(ccdata, digits) == 18);
static_assert(offsetof(ccdata, statbycc) == 37);

static_assert(sizeof(gfxdata) == 420);
static_assert(offsetof(gfxdata, pos3dx) == 4 && offsetof(gfxdata, wp) == 16);
static_assert(offsetof(gfxdata, rs3d) == 208 && offsetof(gfxdata, aksposx) == 304);
static_assert(offsetof(gfxdata, drehungx) == 316 && offsetof(gfxdata, groessex) == 328);
static_assert(offsetof(gfxdata, tagposx) == 340 && offsetof(gfxdata, gfxfarbe) == 352);
static_assert(offsetof(gfxdata, gfxname) == 356);

static_assert(sizeof(gfxeditrec) == 423);
static_assert(offsetof(gfxeditrec, gfx) == 2 && offsetof(gfxeditrec, waypoint) == 422);

}  // namespace kavlo
