#pragma once
// Controller messages: the in-memory message record, the frame codec with its receive ring, and
// (added with the reader) the hourly message files.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace kavlo {

#pragma pack(push, 1)

// One controller message, 65,536 bytes; the first `len` bytes are the frame as it travels.
struct canmsg3x {
    std::uint16_t len;    // 26 header bytes plus the data bytes
    std::uint8_t kind;    // 0 on the wire
    std::uint8_t chksum;  // XOR of bytes 4 .. len-1
    std::uint8_t flags;   // bit 7 erroneous, bit 0 long frame
    std::uint8_t aux[3];
    TDateTime rxtime;  // 0 in every frame that is sent
    std::uint8_t chclass;
    std::uint8_t chnum;
    std::uint16_t sender;  // high byte zone or CC, low byte device
    std::uint16_t receiver;
    std::uint8_t cmd;
    std::uint8_t prio;
    std::uint8_t extra[2];
    std::uint8_t data[65509];
    std::uint8_t ccnr;  // link the message came in on; never sent
};

// Frame buffer: a ring when receiving, a plain buffer (frame at buf[0]) when sending.
struct etherdata {
    std::uint8_t buf[131072];
    std::int32_t rdidx;
    std::int32_t wridx;
};

// Head record of an hourly message file: message bytes 0..37 with kind 1, then ccnr.
struct can3short {
    std::uint16_t len;
    std::uint8_t kind;
    std::uint8_t chksum;
    std::uint8_t flags;
    std::uint8_t aux[3];
    TDateTime rxtime;
    std::uint8_t chclass;
    std::uint8_t chnum;
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint8_t cmd;
    std::uint8_t prio;
    std::uint8_t extra[2];
    std::uint8_t data[12];
    std::uint8_t ccnr;
    std::uint8_t spare;  // 0
};

// Continuation record: the next 36 message bytes of the head before it.
struct can3cont {
    std::uint16_t seq;   // 1 for the first continuation of a message
    std::uint8_t kind;   // 0x80
    std::uint8_t spare;  // 0
    std::uint8_t data[36];
};

// Record of the old-form hourly message files and of the send queue, 32 bytes.
struct canmsg20 {
    std::uint32_t filepos;  // own byte position in its file, low 28 bits
    std::uint8_t zone;
    std::uint8_t sender;  // 0xFC stands for the PC
    std::uint8_t dest;
    std::uint8_t command;
    std::uint8_t len;  // data bytes used
    std::uint8_t prio;
    std::uint8_t msgbytes[3];
    std::uint8_t flags;  // bit 0 long frame
    std::uint8_t data[10];
    TDateTime time;
};

#pragma pack(pop)

static_assert(sizeof(canmsg3x) == 65536);
static_assert(offsetof(canmsg3x, kind) == 2 && offsetof(canmsg3x, chksum) == 3);
static_assert(offsetof(canmsg3x, flags) == 4 && offsetof(canmsg3x, aux) == 5);
static_assert(offsetof(canmsg3x, rxtime) == 8 && offsetof(canmsg3x, chclass) == 16);
static_assert(offsetof(canmsg3x, chnum) == 17 && offsetof(canmsg3x, sender) == 18);
static_assert(offsetof(canmsg3x, receiver) == 20 && offsetof(canmsg3x, cmd) == 22);
static_assert(offsetof(canmsg3x, prio) == 23 && offsetof(canmsg3x, extra) == 24);
static_assert(offsetof(canmsg3x, data) == 26 && offsetof(canmsg3x, ccnr) == 65535);
static_assert(sizeof(etherdata) == 131072 + 8);
static_assert(offsetof(etherdata, rdidx) == 131072 && offsetof(etherdata, wridx) == 131076);
static_assert(sizeof(can3short) == 40);
static_assert(offsetof(can3short, rxtime) == 8 && offsetof(can3short, sender) == 18);
static_assert(offsetof(can3short, receiver) == 20 && offsetof(can3short, cmd) == 22);
static_assert(offsetof(can3short, data) == 26 && offsetof(can3short, ccnr) == 38);
static_assert(sizeof(can3cont) == 40);
static_assert(offsetof(can3cont, kind) == 2 && offsetof(can3cont, data) == 4);
static_assert(sizeof(canmsg20) == 32);
static_assert(offsetof(canmsg20, zone) == 4 && offsetof(canmsg20, sender) == 5);
static_assert(offsetof(canmsg20, dest) == 6 && offsetof(canmsg20, command) == 7);
static_assert(offsetof(canmsg20, len) == 8 && offsetof(canmsg20, prio) == 9);
static_assert(offsetof(canmsg20, msgbytes) == 10 && offsetof(canmsg20, flags) == 13);
static_assert(offsetof(canmsg20, data) == 14 && offsetof(canmsg20, time) == 24);

