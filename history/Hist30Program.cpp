/*
 * Builds the history viewer's forms and services in dependency order, publishing each through its
 * global pointer, and on destruction halts everything that still reads through the front end
 * before shutting that down.
 */
#include "history/Hist30Program.h"

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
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
#include "platform/ui/Exports.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

QZ3xHistoryProgram::QZ3xHistoryProgram() {
    // Must come first: the next call reads Main's ini file name, and most later parts take Main as
    // an argument.
    m_main.create(Main);
    // The save dialogs start where the user last saved with this program.
    ui::setSaveFolderFile(Main->QZ3xBasic1.inifilename());
    m_gfxpurge.create(GfxPurge, Main);
    m_gfxstatus.create(GfxStatus, Main);
    m_bggrid.create(BGGrid);
    m_crosstable.create(CrossTable, Main);
    m_filter.create(HistFilter, Main);
    m_gridoptions.create(HistGridOptions, Main);
    m_vpl1.create(VPLStatistik1, Main);
    m_vpl2.create(VPLStatistik2, Main);
    m_vpl3.create(VPLStatistik3, Main);
    // QZFE is created only further down; PerformanceCalc::fe() looks the global up at each call,
    // so no pass may start before then.
    m_performance.create(PerformanceStat, Main);
    m_timestatistics.create(TimeStatistics, Main);
    m_qzmsg.create(QZMsg, Main);
    m_password.create(PasswordDlg, Main);
    // Must precede Setup, whose creation dereferences QZFE.
    m_qzfe.create(QZFE);
    m_setup.create(Setup, *QZFE);
}

QZ3xHistoryProgram::~QZ3xHistoryProgram() {
    m_main->search().finish();
    // The statistics workers read through the front end too.
    m_crosstable->thread().finish();
    m_timestatistics->thread().finish();
    // These passes run in timer ticks, not in a worker, so stopping the timers is enough.
    m_performance->Statistik.stop();
    m_performance->Statistik2.stop();
    m_qzfe->shutdown();
    // This setting is held outside the object and would otherwise outlive it.
    ui::setSaveFolderFile({});
}

}  // namespace kavlo::history
