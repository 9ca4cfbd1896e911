/*
 * Keeps one node of the 3D view in step with its records and bakes it into display lists. Init
 * copies the setup, derives position, colour and label pictures and builds the lists; from then on
 * refresh compares new status records with the kept copies, returns the differences as flag bits
 * and rebuilds the lists when a bit is set. Setters such as setselected change one part of the
 * kept state and rebuild too. Position and status are written into the lists as they stand, so
 * state must change before makedevlist runs.
 */
#include "package/QZ3xGfxDev.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavlo {

namespace {

std::uint8_t* bytes(qzstatus2& r) {
    return reinterpret_cast<std::uint8_t*>(&r);
}
const std::uint8_t* bytes(const qzstatus2& r) {
    return reinterpret_cast<const std::uint8_t*>(&r);
}
const std::uint8_t* bytes(const qzstatus& r) {
    return reinterpret_cast<const std::uint8_t*>(&r);
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234. There is no range check, so the caller keeps
// pos + 1 inside the record.
std::uint16_t le16(const std::uint8_t* b, std::size_t pos) {
    return std::uint16_t(b[pos] | (b[pos + 1] << 8));
}

}  // namespace

// The top byte is dropped. 0x00FF8000 gives red 0, green 128/255 (about 0.5) and blue 1.
gfxcolour int2rgba(int colour) {
    const auto c = std::uint32_t(colour);
    return {double(c & 0xFFu) / 255.0, double((c >> 8) & 0xFFu) / 255.0, double((c >> 16) & 0xFFu) / 255.0, 1.0};
}

dVektorTAG int2vektor(int x, int y, int z) {
    return {x * 0.1, y * 0.1, z * 0.1};
}

namespace {

// Bmp2Tex with the number of colour components the driver keeps of the picture.
bool picture2tex(const QImage& bitmap, unsigned& texture, gl::Api& gl, GLint components) {
    // A slot that already holds a name is refused, since overwriting the name would lose the
    // texture behind it.
    if (bitmap.isNull() || texture != 0) return false;
    GLenum format = 0;
    if (bitmap.format() == QImage::Format_RGB888) format = GL_RGB;
    else if (bitmap.format() == QImage::Format_BGR888) format = GL_BGR;
    else return false;
    // Texture row 0 is the bottom of the picture, as in a bottom-up bitmap; QImage rows are
    // 4-byte aligned like the unpack alignment below.
    const QImage rows = bitmap.mirrored(false, true);
    GLuint name = 0;
    gl.GenTextures(1, &name);
    texture = name;
    gl.BindTexture(GL_TEXTURE_2D, name);
    // Unpack settings belong to the context, so values left by another upload would skew the rows.
    // A row of 5 RGB888 pixels is 15 bytes, padded to 16.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.Build2DMipmaps(GL_TEXTURE_2D, components, rows.width(), rows.height(), format, GL_UNSIGNED_BYTE, rows.constBits());
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return true;
}

}  // namespace

bool Bmp2Tex(const QImage& bitmap, unsigned& texture, gl::Api& gl) { return picture2tex(bitmap, texture, gl, 3); }

TQZ3xGfxDev::TQZ3xGfxDev(gl::Api& gl) : m_gl(&gl) {}

TQZ3xGfxDev::~TQZ3xGfxDev() {
    // Lists and textures go with their context; quadrics are plain memory of GLU.
    freequadrics();
}

// The loop runs over the members' addresses so that the null reaches them; a second call then
// finds nothing to delete.
void TQZ3xGfxDev::freequadrics() {
    for (gl::Quadric* q : {&m_qsphere, &m_qcylinder, &m_qcone}) {
        if (*q) m_gl->DeleteQuadric(*q);
        *q = nullptr;
    }
}

// A position past the end of the record reads as 0 instead of reaching into the memory behind it.
std::uint8_t TQZ3xGfxDev::sb(std::size_t pos) const {
    return pos < sizeof(qzstatus) ? bytes(m_status)[pos] : 0;
}
std::uint16_t TQZ3xGfxDev::sw(std::size_t pos) const {
    return pos + 1 < sizeof(qzstatus) ? le16(bytes(m_status), pos) : 0;
}
std::uint32_t TQZ3xGfxDev::sl(std::size_t pos) const {
    return pos + 3 < sizeof(qzstatus) ? std::uint32_t(sw(pos)) | (std::uint32_t(sw(pos + 2)) << 16) : 0;
}
std::uint8_t TQZ3xGfxDev::s2b(std::size_t pos) const {
    return pos < sizeof(qzstatus2) ? bytes(m_status2)[pos] : 0;
}
void TQZ3xGfxDev::setsw(std::size_t pos, std::uint16_t v) {
    auto* b = reinterpret_cast<std::uint8_t*>(&m_status);
    b[pos] = std::uint8_t(v & 0xFFu);
    b[pos + 1] = std::uint8_t(v >> 8);
}

int TQZ3xGfxDev::namelength() const {
    int n = 0;
    while (n < 32 && m_gfx.gfxname[n] != 0) ++n;
    return n;
}

// A name gets 0.125 per character, so 20 characters give 2.5, while anything up to 8 characters
// stays at 1.0.
double TQZ3xGfxDev::labelwidth() const {
    double w = 1.0;
    if (m_gfx.useName) w = namelength() * 0.125;
    return std::max(w, 1.0);
}

bool TQZ3xGfxDev::Init(const qzdevice& dev, const qzZone& zone, const gfxdata& gfx, std::uint16_t& counter) {
    m_initialised = false;
    m_gfx = gfx;
    m_after.fill(0);
    if (dev.typ == 4) {
        m_zone = zone;
        m_dev = qzdevice{};
        // A zone node takes the low byte 254 in its zone's address range: zone 2 becomes 2 * 256 +
        // 254 = 766.
        m_dev.devnr = std::uint16_t(zone.zone * 256 + 254);
        m_dev.cc = zone.cc;
        m_dev.typ = zone.typ;
    } else {
        m_zone = qzZone{};
        m_dev = dev;
    }
    m_status.index = m_dev.devnr;
    m_status2.index = m_dev.devnr;
    if (m_gfx.exist3d == 0) {
        // Nodes without a stored place are lined up along x by the caller's shared counter: the
        // first lands at 5 tenths (0.5 units), the second at 10 (1.0).
        ++counter;
        m_gfx.pos3dx = 5 * counter;
        m_gfx.pos3dy = 10;
        m_gfx.pos3dz = 10;
    }
    m_pos = int2vektor(m_gfx.pos3dx, m_gfx.pos3dy, m_gfx.pos3dz);
    m_colour = int2rgba(m_gfx.gfxfarbe);

    const int n = namelength();
    if (n > 0 && m_gfx.useName)
        m_labeltext = QString(reinterpret_cast<const QChar*>(m_gfx.gfxname), n);
    else
        m_labeltext = meddevstring(m_dev);
    makelabels();

    makebasics();
    makedevlist();
    calcclickpos();
    m_initialised = true;
    bytes(m_status2)[kSelected] = 0;
    bytes(m_status2)[kLastWp] = 255;
    return true;
}

QSize TQZ3xGfxDev::labelpicturesize(double width) {
    // The label quad is 0.4 by 0.25 units, its width scaled by the width factor.
    const double columns = std::clamp(1.6 * width, 1.0, 8.0) * LabelRows;
    // Width factor 1 asks for 1.6 * 128 = 204.8 columns: w = 128 still fails (192 < 204.8), so w
    // becomes 256. The clamp to 8 keeps the result at 1024 or less.
    int w = 1;
    while (w * 3 / 2 < columns) w *= 2;  // the nearest power of two
    return {w, LabelRows};
}

void TQZ3xGfxDev::makelabels() {
    QFont font(QStringLiteral("DejaVu Sans"));
    // The layout (text cell, margins, bands) is that of 128 points at 96 dots per inch, fixed so
    // that the picture does not follow the screen. The quad stretches the picture to its own shape
    // anyway, so the layout is drawn scaled into a texture of the size the label is seen at.
    font.setPixelSize(171);
    font.setBold(true);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(m_labeltext);
    const int h = fm.height();
    const int width = int(1.1 * w);
    // An empty text has no width and would make the scale below divide by zero, so such a node
    // gets no label picture.
    if (width <= 0 || h <= 0) return;
    const QSize size = labelpicturesize(labelwidth());
    const double sx = double(size.width()) / width;
    const double sy = double(size.height()) / h;
    QImage picture(size, QImage::Format_RGB888);
    if (picture.isNull()) return;
    picture.fill(Qt::white);
    {
        // The block ends the painter before picture2tex reads the image; the second painter
        // further down is enclosed for the same reason.
        QPainter p(&picture);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.scale(sx, sy);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(int((1.1 * w - w) * 0.5), fm.ascent()), m_labeltext);
    }
    // Black on white: the driver keeps one grey component instead of four, the same picture under
    // the modulate mode. A thousand labels took a third of the view's memory.
    const std::uint64_t bytes = std::uint64_t(size.width()) * std::uint64_t(size.height());
    unsigned& plain = m_tex[SlotLabel];
    if (picture2tex(picture, plain, *m_gl, 1)) {
        // The name is noted as this object's own, so that releasegl deletes it even if SetTexture
        // has put another texture in the slot meanwhile.
        m_ownlabels[0] = plain;
        m_labelbytes += bytes;
    }
    {
        QPainter p(&picture);
        // The bands cover 12 percent at top and bottom. With h = 200 and 128 rows, sy is 0.64:
        // band = 24 * 0.64, rounded to 15, and lower = 176 * 0.64, rounded to 113, which leaves 15
        // rows below.
        const int band = int(std::lround(int(0.12 * h) * sy));
        const int lower = int(std::lround(int(h - 0.12 * h) * sy));
        p.fillRect(0, 0, size.width(), band, Qt::black);
        p.fillRect(0, lower, size.width(), size.height() - lower, Qt::black);
    }
    unsigned& selected = m_tex[SlotLabelSelected];
    if (picture2tex(picture, selected, *m_gl, 1)) {
        m_ownlabels[1] = selected;
        m_labelbytes += bytes;
    }
}

