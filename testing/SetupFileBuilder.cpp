#include "testing/SetupFileBuilder.h"

namespace kavlo::testing {

}  // namespace kavlo::testing
