#include "shared/QZ30QZFEState.h"

namespace kavlo {

// Placeholders until this unit is written.
int TQZFE::writesendcan(const canmsg20&, bool) { return 3; }
int TQZFE::findsendcan(int, QString& path) { path.clear(); return 1; }

}  // namespace kavlo
