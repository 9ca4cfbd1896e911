/*
 * Keeps the devices of a setup in a table indexed by 16-bit address, zone in the high byte and
 * number in the low one, and draws, updates and picks them. Loading runs beginload, then
 * loadsections until it returns false, which links the devices; buildscenelists then compiles what
 * renderscene draws. The camera lives in m_opt beside the display options, and its changes end in
 * render(), which asks for a new frame. PollerTimer brings in live status, and Timer2Timer trades
 * the selection and picture data with the editor. Methods that touch textures or lists need a
 * current GL context.
 */
#include "tools/Gfx30MainScene.h"

#include <QFont>
#include <QFontMetrics>
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "package/QZ3xCAN.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::vistane {

namespace {

// One section holds both the options and the nine presets; preset keys end in the preset's digit.
const QString kOptions = QStringLiteral("Options");

// The parallel projection divides by the zoom, so it must stay above 0.
constexpr double kZoomMin = 0.2;
constexpr double kZoomMax = 15.0;

double clampzoom(double z) {
    // Also catches a stored value that is no number.
    if (!(z >= kZoomMin)) return kZoomMin;
    return z > kZoomMax ? kZoomMax : z;
}

// Integer part, towards zero, of v x scale + 0.5, as the presets are stored.
int stored(double v, double scale) {
    // 0.26 at scale 10 gives 2.6 + 0.5 = 3.1, stored as 3. Cutting towards zero makes negatives
    // differ: -0.5 gives -4.5, stored as -4.
    const double s = std::trunc(v * scale + 0.5);
    // Converting a double outside the int range is undefined, so both ends are capped. The negated
    // test also sends a value that is no number to the minimum.
    if (!(s > -2147483648.0)) return std::numeric_limits<int>::min();
    if (s > 2147483647.0) return std::numeric_limits<int>::max();
    return int(s);
}

// Like stored but without the half: 2.57 at scale 10 gives 25. loadview uses it for the fallback
// of a missing key.
int cut(double v, double scale) {
    const double s = std::trunc(v * scale);
    if (!(s > -2147483648.0)) return std::numeric_limits<int>::min();
    if (s > 2147483647.0) return std::numeric_limits<int>::max();
    return int(s);
}

// A 24-bit picture of `source` on white, at the size given.
QImage onwhite(const QImage& source, int w, int h) {
    // The source is not scaled: a larger one is cropped, a smaller one leaves white at the right
    // and bottom. The minimum of 1 keeps the painter from starting on an empty image.
    QImage out(std::max(w, 1), std::max(h, 1), QImage::Format_RGB888);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, source);
    p.end();
    return out;
}

// Draws black text on white as a texture source. The picture is a tenth wider than the text, and x
// centres it: a width of 110 leaves 5 at the left. A tall one has half the height again: text 100
// high gets a picture of 150 and starts at 22.
QImage label(const QString& text, bool tall) {
    QFont font;
    font.setPixelSize(128);
    font.setBold(true);
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    const int w = std::max(1, int(tw * 1.1));
    const int h = std::max(1, tall ? int(th * 1.5) : th);
    const int x = int((w - w * 0.9090909) / 2);
    const int y = tall ? int((h * 1.3 - h) / 2) : 0;
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    // drawText takes the baseline, not the top, hence the ascent.
    p.drawText(x, y + fm.ascent(), text);
    p.end();
    return img;
}

}  // namespace

// Each possible address gets a slot at once, so a lookup is a plain index and an empty slot means
// no such device. qzfe and host may be null and are tested before use; gl may not.
TGfxScene::TGfxScene(gl::Api& gl, TQZFE* qzfe, SceneHost* host)
    : m_gl(&gl), m_qzfe(qzfe), m_host(host), m_devices(Addresses) {
    m_background = int2rgba(int(m_opt.bcolor));
}

TGfxScene::~TGfxScene() = default;

std::size_t TGfxScene::devicecount() const {
    return std::size_t(std::count_if(m_devices.begin(), m_devices.end(), [](const auto& d) { return bool(d); }));
}

// The frame is cleared with m_background, not with the option, so a colour has to be set here to
// keep the two in step.
void TGfxScene::setbcolor(std::uint32_t colour) {
    m_opt.bcolor = colour;
    m_background = int2rgba(int(colour));
}

void TGfxScene::place(std::unique_ptr<TQZ3xGfxDev> dev) {
    if (!dev) return;
    const std::uint16_t a = dev->address();
    // An object already at this address is destroyed and replaced.
    m_devices[a] = std::move(dev);
}

// ---------------------------------------------------------------- options

void TGfxScene::setdefaultview() {
    m_opt.eye = {-0.5, 8.0, 2.5};
    m_opt.centre = {0, 6.0, 1.4};
    m_opt.zoom = 1.0;
}

