// The system setup file (index, CC, zone, device, user and 3D sections), the 3D edit-link files and
// the floor pictures.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLatin1String>
#include <QSet>
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "package/QZ3xBasic.h"
#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

namespace {

const QLatin1String kSetupFileName("QZ2XSystemSetup.qzw");
const QLatin1String kEnd("End");
// Marks a text held in encoded form. decodeHexText tests for it but does not strip it: hex2uni
// receives the stored text with the prefix still in front.
const QLatin1String kHexPrefix("__hex__");

// These three limits count UTF-16 units, as QString::size() does. readuser cuts to them and sets a
// cut flag, and writeuser uses the same numbers to recognise a text that was cut, so both sides
// must go on sharing the constants.
constexpr qsizetype kPhoneChars = 30;
constexpr qsizetype kEmailChars = 30;
constexpr qsizetype kCommentChars = 40;
// writegfx copies this many units, 64 bytes, straight out of the record's gfxname field, so the
// field must be at least that long.
constexpr int kGfxNameUnits = 32;  // with the terminating zero

// The index is appended in plain decimal without padding: "wpx" with 3 gives "wpx3", and with 12
// gives "wpx12". The result is part of the file format, so changing it would orphan the keys
// already stored.
QString keyN(const char* base, int i) {
    return QLatin1String(base) + QString::number(i);
}

// Key names with an index, built once: the readers run over a thousand sections per load.
template <int N>
std::array<QString, N> keyTable(const char* base) {
    // The array length N is also the number of keys, so indexes 0 to N-1 are valid. The loops in
    // the readers and writers have to stay within the same N.
    std::array<QString, N> out;
    for (int i = 0; i < N; ++i) out[size_t(i)] = keyN(base, i);
    return out;
}

// Key names of the numbered fields, shared by the matching read and write functions so that both
// sides spell a key alike. Most tables come from keyTable; motpar and zone need another form of
// name and are filled by the constructor.
struct IndexedKeys {
    std::array<QString, 3> sendcmd = keyTable<3>("sendcmd");
    std::array<QString, 3> dial = keyTable<3>("dial");
    std::array<QString, 3> RSBdelay = keyTable<3>("RSBdelay");
    std::array<QString, 3> brakeswitch = keyTable<3>("brakeswitch");
    std::array<QString, 3> sendsecmode = keyTable<3>("sendsecmode");
    std::array<QString, 3> sendsecakt = keyTable<3>("sendsecakt");
    std::array<QString, 10> kurzwahl = keyTable<10>("kurzwahl");
    // First index 0 to 7, second 0 to 3, joined as two single digits: motpar[2][3] holds
    // "motpar23". The name stays unambiguous only while both indexes are below ten.
    std::array<std::array<QString, 4>, 8> motpar;
    // Unlike the other tables, the number is padded to three digits: zone[7] holds "zone007" and
    // zone[15] holds "zone015". keyTable would give "zone7", which is a different key.
    std::array<QString, 16> zone;
    std::array<QString, 16> wpx = keyTable<16>("wpx");
    std::array<QString, 16> wpy = keyTable<16>("wpy");
    std::array<QString, 16> wpz = keyTable<16>("wpz");
    std::array<QString, 8> rs3dx = keyTable<8>("rs3dx");
    std::array<QString, 8> rs3dy = keyTable<8>("rs3dy");
    std::array<QString, 8> rs3dz = keyTable<8>("rs3dz");

    // Runs once, through the static object in keys(). The members initialised in the class body
    // are ready by then, and only the two irregular tables are left to build.
    IndexedKeys() {
        for (int m = 0; m < 8; ++m)
            for (int v = 0; v < 4; ++v)
                motpar[size_t(m)][size_t(v)] =
                    QLatin1String("motpar") + QString::number(m) + QString::number(v);
        for (int i = 0; i < 16; ++i)
            zone[size_t(i)] = QLatin1String("zone") + QString::number(i).rightJustified(3, u'0');
    }
};

// The table is built on the first call. C++ makes that initialisation safe between threads, and
// the result is const, so the reference can be used without a lock and stays valid for the rest of
// the program.
const IndexedKeys& keys() {
    static const IndexedKeys k;
    return k;
}

// Fixed form of "0x" and eight upper-case digits: 255 gives "0x000000FF". Callers cast signed
// fields to unsigned first, so -1 gives "0xFFFFFFFF" and not a minus sign. Only the digits go
// through toUpper(), so the x stays small.
QString codeText(std::uint32_t v) {
    return QLatin1String("0x") + QString::number(v, 16).toUpper().rightJustified(8, u'0');
}

// Reads and writes of one section. Without an ini object every read gives its default and every
// write is dropped.
class Section {
public:
    // Neither argument is copied. The name must be a variable that outlives the Section, not a
    // temporary, and the IniFile still belongs to the program state, so a Section is to be used
    // only while the setup mutex is held.
    Section(IniFile* ini, const QString& name) : m_ini(ini), m_name(name) {}

    // The default also stands in when no setup file is open, so a caller cannot tell a missing
    // file from a missing key by this result.
    int integer(const QString& key, int def) const {
        return m_ini ? m_ini->readInteger(m_name, key, def) : def;
    }
    QString text(const QString& key) const { return m_ini ? m_ini->readString(m_name, key) : QString(); }
    bool exists(const QString& key) const { return m_ini && m_ini->valueExists(m_name, key); }

    // Tolerant flag read.
    bool flag(const QString& key, bool def) const {
        // A number of 1 or more is true, whatever follows from its first character. Anything else
        // is judged by that first character: "True" gives true, "0" and "false" give false, while
        // "-1" and "yes" fall through to the default.
        const QString t = text(key);
        int v = 0;
        if (IniFile::parseInteger(t, v) && v >= 1) return true;
        // Must come before the switch, which reads the first character and would have none to read
        // in an empty text.
        if (t.isEmpty()) return def;
        switch (t.at(0).unicode()) {
            case u'T':
            case u't':
                return true;
            case u'F':
            case u'f':
            case u'0':
                return false;
            default:
                return def;
        }
    }

    // The integer in the width of T (its low-order bits). By value: the record fields are packed.
    template <typename T>
    std::remove_cvref_t<T> as(const QString& key, int def) const {
        // Narrowing keeps the low bits: a stored 300 read into an 8-bit field becomes 44, and a
        // default of -1 fills an unsigned field with ones. The reference is stripped from T
        // because decltype of an array element such as d.dial[i] is a reference type.
        return static_cast<std::remove_cvref_t<T>>(integer(key, def));
    }

    // Takes 64 bits so that signed and unsigned 32-bit fields alike are written with their own
    // value, without a cast at the call.
    void putInteger(const QString& key, std::int64_t v) {
        if (m_ini) m_ini->writeString(m_name, key, QString::number(v));
    }
    // For fields that are kept as bit patterns in the file, such as destinations and versions; see
    // codeText for the form.
    void putCode(const QString& key, std::uint32_t v) {
        if (m_ini) m_ini->writeString(m_name, key, codeText(v));
    }
    void putFlag(const QString& key, bool v) {
        if (m_ini) m_ini->writeBool(m_name, key, v);
    }
    void putText(const QString& key, const QString& v) {
        if (m_ini) m_ini->writeString(m_name, key, v);
    }

private:
    // Not owned, and null while no setup file is open. Each access in this class tests it.
    IniFile* m_ini;
    // A reference, so the Section reads the caller's string at each access.
    const QString& m_name;
};

// Stored text of a "__hex__" key, decoded. Plain text is taken as the per-unit UTF-8 form of the
// file's bytes, as the converter defines it.
QString decodeHexText(TQZ3xBasic& basic, const IniFile* ini, const QString& stored) {
    // Both kinds of text end in hex2uni. The encoded form is passed as Latin-1 bytes, prefix
    // included.
    if (stored.startsWith(kHexPrefix)) return basic.hex2uni(stored.toLatin1());
    // Plain text has to be turned back into the bytes the file holds, and that depends on the
    // file's encoding: UTF-8 when the ini object says so, else the code page. Without an ini
    // object the code page is taken.
    return basic.hex2uni(ini && ini->isUtf8() ? stored.toUtf8() : codepage::fromUnicode(stored));
}

// Empty without an ini folder: a bare name would depend on the current directory.
QString gfxEditPath(TQZFE& fe, std::uint8_t n) {
    // The file name is joined on directly, so the folder must bring its own closing separator.
    // With n = 3 the name is "gfxedit3.qzw". Callers have to test for an empty result before they
    // open anything.
    const QString folder = fe.iniFolder();
    if (folder.isEmpty()) return {};
    return folder + QLatin1String("gfxedit") + QString::number(n) + QLatin1String(".qzw");
}

// Also joined without a separator. There is no test for an empty folder here, so loadfloorpic and
// savefloorpic call hasdatafolder first and must go on doing so.
QString floorPicPath(const QString& dbdir, std::uint8_t n) {
    return dbdir + QLatin1String("floorpic") + QString::number(n) + QLatin1String(".bmp");
}

}  // namespace

