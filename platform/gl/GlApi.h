#pragma once
// The OpenGL 1.1 and GLU entry points the device model and the 3D view use, as one table, so that
// the same drawing code can run on the real library or on a table that only counts (fuzzing,
// benchmark baselines). The caller's rendering context must be current for every call of the real
// table.

#include <GL/gl.h>
#include <GL/glu.h>

namespace kavlo::gl {

// A GLU quadric handle (GLUquadric* on the real table).
using Quadric = void*;

class Api {
public:
    virtual ~Api() = default;

    // display lists
    virtual void NewList(GLuint list, GLenum mode) = 0;
    virtual void EndList() = 0;
    virtual void CallList(GLuint list) = 0;
    virtual void DeleteLists(GLuint list, GLsizei range) = 0;
    virtual GLboolean IsList(GLuint list) = 0;

    // matrices
    virtual void MatrixMode(GLenum mode) = 0;
    virtual void LoadIdentity() = 0;
    virtual void LoadMatrixd(const GLdouble* m) = 0;
    virtual void Translated(GLdouble x, GLdouble y, GLdouble z) = 0;
    virtual void Rotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) = 0;
    virtual void Scaled(GLdouble x, GLdouble y, GLdouble z) = 0;
    virtual void Ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) = 0;
    virtual void Perspective(GLdouble fovy, GLdouble aspect, GLdouble n, GLdouble f) = 0;
    virtual void LookAt(GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz,
                        GLdouble ux, GLdouble uy, GLdouble uz) = 0;
    virtual void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) = 0;

    // immediate-mode geometry
    virtual void Begin(GLenum mode) = 0;
    virtual void End() = 0;
    virtual void Vertex3d(GLdouble x, GLdouble y, GLdouble z) = 0;
    virtual void Normal3d(GLdouble x, GLdouble y, GLdouble z) = 0;
    virtual void TexCoord2d(GLdouble s, GLdouble t) = 0;

    // state
    virtual void Color4d(GLdouble r, GLdouble g, GLdouble b, GLdouble a) = 0;
    virtual void Enable(GLenum cap) = 0;
    virtual void Disable(GLenum cap) = 0;
    virtual void PolygonMode(GLenum face, GLenum mode) = 0;
    virtual void ShadeModel(GLenum mode) = 0;
    virtual void BindTexture(GLenum target, GLuint texture) = 0;
    virtual void BlendFunc(GLenum s, GLenum d) = 0;
    virtual void DepthFunc(GLenum f) = 0;
    virtual void Lightfv(GLenum light, GLenum pname, const GLfloat* v) = 0;
    virtual void LightModelfv(GLenum pname, const GLfloat* v) = 0;
    virtual void ColorMaterial(GLenum face, GLenum mode) = 0;
    virtual void ClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) = 0;
    virtual void Clear(GLbitfield mask) = 0;
    virtual void Finish() = 0;

    // textures
    virtual void GenTextures(GLsizei n, GLuint* textures) = 0;
    virtual void DeleteTextures(GLsizei n, const GLuint* textures) = 0;
    virtual void PixelStorei(GLenum pname, GLint param) = 0;
    virtual void TexParameteri(GLenum target, GLenum pname, GLint param) = 0;
    virtual void TexEnvf(GLenum target, GLenum pname, GLfloat param) = 0;
    virtual GLint Build2DMipmaps(GLenum target, GLint components, GLint w, GLint h, GLenum format,
                                 GLenum type, const void* data) = 0;

    // quadrics
    virtual Quadric NewQuadric() = 0;
    virtual void DeleteQuadric(Quadric q) = 0;
    virtual void QuadricTexture(Quadric q, GLboolean on) = 0;
    virtual void QuadricOrientation(Quadric q, GLenum orientation) = 0;
    virtual void QuadricDrawStyle(Quadric q, GLenum style) = 0;
    virtual void QuadricNormals(Quadric q, GLenum normals) = 0;
    virtual void Sphere(Quadric q, GLdouble radius, GLint slices, GLint stacks) = 0;
    virtual void Cylinder(Quadric q, GLdouble base, GLdouble top, GLdouble height, GLint slices,
                          GLint stacks) = 0;

    // reads
    virtual void GetDoublev(GLenum pname, GLdouble* v) = 0;
    virtual void GetIntegerv(GLenum pname, GLint* v) = 0;
    virtual void ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data) = 0;
    virtual GLint UnProject(GLdouble wx, GLdouble wy, GLdouble wz, const GLdouble* model, const GLdouble* proj,
                            const GLint* view, GLdouble* ox, GLdouble* oy, GLdouble* oz) = 0;
    virtual GLenum GetError() = 0;
};

// The table that calls libGL and libGLU.
Api& real();

}  // namespace kavlo::gl