// Each key falls back to the value now in m_opt, so a missing key changes nothing. Camera values
// are not read here; loadview does that.
void TGfxScene::loadoptions() {
    if (m_inipath.isEmpty()) return;
    const IniFile ini(m_inipath);
    auto flag = [&](const char* key, std::uint8_t& v) {
        v = ini.readBool(kOptions, QLatin1String(key), v != 0) ? 1 : 0;
    };
    flag("parallel", m_opt.parallel);
    flag("softmove", m_opt.softmove);
    flag("grid", m_opt.grid);
    flag("axis", m_opt.axis);
    // The colour is kept in the file as a signed number; the casts carry the same 32 bits both
    // ways.
    setbcolor(std::uint32_t(ini.readInteger(kOptions, QStringLiteral("bcolor"), int(m_opt.bcolor))));
    // A spacing of 0 or less would never finish the grid, a level outside 0 to 4 would shift by a
    // negative count.
    m_opt.step = std::max(1, ini.readInteger(kOptions, QStringLiteral("step"), m_opt.step));
    flag("floorBMP", m_opt.floorBMP);
    m_opt.autozoom = std::clamp(ini.readInteger(kOptions, QStringLiteral("autozoom"), m_opt.autozoom), 0, 4);
    flag("nav2d", m_opt.nav2d);
}

void TGfxScene::saveoptions(bool alsoview) {
    if (!m_inipath.isEmpty()) {
        IniFile ini;
        // The file is loaded first so that its other keys, such as the presets, survive the save.
        // If it cannot be read nothing is written, as that would replace it with these keys alone.
        if (ini.load(m_inipath) != IniFile::LoadStatus::Unreadable) {
            ini.writeBool(kOptions, QStringLiteral("parallel"), m_opt.parallel != 0);
            ini.writeBool(kOptions, QStringLiteral("softmove"), m_opt.softmove != 0);
            ini.writeBool(kOptions, QStringLiteral("grid"), m_opt.grid != 0);
            ini.writeBool(kOptions, QStringLiteral("axis"), m_opt.axis != 0);
            ini.writeInteger(kOptions, QStringLiteral("bcolor"), int(m_opt.bcolor));
            ini.writeInteger(kOptions, QStringLiteral("step"), m_opt.step);
            ini.writeBool(kOptions, QStringLiteral("floorBMP"), m_opt.floorBMP != 0);
            ini.writeInteger(kOptions, QStringLiteral("autozoom"), m_opt.autozoom);
            ini.writeBool(kOptions, QStringLiteral("nav2d"), m_opt.nav2d != 0);
            ini.save();
        }
    }
    // Comes after save(): saveview loads the file afresh, and so keeps the options just written.
    if (alsoview) saveview(1);
}

void TGfxScene::applyoptions(const viewoptions& o) {
    // Compared before m_opt is replaced, so the floor objects, at addresses 1 to 255, are told
    // just when the setting changes.
    if (o.floorBMP != m_opt.floorBMP)
        for (int a = 1; a <= 255; ++a)
            if (m_devices[std::size_t(a)]) m_devices[std::size_t(a)]->setusefloorpic(o.floorBMP != 0);
    // Replaces the camera too. A caller should start from getoptions(), or the view jumps to
    // whatever eye, centre and zoom the record holds.
    m_opt = o;
    setbcolor(o.bcolor);
    buildscenelists();
    render();
}

// ---------------------------------------------------------------- scene

canmsg20 TGfxScene::statusrequest(std::uint16_t address) {
    canmsg20 rec{};
    const int zone = address >> 8;
    // Zones from 10 up are addressed by their ten: address 0x1705 is zone 23, number 5, and goes
    // to zone 20 with dest 5. Zone 7 stays 7.
    rec.zone = std::uint8_t(zone < 10 ? zone : zone / 10 * 10);
    rec.sender = 0xFC;
    rec.dest = std::uint8_t(address & 0xFF);
    rec.command = 70;
    rec.len = 3;
    rec.prio = 5;
    rec.flags = 0;
    rec.data[0] = 4;
    rec.data[1] = 1;
    rec.data[2] = 0;
    return rec;
}

void TGfxScene::requestdevicedata(std::uint16_t address) {
    // A failed write stays with the writer's own rule.
    if (m_qzfe) m_qzfe->writesendcan(statusrequest(address), true);
}

bool TGfxScene::loadsetup() {
    if (!beginload()) return false;
    // With an unlimited budget the first call reads all sections and returns false, so the body
    // has nothing to do.
    while (loadsections(std::numeric_limits<int>::max())) {
    }
    return true;
}

bool TGfxScene::beginload() {
    // Reset before anything can fail: with m_loadend at 0 a later loadsections ends at once and
    // links nothing. Device objects from an earlier load stay in the table and are reused.
    m_loadnext = 1;
    m_loadend = 0;
    m_loadcut = false;
    m_loaded.clear();
    m_links.clearzones();
    // A missing file would open as an empty one: for the view that is no setup at all. One that
    // cannot be read or is no setup text is logged as well.
    if (!m_qzfe) return false;
    m_qzfe->opensetupfile();
    if (!m_qzfe->setupfileproblem(QLatin1String(LogName)).isEmpty() || !m_qzfe->setupfileloaded()) return false;
    const int end = m_qzfe->deviceindexend();
    // Entries beyond what a setup can hold are not read: each costs the time of a node.
    m_loadcut = end - 1 > MaxSections;
    m_loadend = m_loadcut ? MaxSections + 1 : end;
    return true;
}

