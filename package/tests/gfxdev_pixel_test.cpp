// The device model's lists drawn on a real GL context under Xvfb, read back pixel by pixel: a test
// camera with fixed pixels per unit, unshaded so that a face reads exactly its colour, and one-colour
// textures in the slots so that a pixel tells which slot a list bound.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QMatrix4x4>
#include <QPainter>
#include <cmath>

#include "package/tests/GfxDevFixture.h"
#include "testing/GlTestContext.h"
#include "testing/SetupFileBuilder.h"

using namespace kavlo;
using namespace kavlo::testing;

namespace {

// The zone number sits in the high byte, so kDev is 773: device 5 of zone 3. Zone fronts are built
// with device address 0 and type 4 but take their state from record 254 of the zone, which is
// kZone; the magazine ring takes its carriers from record 0, which is kZero.
constexpr std::uint16_t kDev = 3 * 256 + 5;
constexpr std::uint16_t kZero = 3 * 256 + 0;
constexpr std::uint16_t kZone = 3 * 256 + 254;
const QColor kBackground(0, 0, 0);

// A colour of its own for every slot; each channel alone tells the slot.
QColor slotColour(int s) {
    // One channel has to be enough because a tint can wipe out the other two: slot 15 is (113,
    // 145, 120) and reads (113, 0, 0) under pure red. The channels stay within 0 to 255 for slots
    // up to 35.
    return QColor(8 + 7 * s, 250 - 7 * s, 30 + 6 * s);
}

// What an unshaded textured face reads: texture times current colour, channel by channel, rounded
// to the nearest 8-bit value.
QColor modulate(QColor t, gfxcolour c) {
    return QColor(int(std::lround(t.red() * c.r)), int(std::lround(t.green() * c.g)), int(std::lround(t.blue() * c.b)));
}

// An untextured face counts as a white texture under its colour, so kGrey6 becomes (153, 153,
// 153).
QColor rgb(gfxcolour c) {
    return modulate(QColor(255, 255, 255), c);
}

// The tolerance takes up rounding in the frame buffer, yet must stay below the distance between
// two slots. Neighbouring slots differ by 7 in red, and still by 4.2 under the 0.6 grey, so a face
// with the wrong slot is not accepted at the default of 3.
bool near(QColor a, QColor b, int tol = 3) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

std::string text(QColor c) {
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

// 0.7 of 255 is 178.5, so a channel may be read back as 178 or 179; near() accepts both.
constexpr gfxcolour kGrey6{0.6, 0.6, 0.6, 1};
constexpr gfxcolour kGrey7{0.7, 0.7, 0.7, 1};
constexpr gfxcolour kRed{1, 0, 0, 1};
constexpr gfxcolour kDarkGreen{0, 0.7, 0, 1};
constexpr gfxcolour kOlive{0.7, 0.7, 0, 1};
constexpr gfxcolour kYellow{1, 1, 0, 1};
constexpr gfxcolour kGreen{0, 1, 0, 1};
constexpr gfxcolour kCyan{0, 1, 1, 1};
constexpr gfxcolour kMagenta{1, 0, 1, 1};

// Fixture for drawing a device and reading its pixels. A test writes the records, builds a device
// with model(), calls refresh() where the records matter, sets a camera, and passes the result of
// draw() to expectAt(). The textures and the lists belong to the current context, so context() has
// to come before model() and not between model() and draw().
class GfxDevPixels : public GfxDevFixture {
protected:
    std::unique_ptr<GlTestContext> ctx;
    // Texture name per slot, handed over by model() at the time of the call: a test that wants
    // another picture changes its entry first. With 0 in the two label slots the device shows its
    // own label pictures.
    unsigned textures[TQZ3xGfxDev::Slots] = {};
    // Numbers the saved pictures of one test, so that a second failure does not overwrite the
    // picture of the first.
    int failures = 0;

    void SetUp() override {
        GfxDevFixture::SetUp();
        context(400, 400);
    }
    // A context of the size, current, with the slot textures in it.
    void context(int w, int h) {
        // The old context goes before the new one is built; a plain assignment would have both
        // alive for a moment. The texture names of the old one mean nothing in the new one, so the
        // loop below fills all slots again.
        ctx.reset();
        ctx = std::make_unique<GlTestContext>(w, h);
        ASSERT_TRUE(ctx->ok()) << ctx->error().toStdString();
        for (int s = 0; s < TQZ3xGfxDev::Slots; ++s) textures[s] = solid(slotColour(s));
    }
    void TearDown() override {
        // The reverse of SetUp(): the context goes first, while the base fixture is still whole.
        ctx.reset();
        GfxDevFixture::TearDown();
    }

    unsigned solid(QColor c) {
        // The picture has one colour throughout, so neither filtering nor the texture coordinates
        // of a face can change what a pixel reads.
        QImage picture(8, 8, QImage::Format_RGB888);
        picture.fill(c);
        unsigned name = 0;
        EXPECT_TRUE(Bmp2Tex(picture, name, ctx->gl()));
        return name;
    }
    std::unique_ptr<TQZ3xGfxDev> model(const qzdevice& dev, const gfxdata& g = placed(), const qzZone& z = zoneOf(3, 9)) {
        return make(ctx->gl(), dev, g, z, textures);
    }
    // Front view: from +y, z up, screen right is -x.
    void front(GlPoint centre = {0, 0, -0.2}, double ppu = 500) {
        // With the defaults, 400 pixels at 500 per unit show 0.8 units: x from -0.4 to 0.4 and z
        // from -0.6 to 0.2. Points outside that need another centre or scale.
        ctx->orthoCamera(centre, {0, 10, 0}, {0, 0, 1}, ppu);
        ctx->unshaded();
    }
    void top(GlPoint centre = {0, 0, 0}, double ppu = 500) {
        // Looking down the z axis, z cannot serve as the up direction, so y does; screen right is
        // then +x, unlike in front().
        ctx->orthoCamera(centre, {0, 0, 10}, {0, 1, 0}, ppu);
        ctx->unshaded();
    }
    QImage draw(TQZ3xGfxDev& d) {
        ctx->clear(kBackground);
        // The list is called by name, so a draw after setluft() or setselected() shows the device
        // as it is then, with the camera left where it was.
        ctx->gl().CallList(TQZ3xGfxDev::ListNode + d.address());
        // The lists leave their last model transform loaded; points are projected from the world.
        ctx->gl().LoadIdentity();
        return ctx->grab();
    }
    std::unique_ptr<TQZ3xGfxDev> busymodel(int typ);
    // The node's lists on the orthographic test camera, shaded as for a person.
    QImage shadedview(TQZ3xGfxDev& d, GlPoint towardEye);
    QColor at(const QImage& img, GlPoint world) {
        // The point goes through the camera as it stands now, so an image must be read before the
        // camera is moved for the next one.
        const QPoint p = ctx->pixelOf(world);
        return img.pixelColor(p);
    }
    // Compares one world point with a colour. A mismatch does not end the test, so one run reports
    // every wrong point and saves the whole picture for each of them.
    void expectAt(const QImage& img, GlPoint world, QColor want, const std::string& what) {
        const QColor got = at(img, world);
        EXPECT_TRUE(near(got, want)) << what << ": " << text(got) << ", want " << text(want);
        if (!near(got, want)) {
            // The name is the test's name and the running number, for example CounterDigits-1.
            const QString name = QString::fromStdString(
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(++failures));
            ADD_FAILURE() << "picture: " << GlTestContext::save(img, name).toStdString();
        }
    }
};

// --- status colours of the front plate ---

TEST_F(GfxDevPixels, FrontPlateStatusColours) {
    struct Case {
        const char* name;
        // Where the values go: byte3 into s.status, level into s.errorlevel, mark7 into s2.mark5
        // and mark8 into s2.mark20.
        std::uint8_t byte3, level, mark7, mark8;
        gfxcolour want;
    };
    // The rows fix the order of precedence. Bit 0x80 or error level 2 gives red even with a mark
    // set; bit 0x02 gives olive over mark7; mark7 gives dark green over mark8; mark8 alone gives
    // olive. Error level 1 changes nothing.
    const Case cases[] = {
        {"no status", 0, 0, 0, 0, kGrey6},
        {"alarm", 0x80, 0, 0, 0, kRed},
        {"byte 7 over byte 8", 0, 0, 1, 1, kDarkGreen},
        {"byte 8 alone", 0, 0, 0, 1, kOlive},
        {"bit 1 over byte 7", 0x02, 0, 1, 0, kOlive},
        {"error level 2", 0, 2, 1, 0, kRed},
        {"error level 1", 0, 1, 0, 0, kGrey6},
        {"alarm over byte 8", 0x80, 0, 0, 1, kRed},
    };
    front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets all four inputs again, so nothing of the row before can decide the colour.
        // The device is built and refreshed only after both records are written.
        qzstatus s = status(kDev);
        s.status = c.byte3;
        s.errorlevel = c.level;
        write(s);
        qzstatus2 s2 = status2(kDev);
        s2.mark5 = c.mark7;
        s2.mark20 = c.mark8;
        write(s2);
        auto d = model(deviceOf(kDev, 20));
        d->refresh();
        const QImage img = draw(*d);
        expectAt(img, {-0.2, 0, 0.05}, rgb(c.want), "plate");
        // The nameplate stays white over its picture.
        expectAt(img, {-0.2, 0, 0.13}, slotColour(TQZ3xGfxDev::SlotNameplate), "nameplate");
    }
}

// --- zone fronts ---

TEST_F(GfxDevPixels, ZoneModePictures) {
    struct Case {
        const char* name;
        // byte3 goes into s.status, byte4 into s.status2 and word74 into s.zoneflags.
        std::uint8_t byte3, byte4;
        std::uint16_t word74;
        int slot;  // -1: no picture
        gfxcolour colour;
    };
    // The alternative picture hangs on one bit of the high byte per mode: 0x0100 for mode 1,
    // 0x0200 for mode 2, and its slot is three higher (13 to 16, 14 to 17). The row with 0x00FF
    // shows that the low byte has no say. Bit 0x80 of byte3 picks slot 18 even where the
    // alternative is set, and bit 0x80 of byte4 only changes the tint.
    const Case cases[] = {
        {"mode 0", 0, 0, 0, 15, kGrey7},
        {"mode 1", 1, 0, 0, 13, kGrey7},
        {"mode 1, alternative", 1, 0, 0x0100, 16, kGrey7},
        {"mode 2", 2, 0, 0, 14, kGrey7},
        {"mode 2, alternative", 2, 0, 0x0200, 17, kGrey7},
        {"mode 1, low byte of the word only", 1, 0, 0x00FF, 13, kGrey7},
        {"mode 3", 3, 0, 0, -1, kGrey7},
        {"alarm in mode 1", 0x81, 0, 0x0100, 18, kGrey7},
        {"alarm in mode 0", 0x80, 0, 0, 18, kGrey7},
        {"fault tint", 0, 0x80, 0, 15, kRed},
    };
    front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qzstatus s = status(kZone);
        s.status = c.byte3;
        s.status2 = c.byte4;
        s.zoneflags = c.word74;
        write(s);
        auto d = model(deviceOf(0, 4));
        d->refresh();
        d->makedevlist();
        const QImage img = draw(*d);
        // Without a picture the face shows its plain colour, otherwise the product of both: the
        // fault row expects slot 15 under red, (113, 0, 0).
        expectAt(img, {0, 0, -0.15}, c.slot < 0 ? rgb(c.colour) : modulate(slotColour(c.slot), c.colour), "mode picture");
    }
}

