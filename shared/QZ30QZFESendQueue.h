#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

#include <QByteArray>
#include <QString>
#include <mutex>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "platform/RecordFile.h"

namespace kavlo {

// Per thread: the queue file name the last search stopped at (for the next "after" search).
struct FeSendQueueThread {
    QString foundName;

    void closeAll() {}
};

// One writer per program: the records not yet written out and the append handle with its path.
struct FeSendQueueProgram {
    static constexpr int BufferRecords = 128;
    static constexpr int RecordSize = int(sizeof(canmsg20));

    FeSendQueueProgram() { buffer.reserve(BufferRecords * RecordSize); }

    std::mutex mutex;
    QByteArray buffer;  // count whole records, in the order they were queued
    int count = 0;
    RecordFile file;  // append handle; file.path() is the queue file it is open on
    // The queue files as last seen: CAN-Data also holds a year of hourly files, and a scan queues
    // its commands one at a time.
    files::FolderListing queues{QStringLiteral("QZ20SendCAN*")};

    void closeAll() {
        std::lock_guard lock(mutex);
        file.close();
    }
};

}  // namespace kavlo
