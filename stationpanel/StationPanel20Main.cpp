/*
 * Builds and drives the main window: two grids of transports stacked in a splitter, each with a
 * scroll bar of its own, above a status bar with the clock. The constructor makes widgets, timers
 * and workers; the first activation restores the layout and starts the Startup timer, whose steps
 * open the data, resume the workers and finally start the Refresh timer. From then on each refresh
 * tick passes the scan and this window to m_refresh, which keeps the row cache and the scroll
 * positions. Button clicks take their record from that cache and go out as commands through QZFE.
 * shutdown() ends timers, workers, reader and store thread in a fixed order, from closeEvent or
 * the destructor.
 */
#include "stationpanel/StationPanel20Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "stationpanel/QZ20Language.h"
#include "stationpanel/QZ20QZFE.h"
#include "stationpanel/QZ20Setup.h"
#include "stationpanel/StationPanel20Alert.h"
#include "stationpanel/StationPanel20Pictures.h"

namespace kavlo::panel {

TMain* Main = nullptr;

namespace {

constexpr int kHeaderHeight = 60;
constexpr int kRowHeight = 50;
// Grid columns from this index on stay at width 0 in settexts and are skipped by fitcolumns,
// though loadlayout and savelayout still handle them.
constexpr int kShownColumns = 27;

// Header texts of columns 0 to 21 by language number; 0 for the fixed "Error".
constexpr int kHeaderTexts[22] = {110, 119, 114, 116, 132, 116, 115, 116, 133, 116, 134,
                                  135, 136, 137, 124, 122, 123, 0,   916, 171, 880, 170};

// The size is in pixels, not points, so the text keeps its proportion to the fixed pixel heights
// used here, such as the 46 of the captions.
QFont arialunicode(int pixels) {
    QFont f(QStringLiteral("Arial Unicode MS"));
    f.setPixelSize(pixels);
    return f;
}

}  // namespace

// Position and size include the window frame. The state is 1 for minimized, 2 for maximized and 0
// otherwise. A screen that is not in the list gives index -1, which becomes monitor 0, and the
// count is at least 1.
FormPlacement formplacement(const QWidget& form) {
    FormPlacement p;
    p.name = form.objectName();
    const QRect g = form.frameGeometry();
    p.top = g.top();
    p.left = g.left();
    p.width = g.width();
    p.height = g.height();
    p.state = form.isMinimized() ? 1 : form.isMaximized() ? 2 : 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    p.monitorCount = int(std::max<qsizetype>(screens.size(), 1));
    const int at = int(screens.indexOf(form.screen()));
    p.monitorNum = at < 0 ? 0 : at;
    return p;
}

TMain::TMain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QLatin1String(Caption));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFont(arialunicode(24));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(32);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setStyleSheet(QStringLiteral("QSplitter::handle { background: #008080; border: 2px outset #20A0A0; }"));
    layout->addWidget(Splitter1, 1);

    // Builds one half of the splitter: the caption on top, below it the grid with its scroll bar.
    // The pointers come in by reference, so the same code fills the members of both halves.
    const auto makepanel = [this](QWidget*& panel, QLabel*& caption, ui::Grid*& grid, QScrollBar*& bar,
                                  const QString& text) {
        panel = new QWidget(Splitter1);
        panel->setMinimumHeight(2);
        auto* v = new QVBoxLayout(panel);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        caption = new QLabel(text, panel);
        caption->setTextFormat(Qt::PlainText);
        caption->setFixedHeight(46);
        caption->setAlignment(Qt::AlignCenter);
        caption->setFont(arialunicode(39));
        v->addWidget(caption);
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        grid = new ui::Grid(panel);
        bar = new QScrollBar(Qt::Vertical, panel);
        bar->setFixedWidth(20);
        // The bar starts at -1 in the range -1 to 0. Its valueChanged signal is connected further
        // down, so these first values do not reach scrollchanged.
        bar->setRange(-1, 0);
        bar->setValue(-1);
        bar->setPageStep(0);
        h->addWidget(grid, 1);
        h->addWidget(bar);
        v->addLayout(h, 1);
        Splitter1->addWidget(panel);
    };
    makepanel(Panel4, Panel1, AdvStringGrid1, ScrollBar1, QStringLiteral("Send"));
    makepanel(Panel5, Panel2, AdvStringGrid2, ScrollBar2, QStringLiteral("Arrived"));
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel5->setObjectName(QStringLiteral("Panel5"));
    // With stretch 0 above and 1 below, a change of the window's height goes to the lower panel,
    // while the upper one keeps the height that loadlayout gives it.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    setupgrid(AdvStringGrid1);
    setupgrid(AdvStringGrid2);
    AdvStringGrid2->setRowSizing(true);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(31);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setMinimumWidth(200);  // a long date format widens it
    StatusPanel0->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusBar1->addPermanentWidget(StatusPanel0);
    layout->addWidget(StatusBar1);

    Timer1.setInterval(1000);
    Startup.setInterval(500);
    Refresh.setInterval(300);
    GridresizeTimer.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Startup, &QTimer::timeout, this, [this] { StartupTimer(); });
    connect(&Refresh, &QTimer::timeout, this, [this] { RefreshTimer(); });
    connect(&GridresizeTimer, &QTimer::timeout, this, [this] { GridresizeTimerTimer(); });
    // The clock runs at once. Startup waits for the first activation and Refresh for the last
    // start-up step, so no refresh touches the scan before it has its folder.
    Timer1.start();

    for (int i = 0; i < 8; ++i) ImageList1.push_back(pictures::statusimage(i));
    for (int i = 0; i < 11; ++i) ImageList2.push_back(pictures::typeimage(i));
    // The index is one less than the picture's number: Image[1], which paintrow puts on the button
    // of column 22, is picture 2.
    for (int i = 0; i < 6; ++i) Image[std::size_t(i)] = pictures::image(i + 1);

    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
    connect(ScrollBar2, &QScrollBar::valueChanged, this, [this] { ScrollBar2Change(); });
    connect(AdvStringGrid1, &ui::Grid::mouseEnter, this, [this] { AdvStringGrid1MouseEnter(); });
    connect(AdvStringGrid2, &ui::Grid::mouseEnter, this, [this] { AdvStringGrid2MouseEnter(); });
    connect(AdvStringGrid1, &ui::Grid::resized, this, [this] { AdvStringGrid1Resize(); });
    connect(AdvStringGrid2, &ui::Grid::resized, this, [this] { AdvStringGrid1Resize(); });
    connect(AdvStringGrid1, &ui::Grid::buttonClick, this, [this](int c, int r) { AdvStringGrid2ButtonClick(0, c, r); });
    connect(AdvStringGrid2, &ui::Grid::buttonClick, this, [this](int c, int r) { AdvStringGrid2ButtonClick(1, c, r); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers m) { FormKeyDown(key, m); });
    // Comes last because it needs the finished members: it hands this window to the workers as the
    // place for their messages.
    FormCreate();
}

