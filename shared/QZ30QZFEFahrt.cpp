#include "shared/QZ30QZFEState.h"

namespace kavlo {

// Placeholders until this unit is written.
int TQZFE::openfahrtdbread() { return 3; }
int TQZFE::openfahrtdbedit() { return 3; }
int TQZFE::readfahrt(transport&, int, std::int64_t) { return 5; }
int TQZFE::editfahrt(const transport&) { return 3; }
int TQZFE::fahrtfilehealth() { return 3; }
void TQZFE::closeopenfahrts() {}
QString TQZFE::fahrtfilename() const { return {}; }
std::uint32_t TQZFE::stopwatch(bool) { return 0; }
bool TQZFE::msgtableexists() { return false; }
void TQZFE::readmsgtable(std::int64_t, msgentry& entry) { entry = defaultmsgentry(); }
void TQZFE::writemsgtable(bool, const msgentry&) {}
msgentry TQZFE::defaultmsgentry() { return {}; }
int TQZFE::openfilterdbedit(std::int64_t) { return 3; }
int TQZFE::openfilterdbread(std::int64_t) { return 3; }
int TQZFE::writefilter(std::int64_t, filterdata&) { return 3; }
int TQZFE::readfilter(std::int64_t, filterdata&) { return 3; }

}  // namespace kavlo
