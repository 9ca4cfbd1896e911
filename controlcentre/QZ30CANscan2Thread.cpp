/*
 * Follows the CAN3 message files on its own thread and turns messages into status records, display
 * contents and screen texts. The loop in execute() reads one message at a time into a shared
 * buffer and hands it to handlemessage(), which runs the status, display and text handlers in that
 * order. The status decoder loads the sender's two records into m_s1 and m_s2, may switch them to
 * another device's records, changes fields by command and writes both back at the end. Records are
 * written once the sender's zone has announced itself; until then its zone state messages are
 * answered with a ping.
 */
#include "controlcentre/QZ30CANscan2Thread.h"

#include <algorithm>
#include <cstring>

#include "controlcentre/QZ30LinvarThread.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFEStatus.h"

namespace kavlo {

namespace {

constexpr std::uint8_t kPc = 252;          // sender device of our queued commands
constexpr std::uint8_t kZoneRecord = 254;  // device byte of a zone's own status record
constexpr int kBadBeforeJump = 20;         // the 22nd bad read in a row jumps
// These three limit the status queries. The counter goes up with each message from a device
// without a version: counts 0 to 1000 may query, the next 100 messages do not, then the counter
// falls back to 980 and 21 more may query before the next pause.
constexpr int kQueryLimit = 1000;
constexpr int kQueryPause = 1100;
constexpr int kQueryResume = 980;
constexpr TDateTime kFresh = 0.00001;  // days, about 0.86 s
// Ored into a carrier word, this sets its top byte to 255 and keeps the lower 24 bits.
constexpr std::uint32_t kTopByte = 0xFF000000u;

// The tube-switch device of each zone outlives a scan thread (the watchdog's successor goes on
// with it); only one CAN scan 2 runs at a time.
std::array<std::atomic<std::uint8_t>, 256> g_tubeswitch{};

std::uint8_t devOf(std::uint16_t a) {
    return std::uint8_t(a & 0xFF);
}
std::uint8_t zoneOf(std::uint16_t a) {
    return std::uint8_t(a >> 8);
}
// Zone in the high byte, device in the low one: zone 3, device 254 gives 0x03FE. Status records
// are indexed by this address.
std::uint16_t addr(std::uint8_t zone, std::uint8_t dev) {
    return std::uint16_t(zone << 8 | dev);
}
void setLow(std::uint16_t& w, std::uint8_t b) {
    w = std::uint16_t((w & 0xFF00) | b);
}
void setHigh(std::uint16_t& w, std::uint8_t b) {
    w = std::uint16_t((w & 0x00FF) | (b << 8));
}
void bumpError(qzstatus& s) {
    // Stops at 255, as the byte would otherwise wrap to 0 and look like a device without errors.
    if (s.errorlevel != 255) ++s.errorlevel;
}
void topAllCarriers(qzstatus& s) {
    for (auto& c : s.carrier) c |= kTopByte;
}

}  // namespace

CANscan2::CANscan2(TQZFE& fe, MailTriggerSink* mail, BottleSink* bottle)
    : Thread("CANscan2"),
      m_fe(fe),
      m_records(std::make_unique<FeStatusRecords>(fe)),
      m_mail(mail),
      m_bottle(bottle),
      m_can(std::make_unique<TQZ3xCAN>()),
      m_msg(std::make_unique<canmsg3x>()) {
    std::memset(m_msg.get(), 0, sizeof(canmsg3x));
    resettables();
}

CANscan2::~CANscan2() {
    // The thread must end here, while the reader, the records and the buffer that execute() uses
    // still exist; members are destroyed before the base class destructor runs.
    stop();
}

std::uint64_t CANscan2::recordswritten() const {
    return m_records->written();
}

void CANscan2::enablemodul(int module) {
    if (module < 0 || module >= int(m_modules.size())) return;
    // Relaxed order is enough: the flag stands alone and no other data is published with it.
    m_modules[std::size_t(module)].store(true, std::memory_order_relaxed);
}

std::uint8_t CANscan2::tubeswitchdevice(std::uint8_t zone) {
    return g_tubeswitch[zone].load(std::memory_order_relaxed);
}

void CANscan2::resettubeswitchdevices() {
    for (auto& d : g_tubeswitch) d.store(0, std::memory_order_relaxed);
}

void CANscan2::resettables() {
    // The tube-switch devices, the module flags and the handled and jump counts are not part of
    // this reset and keep their values.
    for (auto& h : m_handler) h.fill(true);
    m_badcount = 0;
    m_querycount = 0;
    m_exceptions = 0;
    // With 0xFF as the last state, a first zone state of 5 counts as a change and clears the
    // zone's marks.
    m_lastzonestate.fill(0xFF);
    m_lastzoneflags.fill(0);
    m_carrierplace.fill(0);
    m_zoneannounced.fill(false);
    m_redirect.reset();
    m_screenspending = false;
    preparedisplay();
}

// ---- thread ----

bool CANscan2::positionnewest() {
    // An exception counts as not positioned. The start loop in execute() then tries again after
    // 250 ms.
    try {
        return m_can->readcan3(*m_msg, 4) == 0;
    } catch (...) {
        return false;
    }
}

void CANscan2::execute() {
    resettables();
    m_can->init(m_fe.getdbdir(), TQZFE::EarliestRecordTime);

    // What was logged while no scan ran is not decoded: start at the newest message.
    while (!terminated() && !positionnewest()) sleepFor(250);
    // Released after the reader is positioned, so a thread that sees following() as true also sees
    // that work done.
    m_following.store(true, std::memory_order_release);

    while (!terminated()) {
        // Counted before the read: a message appended after it ends the idle sleep at once.
        const std::uint64_t seen = can3appended().count();
        int r = 1;
        try {
            r = m_can->readcan3(*m_msg, 3);
        } catch (...) {
            // An exception is neither a bad record nor caught up: the loop takes the short sleep
            // and reads again, without touching the bad count.
            r = 1;
        }
        // The reader answers "nothing yet" instead of "bad record" once its own bad count passes
        // 20; both are bad reads here, or a damaged stretch would be crawled at the idle rate.
        const bool bad = r == 6 || (r == 2 && m_can->badCount() > kBadBeforeJump);
        if (bad) {
            // With the count at 21 from earlier bad reads, this one skips the damaged stretch by
            // going to the newest message; what lies between is not decoded.
            if (m_badcount.load(std::memory_order_relaxed) > kBadBeforeJump) {
                positionnewest();
                m_badcount = 0;
                m_jumps.fetch_add(1, std::memory_order_release);
            } else {
                m_badcount.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (r != 0) {
            // Caught up while this process's engine writes the files: its next append ends the sleep.
            const bool caughtup = r == 2 && !bad && !m_screenspending && can3writtenhere();
            // Caught up, the sleep is 10 times longer (1000 ms instead of 100), since an append
            // ends it early. Pending screen texts keep it short, or their save, due after 500 ms,
            // would wait for the long sleep.
            sleepFor(caughtup ? m_idlesleep * CaughtUpFactor : m_idlesleep, can3appended(), seen);
            savescreensifdue();
            continue;
        }
        // Any good read ends the run of bad ones, also when the message itself is flagged
        // erroneous and passed over below.
        m_badcount = 0;
        m_msgpos = m_can->getpos();
        if ((m_msg->flags & TQZ3xCAN::FlagErroneous) != 0) continue;
        handlemessage();
    }
    m_can->shutdown();
    m_records->clear();
}

void CANscan2::handlemessage() {
    canmsg3x& m = *m_msg;
    m_senderzone = zoneOf(m.sender);
    const std::uint8_t cmd = m.cmd;
    try {
        // A handler returns false for a command it does not know, which switches it off for that
        // command byte until the next resettables(). It must therefore return true for a known
        // command it merely ignores. An exception skips the assignment, so the flag stays set, but
        // the handlers after it miss this message.
        if (m_handler[HandlerStatus][cmd]) m_handler[HandlerStatus][cmd] = decodestatus();
        if (m_handler[HandlerDisplay][cmd]) m_handler[HandlerDisplay][cmd] = decodedisplay();
        // The text handler marks the screens pending and restarts their save delay itself.
        if (m_handler[HandlerText][cmd]) m_handler[HandlerText][cmd] = decodetext();
    } catch (...) {
        m_exceptions.fetch_add(1, std::memory_order_relaxed);
    }
    // Counted after the handlers, also when one threw; the release lets a thread that waits on
    // messageshandled() see their results.
    m_handled.fetch_add(1, std::memory_order_release);
}

// ---- queued commands ----

void CANscan2::queue(std::uint16_t receiver, std::uint8_t command, std::uint8_t d0, std::uint8_t d1,
                     std::uint8_t d2) {
    canmsg20 rec{};
    rec.zone = zoneOf(receiver);
    rec.sender = kPc;
    rec.dest = devOf(receiver);
    rec.command = command;
    rec.len = 3;
    rec.prio = 5;
    rec.data[0] = d0;
    rec.data[1] = d1;
    rec.data[2] = d2;
    rec.time = clock::now();
    (void)m_fe.writesendcan(rec, true);
}

void CANscan2::sendping(std::uint8_t zone) {
    // Goes to device 0 of the zone. A command 164 carrying 17 or 32 and naming the zone is what
    // later marks it as announced.
    queue(addr(zone, 0), 164, 16, 0, 255);
}

void CANscan2::querystatus(std::uint16_t address) {
    // The answer is expected as command 70 with first byte 4; it fills in the version, and a
    // device with a version is not queried again.
    queue(address, 70, 4, 1, 0);
}

// ---- status records ----

bool CANscan2::readrecords(std::uint16_t address) {
    // Both indexes change even when a read fails, so after a false result the two records must not
    // be written.
    m_s1.index = address;
    m_s2.index = address;
    return m_records->readstatus(m_s1) == 0 && m_records->readstatus2(m_s2) == 0;
}

bool CANscan2::retarget(std::uint16_t address) {
    // Replaces what m_s1 and m_s2 held, so call it before changing fields; unsaved changes for the
    // sender are lost.
    return readrecords(address);
}

void CANscan2::settubeswitchdevice(std::uint16_t address) {
    const std::uint8_t zone = zoneOf(address);
    // A zone has one marked device. If device 10 of zone 3 was stored and 12 comes, record 0x030A
    // loses its low tube-switch byte and 12 is stored. With nothing stored yet, the record of
    // device 0 is cleared.
    const std::uint16_t previous = addr(zone, g_tubeswitch[zone].load(std::memory_order_relaxed));
    qzstatus rec{};
    rec.index = previous;
    if (m_records->readstatus(rec) == 0) {
        setLow(rec.tubeswitch, 0);
        (void)m_records->writestatus(rec);
    }
    // The record being decoded is written back after this: it must not bring the old mark back.
    if (m_s1.index == previous) setLow(m_s1.tubeswitch, 0);
    // The new device's own low byte is left to the caller, who must set it after this call: when
    // old and new device are the same, the lines above have just cleared it.
    g_tubeswitch[zone].store(devOf(address), std::memory_order_relaxed);
}

void CANscan2::clearzonemarks(std::uint8_t zone) {
    auto clear = [](qzstatus2& r) {
        r.mark5 = 0;
        r.mark20 = 0;
        std::memset(r.occupancy, 0, sizeof r.occupancy);
        r.highlight = 0;
    };
    qzstatus2 rec{};
    // Runs over devices 0 to 254 of the zone, the zone's own record included; a record that cannot
    // be read is passed over.
    for (int dev = 0; dev <= 254; ++dev) {
        rec.index = addr(zone, std::uint8_t(dev));
        if (m_records->readstatus2(rec) != 0) continue;
        clear(rec);
        (void)m_records->writestatus2(rec);
    }
    // Likewise for the record being decoded.
    if (zoneOf(m_s2.index) == zone && devOf(m_s2.index) != 255) clear(m_s2);
}

void CANscan2::storeparameter(std::uint8_t p, bool wasredirected, const std::uint8_t* d) {
    // The value (d3 << 8) | d2 as the word at the start of a drive entry: position, then state.
    auto put = [&](int entry) {
        m_s1.drive[entry].pos = d[2];
        m_s1.drive[entry].state = d[3];
    };
    if (p <= 2) {
        // On a redirected message parameters 0, 1 and 2 all land in entry 1; otherwise the
        // parameter is the entry number.
        put(wasredirected ? 1 : p);  // bytes 8, 12, 16
    } else if (p >= 32 && p <= 39) {
        // Entries are four bytes long and start at byte 8, so parameter 34 goes to entry 5 at byte
        // 28.
        put(3 + (p - 32));  // bytes 20, 24, ..., 48
    } else if (p == 49) {
        put(13);  // byte 60
    } else if (p == 64) {
        m_s1.drive[14].pos = d[2];  // byte 64, then the word at 66
        // High byte first, unlike the values above: 1 and 44 give 300.
        m_s1.drive[14].word = std::uint16_t((d[4] << 8) + d[5]);
    } else if (p >= 16 && p <= 23) {
        // The word at 68: one bit per parameter, bits 8 to 15 stay 0.
        const std::uint8_t bit = std::uint8_t(1u << (p - 16));
        // Parameter 18 owns bit 2: an odd value sets it, an even one clears it, and the other
        // seven bits stay.
        m_s1.drive[15].pos =
            std::uint8_t((d[2] & 1) ? (m_s1.drive[15].pos | bit) : (m_s1.drive[15].pos & ~bit));
        m_s1.drive[15].state = 0;
    }
}

bool CANscan2::decodestatus() {
    canmsg3x& m = *m_msg;
    const int n = std::max(0, int(m.len) - 26);  // never beyond the data array: len is 16 bits

    // 1. Redirect marks: the partner record above 128.
    bool wasredirected = false;
    // Sender 0x0305, once marked, is handled as 0x0385 from here on. The change is made in the
    // message buffer, so the handlers that run later see it too; the zone byte stays the same.
    if (m_redirect[m.sender]) {
        m.sender = std::uint16_t(m.sender | 0x80);
        wasredirected = true;
    }
    if (m_redirect[m.receiver]) {
        m.receiver = std::uint16_t(m.receiver | 0x80);
        wasredirected = true;
    }
    const std::uint16_t sender = m.sender;
    const std::uint8_t zone = zoneOf(sender);
    const std::uint8_t senderdev = devOf(sender);

    // 2. The sender's records.
    if (!readrecords(sender)) return true;

    // 3. Receiver fix-up.
    if (zoneOf(m.receiver) == 0 || (zoneOf(m.receiver) == 255 && devOf(m.receiver) < 255))
        m.receiver = addr(zone, devOf(m.receiver));
    // A receiver zone of 0 or 255 has now become the sender's zone: from 0x0305 to 0x0010 means
    // 0x0310. Only 0xFFFF keeps its 255.
    const std::uint16_t receiver = m.receiver;
    const std::uint8_t receiverdev = devOf(receiver);

    // Data bytes past the data length read as 0 (the buffer holds older messages' bytes there).
    std::uint8_t d[8];
    // With eight bytes always filled, the cases below can index d without checking the length;
    // where a missing byte differs from a 0, they ask n.
    for (int i = 0; i < 8; ++i) d[i] = i < n ? m.data[i] : 0;
    const TDateTime t = m.rxtime;

    // 4. Status query for a device that has not told its version.
    if (m_s2.version == 0) {
        const int c = m_querycount++;
        if (c > kQueryLimit) {
            if (m_querycount > kQueryPause) m_querycount = kQueryResume;
        } else {
            const std::uint8_t dev = devOf(m_s2.index);
            // The age test keeps a backlog of older messages from sending queries.
            if (dev >= 1 && dev <= 239 && clock::now() - t < kFresh) querystatus(m_s2.index);
        }
    }

    // 5. By command.
    bool write = true;
    switch (m.cmd) {
        case 2:
        case 73:
            if (senderdev == 240) break;
            // From device 0 the message is about the receiver, so the error is counted there; the
            // receiver's own next status sets the level back to 0.
            if (senderdev == 0) {
                if (!retarget(receiver)) {
                    write = false;
                    break;
                }
                bumpError(m_s1);
                break;
            }
            m_s1.status = d[0];
            if (n > 2) m_s1.status2 = d[3];
            if (n > 4) {
                m_s1.status3 = d[4];
                // Top bytes of 255 go into the carriers here on a fifth byte of 0; in shorter
                // messages from devices below 128, bit 0x40 of the first byte decides instead.
                if (d[4] == 0) topAllCarriers(m_s1);
            } else if ((devOf(m_s1.index) & 0x80) == 0) {
                m_s1.status3 = 0xFF;
                if ((d[0] & 0x40) == 0) topAllCarriers(m_s1);
            }
            m_s1.errorlevel = 0;
            m_s1.devword = std::uint32_t((d[1] << 8) + d[2]);
            break;
        case 3:
            m_s1.drive[1].pos = d[0];  // the word at 12
            m_s1.drive[1].state = 0;
            break;
        case 5:
            if (senderdev == 0) {
                if (!retarget(receiver)) {
                    write = false;
                    break;
                }
                // Places end at 31, so 40 is kept as 31. The place is remembered per zone because
                // the device's own command 5, handled below, does not name it.
                const std::uint8_t place = d[0] >= 32 ? 31 : d[0];
                m_carrierplace[zone] = place;
                m_s2.lying = 0;
                m_s2.mark5 = 1;
            } else if ((d[0] & 0x08) != 0) {
                m_s1.carrier[m_carrierplace[zone] & 31] |= kTopByte;
            }
            break;
        case 8:
            if (receiverdev != 0) {
                write = false;
                break;
            }
            if (d[0] != 0) {
                // Must come before the low byte is set, as it may clear that byte in m_s1.
                settubeswitchdevice(m_s1.index);
                setLow(m_s1.tubeswitch, d[0]);
            }
            if (n >= 3) setHigh(m_s1.tubeswitch, d[2]);
            break;
        case 10: {
            if (senderdev == 0) {
                write = false;
                break;
            }
            // 254 stands for place 31; other values from 32 on are dropped, as they would index
            // past the carriers.
            const unsigned p = d[3] == 254 ? 31u : d[3];
            if (p >= 32) {
                write = false;
                break;
            }
            // The bytes are not in message order: 1, 2, 3, 254, 4 stores 0x04030102 at place 31.
            m_s1.carrier[p] =
                std::uint32_t(d[4]) << 24 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[0]) << 8 | d[1];
            m_s1.placetime[p] = t;
            break;
        }
        case 20:
            if (senderdev == 0) {
                if (!retarget(receiver)) {
                    write = false;
                    break;
                }
                m_s2.lying = 0;
                m_s2.mark20 = 1;
            }
            if ((d[0] & 0x10) != 0) m_s2.lying = 1;
            break;
        case 29: {
            if (n == 1) {
                m.data[1] = 0;
                d[1] = 0;
            }
            if (d[1] != 0) {
                write = false;
                break;
            }
            const unsigned p = d[0] == 254 ? 31u : d[0];
            if (p >= 32) {
                write = false;
                break;
            }
            // Unlike command 10, this keeps the lower three bytes of the carrier word.
            m_s1.carrier[p] |= kTopByte;
            m_s1.placetime[p] = t;
            break;
        }
        case 50:
            if (!retarget(addr(zone, kZoneRecord))) {
                write = false;
                break;
            }
            m_s1.status = d[0];
            m_s1.status2 = d[2];
            // The high byte comes from here and the low one from command 71, so neither may
            // overwrite the whole word.
            setHigh(m_s1.zoneflags, d[1]);
            m_s2.air = d[0];
            break;
        case 55:
            if (m_modules[0].load(std::memory_order_relaxed) && d[0] == 160 && d[4] == 1 && m_bottle)
                m_bottle->writebottle(sender, std::uint16_t(d[1] << 8 | d[2]), t);
            break;
        case 70:
            if (d[0] == 4) {
                if (receiverdev != 0 && receiverdev != 252) break;
                if (n >= 7) {
                    m_s2.version = 0x46000000u | std::uint32_t(d[4]) << 16 | std::uint32_t(d[5]) << 8 | d[6];
                    std::memcpy(m_s2.devinfo[0], d + 1, 6);  // bytes 25 to 30
                } else {
                    // The short form picks the top byte by d[1]: 7 gives 0x45, 8 gives 0x46. With
                    // exactly four bytes d[4] reads as 0 and bit 0x20 is set in its place.
                    m_s2.version = (d[1] > 7 ? 0x46000000u : 0x45000000u) | std::uint32_t(d[2]) << 16 |
                                   std::uint32_t(d[3]) << 8 | d[4];
                    if (n == 4) m_s2.version |= 0x20;
                }
            } else if (d[0] == 16 || d[0] == 18 || d[0] == 20 || d[0] == 15) {
                int k = 7;
                switch (d[2]) {
                    case 0:
                        k = 0;
                        break;
                    case 16:
                        k = 1;
                        break;
                    case 17:
                        k = 2;
                        break;
                    case 18:
                        k = 3;
                        break;
                    case 19:
                        k = 4;
                        break;
                    case 49:
                        k = 5;
                        break;
                    default:
                        break;
                }
                // Each row of devinfo is filled in six-byte parts: first byte 18 with d[2] = 17
                // writes row 2 from byte 6 on. Unlisted values of d[2] share row 7.
                const int part = d[0] == 16 ? 0 : d[0] == 18 ? 6 : d[0] == 20 ? 12 : 18;
                std::memcpy(m_s2.devinfo[k] + part, d + 1, 6);
                if (d[0] == 16 && k == 0)
                    m_s2.version = 0x46000000u | std::uint32_t(d[4]) << 16 | std::uint32_t(d[5]) << 8 | d[6];
                if (d[0] == 18 && (devOf(m_s1.index) & 0x80) != 0 && d[3] == 1) {
                    // Both addresses are marked, so messages from either one count as redirected.
                    // Sender 0x0385 marks 0x0305 as well, whose messages go to record 0x0385 from
                    // the next one on.
                    m_redirect.set(std::uint16_t(sender & ~0x80));
                    m_redirect.set(sender);
                }
            }
            break;
        case 71: {
            if (!m_zoneannounced[zone]) {
                sendping(zone);
                write = false;
                break;
            }
            // A failed read stops just the write; the mail triggers and the remembered state below
            // still follow the message.
            if (!retarget(addr(zone, kZoneRecord))) write = false;
            m_s1.zonestate = d[0];
            setLow(m_s1.zoneflags, d[1]);
            m_s2.zonebyte19 = n > 2 ? d[2] : 0;
            m_s2.zonebyte217 = n > 3 ? d[3] : 0;
            const std::uint8_t last = m_lastzonestate[zone];
            const std::uint8_t lastflags = m_lastzoneflags[zone];
            // Entering state 5 from anything but 5 or 9 moves the tube-switch mark to the zone
            // record and clears the marks of the zone's devices.
            if (d[0] == 5 && last != 5 && last != 9) {
                settubeswitchdevice(addr(zone, kZoneRecord));
                clearzonemarks(zone);
            }
            // Unchanged is not written again, unless the record was never written or was marked
            // unreported when its link went: viewers take the zone for live only once it is.
            if (d[0] == last && d[1] == lastflags && m_s1.written != 0) write = false;
            // Triggers come when the flag byte changes, for each of the two bits now set: going
            // from 1 to 3 sends kind 1 again along with kind 2.
            if (d[1] != lastflags && m_mail) {
                if ((d[1] & 0x01) != 0) m_mail->errortrigger(1);
                if ((d[1] & 0x02) != 0) m_mail->errortrigger(2);
            }
            // Stored last, since the checks above compare with the previous message.
            m_lastzonestate[zone] = d[0];
            m_lastzoneflags[zone] = d[1];
            break;
        }
        case 152:
            m_s1.devword = (m_s1.devword & ~0xFFu) | d[0];
            break;
        case 155:
            switch (d[0]) {
                case 0:
                    if (d[1] == 80) {
                        // A zone-level value: the first drive entry of the zone record.
                        if (!retarget(addr(zone, kZoneRecord))) {
                            write = false;
                            break;
                        }
                        m_s1.drive[0].pos = d[2];
                        m_s1.drive[0].state = d[3];
                    } else {
                        storeparameter(d[1], wasredirected, d);
                    }
                    break;
                case 2:
                    // The failing device is named by d[1], so its record takes the error, not the
                    // sender's.
                    if (d[2] != 4) break;
                    if (!retarget(addr(zone, d[1]))) {
                        write = false;
                        break;
                    }
                    bumpError(m_s1);
                    break;
                case 48:
                case 69:
                    break;
                case 56: {
                    const unsigned v = unsigned(d[1] << 8 | d[2]);
                    // One bit per place, for places 0 to 15: the value 5 gives places 0 and 2 the
                    // word 0x01000000 and the other fourteen 0xFFFFFFFF. Places from 16 on keep
                    // theirs.
                    for (unsigned i = 0; i < 16; ++i)
                        m_s1.carrier[i] = (v >> i & 1) ? 0x01000000u : 0xFFFFFFFFu;
                    break;
                }
                case 67:
                    m_s1.zoneflags = std::uint16_t(d[1] << 8 | d[2]);
                    break;
                case 68: {
                    const std::uint16_t target = addr(zone, d[2]);
                    if (!retarget(target)) {
                        write = false;
                        break;
                    }
                    // Same order as in command 8: switch records, move the mark, then set the low
                    // byte.
                    settubeswitchdevice(target);
                    setLow(m_s1.tubeswitch, d[3]);
                    for (int i = 0; i < 8; ++i) {
                        if ((d[3] >> i & 1) == 0) continue;
                        m_s2.occupancy[i] = d[4];
                        // Counted from 1, and the highest set bit wins: d[3] = 6 fills occupancy 1
                        // and 2 and leaves highlight at 3.
                        if ((d[1] & 0x10) != 0) m_s2.highlight = std::uint8_t(i + 1);
                    }
                    break;
                }
                default:
                    write = false;
                    break;
            }
            break;
        case 164:
            // The zone is taken from the data, not from the sender. Nothing here takes the mark
            // away again; resettables() does.
            if ((d[0] == 17 || d[0] == 32) && d[2] == 0) m_zoneannounced[d[1]] = true;
            break;
        default:
            // The one false result: it switches this decoder off for the command, so a new command
            // needs its own case above.
            return false;
    }

    // 6. Only zones whose controller has announced itself get records.
    if (write && m_zoneannounced[zone]) {
        // Set before the write, as command 71 rewrites an unchanged zone state while this is 0.
        m_s1.written = 1;
        (void)m_records->writestatus(m_s1);
        (void)m_records->writestatus2(m_s2);
    }
    return true;
}

}  // namespace kavlo
