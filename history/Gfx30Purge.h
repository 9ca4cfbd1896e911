#pragma once
// The device service dialog: five service commands for the device the device state dialog shows,
// queued for the main program to send. Opened modally from the state dialog's Service button.

#include <QTimer>
#include <cstdint>

#include "history/Gfx30Dialog.h"
#include "package/QZ3xRecords.h"

class QLabel;
class QPushButton;

namespace kavlo::history {

class TGfxPurge : public TGfxDialog {
public:
    explicit TGfxPurge(QWidget* parent = nullptr);

    void FormCreate() {}
    void FormActivate() override;
    // Buttons 1 to 3.
    void Button1Click(int button);
    void Button4Click();
    void Button5Click();
    void Timer1Timer();

    void setdevice(const qzdevice& device, const qzstatus& status, std::uint8_t zonestate, const qzstatus2& status2);
    // Whether the device's zone is live: without a connection nothing is queued (it would reach
    // the device whenever the link comes back) and the feedback line says so.
    void setzonelive(bool live);
    bool zonelive() const { return m_live; }

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label1;
    QTimer Timer1;

    const qzdevice& device() const { return m_device; }
    std::uint8_t zonestate() const { return m_zonestate; }

private:
    void send(int button);

    qzdevice m_device{};
    qzstatus m_status{};
    qzstatus2 m_status2{};
    std::uint8_t m_zonestate = 255;
    bool m_live = true;
    bool m_firstactivation = true;
};

extern TGfxPurge* GfxPurge;

}  // namespace kavlo::history
