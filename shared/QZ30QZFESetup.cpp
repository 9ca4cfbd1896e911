#include "shared/QZ30QZFEState.h"

namespace kavlo {

}  // namespace kavlo