TEST_F(GfxDevPixels, ZoneStatePictures) {
    // Indexed by state, 0 to 9 only. The loop runs on to 13 to cover states without a picture, so
    // the test on the state below must stand before the array is read. State 3, for example,
    // expects slot 23, (169, 89, 168), under red: (169, 0, 0).
    const gfxcolour colours[] = {kYellow, kGrey6, kGrey6, kRed, kYellow, kGreen, kYellow, kYellow, kRed, kCyan};
    front();
    for (unsigned state = 0; state <= 13; ++state) {
        SCOPED_TRACE(state);
        qzstatus s = status(kZone);
        s.zonestate = std::uint8_t(state);
        write(s);
        auto d = model(deviceOf(0, 4));
        d->refresh();
        const QImage img = draw(*d);
        // States 10 and 11 would bind the air-flow and floor pictures; no state above 9 has one.
        const QColor want = state <= 9 ? modulate(slotColour(20 + int(state)), colours[state]) : rgb(kGrey6);
        expectAt(img, {0.25, 0, 0.1}, want, "state picture");
    }
}

// --- tube-switch positions ---

TEST_F(GfxDevPixels, CounterDigits) {
    struct Case {
        // highlight counts positions from 1: with 1 the first position turns red, with 2 it keeps
        // its own colour.
        std::uint8_t count, highlight;
        int tens, units;  // -1 none
        gfxcolour colour;
    };
    // Counts 0 and 1 show no digits, 7 shows a leading zero as 07, and 150 stops at 99. The digits
    // are textures in slots 0 to 9, so the expected tens and units are slot numbers as well.
    const Case cases[] = {
        {0, 0, -1, -1, {0, 0, 0.4, 1}}, {1, 0, -1, -1, kDarkGreen}, {7, 0, 0, 7, kDarkGreen},
        {150, 0, 9, 9, kDarkGreen},     {23, 1, 2, 3, kRed},        {99, 2, 9, 9, kDarkGreen},
    };
    gfxdata g = placed();
    // Bit 0 places the first tube-switch position. Its coordinates are in tenths of a unit, so -3
    // puts the sphere at z = -0.3.
    g.gfxrs = 0x01;
    g.rs3d[0] = {0, 0, -3};
    front({0, 0, -0.2}, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.count));
        qzstatus2 s2 = status2(kDev);
        s2.occupancy[0] = c.count;
        s2.highlight = c.highlight;
        write(s2);
        auto d = model(deviceOf(kDev, 35), g);
        d->refresh();
        const QImage img = draw(*d);
        expectAt(img, {0, 0, -0.3}, rgb(c.colour), "sphere");
        // The tens are at +x because the front view has +x on the left; that way they are read
        // before the units.
        expectAt(img, {0.05, 0, -0.15}, c.tens < 0 ? kBackground : modulate(slotColour(c.tens), c.colour), "tens");
        expectAt(img, {-0.05, 0, -0.15}, c.units < 0 ? kBackground : modulate(slotColour(c.units), c.colour), "units");
    }
}

