#pragma once
// State of the data-file front end: per thread (handles, remembered positions and names) and per
// program. Each part is declared by the unit that uses it.

#include "shared/QZ30QZFE.h"
#include "shared/QZ30QZFEEvents.h"
#include "shared/QZ30QZFEFahrt.h"
#include "shared/QZ30QZFEOldForm.h"
#include "shared/QZ30QZFESendQueue.h"
#include "shared/QZ30QZFESetup.h"
#include "shared/QZ30QZFEStatus.h"

namespace kavlo {

struct TQZFE::ThreadState {
    FeEventThread events;
    FeStatusThread status;
    FeSendQueueThread sendqueue;
    FeFahrtThread fahrt;
    FeOldFormThread oldform;

    void closeAll() {
        events.closeAll();
        status.closeAll();
        sendqueue.closeAll();
        fahrt.closeAll();
        oldform.closeAll();
    }
};

struct TQZFE::ProgramState {
    FeSendQueueProgram sendqueue;
    FeStatusProgram status;
    FeFahrtProgram fahrt;
    FeSetupProgram setup;

    void closeAll() {
        sendqueue.closeAll();
        status.closeAll();
        fahrt.closeAll();
        setup.closeAll();
    }
};

}  // namespace kavlo
