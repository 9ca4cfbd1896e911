#include "controlcentre/QZ30CANscan.h"

namespace kavlo {

}  // namespace kavlo