// The same device is drawn twice with only setluft() between, so the new size must come without a
// refresh(). At 1000 pixels per unit the two points lie 4 pixels inside and outside the rim, whose
// radius is 0.032 without air and 0.048 with it. The inside colour is 0.4 blue, which is 102.
TEST_F(GfxDevPixels, EmptyPositionSizeFollowsTheAirFlow) {
    gfxdata g = placed();
    g.gfxrs = 0x01;
    g.rs3d[0] = {0, 0, -3};
    front({0, 0, -0.3}, 1000);
    auto d = model(deviceOf(kDev, 35), g);
    for (bool air : {false, true}) {
        d->setluft(air ? 1 : 0);
        const QImage img = draw(*d);
        const double r = air ? 0.048 : 0.032;
        expectAt(img, {0, 0, -0.3 + r - 0.004}, QColor(0, 0, 102), "inside");
        expectAt(img, {0, 0, -0.3 + r + 0.004}, kBackground, "outside");
    }
}

// --- label ---

TEST_F(GfxDevPixels, LabelSlotBySelection) {
    gfxdata g = placed();
    // White as the label colour, so that the slot's own colour is read back without a tint.
    g.gfxfarbe = 0xFFFFFF;
    g.tagposz = 0;
    front({0.2, 0, 0.1});
    auto d = model(deviceOf(kDev, 35), g);
    expectAt(draw(*d), {0.3, 0, 0.2}, slotColour(TQZ3xGfxDev::SlotLabel), "label");
    d->setselected(true);
    expectAt(draw(*d), {0.3, 0, 0.2}, slotColour(TQZ3xGfxDev::SlotLabelSelected), "selected label");
}