bool TGfxScene::loadsections(int budgetms) {
    QElapsedTimer t;
    t.start();
    while (m_loadnext < m_loadend) {
        loadsection(m_qzfe->readdeviceindex(m_loadnext++));
        // Tested after the section, so each call moves on by at least one, even with a budget of
        // 0.
        if (t.elapsed() >= budgetms) break;
    }
    if (m_loadnext < m_loadend) return true;
    // Links wait for the last section, since a device may name one that stands later in the setup.
    // m_loadend then goes to 0, so another call does not link again.
    if (m_loadend > 0) linkdevices();
    m_loadend = 0;
    return false;
}

void TGfxScene::loadsection(const QString& section) {
    const int typ = m_qzfe->readdevicetyp(section);
    // Type 3 sections are skipped, type 4 is a zone, and the rest are devices or floor objects.
    if (typ == 3) return;
    auto make = [&](std::uint16_t a) -> TQZ3xGfxDev& {
        // Two sections with the same address share one object, and the later one's Init is applied
        // over the earlier.
        auto& slot = m_devices[a];
        if (!slot) {
            slot = std::make_unique<TQZ3xGfxDev>(*m_gl);
            slot->setdbdir(m_datafolder);
        }
        return *slot;
    };
    if (typ == 4) {
        const qzZone zone = m_qzfe->readzone(section);
        m_links.notezone(zone);
        // A zone's own object takes number 254: zone 3 lands at 3 * 256 + 254 = 1022. zonestateof,
        // zonelive and the air walk rely on this place.
        TQZ3xGfxDev& d = make(std::uint16_t(zone.zone * 256 + 254));
        for (int j = 0; j < 32; ++j) d.SetTexture(j, m_textures[std::size_t(j)], false);
        qzdevice dev{};
        dev.typ = 4;
        const gfxdata g = m_qzfe->readgfx(section);
        d.Init(dev, zone, g, m_counter);
        return;
    }
    qzdevice dev = m_qzfe->readdevice(section);
    m_links.notedevice(dev);
    // Without its type key the record reads 255; such a section is a floor object.
    if (typ == 0) dev.typ = 0;
    requestdevicedata(dev.devnr);
    TQZ3xGfxDev& d = make(dev.devnr);
    bool floor = false;
    if (typ == 0) {
        QImage picture;
        if (m_qzfe->loadfloorpic(picture, std::uint8_t(dev.devnr & 0xFF))) {
            // The floor loaded before keeps its picture: its object holds the name.
            if (m_textures[31] != 0) m_floortextures.push_back(m_textures[31]);
            m_textures[31] = 0;
            floor = Bmp2Tex(picture.convertToFormat(QImage::Format_RGB888), m_textures[31], *m_gl);
        }
        d.setusefloorpic(m_opt.floorBMP != 0);
    }
    // The slot keeps the last floor's picture for the sections that follow, so the flag is true
    // just for a floor whose own picture was made now.
    for (int j = 0; j < 32; ++j) d.SetTexture(j, m_textures[std::size_t(j)], j == 31 && floor);
    const gfxdata g = m_qzfe->readgfx(section);
    d.Init(dev, qzZone{}, g, m_counter);
    // Zones are left out: they have no device before them to be linked to.
    m_loaded.push_back(dev.devnr);
}

void TGfxScene::linkdevices() {
    for (std::uint16_t a : m_loaded) {
        const qzdevice dev = m_devices[a]->readdev();
        if (dev.devbefore == 0) continue;
        // devbefore is a number within the same zone: device 0x0305 with devbefore 2 follows
        // 0x0302. With 254 it follows the zone object itself, where the air walk starts.
        const std::uint16_t p = std::uint16_t((a & 0xFF00) | dev.devbefore);
        TQZ3xGfxDev* before = m_devices[p].get();
        if (!before) continue;
        const std::uint8_t t = before->gettyp();
        // Types 11 to 14 can have several followers, told apart by the follower's dir; other types
        // get theirs under 0.
        before->setdevafter(a, t >= 11 && t <= 14 ? dev.dir : 0);
    }
    m_loaded.clear();
}

