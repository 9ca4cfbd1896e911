#pragma once
// Files and paper the user asked the viewer for: a write or a print that fails says so, with the
// name of the file (or of the printer), as every program's exports do.

#include <cstdint>

#include "shared/PrintOrSay.h"

namespace kavlo::history {

// Language text of a range or time window whose start lies after its end.
inline constexpr std::uint16_t kStartAfterEndText = 1934;

}  // namespace kavlo::history
