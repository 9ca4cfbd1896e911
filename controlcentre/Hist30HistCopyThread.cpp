#include "controlcentre/Hist30HistCopyThread.h"

namespace kavlo {

}  // namespace kavlo