void TGfxScene::buildtextures(const QImage& image1, const std::vector<QImage>& modes) {
    // Slots 0 to 9 take the digits, 12 image1, 13 to 18 the modes, 19 the tall label, 20 to 29 the
    // words, 30 the pattern, and 31 waits for the floors. This only forgets the names, so textures
    // still held have to be released first.
    m_textures.fill(0);
    Bmp2Tex(image1.convertToFormat(QImage::Format_RGB888), m_textures[12], *m_gl);
    const QImage first = modes.empty() ? QImage() : modes[0].convertToFormat(QImage::Format_RGB888);
    Bmp2Tex(first, m_textures[13], *m_gl);
    const int w = first.width();
    const int h = first.height();
    // The mode pictures go in crosswise: 0 to slot 13, 1 to 16, 2 to 14, 3 to 17, 4 to 15, 5 to
    // 18. Those after the first are put on white at the first one's size.
    static constexpr int kModeSlots[6] = {13, 16, 14, 17, 15, 18};
    for (std::size_t i = 1; i < 6 && i < modes.size(); ++i)
        Bmp2Tex(onwhite(modes[i], w, h), m_textures[std::size_t(kModeSlots[i])], *m_gl);

    Bmp2Tex(label(QStringLiteral(" 1  2 "), true), m_textures[19], *m_gl);
    static const char* const kWords[10] = {"Serv", "Stby", "AutoSetup", "ERROR", "Stop",
                                           "Run",  "Boot", "Solv",      "Alarm", "Freeze"};
    for (std::size_t i = 0; i < 10; ++i) {
        Bmp2Tex(label(QLatin1String(kWords[i]), false), m_textures[20 + i], *m_gl);
        Bmp2Tex(label(QString::number(i), false), m_textures[i], *m_gl);
    }

    QImage pattern(300, 300, QImage::Format_RGB888);
    pattern.fill(Qt::white);
    {
        QPainter p(&pattern);
        for (int k = 0; k < 30; ++k) {
            const int s = 10 * k;
            // Puts a second square half a picture away, wrapped at the edge: s = 140 gives 290, s
            // = 150 gives 0. The diagonals therefore run on without a break when the pattern is
            // repeated.
            const int t = s + 150 <= 299 ? s + 150 : s - 150;
            p.fillRect(s, s, 10, 10, Qt::black);
            p.fillRect(s, t, 10, 10, Qt::black);
        }
    }
    Bmp2Tex(pattern, m_textures[30], *m_gl);
}

void TGfxScene::buildscenelists() {
    gl::Api& g = *m_gl;
    // The axes lie at 0.001 and the grid at -0.002, so the depth test can tell them apart where
    // they cross.
    g.NewList(ListAxes, GL_COMPILE);
    if (m_opt.axis) {
        g.Begin(GL_LINES);
        g.Color4d(1, 0, 0, 1);
        g.Vertex3d(-100, 0, 0.001);
        g.Vertex3d(100, 0, 0.001);
        g.Color4d(0, 1, 0, 1);
        g.Vertex3d(0, -100, 0.001);
        g.Vertex3d(0, 100, 0.001);
        g.Color4d(0, 0, 1, 1);
        g.Vertex3d(0, 0, 0.001);
        g.Vertex3d(0, 0, 100);
        g.End();
    }
    g.EndList();

    g.NewList(ListGrid, GL_COMPILE);
    if (m_opt.grid) {
        const double d = std::max(1, m_opt.step) * 0.1;
        g.Begin(GL_LINES);
        for (double v = -100; v < 100;) {
            g.Color4d(0.2, 0.2, 0.5, 1);
            g.Vertex3d(-100, v, -0.002);
            g.Vertex3d(100, v, -0.002);
            g.Vertex3d(v, -100, -0.002);
            g.Vertex3d(v, 100, -0.002);
            v += d;
            // The lines through the origin are the axes'.
            if (m_opt.axis && v > -0.01 && v < 0.01) v += d;
        }
        g.End();
    }
    g.EndList();

    g.NewList(ListScene, GL_COMPILE);
    // The list stores calls by name, not their content: a device that recompiles its own list
    // shows up without a rebuild here. A device added later does need one. Addresses 1 to 255 are
    // drawn last, and with blending on the order can show.
    for (int a = 256; a < Addresses; ++a)
        if (m_devices[std::size_t(a)]) g.CallList(TQZ3xGfxDev::ListNode + GLuint(a));
    for (int a = 1; a <= 255; ++a)
        if (m_devices[std::size_t(a)]) g.CallList(TQZ3xGfxDev::ListNode + GLuint(a));
    // The device lists may leave a moved matrix and lighting behind; the axes and the grid need
    // neither. FormMouseDown also relies on this identity matrix after a frame.
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    g.Disable(GL_LIGHTING);
    g.CallList(ListAxes);
    g.CallList(ListGrid);
    g.EndList();
    m_listsbuilt = true;
}

void TGfxScene::setglstate() {
    gl::Api& g = *m_gl;
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    // Uses the clear colour that renderscene has set just before.
    g.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    g.Enable(GL_NORMALIZE);
    g.Enable(GL_DEPTH_TEST);
    g.Enable(GL_COLOR_MATERIAL);
    g.Enable(GL_LIGHT0);
    g.Enable(GL_LIGHTING);
    g.Disable(GL_CULL_FACE);
    g.Enable(GL_BLEND);
    g.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    static const GLfloat position[4] = {1, 1, 1, 0};
    static const GLfloat ambient[4] = {0.9f, 0.9f, 0.9f, 1.0f};
    static const GLfloat twosided[1] = {1};
    // GL transforms a light's position by the model matrix of the moment, here identity. The last
    // component of 0 makes it a direction, so the light stays fixed to the scene while the camera
    // moves.
    g.Lightfv(GL_LIGHT0, GL_POSITION, position);
    g.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    g.LightModelfv(GL_LIGHT_MODEL_TWO_SIDE, twosided);
    g.ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
}

