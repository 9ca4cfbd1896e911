#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

#include "platform/RecordFile.h"

namespace kavlo {

struct FeFahrtThread {
    void closeAll() {}
};

struct FeFahrtProgram {
    void closeAll() {}
};

}  // namespace kavlo
