#pragma once
// The history viewer's forms and services, created in the program's order with one global pointer
// each: the program's main and the tests that run the whole viewer in one process build this object.

#include "platform/ProgramPart.h"

namespace kavlo {
class TPasswordDlg;
class TQZFE;
class TQZMsg;
class TSetup;
}  // namespace kavlo

namespace kavlo::history {

class TBGGrid;
class TGfxPurge;
class TGfxStatus;
class THistFilter;
class THistGridOptions;
class TMain;
class TCrossTable;
class TVPLStatistik1;
class TVPLStatistik2;
class TVPLStatistik3;
class TPerformanceStat;
class TTimeStatistics;

class QZ3xHistoryProgram {
public:
    // Needs a QApplication. Every form but the main form stays hidden.
    QZ3xHistoryProgram();
    // The search worker ends before the front end closes its files; then the forms go in reverse.
    ~QZ3xHistoryProgram();
    QZ3xHistoryProgram(const QZ3xHistoryProgram&) = delete;
    QZ3xHistoryProgram& operator=(const QZ3xHistoryProgram&) = delete;

private:
    ProgramPart<TMain> m_main;
    ProgramPart<TGfxPurge> m_gfxpurge;
    ProgramPart<TGfxStatus> m_gfxstatus;
    ProgramPart<TBGGrid> m_bggrid;
    ProgramPart<TCrossTable> m_crosstable;
    ProgramPart<THistFilter> m_filter;
    ProgramPart<THistGridOptions> m_gridoptions;
    ProgramPart<TVPLStatistik1> m_vpl1;
    ProgramPart<TVPLStatistik2> m_vpl2;
    ProgramPart<TVPLStatistik3> m_vpl3;
    ProgramPart<TPerformanceStat> m_performance;
    ProgramPart<TTimeStatistics> m_timestatistics;
    ProgramPart<TQZMsg> m_qzmsg;
    ProgramPart<TPasswordDlg> m_password;
    ProgramPart<TQZFE> m_qzfe;
    ProgramPart<TSetup> m_setup;
};

}  // namespace kavlo::history