// --- the file and the index ---

bool TQZFE::opensetupfile() {
    // Loads the setup file afresh into the state that the other functions here share. Edits that
    // were not saved with updatesetupfile are lost, because the old object is dropped.
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Dropped before anything can fail, so after a false result no old contents remain: reads then
    // give their defaults and writes go nowhere.
    p.ini.reset();
    p.unreadable = false;
    if (!TQZ3xBasic::hasdatafolder(m_dbdir)) return false;
    auto ini = std::make_unique<IniFile>();
    // Only an unreadable file is refused and remembered for setupfileproblem. Any other load
    // status still installs the object, so setupfileopen can be true while setupfileloaded is
    // false.
    if (ini->load(datafile(kSetupFileName)) == IniFile::LoadStatus::Unreadable) {
        p.unreadable = true;
        return false;
    }
    // Installed only after loading is done, so a failed attempt leaves no half-filled object in
    // the shared state.
    p.ini = std::move(ini);
    return true;
}

QString TQZFE::setupfileproblem(const QString& logname) {
    // Judges the outcome of the last opensetupfile and does not open the file itself. An empty
    // result means that no problem was found; otherwise the same text is logged and returned.
    QString problem;
    {
        // The inner block ends the lock before the log is written, so other threads can use the
        // setup data while logfile runs.
        FeSetupProgram& p = programState().setup;
        std::lock_guard<std::mutex> lock(p.mutex);
        const QString path = datafile(kSetupFileName);
        // Has to be tested separately, since an unreadable file leaves no ini object that the
        // second branch could look at.
        if (p.unreadable) {
            problem = QStringLiteral("The system setup file cannot be read: ") + path;
        } else if (p.ini && p.ini->loadStatus() == IniFile::LoadStatus::Loaded) {
            // Written as the file holds it: blank lines and nothing else count as empty.
            const QByteArray text = p.ini->toBytes();
            // Two signs of damage: there is content but not one section was recognised, or the
            // content holds a zero byte. An entirely empty file is not reported.
            if (!text.isEmpty() && (p.ini->sections().isEmpty() || text.contains('\0')))
                problem = QStringLiteral("The system setup file is damaged: ") + path;
        }
    }
    // Uses the local copy of the text only; the shared state is no longer locked here.
    if (!problem.isEmpty()) m_basic.logfile(logname, problem);
    return problem;
}

bool TQZFE::updatesetupfile() {
    // The write functions of this file work on the ini object in memory and do not save it; this
    // call does. The lock is held throughout, so no other thread can change the object during the
    // save. False when no file is open or saving failed.
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Written beside the file and renamed over it: other programs and PCs read it at any time.
    return p.ini && p.ini->save();
}

bool TQZFE::setupfileopen() {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.ini != nullptr;
}

bool TQZFE::setupfileloaded() {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.ini && p.ini->loadStatus() == IniFile::LoadStatus::Loaded;
}

bool TQZFE::readbool(const QString& section, const QString& key, bool def) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Same tolerant reading as the flags of the user and 3D sections. Without an open setup file
    // the caller's default comes back.
    return Section(p.ini.get(), section).flag(key, def);
}

namespace {

// Returned by reference from a static string, which lets a Section refer to it without outliving
// it.
const QString& indexSection() {
    static const QString s = QStringLiteral("DeviceIndex");
    return s;
}

QString indexKey(TQZ3xBasic& basic, int n) {
    return QLatin1String("Dev") + basic.inttostr_def(n, 4);
}

// The end mark stands for four cases: a stored "End", a missing key, a number below 1 and no open
// file. A walk through the index therefore stops at the first gap, even if entries with higher
// numbers exist.
QString indexEntry(TQZ3xBasic& basic, const IniFile* ini, int n) {
    if (!ini || n < 1) return kEnd;
    return ini->readString(indexSection(), indexKey(basic, n), kEnd);
}

}  // namespace

void TQZFE::writeindextyp() {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // readindextyp falls back to the same value 1, so an index without this key reads the same as
    // one written here.
    if (p.ini) p.ini->writeInteger(indexSection(), QStringLiteral("Typ"), 1);
}

int TQZFE::readindextyp() {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    return Section(p.ini.get(), indexSection()).integer(QStringLiteral("Typ"), 1);
}

// Entries are meant to be written in ascending order, since each write also moves the end mark.
// Writing number 3 of a ten-entry index replaces entry 4 by "End", and 5 to 10, though still in
// the file, are no longer reached by the walks below.
void TQZFE::writedeviceindex(const QString& name, int n) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // The upper limit is refused because the end mark goes to n + 1, which would overflow.
    if (!p.ini || n < 1 || n == INT32_MAX) return;
    p.ini->writeString(indexSection(), indexKey(m_basic, n), name);
    p.ini->writeString(indexSection(), indexKey(m_basic, n + 1), kEnd);
}

QString TQZFE::readdeviceindex(int n) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    return indexEntry(m_basic, p.ini.get(), n);
}

int TQZFE::deviceindexend() {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // The result is the number where the next entry belongs: with entries 1 to 3 it is 4, and for
    // an empty index or no open file it is 1. The number of entries is the result minus one.
    int n = 1;
    while (n < INT32_MAX && indexEntry(m_basic, p.ini.get(), n) != kEnd) ++n;
    return n;
}

bool TQZFE::indeviceindex(const QString& name) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Walks from 1 up to the first end mark. Names are compared exactly, upper and lower case
    // included, which is stricter than the comparison in devicelist.
    for (int n = 1; n < INT32_MAX; ++n) {
        const QString e = indexEntry(m_basic, p.ini.get(), n);
        if (e == name) return true;
        if (e == kEnd) return false;
    }
    return false;
}

// Returns the index in its own order, each name once and at most limit names. The two optional
// results tell what was left out: more says that a further distinct name follows, and repeats
// counts the doubles dropped up to that point. Either pointer may be null.
QStringList TQZFE::devicelist(int limit, bool* more, int* repeats) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    QStringList out;
    QSet<QString> seen;
    int dropped = 0;
    bool left = false;
    for (int n = 1; n < INT32_MAX; ++n) {
        const QString e = indexEntry(m_basic, p.ini.get(), n);
        if (e == kEnd) break;
        // Section names match without regard to case, so "devcc01..." names the same section.
        const QString folded = e.toCaseFolded();
        // Tested before the limit, so a double beyond the limit does not count as a left-out name.
        // With A, B, a, C and a limit of 2, the result is A and B, repeats is 1 and more is true
        // because of C.
        if (seen.contains(folded)) {
            ++dropped;
            continue;
        }
        // Reached only with a new name in hand, so more is set only if something really is missing
        // from the list.
        if (out.size() >= limit) {
            left = true;
            break;
        }
        // The folded form serves for comparing; the list gets the name as the index spells it.
        seen.insert(folded);
        out.append(e);
    }
    if (more) *more = left;
    if (repeats) *repeats = dropped;
    return out;
}

