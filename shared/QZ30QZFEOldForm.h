#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

#include "platform/RecordFile.h"

namespace kavlo {

struct FeOldFormThread {
    void closeAll() {}
};

}  // namespace kavlo