bool TGfxScene::renderscene(int w, int h) {
    // An empty client area would divide by zero.
    if (w <= 0 || h <= 0) return false;
    gl::Api& g = *m_gl;
    g.ClearColor(GLfloat(m_background.r), GLfloat(m_background.g), GLfloat(m_background.b), GLfloat(m_background.a));
    g.MatrixMode(GL_PROJECTION);
    g.LoadIdentity();
    // At 1008 by 729 this is 0.723. The parallel view then shows 5 units up and down and 6.9 to
    // each side at zoom 1, and half of that at zoom 2.
    const double r = double(h) / double(w);
    if (m_opt.parallel) {
        // Clamped once more, because applyoptions takes over a zoom unchecked.
        const double z = clampzoom(m_opt.zoom);
        g.Ortho(-5 / (r * z), 5 / (r * z), -5 / z, 5 / z, -50000, 50000);
    } else {
        // The frustum left -1, right 1, bottom -r, top r, near 1, far 100000.
        const double n = 1, f = 100000;
        // Stored column by column, as GL expects. Left and right at 1 with near at 1 make 90
        // degrees across whatever the window's shape; the height follows from r. The zoom plays no
        // part in this projection.
        const GLdouble m[16] = {n, 0, 0, 0, 0, n / r, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
        g.LoadMatrixd(m);
    }
    const dVektorTAG& e = m_opt.eye;
    const dVektorTAG& c = m_opt.centre;
    // The camera goes onto the projection matrix, which is still selected. The model matrix stays
    // free for the devices, and picking depends on this split.
    g.LookAt(e.x, e.y, e.z, c.x, c.y, c.z, 0, 0, 1);
    setglstate();
    // Before the first build, and again after releasegl, a frame is just the background.
    if (m_listsbuilt) g.CallList(ListScene);
    g.Finish();
    return true;
}

void TGfxScene::releasegl() {
    // Names are zeroed or dropped as they are deleted, so a second call has nothing left to delete
    // here.
    for (auto& d : m_devices)
        if (d) d->releasegl();
    for (unsigned& t : m_textures)
        if (t != 0) {
            m_gl->DeleteTextures(1, &t);
            t = 0;
        }
    for (unsigned& t : m_floortextures) m_gl->DeleteTextures(1, &t);
    m_floortextures.clear();
    if (m_listsbuilt) {
        m_gl->DeleteLists(ListScene, 1);
        m_gl->DeleteLists(ListAxes, 1);
        m_gl->DeleteLists(ListGrid, 1);
        m_listsbuilt = false;
    }
}

// ---------------------------------------------------------------- camera

void TGfxScene::movecamera(float dx, float dy, float dz) {
    // Eye and centre shift together, which keeps the direction of view. A soft move under way
    // still ends at its own target, whatever is added meanwhile.
    m_opt.eye.x += dx;
    m_opt.eye.y += dy;
    m_opt.eye.z += dz;
    m_opt.centre.x += dx;
    m_opt.centre.y += dy;
    m_opt.centre.z += dz;
    render();
}

void TGfxScene::zoomcamera(float f) {
    // The step is relative: 0.1 at zoom 2 gives 2.2, and -0.1 from there gives 1.98, not 2.
    m_opt.zoom = clampzoom(m_opt.zoom + double(f) * m_opt.zoom);
    render();
}

void TGfxScene::saveview(int n) {
    if (m_inipath.isEmpty() || n < 1 || n > 9) return;
    IniFile ini;
    if (ini.load(m_inipath) == IniFile::LoadStatus::Unreadable) return;
    const QString s = QString::number(n);
    auto put = [&](const char* key, double v, double scale) {
        ini.writeInteger(kOptions, QLatin1String(key) + s, stored(v, scale));
    };
    // Positions are kept in tenths and the zoom in thousandths: 2.5 is written as 25, zoom 1 as
    // 1000. For preset 3 the first key is defviewx3.
    put("defviewx", m_opt.eye.x, 10);
    put("defviewy", m_opt.eye.y, 10);
    put("defviewz", m_opt.eye.z, 10);
    put("defcenterx", m_opt.centre.x, 10);
    put("defcentery", m_opt.centre.y, 10);
    put("defcenterz", m_opt.centre.z, 10);
    put("zoom", m_opt.zoom, 1000);
    ini.save();
}

void TGfxScene::loadview(int n) {
    if (n < 1 || n > 9) return;
    IniFile ini;
    if (m_inipath.isEmpty() || ini.load(m_inipath) == IniFile::LoadStatus::Unreadable) {
        setdefaultview();
        render();
        return;
    }
    const QString s = QString::number(n);
    auto get = [&](const char* key, double v, double scale) {
        // A key the preset lacks keeps the camera's present value, cut to the stored precision, so
        // a preset never saved leaves the view almost where it is. scale is a double, so the
        // division keeps the fraction.
        return ini.readInteger(kOptions, QLatin1String(key) + s, cut(v, scale)) / scale;
    };
    const dVektorTAG eye{get("defviewx", m_opt.eye.x, 10), get("defviewy", m_opt.eye.y, 10),
                         get("defviewz", m_opt.eye.z, 10)};
    const dVektorTAG centre{get("defcenterx", m_opt.centre.x, 10), get("defcentery", m_opt.centre.y, 10),
                            get("defcenterz", m_opt.centre.z, 10)};
    // A stored zoom of 0 or less would divide by zero in the projection.
    const double zoom = clampzoom(get("zoom", m_opt.zoom, 1000));
    if (m_opt.softmove) {
        softmovestep(true, eye, centre, float(zoom));
        return;
    }
    m_opt.eye = eye;
    m_opt.centre = centre;
    m_opt.zoom = zoom;
    render();
}

void TGfxScene::softmovestep(bool restart, dVektorTAG eye, dVektorTAG centre, float zoom) {
    // A new target during a flight starts over from where the camera now is.
    if (restart) m_phase = 0;
    auto step = [this] {
        // Each step adds a fortieth of the whole way, measured once at the start, so the speed is
        // even.
        m_opt.eye.x += 0.025 * m_deye.x;
        m_opt.eye.y += 0.025 * m_deye.y;
        m_opt.eye.z += 0.025 * m_deye.z;
        m_opt.centre.x += 0.025 * m_dcentre.x;
        m_opt.centre.y += 0.025 * m_dcentre.y;
        m_opt.centre.z += 0.025 * m_dcentre.z;
        m_opt.zoom = clampzoom(m_opt.zoom + 0.025 * double(m_dzoom));
    };
    // The first call sets the target and leaves the tick count at 1. Phase 1 steps at 1 to 20 and
    // changes over at 21; phase 2 steps at 22 to 40 and changes over at 41. That is 39 steps, or
    // 0.975 of the way, and the next call puts the camera exactly on the target. At 50 ms a tick
    // this takes about 2.1 s.
    switch (m_phase) {
    case 0:
        m_toeye = eye;
        m_tocentre = centre;
        m_tozoom = zoom;
        m_deye = {eye.x - m_opt.eye.x, eye.y - m_opt.eye.y, eye.z - m_opt.eye.z};
        m_dcentre = {centre.x - m_opt.centre.x, centre.y - m_opt.centre.y, centre.z - m_opt.centre.z};
        m_dzoom = zoom - float(m_opt.zoom);
        m_ticks = 0;
        m_phase = 1;
        break;
    case 1:
        if (m_ticks > 20) m_phase = 2;
        else step();
        break;
    case 2:
        if (m_ticks > 40) m_phase = 3;
        else step();
        break;
    default:
        m_opt.eye = m_toeye;
        m_opt.centre = m_tocentre;
        m_opt.zoom = clampzoom(m_tozoom);
        m_phase = 0;
        break;
    }
    render();
    // The timer is asked for one tick at a time; phase 0 after the landing ends the chain.
    if (m_phase != 0 && m_host) m_host->startsoftmove();
    ++m_ticks;
}

void TGfxScene::flyto(float zoom, dVektorTAG point) {
    // Rounds to a tenth, the precision of the presets: 2.37 gives 24.2, cut to 24, so 2.4.
    auto round = [](double v) { return double(float(std::trunc(float(v * 10 + 0.5)))) / 10.0; };
    const dVektorTAG centre{round(point.x), round(point.y), round(point.z)};
    // The eye keeps its offset from the centre, so the view flies over without turning or changing
    // its distance.
    const dVektorTAG eye{centre.x + (m_opt.eye.x - m_opt.centre.x), centre.y + (m_opt.eye.y - m_opt.centre.y),
                         centre.z + (m_opt.eye.z - m_opt.centre.z)};
    if (m_opt.softmove) {
        softmovestep(true, eye, centre, zoom);
        return;
    }
    m_opt.eye = eye;
    m_opt.centre = centre;
    m_opt.zoom = clampzoom(zoom);
    render();
}

// ---------------------------------------------------------------- live status

void TGfxScene::PollerTimer() {
    std::uint32_t all = 0;
    std::uint32_t best = 0;
    std::uint16_t bestaddress = 0;
    // Must come before the loop, whose zonelive calls ask these links.
    m_links.refresh(m_datafolder);
    for (int a = 0; a < Addresses; ++a) {
        TQZ3xGfxDev* d = m_devices[std::size_t(a)].get();
        if (!d) continue;
        // A link that went or came back changes the picture, not the state: no zoom to it.
        if (d->setlinked(zonelive(a >> 8))) all |= 0x1;
        const std::uint32_t flags = std::uint32_t(d->refresh());
        // In the collected flags bit 0 stands for a changed picture and bit 1 calls for the air
        // walk; the bits from 8 up are a priority for the automatic zoom.
        all |= flags;
        const std::uint32_t prio = flags >> 8;
        // Strictly greater, so among equal priorities the lowest address wins.
        if (prio > best) {
            best = prio;
            bestaddress = std::uint16_t(a);
        }
    }
    if (best > 0) autozoomto(bestaddress, best);
    // Before the state and the frame, so that both show the new marks.
    if (all & 0x2) propagateair();
    if (m_host && m_host->devicestatevisible()) showstate(false);
    // Without a change the picture is the one on the screen: a frame costs as much as a poll.
    if (all != 0) render();
}

void TGfxScene::autozoomto(std::uint16_t address, std::uint32_t priority) {
    const int level = std::clamp(int(m_opt.autozoom), 0, 4);
    // The level sets the lowest priority that moves the camera: level 1 needs 128, level 4 needs
    // 16, and level 0 needs 256.
    if ((priority >> (8 - level)) == 0) return;
    TQZ3xGfxDev* d = m_devices[address].get();
    if (!d) return;
    flyto(3.0f, d->getpos());
    m_selected = address;
    d->setselected(true);
    showstate(true);
}

std::uint8_t TGfxScene::zonestateof(std::uint16_t address) const {
    const TQZ3xGfxDev* z = m_devices[std::size_t((address & 0xFF00) + 254)].get();
    // 255 stands for a zone without an object. For address 0x0305 the zone's object is at 0x03FE.
    return z ? z->getstatus().zonestate : 255;
}

bool TGfxScene::zonelive(int zone) const {
    // The zone object's record as its last refresh read it (a poll ago for the zone's devices).
    const TQZ3xGfxDev* z = m_devices[std::size_t(((zone & 0xFF) << 8) + 254)].get();
    return z ? m_links.zonelive(zone, z->getstatus()) : m_links.zonelive(zone);
}

// With show true the host opens the state window and brings it forward; with false it just
// refreshes the values.
void TGfxScene::showstate(bool show) {
    const TQZ3xGfxDev* d = m_devices[m_selected].get();
    if (!d || !m_host) return;
    m_host->showdevicestate(show, zonestateof(m_selected), d->readdev(), d->getstatus(), d->getstatus2(),
                            zonelive(m_selected >> 8));
}

std::uint16_t TGfxScene::drivepos(const TQZ3xGfxDev& d) const {
    const qzstatus s = d.getstatus();
    std::uint16_t w = 0;
    // Takes bytes 8 and 9 of the status record, in the machine's byte order. It depends on the
    // layout of qzstatus, so fields must not move there.
    std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(&s) + 8, 2);
    return w;
}

