#pragma once
// The programmer terminal: mirrors one zone controller's 4 x 16 display from QZ20Prog.qzw and puts
// the keys pressed on it (keyboard, mouse wheel, keypad picture) into the send queue. A borderless
// window shaped like a hand-held terminal; it closes when the main program's launcher bar is gone.

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>

#include "package/QZ3xBasic.h"
#include "tools/ToolForm.h"
#include "shared/QZ30Settings.h"
#include "tools/Prog30MainKeys.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::programmer {

// The arrows beside the zone number: each click steps the associated edit by one within its range.
class TUpDown : public QWidget {
public:
    TUpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum);
    // One click: +1 up, -1 down.
    void step(int delta);
    QToolButton* Up;
    QToolButton* Down;

private:
    QLineEdit* m_associate;
    int m_min;
    int m_max;
};

class TMain : public tools::TToolForm {
public:
    explicit TMain(TSettings& settings = TSettings::instance(), QWidget* parent = nullptr);
    ~TMain() override;

    // Handlers by their form names; tests call them directly as well.
    void FormCreate();
    void FormActivate() override;
    // Saves and lets the window close.
    bool FormCloseQuery() override;
    void Timer1Timer();
    void Edit1Change();
    void TrackBar1Change();
    // `key` is a Qt::Key; swallowed (set to 0) in every case.
    void FormKeyDown(int& key);
    void FormKeyPress(char16_t& key);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    // Position within the control the mouse is over, and whether the left button is held.
    void Image1MouseMove(QWidget* control, QPoint pos, bool leftHeld);
    void Image2MouseDown(int x, int y);
    void Image2MouseMove(int x, int y);
    void ProgAktivierenTimer();
    void BitBtn1MouseDown();

    void sendkey(std::uint8_t key);
    KeypadArea keypadhittest(int x, int y) const;
    void updateactivestate();
    void savezone();

    // The selected zone: Edit1 as a number, 1 when it is none.
    int zone() const;
    // Keypad picture shown now (0 to 6).
    int keypadpicture() const { return m_keypadpicture; }
    const QColor& celltextcolour() const { return m_celltextcolour; }
    std::uint8_t tickcounter() const { return m_tick; }
    const QString& inipath() const { return m_inipath; }
    const properties& settingssnapshot() const { return m_props; }

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    ui::Grid* AdvStringGrid1;
    QLineEdit* Edit1;
    TUpDown* UpDown1;
    QSlider* TrackBar1;
    QLabel* Image2;
    QPushButton* BitBtn1;
    QLineEdit* Dummy;
    QTimer Timer1;
    QTimer ProgAktivieren;
    TQZ3xBasic QZ3xBasic1;
    std::array<QPixmap, kKeypadPictures> ImageList1;

    static constexpr int ClientWidth = 378;
    static constexpr int ClientHeight = 495;
    static constexpr const char* Title = "Kavlo III Programmer";

protected:
    std::vector<QTimer*> formtimers() override { return {&Timer1, &ProgAktivieren}; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showkeypad(int picture);
    bool ownwidget(QObject* watched) const;

    TSettings& m_settings;
    properties m_props;
    QString m_inipath;
    std::uint8_t m_tick = 0;
    bool m_firstactivation = true;
    int m_lastzone = 0;
    bool m_wasactive = false;
    QColor m_celltextcolour = Qt::black;
    // What the display grid shows now: an unchanged tick draws nothing.
    std::array<MirrorCell, kCells> m_showncells{};
    QColor m_showncolour;
    bool m_shown = false;
    int m_keypadpicture = 0;
    QPoint m_mousedown;
};

extern TMain* Main;

}  // namespace kavlo::programmer
