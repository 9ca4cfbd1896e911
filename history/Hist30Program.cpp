#include "history/Hist30Program.h"

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "history/Hist30BGGrid.h"
#include "history/Hist30Filter.h"
#include "history/Hist30GridOptions.h"
#include "history/Hist30Main.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

QZ3xHistoryProgram::QZ3xHistoryProgram() {
    // The cross table and the statistics forms come with their own units, in their places after
    // BGGrid and HistGridOptions.
    m_main.create(Main);
    m_gfxpurge.create(GfxPurge, Main);
    m_gfxstatus.create(GfxStatus, Main);
    m_bggrid.create(BGGrid);
    m_filter.create(HistFilter, Main);
    m_gridoptions.create(HistGridOptions, Main);
    m_qzmsg.create(QZMsg, Main);
    m_password.create(PasswordDlg, Main);
    m_qzfe.create(QZFE);
    m_setup.create(Setup, *QZFE);
}

QZ3xHistoryProgram::~QZ3xHistoryProgram() {
    m_main->search().finish();
    m_qzfe->shutdown();
}

}  // namespace kavlo::history