TEST_F(GfxDevPixels, LabelPixelsUnprojectIntoThePickBox) {
    struct Case {
        const char16_t* name;
        bool useName;
    };
    // Short names and the device name shown for an empty name were only partly pickable.
    const Case cases[] = {{u"AB", true}, {u"", true}, {u"ABCD", true}, {u"ABCDEFGHIJKLMNOPQRSTUVWX", true}, {u"AB", false}};
    // The device is built by hand here, with no slot textures, so that the label carries its own
    // picture and size. The slanted camera and the offset position and tag keep a pick box that
    // fits only from the front or only at the origin from passing.
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        gfxdata g = placed(3, -2, 1);
        g.tagposx = 5;
        g.tagposy = 1;
        g.tagposz = 3;
        g.gfxfarbe = 0xFFFFFF;
        setname(g, c.name);
        g.useName = c.useName;
        auto d = std::make_unique<TQZ3xGfxDev>(ctx->gl());
        d->setdbdir(data);
        std::uint16_t counter = 0;
        d->Init(deviceOf(kDev, 35), qzZone{}, g, counter);
        ctx->orthoCamera({1.5, 0, 0.5}, {-2, 6, 3}, {0, 0, 1}, 120);
        ctx->unshaded();
        ctx->clear(kBackground);
        ctx->gl().CallList(TQZ3xGfxDev::ListLabel + kDev);
        ctx->gl().LoadIdentity();
        const QImage img = ctx->grab();
        int drawn = 0, outside = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                // Black lettering equals the background and is skipped too; the other label pixels
                // do the testing.
                if (img.pixelColor(x, y) == kBackground) continue;
                ++drawn;
                // Takes the pixel back to a world point, which the device must accept as a click
                // on itself. This needs the camera and the frame just drawn.
                const GlPoint w = ctx->unproject(x, y);
                if (!d->click({w.x, w.y, w.z})) ++outside;
            }
        }
        // Without this a label that was not drawn at all would pass, having no pixel outside the
        // box.
        EXPECT_GT(drawn, 500);
        EXPECT_EQ(outside, 0) << "of " << drawn;
        if (outside) GlTestContext::save(img, QStringLiteral("label-pick"));
    }
}

// The label picture at its full size: 128 points bold taken as 171 pixels, width 1.1 times the
// text's, the text centred at the top, and for the selected picture black bands over the top and
// bottom 12 %.
QImage fullSizeLabel(const QString& text, bool selected) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels instead of points keeps the picture the same at any screen resolution.
    font.setPixelSize(171);
    font.setBold(true);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();
    QImage picture(int(1.1 * w), h, QImage::Format_RGB888);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setFont(font);
    p.setPen(Qt::black);
    // Half of the extra tenth goes to the left: a text 200 wide gets a picture 220 wide and starts
    // at 10. With the ascent as baseline the text's line begins at row 0.
    p.drawText(int((1.1 * w - w) * 0.5), fm.ascent(), text);
    if (selected) {
        p.fillRect(0, 0, picture.width(), int(0.12 * h), Qt::black);
        // The height is counted from the truncated start row, so rounding leaves no white row at
        // the bottom. For h = 199 the band starts at row 175 and is 24 rows high.
        p.fillRect(0, int(h - 0.12 * h), picture.width(), h - int(h - 0.12 * h), Qt::black);
    }
    return picture;
}