// After a normal close this does nothing more. If the window is destroyed without one, it still
// joins the store thread, since destroying a joinable std::thread ends the program.
TMain::~TMain() {
    shutdown();
}

void TMain::setupgrid(ui::Grid* g) {
    g->setColCount(gridcolumns);
    g->setRowCount(2);
    g->setFixedRows(1);
    g->setFixedCols(0);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(21);
    g->setFont(f);
    QFont bold = f;
    bold.setBold(true);
    g->setFixedFont(bold);
    g->setDefaultColWidth(200);
    g->setDefaultRowHeight(kRowHeight);
    g->setRowHeight(0, kHeaderHeight);
    g->setColumnSizing(true);
    g->setShowSelection(false);
    g->setHoverRowColor(QColor(0xFF, 0xF0, 0xC0));
    g->setWordWrap(true);
    g->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The scroll bar beside the grid moves through the list; the grid never scrolls by itself.
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wheel events arrive at the viewport, not at the grid itself, so eventFilter has to sit there
    // and compares against the same object.
    g->viewport()->installEventFilter(this);
}

// Creates both workers but lets neither run: StartupTimer resumes them in steps 3 and 4, after
// each has been given its data folder.
void TMain::FormCreate() {
    QZBasic1.setdbdir(QString());
    if (FormIni && !QZBasic1.localdir().isEmpty())
        FormIni->setdefaultfile(QZBasic1.localdir() + QLatin1String("QZ20StationPanel.ini"));
    m_histcopy = Thread::create<QZHistCopy>(true);
    m_histcopy->setmessagetarget(this, [this](const QString& text) { ui::messageBox(this, text, QLatin1String(Caption)); });
    // The links are in place before the thread starts (start-up step 4).
    m_scan = std::make_unique<QZPanelScan>(QZBasic1.localdir(), [this] { return options(); });
    m_scan->setmessagetarget([this](const QString& text) { ui::messageBox(this, text, QLatin1String(Caption)); });
    setGeometry(0, 0, 1920, 1080);
    m_wheeltarget = 0;
}

