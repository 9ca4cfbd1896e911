#include "controlcentre/QZ30LinvarThread.h"

namespace kavlo {

}  // namespace kavlo
