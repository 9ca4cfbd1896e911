#pragma once
// The 3D view's main form: the scene in an OpenGL widget that fills the client area, nine preset
// buttons at the left edge and the six timers. The scene itself (tools/Gfx30MainScene.h) does the
// work; this form gives it the rendering context, the redraws, the timers and the dialogs.

#include <QOpenGLWidget>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSurfaceFormat>
#include <QTimer>
#include <array>
#include <memory>
#include <vector>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Settings.h"
#include "tools/Gfx30FrontendPad.h"
#include "tools/Gfx30MainScene.h"
#include "tools/ToolForm.h"

class QLabel;
class QToolButton;

namespace kavlo::vistane {

class TMain;

// The client area: draws the scene's frame.
class TGfxView : public QOpenGLWidget {
public:
    explicit TGfxView(TMain* main);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    TMain* m_main;
};

class TMain : public tools::TToolForm, public SceneHost, public PadTarget {
public:
    static constexpr int ClientWidth = 1008;
    static constexpr int ClientHeight = 729;
    static constexpr int PresetButtons = 9;

    explicit TMain(TSettings& settings = TSettings::instance(), QWidget* parent = nullptr);
    ~TMain() override;

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate() override;
    bool FormCloseQuery() override;
    void FormPaint() { Timer1.start(); }
    void FormResize();
    // Qt key codes; consumed.
    void FormKeyDown(int& key, bool keypad);
    void FormKeyPress(char16_t key);
    void FormMouseDown(int x, int y, bool rightbutton, bool doubleclick);
    void FormMouseWheel(bool up);
    void BitBtn1MouseDown(int n, bool rightbutton);
    void Timer1Timer();
    void Timer2Timer();
    void WatchdogTimer();
    void PollerTimer();
    void SoftMoveTimerTimer();
    void CloseTimerTimer();
    // One step of the scene's load.
    void LoadTimerTimer();

    // --- operations ---
    bool initgl();
    void releasegl();
    void shutdown();
    bool loadsetup();
    void requestdevicedata(std::uint16_t address) { m_scene.requestdevicedata(address); }
    void setdefaultview() { m_scene.setdefaultview(); }
    viewoptions getoptions() const { return m_scene.getoptions(); }
    void applyoptions(const viewoptions& o);
    void loadoptions() { m_scene.loadoptions(); }
    void saveoptions(bool alsoview) { m_scene.saveoptions(alsoview); }
    void showoptions() override;
    void buildtextures();
    void buildscenelists();
    void renderscene();
    // PadTarget: the camera and presets.
    void movecamera(float dx, float dy, float dz) override;
    void zoomcamera(float f) override;
    void loadview(int n) override;
    void saveview(int n) override { m_scene.saveview(n); }
    bool askoverwrite() override;
    void closeview() override;
    void flyto(float zoom, dVektorTAG point);
    void editcheck();

    // SceneHost
    void render() override;
    void startsoftmove() override { SoftMoveTimer.start(); }
    void showdevicestate(bool show, std::uint8_t zonestate, const qzdevice& dev, const qzstatus& status,
                         const qzstatus2& status2, bool zonelive) override;
    bool devicestatevisible() override;
    void padaction(int code) override;

    // --- controls ---
    std::array<QToolButton*, PresetButtons> BitBtn{};
    QLabel* Image1;
    std::vector<QImage> ImageList1;
    TGfxView* View = nullptr;  // none without OpenGL
    QTimer Timer1, Timer2, Watchdog, Poller, SoftMoveTimer, CloseTimer;
    // Loads the scene in steps after the first activation.
    QTimer LoadTimer;
    static constexpr int LoadStepMs = 40;
    static constexpr int LoadShowMs = 3000;
    static constexpr int PadMargin = 16;  // between a navigation pad never placed and the view's corner
    TQZ3xBasic QZ3xBasic1;

    // --- state, for tests ---
    TGfxScene& scene() { return m_scene; }
    bool closing() const { return m_closing; }
    int closeticks() const { return m_closeticks; }
    bool glready() const { return m_glready; }
    bool released() const { return m_released; }
    long renders() const { return m_renders; }
    long frames() const { return m_frames; }
    const properties& props() const { return m_props; }
    // The frame as the view shows it (renders it first).
    QImage grab();

    // The view's events.
    void viewpaint();
    void viewresize() { FormResize(); }

protected:
    std::vector<QTimer*> formtimers() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Makes the view's context current for list builds and frames; false when there is none.
    bool begingl();
    // The end of the start-up: the pad shows, the poller runs.
    void loaded();
    void endgl();
    class GlScope;

    TSettings& m_settings;
    TGfxScene m_scene;
    properties m_props{};
    bool m_firstactivation = true;
    bool m_padplaced = false;  // the ini held the navigation pad's place
    bool m_glready = false;
    bool m_released = false;
    bool m_closing = false;
    int m_closeticks = 0;
    long m_renders = 0;
    long m_frames = 0;
    QElapsedTimer m_loadclock;
};

extern TMain* Main;

// Whether this process can make an OpenGL compatibility context at all.
bool openglavailable();
// The view's surface: a compatibility context for the fixed-function scene, no multisampling.
QSurfaceFormat surfaceformat();

}  // namespace kavlo::vistane