// Returns a copy, so a caller holds one consistent set of values even if the dialog changes the
// options meanwhile. Without the link it is a set of defaults.
paneloptions TMain::options() const {
    return m_links.options ? m_links.options->getoptions() : paneloptions();
}

// The activation is queued, so it runs from the event loop after the show event is done. A
// WindowActivate event may come first; m_firstactivation lets just one of the two do the work.
void TMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Offscreen a shown window is never activated.
    QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

bool TMain::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(event);
}

// Runs its body once. The button size and the layout must be ready before start-up step 0, because
// settexts measures columns with m_buttonsize and looks at m_fitcolumns, which loadlayout sets.
// With rows of 50 pixels a button is 45 and its check box 38.
void TMain::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    Startup.start();
    m_buttonsize = AdvStringGrid1->defaultRowHeight() - 5;
    loadlayout();
    // m_pictures is one table with offsets: 0 and 1 are the check boxes, the 8 status images take
    // 10 to 17 and the 11 type images 20 to 30. paintrow adds the same offsets, so status image 3
    // is slot 13. More than 10 status images would run into the type images.
    for (std::size_t i = 0; i < ImageList1.size(); ++i) m_pictures[10 + i] = ImageList1[i];
    for (std::size_t i = 0; i < ImageList2.size(); ++i) m_pictures[20 + i] = ImageList2[i];
    m_pictures[0] = pictures::boxglyph(false, m_buttonsize - 7);
    m_pictures[1] = pictures::boxglyph(true, m_buttonsize - 7);
    ui::raiseWindow(this);
}

// Does one step per 500 ms tick, so the window can paint and react in between; with quick steps
// Refresh starts about 3 seconds after the first activation. m_busy turns away a tick that arrives
// while a step is still running, for example from the event loop of a message box.
void TMain::StartupTimer() {
    if (m_busy) return;
    m_busy = true;
    switch (m_step) {
        case 0: {
            QFont f = StatusBar1->font();
            f.setPointSize(18);
            StatusBar1->setFont(f);
            StatusPanel0->setFont(f);
            TLanguage::setdir(QZBasic1.getqzdir().homedir);
            // The order matters: the options are set up before the data folder is read from them,
            // and the language folder is set before settexts fetches its texts.
            if (m_links.options) m_links.options->initoptions();
            const QString data = options().directories.datadir;
            QZBasic1.setdbdir(data);
            // Nothing is opened without a data folder: it would land in the current folder.
            if (TQZ3xBasic::hasdatafolder(data) && !m_storeinit.joinable()) {
                // The cancel check is installed before the thread exists, so init can see m_ending
                // from its first moment. The path is copied into the thread's function and does
                // not depend on the local data string. The joinable test above matters too:
                // assigning to a running std::thread ends the program.
                QZFahrt1.setcancel([this] { return m_ending.load(); });
                m_storeinit = std::thread([this, path = data + QLatin1String("JobHist20.qzw")] { QZFahrt1.init(path); });
            }
            if (QZFE) QZFE->init(data, 0);
            settexts();
            m_refresh.clearrowcache();
            break;
        }
        case 2:
            if (Setup) Setup->loadsetup();
            break;
        case 3:
            // The folder of step 0 for the whole run: a folder changed in the options dialog
            // counts from the next start.
            m_histcopy->setdbdir(QZBasic1.getdbdir());
            m_histcopy->resume();
            break;
        case 4:
            m_scan->setdbdir(QZBasic1.getdbdir());
            m_scan->resume();
            if (options().com != 0 && m_links.startreader) m_links.startreader();
            break;
        case 5:
            Startup.stop();
            Refresh.start();
            break;
        // Step 1 lands here and just lets one tick pass.
        default:
            break;
    }
    if (m_step < 5) ++m_step;
    m_busy = false;
}

// The options are copied once per tick into m_tick, so paintrow and pollalarms work with the same
// values throughout. The waiting time is set anew after each tick, as m_refresh decides how soon
// the next one is due.
void TMain::RefreshTimer() {
    m_tick = options();
    m_refresh.tick(*m_scan, *this);
    Refresh.setInterval(m_refresh.interval());
    showscrollbars();
}

void TMain::showscrollbars() {
    for (int g = 0; g < 2; ++g) {
        const PanelRefresh::GridState& s = m_refresh.grid(g);
        QScrollBar* bar = scrollbar(g);
        // Without the blocker, setting range and value would fire valueChanged and come back
        // through scrollchanged as if the user had moved the bar.
        const QSignalBlocker block(bar);
        bar->setRange(s.minimum, s.maximum);
        bar->setValue(s.position);
    }
}