// --- node sections ---

QString TQZFE::devsectionname(std::uint8_t cc, std::uint8_t zone, std::uint8_t n) {
    // Builds the section name from controller, zone and node number. The letter comes from the
    // range of n: 0 to 127 gives S, 128 to 249 gives W, 250 to 255 gives D. The names are the link
    // between the index and the sections, so the ranges must not move.
    QString s = QLatin1String("DevCC") + m_basic.inttostr_def(cc, 2) + u'Z' + m_basic.inttostr_def(zone, 3);
    if (n < 128) return s + u'S' + m_basic.inttostr_def(n, 3);
    // This range is renumbered from 0: n = 130 is written as number 2 after the W. The D range
    // below keeps its number, so 254 stays 254.
    if (n < 250) return s + u'W' + m_basic.inttostr_def(n - 128, 3);
    return s + u'D' + m_basic.inttostr_def(n, 3);
}

int TQZFE::readdevicetyp(const QString& section) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Tells which reader fits a section: writecc stores 3 here and writezone stores 4. A missing
    // section or key gives 0.
    return Section(p.ini.get(), section).integer(QStringLiteral("typ"), 0);
}

// Stores a device record in its section and returns the section's name. The name comes back even
// when no setup file is open and nothing could be stored. The index is not touched; entering the
// name there is a separate call of writedeviceindex.
QString TQZFE::writedevice(const qzdevice& dev) {
    // devnr carries the zone in its high byte and the node in its low byte: 1410 is 5 * 256 + 130,
    // thus zone 5, node 130.
    const QString name = devsectionname(dev.cc, std::uint8_t(dev.devnr >> 8), std::uint8_t(dev.devnr));
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    Section s(p.ini.get(), name);
    const IndexedKeys& k = keys();
    s.putFlag(QStringLiteral("fadr"), dev.fadr != 0);
    s.putInteger(QStringLiteral("cc"), dev.cc);
    s.putInteger(QStringLiteral("devnr"), dev.devnr);
    s.putInteger(QStringLiteral("typ"), dev.typ);
    s.putInteger(QStringLiteral("cctyp"), dev.cctyp);
    s.putInteger(QStringLiteral("devbefore"), dev.devbefore);
    s.putInteger(QStringLiteral("dir"), dev.dir);
    s.putInteger(QStringLiteral("homepos"), dev.homepos);
    s.putInteger(QStringLiteral("traffic"), dev.traffic);
    s.putInteger(QStringLiteral("equiped"), dev.equiped);
    s.putInteger(QStringLiteral("oben"), dev.oben);
    s.putInteger(QStringLiteral("dist"), dev.dist);
    s.putInteger(QStringLiteral("meter"), dev.meter);
    s.putInteger(QStringLiteral("rectyp"), dev.rectyp);
    // The tables used here have three keys each, matching the three-element fields of the record.
    for (size_t i = 0; i < 3; ++i) {
        s.putInteger(k.sendcmd[i], dev.sendcmd[i]);
        s.putInteger(k.dial[i], dev.dial[i]);
        s.putInteger(k.RSBdelay[i], dev.RSBdelay[i]);
        s.putInteger(k.brakeswitch[i], dev.brakeswitch[i]);
        s.putInteger(k.sendsecmode[i], dev.sendsecmode[i]);
        s.putInteger(k.sendsecakt[i], dev.sendsecakt[i]);
    }
    s.putInteger(QStringLiteral("sendrfid"), dev.sendrfid);
    s.putInteger(QStringLiteral("defkurzwahl"), dev.defkurzwahl);
    // Rewritten only when changed, so a hand-written form ("0x1234") stays as it is.
    for (size_t i = 0; i < 10; ++i)
        if (s.integer(k.kurzwahl[i], -1) != dev.kurzwahl[i])
            s.putCode(k.kurzwahl[i], std::uint32_t(dev.kurzwahl[i]));
    s.putInteger(QStringLiteral("brakedev"), dev.brakedev);
    s.putInteger(QStringLiteral("neighbordev"), dev.neighbordev);
    s.putInteger(QStringLiteral("neighborzone"), dev.neighborzone);
    s.putInteger(QStringLiteral("slots"), dev.slots);
    s.putInteger(QStringLiteral("umlgrund"), dev.umlgrund);
    // Cast to unsigned so that -1, the reader's default for a missing key, is stored as
    // 0xFFFFFFFF.
    s.putCode(QStringLiteral("umldest"), std::uint32_t(dev.umldest));
    s.putInteger(QStringLiteral("kv"), dev.kv);
    s.putInteger(QStringLiteral("aks"), dev.aks);
    s.putInteger(QStringLiteral("recrfid"), dev.recrfid);
    s.putInteger(QStringLiteral("returntime"), dev.returntime);
    s.putInteger(QStringLiteral("userstate"), dev.userstate);
    s.putInteger(QStringLiteral("recsecmode"), dev.recsecmode);
    s.putInteger(QStringLiteral("recsecakt"), dev.recsecakt);
    s.putInteger(QStringLiteral("gruppe"), dev.gruppe);
    // Reduced to 0 or 1, as in readdevice, so that any other non-zero value in the record does not
    // reach the file.
    s.putInteger(QStringLiteral("sendfast"), dev.sendfast != 0 ? 1 : 0);
    s.putInteger(QStringLiteral("recfast"), dev.recfast != 0 ? 1 : 0);
    s.putInteger(QStringLiteral("sprio"), dev.sprio);
    s.putInteger(QStringLiteral("rprio"), dev.rprio);
    s.putInteger(QStringLiteral("wendedev"), dev.wendedev);
    s.putInteger(QStringLiteral("saugrs"), dev.saugrs);
    s.putInteger(QStringLiteral("blasrs"), dev.blasrs);
    // Written only where the stored byte differs. A missing key reads as -1, which narrows to 255;
    // a value of 255 then counts as equal and adds no key, and readdevice gives 255 for that
    // missing key again. The two defaults belong together.
    for (size_t m = 0; m < 8; ++m)
        for (size_t v = 0; v < 4; ++v)
            if (std::uint8_t(s.integer(k.motpar[m][v], -1)) != dev.motpar[m][v])
                s.putInteger(k.motpar[m][v], dev.motpar[m][v]);
    s.putInteger(QStringLiteral("errorstrat"), dev.errorstrat);
    s.putInteger(QStringLiteral("NT"), dev.NT);
    s.putInteger(QStringLiteral("emptydev"), dev.emptydev);
    s.putInteger(QStringLiteral("ventilation"), dev.ventilation);
    s.putInteger(QStringLiteral("tbhsoll"), dev.tbhsoll);
    s.putCode(QStringLiteral("version"), dev.version);
    return name;
}

