#pragma once
// An OpenGL compatibility context on an offscreen surface with a framebuffer object, for tests and
// benchmarks under Xvfb (the xcb platform: Qt's offscreen platform has no GL). A test camera looks
// along a fixed axis with a fixed number of pixels per world unit, and the unshaded mode makes a
// lit face read exactly its colour.

#include <QImage>
#include <QString>
#include <memory>

#include "platform/gl/GlApi.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace kavlo::testing {

struct GlPoint {
    double x = 0;
    double y = 0;
    double z = 0;
};

class GlTestContext {
public:
    GlTestContext(int width, int height);
    ~GlTestContext();
    GlTestContext(const GlTestContext&) = delete;
    GlTestContext& operator=(const GlTestContext&) = delete;

    // False when no context could be made (the reason in error()).
    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    gl::Api& gl() { return gl::real(); }

    // Orthographic camera looking from `centre` + `towardEye` at `centre`, `up` on screen upward,
    // `pixelsPerUnit` pixels per world unit. Model-view is left the identity.
    void orthoCamera(GlPoint centre, GlPoint towardEye, GlPoint up, double pixelsPerUnit);
    // The 3D view's kind of camera: perspective with the eye, the centre and z up.
    void perspectiveCamera(GlPoint eye, GlPoint centre, double fovy = 45.0);
    // Lighting on with a global ambient of 1 and light 0 off; colours drive the material, so a
    // face shows its colour unchanged. Depth test on, blending off.
    void unshaded();
    // Shaded for pictures: one light from the eye's side, blending for the translucent parts.
    void shaded();
    // Clears colour (to `background`) and depth.
    void clear(QColor background = Qt::black);

    // The frame as drawn, top row first.
    QImage grab();
    // Window coordinates (origin bottom left) of a world point, through the current projection.
    GlPoint project(GlPoint world);
    // Pixel (x from left, y from top) of a world point.
    QPoint pixelOf(GlPoint world);
    // Depth buffer value at pixel (x from left, y from top); 1.0 where nothing was drawn.
    float depthAt(int x, int y);
    // The world point drawn at pixel (x, y), through its depth.
    GlPoint unproject(int x, int y);
    // Saves `image` as <name>.png in $KAVLO_TEST_OUTPUT (else the current folder); returns the path.
    static QString save(const QImage& image, const QString& name);

private:
    bool m_ok = false;
    QString m_error;
    int m_width;
    int m_height;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
};

}  // namespace kavlo::testing
