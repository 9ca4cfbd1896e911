/*
 * Sends a table of user names to stations as numbered blocks, driven by a state machine that does
 * one step per call of tick. start gathers names and stations first; tick then goes through the
 * stations, checks that the current one is not busy, hands over one block and waits for the
 * transfer's result before the next. The position in the run lives in m_station and m_block, which
 * already point to the next block while one is under way.
 */
#include "setupeditor/SetupEd30StationNames.h"

#include <algorithm>
#include <cstring>

#include "package/QZ3xBasic.h"
#include "platform/Codepage.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

StationNameRun::StationNameRun(TQZFE& fe, TSetup& setup, TBlockTrans& transfer,
                               std::function<void(const QString&)> log)
    : m_fe(fe), m_setup(setup), m_transfer(transfer), m_log(std::move(log)) {}

void StationNameRun::logstamped(const QString& text) {
    logline(datetimetostr(clock::now()) + text);
}

void StationNameRun::collectnames() {
    m_names.clear();
    for (int i = 0; i < TSetup::maxusers; ++i) {
        const user u = m_setup.getuser(i);
        const std::uint32_t dest = std::uint32_t(u.dest);
        // Zone (0xFC...) and diverter (0xFD...) destinations have no name on a station.
        if (u.valid && (dest >> 24) == 0 && !u.name.isEmpty()) m_names.push_back({dest, u.name});
    }
}

void StationNameRun::collectstations() {
    m_stations.clear();
    for (int n = 1; n <= 1023; ++n) {
        const QString section = m_fe.readdeviceindex(n);
        // The list ends at the "End" section or after 1023 entries. The tests that follow need no
        // status request, so a station is asked for its status only once type and short name fit.
        if (section == QLatin1String("End")) break;
        if (m_fe.readdevicetyp(section) < 20) continue;
        const qzdevice dev = m_fe.readdevice(section);
        if (!TQZ3xBasic::shortdevstring(std::uint8_t(dev.devnr & 0xFF), dev.typ, dev.fadr != 0)
                 .startsWith(u'S'))
            continue;
        qzstatus2 st{};
        st.index = dev.devnr;
        if (m_fe.readstatus2(st) != 0) continue;
        const std::uint32_t version = st.version & 0xFFFFFF;
        // Both bounds are excluded: 0x051001 and 0x06FFFF pass, 0x051000 and 0x070000 do not. A
        // station whose status cannot be read was already left out above.
        if (version <= LowestVersion || version >= EndVersion) continue;
        m_stations.push_back({dev.devnr, TQZ3xBasic::meddevstring(dev)});
    }
}

void StationNameRun::start() {
    // Names must come first, as the block count logged below is derived from their number.
    collectnames();
    logline(QStringLiteral("Names found: ") + QString::number(m_names.size()));
    logline(QStringLiteral("Blocks per Station (V5.xx/V6.xx): ") + QString::number(blocksperstation()));
    collectstations();
    logline(QStringLiteral("Stations V5.xx/V6.xx found: ") + QString::number(m_stations.size()));
    m_running = true;
}

