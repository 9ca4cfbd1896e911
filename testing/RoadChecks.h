#pragma once
// The end of the message road, as the end-to-end tests judge it: the records a scripted transport
// leaves in the history, and every message of the CAN3 files that gives one event having it once.

#include <QString>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "testing/TransportScripts.h"

namespace kavlo::testing {

// The records of one script's TANs, in file order.
std::vector<transport> recordsOf(const std::vector<transport>& all, const ScriptedTransport& s);
// Every record the script leaves is there with its final flags, and no more.
bool scriptDone(const std::vector<transport>& all, const ScriptedTransport& s);

// Every message of the CAN3 files in `canFolder` that gives one event whatever the decoder's state
// (prepare 150, close 151, result 152, TAN 16 to device 255 or 252, end report 29/16, arrival 165,
// transport data "1" to "3" on channel class 1) has exactly one event in `eventFolder`; no event
// is there twice, and none that passes its checksum lacks a date. Events are taken as a reader that
// trusts the checksum takes them (fills aside); a message no CAN3 file holds any more may keep its
// event. Empty when so, else what is wrong.
QString eachMessageOnce(const QString& canFolder, const QString& eventFolder);

}  // namespace kavlo::testing
