/*
 * Takes a stream of GL calls and keeps counts and a fault text instead of drawing. Calls that are
 * illegal inside a primitive pass through outside(), which counts them and tests m_inBegin. A
 * broken rule is noted and the call carries on, so the caller looks at the fault after the run.
 * Vertices add to the grand total and, while a list is compiled, to that list's entry, from which
 * drawnVertices() adds up nested lists later.
 */
#include "testing/CountingGl.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace kavlo::testing {

void CountingGl::fail(const std::string& what) {
    if (m_fault.empty()) m_fault = what;
}

void CountingGl::outside(const char* name) {
    ++m_calls;
    if (m_inBegin) fail(std::string(name) + " between Begin and End");
}

void CountingGl::finite(double a, double b, double c) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) fail("a value that is not finite");
}

// A handle is a number cast to a pointer type; it is only looked up, never dereferenced.
void CountingGl::quadric(gl::Quadric q) {
    outside("quadric call");
    if (!m_quadrics.count(reinterpret_cast<std::uintptr_t>(q))) fail("a call on a quadric that does not exist");
}

void CountingGl::addVertices(std::uint64_t n) {
    m_vertices += n;
    if (m_inList) m_lists[m_list].vertices += n;
}

// The number counters start again too, so texture names and quadric handles from before a reset
// are handed out a second time.
void CountingGl::reset() {
    *this = CountingGl();
}

void CountingGl::NewList(GLuint list, GLenum mode) {
    outside("NewList");
    if (m_inList) fail("NewList inside a list");
    if (mode != GL_COMPILE && mode != GL_COMPILE_AND_EXECUTE) fail("NewList with an unknown mode");
    if (list == 0) fail("NewList of list 0");
    m_inList = true;
    m_list = list;
    // Compiling an existing number again drops its old vertices and calls.
    m_lists[list] = ListInfo();
    ++m_listsCompiled;
}

void CountingGl::EndList() {
    outside("EndList");
    if (!m_inList) fail("EndList without NewList");
    m_inList = false;
}

void CountingGl::CallList(GLuint list) {
    outside("CallList");
    // Stored by number and resolved only in drawnVertices(), so a list may be called before it is
    // compiled. The call adds nothing to m_vertices.
    if (m_inList) m_lists[m_list].calls.push_back(list);
}

void CountingGl::DeleteLists(GLuint list, GLsizei range) {
    outside("DeleteLists");
    for (GLsizei i = 0; i < range; ++i) m_lists.erase(list + GLuint(i));
}

GLboolean CountingGl::IsList(GLuint list) {
    outside("IsList");
    return m_lists.count(list) ? GL_TRUE : GL_FALSE;
}

void CountingGl::Begin(GLenum mode) {
    ++m_calls;
    if (m_inBegin) fail("Begin inside Begin");
    // GL_POLYGON is the highest primitive mode, so one comparison covers them all.
    if (mode > GL_POLYGON) fail("Begin with an unknown primitive");
    m_inBegin = true;
}

void CountingGl::End() {
    ++m_calls;
    if (!m_inBegin) fail("End without Begin");
    m_inBegin = false;
}

void CountingGl::Vertex3d(GLdouble x, GLdouble y, GLdouble z) {
    ++m_calls;
    finite(x, y, z);
    if (!m_inBegin) fail("Vertex outside Begin and End");
    addVertices(1);
}

void CountingGl::GenTextures(GLsizei n, GLuint* textures) {
    outside("GenTextures");
    for (GLsizei i = 0; i < n; ++i) textures[i] = m_nextTexture++;
    m_liveTextures += std::uint64_t(n);
}

void CountingGl::DeleteTextures(GLsizei n, const GLuint* textures) {
    outside("DeleteTextures");
    // Name 0 is skipped, as in GL, and the unsigned count stops at 0 instead of wrapping.
    for (GLsizei i = 0; i < n; ++i)
        if (textures[i] != 0 && m_liveTextures > 0) --m_liveTextures;
}

