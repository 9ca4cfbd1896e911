/*
 * Forwards the calls of the Api table to the OpenGL and GLU functions of the same names and hands
 * their results back unchanged. Drawing code gets the table from real() and works through the Api
 * reference, so it need not know which table it holds. What lasts from one call to the next, such
 * as the matrix mode, an open display list or the bound texture, lives in the current context and
 * not here, so the order of calls matters just as in plain OpenGL.
 */
#include "platform/gl/GlApi.h"

namespace kavlo::gl {

namespace {

// The table passes quadrics as void*, so the handle is cast back before GLU sees it. The cast
// checks nothing: q has to come from this table's NewQuadric(), not from another Api
// implementation.
GLUquadric* quad(Quadric q) {
    return static_cast<GLUquadric*>(q);
}

class RealApi final : public Api {
public:
    // With GL_COMPILE the list commands that follow are recorded instead of run, until EndList().
    // Lists are not opened inside one another.
    void NewList(GLuint list, GLenum mode) override { glNewList(list, mode); }
    void EndList() override { glEndList(); }
    void CallList(GLuint list) override { glCallList(list); }
    // Covers consecutive names: list 5 with range 3 deletes 5, 6 and 7.
    void DeleteLists(GLuint list, GLsizei range) override { glDeleteLists(list, range); }
    GLboolean IsList(GLuint list) override { return glIsList(list); }

    void MatrixMode(GLenum mode) override { glMatrixMode(mode); }
    void LoadIdentity() override { glLoadIdentity(); }
    void LoadMatrixd(const GLdouble* m) override { glLoadMatrixd(m); }
    // This and the next two multiply the current matrix from the right, so the transform issued
    // last reaches a vertex first.
    void Translated(GLdouble x, GLdouble y, GLdouble z) override { glTranslated(x, y, z); }
    void Rotated(GLdouble a, GLdouble x, GLdouble y, GLdouble z) override { glRotated(a, x, y, z); }
    void Scaled(GLdouble x, GLdouble y, GLdouble z) override { glScaled(x, y, z); }
    void Ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) override {
        glOrtho(l, r, b, t, n, f);
    }
    // Multiplies onto the current matrix, as Ortho() and LookAt() do, so a fresh projection needs
    // LoadIdentity() first.
    void Perspective(GLdouble fovy, GLdouble aspect, GLdouble n, GLdouble f) override {
        gluPerspective(fovy, aspect, n, f);
    }
    void LookAt(GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz, GLdouble ux,
                GLdouble uy, GLdouble uz) override {
        gluLookAt(ex, ey, ez, cx, cy, cz, ux, uy, uz);
    }
    void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) override { glViewport(x, y, w, h); }

    void Begin(GLenum mode) override { glBegin(mode); }
    void End() override { glEnd(); }
    void Vertex3d(GLdouble x, GLdouble y, GLdouble z) override { glVertex3d(x, y, z); }
    void Normal3d(GLdouble x, GLdouble y, GLdouble z) override { glNormal3d(x, y, z); }
    void TexCoord2d(GLdouble s, GLdouble t) override { glTexCoord2d(s, t); }

    void Color4d(GLdouble r, GLdouble g, GLdouble b, GLdouble a) override { glColor4d(r, g, b, a); }
    void Enable(GLenum cap) override { glEnable(cap); }
    void Disable(GLenum cap) override { glDisable(cap); }
    void PolygonMode(GLenum face, GLenum mode) override { glPolygonMode(face, mode); }
    void ShadeModel(GLenum mode) override { glShadeModel(mode); }
    void BindTexture(GLenum target, GLuint texture) override { glBindTexture(target, texture); }
    void BlendFunc(GLenum s, GLenum d) override { glBlendFunc(s, d); }
    void DepthFunc(GLenum f) override { glDepthFunc(f); }
    void Lightfv(GLenum light, GLenum pname, const GLfloat* v) override { glLightfv(light, pname, v); }
    void LightModelfv(GLenum pname, const GLfloat* v) override { glLightModelfv(pname, v); }
    void ColorMaterial(GLenum face, GLenum mode) override { glColorMaterial(face, mode); }
    void ClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) override { glClearColor(r, g, b, a); }
    void Clear(GLbitfield mask) override { glClear(mask); }
    void Finish() override { glFinish(); }

    void GenTextures(GLsizei n, GLuint* t) override { glGenTextures(n, t); }
    void DeleteTextures(GLsizei n, const GLuint* t) override { glDeleteTextures(n, t); }
    void PixelStorei(GLenum pname, GLint param) override { glPixelStorei(pname, param); }
    void TexParameteri(GLenum target, GLenum pname, GLint param) override { glTexParameteri(target, pname, param); }
    void TexEnvf(GLenum target, GLenum pname, GLfloat param) override { glTexEnvf(target, pname, param); }
    // Returns 0 on success, the opposite sense of UnProject(). Rows are read by the PixelStorei()
    // settings: at an unpack alignment of 4, RGB bytes 3 pixels wide take 12 bytes a row, not 9.
    GLint Build2DMipmaps(GLenum target, GLint components, GLint w, GLint h, GLenum format, GLenum type,
                         const void* data) override {
        return gluBuild2DMipmaps(target, components, w, h, format, type, data);
    }

    // Null when GLU has no memory left; otherwise the caller owns it until DeleteQuadric().
    Quadric NewQuadric() override { return gluNewQuadric(); }
    void DeleteQuadric(Quadric q) override { gluDeleteQuadric(quad(q)); }
    void QuadricTexture(Quadric q, GLboolean on) override { gluQuadricTexture(quad(q), on); }
    void QuadricOrientation(Quadric q, GLenum o) override { gluQuadricOrientation(quad(q), o); }
    void QuadricDrawStyle(Quadric q, GLenum s) override { gluQuadricDrawStyle(quad(q), s); }
    void QuadricNormals(Quadric q, GLenum n) override { gluQuadricNormals(quad(q), n); }
    void Sphere(Quadric q, GLdouble r, GLint slices, GLint stacks) override { gluSphere(quad(q), r, slices, stacks); }
    void Cylinder(Quadric q, GLdouble base, GLdouble top, GLdouble h, GLint slices, GLint stacks) override {
        gluCylinder(quad(q), base, top, h, slices, stacks);
    }

    void GetDoublev(GLenum pname, GLdouble* v) override { glGetDoublev(pname, v); }
    void GetIntegerv(GLenum pname, GLint* v) override { glGetIntegerv(pname, v); }
    void ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data) override {
        glReadPixels(x, y, w, h, format, type, data);
    }
    // Returns GL_FALSE when the matrices can't be inverted. Window y counts from the bottom, so a
    // mouse position measured from the top must be flipped first.
    GLint UnProject(GLdouble wx, GLdouble wy, GLdouble wz, const GLdouble* model, const GLdouble* proj,
                    const GLint* view, GLdouble* ox, GLdouble* oy, GLdouble* oz) override {
        return gluUnProject(wx, wy, wz, model, proj, view, ox, oy, oz);
    }
    GLenum GetError() override { return glGetError(); }
};

}  // namespace

// Built at the first call and shared by all callers, who must not delete it. Fetching it needs no
// context.
Api& real() {
    static RealApi api;
    return api;
}

}  // namespace kavlo::gl
