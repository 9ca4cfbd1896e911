// A device of a zone without a connection drawn on a real GL context under Xvfb: whatever its last
// records say (alarm, fault, a jammed carrier, moving and faulty parts, air marks), none of the
// colours that only a state gives is drawn; with the link the same records show them.

#include <QColor>
#include <QImage>

#include "package/tests/GfxDevFixture.h"
#include "testing/CountingGl.h"
#include "testing/GlTestContext.h"

using namespace kavlo;
using namespace kavlo::testing;

namespace {

// Pixels in one of the colours that only a state gives (red, dark red, yellow, olive), unshaded. The
// greens are left out: the carrier model's caps are green whatever the state.
int statepixels(const QImage& img) {
    int n = 0;
    const auto is = [](int v, int want) { return std::abs(v - want) <= 3; };
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int r = c.red(), g = c.green(), b = c.blue();
            if (!is(b, 0)) continue;
            const bool red = (is(r, 255) || is(r, 178)) && is(g, 0);
            const bool yellow = (is(r, 255) && is(g, 255)) || (is(r, 178) && is(g, 178));
            n += red || yellow ? 1 : 0;
        }
    return n;
}

class NoLinkPixels : public GfxDevFixture {
protected:
    std::unique_ptr<GlTestContext> ctx;
    void SetUp() override {
        GfxDevFixture::SetUp();
        ctx = std::make_unique<GlTestContext>(400, 400);
        ASSERT_TRUE(ctx->ok()) << ctx->error().toStdString();
    }
    void TearDown() override {
        ctx.reset();
        GfxDevFixture::TearDown();
    }
    // Every state a record can tell at once.
    void everystate(std::uint16_t a) {
        qzstatus s = status(a);
        s.written = 1;
        s.status = 0xFF;
        s.status2 = 0xFF;
        s.errorlevel = 3;
        s.zonestate = 3;
        auto* b = reinterpret_cast<std::uint8_t*>(&s);
        for (int p = 0; p < 16; ++p) {
            b[8 + 4 * p] = std::uint8_t(p % 3);
            b[9 + 4 * p] = 0xFF;
        }
        s.tubeswitch = 0xFFFF;
        s.zoneflags = 0xFFFF;
        write(s);
        qzstatus2 s2 = status2(a);
        s2.mark5 = 1;
        s2.mark20 = 1;
        for (auto& o : s2.occupancy) o = 1;
        s2.highlight = 1;
        write(s2);
    }
    int drawn(TQZ3xGfxDev& d) {
        int n = 0;
        for (const GlPoint eye : {GlPoint{0, 10, 0}, GlPoint{0, 0, 10}, GlPoint{10, 0, 0}}) {
            ctx->orthoCamera({0, 0, -0.2}, eye, eye.z != 0 ? GlPoint{0, 1, 0} : GlPoint{0, 0, 1}, 250);
            ctx->unshaded();
            ctx->clear(QColor(0, 0, 0));
            ctx->gl().CallList(TQZ3xGfxDev::ListNode + d.address());
            ctx->gl().LoadIdentity();
            n += statepixels(ctx->grab());
        }
        return n;
    }
};

TEST_F(NoLinkPixels, NoStateColourWithoutALink) {
    int linkedstates = 0;
    for (int typ = 10; typ <= 50; ++typ) {
        SCOPED_TRACE(typ);
        const auto a = std::uint16_t(3 * 256 + typ);
        everystate(a);
        auto d = make(ctx->gl(), deviceOf(a, std::uint8_t(typ)), placed(), zoneOf(3, 9));
        d->refresh();
        d->setluft(1);
        linkedstates += drawn(*d);
        d->setlinked(false);
        EXPECT_EQ(drawn(*d), 0) << "state colours on a device without a link";
    }
    EXPECT_GT(linkedstates, 0) << "the records light no state colour at all: the probe shows nothing";
}


// The carriers a record places (in a station's places, a jam, a magazine's ring, a tube switch)
// are the last record's word too: a device without a link draws none. Counted in the lists the
// device compiles (the carrier is list 60).
TEST_F(NoLinkPixels, NoCarrierWithoutALink) {
    CountingGl counting;
    const auto carriers = [&] {
        std::uint64_t n = 0;
        for (const auto& [list, info] : counting.lists())
            for (GLuint called : info.calls) n += called == 60 ? 1 : 0;
        return n;
    };
    std::uint64_t linkedcarriers = 0;
    for (int typ = 4; typ <= 50; ++typ) {
        SCOPED_TRACE(typ);
        const auto a = std::uint16_t(3 * 256 + (typ == 4 ? 0 : typ));
        everystate(a);
        gfxdata g = placed();
        g.gfxrs = 0xFF;  // every tube switch placed
        counting.reset();
        auto d = make(counting, deviceOf(a, std::uint8_t(typ)), g, zoneOf(3, 9));
        d->refresh();
        d->setlinked(false);
        d->setlinked(true);
        linkedcarriers += carriers();
        counting.reset();
        d->setlinked(false);
        EXPECT_EQ(carriers(), 0u) << "carriers drawn on a device without a link";
    }
    EXPECT_GT(linkedcarriers, 0u) << "the records place no carrier at all: the probe shows nothing";
}

}  // namespace