// Fills a whole record from one section. There is no error result: a missing section or no open
// file gives a record of defaults, mostly 255, 65535 or -1 according to the width of the field.
qzdevice TQZFE::readdevice(const QString& section) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    const Section s(p.ini.get(), section);
    const IndexedKeys& k = keys();
    qzdevice d;
    // Any field that is not assigned below keeps all bits set, the same pattern that the usual
    // defaults have.
    std::memset(&d, 0xFF, sizeof d);
    d.fadr = s.integer(QStringLiteral("fadr"), 0) != 0 ? 1 : 0;  // strict: "True" is no number
    d.devnr = s.as<decltype(d.devnr)>(QStringLiteral("devnr"), 65535);
    d.cc = s.as<decltype(d.cc)>(QStringLiteral("cc"), 255);
    d.typ = s.as<decltype(d.typ)>(QStringLiteral("typ"), 255);
    d.cctyp = s.as<decltype(d.cctyp)>(QStringLiteral("cctyp"), 255);
    d.devbefore = s.as<decltype(d.devbefore)>(QStringLiteral("devbefore"), 255);
    d.dir = s.as<decltype(d.dir)>(QStringLiteral("dir"), 255);
    d.traffic = s.as<decltype(d.traffic)>(QStringLiteral("traffic"), 255);
    d.equiped = s.as<decltype(d.equiped)>(QStringLiteral("equiped"), 255);
    d.oben = s.as<decltype(d.oben)>(QStringLiteral("oben"), 255);
    d.homepos = s.as<decltype(d.homepos)>(QStringLiteral("homepos"), 255);
    d.rectyp = s.as<decltype(d.rectyp)>(QStringLiteral("rectyp"), 255);
    d.dist = s.as<decltype(d.dist)>(QStringLiteral("dist"), 65535);
    // One of the few defaults here that is not the all-ones pattern: without the key the value is
    // 10.
    d.meter = s.as<decltype(d.meter)>(QStringLiteral("meter"), 10);
    for (size_t i = 0; i < 3; ++i) {
        d.sendcmd[i] = s.as<decltype(d.sendcmd[i])>(k.sendcmd[i], 255);
        d.dial[i] = s.as<decltype(d.dial[i])>(k.dial[i], 255);
        d.RSBdelay[i] = s.as<decltype(d.RSBdelay[i])>(k.RSBdelay[i], 65535);
        d.brakeswitch[i] = s.as<decltype(d.brakeswitch[i])>(k.brakeswitch[i], 255);
        d.sendsecmode[i] = s.as<decltype(d.sendsecmode[i])>(k.sendsecmode[i], 255);
        d.sendsecakt[i] = s.as<decltype(d.sendsecakt[i])>(k.sendsecakt[i], 255);
    }
    d.sendrfid = s.as<decltype(d.sendrfid)>(QStringLiteral("sendrfid"), 255);
    // The default -1 matches the comparison in writedevice, which adds no key for a -1 that the
    // file does not hold. With another default here, such an entry would change between saving and
    // loading.
    for (size_t i = 0; i < 10; ++i) d.kurzwahl[i] = s.as<decltype(d.kurzwahl[i])>(k.kurzwahl[i], -1);
    d.defkurzwahl = s.as<decltype(d.defkurzwahl)>(QStringLiteral("defkurzwahl"), -1);
    d.brakedev = s.as<decltype(d.brakedev)>(QStringLiteral("brakedev"), 255);
    d.umlgrund = s.as<decltype(d.umlgrund)>(QStringLiteral("umlgrund"), 255);
    d.aks = s.as<decltype(d.aks)>(QStringLiteral("aks"), 255);
    d.kv = s.as<decltype(d.kv)>(QStringLiteral("kv"), 255);
    d.recrfid = s.as<decltype(d.recrfid)>(QStringLiteral("recrfid"), 255);
    d.returntime = s.as<decltype(d.returntime)>(QStringLiteral("returntime"), 255);
    d.umldest = s.as<decltype(d.umldest)>(QStringLiteral("umldest"), -1);
    d.userstate = s.as<decltype(d.userstate)>(QStringLiteral("userstate"), 255);
    d.recsecmode = s.as<decltype(d.recsecmode)>(QStringLiteral("recsecmode"), 255);
    d.recsecakt = s.as<decltype(d.recsecakt)>(QStringLiteral("recsecakt"), 255);
    d.gruppe = s.as<decltype(d.gruppe)>(QStringLiteral("gruppe"), 255);
    // A missing key gives -1, which is not zero, so this flag and recfast are on unless the file
    // says 0. The fadr flag above is the opposite: off when missing.
    d.sendfast = s.integer(QStringLiteral("sendfast"), -1) != 0 ? 1 : 0;
    d.recfast = s.integer(QStringLiteral("recfast"), -1) != 0 ? 1 : 0;
    d.sprio = s.as<decltype(d.sprio)>(QStringLiteral("sprio"), 255);
    d.rprio = s.as<decltype(d.rprio)>(QStringLiteral("rprio"), 255);
    d.wendedev = s.as<decltype(d.wendedev)>(QStringLiteral("wendedev"), 255);
    d.saugrs = s.as<decltype(d.saugrs)>(QStringLiteral("saugrs"), 255);
    d.blasrs = s.as<decltype(d.blasrs)>(QStringLiteral("blasrs"), 255);
    for (size_t m = 0; m < 8; ++m)
        for (size_t v = 0; v < 4; ++v) d.motpar[m][v] = s.as<decltype(d.motpar[m][v])>(k.motpar[m][v], 255);
    d.errorstrat = s.as<decltype(d.errorstrat)>(QStringLiteral("errorstrat"), 255);
    d.NT = s.as<decltype(d.NT)>(QStringLiteral("NT"), 255);
    d.emptydev = s.as<decltype(d.emptydev)>(QStringLiteral("emptydev"), 255);
    d.ventilation = s.as<decltype(d.ventilation)>(QStringLiteral("ventilation"), 255);
    d.tbhsoll = s.as<decltype(d.tbhsoll)>(QStringLiteral("tbhsoll"), 65535);
    d.neighborzone = s.as<decltype(d.neighborzone)>(QStringLiteral("neighborzone"), 255);
    d.neighbordev = s.as<decltype(d.neighbordev)>(QStringLiteral("neighbordev"), 255);
    d.slots = s.as<decltype(d.slots)>(QStringLiteral("slots"), 255);
    d.version = s.as<decltype(d.version)>(QStringLiteral("version"), -1);
    return d;
}

void TQZFE::writecc(const ccdata& c) {
    // A controller has zone 0 and node 0, so its section falls in the S range of devsectionname.
    const QString name = devsectionname(c.cc, 0, 0);
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    Section s(p.ini.get(), name);
    // The fixed type is written whatever c.typ holds, since readdevicetyp relies on it to tell the
    // section's kind.
    s.putInteger(QStringLiteral("typ"), 3);
    s.putInteger(QStringLiteral("cc"), c.cc);
    // Sixteen zone entries under the padded key names, "zone000" to "zone015".
    for (size_t i = 0; i < 16; ++i) s.putInteger(keys().zone[i], c.zone[i]);
    s.putInteger(QStringLiteral("digits"), c.digits);
    s.putInteger(QStringLiteral("tranfra"), c.tranfra);
    s.putInteger(QStringLiteral("menulang"), c.menulang);
    s.putInteger(QStringLiteral("statlang"), c.statlang);
    s.putInteger(QStringLiteral("powermax"), c.powermax);
    s.putInteger(QStringLiteral("emptymode"), c.emptymode);
    s.putInteger(QStringLiteral("relaisdev"), c.relaisdev);
    s.putInteger(QStringLiteral("relaisaks"), c.relaisaks);
    s.putInteger(QStringLiteral("masterccrs"), c.masterccrs);
    s.putInteger(QStringLiteral("rssb"), c.rssb);
    s.putInteger(QStringLiteral("alarmrs"), c.alarmrs);
    s.putInteger(QStringLiteral("alarmrx"), c.alarmrx);
    s.putInteger(QStringLiteral("feuerrs"), c.feuerrs);
    s.putInteger(QStringLiteral("feuerrx"), c.feuerrx);
    s.putInteger(QStringLiteral("prtprot"), c.prtprot);
    s.putInteger(QStringLiteral("prtendlos"), c.prtendlos);
    s.putInteger(QStringLiteral("prtzeilen"), c.prtzeilen);
    s.putInteger(QStringLiteral("historyon"), c.historyon);
    s.putInteger(QStringLiteral("canlong"), c.canlong);
    // statbycc is left to whoever wrote it.
}

