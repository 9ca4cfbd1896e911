/*
 * Runs the history window: it builds the widgets, turns keys, wheel, scroll bar and cell clicks
 * into searches, and shows the page with the events of its current row. navigate and updatepage
 * hand a request to the search worker; SearchPoller waits for that request and takepage copies its
 * slots into the grid, m_rows and m_rowpos, which later navigation starts from. A one-second timer
 * refreshes the status grids and keeps the page current. m_busy shuts out new searches during
 * exports and statistics dialogs. The one-time setup waits for the first show; closing saves the
 * layout, then ends the worker.
 */
#include "history/Hist30Main.h"
// Statistics dialogs.
#include "history/Hist30CrossTable.h"
#include "history/Hist30Output.h"
#include "history/Hist30PerfomanceStat.h"
#include "history/Hist30TimeStatistics.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstring>

#include "history/Gfx30Status.h"
#include "history/Hist30BGGrid.h"
#include "history/Hist30Filter.h"
#include "history/Hist30GridOptions.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::history {

TMain* Main = nullptr;

namespace {

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// The status grids' passes write through this to the form's grids.
class GridTable : public StatusTable {
public:
    // Borrows the grid, which has to outlive the adapter; the form makes an adapter on the stack
    // for each pass.
    explicit GridTable(ui::Grid* g) : m_g(g) {}
    int rowCount() const override { return m_g->rowCount(); }
    void setRowCount(int n) override { m_g->setRowCount(n); }
    int rowHeight(int row) const override { return m_g->rowHeight(row); }
    // The passes write every shown row each second: what a cell already shows is not written again,
    // so that an unchanged grid is not repainted.
    void setRowHeight(int row, int height) override {
        if (m_g->rowHeight(row) != height) m_g->setRowHeight(row, height);
    }
    void setCell(int col, int row, const QString& t) override {
        if (m_g->cell(col, row) != t) m_g->setCell(col, row, t);
    }
    void setCellColors(int col, int row, std::uint32_t top, std::uint32_t bottom) override {
        if (!shows(col, row, top, bottom)) m_g->setCellColors(col, row, tcolor(top), tcolor(bottom));
    }
    void setRowColors(int row, std::uint32_t top, std::uint32_t bottom) override {
        for (int c = 0; c < m_g->colCount(); ++c) setCellColors(c, row, top, bottom);
    }

private:
    // A plain cell keeps no second colour.
    bool shows(int col, int row, std::uint32_t top, std::uint32_t bottom) const {
        // Both colours must already agree. Equal top and bottom ask for a plain cell, so a cell
        // that still holds a valid second colour counts as different and is written again, which
        // turns a gradient back into a plain cell.
        if (m_g->cellColor(col, row) != tcolor(top)) return false;
        const QColor to = m_g->cellColorTo(col, row);
        return top == bottom ? !to.isValid() : to == tcolor(bottom);
    }

