#include "package/QZ3xBasic.h"

namespace kavlo {

TQZ3xBasic::TQZ3xBasic() = default;
TQZ3xBasic::~TQZ3xBasic() = default;

}  // namespace kavlo