// Fills one grid row from a record. A row can show a different record after scrolling, so texts,
// colours, images and buttons are all set again, between beginUpdate and endUpdate.
void TMain::paintrow(const transport& rec, int row, int g) {
    RowContext ctx;
    ctx.ExtConfirm = m_tick.extconfirm;
    ctx.now = clock::now();
    ctx.destname = [](std::uint32_t n) {
        // Without Setup the number itself is shown in hexadecimal: 255 becomes "#FF".
        return Setup ? Setup->getdestname(n) : QStringLiteral("#") + QString::number(n, 16).toUpper();
    };
    ctx.readstatus = [](qzstatus& s) { return QZFE ? QZFE->readstatus(s) : 3; };
    const RowCells c = PanelRows::makerow(rec, ctx);
    ui::Grid* gr = grid(g);
    gr->beginUpdate();
    for (int col = 0; col < RowCells::columns; ++col) gr->setCell(col, row, c.text[std::size_t(col)]);
    gr->setRowColors(row, c.top, c.bottom);
    if (c.errorcell) gr->setCellColors(17, row, QColor(0xFF, 0xC0, 0x00), QColor(0xFF, 0xFF, 0x00));
    for (int col = 18; col < gridcolumns; ++col) gr->setCellColor(col, row, Qt::white);
    if (c.statusorange) gr->setCellColors(18, row, QColor(0xFF, 0xC0, 0x00), QColor(0xFF, 0xFF, 0x00));
    gr->setCellImage(18, row, m_pictures[std::size_t(10 + c.statusimage)]);
    gr->setCellImage(20, row, m_pictures[std::size_t(20 + c.typeimage)]);
    const QSize b(m_buttonsize, m_buttonsize);
    // Button and image are removed first even when a new one follows, so nothing from the record
    // shown before is left and repeated painting does not pile up buttons. With on false the cell
    // stays bare.
    const auto button = [&](int col, bool on, const QString& caption, const QPixmap* glyph) {
        gr->removeButton(col, row);
        gr->removeCellImage(col, row);
        if (!on) return;
        gr->addButton(col, row, caption, b);
        if (glyph) gr->setCellImage(col, row, *glyph);
    };
    button(22, c.button22, QString(), &Image[1]);
    button(23, c.button23, QStringLiteral("X"), nullptr);
    button(24, c.button24, QString(), &m_pictures[c.ticked ? 1 : 0]);
    gr->endUpdate();
}

void TMain::clearrow(int row, int g) {
    ui::Grid* gr = grid(g);
    for (int col = 22; col <= 24; ++col) gr->removeButton(col, row);
    gr->clearRows(row, 1);
}

void TMain::resetrowheight(int row, int g) {
    grid(g)->setRowHeight(row, grid(g)->defaultRowHeight());
}

// Lets m_alarms decide between showing and hiding; the status comes through QZBasic1 here, not
// through QZFE as in paintrow. Without an alert window both callbacks do nothing.
void TMain::pollalarms() {
    m_alarms.poll(
        m_tick, [this](qzstatus& s) { return QZBasic1.readstatus(s); },
        [](const QString& device, const QString& text, std::uint32_t colour) {
            if (Alert) Alert->showalert(device, text, colour);
        },
        [] {
            if (Alert) Alert->hide();
        });
}

// Serves both grids, with g as 0 for the upper and 1 for the lower. A row without a cached record
// and a column for which rowcommand builds nothing end here without sending. rec points into the
// row cache, so the flag set below stays with the cached record, not just with a copy.
void TMain::AdvStringGrid2ButtonClick(int g, int col, int row) {
    transport* rec = m_refresh.rowcache(g, row);
    if (!rec) return;
    canmsg20 cmd;
    if (!PanelRows::rowcommand(*rec, col, cmd)) return;
    // A second click before the next repaint sends nothing.
    if (col == 24) rec->flags |= fahrtflag::ManConfirm;
    if (QZFE) QZFE->writesendcan(cmd, true);
}

void TMain::Timer1Timer() {
    StatusPanel0->setText(datetimetostr(clock::now()));
    // Moves the current cell back to the corner every second, so a clicked cell does not stay
    // current.
    AdvStringGrid1->setCurrentCell(0, 0);
    AdvStringGrid2->setCurrentCell(0, 0);
}

// With no link to ask the user, the answer is yes only while no password is set.
bool TMain::passwordok() {
    return m_links.passwordok ? m_links.passwordok() : options().password.isEmpty();
}

