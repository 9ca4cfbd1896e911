#pragma once
// The 3D device model: one object per device or zone node of the 3D view. It keeps copies of the
// node's setup records and live status records, builds its OpenGL display lists from them and
// rebuilds them only when something visible changed. Every method that builds lists needs the
// caller's rendering context current; the model never makes a context current itself.

#include <QSize>
#include <QString>
#include <array>
#include <cstdint>

#include "package/QZ3xBasic.h"
#include "package/QZ3xRecords.h"
#include "platform/gl/GlApi.h"

class QImage;

namespace kavlo {

struct dVektorTAG {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct gfxcolour {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;
};

// Colour integer (red in the low byte) to red, green, blue, alpha 1.
gfxcolour int2rgba(int colour);
// Tenths of a world unit to world units.
dVektorTAG int2vektor(int x, int y, int z);
// A mipmapped texture from a 24-bit picture (RGB888 or BGR888) into `texture`, which must be 0.
// Rows go up bottom first in the picture's channel order, so texture coordinate t = 1 is the top.
bool Bmp2Tex(const QImage& bitmap, unsigned& texture, gl::Api& gl = gl::real());

class TQZ3xGfxDev : public TQZ3xBasic {
public:
    // Texture slots.
    static constexpr int SlotLabel = 10;
    static constexpr int SlotLabelSelected = 11;
    static constexpr int SlotNameplate = 12;
    static constexpr int SlotZoneMode1 = 13;
    static constexpr int SlotZoneMode2 = 14;
    static constexpr int SlotZoneMode0 = 15;
    static constexpr int SlotZoneAltMode1 = 16;
    static constexpr int SlotZoneAltMode2 = 17;
    static constexpr int SlotZoneAlarm = 18;
    static constexpr int SlotBlowerDirection = 19;
    static constexpr int SlotZoneState0 = 20;
    static constexpr int ZoneStates = 10;
    static constexpr int SlotAirFlow = 30;
    static constexpr int SlotFloor = 31;
    static constexpr int Slots = 32;

    // Display lists per address a: ListNode + a calls the others.
    static constexpr GLuint ListNode = 100000;
    static constexpr GLuint ListDrives = 200000;
    static constexpr GLuint ListRoute = 300000;
    static constexpr GLuint ListFront = 400000;
    static constexpr GLuint ListHousing = 500000;
    static constexpr GLuint ListLabel = 600000;

    // Texture coordinates of the front-facing pictures (label, zone pictures, digits): seen from +y,
    // the picture's left edge lies toward +x.
    static constexpr double FrontTexture[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};

    // Ring places (x, y) of the magazine types.
    static const std::array<std::array<double, 2>, 16> RingPlaces;

    explicit TQZ3xGfxDev(gl::Api& gl = gl::real());
    ~TQZ3xGfxDev() override;

    bool Init(const qzdevice& dev, const qzZone& zone, const gfxdata& gfx, std::uint16_t& counter);
    qzdevice readdev() const { return m_dev; }
    qzstatus getstatus() const { return m_status; }
    qzstatus2 getstatus2() const { return m_status2; }
    int refresh();
    // A device of a zone whose controller link is down shows no state (its records are the last
    // ones before the loss) until the link is back. True when that changed; the lists are then
    // built anew.
    bool setlinked(bool linked);
    bool linked() const { return m_linked; }
    void setgfx(gfxdata gfx);
    void SetTexture(int slot, unsigned id, bool loaded);
    void setusefloorpic(bool use);
    void setselected(bool selected);
    bool getselected() const;
    void seteditmode(bool edit);
    void setlastwp(unsigned char wp);
    unsigned char gettyp() const { return m_dev.typ; }
    unsigned char getfahrroutine() const { return m_zone.fahrroutine; }
    void setdevafter(std::uint16_t address, unsigned char exit);
    std::uint16_t getdevafter(int exit) const;
    std::uint16_t getdevbefore() const;
    bool checkluft(unsigned char direction) const;
    void setluft(unsigned char mark);
    unsigned char getluft() const;
    void setmotpos(unsigned char drive, std::uint16_t position);
    dVektorTAG getpos() const { return m_pos; }
    void calcclickpos();
    bool click(dVektorTAG point) const;
    void objpos();
    void Normale(dVektorTAG a, dVektorTAG b, dVektorTAG c);
    void makedevlist();

    // shared lists, housings, label, tube route
    void makebasics();
    void makegehlist();
    void drawTAG();
    void drawrohr();
    void calcrohr(dVektorTAG v);
    void drawwpcursor();

    // fronts, moving parts, carriers
    bool setstatusfarbe();
    void drawfront();
    void drawantrieb();
    void drawrohrschalter();
    void drawtbh();

    // Deletes the six lists and the two label textures; the context that holds them must be current.
    void releasegl();

