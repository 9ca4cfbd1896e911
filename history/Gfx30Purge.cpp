/*
 * Queues one of five service commands for the device handed over by the state dialog. That dialog
 * calls setdevice and then setzonelive on each update, and a button click goes through send, which
 * uses the stored address and zone state. Label1 reports the outcome, and Timer1 clears it again
 * only after a success.
 */
#include "history/Gfx30Purge.h"

#include <QLabel>
#include <QPushButton>

#include "history/Gfx30StatusCore.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

TGfxPurge* GfxPurge = nullptr;

namespace {
constexpr int NotQueuedText = 1800;
constexpr int NoConnectionText = 1802;
}

TGfxPurge::TGfxPurge(QWidget* parent) : TGfxDialog(parent) {
    setObjectName(QStringLiteral("GfxPurge"));
    setWindowTitle(QStringLiteral("Device Service"));
    const int w = 177, gap = 6;
    Button1 = new QPushButton(QStringLiteral("Button1"), this);
    Button2 = new QPushButton(QStringLiteral("Button2"), this);
    Button3 = new QPushButton(QStringLiteral("Button3"), this);
    Button4 = new QPushButton(QStringLiteral("Button4"), this);
    Button5 = new QPushButton(QStringLiteral("Button5"), this);
    Button1->setGeometry(gap, gap, w, 25);
    Button2->setGeometry(gap, gap + 31, w, 25);
    Button3->setGeometry(gap, gap + 62, w, 25);
    // Rows are 31 apart (25 high plus a gap of 6), so the three end at 62 + 25 = 87, the height of
    // the two tall buttons.
    Button4->setGeometry(2 * gap + w, gap, w, 87);
    Button5->setGeometry(3 * gap + 2 * w, gap, w, 87);
    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(gap, gap + 93, 3 * w + 2 * gap, 20);
    ui::setClientSize(this, 4 * gap + 3 * w, gap + 93 + 20 + gap);
    Timer1.setInterval(1500);
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(1); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button1Click(2); });
    QObject::connect(Button3, &QPushButton::clicked, this, [this] { Button1Click(3); });
    QObject::connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    QObject::connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    // Runs once from creation: the design caption of Label1 goes.
    Timer1.start();
    FormCreate();
}

void TGfxPurge::FormActivate() {
    // showEvent comes with every showing, but the saved position is restored on the first one
    // only.
    if (!m_firstactivation) return;
    m_firstactivation = false;
    QZ3xBasic1.restoreform(this);
}

void TGfxPurge::setdevice(const qzdevice& device, const qzstatus& status, std::uint8_t zonestate,
                          const qzstatus2& status2) {
    m_device = device;
    m_status = status;
    m_status2 = status2;
    m_zonestate = zonestate;
    // Only zone states 0 and 4 allow this command; the 255 passed for a zone that is not live
    // disables it.
    Button5->setEnabled(zonestate == 0 || zonestate == 4);
}

void TGfxPurge::setzonelive(bool live) {
    m_live = live;
    // This can only disable, so it has to follow setdevice, which decides the button anew.
    if (!live) Button5->setEnabled(false);
}

void TGfxPurge::send(int button) {
    if (!m_live) {
        // A timer still running from an earlier success would wipe this message.
        Timer1.stop();
        Label1->setText(TLanguage::gettext(NoConnectionText));
        return;
    }
    const std::vector<canmsg20> records = gfx::purgecommands(button, m_device.devnr, m_zonestate);
    // With no records for this button the feedback line stays as it was.
    if (records.empty()) return;
    // The feedback says what happened: ">" only when every record is in the queue; a failure
    // stays until the next command.
    if (gfx::queue(QZFE, records)) {
        Label1->setText(QString(67, u'>'));
        // Starting a running timer restarts it, so a second click gets the full 1.5 seconds.
        Timer1.start();
    } else {
        Timer1.stop();
        Label1->setText(TLanguage::gettext(NotQueuedText));
    }
}

void TGfxPurge::Button1Click(int button) { send(button); }
void TGfxPurge::Button4Click() { send(4); }
void TGfxPurge::Button5Click() { send(5); }

void TGfxPurge::Timer1Timer() {
    Label1->setText(QStringLiteral(" "));
    // QTimer repeats by default; stopping it here makes it fire once per start.
    Timer1.stop();
}

}  // namespace kavlo::history