    ui::Grid* m_g;
};

// Queues the work for the application's thread and returns at once, even when the caller is
// already on that thread. The work runs later from the event loop and so must own what it uses;
// without an application object it is dropped.
template <class F>
void onmainthread(F work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

TMain::TMain(QWidget* parent) : QMainWindow(parent) {
    build();
    FormCreate();
}

// The settings object is shared and its hook captures this window, so the hook is cleared first.
// finish covers a window destroyed without a close event; after a normal close it runs here a
// second time.
TMain::~TMain() {
    TSettings::instance().setmessagehook({});
    if (m_search) m_search->finish();
    if (Main == this) Main = nullptr;
}

// Runs before FormCreate has made m_search. The handler of CheckBox3 uses the search, so build
// must not change that box once it is connected.
void TMain::build() {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Kavlo History"));
    resize(1400, 800);

    QMenuBar* menu = menuBar();
    Close1 = menu->addAction(QString());
    Stat1 = menu->addMenu(QString());
    TimeStatistics1 = Stat1->addAction(QString());
    CrossTable1 = Stat1->addAction(QString());
    PerformanceStatistics1 = Stat1->addAction(QString());
    Filter1 = menu->addAction(QString());
    ColumnSettings1 = menu->addAction(QString());
    Export1 = menu->addMenu(QString());
    EXCELExport1 = Export1->addAction(QString());
    CSVExport1 = Export1->addAction(QString());
    Print1 = menu->addAction(QString());

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    Panel1 = new QFrame(central);
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(4, 2, 4, 2);
    BitBtn1 = new QPushButton(QStringLiteral("Update"), Panel1);
    CheckBox1 = new QCheckBox(Panel1);
    Panel4 = new QFrame(Panel1);
    Panel4->setAutoFillBackground(true);
    Panel4->setMinimumWidth(60);
    auto* p4 = new QHBoxLayout(Panel4);
    p4->setContentsMargins(6, 2, 6, 2);
    Label1 = new QLabel(Panel4);
    p4->addWidget(Label1);
    CheckBox2 = new QCheckBox(QStringLiteral("Long Details"), Panel1);
    CheckBox5 = new QCheckBox(QStringLiteral("Show actual events"), Panel1);
    CheckBox3 = new QCheckBox(QStringLiteral("Extract all Jobs"), Panel1);
    CheckBox4 = new QCheckBox(QStringLiteral("Filter on"), Panel1);
    Button1 = new QPushButton(QStringLiteral("test"), Panel1);
    Button1->setVisible(false);
    Edit1 = new QLineEdit(Panel1);
    Edit1->setReadOnly(true);
    Edit1->setMaximumWidth(100);
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, CheckBox1, Panel4, CheckBox2, CheckBox5, CheckBox3,
                                                      CheckBox4, Button1, Edit1})
        top->addWidget(w);
    top->addWidget(ProgressBar1, 1);
    v->addWidget(Panel1);
    NoDataFolder = new QLabel(central);
    NoDataFolder->setWordWrap(true);
    NoDataFolder->setMargin(8);
    NoDataFolder->setAutoFillBackground(true);
    {
        QPalette pal = NoDataFolder->palette();
        pal.setColor(QPalette::Window, QColor(208, 0, 0));
        pal.setColor(QPalette::WindowText, Qt::white);
        NoDataFolder->setPalette(pal);
        QFont f = NoDataFolder->font();
        f.setBold(true);
        NoDataFolder->setFont(f);
    }
    NoDataFolder->hide();
    v->addWidget(NoDataFolder);

    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Panel3 = new QFrame(Splitter1);
    auto* p3 = new QHBoxLayout(Panel3);
    p3->setContentsMargins(0, 0, 0, 0);
    p3->setSpacing(0);
    AdvStringGrid1 = new ui::Grid(Panel3);
    AdvStringGrid1->setColCount(ColumnCount);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(4);
    AdvStringGrid1->setRowHeight(0, TitleRowHeight);
    AdvStringGrid1->setSelectionKind(ui::Grid::Selection::Row);
    AdvStringGrid1->setShowSelection(false);
    AdvStringGrid1->setColumnSizing(true);
    AdvStringGrid1->setDefaultRowHeight(20);
    AdvStringGrid1->setRowHeight(0, TitleRowHeight);
    AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvStringGrid1->setWordWrap(true);
    ScrollBar1 = new QScrollBar(Qt::Vertical, Panel3);
    ScrollBar1->setMinimum(1);
    ScrollBar1->setMaximum(1);
    ScrollBar1->setValue(1);
    ScrollBar1->setPageStep(25);
    p3->addWidget(AdvStringGrid1, 1);
    p3->addWidget(ScrollBar1);
    Panel2 = new QFrame(Splitter1);
    // The saved width holds down to one pixel.
    Panel2->setMinimumWidth(1);
    Splitter1->setChildrenCollapsible(false);
    auto* p2 = new QVBoxLayout(Panel2);
    p2->setContentsMargins(0, 0, 0, 0);
    Splitter2 = new QSplitter(Qt::Vertical, Panel2);
    AdvStringGrid2 = new ui::Grid(Splitter2);
    AdvStringGrid3 = new ui::Grid(Splitter2);
    Memo1 = new QPlainTextEdit(Splitter2);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    p2->addWidget(Splitter2);
    Splitter1->addWidget(Panel3);
    Splitter1->addWidget(Panel2);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setSizes({1200, 200});
    Splitter2->setSizes({200, 200, 400});
    // A change of the panel's height goes to the memo; the grids keep theirs.
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 0);
    Splitter2->setStretchFactor(2, 1);
    // Dragging a handle ends the hold on the saved grid heights: from then on a resize no longer
    // puts them back, and savelayout stores the heights the grids really have.
    QObject::connect(Splitter2, &QSplitter::splitterMoved, this, [this] { m_gridheightsheld = false; });
    Splitter2->installEventFilter(this);
    v->addWidget(Splitter1, 1);
    setCentralWidget(central);

    Image1 = QPixmap(QStringLiteral(":/history/arrow.png"));
    Image2 = QPixmap(QStringLiteral(":/history/chain.png"));
    setpanel4colour(false);

    // UpdateTimer ticks from the first activation until the window closes. FilterTimer is stopped
    // by its own handler and so fires once per start. SearchPoller runs while a page is awaited
    // and ExportPoller while an export is under way.
    UpdateTimer.setInterval(1000);
    FilterTimer.setInterval(1000);
    SearchPoller.setInterval(100);
    ExportPoller.setInterval(10);
    QObject::connect(&UpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTimer(); });
    QObject::connect(&FilterTimer, &QTimer::timeout, this, [this] { FilterTimerTimer(); });
    QObject::connect(&SearchPoller, &QTimer::timeout, this, [this] { SearchPollerTimer(); });
    QObject::connect(&ExportPoller, &QTimer::timeout, this, [this] { ExportPollerTimer(); });

    QObject::connect(Close1, &QAction::triggered, this, [this] { Close1Click(); });
    QObject::connect(TimeStatistics1, &QAction::triggered, this, [this] { TimeStatistics1Click(); });
    QObject::connect(CrossTable1, &QAction::triggered, this, [this] { CrossTable1Click(); });
    QObject::connect(PerformanceStatistics1, &QAction::triggered, this, [this] { PerformanceStatistics1Click(); });
    QObject::connect(Filter1, &QAction::triggered, this, [this] { Filter1Click(); });
    QObject::connect(ColumnSettings1, &QAction::triggered, this, [this] { ColumnSettings1Click(); });
    QObject::connect(EXCELExport1, &QAction::triggered, this, [this] { Export1Click(); });
    QObject::connect(CSVExport1, &QAction::triggered, this, [this] { CSVExport1Click(); });
    QObject::connect(Print1, &QAction::triggered, this, [this] { Print1Click(); });
    QObject::connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // A check box's handler runs when its state changes, by a click or by code.
    QObject::connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
    QObject::connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    QObject::connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { setpanel4colour(on); });
    Panel4->installEventFilter(this);
    Label1->installEventFilter(this);
    AdvStringGrid1->viewport()->installEventFilter(this);
    Panel2->installEventFilter(this);
    AdvStringGrid2->installEventFilter(this);
    AdvStringGrid3->installEventFilter(this);
    // The grid's signal gives column then row, while the handlers take row then column, hence the
    // swap.
    QObject::connect(AdvStringGrid1, &ui::Grid::clickCell, this, [this](int c, int r) { AdvStringGrid1ClickCell(r, c); });
    QObject::connect(AdvStringGrid1, &ui::Grid::rightClickCell, this,
                     [this](int c, int r, QPoint) { AdvStringGrid1RightClickCell(r, c); });
    QObject::connect(AdvStringGrid1, &ui::Grid::resized, this, [this] { AdvStringGrid1Resize(); });
    QObject::connect(AdvStringGrid2, &ui::Grid::clickCell, this, [this](int, int r) { AdvStringGrid2ClickCell(r); });
    QObject::connect(AdvStringGrid3, &ui::Grid::clickCell, this, [this](int, int r) { AdvStringGrid3ClickCell(r); });
    QObject::connect(AdvStringGrid1, &ui::Grid::columnSize, this, [this](int c, int w) { AdvStringGrid1ColumnSize(c, w); });
    // Qt emits this signal after moving the slider position but before the value follows, so the
    // position is read from sliderPosition. Steps and jumps are closed with scEndScroll at once. A
    // drag returns early, since its end comes with sliderReleased; a slider move without the
    // handle held down is ignored.
    QObject::connect(ScrollBar1, &QScrollBar::actionTriggered, this, [this](int action) {
        const int pos = ScrollBar1->sliderPosition();
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: ScrollBar1Scroll(scLineUp, pos); break;
        case QAbstractSlider::SliderSingleStepAdd: ScrollBar1Scroll(scLineDown, pos); break;
        case QAbstractSlider::SliderPageStepSub: ScrollBar1Scroll(scPageUp, pos); break;
        case QAbstractSlider::SliderPageStepAdd: ScrollBar1Scroll(scPageDown, pos); break;
        case QAbstractSlider::SliderToMinimum: ScrollBar1Scroll(scTop, pos); break;
        case QAbstractSlider::SliderToMaximum: ScrollBar1Scroll(scBottom, pos); break;
        case QAbstractSlider::SliderMove:
            if (ScrollBar1->isSliderDown()) ScrollBar1Scroll(scTrack, pos);
            return;
        default: return;
        }
        ScrollBar1Scroll(scEndScroll, pos);
    });
    QObject::connect(ScrollBar1, &QScrollBar::sliderReleased, this, [this] {
        // scPosition comes first because ScrollBar1Scroll sets m_scrolling on entry, and only
        // scEndScroll clears it. Without the second call takepage would stop updating the scroll
        // bar.
        ScrollBar1Scroll(scPosition, ScrollBar1->sliderPosition());
        ScrollBar1Scroll(scEndScroll, ScrollBar1->sliderPosition());
    });
    // FormKeyDown sets key to 0 for what it has handled, so FormKeyPress sees just the rest, among
    // them Escape.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers mods) {
        FormKeyDown(key, mods);
        if (key) FormKeyPress(key);
    });
}