void TGfxScene::propagateair() {
    m_airsteps = 0;
    for (int z = 1; z <= 254; ++z) {
        const std::uint16_t Z = std::uint16_t(z * 256 + 254);
        TQZ3xGfxDev* zone = m_devices[Z].get();
        if (!zone) continue;
        // The zone's marks are worked out first and set once, so that an object whose mark stays
        // does not rebuild its lists twice.
        std::array<int, 256> marks;
        // -1 means leave alone. Numbers below 240 that exist start at 0, so a device the walk does
        // not reach loses its mark; higher ones change just when the walk marks them.
        marks.fill(-1);
        for (int k = 0; k < 240; ++k) {
            TQZ3xGfxDev* d = m_devices[std::size_t(z * 256 + k)].get();
            if (!d) continue;
            marks[std::size_t(k)] = 0;
            if (d->gettyp() == 11 || d->gettyp() == 14) d->setmotpos(0, 0);
        }
        const std::uint8_t A = zone->getluft();
        // No walk starts for a value of 0 or one with the top bit set; the zone's devices then all
        // end up at 0.
        if (A != 0 && !(A & 0x80)) walkair(Z, A, marks);
        // A mark of 0 or more is set only where an object was found, so the pointer needs no test
        // here.
        for (int k = 0; k < 256; ++k)
            if (marks[std::size_t(k)] >= 0) m_devices[std::size_t(z * 256 + k)]->setluft(std::uint8_t(marks[std::size_t(k)]));
    }
}

