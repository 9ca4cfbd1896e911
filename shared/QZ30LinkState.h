#pragma once
// The controller links as the server's communication monitor last wrote them to ComScreen.qzw in
// the data folder (one line per configured CC: number; host and port; text; rate; state;), read the
// same way on every PC, server or viewer. A zone's records are live only while the CC that serves
// it (the system setup's zone section, else its devices' CC) is connected: readers that show zone
// and device states take a zone whose CC the file names as not connected for one without a
// connection. A CC the file does not name (no link configured, no file yet) changes nothing.

#include <QString>
#include <array>
#include <cstdint>

#include "package/QZ3xRecords.h"

namespace kavlo {

class TQZFE;

class TLinkStates {
public:
    static constexpr const char* FileName = "ComScreen.qzw";
    static constexpr int Unknown = -1;  // the file names no state for the CC
    // Language text of a zone or device shown without a connection.
    static constexpr int NoConnectionText = 854;

    // The CC of every zone of the system setup file, read through `fe`.
    void loadzones(TQZFE& fe);
    // The same section by section, for a reader that goes through the setup itself: a zone
    // section names its CC; a zone without one takes the CC of its devices.
    void clearzones();
    void notezone(const qzZone& zone);
    void notedevice(const qzdevice& device);
    void setzonecc(int zone, int cc);
    int zonecc(int zone) const { return zone >= 0 && zone < 256 ? m_zonecc[std::size_t(zone)] : 0; }

    // Reads the file in `datafolder` (a folder path ending in "/") again when it changed since the
    // last read; a file that is gone or cannot be read leaves the last states.
    void refresh(const QString& datafolder);

    // The state the file gives the CC: 1 connected, 0 not connected (another value as written),
    // Unknown when it names none.
    int state(int cc) const { return cc >= 0 && cc < 256 ? m_state[std::size_t(cc)] : Unknown; }
    // False while the zone's CC is named in a state other than connected.
    bool zonelive(int zone) const;

private:
    void parse(const QByteArray& bytes);

    std::array<std::uint8_t, 256> m_zonecc{};  // 0: no CC known
    std::array<bool, 256> m_fromzone{};         // named by the zone's own section
    std::array<int, 256> m_state = [] {
        std::array<int, 256> a{};
        a.fill(Unknown);
        return a;
    }();
    struct Stamp {
        bool exists = false;
        std::uint64_t inode = 0;
        std::int64_t size = 0, mtimens = 0;
        bool operator==(const Stamp&) const = default;
    } m_stamp;
    QString m_path;
};

}  // namespace kavlo
