#pragma once
// Front-end state of this unit (see QZ30QZFEState.h): the status, display-mirror and CC screen files.
//
// CC screen files FCCScreen_A_CC<nnn>-<s>.qzw hold Windows-1252 text, every line followed by CR LF
// (so a list that ends with an empty line ends the file with an empty line). Loading takes a last
// line without CR LF as a line too; a list saved and loaded again is the same list.

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/RecordFile.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

// One record-file handle of this unit: opened "r+b" on first use and kept; `checkedAt` is the tick
// of its last look whether the path still names the open file, `opens` counts its opens.
struct FeStatusHandle {
    RecordFile file;
    std::uint32_t checkedAt = 0;
    std::uint32_t opens = 0;

    void close() { file.close(); }
};

struct FeStatusThread {
    FeStatusHandle statusRead;
    FeStatusHandle statusWrite;
    FeStatusHandle status2Read;
    FeStatusHandle status2Write;
    FeStatusHandle progRead;
    FeStatusHandle progWrite;

    void closeAll() {
        statusRead.close();
        statusWrite.close();
        status2Read.close();
        status2Write.close();
        progRead.close();
        progWrite.close();
    }
};

struct FeStatusProgram {
    static constexpr int CcCount = 256;
    static constexpr int ScreenCount = 4;
    static constexpr int MaxScreenLines = 1000;

    // Stepped whenever the status files change other than through an FeStatusRecords (they were
    // rebuilt, or a record was written through the plain operations): kept copies are then stale.
    std::atomic<std::uint64_t> statusgeneration{0};

    // Only CAN scan 2 uses the lists in the main program; the lock keeps any other caller safe.
    std::mutex mutex;
    // A screen's lines, loaded from its file on first use.
    std::array<std::array<std::optional<QStringList>, ScreenCount>, CcCount> screens;
    // Per CC: a screen changed since its last successful save.
    std::array<bool, CcCount> changed{};

    // No files stay open here; the lists outlive a shutdown.
    void closeAll() {}
    void clearScreens() {
        std::lock_guard lock(mutex);
        for (auto& cc : screens)
            for (auto& screen : cc) screen.reset();
        changed.fill(false);
    }
};

class TQZFE;

// The status records of the zones one writer serves (CAN scan 2), kept in memory: a zone's records
// are read from the two status files once, later reads come from the copy, and a write goes to the
// file at once, as writestatus does, but only when the record's bytes differ from what the file
// holds. Other programs thus see every change as soon as the plain write would have shown it.
// A record that could not be read when its zone was loaded (wrong own address, short file) keeps
// failing as readstatus would; the copies are dropped when the file was replaced (checked as the
// plain handles do) or changed by this program other than through this object. Results are those
// of readstatus and writestatus. One thread uses an object.
class FeStatusRecords {
public:
    explicit FeStatusRecords(TQZFE& fe);
    ~FeStatusRecords();
    FeStatusRecords(const FeStatusRecords&) = delete;
    FeStatusRecords& operator=(const FeStatusRecords&) = delete;

    int readstatus(qzstatus& rec);
    int readstatus2(qzstatus2& rec);
    int writestatus(const qzstatus& rec);
    int writestatus2(const qzstatus2& rec);

    // Records written to the files so far (an unchanged record costs no write).
    std::uint64_t written() const { return m_written; }
    // Forgets every copy and closes the files.
    void clear();

private:
    template <class Rec>
    struct Zone {
        std::vector<Rec> recs = std::vector<Rec>(256);
        unsigned valid = 0;  // records read whole from the file, from the zone's first on
    };
    template <class Rec>
    struct Kept {
        FeStatusHandle handle;
        std::array<std::unique_ptr<Zone<Rec>>, 256> zones;
        std::uint32_t opens = 0;          // handle.opens the copies were read with
        std::uint64_t generation = 0;     // statusgeneration they were read at
        void drop() {
            for (auto& z : zones) z.reset();
        }
    };
    template <class Rec>
    bool current(Kept<Rec>& k, QLatin1String name);
    template <class Rec>
    int read(Kept<Rec>& k, QLatin1String name, Rec& rec);
    template <class Rec>
    int write(Kept<Rec>& k, QLatin1String name, const Rec& rec);

    TQZFE& m_fe;
    Kept<qzstatus> m_status;
    Kept<qzstatus2> m_status2;
    std::uint64_t m_written = 0;
};

}  // namespace kavlo
