/*
 * Builds controller traffic together with the history records it should leave behind, and plays it
 * to a program connected to a FakeController. Small functions make single messages; the scripts
 * string them together and pair them with ExpectedRecords, so a change to a script's messages
 * usually needs one to its records. scriptedTransportsOfRound gives the short scripts with TANs of
 * their own per round, and demoRound a timed mix of overlapping trips. TransportPlayer sends
 * either kind from its own thread, which shares the stop flag and the list of played transports
 * with its callers under m_mutex.
 */
#include "testing/TransportScripts.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "testing/SetupFileBuilder.h"

namespace kavlo::testing {

namespace {

constexpr std::uint8_t kPc = 0xFC;  // the control centre's device number in a zone

// The sender is device 0 of the zone, the controller itself: zone 3 gives sender 0x0300 and, by
// default, receiver 0x03FC.
Message fromZone(std::uint8_t zone, std::uint8_t cmd, std::vector<std::uint8_t> data,
                 std::uint8_t receiverDevice = kPc) {
    Message m;
    m.sender = std::uint16_t(zone << 8);
    m.receiver = std::uint16_t((zone << 8) | receiverDevice);
    m.cmd = cmd;
    m.data = std::move(data);
    return m;
}

// The place of the TAN differs by message: it starts at data byte 0 in an arrival, at 1 in a close
// or result, and at 2 in a TAN message or end report.
void putBE32(std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(std::uint8_t(v >> s));
}

// The data message's date and time (whole seconds).
void setStart(FdatFields& f, TDateTime start) {
    const DateTimeParts at = decodeDateTime(start);
    f.year = at.year;
    f.month = at.month;
    f.day = at.day;
    f.hour = at.hour;
    f.minute = at.minute;
    f.second = at.second;
}

// A full registration with every field set, distinct per TAN; `start` replaces the fields' own
// date when given.
FdatFields registration(std::uint8_t zone, std::uint32_t tan, std::uint8_t fahrttyp,
                        std::optional<TDateTime> start) {
    // Only the TAN's low byte tells the fields apart: 0x03000101 gives k = 1, so gsdev 0x11 and
    // dest1 0x040501. tanOfRound leaves this byte alone, so a script has the same field values in
    // each round apart from TAN and start.
    const std::uint8_t k = std::uint8_t(tan);
    FdatFields f;
    if (start) setStart(f, *start);
    f.kind = '1';
    f.tan = tan;
    f.gsdev = std::uint8_t(0x10 + k);
    // Another zone than the sender's, so that gedev and ledev end up with different zone bytes in
    // the record.
    f.gezone = std::uint8_t(zone + 1);
    f.gedev = std::uint8_t(0x20 + k);
    f.lsdev = 0x05;
    f.ledev = 0x09;
    f.lsslotv = 0x31;
    f.cid0 = 0xC0C00000u | k;
    f.uidsend = std::uint16_t(0x0A00 | k);
    f.uidrec = std::uint16_t(0x0B00 | k);
    f.origin = 0x010200u | k;
    f.dest1 = 0x040500u | k;
    f.dest2 = 0x070800u | k;
    f.dest3 = 0x0A0B00u | k;
    f.ststat = 0x41;
    f.runstat = 0x42;
    f.srprio = 0x43;
    f.srspeed = 0x44;
    f.backreason = 0x45;
    f.errzone = zone;
    f.errdevice = 0x46;
    f.lzone = zone;
    f.fdversion = 8;
    f.fahrttyp = fahrttyp;
    f.cid1 = 0xC1C10000u | k;
    f.dest1m = 0x0D0E00u | k;
    return f;
}

// Starts from the running record that the data message describes and puts the final flags and
// result over it.
ExpectedRecord registered(std::uint8_t zone, const FdatFields& f, std::uint16_t flags, std::int16_t result) {
    ExpectedRecord e;
    e.rec = recordFromFields(zone, f);
    e.rec.flags = flags;
    e.rec.result = result;
    e.startFromMessage = true;
    e.registeredBy = 16;
    return e;
}

// A transport known only from its prepare message (no data message), closed: the record as the
// prepare and TAN messages leave it, and the end report's record that follows it in the chain.
ExpectedRecord prepared(std::uint8_t zone, std::uint32_t tan, std::uint8_t lsdev, std::uint8_t ledev,
                        std::uint16_t dest1, std::uint16_t origin) {
    ExpectedRecord run;
    run.rec.tan = tan;
    run.rec.lsdev = std::uint16_t((zone << 8) | lsdev);
    run.rec.ledev = std::uint16_t((zone << 8) | ledev);
    run.rec.dest1 = dest1;
    run.rec.origin = origin;
    run.rec.result = -1;
    run.rec.flags = fahrtflag::Closed;
    run.registeredBy = 14;
    return run;
}

// Works on a copy: the end report's record repeats the run's TAN, devices and numbers, and differs
// only in how it was closed and registered.
ExpectedRecord endReportOf(ExpectedRecord run) {
    run.rec.flags = fahrtflag::Closed | fahrtflag::ClosedByEnd;
    run.registeredBy = 23;
    return run;
}

}  // namespace

// Carries no TAN. The scripts therefore send the zone's tanMessage after it, and the two together
// make up one transport. The numbers go high byte first: 0x0405 becomes 04, 05.
Message prepareMessage(std::uint8_t zone, std::uint8_t lsdev, std::uint8_t ledev, std::uint16_t dest1,
                       std::uint16_t origin) {
    return fromZone(zone, 150,
                    {lsdev, ledev, std::uint8_t(dest1 >> 8), std::uint8_t(dest1), std::uint8_t(origin >> 8),
                     std::uint8_t(origin)});
}

Message tanMessage(std::uint8_t zone, std::uint32_t tan) {
    std::vector<std::uint8_t> d{0, 0};
    putBE32(d, tan);
    return fromZone(zone, 16, std::move(d), 0xFF);
}

Message dataMessage(std::uint8_t zone, const FdatFields& f) {
    // On the heap, because a canmsg3x is 64 KB. It serves only to lay out the data bytes; the
    // header is made anew by fromZone, so the sender is device 0 here and not the device 1 that
    // fillTransportDataMessage sets.
    auto msg = std::make_unique<canmsg3x>();
    fillTransportDataMessage(*msg, f, zone, 200, 0x02);
    Message m = fromZone(zone, 200, {});
    // 26 is the header's share of len, so this copies what f.dataBytes allowed: 65 bytes for a
    // full message.
    m.data.assign(msg->data, msg->data + (msg->len - 26));
    m.chclass = 1;  // data messages and arrivals count only on the transport channel
    m.flags = 0x02;
    return m;
}

Message arrivalMessage(std::uint8_t zone, std::uint32_t tan) {
    std::vector<std::uint8_t> d;
    putBE32(d, tan);
    Message m = fromZone(zone, 165, std::move(d));
    m.chclass = 1;
    return m;
}

Message closeMessage(std::uint8_t zone, std::uint32_t tan) {
    std::vector<std::uint8_t> d{0};
    putBE32(d, tan);
    return fromZone(zone, 151, std::move(d));
}

Message resultMessage(std::uint8_t zone, std::uint8_t code, std::uint32_t tan) {
    std::vector<std::uint8_t> d{code};
    putBE32(d, tan);
    return fromZone(zone, 152, std::move(d));
}

Message zoneStateMessage(std::uint8_t zone, std::uint8_t state) {
    return fromZone(zone, 71, {state, 0, 0});
}

// Sent by the device itself to device 0 of its zone, unlike the messages from fromZone, which the
// controller sends.
Message deviceStatusMessage(std::uint8_t zone, std::uint8_t device, std::uint8_t status, std::uint8_t errors,
                            std::uint8_t qualifier) {
    Message m;
    m.sender = std::uint16_t((zone << 8) | device);
    m.receiver = std::uint16_t(zone << 8);
    m.cmd = 2;
    m.data = {status, 0, 0, errors, qualifier};
    return m;
}

Message partPositionMessage(std::uint8_t zone, std::uint8_t device, std::uint8_t position) {
    Message m;
    m.sender = std::uint16_t((zone << 8) | device);
    m.receiver = std::uint16_t(zone << 8);
    m.cmd = 3;
    m.data = {position};
    return m;
}

namespace {
// An empty list stands for all zones.
bool playsZone(const std::vector<std::uint8_t>& zones, std::uint8_t zone) {
    return zones.empty() || std::find(zones.begin(), zones.end(), zone) != zones.end();
}
}  // namespace

// The reports depend on `round` alone, so consecutive rounds show changes: the states of the two
// devices alternate between even and odd rounds. Without zone 3 only the zone states are left.
std::vector<Message> demoStatusReports(std::uint32_t round, const std::vector<std::uint8_t>& zones) {
    const bool odd = round % 2 != 0;
    std::vector<Message> reports;
    for (const std::uint8_t zone : demoTransportZones())
        if (playsZone(zones, zone)) reports.push_back(zoneStateMessage(zone, 5));
    if (!playsZone(zones, 3)) return reports;
    // S1: busy, or not ready with a carrier inside.
    reports.push_back(deviceStatusMessage(3, 1, odd ? 0x20 : 0x41, 0, 1));
    // W0: manual mode, or a fault bit; its flap changes position.
    reports.push_back(deviceStatusMessage(3, 0x80, odd ? 0x02 : 0x01, odd ? 0x08 : 0));
    // Runs through 0, 2, 4 and starts again with the fourth round.
    reports.push_back(partPositionMessage(3, 0x80, std::uint8_t((round % 3) * 2)));
    return reports;
}

Message endReportMessage(std::uint8_t zone, std::uint32_t tan) {
    std::vector<std::uint8_t> d{0, 16};
    putBE32(d, tan);
    return fromZone(zone, 29, std::move(d));
}

// The record that a data message sent by `zone` should produce while the transport runs: no flags,
// result -1, and offset and links left at 0. Callers set the outcome afterwards. f.dataBytes is
// not looked at, so the record is that of an uncut message.
transport recordFromFields(std::uint8_t zone, const FdatFields& f) {
    transport r{};
    r.tan = f.tan;
    r.starttime = encodeDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
    r.gsdev = std::uint16_t(((f.tan >> 24) << 8) | f.gsdev);  // the TAN's group is the start device's zone
    r.gedev = std::uint16_t((f.gezone << 8) | f.gedev);
    r.lsdev = std::uint16_t((zone << 8) | f.lsdev);
    r.ledev = std::uint16_t((zone << 8) | f.ledev);
    r.lsslotv = f.lsslotv;
    r.cid0 = f.cid0;
    r.uidsend = f.uidsend;
    r.uidrec = f.uidrec;
    r.origin = f.origin;
    r.dest1 = f.dest1;
    r.dest2 = f.dest2;
    r.dest3 = f.dest3;
    r.ststat = f.ststat;
    r.runstat = f.runstat;
    r.srprio = f.srprio;
    r.srspeed = f.srspeed;
    r.backreason = f.backreason;
    r.errdev = std::uint16_t((f.errzone << 8) | f.errdevice);
    r.fdversion = f.fdversion;
    r.fahrttyp = f.fahrttyp;
    // Later versions carry more fields: version 6 fills cid1 but leaves dest1m at 0, version 8
    // fills both.
    if (f.fdversion >= 5) r.cid1 = f.cid1;
    if (f.fdversion >= 8) r.dest1m = f.dest1m;
    r.result = -1;
    return r;
}

// The prepare message and the data message name different numbers, for example 0x0405 and 0x040501
// as dest1 for TAN 0x03000101. The expected record holds those of the data message.
ScriptedTransport registeredArrival(std::uint8_t zone, std::uint32_t tan, std::optional<TDateTime> start) {
    const FdatFields f = registration(zone, tan, 3, start);
    ScriptedTransport s;
    s.name = QStringLiteral("registered-arrival");
    s.description = QStringLiteral("prepared, registered, arrived and closed");
    s.messages = {prepareMessage(zone, 0x05, 0x09, 0x0405, 0x0102), tanMessage(zone, tan),
                  dataMessage(zone, f), arrivalMessage(zone, tan), closeMessage(zone, tan)};
    s.records = {registered(zone, f, fahrtflag::Closed | fahrtflag::Arrived, -1)};
    s.arrivalMails = 1;
    return s;
}

// Code 12 has to come first, since the first result is the one kept. No arrival is sent, so the
// record is closed without the Arrived flag.
ScriptedTransport errorResult(std::uint8_t zone, std::uint32_t tan, std::optional<TDateTime> start) {
    const FdatFields f = registration(zone, tan, 3, start);
    ScriptedTransport s;
    s.name = QStringLiteral("error-result");
    s.description = QStringLiteral("registered, result code 12 (a later 13 is ignored), closed");
    s.messages = {prepareMessage(zone, 0x05, 0x09, 0x0405, 0x0102),
                  tanMessage(zone, tan),
                  dataMessage(zone, f),
                  resultMessage(zone, 12, tan),
                  resultMessage(zone, 13, tan),
                  closeMessage(zone, tan)};
    s.records = {registered(zone, f, fahrtflag::Closed, 12)};
    return s;
}

// Both transports are registered by their data messages alone. The one of type 3 gets no close
// message, because the change of state closes it; the one of type 18 runs on and needs its own.
// The records stand in the order of the data messages.
ScriptedTransport zoneStateChange(std::uint8_t zone, std::uint32_t tanA, std::uint32_t tanB,
                                  std::optional<TDateTime> start) {
    const FdatFields a = registration(zone, tanA, 3, start);
    const FdatFields b = registration(zone, tanB, 18, start);
    ScriptedTransport s;
    s.name = QStringLiteral("zone-state-1-5");
    s.description =
        QStringLiteral("zone state 1, two transports, zone state 5: only the type 18 one survives");
    s.messages = {zoneStateMessage(zone, 1), dataMessage(zone, a), dataMessage(zone, b),
                  zoneStateMessage(zone, 5), closeMessage(zone, tanB)};
    s.records = {registered(zone, a, fahrtflag::Closed | fahrtflag::ClosedByZone, -1),
                 registered(zone, b, fahrtflag::Closed, -1)};
    return s;
}

// The second prepare and TAN message open a new record although the TAN is the same, and the end
// report adds a third, so the chain has three links.
ScriptedTransport tanChain(std::uint8_t zone, std::uint32_t tan) {
    ScriptedTransport s;
    s.name = QStringLiteral("tan-chain");
    s.description =
        QStringLiteral("one TAN run twice without data messages, then the controller's end report");
    const Message prepare = prepareMessage(zone, 0x02, 0x07, 0x0033, 0x0044);
    s.messages = {prepare,
                  tanMessage(zone, tan),
                  closeMessage(zone, tan),
                  prepare,
                  tanMessage(zone, tan),
                  closeMessage(zone, tan),
                  endReportMessage(zone, tan)};
    const ExpectedRecord run = prepared(zone, tan, 0x02, 0x07, 0x0033, 0x0044);
    s.records = {run, run, endReportOf(run)};
    return s;
}

// The run's record comes first although it is closed last: the end report adds its own record and
// leaves the running one to the close message, so only the added one has ClosedByEnd.
ScriptedTransport endReportWhileActive(std::uint8_t zone, std::uint32_t tan) {
    ScriptedTransport s;
    s.name = QStringLiteral("end-report-while-active");
    s.description =
        QStringLiteral("the controller's end report of a TAN that is still running, then its close");
    s.messages = {prepareMessage(zone, 0x03, 0x08, 0x0055, 0x0066), tanMessage(zone, tan),
                  endReportMessage(zone, tan), closeMessage(zone, tan)};
    const ExpectedRecord run = prepared(zone, tan, 0x03, 0x08, 0x0055, 0x0066);
    s.records = {run, endReportOf(run)};
    return s;
}

// Leaves `records` empty, as nothing here may reach the history. The request number is repeated in
// all four messages, which ties the status frames and the data record to the request.
ScriptedTransport transportRequest(std::uint8_t zone, std::uint8_t request) {
    ScriptedTransport s;
    s.name = QStringLiteral("transport-request");
    s.description = QStringLiteral("a transport request, its status frames and a data record for the debugging tool");
    constexpr std::uint8_t kDevice = 7;
    // TR-ID: device 7, request number `request`.
    Message req = fromZone(zone, 14, {request, 0x01, 0x02, 0x00, 0x45, 0x10}, kDevice);
    std::vector<std::uint8_t> st(28, 0);
    st[0] = kDevice;
    st[1] = request;
    st[2] = 1;
    st[4] = 2;   // two trace entries of version 4
    st[6] = zone;
    st[7] = 3;
    st[20] = 4;
    st[22] = zone;
    st[23] = 1;
    st[24] = 9;
    st[25] = zone;
    st[26] = 2;
    st[27] = 8;
    std::vector<std::uint8_t> st5(30, 0);
    st5[0] = 0x01;
    st5[2] = kDevice;
    st5[3] = request;
    st5[5] = 2;
    st5[6] = 1;   // one trace entry of version 5
    st5[22] = 5;
    st5[24] = zone;
    st5[25] = 4;
    st5[28] = 12;
    std::vector<std::uint8_t> fd(65, 0);
    fd[0] = '1';
    fd[1] = zone;
    fd[4] = request;
    fd[5] = 1;
    fd[6] = zone;
    fd[7] = 5;
    // Year, month and day in BCD, at the same places as in fillTransportDataMessage.
    fd[35] = 0x26;
    fd[36] = 0x03;
    fd[37] = 0x14;
    Message data = fromZone(zone, 201, std::move(fd));
    data.chclass = 6;  // not the transport channel: no history record
    s.messages = {req, fromZone(zone, 15, st), fromZone(zone, 115, st5), data};
    return s;
}

std::vector<ScriptedTransport> allScriptedTransports() { return scriptedTransportsOfRound(0); }

// Taken from the senders in the scripts, in order of first appearance, so that a script for a new
// zone is included without a second list to keep up.
std::vector<std::uint8_t> scriptedTransportZones() {
    std::vector<std::uint8_t> zones;
    for (const ScriptedTransport& s : allScriptedTransports())
        for (const Message& m : s.messages) {
            const auto zone = std::uint8_t(m.sender >> 8);
            if (std::find(zones.begin(), zones.end(), zone) == zones.end()) zones.push_back(zone);
        }
    return zones;
}

// Moves the counter by 0x1000 per round and keeps the group: 0x03000101 becomes 0x03002101 in
// round 2. The mask stops a carry from reaching the group byte. After RoundsWithOwnTans rounds the
// TANs come round again, so scripts must keep their own counters less than 0x1000 apart.
std::uint32_t tanOfRound(std::uint32_t tan, std::uint32_t round) {
    const std::uint32_t counter = (tan & 0xFFFFFFu) + (round % RoundsWithOwnTans) * 0x1000u;
    return (tan & 0xFF000000u) | (counter & 0xFFFFFFu);
}

// TransportPlayer picks from this list by position, so its length and order must not depend on
// `round`.
std::vector<ScriptedTransport> scriptedTransportsOfRound(std::uint32_t round, std::optional<TDateTime> start) {
    const auto t = [round](std::uint32_t tan) { return tanOfRound(tan, round); };
    // The zones and TANs of the scripts' defaults.
    return {registeredArrival(3, t(0x03000101), start), errorResult(3, t(0x03000102), start),
            zoneStateChange(4, t(0x04000201), t(0x04000202), start), tanChain(5, t(0x05000301)),
            endReportWhileActive(6, t(0x06000401)), transportRequest()};
}

// --- the demo's traffic ---

namespace {

// A station of the sample installation with its user's destination number and access number.
struct DemoStation {
    std::uint8_t zone, device;
    std::uint16_t number;
    std::uint16_t access;
};
constexpr DemoStation kEmpfang{1, 1, 0x101, 100}, kNotaufnahme{1, 2, 0x102, 101}, kApotheke{1, 3, 0x103, 102},
    kLeerbuechsen{1, 4, 0x104, 103}, kStation2A{2, 1, 0x201, 104}, kStation2B{2, 2, 0x202, 105},
    kLabor{3, 1, 0x301, 107}, kBlutbank{3, 2, 0x302, 108}, kPathologie{3, 12, 0x312, 109};
// (Z2 S3 "Intensiv" is of type 1, which the device tables skip: its transports would show no station.)

enum class DemoEnd {
    Arrived,         // arrival, then the close
    NotArrived,      // result 82 "carrier not arrived", then the close
    Redirected,      // sent to `to`, redirected to `other` on the way (result 84), arrives there
    OtherCarrier,    // arrives in another carrier than it was sent in (a second data message says so)
    ClosedByZone,    // the zone reports a fault (state 1) while it runs, and state 5 8 s later
};

// The last three members have defaults, so a row can stop early; a redirected trip must still
// spell out the priority to reach `other`. A priority of 0x31 means send 3, receive 1.
struct DemoTrip {
    int startSeconds;  // from the round's start
    DemoStation from, to;
    int seconds;  // until its end
    DemoEnd end = DemoEnd::Arrived;
    std::uint8_t priority = 0x11;  // send priority << 4 | receive priority
    DemoStation other{};           // Redirected: where it arrives
};

// About 90 s of a working day: something starts every few seconds, the first ends after 20 s and the
// first errors come within the first minute.
const DemoTrip kDemoTrips[] = {
    {0, kLabor, kBlutbank, 24},
    {4, kNotaufnahme, kApotheke, 31, DemoEnd::Arrived, 0x31},
    {9, kBlutbank, kPathologie, 18, DemoEnd::NotArrived},
    {13, kStation2A, kStation2B, 28},
    {17, kApotheke, kNotaufnahme, 22, DemoEnd::OtherCarrier},
    {24, kPathologie, kBlutbank, 27},
    {31, kStation2B, kStation2A, 16, DemoEnd::ClosedByZone},
    {37, kLabor, kPathologie, 35},
    {43, kLeerbuechsen, kEmpfang, 21, DemoEnd::Redirected, 0x11, kApotheke},
    {50, kBlutbank, kLabor, 26},
    {57, kStation2B, kStation2A, 30},
    {63, kEmpfang, kApotheke, 25},
    {69, kLabor, kBlutbank, 19},
};

using std::chrono::milliseconds;

}  // namespace

std::vector<std::uint8_t> demoTransportZones() { return {1, 2, 3}; }

// Filters the sample installation's own device table, so the result follows it when devices are
// added there. A device is kept only if its zone is both a demo zone and one of `zones`.
std::vector<std::uint16_t> demoDevices(const std::vector<std::uint8_t>& zones) {
    const std::vector<std::uint8_t> demo = demoTransportZones();
    const SetupFileBuilder sample = sampleInstallation();
    std::vector<std::uint16_t> out;
    for (const DeviceEntry& d : sample.devices()) {
        // Not the controllers' own nodes (device 0, the zone's record 254) nor the buildings.
        if (d.cc == 0 || d.number == 0 || d.number >= 254) continue;
        if (std::find(demo.begin(), demo.end(), d.zone) == demo.end() || !playsZone(zones, d.zone)) continue;
        out.push_back(d.address());
    }
    return out;
}

// Each trip adds its messages to one timeline, in milliseconds from the round's start, and one
// expected record. The timeline is then sorted, since trips overlap. Records stay in the table's
// order, which is also the order of the data messages as long as the table is sorted by start.
ScriptedTransport demoRound(std::uint32_t round, TDateTime start, const std::vector<std::uint8_t>& zones) {
    struct Timed {
        milliseconds at;
        Message message;
    };
    std::vector<Timed> timeline;
    ScriptedTransport s;
    s.name = QStringLiteral("demo-round");
    s.description = QStringLiteral("the sample installation's traffic of about 90 s");
    const auto add = [&timeline](int ms, Message m) { timeline.push_back({milliseconds(ms), std::move(m)}); };

    std::uint32_t k = 0;
    for (const DemoTrip& t : kDemoTrips) {
        // Counted before the zone filter, so a trip keeps its TAN whichever zones are played: the
        // third is 0x03000503 in round 0 and 0x03001503 in round 1.
        ++k;
        const std::uint8_t zone = t.from.zone;
        // Every trip runs in one zone: its messages all come from that zone's controller.
        if (!playsZone(zones, zone)) continue;
        const std::uint32_t tan = tanOfRound((std::uint32_t(zone) << 24) | (0x500 + k), round);
        // The data message already names the final station, while the prepare message below names
        // the first one. For the redirected trip dest1 is 0x101 and dest3 is 0x103.
        const DemoStation& arrivesAt = t.end == DemoEnd::Redirected ? t.other : t.to;
        FdatFields f;
        // Half a second in: the day fraction of a whole second must not decode as the second before.
        setStart(f, start + (t.startSeconds + 0.5) / 86400.0);
        f.kind = '1';
        f.tan = tan;
        f.gsdev = t.from.device;
        f.gezone = arrivesAt.zone;
        f.gedev = arrivesAt.device;
        f.lsdev = t.from.device;
        f.ledev = arrivesAt.device;
        // Trip number and round make the carrier: trip 5 in round 2 has 0x3A7F0052. The round's
        // part repeats after 16 rounds.
        f.cid0 = 0x3A7F0000u | (k << 4) | (round & 0xF);
        f.cid1 = f.cid0;
        f.uidsend = t.from.access;
        f.uidrec = arrivesAt.access;
        f.origin = t.from.number;
        f.dest1 = t.to.number;
        f.dest2 = t.to.number;
        f.dest3 = arrivesAt.number;  // where it goes in the end
        f.dest1m = t.to.number;
        f.srprio = t.priority;
        f.lzone = zone;
        f.fdversion = 8;
        f.fahrttyp = 1;

        const int begin = t.startSeconds * 1000;
        const int end = begin + t.seconds * 1000;
        add(begin, prepareMessage(zone, t.from.device, t.to.device, t.to.number, t.from.number));
        add(begin + 300, tanMessage(zone, tan));
        add(begin + 1000, dataMessage(zone, f));
        ExpectedRecord e;
        e.rec = recordFromFields(zone, f);
        e.startFromMessage = true;
        e.registeredBy = 16;
        e.rec.result = -1;
        switch (t.end) {
            case DemoEnd::Arrived:
            case DemoEnd::OtherCarrier:
                // The second data message has the same TAN and comes before the arrival, so it
                // changes the running record and adds none. Flipping four bits gives the other
                // carrier: 0x3A7F0050 becomes 0x3A7F0F50.
                if (t.end == DemoEnd::OtherCarrier) {
                    FdatFields update = f;
                    update.kind = '2';
                    update.cid1 = f.cid0 ^ 0x00000F00u;
                    add(end - 500, dataMessage(zone, update));
                    e.rec.cid1 = update.cid1;
                }
                add(end, arrivalMessage(zone, tan));
                add(end + 500, closeMessage(zone, tan));
                e.rec.flags = fahrtflag::Closed | fahrtflag::Arrived;
                break;
            case DemoEnd::Redirected:
                // Eight seconds before the end, so a redirected trip must last longer than that,
                // or the result would precede its registration.
                add(end - 8000, resultMessage(zone, 84, tan));
                add(end, arrivalMessage(zone, tan));
                add(end + 500, closeMessage(zone, tan));
                e.rec.result = 84;
                e.rec.flags = fahrtflag::Closed | fahrtflag::Arrived;
                break;
            case DemoEnd::NotArrived:
                add(end, resultMessage(zone, 82, tan));
                add(end + 500, closeMessage(zone, tan));
                e.rec.result = 82;
                e.rec.flags = fahrtflag::Closed;
                break;
            case DemoEnd::ClosedByZone:
                // A zone state concerns the whole zone. This trip has zone 2 to itself from 47 s
                // to 55 s: the one before is closed at 41.5 s and the next starts at 57 s. Keep
                // that gap when changing the table.
                add(end, zoneStateMessage(zone, 1));
                add(end + 8000, zoneStateMessage(zone, 5));
                e.rec.flags = fahrtflag::Closed | fahrtflag::ClosedByZone;
                break;
        }
        s.records.push_back(e);
    }
    // Frames for the debugging tool's decoders, between the transports of zone 3.
    const ScriptedTransport request = transportRequest(3, std::uint8_t(0x21 + round % 0x40));
    // The four messages go out at 12.0, 12.2, 12.4 and 12.6 s. They add no expected record.
    if (playsZone(zones, 3))
        for (std::size_t i = 0; i < request.messages.size(); ++i) add(12000 + int(i) * 200, request.messages[i]);

    // Stable, so that messages of the same moment keep the table's order: at 24 s the first trip's
    // arrival stays ahead of the sixth trip's prepare message.
    std::stable_sort(timeline.begin(), timeline.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (Timed& t : timeline) {
        // `at` and `messages` must stay the same length and order, as the player takes the time of
        // message k from at[k].
        s.at.push_back(t.at);
        s.messages.push_back(std::move(t.message));
    }
    return s;
}

// --- player ---

TransportPlayer::TransportPlayer(FakeController& fake, Options options, Observer observer)
    : m_fake(fake), m_options(options), m_observer(std::move(observer)) {}

// The thread uses this object's members and must be joined before they go.
TransportPlayer::~TransportPlayer() { stop(); }

// Does nothing while a thread is still to be joined, even one that has played all its rounds: call
// stop() before starting again.
void TransportPlayer::start() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] {
        setCurrentThreadName("TransportPlayer");
        run();
    });
}

