/*
 * Requests setup or users from a CC, collects the answer from the event log and writes it into the
 * setup file or the user table. start() checks the preconditions, sends the request and sets busy;
 * each poll() then reads the waiting events, feeds them to the block transfer and passes finished
 * blocks to decodeblock, until no block event has come for the Quiet time. decodeblock picks a
 * decoder by block kind and first sub-block id. The setup decoders read the stored record first
 * and overlay the bytes the block really holds, so a short block leaves the other fields as they
 * were. selectedcc, set by start(), decides whose setup blocks are accepted.
 */
#include "setupeditor/SetupEd30DownloadCore.h"

#include <cstring>
#include <type_traits>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

namespace {

// Block byte i (0 kind, 1 length, 2 CC, 3 device, 4 ... payload).
std::uint8_t at(const transblock& b, int i) {
    // An index outside the record reads as 0, which looks the same as a real zero byte. Callers
    // that must tell the two apart check the length first, as databyte does.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&b);
    return i >= 0 && i < int(sizeof(transblock)) ? bytes[i] : 0;
}

// Last block byte that belongs to the payload.
int lastbyte(const transblock& b) {
    // The length counts payload bytes only and the payload begins at byte 4, so a length of 10
    // ends at byte 13.
    return 3 + b.len;
}

// Reads data bytes of one sub-block, each only when the sub-block holds it.
struct Sub {
    const transblock& b;
    int base;
    bool byte(int k, std::uint8_t& out) const { return DownloadCore::databyte(b, base, k, out); }
    // A big-endian value of `n` bytes from k on, when all of them are there.
    bool be(int k, int n, std::uint32_t& out) const {
        // Collected in a local first, so out stays untouched when a byte is missing halfway. The
        // bytes 01 02 03 give 0x010203.
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            std::uint8_t x;
            if (!byte(k + i, x)) return false;
            v = v << 8 | x;
        }
        out = v;
        return true;
    }
    // One byte carries two fields: 0x52 gives low 2 and high 5. Without the byte both keep their
    // values.
    void nibbles(int k, std::uint8_t& low, std::uint8_t& high) const {
        std::uint8_t v;
        if (!byte(k, v)) return;
        low = v & 0x0F;
        high = v >> 4;
    }
};

// Fields of the packed records are assigned, never bound to references.
#define PUT(sub, k, field)                                                                        \
    do {                                                                                          \
        std::uint8_t v_;                                                                          \
        if ((sub).byte((k), v_)) (field) = static_cast<std::remove_cvref_t<decltype(field)>>(v_); \
    } while (false)
// Like PUT, this leaves the field alone when the sub-block is too short, which is how stored
// values survive. The cast strips the reference because decltype of an array element such as
// kurzwahl[k] is a reference type.
#define PUTBE(sub, k, n, field)                                                                      \
    do {                                                                                             \
        std::uint32_t v_;                                                                            \
        if ((sub).be((k), (n), v_)) (field) = static_cast<std::remove_cvref_t<decltype(field)>>(v_); \
    } while (false)

}  // namespace

// fe and setup are kept by reference and must outlive this object. Nothing is read or sent before
// start().
DownloadCore::DownloadCore(TQZFE& fe, TSetup& setup, TBlockTrans* blocktrans, FindAddress findaddress,
                           Log log)
    : m_fe(fe),
      m_setup(setup),
      m_blocktrans(blocktrans),
      m_findaddress(std::move(findaddress)),
      m_log(std::move(log)) {}

void DownloadCore::logtimed(const QString& text) const {
    log(timetostr(clock::now()) + text);
}

// --- start and poller ---

bool DownloadCore::requestsent(std::uint8_t kind) {
    canmsg20 r{};
    r.zone = selectedcc;
    r.sender = 0xFC;
    r.dest = 0;
    r.command = CmdRequest;
    r.len = 2;
    r.prio = 5;
    r.data[0] = kind;
    r.data[1] = 0xFF;
    return m_fe.writesendcan(r, true) == 0;
}