void TMain::FormKeyDown(int& key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    } else if (key == Qt::Key_F11 && (modifiers & Qt::ShiftModifier)) {
        key = 0;
        if (!passwordok()) return;
        if (ui::messageBox(this, QStringLiteral("Set 'man. Confirm' for all Jobs?"), QLatin1String(Caption),
                           ui::Buttons::YesNo, ui::Icon::Warning) != ui::IDYES)
            return;
        const bool incomplete =
            ui::messageBox(this, QStringLiteral("Set 'man. Confirm' for incomplete Transports only?"),
                           QLatin1String(Caption), ui::Buttons::YesNo, ui::Icon::Warning) == ui::IDYES;
        // The second question is not a way out: No still sends the request, with 0x20 for all jobs
        // instead of 0x24. Only No to the first question leaves everything as it is.
        m_scan->requestconfirm(incomplete ? 0x24 : 0x20);
    } else if (key == Qt::Key_F12) {
        key = 0;
        // The dialog asks for the password itself when one is set.
        const QString before = options().directories.datadir;
        if (m_links.showoptions) m_links.showoptions();
        // Station name, texts and shown columns may have changed in the dialog, so captions and
        // headers are built again, whether or not the user changed anything.
        settexts();
        if (options().directories.datadir != before)
            ui::messageBox(this, QStringLiteral("Please restart This Application!"), QLatin1String(Caption));
    }
}

