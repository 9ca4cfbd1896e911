#pragma once
// Transport store: the 108-byte transport records of the transport history, appended with TAN
// chain links, rewritten in place and read by mode; a TAN index of the most recent record of each
// TAN; the highest TAN counter per TAN group; and the conversion of a controller's transport data
// message into a record.

#include <QByteArray>
#include <QString>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "package/QZ3xBasic.h"
#include "package/QZ3xCAN.h"
#include "platform/Clock.h"

namespace kavlo {

#pragma pack(push, 1)

struct transport {
    std::uint32_t offset;  // own byte offset in the file
    TDateTime starttime;
    TDateTime regtime;
    TDateTime lasttime;
    std::uint32_t origin;  // 24-bit numbers
    std::uint32_t dest1;
    std::uint32_t dest2;
    std::uint32_t dest3;
    std::uint16_t count;  // always written as 0
    std::uint8_t fahrttyp;
    std::uint8_t fdversion;
    std::uint16_t tanvalue;
    std::uint16_t spare50;
    std::uint32_t startvalue;
    std::uint32_t dest1m;
    std::uint16_t lsdev;  // zone << 8 | device
    std::uint16_t gsdev;
    std::uint16_t ledev;
    std::uint16_t gedev;
    std::uint32_t tan;  // group << 24 | counter
    std::uint32_t cid0;
    std::uint32_t cid1;
    std::uint16_t uidsend;
    std::uint16_t uidrec;
    std::uint32_t eventno;
    std::int16_t result;  // -1 running, -2 closed by an end report, else the zone's result
    std::uint16_t errdev;
    std::uint32_t prev;  // own offset for the first record of a TAN
    std::uint32_t next;  // 0 while there is none
    std::uint8_t srprio;
    std::uint8_t srspeed;
    std::uint8_t ststat;
    std::uint8_t lsslotv;
    std::uint8_t runstat;
    std::uint8_t backreason;
    std::uint16_t flags;
};

#pragma pack(pop)

static_assert(sizeof(transport) == 108);
static_assert(offsetof(transport, offset) == 0 && offsetof(transport, starttime) == 4);
static_assert(offsetof(transport, regtime) == 12 && offsetof(transport, lasttime) == 20);
static_assert(offsetof(transport, origin) == 28 && offsetof(transport, dest1) == 32);
static_assert(offsetof(transport, dest2) == 36 && offsetof(transport, dest3) == 40);
static_assert(offsetof(transport, count) == 44 && offsetof(transport, fahrttyp) == 46);
static_assert(offsetof(transport, fdversion) == 47 && offsetof(transport, tanvalue) == 48);
static_assert(offsetof(transport, spare50) == 50 && offsetof(transport, startvalue) == 52);
static_assert(offsetof(transport, dest1m) == 56 && offsetof(transport, lsdev) == 60);
static_assert(offsetof(transport, gsdev) == 62 && offsetof(transport, ledev) == 64);
static_assert(offsetof(transport, gedev) == 66 && offsetof(transport, tan) == 68);
static_assert(offsetof(transport, cid0) == 72 && offsetof(transport, cid1) == 76);
static_assert(offsetof(transport, uidsend) == 80 && offsetof(transport, uidrec) == 82);
static_assert(offsetof(transport, eventno) == 84 && offsetof(transport, result) == 88);
static_assert(offsetof(transport, errdev) == 90 && offsetof(transport, prev) == 92);
static_assert(offsetof(transport, next) == 96 && offsetof(transport, srprio) == 100);
static_assert(offsetof(transport, srspeed) == 101 && offsetof(transport, ststat) == 102);
static_assert(offsetof(transport, lsslotv) == 103 && offsetof(transport, runstat) == 104);
static_assert(offsetof(transport, backreason) == 105 && offsetof(transport, flags) == 106);

// `transport::flags` bits.
namespace fahrtflag {
constexpr std::uint16_t Closed = 0x0001;
constexpr std::uint16_t ClosedByZone = 0x0002;  // zone state change or server start
constexpr std::uint16_t Arrived = 0x0004;
constexpr std::uint16_t ClosedByEnd = 0x0008;
constexpr std::uint16_t ManConfirm = 0x0010;
constexpr std::uint16_t ConfirmAsk = 0x0020;
constexpr std::uint16_t ResultW = 0x0040;
constexpr std::uint16_t NoFdat = 0x0080;  // not built from a valid transport data message
constexpr std::uint16_t Active = 0x8000;
}  // namespace fahrtflag

class TQZ3xFahrt : public TQZ3xBasic {
public:
    static constexpr std::uint32_t RecordSize = sizeof(transport);
    static constexpr int IndexSize = 1024;
    static constexpr std::uint32_t NotIndexed = 0xFFFFFFFF;