// Counterpart of writecc, with defaults for all that is missing. The type is set and not read, so
// the caller should have checked with readdevicetyp that the section belongs to a controller.
ccdata TQZFE::readcc(const QString& section) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    const Section s(p.ini.get(), section);
    ccdata c;
    std::memset(&c, 0xFF, sizeof c);
    c.typ = 3;
    c.cc = s.as<decltype(c.cc)>(QStringLiteral("cc"), 255);
    for (size_t i = 0; i < 16; ++i) c.zone[i] = s.as<decltype(c.zone[i])>(keys().zone[i], 255);
    // Not all defaults are 255 here: digits falls back to 6, and statlang, powermax, alarmrs and
    // feuerrs fall back to 0.
    c.digits = s.as<decltype(c.digits)>(QStringLiteral("digits"), 6);
    c.tranfra = s.as<decltype(c.tranfra)>(QStringLiteral("tranfra"), 255);
    c.menulang = s.as<decltype(c.menulang)>(QStringLiteral("menulang"), 255);
    c.statlang = s.as<decltype(c.statlang)>(QStringLiteral("statlang"), 0);
    c.powermax = s.as<decltype(c.powermax)>(QStringLiteral("powermax"), 0);
    c.emptymode = s.as<decltype(c.emptymode)>(QStringLiteral("emptymode"), 255);
    c.relaisdev = s.as<decltype(c.relaisdev)>(QStringLiteral("relaisdev"), 255);
    c.relaisaks = s.as<decltype(c.relaisaks)>(QStringLiteral("relaisaks"), 255);
    c.masterccrs = s.as<decltype(c.masterccrs)>(QStringLiteral("masterccrs"), 255);
    c.rssb = s.as<decltype(c.rssb)>(QStringLiteral("rssb"), 255);
    c.alarmrs = s.as<decltype(c.alarmrs)>(QStringLiteral("alarmrs"), 0);
    c.alarmrx = s.as<decltype(c.alarmrx)>(QStringLiteral("alarmrx"), 255);
    c.feuerrs = s.as<decltype(c.feuerrs)>(QStringLiteral("feuerrs"), 0);
    c.feuerrx = s.as<decltype(c.feuerrx)>(QStringLiteral("feuerrx"), 255);
    c.prtprot = s.as<decltype(c.prtprot)>(QStringLiteral("prtprot"), 255);
    c.prtendlos = s.as<decltype(c.prtendlos)>(QStringLiteral("prtendlos"), 255);
    c.prtzeilen = s.as<decltype(c.prtzeilen)>(QStringLiteral("prtzeilen"), 255);
    c.canlong = s.as<decltype(c.canlong)>(QStringLiteral("canlong"), 255);
    c.historyon = s.as<decltype(c.historyon)>(QStringLiteral("historyon"), 255);
    // Read although writecc does not write it, so a change made to this field in the record does
    // not get back to the file through writecc.
    c.statbycc = s.as<decltype(c.statbycc)>(QStringLiteral("statbycc"), 255);
    return c;
}

void TQZFE::writezone(const qzZone& z) {
    // Node number 254 lies in the D range, which gives the zone a section of its own beside those
    // of its devices.
    const QString name = devsectionname(z.cc, z.zone, 254);
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    Section s(p.ini.get(), name);
    s.putInteger(QStringLiteral("typ"), 4);
    s.putInteger(QStringLiteral("cc"), z.cc);
    s.putInteger(QStringLiteral("zone"), z.zone);
    s.putInteger(QStringLiteral("segnr"), z.segnr);
    s.putInteger(QStringLiteral("rootdev"), z.rootdev);
    s.putInteger(QStringLiteral("blowertyp"), z.blowertyp);
    s.putInteger(QStringLiteral("blowerdev"), z.blowerdev);
    s.putInteger(QStringLiteral("blowerGU"), z.blowerGU);
    s.putInteger(QStringLiteral("blowercap"), z.blowercap);
    s.putInteger(QStringLiteral("phasenwd"), z.phasenwd);
    s.putInteger(QStringLiteral("speed"), z.speed);
    s.putInteger(QStringLiteral("blowerMZ"), z.blowerMZ);
    s.putInteger(QStringLiteral("blowermotnr"), z.blowermotnr);
    s.putInteger(QStringLiteral("frequenz"), z.frequenz);
    s.putInteger(QStringLiteral("blowernachlzeit"), z.blowernachlzeit);
    s.putInteger(QStringLiteral("blowerauszeit"), z.blowerauszeit);
    // 255 stands for no second blower. The eleven keys written here are the same eleven that the
    // other branch deletes, so a new key of this group must go into both lists. The deletion calls
    // the ini object directly and not through Section, so it needs its own null test.
    if (z.blowertyp1 != 255) {
        s.putInteger(QStringLiteral("blowertyp1"), z.blowertyp1);
        s.putInteger(QStringLiteral("blowerdev1"), z.blowerdev1);
        s.putInteger(QStringLiteral("blowerGU1"), z.blowerGU1);
        s.putInteger(QStringLiteral("blowercap1"), z.blowercap1);
        s.putInteger(QStringLiteral("phasenwd1"), z.phasenwd1);
        s.putInteger(QStringLiteral("speed1"), z.speed1);
        s.putInteger(QStringLiteral("blowerMZ1"), z.blowerMZ1);
        s.putInteger(QStringLiteral("blowermotnr1"), z.blowermotnr1);
        s.putInteger(QStringLiteral("frequenz1"), z.frequenz1);
        s.putInteger(QStringLiteral("blowernachlzeit1"), z.blowernachlzeit1);
        s.putInteger(QStringLiteral("blowerauszeit1"), z.blowerauszeit1);
    } else if (p.ini) {
        // A removed second blower must not come back from its old keys at the next load.
        for (const char* key :
             {"blowertyp1", "blowerdev1", "blowerGU1", "blowercap1", "phasenwd1", "speed1", "blowerMZ1",
              "blowermotnr1", "frequenz1", "blowernachlzeit1", "blowerauszeit1"})
            p.ini->deleteKey(name, QLatin1String(key));
    }
    s.putInteger(QStringLiteral("rauszeit"), z.rauszeit);
    s.putInteger(QStringLiteral("suchzeit"), z.suchzeit);
    // These four destinations use the eight-digit hex form; -1, the default in readzone, is stored
    // as 0xFFFFFFFF.
    s.putCode(QStringLiteral("lumpdest"), std::uint32_t(z.lumpdest));
    s.putCode(QStringLiteral("glumpdest"), std::uint32_t(z.glumpdest));
    s.putCode(QStringLiteral("fixdest1"), std::uint32_t(z.fixdest1));
    s.putCode(QStringLiteral("fixdest2"), std::uint32_t(z.fixdest2));
    s.putInteger(QStringLiteral("MCanz"), z.MCanz);
    s.putInteger(QStringLiteral("MCzeit"), z.MCzeit);
    s.putInteger(QStringLiteral("MCmax"), z.MCmax);
    s.putInteger(QStringLiteral("MCoverbook"), z.MCoverbook);
    s.putInteger(QStringLiteral("fahrroutine"), z.fahrroutine);
    s.putInteger(QStringLiteral("Aerror"), z.Aerror);
    s.putInteger(QStringLiteral("Berror"), z.Berror);
    s.putInteger(QStringLiteral("Cerror"), z.Cerror);
    s.putInteger(QStringLiteral("Derror"), z.Derror);
    s.putInteger(QStringLiteral("Eerror"), z.Eerror);
    s.putInteger(QStringLiteral("Perror"), z.Perror);
}