void TMain::setpanel4colour(bool on) {
    QPalette pal = Panel4->palette();
    pal.setColor(QPalette::Window, on ? QColor(0, 128, 0) : QColor(255, 255, 0));
    Panel4->setPalette(pal);
}

void TMain::FormCreate() {
    // This program has no settings form to show the settings' own messages ("Kavlo INI-File - Read
    // failed!"): they come over the main window, as in the other tools. Queued, since the first
    // reading comes from the window's show event, before the window is on the screen; one at a
    // time, since the device dialog reads the settings every second.
    TSettings::instance().setmessagehook([this](const QString& text) {
        // The flag is set before the box is queued, so messages that come while one is waiting or
        // on the screen are dropped, not collected.
        if (m_settingsbox) return;
        m_settingsbox = true;
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                ui::messageBox(this, text, QStringLiteral("Kavlo"), ui::Buttons::Ok, ui::Icon::Warning);
                m_settingsbox = false;
            },
            Qt::QueuedConnection);
    });
    m_search = std::make_unique<TrSearch>(THistFilterCore::instance());
    // Both hooks only queue their work, so they can be called from a worker thread. Lines and
    // caption are captured by value because the references are gone by the time the queued work
    // runs. The message window gets at most five lines; further ones are dropped.
    m_search->setmessagehooks({[](const QStringList& lines, const QString& caption) {
                                   onmainthread([lines, caption] {
                                       for (int i = 0; i < 5 && i < lines.size(); ++i) TQZMsg::setline(i, lines[i]);
                                       if (QZMsg) QZMsg->showmsg(caption, QString());
                                   });
                               },
                               [] { onmainthread([] { TQZMsg::hidemsg(); }); }});
}

void TMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormActivate();
}

void TMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TMain::FormActivate() {
    // Showing and activating the window both lead here, and the body runs for whichever comes
    // first. The order below matters: the directories come before the properties, and the
    // properties supply the language, data folder, server flag and passwords that the later steps
    // use.
    if (!m_firstactivation) return;
    m_firstactivation = false;
    TSettings& settings = TSettings::instance();
    settings.initdirs();
    settings.getproperties(m_props);
    TLanguage::setdir(m_props.dirs.inidir);
    TLanguage::setlanguage(m_props.language);
    settexts();
    QZ3xBasic1.restoreform(this);
    if (HistGridOptions) QZ3xBasic1.restoreform(HistGridOptions);
    const QString data = m_props.dirs.datadir;
    // Without a data folder there is no history to search ("none" would name a file in the current
    // folder): the window says so instead of showing an empty history as the real one.
    m_nodatafolder = !TQZ3xBasic::hasdatafolder(data);
    if (!m_nodatafolder) {
        m_search->init(data, m_props.server);
        if (QZFE) QZFE->init(data, m_props.server ? 1 : 0);
    }
    QZ3xBasic1.setmessezeitoffset(m_props.modul[255] ? m_props.messeoffset : 0);
    // The device table and the zones are read through QZFE, so this has to follow its init above.
    if (!m_nodatafolder) {
        if (Setup) Setup->loadsetup();
        loaddevicetable();
        if (QZFE) m_links.loadzones(*QZFE);
        m_statusgrids.setlinks(&m_links);
    }
    // Restoring the layout can toggle CheckBox4, whose handler then loads the filter and starts
    // FilterTimer.
    loadlayout();
    initzonegrid();
    initdevicegrid();
    if (m_nodatafolder) reportnodatafolder();
    if (HistFilter) {
        HistFilter->setpasswords(m_props.password[0], m_props.password[1], m_props.password[2]);
        if (!m_nodatafolder) HistFilter->loadfilter();
    }
    m_scrolling = false;
    m_selectedtan = 0;
    m_highlight.fill(false);
    // Started last, so the first tick finds grids and tables set up. It also runs without a data
    // folder, since the tick closes the window once mainrunning answers false.
    UpdateTimer.start();
}

void TMain::reportnodatafolder() {
    // What the settings file says, not the "none" it reads as: the operator has to find it there.
    NoDataFolder->setText(text(88) + QStringLiteral(" '") + TSettings::instance().configureddatafolder() +
                          QLatin1Char('\''));
    NoDataFolder->show();
    // The device grid writes its captions at its first refresh, which never comes now.
    devicegridcaptions();
    Edit1->clear();
    ProgressBar1->setValue(0);
    // These controls lead to a search, an export, a print or a dialog over the history. Close and
    // the column settings need no data and stay usable.
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, CheckBox1, CheckBox3, CheckBox4, CheckBox5, Panel4})
        w->setEnabled(false);
    for (QAction* a : {Stat1->menuAction(), Filter1, Export1->menuAction(), Print1}) a->setEnabled(false);
}

void TMain::settexts() {
    setWindowTitle(text(100) + QStringLiteral("   ") + QZ3xBasic1.version() + QStringLiteral("   ") + m_props.headline);
    Close1->setText(text(101));
    Stat1->setTitle(text(104));
    Filter1->setText(text(103));
    ColumnSettings1->setText(text(126));
    BitBtn1->setText(text(177));
    Label1->setText(text(176));
    CheckBox2->setText(text(178));
    CheckBox3->setText(text(179));
    CheckBox4->setText(text(215));
    CheckBox5->setText(text(216));
    Export1->setTitle(text(803));
    EXCELExport1->setText(text(804));
    CSVExport1->setText(text(805));
    Print1->setText(text(802));
    CrossTable1->setText(text(220));
    TimeStatistics1->setText(text(230));
    PerformanceStatistics1->setText(text(950));
}

void TMain::loaddevicetable() {
    if (QZFE) m_devices.load(*QZFE);
}

QString TMain::inifile() { return QZ3xBasic1.inifilename(); }

void TMain::applycolumns() {
    if (!HistGridOptions) return;
    for (int c = 0; c < ColumnCount; ++c) AdvStringGrid1->setColWidth(c, HistGridOptions->columns().shownwidth(c));
}

