#include "shared/QZ30Setup.h"

namespace kavlo {

}  // namespace kavlo
