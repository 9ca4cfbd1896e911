#pragma once
// The texts of display events and the two listings of the detail memo: the events of one
// transport from the event that registered it, and the newest events of one zone. Main thread
// only: the listings read through the calling thread's front-end handles.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "package/QZ3xFahrt.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZ3xBasic;
class TQZFE;

namespace history {

class HistEvents {
public:
    static constexpr int MaxLines = 128;   // detail memo lines before a listing ends
    static constexpr int MaxZoneLines = 25;
    static constexpr int MaxReads = 20000;  // records one listing reads at most

    HistEvents();

    // One line of text for an event (possibly empty). `longdetails` puts the time in front; `first`
    // forgets the zone's remembered state first.
    QString eventtext(const eventdata& ev, bool longdetails, bool first);

    // The detail of a transport. False when the record has no times yet: nothing is listed and
    // the memo keeps what it shows.
    bool transportlisting(const transport& rec, bool longdetails, TQZFE& fe, TQZ3xBasic& basic, QStringList& lines);
    // The newest events of a zone, newest first. False when not even the newest event can be read
    // (the memo is cleared then).
    bool zonelisting(std::uint8_t zone, TQZFE& fe, QStringList& lines);

    std::int32_t zonestate(int zone) const { return m_zonestate[std::size_t(zone & 0xFF)]; }
    // Records the last listing read.
    int lastreads() const { return m_reads; }

private:
    std::array<std::int32_t, 256> m_zonestate{};
    int m_reads = 0;
};

}  // namespace history
}  // namespace kavlo