bool DownloadCore::start(int button, std::uint8_t cc) {
    if (busy) return false;
    selectedcc = cc;
    // The quiet time runs from here, so a CC that never answers also ends the download.
    lastblock = clock::now();
    std::int32_t recno = 0;
    // Each check that fails returns before busy is set, so the user can simply start again.
    if (m_fe.readevent(lastevent, 4, QString(), clock::now(), recno) != 0) {
        logtimed(QStringLiteral(": Download failed!"));
        return false;
    }
    m_fe.opensetupfile();
    if (m_fe.readindextyp() != 1) {
        logtimed(QStringLiteral(": wrong Setup-Version!"));
        return false;
    }
    busy = true;
    if (button == 1) {
        log(QStringLiteral("Upload Setup.."));
        requestsent(KindSetup);
    } else {
        log(QStringLiteral("Upload Users..."));
        requestsent(KindUsers);
    }
    logtimed(QStringLiteral(": Download started..."));
    return true;
}

bool DownloadCore::poll() {
    // Quiet is a fraction of a day: 0.00005 * 86400 s = 4.32 s. On ending, the counter and busy
    // are reset for the next start, and updatesetupfile runs once after all blocks instead of
    // after each one.
    if (lastblock + Quiet < clock::now()) {
        log(QStringLiteral("Blocks received: ") + QString::number(count));
        logtimed(QStringLiteral(": Download complete"));
        count = 0;
        busy = false;
        m_fe.updatesetupfile();
        return false;
    }
    TBlockTrans* trans = m_blocktrans ? m_blocktrans : BlockTrans;
    eventdata e{};
    std::int32_t recno = 0;
    // Takes all waiting events in one tick, until readevent returns something other than 0. Events
    // of other types are passed over and do not extend the quiet time.
    while (m_fe.readevent(e, 3, QString(), clock::now(), recno) == 0) {
        lastevent = e;
        if (e.type != EventSetup && e.type != EventUsers) continue;
        const auto v2 = std::uint32_t(e.value2);
        // value2 packs the start time into four bytes, high byte first, with the year counted from
        // 2000: 0x18030A0E yields 2024, 3, 10 and 14. If they form no valid time, start is empty
        // and the event is not handed to the block transfer.
        const auto start = tryEncodeDateTime(2000 + int(v2 >> 24), int(v2 >> 16 & 0xFF), int(v2 >> 8 & 0xFF),
                                             int(v2 & 0xFF));
        if (trans && start) {
            const transblock b = trans->receiveblock(e.type == EventSetup ? KindSetup : KindUsers, e.address,
                                                     *start, e.value1, e.time, e.msgpos);
            // Only a result marked ok is decoded. The counter and the quiet time below advance for
            // each setup or user event, finished block or not.
            if (b.ok) decodeblock(b);
        }
        ++count;
        lastblock = clock::now();
    }
    return true;
}

// --- block structure ---

bool DownloadCore::checkchain(const transblock& b) {
    // A sub-block is id, size, index and then size data bytes, and base is the byte before its id.
    // The next base is therefore base + size + 3, and the chain is good only if the last data byte
    // is the last payload byte, which means base + size == L. With L = 10, a size of 2 at base 4
    // leads to base 9, and a size of 1 there gives 9 + 1 = 10: true.
    const int L = b.len;
    for (int base = 4; base <= L;) {
        const int s = at(b, base + 2);
        if (base + s == L) return true;
        if (base + s > L) return false;
        base += s + 3;
    }
    return false;
}

int DownloadCore::findsubblock(const transblock& b, std::uint8_t id, int index) {
    const int L = b.len;
    // The header (id, size, index) lies at base + 1 ... base + 3, inside the payload.
    for (int base = 4; base + 3 <= lastbyte(b);) {
        // A sub-block that runs past the payload ends the search, since its size can no longer
        // lead to the next one.
        const int s = at(b, base + 2);
        if (base + s > L) return -1;
        // An index byte is at most 255, so 256 and above are free to mean any index.
        if (at(b, base + 1) == id && (index >= 256 || at(b, base + 3) == index)) return base;
        base += s + 3;
    }
    return -1;
}

bool DownloadCore::databyte(const transblock& b, int base, int k, std::uint8_t& out) {
    if (base < 4 || k < 0 || base + 3 > lastbyte(b)) return false;
    // Two limits apply: k must lie within the sub-block's own size, and the byte must lie within
    // the payload. The size alone is not enough, because it comes from the block itself.
    const int s = at(b, base + 2);
    if (k >= s || base + 4 + k > lastbyte(b)) return false;
    out = at(b, base + 4 + k);
    return true;
}

