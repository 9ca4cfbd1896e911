#pragma once
// Front-end state of the setup-file unit (see QZ30QZFEState.h).

#include <memory>
#include <mutex>

#include "platform/IniFile.h"
#include "platform/RecordFile.h"

namespace kavlo {

// Program-wide: one setup ini object and the two edit-link handles of the program. The mutex guards
// them for the rare caller outside the main thread (the messenger looks users up).
struct FeSetupProgram {
    std::mutex mutex;
    std::unique_ptr<IniFile> ini;  // none until opensetupfile()
    bool unreadable = false;       // the last opensetupfile found the file but could not read it
    RecordFile gfxeditWrite;       // the edit-link file this program writes, opened on first use
    RecordFile gfxeditRead;        // the one it reads

    // shutdown() closes the edit-link handles; the ini object stays.
    void closeAll() {
        std::lock_guard<std::mutex> lock(mutex);
        gfxeditWrite.close();
        gfxeditRead.close();
    }
};

}  // namespace kavlo
