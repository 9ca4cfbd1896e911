#include "shared/QZ30QZFEState.h"

namespace kavlo {

// Placeholders until this unit is written.
QString TQZFE::candbname(TDateTime) const { return {}; }
int TQZFE::opencanfilebyname(const QString&) { return 1; }
int TQZFE::opencanfilebytime(TDateTime) { return 1; }
void TQZFE::setcanfiletime(const QString&, TDateTime) {}
int TQZFE::findcan(int, QString& path, TDateTime) { path.clear(); return 1; }
bool TQZFE::checkcanmsgtime(TDateTime) { return false; }
int TQZFE::readcan(canmsg20&, int, TDateTime, std::int64_t) { return 1; }
int TQZFE::canfilehealth() { return 1; }

}  // namespace kavlo
