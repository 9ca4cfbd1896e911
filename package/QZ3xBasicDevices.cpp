#include "package/QZ3xBasic.h"

namespace kavlo {

}  // namespace kavlo
