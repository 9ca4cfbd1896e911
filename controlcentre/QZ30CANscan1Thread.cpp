#include "controlcentre/QZ30CANscan1Thread.h"

namespace kavlo {

}  // namespace kavlo
