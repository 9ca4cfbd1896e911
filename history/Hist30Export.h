#pragma once
// What the exports of the transport list share without a grid: their own head test and chain
// count (read through the front end's handle, not the search worker's), and the UTF-8 form of a
// CSV field.

#include <QByteArray>
#include <QStringView>
#include <cstdint>

#include "package/QZ3xFahrt.h"

namespace kavlo {

class TQZFE;

namespace history {

// The chain count of a taken record: its legs before and after it (`read`(record, offset) -> bool
// fetches a leg), each link strictly backwards or forwards so that a loop ends; flag 0x4000 in the
// copy when any leg arrived.
template <class Read>
void countchain(transport& rec, Read&& read) {
    std::uint16_t count = 1;
    bool mark = rec.flags & fahrtflag::Arrived;
    // Positions, not the legs' own offset fields: a damaged leg naming another offset than where it
    // lies must not turn the walk into a loop.
    transport t = rec;
    for (std::uint32_t at = t.offset; at > t.prev;) {
        at = t.prev;
        if (!read(t, at)) break;
        mark = mark || (t.flags & fahrtflag::Arrived);
        ++count;
    }
    t = rec;
    while (t.next != 0) {
        const std::uint32_t next = t.next;
        if (!read(t, next)) break;
        mark = mark || (t.flags & fahrtflag::Arrived);
        ++count;
        if (next >= t.next) break;
    }
    if (mark) rec.flags |= 0x4000;
    rec.count = count;
}

// 2 take, 10 take and final, 1 skip, 4 error (also when the next leg cannot be read).
int exportishead(const transport& rec, bool extractall, std::int32_t exporttan, TQZFE& fe);
void exportcountlinked(transport& rec, TQZFE& fe);

// UTF-16 to UTF-8: a surrogate pair becomes one 4-byte sequence, every other unit is converted by
// itself (1 to 3 bytes, a lone surrogate too).
QByteArray csvutf8(QStringView text);

}  // namespace history
}  // namespace kavlo
