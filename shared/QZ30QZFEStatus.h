#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

#include "platform/RecordFile.h"

namespace kavlo {

struct FeStatusThread {
    void closeAll() {}
};

struct FeStatusProgram {
    void closeAll() {}
    void clearScreens() {}
};

}  // namespace kavlo
