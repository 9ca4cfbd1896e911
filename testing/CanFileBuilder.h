#pragma once
// Test data for the hourly message files: CAN3 files exactly as the network engine writes them
// (head record, continuation records, bytes beyond the message 0), their older form, damaged,
// zeroed and cut records, a live appender, old-form files of 32-byte records, and whole folders of
// generated hours for benchmarks.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"

namespace kavlo::testing {

// "QZ3xCAN<yyyymmddhh>.CAN3" and "QZ20CAN<yyyymmddhh>.CAN" of the hour of t.
QString can3FileName(TDateTime t);
QString oldFormFileName(TDateTime t);

// A message as the engine holds it before storing it: `len` bytes (kind 0), header and data bytes
// derived from `seed`, a matching checksum, bytes `len`..39 zero. A `len` below 26 is kept as
// given (the checksum then covers bytes 4 .. len-1).
void fillMessage(canmsg3x& msg, std::uint16_t len, TDateTime rxtime, std::uint32_t seed = 0,
                 std::uint8_t ccnr = 1);
// The checksum the codec gives a message of at least 26 bytes: XOR of bytes 4 .. len-1.
std::uint8_t messageChecksum(const canmsg3x& msg);

// The records the engine appends for `msg`: a head with kind 1 and ccnr, then continuations with
// seq 1, 2, ...
QByteArray can3Records(const canmsg3x& msg);
// The older form: a head with kind 0 carrying bytes 0..39, continuations from byte 40 on.
QByteArray can3RecordsOldForm(const canmsg3x& msg);

class Can3FileBuilder {
public:
    // Appends the records of a message; returns the position of its head.
    std::int64_t add(const canmsg3x& msg);
    std::int64_t add(std::uint16_t len, TDateTime rxtime, std::uint32_t seed = 0, std::uint8_t ccnr = 1);
    std::int64_t addOldForm(const canmsg3x& msg);
    void appendRaw(const QByteArray& bytes) { m_bytes += bytes; }
    // Overwrites `count` records from `pos` with zeros (the file keeps its size).
    void zeroRecords(std::int64_t pos, int count);
    void setByte(std::int64_t pos, std::uint8_t value);
    // Cuts the file to `size` bytes: a record the writer had not finished.
    void truncate(std::int64_t size) { m_bytes.truncate(qsizetype(size)); }

    const QByteArray& bytes() const { return m_bytes; }
    std::int64_t size() const { return m_bytes.size(); }
    const std::vector<std::int64_t>& heads() const { return m_heads; }
    // Replaces the file; true on success.
    bool write(const QString& path) const;

private:
    QByteArray m_bytes;
    std::vector<std::int64_t> m_heads;
};

// Appends to a live file the way the engine does: open for appending, write, flush.
class Can3Appender {
public:
    explicit Can3Appender(const QString& path);
    ~Can3Appender();
    Can3Appender(const Can3Appender&) = delete;
    Can3Appender& operator=(const Can3Appender&) = delete;
    bool ok() const { return m_file != nullptr; }
    bool append(const QByteArray& bytes);
    bool append(const canmsg3x& msg) { return append(can3Records(msg)); }

private:
    std::FILE* m_file = nullptr;
};

// An old-form record with recognisable fields at `time`; filepos 0.
canmsg20 sampleOldRecord(TDateTime time, std::uint32_t seed = 0);

class OldFormFileBuilder {
public:
    // Appends `rec`, its filepos set to its position unless keepFilepos; returns the position.
    std::int64_t add(canmsg20 rec, bool keepFilepos = false);
    void appendRaw(const QByteArray& bytes) { m_bytes += bytes; }
    const QByteArray& bytes() const { return m_bytes; }
    bool write(const QString& path) const;

private:
    QByteArray m_bytes;
};

// A folder of consecutive hours: messages of `lengths` taken in turn, about `bytesPerHour` bytes of
// records per hour, receive times spread over each hour.
struct Can3Series {
    TDateTime firstHour = 0.0;  // the start of an hour
    int hours = 1;
    std::int64_t bytesPerHour = 1 << 20;
    std::vector<std::uint16_t> lengths{29, 38, 45, 74, 110, 26, 60, 33};
};
// Writes the hours' files into `canFolder` (which must exist). The number of messages written, or
// -1 when a file cannot be written.
std::int64_t writeCan3Series(const QString& canFolder, const Can3Series& series);

}  // namespace kavlo::testing