// Counterpart of writezone. As in readcc, the type is set and not read, and a missing section
// gives a record of defaults.
qzZone TQZFE::readzone(const QString& section) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    const Section s(p.ini.get(), section);
    qzZone z;
    std::memset(&z, 0xFF, sizeof z);
    z.typ = 4;
    z.cc = s.as<decltype(z.cc)>(QStringLiteral("cc"), 255);
    z.zone = s.as<decltype(z.zone)>(QStringLiteral("zone"), 255);
    z.segnr = s.as<decltype(z.segnr)>(QStringLiteral("segnr"), 255);
    z.rootdev = s.as<decltype(z.rootdev)>(QStringLiteral("rootdev"), 255);
    z.blowertyp = s.as<decltype(z.blowertyp)>(QStringLiteral("blowertyp"), 255);
    // After writezone has deleted the second blower's keys this reads as 255 again, so the next
    // writezone takes the deleting branch once more and the state is stable.
    z.blowertyp1 = s.as<decltype(z.blowertyp1)>(QStringLiteral("blowertyp1"), 255);
    z.blowerdev = s.as<decltype(z.blowerdev)>(QStringLiteral("blowerdev"), 255);
    z.blowerdev1 = s.as<decltype(z.blowerdev1)>(QStringLiteral("blowerdev1"), 255);
    z.blowerGU = s.as<decltype(z.blowerGU)>(QStringLiteral("blowerGU"), 255);
    z.blowerGU1 = s.as<decltype(z.blowerGU1)>(QStringLiteral("blowerGU1"), 255);
    z.blowercap = s.as<decltype(z.blowercap)>(QStringLiteral("blowercap"), 255);
    z.blowercap1 = s.as<decltype(z.blowercap1)>(QStringLiteral("blowercap1"), 255);
    z.phasenwd = s.as<decltype(z.phasenwd)>(QStringLiteral("phasenwd"), 255);
    z.phasenwd1 = s.as<decltype(z.phasenwd1)>(QStringLiteral("phasenwd1"), 255);
    z.speed = s.as<decltype(z.speed)>(QStringLiteral("speed"), 255);
    z.speed1 = s.as<decltype(z.speed1)>(QStringLiteral("speed1"), 255);
    z.blowerMZ = s.as<decltype(z.blowerMZ)>(QStringLiteral("blowerMZ"), 255);
    z.blowerMZ1 = s.as<decltype(z.blowerMZ1)>(QStringLiteral("blowerMZ1"), 255);
    z.blowermotnr = s.as<decltype(z.blowermotnr)>(QStringLiteral("blowermotnr"), 255);
    z.blowermotnr1 = s.as<decltype(z.blowermotnr1)>(QStringLiteral("blowermotnr1"), 255);
    z.frequenz = s.as<decltype(z.frequenz)>(QStringLiteral("frequenz"), 255);
    z.frequenz1 = s.as<decltype(z.frequenz1)>(QStringLiteral("frequenz1"), 255);
    // The time fields in this block and the two below are 16 bits wide in their defaults: missing
    // reads as 65535, where the fields around them use 255.
    z.blowernachlzeit = s.as<decltype(z.blowernachlzeit)>(QStringLiteral("blowernachlzeit"), 65535);
    z.blowernachlzeit1 = s.as<decltype(z.blowernachlzeit1)>(QStringLiteral("blowernachlzeit1"), 65535);
    z.blowerauszeit = s.as<decltype(z.blowerauszeit)>(QStringLiteral("blowerauszeit"), 65535);
    z.blowerauszeit1 = s.as<decltype(z.blowerauszeit1)>(QStringLiteral("blowerauszeit1"), 65535);
    z.rauszeit = s.as<decltype(z.rauszeit)>(QStringLiteral("rauszeit"), 65535);
    z.suchzeit = s.as<decltype(z.suchzeit)>(QStringLiteral("suchzeit"), 65535);
    z.lumpdest = s.as<decltype(z.lumpdest)>(QStringLiteral("lumpdest"), -1);
    z.glumpdest = s.as<decltype(z.glumpdest)>(QStringLiteral("glumpdest"), -1);
    z.fixdest1 = s.as<decltype(z.fixdest1)>(QStringLiteral("fixdest1"), -1);
    z.fixdest2 = s.as<decltype(z.fixdest2)>(QStringLiteral("fixdest2"), -1);
    z.MCanz = s.as<decltype(z.MCanz)>(QStringLiteral("MCanz"), 255);
    z.MCzeit = s.as<decltype(z.MCzeit)>(QStringLiteral("MCzeit"), 255);
    z.MCmax = s.as<decltype(z.MCmax)>(QStringLiteral("MCmax"), 255);
    z.MCoverbook = s.as<decltype(z.MCoverbook)>(QStringLiteral("MCoverbook"), 255);
    z.fahrroutine = s.as<decltype(z.fahrroutine)>(QStringLiteral("fahrroutine"), 255);
    z.Aerror = s.as<decltype(z.Aerror)>(QStringLiteral("Aerror"), 255);
    z.Berror = s.as<decltype(z.Berror)>(QStringLiteral("Berror"), 255);
    z.Cerror = s.as<decltype(z.Cerror)>(QStringLiteral("Cerror"), 255);
    z.Derror = s.as<decltype(z.Derror)>(QStringLiteral("Derror"), 255);
    z.Eerror = s.as<decltype(z.Eerror)>(QStringLiteral("Eerror"), 255);
    z.Perror = s.as<decltype(z.Perror)>(QStringLiteral("Perror"), 255);
    return z;
}

// --- users ---

namespace {

// The number is not padded: user 17 is in section "user17". Users have no index; a section is
// found by its number alone.
QString userSection(std::uint16_t n) {
    return QLatin1String("user") + QString::number(n);
}

}  // namespace

user TQZFE::defaultuser(std::uint16_t n) {
    user u;  // the member values are the new user's
    u.usrnr = n;
    return u;
}

void TQZFE::writeuser(const user& u) {
    const QString name = userSection(u.usrnr);
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    Section s(p.ini.get(), name);
    // A user that is not valid is stored only if the section was written before. Unused numbers
    // thus create no sections, while a user who is switched off still gets the new state recorded
    // over the old valid one.
    if (!u.valid && !s.flag(QStringLiteral("exists"), false)) return;
    // A text that readuser cut stays whole in the file while the cut text is unchanged.
    auto keepsStored = [](bool cut, const QString& stored, const QString& value, qsizetype chars) {
        // All three conditions are needed. With a stored phone text of 45 characters, readuser
        // hands out the first 30 and sets the cut flag; if those 30 come back unchanged, the 45
        // stay. If the user edited them, left(30) differs and the new text replaces the old.
        return cut && stored.size() > chars && stored.left(chars) == value;
    };
    s.putInteger(QStringLiteral("usrnr"), u.usrnr);
    s.putCode(QStringLiteral("dest"), std::uint32_t(u.dest));
    s.putInteger(QStringLiteral("dev"), u.dev);
    s.putText(QStringLiteral("name"), QString::fromLatin1(m_basic.uni2hex(u.name)));
    s.putInteger(QStringLiteral("access"), u.access);
    s.putInteger(QStringLiteral("group"), u.group);
    s.putInteger(QStringLiteral("mz"), u.mz);
    s.putInteger(QStringLiteral("mzdev"), u.mzdev);
    s.putInteger(QStringLiteral("umlgrund"), u.umlgrund);
    s.putCode(QStringLiteral("umlziel"), std::uint32_t(u.umlziel));
    s.putInteger(QStringLiteral("destgroup"), u.destgroup);
    s.putFlag(QStringLiteral("aktiv"), u.aktiv != 0);
    s.putFlag(QStringLiteral("valid"), u.valid != 0);
    // Set with every write, valid or not. It is the mark that lets a later write of an invalid
    // user pass the test at the top.
    s.putText(QStringLiteral("exists"), QStringLiteral("1"));
    s.putInteger(QStringLiteral("cc"), u.cc);
    s.putInteger(QStringLiteral("destspeed"), u.destspeed);
    s.putInteger(QStringLiteral("destprio"), u.destprio);
    s.putInteger(QStringLiteral("secrec"), u.secrec);
    s.putInteger(QStringLiteral("mzstop"), u.mzstop);
    s.putInteger(QStringLiteral("mzstopdev"), u.mzstopdev);
    // Phone and e-mail are stored as plain text, so the stored value can be compared without
    // decoding.
    if (!keepsStored(u.phonecut, s.text(QStringLiteral("phone")), u.phone, kPhoneChars))
        s.putText(QStringLiteral("phone"), u.phone);
    if (!keepsStored(u.emailcut, s.text(QStringLiteral("email")), u.email, kEmailChars))
        s.putText(QStringLiteral("email"), u.email);
    // The comment is stored encoded. It has to be decoded first, since both the limit of 40 and
    // the comparison with the record count decoded characters.
    const QString storedComment = decodeHexText(m_basic, p.ini.get(), s.text(QStringLiteral("comment")));
    if (!keepsStored(u.commentcut, storedComment, u.comment, kCommentChars))
        s.putText(QStringLiteral("comment"), QString::fromLatin1(m_basic.uni2hex(u.comment)));
    s.putInteger(QStringLiteral("sendemail"), u.sendemail);
    s.putInteger(QStringLiteral("pager"), u.pager);
    s.putText(QStringLiteral("pagernr"), u.pagernr);
}

