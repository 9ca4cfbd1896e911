#pragma once
// Front-end state of this unit (see QZ30QZFEState.h): the status, display-mirror and CC screen files.
//
// CC screen files FCCScreen_A_CC<nnn>-<s>.qzw hold Windows-1252 text, every line followed by CR LF
// (so a list that ends with an empty line ends the file with an empty line). Loading takes a last
// line without CR LF as a line too; a list saved and loaded again is the same list.

#include <QByteArrayView>
#include <QStringList>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/RecordFile.h"

namespace kavlo {

// dir + "FCCScreen_A_CC<nnn>-<screen>.qzw"; `dir` ends with "/".
QString fccscreenpath(const QString& dir, int cc, int screen);
// The lines of a screen file, as the writer left them; nullopt when it cannot be read. The main
// program's writer and the screen viewer both read through here.
std::optional<QStringList> readfccscreen(const QString& path);
// The lines of a screen file's bytes: Windows-1252, split at CR LF.
QStringList fccscreenlines(QByteArrayView bytes);

// One record-file handle of this unit: opened "r+b" on first use and kept; `checkedAt` is the tick
// of its last look whether the path still names the open file.
struct FeStatusHandle {
    RecordFile file;
    std::uint32_t checkedAt = 0;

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

}  // namespace kavlo