// Read-only descriptor of an hourly file; closed with its owner.
class CanFileHandle {
public:
    CanFileHandle() = default;
    ~CanFileHandle();
    CanFileHandle(const CanFileHandle&) = delete;
    CanFileHandle& operator=(const CanFileHandle&) = delete;
    bool open(const QByteArray& nativePath);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void swap(CanFileHandle& other) noexcept { std::swap(m_fd, other.m_fd); }

private:
    int m_fd = -1;
};

class TQZ3xCAN : public TQZ3xBasic {
public:
    static constexpr std::int32_t RingSize = 131072;
    static constexpr std::int32_t RingMask = RingSize - 1;
    static constexpr std::uint8_t FlagErroneous = 0x80;

    // Holds the 128 KiB ring: create it on the heap.
    TQZ3xCAN();
    ~TQZ3xCAN() override;

    // --- frame codec ---

    // Appends received bytes to the ring. 0 no whole frame yet, 1 at least one whole frame,
    // 100 the block does not fit (ring unchanged), 101 bad kind byte at the first frame (ring emptied).
    int rawcanin(const std::uint8_t* data, std::size_t n);
    int rawcanin(const QByteArray& bytes);
    // Whole-frame test with `buffered` bytes in the ring: 0, 1 or 101 as for rawcanin.
    int checketherin(std::int32_t buffered);
    // Takes the first whole frame out into `msg`: 0 taken, nothing further; 1 taken, another whole
    // frame buffered; 101 bad kind, 102 bad checksum, 103 length field below 2 (each: message
    // marked, ring emptied); 101 also for a sound, unmarked message when the next frame's kind is
    // bad (ring emptied). Without a whole frame in the ring nothing is taken, msg.len is set to 0
    // and the result is 0.
    int canrecdata(canmsg3x& msg);
    // Builds the frame of `msg` at out.buf[0] (rdidx 0, wridx len); sets msg.chksum to 0.
    void cansenddata(canmsg3x& msg, etherdata& out);
    // Checksum of the frame at the read index of `ring`.
    std::uint8_t calcchecksum(const etherdata& ring);
    // Checksum of `msg`; turns a message shorter than a header into a marked 38-byte one.
    std::uint8_t calccanchecksum(canmsg3x& msg);
    void resetin();
    std::int32_t calcsize() const { return (m_ring.wridx - m_ring.rdidx) & RingMask; }
    std::uint16_t VglMSG(const canmsg3x& a, const canmsg3x& b);
    std::uint16_t shortcompare(const can3short& a, const can3short& b);

    const etherdata& receiveRing() const { return m_ring; }

    // --- hourly message files (QZ3xCANFile.cpp) ---

    static constexpr int RecordSize = 40;     // CAN3 head and continuation records
    static constexpr int OldRecordSize = 32;  // canmsg20

