/*
 * Builds a setup file in INI form from entries held in memory. The add methods collect CCs, zones,
 * devices and users; bytes() turns each entry into a section through the write helpers, puts the
 * device index in front and applies the raw edits last. sectionName ties it together, since the
 * index refers to sections by the names it makes. On top of the builder, buildInstallation
 * generates a regular installation from a few counts, and sampleInstallation makes a fixed one
 * with varied values. Both return the filled builder, so a caller can still change it before
 * writing.
 */
#include "testing/SetupFileBuilder.h"

#include <QSet>
#include <algorithm>
#include <stdexcept>

#include "platform/IniFile.h"

namespace kavlo::testing {

namespace {

QString num(long long v) {
    return QString::number(v);
}
// Appends the index without padding: "wpx" and 3 give "wpx3".
QString idx(const char* key, int i) {
    return QLatin1String(key) + QString::number(i);
}

// Keys in the order they are added, as the editor's writers add them to a new section.
class SectionWriter {
public:
    // Keeps a reference to the IniFile, so a writer must not outlive it.
    SectionWriter(IniFile& ini, QString section) : m_ini(ini), m_section(std::move(section)) {}
    // The other overloads end here, so each value reaches the file as text.
    void put(const QString& key, const QString& value) { m_ini.writeString(m_section, key, value); }
    void put(const char* key, const QString& value) { put(QLatin1String(key), value); }
    void put(const char* key, long long v) { put(QLatin1String(key), num(v)); }
    void put(const QString& key, long long v) { put(key, num(v)); }
    void flag(const char* key, bool v) { put(key, QLatin1String(v ? "1" : "0")); }
    // The class name is needed: inside SectionWriter a plain `code` would find this method instead
    // of the static one.
    void code(const char* key, std::uint32_t v) { put(key, SetupFileBuilder::code(v)); }
    const QString& name() const { return m_section; }

private:
    IniFile& m_ini;
    QString m_section;
};

// The zones come as a parameter because bytes() works them out when the entry does not carry its
// own.
void writeCC(IniFile& ini, const CCEntry& c, const std::array<int, 16>& zones) {
    SectionWriter s(ini, SetupFileBuilder::sectionName(c.cc, 0, 0));
    s.put("typ", 3);
    s.put("cc", c.cc);
    // The keys run from zone000 to zone015, with the index padded to three digits.
    for (int i = 0; i < 16; ++i)
        s.put(QLatin1String("zone") + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')),
              zones[std::size_t(i)]);
    s.put("digits", c.digits);
    s.put("tranfra", c.tranfra);
    s.put("menulang", c.menulang);
    s.put("statlang", c.statlang);
    s.put("powermax", c.powermax);
    s.put("emptymode", c.emptymode);
    s.put("relaisdev", c.relaisdev);
    s.put("relaisaks", c.relaisaks);
    s.put("masterccrs", c.masterccrs);
    s.put("rssb", c.rssb);
    s.put("alarmrs", c.alarmrs);
    s.put("alarmrx", c.alarmrx);
    s.put("feuerrs", c.feuerrs);
    s.put("feuerrx", c.feuerrx);
    s.put("prtprot", c.prtprot);
    s.put("prtendlos", c.prtendlos);
    s.put("prtzeilen", c.prtzeilen);
    s.put("historyon", c.historyon);
    s.put("canlong", c.canlong);
    // An optional value: when it is not set the key is left out altogether, not written as 0.
    if (c.statbycc) s.put("statbycc", *c.statbycc);
}

// Writes into the section of the zone or device that owns the graphics, so these key names must
// stay distinct from the owner's.
void writeGfx(IniFile& ini, const QString& section, const GfxEntry& g) {
    SectionWriter s(ini, section);
    // Puts the axis letter behind the base name: "drehung" gives drehungx, drehungy and drehungz.
    // An index of 0 or more would follow the letter.
    const auto xyz = [&](const char* base, const std::array<int, 3>& v, int i = -1) {
        static const char axes[] = "xyz";
        for (int a = 0; a < 3; ++a) {
            QString key = QLatin1String(base) + QLatin1Char(axes[a]);
            if (i >= 0) key += QString::number(i);
            s.put(key, v[std::size_t(a)]);
        }
    };
    s.put("exist3d", 1);
    s.flag("useBMP", g.useBMP);
    s.put("pos3dx", g.pos[0]);
    s.put("pos3dy", g.pos[1]);
    s.put("pos3dz", g.pos[2]);
    xyz("drehung", g.rotation);
    // All 16 places are written whatever the list holds. With two waypoints, places 0 and 1 come
    // from the list and 2 to 15 are zeros; entries beyond the sixteenth are dropped.
    for (int i = 0; i < 16; ++i) {
        const std::array<int, 3> p =
            std::size_t(i) < g.waypoints.size() ? g.waypoints[std::size_t(i)] : std::array<int, 3>{0, 0, 0};
        s.put(idx("wpx", i), p[0]);
        s.put(idx("wpy", i), p[1]);
        s.put(idx("wpz", i), p[2]);
    }
    // The same filling for the switches, with 8 places.
    for (int i = 0; i < 8; ++i) {
        const std::array<int, 3> p =
            std::size_t(i) < g.switches.size() ? g.switches[std::size_t(i)] : std::array<int, 3>{0, 0, 0};
        s.put(idx("rs3dx", i), p[0]);
        s.put(idx("rs3dy", i), p[1]);
        s.put(idx("rs3dz", i), p[2]);
    }
    xyz("akspos", g.akspos);
    xyz("groesse", g.size);
    xyz("tagpos", g.tagpos);
    s.put("gfxrs", g.gfxrs);
    s.put("gfxfarbe", g.colour);
    s.put("gfxname", SetupFileBuilder::hexText(g.name));
    s.flag("useName", g.useName);
}

void writeZone(IniFile& ini, const ZoneEntry& z) {
    // The number 254 stands for the zone itself: CC 1, zone 2 gives the section DevCC01Z002D254.
    SectionWriter s(ini, SetupFileBuilder::sectionName(z.cc, z.zone, 254));
    s.put("typ", 4);
    s.put("cc", z.cc);
    s.put("zone", z.zone);
    s.put("segnr", z.segnr);
    s.put("rootdev", z.rootdev);
    s.put("blowertyp", z.blowertyp);
    s.put("blowerdev", z.blowerdev);
    s.put("blowerGU", z.blowerGU);
    s.put("blowercap", z.blowercap);
    s.put("phasenwd", z.phasenwd);
    s.put("speed", z.speed);
    s.put("blowerMZ", z.blowerMZ);
    s.put("blowermotnr", z.blowermotnr);
    s.put("frequenz", z.frequenz);
    s.put("blowernachlzeit", z.blowernachlzeit);
    s.put("blowerauszeit", z.blowerauszeit);
    // 255 means there is no second blower, and then none of its eleven keys is written. Any other
    // type brings them all.
    if (z.blowertyp1 != 255) {
        s.put("blowertyp1", z.blowertyp1);
        s.put("blowerdev1", z.blowerdev1);
        s.put("blowerGU1", z.blowerGU1);
        s.put("blowercap1", z.blowercap1);
        s.put("phasenwd1", z.phasenwd1);
        s.put("speed1", z.speed1);
        s.put("blowerMZ1", z.blowerMZ1);
        s.put("blowermotnr1", z.blowermotnr1);
        s.put("frequenz1", z.frequenz1);
        s.put("blowernachlzeit1", z.blowernachlzeit1);
        s.put("blowerauszeit1", z.blowerauszeit1);
    }
    s.put("rauszeit", z.rauszeit);
    s.put("suchzeit", z.suchzeit);
    // Destinations go out as eight hex digits, not as decimal numbers. Since they hold one decimal
    // digit per hex digit, 1001 stays readable as 0x00001001.
    s.code("lumpdest", std::uint32_t(z.lumpdest));
    s.code("glumpdest", std::uint32_t(z.glumpdest));
    s.code("fixdest1", std::uint32_t(z.fixdest1));
    s.code("fixdest2", std::uint32_t(z.fixdest2));
    s.put("MCanz", z.MCanz);
    s.put("MCzeit", z.MCzeit);
    s.put("MCmax", z.MCmax);
    s.put("MCoverbook", z.MCoverbook);
    s.put("fahrroutine", z.fahrroutine);
    s.put("Aerror", z.Aerror);
    s.put("Berror", z.Berror);
    s.put("Cerror", z.Cerror);
    s.put("Derror", z.Derror);
    s.put("Eerror", z.Eerror);
    s.put("Perror", z.Perror);
    // The graphics follow at the end of the zone's own section, under s.name().
    if (z.gfx) writeGfx(ini, s.name(), *z.gfx);
}

void writeDevice(IniFile& ini, const DeviceEntry& d) {
    // The section is named by the plain number, while devnr below takes address().
    SectionWriter s(ini, SetupFileBuilder::sectionName(d.cc, d.zone, d.number));
    s.flag("fadr", d.fadr);
    s.put("cc", d.cc);
    s.put("devnr", d.address());
    s.put("typ", d.typ);
    s.put("cctyp", d.cctyp);
    s.put("devbefore", d.devbefore);
    s.put("dir", d.dir);
    s.put("homepos", d.homepos);
    s.put("traffic", d.traffic);
    s.put("equiped", d.equiped);
    s.put("oben", d.oben);
    s.put("dist", d.dist);
    s.put("meter", d.meter);
    s.put("rectyp", d.rectyp);
    // Keys are grouped by index, not by name: the six with 0 come first, then the six with 1, then
    // those with 2.
    for (int i = 0; i < 3; ++i) {
        const std::size_t u = std::size_t(i);
        s.put(idx("sendcmd", i), d.sendcmd[u]);
        s.put(idx("dial", i), d.dial[u]);
        s.put(idx("RSBdelay", i), d.RSBdelay[u]);
        s.put(idx("brakeswitch", i), d.brakeswitch[u]);
        s.put(idx("sendsecmode", i), d.sendsecmode[u]);
        s.put(idx("sendsecakt", i), d.sendsecakt[u]);
    }
    s.put("sendrfid", d.sendrfid);
    s.put("defkurzwahl", d.defkurzwahl);
    // Quick-dial keys exist only where a destination was set (the editor writes changed ones only).
    for (int k = 0; k < 10; ++k)
        if (d.kurzwahl[std::size_t(k)] != -1)
            s.put(idx("kurzwahl", k), SetupFileBuilder::code(std::uint32_t(d.kurzwahl[std::size_t(k)])));
    s.put("brakedev", d.brakedev);
    s.put("neighbordev", d.neighbordev);
    s.put("neighborzone", d.neighborzone);
    s.put("slots", d.slots);
    s.put("umlgrund", d.umlgrund);
    s.code("umldest", std::uint32_t(d.umldest));
    s.put("kv", d.kv);
    s.put("aks", d.aks);
    s.put("recrfid", d.recrfid);
    s.put("returntime", d.returntime);
    s.put("userstate", d.userstate);
    s.put("recsecmode", d.recsecmode);
    s.put("recsecakt", d.recsecakt);
    s.put("gruppe", d.gruppe);
    s.put("sendfast", d.sendfast ? 1 : 0);
    s.put("recfast", d.recfast ? 1 : 0);
    s.put("sprio", d.sprio);
    s.put("rprio", d.rprio);
    s.put("wendedev", d.wendedev);
    s.put("saugrs", d.saugrs);
    s.put("blasrs", d.blasrs);
    // Like the quick-dial keys: a value of 255 matches the missing key and is not written.
    for (int m = 0; m < 8; ++m)
        for (int v = 0; v < 4; ++v)
            if (d.motpar[std::size_t(m)][std::size_t(v)] != 255)
                s.put(QLatin1String("motpar") + QString::number(m) + QString::number(v),
                      d.motpar[std::size_t(m)][std::size_t(v)]);
    s.put("errorstrat", d.errorstrat);
    s.put("NT", d.NT);
    s.put("emptydev", d.emptydev);
    s.put("ventilation", d.ventilation);
    s.put("tbhsoll", d.tbhsoll);
    s.code("version", d.version);
    if (d.gfx) writeGfx(ini, s.name(), *d.gfx);
}

void writeUser(IniFile& ini, const UserEntry& u) {
    // The number is the section's whole identity, without padding, as in user0. Two users with the
    // same number would share one section.
    SectionWriter s(ini, QLatin1String("user") + QString::number(u.number));
    s.put("usrnr", u.number);
    s.code("dest", std::uint32_t(u.dest));
    s.put("dev", u.dev);
    // Name and comment are hex-encoded and may hold any character; phone and email below are
    // written as they are.
    s.put("name", SetupFileBuilder::hexText(u.name));
    s.put("access", u.access);
    s.put("group", u.group);
    s.put("mz", u.mz);
    s.put("mzdev", u.mzdev);
    s.put("umlgrund", u.umlgrund);
    s.code("umlziel", std::uint32_t(u.umlziel));
    s.put("destgroup", u.destgroup);
    s.flag("aktiv", u.aktiv);
    s.flag("valid", u.valid);
    s.put("exists", QStringLiteral("1"));
    s.put("cc", u.cc);
    s.put("destspeed", u.destspeed);
    s.put("destprio", u.destprio);
    s.put("secrec", u.secrec);
    s.put("mzstop", u.mzstop);
    s.put("mzstopdev", u.mzstopdev);
    s.put("phone", u.phone);
    s.put("email", u.email);
    s.put("comment", SetupFileBuilder::hexText(u.comment));
    s.put("sendemail", u.sendemail);
    s.put("pager", u.pager);
    s.put("pagernr", u.pagernr);
}

}  // namespace

// Only the first two motors get values. The other six stay at 255, which writeDevice leaves out,
// so a device with these defaults writes eight keys, from motpar00 = 5 to motpar13 = 90.
std::array<std::array<int, 4>, 8> DeviceEntry::defaultMotpar() {
    std::array<std::array<int, 4>, 8> m;
    for (auto& motor : m) motor = {255, 255, 255, 255};
    m[0] = {5, 0, 40, 100};
    m[1] = {10, 16, 30, 90};
    return m;
}

// There is at most one root, kept apart from the other CCs. Calling this again replaces it with a
// fresh entry.
CCEntry& SetupFileBuilder::addRoot() {
    m_root = CCEntry{};
    m_root->cc = 0;
    return *m_root;
}

// Numbers are not checked for duplicates; two entries with the same cc would give the same section
// name.
CCEntry& SetupFileBuilder::addCC(std::uint8_t cc) {
    CCEntry& c = m_ccs.emplace_back();
    c.cc = cc;
    return c;
}

ZoneEntry& SetupFileBuilder::addZone(std::uint8_t cc, std::uint8_t zone) {
    ZoneEntry& z = m_zones.emplace_back();
    z.cc = cc;
    z.zone = zone;
    return z;
}

// The number is used unchanged, so it is the caller who picks the range and with it the letter
// that sectionName gives.
DeviceEntry& SetupFileBuilder::addStation(std::uint8_t cc, std::uint8_t zone, std::uint8_t n, int typ) {
    DeviceEntry d;
    d.cc = cc;
    d.zone = zone;
    d.number = n;
    d.typ = typ;
    return addDevice(d);
}

// Counts diverters from 0 and stores them from 128 on: k = 1 becomes number 129 and the section
// letter W with 001. k must stay below 122, as 250 and above get the letter D.
DeviceEntry& SetupFileBuilder::addDiverter(std::uint8_t cc, std::uint8_t zone, std::uint8_t k, int typ) {
    DeviceEntry d;
    d.cc = cc;
    d.zone = zone;
    d.number = std::uint8_t(128 + k);
    d.typ = typ;
    d.traffic = 0;
    d.rectyp = 1;
    d.homepos = 0;
    return addDevice(d);
}

// Buildings live in CC 0, zone 0. The number must not be 0, because that section name belongs to
// the root.
DeviceEntry& SetupFileBuilder::addBuilding(std::uint8_t n) {
    DeviceEntry d;
    d.cc = 0;
    d.zone = 0;
    d.number = n;
    d.typ = 0;
    d.traffic = 0;
    return addDevice(d);
}

// Stores a copy, so later changes must go through the returned reference and not through the
// argument.
DeviceEntry& SetupFileBuilder::addDevice(const DeviceEntry& d) {
    return m_devices.emplace_back(d);
}

UserEntry& SetupFileBuilder::addUser(const UserEntry& u) {
    return m_users.emplace_back(u);
}

// Only recorded here. bytes() applies raw edits in the order of the calls, after everything else,
// so they can also change the index or add sections.
void SetupFileBuilder::setRaw(const QString& section, const QString& key, const QString& value) {
    m_raw.push_back({section, key, value, false});
}

void SetupFileBuilder::removeRaw(const QString& section, const QString& key) {
    // The last field marks a deletion, which keeps it apart from setting a key to an empty text.
    m_raw.push_back({section, key, QString(), true});
}

// Replaces the names in the index only; the sections are still written for the entries. An empty
// list is a list too and leaves just the end marker.
void SetupFileBuilder::setIndexList(const std::vector<QString>& names) {
    m_indexList = names;
}

// Gives the names in tree order: the root, the buildings, then each CC followed by its zones, each
// zone followed by its devices.
std::vector<QString> SetupFileBuilder::nodeOrder() const {
    std::vector<QString> out;
    std::vector<bool> placed(m_devices.size(), false);
    // Each pass takes the matching devices in the order they were added. `placed` keeps a device
    // from being listed again by a later pass.
    const auto devicesOf = [&](auto&& match) {
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            if (!placed[i] && match(m_devices[i])) {
                placed[i] = true;
                out.push_back(sectionName(m_devices[i].cc, m_devices[i].zone, m_devices[i].number));
            }
    };
    if (m_root) out.push_back(sectionName(0, 0, 0));
    devicesOf([](const DeviceEntry& d) { return d.cc == 0 && d.zone == 0; });
    for (const CCEntry& c : m_ccs) {
        out.push_back(sectionName(c.cc, 0, 0));
        for (const ZoneEntry& z : m_zones) {
            if (z.cc != c.cc) continue;
            out.push_back(sectionName(z.cc, z.zone, 254));
            devicesOf([&](const DeviceEntry& d) { return d.cc == z.cc && d.zone == z.zone; });
        }
    }
    // Takes up what no earlier pass matched, such as a device whose zone was not added.
    devicesOf([](const DeviceEntry&) { return true; });
    return out;
}

QByteArray SetupFileBuilder::bytes() const {
    IniFile ini;
    const QString index = QStringLiteral("DeviceIndex");
    ini.writeInteger(index, QStringLiteral("Typ"), 1);
    const std::vector<QString> list = m_indexList ? *m_indexList : nodeOrder();
    // Names are numbered from 1 and the end marker takes the next number: two names give Dev0001,
    // Dev0002 and Dev0003=End.
    int n = 1;
    for (const QString& name : list)
        ini.writeString(index, QStringLiteral("Dev%1").arg(n++, 4, 10, QLatin1Char('0')), name);
    ini.writeString(index, QStringLiteral("Dev%1").arg(n, 4, 10, QLatin1Char('0')), QStringLiteral("End"));

    // Sections in tree order, as the editor's save leaves a new file.
    const auto ccZones = [&](const CCEntry& c) {
        // Zones set on the entry win. Otherwise the zones added for this CC fill the places in
        // order, and the rest stay 255: zones 1 and 2 give 1, 2 and fourteen times 255. A
        // seventeenth zone finds no place.
        if (c.zones) return *c.zones;
        std::array<int, 16> places;
        places.fill(255);
        std::size_t p = 0;
        for (const ZoneEntry& z : m_zones)
            if (z.cc == c.cc && p < places.size()) places[p++] = z.zone;
        return places;
    };
    if (m_root)
        writeCC(
            ini, *m_root, m_root->zones ? *m_root->zones : [] {
                // A root without zones of its own gets 255 in all 16 places.
                std::array<int, 16> a;
                a.fill(255);
                return a;
            }());
    // The same passes as in nodeOrder, so that the device sections follow the order of the default
    // index. A change to one belongs in the other as well.
    std::vector<bool> written(m_devices.size(), false);
    const auto devicesOf = [&](auto&& match) {
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            if (!written[i] && match(m_devices[i])) {
                written[i] = true;
                writeDevice(ini, m_devices[i]);
            }
    };
    devicesOf([](const DeviceEntry& d) { return d.cc == 0 && d.zone == 0; });
    for (const CCEntry& c : m_ccs) {
        writeCC(ini, c, ccZones(c));
        for (const ZoneEntry& z : m_zones) {
            if (z.cc != c.cc) continue;
            writeZone(ini, z);
            devicesOf([&](const DeviceEntry& d) { return d.cc == z.cc && d.zone == z.zone; });
        }
    }
    // Zones whose CC was not added still get their section, after the tree.
    for (const ZoneEntry& z : m_zones)
        if (std::none_of(m_ccs.begin(), m_ccs.end(), [&](const CCEntry& c) { return c.cc == z.cc; }))
            writeZone(ini, z);
    // Writes the remaining devices, so each one added ends up with a section exactly once.
    devicesOf([](const DeviceEntry&) { return true; });
    for (const UserEntry& u : m_users) writeUser(ini, u);

    // Must stay last: only then do raw edits act on the finished content and can override or
    // delete keys written above.
    for (const Raw& r : m_raw) {
        if (r.remove)
            ini.deleteKey(r.section, r.key);
        else
            ini.writeString(r.section, r.key, r.value);
    }
    return ini.toBytes();
}

// Saves what bytes() gives, by way of a second IniFile, so the file and the in-memory form have
// one source. The result is that of saveAs.
bool SetupFileBuilder::write(const QString& path) const {
    IniFile ini;
    ini.loadFromBytes(bytes());
    return ini.saveAs(path);
}

bool SetupFileBuilder::writeInto(const QString& folder) const {
    // Plain joining: the folder must end in its separator.
    return write(folder + QLatin1String(FileName));
}

// The number decides the letter. In CC 1, zone 2, number 3 gives DevCC01Z002S003, 129 gives
// DevCC01Z002W001 and 250 gives DevCC01Z002D250.
QString SetupFileBuilder::sectionName(std::uint8_t cc, std::uint8_t zone, std::uint8_t n) {
    QChar letter = u'S';
    unsigned shown = n;
    // Tested before 128, since numbers from 250 on would pass that test as well. They keep their
    // full number, while W numbers are shown less 128.
    if (n >= 250)
        letter = u'D';
    else if (n >= 128) {
        letter = u'W';
        shown = n - 128u;
    }
    return QStringLiteral("DevCC%1Z%2%3%4")
        .arg(cc, 2, 10, QLatin1Char('0'))
        .arg(zone, 3, 10, QLatin1Char('0'))
        .arg(letter)
        .arg(shown, 3, 10, QLatin1Char('0'));
}

QString SetupFileBuilder::code(std::uint32_t v) {
    // Only the digits are put in upper case; the x of the prefix stays small, as in 0x0000ABCD.
    return QLatin1String("0x") + QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// Four hex digits for each UTF-16 unit behind the prefix: "Aä" becomes __hex__004100E4. A
// character outside the basic plane takes two units and so eight digits, and an empty text gives
// the prefix alone.
QString SetupFileBuilder::hexText(const QString& s) {
    QString out = QStringLiteral("__hex__");
    for (QChar c : s) out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return out;
}

// Puts each decimal digit into four bits, the lowest first: 301 gives 1, then 0 shifted by 4, then
// 3 shifted by 8, together 0x301. Eight digits fit and higher ones are dropped. From 80000000 on
// the signed result is negative, which is why the writers cast it back to unsigned.
std::int32_t SetupFileBuilder::bcd(std::uint32_t decimal) {
    std::uint32_t out = 0;
    for (int shift = 0; decimal != 0 && shift < 32; shift += 4, decimal /= 10) out |= (decimal % 10) << shift;
    return std::int32_t(out);
}

SetupFileBuilder buildInstallation(const InstallationShape& shape) {
    const int zoneCount = shape.ccs * shape.zonesPerCC;
    // The limits follow from the number ranges: zone numbers must fit a byte, a CC has 16 zone
    // places, and a zone takes 127 stations and 112 diverters, together 239. Without devices or
    // users the shape is still valid.
    if (shape.ccs < 1 || shape.ccs > 99 || shape.zonesPerCC < 1 || shape.zonesPerCC > 16 || zoneCount > 255 ||
        shape.devices < 0 || shape.devices > zoneCount * 239 || shape.users < 0 || shape.users > 1024)
        throw std::invalid_argument("installation shape out of range");

    SetupFileBuilder b;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> zoneIds;  // (cc, zone)
    if (shape.listTreeNodes) b.addRoot();
    // Zone numbers run on across the CCs: with two zones each, CC 2 gets zones 3 and 4. This keeps
    // a zone number unique in the whole installation.
    int zoneNr = 1;
    for (int c = 1; c <= shape.ccs; ++c) {
        b.addCC(std::uint8_t(c));
        for (int z = 0; z < shape.zonesPerCC; ++z, ++zoneNr) {
            ZoneEntry& zone = b.addZone(std::uint8_t(c), std::uint8_t(zoneNr));
            zone.segnr = z;
            // Points to number 1 of the zone, with three digits for the station: zone 3 gives
            // 3001, stored as 0x3001.
            zone.lumpdest = SetupFileBuilder::bcd(std::uint32_t(zoneNr * 1000 + 1));
            if (shape.with3d) {
                zone.gfx = GfxEntry{};
                zone.gfx->pos = {zoneNr * 200, 0, 0};
            }
            zoneIds.emplace_back(std::uint8_t(c), std::uint8_t(zoneNr));
        }
    }

    // Indexed by the station number modulo 8, so station 1 gets type 21 and station 8 gets type
    // 20.
    static const int stationTypes[] = {20, 21, 30, 35, 38, 1, 40, 48};
    std::vector<int> stations(zoneIds.size(), 0), diverters(zoneIds.size(), 0), counts(zoneIds.size(), 0);
    // The pointers are kept while more devices are added, so the builder's device container must
    // not move its elements when it grows.
    std::vector<DeviceEntry*> stationDevices;
    for (int i = 0; i < shape.devices; ++i) {
        // Devices are dealt out to the zones in turn, so the zones' counts differ by at most one.
        const std::size_t zi = std::size_t(i) % zoneIds.size();
        const auto [cc, zone] = zoneIds[zi];
        // Every third device of a zone is a diverter until the stations reach 127; from then on
        // only diverters follow. A full zone of 239 thus ends with 127 stations and 112 diverters,
        // numbered 128 to 239.
        const bool diverter = (counts[zi]++ % 3 == 2 && diverters[zi] < 112) || stations[zi] >= 127;
        // Diverters count from 0 and stations from 1, so the first diverter is number 128 and
        // there is no station 0.
        const int k = diverter ? diverters[zi]++ : ++stations[zi];
        DeviceEntry& d = diverter ? b.addDiverter(cc, zone, std::uint8_t(k), 11 + k % 3)
                                 : b.addStation(cc, zone, std::uint8_t(k),
                                                stationTypes[std::size_t(k) % std::size(stationTypes)]);
        d.devbefore = diverter ? 254 : 128;
        d.dir = i % 4;
        d.cctyp = diverter ? 0 : 4;
        d.dist = 20 + i % 50;
        d.meter = 5 + i % 40;
        if (!diverter) {
            d.kurzwahl[0] = SetupFileBuilder::bcd(std::uint32_t(zone * 1000 + 1));
            stationDevices.push_back(&d);
        }
        if (shape.with3d) {
            d.gfx = GfxEntry{};
            // A grid beside the zone's origin, ten devices to a row and 15 apart: device 37 lies
            // at 105, 45. After twenty rows the pattern starts again.
            d.gfx->pos = {zone * 200 + (i % 10) * 15, (i / 10) % 20 * 15, 0};
            d.gfx->waypoints = {{0, 0, 30}, {10, 0, 30}};
            d.gfx->colour = 0x00C0C0C0;
        }
    }

    for (int u = 0; u < shape.users; ++u) {
        UserEntry entry;
        entry.number = u;
        // The first users take the stations in the order they were made. Those left over have no
        // station and get an access number instead: with three stations, user 3 is "User 3" with
        // access 1003.
        if (std::size_t(u) < stationDevices.size()) {
            const DeviceEntry& d = *stationDevices[std::size_t(u)];
            entry.dest = SetupFileBuilder::bcd(std::uint32_t(d.zone * 1000 + d.number));
            entry.dev = d.address();
            entry.cc = d.cc;
            entry.name = QStringLiteral("Station %1-%2").arg(d.zone).arg(d.number);
            entry.email = QStringLiteral("station%1@example.org").arg(u);
            entry.sendemail = u % 2;
        } else {
            entry.name = QStringLiteral("User %1").arg(u);
            entry.access = 1000 + u;
            entry.group = u % 8;
        }
        b.addUser(entry);
    }

    // Without tree nodes the index names devices only, though the CC and zone sections are still
    // written. The list is fixed at this point, so it has to be made after the last device; one
    // added later would not appear in it.
    if (!shape.listTreeNodes) {
        QSet<QString> tree;
        for (const CCEntry& c : b.ccs()) tree.insert(SetupFileBuilder::sectionName(c.cc, 0, 0));
        for (const ZoneEntry& z : b.zones()) tree.insert(SetupFileBuilder::sectionName(z.cc, z.zone, 254));
        std::vector<QString> list;
        for (const QString& name : b.nodeOrder())
            if (!tree.contains(name)) list.push_back(name);
        b.setIndexList(list);
    }
    return b;
}

// The kept file testing/data/sample-installation/QZ2XSystemSetup.qzw is this installation as
// sampleInstallation().writeInto(sampleInstallationFolder()) writes it; after a change here, write
// it again that way (a test compares the two).
SetupFileBuilder sampleInstallation() {
    SetupFileBuilder b;
    b.addRoot();
    // The first device added; with CC 0 and zone 0 it comes right after the root in the file.
    DeviceEntry& building = b.addBuilding(1);
    building.gfx = GfxEntry{};
    building.gfx->useBMP = true;
    building.gfx->size = {1200, 800, 0};
    building.gfx->name = QStringLiteral("Hauptgebäude");
    building.gfx->useName = true;

    // CC 1: the main building with zones 1 and 2; CC 2: the laboratory with zone 3.
    CCEntry& cc1 = b.addCC(1);
    cc1.digits = 4;
    CCEntry& cc2 = b.addCC(2);
    cc2.digits = 4;
    cc2.menulang = 0;
    // Set for this CC only, so the file has one CC section with the statbycc key and one without.
    cc2.statbycc = 12;

    // Settings common to the three zones. The returned reference lets the calls below add what
    // differs.
    const auto zone = [&](std::uint8_t cc, std::uint8_t z, int x) -> ZoneEntry& {
        ZoneEntry& s = b.addZone(cc, z);
        s.segnr = z - 1;
        s.rootdev = 128;
        // Two digits for the station here, unlike in buildInstallation: zone 3 gives 301, stored
        // as 0x301.
        s.lumpdest = SetupFileBuilder::bcd(z * 100u + 1);
        s.gfx = GfxEntry{};
        s.gfx->pos = {x, 0, 0};
        s.gfx->name = QStringLiteral("Zone %1").arg(z);
        return s;
    };
    zone(1, 1, 0);
    // 101 is station 1 of zone 1, so this zone points into the other one.
    zone(1, 2, 600).fixdest1 = SetupFileBuilder::bcd(101);
    ZoneEntry& z3 = zone(2, 3, 1200);
    z3.blowertyp = 4;
    z3.blowertyp1 = 5;  // the laboratory's long line has a second blower
    z3.MCanz = 2;

    struct Station {
        std::uint8_t cc, zone, n;
        int typ;
        const char* label;
    };
    // Every zone: root diverter W0 (128), a second diverter, stations of several types.
    const Station stations[] = {
        {1, 1, 1, 20, "Empfang"},     {1, 1, 2, 20, "Notaufnahme"}, {1, 1, 3, 35, "Apotheke"},
        {1, 1, 4, 38, "Leerbüchsen"}, {1, 2, 1, 20, "Station 2A"},  {1, 2, 2, 21, "Station 2B"},
        {1, 2, 3, 1, "Intensiv"},     {2, 3, 1, 30, "Labor"},       {2, 3, 2, 30, "Blutbank"},
        {2, 3, 12, 48, "Pathologie"},
    };
    // Zones 1 and 2 belong to CC 1 and zone 3 to CC 2, matching the zone() calls above.
    for (std::uint8_t z = 1; z <= 3; ++z) {
        const std::uint8_t cc = z < 3 ? 1 : 2;
        // k = 0 gives number 128, the rootdev set for each zone.
        DeviceEntry& root = b.addDiverter(cc, z, 0, 12);
        root.devbefore = 254;
        root.gfx = GfxEntry{};
        root.gfx->pos = {(z - 1) * 600 + 100, 100, 0};
        // Two switches are given; writeGfx fills the other six places with zeros.
        root.gfx->switches = {{0, 10, 0}, {0, -10, 0}};
        root.gfx->gfxrs = 3;
        DeviceEntry& second = b.addDiverter(cc, z, 1, z == 3 ? 13 : 11);
        second.devbefore = 128;
        second.dir = 1;
        second.gfx = GfxEntry{};
        second.gfx->pos = {(z - 1) * 600 + 300, 100, 0};
    }
    // Added as a station, but 250 gives its section the letter D: DevCC02Z003D250.
    DeviceEntry& blower = b.addStation(2, 3, 250, 10);  // the second blower's device
    blower.traffic = 0;
    // The table's order matters: the line after this loop marks the device added last, which must
    // be the pathology station.
    for (const Station& s : stations) {
        DeviceEntry& d = b.addStation(s.cc, s.zone, s.n, s.typ);
        // Odd numbers follow the root diverter and even ones the second: station 3 has 128 before
        // it, station 4 has 129.
        d.devbefore = s.n % 2 ? 128 : 129;
        d.dir = s.n % 4;
        d.cctyp = 4;
        d.kurzwahl[0] = SetupFileBuilder::bcd(101);
        d.kurzwahl[1] = SetupFileBuilder::bcd(301);
        d.defkurzwahl = SetupFileBuilder::bcd(101);
        d.gfx = GfxEntry{};
        d.gfx->pos = {(s.zone - 1) * 600 + s.n * 40, 300, 0};
        d.gfx->waypoints = {{0, 0, 40}, {0, -40, 40}, {-40, -40, 40}};
        // The labels are UTF-8 in the source, so umlauts need fromUtf8 before hexText encodes
        // them.
        d.gfx->name = QString::fromUtf8(s.label);
        d.gfx->useName = true;
        d.gfx->colour = 0x0000A0FF;
    }
    // The pathology station is addressed freely (number 12 in a zone of the laboratory's own scheme).
    b.devices().back().fadr = true;

    struct User {
        std::uint8_t zone, n;
        const char *name, *email, *phone, *comment;
        int sendemail;
    };
    // Zone and number repeat those of the stations table; a change there needs the matching row
    // here. The names reach beyond Latin letters, and the blood sign takes two UTF-16 units in
    // hexText.
    const User users[] = {
        {1, 1, "Empfang", "empfang@klinikum.example", "+49 30 1234-100", "", 0},
        {1, 2, "Notaufnahme (Dr. Jürgen Weiß)", "notaufnahme@klinikum.example", "+49 30 1234-112",
         "rund um die Uhr", 1},
        {1, 3, "Apotheke – Łucja Wąsowska", "apotheke@klinikum.example", "+49 30 1234-300", "", 1},
        {1, 4, "Leerbüchsen", "", "", "Sammelstation", 0},
        {2, 1, "Station 2A – Δήμητρα Παππά", "dimitra.pappa@station2a.klinikum.example", "+49 30 1234-210",
         "Adresse länger als 30 Zeichen", 1},
        {2, 2, "Station 2B – Ольга Иванова", "station2b@klinikum.example", "+49 30 1234-220", "", 0},
        {2, 3, "Intensiv – 王芳", "intensiv@klinikum.example", "+49 30 1234-230", "Zugang nur mit Karte", 1},
        {3, 1, "Labor – Zoë Ó Briain", "labor@klinikum.example", "+49 30 1234-400", "", 1},
        {3, 2, "Blutbank 🩸", "blutbank@klinikum.example", "+49 30 1234-410", "", 0},
        {3, 12, "Pathologie", "pathologie@klinikum.example", "+49 30 1234-420", "", 0},
    };
    // Runs on past the table: its ten users get 0 to 9, the two porters 10 and 11.
    int number = 0;
    for (const User& u : users) {
        UserEntry s;
        s.number = number++;
        // Zone 3 with station 12 gives 312, stored as 0x312, in the same two-digit scheme as
        // lumpdest.
        s.dest = SetupFileBuilder::bcd(u.zone * 100u + u.n);
        // The zone in the high byte and the number in the low one: zone 3, station 12 gives 780.
        s.dev = u.zone << 8 | u.n;
        s.cc = u.zone < 3 ? 1 : 2;
        s.name = QString::fromUtf8(u.name);
        s.email = QString::fromUtf8(u.email);
        s.phone = QString::fromUtf8(u.phone);
        s.comment = QString::fromUtf8(u.comment);
        s.sendemail = u.sendemail;
        s.access = 100 + s.number;
        s.group = s.cc;
        b.addUser(s);
    }
    // Users without a destination of their own: the porters, by access number and group.
    UserEntry porter;
    porter.number = number++;
    porter.name = QStringLiteral("Hol- und Bringdienst");
    porter.access = 900;
    porter.group = 255;
    porter.dev = 0x0101;
    porter.cc = 1;
    b.addUser(porter);
    // Starts as a copy, so what is not set again, such as the cc, stays as for the porter. The
    // number has to change, since it names the section.
    UserEntry night = porter;
    night.number = number++;
    night.name = QStringLiteral("Nachtdienst Ståhl");
    night.access = 901;
    night.group = 2;
    night.dev = 65535;
    night.dest = 0x00FFFFFF;
    night.aktiv = false;
    b.addUser(night);
    return b;
}

QString sampleInstallationFolder() {
    // Set by the build: __FILE__ may be relative when the compiler cache rewrites paths.
    return QStringLiteral(KAVLO_TESTING_DATA_DIR "sample-installation/");
}

}  // namespace kavlo::testing
