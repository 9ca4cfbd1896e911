/*
 * Sends the station names from a dialog: StationNameRun does the work, one tick() for each timeout
 * of the 50 ms timer, and writes its lines into the memo. The first showing sets the texts, clears
 * the memo and initialises CAN1 with the database directory. One button starts the run or cancels
 * it; the timer goes on until tick() returns false, and then the button gets its start text back.
 */
#include "setupeditor/SetupEd30ProgStatNames.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "setupeditor/QZ30BlockTrans.h"
#include "setupeditor/SetupEd30StationNames.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

TProgStatNames* ProgStatNames = nullptr;

TProgStatNames::TProgStatNames(QWidget* parent)
    : QDialog(parent), Memo1(new QPlainTextEdit(this)), Button1(new QPushButton(this)), Timer1(new QTimer(this)) {
    setObjectName(QStringLiteral("ProgStatNames"));
    setModal(true);
    resize(520, 420);
    Memo1->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    Button1->setMinimumWidth(120);
    Timer1->setInterval(50);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TProgStatNames::~TProgStatNames() = default;

StationNameRun& TProgStatNames::run() {
    // Built on first use, because it dereferences the global services, which need not exist yet
    // when the dialog is created.
    if (!m_run)
        m_run = std::make_unique<StationNameRun>(*QZFE, *Setup, *BlockTrans,
                                                 [this](const QString& line) { Memo1->appendPlainText(line); });
    return *m_run;
}

void TProgStatNames::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_firstactivation) FormActivate();
}

void TProgStatNames::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    settexts();
    Memo1->clear();
    BlockTrans->QZ3xCAN1().init(QZFE->getdbdir(), 0);
}

void TProgStatNames::settexts() {
    setWindowTitle(TLanguage::gettext(788));
    Button1->setText(TLanguage::gettext(806));
}

void TProgStatNames::Button1Click() {
    // Cancelling leaves the timer running: the end of the run is noticed in Timer1Timer, which
    // restores the button.
    if (m_run && m_run->running())
        m_run->cancel();
    else
        start();
}

void TProgStatNames::start() {
    run().start();
    Button1->setText(QStringLiteral("cancel"));
    Timer1->start();
}

void TProgStatNames::Timer1Timer() {
    if (run().tick()) return;
    settexts();
    Button1->setText(TLanguage::gettext(806));
    Timer1->stop();
}

bool TProgStatNames::buildblock(int station, int block) {
    return run().buildblock(station, block);
}

}  // namespace kavlo::setupeditor