// Draws the label's own pictures at two sizes and compares them in grey with the full-size picture
// scaled down to the same size. It holds both the average difference and the share of badly wrong
// pixels low.
TEST_F(GfxDevPixels, LabelLooksLikeItsFullSizePicture) {
    struct Case {
        const char16_t* name;
        bool useName;
    };
    const Case cases[] = {{u"AB", true},
                          {u"Station-7xxxxxxx", true},
                          {u"Wagram Ost 1 Labor", true},
                          {u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", true},
                          {u"", false}};
    // Has to come before the label slots are set to 0 below, since context() fills all slots.
    context(800, 300);
    // One sheet per scale for a person to compare.
    QImage sheets[2] = {QImage(400, 740, QImage::Format_RGB32), QImage(740, 1300, QImage::Format_RGB32)};
    // The next free row of each sheet.
    int rows[2] = {10, 10};
    for (QImage& sheet : sheets) sheet.fill(Qt::darkGray);
    for (const Case& c : cases) {
        gfxdata g = placed();
        g.tagposz = 0;
        g.gfxfarbe = 0xFFFFFF;
        setname(g, c.name);
        g.useName = c.useName;
        textures[TQZ3xGfxDev::SlotLabel] = textures[TQZ3xGfxDev::SlotLabelSelected] = 0;
        auto d = model(deviceOf(kDev, 35), g);
        // The label face runs from x = 0 to this width and from z = 0 to 0.25; the camera below is
        // centred on it.
        const double width = 0.4 * d->labelwidth();
        // 55 pixels high is the label seen from the 3D view's default camera; 110 is closer.
        for (int scale : {0, 1}) {
            // 0.25 units at 220 and 440 pixels per unit give the heights of 55 and 110.
            const double ppu = 220.0 * (scale + 1);
            for (bool selected : {false, true}) {
                const std::string what = d->labeltext().toStdString() + (selected ? " selected" : "") + " at " +
                                         std::to_string(int(ppu));
                SCOPED_TRACE(what);
                d->setselected(selected);
                ctx->orthoCamera({width / 2, 0, 0.125}, {0, 10, 0}, {0, 0, 1}, ppu);
                ctx->unshaded();
                ctx->clear(kBackground);
                ctx->gl().CallList(TQZ3xGfxDev::ListLabel + kDev);
                ctx->gl().LoadIdentity();
                const QImage img = ctx->grab();
                // The picture's top left corner lies at +x, top; its bottom right at x = 0, bottom.
                const GlPoint tl = ctx->project({width, 0, 0.25});
                const GlPoint br = ctx->project({0, 0, 0});
                const double left = tl.x, right = br.x;
                // Projected y counts from the bottom, image rows from the top. In an image 300
                // high, a label 55 high and centred has its top edge at 177.5 from below, which is
                // row 122.5.
                const double top = img.height() - tl.y, bottom = img.height() - br.y;
                const QImage ideal =
                    fullSizeLabel(d->labeltext(), selected)
                        .scaled(int(std::lround(right - left)), int(std::lround(bottom - top)), Qt::IgnoreAspectRatio,
                                Qt::SmoothTransformation);
                double sum = 0;
                int pixels = 0, far = 0;
                // The loops stay clear of the outermost pixels, where the label's edge is mixed
                // with the background.
                for (int y = int(std::ceil(top)) + 1; y < int(bottom) - 1; ++y) {
                    for (int x = int(std::ceil(left)) + 1; x < int(right) - 1; ++x) {
                        // Edges may fall a pixel either way: the nearest of the ideal's neighbours counts.
                        const int got = qGray(img.pixel(x, y));
                        // The pixel's centre is measured from the label's edge, which may lie
                        // between two pixels: row 124 with the top at 122.5 is row 2 of the ideal.
                        const int ix = int(x + 0.5 - left), iy = int(y + 0.5 - top);
                        // Starts at the largest grey difference, so the first neighbour always
                        // replaces it. The indices are clamped so that border pixels do not read
                        // outside the ideal.
                        int diff = 255;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                diff = std::min(diff, std::abs(got - qGray(ideal.pixel(std::clamp(ix + dx, 0, ideal.width() - 1),
                                                                                      std::clamp(iy + dy, 0, ideal.height() - 1)))));
                        sum += diff;
                        // Counts pixels that are off by more than half the grey range, such as
                        // black in place of white.
                        far += diff > 128;
                        ++pixels;
                    }
                }
                // Must be fatal: the count is a divisor just below.
                ASSERT_GT(pixels, 1000);
                const double mean = sum / pixels;
                const double farShare = double(far) / pixels;
                std::printf("  %-40s mean %.1f, far %.2f %%\n", what.c_str(), mean, 100 * farShare);
                // The mean shows blur or shift over the whole label; the share catches a small
                // spot that is entirely wrong and would vanish in the mean.
                EXPECT_LT(mean, 8.0);
                EXPECT_LT(farShare, 0.01);
                QPainter p(&sheets[scale]);
                p.drawImage(QPoint(10, rows[scale]), img.copy(int(left) - 4, int(top) - 4, int(right - left) + 8,
                                                              int(bottom - top) + 8));
                // The copy is 8 rows higher than the label, so a step of 16 leaves 8 rows between
                // entries.
                rows[scale] += int(bottom - top) + 16;
            }
        }
        d->releasegl();
    }
    GlTestContext::save(sheets[0], QStringLiteral("labels-55px"));
    GlTestContext::save(sheets[1], QStringLiteral("labels-110px"));
}

// --- pictures through Bmp2Tex ---

TEST_F(GfxDevPixels, PictureIsUprightUnmirroredInItsColours) {
    context(1008, 729);
    // The test does not use the device itself, but it calls list 90 below without compiling it.
    auto d = model(deviceOf(kDev, 35));
    // Both byte orders are tried because swapped red and blue would turn the top left (220, 30,
    // 30) into (30, 30, 220).
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_BGR888}) {
        SCOPED_TRACE(int(format));
        QImage picture(64, 64, format);
        const QColor tl(220, 30, 30), tr(30, 200, 40), bl(40, 50, 230), br(240, 230, 20);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) picture.setPixelColor(x, y, y < 32 ? (x < 32 ? tl : tr) : (x < 32 ? bl : br));
        unsigned name = 0;
        ASSERT_TRUE(Bmp2Tex(picture, name, ctx->gl()));
        // The 3D view's default camera.
        ctx->perspectiveCamera({-0.5, 8, 2.5}, {0, 6, 1.4});
        ctx->unshaded();
        ctx->clear(kBackground);
        gl::Api& g = ctx->gl();
        // GL applies the last transform first: the face is enlarged, then moved. The points read
        // below lie 0.4 either side of x = 0 and 0.25 either side of z = 1.4, the point the camera
        // looks at, one in each quarter of the picture.
        g.LoadIdentity();
        g.Translated(-0.8, 6, 0.9);
        g.Scaled(4, 1, 4);
        g.Enable(GL_TEXTURE_2D);
        g.BindTexture(GL_TEXTURE_2D, name);
        g.Color4d(1, 1, 1, 1);
        g.CallList(90);
        g.LoadIdentity();
        const QImage img = ctx->grab();
        expectAt(img, {0.4, 6, 1.65}, tl, "top left");
        expectAt(img, {-0.4, 6, 1.65}, tr, "top right");
        expectAt(img, {0.4, 6, 1.15}, bl, "bottom left");
        expectAt(img, {-0.4, 6, 1.15}, br, "bottom right");
        // expectAt() projects its points and would also hold in a mirrored view, so the screen
        // order is checked separately.
        EXPECT_LT(ctx->pixelOf({0.4, 6, 1.65}).x(), ctx->pixelOf({-0.4, 6, 1.65}).x()) << "left is left on screen";
        g.DeleteTextures(1, &name);
    }
}

// --- tube route ---

