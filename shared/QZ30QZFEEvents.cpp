#include "shared/QZ30QZFEState.h"

namespace kavlo {

// Placeholders until this unit is written.
QString TQZFE::eventdbname(TDateTime) const { return {}; }
std::uint8_t TQZFE::calceventchecksum(const eventdata&) { return 0; }
int TQZFE::findevent(int, QString& path, TDateTime) { path.clear(); return 1; }
int TQZFE::openeventdbread(const QString&, TDateTime) { return 1; }
int TQZFE::readevent(eventdata&, int, const QString&, TDateTime, std::int32_t&) { return 1; }
int TQZFE::openeventdbwrite(TDateTime) { return 1; }
int TQZFE::writeevent(eventdata&) { return 5; }
std::int64_t TQZFE::eventcount(TDateTime, TDateTime) { return 0; }
int TQZFE::eventfilehealth() { return 5; }
std::int64_t TQZFE::skippedevents() { return 0; }

}  // namespace kavlo
