#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

#include "platform/RecordFile.h"

namespace kavlo {

struct FeEventThread {
    void closeAll() {}
};

}  // namespace kavlo