bool TQZFE::readuser(user& u) {
    // usrnr is an input as well: the caller sets it to choose the section, and it is kept in n
    // because the read below overwrites the field.
    const std::uint16_t n = u.usrnr;
    const QString name = userSection(n);
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    const Section s(p.ini.get(), name);
    u.usrnr = s.as<decltype(u.usrnr)>(QStringLiteral("usrnr"), 65535);
    // A section counts as present only if it holds its own number; a missing key reads as 65535.
    // On a mismatch usrnr has already been overwritten with the value read, valid is cleared, and
    // the other fields keep what the caller had in them.
    if (u.usrnr != n) {
        u.valid = 0;
        return false;
    }
    u.dest = s.as<decltype(u.dest)>(QStringLiteral("dest"), -1);
    u.dev = s.as<decltype(u.dev)>(QStringLiteral("dev"), 0);
    u.name = decodeHexText(m_basic, p.ini.get(), s.text(QStringLiteral("name")));
    u.access = s.as<decltype(u.access)>(QStringLiteral("access"), 65535);
    u.group = s.as<decltype(u.group)>(QStringLiteral("group"), 255);
    u.mz = s.as<decltype(u.mz)>(QStringLiteral("mz"), 255);
    u.mzdev = s.as<decltype(u.mzdev)>(QStringLiteral("mzdev"), 65535);
    u.umlgrund = s.as<decltype(u.umlgrund)>(QStringLiteral("umlgrund"), 255);
    u.umlziel = s.as<decltype(u.umlziel)>(QStringLiteral("umlziel"), -1);
    u.destgroup = s.as<decltype(u.destgroup)>(QStringLiteral("destgroup"), 255);
    u.aktiv = s.flag(QStringLiteral("aktiv"), false) ? 1 : 0;
    // True from this function means that the section was found. Whether the user is in use is told
    // by this field, so callers have to look at both.
    u.valid = s.flag(QStringLiteral("valid"), false) ? 1 : 0;
    u.cc = s.as<decltype(u.cc)>(QStringLiteral("cc"), 255);
    u.destspeed = s.as<decltype(u.destspeed)>(QStringLiteral("destspeed"), 255);
    u.destprio = s.as<decltype(u.destprio)>(QStringLiteral("destprio"), 255);
    u.secrec = s.as<decltype(u.secrec)>(QStringLiteral("secrec"), 255);
    u.mzstop = s.as<decltype(u.mzstop)>(QStringLiteral("mzstop"), 255);
    u.mzstopdev = s.as<decltype(u.mzstopdev)>(QStringLiteral("mzstopdev"), 65535);
    const QString phone = s.text(QStringLiteral("phone"));
    // Taken from the full length before the cut. The flag has to travel with the record to
    // writeuser; without it the shortened text would replace the longer one in the file.
    u.phonecut = phone.size() > kPhoneChars;
    u.phone = phone.left(kPhoneChars);
    const QString email = s.text(QStringLiteral("email"));
    u.emailcut = email.size() > kEmailChars;
    u.email = email.left(kEmailChars);
    // Decoded before the cut, so the limit applies to readable characters and not to the longer
    // encoded form.
    const QString comment = decodeHexText(m_basic, p.ini.get(), s.text(QStringLiteral("comment")));
    u.commentcut = comment.size() > kCommentChars;
    u.comment = comment.left(kCommentChars);
    u.sendemail = s.as<decltype(u.sendemail)>(QStringLiteral("sendemail"), 0);
    u.pager = s.as<decltype(u.pager)>(QStringLiteral("pager"), 0);
    u.pagernr = s.text(QStringLiteral("pagernr"));
    return true;
}

// --- 3D keys ---

void TQZFE::writegfx(const QString& section, const gfxdata& g) {
    // Adds the 3D keys to an existing node section, beside the keys that writedevice, writecc or
    // writezone keep there; the key names differ, so neither side disturbs the other.
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    Section s(p.ini.get(), section);
    const IndexedKeys& k = keys();
    s.putText(QStringLiteral("exist3d"), QStringLiteral("1"));  // every write places the node
    s.putFlag(QStringLiteral("useBMP"), g.useBMP != 0);
    s.putInteger(QStringLiteral("pos3dx"), g.pos3dx);
    s.putInteger(QStringLiteral("pos3dy"), g.pos3dy);
    s.putInteger(QStringLiteral("pos3dz"), g.pos3dz);
    s.putInteger(QStringLiteral("drehungx"), g.drehungx);
    s.putInteger(QStringLiteral("drehungy"), g.drehungy);
    s.putInteger(QStringLiteral("drehungz"), g.drehungz);
    // Sixteen points and then eight points, each coordinate under its own numbered key, such as
    // "wpx0", "wpy0" and "wpz0".
    for (size_t i = 0; i < 16; ++i) {
        s.putInteger(k.wpx[i], g.wp[i].x);
        s.putInteger(k.wpy[i], g.wp[i].y);
        s.putInteger(k.wpz[i], g.wp[i].z);
    }
    for (size_t i = 0; i < 8; ++i) {
        s.putInteger(k.rs3dx[i], g.rs3d[i].x);
        s.putInteger(k.rs3dy[i], g.rs3d[i].y);
        s.putInteger(k.rs3dz[i], g.rs3d[i].z);
    }
    s.putInteger(QStringLiteral("aksposx"), g.aksposx);
    s.putInteger(QStringLiteral("aksposy"), g.aksposy);
    s.putInteger(QStringLiteral("aksposz"), g.aksposz);
    s.putInteger(QStringLiteral("groessex"), g.groessex);
    s.putInteger(QStringLiteral("groessey"), g.groessey);
    s.putInteger(QStringLiteral("groessez"), g.groessez);
    s.putInteger(QStringLiteral("tagposx"), g.tagposx);
    s.putInteger(QStringLiteral("tagposy"), g.tagposy);
    s.putInteger(QStringLiteral("tagposz"), g.tagposz);
    s.putInteger(QStringLiteral("gfxrs"), g.gfxrs);
    s.putInteger(QStringLiteral("gfxfarbe"), g.gfxfarbe);
    // The record may come from an edit-link file without a terminating zero.
    char16_t units[kGfxNameUnits];
    std::memcpy(units, g.gfxname, sizeof units);  // the packed field need not be aligned
    // Counts up to the first zero but not past the 32 units copied, so a name that fills the whole
    // field is taken with all 32.
    qsizetype len = 0;
    while (len < kGfxNameUnits && units[len] != 0) ++len;
    // Unit for unit: QString::fromUtf16 would take a leading U+FEFF or U+FFFE for a byte-order mark.
    s.putText(QStringLiteral("gfxname"),
              QString::fromLatin1(m_basic.uni2hex(QString(reinterpret_cast<const QChar*>(units), len))));
    s.putFlag(QStringLiteral("useName"), g.useName != 0);
}

