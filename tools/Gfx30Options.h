#pragma once
// The 3D view's options dialog: every change applies to the view at once; Button1 also stores the
// options, Button2 brings back those in force when the dialog was shown.

#include <QDialog>
#include <array>

#include "package/QZ3xBasic.h"
#include "tools/Gfx30MainScene.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QFrame;

namespace kavlo::vistane {

class TMain;

// The track bars' positions for a view, and the eye a position gives.
struct TrackPositions {
    int x, y, z;
};
TrackPositions trackpositions(const viewoptions& o);
void trackapply(viewoptions& o, int bar, int position);

class TGfxOptions : public QDialog {
public:
    explicit TGfxOptions(TMain* main, QWidget* parent = nullptr);

    void FormShow();
    void FormActivate();
    bool FormCloseQuery();
    void Button1MouseDown();
    // Button2 and Button3: `cancel` restores the backup.
    void Button2MouseDown(bool cancel);
    void Button4MouseDown();
    void RadioButton1MouseDown(QRadioButton* sender);
    void TrackBar1Change(int bar);
    void CheckBox1MouseDown(int box);
    void CheckBox1Click(int box);
    void Panel1MouseDown();
    void Edit1Change();
    void Edit2Change();

    QGroupBox* RadioGroup1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QGroupBox* GroupBox1;
    std::array<QLabel*, 5> Labels{};
    std::array<QSlider*, 3> TrackBar{};
    QGroupBox* GroupBox2;
    QPushButton* Button4;
    QGroupBox* GroupBox3;
    std::array<QCheckBox*, 5> CheckBox{};
    QLabel* Label6;
    QFrame* Panel1;
    QLabel* Label7;
    QLineEdit* Edit2;
    QSpinBox* UpDown2;
    QLabel* Label8;
    QLineEdit* Edit1;
    QSpinBox* UpDown1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;

    const viewoptions& working() const { return m_work; }
    const viewoptions& backup() const { return m_backup; }
    bool viewchanged() const { return m_viewchanged; }
    bool live() const { return m_live; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::uint8_t& boxoption(int box);
    void setboxes();
    void setswatch();
    void apply();

    TMain* m_main;
    TQZ3xBasic QZ3xBasic1;
    viewoptions m_work;
    viewoptions m_backup;
    bool m_viewchanged = false;
    bool m_live = false;
    bool m_firstactivation = true;
    bool m_activatepending = false;
};

extern TGfxOptions* GfxOptions;

}  // namespace kavlo::vistane