int DownloadCore::stationtyp(int code) {
    // Indexed by the code: 0 gives 23, while code 20 and anything outside 0 to 31 give -1. Stored
    // in a byte, -1 becomes 255, the same value the decoders fill new records with.
    static constexpr int kTypes[32] = {23, 41, 40, 21, 20, 33, 27, 28, 26, 37, 29, 30, 45, 22, 44, 32,
                                       42, 43, 24, 25, -1, 38, 34, 36, 35, 39, 10, 47, 48, 49, 13, 13};
    return code >= 0 && code < 32 ? kTypes[code] : -1;
}

int DownloadCore::divertertyp(int code) {
    switch (code) {
        case 0:
            return 12;
        case 1:
            return 13;
        case 2:
            return 11;
        case 3:
            return 15;
        default:
            return -1;
    }
}

// --- decoders ---

void DownloadCore::decodeblock(const transblock& b) {
    if (b.kind == KindSetup) {
        logtimed(QStringLiteral(": Setup-Block received..."));
        // The first sub-block's header must lie in the block.
        if (lastbyte(b) < 7) {
            logtimed(QStringLiteral(": Range-Check error!"));
            return;
        }
        // Byte 5 is the id of the first sub-block and decides what the block describes. Id 16
        // counts only with device byte 0, and other ids are dropped without a log line.
        switch (at(b, 5)) {
            case 0:
                decodedevice(b);
                break;
            case 16:
                if (at(b, 4) == 0) decodecc(b);
                break;
            case 19:
                decodezone(b);
                break;
            default:
                break;
        }
    } else if (b.kind == KindUsers) {
        logtimed(QStringLiteral(": User-Block received..."));
        decodeusers(b);
    }
}

void DownloadCore::decodecc(const transblock& b) {
    ccdata c;
    // Sets every field to 255, so one that neither the file nor the block supplies has a defined
    // value. A listed section then replaces the whole record, including typ and cc, which is why
    // both are set again before writing.
    std::memset(&c, 255, sizeof c);
    c.typ = 3;
    c.cc = b.zone;
    const QString section = m_fe.devsectionname(c.cc, 0, 0);
    const bool listed = m_fe.indeviceindex(section);
    if (listed) c = m_fe.readcc(section);
    // A block from a CC other than the requested one is logged and dropped before anything is
    // written.
    if (b.zone != selectedcc) {
        logtimed(QStringLiteral(": Download failure!"));
        return;
    }
    c.spare38 = b.zone;
    std::memset(c.zone, 255, sizeof c.zone);
    // Both sub-blocks are required. If one is missing, the function returns before the index or
    // the section is touched.
    const int s16 = findsubblock(b, 16, 0);
    const int s17 = findsubblock(b, 17, 0);
    if (s16 < 0 || s17 < 0) {
        logtimed(QStringLiteral(": Range-Check error!"));
        return;
    }
    const Sub a{b, s16};
    PUT(a, 7, c.digits);
    PUT(a, 8, c.menulang);
    PUT(a, 9, c.statlang);
    PUT(a, 11, c.rssb);
    const Sub d{b, s17};
    PUT(d, 1, c.alarmrs);
    PUT(d, 2, c.alarmrx);
    PUT(d, 3, c.feuerrs);
    PUT(d, 4, c.feuerrx);
    PUT(d, 8, c.tranfra);
    PUT(d, 9, c.prtprot);
    PUT(d, 10, c.prtendlos);
    PUT(d, 11, c.prtzeilen);
    PUT(d, 13, c.powermax);
    PUT(d, 14, c.emptymode);
    PUT(d, 15, c.masterccrs);
    PUT(d, 16, c.relaisdev);
    PUT(d, 17, c.relaisaks);
    PUT(d, 18, c.historyon);
    PUT(d, 19, c.canlong);
    PUT(d, 20, c.statbycc);
    c.cc = b.zone;
    c.typ = 3;
    // Only a section that is not yet listed is added at the end of the index, so repeated
    // downloads make no second entry.
    if (!listed) m_fe.writedeviceindex(section, m_fe.deviceindexend());
    m_fe.writecc(c);
}