    TQZ3xFahrt();
    ~TQZ3xFahrt() override;

    // Takes a new path and rebuilds the highest-TAN table and the TAN index from it; the same
    // path again does nothing.
    void init(const QString& path);
    void shutdown();
    const QString& path() const { return m_path; }

    // Size in bytes of the file behind `file`, its position unchanged; 0 without a handle.
    // Hides the base's version: the size comes from the file system, so readers see what other
    // handles and programs have pushed (pending output of `file` is pushed first).
    std::uint32_t filesize(std::FILE* file);

    // 0, or 3 when the file cannot be opened ("ab", "rb", "r+b"); an open handle is reused.
    int openfahrtdbwrite();
    int openfahrtdbread();
    int openfahrtdbedit();

    // Appends `rec`, setting its offset, its tan when 0, and its prev; links the TAN's previous
    // record forward. 0; 3 the file cannot be opened; 5 the append failed (nothing is left
    // appended and the TAN index is as before).
    int writefahrt(transport& rec);
    // Rewrites `rec` at its own offset. 0; 3 cannot open; 5 the offset lies beyond the end of the
    // file or the write failed.
    int editfahrt(const transport& rec);
    // Modes: 0 first, 1 before the last one read, 2 at `offset`, 3 next, 4 last record.
    // 0 read; 2 no record; 5 cannot open, bad mode or a short read. `rec` changes only on 0.
    int readfahrt(transport& rec, int mode, std::uint32_t offset = 0);
    // Up to n whole records from `offset` on in one read, as mode 2 and then mode 3 give them while
    // nothing changes meanwhile: the number read, 0 when there is no whole record there, -1 when
    // the file cannot be opened or read. A later mode 3 read goes on after them. `bytes` gets the
    // bytes found, a torn record after the whole ones included (fewer than n records' worth: the
    // end of the file was there).
    std::int64_t readfahrts(transport* recs, std::size_t n, std::uint32_t offset, std::int64_t* bytes = nullptr);

