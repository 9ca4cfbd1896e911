#include "controlcentre/QZ30CANscan2Thread.h"

namespace kavlo {

}  // namespace kavlo