void TQZ3xGfxDev::releasegl() {
    const GLuint a = m_dev.devnr;
    for (GLuint base : {ListNode, ListDrives, ListRoute, ListFront, ListHousing, ListLabel}) m_gl->DeleteLists(base + a, 1);
    for (std::size_t i = 0; i < 2; ++i) {
        if (m_ownlabels[i] == 0) continue;
        m_gl->DeleteTextures(1, &m_ownlabels[i]);
        unsigned& slot = m_tex[i == 0 ? SlotLabel : SlotLabelSelected];
        if (slot == m_ownlabels[i]) slot = 0;
        m_ownlabels[i] = 0;
    }
}

// Reads the node's two records and the one at its zone's address (low byte 0). If one of these
// reads fails, nothing is changed and 0 is returned, the same answer as for no difference.
int TQZ3xGfxDev::refresh() {
    const std::uint16_t a = m_dev.devnr;
    qzstatus s1{};
    qzstatus2 s2{};
    qzstatus s3{};
    s1.index = a;
    s2.index = a;
    s3.index = std::uint16_t(a & 0xFF00u);
    if (readstatus(s1) != 0 || readstatus2(s2) != 0 || readstatus(s3) != 0) return 0;
    auto* b1 = reinterpret_cast<std::uint8_t*>(&s1);
    auto* b2 = reinterpret_cast<std::uint8_t*>(&s2);
    const std::uint8_t* old = bytes(m_status);
    int flags = 0;

    if (isZone()) {
        qzstatus zs{};
        zs.index = s3.index;
        qzstatus2 blower{};
        blower.index = std::uint16_t(m_zone.zone * 256 + m_zone.blowerdev);
        // Both extra records must be readable before either is merged, so bytes 72 to 73 and 10 to
        // 17 come from the same round of reading or stay the node's own.
        if (readstatus(zs) == 0 && readstatus2(blower) == 0) {
            std::memcpy(b1 + 72, reinterpret_cast<const std::uint8_t*>(&zs) + 72, 2);
            std::memcpy(b2 + 10, bytes(blower) + 10, 8);
        }
        if (b1[7] != old[7]) {
            flags |= 0x0001;
            if (b1[7] == 3) flags |= 0x8000;
        }
    }
    m_dev.version = std::uint32_t(le16(b2, 20)) | (std::uint32_t(le16(b2, 22)) << 16);
    // For these types the 16 four-byte carrier entries (bytes 88 to 151) come from the zone's
    // record. They are merged before the comparisons, so a change there counts as a change of this
    // node.
    if (m_dev.typ == 38 || m_dev.typ == 48 || m_dev.typ == 50)
        std::memcpy(b1 + 88, reinterpret_cast<const std::uint8_t*>(&s3) + 88, 64);
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint16_t now = le16(b1, 8 + 4 * i);
        if (now != le16(old, 8 + 4 * i)) {
            flags |= 0x0002;
            // The high byte of a drive word is the drive's state; 2 or more is the range
            // drivefault reports, flagged here when the word has just changed.
            if ((now >> 8) >= 2) flags |= 0x2000;
        }
    }
    if (m_dev.typ >= 10 && std::memcmp(b1, old, sizeof(qzstatus)) != 0) {
        flags |= 0x0001;
        // Set only when bit 0x80 is newly on; switching it off raises just 0x0001.
        if ((b1[3] & 0x80u) && ((b1[3] ^ old[3]) & 0x80u)) flags |= 0x4000;
        // Signed: a level that fell is no rise.
        if ((b1[6] > 2 && int(b1[6]) - int(old[6]) >= 2) || old[6] == 2) {
            flags |= 0x4000;
            if (m_dev.typ == 30) flags |= 0x10000000;
        }
        if (m_dev.typ >= 20 && ((b1[3] ^ old[3]) & 0x01u)) flags |= 0x1000;
    }
    // `old` points into m_status, so the copy has to wait until every comparison with the old
    // record is done.
    m_status = s1;

    // The second record is merged byte by byte, not copied whole, because bytes 3, 4 and 9 hold
    // the selection, edit mode and last wp set by the view.
    std::uint8_t* c2 = bytes(m_status2);
    if (c2[5] != b2[5]) {
        c2[5] = b2[5];
        flags |= 0x0001;
    }
    if (isZone() && c2[6] != b2[6]) {
        c2[6] = b2[6];
        flags |= 0x0002;
    }
    for (std::size_t i = 10; i <= 18; ++i) {
        if (c2[i] != b2[i]) {
            c2[i] = b2[i];
            flags |= 0x0001;
        }
    }
    if (c2[7] != b2[7] || c2[8] != b2[8]) {
        c2[7] = b2[7];
        c2[8] = b2[8];
        flags |= 0x0001;
    }
    if (flags != 0) makedevlist();
    return flags;
}