// The flag is set under the mutex so that a waiting pauseFor() cannot miss the wake-up. The join
// happens without it, because run() takes the same mutex. Not to be called from the observer,
// which runs in the thread being joined.
void TransportPlayer::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::vector<TransportPlayer::Played> TransportPlayer::played() const {
    std::lock_guard lock(m_mutex);
    return m_played;
}

// True when the time has passed, false as soon as a stop is asked for. With 0 ms it only checks
// the flag.
bool TransportPlayer::pauseFor(std::chrono::milliseconds d) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, d, [this] { return m_stop; });
}

// Asked once, for the first round, and then used for all: options.scripts must return the same
// number of transports each time, and at least one, since run() divides by it.
std::size_t TransportPlayer::perRound() const {
    return m_options.scripts ? m_options.scripts(m_options.firstRound, 0.0).size() : allScriptedTransports().size();
}

void TransportPlayer::run() {
    using namespace std::chrono_literals;
    const std::size_t perRound = this->perRound();
    for (std::uint64_t serial = 0;; ++serial) {
        // `serial` counts transports across rounds. With six per round, serial 13 is the second
        // transport of the third round: played 2, index 1.
        const auto played = static_cast<std::uint32_t>(serial / perRound);
        if (m_options.rounds != 0 && played >= m_options.rounds) {
            m_finished = true;
            return;
        }
        const std::uint32_t round = m_options.firstRound + played;
        // Wait for a link, checking for the stop in between.
        int link = 0;
        // Besides testing for an open link, it notes the number of links accepted so far, which
        // identifies the newest one.
        const auto linkOpen = [&link](const Observed& o) {
            link = o.accepted;
            return o.open > 0;
        };
        while (!m_fake.waitFor(linkOpen, 100ms))
            if (!pauseFor(0ms)) return;
        // The newest link takes the sends: a transport stops when another one has come meanwhile.
        const int first = link;
        // The wait of 0 ms looks at the present state and refreshes `link`, so it has to come
        // before the comparison.
        const auto sameLink = [&] { return m_fake.waitFor(linkOpen, 0ms) && link == first; };

        Played p;
        p.serial = serial;
        p.round = round;
        // Whole seconds: the data messages carry no more, and the record's start must equal them.
        p.start = std::floor(clock::now() * 86400.0) / 86400.0;
        // Message times are measured on the steady clock, which a change of the system time does
        // not move.
        const auto begun = std::chrono::steady_clock::now();
        const ScriptedTransport s = (m_options.scripts ? m_options.scripts(round, p.start)
                                                       : scriptedTransportsOfRound(round, p.start))[serial % perRound];
        p.name = s.name;
        for (const ExpectedRecord& e : s.records) {
            const std::uint32_t tan = e.rec.tan;  // a copy: the record is packed
            if (std::find(p.tans.begin(), p.tans.end(), tan) == p.tans.end()) p.tans.push_back(tan);
        }
        bool stopped = false;
        for (std::size_t k = 0; k < s.messages.size(); ++k) {
            // Without times of its own a script is sent with the fixed gap, and its first message
            // at once. With `at`, the wait is measured from `begun`, so one late message does not
            // delay the rest: a message due at 12,200 ms when 12,250 have passed goes out
            // immediately.
            std::chrono::milliseconds wait = p.messagesSent > 0 ? m_options.gap : 0ms;
            if (k < s.at.size())
                wait = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         begun + s.at[k] - std::chrono::steady_clock::now()));
            if ((p.messagesSent > 0 || wait > 0ms) && !pauseFor(wait)) {
                stopped = true;
                break;
            }
            // A lost or replaced link ends this transport only: it is recorded as incomplete and
            // the loop goes on to the next one.
            if (!sameLink() || !m_fake.send(s.messages[k])) break;
            ++p.messagesSent;
        }
        // waitForSent is reached only when all messages were handed over, so a cut transport does
        // not wait.
        p.complete = p.messagesSent == s.messages.size() && m_fake.waitForSent(5s);
        {
            std::lock_guard lock(m_mutex);
            m_played.push_back(p);
        }
        // Called after the entry is stored and with the mutex released, so the observer can call
        // played() and finds this transport in it.
        if (m_observer) m_observer(p);
        // A transport cut short by a stop has been recorded and reported by now, too.
        if (stopped || !pauseFor(m_options.pause)) return;
    }
}

}  // namespace kavlo::testing