    // For the view and the tests.
    std::uint16_t address() const { return m_dev.devnr; }
    unsigned texture(int slot) const { return slot >= 0 && slot < Slots ? m_tex[std::size_t(slot)] : 0; }
    dVektorTAG normal() const { return m_normal; }
    dVektorTAG pickmin() const { return m_pickmin; }
    dVektorTAG pickmax() const { return m_pickmax; }
    gfxcolour colour() const { return m_colour; }
    gfxdata gfx() const { return m_gfx; }
    bool initialised() const { return m_initialised; }
    // The label's text and the bytes the driver keeps of its two pictures (one grey byte a pixel,
    // before mipmaps).
    const QString& labeltext() const { return m_labeltext; }
    std::uint64_t labelbytes() const { return m_labelbytes; }
    // The name's characters, at most the field's 32 units.
    int namelength() const;
    // Width factor of the label as drawn (and picked).
    double labelwidth() const;
    // Rows of a label picture: twice what the label covers on the screen of the 3D view's default
    // camera, so it stays sharp a good deal closer.
    static constexpr int LabelRows = 128;
    // Pixel size of the label pictures for a label of width factor `width`: powers of two (the
    // mipmap builder would resample anything else), columns as dense on the label as rows.
    static QSize labelpicturesize(double width);

private:
    // View state kept in the second status copy.
    static constexpr std::size_t kSelected = 3;
    static constexpr std::size_t kEditMode = 4;
    static constexpr std::size_t kLastWp = 9;

    // Little-endian reads of the status copies by byte position.
    std::uint8_t sb(std::size_t pos) const;
    std::uint16_t sw(std::size_t pos) const;
    std::uint32_t sl(std::size_t pos) const;
    std::uint8_t s2b(std::size_t pos) const;
    void setsw(std::size_t pos, std::uint16_t v);
    // Drive entry i: position, moving bit, drive state, drive word.
    unsigned drivepos(int i) const { return sb(8 + 4 * std::size_t(i)) & 0x7Fu; }
    bool drivemoving(int i) const { return (sb(8 + 4 * std::size_t(i)) & 0x80u) != 0; }
    bool drivefault(int i) const { return sb(9 + 4 * std::size_t(i)) >= 2; }
    std::uint16_t driveword(int i) const { return sw(8 + 4 * std::size_t(i)); }
    std::uint32_t carrier(int i) const { return sl(88 + 4 * std::size_t(i)); }
    bool airmark() const { return m_status2.air != 0; }
    std::uint32_t softwareversion() const { return m_dev.version & 0xFFFFFFu; }
    bool isZone() const { return m_dev.typ == 4; }
    void makelabels();
    void freequadrics();
    void bindslot(int slot);

    // drawing helpers
    void colour(double r, double g, double b, double a = 1.0);
    void colour(const gfxcolour& c) { colour(c.r, c.g, c.b, c.a); }
    void grey(double g) { colour(g, g, g, 1.0); }
    // The colour of a state the records give; without a link the colour of no connection.
    void statecolour(const gfxcolour& c);
    void devcolour() { colour(m_colour); }
    void quad(const double (*v)[3], const double* n = nullptr);
    // A quad with its texture coordinates.
    void texquad(const double (*v)[3], const double (*t)[2], const double* n);
    void piece(GLuint list, double x, double y, double z, double sx, double sy, double sz);
    void box(double x, double y, double z, double sx, double sy, double sz) { piece(100, x, y, z, sx, sy, sz); }
    void cube(double x, double y, double z, double sx, double sy, double sz) { piece(70, x, y, z, sx, sy, sz); }
    void node();
    void stub(double x, double y, double z0, double z1);
    void stubx(double x, double y, double z, double length);   // toward -x
    void stubpy(double x, double y, double z, double length);  // toward +y
    void funnel(double x, double y, double z, double length, bool down);
    void panel(double x, double y, double z);
    void tube(double x, double y, double z0, double z1, double r, double g, double b, double a);
    void area();
    void frontplate();
    void bevelplate(double x, double y, double z);
    void keyblock();
    void innerbox();
    void drivecolour(int i);
    void carrierat(double x, double y, double z, bool lying);
    void magazinering(double z0, double z1);
    // Carrier drawing parts; false ends the carrier drawing.
    bool tbhA();
    bool tbhB();
    void tbhC();
    void tbhD();
    void drives39();
    void drives43();

    gl::Api* m_gl;

    qzdevice m_dev{};
    qzZone m_zone{};
    qzstatus m_status{};
    qzstatus2 m_status2{};
    gfxdata m_gfx{};
    std::array<unsigned, Slots> m_tex{};
    gl::Quadric m_qsphere = nullptr;
    gl::Quadric m_qcylinder = nullptr;
    gl::Quadric m_qcone = nullptr;
    dVektorTAG m_normal;
    dVektorTAG m_pos;
    dVektorTAG m_pickmin;
    dVektorTAG m_pickmax;
    std::array<std::uint16_t, 16> m_after{};
    bool m_initialised = false;
    bool m_floorloaded = false;
    bool m_usefloor = false;
    bool m_linked = true;
    gfxcolour m_colour;

    gfxcolour m_current;  // colour last set in the list being built
    QString m_labeltext;
    std::uint64_t m_labelbytes = 0;
    std::array<unsigned, 2> m_ownlabels{};
};

}  // namespace kavlo