bool TQZ3xGfxDev::setlinked(bool linked) {
    if (m_linked == linked) return false;
    m_linked = linked;
    makedevlist();
    return true;
}

void TQZ3xGfxDev::setgfx(gfxdata gfx) {
    m_gfx = gfx;
    m_pos = int2vektor(m_gfx.pos3dx, m_gfx.pos3dy, m_gfx.pos3dz);
    m_colour = int2rgba(m_gfx.gfxfarbe);
    makedevlist();
    calcclickpos();
}

void TQZ3xGfxDev::SetTexture(int slot, unsigned id, bool loaded) {
    // On a zone node each call clears the floor mark and only the floor slot sets it again, so the
    // floor texture has to be handed over last.
    if (isZone()) m_floorloaded = false;
    if (slot < 0 || slot >= Slots) slot = 0;
    m_tex[std::size_t(slot)] = id;
    if (slot == SlotFloor) m_floorloaded = loaded;
}

void TQZ3xGfxDev::setusefloorpic(bool use) {
    m_usefloor = use;
    makedevlist();
}

void TQZ3xGfxDev::setselected(bool selected) {
    if (getselected() == selected) return;
    bytes(m_status2)[kSelected] = selected ? 1 : 0;
    makedevlist();
}

bool TQZ3xGfxDev::getselected() const {
    return s2b(kSelected) != 0;
}

