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
    m_main = std::make_unique<TMain>();
    Main = m_main.get();
    m_gfxpurge = std::make_unique<TGfxPurge>(Main);
    GfxPurge = m_gfxpurge.get();
    m_gfxstatus = std::make_unique<TGfxStatus>(Main);
    GfxStatus = m_gfxstatus.get();
    m_bggrid = std::make_unique<TBGGrid>();
    BGGrid = m_bggrid.get();
    m_filter = std::make_unique<THistFilter>(Main);
    HistFilter = m_filter.get();
    m_gridoptions = std::make_unique<THistGridOptions>(Main);
    HistGridOptions = m_gridoptions.get();
    m_qzmsg = std::make_unique<TQZMsg>(Main);
    QZMsg = m_qzmsg.get();
    m_password = std::make_unique<TPasswordDlg>(Main);
    PasswordDlg = m_password.get();
    m_qzfe = std::make_unique<TQZFE>();
    QZFE = m_qzfe.get();
    m_setup = std::make_unique<TSetup>(*QZFE);
    Setup = m_setup.get();
}

QZ3xHistoryProgram::~QZ3xHistoryProgram() {
    m_main->search().finish();
    m_qzfe->shutdown();
    Setup = nullptr;
    m_setup.reset();
    QZFE = nullptr;
    m_qzfe.reset();
    PasswordDlg = nullptr;
    m_password.reset();
    QZMsg = nullptr;
    m_qzmsg.reset();
    HistGridOptions = nullptr;
    m_gridoptions.reset();
    HistFilter = nullptr;
    m_filter.reset();
    BGGrid = nullptr;
    m_bggrid.reset();
    GfxStatus = nullptr;
    m_gfxstatus.reset();
    GfxPurge = nullptr;
    m_gfxpurge.reset();
    Main = nullptr;
    m_main.reset();
}

}  // namespace kavlo::history
