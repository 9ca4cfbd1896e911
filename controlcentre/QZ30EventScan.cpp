#include "controlcentre/QZ30EventScan.h"

namespace kavlo {

}  // namespace kavlo