GLint CountingGl::Build2DMipmaps(GLenum, GLint components, GLint w, GLint h, GLenum format, GLenum, const void* data) {
    outside("Build2DMipmaps");
    if (w <= 0 || h <= 0 || components <= 0 || data == nullptr) {
        fail("Build2DMipmaps without pixels");
        return GLU_INVALID_VALUE;
    }
    // Touch the first and the last byte: a picture shorter than it claims shows under ASan.
    const auto* p = static_cast<const unsigned char*>(data);
    // The pixels come in `format`; the driver keeps `components` of them.
    const std::size_t channels = format == GL_LUMINANCE ? 1 : format == GL_RGBA || format == GL_BGRA ? 4 : 3;
    // Rows are padded to a multiple of 4 bytes, GL's default unpack alignment: 3 RGB pixels take 9
    // bytes, so the stride is 12.
    const std::size_t stride = (std::size_t(w) * channels + 3) / 4 * 4;
    volatile unsigned char sink = p[0];
    // The last row needs no padding: a 3 x 2 RGB picture ends at byte 12 * 1 + 9 - 1 = 20. The
    // volatile target keeps the compiler from dropping the reads.
    sink = p[stride * std::size_t(h - 1) + std::size_t(w) * channels - 1];
    (void)sink;
    m_textureBytes += std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(components);
    return 0;
}

gl::Quadric CountingGl::NewQuadric() {
    outside("NewQuadric");
    const std::uintptr_t id = m_nextQuadric++;
    m_quadrics[id] = true;
    ++m_liveQuadrics;
    return reinterpret_cast<gl::Quadric>(id);
}

void CountingGl::DeleteQuadric(gl::Quadric q) {
    outside("DeleteQuadric");
    if (!m_quadrics.erase(reinterpret_cast<std::uintptr_t>(q))) fail("DeleteQuadric of a quadric that does not exist");
    else --m_liveQuadrics;
}

// GLU draws a sphere as `stacks` quad strips of (slices + 1) vertex pairs, a cylinder likewise.
void CountingGl::Sphere(gl::Quadric q, GLdouble radius, GLint slices, GLint stacks) {
    quadric(q);
    finite(radius, 0, 0);
    // 10 slices and 5 stacks give 5 * 11 * 2 = 110 vertices.
    addVertices(std::uint64_t(stacks) * std::uint64_t(slices + 1) * 2);
}

void CountingGl::Cylinder(gl::Quadric q, GLdouble base, GLdouble top, GLdouble height, GLint slices, GLint stacks) {
    quadric(q);
    finite(base, top, height);
    addVertices(std::uint64_t(stacks) * std::uint64_t(slices + 1) * 2);
}

void CountingGl::GetDoublev(GLenum, GLdouble* v) {
    outside("GetDoublev");
    // Indices 0, 5, 10 and 15 are the diagonal, so every query yields the identity matrix and
    // needs room for 16 values.
    for (int i = 0; i < 16; ++i) v[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void CountingGl::GetIntegerv(GLenum, GLint* v) {
    outside("GetIntegerv");
    std::memset(v, 0, sizeof(GLint) * 4);
}

std::uint64_t CountingGl::drawnVertices(GLuint list) const {
    // Holds only the lists on the current path, since each is removed on the way out. A list
    // called twice therefore counts twice, while a cycle ends at its first repeat: list 1 with 4
    // vertices calling list 2 with 3 vertices twice gives 10.
    std::set<GLuint> seen;
    std::function<std::uint64_t(GLuint)> walk = [&](GLuint l) -> std::uint64_t {
        const auto it = m_lists.find(l);
        if (it == m_lists.end() || !seen.insert(l).second) return 0;
        std::uint64_t n = it->second.vertices;
        for (const GLuint c : it->second.calls) n += walk(c);
        seen.erase(l);
        return n;
    };
    return walk(list);
}

}  // namespace kavlo::testing
