/*
 * Stands in for a real GL table behind gl::Api, so drawing code can run against it unchanged.
 * Calls without bookkeeping are answered in place, mostly by passing their name to outside();
 * those that change lists, primitives, textures or quadrics are defined in the source file.
 * Queries give fixed answers, so nothing a caller reads back depends on what it set. After a run
 * the accessors return the totals, and balanced() tells whether the calls paired up and nothing
 * was left open.
 */
#pragma once
// A GL table that draws nothing: it counts vertices and lists and checks that the calls pair
// (begin/end, list begin/end, only vertex data between begin and end, no list compiled inside
// another). For fuzzing and for the benchmark's baselines; needs no context.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/gl/GlApi.h"

namespace kavlo::testing {

class CountingGl final : public gl::Api {
public:
    // Direct vertices and nested calls are kept apart because a called list can still change after
    // this one is compiled.
    struct ListInfo {
        std::uint64_t vertices = 0;      // emitted directly while compiling
        std::vector<GLuint> calls;       // lists it calls
    };

    // First broken rule, empty while all calls paired.
    const std::string& fault() const { return m_fault; }
    // An empty fault is not enough: a Begin or NewList still waiting for its end breaks no rule
    // yet, but shows here.
    bool balanced() const { return m_fault.empty() && !m_inBegin && !m_inList; }
    // Vertices compiled into a list count once, when they are emitted; calling the list does not
    // add them again.
    std::uint64_t vertices() const { return m_vertices; }
    // Counts compilations, so a list compiled twice counts twice, and deleting it takes nothing
    // off.
    std::uint64_t listsCompiled() const { return m_listsCompiled; }
    // Quadrics made and not yet deleted; 0 after a run means that each was released.
    std::uint64_t quadrics() const { return m_liveQuadrics; }
    // UnProject() and GetError() are not part of this number.
    std::uint64_t calls() const { return m_calls; }
    std::uint64_t liveTextures() const { return m_liveTextures; }
    // Sum over all uploads of width * height * components, without the smaller mipmap levels;
    // deleting a texture does not lower it.
    std::uint64_t textureBytes() const { return m_textureBytes; }
    const std::map<GLuint, ListInfo>& lists() const { return m_lists; }
    // Vertices a call of `list` draws, lists it calls included (a cycle counts once).
    std::uint64_t drawnVertices(GLuint list) const;
    void reset();