void TMain::loadlayout() {
    if (!HistGridOptions) return;
    IniFile ini(inifile());
    m_layout = history::loadlayout(ini, HistGridOptions->columns());
    if (m_layout.exists) {
        CheckBox1->setChecked(m_layout.autoupdate);
        CheckBox2->setChecked(m_layout.longevent);
        CheckBox4->setChecked(m_layout.filter);  // runs its handler when it changes
        // The page grid gets what the saved panel width leaves, but at least one pixel: a window
        // 1400 wide with a saved width of 300 is split into 1100 and 300.
        Splitter1->setSizes({std::max(1, width() - m_layout.panelwidth), m_layout.panelwidth});
        HistGridOptions->apply();
    } else {
        Splitter1->setSizes({std::max(1, width() - 200), 200});
        applycolumns();
    }
    // renderrow fills cells only below DrawnColumns. The columns from there on are set to 0 after
    // the saved widths have been applied, whatever the file said about them.
    for (int c = DrawnColumns; c < ColumnCount; ++c) AdvStringGrid1->setColWidth(c, 0);
    setcolumntitles();
}

void TMain::savelayout() {
    QZ3xBasic1.saveform(this);
    if (HistGridOptions) QZ3xBasic1.saveform(HistGridOptions);
    IniFile ini(inifile());
    m_layout.panelwidth = Panel2->width();
    // Heights the window never had room for are kept as they were read.
    m_layout.grid2height = m_gridheightsheld ? m_grid2height : AdvStringGrid2->height();
    m_layout.grid3height = m_gridheightsheld ? m_grid3height : AdvStringGrid3->height();
    m_layout.autoupdate = CheckBox1->isChecked();
    m_layout.longevent = CheckBox2->isChecked();
    m_layout.filter = CheckBox4->isChecked();
    if (HistGridOptions) history::savelayout(ini, HistGridOptions->columns(), m_layout);
    if (HistFilter) HistFilter->savefilter();
    ini.save();
}

void TMain::FormCloseQuery(bool& canClose) {
    savelayout();
    canClose = true;
}

void TMain::closeEvent(QCloseEvent* event) {
    // A second close event skips this block, so the layout is saved once. The timers stop before
    // finish so that no later tick can start a search on a worker that has ended.
    if (!m_closed) {
        bool can = true;
        FormCloseQuery(can);
        m_closed = true;
        UpdateTimer.stop();
        FilterTimer.stop();
        SearchPoller.stop();
        ExportPoller.stop();
        // The worker reads through its own handle; it ends before the front end closes its files.
        m_search->finish();
    }
    event->accept();
    QCoreApplication::quit();
}

void TMain::Close1Click() { close(); }

void TMain::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

void TMain::FormKeyDown(int& key, Qt::KeyboardModifiers shift) {
    // The kinds handed to navigate are 0 and 1 for a line up and down, 2 and 3 for a page up and
    // down. End loads the newest page once, while Shift+End switches auto-update on, which keeps
    // loading it. An unhandled key returns with its value intact and goes on to FormKeyPress.
    switch (key) {
    case Qt::Key_Up: navigate(false, 0, 0); break;
    case Qt::Key_Down: navigate(true, 1, 0); break;
    case Qt::Key_PageUp: navigate(false, 2, 0); break;
    case Qt::Key_PageDown: navigate(true, 3, 0); break;
    case Qt::Key_F5: startdebugtool(); break;
    case Qt::Key_End:
        if (shift & Qt::ShiftModifier)
            CheckBox1->setChecked(true);
        else
            updatepage(1);
        break;
    default: return;
    }
    key = 0;
}

// Moves one line per wheel event, however large the delta; a delta of 0, as from a purely
// horizontal wheel, does nothing.
void TMain::FormMouseWheel(int delta) {
    if (delta > 0)
        navigate(false, 0, 0);
    else if (delta < 0)
        navigate(true, 1, 0);
}

