#pragma once
// What the exports of the transport list share without a grid: their own head test and chain
// count (read through the front end's handle, not the search worker's), and the UTF-8 form of a
// CSV field.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The records the viewer counts with in the file at `path` whose last record (mode 4) is
// `lastread`: the number of the newest record that is sound at its position (own offset / 108 + 1),
// so that the file's first record counts like any other and 0 says that none is. A tail that a
// failed write left (all 0xFF or all 0), a torn record or a record naming another place is read
// over; a record's times say nothing here (0 is an ordinary value of a transport still under way or
// of one whose start was not reported). `lastread`'s own number when the file cannot be looked at.
// Read back through the store or the front end, whichever read `lastread`.
std::uint32_t newestrecordcount(const transport& lastread, const QString& path, TQZ3xFahrt& fahrt);
std::uint32_t newestrecordcount(const transport& lastread, const QString& path, TQZFE& fe);
// A record read through the front end (result 0 or 7 of its reads) that a reader takes: it lies
// where its own offset says (0) and is no fill.
inline bool soundread(const transport& rec, int result) { return result == 0 && !TQZ3xFahrt::isFill(rec); }

// The exports' reads through the front end: a chunk of records read at once, and the links of
// the head test and the chain count served from it where they lie inside (one read call per
// record cost more than the rest of the export). The chunk is what mode 2 reads at its positions
// gave at the moment it was read.
class ExportReader {
public:
    explicit ExportReader(TQZFE& fe) : m_fe(fe) {}
    // Reads up to n records from `offset` on; false when no whole record lies there.
    bool fill(std::uint32_t offset, std::size_t n);
    void clear() { m_count = 0; }
    // As TQZFE::readfahrt mode 2.
    int read(transport& rec, std::uint32_t offset);
    TQZFE& frontend() { return m_fe; }

private:
    TQZFE& m_fe;
    std::vector<transport> m_recs;
    std::vector<std::uint8_t> m_results;
    std::uint32_t m_start = 0;
    std::size_t m_count = 0;
};

// 2 take, 10 take and final, 1 skip, 4 error (also when the next leg cannot be read).
int exportishead(const transport& rec, bool extractall, std::int32_t exporttan, ExportReader& reader);
int exportishead(const transport& rec, bool extractall, std::int32_t exporttan, TQZFE& fe);
void exportcountlinked(transport& rec, ExportReader& reader);
void exportcountlinked(transport& rec, TQZFE& fe);

// UTF-16 to UTF-8: a surrogate pair becomes one 4-byte sequence, every other unit is converted by
// itself (1 to 3 bytes, a lone surrogate too).
QByteArray csvutf8(QStringView text);
void appendutf8(std::string& out, QStringView text);
// One CSV field in that UTF-8: quoted (with doubled quotes) only when it holds the separator, a
// quote, CR or LF, as the grid's CSV writes its fields.
void appendcsvfield(std::string& out, QStringView text, char16_t separator);

}  // namespace history
}  // namespace kavlo