void TGfxScene::walkair(std::uint16_t Z, std::uint8_t A, std::array<int, 256>& marks) {
    // Goes from the zone object along the followers to the end of a chain, marks the way back, and
    // returns to the last branch to try another exit. depth counts the branches, types 11 and 14,
    // entered and not yet left backwards.
    std::uint16_t j = Z;
    bool forward = true;
    int depth = 0;
    // Setup links may form a cycle: the walk ends after a fixed number of steps.
    for (int steps = 0; steps < AirWalkSteps; ++steps) {
        ++m_airsteps;
        const std::uint16_t P = j;
        // Never null: the caller has checked Z, and j later moves only to addresses that hold an
        // object.
        TQZ3xGfxDev* d = m_devices[P].get();
        const std::uint8_t t = d->gettyp();
        if (t == 11 || t == 14) {
            const int e = drivepos(*d);
            if (forward) {
                ++depth;
                j = d->getdevafter(e);
            } else if (e >= 1 && e <= 254) {
                j = d->getdevbefore();
                --depth;
            } else {
                forward = true;
                const int next = (e + 1) % 256;
                d->setmotpos(0, std::uint16_t(next));
                j = d->getdevafter(next);
            }
        } else {
            j = forward ? d->getdevafter(-1) : d->getdevbefore();
        }
        TQZ3xGfxDev* n = j != 0 ? m_devices[j].get() : nullptr;
        if (n) {
            // The walk does step onto an object that refuses the value, but goes back from there,
            // so nothing behind it is reached this way.
            if (!n->checkluft(A)) forward = false;
            continue;
        }
        // End of a chain: stay on its last object, mark the way back from it, and turn round. With
        // no branch left open there is nothing more to try.
        j = P;
        forward = false;
        markback(P, A, &marks, Z);
        if (depth == 0) break;
    }
}