    // Data folder (ending with "/") and the earliest plausible time (0: 2007-01-01 00:00).
    void init(const QString& datafolder, TDateTime earliest);
    // File name of the hour of t: "QZ3xCAN<yyyymmddhh>.CAN3", or "QZ20CAN<yyyymmddhh>.CAN".
    QString candbname(TDateTime t, bool can3) const;
    // Modes 0 first, 1 before the found name, 2 the file of t, 3 the next after the found name with
    // the exact extension, 4 last. 0 found (found name and path set), 1 none or a bad mode,
    // 4 no CAN-Data folder.
    int findcan(TDateTime t, int mode, bool can3);
    // 0 open (a file already open under `path` keeps its position), 1 cannot open.
    int opencanfilebyname(const QString& path);
    int opencanfilebytime(TDateTime t, bool can3);
    // Sets the open file's hour from the ten digits before the extension of `name`.
    void setcanfiletime(TDateTime t, const QString& name);
    // Modes 0 first message, 1 previous, 2 at `position` of the file of `time`, 3 next, 4 newest,
    // 5 last of the file of `time`. 0 good message; 1 failed; 2 nothing (more) to read yet;
    // 6 bad record; 7 end of file inside a record.
    int readcan3(canmsg3x& msg, int mode, std::int64_t position = 0, TDateTime time = 0.0);
    // Position of the last good message (or the file size after a 7 of a file that has a newer one).
    std::int64_t getpos() const { return m_lastPos; }
    // Old-form files, 32-byte records: 0, 1, 2, 6 as for readcan3.
    int readcan(canmsg20& rec, int mode, std::int64_t position = 0, TDateTime time = 0.0);
    bool timecheck(TDateTime t);
    // timecheck and the same hour as the open file.
    bool checkcanmsgtime(TDateTime t);
    // 0 sound or deleted, 1 none or damaged, 3 cannot open.
    int can3filehealth(bool newest);
    void shutdown();

    const QString& foundName() const { return m_foundName; }
    const QString& foundPath() const { return m_foundPath; }
    const QString& openPath() const { return m_openPath; }
    TDateTime fileTime() const { return m_fileTime; }
    TDateTime lastTime() const { return m_lastTime; }
    std::int32_t badCount() const { return m_badCount; }
    std::int32_t faultCount() const { return m_faultCount; }
    // Times mode 3 went back to an earlier-named file because the clock was set back, and the
    // names of the last such step (from, to).
    std::uint32_t stepsBack() const { return m_stepsBack; }
    const QString& stepBackFrom() const { return m_stepFrom; }
    const QString& stepBackTo() const { return m_stepTo; }
    // A follower has taken the CAN3 file `name` up to `upTo` already (known from what it made of
    // it before a restart): mode 3 takes only what lies beyond when it comes to that file.
    void settaken(const QString& name, std::int64_t upTo) { noteTaken(name, upTo); }
    // Sizes of the CAN3 files of a data folder, by name.
    using FileSizes = std::map<QString, std::int64_t>;
    static FileSizes can3sizes(const QString& datafolder);
    // The files' sizes at the program's start, before its engine could write: at the first mode-3
    // read, what the files before the follower's own (or after the clock's hour) held then counts as
    // taken, and what was written into them since is read (a file missing then, from its start).
    void followfrom(FileSizes sizes) {
        m_startSizes = std::move(sizes);
        m_haveStartSizes = true;
    }
    // Times a follower went on in a new file that was put in its open file's place.
    std::uint32_t replacements() const { return m_replaced; }

protected:
    etherdata m_ring{};
    // Receive time of the newest block; every message completed by it carries this time.
    TDateTime m_blockTime = 0.0;

private:
    int wholeFrame(std::int32_t buffered);