void TMain::wheelEvent(QWheelEvent* event) {
    FormMouseWheel(event->angleDelta().y());
    event->accept();
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    // Taking the mouse release here makes the panel and its label act as a button for the
    // auto-update box.
    if (event->type() == QEvent::MouseButtonRelease && (watched == Panel4 || watched == Label1)) {
        Panel4Click();
        return true;
    }
    // The wheel is consumed before the grid sees it. The grid holds just one page, so scrolling
    // has to move through the history, not within the grid.
    if (event->type() == QEvent::Wheel && watched == AdvStringGrid1->viewport()) {
        FormMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    // Resizes are only observed: after the corrections the event still goes on to its widget.
    if (event->type() == QEvent::Resize) {
        if (watched == Splitter2) applygridheights();
        if (watched == Panel2) Panel2Resize();
        if (watched == AdvStringGrid2) AdvStringGrid2Resize();
        if (watched == AdvStringGrid3) AdvStringGrid3Resize();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMain::UpdateTimerTimer() {
    if (!m_nodatafolder) {
        m_links.refresh(m_props.dirs.datadir);
        refreshzonegrid();
        refreshdevicegrid();
    }
    // Checked after the status grids but before the data-folder test, so a window without data
    // closes too.
    if (!TSettings::mainrunning()) {
        close();
        return;
    }
    if (m_nodatafolder) return;
    if (CheckBox1->isChecked()) {
        const NewestStamp now = neweststamp();
        const bool filterchanged = HistFilter && HistFilter->changed();
        // The reload is skipped when a page was loaded for this very stamp, the filter is
        // unchanged and no page is still awaited. If one of these fails the newest page is loaded
        // again.
        if (m_haveautostamp && now == m_autostamp && !filterchanged && !SearchPoller.isActive()) {
            // The newest page is still the one shown; only the events below it may have grown.
            showtransportevents(m_currentrow);
        } else {
            updatepage(1);
            // Only a load that started counts; a busy tick tries again at the next one.
            m_haveautostamp = SearchPoller.isActive();
            m_autostamp = now;
        }
        setpanel4colour(true);
    } else {
        m_haveautostamp = false;
        setpanel4colour(false);
        // With m_gotoend set, a tick at m_ticks 0 loads the newest page and leaves the flag set. A
        // tick with a nonzero count clears it but still loads the newest page that once; later
        // ticks just refresh the page on show.
        if (m_gotoend) {
            if (m_ticks != 0) m_gotoend = false;
            updatepage(1);
        } else {
            updatepage(0);
        }
    }
    ++m_ticks;
    // A button or box that was clicked thus loses the focus to the scroll bar at the next tick.
    ScrollBar1->setFocus();
}

// Collects what the newest page depends on, for comparison by UpdateTimerTimer. The file size
// alone would miss a newest record rewritten in place, so its bytes are compared as well. The
// CheckBox3 state, the row count and the selected tan are included because each is a parameter of
// the search. A file whose size cannot be read counts as -1.
TMain::NewestStamp TMain::neweststamp() const {
    NewestStamp s;
    s.size = files::fileSize(m_search->path()).value_or(-1);
    transport last;
    if (QZFE && QZFE->readfahrt(last, 4) == 0) std::memcpy(s.newest.data(), &last, s.newest.size());
    s.closed = CheckBox3->isChecked();
    s.rows = datarows();
    s.selected = m_selectedtan;
    return s;
}

void TMain::Panel4Click() { CheckBox1->setChecked(!CheckBox1->isChecked()); }

void TMain::BitBtn1Click() { updatepage(1); }

void TMain::CheckBox3Click() {
    // A closed page is not refreshed: ask for it, so the new listing comes at once.
    m_search->requestrefresh();
    updatepage(0);
}

// Old page position and tan mark belong to the former listing and are cleared. loadfilter replaces
// the whole record, its on flag included, so setfilteron has to come after it. The search waits
// for FilterTimer: toggling again within the second restarts the wait, so quick changes end in one
// search.
void TMain::CheckBox4Click() {
    m_refreshanchor = 0;
    m_rightclicktan = 0;
    m_selectedtan = 0;
    if (HistFilter) {
        HistFilter->settanmark(false, 0);
        HistFilter->setchanged(true);
        if (!m_nodatafolder) HistFilter->loadfilter();
        HistFilter->core().setfilteron(CheckBox4->isChecked());
    }
    FilterTimer.start();
}

void TMain::FilterTimerTimer() {
    FilterTimer.stop();
    // CheckBox4Click cleared the anchor, so normally the newest page is loaded, stopping a search
    // still running. The anchor is set again if a page arrived during the wait; then the search
    // starts from that place.
    if (m_refreshanchor != 0)
        navigate(false, 4, m_refreshanchor);
    else
        updatepage(1, true);
}

void TMain::Filter1Click() {
    if (!HistFilter) return;
    HistFilter->exec();
    // The refresh is only requested here; the reload itself is left to the update tick.
    if (HistFilter->changed()) m_search->requestrefresh();
}

void TMain::ColumnSettings1Click() {
    if (HistGridOptions) HistGridOptions->exec();
}

// --- statistics dialogs: shown modally while the busy flag keeps searches and exports out ---
namespace {
void showstatistics(TMain& main, QDialog* form) {
    // A modal dialog runs its own event loop, in which the window's timers go on ticking; the flag
    // makes updatepage and navigate return meanwhile. A call during an export is refused, as it
    // would clear the export's flag on return.
    if (!form || main.busy()) return;
    main.setbusy(true);
    main.QZ3xBasic1.restoreform(form);
    form->exec();
    main.QZ3xBasic1.saveform(form);
    main.setbusy(false);
}
}  // namespace
void TMain::TimeStatistics1Click() { showstatistics(*this, TimeStatistics); }
void TMain::CrossTable1Click() { showstatistics(*this, CrossTable); }
void TMain::PerformanceStatistics1Click() { showstatistics(*this, PerformanceStat); }

void TMain::AdvStringGrid1ColumnSize(int col, int width) {
    if (HistGridOptions) HistGridOptions->setwidth(col, width);
}

void TMain::Panel2Resize() {
    if (Panel2->width() == 0) Splitter1->setSizes({std::max(1, width() - 1), 1});
}
void TMain::AdvStringGrid2Resize() {
    if (AdvStringGrid2->height() == 0) AdvStringGrid2->resize(AdvStringGrid2->width(), 1);
}
void TMain::AdvStringGrid3Resize() {
    if (AdvStringGrid3->height() == 0) AdvStringGrid3->resize(AdvStringGrid3->width(), 1);
}

// m_rows is indexed by grid row, so slot 0 would be the title row. A current row outside 1 to 255
// is brought to the nearer end.
transport TMain::currentrow() const { return m_rows[std::size_t(std::clamp(m_currentrow, 1, 255))]; }

QString TMain::debugcommand() const {
    QString command = QLatin1String(DebugTool);
    // The record's own arrival time: the cell shows it shifted by the trade-fair offset, or "---".
    const transport r = currentrow();
    // An empty slot or a regtime that fails the time check leaves the bare command. Otherwise the
    // time is written with the fewest digits that read back as the same double, using the system's
    // decimal sign, followed by the high byte of lsdev: 0x0503 gives Z5.
    if (!TQZ3xFahrt::isFill(r) && TQZ3xBasic::timecheck(r.regtime)) {
        QString t = QString::number(r.regtime, 'g', QLocale::FloatingPointShortest);
        t.replace(u'.', QLocale::system().decimalPoint());
        command += QStringLiteral(" time ") + t + QStringLiteral(" Z") + QString::number(r.lsdev >> 8);
    }
    return command;
}

void TMain::startdebugtool() {
    const QString command = debugcommand();
    if (!process::startCommandLine(command, m_props.dirs.homedir))
        ui::messageBox(this, QStringLiteral("Could not start '") + command + QStringLiteral("'!"), windowTitle());
}

// ---- page grid ----

RenderContext TMain::rendercontext(bool pagegrid) const {
    // The context points at the form's own tables and must not outlive the form. It is built for
    // each drawn row, since the time and the current row's tan change between calls. Other grids
    // get 0 as the current tan.
    RenderContext ctx;
    ctx.setup = Setup;
    ctx.devices = &m_devices;
    ctx.basic = const_cast<TQZ3xBasic*>(&QZ3xBasic1);
    ctx.times = &m_times;
    ctx.trtimeerror = m_props.trtimeerror;
    ctx.tradefair = m_props.modul[255];
    ctx.now = clock::now();
    ctx.pagegrid = pagegrid;
    ctx.currenttan = pagegrid ? m_search->getrecord(m_currentrow).tan : 0;
    return ctx;
}

// The row argument has three meanings: -1 draws into row 1, 0 appends a row, and a positive number
// draws into that row if the grid has it. For the page grid a positive row also updates m_rows and
// m_highlight, which hold 255 usable rows.
void TMain::renderrow(const transport& rec, int row, ui::Grid* grid) {
    // An empty slot (all 0) is no record; the file's first record (own offset 0) is one.
    if (TQZ3xFahrt::isFill(rec) || !grid) return;
    int r = row;
    const bool page = grid == AdvStringGrid1;
    if (row == -1) {
        r = 1;
    } else if (row == 0) {
        r = grid->rowCount();
        grid->setRowCount(r + 1);
    } else {
        if (r >= grid->rowCount() || (page && r > 255)) return;
        if (page) {
            transport& kept = m_rows[std::size_t(r)];
            // A record equal byte for byte to the one on show is drawn again only if its highlight
            // would change. If the current row has tan 7, a kept row with tan 7 that is not
            // highlighted is redrawn, and one already highlighted is skipped.
            if (std::memcmp(&kept, &rec, sizeof rec) == 0) {
                const bool s = m_search->getrecord(m_currentrow).tan == kept.tan;
                if (s == m_highlight[std::size_t(r)]) return;
            } else {
                kept = rec;
            }
        }
    }
    const HistRow hr = renderrecord(rec, rendercontext(page && row >= 1));
    grid->setRowHeight(r, grid->defaultRowHeight());
    for (int c = 0; c < DrawnColumns; ++c) {
        grid->setCell(c, r, hr.cells[std::size_t(c)]);
        grid->setCellColors(c, r, hr.looks[std::size_t(c)].top, hr.looks[std::size_t(c)].bottom);
    }
    if (page && row >= 1) {
        m_highlight[std::size_t(r)] = hr.highlight;
        grid->setCellImage(11, r, Image1);
    }
}

void TMain::setcolumntitles() {
    for (int c = 0; c < ColumnCount; ++c) AdvStringGrid1->setCell(c, 0, columntitle(c));
    AdvStringGrid1->setCellImage(3, 0, Image2);
}

int TMain::datarows() const { return AdvStringGrid1->rowCount() - 1; }

void TMain::fitrows() {
    const int rows = fitrowcount(AdvStringGrid1->clientHeight(), AdvStringGrid1->rowHeight(0),
                                 AdvStringGrid1->defaultRowHeight());
    const int before = AdvStringGrid1->rowCount();
    AdvStringGrid1->setRowCount(rows);
    AdvStringGrid1->setRowHeight(0, TitleRowHeight);
    // The grid drops the cells of rows it cuts off: their records are drawn again when they return.
    for (int r = rows; r < before && r < 256; ++r) {
        // Zeroing the kept record makes the comparison in renderrow fail for a real record, so the
        // row is drawn when it comes back.
        std::memset(&m_rows[std::size_t(r)], 0, sizeof(transport));
        m_highlight[std::size_t(r)] = false;
    }
}

void TMain::AdvStringGrid1Resize() { fitrows(); }

// Sets the parameters of the next search and keeps the number of the request, by which
// SearchPollerTimer tells this page from an earlier one. Callers make sure the worker is suspended
// before and resume it afterwards. The row count goes out as one byte, hence the limit of 255.
void TMain::startsearch(std::uint32_t anchor, bool forward, std::uint8_t startslot) {
    m_haveautostamp = false;  // another page: the next auto-update loads the newest again
    m_request = m_search->setsearch(anchor, forward, CheckBox3->isChecked(), startslot, m_selectedtan,
                                    std::uint8_t(std::clamp(datarows(), 1, 255)));
}

// Moves the page on the operator's request. Auto-update and the zone listing are switched off
// first, even if no search follows, or the next tick would jump back to the newest page. Unlike a
// refresh, it interrupts a search already running, and the new page's first position becomes the
// anchor for later refreshes.
void TMain::navigate(bool forward, int kind, std::uint32_t position) {
    const int n = std::clamp(datarows(), 1, 255);
    CheckBox1->setChecked(false);
    CheckBox5->setChecked(false);
    const NavRequest q = navrequest(kind, forward, position, m_rowpos.data(), n, m_currentrow);
    if (!q.valid || m_busy || m_nodatafolder) return;
    if (!m_search->suspended()) m_search->stop();
    startsearch(q.anchor, q.forward, q.startslot);
    // Kind 5 comes from the right click, which may just have changed the tan mark. The clicked
    // record's file offset goes along with its position, and must be set between setsearch and
    // resume.
    if (kind == 5) m_search->setanchoroffset(m_rows[std::size_t(std::clamp(m_currentrow, 1, 255))].offset);
    m_search->resume();
    SearchPoller.start();
    ProgressBar1->setMaximum(100);
    m_takenewanchor = true;
}

// With v equal to 1 it searches backwards from the last record and puts the current row at the
// bottom; otherwise it searches forwards from m_refreshanchor to refresh the page on show. restart
// decides what happens to a search under way: it is stopped for the new one, or this call gives
// way to it.
void TMain::updatepage(int v, bool restart) {
    if (m_nodatafolder) return;
    const int n = std::clamp(datarows(), 1, 255);
    std::uint32_t anchor = 0;
    if (v == 1) {
        anchor = m_search->recordcount();
        m_currentrow = std::max(1, n);
        m_takenewanchor = true;
    } else {
        if (!m_search->pageopen()) return;
        anchor = m_refreshanchor;
        // Slot 256 belongs to no row; it remembers the anchor last used. After a move the first
        // refresh just notes the new anchor: with 480 noted and 500 wanted, this call stores 500
        // and returns, and the next one searches.
        if (m_rowpos[256] != anchor) {
            m_rowpos[256] = anchor;
            return;
        }
    }
    if (m_busy) return;
    if (!m_search->suspended()) {
        // Periodic calls must not restart a search, or one that takes longer than a second would
        // never finish.
        if (!restart) return;
        m_search->stop();
    }
    startsearch(anchor, v != 1, 0);
    m_search->resume();
    SearchPoller.start();
    ProgressBar1->setMaximum(100);
    m_rowpos[256] = anchor;
}

void TMain::SearchPollerTimer() {
    // Only the page of the search asked for last: a pass stopped for it may have ended with the
    // parameters before.
    if (m_search->pageready(m_request)) {
        takepage();
        SearchPoller.stop();
        ProgressBar1->setValue(100);
    } else {
        ProgressBar1->setValue(int(m_search->progress()));
    }
}

// Copies the finished page into the grid and brings everything that depends on it into line: row
// positions, current row, scroll bar, event memo and refresh anchor. The repaint is held back
// until the end.
void TMain::takepage() {
    int last = 1;
    AdvStringGrid1->beginUpdate();
    for (int r = 1; r <= datarows() && r < 256; ++r) {
        const transport rec = m_search->getrecord(r);
        renderrow(rec, r, AdvStringGrid1);
        m_rowpos[std::size_t(r)] = m_search->slotposition(r);
        // A slot renderrow does not draw (an empty one) would leave the row's former record on
        // show: it is hidden.
        if (rec.regtime > 1.0 && m_rowpos[std::size_t(r)] != 0) {
            last = r;
        } else {
            // Keeping the empty record here makes a later real record differ from it, so renderrow
            // draws the row and gives it its height back.
            m_rows[std::size_t(r)] = rec;
            AdvStringGrid1->setRowHeight(r, 0);
        }
        // Column 4 carries the cursor mark. It is wiped in each row because renderrow may have
        // skipped the row and left an old mark standing; the current row gets its mark below.
        AdvStringGrid1->setCellColors(4, r, Qt::white, Qt::white);
    }
    // If the current row is hidden or outside the grid, the last filled row takes over: with row
    // 25 current and records down to row 10, it becomes 10. An empty page gives row 1.
    if (m_currentrow < 1 || m_currentrow > datarows() || AdvStringGrid1->rowHeight(m_currentrow) == 0) m_currentrow = last;
    // Filter off the newest sound record's number, found from the end; filter on the matches.
    const std::uint32_t count = m_search->recordcount();
    // While the operator is scrolling, the bar is left alone so that it does not move under the
    // mouse. Otherwise its signals are blocked during the change. The limits are needed because
    // the bar works with int while counts and positions are unsigned 32-bit values.
    if (!m_scrolling) {
        ScrollBar1->blockSignals(true);
        ScrollBar1->setMaximum(int(std::min<std::uint32_t>(count == 0 ? 1 : count, 0x7FFFFFFF)));
        ScrollBar1->setValue(int(std::min<std::uint32_t>(m_search->slotposition(m_currentrow), 0x7FFFFFFF)));
        ScrollBar1->blockSignals(false);
    }
    showtransportevents(m_currentrow);
    AdvStringGrid1->setCellColors(4, m_currentrow, QColor(128, 0, 128), QColor(255, 0, 255));
    // Set by navigation and by loading the newest page, so the first row's position becomes the
    // place to refresh from. A plain refresh leaves the anchor as it was, and the page does not
    // creep as records are added.
    if (m_takenewanchor) {
        m_takenewanchor = false;
        m_refreshanchor = m_search->slotposition(1);
    }
    Edit1->setText(QString::number(count));
    AdvStringGrid1->endUpdate();
}

// Turns a scroll code into a page request and marks scrolling as under way until scEndScroll
// arrives. Positions on the bar are record positions, not pixels or pages.
void TMain::ScrollBar1Scroll(ScrollCode code, int position) {
    m_scrolling = true;
    const std::uint32_t pos = std::uint32_t(std::max(position, 0));
    switch (code) {
    case scLineUp: navigate(false, 0, 0); break;
    case scLineDown: navigate(true, 1, 0); break;
    case scPageUp: navigate(false, 2, 0); break;
    case scPageDown: navigate(true, 3, 0); break;
    case scPosition:
        // Dragging has already loaded pages through scTrack; a release matters only at the very
        // end, where the newest page is loaded.
        if (position == ScrollBar1->maximum()) updatepage(1);
        break;
    // The search runs forwards in the first half of the range and backwards in the second: with a
    // maximum of 1000, position 300 searches forwards and 800 backwards.
    case scTrack: navigate(ScrollBar1->maximum() / 2 >= position, 4, pos); break;
    case scTop: navigate(true, 4, pos); break;
    case scBottom: navigate(false, 4, pos); break;
    case scEndScroll: m_scrolling = false; break;
    }
}

// Reloads the page from its present first row, so that marks, highlight and events follow the new
// current row. A click on the title row counts as row 1.
void TMain::AdvStringGrid1ClickCell(int row, int) {
    m_currentrow = std::max(1, row);
    navigate(true, 4, m_rowpos[1]);
}

// Works as a toggle on the record's tan. A first right click on tan 42 selects it and sets the
// filter's mark; a second one finds 42 in m_rightclicktan, clears selection and mark and stores 0,
// so a third would mark it again.
void TMain::AdvStringGrid1RightClickCell(int row, int) {
    m_currentrow = std::clamp(row, 1, 255);
    const std::int32_t t = std::int32_t(m_rows[std::size_t(m_currentrow)].tan);
    m_selectedtan = t;
    if (t == m_rightclicktan) {
        m_selectedtan = 0;
        if (HistFilter) HistFilter->settanmark(false, 0);
    } else if (HistFilter) {
        HistFilter->settanmark(true, std::uint32_t(t));
    }
    m_rightclicktan = m_selectedtan;
    navigate(false, 5, m_rowpos[std::size_t(m_currentrow)]);
}

// ---- zone and device status grids ----

void TMain::initzonegrid() {
    AdvStringGrid2->setColCount(3);
    AdvStringGrid2->setRowCount(HistStatusGrids::ZoneRows);
    AdvStringGrid2->setFixedRows(1);
    AdvStringGrid2->setDefaultRowHeight(HistStatusGrids::RowHeight);
    AdvStringGrid2->setShowSelection(false);
    AdvStringGrid2->setColWidth(0, 65);
    AdvStringGrid2->setColWidth(1, 130);
    AdvStringGrid2->setStretchColumn(2);
    // Rows of zones without a record stay hidden until the first pass finds them.
    for (int r = 1; r < HistStatusGrids::ZoneRows; ++r) AdvStringGrid2->setRowHeight(r, 0);
    zonegridcaptions();
}

void TMain::initdevicegrid() {
    AdvStringGrid3->setColCount(2);
    AdvStringGrid3->setRowCount(2);
    AdvStringGrid3->setFixedRows(1);
    AdvStringGrid3->setDefaultRowHeight(HistStatusGrids::RowHeight);
    AdvStringGrid3->setShowSelection(false);
    AdvStringGrid3->setColWidth(0, 70);
    AdvStringGrid3->setColWidth(1, 130);
    AdvStringGrid3->setStretchColumn(1);
    AdvStringGrid3->setRowHeight(1, 0);
    IniFile ini(inifile());
    const auto height = [&ini](const char* section) {
        const int h = ini.readInteger(QString::fromLatin1(section), QStringLiteral("Height"), 200);
        return h == 0 ? 1 : h;
    };
    // These heights are put back at each resize of the splitter, and saved unchanged, until the
    // operator drags a handle.
    m_grid2height = height("Grid2");
    m_grid3height = height("Grid3");
    m_gridheightsheld = true;
    applygridheights();
    zonegridcaptions();
}

void TMain::applygridheights() {
    if (!m_gridheightsheld) return;
    // Given before the panel has its final height, Qt would scale the sizes to it (and what the
    // close saved would shrink at every opening): the memo takes what the two heights leave.
    const int memo = Splitter2->height() - m_grid2height - m_grid3height - 2 * Splitter2->handleWidth();
    // With a splitter 800 high, two grids of 200 and handles of 5, the memo gets 390. If the grids
    // leave no room it still asks for one pixel.
    Splitter2->setSizes({m_grid2height, m_grid3height, std::max(1, memo)});
}

void TMain::zonegridcaptions() {
    GridTable t(AdvStringGrid2);
    m_statusgrids.zonegridcaptions(t);
}

void TMain::devicegridcaptions() {
    GridTable t(AdvStringGrid3);
    m_statusgrids.devicegridcaptions(t);
}

void TMain::refreshzonegrid() {
    if (!QZFE) return;
    GridTable t(AdvStringGrid2);
    m_statusgrids.refreshzonegrid(*QZFE, t);
}

void TMain::refreshdevicegrid() {
    if (!QZFE) return;
    GridTable t(AdvStringGrid3);
    AdvStringGrid3->beginUpdate();
    showdevicestate(0, false);
    m_statusgrids.refreshdevicegrid(*QZFE, t, m_devices);
    AdvStringGrid3->endUpdate();
}

void TMain::showdevicerow(const qzstatus& s, std::uint16_t address, int row) {
    GridTable t(AdvStringGrid3);
    m_statusgrids.showdevicerow(s, address, row, t, m_devices);
}

// The row number is the zone number. The zone is remembered before the box is checked; if the box
// was off, the call stores the zone and returns, and the listing appears with the next
// showtransportevents.
void TMain::AdvStringGrid2ClickCell(int row) {
    if (row < 1 || row > 254) return;
    showactualevents(std::uint8_t(row), false);
    CheckBox5->setChecked(true);
}

void TMain::AdvStringGrid3ClickCell(int row) {
    if (row >= 1) showdevicestate(row, true);
}

// A click passes its row with show true, the periodic refresh passes row 0 with show false. The
// status grids settle which device is meant and fill f; if they answer false, or the address is
// not in the device table, GfxStatus is not called.
void TMain::showdevicestate(int row, bool show) {
    HistStatusGrids::Followed f;
    if (!QZFE || !m_statusgrids.devicestate(*QZFE, row, show, f)) return;
    if (GfxStatus && m_devices.has(f.address))
        GfxStatus->ShowDeviceState(show, f.zonestate, m_devices.entry(f.address), f.status, f.status2, f.live);
}

// ---- detail memo ----

void TMain::copytomemo(const QStringList& lines) {
    // Rewrites only the lines that differ, so unchanged text is not touched at each tick. No lines
    // at all leaves the memo as it is. An empty document already has one block, which takes the
    // first line; further lines are appended as new blocks.
    if (lines.isEmpty()) return;
    QTextDocument* doc = Memo1->document();
    const bool empty = doc->isEmpty();
    for (int i = 0; i < lines.size(); ++i) {
        const QTextBlock block = doc->findBlockByNumber(i);
        if (block.isValid() && !(empty && i == 0 && lines[i].isEmpty() && false)) {
            if (block.text() == lines[i]) continue;
            QTextCursor c(block);
            c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            c.insertText(lines[i]);
        } else {
            QTextCursor c(doc);
            c.movePosition(QTextCursor::End);
            c.insertBlock();
            c.insertText(lines[i]);
        }
    }
    // Cuts what a longer former listing left behind. If A, B, C is replaced by A, X, the second
    // block is rewritten, extra is 1, and the text from the end of X to the end of the document
    // goes, its line break included.
    const int extra = doc->blockCount() - int(lines.size());
    if (extra > 0) {
        QTextCursor c(doc->findBlockByNumber(int(lines.size()) - 1));
        c.movePosition(QTextCursor::EndOfBlock);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
}

void TMain::showtransportevents(int row) {
    if (CheckBox5->isChecked()) {
        showactualevents(0, true);
        return;
    }
    // Row and front end are checked because the ticks call this with whatever row is current,
    // possibly before a page has arrived.
    if (row < 1 || row >= AdvStringGrid1->rowCount() || row > 255 || !QZFE) return;
    transport& rec = m_rows[std::size_t(row)];
    if (rec.regtime < 1.0 || rec.lasttime < 1.0) return;
    // Times below 1.0 count as not set. Without a regtime or lasttime nothing is listed and the
    // memo keeps its text; a missing starttime is replaced by regtime in the kept row.
    if (rec.starttime < 1.0) rec.starttime = rec.regtime;
    QStringList lines;
    if (m_events.transportlisting(rec, CheckBox2->isChecked(), *QZFE, QZ3xBasic1, lines)) copytomemo(lines);
}

void TMain::showactualevents(std::uint8_t zone, bool recall) {
    // The first call picks a default zone, the lowest one whose row is visible. This happens once;
    // afterwards only a click on a zone changes it. If no row was visible the zone stays 0 and the
    // memo is cleared below.
    if (m_zonefirst) {
        m_zonefirst = false;
        m_zone = 0;
        for (int r = 1; r <= 254 && r < AdvStringGrid2->rowCount(); ++r)
            if (AdvStringGrid2->rowHeight(r) > 0) {
                m_zone = std::uint8_t(r);
                break;
            }
    }
    // recall repeats the remembered zone for the periodic refresh. A click brings a new zone,
    // which is stored even when the box is off and nothing is listed yet.
    if (recall) {
        zone = m_zone;
    } else {
        m_zone = zone;
        if (!CheckBox5->isChecked()) return;
    }
    if (zone == 0 || !QZFE) {
        Memo1->clear();
        return;
    }
    QStringList lines;
    if (!m_events.zonelisting(zone, *QZFE, lines)) {
        Memo1->clear();
        return;
    }
    copytomemo(lines);
}

// ---- exports and printing ----

void TMain::Export1Click() {
    if (!BGGrid) return;
    // The flag stays set after this handler returns and keeps searches out until the poller has
    // filled the sheet. The work itself is done in steps by ExportPollerTimer.
    m_busy = true;
    m_csvmode = false;
    for (int i = 0; i < 3; ++i) TQZMsg::setlinetext(i, 287 + i);
    TQZMsg::setline(3, QString());
    TQZMsg::setline(4, QString());
    if (QZMsg) QZMsg->showmsg(text(290), text(10));
    ExportPoller.start();
}

void TMain::CSVExport1Click() {
    if (!BGGrid) return;
    // Set before the file dialog opens, because the timers go on ticking while it is up.
    // Cancelling has to clear it again, or no search could start any more.
    m_busy = true;
    m_csvmode = true;
    const QString file = ui::saveFileName(this, QStringLiteral("csv (*.csv)"), QStringLiteral("csv"));
    if (file.isEmpty()) {
        m_busy = false;
        return;
    }
    for (int i = 0; i < 3; ++i) TQZMsg::setlinetext(i, 287 + i);
    TQZMsg::setline(3, QString());
    TQZMsg::setline(4, QString());
    if (QZMsg) QZMsg->showmsg(text(290), text(10));
    // This first call names the file; the poller's later calls pass an empty name to carry on with
    // it. A true result means the export is done, which may already be the case here.
    if (BGGrid->exportcsv(m_selectedtan, file))
        finishexport();
    else
        ExportPoller.start();
}

void TMain::finishexport() {
    m_busy = false;
    ExportPoller.stop();
    TQZMsg::hidemsg();
}

void TMain::ExportPollerTimer() {
    if (!BGGrid) return;
    // When the message window is no longer active the export is told to stop. The polling goes on,
    // so the branches below still see the end and clear the flags.
    if (!TQZMsg::isactive()) BGGrid->stop();
    if (m_csvmode) {
        if (BGGrid->exportcsv(0, QString())) finishexport();
        return;
    }
    // Filling the sheet and saving it are separate stages: each tick does a part of the filling,
    // and when that reports its end, m_busy falls and m_xlsready leaves the saving to the next
    // tick.
    if (m_busy) {
        if (BGGrid->fillxls(m_selectedtan)) {
            m_busy = false;
            m_xlsready = true;
        }
        return;
    }
    if (m_xlsready) {
        // Flag and poller are cleared before savexls, which gets this window as parent; were it to
        // run an event loop, no tick could enter the saving a second time.
        m_xlsready = false;
        ExportPoller.stop();
        TQZMsg::hidemsg();
        BGGrid->savexls(this);
    }
}

void TMain::Print1Click() { printwindow(this); }

}  // namespace kavlo::history