TEST_F(GfxDevPixels, TubeWidthFollowsTheAirFlow) {
    gfxdata g = placed();
    // Waypoints are in tenths and each counts from the one before: the route goes down to z = -0.5
    // and then sideways to (0.3, 0, -0.5), where the end joint is tested.
    g.wp[0] = {0, 0, -5};
    g.wp[1] = {3, 0, 0};
    // A white texture leaves the tube's magenta unchanged, so that one colour can be counted.
    textures[TQZ3xGfxDev::SlotAirFlow] = solid(Qt::white);
    const double ppu = 400;
    front({0.15, 0, -0.25}, ppu);
    auto d = model(deviceOf(kDev, 35), g);
    // Counts all magenta pixels from a start point to the edge of the image, not just one unbroken
    // run. The line must therefore cross a single tube for the count to be its width.
    const auto run = [&](const QImage& img, QPoint from, QPoint step) {
        int n = 0;
        for (QPoint p = from; img.rect().contains(p); p += step) n += near(img.pixelColor(p), rgb(kMagenta)) ? 1 : 0;
        return n;
    };
    for (bool air : {false, true}) {
        SCOPED_TRACE(air);
        d->setluft(air ? 1 : 0);
        const QImage img = draw(*d);
        const double t = air ? 1.0 : 0.5;
        // The expected diameter in pixels: 2 * 0.04 * 400 is 32 with air and 16 without. The
        // tolerance of 2 allows for the two edges.
        const int want = int(std::lround(2 * 0.04 * t * ppu));
        // Across the vertical segment halfway down, and across the horizontal one halfway along.
        const QPoint down = ctx->pixelOf({0, 0, -0.25});
        const QPoint along = ctx->pixelOf({0.15, 0, -0.5});
        EXPECT_NEAR(run(img, {0, down.y()}, {1, 0}), want, 2);
        EXPECT_NEAR(run(img, {along.x(), 0}, {0, 1}), want, 2);
        expectAt(img, {0.3, 0, -0.5}, rgb(kMagenta), "joint at the end");
    }
}

// --- moving parts ---

TEST_F(GfxDevPixels, DiverterArms) {
    struct Case {
        const char* name;
        std::uint8_t typ;
        std::uint8_t pos0, pos1;
        double x;  // where the arm passes z = -0.3
        gfxcolour colour;
    };
    // The low bits of an entry are the position and 0x80 means moving, shown in yellow. Type 12
    // takes position and colour from entry 1, type 13 takes the position from entry 1 but the
    // colour from entry 0, and type 37 uses entry 0 for the position. An arm toward +y points at
    // the viewer and so passes x = 0.
    const Case cases[] = {
        {"type 12, exit 0", 12, 0, 0, -0.0667, kMagenta},
        {"type 12, exit 1", 12, 0, 1, 0.0667, kMagenta},
        {"type 12, moving to 1", 12, 0, 0x81, 0.0667, kYellow},
        {"type 13, exit 1 (toward +y)", 13, 0, 1, 0, kMagenta},
        {"type 13, exit 2, coloured from entry 0", 13, 0x80, 2, 0.0667, kYellow},
        {"type 37, position 1", 37, 1, 0, -0.0667, kMagenta},
        {"type 37, position 3", 37, 3, 0, 0, kMagenta},
        {"type 37, position 4", 37, 4, 0, 0.0667, kMagenta},
    };
    front({0, 0, -0.3}, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qzstatus s = status(kDev);
        s.drive[0].pos = c.pos0;
        s.drive[1].pos = c.pos1;
        write(s);
        auto d = model(deviceOf(kDev, c.typ));
        d->refresh();
        const QImage img = draw(*d);
        for (double x : {-0.0667, 0.0, 0.0667}) {
            const QColor got = at(img, {x, 0, -0.3});
            // The comparison of doubles is exact because both sides come from the same literals.
            // The other two points must not show the colour, so an arm in a second place fails as
            // well.
            if (x == c.x) EXPECT_TRUE(near(got, rgb(c.colour))) << x << ": " << text(got);
            else EXPECT_FALSE(near(got, rgb(c.colour))) << x << ": " << text(got);
        }
    }
}

TEST_F(GfxDevPixels, MagazineCarriersFollowTheRing) {
    qzstatus zero = status(kZero);
    // 0xFFFFFFFF marks an empty place. All places are emptied first so that only the two carriers
    // set below can appear.
    for (auto& c : zero.carrier) c = 0xFFFFFFFF;
    zero.carrier[0] = 11;
    zero.carrier[5] = 12;
    write(zero);
    qzstatus s = status(kDev);
    // The ring's position comes from the device's own record, while the carriers come from the
    // zone's record 0, so both have to be written before refresh().
    s.drive[0].pos = 3;
    write(s);
    top();
    auto d = model(deviceOf(kDev, 38));
    d->refresh();
    const QImage img = draw(*d);
    const QColor cap = rgb(kDarkGreen);
    for (int place = 0; place < 16; ++place) {
        // The view is orthographic from above, so the height of a cap does not matter and z = 0
        // reads the right pixel.
        const auto& p = TQZ3xGfxDev::RingPlaces[std::size_t(place)];
        // Places 0 and 5 sit three places back: at 13 and 2.
        const bool carrier = place == 13 || place == 2;
        EXPECT_EQ(near(at(img, {p[0], p[1], 0}), cap), carrier) << place << ": " << text(at(img, {p[0], p[1], 0}));
    }
}

