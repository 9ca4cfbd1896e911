#include "history/Hist30Program.h"

#include "history/Hist30BGGrid.h"
#include "history/Hist30Filter.h"
#include "history/Hist30GridOptions.h"
#include "history/Hist30Main.h"
#include "history/Hist30CrossTable.h"
#include "history/Hist30PerfomanceStat.h"
#include "history/Hist30TimeStatistics.h"
#include "history/Hist30VPLStatistik1.h"
#include "history/Hist30VPLStatistik2.h"
#include "history/Hist30VPLStatistik3.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

QZ3xHistoryProgram::QZ3xHistoryProgram() {
    // Device state and service dialogs, the cross table and the statistics forms come with their
    // own units, in their places after BGGrid and HistGridOptions.
    m_main = std::make_unique<TMain>();
    Main = m_main.get();
    m_bggrid = std::make_unique<TBGGrid>();
    BGGrid = m_bggrid.get();
    m_crosstable = std::make_unique<TCrossTable>(Main);
    CrossTable = m_crosstable.get();
    m_filter = std::make_unique<THistFilter>(Main);
    HistFilter = m_filter.get();
    m_gridoptions = std::make_unique<THistGridOptions>(Main);
    HistGridOptions = m_gridoptions.get();
    m_vpl1 = std::make_unique<TVPLStatistik1>(Main);
    VPLStatistik1 = m_vpl1.get();
    m_vpl2 = std::make_unique<TVPLStatistik2>(Main);
    VPLStatistik2 = m_vpl2.get();
    m_vpl3 = std::make_unique<TVPLStatistik3>(Main);
    VPLStatistik3 = m_vpl3.get();
    m_performance = std::make_unique<TPerformanceStat>(Main);
    PerformanceStat = m_performance.get();
    m_timestatistics = std::make_unique<TTimeStatistics>(Main);
    TimeStatistics = m_timestatistics.get();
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
    // The statistics workers read through the front end too.
    m_crosstable->thread().finish();
    m_timestatistics->thread().finish();
    m_performance->Statistik.stop();
    m_performance->Statistik2.stop();
    m_qzfe->shutdown();
    Setup = nullptr;
    m_setup.reset();
    QZFE = nullptr;
    m_qzfe.reset();
    PasswordDlg = nullptr;
    m_password.reset();
    QZMsg = nullptr;
    m_qzmsg.reset();
    TimeStatistics = nullptr;
    m_timestatistics.reset();
    PerformanceStat = nullptr;
    m_performance.reset();
    VPLStatistik3 = nullptr;
    m_vpl3.reset();
    VPLStatistik2 = nullptr;
    m_vpl2.reset();
    VPLStatistik1 = nullptr;
    m_vpl1.reset();
    HistGridOptions = nullptr;
    m_gridoptions.reset();
    HistFilter = nullptr;
    m_filter.reset();
    CrossTable = nullptr;
    m_crosstable.reset();
    BGGrid = nullptr;
    m_bggrid.reset();
    Main = nullptr;
    m_main.reset();
}

}  // namespace kavlo::history
