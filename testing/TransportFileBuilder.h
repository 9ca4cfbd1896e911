#pragma once
// Test data for the transport history: transport files with sound TAN chains (or deliberately
// damaged ones), and transport data messages as the controllers send them.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"

namespace kavlo::testing {

// A running transport of `tan` with every field set to something recognisable.
transport sampleTransport(std::uint32_t tan, std::uint32_t seed = 0);

// Records in file order. add() gives a record its offset and links it into its TAN's chain the way
// the store does (prev of the first = own offset, the previous record's next = the new one), but
// over the whole file, without the store's 1,024-TAN window.
class TransportFileBuilder {
public:
    transport& add(transport rec, bool link = true);
    transport& add(std::uint32_t tan) { return add(sampleTransport(tan, std::uint32_t(m_records.size()))); }
    // Bytes after the last record, e.g. a torn record.
    void appendRaw(const QByteArray& tail) { m_tail += tail; }

    std::size_t size() const { return m_records.size(); }
    transport& operator[](std::size_t i) { return m_records[i]; }
    const transport& operator[](std::size_t i) const { return m_records[i]; }
    const std::vector<transport>& records() const { return m_records; }

    QByteArray bytes() const;
    // Replaces the file; true on success.
    bool write(const QString& path) const;

private:
    std::vector<transport> m_records;
    QByteArray m_tail;
};

// A large chained file written in blocks: `count` records over `tans` TANs taken in turn
// (record i has counter 1 + i % tans in `group`), each linked to the TAN's records before and after
// it; all but the last record of each TAN are closed.
struct TransportSeries {
    std::uint32_t count = 0;
    std::uint32_t tans = 1000;
    std::uint8_t group = 1;
    TDateTime start = 45000.0;       // 2023-03-15
    TDateTime step = 1.0 / 86400.0;  // a second between records
};
bool writeTransportSeries(const QString& path, const TransportSeries& series);

// The whole records of a transport file in file order (none when it cannot be read).
std::vector<transport> readTransportFile(const QString& path);

// The fields of a transport data message (commands 200 and 201), by data byte.
struct FdatFields {
    std::uint8_t kind = '1';         // d0
    std::uint32_t tan = 0x05000001;  // d1..d4, d1 = group
    std::uint8_t gsdev = 0, gezone = 0, gedev = 0, lsdev = 0, ledev = 0, lsslotv = 0;
    std::uint32_t cid0 = 0;
    std::uint16_t uidsend = 0, uidrec = 0;
    std::uint32_t origin = 0, dest1 = 0, dest2 = 0, dest3 = 0;
    std::uint8_t ststat = 0, runstat = 0, srprio = 0, srspeed = 0;
    // Written as BCD; out-of-range values are written as they are (two decimal digits each).
    int year = 2024, month = 5, day = 17, hour = 13, minute = 45, second = 30;
    std::uint8_t backreason = 0, errzone = 0, errdevice = 0;
    std::uint8_t lzone = 0, fdversion = 8, fahrttyp = 0;
    std::uint32_t cid1 = 0, dest1m = 0;
    int dataBytes = 65;  // d0 .. d64; fewer cuts the message (len = 26 + dataBytes)
};
// Fills `msg` (whole 65,536 bytes; `filler` beyond the message) as received from zone `senderZone`.
void fillTransportDataMessage(canmsg3x& msg, const FdatFields& f, std::uint8_t senderZone = 5,
                              std::uint8_t cmd = 200, std::uint8_t flags = 0x02, std::uint8_t filler = 0);
std::uint8_t toBCD(int v);

}  // namespace kavlo::testing
