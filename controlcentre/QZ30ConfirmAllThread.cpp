#include "controlcentre/QZ30ConfirmAllThread.h"

namespace kavlo {

}  // namespace kavlo