    enum class TimeCheck { Good, Bad, Fault };
    TimeCheck checkTime(TDateTime t);
    QString canFolder() const { return m_datafolder + QStringLiteral("CAN-Data/"); }
    // The hourly files of CAN-Data, as last seen: listed again only when the folder changed.
    const QStringList& listHourly(bool can3, bool* folderMissing = nullptr);
    files::FolderListing& listingOf(bool can3);
    qsizetype firstAfter(const QStringList& names, const QString& name, bool can3);
    bool writerLeft();
    const QString& writerFileName();
    int followOn(const QString& base, std::int64_t& from);
    void noteTaken(const QString& name, std::int64_t upTo);
    void takeSnapshot();
    void positioned(const QString& before, std::int64_t beforePos);
    int openFile(const QString& path);
    bool nameLeftOpenFile();
    bool followReplaced();
    void closeFile();
    bool fileSize(std::int64_t& size);
    bool longerThan(std::int64_t end, bool& fault);
    std::int64_t fetch(std::int64_t pos, std::int64_t n, const std::uint8_t*& p, int direction);
    bool openStoredHour(TDateTime t, bool can3);
    int nextFileAfterStored(TDateTime t, bool can3, std::int64_t end, std::int64_t& from);
    int lastRecord(int recordSize, int tooShort, std::int64_t& pos);
    bool followInBuffer(canmsg3x& msg);
    int readcan3Full(canmsg3x& msg, int mode, std::int64_t position, TDateTime time);
    int readMessageAt(canmsg3x& msg, int mode, std::int64_t p0);
    int endOfFile(std::int64_t p0, std::int64_t size, bool follower);
    int readOldAt(canmsg20& rec, std::int64_t p0);

    // Reader state.
    std::int32_t m_badCount = 0;
    std::int32_t m_faultCount = 0;
    CanFileHandle m_file;
    QString m_openPath;
    QString m_openName;
    TDateTime m_fileTime = 0.0;
    QString m_datafolder;
    TDateTime m_earliest = 0.0;
    QString m_foundName;
    QString m_foundPath;
    std::uint8_t m_lastOld[24] = {};
    TDateTime m_lastOldTime = 0.0;
    std::int64_t m_lastPos = 0;
    TDateTime m_lastTime = 0.0;

    // Read-ahead of the open file: bytes once written never change under a reader (the writer only
    // appends), so a follower reads big blocks and asks the file system again only past them.
    std::unique_ptr<std::uint8_t[]> m_buf;
    std::int64_t m_bufStart = 0;
    std::int64_t m_bufLen = 0;
    std::int64_t m_knownSize = 0;  // the file is at least this long
    std::int64_t m_filePos = 0;    // where a plain sequential read would go on
    // Stored times in [m_storedLo, m_storedHi] name the open file (saves a name per call).
    TDateTime m_storedLo = 1.0;
    TDateTime m_storedHi = 0.0;
    bool m_storedCan3 = true;
    // Times in [m_hourLo, m_hourHi] lie in the open file's hour.
    TDateTime m_hourLo = 1.0;
    TDateTime m_hourHi = 0.0;
    TDateTime m_nowBound = 0.0;  // a recent now + 2 days
    int m_nowUses = 0;

    // CAN-Data holds a year of hourly files: a follower at the end of the newest one must not list
    // them on every read.
    files::FolderListing m_can3Names{QStringLiteral("QZ3xCAN*"), {.filesOnly = true, .caseInsensitive = true}};
    files::FolderListing m_oldNames{QStringLiteral("QZ20CAN*"), {.filesOnly = true, .caseInsensitive = true}};
    // The last answer of firstAfter, for the listing generation it was found in.
    struct AfterMemo {
        std::uint64_t generation = ~std::uint64_t(0);  // none yet
        QString name;
        qsizetype index = -1;
    };
    AfterMemo m_can3After;
    AfterMemo m_oldAfter;

    // A clock set back makes the writer append to a file whose name sorts before files already
    // written: name order is no longer the order of writing. A follower (mode 3) keeps, by name, how
    // far it has taken each CAN3 file it went past, so that it takes only what was added since when
    // it comes to such a file again. Files it never went past count as taken up to their size at its
    // first mode-3 read when they lie before its file or after the clock's hour (the writer is not at
    // them then; with followfrom, at the program's start).
    std::map<QString, std::int64_t> m_takenTo;
    bool m_snapshotTaken = false;
    FileSizes m_startSizes;
    bool m_haveStartSizes = false;
    std::uint32_t m_stepsBack = 0;
    std::uint32_t m_replaced = 0;
    QString m_stepFrom;
    QString m_stepTo;
    // The file of the clock's hour, for times in [m_clockLo, m_clockHi].
    QString m_clockName;
    TDateTime m_clockLo = 1.0;
    TDateTime m_clockHi = 0.0;
};

}  // namespace kavlo
