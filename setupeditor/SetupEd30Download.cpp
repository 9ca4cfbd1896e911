/*
 * Runs a modal dialog that fetches either the setup or the users of one chosen CC and shows the
 * progress as log lines. opendownload enables the button for the wanted kind, asks for
 * confirmation and stays in exec(). A click passes the CC number to DownloadCore::start, after
 * which a 50 ms timer calls poll() until it returns false. The core's busy flag turns away a
 * second start meanwhile and is cleared on opening and closing.
 */
#include "setupeditor/SetupEd30Download.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "platform/ui/Forms.h"
#include "setupeditor/SetupEd30Main.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

TDownload* Download = nullptr;

TDownload::TDownload(QWidget* parent, TQZFE* fe, TSetup* setup, TBlockTrans* blocktrans)
    : QDialog(parent), m_fe(fe), m_setup(setup), m_blocktrans(blocktrans) {
    setObjectName(QStringLiteral("Download"));
    setWindowTitle(QStringLiteral("Setup Transfer"));
    setModal(true);
    Label1 = new QLabel(QStringLiteral("Select CC for Transfer:"), this);
    UpDown1 = new QSpinBox(this);
    // The range keeps the value inside what the std::uint8_t cast in Button1Click can hold.
    UpDown1->setRange(1, 254);
    UpDown1->setValue(1);
    Edit1 = UpDown1->findChild<QLineEdit*>();
    Button1 = new QPushButton(QStringLiteral("Load Setup from CC"), this);
    Button2 = new QPushButton(QStringLiteral("Load Users from CC"), this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(UpDown1, 0, 1);
    grid->addWidget(Button1, 1, 0);
    grid->addWidget(Button2, 1, 1);
    grid->addWidget(Memo1, 2, 0, 1, 2);
    resize(360, 300);
    Poller.setInterval(50);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button1Click(Button2); });
    connect(&Poller, &QTimer::timeout, this, [this] { PollerTimer(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
}

TDownload::~TDownload() {
    if (Download == this) Download = nullptr;
}

DownloadCore& TDownload::core() {
    // Built on first use: the fallbacks QZFE and Setup are dereferenced here, so they must exist
    // by now but not yet when the dialog is constructed. Main is looked up at each call instead,
    // and 0xFFFF stands for no address.
    if (!m_core) {
        m_core = std::make_unique<DownloadCore>(
            m_fe ? *m_fe : *QZFE, m_setup ? *m_setup : *Setup, m_blocktrans,
            [](std::uint8_t cc, std::uint8_t dev) {
                return Main ? Main->findaddress(cc, dev) : std::uint16_t(0xFFFF);
            },
            [this](const QString& line) { Memo1->appendPlainText(line); });
    }
    return *m_core;
}

void TDownload::settexts() {
    setWindowTitle(TLanguage::gettext(487));
    Label1->setText(TLanguage::gettext(485));
    Button1->setText(TLanguage::gettext(486));
    Memo1->clear();
}

void TDownload::opendownload(int mode) {
    if (mode != 0 && mode != 1) return;
    Button1->setEnabled(mode == 0);
    Button2->setEnabled(mode == 1);
    const QString question =
        TLanguage::gettext(492) + u'\n' + TLanguage::gettext(490) + u'\n' + TLanguage::gettext(491);
    if (ui::messageBox(this, question, windowTitle(), ui::Buttons::YesNo, ui::Icon::Question) != ui::IDYES)
        return;
    core().busy = false;
    settexts();
    exec();
}

void TDownload::Button1Click(QPushButton* sender) {
    DownloadCore& c = core();
    if (c.busy) return;
    Memo1->clear();
    if (c.start(sender == Button2 ? 2 : 1, std::uint8_t(UpDown1->value()))) Poller.start();
}

void TDownload::PollerTimer() {
    // Stopped during the tick and restarted only if poll() wants more, so the 50 ms count from the
    // end of the work and ticks cannot nest.
    Poller.stop();
    if (core().poll()) Poller.start();
}

void TDownload::FormKeyPress(int& key) {
    // Escape goes through close(), so closeEvent and FormCloseQuery run and busy is cleared.
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

void TDownload::FormCloseQuery(bool& canClose) {
    canClose = true;
    core().busy = false;
}

void TDownload::closeEvent(QCloseEvent* event) {
    bool can = true;
    FormCloseQuery(can);
    if (can)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

}  // namespace kavlo::setupeditor
