/*
 * Runs a counting pass on a worker thread and shows its figures as a square grid with one line per
 * key in both directions. A start hands the chosen mode to the worker and sets a 200 ms timer
 * going; the timer moves the progress bar until the worker is idle, then copies the figures into
 * the form and fills the grid from that copy. Worker and form meet only through these calls, so
 * the grid is built on the form's own thread from figures at rest.
 */
#include "history/Hist30CrossTable.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "history/Hist30FilterCore.h"
#include "history/Hist30Output.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridPrint.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

TCrossTable* CrossTable = nullptr;

namespace {
QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }
}  // namespace

// A null filter falls back to the shared instance. The form keeps a reference, not a copy, so a
// filter passed in must outlive it.
TCrossTable::TCrossTable(QWidget* parent, THistFilterCore* filter, TQZFE* fe)
    : QDialog(parent), m_filter(filter ? *filter : THistFilterCore::instance()), m_fe(fe),
      m_cross(std::make_unique<crossresult>()) {
    setObjectName(QStringLiteral("CrossTable"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MainMenu1 = new QMenuBar(this);
    layout->setMenuBar(MainMenu1);
    close1 = MainMenu1->addAction(QString());
    Start1 = MainMenu1->addAction(QString());
    Mode1 = MainMenu1->addMenu(QString());
    Device1 = Mode1->addAction(QString());
    Destination1 = Mode1->addAction(QString());
    Device1->setCheckable(true);
    Destination1->setCheckable(true);
    Destination1->setChecked(true);
    Print1 = MainMenu1->addAction(QString());
    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setColCount(2);
    AdvStringGrid1->setRowCount(2);
    AdvStringGrid1->setFixedCols(2);
    AdvStringGrid1->setFixedRows(2);
    AdvStringGrid1->setDefaultRowHeight(20);
    layout->addWidget(AdvStringGrid1);
    // Bar and button are children of the grid and in no layout, so they float over the cells and
    // placeprogress() has to position them by hand.
    ProgressBar1 = new QProgressBar(AdvStringGrid1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    Button1 = new QPushButton(AdvStringGrid1);
    Button1->resize(90, 26);
    Button1->hide();
    Poller.setInterval(200);
    resize(720, 480);

    QObject::connect(close1, &QAction::triggered, this, [this] { close1Click(); });
    QObject::connect(Start1, &QAction::triggered, this, [this] { Start1Click(); });
    QObject::connect(Device1, &QAction::triggered, this, [this] { Device1Click(Device1); });
    QObject::connect(Destination1, &QAction::triggered, this, [this] { Device1Click(Destination1); });
    QObject::connect(Print1, &QAction::triggered, this, [this] { Print1Click(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(&Poller, &QTimer::timeout, this, [this] { PollerTimer(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
    // Creates the worker; start(), Button1Click() and PollerTimer() use m_thread without a null
    // test, so this must happen before any of them can run.
    FormCreate();
}

TCrossTable::~TCrossTable() = default;

void TCrossTable::FormCreate() { m_thread = Thread::create<Statistik>(true, m_filter, m_fe); }

void TCrossTable::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    settexts();
}

void TCrossTable::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeprogress();
}

// Both are placed around the grid's middle: at a height of 400 the bar covers 160 to 178 and the
// button begins at 190.
void TCrossTable::placeprogress() {
    const int w = AdvStringGrid1->width();
    ProgressBar1->setGeometry(10, AdvStringGrid1->height() / 2 - 40, std::max(50, w - 20), 18);
    ui::centreHorizontally(Button1, w);
    Button1->move(Button1->x(), AdvStringGrid1->height() / 2 - 10);
}

void TCrossTable::settexts() {
    setWindowTitle(text(220));
    close1->setText(text(101));
    Start1->setText(text(224));
    Mode1->setTitle(text(221));
    Device1->setText(text(222));
    Destination1->setText(text(223));
    Print1->setText(text(802));
    Button1->setText(text(10));
    AdvStringGrid1->setCell(0, 0, text(225));
    AdvStringGrid1->setCell(1, 0, text(226));
    AdvStringGrid1->setCell(0, 1, text(226));
}

// A click toggles a checkable action by itself, so clicking the checked one would clear it.
// Setting both here keeps exactly one mode checked.
void TCrossTable::Device1Click(QAction* clicked) {
    Device1->setChecked(clicked == Device1);
    Destination1->setChecked(clicked != Device1);
}

void TCrossTable::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

// Only asks the worker to stop. Hiding the bar and filling the grid are left to the next timer
// tick that finds it idle.
void TCrossTable::Button1Click() { m_thread->abort(); }

void TCrossTable::start() {
    // A start while a pass runs does nothing: the worker suspends itself when its pass is done.
    if (!m_thread->idle()) return;
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    Button1->show();
    placeprogress();
    // The timer can fire only once control is back in the event loop, so no tick comes between
    // this line and startpass().
    Poller.start();
    m_thread->setmode(Destination1->isChecked() ? 0 : 1);
    m_thread->startpass();
}

void TCrossTable::PollerTimer() {
    ProgressBar1->setValue(m_thread->progress());
    if (!m_thread->idle()) return;
    Poller.stop();
    ProgressBar1->hide();
    Button1->hide();
    m_thread->getcross(*m_cross);
    // The mode comes from the pass, not from the menu, which the user may have switched while the
    // worker was counting.
    fillgrid(m_thread->passmode() == 1);
}

// Device mode splits the low two bytes, so 0x0312 gives "Z3 S18"; otherwise the key is upper-case
// hex. The unsigned cast makes -1 read FFFFFFFF.
QString TCrossTable::keytext(std::int32_t key, bool devicemode) {
    if (devicemode)
        return QStringLiteral("Z") + QString::number(std::uint32_t(key) / 256 % 256) + QStringLiteral(" S") +
               QString::number(std::uint32_t(key) % 256);
    return QString::number(std::uint32_t(key), 16).toUpper();
}

void TCrossTable::fillgrid(bool devicemode) {
    const crossresult& m = *m_cross;
    const int n = std::clamp(m.keycount, 0, crossresult::MaxKeys);
    // Ascending key order (signed, keys are unique): place[i] is the grid position of key index i.
    std::vector<int> order(std::size_t(n) + 1);
    // Index 0 is no key and stays out of the sort, so it keeps grid position 1 under text 226.
    // With keys 30, 10, 20 at indices 1 to 3, order becomes 0, 2, 3, 1 and place[1] is 3, which
    // puts key 30 on the last grid line, 4.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin() + 1, order.end(),
              [&](int a, int b) { return m.keys[std::size_t(a)] < m.keys[std::size_t(b)]; });
    std::vector<int> place(std::size_t(n) + 1);
    for (int k = 0; k <= n; ++k) place[std::size_t(order[std::size_t(k)])] = k;

    AdvStringGrid1->beginUpdate();
    AdvStringGrid1->clear();
    AdvStringGrid1->setColCount(n + 2);
    AdvStringGrid1->setRowCount(n + 2);
    // clear() comes before this so that the fixed corner headings are written again for the new
    // grid.
    settexts();
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            AdvStringGrid1->setCell(place[std::size_t(i)] + 1, place[std::size_t(j)] + 1, QString::number(m.at(i, j)));
    for (int k = 1; k <= n; ++k) {
        const QString h = keytext(m.keys[std::size_t(k)], devicemode);
        AdvStringGrid1->setCell(place[std::size_t(k)] + 1, 0, h);
        AdvStringGrid1->setCell(0, place[std::size_t(k)] + 1, h);
    }
    AdvStringGrid1->endUpdate();
}

void TCrossTable::Print1Click() {
    ui::GridPrintSettings s;
    s.landscape = true;
    s.fitToPage = true;
    s.dateFormat = QStringLiteral("dd/MM/yyyy");
    s.title = {QStringLiteral("Kavlo   ")};
    s.headerSize = 6;
    s.titleSpacing = 96;
    s.pageNumbers = true;
    s.pageSeparator = QStringLiteral("/");
    printgrid(this, *AdvStringGrid1, s);
}

}  // namespace kavlo::history
