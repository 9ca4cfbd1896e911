/*
 * Sets up a current compatibility OpenGL context that draws into its own framebuffer object, then
 * reads back pixels and depth so that tests can check what was drawn. The constructor leaves
 * context and framebuffer bound, and the other calls that touch GL work on that state, so ok() has
 * to be true before they are used. A camera call and a lighting mode come first, then clear(), the
 * drawing, and the readback. Both cameras put the view into the projection matrix, and project()
 * and unproject() read the matrices back from GL, so they follow whatever was set last. GL counts
 * rows from the bottom and callers from the top; the pixel functions convert between the two.
 */
#include "testing/GlTestContext.h"

#include <QDir>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>
#include <cmath>
#include <cstdlib>

namespace kavlo::testing {

// Each failure returns early with m_error set and m_ok still false, so the members created after
// that point stay null.
GlTestContext::GlTestContext(int width, int height) : m_width(width), m_height(height) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    format.setDepthBufferSize(24);
    format.setSamples(0);
    m_surface = std::make_unique<QOffscreenSurface>();
    m_surface->setFormat(format);
    m_surface->create();
    m_context = std::make_unique<QOpenGLContext>();
    m_context->setFormat(format);
    if (!m_context->create()) {
        m_error = QStringLiteral("no OpenGL context (is a display with GLX there?)");
        return;
    }
    if (!m_context->makeCurrent(m_surface.get())) {
        m_error = QStringLiteral("the context cannot be made current");
        return;
    }
    // Creating the framebuffer object needs the context to be current already. Its default has no
    // depth attachment, without which depth testing and depthAt() would have nothing to work on.
    QOpenGLFramebufferObjectFormat fbo;
    fbo.setAttachment(QOpenGLFramebufferObject::Depth);
    fbo.setSamples(0);
    m_fbo = std::make_unique<QOpenGLFramebufferObject>(width, height, fbo);
    if (!m_fbo->isValid() || !m_fbo->bind()) {
        m_error = QStringLiteral("no framebuffer object");
        return;
    }
    gl().Viewport(0, 0, width, height);
    m_ok = true;
}

// The framebuffer's GL objects can be freed only while the context is current, hence the order
// here. The members then go in reverse order of declaration, the context before its surface.
GlTestContext::~GlTestContext() {
    if (m_context && m_surface) m_context->makeCurrent(m_surface.get());
    m_fbo.reset();
    if (m_context) m_context->doneCurrent();
}

void GlTestContext::orthoCamera(GlPoint c, GlPoint e, GlPoint up, double ppu) {
    gl::Api& g = gl();
    // Half the visible width in world units: 200 pixels at 10 per unit give 10, so x runs from -10
    // to 10 about the centre.
    const double hw = m_width / 2.0 / ppu;
    const double hh = m_height / 2.0 / ppu;
    g.MatrixMode(GL_PROJECTION);
    g.LoadIdentity();
    g.Ortho(-hw, hw, -hh, hh, -50, 50);
    // Multiplied onto the projection, so eye space equals world space while model-view is the
    // identity. The length of `e` does not change the picture's scale, but it shifts the depth
    // range, which reaches 50 units either side of the eye.
    g.LookAt(c.x + e.x, c.y + e.y, c.z + e.z, c.x, c.y, c.z, up.x, up.y, up.z);
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
}

void GlTestContext::perspectiveCamera(GlPoint eye, GlPoint c, double fovy) {
    gl::Api& g = gl();
    g.MatrixMode(GL_PROJECTION);
    g.LoadIdentity();
    g.Perspective(fovy, double(m_width) / double(m_height), 0.05, 200);
    // Up is fixed to z, so the eye must not be straight above or below the centre.
    g.LookAt(eye.x, eye.y, eye.z, c.x, c.y, c.z, 0, 0, 1);
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
}

void GlTestContext::unshaded() {
    gl::Api& g = gl();
    static const GLfloat one[4] = {1, 1, 1, 1};
    g.LightModelfv(GL_LIGHT_MODEL_AMBIENT, one);
    g.Disable(GL_LIGHT0);
    g.Enable(GL_COLOR_MATERIAL);
    g.ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    g.Enable(GL_DEPTH_TEST);
    g.DepthFunc(GL_LEQUAL);
    g.Disable(GL_BLEND);
    // Dithering could alter the colour values that are read back.
    g.Disable(GL_DITHER);
    g.ShadeModel(GL_SMOOTH);
}

