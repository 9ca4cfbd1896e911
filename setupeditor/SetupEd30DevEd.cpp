/*
 * Shows the setup tree in a grid and passes the operator's actions on to m_model, which holds the
 * rows and does the work. Most actions go through run: the grid's row becomes the model's
 * selection, the model acts, and render rebuilds the grid from it. In the other direction the
 * model calls the window as its host for prompts, messages, the property sheet and scrolling.
 * m_rendering marks the time in which the grid is being filled, so that its selection signals are
 * not taken for the operator's. The first load is started by the first show, not by the
 * constructor.
 */
#include "setupeditor/SetupEd30DevEd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>

#include "package/QZ3xBasic.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30Download.h"
#include "setupeditor/SetupEd30Print.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"

namespace kavlo::setupeditor {

TDevEd* DevEd = nullptr;

namespace {

// Once this is set, ask answers Abort and message shows nothing, so that no prompt holds up the
// end of the program.
bool g_ending = false;

constexpr int kButtonHeight = 28;
constexpr int kButtonWidth = 120;

QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // A push button in a dialog is auto-default unless told otherwise, and Enter would then press
    // it.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

bool programending() { return g_ending; }
void setprogramending(bool on) { g_ending = on; }

TDevEd::TDevEd(TQZFE& fe, QWidget* parent) : QDialog(parent), m_model(fe, *this) {
    setObjectName(QStringLiteral("DevEd"));
    setWindowTitle(QStringLiteral("Setup Editor"));
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    MainMenu1 = new QMenuBar(this);
    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    Load1 = File1->addAction(QStringLiteral("Load"));
    Save1 = File1->addAction(QStringLiteral("Save"));
    LoadFromCC = File1->addAction(QStringLiteral("Load from CC"));
    Print1 = File1->addAction(QStringLiteral("Print"));
    File1->addSeparator();
    beenden1 = File1->addAction(QStringLiteral("Quit"));

    Edit1 = new QLineEdit(this);
    Edit1->setReadOnly(true);
    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setColCount(kColumns);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setDefaultRowHeight(kRowHeight);
    AdvStringGrid1->setSelectionKind(ui::Grid::Selection::Row);

    Button1 = button(this, "Button1", QStringLiteral("New CC"));
    Button10 = button(this, "Button10", QStringLiteral("New Device"));
    Button7 = button(this, "Button7", QStringLiteral("Expand all"));
    Button3 = button(this, "Button3", QStringLiteral("Delete Device"));
    Button2 = button(this, "Button2", QStringLiteral("New Zone"));
    Button9 = button(this, "Button9", QStringLiteral("New Building"));
    Button8 = button(this, "Button8", QStringLiteral("Collapse all"));
    Button11 = button(this, "Button11", QStringLiteral("Tree-Sort"));
    Button4 = button(this, "Button4", QStringLiteral("Save"));
    Button5 = button(this, "Button5", QStringLiteral("Load"));
    Button6 = button(this, "Button6", QStringLiteral("Download Setup"));
    // These three stay hidden and get no place in layoutcontrols; the File menu entries run the
    // same handlers.
    Button4->hide();
    Button5->hide();
    Button6->hide();

    // The image list: the connector pieces and one picture per type, 32 x 52 each.
    const QPixmap strip(QStringLiteral(":/setupeditor/treeimages.png"));
    // A picture's index is its x divided by 32. A remainder narrower than 32 is left out: a strip
    // 100 wide gives 3 pictures, a missing one none.
    for (int x = 0; x + 32 <= strip.width(); x += 32) m_pictures.push_back(strip.copy(x, 0, 32, 52));

    resize(900, 640);
    layoutcontrols();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(true); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button7Click(false); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    connect(Load1, &QAction::triggered, this, [this] { Button5Click(); });
    connect(Save1, &QAction::triggered, this, [this] { Button4Click(); });
    connect(LoadFromCC, &QAction::triggered, this, [this] { Button6Click(); });
    connect(Print1, &QAction::triggered, this, [this] { Print1Click(); });
    connect(beenden1, &QAction::triggered, this, [this] { beenden1Click(); });
    // render sets the current cell itself. Without the flag, that signal would select the row in
    // the model and bring up the property sheet again on each redraw.
    connect(AdvStringGrid1, &ui::Grid::selectCell, this, [this](int, int) {
        if (!m_rendering) AdvStringGrid1SelectionChanged();
    });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
    render();
}

TDevEd::~TDevEd() {
    // Only the registered window clears the pointer; destroying another instance leaves it alone.
    if (DevEd == this) DevEd = nullptr;
}

// The two button rows are measured from the bottom and the grid takes what is left, but at least
// 60. Two rows of 28 + 4 plus 4 need 68: at height 640 they start at 576 and 608, which leaves 4
// below the lower one.
void TDevEd::layoutcontrols() {
    const int menu = MainMenu1->sizeHint().height();
    MainMenu1->setGeometry(0, 0, width(), menu);
    Edit1->setGeometry(4, menu + 4, width() - 8, 24);
    const int gridTop = menu + 32;
    const int buttons = 2 * (kButtonHeight + 4) + 4;
    AdvStringGrid1->setGeometry(4, gridTop, width() - 8, std::max(60, height() - gridTop - buttons));
    const int y1 = height() - buttons + 4;
    const int y2 = y1 + kButtonHeight + 4;
    QPushButton* upper[] = {Button1, Button10, Button7, Button3};
    QPushButton* lower[] = {Button2, Button9, Button8, Button11};
    for (int i = 0; i < 4; ++i) {
        upper[i]->setGeometry(4 + i * (kButtonWidth + 6), y1, kButtonWidth, kButtonHeight);
        lower[i]->setGeometry(4 + i * (kButtonWidth + 6), y2, kButtonWidth, kButtonHeight);
    }
}

void TDevEd::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutcontrols();
}

// Runs on first activation, so the constructor's captions stand until then. Button10 and Button11
// get no text here and keep theirs; the entry for loading from the CC is also greyed.
void TDevEd::settexts() {
    properties p;
    TSettings::instance().getproperties(p);
    setWindowTitle(TLanguage::gettext(302) + QStringLiteral(":    ") + p.headline);
    File1->setTitle(TLanguage::gettext(108));
    Load1->setText(TLanguage::gettext(314));
    Save1->setText(TLanguage::gettext(313));
    LoadFromCC->setText(TLanguage::gettext(315));
    LoadFromCC->setEnabled(false);
    Print1->setText(TLanguage::gettext(802));
    beenden1->setText(TLanguage::gettext(101));
    Button1->setText(TLanguage::gettext(310));
    Button2->setText(TLanguage::gettext(311));
    Button3->setText(TLanguage::gettext(312));
    Button7->setText(TLanguage::gettext(316));
    Button8->setText(TLanguage::gettext(317));
    Button9->setText(TLanguage::gettext(318));
    Button4->setText(TLanguage::gettext(313));
    Button5->setText(TLanguage::gettext(314));
    Button6->setText(TLanguage::gettext(315));
}

const QPixmap& TDevEd::picture(int index) const {
    // Static because a reference is returned. An index outside the strip gives this empty picture
    // instead of reading past the vector.
    static const QPixmap none;
    return index >= 0 && index < int(m_pictures.size()) ? m_pictures[std::size_t(index)] : none;
}

// Rebuilds the whole grid from the model. The grid is filled with at least two rows and cut back
// to one afterwards if the model has only its heading. The selection is set last, because the rows
// it refers to have to exist first, and it comes from the model, so a row chosen by an action
// replaces the one the operator had.
void TDevEd::render() {
    m_rendering = true;
    const TreeRows& r = m_model.rows();
    ui::Grid* g = AdvStringGrid1;
    g->beginUpdate();
    g->clear();
    g->setRowCount(std::max(2, r.rowCount()));
    for (int c = ColIcon; c < kColumns; ++c) g->setColWidth(c, c == ColLoop ? loopwidth() : r.colWidth(c));
    for (int row = 0; row < r.rowCount(); ++row) fillrow(row);
    if (r.rowCount() < 2) g->setRowCount(1);
    g->endUpdate();
    showstatus();
    const int sel = m_model.selected();
    if (sel >= 1 && sel < r.rowCount()) g->setCurrentCell(ColDevice, sel);
    if (m_scrollto >= 1 && m_scrollto < r.rowCount()) g->scrollToRow(m_scrollto, true);
    // A scroll request serves one render, even if its row was out of range; otherwise each later
    // redraw would pull the grid back there.
    m_scrollto = -1;
    m_rendering = false;
}

// Writes only cells that have content, so the caller must have cleared the row first, or old text
// and pictures would remain. Row 0, the heading, keeps the grid's own height.
void TDevEd::fillrow(int row) {
    const TreeRows& r = m_model.rows();
    ui::Grid* g = AdvStringGrid1;
    for (int c = 0; c < ColTree; ++c)
        if (!r.empty(c, row)) g->setCell(c, row, r.cell(c, row));
    if (r.marker(row) >= 0) g->setCell(r.marker(row), row, QStringLiteral(" "));
    for (int c = ColIcon; c < kColumns; ++c) {
        const int img = r.image(c, row);
        if (img != kNoImage) g->setCellImage(c, row, picture(img));
    }
    if (row > 0) g->setRowHeight(row, r.rowHeight(row));
}

// "Loop!" whole in the grid's font: its text, the cell's padding and the grid line.
int TDevEd::loopwidth() const {
    const int text = AdvStringGrid1->fontMetrics().horizontalAdvance(QStringLiteral("Loop!")) + 6;
    return std::max(m_model.rows().colWidth(ColLoop), text);
}

// The sheet's tick renders ten times a second: a text set again would drop the operator's
// selection in the status line.
void TDevEd::showstatus() {
    if (Edit1->text() != m_model.status()) Edit1->setText(m_model.status());
}

// The property sheet stores its node ten times a second: only that node's row is shown again.
void TDevEd::renderrow(int row) {
    const TreeRows& r = m_model.rows();
    // The model may have gained rows since the last render, so the row is checked against the grid
    // as well. The heading and unknown rows are ignored.
    if (row < 1 || row >= r.rowCount() || row >= AdvStringGrid1->rowCount()) return;
    m_rendering = true;
    AdvStringGrid1->clearRows(row, 1);
    fillrow(row);
    showstatus();
    m_rendering = false;
}

// Frame for the actions that change the tree. The grid's current row is handed to the model first,
// so that the action works on the row the operator sees; with only the heading current, the model
// keeps its own selection. The action runs at once, so lambdas may capture the caller's locals by
// reference.
template <class F>
void TDevEd::run(F&& f) {
    m_model.select(AdvStringGrid1->currentRow() >= 1 ? AdvStringGrid1->currentRow() : m_model.selected());
    f();
    render();
}

// --- handlers ---

void TDevEd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once the window is up: the load's messages and the property sheet then come over it.
    if (m_firstactivation) QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TDevEd::FormActivate() {
    // Two shows in quick succession can queue this twice; the flag lets one through. It is cleared
    // before the load, so that a show during the load does not start another.
    if (!m_firstactivation) return;
    m_firstactivation = false;
    TQZ3xBasic().restoreform(this);
    m_model.reset();
    m_model.showproperties();
    // Called on the model directly: run would first replace the selection left by reset with the
    // grid's current row.
    m_model.Button5Click();
    settexts();
    render();
}

// canClose comes back true in every case, so done always goes on to close the dialog. The sheet is
// closed and the window's place saved before that.
void TDevEd::FormCloseQuery(bool& canClose) {
    if (PropMask) PropMask->close();
    TQZ3xBasic().saveform(this);
    canClose = true;
}

// Every way out (Esc, the menu, the close box, the watchdog) passes here.
void TDevEd::done(int r) {
    bool can = true;
    FormCloseQuery(can);
    if (can) QDialog::done(r);
}

void TDevEd::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

void TDevEd::beenden1Click() { close(); }

// The handlers up to Button11Click differ only in the model method they run; selection and redraw
// are left to run. Button7Click serves two buttons, with true for expanding and false for
// collapsing.
void TDevEd::Button1Click() { run([this] { m_model.Button1Click(); }); }
void TDevEd::Button2Click() { run([this] { m_model.Button2Click(); }); }
void TDevEd::Button3Click() { run([this] { m_model.Button3Click(); }); }
void TDevEd::Button4Click() { run([this] { m_model.Button4Click(); }); }
void TDevEd::Button5Click() { run([this] { m_model.Button5Click(); }); }
void TDevEd::Button7Click(bool expand) { run([this, expand] { m_model.Button7Click(expand); }); }
void TDevEd::Button9Click() { run([this] { m_model.Button9Click(); }); }
void TDevEd::Button10Click() { run([this] { m_model.Button10Click(); }); }
void TDevEd::Button11Click() { run([this] { m_model.Button11Click(); }); }

void TDevEd::Button6Click() {
    if (Download) Download->opendownload(0);
}
void TDevEd::Print1Click() {
    if (SetupPrint) SetupPrint->printsetup();
}

void TDevEd::AdvStringGrid1SelectionChanged() {
    const int row = AdvStringGrid1->currentRow();
    if (row < 1) return;
    // showproperties takes no row, so the model must know the selection first. No redraw is
    // needed, as the grid already shows the new row.
    m_model.select(row);
    m_model.showproperties();
}

// Bypasses run, because storing a node must neither move the selection nor redraw the whole tree.
// The row is looked up after the model has taken the device.
void TDevEd::setdevice(const qzdevice& d) {
    m_model.setdevice(d);
    renderrow(m_model.slotrow(d.entry));
}
void TDevEd::selectdevice(std::uint16_t address) { run([&] { m_model.selectdevice(address); }); }
// Also bypasses run: the grid's current row must not be written into the model just before it is
// told which row to show. The redraw happens whether or not the model succeeded.
bool TDevEd::showrow(int row, int slot) {
    const bool ok = m_model.showrow(row, slot);
    render();
    return ok;
}
void TDevEd::drawtree() { run([this] { m_model.drawtree(); }); }
bool TDevEd::placeafterpredecessor(const qzdevice& d) {
    bool found = false;
    run([&] { found = m_model.placeafterpredecessor(d); });
    return found;
}
void TDevEd::changeccnumber(std::uint8_t a, std::uint8_t b) { run([&] { m_model.changeccnumber(a, b); }); }
void TDevEd::changezonenumber(std::uint8_t a, std::uint8_t b) { run([&] { m_model.changezonenumber(a, b); }); }
void TDevEd::movezone(std::uint8_t z, std::uint8_t c) { run([&] { m_model.movezone(z, c); }); }
bool TDevEd::movedevice(std::uint16_t a, std::uint16_t b) {
    bool ok = false;
    run([&] { ok = m_model.movedevice(a, b); });
    return ok;
}

// --- host ---

DevEdHost::Reply TDevEd::ask(const QString& caption, const QString& def, int top, int left) {
    if (programending() || !Wert) return {def, Answer::Abort};
    Wert->ask(caption, def, top, left);
    const bool ok = Wert->confirmed();
    const QString v = Wert->value();
    if (programending()) return {def, Answer::Abort};
    return {v, ok ? Answer::Ok : Answer::Cancel};
}

void TDevEd::message(const QString& text, bool error) {
    if (programending()) return;
    // The box covers the grid: the grid shows the model as it stands.
    if (!m_rendering) render();
    ui::messageBox(this, text, windowTitle(), ui::Buttons::Ok, error ? ui::Icon::Error : ui::Icon::None);
}

// The sheet gets the node even while this window is hidden, but is only brought up once the window
// is visible. A window handle is null until the native window exists, hence the checks before the
// two are linked.
void TDevEd::shownode(qzdevice* node) {
    if (!PropMask) return;
    PropMask->shownode(node);
    if (!isVisible()) return;
    // The sheet's own window may predate this one's: the window manager is told whose it is, so
    // the sheet stays over the tree editor.
    QWindow* sheet = PropMask->windowHandle();
    if (sheet && windowHandle() && sheet->transientParent() != windowHandle()) sheet->setTransientParent(windowHandle());
    PropMask->show();
    ui::raiseWindow(PropMask);
}

void TDevEd::seteditlink(bool on) {
    if (PropMask) PropMask->seteditlink(on);
}

void TDevEd::ccpromptposition(int& top, int& left) {
    left = x() + AdvStringGrid1->width() / 2;
    top = y() + AdvStringGrid1->height() / 2;
}

// Only noted here, since the row may not be in the grid yet. The next render scrolls to it, and of
// several requests before that the last one counts.
void TDevEd::scrolltorow(int row) { m_scrollto = row; }

}  // namespace kavlo::setupeditor