TEST_F(GfxDevPixels, SelectedCabinetOpensItsDoor) {
    front({0, 0, -0.5});
    auto d = model(deviceOf(kDev, 43));
    const QImage closed = draw(*d);
    // Beside the turret's posts, which stand at x = 0 in the same grey.
    expectAt(closed, {-0.1, 0, -0.5}, rgb(kGrey6), "closed door");
    d->setselected(true);
    const QImage open = draw(*d);
    GlTestContext::save(closed, QStringLiteral("door-closed"));
    GlTestContext::save(open, QStringLiteral("door-open"));
    // Tells only that the closed door's grey has left this spot; the saved pictures show how the
    // door stands.
    EXPECT_FALSE(near(at(open, {-0.1, 0, -0.5}), rgb(kGrey6))) << "the door stands open";
}

// --- model transform ---

TEST_F(GfxDevPixels, ObjposLoadsTheModelTransform) {
    gfxdata g = placed(10, -20, 35);
    g.drehungx = 30;
    g.drehungy = -45;
    g.drehungz = 100;
    auto d = model(deviceOf(kDev, 35), g);
    ctx->gl().MatrixMode(GL_MODELVIEW);
    // Leaves a shift in the matrix on purpose: if objpos() multiplied instead of loading, the
    // translation would come out wrong.
    ctx->gl().Translated(5, 5, 5);
    d->objpos();
    GLdouble m[16];
    ctx->gl().GetDoublev(GL_MODELVIEW_MATRIX, m);
    QMatrix4x4 want;
    // Positions are in tenths, so 10, -20, 35 become 1, -2, 3.5. The turns follow about x, y and z
    // in that order; with three different angles another order gives another matrix.
    want.translate(1.0f, -2.0f, 3.5f);
    want.rotate(30, 1, 0, 0);
    want.rotate(-45, 0, 1, 0);
    want.rotate(100, 0, 0, 1);
    const float* w = want.constData();  // column-major like GL
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], w[i], 1e-5) << i;
    ctx->gl().LoadIdentity();
}

// --- pictures for a person to look at ---

void busy(qzstatus& s, qzstatus2& s2) {
    s.status = 0x40;
    for (int i = 0; i < 16; ++i) {
        // Every drive is moving (0x80), with positions 0, 1 and 2 in turn.
        s.drive[i].pos = std::uint8_t(0x80 | (i % 3));
        s.drive[i].state = 1;
    }
    s.tubeswitch = 0x0003;
    for (auto& c : s.carrier) c = 5;
    // One occupied and one empty position, so both looks appear on the same device; highlight 1
    // turns the first one red.
    s2.occupancy[0] = 7;
    s2.occupancy[1] = 0;
    s2.highlight = 1;
}

// Every type with busy status, tube switches, a waypoint and its label.
std::unique_ptr<TQZ3xGfxDev> GfxDevPixels::busymodel(int typ) {
    qzstatus s = status(kDev);
    qzstatus2 s2 = status2(kDev);
    busy(s, s2);
    write(s);
    write(s2);
    // The zone's own record gives type 4 its mode 1 and state 5 pictures.
    qzstatus z = status(kZone);
    z.zonestate = 5;
    z.status = 1;
    write(z);
    qzdevice dev = deviceOf(kDev, std::uint8_t(typ));
    dev.oben = 1;
    dev.equiped = 0x0F;
    dev.rectyp = 3;
    gfxdata g = placed();
    g.gfxfarbe = 0x30A0E0;
    g.tagposx = -2;
    g.tagposz = 3;
    g.gfxrs = 0x03;
    g.rs3d[0] = {-4, 0, -2};
    g.rs3d[1] = {4, 0, -2};
    g.wp[0] = {0, 0, -9};
    g.groessex = 8;
    g.groessey = 6;
    g.groessez = 2;
    setname(g, u"Station");
    g.useName = 1;
    // The label's own pictures, the other slots one colour each.
    textures[TQZ3xGfxDev::SlotLabel] = textures[TQZ3xGfxDev::SlotLabelSelected] = 0;
    auto d = model(dev, g);
    d->refresh();
    return d;
}

QImage GfxDevPixels::shadedview(TQZ3xGfxDev& d, GlPoint towardEye) {
    // Camera, light and background depend only on the arguments, which is what allows two calls to
    // be compared pixel by pixel. The background is not black, so black parts of a model still
    // count as drawn.
    ctx->orthoCamera({0, 0, -0.35}, towardEye, {0, 0, 1}, 300);
    ctx->shaded();
    ctx->clear(QColor(40, 40, 60));
    ctx->gl().CallList(TQZ3xGfxDev::ListNode + d.address());
    ctx->gl().LoadIdentity();
    return ctx->grab();
}

