#pragma once
// Test data for the system setup file QZ2XSystemSetup.qzw: installations of any size (CCs, zones,
// stations, diverters, buildings, users, 3D keys), written the way the setup editor writes them
// (key order, value forms, [DeviceIndex] in tree order) through the plain ini object. It knows the
// file format on its own, not through the front end's readers, so tests that read its files with
// those readers cross-check both.
//
// The sample installation kept in testing/data/sample-installation/ is sampleInstallation()
// written by this builder (see sampleInstallation() for how to write it again).

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace kavlo::testing {

// 3D keys of a zone or device node (lengths in tenths of a world unit, angles in degrees).
struct GfxEntry {
    std::array<int, 3> pos{10, 10, 10};
    std::array<int, 3> rotation{0, 0, 0};
    std::array<int, 3> size{0, 0, 0};
    std::array<int, 3> tagpos{-5, 0, 0};
    std::array<int, 3> akspos{0, 0, 0};
    std::vector<std::array<int, 3>> waypoints;  // at most 16 are written, the rest as 0
    std::vector<std::array<int, 3>> switches;   // tube-switch positions, at most 8
    int gfxrs = 0;
    int colour = 0;  // red in the low byte
    bool useBMP = false;
    bool useName = false;
    QString name;
};

// The root node of the tree and the CCs: CC sections (typ 3). The zone places are filled from the
// zones added for the CC, in their order, unless `zones` is set.
struct CCEntry {
    std::uint8_t cc = 1;
    std::optional<std::array<int, 16>> zones;
    int digits = 4, tranfra = 0, menulang = 1, statlang = 1, powermax = 1, emptymode = 0;
    int relaisdev = 255, relaisaks = 255, masterccrs = 0, rssb = 0;
    int alarmrs = 0, alarmrx = 0, feuerrs = 1, feuerrx = 1;
    int prtprot = 0, prtendlos = 0, prtzeilen = 60, historyon = 1, canlong = 1;
    std::optional<int> statbycc;  // never written by the editor; a file may hold it
};

// A zone section (typ 4). The second blower's keys are written only while blowertyp1 is not 255.
struct ZoneEntry {
    std::uint8_t cc = 1, zone = 1;
    int segnr = 0, rootdev = 1;
    int blowertyp = 0, blowerdev = 250, blowerGU = 0, blowercap = 3, phasenwd = 1, speed = 10, blowerMZ = 0,
        blowermotnr = 0, frequenz = 50, blowernachlzeit = 30, blowerauszeit = 600;
    int blowertyp1 = 255, blowerdev1 = 251, blowerGU1 = 1, blowercap1 = 3, phasenwd1 = 2, speed1 = 10,
        blowerMZ1 = 0, blowermotnr1 = 1, frequenz1 = 50, blowernachlzeit1 = 30, blowerauszeit1 = 600;
    int rauszeit = 20, suchzeit = 120;
    std::int32_t lumpdest = -1, glumpdest = -1, fixdest1 = -1, fixdest2 = -1;
    int MCanz = 1, MCzeit = 5, MCmax = 3, MCoverbook = 0, fahrroutine = 0;
    int Aerror = 1, Berror = 0, Cerror = 0, Derror = 0, Eerror = 0, Perror = 0;
    std::optional<GfxEntry> gfx;
};

// A device section: stations (numbers below 128), diverters (128 on), other bus devices, and
// buildings (typ 0, cc 0, zone 0). Address = zone * 256 + number.
struct DeviceEntry {
    std::uint8_t cc = 1, zone = 1, number = 1;
    int typ = 20, cctyp = 0, devbefore = 254, dir = 0, homepos = 0, traffic = 3, equiped = 0, oben = 1;
    int dist = 40, meter = 12, rectyp = 2;
    std::array<int, 3> sendcmd{0, 0, 0}, dial{1, 1, 1}, RSBdelay{5, 5, 5}, brakeswitch{255, 255, 255},
        sendsecmode{0, 0, 0}, sendsecakt{0, 0, 0};
    int sendrfid = 0;
    std::int32_t defkurzwahl = -1;
    std::array<std::int32_t, 10> kurzwahl{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // -1: no key
    int brakedev = 255, neighbordev = 255, neighborzone = 255, slots = 1, umlgrund = 0;
    std::int32_t umldest = -1;
    int kv = 0, aks = 2, recrfid = 0, returntime = 30, userstate = 0, recsecmode = 0, recsecakt = 0,
        gruppe = 0;
    bool sendfast = true, recfast = true;
    int sprio = 1, rprio = 1, wendedev = 255, saugrs = 1, blasrs = 2;
    std::array<std::array<int, 4>, 8> motpar = defaultMotpar();  // 255: no key
    int errorstrat = 0, NT = 0, emptydev = 255, ventilation = 0, tbhsoll = 2;
    bool fadr = false;
    std::uint32_t version = 0x00030107;
    std::optional<GfxEntry> gfx;

    std::uint16_t address() const { return std::uint16_t(zone << 8 | number); }
    static std::array<std::array<int, 4>, 8> defaultMotpar();  // motors 0 and 1 set, the rest 255
};

// A destination user, section user<number>.
struct UserEntry {
    int number = 0;
    std::int32_t dest = -1;  // destination code in BCD digits; -1 none
    int dev = 65535;
    int cc = 255;
    QString name, phone, email, comment, pagernr;
    int access = 0, group = 255, mz = 0, mzdev = 65535, umlgrund = 0;
    std::int32_t umlziel = -1;
    int destgroup = 0;
    bool aktiv = true, valid = true;
    int destspeed = 1, destprio = 1, secrec = 0, mzstop = 0, mzstopdev = 65535;
    int sendemail = 0, pager = 0;
};

class SetupFileBuilder {
public:
    static constexpr const char* FileName = "QZ2XSystemSetup.qzw";

    // The root node of the tree (a CC section with cc 0), listed first.
    CCEntry& addRoot();
    CCEntry& addCC(std::uint8_t cc);
    ZoneEntry& addZone(std::uint8_t cc, std::uint8_t zone);
    // Station `n` (below 128) and diverter `k` (device number 128 + k) of a zone; `typ` as the setup's.
    DeviceEntry& addStation(std::uint8_t cc, std::uint8_t zone, std::uint8_t n, int typ = 20);
    DeviceEntry& addDiverter(std::uint8_t cc, std::uint8_t zone, std::uint8_t k, int typ = 12);
    DeviceEntry& addBuilding(std::uint8_t n);
    DeviceEntry& addDevice(const DeviceEntry& d);
    UserEntry& addUser(const UserEntry& u);

    // Changes applied to the ini text after the sections are built: odd values, extra keys and
    // sections, keys removed; and list entries of [DeviceIndex] taken verbatim.
    void setRaw(const QString& section, const QString& key, const QString& value);
    void removeRaw(const QString& section, const QString& key);
    // Replaces the generated [DeviceIndex] list by these names (the "End" entry is added after them).
    void setIndexList(const std::vector<QString>& names);

    // Node sections in the order [DeviceIndex] lists them: root, buildings, then per CC the CC,
    // each zone and that zone's devices; devices of zones not added come last.
    std::vector<QString> nodeOrder() const;
    QByteArray bytes() const;
    bool write(const QString& path) const;
    // folder (ending "/") + FileName.
    bool writeInto(const QString& folder) const;

    // Names and value forms of the file.
    static QString sectionName(std::uint8_t cc, std::uint8_t zone, std::uint8_t n);
    static QString code(std::uint32_t v);            // "0x" + 8 upper-case hex digits
    static QString hexText(const QString& s);        // "__hex__" + 4 hex digits per UTF-16 unit
    static std::int32_t bcd(std::uint32_t decimal);  // 1234 -> 0x1234

    std::deque<CCEntry>& ccs() { return m_ccs; }
    std::deque<ZoneEntry>& zones() { return m_zones; }
    std::deque<DeviceEntry>& devices() { return m_devices; }
    std::deque<UserEntry>& users() { return m_users; }
    const std::deque<CCEntry>& ccs() const { return m_ccs; }
    const std::deque<ZoneEntry>& zones() const { return m_zones; }
    const std::deque<DeviceEntry>& devices() const { return m_devices; }
    const std::deque<UserEntry>& users() const { return m_users; }

private:
    std::optional<CCEntry> m_root;
    std::deque<CCEntry> m_ccs;
    std::deque<ZoneEntry> m_zones;
    std::deque<DeviceEntry> m_devices;
    std::deque<UserEntry> m_users;
    std::optional<std::vector<QString>> m_indexList;
    struct Raw {
        QString section, key, value;
        bool remove = false;
    };
    std::vector<Raw> m_raw;
};

// An installation of a given size. Devices are spread over the zones in turn; in each zone every
// third device is a diverter, the others are stations of changing types. The first users are the
// stations' users (destination = BCD of zone * 1000 + station number, device = the station); the
// rest have no destination of their own (-1) and are grouped by access number.
struct InstallationShape {
    int ccs = 2;
    int zonesPerCC = 3;
    int devices = 30;  // at most 239 per zone
    int users = 20;    // at most 1024
    bool with3d = true;
    bool listTreeNodes = true;  // root, CC and zone sections in [DeviceIndex] (else only devices)
};
SetupFileBuilder buildInstallation(const InstallationShape& shape);

// The realistic sample: two CCs, three zones (one with a second blower), stations of several
// types, diverters, a building, 3D keys, and users with names in several scripts and e-mails.
SetupFileBuilder sampleInstallation();
// The kept copy: <source>/testing/data/sample-installation/ (ending "/"), holding FileName.
QString sampleInstallationFolder();

}  // namespace kavlo::testing