void TGfxScene::markairback(std::uint16_t address, std::uint8_t mark) { markback(address, mark, nullptr); }

void TGfxScene::markback(std::uint16_t address, std::uint8_t mark, std::array<int, 256>* marks, std::uint16_t marksZone) {
    const std::uint16_t Z = std::uint16_t((address & 0xFF00) + 254);
    std::uint16_t a = address;
    // The limit ends chains whose links run in a circle. Otherwise marking stops below the zone
    // object, or at an address without one.
    for (int n = 0; n < AirChainMarks; ++n) {
        TQZ3xGfxDev* d = m_devices[a].get();
        if (!d) break;
        // The walking zone's marks cover its own addresses only; a device of another zone that a
        // damaged setup links in takes its mark at once.
        if (marks && (a & 0xFF00) == (marksZone & 0xFF00)) (*marks)[a & 0xFF] = mark;
        else d->setluft(mark);
        const std::uint16_t p = d->getdevbefore();
        if (p == Z) break;
        a = p;
    }
}

bool TGfxScene::pickdevice(dVektorTAG point) {
    bool any = false;
    for (int a = 0; a < Addresses; ++a) {
        TQZ3xGfxDev* d = m_devices[std::size_t(a)].get();
        if (!d) continue;
        d->setselected(false);
        if (d->click(point)) {
            // If the point hits several devices all are marked as selected, but the one with the
            // highest address becomes m_selected. A miss clears the marks and leaves m_selected as
            // it was.
            m_selected = std::uint16_t(a);
            d->setselected(true);
            any = true;
        }
    }
    render();
    return any;
}

void TGfxScene::clickat(bool drawn, dVektorTAG point, bool rightbutton, bool doubleclick) {
    if (!drawn) return;
    const bool hit = pickdevice(point);
    // While the editor is open a left click just selects, and Timer2Timer passes the choice on;
    // the state window then takes a right click.
    if (hit && (!m_editmode || rightbutton)) showstate(true);
    if (!doubleclick) return;
    float zoom = float(m_opt.zoom);
    if (m_opt.parallel) {
        if (m_host) m_host->padaction(100);
        // Just the parallel projection uses the zoom, so there a double click goes to a fixed 2;
        // otherwise the present value is kept.
        zoom = 2.0f;
    }
    flyto(zoom, point);
}

// ---------------------------------------------------------------- edit link

bool TGfxScene::editcheck(bool edit) {
    // The form calls this each second, so the devices are told only when the mode changes.
    if (edit != m_editmode) {
        m_editmode = edit;
        for (auto& d : m_devices)
            if (d) d->seteditmode(edit);
    }
    return edit;
}

void TGfxScene::Timer2Timer() {
    if (!m_qzfe) return;
    std::uint16_t address = 0;
    gfxdata g{};
    std::uint8_t wp = 0;
    if (m_qzfe->readgfxedit(0, address, g, wp) == 0) {
        // The editor's record is applied once, not on each tick. The last one is remembered even
        // if its address holds no device, so it is not tried again. The memcmp relies on g being
        // zeroed before the read.
        if (std::memcmp(&g, &m_lastgfx, sizeof g) != 0 || address != m_lastaddress || wp != m_lastwp) {
            if (TQZ3xGfxDev* d = m_devices[address].get()) {
                d->setlastwp(wp);
                d->setgfx(g);
                m_selected = address;
            }
            render();
            m_lastgfx = g;
            m_lastaddress = address;
            m_lastwp = wp;
        }
    }
    // True after a click in the view and also after the editor has moved to another device, so
    // both ways end in the same highlight. The pick goes out with the last record read from the
    // editor.
    if (m_selected != m_lastwritten) {
        // A missing file is only made by the first write: write once more so the pick gets there.
        if (m_qzfe->writegfxedit(m_lastgfx, m_selected, 1, m_lastwp) == 3)
            m_qzfe->writegfxedit(m_lastgfx, m_selected, 1, m_lastwp);
        for (auto& d : m_devices)
            if (d) d->setselected(false);
        if (TQZ3xGfxDev* d = m_devices[m_selected].get()) d->setselected(true);
        render();
        m_lastwritten = m_selected;
    }
}

}  // namespace kavlo::vistane
