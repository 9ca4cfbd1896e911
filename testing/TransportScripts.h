#pragma once
// Scripted transports for the fake controller: the messages a zone controller sends for one or a few
// transports, and the records of the transport history they must leave. Used by the end-to-end test
// of the whole road and by the demo.

#include <QString>
#include <cstdint>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "testing/FakeController.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::testing {

// What one record of the history must hold. `rec` gives every field that does not depend on when the
// messages were played; offset, prev, next (the TAN chain) and eventno follow from the file and the
// event files, the times from the moment the engine took the messages.
struct ExpectedRecord {
    transport rec{};
    // Start time from the data message's BCD date; otherwise the time of the event that made it.
    bool startFromMessage = false;
    // Event type that registered the record (its eventno and regtime): 14, 16, 23 or 27.
    std::uint8_t registeredBy = 14;
};

struct ScriptedTransport {
    QString name;
    QString description;
    std::vector<Message> messages;        // in sending order, all from the zone controllers
    std::vector<ExpectedRecord> records;  // in file order, once every message was handled
    int arrivalMails = 0;                 // arrival mails the closes must give
};

// --- the messages a zone controller sends (device 0 of `zone`, to its PC) ---
// 150: a transport is prepared from lsdev to ledev, to dest1 from origin (16 bits each).
Message prepareMessage(std::uint8_t zone, std::uint8_t lsdev, std::uint8_t ledev, std::uint16_t dest1,
                       std::uint16_t origin);
// 16 to device 255: the prepared transport has its TAN.
Message tanMessage(std::uint8_t zone, std::uint32_t tan);
// 200 (transport data message) of the fields' kind, channel class 1.
Message dataMessage(std::uint8_t zone, const FdatFields& f);
// 165: the transport arrived.
Message arrivalMessage(std::uint8_t zone, std::uint32_t tan);
// 151: the transport is done.
Message closeMessage(std::uint8_t zone, std::uint32_t tan);
// 152: the zone's result code for a transport.
Message resultMessage(std::uint8_t zone, std::uint8_t code, std::uint32_t tan);
// 71: the zone's state.
Message zoneStateMessage(std::uint8_t zone, std::uint8_t state);
// 29 sub-code 16: the controller's own end report of a TAN.
Message endReportMessage(std::uint8_t zone, std::uint32_t tan);

// The record a registration (data message kind "1") makes of `f` in `zone`.
transport recordFromFields(std::uint8_t zone, const FdatFields& f);

// --- the scripts; each uses TANs and zones of its own, so they can be played one after another ---
// Prepared, registered by a full data message, arrived, closed: flags 0x0005, one arrival mail.
ScriptedTransport registeredArrival(std::uint8_t zone = 3, std::uint32_t tan = 0x03000101);
// Prepared, registered, a result code 12 (a second code 13 changes nothing), closed: flags 0x0001.
ScriptedTransport errorResult(std::uint8_t zone = 3, std::uint32_t tan = 0x03000102);
// Zone state 1, two registered transports (types 3 and 18), zone state 5: the first is closed by
// the zone (0x0003), the type 18 one stays active until its own close (0x0001).
ScriptedTransport zoneStateChange(std::uint8_t zone = 4, std::uint32_t tanA = 0x04000201,
                                  std::uint32_t tanB = 0x04000202);
// One TAN sent twice and closed each time, then the controller's end report: three chained records.
ScriptedTransport tanChain(std::uint8_t zone = 5, std::uint32_t tan = 0x05000301);

// The controller's end report while the TAN still runs, then the close: two chained records (the
// close must not cut the link the end report's record made).
ScriptedTransport endReportWhileActive(std::uint8_t zone = 6, std::uint32_t tan = 0x06000401);

// All of the above, in playing order.
std::vector<ScriptedTransport> allScriptedTransports();

}  // namespace kavlo::testing
