// Shared lists, housings by device type, the name label and the tube route.

#include <algorithm>
#include <cmath>

#include "package/QZ3xGfxDev.h"

namespace kavlo {

namespace {

// Compiles the OpenGL display lists that a device is drawn from. makebasics() records the shared
// shapes under fixed numbers; drawTAG(), makegehlist() and drawrohr() record one list each per
// device, numbered by a base plus devnr, and call the shared shapes by number. Type, status,
// selection and sizes are read while a list is compiled, so a change shows only once that list is
// built again. Shared lists undo their transforms with the inverse calls, while the small helpers
// such as stub() and piece() rely on objpos() to put the matrix back at the device before the next
// part is placed.
struct Face {
    double n[3];
    // Corners run counter-clockwise seen from the side the normal points to. For kPlusZ the first
    // two edges are +x and +y, whose cross product is +z. Keep that order when editing a face,
    // because culling and two-sided lighting judge front and back by it.
    double v[4][3];
};

// The unit cube's faces with outward normals.
constexpr Face kMinusY{{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}};
constexpr Face kPlusY{{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}};
constexpr Face kMinusZ{{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}};
constexpr Face kPlusZ{{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
constexpr Face kMinusX{{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}};
constexpr Face kPlusX{{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};

// Grid lines of an area per direction: a damaged size must not stall the list build.
constexpr int kMaxGridLines = 2000;

}  // namespace

// One lap around the ring in steps of 0.1 along an axis or 0.14 on the diagonal, clockwise seen
// from +z. Entries i and i + 8 lie opposite each other: entry 1 is (0.1, 0.3) and entry 9 is
// (-0.1, -0.3).
const std::array<std::array<double, 2>, 16> TQZ3xGfxDev::RingPlaces = {{
    {0, 0.3}, {0.1, 0.3}, {0.2, 0.2}, {0.3, 0.1}, {0.3, 0}, {0.3, -0.1}, {0.2, -0.2}, {0.1, -0.3},
    {0, -0.3}, {-0.1, -0.3}, {-0.2, -0.2}, {-0.3, -0.1}, {-0.3, 0}, {-0.3, 0.1}, {-0.2, 0.2}, {-0.1, 0.3},
}};

// m_current follows only the colours set through here. Lists that carry their own Color4d, such as
// 31, 60 or 300, change the GL colour without touching it.
void TQZ3xGfxDev::colour(double r, double g, double b, double a) {
    m_current = {r, g, b, a};
    m_gl->Color4d(r, g, b, a);
}

void TQZ3xGfxDev::bindslot(int slot) {
    // Inside a list under construction, the texture name returned at this moment is what gets
    // recorded. If the slot later holds a texture with another name, the list keeps binding the
    // old one until it is rebuilt.
    m_gl->BindTexture(GL_TEXTURE_2D, texture(slot));
}

void TQZ3xGfxDev::quad(const double (*v)[3], const double* n) {
    m_gl->Begin(GL_QUADS);
    // With a null normal the quad is lit by whichever normal was set last.
    if (n) m_gl->Normal3d(n[0], n[1], n[2]);
    for (int i = 0; i < 4; ++i) m_gl->Vertex3d(v[i][0], v[i][1], v[i][2]);
    m_gl->End();
}

void TQZ3xGfxDev::texquad(const double (*v)[3], const double (*t)[2], const double* n) {
    m_gl->Begin(GL_QUADS);
    m_gl->Normal3d(n[0], n[1], n[2]);
    for (int i = 0; i < 4; ++i) {
        m_gl->TexCoord2d(t[i][0], t[i][1]);
        m_gl->Vertex3d(v[i][0], v[i][1], v[i][2]);
    }
    m_gl->End();
}

// The scale acts before the move, so x, y, z is where the origin of the shape ends up, whatever
// its size.
void TQZ3xGfxDev::piece(GLuint list, double x, double y, double z, double sx, double sy, double sz) {
    m_gl->Translated(x, y, z);
    m_gl->Scaled(sx, sy, sz);
    m_gl->CallList(list);
    objpos();
}

void TQZ3xGfxDev::node() {
    // The colour set here stays in force after the sphere, and many stub() calls that follow a
    // node() depend on it for the device colour.
    devcolour();
    m_gl->CallList(40);
}

// List 30 is a tube of radius 0.04 running from z = 0 to 1, so moving it to z0 and stretching it
// by z1 - z0 makes it end at z1. For example -0.5 and -0.4 give a length of 0.1. Equal ends would
// flatten the matrix to zero height.
void TQZ3xGfxDev::stub(double x, double y, double z0, double z1) {
    m_gl->Translated(x, y, z0);
    m_gl->Scaled(1, 1, z1 - z0);
    m_gl->CallList(30);
    objpos();
}

void TQZ3xGfxDev::stubx(double x, double y, double z, double length) {
    m_gl->Translated(x, y, z);
    // A turn of -90 degrees about y takes +z to -x, so the tube runs from x down to x - length.
    m_gl->Rotated(-90, 0, 1, 0);
    m_gl->Scaled(1, 1, length);
    m_gl->CallList(30);
    objpos();
}

void TQZ3xGfxDev::stubpy(double x, double y, double z, double length) {
    m_gl->Translated(x, y, z);
    // A turn of -90 degrees about x takes +z to +y, so the tube runs from y up to y + length.
    m_gl->Rotated(-90, 1, 0, 0);
    m_gl->Scaled(1, 1, length);
    m_gl->CallList(30);
    objpos();
}

// The wide end, radius 0.06, lies at z + length, or at z - length when down is set. List 31 sets
// its own translucent colour, so a caller that draws on in the device colour has to call
// devcolour() again.
void TQZ3xGfxDev::funnel(double x, double y, double z, double length, bool down) {
    m_gl->Translated(x, y, z);
    if (down) m_gl->Rotated(180, 1, 0, 0);
    m_gl->Scaled(1, 1, length);
    m_gl->CallList(31);
    objpos();
}

void TQZ3xGfxDev::panel(double x, double y, double z) {
    m_gl->Translated(x, y, z);
    m_gl->CallList(300);
    objpos();
}

void TQZ3xGfxDev::tube(double x, double y, double z0, double z1, double r, double g, double b, double a) {
    colour(r, g, b, a);
    stub(x, y, z0, z1);
}

void TQZ3xGfxDev::makebasics() {
    // Releasing the old quadrics first lets this method run repeatedly without leaking them.
    // NewList on a number already in use replaces its content, and lists that call that number
    // pick up the new shape.
    freequadrics();
    m_qsphere = m_gl->NewQuadric();
    m_qcylinder = m_gl->NewQuadric();
    m_qcone = m_gl->NewQuadric();
    m_gl->QuadricTexture(m_qsphere, GL_TRUE);
    m_gl->QuadricOrientation(m_qsphere, GLU_OUTSIDE);
    m_gl->QuadricDrawStyle(m_qsphere, GLU_FILL);
    m_gl->QuadricNormals(m_qsphere, GLU_SMOOTH);
    m_gl->QuadricTexture(m_qcylinder, GL_TRUE);
    m_gl->QuadricNormals(m_qcylinder, GLU_FLAT);
    m_gl->QuadricTexture(m_qcone, GL_FALSE);
    m_gl->QuadricNormals(m_qcone, GLU_FLAT);
    gl::Api& g = *m_gl;

    // The sphere is closed and always drawn opaque, under transforms that keep its winding: its far
    // half is hidden behind its near half. Culling it spares the rasteriser a third of the scene's
    // triangles; the view draws with culling off.
    g.NewList(40, GL_COMPILE);
    g.Enable(GL_CULL_FACE);
    g.Sphere(m_qsphere, 0.04, 18, 9);
    g.Disable(GL_CULL_FACE);
    g.EndList();

    g.NewList(30, GL_COMPILE);
    g.Cylinder(m_qcylinder, 0.04, 0.04, 1.0, 18, 1);
    g.EndList();

    g.NewList(31, GL_COMPILE);
    g.Color4d(0, 0.7, 0.7, 0.4);
    g.Cylinder(m_qcone, 0.04, 0.06, 1.0, 18, 1);
    g.EndList();

    g.NewList(70, GL_COMPILE);
    // The solid unit cube sets no colour, so it takes the one current at the call.
    for (const Face* f : {&kMinusY, &kPlusY, &kMinusZ, &kPlusZ, &kMinusX, &kPlusX}) quad(f->v, f->n);
    g.EndList();

    g.NewList(80, GL_COMPILE);
    g.Disable(GL_LIGHTING);
    g.Begin(GL_LINES);
    // Twelve edges: four parallel to each axis, with the two bits of i choosing the corner in the
    // other two directions. For axis 0 and i = 2, u is y and w is z, giving the edge from (0, 0,
    // 1) to (1, 0, 1).
    for (int axis = 0; axis < 3; ++axis) {
        for (int i = 0; i < 4; ++i) {
            double a[3] = {0, 0, 0};
            double b[3] = {0, 0, 0};
            const int u = (axis + 1) % 3;
            const int w = (axis + 2) % 3;
            a[u] = b[u] = (i & 1) ? 1 : 0;
            a[w] = b[w] = (i & 2) ? 1 : 0;
            b[axis] = 1;
            g.Vertex3d(a[0], a[1], a[2]);
            g.Vertex3d(b[0], b[1], b[2]);
        }
    }
    g.End();
    g.Enable(GL_LIGHTING);
    g.EndList();

    static constexpr double kFrontUp[3] = {0, 1, 0};
    static constexpr double kLabel[4][3] = {{0, 0, 0}, {0, 0, 0.25}, {0.4, 0, 0.25}, {0.4, 0, 0}};
    g.NewList(90, GL_COMPILE);
    // Whoever calls this list must have enabled texturing and bound the label texture beforehand,
    // as drawTAG() does. The list switches texturing off again at its end.
    texquad(kLabel, FrontTexture, kFrontUp);
    g.Disable(GL_TEXTURE_2D);
    g.EndList();

    g.NewList(95, GL_COMPILE);
    g.Color4d(1, 1, 1, 1);
    g.Translated(0, 0.01, 0);
    g.Enable(GL_TEXTURE_2D);
    bindslot(SlotNameplate);
    // The plate grows toward -x while its texture runs from 0 to 1, so the text reads from left to
    // right for a viewer on the +y side with z up.
    static constexpr double kPlate[4][3] = {{0, 0, 0}, {-0.2, 0, 0}, {-0.2, 0, 0.06}, {0, 0, 0.06}};
    static constexpr double kPlateTex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    texquad(kPlate, kPlateTex, kFrontUp);
    g.Disable(GL_TEXTURE_2D);
    g.Translated(0, -0.01, 0);
    g.EndList();

    // Housing boxes: the unit cube without its front face.
    const auto housing = [&](double front, double rest, double bottom) {
        // The grey called front goes to the -y face; the +y side is the one left open. The three
        // greys shade the box by fixed colour in addition to the lighting.
        g.Color4d(front, front, front, 1);
        quad(kMinusY.v, kMinusY.n);
        g.Color4d(bottom, bottom, bottom, 1);
        quad(kMinusZ.v, kMinusZ.n);
        g.Color4d(rest, rest, rest, 1);
        quad(kMinusX.v, kMinusX.n);
        quad(kPlusX.v, kPlusX.n);
        quad(kPlusZ.v, kPlusZ.n);
    };
    g.NewList(100, GL_COMPILE);
    housing(0.5, 0.6, 0.4);
    g.EndList();
    g.NewList(101, GL_COMPILE);
    housing(0.7, 0.8, 0.8);
    g.EndList();
    g.NewList(102, GL_COMPILE);
    // Only the -z and -x faces: a corner piece that makegehlist() turns and stretches into the
    // walls of its type 43 cabinet.
    g.Color4d(0.8, 0.8, 0.8, 1);
    quad(kMinusZ.v, kMinusZ.n);
    quad(kMinusX.v, kMinusX.n);
    g.EndList();

    g.NewList(201, GL_COMPILE);
    g.CallList(40);
    // The slanted tube joins the spheres at (0, 0, 0) and (0.1, 0, 0.3). Its tilt is atan(0.1 /
    // 0.3) = 18.4349 degrees and its length is sqrt(0.01 + 0.09) = 0.3162; moving the second
    // sphere means changing both, here and in the inverse calls below.
    g.Rotated(18.4349, 0, 1, 0);
    g.Scaled(1, 1, 0.3162);
    g.CallList(30);
    g.Scaled(1, 1, 1 / 0.3162);
    g.Rotated(-18.4349, 0, 1, 0);
    g.Translated(0.1, 0, 0.3);
    g.CallList(40);
    g.Translated(-0.1, 0, -0.3);
    g.EndList();

    // The last point repeats the first, which closes the strip into a full wall.
    static constexpr double kWall[12][2] = {{0.05, 0.15}, {-0.05, 0.15}, {-0.15, 0.05}, {-0.05, -0.15},
                                            {0.05, -0.15}, {0.15, -0.05}, {0.15, 0.05}, {0.1, 0},
                                            {0.05, 0},     {0, 0.05},     {0, 0.1},     {0.05, 0.15}};
    g.NewList(203, GL_COMPILE);
    g.Begin(GL_QUAD_STRIP);
    for (int i = 0; i < 12; ++i) {
        // Each pair of vertices takes the normal of the segment that starts there. The last point
        // has no next one, so i = 11 uses segment 10 to 11 again; with j equal to k the edge would
        // have no length and no normal.
        const int j = i < 11 ? i + 1 : i;
        const int k = i < 11 ? i : i - 1;
        Normale({kWall[k][0], kWall[k][1], 0}, {kWall[j][0], kWall[j][1], 0}, {kWall[k][0], kWall[k][1], 0.3});
        // m_normal is shared scratch space that the next Normale() overwrites, so it has to be
        // used at once or copied, as calcrohr() does.
        g.Normal3d(m_normal.x, m_normal.y, m_normal.z);
        g.Vertex3d(kWall[i][0], kWall[i][1], 0.3);
        g.Vertex3d(kWall[i][0], kWall[i][1], 0);
    }
    g.End();
    g.EndList();

    // Control panel: a wire frame tapering downward.
    g.NewList(300, GL_COMPILE);
    g.Disable(GL_LIGHTING);
    g.Color4d(0.2, 0.2, 0.2, 1);
    const auto rect = [&](double x0, double x1, double z) {
        g.Begin(GL_LINE_LOOP);
        g.Vertex3d(x0, 0, z);
        g.Vertex3d(x1, 0, z);
        g.Vertex3d(x1, 0.2, z);
        g.Vertex3d(x0, 0.2, z);
        g.End();
    };
    // Each of the three outlines is 0.075 lower than the last and 0.025 narrower on both sides, so
    // the frame hangs from the z passed to panel() down to z - 0.15.
    rect(0, 0.3, 0);
    rect(0.025, 0.275, -0.075);
    rect(0.05, 0.25, -0.15);
    g.Begin(GL_LINES);
    for (double y : {0.0, 0.2}) {
        g.Vertex3d(0, y, 0);
        g.Vertex3d(0.025, y, -0.075);
        g.Vertex3d(0.025, y, -0.075);
        g.Vertex3d(0.05, y, -0.15);
        g.Vertex3d(0.3, y, 0);
        g.Vertex3d(0.275, y, -0.075);
        g.Vertex3d(0.275, y, -0.075);
        g.Vertex3d(0.25, y, -0.15);
    }
    for (double x : {0.1, 0.2}) {
        g.Vertex3d(x, 0, 0);
        g.Vertex3d(x, 0.2, 0);
    }
    g.Vertex3d(0, 0.1, 0);
    g.Vertex3d(0.3, 0.1, 0);
    g.End();
    g.Enable(GL_LIGHTING);
    g.EndList();

    // Stand: two posts 0.5 apart on flattened feet, a bar and a slab on top.
    g.NewList(301, GL_COMPILE);
    g.Color4d(0.3, 0.3, 0.3, 1);
    for (double x : {0.0, 0.5}) {
        g.Translated(x, 0, 0);
        g.Scaled(1, 1, 0.5);
        g.CallList(30);
        // Every scale and move in this list is taken back by its inverse in reverse order. A
        // changed size needs its counterpart changed too, or all later parts drift: 0.5 goes with
        // 2, and 0.02 with 50.
        g.Scaled(1, 1, 2);
        for (double y : {-0.05, 0.05}) {
            g.Translated(0, y, 0);
            g.Scaled(1, 1, 0.3);
            g.CallList(40);
            g.Scaled(1, 1, 1 / 0.3);
            g.Translated(0, -y, 0);
        }
        g.Translated(-x, 0, 0);
    }
    g.Translated(0, -0.01, 0.25);
    g.Scaled(0.5, 0.02, 0.02);
    g.CallList(70);
    g.Scaled(2, 50, 50);
    g.Translated(0, 0.01, -0.25);
    g.Color4d(0.45, 0.45, 0.45, 1);
    g.Translated(-0.05, -0.1, 0.5);
    g.Scaled(0.6, 0.2, 0.02);
    g.CallList(70);
    g.Scaled(1 / 0.6, 5, 50);
    g.Translated(0.05, 0.1, -0.5);
    g.EndList();

    // Bracket: an outline on both sides of the tube.
    g.NewList(302, GL_COMPILE);
    g.Disable(GL_LIGHTING);
    g.Color4d(0.7, 0.5, 0.2, 1);
    g.Begin(GL_LINES);
    for (double y : {-0.03, 0.03}) {
        g.Vertex3d(-0.05, y, 0);
        g.Vertex3d(0.05, y, 0);
        g.Vertex3d(0.05, y, 0);
        g.Vertex3d(0.05, y, -0.1);
        g.Vertex3d(0.05, y, -0.1);
        g.Vertex3d(-0.05, y, -0.1);
        g.Vertex3d(-0.05, y, -0.1);
        g.Vertex3d(-0.05, y, 0);
        g.Vertex3d(0, y, 0);
        g.Vertex3d(0, y, -0.19);
    }
    g.End();
    g.Enable(GL_LIGHTING);
    g.EndList();

    // A channel open toward +y that hangs from z = 0 to -0.2. Its rim points lie sqrt(0.04² +
    // 0.017²) = 0.043 from the axis, just outside the tube radius of 0.04, and the normals simply
    // point away from the axis.
    static constexpr double kTrough[6][2] = {{-0.04, 0.017}, {-0.04, -0.017}, {-0.017, -0.04},
                                             {0.017, -0.04}, {0.04, -0.017},  {0.04, 0.017}};
    g.NewList(400, GL_COMPILE);
    g.Begin(GL_QUAD_STRIP);
    for (const auto& p : kTrough) {
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1]);
        g.Normal3d(p[0] / len, p[1] / len, 0);
        g.Vertex3d(p[0], p[1], 0);
        g.Vertex3d(p[0], p[1], -0.2);
    }
    g.End();
    g.EndList();

    g.NewList(60, GL_COMPILE);
    // The tube between the ends takes the caller's colour, while the two flattened spheres are
    // green and leave green as the current colour.
    g.Scaled(0.8, 0.8, 0.15);
    g.CallList(30);
    g.Scaled(1 / 0.8, 1 / 0.8, 1 / 0.15);
    g.Color4d(0, 0.7, 0, 1);
    g.Scaled(1, 1, 0.6);
    g.CallList(40);
    g.Scaled(1, 1, 1 / 0.6);
    g.Translated(0, 0, 0.15);
    g.Scaled(1, 1, 0.6);
    g.CallList(40);
    g.Scaled(1, 1, 1 / 0.6);
    g.Translated(0, 0, -0.15);
    g.EndList();
}

void TQZ3xGfxDev::drawTAG() {
    gl::Api& g = *m_gl;
    g.NewList(ListLabel + m_dev.devnr, GL_COMPILE);
    // Loading the identity discards whatever modelview matrix the caller had, so the label is
    // placed from m_pos alone. Tag offsets are tenths: a tagposx of 5 shifts the label by 0.5.
    g.LoadIdentity();
    g.Translated(m_pos.x, m_pos.y, m_pos.z);
    g.Translated(m_gfx.tagposx * 0.1, m_gfx.tagposy * 0.1, m_gfx.tagposz * 0.1);
    g.Enable(GL_TEXTURE_2D);
    bindslot(getselected() ? SlotLabelSelected : SlotLabel);
    devcolour();
    // The width is undone by 1 / w below, so labelwidth() must not return zero here.
    const double w = labelwidth();
    g.Scaled(w, 1, 1);
    g.CallList(90);
    g.Scaled(1 / w, 1, 1);
    colour(1, 1, 1, 1);
    objpos();
    g.EndList();
}

void TQZ3xGfxDev::area() {
    gl::Api& g = *m_gl;
    const double sx = m_gfx.groessex * 0.1;
    const double sy = m_gfx.groessey * 0.1;
    const double sz = m_gfx.groessez * 0.1;
    devcolour();
    g.Scaled(sx, sy, sz);
    g.CallList(80);
    // The matrix has to be back at the device here, otherwise the floor below would be scaled
    // twice and the grid, which uses full lengths, once too often.
    objpos();
    if (m_floorloaded && m_usefloor && m_gfx.useBMP) {
        g.Enable(GL_TEXTURE_2D);
        bindslot(SlotFloor);
        colour(1, 1, 1, 0.15);
        g.Scaled(sx, sy, sz);
        static constexpr double kFloor[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        // The picture lies turned by half a circle: texture corner (1, 1) sits at the origin of
        // the area and (0, 0) at its far corner.
        static constexpr double kFloorTex[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
        static constexpr double kUp[3] = {0, 0, 1};
        texquad(kFloor, kFloorTex, kUp);
        g.Disable(GL_TEXTURE_2D);
        return;
    }
    g.Begin(GL_LINES);
    const std::int64_t gx = m_gfx.groessex;
    const std::int64_t gy = m_gfx.groessey;
    int lines = 0;
    // Sizes are tenths, so a step of 10 puts a line at every whole unit. A groessex of 50 gives
    // lines at 0, 1, 2, 3 and 4; the far edge comes from the wire box. A size of zero or less
    // gives no lines, and each direction has its own limit of kMaxGridLines.
    for (std::int64_t x = 0; x < gx && lines < kMaxGridLines; x += 10, ++lines) {
        g.Vertex3d(x * 0.1, 0, 0);
        g.Vertex3d(x * 0.1, sy, 0);
    }
    lines = 0;
    for (std::int64_t y = 0; y < gy && lines < kMaxGridLines; y += 10, ++lines) {
        g.Vertex3d(0, y * 0.1, 0);
        g.Vertex3d(sx, y * 0.1, 0);
    }
    g.End();
}

// A list stays open for the whole method, and OpenGL does not allow a second NewList before
// EndList. Nothing called from here may therefore build a list; it may only call lists by number.
void TQZ3xGfxDev::makegehlist() {
    gl::Api& g = *m_gl;
    const GLuint a = m_dev.devnr;
    const unsigned t = m_dev.typ;
    g.NewList(ListHousing + a, GL_COMPILE);
    objpos();
    g.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    g.Disable(GL_TEXTURE_2D);
    // Only the number is recorded, so drawTAG() can rebuild the label without this housing being
    // compiled again.
    g.CallList(ListLabel + a);

    const auto blower = [&] {
        devcolour();
        // The drum lies along +y: scaled before it is turned.
        g.Translated(0, 0, -0.5);
        g.Rotated(-90, 1, 0, 0);
        g.Scaled(2, 2, 0.25);
        g.CallList(30);
        objpos();
        g.Enable(GL_TEXTURE_2D);
        bindslot(SlotBlowerDirection);
        g.Translated(0, 0.25, -0.5);
        g.Scaled(2, 0.2, 2);
        // The turn reaches the sphere before the flattening, so it spins only the texture and
        // leaves the disc shape alone. Bit 0x08 of sb(4) picks the angle while compiling, so a
        // change of direction needs a new list.
        g.Rotated((sb(4) & 0x08u) ? 93 : 260, 0, 0, 1);
        g.CallList(40);
        g.Disable(GL_TEXTURE_2D);
        objpos();
        g.Translated(0, 0, -0.5);
        g.Scaled(5, 2, 5);
        g.CallList(40);
        objpos();
        g.Begin(GL_QUADS);
        // A duct that widens downward, from 0.16 across at z = -0.5 to 0.32 at z = -0.7, with both
        // ends left open.
        for (double s : {-1.0, 1.0}) {
            g.Normal3d(s * 0.7071, 0, 0.7071);
            g.Vertex3d(s * 0.08, 0, -0.5);
            g.Vertex3d(s * 0.16, 0, -0.7);
            g.Vertex3d(s * 0.16, 0.2, -0.7);
            g.Vertex3d(s * 0.08, 0.2, -0.5);
        }
        for (double y : {0.0, 0.2}) {
            g.Normal3d(0, y > 0 ? 1 : -1, 0);
            g.Vertex3d(-0.08, y, -0.5);
            g.Vertex3d(0.08, y, -0.5);
            g.Vertex3d(0.16, y, -0.7);
            g.Vertex3d(-0.16, y, -0.7);
        }
        g.End();
        box(-0.1, -0.05, -0.25, 0.2, 0.1, 0.2);
        grey(0.8);
        // The lid spans the same x and z range as the box above and lies on its y = 0.05 side.
        static constexpr double kLid[4][3] = {{-0.1, 0.05, -0.25}, {-0.1, 0.05, -0.05}, {0.1, 0.05, -0.05}, {0.1, 0.05, -0.25}};
        static constexpr double kUp[3] = {0, 1, 0};
        quad(kLid, kUp);
        node();
        stub(0, 0, -0.1, 0);
        stub(0.05, 0, -0.35, -0.25);
        stub(-0.05, 0, -0.35, -0.25);
    };
    // Box, node and the stub up to it, as most stations have.
    const auto station = [&](double x, double y, double z, double sx, double sy, double sz) {
        box(x, y, z, sx, sy, sz);
        node();
        // The tube ends at z = -0.1 while the box used by the callers has its top at -0.05, so the
        // two overlap by 0.05 and no gap shows.
        stub(0, 0, -0.1, 0);
    };
    const auto holder = [&](double x, double y, double z) {
        devcolour();
        piece(400, x, y, z, 1, 1, 1);
    };

    switch (t) {
        case 4:
            box(0.1, 0, 0, 0.3, 0.1, 0.2);
            blower();
            break;
        case 5:
            blower();
            break;
        case 11:
        case 15:
            devcolour();
            // Without a status colour there is no cube, and the list then shows little more than
            // the label.
            if (setstatusfarbe()) cube(-0.05, -0.05, -0.05, 0.1, 0.1, 0.1);
            break;
        case 12:
        case 13:
        case 25:
        case 37:
        case 47:
            station(-0.15, -0.05, -0.45, 0.3, 0.2, 0.4);
            stub(-0.1, 0, -0.5, -0.4);
            stub(0.1, 0, -0.5, -0.4);
            // Type 12 has two lower connections; the others in this group have a third at y = 0.1.
            // Types 25 and 47 add a holder under each of the three and a side connection toward
            // -x, type 37 two translucent tubes 0.3 and 1.0 long.
            if (t != 12) stub(0, 0.1, -0.5, -0.4);
            if (t == 25 || t == 47) {
                holder(-0.1, 0, -0.5);
                holder(0.1, 0, -0.5);
                holder(0, 0.1, -0.5);
                stubx(0, 0, 0, 0.1);
            }
            if (t == 37) {
                tube(-0.1, 0, -0.8, -0.5, 0, 0.7, 0.7, 0.5);
                tube(0.1, 0, -1.5, -0.5, 0, 0.7, 0.7, 0.5);
            }
            break;
        case 14:
            break;
        case 16:
        case 17:
            node();
            stub(0, 0, 0, 0.2);
            grey(0.2);
            g.Translated(-0.0707, -0.05, 0.141);
            g.Scaled(0.2, 0.1, 0.02);
            g.Rotated(45, 0, 1, 0);
            g.CallList(70);
            objpos();
            break;
        case 20:
            box(-0.35, -0.06, 0, 0.3, 0.02, 0.2);
            node();
            funnel(0, 0, 0, 0.1, true);
            panel(-0.15, -0.08, -0.5);
            break;
        case 21:
        case 22:
            box(-0.25, -0.05, -0.35, 0.3, 0.1, 0.3);
            node();
            stub(0, 0, -0.35, 0);
            panel(-0.25, -0.05, -0.65);
            break;
        case 23:
        case 24:
        case 26:
            station(-0.15, -0.15, -0.45, 0.3, 0.2, 0.4);
            stub(0.1, 0, -0.5, -0.4);
            stub(-0.1, 0, -0.5, -0.4);
            stub(0, -0.1, -0.5, -0.4);
            holder(-0.1, 0, -0.5);
            if (t == 24) holder(0.1, 0, -0.5);
            panel(0.05, -0.15, -0.75);
            break;
        case 45:
            station(-0.15, -0.15, -0.45, 0.3, 0.3, 0.4);
            stub(-0.1, 0.1, -0.5, -0.4);
            stub(-0.1, -0.1, -0.5, -0.4);
            stub(0.1, -0.1, -0.5, -0.4);
            holder(-0.1, 0.1, -0.5);
            panel(0.05, -0.15, -0.75);
            break;
        case 29:
        case 30:
        case 40:
        case 41: {
            // Types 29 and 40 are the same station lifted by 0.5 while the node stays at the
            // origin. The lower box edge then lies at -0.45 + 0.5 = 0.05, so the lower stubs run
            // from 0 to 0.1 instead of hanging below the origin.
            const double up = (t == 29 || t == 40) ? 0.5 : 0.0;
            box(-0.15, -0.05, -0.45 + up, 0.3, 0.25, 0.4);
            node();
            stub(0, 0, -0.1 + up, up);
            if (t == 29 || t == 30) funnel(-0.09, 0.15, -0.1 + up, 0.1, false);
            else funnel(-0.1, 0.1, -0.1 + up, 0.1, false);
            // funnel() has left its own colour behind; without this call the lower stubs would
            // take it.
            devcolour();
            if (up > 0) {
                stub(0, 0, 0, 0.1);
                stub(0.1, 0.1, 0, 0.1);
            } else {
                stub(0, 0, -0.6, -0.4);
                stub(0.1, 0.1, -0.5, -0.4);
            }
            panel(0.05, -0.05, -0.75 + up);
            break;
        }
        case 27:
        case 28: {
            const double up = t == 27 ? 0.5 : 0.0;
            box(-0.1, -0.1, -0.45 + up, 0.3, 0.15, 0.4);
            node();
            stub(0, 0, -0.1 + up, up);
            if (up > 0) {
                stub(0, 0, 0, 0.1);
                stub(0.1, 0, 0, 0.1);
            } else {
                stub(0, 0, -0.6, -0.4);
                stub(0.1, 0, -0.5, -0.4);
            }
            panel(0.05, -0.1, -0.75 + up);
            break;
        }
        case 32:
        case 33:
        case 34:
            box(-0.35, -0.06, 0.45, 0.3, 0.02, 0.2);
            node();
            funnel(0, 0, 0.3, 0.1, false);
            tube(0, 0, 0, 0.3, 0, 0.7, 0.7, 1);
            if (t == 34) {
                colour(0, 0.7, 0);
                g.Translated(-0.07, 0, 0.2);
                g.Scaled(1.5, 0.3, 1.5);
                g.CallList(40);
                objpos();
            }
            if (t == 33) {
                // tube() changed the colour, so the device colour is set again for the side
                // connection.
                devcolour();
                stubx(0, 0, 0.1, 0.1);
            }
            break;
        case 35:
            node();
            break;
        case 36:
            node();
            devcolour();
            setstatusfarbe();
            stub(0, 0, -0.1, 0);
            tube(0, 0, -0.4, -0.1, 0, 0.7, 0.7, 0.5);
            break;
        case 38:
        case 48:
        case 50:
            devcolour();
            magazinering(-0.05, 0);
            magazinering(-0.4, -0.35);
            break;
        case 39:
        case 49:
            // This form has no housing, and its break leaves the whole switch, not just the if.
            if (t == 39 && m_dev.oben == 0) {
                node();
                stub(0, 0, 0, 0.05);
                stub(0, 0, 0.5, 0.6);
                stubx(0, 0, 0.6, 0.1);
                break;
            }
            g.Translated(-0.45, -0.05, -0.4);
            // The box is scaled before it is turned, so it keeps its 0.3 by 0.2 outline but stands
            // on end: x from -0.45 to -0.25, z from -0.4 down to -0.7.
            if (m_dev.rectyp == 3 && m_dev.traffic == 1) g.Rotated(90, 0, 1, 0);
            g.Scaled(0.3, 0.03, 0.2);
            g.CallList(100);
            objpos();
            node();
            stub(0, 0, -0.6, -0.55);
            stub(0, 0, -0.1, 0);
            stubx(0, 0, 0, 0.1);
            if (t == 49) {
                // Extras of type 49: with traffic other than 1, rectyp 3 gets bracket and stand,
                // rectyp 1 nothing and the rest a panel. With traffic 1 only rectyp 3 gets
                // something, a stand tipped over toward -x.
                if (m_dev.traffic != 1) {
                    if (m_dev.rectyp == 3) {
                        g.Translated(-0.025, 0, -0.6103);
                        g.CallList(302);
                        objpos();
                        g.Translated(0.1, 0.05, -0.8);
                        g.CallList(301);
                        objpos();
                    } else if (m_dev.rectyp != 1) {
                        panel(-0.15, -0.1, -0.75);
                    }
                } else if (m_dev.rectyp == 3) {
                    g.Translated(-0.07, 0.05, -1.1);
                    g.Rotated(-90, 0, 1, 0);
                    g.CallList(301);
                    objpos();
                }
            }
            break;
        case 42:
            box(-0.05, -0.05, -0.4, 0.3, 0.2, 0.35);
            node();
            colour(0, 0.7, 0.7);
            stub(0, 0, -0.1, 0);
            stub(0.1, 0.1, -0.1, -0.0375);
            box(0.05, -0.06, -0.04, 0.3, 0.02, 0.2);
            break;
        case 43: {
            // Pieces of the cabinet are turned before they are scaled.
            const auto turned = [&](GLuint list, double x, double y, double z, double sx, double sy, double sz,
                                    double angle, double ax, double ay, double az) {
                g.Translated(x, y, z);
                g.Scaled(sx, sy, sz);
                // Sizes count along the device axes, since scaling follows the turn. A turn also
                // swings the cube out of its corner: 180 degrees about y at x = 0.15, z = -0.05
                // with sizes 0.15 and 0.2 fills x from 0 to 0.15 and z from -0.25 to -0.05. Only
                // multiples of 90 degrees keep the piece rectangular. An angle of zero comes with
                // a zero axis, so that call is skipped.
                if (angle != 0) g.Rotated(angle, ax, ay, az);
                g.CallList(list);
                objpos();
            };
            turned(101, -0.15, -0.05, -0.9, 0.3, 0.1, 0.85, 0, 0, 0, 0);
            turned(102, -0.15, 0.05, -0.9, 0.15, 0.1, 0.4, 0, 0, 0, 0);
            turned(102, 0.15, 0.05, -0.9, 0.15, 0.1, 0.4, -90, 0, 1, 0);
            turned(102, 0.15, 0.05, -0.05, 0.15, 0.1, 0.2, 180, 0, 1, 0);
            turned(102, -0.15, 0.05, -0.05, 0.15, 0.1, 0.2, 90, 0, 1, 0);
            turned(102, 0.15, 0.15, -0.05, 0.3, 0.1, 0.85, 180, 0, 1, 0);
            turned(102, -0.15, 0.15, -0.9, 0.3, 0.1, 0.85, 0, 0, 0, 0);
            turned(101, -0.25, 0.15, -0.5, 0.2, 0.1, 0.01, 90, 1, 0, 0);
            turned(101, 0.05, 0.15, -0.5, 0.45, 0.1, 0.01, 90, 1, 0, 0);
            turned(102, 0.5, 0.05, -0.25, 0.35, 0.1, 0.25, 180, 0, 1, 0);
            node();
            stub(0, 0, -0.1, 0);
            colour(0.6, 0.6, 0.6, 0.8);
            cube(0.055, 0.08, -0.5, 0.44, 0.04, 0.02);
            break;
        }
        case 44:
            box(-0.05, 0.065, -0.05, 0.1, 0.03, 0.1);
            node();
            stubpy(0, 0, 0, 0.1);
            break;
        default:
            // Every type without a case of its own is drawn as an area with wire box and floor.
            area();
            break;
    }
    g.EndList();
}

void TQZ3xGfxDev::magazinering(double z0, double z1) {
    for (const auto& p : RingPlaces) stub(p[0], p[1], z0, z1);
}

void TQZ3xGfxDev::drawrohr() {
    gl::Api& g = *m_gl;
    g.NewList(ListRoute + m_dev.devnr, GL_COMPILE);
    g.LoadIdentity();
    g.Translated(m_pos.x, m_pos.y, m_pos.z);
    // Spheres get the same factor that calcrohr() gives the tube radius, 1.0 or 0.5, so joints and
    // tubes stay equally thick.
    const double s = airmark() ? 1.0 : 0.5;
    const bool cursor = getselected() && s2b(kEditMode) != 0;
    const unsigned last = s2b(kLastWp);
    for (unsigned i = 0; i < 16; ++i) {
        const auto& wp = m_gfx.wp[i];
        // Waypoints are steps from the previous point, not positions: each move adds to the
        // matrix. An all-zero entry is skipped, which also keeps calcrohr() from dividing by a
        // zero length, and the entries after it still count.
        if (wp.x != 0 || wp.y != 0 || wp.z != 0) {
            const dVektorTAG v = int2vektor(wp.x, wp.y, wp.z);
            calcrohr(v);
            g.Translated(v.x, v.y, v.z);
            g.Scaled(s, s, s);
            g.CallList(40);
            g.Scaled(1 / s, 1 / s, 1 / s);
        }
        // This test stands outside the waypoint check, so the cursor also appears on an empty
        // entry, at the point reached so far. The cube is centred there in the inverted colour,
        // and a value of 16 or more shows no cursor.
        if (cursor && last == i) {
            g.Translated(-0.05, -0.05, -0.05);
            g.Scaled(0.1, 0.1, 0.1);
            colour(1 - m_colour.r, 1 - m_colour.g, 1 - m_colour.b, m_colour.a);
            g.CallList(70);
            g.Scaled(10, 10, 10);
            g.Translated(0.05, 0.05, 0.05);
        }
    }
    g.EndList();
}

// Draws a tube from the current point along v and restores the matrix, so the caller moves on by v
// itself. v must not be zero, since 1 / len is needed to undo the scaling.
void TQZ3xGfxDev::calcrohr(dVektorTAG v) {
    gl::Api& g = *m_gl;
    Normale({0, 0, 1}, v, {0, 0, 0});
    const dVektorTAG n = m_normal;
    // Straight down is parallel to the z axis, so there is no usable turning axis. The tube is
    // left upright and shifted instead: for v = (0, 0, -2) it starts at -2 and runs up to 0.
    const bool down = v.x == 0 && v.y == 0 && v.z < 0;
    double base = v.z <= 0 ? 180 : 0;
    if (down) base = 0;
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The result is minus the tilt of v from +z, in degrees, where atan alone covers only half the
    // range. v = (1, 0, 1) gives -45; v = (1, 0, -1) gives 45 + 180 = 225, the same turn as -135.
    // A level step is set to -90 directly to avoid dividing by zero.
    const double angle =
        v.z == 0 ? -90.0 : std::atan(std::sqrt(v.x * v.x + v.y * v.y) / (-v.z)) * 57.29577951308232 + base;
    double t = 0.5;
    if (airmark()) {
        g.Enable(GL_TEXTURE_2D);
        bindslot(SlotAirFlow);
        t = 1.0;
    } else {
        g.Disable(GL_TEXTURE_2D);
    }
    devcolour();
    g.Rotated(angle, n.x, n.y, n.z);
    if (down) g.Translated(0, 0, v.z);
    g.Scaled(t, t, len);
    g.CallList(30);
    g.Scaled(1 / t, 1 / t, 1 / len);
    if (down) g.Translated(0, 0, -v.z);
    g.Rotated(-angle, n.x, n.y, n.z);
    g.Disable(GL_TEXTURE_2D);
}

void TQZ3xGfxDev::drawwpcursor() {}

}  // namespace kavlo
