/*
 * Fills a grid of controller links from a one-second timer and decides after each refresh whether
 * the window opens or closes. In server role the rows come from the settings form's link queries,
 * and the same rows are written as text lines for viewers. In viewer role that text is read back
 * and split into rows again, so the line built in serverrefresh and the parsing in showline must
 * change together. Both roles keep their current lines in screenlines. The settings form and this
 * monitor hold plain pointers to each other, and whichever goes first has to tell the other.
 */
#include "controlcentre/QZ30LinvarFrontEnd.h"

#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "controlcentre/QZ30Linvar.h"
#include "controlcentre/QZ30StoreFaults.h"
#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30Language.h"

namespace kavlo {

// Set outside this class; the destructor clears it when it still points to the monitor going away.
TLinvarFrontEnd* LinvarFrontEnd = nullptr;

namespace {

constexpr int kRefreshMs = 1000;
// Spent sleeping in the timer handler, so it also holds up the window's own thread for that time.
constexpr int kFailedReadPauseMs = 100;
constexpr int kTextColumns = 3;  // columns 1 to 3 after the row number
constexpr int kNotStoredText = 1012;

QString text(int n) {
    return TLanguage::gettext(static_cast<std::uint16_t>(n));
}

}  // namespace

// Refreshes begin here, before the window is first shown. Headings and the stored position wait
// for the first show, in FormActivate.
TLinvarFrontEnd::TLinvarFrontEnd(TLinvar* linvar, QWidget* parent) : QWidget(parent), m_linvar(linvar) {
    setObjectName(QStringLiteral("LinvarFrontEnd"));
    setWindowTitle(QLatin1String(Caption));
    ui::setStayOnTop(this, true);
    resize(640, 480);

    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setColCount(4);
    AdvStringGrid1->setRowCount(RowCount);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(1);
    AdvStringGrid1->setEditable(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(AdvStringGrid1);
    StoreLabel = new QLabel(this);
    StoreLabel->setObjectName(QStringLiteral("StoreLabel"));
    StoreLabel->setTextFormat(Qt::PlainText);
    StoreLabel->setWordWrap(true);
    StoreLabel->setContentsMargins(6, 4, 6, 4);
    StoreLabel->setStyleSheet(QStringLiteral("QLabel { background: rgb(208, 0, 0); color: white; font-weight: bold; }"));
    StoreLabel->hide();
    layout->addWidget(StoreLabel);

    // Key preview: Esc, F12 and Ctrl+Alt+B reach the form whatever has the focus.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers shift) { FormKeyDown(key, shift); });

    // Sets mode and attention before the timer can ask for them.
    FormCreate();
    Refresh.setInterval(kRefreshMs);
    Refresh.setSingleShot(false);
    connect(&Refresh, &QTimer::timeout, this, [this] { RefreshTimer(); });
    Refresh.start();
}

// The settings form is told first, so that it does not go on forwarding calls to a deleted
// monitor.
TLinvarFrontEnd::~TLinvarFrontEnd() {
    Refresh.stop();
    if (m_linvar) m_linvar->forgetfrontend(this);
    if (LinvarFrontEnd == this) LinvarFrontEnd = nullptr;
}

// An empty result means there is no usable folder: serverrefresh then writes nothing and
// viewerrefresh reports a failed read. The name is appended as it is, so the folder must end with
// its separator.
QString TLinvarFrontEnd::screenfile() const {
    const QString dir = QZ3xBasic1.getdbdir();
    // Never a bare name: "none" or nothing would put the file into the current folder.
    if (!TQZ3xBasic::hasdatafolder(dir)) return {};
    return dir + QLatin1String(ScreenFileName);
}

// Picks the branch RefreshTimer takes from its next tick on, and the folder in which screenfile()
// looks.
void TLinvarFrontEnd::setmonitormode(const QString& datafolder, bool viewer) {
    QZ3xBasic1.setdbdir(datafolder);
    viewermode = viewer;
    setWindowTitle(windowTitle() + QStringLiteral("  *"));
}

// Mode 0 leaves the window as it is, 1 opens it on attention and closes it without, 2 keeps it
// open. RefreshTimer applies the mode at its next tick.
void TLinvarFrontEnd::setshowmode(int mode) {
    showmode = mode;
    // A minimized window still counts as visible, so RefreshTimer would not call show() for it;
    // dropping the state here brings it back.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
}

void TLinvarFrontEnd::saveposition() {
    QZ3xBasic1.saveform(this);
}

// The comparison keeps the link when a different settings form goes away.
void TLinvarFrontEnd::forgetlinvar(const TLinvar* linvar) {
    if (m_linvar == linvar) m_linvar = nullptr;
}

// ---- looks ----

QColor TLinvarFrontEnd::rowcolor(int state) {
    switch (state) {
        case -1:
            return QColor(255, 255, 255);
        case 0:
            return QColor(208, 0, 0);
        case 1:
            return QColor(0, 176, 0);
        default:
            return QColor(255, 255, 0);
    }
}

// End colour of the same gradient; the yellow of an unknown state fades to white.
QColor TLinvarFrontEnd::rowcolorto(int state) {
    switch (state) {
        case -1:
            return QColor(255, 255, 255);
        case 0:
            return QColor(255, 0, 0);
        case 1:
            return QColor(0, 255, 0);
        default:
            return QColor(255, 255, 255);
    }
}

void TLinvarFrontEnd::colourrow(int row, int state) {
    for (int c = 1; c <= kTextColumns; ++c) AdvStringGrid1->setCellColors(c, row, rowcolor(state), rowcolorto(state));
}

void TLinvarFrontEnd::settexts() {
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    g->setCell(0, 0, text(64));
    g->setCell(1, 0, text(1000) + QLatin1Char(':'));
    g->setCell(2, 0, text(39));
    g->setCell(3, 0, text(40) + QLatin1Char(':'));
    g->setCell(0, LocalRow, QStringLiteral("local"));
    for (int n = 1; n < LocalRow; ++n) g->setCell(0, n, QString::number(n));
    g->setColWidth(0, 100);
    g->setColWidth(1, 150);
    g->setColWidth(2, 250);
    g->setStretchColumn(3);
    g->endUpdate();
}

// ---- handlers ----

void TLinvarFrontEnd::FormCreate() {
    attention = false;
    viewermode = false;
    showmode = 1;
    screenlines.clear();
}

// Runs on each show, but its work is done once: a window reopened by the timer is not moved back
// to the stored position.
void TLinvarFrontEnd::FormActivate() {
    if (!m_firstactivate) return;
    m_firstactivate = false;
    QZ3xBasic1.restoreform(this);
    settexts();
}

// Closing falls back to automatic mode, also from mode 2. If attention still holds, the next tick
// opens the window again.
void TLinvarFrontEnd::FormCloseQuery(bool& CanClose) {
    QZ3xBasic1.saveform(this);
    showmode = 1;
    CanClose = true;
}

void TLinvarFrontEnd::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
    const Qt::KeyboardModifiers ctrlalt = Qt::ControlModifier | Qt::AltModifier;
    if (Key == Qt::Key_Escape) {
        Key = 0;
        close();
    } else if (Key == Qt::Key_F12) {
        Key = 0;
        if (m_linvar) {
            // Asked for over this window, which stays on top: it must not open beneath it.
            if (ui::staysOnTop(this)) ui::setStayOnTop(m_linvar, true);
            m_linvar->show();
            ui::raiseWindow(m_linvar);
            m_linvar->activateWindow();
        }
    } else if (Key == Qt::Key_B && (Shift & ctrlalt) == ctrlalt) {
        Key = 0;
        if (m_linvar) m_linvar->toggletesttraffic();
    }
}

// Attention is worked out anew on each tick and is set in server role only. A viewer in mode 1 is
// therefore not opened by this timer, and is closed if visible.
void TLinvarFrontEnd::RefreshTimer() {
    attention = false;
    if (!viewermode) {
        serverrefresh();
        if (showstorefaults()) attention = true;
    } else if (!viewerrefresh()) {
        // Missing, locked or being replaced: the rows stay as they were.
        QThread::msleep(kFailedReadPauseMs);
        // Also skips the show mode, so a failed read neither opens nor closes the window.
        return;
    }

    if (showmode == 0) return;
    if (showmode == 2 || (showmode == 1 && attention)) {
        if (!isVisible()) show();
    } else if (showmode == 1 && isVisible()) {
        // Goes through closeEvent, which stores the position and leaves mode 1 in force.
        close();
    }
}

// Queries all 255 links, updates their rows and collects one text line for each configured link.
void TLinvarFrontEnd::serverrefresh() {
    ui::Grid* g = AdvStringGrid1;
    screenlines.clear();
    g->beginUpdate();
    for (int cc = 1; cc <= LocalRow; ++cc) {
        QString link;
        // Without a settings form every link counts as not configured. The code after the -1
        // branch relies on this when it uses m_linvar unchecked.
        const int state = m_linvar ? m_linvar->getlinkstate(link, cc) : -1;
        g->setCell(1, cc, link);
        if (state == -1) {
            g->setCell(1, cc, text(1011));
            g->setCell(2, cc, QString());
            // Height 0 hides the row; the row numbers stay fixed, so a link's number is always its
            // row.
            g->setRowHeight(cc, 0);
            colourrow(cc, state);
            continue;
        }
        if (state == 0) {
            // The rate column keeps the last rate shown while the link was up.
            g->setCell(2, cc, text(1010) + QLatin1Char(' ') + m_linvar->takelinktext(cc));
            attention = true;
        } else {
            // The engine counts messages since the previous rate query and then starts again from
            // zero: 50 messages in 1000 ms give 50. A second caller would take part of the count
            // away from this column.
            g->setCell(3, cc, QString::number(m_linvar->getrate(cc)));
            g->setCell(2, cc, m_linvar->takelinktext(cc));
        }
        colourrow(cc, state);
        g->setRowHeight(cc, ShownRowHeight);
        // Read back from the grid, so a link that is down carries its kept rate too. The form is
        // number;link;text;rate;state; and the closing semicolon is needed, because showline drops
        // whatever follows the last one.
        screenlines << QString::number(cc) + QLatin1Char(';') + g->cell(1, cc) + QLatin1Char(';') + g->cell(2, cc) +
                           QLatin1Char(';') + g->cell(3, cc) + QLatin1Char(';') + QString::number(state) +
                           QLatin1Char(';');
    }
    g->endUpdate();

    const QString path = screenfile();
    // With no configured link the file is left untouched, and a viewer comes to treat it as one
    // that stopped changing.
    if (screenlines.isEmpty() || path.isEmpty()) return;
    QByteArray bytes;
    for (const QString& line : std::as_const(screenlines)) bytes += codepage::fromUnicode(line) + "\r\n";
    // A failed write is tried again with the next refresh (logged when it starts and ends failing);
    // the rows show what the engine said. Rewritten every second by rename, so unsynced: a reader
    // sees the old or the new file.
    m_screenwrites.note(QZ3xBasic1, path, files::writeFileAtomic(path, bytes, -1, false));
}

bool TLinvarFrontEnd::showstorefaults() {
    const QStringList faults = StoreFaults::instance().failing();
    QStringList lines;
    for (const QString& f : faults) lines << text(kNotStoredText) + QLatin1Char(' ') + f;
    const QString shown = lines.join(QLatin1Char('\n'));
    // This runs each second, so the label is touched only when the list of faults differs.
    if (StoreLabel->text() != shown) StoreLabel->setText(shown);
    StoreLabel->setVisible(!faults.isEmpty());
    return !faults.isEmpty();
}

// Empties, whitens and hides the rows; showline gives a row its height back when a line names it.
void TLinvarFrontEnd::forgetrows() {
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    for (int row = 1; row <= LocalRow; ++row) {
        for (int c = 1; c <= kTextColumns; ++c) g->setCell(c, row, QString());
        colourrow(row, -1);
        g->setRowHeight(row, 0);
    }
    g->endUpdate();
}

bool TLinvarFrontEnd::viewerrefresh() {
    const QString path = screenfile();
    if (firstviewerrefresh) {
        // The server's file is the server's: the viewer forgets what it holds now instead of
        // emptying it, and shows it again once the server has written it anew.
        firstviewerrefresh = false;
        screenlines.clear();
        forgetrows();
        m_stale = true;
        // Takes the file's present state as the baseline for the comparisons that follow.
        m_watch.look(path);
    }
    if (path.isEmpty()) return false;
    const bool changed = m_watch.look(path);
    if (m_stale) {
        // Waiting for the first new write is no failure: returning true avoids the pause and lets
        // the show mode apply.
        if (!changed) return true;
        // Dropped before the read, so if the read fails the next refresh tries again without
        // needing another change.
        m_stale = false;
    }
    // The server rewrites its file every second; one that stopped left its last lines, and its
    // links to the controllers went with it.
    const bool live = m_watch.changedwithin(TLinkStates::StaleMs);

    const std::optional<QByteArray> bytes = files::readRegularFile(path);
    if (!bytes) return false;
    QString all = codepage::toUnicode(*bytes);
    // Pairs go first; otherwise each CR LF would become two line feeds and put an empty line
    // between the rows.
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    screenlines = all.split(QLatin1Char('\n'));
    // The last line ends with a line break too, which leaves an empty piece after the split.
    if (!screenlines.isEmpty() && screenlines.last().isEmpty()) screenlines.removeLast();

    AdvStringGrid1->beginUpdate();
    for (const QString& line : std::as_const(screenlines)) {
        const int row = showline(line);
        // The down look is laid over what showline has just set, so it must come after it; the
        // link and rate columns keep the file's values.
        if (row == 0 || live) continue;
        colourrow(row, 0);
        AdvStringGrid1->setCell(2, row, text(1010));
    }
    AdvStringGrid1->endUpdate();
    return true;
}

// For "7;A;B;50;1;" the split gives six pieces and five remain: row 7 turns green and shows A, B
// and 50. A shorter "7;A;" fills column 1 and leaves the colour and the other columns alone. A
// line without a semicolon has no field left and returns 0.
int TLinvarFrontEnd::showline(const QString& line) {
    QStringList fields = line.split(QLatin1Char(';'));
    fields.removeLast();  // what follows the last ";" is no field
    if (fields.isEmpty()) return 0;
    int row = 0;
    // An unreadable number or one above 255 lands in the local row: "300" becomes 255, while "0"
    // is turned away below.
    if (!IniFile::parseInteger(fields[0], row) || row > LocalRow) row = LocalRow;
    // Rows are controllers 1 to 255: a line naming the header or no row at all is not shown.
    if (row < 1) return 0;
    ui::Grid* g = AdvStringGrid1;
    g->setRowHeight(row, ShownRowHeight);
    if (fields.size() > 4) {
        int state = 0;
        if (!IniFile::parseInteger(fields[4], state)) state = 2;
        colourrow(row, state);
    }
    // Field 0 is the row number, hence the minus one; the state in field 4 is not shown as text.
    const int last = std::min<int>(kTextColumns, static_cast<int>(fields.size()) - 1);
    for (int c = 1; c <= last; ++c) g->setCell(c, row, fields[c]);
    return row;
}

void TLinvarFrontEnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

// Esc, the timer and the window's own close button all end here. The refresh timer runs on behind
// a closed window, which is how automatic mode can open it again.
void TLinvarFrontEnd::closeEvent(QCloseEvent* event) {
    // The query always lets the form close.
    bool canclose = true;
    FormCloseQuery(canclose);
    QWidget::closeEvent(event);
}


}  // namespace kavlo
