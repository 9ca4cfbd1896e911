#pragma once
// Front-end state of this unit (see QZ30QZFEState.h): the monthly event files
// Event-Data/QZ20Events<yyyy><mm>.qzw, plain sequences of 24-byte eventdata records.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RecordFile.h"

namespace kavlo {

struct FeEventThread {
    static constexpr std::int64_t RecordSize = 24;
    static constexpr std::int64_t MinBlock = 1024;
    static constexpr std::int64_t MaxBlock = 64 * 1024;

    // Append handle ("ab+") and the month it is open on (year * 100 + month, 0 when closed).
    RecordFile writeFile;
    int writeMonth = 0;

    // Read handle ("rb"); its path() is the remembered read path.
    RecordFile readFile;
    // Read-ahead of the read handle: bytes [bufStart, bufStart + bufLen) of the file. Records once
    // in an event file never change (a repair replaces the file, which reopens the handle), so the
    // bytes stay good for as long as the handle is open on the same file.
    std::unique_ptr<char[]> buf;
    std::int64_t bufStart = 0;
    std::int64_t bufLen = 0;
    std::int64_t block = MinBlock;  // grows while the reads run on in one direction

    // Last good record read: its time, its record number and the file it came from.
    TDateTime lastTime = 0.0;
    std::int32_t lastRecno = 0;
    QString lastPath;

    // Name of the last event file found by a search.
    QString foundName;

    // Month file path cache for reads by time.
    int monthKey = -1;
    QString monthPath;

    // Bad records the forward reads of this thread stepped over.
    std::int64_t skipped = 0;

    // How far the forward reads of the current sequence took each file they left, and at the
    // sequence's first forward read every file named before its file (bytes, whole records): the
    // writer picks its file by the message time, so a clock set back makes it append to an earlier
    // month's file, and a clock put right makes it go on in a file read before.
    std::map<QString, std::int64_t> takenTo;
    bool takenSnapshot = false;
    QStringList visited;  // of one forward read: kept here so that a read within a file costs nothing
    files::FolderListing listing{QStringLiteral("QZ20Events*")};

    void dropBuffer() {
        bufStart = 0;
        bufLen = 0;
        block = MinBlock;
    }
    void closeRead() {
        readFile.close();
        dropBuffer();
    }
    void closeWrite() {
        writeFile.close();
        writeMonth = 0;
    }
    // A read of mode 0, 2 or 4 begins a new sequence.
    void newSequence() {
        takenTo.clear();
        takenSnapshot = false;
    }
    void closeAll() {
        closeRead();
        closeWrite();
    }
};

}  // namespace kavlo