void DownloadCore::decodezone(const transblock& b) {
    // Any index is accepted because the index byte of this sub-block carries data: it is stored as
    // segnr below.
    const int base = findsubblock(b, 19, 256);
    std::uint8_t zone = 0;
    // The zone number is data byte 33: a sub-block without it is not taken.
    if (base < 0 || !databyte(b, base, 33, zone)) {
        logtimed(QStringLiteral(": Range-Check error!"));
        return;
    }
    qzZone z;
    std::memset(&z, 255, sizeof z);
    z.typ = 4;
    z.cc = b.zone;
    z.zone = zone;
    // 254 takes the device place in the section name of a zone, where decodedevice passes a real
    // device number.
    const QString section = m_fe.devsectionname(z.cc, zone, 254);
    const bool listed = m_fe.indeviceindex(section);
    if (listed) z = m_fe.readzone(section);
    if (b.zone != selectedcc) {
        logtimed(QStringLiteral(": Download failure!"));
        return;
    }
    z.typ = 4;
    z.cc = b.zone;
    z.zone = zone;
    z.segnr = at(b, base + 3);
    // Byte 33 is known to exist, so the fields up to rootdev are always filled. Only those from
    // byte 34 on can be missing in a shorter sub-block and then keep their stored value.
    const Sub d{b, base};
    PUT(d, 0, z.blowerdev);
    PUT(d, 1, z.blowerGU);
    PUT(d, 2, z.blowercap);
    PUT(d, 3, z.blowertyp);
    PUT(d, 4, z.blowerauszeit);
    PUT(d, 5, z.blowernachlzeit);
    PUT(d, 6, z.phasenwd);
    PUT(d, 7, z.speed);
    PUT(d, 8, z.blowerMZ);
    PUT(d, 9, z.blowermotnr);
    PUT(d, 10, z.frequenz);
    PUT(d, 16, z.blowerdev1);
    PUT(d, 17, z.blowerGU1);
    PUT(d, 18, z.blowercap1);
    PUT(d, 19, z.blowertyp1);
    PUT(d, 20, z.blowerauszeit1);
    PUT(d, 21, z.blowernachlzeit1);
    PUT(d, 22, z.phasenwd1);
    PUT(d, 23, z.speed1);
    PUT(d, 24, z.blowerMZ1);
    PUT(d, 25, z.blowermotnr1);
    PUT(d, 26, z.frequenz1);
    PUT(d, 32, z.rootdev);
    PUTBE(d, 34, 3, z.lumpdest);
    PUTBE(d, 37, 3, z.glumpdest);
    PUTBE(d, 40, 3, z.fixdest1);
    PUTBE(d, 43, 3, z.fixdest2);
    PUT(d, 46, z.rauszeit);
    PUTBE(d, 47, 2, z.suchzeit);
    PUT(d, 49, z.MCanz);
    PUT(d, 50, z.MCzeit);
    PUT(d, 51, z.Aerror);
    PUT(d, 52, z.Berror);
    PUT(d, 53, z.Cerror);
    PUT(d, 54, z.Derror);
    PUT(d, 55, z.Eerror);
    PUT(d, 56, z.Perror);
    PUT(d, 57, z.fahrroutine);
    PUT(d, 58, z.MCmax);
    PUT(d, 59, z.MCoverbook);
    if (!listed) m_fe.writedeviceindex(section, m_fe.deviceindexend());
    m_fe.writezone(z);
}

