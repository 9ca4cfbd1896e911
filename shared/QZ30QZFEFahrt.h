#pragma once
// Front-end state of this unit (see QZ30QZFEState.h): the transport history's read and update
// handles with the reader's remembered own offset, the saved filters' handles, and the stopwatch.

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/RecordFile.h"

namespace kavlo {

struct FeFahrtThread {
    RecordFile read;               // "rb"
    RecordFile edit;               // "r+b"
    std::uint32_t lastOffset = 0;  // own offset of the record read last (previous = it - 108)

    // Open records that closeopenfahrts left alone because their own offset is not where they lie:
    // rewriting them at that offset would overwrite another record.
    std::int64_t misplacedSkipped = 0;

    // Outcome of the last writemsgtable call (its callers get no result).
    bool msgtableWriteOk = true;

    // QZFilter<n>.qzw, one pair per workstation number.
    struct Filter {
        RecordFile edit;  // "r+b"
        RecordFile read;  // "rb"
    };
    std::unordered_map<std::int64_t, Filter> filters;

    void closeAll() {
        read.close();
        edit.close();
        lastOffset = 0;
        filters.clear();
    }
};

struct FeFahrtProgram {
    std::mutex mutex;  // the stopwatch is shared by the program's threads
    bool stopwatchRunning = false;
    std::uint32_t stopwatchStart = 0;  // clock::tickCount() at the start

    void closeAll() {
        std::lock_guard lock(mutex);
        stopwatchRunning = false;
    }
};

}  // namespace kavlo
