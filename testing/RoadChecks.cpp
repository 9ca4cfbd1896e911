/*
 * Checks what a message run leaves behind by comparing raw CAN3 records with stored event records,
 * and a history's transports with those a script expects. eventMessages picks the messages that
 * must have an event and gives each as a pair of time and byte position; eachMessageOnce counts
 * the stored events under the same pair and looks every picked message up in that count.
 * scriptDone narrows the history with recordsOf and then compares flags. Folder and file name are
 * simply joined, so the folder strings must end in their separator.
 */
#include "testing/RoadChecks.h"

#include <cstring>
#include <map>
#include <utility>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/Helpers.h"

namespace kavlo::testing {

namespace {

using Key = std::pair<TDateTime, std::uint32_t>;  // time and position of an event's message

std::vector<Key> eventMessages(const QString& folder) {
    std::vector<Key> out;
    constexpr qsizetype rec = TQZ3xCAN::RecordSize;
    for (const QString& name : files::listFolder(folder, QStringLiteral("QZ3xCAN*.CAN3"))) {
        const QByteArray b = readFile(folder + name);
        // Only whole records are read; a partial one at the end of a file is passed over.
        for (qsizetype at = 0; at + rec <= b.size(); at += rec) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData() + at);
            // Little-endian length: the bytes 27 and 0 give 27, the shortest length that still
            // covers p[26].
            const int len = p[0] | p[1] << 8;
            if (p[2] != 1 || len < 27 || (p[4] & TQZ3xCAN::FlagErroneous)) continue;
            // d1 exists only from length 28 on; the 0 keeps a shorter command 29 from matching the
            // 16 below.
            const std::uint8_t cmd = p[22], chclass = p[16], d0 = p[26], d1 = len > 27 ? p[27] : 0;
            const int senderDevice = p[18], receiverDevice = p[20];
            const bool gives = cmd == 150 || cmd == 151 || cmd == 152 || (cmd == 29 && d1 == 16) ||
                               (cmd == 16 && senderDevice == 0 && (receiverDevice == 255 || receiverDevice == 252)) ||
                               (cmd == 165 && chclass == 1) ||
                               ((cmd == 200 || cmd == 201) && chclass == 1 && d0 >= '1' && d0 <= '3');
            if (!gives) continue;
            TDateTime t;
            // Copied bytewise, since nothing guarantees that the address inside the buffer is
            // aligned for a TDateTime.
            std::memcpy(&t, p + 8, sizeof t);
            // The position starts at 0 again in each file, so only together with the time does it
            // tell messages apart.
            out.emplace_back(t, std::uint32_t(at));
        }
    }
    return out;
}

}  // namespace

std::vector<transport> recordsOf(const std::vector<transport>& all, const ScriptedTransport& s) {
    std::vector<transport> out;
    // The outer loop runs over the history, which keeps its order; the break adds a record once
    // even if two script entries carry its TAN.
    for (const transport& r : all)
        for (const auto& e : s.records)
            if (r.tan == e.rec.tan) {
                out.push_back(r);
                break;
            }
    return out;
}

bool scriptDone(const std::vector<transport>& all, const ScriptedTransport& s) {
    const auto mine = recordsOf(all, s);
    // Equal sizes also keep the index into s.records valid below, where the flags are compared
    // place by place.
    if (mine.size() != s.records.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (mine[i].flags != s.records[i].rec.flags) return false;
    return true;
}

QString eachMessageOnce(const QString& canFolder, const QString& eventFolder) {
    std::map<Key, int> seen;
    int undated = 0;
    for (const QString& name : files::listFolder(eventFolder, QStringLiteral("QZ20Events*.qzw"))) {
        const QByteArray b = readFile(eventFolder + name);
        for (qsizetype at = 0; at + qsizetype(sizeof(eventdata)) <= b.size(); at += sizeof(eventdata)) {
            eventdata e;
            std::memcpy(&e, b.constData() + at, sizeof e);
            // An event with a wrong checksum is not counted, so its message shows up as missing
            // below.
            if (e.checksum != TQZFE::calceventchecksum(e) || TQZFE::isFillEvent(e)) continue;
            const TDateTime t = e.time;  // packed: copied, not bound
            // Written as a negated >= so that a NaN time, which compares false with everything,
            // counts as undated too.
            if (!(t >= TQZFE::EarliestRecordTime)) ++undated;
            ++seen[{t, std::uint32_t(e.msgpos)}];
        }
    }
    int missing = 0;
    for (const Key& key : eventMessages(canFolder))
        if (seen.find(key) == seen.end()) ++missing;
    int twice = 0;
    // Counts keys, not surplus copies: an event stored three times adds 1.
    for (const auto& [key, n] : seen) twice += n > 1 ? 1 : 0;
    if (missing == 0 && twice == 0 && undated == 0) return {};
    return QStringLiteral("%1 messages without their event, %2 events twice, %3 events without a date")
        .arg(missing)
        .arg(twice)
        .arg(undated);
}

}  // namespace kavlo::testing
