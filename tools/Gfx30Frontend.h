/*
 * Declares the pad window, a thin Qt shell around m_pad: the handlers take plain coordinates, keys
 * and flags, so they can be called without Qt events. The window itself keeps only the state for
 * drawing and dragging, while hit testing and actions are left to m_pad.
 */
#pragma once
// The navigation pad: a borderless stay-on-top tool window shaped like a remote control. Its
// caption QZ-Gfx-RC is how the setup editor finds the running 3D view.

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/WindowPresence.h"
#include "tools/Gfx30FrontendPad.h"

namespace kavlo::vistane {

class TGfxFront : public QWidget {
public:
    static constexpr const char* Caption = "QZ-Gfx-RC";

    explicit TGfxFront(PadTarget* target, QWidget* parent = nullptr);
    ~TGfxFront() override;

    void FormCreate();
    void FormActivate();
    bool FormCloseQuery() { return true; }
    // Qt key codes; consumed.
    void FormKeyDown(int& key, bool keypad);
    void FormMouseWheelUp() { m_pad.wheel(true); }
    void FormMouseWheelDown() { m_pad.wheel(false); }
    void Timer1Timer() { m_pad.Timer1Timer(); }
    void Image1MouseMove(int x, int y, bool leftheld);
    void Image1MouseDown(int x, int y, bool rightheld);
    void Image1MouseUp();
    void Image1MouseLeave();
    void Image1MouseEnter() { m_pad.mouseenter(); }

    void doaction(int code) { m_pad.doaction(code); }
    void setnav2d(bool on) { m_pad.setnav2d(on); }
    void sizetopicture();
    void showpicture(int zone);

    QLabel* Image1;
    QLineEdit* dummy;
    // Indexed by zone number; showpicture falls back to entry 0 for a number outside the list.
    std::vector<QPixmap> ImageList1;
    QTimer Timer1;

    TGfxPad& pad() { return m_pad; }
    int shownpicture() const { return m_shown; }
    bool present() const { return m_presence.owned(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool parallel() const;

    TGfxPad m_pad;
    WindowPresence m_presence;
    TQZ3xBasic QZ3xBasic1;
    // Pointer position in the label at the last move without the left button; the fixed point of a
    // drag.
    QPoint m_last;
    // Zone whose picture is set, -1 before the first one.
    int m_shown = -1;
    // Set at the first show and never cleared, so hiding and showing keeps the wheel pairs.
    bool m_activated = false;
};

extern TGfxFront* GfxFront;

}  // namespace kavlo::vistane