void TQZ3xGfxDev::seteditmode(bool edit) {
    bytes(m_status2)[kEditMode] = edit ? 1 : 0;
    drawrohr();
}

void TQZ3xGfxDev::setlastwp(unsigned char wp) {
    bytes(m_status2)[kLastWp] = wp;
    drawrohr();
}

void TQZ3xGfxDev::setdevafter(std::uint16_t address, unsigned char exit) {
    if (exit < 16) m_after[exit] = address;
}

// Exit -1 asks for the exit the drives are set to now; 0 to 15 read the table directly.
std::uint16_t TQZ3xGfxDev::getdevafter(int exit) const {
    if (exit >= 0 && exit < 16) return m_after[std::size_t(exit)];
    if (exit != -1) return 0;
    switch (m_dev.typ) {
        case 12:
        case 13: {
            // The whole word is compared, moving bit and state byte included: a drive moving at
            // position 1 reads 0x81 or more, is not below 16, and gives 0.
            const std::uint16_t w = driveword(1);
            return w < 16 ? m_after[w] : 0;
        }
        case 23:
        case 37: {
            unsigned p = sb(8);
            // Older software of type 23 counts single steps where newer counts double ones, so its
            // position 1 becomes 2 before the test.
            if (m_dev.typ == 23 && softwareversion() < 0x042600u) p = (2 * p) % 256;
            return p == 2 ? m_after[0] : 0xFFFF;
        }
        default:
            return m_after[0];
    }
}

