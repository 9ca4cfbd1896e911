#include "shared/QZ30QZFEState.h"

namespace kavlo {

// Placeholders until this unit is written.
int TQZFE::createstatusfiles() { return 3; }
int TQZFE::createprogfile() { return 3; }
int TQZFE::readstatus(qzstatus&) { return 3; }
int TQZFE::readstatus2(qzstatus2&) { return 3; }
int TQZFE::writestatus(const qzstatus&) { return 3; }
int TQZFE::writestatus2(const qzstatus2&) { return 3; }
int TQZFE::readprog(progdata&) { return 3; }
int TQZFE::writeprog(const progdata&) { return 3; }
void TQZFE::addfccscreentext(int, int, const QString&, TDateTime, int) {}
void TQZFE::savefccscreens() {}

}  // namespace kavlo
