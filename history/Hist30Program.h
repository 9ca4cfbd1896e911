#pragma once
// The history viewer's forms and services, created in the program's order with one global pointer
// each: the program's main and the tests that run the whole viewer in one process build this object.

#include <memory>

namespace kavlo {
class TPasswordDlg;
class TQZFE;
class TQZMsg;
class TSetup;
}  // namespace kavlo

namespace kavlo::history {

class TBGGrid;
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
    std::unique_ptr<TMain> m_main;
    std::unique_ptr<TBGGrid> m_bggrid;
    std::unique_ptr<TCrossTable> m_crosstable;
    std::unique_ptr<THistFilter> m_filter;
    std::unique_ptr<THistGridOptions> m_gridoptions;
    std::unique_ptr<TVPLStatistik1> m_vpl1;
    std::unique_ptr<TVPLStatistik2> m_vpl2;
    std::unique_ptr<TVPLStatistik3> m_vpl3;
    std::unique_ptr<TPerformanceStat> m_performance;
    std::unique_ptr<TTimeStatistics> m_timestatistics;
    std::unique_ptr<TQZMsg> m_qzmsg;
    std::unique_ptr<TPasswordDlg> m_password;
    std::unique_ptr<TQZFE> m_qzfe;
    std::unique_ptr<TSetup> m_setup;
};

}  // namespace kavlo::history