    void NewList(GLuint list, GLenum mode) override;
    void EndList() override;
    void CallList(GLuint list) override;
    void DeleteLists(GLuint list, GLsizei range) override;
    GLboolean IsList(GLuint list) override;
    void MatrixMode(GLenum) override { outside("MatrixMode"); }
    void LoadIdentity() override { outside("LoadIdentity"); }
    void LoadMatrixd(const GLdouble*) override { outside("LoadMatrixd"); }
    void Translated(GLdouble x, GLdouble y, GLdouble z) override { outside("Translated"); finite(x, y, z); }
    // finite() takes three values, so the fourth goes into a second call filled up with zeros.
    void Rotated(GLdouble a, GLdouble x, GLdouble y, GLdouble z) override {
        outside("Rotated");
        finite(a, x, y);
        finite(z, 0, 0);
    }
    void Scaled(GLdouble x, GLdouble y, GLdouble z) override { outside("Scaled"); finite(x, y, z); }
    // For the projection and view calls only the place in the sequence is checked, not the values.
    void Ortho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) override { outside("Ortho"); }
    void Perspective(GLdouble, GLdouble, GLdouble, GLdouble) override { outside("Perspective"); }
    void LookAt(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) override {
        outside("LookAt");
    }
    void Viewport(GLint, GLint, GLsizei, GLsizei) override { outside("Viewport"); }
    void Begin(GLenum mode) override;
    void End() override;
    void Vertex3d(GLdouble x, GLdouble y, GLdouble z) override;
    // Normals, texture coordinates and colours are legal both inside and outside a primitive, so
    // these count themselves instead of going through outside().
    void Normal3d(GLdouble x, GLdouble y, GLdouble z) override { ++m_calls; finite(x, y, z); }
    void TexCoord2d(GLdouble s, GLdouble t) override { ++m_calls; finite(s, t, 0); }
    void Color4d(GLdouble r, GLdouble g, GLdouble b, GLdouble a) override { ++m_calls; finite(r, g, b); finite(a, 0, 0); }
    void Enable(GLenum) override { outside("Enable"); }
    void Disable(GLenum) override { outside("Disable"); }
    void PolygonMode(GLenum, GLenum) override { outside("PolygonMode"); }
    void ShadeModel(GLenum) override { outside("ShadeModel"); }
    void BindTexture(GLenum, GLuint) override { outside("BindTexture"); }
    void BlendFunc(GLenum, GLenum) override { outside("BlendFunc"); }
    void DepthFunc(GLenum) override { outside("DepthFunc"); }
    void Lightfv(GLenum, GLenum, const GLfloat*) override { outside("Lightfv"); }
    void LightModelfv(GLenum, const GLfloat*) override { outside("LightModelfv"); }
    void ColorMaterial(GLenum, GLenum) override { outside("ColorMaterial"); }
    void ClearColor(GLfloat, GLfloat, GLfloat, GLfloat) override { outside("ClearColor"); }
    void Clear(GLbitfield) override { outside("Clear"); }
    void Finish() override { outside("Finish"); }
    void GenTextures(GLsizei n, GLuint* textures) override;
    void DeleteTextures(GLsizei n, const GLuint* textures) override;
    void PixelStorei(GLenum, GLint) override { outside("PixelStorei"); }
    void TexParameteri(GLenum, GLenum, GLint) override { outside("TexParameteri"); }
    void TexEnvf(GLenum, GLenum, GLfloat) override { outside("TexEnvf"); }
    GLint Build2DMipmaps(GLenum, GLint components, GLint w, GLint h, GLenum, GLenum, const void* data) override;
    gl::Quadric NewQuadric() override;
    void DeleteQuadric(gl::Quadric q) override;
    // quadric() also does the work of outside(), so these calls are counted and placed like the
    // others.
    void QuadricTexture(gl::Quadric q, GLboolean) override { quadric(q); }
    void QuadricOrientation(gl::Quadric q, GLenum) override { quadric(q); }
    void QuadricDrawStyle(gl::Quadric q, GLenum) override { quadric(q); }
    void QuadricNormals(gl::Quadric q, GLenum) override { quadric(q); }
    void Sphere(gl::Quadric q, GLdouble radius, GLint slices, GLint stacks) override;
    void Cylinder(gl::Quadric q, GLdouble base, GLdouble top, GLdouble height, GLint slices, GLint stacks) override;
    void GetDoublev(GLenum pname, GLdouble* v) override;
    void GetIntegerv(GLenum pname, GLint* v) override;
    // The caller's buffer is left as it was.
    void ReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) override { outside("ReadPixels"); }
    GLint UnProject(GLdouble, GLdouble, GLdouble, const GLdouble*, const GLdouble*, const GLint*, GLdouble*,
                    GLdouble*, GLdouble*) override {
        // Reports failure, so the output coordinates stay unwritten.
        return GL_FALSE;
    }
    // Broken rules show up in fault(), not as GL errors.
    GLenum GetError() override { return GL_NO_ERROR; }

private:
    void fail(const std::string& what);
    void outside(const char* name);
    void finite(double a, double b, double c);
    void quadric(gl::Quadric q);
    void addVertices(std::uint64_t n);

    std::string m_fault;
    bool m_inBegin = false;
    bool m_inList = false;
    // Meaningful only while m_inList is set; EndList() leaves the old number in it.
    GLuint m_list = 0;
    std::uint64_t m_vertices = 0;
    std::uint64_t m_listsCompiled = 0;
    std::uint64_t m_calls = 0;
    std::uint64_t m_liveQuadrics = 0;
    // Starts at 1 so that no handle is null, and never goes back on a delete, so a deleted handle
    // stays unknown.
    std::uint64_t m_nextQuadric = 1;
    // Only the presence of a key matters; the value is true for every live quadric.
    std::map<std::uintptr_t, bool> m_quadrics;
    // Starts at 1 because 0 is GL's default texture.
    GLuint m_nextTexture = 1;
    std::uint64_t m_liveTextures = 0;
    std::uint64_t m_textureBytes = 0;
    std::map<GLuint, ListInfo> m_lists;
};

}  // namespace kavlo::testing