void GlTestContext::shaded() {
    gl::Api& g = gl();
    static const GLfloat ambient[4] = {0.45f, 0.45f, 0.45f, 1};
    static const GLfloat diffuse[4] = {0.7f, 0.7f, 0.7f, 1};
    // The global ambient already supplies the base level: a lit face turned away from the light
    // gets 0.45 of its colour, one facing it 0.45 + 0.7, clamped to 1.
    static const GLfloat zero[4] = {0, 0, 0, 1};
    // A directional light from the front, above and to the left.
    static const GLfloat direction[4] = {-0.3f, 1.0f, 0.8f, 0};
    g.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    g.Lightfv(GL_LIGHT0, GL_AMBIENT, zero);
    g.Lightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    // GL transforms the position by the model-view matrix current at this call, so the direction
    // is in world axes only while that is the identity, as the camera calls leave it. The w of 0
    // makes it directional.
    g.Lightfv(GL_LIGHT0, GL_POSITION, direction);
    g.Enable(GL_LIGHT0);
    g.Enable(GL_COLOR_MATERIAL);
    g.ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    // Keeps normals at unit length under a scaling model-view, which would otherwise change the
    // brightness.
    g.Enable(GL_NORMALIZE);
    g.Enable(GL_DEPTH_TEST);
    g.DepthFunc(GL_LEQUAL);
    g.Enable(GL_BLEND);
    g.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g.ShadeModel(GL_SMOOTH);
}

void GlTestContext::clear(QColor bg) {
    gl().ClearColor(GLfloat(bg.redF()), GLfloat(bg.greenF()), GLfloat(bg.blueF()), 1.0f);
    gl().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

QImage GlTestContext::grab() {
    gl().Finish();
    QImage image(m_width, m_height, QImage::Format_RGBA8888);
    gl().PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl().ReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // Flips vertically, since GL delivers the bottom row first, and drops the alpha that blending
    // may have left below 1.
    return image.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
}

namespace {

struct Transforms {
    GLdouble proj[16];
    GLdouble model[16];
    GLint view[4];
    explicit Transforms(gl::Api& g) {
        g.GetDoublev(GL_PROJECTION_MATRIX, proj);
        g.GetDoublev(GL_MODELVIEW_MATRIX, model);
        g.GetIntegerv(GL_VIEWPORT, view);
    }
};

}  // namespace

GlPoint GlTestContext::project(GlPoint w) {
    const Transforms t(gl());
    GlPoint out;
    gluProject(w.x, w.y, w.z, t.model, t.proj, t.view, &out.x, &out.y, &out.z);
    return out;
}

QPoint GlTestContext::pixelOf(GlPoint w) {
    const GlPoint p = project(w);
    // With a height of 100, a window y of 0.5 gives row 99. Rounding down keeps -0.5 at -1,
    // outside the image, where a plain cast would give 0.
    return QPoint(int(std::floor(p.x)), m_height - 1 - int(std::floor(p.y)));
}

float GlTestContext::depthAt(int x, int y) {
    GLfloat d = 1.0f;
    gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl().ReadPixels(x, m_height - 1 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
}

GlPoint GlTestContext::unproject(int x, int y) {
    const Transforms t(gl());
    const double d = depthAt(x, y);
    GlPoint out;
    // Aims at the pixel's middle: with a height of 100, pixel (10, 20) becomes window (10.5,
    // 79.5). Where nothing was drawn the depth is 1, so the result lies on the far plane.
    gl().UnProject(x + 0.5, m_height - 1 - y + 0.5, d, t.model, t.proj, t.view, &out.x, &out.y, &out.z);
    return out;
}

QString GlTestContext::save(const QImage& image, const QString& name) {
    const char* dir = std::getenv("KAVLO_TEST_OUTPUT");
    QString folder = dir && *dir ? QString::fromLocal8Bit(dir) : QDir::currentPath();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // Taken from the full path, so a `name` with slashes gets its subfolders too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    image.save(path);
    return path;
}

}  // namespace kavlo::testing
