/*
 * Runs the window around the scene: it supplies the OpenGL context, turns Qt events and timer
 * ticks into scene calls, and shows the dialogs. The first activation reads the settings, makes
 * the context and opens the setup; LoadTimer then reads it in steps until loaded() shows the pad
 * and starts the poller. GL work outside a paint runs inside a GlScope, while render() just
 * schedules a paint that comes back through viewpaint. Closing is spread over several CloseTimer
 * ticks, and after releasegl nothing is drawn any more.
 */
#include "tools/Gfx30Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include "history/Gfx30Status.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Placement.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "tools/Gfx30Frontend.h"
#include "tools/Gfx30Options.h"

namespace kavlo::vistane {

TMain* Main = nullptr;

namespace {

// Text numbers for TLanguage::gettext. kEditorCaption is not shown to the user: editcheck looks
// for a window with that title, so the search follows the language set.
constexpr int kCaptionText = 400;
constexpr int kOverwriteText = 13;
constexpr int kPresetCaption = 409;
constexpr int kEditorCaption = 300;
constexpr int kLoadCutText = 1761;

// A missing resource yields a null picture, not an error.
QImage picture(const QString& name) {
    QImage img(QStringLiteral(":/tools/gfx/") + name);
    return img.convertToFormat(QImage::Format_RGB888);
}

}  // namespace

QSurfaceFormat surfaceformat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // The scene draws with display lists, Begin/End and the matrix stacks, which a core profile
    // does not have.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    // FormMouseDown reads the depth under the pointer with ReadPixels, which a multisampled
    // framebuffer object refuses.
    format.setSamples(0);
    format.setDepthBufferSize(24);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

bool openglavailable() {
    // The offscreen platform has no OpenGL; a widget would fail only when it is first drawn.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    QOpenGLContext context;
    context.setFormat(surfaceformat());
    if (!context.create()) return false;
    QOffscreenSurface surface;
    // The surface takes the format the context really got, which may differ from the one asked
    // for; a mismatch could make makeCurrent fail.
    surface.setFormat(context.format());
    surface.create();
    const bool ok = surface.isValid() && context.makeCurrent(&surface);
    if (ok) context.doneCurrent();
    return ok;
}

// ---------------------------------------------------------------- the view

TGfxView::TGfxView(TMain* main) : QOpenGLWidget(main), m_main(main) {
    setFocusPolicy(Qt::StrongFocus);
}

// Nothing to prepare here: setglstate sets the GL state anew for each frame, and FormActivate
// builds the textures once the context is known to work.
void TGfxView::initializeGL() {}

void TGfxView::paintGL() { m_main->viewpaint(); }

void TGfxView::resizeGL(int, int) { m_main->viewresize(); }

void TGfxView::mousePressEvent(QMouseEvent* e) {
    // buttons() holds all buttons down at the press, so a left press with the right one held also
    // counts as right. Qt sends a double click as a plain press first, so the scene picks the
    // device before the second call flies to it.
    m_main->FormMouseDown(int(e->position().x()), int(e->position().y()), e->buttons() & Qt::RightButton, false);
}

void TGfxView::mouseDoubleClickEvent(QMouseEvent* e) {
    m_main->FormMouseDown(int(e->position().x()), int(e->position().y()), e->buttons() & Qt::RightButton, true);
}

void TGfxView::wheelEvent(QWheelEvent* e) {
    // A sideways wheel has a y of 0 and would otherwise count as down. The size of the turn is
    // dropped: one event is one step.
    if (e->angleDelta().y() != 0) m_main->FormMouseWheel(e->angleDelta().y() > 0);
    e->accept();
}

// ---------------------------------------------------------------- the form

class TMain::GlScope {
public:
    // Makes the context current for a block and releases it at the end, if begingl succeeded.
    // Scopes do not nest: the end of an inner one leaves no context current for the rest of the
    // outer block.
    explicit GlScope(TMain& m) : m_main(m), m_ok(m.begingl()) {}
    ~GlScope() {
        if (m_ok) m_main.endgl();
    }
    explicit operator bool() const { return m_ok; }

private:
    TMain& m_main;
    bool m_ok;
};

TMain::TMain(TSettings& settings, QWidget* parent)
    : tools::TToolForm(parent), m_settings(settings), m_scene(gl::real(), QZFE, this) {
    setObjectName(QStringLiteral("Main"));
    resize(ClientWidth, ClientHeight);
    setFocusPolicy(Qt::StrongFocus);
    if (openglavailable()) {
        View = new TGfxView(this);
        View->setFormat(surfaceformat());
        View->setGeometry(0, 0, ClientWidth, ClientHeight);
    }
    for (int i = 0; i < PresetButtons; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("BitBtn%1").arg(i + 1));
        b->setGeometry(0, i * 64, 64, 64);
        b->setIcon(QPixmap(QStringLiteral(":/tools/gfx/preset%1.png").arg(i + 1)));
        b->setIconSize(QSize(56, 56));
        // A click on a preset must not take the keyboard from the view.
        b->setFocusPolicy(Qt::NoFocus);
        b->installEventFilter(this);
        BitBtn[std::size_t(i)] = b;
    }
    Image1 = new QLabel(this);
    Image1->setPixmap(QPixmap(QStringLiteral(":/tools/gfx/image1.png")));
    Image1->hide();
    for (int i = 0; i < 6; ++i) ImageList1.push_back(picture(QStringLiteral("mode%1.png").arg(i)));
    // Key preview.
    qApp->installEventFilter(this);

