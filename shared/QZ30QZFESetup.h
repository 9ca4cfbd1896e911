#pragma once
// Front-end state of this unit (see QZ30QZFEState.h).

namespace kavlo {

struct FeSetupProgram {
    void closeAll() {}
};

}  // namespace kavlo