gfxdata TQZFE::readgfx(const QString& section) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    const Section s(p.ini.get(), section);
    const IndexedKeys& k = keys();
    gfxdata g;
    // Zeros here, not the 0xFF of the other readers. The name below is copied without its
    // terminator, so the units after it must already be zero.
    std::memset(&g, 0, sizeof g);
    g.exist3d = s.flag(QStringLiteral("exist3d"), false) ? 1 : 0;
    g.useBMP = s.flag(QStringLiteral("useBMP"), false) ? 1 : 0;
    g.useName = s.flag(QStringLiteral("useName"), false) ? 1 : 0;
    g.gfxrs = s.as<decltype(g.gfxrs)>(QStringLiteral("gfxrs"), 0);
    // A node without a stored position gets 10 on all three axes; most other coordinates fall back
    // to 0, and tagposx to -5.
    g.pos3dx = s.as<decltype(g.pos3dx)>(QStringLiteral("pos3dx"), 10);
    g.pos3dy = s.as<decltype(g.pos3dy)>(QStringLiteral("pos3dy"), 10);
    g.pos3dz = s.as<decltype(g.pos3dz)>(QStringLiteral("pos3dz"), 10);
    for (size_t i = 0; i < 16; ++i) {
        g.wp[i].x = s.as<decltype(g.wp[i].x)>(k.wpx[i], 0);
        g.wp[i].y = s.as<decltype(g.wp[i].y)>(k.wpy[i], 0);
        g.wp[i].z = s.as<decltype(g.wp[i].z)>(k.wpz[i], 0);
    }
    for (size_t i = 0; i < 8; ++i) {
        g.rs3d[i].x = s.as<decltype(g.rs3d[i].x)>(k.rs3dx[i], 0);
        g.rs3d[i].y = s.as<decltype(g.rs3d[i].y)>(k.rs3dy[i], 0);
        g.rs3d[i].z = s.as<decltype(g.rs3d[i].z)>(k.rs3dz[i], 0);
    }
    g.aksposx = s.as<decltype(g.aksposx)>(QStringLiteral("aksposx"), 0);
    g.aksposy = s.as<decltype(g.aksposy)>(QStringLiteral("aksposy"), 0);
    g.aksposz = s.as<decltype(g.aksposz)>(QStringLiteral("aksposz"), 0);
    g.drehungx = s.as<decltype(g.drehungx)>(QStringLiteral("drehungx"), 0);
    g.drehungy = s.as<decltype(g.drehungy)>(QStringLiteral("drehungy"), 0);
    g.drehungz = s.as<decltype(g.drehungz)>(QStringLiteral("drehungz"), 0);
    g.groessex = s.as<decltype(g.groessex)>(QStringLiteral("groessex"), 0);
    g.groessey = s.as<decltype(g.groessey)>(QStringLiteral("groessey"), 0);
    g.groessez = s.as<decltype(g.groessez)>(QStringLiteral("groessez"), 0);
    g.tagposx = s.as<decltype(g.tagposx)>(QStringLiteral("tagposx"), -5);
    g.tagposy = s.as<decltype(g.tagposy)>(QStringLiteral("tagposy"), 0);
    g.tagposz = s.as<decltype(g.tagposz)>(QStringLiteral("tagposz"), 0);
    g.gfxfarbe = s.as<decltype(g.gfxfarbe)>(QStringLiteral("gfxfarbe"), 0);
    // The label ends at its first zero; longer names keep their first 31 units, so the zero fits.
    QString name = decodeHexText(m_basic, p.ini.get(), s.text(QStringLiteral("gfxname")));
    const qsizetype zero = name.indexOf(QChar(0));
    // A name with a zero at position 5 is cut to 5 units; one of 40 units without a zero is cut to
    // 31. Either way the last unit of the field stays zero.
    name.truncate(std::min<qsizetype>(zero < 0 ? name.size() : zero, kGfxNameUnits - 1));
    // Copies the characters alone, two bytes each; an empty name copies nothing and leaves the
    // field all zero.
    std::memcpy(g.gfxname, name.utf16(), size_t(name.size()) * sizeof(char16_t));
    return g;
}

// --- edit-link files ---

namespace {

// Result 0 means open for update, 3 means not open. An empty path is refused before it can reach
// the file system.
int openWrite(RecordFile& f, const QString& path) {
    if (path.isEmpty()) return 3;
    if (f.open(path, RecordFile::Mode::Update)) return 0;
    // Made empty now; the next call opens it.
    RecordFile make;
    // Opened for appending, so if the file does exist and merely could not be opened for update,
    // its contents are not cut off. The handle is closed at once, since appending would not suit
    // writegfxedit, which rewrites from the start.
    make.open(path, RecordFile::Mode::Append);
    make.close();
    return 3;
}

}  // namespace

// An open handle stays on the file it was opened on, whatever n says. When its path names another
// file now (deleted or replaced), it is opened again by that path: a handle on a deleted file would
// never meet the other program again.
int TQZFE::opengfxeditwrite(std::uint8_t n) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    RecordFile& f = p.gfxeditWrite;
    if (f.isOpen() && !f.replaced()) return 0;
    // Taken before close(), while the handle still tells its path. The number n matters only when
    // no file is open yet.
    const QString path = f.isOpen() ? f.path() : gfxEditPath(*this, n);
    f.close();
    return openWrite(f, path);
}

int TQZFE::opengfxeditread(std::uint8_t n) {
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    RecordFile& f = p.gfxeditRead;
    // Same rule for the reading side, with its own handle. Unlike the writing side, it does not
    // create a missing file but reports 3.
    if (f.isOpen() && !f.replaced()) return 0;
    const QString path = f.isOpen() ? f.path() : gfxEditPath(*this, n);
    return !path.isEmpty() && f.open(path, RecordFile::Mode::Read) ? 0 : 3;
}

int TQZFE::writegfxedit(const gfxdata& g, std::uint16_t address, std::uint8_t n, std::uint8_t waypoint) {
    // Takes and releases the setup mutex itself. The lock below must come after it, since a
    // std::mutex locked twice by the same thread would deadlock.
    if (opengfxeditwrite(n) != 0) return 3;
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    gfxeditrec rec;
    rec.address = address;
    rec.gfx = g;
    rec.waypoint = waypoint;
    // One write of the whole record, so a reader sees a mixture only for the length of that write.
    if (!p.gfxeditWrite.seek(0) || !p.gfxeditWrite.write(&rec, sizeof rec)) return 3;
    return 0;
}

int TQZFE::readgfxedit(std::uint8_t n, std::uint16_t& address, gfxdata& g, std::uint8_t& waypoint) {
    // As in writegfxedit, the opening has its own lock and has to come before the one taken here.
    if (opengfxeditread(n) != 0) return 5;
    FeSetupProgram& p = programState().setup;
    std::lock_guard<std::mutex> lock(p.mutex);
    gfxeditrec rec;
    if (!p.gfxeditRead.seek(0)) return 5;
    const std::int64_t got = p.gfxeditRead.read(&rec, sizeof rec);
    if (got < 0) return 5;
    // Fewer bytes than one record, for example a file that openWrite has just made empty. This
    // gives 2 and not 5, so a caller can tell "nothing there yet" from a real failure. The output
    // arguments are filled only when the result is 0.
    if (got < std::int64_t(sizeof rec)) return 2;
    address = rec.address;
    g = rec.gfx;
    waypoint = rec.waypoint;
    return 0;
}

// --- floor pictures ---

bool TQZFE::loadfloorpic(QImage& picture, std::uint8_t n) {
    // The caller's picture is replaced only on success; with no data folder, no file or
    // undecodable contents it stays as it was.
    if (!TQZ3xBasic::hasdatafolder(m_dbdir)) return false;
    const std::optional<QByteArray> bytes = files::readRegularFile(floorPicPath(m_dbdir, n));
    QImage img;
    // The format is named, so the contents are read as BMP and nothing else is tried.
    if (!bytes || !img.loadFromData(*bytes, "BMP")) return false;
    picture = std::move(img);
    return true;
}

bool TQZFE::savefloorpic(const QImage& picture, std::uint8_t n) {
    // A null picture is refused here, so it cannot replace a stored one.
    if (!TQZ3xBasic::hasdatafolder(m_dbdir) || picture.isNull()) return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The picture is encoded in memory first. If that fails, the file on disk has not been
    // touched.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "BMP")) return false;
    // The 3D view on another PC may be loading the picture: never leave half a file.
    return files::writeFileAtomic(floorPicPath(m_dbdir, n), bytes);
}

}  // namespace kavlo
