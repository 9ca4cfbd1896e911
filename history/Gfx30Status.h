#pragma once
// The device state dialog: who the device belongs to, its status and error words, its moving parts
// as pictures and as a table, its inputs and markers, its slots or last transports and its
// maintenance mode; slot cancel and the service dialog from here. Modeless; the history viewer
// and the 3D view create it hidden at start and call only ShowDeviceState.

#include <QImage>
#include <QTimer>
#include <array>
#include <cstdint>
#include <vector>

#include "history/Gfx30StatusCore.h"
#include "history/Gfx30Dialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::history {

class TGfxStatus : public TGfxDialog {
public:
    explicit TGfxStatus(QWidget* parent = nullptr);

    // --- handlers by their form names ---
    void FormCreate() {}
    void FormActivate() override;
    void Button1Click();
    void CheckBox1Click();
    void AdvStringGrid3ButtonClick(int col, int row);
    void RadioButton3MouseDown(QRadioButton* sender);

    // Shows (show) or only refreshes the dialog for a device. A zone that is not live (its CC has
    // no connection, no server, nothing reported since the link came back): the dialog says so and
    // shows none of the records' states, which are the last ones before the loss.
    void ShowDeviceState(bool show, std::uint8_t zonestate, const qzdevice& device, const qzstatus& status,
                         const qzstatus2& status2, bool zonelive = true);

    // --- operations ---
    void settexts();
    void createimages();
    void drawparts(const qzdevice& device, const qzstatus& status, bool show, const qzstatus2& status2);
    static int partimage(int kind, std::uint16_t word) { return gfx::partimage(kind, word); }
    static gfx::PartMask partmask(const qzdevice& device) { return gfx::partmask(device); }
    static int deviceimage(std::uint8_t typ) { return gfx::deviceimage(typ); }
    void showheader(const qzdevice& device);

    // --- controls ---
    QGroupBox* GroupBox1;
    QLabel* Label19;
    QLabel* Label20;
    QLabel* Label21;
    ui::Grid* AdvStringGrid1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QLabel* Image1;
    ui::Grid* AdvStringGrid2;
    QPushButton* Button1;
    QCheckBox* CheckBox1;
    ui::Grid* AdvStringGrid3;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QTimer Timer1;
    std::vector<QImage> ImageList1, ImageList2, ImageList3;
    std::array<QLabel*, gfx::Images> Images{};
    std::array<QLabel*, 36> Lamps{};

    // --- state, for the hosts and tests ---
    std::uint16_t currentaddress() const { return m_address; }
    std::uint8_t currentzonestate() const { return m_zonestate; }
    bool zonelive() const { return m_live; }
    bool slotpresent(int s) const { return s >= 0 && s < 32 && m_present[std::size_t(s)]; }
    bool swcancel() const { return m_swcancel; }
    const GfxParts& parts() const { return m_parts; }
    const GfxTransportList& transports() const { return m_list; }
    // The pictures of a resource strip, cut into tiles of `w` x `h`.
    static std::vector<QImage> imagelist(const QString& resource, int w, int h);

private:
    void fitstatuscolumns();
    void build();
    void listgrid(const qzstatus& status);
    void slotlist(const qzstatus& status);
    void transportlist(int mode);
    void listcaptions();
    void partscaptions();
    void restorelistrows(int rows);
    void showstates(bool show, const qzdevice& device, const qzstatus& status, const qzstatus2& status2);
    void shownostate(const qzdevice& device, const qzstatus& status);

    std::uint16_t m_address = 0;
    std::uint8_t m_zonestate = 255;
    bool m_live = true;
    std::array<bool, 32> m_present{};
    bool m_firstactivation = true;
    bool m_firstentry = true;
    bool m_swcancel = false;
    int m_listmode = 1;  // 1 slots, 2 sent, 3 received
    GfxParts m_parts;
    GfxTransportList m_list;
};

extern TGfxStatus* GfxStatus;

}  // namespace kavlo::history