// The neighbour lies in the same zone: address 0x0205 with devbefore 7 gives 0x0207.
std::uint16_t TQZ3xGfxDev::getdevbefore() const {
    return std::uint16_t((m_dev.devnr & 0xFF00u) | m_dev.devbefore);
}

bool TQZ3xGfxDev::checkluft(unsigned char direction) const {
    switch (m_dev.typ) {
        case 15:
        case 32:
            return driveword(0) != 0;
        case 16:
            return direction != 2;
        case 17:
            return direction != 1;
        case 44:
            return sw(68) != 0;
        default:
            return true;
    }
}

void TQZ3xGfxDev::setluft(unsigned char mark) {
    if (m_status2.air == mark) return;
    m_status2.air = mark;
    makedevlist();
}

unsigned char TQZ3xGfxDev::getluft() const {
    return m_status2.air;
}

void TQZ3xGfxDev::setmotpos(unsigned char, std::uint16_t position) {
    if (m_dev.typ != 11 && m_dev.typ != 14) return;
    // This changes just the kept copy: the next successful refresh compares against it and then
    // replaces it.
    setsw(8, position > 1 ? 0 : position);
}

// Has to run again whenever position, tag offset or name width changes. A node at (0.5, 1, 1) with
// no offset and width 1 is picked from x 0.5 to 0.9, y 0.95 to 1.05, z 1 to 1.25.
void TQZ3xGfxDev::calcclickpos() {
    // The label is drawn at least 1.0 wide; the box covers what is drawn.
    const double w = labelwidth();
    const double lx = m_pos.x + m_gfx.tagposx * 0.1;
    const double ly = m_pos.y + m_gfx.tagposy * 0.1;
    const double lz = m_pos.z + m_gfx.tagposz * 0.1;
    m_pickmin = {lx, ly - 0.05, lz};
    m_pickmax = {lx + 0.4 * w, ly + 0.05, lz + 0.25};
}

bool TQZ3xGfxDev::click(dVektorTAG p) const {
    return m_pickmin.x <= p.x && p.x <= m_pickmax.x && m_pickmin.y <= p.y && p.y <= m_pickmax.y &&
           m_pickmin.z <= p.z && p.z <= m_pickmax.z;
}

void TQZ3xGfxDev::objpos() {
    // Drops whatever is in the current matrix, so this call also undoes earlier moves and scales
    // within a list.
    m_gl->LoadIdentity();
    m_gl->Translated(m_pos.x, m_pos.y, m_pos.z);
    m_gl->Rotated(m_gfx.drehungx, 1, 0, 0);
    m_gl->Rotated(m_gfx.drehungy, 0, 1, 0);
    m_gl->Rotated(m_gfx.drehungz, 0, 0, 1);
}

// Normalises (b - c) x (a - c) into m_normal. Corners (0,0,0), (0,0,1), (1,0,1) give (0,-1,0);
// three corners on one line leave a zero vector instead of dividing by zero.
void TQZ3xGfxDev::Normale(dVektorTAG a, dVektorTAG b, dVektorTAG c) {
    const dVektorTAG u{b.x - c.x, b.y - c.y, b.z - c.z};
    const dVektorTAG v{a.x - c.x, a.y - c.y, a.z - c.z};
    dVektorTAG n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len != 0) n = {n.x / len, n.y / len, n.z / len};
    m_normal = n;
}

// The parts are built first because OpenGL does not allow one list to be opened inside another.
void TQZ3xGfxDev::makedevlist() {
    drawTAG();
    makegehlist();
    drawfront();
    drawantrieb();
    drawrohr();
    const GLuint a = m_dev.devnr;
    // List bases lie 100000 apart and an address is at most 65535, so the ranges never meet. The
    // parts are called by number, so a part rebuilt later shows without this list being redone.
    m_gl->NewList(ListNode + a, GL_COMPILE);
    m_gl->Enable(GL_LIGHTING);
    m_gl->CallList(ListDrives + a);
    m_gl->CallList(ListFront + a);
    m_gl->CallList(ListHousing + a);
    m_gl->CallList(ListRoute + a);
    m_gl->EndList();
}

}  // namespace kavlo
