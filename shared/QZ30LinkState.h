#pragma once
// The controller links as the server's communication monitor last wrote them to ComScreen.qzw in
// the data folder (one line per configured CC: number; host and port; text; rate; state;), read the
// same way on every PC, server or viewer. A zone's records are live only while the CC that serves
// it (the system setup's zone section, else its devices' CC) is connected, and only while a server
// writes the file: readers that show zone and device states take a zone for one without a
// connection when the file names its CC in another state or not at all (the server links no such
// CC), and every zone when the file has not changed for StaleMs of this reader's own clock (the
// server rewrites it every second; a server that died leaves its last lines), names no CC, or cannot
// be read. A setup that names no CC, or a data folder without the file (no server with a configured
// link writes there), leaves every zone as its records say. Only a folder that can itself be looked
// at and listed, and that this reader never saw the file in, is one without the file: a folder gone or renamed,
// a share down, an I/O error or a permission refused is a server out of reach, and so is a file
// that went from a folder it lay in (servers rewrite it, never remove it).
// Once a link is back, a zone is live again only from its controller's first status since: the
// server clears the written byte of the zone's record as it connects, and the next status sets it.

#include <QString>
#include <array>
#include <cstdint>

#include "package/QZ3xRecords.h"
#include "platform/RewriteWatch.h"

namespace kavlo {

class TQZFE;

class TLinkStates {
public:
    static constexpr const char* FileName = "ComScreen.qzw";
    static constexpr int Unknown = -1;  // the file names no state for the CC
    // Language text of a zone or device shown without a connection, in full (dialogs) and short
    // enough for the grids' state columns.
    static constexpr int NoConnectionText = 854;
    static constexpr int NoConnectionGridText = 1803;
    // A file unchanged for this long (the reader's tick) is a server's that no longer runs.
    static constexpr std::uint32_t StaleMs = 10000;

    // The CC of every zone of the system setup file, read through `fe`.
    void loadzones(TQZFE& fe);
    // The same section by section, for a reader that goes through the setup itself: a zone
    // section names its CC; a zone without one takes the CC of its devices.
    void clearzones();
    void notezone(const qzZone& zone);
    void notedevice(const qzdevice& device);
    void setzonecc(int zone, int cc);
    int zonecc(int zone) const { return zone >= 0 && zone < 256 ? m_zonecc[std::size_t(zone)] : 0; }

    // Looks at the file in `datafolder` (a folder path ending in "/") and reads it again when it
    // changed since the last look. Called by the readers' timers, every second or more often.
    void refresh(const QString& datafolder);

    // The state the file gives the CC: 1 connected, 0 not connected (another value as written),
    // Unknown when it names none.
    int state(int cc) const { return cc >= 0 && cc < 256 ? m_state[std::size_t(cc)] : Unknown; }
    // Whether a server wrote the file within StaleMs before the last refresh, naming a CC.
    bool serverlive() const { return m_serverlive; }
    // Whether the zone's records are live (see above).
    bool zonelive(int zone) const;
    // The same judged with the zone's own status record (address zone * 256 + 254) at hand: its
    // written byte says whether the controller reported since its link came up.
    bool zonelive(int zone, const qzstatus& zonerecord) const {
        return zonelive(zone) && (zonerecord.written != 0 || !m_anycc || m_nofile);
    }
    // Whether the last refresh found the folder without the file (see above).
    bool nofile() const { return m_nofile; }

private:
    void read(const QString& path);
    // Whether a file that stat did not find is missing from a folder that can be looked at and listed.
    static bool missingfromreachablefolder(const QString& datafolder, const QString& path);
    void parse(const QByteArray& bytes);

    std::array<std::uint8_t, 256> m_zonecc{};  // 0: no CC known
    std::array<bool, 256> m_fromzone{};         // named by the zone's own section
    bool m_anycc = false;                       // some zone's CC is known
    std::array<int, 256> m_state = [] {
        std::array<int, 256> a{};
        a.fill(Unknown);
        return a;
    }();
    bool m_named = false;  // the last read named at least one CC
    bool m_serverlive = false;
    bool m_nofile = true;
    bool m_seenfile = false;  // the file lay in this folder at some look
    RewriteWatch m_watch;
    QString m_path;
};

}  // namespace kavlo
