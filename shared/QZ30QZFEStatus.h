#pragma once
// Front-end state of this unit (see QZ30QZFEState.h): the status, display-mirror and CC screen files.
//
// CC screen files FCCScreen_A_CC<nnn>-<s>.qzw hold Windows-1252 text, every line followed by CR LF
// (so a list that ends with an empty line ends the file with an empty line). Loading takes a last
// line without CR LF as a line too; a list saved and loaded again is the same list.

#include <QString>
#include <QByteArrayView>
#include <QStringList>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/RecordFile.h"
#include "platform/SharedMapping.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

// dir + "FCCScreen_A_CC<nnn>-<screen>.qzw"; `dir` ends with "/".
QString fccscreenpath(const QString& dir, int cc, int screen);
// The lines of a screen file, as the writer left them; nullopt when it cannot be read. The main
// program's writer and the screen viewer both read through here.
std::optional<QStringList> readfccscreen(const QString& path);
// The lines of a screen file's bytes: Windows-1252, split at CR LF.
QStringList fccscreenlines(QByteArrayView bytes);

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

// The two status files as one writer (CAN scan 2) uses them: mapped shared into memory, so a read
// is a copy out of the file's pages and a write stores only records whose bytes changed, without a
// system call; every other program reading the file sees each change at once, as after the plain
// write. Results are those of readstatus and writestatus, checks included: a record holding
// another address, or beyond the end of a short file, cannot be read. A file replaced by another
// is mapped anew (the same one-second look as the plain handles); a file that is short, on a
// network share or cut while mapped is used through the plain reads and writes, which then skip
// a write whose bytes equal those the last read found. One thread uses an object.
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

    // Records changed in the files so far (a write that changes nothing is not counted).
    std::uint64_t written() const { return m_written; }
    // Lets go of the files.
    void clear();

private:
    template <class Rec>
    struct File {
        FeStatusHandle handle;
        SharedMapping map;
        std::uint32_t mappedOpens = 0;  // handle.opens when the mapping was tried (0: never)
        // Plain access: the bytes the last read found for `lastIndex`.
        std::int64_t lastIndex = -1;
        Rec last{};
    };
    template <class Rec>
    bool current(File<Rec>& f, QLatin1String name);
    template <class Rec>
    int read(File<Rec>& f, QLatin1String name, Rec& rec);
    template <class Rec>
    int write(File<Rec>& f, QLatin1String name, const Rec& rec);

    TQZFE& m_fe;
    File<qzstatus> m_status;
    File<qzstatus2> m_status2;
    std::uint64_t m_written = 0;
};

}  // namespace kavlo
