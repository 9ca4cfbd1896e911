#pragma once
// The station panel's main form: the Send and Arrived grids of one 2.x station, its start-up in
// 500 ms steps, the refresh that takes the scan thread's lists into the grids, the keys and the
// layout in QZ20StationPanel.ini. The rows' contents and the refresh numbers are the non-visual
// PanelRows and PanelRefresh; this form copies them into its widgets.

#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "stationpanel/Hist20HistCopyThread.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20QZBasicObj.h"
#include "stationpanel/QZ20QZFahrtObj.h"
#include "stationpanel/QZPanelScanThread.h"
#include "stationpanel/StationPanel20MainModel.h"
#include "stationpanel/StationPanel20MainRows.h"
#include "stationpanel/StationPanel20Options.h"

class QLabel;
class QScrollBar;
class QSplitter;
class QStatusBar;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::panel {

// The placement of a shown form, as TFormIni::saveformpos stores it.
FormPlacement formplacement(const QWidget& form);

class TMain : public QWidget, private RefreshView {
public:
    static constexpr const char* Caption = "Station Info";
    static constexpr int gridcolumns = 41;

    // What the main form reaches in the other forms of the program.
    struct Links {
        TPanelOptions* options = nullptr;
        // The password rule of the options form: true when none is set or the right one was typed.
        std::function<bool()> passwordok;
        std::function<void()> showoptions;  // the options dialog, modal, behind the same rule
        std::function<void()> startreader;  // the sample-bottle reader's start
        std::function<void()> stopreader;   // closes its port (its receive thread ends)
    };

    explicit TMain(QWidget* parent = nullptr);
    // The other forms, once the program has made them (before the first activation).
    void setlinks(Links links) { m_links = std::move(links); }
    ~TMain() override;

    // --- handlers ---
    void FormCreate();
    void FormActivate();
    void StartupTimer();
    void RefreshTimer();
    void Timer1Timer();
    void FormKeyDown(int& key, Qt::KeyboardModifiers modifiers);
    bool FormCloseQuery();
    void FormMouseWheel(int delta);
    void AdvStringGrid1MouseEnter() { m_wheeltarget = 0; }
    void AdvStringGrid2MouseEnter() { m_wheeltarget = 1; }
    void ScrollBar1Change();
    void ScrollBar2Change();
    void AdvStringGrid1Resize();
    void Panel4CanResize(int& newheight, bool& resize);
    void Panel5CanResize(int& newheight, bool& resize);
    Qt::Alignment AdvStringGrid1GetAlignment(int col, int row) const;
    void AdvStringGrid2ButtonClick(int grid, int col, int row);
    void GridresizeTimerTimer() {}

    // --- own operations ---
    void settexts();
    void loadlayout();
    void savelayout();
    void fitrows(int grid);
    // The shown columns stretched to the grid's width (a first start, without a saved layout).
    void fitcolumns(int grid);
    void paintrow(const transport& rec, int row, int grid) override;
    void pollalarms() override;
    static int statusicon(const transport& rec, bool& orange) { return PanelRows::statusicon(rec, orange); }
    static int typeicon(std::uint8_t status) { return PanelRows::typeicon(status); }
    static QString errortext(const transport& rec) { return PanelRows::errortext(rec); }
    // Stops and joins the scan, history copy and serial threads; the forms can go after it.
    void shutdown();

    int startupstep() const { return m_step; }
    PanelRefresh& refresh() { return m_refresh; }
    QZPanelScan* scan() { return m_scan.get(); }
    ui::Grid* grid(int g) { return g == 0 ? AdvStringGrid1 : AdvStringGrid2; }
    QScrollBar* scrollbar(int g) { return g == 0 ? ScrollBar1 : ScrollBar2; }
    const QPixmap& picture(int slot) const { return m_pictures[std::size_t(slot)]; }

    // --- controls ---
    QWidget* Panel4;
    QLabel* Panel1;
    ui::Grid* AdvStringGrid1;
    QScrollBar* ScrollBar1;
    QSplitter* Splitter1;
    QWidget* Panel5;
    QLabel* Panel2;
    ui::Grid* AdvStringGrid2;
    QScrollBar* ScrollBar2;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QTimer Timer1;
    QTimer Startup;
    QTimer Refresh;
    QTimer GridresizeTimer;
    std::vector<QPixmap> ImageList1;
    std::vector<QPixmap> ImageList2;
    std::array<QPixmap, 6> Image;  // Image1 to Image6
    TQZBasic QZBasic1;
    TQZFahrt QZFahrt1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearrow(int row, int grid) override;
    void resetrowheight(int row, int grid) override;
    void setupgrid(ui::Grid* g);
    void showscrollbars();
    void scrollchanged(int g);
    // The options form's password rule; without that form only a panel without a password goes on.
    bool passwordok();
    paneloptions options() const;

    Links m_links;
    // State in the form's order.
    Thread::Owned<QZHistCopy> m_histcopy;
    std::unique_ptr<QZPanelScan> m_scan;
    int m_wheeltarget = 0;
    int m_buttonsize = 45;
    PanelRefresh m_refresh;  // rowcache, follow flags, scroll numbers
    std::array<QPixmap, 40> m_pictures;
    AlarmPoll m_alarms;
    paneloptions m_tick;  // the options of the current refresh tick
    bool m_firstactivation = true;
    std::array<bool, 2> m_fitcolumns{};  // no saved column widths for the grid
    int m_step = 0;
    bool m_busy = false;
    bool m_down = false;
    // The form's transport store reads the whole history to build its TAN index: off the
    // window's thread, and given up when the program ends first.
    std::thread m_storeinit;
    std::atomic<bool> m_ending{false};
};

extern TMain* Main;

}  // namespace kavlo::panel
