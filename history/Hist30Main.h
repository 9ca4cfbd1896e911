#pragma once
// The history viewer's main form: first activation, the viewer's ini file, the 1 s watchdog and
// auto-update, keys and menus, the page grid with its navigation, the detail memo, the exports and
// printing, and the start of the debugging tool. The search runs in the TrSearch worker; the
// page's contents come from the non-visual units of this folder.

#include <QMainWindow>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>

#include "history/Hist30Events.h"
#include "history/Hist30Layout.h"
#include "history/Hist30Page.h"
#include "history/Hist30StatusGrids.h"
#include "history/Hist30TrSearchThread.h"
#include "package/QZ3xBasic.h"
#include "package/QZ3xBasicTimeText.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30Settings.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QSplitter;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::history {

class TMain : public QMainWindow {
public:
    static constexpr const char* DebugTool = "QZ3xTracix.exe";
    static constexpr int TitleRowHeight = 37;

    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void Close1Click();
    // Keys by Qt key code; the key is set to 0 when handled.
    void FormKeyDown(int& key, Qt::KeyboardModifiers shift);
    void FormKeyPress(int& key);
    // delta > 0: wheel up.
    void FormMouseWheel(int delta);
    void UpdateTimerTimer();
    void Panel4Click();
    void BitBtn1Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void FilterTimerTimer();
    void Filter1Click();
    void ColumnSettings1Click();
    void TimeStatistics1Click();
    void CrossTable1Click();
    void PerformanceStatistics1Click();
    void Export1Click();
    void CSVExport1Click();
    void ExportPollerTimer();
    void Print1Click();
    void SearchPollerTimer();
    // Scroll codes of the scroll bar.
    enum ScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };
    void ScrollBar1Scroll(ScrollCode code, int position);
    void AdvStringGrid1ClickCell(int row, int col);
    void AdvStringGrid1RightClickCell(int row, int col);
    void AdvStringGrid1Resize();
    void AdvStringGrid1ColumnSize(int col, int width);
    void Panel2Resize();
    void AdvStringGrid2Resize();
    void AdvStringGrid3Resize();

    // --- operations ---
    void settexts();
    void loaddevicetable();
    void loadlayout();
    void savelayout();
    transport currentrow() const;
    void startdebugtool();
    // The command line startdebugtool runs for the current row.
    QString debugcommand() const;

    // Page grid (rows -1, 0 or r of `grid`).
    void renderrow(const transport& rec, int row, ui::Grid* grid);
    void setcolumntitles();
    void fitrows();
    void navigate(bool forward, int kind, std::uint32_t position);
    // `restart`: a running pass gives way to this one (after a filter change its page would be of
    // the filter before); otherwise a running pass is left to end.
    void updatepage(int v, bool restart = false);
    void takepage();
    void showtransportevents(int row);
    void showactualevents(std::uint8_t zone, bool recall);

    // The widths the column settings hold, shown in the page grid.
    void applycolumns();

    // Zone and device status grids; the device grid follows a device in the state dialog.
    void initzonegrid();
    void initdevicegrid();
    void zonegridcaptions();
    void devicegridcaptions();
    void refreshzonegrid();
    void refreshdevicegrid();
    static QString zonestatename(std::uint8_t code) { return history::zonestatename(code); }
    void AdvStringGrid2ClickCell(int row);
    void AdvStringGrid3ClickCell(int row);
    void showdevicestate(int row, bool show);
    void showdevicerow(const qzstatus& s, std::uint16_t address, int row);
    HistStatusGrids& statusgrids() { return m_statusgrids; }
    const TLinkStates& links() const { return m_links; }

    // --- controls ---
    QMenu* Stat1;
    QMenu* Export1;
    QAction* Close1;
    QAction* TimeStatistics1;
    QAction* CrossTable1;
    QAction* PerformanceStatistics1;
    QAction* Filter1;
    QAction* ColumnSettings1;
    QAction* EXCELExport1;
    QAction* CSVExport1;
    QAction* Print1;
    QFrame* Panel1;
    QPushButton* BitBtn1;
    QCheckBox* CheckBox1;
    QFrame* Panel4;
    QLabel* Label1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QPushButton* Button1;
    QLineEdit* Edit1;
    QProgressBar* ProgressBar1;
    // Shown only without a usable data folder: what the settings name instead.
    QLabel* NoDataFolder;
    QFrame* Panel3;
    ui::Grid* AdvStringGrid1;
    QScrollBar* ScrollBar1;
    QSplitter* Splitter1;
    QFrame* Panel2;
    QSplitter* Splitter2;
    ui::Grid* AdvStringGrid2;
    ui::Grid* AdvStringGrid3;
    QPlainTextEdit* Memo1;
    QPixmap Image1;
    QPixmap Image2;
    QTimer UpdateTimer;
    QTimer FilterTimer;
    QTimer SearchPoller;
    QTimer ExportPoller;
    TQZ3xBasic QZ3xBasic1;

    // --- state, for the other forms and tests ---
    TrSearch& search() { return *m_search; }
    properties& props() { return m_props; }
    bool busy() const { return m_busy; }
    bool hasdatafolder() const { return !m_nodatafolder; }
    void setbusy(bool b) { m_busy = b; }
    int currentrowindex() const { return m_currentrow; }
    std::int32_t selectedtan() const { return m_selectedtan; }
    std::uint32_t refreshanchor() const { return m_refreshanchor; }
    std::uint32_t rowposition(int r) const { return r >= 0 && r <= 256 ? m_rowpos[std::size_t(r)] : 0; }
    const transport& rowrecord(int r) const { return m_rows[std::size_t(std::clamp(r, 0, 255))]; }
    int datarows() const;
    const HistDeviceTable& devices() const { return m_devices; }
    HistEvents& events() { return m_events; }
    QString inifile();
    std::uint8_t ticks() const { return m_ticks; }
    RenderContext rendercontext(bool pagegrid) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void setpanel4colour(bool on);
    void startsearch(std::uint32_t anchor, bool forward, std::uint8_t startslot);
    void copytomemo(const QStringList& lines);
    void finishexport();
    void reportnodatafolder();
    // The zone and device grids at the heights of the layout file, the memo below them taking the
    // rest; kept until the user moves a splitter handle.
    void applygridheights();

    std::unique_ptr<TrSearch> m_search;
    properties m_props;
    bool m_firstactivation = true;
    bool m_settingsbox = false;  // a box of the settings waits or is open
    bool m_gotoend = true;
    std::uint8_t m_ticks = 0;
    // What the newest page of the last auto-update was loaded from: while the history and the
    // page's settings stay so, the next tick has nothing new to show.
    struct NewestStamp {
        std::int64_t size = -1;
        std::array<std::uint8_t, 108> newest{};
        bool closed = false;
        int rows = 0;
        std::int32_t selected = 0;
        bool operator==(const NewestStamp&) const = default;
    };
    NewestStamp neweststamp() const;
    bool m_haveautostamp = false;
    NewestStamp m_autostamp;
    bool m_busy = false;
    bool m_csvmode = false;
    bool m_xlsready = false;
    bool m_closed = false;
    std::array<transport, 256> m_rows{};
    std::array<std::uint32_t, 257> m_rowpos{};
    std::array<bool, 256> m_highlight{};
    int m_currentrow = 1;
    std::int32_t m_selectedtan = 0;
    std::int32_t m_rightclicktan = 0;
    std::uint32_t m_refreshanchor = 0;
    bool m_scrolling = false;
    bool m_takenewanchor = false;
    std::uint64_t m_request = 0;  // the search whose page the grid takes; an older one's never
    bool m_zonefirst = true;
    std::uint8_t m_zone = 0;
    HistDeviceTable m_devices;
    mutable DateTimeTexts m_times;  // the rows' time texts
    HistEvents m_events;
    HistLayout m_layout;
    HistStatusGrids m_statusgrids;
    TLinkStates m_links;
    bool m_nodatafolder = false;
    int m_grid2height = 200, m_grid3height = 200;
    bool m_gridheightsheld = false;
};

extern TMain* Main;

}  // namespace kavlo::history
