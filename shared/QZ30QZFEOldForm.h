#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

#include <QString>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "platform/RecordFile.h"

namespace kavlo {

// Reader of the old-form hourly message files, per thread.
struct FeOldFormThread {
    RecordFile file;           // read handle; file.path() is the path it is open on
    TDateTime fileTime = 0.0;  // hour of the open file
    QString foundName;         // where the last search stopped
    canmsg20 lastGood{};       // last good record read

    void closeAll() { file.close(); }
};

}  // namespace kavlo