void TMain::closeEvent(QCloseEvent* event) {
    // The layout is saved before the shutdown, and not again when a close event comes after it.
    if (!m_down) FormCloseQuery();
    shutdown();
    event->accept();
    // The program ends with its main form, whatever else shows: the alert window and the bottle
    // form are windows of their own and would keep it running, or running without a window.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// The result is true in every case and closeEvent does not look at it, so closing is never refused
// here.
bool TMain::FormCloseQuery() {
    savelayout();
    return true;
}

// m_down makes a second call return at once, as closeEvent and the destructor both come here. The
// timers stop first, so no start-up step or refresh tick can use a worker that is being stopped.
void TMain::shutdown() {
    if (m_down) return;
    m_down = true;
    Timer1.stop();
    Startup.stop();
    Refresh.stop();
    // The workers end before anything they use goes: the scan thread also leaves a confirm box
    // it waits for, and the reader's receive thread is joined by closing its port.
    if (m_scan) m_scan->stop();
    if (m_histcopy) m_histcopy->stop();
    if (m_links.stopreader) m_links.stopreader();
    // Set before the join, because init learns through its cancel check that it should give up;
    // the other way round the join could wait for the whole opening of the store.
    m_ending = true;
    if (m_storeinit.joinable()) m_storeinit.join();
}

// Moves the list chosen by m_wheeltarget, 0 being the upper one. m_refresh works out the position
// and the bar only displays it, with signals blocked so that the move is not reported back through
// scrollchanged.
void TMain::FormMouseWheel(int delta) {
    const int pos = m_refresh.wheel(m_wheeltarget, delta);
    QScrollBar* bar = scrollbar(m_wheeltarget);
    {
        const QSignalBlocker block(bar);
        bar->setValue(pos);
    }
    bar->setFocus();
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel &&
        (watched == AdvStringGrid1->viewport() || watched == AdvStringGrid2->viewport())) {
        // angleDelta counts eighths of a degree, so a usual wheel notch is 120 or -120. Returning
        // true keeps the grid from handling the event as well.
        FormMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Reached when the user moves a bar; showscrollbars and FormMouseWheel block the signal when they
// set one.
void TMain::scrollchanged(int g) {
    m_refresh.scrollchanged(g, scrollbar(g)->value());
}

void TMain::ScrollBar1Change() {
    scrollchanged(0);
}

void TMain::ScrollBar2Change() {
    scrollchanged(1);
}

// Both grids are handled whichever one reports, since moving the splitter changes both. fitrows
// comes first so that maximum is read after m_refresh knows the new row count; each list then goes
// to that maximum position.
void TMain::AdvStringGrid1Resize() {
    for (int g = 0; g < 2; ++g) {
        fitrows(g);
        m_refresh.scrollchanged(g, m_refresh.grid(g).maximum);
    }
    showscrollbars();
}

// Accepts every height but raises it to 2 at least, the minimum height of the panel; loadlayout
// uses it for the saved height.
void TMain::Panel4CanResize(int& newheight, bool& resize) {
    resize = true;
    newheight = std::max(newheight, 2);
}

void TMain::Panel5CanResize(int& newheight, bool& resize) {
    resize = true;
    newheight = std::max(newheight, 2);
}

Qt::Alignment TMain::AdvStringGrid1GetAlignment(int, int) const {
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Makes the grid just as many rows as its height calls for, the header included. The row count is
// touched only when it differs, and m_refresh is told last, when the grid already has those rows.
void TMain::fitrows(int g) {
    ui::Grid* gr = grid(g);
    const int rows = PanelRefresh::fitrows(gr->clientHeight(), gr->rowHeight(0), gr->defaultRowHeight());
    if (gr->rowCount() != rows) gr->setRowCount(rows);
    gr->setRowHeight(0, kHeaderHeight);
    gr->scrollToRow(rows - 1);
    m_refresh.setrows(g, rows);
}

void TMain::settexts() {
    const paneloptions o = options();
    ui::setPlainText(Panel1, TLanguage::gettext(911) + QStringLiteral("   ") + o.statname);
    ui::setPlainText(Panel2, TLanguage::gettext(910) + QStringLiteral("   ") + o.statname);
    const int pictures[5] = {0, 2, 3, 4, 5};  // Image1, Image3 to Image6
    for (int g = 0; g < 2; ++g) {
        ui::Grid* gr = grid(g);
        for (int c = 0; c < 22; ++c)
            gr->setCell(c, 0, kHeaderTexts[c] ? TLanguage::gettext(std::uint16_t(kHeaderTexts[c])) : QStringLiteral("Error"));
        for (int c = 22; c < 27; ++c) {
            gr->setCellAlignment(c, 0, Qt::AlignCenter);
            gr->setCellImage(c, 0, Image[std::size_t(pictures[c - 22])]);
        }
        for (int j = 0; j < gridcolumns; ++j) {
            // A hidden column gets width 0, which fitcolumns later reads as hidden. One that is
            // shown again still has that 0, is below 10 and so starts at 100; other widths stay as
            // they are.
            if (j >= kShownColumns || !o.showcolumn(g, j))
                gr->setColWidth(j, 0);
            else if (gr->colWidth(j) < 10)
                gr->setColWidth(j, 100);
        }
        // Last in the loop because the fit measures the header texts and needs to know which
        // columns are hidden. The flag stays set, so without a saved layout the columns are
        // stretched again after the options dialog too.
        if (m_fitcolumns[std::size_t(g)]) fitcolumns(g);
    }
}

namespace {

struct ColumnNeed {
    int content = 0;  // the usual values on their two lines: less cuts them
    int header = 0;   // the widest word of the header (headers wrap)
    int line = 0;     // the usual value on one line
    bool fixed = false;  // buttons and pictures keep their size
    bool soft = false;   // names and codes may wrap once more when the screen is too narrow
};

// What a shown column needs, in the grid's fonts.
ColumnNeed columnneed(const ui::Grid& g, int col, const QString& header, int buttonsize) {
    const QFontMetrics text(g.font());
    QFont bold = g.font();
    bold.setBold(true);
    const QFontMetrics head(bold);
    // Width of the longest part after splitting at the given character: a line break for values,
    // which gives the wider of the two lines, or a space for headers, which gives the longest
    // word.
    const auto widest = [](const QFontMetrics& fm, const QString& s, QChar at) {
        int w = 0;
        for (const QString& part : s.split(at, Qt::SkipEmptyParts)) w = std::max(w, fm.horizontalAdvance(part));
        return w;
    };
    // The rows' own formats, on a late time of a day with two-digit numbers.
    constexpr TDateTime day = 46384.0;  // 28 December 2026
    const QString date = datetimetostr(day);
    // 0.9993 of a day is about 86339.5 seconds, close to 23:59, so hours and minutes both have two
    // digits.
    const QString time = timetostr(day + 0.9993);
    QString value;
    // Columns 18, 20 and 22 to 24 have no sample text; their widths come from the icon or button
    // size further down.
    switch (col) {
        case 0: value = QStringLiteral("8888888"); break;
        // Hexadecimal numbers: the digits are the widest of them.
        case 1: case 10: case 11: value = QStringLiteral("88888888"); break;
        case 2: case 4: case 6: case 8: value = QStringLiteral(" 888888"); break;
        case 3: case 5: case 7: case 9: value = QStringLiteral("#888888"); break;
        case 12: case 13: value = QStringLiteral(" 8888"); break;
        case 14: value = date + QLatin1Char('\n') + time; break;
        case 15: case 16: value = QStringLiteral("(+1)\n") + time; break;
        case 17: value = QStringLiteral("Err-255"); break;
        case 19: case 21: value = QStringLiteral("255"); break;
        case 25: value = QStringLiteral("8d\n88h:88min"); break;
        case 26: value = QStringLiteral("88:88"); break;
        default: break;
    }
    constexpr int pad = 6;  // the cell margins and a little air
    ColumnNeed n;
    n.content = widest(text, value, QLatin1Char('\n')) + pad;
    n.line = text.horizontalAdvance(QString(value).replace(QLatin1Char('\n'), QLatin1Char(' '))) + pad;
    n.header = widest(head, header, QLatin1Char(' ')) + pad;
    n.soft = (col >= 2 && col <= 13) || col == 17 || col == 19 || col == 21 || col == 25;
    // These columns can hold a name instead of a number. The number sets the least width, and the
    // name raises only the one-line width, so they get the extra room when there is some.
    if (col == 3 || col == 5 || col == 7 || col == 9) n.line = text.horizontalAdvance(QStringLiteral("Station name")) + pad;
    if (col == 18 || col == 20) n.content = n.line = 50 + pad;  // the icons
    if (col >= 22) {
        n.content = n.line = buttonsize + pad;  // buttons, header pictures, the two timers' room
        // Measured as one text, so the line break in the sample of column 25 does not make the
        // column narrower.
        if (col >= 25) n.content = n.line = std::max(n.content, text.horizontalAdvance(value) + pad);
        n.fixed = col <= 24;
    }
    return n;
}

// Widths that add up to `width`: first what the values need, then the header words, then the
// values on one line; what is left goes to all but the fixed columns in proportion. When the
// values alone are too wide, the header words give way first.
std::vector<int> stretchwidths(const std::vector<ColumnNeed>& need, int width) {
    const std::size_t n = need.size();
    std::vector<int> w(n);
    std::vector<int> base(n);
    int sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        base[i] = std::max(need[i].content, need[i].header);
        sum += base[i];
    }
    // Shares out amount in proportion to each column's room, never more than that room, and
    // returns what was given. With rooms of 30 and 10, an amount of 20 gives 15 and 5, while 100
    // gives 30 and 10 and returns 40. Division rounds down, so it never gives too much; 64 bits
    // keep the product from overflowing.
    const auto spread = [&](int amount, const std::function<int(std::size_t)>& room) {
        std::int64_t total = 0;
        for (std::size_t i = 0; i < n; ++i) total += std::max(0, room(i));
        if (total <= 0 || amount <= 0) return 0;
        int given = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int add = int(std::min<std::int64_t>(std::max(0, room(i)), std::int64_t(amount) * std::max(0, room(i)) / total));
            w[i] += add;
            given += add;
        }
        return given;
    };
    if (sum <= width) {
        w = base;
        int left = width - sum;
        left -= spread(left, [&](std::size_t i) { return need[i].line - w[i]; });
        // The room is the column's own width here, so a column can at most double. What then
        // remains falls to the last loop.
        spread(left, [&](std::size_t i) { return need[i].fixed ? 0 : w[i]; });
    } else {
        int contentsum = 0;
        for (std::size_t i = 0; i < n; ++i) contentsum += need[i].content;
        for (std::size_t i = 0; i < n; ++i) w[i] = need[i].content;
        if (contentsum <= width) {
            // For example, with values needing 700, values and headers 1100 and a width of 900,
            // there are 200 pixels for 400 of missing header room, so each column gets about half
            // of what its header lacks.
            int left = width - contentsum;
            spread(left, [&](std::size_t i) { return base[i] - w[i]; });
        } else {
            // Still too wide: names and codes go down to half (two lines), then all value columns
            // shrink alike. The TAN, the times and the buttons stay whole as long as they can.
            int soft = 0;
            for (std::size_t i = 0; i < n; ++i) if (need[i].soft) soft += w[i];
            const int deficit = contentsum - width;
            // True when the soft columns can cover the shortage by giving up no more than half of
            // their width. The division rounds up so the sum does not stay above the width: widths
            // 60 and 40 with 33 too many lose 20 and 14, and the one pixel too much comes back in
            // the last loop.
            if (deficit * 2 <= soft) {
                for (std::size_t i = 0; i < n; ++i)
                    if (need[i].soft) w[i] -= (w[i] * deficit + soft - 1) / soft;
            } else {
                for (std::size_t i = 0; i < n; ++i) if (need[i].soft) w[i] /= 2;
                int fixed = 0;
                int rest = 0;
                for (std::size_t i = 0; i < n; ++i) (need[i].fixed ? fixed : rest) += w[i];
                // Fixed columns are taken out before scaling: with a width of 500 and 150 of it
                // fixed, 700 of other columns are scaled by 0.5. The lower bound of 1 avoids
                // dividing by zero. Each column keeps at least 10 pixels, so on a very narrow grid
                // the sum can stay above the width.
                const double scale = double(std::max(width - fixed, 0)) / std::max(rest, 1);
                for (std::size_t i = 0; i < n; ++i) if (!need[i].fixed) w[i] = std::max(10, int(w[i] * scale));
            }
        }
    }
    // The rounding goes to the last column that stretches.
    int total = 0;
    for (const int x : w) total += x;
    // Runs from the last column to the first and skips fixed ones. With a total of 1003 for 1000,
    // a last column of 40 becomes 37. One of 11 can give only 1 before it reaches 10, and the next
    // column to the left takes the other 2.
    for (std::size_t i = n; i-- > 0 && total != width;) {
        if (need[i].fixed) continue;
        const int now = std::max(10, w[i] + width - total);
        total += now - w[i];
        w[i] = now;
    }
    return w;
}

}  // namespace

void TMain::fitcolumns(int g) {
    ui::Grid* gr = grid(g);
    const int width = gr->viewport()->width();
    // A grid without a width yet is left alone; stretching to 0 would shrink its columns to their
    // minimum.
    if (width <= 0) return;
    std::vector<int> shown;
    std::vector<ColumnNeed> need;
    for (int c = 0; c < kShownColumns; ++c) {
        if (gr->colWidth(c) == 0) continue;  // hidden
        shown.push_back(c);
        need.push_back(columnneed(*gr, c, c < 22 ? gr->cell(c, 0) : QString(), m_buttonsize));
    }
    const std::vector<int> w = stretchwidths(need, width);
    // The widths are numbered by shown column, not by grid column: with column 2 hidden, w[2]
    // belongs to column 3, and shown translates back.
    for (std::size_t i = 0; i < shown.size(); ++i) gr->setColWidth(shown[i], w[i]);
}

void TMain::loadlayout() {
    if (!FormIni) return;
    FormIni->loadfile(FormIni->getdefaultfile());
    int h = FormIni->readinteger(QStringLiteral("Panel4"), QStringLiteral("Height"), height() / 2);
    // Leaves at least 40 pixels of the window for the rest, even when the height was saved on a
    // larger screen; Panel4CanResize then sets the lower limit.
    h = std::min(h, height() - 40);
    bool resize = true;
    Panel4CanResize(h, resize);
    const int total = std::max(Splitter1->height(), height() - StatusBar1->height());
    // With a window height of 1080 the status bar's 31 leave 1049. Half the window, 540, goes to
    // the upper panel when nothing is saved, 32 to the handle and 477 to the lower panel.
    Splitter1->setSizes({h, std::max(total - h - Splitter1->handleWidth(), 2)});
    for (int g = 0; g < 2; ++g) {
        const QString section = g == 0 ? QStringLiteral("Grid1") : QStringLiteral("Grid2");
        for (int i = 0; i < gridcolumns; ++i)
            grid(g)->setColWidth(i, FormIni->readinteger(section, QStringLiteral("ColWidth") + QString::number(i), 90));
        // Without a saved layout the columns are stretched to the grid's width once the header
        // texts and the shown columns are known (settexts).
        QString saved;
        // One key is enough to tell, because savelayout writes the widths of all columns together.
        m_fitcolumns[std::size_t(g)] = !FormIni->readvalue(section, QStringLiteral("ColWidth0"), saved);
    }
    fitrows(0);
    fitrows(1);
}

// Writes the keys that loadlayout reads, so sections and key names have to match there. Without
// FormIni or a default file nothing is saved.
void TMain::savelayout() {
    if (!FormIni || FormIni->getdefaultfile().isEmpty()) return;
    FormIni->saveformpos(formplacement(*this));
    FormIni->loadfile(FormIni->getdefaultfile());
    FormIni->writeinteger(QStringLiteral("Panel4"), QStringLiteral("Height"), Panel4->height());
    for (int i = 0; i < gridcolumns; ++i) {
        const QString key = QStringLiteral("ColWidth") + QString::number(i);
        FormIni->writeinteger(QStringLiteral("Grid1"), key, std::max(AdvStringGrid1->colWidth(i), 10));
        FormIni->writeinteger(QStringLiteral("Grid2"), key, AdvStringGrid2->colWidth(i));
    }
    FormIni->updatefile();
}

}  // namespace kavlo::panel