transblock StationNameRun::makeblock(int station, int block) const {
    transblock b{};
    const std::uint16_t address = station >= 0 && station < int(m_stations.size())
                                      ? m_stations[std::size_t(station)].address
                                      : std::uint16_t(0);
    b.kind = 0x80;
    b.len = BlockLength;
    b.zone = std::uint8_t(address >> 8);
    b.dev = std::uint8_t(address & 0xFF);
    // Byte offset of the block's first entry in the whole name table, sent high byte first. Block
    // 2 starts at 2 * 13 * 19 = 494, so the payload begins 00 00 01 EE.
    const std::uint32_t offset = std::uint32_t(block) * NamesPerBlock * EntrySize;
    b.payload[0] = std::uint8_t(offset >> 24);
    b.payload[1] = std::uint8_t(offset >> 16);
    b.payload[2] = std::uint8_t(offset >> 8);
    b.payload[3] = std::uint8_t(offset);
    for (int k = 0; k < NamesPerBlock; ++k) {
        std::uint8_t* e = b.payload + 4 + k * EntrySize;
        const std::int64_t i = std::int64_t(block) * NamesPerBlock + k;
        // An entry is three address bytes and a 16-byte name field. The field starts as an empty
        // string padded with 0xFF, which is what an unused entry keeps.
        std::memset(e + 3, 0xFF, 16);
        e[3] = 0;
        // blocksperstation always leaves room for at least one unused entry: 13 names give two
        // blocks, the second one wholly unused.
        if (i < 0 || i >= std::int64_t(m_names.size())) {
            e[0] = e[1] = e[2] = 0;
            continue;
        }
        const Name& n = m_names[std::size_t(i)];
        e[0] = std::uint8_t(n.dest >> 16);
        e[1] = std::uint8_t(n.dest >> 8);
        e[2] = std::uint8_t(n.dest);
        // The first cut limits characters, the second limits bytes, so the copy stays inside the
        // field whatever the conversion yields. A name of 16 bytes fills it and has no terminating
        // zero.
        const QByteArray bytes = codepage::fromUnicode(n.name.left(16)).left(16);
        std::memcpy(e + 3, bytes.constData(), std::size_t(bytes.size()));
        if (bytes.size() < 16) e[3 + bytes.size()] = 0;
    }
    return b;
}

bool StationNameRun::buildblock(int station, int block) {
    return m_transfer.sendblock(makeblock(station, block));
}

bool StationNameRun::tick() {
    // A cancelled run goes to Finish from any step, without waiting for a block under way.
    if (!m_running) m_step = Step::Finish;
    const TDateTime now = clock::now();
    switch (m_step) {
        case Step::Start:
            m_station = 0;
            m_block = 0;
            m_stationtime = now;
            m_step = Step::Send;
            [[fallthrough]];
        case Step::Send: {
            if (m_station >= int(m_stations.size())) {
                m_step = Step::Finish;
                return true;
            }
            if (now - m_stationtime > StationTimeout) logstamped(QStringLiteral("  Transfer-Timeout"));
            const Station& s = m_stations[std::size_t(m_station)];
            qzstatus st{};
            st.index = s.address;
            // A failed status read ends the whole run, not just this station.
            if (m_fe.readstatus(st) != 0) {
                m_step = Step::Finish;
                return true;
            }
            if (st.status2 & 0x02) return true;  // busy: try again at the next tick
            logstamped(QStringLiteral("  Send Block #") + QString::number(m_block + 1) +
                       QStringLiteral(" to Station ") + QString::number(m_station + 1) + QStringLiteral(" = ") +
                       s.name);
            if (buildblock(m_station, m_block)) {
                // m_station may move on below, so the station of the block under way is remembered
                // for Wait.
                m_inflight = m_station;
                ++m_block;
                m_stationtime = now;
                if (m_block >= blocksperstation()) {
                    m_block = 0;
                    ++m_station;
                }
                m_step = Step::Wait;
            } else {
                // The block was not accepted: position and station time stay, and the same block
                // is tried again after the pause.
                m_pausetime = now;
                m_return = Step::Send;
                m_step = Step::Pause;
            }
            return true;
        }
        case Step::Wait: {
            const std::int32_t status = m_transfer.sendstatus();
            if (status == TBlockTrans::Complete) {
                m_step = Step::Send;
            } else if (status == TBlockTrans::Failed) {
                logstamped(QStringLiteral("  Block-Send-Timeout"));
                // The failed station's remaining blocks are skipped. Counting from m_inflight
                // gives the right successor whether or not m_station has already moved on.
                m_block = 0;
                m_station = m_inflight + 1;
                m_step = Step::Send;
            }
            return true;
        }
        case Step::Pause:
            if (now - m_pausetime > PauseTime) m_step = m_return;
            return true;
        case Step::Finish:
            logline(QStringLiteral("Transfer complete"));
            // Leaves the machine ready for the next start, which does not set the step itself.
            m_step = Step::Start;
            m_running = false;
            return false;
    }
    return false;
}

}  // namespace kavlo::setupeditor