void DownloadCore::decodedevice(const transblock& b) {
    qzdevice d;
    std::memset(&d, 255, sizeof d);
    d.cc = b.zone;
    // Checked before the block structure and the file, so a block from another CC causes no file
    // access here.
    if (b.zone != selectedcc) {
        logtimed(QStringLiteral(": Download failure!"));
        return;
    }
    const int s0 = findsubblock(b, 0, 0);
    std::uint8_t zone = 0;
    // The zone is sub-block 0's last data byte: an empty sub-block 0 has none.
    if (!checkchain(b) || s0 < 0 || !databyte(b, s0, at(b, s0 + 2) - 1, zone)) {
        logtimed(QStringLiteral(": Range-Check error!"));
        return;
    }
    const std::uint8_t device = at(b, 4);
    const QString section = m_fe.devsectionname(d.cc, zone, device);
    const bool listed = m_fe.indeviceindex(section);
    if (listed) d = m_fe.readdevice(section);
    d.cc = b.zone;
    // Zone in the high byte, device in the low byte: zone 2 with device 5 gives 0x0205.
    d.devnr = std::uint16_t(zone << 8 | device);

    const Sub a{b, s0};
    std::uint8_t code;
    if (a.byte(0, code)) {
        d.cctyp = code;
        // Device numbers from 128 up are looked up in the diverter table, lower ones in the
        // station table, so the same code can yield different types: 0 is 12 for a diverter and 23
        // for a station.
        d.typ = std::uint8_t(device >= 128 ? divertertyp(code) : stationtyp(code));
    }
    PUT(a, 1, d.userstate);
    PUT(a, 2, d.devbefore);
    PUT(a, 3, d.dir);
    PUTBE(a, 4, 2, d.dist);
    PUT(a, 6, d.saugrs);
    PUT(a, 7, d.blasrs);
    PUT(a, 8, d.NT);
    PUT(a, 9, d.traffic);
    PUT(a, 10, d.oben);

    // Sub-blocks 1 to 5 are optional. A missing one leaves its fields as read from the file, or at
    // 255 for a new device.
    if (const int s1 = findsubblock(b, 1, 0); s1 >= 0) {
        const Sub s{b, s1};
        PUT(s, 0, d.sendrfid);
        PUT(s, 1, d.recrfid);
        PUT(s, 5, d.aks);
        PUT(s, 7, d.sprio);
        PUT(s, 8, d.rprio);
        PUT(s, 9, d.tbhsoll);
        PUT(s, 10, d.kv);
        std::uint8_t v;
        // Any non-zero byte counts as on.
        if (s.byte(11, v)) d.recfast = v != 0;
        if (s.byte(12, v)) d.sendfast = v != 0;
    }
    if (const int s2 = findsubblock(b, 2, 0); s2 >= 0) {
        const Sub s{b, s2};
        PUT(s, 0, d.umlgrund);
        PUTBE(s, 1, 3, d.umldest);
        s.nibbles(4, d.recsecmode, d.recsecakt);
        PUT(s, 5, d.returntime);
        PUT(s, 10, d.wendedev);
        PUT(s, 11, d.gruppe);
        PUT(s, 12, d.errorstrat);
        for (int i = 0; i < 3; ++i) {
            // Three groups of six bytes start at 13, 19 and 25, so the last ends at byte 30 and
            // the single fields continue at 31.
            const int o = 13 + 6 * i;  // sendcmd, dial, brakeswitch, (spare), RSBdelay, modes
            PUT(s, o, d.sendcmd[i]);
            PUT(s, o + 1, d.dial[i]);
            PUT(s, o + 2, d.brakeswitch[i]);
            PUT(s, o + 4, d.RSBdelay[i]);
            s.nibbles(o + 5, d.sendsecmode[i], d.sendsecakt[i]);
        }
        PUT(s, 31, d.brakedev);
        PUT(s, 32, d.neighborzone);
        PUT(s, 33, d.neighbordev);
        PUT(s, 34, d.equiped);
        PUT(s, 35, d.slots);
        PUT(s, 36, d.emptydev);
        PUT(s, 37, d.defkurzwahl);
        PUT(s, 38, d.ventilation);
    }
    // Here the sub-block index selects the array row: up to eight sub-blocks of four bytes, then
    // up to ten with one 3-byte number each. Rows without a sub-block keep their values. The
    // parentheses around Sub{...} stop the macro from splitting its arguments at the inner comma.
    for (int k = 0; k < 8; ++k)
        if (const int s3 = findsubblock(b, 3, k); s3 >= 0)
            for (int j = 0; j < 4; ++j) PUT((Sub{b, s3}), j, d.motpar[k][j]);
    for (int k = 0; k < 10; ++k)
        if (const int s4 = findsubblock(b, 4, k); s4 >= 0) PUTBE((Sub{b, s4}), 0, 3, d.kurzwahl[k]);
    if (const int s5 = findsubblock(b, 5, 0); s5 >= 0) PUT((Sub{b, s5}), 0, d.homepos);
    if (!listed) m_fe.writedeviceindex(section, m_fe.deviceindexend());
    m_fe.writedevice(d);
}