    int initTANindex();
    // Asked between the blocks of initTANindex's whole-file read: true ends the read there (5), so
    // that a program or thread that is to end is not held by a large file.
    void setcancel(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    std::uint32_t searchTANindex(std::uint32_t tan, std::uint32_t offset);
    std::uint32_t getTANindex(std::uint32_t tan) const;

    static transport BlockToFDat(const canmsg3x& msg);
    void writemsg(const canmsg3x& msg);
    // Highest 24-bit TAN counter of slot 0..255 (0 for any other slot).
    std::uint32_t getmaxTAN(int slot) const;

    // Bytes that are plainly no transport: all 0 or all 0xFF (a sector a power loss left behind),
    // or a time that is no date (not a number, before 1900 or after 9999). Such a record is never
    // indexed, tracked or closed, and the repair cuts it off the end of the file like a torn tail.
    static bool plainlyNoTransport(const transport& rec) {
        // A date lies from 1900-01-01 (2.0) up to 10000-01-01 (2958466.0) exclusive. Positive
        // doubles order like their bit patterns, and negative ones, -0.0 and the NaNs all lie
        // outside that range as unsigned patterns: one subtraction and one comparison per time
        // instead of two floating-point comparisons, as a whole-file scan tests every record.
        // Both fills fail (all 0 is the time 0.0, all 0xFF a NaN).
        constexpr std::uint64_t kFirst = std::bit_cast<std::uint64_t>(TDateTime(2.0));
        constexpr std::uint64_t kPast = std::bit_cast<std::uint64_t>(TDateTime(2958466.0));
        const auto* base = reinterpret_cast<const unsigned char*>(&rec);
        const auto date = [base](std::size_t at) {
            std::uint64_t bits;
            std::memcpy(&bits, base + at, sizeof bits);
            return unsigned(bits - kFirst < kPast - kFirst);
        };
        return (date(offsetof(transport, starttime)) & date(offsetof(transport, regtime)) &
                date(offsetof(transport, lasttime))) == 0;
    }

    // The writer stores a record's position in its first field (the whole field, top bits 0 below
    // 2^28): a record read at `pos` that holds another value is not the record written there but a
    // fill (all 0 or all 0xFF never equals a record position past the first) or another record's
    // bytes. Compared whole, so that positions past 2^28 of a large history stay sound.
    static constexpr bool holdsOwnOffset(const transport& rec, std::int64_t pos) {
        return pos >= 0 && std::int64_t(rec.offset) == pos;
    }

    // What a power loss or a zero-filled append leaves: every byte after the first field one value,
    // 0x00 or 0xFF. The writer never writes such a record: its TAN, chain and times are never all
    // one byte.
    static bool isFill(const transport& rec) {
        const auto* b = reinterpret_cast<const unsigned char*>(&rec);
        const unsigned char f = b[sizeof rec.offset];
        if (f != 0x00 && f != 0xFF) return false;
        for (std::size_t i = sizeof rec.offset; i < sizeof rec; ++i)
            if (b[i] != f) return false;
        return true;
    }
    // The record a writer put at `pos`, by the record's own evidence (its times play no part: an
    // open transport's end time is 0).
    static bool soundAt(const transport& rec, std::int64_t pos) { return holdsOwnOffset(rec, pos) && !isFill(rec); }

    // Slot of TAN group g: g below 10, else g rounded down to tens.
    static constexpr int tanSlot(std::uint8_t group) { return group < 10 ? group : group / 10 * 10; }

    const transport& lastRead() const { return m_last; }

private:
    struct IndexUndo {
        int slot = -1;
        std::uint32_t tan = 0, offset = 0;
        int insert = 0, used = 0;
    };
    std::uint32_t enterTAN(std::uint32_t tan, std::uint32_t offset, IndexUndo& undo);
    // Eight buckets a slot: a TAN not in the index mostly finds its bucket empty, so the scan of a
    // whole file, which enters a new TAN every few records, seldom walks a chain.
    static constexpr int BucketBits = 13;
    static constexpr int Buckets = 1 << BucketBits;
    static int bucketOf(std::uint32_t tan) { return int((tan * 2654435761u) >> (32 - BucketBits)); }
    int findSlot(std::uint32_t tan) const;
    void linkSlot(int slot);
    void unlinkSlot(int slot);
    void clearIndex();
    void undoTAN(const IndexUndo& undo);
    void raiseMaxTAN(std::uint8_t group, std::uint32_t counter);
    int openHandle(std::FILE*& handle, const char* mode);
    void closeRead();
    int readAt(transport& rec);

    QString m_path;
    QByteArray m_nativePath;
    std::FILE* m_write = nullptr;
    std::FILE* m_read = nullptr;
    std::FILE* m_edit = nullptr;
    std::int64_t m_readPos = 0;  // position of the read handle
    // Sizes the read and update handles have seen. The file only grows under an open handle (a
    // repair replaces it by rename), so a check that an offset lies inside the file can trust
    // them; only a failing check asks the file system.
    std::int64_t m_readKnown = 0;
    std::int64_t m_editKnown = 0;
    // End of the file for the next append, -1 until asked. This object is the file's only
    // appender, so its own appends (and rewrites that extend the file) keep it true.
    std::int64_t m_writeEnd = -1;
    transport m_last{};
    int m_retry = 0;
    std::function<bool()> m_cancelled;
    std::uint32_t m_maxTAN[256] = {};
    std::uint32_t m_indexTAN[IndexSize] = {};
    std::uint32_t m_indexOffset[IndexSize] = {};
    int m_indexInsert = 0;
    int m_indexUsed = 0;  // slots filled so far; the rest are empty, not TAN 0
    // The filled slots chained by TAN: bucket heads and each slot's next, -1 for none.
    std::int16_t m_bucket[Buckets];
    std::int16_t m_chain[IndexSize] = {};
};

}  // namespace kavlo