    Timer1.setInterval(500);
    Timer2.setInterval(80);
    Watchdog.setInterval(1000);
    Poller.setInterval(500);
    SoftMoveTimer.setInterval(50);
    CloseTimer.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(&Watchdog, &QTimer::timeout, this, [this] { WatchdogTimer(); });
    connect(&Poller, &QTimer::timeout, this, [this] { PollerTimer(); });
    connect(&SoftMoveTimer, &QTimer::timeout, this, [this] { SoftMoveTimerTimer(); });
    connect(&CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    // An interval of 0 fires whenever the event loop has nothing else to do, so painting and input
    // get their turn between load steps.
    LoadTimer.setInterval(0);
    connect(&LoadTimer, &QTimer::timeout, this, [this] { LoadTimerTimer(); });
    FormCreate();
}

TMain::~TMain() {
    if (qApp) qApp->removeEventFilter(this);
    for (QTimer* t : formtimers()) t->stop();
    // The GL objects must go now: m_scene is destroyed right after this body, while View, a child
    // widget, lives until the base class's destructor and can still lend its context.
    releasegl();
    if (Main == this) Main = nullptr;
}

std::vector<QTimer*> TMain::formtimers() {
    return {&Timer1, &Timer2, &Watchdog, &Poller, &SoftMoveTimer, &CloseTimer, &LoadTimer};
}

void TMain::FormCreate() {
    viewoptions& o = m_scene.options();
    o = viewoptions{};
    m_scene.setbcolor(o.bcolor);
}

void TMain::FormActivate() {
    // Later activations just ask for a redraw, half a second on, through Timer1.
    if (!m_firstactivation) {
        Timer1.start();
        return;
    }
    m_firstactivation = false;
    m_scene.setdefaultview();
    m_settings.initdirs();
    m_settings.getproperties(m_props);
    TLanguage::setdir(m_props.dirs.inidir);
    TLanguage::setlanguage(m_props.language);
    QZ3xBasic1.setdbdir(m_props.dirs.datadir);
    // Has to precede the load, because the scene hands this folder to each device object as it
    // makes it. In the same way the ini path below must be set before loadoptions, which does
    // nothing without one.
    m_scene.setdatafolder(m_props.dirs.datadir);
    m_scene.setqzfe(QZFE);
    // No file name is built without a data folder.
    if (QZFE && TQZ3xBasic::hasdatafolder(m_props.dirs.datadir)) QZFE->init(m_props.dirs.datadir, 0);
    const QString inidir = QZ3xBasic1.inidir();
    m_scene.setinipath(inidir.isEmpty() ? QString() : inidir + QStringLiteral("QZ3xVistane.ini"));
    QZ3xBasic1.restoreform(this);
    if (GfxFront) {
        const QString ini = QZ3xBasic1.inifilename();
        // Remembers whether the ini holds a place for the pad; loaded() picks a corner if not.
        m_padplaced = !ini.isEmpty() && IniFile(ini).valueExists(GfxFront->objectName(), QStringLiteral("Top"));
        QZ3xBasic1.restoreform(GfxFront);
        GfxFront->sizetopicture();
    }
    setWindowTitle(TLanguage::gettext(kCaptionText) + QStringLiteral("   ") + QZ3xBasic1.version());

    if (!initgl()) {
        ui::messageBox(this, QStringLiteral("Could not initialize OpenGL!"), windowTitle(), ui::Buttons::Ok,
                       ui::Icon::Error);
        close();
        return;
    }
    // The launcher bar is watched from the start, so a view whose bar went during the load ends.
    Watchdog.start();
    bool opened = false;
    {
        GlScope gl(*this);
        buildtextures();
        m_scene.loadoptions();
        // Just opens the setup and counts its sections; LoadTimerTimer reads them.
        opened = m_scene.beginload();
        // The first picture comes before the scene: the camera at preset 1 over the grid.
        buildscenelists();
        // buildscenelists has ended its own scope by now, so the context is no longer current.
        // loadview needs none: it reads the preset and schedules a paint.
        m_scene.loadview(1);
    }
    if (!opened) {
        ui::messageBox(this, QStringLiteral("Could not load Setup!"), windowTitle(), ui::Buttons::Ok, ui::Icon::Error);
        // Without a setup the view still runs: the pad shows and the camera moves over the grid.
        loaded();
        return;
    }
    m_loadclock.start();
    LoadTimer.start();
}

void TMain::LoadTimerTimer() {
    // A close request may come between two steps; going on would load into a scene that is being
    // taken down.
    if (m_released || m_closing || CloseTimer.isActive()) {
        LoadTimer.stop();
        return;
    }
    bool more = false;
    {
        GlScope gl(*this);
        if (!gl) {
            LoadTimer.stop();
            return;
        }
        // Short steps: the window paints and takes input between them.
        more = m_scene.loadsections(LoadStepMs);
        // What is loaded so far is shown now and then: a frame of a large scene costs many steps.
        if (more && m_loadclock.elapsed() >= LoadShowMs) {
            // The scene's own method is called, not TMain::buildscenelists, whose inner scope
            // would release the context. The list has to be rebuilt because it names just the
            // devices known when it was compiled.
            m_scene.buildscenelists();
            m_loadclock.restart();
            render();
        }
    }
    if (more) return;
    LoadTimer.stop();
    buildscenelists();
    render();
    loaded();
    if (m_scene.loadcut())
        ui::messageBox(this, TLanguage::gettext(kLoadCutText), windowTitle(), ui::Buttons::Ok, ui::Icon::Warning);
}

void TMain::loaded() {
    // A pad never placed stands in a corner of the view: the centre is where a picked station flies.
    if (GfxFront && !m_padplaced && View && !GfxFront->isVisible())
        GfxFront->move(ui::cornerPlace(GfxFront->size(), QRect(View->mapToGlobal(QPoint()), View->size()), PadMargin).topLeft());
    if (GfxFront) GfxFront->show();
    Poller.start();
}

bool TMain::initgl() {
    // Makes repeated calls harmless; m_glready is never set back, and releasegl marks the end with
    // m_released instead.
    if (m_glready) return true;
    if (!View) return false;
    View->show();
    // The view fills the client area and would cover the preset buttons; it goes behind them.
    View->lower();
    // The widget makes its context when first drawn.
    if (!View->isValid()) View->grabFramebuffer();
    m_glready = View->isValid() && View->context() && View->context()->isValid();
    return m_glready;
}

bool TMain::begingl() {
    // False before initgl has succeeded and after releasegl, so late timer ticks and clicks find
    // no context and do nothing.
    if (!m_glready || m_released || !View) return false;
    View->makeCurrent();
    return QOpenGLContext::currentContext() != nullptr;
}

void TMain::endgl() { View->doneCurrent(); }

void TMain::releasegl() {
    if (!m_glready || m_released) return;
    {
        // m_released is set after this block, since begingl would refuse the context once it is
        // true.
        GlScope gl(*this);
        if (gl) m_scene.releasegl();
    }
    m_released = true;
}

void TMain::shutdown() {
    // No frame after this: the timers that draw stop.
    for (QTimer* t : {&Timer1, &Timer2, &Poller, &SoftMoveTimer, &LoadTimer}) t->stop();
    // Runs on each tick of the close sequence. The form's place is saved again each time, while
    // releasegl works just once.
    QZ3xBasic1.saveform(this);
    releasegl();
}

// Needs a current context from the caller, as floor pictures become textures during the load.
bool TMain::loadsetup() { return m_scene.loadsetup(); }

// Opens no GlScope of its own, unlike buildscenelists: the caller must hold one.
void TMain::buildtextures() { m_scene.buildtextures(Image1->pixmap().toImage(), ImageList1); }

void TMain::buildscenelists() {
    GlScope gl(*this);
    if (gl) m_scene.buildscenelists();
}

void TMain::applyoptions(const viewoptions& o) {
    GlScope gl(*this);
    m_scene.applyoptions(o);
    if (GfxFront) GfxFront->setnav2d(o.nav2d != 0);
}

void TMain::showoptions() {
    // Not modal; also an open dialog comes forward, active.
    ui::showInFront(GfxOptions);
}

void TMain::render() {
    if (!m_glready || m_released || !View) return;
    // Counts requests, while m_frames counts frames drawn. Qt merges several update() calls into
    // one paint, so the two differ.
    ++m_renders;
    View->update();
}

void TMain::viewpaint() {
    if (m_released) return;
    ++m_frames;
    // The framebuffer is measured in device pixels: a view 1008 wide at a ratio of 1.5 needs a
    // viewport of 1512.
    const qreal r = View->devicePixelRatioF();
    const int w = int(View->width() * r);
    const int h = int(View->height() * r);
    gl::real().Viewport(0, 0, w, h);
    m_scene.renderscene(w, h);
}

void TMain::renderscene() { render(); }

QImage TMain::grab() {
    if (!m_glready || m_released || !View) return {};
    return View->grabFramebuffer();
}

void TMain::FormResize() {
    // Reached from the view's own resizeGL as well. It ends there because setting an unchanged
    // geometry causes no new resize.
    if (View) View->setGeometry(rect());
    render();
}

void TMain::resizeEvent(QResizeEvent* event) {
    TToolForm::resizeEvent(event);
    if (View) View->setGeometry(rect());
}

void TMain::paintEvent(QPaintEvent* event) {
    TToolForm::paintEvent(event);
    FormPaint();
}

void TMain::Timer1Timer() {
    // Makes the timer a single shot. Each paint of the form restarts it, so a burst of paints
    // leads to one redraw 500 ms after the last.
    Timer1.stop();
    render();
}

void TMain::movecamera(float dx, float dy, float dz) { m_scene.movecamera(dx, dy, dz); }

void TMain::zoomcamera(float f) { m_scene.zoomcamera(f); }

void TMain::loadview(int n) { m_scene.loadview(n); }

void TMain::flyto(float zoom, dVektorTAG point) { m_scene.flyto(zoom, point); }

void TMain::closeview() {
    // The pad's place is saved here, apart from the main form's, which shutdown saves.
    if (GfxFront) QZ3xBasic1.saveform(GfxFront);
    close();
}

bool TMain::askoverwrite() {
    return ui::messageBox(this, TLanguage::gettext(kOverwriteText), TLanguage::gettext(kPresetCaption),
                          ui::Buttons::YesNo, ui::Icon::Question) == ui::IDYES;
}

void TMain::BitBtn1MouseDown(int n, bool rightbutton) {
    if (n < 1 || n > PresetButtons) return;
    // The right button saves the camera to the preset after a Yes, the left one loads it.
    if (rightbutton) {
        if (askoverwrite()) m_scene.saveview(n);
        return;
    }
    m_scene.loadview(n);
}

void TMain::FormKeyPress(char16_t key) {
    if (key >= u'1' && key <= u'9') m_scene.loadview(int(key - u'0'));
}

void TMain::FormKeyDown(int& key, bool keypad) {
    if (GfxFront) GfxFront->FormKeyDown(key, keypad);
    key = 0;
}

void TMain::FormMouseWheel(bool up) {
    if (!GfxFront) return;
    if (up) GfxFront->FormMouseWheelUp();
    else GfxFront->FormMouseWheelDown();
}

void TMain::FormMouseDown(int x, int y, bool rightbutton, bool doubleclick) {
    GlScope gl(*this);
    if (!gl) return;
    gl::Api& g = gl::real();
    // The depth read sees the frame as it is now drawn.
    viewpaint();
    GLint viewport[4] = {};
    GLdouble model[16] = {};
    GLdouble proj[16] = {};
    g.GetIntegerv(GL_VIEWPORT, viewport);
    g.GetDoublev(GL_MODELVIEW_MATRIX, model);
    g.GetDoublev(GL_PROJECTION_MATRIX, proj);
    const qreal r = View->devicePixelRatioF();
    const double wx = x * r;
    // Qt counts y from the top, GL from the bottom: at a height of 729 and a ratio of 1, y = 100
    // becomes 629.
    const double wy = View->height() * r - y * r;
    GLfloat depth = 1.0f;
    g.ReadPixels(GLint(wx), GLint(wy), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    dVektorTAG p;
    // A depth of 1 is the cleared background. The variable starts at 1, so a read that fails also
    // counts as nothing hit.
    const bool drawn = depth < 1.0f && g.UnProject(wx, wy, depth, model, proj, viewport, &p.x, &p.y, &p.z) == GL_TRUE;
    m_scene.clickat(drawn, p, rightbutton, doubleclick);
}

void TMain::showdevicestate(bool show, std::uint8_t zonestate, const qzdevice& dev, const qzstatus& status,
                            const qzstatus2& status2, bool zonelive) {
    if (!history::GfxStatus) return;
    history::GfxStatus->ShowDeviceState(show, zonestate, dev, status, status2, zonelive);
    // A click or an alarm that opens it brings it forward, active; a refresh leaves it where it is.
    if (show) ui::showInFront(history::GfxStatus);
}

bool TMain::devicestatevisible() { return history::GfxStatus && history::GfxStatus->isVisible(); }

void TMain::padaction(int code) {
    if (GfxFront) GfxFront->doaction(code);
}

void TMain::PollerTimer() {
    {
        // Refreshing devices may rebuild their display lists, which needs the context.
        GlScope gl(*this);
        if (!gl) return;
        m_scene.PollerTimer();
    }
    // Brings the keyboard back to the view twice a second, for instance after a click elsewhere in
    // the form.
    if (View) View->setFocus();
}

void TMain::SoftMoveTimerTimer() {
    // Must come before the step: a scene with more way to go starts the timer again through
    // startsoftmove, and stopping afterwards would cancel that.
    SoftMoveTimer.stop();
    m_scene.SoftMoveTimerTimer();
}

void TMain::Timer2Timer() {
    GlScope gl(*this);
    if (gl) m_scene.Timer2Timer();
}

void TMain::editcheck() {
    const bool edit = TSettings::windowexists(TLanguage::gettext(kEditorCaption));
    // The watchdog comes here each second and restarts the timer; at 80 ms it still fires many
    // times in between.
    if (edit) Timer2.start();
    else Timer2.stop();
    GlScope gl(*this);
    if (gl) m_scene.editcheck(edit);
}

void TMain::WatchdogTimer() {
    // close() starts the close sequence through FormCloseQuery, and the next line then keeps the
    // edit link from being touched.
    if (!TSettings::mainrunning()) close();
    if (m_closing || CloseTimer.isActive()) return;
    editcheck();
}

bool TMain::FormCloseQuery() {
    // A second request while the sequence runs does not start it again.
    if (!m_closing && !CloseTimer.isActive()) CloseTimer.start();
    // False refuses the close until CloseTimerTimer has set m_closing.
    return m_closing;
}

void TMain::CloseTimerTimer() {
    if (!m_closing) shutdown();
    // Ticks come every 500 ms with the count at 0, 1 and 2, so the form closes on the third, about
    // 1.5 s after the request. m_closing must be true before close(), or FormCloseQuery would
    // refuse again.
    if (m_closeticks == 2) {
        m_closing = true;
        CloseTimer.stop();
        close();
    }
    ++m_closeticks;
}

void TMain::closeEvent(QCloseEvent* event) {
    TToolForm::closeEvent(event);
    if (event->isAccepted()) {
        Watchdog.stop();
        // The pad and the dialogs are not the last windows that would end the loop.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // What another window uncovered is drawn anew at once: the toolkit would only put the last
    // composed frame back, which may be one swapped before the scene was drawn.
    if ((type == QEvent::Expose || type == QEvent::Paint) && watched == windowHandle() && windowHandle() &&
        windowHandle()->isExposed())
        render();
    // A compositing desktop sends the view no expose when its pad moves off or hides: the pad's
    // own move and hide draw the view.
    if ((type == QEvent::Move || type == QEvent::Hide) && GfxFront && watched == GfxFront && isVisible()) render();
    for (int i = 0; i < PresetButtons; ++i)
        if (watched == BitBtn[std::size_t(i)] && type == QEvent::MouseButtonPress) {
            const auto* m = static_cast<QMouseEvent*>(event);
            BitBtn1MouseDown(i + 1, m->button() == Qt::RightButton);
            // Swallows the press: the button itself never sees it, and the preset acts on press,
            // not on release.
            return true;
        }
    if (type == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        // The filter sees the keys of the whole application. Those of the pad and the dialogs
        // belong to other windows and pass on. A key delivered to the native window first is no
        // QWidget event, so it is handled once, at the widget.
        if (w && w->window() == this) {
            auto* k = static_cast<QKeyEvent*>(event);
            const QString text = k->text();
            // Decided by text, not key code: keypad 8 with Num Lock on carries "8" and loads
            // preset 8; with it off it has no text and goes to the pad as an arrow.
            if (text.size() == 1 && text.at(0) >= QLatin1Char('1') && text.at(0) <= QLatin1Char('9')) {
                FormKeyPress(char16_t(text.at(0).unicode()));
                return true;
            }
            int key = k->key();
            FormKeyDown(key, k->modifiers() & Qt::KeypadModifier);
            return true;
        }
    }
    return TToolForm::eventFilter(watched, event);
}

}  // namespace kavlo::vistane