void DownloadCore::decodeusers(const transblock& b) {
    const int L = b.len;
    // The header (marker 32 and the record size) and records of the 36 bytes read.
    constexpr int kRecord = 36;
    // User blocks have no sub-blocks: a four-byte header at bytes 4 to 7 is followed by equal
    // records from byte 8. A block without the marker is ignored silently.
    if (L < 1 || at(b, 4) != 32) return;
    const int S = at(b, 5);
    // The size check also prevents a division by zero below. Records longer than 36 bytes are
    // accepted; their extra bytes are stepped over.
    if (L < 4 || S < kRecord) {
        log(QStringLiteral("User decoding failed!"));
        return;
    }
    // L = 76 with S = 36 gives (76 - 4) / 36 = 2 records and no remainder. Leftover bytes are
    // logged, but the whole records are still stored. Since n counts only whole records, the last
    // one ends inside the payload and the reads below need no further check.
    const int n = (L - 4) / S;
    if (4 + n * S != L) log(QStringLiteral("User decoding failed!"));
    auto be = [&](int o, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | at(b, o + i);
        return v;
    };
    auto address = [&](std::uint8_t dev) -> std::uint16_t {
        return m_findaddress ? m_findaddress(selectedcc, dev) : std::uint16_t(0xFFFF);
    };
    for (int i = 0; i < n; ++i) {
        const int r = 8 + i * S;
        user u = m_fe.defaultuser(0);
        u.aktiv = at(b, r) & 1;
        QString name;
        // The name has at most 16 bytes and ends early at a zero byte. Each byte becomes the
        // character with the same code.
        for (int k = 0; k < 16 && at(b, r + 1 + k) != 0; ++k) name += QChar(char16_t(at(b, r + 1 + k)));
        u.name = name;
        const std::uint32_t dest = be(r + 17, 3);
        // Three bytes of FF mean no destination and become -1; other values are taken as they are.
        u.dest = dest == 0xFFFFFF ? -1 : std::int32_t(dest);
        u.dev = address(at(b, r + 20));
        u.mz = at(b, r + 21);
        u.mzdev = address(at(b, r + 22));
        u.access = std::uint16_t(be(r + 23, 2));
        u.group = at(b, r + 25);
        u.umlgrund = at(b, r + 26);
        u.umlziel = std::int32_t(be(r + 27, 3));
        u.destgroup = at(b, r + 30);
        u.destspeed = at(b, r + 31);
        u.destprio = at(b, r + 32);
        u.secrec = at(b, r + 33);
        u.mzstop = at(b, r + 34);
        u.mzstopdev = at(b, r + 35);
        u.cc = selectedcc;
        u.valid = 1;
        storeuser(u);
    }
}

void DownloadCore::storeuser(const user& u) {
    const user e = m_setup.finduser(u);
    // 0xFFFF means the table does not know this user. The first entry that is not valid is then
    // used, and its position becomes the user number. With no free entry the user is logged by
    // name and dropped.
    if (e.usrnr == 0xFFFF) {
        for (int i = 0; i < TSetup::maxusers; ++i) {
            if (m_setup.getuser(i).valid) continue;
            user v = u;
            v.usrnr = std::uint16_t(i);
            v.valid = 1;
            m_setup.setuser(i, v);
            return;
        }
        logtimed(QStringLiteral(": ") + TLanguage::gettext(TextUserDropped) + u' ' + u.name);
        return;
    }
    // A known user keeps the number and the contact fields, which the block does not carry and
    // which would otherwise be overwritten with defaults. A name already in the table also wins,
    // so the received one is used only when the stored name is empty.
    user v = u;
    v.usrnr = e.usrnr;
    if (!e.name.isEmpty()) v.name = e.name;
    v.phone = e.phone;
    v.email = e.email;
    v.comment = e.comment;
    v.sendemail = e.sendemail;
    v.pager = e.pager;
    v.pagernr = e.pagernr;
    v.phonecut = e.phonecut;
    v.emailcut = e.emailcut;
    v.commentcut = e.commentcut;
    m_setup.setuser(e.usrnr, v);
}

}  // namespace kavlo::setupeditor