TEST_F(GfxDevPixels, EveryTypeBusyForAPerson) {
    context(480, 480);
    qzstatus zero = status(kZero);
    // Every third place, starting with 0, is empty; the others hold a carrier.
    for (int i = 0; i < 16; ++i) zero.carrier[i] = i % 3 ? 9 : 0xFFFFFFFF;
    write(zero);
    // One sheet of all types beside the single pictures.
    QImage sheet(8 * 240, 7 * 240, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    for (int typ = 0; typ <= 50; ++typ) {
        auto d = busymodel(typ);
        const QImage img = shadedview(*d, {-3, 6, 3});
        int drawn = 0;
        // A sample of every fourth pixel in every fourth row is enough to tell that something was
        // drawn.
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4) drawn += img.pixelColor(x, y) != QColor(40, 40, 60);
        EXPECT_GT(drawn, 20) << typ;
        GlTestContext::save(img, QStringLiteral("types/type-%1").arg(typ, 2, 10, QLatin1Char('0')));
        QPainter p(&sheet);
        // Eight types to a row: type 50 goes to column 2, row 6, at (480, 1440).
        const QPoint corner((typ % 8) * 240, (typ / 8) * 240);
        p.drawImage(corner, img.scaled(240, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        p.setPen(Qt::white);
        p.drawText(corner + QPoint(6, 16), QString::number(typ));
    }
    GlTestContext::save(sheet, QStringLiteral("types/all"));
}

// The shared sphere is drawn with its far half culled; every type, seen from in front and from behind
// below, shows exactly the picture of the whole sphere.
TEST_F(GfxDevPixels, CulledSphereLeavesEveryTypeAsDrawn) {
    context(480, 480);
    qzstatus zero = status(kZero);
    for (int i = 0; i < 16; ++i) zero.carrier[i] = i % 3 ? 9 : 0xFFFFFFFF;
    write(zero);
    gl::Api& g = ctx->gl();
    gl::Quadric whole = g.NewQuadric();
    // The whole sphere needs the texture coordinates, outward orientation and smooth normals of
    // the shared one, or shading would differ for reasons other than culling.
    g.QuadricTexture(whole, GL_TRUE);
    g.QuadricOrientation(whole, GLU_OUTSIDE);
    g.QuadricDrawStyle(whole, GLU_FILL);
    g.QuadricNormals(whole, GLU_SMOOTH);
    for (int typ = 0; typ <= 50; ++typ) {
        for (const GlPoint eye : {GlPoint{-3, 6, 3}, GlPoint{4, -5, -3}}) {
            auto d = busymodel(typ);
            const QImage culled = shadedview(*d, eye);
            // List 40 is the shared sphere. GL looks up nested lists by name when they are called,
            // so replacing it changes the device's picture without compiling the device again. The
            // radius and divisions must equal those of the shared sphere, since one differing
            // pixel fails the test.
            g.NewList(40, GL_COMPILE);
            g.Sphere(whole, 0.04, 18, 9);
            g.EndList();
            const QImage full = shadedview(*d, eye);
            int differ = 0;
            for (int y = 0; y < full.height(); ++y)
                for (int x = 0; x < full.width(); ++x) differ += culled.pixel(x, y) != full.pixel(x, y);
            EXPECT_EQ(differ, 0) << "type " << typ << " from (" << eye.x << ", " << eye.y << ", " << eye.z << ")";
            if (differ != 0) {
                GlTestContext::save(culled, QStringLiteral("culled-type-%1").arg(typ));
                GlTestContext::save(full, QStringLiteral("whole-type-%1").arg(typ));
            }
        }
    }
    g.DeleteQuadric(whole);
}

TEST_F(GfxDevPixels, SampleInstallationForAPerson) {
    context(1008, 729);
    const QString copy = dir.mkdir(QStringLiteral("sample"));
    // The setup is opened from a copy in the test's own folder, so the sample itself is not worked
    // on.
    ASSERT_TRUE(QFile::copy(sampleInstallationFolder() + QStringLiteral("QZ2XSystemSetup.qzw"),
                            copy + QStringLiteral("QZ2XSystemSetup.qzw")));
    TQZFE setup;
    setup.init(copy, 0);
    ASSERT_TRUE(setup.opensetupfile());
    std::vector<std::unique_ptr<TQZ3xGfxDev>> nodes;
    // Shared by all nodes: Init() takes it by reference, so it must live outside the loop.
    std::uint16_t counter = 0;
    for (const QString& section : setup.devicelist()) {
        const int typ = setup.readdevicetyp(section);
        if (typ == 3) continue;
        // Both start zeroed because a section fills only one of them: type 4 fills the zone and
        // sets just the type of the device, while the others leave the zone empty.
        qzdevice dev{};
        qzZone zone{};
        if (typ == 4) {
            zone = setup.readzone(section);
            dev.typ = 4;
        } else {
            dev = setup.readdevice(section);
        }
        auto d = std::make_unique<TQZ3xGfxDev>(ctx->gl());
        d->setdbdir(data);
        for (int s = 0; s < TQZ3xGfxDev::Slots; ++s)
            if (s < 10 || s >= 12) d->SetTexture(s, textures[s], false);
        d->Init(dev, zone, setup.readgfx(section), counter);
        d->refresh();
        nodes.push_back(std::move(d));
    }
    setup.shutdown();
    // Stops here if the setup yields too few nodes, since the views below would show little of the
    // installation.
    ASSERT_GE(nodes.size(), 20u);
    struct View {
        const char* name;
        GlPoint eye, centre;
    };
    // The whole installation, and zone 1's stations and diverters up close.
    const View views[] = {
        {"sample-installation", {60, 110, 60}, {84, 15, 0}},
        {"sample-zone1-stations", {7, 37, 2.5}, {10, 30, -0.4}},
        {"sample-zone1-diverters", {8.8, 12.2, 0.9}, {10, 10, -0.3}},
    };
    for (const View& v : views) {
        ctx->perspectiveCamera(v.eye, v.centre, 40);
        ctx->shaded();
        ctx->clear(QColor(20, 30, 60));
        // All nodes go into one frame, and the identity is loaded once after the last of them.
        for (auto& d : nodes) ctx->gl().CallList(TQZ3xGfxDev::ListNode + d->address());
        ctx->gl().LoadIdentity();
        const QImage img = ctx->grab();
        GlTestContext::save(img, QLatin1String(v.name));
        int drawn = 0;
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4) drawn += img.pixelColor(x, y) != QColor(20, 30, 60);
        EXPECT_GT(drawn, 500) << v.name;
    }
    // The nodes give up their GL objects while the context is still there; TearDown() removes it
    // afterwards.
    for (auto& d : nodes) d->releasegl();
}

}  // namespace
